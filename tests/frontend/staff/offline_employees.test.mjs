// Desktop-offline staff on a real (fake-indexeddb) database: the owner-only check, the field
// checks in their order, the stored account (current credential format, no secret in the rows
// handed to the page), permissions, rename and new password, deactivation, and the employee's
// sign-in with the account the owner made.

import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { DB_NAME, STORES } from "../../../frontend/js/core/config.js";
import { openDatabase } from "../../../frontend/js/core/storage/db.js";
import { runDesktopOfflineBusinessSetup } from "../../../frontend/js/accounts/desktop_offline_setup.js";
import { signInWithLocalCredentials } from "../../../frontend/js/accounts/local_auth_provider.js";
import { saveOfflineUser, getActiveOfflineBusiness } from "../../../frontend/js/core/session/local_identity_store.js";
import {
  OFFLINE_PASSWORD_HASH_V1,
  OFFLINE_PASSWORD_HASH_V2,
  buildOfflineLoginKey,
  hashOfflinePassword,
} from "../../../frontend/js/core/session/local_security.js";
import {
  OFFLINE_DISCOUNTS_REQUIRE_CLOUD_MESSAGE,
  OFFLINE_EMPLOYEES_NO_BUSINESS_MESSAGE,
  OFFLINE_EMPLOYEES_OWNER_ONLY_MESSAGE,
  createOfflineEmployee,
  deactivateOfflineEmployee,
  listOfflineEmployeesForUi,
  updateOfflineEmployeePermissions,
  updateOfflineEmployeeProfile,
} from "../../../frontend/js/staff/offline_employees.js";

const SECRET_FIELDS = ["passwordHash", "passwordSalt", "passwordHashVersion", "loginKey"];

beforeEach(() => deleteDatabase(DB_NAME));

async function setUpShop() {
  const result = await runDesktopOfflineBusinessSetup({
    businessName: "Kiosco Lucia",
    ownerEmail: "lucia@example.com",
    ownerDisplayName: "Lucia",
    password: "clave123",
    passwordConfirmation: "clave123",
  });
  assert.equal(result.ok, true);
  return result.business;
}

async function accounts() {
  return readAll(await openDatabase(), STORES.offlineUsers);
}

function assertNoSecrets(row) {
  for (const field of SECRET_FIELDS) {
    assert.equal(field in row, false, `${field} must not reach the page`);
  }
}

test("without a business or without the owner's own session every change is refused", async () => {
  assert.deepEqual(await createOfflineEmployee({ displayName: "Ana", email: "ana@x.com", password: "secreto1" }), {
    ok: false,
    error: OFFLINE_EMPLOYEES_NO_BUSINESS_MESSAGE,
  });
  await setUpShop();
  const created = await createOfflineEmployee({ displayName: "Ana", email: "ana@x.com", password: "secreto1" });
  assert.equal(created.ok, true);
  // The employee signs in: the device's session is now hers, and she cannot manage staff.
  const signIn = await signInWithLocalCredentials({ identifier: "ana@x.com", password: "secreto1" });
  assert.equal(signIn.ok, true);
  for (const attempt of [
    () => createOfflineEmployee({ displayName: "Beto", email: "beto@x.com", password: "secreto1" }),
    () => updateOfflineEmployeePermissions(created.data.uid, { puedeCrearProductos: true }),
    () => updateOfflineEmployeeProfile(created.data.uid, { displayName: "Ana", password: "otra1234" }),
    () => deactivateOfflineEmployee(created.data.uid),
  ]) {
    assert.deepEqual(await attempt(), { ok: false, error: OFFLINE_EMPLOYEES_OWNER_ONLY_MESSAGE });
  }
  // Reading the list needs only a session of the business, and still shows no secret.
  const list = await listOfflineEmployeesForUi();
  assert.equal(list.ok, true);
  assert.equal(list.data.length, 1);
  assertNoSecrets(list.data[0]);
});

test("field checks in their order, the 12-character cut and the taken e-mail", async () => {
  await setUpShop();
  const cases = [
    [{ displayName: " ", email: "a@x.com", password: "secreto1" }, "Completa nombre visible, email y contrasena para crear el empleado."],
    [{ displayName: "Ana", email: "", password: "secreto1" }, "Completa nombre visible, email y contrasena para crear el empleado."],
    [{ displayName: "Ana", email: "a@x.com", password: "" }, "Completa nombre visible, email y contrasena para crear el empleado."],
    [{ displayName: "Ana<b>", email: "a@x.com", password: "secreto1" }, "El nombre visible solo admite letras, numeros, espacios y signos comunes (._,-)."],
    [{ displayName: "Ana", email: "ax.com", password: "secreto1" }, "Debes ingresar un email valido."],
    [{ displayName: "Ana", email: "a@x.com", password: "12345" }, "La contrasena debe tener al menos 6 caracteres."],
    [{ displayName: "Ana", email: "a@x.com", password: "x".repeat(20) }, "La contrasena debe tener menos de 20 caracteres."],
    [{ displayName: "Ana", email: "LUCIA@example.com", password: "secreto1" }, "Ese email local ya existe."],
  ];
  for (const [fields, error] of cases) {
    assert.deepEqual(await createOfflineEmployee(fields), { ok: false, error }, JSON.stringify(fields));
  }
  const long = await createOfflineEmployee({ displayName: "  Juan   Carlos Perez ", email: " Juan@X.com ", password: "x".repeat(19) });
  assert.equal(long.ok, true);
  // Cut to 12 ("Juan Carlos "), stored trimmed.
  assert.equal(long.data.employee.displayName, "Juan Carlos");
  assert.equal(long.data.employee.email, "juan@x.com");
  assert.match(long.data.uid, /^offline_employee_offline_business_.+_[0-9a-f-]{36}$/);
  // Removed employees keep their e-mail taken.
  assert.equal((await deactivateOfflineEmployee(long.data.uid)).ok, true);
  assert.deepEqual(await createOfflineEmployee({ displayName: "Otro", email: "juan@x.com", password: "secreto1" }), {
    ok: false,
    error: "Ese email local ya existe.",
  });
  assert.deepEqual((await listOfflineEmployeesForUi()).data, []);
});

test("a new account uses the current credential format, defaults its permissions and signs in", async () => {
  const business = await setUpShop();
  const created = await createOfflineEmployee({ displayName: "Ana Gomez", email: "ana@x.com", password: "secreto1" });
  assert.equal(created.ok, true);
  assertNoSecrets(created.data.employee);
  assert.deepEqual(
    {
      puedeCrearProductos: created.data.employee.puedeCrearProductos,
      puedeEditarProductos: created.data.employee.puedeEditarProductos,
      puedeVerStock: created.data.employee.puedeVerStock,
      puedeAplicarDescuentos: created.data.employee.puedeAplicarDescuentos,
      emailVerified: created.data.employee.emailVerified,
      status: created.data.employee.status,
      tenantId: created.data.employee.tenantId,
    },
    {
      puedeCrearProductos: false,
      puedeEditarProductos: false,
      puedeVerStock: true,
      puedeAplicarDescuentos: false,
      emailVerified: true,
      status: "active",
      tenantId: business.businessId,
    },
  );
  const stored = (await accounts()).find((account) => account.id === created.data.uid);
  assert.equal(stored.passwordHashVersion, OFFLINE_PASSWORD_HASH_V2);
  assert.equal(stored.role, "employee");
  assert.equal(stored.loginKey, "ana@x.com");
  assert.equal(JSON.stringify(stored).includes("secreto1"), false);

  const signIn = await signInWithLocalCredentials({ identifier: "ana@x.com", password: "secreto1", expectedRole: "employee" });
  assert.equal(signIn.ok, true);
  assert.equal(signIn.session.userRole, "employee");
  assert.equal(signIn.session.canCreateProducts, false);
  assert.equal(signIn.session.canViewStock, true);
});

test("permissions: Spanish or English keys, both names written, discounts refused, unknown or owner ids refused", async () => {
  await setUpShop();
  const { data } = await createOfflineEmployee({ displayName: "Ana", email: "ana@x.com", password: "secreto1" });
  let answer = await updateOfflineEmployeePermissions(data.uid, { puedeCrearProductos: true, canViewStock: false });
  assert.equal(answer.ok, true);
  assert.equal(answer.data.employee.puedeCrearProductos, true);
  assert.equal(answer.data.employee.puedeVerStock, false);
  assert.equal(answer.data.employee.puedeEditarProductos, false);
  let stored = (await accounts()).find((account) => account.id === data.uid);
  assert.deepEqual(
    [stored.puedeCrearProductos, stored.canCreateProducts, stored.puedeVerStock, stored.canViewStock, stored.canEditProducts],
    [true, true, false, false, false],
  );
  answer = await updateOfflineEmployeePermissions(data.uid, { canCreateProducts: false });
  assert.equal(answer.data.employee.puedeCrearProductos, false);
  assert.equal(answer.data.employee.puedeVerStock, false, "an absent flag keeps its value");

  assert.deepEqual(await updateOfflineEmployeePermissions(data.uid, { puedeAplicarDescuentos: true }), {
    ok: false,
    error: OFFLINE_DISCOUNTS_REQUIRE_CLOUD_MESSAGE,
  });
  assert.deepEqual(await updateOfflineEmployeePermissions("nadie", { puedeCrearProductos: true }), {
    ok: false,
    error: "El empleado local no existe.",
  });
  const owner = (await accounts()).find((account) => account.role === "owner");
  assert.deepEqual(await deactivateOfflineEmployee(owner.id), { ok: false, error: "El empleado local no existe." });

  // The next sign-in carries the changed permissions.
  await updateOfflineEmployeePermissions(data.uid, { puedeCrearProductos: true });
  const signIn = await signInWithLocalCredentials({ identifier: "ana@x.com", password: "secreto1" });
  assert.equal(signIn.session.canCreateProducts, true);
  assert.equal(signIn.session.canViewStock, false);
});

test("rename keeps the password; a new password replaces the old one in the current format", async () => {
  await setUpShop();
  const { data } = await createOfflineEmployee({ displayName: "Ana", email: "ana@x.com", password: "secreto1" });
  const before = (await accounts()).find((account) => account.id === data.uid);
  let answer = await updateOfflineEmployeeProfile(data.uid, { displayName: "Ana   Maria Lopez" });
  assert.equal(answer.ok, true);
  assert.equal(answer.data.employee.displayName, "Ana Maria Lo");
  const renamed = (await accounts()).find((account) => account.id === data.uid);
  assert.equal(renamed.passwordHash, before.passwordHash);

  assert.equal((await updateOfflineEmployeeProfile(data.uid, { displayName: "Ana", password: "123" })).error, "La contrasena debe tener al menos 6 caracteres.");
  answer = await updateOfflineEmployeeProfile(data.uid, { displayName: "Ana", password: "nueva5678" });
  assert.equal(answer.ok, true);
  const rekeyed = (await accounts()).find((account) => account.id === data.uid);
  assert.notEqual(rekeyed.passwordSalt, before.passwordSalt);
  assert.equal(rekeyed.passwordHashVersion, OFFLINE_PASSWORD_HASH_V2);
  assert.equal((await signInWithLocalCredentials({ identifier: "ana@x.com", password: "secreto1" })).ok, false);
  assert.equal((await signInWithLocalCredentials({ identifier: "ana@x.com", password: "nueva5678" })).ok, true);
});

test("an account stored in the older format still signs in and is listed without its secrets", async () => {
  const business = await setUpShop();
  const loginKey = buildOfflineLoginKey({ email: "vieja@x.com" });
  const salt = "0123456789abcdef0123456789abcdef";
  await saveOfflineUser({
    id: `offline_employee_${business.businessId}_old`,
    businessId: business.businessId,
    role: "employee",
    status: "active",
    displayName: "Vieja",
    username: "Vieja",
    email: "vieja@x.com",
    passwordSalt: salt,
    passwordHash: await hashOfflinePassword({ businessId: business.businessId, loginKey, password: "antigua1", salt, version: OFFLINE_PASSWORD_HASH_V1 }),
    passwordHashVersion: OFFLINE_PASSWORD_HASH_V1,
    canViewStock: false,
  });
  const list = await listOfflineEmployeesForUi();
  assert.equal(list.data.length, 1);
  assertNoSecrets(list.data[0]);
  assert.equal(list.data[0].puedeVerStock, false);
  assert.equal((await signInWithLocalCredentials({ identifier: "vieja@x.com", password: "antigua1" })).ok, true);
  assert.equal((await getActiveOfflineBusiness()).businessId, business.businessId);
});

test("a deactivated employee can no longer sign in", async () => {
  await setUpShop();
  const { data } = await createOfflineEmployee({ displayName: "Ana", email: "ana@x.com", password: "secreto1" });
  assert.equal((await deactivateOfflineEmployee(data.uid)).data.employee.status, "inactive");
  const signIn = await signInWithLocalCredentials({ identifier: "ana@x.com", password: "secreto1" });
  assert.equal(signIn.ok, false);
  assert.match(signIn.error, /desactivado/);
});

test("passwords are counted as a person counts characters: an emoji or an accented letter is one", async () => {
  const { checkEmployeeEditForm } = await import("../../../frontend/js/staff/panel_employees.js");
  await setUpShop();
  const nineteenWithEmoji = "clave😀segura1234567"; // 19 characters, 20 UTF-16 units
  const sixWithFlag = "abcd🇦🇷e"; // 6 characters, 9 UTF-16 units
  const fiveWithAccents = "cañón"; // written with combining marks: 5 characters, 7 units
  // [password, the offline service's answer, the edit form's answer]
  const cases = [
    [nineteenWithEmoji, null, null],
    [sixWithFlag, null, null],
    [`${nineteenWithEmoji}x`, "La contrasena debe tener menos de 20 caracteres.", "La contraseña debe tener menos de 20 caracteres (maximo 19)."],
    ["abcd😀", "La contrasena debe tener al menos 6 caracteres.", "La contraseña debe tener al menos 6 caracteres."],
    [fiveWithAccents.normalize("NFD"), "La contrasena debe tener al menos 6 caracteres.", "La contraseña debe tener al menos 6 caracteres."],
  ];
  let n = 0;
  for (const [password, serviceError, formError] of cases) {
    n += 1;
    const created = await createOfflineEmployee({ displayName: `Ana ${n}`, email: `ana${n}@x.com`, password });
    assert.deepEqual(created.ok ? null : created.error, serviceError, password);
    assert.equal(checkEmployeeEditForm("Ana", password, password), formError, password);
    if (created.ok) {
      const signIn = await signInWithLocalCredentials({ identifier: `ana${n}@x.com`, password, expectedRole: "employee" });
      assert.equal(signIn.ok, true, password);
      assert.equal((await signInWithLocalCredentials({ identifier: "lucia@example.com", password: "clave123", expectedRole: "owner" })).ok, true);
    }
  }
  const { runDesktopOfflineBusinessSetup: setUp } = await import("../../../frontend/js/accounts/desktop_offline_setup.js");
  await deleteDatabase(DB_NAME);
  // Five characters that take six units are still short for the owner's password.
  const short = await setUp({ businessName: "Kiosco", ownerEmail: "o@x.com", password: "abcd😀", passwordConfirmation: "abcd😀" }).catch((error) => ({ ok: false, error: error.message }));
  assert.deepEqual(short, { ok: false, error: "La contrasena local debe tener al menos 6 caracteres." });
});
