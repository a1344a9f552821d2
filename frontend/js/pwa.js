// What the pages do only in an ordinary browser: the install button on phones, the offline
// worker's registration, and the check that the page, its scripts and the worker belong to one
// build. Inside the desktop shell the bundle is served directly, so nothing here takes effect
// there (the button exists but stays hidden).

import { CLIENT_BUILD_ID, inspectClientAssetCoherence } from "./core/build-info.js";
import { isShellRuntime } from "./core/shell/shell_runtime.js";

export const BUILD_RECOVERY_KEY = `kestrova.buildRecovery.${CLIENT_BUILD_ID}`;
export const SERVICE_WORKER_URL = "/service-worker.js";
export const SERVICE_WORKER_BUILD_GLOBAL = "__KESTROVA_SERVICE_WORKER_BUILD__";
const BUILD_ID_TIMEOUT_MS = 1500;
const INSTALL_BUTTON_ID = "install-app-btn";
const MOBILE_USER_AGENT = /android|iphone|ipad|ipod|mobile/i;
const APPLE_MOBILE_USER_AGENT = /iphone|ipad|ipod/i;
const NARROW_VIEWPORT_PX = 820;
const IOS_INSTALL_HINT = "Para instalar en iPhone: toca Compartir y luego 'Agregar a pantalla de inicio'.";
const INSTALL_HINT = "Para instalar: abre el menu del navegador y elige 'Instalar app' o 'Agregar a pantalla de inicio'.";

// --- Build coherence ---------------------------------------------------------------------

export function requestServiceWorkerBuildId(worker, { timeoutMs = BUILD_ID_TIMEOUT_MS } = {}) {
  return new Promise((resolve) => {
    if (!worker || typeof worker.postMessage !== "function" || typeof MessageChannel !== "function") {
      resolve(null);
      return;
    }
    const channel = new MessageChannel();
    let settled = false;
    const finish = (buildId) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      channel.port1.onmessage = null;
      channel.port1.close();
      resolve(buildId);
    };
    const timer = setTimeout(() => finish(null), timeoutMs);
    channel.port1.onmessage = (event) => {
      const data = event.data;
      if (data && data.type === "KESTROVA_BUILD_ID") {
        finish(typeof data.buildId === "string" ? data.buildId : null);
      }
    };
    try {
      worker.postMessage({ type: "GET_BUILD_ID" }, [channel.port2]);
    } catch {
      finish(null);
    }
  });
}

function sessionStorageOf(win) {
  try {
    return win?.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function clearRecoveryMark(win) {
  try {
    sessionStorageOf(win)?.removeItem(BUILD_RECOVERY_KEY);
  } catch {
    // Nothing was stored then.
  }
}

// Reloads this tab at most once per session. The mark must be stored (and read back) before
// reloading: a browser that refuses session storage would otherwise reload on every load.
export function reloadOnceForBuildRecovery(win = globalThis) {
  try {
    const storage = sessionStorageOf(win);
    if (!storage) throw new Error("session storage unavailable");
    if (storage.getItem(BUILD_RECOVERY_KEY) === "true") return false;
    storage.setItem(BUILD_RECOVERY_KEY, "true");
    if (storage.getItem(BUILD_RECOVERY_KEY) !== "true") throw new Error("mark not kept");
  } catch (error) {
    console.warn("No se pudo guardar la marca de recuperacion; la pagina no se recarga:", error?.message ?? error);
    return false;
  }
  win.location.reload();
  return true;
}

function tellSkipWaiting(worker) {
  try {
    worker?.postMessage({ type: "SKIP_WAITING" });
  } catch {
    // The worker went away; the next load registers again.
  }
}

function publishRecord(record) {
  const frozen = Object.freeze({ ...record });
  globalThis[SERVICE_WORKER_BUILD_GLOBAL] = frozen;
  return frozen;
}

function defaultController() {
  return globalThis.navigator?.serviceWorker?.controller ?? null;
}

export async function verifyClientAndServiceWorkerBuild(
  registration,
  { documentLike = globalThis.document, controller = defaultController() } = {},
) {
  const page = inspectClientAssetCoherence(documentLike);
  const workerBuildId = controller ? await requestServiceWorkerBuildId(controller) : null;
  const coherent = page.coherent && (!controller || workerBuildId === CLIENT_BUILD_ID);
  const record = {
    checked: Boolean(controller),
    coherent,
    shellBuildId: page.shellBuildId,
    workerBuildId,
    assetBuildId: CLIENT_BUILD_ID,
  };
  const win = documentLike?.defaultView ?? globalThis;
  if (coherent) {
    clearRecoveryMark(win);
    return publishRecord(record);
  }
  record.reason = page.reason || "service_worker_build_mismatch";
  documentLike?.documentElement?.setAttribute("data-kestrova-build-coherent", "false");
  const published = publishRecord(record);
  try {
    await registration?.update?.();
  } catch {
    // An update that cannot be fetched now is tried again at the next load.
  }
  if (registration?.waiting) {
    tellSkipWaiting(registration.waiting);
  } else {
    reloadOnceForBuildRecovery(win);
  }
  return published;
}

// --- Install button ----------------------------------------------------------------------

function matches(win, query) {
  try {
    return Boolean(win.matchMedia?.(query).matches);
  } catch {
    return false;
  }
}

function looksMobile(win) {
  const userAgent = String(win.navigator?.userAgent ?? "");
  if (MOBILE_USER_AGENT.test(userAgent)) return true;
  return matches(win, "(pointer: coarse)") && win.innerWidth <= NARROW_VIEWPORT_PX;
}

function runsInstalled(win) {
  return matches(win, "(display-mode: standalone)") || win.navigator?.standalone === true;
}

function startInstallButton(win, shell) {
  const doc = win.document;
  let keptOffer = null;
  const button = doc.createElement("button");
  button.type = "button";
  button.id = INSTALL_BUTTON_ID;
  button.className = "install-app-btn hidden";
  button.textContent = "Instalar app";
  doc.body.append(button);
  if (shell) return;

  const refresh = () => {
    const show = looksMobile(win) && !runsInstalled(win);
    button.classList.toggle("hidden", !show);
    button.classList.toggle("is-active", show);
  };
  win.addEventListener("resize", refresh);
  win.addEventListener("orientationchange", refresh);
  win.addEventListener("beforeinstallprompt", (event) => {
    event.preventDefault();
    keptOffer = event;
    refresh();
  });
  win.addEventListener("appinstalled", () => {
    keptOffer = null;
    refresh();
  });
  button.addEventListener("click", async () => {
    if (!keptOffer) {
      const appleMobile = APPLE_MOBILE_USER_AGENT.test(String(win.navigator?.userAgent ?? ""));
      win.alert(appleMobile ? IOS_INSTALL_HINT : INSTALL_HINT);
      return;
    }
    const offer = keptOffer;
    try {
      await offer.prompt();
      await offer.userChoice;
    } catch {
      // A refused or failed offer leaves the page as it was.
    }
    keptOffer = null;
    refresh();
  });
  refresh();
}

// --- Worker registration -----------------------------------------------------------------

async function registerServiceWorker(win) {
  const container = win.navigator.serviceWorker;
  try {
    const registration = await container.register(SERVICE_WORKER_URL, { scope: "/", updateViaCache: "none" });
    if (registration.waiting) tellSkipWaiting(registration.waiting);
    registration.addEventListener("updatefound", () => {
      const installing = registration.installing;
      installing?.addEventListener("statechange", () => {
        if (installing.state === "installed" && container.controller) tellSkipWaiting(installing);
      });
    });
    await verifyClientAndServiceWorkerBuild(registration, { documentLike: win.document, controller: container.controller });
  } catch (error) {
    console.warn("No se pudo registrar el service worker:", error?.message ?? error);
  }
}

function startServiceWorker(win) {
  const container = win.navigator?.serviceWorker;
  if (!container) return;
  let controllerChanged = false;
  container.addEventListener("controllerchange", () => {
    if (controllerChanged) return;
    controllerChanged = true;
    reloadOnceForBuildRecovery(win);
  });
  const register = () => registerServiceWorker(win);
  if (win.document.readyState === "complete") register();
  else win.addEventListener("load", register, { once: true });
}

function start(win) {
  const shell = isShellRuntime();
  const begin = () => startInstallButton(win, shell);
  if (win.document.body) begin();
  else win.document.addEventListener("DOMContentLoaded", begin, { once: true });
  if (!shell) startServiceWorker(win);
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
  start(window);
}
