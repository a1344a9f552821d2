// The cash closure of a desktop-offline business on a real (fake-indexeddb) database: the
// amounts of each seller's closure to the cent, the groups and their own closure keys, the
// products the closure keeps, the custom closures, a close repeated after it committed (the box
// still marked open) that counts nothing twice, the person who closes being the device's stored
// session whatever role the page claims, a close that runs past midnight dated and stamped on
// one day, and closure keys that stored closures of the day already hold.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { TENANT, OWNER, ANA, resetOfflineShop } from "../helpers/offline_shop.mjs";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let cash;
let shifts;
let db;
let auth;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());


beforeEach(async () => {
  await resetOfflineShop(cash, [OWNER]);
});

const today = (hour, minute = 0) => {
  const date = new Date();
  date.setHours(hour, minute, 0, 0);
  return date.toISOString();
};

function sale(id, userId, tipoPago, total, extra = {}) {
  return { id, kioscoId: TENANT, userId, usuarioUid: userId, tipoPago, total, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: today(9), ...extra };
}

test("the owner's day: start 1000, cash 500, non-cash 300, a withdrawal of 200 give one closure to the cent", async () => {
  await seed(STORES.sales, [
    sale("a", "owner1", "efectivo", 500, { totalCost: 300, gananciaReal: 200, usuarioNombre: "Lucia", role: "empleador" }),
    sale("b", "owner1", "virtual", 300, { totalCost: 100, gananciaReal: 200 }),
  ]);
  await seed(STORES.saleItems, [
    { id: "i1", saleId: "a", kioscoId: TENANT, productId: "p1", barcode: "779001", name: "Yerba", saleType: "unidad", quantity: 2, unitPrice: 200, unitProviderCost: 120, subtotal: 400, subtotalCost: 240, gananciaRealVenta: 160 },
    { id: "i2", saleId: "a", kioscoId: TENANT, productId: "p2", barcode: "779002", name: "Queso", saleType: "gramos", quantity: 0, quantityGrams: 250, unitPrice: 400, subtotal: 100, subtotalCost: 60, gananciaRealVenta: 40 },
    { id: "i3", saleId: "b", kioscoId: TENANT, productId: "p1", barcode: "779001", name: "Yerba", saleType: "unidad", quantity: 1, unitPrice: 200, unitProviderCost: 120, subtotal: 200, subtotalCost: 120, gananciaRealVenta: 80 },
    { id: "i-other", saleId: "zz", kioscoId: TENANT, productId: "p9", quantity: 1, subtotal: 5 },
  ]);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1000 })).ok, true);
  assert.equal((await cash.registerCashMovement({ monto: 200, descripcion: "Proveedor" })).ok, true);

  const result = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(result.ok, true, result.error);
  assert.equal(result.provisional, true);
  const closures = await rows(STORES.cashClosures);
  assert.equal(closures.length, 1);
  const [closure] = closures;
  assert.deepEqual(
    [closure.inicioCaja, closure.efectivoVentas, closure.efectivoEntregar, closure.virtualEntregar, closure.retirosCaja, closure.retirosCount, closure.totalCaja, closure.totalAmount, closure.totalCajaAntesRetiros],
    [1000, 500, 1300, 300, 200, 1, 1600, 1600, 1800],
  );
  assert.deepEqual([closure.salesCount, closure.totalCost, closure.profitAmount, closure.GanaciaRealCaja, closure.synced], [2, 400, 400, 400, false]);
  assert.match(closure.id, /^LOCAL-CAJA-\d+-1$/);
  assert.match(closure.closureKey, new RegExp(`^${TENANT}::\\d{4}-\\d{2}-\\d{2}::owner1::\\d+$`));
  assert.deepEqual([closure.userId, closure.username, closure.role, closure.closedByUid, closure.scopeKey], ["owner1", "Lucia", "empleador", "owner1", "owner1"]);
  assert.equal(closure.movimientosCajaResumen.length, 1);
  // The products stay with the closure after the sales are gone.
  const products = Object.fromEntries(closure.productosIncluidos.map((row) => [`${row.idProducto}:${row.tipoVenta}`, row]));
  assert.deepEqual(Object.keys(products).sort(), ["779001:unidad", "779002:gramos"]);
  assert.deepEqual([products["779001:unidad"].cantidadVendido, products["779001:unidad"].ingresoTotal, products["779001:unidad"].costoTotal], [3, 600, 360]);
  assert.equal(products["779002:gramos"].cantidadVendido, 250);

  assert.deepEqual(await rows(STORES.sales), []);
  assert.deepEqual((await rows(STORES.saleItems)).map((item) => item.id), ["i-other"]);
  assert.deepEqual((await rows(STORES.cashMovements)).map((movement) => movement.closureId), [closure.id]);
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);
  assert.deepEqual(
    [result.summary.salesCount, result.summary.totalAmount, result.summary.startCashAmount, result.summary.withdrawalsAmount, result.summary.availableCashAmount, result.summary.totalToDeliverAmount],
    [2, 800, 1000, 200, 1300, 1600],
  );
  const audit = (await rows(STORES.offlineAudit)).find((entry) => entry.type === "offline_cash_closure_completed");
  assert.deepEqual([audit.details.scope, audit.details.closureIds, audit.details.salesCount, audit.details.withdrawalsCount, audit.details.totalToDeliverAmount], ["mine", [closure.id], 2, 1, 1600]);

  // The next snapshot shows the cash empty and today's closure.
  const snapshot = await cash.getCashSnapshotForToday();
  assert.deepEqual([snapshot.sales.length, snapshot.summary.expectedCashAmount], [0, 0]);
  assert.equal(snapshot.todayClosure?.id, closure.id);
});

test("amounts that drift in floating point close to the exact cent", async () => {
  const small = Array.from({ length: 10 }, (_, index) => sale(`s${index}`, "owner1", "efectivo", 0.1));
  await seed(STORES.sales, [...small, sale("m", "owner1", "mixto", 10.3, { pagoEfectivo: 0.2, pagoVirtual: 10.1 })]);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: "1000,05" })).ok, true);
  assert.equal((await cash.registerCashMovement({ monto: "0,35", descripcion: "Cambio" })).ok, true);
  const result = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(result.ok, true, result.error);
  const [closure] = await rows(STORES.cashClosures);
  // 1000.05 + 10 × 0.10 + 0.20 − 0.35 = 1000.90
  assert.equal(closure.efectivoVentas, 1.2);
  assert.equal(closure.efectivoEntregar, 1000.9);
  assert.equal(closure.virtualEntregar, 10.1);
  assert.equal(closure.totalCaja, 1011); // 11.3 + 1000.05 − 0.35
});

test("the owner's scope of all: one closure per seller, each with its own key; only the owner's takes the start cash", async () => {
  await seed(STORES.sales, [
    sale("o1", "owner1", "efectivo", 100),
    sale("e1", "emp_ana", "efectivo", 40, { usuarioNombre: "Ana", role: "empleado" }),
    sale("e2", "emp_ana", "virtual", 60),
    sale("x1", "", "efectivo", 5, { usuarioUid: "" }),
  ]);
  await seed(STORES.fiadoPayments, [
    { id: "cobro1", cobroId: "cobro1", businessId: TENANT, usuarioUidCobro: "emp_ana", usuarioNombreCobro: "Ana", tipoPago: "efectivo", pagoEfectivo: 150, totalCobrado: 150, cajaCerrada: false, cashClosedKey: 0, createdAt: today(10) },
  ]);
  await cash.startEmployerCashbox({ inicioCaja: 1000 });
  await shifts.registerOwnerShiftStartLocal(TENANT, "emp_ana", "SHIFT-ANA", 500);

  const result = await cash.closeTodayShift();
  assert.equal(result.ok, true, result.error);
  const closures = await rows(STORES.cashClosures);
  const byUser = Object.fromEntries(closures.map((closure) => [closure.userId, closure]));
  // The session's own user first seen among the sales: a row without user is the owner's.
  assert.deepEqual(Object.keys(byUser).sort(), ["emp_ana", "owner1"]);
  assert.equal(new Set(closures.map((closure) => closure.closureKey)).size, closures.length);
  assert.deepEqual([byUser.owner1.inicioCaja, byUser.owner1.efectivoEntregar, byUser.owner1.salesCount], [1000, 1105, 2]);
  assert.deepEqual(
    [byUser.emp_ana.inicioCaja, byUser.emp_ana.efectivoVentas, byUser.emp_ana.virtualEntregar, byUser.emp_ana.salesCount, byUser.emp_ana.fiadoPaymentsCount, byUser.emp_ana.role, byUser.emp_ana.username],
    [0, 190, 60, 3, 1, "empleado", "Ana"],
  );
  assert.equal(byUser.emp_ana.scopeKey, "emp_ana");
  const [payment] = await rows(STORES.fiadoPayments);
  assert.deepEqual([payment.cajaCerrada, payment.closureId], [true, byUser.emp_ana.id]);
  // The employee's shift keeps its start cash: ending it is the owner's shift action.
  assert.equal(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee.emp_ana, 500);
  assert.equal(result.summary.startCashAmount, 1000);
});

test("a start cash and nothing sold still closes; nothing open and no box is refused", async () => {
  assert.deepEqual(await cash.closeTodayShift({ scope: "mine" }), { ok: false, error: "No hay ventas pendientes ni caja activa para cerrar." });
  await cash.startEmployerCashbox({ inicioCaja: 750.5 });
  const result = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(result.ok, true, result.error);
  const [closure] = await rows(STORES.cashClosures);
  assert.deepEqual([closure.salesCount, closure.totalCaja, closure.efectivoEntregar, closure.inicioCaja], [0, 750.5, 750.5, 750.5]);
  assert.deepEqual(await cash.closeTodayShift({ scope: "mine" }), { ok: false, error: "No hay ventas pendientes ni caja activa para cerrar." });
  assert.equal((await rows(STORES.cashClosures)).length, 1);
});

test("only custom sales and no box: no stock closure, one custom closure per seller with its sales assigned", async () => {
  await seed(STORES.customSales, [
    { id: "c1", idVentaCustom: "c1", ticketId: "t1", tenantId: TENANT, userId: "owner1", username: "Lucia", total: 70.1, pagoEfectivo: 70.1, pagoVirtual: 0, items: [{ cantidad: 2.7 }, { quantity: 1 }], estado: "confirmed", createdAt: today(9) },
    { id: "c2", idVentaCustom: "c2", ticketId: "t2", tenantId: TENANT, userId: "emp_ana", usuarioNombre: "Ana", total: 30.2, pagoEfectivo: 10, pagoVirtual: 20.2, itemsCount: 4, estado: "confirmed", createdAt: today(10) },
    { id: "c3", idVentaCustom: "c3", ticketId: "t3", tenantId: TENANT, userId: "owner1", total: 0.2, pagoEfectivo: 0.2, itemsCount: 1, estado: "confirmed", createdAt: today(11) },
    { id: "c4", idVentaCustom: "c4", ticketId: "t4", tenantId: TENANT, userId: "owner1", total: 99, estado: "pending", createdAt: today(11) },
  ]);
  const result = await cash.closeTodayShift();
  assert.equal(result.ok, true, result.error);
  assert.deepEqual(await rows(STORES.cashClosures), []);
  const custom = Object.fromEntries((await rows(STORES.customClosures)).map((closure) => [closure.userId, closure]));
  assert.deepEqual(
    [custom.owner1.totalCustom, custom.owner1.totalCustomEfectivo, custom.owner1.salesCountCustom, custom.owner1.itemsCountCustom, custom.owner1.username, custom.owner1.synced],
    [70.3, 70.3, 2, 4, "Lucia", false],
  );
  assert.match(custom.owner1.id, /^LOCAL-CUSTOM-CAJA-\d+-1$/);
  assert.equal(custom.owner1.idCajaCustom, custom.owner1.id);
  assert.deepEqual([custom.emp_ana.username, custom.emp_ana.itemsCountCustom, custom.emp_ana.totalCustomVirtual], ["Ana", 4, 20.2]);
  const sales = Object.fromEntries((await rows(STORES.customSales)).map((record) => [record.id, record]));
  assert.deepEqual([sales.c1.cajaCerradaCustom, sales.c1.cajaCustomId], [true, custom.owner1.id]);
  assert.deepEqual([sales.c2.cajaCustomId, sales.c4.cajaCerradaCustom === true], [custom.emp_ana.id, false]);
  assert.equal(result.summary.customSalesCount, 3);
});

test("an employee closes the own cash: the own shift's start cash, the shift ends", async () => {
  // The owner started her shift; then she signed in.
  await shifts.markEmployeeShiftCacheActive(ANA, "SHIFT-ANA", 250);
  await signInLocally(ANA);
  await seed(STORES.sales, [sale("e1", "emp_ana", "efectivo", 40), sale("o1", "owner1", "efectivo", 100)]);
  const result = await cash.closeTodayShift({ scope: "all" });
  assert.equal(result.ok, true, result.error);
  const closures = await rows(STORES.cashClosures);
  assert.deepEqual(closures.map((closure) => [closure.userId, closure.inicioCaja, closure.efectivoEntregar, closure.role]), [["emp_ana", 250, 290, "empleado"]]);
  assert.equal(shifts.getEmployeeOfflineShiftState(ANA).active, false);
  assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), ["o1"]);
});

test("a close whose box was never marked ended (the page went away after the write) counts nothing twice", async () => {
  await seed(STORES.sales, [sale("a", "owner1", "efectivo", 500)]);
  await cash.startEmployerCashbox({ inicioCaja: 1000 });
  const boxBefore = shifts.getOwnerCashboxLocalState(TENANT);
  assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
  // As if the page had gone away between the committed write and the end of the box.
  await shifts.setOwnerCashboxLocalState(TENANT, boxBefore);
  const again = await cash.closeTodayShift({ scope: "mine" });
  assert.deepEqual(again, { ok: false, error: "No hay ventas pendientes ni caja activa para cerrar." });
  assert.equal((await rows(STORES.cashClosures)).length, 1);
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);

  // A sale made after that with the stale box: its closure takes the sale, not the start cash.
  await shifts.setOwnerCashboxLocalState(TENANT, boxBefore);
  await seed(STORES.sales, [sale("b", "owner1", "efectivo", 80)]);
  assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
  const second = (await rows(STORES.cashClosures)).find((closure) => closure.efectivoVentas === 80);
  assert.deepEqual([second.inicioCaja, second.totalCaja], [0, 80]);
});

test("two closes at once on one page: one closure, the second finds nothing", async () => {
  await seed(STORES.sales, [sale("a", "owner1", "efectivo", 500), sale("b", "emp_ana", "efectivo", 20)]);
  await cash.startEmployerCashbox({ inicioCaja: 100 });
  const [first, second] = await Promise.all([cash.closeTodayShift({ scope: "mine" }), cash.closeTodayShift({ scope: "mine" })]);
  assert.equal(first.ok, true, first.error);
  assert.deepEqual(second, { ok: false, error: "No hay ventas pendientes ni caja activa para cerrar." });
  const closures = await rows(STORES.cashClosures);
  assert.deepEqual(closures.map((closure) => closure.totalCaja), [600]);
  assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), ["b"]);
});

test("no session: expired", async () => {
  auth.setCurrentSessionSnapshot(null);
  assert.deepEqual(await cash.closeTodayShift({ session: null }), { ok: false, error: "Sesion expirada. Inicia sesion nuevamente.", requiresLogin: true });
});

test("an employee whose page claims the owner's role closes her own shift, never the owner's box", async () => {
  await signInLocally(ANA);
  const claims = [
    ["a session handed in", () => ({ session: { ...ANA, role: "empleador" } })],
    ["the page's session replaced", () => (auth.setCurrentSessionSnapshot({ ...ANA, role: "empleador" }), {})],
  ];
  for (const [label, claim] of claims) {
    // The owner opened his box and started her shift; then she signed in.
    await resetOfflineShop(cash, [ANA, OWNER]);
    await shifts.setOwnerCashboxLocalState(TENANT, { active: true, inicioCaja: 1000, cashboxSessionId: "BOX-OWNER" });
    await shifts.markEmployeeShiftCacheActive(ANA, "SHIFT-ANA", 250);
    await signInLocally(ANA);
    await seed(STORES.sales, [sale("e1", "emp_ana", "efectivo", 40), sale("o1", "owner1", "efectivo", 100)]);
    const result = await cash.closeTodayShift({ scope: "all", ...claim() });
    assert.equal(result.ok, true, `${label}: ${result.error}`);
    const closures = await rows(STORES.cashClosures);
    assert.deepEqual(
      closures.map((closure) => [closure.userId, closure.role, closure.inicioCaja, closure.efectivoEntregar]),
      [["emp_ana", "empleado", 250, 290]],
      label,
    );
    assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), ["o1"], label);
    const box = shifts.getOwnerCashboxLocalState(TENANT);
    assert.deepEqual([box.active, box.inicioCaja], [true, 1000], label);
    assert.equal(shifts.getEmployeeOfflineShiftState(ANA).active, false, label);
  }
});

test("a close that runs past midnight: its date key and its creation time name the same day", async () => {
  const RealDate = globalThis.Date;
  // Local midnight between January 31st and February 1st (the tests run in Buenos Aires time).
  const midnight = new RealDate(2027, 1, 1, 0, 0, 0, 0).getTime();
  const localDay = (iso) => {
    const date = new RealDate(iso);
    return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
  };
  // A clock that moves one millisecond at each reading: starting a few readings before midnight,
  // the close crosses it somewhere between its first reading and its last.
  let readings = 0;
  let start = 0;
  class SteppingDate extends RealDate {
    constructor(...args) {
      super(...(args.length > 0 ? args : [start + readings++]));
    }
    static now() {
      return start + readings++;
    }
  }
  try {
    for (let before = 1; before <= 12; before += 1) {
      await resetOfflineShop(cash, [OWNER]);
      await seed(STORES.sales, [sale(`late${before}`, "owner1", "efectivo", 10)]);
      readings = 0;
      start = midnight - before;
      globalThis.Date = SteppingDate;
      const result = await cash.closeTodayShift({ scope: "mine" });
      globalThis.Date = RealDate;
      assert.equal(result.ok, true, result.error);
      const [closure] = await rows(STORES.cashClosures);
      assert.equal(closure.dateKey, localDay(closure.createdAt), `${before} ms before midnight`);
      assert.equal(closure.closureKey.split("::")[1], closure.dateKey);
    }
  } finally {
    globalThis.Date = RealDate;
  }
});

test("closure keys the day's stored closures hold: each seller's closure takes a free one, the key index asked once for the whole close", async () => {
  const RealDate = globalThis.Date;
  const ms = new RealDate(2027, 2, 10, 18, 30, 0, 0).getTime();
  class FixedDate extends RealDate {
    constructor(...args) {
      super(...(args.length > 0 ? args : [ms]));
    }
    static now() {
      return ms;
    }
  }
  const dateKey = "2027-03-10";
  const ownerKey = `${TENANT}::${dateKey}::owner1::${ms}`;
  const anaKey = `${TENANT}::${dateKey}::emp_ana::${ms}`;
  await seed(STORES.cashClosures, [
    { id: "OLD-1", closureKey: ownerKey, kioscoId: TENANT, createdAt: "2027-03-10T12:00:00.000Z" },
    { id: "OLD-2", closureKey: anaKey, kioscoId: TENANT, createdAt: "2027-03-10T12:00:00.000Z" },
    { id: "OLD-3", closureKey: `${anaKey}::LOCAL-CAJA-${ms}-1`, kioscoId: TENANT, createdAt: "2027-03-10T12:00:00.000Z" },
  ]);
  await seed(STORES.sales, [sale("o1", "owner1", "efectivo", 100), sale("e1", "emp_ana", "efectivo", 40), sale("o2", "owner1", "virtual", 7)]);
  // Every request the close makes of the closure key index, whatever it asks.
  const asked = [];
  const methods = ["get", "getKey", "getAll", "getAllKeys", "count", "openCursor", "openKeyCursor"];
  const originals = Object.fromEntries(methods.map((name) => [name, globalThis.IDBIndex.prototype[name]]));
  for (const name of methods) {
    globalThis.IDBIndex.prototype[name] = function counted(...args) {
      if (this.name === "byClosureKey") asked.push(name);
      return originals[name].apply(this, args);
    };
  }
  let result;
  try {
    globalThis.Date = FixedDate;
    result = await cash.closeTodayShift({ scope: "all" });
  } finally {
    globalThis.Date = RealDate;
    Object.assign(globalThis.IDBIndex.prototype, originals);
  }
  assert.equal(result.ok, true, result.error);
  assert.equal(asked.length, 1, `asked the key index ${asked.join(", ")}`);
  const written = (await rows(STORES.cashClosures)).filter((closure) => closure.id.startsWith("LOCAL-CAJA-"));
  const keyOf = Object.fromEntries(written.map((closure) => [closure.userId, closure.closureKey]));
  // Groups in the order their sales come (by key: "e1" first).
  assert.deepEqual(keyOf, {
    emp_ana: `${anaKey}::LOCAL-CAJA-${ms}-1::3`,
    owner1: `${ownerKey}::LOCAL-CAJA-${ms}-2`,
  });
  assert.deepEqual(written.map((closure) => closure.dateKey), [dateKey, dateKey]);
});
