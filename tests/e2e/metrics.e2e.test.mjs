// The metrics of a desktop-offline business in the real program under Xvfb: with a seeded
// history, the owner opens metrics, generates last month's report, reads it and saves its PDF
// through the shell's report bridge; the file is checked with qpdf and its figures, read back
// with pdftotext, are those of the closures.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

test("desktop-offline in the real shell: last month's metrics generated, read and saved as PDF", { timeout: 180000 }, async () => {
  const artifacts = artifactsFolder("metrics");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/metrics_flow.html" });
  takeShots(shell, xvfb.display, artifacts);
  try {
    const saved = await shell.waitForReport("metrics-pdf", 150000);
    // Three closures: 9,100 + 4,000 + 2,400 of sales; profit from their items 3,000+700, 1,000+700, 1,050.
    assert.equal(saved.state, "Mes cerrado");
    assert.equal(saved.sales, "$15.500,00");
    assert.equal(saved.profit, "$6.450,00");
    assert.equal(saved.closures, "3");
    assert.equal(saved.average, "$5.166,67");
    // Most units first: 7 packets of biscuits, 4 of yerba; names from the catalogue, as text.
    assert.deepEqual(saved.products, ["Galletitas Dulces (7790002)", "Yerba <b>Suave</b> 1kg (7790001)"]);
    assert.ok(saved.pdfPath.endsWith(".pdf"), `PDF path: ${saved.pdfPath} (${saved.feedback})`);
    assert.ok(existsSync(saved.pdfPath), saved.pdfPath);
    const check = spawnSync("qpdf", ["--check", saved.pdfPath], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    const pdfText = spawnSync("pdftotext", ["-layout", saved.pdfPath, "-"], { encoding: "utf8" }).stdout;
    for (const expected of [
      "Metricas - ",
      "Ventas totales",
      "$15.500,00",
      "$6.450,00",
      "$5.166,67",
      "Top productos vendidos",
      // The report's cell wraps the long label: the name and its code on two lines.
      "Yerba <b>Suave</b> 1kg",
      "(7790001)",
      "Galletitas Dulces (7790002)",
      "Productos sin stock",
      "Stock critico calculado con umbral 5.",
      "$9.100,00",
      "$1.700,00",
    ]) {
      assert.ok(pdfText.includes(expected), `the PDF holds ${expected}:\n${pdfText}`);
    }
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});
