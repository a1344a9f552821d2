// The panel's answer to a support repair that asks for the catalogue again: a forced full
// product sync, then the stock screen and the sync status bar redrawn from what it wrote
// (without starting a second cloud sync). The repair waits on the resolve/reject pair it sent.

import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { ATLAS_REFRESH_EVENT, DIAGNOSTIC_MESSAGES } from "./local-sync-diagnostics.js";
import { text } from "../core/values.js";

async function quietly(label, operation) {
  try {
    await operation();
  } catch (error) {
    console.warn(label, error?.message ?? error);
  }
}

export async function answerAtlasRefresh(event) {
  const { resolve, reject } = event?.detail ?? {};
  if (typeof resolve !== "function" || typeof reject !== "function") {
    return;
  }
  try {
    const answer = await panelScreens.syncProductsFromCloudForCurrentKiosco({ forceFull: true });
    if (!answer?.ok) {
      reject(new Error(text(answer?.error) || DIAGNOSTIC_MESSAGES.refreshFailed));
      return;
    }
    await quietly("No se pudo actualizar el stock:", () => panelScreens.refreshStock({ skipCloudSync: true }));
    await quietly("No se pudo actualizar la barra de sincronizacion:", () => panelScreens.refreshGlobalSyncStatusBar());
    resolve(answer);
  } catch (error) {
    reject(error instanceof Error ? error : new Error(DIAGNOSTIC_MESSAGES.refreshFailed));
  }
}

let wired = false;

export function wireAtlasRefreshListener(target = globalThis.window ?? globalThis) {
  if (wired) return;
  wired = true;
  target.addEventListener(ATLAS_REFRESH_EVENT, (event) => void answerAtlasRefresh(event));
}

registerPanelScreens({ wireScreenEvents: () => wireAtlasRefreshListener() });
