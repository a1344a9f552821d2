// The checkout dialog in real Chromium on a desktop-offline business: cash with change, non-cash,
// mixed and credit sales charged through the real sale service and IndexedDB, the change line's
// blocking, Escape, discounts refused offline, and the receipt of each sale handed to the shell.
// The shell is a fake (the page's injected global object, answering the printing commands) so
// the ticket document the page builds can be read back; the real shell prints it in the
// end-to-end tests. Screenshots of the dialog at both window sizes.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { createProduct, readStore, screenshots, setUpOfflineBusiness, textIs, waitForPanel } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

// A fake shell for the page: records every command and answers the printing ones.
function fakeShellScript() {
  window.__shellCalls = [];
  window.__KESTROVA_INTERNALS__ = {};
  window.__KESTROVA__ = {
    core: {
      invoke: async (command, payload) => {
        window.__shellCalls.push({ command, payload: JSON.parse(JSON.stringify(payload ?? {})) });
        switch (command) {
          case "list_available_printers":
            return { defaultPrinterName: "POS-80", printers: [{ name: "POS-80", isDefault: true }] };
          case "desktop_get_default_pdf_output_directories":
            return { caja: "/tmp/k/caja", custom: "/tmp/k/custom", fiado: "/tmp/k/fiado", metricas: "/tmp/k/metricas", stock: "/tmp/k/stock", ventas: "/tmp/k/ventas" };
          case "print_ticket":
            return { printerName: "POS-80", jobName: "x", ticketId: payload.request.ticketId, printedAtIso: new Date().toISOString(), paperWidthMm: 80, lineWidth: 48, message: "ok" };
          case "save_ticket_pdf_to_directory":
            return { ticketId: payload.request.ticketId, filePath: `/tmp/k/ventas/${payload.request.ticketId}.pdf`, pageWidthMm: 80, pageHeightMm: 120, message: "" };
          default:
            return null;
        }
      },
    },
  };
}

const shoot = screenshots("checkout");

async function scan(page, code) {
  await page.fill("#sale-scan-input", code);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("sale-scan-input").value === "");
}

function shellCalls(page, command) {
  return page.evaluate((name) => window.__shellCalls.filter((call) => call.command === name), command);
}

async function confirmAndWait(page) {
  await page.click("#sale-payment-confirm-btn");
  await page.waitForFunction(() => document.getElementById("sale-payment-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  return page.textContent("#add-product-toast");
}

test("desktop-offline checkout: cash with change, virtual, mixed and credit sales with their receipts", { timeout: 180000 }, async () => {
  const page = await harness.openPage("/index.html");
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    return dialog.dismiss();
  });
  await setUpOfflineBusiness(page, { business: "Kiosco Nora", owner: "Nora Diaz", email: "nora@example.com" });
  await page.addInitScript(fakeShellScript);
  await page.reload();
  await waitForPanel(page);

  await createProduct(page, { code: "7790002000010", name: "Yerba <i>Suave</i>", price: 1000, cost: 600, stock: 10 });
  await createProduct(page, { code: "7790002000027", name: "Galletas", price: 155, cost: 100, stock: 10 });
  await page.click("#mode-sell");

  // --- Cash with change ---------------------------------------------------------------------
  await scan(page, "7790002000010");
  await scan(page, "7790002000027");
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  assert.equal(await page.textContent("#sale-payment-title"), "Confirmar cobro");
  assert.deepEqual(
    await page.$$eval(".sale-flow-step", (steps) => steps.map((step) => step.textContent)),
    ["1 \u00b7 Venta", "2 \u00b7 Cobro"],
  );
  assert.equal(await page.textContent("#sale-payment-total"), "$1155.00");
  assert.equal(await page.textContent("#sale-pricing-eligible"), "$1155.00");
  assert.equal(await page.textContent("#sale-payment-change"), "Vuelto +$0.00");
  // Offline: no discount, no payment adjustment.
  assert.equal(await page.isVisible("#sale-pricing-adjustments"), false);
  assert.equal(await page.isDisabled("#sale-payment-adjustment-efectivo"), true);
  assert.equal(await page.inputValue("#sale-payment-adjustment-efectivo"), "0");
  assert.equal(await page.$$eval("#sale-payment-adjustment-virtual option", (options) => options.length), 101);
  assert.equal(await page.isDisabled("#sale-global-discount-value"), true);
  assert.equal(await page.isChecked("#sale-payment-exact"), true);
  assert.equal(await page.isDisabled("#sale-payment-customer-amount"), true);
  assert.equal(await page.isDisabled("#sale-receipt-print"), false, "the shell's printer bridge is there");

  await page.check("#sale-receipt-print");
  await page.uncheck("#sale-payment-exact");
  assert.equal(await page.isDisabled("#sale-payment-customer-amount"), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "sale-payment-customer-amount");
  assert.equal(await page.textContent("#sale-payment-change"), "Con cuanto paga el cliente?");
  assert.equal(await page.isDisabled("#sale-payment-confirm-btn"), true);
  await page.fill("#sale-payment-customer-amount", "1000");
  assert.equal(await page.textContent("#sale-payment-change"), "Faltan $155.00");
  assert.equal(await page.evaluate(() => document.getElementById("sale-payment-change").classList.contains("is-warning")), true);
  assert.equal(await page.isDisabled("#sale-payment-confirm-btn"), true);
  await page.fill("#sale-payment-customer-amount", "2000");
  assert.equal(await page.textContent("#sale-payment-change"), "Vuelto +$845.00");
  assert.equal(await page.isDisabled("#sale-payment-confirm-btn"), false);
  await shoot(page, "checkout-cash-change");

  const cashMessage = await confirmAndWait(page);
  const cashTicket = /Ticket: (ticket_[^.]+)\./.exec(cashMessage)?.[1];
  assert.match(cashMessage, /^Venta cobrada\. Ticket: ticket_\d+_[A-Za-z0-9_-]+_[0-9a-f]{8}\. Items: 2\. Total: \$1155\.00\. Ganancia stock: \$455\.00\.$/);
  assert.equal(await page.textContent("#sale-total"), "$0.00", "the cart is emptied");
  await page.waitForFunction(() => window.__shellCalls.some((call) => call.command === "print_ticket"));
  const [printed] = await shellCalls(page, "print_ticket");
  const request = printed.payload.request;
  assert.equal(request.ticketId, cashTicket, "the printed ticket names the sale's ticket");
  assert.deepEqual(request.headerLines, [`Ticket: ${cashTicket}`, "Cajero: Nora Diaz"]);
  assert.deepEqual(request.items.map((item) => [item.name, item.quantityLabel, item.subtotal]), [
    ["Yerba <i>Suave</i>", "1", 1000],
    ["Galletas", "1", 155],
  ]);
  assert.deepEqual(request.totals, [{ label: "Total", amount: 1155 }]);
  assert.deepEqual(request.paymentLines, ["Pago: Efectivo", "Paga con: $2000.00", "Vuelto: $845.00"]);
  assert.equal(request.fileNameCategory, "ventas");

  // --- Virtual, receipt as PDF -------------------------------------------------------------
  await scan(page, "7790002000010");
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  assert.equal(await page.isChecked("#sale-receipt-print"), true, "the receipt mode outlives the dialog");
  await page.check("#sale-receipt-pdf");
  assert.equal(await page.isChecked("#sale-receipt-print"), false, "the two receipt modes exclude each other");
  await page.click("#sale-payment-type-virtual");
  assert.equal(await page.getAttribute("#sale-payment-type-virtual", "class"), "sale-payment-type-btn is-selected");
  assert.equal(await page.isDisabled("#sale-payment-exact"), true);
  assert.equal(await page.textContent("#sale-payment-change"), "Vuelto +$0.00");
  // Escape closes the dialog and keeps the cart.
  await page.keyboard.press("Escape");
  await page.waitForSelector("#sale-payment-overlay", { state: "hidden" });
  assert.equal(await page.textContent("#sale-total"), "$1000.00");
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  assert.equal(await page.getAttribute("#sale-payment-type-efectivo", "class"), "sale-payment-type-btn is-selected", "each opening starts in cash");
  assert.equal(await page.isChecked("#sale-receipt-pdf"), true);
  await page.click("#sale-payment-type-virtual");
  // The saved PDF's notice follows the sale's toast at once.
  assert.match(await confirmAndWait(page), /^Ticket ticket_\S+ guardado en PDF\.$/);
  await page.waitForSelector("#pdf-result-overlay:not(.hidden)");
  const [saved] = await shellCalls(page, "save_ticket_pdf_to_directory");
  assert.deepEqual(saved.payload.request.paymentLines, ["Pago: Virtual", "Monto: $1000.00"]);
  assert.equal(saved.payload.outputDirectory, null, "no folder chosen: the category's default");
  assert.equal(await page.textContent("#pdf-result-message"), `Ticket ${saved.payload.request.ticketId} guardado en PDF.`);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#pdf-result-overlay", { state: "hidden" });

  // --- Mixed --------------------------------------------------------------------------------
  await scan(page, "7790002000010");
  await scan(page, "7790002000027");
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  await page.uncheck("#sale-receipt-pdf");
  await page.click("#sale-payment-type-mixto");
  assert.equal(await page.isVisible("#sale-payment-mixed-fields"), true);
  assert.equal(await page.inputValue("#sale-payment-mixed-cash"), "1155.00");
  assert.equal(await page.evaluate(() => document.activeElement.id), "sale-payment-mixed-cash");
  await page.fill("#sale-payment-mixed-cash", "400");
  assert.equal(await page.textContent("#sale-payment-mixed-virtual-amount"), "$755.00");
  assert.equal(await page.inputValue("#sale-payment-mixed-handed"), "400", "the handed field follows the cash part");
  assert.equal(await page.textContent("#sale-payment-change"), "Vuelto +$0.00");
  await page.fill("#sale-payment-mixed-handed", "350");
  assert.equal(await page.textContent("#sale-payment-change"), "Faltan $50.00");
  assert.equal(await page.isDisabled("#sale-payment-confirm-btn"), true);
  await page.fill("#sale-payment-mixed-handed", "500");
  await page.fill("#sale-payment-mixed-cash", "400.00");
  assert.equal(await page.inputValue("#sale-payment-mixed-handed"), "500", "edited by hand, it stays");
  assert.equal(await page.textContent("#sale-payment-change"), "Vuelto +$100.00");
  await shoot(page, "checkout-mixed");
  const mixedMessage = await confirmAndWait(page);
  assert.match(mixedMessage, /Items: 2\. Total: \$1155\.00\./);

  // --- Credit ("fiado") -------------------------------------------------------------------
  await page.evaluate(async () => {
    const fiado = await import("/js/fiado/fiado.js");
    const saved = await fiado.saveFiadoClient({ nombre: "Ana <b>Paz</b>", limiteCredito: 0 });
    if (!saved.ok) throw new Error(saved.error);
  });
  await scan(page, "7790002000010");
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  await page.check("#sale-receipt-print");
  await page.click("#sale-payment-type-fiado");
  await page.waitForFunction(() => document.querySelectorAll("#sale-payment-fiado-client option").length === 2);
  assert.deepEqual(
    await page.$$eval("#sale-payment-fiado-client option", (options) => options.map((option) => option.textContent)),
    ["Selecciona un cliente...", "Ana <b>Paz</b>"],
  );
  assert.equal(await page.textContent("#sale-payment-change"), "FIADO: sin cobro en caja ahora.");
  assert.equal(await page.textContent("#sale-payment-fiado-note"), "La venta quedara como deuda pendiente. No ingresa dinero en caja ahora.");
  assert.equal(await page.isDisabled("#sale-payment-confirm-btn"), true, "no customer chosen yet");
  await page.selectOption("#sale-payment-fiado-client", { index: 1 });
  assert.equal(await page.isDisabled("#sale-payment-confirm-btn"), false);
  const fiadoMessage = await confirmAndWait(page);
  const fiadoTicket = /Ticket: (ticket_[^.]+)\./.exec(fiadoMessage)?.[1];
  assert.equal(fiadoMessage, `Venta FIADO registrada. Ticket: ${fiadoTicket}. Cliente: Ana <b>Paz</b>. Total deuda: $1000.00.`);
  await page.waitForFunction(() => window.__shellCalls.filter((call) => call.command === "print_ticket").length === 2);
  const fiadoPrint = (await shellCalls(page, "print_ticket"))[1].payload.request;
  assert.equal(fiadoPrint.ticketId, fiadoTicket);
  assert.deepEqual([fiadoPrint.title, fiadoPrint.fileNameCategory], ["Ticket FIADO", "fiado"]);
  assert.deepEqual(fiadoPrint.headerLines, [`Ticket: ${fiadoTicket}`, "Cajero: Nora Diaz", "Cliente FIADO: Ana <b>Paz</b>"]);
  assert.deepEqual(fiadoPrint.paymentLines, ["Cliente: Ana <b>Paz</b>", "Pago: FIADO", "Saldo pendiente: $1000.00"]);
  const credit = await readStore(page, "fiadoSales");
  assert.deepEqual(credit.map((sale) => [sale.ticketId, sale.total]), [[fiadoTicket, 1000]]);

  // --- What the database holds -------------------------------------------------------------
  const sales = (await readStore(page, "sales")).sort((a, b) => String(a.createdAt).localeCompare(String(b.createdAt)));
  assert.equal(sales.length, 3);
  assert.deepEqual(
    sales.map((sale) => [sale.tipoPago, sale.total, sale.pagoEfectivo, sale.pagoVirtual]),
    [
      ["efectivo", 1155, 1155, 0],
      ["virtual", 1000, 0, 1000],
      ["mixto", 1155, 400, 755],
    ],
  );
  assert.equal(sales[0].ticketId, cashTicket);
  assert.deepEqual(
    [sales[0].efectivoRecibidoCentavos, sales[0].vueltoEntregadoCentavos, sales[2].efectivoRecibidoCentavos, sales[2].vueltoEntregadoCentavos],
    [200000, 84500, 50000, 10000],
  );
  const products = await readStore(page, "products");
  const stockOf = (code) => products.find((product) => product.barcode === code || product.codigo === code)?.stock;
  assert.deepEqual([stockOf("7790002000010"), stockOf("7790002000027")], [6, 8]);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(harness.consoleErrors(page), []);
});
