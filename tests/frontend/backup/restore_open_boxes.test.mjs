// A restore of yesterday's backup in the middle of today, on a real (fake-indexeddb) database and
// the fake shell of files: the confirmation names today's open sales and open boxes, and after
// the restore the boxes follow the records it brought back (no open box, no start cash, no
// withdrawal), in local storage and in the database alike.

import "../support/argentina_time_zone.mjs";
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { installDom } from "../support/dom.mjs";
import { deleteDatabase } from "../support/indexeddb.mjs";
import { installFakeShell, removeFakeShell } from "../support/fake_shell.mjs";
import { BUSINESS_A, businessRows, createFakeFileShell, sessionRecord } from "./backup_fixture.mjs";
import { seed } from "../support/local_records.mjs";

let page;
let db;
let cash;
let shifts;
let backup;
let kept;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  db = await import("../../../frontend/js/core/db.js");
  cash = await import("../../../frontend/js/cash/cash.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  backup = await import("../../../frontend/js/backup/offline_backup.js");
  kept = await import("../../../frontend/js/core/kept_local_state.js");
});
after(() => {
  removeFakeShell();
  page.uninstall();
});

async function putRows(rowsByStore) {
  for (const [store, records] of Object.entries(rowsByStore)) {
    await seed(store, records);
  }
}

const todayAt = (hour) => {
  const date = new Date();
  date.setHours(hour, 0, 0, 0);
  return date.toISOString();
};

test("yesterday's backup restored mid-day: the confirmation names today's open sales and boxes, and the boxes follow the restore", async () => {
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  const yesterday = businessRows(BUSINESS_A);
  await putRows(yesterday);
  await db.putOfflineBusinessRecord({ businessId: BUSINESS_A, businessName: "Almacen Central", savedAt: 1 });
  await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, "biz_a_owner", "owner"));
  const fake = createFakeFileShell();
  installFakeShell(fake.answers);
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

  fake.state.pickFile = exported.path;
  const asked = [];
  const result = await backup.restoreOfflineBackupFromPicker({
    expectedBusinessId: BUSINESS_A,
    onBeforeRestore: (summary) => {
      asked.push(summary.replaced);
      return true;
    },
  });
  assert.equal(result.ok, true);
  assert.deepEqual(asked, [
    { openSales: 4, ownerCashbox: { startCash: 2000 }, employeeShifts: [{ employeeUid: "biz_a_emp", startCash: 500, name: "biz_a_emp" }] },
  ]);
  assert.deepEqual(backup.describeRestoreReplacements(asked[0]), {
    openSales: "4",
    openBoxes: "caja del empleador (inicio $2000.00), turno de biz_a_emp (inicio $500.00)",
  });

  // The stores hold yesterday's records; the boxes agree with them.
  const sales = (await db.exportLocalDatabaseSnapshot({ storeNames: ["sales", "cashMovements"] })).stores;
  assert.deepEqual(sales.sales.map((row) => row.id), ["biz_a_sale1"]);
  assert.deepEqual(sales.cashMovements.map((row) => row.id), ["biz_a_mov1"]);
  const closed = () => {
    assert.deepEqual(shifts.getOwnerCashboxLocalState(BUSINESS_A), {
      active: false,
      inicioCaja: 0,
      cashboxSessionId: "",
      retirosCajaAcumulados: 0,
      retirosCount: 0,
    });
    assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(BUSINESS_A).byEmployee, {});
    assert.equal(shifts.getEmployeeOfflineShiftState({ tenantId: BUSINESS_A, userId: "biz_a_emp", role: "empleado" }).active, false);
  };
  closed();
  cash.invalidateCashRuntimeCache();
  const { summary } = await cash.getCashSnapshotForToday();
  assert.deepEqual([summary.startCashAmount, summary.ownerCashboxActive, summary.withdrawalsAmount], [0, false, 0]);

  // A later start that lost local storage brings back the same closed boxes, not today's.
  localStorage.clear();
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await kept.bringBackKeptItems();
  closed();
});

test("with no box open the confirmation names none", () => {
  assert.deepEqual(backup.describeRestoreReplacements({ openSales: 0, ownerCashbox: null, employeeShifts: [] }), {
    openSales: "0",
    openBoxes: "ninguna",
  });
});
