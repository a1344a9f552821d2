// The stock screen: the catalogue with its stock, in-place stock corrections, deletion, the
// product detail with its editor and label, the summary filters and the stock PDF report. The
// feedback line is hidden in the PC layout, so every outcome the counter must see is a toast.

import { openBarcodeLabelOverlay } from "../scanning/barcode-generator.js";
import { getStockTableColumnVisibility, putStockTableColumnVisibility } from "../core/storage/db.js";
import { saveDesktopReportPdfToDirectory } from "../bridges/desktop_report_pdf.js";
import { dom } from "../core/page/dom.js";
import {
  canCurrentUserEditProducts,
  canCurrentUserSeeStock,
  isCurrentSessionLocalOnly,
  isCurrentUserOwner,
} from "../panel/panel_access.js";
import { formatCurrency, iconOnly } from "../panel/panel_format.js";
import { notifyPdfSaveCanceled, showAddProductToast, showPdfSavedResult } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { getDesktopPrinterSettings } from "../printer/printer_settings.js";
import { createNarrowingCatalogSearch, prepareCatalogSearchIndex } from "./productSearch.js";
import {
  deleteProduct,
  listProductsForCurrentKiosco,
  loadAuthoritativeProductForEdit,
  updateProductDetails,
  updateProductStock,
} from "./products.js";
import { canSellByGramsForUser, normalizeProductSaleType } from "./product_sale_type.js";
import {
  SORT_ALPHABETICAL,
  SORT_LOW_STOCK,
  buildStockReportRequest,
  computeStockView,
  isStockInputDirty,
  normalizeLowStockThreshold,
  normalizeSortMode,
  prepareStockSortKeys,
  readThresholdInput,
  sortModeStorageKey,
  summarizeStock,
  summaryFilterQuestion,
  thresholdStorageKey,
  wholeStock,
} from "./stock_view.js";
import { appendStockTableRows, renderStockDetail, renderStockTable, setStockFeedback } from "../panel/ui.js";
import { text } from "../core/values.js";

const state = {
  threshold: 5,
  sortMode: SORT_LOW_STOCK,
  summaryFilter: "default",
  collapsed: false,
  showCode: false,
  showPurchasePrice: false,
  pending: new Map(),
  selectedId: null,
  lastShown: [],
  exporting: false,
  bulkSaving: false,
  preferencesLoaded: false,
  loading: null,
  // A failed load leaves whatever list was there (or none): the next screen that needs the
  // catalogue tries again instead of selling from an empty or stale list.
  lastLoadFailed: false,
  editToken: 0,
};

function byId(id) {
  return dom[id.replace(/-+([a-zA-Z0-9])/g, (_, c) => c.toUpperCase())] ?? globalThis.document?.getElementById(id) ?? null;
}

// Every search keystroke redraws the summary and the switches. A text or attribute written
// again with the same value is still a change to the engine, which then repaints it together
// with the list as one large area: only what differs is written.
function setText(node, value) {
  if (node && node.textContent !== value) node.textContent = value;
}

function setAttr(node, name, value) {
  if (node && node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function user() {
  return panelState.currentUser;
}

function tenantId() {
  return text(user()?.tenantId) || text(user()?.kioscoId) || text(user()?.businessId);
}

function products() {
  return Array.isArray(panelState.allStockProducts) ? panelState.allStockProducts : [];
}

function toast(message, tone = "success") {
  if (message) {
    showAddProductToast(message, tone);
  }
}

async function goToLogin() {
  const { redirectToLogin } = await import("../panel/panel_startup.js");
  redirectToLogin();
}

export function getStockScreenState() {
  return { ...state, pending: new Map(state.pending) };
}

// ---------------------------------------------------------------------------------------------
// Loading.

export function isStockListLoaded() {
  return Array.isArray(panelState.allStockProducts);
}

// One load at a time: the sale screen, the stock screen and the start may all ask at once. A
// fresh load never joins one under way, which may have read the catalogue before a change: it
// follows it, and later callers join the fresh one.
export function loadStockProducts({ fresh = false } = {}) {
  if (state.loading && !fresh) {
    return state.loading;
  }
  const previous = state.loading;
  const load = (async () => {
    try {
      if (previous) {
        await previous.catch(() => {});
      }
      let list;
      try {
        list = await listProductsForCurrentKiosco();
      } catch (error) {
        state.lastLoadFailed = true;
        throw error;
      }
      const loaded = Array.isArray(list) ? list : [];
      panelState.allStockProducts = loaded;
      state.lastLoadFailed = false;
      // The search tokens are folded once the screen drawn from this list is on screen, not
      // before: a keystroke that comes first folds what it needs itself.
      afterNextPaint(() => {
        prepareCatalogSearchIndex(loaded);
        void prepareStockSortKeys(loaded);
      });
      return loaded;
    } finally {
      if (state.loading === load) {
        state.loading = null;
      }
    }
  })();
  state.loading = load;
  return load;
}

// A task queued right away would run before the frame that shows the loaded list; one queued
// from that frame runs after it. A page that draws no frames (hidden) still gets the task.
function afterNextPaint(task) {
  let ran = false;
  const run = () => {
    if (!ran) {
      ran = true;
      task();
    }
  };
  globalThis.requestAnimationFrame?.(() => setTimeout(run, 0));
  setTimeout(run, 500);
}

// The list drawn again from the local catalogue after a synchronisation changed it: the search,
// the filters and the stock corrections typed in the table stay as they are, and nothing is
// asked of the cloud.
export async function redrawStockFromLocalCatalog() {
  const preferences = preferencesWhileLoading();
  try {
    await loadStockProducts({ fresh: true });
  } catch (error) {
    console.warn("No se pudo cargar el stock:", error?.message ?? error);
    await preferences;
    return;
  }
  await preferences;
  applyStockFilters();
}

export async function ensureStockProductsLoaded() {
  if (isStockListLoaded() && !state.lastLoadFailed) {
    return panelState.allStockProducts;
  }
  return loadStockProducts();
}

export async function refreshStock() {
  const preferences = preferencesWhileLoading();
  state.pending.clear();
  try {
    await loadStockProducts();
  } catch (error) {
    console.warn("No se pudo cargar el stock:", error?.message ?? error);
    if (!isStockListLoaded()) {
      panelState.allStockProducts = [];
    }
    setStockFeedback("No se pudo cargar el stock.", "error");
    toast("No se pudo cargar el stock.", "error");
  }
  await preferences;
  applyStockFilters();
  Promise.resolve(panelScreens.refreshGlobalSyncStatusBar()).catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// Preferences.

async function ensurePreferencesLoaded() {
  if (!state.preferencesLoaded) {
    await initializeStockSummaryControls(user());
  }
}

// The screen's preferences are read while the catalogue loads, not before it: the list waits
// for neither. The caller awaits the answer before drawing, so a failure still reaches it.
function preferencesWhileLoading() {
  const preferences = ensurePreferencesLoaded();
  preferences.catch(() => {});
  return preferences;
}

export async function initializeStockSummaryControls(sessionUser = user()) {
  state.preferencesLoaded = true;
  const store = storage();
  const thresholdKey = thresholdStorageKey(text(sessionUser?.tenantId) || text(sessionUser?.kioscoId) || text(sessionUser?.businessId));
  state.threshold = thresholdKey ? normalizeLowStockThreshold(store?.getItem(thresholdKey) ?? null) : 5;
  const sortKey = sortModeStorageKey(sessionUser);
  state.sortMode = sortKey ? normalizeSortMode(store?.getItem(sortKey)) : SORT_LOW_STOCK;
  state.showCode = false;
  state.showPurchasePrice = false;
  const tenant = text(sessionUser?.tenantId) || text(sessionUser?.kioscoId) || text(sessionUser?.businessId);
  if (tenant) {
    try {
      const record = await getStockTableColumnVisibility(tenant);
      state.showCode = record?.showCode === true;
      state.showPurchasePrice = record?.showPurchasePrice === true;
    } catch (error) {
      console.warn("No se pudo cargar la configuracion local de columnas de stock:", error?.message ?? error);
    }
  }
  const input = byId("stock-low-threshold-input");
  if (input) {
    input.value = String(state.threshold);
  }
  renderSortSwitch();
  renderColumnSwitches();
  renderSummary();
  scheduleStickyOffsets();
}

function storeThreshold() {
  const key = thresholdStorageKey(tenantId());
  if (!key) return;
  try {
    storage()?.setItem(key, String(state.threshold));
  } catch (error) {
    console.warn("No se pudo guardar el umbral de stock bajo:", error?.message ?? error);
  }
}

export function handleThresholdChange({ announce = true } = {}) {
  const input = byId("stock-low-threshold-input");
  const next = readThresholdInput(input?.value);
  const changed = next !== state.threshold;
  state.threshold = next;
  if (input) {
    input.value = String(next);
  }
  storeThreshold();
  applyStockFilters();
  if (changed && announce) {
    setStockFeedback(`Umbral de stock bajo actualizado a ${next}.`, "success");
  }
}

export function toggleStockSortMode() {
  state.sortMode = state.sortMode === SORT_ALPHABETICAL ? SORT_LOW_STOCK : SORT_ALPHABETICAL;
  const key = sortModeStorageKey(user());
  if (key) {
    try {
      storage()?.setItem(key, state.sortMode);
    } catch (error) {
      console.warn("No se pudo guardar el orden de stock:", error?.message ?? error);
    }
  }
  renderSortSwitch();
  applyStockFilters();
}

// The switch shows the order the list is in: by name, and not to be changed, for whoever may
// not see the stock.
function renderSortSwitch() {
  const button = byId("stock-sort-switch-btn");
  const seeStock = canCurrentUserSeeStock();
  const abc = !seeStock || state.sortMode === SORT_ALPHABETICAL;
  if (button) {
    if (button.disabled !== !seeStock) button.disabled = !seeStock;
    setAttr(button, "aria-checked", abc ? "true" : "false");
    button.classList.toggle("is-abc", abc);
    setAttr(button, "title", abc ? "Orden actual: ABC" : "Orden actual: menor stock");
    setAttr(button, "aria-label", abc ? "Cambiar orden a Menor stock" : "Cambiar orden a ABC");
  }
  byId("stock-sort-option-low")?.classList.toggle("is-active", !abc);
  byId("stock-sort-option-abc")?.classList.toggle("is-active", abc);
}

function renderColumnSwitches() {
  const owner = isCurrentUserOwner();
  const showPurchase = owner && state.showPurchasePrice;
  const code = byId("stock-column-code-switch");
  if (code) {
    if (code.checked !== state.showCode) code.checked = state.showCode;
    setAttr(code, "aria-label", state.showCode ? "Ocultar columna Código" : "Ver columna Código");
    setAttr(code.closest("label"), "title", state.showCode ? "Ocultar Código" : "Ver Código");
  }
  const purchase = byId("stock-column-purchase-price-switch");
  if (purchase) {
    if (purchase.checked !== showPurchase) purchase.checked = showPurchase;
    setAttr(purchase, "aria-label", showPurchase ? "Ocultar columna Precio de Compra" : "Ver columna Precio de Compra");
    setAttr(purchase.closest("label"), "title", showPurchase ? "Ocultar Precio de Compra" : "Ver Precio de Compra");
  }
  byId("stock-column-purchase-price-wrap")?.classList.toggle("hidden", !owner);
  byId("stock-column-code-head")?.classList.toggle("hidden", !state.showCode);
  byId("stock-column-purchase-price-head")?.classList.toggle("hidden", !showPurchase);
}

export async function handleColumnSwitchChange() {
  state.showCode = byId("stock-column-code-switch")?.checked === true;
  state.showPurchasePrice = isCurrentUserOwner() && byId("stock-column-purchase-price-switch")?.checked === true;
  renderColumnSwitches();
  applyStockFilters();
  const tenant = tenantId();
  if (!tenant) return;
  try {
    await putStockTableColumnVisibility(tenant, { showCode: state.showCode, showPurchasePrice: state.showPurchasePrice });
  } catch (error) {
    console.warn("No se pudo guardar la configuracion local de columnas de stock:", error?.message ?? error);
  }
}

// ---------------------------------------------------------------------------------------------
// Filters, table and summary.

// The search box is typed key by key: each key's search starts from the last key's matches.
const stockSearch = createNarrowingCatalogSearch();

export function applyStockFilters() {
  const list = products();
  const seeStock = canCurrentUserSeeStock();
  // Whoever may not see the stock must not read it from the rows' order or from which rows a
  // stock filter keeps: the list goes by name and every stock filter keeps all rows.
  const view = computeStockView(list, {
    search: dom.stockSearchInput?.value ?? "",
    category: dom.stockCategoryFilter?.value ?? "",
    summaryFilter: seeStock || state.summaryFilter === "default" ? state.summaryFilter : "all",
    threshold: state.threshold,
    sortMode: seeStock ? state.sortMode : SORT_ALPHABETICAL,
    searchWith: stockSearch,
  });
  const owner = isCurrentUserOwner();
  const mayEdit = seeStock && canCurrentUserEditProducts();
  state.lastShown = seeStock ? view.shown : [];
  drawStockRows(view.shown, {
    canEditStock: mayEdit,
    canDeleteStock: seeStock && owner,
    canViewStock: seeStock,
    warningThreshold: state.threshold,
    showCode: state.showCode,
    showPurchasePrice: owner && state.showPurchasePrice,
  });
  restorePendingInputs();
  renderColumnSwitches();
  renderSortSwitch();
  updateStockBulkSaveButtonState();
  renderSummary(new Date());
  scheduleStickyOffsets();
  if (state.selectedId) {
    const selected = view.filtered.find((product) => text(product?.id) === state.selectedId);
    if (selected) {
      drawDetail(selected);
    } else {
      closeStockDetail();
    }
  }
  return view;
}

// A long view (the whole catalogue) is drawn a part at a time: the first rows at once, more as
// the list is scrolled towards its end, so the counter's keys are never held up by rows nobody
// has looked at yet. Every row of the view is still "shown" (the PDF holds them all).
export const STOCK_ROWS_PER_DRAW = 100;
const drawn = { rows: [], count: 0, options: null };

function drawStockRows(rows, options) {
  drawn.rows = rows;
  drawn.options = options;
  drawn.count = Math.min(rows.length, STOCK_ROWS_PER_DRAW);
  renderStockTable(rows.slice(0, drawn.count), options);
  globalThis.requestAnimationFrame?.(() => {
    holdStockListHeight();
    drawMoreStockRowsIfNear();
  });
}

// The first-10 view keeps the tallest box it has drawn: a key that leaves fewer rows would
// otherwise make the page shorter, and the engine repaints the whole window for that instead
// of the rows alone. Read in the frame's callback, where the layout is due anyway.
function holdStockListHeight() {
  const wrap = dom.stockTableBody?.closest?.(".stock-table-wrap");
  if (!wrap || dom.stockPanel?.classList.contains("hidden")) {
    return;
  }
  if (state.summaryFilter !== "default") {
    if (wrap.style.minHeight) wrap.style.minHeight = "";
    return;
  }
  const height = wrap.offsetHeight;
  if (height > (Number.parseFloat(wrap.style.minHeight) || 0)) {
    wrap.style.minHeight = `${height}px`;
  }
}

export function drawMoreStockRows() {
  if (drawn.count >= drawn.rows.length) {
    return false;
  }
  const next = drawn.rows.slice(drawn.count, drawn.count + STOCK_ROWS_PER_DRAW);
  appendStockTableRows(next, drawn.options);
  drawn.count += next.length;
  restorePendingInputs();
  return true;
}

function drawMoreStockRowsIfNear() {
  const body = dom.stockTableBody;
  if (!body || dom.stockPanel?.classList.contains("hidden") || drawn.count >= drawn.rows.length) {
    return;
  }
  const viewport = globalThis.innerHeight || 800;
  if (body.getBoundingClientRect().bottom - viewport < viewport) {
    drawMoreStockRows();
  }
}

// A row drawn again keeps the text the counter typed and has not saved yet.
function restorePendingInputs() {
  const body = dom.stockTableBody;
  if (!body || state.pending.size === 0) return;
  for (const input of body.querySelectorAll("input[data-stock-input-id]")) {
    const id = input.dataset.stockInputId;
    if (state.pending.has(id)) {
      input.value = state.pending.get(id);
      body.querySelector(`button[data-save-stock-id="${CSS.escape(id)}"]`)?.classList.add("is-dirty");
    }
  }
}

function renderSummary(when) {
  const summary = summarizeStock(products(), state.threshold);
  const set = (id, value) => setText(byId(id), value);
  set("stock-summary-total", `Total: ${summary.total}`);
  // The two stock counts are stock figures: not shown to whoever may not see the stock.
  const seeStock = canCurrentUserSeeStock();
  set("stock-summary-zero", seeStock ? `Sin stock: ${summary.zero}` : "");
  set("stock-summary-low", seeStock ? `Stock bajo: ${summary.low}` : "");
  byId("stock-summary-zero")?.classList.toggle("hidden", !seeStock);
  byId("stock-summary-low")?.classList.toggle("hidden", !seeStock);
  const tip = `Stock bajo: entre 1 y ${state.threshold} unidades.`;
  const low = byId("stock-summary-low");
  setAttr(low, "title", tip);
  setAttr(low, "aria-label", `Ver productos con stock bajo. ${tip}`);
  if (when) {
    set("stock-summary-updated-at", `Actualizado: ${when.toLocaleString("es-AR")}`);
  }
  for (const pill of globalThis.document?.querySelectorAll?.("[data-stock-summary-filter]") ?? []) {
    pill.classList.toggle("is-active", pill.dataset.stockSummaryFilter === state.summaryFilter);
  }
}

export function chooseSummaryFilter(filter) {
  const question = summaryFilterQuestion(filter, state.threshold);
  if (!question) return false;
  const ask = globalThis.confirm;
  if (typeof ask === "function" && ask.call(globalThis, question) !== true) {
    return false;
  }
  state.summaryFilter = filter;
  applyStockFilters();
  return true;
}

const EYE_OFF_ICON =
  '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 3l18 18M10.6 5.1A10.8 10.8 0 0 1 12 5c6.5 0 10 7 10 7a17.6 17.6 0 0 1-3.2 4.1M6.6 6.6C3.9 8.4 2 12 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6M9.9 9.9a3 3 0 0 0 4.2 4.2"/></svg>';

function setCollapsed(collapsed) {
  state.collapsed = collapsed;
  const card = byId("stock-summary-panel");
  card?.classList.toggle("is-collapsed", collapsed);
  byId("stock-summary-body")?.classList.toggle("hidden", collapsed);
  const title = byId("stock-summary-collapsed-title");
  if (title) {
    title.classList.toggle("hidden", !collapsed);
    title.innerHTML = collapsed ? `${EYE_OFF_ICON}<span>Ver Filtros de stock</span>` : "";
  }
  const toggle = byId("stock-summary-toggle-btn");
  if (toggle) {
    const label = collapsed ? "Ver filtros de stock" : "Ocultar filtros de stock";
    toggle.setAttribute("aria-label", label);
    toggle.title = label;
    toggle.setAttribute("aria-expanded", collapsed ? "false" : "true");
    toggle.innerHTML = collapsed ? EYE_OFF_ICON : iconOnly("eye");
  }
  scheduleStickyOffsets();
}

export function expandStockSummary() {
  setCollapsed(false);
}

function handleSummaryCardActivation(event) {
  if (event.type === "keydown" && event.key !== "Enter" && event.key !== " ") return;
  const target = event.target;
  const pill = target?.closest?.("[data-stock-summary-filter]");
  if (pill) {
    event.preventDefault();
    chooseSummaryFilter(pill.dataset.stockSummaryFilter);
    return;
  }
  if (target?.closest?.("#stock-summary-toggle-btn")) {
    if (event.type === "click") setCollapsed(!state.collapsed);
    return;
  }
  if (target?.closest?.("button, input, select, a, label, textarea")) return;
  if (event.type === "keydown") event.preventDefault();
  setCollapsed(!state.collapsed);
}

// Reading the bars' sizes lays the page out, and a custom property set on the root restyles the
// whole page: a redraw of the table (every search keystroke), the summary card opened or closed
// and entering the screen read them in their own frame, where the page is laid out anyway, and
// the properties are written only when an offset moved.
let stickyOffsetsQueued = false;

function scheduleStickyOffsets() {
  if (typeof globalThis.requestAnimationFrame !== "function") {
    updateStickyOffsets();
    return;
  }
  if (stickyOffsetsQueued) return;
  stickyOffsetsQueued = true;
  globalThis.requestAnimationFrame(() => {
    stickyOffsetsQueued = false;
    updateStickyOffsets();
  });
}

function setRootProperty(root, name, value) {
  if (root.style.getPropertyValue(name) !== value) {
    root.style.setProperty(name, value);
  }
}

function updateStickyOffsets() {
  const doc = globalThis.document;
  const root = doc?.documentElement;
  if (!root?.style) return;
  const actions = doc.querySelector(".top-actions");
  let summaryTop = 122;
  if (actions) {
    const top = Number.parseFloat(globalThis.getComputedStyle?.(actions)?.top ?? "");
    summaryTop = Math.round((Number.isFinite(top) ? top : 66) + actions.getBoundingClientRect().height + 10);
  }
  const card = byId("stock-summary-panel");
  const filtersTop = doc.querySelector(".stock-filters") && card ? Math.round(summaryTop + card.getBoundingClientRect().height + 8) : summaryTop + 70;
  setRootProperty(root, "--stock-sticky-summary-top", `${summaryTop}px`);
  setRootProperty(root, "--stock-sticky-filters-top", `${filtersTop}px`);
}

// ---------------------------------------------------------------------------------------------
// Rows: inline stock, save, delete.

function findLoaded(id) {
  return products().find((product) => text(product?.id) === text(id)) ?? null;
}

function mergeProduct(updated) {
  if (!updated?.id) return;
  const list = products();
  const index = list.findIndex((product) => text(product?.id) === text(updated.id));
  if (index >= 0) list[index] = updated;
}

function handleStockInput(event) {
  const input = event.target?.closest?.("input[data-stock-input-id]");
  if (!input) return;
  const id = input.dataset.stockInputId;
  const product = findLoaded(id);
  const dirty = isStockInputDirty(input.value, product);
  const button = dom.stockTableBody?.querySelector(`button[data-save-stock-id="${CSS.escape(id)}"]`);
  button?.classList.toggle("is-dirty", dirty);
  if (dirty) {
    state.pending.set(id, input.value);
  } else {
    state.pending.delete(id);
  }
  updateStockBulkSaveButtonState();
}

// The refusal of a stock reduction by an employee, with what was tried.
export function stockReductionAlertText(result) {
  const name = text(result?.productName) || text(result?.productCode) || "el producto";
  const current = Number(result?.currentStock);
  const attempted = Number(result?.attemptedStock);
  const values =
    result?.currentStock !== undefined && result?.attemptedStock !== undefined && Number.isFinite(current) && Number.isFinite(attempted)
      ? `Stock actual: ${current}. Valor intentado: ${attempted}.`
      : "No se pudo determinar el valor actual o intentado.";
  const registration =
    result?.incidentLogged === true
      ? 'Se registró el incidente en ACTIVIDAD PRODUCTOS con acción "Reducción de stock".'
      : "No se pudo registrar el incidente en cloud en este momento.";
  return `No puedes reducir stock para ${name}. ${values}\n${registration}`;
}

function showReductionRefusal(result) {
  globalThis.alert?.(stockReductionAlertText(result));
  toast(text(result?.error) || "No tienes permiso para reducir stock.", "error");
}

function progressToasts(labels) {
  return (step) => {
    const label = labels[step];
    if (label) toast(label, "success");
  };
}

const EDIT_PROGRESS = { updating_cloud: "Editando en cloud...", saving_local: "Cloud confirmo. Guardando localmente..." };

async function saveRowStock(id, button) {
  const input = dom.stockTableBody?.querySelector(`input[data-stock-input-id="${CSS.escape(id)}"]`);
  const raw = input ? input.value : state.pending.get(id);
  button?.classList.add("btn-loading");
  if (button) button.disabled = true;
  try {
    const result = await updateProductStock(id, raw, { onProgress: progressToasts(EDIT_PROGRESS) });
    if (!result?.ok) {
      if (result?.conflict) {
        Promise.resolve(panelScreens.refreshGlobalSyncStatusBar()).catch(() => {});
      }
      if (result?.reason === "stock_reduction_not_allowed") {
        showReductionRefusal(result);
      } else {
        toast(text(result?.error) || "No se pudo guardar el stock.", "error");
      }
      setStockFeedback(text(result?.error) || "No se pudo guardar el stock.", "error");
      if (result?.requiresLogin) await goToLogin();
      return false;
    }
    state.pending.delete(id);
    mergeProduct(result.product);
    setStockFeedback(text(result.message), "success");
    toast(text(result.message) || "Stock actualizado.", "success");
    applyStockFilters();
    return true;
  } catch (error) {
    console.warn("No se pudo guardar el stock:", error?.message ?? error);
    toast("No se pudo guardar el stock.", "error");
    setStockFeedback("No se pudo guardar el stock.", "error");
    return false;
  } finally {
    button?.classList.remove("btn-loading");
    if (button?.isConnected) button.disabled = false;
  }
}

const DELETE_PROGRESS = { deleting_cloud: "Eliminando en cloud...", deleting_local: "Cloud confirmo. Eliminando localmente..." };

async function deleteRow(id, button) {
  const product = findLoaded(id);
  const name = text(product?.name ?? product?.nombre) || "este producto";
  const ask = globalThis.confirm;
  if (typeof ask === "function" && ask.call(globalThis, `Eliminar ${name}? Esta accion no se puede deshacer.`) !== true) {
    return false;
  }
  const original = button?.innerHTML;
  if (button) {
    button.textContent = "Eliminando...";
    button.disabled = true;
  }
  setStockFeedback("Eliminando producto...", "success");
  try {
    const result = await deleteProduct(id, {
      onProgress: (step) => {
        if (DELETE_PROGRESS[step]) setStockFeedback(DELETE_PROGRESS[step], "success");
      },
    });
    if (!result?.ok) {
      if (result?.confirmationRequired) {
        Promise.resolve(panelScreens.refreshGlobalSyncStatusBar()).catch(() => {});
      }
      const message = text(result?.error) || "No se pudo eliminar el producto.";
      setStockFeedback(message, "error");
      toast(message, "error");
      if (result?.requiresLogin) {
        await goToLogin();
        return false;
      }
      await refreshStock();
      return false;
    }
    setStockFeedback(text(result.message), "success");
    toast(text(result.message) || "Producto eliminado.", "success");
    await refreshStock();
    return true;
  } catch (error) {
    console.warn("No se pudo eliminar el producto:", error?.message ?? error);
    setStockFeedback("No se pudo eliminar el producto.", "error");
    toast("No se pudo eliminar el producto.", "error");
    await refreshStock();
    return false;
  } finally {
    if (button?.isConnected) {
      button.innerHTML = original ?? "";
      button.disabled = false;
    }
  }
}

function handleTableClick(event) {
  const target = event.target;
  const save = target?.closest?.("button[data-save-stock-id]");
  if (save) {
    void saveRowStock(save.dataset.saveStockId, save);
    return;
  }
  const remove = target?.closest?.("button[data-delete-stock-id]");
  if (remove) {
    void deleteRow(remove.dataset.deleteStockId, remove);
    return;
  }
  if (target?.closest?.("input, button, select, a")) return;
  const row = target?.closest?.("tr[data-stock-row-id]");
  if (row) openStockDetail(row.dataset.stockRowId);
}

// ---------------------------------------------------------------------------------------------
// Floating bulk save.

export function updateStockBulkSaveButtonState() {
  const button = dom.floatingStockSaveBtn;
  if (!button) return;
  const stockShown = dom.stockPanel && !dom.stockPanel.classList.contains("hidden");
  const mayEdit = canCurrentUserEditProducts();
  button.classList.toggle("hidden", !(stockShown && mayEdit));
  const count = state.pending.size;
  button.disabled = state.bulkSaving || count === 0;
  button.title = count > 0 ? `Guardar cambios de stock (${count} ${count === 1 ? "pendiente" : "pendientes"})` : "Guardar cambios de stock";
}

export async function saveAllPendingStock() {
  if (state.pending.size === 0) {
    toast("No hay cambios de stock pendientes.", "error");
    setStockFeedback("No hay cambios de stock pendientes.", "error");
    return { saved: 0, total: 0 };
  }
  state.bulkSaving = true;
  updateStockBulkSaveButtonState();
  const ids = [...state.pending.keys()];
  let saved = 0;
  let firstError = "";
  let alerted = false;
  for (const id of ids) {
    const input = dom.stockTableBody?.querySelector(`input[data-stock-input-id="${CSS.escape(id)}"]`);
    const raw = input ? input.value : state.pending.get(id);
    if (raw === undefined) {
      firstError ||= "No se encontro uno de los cambios pendientes.";
      continue;
    }
    try {
      const result = await updateProductStock(id, raw);
      if (result?.ok) {
        saved += 1;
        state.pending.delete(id);
        mergeProduct(result.product);
      } else {
        firstError ||= text(result?.error);
        if (result?.reason === "stock_reduction_not_allowed" && !alerted) {
          alerted = true;
          showReductionRefusal(result);
        }
      }
    } catch (error) {
      firstError ||= text(error?.message);
    }
  }
  state.bulkSaving = false;
  const total = ids.length;
  let message;
  if (saved === total) {
    message = `Se guardaron ${saved} cambio(s) de stock.`;
  } else if (saved > 0) {
    message = `Se guardaron ${saved} de ${total} cambio(s). ${firstError}`.trim();
  } else {
    message = firstError || "No se pudieron guardar los cambios de stock.";
  }
  setStockFeedback(message, saved > 0 ? "success" : "error");
  toast(message, saved === total ? "success" : "error");
  if (saved > 0) applyStockFilters();
  updateStockBulkSaveButtonState();
  return { saved, total };
}

// ---------------------------------------------------------------------------------------------
// Product detail.

function setDetailText(id, value) {
  const node = byId(id);
  if (node) node.textContent = value;
}

function fillOptions(select, placeholder, names) {
  if (!select) return;
  const doc = select.ownerDocument;
  const options = [new doc.defaultView.Option(placeholder, "")];
  for (const name of Array.isArray(names) ? names : []) {
    const label = text(name);
    if (label) options.push(new doc.defaultView.Option(label, label));
  }
  select.replaceChildren(...options);
}

export function renderStockDetailEditCategoryOptions(names = panelState.currentBusinessCategories) {
  fillOptions(byId("stock-detail-edit-category"), "Selecciona una categoria", names);
}

export function updateStockDetailSaleTypeControls() {
  const select = byId("stock-detail-edit-sale-type");
  const grams = byId("stock-detail-edit-grams-per-unit");
  if (!canSellByGramsForUser(user()) && select) {
    select.value = "unidad";
  }
  const byGrams = select?.value === "gramos";
  byId("stock-detail-edit-grams-row")?.classList.toggle("hidden", !byGrams);
  if (grams) {
    grams.disabled = !byGrams;
    if (byGrams && (!grams.value || Number(grams.value) === 0)) grams.value = "1000";
  }
}

// The dialog's own refusals show in the dialog, where the person is looking: a page toast or
// the stock screen's line would sit under its backdrop.
function setDetailFeedback(message) {
  const node = byId("stock-detail-feedback");
  if (!node) return;
  node.textContent = message ?? "";
}

function drawDetail(product) {
  setDetailFeedback("");
  const seeStock = canCurrentUserSeeStock();
  renderStockDetail(product, { maskStock: !seeStock });
  setDetailText("stock-detail-price", formatCurrency(product?.price ?? product?.precioVenta));
  setDetailText("stock-detail-provider-cost", formatCurrency(product?.providerCost ?? product?.precioCompra));
  byId("stock-detail-edit-actions")?.classList.toggle("hidden", !canCurrentUserEditProducts());
  byId("stock-detail-readonly")?.classList.remove("hidden");
  byId("stock-detail-edit-form")?.classList.add("hidden");
  fillEditForm(product);
}

function fillEditForm(product) {
  const set = (id, value) => {
    const node = byId(id);
    if (node) node.value = value;
  };
  set("stock-detail-edit-name", text(product?.name ?? product?.nombre));
  set("stock-detail-edit-stock", String(wholeStock(product)));
  set("stock-detail-edit-price", Number(product?.price ?? product?.precioVenta ?? 0).toFixed(2));
  set("stock-detail-edit-sale-type", normalizeProductSaleType(product));
  const gramsRaw = Math.trunc(Number(product?.gramosPorUnidad ?? product?.gramsPerUnit ?? 1000));
  set("stock-detail-edit-grams-per-unit", String(Number.isFinite(gramsRaw) && gramsRaw >= 1 ? gramsRaw : 1000));
  set("stock-detail-edit-provider-cost", Number(product?.providerCost ?? product?.precioCompra ?? 0).toFixed(2));
  const category = byId("stock-detail-edit-category");
  const wanted = text(product?.category ?? product?.categoria);
  if (category) {
    if (wanted && ![...category.options].some((option) => option.value === wanted)) {
      category.append(new category.ownerDocument.defaultView.Option(wanted, wanted));
    }
    category.value = wanted;
  }
  updateStockDetailSaleTypeControls();
}

export function openStockDetail(id) {
  const product = findLoaded(id);
  if (!product) return false;
  state.selectedId = text(id);
  drawDetail(product);
  dom.stockDetailPanel?.classList.remove("hidden");
  return true;
}

export function closeStockDetail() {
  state.selectedId = null;
  state.editToken += 1;
  for (const id of ["stock-detail-name", "stock-detail-barcode", "stock-detail-price", "stock-detail-provider-cost", "stock-detail-stock"]) {
    setDetailText(id, "-");
  }
  setDetailText("stock-detail-category", "Sin categoria");
  setDetailFeedback("");
  byId("stock-detail-edit-form")?.classList.add("hidden");
  dom.stockDetailPanel?.classList.add("hidden");
}

let detailToastTimer = null;
let detailToastHideTimer = null;

export function showStockDetailToast(message, tone = "success") {
  const node = byId("stock-detail-toast");
  if (!node) return;
  clearTimeout(detailToastTimer);
  clearTimeout(detailToastHideTimer);
  node.textContent = message;
  node.classList.toggle("is-error", tone === "error");
  node.classList.toggle("is-success", tone !== "error");
  node.classList.remove("hidden");
  node.classList.add("is-visible");
  detailToastTimer = setTimeout(() => {
    node.classList.remove("is-visible");
    detailToastHideTimer = setTimeout(() => node.classList.add("hidden"), 240);
  }, 2200);
}

function setButtonBusy(button, label) {
  if (!button) return () => {};
  const original = button.textContent;
  button.textContent = label;
  button.disabled = true;
  button.classList.add("is-loading");
  return () => {
    button.textContent = original;
    button.disabled = false;
    button.classList.remove("is-loading");
  };
}

function selectedForAction(selectionMessage) {
  if (!state.selectedId) {
    setStockFeedback(selectionMessage, "error");
    toast(selectionMessage, "error");
    return null;
  }
  const product = findLoaded(state.selectedId);
  if (!product) {
    setStockFeedback("No se encontro el producto seleccionado.", "error");
    toast("No se encontro el producto seleccionado.", "error");
  }
  return product;
}

export async function handleStockDetailEdit() {
  if (!canCurrentUserEditProducts()) {
    setStockFeedback("No tienes permisos para editar productos.", "error");
    toast("No tienes permisos para editar productos.", "error");
    return false;
  }
  const product = selectedForAction("Selecciona un producto para editar.");
  if (!product) return false;
  const local = isCurrentSessionLocalOnly();
  const restore = setButtonBusy(byId("stock-detail-edit-btn"), local ? "Cargando local..." : "Descargando Cloud...");
  setStockFeedback(
    local ? "Cargando el producto desde el catalogo local..." : "Descargando la version actual del producto desde Cloud...",
    "success",
  );
  const token = ++state.editToken;
  const selected = state.selectedId;
  try {
    const result = await loadAuthoritativeProductForEdit(selected);
    if (token !== state.editToken || selected !== state.selectedId) return false;
    if (!result?.ok) {
      const message = text(result?.error) || "No se pudo obtener la version actual del producto.";
      setStockFeedback(message, "error");
      setDetailFeedback(message);
      toast(message, "error");
      if (result?.requiresLogin) await goToLogin();
      return false;
    }
    mergeProduct(result.product);
    fillEditForm(result.product);
    byId("stock-detail-readonly")?.classList.add("hidden");
    byId("stock-detail-edit-actions")?.classList.add("hidden");
    byId("stock-detail-edit-form")?.classList.remove("hidden");
    setStockFeedback(local ? "Producto local listo para editar." : `Version ${result.syncVersion} descargada de Cloud.`, "success");
    byId("stock-detail-edit-name")?.focus({ preventScroll: true });
    return true;
  } catch (error) {
    console.warn("No se pudo obtener el producto:", error?.message ?? error);
    setDetailFeedback("No se pudo obtener la version actual del producto.");
    toast("No se pudo obtener la version actual del producto.", "error");
    return false;
  } finally {
    restore();
  }
}

export async function handleStockDetailSave(event) {
  event?.preventDefault?.();
  if (!canCurrentUserEditProducts()) {
    setStockFeedback("No tienes permisos para editar productos.", "error");
    toast("No tienes permisos para editar productos.", "error");
    return false;
  }
  const product = selectedForAction("Selecciona un producto para editar.");
  if (!product) return false;
  const value = (id) => byId(id)?.value ?? "";
  const details = {
    name: text(value("stock-detail-edit-name")),
    stock: value("stock-detail-edit-stock"),
    price: value("stock-detail-edit-price"),
    saleType: value("stock-detail-edit-sale-type") || "unidad",
    gramsPerUnit: value("stock-detail-edit-grams-per-unit"),
    providerCost: value("stock-detail-edit-provider-cost"),
    category: text(value("stock-detail-edit-category")),
  };
  const restore = setButtonBusy(byId("stock-detail-save-btn"), "Guardando...");
  setDetailFeedback("");
  try {
    const result = await updateProductDetails(product.id, details, { onProgress: progressToasts(EDIT_PROGRESS) });
    if (!result?.ok) {
      if (result?.reason === "stock_reduction_not_allowed") {
        showReductionRefusal(result);
      } else {
        showStockDetailToast("Error al editar", "error");
        toast(text(result?.error) || "Error al editar", "error");
      }
      setStockFeedback(text(result?.error) || "Error al editar", "error");
      setDetailFeedback(text(result?.error) || "Error al editar");
      if (result?.requiresLogin) await goToLogin();
      return false;
    }
    setStockFeedback(text(result.message), "success");
    showStockDetailToast("Producto editado", "success");
    toast(text(result.message) || "Producto editado", "success");
    closeStockDetail();
    await refreshStock();
    return true;
  } catch (error) {
    console.warn("No se pudo editar el producto:", error?.message ?? error);
    setDetailFeedback("Error al editar");
    showStockDetailToast("Error al editar", "error");
    toast("Error al editar", "error");
    return false;
  } finally {
    restore();
  }
}

export async function handleStockDetailBarcode() {
  const product = selectedForAction("Selecciona un producto para crear el código de barra.");
  if (!product) return false;
  const restore = setButtonBusy(dom.stockDetailCrearBarcodeBtn, "Procesando...");
  setStockFeedback("Creando código de barras para imprimir...", "success");
  try {
    const name = text(product.name ?? product.nombre);
    const code = text(product.barcode ?? product.codigo);
    if (!name || !code) {
      const message = "El producto no tiene nombre o código válido para generar la etiqueta.";
      setStockFeedback(message, "error");
      toast(message, "error");
      return false;
    }
    await openBarcodeLabelOverlay(code, name);
    return true;
  } catch (error) {
    console.warn("No se pudo cargar el generador de codigos de barras:", error?.message ?? error);
    setStockFeedback("No se pudo cargar el generador de codigos de barras.", "error");
    toast("No se pudo cargar el generador de codigos de barras.", "error");
    return false;
  } finally {
    restore();
  }
}

// ---------------------------------------------------------------------------------------------
// Stock PDF.

// The folder the owner chose for stock reports; empty lets the shell use its default folder.
function stockPdfFolder() {
  return text(getDesktopPrinterSettings()?.pdfOutputDirectories?.stock);
}

export async function handleStockPdfExport() {
  if (state.exporting) return null;
  if (!canCurrentUserSeeStock()) {
    setStockFeedback("No tienes permiso para ver el stock.", "error");
    toast("No tienes permiso para ver el stock.", "error");
    return null;
  }
  state.exporting = true;
  const button = byId("stock-print-pdf-btn");
  if (button) {
    button.textContent = "Guardando PDF...";
    button.disabled = true;
  }
  try {
    const request = buildStockReportRequest({
      rows: state.lastShown,
      updatedText: byId("stock-summary-updated-at")?.textContent ?? "",
      summaryFilter: state.summaryFilter,
      search: dom.stockSearchInput?.value ?? "",
      category: dom.stockCategoryFilter?.value ?? "",
      threshold: state.threshold,
      showCode: state.showCode,
      showPurchasePrice: isCurrentUserOwner() && state.showPurchasePrice,
    });
    const result = await saveDesktopReportPdfToDirectory(request, { outputDirectory: stockPdfFolder() });
    if (!result || result.canceled) {
      notifyPdfSaveCanceled();
      return result;
    }
    setStockFeedback(text(result.message) || "Reporte de stock guardado en PDF.", "success");
    showPdfSavedResult(result, "Reporte de stock guardado en PDF.");
    return result;
  } catch (error) {
    console.error("[ReportPDF] No se pudo exportar stock.", error);
    const message = `No se pudo exportar el stock en PDF. ${text(error?.message ?? error)}`.trim();
    setStockFeedback(message, "error");
    toast(message, "error");
    return null;
  } finally {
    state.exporting = false;
    if (button) {
      button.textContent = "Imprimir en PDF";
      button.disabled = false;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring.

// A reader typing into the search field ends each code with Enter: the code stays searched and
// selected, so the next code read replaces it instead of being glued after it.
export function handleStockSearchKeydown(event) {
  if (event?.key !== "Enter") {
    return;
  }
  event.preventDefault?.();
  event.target?.select?.();
}

function wireStockScreen() {
  globalThis.addEventListener?.("scroll", drawMoreStockRowsIfNear, { passive: true });
  dom.stockSearchInput?.addEventListener("input", () => applyStockFilters());
  dom.stockSearchInput?.addEventListener("keydown", handleStockSearchKeydown);
  dom.stockCategoryFilter?.addEventListener("change", () => applyStockFilters());
  const card = byId("stock-summary-panel");
  card?.addEventListener("click", handleSummaryCardActivation);
  card?.addEventListener("keydown", handleSummaryCardActivation);
  byId("stock-sort-switch-btn")?.addEventListener("click", toggleStockSortMode);
  byId("stock-column-code-switch")?.addEventListener("change", () => void handleColumnSwitchChange());
  byId("stock-column-purchase-price-switch")?.addEventListener("change", () => void handleColumnSwitchChange());
  byId("stock-print-pdf-btn")?.addEventListener("click", () => void handleStockPdfExport());
  const body = dom.stockTableBody;
  body?.addEventListener("click", handleTableClick);
  body?.addEventListener("input", handleStockInput);
  body?.addEventListener("change", handleStockInput);
  dom.floatingStockSaveBtn?.addEventListener("click", () => void saveAllPendingStock());
  const threshold = byId("stock-low-threshold-input");
  threshold?.addEventListener("change", () => handleThresholdChange({ announce: true }));
  threshold?.addEventListener("blur", () => handleThresholdChange({ announce: false }));
  byId("stock-detail-close-btn")?.addEventListener("click", closeStockDetail);
  byId("stock-detail-close-action-btn")?.addEventListener("click", closeStockDetail);
  byId("stock-detail-panel")?.addEventListener("click", (event) => {
    if (event.target === event.currentTarget) closeStockDetail();
  });
  byId("stock-detail-edit-btn")?.addEventListener("click", () => void handleStockDetailEdit());
  dom.stockDetailCrearBarcodeBtn?.addEventListener("click", () => void handleStockDetailBarcode());
  byId("stock-detail-edit-form")?.addEventListener("submit", (event) => void handleStockDetailSave(event));
  byId("stock-detail-edit-sale-type")?.addEventListener("change", updateStockDetailSaleTypeControls);
  globalThis.addEventListener?.("keydown", (event) => {
    if (event.key === "Escape" && dom.stockDetailPanel && !dom.stockDetailPanel.classList.contains("hidden")) {
      closeStockDetail();
    }
  });
}

registerPanelScreens({
  refreshStock,
  redrawStockFromLocalCatalog,
  applyStockFilters,
  isStockListLoaded,
  initializeStockSummaryControls,
  updateStockBulkSaveButtonState,
  renderStockDetailEditCategoryOptions,
  updateStockDetailSaleTypeControls,
  expandStockSummary,
  closeStockDetail,
  handleWindowResize: () => {
    updateStickyOffsets();
    drawMoreStockRowsIfNear();
    // Rows wrap differently in another width: the box held for them is measured again.
    const wrap = dom.stockTableBody?.closest?.(".stock-table-wrap");
    if (wrap?.style.minHeight) {
      wrap.style.minHeight = "";
      holdStockListHeight();
    }
  },
  wireScreenEvents: wireStockScreen,
});
