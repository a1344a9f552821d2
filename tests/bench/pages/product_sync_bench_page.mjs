// The product synchronisation benchmark's page: the same steps in headless Chromium and in the
// shell's web view. A fake back end lives in the page (the seeded catalogue answered in pages
// of the client's size, with coverage on the last page, and a change feed for the incremental);
// the time spent inside it is measured apart from the client's. The bare engine's figure is the
// same rows written to a scratch database with the same keys, indexes and batches (generation
// rows 250 a transaction, then the mirror in one transaction), in the same run.
//
//   ?count=50000&changes=200

import { generateProducts } from "../support/seed.mjs";
import { report } from "../support/bench_page.mjs";

const params = new URLSearchParams(globalThis.location.search);
const count = Number(params.get("count") || 50000);
const changes = Number(params.get("changes") || 200);
const TENANT = "bench-biz";

function phase(text) {
  document.getElementById("phase").textContent = text;
}

function heap() {
  return globalThis.performance?.memory?.usedJSHeapSize ?? null;
}

// The cloud's copy of the catalogue: entries as the feed sends them.
function cloudEntries() {
  return generateProducts({ tenantId: TENANT, count }).map((product) => {
    const { syncScope, syncState, id, ...payload } = product;
    return { productCode: product.codigo, productDocId: product.codigo, syncVersion: 1, payload: { ...payload, localProductId: id } };
  });
}

function createFakeBackend(entries) {
  let sequence = 1;
  const byCode = new Map(entries.map((entry) => [entry.productCode, entry]));
  const sorted = [...byCode.keys()].sort();
  const changed = []; // { seq, code }
  let backendMs = 0;
  const timed = (handler) => async (payload) => {
    const start = performance.now();
    try {
      // A copy, as a callable's answer is decoded from the wire.
      return { data: structuredClone(handler(payload)) };
    } finally {
      backendMs += performance.now() - start;
    }
  };
  const base = () => ({ syncProtocolVersion: 2, responseSchemaVersion: 1, feedEpoch: "feed-1", catalogEpoch: "catalog-1", coverageVersion: 1, temporalOrderingProofVersion: 1 });
  const coverage = () => ({ coveredThroughCutoff: true, coverageToken: `cov:${sequence}`, confirmedFeedCursor: String(sequence), coverageConfirmedAt: new Date().toISOString() });
  return {
    get backendMs() {
      return backendMs;
    },
    change(codes) {
      for (const code of codes) {
        const entry = byCode.get(code);
        entry.syncVersion += 1;
        entry.payload = { ...entry.payload, stock: entry.payload.stock + 1, updatedAt: Date.now() };
        sequence += 1;
        changed.push({ seq: sequence, code });
      }
    },
    prepare: timed((payload) => ({
      success: true,
      decisionSchemaVersion: 1,
      operationId: payload.operationId,
      selectedMode: payload.checkpoint ? "incremental" : "full",
      decisionToken: "bench-token",
    })),
    full: timed((payload) => {
      const offset = payload.pageToken ? Number(payload.pageToken) : 0;
      const slice = sorted.slice(offset, offset + payload.pageSize).map((code) => byCode.get(code));
      const hasMore = offset + payload.pageSize < sorted.length;
      const page = {
        ok: true,
        mode: "full",
        phase: "snapshot",
        operationId: payload.operationId,
        generationId: payload.generationId,
        ...base(),
        products: slice,
        hasMore,
        nextPageToken: hasMore ? String(offset + payload.pageSize) : null,
        pageNumber: Math.floor(offset / payload.pageSize) + 1,
        fullSyncStartCursorValue: String(sequence),
        remoteProductCount: sorted.length,
      };
      if (!hasMore) {
        page.coverage = coverage();
      }
      return page;
    }),
    incremental: timed((payload) => {
      const after = Number(payload.cursor ?? payload.continuationToken ?? 0);
      const pending = changed.filter((event) => event.seq > after);
      const slice = pending.slice(0, payload.pageSize);
      const hasMore = pending.length > slice.length;
      const last = slice.length > 0 ? slice[slice.length - 1].seq : after;
      const page = {
        success: true,
        selectedMode: "incremental",
        operationId: payload.operationId,
        ...base(),
        cursorSchemaVersion: 1,
        activeProducts: slice.map((event) => byCode.get(event.code)),
        deletedCodes: [],
        hasMore,
        continuationToken: hasMore ? String(last) : null,
        lastEventCursor: String(last),
        eventsRead: slice.length,
      };
      if (!hasMore) {
        const cover = coverage();
        Object.assign(page, { coveredThroughCutoff: true, coverageToken: cover.coverageToken, confirmedFeedCursor: String(last), confirmedCursorToken: `cursor:${last}`, coverageConfirmedAt: cover.coverageConfirmedAt });
      }
      return page;
    }),
  };
}

// The same rows the synchronisation writes, straight into a scratch database.
async function bareWrites(rows, mirror) {
  await new Promise((resolve) => {
    const request = indexedDB.deleteDatabase("bench-bare-sync");
    request.onsuccess = request.onerror = request.onblocked = () => resolve();
  });
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open("bench-bare-sync", 1);
    request.onupgradeneeded = () => {
      const generations = request.result.createObjectStore("generations", { keyPath: ["tenantId", "generationId", "productCode"] });
      generations.createIndex("byTenantGeneration", ["tenantId", "generationId"]);
      generations.createIndex("byTenantGenerationBarcode", ["tenantId", "generationId", "barcode"], { unique: true });
      generations.createIndex("byTenantGenerationLocalProductId", ["tenantId", "generationId", "localProductId"], { unique: true });
      const products = request.result.createObjectStore("products", { keyPath: "id" });
      products.createIndex("byKioscoBarcode", ["kioscoId", "barcode"], { unique: true });
      products.createIndex("byKiosco", "kioscoId");
      products.createIndex("byKioscoLocalId", ["kioscoId", "id"], { unique: true });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const write = (store, batch) =>
    new Promise((resolve, reject) => {
      const tx = db.transaction(store, "readwrite");
      for (const row of batch) {
        tx.objectStore(store).put(row);
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  const start = performance.now();
  for (let offset = 0; offset < rows.length; offset += 250) {
    await write("generations", rows.slice(offset, offset + 250));
  }
  const generationsMs = performance.now() - start;
  const mirrorStart = performance.now();
  await write("products", mirror);
  const mirrorMs = performance.now() - mirrorStart;
  db.close();
  return { generationsMs, mirrorMs, totalMs: generationsMs + mirrorMs };
}

async function run() {
  const sync = await import("/js/product_sync/product_generational_sync.js");
  const repo = await import("/js/catalog/product_catalog_repository.js");
  phase("seed");
  const entries = cloudEntries();
  const backend = createFakeBackend(entries);
  const marks = {};
  let heapMax = 0;
  const heapStart = heap();
  const options = {
    tenantId: TENANT,
    callPrepareProductSync: backend.prepare,
    callBeginProductFullSync: backend.full,
    callSyncProductsFromAudit: backend.incremental,
    pageSize: 250,
    onStatus: (event) => {
      const key = `${event.state}/${event.phase ?? ""}`;
      marks[key] ??= performance.now();
      marks[`last:${key}`] = performance.now();
      if (event.phase === "snapshot") {
        const used = heap();
        if (used !== null) heapMax = Math.max(heapMax, used);
      }
    },
  };
  phase("full");
  const fullStart = performance.now();
  const full = await sync.runProductGenerationalSync(options);
  const fullMs = performance.now() - fullStart;
  if (!full.ok) {
    throw new Error(`full: ${full.error}`);
  }
  const fullBackendMs = backend.backendMs;
  const mirrorMs = performance.now() - (marks["running/mirror"] ?? performance.now());
  const downloadMs = (marks["running/classifying"] ?? 0) - (marks["running/snapshot"] ?? 0);
  const meta = await repo.getProductSyncMeta(TENANT);

  phase("incremental");
  const codes = entries.slice(0, changes).map((entry) => entry.productCode);
  backend.change(codes);
  const before = backend.backendMs;
  for (const key of Object.keys(marks)) {
    delete marks[key];
  }
  const incStart = performance.now();
  const incremental = await sync.runProductGenerationalSync({ ...options, pageSize: 100 });
  const incrementalMs = performance.now() - incStart;
  if (!incremental.ok) {
    throw new Error(`incremental: ${incremental.error}`);
  }
  const incrementalBackendMs = backend.backendMs - before;
  const incrementalSetupMs = (marks["running/incremental"] ?? incStart) - incStart;
  const incrementalLastPageToEndMs = performance.now() - (marks["last:running/incremental"] ?? incStart) - (performance.now() - incStart - incrementalMs);

  phase("bare");
  const rows = await repo.cloudEntriesToGenerationRows(TENANT, "gen_bare_0001", entries);
  const mirror = rows.map((row) => ({ ...row.payload, id: row.localProductId }));
  const bare = await bareWrites(rows, mirror);

  await report("full", {
    products: count,
    totalMs: Math.round(fullMs),
    backendMs: Math.round(fullBackendMs),
    clientMs: Math.round(fullMs - fullBackendMs),
    downloadPhaseMs: Math.round(downloadMs),
    mirrorPhaseMs: Math.round(mirrorMs),
    bareWritesMs: Math.round(bare.totalMs),
    bareGenerationWritesMs: Math.round(bare.generationsMs),
    bareMirrorWritesMs: Math.round(bare.mirrorMs),
    heapStartBytes: heapStart,
    heapMaxDuringDownloadBytes: heapMax || null,
    mirrorStatus: full.mirrorStatus,
    mode: meta.repositoryMode,
  });
  await report("incremental", {
    changes,
    totalMs: Math.round(incrementalMs),
    backendMs: Math.round(incrementalBackendMs),
    clientMs: Math.round(incrementalMs - incrementalBackendMs),
    syncedCount: incremental.syncedCount,
    setupMs: Math.round(incrementalSetupMs),
    lastPageToEndMs: Math.round(incrementalLastPageToEndMs),
  });
  await report("done", {});
}

run().catch((error) => report("failure", { message: String(error?.stack ?? error?.message ?? error) }));
