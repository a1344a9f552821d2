// The cash closure of a cloud session against the fake back end: pending sales uploaded first,
// the unified close mirrored here (only the sales the cloud holds leave this device), the older
// stock and custom closes when the unified one is missing, and the refusals before anything is
// closed.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let cash;
let shifts;
let db;
let auth;
let STORES;
let cloudSdk;
let cloud;
let salesServer;
let online = true;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  cash = await import("../../../frontend/js/cash/cash.js");
  cloudSdk = await import("../../../frontend/js/core/cloud/cloud_sdk.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

function setOnline(value) {
  online = value;
  fakeCloud.setOnline(value);
}

async function start(closeApi = "unified") {
  fakeCloud.reset();
  cloud = installFakeCashCloud({ closeApi });
  salesServer = installFakeSalesCloud();
  setOnline(true);
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  auth.setCurrentSessionSnapshot(null);
  await deleteDatabase("quelmarDB");
}

beforeEach(() => start());

async function signIn({ role = "empleador", uid = "o1" } = {}) {
  await cloudSdk.loadCloudSdk();
  fakeCloud.auth.addUser({ uid, email: `${uid}@kiosco.com`, password: "secreto1", claims: { tenantId: "t1", role } });
  fakeCloud.auth.signInEverywhere(uid);
  auth.setCurrentSessionSnapshot({ uid, userId: uid, tenantId: "t1", kioscoId: "t1", role, displayName: role === "empleador" ? "Dueno" : "Ana" });
  return auth.getCurrentSession();
}

const now = () => new Date().toISOString();

function localSale(id, userId, total, extra = {}) {
  return { id, idVenta: id, kioscoId: "t1", userId, usuarioUid: userId, tipoPago: "efectivo", total, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: now(), ...extra };
}

test("the unified close: own pending sale uploaded first; closures mirrored; an unsynced sale of another seller stays", async () => {
  await signIn();
  // o1's pending sale is uploaded by the close; emp1's was made on this device and never
  // uploaded (only the signed-in user's sales go up), so the cloud cannot have closed it.
  await seed(STORES.sales, [localSale("V-own", "o1", 300), localSale("V-emp", "emp1", 70), localSale("V-synced", "emp1", 30, { synced: true })]);
  await seed(STORES.saleItems, [{ id: "it1", saleId: "V-own", kioscoId: "t1", productId: "p1", quantity: 1, subtotal: 300 }]);
  await seed(STORES.cashMovements, [{ id: "M1", tenantId: "t1", usuarioUid: "o1", tipo: "retiro_caja", monto: 50, closureId: "", synced: true, createdAt: now() }]);
  await seed(STORES.customSales, [{ id: "CU1", idVentaCustom: "CU1", ticketId: "tk1", tenantId: "t1", userId: "emp1", total: 20, pagoEfectivo: 20, estado: "confirmed", synced: true, createdAt: now() }]);
  cloud.ownerBox = { activa: true, inicioCaja: 1000, cashboxSessionId: "OWNER-BOX-1" };
  await shifts.setOwnerCashboxLocalState("t1", { active: true, inicioCaja: 1000, cashboxSessionId: "OWNER-BOX-1" });
  cloud.openSales.push(
    { idVenta: "V-own", usuarioUid: "o1", usuarioNombre: "Dueno", role: "empleador", total: 300, tipoPago: "efectivo" },
    { idVenta: "V-synced", usuarioUid: "emp1", usuarioNombre: "Ana", total: 30, tipoPago: "virtual" },
  );
  cloud.openCustomSales.push({ idVentaCustom: "CU1", usuarioUid: "emp1", usuarioNombre: "Ana", total: 20, pagoEfectivo: 20, pagoVirtual: 0 });
  cloud.movements.push({ id: "M1", usuarioUid: "o1", tipo: "retiro_caja", monto: 50, closureId: "" });

  const result = await cash.closeTodayShift({ scope: "all" });
  assert.equal(result.ok, true, result.error);
  assert.deepEqual(salesServer.sales("t1").map((row) => row.idVenta), ["V-own"]);
  const [call] = fakeCloud.functions.calls("closeUnifiedCashbox");
  assert.match(call.data.operationId, /^CLOSE-t1-\d+-[0-9a-f-]{36}$/);
  assert.equal(call.data.scope, "all");
  assert.match(call.data.turnoId, /^\d{4}-\d{2}-\d{2}$/);
  assert.deepEqual([result.unified, result.provisional, result.operationId], [true, false, call.data.operationId]);

  const closures = Object.fromEntries((await rows(STORES.cashClosures)).map((closure) => [closure.userId, closure]));
  assert.deepEqual(Object.keys(closures).sort(), ["emp1", "o1"]);
  assert.notEqual(closures.o1.closureKey, closures.emp1.closureKey);
  assert.deepEqual(
    [closures.o1.inicioCaja, closures.o1.efectivoVentas, closures.o1.retirosCaja, closures.o1.efectivoEntregar, closures.o1.totalCaja, closures.o1.synced],
    [1000, 300, 50, 1250, 1250, true],
  );
  assert.deepEqual([closures.emp1.salesCount, closures.emp1.customSalesCount, closures.emp1.operationId], [2, 1, call.data.operationId]);
  // Only the sales the cloud holds left this device; the unsynced one waits for its upload.
  assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), ["V-emp"]);
  assert.deepEqual(result.keptUnsyncedSaleIds, ["V-emp"]);
  assert.deepEqual(await rows(STORES.saleItems), []);
  assert.deepEqual((await rows(STORES.cashMovements)).map((row) => row.closureId), [closures.o1.id]);
  const [custom] = await rows(STORES.customSales);
  assert.deepEqual([custom.cajaCerradaCustom, custom.cajaCustomId], [true, closures.emp1.id]);
  assert.deepEqual(await rows(STORES.customClosures), []);
  assert.deepEqual([result.summary.salesCount, result.summary.totalAmount, result.summary.totalToDeliverAmount], [3, 350, 1300]);
  // The screen says the close kept a sale open, and why.
  const { describeOwnCloseResult } = await import("../../../frontend/js/cash/cash_actions.js");
  assert.equal(describeOwnCloseResult(result), "Tu caja fue cerrada. Total: $1300.00. 1 venta queda abierta porque todavia no llego a la nube.");
  assert.equal(
    describeOwnCloseResult({ ...result, keptUnsyncedSaleIds: ["a", "b"], warning: "Sin refresco." }),
    "Tu caja fue cerrada. Total: $1300.00. 2 ventas quedan abiertas porque todavia no llegaron a la nube. Aviso: Sin refresco.",
  );
  assert.equal(describeOwnCloseResult({ ...result, keptUnsyncedSaleIds: [] }), "Tu caja fue cerrada. Total: $1300.00.");
});

test("scope mine ends the owner's own box here", async () => {
  await signIn();
  cloud.ownerBox = { activa: true, inicioCaja: 200, cashboxSessionId: "OWNER-BOX-1" };
  await shifts.setOwnerCashboxLocalState("t1", { active: true, inicioCaja: 200, cashboxSessionId: "OWNER-BOX-1" });
  const result = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(result.ok, true, result.error);
  assert.equal(shifts.getOwnerCashboxLocalState("t1").active, false);
  assert.equal(result.summary.totalToDeliverAmount, 200);
});

test("refusals before anything is uploaded or closed", async () => {
  const session = await signIn();
  await seed(STORES.sales, [localSale("V1", "o1", 10)]);
  setOnline(false);
  assert.deepEqual(await cash.closeTodayShift({ scope: "mine" }), { ok: false, error: "Necesitas conexion para cerrar caja y generar backup en Firebase." });
  setOnline(true);
  salesServer.failNext("syncSales", { code: "internal", message: "Base ocupada" });
  const failed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(failed.ok, false);
  assert.match(failed.error, /Base ocupada/);
  assert.equal(fakeCloud.functions.calls("closeUnifiedCashbox").length, 0);
  assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), ["V1"]);

  cloud.failClose = { code: "permission-denied" };
  assert.deepEqual(await cash.closeTodayShift({ scope: "mine" }), { ok: false, error: "No tienes permisos para cerrar caja." });
  fakeCloud.functions.onCall("closeUnifiedCashbox", () => ({ success: true, closures: [] }));
  assert.deepEqual(await cash.closeTodayShift({ scope: "mine" }), { ok: false, error: "Respuesta invalida del cierre unificado." });

  fakeCloud.auth.signOutEverywhere();
  assert.deepEqual(await cash.closeTodayShift({ scope: "mine", session }), { ok: false, error: "No hay sesion valida de Firebase para cerrar caja.", requiresLogin: true });
});

test("a local failure after the cloud closed says the cloud closed and only the local refresh failed", async () => {
  await signIn();
  cloud.openSales.push({ idVenta: "V1", usuarioUid: "o1", total: 10, tipoPago: "efectivo" });
  const original = globalThis.IDBObjectStore.prototype.put;
  globalThis.IDBObjectStore.prototype.put = function put(...args) {
    if (this.name === STORES.cashClosures) {
      throw new Error("Disco lleno");
    }
    return original.apply(this, args);
  };
  let result;
  try {
    result = await cash.closeTodayShift({ scope: "mine" });
  } finally {
    globalThis.IDBObjectStore.prototype.put = original;
  }
  assert.equal(result.ok, true);
  assert.equal(result.localRefreshFailed, true);
  assert.match(result.warning, /^La caja se cerro correctamente en la nube; solo fallo la actualizacion local de este dispositivo \(.*Disco lleno.*\)/);
  assert.deepEqual(await rows(STORES.cashClosures), []);
});

test("without the unified callable: the stock close, then the custom close; one custom closure takes every custom sale", async () => {
  await start("legacy");
  await signIn();
  await seed(STORES.customSales, [
    { id: "CU1", idVentaCustom: "CU1", ticketId: "tk1", tenantId: "t1", userId: "o1", total: 20, pagoEfectivo: 20, estado: "confirmed", synced: true, createdAt: now() },
    { id: "CU2", idVentaCustom: "CU2", ticketId: "tk2", tenantId: "t1", userId: "emp1", total: 5, pagoEfectivo: 5, estado: "confirmed", synced: true, createdAt: now() },
  ]);
  await seed(STORES.sales, [localSale("V1", "o1", 100, { synced: true, itemsCount: 3, totalCost: 40 })]);
  cloud.openSales.push({ idVenta: "V1", usuarioUid: "o1", usuarioNombre: "Dueno", role: "empleador", total: 100, tipoPago: "efectivo", gananciaReal: 60 });
  cloud.openCustomSales.push({ idVentaCustom: "CU1", usuarioUid: "o1", usuarioNombre: "Dueno", total: 20, pagoEfectivo: 20, pagoVirtual: 0 });

  const result = await cash.closeTodayShift({ scope: "all" });
  assert.equal(result.ok, true, result.error);
  assert.equal(result.warning, "");
  assert.deepEqual(cloud.closeCalls.map((entry) => entry.name), ["closeCashbox", "closeCustomCashbox"]);
  assert.deepEqual(fakeCloud.functions.calls("closeCashbox")[0].data.usuarioUid, "o1");
  const [closure] = await rows(STORES.cashClosures);
  assert.deepEqual([closure.totalCaja, closure.profitAmount, closure.synced], [100, 60, true]);
  const [customClosure] = await rows(STORES.customClosures);
  assert.deepEqual([customClosure.totalCustom, customClosure.synced], [20, true]);
  const custom = await rows(STORES.customSales);
  assert.deepEqual(custom.map((row) => row.cajaCustomId), [customClosure.id, customClosure.id]);
  assert.deepEqual([result.summary.totalAmount, result.summary.itemsCount, result.summary.totalCost, result.summary.customSalesCount], [120, 3 + 1, 40, 1]);
  assert.deepEqual(await rows(STORES.sales), []);
});

test("without the unified callable: a failing custom close only warns beside a successful stock close", async () => {
  await start("legacy");
  await signIn();
  cloud.openSales.push({ idVenta: "V1", usuarioUid: "o1", total: 100, tipoPago: "efectivo" });
  cloud.openCustomSales.push({ idVentaCustom: "CU1", usuarioUid: "o1", total: 20, pagoEfectivo: 20 });
  cloud.failCustomClose = { code: "not-found" };
  const result = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(result.ok, true, result.error);
  assert.equal(result.customClose, null);
  assert.equal(result.warning, "Cierre custom no disponible en backend: falta desplegar closeCustomCashbox.");
  assert.equal((await rows(STORES.cashClosures)).length, 1);
});

test("an upload slower than its limit refuses the close with the time-out text; the upload goes on", async (t) => {
  await signIn();
  await seed(STORES.sales, [localSale("V1", "o1", 10)]);
  let release;
  fakeCloud.functions.onCall("syncSales", () => new Promise((resolve) => {
    release = () => resolve({ syncedIds: ["V1"], results: [] });
  }));
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const closing = cash.closeTodayShift({ scope: "mine" });
  while (!release) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  t.mock.timers.tick(25000);
  const result = await closing;
  t.mock.timers.reset();
  assert.deepEqual(result, {
    ok: false,
    error: "No se pudo sincronizar ventas pendientes antes del cierre: La sincronizacion previa al cierre tardo demasiado. Revisa tu conexion y vuelve a intentar.",
  });
  assert.equal(fakeCloud.functions.calls("closeUnifiedCashbox").length, 0);
  release();
});

test("a close whose answer was lost is told unknown; closing again asks for that close and nothing closes twice", async () => {
  const cases = [
    { lost: { code: "deadline-exceeded", message: "" } },
    // The SDK tells a connection lost in mid-call as a bare "internal".
    { lost: { code: "internal", message: "internal" } },
  ];
  for (const { lost } of cases) {
    await start();
    const session = await signIn();
    await seed(STORES.sales, [localSale("V1", "o1", 100, { synced: true }), localSale("V2", "o1", 50, { synced: true })]);
    cloud.openSales.push({ idVenta: "V1", usuarioUid: "o1", total: 100, tipoPago: "efectivo" }, { idVenta: "V2", usuarioUid: "o1", total: 50, tipoPago: "efectivo" });
    cloud.loseCloseAnswer = lost;
    const first = await cash.closeTodayShift({ scope: "mine" });
    assert.deepEqual(first, { ok: false, error: "No se sabe si el cierre de caja se registro: revisa las cajas cerradas antes de volver a intentar. Al cerrar de nuevo se consulta el mismo cierre, sin cerrar dos veces.", outcomeUnknown: true }, lost.code);
    assert.equal(cloud.closures.length, 1, lost.code);
    // The screen reads the open sales again and agrees with the cloud: none is open any more.
    assert.deepEqual(await cash.loadScopedOpenSales(session, "mine"), [], lost.code);

    const again = await cash.closeTodayShift({ scope: "mine" });
    assert.equal(again.ok, true, `${lost.code}: ${again.error}`);
    assert.equal(again.summary.totalAmount, 150, lost.code);
    assert.equal(cloud.closures.length, 1, lost.code);
    const [sent, resent] = cloud.closeCalls.map((call) => call.data.operationId);
    assert.equal(resent, sent, lost.code);
    assert.deepEqual(await rows(STORES.sales), [], lost.code);
    assert.equal((await rows(STORES.cashClosures)).length, 1, lost.code);
    // Settled: the next close is a new one.
    await cash.closeTodayShift({ scope: "mine" });
    assert.notEqual(cloud.closeCalls[2].data.operationId, sent, lost.code);
  }
});

test("a sale made after a close whose answer was lost makes the next close a new one", async () => {
  await signIn();
  await seed(STORES.sales, [localSale("V1", "o1", 100, { synced: true })]);
  cloud.openSales.push({ idVenta: "V1", usuarioUid: "o1", total: 100, tipoPago: "efectivo" });
  cloud.loseCloseAnswer = { code: "deadline-exceeded", message: "" };
  assert.equal((await cash.closeTodayShift({ scope: "mine" })).outcomeUnknown, true);
  // V1 was closed by the lost close; V2 is sold afterwards and is in no close yet.
  await seed(STORES.sales, [localSale("V2", "o1", 40, { synced: true })]);
  cloud.openSales.push({ idVenta: "V2", usuarioUid: "o1", total: 40, tipoPago: "efectivo" });
  const next = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(next.ok, true, next.error);
  assert.equal(next.summary.totalAmount, 40);
  const [lost, sent] = cloud.closeCalls.map((call) => call.data.operationId);
  assert.notEqual(sent, lost);
  assert.equal(cloud.closures.length, 2);
  assert.deepEqual(await rows(STORES.sales), []);
});
