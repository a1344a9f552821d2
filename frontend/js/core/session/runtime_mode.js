// The runtime mode: the cloud mode or the desktop-offline mode. The stored text is read again on
// every question, so a page that changes it is seen at once by every other module. It is kept in
// the local database too, from where the start brings it back when local storage lost it.

import { keepKeysStartingWith, readKeptItem, writeKeptItem } from "../storage/kept_local_state.js";

export const RUNTIME_MODE_CLOUD = "cloud";
export const RUNTIME_MODE_DESKTOP_OFFLINE = "desktop_offline";
export const RUNTIME_MODE_STORAGE_KEY = "kestrova.desktop.runtime_mode";
keepKeysStartingWith(RUNTIME_MODE_STORAGE_KEY);

function recognisedMode(value) {
  const text = String(value ?? "")
    .trim()
    .toLowerCase();
  return text === RUNTIME_MODE_DESKTOP_OFFLINE || text === RUNTIME_MODE_CLOUD ? text : null;
}

export function normalizeRuntimeMode(mode, fallback = RUNTIME_MODE_CLOUD) {
  const recognised = recognisedMode(mode);
  if (recognised) {
    return recognised;
  }
  return recognisedMode(fallback) === RUNTIME_MODE_DESKTOP_OFFLINE
    ? RUNTIME_MODE_DESKTOP_OFFLINE
    : RUNTIME_MODE_CLOUD;
}


export function getRuntimeMode() {
  try {
    return normalizeRuntimeMode(readKeptItem(RUNTIME_MODE_STORAGE_KEY));
  } catch {
    return RUNTIME_MODE_CLOUD;
  }
}

export function setRuntimeMode(mode) {
  const normalized = normalizeRuntimeMode(mode);
  // A full or refused storage keeps the mode in the answer only.
  writeKeptItem(RUNTIME_MODE_STORAGE_KEY, normalized).saved.catch((error) =>
    console.warn("No se pudo guardar el modo de uso:", error?.message ?? error),
  );
  return normalized;
}

export function clearRuntimeMode() {
  writeKeptItem(RUNTIME_MODE_STORAGE_KEY, null).saved.catch(() => {
    // Nothing to undo.
  });
}

export function isCloudMode(mode) {
  const effective = mode === undefined ? getRuntimeMode() : normalizeRuntimeMode(mode);
  return effective === RUNTIME_MODE_CLOUD;
}

export function isDesktopOfflineMode(mode) {
  const effective = mode === undefined ? getRuntimeMode() : normalizeRuntimeMode(mode);
  return effective === RUNTIME_MODE_DESKTOP_OFFLINE;
}
