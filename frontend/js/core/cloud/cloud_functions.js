// The one way the application calls the cloud back end's functions: callables through the
// vendor's SDK (region, time-outs, the answer's data) and HTTP functions by POST with the
// signed-in account's identity token (JSON in, `ok`/`error` out). Screens and services call
// these functions and never import the SDK's call functions themselves. Failures keep the SDK's
// code, message and details, so classifyCloudError (re-exported here) can tell them apart.

import { CLOUD_FUNCTIONS_REGION, FIREBASE_PROJECT_SETTINGS, SUPPORT_CHAT_FUNCTIONS_BASE_URL } from "../app_settings.js";
import { loadCloudSdk } from "./cloud_sdk.js";

export * from "./cloud_errors.js";

// Callables whose wait is not the SDK's default time-out (70 s); every other uses the default.
// A sale at the counter gives up sooner: its outcome is then told unknown and kept on the device,
// and sending it again is the same sale.
export const CALLABLE_TIMEOUTS_MS = Object.freeze({
  beginProductFullSync: 120000,
  syncProductsFromAudit: 120000,
  prepareProductSync: 60000,
  reportProductSyncClientTelemetry: 20000,
  createSale: 30000,
  createFiadoSale: 30000,
});

export const HTTP_FUNCTION_PROJECT_MAIN = "main";
export const HTTP_FUNCTION_PROJECT_SUPPORT_CHAT = "support";

let functionsInstance = null;

function cloudFunctions({ functions, config }) {
  functionsInstance ??= functions.getFunctions(config.firebaseApp, CLOUD_FUNCTIONS_REGION);
  return functionsInstance;
}

// A callable as a function of one payload that answers the SDK's result ({ data }), for code
// that takes callables as arguments (the product sync). The time-out is the one of the table
// above unless the caller gives one.
export function getCloudCallable(name, { timeoutMs } = {}) {
  const timeout = timeoutMs ?? CALLABLE_TIMEOUTS_MS[name];
  // The SDK loads on the first call (never in a desktop-offline panel).
  let callable = null;
  return async (payload = {}) => {
    if (!callable) {
      const sdk = await loadCloudSdk();
      callable ??= sdk.functions.httpsCallable(cloudFunctions(sdk), name, timeout === undefined ? undefined : { timeout });
    }
    return callable(payload ?? {});
  };
}

// Calls a callable with one JSON object and answers the answer's data.
export async function callCloudFunction(name, payload = {}, options = {}) {
  const result = await getCloudCallable(name, options)(payload);
  return result?.data;
}

// An HTTP function failure: the answer's error (or the caller's text) as message, a code in the
// callables' vocabulary so it classifies the same way, the HTTP status and the parsed answer
// (whose fieldErrors and other fields callers may show).
export class CloudHttpFunctionError extends Error {
  constructor(message, { code, status, body }) {
    super(message);
    this.name = "CloudHttpFunctionError";
    this.code = code;
    this.status = status;
    this.body = body;
    this.details = body;
  }
}

const STATUS_CODES = new Map([
  [400, "invalid-argument"],
  [401, "unauthenticated"],
  [403, "permission-denied"],
  [404, "not-found"],
  [409, "already-exists"],
  [412, "failed-precondition"],
  [429, "resource-exhausted"],
  [499, "cancelled"],
  [501, "unimplemented"],
  [503, "unavailable"],
  [504, "deadline-exceeded"],
]);

function httpFailureCode(status) {
  return `functions/${STATUS_CODES.get(status) ?? (status >= 500 ? "internal" : "unknown")}`;
}

export function cloudHttpFunctionUrl(name, { project = HTTP_FUNCTION_PROJECT_MAIN } = {}) {
  const functionName = encodeURIComponent(String(name ?? "").trim());
  if (project === HTTP_FUNCTION_PROJECT_SUPPORT_CHAT) {
    return `${SUPPORT_CHAT_FUNCTIONS_BASE_URL.replace(/\/+$/, "")}/${functionName}`;
  }
  return `https://${CLOUD_FUNCTIONS_REGION}-${FIREBASE_PROJECT_SETTINGS.projectId}.cloudfunctions.net/${functionName}`;
}

function parseAnswer(text) {
  try {
    const parsed = JSON.parse(text);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

// POSTs to an HTTP function of the main project (or, with project "support", of the support
// chat's project, still with the main project's token) and answers the parsed answer when the
// status is a success and its `ok` is true. Otherwise it rejects with CloudHttpFunctionError
// whose message is the answer's error, else `fallbackMessage`. A body left undefined sends no
// body. `refreshToken` forces a fresh identity token first. Without a signed-in account, and on
// network failures, it rejects with that error as it comes.
export async function callCloudHttpFunction(name, body, options = {}) {
  const { project = HTTP_FUNCTION_PROJECT_MAIN, refreshToken = false, fallbackMessage } = options;
  const { config } = await loadCloudSdk();
  const user = config.firebaseAuth.currentUser;
  if (!user) {
    throw new CloudHttpFunctionError("No hay sesion iniciada.", { code: "functions/unauthenticated", status: 0, body: {} });
  }
  const token = await user.getIdToken(refreshToken === true);
  const request = {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
  };
  if (body !== undefined) {
    request.body = JSON.stringify(body);
  }
  const response = await globalThis.fetch(cloudHttpFunctionUrl(name, { project }), request);
  const answer = parseAnswer(await response.text().catch(() => ""));
  if (!response.ok || answer.ok !== true) {
    const message =
      (typeof answer.error === "string" && answer.error.trim()) ||
      fallbackMessage ||
      `No se pudo completar la llamada a ${name} (HTTP ${response.status}).`;
    const code = response.ok ? "functions/unknown" : httpFailureCode(response.status);
    throw new CloudHttpFunctionError(message, { code, status: response.status, body: answer });
  }
  return answer;
}
