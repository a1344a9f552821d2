// A refusal of local storage for lack of space. The owner can act on it (free space and try
// again) only when the message says so, so every write that can meet it adds the same sentence
// to its own message. Nothing is lost by such a refusal: the write simply did not happen.

export const STORAGE_FULL_NOTE = "El disco de esta computadora esta lleno: libera espacio y vuelve a intentar.";

const FULL_NAMES = new Set(["QuotaExceededError", "NS_ERROR_DOM_QUOTA_REACHED"]);
// The engines' own words for a full disk behind a generic error: SQLite's "database or disk is
// full", the system's "No space left on device" (ENOSPC) and quota texts.
const FULL_TEXT = /quota|disk is full|disk full|no space left|SQLITE_FULL|\(os error 28\)/i;

function isStorageError(error) {
  return typeof globalThis.DOMException === "function" && error instanceof globalThis.DOMException;
}

// True for a quota or disk-full refusal of the browser's storage (IndexedDB, local storage):
// the error itself, or the error a transaction was aborted with, or one it carries as cause.
export function isStorageFullError(error) {
  let current = error;
  for (let depth = 0; depth < 4 && current && typeof current === "object"; depth += 1) {
    if (FULL_NAMES.has(current.name) || (isStorageError(current) && current.code === 22)) {
      return true;
    }
    if ((isStorageError(current) || current.name === "UnknownError") && FULL_TEXT.test(String(current.message ?? ""))) {
      return true;
    }
    current = current.cause ?? current.error ?? current.target?.error ?? null;
  }
  return false;
}

// The message of a refused write, with the disk-full sentence when the storage refused for
// lack of space.
export function withStorageFullNote(message, error) {
  return isStorageFullError(error) ? `${message} ${STORAGE_FULL_NOTE}` : message;
}
