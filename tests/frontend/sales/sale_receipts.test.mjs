// Sale receipts: the ticket context, the ticket document of a charged sale and of a stored sale,
// and the print and PDF jobs through the shell's bridges (a fake shell records the calls).

import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";

import { dom } from "../../../frontend/js/core/page/dom.js";
import { buildPaymentCapture } from "../../../frontend/js/sales/paymentCapture.js";
import { DESKTOP_PRINTER_SETTINGS_STORAGE_KEY, resetDesktopPrinterSettingsState } from "../../../frontend/js/printer/printer_settings.js";

// The saved printer settings as the owner left them.
function persistDesktopPrinterSettings(settings) {
  localStorage.setItem(DESKTOP_PRINTER_SETTINGS_STORAGE_KEY, JSON.stringify(settings));
  resetDesktopPrinterSettingsState();
}
import {
  buildCashSaleDetailTicketRequest,
  buildCompletedSaleTicketRequest,
  buildDesktopTicketItemsFromSaleItems,
  buildSaleTicketContext,
  getDesktopFileNameLabel,
  handleCashSaleDetailExportPdfClick,
  handleCashSaleDetailPrintTicketClick,
  resetSaleReceiptsState,
  runDesktopTicketPrintJob,
  saveCompletedSaleTicketPdfFromCheckout,
  setCashSaleDetailTicketSource,
} from "../../../frontend/js/sales/sale_receipts.js";
import { installDom } from "../helpers/dom.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";

const PANEL_BITS = `<!doctype html><html><body>
  <div id="add-product-toast" class="hidden"></div>
  <p id="cash-feedback"></p>
  <div id="pdf-result-overlay" class="hidden"><h2 id="pdf-result-title"></h2><p id="pdf-result-message"></p><p id="pdf-result-path"></p></div>
  <button id="cash-sale-detail-print-ticket-btn"></button><button id="cash-sale-detail-export-pdf-btn"></button>
</body></html>`;

let page;
beforeEach(() => {
  page = installDom({ html: PANEL_BITS });
  resetDesktopPrinterSettingsState();
  resetSaleReceiptsState();
});
afterEach(() => {
  removeFakeShell();
  page.uninstall();
});

const cart = [
  { saleItemId: "p1", productId: "p1", barcode: "779001", name: "Yerba", saleType: "unidad", quantity: 2, price: 400, subtotal: 800, isCustom: false },
  { saleItemId: "p2", productId: "p2", barcode: "779002", name: "Queso", saleType: "gramos", quantity: 0, quantityGrams: 250, gramsPerUnit: 1000, price: 1200, subtotal: 300, isCustom: false },
  { saleItemId: "custom_1", productId: "custom_1", barcode: "CUSTOM", name: "Service", saleType: "custom", quantity: 1, price: 55, subtotal: 55, isCustom: true },
];

function context(overrides = {}) {
  return buildSaleTicketContext({
    ticketId: "ticket_1_u1_abcd",
    issuedAtIso: "2026-12-17T12:00:00.000Z",
    saleType: "efectivo",
    total: 1155,
    saleItems: cart,
    paymentPayload: { tipoPago: "efectivo", pagoEfectivo: 1155, pagoVirtual: 0, total: 1155 },
    cashierLabel: "Lucia",
    ...overrides,
  });
}

test("the context copies the cart and the ticket lines carry cart prices, grams as grams", () => {
  const ctx = context();
  assert.equal(ctx.ticketId, "ticket_1_u1_abcd");
  cart[0].name = "Cambiado";
  assert.equal(ctx.saleItemsSnapshot[0].name, "Yerba", "the snapshot is a copy");
  cart[0].name = "Yerba";
  assert.deepEqual(buildDesktopTicketItemsFromSaleItems(ctx.saleItemsSnapshot), [
    { name: "Yerba", quantity: 2, quantityLabel: "2", unitPrice: 400, subtotal: 800 },
    { name: "Queso", quantity: 250, quantityLabel: "250 g", unitPrice: 1200, subtotal: 300 },
    { name: "Service", quantity: 1, quantityLabel: "1", unitPrice: 55, subtotal: 55 },
  ]);
  assert.deepEqual(buildDesktopTicketItemsFromSaleItems([{ barcode: "X1", quantity: 1.5, price: 10, subtotal: "x" }, { quantity: 1, price: 3 }]), [
    { name: "X1", quantity: 1.5, quantityLabel: "1.50", unitPrice: 10, subtotal: 15 },
    { name: "Producto", quantity: 1, quantityLabel: "1", unitPrice: 3, subtotal: 3 },
  ]);
});

test("payment lines of a charged sale by type", () => {
  persistDesktopPrinterSettings({ businessName: "Kiosco Ana", paperWidthMm: 58, printerName: " POS-58 " });
  const exact = buildCompletedSaleTicketRequest(context(), { ok: true, ticketId: "ticket_1_u1_abcd", total: 1155 });
  assert.deepEqual(exact.paymentLines, ["Pago: Efectivo exacto"]);
  assert.deepEqual(exact.headerLines, ["Ticket: ticket_1_u1_abcd", "Cajero: Lucia"]);
  assert.deepEqual(exact.totals, [{ label: "Total", amount: 1155 }]);
  assert.deepEqual(exact.footerLines, ["Gracias por su compra"]);
  assert.equal(exact.documentTitle, "Kiosco Ana - Ticket ticket_1_u1_abcd");
  assert.deepEqual([exact.printerName, exact.paperWidthMm, exact.fileNameCategory, exact.title], ["POS-58", 58, "ventas", "Ticket"]);
  assert.equal(exact.issuedAtIso, "2026-12-17T12:00:00.000Z");

  const capture = buildPaymentCapture({ total: 1155, appliedCash: 1155, appliedVirtual: 0, receivedCash: "2000" });
  const withChange = buildCompletedSaleTicketRequest(
    context({ customerExact: false, customerAmount: 2000, changeAmount: 845 }),
    { ok: true, total: 1155, partial: true },
    { tipoPago: "efectivo", pagoEfectivo: 1155, pagoVirtual: 0, total: 1155, paymentCapture: capture },
  );
  assert.deepEqual(withChange.paymentLines, ["Pago: Efectivo", "Paga con: $2000.00", "Vuelto: $845.00"]);
  assert.deepEqual(withChange.footerLines, ["Gracias por su compra", "Parte custom pendiente de sincronizacion"]);
  assert.equal(withChange.ticketId, "ticket_1_u1_abcd", "without an answer id the context's id is kept");

  const mixedCapture = buildPaymentCapture({ total: 1000, appliedCash: 400, appliedVirtual: 600, receivedCash: "400" });
  const mixed = buildCompletedSaleTicketRequest(context({ saleType: "mixto", total: 1000 }), { ok: true, total: 1000 }, {
    tipoPago: "mixto", pagoEfectivo: 400, pagoVirtual: 600, total: 1000, paymentCapture: mixedCapture,
  });
  assert.deepEqual(mixed.paymentLines, ["Pago: Mixto", "Efectivo: $400.00", "Virtual: $600.00", "Paga con: $400.00", "Vuelto: $0.00"]);

  const virtual = buildCompletedSaleTicketRequest(context({ saleType: "virtual" }), { ok: true, total: 1155 }, { tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 1155, total: 1155 });
  assert.deepEqual(virtual.paymentLines, ["Pago: Virtual", "Monto: $1155.00"]);

  const fiado = buildCompletedSaleTicketRequest(
    context({ saleType: "fiado", fiadoClientName: "Ana <b>Paz</b>" }),
    { ok: true, ticketId: "ticket_9", total: 1155, saldoPendiente: 1155, clienteNombreSnapshot: "Ana Paz" },
    { tipoPago: "fiado", pagoEfectivo: 0, pagoVirtual: 0, clienteId: "c1", clienteNombre: "Ana <b>Paz</b>" },
  );
  assert.equal(fiado.title, "Ticket FIADO");
  assert.equal(fiado.fileNameCategory, "fiado");
  assert.equal(fiado.ticketId, "ticket_9");
  assert.deepEqual(fiado.headerLines, ["Ticket: ticket_9", "Cajero: Lucia", "Cliente FIADO: Ana Paz"]);
  assert.deepEqual(fiado.paymentLines, ["Cliente: Ana Paz", "Pago: FIADO", "Saldo pendiente: $1155.00"]);
});

test("a discounted sale's lines add up to more than its Total", () => {
  const ticket = buildCompletedSaleTicketRequest(context({ total: 1000 }), { ok: true, total: 1000 });
  const lineSum = ticket.items.reduce((sum, item) => sum + item.subtotal, 0);
  assert.equal(lineSum, 1155);
  assert.equal(ticket.totals[0].amount, 1000);
});

test("stored sale tickets: categories, payment lines, no rows", () => {
  const rows = [{ name: "Yerba", code: "779001", quantityLabel: "2", unitPrice: 400, subtotal: 800 }, { code: "779009", unitPrice: 5, subtotal: 5 }];
  assert.equal(buildCashSaleDetailTicketRequest({ id: "v1", total: 10 }, []), null);
  const capture = buildPaymentCapture({ total: 805, appliedCash: 805, appliedVirtual: 0, receivedCash: "1000" });
  const cash = buildCashSaleDetailTicketRequest({ idVenta: "v1", recordType: "stock", pagoEfectivo: 805, pagoVirtual: 0, total: 805, username: "Tito", createdAt: "2026-12-01T10:00:00Z", ...capture }, rows);
  assert.equal(cash.ticketId, "v1");
  assert.deepEqual(cash.items[1], { name: "779009", quantity: 0, quantityLabel: "1", unitPrice: 5, subtotal: 5 });
  assert.deepEqual(cash.paymentLines, ["Pago: Efectivo", "Monto: $805.00", "Paga con: $1000.00", "Vuelto: $195.00"]);
  assert.deepEqual(cash.headerLines, ["Ticket: v1", "Cajero: Tito"]);
  assert.equal(cash.issuedAtIso, "2026-12-01T10:00:00.000Z");
  const custom = buildCashSaleDetailTicketRequest({ ticketId: "t2", recordType: "custom", pagoVirtual: 805, total: 805 }, rows);
  assert.equal(custom.fileNameCategory, "custom");
  assert.deepEqual(custom.paymentLines, ["Pago: Virtual", "Monto: $805.00"]);
  const mixed = buildCashSaleDetailTicketRequest({ id: "t3", recordType: "stock", pagoEfectivo: 300, pagoVirtual: 505 }, rows);
  assert.equal(mixed.totals[0].amount, 805, "without a total the rows add up");
  assert.deepEqual(mixed.paymentLines, ["Pago: Mixto", "Efectivo: $300.00", "Virtual: $505.00"]);
  const fiado = buildCashSaleDetailTicketRequest({ id: "f1", recordType: "fiado", total: 805, saldoPendiente: 300, fiadoClienteNombre: "Ana" }, rows);
  assert.deepEqual([fiado.title, fiado.fileNameCategory], ["Ticket FIADO", "fiado"]);
  assert.deepEqual(fiado.paymentLines, ["Cliente: Ana", "Pago: FIADO", "Saldo pendiente: $300.00"]);
});

test("printing: skipped outside the shell, the section told of success and failure", async () => {
  const ticket = buildCompletedSaleTicketRequest(context(), { ok: true, total: 1155 });
  assert.deepEqual(await runDesktopTicketPrintJob(ticket), { ok: false, skipped: true, error: "Runtime desktop no disponible." });

  const shell = installFakeShell({ print_ticket: { printerName: "POS", ticketId: ticket.ticketId, message: "Ticket enviado." } });
  const printed = await runDesktopTicketPrintJob(ticket, { source: "sale_checkout" });
  assert.equal(printed.ok, true);
  assert.equal(shell.calls[0].command, "print_ticket");
  assert.equal(shell.calls[0].payload.request.ticketId, ticket.ticketId);
  assert.deepEqual(shell.calls[0].payload.request.paymentLines, ["Pago: Efectivo exacto"]);

  shell.answers.print_ticket = { reject: "No se encontro la impresora 'POS'." };
  const failed = await runDesktopTicketPrintJob(ticket, { errorMessage: "La venta se registro, pero no se pudo imprimir el ticket." });
  assert.deepEqual(failed, { ok: false, error: "No se encontro la impresora 'POS'." });
  assert.equal(
    document.getElementById("add-product-toast").textContent,
    "La venta se registro, pero no se pudo imprimir el ticket. No se encontro la impresora 'POS'.",
  );
});

test("the checkout's PDF goes to the category's folder; failures only tell", async () => {
  persistDesktopPrinterSettings({ pdfOutputDirectories: { fiado: "/tmp/fiado-pdfs" } });
  const shell = installFakeShell({
    save_ticket_pdf_to_directory: (payload) => ({ ticketId: payload.request.ticketId, filePath: "/tmp/fiado-pdfs/ticket.pdf", message: "" }),
  });
  const ticket = buildCompletedSaleTicketRequest(context({ saleType: "fiado" }), { ok: true, total: 1155, ticketId: "t-f" }, { tipoPago: "fiado", clienteNombre: "Ana" });
  const saved = await saveCompletedSaleTicketPdfFromCheckout(ticket);
  assert.equal(saved.filePath, "/tmp/fiado-pdfs/ticket.pdf");
  assert.equal(shell.calls[0].payload.outputDirectory, "/tmp/fiado-pdfs");
  assert.equal(document.getElementById("pdf-result-message").textContent, "Ticket t-f guardado en PDF.");
  assert.equal(document.getElementById("pdf-result-overlay").classList.contains("hidden"), false);

  shell.answers.save_ticket_pdf_to_directory = { reject: "No se pudo escribir el PDF." };
  assert.equal(await saveCompletedSaleTicketPdfFromCheckout(ticket), null);
  assert.equal(document.getElementById("add-product-toast").textContent, "La venta se registro, pero no se pudo generar el PDF. No se pudo escribir el PDF.");
});

test("sale detail reprint and PDF: button states, no-detail toast, canceled and saved answers", async () => {
  const print = document.getElementById("cash-sale-detail-print-ticket-btn");
  const pdf = document.getElementById("cash-sale-detail-export-pdf-btn");
  setCashSaleDetailTicketSource({ sale: { id: "v1", total: 5 }, rows: [{ name: "A", unitPrice: 5, subtotal: 5 }] });
  assert.deepEqual([print.textContent, print.disabled, pdf.textContent], ["Disponible solo en desktop", true, "Disponible solo en desktop"]);

  let release;
  const shell = installFakeShell({
    print_ticket: () => new Promise((resolve) => { release = resolve; }),
    save_ticket_pdf_to_directory: null,
  });
  setCashSaleDetailTicketSource({ sale: { id: "v1", total: 5 }, rows: [], rowsLoading: true });
  assert.deepEqual([print.textContent, pdf.textContent, print.disabled], ["Preparando ticket...", "Preparando PDF...", true]);
  setCashSaleDetailTicketSource({ sale: { id: "v1", total: 5 }, rows: [] });
  assert.deepEqual([print.textContent, pdf.textContent], ["Sin detalle para imprimir", "Sin detalle para exportar"]);
  await handleCashSaleDetailPrintTicketClick();
  assert.equal(document.getElementById("add-product-toast").textContent, "No hay detalle de productos suficiente para imprimir este ticket.");

  setCashSaleDetailTicketSource({ sale: { id: "v1", total: 5 }, rows: [{ name: "A", unitPrice: 5, subtotal: 5 }] });
  assert.deepEqual([print.textContent, pdf.textContent, print.disabled], ["Imprimir ticket", "Descargar Ticket (PDF)", false]);
  const running = handleCashSaleDetailPrintTicketClick();
  assert.deepEqual([print.textContent, pdf.textContent, pdf.disabled], ["Imprimiendo ticket...", "Esperando impresion...", true]);
  assert.equal(await handleCashSaleDetailPrintTicketClick(), null, "a second click while printing is ignored");
  release({ printerName: "POS", ticketId: "v1" });
  assert.equal((await running).ok, true);
  assert.equal(shell.calls.filter((call) => call.command === "print_ticket").length, 1);
  assert.equal(document.getElementById("add-product-toast").textContent, "Ticket v1 enviado a impresora.");

  const canceled = await handleCashSaleDetailExportPdfClick();
  assert.equal(canceled.canceled, true);
  assert.equal(document.getElementById("add-product-toast").textContent, "Guardado de PDF cancelado.");
  shell.answers.save_ticket_pdf_to_directory = { ticketId: "v1", filePath: "C:\\Docs\\kestrova\\ventas\\ticket-v1.pdf", message: "" };
  // The element registry was filled before this page existed.
  dom.cashFeedback = document.getElementById("cash-feedback");
  await handleCashSaleDetailExportPdfClick();
  assert.equal(document.getElementById("cash-feedback").textContent, "Ticket v1 guardado en ticket-v1.pdf.");
  assert.equal(pdf.textContent, "Descargar Ticket (PDF)");
  assert.equal(getDesktopFileNameLabel("/a/b/"), "/a/b/");
});
