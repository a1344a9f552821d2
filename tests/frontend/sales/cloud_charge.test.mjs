// Charging in a cloud session against the fake back end (fakes/firebase/sales_backend.js): the
// cloud first and the local copy from its answer, the offline fallbacks and their audit marks,
// the journal kept only while the cloud's outcome is unknown and finished once by the recovery,
// the custom part and its queue, and the upload of unsynced sales.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { resetCloudDevice, signInToCloud } from "../helpers/cloud_session.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { rows } from "../helpers/local_records.mjs";

let page;
let sales;
let db;
let productStore;
let auth;
let shifts;
let STORES;
let server;

before(async () => {
  page = installNetworkPage();
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  // A cloud session exists only once the cloud SDK has loaded.
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetCloudDevice(page, auth);
  server = installFakeSalesCloud();
  fakeCloud.functions.onCall("getMyShiftStatus", { active: true, idTurno: "TURNO-1", inicioCaja: 100 });
  for (const [id, codigo, nombre, stock, price, cost] of [
    ["p1", "0001", "Yerba", 10, 100, 60],
    ["p2", "0002", "Azucar", 5, 50, 30],
  ]) {
    server.seed("t1", { codigo, nombre, stock: stock === 10 ? 9 : stock, precioVenta: price, precioCompra: cost, syncVersion: 3 });
    await seedLocal({ id, kioscoId: "t1", tenantId: "t1", codigo, barcode: codigo, nombre, name: nombre, stock, price, precioVenta: price, providerCost: cost, precioCompra: cost, syncVersion: 3, synced: true });
  }
});

async function seedLocal(record) {
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    tx.objectStore(STORES.products).put(record);
  });
}

function signIn({ role = "empleador", uid = "o1" } = {}) {
  return signInToCloud(auth, { uid, role, displayName: role === "empleador" ? "Dueno" : "Ana" });
}

function unitLine(productId, barcode, quantity, price) {
  return { saleItemId: productId, productId, barcode, name: barcode, saleType: "unidad", quantity, price, subtotal: price * quantity, isCustom: false };
}

function customLine(name, price) {
  return { saleItemId: `custom_${name}`, productId: `custom_${name}`, barcode: "CUSTOM", name, saleType: "custom", quantity: 1, price, subtotal: price, isCustom: true };
}

function journalIds() {
  return Object.keys(sales.readSaleAttemptJournal());
}

test("the cloud records the sale first; the local copy follows its answer, capture included", async () => {
  signIn();
  const capture = { paymentCaptureVersion: 1, efectivoRecibidoCentavos: 50000, efectivoAplicadoCentavos: 30000, virtualAplicadoCentavos: 0, vueltoEntregadoCentavos: 20000, totalTicketCentavos: 30000 };
  const steps = [];
  const answer = await sales.chargeCompositeSale(
    [unitLine("p1", "0001", 2, 100), unitLine("p2", "0002", 1, 50), unitLine("p2", "0002", 1, 50)],
    { tipoPago: "efectivo", pagoEfectivo: 300, pagoVirtual: 0, total: 300, paymentCapture: capture },
    { ticketId: "ticket_A", onProgress: (step) => steps.push(step) },
  );
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(steps, ["processing_cloud_sale", "processing_local_sale"]);
  const [call] = fakeCloud.functions.calls("createSale");
  assert.deepEqual(Object.keys(call.data), [
    "idVenta", "tenantId", "tipoPago", "pagoEfectivo", "pagoVirtual", "ticketId", "paymentCaptureScope",
    "paymentCaptureVersion", "efectivoRecibidoCentavos", "efectivoAplicadoCentavos", "virtualAplicadoCentavos", "vueltoEntregadoCentavos", "totalTicketCentavos", "productos",
  ]);
  // Two lines of one code go as one product entry.
  assert.deepEqual(call.data.productos, [
    { codigo: "0001", tipoVenta: "unidad", cantidad: 2, cantidadGramos: 0, gramosPorUnidad: 0 },
    { codigo: "0002", tipoVenta: "unidad", cantidad: 2, cantidadGramos: 0, gramosPorUnidad: 0 },
  ]);
  const [sale] = await rows(STORES.sales);
  assert.equal(sale.id, call.data.idVenta);
  assert.deepEqual(
    [sale.synced, sale.backups, sale.total, sale.totalCost, sale.auditRequired, sale.ticketId, sale.paymentCaptureScope, sale.vueltoEntregadoCentavos, sale.saleProtocolVersion],
    [true, true, 300, 180, false, "ticket_A", "single", 20000, 2],
  );
  // The cloud's stock wins: the cloud held 9 and sold 2, so 7 (not the local 10 - 2).
  const yerba = await productStore.getProductById("p1");
  assert.deepEqual([yerba.stock, yerba.syncVersion, yerba.lastOperationId], [7, 4, `sale:${sale.id}`]);
  assert.deepEqual(await rows(STORES.productPendingOperations), []);
  assert.deepEqual(journalIds(), []);
});

test("an answer lost on the way back: the offline copy keeps the idVenta and the upload does not count it twice", async () => {
  signIn();
  server.failAfterRecording("createSale", { code: "deadline-exceeded", message: "" });
  const answer = await sales.chargeCompositeSale([unitLine("p2", "0002", 2, 50)], { tipoPago: "virtual", total: 100 });
  assert.equal(answer.ok, true, answer.error);
  const [sale] = await rows(STORES.sales);
  assert.deepEqual([sale.synced, sale.auditRequired, sale.auditReason, sale.auditSource], [false, true, "venta_offline", "offline"]);
  assert.equal(sale.id, fakeCloud.functions.calls("createSale")[0].data.idVenta);
  assert.equal((await rows(STORES.productPendingOperations)).length, 1);
  assert.deepEqual(journalIds(), []);
  assert.equal(server.product("t1", "0002").stock, 3);

  const upload = await sales.syncPendingSales();
  assert.deepEqual(upload, { ok: true, syncedCount: 1, saleIds: [sale.id] });
  const [call] = fakeCloud.functions.calls("syncSales");
  assert.equal(call.data.protocolVersion, 2);
  assert.equal(server.sales("t1").length, 1);
  assert.equal(server.product("t1", "0002").stock, 3);
  const synced = await db.getRecord(STORES.sales, sale.id);
  assert.equal(synced.synced, true);
  assert.equal(typeof synced.syncedAt, "string");
  const azucar = await productStore.getProductById("p2");
  assert.deepEqual([azucar.stock, azucar.syncVersion], [3, 4]);
  assert.deepEqual(await rows(STORES.productPendingOperations), []);
});

test("recovery: an entry the cloud refuses for good is dropped; one out of reach stays", async () => {
  signIn();
  const entry = (idVenta, codigo) => ({
    tenantId: "t1",
    userId: "o1",
    idVenta,
    paymentDetails: { tipoPago: "efectivo", pagoEfectivo: 100, pagoVirtual: 0, total: 100 },
    pricing: null,
    cartItems: [unitLine("p1", codigo, 1, 100)],
    requestHash: "x",
    state: "prepared",
    createdAt: 1,
  });
  localStorage.setItem(`${sales.SALE_ATTEMPTS_STORAGE_KEY}::V-gone`, JSON.stringify(entry("V-gone", "9999")));
  localStorage.setItem(`${sales.SALE_ATTEMPTS_STORAGE_KEY}::V-wait`, JSON.stringify(entry("V-wait", "0001")));
  // The back end out of reach (the browser still reports a network): both stay.
  fakeCloud.setOnline(false);
  assert.equal(await sales.recoverSaleAttempts(auth.getCurrentSession()), 0);
  assert.deepEqual(Object.keys(sales.readSaleAttemptJournal()).sort(), ["V-gone", "V-wait"]);
  // Reachable: "9999" is refused for good (failed-precondition) and dropped; the other is written.
  fakeCloud.setOnline(true);
  assert.equal(await sales.recoverSaleAttempts(auth.getCurrentSession()), 1);
  assert.deepEqual(Object.keys(sales.readSaleAttemptJournal()), []);
  assert.deepEqual((await rows(STORES.sales)).map((sale) => sale.id), ["V-wait"]);
});

test("a sale that needs the cloud and lost its answer stays in the journal; the recovery writes it once", async () => {
  signIn();
  server.failAfterRecording("createSale", { code: "deadline-exceeded", message: "" });
  const pricing = { ok: true, usesPricingV3: true, eligibleFinalTotal: 90, globalDiscountIntent: { type: "percentage", value: 10 }, paymentMethodAdjustmentIntent: { percent: 0 } };
  const refused = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 90 }, { pricing });
  assert.equal(refused.ok, false);
  assert.deepEqual(await rows(STORES.sales), []);
  assert.equal(journalIds().length, 1);
  const [firstCall] = fakeCloud.functions.calls("createSale");
  assert.equal(firstCall.data.saleProtocolVersion, 3);
  assert.deepEqual(firstCall.data.globalDiscountIntent, { type: "percentage", value: 10 });

  const recovered = await sales.syncPendingSales();
  assert.equal(recovered.ok, true);
  const stored = await rows(STORES.sales);
  assert.deepEqual(stored.map((sale) => [sale.id, sale.total, sale.descuentoGlobal, sale.synced, sale.saleProtocolVersion]), [[firstCall.data.idVenta, 90, 10, true, 3]]);
  assert.deepEqual(journalIds(), []);
  await sales.syncPendingSales();
  assert.equal((await rows(STORES.sales)).length, 1);
  assert.equal(server.sales("t1").length, 1);
  assert.equal(server.product("t1", "0001").stock, 8);
  assert.equal((await productStore.getProductById("p1")).stock, 8);
});

test("definite refusals drop the journal entry and record nothing", async () => {
  signIn();
  const cases = [
    [{ code: "failed-precondition", message: "Stock insuficiente para Yerba." }, "Stock insuficiente para Yerba."],
    [{ code: "permission-denied", message: "Sin permiso." }, "Sin permiso."],
    // A definite code is never "out of reach", whatever its message says.
    [{ code: "invalid-argument", message: "network rechazo" }, "network rechazo"],
  ];
  for (const [failure, error] of cases) {
    server.failNext("createSale", failure);
    const answer = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100 });
    assert.deepEqual([answer.ok, answer.error], [false, error]);
  }
  fakeCloud.functions.onCall("createSale", { success: true });
  const invalid = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100 });
  assert.equal(invalid.error, "Respuesta invalida del backend de ventas.");
  assert.deepEqual(await rows(STORES.sales), []);
  assert.deepEqual(journalIds(), []);
});

test("without network: the owner's sale is kept for audit; cloud pricing is refused and leaves nothing", async () => {
  signIn();
  page.setOnline(false);
  const steps = [];
  const answer = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100 }, { onProgress: (step) => steps.push(step) });
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(steps, ["offline_fallback", "processing_local_sale"]);
  const [sale] = await rows(STORES.sales);
  assert.deepEqual([sale.auditReason, sale.auditSource, sale.auditNote], ["venta_offline_empleador", "offline", "Venta offline registrada. Requiere auditoria preventiva."]);

  const promotion = { saleItemId: "promotion:pr1", productId: "promotion:pr1", promoId: "pr1", barcode: "promotion:pr1", name: "Combo", saleType: "promocion", quantity: 1, price: 120, subtotal: 120, isPromotion: true, components: [{ codigo: "0001", cantidad: 1 }] };
  const refused = await sales.chargeCompositeSale([promotion], { tipoPago: "efectivo", total: 120 });
  assert.deepEqual(refused, { ok: false, error: "Las promociones, descuentos y ajustes por medio de pago requieren conexion." });
  assert.equal((await rows(STORES.sales)).length, 1);
  assert.deepEqual(journalIds(), []);
  assert.deepEqual(fakeCloud.functions.calls("createSale"), []);
});

test("an employee without network and without a known shift gets an emergency shift and an audited sale", async () => {
  const ana = signIn({ role: "empleado", uid: "e1" });
  page.setOnline(false);
  const answer = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100 });
  assert.equal(answer.ok, true, answer.error);
  const state = shifts.getEmployeeOfflineShiftState(ana);
  assert.deepEqual([state.active, state.emergency, state.inicioCaja], [true, true, 0]);
  const [sale] = await rows(STORES.sales);
  assert.deepEqual([sale.role, sale.auditReason, sale.auditSource], ["empleado", "venta_offline_turno_emergencia", "offline_emergency"]);
});

test("a custom part the cloud cannot take is queued with its business; the ticket answers partial", async () => {
  signIn();
  server.failNext("createCustomSale", { code: "unavailable", message: "" });
  const steps = [];
  const answer = await sales.chargeCompositeSale(
    [unitLine("p1", "0001", 1, 100), customLine("Servicio", 50)],
    { tipoPago: "efectivo", total: 150 },
    { ticketId: "ticket_P", onProgress: (step, detail) => steps.push([step, detail]) },
  );
  assert.deepEqual([answer.ok, answer.partial, answer.status, answer.total], [true, true, "partially_confirmed", 150]);
  const [queued] = await rows(STORES.customSalesPending);
  assert.deepEqual(
    [queued.tenantId, queued.ticketId, queued.linkedStockSaleId, queued.estado, queued.retryCount, queued.lastErrorCode, queued.totalCustom],
    ["t1", "ticket_P", answer.saleId, "pending_custom_sync", 0, "functions/unavailable", 50],
  );
  assert.ok(queued.nextRetryAt > Date.now());
  assert.deepEqual(steps.at(-1), ["custom_pending_retry", { retryCount: 0, pendingId: queued.id }]);

  page.setOnline(false);
  const alone = await sales.chargeCompositeSale([customLine("Fotocopia", 10)], { tipoPago: "efectivo", total: 10 }, { ticketId: "ticket_Q" });
  assert.deepEqual([alone.ok, alone.partial, alone.status], [true, true, "pending_custom_sync"]);
  page.setOnline(true);

  // A forced upload takes both at once, whatever their wait.
  const upload = await sales.syncPendingCustomSales({ force: true });
  assert.deepEqual([upload.ok, upload.syncedCount, upload.pendingCount, upload.failedCount], [true, 2, 0, 0]);
  assert.deepEqual(await rows(STORES.customSalesPending), []);
  const stored = await rows(STORES.customSales);
  assert.deepEqual(stored.map((row) => [row.ticketId, row.synced, row.tenantId]).sort(), [["ticket_P", true, "t1"], ["ticket_Q", true, "t1"]]);
});

test("the custom queue: six counted failures make a record terminal; out-of-reach failures never count", async () => {
  signIn();
  await db.putCustomSalePending({ id: "q1", tenantId: "t1", ticketId: "T1", totalCustom: 20, pagoEfectivoCustom: 20, items: [{ nombre: "A", cantidad: 1, precioUnitario: 20, subtotal: 20 }], estado: "pending_custom_sync", nextRetryAt: 0 });
  for (let round = 0; round < 3; round += 1) {
    server.failNext("syncCustomSales", { code: round === 0 ? "unavailable" : "deadline-exceeded", message: "" });
    const answer = await sales.syncPendingCustomSales({ force: true });
    assert.equal(answer.ok, false);
  }
  let record = await db.getCustomSalePendingByTenantTicket("t1", "T1");
  assert.deepEqual([record.retryCount, record.estado], [0, "pending_retry"]);
  const waits = [];
  for (let round = 1; round <= 6; round += 1) {
    server.scriptCustomResult("T1", { ok: false, code: "internal", error: "rechazada" });
    const before = Date.now();
    const answer = await sales.syncPendingCustomSales({ force: true });
    record = await db.getCustomSalePendingByTenantTicket("t1", "T1");
    assert.equal(record.retryCount, round);
    if (round < 6) {
      assert.deepEqual([answer.pendingCount, answer.failedCount, record.estado], [1, 0, "pending_retry"]);
      waits.push(Math.round((record.nextRetryAt - before) / 1000));
    } else {
      assert.deepEqual([answer.pendingCount, answer.failedCount, record.estado, record.nextRetryAt], [0, 1, "failed_permanently", 0]);
    }
  }
  assert.deepEqual(waits, [5, 30, 300, 1800, 1800]);
  // Terminal: left alone by a forced upload, taken only when its ticket is named.
  assert.equal((await sales.syncPendingCustomSales({ force: true })).syncedCount, 0);
  const named = await sales.syncPendingCustomSales({ force: true, ticketIds: ["T1"] });
  assert.equal(named.syncedCount, 1);
  assert.equal(server.customSales("t1")[0].tenantId, undefined);
  assert.equal(fakeCloud.functions.calls("syncCustomSales").at(-1).data.ventas[0].tenantId, "t1");
});

test("sales upload: heartbeat when nothing waits, no call with named sales, a version 0 product entry changes nothing", async () => {
  signIn();
  assert.deepEqual(await sales.syncPendingSales({ refreshHeartbeatWhenEmpty: true }), { ok: true, syncedCount: 0, saleIds: [], heartbeatRefreshed: true });
  assert.deepEqual(fakeCloud.functions.calls("syncSales").map((call) => call.data), [{ ventas: [] }]);
  assert.deepEqual(await sales.syncPendingSales({ refreshHeartbeatWhenEmpty: true, allowedSaleIds: ["x"] }), { ok: true, syncedCount: 0, saleIds: [], heartbeatRefreshed: false });
  assert.equal(fakeCloud.functions.calls("syncSales").length, 1);

  page.setOnline(false);
  await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100 });
  assert.deepEqual(await sales.syncPendingSales(), { ok: false, error: "No hay conexion para sincronizar ventas pendientes." });
  page.setOnline(true);
  fakeCloud.functions.onCall("syncSales", (data) => ({ syncedIds: [], results: [{ idVenta: data.ventas[0].idVenta, products: [{ codigo: "0001", syncVersion: 0, stock: 1 }] }] }));
  const notListed = await sales.syncPendingSales();
  assert.deepEqual([notListed.ok, notListed.syncedCount], [true, 0]);
  assert.equal((await productStore.getProductById("p1")).stock, 9);
  assert.equal((await rows(STORES.sales))[0].synced, false);
});

test("an employee's accepted sale keeps the known shift; a sale refused for a shift not started marks it inactive", async () => {
  const ana = signIn({ role: "empleado", uid: "e1" });
  const answer = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100 });
  assert.equal(answer.ok, true, answer.error);
  assert.equal(fakeCloud.functions.calls("getMyShiftStatus").length, 1);
  const kept = shifts.getEmployeeOfflineShiftState(ana);
  assert.deepEqual([kept.active, kept.idTurno, kept.inicioCaja], [true, "TURNO-1", 100]);

  server.failNext("createSale", { code: "failed-precondition", message: "El empleador no inicio tu turno." });
  const refused = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100 });
  assert.deepEqual([refused.ok, refused.error], [false, "El empleador no inicio tu turno."]);
  assert.equal(shifts.getEmployeeOfflineShiftState(ana).active, false);
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual(server.audits(), [
    {
      tipo: "intento_venta_sin_turno_online",
      detalle: "Venta bloqueada al volver online porque el empleado no tenia turno habilitado en Firebase.",
      source: "online_validation",
    },
  ]);
  assert.equal((await rows(STORES.sales)).length, 1);
});
