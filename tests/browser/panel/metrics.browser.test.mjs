// The metrics screen in the real desktop-offline panel (Chromium): the owner's months as cards,
// a month generated from its closures with the progress overlay, its figures and product names
// as text, the current month recomputed after a confirmation, and after a reload the month read
// back from the store with "Ver".

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { setUpOfflineBusiness, waitForPanel } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const feedbackIs = (page, expected) =>
  page.waitForFunction((text) => document.getElementById("metrics-feedback").textContent === text, expected, { timeout: 15000 });

test("the owner generates last month's report, recomputes the current month and views the kept report after a reload", async () => {
  const page = await harness.openPage("/index.html");
  const answers = [];
  const asked = [];
  page.on("dialog", async (dialog) => {
    asked.push(dialog.message());
    (answers.shift() ? dialog.accept() : dialog.dismiss()).catch(() => {});
  });
  await setUpOfflineBusiness(page);

  // Closures of last month and of this month, as the cash close stores them; the account dates
  // from two months ago.
  const keys = await page.evaluate(async (hostile) => {
    const { panelState } = await import("/js/panel/panel_state.js");
    const user = panelState.currentUser;
    const now = new Date();
    const last = new Date(now.getFullYear(), now.getMonth() - 1, 1);
    user.accountCreatedAt = new Date(now.getFullYear(), now.getMonth() - 2, 1).toISOString();
    const at = (month, day, hour) => new Date(month.getFullYear(), month.getMonth(), day, hour).toISOString();
    const closure = (id, createdAt, totalAmount, products) => ({
      id, closureKey: `${user.tenantId}::${id}`, kioscoId: user.tenantId, userId: user.userId, username: "Lucia Paz",
      createdAt, totalAmount, profitAmount: 0, productosIncluidos: products,
    });
    const closures = [];
    for (let day = 1; day <= 20; day += 1) {
      closures.push(closure(`K-${day}`, at(last, day, 21), 100 * day, [
        { idProducto: "779001", nombre: "Yerba", cantidadVendido: 2, ingresoTotal: 60 * day, costoTotal: 40 * day },
        { idProducto: hostile, cantidadVendido: 1, ingresoTotal: 10, costoTotal: 5 },
      ]));
    }
    closures.push(closure("K-today", at(now, now.getDate(), 0), 300, []));
    return { last: `${last.getFullYear()}-${String(last.getMonth() + 1).padStart(2, "0")}`, current: `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`, closures };
  }, HOSTILE);
  await page.evaluate(async (closures) => {
    const db = await import("/js/core/storage/db.js");
    const { STORES } = await import("/js/core/config.js");
    await db.runLocalWriteTransaction([STORES.cashClosures], (tx) => {
      for (const closure of closures) tx.objectStore(STORES.cashClosures).put(closure);
    });
  }, keys.closures);

  await page.click("#mode-metrics");
  const card = (key) => `#metrics-month-cards .metrics-month-card[data-month-key="${key}"]`;
  await page.waitForSelector(`${card(keys.last)} [data-metrics-action="generate"]`, { timeout: 15000 });
  assert.equal(await page.locator("#metrics-month-cards .metrics-month-card").count(), 3);
  assert.equal(await page.textContent(`${card(keys.current)} .metrics-month-state`), "Mes en curso");
  assert.equal(await page.textContent(`${card(keys.last)} .metrics-month-state`), "Mes a cerrar");

  await page.click(`${card(keys.last)} [data-metrics-action="generate"]`);
  await feedbackIs(page, "Reporte mensual generado correctamente.");
  assert.equal(await page.textContent(`${card(keys.last)} .metrics-month-state`), "Mes cerrado");
  assert.equal(await page.textContent("#metrics-kpi-sales"), "$21.000,00");
  assert.equal(await page.textContent("#metrics-kpi-closures"), "20");
  assert.equal(await page.textContent("#metrics-kpi-average"), "$1.050,00");
  assert.equal(await page.locator("#metrics-chart-sales .metrics-bar-row").count(), new Date(Number(keys.last.slice(0, 4)), Number(keys.last.slice(5)), 0).getDate());
  const products = await page.$$eval("#metrics-top-products-body .metrics-product-btn", (nodes) => nodes.map((node) => node.textContent));
  // The product is in no catalogue here: it shows the name its closures stored.
  assert.deepEqual(products, ["Yerba (779001)", `${HOSTILE} (${HOSTILE})`]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("#metrics-panel img").count(), 0);
  assert.ok(await page.evaluate(() => document.getElementById("metrics-process-overlay").classList.contains("hidden")));

  // The current month: recompute only after the confirmation.
  answers.push(false);
  await page.click(`${card(keys.current)} [data-metrics-action="recalc-current"]`);
  for (let round = 0; round < 300 && asked.length === 0; round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.deepEqual(asked, ["Esta seguro que quiere recalcular la caja actual?"]);
  assert.equal(await page.textContent("#metrics-kpi-sales"), "$21.000,00", "refused: nothing recomputed");
  answers.push(true);
  await page.click(`${card(keys.current)} [data-metrics-action="recalc-current"]`);
  await feedbackIs(page, "Mes actual recalculado correctamente.");
  assert.equal(await page.textContent("#metrics-kpi-sales"), "$300,00");

  await page.reload();
  await waitForPanel(page);
  await page.evaluate(async (createdAt) => {
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.currentUser.accountCreatedAt = createdAt;
  }, new Date(Number(keys.last.slice(0, 4)), Number(keys.last.slice(5)) - 2, 1).toISOString());
  await page.click("#mode-metrics");
  await page.waitForSelector(`${card(keys.last)} [data-metrics-action="view"]`, { timeout: 15000 });
  await page.click(`${card(keys.last)} [data-metrics-action="view"]`);
  await page.waitForFunction(() => document.getElementById("metrics-status").textContent.endsWith("Fuente: cache local."), null, { timeout: 15000 });
  assert.equal(await page.textContent("#metrics-kpi-sales"), "$21.000,00");
  assert.deepEqual(harness.consoleErrors(page), []);
  await page.close();
});
