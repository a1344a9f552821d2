// The two local-storage caches of employee shifts: the employee's own shift status (with the
// emergency shift) and the owner's view of the open shifts and of the owner's cash box.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";

let page;
let shifts;
let panelScreens;
let kept;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  kept = await import("../../../frontend/js/core/storage/kept_local_state.js");
  panelScreens = await import("../../../frontend/js/panel/panel_screens.js");
});
after(() => page.uninstall());
beforeEach(async () => {
  await shifts.shiftStateSaved("t1", ["e1", "e2", "e3"]);
  localStorage.clear();
  // The owner is signed in on the device: the shift states are his to change.
  await signInLocally({ ...OWNER, authMode: "desktop_offline" });
});

const EMPLOYEE = { tenantId: "t1", userId: "e1", role: "empleado", username: "Ana" };
const OWNER = { tenantId: "t1", userId: "o1", role: "empleador", username: "Lucia" };

// The employee's cache as the program reads it (a write whose row is still committing included).
function cacheOf(tenantId, userId) {
  return JSON.parse(kept.readKeptItem(`tivaran_employee_shift_status::${tenantId}::${userId}`));
}

test("the panel's shift refresh is provided by the shifts module", () => {
  assert.equal(panelScreens.isPanelScreenRegistered("syncMyShiftStatusCache"), true);
  assert.equal(panelScreens.panelScreens.syncMyShiftStatusCache, shifts.syncMyShiftStatusCache);
});

test("the employee cache: keys, defaults, unreadable JSON and who may sell offline", async () => {
  assert.equal(shifts.buildEmployeeShiftStatusKey("t1", "e1"), "tivaran_employee_shift_status::t1::e1");
  assert.equal(shifts.buildEmployeeShiftStatusKey("", "e1"), null);
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(EMPLOYEE), { active: false, emergency: false, inicioCaja: 0, idTurno: "" });
  localStorage.setItem("tivaran_employee_shift_status::t1::e1", "{no es json");
  assert.equal(shifts.getEmployeeOfflineShiftState(EMPLOYEE).active, false);
  const cases = [
    [OWNER, true],
    [{ ...EMPLOYEE, tenantId: "" }, false],
    [EMPLOYEE, false],
  ];
  for (const [session, expected] of cases) {
    assert.equal(shifts.canEmployeeSellOfflineByShiftCache(session), expected);
  }
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE, "S-1", 1500.555);
  assert.equal(shifts.canEmployeeSellOfflineByShiftCache(EMPLOYEE), true);
  const stored = cacheOf("t1", "e1");
  assert.deepEqual(
    { ...stored, updatedAt: typeof stored.updatedAt },
    { active: true, idTurno: "S-1", inicioCaja: 1500.56, emergency: false, emergencySynced: false, tenantId: "t1", userId: "e1", updatedAt: "string" },
  );
  await shifts.markEmployeeShiftCacheInactive(EMPLOYEE);
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(EMPLOYEE), { active: false, emergency: false, inicioCaja: 0, idTurno: "" });
  // Without both ids nothing is written.
  await shifts.markEmployeeShiftCacheActive({ tenantId: "t1", role: "empleado" }, "S-2", 1);
  assert.equal(localStorage.length, 1);
});

test("marking active after a sale never wipes a known shift id, start cash or emergency flag", async () => {
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE, "S-9", 800);
  // An accepted sale, credit sale, payment or custom sale only says that a shift is open.
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE, "", 0);
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE);
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(EMPLOYEE), { active: true, emergency: false, inicioCaja: 800, idTurno: "S-9" });

  const emergency = { ...EMPLOYEE, userId: "e2" };
  assert.deepEqual(await shifts.ensureEmployeeEmergencyOfflineShiftStart(emergency), { ok: true, inicioCaja: 0, automatic: true });
  const before = cacheOf("t1", "e2");
  assert.match(before.idTurno, /^OFFLINE-\d+$/);
  await shifts.markEmployeeShiftCacheActive(emergency);
  const afterSale = cacheOf("t1", "e2");
  assert.equal(afterSale.idTurno, before.idTurno);
  assert.equal(afterSale.emergency, true);
  assert.equal(afterSale.emergencySynced, false);

  // Without a known shift the mark says active with no id and start cash 0.
  const fresh = { ...EMPLOYEE, userId: "e3" };
  await shifts.markEmployeeShiftCacheActive(fresh);
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(fresh), { active: true, emergency: false, inicioCaja: 0, idTurno: "" });
  // A new shift id given by the owner replaces what was known.
  await shifts.markEmployeeShiftCacheActive(emergency, "LOCAL-SHIFT-1", 300);
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(emergency), { active: true, emergency: false, inicioCaja: 300, idTurno: "LOCAL-SHIFT-1" });
});

test("an emergency shift needs an employee session with both ids", async () => {
  for (const session of [OWNER, { ...EMPLOYEE, userId: "" }, null]) {
    assert.deepEqual(await shifts.ensureEmployeeEmergencyOfflineShiftStart(session), {
      ok: false,
      error: "Sesion invalida para iniciar turno offline.",
    });
  }
});

test("owner cache: one entry per employee, counted once; the end removes it", async () => {
  await shifts.registerOwnerShiftStartLocal("t1", "e1", "S-1", 500);
  await shifts.registerOwnerShiftStartLocal("t1", "e1", "S-2", 700);
  await shifts.registerOwnerShiftStartLocal("t1", "e2", "", 100);
  let snapshot = shifts.getOwnerShiftCashSnapshotLocal("t1");
  assert.deepEqual(snapshot.byEmployee, { e1: 700, e2: 100 });
  assert.deepEqual(snapshot.activeEmployeeShifts, [{ employeeUid: "e1", shiftId: "S-2", startCashAmount: 700 }]);
  assert.equal(snapshot.startCashAmount, 800);
  assert.equal(snapshot.employeeActiveShiftCount, 2);
  assert.equal(snapshot.activeShiftCount, 2);
  // A start without id keeps the previous entry's id.
  await shifts.registerOwnerShiftStartLocal("t1", "e1", "", 650);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal("t1").activeEmployeeShifts, [{ employeeUid: "e1", shiftId: "S-2", startCashAmount: 650 }]);
  // An employee without an entry takes the shift this machine knows from that employee's cache.
  await shifts.markEmployeeShiftCacheActive({ tenantId: "t1", userId: "e2" }, "S-7", 90);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal("t1").activeEmployeeShifts.at(-1), { employeeUid: "e2", shiftId: "S-7", startCashAmount: 100 });

  await shifts.setOwnerCashboxLocalState("t1", { active: true, inicioCaja: 1000, cashboxSessionId: "BOX-1", retirosCajaAcumulados: 50, retirosCount: 1 });
  snapshot = shifts.getOwnerShiftCashSnapshotLocal("t1");
  assert.equal(snapshot.startCashAmount, 1750);
  assert.equal(snapshot.activeShiftCount, 3);
  assert.deepEqual(shifts.getOwnerCashboxLocalState("t1"), { active: true, inicioCaja: 1000, cashboxSessionId: "BOX-1", retirosCajaAcumulados: 50, retirosCount: 1 });

  await shifts.registerOwnerShiftEndLocal("t1", "e1");
  snapshot = shifts.getOwnerShiftCashSnapshotLocal("t1");
  assert.deepEqual(snapshot.byEmployee, { e2: 100 });
  assert.deepEqual(snapshot.activeEmployeeUids, ["e2"]);
  assert.equal(snapshot.ownerCashboxActive, true);

  await shifts.clearOwnerCashboxLocalState("t1");
  assert.deepEqual(shifts.getOwnerCashboxLocalState("t1"), { active: false, inicioCaja: 0, cashboxSessionId: "", retirosCajaAcumulados: 0, retirosCount: 0 });
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal("t1").byEmployee, { e2: 100 });
  assert.equal(await shifts.registerOwnerShiftStartLocal("", "e1", "S", 1), null);
});

// The earlier writes of the business have reached the database and local storage, so clearing
// local storage leaves nothing of them to read.
const writesKept = () => shifts.shiftStateSaved("t1", ["e1", "e2", "e3", "e4"]);

test("merging an authoritative snapshot", async (t) => {
  await t.test("no uid list and no shift list keeps the employees and changes only the box fields given", async () => {
    await shifts.registerOwnerShiftStartLocal("t1", "e1", "S-1", 500);
    await shifts.setOwnerCashboxLocalState("t1", { active: true, inicioCaja: 200, cashboxSessionId: "BOX" });
    const merged = await shifts.saveOwnerShiftCashSnapshot("t1", { ownerCashboxStartAmount: 300 });
    assert.deepEqual(merged.byEmployee, { e1: 500 });
    assert.deepEqual(merged.activeEmployeeShifts, [{ employeeUid: "e1", shiftId: "S-1", startCashAmount: 500 }]);
    assert.equal(merged.ownerCashboxStartAmount, 300);
    assert.equal(merged.ownerCashboxSessionId, "BOX");
    assert.equal(merged.startCashAmount, 800);
  });
  await t.test("a shift list replaces entries; a requested employee missing from it keeps its own", async () => {
    await writesKept();
    localStorage.clear();
    await shifts.registerOwnerShiftStartLocal("t1", "e1", "S-1", 500);
    await shifts.registerOwnerShiftStartLocal("t1", "e3", "S-3", 50);
    const merged = await shifts.saveOwnerShiftCashSnapshot("t1", {
      activeEmployeeUids: ["e1", " e2 ", ""],
      activeEmployeeShifts: [
        { employeeUid: "e2", shiftId: "C-2", startCashAmount: 120 },
        { employeeUid: "e4", shiftId: "C-4", startCashAmount: 10 },
        { employeeUid: "e5", shiftId: "", startCashAmount: 10 },
        { employeeUid: "e2", shiftId: "C-2b", startCashAmount: -1 },
      ],
    });
    assert.deepEqual(merged.byEmployee, { e1: 500, e2: 120 });
    assert.deepEqual(merged.activeEmployeeShifts, [
      { employeeUid: "e2", shiftId: "C-2", startCashAmount: 120 },
      { employeeUid: "e1", shiftId: "S-1", startCashAmount: 500 },
    ]);
    assert.equal(merged.startCashAmount, 620);
  });
  await t.test("an empty cloud list closes every employee; a given total stands when the rebuilt one is 0", async () => {
    await writesKept();
    localStorage.clear();
    await shifts.registerOwnerShiftStartLocal("t1", "e1", "S-1", 500);
    const merged = await shifts.saveOwnerShiftCashSnapshot("t1", { activeEmployeeUids: [], startCashAmount: 40, activeShiftCount: 2 });
    assert.deepEqual(merged.byEmployee, {});
    assert.equal(merged.startCashAmount, 40);
    assert.equal(merged.activeShiftCount, 2);
    assert.equal(shifts.getOwnerShiftCashSnapshotLocal("t1").startCashAmount, 40);
  });
});

test("the local shift detail for the cash screen", async () => {
  await shifts.registerOwnerShiftStartLocal("t1", "e1", "S-1", 500);
  await shifts.setOwnerCashboxLocalState("t1", { active: true, inicioCaja: 1000, cashboxSessionId: "BOX-1" });
  const owner = shifts.getLocalShiftCashDetailFallback(OWNER);
  assert.equal(owner.startCashAmount, 1500);
  assert.equal(owner.activeShiftCount, 2);
  assert.deepEqual([owner.sourceType, owner.sourceId], ["owner_cashbox", "BOX-1"]);
  assert.deepEqual(owner.activeEmployeeShifts, [{ employeeUid: "e1", shiftId: "S-1", startCashAmount: 500 }]);

  // After an employee's accepted cloud sale: active, start cash 0 and no shift entry.
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE);
  const employee = shifts.getLocalShiftCashDetailFallback(EMPLOYEE);
  assert.deepEqual(employee, {
    startCashAmount: 0,
    activeShiftCount: 1,
    employeeActiveShiftCount: 1,
    activeEmployeeUids: ["e1"],
    activeEmployeeShifts: [],
    sourceType: "employee_shift",
    sourceId: "",
  });
  await shifts.markEmployeeShiftCacheInactive(EMPLOYEE);
  assert.deepEqual(shifts.getLocalShiftCashDetailFallback(EMPLOYEE).activeEmployeeUids, []);
});
