// Searching the loaded catalogue: folded tokens (accents, capitals, spaces), partial filter with
// its limit, and the selection rule (exact code, id, name, then partial).

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  filterCatalogProducts,
  findCatalogProductById,
  invalidateCatalogSearchIndex,
  normalizeProductSearchToken,
  resolveCatalogProductSelection,
} from "../../../frontend/js/products/productSearch.js";

const CATALOGUE = [
  { id: "p1", barcode: "0007790001", name: "Café Molido La Virginia" },
  { id: "p2", codigo: "0007790002", nombre: "Azúcar Ledesma 1kg" },
  { id: "p3", barcode: "7791234", name: "Yerba Mate" },
  { id: "p4", barcode: "7795678", name: "Yerba Mate" },
  { id: 55, barcode: "123", name: "Ñandú Galletitas" },
];

test("tokens: trimmed, lower case, accents folded, one space between words", () => {
  const cases = [
    ["  CAFÉ   Molido ", "cafe molido"],
    ["Ñandú\t\nGALLETITAS", "nandu galletitas"],
    ["", ""],
    [null, ""],
    [undefined, ""],
    [12, "12"],
  ];
  for (const [input, token] of cases) {
    assert.equal(normalizeProductSearchToken(input), token);
  }
});

test("filter: code, name or id contained, in list order, stopped at the limit", () => {
  const ids = (list) => list.map((p) => p.id);
  assert.deepEqual(ids(filterCatalogProducts(CATALOGUE, "cafe")), ["p1"]);
  assert.deepEqual(ids(filterCatalogProducts(CATALOGUE, "  YERBA    mate ")), ["p3", "p4"]);
  assert.deepEqual(ids(filterCatalogProducts(CATALOGUE, "azucar")), ["p2"]);
  assert.deepEqual(ids(filterCatalogProducts(CATALOGUE, "000779")), ["p1", "p2"]);
  assert.deepEqual(ids(filterCatalogProducts(CATALOGUE, "779", { limit: 2 })), ["p1", "p2"]);
  assert.deepEqual(ids(filterCatalogProducts(CATALOGUE, "p4")), []);
  assert.deepEqual(ids(filterCatalogProducts(CATALOGUE, "p4", { includeId: true })), ["p4"]);
  assert.equal(filterCatalogProducts(CATALOGUE, "").length, CATALOGUE.length);
  assert.deepEqual(filterCatalogProducts(null, "x"), []);
});

test("filter: the kept texts follow the list: replaced, added and invalidated products", () => {
  const list = [{ id: "a", barcode: "1", name: "Leche" }, { id: "b", barcode: "2", name: "Pan" }];
  assert.equal(filterCatalogProducts(list, "leche").length, 1);
  list[0] = { ...list[0], name: "Manteca" };
  assert.equal(filterCatalogProducts(list, "leche").length, 0);
  assert.equal(filterCatalogProducts(list, "manteca").length, 1);
  list.push({ id: "c", barcode: "3", name: "Lechuga" });
  assert.deepEqual(filterCatalogProducts(list, "lech").map((p) => p.id), ["c"]);
  list[1].name = "Pan Rallado";
  invalidateCatalogSearchIndex(list);
  assert.equal(filterCatalogProducts(list, "rallado").length, 1);
  assert.equal(resolveCatalogProductSelection(list, "pan rallado").product.id, "b");
});

test("filter: a match never spans two fields or two products", () => {
  const list = [{ id: "a", barcode: "12", name: "ab" }, { id: "b", barcode: "34", name: "cd" }];
  for (const query of ["2a", "2 a", "b3", "b 3", "d"]) {
    assert.deepEqual(filterCatalogProducts(list, query).map((p) => p.id), query === "d" ? ["b"] : [], query);
  }
  assert.deepEqual(filterCatalogProducts([], "x"), []);
});

test("selection: exact code first, then id, then name; duplicates are ambiguous", () => {
  const cases = [
    ["", "none", null],
    ["0007790002", "selected", "p2"],
    ["yerba mate", "ambiguous", null],
    ["YERBA", "ambiguous", null],
    ["55", "selected", 55],
    ["cafe mol", "selected", "p1"],
    ["nandu", "selected", 55],
    ["inexistente", "none", null],
  ];
  for (const [query, status, id] of cases) {
    const answer = resolveCatalogProductSelection(CATALOGUE, query);
    assert.equal(answer.status, status, query);
    assert.equal(answer.product?.id ?? null, id, query);
  }
  // A code equal to the query wins even when names also match it.
  const list = [...CATALOGUE, { id: "x1", barcode: "yerba mate", name: "Otro" }];
  assert.equal(resolveCatalogProductSelection(list, "Yerba Mate").product.id, "x1");
});

test("by id: the first product whose id as text equals the trimmed id", () => {
  assert.equal(findCatalogProductById(CATALOGUE, " 55 ").name, "Ñandú Galletitas");
  assert.equal(findCatalogProductById(CATALOGUE, "p9"), null);
  assert.equal(findCatalogProductById(CATALOGUE, ""), null);
});
