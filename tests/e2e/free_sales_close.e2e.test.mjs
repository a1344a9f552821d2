// A close that takes a free sale with a stock sale in the real program under Xvfb: start 1000, a
// product of 1350 and a free line of 800, all cash. The close's message, the closures list row
// and the closure's detail give one total and one cash to hand over, and the row says what the
// free sales were.

import assert from "node:assert/strict";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

test("desktop-offline close with a free sale in the real shell: the closures list, the detail and the close's message agree", { timeout: 150000 }, async () => {
  const artifacts = artifactsFolder("free-sales-close");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/free_sales_close_flow.html" });
  takeShots(shell, xvfb.display, artifacts, { mustSucceed: false });
  try {
    const { steps, cells, detail } = await shell.waitForReport("close", 120000);
    assert.equal(steps.ownerStart, "Caja empleador iniciada con $1000.00.");
    assert.match(steps.stockSale, /Total: \$1350\.00\./);
    assert.match(steps.freeSale, /Total: \$800\.00\./);
    assert.equal(steps.closed, "Tu caja fue cerrada. Total: $3150.00.");

    // The stock closure alone is 2350 (start 1000 + 1350): the row shows the close's 3150.
    assert.deepEqual(
      [cells.Ventas, cells.Total, cells.Efectivo, cells.Virtual, cells.Inicio],
      ["1", "$3150.00Incluye ventas libres $800.00", "$3150.00", "$0.00", "$1000.00"],
    );
    assert.match(steps.status, /Monto: \$3150\.00\.$/);
    for (const [label, amount] of [["Ventas libres", "$800.00"], ["Efectivo entregar con ventas libres", "$3150.00"], ["Total con ventas libres", "$3150.00"]]) {
      assert.ok(detail.includes(`${label}${amount}`), `the detail shows ${label} ${amount}:\n${detail}`);
    }
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});
