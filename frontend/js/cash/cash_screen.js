// The "Caja" screen: the open cash of the selected cash box (expected cash, counts, breakdown),
// the open sales with a filter by stock product, the open withdrawals and the closures of a
// chosen month. It loads and draws; the buttons' actions live in cash_actions.js and the detail
// overlays in cash_detail_overlays.js, both reached through the panel's seam.
//
// What the screen shows is kept in panelState (latestCashSnapshot, latestCashViewSnapshot,
// cashViewSelection) so the actions read the same records the owner is looking at.

import {
  buildCashViewSnapshot,
  cashSessionFacts,
  getCashSnapshotForToday,
  invalidateCashRuntimeCache,
  resolveCashActionPolicy,
  resolveInitialCashView,
  validateCashViewSelection,
} from "./cash.js";
import { browserOnline, monthNameOf } from "./cash_scope.js";
import { filterOpenCashSalesByProduct, stockCodesFromItems } from "./openCashProductFilter.js";
import { getOldestCashClosureCreatedAt, getSaleItemsBySaleId, listPendingCustomSales } from "../core/storage/db.js";
import { dom } from "../core/page/dom.js";
import { getOpenFiadoSales } from "../fiado/fiado.js";
import { getCachedTenantEmployees } from "../staff/panel_employees.js";
import { buildCashEmployeeCardId, formatCurrency, iconOnly } from "../panel/panel_format.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { filterCatalogProducts, resolveCatalogProductSelection } from "../products/productSearch.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { syncPendingCustomSales, syncPendingSales } from "../sales/sales.js";
import {
  clearCashFeedback,
  drawMoreCashTableRows,
  renderCashClosureStatus,
  renderCashClosuresTable,
  renderCashMovementsTable,
  renderCashSalesTable,
  renderCashScopeLabel,
  renderCashSummary,
  setCashFeedback,
} from "../panel/ui.js";
import { lower, text } from "../core/values.js";

export const SHIFT_ENDED_MESSAGE = "El turno seleccionado ya no esta activo. Se muestra el resumen de todas las cajas.";
export const LOADING_ROW_TEXT = "Cargando datos de caja...";
export const FILTER_HINT = "Elegí un producto del catálogo para filtrar las ventas de caja abierta.";
const FILTER_SUGGESTION_LIMIT = 8;
const PENDING_CUSTOM_READ_LIMIT = 500;

// Page state of the screen besides the three records in panelState.
export const cashScreenState = {
  cashSensitiveMasked: true,
  activeCashTable: "sales",
  cashClosuresSelectedMonthKey: "",
  cashSelectedProductId: "",
  cashProductFilterRequestToken: 0,
  snapshotToken: 0,
};

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

function currentUser() {
  return panelState.currentUser ?? null;
}

function userFacts(user = currentUser()) {
  return cashSessionFacts(user);
}

function isOwner(user = currentUser()) {
  return userFacts(user).role === "empleador";
}

function errorText(error) {
  return text(error?.message ?? error);
}

async function goToSignIn() {
  const { redirectToLogin } = await import("../panel/panel_startup.js");
  redirectToLogin();
}

export function isCashProfitMasked() {
  return cashScreenState.cashSensitiveMasked === true;
}

// ---------------------------------------------------------------------------------------------
// Loading rows.

function loadingRow(colspan) {
  const row = globalThis.document.createElement("tr");
  const cell = globalThis.document.createElement("td");
  cell.className = "empty-row cash-loading-row";
  cell.colSpan = colspan;
  const spinner = globalThis.document.createElement("span");
  spinner.className = "spinner";
  spinner.setAttribute("aria-hidden", "true");
  cell.append(spinner, LOADING_ROW_TEXT);
  row.append(cell);
  return row;
}

function showLoadingRows() {
  const owner = isOwner();
  dom.cashSalesTableBody?.replaceChildren(loadingRow(owner ? 7 : 6));
  dom.cashClosuresTableBody?.replaceChildren(loadingRow(owner ? 8 : 7));
  byId("cash-sales-table-wrap")?.classList.add("is-loading");
  byId("cash-closures-table-wrap")?.classList.add("is-loading");
}

function clearLoadingClasses() {
  byId("cash-sales-table-wrap")?.classList.remove("is-loading");
  byId("cash-closures-table-wrap")?.classList.remove("is-loading");
}

// ---------------------------------------------------------------------------------------------
// Refresh.

async function uploadPendingCloudSales(facts) {
  if (isDesktopOfflineMode() || !browserOnline()) {
    return;
  }
  for (const upload of [syncPendingSales, syncPendingCustomSales]) {
    try {
      const answer = await upload();
      if (answer?.ok && Number(answer.syncedCount ?? answer.migratedCount ?? 0) > 0) {
        invalidateCashRuntimeCache({ tenantId: facts.tenantId });
      }
    } catch (error) {
      console.warn("No se pudieron subir ventas pendientes antes de actualizar caja:", errorText(error));
    }
  }
}

async function loadOpenFiadoSales(facts) {
  if (!facts.tenantId || isDesktopOfflineMode()) {
    return [];
  }
  try {
    const answer = await getOpenFiadoSales({ scope: "all", sessionRole: facts.role });
    if (answer?.ok) {
      return Array.isArray(answer.sales) ? answer.sales : [];
    }
    if (answer?.requiresLogin) {
      await goToSignIn();
      return [];
    }
    console.warn("No se pudieron cargar ventas FIADO para caja:", answer?.error);
  } catch (error) {
    console.warn("No se pudieron cargar ventas FIADO para caja:", errorText(error));
  }
  return [];
}

function instantMs(value) {
  // A text is read as new Date(text) reads it, without making the date.
  const ms = typeof value === "string" ? Date.parse(value) : new Date(value ?? 0).getTime();
  return Number.isFinite(ms) ? ms : 0;
}

/** The screen's snapshot: the cash snapshot with the open FIADO sales merged in, newest first. */
export function mergeFiadoSalesIntoSnapshot(snapshot, fiadoSales) {
  const fiado = (Array.isArray(fiadoSales) ? fiadoSales : []).map((sale) => ({ ...sale, recordType: "fiado", isFiado: true }));
  const sales = [...(Array.isArray(snapshot?.sales) ? snapshot.sales : []), ...fiado];
  // Each row's instant is read once: a busy day's sort compares its thousands of rows many times.
  // The snapshot's rows come newest first already; with no FIADO rows among them there is
  // usually nothing to sort.
  const times = sales.map((sale) => instantMs(sale?.createdAt));
  if (times.some((ms, index) => index > 0 && ms > times[index - 1])) {
    const keyed = sales.map((sale, index) => ({ sale, ms: times[index] }));
    keyed.sort((a, b) => b.ms - a.ms);
    return { ...snapshot, fiadoSales: fiado, sales: keyed.map((entry) => entry.sale) };
  }
  return { ...snapshot, fiadoSales: fiado, sales };
}

// A refresh that fails after an action keeps the action's message (a close that succeeded must
// still say so) and adds that the view could not be refreshed; otherwise the error is the line.
const REFRESH_FAILED_SUFFIX = "No se pudo refrescar la vista automaticamente.";

function showRefreshFailure(message, preserveFeedback) {
  const line = dom.cashFeedback;
  const kept = preserveFeedback ? text(line?.textContent) : "";
  if (kept && line) {
    const success = line.style.color === "var(--accent)";
    setCashFeedback(`${kept} ${REFRESH_FAILED_SUFFIX} ${message}`.trim(), success ? "success" : "error");
    return;
  }
  setCashFeedback(message, "error");
}

async function refreshCashPanelUnguarded({ forceShiftRefresh = false, preserveFeedback = false } = {}) {
  const firstLoad = !panelState.latestCashSnapshot;
  if (firstLoad) {
    showLoadingRows();
  }
  if (!preserveFeedback) {
    clearCashFeedback();
  }
  if (dom.closeShiftBtn) {
    dom.closeShiftBtn.disabled = false;
  }
  // The desktop-offline start does not fill the month list: the first refresh does.
  if (byId("cash-closures-month-select") && byId("cash-closures-month-select").dataset.monthsReady !== "true") {
    await initializeCashClosuresMonthFilter();
  }
  const facts = userFacts();
  await uploadPendingCloudSales(facts);

  let result;
  try {
    result = await getCashSnapshotForToday({
      closuresMonthKey: cashScreenState.cashClosuresSelectedMonthKey,
      forceShiftRefresh,
    });
  } catch (error) {
    result = { ok: false, error: errorText(error) || "No se pudo cargar la caja." };
  }
  if (!result?.ok) {
    if (firstLoad) {
      renderCashSalesTable([], { canViewProfit: isOwner() });
      renderCashClosuresTable([], { canViewProfit: isOwner() });
      clearLoadingClasses();
    }
    if (result?.requiresLogin) {
      await goToSignIn();
      return result;
    }
    showRefreshFailure(text(result?.error) || "No se pudo cargar la caja.", preserveFeedback);
    return result;
  }

  const fiadoSales = await loadOpenFiadoSales(facts);
  const snapshot = mergeFiadoSalesIntoSnapshot(result, fiadoSales);
  panelState.latestCashSnapshot = snapshot;
  cashScreenState.snapshotToken += 1;
  renderCashSnapshot(snapshot);
  if (snapshot.shiftDetailWarning && !text(dom.cashFeedback?.textContent)) {
    setCashFeedback(snapshot.shiftDetailWarning, "error");
  }
  if (cashScreenState.cashSelectedProductId) {
    void fillLocalProductCodes();
  }
  if (firstLoad) {
    clearLoadingClasses();
  }
  void updateCustomPendingAlert();
  try {
    const pending = panelScreens.refreshGlobalSyncStatusBar();
    pending?.then?.(undefined, (error) => console.warn("No se pudo refrescar la barra de sincronizacion:", errorText(error)));
  } catch (error) {
    console.warn("No se pudo refrescar la barra de sincronizacion:", errorText(error));
  }
  return { ok: true };
}

/**
 * Reloads and redraws the screen. Never rejects: whatever fails (the snapshot, a store read, a
 * bug in a drawing step) is shown in the feedback line, and what was drawn before stays.
 */
export async function refreshCashPanel(options = {}) {
  try {
    return await refreshCashPanelUnguarded(options ?? {});
  } catch (error) {
    console.error("No se pudo actualizar la caja:", error);
    clearLoadingClasses();
    const detail = errorText(error);
    showRefreshFailure(detail ? `No se pudo actualizar la caja: ${detail}` : "No se pudo actualizar la caja.", options?.preserveFeedback === true);
    return { ok: false, error: detail };
  }
}

// ---------------------------------------------------------------------------------------------
// Drawing.

export function renderCashSnapshot(snapshot, { preserveCashViewTabs = false } = {}) {
  if (!snapshot) {
    return;
  }
  const user = currentUser();
  const owner = isOwner(user);
  const asked = panelState.cashViewSelection ?? resolveInitialCashView(user);
  const selection = validateCashViewSelection(asked, user, snapshot.activeEmployeeShifts ?? snapshot.summary?.activeEmployeeShifts);
  if (lower(asked?.kind) === "employee" && selection.kind !== "employee") {
    setCashFeedback(SHIFT_ENDED_MESSAGE, "error");
  }
  const view = buildCashViewSnapshot(snapshot, selection, user);
  panelState.cashViewSelection = selection;
  panelState.latestCashViewSnapshot = view;

  renderPrivacyToggle();
  renderCashScopeLabel(view.scopeLabel, view.scopeDescription);
  if (!preserveCashViewTabs) {
    renderCashShiftEmployeesCards(user);
  }
  const masked = owner && isCashProfitMasked();
  renderCashSummary(view.summary, { maskProfit: masked, maskCost: masked });
  renderCashMovementsTable(view.movements);
  renderCashSalesOnly();

  if (snapshot.selectedClosuresMonthIsCurrent === false) {
    if (dom.cashClosureStatus) {
      dom.cashClosureStatus.textContent = `Mostrando historial de ${text(snapshot.selectedClosuresMonthLabel)}.`;
    }
  } else {
    renderCashClosureStatus(todayClosureOfView(snapshot, selection));
  }
  renderCashClosuresTable(monthClosures(snapshot), {
    canViewProfit: owner,
    maskProfit: !owner || isCashProfitMasked(),
    canManageRecords: owner,
  });

  const summary = view.summary ?? {};
  setHidden(byId("cash-detail-card-clickable"), !(Number(summary.customTotalAmount) > 0 || Number(summary.stockTotalAmount) > 0));
  renderCashMainActions(resolveCashActionPolicy(user, selection, view), view);
  renderCashTableTabs();
  if (dom.closeShiftBtn) {
    dom.closeShiftBtn.classList.add("hidden");
    dom.closeShiftBtn.setAttribute("aria-hidden", "true");
  }
  scheduleMoreCashRowsIfNear();
}

// The tables draw a page of rows at a time (ui.js); the shown table gets its next page while
// its end is less than a window's height below the window, so a tall window is filled and
// scrolling never reaches the end of what is drawn.
function shownCashTableBody() {
  const bodies = { sales: dom.cashSalesTableBody, movements: dom.cashMovementsTableBody, closures: dom.cashClosuresTableBody };
  return bodies[cashScreenState.activeCashTable] ?? null;
}

export function drawMoreCashRowsIfNear() {
  const body = shownCashTableBody();
  if (!body || byId("cash-panel")?.classList.contains("hidden") !== false) {
    return false;
  }
  const viewport = globalThis.innerHeight || 800;
  let drew = false;
  // A few pages at most per call: the next scroll or frame asks again.
  for (let page = 0; page < 5 && body.getBoundingClientRect().bottom - viewport < viewport; page += 1) {
    if (!drawMoreCashTableRows(body)) {
      break;
    }
    drew = true;
  }
  return drew;
}

function scheduleMoreCashRowsIfNear() {
  globalThis.requestAnimationFrame?.(() => drawMoreCashRowsIfNear());
}

/** Redraws what was last loaded, without loading (the panel calls it when the layout changes). */
export function renderLoadedCashSnapshot(options = {}) {
  if (panelState.latestCashSnapshot) {
    renderCashSnapshot(panelState.latestCashSnapshot, options ?? {});
  }
}

// The whole month's closures visible to the user, whatever cash box tab is selected.
// The status line speaks of the person whose box is on show: on one person's tab that person's
// newest closure of today (the owner closing their own box says nothing of an employee's), on the
// summary the business's newest.
function todayClosureOfView(snapshot, selection) {
  const closure = snapshot.todayClosure ?? null;
  const kind = lower(selection?.kind);
  const person = text(selection?.userId);
  if (!closure || (kind !== "owner" && kind !== "employee") || !person) {
    return closure;
  }
  const today = text(closure.dateKey);
  return monthClosures(snapshot).find((row) => text(row.dateKey) === today && (text(row.userId) || text(row.scopeKey)) === person) ?? null;
}

function monthClosures(snapshot) {
  return Array.isArray(snapshot?.recentClosures) ? snapshot.recentClosures : [];
}

// ---------------------------------------------------------------------------------------------
// Sales table with the product filter.

function selectedProduct() {
  const id = cashScreenState.cashSelectedProductId;
  if (!id) {
    return null;
  }
  const list = Array.isArray(panelState.allStockProducts) ? panelState.allStockProducts : [];
  return list.find((product) => text(product?.id) === id) ?? null;
}

function productCode(product) {
  return text(product?.barcode) || text(product?.codigo);
}

function productName(product) {
  return text(product?.name) || text(product?.nombre) || "Producto";
}

/** The filter's status line for a filter result (or for no filter). */
export function describeProductFilterStatus(product, result) {
  if (!product) {
    return FILTER_HINT;
  }
  const count = result?.sales?.length ?? 0;
  const unknown = result?.unknownCount ?? 0;
  const detail =
    unknown > 0 ? `${unknown} venta(s) sin detalle de producto verificable.` : "Todas las ventas físicas disponibles fueron verificadas.";
  return `${count} venta(s) de ${productName(product)} en caja abierta. ${detail} CUSTOM y cobros FIADO no se cuentan como venta física.`;
}

export function renderCashSalesOnly() {
  const snapshot = panelState.latestCashSnapshot;
  const view = panelState.latestCashViewSnapshot;
  const rows = Array.isArray(view?.sales) ? view.sales : Array.isArray(snapshot?.sales) ? snapshot.sales : [];
  const owner = isOwner();
  const product = selectedProduct();
  const code = productCode(product);
  let shown = rows;
  let emptyMessage = "No hay ventas abiertas.";
  let result = null;
  if (product && code) {
    result = filterOpenCashSalesByProduct(rows, code);
    shown = result.sales;
    emptyMessage = "No hay ventas verificadas de este producto en caja abierta.";
  }
  renderCashSalesTable(shown, {
    canViewProfit: owner,
    maskProfit: owner && isCashProfitMasked(),
    canManageRecords: owner,
    emptyMessage,
  });
  const feedback = byId("cash-product-filter-feedback");
  if (feedback) {
    feedback.textContent = describeProductFilterStatus(product && code ? product : null, result);
  }
}

function setFilterFeedback(message) {
  const feedback = byId("cash-product-filter-feedback");
  if (feedback) {
    feedback.textContent = message;
  }
}

/**
 * Draws catalogue suggestions as buttons into a list. Names and codes are the catalogue's own
 * texts, so they are set as text, never as markup.
 */
export function renderProductSuggestions(container, products) {
  if (!container) {
    return;
  }
  const buttons = products.map((product) => {
    const button = globalThis.document.createElement("button");
    button.type = "button";
    button.className = "cash-product-suggestion";
    button.setAttribute("role", "option");
    button.dataset.productId = text(product?.id);
    button.textContent = `${productName(product)} (${productCode(product) || text(product?.id)})`;
    return button;
  });
  container.replaceChildren(...buttons);
  setHidden(container, buttons.length === 0);
}

export function catalogSuggestions(query) {
  return filterCatalogProducts(panelState.allStockProducts ?? [], query, { limit: FILTER_SUGGESTION_LIMIT, includeId: true });
}

function handleProductFilterInput() {
  cashScreenState.cashSelectedProductId = "";
  cashScreenState.cashProductFilterRequestToken += 1;
  setHidden(byId("cash-product-filter-clear"), true);
  const query = text(byId("cash-product-filter-input")?.value);
  renderProductSuggestions(byId("cash-product-filter-suggestions"), query ? catalogSuggestions(query) : []);
  renderCashSalesOnly();
}

export function selectCashFilterProduct(product) {
  if (!product) {
    return;
  }
  cashScreenState.cashSelectedProductId = text(product.id);
  cashScreenState.cashProductFilterRequestToken += 1;
  const input = byId("cash-product-filter-input");
  if (input) {
    input.value = `${productName(product)} (${productCode(product) || text(product.id)})`;
  }
  setHidden(byId("cash-product-filter-suggestions"), true);
  setHidden(byId("cash-product-filter-clear"), false);
  renderCashSalesOnly();
  void fillLocalProductCodes();
}

function handleProductFilterKeydown(event) {
  if (event.key === "Escape") {
    setHidden(byId("cash-product-filter-suggestions"), true);
    return;
  }
  if (event.key !== "Enter" || cashScreenState.cashSelectedProductId) {
    return;
  }
  event.preventDefault();
  const answer = resolveCatalogProductSelection(panelState.allStockProducts ?? [], byId("cash-product-filter-input")?.value);
  if (answer.status === "selected") {
    selectCashFilterProduct(answer.product);
  } else if (answer.status === "ambiguous") {
    setFilterFeedback("Hay varias coincidencias. Elegí un producto de la lista.");
  } else {
    setFilterFeedback("No se encontró ese producto en el catálogo.");
  }
}

function handleProductSuggestionClick(event) {
  const button = event.target?.closest?.("[data-product-id]");
  if (!button) {
    return;
  }
  const id = button.dataset.productId;
  const product = (panelState.allStockProducts ?? []).find((entry) => text(entry?.id) === id);
  selectCashFilterProduct(product);
}

export function clearCashProductFilter() {
  cashScreenState.cashSelectedProductId = "";
  cashScreenState.cashProductFilterRequestToken += 1;
  const input = byId("cash-product-filter-input");
  if (input) {
    input.value = "";
  }
  setHidden(byId("cash-product-filter-suggestions"), true);
  setHidden(byId("cash-product-filter-clear"), true);
  renderCashSalesOnly();
}

// Local stock rows carry no product codes: read them from the stored sale items, one sale at a
// time, and stop as soon as a newer filter change or snapshot makes the work stale.
export async function fillLocalProductCodes() {
  const filterToken = cashScreenState.cashProductFilterRequestToken;
  const snapshotToken = cashScreenState.snapshotToken;
  const stale = () =>
    filterToken !== cashScreenState.cashProductFilterRequestToken || snapshotToken !== cashScreenState.snapshotToken;
  const rows = (panelState.latestCashSnapshot?.sales ?? []).filter(
    (row) =>
      row?.cashLocalSource !== false &&
      lower(row?.recordType || "stock") === "stock" &&
      row?.isFiadoPayment !== true &&
      !Array.isArray(row?.productCodes) &&
      text(row?.id),
  );
  for (const row of rows) {
    if (stale()) {
      return;
    }
    try {
      const items = await getSaleItemsBySaleId(text(row.id));
      if (Array.isArray(items) && items.length > 0) {
        row.productCodes = stockCodesFromItems(items);
      }
    } catch (error) {
      console.warn("No se pudieron consultar items locales de caja:", errorText(error));
    }
  }
  if (!stale()) {
    renderCashSalesOnly();
  }
}

// ---------------------------------------------------------------------------------------------
// Cash box tabs.

function employeeNames() {
  const names = new Map();
  for (const employee of getCachedTenantEmployees()) {
    const uid = text(employee?.uid) || text(employee?.id);
    const name = text(employee?.displayName) || text(employee?.username);
    if (uid && name) {
      names.set(uid, name);
    }
  }
  return names;
}

function boxTab({ id, title, subtitle, icon, selected, data }) {
  const button = globalThis.document.createElement("button");
  button.type = "button";
  button.className = "cash-employee-card";
  if (id) {
    button.id = id;
  }
  for (const [key, value] of Object.entries(data)) {
    button.dataset[key] = value;
  }
  const iconSlot = globalThis.document.createElement("span");
  iconSlot.className = "cash-employee-card-icon";
  iconSlot.innerHTML = iconOnly(icon);
  const strong = globalThis.document.createElement("strong");
  strong.textContent = title;
  const small = globalThis.document.createElement("span");
  small.className = "cash-employee-card-subtitle";
  small.textContent = subtitle;
  button.append(iconSlot, strong, small);
  markTab(button, selected);
  return button;
}

function markTab(button, selected) {
  button.classList.toggle("is-selected", selected);
  button.setAttribute("aria-pressed", selected ? "true" : "false");
  if (selected) {
    button.setAttribute("aria-current", "page");
  } else {
    button.removeAttribute("aria-current");
  }
}

export function renderCashShiftEmployeesCards(user = currentUser()) {
  const wrap = dom.cashShiftEmployeesWrap ?? byId("cash-shift-employees-wrap");
  const grid = dom.cashShiftEmployeesGrid ?? byId("cash-shift-employees-grid");
  const layout = byId("cash-v2-layout");
  if (!isOwner(user)) {
    setHidden(wrap, true);
    grid?.replaceChildren();
    layout?.classList.add("cash-v2-layout-self");
    return;
  }
  layout?.classList.remove("cash-v2-layout-self");
  if (!grid) {
    return;
  }
  const selection = panelState.cashViewSelection ?? resolveInitialCashView(user);
  const kind = lower(selection?.kind);
  const names = employeeNames();
  const shifts = panelState.latestCashSnapshot?.activeEmployeeShifts ?? panelState.latestCashSnapshot?.summary?.activeEmployeeShifts ?? [];
  const employees = (Array.isArray(shifts) ? shifts : [])
    .filter((shift) => text(shift?.shiftId))
    .map((shift) => {
      const uid = text(shift.employeeUid);
      return { uid, name: names.get(uid) || uid || "Empleado" };
    })
    .sort((a, b) => a.name.localeCompare(b.name, "es"));
  const tabs = [
    boxTab({ title: "TODAS LAS CAJAS", subtitle: "Resumen de cajas abiertas", icon: "globe", selected: kind === "summary", data: { cashViewKind: "summary" } }),
    boxTab({ title: "CAJA EMPLEADOR", subtitle: "Caja propia", icon: "shop", selected: kind === "owner", data: { cashViewKind: "owner" } }),
    ...employees.map((employee) =>
      boxTab({
        id: buildCashEmployeeCardId(employee.uid),
        title: employee.name,
        subtitle: "Turno activo",
        icon: "user",
        selected: kind === "employee" && text(selection.userId) === employee.uid,
        data: { cashViewKind: "employee", employeeUid: employee.uid, employeeName: employee.name },
      }),
    ),
  ];
  grid.replaceChildren(...tabs);
}

function viewPersonKey(selection) {
  return `${lower(selection?.kind)}:${text(selection?.userId)}`;
}

function handleCashBoxTabClick(event) {
  const tab = event.target?.closest?.("[data-cash-view-kind]");
  const user = currentUser();
  if (!tab || !isOwner(user) || !panelState.latestCashSnapshot) {
    return;
  }
  const kind = tab.dataset.cashViewKind;
  const before = viewPersonKey(panelState.cashViewSelection);
  if (kind === "employee") {
    panelState.cashViewSelection = { kind: "employee", userId: tab.dataset.employeeUid, displayName: tab.dataset.employeeName };
  } else if (kind === "owner") {
    panelState.cashViewSelection = { kind: "owner", userId: userFacts(user).userId, displayName: "Caja empleador" };
  } else {
    panelState.cashViewSelection = { kind: "summary", userId: "", displayName: "Todas las cajas" };
  }
  for (const node of tab.parentElement?.querySelectorAll?.("[data-cash-view-kind]") ?? []) {
    markTab(node, node === tab);
  }
  // A message told of one person's box (a close, a start cash) is not another's.
  if (viewPersonKey(panelState.cashViewSelection) !== before) {
    clearCashFeedback();
  }
  renderCashSnapshot(panelState.latestCashSnapshot, { preserveCashViewTabs: true });
}

// ---------------------------------------------------------------------------------------------
// Table tabs.

const TABLE_TABS = [
  ["sales", "cash-sales-toggle-btn", "cash-sales-section", "Ventas abiertas"],
  ["movements", "cash-movements-toggle-btn", "cash-movements-section", "Movimientos de caja"],
  ["closures", "cash-closures-toggle-btn", "cash-closures-section", "Historial de cierres"],
];

function tableCounts() {
  const view = panelState.latestCashViewSnapshot;
  return {
    sales: Array.isArray(view?.sales) ? view.sales.length : 0,
    movements: Array.isArray(view?.movements) ? view.movements.length : 0,
    closures: monthClosures(panelState.latestCashSnapshot).length,
  };
}

export function renderCashTableTabs() {
  const active = cashScreenState.activeCashTable;
  const counts = tableCounts();
  for (const [name, buttonId, sectionId, label] of TABLE_TABS) {
    const button = byId(buttonId);
    const isActive = name === active;
    setHidden(byId(sectionId), !isActive);
    if (!button) {
      continue;
    }
    const count = globalThis.document.createElement("strong");
    count.textContent = String(counts[name]);
    const caption = globalThis.document.createElement("span");
    caption.textContent = label;
    button.replaceChildren(count, caption);
    button.classList.toggle("active", isActive);
    button.setAttribute("aria-selected", isActive ? "true" : "false");
    button.setAttribute("aria-pressed", isActive ? "true" : "false");
    button.setAttribute("aria-controls", sectionId);
  }
  setHidden(byId("cash-closures-filter-row"), active !== "closures");
}

function selectCashTable(name) {
  cashScreenState.activeCashTable = TABLE_TABS.some(([tab]) => tab === name) ? name : "sales";
  renderCashTableTabs();
  scheduleMoreCashRowsIfNear();
}

// ---------------------------------------------------------------------------------------------
// Privacy toggle.

const EYE_OFF_ICON = "eye-off";

export function renderPrivacyToggle() {
  const toggle = byId("cash-privacy-toggle");
  if (!toggle) {
    return;
  }
  if (!isOwner()) {
    setHidden(toggle, true);
    return;
  }
  const masked = isCashProfitMasked();
  const label = masked ? "Mostrar ganancias" : "Ocultar ganancias";
  toggle.innerHTML = `${iconOnly(masked ? EYE_OFF_ICON : "eye")}<span></span>`;
  toggle.querySelector("span").textContent = label;
  toggle.title = label;
  toggle.setAttribute("aria-label", label);
  toggle.setAttribute("aria-pressed", masked ? "false" : "true");
  setHidden(toggle, false);
}

export function toggleCashPrivacy() {
  if (!isOwner()) {
    return;
  }
  cashScreenState.cashSensitiveMasked = !cashScreenState.cashSensitiveMasked;
  if (panelState.latestCashSnapshot) {
    renderCashSnapshot(panelState.latestCashSnapshot, { preserveCashViewTabs: true });
  } else {
    renderPrivacyToggle();
  }
  redrawOpenDetailOverlays();
}

// The detail overlays register a redraw for the mask; until they load there is nothing open.
let detailMaskRedraw = () => undefined;

export function setCashDetailMaskRedraw(redraw) {
  detailMaskRedraw = typeof redraw === "function" ? redraw : () => undefined;
}

function redrawOpenDetailOverlays() {
  try {
    detailMaskRedraw();
  } catch (error) {
    console.warn("No se pudo redibujar el detalle de caja:", errorText(error));
  }
}

// ---------------------------------------------------------------------------------------------
// Month filter of the closures.

function monthKeyOf(date) {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}`;
}

function validMonthKey(key) {
  const match = /^(\d{4})-(\d{2})$/.exec(text(key));
  return Boolean(match) && Number(match[2]) >= 1 && Number(match[2]) <= 12;
}

export function monthLabel(key) {
  if (!validMonthKey(key)) {
    return "Mes actual";
  }
  const [year, month] = key.split("-").map(Number);
  const name = monthNameOf(new Date(year, month - 1, 1));
  return `${name} - ${year}`;
}

function timeOf(raw) {
  if (!raw) {
    return null;
  }
  const date = new Date(typeof raw === "object" && raw?.seconds ? raw.seconds * 1000 : raw);
  return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * The month options, newest first, from the earliest of the account's creation and the oldest
 * stored closure to the current month. A desktop-offline user record carries no creation time,
 * and a closure can be older than the account's record (a restored backup): either way last
 * month's closures stay reachable after midnight on the 1st.
 */
export function buildClosureMonthOptions(user, now = new Date(), { oldestClosureAt = null } = {}) {
  let created = now;
  for (const candidate of [timeOf(user?.accountCreatedAt ?? user?.createdAt), timeOf(oldestClosureAt)]) {
    if (candidate && candidate < created) {
      created = candidate;
    }
  }
  const keys = [];
  const cursor = new Date(now.getFullYear(), now.getMonth(), 1);
  const first = new Date(created.getFullYear(), created.getMonth(), 1);
  while (cursor >= first) {
    keys.push(monthKeyOf(cursor));
    cursor.setMonth(cursor.getMonth() - 1);
  }
  return keys.map((key) => ({ value: key, label: monthLabel(key) }));
}

async function oldestStoredClosureAt(user) {
  try {
    return await getOldestCashClosureCreatedAt(userFacts(user).tenantId);
  } catch (error) {
    console.warn("No se pudo leer el cierre mas antiguo:", errorText(error));
    return null;
  }
}

export async function initializeCashClosuresMonthFilter() {
  const select = byId("cash-closures-month-select");
  if (!select) {
    return;
  }
  const user = currentUser();
  const options = buildClosureMonthOptions(user, new Date(), { oldestClosureAt: await oldestStoredClosureAt(user) });
  select.replaceChildren(
    ...options.map(({ value, label }) => {
      const option = globalThis.document.createElement("option");
      option.value = value;
      option.textContent = label;
      return option;
    }),
  );
  select.dataset.monthsReady = "true";
  const current = monthKeyOf(new Date());
  const wanted = cashScreenState.cashClosuresSelectedMonthKey || current;
  select.value = options.some((option) => option.value === wanted) ? wanted : options[0]?.value ?? "";
}

function handleClosuresMonthChange(event) {
  const value = text(event.target?.value);
  const key = validMonthKey(value) ? value : monthKeyOf(new Date());
  if (key === (cashScreenState.cashClosuresSelectedMonthKey || monthKeyOf(new Date()))) {
    return;
  }
  cashScreenState.cashClosuresSelectedMonthKey = key;
  void refreshCashPanel();
}

// ---------------------------------------------------------------------------------------------
// Main actions.

export function renderCashMainActions(policy, view = panelState.latestCashViewSnapshot) {
  const summary = view?.summary ?? {};
  const selection = panelState.cashViewSelection ?? {};
  const refresh = dom.refreshCashBtn ?? byId("refresh-cash-btn");
  setHidden(refresh, !policy.showRefresh);

  const useMoney = dom.cashUseMoneyBtn ?? byId("cash-use-money-btn");
  if (useMoney) {
    const available = Number(summary.availableCashAmount) || 0;
    const employeeBoxBlocked = isOwner() && lower(selection.kind) === "employee" && (!browserOnline() || isDesktopOfflineMode());
    setHidden(useMoney, !policy.showUseMoney);
    useMoney.textContent = policy.useMoneyLabel;
    useMoney.disabled = !policy.showUseMoney || Math.round(available * 100) < 1 || employeeBoxBlocked;
    useMoney.title = employeeBoxBlocked
      ? "La caja de un empleado solo puede modificarse con conexion al servidor."
      : policy.showUseMoney
        ? `Disponible para retiro: ${formatCurrency(available)}`
        : "Esta accion no esta disponible para la vista seleccionada";
  }

  const editStart = dom.cashEditStartBtn ?? byId("cash-edit-start-btn");
  if (editStart) {
    setHidden(editStart, !policy.showEditStart);
    editStart.disabled = !policy.showEditStart || !policy.editStartAction;
    editStart.dataset.cashAction = policy.editStartAction || "";
  }

  const ownerActions = dom.cashOwnerActions ?? byId("cash-owner-actions");
  const closeButton = dom.closeMySalesBtn ?? byId("close-my-sales-btn");
  const hasClose = Boolean(policy.closeAction);
  setHidden(ownerActions, !hasClose);
  if (closeButton) {
    setHidden(closeButton, !hasClose);
    closeButton.dataset.cashAction = policy.closeAction || "";
    closeButton.textContent = policy.closeLabel || "CERRAR MI CAJA";
    closeButton.title = policy.closeLabel || "";
    // An employee whose close succeeded keeps the button disabled (the action sets it); a
    // redraw only enables it where a close is offered and none is running.
    if (!hasClose) {
      closeButton.disabled = true;
    } else if (!closeButton.classList.contains("btn-loading") && closeButton.dataset.cashCloseDone !== "true") {
      closeButton.disabled = false;
    }
    closeButton.classList.toggle("cash-action-start", policy.closeAction === "start_owner");
    closeButton.classList.toggle("cash-action-close", policy.closeAction !== "start_owner");
  }
}

// ---------------------------------------------------------------------------------------------
// Custom sales waiting for the cloud.

export function describePendingCustomSales(rows) {
  let pending = 0;
  let failed = 0;
  for (const row of Array.isArray(rows) ? rows : []) {
    const state = lower(row?.estado);
    if (state === "pending_retry" || state === "pending_custom_sync") {
      pending += 1;
    } else if (state === "failed_permanently" || state === "manual_recovery_required") {
      failed += 1;
    }
  }
  if (pending === 0 && failed === 0) {
    return "";
  }
  const parts = [];
  if (pending > 0) {
    parts.push(`${pending} venta(s) custom pendiente(s)`);
  }
  if (failed > 0) {
    parts.push(`${failed} custom con recuperacion manual`);
  }
  return `Atencion: ${parts.join(" y ")}. No impactan caja/metricas confirmadas hasta sincronizar.`;
}

export async function updateCustomPendingAlert() {
  const alert = byId("cash-custom-pending-alert");
  if (!alert) {
    return;
  }
  const facts = userFacts();
  if (isDesktopOfflineMode() || !facts.tenantId || facts.role !== "empleador") {
    setHidden(alert, true);
    return;
  }
  try {
    const rows = await listPendingCustomSales(facts.tenantId, { includeTerminal: true, limit: PENDING_CUSTOM_READ_LIMIT });
    const message = describePendingCustomSales(rows);
    alert.textContent = message;
    setHidden(alert, !message);
  } catch (error) {
    console.warn("No se pudo leer la cola de ventas custom:", errorText(error));
    setHidden(alert, true);
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring.

let wired = false;

export function wireCashScreen() {
  const doc = globalThis.document;
  if (!doc || wired) {
    return;
  }
  wired = true;
  globalThis.addEventListener?.("scroll", drawMoreCashRowsIfNear, { passive: true });
  byId("cash-shift-employees-grid")?.addEventListener("click", handleCashBoxTabClick);
  byId("cash-privacy-toggle")?.addEventListener("click", toggleCashPrivacy);
  for (const [name, buttonId] of TABLE_TABS) {
    byId(buttonId)?.addEventListener("click", () => selectCashTable(name));
  }
  byId("cash-closures-month-select")?.addEventListener("change", handleClosuresMonthChange);
  const filter = byId("cash-product-filter-input");
  filter?.addEventListener("input", handleProductFilterInput);
  filter?.addEventListener("keydown", handleProductFilterKeydown);
  byId("cash-product-filter-suggestions")?.addEventListener("click", handleProductSuggestionClick);
  byId("cash-product-filter-clear")?.addEventListener("click", clearCashProductFilter);
}

// Tests start from a screen that never loaded.
export function resetCashScreenState() {
  Object.assign(cashScreenState, {
    cashSensitiveMasked: true,
    activeCashTable: "sales",
    cashClosuresSelectedMonthKey: "",
    cashSelectedProductId: "",
    cashProductFilterRequestToken: 0,
    snapshotToken: 0,
  });
  panelState.latestCashSnapshot = null;
  panelState.latestCashViewSnapshot = null;
  panelState.cashViewSelection = null;
}

registerPanelScreens({
  refreshCashPanel,
  renderLoadedCashSnapshot,
  initializeCashClosuresMonthFilter,
  renderCashShiftEmployeesCards,
  handleWindowResize: () => {
    drawMoreCashRowsIfNear();
  },
  wireScreenEvents: wireCashScreen,
});
