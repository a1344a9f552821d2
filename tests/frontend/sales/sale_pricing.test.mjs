// Checkout pricing: discounts, payment adjustments, custom lines, the mixed split, the change
// line and the payment payload, with amounts at cent boundaries.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  buildPaymentAdjustmentsStorageKey,
  buildSaleServicePricing,
  calculateCheckoutPricing,
  formatAdjustmentOptionLabel,
  normalizeAdjustmentPercent,
  readCustomerAmount,
  readStoredPaymentAdjustments,
  resolveSalePaymentCashChangeStatus,
  resolveSalePaymentPayload,
  storePaymentAdjustments,
} from "../../../frontend/js/sales/sale_pricing.js";
import { installDom } from "../helpers/dom.mjs";

const product = (subtotal) => ({ saleItemId: `p${subtotal}`, saleType: "unidad", quantity: 1, price: subtotal, subtotal, isCustom: false });
const custom = (subtotal) => ({ saleItemId: `c${subtotal}`, saleType: "custom", quantity: 1, price: subtotal, subtotal, isCustom: true });
const HINT = " Escribilo como 1500, 1500,50 o 1.500,50.";
const UNREADABLE_HANDED = `Ingresa un monto valido.${HINT}`;
const promotion = (subtotal) => ({ saleItemId: "promotion:x", saleType: "promocion", quantity: 1, price: subtotal, subtotal, isCustom: false, isPromotion: true });

test("pricing table: discount, adjustment, custom lines and payment types", () => {
  const cart = [product(600), product(400), custom(300)];
  const cases = [
    // [name, options, expected fields]
    ["percentage and cash surcharge", { globalDiscountValue: 10, paymentAdjustmentPercent: -5 },
      { eligibleSubtotal: 1000, customSubtotal: 300, globalDiscount: 100, subtotalAfterGlobalDiscount: 900, paymentAdjustment: -45, eligibleFinalTotal: 855, finalTotal: 1155, usesPricingV3: true }],
    ["mixto takes no adjustment", { paymentType: "mixto", globalDiscountValue: 10, paymentAdjustmentPercent: -5 },
      { paymentAdjustmentPercent: 0, paymentAdjustment: 0, finalTotal: 1200 }],
    ["fiado takes no adjustment", { paymentType: "fiado", paymentAdjustmentPercent: 20 },
      { paymentAdjustmentPercent: 0, finalTotal: 1300, usesPricingV3: false }],
    ["fixed discount", { globalDiscountType: "fixed", globalDiscountValue: 250.5, paymentType: "virtual", paymentAdjustmentPercent: 10 },
      { globalDiscount: 250.5, subtotalAfterGlobalDiscount: 749.5, paymentAdjustment: 74.95, finalTotal: 1124.45 }],
    // 500.5 × 3 % is the double 15.0150000000000005...: 15.02; 500.5 × 1 % is 5.00499999...: 5.00.
    ["surcharge at the half cent, above", { paymentAdjustmentPercent: 3, globalDiscountType: "fixed", globalDiscountValue: 499.5 },
      { subtotalAfterGlobalDiscount: 500.5, paymentAdjustment: 15.02, eligibleFinalTotal: 515.52, finalTotal: 815.52 }],
    ["discount at the half cent, below", { paymentAdjustmentPercent: -1, globalDiscountType: "fixed", globalDiscountValue: 499.5 },
      { paymentAdjustment: -5, eligibleFinalTotal: 495.5, finalTotal: 795.5 }],
    ["nothing asked", {}, { globalDiscount: 0, paymentAdjustment: 0, finalTotal: 1300, usesPricingV3: false }],
    ["unknown type reads efectivo, percent rounded and clamped", { paymentType: "tarjeta", paymentAdjustmentPercent: 77.6 },
      { paymentType: "efectivo", paymentAdjustmentPercent: 50, paymentAdjustment: 500, finalTotal: 1800 }],
    ["negative and text discount count 0", { globalDiscountValue: -5 }, { globalDiscountValue: 0, globalDiscount: 0 }],
  ];
  for (const [name, options, expected] of cases) {
    const pricing = calculateCheckoutPricing({ saleItems: cart, ...options });
    assert.equal(pricing.ok, true, name);
    for (const [field, value] of Object.entries(expected)) {
      assert.equal(pricing[field], value, `${name}: ${field}`);
    }
  }
});

test("discount limits: 50 % of the eligible subtotal, compared in cents", () => {
  const atLimit = calculateCheckoutPricing({ saleItems: [product(199.99)], globalDiscountValue: 50 });
  assert.equal(atLimit.ok, true);
  assert.equal(atLimit.globalDiscount, 100);
  assert.equal(atLimit.maximumDiscount, 100);
  assert.equal(atLimit.finalTotal, 99.99);

  const overPercent = calculateCheckoutPricing({ saleItems: [product(199.99)], globalDiscountValue: 50.01 });
  assert.deepEqual([overPercent.ok, overPercent.error], [false, "El descuento global maximo es 50%."]);

  const overFixed = calculateCheckoutPricing({ saleItems: [product(200)], globalDiscountType: "fixed", globalDiscountValue: 100.01 });
  assert.deepEqual([overFixed.ok, overFixed.error], [false, "El descuento global no puede superar $100.00 (50% del subtotal)."]);
  assert.equal(calculateCheckoutPricing({ saleItems: [product(200)], globalDiscountType: "fixed", globalDiscountValue: 100 }).ok, true);

  // Custom lines are outside the discount base: a fixed discount on a custom-only cart fails.
  const customOnly = calculateCheckoutPricing({ saleItems: [custom(500)], globalDiscountType: "fixed", globalDiscountValue: 1 });
  assert.equal(customOnly.ok, false);
});

test("a promotion line needs the cloud; the service pricing carries the intents, none for credit", () => {
  const pricing = calculateCheckoutPricing({ saleItems: [promotion(1500)], paymentType: "virtual" });
  assert.equal(pricing.usesPricingV3, true);
  const service = buildSaleServicePricing(calculateCheckoutPricing({ saleItems: [product(100)], globalDiscountValue: 5, paymentAdjustmentPercent: 2 }));
  assert.deepEqual(service.globalDiscountIntent, { type: "percentage", value: 5 });
  assert.deepEqual(service.paymentMethodAdjustmentIntent, { percent: 2 });
  assert.deepEqual(Object.keys(service).slice(0, 3), ["ok", "eligibleSubtotal", "customSubtotal"]);
  assert.equal(buildSaleServicePricing(calculateCheckoutPricing({ saleItems: [product(100)], paymentType: "fiado" })), null);
  assert.equal(buildSaleServicePricing({ ok: false }), null);
});

test("adjustment percents are stored per business and read back clamped", () => {
  const page = installDom();
  try {
    assert.equal(buildPaymentAdjustmentsStorageKey(""), "kestrova_payment_adjustments_v1::local");
    assert.deepEqual(readStoredPaymentAdjustments("t1"), { efectivo: 0, virtual: 0 });
    storePaymentAdjustments("t1", { efectivo: -10, virtual: 5 });
    assert.deepEqual(readStoredPaymentAdjustments("t1"), { efectivo: -10, virtual: 5 });
    assert.deepEqual(readStoredPaymentAdjustments("t2"), { efectivo: 0, virtual: 0 });
    localStorage.setItem(buildPaymentAdjustmentsStorageKey("t3"), JSON.stringify({ efectivo: "80", virtual: "x" }));
    assert.deepEqual(readStoredPaymentAdjustments("t3"), { efectivo: 50, virtual: 0 });
    localStorage.setItem(buildPaymentAdjustmentsStorageKey("t4"), "{not json");
    assert.deepEqual(readStoredPaymentAdjustments("t4"), { efectivo: 0, virtual: 0 });
  } finally {
    page.uninstall();
  }
  assert.deepEqual([-50, 0, 5].map(formatAdjustmentOptionLabel), ["-50%", "0%", "+5%"]);
  assert.deepEqual([2.5, -2.5, "7", null, "x", -80].map(normalizeAdjustmentPercent), [3, -2, 7, 0, 0, -50]);
});

test("change line table, all in whole cents", () => {
  const cases = [
    [{ paymentType: "fiado", total: 500 }, "FIADO: sin cobro en caja ahora.", false],
    [{ paymentType: "virtual", total: 500 }, "Vuelto +$0.00", false],
    [{ paymentType: "efectivo", total: 500, paysExact: true }, "Vuelto +$0.00", false],
    [{ total: 1155, paysExact: false, customerAmount: "" }, "Con cuanto paga el cliente?", true],
    [{ total: 1155, paysExact: false, customerAmount: "2000" }, "Vuelto +$845.00", false],
    [{ total: 1155, paysExact: false, customerAmount: "1000" }, "Faltan $155.00", true],
    [{ total: 1155, paysExact: false, customerAmount: "1155,5" }, "Vuelto +$0.50", false],
    [{ total: 1155, paysExact: false, customerAmount: "1155.555" }, UNREADABLE_HANDED, true],
    [{ total: 1155, paysExact: false, customerAmount: "-1" }, UNREADABLE_HANDED, true],
    // 0.1 + 0.2 as a total is 30 cents: handing 0.30 is exact, not short.
    [{ total: 0.1 + 0.2, paysExact: false, customerAmount: "0.30" }, "Vuelto +$0.00", false],
    [{ total: 100.01, paysExact: false, customerAmount: "100" }, "Faltan $0.01", true],
    // Handed over as written here: thousands points, decimal comma.
    [{ total: 1155, paysExact: false, customerAmount: "2.000" }, "Vuelto +$845.00", false],
    [{ total: 1155, paysExact: false, customerAmount: "1.155,50" }, "Vuelto +$0.50", false],
    [{ total: 1155, paysExact: false, customerAmount: "1,155" }, UNREADABLE_HANDED, true],
    [{ paymentType: "mixto", total: 3000, mixedCash: "1.000", mixedHanded: "2.000" }, "Vuelto +$1000.00", false],
    [{ paymentType: "mixto", total: 1000, mixedCash: "400", mixedHanded: "500" }, "Vuelto +$100.00", false],
    [{ paymentType: "mixto", total: 1000, mixedCash: "400", mixedHanded: "400" }, "Vuelto +$0.00", false],
    [{ paymentType: "mixto", total: 1000, mixedCash: "400", mixedHanded: "399.99" }, "Faltan $0.01", true],
    [{ paymentType: "mixto", total: 1000, mixedCash: "400", mixedHanded: "" }, "Ingresá el efectivo entregado por el cliente.", true],
    [{ paymentType: "mixto", total: 1000, mixedCash: "0", mixedHanded: "50" }, "Si el cliente entrega efectivo, indicá cuánto se aplica al ticket.", true],
    [{ paymentType: "mixto", total: 1000, mixedCash: "", mixedHanded: "" }, "Sin efectivo en este pago.", false],
    [{ paymentType: "mixto", total: 1000, mixedCash: "1000.01", mixedHanded: "2000" }, "Pago efectivo inválido.", true],
    [{ paymentType: "mixto", total: 1000, mixedCash: "abc", mixedHanded: "2000" }, `Pago efectivo inválido.${HINT}`, true],
  ];
  for (const [options, expectedText, blocks] of cases) {
    const status = resolveSalePaymentCashChangeStatus(options);
    assert.equal(status.text, expectedText, JSON.stringify(options));
    assert.equal(status.blocks, blocks, JSON.stringify(options));
  }
});

test("payment payloads: captures in cents, refusals with their messages", () => {
  const cash = resolveSalePaymentPayload({ paymentType: "efectivo", total: 1155, paysExact: false, customerAmount: "2000" });
  assert.deepEqual(cash.payload, {
    tipoPago: "efectivo",
    pagoEfectivo: 1155,
    pagoVirtual: 0,
    total: 1155,
    paymentCapture: {
      paymentCaptureVersion: 1,
      efectivoRecibidoCentavos: 200000,
      efectivoAplicadoCentavos: 115500,
      virtualAplicadoCentavos: 0,
      vueltoEntregadoCentavos: 84500,
      totalTicketCentavos: 115500,
    },
  });
  const exact = resolveSalePaymentPayload({ paymentType: "efectivo", total: 99.99, paysExact: true });
  assert.equal(exact.payload.paymentCapture.efectivoRecibidoCentavos, 9999);
  assert.equal(exact.payload.paymentCapture.vueltoEntregadoCentavos, 0);
  assert.deepEqual(resolveSalePaymentPayload({ total: 0 }).payload, { tipoPago: "efectivo", pagoEfectivo: 0, pagoVirtual: 0, total: 0 });
  assert.deepEqual(resolveSalePaymentPayload({ paymentType: "virtual", total: 10.1 }).payload, { tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 10.1, total: 10.1 });

  const mixed = resolveSalePaymentPayload({ paymentType: "mixto", total: 1000.3, mixedCash: "400,1", mixedHanded: "500" });
  assert.equal(mixed.payload.pagoEfectivo, 400.1);
  assert.equal(mixed.payload.pagoVirtual, 600.2);
  assert.equal(mixed.payload.paymentCapture.virtualAplicadoCentavos, 60020);
  assert.equal(mixed.payload.paymentCapture.vueltoEntregadoCentavos, 9990);
  const allVirtual = resolveSalePaymentPayload({ paymentType: "mixto", total: 1000, mixedCash: "", mixedHanded: "" });
  assert.deepEqual(allVirtual.payload, { tipoPago: "mixto", pagoEfectivo: 0, pagoVirtual: 1000, total: 1000 });

  const refusals = [
    [{ total: 1155, paysExact: false, customerAmount: "1000" }, "El monto entregado es insuficiente. Faltan $155.00."],
    [{ total: 1155, paysExact: false, customerAmount: "x" }, `Ingresa un monto valido para continuar.${HINT}`],
    [{ paymentType: "mixto", total: 1000, mixedCash: "2000", mixedHanded: "2000" }, "Ingresa un monto valido para continuar."],
    [{ paymentType: "fiado", total: 100, saleItems: [promotion(100)], fiadoClient: { id: "c1", name: "Ana" } },
      "Las promociones todavia no estan disponibles para ventas FIADO. Elige otro medio de pago o quita la promocion."],
    [{ paymentType: "fiado", total: 100, saleItems: [product(100)], fiadoClient: { id: "c1", name: "" } },
      "Debes seleccionar un cliente FIADO para continuar."],
  ];
  for (const [options, error] of refusals) {
    assert.deepEqual(resolveSalePaymentPayload(options), { ok: false, error }, JSON.stringify(options));
  }
  assert.deepEqual(
    resolveSalePaymentPayload({ paymentType: "fiado", total: 100, saleItems: [product(100)], fiadoClient: { id: " c1 ", name: "Ana" } }).payload,
    { tipoPago: "fiado", pagoEfectivo: 0, pagoVirtual: 0, clienteId: "c1", clienteNombre: "Ana" },
  );
  assert.deepEqual(["1155,5", " 20 ", "", "x"].map(readCustomerAmount), [1155.5, 20, null, null]);
  assert.deepEqual(["2.000", "1.155,50"].map(readCustomerAmount), [2000, 1155.5]);
});

// Every money field of the dialog reads an amount as it is written here: points between thousands,
// a decimal comma. What reads as no amount says how to write it; nothing is ever a thousand times
// too small.
test("the dialog's money fields read amounts typed the Argentine way", () => {
  const cart = [product(6000), product(4000)];
  const discounts = [
    // [type, typed value, discount or the refusal]
    ["fixed", "2.300", 2300],
    ["fixed", "1.250,50", 1250.5],
    ["fixed", "250,5", 250.5],
    ["percentage", "12,5", 1250],
    ["percentage", "10", 1000],
    ["fixed", "", 0],
    ["fixed", "1.500,5", `Descuento global invalido.${HINT}`],
    ["percentage", "1,500", `Descuento global invalido.${HINT}`],
    ["percentage", "5.000", "El descuento global maximo es 50%."],
  ];
  for (const [type, typed, expected] of discounts) {
    const pricing = calculateCheckoutPricing({ saleItems: cart, globalDiscountType: type, globalDiscountValue: typed });
    const seen = pricing.ok ? pricing.globalDiscount : pricing.error;
    assert.equal(seen, expected, `${type} ${JSON.stringify(typed)}`);
  }

  const lines = [
    [{ total: 1155, paysExact: false, customerAmount: "1.155,5" }, UNREADABLE_HANDED, true],
    [{ total: 1155, paysExact: false, customerAmount: "1.155.50" }, UNREADABLE_HANDED, true],
    [{ total: 2300, paysExact: false, customerAmount: "2.300" }, "Vuelto +$0.00", false],
    [{ paymentType: "mixto", total: 3000, mixedCash: "1.000,5", mixedHanded: "2000" }, `Pago efectivo inválido.${HINT}`, true],
    [{ paymentType: "mixto", total: 3000, mixedCash: "1.000", mixedHanded: "2,000" }, `Efectivo entregado inválido.${HINT}`, true],
  ];
  for (const [options, expectedText, blocks] of lines) {
    const status = resolveSalePaymentCashChangeStatus(options);
    assert.deepEqual([status.text, status.blocks], [expectedText, blocks], JSON.stringify(options));
  }

  // The capture holds what the change line read: "2.000" handed over is two thousand pesos.
  const captures = [
    [{ total: 1155, paysExact: false, customerAmount: "2.000" }, { efectivoRecibidoCentavos: 200000, vueltoEntregadoCentavos: 84500 }],
    [{ total: 1155, paysExact: false, customerAmount: "1.155,50" }, { efectivoRecibidoCentavos: 115550, vueltoEntregadoCentavos: 50 }],
    [{ paymentType: "mixto", total: 3000, mixedCash: "1.000", mixedHanded: "1.500" },
      { efectivoRecibidoCentavos: 150000, efectivoAplicadoCentavos: 100000, virtualAplicadoCentavos: 200000, vueltoEntregadoCentavos: 50000 }],
  ];
  for (const [options, expected] of captures) {
    const answer = resolveSalePaymentPayload(options);
    assert.equal(answer.ok, true, `${JSON.stringify(options)}: ${answer.error}`);
    for (const [field, value] of Object.entries(expected)) {
      assert.equal(answer.payload.paymentCapture[field], value, `${JSON.stringify(options)}: ${field}`);
    }
  }
});
