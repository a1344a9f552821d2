// Internal codes and the price tools of the product form.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  computeMarginPreview,
  generateUniqueInternalBarcode,
  percentPresetValues,
  presetFollowingNumbers,
  priceFromPreset,
} from "../../../frontend/js/products/product_form_tools.js";
import { isSystemGeneratedBarcode } from "../../../frontend/js/catalog/business_catalog.js";

test("an internal code is ten digits and _sinCodigo that no product holds", async () => {
  const taken = new Set();
  const seen = [];
  const code = await generateUniqueInternalBarcode(async (candidate) => {
    seen.push(candidate);
    if (seen.length < 3) {
      taken.add(candidate);
      return { id: "x" };
    }
    return null;
  });
  assert.match(code, /^\d{10}_sinCodigo$/);
  assert.equal(seen.length, 3);
  assert.equal(taken.has(code), false);
  assert.equal(isSystemGeneratedBarcode(code), true);
});

test("after 25 taken candidates the code comes from the clock; a failing lookup does not stop it", async () => {
  let calls = 0;
  const code = await generateUniqueInternalBarcode(async () => {
    calls += 1;
    return { id: "taken" };
  }, { now: () => 1734400000123 });
  assert.equal(calls, 25);
  assert.equal(code, "4400000123_sinCodigo");
  assert.equal(await generateUniqueInternalBarcode(async () => ({}), { now: () => 42 }), "0000000042_sinCodigo");
  const fallback = await generateUniqueInternalBarcode(async () => {
    throw new Error("db");
  });
  assert.match(fallback, /^\d{10}_sinCodigo$/);
});

test("price tools: surcharge and margin presets, preview and the preset that follows the numbers", () => {
  assert.equal(percentPresetValues("recargo").length, 61);
  assert.equal(percentPresetValues("margen").at(-1), 95);
  assert.equal(priceFromPreset("recargo", "30", "100"), 130);
  assert.equal(priceFromPreset("margen", "20", "100"), 125);
  assert.equal(priceFromPreset("margen", "100", "100"), null);
  assert.equal(priceFromPreset("recargo", "", "100"), null);
  assert.equal(priceFromPreset("recargo", "10", "-1"), null);
  assert.equal(priceFromPreset("recargo", "10", "99,9"), 109.89);
  assert.equal(computeMarginPreview("0", "50").text, "Margen: 100.00% | Recargo: N/A (costo 0)");
  assert.equal(computeMarginPreview("100", "150").text, "Margen: 33.33% | Recargo: 50.00%");
  assert.equal(computeMarginPreview("", "150").text, "Carga costo y precio para ver margen y recargo.");
  assert.equal(computeMarginPreview("-1", "150").text, "El costo y el precio deben ser validos.");
  // Read as the product is saved: "2.300" is two thousand three hundred.
  assert.equal(computeMarginPreview("1.500", "2.300").text, "Margen: 34.78% | Recargo: 53.33%");
  assert.equal(computeMarginPreview("1,500", "2300").text, "Carga costo y precio para ver margen y recargo.");
  assert.equal(presetFollowingNumbers("recargo", "100", "150"), "50");
  assert.equal(presetFollowingNumbers("recargo", "100", "151"), "");
  assert.equal(presetFollowingNumbers("margen", "100", "125"), "20");
  assert.equal(presetFollowingNumbers("recargo", "100", "500"), "");
  assert.equal(presetFollowingNumbers("recargo", "", "500"), "");
});
