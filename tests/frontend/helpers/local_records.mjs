// Reading and seeding the stores of the application's database in node tests, through the
// application's own database module (imported on first use, once the test has installed its
// DOM and fake-indexeddb).
//
//   import { rows, seed } from "./local_records.mjs";
//   await seed(STORES.sales, [sale]);
//   assert.equal((await rows(STORES.sales)).length, 1);

import { readAll } from "./indexeddb.mjs";

const database = () => import("../../../frontend/js/core/storage/db.js");

// Every record of the store.
export async function rows(storeName) {
  const db = await database();
  return readAll(await db.openDatabase(), storeName);
}

// Puts the records into the store in one write transaction.
export async function seed(storeName, records) {
  const db = await database();
  await db.runLocalWriteTransaction([storeName], (tx) => {
    for (const record of records) {
      tx.objectStore(storeName).put(record);
    }
  });
}

// Makes the put of one record fail inside its transaction, as a storage fault would.
export async function withFailingPut(predicate, callback) {
  const proto = globalThis.IDBObjectStore.prototype;
  const realPut = proto.put;
  proto.put = function put(value, key) {
    if (predicate(value)) {
      throw new DOMException("Fallo de escritura simulado", "UnknownError");
    }
    return realPut.call(this, value, key);
  };
  try {
    return await callback();
  } finally {
    proto.put = realPut;
  }
}
