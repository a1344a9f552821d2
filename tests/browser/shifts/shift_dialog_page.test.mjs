// The owner's shift dialog in Chromium, with the panel's own markup and style sheet on a
// desktop-offline business: the chosen employee stands out from the others (and says so to
// assistive technology), and the start cash is read as typed with real keys, Argentine
// thousands points and decimal comma included, or refused saying how to write it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";

import { addPanelStyleSheet, startBrowserHarness } from "../harness.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const SHIFT_OVERLAY = PANEL_HTML.slice(
  PANEL_HTML.indexOf('<div id="employee-shift-overlay"'),
  PANEL_HTML.indexOf('<div id="cash-fiado-overlay"'),
);

let harness;
let page;
before(async () => {
  harness = await startBrowserHarness();
  page = await harness.openPage();
  await addPanelStyleSheet(page);
  await page.evaluate(async (overlay) => {
    document.body.insertAdjacentHTML(
      "beforeend",
      `<p id="cash-feedback"></p><button id="start-employee-shift-btn">INICIAR TURNO EMPLEADO</button>${overlay}`,
    );
    const business = "offline_business_1";
    const owner = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: business, kioscoId: business, role: "empleador", username: "Lucia" };
    const { signInLocally } = await import("/__shared__/local_session.mjs");
    await signInLocally(owner);
    const store = await import("/js/core/session/local_identity_store.js");
    await store.saveActiveOfflineBusiness({ businessId: business, businessName: "Kiosco", ownerEmail: "lucia@example.com" });
    await store.saveOfflineUser({ id: "owner1", businessId: business, email: "lucia@example.com", role: "owner", displayName: "Lucia" });
    await store.saveOfflineUser({ id: "emp_ana", businessId: business, email: "ana@example.com", role: "employee", displayName: "Ana" });
    await store.saveOfflineUser({ id: "emp_beto", businessId: business, email: "beto@example.com", role: "employee", displayName: "Beto" });
    await store.saveActiveOfflineSession({ businessId: business, userId: "owner1", userRole: "owner" });
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.currentUser = owner;
    const screens = await import("/js/panel/panel_screens.js");
    screens.registerPanelScreens({ refreshCashPanel: async () => {} });
    (await import("/js/cash/cash_actions.js")).wireCashActions();
  }, SHIFT_OVERLAY);
  await page.click("#start-employee-shift-btn");
  await page.waitForFunction(() => document.querySelectorAll("#employee-shift-employees .shift-employee-btn").length === 2);
});
after(() => harness?.close());

async function buttons() {
  await page.mouse.move(0, 0);
  return page.evaluate(() => {
    // The colours as they end, not halfway through the buttons' transition.
    for (const animation of document.getAnimations()) animation.finish();
    return [...document.querySelectorAll(".shift-employee-btn")].map((button) => {
      const style = getComputedStyle(button);
      return { name: button.textContent, pressed: button.getAttribute("aria-pressed"), background: style.backgroundColor, border: style.borderTopColor };
    });
  });
}

test("the chosen employee stands out from the others and is announced as chosen", async () => {
  const [ana, beto] = await buttons();
  assert.deepEqual([ana.pressed, beto.pressed], ["false", "false"]);
  assert.deepEqual([ana.background, ana.border], [beto.background, beto.border], "none chosen: all alike");

  await page.click(".shift-employee-btn >> text=Beto");
  const chosen = await buttons();
  assert.deepEqual(chosen.map((button) => [button.name, button.pressed]), [["Ana", "false"], ["Beto", "true"]]);
  assert.notEqual(chosen[1].background, chosen[0].background);
  assert.notEqual(chosen[1].border, chosen[0].border);
  // The accent, as every chosen option of the panel.
  assert.equal(chosen[1].background, "rgb(15, 118, 110)");

  await page.click(".shift-employee-btn >> text=Ana");
  assert.deepEqual((await buttons()).map((button) => button.pressed), ["true", "false"]);
});

test("the start cash is read as typed, thousands points and decimal comma; an unreadable one says how to write it", async () => {
  await page.click(".shift-employee-btn >> text=Beto");
  const state = () =>
    page.evaluate(() => ({
      disabled: document.getElementById("employee-shift-confirm-btn").disabled,
      feedback: document.getElementById("employee-shift-feedback").textContent,
    }));
  const typeAmount = async (typed) => {
    await page.fill("#employee-shift-cash-input", "");
    await page.type("#employee-shift-cash-input", typed);
    return state();
  };
  const refused = { disabled: true, feedback: "Inicio de caja invalido. Escribilo como 1500, 1500,50 o 1.500,50." };
  for (const typed of ["1,500", "15x", "1.500,5", "-200"]) {
    assert.deepEqual(await typeAmount(typed), refused, typed);
  }
  for (const typed of ["2.000", "1500,50", "1.500,50"]) {
    assert.deepEqual(await typeAmount(typed), { disabled: false, feedback: "" }, typed);
  }
  await page.click("#employee-shift-confirm-btn");
  await page.waitForFunction(() => document.getElementById("employee-shift-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => document.getElementById("cash-feedback").textContent), "Turno iniciado para Beto. Inicio de caja: $1500.50.");
  assert.deepEqual(harness.consoleErrors(page), []);
});

test("Enter in the start cash starts the shift once the amount reads, and not before", async () => {
  await page.click("#start-employee-shift-btn");
  await page.waitForFunction(() => document.querySelectorAll("#employee-shift-employees .shift-employee-btn").length === 2);
  await page.click(".shift-employee-btn >> text=Ana");
  for (const typed of ["", "1,500", "-200"]) {
    await page.fill("#employee-shift-cash-input", "");
    await page.type("#employee-shift-cash-input", typed);
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.getElementById("employee-shift-overlay").classList.contains("hidden")), false, typed);
  }
  await page.fill("#employee-shift-cash-input", "");
  await page.type("#employee-shift-cash-input", "2.000");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("employee-shift-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => document.getElementById("cash-feedback").textContent), "Turno iniciado para Ana. Inicio de caja: $2000.00.");
  assert.deepEqual(harness.consoleErrors(page), []);
});
