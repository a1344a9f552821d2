// The local database between two real pages of one origin: the blocked upgrade, the connection
// that gives way to a newer version, shared records, and transactions that stay alive across the
// awaits of the record operations.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";

import { closePagesAndClearStorage, startBrowserHarness } from "../../harness.mjs";

const BLOCKED = "La base local de Kestrova esta bloqueada por otra pestana o ventana. Cierra las otras instancias y vuelve a intentar.";

describe("local database in Chromium", () => {
  let harness;
  before(async () => {
    harness = await startBrowserHarness();
  });
  after(() => harness?.close());
  beforeEach(async () => {
    await closePagesAndClearStorage(harness, { localStorage: false });
  });

  test("an older page's connection blocks the upgrade; once it closes, a later call succeeds", async () => {
    const older = await harness.openPage();
    await older.evaluate(
      () =>
        new Promise((resolve) => {
          const request = indexedDB.open("quelmarDB", 14);
          request.onupgradeneeded = () => request.result.createObjectStore("products", { keyPath: "id" });
          request.onsuccess = () => {
            window.oldConnection = request.result;
            resolve();
          };
        }),
    );
    const panel = await harness.openPage();
    const first = await panel.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      return db.openDatabase().then(
        () => "opened",
        (error) => error.message,
      );
    });
    assert.equal(first, BLOCKED);
    await older.evaluate(() => window.oldConnection.close());
    const second = await panel.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      const connection = await db.openDatabase();
      return { version: connection.version, stores: connection.objectStoreNames.length };
    });
    assert.deepEqual(second, { version: 16, stores: 28 });
  });

  test("a page's connection gives way to a newer version opened by another page", async () => {
    const panel = await harness.openPage();
    await panel.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      await db.putOfflineSettingRecord({ id: "visto", updatedAt: 1 });
    });
    const newer = await harness.openPage();
    const upgraded = await newer.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const request = indexedDB.open("quelmarDB", 17);
          request.onblocked = () => reject(new Error("the old connection did not give way"));
          request.onsuccess = () => {
            const version = request.result.version;
            request.result.close();
            resolve(version);
          };
          request.onerror = () => reject(request.error);
        }),
    );
    assert.equal(upgraded, 17);
    // The panel forgot its connection: the next call opens afresh and meets the newer version.
    const next = await panel.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      return db.openDatabase().then(
        (connection) => `opened ${connection.version}`,
        (error) => error.name,
      );
    });
    assert.equal(next, "VersionError");
  });

  test("two pages at the same version share their records", async () => {
    const [a, b] = [await harness.openPage(), await harness.openPage()];
    await a.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      await db.putOfflineUserRecord({ id: "u1", businessId: "b1", loginKey: "Ana" });
    });
    const seen = await b.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      return (await db.getOfflineUserByBusinessAndLoginKey("b1", "ana"))?.id;
    });
    assert.equal(seen, "u1");
  });

  test("operations that read and write across awaits keep their transaction alive", async () => {
    const page = await harness.openPage();
    const result = await page.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      const productStore = await import("/js/products/product_store.js");
      const product = { id: "p1", tenantId: "t1", kioscoId: "t1", codigo: "779", barcode: "779", nombre: "Yerba", synced: false };
      await productStore.putProduct(product);
      await productStore.putProduct({ ...product, nombre: "Yerba 1kg" });
      await db.putCustomSale({ id: "c1", tenantId: "t1", ticketId: "T1", items: [{ cantidad: 2 }] });
      await db.putCustomSale({ id: "c1", tenantId: "t1", ticketId: "T1" });
      const marked = await productStore.markProductsAsSyncedByCodes("t1", ["779"]);
      const snapshot = await db.exportLocalDatabaseSnapshot({ storeNames: ["products", "productPendingOperations", "productSyncMeta", "customSales"] });
      let aborted = null;
      try {
        await db.runLocalWriteTransaction(["offlineSettings"], async (tx) => {
          await db.requestToPromise(tx.objectStore("offlineSettings").put({ id: "x" }));
          await db.requestToPromise(tx.objectStore("offlineSettings").get("x"));
          throw new Error("cuerpo fallido");
        });
      } catch (error) {
        aborted = error.message;
      }
      return {
        marked,
        pending: snapshot.stores.productPendingOperations.map((record) => [record.operationId, record.localSnapshot.nombre]),
        revision: snapshot.stores.productSyncMeta[0].pendingOperationsRevision,
        items: snapshot.stores.customSales[0].itemsCount,
        aborted,
        settings: (await db.exportLocalDatabaseSnapshot({ storeNames: ["offlineSettings"] })).stores.offlineSettings.map((row) => row.id),
      };
    });
    assert.deepEqual(result, {
      marked: 1,
      pending: [["legacy_p1", "Yerba 1kg"]],
      // The edit is a new effect of the same operation: it takes the next revision.
      revision: 2,
      items: 2,
      aborted: "cuerpo fallido",
      // The aborted body's row is gone; only the write stamp of the product writes above stays.
      settings: ["storeWriteStamp::products"],
    });
    assert.deepEqual(harness.consoleErrors(page), []);
  });

  test("the kept copy of the sales store: this page's writes of every kind, another page's writes, told or not", async () => {
    const [panel, other] = [await harness.openPage(), await harness.openPage()];
    const compare = () =>
      panel.evaluate(async () => {
        const core = await import("/js/core/storage/db_core.js");
        const shared = await core.readWholeStoreShared("sales");
        const connection = await core.openDatabase();
        const stored = await core.requestToPromise(connection.transaction("sales").objectStore("sales").getAll());
        return { same: JSON.stringify(shared) === JSON.stringify(stored), rows: shared.map((row) => `${row.id}:${row.total}`) };
      });
    await panel.evaluate(async () => {
      const core = await import("/js/core/storage/db_core.js");
      await core.runLocalWriteTransaction(["sales"], (tx) => {
        for (const id of ["v1", "v2", "v3", "v4"]) tx.objectStore("sales").put({ id, kioscoId: "b1", total: 10 });
      });
      window.firstRead = await core.readWholeStoreShared("sales");
      window.kept = (await core.readWholeStoreShared("sales")) === window.firstRead;
    });
    assert.equal(await panel.evaluate(() => window.kept), true, "a second read with no write between is the kept copy");

    const writes = [
      (tx) => tx.objectStore("sales").put({ id: "v0", kioscoId: "b1", total: 5 }),
      (tx) => tx.objectStore("sales").put({ id: "v2", kioscoId: "b1", total: 22 }),
      (tx) => tx.objectStore("sales").delete(IDBKeyRange.bound("v3", "v4")),
      (tx) => {
        tx.objectStore("sales").put({ id: "v9", kioscoId: "b1", total: 9 });
        throw new Error("abortada");
      },
      (tx) => tx.objectStore("sales").clear(),
    ];
    for (const [index, body] of writes.entries()) {
      await panel.evaluate(async (source) => {
        const core = await import("/js/core/storage/db_core.js");
        await core.runLocalWriteTransaction(["sales"], new Function(`return ${source}`)()).catch(() => {});
      }, body.toString());
      const seen = await compare();
      assert.equal(seen.same, true, `after write ${index + 1}: ${seen.rows}`);
    }

    // The other page changes a row in place through the application's module, which tells the
    // pages of this origin; then through a connection of its own, which tells nobody but changes
    // how many rows there are.
    await panel.evaluate(async () => {
      const core = await import("/js/core/storage/db_core.js");
      await core.runLocalWriteTransaction(["sales"], (tx) => tx.objectStore("sales").put({ id: "v1", kioscoId: "b1", total: 1 }));
      await core.readWholeStoreShared("sales");
    });
    await other.evaluate(async () => {
      const core = await import("/js/core/storage/db_core.js");
      await core.runLocalWriteTransaction(["sales"], (tx) => tx.objectStore("sales").put({ id: "v1", kioscoId: "b1", total: 111 }));
    });
    const told = await panel.evaluate(async () => {
      const core = await import("/js/core/storage/db_core.js");
      for (let attempt = 0; attempt < 40; attempt += 1) {
        const rows = await core.readWholeStoreShared("sales");
        if (rows.some((row) => row.id === "v1" && row.total === 111)) {
          return rows.length;
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return "stale";
    });
    assert.equal(told, 1, "the other page's change in place is seen once it is told");
    await other.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const request = indexedDB.open("quelmarDB");
          request.onsuccess = () => {
            const tx = request.result.transaction("sales", "readwrite");
            tx.objectStore("sales").put({ id: "v7", kioscoId: "b1", total: 7 });
            tx.oncomplete = () => {
              request.result.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
          request.onerror = () => reject(request.error);
        }),
    );
    const last = await compare();
    assert.deepEqual(last, { same: true, rows: ["v1:111", "v7:7"] });
    assert.deepEqual(harness.consoleErrors(panel), []);
  });
  test("a whole read in key ranges answers one getAll's rows in the engine's own key order, whatever the keys", async () => {
    const page = await harness.openPage();
    const results = await page.evaluate(async () => {
      const { readAllRows } = await import("/js/core/storage/db_core.js");
      const { WHOLE_READ_KEY_SETS, partsAsExpected } = await import("/__shared__/whole_read_key_sets.mjs");
      const done = (request) =>
        new Promise((resolve, reject) => {
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
      const answers = [];
      for (const [index, { name, keys, parts }] of WHOLE_READ_KEY_SETS.entries()) {
        const db = await new Promise((resolve, reject) => {
          const request = indexedDB.open(`whole-read-${index}`, 1);
          request.onupgradeneeded = () => request.result.createObjectStore("rows", { keyPath: "id" });
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
        const tx = db.transaction("rows", "readwrite");
        keys().forEach((id, order) => tx.objectStore("rows").put({ id, order }));
        await new Promise((resolve) => {
          tx.oncomplete = resolve;
        });
        const sizes = [];
        const rows = await readAllRows(db.transaction("rows", "readonly").objectStore("rows"), (part) => sizes.push(part.length));
        const whole = await done(db.transaction("rows", "readonly").objectStore("rows").getAll());
        const same = rows.length === whole.length && rows.every((row, at) => indexedDB.cmp(row.id, whole[at].id) === 0 && row.order === whole[at].order);
        answers.push({ name, rows: rows.length, same, parts: partsAsExpected(parts, sizes) });
        db.close();
      }
      return answers;
    });
    for (const answer of results) {
      assert.deepEqual({ same: answer.same, parts: answer.parts }, { same: true, parts: "" }, `${answer.name} (${answer.rows} rows)`);
    }
    assert.deepEqual(harness.consoleErrors(page), []);
  });
});
