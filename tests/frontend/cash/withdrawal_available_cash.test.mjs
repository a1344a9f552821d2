// The cash a withdrawal may take, on a real (fake-indexeddb) database: the withdrawal reads the
// day's sales from the page's kept copy of the sales store when that copy is the store its own
// transaction found. After every kind of write over a day (sales charged, a sale deleted, a
// collection, withdrawals, another page's sale, a restore of an older backup, the close) the
// figure it tests against equals a whole recomputation from the stores, to the cent.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { openRawDatabase } from "../helpers/indexeddb.mjs";
import { TENANT, OWNER, resetOfflineShop } from "../helpers/offline_shop.mjs";
import { seed } from "../helpers/local_records.mjs";

let page;
let cash;
let sales;
let db;
let copies;
let acting;
let STORES;
let DB_NAME;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  copies = await import("../../../frontend/js/core/storage/store_copies.js");
  acting = await import("../../../frontend/js/core/session/acting_session.js");
  ({ STORES, DB_NAME } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetOfflineShop(cash, [OWNER]);
});

const today = (hour) => {
  const date = new Date();
  date.setHours(hour, 0, 0, 0);
  return date.toISOString();
};

const sale = (id, tipoPago, total, extra = {}) => ({ id, kioscoId: TENANT, userId: "owner1", tipoPago, total, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: today(9), ...extra });

// What the withdrawal tests against: a withdrawal larger than any drawer is refused with it.
async function availableForWithdrawal(step = "") {
  const refused = await cash.registerCashMovement({ monto: 99999999, descripcion: "Sonda" });
  const found = /Disponible: \$(-?\d+\.\d{2})\.$/.exec(refused.error ?? "");
  assert.ok(found, `${step}: refused with the available cash: ${JSON.stringify(refused)}`);
  return found[1];
}

// The same figure recomputed from whole reads of the stores, with no copy kept by the page.
async function recomputed() {
  copies.dropAllStoreCopies();
  const session = await acting.resolveActingSession();
  const source = await cash.resolveOwnWithdrawalSource();
  return (await cash.computeAvailableCashForSource(session, source)).toFixed(2);
}

async function assertAvailable(expected, step) {
  const figure = await availableForWithdrawal(step);
  assert.equal(figure, await recomputed(), step);
  assert.equal(figure, expected, step);
}

test("after each write of a day the withdrawal's available cash is the whole recomputation, to the cent", async () => {
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1000 })).ok, true);
  await seed(STORES.sales, [
    sale("v1", "efectivo", 500.1),
    sale("v2", "virtual", 300),
    sale("v3", "mixto", 100, { pagoEfectivo: 30.05, pagoVirtual: 69.95 }),
    sale("v-closed", "efectivo", 9999, { cajaCerrada: true }),
    sale("v-other", "efectivo", 7777, { kioscoId: "otro" }),
    sale("v-ana", "efectivo", 123, { userId: "emp_ana" }),
  ]);
  // No copy yet: the withdrawal reads the sales whole, and that read becomes the copy.
  await assertAvailable("1530.15", "the day as seeded");
  const backup = await db.exportLocalDatabaseSnapshot({ storeNames: [STORES.sales, STORES.cashMovements, STORES.fiadoPayments, STORES.customSales] });

  // Sales charged one after another: the copy follows each.
  await seed(STORES.sales, [sale("v4", "efectivo", 20.2)]);
  await seed(STORES.sales, [sale("v5", "mixto", 50, { pagoEfectivo: 10, pagoVirtual: 40 })]);
  await assertAvailable("1560.35", "after two sales");

  // A sale changed in place and one deleted.
  await seed(STORES.sales, [sale("v4", "efectivo", 25.2)]);
  assert.deepEqual(await cash.deleteCashSaleById("v1", { synced: false }), { ok: true });
  await assertAvailable("1065.25", "after a change and a deletion");

  // A collection in cash and a custom sale.
  await seed(STORES.fiadoPayments, [
    { id: "cobro1", cobroId: "cobro1", cashSaleId: "VFIADO-COBRO-1", businessId: TENANT, clienteId: "cl1", usuarioUidCobro: "owner1", tipoPago: "efectivo", pagoEfectivo: 150.5, pagoVirtual: 0, totalCobrado: 150.5, cajaCerrada: false, cashClosedKey: 0, createdAt: today(10) },
  ]);
  await seed(STORES.customSales, [{ id: "c1", idVentaCustom: "c1", ticketId: "tk1", tenantId: TENANT, userId: "owner1", total: 70, pagoEfectivo: 70, pagoVirtual: 0, estado: "confirmed", cajaCerradaCustom: false, createdAt: today(11) }]);
  await assertAvailable("1285.75", "after a collection and a custom sale");

  // Withdrawals: the second one is tested against what the first left.
  assert.equal((await cash.registerCashMovement({ monto: "285,75", descripcion: "Proveedor" })).ok, true);
  await assertAvailable("1000.00", "after a withdrawal");
  const overdrawn = await cash.registerCashMovement({ monto: "1000,01", descripcion: "Otro" });
  assert.equal(overdrawn.error, "No puedes retirar $1000.01. Disponible: $1000.00.");

  // Another page of the program charges a sale: its transaction writes the sales' stamp, and
  // this page has not heard of it yet.
  const other = await openRawDatabase(DB_NAME);
  await new Promise((resolve, reject) => {
    const tx = other.transaction([STORES.sales, STORES.offlineSettings], "readwrite");
    tx.objectStore(STORES.sales).put(sale("v-otra-pagina", "efectivo", 44.44));
    tx.objectStore(STORES.offlineSettings).put({ id: "storeWriteStamp::sales", stamp: "otra-pagina" });
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  other.close();
  await assertAvailable("1044.44", "after another page's sale");

  // An older backup restored: the sales and withdrawals of the morning come back.
  await db.replaceLocalDatabaseStores(backup.stores ?? backup, { productBusinessId: TENANT });
  await assertAvailable("1530.15", "after restoring the morning's backup");

  // The close takes every open row; the next box starts from its own start cash.
  const closed = await cash.closeTodayShift({ scope: "all" });
  assert.equal(closed.ok, true, closed.error);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 50 })).ok, true);
  await assertAvailable("50.00", "after the close, a new box");
});

test("another page's sale written between this page's writes is counted: the copy is not carried over it", async () => {
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 100 })).ok, true);
  await seed(STORES.sales, [sale("v1", "efectivo", 10)]);
  await assertAvailable("110.00", "the first sale");
  const other = await openRawDatabase(DB_NAME);
  await new Promise((resolve, reject) => {
    const tx = other.transaction([STORES.sales, STORES.offlineSettings], "readwrite");
    // Changed in place: the number of rows stays.
    tx.objectStore(STORES.sales).put(sale("v1", "efectivo", 15));
    tx.objectStore(STORES.offlineSettings).put({ id: "storeWriteStamp::sales", stamp: "otra-pagina" });
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  other.close();
  // This page writes a sale of its own before it reads again.
  await seed(STORES.sales, [sale("v2", "efectivo", 1)]);
  assert.equal(await availableForWithdrawal(), "116.00");
  assert.equal(await recomputed(), "116.00");
});
