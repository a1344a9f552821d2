// What the panel draws stays readable under the pointer and around what just happened, in real
// Chromium with the panel's style sheet on a desktop-offline business, keys and pointer as a
// person uses them: the cash screen's box tabs keep a readable text when hovered, selected or
// not; the metrics screen's stock toggles carry their text and name from the start; a toast keeps
// its lines inside its shape however long the message; and once a product is created the code
// field waits below the sticky mode bar with the form in view, none of it under the notice.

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

// The rounded shape of a box: is the point inside it, given its corner radius?
function insideRounded(box, radius, x, y) {
  const r = Math.min(radius, box.width / 2, box.height / 2);
  const cx = Math.min(Math.max(x, box.left + r), box.right - r);
  const cy = Math.min(Math.max(y, box.top + r), box.bottom - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2 + 0.5;
}

test("a toast keeps every line of its text inside its shape, one line or many", { timeout: 120000 }, async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await setUpOfflineBusiness(page, { business: "Kiosco Ada", owner: "Ada Ruiz", email: "ada@example.com" });
  // [message, tone, at least this many lines]
  const cases = [
    ["Producto guardado localmente.", "success", 1],
    ["No se pudo guardar el PDF en la carpeta configurada porque la carpeta no existe o no tiene permisos de escritura para este usuario. Elegi otra carpeta en Configuracion.", "error", 3],
  ];
  for (const size of [{ width: 1024, height: 700 }, { width: 1366, height: 768 }]) {
    await page.setViewportSize(size);
    for (const [message, tone, lines] of cases) {
      await page.evaluate(([shown, kind]) => import("/js/panel/panel_notices.js").then((notices) => notices.showAddProductToast(shown, kind)), [message, tone]);
      await page.waitForSelector("#add-product-toast.is-visible");
      const shape = await page.$eval("#add-product-toast", (toast) => {
        for (const animation of document.getAnimations()) animation.finish();
        const range = document.createRange();
        range.selectNodeContents(toast);
        const box = toast.getBoundingClientRect();
        return {
          box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: box.width, height: box.height },
          radius: Number.parseFloat(getComputedStyle(toast).borderTopLeftRadius),
          lines: [...range.getClientRects()].map((line) => ({ left: line.left, top: line.top, right: line.right, bottom: line.bottom })),
        };
      });
      assert.ok(shape.lines.length >= lines, `${size.width}: ${shape.lines.length} lines`);
      for (const line of shape.lines) {
        for (const [x, y] of [[line.left, line.top], [line.right, line.top], [line.left, line.bottom], [line.right, line.bottom]]) {
          assert.ok(insideRounded(shape.box, shape.radius, x, y), `${size.width} "${message.slice(0, 20)}": (${x.toFixed(1)}, ${y.toFixed(1)}) outside the toast's shape`);
        }
      }
      if (lines === 1) assert.ok(shape.radius * 2 >= shape.box.height - 1, "one line still reads as a pill");
    }
  }
  assert.deepEqual(harness.consoleErrors(page), []);
});

test("after a product is created the code field waits below the mode bar, and the notice covers none of the form's fields", { timeout: 180000 }, async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await setUpOfflineBusiness(page, { business: "Kiosco Eli", owner: "Eli Sosa", email: "eli@example.com" });
  let n = 0;
  // [window size, where the person left the page before pressing Enter in the stock field]
  const scrolls = {
    "the form's end": () => window.scrollTo(0, document.documentElement.scrollHeight),
    "the stock field at the window's bottom edge": () => window.scrollBy(0, document.getElementById("product-stock").getBoundingClientRect().bottom + 4 - window.innerHeight),
  };
  for (const [size, scrolled] of [
    [{ width: 1024, height: 700 }, "the form's end"],
    [{ width: 1024, height: 700 }, "the stock field at the window's bottom edge"],
    [{ width: 1366, height: 768 }, "the form's end"],
    [{ width: 1366, height: 768 }, "the stock field at the window's bottom edge"],
  ]) {
    n += 1;
    await page.setViewportSize(size);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.locator("#barcode").pressSequentially(`779000${n}000017`);
    await page.locator("#product-name").pressSequentially(`Yerba ${n}`);
    await page.selectOption("#product-category", { index: 1 });
    await page.locator("#provider-cost").pressSequentially("800");
    await page.locator("#product-price").pressSequentially("1200");
    await page.locator("#product-stock").pressSequentially("10");
    await page.evaluate(scrolls[scrolled]);
    await page.focus("#product-stock");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("product-feedback").textContent === "Producto guardado localmente.", null, { timeout: 15000 });
    await page.waitForSelector("#add-product-toast.is-visible");
    const layout = await page.evaluate(() => {
      for (const animation of document.getAnimations()) animation.finish();
      const rect = (node) => {
        const box = node.getBoundingClientRect();
        return { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
      };
      const visible = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden";
      return {
        focused: document.activeElement?.id,
        code: rect(document.getElementById("barcode").closest(".field")),
        bar: rect(document.querySelector(".top-actions")),
        height: window.innerHeight,
        toast: rect(document.getElementById("add-product-toast")),
        fields: [...document.querySelectorAll("#add-product-form label, #add-product-form input, #add-product-form select")]
          .filter(visible)
          .map((node) => ({ name: node.id || node.getAttribute("for") || node.textContent.trim(), ...rect(node) })),
      };
    });
    const where = `${size.width}x${size.height}, ${scrolled}`;
    assert.equal(layout.focused, "barcode", where);
    assert.ok(layout.code.top >= layout.bar.bottom, `${where}: the code field (${layout.code.top}) starts under the mode bar (${layout.bar.bottom})`);
    assert.ok(layout.code.bottom <= layout.height, `${where}: the code field is in the window`);
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const covered = layout.fields.filter((field) => overlaps(field, layout.toast)).map((field) => field.name);
    assert.deepEqual(covered, [], `${where}: the notice covers ${covered.join(", ")}`);
  }
  assert.deepEqual(harness.consoleErrors(page), []);
});
