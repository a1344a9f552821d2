// The web application's one IndexedDB database: the record operations of its stores, and the
// snapshot export and store replacement that portable backups use. The schema, the shared
// connection and the transaction routines stand below in db_core.js and are offered here too.
// The records a feature alone understands are kept with it: the products' in
// products/product_store.js, the credit records' in fiado/fiado_local_repository.js.
//
// Conventions of every operation: texts given as keys are trimmed; an empty key answers null or
// an empty list without touching the database; reads use one read-only transaction; writes use
// one read-write transaction and settle only when it completes, aborts or fails, so no caller
// waits forever. Validation failures throw before the database is opened.

import { DB_NAME, DB_VERSION, STORES } from "../config.js";
import { asRecord } from "../values.js";
import { createLocalId, getRecord, openDatabase, readWholeStoreShared, requestToPromise, runLocalWriteTransaction, runRead } from "./db_core.js";

export {
  DATABASE_BLOCKED_MESSAGE,
  DATABASE_SCHEMA,
  createLocalId,
  getRecord,
  openDatabase,
  requestToPromise,
  runLocalWriteTransaction,
} from "./db_core.js";

export const OFFLINE_BUSINESS_RECORD_ID = "active";
export const OFFLINE_SESSION_RECORD_ID = "active";
export const BUSINESS_CATALOG_CACHE_ID = "catalogo_negocios";
export const STOCK_TABLE_COLUMNS_PREFIX = "stock_table_columns:";

const DEFAULT_PUT_ABORT = "No se pudo guardar registro local.";
export const DEFAULT_DELETE_ABORT = "No se pudo borrar registro local.";
const TENANT_RANGE_END = "\uffff";

export const LOCAL_BACKUP_STORE_NAMES = Object.freeze(Object.values(STORES));

// ---------------------------------------------------------------------------------------------
// Shared routines, some offered to the feature stores kept beside their feature (the products'
// in products/product_store.js).

function trimmedText(value) {
  if (value === undefined || value === null) {
    return "";
  }
  return String(value).trim();
}

function isGiven(value) {
  return value !== undefined && value !== null;
}

export function numberOr(value, fallback) {
  if (!isGiven(value) || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

function wholeAtLeastZero(value, fallback = 0) {
  return Math.max(0, Math.trunc(numberOr(value, fallback)));
}

function nowIso() {
  return new Date().toISOString();
}

// Trimmed, without blanks and repeats, in the given order.
export function normalizeIdList(ids) {
  if (!Array.isArray(ids)) {
    return [];
  }
  const seen = new Set();
  for (const id of ids) {
    const text = trimmedText(id);
    if (text) {
      seen.add(text);
    }
  }
  return [...seen];
}

function randomUuid() {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) {
    return uuid;
  }
  const hex = () =>
    Math.floor(Math.random() * 0x100000000)
      .toString(16)
      .padStart(8, "0");
  const digits = `${hex()}${hex()}${hex()}${hex()}`;
  return `${digits.slice(0, 8)}-${digits.slice(8, 12)}-4${digits.slice(13, 16)}-a${digits.slice(17, 20)}-${digits.slice(20, 32)}`;
}

// A write of one operation: both fallbacks carry the operation's own message.
export function runWrite(storeNames, body, abortMessage = DEFAULT_PUT_ABORT) {
  return runLocalWriteTransaction(storeNames, body, { failureMessage: abortMessage, abortMessage });
}

export async function putRecord(storeName, record, abortMessage = DEFAULT_PUT_ABORT) {
  await runWrite([storeName], (tx) => requestToPromise(tx.objectStore(storeName).put(record)), abortMessage);
  return record;
}

export async function deleteRecord(storeName, key, abortMessage = DEFAULT_DELETE_ABORT) {
  await runWrite([storeName], (tx) => requestToPromise(tx.objectStore(storeName).delete(key)), abortMessage);
}

export async function getFromIndex(storeName, indexName, key) {
  const value = await runRead([storeName], (tx) =>
    requestToPromise(tx.objectStore(storeName).index(indexName).get(key)),
  );
  return value ?? null;
}

async function getAllFromIndex(storeName, indexName, query) {
  const values = await runRead([storeName], (tx) =>
    requestToPromise(tx.objectStore(storeName).index(indexName).getAll(query)),
  );
  return values ?? [];
}

async function getAllFromStore(storeName) {
  const values = await runRead([storeName], (tx) => requestToPromise(tx.objectStore(storeName).getAll()));
  return values ?? [];
}

// The rows whose field holds exactly this value, in key order: the same rows an index on that
// field gives, but WebKit reads a whole 50,000-row store about three times faster than the same
// rows through an index (Chromium a little faster too). Rows of another business kept on the
// device cost reading time only, never a different list.
export async function getAllWithExactField(storeName, field, value) {
  return (await getAllFromStore(storeName)).filter((row) => row?.[field] === value);
}

function tenantRange(tenantId) {
  return IDBKeyRange.bound([tenantId, ""], [tenantId, TENANT_RANGE_END]);
}

// [owner, start] to [owner, end], both ends included; null when either end is blank or the
// range is inverted, so that such a read answers an empty list instead of a database error.
function ownerDateRange(owner, start, end) {
  const from = typeof start === "string" ? start.trim() : start;
  const to = typeof end === "string" ? end.trim() : end;
  if (!isGiven(from) || from === "" || !isGiven(to) || to === "") {
    return null;
  }
  if (globalThis.indexedDB.cmp(from, to) > 0) {
    return null;
  }
  return IDBKeyRange.bound([owner, from], [owner, to]);
}

// The rows of an [owner, instant] index between both ends; a blank owner or an unusable range
// answers an empty list.
async function getAllOfOwnerBetween(storeName, indexName, ownerId, start, end) {
  const owner = trimmedText(ownerId);
  const range = owner ? ownerDateRange(owner, start, end) : null;
  if (!range) {
    return [];
  }
  return getAllFromIndex(storeName, indexName, range);
}

// Reads each record of the list by key, skips missing ones, puts the changed record and counts
// it; a failure anywhere aborts the whole batch.
function batchUpdate(storeName, ids, change, abortMessage) {
  const list = normalizeIdList(ids);
  if (list.length === 0) {
    return Promise.resolve(0);
  }
  return runWrite(
    [storeName],
    async (tx) => {
      const store = tx.objectStore(storeName);
      let changed = 0;
      for (const id of list) {
        const existing = await requestToPromise(store.get(id));
        if (!existing) {
          continue;
        }
        await requestToPromise(store.put(change(existing)));
        changed += 1;
      }
      return changed;
    },
    abortMessage,
  );
}

// ---------------------------------------------------------------------------------------------
// Identity, settings and profile stores.

export function getOfflineBusinessRecord() {
  return getRecord(STORES.offlineBusiness, OFFLINE_BUSINESS_RECORD_ID);
}

export function putOfflineBusinessRecord(business) {
  const source = asRecord(business);
  const row = {
    ...source,
    id: OFFLINE_BUSINESS_RECORD_ID,
    savedAt: isGiven(source.savedAt) ? source.savedAt : Date.now(),
  };
  return putRecord(STORES.offlineBusiness, row);
}

export async function putOfflineUserRecord(user) {
  const source = asRecord(user);
  const id = trimmedText(source.id);
  const businessId = trimmedText(source.businessId);
  const loginKey = trimmedText(source.loginKey).toLowerCase();
  if (!id || !businessId || !loginKey) {
    throw new Error("Usuario offline local invalido.");
  }
  const row = {
    ...source,
    id,
    businessId,
    loginKey,
    role: trimmedText(source.role).toLowerCase() || "employee",
    updatedAt: isGiven(source.updatedAt) ? source.updatedAt : Date.now(),
  };
  return putRecord(STORES.offlineUsers, row, "No se pudo guardar usuario offline local.");
}

export function getOfflineUserById(userId) {
  return getRecord(STORES.offlineUsers, trimmedText(userId));
}

export async function getOfflineUserByBusinessAndLoginKey(businessId, loginKey) {
  const business = trimmedText(businessId);
  const key = trimmedText(loginKey).toLowerCase();
  if (!business || !key) {
    return null;
  }
  return getFromIndex(STORES.offlineUsers, "byBusinessLoginKey", [business, key]);
}

export async function listOfflineUsersByBusiness(businessId) {
  const business = trimmedText(businessId);
  if (!business) {
    return [];
  }
  return getAllFromIndex(STORES.offlineUsers, "byBusinessId", business);
}

export function getOfflineSessionRecord() {
  return getRecord(STORES.offlineSession, OFFLINE_SESSION_RECORD_ID);
}

export function putOfflineSessionRecord(session) {
  const source = asRecord(session);
  const row = {
    ...source,
    id: OFFLINE_SESSION_RECORD_ID,
    updatedAt: isGiven(source.updatedAt) ? source.updatedAt : Date.now(),
  };
  return putRecord(STORES.offlineSession, row, "No se pudo guardar sesion offline local.");
}

export function clearOfflineSessionRecord() {
  return deleteRecord(STORES.offlineSession, OFFLINE_SESSION_RECORD_ID);
}

export async function putOfflineSettingRecord(setting) {
  const source = asRecord(setting);
  const id = trimmedText(source.id);
  if (!id) {
    throw new Error("Configuracion offline local invalida.");
  }
  const row = { ...source, id, updatedAt: isGiven(source.updatedAt) ? source.updatedAt : Date.now() };
  return putRecord(STORES.offlineSettings, row, "No se pudo guardar configuracion offline local.");
}

export function getOfflineSettingRecord(settingId) {
  return getRecord(STORES.offlineSettings, trimmedText(settingId));
}

// Reads a setting row and writes what `change(current)` makes of it in one read-write
// transaction, so writers on any page of the origin never overwrite each other's step.
// `change` answers the next row (stored with this id and updatedAt now unless given), or null
// to leave the row as it is. Resolves with the stored row, or the current one when left.
function offlineSettingId(settingId) {
  const id = trimmedText(settingId);
  if (!id) {
    throw new Error("Configuracion offline local invalida.");
  }
  return id;
}

// The settings row `id` changed by `change(current)` inside the transaction `tx`.
async function updateOfflineSettingIn(tx, id, change) {
  const store = tx.objectStore(STORES.offlineSettings);
  const current = (await requestToPromise(store.get(id))) ?? null;
  const next = change(current);
  if (!next) {
    return current;
  }
  const row = { ...next, id, updatedAt: isGiven(next.updatedAt) ? next.updatedAt : Date.now() };
  await requestToPromise(store.put(row));
  return row;
}

export async function updateOfflineSettingRecord(settingId, change) {
  const id = offlineSettingId(settingId);
  return runWrite(
    [STORES.offlineSettings],
    (tx) => updateOfflineSettingIn(tx, id, change),
    "No se pudo guardar configuracion offline local.",
  );
}

function offlineAuditRow(entry) {
  const source = asRecord(entry);
  const businessId = trimmedText(source.businessId);
  if (!businessId) {
    throw new Error("Evento de auditoria offline invalido.");
  }
  return {
    ...source,
    id: trimmedText(source.id) || createLocalId("offline_audit"),
    businessId,
    createdAt: isGiven(source.createdAt) ? source.createdAt : Date.now(),
  };
}

export async function addOfflineAuditEntry(entry) {
  return putRecord(STORES.offlineAudit, offlineAuditRow(entry), "No se pudo guardar evento offline local.");
}

export function getSessionProfileCacheByUid(uid) {
  return getRecord(STORES.sessionProfiles, trimmedText(uid));
}

export async function putSessionProfileCache(profile) {
  const source = asRecord(profile);
  const uid = trimmedText(source.uid) || trimmedText(source.id);
  if (!uid) {
    throw new Error("Perfil de sesion local invalido.");
  }
  const row = {
    ...source,
    id: uid,
    uid,
    cachedAt: isGiven(source.cachedAt) ? source.cachedAt : Date.now(),
  };
  return putRecord(STORES.sessionProfiles, row, "No se pudo guardar sesion local.");
}

export function getBusinessCatalogCache() {
  return getRecord(STORES.businessCatalog, BUSINESS_CATALOG_CACHE_ID);
}

export async function putBusinessCatalogCache(version, catalog, syncedAt) {
  const row = {
    id: BUSINESS_CATALOG_CACHE_ID,
    version: numberOr(version, 1),
    syncedAt: numberOr(syncedAt, Date.now()),
    catalog: catalog ?? null,
  };
  await putRecord(STORES.businessCatalog, row);
}

export function getStockTableColumnVisibility(tenantId) {
  const tenant = trimmedText(tenantId);
  if (!tenant) {
    return Promise.resolve(null);
  }
  return getRecord(STORES.businessCatalog, `${STOCK_TABLE_COLUMNS_PREFIX}${tenant}`);
}

export async function putStockTableColumnVisibility(tenantId, visibility) {
  const tenant = trimmedText(tenantId);
  if (!tenant) {
    throw new Error("tenantId requerido para guardar columnas de stock.");
  }
  const choice = asRecord(visibility);
  const row = {
    id: `${STOCK_TABLE_COLUMNS_PREFIX}${tenant}`,
    tenantId: tenant,
    showCode: choice.showCode === true,
    showPurchasePrice: choice.showPurchasePrice === true,
    updatedAt: Date.now(),
  };
  return putRecord(STORES.businessCatalog, row, "No se pudo guardar la configuracion de columnas.");
}

// ---------------------------------------------------------------------------------------------
// Snapshots for portable backups.

export function getLocalBackupStoreNames() {
  return [...LOCAL_BACKUP_STORE_NAMES];
}

function existingStoreNames(db, names) {
  const seen = new Set();
  for (const name of names) {
    const text = trimmedText(name);
    if (text && db.objectStoreNames.contains(text)) {
      seen.add(text);
    }
  }
  return [...seen];
}

// All requested stores are read in one read-only transaction, so the snapshot is one consistent
// moment: a sale is never captured without its items while other work writes.
export async function exportLocalDatabaseSnapshot({ storeNames } = {}) {
  const db = await openDatabase();
  const requested = Array.isArray(storeNames) ? storeNames : LOCAL_BACKUP_STORE_NAMES;
  const names = existingStoreNames(db, requested);
  const stores = {};
  if (names.length > 0) {
    const transaction = db.transaction(names, "readonly");
    const reads = names.map(
      (name) =>
        new Promise((resolve, reject) => {
          const request = transaction.objectStore(name).getAll();
          request.onsuccess = () => {
            stores[name] = request.result ?? [];
            resolve();
          };
          request.onerror = () => reject(request.error ?? new Error(`No se pudo leer el store ${name}.`));
        }),
    );
    await Promise.all(reads);
    // Keep the key order of the request, whatever order the reads finished in.
    const ordered = {};
    for (const name of names) {
      ordered[name] = stores[name];
    }
    return { dbName: DB_NAME, dbVersion: DB_VERSION, stores: ordered };
  }
  return { dbName: DB_NAME, dbVersion: DB_VERSION, stores };
}

function belongsExclusivelyTo(product, businessId) {
  const tenant = trimmedText(product?.tenantId);
  const kiosco = trimmedText(product?.kioscoId);
  if (!tenant && !kiosco) {
    return false;
  }
  return (!tenant || tenant === businessId) && (!kiosco || kiosco === businessId);
}

// A row of any business store belongs to a business when it names one (businessId, tenantId or
// kioscoId) and every name it carries is that business.
export function recordBelongsToBusiness(row, businessId) {
  const business = trimmedText(businessId);
  if (!business || !row || typeof row !== "object") {
    return false;
  }
  let named = false;
  for (const field of ["businessId", "tenantId", "kioscoId"]) {
    const owner = trimmedText(row[field]);
    if (owner) {
      if (owner !== business) {
        return false;
      }
      named = true;
    }
  }
  return named;
}

// Sale lines name their business, or only their sale: those follow the sale.
function rowOfBusiness(storeName, row, businessId, saleIds) {
  if (recordBelongsToBusiness(row, businessId)) {
    return true;
  }
  return (
    storeName === STORES.saleItems &&
    !trimmedText(row?.businessId) &&
    !trimmedText(row?.tenantId) &&
    !trimmedText(row?.kioscoId) &&
    saleIds.has(row?.saleId)
  );
}

// A restore moves hundreds of thousands of rows inside one transaction. Reading and writing them
// a bounded batch at a time keeps requests flowing (the transaction stays open and all-or-nothing)
// while the page gets a turn to paint and answer between batches.
const RESTORE_BATCH_ROWS = 2000;

function restoreAbortCause(store, error) {
  // A request that fails aborts the transaction; the later ones only report the abort.
  return store.transaction?.error ?? error;
}

// Visits a store's rows in key order, one bounded batch of rows and their keys at a time.
async function forEachStoredBatch(store, visit) {
  let range = null;
  for (;;) {
    const keysRequest = store.getAllKeys(range, RESTORE_BATCH_ROWS);
    let rows;
    try {
      rows = await requestToPromise(store.getAll(range, RESTORE_BATCH_ROWS));
    } catch (error) {
      throw restoreAbortCause(store, error);
    }
    // Requests of one transaction finish in order: the keys are in.
    const keys = keysRequest.result;
    if (rows.length === 0) {
      return;
    }
    visit(rows, keys);
    if (rows.length < RESTORE_BATCH_ROWS) {
      return;
    }
    range = IDBKeyRange.lowerBound(keys[keys.length - 1], true);
  }
}

// Issues one request per item, a batch at a time; the next batch goes out before the previous
// one is awaited, so the engine always has queued work.
export async function issueInBatches(store, items, issue, onBatchDone = () => {}) {
  let previous = null;
  for (let start = 0; start < items.length; start += RESTORE_BATCH_ROWS) {
    const end = Math.min(start + RESTORE_BATCH_ROWS, items.length);
    let last = null;
    for (let index = start; index < end; index += 1) {
      last = issue(items[index]);
    }
    if (previous) {
      await previous.done;
      onBatchDone(previous.count);
    }
    previous = { done: requestToPromise(last), count: end - start };
    previous.done.catch(() => {});
  }
  if (previous) {
    await previous.done;
    onBatchDone(previous.count);
  }
}

export async function awaitBatches(store, work) {
  try {
    await work();
  } catch (error) {
    throw restoreAbortCause(store, error);
  }
}

export function reportBatchProgress(onProgress, progress) {
  if (typeof onProgress !== "function") {
    return;
  }
  try {
    onProgress(progress);
  } catch {
    // A screen that fails to show progress does not stop the write.
  }
}

// Replaces one business's rows of one store: its existing rows go, the given ones come, and the
// rows of other businesses (or of none) stay. A given row whose key is held by such a row aborts
// the whole replacement. `isOwn` tells the business's rows from the others.
async function replaceStoreRows(store, records, isOwn, { foreignMessage, readFailureMessage = "" }, progress) {
  const own = [];
  const keep = new Set();
  let checked = 0;
  try {
    await forEachStoredBatch(store, (rows, keys) => {
      rows.forEach((row, index) => {
        if (isOwn(row)) {
          own.push(keys[index]);
        } else {
          keep.add(keys[index]);
        }
      });
      checked += rows.length;
      progress("checking", checked);
    });
  } catch (error) {
    throw readFailureMessage ? new Error(readFailureMessage) : error;
  }
  if (keep.size > 0 && records.some((record) => keep.has(record?.id))) {
    throw new Error(foreignMessage);
  }
  await awaitBatches(store, async () => {
    if (keep.size === 0) {
      await requestToPromise(store.clear());
    } else {
      await issueInBatches(store, own, (key) => store.delete(key));
    }
    await issueInBatches(
      store,
      records,
      (record) => store.put(record),
      (count) => progress("writing", count),
    );
  });
}

// With `businessId`, every store is replaced for that business only (products included), so a
// restore never wipes another business kept on the same computer. `checkProduct` sees each
// given product of that business before anything is written and throws to refuse the restore:
// the caller knows which products it may bring back. `onProgress` hears
// { phase: "checking" | "writing", storeName, done, total }: rows of the store read so far while
// checking, rows written over all stores while writing. `record` is the restore's own note,
// written in the same transaction so that the data and the note of where it came from commit
// together or not at all: `setting` { id, change(current) } changes an offline settings row,
// `settingRows` are offline settings rows put whole, and `audit` is an offline audit entry.
export async function replaceLocalDatabaseStores(
  stores,
  { productBusinessId, businessId: scopeBusinessId, checkProduct, onProgress, record, verify } = {},
) {
  const db = await openDatabase();
  const given = asRecord(stores);
  const targets = Object.keys(given).filter(
    (name) => Array.isArray(given[name]) && db.objectStoreNames.contains(name),
  );
  if (targets.length === 0) {
    throw new Error("El backup no contiene stores locales restaurables.");
  }
  const scope = trimmedText(scopeBusinessId);
  const businessId = scope || trimmedText(productBusinessId);
  const scopedProducts = businessId !== "" && targets.includes(STORES.products);
  if (scopedProducts) {
    for (const product of given[STORES.products]) {
      if (!belongsExclusivelyTo(product, businessId)) {
        throw new Error("La restauracion contiene un producto fuera del negocio activo.");
      }
      checkProduct?.(product);
    }
  }
  const total = targets.reduce((sum, name) => sum + given[name].length, 0);
  let written = 0;
  // Sale lines that name only their sale need the sales to know whose they are.
  const readSales = scope !== "" && targets.includes(STORES.saleItems) && !targets.includes(STORES.sales);
  const note = asRecord(record);
  const settingId = note.setting ? offlineSettingId(note.setting.id) : "";
  const settingRows = Array.isArray(note.settingRows) ? note.settingRows : [];
  const auditRow = note.audit ? offlineAuditRow(note.audit) : null;
  // `verify` sees the business's rows of stores the restore keeps, read inside its transaction
  // before anything is written; a throw leaves every store as it was.
  const verifyStores =
    scope !== "" && typeof verify?.check === "function"
      ? (verify.stores ?? []).filter((name) => db.objectStoreNames.contains(name) && !targets.includes(name))
      : [];
  const transactionStores = [
    ...new Set([
      ...targets,
      ...verifyStores,
      ...(readSales ? [STORES.sales] : []),
      ...(settingId || settingRows.length > 0 ? [STORES.offlineSettings] : []),
      ...(auditRow ? [STORES.offlineAudit] : []),
    ]),
  ];
  await runLocalWriteTransaction(
    transactionStores,
    async (tx) => {
      const saleIds = new Set();
      if (scope !== "" && targets.includes(STORES.saleItems)) {
        // Read before anything is written: the business's sales as they are now.
        await forEachStoredBatch(tx.objectStore(STORES.sales), (rows) => {
          for (const sale of rows) {
            if (recordBelongsToBusiness(sale, scope)) {
              saleIds.add(sale.id);
            }
          }
        });
      }
      if (verifyStores.length > 0) {
        const kept = {};
        for (const name of verifyStores) {
          kept[name] = [];
          await forEachStoredBatch(tx.objectStore(name), (rows) => {
            for (const row of rows) {
              if (recordBelongsToBusiness(row, scope)) {
                kept[name].push(row);
              }
            }
          });
        }
        verify.check(kept);
      }
      for (const name of targets) {
        const store = tx.objectStore(name);
        const records = given[name];
        const progress = (phase, count) => {
          if (phase === "writing") {
            written += count;
          }
          reportBatchProgress(onProgress, {
            phase,
            storeName: name,
            done: phase === "writing" ? written : count,
            total: phase === "writing" ? total : 0,
          });
        };
        if (scope !== "" && name !== STORES.products) {
          await replaceStoreRows(
            store,
            records,
            (row) => rowOfBusiness(name, row, scope, saleIds),
            { foreignMessage: "Un registro del backup pertenece a otro negocio local." },
            progress,
          );
          continue;
        }
        if (name === STORES.products && scopedProducts) {
          await replaceStoreRows(
            store,
            records,
            (row) => belongsExclusivelyTo(row, businessId),
            {
              foreignMessage: "Un recordId del backup pertenece a otro negocio local.",
              readFailureMessage: "No se pudo validar el catalogo local existente.",
            },
            progress,
          );
          continue;
        }
        await awaitBatches(store, async () => {
          await requestToPromise(store.clear());
          await issueInBatches(store, records, (row) => store.put(row), (count) => progress("writing", count));
        });
      }
      if (settingId) {
        await updateOfflineSettingIn(tx, settingId, note.setting.change);
      }
      for (const row of settingRows) {
        await requestToPromise(tx.objectStore(STORES.offlineSettings).put({ ...row, id: offlineSettingId(row.id), updatedAt: Date.now() }));
      }
      if (auditRow) {
        await requestToPromise(tx.objectStore(STORES.offlineAudit).put(auditRow));
      }
    },
    {
      failureMessage: "No se pudo restaurar la base local.",
      abortMessage: "La restauracion fue cancelada por IndexedDB.",
    },
  );
  return { ok: true, restoredStores: targets };
}

// ---------------------------------------------------------------------------------------------
// Sales and sale items.

export async function getSalesByKiosco(businessId) {
  const business = trimmedText(businessId);
  if (!business) {
    return [];
  }
  const sales = await getAllFromStore(STORES.sales);
  return sales.filter((sale) => String(sale?.kioscoId ?? "") === business);
}

// How many sales of the business the store holds: the open ones, since a close removes the
// sales it takes. Counted on the index, without reading the rows.
export async function countSalesByKiosco(businessId) {
  const business = trimmedText(businessId);
  if (!business) {
    return 0;
  }
  const range = IDBKeyRange.bound([business], [business, []]);
  return runRead([STORES.sales], (tx) => requestToPromise(tx.objectStore(STORES.sales).index("byKioscoCreatedAt").count(range)));
}

// The same rows, shared and frozen (readWholeStoreShared): for the cash screen, which reads
// them on every refresh and copies what it changes. `storeRead`: a whole read of the store that
// the caller started itself (readSalesStoreShared), earlier in the same operation.
export async function getSalesByKioscoShared(businessId, { storeRead = null } = {}) {
  const business = trimmedText(businessId);
  if (!business) {
    return [];
  }
  const sales = await (storeRead ?? readWholeStoreShared(STORES.sales));
  return sales.filter((sale) => String(sale?.kioscoId ?? "") === business);
}

// The whole sales store, shared and frozen, read from now on: an operation that will need it
// after some reads of its own starts it first.
export function readSalesStoreShared() {
  return readWholeStoreShared(STORES.sales);
}

export async function getUnsyncedSalesByKiosco(businessId) {
  const sales = await getSalesByKiosco(businessId);
  return sales.filter((sale) => sale.synced !== true);
}

export async function getUnsyncedSalesByKioscoAndUser(businessId, userId) {
  const user = trimmedText(userId);
  if (!user) {
    return [];
  }
  const sales = await getSalesByKiosco(businessId);
  return sales.filter((sale) => String(sale.userId ?? "") === user && sale.synced !== true);
}

export async function getSaleItemsBySaleId(saleId) {
  const id = trimmedText(saleId);
  if (!id) {
    return [];
  }
  return getAllFromIndex(STORES.saleItems, "bySaleId", id);
}

export function markSalesAsSyncedByIds(saleIds) {
  const syncedAt = nowIso();
  return batchUpdate(
    STORES.sales,
    saleIds,
    (sale) => ({ ...sale, synced: true, backups: true, syncedAt }),
    "No se pudo marcar ventas sincronizadas.",
  );
}

export function deleteSalesAndItemsBySaleIds(saleIds) {
  const list = normalizeIdList(saleIds);
  if (list.length === 0) {
    return Promise.resolve(0);
  }
  return runWrite(
    [STORES.sales, STORES.saleItems],
    async (tx) => {
      const sales = tx.objectStore(STORES.sales);
      const items = tx.objectStore(STORES.saleItems);
      let deleted = 0;
      for (const id of list) {
        const sale = await requestToPromise(sales.get(id));
        if (sale) {
          await requestToPromise(sales.delete(id));
          deleted += 1;
        }
        const itemKeys = await requestToPromise(items.index("bySaleId").getAllKeys(id));
        for (const key of itemKeys) {
          await requestToPromise(items.delete(key));
        }
      }
      return deleted;
    },
    "No se pudieron eliminar ventas cerradas.",
  );
}

// ---------------------------------------------------------------------------------------------
// Cash closures and movements.

export async function putCashClosure(closure) {
  await putRecord(STORES.cashClosures, closure);
}

export async function getCashClosuresByKioscoAndDateRange(businessId, start, end) {
  return getAllOfOwnerBetween(STORES.cashClosures, "byKioscoCreatedAt", businessId, start, end);
}

// When the business's oldest stored closure was made, as stored; null when it has none.
export async function getOldestCashClosureCreatedAt(businessId) {
  const business = trimmedText(businessId);
  if (!business) {
    return null;
  }
  const range = IDBKeyRange.bound([business], [business, []]);
  const cursor = await runRead([STORES.cashClosures], (tx) => requestToPromise(tx.objectStore(STORES.cashClosures).index("byKioscoCreatedAt").openCursor(range)));
  return cursor?.value?.createdAt ?? null;
}

export async function deleteCashClosureById(closureId) {
  const id = trimmedText(closureId);
  if (!id) {
    return;
  }
  await deleteRecord(STORES.cashClosures, id, "No se pudo eliminar cierre local.");
}

// `settingRows`: offline settings rows that commit with the movement (the box it is taken from).
export async function putCashMovement(movement, { settingRows = [] } = {}) {
  const row = cashMovementRow(movement);
  if (settingRows.length === 0) {
    return putRecord(STORES.cashMovements, row);
  }
  await runWrite([STORES.cashMovements, STORES.offlineSettings], (tx) =>
    Promise.all([
      requestToPromise(tx.objectStore(STORES.cashMovements).put(row)),
      ...settingRows.map((setting) => requestToPromise(tx.objectStore(STORES.offlineSettings).put({ updatedAt: Date.now(), ...setting }))),
    ]),
  );
  return row;
}

// A cash movement as the store keeps it.
export function cashMovementRow(movement) {
  const source = asRecord(movement);
  const id = trimmedText(source.id);
  if (!id) {
    throw new Error("Movimiento de caja local invalido.");
  }
  return {
    ...source,
    id,
    tenantId: trimmedText(source.tenantId),
    scopeKey: trimmedText(source.scopeKey),
    sourceId: trimmedText(source.sourceId),
    descripcion: trimmedText(source.descripcion),
    closureId: trimmedText(source.closureId),
    usuarioUid: trimmedText(source.usuarioUid ?? source.userId),
    usuarioNombre: trimmedText(source.usuarioNombre ?? source.username),
    role: trimmedText(source.role).toLowerCase(),
    sourceType: trimmedText(source.sourceType).toLowerCase(),
    tipo: trimmedText(source.tipo).toLowerCase(),
    monto: numberOr(source.monto, 0),
    synced: source.synced !== false,
    createdAt: isGiven(source.createdAt) ? source.createdAt : nowIso(),
  };
}

export async function listCashMovementsByTenant(tenantId) {
  const tenant = trimmedText(tenantId);
  if (!tenant) {
    return [];
  }
  return getAllFromIndex(STORES.cashMovements, "byTenantCreatedAt", tenantRange(tenant));
}

export function markCashMovementsClosedByIds(movementIds, { closureId } = {}) {
  const closure = trimmedText(closureId);
  const updatedAt = nowIso();
  return batchUpdate(
    STORES.cashMovements,
    movementIds,
    (movement) => ({ ...movement, closureId: closure, updatedAt }),
    "No se pudieron cerrar movimientos de caja locales.",
  );
}

// ---------------------------------------------------------------------------------------------
// Custom sales, pending custom sales and custom closures.

const TERMINAL_PENDING_STATES = new Set([
  "failed_permanently",
  "manual_recovery_required",
  "cancelled",
  "confirmed",
]);

function itemQuantity(item) {
  return Math.max(0, Math.trunc(numberOr(item?.cantidad ?? item?.quantity, 0)));
}

export async function putCustomSale(sale) {
  const source = asRecord(sale);
  const tenant = trimmedText(source.tenantId) || trimmedText(source.kioscoId);
  const ticketId = trimmedText(source.ticketId);
  const id = trimmedText(source.id) || trimmedText(source.idVentaCustom) || randomUuid();
  if (!tenant) {
    throw new Error("Venta custom local invalida: tenantId requerido.");
  }
  if (!ticketId) {
    throw new Error("Venta custom local invalida: ticketId requerido.");
  }
  const now = nowIso();
  // The resolved tenant is stored, so the tenant indexes list and guard a record given only kioscoId.
  const incoming = {
    ...source,
    tenantId: tenant,
    id,
    idVentaCustom: trimmedText(source.idVentaCustom) || id,
    linkedStockSaleId: trimmedText(source.linkedStockSaleId),
    estado: trimmedText(source.estado).toLowerCase() || "confirmed",
    total: numberOr(source.total, 0),
    pagoEfectivo: numberOr(source.pagoEfectivo, 0),
    pagoVirtual: numberOr(source.pagoVirtual, 0),
    cajaCerradaCustom: source.cajaCerradaCustom === true,
    createdAt: isGiven(source.createdAt) ? source.createdAt : now,
    updatedAt: isGiven(source.updatedAt) ? source.updatedAt : now,
    synced: source.synced !== false,
  };
  const givenItems = Array.isArray(source.items) ? source.items.filter((item) => Boolean(item)) : [];
  return runWrite(
    [STORES.customSales],
    async (tx) => {
      const store = tx.objectStore(STORES.customSales);
      const existing = (await requestToPromise(store.get(id))) ?? null;
      let items = [];
      if (givenItems.length > 0) {
        items = givenItems;
      } else if (Array.isArray(existing?.items)) {
        items = existing.items;
      }
      let itemsCount;
      if (isGiven(source.itemsCount)) {
        itemsCount = source.itemsCount;
      } else if (isGiven(existing?.itemsCount)) {
        itemsCount = existing.itemsCount;
      } else {
        itemsCount = items.reduce((sum, item) => sum + itemQuantity(item), 0);
      }
      const merged = { ...(existing ?? {}), ...incoming, items, itemsCount };
      await requestToPromise(store.put(merged));
      return merged;
    },
    "No se pudo guardar venta custom local.",
  );
}

export async function getCustomSalesByKiosco(tenantId) {
  const tenant = trimmedText(tenantId);
  if (!tenant) {
    return [];
  }
  return getAllFromIndex(STORES.customSales, "byTenantCreatedAt", tenantRange(tenant));
}

export async function getCustomSalesByKioscoAndDateRange(tenantId, start, end) {
  return getAllOfOwnerBetween(STORES.customSales, "byTenantCreatedAt", tenantId, start, end);
}

export async function getOpenCustomSalesByKiosco(tenantId) {
  const tenant = trimmedText(tenantId);
  if (!tenant) {
    return [];
  }
  const records = await getAllFromStore(STORES.customSales);
  return records.filter((record) => isOpenCustomSaleOf(record, tenant));
}

// A confirmed custom sale of the business not yet in a closure.
export function isOpenCustomSaleOf(record, tenantId) {
  const owner = trimmedText(record?.tenantId) || trimmedText(record?.kioscoId);
  const estado = trimmedText(record?.estado).toLowerCase() || "confirmed";
  return Boolean(owner) && owner === trimmedText(tenantId) && record.cajaCerradaCustom !== true && estado === "confirmed";
}

export function deleteCustomSalesByIds(ids) {
  const list = normalizeIdList(ids);
  if (list.length === 0) {
    return Promise.resolve(0);
  }
  return runWrite(
    [STORES.customSales],
    async (tx) => {
      const store = tx.objectStore(STORES.customSales);
      let deleted = 0;
      for (const id of list) {
        const existing = await requestToPromise(store.get(id));
        if (!existing) {
          continue;
        }
        await requestToPromise(store.delete(id));
        deleted += 1;
      }
      return deleted;
    },
    "No se pudieron eliminar ventas custom locales.",
  );
}

export function assignCustomCashboxToSalesByIds(ids, customClosureId) {
  const closureId = trimmedText(customClosureId);
  const now = nowIso();
  return batchUpdate(
    STORES.customSales,
    ids,
    (sale) => ({
      ...sale,
      cajaCerradaCustom: closureId !== "",
      cajaCustomId: closureId || null,
      cashClosedAt: now,
      updatedAt: now,
    }),
    "No se pudo actualizar cierre custom local.",
  );
}

export async function putCustomSalePending(pending) {
  const source = asRecord(pending);
  const tenant = trimmedText(source.tenantId) || trimmedText(source.kioscoId);
  const ticketId = trimmedText(source.ticketId);
  if (!tenant) {
    throw new Error("Pendiente custom invalido: tenantId requerido.");
  }
  if (!ticketId) {
    throw new Error("Pendiente custom invalido: ticketId requerido.");
  }
  const createdAt = isGiven(source.createdAt) ? source.createdAt : nowIso();
  const row = {
    ...source,
    tenantId: tenant,
    id: trimmedText(source.id) || randomUuid(),
    linkedStockSaleId: trimmedText(source.linkedStockSaleId),
    estado: trimmedText(source.estado).toLowerCase() || "pending_retry",
    retryCount: wholeAtLeastZero(source.retryCount),
    errorMessage: trimmedText(source.errorMessage ?? source.lastErrorMessage),
    lastErrorCode: trimmedText(source.lastErrorCode),
    lastRetryAt: isGiven(source.lastRetryAt) ? String(source.lastRetryAt) : "",
    nextRetryAt: numberOr(source.nextRetryAt, 0),
    createdAt,
    updatedAt: isGiven(source.updatedAt) ? source.updatedAt : createdAt,
    totalCustom: numberOr(source.totalCustom ?? source.total, 0),
    pagoEfectivoCustom: numberOr(source.pagoEfectivoCustom ?? source.pagoEfectivo, 0),
    pagoVirtualCustom: numberOr(source.pagoVirtualCustom ?? source.pagoVirtual, 0),
  };
  return putRecord(STORES.customSalesPending, row, "No se pudo guardar pendiente custom local.");
}

export async function getCustomSalePendingByTenantTicket(tenantId, ticketId) {
  const tenant = trimmedText(tenantId);
  const ticket = trimmedText(ticketId);
  if (!tenant || !ticket) {
    return null;
  }
  return getFromIndex(STORES.customSalesPending, "byTenantTicket", [tenant, ticket]);
}

function resolveListLimit(limit) {
  const number = numberOr(limit, 0);
  if (number === 0) {
    return 300;
  }
  return Math.max(1, Math.trunc(number));
}

export async function listPendingCustomSales(tenantId, { statuses = [], includeTerminal = true, limit } = {}) {
  const tenant = trimmedText(tenantId);
  if (!tenant) {
    return [];
  }
  const wanted = new Set((Array.isArray(statuses) ? statuses : []).map((status) => trimmedText(status).toLowerCase()));
  const records = await getAllFromIndex(STORES.customSalesPending, "byTenantCreatedAt", tenantRange(tenant));
  const kept = records.filter((record) => {
    const estado = trimmedText(record.estado).toLowerCase();
    if (wanted.size > 0 && !wanted.has(estado)) {
      return false;
    }
    return includeTerminal !== false || !TERMINAL_PENDING_STATES.has(estado);
  });
  kept.sort((a, b) => String(b.createdAt ?? "").localeCompare(String(a.createdAt ?? "")));
  return kept.slice(0, resolveListLimit(limit));
}

export async function markCustomSalePendingConfirmedByTicketId(tenantId, ticketId, metadata = {}) {
  const record = await getCustomSalePendingByTenantTicket(tenantId, ticketId);
  if (!record) {
    return null;
  }
  const info = asRecord(metadata);
  return putCustomSalePending({
    ...record,
    estado: "confirmed",
    errorMessage: "",
    lastErrorCode: "",
    nextRetryAt: 0,
    syncedAt: isGiven(info.syncedAt) ? info.syncedAt : nowIso(),
    linkedCustomSaleId: isGiven(info.idVentaCustom) ? info.idVentaCustom : record.linkedCustomSaleId,
    updatedAt: nowIso(),
  });
}

export async function incrementPendingCustomRetry(
  pendingId,
  { errorMessage, errorCode, nextRetryAt, maxRetryCount } = {},
) {
  const record = await getRecord(STORES.customSalesPending, trimmedText(pendingId));
  if (!record) {
    return null;
  }
  const retryCount = wholeAtLeastZero(record.retryCount) + 1;
  const limit = resolveRetryLimit(maxRetryCount);
  const exhausted = retryCount > limit;
  const now = nowIso();
  return putCustomSalePending({
    ...record,
    retryCount,
    estado: exhausted ? "failed_permanently" : "pending_retry",
    nextRetryAt: exhausted ? 0 : wholeAtLeastZero(nextRetryAt),
    errorMessage: trimmedText(errorMessage),
    lastErrorCode: trimmedText(errorCode),
    lastRetryAt: now,
    updatedAt: now,
  });
}

function resolveRetryLimit(maxRetryCount) {
  const number = numberOr(maxRetryCount, 0);
  if (number === 0) {
    return 5;
  }
  return Math.max(1, Math.trunc(number));
}

export async function deleteCustomSalePendingById(pendingId) {
  const id = trimmedText(pendingId);
  if (!id) {
    return;
  }
  await deleteRecord(STORES.customSalesPending, id, "No se pudo eliminar pendiente custom local.");
}

// The custom closures of a business created at exactly this time: the ones a close wrote
// together with its stock closures, which carry the same creation time.
export async function getCustomClosuresCreatedAt(tenantId, createdAt) {
  const tenant = trimmedText(tenantId);
  if (!tenant || typeof createdAt !== "string" || !createdAt) {
    return [];
  }
  return getAllFromIndex(STORES.customClosures, "byTenantCreatedAt", IDBKeyRange.only([tenant, createdAt]));
}

// The custom closures of a business created between two times, both included: the closures list
// of a month reads the free sales of all its closes at once.
export async function getCustomClosuresCreatedBetween(tenantId, fromIso, toIso) {
  const tenant = trimmedText(tenantId);
  if (!tenant || typeof fromIso !== "string" || typeof toIso !== "string" || !fromIso || !toIso || fromIso > toIso) {
    return [];
  }
  return getAllFromIndex(STORES.customClosures, "byTenantCreatedAt", IDBKeyRange.bound([tenant, fromIso], [tenant, toIso]));
}

export async function putCustomClosure(closure) {
  const source = asRecord(closure);
  const tenant = trimmedText(source.tenantId) || trimmedText(source.kioscoId);
  if (!tenant) {
    throw new Error("Cierre custom local invalido: tenantId requerido.");
  }
  const id = trimmedText(source.id) || trimmedText(source.idCajaCustom) || randomUuid();
  const row = {
    ...source,
    tenantId: tenant,
    id,
    idCajaCustom: trimmedText(source.idCajaCustom) || id,
    dateKey: trimmedText(source.dateKey),
    totalCustom: numberOr(source.totalCustom, 0),
    totalCustomEfectivo: numberOr(source.totalCustomEfectivo, 0),
    totalCustomVirtual: numberOr(source.totalCustomVirtual, 0),
    salesCountCustom: wholeAtLeastZero(source.salesCountCustom),
    itemsCountCustom: wholeAtLeastZero(source.itemsCountCustom),
    createdAt: isGiven(source.createdAt) ? source.createdAt : nowIso(),
  };
  return putRecord(STORES.customClosures, row, "No se pudo guardar cierre custom local.");
}

// ---------------------------------------------------------------------------------------------
// Normalized product catalogue.

export function getNormalizedProductsMetaByType(businessType) {
  return getRecord(STORES.normalizedProductsMeta, trimmedText(businessType).toLowerCase());
}

export function getNormalizedProductByBarcode(barcode) {
  return getRecord(STORES.normalizedProducts, trimmedText(barcode));
}

export async function replaceNormalizedProductsForType(rows, meta) {
  const info = asRecord(meta);
  const tipo = trimmedText(info.tipo).toLowerCase();
  if (!tipo) {
    throw new Error("Tipo obligatorio para reemplazar productos normalizados.");
  }
  const byBarcode = new Map();
  for (const row of Array.isArray(rows) ? rows : []) {
    const source = asRecord(row);
    const reduced = {
      codigoBarras: trimmedText(source.codigoBarras),
      nombre: trimmedText(source.nombre),
      categoria: trimmedText(source.categoria),
    };
    if (reduced.codigoBarras && reduced.nombre && reduced.categoria) {
      byBarcode.set(reduced.codigoBarras, reduced);
    }
  }
  const kept = [...byBarcode.values()];
  const metaRow = {
    tipo,
    versionLocal: wholeAtLeastZero(info.versionLocal),
    totalProductos: wholeAtLeastZero(info.totalProductos, kept.length),
    syncedAt: wholeAtLeastZero(info.syncedAt, Date.now()),
    coleccionActual: trimmedText(info.coleccionActual),
  };
  await runWrite(
    [STORES.normalizedProducts, STORES.normalizedProductsMeta],
    (tx) => {
      const products = tx.objectStore(STORES.normalizedProducts);
      // The store holds one business type's catalogue at a time.
      products.clear();
      for (const row of kept) {
        products.put(row);
      }
      tx.objectStore(STORES.normalizedProductsMeta).put(metaRow);
    },
    "No se pudo reemplazar catalogo normalizado local.",
  );
  return { replacedCount: kept.length, meta: metaRow };
}

// ---------------------------------------------------------------------------------------------
// Metrics.

export async function putMetricCache(snapshot) {
  const source = asRecord(snapshot);
  const tenantId = trimmedText(source.tenantId);
  const periodType = trimmedText(source.periodType).toLowerCase();
  const periodKey = trimmedText(source.periodKey);
  if (!tenantId || !periodType || !periodKey) {
    throw new Error("Metrica local invalida.");
  }
  let periodStartMs = numberOr(source.periodStartMs, Number.NaN);
  if (!Number.isFinite(periodStartMs)) {
    periodStartMs = Date.parse(String(source.periodStartIso ?? ""));
  }
  const row = {
    ...source,
    tenantId,
    periodType,
    periodKey,
    id: `${tenantId}::${periodType}::${periodKey}`,
    periodStartMs: Number.isFinite(periodStartMs) ? periodStartMs : 0,
    savedAt: Date.now(),
  };
  return putRecord(STORES.metrics, row, "No se pudo guardar metrica local.");
}

export async function getMetricCacheByTenantPeriod(tenantId, periodType, periodKey) {
  const tenant = trimmedText(tenantId);
  const type = trimmedText(periodType).toLowerCase();
  const key = trimmedText(periodKey);
  if (!tenant || !type || !key) {
    return null;
  }
  return getFromIndex(STORES.metrics, "byTenantPeriod", [tenant, type, key]);
}
