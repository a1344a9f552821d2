// What still waits for the cloud, kept in sight and repairable: the status bar at the foot of
// the panel, the owner's conflicts dialog (device and cloud values side by side, one conflict at
// a time) and the sync centre of the configuration screen with its queue of custom sales. The
// bar and the centre read the local database only; the dialog asks the cloud through
// product_conflicts.js. Every value from a record reaches the page as text.

import { getUnsyncedSalesByKiosco, listPendingCustomSales } from "../core/storage/db.js";
import { getUnsyncedProductsByKiosco } from "../products/product_store.js";
import { updateCustomPendingAlert } from "../cash/cash_screen.js";
import { isCurrentUserOwner } from "../panel/panel_access.js";
import { formatDateForTable, formatMetricsCurrency, normalizeDate } from "../panel/panel_format.js";
import { showAddProductToast } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { isLocalOnlySession } from "../core/session/plan_runtime.js";
import { countEffectiveProductPendingOperations, listManualProductConflicts } from "../catalog/product_catalog_repository.js";
import {
  inspectManualProductConflict,
  isDeletionConflict,
  listManualConflictsForOwner,
  resolveManualProductConflict,
} from "./product_conflicts.js";
import { formatArgentinaDate } from "./product_sync_presentation.js";
import { SYNC_CENTER_LAST_SUCCESS_KEY } from "./product_sync_screens.js";
import { syncPendingCustomSales } from "../sales/sales.js";
import { setProductFeedbackError, setProductFeedbackSuccess } from "../panel/ui.js";
import { isRecord, lower, text } from "../core/values.js";

export const CUSTOM_PENDING_READ_LIMIT = 500;
export const LOCAL_MODE_SYNC_CENTER_TEXT = "La sincronizacion cloud no aplica en este modo local.";
export const SYNC_CENTER_LOAD_FAILED_TEXT = "No se pudo cargar pendientes de sincronizacion.";
export const NO_CUSTOM_PENDING_TEXT = "No hay pendientes custom.";
export const NO_CONFLICTS_TEXT = "no hay conflictos para resolver manualmente";
export const CLOUD_CHANGED_DECIDE_AGAIN =
  "Cloud cambio nuevamente. Revisa los valores actualizados y vuelve a decidir.";
const OWNER_ONLY_MESSAGE = "Solo el empleador puede resolver conflictos.";
const CUSTOM_TABLE_COLUMNS = 8;
const CUSTOM_PENDING_STATES = new Set(["pending_retry", "pending_custom_sync"]);
const CUSTOM_TERMINAL_STATES = new Set(["failed_permanently", "manual_recovery_required"]);

const PILLS = Object.freeze({
  products: ["global-sync-products-pending", "Productos"],
  sales: ["global-sync-sales-pending-link", "Ventas stock"],
  custom: ["global-sync-custom-pending-link", "Ventas custom"],
  failed: ["global-sync-custom-failed-link", "Fallas custom"],
  deletes: ["global-sync-deletes-link", "Eliminaciones"],
  conflicts: ["global-sync-conflicts-link", "Conflictos"],
});

// Page state.
const state = {
  manualConflictRows: [],
  manualConflictIndex: 0,
  previousManualConflictCount: null,
  resolvingManualConflict: false,
  globalSyncStatusRefreshInFlight: null,
  conflictLoadToken: 0,
};

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setText(id, value) {
  const node = byId(id);
  if (node) node.textContent = String(value);
}

function isShown(node) {
  return Boolean(node) && !node.classList.contains("hidden");
}

function currentTenantId() {
  const user = panelState.currentUser;
  return text(user?.tenantId) || text(user?.kioscoId);
}

function logged(prefix) {
  return (error) => console.warn(prefix, error?.message ?? error);
}

// A sale being composed or charged: the dialog must not cover the counter by itself.
export function isSaleInProgress() {
  const items = panelState.currentSaleItems;
  return (Array.isArray(items) && items.length > 0) || isShown(byId("sale-payment-overlay"));
}

function countCustom(rows) {
  let pending = 0;
  let failed = 0;
  for (const row of rows ?? []) {
    const estado = lower(row?.estado);
    if (CUSTOM_PENDING_STATES.has(estado)) pending += 1;
    else if (CUSTOM_TERMINAL_STATES.has(estado)) failed += 1;
  }
  return { pending, failed };
}

// ---------------------------------------------------------------------------------------------
// Status bar.

function writePills(values, conflictsLabel) {
  for (const [key, [id, label]] of Object.entries(PILLS)) {
    setText(id, `${label}: ${values[key]}`);
  }
  const conflicts = byId(PILLS.conflicts[0]);
  conflicts?.setAttribute("aria-label", conflictsLabel);
}

async function refreshStatusBarOnce() {
  const bar = byId("global-sync-status-bar");
  if (!bar || !byId(PILLS.products[0]) || !byId(PILLS.deletes[0])) {
    return { hasPending: false, unavailable: true };
  }
  const tenantId = currentTenantId();
  if (!panelState.currentUser || isLocalOnlySession(panelState.currentUser) || !tenantId) {
    bar.classList.add("hidden");
    return { hasPending: false };
  }
  try {
    const [products, sales, customRows, effectivePending, conflicts] = await Promise.all([
      getUnsyncedProductsByKiosco(tenantId),
      getUnsyncedSalesByKiosco(tenantId),
      listPendingCustomSales(tenantId, { includeTerminal: true, limit: CUSTOM_PENDING_READ_LIMIT }),
      countEffectiveProductPendingOperations(tenantId),
      listManualProductConflicts(tenantId),
    ]);
    const pendingDeleteCount = products.filter((product) => product?.pendingDelete === true).length;
    const pendingProductsCount = Math.max(products.length - pendingDeleteCount, Number(effectivePending) || 0);
    const pendingSalesCount = sales.filter((sale) => sale?.synced !== true).length;
    const custom = countCustom(customRows);
    const manualConflictCount = conflicts.length;
    const status = {
      hasPending: false,
      pendingProductsCount,
      pendingDeleteCount,
      pendingSalesCount,
      pendingCustomCount: custom.pending,
      failedCustomCount: custom.failed,
      manualConflictCount,
    };
    status.hasPending = [
      pendingProductsCount,
      pendingDeleteCount,
      pendingSalesCount,
      custom.pending,
      custom.failed,
      manualConflictCount,
    ].some((value) => value > 0);
    writePills(
      {
        products: pendingProductsCount,
        sales: pendingSalesCount,
        custom: custom.pending,
        failed: custom.failed,
        deletes: pendingDeleteCount,
        conflicts: manualConflictCount,
      },
      `Conflictos: ${manualConflictCount}. Click para resolverlos`,
    );
    bar.classList.toggle("has-warning", status.hasPending);
    bar.classList.toggle("has-error", custom.failed > 0);
    bar.classList.toggle("hidden", !status.hasPending);

    const previous = state.previousManualConflictCount;
    state.previousManualConflictCount = manualConflictCount;
    // Conflicts are the owner's to resolve, and never on top of a sale at the counter; the link
    // in the bar keeps them within reach.
    if (
      previous !== null &&
      manualConflictCount > previous &&
      !isShown(byId("sync-conflicts-overlay")) &&
      isCurrentUserOwner() &&
      !isSaleInProgress()
    ) {
      openManualConflictsOverlay().catch(logged("No se pudo abrir los conflictos:"));
    }
    return status;
  } catch (error) {
    console.warn("No se pudo contar pendientes de sincronizacion:", error?.message ?? error);
    writePills(
      { products: "-", sales: "-", custom: "-", failed: "-", deletes: "-", conflicts: "-" },
      "Conflictos no disponibles. Click para revisar",
    );
    bar.classList.remove("has-warning");
    bar.classList.add("has-error");
    bar.classList.remove("hidden");
    return { hasPending: false, unavailable: true };
  }
}

/** Counts what waits for the cloud and shows it in the bar; one refresh at a time per page. */
export function refreshGlobalSyncStatusBar() {
  if (state.globalSyncStatusRefreshInFlight) {
    return state.globalSyncStatusRefreshInFlight;
  }
  const run = refreshStatusBarOnce().finally(() => {
    state.globalSyncStatusRefreshInFlight = null;
  });
  state.globalSyncStatusRefreshInFlight = run;
  return run;
}

// ---------------------------------------------------------------------------------------------
// Conflicts dialog.

function setConflictButtonsDisabled(disabled) {
  for (const id of ["sync-conflict-keep-cloud-btn", "sync-conflict-keep-local-btn"]) {
    const button = byId(id);
    if (button) button.disabled = disabled;
  }
}

function setConflictFeedback(message) {
  setText("sync-conflicts-feedback", message ?? "");
}

function localOf(conflict) {
  if (isRecord(conflict?.localSnapshot)) return conflict.localSnapshot;
  return isRecord(conflict?.overlayPayload) ? conflict.overlayPayload : {};
}

function positiveVersion(value) {
  const number = Number(value);
  return Number.isInteger(number) && number >= 1 ? number : 0;
}

function versionText(value) {
  const version = positiveVersion(value);
  return version ? String(version) : "sin version";
}

function stockText(value) {
  const number = Number(value);
  return Number.isFinite(number) ? String(number) : "0";
}

function renderConflictLocal(conflict, index, count) {
  const local = localOf(conflict);
  const deletion = isDeletionConflict(conflict);
  const name = text(local.name) || text(local.nombre) || text(conflict.productCode) || text(local.codigo) || "-";
  setText("sync-conflict-product-name", name);
  setText("sync-conflict-local-stock", stockText(local.stock ?? 0));
  setText(
    "sync-conflict-local-version",
    positiveVersion(conflict.baseRemoteVersion) ? String(positiveVersion(conflict.baseRemoteVersion)) : versionText(local.syncVersion),
  );
  setText("sync-conflict-cloud-stock", "cargando...");
  setText("sync-conflict-cloud-version", "cargando...");
  setText("sync-conflict-position", `${index + 1} de ${count}`);
  setConflictFeedback("");
  setText("sync-conflict-keep-cloud-btn", deletion ? "Conservar producto" : "Conservar nube");
  setText("sync-conflict-keep-local-btn", deletion ? "Eliminar igualmente" : "Conservar dispositivo");
}

async function loadManualConflict() {
  const token = ++state.conflictLoadToken;
  let rows;
  try {
    rows = await listManualConflictsForOwner();
  } catch (error) {
    console.warn("No se pudo leer los conflictos:", error?.message ?? error);
    rows = [];
  }
  if (token !== state.conflictLoadToken) return;
  state.manualConflictRows = Array.isArray(rows) ? rows : [];
  if (state.manualConflictIndex >= state.manualConflictRows.length) {
    state.manualConflictIndex = 0;
  }
  const empty = state.manualConflictRows.length === 0;
  byId("sync-conflicts-empty")?.classList.toggle("hidden", !empty);
  byId("sync-conflicts-content")?.classList.toggle("hidden", empty);
  if (empty) {
    setConflictFeedback("");
    return;
  }
  const index = state.manualConflictIndex;
  const conflict = state.manualConflictRows[index];
  renderConflictLocal(conflict, index, state.manualConflictRows.length);
  setConflictButtonsDisabled(true);
  try {
    const inspected = await inspectManualProductConflict(conflict);
    if (token !== state.conflictLoadToken) return;
    if (inspected?.ok) {
      state.manualConflictRows[index] = inspected.conflict;
      const cloudProduct = inspected.cloudProduct;
      setText("sync-conflict-cloud-stock", cloudProduct ? stockText(cloudProduct.stock ?? 0) : "-");
      setText("sync-conflict-cloud-version", versionText(cloudProduct?.syncVersion));
    } else {
      setConflictFeedback(text(inspected?.error) || "No se pudo consultar Cloud.");
    }
  } catch (error) {
    if (token === state.conflictLoadToken) {
      setConflictFeedback(text(error?.message) || "No se pudo consultar Cloud.");
    }
  } finally {
    if (token === state.conflictLoadToken && !state.resolvingManualConflict) {
      setConflictButtonsDisabled(false);
    }
  }
}

/** Opens the dialog at the first conflict (the owner's only). */
export async function openManualConflictsOverlay() {
  const overlay = byId("sync-conflicts-overlay");
  if (!overlay) return false;
  if (!isCurrentUserOwner()) {
    showAddProductToast(OWNER_ONLY_MESSAGE, "error");
    return false;
  }
  overlay.classList.remove("hidden");
  state.manualConflictIndex = 0;
  await loadManualConflict();
  return true;
}

export function closeManualConflictsOverlay() {
  if (state.resolvingManualConflict) return false;
  state.conflictLoadToken += 1;
  byId("sync-conflicts-overlay")?.classList.add("hidden");
  return true;
}

/** Applies the owner's decision ("keep_cloud" or "keep_local") to the conflict on screen. */
export async function resolveCurrentManualConflict(decision) {
  const conflict = state.manualConflictRows[state.manualConflictIndex];
  if (!conflict || state.resolvingManualConflict) {
    return null;
  }
  state.resolvingManualConflict = true;
  setConflictButtonsDisabled(true);
  setConflictFeedback("Resolviendo...");
  const confirmingDeletion = isDeletionConflict(conflict) && decision === "keep_local";
  try {
    const result = await resolveManualProductConflict(conflict, decision);
    if (!result?.ok) {
      if (result?.reloadRequired) {
        await loadManualConflict();
      }
      if (confirmingDeletion) {
        setConflictFeedback(text(result?.error) || "Cloud cambio nuevamente.");
      } else {
        setConflictFeedback(result?.reloadRequired ? CLOUD_CHANGED_DECIDE_AGAIN : text(result?.error) || "No se pudo resolver el conflicto.");
      }
      return result;
    }
    state.manualConflictRows = state.manualConflictRows.filter((row) => row !== conflict);
    if (state.manualConflictIndex >= state.manualConflictRows.length) {
      state.manualConflictIndex = 0;
    }
    await loadManualConflict();
    await refreshGlobalSyncStatusBar().catch(logged("No se pudo refrescar la barra de sync:"));
    // The resolved product changed locally: the stock list shows its new values.
    Promise.resolve(panelScreens.refreshStock()).catch(logged("No se pudo refrescar el stock:"));
    return result;
  } catch (error) {
    console.warn("No se pudo resolver el conflicto:", error?.message ?? error);
    setConflictFeedback(text(error?.message) || "No se pudo resolver el conflicto.");
    return { ok: false, error: text(error?.message) || "No se pudo resolver el conflicto." };
  } finally {
    state.resolvingManualConflict = false;
    setConflictButtonsDisabled(false);
  }
}

// ---------------------------------------------------------------------------------------------
// Sync centre.

function tableMessageRow(body, message) {
  const doc = body.ownerDocument;
  const row = doc.createElement("tr");
  const cell = doc.createElement("td");
  cell.colSpan = CUSTOM_TABLE_COLUMNS;
  cell.className = "empty-row";
  cell.textContent = message;
  row.append(cell);
  body.replaceChildren(row);
}

function lastSuccessText(tenantId) {
  let stored = null;
  try {
    stored = globalThis.localStorage?.getItem(`${SYNC_CENTER_LAST_SUCCESS_KEY}::${tenantId || "unknown"}`) ?? null;
  } catch {
    stored = null;
  }
  const date = stored ? new Date(stored) : null;
  const valid = date && Number.isFinite(date.getTime());
  return `Ultima sincronizacion exitosa: ${valid ? formatArgentinaDate(date.toISOString()) : "-"}`;
}

function nextRetryText(value) {
  const ms = Number(value);
  return Number.isFinite(ms) && ms > 0 ? formatDateForTable(ms) : "-";
}

function retryCountText(value) {
  const number = Math.trunc(Number(value));
  return String(Number.isFinite(number) && number > 0 ? number : 0);
}

function customRow(doc, record) {
  const row = doc.createElement("tr");
  const ticketId = text(record.ticketId);
  const estado = lower(record.estado);
  const total = record.totalCustom ?? record.total ?? 0;
  const cells = [
    ticketId || "-",
    formatDateForTable(record.createdAt),
    formatMetricsCurrency(Number(total) || 0),
    text(record.estado) || "-",
    retryCountText(record.retryCount),
    nextRetryText(record.nextRetryAt),
    text(record.errorMessage) || text(record.lastErrorMessage) || "-",
  ];
  for (const value of cells) {
    const cell = doc.createElement("td");
    cell.textContent = value;
    row.append(cell);
  }
  const action = doc.createElement("td");
  if (ticketId && (CUSTOM_PENDING_STATES.has(estado) || CUSTOM_TERMINAL_STATES.has(estado))) {
    const button = doc.createElement("button");
    button.type = "button";
    button.className = "btn-ghost sync-center-retry-btn";
    button.setAttribute("data-sync-custom-retry-ticket", ticketId);
    button.textContent = "Reintentar";
    action.append(button);
  } else {
    action.textContent = "-";
  }
  row.append(action);
  return row;
}

export function renderSyncCenterCustomTable(records) {
  const body = byId("sync-center-custom-table-body");
  if (!body) return;
  const rows = Array.isArray(records) ? [...records] : [];
  if (rows.length === 0) {
    tableMessageRow(body, NO_CUSTOM_PENDING_TEXT);
    return;
  }
  const time = (record) => normalizeDate(record?.createdAt)?.getTime() ?? 0;
  rows.sort((a, b) => time(b) - time(a));
  body.replaceChildren(...rows.map((record) => customRow(body.ownerDocument, record)));
}

/** Redraws the owner's sync centre: counts, last success, custom queue and last result. */
export async function refreshSyncCenterPanel() {
  const panel = byId("config-section-sync");
  const body = byId("sync-center-custom-table-body");
  if (!panel || !body || !isCurrentUserOwner()) return null;
  if (isLocalOnlySession(panelState.currentUser)) {
    tableMessageRow(body, LOCAL_MODE_SYNC_CENTER_TEXT);
    return null;
  }
  const tenantId = currentTenantId();
  if (!tenantId) return null;
  try {
    const [products, sales, customRows] = await Promise.all([
      getUnsyncedProductsByKiosco(tenantId),
      getUnsyncedSalesByKiosco(tenantId),
      listPendingCustomSales(tenantId, { includeTerminal: true, limit: CUSTOM_PENDING_READ_LIMIT }),
    ]);
    const custom = countCustom(customRows);
    const counts = {
      productsPending: products.filter((product) => product?.pendingDelete !== true).length,
      salesPending: sales.filter((sale) => sale?.synced !== true).length,
      customPending: custom.pending,
      customFailed: custom.failed,
    };
    setText("sync-center-products-pending", counts.productsPending);
    setText("sync-center-sales-pending", counts.salesPending);
    setText("sync-center-custom-pending", counts.customPending);
    setText("sync-center-custom-failed", counts.customFailed);
    setText("sync-center-last-success", lastSuccessText(tenantId));
    renderSyncCenterCustomTable(customRows);
    await Promise.resolve(panelScreens.renderLatestProductSyncSummary()).catch(
      logged("No se pudo mostrar el ultimo resultado de sync:"),
    );
    return counts;
  } catch (error) {
    console.warn("No se pudo cargar el centro de sincronizacion:", error?.message ?? error);
    tableMessageRow(body, SYNC_CENTER_LOAD_FAILED_TEXT);
    return null;
  }
}

async function retryCustomSale(button) {
  const ticketId = text(button.getAttribute("data-sync-custom-retry-ticket"));
  if (!ticketId || button.disabled) return;
  button.disabled = true;
  button.classList.add("btn-loading");
  try {
    const result = await syncPendingCustomSales({ ticketIds: [ticketId], force: true });
    if (result?.ok === false) {
      setProductFeedbackError(text(result.error) || "No se pudo reintentar la venta custom.");
    } else {
      setProductFeedbackSuccess(`Reintento custom ejecutado para ticket ${ticketId}.`);
    }
  } catch (error) {
    setProductFeedbackError(text(error?.message) || "No se pudo reintentar la venta custom.");
  } finally {
    button.disabled = false;
    button.classList.remove("btn-loading");
    await Promise.allSettled([refreshGlobalSyncStatusBar(), refreshSyncCenterPanel(), updateCustomPendingAlert()]);
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring.

let wired = false;

export function wireSyncCenterEvents() {
  if (wired) return;
  wired = true;
  byId("global-sync-conflicts-link")?.addEventListener("click", (event) => {
    event.preventDefault?.();
    openManualConflictsOverlay().catch(logged("No se pudo abrir los conflictos:"));
  });
  byId("sync-conflicts-close-btn")?.addEventListener("click", () => closeManualConflictsOverlay());
  byId("sync-conflict-keep-cloud-btn")?.addEventListener("click", () => void resolveCurrentManualConflict("keep_cloud"));
  byId("sync-conflict-keep-local-btn")?.addEventListener("click", () => void resolveCurrentManualConflict("keep_local"));
  byId("sync-center-custom-table-body")?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-sync-custom-retry-ticket]");
    if (button) void retryCustomSale(button);
  });
}

/** What the page holds, for tests and support. */
export function getSyncCenterState() {
  return {
    manualConflictRows: state.manualConflictRows.slice(),
    manualConflictIndex: state.manualConflictIndex,
    previousManualConflictCount: state.previousManualConflictCount,
    resolvingManualConflict: state.resolvingManualConflict,
  };
}

// Tests start each case with a fresh page state.
export function resetSyncCenterState() {
  Object.assign(state, {
    manualConflictRows: [],
    manualConflictIndex: 0,
    previousManualConflictCount: null,
    resolvingManualConflict: false,
    globalSyncStatusRefreshInFlight: null,
  });
  state.conflictLoadToken += 1;
  wired = false;
}

registerPanelScreens({
  refreshGlobalSyncStatusBar,
  refreshSyncCenterPanel,
  closeSyncConflictsOverlay: closeManualConflictsOverlay,
  wireScreenEvents: wireSyncCenterEvents,
});
