// What a reader's keys make the real program draw, read from the X server's damage under Xvfb,
// on the sale screen with three lines in the cart: the first digit of a code repaints the code's
// row, the next digits (and one taken back) the code field alone; none of them the cart or the
// total beside it. Before, each digit laid out the screen around the field again and the engine
// repainted the whole cart card (blurring its shadow) at every key, so a code's Enter waited
// behind thirteen large repaints. A whole code's Enter repaints the two cards alone: emptied at
// the Enter, apart from the cart's change, the field made the engine repaint the whole window
// before the line could be drawn.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { startXProbe } from "../bench/support/x_probe.mjs";
import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

// The focus ring (3 px) and a pixel of rounding around a box.
const RING = 4;
const inside = (box, area) =>
  box.x >= area.x - RING && box.y >= area.y - RING && box.x + box.width <= area.x + area.width + RING && box.y + box.height <= area.y + area.height + RING;
// A card's shadow is drawn outside its box (the card style's border image outset).
const withShadows = (box) => ({ x: box.x - 39, y: box.y - 29, width: box.width + 78, height: box.height + 78 });
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test("a reader's digits repaint the sale's code row and field, not the cart or the total; its Enter the cards alone", { timeout: 180000 }, async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/repaint_flow.html" });
  const probe = startXProbe(xvfb.display);
  try {
    const { code, page, field, row, cart, total } = await shell.waitForReport("sale-ready", 120000);
    // The pointer on the window (it takes the keys) and away from the buttons.
    spawnSync("xdotool", ["mousemove", "20", "815"], { env: { ...process.env, DISPLAY: xvfb.display } });
    // What is drawn over the page's container; each key waits for the screen to be still first.
    const keyDrawn = async (key) => {
      const { box } = await probe.keyDamage(page, key, { quietMs: 400, timeoutMs: 8000 });
      assert.ok(box, `${key} was drawn`);
      assert.ok(!overlaps(box, cart) && !overlaps(box, total), `${key} repainted ${JSON.stringify(box)}, over the cart ${JSON.stringify(cart)} or the total ${JSON.stringify(total)}`);
      return box;
    };
    const first = await keyDrawn("7");
    assert.ok(inside(first, row), `the first digit repainted ${JSON.stringify(first)}, the code's row is ${JSON.stringify(row)}`);
    for (let round = 0; round < 3; round += 1) {
      for (const key of ["5", "BackSpace"]) {
        const box = await keyDrawn(key);
        assert.ok(inside(box, field), `${key} repainted ${JSON.stringify(box)}, the field is ${JSON.stringify(field)}`);
      }
    }
    // A whole code, then its Enter: the new line, the field emptied and the total are drawn
    // together, over the two cards and the shadows around them, nothing else.
    await probe.keyDamage(page, `BackSpace ${code}`, { gapMs: 3, quietMs: 400, timeoutMs: 8000 });
    const { box: scan } = await probe.keyDamage(page, "Return", { quietMs: 400, timeoutMs: 8000 });
    const { lines, field: left, cart: grownCart, total: totalAfter } = await shell.waitForReport("done", 30000);
    assert.equal(lines, 4);
    assert.equal(left, "");
    // The cards as they were and as they are, one line taller.
    const boxes = [cart, total, grownCart, totalAfter];
    const minX = Math.min(...boxes.map((box) => box.x));
    const top = Math.min(...boxes.map((box) => box.y));
    const cards = withShadows({
      x: minX,
      y: top,
      width: Math.max(...boxes.map((box) => box.x + box.width)) - minX,
      height: Math.max(...boxes.map((box) => box.y + box.height)) - top,
    });
    assert.ok(scan && inside(scan, cards), `the scan repainted ${JSON.stringify(scan)}, the cards with their shadows are ${JSON.stringify(cards)}`);
  } finally {
    await probe.stop();
    await shell.stop();
  }
});
