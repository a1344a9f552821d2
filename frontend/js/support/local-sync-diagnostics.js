// What support may read of, and repair in, the local product-sync state, always with the user's
// consent given on this computer (see support-client.js): a sanitized report, and three narrow
// repairs, each in one IndexedDB transaction so that a failure leaves the data as it was.
//
// The report carries no price, cost, customer, password or token: every row is rebuilt from a
// fixed list of fields, never copied.

import { DB_NAME, DB_VERSION, STORES } from "../core/config.js";
import { openDatabase, requestToPromise, runLocalWriteTransaction } from "../core/storage/db.js";
import { isRecord } from "../core/values.js";

export const DIAGNOSTIC_REPORT_SCHEMA_VERSION = 3;

export const DEFAULT_DIAGNOSTIC_SECTIONS = Object.freeze({
  syncMeta: true,
  productSummary: true,
  localProducts: false,
  activeGeneration: false,
  pendingOperations: false,
  conflicts: true,
  syncRuns: false,
  tombstones: false,
  duplicates: false,
  comparison: false,
  pendingStockSales: true,
});

export const DIAGNOSTIC_LIMITS = Object.freeze({
  conflicts: 100,
  pendingStockSales: 200,
  products: 1000,
  generationRows: 1000,
  pendingOperations: 500,
  tombstones: 500,
  syncRuns: 100,
  stockRecoveryCandidates: 200,
  sweepCandidates: 1000,
});

export const ATLAS_REFRESH_EVENT = "kestrova:atlas-refresh";
export const ATLAS_REFRESH_TIMEOUT_MS = 120000;

export const DIAGNOSTIC_MESSAGES = Object.freeze({
  noBusiness: "No se pudo determinar el comercio de la sesion.",
  readFailed: "No se pudo leer IndexedDB.",
  directiveIncomplete: "La solicitud de mantenimiento local esta incompleta.",
  recordChanged: "El registro local ya no coincide con el diagnostico autorizado.",
  recoveryInvalid: "La recuperacion local no contiene operaciones validas.",
  sweepIncomplete: "La solicitud de limpieza local esta incompleta.",
  sweepListInvalid: "La lista de productos locales no es valida.",
  cloudNoBusiness: "No se pudo determinar el comercio para verificar Cloud.",
  // A sweep deletes what the cloud lacks, so it must never work from a partial or empty list.
  cloudListEmpty: "Cloud no devolvio productos de este comercio: no se elimina ningun producto local.",
  cloudListNotFromServer: "No se pudo leer el catalogo completo desde Cloud: no se elimina ningun producto local.",
  refreshTimedOut:
    "La actualizacion autoritativa no respondio a tiempo. Puede que todavia termine en segundo plano: revisa el catalogo en unos minutos.",
  refreshFailed: "No se pudo descargar el catalogo autoritativo desde Cloud.",
});

// Statuses of a pending record whose change the cloud already has or will never get: removing
// the record cannot lose a change that exists only on this computer. A conflict stands until
// someone keeps one side; support removing it is keeping the cloud's side, which the consent
// question names. Every other status (local_pending, upload_in_flight, retryable_pending,
// legacy_pending_unknown, blocked, or one unknown here) may hold a change never uploaded.
export const SINGLE_REPAIR_REMOVABLE_STATUSES = Object.freeze([
  "confirmed_waiting_reconciliation",
  "covered",
  "retired",
  "conflict",
]);

const STATUS_LABELS = Object.freeze({
  local_pending: "pendiente de subir",
  upload_in_flight: "subiendo",
  retryable_pending: "pendiente de reintento",
  legacy_pending_unknown: "pendiente sin verificar",
  blocked: "bloqueado",
  conflict: "en conflicto",
  confirmed_waiting_reconciliation: "confirmado por Cloud, pendiente de conciliar",
  covered: "ya incluido en Cloud",
  retired: "retirado",
});

const PENDING_COUNT_STATUSES = new Set(["local_pending", "retryable_pending", "legacy_pending_unknown"]);

// ---------------------------------------------------------------------------------------------
// Field rules.

export function textField(value, max = 160) {
  if (value === undefined || value === null) {
    return "";
  }
  return String(value).trim().slice(0, max);
}

function numberFrom(value) {
  if (value === null) {
    return 0;
  }
  if (typeof value === "number") {
    return value;
  }
  if (typeof value === "string") {
    return value.trim() === "" ? Number.NaN : Number(value);
  }
  return Number.NaN;
}

export function integerField(value) {
  const number = numberFrom(value);
  return Number.isSafeInteger(number) ? number : null;
}

export function numberField(value) {
  const number = numberFrom(value);
  return Number.isFinite(number) ? number : null;
}

function firstText(...values) {
  for (const value of values) {
    const candidate = textField(value, Number.MAX_SAFE_INTEGER);
    if (candidate) {
      return candidate;
    }
  }
  return "";
}

export function statusLabel(status) {
  const key = textField(status, 60);
  return STATUS_LABELS[key] ?? (key || "sin estado");
}

export function normalizeDiagnosticSections(sections) {
  if (!isRecord(sections)) {
    return { ...DEFAULT_DIAGNOSTIC_SECTIONS };
  }
  const normalized = {};
  for (const key of Object.keys(DEFAULT_DIAGNOSTIC_SECTIONS)) {
    normalized[key] = sections[key] === true;
  }
  return normalized;
}

function productCodeOf(product) {
  return firstText(product?.codigo, product?.barcode);
}

function productTenantOf(product) {
  return firstText(product?.kioscoId, product?.tenantId);
}

// ---------------------------------------------------------------------------------------------
// Report rows.

function productFields(product) {
  return {
    tenantId: textField(productTenantOf(product)),
    localProductId: textField(product?.id),
    productCode: textField(productCodeOf(product)),
    barcode: textField(product?.barcode),
    name: textField(firstText(product?.nombre, product?.name), 200),
    stock: numberField(product?.stock),
    syncVersion: integerField(product?.syncVersion),
    synced: product?.synced === true,
    pendingDelete: product?.pendingDelete === true,
    lastOperationId: textField(product?.lastOperationId),
  };
}

function generationFields(row) {
  const payload = isRecord(row?.payload) ? row.payload : null;
  const source = payload ?? row ?? {};
  return {
    generationId: textField(row?.generationId),
    productCode: textField(firstText(row?.productCode, productCodeOf(source))),
    localProductId: textField(firstText(payload?.id, row?.localProductId)),
    name: textField(firstText(source.nombre, source.name), 200),
    stock: numberField(source.stock),
    syncVersion: integerField(payload?.syncVersion ?? row?.syncVersion),
    sourceOperationId: textField(firstText(payload?.lastOperationId, row?.sourceOperationId)),
    versionStatus: textField(row?.versionStatus, 40),
  };
}

function pendingFields(row) {
  return {
    tenantId: textField(row?.tenantId),
    pendingRecordId: textField(row?.pendingRecordId, 200),
    operationId: textField(row?.operationId),
    productCode: textField(row?.productCode),
    operationType: textField(row?.operationType, 60),
    status: textField(row?.status, 60),
    conflictType: textField(row?.conflictType, 100),
    baseRemoteVersion: integerField(row?.baseRemoteVersion),
    resultRemoteVersion: integerField(row?.resultRemoteVersion),
    remoteVersion: integerField(row?.remoteVersion),
    reconciliationStatus: textField(row?.reconciliationStatus, 60),
    reconciliationReason: textField(row?.reconciliationReason, 120),
    lastMutationRevision: integerField(row?.lastMutationRevision),
  };
}

function conflictFields(row, productsByCode) {
  const snapshotCode = firstText(row?.localSnapshot?.codigo, row?.localSnapshot?.barcode);
  const productCode = firstText(row?.productCode, snapshotCode);
  const local = isRecord(row?.localSnapshot)
    ? row.localSnapshot
    : isRecord(row?.overlayPayload)
      ? row.overlayPayload
      : (productsByCode.get(productCode) ?? null);
  const cloud = isRecord(row?.cloudProduct) ? row.cloudProduct : isRecord(row?.remoteSnapshot) ? row.remoteSnapshot : null;
  const snapshotConflict = isRecord(local?.syncConflict) ? local.syncConflict : {};
  const retryCount = integerField(row?.retryCount);
  return {
    tenantId: textField(row?.tenantId),
    pendingRecordId: textField(row?.pendingRecordId, 200),
    conflictId: textField(firstText(row?.conflictId, row?.pendingRecordId, row?.operationId)),
    operationId: textField(row?.operationId),
    productCode: textField(productCode),
    productName: textField(firstText(local?.nombre, local?.name), 200),
    operationType: textField(row?.operationType, 40),
    status: textField(row?.status, 40),
    conflictType: textField(firstText(row?.conflictType, snapshotConflict.reason), 80),
    reconciliationStatus: textField(row?.reconciliationStatus, 60),
    reconciliationReason: textField(row?.reconciliationReason, 120),
    baseRemoteVersion: integerField(row?.baseRemoteVersion),
    remoteVersion: integerField(row?.remoteVersion ?? snapshotConflict.remoteVersion),
    localStock: numberField(local?.stock),
    localVersion: integerField(local?.syncVersion),
    cloudStock: numberField(cloud?.stock),
    cloudVersion: integerField(cloud?.syncVersion),
    retryCount: retryCount === null ? null : Math.max(0, retryCount),
    lastMutationRevision: integerField(row?.lastMutationRevision),
    createdLocallyAt: integerField(row?.createdLocallyAt),
  };
}

function receiptFields(receipt) {
  if (!isRecord(receipt)) {
    return null;
  }
  return { operationId: textField(receipt.operationId), syncVersion: integerField(receipt.syncVersion) };
}

function pendingStockSaleFields(row) {
  const payload = isRecord(row?.operationPayload) ? row.operationPayload : {};
  const changes = isRecord(row?.changes) ? row.changes : {};
  return {
    tenantId: textField(row?.tenantId),
    pendingRecordId: textField(row?.pendingRecordId, 200),
    operationId: textField(row?.operationId),
    effectId: textField(row?.effectId, 200),
    effectOrdinal: integerField(row?.effectOrdinal),
    effectCount: integerField(row?.effectCount),
    isOperationRoot: row?.isOperationRoot === true,
    saleId: textField(payload.idVenta),
    paymentType: textField(payload.tipoPago, 40),
    requestHash: textField(row?.requestHash, 200),
    productCode: textField(row?.productCode),
    localProductId: textField(row?.localProductId),
    operationType: "stock_delta_sale",
    baseRemoteVersion: integerField(row?.baseRemoteVersion),
    stockDelta: numberField(changes.stockDelta),
    gramsPending: numberField(changes.gramsPending),
    status: textField(row?.status, 60),
    conflictType: textField(row?.conflictType, 80),
    retryCount: integerField(row?.retryCount),
    createdLocallyAt: integerField(row?.createdLocallyAt),
    lastMutationRevision: integerField(row?.lastMutationRevision),
    uploadBatchOperationId: textField(row?.uploadBatchOperationId),
    inFlightAttemptId: textField(row?.inFlightAttemptId),
    backendReceipt: receiptFields(row?.backendReceipt),
    resultRemoteVersion: integerField(row?.resultRemoteVersion),
    reconciliationGenerationId: textField(row?.reconciliationGenerationId),
    reconciliationStatus: textField(row?.reconciliationStatus, 60),
    reconciliationReason: textField(row?.reconciliationReason, 120),
    remoteVersion: integerField(row?.remoteVersion),
    overlaySchemaVersion: integerField(row?.overlaySchemaVersion),
  };
}

function syncMetaFields(meta) {
  return {
    repositoryMode: textField(meta?.repositoryMode, 40),
    mirrorStatus: textField(meta?.mirrorStatus, 40),
    pendingOperationsRevision: integerField(meta?.pendingOperationsRevision),
    activeGenerationId: textField(meta?.activeGenerationId),
    lastSuccessfulSyncAt: textField(meta?.lastSuccessfulSyncAt, 80),
    lastErrorCode: textField(meta?.lastErrorCode, 100),
    recoveryRequired: meta?.recoveryRequired === true,
  };
}

function syncRunFields(run) {
  return {
    operationId: textField(run?.operationId),
    status: textField(run?.status, 60),
    phase: textField(run?.phase, 60),
    selectedMode: textField(run?.selectedMode, 40),
    preparingGenerationId: textField(run?.preparingGenerationId),
    errorCode: textField(run?.errorCode, 120),
    updatedAtLocal: integerField(run?.updatedAtLocal),
    completedAtLocal: integerField(run?.completedAtLocal),
  };
}

function isDeletedGenerationRow(row) {
  const payload = isRecord(row?.payload) ? row.payload : {};
  return row?.deleted === true || payload.deleted === true || payload.pendingDelete === true;
}

function isConflict(row) {
  return row?.status === "conflict" || row?.reconciliationStatus === "conflict";
}

// ---------------------------------------------------------------------------------------------
// Reading the local state.

function tenantKeyRange(tenant) {
  // Every [tenant, ...] key: an array sorts after any text, so [tenant, []] closes the range.
  return IDBKeyRange.bound([tenant], [tenant, []]);
}

async function readLocalState(tenant) {
  const db = await openDatabase();
  const storeNames = [
    STORES.productPendingOperations,
    STORES.products,
    STORES.productSyncMeta,
    STORES.productCatalogGenerations,
    STORES.productSyncRuns,
  ];
  const transaction = db.transaction(storeNames, "readonly");
  const finished = new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error ?? new Error(DIAGNOSTIC_MESSAGES.readFailed));
  });
  finished.catch(() => {});
  const read = (async () => {
    const [pending, products, meta, runs] = await Promise.all([
      requestToPromise(transaction.objectStore(STORES.productPendingOperations).index("byTenant").getAll(tenant)),
      requestToPromise(transaction.objectStore(STORES.products).index("byKiosco").getAll(tenant)),
      requestToPromise(transaction.objectStore(STORES.productSyncMeta).get(tenant)),
      requestToPromise(transaction.objectStore(STORES.productSyncRuns).getAll(tenantKeyRange(tenant))),
    ]);
    const activeGenerationId = textField(meta?.activeGenerationId, Number.MAX_SAFE_INTEGER);
    const generationRows = activeGenerationId
      ? await requestToPromise(
          transaction
            .objectStore(STORES.productCatalogGenerations)
            .index("byTenantGeneration")
            .getAll([tenant, activeGenerationId]),
        )
      : [];
    return { pending: pending ?? [], products: products ?? [], meta: meta ?? null, runs: runs ?? [], generationRows: generationRows ?? [] };
  })();
  const state = await read;
  await finished;
  return state;
}

export async function collectLocalSyncDiagnostics(tenantId, sections) {
  const tenant = textField(tenantId, Number.MAX_SAFE_INTEGER);
  if (!tenant) {
    throw new Error(DIAGNOSTIC_MESSAGES.noBusiness);
  }
  const switches = normalizeDiagnosticSections(sections);
  let local;
  try {
    local = await readLocalState(tenant);
  } catch (error) {
    throw error instanceof Error && error.message ? error : new Error(DIAGNOSTIC_MESSAGES.readFailed);
  }
  const { pending, products, meta, runs, generationRows } = local;
  const productsByCode = new Map();
  for (const product of products) {
    const code = productCodeOf(product);
    if (code && !productsByCode.has(code)) {
      productsByCode.set(code, product);
    }
  }
  const conflicts = pending.filter(isConflict);
  const stockSales = pending.filter((row) => row?.operationType === "stock_delta_sale");
  const exportedConflicts = conflicts.slice(0, DIAGNOSTIC_LIMITS.conflicts);
  const exportedStockSales = stockSales.slice(0, DIAGNOSTIC_LIMITS.pendingStockSales);

  const report = {
    schemaVersion: DIAGNOSTIC_REPORT_SCHEMA_VERSION,
    dbName: DB_NAME,
    dbVersion: DB_VERSION,
    tenantId: tenant,
    sections: switches,
    summary: {
      conflictCount: conflicts.length,
      exportedConflictCount: exportedConflicts.length,
      truncated: conflicts.length > exportedConflicts.length,
      pendingStockSaleCount: stockSales.length,
      exportedPendingStockSaleCount: exportedStockSales.length,
      pendingStockSalesTruncated: stockSales.length > exportedStockSales.length,
      pendingCount: pending.filter((row) => PENDING_COUNT_STATUSES.has(row?.status)).length,
      productCount: products.length,
      activeGenerationCount: generationRows.length,
      pendingOperationCount: pending.length,
    },
  };
  if (switches.syncMeta) {
    report.syncMeta = syncMetaFields(meta);
  }
  if (switches.conflicts) {
    report.conflicts = exportedConflicts.map((row) => conflictFields(row, productsByCode));
  }
  if (switches.pendingStockSales) {
    report.pendingStockSales = exportedStockSales.map(pendingStockSaleFields);
  }
  if (switches.localProducts) {
    report.localProducts = products.slice(0, DIAGNOSTIC_LIMITS.products).map(productFields);
  }
  if (switches.activeGeneration) {
    report.activeGeneration = generationRows.slice(0, DIAGNOSTIC_LIMITS.generationRows).map(generationFields);
  }
  if (switches.pendingOperations) {
    report.pendingOperations = pending.slice(0, DIAGNOSTIC_LIMITS.pendingOperations).map(pendingFields);
  }
  if (switches.syncRuns) {
    report.syncRuns = [...runs]
      .sort((a, b) => (integerField(b?.updatedAtLocal) ?? 0) - (integerField(a?.updatedAtLocal) ?? 0))
      .slice(0, DIAGNOSTIC_LIMITS.syncRuns)
      .map(syncRunFields);
  }
  if (switches.tombstones) {
    const tombstones = [
      ...products.filter((product) => product?.pendingDelete === true).map((product) => ({ source: "products", ...productFields(product) })),
      ...generationRows.filter(isDeletedGenerationRow).map((row) => ({ source: "generation", ...generationFields(row) })),
      ...pending.filter((row) => row?.operationType === "delete").map((row) => ({ source: "pending", ...pendingFields(row) })),
    ];
    report.tombstones = tombstones.slice(0, DIAGNOSTIC_LIMITS.tombstones);
  }
  if (switches.duplicates) {
    const byCode = new Map();
    for (const product of products) {
      const code = productCodeOf(product);
      if (!code) continue;
      if (!byCode.has(code)) byCode.set(code, []);
      byCode.get(code).push(product);
    }
    report.duplicates = [...byCode.entries()]
      .filter(([, rows]) => rows.length > 1)
      .slice(0, DIAGNOSTIC_LIMITS.products)
      .map(([code, rows]) => ({ productCode: textField(code), count: rows.length, rows: rows.map(productFields) }));
  }
  if (switches.comparison) {
    const localCodes = new Set(products.map(productCodeOf).filter(Boolean));
    const generationCodes = new Set(generationRows.map((row) => generationFields(row).productCode).filter(Boolean));
    const pendingCodes = new Set(pending.map((row) => textField(row?.productCode, Number.MAX_SAFE_INTEGER)).filter(Boolean));
    report.comparison = {
      localCount: localCodes.size,
      activeGenerationCount: generationCodes.size,
      onlyLocal: [...localCodes]
        .filter((code) => !generationCodes.has(code))
        .slice(0, DIAGNOSTIC_LIMITS.products)
        .map((code) => ({ productCode: textField(code), hasPendingOperation: pendingCodes.has(code) })),
      onlyActiveGeneration: [...generationCodes]
        .filter((code) => !localCodes.has(code))
        .slice(0, DIAGNOSTIC_LIMITS.generationRows),
    };
  }
  return report;
}

// ---------------------------------------------------------------------------------------------
// Repairs.

function repairTransaction(storeNames, body) {
  return runLocalWriteTransaction(storeNames, body);
}

/** Reads a pending record without changing anything, so the consent can say what it is. */
export async function peekPendingRecord(tenantId, pendingRecordId) {
  const tenant = textField(tenantId);
  const recordId = textField(pendingRecordId, 200);
  if (!tenant || !recordId) {
    return null;
  }
  const db = await openDatabase();
  const transaction = db.transaction([STORES.productPendingOperations], "readonly");
  const row = await requestToPromise(transaction.objectStore(STORES.productPendingOperations).get([tenant, recordId]));
  return row ?? null;
}

export async function applyAtlasDirective(tenantId, directive) {
  const source = isRecord(directive) ? directive : {};
  const tenant = textField(tenantId);
  const pendingRecordId = textField(source.pendingRecordId, 200);
  const operationId = textField(source.operationId);
  const productCode = textField(source.productCode);
  if (!tenant || !pendingRecordId || !operationId || !productCode) {
    throw new Error(DIAGNOSTIC_MESSAGES.directiveIncomplete);
  }
  return repairTransaction([STORES.productPendingOperations], async (tx) => {
    const store = tx.objectStore(STORES.productPendingOperations);
    const row = await requestToPromise(store.get([tenant, pendingRecordId]));
    if (!row) {
      return { removed: false, alreadyMissing: true, pendingRecordId, productCode };
    }
    if (
      textField(row.tenantId) !== tenant ||
      textField(row.pendingRecordId, 200) !== pendingRecordId ||
      textField(row.operationId) !== operationId ||
      textField(row.productCode) !== productCode
    ) {
      throw new Error(DIAGNOSTIC_MESSAGES.recordChanged);
    }
    if (!SINGLE_REPAIR_REMOVABLE_STATUSES.includes(row.status)) {
      throw new Error(
        `El registro local tiene un cambio que todavia no llego a Cloud (estado: ${statusLabel(row.status)}). No se elimina.`,
      );
    }
    await requestToPromise(store.delete([tenant, pendingRecordId]));
    return {
      removed: true,
      alreadyMissing: false,
      pendingRecordId,
      operationId,
      productCode,
      previousStatus: textField(row.status, 60),
      previousReconciliationStatus: textField(row.reconciliationStatus, 60),
    };
  });
}

function isConfirmedStockSale(row, tenant, operationId) {
  const receipt = isRecord(row?.backendReceipt) ? row.backendReceipt : null;
  return (
    Boolean(row) &&
    row.tenantId === tenant &&
    row.operationType === "stock_delta_sale" &&
    row.status === "confirmed_waiting_reconciliation" &&
    row.reconciliationStatus === "reconciliation_pending" &&
    receipt !== null &&
    operationId !== "" &&
    textField(receipt.operationId) === operationId &&
    Number.isSafeInteger(receipt.syncVersion)
  );
}

export async function applyConfirmedStockRecovery(tenantId, candidates) {
  const tenant = textField(tenantId);
  const list = Array.isArray(candidates) ? candidates : [];
  if (!tenant || list.length < 1 || list.length > DIAGNOSTIC_LIMITS.stockRecoveryCandidates) {
    throw new Error(DIAGNOSTIC_MESSAGES.recoveryInvalid);
  }
  return repairTransaction([STORES.productPendingOperations], async (tx) => {
    const store = tx.objectStore(STORES.productPendingOperations);
    const removed = [];
    const skipped = [];
    for (const candidate of list) {
      const pendingRecordId = textField(candidate?.pendingRecordId, 200);
      const operationId = textField(candidate?.operationId);
      const row = pendingRecordId ? await requestToPromise(store.get([tenant, pendingRecordId])) : null;
      if (isConfirmedStockSale(row, tenant, operationId)) {
        await requestToPromise(store.delete([tenant, pendingRecordId]));
        removed.push({ pendingRecordId, operationId, productCode: textField(row.productCode) });
      } else {
        skipped.push({ pendingRecordId, operationId, reason: "no_confirmed_backend_row" });
      }
    }
    return { ok: true, requestedCount: list.length, removedCount: removed.length, skippedCount: skipped.length, removed, skipped };
  });
}

// A product row that still carries a change of its own (never uploaded, or a deletion waiting
// for the cloud) is pending even when no pending record names it yet.
function carriesLocalChange(product) {
  return (
    product?.synced === false ||
    product?.pendingDelete === true ||
    isRecord(product?.pendingSyncOperation) ||
    isRecord(product?.pendingDeleteOperation)
  );
}

function cloudCodeSet(cloudProductCodes) {
  const list = cloudProductCodes instanceof Set ? [...cloudProductCodes] : Array.isArray(cloudProductCodes) ? cloudProductCodes : [];
  return new Set(list.map((code) => textField(code, Number.MAX_SAFE_INTEGER)).filter(Boolean));
}

export async function applyAtlasSweepDirective(tenantId, directive, cloudProductCodes) {
  const tenant = textField(tenantId);
  const list = Array.isArray(directive?.candidates) ? directive.candidates : [];
  if (!tenant || list.length < 1 || list.length > DIAGNOSTIC_LIMITS.sweepCandidates) {
    throw new Error(DIAGNOSTIC_MESSAGES.sweepIncomplete);
  }
  const wanted = new Map();
  for (const candidate of list) {
    const localProductId = textField(candidate?.localProductId, Number.MAX_SAFE_INTEGER);
    const productCode = textField(candidate?.productCode, Number.MAX_SAFE_INTEGER);
    if (!localProductId || !productCode) {
      throw new Error(DIAGNOSTIC_MESSAGES.sweepListInvalid);
    }
    wanted.set(localProductId, productCode);
  }
  const cloudCodes = cloudCodeSet(cloudProductCodes);
  if (cloudCodes.size === 0) {
    throw new Error(DIAGNOSTIC_MESSAGES.cloudListEmpty);
  }
  return repairTransaction([STORES.products, STORES.productPendingOperations], async (tx) => {
    const pendingRows = await requestToPromise(tx.objectStore(STORES.productPendingOperations).index("byTenant").getAll(tenant));
    const pendingCodes = new Set((pendingRows ?? []).map((row) => textField(row?.productCode, Number.MAX_SAFE_INTEGER)).filter(Boolean));
    const products = tx.objectStore(STORES.products);
    const counts = { removedCount: 0, cloudPresentCount: 0, pendingSkippedCount: 0, changedSkippedCount: 0 };
    const removedProductCodes = [];
    for (const [localProductId, productCode] of wanted) {
      if (cloudCodes.has(productCode)) {
        counts.cloudPresentCount += 1;
        continue;
      }
      if (pendingCodes.has(productCode)) {
        counts.pendingSkippedCount += 1;
        continue;
      }
      const product = await requestToPromise(products.get(localProductId));
      if (!product || productTenantOf(product) !== tenant || productCodeOf(product) !== productCode) {
        counts.changedSkippedCount += 1;
        continue;
      }
      if (cloudCodes.has(textField(product.barcode, Number.MAX_SAFE_INTEGER))) {
        counts.cloudPresentCount += 1;
        continue;
      }
      if (carriesLocalChange(product)) {
        counts.pendingSkippedCount += 1;
        continue;
      }
      await requestToPromise(products.delete(localProductId));
      counts.removedCount += 1;
      removedProductCodes.push(productCode);
    }
    return { ...counts, requestedCount: wanted.size, removedProductCodes };
  });
}

// ---------------------------------------------------------------------------------------------
// The cloud side.

/**
 * The codes of every product document of the business, read from the server itself: a list
 * from the local cache may be partial, and the sweep deletes what the list lacks.
 */
export async function readCloudProductCodes(tenantId, { firestore, db }) {
  const tenant = textField(tenantId, Number.MAX_SAFE_INTEGER);
  if (!tenant) {
    throw new Error(DIAGNOSTIC_MESSAGES.cloudNoBusiness);
  }
  if (typeof firestore?.getDocsFromServer !== "function") {
    throw new Error(DIAGNOSTIC_MESSAGES.cloudListNotFromServer);
  }
  const snapshot = await firestore.getDocsFromServer(firestore.collection(db, "tenants", tenant, "productos"));
  if (snapshot?.metadata?.fromCache !== false) {
    throw new Error(DIAGNOSTIC_MESSAGES.cloudListNotFromServer);
  }
  const codes = new Set();
  for (const row of snapshot.docs ?? []) {
    const data = row.data() ?? {};
    for (const value of [row.id, data.codigo, data.barcode]) {
      const code = textField(value, Number.MAX_SAFE_INTEGER);
      if (code) codes.add(code);
    }
  }
  if (codes.size === 0) {
    throw new Error(DIAGNOSTIC_MESSAGES.cloudListEmpty);
  }
  return [...codes];
}

/**
 * Asks the panel to reload the catalogue from the cloud and waits for its answer. A panel that
 * does not answer in time may still finish later, and the message says so.
 */
export function requestAuthoritativeCatalogReload(productCodes, { timeoutMs = ATLAS_REFRESH_TIMEOUT_MS, target } = {}) {
  const page = target ?? globalThis.window ?? globalThis;
  const codes = [...new Set((Array.isArray(productCodes) ? productCodes : []).map((code) => textField(code)).filter(Boolean))];
  return new Promise((resolve, reject) => {
    let settled = false;
    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      settle(value);
    };
    const timer = setTimeout(() => finish(reject, new Error(DIAGNOSTIC_MESSAGES.refreshTimedOut)), timeoutMs);
    const EventClass = page.CustomEvent ?? globalThis.CustomEvent;
    page.dispatchEvent(
      new EventClass(ATLAS_REFRESH_EVENT, {
        detail: {
          productCodes: codes,
          resolve: (answer) => finish(resolve, answer),
          reject: (error) =>
            finish(reject, error instanceof Error ? error : new Error(textField(error?.message ?? error, 300) || DIAGNOSTIC_MESSAGES.refreshFailed)),
        },
      }),
    );
  });
}
