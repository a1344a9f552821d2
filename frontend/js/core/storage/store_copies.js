// Copies of whole stores kept by the page, for the reads that take every row of a store again
// and again: the cash screen reads every open sale of the day on each refresh, and on a busy day
// that read is most of the refresh.
//
// A copy is made from one whole read and kept current by the write transactions this page
// commits through db_core: while a copy exists, each such transaction notes the rows it puts
// (as the database stores them: a structured clone taken when the put is asked) and the keys it
// deletes, and the notes are applied when it commits; an aborted one leaves the copy as it was.
// Whatever the notes cannot follow drops the copy, and the next read is a whole read again: a
// cursor or an index opened in the transaction (a cursor can change rows in place), a key that
// is not a plain text or number, a failed request, more notes than is worth keeping, a commit of
// another page of this origin (told over a broadcast channel), the connection closing.
//
// The broadcast comes late (it is delivered after the other page's commit, whenever the page
// gets to it), so it only saves work. What keeps a copy from answering an older state than the
// store's is a write stamp kept in the database: every write transaction over a kept store, of
// any page, writes a fresh stamp for it in that same transaction, and a read from the copy
// compares, inside its own read transaction, the stored stamp with the one the copy was made or
// last brought up to date at.
//
// The rows of a copy are frozen and shared by every reader: a reader copies before changing one.

import { STORES } from "../config.js";

// The stores worth a copy: read whole on every cash refresh.
const KEPT = new Set([STORES.sales]);
// The stores whose write stamp is kept: those with a copy, and the products, whose stock alert
// summary (products/stock_alert_summary.js) is trusted only at the stamp it was brought up to date at.
const STAMPED = new Set([...KEPT, STORES.products]);

// A transaction that puts more rows than this (a restore) drops the copy instead of noting them.
const NOTED_PUTS_LIMIT = 5000;
// Each ranged delete walks the copy once; a transaction with more of them drops the copy.
const NOTED_RANGES_LIMIT = 16;

const CHANNEL_NAME = "kestrova-store-writes";

// Where the write stamps live (a record per kept store), in a store every version has.
export const WRITE_STAMP_STORE = STORES.offlineSettings;
const STAMP_ID_PREFIX = "storeWriteStamp::";

function newStamp() {
  const uuid = globalThis.crypto?.randomUUID?.();
  return uuid ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}-${Math.random().toString(36).slice(2)}`;
}

/** The stores a transaction over these stores must also span: the stamp store when one is kept. */
export function withWriteStampStore(storeNames) {
  const names = [...new Set(storeNames)];
  return names.some((storeName) => STAMPED.has(storeName)) && !names.includes(WRITE_STAMP_STORE) ? [...names, WRITE_STAMP_STORE] : names;
}

function stampRequest(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(typeof request.result?.stamp === "string" ? request.result.stamp : "");
    request.onerror = () => reject(request.error ?? new Error("Error de IndexedDB."));
  });
}

/** The stored write stamp of a stamped store, read in `transaction` (which spans the stamp store). */
export function readWriteStamp(transaction, storeName) {
  if (!STAMPED.has(storeName)) {
    return Promise.resolve("");
  }
  return stampRequest(transaction.objectStore(WRITE_STAMP_STORE).get(`${STAMP_ID_PREFIX}${storeName}`));
}

// Per write transaction followed here: for each stamped store, the stamp it found and the one it
// writes.
const transactionStamps = new WeakMap();

/**
 * The write stamps of a stamped store in a write transaction followed here: `previous` (a
 * promise) is the stamp stored when the transaction began,
 * `current` the one it writes. Null for a transaction or store that is not followed.
 */
export function transactionWriteStamps(transaction, storeName) {
  return transactionStamps.get(transaction)?.get(storeName) ?? null;
}

const copies = new Map();
// Bumped by every write transaction begun on the store and every drop of its copy: a whole
// read becomes the copy only when no write began since the read's own transaction did.
const serials = new Map();
// Write transactions begun on the store and not yet ended: their changes may already be in the
// database but not yet in the copy.
const unsettled = new Map();

function bump(map, storeName, by) {
  map.set(storeName, (map.get(storeName) ?? 0) + by);
}

export function storeSerial(storeName) {
  return serials.get(storeName) ?? 0;
}

function dropStoreCopy(storeName) {
  copies.delete(storeName);
  bump(serials, storeName, 1);
}

export function dropAllStoreCopies() {
  for (const storeName of [...copies.keys()]) {
    dropStoreCopy(storeName);
  }
}

// ---------------------------------------------------------------------------------------------
// Other pages of this origin.

let channel;

function writesChannel() {
  if (channel === undefined) {
    channel = null;
    try {
      if (typeof globalThis.BroadcastChannel === "function") {
        channel = new globalThis.BroadcastChannel(CHANNEL_NAME);
        channel.onmessage = (event) => {
          const names = Array.isArray(event?.data?.stores) ? event.data.stores : [];
          for (const storeName of names) {
            if (KEPT.has(storeName)) {
              dropStoreCopy(storeName);
            }
          }
        };
        // Listening must not keep a process without a page alive (the module tests).
        channel.unref?.();
      }
    } catch {
      channel = null;
    }
  }
  return channel;
}

function announceWrites(storeNames) {
  try {
    writesChannel()?.postMessage({ stores: storeNames });
  } catch {
    // A page that cannot tell the others still keeps its own copy right.
  }
}

// ---------------------------------------------------------------------------------------------
// Rows and keys.

function plainKey(key) {
  return typeof key === "string" || (typeof key === "number" && !Number.isNaN(key)) ? key : undefined;
}

// The key order of the database for plain keys: numbers before texts, texts by code units.
function compareKeys(a, b) {
  if (typeof a !== typeof b) {
    return typeof a === "number" ? -1 : 1;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

// Only objects are visited: a call per plain value (a busy day's rows hold hundreds of
// thousands) is most of the freeze's time on WebKit's first run.
function deepFreeze(value) {
  if (value !== null && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) {
      const inner = value[key];
      if (inner !== null && typeof inner === "object") {
        deepFreeze(inner);
      }
    }
  }
  return value;
}

/** Freezes rows read whole, nested records and all, as a copy's rows are (what is frozen stays). */
export function freezeRows(rows) {
  deepFreeze(rows);
}

// The plain key a row holds at a store's key path, read by a function made once per path (a
// whole read takes the key of thousands of rows).
function inlineKeyReader(path) {
  if (typeof path !== "string" || path === "") {
    return () => undefined;
  }
  const parts = path.split(".");
  if (parts.length === 1) {
    return (row) => plainKey(row?.[path]);
  }
  return (row) => {
    let value = row;
    for (const part of parts) {
      value = value?.[part];
    }
    return plainKey(value);
  };
}

function inlineKey(store, row) {
  return inlineKeyReader(store.keyPath)(row);
}

function isKeyRange(query) {
  return typeof globalThis.IDBKeyRange === "function" && query instanceof globalThis.IDBKeyRange && typeof query.includes === "function";
}

// ---------------------------------------------------------------------------------------------
// The copy.

// Where a key stands, or would stand, among keys in order.
function keyIndex(keys, key) {
  let low = 0;
  let high = keys.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (compareKeys(keys[middle], key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The copy's rows in key order, as a whole read gives them. The copy keeps its keys in order as
// the notes are applied (a day of single sales never sorts the day again): an answer is only
// the rows looked up again after a change.
function copyRows(copy) {
  if (copy.list === null) {
    copy.list = Object.freeze(copy.keys.map((key) => copy.byKey.get(key)));
  }
  return copy.list;
}

// The copy's rows in key order; null when there is no copy of this connection, or when a write
// of this page is still settling.
export function currentStoreCopy(connection, storeName) {
  const copy = copies.get(storeName);
  if (!copy || copy.connection !== connection || (unsettled.get(storeName) ?? 0) > 0) {
    return null;
  }
  return {
    size: copy.byKey.size,
    stamp: copy.stamp,
    rows: () => copyRows(copy),
    isCurrent: () => copies.get(storeName) === copy && (unsettled.get(storeName) ?? 0) === 0,
  };
}

/**
 * The rows of a whole read of the store (its transaction begun when `serial` was the store's
 * serial; `keyPath` the store's; `stamp` the write stamp read in that same transaction), frozen;
 * they become the store's copy unless a write began meanwhile. Answers them. `rowsFrozen`: the
 * read froze every row already (freezeRows), so only the list is left (asking each of thousands
 * of rows whether it is frozen costs about as much as freezing it).
 */
export function keepStoreCopy(connection, storeName, keyPath, rows, serial, stamp, { rowsFrozen = false } = {}) {
  if (rowsFrozen) {
    Object.freeze(rows);
  } else {
    deepFreeze(rows);
  }
  if (!KEPT.has(storeName) || serial !== storeSerial(storeName)) {
    return Object.freeze(rows);
  }
  // One pass over a busy day's rows: their keys, in order, and the rows by key.
  const keyOf = inlineKeyReader(keyPath);
  const keys = new Array(rows.length);
  const byKey = new Map();
  for (let index = 0; index < rows.length; index += 1) {
    const key = keyOf(rows[index]);
    if (key === undefined) {
      return Object.freeze(rows);
    }
    keys[index] = key;
    byKey.set(key, rows[index]);
  }
  writesChannel();
  const copy = { connection, byKey, keys, list: Object.freeze(rows), stamp };
  copies.set(storeName, copy);
  return copy.list;
}

function applyNotes(copy, notes) {
  for (const note of notes) {
    if (note.clear) {
      copy.byKey.clear();
      copy.keys = [];
    } else if (note.range) {
      copy.keys = copy.keys.filter((key) => {
        if (note.range.includes(key)) {
          copy.byKey.delete(key);
          return false;
        }
        return true;
      });
    } else if (note.row) {
      if (!copy.byKey.has(note.key)) {
        copy.keys.splice(keyIndex(copy.keys, note.key), 0, note.key);
      }
      copy.byKey.set(note.key, note.row);
    } else if (copy.byKey.delete(note.key)) {
      copy.keys.splice(keyIndex(copy.keys, note.key), 1);
    }
  }
  copy.list = null;
}

// A store of a write transaction that notes what it changes.
function notingStore(store, notes) {
  const lose = () => {
    notes.lost = true;
    notes.list.length = 0;
  };
  const watch = (request) => {
    request?.addEventListener?.("error", lose);
    return request;
  };
  return new Proxy(store, {
    get(target, property) {
      if (property === "put" || property === "add") {
        return (value, ...key) => {
          const request = target[property](value, ...key);
          if (!notes.lost) {
            notes.puts += 1;
            const row = key.length > 0 || notes.puts > NOTED_PUTS_LIMIT ? undefined : deepFreeze(structuredClone(value));
            const rowKey = row === undefined ? undefined : inlineKey(target, row);
            if (rowKey === undefined) {
              lose();
            } else {
              notes.list.push({ key: rowKey, row });
            }
          }
          return watch(request);
        };
      }
      if (property === "delete") {
        return (query) => {
          const request = target.delete(query);
          if (!notes.lost) {
            const key = plainKey(query);
            if (key !== undefined) {
              notes.list.push({ key });
            } else if (isKeyRange(query) && (notes.ranges += 1) <= NOTED_RANGES_LIMIT) {
              notes.list.push({ range: query });
            } else {
              lose();
            }
          }
          return watch(request);
        };
      }
      if (property === "clear") {
        return () => {
          const request = target.clear();
          if (!notes.lost) {
            notes.list.push({ clear: true });
          }
          return watch(request);
        };
      }
      if (property === "openCursor" || property === "openKeyCursor" || property === "index") {
        lose();
      }
      const value = Reflect.get(target, property, target);
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

/**
 * Every row of a kept store as it stood when `transaction` (a write transaction followed here,
 * over the store) began, in key order: the page's copy when its stamp is the one the
 * transaction found (frozen and shared: copy a row before changing it), else one whole read in
 * the transaction. `keep`: the transaction writes nothing to the store, so the rows read are
 * also the store once it commits, and they become the copy then (unless another write began).
 */
export async function storeRowsInWriteTransaction(transaction, storeName, { keep = false } = {}) {
  const store = transaction.objectStore(storeName);
  const stamps = transactionWriteStamps(transaction, storeName);
  const copy = copies.get(storeName);
  if (stamps && copy && copy.connection === transaction.db) {
    const [found, count] = await Promise.all([stamps.previous, requestRows(store.count())]);
    // A write of this page that committed before this transaction began but whose completion the
    // page has not yet heard of leaves the copy at an older stamp.
    if (copies.get(storeName) === copy && found !== "" && found === copy.stamp && count === copy.byKey.size) {
      return copyRows(copy);
    }
  }
  const serial = storeSerial(storeName);
  const rows = (await requestRows(store.getAll())) ?? [];
  if (keep && stamps && KEPT.has(storeName)) {
    transaction.addEventListener("complete", () => {
      keepStoreCopy(transaction.db, storeName, store.keyPath, rows, serial, stamps.current);
    });
  }
  return rows;
}

function requestRows(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("Error de IndexedDB."));
  });
}

/**
 * Follows a write transaction over these stores (called right after it is created, over the
 * stores withWriteStampStore names): each stamped store among them gets a fresh write stamp in
 * this transaction, the kept stores wait for it, and their copies take its changes and its stamp
 * when it commits.
 */
export function followStoreWrites(transaction, storeNames) {
  const stamped = [...new Set(storeNames)].filter((storeName) => STAMPED.has(storeName));
  if (stamped.length === 0) {
    return;
  }
  const stamps = new Map();
  const found = new Map();
  const stampStore = transaction.objectStore(WRITE_STAMP_STORE);
  for (const storeName of stamped) {
    const stamp = newStamp();
    stamps.set(storeName, stamp);
    const id = `${STAMP_ID_PREFIX}${storeName}`;
    // Asked before the put, so it answers the stamp the transaction began with.
    const previous = stampRequest(stampStore.get(id));
    const entry = { previous, current: stamp, found: undefined };
    previous.then(
      (value) => {
        entry.found = value;
      },
      () => {},
    );
    found.set(storeName, entry);
    stampStore.put({ id, stamp });
  }
  transactionStamps.set(transaction, found);
  const names = stamped.filter((storeName) => KEPT.has(storeName));
  if (names.length === 0) {
    return;
  }
  const notesByStore = new Map();
  for (const storeName of names) {
    bump(serials, storeName, 1);
    bump(unsettled, storeName, 1);
    if (copies.has(storeName)) {
      notesByStore.set(storeName, { list: [], puts: 0, ranges: 0, lost: false });
    }
  }
  if (notesByStore.size > 0) {
    const objectStore = transaction.objectStore.bind(transaction);
    transaction.objectStore = (storeName) => {
      const store = objectStore(storeName);
      const notes = notesByStore.get(storeName);
      return notes ? notingStore(store, notes) : store;
    };
  }
  let ended = false;
  const end = (committed) => {
    if (ended) {
      return;
    }
    ended = true;
    for (const storeName of names) {
      bump(unsettled, storeName, -1);
      if (!committed) {
        continue;
      }
      const copy = copies.get(storeName);
      const notes = notesByStore.get(storeName);
      // A copy that was not at the stamp this transaction began with misses a write of another
      // page: the notes would bring it to this transaction's stamp without that write.
      if (copy && notes && !notes.lost && found.get(storeName).found === copy.stamp) {
        applyNotes(copy, notes.list);
        copy.stamp = stamps.get(storeName);
      } else if (copy) {
        dropStoreCopy(storeName);
      }
    }
    if (committed) {
      announceWrites(names);
    }
  };
  transaction.addEventListener("complete", () => end(true));
  transaction.addEventListener("abort", () => end(false));
}
