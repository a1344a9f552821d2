// The backup box on the panel's own markup (jsdom) over fake-indexeddb and a fake shell: what it
// shows inside and outside the shell, the export overlay's choice and cancel, the restore
// confirmation declined, the error report as text, and the folder actions' messages.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, beforeEach, describe, test } from "node:test";

import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { installDom } from "../helpers/dom.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { DB_NAME } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import { panelState } from "../../../frontend/js/panel/panel_state.js";
import { panelScreens } from "../../../frontend/js/panel/panel_screens.js";
import {
  exportOfflineBackupFromPanel,
  openOfflineBackupFolder,
  pickOfflineBackupFolder,
  refreshOfflineBackupPanel,
  restoreOfflineBackupFromPanel,
  wireOfflineBackupPanel,
} from "../../../frontend/js/backup/offline_backup_panel.js";
import { BUSINESS_A, businessRows, createFakeFileShell, sessionRecord } from "./backup_fixture.mjs";

const html = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
let page;
let fake;

const ownerUser = { authMode: "desktop_offline", businessId: BUSINESS_A, tenantId: BUSINESS_A, role: "empleador" };
const $ = (id) => document.getElementById(id);
const visible = (id) => !$(id).classList.contains("hidden");
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 5));

async function waitFor(check) {
  for (let round = 0; round < 400; round += 1) {
    if (check()) return;
    await nextTurn();
  }
  throw new Error("the page never reached the expected state");
}

async function seed() {
  await db.putOfflineBusinessRecord({ businessId: BUSINESS_A, businessName: "Almacén Central" });
  await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, "biz_a_owner"));
  const [owner] = businessRows(BUSINESS_A).offlineUsers;
  await db.putOfflineUserRecord(owner);
  await db.putRecord("sales", businessRows(BUSINESS_A).sales[0]);
}

before(() => {
  page = installDom({ html });
  page.window.HTMLElement.prototype.focus = () => {};
  wireOfflineBackupPanel();
});
after(() => {
  removeFakeShell();
  page.uninstall();
});

describe("backup box", () => {
  beforeEach(async () => {
    await deleteDatabase(DB_NAME);
    await seed();
    fake = createFakeFileShell();
    installFakeShell(fake.answers);
    panelState.currentUser = ownerUser;
    $("offline-backup-feedback").textContent = "";
  });

  test("the configuration refresh calls the box through the seam", () => {
    assert.equal(panelScreens.refreshOfflineBackupPanel, refreshOfflineBackupPanel);
  });

  test("hidden for a cloud session; outside the shell it reads No disponible with every button off", async () => {
    panelState.currentUser = { authMode: "cloud", tenantId: "t1" };
    $("offline-backup-panel").classList.remove("hidden");
    await refreshOfflineBackupPanel();
    assert.equal(visible("offline-backup-panel"), false);

    removeFakeShell();
    panelState.currentUser = ownerUser;
    await refreshOfflineBackupPanel();
    assert.equal(visible("offline-backup-panel"), true);
    assert.equal($("offline-backup-runtime-status").textContent, "No disponible");
    assert.equal($("offline-backup-business-id").textContent, BUSINESS_A);
    assert.equal($("offline-backup-warning").textContent, "El backup local solo esta disponible dentro de Kestrova Desktop.");
    for (const id of ["offline-backup-pick-dir-btn", "offline-backup-export-btn", "offline-backup-restore-btn", "offline-backup-open-dir-btn"]) {
      assert.equal($(id).disabled, true, id);
    }
  });

  test("export overlay: products ticked at first, an empty choice keeps it open, cancel writes nothing", async () => {
    await refreshOfflineBackupPanel();
    assert.equal($("offline-backup-runtime-status").textContent, "Desktop listo");
    assert.equal($("offline-backup-export-btn").disabled, false);
    assert.equal($("offline-backup-open-dir-btn").disabled, true);

    const running = exportOfflineBackupFromPanel();
    await waitFor(() => visible("offline-backup-export-overlay"));
    assert.equal($("offline-backup-export-btn").disabled, true);
    const boxes = [...document.querySelectorAll("#offline-backup-export-options input")];
    assert.deepEqual(boxes.filter((box) => box.checked).map((box) => box.value), ["products"]);
    boxes[0].checked = false;
    $("offline-backup-export-confirm-btn").click();
    assert.equal($("offline-backup-feedback").textContent, "Selecciona al menos un tipo de datos para exportar.");
    assert.equal(visible("offline-backup-export-overlay"), true);
    $("offline-backup-export-cancel-btn").click();
    await running;
    assert.equal(visible("offline-backup-export-overlay"), false);
    assert.equal(fake.files.size, 0);

    // Ticking sales exports it; the path is reported and the folder remembered.
    const second = exportOfflineBackupFromPanel();
    await waitFor(() => visible("offline-backup-export-overlay"));
    document.querySelector('#offline-backup-export-options input[value="sales"]').checked = true;
    $("offline-backup-export-confirm-btn").click();
    await second;
    const [path] = [...fake.files.keys()];
    assert.equal($("offline-backup-feedback").textContent, `Backup exportado en: ${path}`);
    assert.deepEqual(JSON.parse(fake.files.get(path)).metadata.sections, ["products", "sales"]);
    assert.equal($("offline-backup-directory").textContent, "/home/ana/backups");
    assert.equal($("offline-backup-open-dir-btn").disabled, false);
  });

  test("a declined restore changes nothing and says nothing; a failed one is reported as text", async () => {
    await refreshOfflineBackupPanel();
    const exported = await (async () => {
      const running = exportOfflineBackupFromPanel();
      await waitFor(() => visible("offline-backup-export-overlay"));
      document.querySelector('#offline-backup-export-options input[value="sales"]').checked = true;
      $("offline-backup-export-confirm-btn").click();
      await running;
      return [...fake.files.keys()][0];
    })();
    $("offline-backup-feedback").textContent = "";
    const before = JSON.stringify((await db.exportLocalDatabaseSnapshot()).stores);

    fake.state.pickFile = exported;
    const declined = restoreOfflineBackupFromPanel();
    await waitFor(() => visible("offline-backup-restore-overlay"));
    const lines = [...document.querySelectorAll("#offline-backup-restore-summary p")].map((p) => p.textContent);
    assert.deepEqual(lines.slice(1), [
      `Negocio: ${BUSINESS_A}`,
      "Datos a reemplazar: Productos y stock, Ventas y detalle",
      "Registros detectados: 1",
      "Cajas abiertas que siguen abiertas, con su inicio de caja: ninguna",
      "Registros de hoy que el archivo reemplaza: ninguno",
    ]);
    document.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape" }));
    await declined;
    assert.equal(visible("offline-backup-restore-overlay"), false);
    assert.equal($("offline-backup-feedback").textContent, "");
    assert.equal(JSON.stringify((await db.exportLocalDatabaseSnapshot()).stores), before);

    const hostile = "/tmp/<b>roto<b>.json";
    fake.files.set(hostile, '{"metadata":{"backupVersion":4,"businessId":"<i>x</i>"}}');
    fake.state.pickFile = hostile;
    await restoreOfflineBackupFromPanel();
    assert.equal(visible("offline-backup-restore-error-overlay"), true);
    const reason = "El backup pertenece a otro negocio y no se puede restaurar en este dispositivo.";
    assert.equal($("offline-backup-feedback").textContent, `No se pudo validar el contenido del backup. ${reason}`);
    assert.deepEqual(
      [...document.querySelectorAll("#offline-backup-restore-error-summary p")].map((p) => p.textContent),
      ["Etapa: validar el contenido del backup", "Archivo: <b>roto<b>.json", `Detalle: ${reason}`],
    );
    assert.equal(document.querySelector("#offline-backup-restore-error-summary b"), null);
    $("offline-backup-restore-error-close-btn").click();
    assert.equal(visible("offline-backup-restore-error-overlay"), false);
    assert.equal(JSON.stringify((await db.exportLocalDatabaseSnapshot()).stores).length > 0, true);
  });

  test("folder actions: choose, open with nothing remembered, shell refusals shown as they come", async () => {
    await refreshOfflineBackupPanel();
    await openOfflineBackupFolder();
    assert.equal($("offline-backup-feedback").textContent, "Primero debes elegir una carpeta o generar un backup.");
    fake.state.directory = "/media/usb";
    await pickOfflineBackupFolder();
    assert.equal($("offline-backup-feedback").textContent, "Carpeta de backup actualizada.");
    assert.equal($("offline-backup-directory").textContent, "/media/usb");
    fake.answers.desktop_open_containing_folder = { reject: "No se pudo abrir la carpeta: sin permiso" };
    await openOfflineBackupFolder();
    assert.equal($("offline-backup-feedback").textContent, "No se pudo abrir la carpeta: sin permiso");
  });
});
