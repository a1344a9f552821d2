// The cash register of a desktop-offline business on a real (fake-indexeddb) database: the
// snapshot of the open cash, the owner's cash box, withdrawals against the available cash (one
// at a time), deletions that give stock back and leave an audit entry, and the closures of a
// month with who may see them.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { fillDisk } from "../helpers/full_disk.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { TENANT, OWNER, ANA, resetOfflineShop } from "../helpers/offline_shop.mjs";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let cash;
let sales;
let shifts;
let db;
let productStore;
let auth;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());


beforeEach(async () => {
  await resetOfflineShop(cash, [ANA, OWNER]);
});

const today = (hour) => {
  const date = new Date();
  date.setHours(hour, 0, 0, 0);
  return date.toISOString();
};

async function seedDay() {
  await seed(STORES.sales, [
    { id: "v1", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, itemsCount: 2, totalCost: 300, gananciaReal: 200, synced: false, cajaCerrada: false, createdAt: today(9) },
    { id: "v2", kioscoId: TENANT, userId: "owner1", tipoPago: "virtual", total: 300, itemsCount: 1, totalCost: 100, gananciaReal: 200, synced: false, cajaCerrada: false, createdAt: today(10) },
    { id: "v3", kioscoId: TENANT, userId: "emp_ana", tipoPago: "mixto", total: 100, pagoEfectivo: 30, pagoVirtual: 50, itemsCount: 1, synced: false, createdAt: today(11) },
    { id: "v-closed", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 9999, cajaCerrada: true, createdAt: today(8) },
    { id: "v-other", kioscoId: "otro", userId: "owner1", tipoPago: "efectivo", total: 7777, createdAt: today(8) },
  ]);
  await seed(STORES.customSales, [
    { id: "c1", idVentaCustom: "c1", ticketId: "tk1", tenantId: TENANT, userId: "emp_ana", total: 70, pagoEfectivo: 70, pagoVirtual: 0, estado: "confirmed", cajaCerradaCustom: false, createdAt: today(12) },
    { id: "c2", idVentaCustom: "c2", ticketId: "tk2", tenantId: TENANT, userId: "emp_ana", total: 40, estado: "pending", createdAt: today(12) },
  ]);
  await seed(STORES.fiadoPayments, [
    { id: "cobro1", cobroId: "cobro1", cashSaleId: "VFIADO-COBRO-1", businessId: TENANT, clienteId: "cl1", clienteNombreSnapshot: "Don Pepe", usuarioUidCobro: "emp_ana", usuarioNombreCobro: "Ana", tipoPago: "efectivo", pagoEfectivo: 150, pagoVirtual: 0, totalCobrado: 150, itemsCountAplicado: 3, totalCostAplicado: 90, gananciaAplicada: 60, cajaCerrada: false, cashClosedKey: 0, createdAt: today(13), sourceMode: "desktop_offline" },
  ]);
}

test("the owner's snapshot: every open row of the business, with start cash, withdrawals and the expected cash", async () => {
  await seedDay();
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1000 })).ok, true);
  const withdrawal = await cash.registerCashMovement({ monto: "200", descripcion: "  Proveedor  " });
  assert.equal(withdrawal.ok, true, withdrawal.error);

  const snapshot = await cash.getCashSnapshotForToday();
  assert.equal(snapshot.ok, true, snapshot.error);
  assert.deepEqual(snapshot.stockSales.map((row) => row.id), ["cobro1", "v3", "v2", "v1"]);
  assert.deepEqual(snapshot.customSales.map((row) => row.id), ["c1"]);
  assert.deepEqual(snapshot.sales.map((row) => `${row.recordType}:${row.id}`), ["stock:cobro1", "custom:c1", "stock:v3", "stock:v2", "stock:v1"]);
  const collection = snapshot.fiadoPayments[0];
  assert.deepEqual(
    [collection.idVenta, collection.isFiadoPayment, collection.total, collection.userId, collection.username, collection.fiadoClienteNombre, collection.synced],
    ["VFIADO-COBRO-1", true, 150, "emp_ana", "Ana", "Don Pepe", false],
  );
  assert.equal(snapshot.stockSales.find((row) => row.id === "v1").cashLocalSource, true);
  const s = snapshot.summary;
  // Cash: 500 + 30 (mixto, parts as recorded) + 150 (collection) + 70 (custom); non-cash 300 + 50.
  assert.deepEqual(
    [s.salesCount, s.stockSalesCount, s.customSalesCount, s.efectivoAmount, s.virtualAmount, s.totalAmount, s.totalCost, s.profitAmount],
    [5, 4, 1, 750, 350, 1120, 490, 460],
  );
  assert.deepEqual([s.startCashAmount, s.ownerCashboxActive, s.sourceType, s.withdrawalsAmount, s.withdrawalsCount], [1000, true, "owner_cashbox", 200, 1]);
  assert.equal(s.expectedCashAmount, 1550);
  assert.equal(s.availableCashAmount, 1550);
  assert.equal(s.totalToDeliverAmount, 1920);
  assert.equal(s.totalCollectedAmount, 1100);
  assert.equal(snapshot.scopeLabel, "Vista: ventas pendientes del Negocio");
  assert.deepEqual(snapshot.movements.map((row) => [row.descripcion, row.monto, row.synced]), [["Proveedor", 200, false]]);
});

test("the figures of a simple day: start 1000, cash 500, non-cash 300, one withdrawal of 200", async () => {
  await seed(STORES.sales, [
    { id: "a", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: today(9) },
    { id: "b", kioscoId: TENANT, userId: "owner1", tipoPago: "virtual", total: 300, createdAt: today(9) },
  ]);
  await cash.startEmployerCashbox({ inicioCaja: "1000" });
  await cash.registerCashMovement({ monto: 200, descripcion: "Retiro" });
  const { summary } = await cash.getCashSnapshotForToday();
  assert.deepEqual([summary.expectedCashAmount, summary.totalToDeliverAmount, summary.totalCollectedAmount], [1300, 1600, 800]);
});

test("on a full disk a withdrawal is refused saying the disk is full, and none is recorded", async () => {
  const { STORAGE_FULL_NOTE } = await import("../../../frontend/js/core/storage/storage_full.js");
  await seed(STORES.sales, [{ id: "a", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: today(9) }]);
  await cash.startEmployerCashbox({ inicioCaja: "1000" });
  const disk = fillDisk();
  try {
    await assert.rejects(cash.registerCashMovement({ monto: 200, descripcion: "Proveedor" }), { message: `No se pudo guardar registro local. ${STORAGE_FULL_NOTE}` });
  } finally {
    disk.free();
  }
  assert.deepEqual(await rows(STORES.cashMovements), []);
  assert.equal((await cash.registerCashMovement({ monto: 200, descripcion: "Proveedor" })).ok, true);
});

test("an employee sees only the own open cash and the own shift's start cash", async () => {
  await seedDay();
  await shifts.markEmployeeShiftCacheActive(ANA, "LOCAL-SHIFT-1", 250);
  await signInLocally(ANA);
  const snapshot = await cash.getCashSnapshotForToday({ session: ANA });
  assert.deepEqual(snapshot.stockSales.map((row) => row.id), ["cobro1", "v3"]);
  assert.deepEqual(snapshot.customSales.map((row) => row.id), ["c1"]);
  assert.equal(snapshot.summary.startCashAmount, 250);
  assert.equal(snapshot.summary.sourceType, "employee_shift");
  assert.equal(snapshot.summary.expectedCashAmount, 500); // 250 + 30 + 150 + 70
  assert.equal(snapshot.scopeLabel, "Vista: tus ventas pendientes (caja abierta)");
});

test("the owner's cash box: opened once, its start cash edited (also to the same amount) with audit entries", async () => {
  const opened = await cash.startEmployerCashbox({ inicioCaja: 1000.005 });
  assert.equal(opened.ok, true);
  const { caja } = opened.data;
  assert.match(caja.cashboxSessionId, /^LOCAL-OWNER-CASH-\d+$/);
  assert.deepEqual([caja.inicioCaja, caja.activa, caja.role, caja.usuarioUid, caja.retirosCount], [1000, true, "empleador", "owner1", 0]);
  assert.deepEqual(await cash.startEmployerCashbox({ inicioCaja: 5 }), { ok: false, error: "Ya tienes una caja empleador activa." });

  const refusals = [
    [{ inicioCaja: -1, sourceId: caja.cashboxSessionId }, "El inicio de caja es invalido."],
    [{ inicioCaja: "0x10", sourceId: caja.cashboxSessionId }, "El inicio de caja es invalido."],
    [{ inicioCaja: "", sourceId: caja.cashboxSessionId }, "El inicio de caja es invalido."],
    [{ inicioCaja: 5, sourceId: " " }, "No se pudo identificar la caja empleador activa."],
    [{ inicioCaja: 5, sourceId: "OTRA" }, "La caja empleador cambio. Actualiza la vista antes de editarla."],
  ];
  for (const [request, message] of refusals) {
    assert.deepEqual(await cash.updateEmployerCashboxStartCash(request), { ok: false, error: message }, JSON.stringify(request));
  }
  const same = await cash.updateEmployerCashboxStartCash({ inicioCaja: "1.000,00", sourceId: caja.cashboxSessionId, motivo: ` ${"m".repeat(300)} ` });
  assert.equal(same.ok, true, same.error);
  assert.deepEqual([same.data.unchanged, same.data.caja.inicioCajaAntes, same.data.caja.inicioCaja], [true, 1000, 1000]);
  const changed = await cash.updateEmployerCashboxStartCash({ inicioCaja: 1200, sourceId: caja.cashboxSessionId });
  assert.equal(changed.data.unchanged, false);
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).inicioCaja, 1200);

  const audit = await rows(STORES.offlineAudit);
  assert.deepEqual(audit.map((entry) => entry.type).sort(), [
    "offline_owner_cashbox_start_cash_updated",
    "offline_owner_cashbox_start_cash_updated",
    "offline_owner_cashbox_started",
  ]);
  const unchangedEntry = audit.find((entry) => entry.details.unchanged === true);
  assert.equal(unchangedEntry.details.reason.length, 240);
  assert.deepEqual([unchangedEntry.details.previousAmount, unchangedEntry.details.nextAmount], [1000, 1000]);

  await signInLocally(ANA);
  const employee = await cash.startEmployerCashbox({ inicioCaja: 1, session: ANA });
  assert.equal(employee.error, "Solo el empleador puede iniciar caja empleador.");
  assert.deepEqual(await cash.startEmployerCashbox({ inicioCaja: 1, session: null }), {
    ok: false,
    error: "Sesion expirada. Inicia sesion nuevamente.",
    requiresLogin: true,
  });
});

test("a full disk: opening the owner's box or changing its start cash fails and says so; nothing claims it worked", async () => {
  const FULL = "No se pudo guardar la caja empleador en este equipo; puede que el disco este lleno. Libera espacio y vuelve a intentar.";
  const storage = Object.getPrototypeOf(globalThis.localStorage);
  const realSetItem = storage.setItem;
  const fillDisk = () => {
    storage.setItem = function setItem() {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    };
  };
  const freeDisk = () => {
    storage.setItem = realSetItem;
  };
  const audit = async (type) => (await rows(STORES.offlineAudit)).filter((entry) => entry.type === type).length;
  try {
    fillDisk();
    assert.deepEqual(await cash.startEmployerCashbox({ inicioCaja: 5000 }), { ok: false, error: FULL });
    freeDisk();
    // After a restart the box is what was stored: closed.
    assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);
    assert.equal(await audit("offline_owner_cashbox_started"), 0);

    const opened = await cash.startEmployerCashbox({ inicioCaja: 5000 });
    assert.equal(opened.ok, true);
    fillDisk();
    const changed = await cash.updateEmployerCashboxStartCash({ inicioCaja: 7000, sourceId: opened.data.caja.cashboxSessionId });
    freeDisk();
    assert.deepEqual(changed, { ok: false, error: FULL });
    assert.equal(shifts.getOwnerCashboxLocalState(TENANT).inicioCaja, 5000);
    assert.equal(await audit("offline_owner_cashbox_start_cash_updated"), 0);
  } finally {
    freeDisk();
  }
});

test("withdrawals: typed amounts read strictly, refused before any source test, and tested against the available cash to the cent", async () => {
  const noBox = await cash.registerCashMovement({ monto: 10, descripcion: "x" });
  assert.equal(noBox.error, "No tienes una caja activa para registrar retiros.");
  for (const monto of [0, -5, "", "   ", "0x10", "1e3", "abc", Number.NaN, null, "-1"]) {
    const answer = await cash.registerCashMovement({ monto, descripcion: "Algo" });
    assert.equal(answer.error, "El monto del retiro es invalido.", String(monto));
  }
  assert.equal((await cash.registerCashMovement({ monto: 5, descripcion: "   " })).error, "Debes ingresar una descripcion para el retiro.");

  await cash.startEmployerCashbox({ inicioCaja: 100 });
  await seed(STORES.sales, [{ id: "a", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 50.25, createdAt: today(9) }]);
  const tooMuch = await cash.registerCashMovement({ monto: "150,26", descripcion: "Compra" });
  assert.equal(tooMuch.error, "No puedes retirar $150.26. Disponible: $150.25.");
  const exact = await cash.registerCashMovement({ monto: "150,25", descripcion: "Compra" });
  assert.equal(exact.ok, true, exact.error);
  const movement = exact.data.movement;
  assert.match(movement.id, /^LOCAL-MCAJA-LOCAL-OWNER-CASH-\d+-\d+$/);
  assert.deepEqual([movement.tipo, movement.monto, movement.sourceType, movement.synced, movement.closureId], ["retiro_caja", 150.25, "owner_cashbox", false, ""]);
  const state = shifts.getOwnerCashboxLocalState(TENANT);
  assert.deepEqual([state.retirosCajaAcumulados, state.retirosCount], [150.25, 1]);
  assert.equal((await rows(STORES.offlineAudit)).filter((entry) => entry.type === "offline_cash_movement_registered").length, 1);

  // The owner's withdrawal from an employee's shift needs the cloud.
  const delegated = await cash.registerCashMovement({ monto: 1, descripcion: "x", employeeUid: "emp_ana", sourceId: "T1" });
  assert.equal(delegated.error, "Necesitas conexion para registrar un retiro en la caja de un empleado.");
  await signInLocally(ANA);
  const byEmployee = await cash.registerCashMovement({ monto: 1, descripcion: "x", employeeUid: "owner1", sourceId: "T1", session: ANA });
  assert.equal(byEmployee.error, "Solo el empleador puede registrar retiros en la caja de otra persona.");
});

test("two withdrawals confirmed at once on one page: the second waits and is tested against what the first left", async () => {
  await cash.startEmployerCashbox({ inicioCaja: 100 });
  const [first, second] = await Promise.all([
    cash.registerCashMovement({ monto: 70, descripcion: "Uno" }),
    cash.registerCashMovement({ monto: 70, descripcion: "Dos" }),
  ]);
  assert.equal(first.ok, true, first.error);
  assert.equal(second.error, "No puedes retirar $70.00. Disponible: $30.00.");
  assert.equal((await rows(STORES.cashMovements)).length, 1);
});

test("an implicit cash box: own open cash sales without a box allow a withdrawal; an earlier box's withdrawals do not count", async () => {
  await shifts.markEmployeeShiftCacheInactive(ANA);
  await seed(STORES.sales, [{ id: "a", kioscoId: TENANT, userId: "emp_ana", tipoPago: "efectivo", total: 80, createdAt: today(9) }]);
  await seed(STORES.cashMovements, [
    { id: "old", tenantId: TENANT, usuarioUid: "emp_ana", tipo: "retiro_caja", monto: 60, sourceType: "employee_shift", sourceId: "TURNO-VIEJO", closureId: "", createdAt: today(8) },
  ]);
  await signInLocally(ANA);
  const answer = await cash.registerCashMovement({ monto: 80, descripcion: "Cambio", session: ANA });
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.data.movement.sourceId, "LOCAL-EMPLOYEE-AUTO-emp_ana");
  assert.equal(answer.data.movement.sourceType, "employee_shift");

  await signInLocally(OWNER);
  const source = await cash.resolveOwnWithdrawalSource(OWNER);
  assert.equal(source.active, false);
  await seed(STORES.customSales, [{ id: "c", ticketId: "t", tenantId: TENANT, userId: "owner1", total: 10, pagoEfectivo: 10, createdAt: today(9) }]);
  const implicit = await cash.resolveOwnWithdrawalSource(OWNER);
  assert.deepEqual(implicit, { active: true, sourceType: "owner_cashbox", sourceId: `LOCAL-OWNER-AUTO-${TENANT}`, startCashAmount: 0 });
});

function product(id, codigo, nombre, fields) {
  return { id, kioscoId: TENANT, tenantId: TENANT, codigo, barcode: codigo, nombre, syncScope: "local_only", tipoVenta: "unidad", ...fields };
}

test("deleting an unsynced stock sale gives its units and grams back, removes its items and leaves an audit entry", async () => {
  await productStore.upsertDesktopOfflineProducts([
    product("p1", "0001", "Yerba", { stock: 10, precioVenta: 100, precioCompra: 60 }),
    product("p3", "0003", "Queso", { stock: 3, precioVenta: 2000, precioCompra: 1200, tipoVenta: "gramos", gramosPorUnidad: 1000, gramosAcumuladosPendientes: 400 }),
  ]);
  const before = await rows(STORES.products);
  const charged = await sales.chargeCompositeSale(
    [
      { productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 3, price: 100, subtotal: 300, isCustom: false },
      { productId: "p3", barcode: "0003", name: "Queso", saleType: "gramos", quantityGrams: 750, gramsPerUnit: 1000, price: 2000, subtotal: 1500, isCustom: false },
    ],
    { tipoPago: "efectivo", pagoEfectivo: 1800, pagoVirtual: 0, total: 1800 },
  );
  assert.equal(charged.ok, true, charged.error);
  assert.equal((await productStore.getProductById("p3")).stock, 2);

  await signInLocally(ANA);
  const employee = await cash.deleteCashSaleById(charged.saleId, { session: ANA });
  assert.equal(employee.error, "Solo el empleador puede eliminar ventas.");
  await signInLocally(OWNER);
  assert.equal((await cash.deleteCashSaleById("  ")).error, "Venta invalida.");

  assert.deepEqual(await cash.deleteCashSaleById(charged.saleId, { synced: false }), { ok: true });
  const after = await rows(STORES.products);
  const pick = (list) => list.map((row) => [row.id, row.stock, row.gramosAcumuladosPendientes ?? 0]);
  assert.deepEqual(pick(after), pick(before));
  assert.deepEqual(await rows(STORES.sales), []);
  assert.deepEqual(await rows(STORES.saleItems), []);
  const [entry] = (await rows(STORES.offlineAudit)).filter((row) => row.type === "cash_sale_deleted");
  assert.deepEqual([entry.businessId, entry.actorUserId, entry.details.saleId, entry.details.found], [TENANT, "owner1", charged.saleId, true]);
  assert.deepEqual(entry.details.restoredStock.map((row) => [row.productId, row.units]).sort(), [["p1", 3], ["p3", 1]]);
});

// A deletion of a sale that is no longer open here (a close took it, it was deleted already, it
// is another business's, a custom sale closed or not confirmed) is refused aloud and writes
// nothing: no stock given back, no row removed, no audit entry.
test("deleting a sale that is no longer open fails with the reason and changes nothing", async () => {
  await seedDay();
  await seed(STORES.saleItems, [
    { id: "i-closed", saleId: "v-closed", kioscoId: TENANT, productId: "p1", quantity: 1 },
    { id: "i-other", saleId: "v-other", kioscoId: "otro", productId: "p1", quantity: 1 },
  ]);
  await seed(STORES.customSales, [
    { id: "c-closed", ticketId: "tk9", tenantId: TENANT, userId: "owner1", total: 20, estado: "confirmed", cajaCerradaCustom: true, createdAt: today(9) },
  ]);
  const whole = async () => JSON.stringify(await db.exportLocalDatabaseSnapshot());
  const cases = [
    ["a sale a close took", "v-closed", "stock"],
    ["a sale of another business", "v-other", "stock"],
    ["a sale not there at all", "v-gone", "stock"],
    ["a custom sale a close took", "c-closed", "custom"],
    ["a custom sale not confirmed", "c2", "custom"],
    ["a custom sale not there at all", "c-gone", "custom"],
  ];
  for (const [name, id, recordType] of cases) {
    const before = await whole();
    assert.deepEqual(
      await cash.deleteCashSaleById(id, { synced: false, recordType }),
      { ok: false, error: cash.SALE_NO_LONGER_OPEN_MESSAGE, notOpen: true },
      name,
    );
    assert.equal(await whole(), before, name);
  }
  assert.match(cash.SALE_NO_LONGER_OPEN_MESSAGE, /ya no esta en la caja abierta/);

  // A real close takes the owner's open sales; a deletion of one of them afterwards, with the
  // row still on show, is refused, and the closure keeps it.
  const closed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closed.ok, true, closed.error);
  const before = await whole();
  const late = await cash.deleteCashSaleById("v1", { synced: false });
  assert.equal(late.ok, false);
  assert.equal(late.error, cash.SALE_NO_LONGER_OPEN_MESSAGE);
  assert.equal(await whole(), before);
  // An open one still goes, as before.
  assert.deepEqual(await cash.deleteCashSaleById("v3", { synced: false }), { ok: true });
});

test("deleting a custom sale and a closure: each leaves an audit entry; a closure's sales stay closed", async () => {
  await seed(STORES.customSales, [{ id: "c1", ticketId: "tk1", tenantId: TENANT, userId: "owner1", total: 70, pagoEfectivo: 70, createdAt: today(9) }]);
  await seed(STORES.sales, [{ id: "closed", kioscoId: TENANT, userId: "owner1", total: 10, cajaCerrada: true, cajaId: "K1", createdAt: today(9) }]);
  await seed(STORES.cashClosures, [{ id: "K1", closureKey: `${TENANT}::2026-05-04::owner1::1`, kioscoId: TENANT, totalAmount: 10, createdAt: today(10) }]);
  assert.deepEqual(await cash.deleteCashSaleById("f1", { recordType: "fiado" }), {
    ok: false,
    error: "Las ventas FIADO no se eliminan desde la caja en modo offline.",
  });
  assert.deepEqual(await cash.deleteCashSaleById("c1", { recordType: "CUSTOM" }), { ok: true });
  assert.deepEqual(await rows(STORES.customSales), []);
  await signInLocally(ANA);
  assert.equal((await cash.deleteCashClosureByIdWithSync("K1", { session: ANA })).error, "Solo el empleador puede eliminar cajas.");
  await signInLocally(OWNER);
  assert.equal((await cash.deleteCashClosureByIdWithSync("")).error, "Caja invalida.");
  assert.deepEqual(await cash.deleteCashClosureByIdWithSync("K1", { synced: true }), { ok: true });
  assert.deepEqual(await rows(STORES.cashClosures), []);
  assert.equal((await rows(STORES.sales))[0].cajaCerrada, true);
  const types = (await rows(STORES.offlineAudit)).map((row) => `${row.type}:${row.details.recordType ?? row.details.closureId}`).sort();
  assert.deepEqual(types, ["cash_closure_deleted:K1", "cash_sale_deleted:custom"]);
  const snapshot = await cash.getCashSnapshotForToday();
  assert.deepEqual(snapshot.sales, []);
});

test("closures of a month: month bounds, today's closure, and an employee sees own closures by whole key segment", async () => {
  const now = new Date();
  const monthKey = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
  const nextMonthStart = new Date(now.getFullYear(), now.getMonth() + 1, 1).toISOString();
  const dateKey = cash.buildCashDateKey(now);
  await seed(STORES.cashClosures, [
    { id: "mine-scope", scopeKey: "emp_ana", closureKey: `${TENANT}::${dateKey}::emp_ana::1`, kioscoId: TENANT, dateKey, userId: "emp_ana", total: 5, createdAt: today(9) },
    { id: "mine-key", closureKey: `${TENANT}::${dateKey}::emp_ana::2`, kioscoId: TENANT, dateKey, salesCount: "12 ventas", createdAt: today(10) },
    { id: "longer-id", closureKey: `${TENANT}::${dateKey}::emp_ana_2::3`, kioscoId: TENANT, dateKey, createdAt: today(11) },
    { id: "owner", scopeKey: "owner1", closureKey: `${TENANT}::${dateKey}::owner1::4`, kioscoId: TENANT, dateKey, createdAt: today(12) },
    { id: "next-month", scopeKey: "emp_ana", closureKey: "k5", kioscoId: TENANT, createdAt: nextMonthStart },
  ]);
  await signInLocally(ANA);
  const anaSnapshot = await cash.getCashSnapshotForToday({ session: ANA, closuresMonthKey: monthKey });
  assert.deepEqual(anaSnapshot.recentClosures.map((row) => row.id), ["mine-key", "mine-scope"]);
  assert.equal(anaSnapshot.recentClosures[0].salesCount, 12);
  assert.equal(anaSnapshot.recentClosures[1].totalAmount, 5);
  assert.equal(anaSnapshot.todayClosure.id, "mine-key");
  assert.equal(anaSnapshot.selectedClosuresMonthIsCurrent, true);

  await signInLocally(OWNER);
  const owner = await cash.getCashSnapshotForToday({ closuresMonthKey: "2026-13" });
  assert.deepEqual(owner.recentClosures.map((row) => row.id), ["owner", "longer-id", "mine-key", "mine-scope"]);
  assert.equal(owner.selectedClosuresMonthLabel, "mes actual");
  const other = await cash.getCashSnapshotForToday({ closuresMonthKey: "1999-01" });
  assert.deepEqual([other.recentClosures.length, other.todayClosure, other.selectedClosuresMonthLabel], [0, null, "enero - 1999"]);
});

test("month keys and ranges", () => {
  const now = new Date(2026, 4, 20);
  const may = cash.resolveCashClosuresMonth("2026-05", now);
  assert.deepEqual([may.startIso, may.endIso, may.isCurrent, may.label], ["2026-05-01T03:00:00.000Z", "2026-06-01T03:00:00.000Z", true, "mayo - 2026"]);
  for (const key of ["2026-13", "1969-12", "2026-5", "", "abcd-ef"]) {
    assert.equal(cash.resolveCashClosuresMonth(key, now).monthKey, "2026-05", key);
  }
  assert.equal(cash.buildCashClosureKey("t1", "2026-05-04", "all"), "t1::2026-05-04::all");
  assert.equal(cash.resolveEffectiveCloseScope(ANA, "all"), "mine");
  assert.equal(cash.resolveEffectiveCloseScope(OWNER, "others"), "others");
  assert.equal(cash.resolveEffectiveCloseScope(OWNER, undefined), "all");
  assert.equal(cash.buildCashScopeKey(ANA, "others"), "emp_ana");
});

test("the snapshot's payment split: the mixto rules, and any other type by its recorded parts", () => {
  const cases = [
    [{ tipoPago: "mixto", total: 100, pagoEfectivo: 30, pagoVirtual: 50 }, 30, 50],
    [{ tipoPago: "mixto", total: 100, pagoEfectivo: 30, pagoVirtual: 70 }, 30, 70],
    [{ tipoPago: "mixto", total: 100, pagoVirtual: 40 }, 60, 40],
    [{ tipoPago: "mixto", total: 100, pagoEfectivo: 130 }, 100, 0],
    [{ tipoPago: "virtual", total: 100, pagoEfectivo: 40, pagoVirtual: 60 }, 0, 100],
    [{ tipoPago: "", total: 100 }, 100, 0],
    [{ tipoPago: "otro", total: 100, pagoEfectivo: 20, pagoVirtual: 30 }, 20, 30],
  ];
  for (const [row, cashPart, virtualPart] of cases) {
    assert.deepEqual([cash.resolveSaleCashAmount(row), cash.resolveSaleVirtualAmount(row)], [cashPart, virtualPart], JSON.stringify(row));
  }
});

test("strict reading of typed cash amounts", () => {
  const cases = [
    ["1500", 150000],
    ["1500,5", 150050],
    ["1500.25", 150025],
    ["1.500", 150000],
    ["1.500,25", 150025],
    [" 12 ", 1200],
    [12.5, 1250],
    ["", null],
    ["  ", null],
    ["0x10", null],
    ["1e3", null],
    ["-5", null],
    ["Infinity", null],
    [Number.POSITIVE_INFINITY, null],
    ["1,234.5", null],
    [undefined, null],
  ];
  for (const [value, expected] of cases) {
    assert.equal(cash.parseCashAmountInputToCents(value), expected, String(value));
  }
});

test("a deletion that fails part way leaves the sale, its items, the stock and the audit as they were", async () => {
  await productStore.upsertDesktopOfflineProducts([product("p1", "0001", "Yerba", { stock: 10, precioVenta: 100, precioCompra: 60 })]);
  const charged = await sales.chargeCompositeSale(
    [{ productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 4, price: 100, subtotal: 400, isCustom: false }],
    { tipoPago: "efectivo", pagoEfectivo: 400, pagoVirtual: 0, total: 400 },
  );
  assert.equal(charged.ok, true, charged.error);
  const storePut = globalThis.IDBObjectStore.prototype.put;
  globalThis.IDBObjectStore.prototype.put = function put(...args) {
    if (this.name === STORES.offlineAudit) {
      throw new DOMException("Disco lleno", "QuotaExceededError");
    }
    return storePut.apply(this, args);
  };
  try {
    await assert.rejects(cash.deleteCashSaleById(charged.saleId), { message: "No se pudo eliminar la venta local." });
    await seed(STORES.cashClosures, [{ id: "K1", closureKey: "k1", kioscoId: TENANT, createdAt: today(9) }]).catch(() => {});
  } finally {
    globalThis.IDBObjectStore.prototype.put = storePut;
  }
  assert.equal((await productStore.getProductById("p1")).stock, 6);
  assert.deepEqual((await rows(STORES.sales)).map((row) => row.id), [charged.saleId]);
  assert.equal((await rows(STORES.saleItems)).length, 1);
  assert.deepEqual(await rows(STORES.offlineAudit), []);

  await seed(STORES.cashClosures, [{ id: "K1", closureKey: "k1", kioscoId: TENANT, createdAt: today(9) }]);
  globalThis.IDBObjectStore.prototype.put = function put(...args) {
    if (this.name === STORES.offlineAudit) {
      throw new DOMException("Disco lleno", "QuotaExceededError");
    }
    return storePut.apply(this, args);
  };
  try {
    await assert.rejects(cash.deleteCashClosureByIdWithSync("K1"), { message: "No se pudo eliminar cierre local." });
  } finally {
    globalThis.IDBObjectStore.prototype.put = storePut;
  }
  assert.deepEqual((await rows(STORES.cashClosures)).map((row) => row.id), ["K1"]);
});
