// Deleting and restoring products. A product may only disappear from the cloud once every local
// sale that contains it has reached the cloud, and a deletion made against an old cloud version
// waits for the owner's confirmation. Without the network a product is hidden locally and its
// deletion travels with the next product sync.

import { callCloudFunction, getCloudErrorCode, getCloudErrorDetails, isCloudOutcomeUnknownError, isCloudUnreachableError } from "../core/cloud/cloud_functions.js";
import { STORES } from "../core/config.js";
import { followProductStock } from "./stock_alert_summary.js";
import {
  getSaleItemsBySaleId,
  getUnsyncedSalesByKiosco,
  requestToPromise,
  runLocalWriteTransaction,
} from "../core/storage/db.js";
import { deleteProductById, getProductById, putProduct } from "./product_store.js";
import { isDesktopOfflineSession } from "../catalog/desktop_offline_product_policy.js";
import {
  markProductPendingOperationConfirmed,
  retireLocalProductPendingOperations,
} from "../catalog/product_catalog_repository.js";
import {
  PRODUCT_NOT_FOUND_MESSAGE,
  applyNormalizedToStoredProduct,
  canUseCloudNow,
  isOwnerSession,
  mapCallableError,
  normalizePendingDeleteOperation,
  normalizeProduct,
  productCodeOf,
  readCloudProductDocument,
  resolveProductSession,
  resolveUserLabel,
  sessionTenantId,
} from "./product_records.js";
import { isRecord, text } from "../core/values.js";

const VERSION_REFUSAL_REASONS = new Set(["remote_version_mismatch", "remote_state_inconsistent"]);

function reportProgress(onProgress, step, details) {
  if (typeof onProgress !== "function") {
    return;
  }
  try {
    onProgress(step, details);
  } catch {
    // A screen's progress display never stops the deletion.
  }
}

function sessionExpired() {
  return { ok: false, error: "Sesion expirada. Inicia sesion nuevamente.", requiresLogin: true };
}

function productLabel(product) {
  return text(product?.nombre) || text(product?.name) || productCodeOf(product);
}

function versionOrNull(value) {
  if (value === undefined || value === null || value === "") {
    return null;
  }
  const number = Number(value);
  return Number.isInteger(number) ? number : null;
}

// ---------------------------------------------------------------------------------------------
// The sale upload the guard runs. It belongs to the selling module, which registers it here when
// it loads (registerPendingSalesUploader(syncPendingSales)); the deletion module does not import
// it, so neither module needs the other to load.

let pendingSalesUploader = null;

/**
 * The sale upload the deletion guard runs before a cloud deletion: upload(options) answering
 * {ok, error?}; options {refreshHeartbeatWhenEmpty: true} when nothing of the product is pending.
 * Registering anything but a function removes it.
 */
export function registerPendingSalesUploader(upload) {
  pendingSalesUploader = typeof upload === "function" ? upload : null;
}

export function hasPendingSalesUploader() {
  return pendingSalesUploader !== null;
}

async function runPendingSalesUpload(options) {
  if (!pendingSalesUploader) {
    return { ok: false, unavailable: true, error: "La subida de ventas pendientes no esta disponible." };
  }
  try {
    const answer = await pendingSalesUploader(options);
    if (answer && answer.ok === false) {
      return { ok: false, error: text(answer.error) || "No se pudieron sincronizar las ventas pendientes." };
    }
    return { ok: true };
  } catch (error) {
    return { ok: false, error: text(error?.message) || "No se pudieron sincronizar las ventas pendientes." };
  }
}

// Unsynced sales of the business that hold a line of the product, each with its user.
async function unsyncedSalesUsingProduct(tenantId, code) {
  const sales = await getUnsyncedSalesByKiosco(tenantId);
  const found = [];
  for (const sale of sales) {
    const items = Array.isArray(sale.items) && sale.items.length > 0 ? sale.items : await getSaleItemsBySaleId(sale.id);
    const uses = items.some((item) => (text(item?.barcode) || text(item?.codigo)) === code);
    if (uses) {
      found.push({ saleId: sale.id, userId: text(sale.userId) });
    }
  }
  return found;
}

/** Pending-sales guard of a cloud deletion: {ok} or {ok: false, error}. */
export async function ensureProductSalesSynchronizedBeforeDelete(session, product) {
  const code = productCodeOf(product);
  if (!session || isDesktopOfflineSession(session) || !code) {
    return { ok: true };
  }
  const tenantId = sessionTenantId(session);
  const label = productLabel(product);
  const userId = text(session.userId) || text(session.uid);
  const using = await unsyncedSalesUsingProduct(tenantId, code);
  const reachable = await canUseCloudNow(session);
  if (using.length === 0) {
    if (!reachable || !pendingSalesUploader) {
      // Nothing of this product waits for the cloud; without the selling module there is no
      // heartbeat to refresh either.
      return { ok: true };
    }
    const upload = await runPendingSalesUpload({ refreshHeartbeatWhenEmpty: true });
    if (!upload.ok) {
      return { ok: false, error: `No se pudo validar la sincronizacion de ventas antes de eliminar ${label}. ${upload.error}` };
    }
    return { ok: true };
  }
  const others = using.filter((sale) => sale.userId !== userId);
  if (others.length > 0) {
    return {
      ok: false,
      error: `No se puede eliminar ${label}. Hay ${others.length} venta(s) pendiente(s) de otro usuario con ese producto. Sincroniza esas ventas con la sesion correspondiente.`,
    };
  }
  if (!reachable) {
    return {
      ok: false,
      error: `No se puede eliminar ${label} porque hay ${using.length} venta(s) pendiente(s) de sincronizar con ese producto.`,
    };
  }
  const upload = await runPendingSalesUpload({ refreshHeartbeatWhenEmpty: false });
  if (!upload.ok) {
    return { ok: false, error: `No se pudo eliminar ${label}. Primero debes sincronizar ventas pendientes. ${upload.error}` };
  }
  const left = await unsyncedSalesUsingProduct(tenantId, code);
  if (left.length > 0) {
    return {
      ok: false,
      error: `No se puede eliminar ${label} porque aun quedan ${left.length} venta(s) pendiente(s) de sincronizar con ese producto.`,
    };
  }
  return { ok: true };
}

// ---------------------------------------------------------------------------------------------
// Descriptors, hiding and conflicts.

/** The delete descriptor of a product: its valid one, else a new one; null below version 1. */
export function createPendingDeleteOperation(product) {
  const existing = normalizePendingDeleteOperation(product?.pendingDeleteOperation);
  if (existing) {
    return existing;
  }
  const version = Number(product?.syncVersion);
  if (!Number.isInteger(version) || version < 1) {
    return null;
  }
  return { operationId: globalThis.crypto.randomUUID(), baseRemoteVersion: version, createdAt: Date.now() };
}

/** The delete conflict of a version refusal, or null when the failure is not one. */
export function mapDeleteMutationConflict(error, descriptor) {
  const details = getCloudErrorDetails(error);
  const reason = text(details.reason).toLowerCase();
  if (!VERSION_REFUSAL_REASONS.has(reason)) {
    return null;
  }
  return {
    reason,
    baseRemoteVersion: versionOrNull(details.baseRemoteVersion) ?? descriptor?.baseRemoteVersion ?? null,
    remoteVersion: versionOrNull(details.remoteVersion),
    operationType: "delete",
    confirmationRequired: true,
    detectedAt: Date.now(),
  };
}

/**
 * Hides a product until the cloud confirms its deletion: pendingDelete, unsynced, with its delete
 * descriptor and (for a refused deletion) its conflict. The write records the pending "delete".
 */
export async function markProductPendingDelete(session, storedRow, { descriptor = null, conflict = null } = {}) {
  const normalized = normalizeProduct(storedRow);
  const hidden = {
    ...normalized,
    pendingDelete: true,
    synced: false,
    pendingDeleteOperation:
      normalizePendingDeleteOperation(descriptor) ?? normalized.pendingDeleteOperation ?? createPendingDeleteOperation(normalized),
    syncConflict: isRecord(conflict) ? { ...conflict } : normalized.syncConflict,
    updatedBy: text(session?.userId) || text(session?.uid),
    updatedByName: resolveUserLabel(session),
    updatedAt: Date.now(),
  };
  const row = applyNormalizedToStoredProduct(storedRow, hidden);
  await putProduct(row);
  return row;
}

export async function persistPendingDeleteConflict(session, storedRow, descriptor, conflict) {
  return markProductPendingDelete(session, storedRow, { descriptor, conflict });
}

// The product and every pending row of it, whatever their status, in one transaction: a failure
// leaves both as they were.
async function deleteLocalOnlyProductWithPendingRows(tenantId, product) {
  const code = productCodeOf(product);
  return runLocalWriteTransaction(
    [STORES.products, STORES.productPendingOperations],
    async (tx) => {
      let deleted = 0;
      if (code) {
        const index = tx.objectStore(STORES.productPendingOperations).index("byTenantProductRevision");
        const range = IDBKeyRange.bound([tenantId, code, 0], [tenantId, code, Number.MAX_SAFE_INTEGER]);
        const keys = await requestToPromise(index.getAllKeys(range));
        const store = tx.objectStore(STORES.productPendingOperations);
        for (const key of keys) {
          store.delete(key);
        }
        deleted = keys.length;
      }
      const products = tx.objectStore(STORES.products);
      const stockSummary = followProductStock(tx);
      stockSummary.seen(product.id, await requestToPromise(products.get(product.id)));
      await requestToPromise(products.delete(product.id));
      stockSummary.deleted(product.id);
      return { deleted };
    },
    { failureMessage: "No se pudo eliminar el producto local.", abortMessage: "No se pudo eliminar el producto local." },
  );
}

// ---------------------------------------------------------------------------------------------
// Delete.

export const PRODUCT_DELETE_UNKNOWN_MESSAGE =
  "No se sabe si la eliminacion llego a cloud: el producto quedo oculto en este equipo y su eliminacion se confirma al sincronizar.";

// Whether the cloud holds no product of this code; false when it could not be read.
async function cloudProductGone(tenantId, code) {
  try {
    return (await readCloudProductDocument(tenantId, code)) === null;
  } catch (error) {
    console.warn("No se pudo leer el producto en Cloud:", error?.message ?? error);
    return false;
  }
}

/** deleteProduct(localProductId, {onProgress}) -> {ok, message, localDeleted, localOnly} or {ok: false, error, conflict, confirmationRequired}. */
export async function deleteProduct(productId, { onProgress } = {}) {
  const session = await resolveProductSession();
  if (!session) {
    return sessionExpired();
  }
  if (!isOwnerSession(session)) {
    return { ok: false, error: "Solo el empleador puede eliminar productos." };
  }
  const tenantId = sessionTenantId(session);
  const id = text(productId);
  const stored = id ? await getProductById(id) : null;
  if (!stored || (text(stored.kioscoId) || text(stored.tenantId)) !== tenantId) {
    return { ok: false, error: PRODUCT_NOT_FOUND_MESSAGE };
  }
  const product = normalizeProduct(stored);
  const name = productLabel(product);
  const details = { code: product.codigo, name };
  try {
    if (isDesktopOfflineSession(session)) {
      await deleteLocalOnlyProductWithPendingRows(tenantId, stored);
      return { ok: true, localDeleted: true, localOnly: true, message: `Producto ${name} eliminado localmente.` };
    }
    // Sales of the product waiting for the cloud are settled first, also for a product the cloud
    // never saw: its sales must not be left pointing at nothing.
    const guard = await ensureProductSalesSynchronizedBeforeDelete(session, product);
    if (!guard.ok) {
      return { ok: false, error: text(guard.error) || "No se pudo validar ventas pendientes antes de eliminar." };
    }
    if (product.syncVersion === 0) {
      await retireLocalProductPendingOperations(tenantId, { productCode: product.codigo });
      await deleteProductById(stored.id);
      return { ok: true, localDeleted: true, message: `Producto ${name} eliminado localmente antes de llegar a cloud.` };
    }
    const descriptor = createPendingDeleteOperation(product);
    if (!(await canUseCloudNow(session))) {
      await markProductPendingDelete(session, stored, { descriptor });
      return { ok: true, localDeleted: true, message: "Producto ocultado en local sin conexion. Se eliminara al reconectar." };
    }
    reportProgress(onProgress, "deleting_cloud", details);
    let data;
    try {
      data = await callCloudFunction("deleteProductByCode", {
        codigo: product.codigo,
        deleteSource: "stock_panel",
        deleteReason: "manual",
        requireRecentSalesSync: true,
        protocolVersion: 2,
        operationId: descriptor.operationId,
        baseRemoteVersion: descriptor.baseRemoteVersion,
      });
    } catch (error) {
      const conflict = mapDeleteMutationConflict(error, descriptor);
      if (conflict) {
        await persistPendingDeleteConflict(session, stored, descriptor, conflict);
        return {
          ok: false,
          conflict: true,
          confirmationRequired: true,
          error: "El producto cambio en Cloud. Confirma si deseas conservarlo o eliminarlo igualmente.",
        };
      }
      // Gone from the cloud already (this device's earlier attempt whose answer was lost, or
      // another device): the deletion is done, and the device follows.
      const gone =
        (getCloudErrorCode(error).includes("not-found") || isCloudOutcomeUnknownError(error)) && (await cloudProductGone(tenantId, product.codigo));
      if (gone) {
        data = { alreadyDeleted: true };
      } else if (isCloudUnreachableError(error) || isCloudOutcomeUnknownError(error)) {
        // Lost on the way: hidden like an offline deletion; its operation id makes a second
        // arrival in the cloud harmless.
        await markProductPendingDelete(session, stored, { descriptor });
        return {
          ok: true,
          localDeleted: true,
          message: isCloudOutcomeUnknownError(error)
            ? PRODUCT_DELETE_UNKNOWN_MESSAGE
            : "Producto ocultado en local sin conexion. Se eliminara al reconectar.",
        };
      } else {
        return { ok: false, error: `Cloud no confirmo la eliminacion: ${mapCallableError(error)}` };
      }
    }
    reportProgress(onProgress, "deleting_local", details);
    const receipt = isRecord(data) ? { ...data } : {};
    // The deletion is recorded (and confirmed) as a pending "delete" before the row goes, so a
    // catalogue read from generations keeps the product hidden until the next sync covers it.
    await markProductPendingDelete(session, stored, { descriptor });
    await markProductPendingOperationConfirmed(tenantId, {
      operationId: descriptor.operationId,
      productCode: product.codigo,
      resultRemoteVersion: Number.isInteger(Number(receipt.syncVersion)) ? Number(receipt.syncVersion) : 0,
      backendReceipt: receipt,
    });
    await deleteProductById(stored.id);
    reportProgress(onProgress, "deleted_local", details);
    return { ok: true, localDeleted: true, message: `Producto ${name} eliminado y sincronizado.`, ...(receipt.alreadyDeleted ? { alreadyDeleted: true } : {}) };
  } catch (error) {
    return { ok: false, error: text(error?.message) || "No se pudo eliminar el producto." };
  }
}

/** The owner deletes despite a version conflict: {ok, data} or {ok: false, error, conflict, confirmationRequired, remoteVersion}. */
export async function confirmPendingProductDeletion(conflictRow) {
  const session = await resolveProductSession();
  if (!session) {
    return sessionExpired();
  }
  if (!isOwnerSession(session)) {
    return { ok: false, error: "Solo el empleador puede confirmar la eliminacion." };
  }
  if (isDesktopOfflineSession(session)) {
    return { ok: false, error: "En modo Desktop offline no hay eliminaciones de Cloud para confirmar." };
  }
  const row = isRecord(conflictRow) ? conflictRow : {};
  const snapshot = isRecord(row.localSnapshot) ? row.localSnapshot : isRecord(row.overlayPayload) ? row.overlayPayload : {};
  const code = text(row.productCode) || text(snapshot.codigo) || text(snapshot.barcode);
  const cloudVersion = Number(row.cloudProduct?.syncVersion);
  if (!code || !Number.isInteger(cloudVersion) || cloudVersion < 1) {
    return {
      ok: false,
      confirmationRequired: true,
      error: "La version actual de Cloud cambio. Se volvera a consultar antes de eliminar.",
    };
  }
  try {
    const data = await callCloudFunction("deleteProductByCode", {
      codigo: code,
      deleteSource: "conflict_confirmation",
      deleteReason: "manual_delete_confirmed",
      requireRecentSalesSync: true,
      protocolVersion: 2,
      operationId: globalThis.crypto.randomUUID(),
      baseRemoteVersion: cloudVersion,
    });
    return { ok: true, data };
  } catch (error) {
    const conflict = mapDeleteMutationConflict(error, { baseRemoteVersion: cloudVersion });
    if (conflict) {
      return {
        ok: false,
        conflict: true,
        confirmationRequired: true,
        remoteVersion: conflict.remoteVersion,
        error: "Cloud cambio nuevamente. Revisa la version actual y vuelve a confirmar.",
      };
    }
    return { ok: false, error: `Cloud no confirmo la eliminacion: ${mapCallableError(error)}` };
  }
}

// ---------------------------------------------------------------------------------------------
// Restore.

function barcodeConflictMessage(code) {
  const detail = text(code) ? ` (${text(code)})` : "";
  return `Ya existe un producto activo con ese codigo de barras${detail}. Elimina o cambia el codigo del producto actual para poder restaurar este producto.`;
}

function usableRestoreMessage(value) {
  const message = text(value);
  if (!message) {
    return "";
  }
  const lower = message.toLowerCase();
  return lower.includes("bad request") || lower.includes("http error") ? "" : message;
}

/** Message of a failed restore call: {error, conflict}. */
export function mapRestoreCallableError(error) {
  const details = getCloudErrorDetails(error);
  const taken = usableRestoreMessage(details.message) || usableRestoreMessage(error?.message);
  if (text(details.reason).toLowerCase() === "barcode_conflict") {
    return { error: barcodeConflictMessage(details.code), conflict: true };
  }
  const code = getCloudErrorCode(error);
  if (code.includes("failed-precondition")) {
    const lower = taken.toLowerCase();
    if (!taken || lower.includes("codigo") || lower.includes("existe")) {
      return { error: barcodeConflictMessage(""), conflict: true };
    }
    return { error: taken, conflict: true };
  }
  if (taken) {
    return { error: taken, conflict: false };
  }
  if (code.includes("unauthenticated")) {
    return { error: "No hay sesion valida para restaurar.", conflict: false };
  }
  if (code.includes("permission-denied")) {
    return { error: "No tienes permisos para restaurar este producto.", conflict: false };
  }
  if (code.includes("not-found")) {
    return { error: "No se encontro el producto eliminado seleccionado.", conflict: false };
  }
  return { error: "No se pudo restaurar el producto eliminado.", conflict: false };
}

/** Restores a product from the cloud's deleted-products list: {ok, data, message} or {ok: false, error, conflict}. */
export async function restoreDeletedProductById(deletedProductId, { forceOverwrite = false } = {}) {
  const session = await resolveProductSession();
  if (!session) {
    return sessionExpired();
  }
  if (!isOwnerSession(session)) {
    return { ok: false, error: "Solo el empleador puede restaurar productos." };
  }
  if (isDesktopOfflineSession(session)) {
    return { ok: false, error: "En modo Desktop offline no hay una lista de productos eliminados en Cloud para restaurar." };
  }
  const id = text(deletedProductId);
  if (!id) {
    return { ok: false, error: "Debes indicar el producto eliminado a restaurar." };
  }
  if (!(await canUseCloudNow(session))) {
    return { ok: false, error: "No hay conexion para restaurar el producto." };
  }
  try {
    const data = await callCloudFunction("restoreDeletedProduct", {
      deletedProductId: id,
      forceOverwrite: forceOverwrite === true,
    });
    const ok = data?.success !== false;
    const message = text(data?.message) || (ok ? "Producto restaurado correctamente." : "No se pudo restaurar el producto eliminado.");
    return ok ? { ok: true, data, message } : { ok: false, data, error: message, conflict: false };
  } catch (error) {
    const mapped = mapRestoreCallableError(error);
    return { ok: false, error: mapped.error, conflict: mapped.conflict };
  }
}
