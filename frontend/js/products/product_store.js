// The product records of the local database: a product as stored and as read (a desktop-offline
// row in its stored form, read with the aliases the screens use), the write that keeps the
// product-sync journal in step, the offline catalogue import, and the reads of a business's
// catalogue, the stock alerts' included. Every write over the products brings the stock alert
// summary along or leaves it stale (stock_alert_summary.js).
//
// The conventions of the database module hold here too: texts given as keys are trimmed, an
// empty key answers null or an empty list, and writes settle only when their transaction ends.

import { STORES } from "../core/config.js";
import {
  DEFAULT_DELETE_ABORT,
  awaitBatches,
  getAllWithExactField,
  getFromIndex,
  issueInBatches,
  normalizeIdList,
  numberOr,
  reportBatchProgress,
  runWrite,
} from "../core/storage/db.js";
import { getRecord, requestToPromise, runRead } from "../core/storage/db_core.js";
import { asRecord, text as trimmedText } from "../core/values.js";
import {
  isLocalOnlyProduct,
  materializeDesktopOfflineProductForRead,
  normalizeDesktopOfflineProductForPersistence,
} from "../catalog/desktop_offline_product_policy.js";
import { buildInitialProductSyncMeta } from "../catalog/product_catalog_repository.js";
import { followProductStock, readStockAlertSummaryIn } from "./stock_alert_summary.js";

function prepareProductForWrite(product) {
  const source = asRecord(product);
  return isLocalOnlyProduct(source) ? normalizeDesktopOfflineProductForPersistence(source) : source;
}

function prepareProductForRead(product) {
  return product ? materializeDesktopOfflineProductForRead(product) : product;
}

function objectOrNull(value) {
  return value && typeof value === "object" ? value : null;
}

// Statuses of a pending row whose effect the cloud already has, or is receiving.
const SUPERSEDED_BY_NEW_EFFECT = new Set(["upload_in_flight", "confirmed_waiting_reconciliation", "covered", "retired"]);

function markMirrorStale(meta) {
  if (meta.repositoryMode === "generations") {
    meta.mirrorStatus = "stale";
  }
}

export async function getProductByKioscoAndBarcode(businessId, barcode) {
  const business = trimmedText(businessId);
  const code = trimmedText(barcode);
  if (!business || !code) {
    return null;
  }
  return prepareProductForRead(await getFromIndex(STORES.products, "byKioscoBarcode", [business, code]));
}

// Puts one product in `tx` and brings the stock alert summary along: the row it replaces is
// asked first, in the same request queue, so the put does not wait for it.
function putProductFollowed(tx, product) {
  const store = tx.objectStore(STORES.products);
  if (typeof product.id !== "string") {
    // Not followed at all: the transaction's fresh stamp leaves the summary to be built again.
    return requestToPromise(store.put(product));
  }
  const stock = followProductStock(tx);
  const replaced = requestToPromise(store.get(product.id));
  const put = requestToPromise(store.put(product));
  replaced.then(
    (row) => {
      stock.seen(product.id, row ?? null);
      stock.put(product);
    },
    () => {},
  );
  return put;
}

// Stores the product and, in the same transaction, keeps the product-sync journal in step: a
// local change waiting for the cloud gets (or refreshes) its pending operation; a change the
// cloud confirmed moves its pending operation on to reconciliation.
export async function putProduct(product) {
  const prepared = prepareProductForWrite(product);
  await runWrite(
    [STORES.products, STORES.productSyncMeta, STORES.productPendingOperations],
    async (tx) => {
      const tenant = trimmedText(prepared.tenantId) || trimmedText(prepared.kioscoId);
      const productCode = trimmedText(prepared.codigo) || trimmedText(prepared.barcode);
      const descriptor =
        objectOrNull(prepared.pendingDeleteOperation) ?? objectOrNull(prepared.pendingSyncOperation);
      const productId = trimmedText(prepared.id);
      const recording = prepared.synced === false || Boolean(descriptor);
      const pendingRecordId =
        !tenant || !productCode || isLocalOnlyProduct(prepared)
          ? ""
          : recording
            ? trimmedText(descriptor?.operationId) || `legacy_${productId || productCode}`
            : trimmedText(prepared.lastOperationId);
      if (!pendingRecordId) {
        await putProductFollowed(tx, prepared);
        return;
      }
      const metaStore = tx.objectStore(STORES.productSyncMeta);
      const pendingStore = tx.objectStore(STORES.productPendingOperations);
      // The journal reads go out first and the product put right behind them (a transaction's
      // requests run in order): their answers come back while the engine still writes the
      // product and its index entries, and the journal rows follow at once. The product put's
      // own failure is the one reported, as it aborts everything after it.
      const storedMetaRead = requestToPromise(metaStore.get(tenant));
      const existingRead = requestToPromise(pendingStore.get([tenant, pendingRecordId]));
      const productPut = putProductFollowed(tx, prepared);
      productPut.catch(() => {});
      const pendingDelete = prepared.pendingDelete === true;
      const effectHash = recording ? JSON.stringify({ operationId: pendingRecordId, productCode, pendingDelete, payload: prepared }) : "";
      const [storedMeta, existing] = await Promise.all([storedMetaRead, existingRead]);
      const meta = storedMeta ?? buildInitialProductSyncMeta(tenant);

      if (recording) {
        const operationId = pendingRecordId;
        if (existing && existing.effectHash === effectHash) {
          await productPut;
          return;
        }
        // A changed effect is a new mutation: it takes the next revision even when its row
        // exists, so a synchronisation that fenced the older revision never counts it as
        // uploaded, and a row the cloud had confirmed for the older effect waits again.
        const revision = numberOr(meta.pendingOperationsRevision, 0) + 1;
        const uploadedStatus = SUPERSEDED_BY_NEW_EFFECT.has(existing?.status);
        const syncVersion = numberOr(prepared.syncVersion, 0);
        const conflict = objectOrNull(prepared.syncConflict);
        const record = {
          ...(existing ?? {}),
          tenantId: tenant,
          pendingRecordId: operationId,
          operationId,
          effectId: operationId,
          effectOrdinal: 0,
          effectCount: 1,
          isOperationRoot: true,
          requestHash: descriptor?.requestHash ?? effectHash,
          productCode,
          operationType: pendingDelete ? "delete" : syncVersion > 0 ? "update" : "create",
          baseRemoteVersion: descriptor?.baseRemoteVersion ?? prepared.syncVersion ?? 0,
          changes: descriptor?.changes ?? null,
          // The put stores its own copy of both.
          localSnapshot: prepared,
          overlayPayload: prepared,
          status: conflict ? "conflict" : uploadedStatus ? "local_pending" : (existing?.status ?? "local_pending"),
          conflictType: conflict?.reason ?? null,
          retryCount: existing?.retryCount ?? 0,
          createdLocallyAt: existing?.createdLocallyAt ?? Date.now(),
          lastMutationRevision: revision,
          reconciliationGenerationId: null,
          reconciliationStatus: "reconciliation_pending",
          reconciliationReason: null,
          overlaySchemaVersion: 1,
          effectHash,
        };
        if (productId) {
          record.localProductId = productId;
        } else {
          delete record.localProductId;
        }
        if (uploadedStatus) {
          record.backendReceipt = null;
          record.resultRemoteVersion = 0;
        }
        meta.pendingOperationsRevision = revision;
        markMirrorStale(meta);
        await Promise.all([productPut, requestToPromise(pendingStore.put(record)), requestToPromise(metaStore.put(meta))]);
        return;
      }

      const confirmedId = pendingRecordId;
      if (!existing || existing.status === "covered" || existing.status === "retired") {
        await productPut;
        return;
      }
      const syncVersion = numberOr(prepared.syncVersion, 0);
      markMirrorStale(meta);
      await Promise.all([
        productPut,
        requestToPromise(
          pendingStore.put({
            ...existing,
            status: "confirmed_waiting_reconciliation",
            resultRemoteVersion: syncVersion,
            backendReceipt: { operationId: confirmedId, syncVersion },
            reconciliationGenerationId: null,
            reconciliationStatus: "reconciliation_pending",
            reconciliationReason: "backend_confirmed_after_local_effect",
          }),
        ),
        requestToPromise(metaStore.put(meta)),
      ]);
    },
    "No se pudo guardar el producto local.",
  );
}

// `onProgress` hears { done, total } after each batch of the write, all inside one transaction.
export async function upsertDesktopOfflineProducts(products, { onProgress } = {}) {
  const list = Array.isArray(products) ? products : [];
  if (list.length === 0) {
    return { upsertedCount: 0 };
  }
  const prepared = list.map((product) => prepareProductForWrite(product));
  const ids = new Set();
  const identities = new Set();
  for (const product of prepared) {
    const id = trimmedText(product.id);
    const kioscoId = trimmedText(product.kioscoId);
    const barcode = trimmedText(product.barcode) || trimmedText(product.codigo);
    if (!id || !kioscoId || !barcode || !isLocalOnlyProduct(product)) {
      throw new Error("Producto offline importado invalido para persistencia local.");
    }
    const identity = JSON.stringify([kioscoId, barcode]);
    if (ids.has(id) || identities.has(identity)) {
      throw new Error(`El lote offline contiene una identidad duplicada para ${barcode}.`);
    }
    ids.add(id);
    identities.add(identity);
  }
  let done = 0;
  await runWrite(
    [STORES.products],
    async (tx) => {
      const store = tx.objectStore(STORES.products);
      // Tens of thousands of rows go in bounded batches, so the page paints between them.
      await awaitBatches(store, () =>
        issueInBatches(
          store,
          prepared,
          (product) => store.put(product),
          (count) => {
            done += count;
            reportBatchProgress(onProgress, { done, total: prepared.length });
          },
        ),
      );
    },
    "No se pudo importar el catalogo offline.",
  );
  return { upsertedCount: prepared.length };
}

export async function getProductById(productId) {
  return prepareProductForRead(await getRecord(STORES.products, trimmedText(productId)));
}

// The product a closure or a report names by code: closures key their products by barcode, older
// ones by record id. One index read each, without loading the catalogue.
export async function getProductByBusinessCode(businessId, code) {
  return (await getProductByKioscoAndBarcode(businessId, code)) ?? (await getProductById(code)) ?? null;
}

export async function deleteProductById(productId) {
  const id = trimmedText(productId);
  if (!id) {
    return;
  }
  await runWrite(
    [STORES.products],
    async (tx) => {
      const store = tx.objectStore(STORES.products);
      const stock = followProductStock(tx);
      stock.seen(id, await requestToPromise(store.get(id)));
      await requestToPromise(store.delete(id));
      stock.deleted(id);
    },
    DEFAULT_DELETE_ABORT,
  );
}

// Key order of the database for two primary keys, without its cost for the usual text keys.
function compareKeys(a, b) {
  if (typeof a === "string" && typeof b === "string") {
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return globalThis.indexedDB.cmp(a, b);
}

const LOCAL_ONLY_SCOPE = "local_only";

// The stored rows of a desktop-offline catalogue whose stock is below `below` (or not a number),
// in key order as a read of the whole store gives them, and the number of the business's rows,
// read through the stock index instead of every row. Null when that index cannot answer for
// every row of the business (a row that is not local-only, or whose stock is no key, such as a
// missing one, is not in the range) or when a key could read as blank: the caller then reads
// the whole catalogue.
// The business's rows are counted through its own index only when the store holds rows that are
// not in the range: counting the store is a walk of its rows alone, while an index count also
// checks every entry against its row, and on a device of one business the range is the store.
export async function getLocalOnlyProductsBelowStock(businessId, below) {
  const business = typeof businessId === "string" ? businessId : "";
  if (!business) {
    return null;
  }
  return runRead([STORES.products], (tx) => localOnlyProductsBelowStockIn(tx, business, below));
}

async function localOnlyProductsBelowStockIn(tx, business, below) {
  {
    const store = tx.objectStore(STORES.products);
    const index = store.index("byKioscoScopeStock");
    const scopeEnd = [business, `${LOCAL_ONLY_SCOPE}\u0000`];
    const [storeCount, indexedCount, blankKeys, lowRows, oddRows] = await Promise.all([
      requestToPromise(store.count()),
      requestToPromise(index.count(IDBKeyRange.bound([business, LOCAL_ONLY_SCOPE], scopeEnd, false, true))),
      requestToPromise(store.count(IDBKeyRange.bound("", "!", false, true))),
      requestToPromise(index.getAll(IDBKeyRange.bound([business, LOCAL_ONLY_SCOPE, -Infinity], [business, LOCAL_ONLY_SCOPE, below], false, true))),
      // Infinity and the key types above numbers (dates, texts, arrays) do not read as a stock
      // at or above the threshold by themselves.
      requestToPromise(index.getAll(IDBKeyRange.bound([business, LOCAL_ONLY_SCOPE, Infinity], scopeEnd, false, true))),
    ]);
    // The range's rows are the business's and the business's are the store's: equal counts at
    // both ends leave no business row outside the range.
    const rowCount = storeCount === indexedCount ? storeCount : await requestToPromise(store.index("byKiosco").count(business));
    if (indexedCount !== rowCount || blankKeys > 0) {
      return null;
    }
    const rows = [...lowRows, ...oddRows].sort((a, b) => compareKeys(a.id, b.id));
    return { rows, rowCount };
  }
}

// What the stock alerts of a desktop-offline catalogue are read from, in one transaction: the
// business's stock alert summary when it is current ({ summary: { productCount, rows } }), else
// the products' write stamp and the catalogue's rows below the threshold as
// getLocalOnlyProductsBelowStock reads them ({ stamp, below }, below null when the stock index
// cannot answer), from which the caller builds the summary again.
export async function readLocalOnlyStockAlertSource(businessId, threshold) {
  const business = typeof businessId === "string" ? businessId : "";
  if (!business) {
    return { summary: null, stamp: "", below: null };
  }
  return runRead([STORES.products, STORES.offlineSettings], async (tx) => {
    const summary = await readStockAlertSummaryIn(tx, business);
    if (summary.current) {
      return { summary, stamp: "", below: null };
    }
    return { summary: null, stamp: summary.stamp, below: await localOnlyProductsBelowStockIn(tx, business, threshold) };
  });
}

export async function getProductsByKiosco(businessId) {
  const business = trimmedText(businessId);
  if (!business) {
    return [];
  }
  const rows = await getAllWithExactField(STORES.products, "kioscoId", business);
  return rows.map(prepareProductForRead);
}

export async function replaceProductsByKiosco(businessId, products) {
  const business = trimmedText(businessId);
  if (!business) {
    throw new Error("kioscoId requerido para reemplazar productos locales.");
  }
  const given = (Array.isArray(products) ? products : []).map((product) => ({
    ...asRecord(product),
    tenantId: business,
    kioscoId: business,
  }));
  if (given.some((product) => !trimmedText(product.id))) {
    throw new Error("Todos los productos autoritativos deben tener un id local.");
  }
  return runWrite(
    [STORES.products],
    async (tx) => {
      const store = tx.objectStore(STORES.products);
      const keys = await requestToPromise(store.index("byKiosco").getAllKeys(business));
      for (const key of keys) {
        store.delete(key);
      }
      for (const product of given) {
        store.put(prepareProductForWrite(product));
      }
      return { deletedCount: keys.length, insertedCount: given.length };
    },
    "No se pudo reemplazar el catalogo local.",
  );
}

export async function getUnsyncedProductsByKiosco(businessId) {
  const products = await getProductsByKiosco(businessId);
  return products.filter((product) => !isLocalOnlyProduct(product) && product.synced === false);
}

export async function markProductsAsSyncedByCodes(businessId, codes) {
  const business = trimmedText(businessId);
  const list = normalizeIdList(codes);
  if (!business || list.length === 0) {
    return 0;
  }
  const syncedAt = Date.now();
  return runWrite(
    [STORES.products],
    async (tx) => {
      const store = tx.objectStore(STORES.products);
      const index = store.index("byKioscoBarcode");
      let changed = 0;
      for (const code of list) {
        const product = await requestToPromise(index.get([business, code]));
        if (!product || isLocalOnlyProduct(product)) {
          continue;
        }
        await requestToPromise(store.put({ ...product, synced: true, syncedAt }));
        changed += 1;
      }
      return changed;
    },
    "No se pudo actualizar sincronizacion local.",
  );
}
