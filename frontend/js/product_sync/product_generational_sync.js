// One product synchronisation attempt of a cloud session: under the tenant's Web Lock and the
// fenced sync lease it uploads the local pending product operations, asks the back end which mode
// is safe, downloads either a whole new generation (snapshot and replay pages, classification,
// promotion) or the changes since the local checkpoint (incremental pages), and rebuilds the
// products mirror. Every durable step is the product catalogue repository's; this module only
// orders them, talks to the three callables and keeps the lease alive.

import { assertClientAssetCoherence } from "../core/build-info.js";
import {
  PRODUCT_REPOSITORY_MODE_GENERATIONS,
  acquireProductSyncLease,
  applyProductFullReplayPage,
  applyProductFullSnapshotPage,
  applyProductIncrementalPage,
  beginProductSyncAttempt,
  classifyProductPendingOperations,
  countEffectiveProductPendingOperations,
  createLocalSyncIdentifier,
  createPreparingProductGeneration,
  createProductIncrementalRun,
  discardPreparingProductGeneration,
  getProductSyncMeta,
  heartbeatProductSyncLease,
  markProductSyncRunFailed,
  migrateLegacyProductRepository,
  persistProductSyncDecision,
  promoteProductGeneration,
  pruneSupersededProductGenerations,
  rebuildProductsMirror,
  releaseProductSyncLease,
} from "../catalog/product_catalog_repository.js";
import { isRecord, text } from "../core/values.js";

export const PRODUCT_SYNC_LOCK_PREFIX = "kestrova:product-sync:";
export const PRODUCT_SYNC_HEARTBEAT_MS = 15000;
export const PRODUCT_SYNC_DEFAULT_PAGE_SIZE = 100;
const MAX_PAGE_SIZE = 250;
const BLOCKED_REASON_WORDS = ["disabled", "incomplete", "not_ready", "blocked", "lease"];
const TRANSPORT_WORDS = ["unavailable", "deadline-exceeded", "network", "timeout"];

function syncError(code, message, extra = {}) {
  const error = new Error(message);
  error.code = code;
  Object.assign(error, extra);
  return error;
}

function wholeAtLeastZero(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? Math.floor(number) : 0;
}

function pageSizeOf(value) {
  const number = Math.floor(Number(value));
  return Math.min(MAX_PAGE_SIZE, Math.max(1, Number.isFinite(number) ? number : MAX_PAGE_SIZE));
}

// ---------------------------------------------------------------------------------------------
// Error reading.

function detailsOf(error) {
  if (isRecord(error?.details)) {
    return error.details;
  }
  return isRecord(error?.customData?.details) ? error.customData.details : {};
}

/** Reason of a failure: details.reason, customData.details.reason, the error's reason, its code. */
export function productSyncErrorReason(error) {
  return (
    text(error?.details?.reason) ||
    text(error?.customData?.details?.reason) ||
    text(error?.reason) ||
    text(error?.code) ||
    "product_full_failed"
  );
}

export function isBlockedProductSyncReason(reason) {
  const value = text(reason).toLowerCase();
  return BLOCKED_REASON_WORDS.some((word) => value.includes(word));
}

function requiresNewPreparationFlag(error) {
  return error?.details?.requiresNewPreparation === true || error?.customData?.details?.requiresNewPreparation === true;
}

function isTransportError(error) {
  const code = text(error?.code).toLowerCase();
  return TRANSPORT_WORDS.some((word) => code.includes(word));
}

function asksForSmallerPage(error) {
  return detailsOf(error).retryWithSmallerPage === true;
}

// The answer's data member when it is a record, else the answer itself.
function dataOf(answer) {
  return isRecord(answer?.data) ? answer.data : answer;
}

// Calls one page with the adaptive size: a back end that asks for smaller pages gets half the
// size (down to 1); the size that worked is answered beside the page.
async function callWithAdaptiveSize(call, payload, startSize) {
  let size = pageSizeOf(startSize);
  for (;;) {
    try {
      const page = dataOf(await call({ ...payload, pageSize: size }));
      return { page, size };
    } catch (error) {
      if (asksForSmallerPage(error) && size > 1) {
        size = Math.max(1, Math.floor(size / 2));
        continue;
      }
      throw error;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Upload summary, checkpoint and the decision.

export function normalizeUploadSummary(answer) {
  const source = isRecord(answer) ? answer : {};
  const summary = {
    confirmed: wholeAtLeastZero(source.confirmed),
    pending: wholeAtLeastZero(source.pending),
    conflicts: wholeAtLeastZero(source.conflicts),
    fatalError: source.fatalError === true,
  };
  if (source.error !== undefined && source.error !== null) {
    summary.error = String(source.error);
  }
  return summary;
}

export function buildLocalCheckpoint(meta) {
  if (
    meta?.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS ||
    !text(meta.activeGenerationId) ||
    !text(meta.confirmedFeedCursor) ||
    !text(meta.confirmedCursorToken) ||
    !text(meta.coverageConfirmedAt)
  ) {
    return null;
  }
  const numberOr = (value, fallback) => (Number.isFinite(Number(value)) && value !== null && value !== "" ? Number(value) : fallback);
  return {
    confirmedFeedCursor: meta.confirmedFeedCursor,
    confirmedCursorToken: meta.confirmedCursorToken,
    coverageConfirmedAt: meta.coverageConfirmedAt,
    syncProtocolVersion: numberOr(meta.syncProtocolVersion, 2),
    cursorSchemaVersion: numberOr(meta.cursorSchemaVersion, 1),
    responseSchemaVersion: numberOr(meta.responseSchemaVersion, 1),
    feedEpoch: text(meta.feedEpoch),
    catalogEpoch: text(meta.catalogEpoch),
    coverageVersion: numberOr(meta.coverageVersion, 0),
    temporalOrderingProofVersion: numberOr(meta.temporalOrderingProofVersion, 0),
  };
}

function connectivityHint() {
  const online = globalThis.navigator?.onLine;
  return typeof online === "boolean" ? online : null;
}

async function requestDecision(context, uploadBatchRevision, uploadSummary) {
  const meta = await getProductSyncMeta(context.tenantId);
  const payload = {
    operationId: context.operationId,
    requestedMode: context.requestedMode,
    checkpoint: buildLocalCheckpoint(meta),
    client: {
      clientType: "desktop",
      clientBuildId: context.clientVersion,
      clientSchemaVersion: 1,
      clientVersion: context.clientVersion,
      repositoryMode: text(meta.repositoryMode) || "legacy",
      supportsGenerationRepository: true,
      repositoryMigrationStatus: text(meta.migrationStatus),
      connectivityHint: connectivityHint(),
      syncProtocolVersions: [2],
      cursorSchemaVersions: [1],
      responseSchemaVersions: [1],
    },
    uploadBatchRevision,
    uploadSummary,
  };
  const decision = dataOf(await context.callPrepareProductSync(payload));
  if (
    !isRecord(decision) ||
    decision.success !== true ||
    Number(decision.decisionSchemaVersion) !== 1 ||
    text(decision.operationId) !== context.operationId
  ) {
    throw syncError("PRODUCT_PREPARE_RESPONSE_INVALID", "El backend devolvio una decision de sincronizacion invalida.");
  }
  const mode = text(decision.selectedMode);
  if ((mode === "full" || mode === "incremental") && !text(decision.decisionToken)) {
    throw syncError("PRODUCT_DECISION_TOKEN_MISSING", "La decision moderna no contiene token firmado.");
  }
  return decision;
}

// ---------------------------------------------------------------------------------------------
// Full execution.

function checkFullAnswer(page, phase, context, generationId) {
  if (
    !isRecord(page) ||
    page.ok !== true ||
    page.mode !== "full" ||
    page.phase !== phase ||
    text(page.operationId) !== context.operationId ||
    text(page.generationId) !== generationId ||
    Number(page.syncProtocolVersion) !== 2 ||
    Number(page.responseSchemaVersion) !== 1
  ) {
    throw syncError("PRODUCT_FULL_RESPONSE_INVALID", "El backend devolvio una respuesta full incompatible.");
  }
}

function checkSnapshotPage(page) {
  if (!Array.isArray(page.products)) {
    throw syncError("PRODUCT_FULL_PAGE_INVALID", "La pagina full no contiene productos.");
  }
  if (page.hasMore === true && !text(page.nextPageToken)) {
    throw syncError("PRODUCT_FULL_PAGE_TOKEN_MISSING", "Falta el token de la pagina siguiente.");
  }
}

function checkReplayPage(page) {
  if (!Array.isArray(page.activeProducts) || !Array.isArray(page.deletedProducts)) {
    throw syncError("PRODUCT_REPLAY_PAGE_INVALID", "La pagina de replay es invalida.");
  }
  if (page.hasMore === true && !text(page.nextReplayToken)) {
    throw syncError("PRODUCT_REPLAY_TOKEN_MISSING", "Falta el token de replay siguiente.");
  }
  if (page.hasMore !== true && page.coverage?.coveredThroughCutoff !== true) {
    throw syncError("PRODUCT_FULL_COVERAGE_MISSING", "Falta cobertura final del replay.");
  }
}

function fullSuccessMessage(conflicts) {
  return conflicts > 0 ? `Catalogo reconciliado con ${conflicts} conflicto(s) pendiente(s).` : "Catalogo reconciliado con cloud.";
}

// Rebuilds the mirror and prunes what no read can reach; neither may undo a promotion that
// already committed, so their failures are reported in the answer, not thrown.
async function finishLocalCatalog(context, { changedCodes = null, prune = false } = {}) {
  let mirrorStatus = "stale";
  try {
    const rebuilt = await rebuildProductsMirror(context.tenantId, { codes: changedCodes });
    mirrorStatus = rebuilt.mirrorStatus ?? (rebuilt.rebuilt ? "ready" : "stale");
  } catch (error) {
    console.warn("No se pudo reconstruir el espejo de productos:", error?.message ?? error);
  }
  // Only a promotion supersedes a generation, so only a full prunes.
  if (prune) {
    try {
      await pruneSupersededProductGenerations(context.tenantId, { lease: context.lease() });
    } catch (error) {
      console.warn("No se pudieron limpiar generaciones anteriores:", error?.message ?? error);
    }
  }
  const pendingCount = await countEffectiveProductPendingOperations(context.tenantId).catch(() => 0);
  return { mirrorStatus, pendingCount };
}

export async function runProductGenerationalFullSync(options) {
  const context = options.context;
  const { tenantId, operationId } = context;
  const generationId = options.generationId;
  const pageSize = pageSizeOf(options.pageSize);
  let preparingCreated = false;
  try {
    assertClientAssetCoherence();
    context.emit({ state: "running", phase: "migration", owner: true, operationId, generationId });
    await migrateLegacyProductRepository(tenantId, { lease: context.lease() });
    await discardPreparingProductGeneration(tenantId, { lease: context.lease(), reason: "new_full_replaces_incomplete_preparing" });
    await createPreparingProductGeneration(tenantId, {
      operationId,
      generationId,
      lease: context.lease(),
      uploadBatchRevision: options.uploadBatchRevision,
    });
    preparingCreated = true;

    let coverage = null;
    let remoteProductCount = null;
    let downloadedCount = 0;
    let snapshotPages = 0;
    let startCursor = null;
    let replayToken = null;
    let size = pageSize;
    let payload = {
      operationId,
      generationId,
      includeRemoteProductCount: options.includeRemoteProductCount === true,
      uploadBatchRevision: options.uploadBatchRevision,
      clientCapabilities: { supportsGenerationRepository: true, syncProtocolVersion: 2, responseSchemaVersions: [1] },
    };
    if (text(options.decisionToken)) {
      payload.decisionToken = options.decisionToken;
    }
    for (;;) {
      const answer = await callWithAdaptiveSize(context.callBeginProductFullSync, payload, size);
      size = answer.size;
      const page = answer.page;
      checkFullAnswer(page, "snapshot", context, generationId);
      checkSnapshotPage(page);
      if (snapshotPages === 0) {
        startCursor = page.fullSyncStartCursorValue ?? null;
      }
      snapshotPages += 1;
      context.emit({ state: "running", phase: "snapshot", owner: true, operationId, generationId, pageNumber: page.pageNumber });
      const hasMore = page.hasMore === true;
      await applyProductFullSnapshotPage(tenantId, {
        operationId,
        generationId,
        lease: context.lease(),
        products: page.products,
        nextPageToken: hasMore ? page.nextPageToken : null,
        fullSyncStartCursor: startCursor,
        pageNumber: page.pageNumber ?? snapshotPages,
        protocolMetadata: page,
      });
      downloadedCount += page.products.length;
      if (isRecord(page.coverage)) {
        coverage = page.coverage;
      }
      if (remoteProductCount === null && page.remoteProductCount !== undefined && page.remoteProductCount !== null) {
        remoteProductCount = page.remoteProductCount;
      }
      if (!hasMore) {
        replayToken = text(page.replayToken) || null;
        break;
      }
      payload = { operationId, generationId, pageToken: page.nextPageToken };
    }

    if (coverage) {
      // The snapshot alone proved coverage: an empty covered replay page marks it so.
      await applyProductFullReplayPage(tenantId, {
        operationId,
        generationId,
        lease: context.lease(),
        activeProducts: [],
        deletedProducts: [],
        nextReplayToken: null,
        lastAppliedEventCursor: startCursor,
        coverage,
        pageNumber: 1,
      });
    }
    let replayPages = 0;
    let replayEvents = 0;
    size = pageSize;
    while (replayToken) {
      context.emit({ state: "running", phase: "replay", owner: true, operationId, generationId, pageNumber: replayPages + 1 });
      const answer = await callWithAdaptiveSize(context.callBeginProductFullSync, { operationId, generationId, replayToken }, size);
      size = answer.size;
      const page = answer.page;
      checkFullAnswer(page, "replay", context, generationId);
      checkReplayPage(page);
      const hasMore = page.hasMore === true;
      replayPages += 1;
      await applyProductFullReplayPage(tenantId, {
        operationId,
        generationId,
        lease: context.lease(),
        activeProducts: page.activeProducts,
        deletedProducts: page.deletedProducts,
        nextReplayToken: hasMore ? page.nextReplayToken : null,
        lastAppliedEventCursor: page.lastAppliedEventCursor ?? null,
        coverage: isRecord(page.coverage) ? page.coverage : null,
        pageNumber: page.pageNumber ?? replayPages,
      });
      replayEvents += wholeAtLeastZero(page.eventsRead);
      if (isRecord(page.coverage)) {
        coverage = page.coverage;
      }
      replayToken = hasMore ? page.nextReplayToken : null;
    }
    if (coverage?.coveredThroughCutoff !== true) {
      throw syncError("PRODUCT_FULL_COVERAGE_MISSING", "El backend no confirmo la cobertura completa del replay.");
    }

    // Operations recorded while the pages came down are classified too.
    const fence = Number((await getProductSyncMeta(tenantId)).pendingOperationsRevision) || 0;
    context.emit({ state: "running", phase: "classifying", owner: true, operationId, generationId });
    const classification = await classifyProductPendingOperations(tenantId, {
      operationId,
      generationId,
      lease: context.lease(),
      throughRevision: fence,
    });
    await promoteProductGeneration(tenantId, { operationId, generationId, lease: context.lease(), coverage });

    context.emit({ state: "running", phase: "mirror", owner: true, operationId, generationId });
    const finished = await finishLocalCatalog(context, { prune: true });
    const meta = await getProductSyncMeta(tenantId);
    if (meta.repositoryMode !== PRODUCT_REPOSITORY_MODE_GENERATIONS) {
      throw syncError("PRODUCT_GENERATION_PROMOTION_FAILED", "La generacion no quedo activa.");
    }
    context.emit({ state: "complete", phase: "complete", owner: true, operationId, generationId });
    return {
      ok: true,
      mode: "full_generational",
      operationId,
      generationId,
      uploadBatchRevision: options.uploadBatchRevision,
      classificationFenceRevision: fence,
      downloadedCount,
      snapshotPages,
      replayPages,
      replayEvents,
      conflicts: classification.conflicts,
      pendingCount: finished.pendingCount,
      mirrorStatus: finished.mirrorStatus,
      remoteProductCount,
      coverageConfirmedAt: coverage.coverageConfirmedAt ?? null,
      message: fullSuccessMessage(classification.conflicts),
    };
  } catch (error) {
    const reason = productSyncErrorReason(error);
    if (preparingCreated) {
      await markProductSyncRunFailed(tenantId, {
        operationId,
        reason: text(error?.code) || text(error?.reason) || "product_full_failed",
      }).catch(() => {});
    }
    let meta = null;
    try {
      meta = await getProductSyncMeta(tenantId);
    } catch {
      meta = null;
    }
    return {
      ok: false,
      blocked: isBlockedProductSyncReason(reason),
      reason,
      error: text(error?.message) || "No se pudo completar la full generacional.",
      operationId,
      generationId,
      preservesActiveGeneration: true,
      repositoryMode: meta?.repositoryMode ?? null,
      activeGenerationId: meta?.activeGenerationId ?? null,
    };
  }
}

// ---------------------------------------------------------------------------------------------
// Incremental execution.

function checkIncrementalPage(page, context) {
  if (
    !isRecord(page) ||
    page.success !== true ||
    page.selectedMode !== "incremental" ||
    text(page.operationId) !== context.operationId ||
    Number(page.syncProtocolVersion) !== 2 ||
    Number(page.cursorSchemaVersion) !== 1 ||
    Number(page.responseSchemaVersion) !== 1 ||
    !Array.isArray(page.activeProducts) ||
    !Array.isArray(page.deletedCodes)
  ) {
    throw syncError("PRODUCT_INCREMENTAL_RESPONSE_INVALID", "El backend devolvio una pagina incremental invalida.");
  }
  if (page.hasMore === true && !text(page.continuationToken)) {
    throw syncError("PRODUCT_INCREMENTAL_CONTINUATION_MISSING", "Falta el token de continuacion incremental.");
  }
  if (page.hasMore !== true && (page.coveredThroughCutoff !== true || !text(page.confirmedCursorToken) || !text(page.coverageConfirmedAt))) {
    throw syncError("PRODUCT_INCREMENTAL_COVERAGE_MISSING", "La pagina final no demostro cobertura.");
  }
}

function incrementalSuccessMessage(conflicts, syncedCount) {
  if (conflicts > 0) {
    return `Catalogo incremental aplicado con ${conflicts} conflicto(s).`;
  }
  return syncedCount > 0 ? "Catalogo actualizado mediante auditoria." : "El catalogo ya estaba actualizado.";
}

// A page call with one more try after a transport failure, from the same page size.
async function callIncrementalPage(context, payload, size) {
  try {
    return await callWithAdaptiveSize(context.callSyncProductsFromAudit, payload, size);
  } catch (error) {
    if (!isTransportError(error)) {
      throw error;
    }
    return callWithAdaptiveSize(context.callSyncProductsFromAudit, payload, size);
  }
}

async function runIncremental(context, decision, uploadBatchRevision) {
  const { tenantId, operationId } = context;
  const metaAtStart = await getProductSyncMeta(tenantId);
  const checkpoint = buildLocalCheckpoint(metaAtStart);
  // A mirror in step before the first page needs only the rows of the codes the pages touch.
  const changedCodes = metaAtStart.mirrorStatus === "ready" ? new Set() : null;
  if (!checkpoint) {
    return { requiresFull: true, fallbackReason: "checkpoint_missing_after_prepare", fallbackDecisionToken: null };
  }
  await createProductIncrementalRun(tenantId, { operationId, lease: context.lease(), uploadBatchRevision, decision });
  let size = pageSizeOf(context.pageSize);
  let pages = 0;
  let eventsRead = 0;
  let syncedCount = 0;
  let conflicts = 0;
  let payload = {
    requestedMode: "incremental",
    operationId,
    decisionToken: decision.decisionToken,
    cursor: checkpoint.confirmedFeedCursor,
    cursorToken: checkpoint.confirmedCursorToken,
    checkpoint,
    uploadBatchRevision,
    client: {
      clientType: "web",
      syncProtocolVersions: [2],
      responseSchemaVersions: [1],
      cursorSchemaVersions: [1],
      supportsGenerationRepository: true,
      supportsHiddenTombstones: true,
      includeRemoteProductCount: context.includeRemoteProductCount,
    },
  };
  for (;;) {
    context.emit({ state: "running", phase: "incremental", owner: true, operationId, pageNumber: pages + 1 });
    let answer;
    try {
      answer = await callIncrementalPage(context, payload, size);
    } catch (error) {
      if (requiresNewPreparationFlag(error)) {
        return { requiresNewPreparation: true, reason: productSyncErrorReason(error) };
      }
      throw error;
    }
    size = answer.size;
    const page = answer.page;
    if (page?.requiresNewPreparation === true) {
      return { requiresNewPreparation: true, reason: text(page.fallbackReason) || "selection_policy_changed" };
    }
    if (page?.requiresFullSync === true) {
      return {
        requiresFull: true,
        fallbackReason: text(page.fallbackReason) || null,
        fallbackDecisionToken: text(page.fallbackDecisionToken) || null,
      };
    }
    checkIncrementalPage(page, context);
    const coverage =
      page.coveredThroughCutoff === true
        ? {
            coveredThroughCutoff: true,
            coverageToken: page.coverageToken ?? null,
            confirmedFeedCursor: page.confirmedFeedCursor ?? null,
            confirmedCursorToken: page.confirmedCursorToken,
            coverageConfirmedAt: page.coverageConfirmedAt,
          }
        : null;
    const applied = await applyProductIncrementalPage(tenantId, {
      operationId,
      lease: context.lease(),
      activeProducts: page.activeProducts,
      deletedCodes: page.deletedCodes,
      continuationToken: page.continuationToken ?? null,
      lastEventCursor: page.lastEventCursor ?? null,
      eventsRead: wholeAtLeastZero(page.eventsRead),
      coverage,
      protocolMetadata: page,
    });
    if (changedCodes) {
      for (const entry of page.activeProducts) {
        changedCodes.add(text(entry?.productCode));
      }
      for (const entry of page.deletedCodes) {
        changedCodes.add(text(isRecord(entry) ? entry.productCode : entry));
      }
    }
    pages += 1;
    eventsRead += wholeAtLeastZero(page.eventsRead);
    syncedCount += applied.activeApplied + applied.deletedApplied;
    conflicts += applied.conflicts;
    if (coverage) {
      const finished = await finishLocalCatalog(context, { changedCodes });
      return {
        ok: true,
        mode: "incremental_generational",
        operationId,
        pages,
        eventsRead,
        syncedCount,
        conflicts,
        pendingCount: finished.pendingCount,
        mirrorStatus: finished.mirrorStatus,
        remoteProductCount: page.remoteProductCount ?? null,
        coverageConfirmedAt: coverage.coverageConfirmedAt,
        message: incrementalSuccessMessage(conflicts, syncedCount),
      };
    }
    payload = { operationId, continuationToken: page.continuationToken, client: { responseSchemaVersions: [1] } };
  }
}

// ---------------------------------------------------------------------------------------------
// The Web Lock: taken only when free at once; without Web Locks the lease alone excludes.

async function withProductSyncLock(tenantId, body) {
  const locks = globalThis.navigator?.locks;
  if (!locks || typeof locks.request !== "function") {
    return body();
  }
  return locks.request(`${PRODUCT_SYNC_LOCK_PREFIX}${tenantId}`, { mode: "exclusive", ifAvailable: true }, async (lock) => {
    if (!lock) {
      return { ok: false, blocked: true, reason: "navigator_lock_unavailable", preservesActiveGeneration: true };
    }
    return body();
  });
}

function startHeartbeat(holder, intervalMs, leaseMs) {
  const timer = setInterval(() => {
    heartbeatProductSyncLease(holder.lease, { leaseMs })
      .then((renewed) => {
        holder.lease = renewed;
      })
      .catch(() => {
        // The next fenced write finds the loss and fails the attempt.
      });
  }, intervalMs);
  return () => clearInterval(timer);
}

// ---------------------------------------------------------------------------------------------
// The attempt.

function mergeExecution(result, context, extra) {
  const ok = result.ok === true;
  return {
    ...result,
    ok,
    operationId: context.operationId,
    requestedMode: context.requestedMode,
    selectedMode: extra.selectedMode,
    executedMode: extra.executedMode,
    fallbackReason: extra.fallbackReason ?? null,
    uploadBatchRevision: extra.uploadBatchRevision,
    uploadSummary: extra.uploadSummary,
    preparationCount: extra.preparationCount,
    preservesActiveGeneration: ok ? false : result.preservesActiveGeneration !== false,
  };
}

export async function runProductGenerationalSync(options = {}) {
  assertClientAssetCoherence();
  const { callPrepareProductSync, callSyncProductsFromAudit, callBeginProductFullSync } = options;
  if (
    typeof callPrepareProductSync !== "function" ||
    typeof callSyncProductsFromAudit !== "function" ||
    typeof callBeginProductFullSync !== "function"
  ) {
    throw syncError("PRODUCT_MODERN_ENDPOINT_MISSING", "Los endpoints modernos de productos no estan disponibles.");
  }
  const tenantId = text(options.tenantId);
  const operationId = createLocalSyncIdentifier("sync");
  const generationId = createLocalSyncIdentifier("gen");
  const ownerContextId = createLocalSyncIdentifier("ctx");
  const requestedMode = options.requestedMode === "force_full_user" ? "force_full_user" : "auto";
  const onStatus = typeof options.onStatus === "function" ? options.onStatus : null;
  const emit = (event) => {
    try {
      onStatus?.(event);
    } catch (error) {
      console.warn("Estado de sincronizacion no entregado:", error?.message ?? error);
    }
  };
  const uploadPendingOperations =
    typeof options.uploadPendingOperations === "function"
      ? options.uploadPendingOperations
      : async () => ({ confirmed: 0, pending: 0, conflicts: 0, fatalError: false });
  const clientVersion = text(options.clientVersion) || "unknown";
  const leaseMs = options.leaseMs ?? undefined;
  const heartbeatMs = Number(options.heartbeatMs) > 0 ? Number(options.heartbeatMs) : PRODUCT_SYNC_HEARTBEAT_MS;
  emit({ state: "preparing", owner: false, operationId });

  return withProductSyncLock(tenantId, async () => {
    let acquired;
    try {
      acquired = await acquireProductSyncLease(tenantId, {
        operationId,
        ownerContextId,
        clientType: "desktop",
        clientVersion,
        leaseMs,
      });
    } catch (error) {
      const reason = productSyncErrorReason(error);
      return {
        ok: false,
        blocked: isBlockedProductSyncReason(reason),
        reason,
        error: text(error?.message) || "No se pudo completar la sincronizacion moderna.",
        operationId,
        preservesActiveGeneration: true,
      };
    }
    if (!acquired.ok) {
      return {
        ok: false,
        blocked: true,
        reason: "product_sync_lease_held",
        observer: acquired.observer,
        operationId,
        preservesActiveGeneration: true,
      };
    }
    const holder = { lease: acquired.lease };
    const stopHeartbeat = startHeartbeat(holder, heartbeatMs, leaseMs);
    const context = {
      tenantId,
      operationId,
      requestedMode,
      clientVersion,
      pageSize: options.pageSize ?? PRODUCT_SYNC_DEFAULT_PAGE_SIZE,
      includeRemoteProductCount: options.includeRemoteProductCount === true,
      callPrepareProductSync,
      callSyncProductsFromAudit,
      callBeginProductFullSync,
      emit,
      lease: () => holder.lease,
    };
    let attemptStarted = false;
    let uploadBatchRevision = 0;
    let uploadSummary = null;
    try {
      emit({ state: "running", phase: "migration", owner: true, operationId, ownerContextId, leaseEpoch: holder.lease.leaseEpoch });
      await migrateLegacyProductRepository(tenantId, { lease: holder.lease });
      const metaAfterMigration = await getProductSyncMeta(tenantId);
      if (text(metaAfterMigration.preparingGenerationId)) {
        await discardPreparingProductGeneration(tenantId, {
          lease: holder.lease,
          reason: "modern_sync_replaces_incomplete_preparing",
        });
      }
      const begun = await beginProductSyncAttempt(tenantId, {
        operationId,
        requestedMode,
        lease: holder.lease,
        clientVersion,
      });
      attemptStarted = true;
      uploadBatchRevision = begun.uploadBatchRevision;
      emit({ state: "running", phase: "uploading", owner: true, operationId, uploadBatchRevision });
      uploadSummary = normalizeUploadSummary(
        await uploadPendingOperations({ tenantId, operationId, throughRevision: uploadBatchRevision }),
      );
      if (uploadSummary.fatalError) {
        throw syncError("PRODUCT_UPLOAD_FATAL", uploadSummary.error || "No se pudo completar el upload inicial de productos.");
      }

      const base = () => ({ operationId, uploadBatchRevision, uploadSummary, preservesActiveGeneration: true });
      let preparationCount = 0;
      const decide = async () => {
        const decision = await requestDecision(context, uploadBatchRevision, uploadSummary);
        preparationCount += 1;
        await persistProductSyncDecision(tenantId, { operationId, lease: holder.lease, decision, uploadSummary });
        return decision;
      };
      let decision = await decide();
      for (;;) {
        const mode = text(decision.selectedMode);
        const extra = { uploadBatchRevision, uploadSummary, preparationCount };
        if (mode === "blocked" || mode === "legacy") {
          return {
            ok: false,
            blocked: true,
            reason:
              mode === "blocked"
                ? text(decision.selectionReason) || "no_safe_modern_mode"
                : "legacy_decision_not_authoritative_for_canary",
            selectedMode: mode,
            preparationCount,
            ...base(),
          };
        }
        if (mode === "full") {
          const result = await runProductGenerationalFullSync({
            context,
            generationId,
            uploadBatchRevision,
            decisionToken: decision.decisionToken,
            pageSize: context.pageSize,
            includeRemoteProductCount: context.includeRemoteProductCount,
          });
          return mergeExecution(result, context, { ...extra, selectedMode: "full", executedMode: "full" });
        }
        if (mode !== "incremental") {
          throw syncError("PRODUCT_SELECTION_MODE_INVALID", "El selector devolvio un modo desconocido.");
        }
        const result = await runIncremental(context, decision, uploadBatchRevision);
        if (result.requiresNewPreparation) {
          if (preparationCount >= 2) {
            return { ok: false, blocked: true, reason: "selection_policy_changed_repeatedly", preparationCount, ...base() };
          }
          decision = await decide();
          continue;
        }
        if (result.requiresFull) {
          if (!result.fallbackDecisionToken) {
            return {
              ok: false,
              blocked: true,
              reason: result.fallbackReason || "incremental_requires_full_without_token",
              selectedMode: "incremental",
              fallbackReason: result.fallbackReason || null,
              preparationCount,
              ...base(),
            };
          }
          const full = await runProductGenerationalFullSync({
            context,
            generationId,
            uploadBatchRevision,
            decisionToken: result.fallbackDecisionToken,
            pageSize: context.pageSize,
            includeRemoteProductCount: context.includeRemoteProductCount,
          });
          return mergeExecution(full, context, {
            ...extra,
            selectedMode: "incremental",
            executedMode: "full",
            fallbackReason: result.fallbackReason,
          });
        }
        return mergeExecution(result, context, { ...extra, selectedMode: "incremental", executedMode: "incremental" });
      }
    } catch (error) {
      const reason = productSyncErrorReason(error);
      if (attemptStarted) {
        await markProductSyncRunFailed(tenantId, { operationId, reason }).catch(() => {});
      }
      return {
        ok: false,
        blocked: isBlockedProductSyncReason(reason),
        requiresNewPreparation: requiresNewPreparationFlag(error),
        reason,
        error: text(error?.message) || "No se pudo completar la sincronizacion moderna.",
        operationId,
        uploadBatchRevision,
        uploadSummary,
        preservesActiveGeneration: true,
      };
    } finally {
      stopHeartbeat();
      await releaseProductSyncLease(holder.lease).catch(() => {});
    }
  });
}
