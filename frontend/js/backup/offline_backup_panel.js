// The backup box of the general configuration section for desktop-offline sessions, with its
// three overlays: the sections to export, the confirmation of a restore and the report of a
// failed one. Every text that comes from a file, the shell or the database is shown as text.

import { getActiveOfflineBusiness } from "../core/session/local_identity_store.js";
import { getDesktopAppMetadata } from "../core/shell/app_metadata.js";
import { openDesktopContainingFolder } from "../bridges/desktop_file_actions.js";
import { isDesktopOfflineSession } from "../catalog/desktop_offline_product_policy.js";
import {
  backupFileNameOf,
  describeRestoreReplacements,
  chooseOfflineBackupDirectory,
  createOfflineBackup,
  getOfflineBackupUiState,
  restoreOfflineBackupFromPicker,
} from "./offline_backup.js";
import {
  OFFLINE_BACKUP_SECTIONS,
  getOfflineBackupSectionIds,
  getOfflineBackupSectionLabel,
} from "./offline_backup_schema.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { errorText, text } from "../core/values.js";

const BUTTON_IDS = [
  "offline-backup-pick-dir-btn",
  "offline-backup-export-btn",
  "offline-backup-restore-btn",
  "offline-backup-open-dir-btn",
];
const LOADING_BUTTON_IDS = ["offline-backup-export-btn", "offline-backup-restore-btn"];

const NO_DETAIL = "No se recibio un detalle tecnico.";

let actionRunning = false;
let lastState = null;

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setText(id, value) {
  const node = byId(id);
  if (node) {
    node.textContent = value;
  }
}

function setFeedback(message, tone = "error") {
  const node = byId("offline-backup-feedback");
  if (!node) {
    return;
  }
  node.textContent = message ?? "";
  node.style.color = tone === "success" ? "var(--accent)" : "var(--danger)";
}

function sessionUser() {
  return panelState.currentUser;
}

function sessionBusinessId(user = sessionUser()) {
  return text(user?.businessId) || text(user?.tenantId);
}

async function shellVersion() {
  try {
    return text((await getDesktopAppMetadata())?.version);
  } catch {
    return "";
  }
}

function formatLocalDateTime(epochMs) {
  const date = new Date(epochMs);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleString("es-AR", { hourCycle: "h23" });
}

function syncButtons() {
  const available = Boolean(lastState?.runtimeAvailable);
  for (const id of BUTTON_IDS) {
    const button = byId(id);
    if (!button) {
      continue;
    }
    let disabled = actionRunning || !available;
    if (id === "offline-backup-open-dir-btn" && !text(lastState?.directory)) {
      disabled = true;
    }
    button.disabled = disabled;
  }
  for (const id of LOADING_BUTTON_IDS) {
    byId(id)?.classList.toggle("is-loading", actionRunning);
  }
}

export async function refreshOfflineBackupPanel({ preserveFeedback = false } = {}) {
  const box = byId("offline-backup-panel");
  if (!box) {
    return;
  }
  const user = sessionUser();
  if (!isDesktopOfflineSession(user)) {
    box.classList.add("hidden");
    return;
  }
  box.classList.remove("hidden");
  if (!preserveFeedback) {
    setFeedback("");
  }
  const businessId = sessionBusinessId(user);
  const state = await getOfflineBackupUiState(businessId, await shellVersion());
  lastState = state;
  setText("offline-backup-runtime-status", state.runtimeAvailable ? "Desktop listo" : "No disponible");
  setText("offline-backup-business-id", state.businessId || "-");
  setText("offline-backup-directory", state.directory || "Sin definir");
  setText(
    "offline-backup-last-run",
    state.lastBackupAt > 0 ? formatLocalDateTime(state.lastBackupAt) || "Aun no generado" : "Aun no generado",
  );
  setText(
    "offline-backup-warning",
    state.runtimeAvailable
      ? "Si esta PC se rompe, se formatea o se pierde y no existe una copia externa, la informacion local puede perderse."
      : "El backup local solo esta disponible dentro de Kestrova Desktop.",
  );
  syncButtons();
}

// ---------------------------------------------------------------------------------------------
// Overlays: each answers through a promise; Escape and the backdrop count as "Cancelar".

let closeOpenOverlay = null;

function showOverlay(id, onDismiss) {
  const overlay = byId(id);
  overlay.classList.remove("hidden");
  closeOpenOverlay = () => {
    overlay.classList.add("hidden");
    closeOpenOverlay = null;
    onDismiss();
  };
}

function hideOverlay(id) {
  byId(id)?.classList.add("hidden");
  closeOpenOverlay = null;
}

function paragraph(label, value) {
  const doc = globalThis.document;
  const line = doc.createElement("p");
  const strong = doc.createElement("strong");
  strong.textContent = `${label} `;
  line.append(strong, doc.createTextNode(value));
  return line;
}

function renderExportOptions(container) {
  const doc = globalThis.document;
  container.replaceChildren();
  for (const section of OFFLINE_BACKUP_SECTIONS) {
    const label = doc.createElement("label");
    label.className = "offline-backup-option";
    const box = doc.createElement("input");
    box.type = "checkbox";
    box.value = section.id;
    box.checked = section.id === "products";
    const words = doc.createElement("span");
    const title = doc.createElement("strong");
    title.textContent = section.label;
    const note = doc.createElement("small");
    note.textContent = section.sensitive
      ? "Incluye usuarios locales; no incluye sesiones."
      : "Se reemplazará como un bloque al restaurar.";
    words.append(title, note);
    label.append(box, words);
    container.append(label);
  }
}

// The chosen section ids, or null when the owner cancelled.
function askExportSections() {
  const overlay = byId("offline-backup-export-overlay");
  const options = byId("offline-backup-export-options");
  if (!overlay || !options) {
    return Promise.resolve(["products"]);
  }
  renderExportOptions(options);
  return new Promise((resolve) => {
    const confirm = byId("offline-backup-export-confirm-btn");
    const cancel = byId("offline-backup-export-cancel-btn");
    const finish = (answer) => {
      confirm.onclick = null;
      cancel.onclick = null;
      hideOverlay("offline-backup-export-overlay");
      resolve(answer);
    };
    confirm.onclick = () => {
      const ticked = [...options.querySelectorAll("input[type=checkbox]")].filter((box) => box.checked).map((box) => box.value);
      const ids = getOfflineBackupSectionIds(ticked);
      if (ids.length === 0) {
        setFeedback("Selecciona al menos un tipo de datos para exportar.");
        return;
      }
      finish(ids);
    };
    cancel.onclick = () => finish(null);
    showOverlay("offline-backup-export-overlay", () => finish(null));
    confirm.focus?.();
  });
}

function countRecords(stores) {
  let count = 0;
  for (const rows of Object.values(stores ?? {})) {
    count += Array.isArray(rows) ? rows.length : 0;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Restore progress: before the confirmation in the feedback line, after it inside the restore
// overlay, which stays open (and cannot be dismissed) until the restore ends.

const RESTORE_OVERLAY_BUTTON_IDS = ["offline-backup-restore-confirm-btn", "offline-backup-restore-cancel-btn"];

let restoreWriting = false;

function storeLabel(storeName) {
  const section = OFFLINE_BACKUP_SECTIONS.find((candidate) => candidate.stores.includes(storeName));
  return section ? getOfflineBackupSectionLabel(section.id) || storeName : text(storeName);
}

function count(value) {
  return Number(value || 0).toLocaleString("es-AR");
}

// The stage as the restore names it, and what it is doing now; `fraction` is null while the
// stage cannot tell how far it is.
export function describeRestoreProgress({ stage, step, phase, storeName, done, total } = {}) {
  const lines = [`Etapa: ${text(stage) || "restaurar el backup"}`];
  let fraction = null;
  if (step === "products" && total > 0) {
    lines.push(`Productos revisados: ${count(done)} de ${count(total)}`);
    fraction = done / total;
  } else if (step === "records" && total > 0) {
    lines.push(`Registros revisados (${storeLabel(storeName)}): ${count(done)} de ${count(total)}`);
    fraction = done / total;
  } else if (phase === "checking") {
    lines.push(`Revisando los datos actuales (${storeLabel(storeName)}): ${count(done)}`);
  } else if (phase === "writing" && total > 0) {
    lines.push(`Registros escritos: ${count(done)} de ${count(total)}`);
    fraction = done / total;
  }
  return { lines, fraction };
}

function showRestoreProgress(progress) {
  const { lines, fraction } = describeRestoreProgress(progress);
  const box = byId("offline-backup-restore-progress");
  if (!restoreWriting || !box) {
    setFeedback(`${lines.join(". ")}.`, "success");
    return;
  }
  box.classList.remove("hidden");
  setText("offline-backup-restore-progress-text", lines.join(" · "));
  const bar = byId("offline-backup-restore-progress-bar");
  if (bar) {
    if (fraction === null) {
      bar.removeAttribute("value");
    } else {
      bar.value = Math.min(1, Math.max(0, fraction));
    }
  }
}

function endRestoreProgress() {
  if (restoreWriting) {
    restoreWriting = false;
    for (const id of RESTORE_OVERLAY_BUTTON_IDS) {
      const button = byId(id);
      if (button) {
        button.disabled = false;
      }
    }
    byId("offline-backup-restore-progress")?.classList.add("hidden");
    hideOverlay("offline-backup-restore-overlay");
  }
}

// Confirmed: the overlay stays, its buttons off, and shows the writing as it goes.
function keepRestoreOverlayForProgress() {
  restoreWriting = true;
  closeOpenOverlay = null;
  for (const id of RESTORE_OVERLAY_BUTTON_IDS) {
    const button = byId(id);
    if (button) {
      button.disabled = true;
    }
  }
  setFeedback("");
  showRestoreProgress({ stage: "escribir los datos en la base local" });
}

// The file holds no box: the open ones keep their start cash through a restore.
const OPEN_BOXES_LABEL = "Cajas abiertas que siguen abiertas, con su inicio de caja:";
const TODAY_RECORDS_LABEL = "Registros de hoy que el archivo reemplaza:";

function confirmRestore({ backupPath, metadata, sections, stores, replaced }) {
  setFeedback("");
  const overlay = byId("offline-backup-restore-overlay");
  const summary = byId("offline-backup-restore-summary");
  const today = replaced ? describeRestoreReplacements(replaced) : null;
  if (!overlay || !summary) {
    const question = [
      "Se reemplazarán los datos contenidos en el backup.",
      ...(today ? [`${OPEN_BOXES_LABEL} ${today.openBoxes}.`, `${TODAY_RECORDS_LABEL} ${today.todayRecords}.`] : []),
    ].join(" ");
    return Promise.resolve(Boolean(globalThis.confirm?.(question)));
  }
  const labels = (sections ?? []).map((id) => getOfflineBackupSectionLabel(id) || id);
  summary.replaceChildren(
    paragraph("Archivo:", backupFileNameOf(backupPath) || "backup"),
    paragraph("Negocio:", text(metadata?.businessId)),
    paragraph("Datos a reemplazar:", labels.length > 0 ? labels.join(", ") : "Datos reconocidos"),
    paragraph("Registros detectados:", String(countRecords(stores))),
    ...(today
      ? [paragraph(OPEN_BOXES_LABEL, today.openBoxes), paragraph(TODAY_RECORDS_LABEL, today.todayRecords)]
      : []),
  );
  return new Promise((resolve) => {
    const confirm = byId("offline-backup-restore-confirm-btn");
    const cancel = byId("offline-backup-restore-cancel-btn");
    const finish = (answer) => {
      confirm.onclick = null;
      cancel.onclick = null;
      hideOverlay("offline-backup-restore-overlay");
      resolve(answer);
    };
    confirm.onclick = () => {
      confirm.onclick = null;
      cancel.onclick = null;
      keepRestoreOverlayForProgress();
      resolve(true);
    };
    cancel.onclick = () => finish(false);
    showOverlay("offline-backup-restore-overlay", () => finish(false));
    cancel.focus?.();
  });
}

function showRestoreError({ stage, fileName, detail }) {
  const overlay = byId("offline-backup-restore-error-overlay");
  const summary = byId("offline-backup-restore-error-summary");
  if (!overlay || !summary) {
    return;
  }
  const lines = [paragraph("Etapa:", stage || "Restaurar el backup")];
  if (fileName) {
    lines.push(paragraph("Archivo:", fileName));
  }
  lines.push(paragraph("Detalle:", detail));
  summary.replaceChildren(...lines);
  const close = byId("offline-backup-restore-error-close-btn");
  const finish = () => {
    close.onclick = null;
    hideOverlay("offline-backup-restore-error-overlay");
  };
  close.onclick = finish;
  showOverlay("offline-backup-restore-error-overlay", finish);
  close.focus?.();
}

// ---------------------------------------------------------------------------------------------
// Actions: one at a time.

async function runAction(work) {
  if (actionRunning) {
    return;
  }
  actionRunning = true;
  syncButtons();
  try {
    await work();
  } finally {
    actionRunning = false;
    try {
      await refreshOfflineBackupPanel({ preserveFeedback: true });
    } catch (error) {
      console.warn("No se pudo actualizar el backup local:", errorText(error));
    }
  }
}

export function pickOfflineBackupFolder() {
  return runAction(async () => {
    try {
      const result = await chooseOfflineBackupDirectory();
      if (result?.ok) {
        setFeedback("Carpeta de backup actualizada.", "success");
      }
    } catch (error) {
      setFeedback(errorText(error) || "No se pudo elegir la carpeta de backup.");
    }
  });
}

// A large export (years of sales) takes a while: the feedback line says how far it is, in
// steps of ten so that the polite live region is not flooded.
function exportProgressReporter() {
  let shownTens = -1;
  return ({ share }) => {
    const tens = Math.min(10, Math.floor((Number(share) || 0) * 10));
    if (tens === shownTens) {
      return;
    }
    shownTens = tens;
    const node = byId("offline-backup-feedback");
    if (node) {
      node.textContent = `Exportando backup: ${tens * 10}%`;
      node.style.color = "";
    }
  };
}

export function exportOfflineBackupFromPanel() {
  return runAction(async () => {
    try {
      const selectedSectionIds = await askExportSections();
      if (!selectedSectionIds) {
        return;
      }
      const business = await getActiveOfflineBusiness();
      const result = await createOfflineBackup({
        businessId: sessionBusinessId(),
        businessName: text(business?.businessName),
        appVersion: await shellVersion(),
        reason: "manual_export",
        selectedSectionIds,
        onProgress: exportProgressReporter(),
      });
      if (result?.ok) {
        const saved = `Backup exportado en: ${result.path}`;
        setFeedback(result.notRecorded ? `${saved}. ${result.notRecorded}` : saved, "success");
      }
    } catch (error) {
      setFeedback(errorText(error) || "No se pudo exportar el backup.");
    }
  });
}

export function openOfflineBackupFolder() {
  return runAction(async () => {
    const target = text(lastState?.directory) || text(lastState?.lastBackupPath);
    if (!target) {
      setFeedback("Primero debes elegir una carpeta o generar un backup.");
      return;
    }
    try {
      await openDesktopContainingFolder(target);
    } catch (error) {
      setFeedback(errorText(error) || "No se pudo abrir la carpeta de backup.");
    }
  });
}

export function restoreOfflineBackupFromPanel() {
  return runAction(async () => {
    try {
      const result = await restoreOfflineBackupFromPicker({
        expectedBusinessId: sessionBusinessId(),
        onBeforeRestore: confirmRestore,
        onProgress: showRestoreProgress,
      });
      if (!result?.ok) {
        setFeedback("");
        return;
      }
      globalThis.alert?.(
        "Backup restaurado correctamente.\nEl estado anterior no se conserva automaticamente.\nLa app se recargara para tomar el nuevo estado local.",
      );
      endRestoreProgress();
      globalThis.location?.reload();
    } catch (error) {
      endRestoreProgress();
      const stage = text(error?.stage);
      const fileName = text(error?.backupFileName);
      const detail = text(error?.causeMessage) || errorText(error) || NO_DETAIL;
      console.error("Fallo al restaurar backup local.", { stage, fileName, detail });
      setFeedback(`No se pudo ${stage || "restaurar el backup"}. ${detail}`);
      showRestoreError({ stage, fileName, detail });
    }
  });
}

export function wireOfflineBackupPanel() {
  const doc = globalThis.document;
  if (!doc) {
    return;
  }
  const handlers = {
    "offline-backup-pick-dir-btn": pickOfflineBackupFolder,
    "offline-backup-export-btn": exportOfflineBackupFromPanel,
    "offline-backup-restore-btn": restoreOfflineBackupFromPanel,
    "offline-backup-open-dir-btn": openOfflineBackupFolder,
  };
  for (const [id, handler] of Object.entries(handlers)) {
    byId(id)?.addEventListener("click", () => {
      handler();
    });
  }
  for (const id of ["offline-backup-export-overlay", "offline-backup-restore-overlay", "offline-backup-restore-error-overlay"]) {
    const overlay = byId(id);
    overlay?.addEventListener("click", (event) => {
      if (event.target === overlay) {
        closeOpenOverlay?.();
      }
    });
  }
  doc.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && closeOpenOverlay) {
      event.preventDefault();
      closeOpenOverlay();
    }
  });
}

registerPanelScreens({
  refreshOfflineBackupPanel,
  wireScreenEvents: wireOfflineBackupPanel,
});
