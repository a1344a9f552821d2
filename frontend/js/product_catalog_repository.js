// The business's local product catalogue as the rest of the application reads it, and the local
// journal of product changes the cloud has not yet absorbed: the product sync meta record, the
// read facade (mirror, local-only or generation plus overlay), the overlay rule that lays pending
// operations over a base row, and the operations that confirm, retire, complete or drop pending
// rows or store a product the cloud has just confirmed.

import { STORES } from "./config.js";
import { buildInitialProductSyncMeta, openDatabase, requestToPromise } from "./db.js";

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

const NOT_YET = "no implementado";

// Error with a code, a Spanish message and optionally a reason.
export function localSyncError(code, message, reason) {
  throw new Error(NOT_YET);
}

// Trimmed tenant id; empty fails with PRODUCT_TENANT_REQUIRED.
export function requireTenantId(tenantId) {
  throw new Error(NOT_YET);
}

// Trimmed product code; empty fails with PRODUCT_CODE_REQUIRED.
export function requireProductCode(productCode) {
  throw new Error(NOT_YET);
}

// Trimmed operation id; empty fails with PRODUCT_OPERATION_ID_REQUIRED.
export function requireOperationId(operationId) {
  throw new Error(NOT_YET);
}

// 8 to 160 characters of letters, digits, ".", "_", ":", "-"; else PRODUCT_GENERATION_ID_INVALID.
export function validateGenerationId(generationId) {
  throw new Error(NOT_YET);
}

// A whole number of at least 1; else PRODUCT_REMOTE_VERSION_INVALID.
export function validateRemoteVersion(version) {
  throw new Error(NOT_YET);
}

// A whole number within [min, max]; else PRODUCT_CHUNK_SIZE_INVALID.
export function validateChunkSize(size, { min = 1, max = PRODUCT_FULL_APPLY_CHUNK_SIZE } = {}) {
  throw new Error(NOT_YET);
}

// 10000 to 300000 ms; else PRODUCT_LEASE_DURATION_INVALID.
export function validateLeaseDuration(durationMs) {
  throw new Error(NOT_YET);
}

export function isEffectivePendingStatus(status) {
  return EFFECTIVE_PENDING_STATUSES.includes(status);
}

// The stored meta record of the tenant, or its initial form (nothing is written).
export async function getProductSyncMeta(tenantId) {
  throw new Error(NOT_YET);
}

// In one read-write transaction: the stored meta record, or the initial one after adding it.
export async function ensureProductSyncMeta(tenantId) {
  throw new Error(NOT_YET);
}

// Keeps every field of a generation row and normalises its keys, version and payload.
export function normalizeGenerationRow(row) {
  throw new Error(NOT_YET);
}

// The read form of a generation row (payload fields plus the catalogue's own).
export function materializeGenerationRow(row) {
  throw new Error(NOT_YET);
}

// The effective product of a base generation row (or null) and the product's pending rows.
export function materializeEffectiveProduct(baseRow, pendingRows) {
  throw new Error(NOT_YET);
}

// Base rows and pending rows grouped by product code, materialised, nulls dropped.
export function buildEffectiveCatalog(baseRows, pendingRows) {
  throw new Error(NOT_YET);
}

// Read facade: { tenantId, localOnly }.
export class ProductCatalogRepository {
  constructor({ tenantId, localOnly = false } = {}) {
    this.tenantId = requireTenantId(tenantId);
    this.localOnly = localOnly === true;
  }

  async getMeta() {
    return getProductSyncMeta(this.tenantId);
  }

  async getByProductCode(productCode) {
    throw new Error(NOT_YET);
  }

  async getByBarcode(barcode) {
    throw new Error(NOT_YET);
  }

  async list() {
    throw new Error(NOT_YET);
  }
}

export async function listProductPendingOperationsThroughRevision(tenantId, { throughRevision, statuses } = {}) {
  throw new Error(NOT_YET);
}

export async function countEffectiveProductPendingOperations(tenantId) {
  throw new Error(NOT_YET);
}

export async function listManualProductConflicts(tenantId) {
  throw new Error(NOT_YET);
}

// {updated, revision}
export async function markProductPendingOperationConfirmed(
  tenantId,
  { operationId = "", productCode, resultRemoteVersion = 0, backendReceipt = null } = {},
) {
  throw new Error(NOT_YET);
}

// {retired, revision}
export async function retireLocalProductPendingOperations(
  tenantId,
  { productCode, reason = "local_product_discarded_before_cloud" } = {},
) {
  throw new Error(NOT_YET);
}

// {deleted}
export async function deleteDesktopOfflineProductPendingOperations(tenantId, { productCode } = {}) {
  throw new Error(NOT_YET);
}

// {completed}
export async function completeProductPendingOperation(tenantId, operationId, { pendingRecordId = "" } = {}) {
  throw new Error(NOT_YET);
}

// The stored canonical product (mirror, and the active generation in generations mode).
export async function putAuthoritativeProductInLocalCatalog(product) {
  throw new Error(NOT_YET);
}
