// Custom sales, their pending uploads and custom closures given only the business id (kioscoId)
// are stored under that business as tenant, so the tenant reads list them and the unique ticket
// index guards them.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { deleteDatabase } from "../../helpers/indexeddb.mjs";
import { DB_NAME, STORES } from "../../../../frontend/js/core/config.js";
import * as db from "../../../../frontend/js/core/storage/db.js";

beforeEach(() => deleteDatabase(DB_NAME));

test("a custom sale given only kioscoId is stored, listed and guarded under that tenant", async () => {
  const stored = await db.putCustomSale({ id: "s1", kioscoId: " K1 ", ticketId: "T1", total: 10 });
  assert.equal(stored.tenantId, "K1");
  assert.equal((await db.getRecord(STORES.customSales, "s1")).tenantId, "K1");
  assert.deepEqual((await db.getCustomSalesByKiosco("K1")).map((sale) => sale.id), ["s1"]);
  const today = new Date();
  const range = await db.getCustomSalesByKioscoAndDateRange(
    "K1",
    new Date(today.getTime() - 86400000).toISOString(),
    new Date(today.getTime() + 86400000).toISOString(),
  );
  assert.deepEqual(range.map((sale) => sale.id), ["s1"]);
  // The same ticket of the same business under another id is refused by the unique index.
  await assert.rejects(db.putCustomSale({ id: "s2", kioscoId: "K1", ticketId: "T1" }), (error) => error.name === "ConstraintError");
  // A tenant given wins over kioscoId, as before.
  assert.equal((await db.putCustomSale({ id: "s3", tenantId: "K2", kioscoId: "K1", ticketId: "T9" })).tenantId, "K2");
});

test("a pending custom sale given only kioscoId is found by tenant and ticket and listed", async () => {
  const stored = await db.putCustomSalePending({ id: "p1", kioscoId: "K1", ticketId: "T1", total: 5 });
  assert.equal(stored.tenantId, "K1");
  assert.equal((await db.getCustomSalePendingByTenantTicket("K1", "T1"))?.id, "p1");
  assert.deepEqual((await db.listPendingCustomSales("K1")).map((row) => row.id), ["p1"]);
  await assert.rejects(db.putCustomSalePending({ id: "p2", kioscoId: "K1", ticketId: "T1" }), (error) => error.name === "ConstraintError");
});

test("a custom closure given only kioscoId is stored under that tenant", async () => {
  const stored = await db.putCustomClosure({ id: "c1", kioscoId: "K1", dateKey: "2026-05-01" });
  assert.equal(stored.tenantId, "K1");
  assert.equal((await db.getRecord(STORES.customClosures, "c1")).tenantId, "K1");
});
