// One product synchronisation attempt end to end through the screens' entry point, on a real
// (fake-indexeddb) database and the fake cloud with its product callables and product feed:
// full and incremental, paging with smaller pages on demand, transport retries, decisions that
// change, refusals, the lease between two attempts, and edits made while a synchronisation runs.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { signInToCloud, startCloudPanel } from "../helpers/cloud_session.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../fakes/firebase/product_feed_backend.js";

let page;
let products;
let cloudSync;
let orchestrator;
let repo;
let db;
let auth;
let config;
let cloud;
let feed;
const T = "t1";

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => true, configurable: true });
  Object.defineProperty(globalThis, "navigator", { value: page.window.navigator, configurable: true, writable: true });
  products = await import("../../../frontend/js/products/products.js");
  cloudSync = await import("../../../frontend/js/product_sync/product_cloud_sync.js");
  orchestrator = await import("../../../frontend/js/product_sync/product_generational_sync.js");
  repo = await import("../../../frontend/js/catalog/product_catalog_repository.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  config = await import("../../../frontend/js/core/config.js");
  (await import("../../../frontend/js/panel/panel_state.js")).panelState.currentBusinessCategories = ["Almacen"];
  await startCloudPanel(page.window.document);
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  fakeCloud.setOnline(true);
  cloud = installFakeProductCloud();
  feed = installFakeProductFeed();
  await deleteDatabase("quelmarDB");
  signIn();
});

function signIn(uid = "o1") {
  signInToCloud(auth, { uid, tenantId: T });
}

function seedCloud(count, { from = 0, version = 1 } = {}) {
  for (let i = from; i < from + count; i += 1) {
    const code = `P${String(i).padStart(5, "0")}`;
    cloud.seed(T, { codigo: code, nombre: `Producto ${code}`, categoria: "Almacen", precioVenta: 100 + i, precioCompra: 50, stock: 10, syncVersion: version });
  }
}

async function readStore(name) {
  const connection = await db.openDatabase();
  return new Promise((resolve, reject) => {
    const request = connection.transaction(name, "readonly").objectStore(name).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function sync(options = {}) {
  return cloudSync.syncProductsFromCloudForCurrentKiosco(options);
}

async function catalog() {
  return new repo.ProductCatalogRepository({ tenantId: T }).list();
}

// ---------------------------------------------------------------------------------------------

test("first synchronisation is a full in pages of 100 with a replay of what changed meanwhile; the next is incremental", async () => {
  seedCloud(230);
  const events = [];
  let changed = false;
  feed.onPage = (name, data) => {
    // A product changes in the cloud while the snapshot is on its second page.
    if (name === "beginProductFullSync" && data.pageToken && !changed) {
      changed = true;
      cloud.seed(T, { codigo: "P00005", nombre: "Cambiado", syncVersion: 2 });
      cloud.seed(T, { codigo: "P99999", nombre: "Nuevo", syncVersion: 1 });
    }
  };
  const first = await sync({ onStatus: (event) => events.push(`${event.state}/${event.phase ?? ""}`) });
  assert.equal(first.ok, true, first.error);
  assert.equal(first.mode, "full_generational");
  assert.deepEqual([first.selectedMode, first.executedMode, first.requestedMode], ["full", "full", "auto"]);
  assert.equal(first.snapshotPages, 3);
  assert.equal(first.replayPages, 1);
  assert.equal(first.preservesActiveGeneration, false);
  assert.equal(first.message, "Catalogo reconciliado con cloud.");
  assert.deepEqual(feed.callsOf("beginProductFullSync").map((call) => call.data.pageSize), [100, 100, 100, 100]);
  assert.ok(events.includes("running/snapshot") && events.includes("running/replay") && events.includes("running/mirror"));
  assert.equal(events.at(-1), "complete/complete");
  const list = await catalog();
  assert.equal(list.length, 231);
  assert.equal(list.find((product) => product.codigo === "P00005").nombre, "Cambiado");
  assert.equal((await readStore(config.STORES.products)).length, 231);
  const lease = (await readStore(config.STORES.productSyncLeases))[0];
  assert.equal(lease.state, "released");

  cloud.seed(T, { codigo: "P00007", nombre: "Editado en otra caja", syncVersion: 2 });
  fakeCloud.firestore.delete(cloud.path(T, "P00008"));
  const second = await sync();
  assert.equal(second.ok, true, second.error);
  assert.equal(second.mode, "incremental_generational");
  assert.equal(second.syncedCount, 2);
  assert.equal(second.message, "Catalogo actualizado mediante auditoria.");
  const after = await catalog();
  assert.equal(after.length, 230);
  assert.equal(after.find((product) => product.codigo === "P00007").nombre, "Editado en otra caja");
  // The mirror follows with only the two rows that changed rewritten.
  const mirror = await readStore(config.STORES.products);
  assert.equal(mirror.length, 230);
  assert.equal(mirror.find((row) => row.codigo === "P00007").nombre, "Editado en otra caja");
  assert.equal(mirror.find((row) => row.codigo === "P00008"), undefined);
  assert.equal(second.mirrorStatus, "ready");
  const third = await sync();
  assert.equal(third.message, "El catalogo ya estaba actualizado.");
  // Superseded generations are pruned: the baseline went once two fulls had run.
  const forced = await sync({ forceFull: true });
  assert.equal(forced.mode, "full_generational");
  assert.equal(forced.requestedMode, "force_full_user");
  const generations = new Set((await readStore(config.STORES.productCatalogGenerations)).map((row) => row.generationId));
  assert.equal(generations.size, 2);
});

test("a snapshot that proves coverage alone is promoted without a replay call", async () => {
  seedCloud(5);
  const answer = await sync();
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.replayPages, 0);
  assert.equal(feed.callsOf("beginProductFullSync").length, 1);
});

test("smaller pages on demand: 100, 50, 25 then the stream goes on at 25; refused at 1 the attempt fails", async () => {
  seedCloud(60);
  feed.setMaxPageSize(30);
  const answer = await sync();
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(feed.callsOf("beginProductFullSync").map((call) => call.data.pageSize), [100, 50, 25, 25, 25]);

  feed.setMaxPageSize(0);
  const refused = await sync({ forceFull: true });
  assert.equal(refused.ok, false);
  const sizes = feed.callsOf("beginProductFullSync").slice(5).map((call) => call.data.pageSize);
  assert.deepEqual(sizes, [100, 50, 25, 12, 6, 3, 1]);
  assert.equal(refused.preservesActiveGeneration, true);
  assert.equal((await catalog()).length, 60);
});

test("an incremental page that fails once with deadline-exceeded is repeated; twice fails the attempt", async () => {
  seedCloud(3);
  assert.equal((await sync()).ok, true);
  feed.scriptNext("syncProductsFromAudit", { throw: { code: "deadline-exceeded" } });
  const once = await sync();
  assert.equal(once.ok, true, once.error);
  feed.scriptNext("syncProductsFromAudit", { throw: { code: "deadline-exceeded" } });
  feed.scriptNext("syncProductsFromAudit", { throw: { code: "deadline-exceeded" } });
  const twice = await sync();
  assert.equal(twice.ok, false);
  assert.equal(twice.reason, "functions/deadline-exceeded");
  const runs = await readStore(config.STORES.productSyncRuns);
  assert.equal(runs.find((run) => run.operationId === twice.operationId).status, "failed");
  assert.equal((await catalog()).length, 3);
});

test("decisions: a second re-preparation is blocked, legacy and blocked modes are refused, incremental without checkpoint is blocked", async () => {
  feed.scriptNext("prepareProductSync", { answer: { selectedMode: "incremental" } });
  const noCheckpoint = await sync();
  assert.deepEqual([noCheckpoint.ok, noCheckpoint.blocked, noCheckpoint.reason], [false, true, "checkpoint_missing_after_prepare"]);

  assert.equal((await sync()).ok, true);
  feed.scriptNext("syncProductsFromAudit", { replace: { requiresNewPreparation: true, fallbackReason: "policy_moved" } });
  feed.scriptNext("syncProductsFromAudit", { replace: { requiresNewPreparation: true } });
  const repeated = await sync();
  assert.deepEqual([repeated.blocked, repeated.reason, repeated.preparationCount], [true, "selection_policy_changed_repeatedly", 2]);

  feed.scriptNext("prepareProductSync", { answer: { selectedMode: "legacy" } });
  assert.equal((await sync()).reason, "legacy_decision_not_authoritative_for_canary");
  feed.scriptNext("prepareProductSync", { answer: { selectedMode: "blocked", selectionReason: "tenant_disabled" } });
  assert.equal((await sync()).reason, "tenant_disabled");
  feed.scriptNext("prepareProductSync", { answer: { selectedMode: "full", decisionToken: "" } });
  const tokenless = await sync();
  assert.equal(tokenless.error, "La decision moderna no contiene token firmado.");
});

test("an incremental that asks for a full with a token runs the full; a new epoch is noticed", async () => {
  seedCloud(4);
  assert.equal((await sync()).ok, true);
  feed.setEpoch("feed-2");
  feed.scriptNext("prepareProductSync", { answer: { selectedMode: "incremental" } });
  const answer = await sync();
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual([answer.selectedMode, answer.executedMode, answer.fallbackReason], ["incremental", "full", "feed_epoch_changed"]);
});

test("a full whose replay never proves coverage fails, and the next attempt discards its preparing generation", async () => {
  seedCloud(3);
  feed.scriptNext("beginProductFullSync", { answer: { coverage: null, replayToken: null } });
  const failed = await sync();
  assert.equal(failed.ok, false);
  assert.equal(failed.error, "El backend no confirmo la cobertura completa del replay.");
  const meta = await repo.getProductSyncMeta(T);
  assert.ok(meta.preparingGenerationId);
  assert.equal(meta.repositoryMode, "legacy");
  const next = await sync();
  assert.equal(next.ok, true, next.error);
  const runs = await readStore(config.STORES.productSyncRuns);
  const discarded = runs.find((run) => run.operationId === failed.operationId);
  assert.equal(discarded.phase, "recovery_discarded");
  assert.equal(discarded.errorCode, "modern_sync_replaces_incomplete_preparing");
});

test("entry point: no session, desktop-offline, and a cloud session whose cloud user is gone is asked to sign in", async () => {
  auth.setCurrentSessionSnapshot(null);
  fakeCloud.auth.signOutEverywhere();
  assert.deepEqual(await sync(), { ok: false, error: "Sesion expirada." });
  await signInLocally({ authMode: "desktop_offline", localOnly: true, uid: "u", userId: "u", tenantId: "b1", kioscoId: "b1", role: "empleador" });
  const offline = await sync();
  assert.deepEqual([offline.ok, offline.skipped, offline.syncedCount], [true, true, 0]);
  auth.setCurrentSessionSnapshot({ uid: "o1", userId: "o1", tenantId: T, kioscoId: T, role: "empleador" });
  const signedOut = await sync();
  assert.equal(signedOut.ok, false);
  assert.notEqual(signedOut.skipped === true && signedOut.ok !== false, true);
  assert.equal(fakeCloud.functions.calls().length, 0);
});

test("the upload step refuses another tenant's batch, and the attempt fails before any decision", async () => {
  const summary = await cloudSync.uploadPendingProductOperationsForModernSync({ tenantId: "t2", throughRevision: 5 });
  assert.deepEqual(summary, { confirmed: 0, pending: 0, conflicts: 0, fatalError: true, error: "El tenant del lote pendiente no coincide con la sesion." });
  const answer = await orchestrator.runProductGenerationalSync({
    tenantId: T,
    callPrepareProductSync: () => assert.fail("no decision"),
    callSyncProductsFromAudit: () => null,
    callBeginProductFullSync: () => null,
    uploadPendingOperations: () => summary,
  });
  assert.deepEqual([answer.ok, answer.reason, answer.error], [false, "PRODUCT_UPLOAD_FATAL", "El tenant del lote pendiente no coincide con la sesion."]);
  await assert.rejects(orchestrator.runProductGenerationalSync({ tenantId: T }), { code: "PRODUCT_MODERN_ENDPOINT_MISSING" });
  // A local failure is answered, never thrown.
  const noTenant = await orchestrator.runProductGenerationalSync({
    tenantId: " ",
    callPrepareProductSync: () => null,
    callSyncProductsFromAudit: () => null,
    callBeginProductFullSync: () => null,
  });
  assert.deepEqual([noTenant.ok, noTenant.reason, noTenant.preservesActiveGeneration], [false, "PRODUCT_TENANT_REQUIRED", true]);
});

test("without Web Locks a second attempt meets the lease and answers blocked with the holder", async () => {
  seedCloud(3);
  let second = null;
  feed.onPage = async (name) => {
    if (name === "prepareProductSync" && !second) {
      second = await sync();
    }
  };
  const first = await sync();
  assert.equal(first.ok, true, first.error);
  assert.deepEqual([second.ok, second.blocked, second.reason], [false, true, "product_sync_lease_held"]);
  assert.equal(second.observer.operationId, first.operationId);
});

test("an edit made while a synchronisation runs is kept and uploaded by the next one", async () => {
  seedCloud(3);
  assert.equal((await sync()).ok, true);
  const code = "P00001";
  let edited = false;
  feed.onPage = async (name) => {
    if (name === "syncProductsFromAudit" && !edited) {
      edited = true;
      const found = await products.findProductByBarcodeForCurrentKiosco(code);
      const result = await products.updateProductDetails(found.id, {
        name: "Editado durante sync",
        category: "Almacen",
        stock: "10",
        price: "200",
        providerCost: "50",
        saleType: "unidad",
      });
      assert.equal(result.ok, true, result.error);
    }
  };
  fakeCloud.setOnline(true);
  // The detail edit goes to the cloud first; with the cloud call failing it is kept locally.
  cloud.scriptNext("syncProducts", { throw: { code: "unavailable" } });
  const during = await sync();
  assert.equal(during.ok, true, during.error);
  assert.ok(edited);
  const local = (await catalog()).find((product) => product.codigo === code);
  assert.equal(local.nombre, "Editado durante sync");
  const next = await sync();
  assert.equal(next.ok, true, next.error);
  assert.equal(cloud.get(T, code).nombre, "Editado durante sync");
  const after = (await catalog()).find((product) => product.codigo === code);
  assert.equal(after.nombre, "Editado durante sync");
  assert.equal(await repo.countEffectiveProductPendingOperations(T), 0);
});
