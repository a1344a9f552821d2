// The two one-time desktop-offline catalogue clean-ups on IndexedDB (fake-indexeddb): what they
// convert, slim, drop and keep, their session checks, that each runs once (a second start and a
// start after a backup restore answer "already applied"), that a failed run leaves no marker and
// every product whole, and that only products whose form changes are written, batch by batch.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { DB_NAME, STORES } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import * as migration from "../../../frontend/js/catalog/desktop_offline_product_migration.js";
import { normalizeDesktopOfflineProductForPersistence } from "../../../frontend/js/catalog/desktop_offline_product_policy.js";
import { seed } from "../helpers/local_records.mjs";

const SESSION = Object.freeze({ authMode: "desktop_offline", businessId: "b1", userId: "u1", localOnly: true });

async function all(storeName) {
  return readAll(await db.openDatabase(), storeName);
}

async function byId(storeName) {
  return Object.fromEntries((await all(storeName)).map((row) => [row.id ?? row.pendingRecordId, row]));
}

async function seedIdentity({ business = {}, session = {}, user = {} } = {}) {
  await seed(STORES.offlineBusiness, [{ id: "active", businessId: "b1", businessName: "Kiosco", ...business }]);
  await seed(STORES.offlineSession, [{ id: "active", businessId: "b1", userId: "u1", authMode: "desktop_offline", ...session }]);
  await seed(STORES.offlineUsers, [{ id: "u1", businessId: "b1", role: "owner", status: "active", ...user }]);
}

// Counts the puts into the products store while `callback` runs.
async function countProductPuts(callback) {
  const proto = globalThis.IDBObjectStore.prototype;
  const realPut = proto.put;
  let count = 0;
  proto.put = function put(value, key) {
    if (this.name === STORES.products) {
      count += 1;
    }
    return realPut.call(this, value, key);
  };
  try {
    await callback();
  } finally {
    proto.put = realPut;
  }
  return count;
}

const cloudForm = (id, code, extra = {}) => ({
  id,
  tenantId: "b1",
  kioscoId: "b1",
  codigo: code,
  barcode: code,
  nombre: `Producto ${id}`,
  name: `Producto ${id}`,
  precioVenta: 100,
  price: 100,
  synced: false,
  syncVersion: 0,
  pendingSyncOperation: { operationId: `op-${id}` },
  ...extra,
});

const pending = (pendingRecordId, extra = {}) => ({ tenantId: "b1", pendingRecordId, operationId: pendingRecordId, status: "local_pending", lastMutationRevision: 1, ...extra });

beforeEach(() => deleteDatabase(DB_NAME));

describe("conversion", () => {
  beforeEach(async () => {
    await seedIdentity();
    await seed(STORES.products, [
      cloudForm("A", "100", { barcode: "7790100" }),
      cloudForm("B", "200"),
      // C's barcode is A's code: a row naming code 100 is ambiguous.
      cloudForm("C", "300", { barcode: "100" }),
      cloudForm("D", "400", { pendingDelete: true }),
      cloudForm("E", "500", { tenantId: "b2", kioscoId: "b2" }),
      cloudForm("F", "600", { tenantId: "b1", kioscoId: "b2" }),
      { id: "G", kioscoId: "b1", barcode: "700", nombre: "Solo kiosco" },
    ]);
    await seed(STORES.productPendingOperations, [
      pending("by-code", { productCode: "200" }),
      pending("by-local-id", { localProductId: "A" }),
      pending("by-legacy", { legacySourceId: "700" }),
      pending("disagreeing", { productCode: "200", localProductId: "A" }),
      pending("of-hidden", { productCode: "400", localProductId: "D" }),
      pending("of-other-business", { productCode: "500" }),
      pending("no-descriptor"),
      pending("unknown-code", { productCode: "999" }),
      { ...pending("other-tenant", { productCode: "200" }), tenantId: "b2" },
      pending("ambiguous", { productCode: "100" }),
    ]);
  });

  test("converts the business's products, drops only the journal rows that name exactly one of them", async () => {
    const result = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION });
    assert.equal(result.ok, true);
    assert.equal(result.applied, true);
    assert.equal(result.alreadyApplied, false);
    assert.equal(result.migrationId, "offline_product_cleanup_v1");
    assert.equal(result.businessId, "b1");
    assert.equal(result.examinedCount, 5);
    assert.equal(result.convertedCount, 4);
    assert.equal(result.skippedPendingDeleteCount, 1);
    assert.equal(result.pendingExaminedCount, 9, "the other tenant's row is not the business's");
    assert.equal(result.pendingDeletedCount, 3);
    assert.equal(result.pendingRetainedCount, 6);

    const products = await byId(STORES.products);
    assert.equal(products.A.syncScope, "local_only");
    assert.equal(products.A.syncState, "not_applicable");
    for (const field of ["synced", "syncVersion", "pendingSyncOperation", "name", "price"]) {
      assert.equal(Object.hasOwn(products.A, field), false, field);
    }
    assert.equal(products.G.tenantId, "b1");
    assert.equal(products.D.synced, false, "a product marked for deletion is left as it is");
    assert.equal(products.E.synced, false);
    assert.equal(products.F.synced, false);

    const left = Object.keys(await byId(STORES.productPendingOperations)).sort();
    assert.deepEqual(left, ["ambiguous", "disagreeing", "no-descriptor", "of-hidden", "of-other-business", "other-tenant", "unknown-code"].sort());

    const marker = (await byId(STORES.offlineSettings))["offline_product_cleanup_v1::b1"];
    assert.equal(marker.status, "complete");
    assert.equal(marker.migrationVersion, 1);
    assert.equal(marker.convertedCount, 4);
    assert.equal(marker.completedAt, result.completedAt);
    assert.equal(marker.updatedAt, result.completedAt);
    const audit = (await byId(STORES.offlineAudit))["offline_product_cleanup_v1_audit::b1"];
    assert.equal(audit.type, "offline_product_cleanup_completed");
    assert.equal(audit.actorUserId, "u1");
    assert.equal(audit.sourceMode, "desktop_offline");
    assert.equal(audit.details.pendingDeletedCount, 3);
  });

  test("a second start reads the marker, writes nothing and answers the first run's counts", async () => {
    const first = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION });
    await seed(STORES.products, [cloudForm("H", "800")]);
    const again = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION });
    assert.deepEqual(again, { ...first, applied: false, alreadyApplied: true });
    assert.equal((await byId(STORES.products)).H.synced, false);
    assert.equal((await all(STORES.offlineAudit)).length, 1);
  });
});

describe("slimming", () => {
  beforeEach(() => seedIdentity());

  test("removes alias fields of local-only products and counts what it saved", async () => {
    await seed(STORES.products, [
      { id: "A", kioscoId: "b1", tenantId: "b1", barcode: "1", codigo: "1", nombre: "Yerba", name: "Yerba", price: 10, precioVenta: 10, createdAtIso: "x", syncScope: "local_only", syncState: "not_applicable" },
      { id: "B", kioscoId: "b1", tenantId: "b1", barcode: "2", codigo: "2", nombre: "Cloud", name: "Cloud", synced: true },
      { id: "C", kioscoId: "b1", tenantId: "b1", barcode: "3", codigo: "3", name: "Oculto", pendingDelete: true, syncScope: "local_only" },
      { id: "D", kioscoId: "b2", tenantId: "b2", barcode: "4", codigo: "4", name: "Otro", syncScope: "local_only" },
    ]);
    const result = await migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION });
    assert.equal(result.migrationId, "offline_product_alias_cleanup_v1");
    assert.equal(result.examinedCount, 3);
    assert.equal(result.slimmedCount, 1);
    assert.equal(result.skippedNonLocalOnlyCount, 1);
    assert.equal(result.skippedPendingDeleteCount, 1);
    assert.equal(result.aliasesRemovedCount, 3);
    assert.ok(result.estimatedBytesSaved > 0);
    const products = await byId(STORES.products);
    assert.deepEqual(Object.keys(products.A).sort(), ["barcode", "codigo", "id", "kioscoId", "nombre", "precioVenta", "syncScope", "syncState", "tenantId"]);
    assert.equal(products.B.name, "Cloud");
    assert.equal(products.C.name, "Oculto");
    assert.equal(products.D.name, "Otro");
    const audit = (await byId(STORES.offlineAudit))["offline_product_alias_cleanup_v1_audit::b1"];
    assert.equal(audit.type, "offline_product_alias_cleanup_completed");
  });

  test("a local-only product already in its stored form is not written", async () => {
    const stored = { id: "A", kioscoId: "b1", tenantId: "b1", barcode: "1", codigo: "1", nombre: "Yerba", syncScope: "local_only", syncState: "not_applicable" };
    await seed(STORES.products, [stored]);
    let result;
    const puts = await countProductPuts(async () => {
      result = await migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION });
    });
    assert.equal(puts, 0);
    assert.equal(result.slimmedCount, 0);
    assert.equal(result.examinedCount, 1);
  });
});

describe("once per business", () => {
  test("a start after a backup restore answers that both were already applied", async () => {
    await seedIdentity();
    await seed(STORES.products, [cloudForm("A", "100")]);
    const conversion = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION });
    const slimming = await migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION });
    assert.equal(conversion.applied, true);
    assert.equal(slimming.applied, true);

    // A portable backup holds the business's data but not the settings store.
    const snapshot = await db.exportLocalDatabaseSnapshot({ storeNames: [STORES.products, STORES.offlineUsers, STORES.offlineAudit] });
    await seed(STORES.products, [{ ...cloudForm("A", "100"), nombre: "Antes de restaurar" }]);
    await db.replaceLocalDatabaseStores(snapshot.stores ?? snapshot, { productBusinessId: "b1" });

    const conversionAgain = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION });
    const slimmingAgain = await migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION });
    assert.equal(conversionAgain.alreadyApplied, true);
    assert.equal(conversionAgain.convertedCount, 1);
    assert.equal(slimmingAgain.alreadyApplied, true);
    assert.equal(slimmingAgain.completedAt, slimming.completedAt);
    assert.equal((await byId(STORES.products)).A.nombre, "Producto A");
  });

  test("a marker with missing counts answers zeros", async () => {
    await seedIdentity();
    await seed(STORES.offlineSettings, [{ id: migration.buildAliasCleanupMarkerId("b1"), status: "complete" }]);
    const result = await migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION });
    assert.deepEqual(result, {
      ok: true,
      applied: false,
      alreadyApplied: true,
      migrationId: "offline_product_alias_cleanup_v1",
      businessId: "b1",
      examinedCount: 0,
      slimmedCount: 0,
      skippedNonLocalOnlyCount: 0,
      skippedPendingDeleteCount: 0,
      aliasesRemovedCount: 0,
      estimatedBytesSaved: 0,
      completedAt: 0,
    });
    assert.equal(migration.buildCleanupMarkerId(" b1 "), "offline_product_cleanup_v1::b1");
  });

  test("a run that fails inside its transaction leaves nothing, so the next start tries again", async () => {
    await seedIdentity();
    await seed(STORES.products, [cloudForm("A", "100"), cloudForm("B", "200")]);
    // The seed's own product write leaves the products' write stamp; the run must add nothing.
    const settings = await all(STORES.offlineSettings);
    const proto = globalThis.IDBObjectStore.prototype;
    const realPut = proto.put;
    proto.put = function put(value, key) {
      if (this.name === STORES.products && value?.id === "B") {
        throw new DOMException("Fallo de escritura simulado", "UnknownError");
      }
      return realPut.call(this, value, key);
    };
    try {
      await assert.rejects(migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION }), { message: "Fallo de escritura simulado" });
    } finally {
      proto.put = realPut;
    }
    assert.equal((await byId(STORES.products)).A.synced, false);
    assert.deepEqual(await all(STORES.offlineSettings), settings);
    assert.deepEqual(await all(STORES.offlineAudit), []);
    assert.equal((await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION })).applied, true);
  });
});

describe("a large catalogue", () => {
  const legacy = ["A", "B", "C", "D", "E", "F"].map((id, index) => cloudForm(id, String(100 * (index + 1))));
  const journal = legacy.map((product) => pending(`op-${product.id}`, { productCode: product.codigo }));

  test("stopped halfway, every product is whole in its old or new form and no marker is set; the next start finishes the rest", async () => {
    await seedIdentity();
    await seed(STORES.products, legacy);
    await seed(STORES.productPendingOperations, journal);
    // The third batch's write fails, as when the program is killed before that batch commits.
    const proto = globalThis.IDBObjectStore.prototype;
    const realPut = proto.put;
    proto.put = function put(value, key) {
      if (this.name === STORES.products && value?.id === "E") {
        throw new DOMException("Fallo de escritura simulado", "UnknownError");
      }
      return realPut.call(this, value, key);
    };
    try {
      await assert.rejects(migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION, batchSize: 2 }), { message: "Fallo de escritura simulado" });
    } finally {
      proto.put = realPut;
    }
    const products = await byId(STORES.products);
    for (const product of legacy) {
      const expected = ["E", "F"].includes(product.id) ? product : normalizeDesktopOfflineProductForPersistence(product);
      assert.deepEqual(products[product.id], expected, product.id);
    }
    assert.equal((await byId(STORES.offlineSettings))["offline_product_cleanup_v1::b1"], undefined);
    assert.deepEqual(await all(STORES.offlineAudit), []);
    assert.equal((await all(STORES.productPendingOperations)).length, journal.length, "the journal goes only with the marker");

    let result;
    const puts = await countProductPuts(async () => {
      result = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION, batchSize: 2 });
    });
    assert.equal(puts, 2, "only the products still in the old form are written");
    assert.equal(result.applied, true);
    assert.equal(result.examinedCount, 6);
    assert.equal(result.convertedCount, 2);
    assert.equal(result.pendingDeletedCount, 6, "the journal rows of products converted before the stop go too");
    for (const product of Object.values(await byId(STORES.products))) {
      assert.equal(product.syncScope, "local_only", product.id);
      assert.equal(Object.hasOwn(product, "synced"), false, product.id);
    }
    assert.equal((await byId(STORES.offlineSettings))["offline_product_cleanup_v1::b1"].status, "complete");
  });

  test("with the markers missing, products already in their stored form are not written and both markers are set", async () => {
    await seedIdentity();
    const clean = legacy.map((product) => normalizeDesktopOfflineProductForPersistence(product));
    await seed(STORES.products, clean);
    await seed(STORES.productPendingOperations, journal);
    let conversion;
    let slimming;
    const progress = [];
    const puts = await countProductPuts(async () => {
      conversion = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION, batchSize: 4, onProgress: (step) => progress.push(step) });
      slimming = await migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION, batchSize: 4 });
    });
    assert.equal(puts, 0);
    assert.deepEqual(progress, [{ done: 4, total: 6 }, { done: 6, total: 6 }]);
    assert.equal(conversion.applied, true);
    assert.equal(conversion.examinedCount, 6);
    assert.equal(conversion.convertedCount, 0);
    assert.equal(conversion.pendingDeletedCount, 6, "the journal rows of products already converted go as before");
    assert.equal(slimming.applied, true);
    assert.equal(slimming.examinedCount, 6);
    assert.equal(slimming.slimmedCount, 0);
    assert.deepEqual(await all(STORES.products), clean);
    const settings = await byId(STORES.offlineSettings);
    assert.equal(settings["offline_product_cleanup_v1::b1"].status, "complete");
    assert.equal(settings["offline_product_alias_cleanup_v1::b1"].status, "complete");
  });

  test("older products over several batches are converted, slimmed and counted as in one", async () => {
    await seedIdentity();
    const rows = [
      ...legacy,
      { ...normalizeDesktopOfflineProductForPersistence(cloudForm("G", "700")), name: "Alias viejo", price: 1 },
      cloudForm("H", "800", { pendingDelete: true }),
      cloudForm("I", "900", { tenantId: "b2", kioscoId: "b2" }),
    ];
    for (const batchSize of [1, 3, 100]) {
      await deleteDatabase(DB_NAME);
      await seedIdentity();
      await seed(STORES.products, rows);
      const conversion = await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION, batchSize });
      assert.equal(conversion.examinedCount, 8, `batch ${batchSize}`);
      assert.equal(conversion.convertedCount, 7, `batch ${batchSize}`);
      assert.equal(conversion.skippedPendingDeleteCount, 1, `batch ${batchSize}`);
      const products = await byId(STORES.products);
      assert.equal(Object.hasOwn(products.G, "name"), false, `batch ${batchSize}`);
      assert.equal(products.H.synced, false, `batch ${batchSize}`);
      assert.equal(products.I.synced, false, `batch ${batchSize}`);
    }
  });
});

describe("session checks", () => {
  const cases = [
    ["a cloud session", { sessionLike: { ...SESSION, authMode: "cloud" } }, "AUTH_MODE_REQUIRED"],
    ["no business id", { sessionLike: { ...SESSION, businessId: " " } }, "CONTEXT_REQUIRED"],
    ["no user id", { sessionLike: { ...SESSION, userId: "" } }, "CONTEXT_REQUIRED"],
    ["the device's business differs", { identity: { business: { businessId: "b9" } } }, "BUSINESS_MISMATCH"],
    ["the stored session's business differs", { identity: { session: { businessId: "b9" } } }, "BUSINESS_MISMATCH"],
    ["the stored session is not desktop-offline", { identity: { session: { authMode: "cloud" } } }, "STORED_AUTH_MODE_INVALID"],
    ["the stored session is another user's", { identity: { session: { userId: "u2" } } }, "USER_MISMATCH"],
    ["the account is inactive", { identity: { user: { status: "inactive" } } }, "USER_INVALID"],
    ["the account belongs to another business", { identity: { user: { businessId: "b9" } } }, "USER_INVALID"],
  ];
  const runs = [
    ["conversion", migration.runDesktopOfflineProductCleanupV1, "OFFLINE_PRODUCT_CLEANUP_"],
    ["slimming", migration.runDesktopOfflineProductAliasCleanupV1, "OFFLINE_PRODUCT_ALIAS_CLEANUP_"],
  ];
  const SHARED = new Set(["BUSINESS_MISMATCH", "STORED_AUTH_MODE_INVALID", "USER_MISMATCH"]);

  for (const [runName, run, prefix] of runs) {
    test(`${runName}: every refused session writes nothing and carries its code`, async () => {
      for (const [caseName, { sessionLike = SESSION, identity = {} }, suffix] of cases) {
        await deleteDatabase(DB_NAME);
        await seedIdentity(identity);
        await seed(STORES.products, [cloudForm("A", "100")]);
        const settings = await all(STORES.offlineSettings);
        const code = SHARED.has(suffix) ? `OFFLINE_PRODUCT_CLEANUP_${suffix}` : `${prefix}${suffix}`;
        await assert.rejects(run({ sessionLike }), (error) => {
          assert.equal(error.code, code, caseName);
          assert.ok(error.message.length > 0);
          return true;
        });
        assert.deepEqual(await all(STORES.offlineSettings), settings, caseName);
        assert.equal((await byId(STORES.products)).A.synced, false, caseName);
      }
    });
  }

  test("a missing account and an account without status", async () => {
    await seedIdentity();
    await db.runLocalWriteTransaction([STORES.offlineUsers], (tx) => tx.objectStore(STORES.offlineUsers).clear());
    await assert.rejects(migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION }), {
      code: "OFFLINE_PRODUCT_CLEANUP_USER_INVALID",
      message: "El usuario local activo no es valido para ejecutar la limpieza.",
    });
    await seed(STORES.offlineUsers, [{ id: "u1", businessId: "b1" }]);
    assert.equal((await migration.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION })).applied, true);
  });
});
