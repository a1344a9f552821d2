// Bridge of report PDFs: cleans a report into the shape the shell decodes, then saves it by
// save dialog, or straight into the configured (or the category's default) folder.

import { invokeShellCommand, isShellRuntime } from "../core/shell/shell_runtime.js";
import { numberOf, objectOr, textList, textOf } from "./desktop_ticket_document.js";

const REPORT_PDF_ONLY_IN_SHELL =
  "La exportacion PDF de reportes solo esta disponible en Kestrova Desktop.";

function keyValueList(value) {
  if (!Array.isArray(value)) return [];
  return Array.from(value, (element) => {
    const source = objectOr(element);
    return { label: textOf(source.label), value: textOf(source.value) };
  }).filter((pair) => pair.label !== "" && pair.value !== "");
}

// Cells keep their places under the columns: null and missing cells become empty texts, and
// every other value its text (0 stays "0", false stays "false").
function tableRows(value) {
  if (!Array.isArray(value)) return [];
  return Array.from(value, (row) =>
    Array.isArray(row) ? Array.from(row, (cell) => String(cell ?? "").trim()) : [],
  );
}

function reportTables(value) {
  if (!Array.isArray(value)) return [];
  return Array.from(value, (element) => {
    const source = objectOr(element);
    return { title: textOf(source.title), columns: textList(source.columns), rows: tableRows(source.rows) };
  }).filter((table) => table.columns.length > 0);
}

function normalizeReportPdfRequest(value) {
  const source = objectOr(value);
  return {
    reportType: textOf(source.reportType),
    fileNameCategory: textOf(source.fileNameCategory),
    title: textOf(source.title),
    // Without a date the report is dated now; a date of blanks reaches the shell empty.
    generatedAtIso: source.generatedAtIso ? textOf(source.generatedAtIso) : new Date().toISOString(),
    metadata: keyValueList(source.metadata),
    summaryCards: keyValueList(source.summaryCards),
    notes: textList(source.notes),
    warnings: textList(source.warnings),
    tables: reportTables(source.tables),
  };
}

// The shell answers null when the user closed the save dialog without choosing a file.
function normalizeReportPdfOutcome(answer) {
  if (answer === null || typeof answer !== "object") {
    return { canceled: true, reportType: "", filePath: "", pageCount: 0, message: "" };
  }
  return {
    canceled: false,
    reportType: textOf(answer.reportType),
    filePath: textOf(answer.filePath),
    pageCount: numberOf(answer.pageCount),
    message: textOf(answer.message),
  };
}

export function isDesktopReportPdfRuntimeAvailable() {
  return isShellRuntime();
}

export async function saveDesktopReportPdf(request) {
  if (!isShellRuntime()) throw new Error(REPORT_PDF_ONLY_IN_SHELL);
  const answer = await invokeShellCommand("save_report_pdf", { request: normalizeReportPdfRequest(request) });
  return normalizeReportPdfOutcome(answer);
}

// An empty folder lets the shell choose the default folder of the report's category.
export async function saveDesktopReportPdfToDirectory(request, options = {}) {
  if (!isShellRuntime()) throw new Error(REPORT_PDF_ONLY_IN_SHELL);
  const outputDirectory = textOf(objectOr(options).outputDirectory) || null;
  const answer = await invokeShellCommand("save_report_pdf_to_directory", {
    request: normalizeReportPdfRequest(request),
    outputDirectory,
    output_directory: outputDirectory,
  });
  return normalizeReportPdfOutcome(answer);
}
