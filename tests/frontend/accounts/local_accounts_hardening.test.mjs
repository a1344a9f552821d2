// Local accounts under pressure: wrong passwords in parallel (also over two connections, as two
// pages hold), a second set-up on a device that already has a business, and an account whose
// password-hash version this program does not know.

import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { DB_NAME, STORES } from "../../../frontend/js/core/config.js";
import { openDatabase } from "../../../frontend/js/core/storage/db.js";
import { OFFLINE_PASSWORD_HASH_V1, buildOfflineLoginKey, hashOfflinePassword } from "../../../frontend/js/core/session/local_security.js";
import { OFFLINE_SETUP_BUSINESS_EXISTS_MESSAGE, runDesktopOfflineBusinessSetup } from "../../../frontend/js/accounts/desktop_offline_setup.js";
import {
  OFFLINE_UNKNOWN_HASH_VERSION_MESSAGE,
  signInWithLocalCredentials,
} from "../../../frontend/js/accounts/local_auth_provider.js";
import { registerOfflineLoginFailure } from "../../../frontend/js/accounts/offline_login_guard.js";
import { getActiveOfflineBusiness, getActiveOfflineSession, saveOfflineUser } from "../../../frontend/js/core/session/local_identity_store.js";

const WRONG = "El usuario/email o la contrasena son incorrectos.";
const LOCKED = "Demasiados intentos fallidos. Intenta nuevamente en 10 minutos.";

beforeEach(() => deleteDatabase(DB_NAME));
afterEach(() => deleteDatabase(DB_NAME));

async function storeRows(storeName) {
  return readAll(await openDatabase(), storeName);
}

function setUpShop(overrides = {}) {
  return runDesktopOfflineBusinessSetup({
    businessName: "Kiosco Lucia",
    ownerEmail: "lucia@example.com",
    ownerDisplayName: "Lucia Paz",
    password: "clave segura",
    passwordConfirmation: "clave segura",
    ...overrides,
  });
}

// A quick-to-verify employee, so that many parallel attempts stay cheap.
async function addEmployee(business, fields = {}) {
  const loginKey = buildOfflineLoginKey({ email: "ana@example.com" });
  const salt = "0123456789abcdef0123456789abcdef";
  return saveOfflineUser({
    id: "offline_employee_1",
    businessId: business.businessId,
    role: "employee",
    email: "ana@example.com",
    username: "ana",
    displayName: "Ana",
    passwordSalt: salt,
    passwordHash: await hashOfflinePassword({ businessId: business.businessId, loginKey, password: "empleada1", salt }),
    passwordHashVersion: OFFLINE_PASSWORD_HASH_V1,
    status: "active",
    ...fields,
  });
}

test("ten wrong passwords at once lock the identifier; the right one is then refused", async () => {
  const { business } = await setUpShop();
  await addEmployee(business);
  const answers = await Promise.all(
    Array.from({ length: 10 }, (_, i) => signInWithLocalCredentials({ identifier: "ana@example.com", password: `mala${i}` })),
  );
  const errors = answers.map((answer) => answer.error);
  assert.equal(errors.filter((error) => error === WRONG).length, 4, errors.join("\n"));
  assert.equal(errors.filter((error) => error === LOCKED).length, 6, errors.join("\n"));
  const right = await signInWithLocalCredentials({ identifier: "ana@example.com", password: "empleada1" });
  assert.equal(right.ok, false);
  assert.equal(right.error, LOCKED);
  const audit = (await storeRows(STORES.offlineAudit)).map((entry) => entry.type);
  assert.equal(audit.filter((type) => type === "offline_login_failed").length, 4);
  assert.equal(audit.filter((type) => type === "offline_login_locked").length, 1);
});

test("a right password racing the failures that lock it does not sign in past the lock", async () => {
  const { business } = await setUpShop();
  await addEmployee(business);
  const attempts = Array.from({ length: 5 }, (_, i) => signInWithLocalCredentials({ identifier: "ana@example.com", password: `mala${i}` }));
  attempts.push(signInWithLocalCredentials({ identifier: "ana@example.com", password: "empleada1" }));
  const answers = await Promise.all(attempts);
  const right = answers.at(-1);
  const [guard] = (await storeRows(STORES.offlineSettings)).filter((row) => row.id.startsWith("offline_login_guard") && row.lastSuccessAt === undefined && row.lockedUntil > 0);
  // Whichever order the transactions took, a signed-in answer only stands when no lock followed.
  if (right.ok) {
    assert.equal(guard, undefined);
  } else {
    assert.equal(right.error, LOCKED);
    assert.equal((await getActiveOfflineSession())?.userId === "offline_employee_1", false);
  }
});

test("a failure counted after the lock, by an attempt inspected before it, leaves the lock in place", async () => {
  const { business } = await setUpShop();
  const context = { businessId: business.businessId, identifier: "ana@example.com" };
  for (let i = 0; i < 4; i += 1) {
    assert.equal((await registerOfflineLoginFailure(context)).locked, false);
  }
  assert.equal((await registerOfflineLoginFailure(context)).locked, true);
  const guardRow = async () => (await storeRows(STORES.offlineSettings)).find((row) => row.lockedUntil > 0);
  const { lockedUntil } = await guardRow();
  const late = await registerOfflineLoginFailure(context);
  assert.deepEqual(late, { locked: true, retryAfterSeconds: 600, remainingAttempts: 0 });
  assert.equal((await guardRow())?.lockedUntil, lockedUntil);
  // The journal's keys are random, so entries are counted rather than taken in order.
  const audit = (await storeRows(STORES.offlineAudit)).map((entry) => entry.type).sort();
  assert.deepEqual(audit, [
    "offline_login_blocked",
    "offline_login_failed",
    "offline_login_failed",
    "offline_login_failed",
    "offline_login_failed",
    "offline_login_locked",
    // The owner's own sign-in at set-up.
    "offline_login_succeeded",
  ]);
});

test("a second set-up is refused while a business exists, and the first owner still signs in", async () => {
  const first = await setUpShop();
  assert.equal(first.ok, true);
  await assert.rejects(setUpShop({ businessName: "Otro", ownerEmail: "otro@example.com" }), {
    message: OFFLINE_SETUP_BUSINESS_EXISTS_MESSAGE,
  });
  assert.match(OFFLINE_SETUP_BUSINESS_EXISTS_MESSAGE, /ya tiene un negocio configurado/);
  assert.equal((await getActiveOfflineBusiness()).businessId, first.business.businessId);
  assert.equal((await storeRows(STORES.offlineUsers)).length, 1);
  const again = await signInWithLocalCredentials({ identifier: "lucia@example.com", password: "clave segura" });
  assert.equal(again.ok, true);
});

test("two set-ups at once leave exactly one business and its one owner", async () => {
  const results = await Promise.allSettled([
    setUpShop(),
    setUpShop({ businessName: "Otro", ownerEmail: "otro@example.com" }),
  ]);
  assert.equal(results.filter((result) => result.status === "fulfilled").length, 1);
  const refused = results.find((result) => result.status === "rejected");
  assert.equal(refused.reason.message, OFFLINE_SETUP_BUSINESS_EXISTS_MESSAGE);
  const users = await storeRows(STORES.offlineUsers);
  assert.equal(users.length, 1);
  assert.equal(users[0].businessId, (await getActiveOfflineBusiness()).businessId);
});

test("an account with an unknown password-hash version answers a clear message", async () => {
  const { business } = await setUpShop();
  await addEmployee(business, { passwordHashVersion: "argon2id_v9" });
  const answer = await signInWithLocalCredentials({ identifier: "ana@example.com", password: "empleada1" });
  assert.deepEqual(answer, { ok: false, error: OFFLINE_UNKNOWN_HASH_VERSION_MESSAGE });
  assert.match(OFFLINE_UNKNOWN_HASH_VERSION_MESSAGE, /formato que esta version del programa no reconoce/);
});
