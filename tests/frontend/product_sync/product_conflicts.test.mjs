// Manual product conflicts resolved by the owner, on a real (fake-indexeddb) database and the
// fake cloud: the cloud's copy is written only when it carries a version, a deletion confirmed
// anyway finds its hidden row by code, and only the owner may resolve.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../fakes/firebase/product_feed_backend.js";

let page;
let cloudSync;
let conflicts;
let repo;
let db;
let productStore;
let auth;
let config;
let cloud;
let resolutionAnswer;
const T = "t1";

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => true, configurable: true });
  Object.defineProperty(globalThis, "navigator", { value: page.window.navigator, configurable: true, writable: true });
  const mark = page.window.document.createElement("meta");
  mark.setAttribute("name", "app-version");
  mark.setAttribute("content", (await import("../../../frontend/js/core/build-info.js")).CLIENT_BUILD_ID);
  page.window.document.head.append(mark);
  cloudSync = await import("../../../frontend/js/product_sync/product_cloud_sync.js");
  conflicts = await import("../../../frontend/js/product_sync/product_conflicts.js");
  repo = await import("../../../frontend/js/catalog/product_catalog_repository.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  config = await import("../../../frontend/js/core/config.js");
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  fakeCloud.setOnline(true);
  cloud = installFakeProductCloud();
  installFakeProductFeed();
  resolutionAnswer = null;
  fakeCloud.functions.onCall("resolucionConflicto", (data) => {
    if (data.decision === "inspect") {
      const product = cloud.get(T, data.productCode);
      return product ? { product } : { cloudMissing: true };
    }
    return resolutionAnswer ?? { product: cloud.get(T, data.productCode) };
  });
  await deleteDatabase("quelmarDB");
  signIn("empleador");
  cloud.seed(T, { codigo: "A1", nombre: "Yerba", stock: 5, precioVenta: 100, syncVersion: 1 });
  cloud.seed(T, { codigo: "B2", nombre: "Azucar", stock: 7, precioVenta: 80, syncVersion: 1 });
  const first = await cloudSync.syncProductsFromCloudForCurrentKiosco();
  assert.equal(first.ok, true, first.error);
});

function signIn(role) {
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: T, role } });
  fakeCloud.auth.signInEverywhere("o1");
  auth.setCurrentSessionSnapshot({ uid: "o1", userId: "o1", tenantId: T, kioscoId: T, role, displayName: "Dueno" });
}

// The device changes A1 at version 1 while the cloud moves to version 2: the next sync finds a conflict.
async function makeUpdateConflict() {
  const row = await productStore.getProductByKioscoAndBarcode(T, "A1");
  await productStore.putProduct({ ...row, nombre: "Yerba del dispositivo", synced: false, pendingSyncOperation: { operationId: "op-a1", operationType: "update", baseRemoteVersion: 1, changes: { nombre: "Yerba del dispositivo" }, createdAt: Date.now() } });
  cloud.seed(T, { codigo: "A1", nombre: "Yerba de la nube", stock: 9, precioVenta: 120, syncVersion: 2 });
  cloud.scriptNext("syncProducts", { status: "conflict", reason: "remote_version_mismatch", remoteVersion: 2 });
  await cloudSync.syncProductsFromCloudForCurrentKiosco();
  const [conflict] = await conflicts.listManualConflictsForOwner();
  assert.equal(conflict.productCode, "A1");
  return conflict;
}

async function effective(code) {
  return new repo.ProductCatalogRepository({ tenantId: T }).getByProductCode(code);
}

test("keep cloud: a cloud copy without a version leaves the conflict with an error; with one it is written and the conflict ends", async () => {
  const conflict = await makeUpdateConflict();
  const inspected = await conflicts.inspectManualProductConflict(conflict);
  const cloudCopy = cloud.get(T, "A1");
  assert.deepEqual([cloudCopy.nombre, cloudCopy.syncVersion], ["Yerba de la nube", 2]);
  assert.equal(inspected.cloudProduct.syncVersion, 2);
  resolutionAnswer = { product: { codigo: "A1", nombre: "Sin version", stock: 1 } };
  const refused = await conflicts.resolveManualProductConflict(inspected.conflict, "keep_cloud");
  assert.deepEqual(refused, { ok: false, error: conflicts.CLOUD_VERSION_MISSING_MESSAGE });
  assert.equal((await conflicts.listManualConflictsForOwner()).length, 1);
  assert.equal((await effective("A1")).nombre, "Yerba del dispositivo");

  resolutionAnswer = null;
  const kept = await conflicts.resolveManualProductConflict(inspected.conflict, "keep_cloud");
  assert.equal(kept.ok, true, kept.error);
  assert.equal((await conflicts.listManualConflictsForOwner()).length, 0);
  const product = await effective("A1");
  assert.deepEqual([product.nombre, product.syncVersion, product.synced], [cloudCopy.nombre, cloudCopy.syncVersion, true]);
});

test("a deletion confirmed anyway without a local product id finds its hidden row by code", async () => {
  const row = await productStore.getProductByKioscoAndBarcode(T, "B2");
  await productStore.putProduct({ ...row, pendingDelete: true, synced: false, pendingDeleteOperation: { operationId: "del-b2", baseRemoteVersion: 1, createdAt: Date.now() }, syncConflict: { reason: "remote_version_mismatch" } });
  cloud.seed(T, { codigo: "B2", nombre: "Azucar", stock: 7, precioVenta: 90, syncVersion: 2 });
  // The journal row lost its local product id (a record written by an older build).
  const [pending] = (await readStore(config.STORES.productPendingOperations)).filter((r) => r.productCode === "B2");
  const { localProductId, ...withoutId } = pending;
  assert.ok(localProductId);
  await putRaw(config.STORES.productPendingOperations, { ...withoutId, status: "conflict", conflictType: "remote_version_changed" });
  const [conflict] = await conflicts.listManualConflictsForOwner();
  assert.equal(conflicts.isDeletionConflict(conflict), true);
  const inspected = await conflicts.inspectManualProductConflict(conflict);
  const done = await conflicts.resolveManualProductConflict(inspected.conflict, "keep_local");
  assert.equal(done.ok, true, done.error);
  assert.equal(await productStore.getProductByKioscoAndBarcode(T, "B2"), null);
  assert.equal(await effective("B2"), null);
  assert.equal(cloud.get(T, "B2"), null);
  assert.equal((await conflicts.listManualConflictsForOwner()).length, 0);
});

test("only the owner resolves conflicts", async () => {
  const conflict = await makeUpdateConflict();
  signIn("empleado");
  assert.deepEqual(await conflicts.listManualConflictsForOwner(), []);
  const refused = await conflicts.resolveManualProductConflict(conflict, "keep_cloud");
  assert.deepEqual(refused, { ok: false, error: "Solo el empleador puede resolver conflictos." });
  assert.equal((await conflicts.inspectManualProductConflict(conflict)).ok, false);
});

async function readStore(name) {
  const connection = await db.openDatabase();
  return new Promise((resolve, reject) => {
    const request = connection.transaction(name, "readonly").objectStore(name).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function putRaw(name, record) {
  const connection = await db.openDatabase();
  await new Promise((resolve, reject) => {
    const tx = connection.transaction(name, "readwrite");
    tx.objectStore(name).put(record);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
}
