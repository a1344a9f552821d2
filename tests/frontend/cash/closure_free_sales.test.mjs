// A close that takes free sales ("ventas libres") with the stock sales, through the real cash
// services on a desktop-offline shop: the closures list row, the closure's detail and the close's
// own message give the same total and cash to hand over, and the row says what the free sales were.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { TENANT, OWNER, resetDesktopOfflineShop } from "../helpers/offline_shop.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let cash;
let sales;
let db;
let productStore;
let ui;
let view;
let actions;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  // The cash screen's markup the renderers draw into.
  const doc = page.document;
  const table = doc.createElement("table");
  table.append(Object.assign(doc.createElement("tbody"), { id: "cash-closures-table-body" }));
  doc.body.append(table, Object.assign(doc.createElement("span"), { id: "cash-closure-status" }));
  cash = await import("../../../frontend/js/cash/cash.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  ui = await import("../../../frontend/js/panel/ui.js");
  view = await import("../../../frontend/js/cash/cash_detail_view.js");
  actions = await import("../../../frontend/js/cash/cash_actions.js");
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetDesktopOfflineShop(cash, [OWNER]);
  await productStore.upsertDesktopOfflineProducts([
    { id: "p1", kioscoId: TENANT, tenantId: TENANT, codigo: "779001", barcode: "779001", nombre: "Yerba", stock: 20, precioVenta: 1350, precioCompra: 900, tipoVenta: "unidad", syncScope: "local_only" },
  ]);
});

const yerba = { saleItemId: "p1", productId: "p1", barcode: "779001", name: "Yerba", saleType: "unidad", quantity: 1, price: 1350, subtotal: 1350, isCustom: false };
const free = (price) => ({ saleItemId: `custom_${price}`, productId: `custom_${price}`, barcode: "CUSTOM", name: "Servicio", saleType: "custom", quantity: 1, price, subtotal: price, isCustom: true });

async function charge(lines, payment) {
  const total = lines.reduce((sum, line) => sum + line.subtotal, 0);
  const answer = await sales.chargeCompositeSale(lines, { tipoPago: payment, pagoEfectivo: payment === "efectivo" ? total : 0, pagoVirtual: payment === "virtual" ? total : 0, total });
  assert.equal(answer.ok, true, answer.error);
}

const cellsOf = (row) => Object.fromEntries([...row.querySelectorAll("td")].map((cell) => [cell.dataset.label, cell.textContent]));

// [case, free sales as [amount, payment], close's total, row's total cell, cash, non-cash]
const CLOSES = [
  ["a free sale in cash", [[800, "efectivo"]], "$3150.00", "$3150.00Incluye ventas libres $800.00", "$3150.00", "$0.00"],
  ["free sales in cash and non-cash", [[800, "efectivo"], [200, "virtual"]], "$3350.00", "$3350.00Incluye ventas libres $1000.00", "$3150.00", "$200.00"],
  ["no free sale", [], "$2350.00", "$2350.00", "$2350.00", "$0.00"],
];

for (const [name, freeSales, announced, totalCell, cashCell, virtualCell] of CLOSES) {
  test(`the closures list, the closure's detail and the close's message agree: ${name}`, async () => {
    await signInLocally(OWNER);
    const started = await cash.startEmployerCashbox({ inicioCaja: 1000 });
    assert.equal(started.ok, true, started.error);
    await charge([yerba], "efectivo");
    for (const [amount, payment] of freeSales) {
      await charge([free(amount)], payment);
    }
    const closed = await cash.closeTodayShift({ scope: "mine" });
    assert.equal(closed.ok, true, closed.error);
    assert.equal(actions.describeOwnCloseResult(closed), `Tu caja fue cerrada. Total: ${announced}.`);

    const snapshot = await cash.getCashSnapshotForToday();
    assert.equal(snapshot.ok, true, snapshot.error);
    ui.renderCashClosuresTable(snapshot.recentClosures);
    const rows = [...page.document.querySelectorAll("#cash-closures-table-body tr.cash-closure-row")];
    assert.equal(rows.length, 1);
    const cells = cellsOf(rows[0]);
    assert.deepEqual([cells.Total, cells.Efectivo, cells.Virtual, cells.Inicio], [totalCell, cashCell, virtualCell, "$1000.00"]);
    ui.renderCashClosureStatus(snapshot.todayClosure);
    assert.match(page.document.getElementById("cash-closure-status").textContent, new RegExp(`Monto: \\${announced}\\.$`));

    // The detail reads the free sales of the closure it is given, as the overlay does.
    const [closure] = snapshot.recentClosures;
    const detail = view.summarizeClosureFreeSales(closure, await db.getCustomClosuresCreatedAt(TENANT, closure.createdAt));
    const lines = Object.fromEntries(view.closureFreeSalesLines(detail).map(([label, amount]) => [label, `$${amount.toFixed(2)}`]));
    if (freeSales.length > 0) {
      assert.deepEqual([lines["Total con ventas libres"], lines["Efectivo entregar con ventas libres"]], [announced, cashCell]);
    } else {
      assert.deepEqual(lines, {});
    }
  });
}
