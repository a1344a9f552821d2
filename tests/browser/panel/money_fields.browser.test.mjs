// Money typed with the keyboard the way a shop owner here writes it, in real Chromium on a
// desktop-offline business: points between thousands and a decimal comma ("2.000", "1.155,50").
// The checkout's cash fields, the credit customer's limit, the credit collection amount and a
// custom line's price each read it as that amount, never a thousand times too small and never as an empty field; a text
// that reads as no amount says how to write one. Each key is sent as a real key press, so the
// field's own type takes part: a number field hands the page nothing for "1.155,50".

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { createProduct, openFiadoSection, readStore, setUpOfflineBusiness, textIs as textIsWithin } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

const HINT = "Escribilo como 1500, 1500,50 o 1.500,50.";
const MAX_HINT = "El monto maximo es 999.999.999,99.";
const textIs = (page, selector, expected) => textIsWithin(page, selector, expected, { timeout: 15000 });

// Empties the field, then types the text key by key.
async function typeInto(page, selector, typed) {
  await page.fill(selector, "");
  await page.locator(selector).pressSequentially(typed);
}

async function openCheckoutWith(page, code) {
  await page.fill("#sale-scan-input", code);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("sale-scan-input").value === "");
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
}

async function confirmSale(page) {
  await page.click("#sale-payment-confirm-btn");
  await page.waitForFunction(() => document.getElementById("sale-payment-overlay").classList.contains("hidden"), null, { timeout: 30000 });
}

test("money typed with thousands points and a decimal comma in the checkout and the credit screens", { timeout: 180000 }, async () => {
  const page = await harness.openPage("/index.html");
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    return dialog.dismiss();
  });
  await setUpOfflineBusiness(page, { business: "Kiosco Rita", owner: "Rita Sosa", email: "rita@example.com" });
  await createProduct(page, { code: "7790004000018", name: "Aceite", price: "1155,50", cost: 800, stock: 10 });
  await page.click("#mode-sell");

  // --- Cash handed over -------------------------------------------------------------------
  await openCheckoutWith(page, "7790004000018");
  assert.equal(await page.textContent("#sale-payment-total"), "$1155.50");
  await page.uncheck("#sale-payment-exact");
  for (const [typed, line] of [
    ["2.000", "Vuelto +$844.50"],
    ["1.155,50", "Vuelto +$0.00"],
    ["1.000", "Faltan $155.50"],
    ["1155,5", "Vuelto +$0.00"],
    ["1.155,5", `Ingresa un monto valido. ${HINT}`],
    ["1,155", `Ingresa un monto valido. ${HINT}`],
    // Never five hundred pesos, never rounded, never past the largest amount.
    ["0.500", `Ingresa un monto valido. ${HINT}`],
    ["001.500", `Ingresa un monto valido. ${HINT}`],
    ["1155.555", `Ingresa un monto valido. ${HINT}`],
    ["99999999999999999999", `Ingresa un monto valido. ${MAX_HINT}`],
    ["2.000", "Vuelto +$844.50"],
  ]) {
    await typeInto(page, "#sale-payment-customer-amount", typed);
    assert.equal(await page.inputValue("#sale-payment-customer-amount"), typed, "the field keeps what was typed");
    assert.equal(await page.textContent("#sale-payment-change"), line, typed);
  }
  await confirmSale(page);

  // --- Mixed: cash part and cash handed ----------------------------------------------------
  await openCheckoutWith(page, "7790004000018");
  await page.click("#sale-payment-type-mixto");
  await typeInto(page, "#sale-payment-mixed-cash", "1.000");
  assert.equal(await page.textContent("#sale-payment-mixed-virtual-amount"), "$155.50");
  await typeInto(page, "#sale-payment-mixed-handed", "1.500");
  assert.equal(await page.textContent("#sale-payment-change"), "Vuelto +$500.00");
  await confirmSale(page);

  const sales = (await readStore(page, "sales")).sort((a, b) => String(a.createdAt).localeCompare(String(b.createdAt)));
  assert.deepEqual(
    sales.map((sale) => [sale.tipoPago, sale.total, sale.pagoEfectivo, sale.pagoVirtual, sale.efectivoRecibidoCentavos, sale.vueltoEntregadoCentavos]),
    [
      ["efectivo", 1155.5, 1155.5, 0, 200000, 84450],
      ["mixto", 1155.5, 1000, 155.5, 150000, 50000],
    ],
  );

  // --- Credit limit ------------------------------------------------------------------------
  await openFiadoSection(page);
  await page.fill("#fiado-client-name", "Rosa");
  await typeInto(page, "#fiado-client-limit", "1.500,5");
  await page.click("#fiado-client-save-btn");
  await textIs(page, "#fiado-client-feedback", `El limite de credito debe ser un importe valido. ${HINT}`);
  assert.equal(await page.textContent("#fiado-clients-table-body"), "No hay clientes FIADO cargados.", "nothing saved");
  for (const [typed, hint] of [["0.004", HINT], ["1.2345", HINT], ["1.000.000.000", MAX_HINT]]) {
    await typeInto(page, "#fiado-client-limit", typed);
    await page.click("#fiado-client-save-btn");
    await textIs(page, "#fiado-client-feedback", `El limite de credito debe ser un importe valido. ${hint}`);
    assert.equal(await page.textContent("#fiado-clients-table-body"), "No hay clientes FIADO cargados.", `${typed}: nothing saved`);
  }
  await typeInto(page, "#fiado-client-limit", "2.300");
  await page.click("#fiado-client-save-btn");
  await textIs(page, "#fiado-client-feedback", "Cliente FIADO guardado correctamente.");
  await page.waitForSelector("#fiado-clients-table-body tr.fiado-client-row");
  const row = await page.$$eval("#fiado-clients-table-body tr.fiado-client-row td", (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(row.slice(0, 3), ["Rosa", "ACTIVO", "$2300.00"]);

  // --- Credit collection amount ------------------------------------------------------------
  await page.click("#mode-sell");
  await openCheckoutWith(page, "7790004000018");
  await page.click("#sale-payment-type-fiado");
  await page.waitForFunction(() => document.querySelectorAll("#sale-payment-fiado-client option").length === 2);
  await page.selectOption("#sale-payment-fiado-client", { index: 1 });
  await confirmSale(page);
  await openFiadoSection(page);
  await page.waitForFunction(() => document.querySelector("#fiado-clients-table-body tr.fiado-client-row td:nth-child(4)")?.textContent === "$1155.50");
  await page.click('#fiado-clients-table-body [data-fiado-client-action="collect"]');
  await page.waitForSelector("#cash-fiado-overlay:not(.hidden)");
  await page.waitForSelector("#cash-fiado-sales-list input[type=checkbox]");
  await typeInto(page, "#cash-fiado-amount-input", "1.000,5");
  await page.click("#cash-fiado-confirm-btn");
  await textIs(page, "#cash-fiado-feedback", `Ingresa un monto valido para cobrar FIADO. ${HINT}`);
  await typeInto(page, "#cash-fiado-amount-input", "1.000");
  await page.click("#cash-fiado-confirm-btn");
  await page.waitForFunction(() => document.getElementById("cash-fiado-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  assert.equal(await page.textContent("#cash-feedback"), "Cobro FIADO registrado por $1000.00 (EFECTIVO). Ventas aplicadas: 1.");
  await page.waitForFunction(() => document.querySelector("#fiado-clients-table-body tr.fiado-client-row td:nth-child(4)")?.textContent === "$155.50");

  // --- A custom line's price (whole pesos: the cents are cut) -------------------------------
  await page.click("#mode-sell");
  await page.click("#sale-custom-toggle-btn");
  await page.fill("#sale-custom-name", "Flete");
  for (const [typed, hint] of [["1.2345", HINT], ["0.500", HINT], ["99999999999999999999", MAX_HINT]]) {
    await typeInto(page, "#sale-custom-price", typed);
    await page.click("#sale-custom-add-btn");
    await textIs(page, "#sale-custom-feedback", `Precio custom invalido. Debe ser entero mayor a 0. ${hint}`);
    assert.equal(await page.textContent("#sale-total"), "$0.00", `${typed}: no line`);
  }
  await typeInto(page, "#sale-custom-price", "1.500,50");
  await page.click("#sale-custom-add-btn");
  await textIs(page, "#sale-custom-feedback", "Item custom agregado: Flete.");
  assert.equal(await page.textContent("#sale-total"), "$1500.00");

  assert.deepEqual(dialogs, []);
  assert.deepEqual(harness.consoleErrors(page), []);
});
