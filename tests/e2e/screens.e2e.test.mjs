// The product, sale and stock screens in the real program under Xvfb, desktop-offline, on a
// business of type "kioscoalmacen": three products added (one sold by grams, one with an
// internal code), their codes typed through X at reader speed into the sale, the grams prompt
// and the clearing confirmation answered in the web view's own dialogs, a custom line,
// quantities changed, and the stock screen's PDF checked with qpdf and pdftotext.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, shoot, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function x(command, args) {
  const result = spawnSync(command, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: "utf8" });
  assert.equal(result.status, 0, `${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// The program's own dialog (a window titled exactly with its name, beside the main window's
// "Kestrova Desktop v..."), waited for and given the keyboard: on a loaded machine it can take
// seconds to show, and keys sent before it would go to the page under it.
async function dialogWindow(timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Kestrova Desktop$"], {
      env: { ...process.env, DISPLAY: xvfb.display },
      encoding: "utf8",
    }).stdout.trim().split("\n").filter(Boolean);
    if (found.length > 0) {
      x("xdotool", ["windowfocus", "--sync", found[0]]);
      return found[0];
    }
    await sleep(100);
  }
  throw new Error("the program's dialog did not show");
}

// A keyboard-wedge reader: the whole code in quick keys, then Enter.
function typeLikeReader(code) {
  x("xdotool", ["type", "--delay", "15", code]);
  x("xdotool", ["key", "Return"]);
}

test("desktop-offline in the real shell: add, scan into the cart, grams, custom line, clear, stock PDF", { timeout: 240000 }, async () => {
  const artifacts = artifactsFolder("screens-shell");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/screens_flow.html" });
  takeShots(shell, xvfb.display, artifacts);
  try {
    const { codes } = await shell.waitForReport("created", 90000);
    assert.match(codes.cafe, /^\d{10}_sinCodigo$/);
    x("xdotool", ["mousemove", "900", "700"]);

    await shell.waitForReport("scan-yerba-ready", 30000);
    typeLikeReader(codes.yerba);
    const first = await shell.waitForReport("scan-yerba", 30000);
    assert.deepEqual(first.rows, [[codes.yerba, "Yerba <b>Mate</b> 1kg", "-1+", "$2500.00", "$2500.00"]]);

    await shell.waitForReport("scan-yerba-again-ready", 30000);
    typeLikeReader(codes.yerba);
    const second = await shell.waitForReport("scan-yerba-again", 30000);
    assert.deepEqual(second.rows, [[codes.yerba, "Yerba <b>Mate</b> 1kg", "-2+", "$2500.00", "$5000.00"]]);

    // The grams prompt is the web view's own dialog: the page waits in it until it is answered.
    await shell.waitForReport("scan-queso-ready", 30000);
    typeLikeReader(codes.queso);
    await dialogWindow();
    await sleep(500); // only for the picture: the dialog painted
    shoot(xvfb.display, artifacts, "shell-grams-prompt");
    x("xdotool", ["key", "ctrl+a"]);
    x("xdotool", ["type", "--delay", "40", "250,5"]);
    x("xdotool", ["key", "Return"]);
    const grams = await shell.waitForReport("scan-queso", 30000);
    assert.equal(grams.feedback, "Agregado: Queso Cremoso (251 g).");
    assert.deepEqual(grams.rows[0], [codes.queso, "Queso Cremoso", "251 g", "$8000.00", "$2004.00"]);

    await shell.waitForReport("scan-cafe-ready", 30000);
    typeLikeReader(codes.cafe);
    const cafe = await shell.waitForReport("scan-cafe", 30000);
    assert.equal(cafe.rows.length, 3);

    const cart = await shell.waitForReport("cart", 60000);
    assert.equal(cart.refused, "Stock insuficiente para Cafe Molido. Disponible: 3.");
    assert.deepEqual(cart.rows, [
      ["CUSTOM", "Service balanzaCUSTOM", "-2+", "$1500.00", "$3000.00"],
      [codes.cafe, "Cafe Molido", "-3+", "$1200.00", "$3600.00"],
      [codes.queso, "Queso Cremoso", "251 g", "$8000.00", "$2004.00"],
      [codes.yerba, "Yerba <b>Mate</b> 1kg", "-1+", "$2500.00", "$2500.00"],
    ]);
    assert.equal(cart.total, "$11104.00");
    assert.equal(cart.summary, "7 unidades · 4 líneas");

    // The clearing confirmation: accepted with Enter in the web view's dialog.
    await shell.waitForReport("clear-ready", 30000);
    await dialogWindow();
    await sleep(500); // only for the picture: the dialog painted
    shoot(xvfb.display, artifacts, "shell-clear-confirm");
    x("xdotool", ["key", "Return"]);
    const cleared = await shell.waitForReport("cleared", 30000);
    assert.deepEqual(cleared.rows, []);
    assert.equal(cleared.summary, "Sin productos");

    const stock = await shell.waitForReport("stock", 90000);
    assert.deepEqual(
      stock.rows.map((row) => row[0]).sort(),
      ["Cafe Molido", "Queso Cremoso", "Yerba <b>Mate</b> 1kg"],
    );
    assert.deepEqual(stock.summary, ["Total: 3", "Sin stock: 0", "Stock bajo: 3"]);
    assert.ok(stock.pdfPath.endsWith(".pdf"), `PDF path: ${stock.pdfPath} (${stock.feedback})`);
    assert.ok(existsSync(stock.pdfPath), stock.pdfPath);
    const check = spawnSync("qpdf", ["--check", stock.pdfPath], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    const pdfText = spawnSync("pdftotext", ["-layout", stock.pdfPath, "-"], { encoding: "utf8" }).stdout;
    for (const expected of ["Estado actual de stock", "Productos en la vista actual", "Yerba <b>Mate</b> 1kg", "Queso Cremoso", "Cafe Molido", codes.cafe, "$2.500,00", "Vista inicial (max 10)"]) {
      assert.ok(pdfText.includes(expected), `the PDF holds ${expected}:\n${pdfText}`);
    }
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});
