// The desktop update screens: the updates section of the configuration mode, the prompt that
// offers an install-ready update, the installation overlay that follows the shell's update log,
// and the log overlay. Versions, notes, messages and log lines come from the shell and the update
// server and are drawn as text.

import { getDesktopAppMetadata } from "../core/shell/app_metadata.js";
import {
  getPendingDesktopInstallableUpdate,
  getStoredDesktopUpdateLogs,
  getStoredDesktopUpdateState,
  installPendingDesktopUpdate,
  isDesktopUpdateRuntimeAvailable,
  refreshDesktopUpdateLogs,
  runAutomaticDesktopUpdateCheck,
  runManualDesktopUpdateCheck,
} from "../bridges/desktop_updates.js";
import { formatDateForTable } from "../panel/panel_format.js";
import { showAddProductToast } from "../panel/panel_notices.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { errorText, text } from "../core/values.js";

export const DESKTOP_UPDATE_INSTALL_LOG_POLL_MS = 1200;
export const DESKTOP_UPDATE_PROMPT_DISMISSED_STORAGE_KEY = "kestrova.desktop.updates.prompt.dismissed.v1";
export const DESKTOP_UPDATE_LOG_PREVIEW_ENTRIES = 4;

const NO_RECENT_ACTIVITY = "Sin actividad reciente.";

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

function isShown(node) {
  return Boolean(node) && !node.classList.contains("hidden");
}

// Where the screen starts, and where the reset puts it back.
function initialUpdatesState() {
  return {
    available: null,
    metadata: null,
    stored: { lastCheck: null, history: [] },
    logs: [],
    installing: false,
    pollTimer: null,
    promptVersion: "",
  };
}

const updates = initialUpdatesState();

function isAvailable() {
  if (updates.available === null) updates.available = isDesktopUpdateRuntimeAvailable();
  return updates.available;
}

function localDateKey(time) {
  const date = new Date(time);
  const pad = (value) => String(value).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function setDesktopUpdatesFeedback(message, success = false) {
  const node = byId("desktop-updates-feedback");
  if (!node) return;
  node.textContent = text(message);
  node.style.color = success ? "var(--accent)" : "var(--danger)";
}

// ---------------------------------------------------------------------------------------------
// Log lines

export function formatDesktopUpdateLogLine(entry) {
  const message = text(entry?.message);
  if (!message) return "";
  const source = text(entry.source).toLowerCase() === "client" ? "UI" : "Runtime";
  const level = text(entry.level).toUpperCase() || "INFO";
  return `[${formatDateForTable(entry.timestamp)}] [${source}] [${level}] ${message}`;
}

function logLines(entries, limit = Infinity) {
  const lines = [];
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (lines.length >= limit) break;
    const line = formatDesktopUpdateLogLine(entry);
    if (line) lines.push(line);
  }
  return lines;
}

async function refreshLogs() {
  try {
    updates.logs = await refreshDesktopUpdateLogs();
  } catch (error) {
    // The previous copy stays.
    console.warn("[DesktopUpdates] No se pudo leer el registro de actualizaciones:", errorText(error) || error);
  }
  return updates.logs;
}

// ---------------------------------------------------------------------------------------------
// The section

function statusOf(pending) {
  if (!isAvailable()) return ["Disponible solo en desktop", false];
  if (updates.installing) return ["Instalando actualizacion", true];
  if (pending?.version) return [`Actualizacion disponible: v${pending.version}`, true];
  const last = updates.stored?.lastCheck;
  if (!last) return ["Pendiente de primera verificacion", false];
  if (last.status === "update_available") {
    // The pending update lives only in this page load: after a restart the user checks again.
    return [
      last.detectedVersion
        ? `Actualizacion detectada: v${last.detectedVersion}. Vuelve a buscar para habilitar la instalacion`
        : "Actualizacion detectada. Vuelve a buscar para habilitar la instalacion",
      false,
    ];
  }
  if (last.status === "up_to_date") return ["Sin nuevas versiones", true];
  return ["Ultima verificacion con error", false];
}

export function renderDesktopUpdatesSection() {
  if (!byId("config-section-updates")) return;
  const pending = isAvailable() ? getPendingDesktopInstallableUpdate() : null;
  const set = (id, value) => {
    const node = byId(id);
    if (node) node.textContent = value;
    return node;
  };
  set("desktop-updates-installed-version", text(updates.metadata?.version) || "-");
  const checkedAt = text(updates.stored?.lastCheck?.checkedAt);
  set("desktop-updates-last-check", checkedAt ? formatDateForTable(checkedAt) : "Nunca");
  set("desktop-updates-detected-version", text(pending?.version) || "-");
  const [status, success] = statusOf(pending);
  const statusNode = set("desktop-updates-status", status);
  if (statusNode) statusNode.style.color = success ? "var(--accent)" : "var(--danger)";

  const check = byId("desktop-updates-check-btn");
  if (check) check.disabled = updates.installing;
  const install = byId("desktop-updates-install-btn");
  const installable = pending?.installReady === true && !updates.installing;
  setHidden(install, !installable);
  if (install) install.disabled = !installable;

  const hasLog = logLines(updates.logs, 1).length > 0;
  setHidden(byId("desktop-updates-details-btn"), !hasLog);
  setHidden(byId("desktop-updates-logs-wrap"), !hasLog);
  const preview = logLines(updates.logs, DESKTOP_UPDATE_LOG_PREVIEW_ENTRIES);
  set("desktop-updates-logs-preview", preview.length ? preview.join("\n") : NO_RECENT_ACTIVITY);
  const full = logLines(updates.logs);
  set("desktop-updates-logs-content", full.length ? full.join("\n") : NO_RECENT_ACTIVITY);
}

// ---------------------------------------------------------------------------------------------
// Start-up and checks

export async function initializeDesktopUpdateRuntime() {
  if (!isAvailable()) {
    renderDesktopUpdatesSection();
    return;
  }
  try {
    updates.metadata = await getDesktopAppMetadata();
    const title = text(updates.metadata?.windowTitle);
    if (title && globalThis.document) globalThis.document.title = title;
  } catch (error) {
    console.warn("No se pudo resolver metadata desktop:", errorText(error) || error);
  }
  updates.stored = getStoredDesktopUpdateState();
  await refreshLogs();
  renderDesktopUpdatesSection();
}

export async function runAutomaticDesktopUpdatesCheck() {
  if (!isAvailable()) return null;
  const outcome = await runAutomaticDesktopUpdateCheck();
  updates.stored = outcome?.stored ?? getStoredDesktopUpdateState();
  await refreshLogs();
  renderDesktopUpdatesSection();
  offerDesktopUpdatePrompt(outcome?.result ?? null, { force: false });
  return outcome;
}

// What the section says when the manual check did not ask the update server. Only a check that
// was really made today is reported as one.
export function describeSkippedDesktopUpdateCheck(outcome, at = Date.now()) {
  if (outcome?.reason !== "already_checked_today") {
    return {
      message: "La busqueda de actualizaciones solo esta disponible en Kestrova Desktop. No se hizo ninguna verificacion.",
      success: false,
    };
  }
  const last = outcome?.stored?.lastCheck ?? null;
  if (!last || last.dateKey !== localDateKey(at)) {
    return { message: "No se hizo una nueva verificacion de actualizaciones. Vuelve a intentarlo.", success: false };
  }
  if (last.status === "update_available" && last.detectedVersion) {
    return { message: `La verificacion ya se realizo hoy. Se detecto la version v${last.detectedVersion}.`, success: true };
  }
  if (last.status === "up_to_date") {
    return { message: "La verificacion ya se realizo hoy y no se encontraron nuevas versiones.", success: true };
  }
  return { message: "La verificacion ya se realizo hoy. No se hara una nueva consulta hasta manana.", success: false };
}

let checking = false;

export async function runManualDesktopUpdatesCheck() {
  if (checking || updates.installing) return null;
  checking = true;
  const button = byId("desktop-updates-check-btn");
  button?.classList.add("is-loading");
  if (button) button.disabled = true;
  setDesktopUpdatesFeedback("", false);
  let outcome = null;
  try {
    outcome = await runManualDesktopUpdateCheck();
    updates.stored = outcome?.stored ?? getStoredDesktopUpdateState();
    await refreshLogs();
  } catch (error) {
    outcome = { executed: true, result: { status: "error", message: errorText(error) } };
  } finally {
    checking = false;
    button?.classList.remove("is-loading");
    renderDesktopUpdatesSection();
  }
  if (!outcome?.executed) {
    const skipped = describeSkippedDesktopUpdateCheck(outcome);
    setDesktopUpdatesFeedback(skipped.message, skipped.success);
    return outcome;
  }
  const result = outcome.result ?? {};
  if (result.status === "update_available" && text(result.version)) {
    setDesktopUpdatesFeedback(`Hay una nueva version disponible: v${text(result.version)}.`, true);
    offerDesktopUpdatePrompt(result, { force: true });
  } else if (result.status === "up_to_date") {
    setDesktopUpdatesFeedback("Tu app ya esta actualizada.", true);
  } else {
    setDesktopUpdatesFeedback(text(result.message) || "No se pudo verificar actualizaciones.", false);
  }
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// The prompt

function readDismissedVersion() {
  try {
    return text(globalThis.localStorage?.getItem(DESKTOP_UPDATE_PROMPT_DISMISSED_STORAGE_KEY));
  } catch {
    return "";
  }
}

function showPromptMainActions() {
  setHidden(byId("desktop-update-later-panel"), true);
  setHidden(byId("desktop-update-later-actions"), true);
  setHidden(byId("desktop-update-prompt-actions"), false);
}

export function offerDesktopUpdatePrompt(result = null, { force = false } = {}) {
  if (updates.installing) return false;
  const source = result ?? getPendingDesktopInstallableUpdate();
  if (!source) return false;
  const version = text(source.version);
  if (source.installReady !== true || !version) return false;
  if (!force && version === readDismissedVersion()) return false;
  updates.promptVersion = version;
  const message = byId("desktop-update-prompt-message");
  if (message) {
    message.textContent = `La version v${version} esta lista para instalarse. Puedes instalarla ahora o hacerlo mas tarde desde Configuracion > Actualizaciones.`;
  }
  const versionNode = byId("desktop-update-prompt-version");
  if (versionNode) versionNode.textContent = `v${version}`;
  const notes = byId("desktop-update-prompt-notes");
  const notesText = text(source.notes);
  if (notes) notes.textContent = notesText;
  setHidden(notes, !notesText);
  showPromptMainActions();
  setHidden(byId("desktop-update-prompt-overlay"), false);
  return true;
}

export function answerDesktopUpdatePromptLater() {
  const version = updates.promptVersion;
  if (version) {
    try {
      globalThis.localStorage?.setItem(DESKTOP_UPDATE_PROMPT_DISMISSED_STORAGE_KEY, version);
    } catch {
      // The update stays installable from the section.
    }
  }
  setHidden(byId("desktop-update-prompt-actions"), true);
  setHidden(byId("desktop-update-later-panel"), false);
  setHidden(byId("desktop-update-later-actions"), false);
}

export function isDesktopUpdatePromptLaterShown() {
  return isShown(byId("desktop-update-later-panel"));
}

export function closeDesktopUpdatePromptOverlay() {
  setHidden(byId("desktop-update-prompt-overlay"), true);
  showPromptMainActions();
}

// ---------------------------------------------------------------------------------------------
// Installation

function stopInstallLogPolling() {
  if (updates.pollTimer !== null) {
    clearInterval(updates.pollTimer);
    updates.pollTimer = null;
  }
}

export async function pollDesktopUpdateInstallLog() {
  if (!isShown(byId("desktop-update-install-overlay"))) return;
  await refreshLogs();
  const newest = (updates.logs ?? []).find((entry) => text(entry?.message));
  const step = byId("desktop-update-install-step");
  if (step && newest) step.textContent = text(newest.message);
  const log = byId("desktop-update-install-log");
  const lines = logLines(updates.logs, DESKTOP_UPDATE_LOG_PREVIEW_ENTRIES);
  if (log) log.textContent = lines.length ? lines.join("\n") : "Actualizacion en progreso...";
  renderDesktopUpdatesSection();
}

function startInstallLogPolling() {
  stopInstallLogPolling();
  void pollDesktopUpdateInstallLog();
  updates.pollTimer = setInterval(() => void pollDesktopUpdateInstallLog(), DESKTOP_UPDATE_INSTALL_LOG_POLL_MS);
}

export async function installDesktopUpdateFromPanel() {
  if (updates.installing) return false;
  const pending = getPendingDesktopInstallableUpdate();
  if (!pending || pending.installReady !== true) {
    setDesktopUpdatesFeedback("No hay una actualizacion pendiente lista para instalar en esta sesion.", false);
    renderDesktopUpdatesSection();
    return false;
  }
  const version = text(pending.version);
  updates.installing = true;
  closeDesktopUpdatePromptOverlay();
  const step = byId("desktop-update-install-step");
  if (step) step.textContent = version ? `Preparando instalacion de v${version}...` : "Preparando instalacion de la actualizacion...";
  const log = byId("desktop-update-install-log");
  if (log) log.textContent = "Esperando actividad del updater...";
  setHidden(byId("desktop-update-install-overlay"), false);
  startInstallLogPolling();
  renderDesktopUpdatesSection();
  setDesktopUpdatesFeedback("Descargando e instalando actualizacion. Tiempo estimado: hasta 3 minutos.", true);
  try {
    // When the installer starts the shell ends the program, so this normally never returns.
    await installPendingDesktopUpdate();
    stopInstallLogPolling();
    await refreshLogs();
    updates.installing = false;
    setHidden(byId("desktop-update-install-overlay"), true);
    renderDesktopUpdatesSection();
    setDesktopUpdatesFeedback(
      version
        ? `La actualizacion v${version} fue procesada. Si la app no se reinicia automaticamente, cerrala y vuelve a abrirla.`
        : "La actualizacion fue procesada. Si la app no se reinicia automaticamente, cerrala y vuelve a abrirla.",
      true,
    );
    showAddProductToast("Actualizacion procesada correctamente.", "success");
    return true;
  } catch (error) {
    stopInstallLogPolling();
    updates.installing = false;
    setHidden(byId("desktop-update-install-overlay"), true);
    await refreshLogs();
    renderDesktopUpdatesSection();
    const message = errorText(error) || "No se pudo instalar la actualizacion pendiente.";
    setDesktopUpdatesFeedback(message, false);
    showAddProductToast(message, "error");
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The log overlay

export async function openDesktopUpdatesLogsOverlay() {
  await refreshLogs();
  renderDesktopUpdatesSection();
  setHidden(byId("desktop-updates-logs-overlay"), false);
}

export function closeDesktopUpdatesLogsOverlay() {
  setHidden(byId("desktop-updates-logs-overlay"), true);
}

export function getDesktopUpdatesScreenState() {
  return {
    available: isAvailable(),
    installing: updates.installing,
    polling: updates.pollTimer !== null,
    promptVersion: updates.promptVersion,
    stored: updates.stored,
    logs: updates.logs.map((entry) => ({ ...entry })),
  };
}

let wired = false;

export function wireDesktopUpdatesScreen() {
  if (wired) return;
  wired = true;
  // Until the start-up reads them, the section shows what this computer already stored.
  updates.stored = getStoredDesktopUpdateState();
  updates.logs = getStoredDesktopUpdateLogs();
  byId("desktop-updates-check-btn")?.addEventListener("click", () => void runManualDesktopUpdatesCheck());
  byId("desktop-updates-install-btn")?.addEventListener("click", () => void installDesktopUpdateFromPanel());
  byId("desktop-updates-details-btn")?.addEventListener("click", () => void openDesktopUpdatesLogsOverlay());
  byId("desktop-updates-logs-close-btn")?.addEventListener("click", closeDesktopUpdatesLogsOverlay);
  byId("desktop-updates-logs-close-action-btn")?.addEventListener("click", closeDesktopUpdatesLogsOverlay);
  byId("desktop-update-install-now-btn")?.addEventListener("click", () => void installDesktopUpdateFromPanel());
  byId("desktop-update-install-later-btn")?.addEventListener("click", answerDesktopUpdatePromptLater);
  byId("desktop-update-later-accept-btn")?.addEventListener("click", closeDesktopUpdatePromptOverlay);
}

// Tests start from a fresh screen.
export function resetDesktopUpdatesScreenState() {
  stopInstallLogPolling();
  Object.assign(updates, initialUpdatesState());
  checking = false;
}

registerPanelScreens({
  renderDesktopUpdatesSection,
  initializeDesktopUpdateRuntime,
  runAutomaticDesktopUpdatesCheck,
  closeDesktopUpdatesLogsOverlay,
  closeDesktopUpdatePromptOverlay,
  isDesktopUpdatePromptLaterShown,
  wireScreenEvents: wireDesktopUpdatesScreen,
});
