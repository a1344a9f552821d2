// Local-storage values that money or the start depends on (the owner's cash box, the shift
// states, the runtime mode, the printer settings), kept also in the local database, whose row
// is the truth. Local storage alone is not durable in the program's engine: it reaches the disk
// up to a second after the page set it, so a kill leaves the value from before the last
// operation there; on a full disk `setItem` answers normally, keeps the value in memory and
// loses it at the next start. The database refuses a write aloud (its transaction aborts), so a
// write counts as done only once its row has committed, and only then does local storage take
// it; until then this page reads the value being written from memory. At start every kept key is
// set from its row before anything reads it.
//
// Rows live in the offline settings store: id KEPT_ROW_PREFIX + key, { key, value } where value
// is the stored text, or null for a removed key.

import { STORES } from "../config.js";
import { openDatabase, putOfflineSettingRecord, requestToPromise, runLocalWriteTransaction } from "./db.js";
import { LOCAL_DATA_NOT_SAVED_MESSAGE } from "./storage_full.js";

export const KEPT_ROW_PREFIX = "local_storage::";

const pendingByKey = new Map();
// The value each key's row held when its last write committed (or before its first write): what
// a write local storage refused puts the row back to.
const committedByKey = new Map();
// Keys whose last write was refused, until a later write of the key commits.
const refusedByKey = new Map();
// What this page reads for a key while local storage does not hold it yet: the value of a write
// whose row has not committed, or a committed value local storage refused.
const shownByKey = new Map();
// Counts the writes of each key, so only the latest one decides what this page reads.
const writeCountByKey = new Map();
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

function countWrite(key) {
  const count = (writeCountByKey.get(key) ?? 0) + 1;
  writeCountByKey.set(key, count);
  return count;
}

/** The value of a kept key as this page must read it: a write under way wins over local storage. */
export function readKeptItem(key) {
  return shownByKey.has(key) ? shownByKey.get(key) : readItem(key);
}

/**
 * Writes `value` (a text, or null to remove) under `key`: first its row, then, once the row has
 * committed, local storage. Readers of this page (readKeptItem) see the value at once. Answers
 * { stored, refusal, saved }: stored is false when there is no local storage at all (refusal
 * says why, and nothing is written then); saved settles once the row committed and local storage
 * took the value, and rejects when either refused, with the row as it was before.
 */
export function writeKeptItem(key, value) {
  const text = value === null || value === undefined ? null : String(value);
  if (!databaseAvailable()) {
    const refusal = placeItemRefusal(key, text);
    const saved = refusal ? Promise.reject(notSavedError(refusal)) : Promise.resolve();
    saved.catch(() => {});
    return refusal ? { stored: false, refusal, saved } : { stored: true, saved };
  }
  if (!storage()) {
    const refusal = new Error("Local storage is not available.");
    const saved = Promise.reject(notSavedError(refusal));
    saved.catch(() => {});
    return { stored: false, refusal, saved };
  }
  if (!committedByKey.has(key)) {
    committedByKey.set(key, readItem(key));
  }
  const count = countWrite(key);
  shownByKey.set(key, text);
  const latest = () => writeCountByKey.get(key) === count;
  const before = pendingByKey.get(key) ?? Promise.resolve();
  const saved = before
    .catch(() => {})
    .then(() => putOfflineSettingRecord({ ...keptRow(key, text), updatedAt: Date.now() }))
    .then(
      async () => {
        const refusal = placeItemRefusal(key, text);
        if (refusal) {
          // The row goes back to what local storage still holds, so both say the same.
          await putOfflineSettingRecord({ ...keptRow(key, committedByKey.get(key) ?? null), updatedAt: Date.now() }).catch(
            (error) => console.warn("No se pudo deshacer el estado local guardado:", error?.message ?? error),
          );
          throw refusal;
        }
        committedByKey.set(key, text);
        refusedByKey.delete(key);
        if (latest()) {
          shownByKey.delete(key);
        }
      },
    )
    .catch((error) => {
      const refused = error?.name === "KeptStateNotSavedError" ? error : notSavedError(error);
      refusedByKey.set(key, refused);
      if (latest()) {
        shownByKey.delete(key);
      }
      throw refused;
    });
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

// After such a transaction committed: local storage takes the same values. One it refuses stays
// what this page reads; the next start sets it from its row.
export function placeKeptItemsLocally(entries) {
  for (const entry of entries) {
    const text = entry.value === null || entry.value === undefined ? null : String(entry.value);
    countWrite(entry.key);
    committedByKey.set(entry.key, text);
    if (placeItemRefusal(entry.key, text)) {
      shownByKey.set(entry.key, text);
    } else {
      shownByKey.delete(entry.key);
    }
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
 * Sets every kept key from its row where local storage differs (an older value a kill or a
 * copy put back, or one lost), and removes it where its row says removed. Answers the keys set
 * or removed. A database that cannot be read rejects: the start must say so, not go on as if
 * the device had never been set up.
 */
export async function bringBackKeptItems() {
  const rows = await readKeptRows();
  const changed = [];
  for (const row of rows) {
    const want = row.value === null || row.value === undefined ? null : String(row.value);
    committedByKey.set(row.key, want);
    if (pendingByKey.has(row.key)) {
      continue;
    }
    if (readItem(row.key) === want) {
      shownByKey.delete(row.key);
      continue;
    }
    if (placeItemRefusal(row.key, want)) {
      shownByKey.set(row.key, want);
    } else {
      shownByKey.delete(row.key);
    }
    changed.push(row.key);
  }
  await adoptUnkeptItems(new Set(rows.map((row) => row.key)));
  return changed;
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
