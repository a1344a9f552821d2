// Product labels in real Chromium with the bundled JsBarcode and html2pdf.js: the label, the
// overlay, the print window with its copies, the PDF download and its file name. Product names
// stay text everywhere.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";

let harness;
let page;
before(async () => {
  harness = await startBrowserHarness();
  // A signed-out panel leaves for the sign-in page; the labels live in the panel's markup, so
  // the test keeps the panel by giving it nothing to start with, before it first loads.
  page = await harness.openPage("/panel.html", {
    beforeLoad: (p) => p.route("**/js/panel.js", (route) => route.fulfill({ contentType: "text/javascript", body: "" })),
  });
  await page.waitForFunction(() => document.getElementById("barcode-options-overlay") !== null);
});
after(() => harness?.close());

const NAME = `Alfajor "Triple" <img src=x onerror="window.__pwned=1">`;

test("the label overlay draws a CODE128 label with the name as text", async () => {
  const result = await page.evaluate(async (name) => {
    const labels = await import("/js/scanning/barcode-generator.js");
    labels.wireBarcodeLabelOverlay();
    await labels.openBarcodeLabelOverlay(" 7791234/56 78 ", name);
    const label = document.getElementById("articuloBarcodeid");
    return {
      overlayShown: !document.getElementById("barcode-options-overlay").classList.contains("hidden"),
      focused: document.activeElement?.id,
      name: label.querySelector(".spanBarcode").textContent,
      code: label.querySelector(".spanBarcode").getAttribute("code"),
      bars: label.querySelectorAll("svg.barcode rect").length,
      domain: label.querySelector(".titleWeb").textContent,
      injected: label.querySelector("img") !== null || window.__pwned === 1,
      labelsInPage: document.querySelectorAll("#articuloBarcodeid").length,
    };
  }, NAME);
  assert.deepEqual(
    { ...result, bars: result.bars > 10 },
    {
      overlayShown: true,
      focused: "input-cantidad-barcode",
      name: NAME,
      code: "7791234/56 78",
      bars: true,
      domain: "kestrova.app",
      injected: false,
      labelsInPage: 1,
    },
  );
  await page.evaluate(async () => {
    const labels = await import("/js/scanning/barcode-generator.js");
    await labels.openBarcodeLabelOverlay("123", "Otro");
  });
  assert.equal(await page.locator("#articuloBarcodeid").count(), 1);
  await assert.rejects(
    page.evaluate(async () => (await import("/js/scanning/barcode-generator.js")).crearArticle("123", "  ")),
    /El producto necesita nombre y código para generar la etiqueta\./,
  );
  await page.evaluate(async (name) => (await import("/js/scanning/barcode-generator.js")).crearArticle(" 7791234/56 78 ", name), NAME);
});

test("printing: 2.5 copies print three; the print window holds the labels as text", async () => {
  const result = await page.evaluate(async () => {
    const labels = await import("/js/scanning/barcode-generator.js");
    const alerts = [];
    window.alert = (message) => alerts.push(message);
    let opened = null;
    const realOpen = window.open.bind(window);
    window.open = (...args) => {
      opened = realOpen(...args);
      opened.print = () => (opened.__printed = true);
      opened.close = () => (opened.__closed = true);
      return opened;
    };
    const input = document.getElementById("input-cantidad-barcode");
    for (const bad of ["", "0", "-2", "abc"]) {
      input.value = bad;
      labels.functionbarcodeImprimir();
    }
    input.value = "2.5";
    labels.functionbarcodeImprimir();
    await new Promise((resolve) => setTimeout(resolve, 200));
    const copies = [...opened.document.querySelectorAll(".articuloBarcode")];
    return {
      alerts,
      title: opened.document.title,
      copies: copies.length,
      ids: opened.document.querySelectorAll("[id]").length,
      names: copies.map((copy) => copy.querySelector(".spanBarcode").textContent),
      injected: opened.document.querySelector("img") !== null || opened.__pwned === 1,
      printed: opened.__printed === true,
      closed: opened.__closed === true,
      fontFamily: opened.getComputedStyle(opened.document.body).fontFamily,
    };
  });
  assert.deepEqual(result.alerts, Array(4).fill("Debe ingresar la cantidad de copias"));
  assert.equal(result.title, "Imprimir códigos de barras");
  assert.equal(result.copies, 3);
  assert.equal(result.ids, 0);
  assert.deepEqual(result.names, [NAME, NAME, NAME]);
  assert.equal(result.injected, false);
  assert.equal(result.printed && result.closed, true);
  assert.match(result.fontFamily, /Arial/);
});

test("Enter in the copies field prints, as the Imprimir button does", async () => {
  await page.evaluate(async (name) => {
    const labels = await import("/js/scanning/barcode-generator.js");
    await labels.openBarcodeLabelOverlay(" 7791234/56 78 ", name);
    window.__printWindows = 0;
    window.__realOpen ??= window.open;
    window.open = () => {
      window.__printWindows += 1;
      return null;
    };
    window.alert = () => undefined;
  }, NAME);
  await page.fill("#input-cantidad-barcode", "2");
  await page.focus("#input-cantidad-barcode");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__printWindows === 1);
  await page.evaluate(() => {
    window.open = window.__realOpen;
  });
});

test("the PDF: whole copies only, a safe file name, an A4 download", async () => {
  const refused = await page.evaluate(async () => {
    const labels = await import("/js/scanning/barcode-generator.js");
    const alerts = [];
    window.alert = (message) => alerts.push(message);
    const input = document.getElementById("input-cantidad-barcode");
    for (const bad of ["2.5", "0", ""]) {
      input.value = bad;
      await labels.functionbarcodeDownloadPdf();
    }
    return alerts;
  });
  assert.deepEqual(refused, Array(3).fill("Debes ingresar la cantidad de copias"));

  const download = page.waitForEvent("download", { timeout: 30000 });
  const saved = page.evaluate(async () => {
    document.getElementById("input-cantidad-barcode").value = "2";
    return (await import("/js/scanning/barcode-generator.js")).functionbarcodeDownloadPdf();
  });
  const file = await download;
  assert.equal(file.suggestedFilename(), "7791234_56_78.pdf");
  assert.equal(await saved, true);
  const bytes = await (await file.createReadStream()).toArray();
  assert.equal(Buffer.concat(bytes).subarray(0, 5).toString(), "%PDF-");

  assert.equal(
    await page.evaluate(async () => (await import("/js/scanning/barcode-generator.js")).buildLabelPdfFileName("")),
    "etiquetas.pdf",
  );
  assert.deepEqual(harness.externalRequests, []);
});

test("copy counts above the bound are refused with a message before any copy is built", async () => {
  const result = await page.evaluate(async () => {
    const labels = await import("/js/scanning/barcode-generator.js");
    const alerts = [];
    window.alert = (message) => alerts.push(message);
    let opened = 0;
    const realOpen = window.open;
    window.open = () => {
      opened += 1;
      return null;
    };
    const input = document.getElementById("input-cantidad-barcode");
    const answers = [];
    for (const count of ["20000", "500.5", "1e9", String(labels.MAX_LABEL_COPIES + 1)]) {
      input.value = count;
      answers.push(labels.functionbarcodeImprimir(), await labels.functionbarcodeDownloadPdf());
    }
    // The bound itself still reaches the print window.
    input.value = String(labels.MAX_LABEL_COPIES);
    labels.functionbarcodeImprimir();
    window.open = realOpen;
    return { alerts, answers, opened, limit: labels.MAX_LABEL_COPIES };
  });
  assert.equal(result.limit, 500);
  assert.deepEqual(result.answers, Array(8).fill(false));
  assert.deepEqual(result.alerts.slice(0, 8), [
    "La cantidad de copias no puede superar 500.",
    "La cantidad de copias no puede superar 500.",
    "La cantidad de copias no puede superar 500.",
    "Debes ingresar la cantidad de copias",
    "La cantidad de copias no puede superar 500.",
    "La cantidad de copias no puede superar 500.",
    "La cantidad de copias no puede superar 500.",
    "La cantidad de copias no puede superar 500.",
  ]);
  // Only the last, bounded print asked for a window (refused here: "No se pudo abrir...").
  assert.equal(result.opened, 1);
});

test("Escape and the backdrop close the overlay through the panel's routing", async () => {
  const closed = await page.evaluate(async () => {
    const { OVERLAY_CLOSING } = await import("/js/panel/panel_navigation.js");
    const entry = OVERLAY_CLOSING.find((item) => item.id === "barcode-options-overlay");
    return entry.escape === true && entry.preventDefault === true && entry.backdrop === true && entry.close;
  });
  assert.equal(closed, "closeBarcodeOptionsOverlay");
  await page.evaluate(async () => {
    const labels = await import("/js/scanning/barcode-generator.js");
    await labels.openBarcodeLabelOverlay("123", "Otro");
    document.getElementById("barcode-options-close").click();
  });
  assert.equal(await page.isVisible("#barcode-options-overlay"), false);
});
