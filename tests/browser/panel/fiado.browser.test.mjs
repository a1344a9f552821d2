// Credit customers in the real desktop-offline panel (Chromium, real IndexedDB): the owner
// creates a client in the configuration's "Fiado" section (a negative limit refused, name and
// notes shown as text), the client buys on credit through the checkout, cannot be deleted while
// owing, pays part of the debt by "mixto" from the table's collect button (a cash part of 0 or of
// the whole amount refused), and the ledger shows the purchase and the payment and saves its PDF.
// The shell is a fake (the page's injected global object) that records the PDF request.
// Screenshots at both window sizes under build/test-artifacts/fiado.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { createProduct, openFiadoSection, screenshots, setUpOfflineBusiness, textIs as textIsWithin, waitForPanel } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

function fakeShellScript() {
  window.__shellCalls = [];
  window.__KESTROVA_INTERNALS__ = {};
  window.__KESTROVA__ = {
    core: {
      invoke: async (command, payload) => {
        window.__shellCalls.push({ command, payload: JSON.parse(JSON.stringify(payload ?? {})) });
        switch (command) {
          case "list_available_printers":
            return { defaultPrinterName: "", printers: [] };
          case "desktop_get_default_pdf_output_directories":
            return { caja: "/tmp/k/caja", custom: "/tmp/k/custom", fiado: "/tmp/k/fiado", metricas: "/tmp/k/metricas", stock: "/tmp/k/stock", ventas: "/tmp/k/ventas" };
          case "save_report_pdf_to_directory":
            return { filePath: "/tmp/k/fiado/detalle.pdf", fileName: "detalle.pdf", pageCount: 1, message: "" };
          default:
            return null;
        }
      },
    },
  };
}

const shoot = screenshots("fiado");

const textIs = (page, selector, expected) => textIsWithin(page, selector, expected, { timeout: 15000 });

const NAME = "Marta <b>Gimenez</b>";
const NOTES = '"><img src=x onerror="window.__owned=1">';

test("a credit customer is created, buys on credit, pays part by mixto, and the ledger shows it", { timeout: 180000 }, async () => {
  const page = await harness.openPage("/index.html");
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    return dialog.type() === "confirm" ? dialog.accept() : dialog.dismiss();
  });
  await setUpOfflineBusiness(page, { business: "Kiosco Marta", owner: "Nora Diaz", email: "nora@example.com" });
  await page.addInitScript(fakeShellScript);
  await page.reload();
  await waitForPanel(page);

  // A product to sell.
  await createProduct(page, { code: "7790003000019", name: "Yerba", price: 1000, cost: 600, stock: 10 });

  // --- The client --------------------------------------------------------------------------
  await openFiadoSection(page);
  assert.equal(await page.textContent("#fiado-clients-table-body"), "No hay clientes FIADO cargados.");
  await page.fill("#fiado-client-name", NAME);
  await page.fill("#fiado-client-notes", NOTES);
  await page.fill("#fiado-client-limit", "-5");
  await page.click("#fiado-client-save-btn");
  await textIs(page, "#fiado-client-feedback", "El limite de credito debe ser un importe valido. Escribilo como 1500, 1500,50 o 1.500,50.");
  assert.equal(await page.textContent("#fiado-clients-table-body"), "No hay clientes FIADO cargados.", "nothing saved");

  await page.fill("#fiado-client-limit", "5000");
  await page.click("#fiado-client-save-btn");
  await textIs(page, "#fiado-client-feedback", "Cliente FIADO guardado correctamente.");
  await page.waitForSelector("#fiado-clients-table-body tr.fiado-client-row");
  const row = await page.$$eval("#fiado-clients-table-body tr.fiado-client-row td", (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(row.slice(0, 5), [NAME, "ACTIVO", "$5000.00", "$0.00", NOTES]);
  assert.equal(await page.$$eval("#fiado-clients-table-body img, #fiado-clients-table-body b", (nodes) => nodes.length), 0);
  assert.equal(await page.getAttribute('#fiado-clients-table-body [data-fiado-client-action="edit"]', "data-fiado-client-notes"), NOTES);
  const collectTitle = await page.getAttribute('#fiado-clients-table-body [data-fiado-client-action="collect"]', "title");
  assert.equal(collectTitle, "No tiene deuda pendiente");
  await shoot(page, "clients-table");

  // --- A credit sale through the checkout ----------------------------------------------------
  await page.click("#mode-sell");
  for (let index = 0; index < 2; index += 1) {
    await page.fill("#sale-scan-input", "7790003000019");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("sale-scan-input").value === "");
  }
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  await page.click("#sale-payment-type-fiado");
  await page.waitForFunction(() => document.querySelectorAll("#sale-payment-fiado-client option").length === 2);
  await page.selectOption("#sale-payment-fiado-client", { index: 1 });
  await page.click("#sale-payment-confirm-btn");
  await page.waitForFunction(() => document.getElementById("sale-payment-overlay").classList.contains("hidden"), null, { timeout: 30000 });

  // --- Owing: no deletion; collect by mixto -------------------------------------------------
  await openFiadoSection(page);
  await page.waitForFunction(() => document.querySelector("#fiado-clients-table-body tr.fiado-client-row td:nth-child(4)")?.textContent === "$2000.00");
  dialogs.length = 0;
  await page.click('#fiado-clients-table-body [data-fiado-client-action="delete"]');
  await textIs(page, "#fiado-client-feedback", `No puedes eliminar al cliente ${NAME} porque tiene deuda pendiente ($2000.00).`);
  assert.deepEqual(dialogs, [], "no question asked for a client who owes");

  await page.click('#fiado-clients-table-body [data-fiado-client-action="collect"]');
  await page.waitForSelector("#cash-fiado-overlay:not(.hidden)");
  await page.waitForSelector("#cash-fiado-sales-list input[type=checkbox]");
  assert.equal(await page.inputValue("#cash-fiado-client-select"), await page.getAttribute('#fiado-clients-table-body [data-fiado-client-action="collect"]', "data-fiado-client-id"));
  assert.equal(await page.inputValue("#cash-fiado-amount-input"), "2000.00");
  await page.click("#cash-fiado-type-mixto");
  await page.fill("#cash-fiado-amount-input", "1500");
  for (const [cash, message] of [
    ["0", "El cobro mixto requiere importes en efectivo y virtual."],
    ["1500", "El cobro mixto requiere importes en efectivo y virtual."],
    ["1500.01", "La parte en efectivo del pago mixto es invalida."],
  ]) {
    await page.fill("#cash-fiado-mixed-cash-input", cash);
    await page.click("#cash-fiado-confirm-btn");
    await textIs(page, "#cash-fiado-feedback", message);
  }
  await page.fill("#cash-fiado-mixed-cash-input", "1000");
  await textIs(page, "#cash-fiado-virtual-preview", "$500.00");
  await page.evaluate(() => (document.getElementById("cash-fiado-feedback").textContent = ""));
  await shoot(page, "collection-mixto");
  await page.click("#cash-fiado-confirm-btn");
  await page.waitForFunction(() => document.getElementById("cash-fiado-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  assert.equal(await page.textContent("#cash-feedback"), "Cobro FIADO registrado por $1500.00 (MIXTO). Ventas aplicadas: 1.");
  await page.waitForFunction(() => document.querySelector("#fiado-clients-table-body tr.fiado-client-row td:nth-child(4)")?.textContent === "$500.00");

  // --- The ledger --------------------------------------------------------------------------
  await page.click('#fiado-clients-table-body [data-fiado-client-action="detail"]');
  await page.waitForSelector("#fiado-client-detail-overlay:not(.hidden)");
  await textIs(page, "#fiado-client-detail-feedback", "Mostrando 2 de 2 movimientos.");
  assert.equal(await page.textContent("#fiado-client-detail-title"), `Detalle FIADO - ${NAME}`);
  const kinds = await page.$$eval("#fiado-client-detail-events .fiado-event .badge", (badges) => badges.map((badge) => badge.textContent));
  assert.deepEqual(kinds, ["PAGO", "COMPRA"]);
  const payment = await page.textContent("#fiado-client-detail-events .fiado-event--payment");
  assert.match(payment, /Total cobrado: \$1500\.00/);
  assert.match(payment, /Tipo: MIXTO/);
  assert.match(payment, /Efectivo: \$1000\.00/);
  assert.match(payment, /Virtual: \$500\.00/);
  const purchase = await page.textContent("#fiado-client-detail-events .fiado-event--purchase");
  assert.match(purchase, /Total: \$2000\.00/);
  assert.match(purchase, /Saldo: \$500\.00/);
  assert.match(purchase, /Estado: PARCIAL/);
  assert.match(purchase, /Yerba/);
  assert.equal(await page.textContent("#fiado-client-detail-more-btn"), "No hay mas movimientos");
  assert.equal(await page.isDisabled("#fiado-client-detail-more-btn"), true);
  await shoot(page, "ledger");

  await page.click("#fiado-client-detail-export-btn");
  await page.waitForFunction(() => window.__shellCalls.some((call) => call.command === "save_report_pdf_to_directory"));
  const pdf = await page.evaluate(() => window.__shellCalls.find((call) => call.command === "save_report_pdf_to_directory").payload);
  assert.equal(pdf.request.reportType, "fiado_client_detail");
  assert.equal(pdf.request.fileNameCategory, "fiado");
  assert.deepEqual(pdf.request.tables[0].rows.map((cells) => cells[0]), ["PAGO", "COMPRA"]);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#fiado-client-detail-overlay.hidden", { state: "attached" });

  // --- The cash screen shows the collection, and its own "Cobrar FIADO" button opens the dialog.
  await page.click("#mode-cash");
  await page.waitForFunction(() => document.getElementById("cash-sales-table-body").textContent.includes("COBRO FIADO"), null, { timeout: 15000 });
  await page.waitForFunction(() => document.getElementById("cash-detail-cash-amount").textContent === "$1000.00", null, { timeout: 15000 });
  assert.equal(await page.textContent("#cash-detail-virtual-amount"), "$500.00");
  await shoot(page, "cash-screen");
  await page.click("#cash-fiado-open-btn");
  await page.waitForSelector("#cash-fiado-overlay:not(.hidden)");
  await page.waitForFunction(() => document.querySelectorAll("#cash-fiado-client-select option").length === 2);
  assert.equal(await page.textContent("#cash-fiado-sales-list"), "Selecciona un cliente para ver deudas pendientes.");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#cash-fiado-overlay.hidden", { state: "attached" });

  assert.equal(await page.evaluate(() => window.__owned ?? null), null);
  assert.deepEqual(harness.consoleErrors(page), []);
});
