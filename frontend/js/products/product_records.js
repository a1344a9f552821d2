// The product rules every product module shares: the record in its canonical form, pending
// descriptors and their payloads, the session and cloud checks, and the upload of a batch with
// the cloud's answers applied. products.js offers all of it beside the product operations.

import { isDesktopOfflineActing, resolveActingSession } from "../core/session/acting_session.js";
import { ensureCurrentUserProfile, getCurrentSession } from "../core/session/auth.js";
import { callCloudFunction, getCloudErrorCode } from "../core/cloud/cloud_functions.js";
import { hasSignedInCloudUser, loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { FIRESTORE_COLLECTIONS } from "../core/config.js";
import { getProductByKioscoAndBarcode, markProductsAsSyncedByCodes, putProduct } from "./product_store.js";
import {
  isDesktopOfflineSession,
  isLocalOnlyProduct,
  isoTextOfCreatedAt,
  normalizeDesktopOfflineProductForPersistence,
} from "../catalog/desktop_offline_product_policy.js";
import { isSystemGeneratedBarcode } from "../catalog/business_catalog.js";
import { roundMoney } from "../core/money.js";
import { text } from "../core/values.js";

export const SESSION_EXPIRED_MESSAGE = "Sesion expirada. Inicia sesion nuevamente.";
export const PRODUCT_NOT_FOUND_MESSAGE = "Producto no encontrado.";
export const ACCEPTED_STATUSES = new Set(["applied", "already_applied", "equivalent_noop"]);
export const REFUSED_STATUSES = new Set(["conflict", "rejected"]);

// ---------------------------------------------------------------------------------------------
// Small shared rules.

export function isRecord(value) {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}


export function finiteOr(value, fallback) {
  if (value === undefined || value === null || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

export function isWholeVersion(value) {
  return Number.isInteger(value) && value >= 1;
}

export function versionOrZero(value) {
  const number = Number(value);
  return Number.isInteger(number) && number >= 1 ? number : 0;
}

export function versionOrNull(value) {
  if (value === undefined || value === null || value === "") {
    return null;
  }
  const number = Number(value);
  return Number.isInteger(number) ? number : null;
}

export function newOperationId() {
  return globalThis.crypto.randomUUID();
}

/** The session's displayName, else username, else email, else userId. */
export function resolveUserLabel(session) {
  return text(session?.displayName) || text(session?.username) || text(session?.email) || text(session?.userId);
}

export function isOwnerSession(session) {
  return text(session?.role).toLowerCase() === "empleador";
}

export function canSessionCreateProducts(session) {
  return isOwnerSession(session) || session?.canCreateProducts === true || session?.puedeCrearProductos === true;
}

export function canSessionEditProducts(session) {
  return isOwnerSession(session) || session?.canEditProducts === true || session?.puedeEditarProductos === true;
}

export function sessionTenantId(session) {
  return text(session?.tenantId) || text(session?.kioscoId);
}

export function productCodeOf(product) {
  return text(product?.codigo) || text(product?.barcode);
}

export function productNameOf(product) {
  return text(product?.nombre) || text(product?.name);
}

export function normalizeSaleType(value) {
  const type = text(value).toLowerCase();
  return type === "gramos" || type === "g" ? "gramos" : "unidad";
}

// ---------------------------------------------------------------------------------------------
// Descriptors and the product record.

/** A pending create or update descriptor, or null when it does not count. */
export function normalizePendingSyncOperation(descriptor) {
  if (!isRecord(descriptor)) {
    return null;
  }
  const operationId = text(descriptor.operationId);
  const operationType = text(descriptor.operationType).toLowerCase();
  const base = Number(descriptor.baseRemoteVersion);
  if (!operationId || (operationType !== "create" && operationType !== "update")) {
    return null;
  }
  if (!Number.isInteger(base) || base < 0 || !isRecord(descriptor.changes)) {
    return null;
  }
  return { ...descriptor, operationId, operationType, baseRemoteVersion: base, changes: { ...descriptor.changes } };
}

/** A pending delete descriptor, or null when it does not count. */
export function normalizePendingDeleteOperation(descriptor) {
  if (!isRecord(descriptor)) {
    return null;
  }
  const operationId = text(descriptor.operationId);
  const base = Number(descriptor.baseRemoteVersion);
  if (!operationId || !isWholeVersion(base)) {
    return null;
  }
  return { ...descriptor, operationId, baseRemoteVersion: base };
}

/**
 * The product record in its canonical form (Spanish fields with their English aliases). A
 * local-only row comes out in its read form: its stored form (no cloud fields) with the aliases.
 * Built with one copy of the row: catalogue loads pass every product through here.
 */
export function normalizeProduct(product) {
  const source = isRecord(product) ? product : {};
  const localOnly = isLocalOnlyProduct(source);
  const normalized = localOnly ? normalizeDesktopOfflineProductForPersistence(source) : { ...source };
  const code = productCodeOf(source);
  normalized.codigo = code;
  normalized.barcode = code;
  const name = productNameOf(source);
  normalized.nombre = name;
  normalized.name = name;
  const category = text(source.categoria) || text(source.category);
  normalized.categoria = category;
  normalized.category = category;
  const price = roundMoney(finiteOr(source.precioVenta, finiteOr(source.price, 0)));
  normalized.precioVenta = price;
  normalized.price = price;
  const cost = roundMoney(finiteOr(source.precioCompra, finiteOr(source.providerCost, 0)));
  normalized.precioCompra = cost;
  normalized.providerCost = cost;
  const stock = Math.trunc(finiteOr(source.stock, 0));
  normalized.stock = Number.isFinite(stock) ? stock : 0;
  const saleType = normalizeSaleType(source.tipoVenta ?? source.saleType);
  normalized.tipoVenta = saleType;
  normalized.saleType = saleType;
  normalized.unidadMedida = saleType === "gramos" ? "g" : "u";
  let gramsPerUnit = 0;
  let gramsPending = 0;
  if (saleType === "gramos") {
    gramsPerUnit = Math.trunc(finiteOr(source.gramosPorUnidad, finiteOr(source.gramsPerUnit, 0)));
    if (!(gramsPerUnit > 0)) {
      gramsPerUnit = 1000;
    }
    gramsPending = finiteOr(source.gramosAcumuladosPendientes, finiteOr(source.gramsPending, 0));
  }
  normalized.gramosPorUnidad = gramsPerUnit;
  normalized.gramsPerUnit = gramsPerUnit;
  normalized.gramosAcumuladosPendientes = gramsPending;
  normalized.gramsPending = gramsPending;
  normalized.tieneCodigoBarras =
    typeof source.tieneCodigoBarras === "boolean" ? source.tieneCodigoBarras : !isSystemGeneratedBarcode(code);
  const tenant = text(source.tenantId) || text(source.kioscoId);
  normalized.tenantId = text(source.tenantId) || tenant;
  normalized.kioscoId = text(source.kioscoId) || tenant;
  normalized.createdAt = source.createdAt ?? Date.now();
  normalized.updatedByName = text(source.updatedByName) || text(source.updatedByDisplayName);
  normalized.createdByName = text(source.createdByName);
  if (localOnly) {
    // A row already in read form carries the ISO text of this very createdAt.
    const createdAtIso =
      typeof source.createdAtIso === "string" && source.createdAtIso && source.createdAt === normalized.createdAt
        ? source.createdAtIso
        : isoTextOfCreatedAt(normalized.createdAt);
    if (createdAtIso) {
      normalized.createdAtIso = createdAtIso;
    }
    return normalized;
  }
  normalized.synced = source.synced === true;
  normalized.syncVersion = versionOrZero(source.syncVersion);
  normalized.lastOperationId = text(source.lastOperationId) || null;
  normalized.pendingSyncOperation = normalizePendingSyncOperation(source.pendingSyncOperation);
  normalized.pendingDeleteOperation = normalizePendingDeleteOperation(source.pendingDeleteOperation);
  normalized.syncConflict = isRecord(source.syncConflict) ? { ...source.syncConflict } : null;
  normalized.pendingDelete = source.pendingDelete === true;
  return normalized;
}

const WRITE_BACK_FIELDS = [
  "codigo",
  "nombre",
  "precioVenta",
  "precioCompra",
  "categoria",
  "stock",
  "tipoVenta",
  "saleType",
  "unidadMedida",
  "gramosPorUnidad",
  "gramsPerUnit",
  "gramosAcumuladosPendientes",
  "gramsPending",
  "tieneCodigoBarras",
  "tenantId",
  "syncScope",
  "syncState",
  "synced",
  "syncVersion",
  "lastOperationId",
  "pendingSyncOperation",
  "pendingDeleteOperation",
  "syncConflict",
  "pendingDelete",
  "createdAt",
  "updatedAt",
  "updatedBy",
  "updatedByName",
  "barcode",
  "name",
  "category",
  "price",
  "providerCost",
  "createdByName",
  "kioscoId",
];

/** Copies the normalised product's fields onto a stored row; other fields of the row stay. */
export function applyNormalizedToStoredProduct(stored, normalized) {
  const row = { ...(isRecord(stored) ? stored : {}) };
  const source = isRecord(normalized) ? normalized : {};
  for (const field of WRITE_BACK_FIELDS) {
    if (field === "createdByName" && !text(source.createdByName)) {
      continue;
    }
    if (field === "updatedAt") {
      row.updatedAt = source.updatedAt ?? Date.now();
      continue;
    }
    if (source[field] === undefined) {
      delete row[field];
    } else {
      row[field] = source[field];
    }
  }
  return row;
}

/** The cloud form of a product's editable state. */
export function buildProductMutationChanges(product) {
  const normalized = normalizeProduct(product);
  return {
    nombre: normalized.nombre,
    precioVenta: normalized.precioVenta,
    precioCompra: normalized.precioCompra,
    categoria: normalized.categoria || null,
    stock: normalized.stock,
    tipoVenta: normalized.tipoVenta,
    unidadMedida: normalized.unidadMedida || "u",
    gramosPorUnidad: normalized.gramosPorUnidad,
    gramosAcumuladosPendientes: normalized.gramosAcumuladosPendientes,
    tieneCodigoBarras: normalized.tieneCodigoBarras,
    createdAt: normalized.createdAt,
  };
}

export function buildCreateOperation(product) {
  return {
    operationId: newOperationId(),
    operationType: "create",
    baseRemoteVersion: 0,
    changes: buildProductMutationChanges(product),
    createdAt: Date.now(),
  };
}

export function buildUpdateOperation(product, baseRemoteVersion) {
  const base = Number(baseRemoteVersion);
  if (!isWholeVersion(base)) {
    throw new Error("No se puede crear una actualizacion sin una version remota verificada.");
  }
  return {
    operationId: newOperationId(),
    operationType: "update",
    baseRemoteVersion: base,
    changes: buildProductMutationChanges(product),
    createdAt: Date.now(),
  };
}

/** One element of syncProducts built from the product's pending descriptor. */
export function buildModernProductMutationPayload(product) {
  const descriptor = normalizePendingSyncOperation(product?.pendingSyncOperation);
  const code = productCodeOf(product);
  if (!descriptor) {
    throw new Error(`Operacion moderna ausente para ${code || "producto"}.`);
  }
  return {
    codigo: code,
    tenantId: text(product?.tenantId) || text(product?.kioscoId),
    operationId: descriptor.operationId,
    operationType: descriptor.operationType,
    baseRemoteVersion: descriptor.baseRemoteVersion,
    changes: descriptor.changes,
  };
}

function buildLegacyProductPayload(product) {
  return {
    codigo: product.codigo,
    nombre: product.nombre,
    precioVenta: product.precioVenta,
    precioCompra: product.precioCompra,
    categoria: product.categoria || null,
    stock: product.stock,
    tipoVenta: product.tipoVenta,
    unidadMedida: product.unidadMedida,
    gramosPorUnidad: product.gramosPorUnidad,
    gramosAcumuladosPendientes: product.gramosAcumuladosPendientes,
    tieneCodigoBarras: product.tieneCodigoBarras,
    tenantId: product.tenantId,
    synced: false,
    createdAt: product.createdAt,
  };
}

// The Firestore document id of a product code: the code, or "enc:" + the code URI-encoded when
// it holds a "/" (which would otherwise split the path).
export function productDocumentId(code) {
  const value = text(code);
  return value.includes("/") ? `enc:${encodeURIComponent(value)}` : value;
}

// The cloud's document of a product code (its fields), or null when the cloud has none. Throws
// when the cloud cannot be read: the caller then knows nothing.
export async function readCloudProductDocument(tenantId, code) {
  const { firestore, config } = await loadCloudSdk();
  const snapshot = await firestore.getDoc(
    firestore.doc(config.firestoreDb, FIRESTORE_COLLECTIONS.tenants, text(tenantId), "productos", productDocumentId(code)),
  );
  return snapshot.exists() ? (snapshot.data() ?? {}) : null;
}

function sameCloudValue(mine, theirs) {
  if (typeof mine === "number" || typeof theirs === "number") {
    return Number(mine) === Number(theirs);
  }
  if (mine === null || mine === undefined || theirs === null || theirs === undefined) {
    return (mine ?? null) === (theirs ?? null) || text(mine) === text(theirs);
  }
  if (typeof mine === "object") {
    return JSON.stringify(mine) === JSON.stringify(theirs);
  }
  return mine === theirs || text(mine) === text(theirs);
}

// Whether the cloud's product already holds every field a change sets: a create or edit whose
// answer never came, met again, is that change done (by this device's earlier attempt or an
// identical one), not a conflict.
export function cloudProductHoldsChanges(document, changes) {
  // The creation time is the attempt's own, not a value the person chose.
  return (
    isRecord(document) &&
    Object.entries(isRecord(changes) ? changes : {}).every(([field, value]) => field === "createdAt" || sameCloudValue(value, document[field]))
  );
}

// ---------------------------------------------------------------------------------------------
// Session and cloud.

// The current session, else the profile loaded again; null when there is none. In the
// desktop-offline mode the device's stored session, not the page's copy of it.
export async function resolveProductSession() {
  if (isDesktopOfflineActing()) {
    return resolveActingSession();
  }
  const current = getCurrentSession();
  if (current) {
    return current;
  }
  try {
    const answer = await ensureCurrentUserProfile();
    return answer?.ok && answer.user ? answer.user : null;
  } catch {
    return null;
  }
}

export function browserOnline() {
  return globalThis.navigator?.onLine !== false;
}

/** A cloud session whose cloud sign-in is ready, with a signed-in user, and the browser online. */
export async function canUseCloudNow(session = getCurrentSession()) {
  if (!session || isDesktopOfflineSession(session)) {
    return false;
  }
  return (await hasSignedInCloudUser()) && browserOnline();
}

/** Message of a failed cloud call. */
export function mapCallableError(error) {
  const own = text(error?.message ?? (typeof error === "string" ? error : ""));
  if (own) {
    return own;
  }
  const code = getCloudErrorCode(error);
  if (code.includes("unauthenticated")) {
    return "No hay sesion valida para sincronizar.";
  }
  if (code.includes("permission-denied")) {
    return "No tienes permisos para sincronizar productos.";
  }
  if (code.includes("invalid-argument")) {
    return "La carga de productos para sincronizar es invalida.";
  }
  return "No se pudo sincronizar productos.";
}

export function conflictFromResult(result, descriptor) {
  return {
    reason: text(result?.reason) || "remote_version_mismatch",
    baseRemoteVersion: versionOrNull(result?.baseRemoteVersion) ?? descriptor?.baseRemoteVersion ?? null,
    remoteVersion: versionOrNull(result?.remoteVersion),
    detectedAt: Date.now(),
  };
}

/**
 * Applies the cloud's answers to a syncProducts batch. `sentOperations` maps each code to the
 * operation id that was sent, so an edit made while the call was out (a newer descriptor) is
 * never marked as uploaded by the answer to the older one.
 */
export async function applyModernProductMutationResults(tenantId, results, sentOperations = new Map()) {
  let accepted = 0;
  const conflicts = [];
  for (const result of Array.isArray(results) ? results : []) {
    const code = text(result?.codigo);
    const status = text(result?.status).toLowerCase();
    if (!code || (!ACCEPTED_STATUSES.has(status) && !REFUSED_STATUSES.has(status))) {
      continue;
    }
    const stored = await getProductByKioscoAndBarcode(tenantId, code);
    if (!stored) {
      continue;
    }
    const current = normalizeProduct(stored);
    const sentId = sentOperations.get(code);
    const storedId = current.pendingSyncOperation?.operationId;
    if (sentId && storedId && storedId !== sentId) {
      continue;
    }
    if (REFUSED_STATUSES.has(status)) {
      const conflicted = { ...current, synced: false, syncConflict: conflictFromResult(result, current.pendingSyncOperation) };
      await putProduct(applyNormalizedToStoredProduct(stored, conflicted));
      conflicts.push({ codigo: code, status, reason: conflicted.syncConflict.reason });
      continue;
    }
    const syncVersion = versionOrZero(result?.syncVersion);
    const confirmed = {
      ...current,
      synced: true,
      pendingSyncOperation: null,
      syncConflict: null,
      syncVersion: syncVersion || current.syncVersion,
      lastOperationId: text(result?.operationId) || sentId || current.lastOperationId,
      syncedAt: Date.now(),
    };
    await putProduct({ ...applyNormalizedToStoredProduct(stored, confirmed), syncedAt: confirmed.syncedAt });
    accepted += 1;
  }
  return { accepted, conflicts };
}

/** Uploads the given rows: those with a descriptor in the current protocol, the others in the earlier form. */
export async function syncProductBatch(products, tenantId) {
  const rows = (Array.isArray(products) ? products : []).map(normalizeProduct).filter((row) => productCodeOf(row));
  const modern = rows.filter((row) => row.pendingSyncOperation);
  const legacy = rows.filter((row) => !row.pendingSyncOperation && !row.pendingDelete);
  let syncedCount = 0;
  const conflicts = [];
  if (modern.length > 0) {
    const sent = new Map(modern.map((row) => [row.codigo, row.pendingSyncOperation.operationId]));
    const data = await callCloudFunction("syncProducts", {
      protocolVersion: 2,
      clientSchemaVersion: 2,
      products: modern.map(buildModernProductMutationPayload),
    });
    const applied = await applyModernProductMutationResults(tenantId, data?.results, sent);
    syncedCount += applied.accepted;
    conflicts.push(...applied.conflicts);
  }
  if (legacy.length > 0) {
    const data = await callCloudFunction("syncProducts", { products: legacy.map(buildLegacyProductPayload) });
    const codes = Array.isArray(data?.syncedIds) ? data.syncedIds.map(text).filter(Boolean) : [];
    syncedCount += await markProductsAsSyncedByCodes(tenantId, codes);
  }
  return { syncedCount, conflicts };
}
