// The cash screen's buttons in the real desktop-offline panel (Chromium): the owner opens the own
// cash box from the main button (the prompt's amount read strictly), takes money out, closes the
// own cash, and the screen shows the closure in the month's history with the cash empty again.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { setUpOfflineBusiness } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

const feedbackIs = (page, expected) =>
  page.waitForFunction((text) => document.getElementById("cash-feedback").textContent === text, expected, { timeout: 15000 });

test("open the owner's box, withdraw, close the own cash from the cash screen's buttons", async () => {
  const page = await harness.openPage("/index.html");
  // Answers for the page's prompts and confirms, in order.
  const answers = [];
  const asked = [];
  page.on("dialog", async (dialog) => {
    asked.push({ type: dialog.type(), message: dialog.message() });
    const next = answers.shift();
    if (next === undefined || next === false) {
      await dialog.dismiss();
    } else {
      await dialog.accept(next === true ? undefined : next);
    }
  });
  await setUpOfflineBusiness(page);

  await page.click("#mode-cash");
  await page.waitForSelector('#cash-shift-employees-grid [data-cash-view-kind="owner"]', { timeout: 15000 });
  await page.click('#cash-shift-employees-grid [data-cash-view-kind="owner"]');
  await page.waitForFunction(() => document.getElementById("close-my-sales-btn").dataset.cashAction === "start_owner", null, { timeout: 15000 });

  answers.push("1e3");
  await page.click("#close-my-sales-btn");
  await feedbackIs(page, "El inicio de caja es invalido.");
  answers.push("1500,25");
  await page.click("#close-my-sales-btn");
  await feedbackIs(page, "Caja empleador iniciada con $1500.25.");

  // A cash sale of the day, as the sale screen stores it.
  await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const { panelState } = await import("/js/panel/panel_state.js");
    const user = panelState.currentUser;
    await db.runLocalWriteTransaction(["sales"], (tx) => {
      tx.objectStore("sales").put({ id: "V-walk", kioscoId: user.tenantId, userId: user.userId, usuarioUid: user.userId, usuarioNombre: "Lucia Paz", role: "empleador", tipoPago: "efectivo", total: 200.1, itemsCount: 2, synced: false, cajaCerrada: false, createdAt: new Date().toISOString() });
    });
  });
  await page.click("#refresh-cash-btn");
  await page.waitForFunction(() => document.getElementById("cash-total-amount").textContent === "$1700.35", null, { timeout: 15000 });

  answers.push("0,35", "Cambio");
  await page.click("#cash-use-money-btn");
  await feedbackIs(page, "Retiro registrado en tu caja por $0.35. Referencia: Cambio.");
  await page.waitForFunction(() => document.getElementById("cash-total-amount").textContent === "$1700.00", null, { timeout: 15000 });

  await page.waitForFunction(() => document.getElementById("close-my-sales-btn").dataset.cashAction === "close_owner");
  answers.push(true);
  asked.length = 0;
  await page.click("#close-my-sales-btn");
  await feedbackIs(page, "Tu caja fue cerrada. Total: $1700.00.");
  assert.equal(asked[0].type, "confirm");
  assert.match(asked[0].message, /^CERRAR CAJA EMPLEADOR\nSe cerrara tu caja/);
  await page.waitForFunction(() => document.getElementById("cash-total-amount").textContent === "$0.00", null, { timeout: 15000 });
  await page.waitForFunction(() => document.getElementById("close-my-sales-btn").dataset.cashAction === "start_owner", null, { timeout: 15000 });
  await page.click("#cash-closures-toggle-btn");
  const rows = await page.$$eval("#cash-closures-table-body tr[data-cash-closure-id]", (trs) => trs.length);
  assert.equal(rows, 1);
  assert.deepEqual(harness.consoleErrors(page), []);
});
