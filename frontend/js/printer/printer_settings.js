// The printer settings of this computer: the printer that receives ESC/POS tickets, the paper
// width, the business name printed on tickets, the receipt after a sale and the folder of each
// PDF category. One record per computer and browser profile, shared by every user and business.
// The saved copy and the form's edited copy both live here, so the checkout's receipt choice
// and the configuration form see one state.

import { isActingOwner, resolveActingSession } from "../core/session/acting_session.js";
import { isRecord } from "../core/values.js";
import { keepKeysStartingWith, keptItemsSaved, readKeptItem, writeKeptItem } from "../core/storage/kept_local_state.js";

export const PRINTER_SETTINGS_OWNER_ONLY_MESSAGE = "Solo el empleador puede cambiar la configuracion de impresion.";
export const DESKTOP_PRINTER_SETTINGS_STORAGE_KEY = "kestrova.desktop.printer.settings";
keepKeysStartingWith(DESKTOP_PRINTER_SETTINGS_STORAGE_KEY);
export const DESKTOP_PRINTER_DEFAULT_BUSINESS_NAME = "Kestrova";
export const RECEIPT_MODES = Object.freeze(["none", "print", "pdf"]);

export const PDF_OUTPUT_CATEGORIES = Object.freeze([
  Object.freeze({ key: "ventas", label: "Ventas" }),
  Object.freeze({ key: "caja", label: "Caja" }),
  Object.freeze({ key: "custom", label: "Custom" }),
  Object.freeze({ key: "fiado", label: "FIADO" }),
  Object.freeze({ key: "stock", label: "Stock" }),
  Object.freeze({ key: "metricas", label: "Metricas" }),
]);

const CATEGORY_KEYS = PDF_OUTPUT_CATEGORIES.map((category) => category.key);

function textOf(value) {
  if (value === null || value === undefined) return "";
  return String(value).trim();
}

export function normalizePaperWidth(value) {
  return Number(value) === 58 ? 58 : 80;
}

// Another category text counts as the sales folder, as the shell does.
export function resolvePdfOutputCategory(category) {
  const key = textOf(category).toLowerCase();
  return CATEGORY_KEYS.includes(key) ? key : "ventas";
}

export function normalizePdfOutputDirectories(value) {
  const source = isRecord(value) ? value : {};
  const result = {};
  for (const key of CATEGORY_KEYS) {
    result[key] = textOf(source[key]);
  }
  return result;
}

function normalizeReceiptMode(source) {
  const stored = textOf(source.receiptOnSaleDefault).toLowerCase();
  if (stored) return RECEIPT_MODES.includes(stored) ? stored : "none";
  return source.printTicketOnSaleDefault === true ? "print" : "none";
}

export function defaultDesktopPrinterSettings() {
  return {
    printerName: "",
    paperWidthMm: 80,
    businessName: DESKTOP_PRINTER_DEFAULT_BUSINESS_NAME,
    receiptOnSaleDefault: "none",
    printTicketOnSaleDefault: false,
    pdfOutputDirectories: normalizePdfOutputDirectories({}),
  };
}

export function normalizeDesktopPrinterSettings(value) {
  if (!isRecord(value)) return defaultDesktopPrinterSettings();
  const receiptOnSaleDefault = normalizeReceiptMode(value);
  return {
    printerName: textOf(value.printerName),
    paperWidthMm: normalizePaperWidth(value.paperWidthMm),
    businessName: textOf(value.businessName),
    receiptOnSaleDefault,
    printTicketOnSaleDefault: receiptOnSaleDefault === "print",
    pdfOutputDirectories: normalizePdfOutputDirectories(value.pdfOutputDirectories),
  };
}

function copySettings(settings) {
  return { ...settings, pdfOutputDirectories: { ...settings.pdfOutputDirectories } };
}

// A missing, unreadable or unparsable value gives the defaults.
export function readStoredDesktopPrinterSettings() {
  let raw = null;
  try {
    raw = readKeptItem(DESKTOP_PRINTER_SETTINGS_STORAGE_KEY);
  } catch {
    return defaultDesktopPrinterSettings();
  }
  if (raw === null) return defaultDesktopPrinterSettings();
  try {
    return normalizeDesktopPrinterSettings(JSON.parse(raw));
  } catch {
    return defaultDesktopPrinterSettings();
  }
}

export function areDesktopPrinterSettingsEqual(a, b) {
  if (
    a.printerName !== b.printerName ||
    a.paperWidthMm !== b.paperWidthMm ||
    textOf(a.businessName) !== textOf(b.businessName) ||
    a.receiptOnSaleDefault !== b.receiptOnSaleDefault
  ) {
    return false;
  }
  return CATEGORY_KEYS.every((key) => a.pdfOutputDirectories[key] === b.pdfOutputDirectories[key]);
}

// The settings are read once, when the panel first asks for them. `unstored`: the saved settings
// are in use but the last write to local storage was refused, so saving again is still open.
const state = { saved: null, draft: null, dirty: false, unstored: false };

function ensureLoaded() {
  if (!state.saved) {
    state.saved = readStoredDesktopPrinterSettings();
    state.draft = copySettings(state.saved);
    state.dirty = false;
  }
}

export function getDesktopPrinterSettings() {
  ensureLoaded();
  return copySettings(state.saved);
}

export function getDesktopPrinterSettingsDraft() {
  ensureLoaded();
  return copySettings(state.draft);
}

export function isDesktopPrinterSettingsDirty() {
  ensureLoaded();
  return state.dirty || state.unstored;
}

export function updateDesktopPrinterSettingsDraft(changes) {
  ensureLoaded();
  const merged = { ...state.draft, ...(isRecord(changes) ? changes : {}) };
  merged.pdfOutputDirectories = { ...state.draft.pdfOutputDirectories, ...(changes?.pdfOutputDirectories ?? {}) };
  state.draft = normalizeDesktopPrinterSettings(merged);
  state.dirty = !areDesktopPrinterSettingsEqual(state.draft, state.saved);
  return copySettings(state.draft);
}

// The printer, paper, business name and PDF folders are the owner's to change; the receipt
// after a sale is each seller's choice at the checkout. Refused: { ok: false, error }.
// `onStoreFailure` hears the error when local storage or the local database refuses the write
// (the call then waits for the database); the settings are in use
// all the same until the program closes.
export async function persistDesktopPrinterSettings(settings, options = {}) {
  ensureLoaded();
  const wanted = normalizeDesktopPrinterSettings(settings);
  if (!wanted.businessName) wanted.businessName = DESKTOP_PRINTER_DEFAULT_BUSINESS_NAME;
  const receiptOnly = areDesktopPrinterSettingsEqual(
    { ...wanted, receiptOnSaleDefault: state.saved.receiptOnSaleDefault },
    state.saved,
  );
  if (!receiptOnly && !isActingOwner(await resolveActingSession())) {
    return { ok: false, error: PRINTER_SETTINGS_OWNER_ONLY_MESSAGE };
  }
  const written = writeDesktopPrinterSettings(settings, options);
  // Only a caller that reports a refusal waits for the commit; the checkout's receipt choice
  // answers at once.
  if (!state.unstored && typeof options.onStoreFailure === "function") {
    // Local storage of this engine takes a value on a full disk and loses it at the next start;
    // only the database's commit says the settings will still be there.
    try {
      await keptItemsSaved(DESKTOP_PRINTER_SETTINGS_STORAGE_KEY);
    } catch (error) {
      console.warn("[PrinterUI] No se pudo guardar la configuracion de impresion:", error?.message ?? error);
      state.unstored = true;
      options.onStoreFailure(error);
    }
  }
  return written;
}

function writeDesktopPrinterSettings(settings, { syncDraft = false, onStoreFailure } = {}) {
  ensureLoaded();
  const normalized = normalizeDesktopPrinterSettings(settings);
  if (!normalized.businessName) normalized.businessName = DESKTOP_PRINTER_DEFAULT_BUSINESS_NAME;
  state.saved = normalized;
  const { stored, refusal, saved } = writeKeptItem(DESKTOP_PRINTER_SETTINGS_STORAGE_KEY, JSON.stringify(normalized));
  saved.catch((error) => {
    // A caller with onStoreFailure waits for the commit and says so itself.
    if (stored && typeof onStoreFailure !== "function") {
      console.warn("[PrinterUI] No se pudo guardar la configuracion de impresion:", error?.message ?? error);
      state.unstored = true;
    }
  });
  if (stored) {
    state.unstored = false;
  } else {
    console.warn("[PrinterUI] No se pudo guardar la configuracion de impresion:", refusal?.message ?? refusal);
    state.unstored = true;
    if (typeof onStoreFailure === "function") onStoreFailure(refusal);
  }
  if (syncDraft) {
    state.draft = copySettings(normalized);
  } else {
    // The checkout's receipt choice leaves the form's other unsaved edits as they are.
    state.draft = {
      ...state.draft,
      receiptOnSaleDefault: normalized.receiptOnSaleDefault,
      printTicketOnSaleDefault: normalized.printTicketOnSaleDefault,
    };
  }
  state.dirty = !areDesktopPrinterSettingsEqual(state.draft, state.saved);
  return copySettings(normalized);
}

// The folder chosen for a category, or the empty text for the shell's default folder.
export function getConfiguredPdfOutputDirectory(category) {
  return getDesktopPrinterSettings().pdfOutputDirectories[resolvePdfOutputCategory(category)];
}

// Tests read the stored value again.
export function resetDesktopPrinterSettingsState() {
  state.saved = null;
  state.draft = null;
  state.dirty = false;
  state.unstored = false;
}
