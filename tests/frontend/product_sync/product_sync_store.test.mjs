// The durable side of the product synchronisation on a real (fake-indexeddb) database: the
// fenced lease, the legacy migration, generations with their pages, classification, promotion,
// discard and pruning, incremental pages, and the products mirror rebuild.

import { test, before, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { deleteDatabase } from "../helpers/indexeddb.mjs";

let repo;
let db;
let productStore;
let config;
const T = "t1";

before(async () => {
  repo = await import("../../../frontend/js/catalog/product_catalog_repository.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  config = await import("../../../frontend/js/core/config.js");
});

beforeEach(() => deleteDatabase("quelmarDB"));
afterEach(() => mock.restoreAll());

async function readStore(name) {
  const connection = await db.openDatabase();
  return new Promise((resolve, reject) => {
    const request = connection.transaction(name, "readonly").objectStore(name).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function putRaw(name, records) {
  const connection = await db.openDatabase();
  await new Promise((resolve, reject) => {
    const tx = connection.transaction(name, "readwrite");
    for (const record of records) {
      tx.objectStore(name).put(record);
    }
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
}

async function lease(ownerContextId = "ctx_a", operationId = "sync_a") {
  const answer = await repo.acquireProductSyncLease(T, { operationId, ownerContextId });
  assert.equal(answer.ok, true);
  return answer.lease;
}

function entry(code, version = 1, fields = {}) {
  return { productCode: code, productDocId: `doc-${code}`, syncVersion: version, payload: { nombre: `P ${code}`, stock: 5, precioVenta: 100, ...fields } };
}

function localProduct(code, fields = {}) {
  return { id: `id-${code}`, kioscoId: T, tenantId: T, codigo: code, barcode: code, nombre: `L ${code}`, stock: 1, synced: true, syncVersion: 1, ...fields };
}

async function assertCode(promise, code) {
  await assert.rejects(promise, (error) => {
    assert.equal(error.code, code);
    return true;
  });
}

// Runs a full through the store steps with the given entries; answers the lease used.
async function fullSync(entries, { held, operationId = "sync_a", generationId = "gen_00000001", coverage = true } = {}) {
  const own = held ?? (await lease("ctx_a", operationId));
  await repo.migrateLegacyProductRepository(T, { lease: own });
  const { uploadBatchRevision } = await repo.beginProductSyncAttempt(T, { operationId, lease: own });
  await repo.persistProductSyncDecision(T, { operationId, lease: own, decision: { selectedMode: "full", decisionToken: "tok" } });
  await repo.createPreparingProductGeneration(T, { operationId, generationId, lease: own, uploadBatchRevision });
  for (let start = 0; start < entries.length || start === 0; start += 250) {
    const page = entries.slice(start, start + 250);
    const more = start + 250 < entries.length;
    await repo.applyProductFullSnapshotPage(T, { operationId, generationId, lease: own, products: page, nextPageToken: more ? `p${start}` : null });
    if (!more) break;
  }
  if (!coverage) {
    return own;
  }
  const cover = { coveredThroughCutoff: true, coverageToken: "cov1", confirmedFeedCursor: "10", coverageConfirmedAt: "2026-01-01T00:00:00Z" };
  await repo.applyProductFullReplayPage(T, { operationId, generationId, lease: own, coverage: cover });
  const meta = await repo.getProductSyncMeta(T);
  await repo.classifyProductPendingOperations(T, { operationId, generationId, lease: own, throughRevision: meta.pendingOperationsRevision });
  await repo.promoteProductGeneration(T, { operationId, generationId, lease: own, coverage: { ...cover, confirmedCursorToken: "cur1" } });
  return own;
}

// ---------------------------------------------------------------------------------------------
// Lease.

test("lease: a live holder refuses others; an expired one is taken over with the next epoch and its writes fail", async () => {
  const first = await lease("ctx_a");
  const refused = await repo.acquireProductSyncLease(T, { operationId: "sync_b", ownerContextId: "ctx_b" });
  assert.equal(refused.ok, false);
  assert.equal(refused.reason, "product_sync_lease_held");
  assert.deepEqual(
    { operationId: refused.observer.operationId, ownerContextId: refused.observer.ownerContextId, leaseEpoch: refused.observer.leaseEpoch },
    { operationId: "sync_a", ownerContextId: "ctx_a", leaseEpoch: 1 },
  );
  // The holder died: its lease runs out 45 s after its last renewal.
  const now = Date.now();
  mock.method(Date, "now", () => now + 46000);
  const second = await repo.acquireProductSyncLease(T, { operationId: "sync_b", ownerContextId: "ctx_b" });
  assert.equal(second.ok, true);
  assert.equal(second.lease.leaseEpoch, 2);
  await assertCode(repo.beginProductSyncAttempt(T, { operationId: "sync_a", lease: first }), "PRODUCT_SYNC_LEASE_LOST");
  await assertCode(repo.heartbeatProductSyncLease(first), "PRODUCT_SYNC_LEASE_LOST");
  const begun = await repo.beginProductSyncAttempt(T, { operationId: "sync_b", lease: second.lease });
  assert.equal(begun.uploadBatchRevision, 0);
});

test("lease: the same context acquiring again invalidates its older copy; expiry fails heartbeat and release", async () => {
  const first = await lease("ctx_a");
  const again = await lease("ctx_a", "sync_c");
  assert.equal(again.leaseEpoch, 2);
  assert.notEqual(again.fencingToken, first.fencingToken);
  await assertCode(repo.beginProductSyncAttempt(T, { operationId: "sync_a", lease: first }), "PRODUCT_SYNC_LEASE_LOST");
  const renewed = await repo.heartbeatProductSyncLease(again);
  assert.equal(renewed.fencingToken, again.fencingToken);
  const now = Date.now();
  mock.method(Date, "now", () => now + 60000);
  await assertCode(repo.heartbeatProductSyncLease(renewed), "PRODUCT_SYNC_LEASE_LOST");
  await assertCode(repo.releaseProductSyncLease(renewed), "PRODUCT_SYNC_LEASE_LOST");
  const [stored] = await readStore(config.STORES.productSyncLeases);
  assert.equal(stored.state, "held");
});

test("lease: checks of tenant, lease and duration", async () => {
  await assertCode(repo.acquireProductSyncLease(" ", { operationId: "x" }), "PRODUCT_TENANT_REQUIRED");
  await assertCode(repo.acquireProductSyncLease(T, { operationId: " " }), "PRODUCT_OPERATION_ID_REQUIRED");
  await assertCode(repo.acquireProductSyncLease(T, { operationId: "x", leaseMs: 9999 }), "PRODUCT_LEASE_DURATION_INVALID");
  const other = { ...(await lease()), tenantId: "t2" };
  await assertCode(repo.beginProductSyncAttempt(T, { operationId: "x", lease: other }), "PRODUCT_SYNC_LEASE_REQUIRED");
  await assertCode(repo.beginProductSyncAttempt(T, { operationId: "x" }), "PRODUCT_SYNC_LEASE_REQUIRED");
});

// ---------------------------------------------------------------------------------------------
// Migration.

test("migration: an empty tenant completes at once; products become baseline rows or pending records", async () => {
  const meta = await repo.migrateLegacyProductRepository(T, { lease: await lease() });
  assert.equal(meta.migrationStatus, "complete");
  assert.equal(meta.status, "idle");
  assert.equal(meta.repositoryMode, "legacy");
  assert.equal(meta.activeGenerationId, `baseline_1_${T}`);

  await deleteDatabase("quelmarDB");
  await putRaw(config.STORES.products, [
    localProduct("A", { syncVersion: 4 }),
    localProduct("B", { syncVersion: 0 }),
    localProduct("C", { synced: false, syncVersion: 2 }),
    localProduct("D", { pendingDelete: true, synced: false, syncVersion: 3, pendingDeleteOperation: { operationId: "del-D", baseRemoteVersion: 3 } }),
  ]);
  const migrated = await repo.migrateLegacyProductRepository(T, { lease: await lease(), chunkSize: 25 });
  assert.equal(migrated.migrationCopiedCount, 2);
  assert.equal(migrated.migrationPendingCount, 2);
  const rows = await readStore(config.STORES.productCatalogGenerations);
  assert.deepEqual(rows.map((row) => [row.productCode, row.syncVersion, row.versionStatus]), [["A", 4, "verified"], ["B", 1, "legacy_unverified"]]);
  const pending = await readStore(config.STORES.productPendingOperations);
  const byCode = Object.fromEntries(pending.map((row) => [row.productCode, row]));
  assert.equal(byCode.C.operationType, "update");
  assert.equal(byCode.C.status, "legacy_pending_unknown");
  assert.equal(byCode.D.operationType, "delete");
  assert.equal(byCode.D.operationId, "del-D");
  assert.equal(byCode.D.baseRemoteVersion, 3);
  assert.equal((await repo.getProductSyncMeta(T)).pendingOperationsRevision, 2);
});

// ---------------------------------------------------------------------------------------------
// Full pages, classification, promotion.

test("snapshot pages: more than 250 entries or a repeated code is refused whole; entries without barcode pass", async () => {
  const own = await fullSync([entry("A")], { coverage: false });
  const base = { operationId: "sync_a", generationId: "gen_00000001", lease: own };
  const many = Array.from({ length: 251 }, (_, i) => entry(`X${i}`));
  await assertCode(repo.applyProductFullSnapshotPage(T, { ...base, products: many }), "PRODUCT_FULL_PAGE_INVALID");
  await assertCode(repo.applyProductFullSnapshotPage(T, { ...base, products: [entry("Q"), entry("Q")] }), "PRODUCT_CODE_DUPLICATE");
  await assertCode(
    repo.applyProductFullSnapshotPage(T, { ...base, products: [entry("R", 1, { barcode: "777" }), entry("S", 1, { barcode: "777" })] }),
    "PRODUCT_BARCODE_DUPLICATE",
  );
  const rows = await readStore(config.STORES.productCatalogGenerations);
  assert.deepEqual(rows.map((row) => row.productCode), ["A"]);
  await assertCode(repo.applyProductFullSnapshotPage(T, { ...base, generationId: "gen_other01", products: [] }), "PRODUCT_SYNC_FENCE_MISMATCH");
});

test("replay: equal versions replace, lower ones are ignored, deletions remove the row", async () => {
  const own = await fullSync([entry("A", 3), entry("B", 3), entry("C", 3)], { coverage: false });
  const base = { operationId: "sync_a", generationId: "gen_00000001", lease: own };
  const answer = await repo.applyProductFullReplayPage(T, {
    ...base,
    activeProducts: [entry("A", 3, { nombre: "igual" }), entry("B", 2, { nombre: "viejo" })],
    deletedProducts: [{ productCode: "C" }],
    nextReplayToken: "r2",
  });
  assert.deepEqual(answer, { activeApplied: 1, deletedApplied: 1 });
  const rows = Object.fromEntries((await readStore(config.STORES.productCatalogGenerations)).map((row) => [row.productCode, row]));
  assert.equal(rows.A.payload.nombre, "igual");
  assert.equal(rows.B.payload.nombre, "P B");
  assert.equal(rows.C, undefined);
  await assertCode(
    repo.promoteProductGeneration(T, { ...base, coverage: { coveredThroughCutoff: true, coverageToken: "c" } }),
    "PRODUCT_REPLAY_INCOMPLETE",
  );
});

test("classification rules, first match wins", () => {
  const base = { syncVersion: 5 };
  const cases = [
    [{ status: "confirmed_waiting_reconciliation", operationType: "delete" }, null, "covered", "confirmed_delete_present_in_generation"],
    [{ status: "confirmed_waiting_reconciliation", operationType: "update", resultRemoteVersion: 5 }, base, "covered", "confirmed_version_present_in_generation"],
    [{ status: "confirmed_waiting_reconciliation", operationType: "update", resultRemoteVersion: 6, baseRemoteVersion: 5 }, base, "overlay_ready", "pending_preserved"],
    [{ status: "local_pending", operationType: "create" }, base, "conflict", "code_collision"],
    [{ status: "local_pending", operationType: "update", baseRemoteVersion: 4 }, null, "conflict", "remote_deleted"],
    [{ status: "local_pending", operationType: "delete", baseRemoteVersion: 4 }, null, "conflict", "remote_deleted"],
    [{ status: "local_pending", operationType: "update", baseRemoteVersion: 4 }, base, "conflict", "remote_version_changed"],
    [{ status: "local_pending", operationType: "stock_delta_sale", baseRemoteVersion: 0 }, base, "overlay_ready", "pending_preserved"],
    [{ status: "local_pending", operationType: "stock_delta_sale", baseRemoteVersion: 0 }, null, "overlay_ready", "pending_preserved"],
    [{ status: "local_pending", operationType: "stock_delta_fiado", baseRemoteVersion: 3 }, base, "conflict", "remote_version_changed"],
    [{ status: "local_pending", operationType: "create" }, null, "overlay_ready", "pending_preserved"],
  ];
  for (const [operation, row, result, reason] of cases) {
    assert.deepEqual(repo.classifyPendingAgainstBase(operation, row), { result, reason }, JSON.stringify(operation));
  }
});

test("promotion: a full reaches generations mode; a classification made against another generation refuses it and changes nothing", async () => {
  const own = await fullSync([entry("A", 2)], { coverage: false });
  const base = { operationId: "sync_a", generationId: "gen_00000001", lease: own };
  const cover = { coveredThroughCutoff: true, coverageToken: "cov1", confirmedFeedCursor: "9", coverageConfirmedAt: "2026-01-01T00:00:00Z" };
  await repo.applyProductFullReplayPage(T, { ...base, coverage: cover });
  await putRaw(config.STORES.productSyncMeta, [{ ...(await repo.getProductSyncMeta(T)), classificationGenerationId: "gen_elsewhere", classifiedThroughRevision: 0 }]);
  const before = await repo.getProductSyncMeta(T);
  await assertCode(repo.promoteProductGeneration(T, { ...base, coverage: cover }), "PRODUCT_CLASSIFICATION_INCOMPLETE");
  assert.deepEqual(await repo.getProductSyncMeta(T), before);
  await assertCode(repo.promoteProductGeneration(T, { ...base, coverage: { coveredThroughCutoff: true } }), "PRODUCT_COVERAGE_REQUIRED");
  await repo.classifyProductPendingOperations(T, { ...base, throughRevision: 0 });
  const meta = await repo.promoteProductGeneration(T, { ...base, coverage: cover });
  assert.equal(meta.repositoryMode, "generations");
  assert.equal(meta.activeGenerationId, "gen_00000001");
  assert.equal(meta.previousGenerationId, `baseline_1_${T}`);
  assert.equal(meta.confirmedCursorToken, "cov1");
  const list = await new repo.ProductCatalogRepository({ tenantId: T }).list();
  assert.deepEqual(list.map((product) => [product.codigo, product.syncVersion]), [["A", 2]]);
});

test("a pending create whose code arrived becomes a code_collision conflict and stays in the catalogue as the device's", async () => {
  await productStore.putProduct(localProduct("N", { synced: false, syncVersion: 0, nombre: "Mio", pendingSyncOperation: { operationId: "op-N", operationType: "create", baseRemoteVersion: 0 } }));
  await fullSync([entry("N", 1, { nombre: "Nube" })]);
  const [row] = await readStore(config.STORES.productPendingOperations);
  assert.equal(row.status, "conflict");
  assert.equal(row.conflictType, "code_collision");
  const product = await new repo.ProductCatalogRepository({ tenantId: T }).getByProductCode("N");
  assert.equal(product.nombre, "Mio");
});

// ---------------------------------------------------------------------------------------------
// Discard and pruning.

test("discard: nothing to discard, the active one never, an incomplete one by chunks with its run failed", async () => {
  const own = await lease();
  await repo.migrateLegacyProductRepository(T, { lease: own });
  assert.deepEqual(await repo.discardPreparingProductGeneration(T, { lease: own }), { discarded: false, deletedRows: 0 });
  await fullSync(Array.from({ length: 60 }, (_, i) => entry(`C${String(i).padStart(2, "0")}`)), { held: own, coverage: false });
  const answer = await repo.discardPreparingProductGeneration(T, { lease: own, reason: "modern_sync_replaces_incomplete_preparing", chunkSize: 25 });
  assert.deepEqual(answer, { discarded: true, generationId: "gen_00000001", deletedRows: 60 });
  const meta = await repo.getProductSyncMeta(T);
  assert.equal(meta.preparingGenerationId, null);
  assert.equal(meta.status, "idle");
  const [run] = await readStore(config.STORES.productSyncRuns);
  assert.deepEqual([run.status, run.phase, run.errorCode], ["failed", "recovery_discarded", "modern_sync_replaces_incomplete_preparing"]);
  await putRaw(config.STORES.productSyncMeta, [{ ...meta, preparingGenerationId: meta.activeGenerationId }]);
  await assertCode(repo.discardPreparingProductGeneration(T, { lease: own }), "PRODUCT_ACTIVE_GENERATION_DISCARD_FORBIDDEN");
});

test("pruning keeps the active, preparing and previous generations and removes every older one", async () => {
  await putRaw(config.STORES.products, [localProduct("A")]);
  let own = await fullSync([entry("A", 1)], { operationId: "sync_1", generationId: "gen_00000001" });
  own = await fullSync([entry("A", 2)], { held: own, operationId: "sync_2", generationId: "gen_00000002" });
  own = await fullSync([entry("A", 3)], { held: own, operationId: "sync_3", generationId: "gen_00000003" });
  const { pruned } = await repo.pruneSupersededProductGenerations(T, { lease: own });
  assert.deepEqual(pruned.sort(), [`baseline_1_${T}`, "gen_00000001"].sort());
  const left = new Set((await readStore(config.STORES.productCatalogGenerations)).map((row) => row.generationId));
  assert.deepEqual([...left].sort(), ["gen_00000002", "gen_00000003"]);
});

// ---------------------------------------------------------------------------------------------
// Incremental pages.

test("incremental pages: limits, version rule, and a final page without a cursor token rolls back whole", async () => {
  let own = await fullSync([entry("A", 2), entry("B", 2)]);
  await repo.beginProductSyncAttempt(T, { operationId: "sync_i", lease: own });
  await repo.createProductIncrementalRun(T, { operationId: "sync_i", lease: own, decision: { selectionPolicyVersion: 3 } });
  const base = { operationId: "sync_i", lease: own };
  await assertCode(
    repo.applyProductIncrementalPage(T, { ...base, activeProducts: Array.from({ length: 300 }, (_, i) => entry(`N${i}`)), deletedCodes: Array.from({ length: 201 }, (_, i) => `D${i}`) }),
    "PRODUCT_INCREMENTAL_PAGE_INVALID",
  );
  const final = { coveredThroughCutoff: true, confirmedFeedCursor: "12", coverageConfirmedAt: "2026-01-02T00:00:00Z" };
  await assertCode(
    repo.applyProductIncrementalPage(T, { ...base, activeProducts: [entry("A", 5, { nombre: "nuevo" })], coverage: final }),
    "PRODUCT_INCREMENTAL_COVERAGE_INVALID",
  );
  let rows = Object.fromEntries((await readStore(config.STORES.productCatalogGenerations)).filter((r) => r.generationId === "gen_00000001").map((row) => [row.productCode, row]));
  assert.equal(rows.A.syncVersion, 2);
  const page = await repo.applyProductIncrementalPage(T, {
    ...base,
    activeProducts: [entry("A", 5, { nombre: "nuevo" }), entry("B", 1)],
    deletedCodes: ["Z"],
    coverage: { ...final, confirmedCursorToken: "cur12", coverageToken: "cov12" },
  });
  assert.deepEqual([page.activeApplied, page.deletedApplied, page.complete], [1, 1, true]);
  rows = Object.fromEntries((await readStore(config.STORES.productCatalogGenerations)).filter((r) => r.generationId === "gen_00000001").map((row) => [row.productCode, row]));
  assert.equal(rows.A.payload.nombre, "nuevo");
  assert.equal(rows.B.syncVersion, 2);
  const meta = await repo.getProductSyncMeta(T);
  assert.deepEqual([meta.confirmedFeedCursor, meta.confirmedCursorToken, meta.status, meta.mirrorStatus], ["12", "cur12", "complete", "stale"]);
});

// ---------------------------------------------------------------------------------------------
// Mirror.

test("mirror: a rebuild replaces rows in one go, keeps hidden deletions waiting for the cloud, and is legacy-aware", async () => {
  assert.deepEqual(await repo.rebuildProductsMirror(T), { rebuilt: false, reason: "repository_legacy" });
  await putRaw(config.STORES.products, [localProduct("A"), localProduct("OLD")]);
  await fullSync([entry("A", 2, { nombre: "Nube A" }), entry("B", 1)]);
  await productStore.putProduct(localProduct("H", { pendingDelete: true, synced: false, syncVersion: 1, pendingDeleteOperation: { operationId: "del-H", baseRemoteVersion: 1 } }));
  const answer = await repo.rebuildProductsMirror(T);
  assert.deepEqual(answer, { rebuilt: true, count: 2, mirrorStatus: "ready" });
  const mirror = Object.fromEntries((await readStore(config.STORES.products)).map((row) => [row.codigo, row]));
  assert.deepEqual(Object.keys(mirror).sort(), ["A", "B", "H"]);
  assert.equal(mirror.A.nombre, "Nube A");
  assert.equal(mirror.A.id, "id-A");
  assert.equal(mirror.H.pendingDelete, true);
  assert.equal((await repo.getProductSyncMeta(T)).mirrorStatus, "ready");
});

test("mirror: when the pending revision moves during a rebuild nothing is written and the mirror is stale", async () => {
  await putRaw(config.STORES.products, [localProduct("A")]);
  await fullSync([entry("A", 2, { nombre: "Nube A" })]);
  await repo.rebuildProductsMirror(T);
  // An edit lands between the catalogue read and the rebuild's write.
  const getAll = IDBObjectStore.prototype.getAll;
  let edited = false;
  mock.method(IDBObjectStore.prototype, "getAll", function (...args) {
    if (!edited && this.name === config.STORES.productCatalogGenerations) {
      edited = true;
      const request = getAll.apply(this, args);
      queueMicrotask(() => {
        productStore.putProduct(localProduct("A", { nombre: "Editado", synced: false, syncVersion: 2, pendingSyncOperation: { operationId: "op-edit", operationType: "update", baseRemoteVersion: 2 } }));
      });
      return request;
    }
    return getAll.apply(this, args);
  });
  const answer = await repo.rebuildProductsMirror(T);
  mock.restoreAll();
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(answer.mirrorStatus, "stale");
  const meta = await repo.getProductSyncMeta(T);
  assert.equal(meta.mirrorFailureReason, "generation_or_revision_changed");
  const [row] = await readStore(config.STORES.products);
  assert.equal(row.nombre, "Editado");
  assert.equal(row.synced, false);
  // The next rebuild takes the edit in through its overlay.
  assert.equal((await repo.rebuildProductsMirror(T)).mirrorStatus, "ready");
  const [after] = await readStore(config.STORES.products);
  assert.deepEqual([after.nombre, after.synced], ["Editado", false]);
});

test("mirror: a failed rebuild leaves the previous mirror readable and marks it stale", async () => {
  await putRaw(config.STORES.products, [localProduct("A"), localProduct("B")]);
  await fullSync([entry("A", 2), entry("B", 2)]);
  await repo.rebuildProductsMirror(T);
  const before = await readStore(config.STORES.products);
  // A pending product whose barcode is another product's: the unique index refuses its put.
  await putRaw(config.STORES.productPendingOperations, [
    {
      tenantId: T,
      pendingRecordId: "op-C",
      operationId: "op-C",
      productCode: "C",
      operationType: "create",
      status: "local_pending",
      lastMutationRevision: 1,
      overlayPayload: { id: "id-C", codigo: "C", barcode: "A", nombre: "Choca" },
    },
  ]);
  await assert.rejects(repo.rebuildProductsMirror(T));
  assert.deepEqual(await readStore(config.STORES.products), before);
  assert.equal((await repo.getProductSyncMeta(T)).mirrorStatus, "stale");
});

// ---------------------------------------------------------------------------------------------
// Screen and telemetry records.

test("screen and telemetry records", async () => {
  assert.equal(await repo.readLatestProductSyncUiSummary(T), null);
  const empty = await repo.readProductSyncUiPostflight(T);
  assert.deepEqual([empty.runDurableStatus, empty.fullPromoted, empty.localCommitConfirmed], ["", true, false]);
  assert.deepEqual(await repo.persistProductSyncUiResult(T, { operationId: "nope", result: {} }), { persisted: false, reason: "run_missing" });
  const own = await lease();
  await repo.beginProductSyncAttempt(T, { operationId: "sync_a", lease: own });
  const ids = Array.from({ length: 25 }, (_, i) => `e${i % 22}`);
  assert.deepEqual(await repo.updateProductSyncTelemetryDelivery(T, { operationId: "sync_a", eventIds: ids, status: "rare", errorCode: "x".repeat(200) }), { updated: true });
  await repo.persistProductSyncUiResult(T, {
    operationId: "sync_a",
    result: { status: "success", messageKey: "sync_ok", canShowUpdatedToast: true, postflight: { pendingDeletes: 2, extra: "fuera", mirrorStatus: "ready" } },
    globalLastSuccessfulSyncAt: "2026-01-01T00:00:00Z",
  });
  const [run] = await readStore(config.STORES.productSyncRuns);
  assert.equal(run.telemetryEventIds.length, 20);
  assert.equal(run.telemetryDeliveryStatus, "failed_retryable");
  assert.equal(run.telemetryLastErrorCode.length, 96);
  const summary = await repo.readLatestProductSyncUiSummary(T);
  assert.deepEqual([summary.status, summary.messageKey, summary.canShowUpdatedToast], ["success", "sync_ok", true]);
  assert.deepEqual(summary.postflight, { pendingDeletes: 2, mirrorStatus: "ready" });
  assert.equal((await repo.getProductSyncMeta(T)).globalLastSuccessfulSyncAt, "2026-01-01T00:00:00Z");
});
