// Sale receipts: the ticket document of a just charged sale or of a stored sale, printed as an
// ESC/POS ticket or saved as a one-page PDF through the shell. A receipt never changes the sale:
// the sale is recorded before its receipt is built, and a failed print or PDF only tells the
// user.

import { isDesktopPrinterRuntimeAvailable, printDesktopTicket } from "../bridges/desktop_printer.js";
import { isDesktopTicketPdfRuntimeAvailable, saveDesktopTicketPdfToDirectory } from "../bridges/desktop_ticket_pdf.js";
import { roundMoney, sumMoney, weightLineAmount } from "../core/money.js";
import { formatCurrency, formatQuantity } from "../panel/panel_format.js";
import { notifyPdfSaveCanceled, pdfFileLabel, showAddProductToast, showPdfSavedResult } from "../panel/panel_notices.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { pickPaymentCaptureFields, resolvePaymentCaptureAmounts } from "./paymentCapture.js";
import { recordDesktopTicketPrintOutcome } from "../printer/printer_section.js";
import {
  DESKTOP_PRINTER_DEFAULT_BUSINESS_NAME,
  getConfiguredPdfOutputDirectory,
  getDesktopPrinterSettings,
  normalizePaperWidth,
} from "../printer/printer_settings.js";
import { generateTicketId } from "./sales.js";
import { setCashFeedback } from "../panel/ui.js";
import { errorText, isRecord, lower, text } from "../core/values.js";

export const DESKTOP_PRINTER_DEFAULT_FOOTER_LINE = "Gracias por su compra";
export const PARTIAL_SALE_FOOTER_LINE = "Parte custom pendiente de sincronizacion";
export const NO_DETAIL_TO_PRINT_MESSAGE = "No hay detalle de productos suficiente para imprimir este ticket.";
export const NO_DETAIL_TO_EXPORT_MESSAGE = "No hay detalle de productos suficiente para exportar este ticket.";

// The folder chosen for a report category in the printer settings (empty for the default).
export { getConfiguredPdfOutputDirectory as resolveConfiguredPdfOutputDirectory };

const TICKET_CATEGORIES = ["ventas", "fiado", "custom"];

function numberOr(value, fallback = 0) {
  if (value === null || value === undefined || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

function isNumeric(value) {
  return value !== null && value !== undefined && value !== "" && Number.isFinite(Number(value));
}

function textLines(values) {
  return (Array.isArray(values) ? values : []).map(text).filter(Boolean);
}

export function getDesktopFileNameLabel(filePath) {
  return pdfFileLabel(filePath) || text(filePath);
}

// ---------------------------------------------------------------------------------------------
// Ticket context and lines.

export function cloneSaleItemsForTicket(saleItems) {
  return (Array.isArray(saleItems) ? saleItems : []).filter(isRecord).map((line) => ({
    saleItemId: text(line.saleItemId) || text(line.productId),
    productId: text(line.productId),
    barcode: text(line.barcode),
    name: text(line.name),
    saleType: lower(line.saleType),
    quantity: numberOr(line.quantity),
    quantityGrams: numberOr(line.quantityGrams),
    gramsPerUnit: numberOr(line.gramsPerUnit),
    price: numberOr(line.price),
    subtotal: numberOr(line.subtotal),
    isCustom: line.isCustom === true,
  }));
}

export function resolveCurrentTicketCashierLabel(user = panelState.currentUser) {
  for (const field of ["displayName", "username", "email", "nombre", "userId"]) {
    const value = text(user?.[field]);
    if (value) return value;
  }
  return "Usuario";
}

/**
 * What the checkout knows of a sale at confirmation, before the sale is sent. The ticket id is
 * generated before this context is taken, so the ticket printed or saved names the sale's ticket.
 */
export function buildSaleTicketContext({
  ticketId,
  issuedAtIso = new Date().toISOString(),
  saleType,
  total,
  saleItems,
  paymentPayload,
  customerExact = true,
  customerAmount = null,
  changeAmount = 0,
  fiadoClientName = "",
  cashierLabel = resolveCurrentTicketCashierLabel(),
} = {}) {
  return {
    ticketId: text(ticketId),
    issuedAtIso: text(issuedAtIso),
    saleType: lower(saleType),
    total: roundMoney(total),
    saleItemsSnapshot: cloneSaleItemsForTicket(saleItems),
    paymentPayload: isRecord(paymentPayload) ? { ...paymentPayload } : null,
    customerExact: customerExact !== false,
    customerAmount: customerAmount === null || customerAmount === undefined ? null : roundMoney(customerAmount),
    changeAmount: roundMoney(changeAmount),
    fiadoClientName: text(fiadoClientName),
    cashierLabel: text(cashierLabel),
  };
}

function isGramsLine(line) {
  const type = lower(line?.saleType);
  return type === "gramos" || type === "g";
}

export function buildDesktopTicketItemsFromSaleItems(saleItems) {
  return (Array.isArray(saleItems) ? saleItems : []).filter(isRecord).map((line) => {
    const name = text(line.name) || text(line.barcode) || "Producto";
    const price = numberOr(line.price);
    if (isGramsLine(line)) {
      const grams = numberOr(line.quantityGrams);
      const subtotal = isNumeric(line.subtotal) ? Number(line.subtotal) : weightLineAmount(price, grams);
      return { name, quantity: grams, quantityLabel: `${formatQuantity(grams)} g`, unitPrice: price, subtotal };
    }
    const units = numberOr(line.quantity);
    const subtotal = isNumeric(line.subtotal) ? Number(line.subtotal) : roundMoney(units * price);
    return { name, quantity: units, quantityLabel: formatQuantity(units), unitPrice: price, subtotal };
  });
}

export function buildDesktopTicketItemsFromDetailRows(rows) {
  return (Array.isArray(rows) ? rows : []).filter(isRecord).map((row) => ({
    name: text(row.name) || text(row.code) || "Producto",
    quantity: 0,
    quantityLabel: text(row.quantityLabel) || "1",
    unitPrice: numberOr(row.unitPrice),
    subtotal: numberOr(row.subtotal),
  }));
}

function issuedAtText(value) {
  if (value instanceof Date) {
    return Number.isNaN(value.getTime()) ? new Date().toISOString() : value.toISOString();
  }
  const raw = text(value);
  const parsed = raw ? new Date(raw) : null;
  return parsed && !Number.isNaN(parsed.getTime()) ? parsed.toISOString() : new Date().toISOString();
}

/** The ticket document (the record the shell prints or saves) of a sale. */
export function buildDesktopTicketRequest({
  ticketId = "",
  fileNameCategory = "ventas",
  title = "Ticket",
  issuedAt = null,
  cashierLabel = "",
  extraHeaderLines = [],
  items = [],
  total = 0,
  paymentLines = [],
  partial = false,
} = {}) {
  const settings = getDesktopPrinterSettings();
  const id = text(ticketId) || generateTicketId();
  const category = TICKET_CATEGORIES.includes(lower(fileNameCategory)) ? lower(fileNameCategory) : "ventas";
  const businessName = text(settings.businessName) || DESKTOP_PRINTER_DEFAULT_BUSINESS_NAME;
  const ticketTitle = text(title) || "Ticket";
  const cashier = text(cashierLabel);
  const footerLines = [DESKTOP_PRINTER_DEFAULT_FOOTER_LINE];
  if (partial) footerLines.push(PARTIAL_SALE_FOOTER_LINE);
  return {
    ticketId: id,
    printerName: text(settings.printerName),
    paperWidthMm: normalizePaperWidth(settings.paperWidthMm),
    fileNameCategory: category,
    documentTitle: `${businessName} - ${ticketTitle} ${id}`,
    businessName,
    title: ticketTitle,
    issuedAtIso: issuedAtText(issuedAt),
    headerLines: [`Ticket: ${id}`, ...(cashier ? [`Cajero: ${cashier}`] : []), ...textLines(extraHeaderLines)],
    items: Array.isArray(items) ? items : [],
    totals: [{ label: "Total", amount: roundMoney(total) }],
    paymentLines: textLines(paymentLines),
    footerLines,
  };
}

// ---------------------------------------------------------------------------------------------
// Payment lines.

/** "Paga con" and "Vuelto" of a cash capture; written only with change unless `always`. */
export function appendPaymentCaptureTicketLines(lines, capture, { always = false } = {}) {
  const amounts = resolvePaymentCaptureAmounts(capture);
  if (!amounts || (!always && !(amounts.change > 0))) {
    return false;
  }
  lines.push(`Paga con: ${formatCurrency(amounts.receivedCash)}`, `Vuelto: ${formatCurrency(amounts.change)}`);
  return true;
}

function fiadoLines(name, balance) {
  const header = [];
  const lines = [];
  if (name) {
    header.push(`Cliente FIADO: ${name}`);
    lines.push(`Cliente: ${name}`);
  }
  lines.push("Pago: FIADO", `Saldo pendiente: ${formatCurrency(balance)}`);
  return { header, lines };
}

/** The ticket of a sale the checkout has just recorded. */
export function buildCompletedSaleTicketRequest(context, answer, paymentPayload) {
  const ctx = isRecord(context) ? context : {};
  const result = isRecord(answer) ? answer : {};
  const payload = isRecord(paymentPayload) ? paymentPayload : isRecord(ctx.paymentPayload) ? ctx.paymentPayload : {};
  const type = lower(ctx.saleType) || lower(payload.tipoPago);
  const total = isNumeric(result.total) ? Number(result.total) : numberOr(ctx.total);
  const header = [];
  const lines = [];
  if (type === "fiado") {
    const name = text(result.clienteNombreSnapshot) || text(ctx.fiadoClientName) || text(payload.clienteNombre);
    const balance = isNumeric(result.saldoPendiente) ? Number(result.saldoPendiente) : total;
    const fiado = fiadoLines(name, balance);
    header.push(...fiado.header);
    lines.push(...fiado.lines);
  } else if (type === "mixto") {
    lines.push(
      "Pago: Mixto",
      `Efectivo: ${formatCurrency(payload.pagoEfectivo)}`,
      `Virtual: ${formatCurrency(payload.pagoVirtual)}`,
    );
    appendPaymentCaptureTicketLines(lines, payload.paymentCapture, { always: true });
  } else if (type === "virtual") {
    lines.push("Pago: Virtual", `Monto: ${formatCurrency(isNumeric(payload.pagoVirtual) ? payload.pagoVirtual : total)}`);
  } else {
    const exact = ctx.customerExact !== false;
    lines.push(exact ? "Pago: Efectivo exacto" : "Pago: Efectivo");
    const written = appendPaymentCaptureTicketLines(lines, payload.paymentCapture);
    if (!written && !exact && ctx.customerAmount !== null && ctx.customerAmount !== undefined) {
      lines.push(`Paga con: ${formatCurrency(ctx.customerAmount)}`, `Vuelto: ${formatCurrency(ctx.changeAmount)}`);
    }
  }
  const fiado = type === "fiado";
  return buildDesktopTicketRequest({
    ticketId: text(result.ticketId) || text(ctx.ticketId),
    fileNameCategory: fiado ? "fiado" : "ventas",
    title: fiado ? "Ticket FIADO" : "Ticket",
    issuedAt: ctx.issuedAtIso,
    cashierLabel: ctx.cashierLabel,
    extraHeaderLines: header,
    items: buildDesktopTicketItemsFromSaleItems(ctx.saleItemsSnapshot),
    total,
    paymentLines: lines,
    partial: result.partial === true,
  });
}

/** The ticket of a stored sale from the cash screen's sale detail, or null without rows. */
export function buildCashSaleDetailTicketRequest(sale, rows) {
  const items = buildDesktopTicketItemsFromDetailRows(rows);
  if (!isRecord(sale) || items.length === 0) {
    return null;
  }
  const recordType = lower(sale.recordType);
  const fiado = recordType === "fiado";
  const total = isNumeric(sale.total) ? Number(sale.total) : sumMoney(items.map((item) => item.subtotal));
  const cash = roundMoney(sale.pagoEfectivo);
  const virtual = roundMoney(sale.pagoVirtual);
  const capture = pickPaymentCaptureFields(sale);
  const header = [];
  const lines = [];
  if (fiado) {
    const name = text(sale.clienteNombreSnapshot) || text(sale.fiadoClienteNombre);
    const balance = isNumeric(sale.saldoPendiente) ? Number(sale.saldoPendiente) : total;
    const credit = fiadoLines(name, balance);
    header.push(...credit.header);
    lines.push(...credit.lines);
  } else if (cash > 0 && virtual > 0) {
    lines.push("Pago: Mixto", `Efectivo: ${formatCurrency(cash)}`, `Virtual: ${formatCurrency(virtual)}`);
    appendPaymentCaptureTicketLines(lines, capture, { always: true });
  } else if (virtual > 0) {
    lines.push("Pago: Virtual", `Monto: ${formatCurrency(virtual)}`);
  } else {
    lines.push("Pago: Efectivo", `Monto: ${formatCurrency(cash > 0 ? cash : total)}`);
    appendPaymentCaptureTicketLines(lines, capture);
  }
  return buildDesktopTicketRequest({
    ticketId: text(sale.ticketId) || text(sale.id) || text(sale.idVenta),
    fileNameCategory: fiado ? "fiado" : recordType === "custom" ? "custom" : "ventas",
    title: fiado ? "Ticket FIADO" : "Ticket",
    issuedAt: sale.createdAt,
    cashierLabel: sale.username,
    extraHeaderLines: header,
    items,
    total,
    paymentLines: lines,
  });
}

// ---------------------------------------------------------------------------------------------
// Printing and PDFs.

/** Prints a ticket document; answers { ok, result } or { ok: false, error } and never throws. */
export async function runDesktopTicketPrintJob(
  ticket,
  { source = "unknown", showSuccessToast = false, successMessage = "", errorMessage = "No se pudo imprimir el ticket." } = {},
) {
  if (!isDesktopPrinterRuntimeAvailable()) {
    console.warn("[PrinterUI] Se omite impresion porque el runtime desktop no esta disponible.");
    return { ok: false, skipped: true, error: "Runtime desktop no disponible." };
  }
  const details = {
    source,
    ticketId: text(ticket?.ticketId),
    printerName: text(ticket?.printerName) || "(default)",
    paperWidthMm: numberOr(ticket?.paperWidthMm) || 80,
  };
  try {
    const result = await printDesktopTicket(ticket);
    recordDesktopTicketPrintOutcome({ result });
    console.info("[PrinterUI] Ticket enviado correctamente.", details);
    if (showSuccessToast) {
      showAddProductToast(text(successMessage) || `Ticket ${details.ticketId} enviado a impresora.`, "success");
    }
    return { ok: true, result };
  } catch (error) {
    const detail = errorText(error) || "No se pudo imprimir el ticket.";
    recordDesktopTicketPrintOutcome({ error: detail });
    console.error("[PrinterUI] Fallo la impresion del ticket.", { ...details, error: detail });
    showAddProductToast(`${text(errorMessage)} ${detail}`.trim(), "error");
    return { ok: false, error: detail };
  }
}

/** Saves the ticket of a just charged sale as a PDF in its category's folder. */
export async function saveCompletedSaleTicketPdfFromCheckout(ticket) {
  const ticketId = text(ticket?.ticketId);
  const outputDirectory = getConfiguredPdfOutputDirectory(ticket?.fileNameCategory);
  const message = `Ticket ${ticketId || "de venta"} guardado en PDF.`;
  try {
    const result = await saveDesktopTicketPdfToDirectory(ticket, { outputDirectory });
    showPdfSavedResult(result, message);
    return result;
  } catch (error) {
    const detail = errorText(error);
    console.error("[TicketPDF] La venta se registro, pero no se pudo generar el PDF.", {
      ticketId,
      outputDirectory: outputDirectory || "(default)",
      error: detail,
    });
    showAddProductToast(`La venta se registro, pero no se pudo generar el PDF. ${detail || "No se pudo generar el ticket PDF."}`, "error");
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// The cash screen's sale detail: reprint and PDF of a stored sale.

const detailState = { sale: null, rows: [], rowsLoading: false, printing: false, savingPdf: false };

function detailButton(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

/** The sale detail tells the receipt buttons which sale is open and whether its rows are ready. */
export function setCashSaleDetailTicketSource({ sale = null, rows = [], rowsLoading = false } = {}) {
  detailState.sale = isRecord(sale) ? sale : null;
  detailState.rows = Array.isArray(rows) ? rows : [];
  detailState.rowsLoading = rowsLoading === true;
  syncCashSaleDetailActionButtonsState();
}

function detailButtonTexts(bridge, own, other, labels) {
  if (!bridge) return "Disponible solo en desktop";
  if (own) return labels.own;
  if (other) return labels.other;
  if (detailState.rowsLoading) return labels.loading;
  if (!detailState.sale) return labels.ready;
  if (detailState.rows.length === 0) return labels.empty;
  return labels.ready;
}

export function syncCashSaleDetailActionButtonsState() {
  const printBridge = isDesktopPrinterRuntimeAvailable();
  const pdfBridge = isDesktopTicketPdfRuntimeAvailable();
  const blocked =
    detailState.printing ||
    detailState.savingPdf ||
    detailState.rowsLoading ||
    !detailState.sale ||
    detailState.rows.length === 0;
  const print = detailButton("cash-sale-detail-print-ticket-btn");
  if (print) {
    print.disabled = !printBridge || blocked;
    print.textContent = detailButtonTexts(printBridge, detailState.printing, detailState.savingPdf, {
      own: "Imprimiendo ticket...",
      other: "Esperando PDF...",
      loading: "Preparando ticket...",
      empty: "Sin detalle para imprimir",
      ready: "Imprimir ticket",
    });
  }
  const pdf = detailButton("cash-sale-detail-export-pdf-btn");
  if (pdf) {
    pdf.disabled = !pdfBridge || blocked;
    pdf.textContent = detailButtonTexts(pdfBridge, detailState.savingPdf, detailState.printing, {
      own: "Guardando PDF...",
      other: "Esperando impresion...",
      loading: "Preparando PDF...",
      empty: "Sin detalle para exportar",
      ready: "Descargar Ticket (PDF)",
    });
    pdf.classList.toggle("btn-loading", pdfBridge && detailState.savingPdf);
  }
}

export async function handleCashSaleDetailPrintTicketClick(sale = detailState.sale, rows = detailState.rows) {
  if (detailState.printing) return null;
  const ticket = buildCashSaleDetailTicketRequest(sale, rows);
  if (!ticket) {
    showAddProductToast(NO_DETAIL_TO_PRINT_MESSAGE, "error");
    return null;
  }
  detailState.printing = true;
  syncCashSaleDetailActionButtonsState();
  try {
    return await runDesktopTicketPrintJob(ticket, {
      source: "cash_sale_detail_reprint",
      showSuccessToast: true,
      successMessage: `Ticket ${ticket.ticketId} enviado a impresora.`,
      errorMessage: "No se pudo reimprimir el ticket.",
    });
  } finally {
    detailState.printing = false;
    syncCashSaleDetailActionButtonsState();
  }
}

export async function handleCashSaleDetailExportPdfClick(sale = detailState.sale, rows = detailState.rows) {
  if (detailState.savingPdf) return null;
  const ticket = buildCashSaleDetailTicketRequest(sale, rows);
  if (!ticket) {
    showAddProductToast(NO_DETAIL_TO_EXPORT_MESSAGE, "error");
    return null;
  }
  detailState.savingPdf = true;
  syncCashSaleDetailActionButtonsState();
  try {
    const result = await saveDesktopTicketPdfToDirectory(ticket, {
      outputDirectory: getConfiguredPdfOutputDirectory(ticket.fileNameCategory),
    });
    if (result?.canceled) {
      notifyPdfSaveCanceled();
      return result;
    }
    const message =
      text(result?.message) ||
      `Ticket ${ticket.ticketId} guardado en ${getDesktopFileNameLabel(result?.filePath) || "archivo PDF"}.`;
    setCashFeedback(message, "success");
    showPdfSavedResult(result, `Ticket ${ticket.ticketId} guardado en PDF.`);
    return result;
  } catch (error) {
    const detail = errorText(error);
    console.error("[TicketPDF] Fallo la exportacion del ticket.", error);
    showAddProductToast(detail ? `No se pudo guardar el ticket en PDF. ${detail}` : "No se pudo guardar el ticket en PDF.", "error");
    return null;
  } finally {
    detailState.savingPdf = false;
    syncCashSaleDetailActionButtonsState();
  }
}

export function wireCashSaleDetailReceiptButtons() {
  detailButton("cash-sale-detail-print-ticket-btn")?.addEventListener("click", () => void handleCashSaleDetailPrintTicketClick());
  detailButton("cash-sale-detail-export-pdf-btn")?.addEventListener("click", () => void handleCashSaleDetailExportPdfClick());
  syncCashSaleDetailActionButtonsState();
}

// Tests start with no sale detail open.
export function resetSaleReceiptsState() {
  Object.assign(detailState, { sale: null, rows: [], rowsLoading: false, printing: false, savingPdf: false });
}

registerPanelScreens({ wireScreenEvents: wireCashSaleDetailReceiptButtons });
