// The closure detail of a desktop-offline business in the real program under Xvfb: the detail
// with its products report opened from the cash screen, and its PDF saved through the shell's
// report bridge into the configured folder, checked with qpdf and pdftotext.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { buildDir, launchShell, startXvfb } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 820 });
});
after(async () => {
  await xvfb?.stop();
});

function shoot(artifacts, name, width = 1280, height = 820) {
  const result = spawnSync("import", ["-window", "root", "-crop", `${width}x${height}+0+0`, "+repage", path.join(artifacts, `${name}.png`)], {
    env: { ...process.env, DISPLAY: xvfb.display },
    encoding: "utf8",
  });
  assert.equal(result.status, 0, result.stderr);
}

test("desktop-offline in the real shell: a closure's detail and its products report saved as PDF", { timeout: 180000 }, async () => {
  const artifacts = path.join(buildDir, "test-artifacts", "cash");
  mkdirSync(artifacts, { recursive: true });
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/cash_flow.html" });
  shell.child.stdout.on("data", (chunk) => {
    for (const line of chunk.toString().split("\n")) {
      if (!line.startsWith("E2E-REPORT ")) continue;
      const { name, data } = JSON.parse(line.slice("E2E-REPORT ".length));
      if (name === "shot") shoot(artifacts, data.name, data.width, data.height);
    }
  });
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
