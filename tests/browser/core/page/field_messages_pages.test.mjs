// A field the form refuses speaks the shop's language, in real Chromium running in English (so
// the engine's own texts would be English) with the pages' style sheet and real key presses: the
// sign-in page's set-up form and the stock detail's edit form, as their pages serve them. And a
// password is counted as a person counts it: the employee's new password keeps 19 characters
// with an emoji among them (20 UTF-16 units) and cuts the 20th character.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";

import { addPanelStyleSheet, startBrowserHarness } from "../../harness.mjs";

const PANEL_HTML = readFileSync(new URL("../../../../frontend/panel.html", import.meta.url), "utf8");
const between = (from, to) => PANEL_HTML.slice(PANEL_HTML.indexOf(from), PANEL_HTML.indexOf(to));
const EMPLOYEE_EDIT = between('<div id="employee-edit-overlay"', '<div id="stock-detail-panel"');
const STOCK_DETAIL = between('<div id="stock-detail-panel"', '<div id="barcode-options-overlay"');

let harness;
before(async () => {
  harness = await startBrowserHarness({ locale: "en-US" });
});
after(() => harness?.close());

async function typeInto(page, selector, typed) {
  await page.fill(selector, "");
  if (typed) await page.locator(selector).pressSequentially(typed);
}

const messageOf = (page, selector) => page.$eval(selector, (field) => field.validationMessage);

test("the sign-in page's set-up form refuses a field in Spanish, and the message goes with the edit", async () => {
  const page = await harness.openPage("/index.html");
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  await page.click("#login-mode-offline-btn");
  await page.waitForFunction(() => !document.getElementById("login-offline-section").classList.contains("hidden"));
  const good = {
    "#offline-setup-business-name": "Kiosco Rita",
    "#offline-setup-owner-email": "rita@example.com",
    "#offline-setup-password": "clave123",
    "#offline-setup-password-confirm": "clave123",
  };
  // [field, what is typed in it (the others good), the message, Enter pressed in]
  const cases = [
    ["#offline-setup-business-name", "", "Completa este campo."],
    ["#offline-setup-owner-email", "rita@", "Ingresa un email valido, por ejemplo nombre@correo.com."],
    ["#offline-setup-owner-email", "rita", "Ingresa un email valido, por ejemplo nombre@correo.com."],
    ["#offline-setup-password", "abc", "Usa al menos 6 caracteres (ahora tiene 3)."],
    ["#offline-setup-password-confirm", "clave", "Usa al menos 6 caracteres (ahora tiene 5)."],
  ];
  for (const [field, typed, message] of cases) {
    for (const [selector, value] of Object.entries(good)) await typeInto(page, selector, selector === field ? typed : value);
    await page.focus("#offline-setup-password-confirm");
    await page.keyboard.press("Enter");
    assert.equal(await messageOf(page, field), message, `${field} "${typed}"`);
    assert.equal(await page.evaluate(() => document.activeElement?.id), field.slice(1), "the refused field is the one shown");
    // Typing again takes the message away: the engine checks the new value.
    await page.locator(field).pressSequentially("x");
    assert.notEqual(await messageOf(page, field), message, field);
  }
  assert.equal(await page.textContent("#offline-login-feedback"), "", "nothing was sent");
  assert.match(page.url(), /index\.html/);
  assert.deepEqual(harness.consoleErrors(page), []);
});

async function panelPiece(page, markup) {
  await addPanelStyleSheet(page);
  await page.evaluate(async (html) => {
    document.body.insertAdjacentHTML("beforeend", html);
    for (const node of document.querySelectorAll(".overlay, form")) node.classList.remove("hidden");
    // Submissions stay on the page; the panel's own handlers are not part of this test.
    document.addEventListener("submit", (event) => {
      event.preventDefault();
      window.__submitted = (window.__submitted ?? 0) + 1;
    });
    (await import("/js/core/page/field_messages.js")).installFieldMessages();
  }, markup);
}

test("the stock detail's edit form refuses numbers in Spanish", async () => {
  const page = await harness.openPage();
  await panelPiece(page, STOCK_DETAIL);
  await typeInto(page, "#stock-detail-edit-name", "Yerba");
  for (const [typed, message] of [
    ["-1", "El valor debe ser 0 o mas."],
    ["1.5", "Ingresa un numero entero."],
  ]) {
    await typeInto(page, "#stock-detail-edit-stock", typed);
    await page.keyboard.press("Enter");
    assert.equal(await messageOf(page, "#stock-detail-edit-stock"), message, typed);
  }
  await typeInto(page, "#stock-detail-edit-stock", "");
  await typeInto(page, "#stock-detail-edit-name", "");
  await page.keyboard.press("Enter");
  assert.equal(await messageOf(page, "#stock-detail-edit-name"), "Completa este campo.");
  assert.equal(await page.evaluate(() => window.__submitted ?? 0), 0);
  await typeInto(page, "#stock-detail-edit-name", "Yerba");
  await typeInto(page, "#stock-detail-edit-stock", "3");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => window.__submitted ?? 0), 1);
  assert.deepEqual(harness.consoleErrors(page), []);
});

test("a new password is counted in characters: 19 with an emoji fit, the 20th is cut", async () => {
  const page = await harness.openPage();
  await panelPiece(page, EMPLOYEE_EDIT);
  const nineteen = "clave😀segura1234567";
  assert.equal([...nineteen].length, 19);
  assert.equal(nineteen.length, 20);
  for (const selector of ["#employee-edit-password", "#employee-edit-password-confirm"]) {
    await typeInto(page, selector, `${nineteen}7`);
    assert.equal(await page.inputValue(selector), nineteen, selector);
  }
  assert.equal(
    await page.evaluate(async (password) => (await import("/js/staff/panel_employees.js")).checkEmployeeEditForm("Ana", password, password), nineteen),
    null,
    "the form's own check takes it",
  );
  assert.deepEqual(harness.consoleErrors(page), []);
});
