// Which deleted products and deleted sales the traceability lists show. A business whose
// records the back end has fully marked (every record has `visible` and a readable
// `deletedAt`, and the index exists) is read with one indexed query; any other is read with a
// bounded scan that skips hidden records, so the screen never waits on an unbounded read.

export const TRACEABILITY_MIGRATION_DOCUMENT_ID = "traceability_visible_v1";
export const TRACEABILITY_UI_LIMIT = 20;
export const TRACEABILITY_LEGACY_SCAN_PAGE_SIZE = 100;
export const TRACEABILITY_LEGACY_MAX_SCANNED = 1000;
export const TRACEABILITY_VISIBLE_BACKFILL_VERSION = "traceability_visible_v1";
export const TRACEABILITY_INDEX_READY_VERSION = "traceability_visible_deleted_at_v1";

const QUERY_FUNCTIONS = ["getDocs", "query", "where", "orderBy", "limit", "startAfter"];

export function resolveTraceabilityFrontendReadiness(metadata) {
  const source = metadata && typeof metadata === "object" ? metadata : {};
  const reasons = [];
  if (source.state !== "complete") reasons.push("migration_not_complete");
  if (source.backfillVersion !== TRACEABILITY_VISIBLE_BACKFILL_VERSION) reasons.push("backfill_version_mismatch");
  if (source.writerVersionReady !== true) reasons.push("writer_not_ready");
  if (source.verifiedMissingVisibleCount !== 0) reasons.push("visible_missing");
  if (source.invalidTypeCount !== 0) reasons.push("visible_invalid_type");
  if (source.missingDeletedAtCount !== 0) reasons.push("deleted_at_missing");
  if (source.invalidDeletedAtCount !== 0) reasons.push("deleted_at_invalid");
  if (source.indexReadyVersion !== TRACEABILITY_INDEX_READY_VERSION) reasons.push("index_not_ready");
  if (source.visibleQueryEnabled !== true) reasons.push("visible_query_disabled");
  return { ready: reasons.length === 0, reasons };
}

export function sanitizeTraceabilityFallbackReason(error) {
  const reason = String(error?.code ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9_./-]/g, "")
    .slice(0, 80);
  return reason || "indexed_query_failed";
}

function requireQueryFunctions(api) {
  for (const name of QUERY_FUNCTIONS) {
    if (typeof api?.[name] !== "function") {
      throw new Error(`Falta firestoreApi.${name}.`);
    }
  }
}

function rowOf(document) {
  return { id: document.id, ...(document.data() ?? {}) };
}

function positive(value, fallback) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) && number > 0 ? number : fallback;
}

async function compatibilityScan(baseRef, api, { resultLimit, pageSize, maxScanned, fallbackReason }) {
  const rows = [];
  let scannedCount = 0;
  let cursor = null;
  let exhausted = false;
  while (rows.length < resultLimit && scannedCount < maxScanned) {
    const pageLimit = Math.max(1, Math.min(pageSize, maxScanned - scannedCount));
    const constraints = [api.orderBy("deletedAt", "desc")];
    if (cursor) {
      constraints.push(api.startAfter(cursor));
    }
    constraints.push(api.limit(pageLimit));
    const snapshot = await api.getDocs(api.query(baseRef, ...constraints));
    const documents = snapshot?.docs ?? [];
    scannedCount += documents.length;
    for (const document of documents) {
      const row = rowOf(document);
      if (row.visible !== false && rows.length < resultLimit) {
        rows.push(row);
      }
    }
    if (documents.length === 0 || documents.length < pageLimit) {
      exhausted = true;
      break;
    }
    cursor = documents[documents.length - 1];
  }
  return {
    rows,
    mode: "compatibility_scan",
    scannedCount,
    degraded: rows.length < resultLimit && !exhausted && scannedCount >= maxScanned,
    fallbackReason,
  };
}

export async function loadTraceabilityVisibleWindow({
  baseRef,
  metadata,
  firestoreApi,
  resultLimit = TRACEABILITY_UI_LIMIT,
  legacyPageSize = TRACEABILITY_LEGACY_SCAN_PAGE_SIZE,
  legacyMaxScanned = TRACEABILITY_LEGACY_MAX_SCANNED,
} = {}) {
  requireQueryFunctions(firestoreApi);
  const api = firestoreApi;
  const options = {
    resultLimit: positive(resultLimit, TRACEABILITY_UI_LIMIT),
    pageSize: positive(legacyPageSize, TRACEABILITY_LEGACY_SCAN_PAGE_SIZE),
    maxScanned: positive(legacyMaxScanned, TRACEABILITY_LEGACY_MAX_SCANNED),
  };
  const readiness = resolveTraceabilityFrontendReadiness(metadata);
  if (!readiness.ready) {
    return compatibilityScan(baseRef, api, { ...options, fallbackReason: readiness.reasons[0] });
  }
  try {
    const snapshot = await api.getDocs(
      api.query(baseRef, api.where("visible", "==", true), api.orderBy("deletedAt", "desc"), api.limit(options.resultLimit)),
    );
    const rows = (snapshot?.docs ?? []).map(rowOf);
    return { rows, mode: "indexed_visible_query", scannedCount: rows.length, degraded: false, fallbackReason: null };
  } catch (error) {
    return compatibilityScan(baseRef, api, { ...options, fallbackReason: sanitizeTraceabilityFallbackReason(error) });
  }
}
