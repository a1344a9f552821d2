// The product catalogue on Chromium's real IndexedDB: the overlay of pending operations over a
// generation, the one-time desktop-offline clean-ups across page loads, and a scan that finds
// its product through the index while the full catalogue is still loading.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";

async function clearDatabase(page) {
  await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const request = indexedDB.deleteDatabase("quelmarDB");
        request.onsuccess = resolve;
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new Error("blocked while cleaning"));
      }),
  );
}

describe("product catalogue in Chromium", () => {
  let harness;
  let page;
  before(async () => {
    harness = await startBrowserHarness();
    page = await harness.openPage();
  });
  after(() => harness?.close());

  test("generation plus overlay: delete then create, deltas after a delete, equal revisions, covered and retired rows", async () => {
    await clearDatabase(page);
    const answer = await page.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      const repo = await import("/js/catalog/product_catalog_repository.js");
      const GEN = "gen-browser-01";
      const base = (code, stock) => ({
        tenantId: "t1",
        generationId: GEN,
        productCode: code,
        barcode: code,
        localProductId: `p${code}`,
        syncVersion: 2,
        payload: { nombre: `Producto ${code}`, stock },
      });
      let serial = 0;
      const row = (code, operationType, revision, extra = {}) => {
        serial += 1;
        return { tenantId: "t1", pendingRecordId: `r${serial}`, operationId: `r${serial}`, productCode: code, operationType, status: "local_pending", lastMutationRevision: revision, ...extra };
      };
      await db.runLocalWriteTransaction(["productSyncMeta", "productCatalogGenerations", "productPendingOperations"], (tx) => {
        tx.objectStore("productSyncMeta").put({ ...repo.buildInitialProductSyncMeta("t1"), repositoryMode: "generations", activeGenerationId: GEN, pendingOperationsRevision: 20 });
        for (const generationRow of [base("1", 10), base("2", 10), base("3", 10), base("4", 10)]) {
          tx.objectStore("productCatalogGenerations").put(generationRow);
        }
        for (const pending of [
          row("1", "delete", 1),
          row("1", "create", 2, { overlayPayload: { id: "n1", nombre: "Recreado", stock: 4 } }),
          row("2", "delete", 3),
          row("2", "stock_delta_sale", 4, { changes: { stockDelta: -1 } }),
          row("3", "update", 5, { overlayPayload: { nombre: "Primero" } }),
          row("3", "update", 5, { overlayPayload: { nombre: "Segundo" } }),
          row("4", "delete", 6, { status: "covered" }),
          row("4", "stock_delta_sale", 7, { status: "retired", changes: { stockDelta: -5 } }),
        ]) {
          tx.objectStore("productPendingOperations").put(pending);
        }
      });
      const catalog = new repo.ProductCatalogRepository({ tenantId: "t1" });
      const list = await catalog.list();
      return {
        list: list.map((product) => [product.codigo, product.nombre, product.stock]),
        one: await catalog.getByBarcode("1"),
        two: await catalog.getByProductCode("2"),
        count: await repo.countEffectiveProductPendingOperations("t1"),
      };
    });
    assert.deepEqual(answer.list, [
      ["1", "Recreado", 4],
      ["3", "Segundo", 10],
      ["4", "Producto 4", 10],
    ]);
    assert.equal(answer.one.id, "n1");
    assert.equal(answer.two, null);
    assert.equal(answer.count, 6);
  });

  test("the clean-ups run once: a reloaded page answers that both were already applied", async () => {
    await clearDatabase(page);
    const run = () =>
      page.evaluate(async () => {
        const db = await import("/js/core/storage/db.js");
        const productStore = await import("/js/products/product_store.js");
        const migration = await import("/js/catalog/desktop_offline_product_migration.js");
        const sessionLike = { authMode: "desktop_offline", businessId: "b1", userId: "u1" };
        await db.runLocalWriteTransaction(["offlineBusiness", "offlineSession", "offlineUsers"], (tx) => {
          tx.objectStore("offlineBusiness").put({ id: "active", businessId: "b1" });
          tx.objectStore("offlineSession").put({ id: "active", businessId: "b1", userId: "u1", authMode: "desktop_offline" });
          tx.objectStore("offlineUsers").put({ id: "u1", businessId: "b1", status: "active" });
        });
        const existing = await productStore.getProductById("legacy-1");
        if (!existing) {
          await db.runLocalWriteTransaction(["products", "productPendingOperations"], (tx) => {
            for (let i = 0; i < 300; i += 1) {
              tx.objectStore("products").put({ id: `legacy-${i}`, kioscoId: "b1", tenantId: "b1", codigo: `00${i}`, barcode: `00${i}`, nombre: `Producto ${i}`, name: `Producto ${i}`, synced: false });
              tx.objectStore("productPendingOperations").put({ tenantId: "b1", pendingRecordId: `legacy_legacy-${i}`, operationId: `legacy_legacy-${i}`, productCode: `00${i}`, status: "local_pending", lastMutationRevision: i + 1 });
            }
          });
        }
        const conversion = await migration.runDesktopOfflineProductCleanupV1({ sessionLike });
        const slimming = await migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike });
        const sample = await productStore.getProductById("legacy-7");
        return { conversion, slimming, scope: sample.syncScope, storedName: sample.nombre };
      });
    const first = await run();
    assert.equal(first.conversion.applied, true);
    assert.equal(first.conversion.convertedCount, 300);
    assert.equal(first.conversion.pendingDeletedCount, 300);
    assert.equal(first.slimming.applied, true);
    assert.equal(first.scope, "local_only");
    await page.reload();
    const second = await run();
    assert.equal(second.conversion.alreadyApplied, true);
    assert.equal(second.conversion.convertedCount, 300);
    assert.equal(second.slimming.alreadyApplied, true);
    assert.equal(second.slimming.completedAt, first.slimming.completedAt);
  });

  test("a scan finds its product through the index while the full catalogue is still loading", async () => {
    await clearDatabase(page);
    await page.reload();
    const answer = await page.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      const repo = await import("/js/catalog/product_catalog_repository.js");
      const COUNT = 30000;
      await db.runLocalWriteTransaction(["products"], (tx) => {
        const store = tx.objectStore("products");
        for (let i = 0; i < COUNT; i += 1) {
          const code = String(i).padStart(13, "0");
          store.put({ id: `p${i}`, kioscoId: "b1", tenantId: "b1", codigo: code, barcode: code, nombre: `Producto número ${i}`, categoria: "Almacen", precioVenta: 100, syncScope: "local_only", syncState: "not_applicable" });
        }
      });
      const catalog = new repo.ProductCatalogRepository({ tenantId: "b1", localOnly: true });
      const order = [];
      const listing = catalog.list().then((list) => {
        order.push("list");
        return list.length;
      });
      const scanned = await catalog.getByBarcode("0000000029999");
      order.push("scan");
      const listed = await listing;
      return { scanned: scanned && scanned.id, listed, order };
    });
    assert.equal(answer.scanned, "p29999");
    assert.equal(answer.listed, 30000);
    assert.deepEqual(answer.order, ["scan", "list"]);
  });
});
