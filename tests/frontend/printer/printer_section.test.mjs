// The printer settings record and the printer section on the panel page's markup, outside and
// inside the shell (the shell's answers from the fake shell object).

import "../helpers/argentina_time_zone.mjs";
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, mock, test } from "node:test";
import { installDom } from "../helpers/dom.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { PANEL_HTML, byId, optionsOf, settle } from "../helpers/panel_markup.mjs";

const KEY = "kestrova.desktop.printer.settings";
let page;
let settings;
let printer;
let kept;

before(async () => {
  page = installDom({ html: PANEL_HTML });
  settings = await import("../../../frontend/js/printer/printer_settings.js");
  kept = await import("../../../frontend/js/core/storage/kept_local_state.js");
  printer = await import("../../../frontend/js/printer/printer_section.js");
  printer.wirePrinterSection();
});

after(() => {
  removeFakeShell();
  page.uninstall();
});

// The printer settings are the owner's to change: the owner is signed in on this device.
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: "b1", kioscoId: "b1", role: "empleador" };

// A click's save reads the stored session before it writes.
async function saved(check) {
  for (let tries = 0; tries < 200 && !check(); tries += 1) await new Promise((resolve) => setTimeout(resolve, 5));
}

beforeEach(async () => {
  removeFakeShell();
  localStorage.clear();
  await signInLocally(OWNER);
  settings.resetDesktopPrinterSettingsState();
  printer.resetPrinterSectionState();
  byId("printer-feedback").textContent = "";
});

const catalog = {
  defaultPrinterName: "Caja 1",
  printers: [
    { name: "Caja 1", isDefault: true },
    { name: '<img src=x onerror="alert(1)">', isDefault: false },
    { name: "  ", isDefault: false },
  ],
};

function fieldsOfSection() {
  return {
    status: byId("printer-runtime-status").textContent,
    target: byId("printer-target-name").textContent,
    width: byId("printer-paper-width").textContent,
    save: [byId("printer-save-settings-btn").textContent, byId("printer-save-settings-btn").disabled],
    test: [byId("printer-test-ticket-btn").textContent, byId("printer-test-ticket-btn").disabled],
  };
}

describe("stored settings", () => {
  test("reading normalises the stored value", () => {
    const cases = [
      // [stored text, expected fields]
      [null, { paperWidthMm: 80, businessName: "Kestrova", receiptOnSaleDefault: "none", printTicketOnSaleDefault: false }],
      ["{not json", { paperWidthMm: 80, businessName: "Kestrova", receiptOnSaleDefault: "none" }],
      ["[1,2]", { paperWidthMm: 80, businessName: "Kestrova" }],
      [JSON.stringify({ paperWidthMm: 57 }), { paperWidthMm: 80 }],
      [JSON.stringify({ paperWidthMm: "58" }), { paperWidthMm: 58 }],
      [JSON.stringify({ printTicketOnSaleDefault: true }), { receiptOnSaleDefault: "print", printTicketOnSaleDefault: true }],
      [JSON.stringify({ receiptOnSaleDefault: " PDF ", printTicketOnSaleDefault: true }), { receiptOnSaleDefault: "pdf", printTicketOnSaleDefault: false }],
      [JSON.stringify({ receiptOnSaleDefault: "fax" }), { receiptOnSaleDefault: "none" }],
      [JSON.stringify({ printerName: "  Epson  ", businessName: " Kiosco " }), { printerName: "Epson", businessName: "Kiosco" }],
    ];
    for (const [stored, expected] of cases) {
      localStorage.clear();
      if (stored !== null) localStorage.setItem(KEY, stored);
      const read = settings.readStoredDesktopPrinterSettings();
      for (const [field, value] of Object.entries(expected)) {
        assert.equal(read[field], value, `${stored} -> ${field}`);
      }
      assert.deepEqual(Object.keys(read.pdfOutputDirectories), ["ventas", "caja", "custom", "fiado", "stock", "metricas"]);
    }
    localStorage.setItem(KEY, JSON.stringify({ pdfOutputDirectories: { caja: " /srv/caja ", otra: "/x" } }));
    assert.deepEqual(settings.readStoredDesktopPrinterSettings().pdfOutputDirectories, {
      ventas: "", caja: "/srv/caja", custom: "", fiado: "", stock: "", metricas: "",
    });
    assert.equal(settings.resolvePdfOutputCategory(" CAJA "), "caja");
    assert.equal(settings.resolvePdfOutputCategory("otra"), "ventas");
  });

  test("a receipt choice saved by the checkout keeps the form's unsaved edits", async () => {
    settings.updateDesktopPrinterSettingsDraft({ printerName: "Caja 2" });
    await settings.persistDesktopPrinterSettings({ ...settings.getDesktopPrinterSettings(), receiptOnSaleDefault: "pdf" });
    // Local storage takes the settings once their row committed.
    await kept.keptItemsSaved(KEY);
    const draft = settings.getDesktopPrinterSettingsDraft();
    assert.equal(draft.printerName, "Caja 2");
    assert.equal(draft.receiptOnSaleDefault, "pdf");
    assert.equal(settings.isDesktopPrinterSettingsDirty(), true);
    assert.equal(JSON.parse(localStorage.getItem(KEY)).receiptOnSaleDefault, "pdf");
    assert.equal(JSON.parse(localStorage.getItem(KEY)).printerName, "");
  });

  test("a storage that refuses the write keeps the settings in memory", async () => {
    const warn = mock.method(console, "warn", () => {});
    const setItem = mock.method(Object.getPrototypeOf(localStorage), "setItem", () => {
      throw new Error("QuotaExceededError");
    });
    try {
      await settings.persistDesktopPrinterSettings({ paperWidthMm: 58 }, { syncDraft: true });
      await assert.rejects(kept.keptItemsSaved(KEY));
    } finally {
      setItem.mock.restore();
      warn.mock.restore();
    }
    assert.equal(warn.mock.calls[0].arguments[0], "[PrinterUI] No se pudo guardar la configuracion de impresion:");
    assert.equal(settings.getDesktopPrinterSettings().paperWidthMm, 58);
    assert.equal(localStorage.getItem(KEY), null);
  });
});

describe("outside the shell", () => {
  test("says so, disables what needs the shell and calls nothing", async () => {
    printer.renderPrinterSection();
    assert.deepEqual(optionsOf(byId("printer-select")), [["", "Disponible solo en desktop"]]);
    assert.equal(byId("printer-pdf-directories-list").textContent, "Disponible solo en Kestrova Desktop.");
    assert.deepEqual(fieldsOfSection(), {
      status: "Disponible solo en desktop",
      target: "Kestrova Desktop requerido",
      width: "80 mm",
      save: ["Configuracion guardada", true],
      test: ["Imprimir ticket de prueba", true],
    });
    assert.equal(byId("printer-runtime-status").style.color, "var(--danger)");
    for (const id of ["printer-select", "printer-paper-width-select", "printer-business-name-input"]) {
      assert.equal(byId(id).disabled, true, id);
    }
    await printer.printPrinterTestTicket();
    assert.equal(byId("printer-feedback").textContent, "La impresion de tickets ESC/POS solo esta disponible en Kestrova Desktop.");
    assert.equal(byId("printer-runtime-status").textContent, "Disponible solo en desktop");
    assert.deepEqual(await printer.refreshDesktopPrinterCatalog(), { defaultPrinterName: "", printers: [] });
  });
});

// The page's navigator as the shell's web view gives it on each system.
function runOn(platform) {
  Object.defineProperty(window.navigator, "platform", { value: platform, configurable: true });
}

describe("inside the shell on Windows", () => {
  before(() => runOn("Win32"));
  after(() => delete window.navigator.platform);

  test("the printer list, a chosen printer no longer installed, dirty edits and the save", async () => {
    localStorage.setItem(KEY, JSON.stringify({ printerName: "Vieja", paperWidthMm: 58, businessName: "Kiosco Sol" }));
    const shell = installFakeShell({ list_available_printers: catalog });
    await printer.refreshDesktopPrinterCatalog({ silent: true });
    assert.deepEqual(optionsOf(byId("printer-select")), [
      ["", "Usar predeterminada de Windows (Caja 1)"],
      ["Caja 1", "Caja 1 (predeterminada)"],
      ['<img src=x onerror="alert(1)">', '<img src=x onerror="alert(1)">'],
      ["Vieja", "Impresora seleccionada: Vieja"],
    ]);
    assert.equal(byId("config-section-printer").querySelector("img"), null);
    assert.equal(byId("printer-select").value, "Vieja");
    assert.deepEqual(fieldsOfSection(), {
      status: "Listo para prueba manual",
      target: "Vieja",
      width: "58 mm",
      save: ["Configuracion guardada", true],
      test: ["Imprimir ticket de prueba", false],
    });
    assert.equal(byId("printer-business-name-input").value, "Kiosco Sol");
    assert.equal(shell.calls.length, 1);

    byId("printer-select").value = "";
    byId("printer-select").dispatchEvent(new window.Event("change"));
    byId("printer-business-name-input").value = "   ";
    byId("printer-business-name-input").dispatchEvent(new window.Event("input"));
    assert.deepEqual(fieldsOfSection(), {
      status: "Cambios sin guardar",
      target: "Vieja",
      width: "58 mm",
      save: ["Guardar configuracion", false],
      test: ["Guardar cambios para probar", true],
    });
    await printer.printPrinterTestTicket();
    assert.equal(byId("printer-feedback").textContent, "Guarda la configuracion de impresora antes de imprimir una prueba.");
    assert.equal(shell.calls.length, 1);

    byId("printer-save-settings-btn").click();
    await saved(() => byId("printer-feedback").textContent.startsWith("Configuracion de impresora guardada"));
    assert.equal(byId("printer-feedback").textContent, "Configuracion de impresora guardada. Negocio: Kestrova.");
    assert.equal(byId("printer-business-name-input").value, "Kestrova");
    assert.equal(JSON.parse(localStorage.getItem(KEY)).businessName, "Kestrova");
    assert.equal(byId("printer-target-name").textContent, "Predeterminada de Windows (Caja 1)");
    await printer.savePrinterSettingsFromForm();
    assert.equal(byId("printer-feedback").textContent, "No hay cambios pendientes para guardar.");
  });

  test("a save the full storage refuses says so, stays open to retry, and stores once space is freed", async () => {
    const { STORAGE_FULL_NOTE } = await import("../../../frontend/js/core/storage/storage_full.js");
    installFakeShell({ list_available_printers: catalog });
    await printer.refreshDesktopPrinterCatalog({ silent: true });
    // Local storage filled to its quota: the browser itself refuses the next write.
    let filler = "x".repeat(1_000_000);
    for (let index = 0; ; index += 1) {
      try {
        localStorage.setItem(`relleno-${index}`, filler);
      } catch {
        if (filler.length < 64) break;
        filler = filler.slice(0, filler.length / 2);
      }
    }
    byId("printer-business-name-input").value = "Kiosco Sol";
    byId("printer-business-name-input").dispatchEvent(new window.Event("input"));
    const warn = mock.method(console, "warn", () => {});
    try {
      assert.equal(await printer.savePrinterSettingsFromForm(), false);
    } finally {
      warn.mock.restore();
    }
    assert.equal(
      byId("printer-feedback").textContent,
      `No se pudo guardar la configuracion de impresora en esta computadora: se usara solo hasta cerrar el programa. ${STORAGE_FULL_NOTE}`,
    );
    assert.equal(byId("printer-feedback").textContent.includes("guardada"), false);
    assert.equal(localStorage.getItem(KEY), null);
    // In use meanwhile, and the save stays open for when space is freed.
    assert.equal(settings.getDesktopPrinterSettings().businessName, "Kiosco Sol");
    assert.deepEqual(fieldsOfSection().save, ["Guardar configuracion", false]);
    for (const key of Object.keys(localStorage).filter((name) => name.startsWith("relleno-"))) localStorage.removeItem(key);
    byId("printer-save-settings-btn").click();
    // The owner's right is read from the device's stored session before the save.
    for (let tries = 0; tries < 200 && !byId("printer-feedback").textContent.includes("guardada."); tries += 1) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    assert.equal(byId("printer-feedback").textContent, "Configuracion de impresora guardada. Negocio: Kiosco Sol.");
    assert.equal(JSON.parse(localStorage.getItem(KEY)).businessName, "Kiosco Sol");
    assert.deepEqual(fieldsOfSection().save, ["Configuracion guardada", true]);
  });

  test("a save the program's engine takes only in memory on a full disk says so and is gone at the next start", async () => {
    const { STORAGE_MAYBE_FULL_NOTE } = await import("../../../frontend/js/core/storage/storage_full.js");
    const { fillDisk } = await import("../helpers/full_disk.mjs");
    installFakeShell({ list_available_printers: catalog });
    await printer.refreshDesktopPrinterCatalog({ silent: true });
    byId("printer-business-name-input").value = "Kiosco Luna";
    byId("printer-business-name-input").dispatchEvent(new window.Event("input"));
    const disk = fillDisk({ engine: "webkit" });
    const warn = mock.method(console, "warn", () => {});
    try {
      assert.equal(await printer.savePrinterSettingsFromForm(), false);
    } finally {
      warn.mock.restore();
      disk.free();
    }
    assert.equal(
      byId("printer-feedback").textContent,
      `No se pudo guardar la configuracion de impresora en esta computadora: se usara solo hasta cerrar el programa. ${STORAGE_MAYBE_FULL_NOTE}`,
    );
    assert.equal(settings.getDesktopPrinterSettings().businessName, "Kiosco Luna");
    disk.restart();
    settings.resetDesktopPrinterSettingsState();
    assert.equal(localStorage.getItem(KEY), null);
    assert.notEqual(settings.getDesktopPrinterSettings().businessName, "Kiosco Luna");
  });

  test("the test ticket with the saved settings; success and failure", async () => {
    localStorage.setItem(KEY, JSON.stringify({ printerName: "Caja 1", paperWidthMm: 58, businessName: "Kiosco Sol" }));
    let answer = {
      printerName: "Caja 1",
      jobName: "Kestrova test",
      ticketId: "TEST-1",
      printedAtIso: "2026-03-05T13:04:00Z",
      paperWidthMm: 58,
      lineWidth: 32,
      message: "Ticket 'TEST-1' enviado a 'Caja 1'.",
    };
    let release;
    const shell = installFakeShell({
      list_available_printers: catalog,
      print_test_ticket: () => new Promise((resolve, reject) => (release = { resolve, reject })),
    });
    printer.renderPrinterSection();
    // An edit that is not saved does not reach the ticket.
    byId("printer-paper-width-select").value = "80";
    byId("printer-paper-width-select").dispatchEvent(new window.Event("change"));
    byId("printer-paper-width-select").value = "58";
    byId("printer-paper-width-select").dispatchEvent(new window.Event("change"));
    const running = printer.printPrinterTestTicket();
    assert.equal(byId("printer-feedback").textContent, "Enviando ticket de prueba a 'Caja 1' en 58 mm...");
    assert.deepEqual(fieldsOfSection().test, ["Imprimiendo ticket...", true]);
    assert.equal(byId("printer-runtime-status").textContent, "Enviando ticket de prueba");
    assert.equal(byId("printer-select").disabled, true);
    release.resolve(answer);
    await running;
    assert.deepEqual(shell.calls.at(-1), {
      command: "print_test_ticket",
      payload: { printerName: "Caja 1", paperWidthMm: 58, businessName: "Kiosco Sol" },
    });
    assert.equal(
      byId("printer-feedback").textContent,
      "Ticket 'TEST-1' enviado a 'Caja 1'. Fecha: 5/3/2026, 10:04:00. Formato: 58 mm.",
    );
    assert.equal(byId("printer-runtime-status").textContent, "Ultimo ticket enviado correctamente");

    const failing = printer.printPrinterTestTicket();
    release.reject("La impresora 'Caja 1' no esta disponible.");
    await failing;
    assert.equal(byId("printer-feedback").textContent, "No se pudo imprimir el ticket de prueba. La impresora 'Caja 1' no esta disponible.");
    assert.equal(byId("printer-runtime-status").textContent, "Ultimo envio con error");
    assert.equal(byId("printer-runtime-status").style.color, "var(--danger)");

    // Without a chosen printer the target names the default one; an answer without a time
    // shows its message.
    await settings.persistDesktopPrinterSettings({ printerName: "" }, { syncDraft: true });
    await printer.refreshDesktopPrinterCatalog({ silent: true });
    answer = { ...answer, printedAtIso: "" };
    const third = printer.printPrinterTestTicket();
    assert.equal(byId("printer-feedback").textContent, "Enviando ticket de prueba a la predeterminada de Windows ('Caja 1') en 80 mm...");
    release.resolve(answer);
    await third;
    assert.equal(byId("printer-feedback").textContent, "Ticket 'TEST-1' enviado a 'Caja 1'.");
    assert.equal(shell.calls.at(-1).payload.printerName, null);
  });

  test("a sale ticket's outcome shows in the section; the default printer named by the last ticket", () => {
    installFakeShell({});
    printer.recordDesktopTicketPrintOutcome({ error: new Error("La impresora no responde.") });
    assert.equal(byId("printer-runtime-status").textContent, "Ultimo envio con error");
    assert.equal(byId("printer-target-name").textContent, "Impresora predeterminada de Windows");
    printer.recordDesktopTicketPrintOutcome({ result: { printerName: "Caja 9", message: "Ticket 'V-1' enviado a 'Caja 9'." } });
    assert.equal(byId("printer-runtime-status").textContent, "Ultimo ticket enviado correctamente");
    assert.equal(byId("printer-target-name").textContent, "Predeterminada de Windows (Caja 9)");
  });

  test("a failed printer list keeps the previous one and says why", async () => {
    const shell = installFakeShell({ list_available_printers: catalog });
    await printer.refreshDesktopPrinterCatalog();
    shell.answers.list_available_printers = { reject: "No se pudo consultar CUPS: <servidor detenido>" };
    await printer.refreshDesktopPrinterCatalog({ silent: true });
    assert.equal(byId("printer-feedback").textContent, "");
    assert.equal(byId("printer-runtime-status").textContent, "No se pudo actualizar el listado");
    assert.equal(optionsOf(byId("printer-select")).length, 3);
    await printer.refreshDesktopPrinterCatalog();
    assert.equal(byId("printer-feedback").textContent, "No se pudo actualizar la lista de impresoras. No se pudo consultar CUPS: <servidor detenido>");
    assert.equal(printer.getPrinterSectionState().catalogError, "No se pudo consultar CUPS: <servidor detenido>");
  });

  test("PDF folders: default folders, a cancelled dialog, a chosen folder and a failure", async () => {
    localStorage.setItem(KEY, JSON.stringify({ pdfOutputDirectories: { stock: "/srv/<stock>" } }));
    const shell = installFakeShell({
      desktop_get_default_pdf_output_directories: {
        ventas: "/home/u/Documentos/kestrova/ventas",
        caja: "/home/u/Documentos/kestrova/caja",
        stock: "/home/u/Documentos/kestrova/stock",
      },
      desktop_pick_directory: "",
    });
    const loading = printer.initializeDesktopPdfDefaultDirectories();
    assert.equal(byId("printer-pdf-directories-list").textContent, "Cargando carpetas por defecto...");
    await loading;
    const rows = () =>
      [...byId("printer-pdf-directories-list").children].map((row) => [...row.children].map((cell) => cell.textContent));
    assert.deepEqual(rows(), [
      ["Elegir", "Ventas", "Por defecto", "/home/u/Documentos/kestrova/ventas"],
      ["Elegir", "Caja", "Por defecto", "/home/u/Documentos/kestrova/caja"],
      ["Elegir", "Custom", "Por defecto", "-"],
      ["Elegir", "FIADO", "Por defecto", "-"],
      ["Elegir", "Stock", "Personalizada", "/srv/<stock>"],
      ["Elegir", "Metricas", "Por defecto", "-"],
    ]);

    const cajaButton = () => byId("printer-pdf-directories-list").querySelector('[data-pdf-output-category="caja"]');
    assert.equal(await printer.choosePdfOutputDirectory("caja"), false);
    assert.deepEqual(shell.calls.at(-1).payload, { initialPath: "/home/u/Documentos/kestrova/caja", initial_path: "/home/u/Documentos/kestrova/caja" });
    assert.equal(settings.isDesktopPrinterSettingsDirty(), false);

    let release;
    shell.answers.desktop_pick_directory = () => new Promise((resolve) => (release = resolve));
    cajaButton().click();
    await settle();
    assert.equal(cajaButton().disabled, true);
    assert.ok(cajaButton().classList.contains("is-loading"));
    release("/media/usb/caja");
    await settle();
    assert.equal(rows()[1].join("|"), "Elegir|Caja|Personalizada|/media/usb/caja");
    assert.equal(cajaButton().disabled, false);
    assert.equal(settings.isDesktopPrinterSettingsDirty(), true);
    assert.equal(settings.getDesktopPrinterSettings().pdfOutputDirectories.caja, "", "only saved by the save button");
    byId("printer-save-settings-btn").click();
    await saved(() => settings.getConfiguredPdfOutputDirectory("caja") === "/media/usb/caja");
    assert.equal(settings.getConfiguredPdfOutputDirectory("caja"), "/media/usb/caja");

    shell.answers.desktop_pick_directory = { reject: "El dialogo no esta disponible." };
    assert.equal(await printer.choosePdfOutputDirectory("fiado"), false);
    assert.equal(byId("printer-feedback").textContent, "El dialogo no esta disponible.");

    shell.answers.desktop_get_default_pdf_output_directories = { reject: "sin carpeta de documentos" };
    const warn = mock.method(console, "warn", () => {});
    try {
      await printer.initializeDesktopPdfDefaultDirectories();
    } finally {
      warn.mock.restore();
    }
    assert.equal(warn.mock.calls[0].arguments[0], "[PrinterUI] No se pudieron resolver carpetas PDF por defecto:");
    assert.equal(rows()[0][3], "-");
  });
});

describe("the default printer's name on each system", () => {
  after(() => delete window.navigator.platform);

  test("Windows only where the page runs on Windows", async () => {
    const cases = [
      // [navigator.platform, the words]
      ["Win32", "predeterminada de Windows"],
      ["Linux x86_64", "predeterminada del sistema"],
      ["", "predeterminada del sistema"],
    ];
    for (const [platform, words] of cases) {
      runOn(platform);
      printer.resetPrinterSectionState();
      localStorage.clear();
      settings.resetDesktopPrinterSettingsState();
      installFakeShell({ list_available_printers: catalog, print_test_ticket: { ok: true, message: "Listo." } });
      printer.renderPrinterSection();
      assert.equal(byId("printer-target-name").textContent, `Impresora ${words}`, platform);
      await printer.refreshDesktopPrinterCatalog({ silent: true });
      assert.equal(optionsOf(byId("printer-select"))[0][1], `Usar ${words} (Caja 1)`, platform);
      assert.equal(byId("printer-target-name").textContent, `P${words.slice(1)} (Caja 1)`, platform);
      assert.equal(
        byId("printer-default-note").textContent,
        `La configuracion se guarda en este equipo. Si no eliges una impresora puntual, se usa la ${words}.`,
        platform,
      );
      const sending = printer.printPrinterTestTicket();
      assert.equal(byId("printer-feedback").textContent, `Enviando ticket de prueba a la ${words} ('Caja 1') en 80 mm...`, platform);
      await sending;
    }
  });
});
