// The bundled vendor copies in a real browser with every outside host refused: the SDK modules
// through the pages' import map (with their digests), and the script libraries through
// loadExternalScript, including a failed load that a retry really loads again.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { startBrowserHarness } from "./harness.mjs";

describe("vendor copies in Chromium", () => {
  let harness;
  before(async () => {
    harness = await startBrowserHarness();
  });
  after(() => harness?.close());

  test("the panel page and the cloud SDK set-up load with no network", async () => {
    const page = await harness.openPage("/panel.html");
    const result = await page.evaluate(async () => {
      const config = await import("/config.js");
      const { callCloudFunction } = await import("/js/core/cloud/cloud_functions.js");
      return {
        build: document.documentElement.dataset.kestrovaBuild,
        coherent: document.documentElement.dataset.kestrovaBuildCoherent,
        projectId: config.firebaseApp.options.projectId,
        authDomain: config.firebaseConfig.authDomain,
        hasAuth: typeof config.firebaseAuth.onAuthStateChanged === "function",
        callable: typeof callCloudFunction,
      };
    });
    assert.deepEqual(result, {
      build: "desktop-0.3.4",
      coherent: "true",
      projectId: "kestrova-desktop",
      authDomain: "orvalisdev.com",
      hasAuth: true,
      callable: "function",
    });
    assert.deepEqual(harness.externalRequests, []);
    for (const file of ["firebase-app.js", "firebase-auth.js", "firebase-firestore.js", "firebase-functions.js"]) {
      assert.ok(harness.served.includes(`/vendor/firebase/${file}`), file);
    }
    assert.deepEqual(harness.consoleErrors(page), []);
  });

  test("each script library loads from the bundle and answers its global", async () => {
    const page = await harness.openPage();
    const globals = await page.evaluate(async () => {
      const { loadExternalScript } = await import("/js/core/page/external_script_loader.js");
      const { EXTERNAL_SCRIPT_LIBRARIES } = await import("/js/core/app_settings.js");
      const answer = {};
      for (const [key, library] of Object.entries(EXTERNAL_SCRIPT_LIBRARIES)) {
        const value = await loadExternalScript(library);
        answer[key] = typeof value;
      }
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      window.JsBarcode(svg, "7790001", { format: "CODE128" });
      answer.bars = svg.querySelectorAll("rect").length > 10;
      return answer;
    });
    assert.deepEqual(globals, { jsBarcode: "function", html2pdf: "function", html5Qrcode: "function", bars: true });
    assert.deepEqual(harness.externalRequests, []);
  });

  test("a library refused by its digest fails, leaves no element, and a retry loads it", async () => {
    const page = await harness.openPage();
    const outcome = await page.evaluate(async () => {
      const { loadExternalScript } = await import("/js/core/page/external_script_loader.js");
      const { EXTERNAL_SCRIPT_LIBRARIES } = await import("/js/core/app_settings.js");
      const library = EXTERNAL_SCRIPT_LIBRARIES.jsBarcode;
      const wrongDigest = "sha384-" + "A".repeat(64);
      let first;
      try {
        await loadExternalScript({ ...library, integrity: wrongDigest, timeoutMs: 5000 });
        first = "loaded";
      } catch (error) {
        first = error.message;
      }
      const left = document.querySelectorAll("script[data-kestrova-external]").length;
      const value = await loadExternalScript({ ...library, timeoutMs: 5000 });
      return { first, left, retried: typeof value, elements: document.querySelectorAll("script[data-kestrova-external]").length };
    });
    assert.deepEqual(outcome, {
      first: "No se pudo cargar /vendor/jsbarcode/JsBarcode.all.min.js.",
      left: 0,
      retried: "function",
      elements: 1,
    });
  });

  test("es-AR and the test time zone: 24-hour clock only when asked for", async () => {
    const page = await harness.openPage();
    const texts = await page.evaluate(() => {
      const moment = new Date(Date.UTC(2024, 0, 5, 19, 5));
      return {
        h23: new Intl.DateTimeFormat("es-AR", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(moment),
        zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
        money: new Intl.NumberFormat("es-AR", { minimumFractionDigits: 2 }).format(1234.5),
      };
    });
    // Chromium reports the zone by its short alias.
    assert.match(texts.zone, /Buenos_Aires$/);
    assert.deepEqual({ ...texts, zone: "" }, { h23: "16:05", zone: "", money: "1.234,50" });
  });
});
