// The product synchronisation the screens start (syncProductsFromCloudForCurrentKiosco), the
// upload step it runs first under the sync lease, and the upload of the pending product changes
// that step uses. The pull is registered with the panel, where the catalogue import also finds it.

import { CLIENT_BUILD_INFO } from "../core/build-info.js";
import { getCloudCallable, callCloudFunction } from "../core/cloud/cloud_functions.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { deleteProductById, getUnsyncedProductsByKiosco } from "../products/product_store.js";
import { isDesktopOfflineSession } from "../catalog/desktop_offline_product_policy.js";
import {
  listProductPendingOperationsThroughRevision,
  markProductPendingOperationConfirmed,
} from "../catalog/product_catalog_repository.js";
import { mapDeleteMutationConflict, persistPendingDeleteConflict } from "../products/product_deletion.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { runProductGenerationalSync } from "./product_generational_sync.js";
import {
  SESSION_EXPIRED_MESSAGE,
  mapCallableError,
  normalizePendingDeleteOperation,
  productCodeOf,
  resolveProductSession,
  sessionTenantId,
  syncProductBatch,
} from "../products/product_records.js";
import { text } from "../core/values.js";

export const SIGN_IN_REQUIRED_FOR_SYNC_MESSAGE = "Inicia sesion nuevamente para sincronizar productos.";
const DESKTOP_OFFLINE_SKIP_MESSAGE = "La sincronizacion de productos con cloud no aplica en modo Desktop offline.";
const CONFLICTS_MESSAGE = "Hay productos con conflictos de version que requieren revision.";
const DELETE_CONFLICT_MESSAGE = "El producto cambio en Cloud. Confirma si deseas conservarlo o eliminarlo igualmente.";
const UPLOAD_STATUSES = new Set(["local_pending", "retryable_pending"]);
const STILL_PENDING_STATUSES = new Set(["local_pending", "retryable_pending", "legacy_pending_unknown"]);

// The cloud SDK loads on first use, never at a desktop-offline panel's start.
async function signedInCloudUser() {
  try {
    const { config } = await loadCloudSdk();
    await config.ensureFirebaseAuth();
    return config.firebaseAuth.currentUser ?? null;
  } catch {
    return null;
  }
}

function asSet(values) {
  if (!values) {
    return null;
  }
  return new Set([...values].map(text).filter(Boolean));
}

// ---------------------------------------------------------------------------------------------
// Pending product upload.

function operationIdOfRow(row) {
  return text(row.pendingDeleteOperation?.operationId) || text(row.pendingSyncOperation?.operationId);
}

function operationTypeOfRow(row) {
  return row.pendingDelete === true ? "delete" : text(row.pendingSyncOperation?.operationType);
}

/** Uploads the business's unsynchronised products: deletions one by one, then creations and updates. */
export async function syncPendingProducts(options = {}) {
  const session = await resolveProductSession();
  if (!session) {
    return { ok: false, error: SESSION_EXPIRED_MESSAGE, requiresLogin: true };
  }
  const tenantId = sessionTenantId(session);
  const allowedIds = asSet(options.allowedOperationIds);
  const allowedTypes = asSet(options.operationTypes);
  const rows = (await getUnsyncedProductsByKiosco(tenantId)).filter((row) => {
    if (allowedIds && !allowedIds.has(operationIdOfRow(row))) {
      return false;
    }
    return !allowedTypes || allowedTypes.has(operationTypeOfRow(row));
  });
  if (rows.length === 0) {
    return { ok: true, syncedCount: 0, pendingCount: 0, message: "No hay productos pendientes para sincronizar." };
  }
  const user = await signedInCloudUser();
  if (!user || (options.authoritativeBackendAttempt !== true && globalThis.navigator?.onLine === false)) {
    return { ok: false, error: "No hay sesion valida para sincronizar." };
  }
  let lastError = "";
  let deleted = 0;
  for (const row of rows.filter((candidate) => candidate.pendingDelete === true)) {
    const code = productCodeOf(row);
    const descriptor = normalizePendingDeleteOperation(row.pendingDeleteOperation);
    const payload = {
      codigo: code,
      deleteSource: "sync_pending_delete",
      deleteReason: "manual_pending_delete_sync",
      requireRecentSalesSync: true,
    };
    if (descriptor) {
      Object.assign(payload, { protocolVersion: 2, operationId: descriptor.operationId, baseRemoteVersion: descriptor.baseRemoteVersion });
    }
    try {
      const answer = await callCloudFunction("deleteProductByCode", payload);
      const version = Number(answer?.syncVersion);
      await markProductPendingOperationConfirmed(tenantId, {
        operationId: descriptor?.operationId ?? "",
        productCode: code,
        resultRemoteVersion: Number.isInteger(version) ? version : 0,
        backendReceipt: answer && typeof answer === "object" ? answer : null,
      });
      await deleteProductById(row.id);
      deleted += 1;
    } catch (error) {
      const conflict = mapDeleteMutationConflict(error, descriptor);
      if (conflict) {
        await persistPendingDeleteConflict(session, row, descriptor, conflict).catch(() => {});
        lastError = DELETE_CONFLICT_MESSAGE;
      } else {
        lastError = `Cloud no confirmo la eliminacion: ${mapCallableError(error)}`;
      }
    }
  }
  let updated = 0;
  const upserts = rows.filter((row) => row.pendingDelete !== true);
  if (upserts.length > 0) {
    try {
      const batch = await syncProductBatch(upserts, tenantId);
      updated += batch.syncedCount;
      if (batch.conflicts.length > 0) {
        lastError = CONFLICTS_MESSAGE;
      }
    } catch (error) {
      lastError = mapCallableError(error);
    }
  }
  if (updated + deleted === 0 && lastError) {
    return { ok: false, error: lastError };
  }
  const pendingCount = (await getUnsyncedProductsByKiosco(tenantId).catch(() => [])).length;
  return {
    ok: true,
    syncedCount: updated + deleted,
    pendingCount,
    message: `Sincronizacion productos: ${updated} actualizados, ${deleted} eliminados.`,
  };
}

// ---------------------------------------------------------------------------------------------
// Upload step of the synchronisation.

async function uploadPendingSalesByIds(saleIds) {
  const { syncPendingSales } = await import("../sales/sales.js");
  return syncPendingSales({ allowedSaleIds: saleIds, authoritativeBackendAttempt: true });
}

/** Uploads the pending operations up to the upload batch revision and answers the upload summary. */
export async function uploadPendingProductOperationsForModernSync({ tenantId, throughRevision } = {}) {
  const session = await resolveProductSession();
  const zero = { confirmed: 0, pending: 0, conflicts: 0 };
  if (!session || sessionTenantId(session) !== text(tenantId)) {
    return { ...zero, fatalError: true, error: "El tenant del lote pendiente no coincide con la sesion." };
  }
  const through = Math.max(0, Math.floor(Number(throughRevision) || 0));
  const listed = await listProductPendingOperationsThroughRevision(tenantId, { throughRevision: through });
  const upserts = new Set();
  const sales = new Set();
  const deletions = new Set();
  for (const row of listed) {
    const operationId = text(row.operationId);
    if (!UPLOAD_STATUSES.has(row.status) || !operationId) {
      continue;
    }
    const type = text(row.operationType);
    if (type === "stock_delta_sale" || type === "stock_delta_fiado") {
      if (operationId.startsWith("sale:")) {
        sales.add(operationId.slice("sale:".length));
      }
    } else if (type === "delete") {
      deletions.add(operationId);
    } else if (type === "create" || type === "update") {
      upserts.add(operationId);
    }
  }
  const partialErrors = [];
  const run = async (group, fallback, upload) => {
    if (group.size === 0) {
      return;
    }
    try {
      const answer = await upload();
      if (answer?.ok === false) {
        partialErrors.push(text(answer.error) || fallback);
      }
    } catch (error) {
      partialErrors.push(text(error?.message) || fallback);
    }
  };
  await run(upserts, "upload_productos", () =>
    syncPendingProducts({
      force: true,
      allowedOperationIds: upserts,
      operationTypes: new Set(["create", "update"]),
      authoritativeBackendAttempt: true,
    }),
  );
  await run(sales, "upload_ventas", () => uploadPendingSalesByIds(sales));
  await run(deletions, "upload_bajas", () =>
    syncPendingProducts({
      force: true,
      allowedOperationIds: deletions,
      operationTypes: new Set(["delete"]),
      authoritativeBackendAttempt: true,
      skipSalesGuard: true,
    }),
  );
  const after = await listProductPendingOperationsThroughRevision(tenantId, { throughRevision: through });
  const statusesById = new Map();
  for (const row of after) {
    const id = text(row.operationId) || text(row.pendingRecordId);
    if (!statusesById.has(id)) {
      statusesById.set(id, new Set());
    }
    statusesById.get(id).add(row.status);
  }
  const summary = { ...zero, fatalError: false };
  for (const statuses of statusesById.values()) {
    if (statuses.has("conflict")) {
      summary.conflicts += 1;
    } else if ([...statuses].some((status) => STILL_PENDING_STATUSES.has(status))) {
      summary.pending += 1;
    } else if (statuses.has("confirmed_waiting_reconciliation")) {
      summary.confirmed += 1;
    }
  }
  if (partialErrors.length > 0) {
    summary.partialErrors = partialErrors.slice(0, 5);
  }
  return summary;
}

// ---------------------------------------------------------------------------------------------
// Entry point of the screens.

export async function syncProductsFromCloudForCurrentKiosco({ forceFull = false, onStatus } = {}) {
  const session = await resolveProductSession();
  if (!session) {
    return { ok: false, error: "Sesion expirada." };
  }
  if (isDesktopOfflineSession(session)) {
    return { ok: true, skipped: true, syncedCount: 0, message: DESKTOP_OFFLINE_SKIP_MESSAGE };
  }
  const tenantId = sessionTenantId(session);
  if (!tenantId) {
    return { ok: false, error: "No se pudo identificar el negocio actual." };
  }
  // A cloud session whose cloud sign-in is gone cannot synchronise: it is told so, never ok.
  if (!(await signedInCloudUser())) {
    return {
      ok: false,
      skipped: true,
      requiresLogin: true,
      reason: "cloud_sign_in_required",
      syncedCount: 0,
      error: SIGN_IN_REQUIRED_FOR_SYNC_MESSAGE,
    };
  }
  return runProductGenerationalSync({
    tenantId,
    requestedMode: forceFull ? "force_full_user" : "auto",
    callPrepareProductSync: getCloudCallable("prepareProductSync"),
    callSyncProductsFromAudit: getCloudCallable("syncProductsFromAudit"),
    callBeginProductFullSync: getCloudCallable("beginProductFullSync"),
    uploadPendingOperations: uploadPendingProductOperationsForModernSync,
    clientVersion: text(CLIENT_BUILD_INFO?.clientBuildId) || "desktop-unknown",
    pageSize: 100,
    includeRemoteProductCount: true,
    onStatus,
  });
}

registerPanelScreens({ syncProductsFromCloudForCurrentKiosco });
