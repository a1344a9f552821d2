// How the application tells cloud failures apart: by words in the error's code, with the
// back end's reasons read from `details` (or, on SDK errors, from `customData`).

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
const UNREACHABLE_MESSAGE_WORDS = ["network", "offline", "failed to fetch"];

export const CLOUD_ERROR_UNREACHABLE = "unreachable";
export const CLOUD_ERROR_UNKNOWN = "unknown";

function isRecord(value) {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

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

export function isCloudUnreachableError(error) {
  const code = getCloudErrorCode(error);
  if (UNREACHABLE_CODE_WORDS.some((word) => code.includes(word))) {
    return true;
  }
  const message = String(error?.message ?? (typeof error === "string" ? error : "")).toLowerCase();
  return UNREACHABLE_MESSAGE_WORDS.some((word) => message.includes(word));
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
