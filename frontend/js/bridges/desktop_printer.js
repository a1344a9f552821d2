// Bridge of ticket printing: the printer list, the test ticket and sale tickets.

import { invokeShellCommand, isShellRuntime } from "../core/shell/shell_runtime.js";
import { numberOf, objectOr, textOf, ticketRequestForShell } from "./desktop_ticket_document.js";

const PRINTER_SETTINGS_ONLY_IN_SHELL =
  "La configuracion de impresoras solo esta disponible en Kestrova Desktop.";
const PRINTING_ONLY_IN_SHELL =
  "La impresion de tickets ESC/POS solo esta disponible en Kestrova Desktop.";

function normalizeCatalog(answer) {
  const source = objectOr(answer);
  const printers = Array.isArray(source.printers)
    ? source.printers
        .map((entry) => {
          const printer = objectOr(entry);
          return { name: textOf(printer.name), isDefault: printer.isDefault === true };
        })
        .filter((printer) => printer.name !== "")
    : [];
  return { defaultPrinterName: textOf(source.defaultPrinterName), printers };
}

function normalizePrintOutcome(answer) {
  const source = objectOr(answer);
  return {
    printerName: textOf(source.printerName),
    jobName: textOf(source.jobName),
    ticketId: textOf(source.ticketId),
    printedAtIso: textOf(source.printedAtIso),
    paperWidthMm: numberOf(source.paperWidthMm),
    lineWidth: numberOf(source.lineWidth),
    message: textOf(source.message),
  };
}

export function isDesktopPrinterRuntimeAvailable() {
  return isShellRuntime();
}

export async function listAvailableDesktopPrinters() {
  if (!isShellRuntime()) throw new Error(PRINTER_SETTINGS_ONLY_IN_SHELL);
  return normalizeCatalog(await invokeShellCommand("list_available_printers", {}));
}

// Options that are not an object (null included) count as left out, as in the PDF bridges.
export async function printDesktopTestTicket(options) {
  if (!isShellRuntime()) throw new Error(PRINTING_ONLY_IN_SHELL);
  const { printerName = "", paperWidthMm = 80, businessName = "" } = objectOr(options);
  const answer = await invokeShellCommand("print_test_ticket", {
    printerName: textOf(printerName) || null,
    paperWidthMm: numberOf(paperWidthMm) === 58 ? 58 : 80,
    businessName: textOf(businessName) || null,
  });
  return normalizePrintOutcome(answer);
}

export async function printDesktopTicket(request) {
  if (!isShellRuntime()) throw new Error(PRINTING_ONLY_IN_SHELL);
  const answer = await invokeShellCommand("print_ticket", { request: ticketRequestForShell(request) });
  return normalizePrintOutcome(answer);
}
