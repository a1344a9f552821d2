// The cash register of a cloud session against the fake back end: the snapshot from the
// callables with its caches, the local mirror and its fallbacks, the pull of closures (a key
// clash never stops it), the owner's cash box and withdrawals, and deletions.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";
import { interruptNextCall } from "../fakes/firebase/call_interruptions.js";
import { interruptionCases, withWarningsSilenced } from "../helpers/interrupted_calls.mjs";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let cash;
let sales;
let shifts;
let db;
let productStore;
let auth;
let STORES;
let cloud;
let cloudSdk;
let online = true;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  cash = await import("../../../frontend/js/cash/cash.js");
  cloudSdk = await import("../../../frontend/js/core/cloud/cloud_sdk.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  cloud = installFakeCashCloud();
  setOnline(true);
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  auth.setCurrentSessionSnapshot(null);
  await deleteDatabase("quelmarDB");
});

function setOnline(value) {
  online = value;
  fakeCloud.setOnline(value);
}

async function signIn({ role = "empleador", uid = "o1" } = {}) {
  // A cloud session exists once the cloud SDK has loaded, as after a cloud sign-in.
  await cloudSdk.loadCloudSdk();
  fakeCloud.auth.addUser({ uid, email: `${uid}@kiosco.com`, password: "secreto1", claims: { tenantId: "t1", role } });
  fakeCloud.auth.signInEverywhere(uid);
  auth.setCurrentSessionSnapshot({ uid, userId: uid, tenantId: "t1", kioscoId: "t1", role, displayName: role === "empleador" ? "Dueno" : "Ana" });
  return auth.getCurrentSession();
}

const calls = (name) => fakeCloud.functions.calls(name).length;
const today = (hour) => {
  const date = new Date();
  date.setHours(hour, 0, 0, 0);
  return date.toISOString();
};

test("the snapshot from the callables: rows mapped with their sellers, the caches spare repeated calls", async () => {
  await signIn();
  cloud.openSales.push(
    { idVenta: "S1", usuarioUid: "o1", usuarioNombre: "Dueno", role: "EMPLEADOR", total: 500, tipoPago: "Efectivo", totalCosto: 300, ganaciaReal: 200, itemsCount: 2, createdAt: { seconds: 1_800_000_000 } },
    { idVenta: "S2", uid: "e1", email: "ana@kiosco.com", total: 300, tipoPago: "virtual", productCodes: ["0001"], createdAt: "2027-01-15T10:00:00.000Z" },
    { id: "P1", userId: "e1", total: 150, tipoPago: "efectivo", isFiadoPayment: true, fiadoClienteNombre: "Don Pepe", createdAt: "2027-01-15T11:00:00.000Z" },
  );
  cloud.openCustomSales.push({ idVentaCustom: "C1", ticketId: "tk1", usuarioUid: "e1", nombreApellido: "Ana", total: 70, pagoEfectivo: 70, pagoVirtual: 0, createdAt: "2027-01-15T12:00:00.000Z" });
  cloud.movements.push({ id: "M1", userId: "o1", username: "Dueno", tipo: "RETIRO_CAJA", monto: 200.004, sourceType: "owner_cashbox", sourceId: "B1", createdAt: "2027-01-15T09:00:00.000Z" });
  cloud.ownerBox = { activa: true, inicioCaja: 1000, cashboxSessionId: "B1" };

  const snapshot = await cash.getCashSnapshotForToday();
  assert.equal(snapshot.ok, true, snapshot.error);
  assert.deepEqual(fakeCloud.functions.calls("getOpenCashSales")[0].data, { scope: "all" });
  assert.deepEqual(fakeCloud.functions.calls("getShiftCashDetail")[0].data, { scope: "all", forceRefresh: false });
  const s2 = snapshot.stockSales.find((row) => row.id === "S2");
  assert.deepEqual(
    [s2.userId, s2.username, s2.role, s2.identityRecovered, s2.identityRecoverySource, s2.productCodes, s2.synced, s2.cashLocalSource],
    ["e1", "ana@kiosco.com", "empleado", true, "email", ["0001"], true, false],
  );
  const s1 = snapshot.stockSales.find((row) => row.id === "S1");
  assert.deepEqual([s1.role, s1.tipoPago, s1.totalCost, s1.gananciaReal, s1.createdAt], ["empleador", "efectivo", 300, 200, new Date(1_800_000_000_000).toISOString()]);
  const custom = snapshot.customSales[0];
  assert.deepEqual([custom.id, custom.username, custom.isCustom, custom.estado], ["C1", "Ana", true, "confirmed"]);
  assert.deepEqual([snapshot.movements[0].usuarioUid, snapshot.movements[0].tipo, snapshot.movements[0].monto], ["o1", "retiro_caja", 200]);
  const summary = snapshot.summary;
  assert.deepEqual(
    [summary.startCashAmount, summary.efectivoAmount, summary.virtualAmount, summary.withdrawalsAmount, summary.expectedCashAmount, summary.ownerCashboxActive],
    [1000, 720, 300, 200, 1520, true],
  );

  // Mirrored: the withdrawal and the custom sale, as clean records of the business.
  const [movement] = await rows(STORES.cashMovements);
  assert.deepEqual([movement.id, movement.tenantId, movement.synced], ["M1", "t1", true]);
  const [storedCustom] = await rows(STORES.customSales);
  assert.equal(storedCustom.tenantId, "t1");
  assert.equal(storedCustom.synced, true);
  for (const field of ["recordType", "isCustom", "identityRecovered", "identityRecoverySource"]) {
    assert.equal(Object.hasOwn(storedCustom, field), false, field);
  }

  await cash.getCashSnapshotForToday();
  assert.deepEqual([calls("getOpenCashSales"), calls("getOpenCashMovements"), calls("getOpenCustomCashSales"), calls("getShiftCashDetail")], [1, 1, 2, 1]);
  await cash.getCashSnapshotForToday({ forceShiftRefresh: true });
  assert.deepEqual([calls("getOpenCashSales"), calls("getShiftCashDetail")], [1, 2]);
  assert.equal(fakeCloud.functions.calls("getShiftCashDetail")[1].data.forceRefresh, true);
  cash.invalidateCashRuntimeCache({ tenantId: "t1" });
  await cash.getCashSnapshotForToday();
  assert.deepEqual([calls("getOpenCashSales"), calls("getOpenCashMovements")], [2, 2]);
});

test("an employee asks for the own rows only", async () => {
  await signIn({ role: "empleado", uid: "e1" });
  cloud.openSales.push({ idVenta: "S1", usuarioUid: "o1", total: 1 }, { idVenta: "S2", usuarioUid: "e1", total: 2 });
  const snapshot = await cash.getCashSnapshotForToday();
  assert.deepEqual(fakeCloud.functions.calls("getOpenCashSales")[0].data, { scope: "mine" });
  assert.deepEqual(fakeCloud.functions.calls("getShiftCashDetail")[0].data.scope, "mine");
  assert.deepEqual(snapshot.stockSales.map((row) => row.id), ["S2"]);
});

test("reconcile: a synced open sale the cloud no longer lists goes with its items; a synced custom sale is marked closed", async () => {
  await signIn();
  await seed(STORES.sales, [
    { id: "gone", kioscoId: "t1", userId: "o1", synced: true, cajaCerrada: false, total: 10, createdAt: today(9) },
    { id: "unsynced", kioscoId: "t1", userId: "o1", synced: false, total: 20, createdAt: today(9) },
  ]);
  await seed(STORES.saleItems, [{ id: "i1", saleId: "gone" }, { id: "i2", saleId: "unsynced" }]);
  await seed(STORES.customSales, [{ id: "cgone", ticketId: "tkg", tenantId: "t1", userId: "o1", synced: true, estado: "confirmed", total: 5, createdAt: today(9) }]);
  await cash.getCashSnapshotForToday();
  assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), ["unsynced"]);
  assert.deepEqual((await rows(STORES.saleItems)).map((row) => row.id), ["i2"]);
  const [custom] = await rows(STORES.customSales);
  assert.deepEqual([custom.id, custom.cajaCerradaCustom], ["cgone", true]);
});

test("fallbacks: the local rows hide a failed call; without local rows the mapped message; custom not-found is empty", async () => {
  await signIn();
  fakeCloud.functions.failCall("getOpenCashSales", { code: "permission-denied", message: "" });
  fakeCloud.functions.failCall("getOpenCustomCashSales", { code: "not-found", message: "" });
  fakeCloud.functions.failCall("getShiftCashDetail", { code: "unimplemented", message: "" });
  const failed = await cash.getCashSnapshotForToday();
  assert.deepEqual(failed, { ok: false, error: "Sin permisos para leer ventas abiertas de caja." });

  cash.invalidateCashRuntimeCache();
  await seed(STORES.sales, [{ id: "local", kioscoId: "t1", userId: "o1", synced: false, total: 20, tipoPago: "efectivo", createdAt: today(9) }]);
  const shown = await cash.getCashSnapshotForToday();
  assert.equal(shown.ok, true, shown.error);
  assert.deepEqual(shown.stockSales.map((row) => [row.id, row.cashLocalSource]), [["local", true]]);
  assert.deepEqual(shown.customSales, []);
  assert.equal(
    shown.shiftDetailWarning,
    "El servidor de Caja no tiene disponible getShiftCashDetail. Se muestran datos locales; actualiza las Functions para administrar turnos online.",
  );

  cash.invalidateCashRuntimeCache();
  fakeCloud.functions.failCall("getOpenCashMovements", { code: "unauthenticated", message: "" });
  fakeCloud.functions.failCall("getOpenCustomCashSales", { code: "internal", message: "Servidor caido" });
  assert.equal((await cash.getCashSnapshotForToday()).error, "Servidor caido");
  fakeCloud.functions.onCall("getOpenCustomCashSales", { sales: [] });
  assert.equal((await cash.getCashSnapshotForToday()).error, "Sesion invalida para consultar movimientos de caja.");
});

test("an incomplete shift detail keeps the cached shifts and warns", async () => {
  await signIn();
  await shifts.registerOwnerShiftStartLocal("t1", "e1", "T-E1", 300);
  cloud.shiftDetail = { startCashAmount: 300, activeShiftCount: 1, activeEmployeeUids: ["e1"], employeeActiveShiftCount: 1 };
  const snapshot = await cash.getCashSnapshotForToday();
  assert.deepEqual(snapshot.activeEmployeeShifts, [{ employeeUid: "e1", shiftId: "T-E1", startCashAmount: 300 }]);
  assert.match(snapshot.shiftDetailWarning, /no entrego el detalle completo/);
});

test("the closure pull: a key clash is stored under its own key and the pull goes on; rows mapped and the range remembered", async () => {
  await signIn();
  const dateKey = cash.buildCashDateKey();
  await seed(STORES.cashClosures, [{ id: "LOCAL-1", closureKey: `t1::${dateKey}::o1`, kioscoId: "t1", scopeKey: "o1", createdAt: today(8) }]);
  cloud.closures.push(
    { idCaja: "K1", closureKey: `t1::${dateKey}::o1`, userId: "o1", scopeKey: "o1", totalAmount: 100, createdAt: today(9), salesCount: "12 ventas" },
    { idCaja: "K2", userId: "e1", totalAmount: 50.556, efectivoEtregar: 40, fiadoPaymentsCount: 1.5, stockSaleIdsCount: 3, createdAt: today(10) },
    { totalAmount: 1, createdAt: today(11) },
    { idCaja: "K3", closureKey: `t1::${dateKey}::o1`, userId: "o1", createdAt: today(12), ventas: [{}, {}] },
  );
  const snapshot = await cash.getCashSnapshotForToday();
  assert.deepEqual(snapshot.recentClosures.map((row) => row.id), ["K3", "K2", "K1", "LOCAL-1"]);
  const stored = new Map((await rows(STORES.cashClosures)).map((row) => [row.id, row]));
  assert.equal(stored.get("LOCAL-1").closureKey, `t1::${dateKey}::o1`);
  assert.deepEqual([stored.get("K1").closureKey, stored.get("K1").cloudClosureKey], [`t1::${dateKey}::o1::K1`, `t1::${dateKey}::o1`]);
  assert.equal(stored.get("K3").closureKey, `t1::${dateKey}::o1::K3`);
  const k2 = stored.get("K2");
  assert.deepEqual(
    [k2.closureKey, k2.scopeKey, k2.role, k2.username, k2.totalCaja, k2.efectivoEntregar, k2.fiadoPaymentsCount, k2.stockSaleIdsCount, k2.synced, k2.kioscoId],
    [`t1::${dateKey}::e1`, "e1", "empleado", "-", 50.56, 40, null, 3, true, "t1"],
  );
  assert.equal(snapshot.recentClosures.find((row) => row.id === "K1").salesCount, 12);
  assert.equal(snapshot.recentClosures.find((row) => row.id === "K3").salesCount, 2);
  assert.equal(snapshot.todayClosure.id, "K3");

  // The range was recorded: a second look within two minutes asks nothing; a refresh of one
  // closure asks for the 48 hours around it.
  await cash.getCashSnapshotForToday();
  assert.equal(calls("getRecentCashClosures"), 1);
  cloud.closures[0].totalAmount = 150;
  const refreshed = await cash.refreshCashClosureDetailFromCloud({ id: "K1", createdAt: today(9) });
  assert.equal(refreshed.totalAmount, 150);
  const window = fakeCloud.functions.calls("getRecentCashClosures")[1].data;
  assert.equal(Date.parse(window.toIso) - Date.parse(window.fromIso), 48 * 3600 * 1000);
  assert.equal(window.limit, 1000);
  const untouched = { id: "" };
  assert.equal(await cash.refreshCashClosureDetailFromCloud(untouched), untouched);
});

test("a failed closure pull is only logged and asked again next time", async () => {
  await signIn();
  fakeCloud.functions.failCall("getRecentCashClosures", { code: "unavailable" });
  assert.equal((await cash.getCashSnapshotForToday()).ok, true);
  await cash.getCashSnapshotForToday();
  assert.equal(calls("getRecentCashClosures"), 2);
  assert.deepEqual(await cash.ensureCashClosuresRangeSyncedForCurrentSession({ startIso: today(0), endIso: today(23), session: null }), {
    ok: false,
    error: "Sesion expirada. Inicia sesion nuevamente.",
    requiresLogin: true,
  });
});

test("the owner's cloud cash box and withdrawals: the cloud decides, the local state follows", async () => {
  await signIn();
  const opened = await cash.startEmployerCashbox({ inicioCaja: "500" });
  assert.equal(opened.ok, true, opened.error);
  assert.deepEqual(fakeCloud.functions.calls("startEmployerCashbox")[0].data, { inicioCaja: 500 });
  assert.deepEqual(shifts.getOwnerCashboxLocalState("t1"), { active: true, inicioCaja: 500, cashboxSessionId: "OWNER-BOX-1", retirosCajaAcumulados: 0, retirosCount: 0 });
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1 })).error, "Ya tienes una caja empleador activa con inicio de $500.00.");
  const edited = await cash.updateEmployerCashboxStartCash({ inicioCaja: 600, sourceId: "OWNER-BOX-1", motivo: " ajuste " });
  assert.equal(edited.data.caja.inicioCajaAntes, 500);
  assert.equal(fakeCloud.functions.calls("updateEmployerCashboxStartCash")[0].data.motivo, "ajuste");
  assert.equal((await cash.updateEmployerCashboxStartCash({ inicioCaja: 1, sourceId: "X" })).error, "La caja empleador ya no esta activa o cambio de sesion.");

  await seed(STORES.sales, [{ id: "v", kioscoId: "t1", userId: "o1", synced: true, tipoPago: "efectivo", total: 100, createdAt: today(9) }]);
  cloud.openSales.push({ idVenta: "v", usuarioUid: "o1", total: 100, tipoPago: "efectivo" });
  const tooMuch = await cash.registerCashMovement({ monto: 700.01, descripcion: "Compra" });
  assert.equal(tooMuch.error, "No puedes retirar $700.01. Disponible: $700.00.");
  assert.equal(calls("registerCashMovement"), 0);
  const withdrawal = await cash.registerCashMovement({ monto: 700, descripcion: "Compra" });
  assert.equal(withdrawal.ok, true, withdrawal.error);
  assert.deepEqual(fakeCloud.functions.calls("registerCashMovement")[0].data, { monto: 700, descripcion: "Compra" });
  const [stored] = await rows(STORES.cashMovements);
  assert.deepEqual([stored.id, stored.synced, stored.tenantId, stored.sourceId, typeof stored.createdAt], ["MCAJA-2", true, "t1", "OWNER-BOX-1", "string"]);
  assert.deepEqual([shifts.getOwnerCashboxLocalState("t1").retirosCajaAcumulados, shifts.getOwnerCashboxLocalState("t1").retirosCount], [700, 1]);

  const delegated = await cash.registerCashMovement({ monto: 5, descripcion: "Cambio", employeeUid: "e1", sourceId: "T-E1" });
  assert.equal(delegated.ok, true, delegated.error);
  assert.deepEqual(fakeCloud.functions.calls("registerCashMovement")[1].data, { monto: 5, descripcion: "Cambio", employeeUid: "e1", sourceId: "T-E1" });

  setOnline(false);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1 })).error, "Necesitas conexion para iniciar caja empleador.");
  assert.equal(
    (await cash.registerCashMovement({ monto: 1, descripcion: "x", employeeUid: "e1", sourceId: "T" })).error,
    "Necesitas conexion para registrar un retiro en la caja de un empleado.",
  );
});

test("cloud withdrawal errors by code", async () => {
  await signIn({ role: "empleado", uid: "e1" });
  cloud.shiftDetail = { sourceType: "employee_shift", sourceId: "T1", startCashAmount: 100, activeShiftCount: 1 };
  for (const [spec, message] of [
    [{ code: "failed-precondition", message: "" }, "No tienes caja activa o el monto supera el disponible."],
    [{ code: "permission-denied", message: "" }, "No tienes permisos para registrar retiros de caja."],
    [{ code: "internal", message: "Caja bloqueada." }, "Caja bloqueada."],
    // A bare "internal" is a connection lost in mid-call: the cloud may hold it.
    [{ code: "internal", message: "" }, cash.CASH_WITHDRAWAL_OUTCOME_UNKNOWN_MESSAGE],
  ]) {
    fakeCloud.functions.failCall("registerCashMovement", spec);
    assert.equal((await cash.registerCashMovement({ monto: 10, descripcion: "x" })).error, message);
  }
  assert.deepEqual(await rows(STORES.cashMovements), []);
});

// Another page of the same device: its own copy of the cash module over the same storage.
let pageSerial = 0;
const anotherCashPage = () => import(`../../../frontend/js/cash/cash.js?page=${(pageSerial += 1)}`);

function failOnce(name, spec) {
  const handler = fakeCloud._state().callables.get(name);
  fakeCloud.functions.onCall(name, () => {
    fakeCloud.functions.onCall(name, handler);
    throw spec;
  });
}

function ageUnsettledWithdrawals(minutes) {
  for (const key of Object.keys(localStorage).filter((name) => name.startsWith("kestrova_cash_withdrawal_unsettled_"))) {
    const mark = JSON.parse(localStorage.getItem(key));
    localStorage.setItem(key, JSON.stringify({ ...mark, startedAt: mark.startedAt - minutes * 60000 }));
  }
}

// Each case of a lost answer starts on a device of its own, the owner signed in.
async function freshSignedInDevice() {
  fakeCloud.reset();
  cloud = installFakeCashCloud();
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  cash.invalidateCashRuntimeCache();
  await signIn();
}

test("a withdrawal whose answer never came is told unknown, settled by the box's open movements, and never recorded twice", async () => {
  const withdraw = (module) => module.registerCashMovement({ monto: 100, descripcion: "Proveedor" });
  await withWarningsSilenced(async () => {
    // [how the answer never came, the next step, the cloud cannot be asked right after it]
    const cases = interruptionCases().map(([how, next]) => [how, next, false]);
    cases.push(["lost", "again", true], ["cut", "reload", true]);
    for (const [how, next, lookUpFails] of cases) {
      const name = `${how}, ${next}${lookUpFails ? ", look-up failing" : ""}`;
      await freshSignedInDevice();
      assert.equal((await cash.startEmployerCashbox({ inicioCaja: 500 })).ok, true, name);
      const later = next === "again" ? cash : await anotherCashPage();
      later.invalidateCashRuntimeCache();
      const interrupted = interruptNextCall("registerCashMovement", how);
      if (lookUpFails) {
        // The look-up before the attempt answers; the one right after it does not.
        const handler = fakeCloud._state().callables.get("getOpenCashMovements");
        let asked = 0;
        fakeCloud.functions.onCall("getOpenCashMovements", (data, context) => {
          asked += 1;
          if (asked === 2) throw { code: "unavailable" };
          return handler(data, context);
        });
      }
      const first = withdraw(cash);
      const early = await Promise.race([interrupted.arrived.then(() => null), first]);
      assert.equal(early, null, `${name}: ${JSON.stringify(early)}`);
      let answer;
      if (how === "held" && next === "again") {
        // The same page waits for its own withdrawal (the button stays pressed): answered, done.
        interrupted.release();
        answer = await first;
        assert.equal(answer.ok, true, `${name}: ${answer.error}`);
      } else if (how === "held") {
        assert.deepEqual(await withdraw(later), { ok: false, error: cash.cashWithdrawalInFlightMessage(100), outcomeUnknown: true }, name);
        if (next === "reload") {
          // The page that sent it is gone: nothing hears the answer, and the device is as it was.
          failOnce("getOpenCashMovements", { code: "unavailable" });
          interrupted.release({ lost: true });
          assert.equal((await first).outcomeUnknown, true, name);
        } else {
          interrupted.release();
          assert.equal((await first).ok, true, name);
        }
        answer = await withdraw(later);
        assert.deepEqual(answer, { ok: false, error: cash.cashWithdrawalAlreadyRecordedMessage(100), alreadyRecorded: true }, name);
      } else if (how === "never_sent") {
        assert.deepEqual(await first, { ok: false, error: cash.CASH_WITHDRAWAL_OUTCOME_UNKNOWN_MESSAGE, outcomeUnknown: true }, name);
        assert.equal((await withdraw(later)).error, cash.cashWithdrawalInFlightMessage(100), name);
        assert.equal(cloud.movements.length, 0, name);
        ageUnsettledWithdrawals(10);
        answer = await withdraw(later);
        assert.equal(answer.ok, true, `${name}: ${answer.error}`);
      } else if (lookUpFails) {
        assert.deepEqual(await first, { ok: false, error: cash.CASH_WITHDRAWAL_OUTCOME_UNKNOWN_MESSAGE, outcomeUnknown: true }, name);
        answer = await withdraw(later);
        assert.deepEqual(answer, { ok: false, error: cash.cashWithdrawalAlreadyRecordedMessage(100), alreadyRecorded: true }, name);
      } else {
        // Asked at once: recorded, and said so.
        answer = await first;
        assert.equal(answer.ok, true, `${name}: ${answer.error}`);
        assert.equal(answer.data.movement.monto, 100, name);
      }
      assert.equal(cloud.movements.length, 1, name);
      assert.equal(cloud.ownerBox.retirosCajaAcumulados, 100, name);
      assert.deepEqual((await rows(STORES.cashMovements)).map((row) => [row.id, row.monto]), [[cloud.movements[0].id, 100]], name);
      assert.deepEqual([shifts.getOwnerCashboxLocalState("t1").retirosCajaAcumulados, shifts.getOwnerCashboxLocalState("t1").retirosCount], [100, 1], name);
      // Settled: the next withdrawal is one of its own.
      const another = await withdraw(later);
      assert.equal(another.ok, true, `${name}: ${another.error}`);
      assert.equal(cloud.movements.length, 2, name);
      assert.equal(shifts.getOwnerCashboxLocalState("t1").retirosCajaAcumulados, 200, name);
    }
  });
});

test("a withdrawal from an employee's box whose answer never came is found among that shift's movements", async () => {
  await signIn();
  const withdraw = () => cash.registerCashMovement({ monto: 30, descripcion: "Cambio", employeeUid: "e1", sourceId: "T-E1" });
  // Another shift's withdrawal of the same amount is not this one.
  cloud.movements.push({ id: "MCAJA-X", usuarioUid: "e2", sourceId: "T-E2", tipo: "retiro_caja", monto: 30, descripcion: "Cambio", closureId: "" });
  interruptNextCall("registerCashMovement", "never_sent");
  await withWarningsSilenced(async () => {
    assert.equal((await withdraw()).error, cash.CASH_WITHDRAWAL_OUTCOME_UNKNOWN_MESSAGE);
    assert.equal((await withdraw()).error, cash.cashWithdrawalInFlightMessage(30));
    ageUnsettledWithdrawals(10);
    interruptNextCall("registerCashMovement", "lost");
    const done = await withdraw();
    assert.equal(done.ok, true, done.error);
    assert.equal(done.data.movement.sourceId, "T-E1");
  });
  assert.deepEqual(cloud.movements.filter((movement) => movement.sourceId === "T-E1").map((movement) => movement.monto), [30]);
});

test("the owner's box start whose answer never came: the cloud's one open box is taken as done and the device follows it", async () => {
  await withWarningsSilenced(async () => {
    for (const [how, next] of interruptionCases()) {
      const name = `${how}, ${next}`;
      await freshSignedInDevice();
      const later = next === "again" ? cash : await anotherCashPage();
      const interrupted = interruptNextCall("startEmployerCashbox", how);
      const first = cash.startEmployerCashbox({ inicioCaja: 500 });
      await interrupted.arrived;
      if (how === "held" && next !== "again") {
        // The other page starts it while the first is on its way; the first then meets it.
        const second = await later.startEmployerCashbox({ inicioCaja: 500 });
        assert.equal(second.ok, true, `${name}: ${second.error}`);
        interrupted.release();
        const answer = await first;
        assert.deepEqual([answer.ok, answer.alreadyOpen], [true, true], name);
      } else {
        if (how === "held") interrupted.release();
        const answer = await first;
        if (how === "never_sent") {
          assert.deepEqual(answer, { ok: false, error: cash.OWNER_BOX_START_UNKNOWN_MESSAGE, outcomeUnknown: true }, name);
        } else {
          assert.equal(answer.ok, true, `${name}: ${answer.error}`);
        }
        const again = await later.startEmployerCashbox({ inicioCaja: 500 });
        assert.equal(again.ok, true, `${name}: ${again.error}`);
        assert.equal(again.alreadyOpen, how !== "never_sent" ? true : undefined, name);
      }
      assert.equal(cloud.serial, 1, `${name}: one box opened`);
      assert.deepEqual(shifts.getOwnerCashboxLocalState("t1"), { active: true, inicioCaja: 500, cashboxSessionId: cloud.ownerBox.cashboxSessionId, retirosCajaAcumulados: 0, retirosCount: 0 }, name);
      // Another start typed: the open box is said with its own start, and the device keeps it.
      assert.deepEqual(await later.startEmployerCashbox({ inicioCaja: 600 }), { ok: false, error: "Ya tienes una caja empleador activa con inicio de $500.00.", boxOpen: true }, name);
      assert.equal(shifts.getOwnerCashboxLocalState("t1").inicioCaja, 500, name);
    }
  });
});

test("deleting synced records: refused offline, a cloud failure changes nothing, success deletes here with an audit entry", async () => {
  await signIn();
  await seed(STORES.sales, [{ id: "S1", kioscoId: "t1", userId: "o1", synced: true, total: 10, createdAt: today(9) }]);
  await seed(STORES.saleItems, [{ id: "i1", saleId: "S1" }]);
  setOnline(false);
  assert.equal((await cash.deleteCashSaleById("S1", { synced: true })).error, "Necesitas conexion para eliminar ventas sincronizadas.");
  assert.equal((await cash.deleteCashClosureByIdWithSync("K1", { synced: true })).error, "Necesitas conexion para eliminar cajas sincronizadas.");
  setOnline(true);
  fakeCloud.functions.failCall("deleteCashRecord", { code: "internal", message: "" });
  assert.equal((await cash.deleteCashSaleById("S1", { synced: true })).error, "No se pudo eliminar la venta en Firebase.");
  assert.equal((await rows(STORES.sales)).length, 1);
  assert.deepEqual(await rows(STORES.offlineAudit), []);

  cloud = installFakeCashCloud();
  assert.deepEqual(await cash.deleteCashSaleById("S1", { synced: true }), { ok: true });
  assert.deepEqual(await cash.deleteCashSaleById("F1", { recordType: "fiado" }), { ok: true });
  assert.deepEqual(await cash.deleteCashSaleById("C1", { synced: true, recordType: "custom" }), { ok: true });
  assert.deepEqual(await cash.deleteCashClosureByIdWithSync("K1", { synced: true }), { ok: true });
  assert.deepEqual(cloud.deleted, [
    { recordType: "sale", recordId: "S1" },
    { recordType: "fiado_sale", recordId: "F1" },
    { recordType: "custom_sale", recordId: "C1" },
    { recordType: "closure", recordId: "K1" },
  ]);
  assert.deepEqual(await rows(STORES.sales), []);
  assert.deepEqual(await rows(STORES.saleItems), []);
  assert.equal((await rows(STORES.offlineAudit)).length, 4);
});

test("deleting a sale charged while the cloud was out of reach gives its stock back and drops its pending stock operations together", async () => {
  await signIn();
  installFakeSalesCloud();
  cloud = installFakeCashCloud();
  fakeCloud.functions.onCall("getMyShiftStatus", { active: true, idTurno: "TURNO-1", inicioCaja: 100 });
  await seed(STORES.products, [
    { id: "p1", kioscoId: "t1", tenantId: "t1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 10, price: 100, precioVenta: 100, providerCost: 60, precioCompra: 60, syncVersion: 3, synced: true },
  ]);
  setOnline(false);
  const line = { productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 2, price: 100, subtotal: 200, isCustom: false };
  const first = await sales.chargeCompositeSale([line], { tipoPago: "efectivo", pagoEfectivo: 200, pagoVirtual: 0, total: 200 });
  const second = await sales.chargeCompositeSale([{ ...line, quantity: 1, subtotal: 100 }], { tipoPago: "efectivo", pagoEfectivo: 100, pagoVirtual: 0, total: 100 });
  assert.equal(first.ok && second.ok, true, first.error ?? second.error);
  assert.equal((await productStore.getProductById("p1")).stock, 7);
  assert.equal((await rows(STORES.productPendingOperations)).length, 2);

  assert.deepEqual(await cash.deleteCashSaleById(first.saleId, { synced: false }), { ok: true });
  assert.equal((await productStore.getProductById("p1")).stock, 9);
  const pending = await rows(STORES.productPendingOperations);
  assert.deepEqual(pending.map((row) => row.operationId), [`sale:${second.saleId}`]);
  // The other sale's pending change now shows the product with the deleted sale given back.
  assert.equal(pending[0].overlayPayload.stock, 9);
  assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), [second.saleId]);
  const [entry] = await rows(STORES.offlineAudit);
  assert.deepEqual([entry.type, entry.details.droppedPendingOperations, entry.details.synced], ["cash_sale_deleted", 1, false]);
});
