// The catalogue read facade and the pending-operation journal on IndexedDB (fake-indexeddb):
// the sync meta record, the overlay rule, the three catalogue sources, the journal operations,
// the authoritative put, and the revision a changed pending effect takes.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { DB_NAME } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import * as productStore from "../../../frontend/js/products/product_store.js";
import * as repo from "../../../frontend/js/catalog/product_catalog_repository.js";
import { seed } from "../helpers/local_records.mjs";

const GEN = "gen-00000001";

async function all(storeName) {
  return readAll(await db.openDatabase(), storeName);
}

function generationsMeta(extra = {}) {
  return {
    ...repo.buildInitialProductSyncMeta("t1"),
    repositoryMode: "generations",
    activeGenerationId: GEN,
    mirrorStatus: "ready",
    pendingOperationsRevision: 10,
    ...extra,
  };
}

function baseRow(code, extra = {}, payload = {}) {
  return {
    tenantId: "t1",
    generationId: GEN,
    productCode: code,
    barcode: code,
    localProductId: `p-${code}`,
    syncVersion: 3,
    payload: { nombre: `Producto ${code}`, categoria: "Almacen", precioVenta: 100, precioCompra: 50, stock: 10, ...payload },
    ...extra,
  };
}

let serial = 0;
function pendingRow(code, operationType, revision, extra = {}) {
  serial += 1;
  const id = extra.pendingRecordId ?? `op-${serial}`;
  return {
    tenantId: "t1",
    pendingRecordId: id,
    operationId: id,
    productCode: code,
    operationType,
    status: "local_pending",
    lastMutationRevision: revision,
    changes: null,
    ...extra,
  };
}

const rejectsWithCode = (promise, code) => assert.rejects(promise, (error) => error.code === code);

beforeEach(() => deleteDatabase(DB_NAME));

describe("product sync meta record", () => {
  test("a tenant without a record reads the initial legacy record and nothing is stored", async () => {
    const meta = await repo.getProductSyncMeta(" t1 ");
    assert.equal(meta.tenantId, "t1");
    assert.equal(meta.repositoryMode, "legacy");
    assert.equal(meta.mirrorStatus, "legacy");
    assert.equal(meta.pendingOperationsRevision, 0);
    assert.equal(meta.dbSchemaVersion, 16);
    for (const field of ["baselineGenerationId", "previousGenerationId", "activeRunOperationId", "confirmedFeedCursor", "lastFailureReason", "mirrorSourceGenerationId"]) {
      assert.equal(meta[field], null, field);
    }
    assert.deepEqual(await all("productSyncMeta"), []);
  });

  test("ensure stores one record and answers the stored one afterwards", async () => {
    const first = await repo.ensureProductSyncMeta("t1");
    assert.equal(first.pendingOperationsRevision, 0);
    await seed("productSyncMeta", [{ ...first, pendingOperationsRevision: 5 }]);
    const second = await repo.ensureProductSyncMeta("t1");
    assert.equal(second.pendingOperationsRevision, 5);
    assert.equal((await all("productSyncMeta")).length, 1);
  });

  test("an empty tenant is refused with its code and message", async () => {
    await assert.rejects(repo.getProductSyncMeta("  "), { code: "PRODUCT_TENANT_REQUIRED", message: "tenantId es obligatorio." });
    await rejectsWithCode(repo.ensureProductSyncMeta(null), "PRODUCT_TENANT_REQUIRED");
    assert.throws(() => new repo.ProductCatalogRepository({ tenantId: "" }), { code: "PRODUCT_TENANT_REQUIRED" });
  });
});

describe("overlay rule", () => {
  const base = baseRow("100");
  const create = (revision, extra = {}) =>
    pendingRow("100", "create", revision, { overlayPayload: { id: "p-new", nombre: "Nuevo", stock: 5, barcode: "100" }, ...extra });
  const delta = (revision, stockDelta, extra = {}) =>
    pendingRow("100", "stock_delta_sale", revision, { changes: { stockDelta }, ...extra });

  const cases = [
    ["no pending rows: the base in read form", base, [], { nombre: "Producto 100", stock: 10, synced: true }],
    ["delete: the product vanishes", base, [pendingRow("100", "delete", 1)], null],
    ["delete then create: the created product", base, [pendingRow("100", "delete", 1), create(2)], { id: "p-new", nombre: "Nuevo", stock: 5, synced: false, pendingDelete: false }],
    ["a delta after a delete is ignored", base, [pendingRow("100", "delete", 1), delta(2, -3)], null],
    ["delete, create, then a delta applies to the created product", base, [pendingRow("100", "delete", 1), create(2), delta(3, -2)], { nombre: "Nuevo", stock: 3 }],
    ["rows apply by revision, not by stored order", base, [delta(5, -1), pendingRow("100", "delete", 4)], null],
    ["covered and retired rows change nothing", base, [pendingRow("100", "delete", 1, { status: "covered" }), delta(2, -4, { status: "retired" })], { stock: 10, synced: true }],
    ["a delta on a missing stock starts from 0 and takes the grams", base, [delta(1, -1, { changes: { stockDelta: -1, gramsPending: 250 } })], { stock: 9, gramsPending: 250, gramosAcumuladosPendientes: 250 }],
    ["a create without base or ids gets the cloud_ id", null, [pendingRow("200", "create", 1, { overlayPayload: { nombre: "X" } })], { id: "cloud_200", codigo: "200", barcode: "200" }],
    ["an update without overlay keeps the product, takes the row's local id and marks it unsynced", base, [pendingRow("100", "update", 1, { localProductId: "p-local" })], { id: "p-local", nombre: "Producto 100", synced: false }],
  ];
  for (const [name, baseInput, rows, expected] of cases) {
    test(name, () => {
      const product = repo.materializeEffectiveProduct(baseInput, rows);
      if (expected === null) {
        assert.equal(product, null);
        return;
      }
      for (const [field, value] of Object.entries(expected)) {
        assert.deepEqual(product[field], value, field);
      }
    });
  }

  test("two rows of equal revision apply in their stored order", () => {
    const first = pendingRow("100", "update", 3, { overlayPayload: { nombre: "Primero" } });
    const second = pendingRow("100", "update", 3, { overlayPayload: { nombre: "Segundo" } });
    assert.equal(repo.materializeEffectiveProduct(base, [first, second]).nombre, "Segundo");
    assert.equal(repo.materializeEffectiveProduct(base, [second, first]).nombre, "Primero");
  });

  test("the read form of a generation row fills names, prices and ids", () => {
    const read = repo.materializeGenerationRow({
      tenantId: "t1",
      productCode: " 0077 ",
      syncVersion: 2,
      payload: { id: "payload-id", name: "Alias", price: "12.5", providerCost: "abc", category: " Bebidas " },
    });
    assert.equal(read.id, "payload-id");
    assert.equal(read.codigo, "0077");
    assert.equal(read.barcode, "0077");
    assert.equal(read.nombre, "Alias");
    assert.equal(read.name, "Alias");
    assert.equal(read.categoria, "Bebidas");
    assert.equal(read.precioVenta, 12.5);
    assert.equal(read.precioCompra, 0);
    assert.equal(read.kioscoId, "t1");
    assert.equal(read.synced, true);
    assert.equal(repo.materializeGenerationRow({ tenantId: "t1", productCode: "9", payload: null }).nombre, "9");
  });

  test("normalizing a generation row trims keys, drops empty barcode and local id, validates", () => {
    const row = repo.normalizeGenerationRow({ tenantId: " t1 ", generationId: GEN, productCode: " 5 ", syncVersion: 1, barcode: "  ", localProductId: " p5 ", payload: 3, extra: "kept" });
    assert.deepEqual(row, { tenantId: "t1", generationId: GEN, productCode: "5", syncVersion: 1, localProductId: "p5", payload: {}, extra: "kept" });
    assert.throws(() => repo.normalizeGenerationRow({ ...row, generationId: "short" }), { code: "PRODUCT_GENERATION_ID_INVALID" });
    assert.throws(() => repo.normalizeGenerationRow({ ...row, syncVersion: 0 }), { code: "PRODUCT_REMOTE_VERSION_INVALID" });
    assert.throws(() => repo.normalizeGenerationRow({ ...row, productCode: "" }), { code: "PRODUCT_CODE_REQUIRED" });
  });
});

describe("read facade, generations mode", () => {
  beforeEach(async () => {
    await seed("productSyncMeta", [generationsMeta()]);
    await seed("productCatalogGenerations", [
      baseRow("100"),
      baseRow("200"),
      baseRow("300"),
      // Another generation of the same tenant is not read.
      { ...baseRow("999"), generationId: "gen-00000000" },
    ]);
    await seed("productPendingOperations", [
      pendingRow("200", "delete", 11),
      pendingRow("300", "update", 12, { overlayPayload: { id: "p-300", nombre: "Movido", barcode: "301" } }),
      pendingRow("400", "create", 13, { overlayPayload: { id: "p-400", nombre: "Nuevo", barcode: "400", stock: 1 } }),
      pendingRow("100", "stock_delta_sale", 14, { changes: { stockDelta: -2 } }),
      pendingRow("100", "delete", 15, { status: "retired" }),
      // Another tenant's rows are not read.
      { ...pendingRow("100", "delete", 16), tenantId: "t2" },
    ]);
  });

  test("list: base rows with the overlay, a pending create, without deleted products", async () => {
    const list = await new repo.ProductCatalogRepository({ tenantId: "t1" }).list();
    const byCode = Object.fromEntries(list.map((product) => [product.codigo, product]));
    assert.deepEqual(Object.keys(byCode).sort(), ["100", "300", "400"]);
    assert.equal(byCode["100"].stock, 8);
    assert.equal(byCode["300"].nombre, "Movido");
    assert.equal(byCode["400"].id, "p-400");
  });

  test("by code and by barcode, including a barcode moved by a pending edit", async () => {
    // A stale mirror row is not the answer in generations mode.
    await seed("products", [{ id: "p-200", tenantId: "t1", kioscoId: "t1", codigo: "200", barcode: "200", nombre: "Espejo viejo", synced: true }]);
    const catalog = new repo.ProductCatalogRepository({ tenantId: "t1" });
    assert.equal((await catalog.getByProductCode("100")).stock, 8);
    assert.equal(await catalog.getByProductCode("200"), null);
    assert.equal(await catalog.getByBarcode("200"), null);
    assert.equal((await catalog.getByBarcode("400")).nombre, "Nuevo");
    // Product 300 now carries barcode 301, but its code is still found by the text 300.
    assert.equal((await catalog.getByBarcode("300")).nombre, "Movido");
    assert.equal(await catalog.getByBarcode("301"), null);
    assert.equal(await catalog.getByBarcode("  "), null);
    await rejectsWithCode(catalog.getByProductCode(" "), "PRODUCT_CODE_REQUIRED");
  });

  test("a base row moved away from a barcode by a pending edit is not answered for it", async () => {
    await seed("productCatalogGenerations", [baseRow("500", { barcode: "7790500" })]);
    await seed("productPendingOperations", [pendingRow("500", "update", 17, { overlayPayload: { barcode: "7790501" } })]);
    const catalog = new repo.ProductCatalogRepository({ tenantId: "t1" });
    assert.equal(await catalog.getByBarcode("7790500"), null);
    assert.equal((await catalog.getByProductCode("500")).barcode, "7790501");
  });

  test("generations mode without an active generation fails with its code", async () => {
    await seed("productSyncMeta", [generationsMeta({ activeGenerationId: null })]);
    const catalog = new repo.ProductCatalogRepository({ tenantId: "t1" });
    await assert.rejects(catalog.list(), {
      code: "PRODUCT_ACTIVE_GENERATION_MISSING",
      message: "El repositorio generacional no tiene catalogo activo.",
    });
  });

  test("a local-only repository reads the products store whatever the meta says", async () => {
    await seed("products", [{ id: "L1", kioscoId: "t1", tenantId: "t1", barcode: "100", codigo: "100", nombre: "Local", precioVenta: 5, syncScope: "local_only" }]);
    const catalog = new repo.ProductCatalogRepository({ tenantId: "t1", localOnly: true });
    const [only] = await catalog.list();
    assert.equal(only.nombre, "Local");
    assert.equal(only.price, 5);
    assert.equal((await catalog.getByBarcode("100")).id, "L1");
  });
});

describe("read facade, mirror mode", () => {
  test("rows marked for deletion are invisible; local-only rows read in their read form", async () => {
    await seed("products", [
      { id: "a", kioscoId: "t1", tenantId: "t1", barcode: "1", codigo: "1", nombre: "Visible", synced: true },
      { id: "b", kioscoId: "t1", tenantId: "t1", barcode: "2", codigo: "2", nombre: "Oculto", pendingDelete: true },
      { id: "c", kioscoId: "t1", tenantId: "t1", barcode: "3", codigo: "3", nombre: "Local", syncScope: "local_only", precioVenta: 7 },
      { id: "d", kioscoId: "t2", tenantId: "t2", barcode: "1", codigo: "1", nombre: "Otro negocio" },
    ]);
    const catalog = new repo.ProductCatalogRepository({ tenantId: "t1" });
    const list = await catalog.list();
    assert.deepEqual(list.map((product) => product.id).sort(), ["a", "c"]);
    assert.equal(list.find((product) => product.id === "c").price, 7);
    assert.equal(await catalog.getByBarcode("2"), null);
    assert.equal((await catalog.getByProductCode("1")).nombre, "Visible");
    // Reads repair nothing: the meta record is still not stored.
    assert.deepEqual(await all("productSyncMeta"), []);
  });
});

describe("pending operations", () => {
  test("through-revision listing: bounds, default statuses, invalid limits", async () => {
    await seed("productPendingOperations", [
      pendingRow("1", "update", 1),
      pendingRow("2", "update", 2, { status: "covered" }),
      pendingRow("3", "update", 3, { status: "conflict" }),
      pendingRow("4", "update", 4),
      pendingRow("5", "update", 2, { status: "upload_in_flight" }),
    ]);
    assert.deepEqual(await repo.listProductPendingOperationsThroughRevision("t1", { throughRevision: 0 }), []);
    const through3 = await repo.listProductPendingOperationsThroughRevision("t1", { throughRevision: 3 });
    assert.deepEqual(through3.map((row) => row.productCode), ["1", "3"]);
    const inFlight = await repo.listProductPendingOperationsThroughRevision("t1", { throughRevision: 9, statuses: ["upload_in_flight"] });
    assert.deepEqual(inFlight.map((row) => row.productCode), ["5"]);
    for (const bad of [-1, 1.5, "2", undefined]) {
      await assert.rejects(repo.listProductPendingOperationsThroughRevision("t1", { throughRevision: bad }), {
        code: "PRODUCT_PENDING_REVISION_INVALID",
        message: "La revision limite de pendientes es invalida.",
      });
    }
  });

  test("counts rows with an effective status; conflicts are listed with their id", async () => {
    await seed("productPendingOperations", [
      pendingRow("1", "update", 1),
      pendingRow("1", "update", 2, { status: "covered" }),
      pendingRow("2", "update", 3, { status: "retired" }),
      pendingRow("3", "update", 4, { status: "conflict", pendingRecordId: "c1", conflictId: " own " }),
      pendingRow("4", "update", 5, { status: "covered", reconciliationStatus: "conflict", pendingRecordId: "c2" }),
      pendingRow("5", "update", 6, { status: "blocked" }),
    ]);
    assert.equal(await repo.countEffectiveProductPendingOperations("t1"), 3);
    const conflicts = await repo.listManualProductConflicts("t1");
    assert.deepEqual(conflicts.map((row) => row.conflictId).sort(), ["c2", "own"]);
  });

  test("confirmation by operation id, by the product's latest effective row, or not at all", async () => {
    await seed("productSyncMeta", [generationsMeta()]);
    await seed("productPendingOperations", [
      pendingRow("1", "update", 3, { pendingRecordId: "opA" }),
      pendingRow("1", "update", 7, { pendingRecordId: "opB" }),
      pendingRow("1", "update", 9, { pendingRecordId: "opC", status: "covered" }),
    ]);
    const byId = await repo.markProductPendingOperationConfirmed("t1", { operationId: "opA", productCode: "1", resultRemoteVersion: 4 });
    assert.deepEqual(byId, { updated: 1, revision: 3 });
    const rows = Object.fromEntries((await all("productPendingOperations")).map((row) => [row.pendingRecordId, row]));
    assert.equal(rows.opA.status, "confirmed_waiting_reconciliation");
    assert.equal(rows.opA.resultRemoteVersion, 4);
    assert.deepEqual(rows.opA.backendReceipt, { operationId: "opA", syncVersion: 4 });
    assert.equal(rows.opA.reconciliationReason, "backend_confirmed_after_local_effect");
    assert.equal(rows.opB.status, "local_pending");
    assert.equal((await all("productSyncMeta"))[0].mirrorStatus, "stale");

    // An unknown operation id falls back to the latest effective row (opB; opC is covered).
    const fallback = await repo.markProductPendingOperationConfirmed("t1", { operationId: "nope", productCode: "1", backendReceipt: { operationId: "x", syncVersion: 8 } });
    assert.deepEqual(fallback, { updated: 1, revision: 7 });
    const opB = (await all("productPendingOperations")).find((row) => row.pendingRecordId === "opB");
    assert.deepEqual(opB.backendReceipt, { operationId: "x", syncVersion: 8 });

    assert.deepEqual(await repo.markProductPendingOperationConfirmed("t1", { productCode: "2" }), { updated: 0 });
    await rejectsWithCode(repo.markProductPendingOperationConfirmed("t1", { productCode: "" }), "PRODUCT_CODE_REQUIRED");
  });

  test("confirming nothing writes nothing, not even the meta record", async () => {
    assert.deepEqual(await repo.markProductPendingOperationConfirmed("t1", { operationId: "x", productCode: "1" }), { updated: 0 });
    assert.deepEqual(await all("productSyncMeta"), []);
  });

  test("retirement takes one new revision for all the rows it retires; none changes nothing", async () => {
    assert.deepEqual(await repo.retireLocalProductPendingOperations("t1", { productCode: "1" }), { retired: 0 });
    assert.deepEqual(await all("productSyncMeta"), []);
    await seed("productSyncMeta", [generationsMeta()]);
    await seed("productPendingOperations", [
      pendingRow("1", "create", 2),
      pendingRow("1", "update", 4),
      pendingRow("1", "update", 5, { status: "covered" }),
    ]);
    assert.deepEqual(await repo.retireLocalProductPendingOperations("t1", { productCode: "1" }), { retired: 2, revision: 11 });
    const rows = await all("productPendingOperations");
    const retired = rows.filter((row) => row.status === "retired");
    assert.equal(retired.length, 2);
    for (const row of retired) {
      assert.equal(row.lastMutationRevision, 11);
      assert.equal(row.reconciliationStatus, "retired");
      assert.equal(row.reconciliationReason, "local_product_discarded_before_cloud");
    }
    const [meta] = await all("productSyncMeta");
    assert.equal(meta.pendingOperationsRevision, 11);
    assert.equal(meta.mirrorStatus, "stale");
    // Retired rows leave the effective catalogue.
    assert.equal(repo.materializeEffectiveProduct(baseRow("1"), rows).stock, 10);
  });

  test("offline deletion drops every row of the product; completion drops an operation's rows", async () => {
    await seed("productPendingOperations", [
      pendingRow("1", "create", 1),
      pendingRow("1", "update", 2, { status: "covered" }),
      pendingRow("2", "stock_delta_sale", 3, { pendingRecordId: "sale:s1:0", operationId: "sale:s1" }),
      pendingRow("3", "stock_delta_sale", 3, { pendingRecordId: "sale:s1:1", operationId: "sale:s1" }),
      pendingRow("4", "stock_delta_sale", 4, { pendingRecordId: "sale:s2:0", operationId: "sale:s2" }),
    ]);
    assert.deepEqual(await repo.deleteDesktopOfflineProductPendingOperations("t1", { productCode: "1" }), { deleted: 2 });
    assert.deepEqual(await repo.completeProductPendingOperation("t1", " "), { completed: 0 });
    assert.deepEqual(await repo.completeProductPendingOperation("t1", "sale:s1", { pendingRecordId: "sale:s1:1" }), { completed: 1 });
    assert.deepEqual(await repo.completeProductPendingOperation("t1", "sale:s1"), { completed: 1 });
    assert.deepEqual((await all("productPendingOperations")).map((row) => row.pendingRecordId), ["sale:s2:0"]);
  });
});

describe("authoritative put", () => {
  const confirmed = (extra = {}) => ({ id: "p1", kioscoId: "t1", codigo: "0077", nombre: "Yerba", stock: 4, syncVersion: 6, lastOperationId: "op9", updatedAt: 123, ...extra });

  test("mirror mode writes the canonical product only", async () => {
    const stored = await repo.putAuthoritativeProductInLocalCatalog(confirmed({ synced: false, pendingDelete: true }));
    assert.equal(stored.tenantId, "t1");
    assert.equal(stored.barcode, "0077");
    assert.equal(stored.synced, true);
    assert.equal(stored.pendingDelete, false);
    assert.deepEqual(await all("products"), [stored]);
    assert.deepEqual(await all("productCatalogGenerations"), []);
  });

  test("generations mode writes the product and the active generation row, keeping its other fields", async () => {
    await seed("productSyncMeta", [generationsMeta()]);
    await seed("productCatalogGenerations", [baseRow("0077", { extraField: "kept", syncVersion: 5 })]);
    await seed("productPendingOperations", [pendingRow("0077", "update", 11)]);
    await repo.putAuthoritativeProductInLocalCatalog(confirmed());
    const [row] = await all("productCatalogGenerations");
    assert.equal(row.extraField, "kept");
    assert.equal(row.syncVersion, 6);
    assert.equal(row.versionStatus, "verified");
    assert.equal(row.localProductId, "p1");
    assert.equal(row.logicalProductId, "0077");
    assert.equal(row.sourceOperationId, "op9");
    assert.equal(row.sourceUpdatedAt, 123);
    assert.equal(row.payload.nombre, "Yerba");
    assert.equal((await all("productPendingOperations")).length, 1);
  });

  test("checks come before any write", async () => {
    await seed("productSyncMeta", [generationsMeta()]);
    await rejectsWithCode(repo.putAuthoritativeProductInLocalCatalog(confirmed({ syncVersion: 0 })), "PRODUCT_REMOTE_VERSION_INVALID");
    await assert.rejects(repo.putAuthoritativeProductInLocalCatalog(confirmed({ id: "" })), {
      code: "PRODUCT_LOCAL_ID_MISSING",
      message: "El producto autoritativo no tiene identificador local.",
    });
    await rejectsWithCode(repo.putAuthoritativeProductInLocalCatalog(confirmed({ kioscoId: "" })), "PRODUCT_TENANT_REQUIRED");
    await rejectsWithCode(repo.putAuthoritativeProductInLocalCatalog(confirmed({ codigo: " " })), "PRODUCT_CODE_REQUIRED");
    assert.deepEqual(await all("products"), []);
    assert.deepEqual(await all("productCatalogGenerations"), []);
  });
});

describe("a changed pending effect takes a new revision", () => {
  const product = (extra = {}) => ({ id: "p1", tenantId: "t1", kioscoId: "t1", codigo: "779", barcode: "779", nombre: "Yerba", stock: 3, synced: false, ...extra });

  test("an edit made after a synchronisation fenced the older revision is not part of that upload", async () => {
    await productStore.putProduct(product({ pendingSyncOperation: { operationId: "op1" } }));
    const fence = (await repo.getProductSyncMeta("t1")).pendingOperationsRevision;
    const uploading = await repo.listProductPendingOperationsThroughRevision("t1", { throughRevision: fence });
    assert.equal(uploading.length, 1);
    // The same operation is edited again while the upload runs.
    await productStore.putProduct(product({ nombre: "Yerba 1kg", pendingSyncOperation: { operationId: "op1" } }));
    assert.deepEqual(await repo.listProductPendingOperationsThroughRevision("t1", { throughRevision: fence }), []);
    const [row] = await all("productPendingOperations");
    assert.ok(row.lastMutationRevision > fence);
    assert.equal((await repo.getProductSyncMeta("t1")).pendingOperationsRevision, row.lastMutationRevision);
  });

  test("a row the cloud confirmed for an older effect waits again when the effect changes", async () => {
    await productStore.putProduct(product());
    await repo.markProductPendingOperationConfirmed("t1", { productCode: "779", resultRemoteVersion: 2 });
    await productStore.putProduct(product({ stock: 9 }));
    const [row] = await all("productPendingOperations");
    assert.equal(row.status, "local_pending");
    assert.equal(row.backendReceipt, null);
    assert.equal(row.resultRemoteVersion, 0);
    assert.equal(row.overlayPayload.stock, 9);
    // The same effect written again changes nothing.
    await productStore.putProduct(product({ stock: 9 }));
    assert.deepEqual(await all("productPendingOperations"), [row]);
  });
});

describe("whole-catalogue reads across pages", () => {
  const size = repo.CATALOG_READ_PAGE_SIZE;

  test("the mirror list reads every row of the tenant past the page size, once each", async () => {
    const rows = Array.from({ length: size + 3 }, (_, i) => ({ id: `m${String(i).padStart(6, "0")}`, kioscoId: "t1", tenantId: "t1", barcode: `b${i}`, codigo: `b${i}` }));
    rows[size].pendingDelete = true;
    await seed("products", [...rows, { id: "zz-other", kioscoId: "t2", barcode: "x" }, { id: "aa-other", kioscoId: "t0", barcode: "x" }]);
    const list = await new repo.ProductCatalogRepository({ tenantId: "t1" }).list();
    assert.equal(list.length, size + 2);
    assert.equal(new Set(list.map((product) => product.id)).size, size + 2);
    assert.equal(list.some((product) => product.id === rows[size].id), false);
  });

  test("the generations list reads every base row past the page size with its overlay", async () => {
    await seed("productSyncMeta", [generationsMeta()]);
    const codes = Array.from({ length: size + 2 }, (_, i) => String(i).padStart(7, "0"));
    await seed("productCatalogGenerations", codes.map((code) => baseRow(code)));
    await seed("productPendingOperations", [
      pendingRow(codes[size + 1], "delete", 11),
      pendingRow(codes[size], "stock_delta_sale", 12, { changes: { stockDelta: -4 } }),
      pendingRow("zz-new", "create", 13, { overlayPayload: { nombre: "Nuevo" } }),
    ]);
    const list = await new repo.ProductCatalogRepository({ tenantId: "t1" }).list();
    assert.equal(list.length, size + 2);
    assert.equal(list.at(-1).codigo, "zz-new");
    assert.equal(list.find((product) => product.codigo === codes[size]).stock, 6);
    assert.equal(list.some((product) => product.codigo === codes[size + 1]), false);
  });
});
