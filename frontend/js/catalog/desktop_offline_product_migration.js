// Two one-time clean-ups of a desktop-offline business's product catalogue, run at the panel's
// desktop-offline start: the conversion of every product to the local-only form (dropping the
// sync journal rows that only concerned them), then the removal of the English alias fields that
// older builds stored. Each runs once per business in one transaction: a marker row records its
// completion, so a later start answers "already applied" with the first run's counts.

import { STORES } from "../core/config.js";
import { OFFLINE_BUSINESS_RECORD_ID, OFFLINE_SESSION_RECORD_ID, requestToPromise, runLocalWriteTransaction } from "../core/storage/db.js";
import { runRead } from "../core/storage/db_core.js";
import {
  isDesktopOfflineSession,
  isLocalOnlyProduct,
  normalizeDesktopOfflineProductForPersistence,
} from "./desktop_offline_product_policy.js";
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

// The products are gone through in batches of this many, each batch in transactions of its own.
const PRODUCT_BATCH = 2000;

function sameStoredForm(product, stored) {
  const keys = Object.keys(stored);
  if (keys.length !== Object.keys(product).length) {
    return false;
  }
  return keys.every((key) => Object.hasOwn(product, key) && product[key] === stored[key]);
}

// Lets the page paint (the loading layer's progress line) between two batches.
function yieldToPage() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function batchAfter(lastKey) {
  return lastKey === undefined ? null : IDBKeyRange.lowerBound(lastKey, true);
}

// Goes through the products in key order, a batch at a time. `look(product)` counts the product
// and answers the form to store, or null when it stays as it is; `store(product)`, asked in a
// write transaction for a product `look` would change, answers the form to write (or null). A
// product is written only when its form changes, each batch's writes commit together, and a run
// stopped halfway (the program killed, a failed write) leaves every product whole in its old
// form or its new one. A batch is first read in a read-only transaction, so a catalogue already
// in its stored form writes nothing at all; once a batch had something to write (an older
// build's catalogue), the next ones are read and written in one write transaction each.
async function passOverProducts({ batchSize, onProgress, look, store }) {
  const size = Number.isInteger(batchSize) && batchSize > 0 ? batchSize : PRODUCT_BATCH;
  const total = await runRead([STORES.products], (tx) => requestToPromise(tx.objectStore(STORES.products).count()));
  const messages = { failureMessage: ABORT_MESSAGE, abortMessage: ABORT_MESSAGE };
  const writeChanged = (productStore, products) => {
    for (const product of products ?? []) {
      const stored = store(product);
      if (stored !== null) {
        productStore.put(stored);
      }
    }
  };
  let lastKey;
  let done = 0;
  let writing = false;
  for (;;) {
    const after = batchAfter(lastKey);
    let rows;
    let changing;
    if (writing) {
      ({ rows, changing } = await runLocalWriteTransaction(
        [STORES.products],
        async (tx) => {
          const productStore = tx.objectStore(STORES.products);
          const read = (await requestToPromise(productStore.getAll(after, size))) ?? [];
          const changed = read.filter((product) => look(product) !== null);
          writeChanged(productStore, changed);
          return { rows: read, changing: changed.length };
        },
        messages,
      ));
    } else {
      rows = (await runRead([STORES.products], (tx) => requestToPromise(tx.objectStore(STORES.products).getAll(after, size)))) ?? [];
      changing = rows.filter((product) => look(product) !== null).length;
      if (changing > 0) {
        const range = IDBKeyRange.bound(rows[0].id, rows[rows.length - 1].id);
        await runLocalWriteTransaction(
          [STORES.products],
          async (tx) => {
            const productStore = tx.objectStore(STORES.products);
            writeChanged(productStore, await requestToPromise(productStore.getAll(range)));
          },
          messages,
        );
      }
    }
    if (rows.length === 0) {
      break;
    }
    writing = changing > 0;
    done += rows.length;
    lastKey = rows[rows.length - 1].id;
    // A catalogue read in one batch is through before anyone could read a progress line.
    if (total > size) {
      onProgress?.({ done, total: Math.max(total, done) });
    }
    if (rows.length < size) {
      break;
    }
    await yieldToPage();
  }
}

// The shared checks in a read of their own; a completed marker answers at once and writes
// nothing. Then `pass(context)` goes through the products, and `finish(tx, context)` answers the
// counts in the last transaction, which writes the marker: it is set only once every product
// has its new form.
async function runMigration(migration, sessionLike, { extraStores = [], pass, finish }) {
  const context = resolveContext(migration, sessionLike);
  const identityStores = [STORES.offlineBusiness, STORES.offlineSession, STORES.offlineUsers, STORES.offlineSettings];
  const marker = await runRead(identityStores, async (tx) => {
    await verifyStoredContext(tx, migration, context);
    return requestToPromise(tx.objectStore(STORES.offlineSettings).get(markerIdOf(migration, context.businessId)));
  });
  if (marker?.status === "complete") {
    return alreadyAppliedResult(migration, context.businessId, marker);
  }
  await pass(context);
  return runLocalWriteTransaction(
    [...identityStores, STORES.offlineAudit, ...extraStores],
    async (tx) => {
      await verifyStoredContext(tx, migration, context);
      const again = await requestToPromise(tx.objectStore(STORES.offlineSettings).get(markerIdOf(migration, context.businessId)));
      if (again?.status === "complete") {
        return alreadyAppliedResult(migration, context.businessId, again);
      }
      const counts = await finish(tx, context);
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

export async function runDesktopOfflineProductCleanupV1({ sessionLike, onProgress, batchSize } = {}) {
  let examinedCount = 0;
  let skippedPendingDeleteCount = 0;
  let convertedCount = 0;
  const byLocalId = new Map();
  const byCode = new Map();
  // A product of the business not marked for deletion, in its stored form, or null.
  const converted = (product, businessId) =>
    belongsExclusivelyTo(product, businessId) && product.pendingDelete !== true ? normalizeDesktopOfflineProductForPersistence(product) : null;
  return runMigration(CLEANUP, sessionLike, {
    extraStores: [STORES.productPendingOperations],
    pass: ({ businessId }) =>
      passOverProducts({
        batchSize,
        onProgress,
        look(product) {
          if (!belongsExclusivelyTo(product, businessId)) {
            return null;
          }
          examinedCount += 1;
          if (product.pendingDelete === true) {
            skippedPendingDeleteCount += 1;
            return null;
          }
          const stored = normalizeDesktopOfflineProductForPersistence(product);
          addOwner(byLocalId, stored.id, stored.id);
          addOwner(byCode, stored.codigo, stored.id);
          addOwner(byCode, stored.barcode, stored.id);
          return sameStoredForm(product, stored) ? null : stored;
        },
        store(product) {
          const stored = converted(product, businessId);
          if (stored === null || sameStoredForm(product, stored)) {
            return null;
          }
          convertedCount += 1;
          return stored;
        },
      }),
    finish: async (tx, { businessId }) => {
      const pendingStore = tx.objectStore(STORES.productPendingOperations);
      const pendingRows = await requestToPromise(pendingStore.index("byTenant").getAll(businessId));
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
        convertedCount,
        skippedPendingDeleteCount,
        pendingExaminedCount,
        pendingDeletedCount,
        pendingRetainedCount: Math.max(0, pendingExaminedCount - pendingDeletedCount),
      };
    },
  });
}

const utf8 = new TextEncoder();

function jsonBytes(value) {
  return utf8.encode(JSON.stringify(value)).length;
}

export async function runDesktopOfflineProductAliasCleanupV1({ sessionLike, onProgress, batchSize } = {}) {
  const counts = {
    examinedCount: 0,
    slimmedCount: 0,
    skippedNonLocalOnlyCount: 0,
    skippedPendingDeleteCount: 0,
    aliasesRemovedCount: 0,
    estimatedBytesSaved: 0,
  };
  // The slimmed form of a local-only product of the business when storing it saves something,
  // else null; the JSON texts are measured only for a product whose form changes.
  const slimmedOf = (product, businessId) => {
    if (!belongsExclusivelyTo(product, businessId) || product.pendingDelete === true || !isLocalOnlyProduct(product)) {
      return null;
    }
    const slimmed = normalizeDesktopOfflineProductForPersistence(product);
    if (sameStoredForm(product, slimmed)) {
      return null;
    }
    const aliases = ALIAS_FIELDS.filter((field) => Object.hasOwn(product, field)).length;
    const saved = jsonBytes(product) - jsonBytes(slimmed);
    return aliases > 0 || saved > 0 ? { slimmed, aliases, saved } : null;
  };
  return runMigration(ALIAS_CLEANUP, sessionLike, {
    pass: ({ businessId }) =>
      passOverProducts({
        batchSize,
        onProgress,
        look(product) {
          if (!belongsExclusivelyTo(product, businessId)) {
            return null;
          }
          counts.examinedCount += 1;
          if (product.pendingDelete === true) {
            counts.skippedPendingDeleteCount += 1;
            return null;
          }
          if (!isLocalOnlyProduct(product)) {
            counts.skippedNonLocalOnlyCount += 1;
            return null;
          }
          return slimmedOf(product, businessId)?.slimmed ?? null;
        },
        store(product) {
          const change = slimmedOf(product, businessId);
          if (change === null) {
            return null;
          }
          counts.slimmedCount += 1;
          counts.aliasesRemovedCount += change.aliases;
          counts.estimatedBytesSaved += Math.max(0, change.saved);
          return change.slimmed;
        },
      }),
    finish: async () => counts,
  });
}
