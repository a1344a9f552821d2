// The local database's core, below every record operation: the schema and its one-pass upgrade,
// the page's shared connection, and the transaction routines every store's operations share.

import { DB_NAME, DB_VERSION, STORES } from "../config.js";
import { isStorageFullError, isStorageMaybeFullError, unexplainedAbortError, withStorageFullNote } from "./storage_full.js";
import {
  currentStoreCopy,
  dropAllStoreCopies,
  followStoreWrites,
  freezeRows,
  keepStoreCopy,
  readWriteStamp,
  storeSerial,
  withWriteStampStore,
} from "./store_copies.js";

export const DATABASE_BLOCKED_MESSAGE =
  "La base local de Kestrova esta bloqueada por otra pestana o ventana. Cierra las otras instancias y vuelve a intentar.";

const TRANSACTION_FAILED = "No se pudo completar la transaccion local.";
const TRANSACTION_ABORTED = "La transaccion local fue cancelada.";

// ---------------------------------------------------------------------------------------------
// Schema. Order is creation order. `indexesOnExisting` stores also receive their missing indexes
// when they already exist; the others get their indexes only when the store is created.

const unique = { unique: true };

export const DATABASE_SCHEMA = Object.freeze([
  {
    name: STORES.users,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [["byKioscoUsername", ["kioscoId", "username"], unique]],
  },
  {
    name: STORES.products,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byKioscoBarcode", ["kioscoId", "barcode"], unique],
      ["byKiosco", "kioscoId"],
      ["byKioscoLocalId", ["kioscoId", "id"], unique],
      // Version 16: the stock alerts read only the rows below the threshold.
      ["byKioscoScopeStock", ["kioscoId", "syncScope", "stock"]],
    ],
  },
  {
    name: STORES.sales,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byKioscoCreatedAt", ["kioscoId", "createdAt"]],
      ["byKioscoUserCreatedAt", ["kioscoId", "userId", "createdAt"]],
    ],
  },
  {
    name: STORES.saleItems,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [["bySaleId", "saleId"]],
  },
  {
    name: STORES.customSales,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byTenantCreatedAt", ["tenantId", "createdAt"]],
      ["byTenantTicket", ["tenantId", "ticketId"], unique],
      ["byTenantStatus", ["tenantId", "estado"]],
      ["byTenantClosed", ["tenantId", "cajaCerradaCustom"]],
    ],
  },
  {
    name: STORES.customSalesPending,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byTenantCreatedAt", ["tenantId", "createdAt"]],
      ["byTenantTicket", ["tenantId", "ticketId"], unique],
      ["byTenantStatus", ["tenantId", "estado"]],
      ["byTenantNextRetry", ["tenantId", "nextRetryAt"]],
    ],
  },
  {
    name: STORES.customClosures,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byTenantCreatedAt", ["tenantId", "createdAt"]],
      ["byTenantDateKey", ["tenantId", "dateKey"]],
    ],
  },
  {
    name: STORES.cashClosures,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byClosureKey", "closureKey", unique],
      ["byKioscoCreatedAt", ["kioscoId", "createdAt"]],
    ],
  },
  {
    name: STORES.cashMovements,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byTenantCreatedAt", ["tenantId", "createdAt"]],
      ["byTenantScopeCreatedAt", ["tenantId", "scopeKey", "createdAt"]],
      ["byTenantSourceCreatedAt", ["tenantId", "sourceId", "createdAt"]],
    ],
  },
  { name: STORES.businessCatalog, keyPath: "id", indexesOnExisting: false, indexes: [] },
  {
    name: STORES.metrics,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byTenantPeriod", ["tenantId", "periodType", "periodKey"], unique],
      ["byTenantTypeStart", ["tenantId", "periodType", "periodStartMs"]],
    ],
  },
  { name: STORES.sessionProfiles, keyPath: "id", indexesOnExisting: false, indexes: [] },
  { name: STORES.offlineBusiness, keyPath: "id", indexesOnExisting: false, indexes: [] },
  {
    name: STORES.offlineUsers,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byBusinessId", "businessId"],
      ["byBusinessLoginKey", ["businessId", "loginKey"], unique],
      ["byBusinessRole", ["businessId", "role"]],
    ],
  },
  { name: STORES.offlineSession, keyPath: "id", indexesOnExisting: false, indexes: [] },
  { name: STORES.offlineSettings, keyPath: "id", indexesOnExisting: false, indexes: [] },
  {
    name: STORES.offlineAudit,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [["byBusinessCreatedAt", ["businessId", "createdAt"]]],
  },
  {
    name: STORES.fiadoClients,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byBusinessId", "businessId"],
      ["byBusinessName", ["businessId", "normalizedName"], unique],
      ["byBusinessActive", ["businessId", "activeKey"]],
    ],
  },
  {
    name: STORES.fiadoSales,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byBusinessId", "businessId"],
      ["byBusinessTicket", ["businessId", "ticketId"], unique],
      ["byBusinessClient", ["businessId", "clienteId"]],
      ["byBusinessClientState", ["businessId", "clienteId", "estado"]],
      ["byBusinessCreatedAt", ["businessId", "createdAtMs"]],
      ["byBusinessCashClosed", ["businessId", "cashClosedKey"]],
    ],
  },
  {
    name: STORES.fiadoPayments,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byBusinessId", "businessId"],
      ["byBusinessClient", ["businessId", "clienteId"]],
      ["byBusinessCreatedAt", ["businessId", "createdAtMs"]],
      ["byBusinessCashClosed", ["businessId", "cashClosedKey"]],
    ],
  },
  {
    name: STORES.fiadoPaymentApplications,
    keyPath: "id",
    indexesOnExisting: true,
    indexes: [
      ["byBusinessSale", ["businessId", "fiadoSaleId"]],
      ["byBusinessPayment", ["businessId", "cobroId"]],
      ["byBusinessClient", ["businessId", "clienteId"]],
    ],
  },
  { name: STORES.normalizedProducts, keyPath: "codigoBarras", indexesOnExisting: false, indexes: [] },
  { name: STORES.normalizedProductsMeta, keyPath: "tipo", indexesOnExisting: false, indexes: [] },
  {
    name: STORES.productCatalogGenerations,
    keyPath: ["tenantId", "generationId", "productCode"],
    indexesOnExisting: false,
    indexes: [
      ["byTenantGeneration", ["tenantId", "generationId"]],
      ["byTenantGenerationBarcode", ["tenantId", "generationId", "barcode"], unique],
      ["byTenantGenerationLocalProductId", ["tenantId", "generationId", "localProductId"], unique],
    ],
  },
  { name: STORES.productSyncMeta, keyPath: "tenantId", indexesOnExisting: false, indexes: [] },
  {
    name: STORES.productPendingOperations,
    keyPath: ["tenantId", "pendingRecordId"],
    indexesOnExisting: false,
    indexes: [
      ["byTenant", "tenantId"],
      ["byTenantStatus", ["tenantId", "status"]],
      ["byTenantRevision", ["tenantId", "lastMutationRevision"]],
      ["byTenantProductRevision", ["tenantId", "productCode", "lastMutationRevision"]],
      ["byTenantOperationId", ["tenantId", "operationId"]],
      [
        "byTenantReconciliation",
        ["tenantId", "reconciliationGenerationId", "reconciliationStatus", "lastMutationRevision"],
      ],
      ["byTenantLegacySource", ["tenantId", "legacySourceId"], unique],
    ],
  },
  {
    name: STORES.productSyncRuns,
    keyPath: ["tenantId", "operationId"],
    indexesOnExisting: false,
    indexes: [
      ["byTenantStatus", ["tenantId", "status"]],
      ["byTenantUpdatedAt", ["tenantId", "updatedAtLocal"]],
    ],
  },
  { name: STORES.productSyncLeases, keyPath: ["tenantId", "resourceName"], indexesOnExisting: false, indexes: [] },
]);


// One pass whatever the old version: create what is missing; never delete, re-key or migrate.
function applySchema(db, upgradeTransaction) {
  for (const store of DATABASE_SCHEMA) {
    let objectStore;
    let created = false;
    if (db.objectStoreNames.contains(store.name)) {
      objectStore = upgradeTransaction.objectStore(store.name);
    } else {
      objectStore = db.createObjectStore(store.name, { keyPath: store.keyPath });
      created = true;
    }
    if (!created && !store.indexesOnExisting) {
      continue;
    }
    for (const [indexName, keyPath, options] of store.indexes) {
      if (!objectStore.indexNames.contains(indexName)) {
        objectStore.createIndex(indexName, keyPath, options ?? {});
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Shared connection.

let heldConnection = null;
let openInFlight = null;

export function openDatabase() {
  if (heldConnection) {
    return Promise.resolve(heldConnection);
  }
  if (openInFlight) {
    return openInFlight;
  }
  openInFlight = new Promise((resolve, reject) => {
    const request = globalThis.indexedDB.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      applySchema(request.result, request.transaction);
    };
    request.onblocked = () => {
      reject(new Error(DATABASE_BLOCKED_MESSAGE));
    };
    request.onsuccess = () => {
      const connection = request.result;
      // Give way to a newer version opened by another page: the next call opens afresh.
      connection.onversionchange = () => {
        dropAllStoreCopies();
        try {
          connection.close();
        } catch {
          // Already closing.
        }
        if (heldConnection === connection) {
          heldConnection = null;
        }
      };
      // A connection the engine closes (its files removed or broken) takes the kept copies along.
      connection.addEventListener?.("close", () => {
        dropAllStoreCopies();
        if (heldConnection === connection) {
          heldConnection = null;
        }
      });
      heldConnection = connection;
      resolve(connection);
    };
    request.onerror = () => {
      reject(request.error ?? new Error("Error de IndexedDB."));
    };
  });
  const settled = () => {
    openInFlight = null;
  };
  openInFlight.then(settled, settled);
  return openInFlight;
}

// ---------------------------------------------------------------------------------------------
// Shared routines.

export function requestToPromise(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("Error de IndexedDB."));
  });
}

export function createLocalId(prefix) {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) {
    return `${prefix}_${uuid}`;
  }
  const random = Math.floor(Math.random() * 0x100000000)
    .toString(16)
    .padStart(8, "0");
  return `${prefix}_${Date.now()}_${random}`;
}


// A write refused for lack of space keeps the operation's own message and says what to do; so
// does one the engine refused without a reason, which on this engine is a full disk.
function storageFullFailure(cause, abortMessage) {
  if (isStorageFullError(cause)) {
    return new Error(withStorageFullNote(abortMessage, cause), { cause });
  }
  if (cause?.name === "UnknownError" && isStorageMaybeFullError(cause)) {
    const error = unexplainedAbortError(abortMessage);
    error.cause = cause;
    return error;
  }
  return null;
}

function transactionSettled(transaction, { failureMessage, abortMessage }, ours = { aborted: false }) {
  return new Promise((resolve, reject) => {
    let requestFailure = null;
    let firstRequestFailure = null;
    transaction.oncomplete = () => resolve();
    transaction.onerror = (event) => {
      requestFailure = event?.target?.error ?? transaction.error ?? new Error(failureMessage);
      firstRequestFailure ??= requestFailure;
    };
    transaction.onabort = () => {
      // The transaction's own error is what aborted it; the last failed request may only be
      // one that the abort cancelled, and the first one says why in the engine's words.
      const full =
        storageFullFailure(transaction.error, abortMessage) ??
        storageFullFailure(firstRequestFailure, abortMessage) ??
        storageFullFailure(requestFailure, abortMessage);
      // An abort nobody asked for and with no error is how this engine refuses a full disk.
      const unexplained = ours.aborted ? new Error(abortMessage) : unexplainedAbortError(abortMessage);
      reject(full ?? requestFailure ?? transaction.error ?? unexplained);
    };
  });
}

// Runs `body(transaction)` in one read-write transaction over `storeNames` and resolves with
// its result once the transaction has committed. A body that throws aborts the transaction, so
// nothing it wrote remains, and its error is the one reported. Only one rejection is reported.
export async function runLocalWriteTransaction(storeNames, body, messages = {}) {
  const failureMessage = messages.failureMessage ?? TRANSACTION_FAILED;
  const abortMessage = messages.abortMessage ?? TRANSACTION_ABORTED;
  const db = await openDatabase();
  const names = Array.isArray(storeNames) ? storeNames : [storeNames];
  const transaction = db.transaction(withWriteStampStore(names), "readwrite");
  followStoreWrites(transaction, names);
  const ours = { aborted: false };
  const committed = transactionSettled(transaction, { failureMessage, abortMessage }, ours);
  let bodyResult;
  try {
    bodyResult = await body(transaction);
  } catch (error) {
    try {
      transaction.abort();
      ours.aborted = true;
    } catch {
      // The transaction already finished or aborted on its own.
    }
    // A request refused for lack of space aborts the transaction, and the body may only see a
    // later request's AbortError: the abort's own cause tells the owner what to do.
    const aborted = await committed.then(
      () => null,
      (reason) => reason,
    );
    // A body stopped by the engine's own error (a request it refused or aborted under it)
    // reports why the transaction ended, when that was the disk.
    const engineStopped = typeof globalThis.DOMException === "function" && error instanceof globalThis.DOMException;
    const abortedForSpace = isStorageFullError(aborted) || (engineStopped && isStorageMaybeFullError(aborted));
    throw storageFullFailure(error, abortMessage) ?? (abortedForSpace ? aborted : null) ?? error ?? new Error(abortMessage);
  }
  await committed;
  return bodyResult;
}

// One read-only transaction over `storeNames`; `body(transaction)` answers the read.
export async function runRead(storeNames, body) {
  const db = await openDatabase();
  const transaction = db.transaction(storeNames, "readonly");
  return body(transaction);
}

// A whole read of a large store: WebKit's page decodes an answer only once the database has read
// all of it. The same rows asked for in a few key ranges at once arrive range by range, and the
// page decodes (and freezes, for the kept copy) one range while the database reads the next: the
// cash screen's first refresh after a restart with a day's 6,000 sales comes some 20-25 ms sooner.
// The ranges are cut at keys made between the store's first and last keys: any cuts, in the
// engine's own key order, give every row exactly once and in key order; their spacing only
// shares the work.
const WHOLE_READ_PARTS = 4;
const WHOLE_READ_PARTS_FROM_ROWS = 2000;

function keyCursorKey(store, direction) {
  return new Promise((resolve, reject) => {
    const request = store.openKeyCursor(null, direction);
    request.onsuccess = () => resolve(request.result ? request.result.primaryKey : undefined);
    request.onerror = () => reject(request.error ?? new Error("Error de IndexedDB."));
  });
}

// The text `share` of the way from `low` to `high` (low < high), from where they first differ:
// a run of digits there (ids made from the time) read as a number, else the first three code
// units read as one number in base 65536 (exact in a double).
function textBetween(low, high, share) {
  let prefix = 0;
  while (prefix < low.length && prefix < high.length && low.charCodeAt(prefix) === high.charCodeAt(prefix)) {
    prefix += 1;
  }
  const lowDigits = /^\d{1,15}/.exec(low.slice(prefix))?.[0] ?? "";
  const highDigits = /^\d{1,15}/.exec(high.slice(prefix))?.[0] ?? "";
  if (lowDigits.length > 0 && lowDigits.length === highDigits.length) {
    const from = Number(lowDigits);
    const cut = Math.floor(from + share * (Number(highDigits) - from));
    return low.slice(0, prefix) + String(cut).padStart(lowDigits.length, "0");
  }
  const numberOf = (value) => {
    let number = 0;
    for (let unit = 0; unit < 3; unit += 1) {
      number = number * 65536 + (prefix + unit < value.length ? value.charCodeAt(prefix + unit) : 0);
    }
    return number;
  };
  let number = Math.floor(numberOf(low) + share * (numberOf(high) - numberOf(low)));
  const units = [];
  for (let unit = 0; unit < 3; unit += 1) {
    units.unshift(number % 65536);
    number = Math.floor(number / 65536);
  }
  return low.slice(0, prefix) + String.fromCharCode(...units);
}

// Cuts strictly increasing in the engine's key order, or none: only between two keys of the same
// plain kind, texts or numbers.
function wholeReadCuts(first, last) {
  const compare = globalThis.indexedDB?.cmp?.bind(globalThis.indexedDB);
  const kind = typeof first;
  if (typeof compare !== "function" || kind !== typeof last || (kind !== "string" && kind !== "number")) {
    return [];
  }
  const cuts = [];
  for (let part = 1; part < WHOLE_READ_PARTS; part += 1) {
    const share = part / WHOLE_READ_PARTS;
    const cut = kind === "string" ? textBetween(first, last, share) : first + share * (last - first);
    try {
      if (compare(cut, first) > 0 && compare(cut, last) <= 0 && (cuts.length === 0 || compare(cut, cuts.at(-1)) > 0)) {
        cuts.push(cut);
      }
    } catch {
      // Not a key the engine takes: that cut is left out.
    }
  }
  return cuts;
}

function cutRange(low, high) {
  if (low === undefined) {
    return IDBKeyRange.upperBound(high, true);
  }
  return high === undefined ? IDBKeyRange.lowerBound(low) : IDBKeyRange.bound(low, high, false, true);
}

/**
 * Every row of an object store of a live transaction, in key order: what `store.getAll()`
 * answers, asked for in a few key ranges at once when the store is large. `onPart(rows)` sees
 * each range's rows as they arrive, while the rest are still read. Opens key cursors: not for a
 * store whose writes a kept copy follows in that transaction.
 */
export async function readAllRows(store, onPart = () => {}) {
  const [count, first, last] = await Promise.all([requestToPromise(store.count()), keyCursorKey(store, "next"), keyCursorKey(store, "prev")]);
  const cuts = count >= WHOLE_READ_PARTS_FROM_ROWS ? wholeReadCuts(first, last) : [];
  const readPart = async (range) => {
    const rows = (await requestToPromise(store.getAll(range))) ?? [];
    onPart(rows);
    return rows;
  };
  if (cuts.length === 0) {
    return readPart(undefined);
  }
  const bounds = [undefined, ...cuts, undefined];
  const parts = await Promise.all(cuts.concat([undefined]).map((high, part) => readPart(cutRange(bounds[part], high))));
  return parts.flat();
}

/**
 * Every row of the store as stored, in key order: shared with other readers and frozen (copy a
 * row before changing it). From the page's kept copy of the store when it has one that is
 * current (store_copies.js), else from one whole read, which then becomes the copy. The copy is
 * current only when the store's write stamp, read in this read's own transaction, is the one the
 * copy knows, so no write of any page committed before this read began is missed.
 */
export async function readWholeStoreShared(storeName) {
  const db = await openDatabase();
  const serial = storeSerial(storeName);
  const transaction = db.transaction(withWriteStampStore([storeName]), "readonly");
  const store = transaction.objectStore(storeName);
  const stamp = readWriteStamp(transaction, storeName);
  const copy = currentStoreCopy(db, storeName);
  if (copy) {
    const [count, stored] = await Promise.all([requestToPromise(store.count()), stamp]);
    if (count === copy.size && stored === copy.stamp && copy.isCurrent()) {
      return copy.rows();
    }
  }
  // Each part is frozen as it arrives, while the engine still reads the others.
  const [rows, stored] = await Promise.all([readAllRows(store, freezeRows), stamp]);
  return keepStoreCopy(db, storeName, store.keyPath, rows, serial, stored, { rowsFrozen: true });
}

export async function getRecord(storeName, key) {
  const id = typeof key === "string" ? key.trim() : key;
  if (id === "" || id === undefined || id === null) {
    return null;
  }
  const value = await runRead([storeName], (tx) => requestToPromise(tx.objectStore(storeName).get(id)));
  return value ?? null;
}
