// The sign-up pages in real Chromium against the FAKE back end: a new owner links a Google
// account, is held by the form's rules, signs the business up, lands on the verification page,
// has the mail sent again, and opens the mail's link, which points at the product's web site
// and verifies the e-mail once; an account with a profile is sent to the panel.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { PROVINCES_API_URL } from "../../frontend/js/core/app_settings.js";
import { startBrowserHarness } from "./harness.mjs";
import { FAKE_CLOUD_SCENARIO_KEY, fakeCloudSessionScript, setFakeCloudScenario } from "./panel/support/fake_cloud_session.mjs";

const SCENARIO = {
  googleAccounts: [{ uid: "n1", email: "Nueva.Duena@Kiosco.com", displayName: "Nueva", emailVerified: true }],
  popupUid: "n1",
  documents: {
    "configuraciones/catalogo_negocios": {
      version: 1,
      tiposNegocio: [
        { id: "kiosco", nombre: "Kiosco", activo: true, categorias: ["Bebidas"] },
        { id: "almacen", nombre: "Almacen <b>", activo: true, categorias: [] },
        { id: "viejo", nombre: "Viejo", activo: false, categorias: [] },
      ],
    },
  },
  signup: true,
  shareWrites: true,
};

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

const textOf = (page, selector) => page.locator(selector).textContent();

async function waitForText(page, selector, expected) {
  await page.waitForFunction(([target, wanted]) => document.querySelector(target)?.textContent === wanted, [selector, expected], { timeout: 20000 });
}

test("a new business signs up, the mail's link points at the web site and verifies the e-mail", async () => {
  const page = await harness.openPage("/registro.html");
  await page.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, SCENARIO]);
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.registerReady === "true", null, { timeout: 20000 });

  // Start: unlinked account, Argentina with its provinces, the active business types as text.
  assert.equal(await textOf(page, "#register-google-account-label"), "Verificar email de Google - Cuenta no vinculada");
  assert.equal(await page.locator("#register-google-switch-btn").isHidden(), true);
  assert.equal(await page.inputValue("#register-country-input"), "Argentina");
  assert.equal(await page.locator("#register-province option").count(), 25);
  assert.deepEqual(await page.locator("#register-business-type option").allTextContents(), ["Selecciona un tipo de negocio", "Kiosco", "Almacen <b>", "Otra categoria"]);
  assert.equal(await page.locator("#register-business-type b").count(), 0);
  assert.equal(await page.locator("#register-submit-btn").isEnabled(), true);

  // Without a linked account the form asks for one.
  await page.click("#register-submit-btn");
  await waitForText(page, "#register-google-account-feedback", "Vincula tu cuenta Google para crear el negocio.");
  assert.match(await page.getAttribute("#register-google-account", "class"), /needs-attention/);

  await page.click("#register-google-account-btn");
  await waitForText(page, "#register-google-account-label", "nueva.duena@kiosco.com - Cuenta vinculada");
  assert.equal(await page.getAttribute("#register-google-account-btn", "aria-pressed"), "true");
  assert.equal(await page.locator("#register-google-switch-btn").isVisible(), true);

  // A country of the service while the network is out: the province line says so.
  await page.fill("#register-country-input", "japo");
  await page.click("#register-country-suggestions .country-suggestion-item[data-country='Japón']");
  await waitForText(page, "#err-provinciaEstado", "No se pudieron cargar provincias. Reintenta.");
  assert.equal(await page.inputValue("#register-country-input"), "Japón");
  // Typing Argentina in another case and without accents brings its list back at once.
  await page.fill("#register-country-input", "ARGENTÍNA");
  await page.waitForFunction(() => document.querySelectorAll("#register-province option").length === 25);

  // The rules hold the form before any call: × is no letter, five digits are no phone.
  await page.fill("#register-fullname", "Nueva × Duena");
  await page.fill("#register-phone", "11-2-3");
  assert.equal(await page.inputValue("#register-phone"), "1123");
  await page.fill("#register-kiosk-name", "Kiosco Norte");
  await page.selectOption("#register-business-type", "custom");
  assert.equal(await page.locator("#register-business-custom-wrap").isVisible(), true);
  await page.fill("#register-business-custom-label", "Libreria   y  Kiosco");
  assert.equal(await page.inputValue("#register-business-custom-label"), "Libreria y Kiosco");
  await page.selectOption("#register-province", "Cordoba");
  await page.fill("#register-district", "Capital");
  await page.fill("#register-city", "Cordoba");
  await page.fill("#register-address", "San Martin 123");
  await page.click("#register-submit-btn");
  await waitForText(page, "#register-feedback", "Revisa los campos marcados.");
  assert.equal(await textOf(page, "#err-nombreApellido"), "Nombre y apellido invalido.");
  assert.equal(await textOf(page, "#err-telefono"), "Telefono invalido. Solo numeros.");
  assert.equal(await page.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.calls("registerEmployerProfile").length), 0);

  await page.fill("#register-fullname", "Nueva Dueña");
  await page.fill("#register-phone", "351 555 1234");
  await page.click("#register-submit-btn");
  await page.waitForURL(/verificar-correo\.html/, { timeout: 20000 });
  const landed = new URL(page.url());
  assert.equal(landed.searchParams.get("email"), "nueva.duena@kiosco.com");
  assert.equal(landed.searchParams.get("sent"), "1");
  await page.waitForFunction(() => document.documentElement.dataset.verifyReady === "true", null, { timeout: 20000 });
  assert.equal(await textOf(page, "#verify-status"), "Correo enviado. Revisa tu bandeja y haz click en el enlace.");
  assert.equal(await textOf(page, "#verify-email-target"), "Correo: nueva.duena@kiosco.com");
  assert.equal(await textOf(page, "#verify-email-target strong"), "Correo:");

  // The cloud got the payload; the profile waits for its verification.
  const profile = await page.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.firestore.get("usuarios/n1"));
  assert.deepEqual(
    {
      nombreApellido: profile.nombreApellido,
      email: profile.email,
      telefono: profile.telefono,
      nombreKiosco: profile.nombreKiosco,
      pais: profile.pais,
      provinciaEstado: profile.provinciaEstado,
      businessTypeId: profile.businessTypeId,
      businessTypeCustomLabel: profile.businessTypeCustomLabel,
      correoVerificado: profile.correoVerificado,
    },
    {
      nombreApellido: "Nueva Dueña",
      email: "nueva.duena@kiosco.com",
      telefono: "3515551234",
      nombreKiosco: "Kiosco Norte",
      pais: "Argentina",
      provinciaEstado: "Cordoba",
      businessTypeId: "custom",
      businessTypeCustomLabel: "Libreria y Kiosco",
      correoVerificado: false,
    },
  );

  // Send again: a second mail; every mail's link is on the product's web site, never on the
  // page's own origin.
  await page.waitForFunction(() => Boolean(window.__KESTROVA_FAKE_SIGNUP__));
  await page.click("#verify-resend-btn");
  await page.waitForFunction(() => window.__KESTROVA_FAKE_SIGNUP__.mails().length === 2, null, { timeout: 20000 });
  await waitForText(page, "#verify-status", "Correo enviado. Revisa tu bandeja y haz click en el enlace.");
  // The status already said so before the click: the button coming back proves the answer.
  await page.waitForFunction(() => document.getElementById("verify-resend-btn").getAttribute("aria-busy") === "false", null, { timeout: 20000 });
  assert.equal(await page.locator("#verify-resend-btn").isEnabled(), true);
  const mails = await page.evaluate(() => window.__KESTROVA_FAKE_SIGNUP__.mails());
  for (const mail of mails) {
    assert.equal(mail.appBaseUrl, "https://kestrova.app");
    assert.ok(mail.link.startsWith("https://kestrova.app/verificar-correo.html?"), mail.link);
    assert.ok(!mail.link.includes(new URL(harness.origin).host), mail.link);
    assert.equal(mail.to, "nueva.duena@kiosco.com");
  }

  // The mail's link, opened on this program's pages: verified, then the sign-in page.
  const link = new URL(mails[0].link);
  await page.goto(harness.url(`${link.pathname}${link.search}`));
  await waitForText(page, "#verify-status", "Correo verificado correctamente. redirigiendo al panel principal");
  await page.waitForURL(/index\.html/, { timeout: 20000 });

  // The same link again: the cloud's refusal is shown as it comes.
  await page.goto(harness.url(`${link.pathname}${link.search}`));
  await waitForText(page, "#verify-status", "Token de verificacion invalido o vencido.");
  assert.equal(await page.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.firestore.get("usuarios/n1").correoVerificado), true);

  // Opened without a token and without a sent mail, the page offers to send it.
  await page.goto(harness.url("/verificar-correo.html?email=otra%40kiosco.com&sent=0"));
  await waitForText(page, "#verify-status", "Reenvia el correo de verificacion si no lo recibiste.");
  assert.equal(await textOf(page, "#verify-email-target"), "Correo: otra@kiosco.com");

  // An account that already has a profile does not sign up again.
  await page.goto(harness.url("/registro.html"));
  await page.waitForURL(/panel\.html/, { timeout: 20000 });

  assert.deepEqual(harness.consoleErrors(page).filter((line) => !/Failed to load resource|internetdisconnected|ERR_INTERNET_DISCONNECTED/.test(line)), []);
  await page.close();
});

test("provinces from the service, a late answer for an earlier country, refusals and a mail that did not go out", async () => {
  const asked = [];
  let releaseChile;
  const chileHeld = new Promise((resolve) => (releaseChile = resolve));
  const states = { Chile: ["Santiago"], Uruguay: [" Montevideo ", "Canelones", "Montevideo"], Alemania: [], Germany: [] };
  const page = await harness.openPage("/__test__/blank.html", {
    beforeLoad: (opened) =>
      opened.route(PROVINCES_API_URL, async (route) => {
        const { country } = JSON.parse(route.request().postData());
        asked.push(country);
        if (country === "Chile") await chileHeld;
        await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ data: { states: (states[country] ?? []).map((name) => ({ name })) } }) });
      }),
  });
  await page.evaluate(() => localStorage.clear());
  await page.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, { ...SCENARIO, googleAccounts: [{ uid: "n2", email: "otro@kiosco.com", emailVerified: true }], popupUid: "n2" }]);
  await page.goto(harness.url("/registro.html"));
  await page.waitForFunction(() => document.documentElement.dataset.registerReady === "true", null, { timeout: 20000 });

  // Chile's answer arrives after Uruguay was chosen: only Uruguay's provinces are shown.
  await page.fill("#register-country-input", "chile");
  await page.waitForFunction(() => document.getElementById("register-province").disabled);
  assert.equal(await textOf(page, "#register-province"), "Cargando provincias...");
  await page.fill("#register-country-input", "uruguay");
  await page.waitForFunction(() => document.querySelectorAll("#register-province option").length === 3);
  releaseChile();
  await page.waitForFunction(() => !document.getElementById("register-province").disabled);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await page.locator("#register-province option").allTextContents(), ["Selecciona una provincia/estado", "Montevideo", "Canelones"]);
  assert.equal(await textOf(page, "#err-provinciaEstado"), "");

  // Germany answers under both names without provinces.
  await page.fill("#register-country-input", "alemania");
  await waitForText(page, "#err-provinciaEstado", "No se encontraron provincias para este pais.");
  assert.deepEqual(asked.slice(-2), ["Alemania", "Germany"]);

  // Fill a valid form in Uruguay.
  await page.click("#register-google-account-btn");
  await waitForText(page, "#register-google-account-label", "otro@kiosco.com - Cuenta vinculada");
  await page.fill("#register-country-input", "Uruguay");
  await page.waitForFunction(() => document.querySelectorAll("#register-province option").length === 3);
  await page.fill("#register-fullname", "Otro Dueño");
  await page.fill("#register-phone", "099123456");
  await page.fill("#register-kiosk-name", "Almacen Sur");
  await page.selectOption("#register-business-type", "almacen");
  await page.selectOption("#register-province", "Canelones");
  await page.fill("#register-district", "Centro");
  await page.fill("#register-city", "Las Piedras");
  await page.fill("#register-address", "Artigas 1");
  await page.waitForFunction(() => Boolean(window.__KESTROVA_FAKE_SIGNUP__));

  // The cloud refuses with field errors: shown in their lines, the form comes back.
  await page.evaluate(() =>
    window.__KESTROVA_FAKE_SIGNUP__.refuseNextRegistration({ status: 400, body: { ok: false, error: "El telefono ya esta en uso.", fieldErrors: { telefono: "Telefono repetido." } } }),
  );
  await page.click("#register-submit-btn");
  await waitForText(page, "#register-feedback", "El telefono ya esta en uso.");
  assert.equal(await textOf(page, "#err-telefono"), "Telefono repetido.");
  assert.equal(await page.locator("#register-submit-btn").isEnabled(), true);
  assert.equal(await page.locator("#register-fullname").isEnabled(), true);

  // The registration goes through but the mail does not: the next page offers to send it.
  await page.evaluate(() => window.__KESTROVA_FAKE_SIGNUP__.failMailNext("smtp caido"));
  await page.click("#register-submit-btn");
  await page.waitForURL(/verificar-correo\.html/, { timeout: 20000 });
  assert.equal(new URL(page.url()).searchParams.get("sent"), "0");
  await waitForText(page, "#verify-status", "Reenvia el correo de verificacion si no lo recibiste.");
  await page.close();
});

test("a replaced provinces request that fails late is ignored, even when its country was chosen again", async () => {
  // [what the first Chile request does once Chile was chosen again, how the route ends it]
  const cases = [
    ["fails", "abort"],
    ["answers other provinces", "fulfill"],
  ];
  for (const [what, late] of cases) {
    let chileAsked = 0;
    let releaseFirst;
    const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
    const states = { Chile: ["Santiago", "Valparaiso"], Uruguay: ["Montevideo"] };
    const page = await harness.openPage("/__test__/blank.html", {
      beforeLoad: (opened) =>
        opened.route(PROVINCES_API_URL, async (route) => {
          const { country } = JSON.parse(route.request().postData());
          if (country === "Chile" && ++chileAsked === 1) {
            await firstHeld;
            if (late === "abort") return route.abort("failed");
            return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ data: { states: [{ name: "Antigua" }] } }) });
          }
          return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ data: { states: (states[country] ?? []).map((name) => ({ name })) } }) });
        }),
    });
    await page.evaluate(() => localStorage.clear());
    await page.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, SCENARIO]);
    await page.goto(harness.url("/registro.html"));
    await page.waitForFunction(() => document.documentElement.dataset.registerReady === "true", null, { timeout: 20000 });

    await page.fill("#register-country-input", "chile");
    await page.waitForFunction(() => document.getElementById("register-province").disabled);
    await page.fill("#register-country-input", "uruguay");
    await page.waitForFunction(() => document.querySelectorAll("#register-province option").length === 2);
    await page.fill("#register-country-input", "chile");
    await page.waitForFunction(() => document.querySelectorAll("#register-province option").length === 3);
    releaseFirst();
    await page.waitForFunction(() => !document.getElementById("register-province").disabled);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(chileAsked, 2, what);
    assert.deepEqual(await page.locator("#register-province option").allTextContents(), ["Selecciona una provincia/estado", "Santiago", "Valparaiso"], what);
    assert.equal(await textOf(page, "#err-provinciaEstado"), "", what);
    await page.close();
  }
});

test("an account that gets a profile while the sign-up page is open is refused", async () => {
  const page = await harness.openPage("/__test__/blank.html");
  await page.evaluate(() => localStorage.clear());
  await page.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, { ...SCENARIO, shareWrites: false, googleAccounts: [{ uid: "n3", email: "tres@kiosco.com", emailVerified: true }], popupUid: "n3" }]);
  await page.goto(harness.url("/registro.html"));
  await page.waitForFunction(() => document.documentElement.dataset.registerReady === "true", null, { timeout: 20000 });
  await page.click("#register-google-account-btn");
  await waitForText(page, "#register-google-account-label", "tres@kiosco.com - Cuenta vinculada");
  await page.fill("#register-fullname", "Tres Duenos");
  await page.fill("#register-phone", "3515550000");
  await page.fill("#register-kiosk-name", "Kiosco Tres");
  await page.selectOption("#register-business-type", "kiosco");
  await page.selectOption("#register-province", "Salta");
  await page.fill("#register-district", "Capital");
  await page.fill("#register-city", "Salta");
  await page.fill("#register-address", "Belgrano 9");
  await page.evaluate(() => {
    const fake = window.__KESTROVA_FAKE_CLOUD__;
    fake.firestore.set("tenants/t3", { businessTypeId: "kiosco" });
    fake.firestore.set("usuarios/n3", { kioscoId: "t3", tipo: "empleador", estado: "activo", correoVerificado: true, displayName: "Tres" });
  });
  await page.click("#register-submit-btn");
  await waitForText(page, "#register-feedback", "Esta cuenta ya esta registrada. Ingresa como empleador.");
  assert.equal(await page.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.calls("registerEmployerProfile").length), 0);
  await page.close();
});

test("the help video is offered only when its file is there, and plays inside the page", async () => {
  const VIDEO = "**/videos/video%201%20registro.mp4";
  const BYTES = Buffer.from("00000018667479706d703432", "hex"); // the start of an MP4 file
  const page = await harness.openPage("/registro.html");
  const seen = async () => {
    await page.waitForFunction(() => document.getElementById("register-video").dataset.videoState, null, { timeout: 20000 });
    return page.evaluate(() => ({
      state: document.getElementById("register-video").dataset.videoState,
      shown: !document.getElementById("register-video").classList.contains("hidden") && document.getElementById("register-video-btn").offsetParent !== null,
    }));
  };
  const cases = [
    // Not in the bundle: the harness answers 404.
    { name: "missing", answer: null, offered: false },
    // A site that answers every address with a page of its own.
    { name: "page instead of a video", answer: () => ({ status: 200, contentType: "text/html; charset=utf-8", body: "<p>inicio</p>" }), offered: false },
    // A server without HEAD: the first byte is asked for instead.
    {
      name: "no HEAD",
      answer: (request) =>
        request.method() === "HEAD"
          ? { status: 405, body: "" }
          : { status: 206, contentType: "video/mp4", headers: { "Content-Range": `bytes 0-0/${BYTES.length}` }, body: BYTES.subarray(0, 1) },
      offered: true,
    },
    // The desktop program answers its own files without a content type.
    { name: "there, without a type", answer: () => ({ status: 200, body: BYTES }), offered: true },
    { name: "there", answer: () => ({ status: 200, contentType: "video/mp4", body: BYTES }), offered: true },
  ];
  for (const { name, answer, offered } of cases) {
    await page.unroute(VIDEO);
    if (answer) await page.route(VIDEO, (route) => route.fulfill(answer(route.request())));
    await page.reload();
    assert.deepEqual(await seen(), { state: offered ? "available" : "missing", shown: offered }, name);
  }

  // Pressed, it plays in a dialog of the page: no navigation, no new window.
  const address = page.url();
  const pagesBefore = harness.context.pages().length;
  await page.click("#register-video-btn");
  await page.waitForFunction(() => document.getElementById("register-video-dialog").open, null, { timeout: 20000 });
  const player = await page.evaluate(() => {
    const video = document.querySelector("#register-video-dialog video");
    return { path: decodeURIComponent(new URL(video.src).pathname), controls: video.controls, visible: video.getBoundingClientRect().width > 0 };
  });
  assert.deepEqual(player, { path: "/videos/video 1 registro.mp4", controls: true, visible: true });
  assert.equal(page.url(), address);
  assert.equal(harness.context.pages().length, pagesBefore);
  await page.click("#register-video-dialog >> text=Cerrar");
  await page.waitForFunction(() => !document.getElementById("register-video-dialog").open, null, { timeout: 20000 });
  assert.equal(await page.evaluate(() => document.querySelector("#register-video-dialog video").paused), true);
  await page.unroute(VIDEO);
  await page.close();
});
