// Bridge of ticket PDFs: saving a sale ticket by save dialog, or straight into the configured
// (or the category's default) folder.

import { invokeShellCommand, isShellRuntime } from "../core/shell/shell_runtime.js";
import { numberOf, objectOr, textOf, ticketRequestForShell } from "./desktop_ticket_document.js";

const TICKET_PDF_ONLY_IN_SHELL =
  "La exportacion PDF del ticket solo esta disponible en Kestrova Desktop.";

// The shell answers null when the user closed the save dialog without choosing a file.
function normalizeTicketPdfOutcome(answer) {
  if (answer === null || typeof answer !== "object") {
    return { canceled: true, ticketId: "", filePath: "", pageWidthMm: 0, pageHeightMm: 0, message: "" };
  }
  return {
    canceled: false,
    ticketId: textOf(answer.ticketId),
    filePath: textOf(answer.filePath),
    pageWidthMm: numberOf(answer.pageWidthMm),
    pageHeightMm: numberOf(answer.pageHeightMm),
    message: textOf(answer.message),
  };
}

export function isDesktopTicketPdfRuntimeAvailable() {
  return isShellRuntime();
}

export async function saveDesktopTicketPdf(request) {
  if (!isShellRuntime()) throw new Error(TICKET_PDF_ONLY_IN_SHELL);
  const answer = await invokeShellCommand("save_ticket_pdf", { request: ticketRequestForShell(request) });
  return normalizeTicketPdfOutcome(answer);
}

// An empty folder lets the shell choose the default folder of the ticket's category.
export async function saveDesktopTicketPdfToDirectory(request, options = {}) {
  if (!isShellRuntime()) throw new Error(TICKET_PDF_ONLY_IN_SHELL);
  const outputDirectory = textOf(objectOr(options).outputDirectory) || null;
  const answer = await invokeShellCommand("save_ticket_pdf_to_directory", {
    request: ticketRequestForShell(request),
    outputDirectory,
    output_directory: outputDirectory,
  });
  return normalizeTicketPdfOutcome(answer);
}
