// Short notices of the panel: the panel toast and the display every saved PDF ends with (a
// toast and an overlay that opens the file or the folder that holds it). The shell's messages
// and paths are shown as text only.

import { openDesktopContainingFolder, openDesktopPath } from "../bridges/desktop_file_actions.js";
import { registerPanelScreens } from "./panel_screens.js";
import { errorText, text } from "../core/values.js";

export const PANEL_TOAST_VISIBLE_MS = 2200;
export const PANEL_TOAST_HIDE_MS = 220;

const DEFAULT_PDF_SAVED_MESSAGE = "PDF guardado correctamente.";
const DEFAULT_PDF_CANCELED_MESSAGE = "Guardado de PDF cancelado.";
const DEFAULT_PDF_RESULT_TITLE = "PDF creado";
const DEFAULT_PDF_RESULT_MESSAGE = "El PDF fue creado correctamente.";

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

// ---------------------------------------------------------------------------------------------
// Panel toast

// A toast shown for `visibleMs`, then faded out over `hideMs` and hidden; a new message restarts
// it. The tone classes tell an error from a success. Each toast keeps its own timers.
export function createTimedToast({ errorClass, successClass, visibleMs, hideMs }) {
  let visibleTimer = null;
  let hideTimer = null;
  const cancel = () => {
    clearTimeout(visibleTimer);
    clearTimeout(hideTimer);
  };
  return {
    show(toast, message, tone = "success") {
      cancel();
      toast.textContent = message;
      const isError = tone === "error";
      toast.classList.toggle(errorClass, isError);
      toast.classList.toggle(successClass, !isError);
      toast.classList.remove("hidden");
      toast.classList.add("is-visible");
      visibleTimer = setTimeout(() => {
        toast.classList.remove("is-visible");
        hideTimer = setTimeout(() => toast.classList.add("hidden"), hideMs);
      }, visibleMs);
    },
    cancel,
  };
}

const panelToast = createTimedToast({
  errorClass: "add-product-toast--error",
  successClass: "add-product-toast--success",
  visibleMs: PANEL_TOAST_VISIBLE_MS,
  hideMs: PANEL_TOAST_HIDE_MS,
});

export function showAddProductToast(message, tone = "success") {
  const toast = byId("add-product-toast");
  if (!toast) return;
  panelToast.show(toast, text(message), tone);
}

export function notifyPdfSaveCanceled(message = DEFAULT_PDF_CANCELED_MESSAGE) {
  showAddProductToast(text(message) || DEFAULT_PDF_CANCELED_MESSAGE, "error");
}

// ---------------------------------------------------------------------------------------------
// Saved-PDF display

export function pdfFileLabel(filePath) {
  const parts = text(filePath).split(/[\\/]/);
  return text(parts[parts.length - 1]);
}

// The shell says where it saved the file ("Ticket X guardado en /home/.../x.pdf."); the toast
// names the file instead of its whole path.
export function cleanPdfShellMessage(message, filePath) {
  let shown = text(message);
  if (!shown) return "";
  const path = text(filePath);
  const label = pdfFileLabel(path);
  if (path) {
    const at = shown.indexOf(path);
    if (at >= 0) {
      shown = shown.slice(0, at) + (label || "el archivo PDF") + shown.slice(at + path.length);
    }
  }
  shown = shown.replace(/\s+en\s+el archivo PDF\.?$/i, " correctamente.");
  return shown.trim();
}

export function describePdfSavedResult(result, fallbackMessage = DEFAULT_PDF_SAVED_MESSAGE) {
  const filePath = text(result?.filePath);
  const label = pdfFileLabel(filePath);
  const shellMessage = cleanPdfShellMessage(result?.message, filePath);
  const fallback = text(fallbackMessage);
  const lastChoice = label ? `PDF guardado: ${label}.` : DEFAULT_PDF_SAVED_MESSAGE;
  return {
    filePath,
    label,
    toastText: shellMessage || fallback || lastChoice,
    overlayText: fallback || shellMessage || lastChoice,
  };
}

export function showPdfSavedResult(result, fallbackMessage = DEFAULT_PDF_SAVED_MESSAGE) {
  if (!result || typeof result !== "object" || result.canceled === true) return false;
  const shown = describePdfSavedResult(result, fallbackMessage);
  showAddProductToast(shown.toastText, "success");
  openPdfResultOverlay({ title: DEFAULT_PDF_RESULT_TITLE, message: shown.overlayText, filePath: shown.filePath });
  return true;
}

const pdfOverlayState = { filePath: "", busy: false };

export function getPdfResultOverlayPath() {
  return pdfOverlayState.filePath;
}

export function openPdfResultOverlay({ title = "", message = "", filePath = "" } = {}) {
  pdfOverlayState.filePath = text(filePath);
  const titleNode = byId("pdf-result-title");
  if (titleNode) titleNode.textContent = text(title) || DEFAULT_PDF_RESULT_TITLE;
  const messageNode = byId("pdf-result-message");
  if (messageNode) messageNode.textContent = text(message) || DEFAULT_PDF_RESULT_MESSAGE;
  const pathNode = byId("pdf-result-path");
  if (pathNode) pathNode.textContent = pdfOverlayState.filePath;
  byId("pdf-result-overlay")?.classList.remove("hidden");
}

export function closePdfResultOverlay() {
  pdfOverlayState.filePath = "";
  byId("pdf-result-overlay")?.classList.add("hidden");
}

const PDF_ACTIONS = {
  file: {
    buttonId: "pdf-result-open-file-btn",
    run: openDesktopPath,
    busyLabel: "Abriendo PDF...",
    logLine: "[PdfResult] No se pudo abrir el PDF.",
    fallbackError: "No se pudo abrir el PDF.",
  },
  folder: {
    buttonId: "pdf-result-open-folder-btn",
    run: openDesktopContainingFolder,
    busyLabel: "Abriendo carpeta...",
    logLine: "[PdfResult] No se pudo abrir la carpeta del PDF.",
    fallbackError: "No se pudo abrir la carpeta del PDF.",
  },
};

function setPdfActionButtonsDisabled(disabled) {
  for (const action of Object.values(PDF_ACTIONS)) {
    const button = byId(action.buttonId);
    if (button) button.disabled = disabled;
  }
}

export async function runPdfResultAction(kind) {
  const action = PDF_ACTIONS[kind];
  const filePath = pdfOverlayState.filePath;
  if (!action || pdfOverlayState.busy || !filePath) return false;
  pdfOverlayState.busy = true;
  const button = byId(action.buttonId);
  const idleLabel = button?.textContent ?? "";
  setPdfActionButtonsDisabled(true);
  if (button) {
    button.classList.add("is-loading");
    button.textContent = action.busyLabel;
  }
  try {
    await action.run(filePath);
    return true;
  } catch (error) {
    console.error(action.logLine, filePath, error);
    showAddProductToast(errorText(error) || action.fallbackError, "error");
    return false;
  } finally {
    pdfOverlayState.busy = false;
    if (button) {
      button.classList.remove("is-loading");
      button.textContent = idleLabel;
    }
    setPdfActionButtonsDisabled(false);
  }
}

let pdfOverlayWired = false;

export function wirePdfResultOverlay() {
  if (pdfOverlayWired) return;
  pdfOverlayWired = true;
  byId("pdf-result-open-file-btn")?.addEventListener("click", () => void runPdfResultAction("file"));
  byId("pdf-result-open-folder-btn")?.addEventListener("click", () => void runPdfResultAction("folder"));
  byId("pdf-result-close-btn")?.addEventListener("click", closePdfResultOverlay);
  byId("pdf-result-close-action-btn")?.addEventListener("click", closePdfResultOverlay);
}

// Tests start from a closed overlay and no pending toast timers.
export function resetPanelNotices() {
  panelToast.cancel();
  pdfOverlayState.filePath = "";
  pdfOverlayState.busy = false;
  pdfOverlayWired = false;
}

registerPanelScreens({ closePdfResultOverlay, wireScreenEvents: wirePdfResultOverlay });
