// The printer section of the configuration mode: the installed printers, the paper width and
// business name of tickets, the folder of each PDF category, and a test ticket. Everything the
// shell answers (printer names, folders, messages) is drawn as text.

import {
  getDesktopDefaultPdfOutputDirectories,
  pickDesktopDirectory,
} from "../bridges/desktop_file_actions.js";
import {
  isDesktopPrinterRuntimeAvailable,
  listAvailableDesktopPrinters,
  printDesktopTestTicket,
} from "../bridges/desktop_printer.js";
import { formatDateForTable } from "../panel/panel_format.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import {
  PDF_OUTPUT_CATEGORIES,
  getDesktopPrinterSettings,
  getDesktopPrinterSettingsDraft,
  isDesktopPrinterSettingsDirty,
  normalizePaperWidth,
  normalizePdfOutputDirectories,
  persistDesktopPrinterSettings,
  updateDesktopPrinterSettingsDraft,
} from "./printer_settings.js";
import { withStorageFullNote } from "../core/storage/storage_full.js";
import { submitsOnEnter } from "../core/page/enter_submits.js";
import { errorText, text } from "../core/values.js";

const ONLY_IN_DESKTOP = "Disponible solo en desktop";
const PRINTER_SETTINGS_NOT_STORED =
  "No se pudo guardar la configuracion de impresora en esta computadora: se usara solo hasta cerrar el programa.";
const PRINTING_ONLY_IN_SHELL = "La impresion de tickets ESC/POS solo esta disponible en Kestrova Desktop.";

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

// Where the section starts, and where the reset puts it back.
function initialSectionState() {
  return {
    available: null,
    catalog: { defaultPrinterName: "", printers: [] },
    catalogLoading: false,
    catalogError: "",
    testing: false,
    lastResult: null,
    lastError: "",
    defaultDirectories: normalizePdfOutputDirectories({}),
    defaultDirectoriesLoading: false,
    pickingCategory: "",
  };
}

const section = initialSectionState();

// Decided once: the page is inside the shell or it is not.
function isAvailable() {
  if (section.available === null) section.available = isDesktopPrinterRuntimeAvailable();
  return section.available;
}

function setColour(node, success) {
  if (node) node.style.color = success ? "var(--accent)" : "var(--danger)";
}

export function setPrinterFeedback(message, success = false) {
  const node = byId("printer-feedback");
  if (!node) return;
  node.textContent = text(message);
  setColour(node, success);
}

function option(doc, label, value) {
  const node = doc.createElement("option");
  node.value = value;
  node.textContent = label;
  return node;
}

// The shell also runs on Linux, where tickets go to the system's default printer (CUPS): the
// texts name Windows only when the page runs on Windows.
function onWindows() {
  const navigatorInfo = globalThis.navigator ?? {};
  const platform = String(navigatorInfo.userAgentData?.platform ?? navigatorInfo.platform ?? "");
  return /^win/i.test(platform) || /\bWindows\b/.test(String(navigatorInfo.userAgent ?? ""));
}

function systemDefaultWords() {
  return onWindows() ? "predeterminada de Windows" : "predeterminada del sistema";
}

function renderPrinterSelect(draft) {
  const select = byId("printer-select");
  if (!select) return;
  const doc = select.ownerDocument;
  const { defaultPrinterName, printers } = section.catalog;
  if (!isAvailable()) {
    select.replaceChildren(option(doc, ONLY_IN_DESKTOP, ""));
    select.value = "";
    return;
  }
  if (section.catalogLoading && printers.length === 0 && !defaultPrinterName) {
    select.replaceChildren(option(doc, "Cargando impresoras...", ""));
    select.value = "";
    return;
  }
  const choices = [
    option(doc, defaultPrinterName ? `Usar ${systemDefaultWords()} (${defaultPrinterName})` : `Usar ${systemDefaultWords()}`, ""),
  ];
  const offered = new Set();
  for (const printer of printers) {
    if (!printer.name || offered.has(printer.name)) continue;
    offered.add(printer.name);
    choices.push(option(doc, printer.isDefault ? `${printer.name} (predeterminada)` : printer.name, printer.name));
  }
  if (draft.printerName && !offered.has(draft.printerName)) {
    choices.push(option(doc, `Impresora seleccionada: ${draft.printerName}`, draft.printerName));
    offered.add(draft.printerName);
  }
  select.replaceChildren(...choices);
  select.value = offered.has(draft.printerName) ? draft.printerName : "";
}

function renderPdfDirectories(draft) {
  const list = byId("printer-pdf-directories-list");
  if (!list) return;
  const doc = list.ownerDocument;
  if (!isAvailable()) {
    list.textContent = "Disponible solo en Kestrova Desktop.";
    return;
  }
  if (section.defaultDirectoriesLoading) {
    list.textContent = "Cargando carpetas por defecto...";
    return;
  }
  const rows = PDF_OUTPUT_CATEGORIES.map(({ key, label }) => {
    const chosen = draft.pdfOutputDirectories[key];
    const row = doc.createElement("div");
    row.className = "printer-pdf-directory-row";
    const button = doc.createElement("button");
    button.type = "button";
    button.className = "btn-ghost printer-pdf-directory-btn";
    button.dataset.pdfOutputCategory = key;
    button.textContent = "Elegir";
    button.disabled = section.testing || section.defaultDirectoriesLoading || section.pickingCategory !== "";
    if (section.pickingCategory === key) button.classList.add("is-loading");
    const name = doc.createElement("strong");
    name.className = "printer-pdf-directory-label";
    name.textContent = label;
    const kind = doc.createElement("span");
    kind.className = chosen ? "badge badge-promo" : "badge";
    kind.textContent = chosen ? "Personalizada" : "Por defecto";
    const path = doc.createElement("span");
    path.className = "printer-pdf-directory-path";
    path.textContent = chosen || section.defaultDirectories[key] || "-";
    path.title = path.textContent;
    row.append(button, name, kind, path);
    return row;
  });
  list.replaceChildren(...rows);
}

function statusOf(dirty) {
  if (!isAvailable()) return [ONLY_IN_DESKTOP, false];
  if (section.testing) return ["Enviando ticket de prueba", true];
  if (dirty) return ["Cambios sin guardar", false];
  if (section.catalogLoading) return ["Cargando impresoras", true];
  if (section.lastError) return ["Ultimo envio con error", false];
  if (section.catalogError) return ["No se pudo actualizar el listado", false];
  if (section.lastResult?.printerName) return ["Ultimo ticket enviado correctamente", true];
  return ["Listo para prueba manual", true];
}

function knownDefaultPrinterName() {
  // Asked only while no printer is chosen, so the last ticket went to the default printer.
  return section.catalog.defaultPrinterName || text(section.lastResult?.printerName);
}

function targetOf(saved) {
  if (saved.printerName) return saved.printerName;
  const defaultName = knownDefaultPrinterName();
  const words = systemDefaultWords();
  if (defaultName) return `${words.charAt(0).toUpperCase()}${words.slice(1)} (${defaultName})`;
  return isAvailable() ? `Impresora ${words}` : "Kestrova Desktop requerido";
}

// The status, the destination and the buttons: what typing in the name field redraws, so the
// field keeps its text and caret.
function renderPrinterStatusAndButtons() {
  const saved = getDesktopPrinterSettings();
  const dirty = isDesktopPrinterSettingsDirty();
  const available = isAvailable();
  const [status, success] = statusOf(dirty);
  const statusNode = byId("printer-runtime-status");
  if (statusNode) {
    statusNode.textContent = status;
    setColour(statusNode, success);
  }
  const target = byId("printer-target-name");
  if (target) target.textContent = targetOf(saved);
  const width = byId("printer-paper-width");
  if (width) width.textContent = `${saved.paperWidthMm} mm`;

  const select = byId("printer-select");
  if (select) select.disabled = !available || section.testing || section.catalogLoading;
  for (const id of ["printer-paper-width-select", "printer-business-name-input"]) {
    const node = byId(id);
    if (node) node.disabled = !available || section.testing;
  }
  const save = byId("printer-save-settings-btn");
  if (save) {
    save.disabled = !available || section.testing || !dirty;
    save.textContent = dirty ? "Guardar configuracion" : "Configuracion guardada";
  }
  const test = byId("printer-test-ticket-btn");
  if (test) {
    test.disabled = !available || section.testing || dirty;
    test.textContent = section.testing
      ? "Imprimiendo ticket..."
      : dirty
        ? "Guardar cambios para probar"
        : "Imprimir ticket de prueba";
    test.classList.toggle("is-loading", section.testing);
  }
}

export function renderPrinterSection() {
  if (!byId("config-section-printer")) return;
  const draft = getDesktopPrinterSettingsDraft();
  renderPrinterSelect(draft);
  const note = byId("printer-default-note");
  if (note) note.textContent = `La configuracion se guarda en este equipo. Si no eliges una impresora puntual, se usa la ${systemDefaultWords()}.`;
  const widthSelect = byId("printer-paper-width-select");
  if (widthSelect) widthSelect.value = String(draft.paperWidthMm);
  const nameInput = byId("printer-business-name-input");
  if (nameInput && nameInput.ownerDocument.activeElement !== nameInput) nameInput.value = draft.businessName;
  renderPdfDirectories(draft);
  renderPrinterStatusAndButtons();
}

function readFormIntoDraft() {
  const select = byId("printer-select");
  const widthSelect = byId("printer-paper-width-select");
  const nameInput = byId("printer-business-name-input");
  const draft = getDesktopPrinterSettingsDraft();
  return updateDesktopPrinterSettingsDraft({
    printerName: select && isAvailable() ? text(select.value) : draft.printerName,
    paperWidthMm: widthSelect ? normalizePaperWidth(widthSelect.value) : draft.paperWidthMm,
    businessName: nameInput ? text(nameInput.value) : draft.businessName,
  });
}

export function handlePrinterFormChange({ typing = false } = {}) {
  readFormIntoDraft();
  setPrinterFeedback("", false);
  if (typing) {
    renderPrinterStatusAndButtons();
  } else {
    renderPrinterSection();
  }
}

export async function savePrinterSettingsFromForm() {
  readFormIntoDraft();
  if (!isDesktopPrinterSettingsDirty()) {
    setPrinterFeedback("No hay cambios pendientes para guardar.", true);
    return false;
  }
  let storeFailure = null;
  const saved = await persistDesktopPrinterSettings(getDesktopPrinterSettingsDraft(), {
    syncDraft: true,
    onStoreFailure: (error) => {
      storeFailure = error ?? new Error("");
    },
  });
  if (saved?.ok === false) {
    setPrinterFeedback(saved.error, false);
    return false;
  }
  section.lastResult = null;
  section.lastError = "";
  renderPrinterSection();
  if (storeFailure) {
    setPrinterFeedback(withStorageFullNote(PRINTER_SETTINGS_NOT_STORED, storeFailure), false);
    return false;
  }
  setPrinterFeedback(`Configuracion de impresora guardada. Negocio: ${saved.businessName}.`, true);
  return true;
}

function testTargetText(saved) {
  if (saved.printerName) return `'${saved.printerName}'`;
  if (section.catalog.defaultPrinterName) return `la ${systemDefaultWords()} ('${section.catalog.defaultPrinterName}')`;
  return `la ${systemDefaultWords()}`;
}

export async function printPrinterTestTicket() {
  if (section.testing) return;
  setPrinterFeedback("", false);
  if (!isAvailable()) {
    section.lastError = PRINTING_ONLY_IN_SHELL;
    renderPrinterSection();
    setPrinterFeedback(PRINTING_ONLY_IN_SHELL, false);
    return;
  }
  if (isDesktopPrinterSettingsDirty()) {
    setPrinterFeedback("Guarda la configuracion de impresora antes de imprimir una prueba.", false);
    return;
  }
  const saved = getDesktopPrinterSettings();
  section.testing = true;
  section.lastError = "";
  renderPrinterSection();
  setPrinterFeedback(`Enviando ticket de prueba a ${testTargetText(saved)} en ${saved.paperWidthMm} mm...`, true);
  try {
    const answer = await printDesktopTestTicket({
      printerName: saved.printerName,
      paperWidthMm: saved.paperWidthMm,
      businessName: saved.businessName,
    });
    section.lastResult = answer;
    let message = answer.message || "Ticket de prueba enviado correctamente.";
    if (answer.printedAtIso) {
      message = `${answer.message} Fecha: ${formatDateForTable(answer.printedAtIso)}. Formato: ${answer.paperWidthMm || saved.paperWidthMm} mm.`;
    }
    setPrinterFeedback(message.trim(), true);
  } catch (error) {
    section.lastError = errorText(error) || "No se pudo imprimir el ticket de prueba.";
    setPrinterFeedback(`No se pudo imprimir el ticket de prueba. ${section.lastError}`, false);
  } finally {
    section.testing = false;
    renderPrinterSection();
  }
}

export async function refreshDesktopPrinterCatalog({ silent = false } = {}) {
  if (!isAvailable()) {
    section.catalog = { defaultPrinterName: "", printers: [] };
    section.catalogLoading = false;
    section.catalogError = "";
    return section.catalog;
  }
  section.catalogLoading = true;
  section.catalogError = "";
  renderPrinterSection();
  try {
    section.catalog = await listAvailableDesktopPrinters();
  } catch (error) {
    section.catalogError = errorText(error) || "No se pudo cargar el listado de impresoras.";
    if (!silent) {
      setPrinterFeedback(`No se pudo actualizar la lista de impresoras. ${section.catalogError}`, false);
    }
  } finally {
    section.catalogLoading = false;
    renderPrinterSection();
  }
  return section.catalog;
}

export async function initializeDesktopPdfDefaultDirectories() {
  if (!isAvailable()) {
    section.defaultDirectories = normalizePdfOutputDirectories({});
    return section.defaultDirectories;
  }
  section.defaultDirectoriesLoading = true;
  renderPrinterSection();
  try {
    section.defaultDirectories = normalizePdfOutputDirectories(await getDesktopDefaultPdfOutputDirectories());
  } catch (error) {
    console.warn("[PrinterUI] No se pudieron resolver carpetas PDF por defecto:", errorText(error) || error);
    section.defaultDirectories = normalizePdfOutputDirectories({});
  } finally {
    section.defaultDirectoriesLoading = false;
    renderPrinterSection();
  }
  return section.defaultDirectories;
}

export async function choosePdfOutputDirectory(category) {
  const entry = PDF_OUTPUT_CATEGORIES.find((item) => item.key === category);
  if (!entry || section.pickingCategory || section.testing || !isAvailable()) return false;
  section.pickingCategory = entry.key;
  renderPrinterSection();
  const shown = getDesktopPrinterSettingsDraft().pdfOutputDirectories[entry.key] || section.defaultDirectories[entry.key];
  let changed = false;
  try {
    const chosen = text(await pickDesktopDirectory(shown));
    if (chosen) {
      updateDesktopPrinterSettingsDraft({ pdfOutputDirectories: { [entry.key]: chosen } });
      setPrinterFeedback("", false);
      changed = true;
    }
  } catch (error) {
    setPrinterFeedback(errorText(error) || "No se pudo elegir la carpeta para PDFs.", false);
  } finally {
    section.pickingCategory = "";
    renderPrinterSection();
  }
  return changed;
}

// The ticket printing after a sale reports here, so the section shows its outcome.
export function recordDesktopTicketPrintOutcome({ result = null, error = "" } = {}) {
  if (result) {
    section.lastResult = result;
    section.lastError = "";
  } else {
    section.lastError = errorText(error) || text(error);
  }
  renderPrinterSection();
}

export function getPrinterSectionState() {
  return {
    available: isAvailable(),
    catalog: { ...section.catalog, printers: section.catalog.printers.map((printer) => ({ ...printer })) },
    catalogLoading: section.catalogLoading,
    catalogError: section.catalogError,
    testing: section.testing,
    lastResult: section.lastResult ? { ...section.lastResult } : null,
    lastError: section.lastError,
    defaultDirectories: { ...section.defaultDirectories },
  };
}

let wired = false;

export function wirePrinterSection() {
  if (wired) return;
  wired = true;
  byId("printer-select")?.addEventListener("change", () => handlePrinterFormChange());
  byId("printer-paper-width-select")?.addEventListener("change", () => handlePrinterFormChange());
  byId("printer-business-name-input")?.addEventListener("input", () => handlePrinterFormChange({ typing: true }));
  byId("printer-save-settings-btn")?.addEventListener("click", () => savePrinterSettingsFromForm());
  submitsOnEnter("printer-business-name-input", "printer-save-settings-btn");
  byId("printer-test-ticket-btn")?.addEventListener("click", () => void printPrinterTestTicket());
  byId("printer-pdf-directories-list")?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-pdf-output-category]");
    if (button && !button.disabled) void choosePdfOutputDirectory(button.dataset.pdfOutputCategory);
  });
}

// Tests start from a fresh section.
export function resetPrinterSectionState() {
  Object.assign(section, initialSectionState());
}

registerPanelScreens({
  renderPrinterSection,
  refreshDesktopPrinterCatalog,
  initializeDesktopPdfDefaultDirectories,
  wireScreenEvents: wirePrinterSection,
});
