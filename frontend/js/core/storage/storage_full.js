// A refusal of local storage for lack of space. The owner can act on it (free space and try
// again) only when the message says so, so every write that can meet it adds the same sentence
// to its own message. Nothing is lost by such a refusal: the write simply did not happen.

export const STORAGE_FULL_NOTE = "El disco de esta computadora esta lleno: libera espacio y vuelve a intentar.";
// The program's engine gives no reason when a full disk refuses it: a write transaction aborts
// with no error, a database file cannot be opened, a record cannot be put. Nothing else this
// program does makes those happen, so the owner is told the likely cause, never the connection.
export const STORAGE_MAYBE_FULL_NOTE = "El disco de esta computadora puede estar lleno: libera espacio y vuelve a intentar.";
export const LOCAL_DATA_NOT_SAVED_MESSAGE = `No se pudo guardar en la base local de este equipo. ${STORAGE_MAYBE_FULL_NOTE}`;
export const LOCAL_DATA_NOT_READ_MESSAGE = `No se pudo leer la base local de este equipo. ${STORAGE_MAYBE_FULL_NOTE}`;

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

// WebKit's own words when its database files cannot be written or opened: "Unable to open
// database file on disk", "Error putting index record into database", ...
const ENGINE_FILE_TEXT = /database file|into database|on disk/i;

// An abort the engine gave no reason for (marked by the transaction routine), or the engine's
// unexplained failure to open or write its database files.
export function isStorageMaybeFullError(error) {
  let current = error;
  for (let depth = 0; depth < 4 && current && typeof current === "object"; depth += 1) {
    if (current.maybeDiskFull === true || (current.name === "UnknownError" && ENGINE_FILE_TEXT.test(String(current.message ?? "")))) {
      return true;
    }
    current = current.cause ?? current.error ?? current.target?.error ?? null;
  }
  return false;
}

// The message of a refused write, with the disk-full sentence when the storage refused for
// lack of space, or the likely-full sentence when it gave no reason.
export function withStorageFullNote(message, error) {
  if (isStorageFullError(error)) {
    return `${message} ${STORAGE_FULL_NOTE}`;
  }
  if (isStorageMaybeFullError(error) && !String(message).includes(STORAGE_MAYBE_FULL_NOTE)) {
    return `${message} ${STORAGE_MAYBE_FULL_NOTE}`;
  }
  return message;
}

// An abort without a reason: the operation's message, with the likely cause.
export function unexplainedAbortError(message) {
  const error = new Error(`${message} ${STORAGE_MAYBE_FULL_NOTE}`);
  error.name = "LocalWriteAbortedError";
  error.maybeDiskFull = true;
  return error;
}
