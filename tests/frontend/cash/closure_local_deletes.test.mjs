// A desktop-offline close deletes the closed sales and their items, and nothing else, however
// their keys interleave in the stores with the rows that stay: another seller's open sales,
// another business's rows, items of no sale, items keyed by numbers beside items keyed by text.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { TENANT, OWNER } from "../helpers/offline_shop.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let cash;
let db;
let auth;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
});
after(() => page.uninstall());


function sale(id, userId, total, kioscoId = TENANT) {
  return { id, kioscoId, userId, usuarioUid: userId, tipoPago: "efectivo", total, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: new Date().toISOString() };
}

const item = (id, saleId, productId, quantity, kioscoId = TENANT) => ({
  id,
  saleId,
  kioscoId,
  productId,
  barcode: productId,
  name: productId,
  saleType: "unidad",
  quantity,
  unitPrice: 10,
  subtotal: 10 * quantity,
  subtotalCost: 5 * quantity,
  gananciaRealVenta: 5 * quantity,
});

const ids = async (storeName) => (await rows(storeName)).map((row) => row.id);

test("each close deletes exactly its own sales and items, whatever lies between their keys", async () => {
  await signInLocally(OWNER);
  await seed(STORES.sales, [
    sale("s01", "owner1", 10),
    sale("s02", "emp_ana", 20),
    sale("s03", "owner1", 30),
    sale("s035", "someone", 35, "another_business"),
    sale("s04", "owner1", 40),
    sale("s05", "owner1", 50),
    sale("s06", "emp_ana", 60),
    sale("s07", "owner1", 70),
  ]);
  await seed(STORES.saleItems, [
    item(1, "s01", "p-num", 1),
    item(2, "s02", "p-ana", 1),
    item(3, "s03", "p-num", 2),
    item(4, "zz-none", "p-orphan", 1),
    item("i-a1", "s01", "p-a", 1),
    item("i-a2", "s03", "p-a", 2),
    item("i-b1", "s02", "p-ana", 1),
    item("i-c1", "s04", "p-c", 4),
    item("i-c2", "s04", "p-c", 1),
    item("i-c3", "s05", "p-c", 2),
    item("i-d1", "s035", "p-other", 1, "another_business"),
    item("i-e1", "s05", "p-e", 5),
    item("i-e2", "s07", "p-e", 1),
    item("i-f1", "s06", "p-ana", 1),
    item("i-g1", "s07", "p-g", 3),
    item("i-h1", "S07", "p-case", 1),
  ]);

  const mine = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(mine.ok, true, mine.error);
  assert.deepEqual(await ids(STORES.sales), ["s02", "s035", "s06"]);
  assert.deepEqual(await ids(STORES.saleItems), [2, 4, "i-b1", "i-d1", "i-f1", "i-h1"]);
  const [closure] = await rows(STORES.cashClosures);
  assert.equal(closure.salesCount, 5);
  const sold = Object.fromEntries(closure.productosIncluidos.map((row) => [row.idProducto, row.cantidadVendido]));
  assert.deepEqual(sold, { "p-num": 3, "p-a": 3, "p-c": 7, "p-e": 6, "p-g": 3 });

  const rest = await cash.closeTodayShift({ scope: "all" });
  assert.equal(rest.ok, true, rest.error);
  assert.deepEqual(await ids(STORES.sales), ["s035"]);
  assert.deepEqual(await ids(STORES.saleItems), [4, "i-d1", "i-h1"]);
  const ana = (await rows(STORES.cashClosures)).find((row) => row.userId === "emp_ana");
  assert.deepEqual(Object.fromEntries(ana.productosIncluidos.map((row) => [row.idProducto, row.cantidadVendido])), { "p-ana": 3 });
});

test("one seller closing every open sale empties the sale and item stores and touches nothing else", async () => {
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
  await signInLocally(OWNER);
  await seed(STORES.sales, [sale("v1", "owner1", 10), sale("v2", "owner1", 20)]);
  await seed(STORES.saleItems, [item("k1", "v1", "p1", 1), item(7, "v2", "p1", 2), item("k3", "v2", "p2", 1)]);
  await seed(STORES.products, [{ id: "p1", kioscoId: TENANT, barcode: "p1", nombre: "Yerba", stock: 5 }]);

  const result = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(result.ok, true, result.error);
  assert.deepEqual(await ids(STORES.sales), []);
  assert.deepEqual(await ids(STORES.saleItems), []);
  assert.deepEqual(await ids(STORES.products), ["p1"]);
  const [closure] = await rows(STORES.cashClosures);
  assert.deepEqual(Object.fromEntries(closure.productosIncluidos.map((row) => [row.idProducto, row.cantidadVendido])), { p1: 3, p2: 1 });

  // The next day's sale is stored and closed as usual.
  await seed(STORES.sales, [sale("v3", "owner1", 30)]);
  await seed(STORES.saleItems, [item("k4", "v3", "p1", 1)]);
  const next = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(next.ok, true, next.error);
  assert.deepEqual(await ids(STORES.saleItems), []);
  assert.equal((await rows(STORES.cashClosures)).length, 2);
});

test("a day of three sellers whose sales alternate closes whole or not at all: a failed write leaves every row open, the retry takes each once", async () => {
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
  await signInLocally(OWNER);
  const sellers = ["owner1", "emp_ana", "emp_beto"];
  const day = Array.from({ length: 9 }, (_, n) => sale(`d${n}`, sellers[n % 3], 10 + n));
  await seed(STORES.sales, [...day, sale("d05x", "someone", 99, "another_business")]);
  await seed(STORES.saleItems, [...day.map((row, n) => item(`it-${row.id}`, row.id, `p${n % 2}`, 1)), item("it-d05x", "d05x", "p-other", 1, "another_business")]);
  await seed(STORES.cashMovements, [{ id: "m1", tenantId: TENANT, scopeKey: "emp_beto", usuarioUid: "emp_beto", tipo: "retiro_caja", monto: 5, closureId: "", createdAt: new Date().toISOString() }]);

  // The last seller's closure cannot be written (a full disk).
  const storeAdd = globalThis.IDBObjectStore.prototype.add;
  let closuresAdded = 0;
  globalThis.IDBObjectStore.prototype.add = function add(...args) {
    if (this.name === STORES.cashClosures && ++closuresAdded === 3) {
      throw new DOMException("Disco lleno", "QuotaExceededError");
    }
    return storeAdd.apply(this, args);
  };
  let failed;
  try {
    failed = await cash.closeTodayShift({ scope: "all" });
  } finally {
    globalThis.IDBObjectStore.prototype.add = storeAdd;
  }
  assert.equal(failed.ok, false);
  assert.equal(closuresAdded, 3);
  assert.deepEqual(await rows(STORES.cashClosures), []);
  assert.deepEqual(await ids(STORES.sales), ["d0", "d05x", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"]);
  assert.equal((await rows(STORES.saleItems)).length, 10);
  assert.deepEqual((await rows(STORES.cashMovements)).map((row) => row.closureId), [""]);

  cash.invalidateCashRuntimeCache();
  const retried = await cash.closeTodayShift({ scope: "all" });
  assert.equal(retried.ok, true, retried.error);
  const closures = await rows(STORES.cashClosures);
  assert.deepEqual(closures.map((closure) => [closure.userId, closure.salesCount]).sort(), [["emp_ana", 3], ["emp_beto", 3], ["owner1", 3]]);
  assert.equal(closures.reduce((sum, closure) => sum + Math.round(closure.totalCaja * 100), 0), (10 + 11 + 12 + 13 + 14 + 15 + 16 + 17 + 18 - 5) * 100);
  assert.deepEqual(await ids(STORES.sales), ["d05x"]);
  assert.deepEqual(await ids(STORES.saleItems), ["it-d05x"]);
  const beto = closures.find((closure) => closure.userId === "emp_beto");
  assert.deepEqual((await rows(STORES.cashMovements)).map((row) => row.closureId), [beto.id]);
});
