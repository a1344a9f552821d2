// The business catalogue (business types and their product categories), held by the cloud for
// every business and cached locally, and the normalized product dictionary that businesses of
// type "kioscoalmacen" use to fill a new product from a known barcode.

import {
  BUSINESS_CATALOG_DOC_PATH,
  BUSINESS_CUSTOM_LABEL_MAX,
  CUSTOM_BUSINESS_TYPE_ID,
  DEFAULT_BUSINESS_TYPE_ID,
  DEFAULT_PRODUCT_CATEGORIES,
} from "./config.js";

const NOT_YET = "no implementado";

export const NORMALIZED_PRODUCTS_BUSINESS_TYPE = "kioscoalmacen";

export function normalizeBusinessTypeId(value) {
  return String(value ?? "")
    .trim()
    .toLowerCase();
}

export function sanitizeCustomBusinessLabel(value) {
  return String(value ?? "")
    .trim()
    .replace(/\s+/g, " ");
}

export function isValidCustomBusinessLabel(value) {
  throw new Error(NOT_YET);
}

// The normalised catalogue record; { injectDefault, fallbackVersion }.
export function normalizeBusinessCatalog(raw, { injectDefault = true, fallbackVersion = 1 } = {}) {
  throw new Error(NOT_YET);
}

export function buildDefaultBusinessCatalog() {
  throw new Error(NOT_YET);
}

// {forceRefresh}: the catalogue (memory, cache with background refresh, cloud, default).
export async function loadBusinessCatalog({ forceRefresh = false } = {}) {
  throw new Error(NOT_YET);
}

// Categories of a business type; {localOnly} never reads the cloud.
export async function getCategoriesForBusinessTypeId(typeId, { localOnly = false } = {}) {
  throw new Error(NOT_YET);
}

export async function getCategoriesForSession(session) {
  throw new Error(NOT_YET);
}

export async function getBusinessTypesForRegistration() {
  throw new Error(NOT_YET);
}

// {ok, skipped, reason, syncedCount, version, collection, remoteExpectedCount} or {ok: false, error}
export async function syncNormalizedProductsForCurrentBusiness({ force = false } = {}) {
  throw new Error(NOT_YET);
}

// {codigoBarras, nombre, categoria} or null
export async function findNormalizedProductByBarcodeForCurrentBusiness(code) {
  throw new Error(NOT_YET);
}

// Tests start each case with no catalogue in memory.
export function resetBusinessCatalogMemory() {}
