// The desktop-offline road in real Chromium: set-up on an empty database, the owner's panel and
// its sections, sign-out, an employee limited by role, the lockout after five wrong passwords,
// and screenshots of the sign-in page and the panel at both window sizes.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { screenshots, waitForPanel } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

async function openSignIn() {
  const page = await harness.openPage("/index.html");
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  return page;
}

async function chooseOffline(page) {
  await page.click("#login-mode-offline-btn");
  await page.waitForFunction(() => !document.getElementById("login-offline-section").classList.contains("hidden"));
}

async function visibleSections(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#app-view > section.panel")].filter((s) => !s.classList.contains("hidden")).map((s) => s.id),
  );
}

const shoot = screenshots("panel");

test("owner sets up the business, works in every section by role, signs out; employee sees only what the role allows; five wrong passwords lock", async (t) => {
  const page = await openSignIn();
  page.on("dialog", (dialog) => dialog.dismiss());

  await shoot(page, "signin-start");
  await chooseOffline(page);
  assert.equal(await page.isVisible("#offline-setup-card"), true);
  assert.equal(await page.isVisible("#offline-login-card"), false);
  await shoot(page, "signin-offline-setup");

  // A mismatched confirmation is refused with the form's message and nothing is written.
  await page.fill("#offline-setup-business-name", "Kiosco <b>Lucia</b>");
  await page.fill("#offline-setup-owner-name", "Lucia Paz");
  await page.fill("#offline-setup-owner-email", "lucia@example.com");
  await page.fill("#offline-setup-password", "clave123");
  await page.fill("#offline-setup-password-confirm", "clave124");
  await page.click("#offline-setup-btn");
  await page.waitForFunction(() => document.getElementById("offline-login-feedback").textContent !== "");
  assert.equal(await page.textContent("#offline-login-feedback"), "Las contrasenas locales no coinciden.");

  await page.fill("#offline-setup-password-confirm", "clave123");
  await page.click("#offline-setup-btn");
  await waitForPanel(page);

  assert.equal(await page.textContent("#session-info"), "Lucia Paz (empleador)");
  assert.equal(await page.textContent("#session-email"), "lucia@example.com");
  assert.deepEqual(await visibleSections(page), ["add-product-panel"]);
  assert.equal(await page.isVisible("#mode-metrics"), true);
  assert.equal(await page.isVisible("#config-mode-btn"), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains("ui-mode-pc")), true);
  await shoot(page, "panel-owner");

  for (const [button, section, bodyClass] of [
    ["#mode-sell", "sell-panel", "mode-sell"],
    ["#mode-stock", "stock-panel", "mode-stock"],
    ["#mode-cash", "cash-panel", "mode-cash"],
    ["#mode-metrics", "metrics-panel", "mode-metrics"],
    ["#config-mode-btn", "config-panel", "mode-config"],
    ["#mode-add-product", "add-product-panel", "mode-add"],
  ]) {
    await page.click(button);
    await page.waitForFunction((cls) => document.body.classList.contains(cls), bodyClass);
    assert.deepEqual(await visibleSections(page), [section]);
    assert.equal(await page.evaluate((b) => document.querySelector(b).classList.contains("is-active"), button), true);
  }
  await page.click("#mode-sell");
  await shoot(page, "panel-owner-sell");

  // A keyboard-wedge reader on the stock screen: one scan at 20 ms per key, none at 200 ms.
  await page.click("#mode-stock");
  // The stock screen puts its search box in focus a couple of frames after it shows; the reader
  // is tried on the screen itself, so that focus is let go of first.
  await page
    .waitForFunction(() => document.activeElement?.id === "stock-search-input", null, { timeout: 5000 })
    .catch(() => {});
  await page.evaluate(() => document.activeElement?.blur());
  // The page notes when each key arrived: on a loaded machine the keys can come bunched or
  // late, and the verdict is then checked against the pace the page really saw.
  const keyGaps = async (keys, delay) => {
    await page.evaluate(() => {
      window.__keyTimes = [];
      window.__noteKey = (event) => window.__keyTimes.push(event.timeStamp);
      document.addEventListener("keydown", window.__noteKey, true);
    });
    await page.keyboard.type(keys, { delay });
    await page.keyboard.press("Enter");
    const times = await page.evaluate(() => {
      document.removeEventListener("keydown", window.__noteKey, true);
      return window.__keyTimes.slice(0, -1);
    });
    return times.slice(1).map((at, index) => at - times[index]);
  };
  const fastGaps = await keyGaps("779123456789", 20);
  if (Math.max(...fastGaps) < 120) {
    assert.equal(await page.textContent("#stock-feedback"), "Busqueda por codigo: 779123456789");
  } else {
    t.diagnostic(`reader keys arrived late (${fastGaps}); the scan verdict is not checked`);
  }
  const before = await page.textContent("#stock-feedback");
  const slowGaps = await keyGaps("779000111222", 200);
  if (Math.min(...slowGaps) > 120) {
    assert.equal(await page.textContent("#stock-feedback"), before, "typing at 200 ms per key is not a scan");
  } else {
    t.diagnostic(`typed keys arrived bunched (${slowGaps}); the verdict is not checked`);
  }

  // An employee account, as the staff screen stores it.
  await page.evaluate(async () => {
    const store = await import("/js/core/session/local_identity_store.js");
    const security = await import("/js/core/session/local_security.js");
    const business = await store.getActiveOfflineBusiness();
    const loginKey = security.buildOfflineLoginKey({ email: "ana@example.com" });
    const credentials = await security.createOfflinePasswordCredentials({
      businessId: business.businessId,
      loginKey,
      password: "empleada1",
    });
    await store.saveOfflineUser({
      id: `offline_employee_${business.businessId}_1`,
      businessId: business.businessId,
      role: "employee",
      status: "active",
      displayName: "Ana <i>Gomez</i>",
      username: "Ana Gomez",
      email: "ana@example.com",
      ...credentials,
      canCreateProducts: false,
      canEditProducts: false,
      canViewStock: true,
    });
  });

  await page.click("#logout-btn");
  await page.waitForURL(/index\.html/);
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  await chooseOffline(page);
  assert.equal(await page.textContent("#offline-business-summary-text"), "Kiosco <b>Lucia</b> - lucia@example.com");
  assert.equal(await page.inputValue("#offline-login-identifier"), "lucia@example.com");
  // The employee list shows names only; no login key reaches the page.
  const options = await page.$$eval("#offline-employee-select option", (list) => list.map((o) => ({ label: o.textContent, value: o.value })));
  assert.equal(options.length, 2);
  assert.equal(options[1].label, "Ana <i>Gomez</i>");
  assert.equal(options[1].value.includes("@"), false);
  await shoot(page, "signin-offline-login");

  await page.selectOption("#offline-employee-select", options[1].value);
  await page.fill("#offline-employee-password", "empleada1");
  await page.click("#offline-employee-login-btn");
  await waitForPanel(page);
  assert.equal(await page.textContent("#session-info"), "Ana <i>Gomez</i> (empleado)");
  assert.deepEqual(await visibleSections(page), ["sell-panel"]);
  assert.equal(await page.isVisible("#mode-metrics"), false);
  assert.equal(await page.isVisible("#config-mode-btn"), false);
  assert.equal(await page.isDisabled("#mode-add-product"), true);
  await shoot(page, "panel-employee");
  for (const [button, section] of [
    ["#mode-stock", "stock-panel"],
    ["#mode-cash", "cash-panel"],
    ["#mode-sell", "sell-panel"],
  ]) {
    await page.click(button);
    assert.deepEqual(await visibleSections(page), [section]);
  }
  // Neither a stale add button nor the hidden metrics button opens those sections.
  await page.evaluate(async () => {
    const { switchMode } = await import("/js/panel/panel_navigation.js");
    await switchMode("add");
    await switchMode("metrics");
    await switchMode("config");
  });
  const afterForbidden = await visibleSections(page);
  assert.equal(afterForbidden.includes("add-product-panel"), false);
  assert.equal(afterForbidden.includes("metrics-panel"), false);

  await page.click("#logout-btn");
  await page.waitForURL(/index\.html/);
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  await chooseOffline(page);

  for (let attempt = 1; attempt <= 5; attempt += 1) {
    await page.fill("#offline-login-password", `incorrecta${attempt}`);
    await page.click("#offline-login-btn");
    await page.waitForFunction(() => !document.getElementById("offline-login-btn").disabled);
    const expected =
      attempt < 5 ? "El usuario/email o la contrasena son incorrectos." : "Demasiados intentos fallidos. Intenta nuevamente en 10 minutos.";
    assert.equal(await page.textContent("#offline-login-feedback"), expected, `attempt ${attempt}`);
  }
  await page.fill("#offline-login-password", "clave123");
  await page.click("#offline-login-btn");
  await page.waitForFunction(() => !document.getElementById("offline-login-btn").disabled);
  assert.equal(await page.textContent("#offline-login-feedback"), "Demasiados intentos fallidos. Intenta nuevamente en 10 minutos.");
  assert.match(page.url(), /index\.html/);

  // No secret of an account in local or session storage.
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.equal(/passwordHash|passwordSalt|clave123|empleada1/.test(stored), false);
  assert.deepEqual(harness.consoleErrors(page), []);
  assert.deepEqual(harness.externalRequests, []);
  await page.close();
});
