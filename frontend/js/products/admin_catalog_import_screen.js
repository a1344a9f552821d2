// "Importar catalogo de Admin" on the add-product screen: the shell's file dialog, the file read
// and checked whole, a confirmation overlay with what the import will do, and the import with its
// progress. Every value that comes from the file reaches the page as text.

import { parseAdminCatalogText } from "../catalog/admin_catalog_import.js";
import { pickDesktopFile, readDesktopTextFile } from "../bridges/desktop_file_actions.js";
import { dom } from "../core/page/dom.js";
import { canCurrentUserCreateProducts, canCurrentUserEditProducts } from "../panel/panel_access.js";
import { showAddProductToast } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { importAdminCatalogForCurrentSession, prepareAdminCatalogImportForCurrentSession } from "./products.js";
import { isShellRuntime } from "../core/shell/shell_runtime.js";
import { text } from "../core/values.js";

const NO_PERMISSION_MESSAGE = "No tienes permisos para importar productos.";
const GENERIC_IMPORT_ERROR = "No se pudo importar el catalogo de Admin.";
const GRAMS_NOTE =
  "El archivo de Admin no incluye configuracion de venta por gramos. Los productos nuevos se importaran como productos por unidad.";
const STOCK_REPLACED_NOTE = "El stock de los productos existentes se reemplazara por el stock del archivo.";
const PROGRESS_MESSAGES = {
  refreshing_cloud: () => "Actualizando catalogo cloud antes de importar...",
  saving_offline: (details) =>
    details?.done > 0
      ? `Guardando productos en esta computadora... ${Number(details.done).toLocaleString("es-AR")} de ${Number(details.total).toLocaleString("es-AR")}`
      : "Guardando productos en esta computadora...",
  uploading_cloud: (details) => `Enviando lote ${details?.batch} de ${details?.batches}...`,
  refreshing_local: () => "Actualizando el catalogo local...",
};

const state = { running: false, pendingChoice: null };

function byId(id) {
  return dom[id.replace(/-+([a-zA-Z0-9])/g, (_, c) => c.toUpperCase())] ?? globalThis.document?.getElementById(id) ?? null;
}

function canImport() {
  return canCurrentUserCreateProducts() || canCurrentUserEditProducts();
}

function setFeedback(message, tone = "error") {
  const node = byId("admin-catalog-import-feedback");
  if (!node) return;
  node.textContent = text(message);
  node.classList.toggle("is-success", tone === "success");
  node.classList.toggle("is-info", tone === "info");
}

export function refreshAdminCatalogImportAvailability() {
  const button = byId("admin-catalog-import-btn");
  if (!button) return;
  const insideShell = isShellRuntime();
  const allowed = canImport();
  button.classList.toggle("btn-loading", state.running);
  button.disabled = state.running || !allowed || !insideShell;
  if (!insideShell) {
    button.title = "La importacion de archivos esta disponible en Kestrova Desktop.";
  } else if (!allowed) {
    button.title = NO_PERMISSION_MESSAGE;
  } else {
    button.title = "Importar un catalogo JSON exportado por Kestrova Admin.";
  }
}

function setRunning(running) {
  state.running = running;
  refreshAdminCatalogImportAvailability();
}

export function fileNameOfPath(path) {
  const name = text(path).split(/[\\/]/).pop();
  return text(name) || "catalogo.json";
}

function describeOrigin(preview) {
  const parts = [];
  if (preview.sourceTenantId) parts.push(`tenantId: ${preview.sourceTenantId}`);
  if (preview.sourceBusinessId) parts.push(`businessId: ${preview.sourceBusinessId}`);
  return parts.length > 0 ? parts.join(" | ") : "No informado";
}

function describeDestination(preview) {
  const offline = preview.destinationMode === "desktop_offline";
  const id = offline ? preview.destinationBusinessId : preview.destinationTenantId;
  const label = offline ? "Desktop offline" : "Online/cloud";
  return id ? `${label} (${id})` : label;
}

function summaryRow(label, value) {
  const row = document.createElement("dl");
  row.className = "admin-catalog-import-row";
  const term = document.createElement("dt");
  term.textContent = label;
  const detail = document.createElement("dd");
  detail.textContent = String(value);
  row.append(term, detail);
  return row;
}

function summaryNote(message, tone = "") {
  const note = document.createElement("p");
  note.className = "admin-catalog-import-note";
  if (tone) note.classList.add(tone);
  note.textContent = message;
  return note;
}

/** Fills the overlay's summary from a preview (as DOM text nodes only). */
export function renderAdminCatalogImportSummary(preview, filePath) {
  const summary = byId("admin-catalog-import-summary");
  if (!summary) return;
  const nodes = [
    summaryRow("Archivo:", fileNameOfPath(filePath)),
    summaryRow("Formato:", preview.format || "Admin"),
  ];
  if (preview.generatedAt) {
    nodes.push(summaryRow("Generado:", preview.generatedAt));
  }
  nodes.push(
    summaryRow("Origen:", describeOrigin(preview)),
    summaryRow("Destino:", describeDestination(preview)),
    summaryRow("Productos encontrados:", preview.totalCount),
    summaryRow("Nuevos:", preview.newCount),
    summaryRow("Se actualizaran:", preview.updateCount),
    summaryNote(preview.originMessage, preview.requiresOriginConfirmation ? "is-warning" : ""),
  );
  for (const blocker of preview.blockers ?? []) {
    nodes.push(summaryNote(blocker, "is-error"));
  }
  if (preview.updateCount > 0) {
    nodes.push(summaryNote(STOCK_REPLACED_NOTE, "is-warning"));
  }
  nodes.push(summaryNote(GRAMS_NOTE));
  summary.replaceChildren(...nodes);
}

function closeOverlay(choice) {
  const overlay = byId("admin-catalog-import-overlay");
  overlay?.classList.add("hidden");
  const pending = state.pendingChoice;
  state.pendingChoice = null;
  pending?.(choice);
}

export function closeAdminCatalogImportOverlay() {
  closeOverlay(false);
}

// Shows the overlay and answers the user's choice (true to import).
function askConfirmation(preview, filePath) {
  const overlay = byId("admin-catalog-import-overlay");
  const confirm = byId("admin-catalog-import-confirm-btn");
  const cancel = byId("admin-catalog-import-cancel-btn");
  if (!overlay || !confirm) {
    const confirmFn = globalThis.confirm;
    return Promise.resolve(
      typeof confirmFn === "function" && Boolean(confirmFn("Importar los productos del catalogo Admin en el negocio activo?")),
    );
  }
  renderAdminCatalogImportSummary(preview, filePath);
  const blocked = (preview.blockers ?? []).length > 0;
  confirm.disabled = blocked;
  confirm.textContent = blocked ? "No se puede importar" : `Importar ${preview.totalCount} productos`;
  overlay.classList.remove("hidden");
  (blocked ? cancel : confirm)?.focus?.();
  return new Promise((resolve) => {
    state.pendingChoice?.(false);
    state.pendingChoice = resolve;
  });
}

async function goToSignIn() {
  const { redirectToLogin } = await import("../panel/panel_startup.js");
  redirectToLogin();
}

function describeResult(result) {
  if (result.ok) {
    return `Catalogo importado. Creados: ${result.createdCount}. Actualizados: ${result.updatedCount}.`;
  }
  let message = `Importacion parcial. Creados: ${result.createdCount}. Actualizados: ${result.updatedCount}. Errores: ${result.errorCount}.`;
  const codes = (result.failures ?? []).map((failure) => text(failure?.codigo)).filter(Boolean);
  if (codes.length > 0) {
    message += ` Codigos: ${codes.slice(0, 5).join(", ")}.`;
  }
  return message;
}

export async function handleAdminCatalogImportClick() {
  if (state.running) return;
  if (!canImport()) {
    setFeedback(NO_PERMISSION_MESSAGE);
    return;
  }
  setRunning(true);
  setFeedback("");
  try {
    const path = text(await pickDesktopFile());
    if (!path) return;
    if (!path.toLowerCase().endsWith(".json")) {
      setFeedback("Selecciona un archivo JSON exportado por Kestrova Admin.");
      return;
    }
    const catalog = parseAdminCatalogText(await readDesktopTextFile(path));
    const prepared = await prepareAdminCatalogImportForCurrentSession(catalog);
    if (!prepared?.ok) {
      if (prepared?.requiresLogin) {
        await goToSignIn();
      }
      throw new Error(text(prepared?.error) || "No se pudo preparar la importacion.");
    }
    if (!(await askConfirmation(prepared.preview, path))) return;
    setFeedback("Importando catalogo...", "info");
    const result = await importAdminCatalogForCurrentSession(catalog, {
      onProgress: (step, details) => {
        const describe = PROGRESS_MESSAGES[step];
        if (describe) setFeedback(describe(details), "info");
      },
    });
    if (result?.ok || result?.partial) {
      setFeedback(describeResult(result), result.ok ? "success" : "error");
      if (result.ok) {
        showAddProductToast("Catalogo de Admin importado correctamente.");
      } else {
        showAddProductToast("La importacion termino con productos no confirmados.", "error");
      }
    } else {
      if (result?.requiresLogin) {
        await goToSignIn();
      }
      throw new Error(text(result?.error) || GENERIC_IMPORT_ERROR);
    }
    if ((result.createdCount ?? 0) + (result.updatedCount ?? 0) > 0) {
      await panelScreens.refreshStock();
    }
  } catch (error) {
    console.error("No se pudo importar el catalogo Admin.", error);
    const message = text(error?.message) || GENERIC_IMPORT_ERROR;
    setFeedback(message);
    showAddProductToast(message, "error");
  } finally {
    setRunning(false);
  }
}

let escapeBound = false;

export function wireAdminCatalogImport() {
  byId("admin-catalog-import-btn")?.addEventListener("click", () => {
    void handleAdminCatalogImportClick();
  });
  byId("admin-catalog-import-confirm-btn")?.addEventListener("click", () => closeOverlay(true));
  byId("admin-catalog-import-cancel-btn")?.addEventListener("click", () => closeOverlay(false));
  const overlay = byId("admin-catalog-import-overlay");
  overlay?.addEventListener("click", (event) => {
    if (event.target === overlay) closeOverlay(false);
  });
  if (!escapeBound) {
    escapeBound = true;
    globalThis.document?.addEventListener("keydown", (event) => {
      const shown = byId("admin-catalog-import-overlay");
      if (event.key === "Escape" && shown && !shown.classList.contains("hidden")) {
        event.preventDefault();
        closeOverlay(false);
      }
    });
  }
  refreshAdminCatalogImportAvailability();
}

registerPanelScreens({
  refreshAdminCatalogImportAvailability,
  wireScreenEvents: wireAdminCatalogImport,
});
