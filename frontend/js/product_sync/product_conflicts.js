// Manual product conflicts, the data side of their resolution: asking the cloud for its copy
// ("inspect") and applying the owner's choice (keep the cloud's product, keep the device's, or
// delete anyway). The conflicts dialog calls these and only shows their answers. Only the owner
// resolves conflicts.

import { callCloudFunction, getCloudErrorDetails } from "../core/cloud/cloud_functions.js";
import { deleteProductById, getProductByKioscoAndBarcode } from "../products/product_store.js";
import {
  completeProductPendingOperation,
  listManualProductConflicts,
  putAuthoritativeProductInLocalCatalog,
  removeProductFromLocalCatalog,
} from "../catalog/product_catalog_repository.js";
import { confirmPendingProductDeletion } from "../products/product_deletion.js";
import {
  SESSION_EXPIRED_MESSAGE,
  isOwnerSession,
  mapCallableError,
  resolveProductSession,
  sessionTenantId,
} from "../products/product_records.js";
import { findProductByBarcodeForCurrentKiosco } from "../products/products.js";
import { isRecord, text } from "../core/values.js";

export const CLOUD_VERSION_MISSING_MESSAGE = "Cloud no devolvio una version valida del producto. El conflicto sigue pendiente.";
const OWNER_ONLY_MESSAGE = "Solo el empleador puede resolver conflictos.";

function localOf(conflict) {
  if (isRecord(conflict?.localSnapshot)) {
    return conflict.localSnapshot;
  }
  return isRecord(conflict?.overlayPayload) ? conflict.overlayPayload : {};
}

function codeOf(conflict) {
  const local = localOf(conflict);
  return text(conflict?.productCode) || text(local.codigo) || text(local.barcode);
}

function versionOf(value) {
  const number = Number(value);
  return Number.isInteger(number) && number >= 1 ? number : 0;
}

/** A deletion conflict: the operation deletes, or the device's product is hidden for deletion. */
export function isDeletionConflict(conflict) {
  return text(conflict?.operationType) === "delete" || localOf(conflict).pendingDelete === true;
}

function payloadOf(conflict, decision) {
  const local = localOf(conflict);
  const conflictId = text(conflict?.conflictId) || text(conflict?.pendingRecordId) || text(conflict?.operationId);
  return {
    conflictId,
    operationId: text(conflict?.operationId) || conflictId,
    productCode: codeOf(conflict),
    decision,
    localVersion: versionOf(conflict?.baseRemoteVersion) || versionOf(local.syncVersion) || 0,
    knownCloudVersion: versionOf(conflict?.cloudProduct?.syncVersion),
    localSnapshot: local,
  };
}

async function ownerSession() {
  const session = await resolveProductSession();
  if (!session) {
    return { error: { ok: false, error: SESSION_EXPIRED_MESSAGE, requiresLogin: true } };
  }
  if (!isOwnerSession(session)) {
    return { error: { ok: false, error: OWNER_ONLY_MESSAGE } };
  }
  return { session };
}

/** The tenant's manual conflicts, for the owner only (others get an empty list). */
export async function listManualConflictsForOwner() {
  const { session, error } = await ownerSession();
  if (error) {
    return [];
  }
  return listManualProductConflicts(sessionTenantId(session));
}

/** Asks the cloud for its copy: {ok, conflict (with cloudProduct), cloudMissing} or {ok false, error}. */
export async function inspectManualProductConflict(conflict) {
  const { error } = await ownerSession();
  if (error) {
    return error;
  }
  try {
    const data = await callCloudFunction("resolucionConflicto", payloadOf(conflict, "inspect"));
    const cloudProduct = isRecord(data?.product) ? data.product : null;
    return { ok: true, conflict: { ...conflict, cloudProduct }, cloudProduct, cloudMissing: data?.cloudMissing === true };
  } catch (failure) {
    return { ok: false, error: text(failure?.message) || "No se pudo consultar Cloud." };
  }
}

async function finishConflict(tenantId, conflict) {
  await completeProductPendingOperation(tenantId, text(conflict.operationId) || text(conflict.pendingRecordId), {
    pendingRecordId: text(conflict.pendingRecordId),
  });
}

// The hidden row of a deletion: by the operation's local product id, else by its code.
async function hiddenRowOf(tenantId, conflict) {
  const localId = text(conflict.localProductId);
  if (localId) {
    return { id: localId };
  }
  const code = codeOf(conflict);
  return code ? getProductByKioscoAndBarcode(tenantId, code) : null;
}

/**
 * Applies the owner's choice ("keep_cloud" or "keep_local") to one conflict:
 * {ok, resolved true} or {ok false, error, reloadRequired?}.
 */
export async function resolveManualProductConflict(conflict, decision) {
  const { session, error } = await ownerSession();
  if (error) {
    return error;
  }
  if (decision !== "keep_cloud" && decision !== "keep_local") {
    return { ok: false, error: "Decision de conflicto invalida." };
  }
  const tenantId = sessionTenantId(session);
  const code = codeOf(conflict);

  if (isDeletionConflict(conflict) && decision === "keep_local") {
    const confirmed = await confirmPendingProductDeletion(conflict);
    if (!confirmed.ok) {
      return { ok: false, error: text(confirmed.error) || "Cloud cambio nuevamente.", reloadRequired: confirmed.confirmationRequired === true };
    }
    const hidden = await hiddenRowOf(tenantId, conflict);
    if (hidden?.id) {
      await deleteProductById(hidden.id);
    }
    if (code) {
      await removeProductFromLocalCatalog(tenantId, code);
    }
    await finishConflict(tenantId, conflict);
    return { ok: true, resolved: true };
  }

  let data;
  try {
    data = await callCloudFunction("resolucionConflicto", payloadOf(conflict, decision));
  } catch (failure) {
    const reason = text(getCloudErrorDetails(failure)?.reason);
    return {
      ok: false,
      error: reason === "conflict_cloud_changed" ? "Cloud cambio nuevamente. Revisa la version actual." : mapCallableError(failure),
      reloadRequired: reason === "conflict_cloud_changed",
    };
  }
  const local = code ? await findProductByBarcodeForCurrentKiosco(code) : null;
  if (data?.cloudMissing === true && decision === "keep_cloud") {
    const row = local ?? (await getProductByKioscoAndBarcode(tenantId, code));
    if (row?.id) {
      await deleteProductById(row.id);
    }
    if (code) {
      await removeProductFromLocalCatalog(tenantId, code);
    }
    await finishConflict(tenantId, conflict);
    return { ok: true, resolved: true };
  }
  const cloudProduct = isRecord(data?.product) ? data.product : null;
  // Marked synced only with a cloud copy that carries a real version; else the conflict stays.
  if (!cloudProduct || versionOf(cloudProduct.syncVersion) < 1) {
    return { ok: false, error: CLOUD_VERSION_MISSING_MESSAGE };
  }
  const snapshot = localOf(conflict);
  const base = local ?? snapshot;
  const id = text(local?.id) || text(snapshot.id) || text(conflict.localProductId) || globalThis.crypto.randomUUID();
  // The cloud's answer is authoritative: written to the mirror and the active generation alike,
  // so the catalogue shows it as soon as the pending operation is completed.
  await putAuthoritativeProductInLocalCatalog({
    ...base,
    ...cloudProduct,
    id,
    kioscoId: tenantId,
    tenantId,
    barcode: text(cloudProduct.barcode) || code,
    codigo: text(cloudProduct.codigo) || code,
    synced: true,
    syncVersion: versionOf(cloudProduct.syncVersion),
    syncConflict: null,
    pendingSyncOperation: null,
    // A product kept after a refused deletion is visible again.
    pendingDelete: false,
    pendingDeleteOperation: null,
  });
  await finishConflict(tenantId, conflict);
  return { ok: true, resolved: true };
}
