// FAKE cloud back end for tests: the in-memory state behind the fake SDK modules of this folder
// (firebase-app.js, firebase-auth.js, firebase-firestore.js, firebase-functions.js), which stand
// in for the vendor's web SDK under its own module addresses (node: the resolve hook in
// tests/frontend/helpers/cloud_hooks.mjs; browser: the harness serves this folder in place of
// /vendor/firebase/). Plain browser-compatible ES module: no node imports.
//
//   import { fakeCloud } from ".../fakes/firebase/backend.js";   (browser: window.__KESTROVA_FAKE_CLOUD__)
//   fakeCloud.reset();
//   fakeCloud.auth.addUser({ uid, email, password, claims: { tenantId, role } });
//   fakeCloud.auth.addGoogleAccount({ uid, email, idToken: "g-1" });
//   fakeCloud.firestore.set("usuarios/u1", { kioscoId: "t1" });
//   fakeCloud.functions.onCall("createSale", (data, context) => ({ ok: true }));
//   fakeCloud.functions.onHttp("registerEmployerProfile", ({ body, uid }) => ({ status: 200, body: { ok: true } }));
//   fakeCloud.functions.failCall("syncProducts", { code: "unavailable", message: "..." });
//   fakeCloud.setOnline(false);                                  (every call then fails as offline)
//   fakeCloud.installFetch();                                    (HTTP functions answered here)

import { FAKE_CLOUD_SCENARIO_KEY, FAKE_CLOUD_SIGNED_IN_KEY, installFakeCloudSession, requestedPageSession } from "./page_session.js";

export class FakeFirebaseError extends Error {
  constructor(code, message, extra = {}) {
    super(message || code);
    this.name = "FirebaseError";
    this.code = code;
    Object.assign(this, extra);
  }
}

function deepCopy(value) {
  if (value === undefined) {
    return undefined;
  }
  return structuredClone(value);
}

function makeState() {
  return {
    online: true,
    users: new Map(), // uid -> user record
    googleAccounts: new Map(), // idToken or accessToken -> uid
    popupAccount: null, // uid answered by signInWithPopup, or an error
    tokens: new Map(), // token -> { uid, claims }
    tokenSerial: 0,
    authInstances: new Set(),
    documents: new Map(), // "a/b/c/d" -> data
    listeners: new Set(),
    callables: new Map(), // name -> handler
    httpFunctions: new Map(), // name -> handler
    calls: [], // { kind, name, data|body, uid, claims, timeout, region, project, headers }
    authFailures: new Map(), // operation -> error spec
    firestoreFailures: new Map(), // "get:path" / "set:path" / "query:path" -> error spec
  };
}

let state = makeState();

function offlineError(family) {
  if (family === "auth") {
    return new FakeFirebaseError("auth/network-request-failed", "Firebase: Error (auth/network-request-failed).");
  }
  if (family === "functions") {
    return new FakeFirebaseError("functions/unavailable", "unavailable");
  }
  return new FakeFirebaseError("unavailable", "Failed to get document because the client is offline.");
}

function errorFromSpec(spec, family) {
  if (spec instanceof Error) {
    return spec;
  }
  const code = String(spec.code ?? "internal");
  const prefixed = family === "functions" && !code.includes("/") ? `functions/${code}` : code;
  const extra = {};
  if (spec.details !== undefined) {
    extra.details = spec.details;
  }
  if (spec.customData !== undefined) {
    extra.customData = spec.customData;
  }
  return new FakeFirebaseError(prefixed, spec.message ?? code, extra);
}

// ---------------------------------------------------------------------------------------------
// Authentication.

function publicUser(record) {
  return {
    uid: record.uid,
    email: record.email ?? null,
    emailVerified: record.emailVerified === true,
    displayName: record.displayName ?? null,
    providerData: record.providers.map((providerId) => ({ providerId, uid: record.uid, email: record.email ?? null })),
  };
}

function issueToken(uid) {
  const record = state.users.get(uid);
  state.tokenSerial += 1;
  const token = `fake-id-token.${uid}.${state.tokenSerial}`;
  state.tokens.set(token, { uid, claims: deepCopy(record?.claims ?? {}) });
  return token;
}

const auth = {
  addUser({ uid, email = null, password = null, displayName = null, emailVerified = false, claims = {}, providers, disabled = false }) {
    const record = {
      uid,
      email: email ? String(email).toLowerCase() : null,
      password,
      displayName,
      emailVerified,
      claims: { ...claims },
      providers: providers ?? (password ? ["password"] : []),
      disabled,
    };
    state.users.set(uid, record);
    return record;
  },
  // A Google account reachable by signInWithPopup or by a credential made of these tokens.
  addGoogleAccount({ uid, email, displayName = null, emailVerified = true, claims = {}, idToken = null, accessToken = null }) {
    const existing = state.users.get(uid);
    const record = existing ?? auth.addUser({ uid, email, displayName, emailVerified, claims, providers: [] });
    if (!record.providers.includes("google.com")) {
      record.providers.push("google.com");
    }
    if (idToken) {
      state.googleAccounts.set(`id:${idToken}`, uid);
    }
    if (accessToken) {
      state.googleAccounts.set(`access:${accessToken}`, uid);
    }
    return record;
  },
  user(uid) {
    return state.users.get(uid) ?? null;
  },
  setClaims(uid, claims) {
    const record = state.users.get(uid);
    if (record) {
      record.claims = { ...claims };
    }
  },
  setEmailVerified(uid, verified) {
    const record = state.users.get(uid);
    if (record) {
      record.emailVerified = verified === true;
    }
  },
  // The account answered by the next signInWithPopup: a uid, or an error spec { code, message }.
  setPopupResult(result) {
    state.popupAccount = result;
  },
  // Makes the next call of an auth operation fail: "signInWithEmailAndPassword",
  // "signInWithCredential", "signInWithPopup", "setPersistence", "getIdToken", "signOut".
  failNext(operation, spec) {
    state.authFailures.set(operation, spec);
  },
  takeFailure(operation) {
    const spec = state.authFailures.get(operation);
    if (spec === undefined) {
      return null;
    }
    state.authFailures.delete(operation);
    return errorFromSpec(spec, "auth");
  },
  verifyToken(token) {
    return state.tokens.get(token) ?? null;
  },
  issueToken,
  publicUser,
  registerInstance(instance) {
    state.authInstances.add(instance);
  },
  // Signs the user in on every auth instance of the page (as a sign-in in another tab would).
  signInEverywhere(uid) {
    for (const instance of state.authInstances) {
      instance._setUser(uid);
    }
  },
  signOutEverywhere() {
    for (const instance of state.authInstances) {
      instance._setUser(null);
    }
  },
};

// ---------------------------------------------------------------------------------------------
// Firestore.

function splitPath(path) {
  return String(path)
    .split("/")
    .map((segment) => segment.trim())
    .filter(Boolean);
}

function joinPath(segments) {
  return segments.join("/");
}

const firestore = {
  set(path, data) {
    state.documents.set(joinPath(splitPath(path)), deepCopy(data));
    notifyListeners();
  },
  merge(path, data) {
    const key = joinPath(splitPath(path));
    state.documents.set(key, { ...(state.documents.get(key) ?? {}), ...deepCopy(data) });
    notifyListeners();
  },
  get(path) {
    return deepCopy(state.documents.get(joinPath(splitPath(path))) ?? null);
  },
  delete(path) {
    state.documents.delete(joinPath(splitPath(path)));
    notifyListeners();
  },
  // Documents directly under a collection path, as [id, data] pairs.
  list(collectionPath) {
    const prefix = splitPath(collectionPath);
    const rows = [];
    for (const [key, data] of state.documents) {
      const segments = key.split("/");
      if (segments.length === prefix.length + 1 && prefix.every((segment, i) => segments[i] === segment)) {
        rows.push([segments[segments.length - 1], deepCopy(data)]);
      }
    }
    return rows;
  },
  // Makes the next operation on a path fail: kind "get" (document reads), "set" (writes),
  // "query" (collection reads and listeners); spec { code, message }.
  failNext(kind, path, spec) {
    state.firestoreFailures.set(`${kind}:${joinPath(splitPath(path))}`, spec);
  },
  takeFailure(kind, path) {
    const key = `${kind}:${joinPath(splitPath(path))}`;
    const spec = state.firestoreFailures.get(key);
    if (spec === undefined) {
      return null;
    }
    state.firestoreFailures.delete(key);
    return errorFromSpec(spec, "firestore");
  },
  addListener(listener) {
    state.listeners.add(listener);
    return () => state.listeners.delete(listener);
  },
  listenerCount() {
    return state.listeners.size;
  },
};

function notifyListeners() {
  for (const listener of [...state.listeners]) {
    listener();
  }
}

// ---------------------------------------------------------------------------------------------
// Callables and HTTP functions.

function callContext(token) {
  const verified = token ? auth.verifyToken(token) : null;
  return { uid: verified?.uid ?? null, claims: verified?.claims ?? {}, token: token ?? null };
}

const functions = {
  // handler: a value (answered as data), or a function (data, context) -> data; throwing an
  // error spec { code, message, details } fails the call with that FunctionsError.
  onCall(name, handler) {
    state.callables.set(name, handler);
  },
  failCall(name, spec) {
    state.callables.set(name, () => {
      throw spec;
    });
  },
  // handler: ({ body, rawBody, headers, uid, claims, project }) -> { status, body } where body
  // may be an object (sent as JSON) or a text sent as is.
  onHttp(name, handler) {
    state.httpFunctions.set(name, handler);
  },
  calls(name) {
    return state.calls.filter((call) => name === undefined || call.name === name);
  },
  async invokeCallable(name, data, { token, timeout, region }) {
    const context = callContext(token);
    state.calls.push({ kind: "callable", name, data: deepCopy(data), timeout, region, ...context });
    if (!state.online) {
      throw offlineError("functions");
    }
    if (!state.callables.has(name)) {
      throw new FakeFirebaseError("functions/not-found", "not-found");
    }
    const handler = state.callables.get(name);
    try {
      const result = typeof handler === "function" ? await handler(deepCopy(data), context) : handler;
      return deepCopy(result ?? null);
    } catch (error) {
      if (error instanceof FakeFirebaseError) {
        throw error;
      }
      throw errorFromSpec(error && typeof error === "object" ? error : { code: "internal" }, "functions");
    }
  },
};

// HTTP functions are reached with fetch; installFetch() answers the function hosts here and
// passes every other request to the fetch it replaced.
const FUNCTION_HOST = /^https:\/\/([a-z]+-[a-z]+[0-9]+)-([a-z0-9-]+)\.cloudfunctions\.net\/([A-Za-z0-9_-]+)$/;

function headerValue(headers, name) {
  if (!headers) {
    return null;
  }
  if (typeof headers.get === "function") {
    return headers.get(name);
  }
  const key = Object.keys(headers).find((candidate) => candidate.toLowerCase() === name.toLowerCase());
  return key ? headers[key] : null;
}

async function fakeFetch(previous, input, init = {}) {
  const url = typeof input === "string" ? input : String(input?.url ?? input);
  const match = FUNCTION_HOST.exec(url);
  if (!match) {
    return previous(input, init);
  }
  const [, region, project, name] = match;
  const headers = init.headers ?? {};
  const authorization = String(headerValue(headers, "Authorization") ?? "");
  const token = authorization.startsWith("Bearer ") ? authorization.slice(7) : null;
  const rawBody = init.body === undefined || init.body === null ? null : String(init.body);
  let body = null;
  try {
    body = rawBody === null ? null : JSON.parse(rawBody);
  } catch {
    body = null;
  }
  const context = callContext(token);
  state.calls.push({
    kind: "http",
    name,
    region,
    project,
    method: String(init.method ?? "GET").toUpperCase(),
    contentType: headerValue(headers, "Content-Type"),
    authorization,
    body: deepCopy(body),
    rawBody,
    ...context,
  });
  if (!state.online) {
    throw new TypeError("Failed to fetch");
  }
  const handler = state.httpFunctions.get(name);
  const answer = handler ? await handler({ body, rawBody, headers, project, region, ...context }) : { status: 404, body: "Not Found" };
  const status = answer?.status ?? 200;
  const payload = answer?.body;
  const text = typeof payload === "string" ? payload : JSON.stringify(payload ?? null);
  return new Response(text, { status, headers: { "Content-Type": "application/json" } });
}

let fetchBeforeInstall = null;

export const fakeCloud = {
  auth,
  firestore,
  functions,
  FakeFirebaseError,
  reset() {
    const instances = state.authInstances;
    state = makeState();
    for (const instance of instances) {
      instance._setUser(null);
      state.authInstances.add(instance);
    }
  },
  setOnline(online) {
    state.online = online !== false;
  },
  isOnline() {
    return state.online;
  },
  offlineError,
  calls() {
    return [...state.calls];
  },
  installFetch() {
    if (fetchBeforeInstall) {
      return;
    }
    fetchBeforeInstall = globalThis.fetch;
    const previous = fetchBeforeInstall;
    globalThis.fetch = (input, init) => fakeFetch(previous, input, init);
  },
  uninstallFetch() {
    if (fetchBeforeInstall) {
      globalThis.fetch = fetchBeforeInstall;
      fetchBeforeInstall = null;
    }
  },
  _state() {
    return state;
  },
};

// In the real shell no test script runs ahead of a page's own; a test page there asks in local
// storage for the session set-up the Chromium tests inject, and it hooks in here, just before
// the page's fake is announced.
if (requestedPageSession()) {
  installFakeCloudSession(FAKE_CLOUD_SCENARIO_KEY, FAKE_CLOUD_SIGNED_IN_KEY);
}
globalThis.__KESTROVA_FAKE_CLOUD__ = fakeCloud;
