// Local-storage values that money or the start depends on (the owner's cash box, the shift
// states, the runtime mode, the printer settings), kept also in the local database. Local
// storage alone is not durable in the program's engine: on a full disk `setItem` answers
// normally, keeps the value in memory and loses it at the next start, and a start on a full
// disk can lose the whole of it. The database refuses a write aloud (its transaction aborts),
// so a write counts as done only once its row has committed; a refused one puts the local
// storage value back as it was. At start, a key local storage lost is brought back from its row
// before anything reads it.
//
// Rows live in the offline settings store: id KEPT_ROW_PREFIX + key, { key, value } where value
// is the stored text, or null for a removed key.

import { STORES } from "./config.js";
import { openDatabase, putOfflineSettingRecord, requestToPromise, runLocalWriteTransaction } from "./db.js";
import { LOCAL_DATA_NOT_SAVED_MESSAGE } from "./storage_full.js";

export const KEPT_ROW_PREFIX = "local_storage::";

const pendingByKey = new Map();
// The value each key had when its last write committed (or before its first write): what a
// refused write puts back, also when several writes of the key were under way.
const committedByKey = new Map();
// Keys whose last write was refused, until a later write of the key commits.
const refusedByKey = new Map();
// Key prefixes the owning modules declared kept (keepKeysStartingWith).
const keptPrefixes = new Set();

/**
 * Declares that keys starting with `prefix` are kept: a value local storage holds under such a
 * key with no row yet (written by an earlier version of the program) gets its row at the next
 * start, so it too survives a later loss of local storage.
 */
export function keepKeysStartingWith(prefix) {
  if (typeof prefix === "string" && prefix !== "") {
    keptPrefixes.add(prefix);
  }
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readItem(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Puts a value in local storage without letting a refusal escape: null when it was taken, else
// the refusal.
function placeItemRefusal(key, value) {
  const store = storage();
  if (!store) {
    return new Error("Local storage is not available.");
  }
  try {
    if (value === null) {
      store.removeItem(key);
    } else {
      store.setItem(key, value);
    }
    return null;
  } catch (error) {
    return error ?? new Error("Local storage refused the value.");
  }
}

function placeItem(key, value) {
  return placeItemRefusal(key, value) === null;
}

export function keptRowId(key) {
  return `${KEPT_ROW_PREFIX}${key}`;
}

export function keptRow(key, value) {
  return { id: keptRowId(key), key, value: value === null || value === undefined ? null : String(value) };
}

function databaseAvailable() {
  return typeof globalThis.indexedDB === "object" && globalThis.indexedDB !== null;
}

// The refusal a caller reports: the database's own words stay as the cause.
function notSavedError(cause) {
  const error = new Error(LOCAL_DATA_NOT_SAVED_MESSAGE, { cause });
  error.name = "KeptStateNotSavedError";
  return error;
}

/**
 * Writes `value` (a text, or null to remove) under `key` in local storage and in the database.
 * Synchronous for the local storage part, so readers see it at once. Answers
 * { stored, refusal, saved }: stored is false when local storage refused outright (refusal is
 * its error, and nothing is written then); saved settles once the row committed and rejects when the database refused, after
 * the local storage value has been put back.
 */
export function writeKeptItem(key, value) {
  const text = value === null || value === undefined ? null : String(value);
  if (!committedByKey.has(key)) {
    committedByKey.set(key, readItem(key));
  }
  const refusal = placeItemRefusal(key, text);
  if (refusal) {
    const saved = Promise.reject(notSavedError(refusal));
    saved.catch(() => {});
    return { stored: false, refusal, saved };
  }
  if (!databaseAvailable()) {
    return { stored: true, saved: Promise.resolve() };
  }
  const before = pendingByKey.get(key) ?? Promise.resolve();
  const saved = before
    .catch(() => {})
    .then(() => putOfflineSettingRecord({ ...keptRow(key, text), updatedAt: Date.now() }))
    .then(
      () => {
        committedByKey.set(key, text);
        refusedByKey.delete(key);
      },
      (error) => {
        const refused = notSavedError(error);
        refusedByKey.set(key, refused);
        // Only a value still showing this write is put back; a later write settles its own.
        if (readItem(key) === text) {
          placeItem(key, committedByKey.get(key) ?? null);
        }
        throw refused;
      },
    );
  pendingByKey.set(key, saved);
  saved.then(
    () => pendingByKey.get(key) === saved && pendingByKey.delete(key),
    () => pendingByKey.get(key) === saved && pendingByKey.delete(key),
  );
  saved.catch(() => {});
  return { stored: true, saved };
}

// Settles once every write of these keys made so far has committed or been put back; rejects
// with the first refusal. All of them are waited for, so a caller that reports a failure finds
// local storage already back as it was.
export async function keptItemsSaved(keys) {
  const list = Array.isArray(keys) ? keys : [keys];
  await Promise.allSettled(list.map((key) => pendingByKey.get(key)).filter(Boolean));
  const refused = list.map((key) => refusedByKey.get(key)).find(Boolean);
  if (refused) {
    throw refused;
  }
}

// Writes the rows of these entries ({ key, value }) inside an open read-write transaction that
// includes the offline settings store, so they commit with the caller's records.
export function putKeptItemsIn(transaction, entries) {
  const store = transaction.objectStore(STORES.offlineSettings);
  const now = Date.now();
  return Promise.all(entries.map((entry) => requestToPromise(store.put({ ...keptRow(entry.key, entry.value), updatedAt: now }))));
}

// After such a transaction committed: local storage takes the same values.
export function placeKeptItemsLocally(entries) {
  for (const entry of entries) {
    placeItem(entry.key, entry.value === null || entry.value === undefined ? null : String(entry.value));
  }
}

// Every kept row whose key starts with `keyPrefix` (all rows without one).
export async function readKeptRows(keyPrefix = "") {
  const db = await openDatabase();
  const first = keptRowId(keyPrefix);
  const range = IDBKeyRange.bound(first, `${first}\uffff`);
  const store = db.transaction([STORES.offlineSettings], "readonly").objectStore(STORES.offlineSettings);
  const rows = (await requestToPromise(store.getAll(range))) ?? [];
  return rows.filter((row) => typeof row?.key === "string");
}

/**
 * Puts back every key that local storage lost while the database kept it. Answers the keys
 * brought back. A database that cannot be read rejects: the start must say so, not go on as if
 * the device had never been set up.
 */
export async function bringBackKeptItems() {
  const rows = await readKeptRows();
  const restored = [];
  for (const row of rows) {
    if (row.value === null || row.value === undefined || readItem(row.key) !== null) {
      continue;
    }
    if (placeItem(row.key, String(row.value))) {
      restored.push(row.key);
    }
  }
  await adoptUnkeptItems(new Set(rows.map((row) => row.key)));
  return restored;
}

// Every key local storage holds now.
export function localStorageKeys() {
  const store = storage();
  const keys = [];
  try {
    for (let index = 0; index < (store?.length ?? 0); index += 1) {
      const key = store.key(index);
      if (key !== null) {
        keys.push(key);
      }
    }
  } catch {
    // No listing, nothing to adopt.
  }
  return keys;
}

// Values of kept keys that have no row yet get one. A refusal (a full disk at start) leaves them
// for the next start.
async function adoptUnkeptItems(withRows) {
  const prefixes = [...keptPrefixes];
  const entries = localStorageKeys()
    .filter((key) => !withRows.has(key) && prefixes.some((prefix) => key.startsWith(prefix)))
    .map((key) => ({ key, value: readItem(key) }))
    .filter((entry) => entry.value !== null);
  if (entries.length === 0) {
    return;
  }
  try {
    await runLocalWriteTransaction([STORES.offlineSettings], (tx) => putKeptItemsIn(tx, entries));
  } catch (error) {
    console.warn("No se pudo guardar el estado local en la base:", error?.message ?? error);
  }
}
