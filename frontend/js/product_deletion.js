// Deleting and restoring products. A product may only disappear from the cloud once every local
// sale that contains it has reached the cloud, and a deletion made against an old cloud version
// waits for the owner's confirmation. Work in progress: names below are the contract.

let pendingSalesUploader = null;

/**
 * The sale upload the deletion guard runs before a cloud deletion. The selling module registers
 * its upload here: fn({ refreshHeartbeatWhenEmpty }) -> {ok, error?}. Registering null removes it.
 */
export function registerPendingSalesUploader(upload) {
  pendingSalesUploader = typeof upload === "function" ? upload : null;
}

/** deleteProduct(localProductId, {onProgress}) -> {ok, message, localDeleted, localOnly} or {ok: false, error, conflict, confirmationRequired}. */
export async function deleteProduct(productId, { onProgress } = {}) {
  return { ok: false, error: "Operacion de productos no disponible todavia." };
}

/** The owner deletes despite a version conflict: {ok, data} or {ok: false, error, conflict, confirmationRequired, remoteVersion}. */
export async function confirmPendingProductDeletion(conflictRow) {
  return { ok: false, error: "Operacion de productos no disponible todavia." };
}

/** Restores a product from the cloud's deleted-products list: {ok, data, message} or {ok: false, error, conflict}. */
export async function restoreDeletedProductById(deletedProductId, { forceOverwrite = false } = {}) {
  return { ok: false, error: "Operacion de productos no disponible todavia." };
}

/** Pending-sales guard of a cloud deletion: {ok} or {ok: false, error}. */
export async function ensureProductSalesSynchronizedBeforeDelete(session, product) {
  return { ok: true };
}

/** Message of a failed restore call: {error, conflict}. */
export function mapRestoreCallableError(error) {
  return { error: "No se pudo restaurar el producto eliminado.", conflict: false };
}
