// Credit customers of a desktop-offline business in the real program under Xvfb: a client created
// from the configuration's form (a negative limit refused), a credit sale, part of the debt paid
// by "mixto" from the collection dialog (a cash part of 0 refused), the ledger with the purchase
// and the payment saved as a PDF through the shell's report bridge (checked with qpdf and
// pdftotext), and the cash screen counting the payment's cash and non-cash parts.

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

test("desktop-offline in the real shell: a credit customer buys on credit, pays part by mixto, the ledger and the cash show it", { timeout: 180000 }, async () => {
  const artifacts = path.join(buildDir, "test-artifacts", "fiado");
  mkdirSync(artifacts, { recursive: true });
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/fiado_flow.html" });
  shell.child.stdout.on("data", (chunk) => {
    for (const line of chunk.toString().split("\n")) {
      if (!line.startsWith("E2E-REPORT ")) continue;
      const { name, data } = JSON.parse(line.slice("E2E-REPORT ".length));
      if (name === "shot") shoot(artifacts, data.name, data.width, data.height);
    }
  });
  try {
    const seen = await shell.waitForReport("fiado", 150000);
    assert.equal(seen.refusedLimit, "El limite de credito debe ser un importe valido.");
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
