// The owner's cash box and the shift states on a full disk and across a start that lost local
// storage, on a real (fake-indexeddb) database: in both ways engines fail on a full disk (a
// quota error; the program's engine, whose local storage takes the value in memory and whose
// write transaction aborts with no error), an operation that could not keep its state fails
// aloud and leaves nothing after the next start; what succeeded comes back from the database
// when local storage lost it.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { FULL_DISK_ENGINES, failDatabaseOpens, fillDisk } from "../helpers/full_disk.mjs";
import { TENANT, ANA, resetOfflineShop } from "../helpers/offline_shop.mjs";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let cash;
let shifts;
let kept;
let runtime;
let full;
let printer;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  kept = await import("../../../frontend/js/core/storage/kept_local_state.js");
  runtime = await import("../../../frontend/js/core/session/runtime_mode.js");
  full = await import("../../../frontend/js/core/storage/storage_full.js");
  printer = await import("../../../frontend/js/printer/printer_settings.js");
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

test("the owner's close ends the box in its own transaction: the kept row says closed as soon as the close answers", async () => {
  await seed(STORES.sales, [{ id: "a", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: today(9) }]);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 2000 })).ok, true);
  const ownerRowId = kept.keptRowId(shifts.buildOwnerShiftCashKey(TENANT));
  const put = IDBObjectStore.prototype.put;
  // The page goes away the moment the close's transaction commits: a write of the box's row in
  // any other transaction, before or after it, never reaches the disk.
  IDBObjectStore.prototype.put = function (record, ...rest) {
    if (record?.id === ownerRowId && !this.transaction.objectStoreNames.contains(STORES.cashClosures)) {
      throw new DOMException("The page went away.", "AbortError");
    }
    return put.call(this, record, ...rest);
  };
  const warn = console.warn;
  console.warn = () => {};
  let closed;
  try {
    closed = await cash.closeTodayShift({ scope: "mine" });
    await kept.keptItemsSaved([shifts.buildOwnerShiftCashKey(TENANT)]).catch(() => {});
  } finally {
    IDBObjectStore.prototype.put = put;
    console.warn = warn;
  }
  assert.equal(closed.ok, true, closed.error);
  const [row] = await kept.readKeptRows(shifts.buildOwnerShiftCashKey(TENANT));
  assert.equal(JSON.parse(row.value).ownerCashboxActive, false);
  localStorage.clear();
  await kept.bringBackKeptItems();
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);
  assert.equal((await rows(STORES.cashClosures)).length, 1);
});

// Every kept value local storage holds now: what the engine's files would hold after a kill.
function localCopy() {
  return Object.fromEntries(kept.localStorageKeys().map((key) => [key, localStorage.getItem(key)]));
}

// The engine's files put back as an older copy: local storage holds exactly that copy.
function putBack(copy) {
  localStorage.clear();
  for (const [key, value] of Object.entries(copy)) {
    localStorage.setItem(key, value);
  }
}

// What the cash screen and the start read of the kept state.
async function keptScreen() {
  cash.invalidateCashRuntimeCache();
  const snapshot = await cash.getCashSnapshotForToday();
  assert.equal(snapshot.ok, true, snapshot.error);
  const { summary } = snapshot;
  return {
    figures: [summary.startCashAmount, summary.expectedCashAmount, summary.withdrawalsAmount],
    box: shifts.getOwnerCashboxLocalState(TENANT),
    employees: shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee,
    ana: shifts.getEmployeeOfflineShiftState(ANA),
    printer: printer.readStoredDesktopPrinterSettings().businessName,
  };
}

test("after a kill the engine's files hold the value from before each operation: the start sets every kept value from its committed row", async () => {
  await seed(STORES.sales, [{ id: "a", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: today(9) }]);
  // The day's earlier state: the box closed, the printer named, so local storage holds each key.
  await shifts.setOwnerCashboxLocalState(TENANT, {});
  await printer.persistDesktopPrinterSettings({ ...printer.getDesktopPrinterSettings(), businessName: "Kiosco 1" }, { syncDraft: true });
  await kept.keptItemsSaved([shifts.buildOwnerShiftCashKey(TENANT), printer.DESKTOP_PRINTER_SETTINGS_STORAGE_KEY]);
  let boxId = "";
  const ok = (answer) => assert.equal(answer.ok, true, answer.error);
  const steps = [
    ["opening the box with $4,321", async () => {
      const opened = await cash.startEmployerCashbox({ inicioCaja: 4321 });
      ok(opened);
      boxId = opened.data.caja.cashboxSessionId;
    }],
    ["changing its start cash to $5,000", async () => ok(await cash.updateEmployerCashboxStartCash({ inicioCaja: 5000, sourceId: boxId }))],
    ["a withdrawal of $500", async () => ok(await cash.registerCashMovement({ monto: 500, descripcion: "Proveedor" }))],
    ["starting Ana's shift with $800", async () => ok(await shifts.startEmployeeShift("emp_ana", 800))],
    ["changing her start cash to $900", async () => ok(await shifts.updateEmployeeShiftStartCash("emp_ana", 900, "conteo"))],
    ["ending her shift", async () => ok(await shifts.endEmployeeShift("emp_ana"))],
    ["closing the box", async () => ok(await cash.closeTodayShift({ scope: "mine" }))],
    ["naming the printer Kiosco 2", async () => {
      await printer.persistDesktopPrinterSettings({ ...printer.getDesktopPrinterSettings(), businessName: "Kiosco 2" }, { syncDraft: true });
      await kept.keptItemsSaved(printer.DESKTOP_PRINTER_SETTINGS_STORAGE_KEY);
    }],
  ];
  const failures = [];
  for (const [name, run] of steps) {
    const older = localCopy();
    await run();
    const committed = await keptScreen();
    putBack(older);
    await kept.bringBackKeptItems();
    const restarted = await keptScreen();
    try {
      assert.deepEqual(restarted, committed);
    } catch {
      failures.push(`${name}: ${JSON.stringify(restarted)} instead of ${JSON.stringify(committed)}`);
    }
    // The next step starts from the committed state, as the program does after the restart.
  }
  assert.deepEqual(failures, []);
});

test("the row decides at start: a key whose row says removed is removed, one whose row holds a value takes it", async () => {
  runtime.setRuntimeMode(runtime.RUNTIME_MODE_DESKTOP_OFFLINE);
  await kept.keptItemsSaved([runtime.RUNTIME_MODE_STORAGE_KEY]);
  localStorage.setItem(runtime.RUNTIME_MODE_STORAGE_KEY, runtime.RUNTIME_MODE_CLOUD);
  assert.deepEqual(await kept.bringBackKeptItems(), [runtime.RUNTIME_MODE_STORAGE_KEY]);
  assert.equal(localStorage.getItem(runtime.RUNTIME_MODE_STORAGE_KEY), runtime.RUNTIME_MODE_DESKTOP_OFFLINE);

  runtime.clearRuntimeMode();
  await kept.keptItemsSaved([runtime.RUNTIME_MODE_STORAGE_KEY]);
  localStorage.setItem(runtime.RUNTIME_MODE_STORAGE_KEY, runtime.RUNTIME_MODE_DESKTOP_OFFLINE);
  assert.deepEqual(await kept.bringBackKeptItems(), [runtime.RUNTIME_MODE_STORAGE_KEY]);
  assert.equal(localStorage.getItem(runtime.RUNTIME_MODE_STORAGE_KEY), null);
  // Nothing differs: nothing is set.
  assert.deepEqual(await kept.bringBackKeptItems(), []);
});

// A read-write transaction over the offline settings store that stays open until released, as a
// long write of another page does: kept rows wait behind it.
async function holdSettingsStore() {
  const db = await import("../../../frontend/js/core/storage/db.js");
  const tx = (await db.openDatabase()).transaction([STORES.offlineSettings], "readwrite");
  const store = tx.objectStore(STORES.offlineSettings);
  let held = true;
  const spin = () => {
    if (held) {
      store.get("none").onsuccess = spin;
    }
  };
  spin();
  const done = new Promise((resolve) => {
    tx.oncomplete = resolve;
  });
  return () => {
    held = false;
    return done;
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 30));

test("killed before its row commits: local storage still holds the state from before, and the start shows the database's", async () => {
  const ownerKey = shifts.buildOwnerShiftCashKey(TENANT);
  const anaKey = shifts.buildEmployeeShiftStatusKey(TENANT, "emp_ana");
  const cases = [
    // [operation, prepare (answers what run needs), run]
    ["opening the box with $7,000", async () => null, () => cash.startEmployerCashbox({ inicioCaja: 7000 })],
    [
      "changing the start cash $1,000 -> $9,000",
      async () => (await cash.startEmployerCashbox({ inicioCaja: 1000 })).data.caja.cashboxSessionId,
      (sourceId) => cash.updateEmployerCashboxStartCash({ inicioCaja: 9000, sourceId }),
    ],
    ["starting Ana's shift with $800", async () => null, () => shifts.startEmployeeShift("emp_ana", 800)],
  ];
  const warn = console.warn;
  console.warn = () => {};
  const failures = [];
  try {
    for (const [name, prepare, run] of cases) {
      await resetOfflineShop(cash, [ANA, { ...ANA, userId: "owner1", uid: "owner1", role: "empleador", username: "Lucia" }]);
      await shifts.setOwnerCashboxLocalState(TENANT, {});
      await kept.keptItemsSaved([ownerKey]);
      const given = await prepare();
      const before = await keptScreen();
      const held = localCopy();
      const release = await holdSettingsStore();
      // Its row never commits.
      const disk = fillDisk({ engine: "webkit" });
      const answer = run(given);
      await settle();
      // The page goes away here: local storage holds what the engine may have written by now.
      const atKill = localCopy();
      await release();
      const outcome = await answer;
      disk.free();
      assert.equal(outcome.ok, false, name);
      if (atKill[ownerKey] !== held[ownerKey] || atKill[anaKey] !== held[anaKey]) {
        failures.push(`${name}: local storage took the value before its row committed`);
      }
      putBack(atKill);
      await kept.bringBackKeptItems();
      const restarted = await keptScreen();
      if (JSON.stringify(restarted) !== JSON.stringify(before)) {
        failures.push(`${name}: after the start ${JSON.stringify(restarted)} instead of ${JSON.stringify(before)}`);
      }
    }
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(failures, []);
});

test("an employee's shift start is never half written: her state and the owner's view commit together", async () => {
  const ownerRowId = kept.keptRowId(shifts.buildOwnerShiftCashKey(TENANT));
  const put = IDBObjectStore.prototype.put;
  // The owner's view cannot be written (the page went away before that write, or it was refused).
  IDBObjectStore.prototype.put = function (record, ...rest) {
    if (record?.id === ownerRowId) {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    }
    return put.call(this, record, ...rest);
  };
  const warn = console.warn;
  console.warn = () => {};
  let started;
  try {
    started = await shifts.startEmployeeShift("emp_ana", 800);
  } finally {
    IDBObjectStore.prototype.put = put;
    console.warn = warn;
  }
  assert.equal(started.ok, false);
  await kept.bringBackKeptItems();
  const anaRows = await kept.readKeptRows(shifts.buildEmployeeShiftStatusKey(TENANT, "emp_ana"));
  assert.deepEqual(anaRows.map((row) => JSON.parse(row.value).active), []);
  assert.equal(shifts.getEmployeeOfflineShiftState(ANA).active, false);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, {});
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
  const db = await import("../../../frontend/js/core/storage/db.js");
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
