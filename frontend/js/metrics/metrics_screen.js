// The metrics mode of the panel (owner only): the business's months as cards with their state,
// the ISO weeks of the selected month, generating, viewing and recomputing a month's report
// with a progress overlay, the loaded report's figures, and the background computation of the
// last closed week shortly after the panel starts.

import { buildClosureMonthOptions } from "../cash/cash_screen.js";
import { saveDesktopReportPdfToDirectory } from "../bridges/desktop_report_pdf.js";
import {
  METRIC_PERIOD_MONTH,
  buildMetricPeriod,
  checkMetricExistsInCloud,
  findOldestCashClosureTime,
  getMetricsRuntimeConfig,
  listCashClosuresForMetricPeriod,
  loadMetricForPeriod,
  loadMetricsCustomSalesSummary,
  loadMetricsFiadoSalesSummary,
  refreshMetricStockAlerts,
  resolveMetricAvailabilityForPeriod,
  runMetricsBackgroundSync,
} from "./metrics.js";
import { isEmployerRole } from "../panel/panel_access.js";
import {
  addDaysLocal,
  formatDateForTable,
  formatMetricsCurrency,
  formatQuantity,
  formatShortDateLocal,
  getIsoWeekInfoLocal,
  iconOnly,
  startOfIsoWeekLocal,
} from "../panel/panel_format.js";
import { notifyPdfSaveCanceled, showAddProductToast, showPdfSavedResult } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { getProductByBusinessCode } from "../products/product_store.js";
import { deleteProduct } from "../products/product_deletion.js";
import { renderMetricsPromotionRanking } from "../promotions/promotions_screen.js";
import { resolveConfiguredPdfOutputDirectory } from "../sales/sale_receipts.js";
import { text } from "../core/values.js";

export const METRICS_MONTH_PERIOD_TYPE = METRIC_PERIOD_MONTH;
export const METRICS_VIEW_HOLD_MS = 5000;
export const METRICS_HOLD_RESET_MS = 1500;
export const METRICS_BACKGROUND_DELAY_MS = 1200;
export const METRICS_SECTION_PREFS_PREFIX = "tivaran_metrics_sections";
// An old account has many months: their states are asked a few at a time, never all at once.
export const METRICS_MONTH_STATE_CONCURRENCY = 4;
export const METRICS_PROCESS_ROWS_LIMIT = 18;
export const METRICS_RANKING_ROWS = 20;
export const METRICS_STOCK_PREVIEW_LIMIT = 20;

const EMPTY_TEXT = "Aca veras metricas para mejorar tu negocio.";
const SECTION_FLAGS = Object.freeze(["dailyCharts", "topProducts", "topPerformance", "stockZero", "stockLow"]);
const METRICS_VIEWS = Object.freeze(["general", "products", "fiado", "custom", "promos"]);
const SOURCE_LABELS = Object.freeze({
  indexeddb_cache: "cache local",
  firebase_backup: "respaldo firebase",
  indexeddb_recalc: "recalculada",
  stock_refresh: "stock actualizado",
});

function freshState() {
  return {
    config: null,
    monthOptions: [],
    selectedMonthKey: "",
    monthStates: new Map(),
    monthWeeks: new Map(),
    weekSelections: new Map(),
    lastLoaded: null,
    loading: false,
    stockRefreshing: false,
    exporting: false,
    backgroundStarted: false,
    backgroundRunning: false,
    backgroundTimer: null,
    holdTimer: null,
    holdMonth: "",
    holdTriggered: false,
    holdAction: "",
    holdResetTimer: null,
    processRows: [],
    activeView: "general",
    stockRows: { zero: [], low: [], threshold: 5 },
    sectionFlags: Object.fromEntries(SECTION_FLAGS.map((flag) => [flag, false])),
  };
}

export const metricsScreenState = freshState();

// Tests start each case from a new page's state.
export function resetMetricsScreenState() {
  clearTimeout(metricsScreenState.backgroundTimer);
  clearTimeout(metricsScreenState.holdTimer);
  clearTimeout(metricsScreenState.holdResetTimer);
  Object.assign(metricsScreenState, freshState());
  lookedUpProducts = new Map();
}

// ---------------------------------------------------------------------------------------------
// Small helpers.

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function element(tag, properties = {}, children = []) {
  const node = globalThis.document.createElement(tag);
  for (const [name, value] of Object.entries(properties)) {
    if (name === "dataset") {
      Object.assign(node.dataset, value);
    } else if (name === "attributes") {
      for (const [attribute, attributeValue] of Object.entries(value)) {
        node.setAttribute(attribute, attributeValue);
      }
    } else {
      node[name] = value;
    }
  }
  node.append(...children);
  return node;
}

function currentUser() {
  return panelState.currentUser ?? null;
}

function isOwner() {
  return isEmployerRole(currentUser()?.role);
}

function tenantOf(user) {
  return text(user?.tenantId) || text(user?.kioscoId);
}

function pad(value) {
  return String(value).padStart(2, "0");
}

function monthKeyOf(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}`;
}

function currentMonthKey() {
  return monthKeyOf(new Date());
}

function parseMonthKey(key) {
  const match = /^(\d{4})-(\d{2})$/.exec(text(key));
  const year = Number(match?.[1]);
  const month = Number(match?.[2]);
  return match && year >= 1970 && year <= 9999 && month >= 1 && month <= 12 ? { year, month } : null;
}

export function metricsMonthLabel(key) {
  return buildMetricPeriod(METRICS_MONTH_PERIOD_TYPE, key)?.periodLabel ?? "Mes actual";
}

function isBusy() {
  return metricsScreenState.loading || metricsScreenState.stockRefreshing;
}

function hasMetrics() {
  return metricsScreenState.config?.enabled === true;
}

function ask(message) {
  const confirmFn = globalThis.confirm;
  return typeof confirmFn === "function" ? Boolean(confirmFn(message)) : false;
}

function setFeedback(message, kind = "error") {
  const node = byId("metrics-feedback");
  if (node) {
    node.textContent = message ?? "";
    node.style.color = kind === "success" ? "var(--accent)" : "var(--danger)";
  }
}

function setStatus(message) {
  const node = byId("metrics-status");
  if (node) {
    node.textContent = message ?? "";
  }
}

function showEmpty(message = EMPTY_TEXT) {
  const node = byId("metrics-empty");
  if (node) {
    node.textContent = message;
    node.classList.toggle("hidden", metricsScreenState.activeView !== "general");
  }
}

function hideEmpty() {
  byId("metrics-empty")?.classList.add("hidden");
}

export function metricsSourceLabel(source) {
  return SOURCE_LABELS[text(source)] ?? "sin fuente";
}

// Runs the worker over every item with at most `limit` running at once; answers in item order.
export async function mapWithConcurrencyLimit(items, limit, worker) {
  const list = [...items];
  const results = new Array(list.length);
  let next = 0;
  const lanes = Array.from({ length: Math.max(1, Math.min(limit, list.length)) }, async () => {
    while (next < list.length) {
      const index = next;
      next += 1;
      results[index] = await worker(list[index], index);
    }
  });
  await Promise.all(lanes);
  return results;
}

// ---------------------------------------------------------------------------------------------
// Configuration, preferences and shell.

export async function initializeMetricsRuntimeConfig({ force = false } = {}) {
  const user = currentUser();
  if (!isEmployerRole(user?.role)) {
    metricsScreenState.config = null;
    return null;
  }
  if (!force && metricsScreenState.config) {
    return metricsScreenState.config;
  }
  metricsScreenState.config = getMetricsRuntimeConfig(user);
  return metricsScreenState.config;
}

function sectionPrefsKey(user) {
  const tenant = tenantOf(user);
  return tenant ? `${METRICS_SECTION_PREFS_PREFIX}::${tenant}` : "";
}

export function loadMetricsSectionPreferences(user = currentUser()) {
  const flags = Object.fromEntries(SECTION_FLAGS.map((flag) => [flag, false]));
  const key = sectionPrefsKey(user);
  if (key) {
    try {
      const stored = JSON.parse(globalThis.localStorage?.getItem(key) ?? "null");
      for (const flag of SECTION_FLAGS) {
        flags[flag] = stored?.[flag] === true;
      }
    } catch {
      // Unreadable preferences leave every section off.
    }
  }
  metricsScreenState.sectionFlags = flags;
  return { ...flags };
}

export function saveMetricsSectionPreferences(user = currentUser()) {
  const key = sectionPrefsKey(user);
  if (!key) {
    return false;
  }
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(metricsScreenState.sectionFlags));
    return true;
  } catch {
    return false;
  }
}

export function initializeMetricsPanelShell() {
  setStatus("");
  setFeedback("");
  showEmpty(EMPTY_TEXT);
  const cards = byId("metrics-month-cards");
  cards?.replaceChildren(element("p", { className: "metrics-month-empty", textContent: "Cargando meses..." }));
  byId("metrics-weeks-list")?.replaceChildren();
  byId("metrics-weeks")?.classList.add("hidden");
  resetMetricsSummaries(false);
  closeProcessOverlay();
  applyMetricsSectionFlags();
  applyActiveView();
}

// ---------------------------------------------------------------------------------------------
// Months and weeks.

export function buildMetricsMonthOptions(user, now = new Date(), { oldestClosureAt = null } = {}) {
  return buildClosureMonthOptions(user, now, { oldestClosureAt })
    .map((option) => buildMetricPeriod(METRICS_MONTH_PERIOD_TYPE, option.value))
    .filter(Boolean);
}

// Every ISO week with at least one day in the month, with the days that lie inside it.
export function buildMetricsWeekRowsForMonth(monthKey) {
  const parsed = parseMonthKey(monthKey);
  if (!parsed) {
    return [];
  }
  const monthStart = new Date(parsed.year, parsed.month - 1, 1);
  const nextMonth = new Date(parsed.year, parsed.month, 1);
  const lastDay = addDaysLocal(nextMonth, -1);
  const rows = [];
  for (let monday = startOfIsoWeekLocal(monthStart); monday < nextMonth; monday = addDaysLocal(monday, 7)) {
    const sunday = addDaysLocal(monday, 6);
    const first = monday < monthStart ? monthStart : monday;
    const last = sunday > lastDay ? lastDay : sunday;
    const { year, week } = getIsoWeekInfoLocal(monday);
    rows.push({
      weekKey: `${year}-W${pad(week)}`,
      label: `Semana ${pad(week)} (${formatShortDateLocal(first)} - ${formatShortDateLocal(last)})`,
      startIso: first.toISOString(),
      endIso: addDaysLocal(last, 1).toISOString(),
    });
  }
  return rows;
}

function weeksOf(monthKey) {
  if (!metricsScreenState.monthWeeks.has(monthKey)) {
    metricsScreenState.monthWeeks.set(monthKey, buildMetricsWeekRowsForMonth(monthKey));
  }
  return metricsScreenState.monthWeeks.get(monthKey);
}

// The stored selection reduced to the month's weeks; nothing left means every week.
export function resolveSelectedWeeks(monthKey) {
  const weeks = weeksOf(monthKey).map((row) => row.weekKey);
  const stored = metricsScreenState.weekSelections.get(monthKey);
  const kept = stored ? weeks.filter((key) => stored.has(key)) : [];
  const selection = new Set(kept.length > 0 ? kept : weeks);
  metricsScreenState.weekSelections.set(monthKey, selection);
  return selection;
}

function selectAllWeeks(monthKey) {
  metricsScreenState.weekSelections.set(monthKey, new Set(weeksOf(monthKey).map((row) => row.weekKey)));
}

function monthStateOf(key) {
  return metricsScreenState.monthStates.get(key) ?? { status: "open", source: "missing", updatedAt: 0 };
}

function markMonth(key, status, source) {
  metricsScreenState.monthStates.set(key, { ...monthStateOf(key), status, source, updatedAt: Date.now() });
}

export async function resolveMetricsMonthStates() {
  const user = currentUser();
  const previous = metricsScreenState.monthStates;
  const answers = await mapWithConcurrencyLimit(metricsScreenState.monthOptions, METRICS_MONTH_STATE_CONCURRENCY, async (option) => {
    const key = option.periodKey;
    const kept = previous.get(key);
    if (kept?.status === "processing") {
      return [key, kept];
    }
    try {
      const answer = await resolveMetricAvailabilityForPeriod({ session: user, periodType: METRICS_MONTH_PERIOD_TYPE, periodKey: key });
      return [key, { status: answer?.exists ? "closed" : "open", source: text(answer?.source) || "missing", updatedAt: Date.now() }];
    } catch {
      return [key, { status: "open", source: "missing", updatedAt: Date.now() }];
    }
  });
  const states = new Map(answers);
  for (const option of metricsScreenState.monthOptions) {
    if (!states.has(option.periodKey)) {
      states.set(option.periodKey, { status: "open", source: "missing", updatedAt: Date.now() });
    }
  }
  metricsScreenState.monthStates = states;
  return states;
}

function cardAction(key, state, isCurrent) {
  if (state.status === "processing") {
    return { action: "processing", label: "Procesando...", title: "Procesando reporte", disabled: true };
  }
  if (state.status === "closed") {
    return {
      action: "view",
      label: "Ver",
      icon: "eye",
      title: isCurrent ? "Ver reporte mensual" : 'Ver reporte (mantener 5 segundos "Ver" para recalcular este mes cerrado)',
    };
  }
  return { action: "generate", label: "Generar reporte", title: "Generar reporte mensual" };
}

function stateText(state, isCurrent) {
  if (state.status === "processing") {
    return "Procesando...";
  }
  if (isCurrent) {
    return "Mes en curso";
  }
  return state.status === "closed" ? "Mes cerrado" : "Mes a cerrar";
}

export function renderMetricsMonthCards() {
  const container = byId("metrics-month-cards");
  if (!container) {
    return;
  }
  const options = metricsScreenState.monthOptions;
  if (options.length === 0) {
    container.replaceChildren(element("p", { className: "metrics-month-empty", textContent: "Sin meses disponibles." }));
    return;
  }
  const current = currentMonthKey();
  const busy = isBusy();
  container.replaceChildren(
    ...options.map((option) => {
      const key = option.periodKey;
      const isCurrent = key === current;
      const state = monthStateOf(key);
      const action = cardAction(key, state, isCurrent);
      const button = element(
        "button",
        {
          type: "button",
          className: `metrics-month-action metrics-month-action--${action.action}`,
          title: action.title,
          disabled: busy || action.disabled === true,
          dataset: { metricsAction: action.action, monthKey: key },
        },
        [],
      );
      if (action.icon) {
        button.insertAdjacentHTML("beforeend", iconOnly(action.icon));
      }
      button.append(element("span", { textContent: action.label }));
      const actions = [button];
      if (isCurrent) {
        actions.push(
          element("button", {
            type: "button",
            className: "metrics-month-action metrics-month-action--recalc",
            title: "Recalcular mes actual",
            disabled: busy,
            textContent: "Recalcular",
            dataset: { metricsAction: "recalc-current", monthKey: key },
          }),
        );
      }
      const classes = ["metrics-month-card", state.status === "closed" ? "is-closed" : state.status === "processing" ? "is-processing" : "is-open"];
      if (key === metricsScreenState.selectedMonthKey) {
        classes.push("is-selected");
      }
      return element(
        "div",
        {
          className: classes.join(" "),
          dataset: { monthKey: key },
          attributes: { role: "listitem", "aria-current": key === metricsScreenState.selectedMonthKey ? "true" : "false" },
        },
        [
          element("strong", { className: "metrics-month-label", textContent: option.periodLabel }),
          element("span", { className: "metrics-month-state", textContent: stateText(state, isCurrent) }),
          element("span", { className: "metrics-month-note", textContent: isCurrent ? "Mes actual (cajas en cambio continuo)." : `Periodo ${key}` }),
          element("div", { className: "metrics-month-actions" }, actions),
        ],
      );
    }),
  );
}

export function renderMetricsWeekSelector() {
  const box = byId("metrics-weeks");
  const list = byId("metrics-weeks-list");
  const key = metricsScreenState.selectedMonthKey;
  const weeks = key ? weeksOf(key) : [];
  if (!box || !list) {
    return;
  }
  if (weeks.length === 0) {
    list.replaceChildren();
    box.classList.add("hidden");
    return;
  }
  const selected = resolveSelectedWeeks(key);
  const disabled = isBusy() || !hasMetrics();
  list.replaceChildren(
    ...weeks.map((row, index) => {
      const id = `metrics-week-${key}-${index + 1}`;
      const input = element("input", { type: "checkbox", id, value: row.weekKey, checked: selected.has(row.weekKey), disabled });
      return element("label", { className: "metrics-week-option", htmlFor: id }, [input, element("span", { textContent: row.label })]);
    }),
  );
  box.classList.remove("hidden");
}

function redrawMonths() {
  renderMetricsMonthCards();
  renderMetricsWeekSelector();
}

function handleWeekChange(event) {
  const input = event.target;
  if (!input?.matches?.('input[type="checkbox"]')) {
    return;
  }
  const key = metricsScreenState.selectedMonthKey;
  if (!key) {
    return;
  }
  const selection = new Set(metricsScreenState.weekSelections.get(key) ?? []);
  if (input.checked) {
    selection.add(input.value);
  } else {
    selection.delete(input.value);
  }
  metricsScreenState.weekSelections.set(key, selection);
  const resolved = resolveSelectedWeeks(key);
  if (metricsScreenState.lastLoaded?.period?.periodKey !== key) {
    setStatus(`Semanas seleccionadas: ${resolved.size}/${weeksOf(key).length}.`);
  }
  renderMetricsWeekSelector();
}

// ---------------------------------------------------------------------------------------------
// Buttons and the progress overlay.

export function updateMetricsButtons() {
  const busy = isBusy();
  const pdf = byId("metrics-export-pdf-btn");
  if (pdf) {
    pdf.disabled = busy || metricsScreenState.exporting || !hasMetrics() || !metricsScreenState.lastLoaded?.metric;
    pdf.textContent = metricsScreenState.exporting ? "Guardando PDF..." : "Exportar PDF";
  }
  const stock = byId("metrics-stock-refresh-btn");
  if (stock) {
    stock.disabled = busy || metricsScreenState.exporting || !hasMetrics();
  }
  for (const input of globalThis.document?.querySelectorAll?.("#metrics-weeks-list input") ?? []) {
    input.disabled = busy || !hasMetrics();
  }
  renderMetricsMonthCards();
}

function renderProcessRows() {
  const list = byId("metrics-process-list");
  if (!list) {
    return;
  }
  const rows = metricsScreenState.processRows;
  list.replaceChildren(
    ...(rows.length === 0 ? [element("li", { textContent: "Esperando cajas para analizar..." })] : rows.map((row) => element("li", { textContent: row }))),
  );
}

function openProcessOverlay(monthLabel, total) {
  metricsScreenState.processRows = [];
  const title = byId("metrics-process-title");
  if (title) {
    title.textContent = `Generando reporte ${monthLabel}`;
  }
  const progress = byId("metrics-process-progress");
  if (progress) {
    progress.textContent = `Analizando: 0 cajas... /${total} cierres de cajas`;
  }
  renderProcessRows();
  byId("metrics-process-overlay")?.classList.remove("hidden");
}

function updateProcessOverlay(step) {
  const progress = byId("metrics-process-progress");
  if (progress) {
    progress.textContent = `Analizando: ${step?.processedClosures ?? 0} cajas... /${step?.totalClosures ?? 0} cierres de cajas`;
  }
  const closure = step?.currentClosure;
  if (closure) {
    const when = closure.createdAt ? formatDateForTable(closure.createdAt) : text(closure.dateKey);
    metricsScreenState.processRows.unshift(`${text(closure.id) || "caja"} - ${when}`);
    metricsScreenState.processRows.length = Math.min(metricsScreenState.processRows.length, METRICS_PROCESS_ROWS_LIMIT);
  }
  renderProcessRows();
}

function closeProcessOverlay() {
  byId("metrics-process-overlay")?.classList.add("hidden");
  metricsScreenState.processRows = [];
  renderProcessRows();
}

// ---------------------------------------------------------------------------------------------
// The loaded report.

function catalogueProduct(productId) {
  const id = text(productId);
  const products = Array.isArray(panelState.allStockProducts) ? panelState.allStockProducts : [];
  return id ? (products.find((product) => text(product?.id) === id) ?? lookedUpProducts.get(id) ?? null) : null;
}

// Products of the rankings found in the local store by code (closures key them by barcode), so
// the rankings name them without the stock screen's catalogue being loaded.
// Read again for each report shown, so a product renamed since reads as it is now.
let lookedUpProducts = new Map();

function rankingRows(metric) {
  return [...(Array.isArray(metric?.ranking) ? metric.ranking : []), ...(Array.isArray(metric?.performanceRanking) ? metric.performanceRanking : [])];
}

export async function lookUpMetricsRankingProducts(metric) {
  const tenantId = tenantOf(currentUser());
  const loaded = Array.isArray(panelState.allStockProducts) ? panelState.allStockProducts : [];
  const missing = new Set();
  for (const row of rankingRows(metric)) {
    const id = text(row?.productId);
    if (id && !loaded.some((product) => text(product?.id) === id)) {
      missing.add(id);
    }
  }
  const found = new Map();
  for (const id of missing) {
    try {
      const product = await getProductByBusinessCode(tenantId, id);
      if (product) {
        found.set(id, product);
      }
    } catch (error) {
      console.warn("Metricas: no se pudo consultar el producto local.", id, error?.message ?? error);
    }
  }
  lookedUpProducts = found;
  return found.size;
}

export function metricsProductLabel(row) {
  const product = catalogueProduct(row?.productId);
  const name =
    text(product?.nombre) || text(product?.name) || text(row?.nombreCierre) || text(row?.nombre) || text(row?.productId) || "Producto";
  const code = text(product?.barcode) || text(row?.codigo) || text(row?.productId) || "-";
  return { name, code, label: `${name} (${code})` };
}

// A product sold by weight shows the grams it sold.
function rankingQuantity(row) {
  const quantity = formatQuantity(row?.cantidadVendida);
  return text(row?.tipoVenta) === "gramos" ? `${quantity} g` : quantity;
}

function renderRanking(bodyId, rows) {
  const body = byId(bodyId);
  if (!body) {
    return;
  }
  const shown = (Array.isArray(rows) ? rows : []).slice(0, METRICS_RANKING_ROWS);
  if (shown.length === 0) {
    body.replaceChildren(element("tr", {}, [element("td", { colSpan: 4, textContent: "Sin datos para este periodo." })]));
    return;
  }
  body.replaceChildren(
    ...shown.map((row) => {
      const { name, code, label } = metricsProductLabel(row);
      const product = text(row?.productId)
        ? element("button", {
            type: "button",
            className: "metrics-product-btn",
            textContent: label,
            title: label,
            dataset: { metricsProductId: text(row.productId), metricsProductName: name, metricsProductCode: code },
            attributes: { "aria-label": `Ver detalle de ${label}` },
          })
        : globalThis.document.createTextNode(label);
      return element("tr", {}, [
        element("td", {}, [product]),
        element("td", { textContent: rankingQuantity(row) }),
        element("td", { textContent: formatMetricsCurrency(row?.ingresoTotal) }),
        element("td", { textContent: formatMetricsCurrency(row?.gananciaAportada) }),
      ]);
    }),
  );
}

function renderBars(containerId, rows) {
  const container = byId(containerId);
  if (!container) {
    return;
  }
  const list = Array.isArray(rows) ? rows : [];
  if (list.length === 0) {
    container.replaceChildren(element("p", { className: "metrics-bars-empty", textContent: "Sin datos para graficar." }));
    return;
  }
  const largest = Math.max(1, ...list.map((row) => Number(row?.value) || 0));
  container.replaceChildren(
    ...list.map((row) => {
      const width = Math.min(100, Math.max(0, ((Number(row?.value) || 0) / largest) * 100));
      const fill = element("span", { className: "metrics-bar-fill" });
      fill.style.width = `${width}%`;
      return element("div", { className: "metrics-bar-row" }, [
        element("span", { className: "metrics-bar-label", textContent: text(row?.label) || text(row?.key) || "-" }),
        element("span", { className: "metrics-bar-track" }, [fill]),
        element("span", { className: "metrics-bar-value", textContent: formatMetricsCurrency(row?.value) }),
      ]);
    }),
  );
}

function setText(id, value) {
  const node = byId(id);
  if (node) {
    node.textContent = value;
  }
}

export function renderMetricsLoadedState(loaded) {
  const metric = loaded?.metric ?? null;
  const kpis = metric?.kpis ?? {};
  if (metric?.hasData === true) {
    hideEmpty();
  } else {
    showEmpty(EMPTY_TEXT);
  }
  setText("metrics-kpi-sales", formatMetricsCurrency(kpis.ventasTotales));
  setText("metrics-kpi-profit", formatMetricsCurrency(kpis.gananciaTotal));
  setText("metrics-kpi-average", formatMetricsCurrency(kpis.ticketPromedioCierre));
  setText("metrics-kpi-closures", String(Math.trunc(Number(kpis.cantidadCierres) || 0)));
  setText("metrics-kpi-units", formatQuantity(kpis.unidadesVendidas));
  setText("metrics-kpi-margin", `${(Number(kpis.margenPromedio) || 0).toFixed(2)}%`);
  renderBars("metrics-chart-sales", metric?.charts?.ventasPorDia);
  renderBars("metrics-chart-profit", metric?.charts?.gananciasPorDia);
  renderRanking("metrics-top-products-body", metric?.ranking);
  renderRanking("metrics-top-performance-body", metric?.performanceRanking);
  void lookUpMetricsRankingProducts(metric).then((found) => {
    if (found > 0 && metricsScreenState.lastLoaded?.metric === metric) {
      renderRanking("metrics-top-products-body", metric?.ranking);
      renderRanking("metrics-top-performance-body", metric?.performanceRanking);
    }
  });
  renderMetricsPromotionRanking(metric?.promotionRanking ?? [], metric?.kpis ?? {});
  renderMetricsStockAlerts(metric?.stockAlerts);
  resetMetricsSummaries(true);
  void loadMetricsSummaries(loaded);
  if (metric) {
    setStatus(`Periodo: ${text(metric.periodLabel) || text(loaded?.period?.periodLabel)}. Fuente: ${metricsSourceLabel(loaded?.source)}.`);
  }
  updateMetricsButtons();
}

// ---------------------------------------------------------------------------------------------
// Stock alerts, section flags and the detail window.

function stockRowName(row, position) {
  return text(row?.nombre) || text(row?.codigo) || text(row?.productId) || (position ? `Producto ${position}` : "Producto");
}

function percentText(value) {
  return `${(Math.round(value * 100) / 100).toFixed(2).replace(/\.?0+$/, "").replace(".", ",")}% del total`;
}

export function renderMetricsStockAlerts(alerts) {
  const source = alerts && typeof alerts === "object" ? alerts : {};
  const zero = Array.isArray(source.zero) ? source.zero : [];
  const low = Array.isArray(source.low) ? source.low : [];
  const threshold = Math.max(1, Math.trunc(Number(source.threshold)) || 5);
  metricsScreenState.stockRows = { zero, low, threshold };
  const total = Math.max(Math.trunc(Number(source.totalProducts)) || 0, zero.length + low.length);
  const normal = Math.max(0, total - zero.length - low.length);
  const zeroPct = total > 0 ? (zero.length / total) * 100 : 0;
  const lowPct = total > 0 ? (low.length / total) * 100 : 0;
  const normalPct = total > 0 ? Math.max(0, 100 - zeroPct - lowPct) : 0;
  const count = new Intl.NumberFormat("es-AR");
  setText("metrics-stock-threshold", String(threshold));
  setText("metrics-stock-total", count.format(total));
  setText("metrics-stock-zero-count", count.format(zero.length));
  setText("metrics-stock-low-count", count.format(low.length));
  setText("metrics-stock-normal-count", count.format(normal));
  setText("metrics-stock-zero-pct", percentText(zeroPct));
  setText("metrics-stock-low-pct", percentText(lowPct));
  setText("metrics-stock-normal-pct", percentText(normalPct));
  for (const [id, pct] of [["metrics-stock-bar-zero", zeroPct], ["metrics-stock-bar-low", lowPct], ["metrics-stock-bar-normal", normalPct]]) {
    const node = byId(id);
    if (node) {
      node.style.width = `${Math.round(Math.min(100, Math.max(0, pct)) * 100) / 100}%`;
    }
  }
  const plain = (value) => percentText(value).replace("% del total", "");
  byId("metrics-stock-bar")?.setAttribute(
    "aria-label",
    [
      `${zero.length} sin stock (${plain(zeroPct)}%)`,
      `${low.length} con stock bajo (${plain(lowPct)}%)`,
      `${normal} con stock normal (${plain(normalPct)}%)`,
    ].join(", "),
  );
  const zeroList = byId("metrics-stock-zero-list");
  if (zeroList) {
    const shown = zero.slice(0, METRICS_STOCK_PREVIEW_LIMIT);
    zeroList.replaceChildren(
      ...(shown.length === 0
        ? [element("li", { textContent: "Sin productos." })]
        : shown.map((row) => {
            const name = stockRowName(row);
            const children = [element("span", { textContent: `${name} (${text(row?.codigo) || "-"})` })];
            if (text(row?.productId)) {
              children.push(
                element("button", {
                  type: "button",
                  className: "metrics-stock-delete-btn",
                  textContent: "Eliminar",
                  title: "Eliminar producto",
                  dataset: { metricsDeleteProductId: text(row.productId), metricsDeleteProductName: name },
                  attributes: { "aria-label": `Eliminar ${name}` },
                }),
              );
            }
            return element("li", {}, children);
          })),
    );
  }
  const lowList = byId("metrics-stock-low-list");
  if (lowList) {
    const shown = low.slice(0, METRICS_STOCK_PREVIEW_LIMIT);
    lowList.replaceChildren(
      ...(shown.length === 0
        ? [element("li", { textContent: `Sin productos con menos de ${threshold} unidades.` })]
        : shown.map((row) => element("li", { textContent: `${stockRowName(row)}: stock ${Math.trunc(Number(row?.stock) || 0)}` }))),
    );
  }
  applyMetricsSectionFlags();
}

export function applyMetricsSectionFlags() {
  const rows = metricsScreenState.stockRows ?? { zero: [], low: [] };
  const toggles = [
    ["stockZero", "metrics-stock-zero-toggle", "metrics-stock-zero-box", `Stock 0 (${rows.zero.length} productos)`],
    ["stockLow", "metrics-stock-low-toggle", "metrics-stock-low-box", `Stock bajo (${rows.low.length} productos)`],
  ];
  for (const [flag, toggleId, boxId, label] of toggles) {
    const shown = metricsScreenState.sectionFlags[flag] === true;
    byId(boxId)?.classList.toggle("hidden", !shown);
    const toggle = byId(toggleId);
    if (toggle) {
      toggle.replaceChildren();
      toggle.insertAdjacentHTML("beforeend", iconOnly(shown ? "eye" : "eye-off"));
      toggle.append(element("span", { textContent: label }));
      const name = `${shown ? "Ocultar" : "Mostrar"} ${label.toLowerCase()}`;
      toggle.title = name;
      toggle.setAttribute("aria-label", name);
      toggle.setAttribute("aria-pressed", shown ? "true" : "false");
    }
  }
}

function handleSectionToggle(flag) {
  if (!SECTION_FLAGS.includes(flag)) {
    return;
  }
  metricsScreenState.sectionFlags[flag] = !metricsScreenState.sectionFlags[flag];
  saveMetricsSectionPreferences();
  applyMetricsSectionFlags();
}

// The list in a window of its own, built from nodes: product names never become markup.
export function openMetricsStockDetailWindow(kind) {
  const rows = metricsScreenState.stockRows ?? { zero: [], low: [], threshold: 5 };
  const list = kind === "low" ? rows.low : rows.zero;
  if (!list || list.length === 0) {
    return false;
  }
  const listName = kind === "low" ? "stock bajo" : "stock 0";
  let detail = null;
  try {
    detail = globalThis.open?.("", "_blank") ?? null;
  } catch (error) {
    setFeedback(`El navegador bloqueo la ventana de detalle. ${text(error?.message ?? error)}`.trim());
    return false;
  }
  if (!detail?.document) {
    setFeedback("El navegador bloqueo la ventana de detalle.");
    return false;
  }
  const doc = detail.document;
  const make = (tag, value) => {
    const node = doc.createElement(tag);
    if (value !== undefined) {
      node.textContent = value;
    }
    return node;
  };
  const title = `Detalle ${listName}`;
  doc.documentElement.lang = "es";
  doc.title = title;
  const style = make("style", "body{font-family:'Segoe UI',Arial,sans-serif;color:#1f2937;background:#fff;margin:24px}table{border-collapse:collapse;width:100%}th,td{border:1px solid #dbe3ef;padding:6px 8px;text-align:left}");
  doc.head?.append(style);
  const table = make("table");
  const head = make("tr");
  head.append(make("th", "Producto"), make("th", "Codigo"), make("th", "Stock"));
  const body = make("tbody");
  list.forEach((row, index) => {
    const line = make("tr");
    line.append(make("td", stockRowName(row, index + 1)), make("td", text(row?.codigo) || "-"), make("td", String(Math.trunc(Number(row?.stock) || 0))));
    body.append(line);
  });
  const thead = make("thead");
  thead.append(head);
  table.append(thead, body);
  doc.body.replaceChildren(make("h1", title), make("p", `Total de productos: ${list.length}. Umbral stock bajo: ${rows.threshold}.`), table);
  return true;
}

async function handleStockDelete(button) {
  if (!isOwner()) {
    return;
  }
  const productId = button.dataset.metricsDeleteProductId;
  const label = text(catalogueProduct(productId)?.nombre) || text(button.dataset.metricsDeleteProductName) || "este producto";
  if (!ask(`Eliminar ${label}? Esta accion no se puede deshacer.`)) {
    return;
  }
  const previous = button.textContent;
  button.disabled = true;
  button.classList.add("is-loading");
  button.textContent = "Eliminando...";
  setFeedback("Eliminando producto...", "success");
  try {
    const result = await deleteProduct(productId);
    if (!result?.ok) {
      setFeedback(text(result?.error) || "No se pudo eliminar el producto.");
      if (result?.requiresLogin) {
        globalThis.location?.assign?.("index.html");
      }
      return;
    }
    await panelScreens.refreshStock();
    setFeedback("");
    await refreshMetricsPanel({ forceRecompute: true, generationMode: "manual_refresh", keepSelection: true });
    if (!text(byId("metrics-feedback")?.textContent)) {
      setFeedback(text(result?.message) || "Producto eliminado.", "success");
    }
  } catch (error) {
    console.error("No se pudo eliminar producto desde metricas:", error);
    setFeedback("No se pudo eliminar el producto.");
  } finally {
    if (button.isConnected) {
      button.disabled = false;
      button.classList.remove("is-loading");
      button.textContent = previous;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Free-sale and credit summaries.

function resetMetricsSummaries(loading) {
  for (const prefix of ["custom", "fiado"]) {
    for (const suffix of ["total", "cash", "virtual", "pending", "collected"]) {
      setText(`metrics-${prefix}-${suffix}`, loading ? "Cargando..." : "$0,00");
    }
    setText(`metrics-${prefix}-count`, loading ? "..." : "0");
    setText(`metrics-${prefix}-source`, loading ? "" : "Fuente: -");
  }
  setText("metrics-custom-warning", loading ? "Calculando ventas custom del periodo..." : "Las ventas custom no estiman ganancia porque no se conoce costo de compra.");
  setText("metrics-fiado-warning", loading ? "Calculando ventas FIADO del periodo..." : "La ganancia FIADO impacta en metricas al momento del cobro.");
}

async function loadMetricsSummaries(loaded) {
  const user = currentUser();
  const metric = loaded?.metric;
  const period = metric?.periodStartIso && metric?.periodEndIso ? metric : loaded?.period;
  const visible = isOwner() && Boolean(tenantOf(user)) && Boolean(period?.periodStartIso && period?.periodEndIso);
  for (const id of ["metrics-view-custom", "metrics-view-fiado"]) {
    byId(id)?.classList.toggle("metrics-summary-unavailable", !visible);
  }
  if (!visible) {
    resetMetricsSummaries(false);
    return;
  }
  const [custom, fiado] = await Promise.all([
    loadMetricsCustomSalesSummary({ session: user, period }).catch(() => null),
    loadMetricsFiadoSalesSummary({ session: user, period }).catch(() => null),
  ]);
  if (metricsScreenState.lastLoaded !== loaded) {
    return;
  }
  if (custom) {
    setText("metrics-custom-total", formatMetricsCurrency(custom.totalVentasCustom));
    setText("metrics-custom-count", String(custom.cantidadVentasCustom));
    setText("metrics-custom-cash", formatMetricsCurrency(custom.totalCobroEfectivoCustom));
    setText("metrics-custom-virtual", formatMetricsCurrency(custom.totalCobroVirtualCustom));
    setText("metrics-custom-warning", custom.warning);
    setText("metrics-custom-source", custom.source || "Fuente: local");
  }
  if (fiado) {
    setText("metrics-fiado-total", formatMetricsCurrency(fiado.totalFiado));
    setText("metrics-fiado-count", String(fiado.cantidadVentasFiado));
    setText("metrics-fiado-pending", formatMetricsCurrency(fiado.totalPendienteFiado));
    setText("metrics-fiado-collected", formatMetricsCurrency(fiado.totalCobradoFiado));
    setText("metrics-fiado-warning", fiado.warning);
    setText("metrics-fiado-source", fiado.source);
  }
}

// ---------------------------------------------------------------------------------------------
// The PDF report.

function moneyText(value) {
  return formatMetricsCurrency(value);
}

export function buildMetricsReportTables(snapshot) {
  const metric = snapshot && typeof snapshot === "object" ? snapshot : {};
  const tables = [];
  const add = (title, columns, rows) => {
    if (rows.length > 0) {
      tables.push({ title, columns, rows });
    }
  };
  const days = (rows) => (Array.isArray(rows) ? rows : []).map((row) => [text(row?.label) || text(row?.key) || "-", moneyText(row?.value)]);
  add("Ventas por dia", ["Dia", "Ventas"], days(metric.charts?.ventasPorDia));
  add("Ganancias por dia", ["Dia", "Ganancia"], days(metric.charts?.gananciasPorDia));
  const ranking = (rows) =>
    (Array.isArray(rows) ? rows : []).slice(0, METRICS_RANKING_ROWS).map((row) => [
      metricsProductLabel(row).label,
      rankingQuantity(row),
      moneyText(row?.ingresoTotal),
      moneyText(row?.gananciaAportada),
    ]);
  add("Top productos vendidos", ["Producto", "Cantidad", "Ingreso", "Ganancia"], ranking(metric.ranking));
  add("Top productos por ganancia", ["Producto", "Cantidad", "Ingreso", "Ganancia"], ranking(metric.performanceRanking));
  const stock = (rows) =>
    (Array.isArray(rows) ? rows : []).map((row) => [
      text(row?.nombre) || text(row?.productId) || "Producto",
      text(row?.codigo) || text(row?.productId) || "-",
      String(Math.trunc(Number(row?.stock) || 0)),
    ]);
  add("Productos sin stock", ["Producto", "Codigo", "Stock"], stock(metric.stockAlerts?.zero));
  add("Productos con stock bajo", ["Producto", "Codigo", "Stock"], stock(metric.stockAlerts?.low));
  return tables;
}

export function buildMetricsReportPdfRequest(loaded, now = new Date()) {
  const metric = loaded?.metric ?? {};
  const kpis = metric.kpis ?? {};
  const label = text(metric.periodLabel) || text(loaded?.period?.periodLabel) || "Periodo";
  const notes = [];
  if (metric.hasData !== true) {
    notes.push("El periodo no tiene datos de cierres para mostrar.");
  }
  const alerts = metric.stockAlerts ?? {};
  if ((Array.isArray(alerts.zero) && alerts.zero.length > 0) || (Array.isArray(alerts.low) && alerts.low.length > 0)) {
    notes.push(`Stock critico calculado con umbral ${Math.max(1, Math.trunc(Number(alerts.threshold)) || 5)}.`);
  }
  return {
    reportType: "metrics",
    fileNameCategory: "metricas",
    title: `Metricas - ${label}`,
    generatedAtIso: now.toISOString(),
    metadata: [
      { label: "Periodo", value: label },
      { label: "Fuente", value: metricsSourceLabel(loaded?.source) },
    ],
    summaryCards: [
      { label: "Ventas totales", value: moneyText(kpis.ventasTotales) },
      { label: "Ganancia total", value: moneyText(kpis.gananciaTotal) },
      { label: "Cierres", value: String(Math.trunc(Number(kpis.cantidadCierres) || 0)) },
      { label: "Ticket promedio", value: moneyText(kpis.ticketPromedioCierre) },
      { label: "Unidades vendidas", value: formatQuantity(kpis.unidadesVendidas) },
      { label: "Margen promedio", value: `${(Number(kpis.margenPromedio) || 0).toFixed(2)}%` },
    ],
    notes,
    warnings: [],
    tables: buildMetricsReportTables(metric),
  };
}

export async function handleMetricsExportPdfClick() {
  if (metricsScreenState.exporting || !isOwner()) {
    return null;
  }
  const loaded = metricsScreenState.lastLoaded;
  if (!loaded?.metric) {
    setFeedback("Primero genera una metrica para exportar.");
    return null;
  }
  await lookUpMetricsRankingProducts(loaded.metric);
  const request = buildMetricsReportPdfRequest(loaded);
  metricsScreenState.exporting = true;
  updateMetricsButtons();
  try {
    const result = await saveDesktopReportPdfToDirectory(request, { outputDirectory: resolveConfiguredPdfOutputDirectory("metricas") });
    if (result?.canceled) {
      notifyPdfSaveCanceled();
      return result;
    }
    setFeedback(text(result?.message) || "Reporte de metricas guardado en PDF.", "success");
    showPdfSavedResult(result, "Reporte de metricas guardado en PDF.");
    return result;
  } catch (error) {
    console.error("[ReportPDF] No se pudo exportar metricas.", error);
    const message = `No se pudo exportar metricas en PDF. ${text(error?.message ?? error)}`.trim();
    setFeedback(message);
    showAddProductToast(message, "error");
    return null;
  } finally {
    metricsScreenState.exporting = false;
    updateMetricsButtons();
  }
}

function applyActiveView() {
  const view = metricsScreenState.activeView;
  for (const name of METRICS_VIEWS) {
    const panel = byId(`metrics-view-${name}`);
    const tab = byId(`metrics-tab-${name}`);
    const active = name === view;
    panel?.classList.toggle("hidden", !active);
    panel?.classList.toggle("is-active", active);
    panel?.setAttribute("aria-hidden", active ? "false" : "true");
    tab?.classList.toggle("is-active", active);
    tab?.setAttribute("aria-selected", active ? "true" : "false");
  }
  const empty = byId("metrics-empty");
  if (empty && view !== "general") {
    empty.classList.add("hidden");
  } else if (empty && !(metricsScreenState.lastLoaded?.metric?.hasData === true)) {
    empty.classList.remove("hidden");
  }
}

export function setMetricsActiveView(view) {
  if (!METRICS_VIEWS.includes(view)) {
    return;
  }
  metricsScreenState.activeView = view;
  applyActiveView();
}

// ---------------------------------------------------------------------------------------------
// Refresh, view, generate, recompute.

function metricsPanelExists() {
  return Boolean(byId("metrics-panel"));
}

// The screen without a report: the empty text, both summaries reset, no promotion rows.
export function renderMetricsEmptyState(message = EMPTY_TEXT) {
  showEmpty(message);
  resetMetricsSummaries(false);
  renderMetricsPromotionRanking([], {});
}

function drawLoadedOrHint() {
  const key = metricsScreenState.selectedMonthKey;
  const loaded = metricsScreenState.lastLoaded;
  if (!loaded?.metric || loaded.period?.periodKey !== key) {
    renderMetricsEmptyState("Selecciona un mes y usa Generar reporte o Ver para abrir el informe mensual.");
    setStatus(`Mes seleccionado: ${metricsMonthLabel(key)}.`);
    return;
  }
  renderMetricsLoadedState(loaded);
}

export async function refreshMetricsPanel({ forceRecompute = false, generationMode = "on_demand", keepSelection = true } = {}) {
  if (!isOwner() || !metricsPanelExists() || metricsScreenState.loading) {
    return;
  }
  metricsScreenState.loading = true;
  updateMetricsButtons();
  setFeedback("");
  try {
    await initializeMetricsRuntimeConfig();
    // The months start at the oldest stored closure when it is older than the account's record
    // (a desktop-offline user record carries no creation time at all).
    const user = currentUser();
    metricsScreenState.monthOptions = buildMetricsMonthOptions(user, new Date(), { oldestClosureAt: await findOldestCashClosureTime(user) });
    const keys = metricsScreenState.monthOptions.map((option) => option.periodKey);
    if (!keepSelection || !keys.includes(metricsScreenState.selectedMonthKey)) {
      metricsScreenState.selectedMonthKey = keys[0] ?? "";
    }
    await resolveMetricsMonthStates();
    redrawMonths();
    const key = metricsScreenState.selectedMonthKey;
    if (forceRecompute && key) {
      const loaded = await loadMetricForPeriod({
        session: currentUser(),
        periodType: METRICS_MONTH_PERIOD_TYPE,
        periodKey: key,
        forceRecompute: true,
        generationMode,
      });
      if (loaded?.metric) {
        metricsScreenState.lastLoaded = loaded;
        markMonth(key, "closed", loaded.source || "indexeddb_recalc");
      }
    }
    drawLoadedOrHint();
  } catch (error) {
    console.error("Error al cargar metricas:", error);
    renderMetricsEmptyState(EMPTY_TEXT);
    setStatus("");
    setFeedback("No se pudieron cargar las metricas. Intenta nuevamente.");
  } finally {
    metricsScreenState.loading = false;
    updateMetricsButtons();
    redrawMonths();
  }
}

function selectMonth(key) {
  if (metricsScreenState.selectedMonthKey !== key) {
    metricsScreenState.selectedMonthKey = key;
    redrawMonths();
  }
}

export async function handleViewMetricsMonthReport(monthKey) {
  const key = text(monthKey);
  if (!isOwner() || metricsScreenState.loading || !parseMonthKey(key)) {
    return;
  }
  if (monthStateOf(key).status !== "closed") {
    setFeedback("Este mes aun no esta cerrado. Genera el reporte primero.");
    return;
  }
  metricsScreenState.loading = true;
  updateMetricsButtons();
  setFeedback("");
  try {
    const loaded = await loadMetricForPeriod({ session: currentUser(), periodType: METRICS_MONTH_PERIOD_TYPE, periodKey: key, generationMode: "on_demand" });
    if (!loaded?.metric) {
      markMonth(key, "open", "missing");
      showEmpty("No encontramos un reporte para ese mes. Puedes generarlo nuevamente.");
      setFeedback("No se pudo cargar el reporte del mes.");
      return;
    }
    metricsScreenState.lastLoaded = loaded;
    metricsScreenState.selectedMonthKey = key;
    markMonth(key, "closed", loaded.source || "indexeddb_cache");
    renderMetricsLoadedState(loaded);
  } catch (error) {
    console.error("Error al abrir reporte mensual:", error);
    setFeedback("No se pudo abrir el reporte del mes.");
  } finally {
    metricsScreenState.loading = false;
    updateMetricsButtons();
    redrawMonths();
  }
}

export async function handleGenerateMetricsMonthReport(
  monthKey,
  { forceRecompute = true, skipExistingCloudCheck = false, successMessage = "Reporte mensual generado correctamente." } = {},
) {
  const key = text(monthKey);
  if (!isOwner() || metricsScreenState.loading || !parseMonthKey(key)) {
    return;
  }
  const weeks = weeksOf(key);
  if (resolveSelectedWeeks(key).size !== weeks.length) {
    selectAllWeeks(key);
  }
  const label = metricsMonthLabel(key);
  const session = currentUser();
  metricsScreenState.loading = true;
  markMonth(key, "processing", "processing");
  updateMetricsButtons();
  setFeedback("");
  try {
    if (!skipExistingCloudCheck) {
      const inCloud = await checkMetricExistsInCloud({ periodType: METRICS_MONTH_PERIOD_TYPE, periodKey: key, session });
      if (inCloud?.exists) {
        markMonth(key, "closed", "firebase_backup");
        const loaded = await loadMetricForPeriod({ session, periodType: METRICS_MONTH_PERIOD_TYPE, periodKey: key, generationMode: "on_demand" });
        if (loaded?.metric) {
          metricsScreenState.lastLoaded = loaded;
          metricsScreenState.selectedMonthKey = key;
          renderMetricsLoadedState(loaded);
        }
        setFeedback("Ese mes ya estaba analizado. Se mostro el reporte existente.", "success");
        return;
      }
    }
    const listed = await listCashClosuresForMetricPeriod({ session, periodType: METRICS_MONTH_PERIOD_TYPE, periodKey: key });
    const closures = Array.isArray(listed?.closures) ? listed.closures : [];
    if (closures.length === 0) {
      markMonth(key, "open", "missing");
      setFeedback("No hay cierres de cajas para ese mes.");
      showEmpty("No hay cierres de cajas en ese mes para generar un reporte.");
      return;
    }
    openProcessOverlay(label, closures.length);
    const loaded = await loadMetricForPeriod({
      session,
      periodType: METRICS_MONTH_PERIOD_TYPE,
      periodKey: key,
      forceRecompute: forceRecompute === true,
      generationMode: "manual_refresh",
      onProgress: updateProcessOverlay,
    });
    closeProcessOverlay();
    if (!loaded?.metric) {
      markMonth(key, "open", "missing");
      setFeedback("No se pudo generar el reporte mensual.");
      return;
    }
    metricsScreenState.lastLoaded = loaded;
    metricsScreenState.selectedMonthKey = key;
    markMonth(key, "closed", loaded.source || "indexeddb_recalc");
    renderMetricsLoadedState(loaded);
    setFeedback(successMessage, "success");
  } catch (error) {
    closeProcessOverlay();
    console.error("Error al generar reporte mensual:", error);
    markMonth(key, "open", "error");
    setFeedback("No se pudo generar el reporte mensual.");
  } finally {
    metricsScreenState.loading = false;
    updateMetricsButtons();
    redrawMonths();
  }
}

export async function handleRecalculateCurrentMonth(monthKey) {
  const key = text(monthKey);
  if (key !== currentMonthKey()) {
    setFeedback("Solo se permite recalcular el mes actual desde este boton.");
    return;
  }
  if (!ask("Esta seguro que quiere recalcular la caja actual?")) {
    return;
  }
  await handleGenerateMetricsMonthReport(key, {
    forceRecompute: true,
    skipExistingCloudCheck: true,
    successMessage: "Mes actual recalculado correctamente.",
  });
}

// ---------------------------------------------------------------------------------------------
// Holding "Ver" for five seconds recomputes a closed month.

function resetHold() {
  clearTimeout(metricsScreenState.holdTimer);
  clearTimeout(metricsScreenState.holdResetTimer);
  metricsScreenState.holdTimer = null;
  metricsScreenState.holdResetTimer = null;
  metricsScreenState.holdMonth = "";
  metricsScreenState.holdTriggered = false;
  metricsScreenState.holdAction = "";
}

function startHold(key, { touch = false } = {}) {
  if (touch) {
    metricsScreenState.holdTriggered = false;
  }
  if (isBusy() || key === currentMonthKey() || monthStateOf(key).status !== "closed") {
    return;
  }
  resetHold();
  metricsScreenState.holdMonth = key;
  metricsScreenState.holdAction = "view";
  metricsScreenState.holdTimer = setTimeout(() => void fireHold(key), METRICS_VIEW_HOLD_MS);
}

async function fireHold(key) {
  metricsScreenState.holdTimer = null;
  metricsScreenState.holdTriggered = true;
  if (key === currentMonthKey() || monthStateOf(key).status !== "closed") {
    return;
  }
  const label = metricsMonthLabel(key);
  if (!ask(`Mantuviste 5 segundos "Ver" para ${label}. Estas seguro que quieres recalcular este mes cerrado?`)) {
    setFeedback("Recalculo cancelado por el usuario.");
    return;
  }
  await handleGenerateMetricsMonthReport(key, {
    forceRecompute: true,
    skipExistingCloudCheck: true,
    successMessage: `Mes ${label} recalculado correctamente.`,
  });
}

function stopHold() {
  if (!metricsScreenState.holdMonth) {
    return;
  }
  clearTimeout(metricsScreenState.holdTimer);
  metricsScreenState.holdTimer = null;
  if (!metricsScreenState.holdTriggered) {
    resetHold();
    return;
  }
  clearTimeout(metricsScreenState.holdResetTimer);
  metricsScreenState.holdResetTimer = setTimeout(resetHold, METRICS_HOLD_RESET_MS);
}

function viewButtonOf(event) {
  return event.target?.closest?.('#metrics-month-cards [data-metrics-action="view"]') ?? null;
}

function handleCardsPointerStart(event) {
  const button = viewButtonOf(event);
  if (button) {
    startHold(button.dataset.monthKey, { touch: event.type === "touchstart" });
  }
}

function handleCardsPointerEnd(event) {
  if (event.type === "mouseout" && viewButtonOf(event)?.contains(event.relatedTarget)) {
    return;
  }
  stopHold();
}

async function handleCardsClick(event) {
  const card = event.target?.closest?.("[data-month-key].metrics-month-card");
  if (!card) {
    return;
  }
  const key = card.dataset.monthKey;
  const actionButton = event.target.closest("[data-metrics-action]");
  const action = actionButton && !actionButton.disabled ? actionButton.dataset.metricsAction : "";
  if (action === "view" && metricsScreenState.holdTriggered && metricsScreenState.holdMonth === key) {
    resetHold();
    return;
  }
  selectMonth(key);
  if (action === "view") {
    await handleViewMetricsMonthReport(key);
  } else if (action === "generate") {
    await handleGenerateMetricsMonthReport(key);
  } else if (action === "recalc-current") {
    await handleRecalculateCurrentMonth(key);
  }
}

// ---------------------------------------------------------------------------------------------
// Stock refresh.

export async function handleMetricsStockRefreshClick() {
  if (!isOwner() || metricsScreenState.stockRefreshing) {
    return;
  }
  const key = text(metricsScreenState.lastLoaded?.period?.periodKey) || metricsScreenState.selectedMonthKey;
  if (!key) {
    setFeedback("Selecciona un mes para recalcular stock critico.");
    return;
  }
  metricsScreenState.stockRefreshing = true;
  updateMetricsButtons();
  try {
    const loaded = await refreshMetricStockAlerts({
      session: currentUser(),
      periodType: METRICS_MONTH_PERIOD_TYPE,
      periodKey: key,
      generationMode: "manual_refresh",
    });
    if (!loaded?.metric) {
      setFeedback("No se pudo actualizar el stock critico.");
      return;
    }
    metricsScreenState.lastLoaded = loaded;
    renderMetricsLoadedState(loaded);
    setFeedback("Stock critico actualizado.", "success");
  } catch (error) {
    console.error("Error al recalcular stock critico:", error);
    setFeedback("No se pudo actualizar stock critico.");
  } finally {
    metricsScreenState.stockRefreshing = false;
    updateMetricsButtons();
  }
}

// ---------------------------------------------------------------------------------------------
// Background computation.

export function scheduleMetricsBackgroundSync({ force = false } = {}) {
  if (!isOwner() || metricsScreenState.backgroundRunning) {
    return false;
  }
  if (!force && metricsScreenState.backgroundStarted) {
    return false;
  }
  metricsScreenState.backgroundStarted = true;
  clearTimeout(metricsScreenState.backgroundTimer);
  metricsScreenState.backgroundTimer = setTimeout(() => void runBackground(), METRICS_BACKGROUND_DELAY_MS);
  return true;
}

async function runBackground() {
  metricsScreenState.backgroundTimer = null;
  metricsScreenState.backgroundRunning = true;
  try {
    const result = await runMetricsBackgroundSync({ session: currentUser(), force: false });
    if (result?.skipped && result.reason === "offline") {
      // A later reconnection schedules the run again.
      metricsScreenState.backgroundStarted = false;
      return;
    }
    if (globalThis.document?.body?.classList.contains("mode-metrics")) {
      await refreshMetricsPanel({ keepSelection: true });
    }
  } catch (error) {
    console.error("No se pudo generar metrica en segundo plano:", error?.message ?? error);
    metricsScreenState.backgroundStarted = false;
  } finally {
    metricsScreenState.backgroundRunning = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring.

let wired = false;

export function wireMetricsScreenEvents() {
  if (wired || !globalThis.document) {
    return;
  }
  wired = true;
  const cards = byId("metrics-month-cards");
  cards?.addEventListener("click", (event) => void handleCardsClick(event));
  cards?.addEventListener("mousedown", handleCardsPointerStart);
  cards?.addEventListener("touchstart", handleCardsPointerStart, { passive: true });
  for (const type of ["mouseup", "mouseout", "touchend", "touchcancel"]) {
    cards?.addEventListener(type, handleCardsPointerEnd);
  }
  byId("metrics-weeks-list")?.addEventListener("change", handleWeekChange);
  byId("metrics-stock-refresh-btn")?.addEventListener("click", () => void handleMetricsStockRefreshClick());
  byId("metrics-export-pdf-btn")?.addEventListener("click", () => void handleMetricsExportPdfClick());
  for (const toggle of globalThis.document.querySelectorAll("[data-metrics-section]")) {
    toggle.addEventListener("click", () => handleSectionToggle(toggle.dataset.metricsSection));
  }
  byId("metrics-stock-zero-more")?.addEventListener("click", () => openMetricsStockDetailWindow("zero"));
  byId("metrics-stock-low-more")?.addEventListener("click", () => openMetricsStockDetailWindow("low"));
  byId("metrics-stock-zero-list")?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-metrics-delete-product-id]");
    if (button && !button.disabled) {
      void handleStockDelete(button);
    }
  });
  for (const tab of globalThis.document.querySelectorAll("[data-metrics-view]")) {
    tab.addEventListener("click", () => setMetricsActiveView(tab.dataset.metricsView));
  }
}

registerPanelScreens({
  refreshMetricsPanel,
  initializeMetricsRuntimeConfig,
  scheduleMetricsBackgroundSync,
  loadMetricsSectionPreferences,
  initializeMetricsPanelShell,
  wireScreenEvents: wireMetricsScreenEvents,
});

