// The business's local product catalogue as the rest of the application reads it, and the local
// journal of product changes the cloud has not yet absorbed: the product sync meta record, the
// read facade (mirror, local-only or generation plus overlay), the overlay rule that lays pending
// operations over a base row, and the operations that confirm, retire, complete or drop pending
// rows or store a product the cloud has just confirmed.

import { STORES } from "./config.js";
import { buildInitialProductSyncMeta, openDatabase, requestToPromise } from "./db.js";
import { isLocalOnlyProduct, materializeDesktopOfflineProductForRead } from "./desktop_offline_product_policy.js";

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

function text(value) {
  if (value === undefined || value === null) {
    return "";
  }
  return String(value).trim();
}

function isObject(value) {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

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
async function writeTransaction(storeNames, body) {
  const db = await openDatabase();
  const transaction = db.transaction(storeNames, "readwrite");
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
  const source = isObject(row) ? row : {};
  const normalized = { ...source };
  normalized.tenantId = requireTenantId(source.tenantId);
  normalized.generationId = validateGenerationId(source.generationId);
  normalized.productCode = requireProductCode(source.productCode);
  normalized.syncVersion = validateRemoteVersion(source.syncVersion);
  normalized.payload = isObject(source.payload) ? { ...source.payload } : {};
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
  const payload = isObject(row?.payload) ? row.payload : {};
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
  if (isObject(row.overlayPayload)) {
    return row.overlayPayload;
  }
  return isObject(row.localSnapshot) ? row.localSnapshot : null;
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
    const changes = isObject(row.changes) ? row.changes : {};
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
    (row) => isObject(row) && isEffectivePendingStatus(row.status),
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
      const receipt = isObject(backendReceipt)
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

export async function putAuthoritativeProductInLocalCatalog(product) {
  const source = isObject(product) ? product : {};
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
  await writeTransaction(storeNames, async (tx) => {
    tx.objectStore(STORES.products).put(canonical);
    if (!generations) {
      return;
    }
    const generationStore = tx.objectStore(STORES.productCatalogGenerations);
    const existing = await requestToPromise(generationStore.get([tenant, generationId, productCode]));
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
  });
  return canonical;
}
