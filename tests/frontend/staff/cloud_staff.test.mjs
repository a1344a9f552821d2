// Cloud staff against the FAKE back end: the callables' payloads (the verification link's base
// on the product's web domain, not the page's origin), the checks before any call, the error
// texts, the employee list's memory and local copies (employee fields only), and the cloud
// refresh of the stored copy.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeStaffCloud } from "../fakes/firebase/staff_backend.js";
import { interruptNextCall } from "../fakes/firebase/call_interruptions.js";
import { interruptionCases, withWarningsSilenced } from "../helpers/interrupted_calls.mjs";

let page;
let employees;
let screen;
let auth;
let panelState;
let firebaseAuth;
let signIn;

before(async () => {
  // Inside the shell the page's origin is the program's own scheme.
  page = installDom({ url: "kestrova-app://localhost/panel.html" });
  globalThis.dispatchEvent = page.window.dispatchEvent.bind(page.window);
  employees = await import("../../../frontend/js/staff/employees.js");
  screen = await import("../../../frontend/js/staff/panel_employees.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  ({ firebaseAuth } = await import("../../../frontend/config.js"));
  ({ signInWithEmailAndPassword: signIn } = await import("https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js"));
});
after(() => page.uninstall());

let staff;
beforeEach(async () => {
  await auth.signOutUser().catch(() => {});
  fakeCloud.reset();
  staff = installFakeStaffCloud();
  localStorage.clear();
  screen.resetEmployeesScreenState();
  await deleteDatabase("quelmarDB");
  fakeCloud.auth.addUser({ uid: "o1", email: "lucia@kiosco.com", password: "dueña123", emailVerified: true, claims: { tenantId: "t1", role: "empleador" } });
  fakeCloud.firestore.set("usuarios/o1", { kioscoId: "t1", tipo: "empleador", estado: "activo", correoVerificado: true, displayName: "Lucia" });
  fakeCloud.firestore.set("tenants/t1", { businessTypeId: "kiosco" });
  await signIn(firebaseAuth, "lucia@kiosco.com", "dueña123");
  const profile = await auth.ensureCurrentUserProfile();
  assert.equal(profile.ok, true);
  panelState.currentUser = profile.user;
});

test("creation sends the verification link base on the product's web domain and answers the new uid", async () => {
  const answer = await employees.createEmployeeViaCallable("  Ana ", " Ana@Kiosco.COM ", "secreto1");
  assert.equal(answer.ok, true);
  const [call] = fakeCloud.functions.calls("crearEmpleado");
  assert.deepEqual(call.data, { displayName: "Ana", email: "ana@kiosco.com", password: "secreto1", appBaseUrl: "https://kestrova.app" });
  assert.equal(staff.mails()[0].link.startsWith("https://kestrova.app/"), true);
  assert.equal(fakeCloud.firestore.get(`empleados/${answer.data.uid}`).tenantId, "t1");
});

test("checks before any call, in their order", async () => {
  const cases = [
    [() => employees.createEmployeeViaCallable("Ana", "", "secreto1"), "Completa nombre visible, email y contraseña para crear el empleado."],
    [() => employees.createEmployeeViaCallable("Ana", "a@x.com", "12345"), "La contraseña temporal debe tener al menos 6 caracteres."],
    [() => employees.deleteEmployeeViaCallable(" "), "Empleado invalido."],
    [() => employees.updateEmployeeCreateProductsPermission("", true), "Empleado invalido."],
    [() => employees.updateEmployeeDiscountPermission("", true), "Permiso invalido."],
    [() => employees.updateEmployeeViewStockPermission("e1", "true"), "Permiso invalido."],
    [() => employees.updateEmployeeProfileViaCallable("e1", { displayName: "  " }), "El nombre visible es obligatorio."],
    [() => employees.updateEmployeeProfileViaCallable("e1", { displayName: "Juan Carlos Perez" }), "El nombre visible debe tener como maximo 12 caracteres."],
    [() => employees.updateEmployeeProfileViaCallable("e1", { displayName: "Ana<b>" }), "El nombre visible solo admite letras, numeros, espacios y signos comunes (._,-)."],
    [() => employees.updateEmployeeProfileViaCallable("e1", { displayName: "Ana", password: "123" }), "La contraseña debe tener al menos 6 caracteres."],
    [() => employees.updateEmployeeProfileViaCallable("e1", { displayName: "Ana", password: "x".repeat(20) }), "La contraseña debe tener menos de 20 caracteres."],
  ];
  for (const [call, error] of cases) {
    assert.deepEqual(await call(), { ok: false, error });
  }
  assert.equal(fakeCloud.calls().filter((call) => call.kind === "callable").length, 0);
  await auth.signOutUser();
  assert.deepEqual(await employees.deleteEmployeeViaCallable("e1"), { ok: false, error: "No hay sesion valida. Vuelve a iniciar sesion." });
});

test("callable errors: the back end's own text first, else the text of the code", async () => {
  fakeCloud.functions.failCall("crearEmpleado", { code: "permission-denied" });
  assert.equal((await employees.createEmployeeViaCallable("Ana", "a@x.com", "secreto1")).error, "No tienes permisos para crear empleados.");
  fakeCloud.functions.failCall("crearEmpleado", { code: "resource-exhausted", message: "Tu plan no admite mas empleados." });
  assert.equal((await employees.createEmployeeViaCallable("Ana", "a@x.com", "secreto1")).error, "Tu plan no admite mas empleados.");
  // A bare "internal" is a connection lost in mid-call: whether it was created is not known.
  fakeCloud.functions.failCall("crearEmpleado", { code: "internal", message: "internal" });
  assert.equal((await employees.createEmployeeViaCallable("Ana", "a@x.com", "secreto1")).error, employees.EMPLOYEE_CREATE_UNKNOWN_MESSAGE);
  assert.equal((await employees.deleteEmployeeViaCallable("nadie")).error, "El empleado no existe o ya fue eliminado.");
  assert.equal((await employees.updateEmployeeEditProductsPermission("nadie", true)).error, "El empleado no existe.");
  fakeCloud.functions.failCall("updateEmpleadoProfile", { code: "invalid-argument" });
  assert.equal((await employees.updateEmployeeProfileViaCallable("e1", { displayName: "Ana" })).error, "Datos invalidos para actualizar al empleado.");
});

let pageSerial = 0;
const anotherStaffPage = () => import(`../../../frontend/js/staff/employees.js?page=${(pageSerial += 1)}`);

test("a creation whose answer never came: the business's employees settle it, the employee exists once, and the messages say so", async () => {
  await withWarningsSilenced(async () => {
    for (const [how, next] of interruptionCases()) {
      const name = `${how}, ${next}`;
      const address = `ana.${how}.${next.replace(" ", "-")}@kiosco.com`;
      const create = (module) => module.createEmployeeViaCallable("Ana", address, "secreto1");
      const later = next === "again" ? employees : await anotherStaffPage();
      const interrupted = interruptNextCall("crearEmpleado", how);
      const first = create(employees);
      await interrupted.arrived;
      if (how === "held" && next !== "again") {
        assert.equal((await create(later)).ok, true, name);
        interrupted.release();
        const answer = await first;
        assert.deepEqual([answer.ok, answer.alreadyCreated], [true, true], name);
      } else {
        if (how === "held") interrupted.release();
        const answer = await first;
        if (how === "never_sent") {
          assert.deepEqual(answer, { ok: false, outcomeUnknown: true, error: employees.EMPLOYEE_CREATE_UNKNOWN_MESSAGE }, name);
        } else {
          assert.equal(answer.ok, true, name);
          assert.equal(answer.alreadyCreated, how === "held" ? undefined : true, name);
        }
        const again = await create(later);
        assert.deepEqual([again.ok, again.alreadyCreated], [true, how === "never_sent" ? undefined : true], name);
      }
      const accounts = fakeCloud.firestore.list("empleados").filter(([, row]) => row.email === address);
      assert.equal(accounts.length, 1, `${name}: created once`);
    }
    // Another business's address is still refused as taken.
    fakeCloud.auth.addUser({ uid: "x9", email: "otra@kiosco.com", password: "secreto1", claims: { tenantId: "t2", role: "empleado" } });
    assert.deepEqual(await employees.createEmployeeViaCallable("Ana", "otra@kiosco.com", "secreto1"), { ok: false, error: "Ese email o usuario ya existe." });
  });
});

test("the creation screen says a creation found after a lost answer as it is, and lists the employee", async () => {
  document.body.insertAdjacentHTML(
    "beforeend",
    '<form id="create-employee-form"><input name="displayName" value="Ana"><input name="email" value="ana@kiosco.com"><input name="password" value="secreto1"><button id="create-employee-btn"></button></form><p id="employee-feedback"></p>',
  );
  const { dom } = await import("../../../frontend/js/core/page/dom.js");
  const registered = dom.employeeFeedback;
  dom.employeeFeedback = document.getElementById("employee-feedback");
  try {
    interruptNextCall("crearEmpleado", "cut");
    await screen.handleCreateEmployeeSubmit();
    assert.equal(document.getElementById("employee-feedback").textContent, "El empleado quedo creado, pero no se sabe si se envio el correo de verificacion.");
    assert.deepEqual((await screen.getTenantEmployeesForUi({ force: true })).map((row) => row.email), ["ana@kiosco.com"]);
  } finally {
    dom.employeeFeedback = registered;
    document.getElementById("create-employee-form")?.remove();
    document.getElementById("employee-feedback")?.remove();
  }
});

test("the list: one cloud read within five minutes, employee fields only in memory and local storage", async () => {
  fakeCloud.firestore.set("empleados/e1", {
    tenantId: "t1",
    displayName: "Ana",
    email: "ANA@X.COM",
    passwordHash: "abc",
    passwordSalt: "s",
    loginKey: "ana@x.com",
    puedeCrearProductos: true,
    createdAt: "2026-03-01T10:00:00.000Z",
  });
  fakeCloud.firestore.set("empleados/e2", { tenantId: "otro", displayName: "Ajena" });
  const first = await screen.getTenantEmployeesForUi(false);
  assert.deepEqual(first.map((row) => row.uid), ["e1"]);
  assert.equal("passwordHash" in first[0] || "loginKey" in first[0], false);
  assert.equal(first[0].email, "ana@x.com");
  assert.equal(first[0].puedeVerStock, true, "seeing stock defaults to true");
  // A second read without force is answered from memory: a failing query is never reached.
  fakeCloud.firestore.failNext("query", "empleados", { code: "permission-denied" });
  assert.equal((await screen.getTenantEmployeesForUi(false)).length, 1);
  await assert.rejects(() => screen.getTenantEmployeesForUi(true));

  // An older stored copy that held secrets is written back clean at start.
  localStorage.setItem("tivaran_tenant_employees::t1", JSON.stringify([{ uid: "e1", displayName: "Ana", passwordHash: "zz", loginKey: "k" }]));
  screen.resetEmployeesScreenState();
  assert.equal(screen.hasLocalTenantEmployees(), true);
  screen.hydrateTenantEmployeesCacheFromLocal();
  assert.equal(/passwordHash|loginKey/.test(localStorage.getItem("tivaran_tenant_employees::t1")), false);
});

test("the cloud refresh of the stored copy reports whether it changed", async () => {
  fakeCloud.firestore.set("empleados/e1", { tenantId: "t1", displayName: "Ana", email: "ana@x.com", createdAt: "2026-03-01T10:00:00.000Z" });
  assert.deepEqual(await screen.syncTenantEmployeesFromCloud({ force: false }), { ok: true, changed: true });
  assert.deepEqual(await screen.syncTenantEmployeesFromCloud({ force: false }), { ok: true, changed: false });
  fakeCloud.firestore.merge("empleados/e1", { puedeEditarProductos: true });
  assert.deepEqual(await screen.syncTenantEmployeesFromCloud({ force: true }), { ok: true, changed: true });
  assert.equal(JSON.parse(localStorage.getItem("tivaran_tenant_employees::t1"))[0].puedeEditarProductos, true);
  panelState.currentUser = { ...panelState.currentUser, role: "empleado" };
  assert.deepEqual(await screen.syncTenantEmployeesFromCloud(), { ok: true, skipped: true, reason: "not_owner" });
  panelState.currentUser = { ...panelState.currentUser, role: "empleador", authMode: "desktop_offline" };
  assert.deepEqual(await screen.syncTenantEmployeesFromCloud(), { ok: true, skipped: true, reason: "cloud_sync_unavailable" });
});

test("the edit form's own checks, in their order", () => {
  const cases = [
    ["", "", "", "El nombre visible es obligatorio."],
    ["Juan Carlos Perez", "", "", "El nombre visible debe tener como maximo 12 caracteres."],
    ["Ana;", "", "", "El nombre visible solo admite letras, numeros, espacios y signos comunes (._,-)."],
    ["Ana", "", "otra1234", "Completa ambos campos de contraseña para confirmar el cambio."],
    ["Ana", "otra1234", "otra1235", "Las contraseñas no coinciden."],
    ["Ana", "12345", "12345", "La contraseña debe tener al menos 6 caracteres."],
    ["Ana", "x".repeat(20), "x".repeat(20), "La contraseña debe tener menos de 20 caracteres (maximo 19)."],
    ["Ana", "", "", null],
    ["Ana M.", "x".repeat(19), "x".repeat(19), null],
  ];
  for (const [name, password, confirmation, expected] of cases) {
    assert.equal(screen.checkEmployeeEditForm(name, password, confirmation), expected, JSON.stringify([name, password]));
  }
});
