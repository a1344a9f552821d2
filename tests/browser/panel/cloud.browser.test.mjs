// The cloud road in real Chromium against the FAKE back end: an employee signs in with e-mail
// and password and gets a permission while the panel is open; an owner signs in with Google
// and passes the PIN gate; a new tab goes through the gate again; the 72-hour local copy opens
// the panel without network and an expired one does not.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBrowserHarness } from "../harness.mjs";
import { artifactsDir } from "./support/artifacts.mjs";
import { FAKE_CLOUD_SCENARIO_KEY, fakeCloudSessionScript, setFakeCloudScenario } from "./support/fake_cloud_session.mjs";

const SCENARIO = {
  users: [
    { uid: "e1", email: "ana@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleado" } },
    { uid: "o1", email: "lucia@kiosco.com", displayName: "Lucia", emailVerified: true, claims: { tenantId: "t1", role: "empleador" }, providers: ["google.com"] },
  ],
  documents: {
    "empleados/e1": { kioscoId: "t1", estado: "activo", displayName: "Ana", emailVerified: true, puedeVerStock: true },
    "usuarios/o1": { kioscoId: "t1", tipo: "empleador", estado: "activo", correoVerificado: true, displayName: "Lucia" },
    "tenants/t1": { businessTypeId: "kiosco", mostrarMensaje: true, mensaje: "Hoy cerramos a las 20 hs", mostrarBotonMensaje: true, botonMensajeTexto: "Ver", botonMensajeUrl: "https://kestrova.app/avisos" },
  },
  popupUid: "o1",
  pin: "4321",
};

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

async function useScenario(page, scenario) {
  await page.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, scenario]);
}

async function readyControls(page) {
  await page.waitForFunction(() => !document.getElementById("login-mode-cloud-btn").disabled);
}

async function waitForPanel(page) {
  await page.waitForURL(/panel\.html/);
  await page.waitForFunction(() => document.documentElement.dataset.kestrovaSessionReady === "true");
}

test("cloud employee and owner, PIN gate, permission change, 72-hour copy", async () => {
  const page = await harness.openPage("/index.html");
  await useScenario(page, SCENARIO);
  await page.reload();
  await readyControls(page);

  // Employee.
  await page.click("#login-mode-cloud-btn");
  await page.fill("#employee-email", "ana@kiosco.com");
  await page.fill("#employee-password", "mala123");
  await page.click("#employee-login-btn");
  await page.waitForFunction(() => document.getElementById("login-feedback").textContent === "Credenciales invalidas.");
  await page.fill("#employee-password", "secreto1");
  await page.click("#employee-login-btn");
  await waitForPanel(page);
  assert.equal(await page.textContent("#session-info"), "Ana (empleado)");
  assert.equal(await page.isVisible("#mode-metrics"), false);
  assert.equal(await page.isVisible("#config-mode-btn"), false);
  assert.equal(await page.isDisabled("#mode-add-product"), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains("mode-sell")), true);
  assert.equal(await page.textContent("#tenant-message-text"), "Hoy cerramos a las 20 hs");

  // The owner grants the right to create products while the panel is open.
  const events = await page.evaluate(async () => {
    const seen = [];
    window.addEventListener("tivaran:employee-permissions-changed", (event) => seen.push(event.detail.permissions.canCreateProducts));
    window.__KESTROVA_FAKE_CLOUD__.firestore.merge("empleados/e1", { puedeCrearProductos: true });
    await new Promise((resolve) => setTimeout(resolve, 50));
    window.__KESTROVA_FAKE_CLOUD__.firestore.merge("empleados/e1", { displayName: "Ana M." });
    await new Promise((resolve) => setTimeout(resolve, 50));
    return seen;
  });
  assert.deepEqual(events, [true]);
  assert.equal(await page.isDisabled("#mode-add-product"), false);
  await page.click("#mode-add-product");
  assert.equal(await page.evaluate(() => document.body.classList.contains("mode-add")), true);

  // Without network, the copy of the profile written at sign-in opens the panel again.
  await useScenario(page, { ...SCENARIO, offline: true });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.kestrovaSessionReady === "true");
  assert.equal(await page.textContent("#session-info"), "Ana (empleado)");
  // Copied 73 hours ago it no longer does: the sign-in page says why.
  await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const record = await db.getSessionProfileCacheByUid("e1");
    await db.putSessionProfileCache({ ...record, cachedAt: Date.now() - 73 * 60 * 60 * 1000 });
  });
  await page.reload();
  await page.waitForURL(/index\.html/);
  await page.waitForFunction(() => document.getElementById("login-feedback").textContent.includes("vencio"));
  assert.equal(await page.textContent("#login-feedback"), "La sesion offline vencio. Conectate a internet para renovarla.");

  // Back online; sign the employee out from the panel.
  await useScenario(page, SCENARIO);
  await page.goto(harness.url("/panel.html"));
  await waitForPanel(page);
  await page.click("#logout-btn");
  await page.waitForURL(/index\.html/);
  await readyControls(page);

  // Owner with Google and the PIN gate.
  await page.click("#login-mode-cloud-btn");
  await page.click("#login-employer-btn");
  await page.waitForFunction(() => document.getElementById("employer-access-status").textContent.startsWith("Ingresa tu PIN"));
  assert.equal(await page.textContent("#employer-access-email"), "lucia@kiosco.com");
  assert.equal(await page.getAttribute("#employer-access-overlay", "aria-hidden"), "false");
  const dir = artifactsDir("panel");
  for (const size of [{ width: 1280, height: 820 }, { width: 1024, height: 700 }]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(dir, `signin-pin-gate-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  for (const [pin, message] of [
    ["123", "Ingresa un PIN de 4 a 10 digitos."],
    ["12345678901", "Ingresa un PIN de 4 a 10 digitos."],
    ["12a4", "Ingresa un PIN de 4 a 10 digitos."],
    ["0000", "PIN incorrecto."],
  ]) {
    // Set as a value, past the field's own length limit, to reach the gate's check.
    await page.evaluate((value) => {
      document.getElementById("employer-access-status").textContent = "";
      document.getElementById("employer-access-pin").value = value;
    }, pin);
    await page.press("#employer-access-pin", "Enter");
    await page.waitForFunction((text) => document.getElementById("employer-access-status").textContent === text, message);
  }
  const verifyCalls = await page.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.calls("verifyEmployerPin").length);
  assert.equal(verifyCalls, 1);
  await page.fill("#employer-access-pin", "4321");
  await page.click("#employer-access-enter-btn");
  await waitForPanel(page);
  assert.equal(await page.textContent("#session-info"), "Lucia (empleador)");
  assert.equal(await page.isVisible("#config-mode-btn"), true);
  assert.equal(await page.isVisible("#mode-metrics"), true);
  assert.equal(await page.isVisible("#floating-sync-btn"), true);
  assert.equal(await page.getAttribute("#tenant-message-button", "href"), "https://kestrova.app/avisos");
  for (const size of [{ width: 1280, height: 820 }, { width: 1024, height: 700 }]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(dir, `panel-cloud-owner-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  // The access confirmation names the account and business only.
  const confirmation = await page.evaluate(() => sessionStorage.getItem("kestrova.employerAccessConfirmed"));
  assert.deepEqual(JSON.parse(confirmation), { uid: "o1", tenantId: "t1" });

  // A new tab of the same owner goes through the gate again, at once.
  const tab = await harness.context.newPage();
  await tab.goto(harness.url("/panel.html"));
  await tab.waitForURL(/index\.html/);
  await tab.waitForFunction(() => !document.getElementById("employer-access-overlay").classList.contains("hidden"));
  await tab.waitForFunction(() => document.getElementById("employer-access-status").textContent.startsWith("Ingresa tu PIN"));
  // "Ingresar como empleado" signs the owner out and leaves the plain sign-in page.
  await tab.click("#employer-access-employee-btn");
  await tab.waitForLoadState("load");
  await tab.waitForFunction(() => !document.getElementById("login-mode-cloud-btn").disabled);
  assert.equal(await tab.isVisible("#employer-access-overlay"), false);
  await tab.close();

  // No token, password or PIN in either storage.
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.equal(/4321"|secreto1|fake-id-token/.test(stored.replace(/kestrova\.test\.fakeCloudScenario[^}]*\}+/g, "")), false);
  assert.deepEqual(harness.externalRequests, []);
});
