// A button's tooltip and the page's own overlay it opens, in the real program under Xvfb on a
// desktop-offline business: the closures table's "Ver detalle de cierre" opens the closure's
// detail while its tooltip is up, and the tooltip goes (the engine alone would keep it on top
// of the detail until the pointer moved); once the detail is closed the page's tooltips show again.
// A button whose action changes with the click ("Mostrar ganancias" becomes "Ocultar ganancias")
// leaves no tooltip naming the old action.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";

import { launchShell, screenshot } from "./support/shell_harness.mjs";
import { artifactsFolder, xvfbForFile } from "./support/flow_test.mjs";
import { displayTools } from "./support/tooltip_windows.mjs";

const xvfb = xvfbForFile({ width: 1600, height: 1000 });
const { x, pause, shownTooltips, tooltipPicture, tooltipShown, tooltipStays, tooltipShowsAgain } = displayTools(xvfb);

async function mainWindow() {
  for (let tries = 0; tries < 100; tries += 1) {
    const found = x("xdotool", ["search", "--onlyvisible", "--name", "^Kestrova Desktop v"], { mayFail: true }).trim().split("\n").filter(Boolean);
    if (found.length > 0) return found[0];
    await pause(100);
  }
  throw new Error("the program's window did not show");
}

// The picture of the window's tooltip once it has drawn (two looks alike).
async function shownTooltipPicture(window) {
  let last = null;
  for (let tries = 0; tries < 20; tries += 1) {
    const [shown] = shownTooltips({ of: window });
    const picture = shown ? tooltipPicture(shown) : null;
    if (picture !== null && picture === last) return picture;
    last = picture;
    await pause(150);
  }
  return null;
}

test("the closure's tooltip does not stay over the detail it opens", { timeout: 240000 }, async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/tooltip_overlay_flow.html" });
  const artifacts = artifactsFolder("tooltip-overlay");
  try {
    const main = await mainWindow();
    // A failing flow reports "failure", which ends any wait for a report with its message.
    const button = await shell.waitForReport("ready", 180000);
    x("xdotool", ["mousemove", "--window", main, String(button.x), String(button.y)]);
    assert.ok(await tooltipShown(true), "the button's tooltip never showed");
    // The nudge opens the detail while the tooltip is up; the pointer then rests.
    x("xdotool", ["mousemove", "--window", main, String(button.x + 6), String(button.y)]);
    const opened = await shell.waitForReport("opened", 30000);
    assert.equal(opened.title, "Ver detalle de cierre");
    assert.ok(await tooltipShown(false), "the tooltip stayed over the closure's detail");
    assert.ok(await tooltipStays(false), "the tooltip came back over the closure's detail");
    screenshot(xvfb.display, path.join(artifacts, "detail-without-tooltip.png"));

    // Away (which closes the detail) and back: the page's tooltips show again.
    x("xdotool", ["mousemove", "--window", main, String(button.x + 300), String(button.y + 200)]);
    await shell.waitForReport("closed", 30000);
    assert.ok(await tooltipShowsAgain(main, button), "no tooltip after the detail closed");
  } finally {
    await shell.stop();
  }
});

test("after a click on \"Mostrar ganancias\" no tooltip names the old action", { timeout: 240000 }, async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/tooltip_toggle_flow.html" });
  try {
    const main = await mainWindow();
    const toggle = await shell.waitForReport("ready", 180000);
    assert.equal(toggle.title, "Mostrar ganancias");
    x("xdotool", ["mousemove", "--window", main, String(toggle.x), String(toggle.y)]);
    assert.ok(await tooltipShown(true, { of: main }), "the button's tooltip never showed");
    const oldAction = await shownTooltipPicture(main);
    assert.ok(oldAction, "the button's tooltip could not be read");

    x("xdotool", ["click", "1"]);
    assert.equal((await shell.waitForReport("toggled", 30000)).title, "Ocultar ganancias");
    // The pointer rests on the button: any tooltip there must not be the old one.
    for (let tries = 0; tries < 12; tries += 1) {
      for (const id of shownTooltips({ of: main })) {
        assert.notEqual(tooltipPicture(id), oldAction, "the tooltip still names the old action");
      }
      await pause(250);
    }
    // Away and back: the tooltip tells the new action.
    assert.ok(await tooltipShowsAgain(main, toggle), "no tooltip after the pointer came back");
    assert.notEqual(await shownTooltipPicture(main), oldAction, "the tooltip names the old action");
  } finally {
    await shell.stop();
  }
});
