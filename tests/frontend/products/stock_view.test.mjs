// Stock screen rules without the page: threshold, sort, filters, summary and the PDF record.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  buildStockReportRequest,
  compareStockProducts,
  computeStockView,
  isLowStock,
  isStockInputDirty,
  normalizeLowStockThreshold,
  normalizeSortMode,
  readThresholdInput,
  sortModeStorageKey,
  summarizeStock,
  summaryFilterQuestion,
  thresholdStorageKey,
} from "../../../frontend/js/products/stock_view.js";

test("threshold: stored text clamped to 1..10, whole part, 5 when missing or not a number", () => {
  for (const [stored, value] of [[null, 5], ["", 5], ["abc", 5], ["0", 1], ["15", 10], ["3.9", 3], ["7", 7], ["-2", 1]]) {
    assert.equal(normalizeLowStockThreshold(stored), value, String(stored));
  }
  for (const [typed, value] of [["", 1], ["0", 1], ["15", 10], ["3.9", 3]]) {
    assert.equal(readThresholdInput(typed), value, typed);
  }
  assert.equal(thresholdStorageKey("t1"), "tivaran_stock_low_threshold::t1");
  assert.equal(thresholdStorageKey(""), "");
  assert.equal(sortModeStorageKey({ uid: "u1", tenantId: "t1" }), "tivaran_stock_sort_mode::u1");
  assert.equal(sortModeStorageKey({ tenantId: "t1" }), "tivaran_stock_sort_mode::t1");
  assert.equal(sortModeStorageKey({}), "");
  assert.equal(normalizeSortMode("alphabetical"), "alphabetical");
  assert.equal(normalizeSortMode("nada"), "low_stock");
});

test("low stock is 1 to the threshold; 0 is never low", () => {
  assert.equal(isLowStock({ stock: 0 }, 1), false);
  assert.equal(isLowStock({ stock: 1 }, 1), true);
  assert.equal(isLowStock({ stock: 5.7 }, 5), true);
  assert.equal(isLowStock({ stock: 6 }, 5), false);
  assert.deepEqual(summarizeStock([{ stock: 0 }, { stock: -1 }, { stock: 3 }, { stock: 9 }, { stock: "x" }], 5), { total: 5, zero: 3, low: 1 });
});

const catalogue = Array.from({ length: 25 }, (_, index) => ({
  id: `id${index}`,
  barcode: String(1000 + index),
  name: `Producto ${index}`,
  category: index % 2 ? "Bebidas" : "Almacen",
  stock: index % 7,
  price: 100 + index,
}));

test("the default view shows the first 10 rows; the other filters show them all", () => {
  assert.equal(computeStockView(catalogue).shown.length, 10);
  assert.equal(computeStockView(catalogue, { summaryFilter: "all" }).shown.length, 25);
  const zero = computeStockView(catalogue, { summaryFilter: "zero" }).shown;
  assert.ok(zero.length > 0 && zero.every((p) => p.stock === 0));
  const low = computeStockView(catalogue, { summaryFilter: "low", threshold: 2 }).shown;
  assert.ok(low.every((p) => p.stock >= 1 && p.stock <= 2));
  const bebidas = computeStockView(catalogue, { summaryFilter: "all", category: "Bebidas", search: "producto 1" }).shown;
  assert.deepEqual(bebidas.map((p) => p.name).sort(), ["Producto 1", "Producto 11", "Producto 13", "Producto 15", "Producto 17", "Producto 19"].sort());
  assert.deepEqual(computeStockView(catalogue, { search: "1024" }).shown.map((p) => p.id), ["id24"]);
});

test("sorting: low stock first with names as tie-break; ABC with numbers by value, accents and capitals equal", () => {
  const list = [
    { id: "a", name: "Gaseosa 10", barcode: "3", stock: 1 },
    { id: "b", name: "Gaseosa 2", barcode: "2", stock: 4 },
    { id: "c", name: "cafe", barcode: "9", stock: 0 },
    { id: "d", name: "Café", barcode: "1", stock: 0 },
    { id: "e", name: "", barcode: "Zeta", stock: 2 },
  ];
  const byStock = computeStockView(list, { summaryFilter: "all" }).shown.map((p) => p.id);
  assert.deepEqual(byStock, ["d", "c", "a", "e", "b"]);
  const abc = computeStockView(list, { summaryFilter: "all", sortMode: "alphabetical" }).shown.map((p) => p.id);
  assert.deepEqual(abc, ["d", "c", "b", "a", "e"]);
});

test("ABC: names equal but for accents and capitals go by code, then by stock", () => {
  const list = [
    { id: "cafe-9", name: "Café", barcode: "9", stock: 1 },
    { id: "cafe-3", name: "CAFE", barcode: "3", stock: 7 },
    { id: "cafe-3-low", name: "cafe", barcode: "3", stock: 2 },
    { id: "agua", name: "Agua", barcode: "99", stock: 50 },
  ];
  const expected = ["agua", "cafe-3-low", "cafe-3", "cafe-9"];
  assert.deepEqual(computeStockView(list, { summaryFilter: "all", sortMode: "alphabetical" }).shown.map((p) => p.id), expected);
  assert.deepEqual(list.slice().sort(compareStockProducts("alphabetical")).map((p) => p.id), expected);
  // The low-stock order is unchanged: stock, then name, then code.
  assert.deepEqual(list.slice().sort(compareStockProducts("low_stock")).map((p) => p.id), ["cafe-9", "cafe-3-low", "cafe-3", "agua"]);
});

test("a stock input is pending when it is not a whole number of at least 0 equal to the stock", () => {
  const product = { stock: 4 };
  for (const [typed, dirty] of [["4", false], ["4.6", false], ["5", true], ["-1", true], ["", true], ["abc", true]]) {
    assert.equal(isStockInputDirty(typed, product), dirty, typed);
  }
});

test("summary questions name the threshold", () => {
  assert.equal(summaryFilterQuestion("low", 3), "Se cargaran solo productos con stock bajo (entre 1 y 3). Deseas continuar?");
  assert.equal(summaryFilterQuestion("default", 3), "");
});

test("the stock report holds the rows shown, with the columns the switches show", () => {
  const rows = computeStockView(catalogue).shown;
  const request = buildStockReportRequest({
    rows,
    updatedText: "Actualizado: 17/12/2026, 10:00:00",
    threshold: 5,
    showCode: true,
    showPurchasePrice: false,
    now: new Date("2026-12-17T13:00:00Z"),
  });
  assert.equal(request.reportType, "stock");
  assert.equal(request.fileNameCategory, "stock");
  assert.equal(request.title, "Estado actual de stock");
  assert.deepEqual(request.metadata, [
    { label: "Actualizado", value: "17/12/2026, 10:00:00" },
    { label: "Filtro resumen", value: "Vista inicial (max 10)" },
    { label: "Busqueda", value: "-" },
    { label: "Categoria", value: "Todas" },
    { label: "Umbral stock bajo", value: "1 a 5" },
  ]);
  assert.equal(request.summaryCards[0].value, "10");
  assert.deepEqual(request.tables[0].columns, ["Nombre", "Código", "Precio Venta", "Stock"]);
  assert.equal(request.tables[0].rows.length, 10);
  assert.deepEqual(request.tables[0].rows[0].slice(1), [rows[0].barcode, `$${rows[0].price},00`, String(rows[0].stock)]);
  const owner = buildStockReportRequest({ rows: [{ name: "", stock: 1, price: 1234.5, providerCost: 1000 }], showPurchasePrice: true });
  assert.deepEqual(owner.tables[0].columns, ["Nombre", "Precio Venta", "Precio Compra", "Stock"]);
  assert.deepEqual(owner.tables[0].rows[0], ["-", "$1.234,50", "$1.000,00", "1"]);
});

test("the default view's first 10 are those of the full order, ties kept in list order", () => {
  const list = Array.from({ length: 300 }, (_, index) => ({ id: `p${index}`, name: `Item ${index % 7}`, barcode: String(index % 3), stock: (index * 37) % 11 }));
  for (const sortMode of ["low_stock", "alphabetical"]) {
    const full = computeStockView(list, { summaryFilter: "all", sortMode }).shown.slice(0, 10).map((p) => p.id);
    const picked = computeStockView(list, { summaryFilter: "default", sortMode }).shown.map((p) => p.id);
    assert.deepEqual(picked, full, sortMode);
  }
});

test("name order: numbers by value, accents and capitals ignored, ñ after n", async () => {
  const { compareSortTexts } = await import("../../../frontend/js/products/stock_view.js");
  const names = ["Ñandu", "nube", "Gaseosa 10", "gaseosa 2", "Gaseosa 02b", "Ácido", "acido", "zeta", "Nandu", " GASEOSA \t 3 "];
  const list = names.map((name, index) => ({ id: `p${index}`, name, barcode: String(index), stock: 1 }));
  const sorted = computeStockView(list, { summaryFilter: "all", sortMode: "alphabetical" }).shown.map((p) => p.name);
  assert.deepEqual(sorted, ["Ácido", "acido", "gaseosa 2", "Gaseosa 02b", " GASEOSA \t 3 ", "Gaseosa 10", "Nandu", "nube", "Ñandu", "zeta"]);
  assert.equal(compareSortTexts("item 9", "item 10") < 0, true);
  assert.equal(compareSortTexts("abc", "abc"), 0);
});

test("a search narrowed from the last key's matches gives the rows, order and counts of a full search", async () => {
  const { createNarrowingCatalogSearch, invalidateCatalogSearchIndex } = await import("../../../frontend/js/products/productSearch.js");
  const words = ["Gaseosa", "Gaseosa Cola", "Galletitas", "Alfajor", "Alfajor Triple", "Café Molido", "CAFE  torrado", "Yerba", "gas natural"];
  const makeList = () =>
    Array.from({ length: 400 }, (_, index) => ({
      id: `gas${index}`,
      barcode: index % 9 === 0 ? "" : `7790${String(index).padStart(4, "0")}`,
      name: `${words[index % words.length]} ${index % 13}`,
      category: index % 3 ? "Bebidas" : "Almacen",
      stock: (index * 7) % 12,
    }));
  // Each step: the search field's text and the other controls as the screen reads them, or a
  // change to the loaded list between two keys.
  const typed = (word) => Array.from(word, (_, index) => ({ search: word.slice(0, index + 1) }));
  const sequences = {
    typing: [...typed("gaseosa cola")],
    "deleting back": [...typed("alfajor"), { search: "alfaj" }, { search: "alf" }, { search: "al" }, { search: "alfa" }],
    "pasting over": [{ search: "ga" }, { search: "café molido" }, { search: "cafe molido 1" }, { search: "779000" }, { search: "7790001" }],
    "accents, capitals and spaces": [{ search: "CAF" }, { search: "Café" }, { search: "cafe " }, { search: "cafe  t" }, { search: " cafe torrado" }],
    "the ids are not searched": [{ search: "ga" }, { search: "gas" }, { search: "gas1" }, { search: "gas12" }],
    "filters and order changed between keys": [
      { search: "g" },
      { search: "ga", category: "Bebidas" },
      { search: "gal", summaryFilter: "all", sortMode: "alphabetical" },
      { search: "gall", summaryFilter: "zero" },
      { search: "galle", summaryFilter: "low", threshold: 3 },
      { search: "gallet", category: "" },
    ],
    "a product edited between keys": [
      { search: "ye" },
      { edit: (list) => (list[7] = { ...list[7], name: "Yerba Mate Nueva" }) },
      { search: "yer" },
      { edit: (list) => (list[16] = { ...list[16], name: "Agua", barcode: "" }) },
      { search: "yerb" },
      { search: "yerba m" },
    ],
    "a product changed in place": [
      { search: "ag" },
      { edit: (list) => { list[3].name = "Agua Mineral"; invalidateCatalogSearchIndex(list); } },
      { search: "agu" },
      { search: "agua m" },
    ],
    "products added and removed between keys": [
      { search: "al" },
      { edit: (list) => list.push({ id: "new1", barcode: "1", name: "Alfajor Nuevo", stock: 1 }) },
      { search: "alf" },
      { edit: (list) => list.splice(4, 30) },
      { search: "alfa" },
      { search: "alfajor n" },
    ],
    "another list": [{ search: "ga" }, { list: true }, { search: "gas" }],
  };
  for (const [name, steps] of Object.entries(sequences)) {
    let list = makeList();
    const narrowing = createNarrowingCatalogSearch();
    let controls = { search: "", category: "", summaryFilter: "default", threshold: 5, sortMode: "low_stock" };
    let found = 0;
    for (const [index, step] of steps.entries()) {
      if (step.edit) {
        step.edit(list);
        continue;
      }
      if (step.list) {
        list = makeList();
        continue;
      }
      controls = { ...controls, ...step };
      const full = computeStockView(list, controls);
      const narrowed = computeStockView(list, { ...controls, searchWith: narrowing });
      const ids = (rows) => rows.map((product) => product.id);
      const where = `${name}, step ${index + 1} (${JSON.stringify(controls.search)})`;
      assert.deepEqual(ids(narrowed.filtered), ids(full.filtered), where);
      assert.deepEqual(ids(narrowed.shown), ids(full.shown), where);
      found += full.filtered.length;
    }
    assert.ok(found > 0, `${name}: the sequence should find rows`);
  }
});

test("a narrowing search that may search the ids answers as the full search does", async () => {
  const { createNarrowingCatalogSearch, filterCatalogProducts } = await import("../../../frontend/js/products/productSearch.js");
  const list = Array.from({ length: 60 }, (_, index) => ({ id: `p${index}`, barcode: `77${index}`, name: index % 2 ? `Pan ${index}` : `Papas ${index}` }));
  const narrowing = createNarrowingCatalogSearch({ includeId: true });
  for (const query of ["p", "p1", "p12", "pa", "pan", "pan 1", "", "7", "77", "771"]) {
    const ids = (rows) => rows.map((product) => product.id);
    assert.deepEqual(ids(narrowing(list, query)), ids(filterCatalogProducts(list, query, { includeId: true })), query);
  }
});
