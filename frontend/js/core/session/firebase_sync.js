// Registers each cloud login once per browser tab. The tab keeps a registration id in session
// storage; the back end deduplicates by that id, so a call that failed is retried with the
// same id and a second call in the tab does nothing.

import { CLIENT_BUILD_ID } from "../build-info.js";
import { callCloudFunction } from "../cloud/cloud_functions.js";
import { isDesktopOfflineMode } from "./runtime_mode.js";
import { isLocalOnlySession } from "./plan_runtime.js";
import { getDesktopAppMetadata } from "../shell/app_metadata.js";

const REGISTRATION_KEY_PREFIX = "kestrova.desktop.login.registration";
const VALID_REGISTRATION_ID = /^[A-Za-z0-9_-]{16,128}$/;

let registrationGeneration = 0;
// uid -> { id, promise } of the call now running.
const registrationsInFlight = new Map();

function registrationKey(uid) {
  return `${REGISTRATION_KEY_PREFIX}.${uid}`;
}

function createRegistrationId() {
  const uuid = globalThis.crypto?.randomUUID?.();
  const tail = uuid
    ? uuid.replace(/-/g, "")
    : `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}${Math.random().toString(36).slice(2)}`;
  return `desktop_${tail}`.slice(0, 128);
}

function readRegistration(uid) {
  try {
    const parsed = JSON.parse(globalThis.sessionStorage?.getItem(registrationKey(uid)) ?? "null");
    if (
      parsed &&
      typeof parsed === "object" &&
      VALID_REGISTRATION_ID.test(String(parsed.id ?? "")) &&
      (parsed.status === "registered" || parsed.status === "pending")
    ) {
      return { id: parsed.id, status: parsed.status };
    }
  } catch {
    // Unreadable: replaced below.
  }
  return null;
}

function writeRegistration(uid, registration) {
  try {
    globalThis.sessionStorage?.setItem(registrationKey(uid), JSON.stringify(registration));
  } catch {
    // Without storage the next call simply registers again; the back end deduplicates.
  }
}

function resolveSessionType(value) {
  const text = String(value ?? "").trim().toLowerCase();
  if (text === "desktop") {
    return "desktop";
  }
  if (text === "celular" || text === "mobile") {
    return "celular";
  }
  return "web";
}

// The shell's version (asked once per page; a failure is asked again).
async function readDesktopAppVersion() {
  try {
    const metadata = await getDesktopAppMetadata();
    const version = String(metadata?.version ?? "")
      .trim()
      .replace(/^v\s*/i, "")
      .slice(0, 64);
    return version || null;
  } catch (error) {
    console.warn("No se pudo leer la version de Kestrova Desktop:", error?.message ?? error);
    return null;
  }
}

export async function syncLoginEventToFirestoreOnce(snapshot) {
  const uid = String(snapshot?.uid ?? snapshot?.userId ?? "").trim();
  if (!uid) {
    return { skipped: true, reason: "missing_uid" };
  }
  if (isLocalOnlySession(snapshot) || isDesktopOfflineMode()) {
    return { skipped: true, reason: "local_only" };
  }
  let registration = readRegistration(uid);
  if (!registration) {
    registration = { id: createRegistrationId(), status: "pending" };
    writeRegistration(uid, registration);
  }
  if (registration.status === "registered") {
    return { skipped: true, reason: "already_registered", loginAttemptId: registration.id };
  }
  const running = registrationsInFlight.get(uid);
  if (running && running.id === registration.id) {
    return running.promise;
  }

  const generation = registrationGeneration;
  const loginAttemptId = registration.id;
  const promise = (async () => {
    try {
      const sessionType = resolveSessionType(snapshot.sessionType);
      await callCloudFunction("registerLoginSession", {
        username: String(snapshot.username ?? "").trim() || null,
        sessionType,
        appVersion: sessionType === "desktop" ? await readDesktopAppVersion() : null,
        clientBuildId: CLIENT_BUILD_ID,
        loginAttemptId,
      });
      if (generation === registrationGeneration) {
        writeRegistration(uid, { id: loginAttemptId, status: "registered" });
      }
      return { ok: true, loginAttemptId };
    } catch (error) {
      console.warn("No se pudo registrar el inicio de sesion:", error?.message ?? error);
      return { ok: false, loginAttemptId };
    } finally {
      if (registrationsInFlight.get(uid)?.promise === promise) {
        registrationsInFlight.delete(uid);
      }
    }
  })();
  registrationsInFlight.set(uid, { id: loginAttemptId, promise });
  return promise;
}

export function clearLoginSessionRegistration(uid) {
  registrationGeneration += 1;
  const id = String(uid ?? "").trim();
  if (!id) {
    return;
  }
  registrationsInFlight.delete(id);
  try {
    globalThis.sessionStorage?.removeItem(registrationKey(id));
  } catch {
    // Nothing to remove.
  }
}
