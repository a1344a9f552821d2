// The product records of the local database: the stored and read forms, the product-sync
// journal kept by putProduct, the offline catalogue import, and the reads by business.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { DB_NAME } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import * as repo from "../../../frontend/js/catalog/product_catalog_repository.js";
import * as productStore from "../../../frontend/js/products/product_store.js";
import { seed, withFailingPut } from "../helpers/local_records.mjs";

async function all(storeName) {
  return readAll(await db.openDatabase(), storeName);
}

beforeEach(() => deleteDatabase(DB_NAME));

describe("products", () => {
  const cloudProduct = (extra = {}) => ({
    id: "p1",
    tenantId: "t1",
    kioscoId: "t1",
    codigo: "779",
    barcode: "779",
    nombre: "Yerba",
    synced: false,
    ...extra,
  });

  test("a local-only product is stored in its stored form and read in its read form", async () => {
    await productStore.putProduct({
      id: "p1",
      tenantId: "t1",
      barcode: "779",
      name: "Yerba",
      price: 1500,
      synced: false,
      syncVersion: 3,
      pendingSyncOperation: { operationId: "x" },
      syncScope: "LOCAL_ONLY",
      createdAt: Date.UTC(2024, 0, 2),
    });
    const [stored] = await all("products");
    assert.equal(stored.syncScope, "local_only");
    assert.equal(stored.syncState, "not_applicable");
    assert.equal(stored.kioscoId, "t1");
    assert.equal(stored.codigo, "779");
    assert.equal(stored.nombre, "Yerba");
    assert.equal(stored.precioVenta, 1500);
    for (const field of ["synced", "syncVersion", "pendingSyncOperation", "name", "price"]) {
      assert.equal(field in stored, false, field);
    }
    const read = await productStore.getProductById(" p1 ");
    assert.equal(read.name, "Yerba");
    assert.equal(read.price, 1500);
    assert.equal(read.saleType, "unidad");
    assert.equal(read.createdAtIso, "2024-01-02T00:00:00.000Z");
    assert.equal((await productStore.getProductByKioscoAndBarcode("t1", "779")).id, "p1");
    // Neither the sync meta nor the journal is touched by a local-only product.
    assert.deepEqual(await all("productSyncMeta"), []);
    assert.deepEqual(await all("productPendingOperations"), []);
  });

  test("an unsynced product gets one pending operation; an identical second write adds nothing", async () => {
    await productStore.putProduct(cloudProduct());
    const [meta] = await all("productSyncMeta");
    assert.deepEqual(meta, { ...repo.buildInitialProductSyncMeta("t1"), pendingOperationsRevision: 1 });
    assert.equal(meta.dbSchemaVersion, 16);
    const [pending] = await all("productPendingOperations");
    assert.equal(pending.pendingRecordId, "legacy_p1");
    assert.equal(pending.operationId, "legacy_p1");
    assert.equal(pending.effectId, "legacy_p1");
    assert.equal(pending.operationType, "create");
    assert.equal(pending.status, "local_pending");
    assert.equal(pending.lastMutationRevision, 1);
    assert.equal(pending.localProductId, "p1");
    assert.equal(pending.baseRemoteVersion, 0);
    assert.equal(pending.changes, null);
    assert.equal(pending.requestHash, pending.effectHash);
    assert.equal(pending.reconciliationStatus, "reconciliation_pending");
    assert.deepEqual(pending.localSnapshot, cloudProduct());
    assert.equal(
      pending.effectHash,
      JSON.stringify({ operationId: "legacy_p1", productCode: "779", pendingDelete: false, payload: cloudProduct() }),
    );

    await productStore.putProduct(cloudProduct());
    assert.deepEqual(await all("productPendingOperations"), [pending]);
    assert.equal((await all("productSyncMeta"))[0].pendingOperationsRevision, 1);

    // A changed product keeps its operation but takes the next revision, so a synchronisation
    // fenced at the older revision never counts the newer edit as uploaded.
    await productStore.putProduct(cloudProduct({ nombre: "Yerba 1kg" }));
    const [changed] = await all("productPendingOperations");
    assert.equal(changed.lastMutationRevision, 2);
    assert.equal(changed.localSnapshot.nombre, "Yerba 1kg");
    assert.equal((await all("productSyncMeta"))[0].pendingOperationsRevision, 2);
    await productStore.putProduct(cloudProduct({ id: "p2", codigo: "780", barcode: "780" }));
    assert.equal((await all("productSyncMeta"))[0].pendingOperationsRevision, 3);
    assert.equal((await all("productPendingOperations")).length, 2);
  });

  test("descriptors, deletes, conflicts and the generations mirror", async () => {
    await seed("productSyncMeta", [{ ...repo.buildInitialProductSyncMeta("t1"), repositoryMode: "generations", mirrorStatus: "ready", pendingOperationsRevision: 7 }]);
    await productStore.putProduct(
      cloudProduct({
        synced: true,
        syncVersion: 4,
        pendingDelete: true,
        pendingDeleteOperation: { operationId: " op-del ", baseRemoteVersion: 4, requestHash: "rh", changes: { a: 1 } },
        pendingSyncOperation: { operationId: "op-upd" },
        syncConflict: { reason: "remote_version_mismatch" },
      }),
    );
    const [pending] = await all("productPendingOperations");
    assert.equal(pending.operationId, "op-del");
    assert.equal(pending.operationType, "delete");
    assert.equal(pending.requestHash, "rh");
    assert.deepEqual(pending.changes, { a: 1 });
    assert.equal(pending.baseRemoteVersion, 4);
    assert.equal(pending.status, "conflict");
    assert.equal(pending.conflictType, "remote_version_mismatch");
    assert.equal(pending.lastMutationRevision, 8);
    const [meta] = await all("productSyncMeta");
    assert.equal(meta.pendingOperationsRevision, 8);
    assert.equal(meta.mirrorStatus, "stale");

    await productStore.putProduct(cloudProduct({ id: "p3", codigo: "781", barcode: "781", syncVersion: 2, pendingSyncOperation: { operationId: "op-3" }, synced: true }));
    const update = (await all("productPendingOperations")).find((record) => record.operationId === "op-3");
    assert.equal(update.operationType, "update");
    assert.equal(update.baseRemoteVersion, 2);
  });

  test("a product without tenant or code stores only the product", async () => {
    await productStore.putProduct({ id: "p1", synced: false, codigo: "1" });
    await productStore.putProduct({ id: "p2", tenantId: "t1", synced: false, nombre: "Sin codigo" });
    assert.equal((await all("products")).length, 2);
    assert.deepEqual(await all("productPendingOperations"), []);
    assert.deepEqual(await all("productSyncMeta"), []);
  });

  test("a confirmed product moves its pending operation to reconciliation, unless covered or retired", async () => {
    await productStore.putProduct(cloudProduct({ pendingSyncOperation: { operationId: "op1" } }));
    await seed("productPendingOperations", [{ tenantId: "t1", pendingRecordId: "op-covered", status: "covered" }]);
    await productStore.putProduct(cloudProduct({ synced: true, pendingSyncOperation: null, lastOperationId: " op1 ", syncVersion: 5 }));
    const confirmed = (await all("productPendingOperations")).find((record) => record.pendingRecordId === "op1");
    assert.equal(confirmed.status, "confirmed_waiting_reconciliation");
    assert.equal(confirmed.resultRemoteVersion, 5);
    assert.deepEqual(confirmed.backendReceipt, { operationId: "op1", syncVersion: 5 });
    assert.equal(confirmed.reconciliationReason, "backend_confirmed_after_local_effect");

    await productStore.putProduct(cloudProduct({ synced: true, lastOperationId: "op-covered" }));
    const covered = (await all("productPendingOperations")).find((record) => record.pendingRecordId === "op-covered");
    assert.deepEqual(covered, { tenantId: "t1", pendingRecordId: "op-covered", status: "covered" });
  });

  test("a failure in the journal undoes the product write too", async () => {
    await withFailingPut(
      (value) => value && value.pendingRecordId !== undefined,
      () => assert.rejects(productStore.putProduct(cloudProduct()), { message: "Fallo de escritura simulado" }),
    );
    assert.deepEqual(await all("products"), []);
    assert.deepEqual(await all("productSyncMeta"), []);
  });

  test("two products of one business with one barcode fail on the unique index", async () => {
    await productStore.putProduct(cloudProduct({ synced: true }));
    await assert.rejects(productStore.putProduct(cloudProduct({ id: "p9", synced: true })), (error) => error.name === "ConstraintError");
    assert.equal((await all("products")).length, 1);
    // With a journal to keep, the product's own failure is the one reported, and the journal
    // rows written after it in the same transaction go with it.
    await assert.rejects(productStore.putProduct(cloudProduct({ id: "p9" })), (error) => error.name === "ConstraintError");
    assert.equal((await all("products")).length, 1);
    assert.deepEqual(await all("productPendingOperations"), []);
    assert.deepEqual(await all("productSyncMeta"), []);
  });

  const offline = (id, barcode, extra = {}) => ({ id, kioscoId: "k1", barcode, syncScope: "local_only", ...extra });

  test("offline import checks every row before writing anything", async () => {
    assert.deepEqual(await productStore.upsertDesktopOfflineProducts("nope"), { upsertedCount: 0 });
    await assert.rejects(productStore.upsertDesktopOfflineProducts([offline("a", "1"), { id: "b", kioscoId: "k1", barcode: "2" }]), {
      message: "Producto offline importado invalido para persistencia local.",
    });
    await assert.rejects(productStore.upsertDesktopOfflineProducts([offline("a", "1"), offline("b", " 1 ")]), {
      message: "El lote offline contiene una identidad duplicada para 1.",
    });
    await assert.rejects(productStore.upsertDesktopOfflineProducts([offline("a", "1"), offline("a", "2")]), {
      message: "El lote offline contiene una identidad duplicada para 2.",
    });
    assert.deepEqual(await all("products"), []);
    assert.deepEqual(await productStore.upsertDesktopOfflineProducts([offline("a", "1"), offline("b", undefined, { codigo: "2" })]), { upsertedCount: 2 });
    assert.equal((await productStore.getProductById("b")).barcode, "2");
  });

  test("replacing a business's catalogue leaves other businesses alone", async () => {
    await seed("products", [
      { id: "a1", kioscoId: "A", barcode: "1" },
      { id: "a2", kioscoId: "A", barcode: "2" },
      { id: "b1", kioscoId: "B", barcode: "1" },
    ]);
    await assert.rejects(productStore.replaceProductsByKiosco(" ", []), { message: "kioscoId requerido para reemplazar productos locales." });
    await assert.rejects(productStore.replaceProductsByKiosco("A", [{ id: "x", barcode: "9" }, "nope"]), {
      message: "Todos los productos autoritativos deben tener un id local.",
    });
    const result = await productStore.replaceProductsByKiosco(" A ", [{ id: "a3", barcode: "3", kioscoId: "Z" }]);
    assert.deepEqual(result, { deletedCount: 2, insertedCount: 1 });
    const products = await all("products");
    assert.deepEqual(products.map((product) => product.id).sort(), ["a3", "b1"]);
    const a3 = products.find((product) => product.id === "a3");
    assert.equal(a3.kioscoId, "A");
    assert.equal(a3.tenantId, "A");
  });

  test("reads by business, unsynced filter and marking codes as synced", async () => {
    await seed("products", [
      { id: "a1", kioscoId: "A", barcode: "1", synced: false },
      { id: "a2", kioscoId: "A", barcode: "2" },
      { id: "a3", kioscoId: "A", barcode: "3", synced: false, syncScope: "local_only" },
      { id: "b1", kioscoId: "B", barcode: "1", synced: false },
    ]);
    assert.equal((await productStore.getProductsByKiosco("A")).length, 3);
    assert.deepEqual((await productStore.getUnsyncedProductsByKiosco("A")).map((product) => product.id), ["a1"]);
    assert.deepEqual(await productStore.getProductsByKiosco(""), []);

    assert.equal(await productStore.markProductsAsSyncedByCodes("A", []), 0);
    assert.equal(await productStore.markProductsAsSyncedByCodes("A", [" 1 ", "1", "3", "404", ""]), 1);
    const a1 = await productStore.getProductById("a1");
    assert.equal(a1.synced, true);
    assert.equal(typeof a1.syncedAt, "number");
    assert.equal((await productStore.getProductById("b1")).synced, false);
    assert.equal("synced" in (await all("products")).find((product) => product.id === "a3"), true);
    assert.equal((await all("products")).find((product) => product.id === "a3").synced, false);

    await productStore.deleteProductById(" a2 ");
    assert.equal(await productStore.getProductById("a2"), null);
  });
});
