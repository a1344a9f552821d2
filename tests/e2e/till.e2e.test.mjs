// A busy counter in the real program under Xvfb, desktop-offline: a keyboard-wedge reader's
// codes typed through the X server digit by digit with Enter, ten scans of one product a beat
// apart, a cheese sold by weight at a price whose line falls on half a cent, the sale charged
// and read back from the database, and two codes read into the stock screen's search.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function x(args) {
  const result = spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: "utf8" });
  assert.equal(result.status, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
}

// A keyboard-wedge reader: the whole code in quick keys, then Enter.
function typeLikeReader(code) {
  x(["type", "--delay", "5", code]);
  x(["key", "Return"]);
}

test("a fast reader, a weight line to the cent and codes read into the stock search, in the real shell", { timeout: 240000 }, async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/till_flow.html" });
  try {
    const { codes } = await shell.waitForReport("scans-ready", 120000);
    x(["mousemove", "900", "700"]);
    for (let scan = 0; scan < 10; scan += 1) {
      typeLikeReader(codes.alfajor);
      await sleep(100);
    }
    const scans = await shell.waitForReport("scans", 60000);
    assert.deepEqual(scans.rows, [[codes.alfajor, "Alfajor Triple", "-10+", "$500.00", "$5000.00"]]);
    assert.deepEqual(scans.messages, ["Agregado: Alfajor Triple"], `every scan found and added: ${scans.messages.join(" | ")}`);
    assert.equal(scans.input, "");

    // $150.50 a kilo, 450 g: $67.725, half a cent, is $67.73 in the cart, the checkout and the
    // stored sale alike.
    await shell.waitForReport("grams-ready", 30000);
    typeLikeReader(codes.queso);
    const charged = await shell.waitForReport("charged", 60000);
    assert.equal(charged.feedback, "Agregado: Queso Cremoso (450 g).");
    assert.deepEqual(charged.rows[0], [codes.queso, "Queso Cremoso", "450 g", "$150.50", "$67.73"]);
    assert.equal(charged.total, "$5067.73");
    assert.equal(charged.checkoutTotal, "$5067.73");
    assert.match(charged.toast, /Venta/i);
    assert.deepEqual(charged.weighed, { quantityGrams: 450, subtotal: 67.73, subtotalCost: 40.5 });
    assert.equal(charged.saleTotal, 5067.73);

    // The stock search keeps the last code read, never two glued together.
    await shell.waitForReport("stock-ready", 30000);
    typeLikeReader(codes.alfajor);
    await sleep(100);
    typeLikeReader(codes.galletas);
    const stock = await shell.waitForReport("stock", 60000);
    assert.deepEqual(stock, { value: codes.galletas, rows: ["Galletas Dulces"] });
    await shell.waitForReport("done", 30000);
  } finally {
    await shell.stop();
  }
});
