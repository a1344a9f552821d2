// How a product is sold: by unit, or by grams for the business type that weighs its goods.

import assert from "node:assert/strict";
import { test } from "node:test";

import { canSellByGramsForUser, normalizeProductSaleType } from "../../../frontend/js/products/product_sale_type.js";

test("grams are only for the kioscoalmacen business type; sale types read g and gramos", () => {
  assert.equal(canSellByGramsForUser({ businessTypeId: " KioscoAlmacen " }), true);
  assert.equal(canSellByGramsForUser({ tipoNegocioId: "kioscoalmacen" }), true);
  assert.equal(canSellByGramsForUser({ businessTypeId: "kiosco" }), false);
  assert.equal(canSellByGramsForUser(null), false);
  assert.equal(normalizeProductSaleType({ tipoVenta: " G " }), "gramos");
  assert.equal(normalizeProductSaleType({ saleType: "Gramos" }), "gramos");
  assert.equal(normalizeProductSaleType({ saleType: "kilo" }), "unidad");
});
