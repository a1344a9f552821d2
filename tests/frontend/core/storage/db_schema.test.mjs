// Schema, one-pass upgrade and the shared connection of the local database, on fake-indexeddb.
// The same version rules between two real pages are covered in tests/browser/core/storage/db_pages.test.mjs.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { deleteDatabase, openRawDatabase, readAll } from "../../helpers/indexeddb.mjs";
import { DB_NAME, DB_VERSION, STORES } from "../../../../frontend/js/core/config.js";
import { DATABASE_BLOCKED_MESSAGE, LOCAL_BACKUP_STORE_NAMES, openDatabase } from "../../../../frontend/js/core/storage/db.js";

// The expected schema, written out independently of the module: store -> [keyPath, indexes],
// index -> [keyPath, unique].
const EXPECTED = {
  users: ["id", { byKioscoUsername: [["kioscoId", "username"], true] }],
  products: ["id", { byKioscoBarcode: [["kioscoId", "barcode"], true], byKiosco: ["kioscoId", false], byKioscoLocalId: [["kioscoId", "id"], true], byKioscoScopeStock: [["kioscoId", "syncScope", "stock"], false] }],
  sales: ["id", { byKioscoCreatedAt: [["kioscoId", "createdAt"], false], byKioscoUserCreatedAt: [["kioscoId", "userId", "createdAt"], false] }],
  saleItems: ["id", { bySaleId: ["saleId", false] }],
  customSales: ["id", {
    byTenantCreatedAt: [["tenantId", "createdAt"], false],
    byTenantTicket: [["tenantId", "ticketId"], true],
    byTenantStatus: [["tenantId", "estado"], false],
    byTenantClosed: [["tenantId", "cajaCerradaCustom"], false],
  }],
  customSalesPending: ["id", {
    byTenantCreatedAt: [["tenantId", "createdAt"], false],
    byTenantTicket: [["tenantId", "ticketId"], true],
    byTenantStatus: [["tenantId", "estado"], false],
    byTenantNextRetry: [["tenantId", "nextRetryAt"], false],
  }],
  customClosures: ["id", { byTenantCreatedAt: [["tenantId", "createdAt"], false], byTenantDateKey: [["tenantId", "dateKey"], false] }],
  cashClosures: ["id", { byClosureKey: ["closureKey", true], byKioscoCreatedAt: [["kioscoId", "createdAt"], false] }],
  cashMovements: ["id", {
    byTenantCreatedAt: [["tenantId", "createdAt"], false],
    byTenantScopeCreatedAt: [["tenantId", "scopeKey", "createdAt"], false],
    byTenantSourceCreatedAt: [["tenantId", "sourceId", "createdAt"], false],
  }],
  businessCatalog: ["id", {}],
  metrics: ["id", {
    byTenantPeriod: [["tenantId", "periodType", "periodKey"], true],
    byTenantTypeStart: [["tenantId", "periodType", "periodStartMs"], false],
  }],
  sessionProfiles: ["id", {}],
  offlineBusiness: ["id", {}],
  offlineUsers: ["id", {
    byBusinessId: ["businessId", false],
    byBusinessLoginKey: [["businessId", "loginKey"], true],
    byBusinessRole: [["businessId", "role"], false],
  }],
  offlineSession: ["id", {}],
  offlineSettings: ["id", {}],
  offlineAudit: ["id", { byBusinessCreatedAt: [["businessId", "createdAt"], false] }],
  fiadoClients: ["id", {
    byBusinessId: ["businessId", false],
    byBusinessName: [["businessId", "normalizedName"], true],
    byBusinessActive: [["businessId", "activeKey"], false],
  }],
  fiadoSales: ["id", {
    byBusinessId: ["businessId", false],
    byBusinessTicket: [["businessId", "ticketId"], true],
    byBusinessClient: [["businessId", "clienteId"], false],
    byBusinessClientState: [["businessId", "clienteId", "estado"], false],
    byBusinessCreatedAt: [["businessId", "createdAtMs"], false],
    byBusinessCashClosed: [["businessId", "cashClosedKey"], false],
  }],
  fiadoPayments: ["id", {
    byBusinessId: ["businessId", false],
    byBusinessClient: [["businessId", "clienteId"], false],
    byBusinessCreatedAt: [["businessId", "createdAtMs"], false],
    byBusinessCashClosed: [["businessId", "cashClosedKey"], false],
  }],
  fiadoPaymentApplications: ["id", {
    byBusinessSale: [["businessId", "fiadoSaleId"], false],
    byBusinessPayment: [["businessId", "cobroId"], false],
    byBusinessClient: [["businessId", "clienteId"], false],
  }],
  productosNormalizados: ["codigoBarras", {}],
  productosNormalizadosMeta: ["tipo", {}],
  productCatalogGenerations: [["tenantId", "generationId", "productCode"], {
    byTenantGeneration: [["tenantId", "generationId"], false],
    byTenantGenerationBarcode: [["tenantId", "generationId", "barcode"], true],
    byTenantGenerationLocalProductId: [["tenantId", "generationId", "localProductId"], true],
  }],
  productSyncMeta: ["tenantId", {}],
  productPendingOperations: [["tenantId", "pendingRecordId"], {
    byTenant: ["tenantId", false],
    byTenantStatus: [["tenantId", "status"], false],
    byTenantRevision: [["tenantId", "lastMutationRevision"], false],
    byTenantProductRevision: [["tenantId", "productCode", "lastMutationRevision"], false],
    byTenantOperationId: [["tenantId", "operationId"], false],
    byTenantReconciliation: [["tenantId", "reconciliationGenerationId", "reconciliationStatus", "lastMutationRevision"], false],
    byTenantLegacySource: [["tenantId", "legacySourceId"], true],
  }],
  productSyncRuns: [["tenantId", "operationId"], {
    byTenantStatus: [["tenantId", "status"], false],
    byTenantUpdatedAt: [["tenantId", "updatedAtLocal"], false],
  }],
  productSyncLeases: [["tenantId", "resourceName"], {}],
};

function describeSchema(db) {
  const transaction = db.transaction([...db.objectStoreNames], "readonly");
  const schema = {};
  for (const name of db.objectStoreNames) {
    const store = transaction.objectStore(name);
    const indexes = {};
    for (const indexName of store.indexNames) {
      const index = store.index(indexName);
      indexes[indexName] = [index.keyPath, index.unique];
    }
    schema[name] = [store.keyPath, indexes];
  }
  return schema;
}

describe("local database schema", () => {
  beforeEach(() => deleteDatabase(DB_NAME));

  test("names: quelmarDB version 16 with 28 stores in creation order", () => {
    assert.equal(DB_NAME, "quelmarDB");
    assert.equal(DB_VERSION, 16);
    assert.deepEqual(Object.values(STORES), Object.keys(EXPECTED));
    assert.deepEqual([...LOCAL_BACKUP_STORE_NAMES], Object.keys(EXPECTED));
    assert.ok(Object.isFrozen(LOCAL_BACKUP_STORE_NAMES));
  });

  test("a first start creates all 28 stores with every index", async () => {
    const db = await openDatabase();
    assert.equal(db.version, 16);
    assert.equal(db.objectStoreNames.length, 28);
    assert.deepEqual(describeSchema(db), EXPECTED);
  });

  test("concurrent calls share one open request and one connection", async () => {
    const realOpen = indexedDB.open.bind(indexedDB);
    let requests = 0;
    indexedDB.open = (...args) => {
      requests += 1;
      return realOpen(...args);
    };
    try {
      const [a, b] = await Promise.all([openDatabase(), openDatabase()]);
      assert.equal(a, b);
      assert.equal(await openDatabase(), a);
      assert.equal(requests, 1);
    } finally {
      delete indexedDB.open;
    }
  });

  test("an older version upgrades in one pass, keeping its data", async () => {
    // A version 9 database: a few stores, some without their indexes, with records.
    const old = await openRawDatabase(DB_NAME, 9, (db) => {
      db.createObjectStore("products", { keyPath: "id" }).createIndex("byKiosco", "kioscoId");
      db.createObjectStore("sales", { keyPath: "id" });
      db.createObjectStore("productSyncRuns", { keyPath: ["tenantId", "operationId"] });
    });
    await new Promise((resolve, reject) => {
      const tx = old.transaction(["products", "sales", "productSyncRuns"], "readwrite");
      tx.objectStore("products").put({ id: "p1", kioscoId: "k1", barcode: "779", nombre: "Yerba" });
      tx.objectStore("sales").put({ id: "s1", kioscoId: "k1", createdAt: "2024-01-01T10:00:00.000Z" });
      tx.objectStore("productSyncRuns").put({ tenantId: "k1", operationId: "op1", status: "done" });
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    old.close();

    const realOpen = indexedDB.open.bind(indexedDB);
    let upgrades = 0;
    indexedDB.open = (...args) => {
      const request = realOpen(...args);
      request.addEventListener("upgradeneeded", () => (upgrades += 1));
      return request;
    };
    let db;
    try {
      db = await openDatabase();
    } finally {
      delete indexedDB.open;
    }
    assert.equal(upgrades, 1);
    assert.equal(db.version, 16);
    const schema = describeSchema(db);
    assert.deepEqual(Object.keys(schema).sort(), Object.keys(EXPECTED).sort());
    // Stores that existed receive their missing indexes...
    assert.deepEqual(schema.products, EXPECTED.products);
    assert.deepEqual(schema.sales, EXPECTED.sales);
    // ...except the sync stores, whose indexes come only with the store.
    assert.deepEqual(schema.productSyncRuns[1], {});
    assert.deepEqual(await readAll(db, "products"), [{ id: "p1", kioscoId: "k1", barcode: "779", nombre: "Yerba" }]);
    assert.equal((await readAll(db, "sales")).length, 1);
    assert.equal((await readAll(db, "productSyncRuns")).length, 1);
  });

  test("a version 15 database with data gains the products' stock index, its rows indexed, nothing else changed", async () => {
    // Version 15 as it was: every store and index but the stock index.
    const old = await openRawDatabase(DB_NAME, 15, (db) => {
      for (const [name, [keyPath, indexes]] of Object.entries(EXPECTED)) {
        const store = db.createObjectStore(name, { keyPath });
        for (const [indexName, [indexPath, unique]] of Object.entries(indexes)) {
          if (indexName !== "byKioscoScopeStock") store.createIndex(indexName, indexPath, { unique });
        }
      }
    });
    const rows = [
      { id: "p1", kioscoId: "k1", barcode: "1", nombre: "Yerba", stock: 3, syncScope: "local_only" },
      { id: "p2", kioscoId: "k1", barcode: "2", nombre: "Azucar", stock: 40, syncScope: "local_only" },
      { id: "p3", kioscoId: "k1", barcode: "3", nombre: "Sal", syncScope: "local_only" },
    ];
    await new Promise((resolve, reject) => {
      const tx = old.transaction(["products", "sales"], "readwrite");
      for (const row of rows) tx.objectStore("products").put(row);
      tx.objectStore("sales").put({ id: "s1", kioscoId: "k1", createdAt: "2024-01-01T10:00:00.000Z" });
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    old.close();

    const db = await openDatabase();
    assert.equal(db.version, 16);
    assert.deepEqual(describeSchema(db), EXPECTED);
    assert.deepEqual(await readAll(db, "products"), rows);
    assert.equal((await readAll(db, "sales")).length, 1);
    const stockIndex = db.transaction("products", "readonly").objectStore("products").index("byKioscoScopeStock");
    const indexed = await new Promise((resolve, reject) => {
      const request = stockIndex.getAllKeys();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    // The row without a stock stays out of the index.
    assert.deepEqual(indexed, ["p1", "p2"]);
  });

  test("opening an existing version 16 database changes nothing", async () => {
    const db = await openDatabase();
    const before = describeSchema(db);
    let upgraded = false;
    const second = await openRawDatabase(DB_NAME, 16, () => (upgraded = true));
    assert.equal(upgraded, false);
    assert.deepEqual(describeSchema(second), before);
    second.close();
  });

  test("a blocked upgrade rejects with the blocked message and a later call succeeds", async () => {
    const older = await openRawDatabase(DB_NAME, 14, (db) => db.createObjectStore("products", { keyPath: "id" }));
    await assert.rejects(openDatabase(), { message: DATABASE_BLOCKED_MESSAGE });
    older.close();
    const db = await openDatabase();
    assert.equal(db.version, 16);
  });

  test("a newer version elsewhere closes and forgets the held connection", async () => {
    const db = await openDatabase();
    const newer = await openRawDatabase(DB_NAME, 17);
    // The old connection gave way; the next call tries again and meets the newer version.
    await assert.rejects(openDatabase(), (error) => error.name === "VersionError");
    newer.close();
    assert.throws(() => db.transaction(["products"], "readonly"));
  });
});
