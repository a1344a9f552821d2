// How the application tells cloud failures apart: by words in the error's code, with the
// back end's reasons read from `details` (or, on SDK errors, from `customData`).

import { isRecord } from "../values.js";

// The failure kinds told apart by their code, in the order they are looked for.
export const CLOUD_ERROR_KINDS = Object.freeze([
  "unauthenticated",
  "permission-denied",
  "failed-precondition",
  "invalid-argument",
  "not-found",
  "already-exists",
  "resource-exhausted",
  "unimplemented",
]);

// Codes and message words that mean the cloud could not be reached.
const UNREACHABLE_CODE_WORDS = ["unavailable", "deadline-exceeded", "cancelled", "network-request-failed"];
const UNREACHABLE_MESSAGE_WORDS = ["network", "offline", "failed to fetch", "conexion"];
// Codes that name no cause (the SDKs' catch-alls): the message's words decide for them as for
// an error without a code.
const CAUSELESS_CODES = new Set(["unknown", "internal"]);

export const CLOUD_ERROR_UNREACHABLE = "unreachable";
export const CLOUD_ERROR_UNKNOWN = "unknown";

export function getCloudErrorCode(error) {
  return String(error?.code ?? "")
    .trim()
    .toLowerCase();
}

export function cloudErrorCodeHas(error, word) {
  return getCloudErrorCode(error).includes(String(word).toLowerCase());
}

// The back end's reasons: `details`, else what the SDK keeps under `customData`.
export function getCloudErrorDetails(error) {
  if (isRecord(error?.details)) {
    return error.details;
  }
  const customData = error?.customData;
  if (isRecord(customData?.details)) {
    return customData.details;
  }
  return isRecord(customData) ? customData : {};
}

function codeNamesACause(code) {
  const last = code.slice(code.lastIndexOf("/") + 1);
  return code !== "" && !CAUSELESS_CODES.has(last);
}

// Whether the cloud could not be reached, so offline fallbacks (cached profiles, local queues)
// may apply. The code decides first: a definite answer of the cloud ("permission-denied" and the
// like) is never out of reach, whatever words its message carries. Only an error without a code,
// or with a catch-all one, is judged by its message. Every caller asks this one function.
export function isCloudUnreachableError(error) {
  const code = getCloudErrorCode(error);
  if (UNREACHABLE_CODE_WORDS.some((word) => code.includes(word))) {
    return true;
  }
  if (codeNamesACause(code)) {
    return false;
  }
  const message = String(error?.message ?? (typeof error === "string" ? error : "")).toLowerCase();
  return UNREACHABLE_MESSAGE_WORDS.some((word) => message.includes(word));
}

// Whether a write the page sent may have been carried out though no answer came back: a call
// that timed out or was cancelled, or one that failed without a cause (the SDK reports a
// connection lost in mid-call as a bare "internal"), or a fetch that failed on the way. Such an
// outcome is unknown, not a failure: a retry must be the same operation, never a second one.
// "unavailable" is the service turning the call away before it ran.
const OUTCOME_UNKNOWN_CODE_WORDS = ["deadline-exceeded", "cancelled"];

export function isCloudOutcomeUnknownError(error) {
  const code = getCloudErrorCode(error);
  if (OUTCOME_UNKNOWN_CODE_WORDS.some((word) => code.includes(word))) {
    return true;
  }
  if (UNREACHABLE_CODE_WORDS.some((word) => code.includes(word)) || codeNamesACause(code)) {
    return false;
  }
  return getCloudErrorOwnMessage(error) === "" || isCloudUnreachableError(error);
}

// The error's own message for the user, or "" when it has none: the SDK repeats a bare code as
// the message ("internal", "functions/not-found") when the back end gave no text, and that says
// nothing to a shop owner, so the caller's message by code applies instead.
export function getCloudErrorOwnMessage(error) {
  const message = String(error?.message ?? (typeof error === "string" ? error : "")).trim();
  const lowered = message.toLowerCase();
  const code = getCloudErrorCode(error);
  if (!message || lowered === code || `functions/${lowered}` === code || `auth/${lowered}` === code) {
    return "";
  }
  return message;
}

// One record with everything a caller decides on. `kind` is the first kind whose word is in the
// code; else "unreachable" when the cloud could not be reached; else "unknown". `unreachable` is
// told independently, for callers that look at it first.
export function classifyCloudError(error) {
  const code = getCloudErrorCode(error);
  const details = getCloudErrorDetails(error);
  const unreachable = isCloudUnreachableError(error);
  const kind =
    CLOUD_ERROR_KINDS.find((word) => code.includes(word)) ??
    (unreachable ? CLOUD_ERROR_UNREACHABLE : CLOUD_ERROR_UNKNOWN);
  const reason = typeof details.reason === "string" && details.reason.trim() ? details.reason.trim() : null;
  return {
    kind,
    code,
    message: String(error?.message ?? (typeof error === "string" ? error : "")),
    unreachable,
    reason,
    requiresNewPreparation: details.requiresNewPreparation === true,
    retryWithSmallerPage: details.retryWithSmallerPage === true,
    details,
  };
}
