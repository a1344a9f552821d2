// The sale service's pure rules: ticket ids, payment normalisation and the split of a ticket's
// payment between its stock and custom sales, the custom payload, the intent fingerprint, and
// the cash capture checks.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";

let page;
let sales;
let capture;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  sales = await import("../../../frontend/js/sales/sales.js");
  capture = await import("../../../frontend/js/sales/paymentCapture.js");
});
after(() => page.uninstall());

test("ticket ids keep only safe characters of the user, cut to 24, else anon", () => {
  assert.match(sales.generateTicketId("u1"), /^ticket_\d+_u1_[0-9a-f]{8}$/);
  assert.match(sales.generateTicketId("a b/c<d>é"), /^ticket_\d+_abcd_[0-9a-f]{8}$/);
  assert.match(sales.generateTicketId("x".repeat(40)), new RegExp(`^ticket_\\d+_${"x".repeat(24)}_[0-9a-f]{8}$`));
  assert.match(sales.generateTicketId("///"), /^ticket_\d+_anon_[0-9a-f]{8}$/);
  assert.match(sales.createSaleOperationId(), /^V-\d+-[0-9a-f-]{36}$/);
});

test("payment normalisation by type, with the mixed checks", () => {
  const lines = [{ subtotal: 600 }, { price: 200, quantity: 2 }];
  const cases = [
    [{ tipoPago: "EFECTIVO" }, { tipoPago: "efectivo", pagoEfectivo: 1000, pagoVirtual: 0, total: 1000 }],
    [{ tipoPago: "virtual", total: 10.005 }, { tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 10.01, total: 10.01 }],
    [{ tipoPago: "mixto", pagoEfectivo: 300.1 }, { tipoPago: "mixto", pagoEfectivo: 300.1, pagoVirtual: 699.9, total: 1000 }],
  ];
  for (const [details, expected] of cases) {
    assert.deepEqual(sales.normalizePaymentDetails(details, lines), { ok: true, payment: expected });
  }
  const refusals = [
    [{ tipoPago: "fiado" }, "Forma de pago invalida."],
    [{ tipoPago: "mixto", pagoEfectivo: 1000.01 }, "Pago efectivo invalido para venta mixta."],
    [{ tipoPago: "mixto", pagoEfectivo: "abc" }, "Pago efectivo invalido para venta mixta."],
    [{ tipoPago: "mixto", pagoEfectivo: -1 }, "Pago efectivo invalido para venta mixta."],
  ];
  for (const [details, error] of refusals) {
    assert.deepEqual(sales.normalizePaymentDetails(details, lines), { ok: false, error });
  }
});

test("allocation: cash pays the stock sale first; a one-cent difference is refused", () => {
  const mixed = sales.allocateCompositePayment({ pagoEfectivo: 900, pagoVirtual: 100 }, 800, 200);
  assert.deepEqual(mixed.stock, { tipoPago: "efectivo", pagoEfectivo: 800, pagoVirtual: 0, total: 800 });
  assert.deepEqual(mixed.custom, { tipoPago: "mixto", pagoEfectivo: 100, pagoVirtual: 100, total: 200 });
  const half = sales.allocateCompositePayment({ pagoEfectivo: 500, pagoVirtual: 500 }, 800, 200);
  assert.deepEqual(half.stock, { tipoPago: "mixto", pagoEfectivo: 500, pagoVirtual: 300, total: 800 });
  assert.deepEqual(half.custom, { tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 200, total: 200 });
  // Amounts that do not add up in binary floating point still add up in cents.
  const cents = sales.allocateCompositePayment({ pagoEfectivo: 0.1, pagoVirtual: 0.2 }, 0.2, 0.1);
  assert.equal(cents.ok, true);
  assert.equal(sales.allocateCompositePayment({ pagoEfectivo: 999.99, pagoVirtual: 0 }, 800, 200).error, sales.TICKET_MISMATCH_MESSAGE);
  assert.equal(sales.allocateCompositePayment({ pagoEfectivo: 0, pagoVirtual: 0 }, 0, 0).error, "Total invalido para imputar pagos.");
});

test("custom payload: a charged line below one peso is kept, unit price cut to whole pesos", () => {
  const facts = { tenantId: "t1", userId: "u1", username: "Ana" };
  const payload = sales.buildCustomSalePayload({
    ticketId: "T1",
    facts,
    customLines: [
      { name: "Bolsita", price: 0.5, quantity: 1, subtotal: 0.5, isCustom: true },
      { name: "x".repeat(60), price: 120.75, quantity: 2, subtotal: 241.5, isCustom: true },
      { name: "Regalo", price: 0, quantity: 1, subtotal: 0, isCustom: true },
    ],
    share: { tipoPago: "efectivo", pagoEfectivo: 242, pagoVirtual: 0 },
    capture: null,
    createdAt: "2026-05-04T10:00:00.000Z",
  });
  assert.deepEqual(payload.items, [
    { nombre: "Bolsita", cantidad: 1, precioUnitario: 0, subtotal: 0.5 },
    { nombre: "x".repeat(50), cantidad: 2, precioUnitario: 120, subtotal: 241.5 },
  ]);
  assert.equal(payload.total, 242);
  assert.equal(payload.tenantId, "t1");
  assert.deepEqual(Object.keys(payload), [
    "ticketId", "linkedStockSaleId", "tenantId", "usuarioUid", "usuarioNombre", "total", "pagoEfectivo", "pagoVirtual", "tipoPago",
    "items", "estado", "retryCount", "createdAt",
  ]);
});

test("the intent fingerprint is the SHA-256 of the canonical intent, products sorted by code", async () => {
  const base = { tenantId: "t1", userId: "u1", idVenta: "V-1", paymentDetails: { tipoPago: "efectivo", pagoEfectivo: 10, pagoVirtual: 0, total: 10 }, pricing: null };
  const a = await sales.computeSaleRequestHash({ ...base, lines: [{ barcode: "b", quantity: 1 }, { barcode: "a", saleType: "g", quantityGrams: 250 }] });
  const b = await sales.computeSaleRequestHash({ ...base, lines: [{ barcode: "a", saleType: "gramos", quantityGrams: 250 }, { barcode: " b ", quantity: 1 }] });
  assert.equal(a, b);
  const { createHash } = await import("node:crypto");
  const canonical =
    '{"tenantId":"t1","userId":"u1","idVenta":"V-1","paymentDetails":{"tipoPago":"efectivo","pagoEfectivo":10,"pagoVirtual":0,"total":10},"pricing":null,' +
    '"products":[{"codigo":"a","tipoVenta":"gramos","cantidad":0,"cantidadGramos":250,"gramosPorUnidad":0},{"codigo":"b","tipoVenta":"unidad","cantidad":1,"cantidadGramos":0,"gramosPorUnidad":0}]}';
  assert.equal(a, createHash("sha256").update(canonical).digest("hex"));
});

test("cash capture: built in cents, checked against a single or composite sale", () => {
  const built = capture.buildPaymentCapture({ total: 1000, appliedCash: 800, appliedVirtual: 200, receivedCash: "1000,50" });
  assert.deepEqual(built, {
    paymentCaptureVersion: 1,
    efectivoRecibidoCentavos: 100050,
    efectivoAplicadoCentavos: 80000,
    virtualAplicadoCentavos: 20000,
    vueltoEntregadoCentavos: 20050,
    totalTicketCentavos: 100000,
  });
  assert.equal(capture.buildPaymentCapture({ total: 10, appliedCash: 10, appliedVirtual: 0, receivedCash: 9.99 }), null);
  assert.equal(capture.buildPaymentCapture({ total: 10, appliedCash: 0, appliedVirtual: 10, receivedCash: 10 }), null);
  assert.equal(capture.validateClientPaymentCapture(built, { total: 1000, pagoEfectivo: 800, pagoVirtual: 200 }), true);
  assert.equal(capture.validateClientPaymentCapture(built, { total: 1000, pagoEfectivo: 900, pagoVirtual: 100 }), false);
  assert.equal(capture.validateClientPaymentCapture(built, { total: 700, pagoEfectivo: 700, pagoVirtual: 0, scope: "composite" }), true);
  assert.equal(capture.validateClientPaymentCapture(built, { total: 1000, pagoEfectivo: 800, pagoVirtual: 200, scope: "composite" }), false);
  assert.equal(capture.validateClientPaymentCapture(built, { total: 1000, pagoEfectivo: 800, pagoVirtual: 200, scope: "otro" }), false);
  assert.equal(capture.validateClientPaymentCapture({ ...built, vueltoEntregadoCentavos: 1 }, { total: 1000, pagoEfectivo: 800, pagoVirtual: 200 }), false);
  assert.deepEqual(capture.resolvePaymentCaptureAmounts(built), { receivedCash: 1000.5, appliedCash: 800, appliedVirtual: 200, change: 200.5, total: 1000 });
});

test("sale error text: the error's own message, else a message by code", () => {
  const cases = [
    [{ code: "functions/unauthenticated" }, "Sesion invalida para cobrar."],
    [{ code: "functions/permission-denied" }, "No tienes permisos para cobrar esta venta."],
    [{ code: "failed-precondition" }, "No se pudo cobrar: revisa stock y productos."],
    [{ code: "functions/invalid-argument" }, "Datos invalidos en la venta."],
    [{ code: "internal" }, "No se pudo cobrar la venta."],
    [{ code: "internal", message: " Turno cerrado. " }, "Turno cerrado."],
    // The SDK repeats a bare code as the message when the back end gave no text.
    [{ code: "functions/failed-precondition", message: "failed-precondition" }, "No se pudo cobrar: revisa stock y productos."],
  ];
  for (const [error, message] of cases) {
    assert.equal(sales.saleErrorText(error), message);
  }
});
