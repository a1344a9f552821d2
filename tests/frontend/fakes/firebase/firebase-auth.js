// FAKE of the vendor's Authentication module (see backend.js): users, e-mail and password,
// Google popup and credential sign-in, identity tokens carrying the claims tenantId and role.

import { getApp } from "./firebase-app.js";
import { FakeFirebaseError, fakeCloud } from "./backend.js";

export const browserLocalPersistence = { type: "LOCAL" };
export const browserSessionPersistence = { type: "SESSION" };
export const inMemoryPersistence = { type: "NONE" };

const instances = new Map();

function makeUser(authInstance, uid) {
  const record = fakeCloud.auth.user(uid);
  const user = {
    ...fakeCloud.auth.publicUser(record),
    isAnonymous: false,
    async getIdToken(forceRefresh = false) {
      const failure = fakeCloud.auth.takeFailure("getIdToken");
      if (failure) {
        throw failure;
      }
      if (forceRefresh && !fakeCloud.isOnline()) {
        throw fakeCloud.offlineError("auth");
      }
      if (!user._token || forceRefresh) {
        user._token = fakeCloud.auth.issueToken(uid);
      }
      return user._token;
    },
    async getIdTokenResult(forceRefresh = false) {
      const token = await user.getIdToken(forceRefresh);
      const verified = fakeCloud.auth.verifyToken(token);
      return { token, claims: { ...(verified?.claims ?? {}) }, signInProvider: user.providerData[0]?.providerId ?? null };
    },
    _token: null,
    _auth: authInstance,
  };
  return user;
}

class FakeAuth {
  constructor(app) {
    this.app = app;
    this.name = app.name;
    this.currentUser = null;
    this.persistence = inMemoryPersistence;
    this._observers = new Set();
    fakeCloud.auth.registerInstance(this);
  }
  _setUser(uid) {
    this.currentUser = uid ? makeUser(this, uid) : null;
    for (const observer of [...this._observers]) {
      observer(this.currentUser);
    }
  }
  authStateReady() {
    return Promise.resolve();
  }
  onAuthStateChanged(next) {
    return onAuthStateChanged(this, next);
  }
}

export function getAuth(app = getApp()) {
  if (!instances.has(app)) {
    instances.set(app, new FakeAuth(app));
  }
  return instances.get(app);
}

export const initializeAuth = (app) => getAuth(app);

export async function setPersistence(authInstance, persistence) {
  const failure = fakeCloud.auth.takeFailure("setPersistence");
  if (failure) {
    throw failure;
  }
  authInstance.persistence = persistence;
}

export function onAuthStateChanged(authInstance, next) {
  const observer = typeof next === "function" ? next : (user) => next?.next?.(user);
  authInstance._observers.add(observer);
  queueMicrotask(() => {
    if (authInstance._observers.has(observer)) {
      observer(authInstance.currentUser);
    }
  });
  return () => authInstance._observers.delete(observer);
}

// Sign-in results arrive after the caller's synchronous code, as the SDK's network round trip does.
function later() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function userCredential(authInstance, providerId) {
  return { user: authInstance.currentUser, providerId, operationType: "signIn" };
}

export async function signInWithEmailAndPassword(authInstance, email, password) {
  await later();
  const failure = fakeCloud.auth.takeFailure("signInWithEmailAndPassword");
  if (failure) {
    throw failure;
  }
  if (!fakeCloud.isOnline()) {
    throw fakeCloud.offlineError("auth");
  }
  const wanted = String(email ?? "").toLowerCase();
  const record = [...fakeCloud._state().users.values()].find((user) => user.email === wanted && user.password);
  if (!record || record.password !== password) {
    throw new FakeFirebaseError("auth/invalid-credential", "Firebase: Error (auth/invalid-credential).");
  }
  if (record.disabled) {
    throw new FakeFirebaseError("auth/user-disabled", "Firebase: Error (auth/user-disabled).");
  }
  authInstance._setUser(record.uid);
  return userCredential(authInstance, null);
}

export class GoogleAuthProvider {
  static PROVIDER_ID = "google.com";
  constructor() {
    this.providerId = "google.com";
    this.customParameters = {};
    this.scopes = [];
  }
  setCustomParameters(parameters) {
    this.customParameters = { ...parameters };
    return this;
  }
  addScope(scope) {
    this.scopes.push(scope);
    return this;
  }
  static credential(idToken = null, accessToken = null) {
    return { providerId: "google.com", signInMethod: "google.com", idToken, accessToken };
  }
  // Only redirect results of this fake carry a Google credential.
  static credentialFromResult(result) {
    return result?._fakeGoogleCredential ?? null;
  }
}

export async function signInWithPopup(authInstance, provider) {
  await later();
  const failure = fakeCloud.auth.takeFailure("signInWithPopup");
  if (failure) {
    throw failure;
  }
  const state = fakeCloud._state();
  state.lastPopupProvider = provider;
  const result = state.popupAccount;
  if (!result) {
    throw new FakeFirebaseError("auth/popup-closed-by-user", "Firebase: Error (auth/popup-closed-by-user).");
  }
  if (typeof result === "object") {
    throw new FakeFirebaseError(result.code, result.message ?? result.code);
  }
  authInstance._setUser(result);
  return userCredential(authInstance, "google.com");
}

export async function signInWithCredential(authInstance, credential) {
  await later();
  const failure = fakeCloud.auth.takeFailure("signInWithCredential");
  if (failure) {
    throw failure;
  }
  if (!fakeCloud.isOnline()) {
    throw fakeCloud.offlineError("auth");
  }
  const accounts = fakeCloud._state().googleAccounts;
  const uid =
    (credential?.idToken && accounts.get(`id:${credential.idToken}`)) ||
    (credential?.accessToken && accounts.get(`access:${credential.accessToken}`));
  if (!uid) {
    throw new FakeFirebaseError("auth/invalid-credential", "Firebase: Error (auth/invalid-credential).");
  }
  authInstance._setUser(uid);
  return userCredential(authInstance, "google.com");
}

export async function signOut(authInstance) {
  await later();
  recordPageAuthCall("signOut");
  const failure = fakeCloud.auth.takeFailure("signOut");
  if (failure) {
    throw failure;
  }
  authInstance._setUser(null);
}

export async function reload(user) {
  if (!fakeCloud.isOnline()) {
    throw fakeCloud.offlineError("auth");
  }
  const record = fakeCloud.auth.user(user.uid);
  if (record) {
    Object.assign(user, fakeCloud.auth.publicUser(record));
  }
}

export async function getIdToken(user, forceRefresh = false) {
  return user.getIdToken(forceRefresh);
}

export async function getIdTokenResult(user, forceRefresh = false) {
  return user.getIdTokenResult(forceRefresh);
}

// Redirect sign-in, for browser pages. A redirect leaves the page, so this part keeps what it
// needs across page loads in the tab's session storage:
//   - what "Google" answers is set by the test before each page load (an init script) as
//     globalThis.__KESTROVA_FAKE_GOOGLE_REDIRECT__ = { account: { uid, email, idToken, accessToken } }
//     or { error: { code, message } }; without it the tab comes back with no result;
//     { startError: { code, message } } makes signInWithRedirect itself fail;
//   - on such pages every redirect-related call and sign-out is listed under REDIRECT_CALLS_KEY
//     (pageAuthCalls() reads it).
const REDIRECT_PENDING_KEY = "kestrova.fake.auth.redirect_pending";
const REDIRECT_CALLS_KEY = "kestrova.fake.auth.calls";

function pageStorage() {
  return typeof globalThis.sessionStorage === "undefined" ? null : globalThis.sessionStorage;
}

// Only pages of the redirect tests (they set the answer global) keep this list, so other tests'
// storage stays untouched.
function recordPageAuthCall(name, detail = {}) {
  const storage = pageStorage();
  if (!storage || globalThis.__KESTROVA_FAKE_GOOGLE_REDIRECT__ === undefined) {
    return;
  }
  const calls = JSON.parse(storage.getItem(REDIRECT_CALLS_KEY) ?? "[]");
  calls.push({ name, ...detail });
  storage.setItem(REDIRECT_CALLS_KEY, JSON.stringify(calls));
}

export function pageAuthCalls() {
  return JSON.parse(pageStorage()?.getItem(REDIRECT_CALLS_KEY) ?? "[]");
}

export async function signInWithRedirect(authInstance, provider) {
  recordPageAuthCall("signInWithRedirect", {
    providerId: provider?.providerId ?? null,
    customParameters: provider?.customParameters ?? {},
  });
  const failure = fakeCloud.auth.takeFailure("signInWithRedirect");
  if (failure) {
    throw failure;
  }
  const google = globalThis.__KESTROVA_FAKE_GOOGLE_REDIRECT__ ?? {};
  if (google.startError) {
    throw new FakeFirebaseError(google.startError.code, google.startError.message ?? google.startError.code);
  }
  const pending = google.error ? { error: google.error } : google.account ? { account: google.account } : {};
  pageStorage().setItem(REDIRECT_PENDING_KEY, JSON.stringify(pending));
  // Google sends the tab back to the same address, query included.
  setTimeout(() => globalThis.location.replace(globalThis.location.href), 0);
  return new Promise(() => {});
}

export async function getRedirectResult(authInstance) {
  recordPageAuthCall("getRedirectResult");
  const storage = pageStorage();
  const raw = storage?.getItem(REDIRECT_PENDING_KEY) ?? null;
  storage?.removeItem(REDIRECT_PENDING_KEY);
  const pending = raw ? JSON.parse(raw) : {};
  if (pending.error) {
    throw new FakeFirebaseError(pending.error.code, pending.error.message ?? pending.error.code);
  }
  if (!pending.account) {
    return null;
  }
  const { uid = "google-user", email = null, idToken = null, accessToken = null } = pending.account;
  const user = { uid, email, isAnonymous: false, providerData: [{ providerId: "google.com", email }] };
  authInstance.currentUser = user;
  return {
    user,
    providerId: "google.com",
    operationType: "signIn",
    _fakeGoogleCredential: GoogleAuthProvider.credential(idToken, accessToken),
  };
}
