// The closure detail of a desktop-offline business in the real program under Xvfb: the detail
// with its products report opened from the cash screen, and its PDF saved through the shell's
// report bridge into the configured folder, checked with qpdf and pdftotext.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

test("desktop-offline in the real shell: a closure's detail and its products report saved as PDF", { timeout: 180000 }, async () => {
  const artifacts = artifactsFolder("cash");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/cash_flow.html" });
  takeShots(shell, xvfb.display, artifacts);
  try {
    const saved = await shell.waitForReport("closure-pdf", 120000);
    assert.deepEqual(saved.rows, [
      ["7790001", "Yerba <b>Suave</b> 1kg", "3", "$2500.00", "$7500.00"],
      ["7790002", "Galletitas Dulces", "2", "$800.00", "$1600.00"],
    ]);
    assert.ok(saved.pdfPath.endsWith(".pdf"), `PDF path: ${saved.pdfPath} (${saved.feedback})`);
    assert.ok(existsSync(saved.pdfPath), saved.pdfPath);
    const check = spawnSync("qpdf", ["--check", saved.pdfPath], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    const pdfText = spawnSync("pdftotext", ["-layout", saved.pdfPath, "-"], { encoding: "utf8" }).stdout;
    for (const expected of [
      "Detalle de cierre de caja",
      "Productos vendidos en el cierre",
      "Yerba <b>Suave</b> 1kg",
      "Galletitas Dulces",
      "7790001",
      "Lucia Paz",
      // The shell writes the report's texts in the PDF's base font, without accents.
      "figuran 5 unidades en 4 operaciones de caja.",
      "Ganancia estimada: ****",
    ]) {
      assert.ok(pdfText.includes(expected), `the PDF holds ${expected}:\n${pdfText}`);
    }
    // The profit mask is on: the owner's cost columns are hidden in the file too.
    assert.ok(pdfText.includes("****"), pdfText);
    assert.ok(!pdfText.includes("$3000.00") && !pdfText.includes("$3.000,00"), pdfText);
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});
