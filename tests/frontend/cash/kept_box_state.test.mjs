// The owner's cash box and the shift states on a full disk and across a start that lost local
// storage, on a real (fake-indexeddb) database: in both ways engines fail on a full disk (a
// quota error; the program's engine, whose local storage takes the value in memory and whose
// write transaction aborts with no error), an operation that could not keep its state fails
// aloud and leaves nothing after the next start; what succeeded comes back from the database
// when local storage lost it.

import "../support/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../support/dom.mjs";
import { FULL_DISK_ENGINES, failDatabaseOpens, fillDisk } from "../support/full_disk.mjs";
import { TENANT, ANA, resetOfflineShop } from "../support/offline_shop.mjs";
import { rows, seed } from "../support/local_records.mjs";

let page;
let cash;
let shifts;
let kept;
let runtime;
let full;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  kept = await import("../../../frontend/js/core/kept_local_state.js");
  runtime = await import("../../../frontend/js/core/runtime_mode.js");
  full = await import("../../../frontend/js/core/storage_full.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetOfflineShop(cash, [ANA, { ...ANA, userId: "owner1", uid: "owner1", role: "empleador", username: "Lucia" }]);
});

const OWNER_BOX_NOT_STORED =
  "No se pudo guardar la caja empleador en este equipo; puede que el disco este lleno. Libera espacio y vuelve a intentar.";

const noteOf = (engine) => (engine === "quota" ? full.STORAGE_FULL_NOTE : full.STORAGE_MAYBE_FULL_NOTE);

const today = (hour) => {
  const date = new Date();
  date.setHours(hour, 0, 0, 0);
  return date.toISOString();
};

async function auditCount(type) {
  return (await rows(STORES.offlineAudit)).filter((entry) => entry.type === type).length;
}

for (const engine of FULL_DISK_ENGINES) {
  test(`full disk (${engine}): opening the box, changing its start cash and a withdrawal fail aloud; after the next start all is as before`, async () => {
    let disk = fillDisk({ engine });
    try {
      assert.deepEqual(await cash.startEmployerCashbox({ inicioCaja: 5000 }), { ok: false, error: OWNER_BOX_NOT_STORED });
    } finally {
      disk.free();
    }
    disk.restart();
    assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);
    assert.equal(await auditCount("offline_owner_cashbox_started"), 0);

    const opened = await cash.startEmployerCashbox({ inicioCaja: 5000 });
    assert.equal(opened.ok, true, opened.error);
    const id = opened.data.caja.cashboxSessionId;
    disk = fillDisk({ engine });
    let changed;
    try {
      changed = await cash.updateEmployerCashboxStartCash({ inicioCaja: 7000, sourceId: id });
      await assert.rejects(cash.registerCashMovement({ monto: 100, descripcion: "Proveedor" }), {
        message: `No se pudo guardar registro local. ${noteOf(engine)}`,
      });
    } finally {
      disk.free();
    }
    disk.restart();
    assert.deepEqual(changed, { ok: false, error: OWNER_BOX_NOT_STORED });
    assert.deepEqual(shifts.getOwnerCashboxLocalState(TENANT), {
      active: true,
      inicioCaja: 5000,
      cashboxSessionId: id,
      retirosCajaAcumulados: 0,
      retirosCount: 0,
    });
    assert.deepEqual(await rows(STORES.cashMovements), []);
    assert.equal(await auditCount("offline_owner_cashbox_start_cash_updated"), 0);
  });

  test(`full disk (${engine}): an employee's shift is not started nor ended without its state kept`, async () => {
    let disk = fillDisk({ engine });
    let started;
    try {
      started = await shifts.startEmployeeShift("emp_ana", 500);
    } finally {
      disk.free();
    }
    disk.restart();
    assert.deepEqual(started, { ok: false, error: shifts.SHIFT_NOT_STORED_MESSAGE });
    assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, {});
    assert.equal(shifts.getEmployeeOfflineShiftState(ANA).active, false);

    assert.equal((await shifts.startEmployeeShift("emp_ana", 500)).ok, true);
    await seed(STORES.sales, [{ id: "s1", kioscoId: TENANT, userId: "emp_ana", tipoPago: "efectivo", total: 300, createdAt: today(9) }]);
    disk = fillDisk({ engine });
    let ended;
    try {
      ended = await shifts.endEmployeeShift("emp_ana");
    } finally {
      disk.free();
    }
    disk.restart();
    assert.deepEqual(ended, { ok: false, error: `No se pudo cerrar el turno del empleado. ${noteOf(engine)}` });
    assert.deepEqual(await rows(STORES.cashClosures), []);
    assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, { emp_ana: 500 });
    assert.equal(shifts.getEmployeeOfflineShiftState(ANA).active, true);
  });
}

test("a start that lost local storage gets back the mode, the open box with its withdrawals and the open shifts", async () => {
  runtime.setRuntimeMode(runtime.RUNTIME_MODE_DESKTOP_OFFLINE);
  await seed(STORES.sales, [{ id: "a", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: today(9) }]);
  const opened = await cash.startEmployerCashbox({ inicioCaja: 10000 });
  assert.equal(opened.ok, true, opened.error);
  assert.equal((await cash.registerCashMovement({ monto: 100, descripcion: "Proveedor" })).ok, true);
  assert.equal((await shifts.startEmployeeShift("emp_ana", 500)).ok, true);
  await kept.keptItemsSaved([runtime.RUNTIME_MODE_STORAGE_KEY]);
  const before = (await cash.getCashSnapshotForToday()).summary;

  const disk = fillDisk({ engine: "webkit" });
  disk.free();
  disk.restart({ storageLost: true });
  cash.invalidateCashRuntimeCache();
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);

  await kept.bringBackKeptItems();
  assert.equal(runtime.getRuntimeMode(), runtime.RUNTIME_MODE_DESKTOP_OFFLINE);
  assert.deepEqual(shifts.getOwnerCashboxLocalState(TENANT), {
    active: true,
    inicioCaja: 10000,
    cashboxSessionId: opened.data.caja.cashboxSessionId,
    retirosCajaAcumulados: 100,
    retirosCount: 1,
  });
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, { emp_ana: 500 });
  assert.equal(shifts.getEmployeeOfflineShiftState(ANA).active, true);
  const after = (await cash.getCashSnapshotForToday()).summary;
  assert.deepEqual(
    [after.startCashAmount, after.expectedCashAmount, after.withdrawalsAmount],
    [before.startCashAmount, before.expectedCashAmount, before.withdrawalsAmount],
  );
  // The owner's 10,000 and Ana's 500 at start, a sale of 500, a withdrawal of 100.
  assert.equal(after.expectedCashAmount, 10900);
});

test("bringing back never overwrites what local storage holds, and a removed key stays removed", async () => {
  runtime.setRuntimeMode(runtime.RUNTIME_MODE_DESKTOP_OFFLINE);
  await kept.keptItemsSaved([runtime.RUNTIME_MODE_STORAGE_KEY]);
  localStorage.setItem(runtime.RUNTIME_MODE_STORAGE_KEY, runtime.RUNTIME_MODE_CLOUD);
  assert.deepEqual(await kept.bringBackKeptItems(), []);
  assert.equal(runtime.getRuntimeMode(), runtime.RUNTIME_MODE_CLOUD);

  runtime.clearRuntimeMode();
  await kept.keptItemsSaved([runtime.RUNTIME_MODE_STORAGE_KEY]);
  assert.deepEqual(await kept.bringBackKeptItems(), []);
  assert.equal(localStorage.getItem(runtime.RUNTIME_MODE_STORAGE_KEY), null);
});

test("the owner's close ends the box in its own transaction: the kept row says closed as soon as the close answers", async () => {
  await seed(STORES.sales, [{ id: "a", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: today(9) }]);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 2000 })).ok, true);
  const closed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closed.ok, true, closed.error);
  const [row] = await kept.readKeptRows(shifts.buildOwnerShiftCashKey(TENANT));
  assert.equal(JSON.parse(row.value).ownerCashboxActive, false);
  localStorage.clear();
  await kept.bringBackKeptItems();
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);
  assert.equal((await rows(STORES.cashClosures)).length, 1);
});

test("a box an earlier version kept in local storage only gets its row at the next start, and survives a later loss", async () => {
  const key = shifts.buildOwnerShiftCashKey(TENANT);
  localStorage.setItem(key, JSON.stringify({ ownerCashboxActive: true, ownerCashboxStartAmount: 3000, ownerCashboxSessionId: "LOCAL-OWNER-CASH-1", byEmployee: {} }));
  assert.deepEqual(await kept.readKeptRows(key), []);
  await kept.bringBackKeptItems();
  assert.equal((await kept.readKeptRows(key)).length, 1);
  localStorage.clear();
  await kept.bringBackKeptItems();
  assert.deepEqual(
    [shifts.getOwnerCashboxLocalState(TENANT).active, shifts.getOwnerCashboxLocalState(TENANT).inicioCaja],
    [true, 3000],
  );
});

test("a local database that cannot be read: the box, a withdrawal and the cash screen blame the disk, never the session", async () => {
  const db = await import("../../../frontend/js/core/db.js");
  const unread = { ok: false, error: full.LOCAL_DATA_NOT_READ_MESSAGE };
  const warn = console.warn;
  console.warn = () => {};
  const opens = await failDatabaseOpens(db);
  try {
    assert.deepEqual(await cash.startEmployerCashbox({ inicioCaja: 5000 }), unread);
    assert.deepEqual(await cash.registerCashMovement({ monto: 100, descripcion: "Proveedor" }), unread);
    assert.deepEqual(await cash.getCashSnapshotForToday(), unread);
  } finally {
    opens.restore();
    console.warn = warn;
  }
});
