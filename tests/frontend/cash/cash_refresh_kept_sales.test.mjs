// The cash snapshot of a desktop-offline day read again and again while the day goes on, on a
// real (fake-indexeddb) database: the page keeps a copy of the sales store between refreshes, and
// after every change (a sale charged by the owner or an employee, a sale marked synced, a sale
// deleted, a close of one seller or of the whole day, a sale seeded by another path) each
// refresh shows what a refresh from a whole read of the store shows, to the cent.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { TENANT, OWNER, ANA, resetOfflineShop } from "../helpers/offline_shop.mjs";
import { seed } from "../helpers/local_records.mjs";

let page;
let cash;
let sales;
let db;
let productStore;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());


beforeEach(async () => {
  await resetOfflineShop(cash, [ANA, OWNER]);
  await productStore.upsertDesktopOfflineProducts([
    { id: "p1", kioscoId: TENANT, tenantId: TENANT, codigo: "0001", barcode: "0001", nombre: "Yerba", syncScope: "local_only", tipoVenta: "unidad", stock: 100, precioVenta: 100.1, precioCompra: 60 },
    { id: "p2", kioscoId: TENANT, tenantId: TENANT, codigo: "0002", barcode: "0002", nombre: "Galletitas", syncScope: "local_only", tipoVenta: "unidad", stock: 100, precioVenta: 0.7, precioCompra: 0.3 },
  ]);
});

function line(productId, quantity) {
  const price = productId === "p1" ? 100.1 : 0.7;
  return { productId, barcode: productId === "p1" ? "0001" : "0002", name: productId, saleType: "unidad", quantity, price, subtotal: Math.round(price * 100 * quantity) / 100, isCustom: false };
}

async function charge(lines, tipoPago, cashPart) {
  const total = lines.reduce((sum, entry) => sum + Math.round(entry.subtotal * 100), 0) / 100;
  const pagoEfectivo = tipoPago === "efectivo" ? total : tipoPago === "virtual" ? 0 : cashPart;
  const answer = await sales.chargeCompositeSale(lines, { tipoPago, pagoEfectivo, pagoVirtual: Math.round((total - pagoEfectivo) * 100) / 100, total });
  assert.equal(answer.ok, true, answer.error);
  return answer.saleId;
}

// What the screen takes from a snapshot: its rows and their figures.
function shown(snapshot) {
  assert.equal(snapshot.ok, true, snapshot.error);
  return {
    sales: snapshot.sales.map((row) => [row.id, row.userId, row.total, row.synced === true]),
    summary: snapshot.summary,
  };
}

// Another page of the business says it wrote the sales store: the next refresh reads it whole.
async function dropKeptCopy() {
  const otherPage = new BroadcastChannel("kestrova-store-writes");
  otherPage.postMessage({ stores: [STORES.sales] });
  otherPage.close();
  await new Promise((resolve) => setTimeout(resolve, 30));
}

// The refresh as the screen makes it, beside the same refresh from a whole read.
async function refreshAsBothWays() {
  const kept = shown(await cash.getCashSnapshotForToday());
  await dropKeptCopy();
  const whole = shown(await cash.getCashSnapshotForToday());
  assert.deepEqual(kept, whole);
  return kept;
}

test("a day's refreshes: charges by the owner and an employee, a sale marked synced, a deletion, each seller's close", async () => {
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: "1000" })).ok, true);
  let view = await refreshAsBothWays();
  assert.deepEqual(view.sales, []);

  const first = await charge([line("p1", 3), line("p2", 1)], "efectivo");
  view = await refreshAsBothWays();
  assert.deepEqual(view.sales, [[first, "owner1", 301, false]]);
  assert.deepEqual([view.summary.efectivoAmount, view.summary.expectedCashAmount], [301, 1301]);

  await signInLocally(ANA);
  const anas = await charge([line("p2", 3)], "mixto", 1);
  const anaView = await refreshAsBothWays();
  assert.deepEqual(anaView.sales, [[anas, "emp_ana", 2.1, false]]);
  await signInLocally(OWNER);
  view = await refreshAsBothWays();
  assert.deepEqual(view.sales.map((row) => row[0]).sort(), [first, anas].sort());
  assert.deepEqual([view.summary.efectivoAmount, view.summary.virtualAmount, view.summary.totalAmount], [302, 1.1, 303.1]);

  const second = await charge([line("p1", 1)], "virtual");
  view = await refreshAsBothWays();
  assert.equal(view.summary.virtualAmount, 101.2);
  // Changed in place: the count of sales stays.
  await db.markSalesAsSyncedByIds([first]);
  view = await refreshAsBothWays();
  assert.equal(view.sales.find((row) => row[0] === first)[3], true, "the sale marked synced shows so");
  assert.deepEqual([view.summary.salesCount, view.summary.efectivoAmount, view.summary.virtualAmount], [3, 302, 101.2]);

  assert.deepEqual(await cash.deleteCashSaleById(second, { synced: false }), { ok: true });
  view = await refreshAsBothWays();
  assert.deepEqual([view.summary.salesCount, view.summary.virtualAmount], [2, 1.1]);

  const closed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closed.ok, true, closed.error);
  view = await refreshAsBothWays();
  assert.deepEqual(view.sales, [[anas, "emp_ana", 2.1, false]], "only the employee's sale stays open");
  assert.deepEqual([view.summary.efectivoAmount, view.summary.virtualAmount], [1, 1.1]);

  const closedAll = await cash.closeTodayShift({ scope: "all" });
  assert.equal(closedAll.ok, true, closedAll.error);
  view = await refreshAsBothWays();
  assert.deepEqual(view.sales, []);
  assert.equal(view.summary.totalAmount, 0);

  const afterClose = await charge([line("p2", 2)], "efectivo");
  view = await refreshAsBothWays();
  assert.deepEqual(view.sales, [[afterClose, "owner1", 1.4, false]]);
  assert.equal(view.summary.efectivoAmount, 1.4);
});

test("sales written by other paths between refreshes: seeded, changed in place, of another business", async () => {
  await cash.getCashSnapshotForToday();
  const at = new Date();
  at.setHours(10, 0, 0, 0);
  const stored = (id, fields) => ({ id, kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 10, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: at.toISOString(), ...fields });
  await seed(STORES.sales, [stored("s1", { total: 10.1 }), stored("s2", { total: 20.2, userId: "emp_ana" }), stored("x", { kioscoId: "otro", total: 999 })]);
  let view = await refreshAsBothWays();
  assert.deepEqual([view.summary.salesCount, view.summary.efectivoAmount], [2, 30.3]);

  // Changed in place: paid otherwise, then taken by a closure that marks it closed.
  await seed(STORES.sales, [stored("s1", { total: 10.1, tipoPago: "virtual" })]);
  view = await refreshAsBothWays();
  assert.deepEqual([view.summary.efectivoAmount, view.summary.virtualAmount], [20.2, 10.1]);
  await seed(STORES.sales, [stored("s2", { total: 20.2, userId: "emp_ana", cajaCerrada: true })]);
  view = await refreshAsBothWays();
  assert.deepEqual(view.sales.map((row) => row[0]), ["s1"]);

  await signInLocally(ANA);
  assert.deepEqual((await refreshAsBothWays()).sales, []);
});

// ---------------------------------------------------------------------------------------------
// Every way the sales store is written, one at a time, after a refresh that left the page's copy
// in place: the next refresh shows exactly the open rows the store holds, with their cash and
// non-cash parts added in whole cents, whether the copy followed the write or had to go.

let dbCore;
let fiado;
let shifts;
let fullDisk;
let rawDatabase;
before(async () => {
  dbCore = await import("../../../frontend/js/core/storage/db_core.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  fullDisk = await import("../helpers/full_disk.mjs");
  ({ openRawDatabase: rawDatabase } = await import("../helpers/indexeddb.mjs"));
});

// A write of another connection (another page of the program), told or not over the channel.
async function writeInAnotherConnection(change, { tell }) {
  const other = await rawDatabase("quelmarDB");
  await new Promise((resolve, reject) => {
    const tx = other.transaction(STORES.sales, "readwrite");
    change(tx.objectStore(STORES.sales));
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  other.close();
  if (tell) {
    await dropKeptCopy();
  }
}

async function storedSale(id) {
  const db = await dbCore.openDatabase();
  return dbCore.requestToPromise(db.transaction(STORES.sales).objectStore(STORES.sales).get(id));
}

const cents = (amount) => Math.round(amount * 100);

// The day every case starts from: the owner's cash sale, Ana's mixed one, the owner's virtual one.
// Each row: [id, cash cents, non-cash cents].
async function openDay() {
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: "1000" })).ok, true);
  const a = await charge([line("p1", 3)], "efectivo");
  await signInLocally(ANA);
  const b = await charge([line("p2", 3)], "mixto", 1);
  await signInLocally(OWNER);
  const c = await charge([line("p1", 1)], "virtual");
  return { a: [a, 30030, 0], b: [b, 100, 110], c: [c, 0, 10010] };
}

const WRITE_PATHS = [
  ["a sale charged", async ({ a, b, c }) => {
    const d = await charge([line("p2", 2)], "efectivo");
    return [a, b, c, [d, 140, 0]];
  }],
  ["a charge refused by a full disk", async ({ a, b, c }) => {
    const disk = fullDisk.fillDisk();
    try {
      const answer = await sales.chargeCompositeSale([line("p2", 2)], { tipoPago: "efectivo", pagoEfectivo: 1.4, pagoVirtual: 0, total: 1.4 });
      assert.equal(answer.ok, false);
    } finally {
      disk.free();
    }
    return [a, b, c];
  }],
  ["a credit sale and its collection", async ({ a, b, c }) => {
    const client = await fiado.saveFiadoClient({ nombre: "Almacén Norte" });
    assert.equal(client.ok, true, client.error);
    const clienteId = client.idCliente;
    const sold = await fiado.createFiadoSale({ ticketId: "T-F1", clienteId, clienteNombre: "Almacén Norte", saleItems: [{ ...line("p1", 1), barcode: "0001" }] });
    assert.equal(sold.ok, true, sold.error);
    const paid = await fiado.registerFiadoPayment({ clienteId, aplicaciones: [{ fiadoSaleId: sold.fiadoSaleId, montoAplicado: 50.05 }], tipoPago: "mixto", pagoEfectivo: 50, pagoVirtual: 0.05 });
    assert.equal(paid.ok, true, paid.error);
    return [a, b, c, [paid.cobroId, 5000, 5]];
  }],
  ["a sale deleted by the owner", async ({ a, b, c }) => {
    assert.deepEqual(await cash.deleteCashSaleById(c[0], { synced: false }), { ok: true });
    return [a, b];
  }],
  ["the owner's own box closed", async ({ b }) => {
    const closed = await cash.closeTodayShift({ scope: "mine" });
    assert.equal(closed.ok, true, closed.error);
    return [b];
  }],
  ["the whole day closed", async () => {
    const closed = await cash.closeTodayShift({ scope: "all" });
    assert.equal(closed.ok, true, closed.error);
    return [];
  }],
  ["an employee's shift ended by the owner", async ({ a, c }) => {
    const ended = await shifts.endEmployeeShift("emp_ana", { session: OWNER });
    assert.equal(ended.ok, true, ended.error);
    return [a, c];
  }],
  ["sales marked synced, then removed once the cloud closed them", async ({ a, b, c }) => {
    assert.equal(await db.markSalesAsSyncedByIds([a[0], b[0]]), 2);
    assert.equal((await refreshAsBothWays()).sales.filter((row) => row[3]).length, 2);
    assert.equal(await db.deleteSalesAndItemsBySaleIds([b[0]]), 1);
    return [a, c];
  }],
  ["a backup restored over the day", async ({ a, b }) => {
    // The file holds the owner's first sale paid otherwise, Ana's sale and one the day lacks.
    const first = await storedSale(a[0]);
    const anas = await storedSale(b[0]);
    const restoredSale = { ...anas, id: "restored-1", total: 12.34, tipoPago: "efectivo", pagoEfectivo: 12.34, pagoVirtual: 0 };
    await db.replaceLocalDatabaseStores(
      { [STORES.sales]: [{ ...first, tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 300.3 }, anas, restoredSale], [STORES.saleItems]: [] },
      { businessId: TENANT, productBusinessId: TENANT },
    );
    return [[a[0], 0, 30030], b, ["restored-1", 1234, 0]];
  }],
  ["another page's change of a sale in place, told over the channel", async ({ a, b, c }) => {
    const anas = await storedSale(b[0]);
    await writeInAnotherConnection((store) => store.put({ ...anas, cajaCerrada: true }), { tell: true });
    return [a, c];
  }],
  ["another connection's added and removed rows, not told", async ({ a, b, c }) => {
    const first = await storedSale(a[0]);
    await writeInAnotherConnection(
      (store) => {
        store.put({ ...first, id: "other-1", total: 5, tipoPago: "efectivo", pagoEfectivo: 5, pagoVirtual: 0 });
        store.put({ ...first, id: "other-2", total: 6, tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 6 });
        store.delete(c[0]);
      },
      { tell: false },
    );
    return [a, b, ["other-1", 500, 0], ["other-2", 0, 600]];
  }],
  ["a write that aborts half way", async ({ a, b, c }) => {
    await assert.rejects(
      db.runLocalWriteTransaction([STORES.sales], (tx) => {
        tx.objectStore(STORES.sales).delete(a[0]);
        tx.objectStore(STORES.sales).put({ id: "never", kioscoId: TENANT, userId: "owner1", total: 1, pagoEfectivo: 1, createdAt: new Date().toISOString() });
        throw new Error("corte a mitad de camino");
      }),
      /corte a mitad de camino/,
    );
    return [a, b, c];
  }],
];

for (const [name, write] of WRITE_PATHS) {
  test(`kept copy after ${name}: the next refresh shows the store's open rows, to the cent`, async () => {
    const day = await openDay();
    await refreshAsBothWays();
    // The copy is in place: the shared read answers the same frozen list again.
    const kept = await dbCore.readWholeStoreShared(STORES.sales);
    assert.equal(await dbCore.readWholeStoreShared(STORES.sales), kept);

    const expected = await write(day);
    const firstRefresh = shown(await cash.getCashSnapshotForToday());
    const view = await refreshAsBothWays();
    assert.deepEqual(firstRefresh, view, "the refresh right after the write is the one from a whole read");
    assert.deepEqual(view.sales.map((row) => row[0]).sort(), expected.map((row) => row[0]).sort());
    const cashCents = expected.reduce((sum, row) => sum + row[1], 0);
    const otherCents = expected.reduce((sum, row) => sum + row[2], 0);
    assert.deepEqual(
      [cents(view.summary.efectivoAmount), cents(view.summary.virtualAmount), cents(view.summary.totalAmount)],
      [cashCents, otherCents, cashCents + otherCents],
    );
  });
}
