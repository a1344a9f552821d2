// The business's local product catalogue as the rest of the application reads it, and the local
// journal of product changes the cloud has not yet absorbed: the product sync meta record, the
// read facade (mirror, local-only or generation plus overlay), the overlay rule that lays pending
// operations over a base row, and the operations that confirm, retire, complete or drop pending
// rows or store a product the cloud has just confirmed.

import { DB_VERSION, STORES } from "../core/config.js";
import { openDatabase, requestToPromise } from "../core/storage/db.js";
import { isLocalOnlyProduct, materializeDesktopOfflineProductForRead } from "./desktop_offline_product_policy.js";
import { followStoreWrites, withWriteStampStore } from "../core/storage/store_copies.js";
import { isRecord, text } from "../core/values.js";

export const PRODUCT_REPOSITORY_MODE_LEGACY = "legacy";
export const PRODUCT_REPOSITORY_MODE_GENERATIONS = "generations";
export const PRODUCT_SYNC_RESOURCE_NAME = "product_repository_coordinator";
export const PRODUCT_GENERATION_FORMAT_VERSION = 1;
export const PRODUCT_NORMALIZATION_VERSION = 1;
export const PRODUCT_OVERLAY_SCHEMA_VERSION = 1;
export const PRODUCT_SYNC_PROTOCOL_VERSION = 2;
export const PRODUCT_SYNC_RESPONSE_SCHEMA_VERSION = 1;
export const PRODUCT_MIGRATION_CHUNK_SIZE = 200;
export const PRODUCT_FULL_APPLY_CHUNK_SIZE = 250;
export const PRODUCT_SYNC_LEASE_MS = 45000;

// Statuses whose rows take part in the effective catalogue, counts, retirement and confirmation.
export const EFFECTIVE_PENDING_STATUSES = Object.freeze([
  "local_pending",
  "upload_in_flight",
  "retryable_pending",
  "conflict",
  "confirmed_waiting_reconciliation",
  "legacy_pending_unknown",
  "blocked",
]);

const SAFE_MAX = Number.MAX_SAFE_INTEGER;
const ABORTED_MESSAGE = "Transaccion IndexedDB abortada.";
const GENERATION_ID_PATTERN = /^[A-Za-z0-9._:-]{8,160}$/;
const DEFAULT_THROUGH_REVISION_STATUSES = Object.freeze([
  "local_pending",
  "retryable_pending",
  "legacy_pending_unknown",
  "conflict",
  "confirmed_waiting_reconciliation",
]);

function isWholeAtLeast(value, minimum) {
  return typeof value === "number" && Number.isInteger(value) && value >= minimum;
}

function finiteOr(value, fallback) {
  if (value === undefined || value === null || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

function revisionOf(row) {
  return finiteOr(row?.lastMutationRevision, 0);
}

function copyOf(value) {
  return typeof structuredClone === "function" ? structuredClone(value) : JSON.parse(JSON.stringify(value));
}

// ---------------------------------------------------------------------------------------------
// Errors and validators shared with the synchronisation.

export function localSyncError(code, message, reason) {
  const error = new Error(message);
  error.name = "LocalProductSyncError";
  error.code = code;
  if (reason !== undefined && reason !== null) {
    error.reason = reason;
  }
  return error;
}

export function requireTenantId(tenantId) {
  const tenant = text(tenantId);
  if (!tenant) {
    throw localSyncError("PRODUCT_TENANT_REQUIRED", "tenantId es obligatorio.");
  }
  return tenant;
}

export function requireProductCode(productCode) {
  const code = text(productCode);
  if (!code) {
    throw localSyncError("PRODUCT_CODE_REQUIRED", "Codigo de producto obligatorio.");
  }
  return code;
}

export function requireOperationId(operationId) {
  const id = text(operationId);
  if (!id) {
    throw localSyncError("PRODUCT_OPERATION_ID_REQUIRED", "operationId es obligatorio.");
  }
  return id;
}

export function validateGenerationId(generationId) {
  const id = text(generationId);
  if (!GENERATION_ID_PATTERN.test(id)) {
    throw localSyncError("PRODUCT_GENERATION_ID_INVALID", "generationId local invalido.");
  }
  return id;
}

export function validateRemoteVersion(version) {
  if (!isWholeAtLeast(version, 1)) {
    throw localSyncError("PRODUCT_REMOTE_VERSION_INVALID", "Version remota invalida.");
  }
  return version;
}

export function validateChunkSize(size, { min = 1, max = PRODUCT_FULL_APPLY_CHUNK_SIZE } = {}) {
  if (!Number.isInteger(size) || size < min || size > max) {
    throw localSyncError("PRODUCT_CHUNK_SIZE_INVALID", "Tamano de chunk invalido.");
  }
  return size;
}

export function validateLeaseDuration(durationMs) {
  if (!Number.isInteger(durationMs) || durationMs < 10000 || durationMs > 300000) {
    throw localSyncError("PRODUCT_LEASE_DURATION_INVALID", "Duracion de lease invalida.");
  }
  return durationMs;
}

export function isEffectivePendingStatus(status) {
  return EFFECTIVE_PENDING_STATUSES.includes(status);
}

// ---------------------------------------------------------------------------------------------
// Transactions.

function settle(transaction) {
  return new Promise((resolve, reject) => {
    let failure = null;
    transaction.oncomplete = () => resolve();
    transaction.onerror = (event) => {
      failure = event?.target?.error ?? transaction.error ?? null;
    };
    transaction.onabort = () => reject(failure ?? transaction.error ?? new Error(ABORTED_MESSAGE));
  });
}

async function readTransaction(storeNames, body) {
  const db = await openDatabase();
  const transaction = db.transaction(storeNames, "readonly");
  const done = settle(transaction);
  try {
    const result = await body(transaction);
    await done;
    return result;
  } catch (error) {
    done.catch(() => {});
    throw error;
  }
}

// One read-write transaction; a body that throws aborts it, and its error is the one reported.
// Like every write of the products, it writes their fresh write stamp, so what is kept from the
// catalogue (the stock alert summary) is known to be stale after it.
async function writeTransaction(storeNames, body) {
  const db = await openDatabase();
  const names = Array.isArray(storeNames) ? storeNames : [storeNames];
  const transaction = db.transaction(withWriteStampStore(names), "readwrite");
  followStoreWrites(transaction, names);
  const done = settle(transaction);
  let result;
  try {
    result = await body(transaction);
  } catch (error) {
    try {
      transaction.abort();
    } catch {
      // Already finished.
    }
    await done.catch(() => {});
    throw error ?? new Error(ABORTED_MESSAGE);
  }
  await done;
  return result;
}

function productRevisionRange(tenantId, productCode) {
  return IDBKeyRange.bound([tenantId, productCode, 0], [tenantId, productCode, SAFE_MAX]);
}

function markMirrorStale(meta) {
  if (meta.repositoryMode === PRODUCT_REPOSITORY_MODE_GENERATIONS) {
    meta.mirrorStatus = "stale";
  }
}

// ---------------------------------------------------------------------------------------------
// Product sync meta record.

// The first product-sync record of a business, as the sync bookkeeping expects it.
export function buildInitialProductSyncMeta(tenantId) {
  return {
    tenantId,
    repositoryMode: "legacy",
    migrationStatus: "legacy",
    baselineGenerationId: null,
    activeGenerationId: null,
    previousGenerationId: null,
    preparingGenerationId: null,
    activeRunOperationId: null,
    status: "legacy",
    confirmedFeedCursor: null,
    confirmedCursorToken: null,
    coverageConfirmedAt: null,
    lastSuccessfulProductSyncAt: null,
    lastFullSyncAt: null,
    feedEpoch: null,
    catalogEpoch: null,
    coverageVersion: null,
    temporalOrderingProofVersion: null,
    pendingOperationsRevision: 0,
    requiredClassificationRevision: 0,
    classifiedThroughRevision: 0,
    classificationFenceRevision: 0,
    classificationGenerationId: null,
    mirrorStatus: "legacy",
    mirrorSourceGenerationId: null,
    mirrorPendingRevision: 0,
    dbSchemaVersion: DB_VERSION,
    syncProtocolVersion: 2,
    cursorSchemaVersion: 1,
    responseSchemaVersion: 1,
    normalizationVersion: 1,
    generationFormatVersion: 1,
    overlaySchemaVersion: 1,
    lastFailureReason: null,
  };
}

export async function getProductSyncMeta(tenantId) {
  const tenant = requireTenantId(tenantId);
  const stored = await readTransaction([STORES.productSyncMeta], (tx) =>
    requestToPromise(tx.objectStore(STORES.productSyncMeta).get(tenant)),
  );
  return stored ?? buildInitialProductSyncMeta(tenant);
}

export async function ensureProductSyncMeta(tenantId) {
  const tenant = requireTenantId(tenantId);
  return writeTransaction([STORES.productSyncMeta], async (tx) => {
    const store = tx.objectStore(STORES.productSyncMeta);
    const stored = await requestToPromise(store.get(tenant));
    if (stored) {
      return stored;
    }
    const initial = buildInitialProductSyncMeta(tenant);
    await requestToPromise(store.add(initial));
    return initial;
  });
}

// ---------------------------------------------------------------------------------------------
// Generation rows and the overlay.

export function normalizeGenerationRow(row) {
  const source = isRecord(row) ? row : {};
  const normalized = { ...source };
  normalized.tenantId = requireTenantId(source.tenantId);
  normalized.generationId = validateGenerationId(source.generationId);
  normalized.productCode = requireProductCode(source.productCode);
  normalized.syncVersion = validateRemoteVersion(source.syncVersion);
  normalized.payload = isRecord(source.payload) ? { ...source.payload } : {};
  // Rows without a barcode or local id leave those keys out, so the unique indexes skip them.
  for (const field of ["barcode", "localProductId"]) {
    const value = text(source[field]);
    if (value) {
      normalized[field] = value;
    } else {
      delete normalized[field];
    }
  }
  return normalized;
}

function firstText(...values) {
  for (const value of values) {
    const candidate = text(value);
    if (candidate) {
      return candidate;
    }
  }
  return "";
}

function firstNumber(...values) {
  for (const value of values) {
    if (value !== undefined && value !== null && value !== "") {
      return finiteOr(value, 0);
    }
  }
  return 0;
}

export function materializeGenerationRow(row) {
  const payload = isRecord(row?.payload) ? row.payload : {};
  const tenantId = row?.tenantId;
  const codigo = firstText(row?.productCode, payload.codigo, payload.barcode);
  const nombre = firstText(payload.nombre, payload.name, codigo);
  const categoria = firstText(payload.categoria, payload.category);
  const precioVenta = firstNumber(payload.precioVenta, payload.price);
  const precioCompra = firstNumber(payload.precioCompra, payload.providerCost);
  const product = {
    ...payload,
    tenantId,
    kioscoId: tenantId,
    codigo,
    barcode: firstText(row?.barcode, payload.barcode, codigo),
    nombre,
    name: nombre,
    categoria,
    category: categoria,
    precioVenta,
    price: precioVenta,
    precioCompra,
    providerCost: precioCompra,
    syncVersion: row?.syncVersion,
    synced: true,
    pendingDelete: false,
  };
  const id = firstText(row?.localProductId, payload.id);
  if (id) {
    product.id = id;
  } else {
    delete product.id;
  }
  return product;
}

function overlayOf(row) {
  if (isRecord(row.overlayPayload)) {
    return row.overlayPayload;
  }
  return isRecord(row.localSnapshot) ? row.localSnapshot : null;
}

function applyPendingRow(product, row) {
  const type = row.operationType;
  if (type === "delete") {
    return null;
  }
  if (type === "stock_delta_sale" || type === "stock_delta_fiado") {
    if (!product) {
      return null;
    }
    const changes = isRecord(row.changes) ? row.changes : {};
    const next = { ...product, stock: finiteOr(product.stock, 0) + finiteOr(changes.stockDelta, 0) };
    if (typeof changes.gramsPending === "number" && Number.isFinite(changes.gramsPending)) {
      next.gramsPending = changes.gramsPending;
      next.gramosAcumuladosPendientes = changes.gramsPending;
    }
    return next;
  }
  const overlay = overlayOf(row);
  const productCode = text(row.productCode);
  const next = { ...(product ?? {}), ...(overlay ?? {}) };
  next.id = firstText(overlay?.id, row.localProductId, product?.id) || `cloud_${productCode}`;
  next.codigo = firstText(productCode, overlay?.codigo, overlay?.barcode);
  next.barcode = firstText(overlay?.barcode, productCode);
  next.synced = false;
  next.pendingDelete = false;
  return next;
}

export function materializeEffectiveProduct(baseRow, pendingRows) {
  const rows = (Array.isArray(pendingRows) ? pendingRows : []).filter(
    (row) => isRecord(row) && isEffectivePendingStatus(row.status),
  );
  // Array sort is stable: rows of equal revision keep their stored order.
  rows.sort((a, b) => revisionOf(a) - revisionOf(b));
  let product = baseRow ? materializeGenerationRow(baseRow) : null;
  for (const row of rows) {
    product = applyPendingRow(product, row);
  }
  return product ?? null;
}

// Builds the effective catalogue from base rows given page by page: each base row is laid under
// its pending rows as it arrives, then products that exist only as pending rows follow in
// pending-row order. Same result as one pass over all base rows.
function createEffectiveCatalogBuilder(pendingRows) {
  const pendingByCode = new Map();
  for (const row of Array.isArray(pendingRows) ? pendingRows : []) {
    const code = text(row?.productCode);
    if (!code) {
      continue;
    }
    const rows = pendingByCode.get(code);
    if (rows) {
      rows.push(row);
    } else {
      pendingByCode.set(code, [row]);
    }
  }
  const withBase = new Set();
  const catalog = [];
  const keep = (product) => {
    if (product) {
      catalog.push(product);
    }
  };
  return {
    addBaseRows(baseRows) {
      for (const row of baseRows) {
        const code = text(row?.productCode);
        if (!code || withBase.has(code)) {
          continue;
        }
        withBase.add(code);
        const pending = pendingByCode.get(code);
        keep(pending ? materializeEffectiveProduct(row, pending) : materializeGenerationRow(row));
      }
    },
    finish() {
      for (const [code, pending] of pendingByCode) {
        if (!withBase.has(code)) {
          keep(materializeEffectiveProduct(null, pending));
        }
      }
      return catalog;
    },
  };
}

export function buildEffectiveCatalog(baseRows, pendingRows) {
  const builder = createEffectiveCatalogBuilder(pendingRows);
  builder.addBaseRows(Array.isArray(baseRows) ? baseRows : []);
  return builder.finish();
}

// ---------------------------------------------------------------------------------------------
// Read facade.

function readFormOfMirrorRow(row) {
  return isLocalOnlyProduct(row) ? materializeDesktopOfflineProductForRead(row) : row;
}

async function readLegacyByBarcode(tx, tenantId, barcode) {
  const row = await requestToPromise(tx.objectStore(STORES.products).index("byKioscoBarcode").get([tenantId, barcode]));
  if (!row || row.pendingDelete === true) {
    return null;
  }
  return readFormOfMirrorRow(row);
}

// Whole-catalogue reads go in pages within one read-only transaction: one consistent state, and
// between two pages the database serves the other reads of the page, so a scan at the counter
// finds its product through the index while 50,000 products are still loading. The next page is
// asked for before the current one is turned into products, so that work overlaps the read.
export const CATALOG_READ_PAGE_SIZE = 5000;

// Hands every value of `source` from `firstRange` on to `onPage`, page by page;
// `nextRange(lastValue)` answers the range after the last value read.
async function readAllInPages(source, firstRange, nextRange, onPage) {
  let request = requestToPromise(source.getAll(firstRange, CATALOG_READ_PAGE_SIZE));
  for (;;) {
    const page = (await request) ?? [];
    const more = page.length === CATALOG_READ_PAGE_SIZE;
    if (more) {
      request = requestToPromise(source.getAll(nextRange(page[page.length - 1]), CATALOG_READ_PAGE_SIZE));
    }
    onPage(page);
    if (!more) {
      return;
    }
  }
}

// Arrays sort after every other key type, so [owner, []] bounds all keys that begin with owner.
const AFTER_ALL_KEYS = [];

function readMirrorRows(tx, tenantId, onPage) {
  const index = tx.objectStore(STORES.products).index("byKioscoLocalId");
  return readAllInPages(
    index,
    IDBKeyRange.bound([tenantId], [tenantId, AFTER_ALL_KEYS]),
    (last) => IDBKeyRange.bound([tenantId, last.id], [tenantId, AFTER_ALL_KEYS], true, false),
    onPage,
  );
}

function readGenerationRows(tx, tenantId, generationId, onPage) {
  return readAllInPages(
    tx.objectStore(STORES.productCatalogGenerations),
    IDBKeyRange.bound([tenantId, generationId], [tenantId, generationId, AFTER_ALL_KEYS]),
    (last) => IDBKeyRange.bound([tenantId, generationId, last.productCode], [tenantId, generationId, AFTER_ALL_KEYS], true, false),
    onPage,
  );
}

async function readLegacyCatalog(tx, tenantId) {
  const catalog = [];
  await readMirrorRows(tx, tenantId, (rows) => {
    for (const row of rows) {
      if (row.pendingDelete !== true) {
        catalog.push(readFormOfMirrorRow(row));
      }
    }
  });
  return catalog;
}

function readPendingRowsOfProduct(tx, tenantId, productCode) {
  return requestToPromise(
    tx.objectStore(STORES.productPendingOperations).index("byTenantProductRevision").getAll(productRevisionRange(tenantId, productCode)),
  );
}

async function readGenerationProductByCode(tx, tenantId, generationId, productCode) {
  const [base, pending] = await Promise.all([
    requestToPromise(tx.objectStore(STORES.productCatalogGenerations).get([tenantId, generationId, productCode])),
    readPendingRowsOfProduct(tx, tenantId, productCode),
  ]);
  return materializeEffectiveProduct(base ?? null, pending ?? []);
}

// A cloud read takes the meta record and the catalogue in one read-only transaction: one round
// trip less for a scan, and the source it chooses is the one it reads.
const CLOUD_READ_STORES = [
  STORES.productSyncMeta,
  STORES.products,
  STORES.productCatalogGenerations,
  STORES.productPendingOperations,
];

function activeGenerationOf(meta) {
  if (meta?.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS) {
    return null;
  }
  const generationId = text(meta.activeGenerationId);
  if (!generationId) {
    throw localSyncError("PRODUCT_ACTIVE_GENERATION_MISSING", "El repositorio generacional no tiene catalogo activo.");
  }
  return generationId;
}

export class ProductCatalogRepository {
  constructor({ tenantId, localOnly = false } = {}) {
    this.tenantId = requireTenantId(tenantId);
    this.localOnly = localOnly === true;
  }

  async getMeta() {
    return getProductSyncMeta(this.tenantId);
  }

  // Runs `body(tx, generationId)`: generationId is the active generation in generations mode,
  // null when the products store is the catalogue (local-only, or the mirror). A single-product
  // read gives `mirrorRead(tx)` too: it starts beside the meta read, so a scan in mirror mode
  // costs one round trip; in generations mode its answer is dropped.
  async read(body, mirrorRead = null) {
    if (this.localOnly) {
      return readTransaction([STORES.products], (tx) => (mirrorRead ? mirrorRead(tx) : body(tx, null)));
    }
    return readTransaction(CLOUD_READ_STORES, async (tx) => {
      const metaRead = requestToPromise(tx.objectStore(STORES.productSyncMeta).get(this.tenantId));
      const mirror = mirrorRead ? mirrorRead(tx) : null;
      mirror?.catch(() => {});
      const generationId = activeGenerationOf(await metaRead);
      if (!generationId && mirror) {
        return mirror;
      }
      return body(tx, generationId);
    });
  }

  async getByProductCode(productCode) {
    const code = requireProductCode(productCode);
    return this.read(
      (tx, generationId) => readGenerationProductByCode(tx, this.tenantId, generationId, code),
      (tx) => readLegacyByBarcode(tx, this.tenantId, code),
    );
  }

  async getByBarcode(barcode) {
    const wanted = text(barcode);
    if (!wanted) {
      return null;
    }
    const tenantId = this.tenantId;
    return this.read(
      async (tx, generationId) => {
        const base = await requestToPromise(
          tx.objectStore(STORES.productCatalogGenerations).index("byTenantGenerationBarcode").get([tenantId, generationId, wanted]),
        );
        const code = text(base?.productCode) || wanted;
        const pending = await readPendingRowsOfProduct(tx, tenantId, code);
        const product = materializeEffectiveProduct(base ?? null, pending ?? []);
        if (product && firstText(product.barcode, product.codigo) === wanted) {
          return product;
        }
        // A product whose code is the text scanned is found even after a pending edit moved its
        // barcode; a base row that a pending edit moved away is not answered for the old one.
        return readGenerationProductByCode(tx, tenantId, generationId, wanted);
      },
      (tx) => readLegacyByBarcode(tx, tenantId, wanted),
    );
  }

  async list() {
    const tenantId = this.tenantId;
    return this.read(async (tx, generationId) => {
      if (!generationId) {
        return readLegacyCatalog(tx, tenantId);
      }
      // The tenant's pending rows are few beside the catalogue: read first, they let every base
      // page be materialised as it arrives.
      const pendingRows = await requestToPromise(
        tx.objectStore(STORES.productPendingOperations).index("byTenant").getAll(tenantId),
      );
      const builder = createEffectiveCatalogBuilder(pendingRows ?? []);
      await readGenerationRows(tx, tenantId, generationId, (rows) => builder.addBaseRows(rows));
      return builder.finish();
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Pending operations.

export async function listProductPendingOperationsThroughRevision(tenantId, { throughRevision, statuses } = {}) {
  const tenant = requireTenantId(tenantId);
  if (!isWholeAtLeast(throughRevision, 0)) {
    throw localSyncError("PRODUCT_PENDING_REVISION_INVALID", "La revision limite de pendientes es invalida.");
  }
  if (throughRevision === 0) {
    return [];
  }
  const wanted = new Set(Array.isArray(statuses) ? statuses : DEFAULT_THROUGH_REVISION_STATUSES);
  const rows = await readTransaction([STORES.productPendingOperations], (tx) =>
    requestToPromise(
      tx
        .objectStore(STORES.productPendingOperations)
        .index("byTenantRevision")
        .getAll(IDBKeyRange.bound([tenant, 0], [tenant, throughRevision])),
    ),
  );
  return (rows ?? []).filter((row) => wanted.has(row.status));
}

export async function countEffectiveProductPendingOperations(tenantId) {
  const tenant = requireTenantId(tenantId);
  const counts = await readTransaction([STORES.productPendingOperations], (tx) => {
    const index = tx.objectStore(STORES.productPendingOperations).index("byTenantStatus");
    return Promise.all(EFFECTIVE_PENDING_STATUSES.map((status) => requestToPromise(index.count([tenant, status]))));
  });
  return counts.reduce((sum, count) => sum + count, 0);
}

export async function listManualProductConflicts(tenantId) {
  const tenant = requireTenantId(tenantId);
  const rows = await readTransaction([STORES.productPendingOperations], (tx) =>
    requestToPromise(tx.objectStore(STORES.productPendingOperations).index("byTenant").getAll(tenant)),
  );
  const conflicts = [];
  for (const row of rows ?? []) {
    if (row.status !== "conflict" && row.reconciliationStatus !== "conflict") {
      continue;
    }
    const conflictId = firstText(row.conflictId, row.pendingRecordId, row.operationId);
    if (conflictId) {
      conflicts.push({ ...row, conflictId });
    }
  }
  return conflicts;
}

const JOURNAL_STORES = [STORES.productSyncMeta, STORES.productPendingOperations];

async function readMetaForWrite(tx, tenant) {
  return (await requestToPromise(tx.objectStore(STORES.productSyncMeta).get(tenant))) ?? buildInitialProductSyncMeta(tenant);
}

async function effectiveRowsOfProduct(tx, tenant, productCode) {
  const rows = await readPendingRowsOfProduct(tx, tenant, productCode);
  return (rows ?? []).filter((row) => isEffectivePendingStatus(row.status));
}

export async function markProductPendingOperationConfirmed(
  tenantId,
  { operationId = "", productCode, resultRemoteVersion = 0, backendReceipt = null } = {},
) {
  const tenant = requireTenantId(tenantId);
  const code = requireProductCode(productCode);
  const givenOperationId = text(operationId);
  return writeTransaction(JOURNAL_STORES, async (tx) => {
    const pendingStore = tx.objectStore(STORES.productPendingOperations);
    let taken = [];
    if (givenOperationId) {
      const row = await requestToPromise(pendingStore.get([tenant, givenOperationId]));
      if (row) {
        taken = [row];
      }
    }
    if (taken.length === 0) {
      const effective = await effectiveRowsOfProduct(tx, tenant, code);
      if (effective.length > 0) {
        taken = [effective[effective.length - 1]];
      }
    }
    if (taken.length === 0) {
      return { updated: 0 };
    }
    let revision = 0;
    for (const row of taken) {
      const version = isWholeAtLeast(resultRemoteVersion, 1)
        ? resultRemoteVersion
        : isWholeAtLeast(row.resultRemoteVersion, 0)
          ? row.resultRemoteVersion
          : 0;
      const receipt = isRecord(backendReceipt)
        ? copyOf(backendReceipt)
        : { operationId: givenOperationId || row.operationId, syncVersion: version };
      pendingStore.put({
        ...row,
        status: "confirmed_waiting_reconciliation",
        resultRemoteVersion: version,
        backendReceipt: receipt,
        reconciliationGenerationId: null,
        reconciliationStatus: "reconciliation_pending",
        reconciliationReason: "backend_confirmed_after_local_effect",
      });
      revision = Math.max(revision, revisionOf(row));
    }
    const meta = await readMetaForWrite(tx, tenant);
    markMirrorStale(meta);
    await requestToPromise(tx.objectStore(STORES.productSyncMeta).put(meta));
    return { updated: taken.length, revision };
  });
}

export async function retireLocalProductPendingOperations(
  tenantId,
  { productCode, reason = "local_product_discarded_before_cloud" } = {},
) {
  const tenant = requireTenantId(tenantId);
  const code = requireProductCode(productCode);
  return writeTransaction(JOURNAL_STORES, async (tx) => {
    const rows = await effectiveRowsOfProduct(tx, tenant, code);
    if (rows.length === 0) {
      return { retired: 0 };
    }
    const meta = await readMetaForWrite(tx, tenant);
    const revision = finiteOr(meta.pendingOperationsRevision, 0) + 1;
    const pendingStore = tx.objectStore(STORES.productPendingOperations);
    for (const row of rows) {
      pendingStore.put({
        ...row,
        status: "retired",
        reconciliationStatus: "retired",
        reconciliationReason: reason,
        lastMutationRevision: revision,
      });
    }
    meta.pendingOperationsRevision = revision;
    markMirrorStale(meta);
    await requestToPromise(tx.objectStore(STORES.productSyncMeta).put(meta));
    return { retired: rows.length, revision };
  });
}

export async function deleteDesktopOfflineProductPendingOperations(tenantId, { productCode } = {}) {
  const tenant = requireTenantId(tenantId);
  const code = requireProductCode(productCode);
  return writeTransaction([STORES.productPendingOperations], async (tx) => {
    const store = tx.objectStore(STORES.productPendingOperations);
    const keys = await requestToPromise(store.index("byTenantProductRevision").getAllKeys(productRevisionRange(tenant, code)));
    for (const key of keys ?? []) {
      store.delete(key);
    }
    return { deleted: (keys ?? []).length };
  });
}

export async function completeProductPendingOperation(tenantId, operationId, { pendingRecordId = "" } = {}) {
  const tenant = requireTenantId(tenantId);
  const operation = text(operationId);
  if (!operation) {
    return { completed: 0 };
  }
  const recordId = text(pendingRecordId);
  return writeTransaction([STORES.productPendingOperations], async (tx) => {
    const store = tx.objectStore(STORES.productPendingOperations);
    const rows = await requestToPromise(store.index("byTenantOperationId").getAll([tenant, operation]));
    let completed = 0;
    for (const row of rows ?? []) {
      if (recordId && row.pendingRecordId !== recordId) {
        continue;
      }
      store.delete([row.tenantId, row.pendingRecordId]);
      completed += 1;
    }
    return { completed };
  });
}

// ---------------------------------------------------------------------------------------------
// A product the cloud has just confirmed.

/**
 * Whether a cloud answer of `answeredVersion` for a product stored at `storedVersion` is older
 * than what the device already holds. Answers can arrive out of order (one held back while a
 * later sale was answered): an older version is stale and must not replace the newer state.
 */
export function isOlderCloudVersion(answeredVersion, storedVersion) {
  const answered = Number(answeredVersion);
  const stored = Number(storedVersion);
  return Number.isInteger(answered) && Number.isInteger(stored) && answered < stored;
}

/**
 * Lays the cloud's answered state of one product over its row in the active generation, inside
 * `tx` (which holds the generation store): the screens read that generation (with the pending
 * rows over it), so a sale the cloud answered must reach it and not only the products store.
 * `applyCloudState(payload)` changes a copy of the row's payload to the cloud's state. Nothing
 * is written outside generations mode, for a product the generation does not hold, or when the
 * row already carries a newer version. Answers whether the row was written.
 */
export async function putCloudAnswerInActiveGeneration(tx, meta, productCode, syncVersion, applyCloudState) {
  if (meta?.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS) {
    return false;
  }
  const generationId = text(meta.activeGenerationId);
  const code = text(productCode);
  const version = Number(syncVersion);
  if (!generationId || !code || !Number.isInteger(version) || version < 1) {
    return false;
  }
  const tenant = requireTenantId(meta.tenantId);
  const store = tx.objectStore(GENERATION_STORE);
  const stored = await requestToPromise(store.get([tenant, generationId, code]));
  if (!stored || isOlderCloudVersion(version, stored.syncVersion)) {
    return false;
  }
  const payload = isRecord(stored.payload) ? copyOf(stored.payload) : {};
  applyCloudState(payload);
  payload.syncVersion = version;
  store.put({ ...stored, syncVersion: version, versionStatus: "verified", payload, sourceOperationId: payload.lastOperationId ?? null });
  return true;
}

export async function putAuthoritativeProductInLocalCatalog(product) {
  const source = isRecord(product) ? product : {};
  const tenant = requireTenantId(firstText(source.tenantId, source.kioscoId));
  const productCode = requireProductCode(firstText(source.codigo, source.barcode));
  const localId = firstText(source.id, source.localProductId);
  if (!localId) {
    throw localSyncError("PRODUCT_LOCAL_ID_MISSING", "El producto autoritativo no tiene identificador local.");
  }
  const meta = await getProductSyncMeta(tenant);
  const generations = meta.repositoryMode === PRODUCT_REPOSITORY_MODE_GENERATIONS;
  let generationId = null;
  if (generations) {
    generationId = text(meta.activeGenerationId);
    if (!generationId) {
      throw localSyncError(
        "PRODUCT_ACTIVE_GENERATION_MISSING",
        "El repositorio generacional no tiene catalogo activo.",
      );
    }
    validateGenerationId(generationId);
    validateRemoteVersion(source.syncVersion);
  }
  const canonical = {
    ...source,
    id: localId,
    tenantId: tenant,
    kioscoId: tenant,
    codigo: productCode,
    barcode: firstText(source.barcode, productCode),
    synced: true,
    pendingDelete: false,
  };
  const storeNames = generations ? [STORES.products, STORES.productCatalogGenerations] : [STORES.products];
  return writeTransaction(storeNames, async (tx) => {
    // An answer older than the version stored (held back while a later sale was answered) is
    // stale: the device keeps the newer product.
    const stored = await requestToPromise(tx.objectStore(STORES.products).get(localId));
    if (stored && isOlderCloudVersion(canonical.syncVersion, stored.syncVersion)) {
      return stored;
    }
    tx.objectStore(STORES.products).put(canonical);
    if (!generations) {
      return canonical;
    }
    const generationStore = tx.objectStore(STORES.productCatalogGenerations);
    const existing = await requestToPromise(generationStore.get([tenant, generationId, productCode]));
    if (existing && isOlderCloudVersion(canonical.syncVersion, existing.syncVersion)) {
      return canonical;
    }
    const row = normalizeGenerationRow({
      ...(existing ?? {}),
      tenantId: tenant,
      generationId,
      productCode,
      barcode: canonical.barcode,
      localProductId: localId,
      logicalProductId: productCode,
      syncVersion: canonical.syncVersion,
      versionStatus: "verified",
      payload: canonical,
      sourceUpdatedAt: canonical.updatedAt ?? null,
      sourceOperationId: canonical.lastOperationId ?? null,
      normalizationVersion: PRODUCT_NORMALIZATION_VERSION,
      generationFormatVersion: PRODUCT_GENERATION_FORMAT_VERSION,
      stagedAtLocal: Date.now(),
    });
    await requestToPromise(generationStore.put(row));
    return canonical;
  });
}

// ---------------------------------------------------------------------------------------------
// Synchronisation store: the tenant's lease, the sync runs, generations and their promotion,
// and the products mirror. Every write of a synchronisation is fenced: the transaction that
// writes first reads the lease record and refuses when the caller no longer owns it, so a page
// that lost its lease can never commit after a newer holder took over.

const LEASE_STORE = STORES.productSyncLeases;
const RUN_STORE = STORES.productSyncRuns;
const META_STORE = STORES.productSyncMeta;
const GENERATION_STORE = STORES.productCatalogGenerations;
const PENDING_STORE = STORES.productPendingOperations;
const PRODUCT_STORE = STORES.products;
const STOCK_DELTA_TYPES = new Set(["stock_delta_sale", "stock_delta_fiado"]);
const FULL_PAGE_LIMIT = PRODUCT_FULL_APPLY_CHUNK_SIZE;
const INCREMENTAL_PAGE_LIMIT = 500;
const TELEMETRY_STATUSES = new Set(["not_selected", "pending", "delivered", "failed_retryable", "dropped_by_policy"]);
const POSTFLIGHT_KEYS = Object.freeze([
  "pendingProductOperations",
  "pendingDeletes",
  "pendingStockSales",
  "pendingFiadoOperations",
  "pendingCustomSales",
  "terminalCustomFailures",
  "productConflicts",
  "operationsCreatedAfterUploadBatch",
  "pendingOperationsRevision",
  "uploadBatchRevision",
  "recoveryRequired",
  "repositoryMode",
  "activeGenerationIdVerified",
  "checkpointVerified",
  "coverageConfirmed",
  "localCommitConfirmed",
  "fullPromoted",
  "runDurableStatus",
  "ownerLostBeforeCommit",
  "mirrorStatus",
  "sameTenantAndSession",
  "lastSuccessfulProductSyncAt",
]);

function randomHexDigits() {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) {
    return uuid.replace(/-/g, "");
  }
  return `${Date.now()}_${Math.random().toString(16).slice(2)}`;
}

/** A locally made identifier: prefix, "_" and the 32 hex digits of a random UUID. */
export function createLocalSyncIdentifier(prefix) {
  return `${text(prefix) || "id"}_${randomHexDigits()}`;
}

function leaseIdentityOf(lease) {
  return {
    tenantId: text(lease?.tenantId),
    ownerContextId: text(lease?.ownerContextId),
    leaseEpoch: lease?.leaseEpoch,
    fencingToken: text(lease?.fencingToken),
  };
}

function requireLeaseOf(tenant, lease) {
  if (!isRecord(lease) || text(lease.tenantId) !== tenant) {
    throw localSyncError("PRODUCT_SYNC_LEASE_REQUIRED", "Falta un lease valido.");
  }
  return lease;
}

function leaseLost() {
  return localSyncError("PRODUCT_SYNC_LEASE_LOST", "Se perdio el lease de sincronizacion.");
}

function leaseKey(tenant) {
  return [tenant, PRODUCT_SYNC_RESOURCE_NAME];
}

function testLeaseOwnership(stored, lease, now = Date.now()) {
  const own = leaseIdentityOf(lease);
  if (
    !stored ||
    stored.state !== "held" ||
    text(stored.ownerContextId) !== own.ownerContextId ||
    stored.leaseEpoch !== own.leaseEpoch ||
    text(stored.fencingToken) !== own.fencingToken ||
    !(finiteOr(stored.expiresAtLocal, 0) > now)
  ) {
    throw leaseLost();
  }
  return stored;
}

async function assertLeaseInTransaction(tx, tenant, lease) {
  const stored = await requestToPromise(tx.objectStore(LEASE_STORE).get(leaseKey(tenant)));
  return testLeaseOwnership(stored, lease);
}

/** Reads the lease on its own and tests that the caller still owns it. */
export async function assertLeaseOwnership(tenantId, lease) {
  const tenant = requireTenantId(tenantId);
  requireLeaseOf(tenant, lease);
  const stored = await readTransaction([LEASE_STORE], (tx) => requestToPromise(tx.objectStore(LEASE_STORE).get(leaseKey(tenant))));
  return testLeaseOwnership(stored, lease);
}

// One write transaction over `storeNames` plus the lease store; the lease is tested before the
// body queues any write.
function fencedWrite(tenant, lease, storeNames, body) {
  requireLeaseOf(tenant, lease);
  const names = Array.from(new Set([LEASE_STORE, ...storeNames]));
  return writeTransaction(names, async (tx) => {
    await assertLeaseInTransaction(tx, tenant, lease);
    return body(tx);
  });
}

function leaseDurationOf(options) {
  return validateLeaseDuration(options?.leaseMs === undefined ? PRODUCT_SYNC_LEASE_MS : options.leaseMs);
}

export async function acquireProductSyncLease(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const ownerContextId = text(options.ownerContextId) || createLocalSyncIdentifier("ctx");
  const leaseMs = leaseDurationOf(options);
  return writeTransaction([LEASE_STORE], async (tx) => {
    const store = tx.objectStore(LEASE_STORE);
    const stored = await requestToPromise(store.get(leaseKey(tenant)));
    const now = Date.now();
    if (
      stored &&
      stored.state === "held" &&
      finiteOr(stored.expiresAtLocal, 0) > now &&
      text(stored.ownerContextId) !== ownerContextId
    ) {
      return {
        ok: false,
        blocked: true,
        reason: "product_sync_lease_held",
        observer: {
          operationId: text(stored.operationId),
          ownerContextId: text(stored.ownerContextId),
          leaseEpoch: finiteOr(stored.leaseEpoch, 0),
          expiresAtLocal: finiteOr(stored.expiresAtLocal, 0),
        },
      };
    }
    const leaseEpoch = Math.max(0, Math.trunc(finiteOr(stored?.leaseEpoch, 0))) + 1;
    const lease = {
      tenantId: tenant,
      resourceName: PRODUCT_SYNC_RESOURCE_NAME,
      ownerContextId,
      operationId,
      leaseEpoch,
      fencingToken: `${leaseEpoch}:${ownerContextId}:${createLocalSyncIdentifier("fence")}`,
      state: "held",
      acquiredAtLocal: now,
      heartbeatAtLocal: now,
      expiresAtLocal: now + leaseMs,
      clientType: text(options.clientType) || "web",
      clientVersion: text(options.clientVersion) || "unknown",
    };
    await requestToPromise(store.put(lease));
    return { ok: true, blocked: false, lease: { ...lease } };
  });
}

export async function heartbeatProductSyncLease(lease, options = {}) {
  const tenant = requireTenantId(lease?.tenantId);
  const leaseMs = leaseDurationOf(options);
  return writeTransaction([LEASE_STORE], async (tx) => {
    const stored = await assertLeaseInTransaction(tx, tenant, lease);
    const now = Date.now();
    const renewed = { ...stored, heartbeatAtLocal: now, expiresAtLocal: now + leaseMs };
    await requestToPromise(tx.objectStore(LEASE_STORE).put(renewed));
    return { ...renewed };
  });
}

export async function releaseProductSyncLease(lease) {
  const tenant = requireTenantId(lease?.tenantId);
  await writeTransaction([LEASE_STORE], async (tx) => {
    const store = tx.objectStore(LEASE_STORE);
    const stored = await requestToPromise(store.get(leaseKey(tenant)));
    if (!stored) {
      return;
    }
    testLeaseOwnership(stored, lease);
    const now = Date.now();
    await requestToPromise(store.put({ ...stored, state: "released", heartbeatAtLocal: now, expiresAtLocal: now }));
  });
}

// ---------------------------------------------------------------------------------------------
// Small store helpers of the synchronisation.

async function readMetaIn(tx, tenant) {
  return requestToPromise(tx.objectStore(META_STORE).get(tenant));
}

async function readRunIn(tx, tenant, operationId) {
  return requestToPromise(tx.objectStore(RUN_STORE).get([tenant, operationId]));
}

// A run write merges into the stored run of the same operation and keeps its creation time.
async function mergeRunIn(tx, tenant, operationId, changes, stored = undefined) {
  const store = tx.objectStore(RUN_STORE);
  const existing = stored === undefined ? await requestToPromise(store.get([tenant, operationId])) : stored;
  const now = Date.now();
  const run = {
    ...(existing ?? {}),
    ...changes,
    tenantId: tenant,
    operationId,
    createdAtLocal: existing?.createdAtLocal ?? now,
    updatedAtLocal: now,
  };
  await requestToPromise(store.put(run));
  return run;
}

function leaseStampOf(lease) {
  return {
    ownerContextId: text(lease?.ownerContextId),
    leaseEpoch: finiteOr(lease?.leaseEpoch, 0),
    fencingToken: text(lease?.fencingToken),
  };
}

function stampVersions(meta) {
  meta.dbSchemaVersion = meta.dbSchemaVersion ?? buildInitialProductSyncMeta(meta.tenantId).dbSchemaVersion;
  meta.generationFormatVersion = PRODUCT_GENERATION_FORMAT_VERSION;
  meta.normalizationVersion = PRODUCT_NORMALIZATION_VERSION;
  meta.overlaySchemaVersion = PRODUCT_OVERLAY_SCHEMA_VERSION;
  meta.syncProtocolVersion = PRODUCT_SYNC_PROTOCOL_VERSION;
  meta.responseSchemaVersion = PRODUCT_SYNC_RESPONSE_SCHEMA_VERSION;
  return meta;
}

function applyPageMetadata(meta, metadata) {
  const source = isRecord(metadata) ? metadata : {};
  for (const field of ["feedEpoch", "catalogEpoch"]) {
    if (source[field] !== undefined && source[field] !== null) {
      meta[field] = String(source[field]);
    }
  }
  for (const field of ["coverageVersion", "temporalOrderingProofVersion"]) {
    const value = Number(source[field]);
    if (source[field] !== undefined && source[field] !== null && Number.isFinite(value)) {
      meta[field] = value;
    }
  }
}

// Deterministic JSON: keys sorted at every level, undefined members dropped.
function canonicalJson(value) {
  if (Array.isArray(value)) {
    return `[${value.map((item) => (item === undefined ? "null" : canonicalJson(item))).join(",")}]`;
  }
  if (isRecord(value)) {
    const keys = Object.keys(value)
      .filter((key) => value[key] !== undefined)
      .sort();
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`).join(",")}}`;
  }
  return JSON.stringify(value ?? null);
}

async function sha256Hex(value) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) {
    return null;
  }
  const digest = await subtle.digest("SHA-256", new TextEncoder().encode(String(value)));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// ---------------------------------------------------------------------------------------------
// Migration of the legacy products store into the baseline generation.

export function baselineGenerationIdOf(tenantId) {
  return `baseline_${PRODUCT_GENERATION_FORMAT_VERSION}_${requireTenantId(tenantId)}`;
}

function descriptorOperationId(descriptor) {
  return isRecord(descriptor) ? text(descriptor.operationId) : "";
}

function descriptorBaseVersion(descriptor) {
  if (!isRecord(descriptor)) {
    return null;
  }
  const value = Number(descriptor.baseRemoteVersion);
  return Number.isFinite(value) ? value : null;
}

export async function migrateLegacyProductRepository(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const chunkSize = validateChunkSize(options.chunkSize ?? PRODUCT_MIGRATION_CHUNK_SIZE, { min: 25, max: 500 });
  const lease = options.lease ?? null;
  if (lease) {
    requireLeaseOf(tenant, lease);
  }
  const write = (stores, body) => (lease ? fencedWrite(tenant, lease, stores, body) : writeTransaction(stores, body));

  const started = await write([META_STORE], async (tx) => {
    const store = tx.objectStore(META_STORE);
    const meta = (await requestToPromise(store.get(tenant))) ?? buildInitialProductSyncMeta(tenant);
    if (meta.migrationStatus === "complete") {
      return { done: true, meta };
    }
    meta.repositoryMode = PRODUCT_REPOSITORY_MODE_LEGACY;
    meta.migrationStatus = "migration_copying";
    meta.status = "migration_copying";
    meta.baselineGenerationId = text(meta.baselineGenerationId) || baselineGenerationIdOf(tenant);
    for (const counter of ["migrationCopiedCount", "migrationPendingCount", "missingBarcodeCount", "missingLocalProductIdCount"]) {
      meta[counter] = finiteOr(meta[counter], 0);
    }
    meta.migrationLastLocalProductId = meta.migrationLastLocalProductId ?? null;
    stampVersions(meta);
    await requestToPromise(store.put(meta));
    return { done: false, meta };
  });
  if (started.done) {
    return started.meta;
  }
  const baselineId = started.meta.baselineGenerationId;

  for (;;) {
    if (lease) {
      await assertLeaseOwnership(tenant, lease);
    }
    const copied = await write([META_STORE, PRODUCT_STORE, GENERATION_STORE, PENDING_STORE], async (tx) => {
      const metaStore = tx.objectStore(META_STORE);
      const meta = await requestToPromise(metaStore.get(tenant));
      const after = text(meta?.migrationLastLocalProductId);
      const range = after
        ? IDBKeyRange.bound([tenant, after], [tenant, AFTER_ALL_KEYS], true, false)
        : IDBKeyRange.bound([tenant], [tenant, AFTER_ALL_KEYS]);
      const products = (await requestToPromise(tx.objectStore(PRODUCT_STORE).index("byKioscoLocalId").getAll(range, chunkSize))) ?? [];
      if (products.length === 0) {
        return 0;
      }
      const generationStore = tx.objectStore(GENERATION_STORE);
      const pendingStore = tx.objectStore(PENDING_STORE);
      let revision = finiteOr(meta.pendingOperationsRevision, 0);
      const now = Date.now();
      for (const product of products) {
        const localId = text(product.id);
        const code = firstText(product.codigo, product.barcode);
        const barcode = firstText(product.barcode, product.codigo);
        if (!text(product.barcode)) {
          meta.missingBarcodeCount += 1;
        }
        if (!localId) {
          meta.missingLocalProductIdCount += 1;
        }
        if (!code || isLocalOnlyProduct(product)) {
          continue;
        }
        if (product.synced === false || product.pendingDelete === true) {
          // The journal may already hold this product's change (written beside the product):
          // a second record would lay the same change twice.
          const journal = await effectiveRowsOfProduct(tx, tenant, code);
          if (journal.length > 0) {
            continue;
          }
          const pendingRecordId = `legacy:${localId || code}`;
          const syncVersion = finiteOr(product.syncVersion, 0);
          revision += 1;
          const record = {
            tenantId: tenant,
            pendingRecordId,
            operationId:
              descriptorOperationId(product.pendingDeleteOperation) ||
              descriptorOperationId(product.pendingSyncOperation) ||
              pendingRecordId,
            effectId: pendingRecordId,
            effectOrdinal: 0,
            effectCount: 1,
            isOperationRoot: true,
            requestHash: canonicalJson(product),
            productCode: code,
            operationType: product.pendingDelete === true ? "delete" : syncVersion > 0 ? "update" : "create",
            baseRemoteVersion:
              descriptorBaseVersion(product.pendingDeleteOperation) ??
              descriptorBaseVersion(product.pendingSyncOperation) ??
              syncVersion,
            localSnapshot: copyOf(product),
            overlayPayload: copyOf(product),
            status: "legacy_pending_unknown",
            conflictType: null,
            retryCount: 0,
            createdLocallyAt: product.createdAt ?? now,
            lastMutationRevision: revision,
            reconciliationGenerationId: null,
            reconciliationStatus: "reconciliation_pending",
            reconciliationReason: "legacy_pending_unverified",
            legacySourceId: localId || code,
            overlaySchemaVersion: PRODUCT_OVERLAY_SCHEMA_VERSION,
          };
          if (localId) {
            record.localProductId = localId;
          }
          pendingStore.put(record);
          meta.migrationPendingCount += 1;
          continue;
        }
        const version = finiteOr(product.syncVersion, 0);
        generationStore.put(
          normalizeGenerationRow({
            tenantId: tenant,
            generationId: baselineId,
            productCode: code,
            barcode,
            localProductId: localId,
            productDocId: text(product.productDocId),
            logicalProductId: code,
            syncVersion: Math.max(1, Math.trunc(version) || 1),
            versionStatus: version >= 1 ? "verified" : "legacy_unverified",
            payload: copyOf(product),
            sourceUpdatedAt: product.updatedAt ?? null,
            sourceOperationId: product.lastOperationId ?? null,
            normalizationVersion: PRODUCT_NORMALIZATION_VERSION,
            generationFormatVersion: PRODUCT_GENERATION_FORMAT_VERSION,
            stagedAtLocal: now,
          }),
        );
        meta.migrationCopiedCount += 1;
      }
      meta.pendingOperationsRevision = revision;
      meta.migrationLastLocalProductId = text(products[products.length - 1].id);
      await requestToPromise(metaStore.put(meta));
      return products.length;
    });
    if (copied === 0) {
      break;
    }
  }

  return write([META_STORE], async (tx) => {
    const store = tx.objectStore(META_STORE);
    const meta = await requestToPromise(store.get(tenant));
    if (finiteOr(meta.missingLocalProductIdCount, 0) > 0) {
      meta.migrationStatus = "blocked";
      meta.status = "blocked";
      meta.lastFailureReason = "missing_local_product_id";
      meta.repositoryMode = PRODUCT_REPOSITORY_MODE_LEGACY;
      await requestToPromise(store.put(meta));
      return { blocked: true, meta };
    }
    meta.migrationStatus = "complete";
    meta.status = "idle";
    meta.activeGenerationId = text(meta.activeGenerationId) || baselineId;
    meta.migrationCompletedAtLocal = Date.now();
    meta.lastFailureReason = null;
    await requestToPromise(store.put(meta));
    return { blocked: false, meta };
  }).then(({ blocked, meta }) => {
    if (blocked) {
      throw localSyncError("PRODUCT_MIGRATION_BLOCKED", "La migracion local no puede activarse.", "missing_local_product_id");
    }
    return meta;
  });
}

// ---------------------------------------------------------------------------------------------
// Attempt start and decision.

export async function captureUploadBatchRevision(tenantId) {
  const meta = await ensureProductSyncMeta(tenantId);
  return finiteOr(meta.pendingOperationsRevision, 0);
}

export async function beginProductSyncAttempt(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const requestedMode = options.requestedMode === "force_full_user" ? "force_full_user" : "auto";
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE], async (tx) => {
    const meta = (await readMetaIn(tx, tenant)) ?? buildInitialProductSyncMeta(tenant);
    const uploadBatchRevision = finiteOr(meta.pendingOperationsRevision, 0);
    await mergeRunIn(tx, tenant, operationId, {
      ...leaseStampOf(options.lease),
      requestedMode,
      selectedMode: null,
      executedMode: null,
      status: "running",
      phase: "uploading",
      uploadBatchRevision,
      clientVersion: text(options.clientVersion) || "unknown",
    });
    meta.activeRunOperationId = operationId;
    meta.status = "uploading";
    meta.lastRequestedMode = requestedMode;
    meta.lastOperationId = operationId;
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    return { uploadBatchRevision, meta };
  });
}

export async function persistProductSyncDecision(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const decision = isRecord(options.decision) ? options.decision : {};
  const tokenHash = text(decision.decisionToken) ? await sha256Hex(text(decision.decisionToken)) : null;
  const uploadSummary = isRecord(options.uploadSummary) ? copyOf(options.uploadSummary) : null;
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE], async (tx) => {
    const [meta, stored] = await Promise.all([readMetaIn(tx, tenant), readRunIn(tx, tenant, operationId)]);
    if (!meta || !stored) {
      throw localSyncError("PRODUCT_SYNC_RUN_MISSING", "No existe el intento local preparado.");
    }
    const selectedMode = text(decision.selectedMode) || "blocked";
    const closed = selectedMode === "blocked" || selectedMode === "legacy";
    const phase = closed ? selectedMode : "prepared";
    const changes = {
      selectedMode,
      selectionReason: text(decision.selectionReason),
      selectionPolicyVersion: finiteOr(decision.selectionPolicyVersion, 0),
      incrementalSelectionMaxAgeSeconds: finiteOr(decision.incrementalSelectionMaxAgeSeconds, 0),
      decisionTokenHash: tokenHash,
      decisionTokenExpiresAt: decision.decisionTokenExpiresAt ?? null,
      uploadSummary,
      phase,
    };
    if (closed) {
      changes.status = "blocked";
      changes.completedAtLocal = Date.now();
      meta.activeRunOperationId = null;
    }
    const run = await mergeRunIn(tx, tenant, operationId, changes, stored);
    meta.lastSelectedMode = selectedMode;
    meta.lastFallbackReason = text(decision.fallbackReason) || null;
    meta.status = phase;
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    return { meta, run };
  });
}

// ---------------------------------------------------------------------------------------------
// Full synchronisation: preparing generation, pages, classification, promotion, discard.

// Cloud entries become generation rows before the page's transaction opens: finding each local
// id reads the products store, and nothing but the transaction's own requests may run inside it.
export async function cloudEntriesToGenerationRows(tenantId, generationId, entries) {
  const tenant = requireTenantId(tenantId);
  const generation = validateGenerationId(generationId);
  const list = Array.isArray(entries) ? entries : [];
  const codes = list.map((entry) => requireProductCode(entry?.productCode));
  const localRows = await readTransaction([PRODUCT_STORE], (tx) => {
    const index = tx.objectStore(PRODUCT_STORE).index("byKioscoBarcode");
    return Promise.all(codes.map((code) => requestToPromise(index.get([tenant, code]))));
  });
  const now = Date.now();
  return list.map((entry, position) => {
    const code = codes[position];
    const payload = isRecord(entry.payload) ? copyOf(entry.payload) : {};
    const local = localRows[position];
    const docId = text(entry.productDocId);
    const localId =
      (local && local.pendingDelete !== true ? text(local.id) : "") ||
      text(payload.localProductId) ||
      text(payload.id) ||
      `cloud_${docId || code}`;
    const syncVersion = validateRemoteVersion(entry.syncVersion);
    Object.assign(payload, {
      id: localId,
      tenantId: tenant,
      kioscoId: tenant,
      codigo: code,
      barcode: firstText(payload.barcode, code),
      synced: true,
      pendingDelete: false,
      syncVersion,
    });
    return normalizeGenerationRow({
      tenantId: tenant,
      generationId: generation,
      productCode: code,
      barcode: payload.barcode,
      localProductId: localId,
      productDocId: docId,
      logicalProductId: code,
      syncVersion,
      versionStatus: "verified",
      payload,
      sourceUpdatedAt: payload.updatedAt ?? null,
      sourceOperationId: payload.lastOperationId ?? null,
      normalizationVersion: PRODUCT_NORMALIZATION_VERSION,
      generationFormatVersion: PRODUCT_GENERATION_FORMAT_VERSION,
      stagedAtLocal: now,
    });
  });
}

function assertPageUnique(rows) {
  const seen = { productCode: new Set(), barcode: new Set(), localProductId: new Set() };
  const errors = {
    productCode: ["PRODUCT_CODE_DUPLICATE", "Codigo duplicado en pagina full."],
    barcode: ["PRODUCT_BARCODE_DUPLICATE", "Barcode duplicado en pagina full."],
    localProductId: ["PRODUCT_LOCAL_ID_DUPLICATE", "ID local duplicado en pagina full."],
  };
  for (const row of rows) {
    for (const field of Object.keys(seen)) {
      const value = text(row[field]);
      if (!value) {
        continue;
      }
      if (seen[field].has(value)) {
        throw localSyncError(...errors[field]);
      }
      seen[field].add(value);
    }
  }
}

async function assertPreparingState(tx, tenant, operationId, generationId) {
  const [meta, run] = await Promise.all([readMetaIn(tx, tenant), readRunIn(tx, tenant, operationId)]);
  if (!meta || !run) {
    throw localSyncError("PRODUCT_SYNC_RUN_MISSING", "No existe el intento local de full.");
  }
  if (
    text(meta.preparingGenerationId) !== generationId ||
    text(meta.activeRunOperationId) !== operationId ||
    text(run.preparingGenerationId) !== generationId
  ) {
    throw localSyncError("PRODUCT_SYNC_FENCE_MISMATCH", "El intento full ya no controla la generacion temporal.");
  }
  return { meta, run };
}

export async function createPreparingProductGeneration(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const generationId = validateGenerationId(options.generationId);
  await assertLeaseOwnership(tenant, requireLeaseOf(tenant, options.lease));
  const uploadBatchRevision = finiteOr(options.uploadBatchRevision, 0);
  await fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE], async (tx) => {
    const meta = await readMetaIn(tx, tenant);
    if (meta?.migrationStatus !== "complete") {
      throw localSyncError("PRODUCT_MIGRATION_REQUIRED", "La migracion local debe completarse antes de una full.");
    }
    const preparing = text(meta.preparingGenerationId);
    if (preparing && preparing !== generationId) {
      throw localSyncError("PRODUCT_PREPARING_GENERATION_EXISTS", "Ya existe una generacion temporal diferente.");
    }
    const stored = await readRunIn(tx, tenant, operationId);
    await mergeRunIn(
      tx,
      tenant,
      operationId,
      {
        ...leaseStampOf(options.lease),
        selectedMode: "full",
        executedMode: "full",
        status: "running",
        phase: "full_preparing",
        uploadBatchRevision,
        preparingGenerationId: generationId,
        fullPageCursor: null,
        downloadedCount: 0,
        replayCoverageConfirmed: false,
        requestedMode: stored?.requestedMode ?? "auto",
      },
      stored,
    );
    meta.preparingGenerationId = generationId;
    meta.activeRunOperationId = operationId;
    meta.status = "full_preparing";
    meta.requiredClassificationRevision = uploadBatchRevision;
    meta.lastFailureReason = null;
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
  });
}

export async function applyProductFullSnapshotPage(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const generationId = validateGenerationId(options.generationId);
  const products = options.products ?? [];
  if (!Array.isArray(products) || products.length > FULL_PAGE_LIMIT) {
    throw localSyncError("PRODUCT_FULL_PAGE_INVALID", "Pagina full local invalida.");
  }
  const rows = await cloudEntriesToGenerationRows(tenant, generationId, products);
  assertPageUnique(rows);
  const nextPageToken = options.nextPageToken ?? null;
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE, GENERATION_STORE], async (tx) => {
    const { meta, run } = await assertPreparingState(tx, tenant, operationId, generationId);
    const store = tx.objectStore(GENERATION_STORE);
    for (const row of rows) {
      store.put(row);
    }
    meta.status = nextPageToken ? "full_downloading" : "full_replaying";
    meta.fullSyncStartCursor = options.fullSyncStartCursor ?? meta.fullSyncStartCursor ?? null;
    applyPageMetadata(meta, options.protocolMetadata);
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    const downloadedCount = finiteOr(run.downloadedCount, 0) + rows.length;
    await mergeRunIn(
      tx,
      tenant,
      operationId,
      {
        phase: meta.status,
        fullSyncStartCursor: meta.fullSyncStartCursor,
        fullPageCursor: nextPageToken,
        pageNumber: finiteOr(options.pageNumber, 1),
        downloadedCount,
      },
      run,
    );
    return { applied: rows.length, downloadedCount };
  });
}

function codeOfDeletion(entry) {
  return requireProductCode(isRecord(entry) ? entry.productCode : entry);
}

// Writes a row unless the stored row of its code carries a higher version (equal replaces).
async function putRowUnlessNewer(store, row) {
  const stored = await requestToPromise(store.get([row.tenantId, row.generationId, row.productCode]));
  if (stored && finiteOr(stored.syncVersion, 0) > row.syncVersion) {
    return false;
  }
  store.put(row);
  return true;
}

export async function applyProductFullReplayPage(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const generationId = validateGenerationId(options.generationId);
  const rows = await cloudEntriesToGenerationRows(tenant, generationId, options.activeProducts ?? []);
  assertPageUnique(rows);
  const deletedCodes = new Set((Array.isArray(options.deletedProducts) ? options.deletedProducts : []).map(codeOfDeletion));
  const nextReplayToken = options.nextReplayToken ?? null;
  const coverage = isRecord(options.coverage) ? options.coverage : null;
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE, GENERATION_STORE], async (tx) => {
    const { meta, run } = await assertPreparingState(tx, tenant, operationId, generationId);
    const store = tx.objectStore(GENERATION_STORE);
    let activeApplied = 0;
    for (const row of rows) {
      if (await putRowUnlessNewer(store, row)) {
        activeApplied += 1;
      }
    }
    for (const code of deletedCodes) {
      store.delete([tenant, generationId, code]);
    }
    meta.status = nextReplayToken ? "full_replaying" : "classifying";
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    const changes = {
      phase: meta.status,
      replayPageToken: nextReplayToken,
      lastAppliedReplayEventCursor: options.lastAppliedEventCursor ?? null,
      pageNumber: finiteOr(options.pageNumber, 1),
      replayCoverageConfirmed: coverage?.coveredThroughCutoff === true,
    };
    if (coverage) {
      changes.finalCoverageToken = coverage.coverageToken ?? null;
      changes.finalConfirmedFeedCursor = coverage.confirmedFeedCursor ?? null;
      changes.finalCoverageConfirmedAt = coverage.coverageConfirmedAt ?? null;
    }
    await mergeRunIn(tx, tenant, operationId, changes, run);
    return { activeApplied, deletedApplied: deletedCodes.size };
  });
}

/** One pending operation against the generation row of its code: { result, reason }. */
export function classifyPendingAgainstBase(operation, base) {
  const confirmed = operation?.status === "confirmed_waiting_reconciliation";
  const type = text(operation?.operationType);
  const remoteVersion = base ? finiteOr(base.syncVersion, 0) : 0;
  const baseVersion = finiteOr(operation?.baseRemoteVersion, 0);
  const resultVersion = finiteOr(operation?.resultRemoteVersion, 0);
  const stockDelta = STOCK_DELTA_TYPES.has(type);
  if (!stockDelta && confirmed && type === "delete" && !base) {
    return { result: "covered", reason: "confirmed_delete_present_in_generation" };
  }
  if (confirmed && base && resultVersion > 0 && remoteVersion >= resultVersion) {
    return { result: "covered", reason: "confirmed_version_present_in_generation" };
  }
  if (!stockDelta && type === "create" && base) {
    return { result: "conflict", reason: "code_collision" };
  }
  if (!stockDelta && (type === "update" || type === "delete") && !base) {
    return { result: "conflict", reason: "remote_deleted" };
  }
  if (baseVersion > 0 && remoteVersion > 0 && baseVersion !== remoteVersion) {
    return { result: "conflict", reason: "remote_version_changed" };
  }
  return { result: "overlay_ready", reason: "pending_preserved" };
}

function classifiedRecord(operation, base, generationId, now) {
  const { result, reason } = classifyPendingAgainstBase(operation, base);
  const record = {
    ...operation,
    reconciliationGenerationId: generationId,
    reconciliationStatus: result,
    reconciliationReason: reason,
    remoteVersion: base ? finiteOr(base.syncVersion, 0) : 0,
    reconciledAtLocal: now,
  };
  if (result === "conflict") {
    record.status = "conflict";
    record.conflictType = reason;
  } else if (result === "covered") {
    record.status = "covered";
    record.conflictType = null;
  }
  return { record, result };
}

export async function classifyProductPendingOperations(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const generationId = validateGenerationId(options.generationId);
  const throughRevision = options.throughRevision;
  if (!isWholeAtLeast(throughRevision, 0) || throughRevision > SAFE_MAX) {
    throw localSyncError("PRODUCT_CLASSIFICATION_REVISION_INVALID", "Revision de clasificacion invalida.");
  }
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE, GENERATION_STORE, PENDING_STORE], async (tx) => {
    const { meta, run } = await assertPreparingState(tx, tenant, operationId, generationId);
    const pendingStore = tx.objectStore(PENDING_STORE);
    const generationStore = tx.objectStore(GENERATION_STORE);
    const operations =
      (await requestToPromise(pendingStore.index("byTenantRevision").getAll(IDBKeyRange.bound([tenant, 0], [tenant, throughRevision])))) ?? [];
    const bases = await Promise.all(
      operations.map((operation) => requestToPromise(generationStore.get([tenant, generationId, text(operation.productCode)]))),
    );
    const now = Date.now();
    let conflicts = 0;
    operations.forEach((operation, position) => {
      const { record, result } = classifiedRecord(operation, bases[position] ?? null, generationId, now);
      if (result === "conflict") {
        conflicts += 1;
      }
      pendingStore.put(record);
    });
    meta.status = "promoting";
    meta.requiredClassificationRevision = throughRevision;
    meta.classifiedThroughRevision = throughRevision;
    meta.classificationFenceRevision = throughRevision;
    meta.classificationGenerationId = generationId;
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    await mergeRunIn(
      tx,
      tenant,
      operationId,
      { phase: "promoting", requiredClassificationRevision: throughRevision, classificationFenceRevision: throughRevision },
      run,
    );
    return { classified: operations.length, conflicts };
  });
}

export async function promoteProductGeneration(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const generationId = validateGenerationId(options.generationId);
  const coverage = isRecord(options.coverage) ? options.coverage : null;
  if (!coverage || coverage.coveredThroughCutoff !== true || !text(coverage.coverageToken)) {
    throw localSyncError("PRODUCT_COVERAGE_REQUIRED", "La full no demostro cobertura final.");
  }
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE], async (tx) => {
    const { meta, run } = await assertPreparingState(tx, tenant, operationId, generationId);
    if (run.replayCoverageConfirmed !== true) {
      throw localSyncError("PRODUCT_REPLAY_INCOMPLETE", "El replay full esta incompleto.");
    }
    if (
      finiteOr(meta.classifiedThroughRevision, 0) < finiteOr(meta.requiredClassificationRevision, 0) ||
      text(meta.classificationGenerationId) !== generationId
    ) {
      throw localSyncError("PRODUCT_CLASSIFICATION_INCOMPLETE", "La clasificacion local esta incompleta.");
    }
    const pendingRevision = finiteOr(meta.pendingOperationsRevision, 0);
    if (pendingRevision < finiteOr(meta.classificationFenceRevision, 0)) {
      throw localSyncError("PRODUCT_REVISION_FENCE_INVALID", "El fence de operaciones es invalido.");
    }
    meta.previousGenerationId = text(meta.activeGenerationId) || null;
    meta.activeGenerationId = generationId;
    meta.preparingGenerationId = null;
    meta.repositoryMode = PRODUCT_REPOSITORY_MODE_GENERATIONS;
    meta.status = "complete";
    meta.confirmedFeedCursor = coverage.confirmedFeedCursor ?? null;
    meta.confirmedCursorToken = coverage.coverageToken;
    meta.coverageConfirmedAt = coverage.coverageConfirmedAt ?? null;
    meta.lastSuccessfulProductSyncAt = coverage.coverageConfirmedAt ?? null;
    meta.lastFullSyncAt = coverage.coverageConfirmedAt ?? null;
    meta.pendingOperationsRevisionAtPromotion = pendingRevision;
    meta.tailClassificationRequiredFromRevision = finiteOr(meta.classificationFenceRevision, 0) + 1;
    meta.mirrorStatus = "rebuilding";
    meta.mirrorSourceGenerationId = generationId;
    meta.mirrorPendingRevision = pendingRevision;
    meta.activeRunOperationId = null;
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    await mergeRunIn(
      tx,
      tenant,
      operationId,
      {
        status: "complete",
        phase: "complete",
        finalCoverageToken: coverage.coverageToken,
        finalConfirmedFeedCursor: coverage.confirmedFeedCursor ?? null,
        finalCoverageConfirmedAt: coverage.coverageConfirmedAt ?? null,
        completedAtLocal: Date.now(),
      },
      run,
    );
    return { ...meta };
  });
}

// Deletes one generation's rows in fenced transactions of at most chunkSize keys each.
async function deleteGenerationRows(tenant, lease, generationId, chunkSize) {
  let deletedRows = 0;
  for (;;) {
    const deleted = await fencedWrite(tenant, lease, [GENERATION_STORE], async (tx) => {
      const store = tx.objectStore(GENERATION_STORE);
      const keys =
        (await requestToPromise(
          store.getAllKeys(IDBKeyRange.bound([tenant, generationId], [tenant, generationId, AFTER_ALL_KEYS]), chunkSize),
        )) ?? [];
      for (const key of keys) {
        store.delete(key);
      }
      return keys.length;
    });
    deletedRows += deleted;
    if (deleted === 0) {
      return deletedRows;
    }
  }
}

export async function discardPreparingProductGeneration(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const lease = requireLeaseOf(tenant, options.lease);
  const reason = text(options.reason) || "recovery_restart";
  const chunkSize = validateChunkSize(options.chunkSize ?? PRODUCT_FULL_APPLY_CHUNK_SIZE, { min: 25, max: 500 });
  await assertLeaseOwnership(tenant, lease);
  const meta = await getProductSyncMeta(tenant);
  const generationId = text(meta.preparingGenerationId);
  if (!generationId) {
    return { discarded: false, deletedRows: 0 };
  }
  if (generationId === text(meta.activeGenerationId)) {
    throw localSyncError("PRODUCT_ACTIVE_GENERATION_DISCARD_FORBIDDEN", "Nunca se puede descartar la generacion activa.");
  }
  const deletedRows = await deleteGenerationRows(tenant, lease, generationId, chunkSize);
  await fencedWrite(tenant, lease, [META_STORE, RUN_STORE], async (tx) => {
    const current = await readMetaIn(tx, tenant);
    if (!current || text(current.preparingGenerationId) !== generationId) {
      return;
    }
    const runId = text(current.activeRunOperationId);
    if (runId) {
      const run = await readRunIn(tx, tenant, runId);
      if (run) {
        await mergeRunIn(tx, tenant, runId, { status: "failed", phase: "recovery_discarded", errorCode: reason }, run);
      }
    }
    current.preparingGenerationId = null;
    current.activeRunOperationId = null;
    current.status = current.repositoryMode === PRODUCT_REPOSITORY_MODE_GENERATIONS ? "complete" : "idle";
    current.lastRecoveryAtLocal = Date.now();
    current.lastFailureReason = reason;
    await requestToPromise(tx.objectStore(META_STORE).put(current));
  });
  return { discarded: true, generationId, deletedRows };
}

// Generations no read can reach any more (the baseline and replaced actives) are removed; the
// active, the preparing and the previous one stay, so a page still reading the previous
// generation keeps a whole catalogue until its read ends.
export async function pruneSupersededProductGenerations(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const lease = requireLeaseOf(tenant, options.lease);
  const chunkSize = validateChunkSize(options.chunkSize ?? PRODUCT_FULL_APPLY_CHUNK_SIZE, { min: 25, max: 500 });
  const { meta, generationIds } = await readTransaction([META_STORE, GENERATION_STORE], async (tx) => {
    const storedMeta = await readMetaIn(tx, tenant);
    const ids = [];
    await new Promise((resolve, reject) => {
      const request = tx
        .objectStore(GENERATION_STORE)
        .index("byTenantGeneration")
        .openKeyCursor(IDBKeyRange.bound([tenant], [tenant, AFTER_ALL_KEYS]), "nextunique");
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) {
          resolve();
          return;
        }
        ids.push(cursor.key[1]);
        cursor.continue();
      };
      request.onerror = () => reject(request.error);
    });
    return { meta: storedMeta, generationIds: ids };
  });
  if (!meta) {
    return { pruned: [], deletedRows: 0 };
  }
  const keep = new Set(
    [meta.activeGenerationId, meta.preparingGenerationId, meta.previousGenerationId].map(text).filter(Boolean),
  );
  if (meta.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS) {
    keep.add(text(meta.baselineGenerationId));
  }
  const pruned = [];
  let deletedRows = 0;
  for (const generationId of generationIds) {
    if (keep.has(generationId)) {
      continue;
    }
    deletedRows += await deleteGenerationRows(tenant, lease, generationId, chunkSize);
    pruned.push(generationId);
  }
  return { pruned, deletedRows };
}

// ---------------------------------------------------------------------------------------------
// Incremental synchronisation.

export async function createProductIncrementalRun(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const decision = isRecord(options.decision) ? options.decision : {};
  const uploadBatchRevision = finiteOr(options.uploadBatchRevision, 0);
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE], async (tx) => {
    const meta = await readMetaIn(tx, tenant);
    if (meta?.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS || !text(meta.activeGenerationId)) {
      throw localSyncError("PRODUCT_INCREMENTAL_REPOSITORY_NOT_READY", "La incremental requiere una generacion activa.");
    }
    if (text(meta.preparingGenerationId)) {
      throw localSyncError("PRODUCT_INCREMENTAL_RECOVERY_REQUIRED", "Existe una generacion temporal que debe recuperarse primero.");
    }
    const stored = await readRunIn(tx, tenant, operationId);
    const activeGenerationId = text(meta.activeGenerationId);
    await mergeRunIn(
      tx,
      tenant,
      operationId,
      {
        ...leaseStampOf(options.lease),
        selectedMode: "incremental",
        executedMode: "incremental",
        status: "running",
        phase: "incremental_applying",
        uploadBatchRevision,
        activeGenerationIdAtStart: activeGenerationId,
        incrementalPageToken: null,
        lastAppliedIncrementalEventCursor: meta.confirmedFeedCursor ?? null,
        incrementalPagesApplied: 0,
        incrementalEventsRead: 0,
        selectionPolicyVersion: finiteOr(decision.selectionPolicyVersion ?? stored?.selectionPolicyVersion, 0),
        incrementalSelectionMaxAgeSeconds: finiteOr(
          decision.incrementalSelectionMaxAgeSeconds ?? stored?.incrementalSelectionMaxAgeSeconds,
          0,
        ),
        requestedMode: stored?.requestedMode ?? "auto",
      },
      stored,
    );
    meta.activeRunOperationId = operationId;
    meta.status = "incremental_applying";
    meta.requiredClassificationRevision = uploadBatchRevision;
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    return { activeGenerationId };
  });
}

export async function applyProductIncrementalPage(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const activeProducts = options.activeProducts ?? [];
  const deletedList = options.deletedCodes ?? [];
  if (!Array.isArray(activeProducts) || !Array.isArray(deletedList) || activeProducts.length + deletedList.length > INCREMENTAL_PAGE_LIMIT) {
    throw localSyncError("PRODUCT_INCREMENTAL_PAGE_INVALID", "La pagina incremental local es invalida.");
  }
  const before = await getProductSyncMeta(tenant);
  const activeGenerationId = text(before.activeGenerationId);
  if (before.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS || !activeGenerationId) {
    throw localSyncError("PRODUCT_INCREMENTAL_REPOSITORY_NOT_READY", "La incremental requiere una generacion activa.");
  }
  const rows = await cloudEntriesToGenerationRows(tenant, activeGenerationId, activeProducts);
  assertPageUnique(rows);
  const deletedCodes = new Set(deletedList.map(codeOfDeletion));
  const affected = new Set([...rows.map((row) => row.productCode), ...deletedCodes]);
  const coverage = isRecord(options.coverage) ? options.coverage : null;
  return fencedWrite(tenant, options.lease, [META_STORE, RUN_STORE, GENERATION_STORE, PENDING_STORE], async (tx) => {
    const [meta, run] = await Promise.all([readMetaIn(tx, tenant), readRunIn(tx, tenant, operationId)]);
    if (
      !run ||
      run.executedMode !== "incremental" ||
      text(meta?.activeGenerationId) !== text(run.activeGenerationIdAtStart) ||
      text(meta?.activeGenerationId) !== activeGenerationId
    ) {
      throw localSyncError("PRODUCT_INCREMENTAL_FENCE_MISMATCH", "La generacion activa cambio durante la incremental.");
    }
    const generationStore = tx.objectStore(GENERATION_STORE);
    const pendingStore = tx.objectStore(PENDING_STORE);
    let activeApplied = 0;
    for (const row of rows) {
      if (await putRowUnlessNewer(generationStore, row)) {
        activeApplied += 1;
      }
    }
    for (const code of deletedCodes) {
      generationStore.delete([tenant, activeGenerationId, code]);
    }
    const now = Date.now();
    let conflicts = 0;
    let covered = 0;
    // Every code's reads go out together: one round trip for the page, not one per code.
    const reads = await Promise.all(
      [...affected].map((code) =>
        Promise.all([requestToPromise(generationStore.get([tenant, activeGenerationId, code])), readPendingRowsOfProduct(tx, tenant, code)]),
      ),
    );
    for (const [base, pending] of reads) {
      for (const operation of pending ?? []) {
        if (!isEffectivePendingStatus(operation.status)) {
          continue;
        }
        const { record, result } = classifiedRecord(operation, base ?? null, activeGenerationId, now);
        conflicts += result === "conflict" ? 1 : 0;
        covered += result === "covered" ? 1 : 0;
        pendingStore.put(record);
      }
    }
    const runChanges = {
      incrementalPageToken: options.continuationToken ?? null,
      lastAppliedIncrementalEventCursor: options.lastEventCursor ?? run.lastAppliedIncrementalEventCursor ?? null,
      incrementalPagesApplied: finiteOr(run.incrementalPagesApplied, 0) + 1,
      incrementalEventsRead: finiteOr(run.incrementalEventsRead, 0) + finiteOr(options.eventsRead, 0),
      conflicts: finiteOr(run.conflicts, 0) + conflicts,
      coveredPendingOperations: finiteOr(run.coveredPendingOperations, 0) + covered,
    };
    meta.mirrorStatus = "stale";
    if (coverage) {
      if (
        coverage.coveredThroughCutoff !== true ||
        !text(coverage.confirmedFeedCursor) ||
        !text(coverage.confirmedCursorToken) ||
        !text(coverage.coverageConfirmedAt)
      ) {
        throw localSyncError("PRODUCT_INCREMENTAL_COVERAGE_INVALID", "La pagina final no contiene cobertura valida.");
      }
      meta.confirmedFeedCursor = coverage.confirmedFeedCursor;
      meta.confirmedCursorToken = coverage.confirmedCursorToken;
      meta.coverageConfirmedAt = coverage.coverageConfirmedAt;
      meta.lastSuccessfulProductSyncAt = coverage.coverageConfirmedAt;
      applyPageMetadata(meta, options.protocolMetadata);
      meta.status = "complete";
      meta.activeRunOperationId = null;
      meta.lastExecutedMode = "incremental";
      meta.lastFallbackReason = null;
      Object.assign(runChanges, {
        status: "complete",
        phase: "complete",
        finalCoverageToken: coverage.coverageToken ?? null,
        finalConfirmedCursorToken: coverage.confirmedCursorToken,
        finalConfirmedFeedCursor: coverage.confirmedFeedCursor,
        finalCoverageConfirmedAt: coverage.coverageConfirmedAt,
        completedAtLocal: now,
      });
    }
    await requestToPromise(tx.objectStore(META_STORE).put(meta));
    await mergeRunIn(tx, tenant, operationId, runChanges, run);
    return { activeApplied, deletedApplied: deletedCodes.size, conflicts, covered, complete: Boolean(coverage) };
  });
}

// ---------------------------------------------------------------------------------------------
// The products mirror.

// A row the mirror keeps though the effective catalogue has no product for it: a hidden product
// whose deletion still waits for the cloud (the deletion upload and the conflicts dialog find it
// there), and a local-only product of the desktop-offline mode.
function mirrorKeepsRow(row) {
  return (row.pendingDelete === true && row.synced === false) || isLocalOnlyProduct(row);
}

// The mirror is never emptied: the rows are replaced in the one transaction that reads the meta
// record first, and when the active generation or the pending revision moved since the catalogue
// was read, nothing is written and the mirror is marked stale, so the previous mirror (with any
// edit made meanwhile) stays readable until the next rebuild.
// `codes` (optional) names the only products that changed since the mirror was last ready: only
// their rows are rewritten, when the mirror is known to be in step for every other product (it
// was rebuilt from this generation at this pending revision); otherwise the whole mirror is.
export async function rebuildProductsMirror(tenantId, { codes = null } = {}) {
  const tenant = requireTenantId(tenantId);
  if (Array.isArray(codes) || codes instanceof Set) {
    try {
      const partial = await rebuildMirrorRowsOfCodes(tenant, [...new Set([...codes].map(text).filter(Boolean))]);
      if (partial) {
        return partial;
      }
    } catch {
      // The whole rebuild below settles whatever the partial one could not.
    }
  }
  const snapshot = await readTransaction([META_STORE, GENERATION_STORE, PENDING_STORE], async (tx) => {
    const meta = await readMetaIn(tx, tenant);
    if (meta?.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS) {
      return { meta, catalog: null };
    }
    const generationId = activeGenerationOf(meta);
    const pendingRows = await requestToPromise(tx.objectStore(PENDING_STORE).index("byTenant").getAll(tenant));
    const builder = createEffectiveCatalogBuilder(pendingRows ?? []);
    await readGenerationRows(tx, tenant, generationId, (rows) => builder.addBaseRows(rows));
    return { meta, catalog: builder.finish() };
  });
  if (!snapshot.catalog) {
    return { rebuilt: false, reason: "repository_legacy" };
  }
  const generationBefore = text(snapshot.meta.activeGenerationId);
  const revisionBefore = finiteOr(snapshot.meta.pendingOperationsRevision, 0);
  const products = snapshot.catalog.map((product) => {
    const id = firstText(product.id, product.localProductId);
    if (!id) {
      throw localSyncError("PRODUCT_MIRROR_LOCAL_ID_MISSING", "Un producto efectivo no tiene identificador local.");
    }
    return { ...product, id, kioscoId: tenant, tenantId: tenant, synced: product.synced !== false, pendingDelete: false };
  });
  try {
    return await replaceMirrorRows(tenant, products, generationBefore, revisionBefore);
  } catch (error) {
    // The transaction rolled back whole: the previous mirror is still there to read.
    await markMirrorFailure(tenant, text(error?.code) || text(error?.name) || "mirror_rebuild_failed").catch(() => {});
    throw error;
  }
}

function mirrorProductOf(tenant, product) {
  const id = firstText(product.id, product.localProductId);
  if (!id) {
    throw localSyncError("PRODUCT_MIRROR_LOCAL_ID_MISSING", "Un producto efectivo no tiene identificador local.");
  }
  return { ...product, id, kioscoId: tenant, tenantId: tenant, synced: product.synced !== false, pendingDelete: false };
}

// Answers null when the mirror is not known to be in step apart from `codes`.
async function rebuildMirrorRowsOfCodes(tenant, codes) {
  const snapshot = await readTransaction([META_STORE, GENERATION_STORE, PENDING_STORE], async (tx) => {
    const meta = await readMetaIn(tx, tenant);
    if (
      meta?.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS ||
      text(meta.mirrorSourceGenerationId) !== text(meta.activeGenerationId) ||
      finiteOr(meta.mirrorPendingRevision, -1) !== finiteOr(meta.pendingOperationsRevision, 0)
    ) {
      return null;
    }
    const generationId = activeGenerationOf(meta);
    const generationStore = tx.objectStore(GENERATION_STORE);
    const effective = await Promise.all(
      codes.map(async (code) => {
        const [base, pending] = await Promise.all([
          requestToPromise(generationStore.get([tenant, generationId, code])),
          readPendingRowsOfProduct(tx, tenant, code),
        ]);
        return [code, materializeEffectiveProduct(base ?? null, pending ?? [])];
      }),
    );
    return { meta, effective };
  });
  if (!snapshot) {
    return null;
  }
  const generationBefore = text(snapshot.meta.activeGenerationId);
  const revisionBefore = finiteOr(snapshot.meta.pendingOperationsRevision, 0);
  const products = snapshot.effective.map(([code, product]) => [code, product ? mirrorProductOf(tenant, product) : null]);
  return writeTransaction([META_STORE, PRODUCT_STORE], async (tx) => {
    const metaStore = tx.objectStore(META_STORE);
    const meta = await readMetaIn(tx, tenant);
    if (
      !meta ||
      text(meta.activeGenerationId) !== generationBefore ||
      finiteOr(meta.pendingOperationsRevision, 0) !== revisionBefore ||
      text(meta.mirrorSourceGenerationId) !== generationBefore ||
      finiteOr(meta.mirrorPendingRevision, -1) !== revisionBefore
    ) {
      return null;
    }
    const productStore = tx.objectStore(PRODUCT_STORE);
    const byBarcode = productStore.index("byKioscoBarcode");
    const current = await Promise.all(
      products.map(([code, product]) =>
        Promise.all([
          requestToPromise(byBarcode.get([tenant, code])),
          product ? requestToPromise(productStore.get(product.id)) : Promise.resolve(null),
          product && product.barcode !== code ? requestToPromise(byBarcode.get([tenant, product.barcode])) : Promise.resolve(null),
        ]),
      ),
    );
    const puts = [];
    products.forEach(([, product], position) => {
      for (const row of current[position]) {
        if (!row) {
          continue;
        }
        if (product && row.id === product.id && sameMirrorRow(row, product)) {
          continue;
        }
        if (!product && mirrorKeepsRow(row)) {
          continue;
        }
        if (!product || row.id !== product.id || row.barcode !== product.barcode) {
          productStore.delete(row.id);
        }
      }
      if (product && !(current[position][1] && sameMirrorRow(current[position][1], product))) {
        puts.push(product);
      }
    });
    for (const product of puts) {
      productStore.put(product);
    }
    meta.mirrorStatus = "ready";
    meta.mirrorLastRebuiltAtLocal = Date.now();
    meta.mirrorFailureReason = null;
    await requestToPromise(metaStore.put(meta));
    return { rebuilt: true, count: puts.length, mirrorStatus: "ready", partial: true };
  });
}

async function markMirrorFailure(tenant, reason) {
  await writeTransaction([META_STORE], async (tx) => {
    const meta = await readMetaIn(tx, tenant);
    if (meta) {
      meta.mirrorStatus = "stale";
      meta.mirrorFailureReason = reason;
      await requestToPromise(tx.objectStore(META_STORE).put(meta));
    }
  });
}

// A stored mirror row that already holds the product: rewriting it would only cost time (an
// incremental of a few changes then writes a few rows, not the whole catalogue).
function sameMirrorRow(stored, next) {
  const keys = Object.keys(next);
  if (keys.length !== Object.keys(stored).length) {
    return false;
  }
  for (const key of keys) {
    const a = stored[key];
    const b = next[key];
    if (a === b) {
      continue;
    }
    if (a && b && typeof a === "object" && typeof b === "object" && canonicalJson(a) === canonicalJson(b)) {
      continue;
    }
    return false;
  }
  return true;
}

function replaceMirrorRows(tenant, products, generationBefore, revisionBefore) {
  return writeTransaction([META_STORE, PRODUCT_STORE], async (tx) => {
    const metaStore = tx.objectStore(META_STORE);
    const meta = await readMetaIn(tx, tenant);
    if (
      !meta ||
      text(meta.activeGenerationId) !== generationBefore ||
      finiteOr(meta.pendingOperationsRevision, 0) !== revisionBefore
    ) {
      if (meta) {
        meta.mirrorStatus = "stale";
        meta.mirrorFailureReason = "generation_or_revision_changed";
        await requestToPromise(metaStore.put(meta));
      }
      return { rebuilt: false, count: 0, mirrorStatus: "stale" };
    }
    const productStore = tx.objectStore(PRODUCT_STORE);
    const byId = new Map(products.map((product) => [product.id, product]));
    const barcodes = new Set(products.map((product) => product.barcode));
    const stored = [];
    await readMirrorRows(tx, tenant, (rows) => stored.push(...rows));
    // Rows that go, or whose barcode changes, are deleted before any put, so the unique barcode
    // index never sees two rows of one barcode within the rebuild.
    const unchanged = new Set();
    for (const row of stored) {
      const next = byId.get(row.id);
      if (next && sameMirrorRow(row, next)) {
        unchanged.add(row.id);
        continue;
      }
      const keptAside = !next && mirrorKeepsRow(row) && !barcodes.has(row.barcode);
      if (keptAside) {
        continue;
      }
      if (!next || next.barcode !== row.barcode) {
        productStore.delete(row.id);
      }
    }
    for (const product of products) {
      if (!unchanged.has(product.id)) {
        productStore.put(product);
      }
    }
    meta.mirrorStatus = "ready";
    meta.mirrorSourceGenerationId = generationBefore;
    meta.mirrorPendingRevision = revisionBefore;
    meta.mirrorLastRebuiltAtLocal = Date.now();
    meta.mirrorFailureReason = null;
    await requestToPromise(metaStore.put(meta));
    return { rebuilt: true, count: products.length, mirrorStatus: "ready" };
  });
}

// ---------------------------------------------------------------------------------------------
// Failure record, and the records the sync screens and telemetry read and write.

export async function markProductSyncRunFailed(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const reason = text(options.reason) || "unknown";
  await writeTransaction([META_STORE, RUN_STORE], async (tx) => {
    const meta = await readMetaIn(tx, tenant);
    if (meta) {
      meta.status = "failed";
      meta.lastFailureReason = reason;
      await requestToPromise(tx.objectStore(META_STORE).put(meta));
    }
    await mergeRunIn(tx, tenant, operationId, { status: "failed", errorCode: reason });
  });
}

function isCompleteStatus(status) {
  return status === "complete" || status === "completed";
}

export async function readProductSyncUiPostflight(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = text(options.operationId);
  const uploadBatchRevision = Math.max(0, Math.trunc(finiteOr(options.uploadBatchRevision, 0)));
  const { meta, run, pending, lease } = await readTransaction([META_STORE, RUN_STORE, PENDING_STORE, LEASE_STORE], async (tx) => {
    const [storedMeta, storedRun, rows, storedLease] = await Promise.all([
      readMetaIn(tx, tenant),
      operationId ? readRunIn(tx, tenant, operationId) : Promise.resolve(null),
      requestToPromise(tx.objectStore(PENDING_STORE).index("byTenant").getAll(tenant)),
      requestToPromise(tx.objectStore(LEASE_STORE).get(leaseKey(tenant))),
    ]);
    return { meta: storedMeta ?? null, run: storedRun ?? null, pending: rows ?? [], lease: storedLease ?? null };
  });
  const groups = {
    pendingProductOperations: new Set(),
    pendingDeletes: new Set(),
    pendingStockSales: new Set(),
    pendingFiadoOperations: new Set(),
    productConflicts: new Set(),
    operationsCreatedAfterUploadBatch: new Set(),
  };
  for (const row of pending) {
    if (!isEffectivePendingStatus(row.status)) {
      continue;
    }
    const id = firstText(row.operationId, row.pendingRecordId);
    const type = text(row.operationType);
    if (type === "delete") {
      groups.pendingDeletes.add(id);
    } else if (type === "stock_delta_sale") {
      groups.pendingStockSales.add(id);
    } else if (type === "stock_delta_fiado") {
      groups.pendingFiadoOperations.add(id);
    } else {
      groups.pendingProductOperations.add(id);
    }
    if (row.status === "conflict" || row.reconciliationStatus === "conflict") {
      groups.productConflicts.add(id);
    }
    if (revisionOf(row) > uploadBatchRevision) {
      groups.operationsCreatedAfterUploadBatch.add(id);
    }
  }
  const repositoryMode = text(meta?.repositoryMode) || PRODUCT_REPOSITORY_MODE_LEGACY;
  const generations = repositoryMode === PRODUCT_REPOSITORY_MODE_GENERATIONS;
  const activeGenerationId = text(meta?.activeGenerationId) || null;
  const checkpointVerified =
    generations && Boolean(text(meta?.confirmedFeedCursor) && text(meta?.confirmedCursorToken) && text(meta?.coverageConfirmedAt));
  const status = text(meta?.status);
  const answer = {};
  for (const [key, ids] of Object.entries(groups)) {
    answer[key] = ids.size;
  }
  return {
    ...answer,
    pendingOperationsRevision: finiteOr(meta?.pendingOperationsRevision, 0),
    uploadBatchRevision,
    repositoryMode,
    activeGenerationId,
    activeGenerationIdVerified: generations && Boolean(activeGenerationId),
    confirmedFeedCursor: meta?.confirmedFeedCursor ?? null,
    checkpointVerified,
    coverageConfirmed: checkpointVerified,
    localCommitConfirmed: Boolean(run && isCompleteStatus(run.status) && checkpointVerified),
    fullPromoted:
      run?.executedMode !== "full" ||
      (text(run.preparingGenerationId) === text(activeGenerationId) && isCompleteStatus(run.status)),
    runDurableStatus: text(run?.status),
    runPhase: text(run?.phase),
    ownerLostBeforeCommit: /lease|fence/i.test(text(run?.errorCode)),
    recoveryRequired: Boolean(text(meta?.preparingGenerationId)) || status === "recovery_required" || status === "migration_failed",
    leaseState: text(lease?.state),
    leaseEpoch: finiteOr(run?.leaseEpoch, finiteOr(lease?.leaseEpoch, 0)),
    mirrorStatus: text(meta?.mirrorStatus),
    lastSuccessfulProductSyncAt: meta?.lastSuccessfulProductSyncAt ?? null,
  };
}

function postflightValue(value) {
  if (value === null || typeof value === "string" || typeof value === "boolean") {
    return value;
  }
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export async function persistProductSyncUiResult(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const result = isRecord(options.result) ? options.result : {};
  let postflight = null;
  if (isRecord(result.postflight)) {
    postflight = {};
    for (const key of POSTFLIGHT_KEYS) {
      const value = postflightValue(result.postflight[key]);
      if (value !== undefined) {
        postflight[key] = value;
      }
    }
  }
  const canShowUpdatedToast = result.canShowUpdatedToast === true;
  return writeTransaction([META_STORE, RUN_STORE], async (tx) => {
    const run = await readRunIn(tx, tenant, operationId);
    if (!run) {
      return { persisted: false, reason: "run_missing" };
    }
    await mergeRunIn(
      tx,
      tenant,
      operationId,
      {
        uiResultSchemaVersion: finiteOr(result.resultSchemaVersion, 0),
        uiFinalStatus: text(result.status) || "unknown",
        uiMessageKey: text(result.messageKey) || "sync_unknown",
        uiCanShowUpdatedToast: canShowUpdatedToast,
        uiPostflight: postflight,
        uiCategoryResults: isRecord(result.categoryResults) ? copyOf(result.categoryResults) : null,
        uiEntryPoint: text(result.entryPoint) || "unknown",
        uiDurationMs: finiteOr(result.durationMs, 0),
        uiFinishedAtClient: result.finishedAtClient ?? new Date().toISOString(),
      },
      run,
    );
    const meta = await readMetaIn(tx, tenant);
    if (meta) {
      meta.lastUiOperationId = operationId;
      meta.lastUiFinalStatus = text(result.status) || "unknown";
      meta.lastUiAttemptAtLocal = Date.now();
      if (canShowUpdatedToast && options.globalLastSuccessfulSyncAt) {
        meta.globalLastSuccessfulSyncAt = String(options.globalLastSuccessfulSyncAt);
      }
      await requestToPromise(tx.objectStore(META_STORE).put(meta));
    }
    return { persisted: true };
  });
}

export async function updateProductSyncTelemetryDelivery(tenantId, options = {}) {
  const tenant = requireTenantId(tenantId);
  const operationId = requireOperationId(options.operationId);
  const status = TELEMETRY_STATUSES.has(options.status) ? options.status : "failed_retryable";
  const eventIds = Array.from(
    new Set((Array.isArray(options.eventIds) ? options.eventIds : []).map(text).filter(Boolean)),
  ).slice(0, 20);
  const errorCode = text(options.errorCode);
  return writeTransaction([RUN_STORE], async (tx) => {
    const run = await readRunIn(tx, tenant, operationId);
    if (!run) {
      return { updated: false };
    }
    await mergeRunIn(
      tx,
      tenant,
      operationId,
      {
        telemetryEventIds: eventIds,
        telemetryDeliveryStatus: status,
        telemetryAttemptCount: finiteOr(run.telemetryAttemptCount, 0) + 1,
        telemetryLastAttemptAtLocal: Date.now(),
        telemetryLastErrorCode: errorCode ? errorCode.slice(0, 96) : null,
      },
      run,
    );
    return { updated: true };
  });
}

export async function readLatestProductSyncUiSummary(tenantId) {
  const tenant = requireTenantId(tenantId);
  const runs = await readTransaction([RUN_STORE], (tx) =>
    requestToPromise(
      tx.objectStore(RUN_STORE).index("byTenantUpdatedAt").getAll(IDBKeyRange.bound([tenant, -Infinity], [tenant, Infinity])),
    ),
  );
  let latest = null;
  for (const run of runs ?? []) {
    if (text(run.uiFinalStatus) && (!latest || finiteOr(run.updatedAtLocal, 0) >= finiteOr(latest.updatedAtLocal, 0))) {
      latest = run;
    }
  }
  if (!latest) {
    return null;
  }
  return {
    operationId: text(latest.operationId),
    status: text(latest.uiFinalStatus),
    messageKey: text(latest.uiMessageKey) || "sync_unknown",
    canShowUpdatedToast: latest.uiCanShowUpdatedToast === true,
    entryPoint: text(latest.uiEntryPoint) || "unknown",
    requestedMode: text(latest.requestedMode),
    selectedMode: text(latest.selectedMode),
    executedMode: text(latest.executedMode),
    durationMs: finiteOr(latest.uiDurationMs, 0),
    finishedAtClient: latest.uiFinishedAtClient ?? null,
    postflight: isRecord(latest.uiPostflight) ? copyOf(latest.uiPostflight) : null,
    categoryResults: isRecord(latest.uiCategoryResults) ? copyOf(latest.uiCategoryResults) : null,
  };
}

/**
 * Takes a product the cloud no longer has out of the local catalogue at once: its mirror rows
 * (hidden ones included) and its row of the active generation, in one transaction.
 */
export async function removeProductFromLocalCatalog(tenantId, productCode) {
  const tenant = requireTenantId(tenantId);
  const code = requireProductCode(productCode);
  return writeTransaction([META_STORE, PRODUCT_STORE, GENERATION_STORE], async (tx) => {
    const meta = await readMetaIn(tx, tenant);
    const productStore = tx.objectStore(PRODUCT_STORE);
    const rows = [];
    await readMirrorRows(tx, tenant, (page) => rows.push(...page));
    let removed = 0;
    for (const row of rows) {
      if (firstText(row.codigo, row.barcode) === code) {
        productStore.delete(row.id);
        removed += 1;
      }
    }
    const generationId = meta?.repositoryMode === PRODUCT_REPOSITORY_MODE_GENERATIONS ? text(meta.activeGenerationId) : "";
    if (generationId) {
      tx.objectStore(GENERATION_STORE).delete([tenant, generationId, code]);
    }
    return { removed };
  });
}
