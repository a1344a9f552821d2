// The program's sections with a day's data in the real program under Xvfb, at 1366x768 and at the
// window's minimum size (1024x700): no text cut, nothing out of its box or the window, the
// long ticket ids inside the "PDF creado" dialog and the sale toast, the closures table's
// headers, the month card's buttons, the week list, the floating stock button clear of the rows'
// controls, the filter card over no row, the backup export's checkboxes beside readable labels;
// and the texts that speak of this system: the sale-deletion question of the desktop-offline
// mode and the printer screen's default printer on Linux. Screenshots of every section at both
// sizes go to test-artifacts/layout.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { takeShots, xvfbForFile } from "./support/flow_test.mjs";

const xvfb = xvfbForFile({ width: 1366, height: 768 });

function xdotool(...args) {
  const result = spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: "utf8" });
  return result.status === 0 ? result.stdout.trim() : "";
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("every section at 1366x768 and 1024x700 in the real shell: nothing cut or out of its box, wording true on Linux", { timeout: 420000 }, async () => {
  const artifacts = path.resolve("test-artifacts", "layout");
  mkdirSync(artifacts, { recursive: true });
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/layout_flow.html" });
  takeShots(shell, xvfb.display, artifacts);
  try {
    await shell.waitForReport("ready", 60000);
    // Without a window manager the window keeps its first size: it is made the screen's.
    let windowId = "";
    for (let tries = 0; !windowId && tries < 50; tries += 1) {
      windowId = xdotool("search", "--name", "^Kestrova Desktop").split("\n")[0];
      if (!windowId) await sleep(200);
    }
    assert.ok(windowId, "the program's window");
    xdotool("windowmove", windowId, "0", "0");
    xdotool("windowsize", windowId, "1366", "768");

    const { problems, checks } = await shell.waitForReport("layout", 360000);
    assert.deepEqual(problems, [], problems.join("\n"));

    assert.equal(checks.deletionQuestion, "Esta venta se eliminara permanentemente de este dispositivo. Esta accion no se puede deshacer. Continuar?");
    assert.equal(checks.deletedSale, "Venta eliminada permanentemente.");
    assert.match(checks.printer.firstChoice, /^Usar predeterminada del sistema/);
    assert.match(checks.printer.target, /^(Predeterminada del sistema|Impresora predeterminada del sistema)/);
    assert.equal(checks.printer.note, "La configuracion se guarda en este equipo. Si no eliges una impresora puntual, se usa la predeterminada del sistema.");

    for (const size of ["1366x768", "1024x700"]) {
      const pdf = checks[`pdf-creado-${size}`];
      assert.match(pdf.toastMessage, /ticket_/, size);
      assert.deepEqual(
        { pathInCard: pdf.pathInCard, messageInCard: pdf.messageInCard, cardInWindow: pdf.cardInWindow, toastFits: pdf.toastFits, toastProblems: pdf.toastProblems },
        { pathInCard: true, messageInCard: true, cardInWindow: true, toastFits: true, toastProblems: [] },
        `PDF dialog and toast at ${size}`,
      );
      const stock = checks[`stock-${size}`];
      assert.equal(stock.rows, 10, size);
      assert.deepEqual(stock.covered, [], `row controls under the floating button at ${size}`);
      assert.equal(stock.hiddenRows, 0, `rows under the filter card at ${size}`);
      assert.deepEqual(checks[`caja-cierres-${size}`].cutHeads, [], `closures headers at ${size}`);
      const metrics = checks[`metricas-${size}`];
      assert.ok(metrics.recalcInCard.length > 0 && metrics.recalcInCard.every(Boolean), `"Recalcular" inside its card at ${size}`);
      assert.ok(metrics.weeksInBox && metrics.listInBox, `week list inside its box at ${size}`);
      const options = checks[`backup-exportar-${size}`].options;
      assert.equal(options.length, 9, size);
      for (const option of options) {
        assert.ok(option.box <= 30, `a checkbox of ${option.box} px at ${size}`);
        assert.ok(option.words >= option.option * 0.8, `a label of ${option.words} of ${option.option} px at ${size}`);
      }
    }
    await shell.waitForReport("done", 10000);
  } finally {
    await shell.stop();
  }
});
