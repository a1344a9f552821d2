// Enter in a dialog's last field does what the dialog's main button does, in real Chromium with
// the panel's style sheet on a desktop-offline business, every key a real key press: the cash
// the customer hands over ends the sale, so does the cash handed in a mixed payment, and the free
// line's price adds the line. While the amount does not read (or falls short) Enter ends nothing.
// In the dialogs and sections with one field Enter does what their button does: the credit
// collection's amount records it, the printer's business name saves the settings, and the
// closure's change amount searches.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { chargeOnCredit, createProduct, openFiadoSection, readStore, setUpOfflineBusiness, textIs, waitForPanel } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

async function typeInto(page, selector, typed) {
  await page.fill(selector, "");
  await page.locator(selector).pressSequentially(typed);
}

async function openCheckout(page, code = "7790005000017") {
  await page.fill("#sale-scan-input", code);
  await page.keyboard.press("Enter");
  await page.waitForFunction((scanned) => document.querySelector("#sale-table-body tr td")?.textContent === scanned, code);
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
}

const overlayShown = (page) => page.evaluate(() => !document.getElementById("sale-payment-overlay").classList.contains("hidden"));
const saleCount = async (page) => (await readStore(page, "sales")).length;

// The payment dialog still open and no sale stored beyond the `sales` there were.
async function paymentStillOpen(page, sales) {
  assert.equal(await overlayShown(page), true);
  assert.equal(await saleCount(page), sales);
}

// The payment dialog closed on one new sale, which it answers.
async function saleMade(page, sales) {
  await page.waitForFunction(() => document.getElementById("sale-payment-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  const all = await readStore(page, "sales");
  assert.equal(all.length, sales + 1);
  return all.at(-1);
}

const CASES = [
  {
    name: "Con cuanto paga el cliente",
    field: "#sale-payment-customer-amount",
    async open(page) {
      await openCheckout(page);
      await page.uncheck("#sale-payment-exact");
    },
    notYet: ["", "1.000", "1.155,5"],
    enough: "2.000",
    notDone: paymentStillOpen,
    async done(page, sales) {
      assert.equal((await saleMade(page, sales)).efectivoRecibidoCentavos, 200000);
    },
  },
  {
    name: "Efectivo entregado por el cliente (mixto)",
    field: "#sale-payment-mixed-handed",
    async open(page) {
      await openCheckout(page);
      await page.click("#sale-payment-type-mixto");
      await typeInto(page, "#sale-payment-mixed-cash", "1.000");
    },
    notYet: ["500", "1.000,5"],
    enough: "1.500",
    notDone: paymentStillOpen,
    async done(page, sales) {
      const sale = await saleMade(page, sales);
      assert.deepEqual([sale.tipoPago, sale.efectivoRecibidoCentavos], ["mixto", 150000]);
    },
  },
  {
    name: "Valor en pesos (entero)",
    field: "#sale-custom-price",
    async open(page) {
      await page.click("#sale-custom-toggle-btn");
      await page.fill("#sale-custom-name", "Flete");
    },
    notYet: ["abc"],
    enough: "1.500",
    async notDone(page) {
      assert.equal(await page.textContent("#sale-total"), "$0.00");
    },
    async done(page) {
      await textIs(page, "#sale-custom-feedback", "Item custom agregado: Flete.");
      assert.equal(await page.textContent("#sale-total"), "$1500.00");
    },
  },
];

test("Enter in a dialog's last field does what its main button does, once the amount reads", { timeout: 180000 }, async () => {
  const page = await harness.openPage("/index.html");
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    return dialog.dismiss();
  });
  await setUpOfflineBusiness(page, { business: "Kiosco Eva", owner: "Eva Rios", email: "eva@example.com" });
  await createProduct(page, { code: "7790005000017", name: "Aceite", price: "1155,50", cost: 800, stock: 20 });
  await page.click("#mode-sell");

  for (const entry of CASES) {
    const sales = await saleCount(page);
    await entry.open(page);
    for (const typed of entry.notYet) {
      await typeInto(page, entry.field, typed);
      await page.keyboard.press("Enter");
      await page.waitForTimeout(300);
      await entry.notDone(page, sales);
    }
    await typeInto(page, entry.field, entry.enough);
    await page.keyboard.press("Enter");
    await entry.done(page, sales);
  }

  assert.deepEqual(dialogs, []);
  assert.deepEqual(harness.consoleErrors(page), []);
});

// The shell's printing commands as a fake shell answers them, so the printer section is on.
function fakePrinterShellScript() {
  window.__KESTROVA_INTERNALS__ = {};
  window.__KESTROVA__ = {
    core: {
      invoke: async (command) => {
        if (command === "list_available_printers") return { defaultPrinterName: "POS-80", printers: [{ name: "POS-80", isDefault: true }] };
        if (command === "desktop_get_default_pdf_output_directories") {
          return { caja: "/tmp/k/caja", custom: "/tmp/k/custom", fiado: "/tmp/k/fiado", metricas: "/tmp/k/metricas", stock: "/tmp/k/stock", ventas: "/tmp/k/ventas" };
        }
        return null;
      },
    },
  };
}

test("Enter in a one-field dialog or section: the credit collection, the printer's business name, the closure's change", { timeout: 180000 }, async (t) => {
  // A browser of its own: the business the test before set up would open the panel at once.
  const browser = await startBrowserHarness();
  t.after(() => browser.close());
  const page = await browser.openPage("/index.html");
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    return dialog.dismiss();
  });
  await setUpOfflineBusiness(page, { business: "Kiosco Ines", owner: "Ines Gil", email: "ines@example.com" });
  await page.addInitScript(fakePrinterShellScript);
  await page.reload();
  await waitForPanel(page);
  await createProduct(page, { code: "7790005000024", name: "Vino", price: "3.000", cost: 1000, stock: 20 });

  // "Monto a cobrar" of Cobrar FIADO: a credit sale of $3000, then $2500.50 of it collected.
  await openFiadoSection(page);
  await page.fill("#fiado-client-name", "Rosa");
  await page.click("#fiado-client-save-btn");
  await textIs(page, "#fiado-client-feedback", "Cliente FIADO guardado correctamente.");
  await page.click("#mode-sell");
  await openCheckout(page, "7790005000024");
  await chargeOnCredit(page);
  await openFiadoSection(page);
  await page.waitForFunction(() => document.querySelector("#fiado-clients-table-body tr.fiado-client-row td:nth-child(4)")?.textContent === "$3000.00");
  await page.click('#fiado-clients-table-body [data-fiado-client-action="collect"]');
  await page.waitForSelector("#cash-fiado-overlay:not(.hidden)");
  await page.waitForSelector("#cash-fiado-sales-list input[type=checkbox]");
  await typeInto(page, "#cash-fiado-amount-input", "2.500,50");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("cash-fiado-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  await textIs(page, "#cash-feedback", "Cobro FIADO registrado por $2500.50 (EFECTIVO). Ventas aplicadas: 1.");
  await page.waitForFunction(() => document.querySelector("#fiado-clients-table-body tr.fiado-client-row td:nth-child(4)")?.textContent === "$499.50");

  // "Nombre del negocio" of the printer section.
  await page.click("#config-section-btn-printer");
  await page.waitForSelector("#config-section-printer:not(.hidden)");
  await page.waitForFunction(() => !document.getElementById("printer-business-name-input").disabled);
  await typeInto(page, "#printer-business-name-input", "Almacen Don Julio");
  await page.keyboard.press("Enter");
  await textIs(page, "#printer-feedback", "Configuracion de impresora guardada. Negocio: Almacen Don Julio.");
  assert.equal(await page.textContent("#printer-save-settings-btn"), "Configuracion guardada");

  // "Vuelto entregado" of a closure's detail: a closure of today as a close leaves it, opened.
  await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const auth = await import("/js/core/session/auth.js");
    const { STORES } = await import("/js/core/config.js");
    const session = auth.getCurrentSession();
    const business = session.tenantId || session.kioscoId;
    const createdAt = new Date().toISOString();
    await db.runLocalWriteTransaction([STORES.cashClosures], (tx) => {
      tx.objectStore(STORES.cashClosures).put({
        id: "K-today",
        closureKey: `${business}::${createdAt.slice(0, 10)}::${session.userId}::K-today`,
        kioscoId: business,
        tenantId: business,
        userId: session.userId,
        username: "Ines Gil",
        role: "empleador",
        dateKey: createdAt.slice(0, 10),
        createdAt,
        synced: false,
        fiadoPaymentsCount: 0,
        salesCount: 1,
        totalAmount: 3000,
        inicioCaja: 0,
        efectivoVentas: 3000,
        efectivoEntregar: 3000,
        virtualEntregar: 0,
        profitAmount: 2000,
      });
    });
  });
  await page.click("#mode-cash");
  await page.click("#cash-closures-toggle-btn");
  await page.waitForSelector("#cash-closures-table-body [data-view-closure-detail]");
  await page.click("#cash-closures-table-body [data-view-closure-detail]");
  await page.waitForSelector("#cash-closure-audit-panel:not(.hidden)");
  await typeInto(page, "#cash-closure-audit-change-input", "10.000,50");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("cash-closure-audit-feedback").textContent.startsWith("Vuelto $10000.50: "));
  assert.deepEqual(dialogs, []);
  assert.deepEqual(browser.consoleErrors(page), []);
});
