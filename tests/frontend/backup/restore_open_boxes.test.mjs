// A restore of a backup in the middle of the day, on a real (fake-indexeddb) database and the fake
// shell of files. The file holds no box, and the start cash in the drawer is still there after a
// restore: the open boxes and shifts stay open with their start cash and count what the restored
// records hold; the confirmation names the boxes that stay open and today's records the file
// replaces, whichever sections are restored. No start cash ever leaves the day without a closure.

import "../helpers/argentina_time_zone.mjs";
import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { BUSINESS_A, businessRows, createFakeFileShell, sessionRecord } from "./backup_fixture.mjs";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let db;
let cash;
let shifts;
let backup;
let kept;
let schema;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  db = await import("../../../frontend/js/core/storage/db.js");
  cash = await import("../../../frontend/js/cash/cash.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  backup = await import("../../../frontend/js/backup/offline_backup.js");
  kept = await import("../../../frontend/js/core/storage/kept_local_state.js");
  schema = await import("../../../frontend/js/backup/offline_backup_schema.js");
});
after(() => {
  removeFakeShell();
  page.uninstall();
});

let fake;
beforeEach(async () => {
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  cash.invalidateCashRuntimeCache();
  fake = createFakeFileShell();
  installFakeShell(fake.answers);
});

async function putRows(rowsByStore) {
  for (const [store, records] of Object.entries(rowsByStore)) {
    await seed(store, records);
  }
}

const todayAt = (hour, minute = 0) => {
  const date = new Date();
  date.setHours(hour, minute, 0, 0);
  return date.toISOString();
};

const cents = (amount) => Math.round(Number(amount) * 100);

async function restoreFile(path) {
  fake.state.pickFile = path;
  const asked = [];
  const result = await backup.restoreOfflineBackupFromPicker({
    expectedBusinessId: BUSINESS_A,
    onBeforeRestore: (summary) => {
      asked.push(summary.replaced);
      return true;
    },
  });
  assert.equal(result.ok, true);
  cash.invalidateCashRuntimeCache();
  return backup.describeRestoreReplacements(asked[0]);
}

test("yesterday's backup restored mid-day: the boxes stay open with their start cash and count the restored records", async () => {
  const yesterday = businessRows(BUSINESS_A);
  await putRows(yesterday);
  await db.putOfflineBusinessRecord({ businessId: BUSINESS_A, businessName: "Almacen Central", savedAt: 1 });
  await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, "biz_a_owner", "owner"));
  const exported = await backup.createOfflineBackup({ businessId: BUSINESS_A, appVersion: "0.3.4", selectedSectionIds: ["sales", "cash"] });

  // Today: the owner's box with 2,000, an employee's shift with 500, three sales, a withdrawal.
  const opened = await cash.startEmployerCashbox({ inicioCaja: 2000 });
  assert.equal(opened.ok, true, opened.error);
  assert.equal((await shifts.startEmployeeShift("biz_a_emp", 500)).ok, true);
  await putRows({
    sales: [1, 2, 3].map((n) => ({ id: `today_${n}`, kioscoId: BUSINESS_A, userId: "biz_a_owner", tipoPago: "efectivo", total: 100, createdAt: todayAt(9 + n) })),
  });
  const withdrawal = await cash.registerCashMovement({ monto: 100, descripcion: "Proveedor" });
  assert.equal(withdrawal.ok, true, withdrawal.error);

  assert.deepEqual(await restoreFile(exported.path), {
    openBoxes: "caja del empleador (inicio $2000.00), turno de biz_a_emp (inicio $500.00)",
    todayRecords: "3 ventas, 1 retiro",
  });

  // The stores hold yesterday's records; the boxes are as they were, counting them.
  const stores = (await db.exportLocalDatabaseSnapshot({ storeNames: ["sales", "cashMovements"] })).stores;
  assert.deepEqual(stores.sales.map((row) => row.id), ["biz_a_sale1"]);
  assert.deepEqual(stores.cashMovements.map((row) => row.id), ["biz_a_mov1"]);
  const open = () => {
    const box = shifts.getOwnerCashboxLocalState(BUSINESS_A);
    assert.deepEqual([box.active, box.inicioCaja], [true, 2000]);
    assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(BUSINESS_A).byEmployee, { biz_a_emp: 500 });
    assert.equal(shifts.getEmployeeOfflineShiftState({ tenantId: BUSINESS_A, userId: "biz_a_emp", role: "empleado" }).active, true);
  };
  open();
  const { summary } = await cash.getCashSnapshotForToday();
  assert.deepEqual([summary.startCashAmount, summary.ownerCashboxActive, summary.withdrawalsAmount], [2500, true, 0]);

  // A later start that lost local storage brings back the same open boxes.
  localStorage.clear();
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await kept.bringBackKeptItems();
  open();
});

test("the confirmation's words: no box open is ninguna, no record of today is ninguno, one and many", () => {
  assert.deepEqual(backup.describeRestoreReplacements({ ownerCashbox: null, employeeShifts: [], todayRecords: [] }), {
    openBoxes: "ninguna",
    todayRecords: "ninguno",
  });
  assert.deepEqual(
    backup.describeRestoreReplacements({
      ownerCashbox: { startCash: 0 },
      employeeShifts: [{ employeeUid: "u1", name: "", startCash: 12.5 }],
      todayRecords: [
        { storeName: "customSales", count: 1 },
        { storeName: "fiadoPayments", count: 2 },
        { storeName: "cashClosures", count: 2 },
        { storeName: "cashMovements", count: 1 },
        { storeName: "sales", count: 0 },
      ],
    }),
    {
      openBoxes: "caja del empleador (inicio $0.00), turno de u1 (inicio $12.50)",
      todayRecords: "1 venta personalizada, 2 cobros FIADO, 2 cierres de caja, 1 retiro",
    },
  );
});

// A close after the backup puts a start cash in a closure the file does not hold: the restore
// makes each box the box it was when the file was made, with the start cash it had then (the
// owner's, though a box was opened again since; the employee's shift reopened), so it is in an
// open box once and the next close hands it over.
test("today's closures the file does not hold give each box the start cash it had when the file was made", async () => {
  await seedBusinessA([[ANA, "Ana"]]);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 700.3 })).ok, true);
  assert.equal((await shifts.startEmployeeShift(ANA, 500)).ok, true);
  const exported = await backup.createOfflineBackup({ businessId: BUSINESS_A, selectedSectionIds: ["cash"] });

  await putRows({ sales: [sale(ANA, 40.4)] });
  assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
  assert.equal((await shifts.endEmployeeShift(ANA)).ok, true);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 100 })).ok, true);
  assert.equal(await startCashAccountedCents(), 130030);

  assert.deepEqual(await restoreFile(exported.path), {
    openBoxes: "caja del empleador (inicio $700.30), turno de Ana (inicio $500.00, vuelve a abrirse)",
    todayRecords: "2 cierres de caja",
  });
  assert.deepEqual(boxesAsOpened(), { owner: 700.3, employees: { [ANA]: 500 } });
  assert.equal(shifts.getEmployeeOfflineShiftState({ tenantId: BUSINESS_A, userId: ANA, role: "empleado" }).active, true);
  assert.equal(await startCashAccountedCents(), 120030);
  const { summary } = await cash.getCashSnapshotForToday();
  assert.equal(cents(summary.startCashAmount), 120030);

  // The evening's closes hand over every start cash of the file's day (Ana sells again: an
  // employee's shift that ends with no record at all writes no closure).
  await putRows({ sales: [sale(ANA, 12.12, { hour: 18 })] });
  assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
  assert.equal((await shifts.endEmployeeShift(ANA)).ok, true);
  assert.deepEqual(boxesAsOpened(), { owner: null, employees: {} });
  assert.equal(await startCashAccountedCents(), 120030);
});

// The two days a restore once gave a start cash no one entered (the sum of the closures it
// removed): the box opened with $5,000 and the one with $10,000 come back with just that, and the
// close expects that start cash and the restored open records, after a restart too.
for (const day of [
  {
    name: "a $5,000 box, a sale and a withdrawal, the backup, the close, a $2,000 box, the restore",
    before: async () => {
      assert.equal((await cash.startEmployerCashbox({ inicioCaja: "5.000" })).ok, true);
      await putRows({ sales: [sale(OWNER_UID, 2834.9)] });
      assert.equal((await cash.registerCashMovement({ monto: 34.9, descripcion: "Bolsas" })).ok, true);
    },
    after: async () => {
      assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
      assert.equal((await cash.startEmployerCashbox({ inicioCaja: 2000 })).ok, true);
    },
    openBoxes: "caja del empleador (inicio $5000.00)",
    todayRecords: "1 cierre de caja",
    start: 500000,
    expected: 780000,
  },
  {
    name: "a $10,000 box with sales and a withdrawal at the backup, then closes of $10,000, $0 and $3,000.25, the restore",
    before: async () => {
      assert.equal((await cash.startEmployerCashbox({ inicioCaja: "10.000" })).ok, true);
      await putRows({ sales: [sale(OWNER_UID, 7000.22), sale(OWNER_UID, 675.25), sale(OWNER_UID, 99.99, { tipoPago: "virtual" })] });
      assert.equal((await cash.registerCashMovement({ monto: 100, descripcion: "Proveedor" })).ok, true);
    },
    after: async () => {
      assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
      assert.equal((await cash.startEmployerCashbox({ inicioCaja: 0 })).ok, true);
      await putRows({ sales: [sale(OWNER_UID, 50, { hour: 15 })] });
      assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
      assert.equal((await cash.startEmployerCashbox({ inicioCaja: "3.000,25" })).ok, true);
      await putRows({ sales: [sale(OWNER_UID, 10, { hour: 16 })] });
      assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
    },
    openBoxes: "caja del empleador (inicio $10000.00, vuelve a abrirse)",
    todayRecords: "3 cierres de caja",
    start: 1000000,
    expected: 1757547,
  },
]) {
  test(`the restore's start cash is the one a person entered: ${day.name}`, async () => {
    await seedBusinessA([]);
    await day.before();
    const atBackup = (await cash.getCashSnapshotForToday()).summary;
    assert.deepEqual([cents(atBackup.startCashAmount), cents(atBackup.expectedCashAmount)], [day.start, day.expected]);
    const exported = await backup.createOfflineBackup({ businessId: BUSINESS_A, selectedSectionIds: ["sales", "cash"] });
    await day.after();

    assert.deepEqual(await restoreFile(exported.path), { openBoxes: day.openBoxes, todayRecords: day.todayRecords });
    const shown = async () => {
      cash.invalidateCashRuntimeCache();
      const { summary } = await cash.getCashSnapshotForToday();
      return [boxesAsOpened().owner, cents(summary.startCashAmount), cents(summary.expectedCashAmount)];
    };
    assert.deepEqual(await shown(), [day.start / 100, day.start, day.expected]);
    // A later start that lost local storage brings back the same box.
    localStorage.clear();
    localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
    await kept.bringBackKeptItems();
    assert.deepEqual(await shown(), [day.start / 100, day.start, day.expected]);

    // The close hands over that start cash and the restored open records.
    const closed = await cash.closeTodayShift({ scope: "mine" });
    assert.equal(closed.ok, true, closed.error);
    const [closure] = (await rows("cashClosures")).filter((row) => row.dateKey === cash.buildCashDateKey());
    assert.deepEqual([cents(closure.inicioCaja), cents(closure.efectivoEntregar)], [day.start, day.expected]);
  });
}

// ---------------------------------------------------------------------------------------------
// The day of three boxes.

const OWNER_UID = "biz_a_owner";
const ANA = "biz_a_ana";
const BETO = "biz_a_beto";
const STARTS = { [OWNER_UID]: 10000.5, [ANA]: 5000, [BETO]: 3000.25 };
const DAY_START_CENTS = 1800075;
const BOXES_NAMED = "caja del empleador (inicio $10000.50), turno de Ana (inicio $5000.00), turno de Beto (inicio $3000.25)";

// Business A on the device: its record, the owner's stored session, and the local accounts of the
// owner and of the employees given as [id, name].
async function seedBusinessA(employees) {
  await db.putOfflineBusinessRecord({ businessId: BUSINESS_A, businessName: "Almacen Central", savedAt: 1 });
  await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, OWNER_UID, "owner"));
  await putRows({
    offlineUsers: [
      { id: OWNER_UID, businessId: BUSINESS_A, loginKey: "owner@biz_a.com", role: "owner", status: "active", displayName: "Lucia", passwordHash: "hash", passwordSalt: "salt" },
      ...employees.map(([id, name]) => ({ id, businessId: BUSINESS_A, loginKey: name.toLowerCase(), role: "employee", status: "active", displayName: name })),
    ],
  });
}

let saleNumber = 0;
function sale(userId, total, { tipoPago = "efectivo", hour = 10 } = {}) {
  saleNumber += 1;
  const cashPart = tipoPago === "efectivo" ? total : 0;
  return {
    id: `day_sale_${saleNumber}`,
    kioscoId: BUSINESS_A,
    userId,
    usuarioUid: userId,
    tipoPago,
    total,
    pagoEfectivo: cashPart,
    pagoVirtual: total - cashPart,
    itemsCount: 1,
    synced: false,
    cajaCerrada: false,
    createdAt: todayAt(hour, saleNumber % 60),
  };
}

function freeSale(userId, total, hour) {
  saleNumber += 1;
  const id = `day_free_${saleNumber}`;
  return { id, idVentaCustom: id, ticketId: `tk_${id}`, tenantId: BUSINESS_A, kioscoId: BUSINESS_A, userId, usuarioUid: userId, total, pagoEfectivo: total, pagoVirtual: 0, tipoPago: "efectivo", estado: "confirmed", cajaCerradaCustom: false, synced: false, createdAt: todayAt(hour, saleNumber % 60) };
}

function withdrawal(userId, amount, sourceId, hour) {
  saleNumber += 1;
  return { id: `day_mov_${saleNumber}`, tenantId: BUSINESS_A, scopeKey: userId, usuarioUid: userId, role: userId === OWNER_UID ? "empleador" : "empleado", sourceType: userId === OWNER_UID ? "owner_cashbox" : "employee_shift", sourceId, tipo: "retiro_caja", monto: amount, descripcion: "Proveedor", closureId: "", synced: false, createdAt: todayAt(hour, saleNumber % 60) };
}

// The start cash of the open boxes plus the start cash in today's closures, in cents.
async function startCashAccountedCents() {
  const snapshot = shifts.getOwnerShiftCashSnapshotLocal(BUSINESS_A);
  const open = cents(snapshot.ownerCashboxActive ? snapshot.ownerCashboxStartAmount : 0) + Object.values(snapshot.byEmployee).reduce((sum, amount) => sum + cents(amount), 0);
  const closed = (await rows("cashClosures")).filter((closure) => closure.dateKey === cash.buildCashDateKey()).reduce((sum, closure) => sum + cents(closure.inicioCaja), 0);
  return open + closed;
}

function boxesAsOpened() {
  const snapshot = shifts.getOwnerShiftCashSnapshotLocal(BUSINESS_A);
  return {
    owner: snapshot.ownerCashboxActive ? snapshot.ownerCashboxStartAmount : null,
    employees: snapshot.byEmployee,
  };
}

test("the day of three boxes: a restore of every section, then of each alone, keeps every start cash in an open box; each close totals to the cent", async () => {
  await seedBusinessA([[ANA, "Ana"], [BETO, "Beto"]]);

  // The boxes open in the morning.
  const opened = await cash.startEmployerCashbox({ inicioCaja: "10000,50" });
  assert.equal(opened.ok, true, opened.error);
  const anaShift = await shifts.startEmployeeShift(ANA, 5000);
  const betoShift = await shifts.startEmployeeShift(BETO, 3000.25);
  assert.equal(anaShift.ok && betoShift.ok, true);
  const anaShiftId = anaShift.data.turno.idTurno;
  const betoShiftId = betoShift.data.turno.idTurno;

  // Sales by each, a withdrawal from two boxes, a free sale; then the backups: every section in
  // one file, and each section in a file of its own.
  await putRows({
    sales: [sale(OWNER_UID, 1200.1), sale(OWNER_UID, 99.99, { tipoPago: "virtual" }), sale(ANA, 800.2), sale(ANA, 500, { tipoPago: "virtual" }), sale(BETO, 300.3)],
    customSales: [freeSale(ANA, 70.07, 10)],
    cashMovements: [withdrawal(ANA, 200.01, anaShiftId, 10)],
  });
  assert.equal((await cash.registerCashMovement({ monto: 100.05, descripcion: "Proveedor" })).ok, true);
  const sections = schema.OFFLINE_BACKUP_SECTIONS.map((section) => section.id);
  const whole = await backup.createOfflineBackup({ businessId: BUSINESS_A, selectedSectionIds: sections });
  const alone = {};
  for (const id of sections) {
    alone[id] = (await backup.createOfflineBackup({ businessId: BUSINESS_A, selectedSectionIds: [id] })).path;
  }

  // The afternoon: more sales by each, a withdrawal, a free sale.
  await putRows({
    sales: [sale(OWNER_UID, 50.5, { hour: 15 }), sale(ANA, 25.25, { hour: 15 }), sale(BETO, 10.1, { hour: 15 })],
    customSales: [freeSale(OWNER_UID, 5.05, 15)],
    cashMovements: [withdrawal(BETO, 1.01, betoShiftId, 15)],
  });
  assert.equal((await cash.registerCashMovement({ monto: 20, descripcion: "Flete" })).ok, true);
  const ownerCount = () => {
    const box = shifts.getOwnerCashboxLocalState(BUSINESS_A);
    return [box.retirosCajaAcumulados, box.retirosCount];
  };
  assert.deepEqual(ownerCount(), [120.05, 2]);

  // Every section restored: the three boxes stay open with their start cash.
  assert.deepEqual(await restoreFile(whole.path), {
    openBoxes: BOXES_NAMED,
    todayRecords: "3 ventas, 1 venta personalizada, 2 retiros",
  });
  assert.deepEqual(boxesAsOpened(), { owner: 10000.5, employees: { [ANA]: 5000, [BETO]: 3000.25 } });
  // The owner's box counts the withdrawals the file holds under its id, here and in its row.
  assert.deepEqual(ownerCount(), [100.05, 1]);
  localStorage.clear();
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await kept.bringBackKeptItems();
  assert.deepEqual(ownerCount(), [100.05, 1]);
  assert.deepEqual(boxesAsOpened(), { owner: 10000.5, employees: { [ANA]: 5000, [BETO]: 3000.25 } });
  assert.equal(await startCashAccountedCents(), DAY_START_CENTS);
  const { summary } = await cash.getCashSnapshotForToday();
  // The drawer: the three starts, the morning's cash (1200.10 + 800.20 + 300.30 + 70.07) less
  // its withdrawals (100.05 + 200.01).
  assert.equal(cents(summary.startCashAmount), DAY_START_CENTS);
  assert.equal(cents(summary.expectedCashAmount), DAY_START_CENTS + 237067 - 30006);

  // Each section alone, after a new record of today in it where the section has day records.
  const afterBackup = {
    sales: () => putRows({ sales: [sale(BETO, 7.77, { hour: 16 })] }),
    customSales: () => putRows({ customSales: [freeSale(OWNER_UID, 3.03, 16)] }),
    cash: async () => assert.equal((await cash.registerCashMovement({ monto: 2.02, descripcion: "Bolsas" })).ok, true),
  };
  const leaving = { sales: "1 venta", customSales: "1 venta personalizada", cash: "1 retiro" };
  for (const id of sections) {
    await afterBackup[id]?.();
    assert.deepEqual(await restoreFile(alone[id]), { openBoxes: BOXES_NAMED, todayRecords: leaving[id] ?? "ninguno" }, id);
    assert.deepEqual(boxesAsOpened(), { owner: 10000.5, employees: { [ANA]: 5000, [BETO]: 3000.25 } }, id);
    assert.equal(await startCashAccountedCents(), DAY_START_CENTS, id);
    assert.deepEqual(ownerCount(), [100.05, 1], id);
  }

  // The evening: the owner closes the own box, then each employee's shift.
  const ownerClose = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(ownerClose.ok, true, ownerClose.error);
  assert.equal(await startCashAccountedCents(), DAY_START_CENTS);
  for (const uid of [ANA, BETO]) {
    const ended = await shifts.endEmployeeShift(uid);
    assert.equal(ended.ok, true, ended.error);
    assert.equal(await startCashAccountedCents(), DAY_START_CENTS, uid);
  }
  assert.deepEqual(boxesAsOpened(), { owner: null, employees: {} });

  // Each closure hands over its start, the cash of the restored sales and less the restored
  // withdrawals, to the cent; the free sale goes in its own closure; together they are the
  // drawer the screen showed.
  const closures = (await rows("cashClosures")).filter((closure) => closure.dateKey === cash.buildCashDateKey());
  const figures = closures
    .map((closure) => [closure.userId, closure.inicioCaja, closure.efectivoVentas, closure.retirosCaja, closure.efectivoEntregar, closure.virtualEntregar])
    .sort();
  assert.deepEqual(figures, [
    [ANA, 5000, 800.2, 200.01, 5600.19, 500],
    [BETO, 3000.25, 300.3, 0, 3300.55, 0],
    [OWNER_UID, 10000.5, 1200.1, 100.05, 11100.55, 99.99],
  ]);
  for (const closure of closures) {
    assert.equal(cents(closure.efectivoEntregar), cents(closure.inicioCaja) + cents(closure.efectivoVentas) - cents(closure.retirosCaja), closure.userId);
    assert.equal(cents(closure.inicioCaja), cents(STARTS[closure.userId]), closure.userId);
  }
  const freeClosures = (await rows("customClosures")).map((closure) => [closure.userId, closure.totalCustomEfectivo]);
  assert.deepEqual(freeClosures, [[ANA, 70.07]]);
  const handedOver = closures.reduce((sum, closure) => sum + cents(closure.efectivoEntregar), 0) + cents(70.07);
  assert.equal(handedOver, cents(summary.expectedCashAmount));
  assert.deepEqual(await rows("sales"), []);
});
