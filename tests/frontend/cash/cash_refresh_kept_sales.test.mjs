// The cash snapshot of a desktop-offline day read again and again while the day goes on, on a
// real (fake-indexeddb) database: the page keeps a copy of the sales store between refreshes, and
// after every change (a sale charged by the owner or an employee, a sale marked synced, a sale
// deleted, a close of one seller or of the whole day, a sale seeded by another path) each
// refresh shows what a refresh from a whole read of the store shows, to the cent.

import "../support/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../support/dom.mjs";
import { deleteDatabase } from "../support/indexeddb.mjs";
import { signInLocally } from "../support/local_session.mjs";
import { seed } from "../support/local_records.mjs";

let page;
let cash;
let sales;
let db;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/db.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

const TENANT = "offline_business_1";
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia" };
const ANA = { authMode: "desktop_offline", localOnly: true, userId: "emp_ana", tenantId: TENANT, role: "empleado", username: "Ana" };

beforeEach(async () => {
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
  await signInLocally(ANA);
  await signInLocally(OWNER);
  await db.upsertDesktopOfflineProducts([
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
