// Enter in a dialog's last field does what the dialog's main button does, in real Chromium with
// the panel's style sheet on a desktop-offline business, every key a real key press: the cash
// the customer hands over ends the sale, so does the cash handed in a mixed payment, and the free
// line's price adds the line. While the amount does not read (or falls short) Enter ends nothing.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { createProduct, readStore, setUpOfflineBusiness, textIs } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

async function typeInto(page, selector, typed) {
  await page.fill(selector, "");
  await page.locator(selector).pressSequentially(typed);
}

async function openCheckout(page) {
  await page.fill("#sale-scan-input", "7790005000017");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#sale-table-body tr td")?.textContent === "7790005000017");
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
}

const overlayShown = (page) => page.evaluate(() => !document.getElementById("sale-payment-overlay").classList.contains("hidden"));
const saleCount = async (page) => (await readStore(page, "sales")).length;

// The payment dialog still open and no sale stored beyond the `sales` there were.
async function paymentStillOpen(page, sales) {
  assert.equal(await overlayShown(page), true);
  assert.equal(await saleCount(page), sales);
}

// The payment dialog closed on one new sale, which it answers.
async function saleMade(page, sales) {
  await page.waitForFunction(() => document.getElementById("sale-payment-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  const all = await readStore(page, "sales");
  assert.equal(all.length, sales + 1);
  return all.at(-1);
}

const CASES = [
  {
    name: "Con cuanto paga el cliente",
    field: "#sale-payment-customer-amount",
    async open(page) {
      await openCheckout(page);
      await page.uncheck("#sale-payment-exact");
    },
    notYet: ["", "1.000", "1.155,5"],
    enough: "2.000",
    notDone: paymentStillOpen,
    async done(page, sales) {
      assert.equal((await saleMade(page, sales)).efectivoRecibidoCentavos, 200000);
    },
  },
  {
    name: "Efectivo entregado por el cliente (mixto)",
    field: "#sale-payment-mixed-handed",
    async open(page) {
      await openCheckout(page);
      await page.click("#sale-payment-type-mixto");
      await typeInto(page, "#sale-payment-mixed-cash", "1.000");
    },
    notYet: ["500", "1.000,5"],
    enough: "1.500",
    notDone: paymentStillOpen,
    async done(page, sales) {
      const sale = await saleMade(page, sales);
      assert.deepEqual([sale.tipoPago, sale.efectivoRecibidoCentavos], ["mixto", 150000]);
    },
  },
  {
    name: "Valor en pesos (entero)",
    field: "#sale-custom-price",
    async open(page) {
      await page.click("#sale-custom-toggle-btn");
      await page.fill("#sale-custom-name", "Flete");
    },
    notYet: ["abc"],
    enough: "1.500",
    async notDone(page) {
      assert.equal(await page.textContent("#sale-total"), "$0.00");
    },
    async done(page) {
      await textIs(page, "#sale-custom-feedback", "Item custom agregado: Flete.");
      assert.equal(await page.textContent("#sale-total"), "$1500.00");
    },
  },
];

test("Enter in a dialog's last field does what its main button does, once the amount reads", { timeout: 180000 }, async () => {
  const page = await harness.openPage("/index.html");
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    return dialog.dismiss();
  });
  await setUpOfflineBusiness(page, { business: "Kiosco Eva", owner: "Eva Rios", email: "eva@example.com" });
  await createProduct(page, { code: "7790005000017", name: "Aceite", price: "1155,50", cost: 800, stock: 20 });
  await page.click("#mode-sell");

  for (const entry of CASES) {
    const sales = await saleCount(page);
    await entry.open(page);
    for (const typed of entry.notYet) {
      await typeInto(page, entry.field, typed);
      await page.keyboard.press("Enter");
      await page.waitForTimeout(300);
      await entry.notDone(page, sales);
    }
    await typeInto(page, entry.field, entry.enough);
    await page.keyboard.press("Enter");
    await entry.done(page, sales);
  }

  assert.deepEqual(dialogs, []);
  assert.deepEqual(harness.consoleErrors(page), []);
});
