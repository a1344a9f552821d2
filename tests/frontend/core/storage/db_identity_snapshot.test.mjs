// Identity, settings and profile stores; the shared write-transaction runner; snapshot export
// and store replacement for portable backups.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { deleteDatabase, readAll } from "../../helpers/indexeddb.mjs";
import { DB_NAME } from "../../../../frontend/js/core/config.js";
import * as db from "../../../../frontend/js/core/storage/db.js";
import * as productStore from "../../../../frontend/js/products/product_store.js";

async function all(storeName) {
  return readAll(await db.openDatabase(), storeName);
}

describe("identity, settings and profile stores", () => {
  beforeEach(() => deleteDatabase(DB_NAME));

  test("the business and session rows live under id active", async () => {
    assert.equal(await db.getOfflineBusinessRecord(), null);
    const stored = await db.putOfflineBusinessRecord({ id: "other", nombre: "Kiosco Ana" });
    assert.equal(stored.id, "active");
    assert.equal(typeof stored.savedAt, "number");
    assert.deepEqual(await db.getOfflineBusinessRecord(), stored);
    assert.equal((await db.putOfflineBusinessRecord({ savedAt: 5 })).savedAt, 5);

    const session = await db.putOfflineSessionRecord({ userId: "u1", updatedAt: 7 });
    assert.deepEqual(session, { userId: "u1", updatedAt: 7, id: "active" });
    assert.deepEqual(await db.getOfflineSessionRecord(), session);
    await db.clearOfflineSessionRecord();
    assert.equal(await db.getOfflineSessionRecord(), null);
  });

  test("offline users: required fields, lower-cased keys, unique login per business", async () => {
    await assert.rejects(db.putOfflineUserRecord({ id: "u1", businessId: "b1" }), { message: "Usuario offline local invalido." });
    assert.deepEqual(await all("offlineUsers"), []);

    const owner = await db.putOfflineUserRecord({ id: " u1 ", businessId: "b1", loginKey: " Ana@Mail.com ", role: "OWNER" });
    assert.equal(owner.id, "u1");
    assert.equal(owner.loginKey, "ana@mail.com");
    assert.equal(owner.role, "owner");
    const employee = await db.putOfflineUserRecord({ id: "u2", businessId: "b1", loginKey: "juan", updatedAt: 3 });
    assert.equal(employee.role, "employee");
    assert.equal(employee.updatedAt, 3);

    assert.equal((await db.getOfflineUserByBusinessAndLoginKey(" b1 ", "ANA@mail.com")).id, "u1");
    assert.equal(await db.getOfflineUserByBusinessAndLoginKey("b1", "  "), null);
    assert.equal((await db.getOfflineUserById(" u2 ")).loginKey, "juan");
    assert.deepEqual((await db.listOfflineUsersByBusiness("b1")).map((user) => user.id).sort(), ["u1", "u2"]);
    assert.deepEqual(await db.listOfflineUsersByBusiness(""), []);

    await assert.rejects(
      db.putOfflineUserRecord({ id: "u3", businessId: "b1", loginKey: "JUAN" }),
      (error) => error.name === "ConstraintError",
    );
    assert.equal(await db.getOfflineUserById("u3"), null);
  });

  test("settings rows are replaced whole; audit entries get ids and times", async () => {
    await assert.rejects(db.putOfflineSettingRecord({ value: 1 }), { message: "Configuracion offline local invalida." });
    await db.putOfflineSettingRecord({ id: "guard", attempts: 3, lockedUntil: 9 });
    await db.putOfflineSettingRecord({ id: "guard", attempts: 0 });
    const guard = await db.getOfflineSettingRecord("guard");
    assert.equal(guard.attempts, 0);
    assert.equal("lockedUntil" in guard, false);

    await assert.rejects(db.addOfflineAuditEntry({ action: "x" }), { message: "Evento de auditoria offline invalido." });
    const entry = await db.addOfflineAuditEntry({ businessId: " b1 ", action: "login" });
    assert.match(entry.id, /^offline_audit_[0-9a-f-]{36}$/);
    assert.equal(entry.businessId, "b1");
    assert.equal(typeof entry.createdAt, "number");
    assert.equal((await db.addOfflineAuditEntry({ businessId: "b1", id: " a1 ", createdAt: 1 })).id, "a1");
  });

  test("the local id builder without Web Crypto", () => {
    const crypto = globalThis.crypto;
    Object.defineProperty(globalThis, "crypto", { value: {}, configurable: true });
    try {
      assert.match(db.createLocalId("offline_audit"), /^offline_audit_\d{13}_[0-9a-f]{8}$/);
    } finally {
      Object.defineProperty(globalThis, "crypto", { value: crypto, configurable: true });
    }
  });

  test("session profiles, business catalogue and stock columns", async () => {
    await assert.rejects(db.putSessionProfileCache({ email: "x" }), { message: "Perfil de sesion local invalido." });
    const profile = await db.putSessionProfileCache({ id: " uid-1 ", role: "empleado" });
    assert.equal(profile.uid, "uid-1");
    assert.equal(profile.id, "uid-1");
    assert.equal(typeof profile.cachedAt, "number");
    assert.deepEqual(await db.getSessionProfileCacheByUid("uid-1"), profile);

    assert.equal(await db.getBusinessCatalogCache(), null);
    assert.equal(await db.putBusinessCatalogCache(undefined, undefined, undefined), undefined);
    const cache = await db.getBusinessCatalogCache();
    assert.equal(cache.version, 1);
    assert.equal(cache.catalog, null);
    assert.equal(typeof cache.syncedAt, "number");
    await db.putBusinessCatalogCache(4, { tiposNegocio: [] }, 99);
    assert.deepEqual(await db.getBusinessCatalogCache(), { id: "catalogo_negocios", version: 4, syncedAt: 99, catalog: { tiposNegocio: [] } });

    await assert.rejects(db.putStockTableColumnVisibility(" ", {}), { message: "tenantId requerido para guardar columnas de stock." });
    const columns = await db.putStockTableColumnVisibility("t1", { showCode: "true", showPurchasePrice: true });
    assert.equal(columns.id, "stock_table_columns:t1");
    assert.equal(columns.showCode, false);
    assert.equal(columns.showPurchasePrice, true);
    assert.equal((await db.putStockTableColumnVisibility("t2", "nope")).showPurchasePrice, false);
    assert.deepEqual(await db.getStockTableColumnVisibility("t1"), columns);
  });
});

describe("write transaction runner", () => {
  beforeEach(() => deleteDatabase(DB_NAME));

  test("resolves with the body's result after commit", async () => {
    const result = await db.runLocalWriteTransaction(["offlineSettings"], async (tx) => {
      await db.requestToPromise(tx.objectStore("offlineSettings").put({ id: "a" }));
      return "done";
    });
    assert.equal(result, "done");
    assert.equal((await all("offlineSettings")).length, 1);
  });

  test("a body that throws aborts everything and reports its own error once", async () => {
    const failure = new Error("cuerpo fallido");
    await assert.rejects(
      db.runLocalWriteTransaction(["offlineSettings", "offlineAudit"], async (tx) => {
        await db.requestToPromise(tx.objectStore("offlineSettings").put({ id: "a" }));
        tx.objectStore("offlineAudit").put({ id: "e", businessId: "b" });
        throw failure;
      }),
      (error) => error === failure,
    );
    assert.deepEqual(await all("offlineSettings"), []);
    assert.deepEqual(await all("offlineAudit"), []);
  });

  test("a failed request rejects with the database's error", async () => {
    await db.putOfflineUserRecord({ id: "u1", businessId: "b", loginKey: "k" });
    await assert.rejects(
      db.runLocalWriteTransaction(["offlineUsers"], (tx) => {
        tx.objectStore("offlineUsers").put({ id: "u2", businessId: "b", loginKey: "k" });
      }),
      (error) => error.name === "ConstraintError",
    );
  });
});

describe("snapshots", () => {
  beforeEach(() => deleteDatabase(DB_NAME));

  test("export reads the requested stores, ignoring unknown names and repeats", async () => {
    await db.putOfflineSettingRecord({ id: "s1", updatedAt: 1 });
    await db.putCashClosure({ id: "c1", kioscoId: "k", createdAt: "2024-01-01" });
    const snapshot = await db.exportLocalDatabaseSnapshot({ storeNames: [" offlineSettings", "nope", "cashClosures", "offlineSettings", ""] });
    assert.deepEqual(snapshot, {
      dbName: "quelmarDB",
      dbVersion: 16,
      stores: { offlineSettings: [{ id: "s1", updatedAt: 1 }], cashClosures: [{ id: "c1", kioscoId: "k", createdAt: "2024-01-01" }] },
    });
    assert.deepEqual((await db.exportLocalDatabaseSnapshot({ storeNames: [] })).stores, {});
    const whole = await db.exportLocalDatabaseSnapshot({ storeNames: "all please" });
    assert.deepEqual(Object.keys(whole.stores), db.getLocalBackupStoreNames());
  });

  test("export reads every store inside one read-only transaction", async () => {
    const connection = await db.openDatabase();
    const realTransaction = connection.transaction.bind(connection);
    const opened = [];
    connection.transaction = (names, mode) => {
      opened.push([[...(Array.isArray(names) ? names : [names])], mode]);
      return realTransaction(names, mode);
    };
    try {
      await db.exportLocalDatabaseSnapshot({ storeNames: ["sales", "saleItems"] });
    } finally {
      delete connection.transaction;
    }
    assert.deepEqual(opened, [[["sales", "saleItems"], "readonly"]]);
  });

  test("store names are a fresh copy each time", () => {
    const names = db.getLocalBackupStoreNames();
    names.push("x");
    assert.equal(db.getLocalBackupStoreNames().length, 28);
  });

  const localProduct = (id, businessId, extra = {}) => ({
    id,
    kioscoId: businessId,
    tenantId: businessId,
    codigo: `c-${id}`,
    barcode: `c-${id}`,
    syncScope: "local_only",
    ...extra,
  });

  test("restore needs at least one restorable store", async () => {
    for (const stores of [{}, { nope: [] }, { products: "x" }, null]) {
      await assert.rejects(db.replaceLocalDatabaseStores(stores), { message: "El backup no contiene stores locales restaurables." });
    }
  });

  test("restore replaces whole stores; an empty list empties one", async () => {
    await db.putOfflineSettingRecord({ id: "old" });
    await db.putCashClosure({ id: "c-old" });
    const result = await db.replaceLocalDatabaseStores({ offlineSettings: [{ id: "new" }], cashClosures: [], ignored: [{ id: 1 }] });
    assert.deepEqual(result, { ok: true, restoredStores: ["offlineSettings", "cashClosures"] });
    assert.deepEqual(await all("offlineSettings"), [{ id: "new" }]);
    assert.deepEqual(await all("cashClosures"), []);
  });

  test("restoring products of one business keeps the other business's products", async () => {
    await productStore.upsertDesktopOfflineProducts([localProduct("a1", "A"), localProduct("b1", "B")]);
    await db.replaceLocalDatabaseStores({ products: [localProduct("a2", "A")] }, { productBusinessId: " A " });
    assert.deepEqual((await all("products")).map((product) => product.id).sort(), ["a2", "b1"]);
  });

  test("product checks run before anything is written: the business's, then the caller's", async () => {
    await db.putOfflineSettingRecord({ id: "keep" });
    const checkProduct = (product) => {
      if (product.syncScope !== "local_only") {
        throw new Error("La restauracion contiene un producto sin estado local_only.");
      }
    };
    const cases = [
      [[localProduct("a1", "B")], "La restauracion contiene un producto fuera del negocio activo."],
      [[{ id: "x", syncScope: "local_only" }], "La restauracion contiene un producto fuera del negocio activo."],
      [[localProduct("a1", "A", { tenantId: "B" })], "La restauracion contiene un producto fuera del negocio activo."],
      [[localProduct("a1", "B", { syncScope: "cloud" })], "La restauracion contiene un producto fuera del negocio activo."],
      [[localProduct("a1", "A", { syncScope: "cloud" })], "La restauracion contiene un producto sin estado local_only."],
      [[localProduct("a1", "A"), localProduct("a2", "A", { syncScope: "cloud" })], "La restauracion contiene un producto sin estado local_only."],
    ];
    for (const [products, message] of cases) {
      await assert.rejects(
        db.replaceLocalDatabaseStores({ offlineSettings: [], products }, { productBusinessId: "A", checkProduct }),
        { message },
      );
    }
    assert.deepEqual(await all("offlineSettings"), [{ id: "keep", updatedAt: (await all("offlineSettings"))[0].updatedAt }]);
  });

  test("a restored product that takes another business's id aborts the whole restore", async () => {
    await productStore.upsertDesktopOfflineProducts([localProduct("a1", "A"), localProduct("b1", "B")]);
    await db.putOfflineSettingRecord({ id: "keep", updatedAt: 1 });
    // The settings as they were, the products' write stamp of the upsert included.
    const settings = await all("offlineSettings");
    assert.ok(settings.some((row) => row.id === "keep"));
    await assert.rejects(
      db.replaceLocalDatabaseStores(
        { offlineSettings: [{ id: "new" }], products: [localProduct("b1", "A")] },
        { productBusinessId: "A" },
      ),
      { message: "Un recordId del backup pertenece a otro negocio local." },
    );
    assert.deepEqual(await all("offlineSettings"), settings);
    assert.deepEqual((await all("products")).map((product) => product.id).sort(), ["a1", "b1"]);
  });

  test("without a business id products are replaced like any store", async () => {
    await productStore.upsertDesktopOfflineProducts([localProduct("a1", "A"), localProduct("b1", "B")]);
    await db.replaceLocalDatabaseStores({ products: [{ id: "z", kioscoId: "Z", barcode: "1" }] });
    assert.deepEqual((await all("products")).map((product) => product.id), ["z"]);
  });
});
