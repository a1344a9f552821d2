// Two one-time clean-ups of a desktop-offline business's product catalogue, run at the panel's
// desktop-offline start: the conversion of every product to the local-only form (dropping the
// sync journal rows that only concerned them), then the removal of the English alias fields that
// older builds stored. Each runs once per business in one transaction: a marker row records its
// completion, so a later start answers "already applied" with the first run's counts.

import { STORES } from "../core/config.js";
import { OFFLINE_BUSINESS_RECORD_ID, OFFLINE_SESSION_RECORD_ID, requestToPromise, runLocalWriteTransaction } from "../core/db.js";
import {
  isDesktopOfflineSession,
  isLocalOnlyProduct,
  normalizeDesktopOfflineProductForPersistence,
} from "../core/desktop_offline_product_policy.js";
import { text } from "../core/values.js";

export const OFFLINE_PRODUCT_CLEANUP_MIGRATION_ID = "offline_product_cleanup_v1";
export const OFFLINE_PRODUCT_ALIAS_CLEANUP_MIGRATION_ID = "offline_product_alias_cleanup_v1";

const MIGRATION_VERSION = 1;
const ABORT_MESSAGE = "La migracion local fue cancelada por IndexedDB.";
const ALIAS_FIELDS = ["name", "category", "price", "providerCost", "saleType", "gramsPerUnit", "gramsPending", "createdAtIso"];

const CLEANUP_COUNTS = [
  "examinedCount",
  "convertedCount",
  "skippedPendingDeleteCount",
  "pendingExaminedCount",
  "pendingDeletedCount",
  "pendingRetainedCount",
];
const ALIAS_CLEANUP_COUNTS = [
  "examinedCount",
  "slimmedCount",
  "skippedNonLocalOnlyCount",
  "skippedPendingDeleteCount",
  "aliasesRemovedCount",
  "estimatedBytesSaved",
];

// Each migration's own words for the checks they share.
const CLEANUP = {
  migrationId: OFFLINE_PRODUCT_CLEANUP_MIGRATION_ID,
  auditType: "offline_product_cleanup_completed",
  counts: CLEANUP_COUNTS,
  errors: {
    authMode: ["OFFLINE_PRODUCT_CLEANUP_AUTH_MODE_REQUIRED", "La limpieza de productos requiere una sesion Desktop offline valida."],
    context: ["OFFLINE_PRODUCT_CLEANUP_CONTEXT_REQUIRED", "No se pudo validar el negocio y usuario de la sesion Desktop offline."],
    user: ["OFFLINE_PRODUCT_CLEANUP_USER_INVALID", "El usuario local activo no es valido para ejecutar la limpieza."],
  },
};
const ALIAS_CLEANUP = {
  migrationId: OFFLINE_PRODUCT_ALIAS_CLEANUP_MIGRATION_ID,
  auditType: "offline_product_alias_cleanup_completed",
  counts: ALIAS_CLEANUP_COUNTS,
  errors: {
    authMode: [
      "OFFLINE_PRODUCT_ALIAS_CLEANUP_AUTH_MODE_REQUIRED",
      "El adelgazamiento de productos requiere una sesion Desktop offline valida.",
    ],
    context: [
      "OFFLINE_PRODUCT_ALIAS_CLEANUP_CONTEXT_REQUIRED",
      "No se pudo validar el contexto para adelgazar los productos offline.",
    ],
    user: ["OFFLINE_PRODUCT_ALIAS_CLEANUP_USER_INVALID", "El usuario local activo no es valido para adelgazar productos."],
  },
};

const BUSINESS_MISMATCH = [
  "OFFLINE_PRODUCT_CLEANUP_BUSINESS_MISMATCH",
  "La sesion local almacenada no pertenece al negocio Desktop offline de este equipo.",
];
const STORED_AUTH_MODE_INVALID = [
  "OFFLINE_PRODUCT_CLEANUP_STORED_AUTH_MODE_INVALID",
  "La sesion local almacenada no es una sesion Desktop offline valida.",
];
const USER_MISMATCH = ["OFFLINE_PRODUCT_CLEANUP_USER_MISMATCH", "La sesion local activa pertenece a otro usuario."];

function migrationError([code, message]) {
  const error = new Error(message);
  error.code = code;
  return error;
}

function businessIdOf(record) {
  return text(record?.businessId) || text(record?.tenantId) || text(record?.kioscoId);
}

export function buildCleanupMarkerId(businessId) {
  return `${OFFLINE_PRODUCT_CLEANUP_MIGRATION_ID}::${text(businessId)}`;
}

export function buildAliasCleanupMarkerId(businessId) {
  return `${OFFLINE_PRODUCT_ALIAS_CLEANUP_MIGRATION_ID}::${text(businessId)}`;
}

function markerIdOf(migration, businessId) {
  return `${migration.migrationId}::${businessId}`;
}

// A product that has a business and no other: each of tenantId and kioscoId present equals it.
function belongsExclusivelyTo(product, businessId) {
  const tenantId = text(product?.tenantId);
  const kioscoId = text(product?.kioscoId);
  if (!tenantId && !kioscoId) {
    return false;
  }
  return (!tenantId || tenantId === businessId) && (!kioscoId || kioscoId === businessId);
}

function numberOrZero(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

function alreadyAppliedResult(migration, businessId, marker) {
  const result = {
    ok: true,
    applied: false,
    alreadyApplied: true,
    migrationId: migration.migrationId,
    businessId,
  };
  for (const count of migration.counts) {
    result[count] = numberOrZero(marker[count]);
  }
  result.completedAt = numberOrZero(marker.completedAt);
  return result;
}

function resolveContext(migration, sessionLike) {
  if (!isDesktopOfflineSession(sessionLike)) {
    throw migrationError(migration.errors.authMode);
  }
  const businessId = businessIdOf(sessionLike);
  const userId = text(sessionLike.userId) || text(sessionLike.uid) || text(sessionLike.id);
  if (!businessId || !userId) {
    throw migrationError(migration.errors.context);
  }
  return { businessId, userId };
}

// The stored business, session and account must be the ones the panel is working for.
async function verifyStoredContext(tx, migration, { businessId, userId }) {
  const [business, session, account] = await Promise.all([
    requestToPromise(tx.objectStore(STORES.offlineBusiness).get(OFFLINE_BUSINESS_RECORD_ID)),
    requestToPromise(tx.objectStore(STORES.offlineSession).get(OFFLINE_SESSION_RECORD_ID)),
    requestToPromise(tx.objectStore(STORES.offlineUsers).get(userId)),
  ]);
  const storedBusinessId = businessIdOf(business);
  const sessionBusinessId = businessIdOf(session);
  if (!storedBusinessId || !sessionBusinessId || storedBusinessId !== businessId || sessionBusinessId !== businessId) {
    throw migrationError(BUSINESS_MISMATCH);
  }
  if (!isDesktopOfflineSession(session)) {
    throw migrationError(STORED_AUTH_MODE_INVALID);
  }
  if (text(session.userId) !== userId) {
    throw migrationError(USER_MISMATCH);
  }
  const status = text(account?.status).toLowerCase() || "active";
  if (!account || businessIdOf(account) !== businessId || status !== "active") {
    throw migrationError(migration.errors.user);
  }
}

function writeCompletion(tx, migration, { businessId, userId }, counts) {
  const completedAt = Date.now();
  tx.objectStore(STORES.offlineSettings).put({
    id: markerIdOf(migration, businessId),
    migrationId: migration.migrationId,
    migrationVersion: MIGRATION_VERSION,
    status: "complete",
    businessId,
    ...counts,
    completedAt,
    updatedAt: completedAt,
  });
  tx.objectStore(STORES.offlineAudit).put({
    id: `${migration.migrationId}_audit::${businessId}`,
    businessId,
    type: migration.auditType,
    actorUserId: userId,
    sourceMode: "desktop_offline",
    createdAt: completedAt,
    details: { migrationId: migration.migrationId, ...counts },
  });
  return {
    ok: true,
    applied: true,
    alreadyApplied: false,
    migrationId: migration.migrationId,
    businessId,
    ...counts,
    completedAt,
  };
}

// Runs `body` in the migration's one transaction after the shared checks; a completed marker
// answers at once and writes nothing.
async function runMigration(migration, sessionLike, extraStores, body) {
  const context = resolveContext(migration, sessionLike);
  const storeNames = [
    STORES.offlineBusiness,
    STORES.offlineSession,
    STORES.offlineUsers,
    STORES.offlineSettings,
    STORES.offlineAudit,
    STORES.products,
    ...extraStores,
  ];
  return runLocalWriteTransaction(
    storeNames,
    async (tx) => {
      await verifyStoredContext(tx, migration, context);
      const marker = await requestToPromise(tx.objectStore(STORES.offlineSettings).get(markerIdOf(migration, context.businessId)));
      if (marker?.status === "complete") {
        return alreadyAppliedResult(migration, context.businessId, marker);
      }
      const counts = await body(tx, context);
      return writeCompletion(tx, migration, context, counts);
    },
    { failureMessage: ABORT_MESSAGE, abortMessage: ABORT_MESSAGE },
  );
}

function addOwner(map, key, productId) {
  const id = text(key);
  if (!id) {
    return;
  }
  let owners = map.get(id);
  if (!owners) {
    owners = new Set();
    map.set(id, owners);
  }
  owners.add(productId);
}

// The one converted product a pending row names through every descriptor it carries, or null
// when it names none, an unknown one, or more than one.
function ownerOfPendingRow(row, byLocalId, byCode) {
  const candidates = [];
  const productCode = text(row.productCode);
  if (productCode) {
    candidates.push(byCode.get(productCode));
  }
  const localProductId = text(row.localProductId);
  if (localProductId) {
    candidates.push(byLocalId.get(localProductId));
  }
  const legacySourceId = text(row.legacySourceId);
  if (legacySourceId) {
    candidates.push(new Set([...(byLocalId.get(legacySourceId) ?? []), ...(byCode.get(legacySourceId) ?? [])]));
  }
  if (candidates.length === 0) {
    return null;
  }
  let owner = null;
  for (const owners of candidates) {
    if (!owners || owners.size !== 1) {
      return null;
    }
    const [productId] = owners;
    if (owner !== null && owner !== productId) {
      return null;
    }
    owner = productId;
  }
  return owner;
}

export async function runDesktopOfflineProductCleanupV1({ sessionLike } = {}) {
  return runMigration(CLEANUP, sessionLike, [STORES.productPendingOperations], async (tx, { businessId }) => {
    const productStore = tx.objectStore(STORES.products);
    const pendingStore = tx.objectStore(STORES.productPendingOperations);
    const [products, pendingRows] = await Promise.all([
      requestToPromise(productStore.getAll()),
      requestToPromise(pendingStore.index("byTenant").getAll(businessId)),
    ]);
    let examinedCount = 0;
    let skippedPendingDeleteCount = 0;
    const converted = [];
    for (const product of products ?? []) {
      if (!belongsExclusivelyTo(product, businessId)) {
        continue;
      }
      examinedCount += 1;
      if (product.pendingDelete === true) {
        skippedPendingDeleteCount += 1;
        continue;
      }
      const stored = normalizeDesktopOfflineProductForPersistence(product);
      productStore.put(stored);
      converted.push(stored);
    }
    const byLocalId = new Map();
    const byCode = new Map();
    for (const product of converted) {
      addOwner(byLocalId, product.id, product.id);
      addOwner(byCode, product.codigo, product.id);
      addOwner(byCode, product.barcode, product.id);
    }
    let pendingDeletedCount = 0;
    for (const row of pendingRows ?? []) {
      const recordId = text(row.pendingRecordId);
      if (recordId && ownerOfPendingRow(row, byLocalId, byCode) !== null) {
        pendingStore.delete([businessId, row.pendingRecordId]);
        pendingDeletedCount += 1;
      }
    }
    const pendingExaminedCount = (pendingRows ?? []).length;
    return {
      examinedCount,
      convertedCount: converted.length,
      skippedPendingDeleteCount,
      pendingExaminedCount,
      pendingDeletedCount,
      pendingRetainedCount: Math.max(0, pendingExaminedCount - pendingDeletedCount),
    };
  });
}

const utf8 = new TextEncoder();

function jsonBytes(value) {
  return utf8.encode(JSON.stringify(value)).length;
}

export async function runDesktopOfflineProductAliasCleanupV1({ sessionLike } = {}) {
  return runMigration(ALIAS_CLEANUP, sessionLike, [], async (tx, { businessId }) => {
    const productStore = tx.objectStore(STORES.products);
    const products = await requestToPromise(productStore.getAll());
    const counts = {
      examinedCount: 0,
      slimmedCount: 0,
      skippedNonLocalOnlyCount: 0,
      skippedPendingDeleteCount: 0,
      aliasesRemovedCount: 0,
      estimatedBytesSaved: 0,
    };
    for (const product of products ?? []) {
      if (!belongsExclusivelyTo(product, businessId)) {
        continue;
      }
      counts.examinedCount += 1;
      if (product.pendingDelete === true) {
        counts.skippedPendingDeleteCount += 1;
        continue;
      }
      if (!isLocalOnlyProduct(product)) {
        counts.skippedNonLocalOnlyCount += 1;
        continue;
      }
      const aliases = ALIAS_FIELDS.filter((field) => Object.hasOwn(product, field)).length;
      const slimmed = normalizeDesktopOfflineProductForPersistence(product);
      const before = jsonBytes(product);
      const after = jsonBytes(slimmed);
      if (aliases > 0 || after < before) {
        productStore.put(slimmed);
        counts.slimmedCount += 1;
        counts.aliasesRemovedCount += aliases;
        counts.estimatedBytesSaved += Math.max(0, before - after);
      }
    }
    return counts;
  });
}
