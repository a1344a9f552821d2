// The sign-in hand-off page in real Chromium, with the fake SDK in place of the vendor's (the
// page's own import map sends the SDK addresses to the harness's fake). The fake plays Google:
// each test says per page load what Google answers (window.__KESTROVA_FAKE_GOOGLE_REDIRECT__),
// and the fake lists the page's sign-in calls in the tab's session storage.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "./harness.mjs";

const CALLBACK = "kestrova://auth/google";
const REDIRECT_STATE_KEY = "kestrova.desktop.google_auth.redirect_state";

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
});
after(() => harness?.close());

function handOffPath(query) {
  return `/desktop-google-auth.html?${new URLSearchParams(query).toString()}`;
}

// Opens the page as the system browser would, with Google answering `google` on every load.
async function openHandOff(query, google = {}) {
  const page = await harness.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error?.message ?? error)));
  await page.addInitScript((answer) => {
    window.__KESTROVA_FAKE_GOOGLE_REDIRECT__ = answer;
  }, google);
  // The bounds only stop a hang: two page loads and a trip to the fake Google take seconds on a
  // loaded two-core machine. A case that expects no callback closes its page first.
  const callback = page
    .waitForRequest((request) => request.url().startsWith("kestrova:"), { timeout: 60000 })
    .then((request) => request.url())
    .catch(() => null);
  await page.goto(harness.url(handOffPath(query)));
  return { page, callback, errors };
}

async function shown(page) {
  return page.evaluate(() => ({
    status: document.getElementById("desktop-google-auth-status").textContent,
    detail: document.getElementById("desktop-google-auth-detail").textContent,
    retryHidden: document.getElementById("desktop-google-auth-retry-btn").classList.contains("hidden"),
  }));
}

async function authCalls(page) {
  return page.evaluate(() => JSON.parse(sessionStorage.getItem("kestrova.fake.auth.calls") ?? "[]"));
}

async function waitForStatus(page, status) {
  await page.waitForFunction(
    (text) => document.getElementById("desktop-google-auth-status").textContent === text,
    status,
    { timeout: 60000 },
  );
}

function callbackKeys(url) {
  return [...new URL(url).searchParams.keys()];
}

test("the page as served: language, marks, title, texts and its buttons", async () => {
  const response = await fetch(harness.url("/desktop-google-auth.html"));
  const html = await response.text();
  assert.match(html, /<html lang="es">/);
  assert.match(html, /<meta charset="utf-8">/);
  assert.match(html, /<meta name="app-version" content="desktop-0.3.4">/);
  assert.match(html, /<meta name="robots" content="noindex,nofollow">/);
  assert.match(html, /<title>Kestrova Desktop Google Auth<\/title>/);
  assert.match(html, /<h1>Acceso Google para Kestrova Desktop<\/h1>/);
  assert.match(html, /<p id="desktop-google-auth-status">Preparando autenticacion...<\/p>/);
  assert.match(html, /<p id="desktop-google-auth-detail" class="muted">No cierres esta pestana hasta volver a la app.<\/p>/);
  assert.match(html, /<button id="desktop-google-auth-retry-btn" type="button" class="hidden">Reintentar<\/button>/);
  assert.match(html, /<button id="desktop-google-auth-close-btn" type="button" class="secondary">Cerrar pestana<\/button>/);
  const scripts = [...html.matchAll(/<script type="module" src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(scripts, ["./js/core/build-info.js", "./js/desktop_google_auth.js"]);
});

test("success: one trip to Google, then the callback with its keys in order and no session left", async () => {
  const { page, callback, errors } = await openHandOff(
    { callback: CALLBACK, state: " estado 123 " },
    { account: { uid: "g1", email: "  Duenio@Kiosco.COM.ar ", idToken: "id.tok", accessToken: " acc.tok " } },
  );
  const url = await callback;
  assert.equal(
    url,
    "kestrova://auth/google?status=ok&state=estado+123&id_token=id.tok&access_token=acc.tok&email=duenio%40kiosco.com.ar",
  );
  assert.deepEqual(callbackKeys(url), ["status", "state", "id_token", "access_token", "email"]);
  await waitForStatus(page, "Volviendo a Kestrova Desktop...");
  assert.deepEqual(await shown(page), {
    status: "Volviendo a Kestrova Desktop...",
    detail: "La autenticacion ya se completo.",
    retryHidden: true,
  });
  // Signed out before leaving for Google and again before handing back.
  assert.deepEqual(await authCalls(page), [
    { name: "getRedirectResult" },
    { name: "signOut" },
    { name: "signInWithRedirect", providerId: "google.com", customParameters: { prompt: "select_account" } },
    { name: "getRedirectResult" },
    { name: "signOut" },
  ]);
  assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), REDIRECT_STATE_KEY), null);
  assert.deepEqual(errors, []);
  assert.deepEqual(harness.externalRequests.filter((u) => !u.startsWith("kestrova:")), []);
  await page.close();
});

test("a credential with only an access token sends no id_token", async () => {
  const { page, callback } = await openHandOff(
    { callback: CALLBACK, state: "s-acc" },
    { account: { email: "ana@kiosco.com", accessToken: "acc-only" } },
  );
  const url = await callback;
  assert.deepEqual(callbackKeys(url), ["status", "state", "access_token", "email"]);
  assert.equal(url, "kestrova://auth/google?status=ok&state=s-acc&access_token=acc-only&email=ana%40kiosco.com");
  await page.close();
});

test("a wrong or missing callback or state shows the error and never signs in", async () => {
  const cases = [
    { callback: "https://evil.example/robar", state: "s" },
    { callback: "kestrova://auth/otro", state: "s" },
    { callback: "kestrova://AUTH/google", state: "s" },
    { callback: "kestrova://auth/google/", state: "s" },
    { callback: CALLBACK, state: "   " },
    { state: "s" },
  ];
  for (const query of cases) {
    const { page, callback } = await openHandOff(query, { account: { email: "a@b.c", idToken: "t" } });
    await waitForStatus(page, "Faltan datos para completar el login desktop.");
    assert.deepEqual(await shown(page), {
      status: "Faltan datos para completar el login desktop.",
      detail: "Vuelve a la app e intenta otra vez.",
      retryHidden: false,
    }, JSON.stringify(query));
    assert.deepEqual(await authCalls(page), [], JSON.stringify(query));
    await page.close();
    assert.equal(await callback, null, JSON.stringify(query));
  }
});

test("a failed redirect sends the error back with the code and the mapped message", async () => {
  const cases = [
    [{ code: "auth/popup-blocked", message: "Firebase: Error" }, "El navegador bloqueo la autenticacion Google."],
    [{ code: " AUTH/USER-DISABLED ", message: "x" }, "La cuenta Google esta deshabilitada."],
    [{ code: "auth/network-request-failed", message: "x" }, "No se pudo completar el login por un problema de red."],
    [{ code: "auth/internal-error", message: "  Algo salio mal  " }, "Algo salio mal"],
    [{ code: "auth/internal-error", message: "  " }, "No se pudo completar el login Google."],
  ];
  for (const [error, message] of cases) {
    const { page, callback } = await openHandOff({ callback: CALLBACK, state: "s-err" }, { error });
    const url = await callback;
    const expected = new URL(CALLBACK);
    expected.searchParams.set("status", "error");
    expected.searchParams.set("state", "s-err");
    expected.searchParams.set("code", error.code.trim());
    expected.searchParams.set("message", message);
    assert.equal(url, expected.toString());
    assert.deepEqual(await shown(page), { status: "No se pudo completar el login Google.", detail: message, retryHidden: false });
    assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), REDIRECT_STATE_KEY), null);
    assert.equal((await authCalls(page)).at(-1).name, "signOut");
    await page.close();
  }
});

test("a sign-in without tokens is sent back as an error without a code", async () => {
  const { page, callback } = await openHandOff({ callback: CALLBACK, state: "s-none" }, { account: { email: "a@b.c" } });
  const url = await callback;
  assert.equal(url, "kestrova://auth/google?status=error&state=s-none&message=Google+no+devolvio+tokens+OAuth+utilizables.");
  assert.deepEqual(await shown(page), {
    status: "No se pudo completar el login Google.",
    detail: "Google no devolvio tokens OAuth utilizables.",
    retryHidden: false,
  });
  await page.close();
});

test("back from Google without a result: no second trip until the user retries", async () => {
  const { page, callback } = await openHandOff({ callback: CALLBACK, state: "s-back" }, {});
  await waitForStatus(page, "No se pudo completar el login Google.");
  assert.equal((await shown(page)).detail, "Vuelve a la app y reintenta.");
  const trips = async () => (await authCalls(page)).filter((call) => call.name === "signInWithRedirect").length;
  assert.equal(await trips(), 1);

  await page.reload();
  await waitForStatus(page, "No se pudo completar el login Google.");
  assert.equal(await trips(), 1);

  await page.click("#desktop-google-auth-retry-btn");
  await page.waitForFunction(
    () => JSON.parse(sessionStorage.getItem("kestrova.fake.auth.calls") ?? "[]").filter((c) => c.name === "signInWithRedirect").length === 2,
    null,
    { timeout: 60000 },
  );
  await waitForStatus(page, "No se pudo completar el login Google.");
  await page.close();
  assert.equal(await callback, null);
});

test("a failure of the main step shows the preparation error and sends nothing", async () => {
  const { page, callback } = await openHandOff(
    { callback: CALLBACK, state: "s-fail" },
    { startError: { code: "auth/operation-not-allowed", message: "Proveedor deshabilitado." } },
  );
  await waitForStatus(page, "No se pudo preparar la autenticacion Google.");
  assert.deepEqual(await shown(page), {
    status: "No se pudo preparar la autenticacion Google.",
    detail: "Proveedor deshabilitado.",
    retryHidden: false,
  });
  await page.close();
  assert.equal(await callback, null);
});
