// A reader's codes reach the sale wherever the keyboard is, in the real program under Xvfb,
// desktop-offline: an employee's panel opens on the sale with the sale field holding the
// keyboard, and the codes typed through the X server at once are added; after a click on an
// empty part of the page they still are. Codes end in Enter or in Tab, as readers are set up
// either way.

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
  return result.stdout;
}

function read(code, end) {
  x(["type", "--delay", "5", code]);
  x(["key", end]);
}

function readRound(codes) {
  read(codes.alfajor, "Return");
  read(codes.galletas, "Tab");
  read(codes.alfajor, "Return");
}

test("after sign-in on the sale and after a click on an empty part of the page, a reader's codes reach the cart", { timeout: 240000 }, async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/counter_focus_flow.html" });
  try {
    const { sell, focused, codes } = await shell.waitForReport("signed-in", 120000);
    assert.equal(sell, true, "the employee's panel opens on the sale");
    assert.equal(focused, "sale-scan-input", "the sale field does not hold the keyboard at start");
    const [window] = x(["search", "--onlyvisible", "--name", "^Kestrova Desktop"]).trim().split("\n");
    x(["mousemove", "--window", window, "1200", "800"]);
    readRound(codes);
    const first = await shell.waitForReport("first-round", 60000);
    // Newest line on top.
    assert.deepEqual(first.rows, [["Galletas Dulces", 1], ["Alfajor Triple", 2]]);

    const point = await shell.waitForReport("click-ready", 30000);
    assert.ok(point, "no empty part of the sale screen to click");
    x(["mousemove", "--window", window, String(point.x), String(point.y), "click", "1"]);
    const { active } = await shell.waitForReport("clicked", 30000);
    assert.equal(active, "BODY", "the click left the keyboard on the page");
    await sleep(200);
    readRound(codes);
    const second = await shell.waitForReport("second-round", 60000);
    assert.deepEqual(second.rows, [["Galletas Dulces", 2], ["Alfajor Triple", 4]]);
    assert.equal(second.input, "");
    await shell.waitForReport("done", 30000);
  } finally {
    await shell.stop();
  }
});
