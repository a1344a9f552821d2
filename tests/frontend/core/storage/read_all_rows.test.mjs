// A whole read of a large store asked for in key ranges at once (readAllRows), on fake-indexeddb:
// whatever the keys, the rows are exactly those of one getAll, in the same order, each once; the
// ranges are used where the store is large and its keys allow them. The same table runs in
// Chromium's own engine (tests/browser/core/storage/db_pages.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";

import { deleteDatabase, openRawDatabase, readAll } from "../../helpers/indexeddb.mjs";
import { readAllRows } from "../../../../frontend/js/core/storage/db_core.js";
import { WHOLE_READ_KEY_SETS, partsAsExpected } from "../../../shared/whole_read_key_sets.mjs";

async function storeWith(keys) {
  await deleteDatabase("whole-read");
  const db = await openRawDatabase("whole-read", 1, (created) => created.createObjectStore("rows", { keyPath: "id" }));
  const tx = db.transaction("rows", "readwrite");
  keys.forEach((id, index) => tx.objectStore("rows").put({ id, index, nested: { index } }));
  await new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  return db;
}

for (const { name, keys, parts } of WHOLE_READ_KEY_SETS) {
  test(`a whole read in parts is one getAll's rows: ${name}`, async () => {
    const db = await storeWith(keys());
    try {
      const seen = [];
      const rows = await readAllRows(db.transaction("rows", "readonly").objectStore("rows"), (part) => seen.push(part.length));
      assert.deepEqual(rows, await readAll(db, "rows"));
      assert.equal(new Set(rows.map((row) => row.id)).size, rows.length, "each row once");
      assert.equal(seen.reduce((sum, size) => sum + size, 0), rows.length, "every part is seen");
      assert.equal(partsAsExpected(parts, seen), "");
    } finally {
      db.close();
    }
  });
}

test("a whole read in parts stays in its transaction: a write begun after it is not in its rows", async () => {
  const keys = WHOLE_READ_KEY_SETS[0].keys();
  const db = await storeWith(keys);
  try {
    const reading = readAllRows(db.transaction("rows", "readonly").objectStore("rows"));
    const writing = db.transaction("rows", "readwrite");
    writing.objectStore("rows").put({ id: keys[1000], index: -1 });
    writing.objectStore("rows").delete(keys[4000]);
    const rows = await reading;
    assert.equal(rows.length, keys.length);
    assert.equal(rows.find((row) => row.id === keys[1000]).index, 1000);
    await new Promise((resolve) => {
      writing.oncomplete = resolve;
    });
  } finally {
    db.close();
  }
});
