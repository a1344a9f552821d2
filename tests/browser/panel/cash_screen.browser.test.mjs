// The cash screen of a desktop-offline business in real Chromium: a business set up through the
// sign-in page, a day of sales with a withdrawal and closures of this month and the last, then
// the screen: the open cash by box, the closures by month, a closure's detail with its products
// report, and a sale's detail. Screenshots at both window sizes under test-artifacts/cash.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { screenshots, setUpOfflineBusiness } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

const shoot = screenshots("cash");

async function setUpBusiness(browser = harness) {
  const page = await browser.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await setUpOfflineBusiness(page);
  return page;
}

// A day of the business through the real services, and two closures written as a close leaves
// them (this month's with its product aggregate, and one of the previous month).
async function seedDay(page) {
  return page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const productStore = await import("/js/products/product_store.js");
    const auth = await import("/js/core/session/auth.js");
    const sales = await import("/js/sales/sales.js");
    const cash = await import("/js/cash/cash.js");
    const { STORES } = await import("/js/core/config.js");
    const session = auth.getCurrentSession();
    const business = session.tenantId || session.kioscoId;
    await productStore.upsertDesktopOfflineProducts([
      { id: "p1", kioscoId: business, tenantId: business, codigo: "7790001", barcode: "7790001", nombre: "Yerba Suave 1kg", syncScope: "local_only", tipoVenta: "unidad", stock: 40, precioVenta: 2500, precioCompra: 1500 },
      { id: "p2", kioscoId: business, tenantId: business, codigo: "7790002", barcode: "7790002", nombre: "Galletitas <b>Dulces</b>", syncScope: "local_only", tipoVenta: "unidad", stock: 40, precioVenta: 800, precioCompra: 450 },
    ]);
    const line = (id, code, name, quantity, price) => ({ productId: id, barcode: code, name, saleType: "unidad", quantity, price, subtotal: price * quantity, isCustom: false });
    const opened = await cash.startEmployerCashbox({ inicioCaja: "5.000,00" });
    const first = await sales.chargeCompositeSale([line("p1", "7790001", "Yerba Suave 1kg", 2, 2500)], { tipoPago: "efectivo", pagoEfectivo: 5000, pagoVirtual: 0, total: 5000 });
    const second = await sales.chargeCompositeSale([line("p2", "7790002", "Galletitas <b>Dulces</b>", 3, 800)], { tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 2400, total: 2400 });
    const withdrawal = await cash.registerCashMovement({ monto: "1200,50", descripcion: "Pago a proveedor <i>Lacteos</i>" });
    const now = new Date();
    const earlier = new Date(now);
    earlier.setHours(Math.max(0, now.getHours() - 3), 5, 0, 0);
    const lastMonth = new Date(now.getFullYear(), now.getMonth() - 1, 12, 20, 30);
    const closure = (id, createdAt, extra) => ({
      id,
      closureKey: `${business}::${createdAt.toISOString().slice(0, 10)}::${session.userId}::${id}`,
      kioscoId: business,
      tenantId: business,
      userId: session.userId,
      username: "Lucia Paz",
      role: "empleador",
      dateKey: createdAt.toISOString().slice(0, 10),
      createdAt: createdAt.toISOString(),
      synced: false,
      fiadoPaymentsCount: 0,
      ...extra,
    });
    await db.runLocalWriteTransaction([STORES.cashClosures], (tx) => {
      const store = tx.objectStore(STORES.cashClosures);
      store.put(
        closure("K-today", earlier, {
          salesCount: 4,
          totalAmount: 9100,
          inicioCaja: 3000,
          efectivoVentas: 6700,
          retirosCaja: 500,
          efectivoEntregar: 9200,
          virtualEntregar: 2400,
          profitAmount: 3450,
          movimientosCajaResumen: [{ createdAt: earlier.toISOString(), usuarioNombre: "Lucia Paz", descripcion: "Hielo", monto: 500 }],
          productosIncluidos: [
            { idProducto: "p1", recordType: "stock", cantidadVendido: 3, ingresoTotal: 7500, costoTotal: 4500 },
            { idProducto: "p2", recordType: "stock", cantidadVendido: 2, ingresoTotal: 1600, costoTotal: 900 },
            { idProducto: "CUSTOM", recordType: "custom", cantidadVendido: 1, ingresoTotal: 300 },
          ],
        }),
      );
      store.put(closure("K-old", lastMonth, { salesCount: 9, totalAmount: 15000, inicioCaja: 2000, efectivoVentas: 12000, efectivoEntregar: 14000, virtualEntregar: 3000, profitAmount: 5000 }));
    });
    return { opened: opened.ok, first: first.ok, second: second.ok, withdrawal: withdrawal.ok, secondId: second.saleId };
  });
}

const text = (page, selector) => page.textContent(selector);

test("the cash screen: open cash by box, closures by month, a closure's products report and a sale's detail", async () => {
  const page = await setUpBusiness();
  const seeded = await seedDay(page);
  assert.deepEqual([seeded.opened, seeded.first, seeded.second, seeded.withdrawal], [true, true, true, true]);

  // An account of last year, so the month list reaches back past this month.
  await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.currentUser.accountCreatedAt = new Date(new Date().getFullYear() - 1, 0, 15).toISOString();
  });
  await page.click("#mode-cash");
  await page.waitForFunction(() => document.querySelectorAll("#cash-sales-table-body tr.cash-sale-row").length === 2);
  // 5000 start + 5000 cash sales - 1200.50 withdrawn.
  assert.equal(await text(page, "#cash-total-amount"), "$8799.50");
  assert.equal(await text(page, "#cash-profit-amount"), "****");
  assert.equal(await text(page, "#cash-detail-withdrawals-amount"), "$1200.50 retiros caja");
  assert.equal(await page.isVisible("#cash-shift-employees-wrap"), true);
  assert.equal(await text(page, "#cash-shift-employees-grid .is-selected strong"), "TODAS LAS CAJAS");
  assert.equal(await page.isVisible("#close-shift-btn"), false);
  await shoot(page, "cash-open-summary");

  await page.click('#cash-shift-employees-grid [data-cash-view-kind="owner"]');
  await page.waitForFunction(() => document.getElementById("cash-scope-label").textContent === "Caja empleador");
  assert.equal(await text(page, "#close-my-sales-btn"), "CERRAR CAJA EMPLEADOR");
  assert.equal(await page.isVisible("#cash-edit-start-btn"), true);
  await page.click("#cash-privacy-toggle");
  assert.equal(await text(page, "#cash-profit-amount"), "$3050.00");
  await page.click("#cash-movements-toggle-btn");
  assert.equal(await text(page, "#cash-movements-table-body td:nth-child(3)"), "Pago a proveedor <i>Lacteos</i>");
  await shoot(page, "cash-owner-box-movements");

  // The sale's detail, with its products read from the local store.
  await page.click("#cash-sales-toggle-btn");
  await page.click(`#cash-sales-table-body [data-view-sale-detail-id="${seeded.secondId}"]`);
  await page.waitForFunction(() => document.querySelectorAll("#cash-sale-detail-grid .cash-detail-section td").length > 0);
  const saleCells = await page.$$eval("#cash-sale-detail-grid .cash-detail-section td", (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(saleCells, ["7790002", "Galletitas <b>Dulces</b>", "3", "$800.00", "$2400.00"]);
  await shoot(page, "cash-sale-detail");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.getElementById("cash-sale-detail-overlay").classList.contains("hidden"));

  // This month's closures, whatever box is selected; the closure's detail with its report.
  await page.click("#cash-closures-toggle-btn");
  assert.equal(await page.isVisible("#cash-closures-month-select"), true);
  assert.equal(await page.$$eval("#cash-closures-table-body tr.cash-closure-row", (rows) => rows.length), 1);
  await shoot(page, "cash-closures-month");
  await page.click("#cash-closures-table-body [data-view-closure-detail]");
  await page.waitForFunction(() => !document.getElementById("cash-closure-detail-export-pdf-btn").classList.contains("hidden"));
  const productRows = await page.$$eval(".cash-closure-products tbody tr", (rows) => rows.map((row) => [...row.cells].slice(0, 5).map((cell) => cell.textContent)));
  assert.deepEqual(productRows, [
    ["7790001", "Yerba Suave 1kg", "3", "$2500.00", "$7500.00"],
    ["7790002", "Galletitas <b>Dulces</b>", "2", "$800.00", "$1600.00"],
  ]);
  assert.match(await text(page, "#cash-closure-detail-grid .cash-detail-narrative"), /^Según el agregado del cierre figuran 5 unidades en 4 operaciones de caja\./);
  assert.ok((await page.$$eval(".cash-detail-warning", (nodes) => nodes.map((node) => node.textContent))).includes("Los ítems CUSTOM se omiten del ranking de productos de stock."));
  assert.equal(await page.isVisible("#cash-closure-audit-panel"), true);
  await shoot(page, "cash-closure-detail");
  await page.click("#cash-closure-detail-close-action-btn");

  // The previous month.
  const previous = await page.evaluate(() => {
    const now = new Date();
    const date = new Date(now.getFullYear(), now.getMonth() - 1, 1);
    return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}`;
  });
  const monthValues = await page.$$eval("#cash-closures-month-select option", (options) => options.map((option) => option.value));
  assert.ok(monthValues.length >= 13 && monthValues.includes(previous), monthValues.join(","));
  await page.selectOption("#cash-closures-month-select", previous);
  await page.waitForFunction(() => document.getElementById("cash-closure-status").textContent.startsWith("Mostrando historial de"));
  assert.deepEqual(await page.$$eval("#cash-closures-table-body tr.cash-closure-row", (rows) => rows.map((row) => row.dataset.cashClosureId)), ["K-old"]);
  await shoot(page, "cash-closures-previous-month");
});

// A long day: the sales table draws a page of rows and more as it is scrolled, while the counts
// and totals are those of every sale of the day.
test("a long day's sales table is drawn a page at a time; counts and totals cover every sale", async (t) => {
  // A browser of its own: the business is set up afresh.
  const browser = await startBrowserHarness();
  t.after(() => browser.close());
  const page = await setUpBusiness(browser);
  const seeded = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const productStore = await import("/js/products/product_store.js");
    const auth = await import("/js/core/session/auth.js");
    const sales = await import("/js/sales/sales.js");
    const cash = await import("/js/cash/cash.js");
    const session = auth.getCurrentSession();
    const business = session.tenantId || session.kioscoId;
    await productStore.upsertDesktopOfflineProducts([
      { id: "p1", kioscoId: business, tenantId: business, codigo: "7790001", barcode: "7790001", nombre: "Yerba Suave 1kg", syncScope: "local_only", tipoVenta: "unidad", stock: 900, precioVenta: 2500, precioCompra: 1500 },
    ]);
    const opened = await cash.startEmployerCashbox({ inicioCaja: "1.000,00" });
    const first = await sales.chargeCompositeSale(
      [{ productId: "p1", barcode: "7790001", name: "Yerba Suave 1kg", saleType: "unidad", quantity: 1, price: 2500, subtotal: 2500, isCustom: false }],
      { tipoPago: "efectivo", pagoEfectivo: 2500, pagoVirtual: 0, total: 2500 },
    );
    const template = await db.getRecord("sales", first.saleId);
    // 249 more sales of the same day, each a minute older than the last, 10.01 each in cash.
    const started = new Date(template.createdAt).getTime();
    for (let index = 1; index < 250; index += 1) {
      const id = `long-day-${String(index).padStart(3, "0")}`;
      await db.putRecord("sales", { ...template, id, ticketId: id, total: 10.01, pagoEfectivo: 10.01, pagoVirtual: 0, createdAt: new Date(started - index * 1000).toISOString() });
    }
    return { opened: opened.ok, first: first.ok, oldestId: "long-day-249" };
  });
  assert.deepEqual([seeded.opened, seeded.first], [true, true]);

  await page.click("#mode-cash");
  await page.waitForFunction(() => document.querySelectorAll("#cash-sales-table-body tr.cash-sale-row").length > 0);
  await page.waitForTimeout(100);
  const rowCount = () => page.$$eval("#cash-sales-table-body tr.cash-sale-row", (rows) => rows.length);
  assert.equal(await rowCount(), 100);
  assert.equal(await text(page, "#cash-sales-count"), "250");
  assert.equal(await text(page, "#cash-sales-toggle-btn strong"), "250");
  // 1000 start + 2500 + 249 x 10.01 in cash.
  assert.equal(await text(page, "#cash-total-amount"), "$5992.49");

  // Scrolling towards the end draws the next pages, up to the oldest sale.
  for (const expected of [200, 250]) {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.waitForFunction((count) => document.querySelectorAll("#cash-sales-table-body tr.cash-sale-row").length === count, expected);
  }
  assert.equal(await page.$eval("#cash-sales-table-body tr.cash-sale-row:last-child", (row) => row.dataset.cashSaleId), seeded.oldestId);

  // A refresh keeps the rows scrolled to.
  await page.click("#refresh-cash-btn");
  await page.waitForFunction(() => !document.getElementById("refresh-cash-btn").classList.contains("btn-loading"));
  assert.equal(await rowCount(), 250);
});
