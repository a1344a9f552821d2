// The update section, the prompt, the installation overlay and the log overlay on the panel
// page's markup, with the update module's real storage and the shell's answers from the fake
// shell object.

import "../helpers/argentina_time_zone.mjs";
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, mock, test } from "node:test";
import { installDom } from "../helpers/dom.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { updateAvailable, upToDate } from "./support.mjs";
import { PANEL_HTML, byId, settle } from "../helpers/panel_markup.mjs";

const STATE_KEY = "kestrova.desktop.updates.state.v1";
const DISMISSED_KEY = "kestrova.desktop.updates.prompt.dismissed.v1";
let page;
let screen;
let notices;

before(async () => {
  page = installDom({ html: PANEL_HTML });
  screen = await import("../../../frontend/js/updates/desktop_updates_screen.js");
  notices = await import("../../../frontend/js/panel/panel_notices.js");
  screen.wireDesktopUpdatesScreen();
});

after(() => {
  screen.resetDesktopUpdatesScreenState();
  notices.resetPanelNotices();
  removeFakeShell();
  page.uninstall();
});

beforeEach(() => {
  screen.resetDesktopUpdatesScreenState();
  screen.closeDesktopUpdatePromptOverlay();
  screen.closeDesktopUpdatesLogsOverlay();
  byId("desktop-update-install-overlay").classList.add("hidden");
  byId("desktop-updates-feedback").textContent = "";
  removeFakeShell();
  localStorage.clear();
});

const text = (id) => byId(id).textContent;
const shown = (id) => !byId(id).classList.contains("hidden");

function sectionView() {
  return {
    installed: text("desktop-updates-installed-version"),
    detected: text("desktop-updates-detected-version"),
    status: text("desktop-updates-status"),
    install: shown("desktop-updates-install-btn"),
    feedback: text("desktop-updates-feedback"),
  };
}

function shellWith(checkAnswer, extra = {}) {
  return installFakeShell({
    desktop_get_app_metadata: { productName: "Kestrova", version: "0.3.4", windowTitle: "Kestrova Desktop 0.3.4", updaterEnabled: true },
    desktop_get_update_logs: [],
    desktop_check_for_updates: checkAnswer,
    ...extra,
  });
}

function storeLastCheck(status, detectedVersion, checkedAt = new Date().toISOString()) {
  const entry = { dateKey: "", checkedAt, status, currentVersion: "0.3.4", detectedVersion };
  localStorage.setItem(STATE_KEY, JSON.stringify({ version: 1, lastCheck: entry, history: [entry] }));
}

describe("outside the shell", () => {
  test("the section says so and a manual check says that no check was made", async () => {
    storeLastCheck("up_to_date", "");
    await screen.initializeDesktopUpdateRuntime();
    assert.equal(text("desktop-updates-status"), "Disponible solo en desktop");
    assert.equal(text("desktop-updates-installed-version"), "-");
    await screen.runManualDesktopUpdatesCheck();
    const feedback = text("desktop-updates-feedback");
    assert.doesNotMatch(feedback, /ya se realizo|ya fue procesada/);
    assert.equal(feedback, "La busqueda de actualizaciones solo esta disponible en Kestrova Desktop. No se hizo ninguna verificacion.");
    assert.equal(byId("desktop-updates-feedback").style.color, "var(--danger)");
  });

  test("texts for a check that was skipped name a check only when one was made today", () => {
    const today = new Date(2026, 2, 5, 15, 0).getTime();
    const stored = (status, detectedVersion, dateKey = "2026-03-05") => ({ lastCheck: { dateKey, status, detectedVersion } });
    const cases = [
      [{ reason: "unavailable", stored: stored("up_to_date", "") }, false, /solo esta disponible en Kestrova Desktop/],
      [{ reason: "already_checked_today", stored: { lastCheck: null } }, false, /^No se hizo una nueva verificacion/],
      [{ reason: "already_checked_today", stored: stored("up_to_date", "", "2026-03-04") }, false, /^No se hizo una nueva verificacion/],
      [{ reason: "already_checked_today", stored: stored("update_available", "0.3.5") }, true, /^La verificacion ya se realizo hoy\. Se detecto la version v0\.3\.5\.$/],
      [{ reason: "already_checked_today", stored: stored("up_to_date", "") }, true, /^La verificacion ya se realizo hoy y no se encontraron nuevas versiones\.$/],
      [{ reason: "already_checked_today", stored: stored("error", "") }, false, /No se hara una nueva consulta hasta manana\.$/],
    ];
    for (const [outcome, success, pattern] of cases) {
      const described = screen.describeSkippedDesktopUpdateCheck(outcome, today);
      assert.match(described.message, pattern, JSON.stringify(outcome));
      assert.equal(described.success, success, JSON.stringify(outcome));
    }
  });
});

describe("inside the shell", () => {
  test("start-up reads the metadata; a stored detected update after a restart asks to check again", async () => {
    storeLastCheck("update_available", "0.3.5");
    shellWith(upToDate());
    await screen.initializeDesktopUpdateRuntime();
    assert.equal(document.title, "Kestrova Desktop 0.3.4");
    assert.deepEqual(sectionView(), {
      installed: "0.3.4",
      detected: "-",
      status: "Actualizacion detectada: v0.3.5. Vuelve a buscar para habilitar la instalacion",
      install: false,
      feedback: "",
    });
    assert.notEqual(text("desktop-updates-last-check"), "Nunca");
  });

  test("manual checks: up to date, an update with the prompt, a failure", async () => {
    const shell = shellWith(upToDate());
    await screen.initializeDesktopUpdateRuntime();
    assert.equal(text("desktop-updates-status"), "Pendiente de primera verificacion");
    await screen.runManualDesktopUpdatesCheck();
    assert.equal(text("desktop-updates-feedback"), "Tu app ya esta actualizada.");
    assert.equal(text("desktop-updates-status"), "Sin nuevas versiones");
    assert.equal(shown("desktop-update-prompt-overlay"), false);

    shell.answers.desktop_check_for_updates = { ...updateAvailable("0.3.5"), notes: "<b>Arreglos</b> de caja" };
    byId("desktop-updates-check-btn").click();
    await settle();
    await settle();
    assert.deepEqual(sectionView(), {
      installed: "0.3.4",
      detected: "0.3.5",
      status: "Actualizacion disponible: v0.3.5",
      install: true,
      feedback: "Hay una nueva version disponible: v0.3.5.",
    });
    assert.equal(shown("desktop-update-prompt-overlay"), true);
    assert.equal(text("desktop-update-prompt-version"), "v0.3.5");
    assert.equal(
      text("desktop-update-prompt-message"),
      "La version v0.3.5 esta lista para instalarse. Puedes instalarla ahora o hacerlo mas tarde desde Configuracion > Actualizaciones.",
    );
    assert.equal(text("desktop-update-prompt-notes"), "<b>Arreglos</b> de caja");
    assert.equal(byId("desktop-update-prompt-notes").querySelector("b"), null);
    assert.equal(shown("desktop-update-prompt-notes"), true);

    // "Mas tarde": the later panel, then "Aceptar" closes and resets the prompt.
    byId("desktop-update-install-later-btn").click();
    assert.equal(localStorage.getItem(DISMISSED_KEY), "0.3.5");
    assert.equal(screen.isDesktopUpdatePromptLaterShown(), true);
    assert.equal(shown("desktop-update-prompt-actions"), false);
    byId("desktop-update-later-accept-btn").click();
    assert.equal(shown("desktop-update-prompt-overlay"), false);
    assert.equal(shown("desktop-update-prompt-actions"), true);
    assert.equal(screen.isDesktopUpdatePromptLaterShown(), false);

    // Not offered again without force; offered again by a manual check.
    assert.equal(screen.offerDesktopUpdatePrompt(null, { force: false }), false);
    await screen.runManualDesktopUpdatesCheck();
    assert.equal(shown("desktop-update-prompt-overlay"), true);
    screen.closeDesktopUpdatePromptOverlay();

    shell.answers.desktop_check_for_updates = { reject: "No se pudo consultar actualizaciones desktop: firma <invalida>" };
    await screen.runManualDesktopUpdatesCheck();
    assert.equal(text("desktop-updates-feedback"), "No se pudo consultar actualizaciones desktop: firma <invalida>");
    assert.equal(text("desktop-updates-status"), "Ultima verificacion con error");
    assert.equal(shown("desktop-updates-install-btn"), false);
  });

  test("the automatic check offers the prompt unless that version was put off", async () => {
    localStorage.setItem(DISMISSED_KEY, "0.3.5");
    const shell = shellWith(updateAvailable("0.3.5"));
    await screen.initializeDesktopUpdateRuntime();
    await screen.runAutomaticDesktopUpdatesCheck();
    assert.equal(text("desktop-updates-status"), "Actualizacion disponible: v0.3.5");
    assert.equal(shown("desktop-update-prompt-overlay"), false);

    localStorage.removeItem(STATE_KEY);
    shell.answers.desktop_check_for_updates = updateAvailable("0.3.6");
    await screen.runAutomaticDesktopUpdatesCheck();
    assert.equal(shown("desktop-update-prompt-overlay"), true);
    assert.equal(text("desktop-update-prompt-version"), "v0.3.6");
    assert.equal(shown("desktop-update-prompt-notes"), true);
  });

  test("installation: the overlay follows the log; a failure closes it and shows the shell's message", async (t) => {
    let release;
    let logs = [];
    const shell = shellWith(updateAvailable("0.3.5"), {
      desktop_get_update_logs: () => logs,
      desktop_install_pending_update: () => new Promise((resolve, reject) => (release = { resolve, reject })),
    });
    await screen.initializeDesktopUpdateRuntime();
    await screen.runManualDesktopUpdatesCheck();
    t.mock.timers.enable({ apis: ["setInterval"] });
    byId("desktop-update-install-now-btn").click();
    assert.equal(shown("desktop-update-prompt-overlay"), false);
    assert.equal(shown("desktop-update-install-overlay"), true);
    assert.equal(text("desktop-update-install-step"), "Preparando instalacion de v0.3.5...");
    assert.equal(text("desktop-updates-feedback"), "Descargando e instalando actualizacion. Tiempo estimado: hasta 3 minutos.");
    assert.equal(byId("desktop-updates-check-btn").disabled, true);
    assert.equal(shown("desktop-updates-install-btn"), false);
    assert.equal(text("desktop-updates-status"), "Instalando actualizacion");

    logs = [
      { timestamp: new Date().toISOString(), level: "info", message: "Descargando <paquete> 40%", source: "runtime" },
      { timestamp: new Date(Date.now() - 1000).toISOString(), level: "", message: "", source: "runtime" },
    ];
    t.mock.timers.tick(1200);
    await settle();
    assert.equal(text("desktop-update-install-step"), "Descargando <paquete> 40%");
    assert.match(text("desktop-update-install-log"), /\] \[Runtime\] \[INFO\] Descargando <paquete> 40%/);
    assert.equal(byId("desktop-update-install-log").children.length, 0);

    release.reject("La firma de la actualizacion no es valida.");
    await settle();
    await settle();
    assert.equal(shown("desktop-update-install-overlay"), false);
    assert.equal(screen.getDesktopUpdatesScreenState().polling, false);
    assert.equal(text("desktop-updates-feedback"), "La firma de la actualizacion no es valida.");
    assert.equal(text("add-product-toast"), "La firma de la actualizacion no es valida.");
    assert.ok(byId("add-product-toast").classList.contains("add-product-toast--error"));
    assert.equal(byId("desktop-updates-check-btn").disabled, false);
    const installs = shell.calls.filter((call) => call.command === "desktop_install_pending_update").length;
    assert.equal(installs, 1);

    // A refusal from the shell on a second attempt is shown as it comes.
    shell.answers.desktop_install_pending_update = { reject: "No hay una actualizacion pendiente lista para instalar." };
    assert.equal(await screen.installDesktopUpdateFromPanel(), false);
    assert.equal(text("desktop-updates-feedback"), "No hay una actualizacion pendiente lista para instalar.");

    // With nothing pending in this page load the page says so itself.
    shell.answers.desktop_check_for_updates = upToDate();
    await screen.runManualDesktopUpdatesCheck();
    assert.equal(await screen.installDesktopUpdateFromPanel(), false);
    assert.equal(text("desktop-updates-feedback"), "No hay una actualizacion pendiente lista para instalar en esta sesion.");
  });

  test("log lines, the preview of four and the log overlay", async () => {
    const at = (minutes) => new Date(Date.UTC(2026, 2, 5, 13, minutes)).toISOString();
    const entries = [
      { timestamp: at(5), level: "error", message: "Fallo <red>", source: "runtime" },
      { timestamp: at(4), level: "info", message: "Paso 4", source: "client" },
      { timestamp: at(3), level: "info", message: "Paso 3", source: "runtime" },
      { timestamp: at(2), level: "info", message: "Paso 2", source: "runtime" },
      { timestamp: at(1), level: "info", message: "Paso 1", source: "runtime" },
    ];
    assert.equal(screen.formatDesktopUpdateLogLine(entries[0]), "[5/3/2026, 10:05:00] [Runtime] [ERROR] Fallo <red>");
    assert.equal(screen.formatDesktopUpdateLogLine({ timestamp: at(0), level: "", message: "x", source: "client" }), "[5/3/2026, 10:00:00] [UI] [INFO] x");
    assert.equal(screen.formatDesktopUpdateLogLine({ timestamp: at(0), message: "" }), "");

    shellWith(upToDate(), { desktop_get_update_logs: entries.filter((entry) => entry.source === "runtime") });
    localStorage.setItem("kestrova.desktop.updates.client.logs.v1", JSON.stringify([entries[1]]));
    // The log keeps only the last two weeks.
    mock.timers.enable({ apis: ["Date"], now: Date.UTC(2026, 2, 6) });
    try {
      await screen.initializeDesktopUpdateRuntime();
      assert.equal(shown("desktop-updates-logs-wrap"), true);
      assert.equal(shown("desktop-updates-details-btn"), true);
      assert.equal(text("desktop-updates-logs-preview").split("\n").length, 4);
      assert.match(text("desktop-updates-logs-preview"), /^\[5\/3\/2026, 10:05:00\] \[Runtime\] \[ERROR\] Fallo <red>\n.*\[UI\] \[INFO\] Paso 4/);
      byId("desktop-updates-details-btn").click();
      await settle();
      assert.equal(shown("desktop-updates-logs-overlay"), true);
      assert.equal(text("desktop-updates-logs-content").split("\n").length, 5);
      byId("desktop-updates-logs-close-action-btn").click();
      assert.equal(shown("desktop-updates-logs-overlay"), false);
    } finally {
      mock.timers.reset();
    }
  });
});
