// The owner's shift operations of a local-only session, on a real (fake-indexeddb) database:
// who may run them, the caches and audit entries they write, and the end of a shift, which
// closes everything the employee has open in one transaction.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let shifts;
let db;
let store;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  store = await import("../../../frontend/js/core/session/local_identity_store.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

const TENANT = "offline_business_1";
const OWNER = { tenantId: TENANT, userId: "offline_owner_1", role: "empleador", username: "Lucia", authMode: "desktop_offline", localOnly: true };

beforeEach(async () => {
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  await seedAccounts();
});

async function seedAccounts() {
  const accounts = [
    { id: "emp_ana", businessId: TENANT, role: "employee", email: "ana@example.com", displayName: "Ana", status: "active" },
    { id: "emp_beto", businessId: TENANT, role: "employee", email: "beto@example.com", displayName: "Beto", status: "active" },
    { id: "emp_off", businessId: TENANT, role: "employee", email: "off@example.com", status: "inactive" },
    { id: "emp_other", businessId: "otro", role: "employee", email: "x@example.com" },
    { id: "offline_owner_1", businessId: TENANT, role: "owner", email: "lucia@example.com" },
  ];
  for (const account of accounts) {
    await store.saveOfflineUser({ ...account, passwordHash: "f".repeat(64), passwordSalt: "s" });
  }
  await signInLocally(OWNER, { email: "lucia@example.com", passwordHash: "f".repeat(64), passwordSalt: "s" });
}

const at = (minute) => `2026-05-04T1${minute}:00:00.000Z`;

// Ana's open records of every kind, and records that the end must leave alone.
async function seedAnaDay() {
  await seed(STORES.sales, [
    { id: "v1", kioscoId: TENANT, userId: "emp_ana", tipoPago: "efectivo", total: 1000.1, pagoEfectivo: 1000.1, pagoVirtual: 0, cajaCerrada: false, createdAt: at(1) },
    { id: "v2", kioscoId: TENANT, usuarioUid: "emp_ana", tipoPago: "virtual", total: 250.2, createdAt: at(2) },
    { id: "v3", kioscoId: TENANT, userId: "emp_ana", tipoPago: "mixto", total: 300, pagoEfectivo: 100, pagoVirtual: 200, createdAt: at(3) },
    { id: "v-closed", kioscoId: TENANT, userId: "emp_ana", total: 9999, cajaCerrada: true, createdAt: at(3) },
    { id: "v-beto", kioscoId: TENANT, userId: "emp_beto", total: 77, createdAt: at(4) },
    { id: "v-other", kioscoId: "otro", userId: "emp_ana", total: 55, createdAt: at(4) },
  ]);
  await seed(STORES.saleItems, [
    { id: "i1", saleId: "v1" },
    { id: "i2", saleId: "v1" },
    { id: "i3", saleId: "v2" },
    { id: "i-beto", saleId: "v-beto" },
  ]);
  await seed(STORES.cashMovements, [
    { id: "m1", tenantId: TENANT, usuarioUid: "emp_ana", tipo: "retiro_caja", monto: 150.3, closureId: "", createdAt: at(2) },
    { id: "m-done", tenantId: TENANT, usuarioUid: "emp_ana", tipo: "retiro_caja", monto: 500, closureId: "OLD", createdAt: at(1) },
    { id: "m-beto", tenantId: TENANT, usuarioUid: "emp_beto", tipo: "retiro_caja", monto: 20, closureId: "", createdAt: at(2) },
  ]);
  await seed(STORES.customSales, [
    { id: "c1", tenantId: TENANT, ticketId: "T1", userId: "emp_ana", estado: "confirmed", total: 40, pagoEfectivo: 40, pagoVirtual: 0, cajaCerradaCustom: false, createdAt: at(2) },
    { id: "c2", tenantId: TENANT, ticketId: "T2", usuarioUid: "emp_ana", total: 60, pagoEfectivo: 0, pagoVirtual: 60, cajaCerradaCustom: false, createdAt: at(3) },
    { id: "c-failed", tenantId: TENANT, ticketId: "T3", userId: "emp_ana", estado: "failed", total: 5, pagoEfectivo: 5, createdAt: at(3) },
    { id: "c-beto", tenantId: TENANT, ticketId: "T4", userId: "emp_beto", total: 8, pagoEfectivo: 8, cajaCerradaCustom: false, createdAt: at(3) },
  ]);
  await seed(STORES.fiadoPayments, [
    { id: "p1", businessId: TENANT, tenantId: TENANT, usuarioUidCobro: "emp_ana", tipoPago: "mixto", pagoEfectivo: 30, pagoVirtual: 20, totalCobrado: 50, cajaCerrada: false, cashClosedKey: 0, createdAtMs: 1 },
    { id: "p-beto", businessId: TENANT, tenantId: TENANT, usuarioUidCobro: "emp_beto", pagoEfectivo: 10, pagoVirtual: 0, totalCobrado: 10, cajaCerrada: false, cashClosedKey: 0, createdAtMs: 2 },
  ]);
}

test("who may run the local operations, and which employee", async () => {
  // Signed in as an employee, whatever session is handed in: the owner's, or none.
  const ana = { tenantId: TENANT, userId: "emp_ana", role: "empleado", authMode: "desktop_offline", localOnly: true };
  await signInLocally(ana, { email: "ana@example.com", displayName: "Ana" });
  for (const session of [OWNER, { ...ana, role: "empleador" }, undefined]) {
    for (const run of [
      () => shifts.startEmployeeShift("emp_beto", 100, { session }),
      () => shifts.updateEmployeeShiftStartCash("emp_beto", 100, "", { session }),
      () => shifts.endEmployeeShift("emp_beto", { session }),
    ]) {
      assert.deepEqual(await run(), { ok: false, error: "Solo el empleador puede administrar turnos en modo offline." });
    }
  }
  await signInLocally(OWNER, { email: "lucia@example.com" });
  const cases = [
    [OWNER, "nadie", "El empleado no existe."],
    [OWNER, "emp_other", "El empleado no pertenece a este negocio."],
    [OWNER, "offline_owner_1", "El usuario seleccionado no es un empleado."],
    [OWNER, "emp_off", "El empleado no esta activo."],
  ];
  for (const [session, uid, error] of cases) {
    for (const run of [
      () => shifts.startEmployeeShift(uid, 100, { session }),
      () => shifts.updateEmployeeShiftStartCash(uid, 100, "", { session }),
      () => shifts.endEmployeeShift(uid, { session }),
    ]) {
      assert.deepEqual(await run(), { ok: false, error }, `${uid} ${session.role}`);
    }
  }
  const inputs = [
    ["", 10, "Debes seleccionar un empleado."],
    ["emp_ana", -1, "El inicio de caja es invalido."],
    ["emp_ana", "diez", "El inicio de caja es invalido."],
    ["emp_ana", "", "El inicio de caja es invalido."],
    ["emp_ana", null, "El inicio de caja es invalido."],
  ];
  for (const [uid, amount, error] of inputs) {
    assert.deepEqual(await shifts.startEmployeeShift(uid, amount, { session: OWNER }), { ok: false, error });
  }
  assert.equal((await shifts.startEmployeeShift("emp_ana", 0, { session: OWNER })).ok, true);
});

test("a local start writes both caches and the audit; a second start replaces the first", async () => {
  const first = await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
  assert.equal(first.ok, true);
  assert.match(first.data.turno.idTurno, /^LOCAL-SHIFT-\d+$/);
  assert.deepEqual({ ...first.data.turno, idTurno: "" }, { idTurno: "", employeeUid: "emp_ana", inicioCaja: 500, active: true, localOnly: true });
  assert.equal(first.data.employee.id, "emp_ana");
  assert.equal("passwordHash" in first.data.employee, false);
  await new Promise((resolve) => setTimeout(resolve, 2));
  const second = await shifts.startEmployeeShift("emp_ana", 700, { session: OWNER });
  const snapshot = shifts.getOwnerShiftCashSnapshotLocal(TENANT);
  assert.deepEqual(snapshot.activeEmployeeShifts, [{ employeeUid: "emp_ana", shiftId: second.data.turno.idTurno, startCashAmount: 700 }]);
  assert.equal(snapshot.startCashAmount, 700);
  const anaSession = { tenantId: TENANT, userId: "emp_ana", role: "empleado" };
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(anaSession), { active: true, emergency: false, inicioCaja: 700, idTurno: second.data.turno.idTurno });
  const audit = (await rows(STORES.offlineAudit)).filter((entry) => entry.type === "offline_shift_started");
  assert.equal(audit.length, 2);
  assert.deepEqual(audit.find((entry) => entry.details.inicioCaja === 700).details, { employeeUid: "emp_ana", inicioCaja: 700, shiftId: second.data.turno.idTurno });
  assert.equal(audit[0].actorUserId, "offline_owner_1");
  assert.equal(audit[0].actorRole, "empleador");
});

test("a local start-cash change needs an open shift and says when nothing changed", async () => {
  assert.deepEqual(await shifts.updateEmployeeShiftStartCash("emp_ana", 100, "", { session: OWNER }), {
    ok: false,
    error: "El empleado no tiene turno activo para editar.",
  });
  const started = await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
  const changed = await shifts.updateEmployeeShiftStartCash("emp_ana", 650.5, "no se usa", { session: OWNER });
  assert.equal(changed.ok, true);
  assert.deepEqual(changed.data.turno, { employeeUid: "emp_ana", inicioCajaAntes: 500, inicioCaja: 650.5, active: true, localOnly: true });
  assert.equal(changed.data.unchanged, false);
  assert.equal((await shifts.updateEmployeeShiftStartCash("emp_ana", 650.501, "", { session: OWNER })).data.unchanged, true);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).activeEmployeeShifts, [
    { employeeUid: "emp_ana", shiftId: started.data.turno.idTurno, startCashAmount: 650.5 },
  ]);
  const audit = (await rows(STORES.offlineAudit)).filter((entry) => entry.type === "offline_shift_start_cash_updated");
  assert.equal(audit.length, 2);
  assert.deepEqual(audit.find((entry) => entry.details.previousAmount === 500).details, {
    employeeUid: "emp_ana",
    previousAmount: 500,
    nextAmount: 650.5,
    shiftId: started.data.turno.idTurno,
  });
});

test("ending a shift closes the employee's sales, withdrawals and collections in one closure and her custom sales in a custom closure", async () => {
  await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
  await shifts.startEmployeeShift("emp_beto", 80, { session: OWNER });
  await seedAnaDay();
  const ended = await shifts.endEmployeeShift("emp_ana", { session: OWNER });
  assert.equal(ended.ok, true, ended.error);
  // Cash: 1000.10 + 100 (stock) + 30 (collection) + 40 (custom); non-cash: 250.20 + 200 + 20 + 60.
  assert.deepEqual(ended.data.turno, {
    employeeUid: "emp_ana",
    inicioCaja: 500,
    totalEfectivo: 1170.1,
    totalVirtual: 530.2,
    retirosCaja: 150.3,
    montoCierreCaja: 2050,
    localOnly: true,
  });
  const [closure] = await rows(STORES.cashClosures);
  assert.match(closure.id, /^LOCAL-CAJA-EMPLEADO-emp_ana-\d+$/);
  assert.equal(closure.idCaja, closure.id);
  assert.match(closure.closureKey, new RegExp(`^${TENANT}:emp_ana:\\d{4}-\\d{2}-\\d{2}T`));
  assert.deepEqual(
    {
      kioscoId: closure.kioscoId,
      tenantId: closure.tenantId,
      scopeKey: closure.scopeKey,
      userId: closure.userId,
      usuarioUid: closure.usuarioUid,
      username: closure.username,
      role: closure.role,
      salesCount: closure.salesCount,
      fiadoPaymentsCount: closure.fiadoPaymentsCount,
      total: closure.total,
      totalCaja: closure.totalCaja,
      totalCajaAntesRetiros: closure.totalCajaAntesRetiros,
      inicioCaja: closure.inicioCaja,
      efectivoVentas: closure.efectivoVentas,
      efectivoEntregar: closure.efectivoEntregar,
      virtualEntregar: closure.virtualEntregar,
      retirosCaja: closure.retirosCaja,
      retirosCount: closure.retirosCount,
      movimientosCajaIds: closure.movimientosCajaIds,
      synced: closure.synced,
    },
    {
      kioscoId: TENANT,
      tenantId: TENANT,
      scopeKey: "emp_ana",
      userId: "emp_ana",
      usuarioUid: "emp_ana",
      username: "Ana",
      role: "empleado",
      salesCount: 4,
      fiadoPaymentsCount: 1,
      // The custom sales (40 cash, 60 non-cash) are in their own closure, as a cash close
      // writes them.
      total: 1950,
      totalCaja: 1950,
      totalCajaAntesRetiros: 2100.3,
      inicioCaja: 500,
      efectivoVentas: 1130.1,
      efectivoEntregar: 1479.8,
      virtualEntregar: 470.2,
      retirosCaja: 150.3,
      retirosCount: 1,
      movimientosCajaIds: ["m1"],
      synced: false,
    },
  );
  assert.equal(closure.createdAt, closure.fechaCierre);

  // Ana's open sales left with their items; what was closed before and others' records stay.
  assert.deepEqual((await rows(STORES.sales)).map((sale) => sale.id).sort(), ["v-beto", "v-closed", "v-other"]);
  assert.deepEqual((await rows(STORES.saleItems)).map((item) => item.id), ["i-beto"]);
  const movements = Object.fromEntries((await rows(STORES.cashMovements)).map((row) => [row.id, row.closureId]));
  assert.deepEqual(movements, { m1: closure.id, "m-done": "OLD", "m-beto": "" });
  const [customClosure] = await rows(STORES.customClosures);
  assert.match(customClosure.id, /^LOCAL-CUSTOM-CAJA-EMPLEADO-emp_ana-\d+$/);
  assert.deepEqual(ended.data.customClosure, customClosure);
  assert.deepEqual(
    [customClosure.userId, customClosure.totalCustom, customClosure.totalCustomEfectivo, customClosure.totalCustomVirtual, customClosure.salesCountCustom, customClosure.synced],
    ["emp_ana", 100, 40, 60, 2, false],
  );
  const custom = Object.fromEntries((await rows(STORES.customSales)).map((row) => [row.id, [row.cajaCerradaCustom === true, row.cajaCustomId ?? null]]));
  assert.deepEqual(custom, { c1: [true, customClosure.id], c2: [true, customClosure.id], "c-failed": [false, null], "c-beto": [false, null] });
  const payments = Object.fromEntries((await rows(STORES.fiadoPayments)).map((row) => [row.id, [row.cajaCerrada, row.cashClosedKey, row.closureId ?? null]]));
  assert.deepEqual(payments, { p1: [true, 1, closure.id], "p-beto": [false, 0, null] });

  // The caches: Ana left the owner's view, her own cache says inactive; Beto stays.
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, { emp_beto: 80 });
  assert.equal(shifts.getEmployeeOfflineShiftState({ tenantId: TENANT, userId: "emp_ana", role: "empleado" }).active, false);
  const audit = (await rows(STORES.offlineAudit)).filter((entry) => entry.type === "offline_shift_ended");
  assert.deepEqual(audit.map((entry) => entry.details), [{ employeeUid: "emp_ana", inicioCaja: 500 }]);

  // Nothing is left to close: a second end is refused and writes nothing.
  assert.deepEqual(await shifts.endEmployeeShift("emp_ana", { session: OWNER }), {
    ok: false,
    error: "El empleado no tiene turno activo ni ventas pendientes.",
  });
  assert.equal((await rows(STORES.cashClosures)).length, 1);
});

test("open records without an open shift are still closed; a shift without records writes no closure", async () => {
  await seed(STORES.cashMovements, [{ id: "m1", tenantId: TENANT, usuarioUid: "emp_ana", tipo: "retiro_caja", monto: 10, closureId: "", createdAt: at(1) }]);
  const onlyWithdrawal = await shifts.endEmployeeShift("emp_ana", { session: OWNER });
  assert.equal(onlyWithdrawal.ok, true);
  assert.equal(onlyWithdrawal.data.turno.montoCierreCaja, -10);
  assert.equal((await rows(STORES.cashClosures)).length, 1);

  await shifts.startEmployeeShift("emp_beto", 300, { session: OWNER });
  const empty = await shifts.endEmployeeShift("emp_beto", { session: OWNER });
  assert.equal(empty.ok, true);
  assert.deepEqual(empty.data.turno, { employeeUid: "emp_beto", inicioCaja: 300, totalEfectivo: 0, totalVirtual: 0, retirosCaja: 0, montoCierreCaja: 300, localOnly: true });
  assert.equal(empty.data.closure, null);
  assert.equal((await rows(STORES.cashClosures)).length, 1);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, {});
});

test("a failure while ending leaves the shift and every record as they were", async () => {
  await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
  await seedAnaDay();
  const before = {};
  for (const name of [STORES.sales, STORES.saleItems, STORES.cashMovements, STORES.customSales, STORES.fiadoPayments]) {
    before[name] = await rows(name);
  }
  // The last write of the transaction (the collection) fails, as a storage fault would.
  const proto = globalThis.IDBObjectStore.prototype;
  const realPut = proto.put;
  proto.put = function put(value, key) {
    if (value?.id === "p1" && value.cajaCerrada === true) {
      throw new DOMException("Fallo de escritura simulado", "UnknownError");
    }
    return realPut.call(this, value, key);
  };
  let answer;
  try {
    answer = await shifts.endEmployeeShift("emp_ana", { session: OWNER });
  } finally {
    proto.put = realPut;
  }
  assert.deepEqual(answer, { ok: false, error: "No se pudo cerrar el turno del empleado." });
  assert.deepEqual(await rows(STORES.cashClosures), []);
  for (const [name, stored] of Object.entries(before)) {
    assert.deepEqual(await rows(name), stored, name);
  }
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, { emp_ana: 500 });
  assert.equal(shifts.getEmployeeOfflineShiftState({ tenantId: TENANT, userId: "emp_ana", role: "empleado" }).active, true);
});

test("a local-only session asks nothing of the cloud when refreshing the employee's cache", async () => {
  const ana = { tenantId: TENANT, userId: "emp_ana", role: "empleado", authMode: "desktop_offline" };
  await shifts.ensureEmployeeEmergencyOfflineShiftStart(ana);
  const answer = await shifts.syncMyShiftStatusCache(ana);
  assert.equal(answer.ok, true);
  assert.equal(answer.skipped, true);
  assert.equal(answer.localOnly, true);
  assert.equal(answer.state.emergency, true);
  assert.deepEqual(await shifts.syncMyShiftStatusCache(OWNER), { ok: true, skipped: true });
});

// A small day: two units of one product at 100 (cost 60) and a custom line of 80.
async function seedSmallDay() {
  await seed(STORES.sales, [
    { id: "v1", kioscoId: TENANT, userId: "emp_ana", usuarioUid: "emp_ana", usuarioNombre: "Ana", role: "empleado", tipoPago: "efectivo", total: 200, totalCost: 120, gananciaReal: 80, itemsCount: 2, cajaCerrada: false, createdAt: at(1) },
  ]);
  await seed(STORES.saleItems, [
    { id: "i1", saleId: "v1", kioscoId: TENANT, productId: "p1", barcode: "0012345678905", name: "Alfajor", saleType: "unidad", quantity: 2, unitPrice: 100, unitProviderCost: 60, subtotal: 200, subtotalCost: 120, gananciaRealVenta: 80 },
  ]);
  await seed(STORES.customSales, [
    { id: "c1", tenantId: TENANT, ticketId: "T1", userId: "emp_ana", usuarioUid: "emp_ana", username: "Ana", role: "empleado", estado: "confirmed", total: 80, pagoEfectivo: 80, pagoVirtual: 0, itemsCount: 1, cajaCerradaCustom: false, createdAt: at(2) },
  ]);
}

const STOCK_FIGURES = [
  "kioscoId", "scopeKey", "userId", "role", "dateKey", "inicioCaja", "salesCount", "stockSalesCount", "fiadoPaymentsCount", "itemsCount",
  "totalAmount", "totalCaja", "efectivoVentas", "efectivoEntregar", "virtualEntregar", "totalCajaAntesRetiros", "retirosCaja",
  "retirosCount", "movimientosCajaIds", "movimientosCajaResumen", "totalCost", "profitAmount", "GanaciaRealCaja", "productosIncluidos",
  "promocionesIncluidas", "synced",
];
const CUSTOM_FIGURES = ["tenantId", "dateKey", "scopeKey", "userId", "role", "totalCustom", "totalCustomEfectivo", "totalCustomVirtual", "salesCountCustom", "itemsCountCustom", "synced"];
const pick = (record, fields) => Object.fromEntries(fields.map((field) => [field, record[field]]));

async function dayRecords() {
  return {
    closures: (await rows(STORES.cashClosures)).map((closure) => pick(closure, STOCK_FIGURES)),
    customClosures: (await rows(STORES.customClosures)).map((closure) => pick(closure, CUSTOM_FIGURES)),
    sales: await rows(STORES.sales),
    saleItems: await rows(STORES.saleItems),
    openCustom: (await rows(STORES.customSales)).filter((sale) => sale.cajaCerradaCustom !== true),
  };
}

test("the owner's end of a shift leaves the records the employee's own close leaves for the same day", async () => {
  const { closeTodayShift } = await import("../../../frontend/js/cash/cash_closure.js");
  await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
  await seedSmallDay();
  const ended = await shifts.endEmployeeShift("emp_ana", { session: OWNER });
  assert.equal(ended.ok, true, ended.error);
  // What the employee hands over: start 500, the product 200 and the custom line 80.
  assert.equal(ended.data.turno.montoCierreCaja, 780);
  const byOwner = await dayRecords();

  await deleteDatabase("quelmarDB");
  localStorage.clear();
  await seedAccounts();
  await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
  await seedSmallDay();
  const ana = { tenantId: TENANT, userId: "emp_ana", role: "empleado", username: "Ana", authMode: "desktop_offline", localOnly: true };
  await signInLocally(ana, { email: "ana@example.com", displayName: "Ana" });
  const closed = await closeTodayShift({ scope: "mine", session: ana });
  assert.equal(closed.ok, true, closed.error);
  const byEmployee = await dayRecords();

  assert.deepEqual(byOwner, byEmployee);
  const [closure] = byOwner.closures;
  assert.deepEqual(
    [closure.productosIncluidos.length, closure.productosIncluidos[0].idProducto, closure.productosIncluidos[0].cantidadVendido],
    [1, "0012345678905", 2],
  );
  assert.deepEqual([closure.totalCost, closure.profitAmount, closure.itemsCount, closure.totalCaja], [120, 80, 2, 700]);
  assert.deepEqual(byOwner.customClosures.map((entry) => [entry.totalCustom, entry.salesCountCustom]), [[80, 1]]);
  assert.deepEqual([byOwner.sales, byOwner.saleItems, byOwner.openCustom], [[], [], []]);
});

test("a shift its employee closed herself is closed in the owner's view; ending it again says so", async () => {
  const { closeTodayShift } = await import("../../../frontend/js/cash/cash_closure.js");
  const cash = await import("../../../frontend/js/cash/cash.js");
  const ana = { tenantId: TENANT, userId: "emp_ana", role: "empleado", username: "Ana", authMode: "desktop_offline", localOnly: true };
  await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
  await shifts.startEmployeeShift("emp_beto", 300, { session: OWNER });
  await seedSmallDay();
  await signInLocally(ana, { email: "ana@example.com", displayName: "Ana" });
  assert.equal((await closeTodayShift({ scope: "mine", session: ana })).ok, true);
  await signInLocally(OWNER, { email: "lucia@example.com" });

  // The fresh path (her close ends her entry in the owner's cache) and a cache stored before
  // that, where only her own cache was marked inactive: both read as closed.
  const stale = async () => {
    localStorage.clear();
    await shifts.registerOwnerShiftStartLocal(TENANT, "emp_ana", `LOCAL-SHIFT-${Date.now() - 60000}`, 500);
    await shifts.registerOwnerShiftStartLocal(TENANT, "emp_beto", `LOCAL-SHIFT-${Date.now() - 60000}`, 300);
    await shifts.markEmployeeShiftCacheInactive(ana);
  };
  for (const [label, prepare] of [["fresh", () => undefined], ["stored before", stale]]) {
    await prepare();
    const snapshot = shifts.getOwnerShiftCashSnapshotLocal(TENANT);
    assert.deepEqual(snapshot.activeEmployeeShifts.map((entry) => entry.employeeUid), ["emp_beto"], label);
    assert.deepEqual([snapshot.startCashAmount, snapshot.employeeStartCashAmount, snapshot.activeShiftCount], [300, 300, 1], label);
    await signInLocally(OWNER, { email: "lucia@example.com" });
    cash.invalidateCashRuntimeCache();
    const owner = await cash.getCashSnapshotForToday();
    assert.equal(owner.ok, true, owner.error);
    assert.deepEqual(owner.activeEmployeeShifts.map((entry) => entry.employeeUid), ["emp_beto"], label);
    assert.equal(owner.summary.startCashAmount, 300, label);
    assert.deepEqual(await shifts.endEmployeeShift("emp_ana", { session: OWNER }), {
      ok: false,
      error: "El empleado no tiene turno activo ni ventas pendientes.",
    });
    assert.deepEqual(await shifts.updateEmployeeShiftStartCash("emp_ana", 10, "", { session: OWNER }), {
      ok: false,
      error: "El empleado no tiene turno activo para editar.",
    });
  }
  assert.equal((await rows(STORES.cashClosures)).length, 1);
});

test("a seller is named as the owner wrote her name, whoever closes her box", async () => {
  const { closeTodayShift } = await import("../../../frontend/js/cash/cash_closure.js");
  const { readStoredLocalActor } = await import("../../../frontend/js/core/session/acting_session.js");
  const ana = { tenantId: TENANT, userId: "emp_ana", role: "empleado", authMode: "desktop_offline", localOnly: true };
  // The account as the employees screen stores it: the login copy of the name is lower-cased.
  const given = { email: "ana@example.com", displayName: "Ana Lopez", username: "Ana Lopez" };
  const closes = [
    ["the owner ends her shift", () => shifts.endEmployeeShift("emp_ana", { session: OWNER })],
    [
      "she closes her own box",
      async () => {
        await signInLocally({ ...ana, username: "Ana Lopez" }, given);
        assert.equal((await readStoredLocalActor()).username, "Ana Lopez");
        return closeTodayShift({ scope: "mine", session: ana });
      },
    ],
  ];
  for (const [how, close] of closes) {
    await deleteDatabase("quelmarDB");
    localStorage.clear();
    await seedAccounts();
    await store.saveOfflineUser({ id: "emp_ana", businessId: TENANT, role: "employee", status: "active", ...given, passwordHash: "f".repeat(64), passwordSalt: "s" });
    assert.equal((await store.findOfflineUserById("emp_ana")).username, "ana lopez", "the stored login copy");
    await shifts.startEmployeeShift("emp_ana", 500, { session: OWNER });
    // A sale that carries her id alone: the close names her.
    await seed(STORES.sales, [{ id: "v1", kioscoId: TENANT, userId: "emp_ana", tipoPago: "efectivo", total: 200, createdAt: at(1) }]);
    const answer = await close();
    assert.equal(answer.ok, true, `${how}: ${answer.error}`);
    assert.deepEqual((await rows(STORES.cashClosures)).map((closure) => closure.username), ["Ana Lopez"], how);
  }
});
