// Shift operations of a cloud session against the fake back end: the owner's three callables
// with their error messages and the owner cache they update, and the employee's refresh, which
// reports an emergency shift first.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";
import { interruptNextCall } from "../fakes/firebase/call_interruptions.js";
import { interruptionCases, withWarningsSilenced } from "../helpers/interrupted_calls.mjs";

let page;
let auth;
let shifts;
let online = true;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  auth = await import("../../../frontend/js/core/session/auth.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
});
after(() => page.uninstall());

beforeEach(async () => {
  await auth.signOutUser().catch(() => {});
  fakeCloud.reset();
  fakeCloud.installFetch();
  localStorage.clear();
  sessionStorage.clear();
  online = true;
  await deleteDatabase("quelmarDB");
});

async function signInOwner() {
  fakeCloud.auth.addUser({ uid: "o1", email: "dueno@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleador" } });
  fakeCloud.firestore.set("usuarios/o1", { kioscoId: "t1", tipo: "empleador", correoVerificado: true, displayName: "Dueno", estado: "activo" });
  fakeCloud.firestore.set("tenants/t1", { businessTypeId: "KIOSCO" });
  assert.equal((await auth.signInWithCredentials({ email: "dueno@kiosco.com", password: "secreto1" })).ok, true);
  return (await auth.ensureCurrentUserProfile()).user;
}

async function signInEmployee() {
  fakeCloud.auth.addUser({ uid: "e1", email: "ana@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleado" } });
  fakeCloud.firestore.set("empleados/e1", { kioscoId: "t1", estado: "activo", displayName: "Ana", emailVerified: true });
  assert.equal((await auth.signInWithCredentials({ email: "ana@kiosco.com", password: "secreto1" })).ok, true);
  return (await auth.ensureCurrentUserProfile()).user;
}

test("the owner's start, start-cash change and end go to their callables and update the owner cache", async () => {
  const owner = await signInOwner();
  fakeCloud.functions.onCall("startEmployeeShift", (data) => ({ ok: true, turno: { idTurno: "TURNO-1", inicioCaja: data.inicioCaja } }));
  fakeCloud.functions.onCall("updateEmployeeShiftStartCash", () => ({ ok: true, turno: { idTurno: "TURNO-1", inicioCaja: 650, inicioCajaAntes: 500 }, unchanged: false }));
  fakeCloud.functions.onCall("endEmployeeShift", () => ({ ok: true, turno: { montoCierreCaja: 1650, totalEfectivo: 1000, totalVirtual: 0, inicioCaja: 650 } }));

  const started = await shifts.startEmployeeShift(" e1 ", "500", { session: owner });
  assert.equal(started.ok, true);
  assert.deepEqual(fakeCloud.functions.calls("startEmployeeShift").map((call) => call.data), [{ employeeUid: "e1", inicioCaja: 500 }]);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal("t1").activeEmployeeShifts, [{ employeeUid: "e1", shiftId: "TURNO-1", startCashAmount: 500 }]);

  const changed = await shifts.updateEmployeeShiftStartCash("e1", 650, ` ${"x".repeat(300)} `, { session: owner });
  assert.equal(changed.data.turno.inicioCajaAntes, 500);
  assert.equal(fakeCloud.functions.calls("updateEmployeeShiftStartCash")[0].data.motivo.length, 240);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal("t1").byEmployee, { e1: 650 });

  const ended = await shifts.endEmployeeShift("e1", { session: owner });
  assert.equal(ended.data.turno.montoCierreCaja, 1650);
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal("t1").byEmployee, {});
});

test("cloud errors: a message passes unchanged, else the code chooses the message", async () => {
  const owner = await signInOwner();
  const cases = [
    ["startEmployeeShift", () => shifts.startEmployeeShift("e1", 1, { session: owner }), { code: "failed-precondition" }, "El empleado ya tiene un turno activo."],
    ["startEmployeeShift", () => shifts.startEmployeeShift("e1", 1, { session: owner }), { code: "permission-denied" }, "Solo el empleador puede iniciar turnos."],
    ["startEmployeeShift", () => shifts.startEmployeeShift("e1", 1, { session: owner }), { code: "internal" }, shifts.SHIFT_START_UNKNOWN_MESSAGE],
    ["updateEmployeeShiftStartCash", () => shifts.updateEmployeeShiftStartCash("e1", 1, "", { session: owner }), { code: "failed-precondition" }, "El empleado no tiene turno activo para editar."],
    ["updateEmployeeShiftStartCash", () => shifts.updateEmployeeShiftStartCash("e1", 1, "", { session: owner }), { code: "permission-denied" }, "Solo el empleador puede editar el inicio de caja."],
    ["endEmployeeShift", () => shifts.endEmployeeShift("e1", { session: owner }), { code: "not-found" }, "El empleado no existe."],
    ["endEmployeeShift", () => shifts.endEmployeeShift("e1", { session: owner }), { code: "failed-precondition" }, "El empleado no tiene turno activo."],
    ["endEmployeeShift", () => shifts.endEmployeeShift("e1", { session: owner }), { code: "permission-denied", message: "Turno bloqueado por auditoria." }, "Turno bloqueado por auditoria."],
  ];
  for (const [name, run, failure, message] of cases) {
    fakeCloud.functions.failCall(name, failure);
    const answer = await run();
    assert.equal(answer.ok, false);
    assert.equal(answer.error, message, `${name} ${failure.code}`);
  }
  // Nothing was recorded locally for a refused operation.
  assert.deepEqual(shifts.getOwnerShiftCashSnapshotLocal("t1").byEmployee, {});
});

test("without a cloud user the owner's operations ask for a new sign-in before any call", async () => {
  const answer = await shifts.startEmployeeShift("e1", 10, { session: { tenantId: "t1", userId: "o1", role: "empleador" } });
  assert.deepEqual(answer, { ok: false, error: "No hay sesion valida. Vuelve a iniciar sesion.", requiresLogin: true });
  assert.deepEqual(fakeCloud.functions.calls(), []);
});

test("the employee's refresh reports an emergency shift first, then stores the cloud's state", async () => {
  const ana = await signInEmployee();
  await shifts.ensureEmployeeEmergencyOfflineShiftStart(ana);
  const emergencyId = shifts.getEmployeeOfflineShiftState(ana).idTurno;
  fakeCloud.functions.failCall("registerEmergencyShiftStart", { code: "unavailable" });
  fakeCloud.functions.onCall("getMyShiftStatus", { active: true, idTurno: "TURNO-9", inicioCaja: 300 });
  // A failed report leaves the emergency shift as it was, to be reported next time.
  assert.equal((await shifts.syncMyShiftStatusCache(ana)).ok, false);
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(ana), { active: true, emergency: true, inicioCaja: 0, idTurno: emergencyId });
  assert.deepEqual(fakeCloud.functions.calls("getMyShiftStatus"), []);

  fakeCloud.functions.onCall("registerEmergencyShiftStart", { ok: true });
  const answer = await shifts.syncMyShiftStatusCache(ana);
  assert.deepEqual(answer, { ok: true, state: { active: true, emergency: false, inicioCaja: 300, idTurno: "TURNO-9" } });
  assert.deepEqual(fakeCloud.functions.calls("registerEmergencyShiftStart").at(-1).data, { idTurno: emergencyId, inicioCaja: 0, source: "offline_emergency" });
  assert.deepEqual(fakeCloud.functions.calls("getMyShiftStatus")[0].data, {});

  // The cloud saying inactive makes the cache inactive; offline nothing is asked.
  fakeCloud.functions.onCall("getMyShiftStatus", { active: "true" });
  assert.equal((await shifts.syncMyShiftStatusCache(ana)).state.active, false);
  online = false;
  const calls = fakeCloud.functions.calls().length;
  assert.deepEqual(await shifts.syncMyShiftStatusCache(ana), { ok: false, skipped: true });
  assert.equal(fakeCloud.functions.calls().length, calls);
});

test("the cloud's answer about the signed-in employee's shift is never written as another person's", async () => {
  await signInEmployee();
  fakeCloud.functions.onCall("getMyShiftStatus", { active: true, idTurno: "TURNO-ANA", inicioCaja: 700 });
  fakeCloud.functions.onCall("registerEmergencyShiftStart", { ok: true });
  const beto = { tenantId: "t1", userId: "e2", role: "empleado", username: "Beto" };
  assert.deepEqual(await shifts.syncMyShiftStatusCache(beto), { ok: false, skipped: true });
  assert.deepEqual(fakeCloud.functions.calls(), []);
  assert.equal(localStorage.getItem(shifts.buildEmployeeShiftStatusKey("t1", "e2")), null);
});

let pageSerial = 0;
const anotherShiftsPage = () => import(`../../../frontend/js/shifts/shifts.js?page=${(pageSerial += 1)}`);

test("a shift start or end whose answer never came: the cloud's one open shift settles it, the device follows, nothing is done twice", async () => {
  await withWarningsSilenced(async () => {
    for (const operation of ["start", "end"]) {
      for (const [how, next] of interruptionCases()) {
        const name = `${operation}: ${how}, ${next}`;
        await auth.signOutUser().catch(() => {});
        fakeCloud.reset();
        fakeCloud.installFetch();
        localStorage.clear();
        const cloud = installFakeCashCloud();
        const owner = await signInOwner();
        const later = next === "again" ? shifts : await anotherShiftsPage();
        if (operation === "end") {
          assert.equal((await shifts.startEmployeeShift("e1", 500, { session: owner })).ok, true, name);
        }
        const act = (module) => (operation === "start" ? module.startEmployeeShift("e1", 500, { session: owner }) : module.endEmployeeShift("e1", { session: owner }));
        const done = operation === "start" ? "alreadyStarted" : "alreadyEnded";
        const interrupted = interruptNextCall(`${operation}EmployeeShift`, how);
        const first = act(shifts);
        await interrupted.arrived;
        if (how === "held" && next !== "again") {
          assert.equal((await act(later)).ok, true, name);
          interrupted.release();
          const answer = await first;
          assert.deepEqual([answer.ok, answer[done]], [true, true], name);
        } else {
          if (how === "held") interrupted.release();
          const answer = await first;
          if (how === "never_sent") {
            const unknown = operation === "start" ? shifts.SHIFT_START_UNKNOWN_MESSAGE : shifts.SHIFT_END_UNKNOWN_MESSAGE;
            assert.deepEqual([answer.ok, answer.error, answer.outcomeUnknown], [false, unknown, true], name);
          } else {
            assert.deepEqual([answer.ok, answer[done]], [true, how === "held" ? undefined : true], name);
          }
          const again = await act(later);
          assert.deepEqual([again.ok, again[done]], [true, how === "never_sent" ? undefined : true], name);
        }
        const started = operation === "start";
        assert.equal(cloud.employeeShifts.size, started ? 1 : 0, name);
        assert.equal(cloud.endedShifts.length, started ? 0 : 1, name);
        const view = shifts.getOwnerShiftCashSnapshotLocal("t1");
        assert.deepEqual(view.byEmployee, started ? { e1: 500 } : {}, name);
        assert.deepEqual(
          view.activeEmployeeShifts.map((shift) => [shift.employeeUid, shift.shiftId]),
          started ? [["e1", cloud.employeeShifts.get("e1").shiftId]] : [],
          name,
        );
      }
    }
  });
});

test("a start typed with another amount while the shift is open says the cloud's start, and the device follows the cloud's shift", async () => {
  const cloud = installFakeCashCloud();
  const owner = await signInOwner();
  // Started from another device: this one does not know it.
  cloud.employeeShifts.set("e1", { shiftId: "TURNO-9", startCashAmount: 500 });
  assert.deepEqual(await shifts.startEmployeeShift("e1", 800, { session: owner }), {
    ok: false,
    shiftOpen: true,
    error: "El empleado ya tiene un turno activo con inicio de $500.00.",
  });
  const view = shifts.getOwnerShiftCashSnapshotLocal("t1");
  assert.deepEqual([view.byEmployee, view.activeEmployeeShifts], [{ e1: 500 }, [{ employeeUid: "e1", shiftId: "TURNO-9", startCashAmount: 500 }]]);
});
