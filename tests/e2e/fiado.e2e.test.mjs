// Credit customers of a desktop-offline business in the real program under Xvfb: a client created
// from the configuration's form (a negative limit refused, the limit and the payment typed with
// thousands points), a credit sale, part of the debt paid by "mixto" from the collection dialog
// (a cash part of 0 refused), the ledger with the purchase
// and the payment saved as a PDF through the shell's report bridge (checked with qpdf and
// pdftotext), and the cash screen counting the payment's cash and non-cash parts.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

test("desktop-offline in the real shell: a credit customer buys on credit, pays part by mixto, the ledger and the cash show it", { timeout: 180000 }, async () => {
  const artifacts = artifactsFolder("fiado");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/fiado_flow.html" });
  takeShots(shell, xvfb.display, artifacts);
  try {
    const seen = await shell.waitForReport("fiado", 150000);
    assert.equal(seen.refusedLimit, "El limite de credito debe ser un importe valido. Escribilo como 1500, 1500,50 o 1.500,50.");
    // The limit and the amounts were typed with thousands points ("20.000", "3.000", "1.200").
    assert.equal(seen.limitShown, "$20000.00");
    assert.equal(seen.refusedMixed, "El cobro mixto requiere importes en efectivo y virtual.");
    assert.equal(seen.collected, "Cobro FIADO registrado por $3000.00 (MIXTO). Ventas aplicadas: 1.");
    assert.deepEqual(seen.kinds, ["PAGO", "COMPRA"]);
    assert.match(seen.payment, /Efectivo: \$1200\.00/);
    assert.match(seen.payment, /Virtual: \$1800\.00/);
    assert.deepEqual([seen.cash, seen.virtual], ["$1200.00", "$1800.00"]);
    assert.match(seen.cashRows, /COBRO FIADO/);
    assert.ok(seen.pdfPath.endsWith(".pdf") && existsSync(seen.pdfPath), `PDF path: ${seen.pdfPath}`);
    const check = spawnSync("qpdf", ["--check", seen.pdfPath], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    const pdfText = spawnSync("pdftotext", ["-layout", seen.pdfPath, "-"], { encoding: "utf8" }).stdout;
    for (const expected of ["Detalle FIADO por cliente", "Movimientos FIADO", "Marta <i>Gimenez</i>", "PAGO", "COMPRA", "MIXTO", "$3000.00", "$5000.00", "$2000.00"]) {
      assert.ok(pdfText.includes(expected), `the PDF holds ${expected}:\n${pdfText}`);
    }
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});
