// Local accounts of the desktop-offline mode: set-up, sign-in, lockout and the audit journal,
// on a real (fake-indexeddb) database.

import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { DB_NAME, STORES } from "../../../frontend/js/core/config.js";
import { openDatabase, putOfflineUserRecord } from "../../../frontend/js/core/storage/db.js";
import {
  OFFLINE_PASSWORD_HASH_V1,
  OFFLINE_PASSWORD_HASH_V2,
  buildOfflineLoginKey,
  hashOfflineLoginIdentifier,
  hashOfflinePassword,
  normalizeOfflineEmail,
  normalizeOfflineRole,
  normalizeOfflineText,
} from "../../../frontend/js/core/session/local_security.js";
import { runDesktopOfflineBusinessSetup } from "../../../frontend/js/accounts/desktop_offline_setup.js";
import { signInWithLocalCredentials } from "../../../frontend/js/accounts/local_auth_provider.js";
import {
  getActiveOfflineBusiness,
  getActiveOfflineSession,
  saveOfflineUser,
} from "../../../frontend/js/core/session/local_identity_store.js";

const realNow = Date.now;
let clock = null;
function setClock(ms) {
  clock = ms;
  Date.now = () => clock;
}

beforeEach(async () => {
  Date.now = realNow;
  await deleteDatabase(DB_NAME);
});
afterEach(() => {
  Date.now = realNow;
});

async function storeRows(storeName) {
  const db = await openDatabase();
  return readAll(db, storeName);
}

async function setUpShop(overrides = {}) {
  return runDesktopOfflineBusinessSetup({
    businessName: "  Kiosco   Lucia ",
    ownerEmail: " Lucia@Example.COM ",
    ownerDisplayName: "Lucia Paz",
    password: "clave segura ",
    passwordConfirmation: "clave segura ",
    ...overrides,
  });
}

async function addEmployee(business, fields = {}) {
  const loginKey = buildOfflineLoginKey({ email: fields.email ?? "ana@example.com" });
  const salt = "0123456789abcdef0123456789abcdef";
  return saveOfflineUser({
    id: fields.id ?? "offline_employee_1",
    businessId: business.businessId,
    role: "employee",
    email: "ana@example.com",
    username: "ana",
    displayName: "Ana",
    passwordSalt: salt,
    passwordHash: await hashOfflinePassword({ businessId: business.businessId, loginKey, password: "empleada1", salt }),
    passwordHashVersion: OFFLINE_PASSWORD_HASH_V1,
    status: "active",
    canCreateProducts: false,
    ...fields,
  });
}

test("normalizers follow the fixed forms", () => {
  const cases = [
    [normalizeOfflineText("  a \t\n b  "), "a b"],
    [normalizeOfflineText("ABC", { lowercase: true, maxLength: 2 }), "ab"],
    [normalizeOfflineEmail(` ${"X".repeat(200)}@A.COM `).length, 160],
    [normalizeOfflineRole(" OWNER "), "owner"],
    [normalizeOfflineRole("admin"), "employee"],
    [buildOfflineLoginKey({ identifier: "", email: " A@B.C ", username: "u" }), "a@b.c"],
    [buildOfflineLoginKey({ username: " Juan  Perez " }), "juan perez"],
  ];
  for (const [actual, expected] of cases) {
    assert.equal(actual, expected);
  }
});

test("the sha256_v1 hash is the digest of the joined, normalized parts", async () => {
  const expected = await crypto.subtle.digest(
    "SHA-256",
    new TextEncoder().encode("sha256_v1::biz-1::ana@example.com::salt1::  pw "),
  );
  const hex = Array.from(new Uint8Array(expected), (b) => b.toString(16).padStart(2, "0")).join("");
  assert.equal(
    await hashOfflinePassword({ businessId: " biz-1 ", loginKey: " ANA@example.com", password: "  pw ", salt: "salt1" }),
    hex,
  );
  await assert.rejects(
    hashOfflinePassword({ businessId: "b", loginKey: "k", password: "", salt: "s" }),
    { message: "No se pudo generar el hash local de contrasena." },
  );
  await assert.rejects(hashOfflineLoginIdentifier({ businessId: "b", identifier: "  " }), {
    message: "No se pudo proteger el identificador local.",
  });
});

test("set-up writes the business and its owner, then signs the owner in", async () => {
  const result = await setUpShop();
  assert.equal(result.ok, true, result.error);
  const business = await getActiveOfflineBusiness();
  assert.equal(business.id, "active");
  assert.equal(business.businessName, "Kiosco Lucia");
  assert.equal(business.ownerEmail, "lucia@example.com");
  assert.match(business.businessId, /^\S{1,120}$/);
  assert.deepEqual(business.categories, []);

  const [owner] = await storeRows(STORES.offlineUsers);
  assert.equal(owner.id, `offline_owner_${business.businessId}`);
  assert.equal(owner.role, "owner");
  assert.equal(owner.loginKey, "lucia@example.com");
  assert.equal(owner.displayName, "Lucia Paz");
  assert.equal(owner.passwordHashVersion, OFFLINE_PASSWORD_HASH_V2);
  assert.match(owner.passwordHash, /^[0-9a-f]{64}$/);
  assert.match(owner.passwordSalt, /^[0-9a-f]{32}$/);
  assert.equal(owner.isOwner && owner.canCreateProducts && owner.canEditProducts && owner.canViewStock, true);

  const session = await getActiveOfflineSession();
  assert.equal(session.userId, owner.id);
  assert.equal(session.userRole, "owner");
  assert.equal(session.authMode, "desktop_offline");
  assert.equal(session.businessId, business.businessId);
  // The answer never carries the account's secrets.
  assert.equal(JSON.stringify(result).includes(owner.passwordHash), false);
  assert.equal(JSON.stringify(result).includes(owner.passwordSalt), false);
});

test("set-up refuses bad input before writing anything", async () => {
  const cases = [
    [{ password: "12345", passwordConfirmation: "12345" }, "La contrasena local debe tener al menos 6 caracteres."],
    [{ password: "123456", passwordConfirmation: "123457" }, "Las contrasenas locales no coinciden."],
    [{ businessName: "   " }, "Ingresa el nombre del negocio."],
    [{ ownerEmail: "" }, "Ingresa el email del empleador."],
  ];
  for (const [overrides, message] of cases) {
    await assert.rejects(setUpShop(overrides), { message });
  }
  assert.equal(await getActiveOfflineBusiness(), null);
  assert.deepEqual(await storeRows(STORES.offlineUsers), []);
});

test("a failed owner write leaves no business behind", async () => {
  // An account of another business already holds the owner's id: the key is taken by a row
  // whose business differs, so the unique login-key index of the new owner fails.
  await openDatabase();
  const originalRandom = crypto.randomUUID.bind(crypto);
  const fixed = "11111111-2222-4333-8444-555555555555";
  crypto.randomUUID = () => fixed;
  try {
    await putOfflineUserRecord({ id: "x", businessId: `offline_business_${fixed}`, loginKey: "lucia@example.com" });
    await assert.rejects(setUpShop(), { message: "No se pudo guardar el negocio offline en este dispositivo." });
  } finally {
    crypto.randomUUID = originalRandom;
  }
  assert.equal(await getActiveOfflineBusiness(), null);
  assert.equal((await storeRows(STORES.offlineUsers)).length, 1);
});

test("sign-in answers the Spanish messages of each failure", async () => {
  assert.match(
    (await signInWithLocalCredentials({ identifier: "a@b.c", password: "123456" })).error,
    /no tiene un negocio configurado/,
  );
  const { business } = await setUpShop();
  const employee = await addEmployee(business);
  const inactive = await addEmployee(business, { id: "offline_employee_2", email: "beto@example.com", status: "inactive" });
  await addEmployee(business, { id: "offline_employee_3", email: "caro@example.com", passwordHash: "" });

  const cases = [
    [{ identifier: "", password: "x" }, "Completa el usuario o email y la contrasena local."],
    [{ identifier: "ana@example.com", password: "" }, "Completa el usuario o email y la contrasena local."],
    [{ identifier: "beto@example.com", password: "empleada1" }, "Este usuario esta desactivado. Solicita al empleador que revise su acceso."],
    [{ identifier: "caro@example.com", password: "empleada1" }, "Este usuario no tiene una contrasena local configurada. El empleador debe asignarle una desde Configuracion."],
    [{ identifier: "lucia@example.com", password: "clave segura ", expectedRole: "employee" }, "Estas credenciales no pertenecen a un empleado. Usa el panel del empleador."],
    [{ identifier: "ana@example.com", password: "empleada1", expectedRole: "owner" }, "Estas credenciales pertenecen a un empleado. Usa el panel de empleados."],
    // Trailing spaces are part of the password.
    [{ identifier: "lucia@example.com", password: "clave segura", expectedRole: "owner" }, "El usuario/email o la contrasena son incorrectos."],
  ];
  for (const [input, error] of cases) {
    assert.deepEqual(await signInWithLocalCredentials(input), { ok: false, error });
  }
  assert.ok(inactive);

  const ok = await signInWithLocalCredentials({ identifier: "  ANA@example.com ", password: "empleada1", expectedRole: "employee" });
  assert.equal(ok.ok, true);
  assert.equal(ok.session.userId, employee.id);
  assert.equal(ok.session.userRole, "employee");
  assert.equal(ok.session.canCreateProducts, false);
  assert.equal(ok.session.canViewStock, true);
});

test("five failures lock the identifier for ten minutes; a lock refuses even the right password", async () => {
  const { business } = await setUpShop();
  const start = realNow();
  setClock(start);
  for (let attempt = 1; attempt <= 4; attempt += 1) {
    const answer = await signInWithLocalCredentials({ identifier: "lucia@example.com", password: `mala${attempt}` });
    assert.equal(answer.error, "El usuario/email o la contrasena son incorrectos.");
    setClock(clock + 1000);
  }
  // Another spelling of the same identifier shares the lock.
  const fifth = await signInWithLocalCredentials({ identifier: " LUCIA@example.com", password: "mala5" });
  assert.equal(fifth.error, "Demasiados intentos fallidos. Intenta nuevamente en 10 minutos.");

  setClock(clock + 9 * 60000 + 1000);
  const during = await signInWithLocalCredentials({ identifier: "lucia@example.com", password: "clave segura " });
  assert.equal(during.error, "Demasiados intentos fallidos. Intenta nuevamente en 1 minuto.");

  const audit = await storeRows(STORES.offlineAudit);
  const types = audit.map((entry) => entry.type);
  assert.equal(types.filter((t) => t === "offline_login_failed").length, 4);
  assert.equal(types.filter((t) => t === "offline_login_locked").length, 1);
  assert.equal(types.filter((t) => t === "offline_login_blocked").length, 1);
  // The typed identifier never reaches the journal or the guard rows.
  const everything = JSON.stringify([audit, await storeRows(STORES.offlineSettings)]);
  assert.equal(everything.includes("lucia@example.com"), false);
  const fingerprint = await hashOfflineLoginIdentifier({ businessId: business.businessId, identifier: "lucia@example.com" });
  assert.ok(audit.every((entry) => entry.details.identifierFingerprint === fingerprint));

  setClock(clock + 61000);
  const after = await signInWithLocalCredentials({ identifier: "lucia@example.com", password: "clave segura " });
  assert.equal(after.ok, true);
  const [guard] = (await storeRows(STORES.offlineSettings)).filter((row) => row.id.endsWith(fingerprint));
  assert.deepEqual(
    { failedCount: guard.failedCount, windowStartedAt: guard.windowStartedAt, lockedUntil: guard.lockedUntil },
    { failedCount: 0, windowStartedAt: 0, lockedUntil: 0 },
  );
});

test("a failure after the five-minute window starts a new window; unknown users count as failures", async () => {
  await setUpShop();
  setClock(realNow());
  for (let i = 0; i < 4; i += 1) {
    await signInWithLocalCredentials({ identifier: "nadie@example.com", password: "xxxxxx" });
  }
  setClock(clock + 6 * 60000);
  const answer = await signInWithLocalCredentials({ identifier: "nadie@example.com", password: "xxxxxx" });
  assert.equal(answer.error, "El usuario/email o la contrasena son incorrectos.");
  // The owner's own row (from the set-up's sign-in) sits beside the unknown identifier's.
  const guard = (await storeRows(STORES.offlineSettings)).find((row) => row.lastFailedAt !== undefined);
  assert.equal(guard.failedCount, 1);
  assert.equal(guard.windowStartedAt, clock);
});

test("the role check counts no failure", async () => {
  await setUpShop();
  for (let i = 0; i < 6; i += 1) {
    const answer = await signInWithLocalCredentials({ identifier: "lucia@example.com", password: "clave segura ", expectedRole: "employee" });
    assert.equal(answer.error, "Estas credenciales no pertenecen a un empleado. Usa el panel del empleador.");
  }
  assert.equal((await signInWithLocalCredentials({ identifier: "lucia@example.com", password: "clave segura " })).ok, true);
});

test("an account stored without a hash version verifies as sha256_v1", async () => {
  const { business } = await setUpShop();
  await addEmployee(business, { passwordHashVersion: undefined });
  const answer = await signInWithLocalCredentials({ identifier: "ana@example.com", password: "empleada1" });
  assert.equal(answer.ok, true);
});
