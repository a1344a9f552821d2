// The panel toast and the saved-PDF display on the panel page's own markup.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, beforeEach, describe, mock, test } from "node:test";
import { installDom } from "../helpers/dom.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8").replace(
  /<script\b[^>]*>[\s\S]*?<\/script>/gi,
  "",
);

let page;
let notices;

before(async () => {
  page = installDom({ html: PANEL_HTML });
  notices = await import("../../../frontend/js/panel/panel_notices.js");
});

after(() => {
  notices.resetPanelNotices();
  removeFakeShell();
  page.uninstall();
});

beforeEach(() => {
  notices.resetPanelNotices();
  notices.closePdfResultOverlay();
  removeFakeShell();
});

const byId = (id) => document.getElementById(id);

describe("panel toast", () => {
  test("shows the text with its tone, hides 2200 ms after the last call and 220 ms later", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const toast = byId("add-product-toast");
    notices.showAddProductToast("<b>Guardado</b>");
    assert.equal(toast.textContent, "<b>Guardado</b>");
    assert.equal(toast.children.length, 0);
    assert.ok(toast.classList.contains("add-product-toast--success"));
    assert.ok(toast.classList.contains("is-visible"));
    assert.ok(!toast.classList.contains("hidden"));

    t.mock.timers.tick(2000);
    notices.showAddProductToast("Fallo", "error");
    assert.ok(toast.classList.contains("add-product-toast--error"));
    assert.ok(!toast.classList.contains("add-product-toast--success"));
    t.mock.timers.tick(2000);
    assert.ok(toast.classList.contains("is-visible"), "a new call restarts the visible time");
    t.mock.timers.tick(200);
    assert.ok(!toast.classList.contains("is-visible"));
    assert.ok(!toast.classList.contains("hidden"));
    t.mock.timers.tick(220);
    assert.ok(toast.classList.contains("hidden"));
  });

  test("a canceled save shows its message as an error", () => {
    notices.notifyPdfSaveCanceled();
    const toast = byId("add-product-toast");
    assert.equal(toast.textContent, "Guardado de PDF cancelado.");
    assert.ok(toast.classList.contains("add-product-toast--error"));
  });
});

describe("saved-PDF display", () => {
  test("texts of the toast and the overlay", () => {
    const path = "/home/caja/Documentos/kestrova/ventas/ticket-0001.pdf";
    const cases = [
      // [answer, fallback, toast text, overlay text]
      [{ filePath: path, message: `Ticket T-1 guardado en ${path}.` }, undefined, "Ticket T-1 guardado en ticket-0001.pdf.", "PDF guardado correctamente."],
      [{ filePath: path, message: `Ticket T-1 guardado en ${path}.` }, "", "Ticket T-1 guardado en ticket-0001.pdf.", "Ticket T-1 guardado en ticket-0001.pdf."],
      [{ filePath: "C:\\Users\\caja\\r.pdf", message: "Reporte guardado en C:\\Users\\caja\\r.pdf." }, "Listo", "Reporte guardado en r.pdf.", "Listo"],
      [{ filePath: "", message: "Reporte guardado en el archivo PDF." }, "", "Reporte guardado correctamente.", "Reporte guardado correctamente."],
      [{ filePath: "/tmp/x", message: "Reporte guardado EN  EL ARCHIVO PDF" }, "", "Reporte guardado correctamente.", "Reporte guardado correctamente."],
      [{ filePath: path, message: "  " }, "", "PDF guardado: ticket-0001.pdf.", "PDF guardado: ticket-0001.pdf."],
      [{ filePath: "", message: "" }, "", "PDF guardado correctamente.", "PDF guardado correctamente."],
    ];
    for (const [answer, fallback, toastText, overlayText] of cases) {
      const shown = notices.describePdfSavedResult(answer, fallback);
      assert.equal(shown.toastText, toastText, JSON.stringify(answer));
      assert.equal(shown.overlayText, overlayText, JSON.stringify(answer));
    }
    assert.equal(notices.cleanPdfShellMessage("Guardado en el archivo PDF.", ""), "Guardado correctamente.");
  });

  test("null or a canceled answer shows nothing and answers false", () => {
    assert.equal(notices.showPdfSavedResult(null), false);
    assert.equal(notices.showPdfSavedResult({ canceled: true, filePath: "/tmp/a.pdf" }), false);
    assert.ok(byId("pdf-result-overlay").classList.contains("hidden"));
  });

  test("a saved PDF opens the overlay with the path as text", () => {
    const path = '/tmp/<img src=x onerror="alert(1)">.pdf';
    assert.equal(notices.showPdfSavedResult({ canceled: false, filePath: path, message: `Ticket guardado en ${path}.` }), true);
    assert.ok(!byId("pdf-result-overlay").classList.contains("hidden"));
    assert.equal(byId("pdf-result-title").textContent, "PDF creado");
    assert.equal(byId("pdf-result-message").textContent, "PDF guardado correctamente.");
    assert.equal(byId("pdf-result-path").textContent, path);
    assert.equal(byId("pdf-result-overlay").querySelector("img"), null);
    assert.equal(byId("add-product-toast").textContent, 'Ticket guardado en <img src=x onerror="alert(1)">.pdf.');
    notices.closePdfResultOverlay();
    assert.ok(byId("pdf-result-overlay").classList.contains("hidden"));
    assert.equal(notices.getPdfResultOverlayPath(), "");
  });

  test("open the file and the folder through the shell; a failure keeps the overlay open", async () => {
    notices.wirePdfResultOverlay();
    let release;
    const shell = installFakeShell({
      desktop_open_path: () => new Promise((resolve) => (release = resolve)),
      desktop_open_containing_folder: { reject: "No existe la carpeta." },
    });
    notices.openPdfResultOverlay({ filePath: "/tmp/a.pdf" });
    const fileButton = byId("pdf-result-open-file-btn");
    const folderButton = byId("pdf-result-open-folder-btn");
    fileButton.click();
    assert.equal(fileButton.textContent, "Abriendo PDF...");
    assert.ok(fileButton.disabled && folderButton.disabled);
    assert.ok(!byId("pdf-result-close-action-btn").disabled);
    folderButton.click(); // ignored while one runs
    await Promise.resolve();
    release(null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(fileButton.textContent, "Abrir PDF");
    assert.ok(!fileButton.disabled);
    assert.deepEqual(shell.calls.map((call) => [call.command, call.payload.path]), [["desktop_open_path", "/tmp/a.pdf"]]);

    const errors = mock.method(console, "error", () => {});
    try {
      assert.equal(await notices.runPdfResultAction("folder"), false);
    } finally {
      errors.mock.restore();
    }
    assert.equal(errors.mock.calls[0].arguments[0], "[PdfResult] No se pudo abrir la carpeta del PDF.");
    assert.equal(byId("add-product-toast").textContent, "No existe la carpeta.");
    assert.ok(byId("add-product-toast").classList.contains("add-product-toast--error"));
    assert.ok(!byId("pdf-result-overlay").classList.contains("hidden"));

    notices.closePdfResultOverlay();
    assert.equal(await notices.runPdfResultAction("file"), false, "no path after closing");
  });
});
