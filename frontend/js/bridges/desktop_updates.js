// The page side of desktop updates: update checks, the install request and the shell's update
// log. What the shell forgets at every start is kept here in local storage: the checks of the
// last seven days (so the automatic check runs at most once per local calendar day) and the
// page's own update events, shown merged with the shell's log.

import { invokeShellCommand, isShellRuntime } from "../core/shell/shell_runtime.js";
import { isRecord } from "../core/values.js";

export const DESKTOP_UPDATES_STORAGE_KEY = "kestrova.desktop.updates.state.v1";
export const DESKTOP_UPDATES_RUNTIME_LOGS_STORAGE_KEY = "kestrova.desktop.updates.runtime.logs.v1";
export const DESKTOP_UPDATES_CLIENT_LOGS_STORAGE_KEY = "kestrova.desktop.updates.client.logs.v1";
export const DESKTOP_UPDATES_RETENTION_DAYS = 7;
export const DESKTOP_UPDATES_LOG_RETENTION_DAYS = 14;
export const DESKTOP_UPDATES_LOG_LIMIT = 120;

const DAY_MS = 24 * 60 * 60 * 1000;
// Outcome reason of the check functions when the page runs outside the shell.
const SHELL_ABSENT_REASON = "unavailable";

// ---- values, time and storage ----

// False-like values give the empty text; anything else its text form, trimmed.
function textOf(value) {
  if (!value) return "";
  return String(value).trim();
}

// Every reading of the clock goes through here, so that one call sees one moment.
function now() {
  return Date.now();
}

function timeOf(text) {
  if (!text) return null;
  const time = Date.parse(text);
  return Number.isNaN(time) ? null : time;
}

function localDateKey(time) {
  const date = new Date(time);
  const pad = (value) => String(value).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function readStored(key) {
  try {
    const raw = globalThis.localStorage?.getItem(key);
    return raw == null ? undefined : JSON.parse(raw);
  } catch {
    return undefined;
  }
}

function writeStored(key, value) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage keeps the values in memory only.
  }
}

function newestFirst(timeOfEntry) {
  return (a, b) => timeOfEntry(b) - timeOfEntry(a);
}

// ---- the check history ----

function normalizeCheckEntry(entry) {
  if (!isRecord(entry)) return null;
  const checkedAt = textOf(entry.checkedAt);
  const time = timeOf(checkedAt);
  if (time === null) return null;
  return {
    dateKey: textOf(entry.dateKey) || localDateKey(time),
    checkedAt,
    status: textOf(entry.status).toLowerCase() || "error",
    currentVersion: textOf(entry.currentVersion),
    detectedVersion: textOf(entry.detectedVersion),
  };
}

function pruneHistory(entries, at) {
  const oldest = at - DESKTOP_UPDATES_RETENTION_DAYS * DAY_MS;
  return (Array.isArray(entries) ? entries : [])
    .map(normalizeCheckEntry)
    .filter((entry) => entry !== null && timeOf(entry.checkedAt) >= oldest)
    .sort(newestFirst((entry) => timeOf(entry.checkedAt)))
    .slice(0, DESKTOP_UPDATES_RETENTION_DAYS);
}

function normalizeStoredState(stored, at) {
  const source = isRecord(stored) ? stored : {};
  const history = pruneHistory(source.history, at);
  const lastCheck = normalizeCheckEntry(source.lastCheck);
  const kept = lastCheck && history.some((entry) => entry.checkedAt === lastCheck.checkedAt);
  return { version: 1, lastCheck: kept ? lastCheck : (history[0] ?? null), history };
}

function readCheckState() {
  return normalizeStoredState(readStored(DESKTOP_UPDATES_STORAGE_KEY), now());
}

function recordCheck(checkTime, status, currentVersion, detectedVersion) {
  const previous = readCheckState();
  const entry = {
    dateKey: localDateKey(checkTime),
    checkedAt: new Date(checkTime).toISOString(),
    status: textOf(status).toLowerCase() || "error",
    currentVersion: textOf(currentVersion),
    detectedVersion: textOf(detectedVersion),
  };
  const state = {
    version: 1,
    lastCheck: entry,
    history: pruneHistory([entry, ...previous.history], now()),
  };
  writeStored(DESKTOP_UPDATES_STORAGE_KEY, state);
  return state;
}

// ---- the logs ----

function normalizeLogEntry(entry, defaultSource) {
  if (!isRecord(entry)) return null;
  const timestamp = textOf(entry.timestamp) || textOf(entry.checkedAt);
  if (timeOf(timestamp) === null) return null;
  const levelText = textOf(entry.level).toLowerCase();
  // The shell's warnings are shown as errors.
  const shownAsError = levelText === "error" || levelText === "warn" || levelText === "warning";
  const level = shownAsError ? "error" : "info";
  const source = (textOf(entry.source) || textOf(defaultSource) || "runtime").toLowerCase();
  return { timestamp, level, message: textOf(entry.message), source: source || "runtime" };
}

function normalizeLog(entries, defaultSource, at) {
  if (!Array.isArray(entries)) return [];
  const oldest = at - DESKTOP_UPDATES_LOG_RETENTION_DAYS * DAY_MS;
  return entries
    .map((entry) => normalizeLogEntry(entry, defaultSource))
    .filter((entry) => entry !== null && timeOf(entry.timestamp) >= oldest)
    .sort(newestFirst((entry) => timeOf(entry.timestamp)))
    .slice(0, DESKTOP_UPDATES_LOG_LIMIT);
}

function loadLog(key, defaultSource) {
  return normalizeLog(readStored(key), defaultSource, now());
}

// Runtime entries before client entries, so equal moments keep that order.
function mergeLogs(runtime, client) {
  return [...runtime, ...client]
    .filter((entry) => entry.message !== "")
    .sort(newestFirst((entry) => timeOf(entry.timestamp)))
    .slice(0, DESKTOP_UPDATES_LOG_LIMIT)
    .map((entry) => ({ ...entry }));
}

let runtimeLogsCache = loadLog(DESKTOP_UPDATES_RUNTIME_LOGS_STORAGE_KEY, "runtime");
let clientLogsCache = loadLog(DESKTOP_UPDATES_CLIENT_LOGS_STORAGE_KEY, "client");

function refreshClientLog() {
  clientLogsCache = loadLog(DESKTOP_UPDATES_CLIENT_LOGS_STORAGE_KEY, "client");
  writeStored(DESKTOP_UPDATES_CLIENT_LOGS_STORAGE_KEY, clientLogsCache);
}

function appendClientEntry(level, message) {
  const text = textOf(message);
  if (!text) return;
  const timestamp = new Date(now()).toISOString();
  const entry = { timestamp, level, message: text, source: "client" };
  clientLogsCache = normalizeLog([entry, ...clientLogsCache], "client", now());
  writeStored(DESKTOP_UPDATES_CLIENT_LOGS_STORAGE_KEY, clientLogsCache);
}

// ---- answers of the shell ----

function normalizeCheckResult(answer) {
  const source = isRecord(answer) ? answer : {};
  return {
    available: source.available === true,
    installReady: source.installReady === true,
    status: textOf(source.status).toLowerCase(),
    currentVersion: textOf(source.currentVersion),
    version: textOf(source.version),
    notes: textOf(source.notes),
    pubDate: textOf(source.pubDate),
    downloadUrl: textOf(source.downloadUrl),
    target: textOf(source.target),
    message: textOf(source.message),
  };
}

// ---- module state of this page load ----

let pendingInstallableUpdate = null;

// ---- exports ----

export function isDesktopUpdateRuntimeAvailable() {
  return isShellRuntime();
}

export function getStoredDesktopUpdateState() {
  const state = readCheckState();
  writeStored(DESKTOP_UPDATES_STORAGE_KEY, state);
  return state;
}

export function getPendingDesktopInstallableUpdate() {
  return pendingInstallableUpdate ? { ...pendingInstallableUpdate } : null;
}

export function getStoredDesktopUpdateLogs() {
  runtimeLogsCache = loadLog(DESKTOP_UPDATES_RUNTIME_LOGS_STORAGE_KEY, "runtime");
  writeStored(DESKTOP_UPDATES_RUNTIME_LOGS_STORAGE_KEY, runtimeLogsCache);
  refreshClientLog();
  return mergeLogs(runtimeLogsCache, clientLogsCache);
}

export async function refreshDesktopUpdateLogs() {
  if (!isShellRuntime()) return getStoredDesktopUpdateLogs();
  let answer;
  try {
    answer = await invokeShellCommand("desktop_get_update_logs", {});
  } catch {
    // The shell's log could not be read: the previous runtime log stays.
    return getStoredDesktopUpdateLogs();
  }
  runtimeLogsCache = normalizeLog(answer, "runtime", now());
  writeStored(DESKTOP_UPDATES_RUNTIME_LOGS_STORAGE_KEY, runtimeLogsCache);
  // The fresh runtime log is answered from memory, so a storage that refuses writes still
  // shows it.
  refreshClientLog();
  return mergeLogs(runtimeLogsCache, clientLogsCache);
}

function outsideShellOutcome() {
  const stored = getStoredDesktopUpdateState();
  return { executed: false, reason: SHELL_ABSENT_REASON, stored, result: null };
}

function failureMessage(failure) {
  return textOf(failure?.message) || textOf(failure) || "No se pudo verificar actualizaciones.";
}

async function runCheck() {
  const checkTime = now();
  let answer;
  try {
    answer = await invokeShellCommand("desktop_check_for_updates", {});
  } catch (failure) {
    pendingInstallableUpdate = null;
    const message = failureMessage(failure);
    appendClientEntry("error", message);
    const stored = recordCheck(checkTime, "error", "", "");
    await refreshDesktopUpdateLogs();
    const result = {
      ...normalizeCheckResult(null),
      status: "error",
      message,
    };
    return { executed: true, reason: "error", stored, result };
  }
  const result = normalizeCheckResult(answer);
  pendingInstallableUpdate = result.available && result.installReady ? { ...result } : null;
  const stored = recordCheck(checkTime, result.status, result.currentVersion, result.version);
  await refreshDesktopUpdateLogs();
  return { executed: true, reason: "checked", stored, result };
}

export async function runAutomaticDesktopUpdateCheck() {
  if (!isShellRuntime()) return outsideShellOutcome();
  const stored = getStoredDesktopUpdateState();
  if (stored.lastCheck && stored.lastCheck.dateKey === localDateKey(now())) {
    appendClientEntry("info", "Chequeo automatico omitido porque ya hubo una verificacion hoy.");
    return {
      executed: false,
      reason: "already_checked_today",
      stored,
      result: getPendingDesktopInstallableUpdate(),
    };
  }
  return runCheck();
}

export async function runManualDesktopUpdateCheck() {
  if (!isShellRuntime()) return outsideShellOutcome();
  appendClientEntry("info", "Se solicito una verificacion manual de actualizaciones.");
  return runCheck();
}

export async function installPendingDesktopUpdate() {
  if (!isShellRuntime()) {
    throw new Error("El instalador automatico solo esta disponible en desktop.");
  }
  if (!pendingInstallableUpdate || pendingInstallableUpdate.installReady !== true) {
    throw new Error("No hay una actualizacion pendiente lista para instalar.");
  }
  const version = textOf(pendingInstallableUpdate.version);
  appendClientEntry(
    "info",
    version
      ? `Se solicito instalar la version v${version}.`
      : "Se solicito instalar la actualizacion disponible.",
  );
  // The shell ends the program when the installer starts, so this settles only on failure.
  await invokeShellCommand("desktop_install_pending_update", {});
}
