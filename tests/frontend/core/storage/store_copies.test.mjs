// The page's kept copy of the sales store (readWholeStoreShared), on fake-indexeddb: after every
// kind of write the shared read answers exactly what the store holds, whether the copy followed
// the write or had to be read again; writes it cannot follow, other pages' writes and a deleted
// database never leave it stale.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { deleteDatabase, openRawDatabase, readAll } from "../../helpers/indexeddb.mjs";
import { DB_NAME, STORES } from "../../../../frontend/js/core/config.js";
import { openDatabase, readWholeStoreShared, requestToPromise, runLocalWriteTransaction } from "../../../../frontend/js/core/storage/db_core.js";

const sale = (id, total, extra = {}) => ({ id, kioscoId: "biz", userId: "owner1", total, pagoEfectivo: total, pagoVirtual: 0, tipoPago: "efectivo", createdAt: `2025-03-10T1${id.length % 10}:00:00.000Z`, pricing: { totalLista: total }, ...extra });

async function stored() {
  return readAll(await openDatabase(), STORES.sales);
}

function write(body) {
  return runLocalWriteTransaction([STORES.sales], (tx) => body(tx.objectStore(STORES.sales), tx));
}

async function assertSharedReadIsStore(message) {
  const shared = await readWholeStoreShared(STORES.sales);
  assert.deepEqual(
    shared.map((row) => ({ ...row })),
    await stored(),
    message,
  );
  return shared;
}

beforeEach(async () => {
  await deleteDatabase(DB_NAME);
  await write((store) => {
    for (const row of [sale("v1", 100), sale("v2", 250), sale("v3", 75), sale("v4", 40), sale("v5", 990)]) {
      store.put(row);
    }
  });
});

test("the copy answers again while nothing is written, and its rows cannot be changed by a reader", async () => {
  const first = await assertSharedReadIsStore("the first read is the store");
  const second = await readWholeStoreShared(STORES.sales);
  assert.equal(second, first, "the second read is the kept copy");
  assert.throws(() => {
    second[0].total = 1;
  }, TypeError);
  assert.throws(() => {
    second[0].pricing.totalLista = 1;
  }, TypeError);
  assert.throws(() => second.push(sale("v9", 1)), TypeError);
  assert.equal((await stored())[0].total, 100);
});

const WRITES = [
  ["a new row", (store) => store.put(sale("v6", 10))],
  ["a row changed in place", (store) => store.put(sale("v2", 260, { synced: true }))],
  ["a row added with add()", (store) => store.add(sale("v0", 5))],
  ["a row deleted by its key", (store) => store.delete("v3")],
  ["rows deleted by a key range", (store) => store.delete(IDBKeyRange.bound("v2", "v4"))],
  ["the store cleared", (store) => store.clear()],
  ["the store cleared and refilled in one transaction", (store) => { store.clear(); store.put(sale("v7", 7)); }],
  ["a row put, then deleted, then put again", (store) => { store.put(sale("v8", 8)); store.delete("v8"); store.put(sale("v8", 9)); }],
  ["a row changed after its put, in the same transaction", (store) => { const row = sale("v6", 10); store.put(row); row.total = 11; }],
  [
    "rows changed through a cursor",
    (store) =>
      new Promise((resolve, reject) => {
        const request = store.openCursor();
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const cursor = request.result;
          if (!cursor) {
            resolve();
            return;
          }
          cursor.update({ ...cursor.value, total: cursor.value.total + 1 });
          cursor.continue();
        };
      }),
  ],
  [
    "a row deleted through an index cursor",
    (store) =>
      new Promise((resolve, reject) => {
        const request = store.index("byKioscoCreatedAt").openCursor();
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          request.result?.delete();
          resolve();
        };
      }),
  ],
  [
    "a refused add whose failure the transaction overlooks",
    (store) =>
      new Promise((resolve) => {
        const request = store.add(sale("v1", 1));
        request.onerror = (event) => {
          event.preventDefault();
          resolve();
        };
        store.put(sale("v6", 6));
      }),
  ],
];

for (const [name, change] of WRITES) {
  test(`after ${name}, the shared read is the store`, async () => {
    await assertSharedReadIsStore("before");
    await write(change);
    await assertSharedReadIsStore("after the write");
    await assertSharedReadIsStore("and again");
  });
}

test("rows added over many writes, in no key order, some deleted and put again, read in key order", async () => {
  await assertSharedReadIsStore("before");
  const rounds = [["v9", "v0"], ["v35", "v25", "v1"], ["v0"], ["v10", "v05", "v9"]];
  for (const [index, keys] of rounds.entries()) {
    await write((store) => {
      for (const key of keys) {
        store.put(sale(key, index + 1));
      }
      if (index === 2) {
        store.delete("v35");
        store.delete("v3");
      }
    });
    if (index !== 1) {
      await assertSharedReadIsStore(`after round ${index + 1}`);
    }
  }
  await write((store) => store.put(sale("v3", 33)));
  await assertSharedReadIsStore("after a deleted key is put again");
});

test("a write that aborts leaves the copy as the store is", async () => {
  await assertSharedReadIsStore("before");
  await assert.rejects(
    write((store) => {
      store.put(sale("v1", 1));
      store.delete("v2");
      throw new Error("falla a mitad de camino");
    }),
    /falla a mitad de camino/,
  );
  await assertSharedReadIsStore("after the abort");
  assert.equal((await stored()).find((row) => row.id === "v1").total, 100);
});

test("a write over the sales and another store, and more rows than the copy notes", async () => {
  await assertSharedReadIsStore("before");
  await runLocalWriteTransaction([STORES.sales, STORES.saleItems], (tx) => {
    tx.objectStore(STORES.sales).put(sale("v6", 60));
    tx.objectStore(STORES.saleItems).put({ id: "i1", saleId: "v6" });
  });
  await assertSharedReadIsStore("after a write over two stores");
  await write((store) => {
    for (let index = 0; index < 5100; index += 1) {
      store.put(sale(`w${String(index).padStart(5, "0")}`, index));
    }
  });
  const rows = await assertSharedReadIsStore("after a large batch");
  assert.equal(rows.length, 5106);
});

test("a write begun while a whole read is under way is not lost", async () => {
  const reading = readWholeStoreShared(STORES.sales);
  const writing = write((store) => store.put(sale("v6", 66)));
  await Promise.all([reading, writing]);
  await assertSharedReadIsStore("after both");
});

test("a day's sales read whole in key ranges: the copy is the store, frozen, and follows the writes that come during and after the read", async () => {
  const ids = Array.from({ length: 6000 }, (_, index) => `V-${1797552076344 + index * 11}-${String(index).padStart(4, "0")}`);
  await write((store) => {
    for (const [index, id] of ids.entries()) {
      store.put(sale(id, index / 4));
    }
  });
  const reading = readWholeStoreShared(STORES.sales);
  const writing = write((store) => {
    store.put(sale(ids[10], 1234.56));
    store.delete(ids[5000]);
  });
  await Promise.all([reading, writing]);
  const rows = await assertSharedReadIsStore("after the read and the write begun during it");
  assert.equal(rows.length, 6004);
  assert.ok(Object.isFrozen(rows[2500]) && Object.isFrozen(rows[2500].pricing) && Object.isFrozen(rows.at(-1).pricing));
  await write((store) => {
    store.put(sale(ids[3000], 0.01));
    store.delete(ids[4500]);
  });
  const again = await assertSharedReadIsStore("after a later write");
  assert.equal(again.find((row) => row.id === ids[3000]).total, 0.01);
});

test("a write begun while the copy itself is answering: the answer is the store before or after it, and the next read is the store", async () => {
  await assertSharedReadIsStore("before");
  for (const change of [(store) => store.put(sale("v2", 261)), (store) => store.delete("v2"), (store) => store.put(sale("v6", 6))]) {
    const before = await stored();
    const reading = readWholeStoreShared(STORES.sales);
    const writing = write(change);
    const [answer] = await Promise.all([reading, writing]);
    const after = await stored();
    const plain = answer.map((row) => ({ ...row }));
    assert.ok(
      JSON.stringify(plain) === JSON.stringify(before) || JSON.stringify(plain) === JSON.stringify(after),
      "the answer is one state of the store, not a mix",
    );
    await assertSharedReadIsStore("the next read");
  }
});

test("rows added or removed by another connection are read again", async () => {
  await assertSharedReadIsStore("before");
  const other = await openRawDatabase(DB_NAME);
  await new Promise((resolve, reject) => {
    const tx = other.transaction(STORES.sales, "readwrite");
    tx.objectStore(STORES.sales).put(sale("v6", 6));
    tx.objectStore(STORES.sales).delete("v1");
    tx.objectStore(STORES.sales).delete("v2");
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  other.close();
  await assertSharedReadIsStore("after the other connection's write");
});

test("another page's write, announced on the channel, drops the copy; this page's writes are announced", async () => {
  await assertSharedReadIsStore("before");
  const otherPage = new BroadcastChannel("kestrova-store-writes");
  const heard = [];
  otherPage.onmessage = (event) => heard.push(event.data);
  try {
    // The other page changes a row in place (the count stays) and says so.
    const other = await openRawDatabase(DB_NAME);
    await new Promise((resolve, reject) => {
      const tx = other.transaction(STORES.sales, "readwrite");
      tx.objectStore(STORES.sales).put(sale("v2", 999));
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    other.close();
    otherPage.postMessage({ stores: [STORES.sales] });
    await new Promise((resolve) => setTimeout(resolve, 50));
    const rows = await assertSharedReadIsStore("after the other page's write");
    assert.equal(rows.find((row) => row.id === "v2").total, 999);

    await write((store) => store.put(sale("v6", 6)));
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(heard, [{ stores: [STORES.sales] }]);
  } finally {
    otherPage.close();
  }
});

test("a deleted database takes the copy along", async () => {
  await assertSharedReadIsStore("before");
  await deleteDatabase(DB_NAME);
  assert.deepEqual(await readWholeStoreShared(STORES.sales), []);
  await write((store) => store.put(sale("v9", 9)));
  await assertSharedReadIsStore("in the new database");
});

test("a store without a kept copy reads whole every time", async () => {
  await runLocalWriteTransaction([STORES.customSales], (tx) => tx.objectStore(STORES.customSales).put({ id: "c1", tenantId: "biz", total: 5 }));
  const first = await readWholeStoreShared(STORES.customSales);
  const second = await readWholeStoreShared(STORES.customSales);
  assert.notEqual(second, first);
  assert.deepEqual(second, [{ id: "c1", tenantId: "biz", total: 5 }]);
  const db = await openDatabase();
  assert.equal(await requestToPromise(db.transaction(STORES.customSales).objectStore(STORES.customSales).count()), 1);
});
