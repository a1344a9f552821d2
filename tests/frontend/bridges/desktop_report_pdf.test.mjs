import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  isDesktopReportPdfRuntimeAvailable,
  saveDesktopReportPdf,
  saveDesktopReportPdfToDirectory,
} from "../../../frontend/js/bridges/desktop_report_pdf.js";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";

afterEach(removeFakeShell);

const OUTSIDE = "La exportacion PDF de reportes solo esta disponible en Kestrova Desktop.";

// A report as loose as the screens may build it.
const looseReport = {
  reportType: " caja_diaria ",
  fileNameCategory: "Caja",
  title: "  Cierre de caja ",
  generatedAtIso: "2026-03-05T20:00:00.000Z",
  metadata: [{ label: "Sucursal", value: " Centro " }, { label: "Turno", value: "" }, "x", null],
  summaryCards: [{ label: 0, value: "nada" }, { label: "Total", value: 1500 }],
  notes: ["A", "", "  ", 0, "B"],
  warnings: "no es lista",
  tables: [
    { title: " Movimientos ", columns: ["Hora", " ", "Importe"], rows: [["x", null, 0, "  "], "fila", [false, undefined, , " y "]] },
    { title: "Vacia", columns: ["", "  "], rows: [["se cae"]] },
    { title: "Sin filas", columns: ["Solo"], rows: "no" },
    "no es tabla",
  ],
};

test("outside the shell both saves refuse before sending anything", async () => {
  assert.equal(isDesktopReportPdfRuntimeAvailable(), false);
  for (const save of [() => saveDesktopReportPdf(looseReport), () => saveDesktopReportPdfToDirectory(looseReport)]) {
    await assert.rejects(save(), (error) => error instanceof Error && error.message === OUTSIDE);
  }
});

test("the report is cleaned into the shape the shell decodes", async () => {
  const shell = installFakeShell({ save_report_pdf: null });
  await saveDesktopReportPdf(looseReport);
  const { request } = shell.calls[0].payload;
  assert.deepEqual(request, {
    reportType: "caja_diaria",
    fileNameCategory: "Caja",
    title: "Cierre de caja",
    generatedAtIso: "2026-03-05T20:00:00.000Z",
    metadata: [{ label: "Sucursal", value: "Centro" }],
    summaryCards: [{ label: "Total", value: "1500" }],
    notes: ["A", "B"],
    warnings: [],
    tables: [
      { title: "Movimientos", columns: ["Hora", "Importe"], rows: [["x", "", "0", ""], [], ["false", "", "", "y"]] },
      { title: "Sin filas", columns: ["Solo"], rows: [] },
    ],
  });
  assert.deepEqual(Object.keys(request), [
    "reportType", "fileNameCategory", "title", "generatedAtIso", "metadata", "summaryCards", "notes", "warnings", "tables",
  ]);
});

test("without a date the report is dated now; a date of blanks stays empty", async () => {
  const shell = installFakeShell({ save_report_pdf: null });
  const before = Date.now();
  await saveDesktopReportPdf({});
  await saveDesktopReportPdf({ generatedAtIso: "   " });
  await saveDesktopReportPdf(null);
  const [dated, blank, fromNull] = shell.calls.map((call) => call.payload.request);
  assert.match(dated.generatedAtIso, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  assert.ok(Date.parse(dated.generatedAtIso) >= before - 1000);
  assert.equal(blank.generatedAtIso, "");
  assert.deepEqual({ ...fromNull, generatedAtIso: "" }, {
    reportType: "", fileNameCategory: "", title: "", generatedAtIso: "", metadata: [], summaryCards: [], notes: [], warnings: [], tables: [],
  });
});

test("answers: saved, cancelled, and a failure passed through", async () => {
  installFakeShell({
    save_report_pdf: null,
    save_report_pdf_to_directory: { reportType: " caja ", filePath: "/r.pdf", pageCount: 3, message: "Reporte guardado en /r.pdf." },
  });
  assert.deepEqual(await saveDesktopReportPdf(looseReport), {
    canceled: true, reportType: "", filePath: "", pageCount: 0, message: "",
  });
  assert.deepEqual(await saveDesktopReportPdfToDirectory(looseReport, { outputDirectory: "/srv" }), {
    canceled: false, reportType: "caja", filePath: "/r.pdf", pageCount: 3, message: "Reporte guardado en /r.pdf.",
  });
  removeFakeShell();
  installFakeShell({ save_report_pdf: { reject: "No se pudo guardar el PDF en '/r.pdf': No space left on device (os error 28)" } });
  await assert.rejects(saveDesktopReportPdf(looseReport), (reason) => reason.startsWith("No se pudo guardar el PDF"));
});

test("the folder travels under both keys, null when blank or left out", async () => {
  const shell = installFakeShell({ save_report_pdf_to_directory: {} });
  await saveDesktopReportPdfToDirectory(looseReport);
  await saveDesktopReportPdfToDirectory(looseReport, { outputDirectory: " \t" });
  await saveDesktopReportPdfToDirectory(looseReport, { outputDirectory: " /srv/reportes " });
  assert.deepEqual(
    shell.calls.map(({ payload }) => [payload.outputDirectory, payload.output_directory]),
    [[null, null], [null, null], ["/srv/reportes", "/srv/reportes"]],
  );
});

// The page's cleaned report goes through the real shell: it must decode and save.
const invokeTool = path.resolve(process.env.KESTROVA_BUILD_DIR ?? "build", "kestrova-invoke");

test("every cleaned report decodes and saves in the shell", { skip: !existsSync(invokeTool) && "build/kestrova-invoke is not built" }, async () => {
  const shell = installFakeShell({ save_report_pdf_to_directory: null });
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-report-bridge-"));
  try {
    for (const report of [looseReport, {}, null, { tables: [{ columns: ["A"], rows: [[1, 2, 3]] }] }]) {
      await saveDesktopReportPdfToDirectory(report, { outputDirectory: folder });
    }
    for (const { payload } of shell.calls) {
      const output = execFileSync(invokeTool, ["save_report_pdf_to_directory", JSON.stringify(payload)], {
        encoding: "utf8",
      });
      const answer = JSON.parse(output.trim().split("\n").at(-1));
      assert.equal(path.dirname(answer.filePath), folder);
      assert.ok(answer.pageCount >= 1);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
