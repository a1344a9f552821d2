// What the panel draws stays readable under the pointer and around what just happened, in real
// Chromium with the panel's style sheet on a desktop-offline business, the pointer moved as a
// person moves it: the cash screen's box tabs keep a readable text when hovered, selected or not.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { setUpOfflineBusiness } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

// The WCAG contrast ratio of two "rgb(...)" / "rgba(...)" colours, the second the background.
function contrastRatio(foreground, background) {
  const channels = (colour) => colour.match(/[\d.]+/g).slice(0, 3).map(Number);
  const luminance = (colour) => {
    const [r, g, b] = channels(colour).map((value) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// The colours of every text of an element against the element's own background, once the
// pointer rests on it and the transitions have ended.
async function hoveredColours(page, selector) {
  await page.hover(selector);
  return page.$eval(selector, (element) => {
    for (const animation of document.getAnimations()) animation.finish();
    const background = getComputedStyle(element).backgroundColor;
    return [element, ...element.querySelectorAll("strong, span")].map((node) => ({ text: node.textContent.trim(), color: getComputedStyle(node).color, background }));
  });
}

test("the cash screen's box tabs keep a readable text under the pointer, selected or not", { timeout: 120000 }, async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await setUpOfflineBusiness(page);
  await page.click("#mode-cash");
  await page.waitForSelector('#cash-shift-employees-grid [data-cash-view-kind="owner"]');
  const tab = (kind) => `#cash-shift-employees-grid [data-cash-view-kind="${kind}"]`;
  assert.equal(await page.getAttribute(tab("summary"), "aria-pressed"), "true");
  // [the tab under the pointer, whether it is the selected one]
  for (const [kind, selected] of [
    ["summary", "true"],
    ["owner", "false"],
  ]) {
    assert.equal(await page.getAttribute(tab(kind), "aria-pressed"), selected);
    for (const { text, color, background } of await hoveredColours(page, tab(kind))) {
      const ratio = contrastRatio(color, background);
      assert.ok(ratio >= 4.5, `${kind} (selected ${selected}) "${text}": ${color} on ${background} is ${ratio.toFixed(2)}:1`);
    }
  }
  assert.deepEqual(harness.consoleErrors(page), []);
});
