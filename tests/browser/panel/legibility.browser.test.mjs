// What the panel draws stays readable under the pointer and around what just happened, in real
// Chromium with the panel's style sheet on a desktop-offline business, the pointer moved as a
// person moves it: the cash screen's box tabs keep a readable text when hovered, selected or not;
// the metrics screen's stock toggles carry their text and name from the start, desktop-offline.

import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { setUpOfflineBusiness } from "./support/panel_walk.mjs";

// Each test sets a business up: each gets its own browser profile.
let harness;
beforeEach(async () => {
  harness = await startBrowserHarness();
});
afterEach(() => harness?.close());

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

test("the metrics screen's stock toggles are named and labelled before any report, desktop-offline", { timeout: 120000 }, async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await setUpOfflineBusiness(page, { business: "Kiosco Ines", owner: "Ines Vera", email: "ines@example.com" });
  await page.click("#mode-metrics");
  await page.waitForSelector("#metrics-panel:not(.hidden)");
  // [toggle, its text, its accessible name]
  for (const [selector, label, name] of [
    ["#metrics-stock-zero-toggle", "Stock 0 (0 productos)", "Mostrar stock 0 (0 productos)"],
    ["#metrics-stock-low-toggle", "Stock bajo (0 productos)", "Mostrar stock bajo (0 productos)"],
  ]) {
    const toggle = page.locator(selector);
    await assert.doesNotReject(toggle.waitFor({ state: "visible" }));
    assert.equal((await toggle.textContent()).trim(), label, selector);
    assert.equal(await toggle.getAttribute("aria-label"), name, selector);
    assert.equal(await page.getByRole("button", { name, exact: true }).count(), 1, selector);
    const { color, background } = await toggle.evaluate((node) => ({ color: getComputedStyle(node).color, background: getComputedStyle(node).backgroundColor }));
    assert.ok(contrastRatio(color, background) >= 4.5, `${selector}: ${color} on ${background}`);
  }
  // A click shows the box and says so.
  await page.click("#metrics-stock-zero-toggle");
  assert.equal(await page.getAttribute("#metrics-stock-zero-toggle", "aria-label"), "Ocultar stock 0 (0 productos)");
  assert.deepEqual(harness.consoleErrors(page), []);
});
