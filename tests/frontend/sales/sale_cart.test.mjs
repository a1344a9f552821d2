// The cart arithmetic of the sale screen: units, grams, custom lines, merges and stock limits.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  addCustomLine,
  addGramsProduct,
  addUnitProduct,
  availableGramsOf,
  changeLineQuantity,
  getCartTotal,
  gramsPromptText,
  isValidCustomItemName,
  normalizeCustomItemName,
  parseGramsAnswer,
  removeLine,
  roundMoney,
} from "../../../frontend/js/sales/sale_cart.js";

const yerba = { id: "p1", barcode: "779001", name: "Yerba", price: 1999.99, stock: 2 };
const queso = { id: "p2", barcode: "779002", name: "Queso", price: 8500, stock: 2, saleType: "gramos", gramsPerUnit: 1000, gramsPending: 300 };

test("scanning the same unit product merges into one line and stops at the stock", () => {
  const cart = [];
  assert.deepEqual(addUnitProduct(cart, yerba), { ok: true, message: "Agregado: Yerba" });
  assert.equal(addUnitProduct(cart, yerba).ok, true);
  assert.equal(cart.length, 1);
  assert.equal(cart[0].quantity, 2);
  assert.equal(cart[0].subtotal, 3999.98);
  const before = structuredClone(cart);
  assert.deepEqual(addUnitProduct(cart, yerba), { ok: false, message: "Stock insuficiente para Yerba. Disponible: 2." });
  assert.deepEqual(cart, before, "a refusal leaves the cart unchanged");
});

test("a product with stock 0 is refused; a missing price reads as 0", () => {
  const cart = [];
  assert.equal(addUnitProduct(cart, { id: "z", name: "Agotado", stock: 0, price: 5 }).message, "Stock insuficiente para Agotado. Disponible: 0.");
  assert.equal(cart.length, 0);
  addUnitProduct(cart, { id: "n", name: "Sin precio", stock: 1 });
  assert.equal(cart[0].price, 0);
  assert.equal(cart[0].subtotal, 0);
});

test("grams: the answer's first comma is a point; zero, negatives and words are refused", () => {
  for (const [answer, grams] of [["250,5", 250.5], [" 100 ", 100], ["1,5,0", null], ["0", null], ["-5", null], ["abc", null], ["", null]]) {
    assert.equal(parseGramsAnswer(answer), grams, answer);
  }
  assert.equal(gramsPromptText({ name: "" }), "Venta por gramos para producto.\nIngresa gramos a vender (ej: 250):");
});

test("grams lines merge, price per kilo to cents, and stop at the grams the stock still holds", () => {
  const cart = [];
  assert.equal(availableGramsOf(queso), 1700);
  assert.deepEqual(addGramsProduct(cart, queso, "1500"), { ok: true, message: "Agregado: Queso (1500 g)." });
  assert.equal(cart[0].subtotal, 12750);
  assert.deepEqual(addGramsProduct(cart, queso, "250"), {
    ok: false,
    message: "Stock insuficiente para Queso. Maximo estimado: 1700 g disponibles.",
  });
  assert.equal(cart[0].quantityGrams, 1500);
  assert.equal(addGramsProduct(cart, queso, "200").ok, true);
  assert.equal(cart.length, 1);
  assert.equal(cart[0].quantityGrams, 1700);
  assert.equal(cart[0].quantity, 0);
  assert.equal(cart[0].subtotal, 14450);
  assert.deepEqual(addGramsProduct([], queso, "0"), { ok: false, message: "Cantidad de gramos invalida." });
  const odd = [];
  addGramsProduct(odd, { id: "x", name: "Jamon", price: 9999.99, stock: 1 }, "333");
  assert.equal(odd[0].gramsPerUnit, 1000, "missing grams per unit reads as 1000");
  assert.equal(odd[0].subtotal, 3330);
});

test("row buttons: minimum 1, stock limit from the loaded list, grams lines untouched, custom without limit", () => {
  const cart = [];
  addUnitProduct(cart, yerba);
  addGramsProduct(cart, queso, "100");
  addCustomLine(cart, "Service", "500");
  const list = [yerba];
  assert.deepEqual(changeLineQuantity(cart, "p1", -1, list), { ok: false, message: "La cantidad minima para Yerba es 1." });
  assert.deepEqual(changeLineQuantity(cart, "p1", +1, list), { ok: true, message: "Cantidad actualizada: Yerba x2." });
  assert.equal(changeLineQuantity(cart, "p1", +1, list).message, "Stock insuficiente para Yerba. Disponible: 2.");
  assert.equal(changeLineQuantity(cart, "p1", +1, []).message, "Stock insuficiente para Yerba. Disponible: 0.");
  assert.equal(changeLineQuantity(cart, "p2", +1, list).message, '"Queso" se vende por gramos. Edita quitando y agregando nuevamente.');
  const custom = cart.find((item) => item.isCustom);
  for (let i = 0; i < 5; i += 1) assert.equal(changeLineQuantity(cart, custom.saleItemId, +1, list).ok, true);
  assert.equal(custom.quantity, 6);
  assert.equal(custom.subtotal, 3000);
  const promo = { saleItemId: "promotion:a", productId: "promotion:a", name: "Combo", saleType: "promocion", isPromotion: true, quantity: 1, price: 10, subtotal: 10, maxAvailable: 1 };
  cart.push(promo);
  assert.equal(changeLineQuantity(cart, "promotion:a", +1, list).message, "Stock insuficiente para Combo. Promociones disponibles: 1.");
  assert.deepEqual(removeLine(cart, "p1"), { ok: true, message: "Producto quitado de la venta actual." });
  assert.equal(cart.some((item) => item.productId === "p1"), false);
});

test("custom lines: name rule, whole price, merge only on equal name and price", () => {
  assert.equal(normalizeCustomItemName("  Café   1/2 kg  (x2) "), "Café 1/2 kg (x2)");
  for (const [name, valid] of [
    ["Café 1/2 kg (x2)", true],
    ["Service d’Ñandú #1 & 50% +iva", true],
    ["x".repeat(50), true],
    ["x".repeat(51), false],
    ["Hola!", false],
    ["Que?", false],
    ["", false],
    ["<script>", false],
  ]) {
    assert.equal(isValidCustomItemName(normalizeCustomItemName(name)), valid, name);
  }
  const cart = [];
  assert.deepEqual(addCustomLine(cart, "Hola!", "10"), { ok: false, message: "Nombre custom invalido. Usa entre 1 y 50 caracteres permitidos." });
  assert.deepEqual(addCustomLine(cart, "Flete", "0.5"), { ok: false, message: "Precio custom invalido. Debe ser entero mayor a 0." });
  assert.equal(addCustomLine(cart, "Flete", "").ok, false);
  assert.deepEqual(addCustomLine(cart, "Flete", "12.9"), { ok: true, message: "Item custom agregado: Flete." });
  assert.equal(cart[0].price, 12);
  assert.match(cart[0].saleItemId, /^custom_\d+_[0-9a-z]{6}$/);
  assert.equal(cart[0].barcode, "CUSTOM");
  addCustomLine(cart, "Flete", "12");
  addCustomLine(cart, "Flete", "15");
  assert.equal(cart.length, 2);
  assert.equal(cart[0].quantity, 2);
  assert.equal(cart[0].subtotal, 24);

  // A price typed with a thousands point is that many thousands, never a peso and a half.
  for (const [typed, price] of [["1.500", 1500], ["2.000,50", 2000], [" 3500 ", 3500]]) {
    const one = [];
    assert.equal(addCustomLine(one, "Service balanza", typed).ok, true, typed);
    assert.deepEqual([one[0].price, one[0].subtotal], [price, price], typed);
  }
  assert.equal(addCustomLine([], "Flete", "1,500").ok, false);
});

test("the total is the sum of the subtotals in whole cents", () => {
  assert.equal(getCartTotal([{ subtotal: 0.1 }, { subtotal: 0.2 }]), 0.3);
  assert.equal(getCartTotal([{ subtotal: 1999.99 }, { subtotal: 0.01 }, { subtotal: "x" }]), 2000);
  assert.equal(roundMoney(1.005), 1);
  assert.equal(roundMoney(2.675), 2.67);
});
