// The one place where screens create, read, correct, edit, delete and restore products.
// Cloud session: a change is confirmed by the cloud first and only then saved locally; without
// the cloud a create or detail edit is kept locally with a pending descriptor for the product
// sync, while a stock correction is refused. Desktop-offline session: every change is local and
// final. Every operation answers a result record ({ok, error | message, ...}) and never throws
// for an expected failure.
//
// Work in progress: the exported names below are the module's contract; bodies follow.

export {
  normalizeProductSearchToken,
  filterCatalogProducts,
  resolveCatalogProductSelection,
  findCatalogProductById,
  prepareCatalogSearchIndex,
} from "./productSearch.js";

const NOT_READY = { ok: false, error: "Operacion de productos no disponible todavia." };

/** Ten digits and "_sinCodigo", or "INT-..." (any letter case): a code made by the program. */
export function isSystemGeneratedBarcode(code) {
  const text = String(code ?? "").trim();
  return /^\d{10}_sincodigo$/i.test(text) || /^int-/i.test(text);
}

/** The session's displayName, else username, else email, else userId. */
export function resolveUserLabel(session) {
  return String(session?.displayName || session?.username || session?.email || session?.userId || "").trim();
}

/** The product record in its canonical form (Spanish fields with their English aliases). */
export function normalizeProduct(product) {
  return { ...(product ?? {}) };
}

/** Copies the normalised product's fields onto a stored row; other fields of the row stay. */
export function applyNormalizedToStoredProduct(stored, normalized) {
  return { ...(stored ?? {}), ...(normalized ?? {}) };
}

/** The cloud form of a product's editable state. */
export function buildProductMutationChanges(product) {
  return { ...(product ?? {}) };
}

/** True when the session is a cloud one, its cloud sign-in is ready, a user is signed in and the browser is online. */
export async function canUseCloudNow(session) {
  return false;
}

/** Message of a failed cloud call. */
export function mapCallableError(error) {
  return String(error?.message || "No se pudo sincronizar productos.");
}

/** createProduct(formData {barcode, name, category, price, saleType, gramsPerUnit, providerCost, stock}, {onProgress}) */
export async function createProduct(formData, { onProgress } = {}) {
  return { ...NOT_READY };
}

/** Effective products of the session's business, normalised, hidden ones dropped, sorted by category, stock, name. Always an array. */
export async function listProductsForCurrentKiosco() {
  return [];
}

/** The product a scanned or typed code names, normalised, or null. */
export async function findProductByBarcodeForCurrentKiosco(barcode) {
  return null;
}

/** Reloads a product from the cloud before its detail editor opens: {ok, product, syncVersion}. */
export async function loadAuthoritativeProductForEdit(productId) {
  return { ...NOT_READY };
}

/** Stock correction (authoritative; cloud sessions need the cloud): {ok, product, syncVersion, message}. */
export async function updateProductStock(productId, newStock, { onProgress } = {}) {
  return { ...NOT_READY };
}

/** Detail edit {name, category, stock, price, saleType, gramsPerUnit, providerCost}: {ok, message} (+ localOnly, product). */
export async function updateProductDetails(productId, details, { onProgress } = {}) {
  return { ...NOT_READY };
}

/** True for every cloud session; false without a session or in a desktop-offline session. */
export function isModernProductSyncClient(session) {
  return false;
}

/** Uploads locally saved products now when the cloud is reachable: {ok, syncedCount} or {ok: false, reason}. */
export async function trySyncProductsNow(products) {
  return { ok: false, reason: "offline" };
}

/** Reports an employee's attempt to lower stock to the cloud: {logged}. */
export async function registerStockReductionIncident(details) {
  return { logged: false };
}

export {
  deleteProduct,
  confirmPendingProductDeletion,
  restoreDeletedProductById,
  ensureProductSalesSynchronizedBeforeDelete,
  registerPendingSalesUploader,
  mapRestoreCallableError,
} from "./product_deletion.js";
