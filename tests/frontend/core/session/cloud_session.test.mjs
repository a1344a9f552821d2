// The cloud session against the fake back end: sign-in, the profile lookup order, the 72-hour
// local copy for starts without network, the permission watcher, the login registration and
// sign-out.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../../helpers/dom.mjs";
import { deleteDatabase } from "../../helpers/indexeddb.mjs";
import { fakeCloud } from "../../fakes/firebase/backend.js";

let page;
let auth;
let sync;
let db;
let firebaseAuth;
let sdk;
const HOUR = 60 * 60 * 1000;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/index.html" });
  globalThis.dispatchEvent = page.window.dispatchEvent.bind(page.window);
  auth = await import("../../../../frontend/js/core/session/auth.js");
  sync = await import("../../../../frontend/js/core/session/firebase_sync.js");
  db = await import("../../../../frontend/js/core/storage/db.js");
  ({ firebaseAuth } = await import("../../../../frontend/config.js"));
  sdk = await import("https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js");
});
after(() => page.uninstall());

let online;
beforeEach(async () => {
  await auth.signOutUser().catch(() => {});
  fakeCloud.reset();
  fakeCloud.installFetch();
  sessionStorage.clear();
  online = true;
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  Object.defineProperty(globalThis, "navigator", { value: page.window.navigator, configurable: true, writable: true });
  await deleteDatabase("quelmarDB");
});

function addOwner({ uid = "o1", email = "dueno@kiosco.com", correoVerificado = true, emailVerified = true } = {}) {
  fakeCloud.auth.addUser({ uid, email, password: "secreto1", emailVerified, claims: { tenantId: "t1", role: "empleador" } });
  fakeCloud.firestore.set(`usuarios/${uid}`, { kioscoId: "t1", tipo: "empleador", correoVerificado, displayName: "Dueno", estado: "activo", createdAt: 1700000000000 });
  fakeCloud.firestore.set("tenants/t1", { businessTypeId: "KIOSCO", businessTypeLabel: "Kiosco", mostrarMensaje: "true", mensaje: "Hola" });
}

function addEmployee({ uid = "e1", email = "ana@kiosco.com", permissions = {} } = {}) {
  fakeCloud.auth.addUser({ uid, email, password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleado" } });
  fakeCloud.firestore.set(`empleados/${uid}`, { kioscoId: "t1", estado: "activo", displayName: "Ana", emailVerified: true, ...permissions });
}

async function signIn(email) {
  const answer = await auth.signInWithCredentials({ email, password: "secreto1" });
  assert.equal(answer.ok, true, answer.error);
}

test("employee credentials: blanks and the vendor's codes become the Spanish messages", async () => {
  addEmployee();
  assert.deepEqual(await auth.signInWithCredentials({ email: " ", password: "x" }), { ok: false, error: "Completa email y contraseña." });
  assert.deepEqual(await auth.signInWithCredentials({ email: "ana@kiosco.com", password: "mala" }), { ok: false, error: "Credenciales invalidas." });
  fakeCloud.auth.failNext("signInWithEmailAndPassword", { code: "auth/user-disabled" });
  assert.deepEqual(await auth.signInWithCredentials({ email: "ana@kiosco.com", password: "secreto1" }), { ok: false, error: "Usuario deshabilitado." });
  fakeCloud.auth.failNext("signInWithEmailAndPassword", { code: "auth/too-many-requests" });
  assert.deepEqual(await auth.signInWithCredentials({ email: "ana@kiosco.com", password: "secreto1" }), { ok: false, error: "No se pudo iniciar sesion." });
  assert.deepEqual(await auth.signInWithCredentials({ email: " ANA@kiosco.com ", password: "secreto1" }), { ok: true });
});

test("an owner's snapshot: business, permissions, type, tenant message, and the local copy", async () => {
  addOwner();
  await signIn("dueno@kiosco.com");
  const result = await auth.ensureCurrentUserProfile();
  assert.equal(result.ok, true, result.error);
  const user = result.user;
  assert.equal(user.role, "empleador");
  assert.equal(user.tenantId, "t1");
  assert.equal(user.canCreateProducts && user.puedeEditarProductos && user.canApplyDiscounts, true);
  assert.equal(user.businessTypeId, "kiosco");
  assert.equal(user.correoVerificado, true);
  assert.equal(user.accountCreatedAt, new Date(1700000000000).toISOString());
  assert.deepEqual(user.tenantRuntimeSnapshot.tenantMessage.mensaje, "Hola");
  assert.equal(user.sessionType, "web");
  assert.equal((await auth.ensureCurrentUserProfile()).source, "memory");

  const cached = await db.getSessionProfileCacheByUid("o1");
  assert.equal(cached.email, "dueno@kiosco.com");
  assert.equal(cached.tenantId, "t1");
  assert.ok(cached.cachedAt > 0);
  // A copy of the profile, never a credential.
  assert.equal(/token|password|secreto/i.test(JSON.stringify(cached)), false);
});

test("an account with both profiles and the claim role empleado resolves as the employee", async () => {
  addEmployee({ uid: "x1", email: "doble@kiosco.com" });
  fakeCloud.firestore.set("usuarios/x1", { kioscoId: "t9", tipo: "empleador", correoVerificado: true });
  await signIn("doble@kiosco.com");
  const { user } = await auth.ensureCurrentUserProfile();
  assert.equal(user.role, "empleado");
  assert.equal(user.tenantId, "t1");
});

test("no profile: a refused read counts as none; no business; unknown errors are worded", async () => {
  fakeCloud.auth.addUser({ uid: "n1", email: "nadie@kiosco.com", password: "secreto1", claims: { role: "empleador" } });
  fakeCloud.firestore.failNext("get", "usuarios/n1", { code: "permission-denied" });
  await signIn("nadie@kiosco.com");
  assert.deepEqual(await auth.ensureCurrentUserProfile(), { ok: false, error: "No existe perfil de usuario." });

  fakeCloud.firestore.set("usuarios/n1", { tipo: "empleador" });
  assert.deepEqual(await auth.ensureCurrentUserProfile({ forceRefresh: true }), { ok: false, error: "El perfil no tiene comercio valido." });

  fakeCloud.firestore.failNext("get", "usuarios/n1", { code: "unauthenticated", message: "x" });
  assert.deepEqual(await auth.ensureCurrentUserProfile({ forceRefresh: true }), { ok: false, error: "Sesion invalida. Inicia sesion nuevamente." });
});

test("a verified account whose profile says otherwise is confirmed through the HTTP function", async () => {
  addOwner({ correoVerificado: false });
  fakeCloud.functions.onHttp("markEmployerEmailVerified", ({ uid }) => {
    fakeCloud.firestore.merge(`usuarios/${uid}`, { correoVerificado: true });
    return { status: 200, body: { ok: true } };
  });
  await signIn("dueno@kiosco.com");
  const { user } = await auth.ensureCurrentUserProfile();
  assert.equal(user.correoVerificado, true);
  const [call] = fakeCloud.functions.calls("markEmployerEmailVerified");
  assert.equal(call.method, "POST");
  assert.equal(call.rawBody, null);
});

test("without network: the 72-hour copy opens the session, an older or foreign one does not", async () => {
  addEmployee({ permissions: { puedeVerStock: true } });
  await signIn("ana@kiosco.com");
  assert.equal((await auth.ensureCurrentUserProfile()).ok, true);
  const written = await db.getSessionProfileCacheByUid("e1");

  online = false;
  fakeCloud.setOnline(false);
  const cases = [
    [71 * HOUR, true, null],
    [73 * HOUR, false, "La sesion offline vencio. Conectate a internet para renovarla."],
  ];
  for (const [age, ok, error] of cases) {
    await db.putSessionProfileCache({ ...written, cachedAt: Date.now() - age });
    const answer = await auth.ensureCurrentUserProfile({ forceRefresh: true });
    assert.equal(answer.ok, ok, `${age / HOUR} h`);
    if (ok) {
      assert.equal(answer.user.role, "empleado");
      assert.equal(answer.user.canViewStock, true);
      assert.equal(answer.user.tenantRuntimeSnapshot, undefined);
    } else {
      assert.equal(answer.error, error);
    }
  }
  await db.putSessionProfileCache({ ...written, email: "otra@kiosco.com", cachedAt: Date.now() });
  assert.equal((await auth.ensureCurrentUserProfile({ forceRefresh: true })).error, "La cuenta activa no coincide con la sesion offline guardada.");
  await db.putSessionProfileCache({ ...written, estado: "inactivo", cachedAt: Date.now() });
  assert.equal((await auth.ensureCurrentUserProfile({ forceRefresh: true })).error, "La cuenta guardada localmente no esta activa.");
});

test("a definite refusal whose message speaks of the network never opens the offline copy", async () => {
  addOwner();
  await signIn("dueno@kiosco.com");
  assert.equal((await auth.ensureCurrentUserProfile()).ok, true);
  assert.ok(await db.getSessionProfileCacheByUid("o1"));
  fakeCloud.firestore.failNext("get", "usuarios/o1", { code: "unauthenticated", message: "Network session revoked; client is offline-restricted." });
  assert.deepEqual(await auth.ensureCurrentUserProfile({ forceRefresh: true }), {
    ok: false,
    error: "Sesion invalida. Inicia sesion nuevamente.",
  });
  // The same copy still serves a real loss of the network.
  fakeCloud.setOnline(false);
  assert.equal((await auth.ensureCurrentUserProfile({ forceRefresh: true })).ok, true);
});

test("the permission watcher dispatches one event per real change", async () => {
  addEmployee();
  await signIn("ana@kiosco.com");
  await auth.ensureCurrentUserProfile();
  const events = [];
  page.window.addEventListener("tivaran:employee-permissions-changed", (event) => events.push(event.detail));
  await new Promise((resolve) => setImmediate(resolve));
  fakeCloud.firestore.merge("empleados/e1", { puedeCrearProductos: true });
  await new Promise((resolve) => setImmediate(resolve));
  fakeCloud.firestore.merge("empleados/e1", { displayName: "Ana Maria" });
  await new Promise((resolve) => setImmediate(resolve));
  fakeCloud.firestore.merge("empleados/e1", { kioscoId: "otro", puedeEditarProductos: true });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(events.length, 1);
  assert.equal(events[0].uid, "e1");
  assert.equal(events[0].tenantId, "t1");
  assert.equal(events[0].permissions.canCreateProducts, true);
  assert.equal(events[0].permissions.puedeCrearProductos, true);
  assert.equal(auth.getCurrentSession().canCreateProducts, true);
  // The local copy follows the change.
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal((await db.getSessionProfileCacheByUid("e1")).canCreateProducts, true);
});

test("the login is registered once per tab; sign-out forgets it; another account signed in elsewhere drops the snapshot", async () => {
  addEmployee();
  fakeCloud.functions.onCall("registerLoginSession", () => ({ ok: true }));
  await signIn("ana@kiosco.com");
  const { user } = await auth.ensureCurrentUserProfile();
  const first = await sync.syncLoginEventToFirestoreOnce(user);
  assert.equal(first.ok, true);
  assert.match(first.loginAttemptId, /^desktop_[0-9a-f]{32}$/);
  const second = await sync.syncLoginEventToFirestoreOnce(user);
  assert.deepEqual(second, { skipped: true, reason: "already_registered", loginAttemptId: first.loginAttemptId });
  const [call] = fakeCloud.functions.calls("registerLoginSession");
  assert.deepEqual(
    { sessionType: call.data.sessionType, clientBuildId: call.data.clientBuildId, appVersion: call.data.appVersion },
    { sessionType: "web", clientBuildId: "desktop-0.3.4", appVersion: null },
  );
  assert.deepEqual(await sync.syncLoginEventToFirestoreOnce({ ...user, localOnly: true }), { skipped: true, reason: "local_only" });

  await auth.signOutUser();
  assert.equal(sessionStorage.length, 0);
  await signIn("ana@kiosco.com");
  const again = await auth.ensureCurrentUserProfile();
  const third = await sync.syncLoginEventToFirestoreOnce(again.user);
  assert.notEqual(third.loginAttemptId, first.loginAttemptId);

  addOwner({ uid: "o2", email: "otro@kiosco.com" });
  fakeCloud.auth.signInEverywhere("o2");
  assert.equal(auth.getCurrentSession(), null);
});

test("a failed registration stays pending and is sent again with the same id", async () => {
  addEmployee();
  fakeCloud.functions.failCall("registerLoginSession", { code: "unavailable" });
  await signIn("ana@kiosco.com");
  const { user } = await auth.ensureCurrentUserProfile();
  const failed = await sync.syncLoginEventToFirestoreOnce(user);
  assert.equal(failed.ok, false);
  fakeCloud.functions.onCall("registerLoginSession", () => ({ ok: true }));
  const retried = await sync.syncLoginEventToFirestoreOnce(user);
  assert.deepEqual(retried, { ok: true, loginAttemptId: failed.loginAttemptId });
});

test("owner Google sign-in outside the shell uses the popup asking to select the account", async () => {
  addOwner();
  fakeCloud.auth.addGoogleAccount({ uid: "o1", email: "dueno@kiosco.com" });
  fakeCloud.auth.setPopupResult("o1");
  await auth.signInWithGoogle();
  assert.equal(firebaseAuth.currentUser.uid, "o1");
  assert.deepEqual(fakeCloud._state().lastPopupProvider.customParameters, { prompt: "select_account" });
  fakeCloud.auth.setPopupResult({ code: "auth/popup-closed-by-user" });
  await assert.rejects(auth.signInWithGoogle(), (error) => error.code === "auth/popup-closed-by-user");
  assert.ok(sdk);
});

test("inside the shell the login is a desktop session with the shell's version", async () => {
  const { installFakeShell } = await import("../../helpers/fake_shell.mjs");
  const shell = installFakeShell({ desktop_get_app_metadata: { productName: "Kestrova Desktop", version: " V 0.3.4 " } });
  try {
    addEmployee();
    fakeCloud.functions.onCall("registerLoginSession", () => ({ ok: true }));
    await signIn("ana@kiosco.com");
    const { user } = await auth.ensureCurrentUserProfile();
    assert.equal(user.sessionType, "desktop");
    assert.equal((await sync.syncLoginEventToFirestoreOnce(user)).ok, true);
    const [call] = fakeCloud.functions.calls("registerLoginSession");
    assert.equal(call.data.sessionType, "desktop");
    assert.equal(call.data.appVersion, "0.3.4");
  } finally {
    shell.uninstall();
  }
});

test("owner Google sign-in inside the shell: the hand-off page, the callback queue, the credential", async () => {
  const { installFakeShell } = await import("../../helpers/fake_shell.mjs");
  const queue = [];
  let callbackFor = () => [];
  const shell = installFakeShell({
    desktop_start_google_auth: ({ url }) => {
      const state = new URL(url).searchParams.get("state");
      queue.push(...callbackFor(state));
      return null;
    },
    desktop_consume_google_auth_callback: () => queue.shift() ?? null,
  });
  try {
    addOwner();
    fakeCloud.auth.addGoogleAccount({ uid: "o1", email: "dueno@kiosco.com", idToken: "g-1" });
    callbackFor = (state) => [
      "kestrova://auth/google?status=ok&state=otro-intento&id_token=g-1",
      `kestrova://auth/google?status=ok&state=${state}&id_token=g-1&email=DUENO@kiosco.com`,
    ];
    await auth.signInWithGoogle();
    assert.equal(firebaseAuth.currentUser.uid, "o1");
    const [start] = shell.calls.filter((call) => call.command === "desktop_start_google_auth");
    const url = new URL(start.payload.url);
    // The sign-in domain is chosen when the page loads (here outside the shell).
    const { firebaseConfig } = await import("../../../../frontend/config.js");
    assert.equal(`${url.origin}${url.pathname}`, `https://${firebaseConfig.authDomain}/desktop-google-auth.html`);
    assert.equal(url.searchParams.get("callback"), "kestrova://auth/google");
    assert.equal(localStorage.getItem("kestrova.desktop.google_auth.state"), null);
    await auth.signOutUser();

    const failures = [
      [(state) => [`kestrova://auth/google?status=error&state=${state}&message=Acceso+cancelado`], "Acceso cancelado"],
      [(state) => [`kestrova://auth/google?status=ok&state=${state}`], "Google no devolvio tokens OAuth para completar el login."],
    ];
    for (const [callbacks, message] of failures) {
      callbackFor = callbacks;
      await assert.rejects(auth.signInWithGoogle(), { message });
      assert.equal(firebaseAuth.currentUser, null);
      assert.equal(localStorage.getItem("kestrova.desktop.google_auth.state"), null);
    }
  } finally {
    shell.uninstall();
  }
});
