// Metrics of closed periods (calendar months and ISO weeks), computed from the cash closures of
// the period, never from single sales: a period's figures are what its closures recorded. Each
// snapshot is kept in the local store and, in a cloud session, backed up in the cloud; a closed
// period is computed once and read back afterwards, unless the owner asks again.

import { resolveActingSession } from "../core/session/acting_session.js";
import { hasFirebaseSession, syncClosuresFromCloud, toIsoText, buildCashDateKey, resolveCashClosuresMonth } from "../cash/cash.js";
import { callCloudFunction } from "../core/cloud/cloud_functions.js";
import { STORES } from "../core/config.js";
import {
  getAllWithExactField,
  getCashClosuresByKioscoAndDateRange,
  getCustomSalesByKioscoAndDateRange,
  getMetricCacheByTenantPeriod,
  getOldestCashClosureCreatedAt,
  putMetricCache,
} from "../core/storage/db.js";
import { readLocalOnlyStockAlertSource } from "../products/product_store.js";
import { countsForStockAlerts, keepStockAlertSummary, STOCK_ALERT_THRESHOLD, stockAlertRow, summarizeStockAlertRows } from "../products/stock_alert_summary.js";
import { roundMoney } from "../core/money.js";
import { addDaysLocal, formatShortDateLocal, getIsoWeekInfoLocal, startOfIsoWeekLocal } from "../panel/panel_format.js";
import { isLocalOnlySession } from "../core/session/plan_runtime.js";
import { ProductCatalogRepository } from "../catalog/product_catalog_repository.js";
import { buildPromotionRankingFromClosures, normalizeClosurePromotions } from "../promotions/promotion_metrics.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { asRecord, list, lower, text } from "../core/values.js";

// 6: a closure's profit keeps the profit of the credit it collected, and lines of one product
// sold under several codes count as that product; snapshots of 5 lost both and are computed
// again. (5: a closure's sales leave out its start cash and put back its withdrawals.)
export const METRICS_SCHEMA_VERSION = 7;
export const METRIC_PERIOD_MONTH = "mensual";
export const METRIC_PERIOD_WEEK = "semanal";
export const METRICS_STOCK_LOW_THRESHOLD = STOCK_ALERT_THRESHOLD;
export const METRICS_PRODUCT_RANKING_ROWS = 20;
export const METRICS_CLOSURES_PER_YIELD = 6;
export const CUSTOM_SUMMARY_FALLBACK_WARNING =
  "Las ventas custom no estiman ganancia porque no se conoce costo de compra. Se muestran separadas para mejorar la precision de metricas.";
export const FIADO_SUMMARY_FALLBACK_WARNING = "La ganancia FIADO impacta en metricas al momento del cobro, no al generar la deuda.";

const GENERATION_MODES = new Set(["auto_background", "on_demand", "manual_refresh"]);
const DAY_KEY_PATTERN = /^\d{4}-\d{2}-\d{2}$/;

// ---------------------------------------------------------------------------------------------
// Small helpers.

function pad(value, length = 2) {
  return String(value).padStart(length, "0");
}

function isPresent(value) {
  return value !== undefined && value !== null;
}

// Whole cents of a value already kept to two decimals (sums stay exact and never drift).
function cents(value) {
  return Math.round(roundMoney(value) * 100);
}

function fromCents(total) {
  return roundMoney(total / 100);
}

// The first field that is neither absent nor null, as a two-decimal number.
function firstAmount(source, fields) {
  for (const field of fields) {
    if (isPresent(source[field])) {
      return roundMoney(source[field]);
    }
  }
  return null;
}

function firstText(source, fields) {
  for (const field of fields) {
    const value = text(source[field]);
    if (value) {
      return value;
    }
  }
  return "";
}

// The first field that reads as a finite number; a null or empty field reads as 0 and ends the
// search (a closure that recorded "nothing" recorded 0).
function firstRecordedNumber(source, fields) {
  for (const field of fields) {
    const value = source[field];
    if (value === undefined) {
      continue;
    }
    if (value === null || value === "") {
      return 0;
    }
    const number = typeof value === "number" ? value : Number(value);
    if (typeof value !== "boolean" && Number.isFinite(number)) {
      return roundMoney(number);
    }
  }
  return null;
}

function yieldToPage() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function browserOnline() {
  return globalThis.navigator?.onLine !== false;
}

function sessionTenant(session) {
  const source = asRecord(session);
  return text(source.tenantId) || text(source.kioscoId);
}

// Metrics are the owner's: on a desktop-offline device they act as the device's stored session,
// whatever session the caller names or the page holds.
function resolveSession(given) {
  return resolveActingSession(given);
}

// ---------------------------------------------------------------------------------------------
// Configuration and cloud use.

export function getMetricsRuntimeConfig(session) {
  const source = asRecord(session);
  const isEmployer = lower(source.role) === "empleador";
  return {
    isEmployer,
    enabled: isEmployer,
    localOnly: isLocalOnlySession(source),
    periodType: isEmployer ? METRIC_PERIOD_WEEK : "",
  };
}

function isLocalOnly(session) {
  return isDesktopOfflineMode() || isLocalOnlySession(session);
}

// Cloud use needs a session that is not local-only, a completed cloud sign-in and a network;
// any error while finding out counts as offline.
export async function canUseMetricsCloud(session) {
  try {
    if (isLocalOnly(session) || !browserOnline()) {
      return false;
    }
    return await hasFirebaseSession();
  } catch {
    return false;
  }
}

async function fetchCloudBackup(period) {
  try {
    const answer = asRecord(await callCloudFunction("getTenantMetric", { periodType: period.periodType, periodKey: period.periodKey }));
    const metric = answer.metric;
    return metric && typeof metric === "object" && !Array.isArray(metric) ? metric : null;
  } catch (error) {
    console.warn("No se pudo leer respaldo de metrica:", error?.message ?? error);
    return null;
  }
}

async function backUpSnapshot(snapshot) {
  try {
    await callCloudFunction("upsertTenantMetric", {
      periodType: snapshot.periodType,
      periodKey: snapshot.periodKey,
      generationMode: snapshot.generationMode,
      metric: snapshot,
    });
  } catch (error) {
    console.warn("No se pudo respaldar metrica:", error?.message ?? error);
  }
}

// ---------------------------------------------------------------------------------------------
// Periods.

function weekLabel(week, first, last) {
  return `Semana ${pad(week)} (${formatShortDateLocal(first)} - ${formatShortDateLocal(last)})`;
}

function monthPeriod(year, month) {
  const key = `${pad(year, 4)}-${pad(month)}`;
  const cashMonth = resolveCashClosuresMonth(key);
  const start = new Date(year, month - 1, 1);
  return {
    periodType: METRIC_PERIOD_MONTH,
    periodKey: key,
    periodLabel: cashMonth.label,
    periodStartIso: start.toISOString(),
    periodEndIso: new Date(year, month, 1).toISOString(),
    periodStartMs: start.getTime(),
  };
}

// The Monday of ISO week `week` of ISO year `year` (local midnight), or null when that year has
// no such week.
export function isoWeekStartLocal(year, week) {
  const monday = addDaysLocal(startOfIsoWeekLocal(new Date(year, 0, 4)), (week - 1) * 7);
  const info = getIsoWeekInfoLocal(monday);
  return info.year === year && info.week === week ? monday : null;
}

function weekPeriod(year, week) {
  const monday = isoWeekStartLocal(year, week);
  if (!monday) {
    return null;
  }
  const nextMonday = addDaysLocal(monday, 7);
  return {
    periodType: METRIC_PERIOD_WEEK,
    periodKey: `${pad(year, 4)}-W${pad(week)}`,
    periodLabel: weekLabel(week, monday, addDaysLocal(monday, 6)),
    periodStartIso: monday.toISOString(),
    periodEndIso: nextMonday.toISOString(),
    periodStartMs: monday.getTime(),
  };
}

export function normalizeMetricPeriodType(periodType) {
  const type = lower(periodType);
  return type === METRIC_PERIOD_MONTH || type === METRIC_PERIOD_WEEK ? type : "";
}

// The `MetricPeriod` of a key, or null for a key that cannot be read.
export function buildMetricPeriod(periodType, periodKey) {
  const type = normalizeMetricPeriodType(periodType);
  const key = text(periodKey);
  if (type === METRIC_PERIOD_MONTH) {
    const match = /^(\d{4})-(\d{2})$/.exec(key);
    const year = Number(match?.[1]);
    const month = Number(match?.[2]);
    return match && year >= 1970 && month >= 1 && month <= 12 ? monthPeriod(year, month) : null;
  }
  if (type === METRIC_PERIOD_WEEK) {
    const match = /^(\d{4})-W(\d{2})$/.exec(key);
    const year = Number(match?.[1]);
    const week = Number(match?.[2]);
    return match && year >= 1970 && week >= 1 && week <= 53 ? weekPeriod(year, week) : null;
  }
  return null;
}

export function buildMetricPeriodForDate(periodType, date = new Date()) {
  const type = normalizeMetricPeriodType(periodType);
  if (type === METRIC_PERIOD_MONTH) {
    return monthPeriod(date.getFullYear(), date.getMonth() + 1);
  }
  if (type === METRIC_PERIOD_WEEK) {
    const { year, week } = getIsoWeekInfoLocal(date);
    return weekPeriod(year, week);
  }
  return null;
}

// The previous calendar month, or the ISO week before the current one.
export function resolveLastClosedMetricPeriod(periodType, now = new Date()) {
  const type = normalizeMetricPeriodType(periodType);
  if (type === METRIC_PERIOD_MONTH) {
    return buildMetricPeriodForDate(type, new Date(now.getFullYear(), now.getMonth() - 1, 1));
  }
  if (type === METRIC_PERIOD_WEEK) {
    return buildMetricPeriodForDate(type, addDaysLocal(startOfIsoWeekLocal(now), -7));
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// Closure rows.

// A line sold under a product's record names it by that record: a product whose code changed
// after it was sold is still one product.
const ITEM_ID_FIELDS = ["productId", "idProducto", "id", "codigo", "barcode"];
const ITEM_NAME_FIELDS = ["nombre", "nombreProducto", "name"];
const ITEM_QUANTITY_FIELDS = ["cantidadVendido", "cantidad", "cantidadVendida", "quantity", "qty"];
const ITEM_PRICE_FIELDS = ["precioVenta", "precioUnitario", "salePrice", "unitPrice", "precio"];
const ITEM_COST_FIELDS = ["precioCompra", "precioCompraUnitario", "providerCost", "unitProviderCost", "costoProveedor", "precioProveedor"];
const CLOSURE_TOTAL_FIELDS = ["totalAmount", "totalCaja", "total", "saldoFinal"];
const CLOSURE_PROFIT_FIELDS = ["profitAmount", "GanaciaRealCaja", "gananciaRealCaja", "totalGananciaRealCaja", "gananciaReal", "profit"];
const CLOSURE_ITEMS_FIELDS = ["itemsCount", "cantidadItems"];

function normalizeMetricItem(raw, position) {
  const item = asRecord(raw);
  const rawId = firstText(item, ITEM_ID_FIELDS);
  const name = firstText(item, ITEM_NAME_FIELDS);
  const idProducto = rawId || name || `item-${position}`;
  const cantidadVendido = firstAmount(item, ITEM_QUANTITY_FIELDS) ?? 0;
  let precioVenta = firstAmount(item, ITEM_PRICE_FIELDS) ?? 0;
  if (!(precioVenta > 0)) {
    const subtotal = firstAmount(item, ["subtotal", "subtotalVenta"]) ?? 0;
    precioVenta = cantidadVendido ? roundMoney(subtotal / cantidadVendido) : 0;
  }
  const precioCompra = firstAmount(item, ITEM_COST_FIELDS) ?? 0;
  const ingresoTotal = isPresent(item.ingresoTotal) ? roundMoney(item.ingresoTotal) : roundMoney(cantidadVendido * precioVenta);
  const costoTotal = isPresent(item.costoTotal) ? roundMoney(item.costoTotal) : roundMoney(cantidadVendido * precioCompra);
  const gananciaAportada = isPresent(item.gananciaAportada) ? roundMoney(item.gananciaAportada) : roundMoney(ingresoTotal - costoTotal);
  // The code the line was sold under, kept when the line is named by its record: it shows for a
  // product no longer in the catalogue.
  const code = firstText(item, ["codigo", "barcode", "idProducto"]);
  // A line sold by weight counts grams, not units.
  const byWeight = firstText(item, ["tipoVenta", "saleType"]).toLowerCase() === "gramos";
  return {
    idProducto,
    ...(code && code !== idProducto ? { codigo: code } : {}),
    ...(byWeight ? { tipoVenta: "gramos" } : {}),
    nombre: name || rawId || idProducto,
    cantidadVendido,
    precioVenta,
    precioCompra,
    ingresoTotal,
    costoTotal,
    gananciaAportada,
  };
}

export function normalizeClosureMetricItems(closure) {
  const items = [];
  list(asRecord(closure).productosIncluidos).forEach((raw, index) => {
    const item = normalizeMetricItem(raw, index + 1);
    if (item.cantidadVendido > 0) {
      items.push(item);
    }
  });
  return items;
}

function localDayKey(value) {
  const iso = toIsoText(value);
  return iso ? buildCashDateKey(new Date(iso)) : "";
}

// The profit of the credit collections a closure took. Closures that kept it apart say so;
// an older one that took collections holds it in its recorded profit beside its lines' profit.
function collectionsProfit(source, metricItems, recordedProfit) {
  const kept = firstRecordedNumber(source, ["fiadoPaymentsProfit"]);
  if (kept !== null) {
    return kept;
  }
  if (!(Number(source.fiadoPaymentsCount) > 0)) {
    return 0;
  }
  const linesProfitCents = metricItems.reduce((sum, item) => sum + cents(item.gananciaAportada), 0);
  return fromCents(cents(recordedProfit) - linesProfitCents);
}

export function buildMetricClosureRow(closure) {
  const source = asRecord(closure);
  const metricItems = normalizeClosureMetricItems(source);
  let incomeCents = 0;
  let costCents = 0;
  let quantityCents = 0;
  for (const item of metricItems) {
    incomeCents += cents(item.ingresoTotal);
    costCents += cents(item.costoTotal);
    quantityCents += cents(item.cantidadVendido);
  }
  const recordedTotal = firstRecordedNumber(source, CLOSURE_TOTAL_FIELDS) ?? 0;
  let totalAmount = recordedTotal;
  if (!(totalAmount > 0)) {
    totalAmount = fromCents(incomeCents);
  }
  // A closure's total is what was handed over: its sales plus the start cash, less the
  // withdrawals. Its sales are what the metrics count.
  const startCash = firstRecordedNumber(source, ["inicioCaja"]) ?? 0;
  const withdrawals = firstRecordedNumber(source, ["retirosCaja"]) ?? 0;
  let salesAmount = fromCents(cents(recordedTotal) - cents(startCash) + cents(withdrawals));
  if (!(salesAmount > 0)) {
    salesAmount = fromCents(incomeCents);
  }
  let profitAmount = firstRecordedNumber(source, CLOSURE_PROFIT_FIELDS) ?? 0;
  if (metricItems.length > 0) {
    const itemsProfit = fromCents(incomeCents - costCents);
    // Items of older closures carry no cost: a recorded profit is kept over an items' profit of 0.
    const keepRecorded = Math.abs(itemsProfit) <= 0.009 && Math.abs(profitAmount) > 0.009;
    if (!keepRecorded) {
      // Credit collected in the closure has no product lines: its profit stays in the figure.
      profitAmount = fromCents(cents(itemsProfit) + cents(collectionsProfit(source, metricItems, profitAmount)));
    }
  }
  let itemsCount = firstRecordedNumber(source, CLOSURE_ITEMS_FIELDS) ?? 0;
  if (!(itemsCount > 0)) {
    itemsCount = fromCents(quantityCents);
  }
  const dateKey = DAY_KEY_PATTERN.test(text(source.dateKey)) ? text(source.dateKey) : localDayKey(source.createdAt);
  return {
    ...source,
    metricItems,
    metricPromotions: normalizeClosurePromotions(source),
    totalAmount,
    salesAmount,
    profitAmount,
    itemsCount,
    dateKey,
  };
}

// ---------------------------------------------------------------------------------------------
// Snapshot figures.

// Both product rankings come from one grouping of every item of the period.
export function buildMetricProductRankings(rows, { maxRows = METRICS_PRODUCT_RANKING_ROWS } = {}) {
  const groups = new Map();
  for (const row of list(rows)) {
    const items = list(row?.metricItems).length > 0 ? row.metricItems : normalizeClosureMetricItems(row);
    for (const item of items) {
      const quantity = roundMoney(item.cantidadVendido);
      if (!(quantity > 0)) {
        continue;
      }
      const income = isPresent(item.ingresoTotal) ? roundMoney(item.ingresoTotal) : roundMoney(quantity * roundMoney(item.precioVenta));
      const cost = isPresent(item.costoTotal) ? roundMoney(item.costoTotal) : roundMoney(quantity * roundMoney(item.precioCompra));
      const profit = isPresent(item.gananciaAportada) ? roundMoney(item.gananciaAportada) : roundMoney(income - cost);
      // Grams are never added to units: a product's lines sold by weight are a group of their own.
      const byWeight = item.tipoVenta === "gramos";
      const key = byWeight ? `${item.idProducto}::gramos` : item.idProducto;
      let group = groups.get(key);
      if (!group) {
        group = { productId: item.idProducto, byWeight, order: groups.size, quantity: 0, income: 0, cost: 0, profit: 0, storedName: "", storedCode: "" };
        groups.set(key, group);
      }
      group.storedCode ||= text(item.codigo);
      if (!group.storedName && text(item.nombre) && item.nombre !== item.idProducto) {
        group.storedName = text(item.nombre);
      }
      group.quantity += cents(quantity);
      group.income += cents(income);
      group.cost += cents(cost);
      group.profit += cents(profit);
    }
  }
  const all = [...groups.values()];
  const totalProfitCents = all.reduce((sum, group) => sum + group.profit, 0);
  const totalProfit = fromCents(totalProfitCents);
  const toRow = (group) => {
    const gananciaAportada = fromCents(group.profit);
    return {
      productId: group.productId,
      nombre: group.productId,
      // The name the closures stored, shown when the product is no longer in the catalogue.
      ...(group.storedName ? { nombreCierre: group.storedName } : {}),
      ...(group.storedCode ? { codigo: group.storedCode } : {}),
      ...(group.byWeight ? { tipoVenta: "gramos" } : {}),
      cantidadVendida: fromCents(group.quantity),
      ingresoTotal: fromCents(group.income),
      costoTotal: fromCents(group.cost),
      gananciaAportada,
      porcentajeAporteGanancia: totalProfit > 0 ? roundMoney((gananciaAportada / totalProfit) * 100) : 0,
    };
  };
  // The most-sold ranking counts units, as a closure's own ranking does: products sold by weight
  // are left out of it and ranked by the profit they brought, beside every other product.
  const byQuantity = all.filter((group) => !group.byWeight).sort((a, b) => b.quantity - a.quantity || b.profit - a.profit || a.order - b.order);
  const byProfit = [...all].sort((a, b) => b.profit - a.profit || b.quantity - a.quantity || a.order - b.order);
  return {
    ranking: byQuantity.slice(0, maxRows).map(toRow),
    performanceRanking: byProfit.slice(0, maxRows).map(toRow),
    totalProfit,
  };
}

// Made on first use: the panel's start does not sort names.
let nameCollator = null;

export function buildMetricStockAlerts(products) {
  const kept = [];
  for (const product of list(products)) {
    const row = stockAlertRow(asRecord(product));
    if (row) {
      kept.push(row);
    }
  }
  return stockAlertsOfRows(kept, kept.length);
}

// The alerts of rows already in their shown form, in product key order, out of `totalProducts`.
function stockAlertsOfRows(rows, totalProducts) {
  const zero = rows
    .filter((row) => row.stock <= 0)
    .sort((a, b) => (nameCollator ??= new Intl.Collator("es-AR")).compare(a.nombre || a.codigo, b.nombre || b.codigo));
  const low = rows
    .filter((row) => row.stock > 0 && row.stock < METRICS_STOCK_LOW_THRESHOLD)
    .sort((a, b) => a.stock - b.stock);
  return { threshold: METRICS_STOCK_LOW_THRESHOLD, totalProducts, zero, low };
}

function emptyStockAlerts() {
  return { threshold: METRICS_STOCK_LOW_THRESHOLD, totalProducts: 0, zero: [], low: [] };
}

// A desktop-offline catalogue is the business's rows of the products store as they are stored:
// the alerts need four of their fields, so the rows are read raw, without building each one's
// read form (most of the time of a 50,000-product catalogue).
function readLocalOnlyCatalogueRows(tenantId) {
  return getAllWithExactField(STORES.products, "kioscoId", tenantId);
}

function keptForAlerts(rows) {
  return list(rows).filter(countsForStockAlerts);
}

// A desktop-offline catalogue answers from its stock alert summary, which every sale and product
// edit keeps current. Without a current one, from its stock index: only the rows below the
// threshold are read, and every other row counts as one product with a normal stock; else from
// the whole catalogue. The summary is then built from what was read and kept, unless a product
// was written meanwhile; keeping it is not waited for.
async function loadLocalOnlyStockAlerts(tenantId) {
  const source = await readLocalOnlyStockAlertSource(tenantId, METRICS_STOCK_LOW_THRESHOLD);
  if (source.summary) {
    return stockAlertsOfRows(source.summary.rows, source.summary.productCount);
  }
  const rows = source.below ? source.below.rows : await readLocalOnlyCatalogueRows(tenantId);
  const summary = summarizeStockAlertRows(tenantId, rows);
  // Rows at or above the threshold that the stock index only counted.
  summary.productCount += source.below ? source.below.rowCount - source.below.rows.length : 0;
  keepStockAlertSummary(tenantId, source.stamp, summary).catch(() => {
    // Not kept (a full disk, a closing database): the next snapshot reads the catalogue again.
  });
  return stockAlertsOfRows(
    summary.entries.map((entry) => entry.alert),
    summary.productCount,
  );
}

export async function loadMetricStockAlerts(session) {
  const tenantId = sessionTenant(session);
  if (!tenantId) {
    return emptyStockAlerts();
  }
  if (isLocalOnly(session)) {
    return loadLocalOnlyStockAlerts(tenantId);
  }
  return buildMetricStockAlerts(keptForAlerts(await new ProductCatalogRepository({ tenantId, localOnly: false }).list()));
}

// Rows built before the sales figure existed (or handed in by hand) count their total.
function metricSalesOf(row) {
  return row.salesAmount ?? row.totalAmount;
}

function buildDailyCharts(period, rows) {
  const salesByDay = new Map();
  const profitByDay = new Map();
  for (const row of rows) {
    salesByDay.set(row.dateKey, (salesByDay.get(row.dateKey) ?? 0) + cents(metricSalesOf(row)));
    profitByDay.set(row.dateKey, (profitByDay.get(row.dateKey) ?? 0) + cents(row.profitAmount));
  }
  const ventasPorDia = [];
  const gananciasPorDia = [];
  const end = Date.parse(period.periodEndIso);
  // Days are stepped on the calendar, so a day of 23 or 25 hours still counts once.
  for (let day = new Date(period.periodStartIso); day.getTime() < end; day = addDaysLocal(day, 1)) {
    const key = buildCashDateKey(day);
    const label = formatShortDateLocal(day);
    ventasPorDia.push({ key, label, value: fromCents(salesByDay.get(key) ?? 0) });
    gananciasPorDia.push({ key, label, value: fromCents(profitByDay.get(key) ?? 0) });
  }
  return { ventasPorDia, gananciasPorDia };
}

export function computeMetricSnapshot({ tenantId, period, rows, stockAlerts, generationMode = "on_demand", now = new Date() }) {
  const closureRows = list(rows);
  let salesCents = 0;
  let profitCents = 0;
  let unitsCents = 0;
  for (const row of closureRows) {
    salesCents += cents(metricSalesOf(row));
    profitCents += cents(row.profitAmount);
    unitsCents += cents(row.itemsCount);
  }
  const ventasTotales = fromCents(salesCents);
  const gananciaTotal = fromCents(profitCents);
  const cantidadCierres = closureRows.length;
  const promotionRanking = buildPromotionRankingFromClosures(closureRows);
  const { ranking, performanceRanking } = buildMetricProductRankings(closureRows);
  const promotionSum = (field) => fromCents(promotionRanking.reduce((sum, row) => sum + cents(row[field]), 0));
  const tenant = text(tenantId);
  return {
    id: `${tenant}::${period.periodType}::${period.periodKey}`,
    schemaVersion: METRICS_SCHEMA_VERSION,
    tenantId: tenant,
    periodType: period.periodType,
    periodKey: period.periodKey,
    periodLabel: period.periodLabel,
    periodStartIso: period.periodStartIso,
    periodEndIso: period.periodEndIso,
    periodStartMs: period.periodStartMs,
    generatedAt: now.toISOString(),
    generationMode: GENERATION_MODES.has(generationMode) ? generationMode : "on_demand",
    hasData: cantidadCierres > 0,
    kpis: {
      ventasTotales,
      gananciaTotal,
      cantidadCierres,
      ticketPromedioCierre: cantidadCierres > 0 ? roundMoney(ventasTotales / cantidadCierres) : 0,
      unidadesVendidas: fromCents(unitsCents),
      margenPromedio: ventasTotales > 0 ? roundMoney((gananciaTotal / ventasTotales) * 100) : 0,
      promocionesVendidas: promotionSum("cantidadVendida"),
      ingresoPromociones: promotionSum("ingresoGenerado"),
      gananciaPromociones: promotionSum("gananciaGenerada"),
    },
    charts: buildDailyCharts(period, closureRows),
    ranking,
    performanceRanking,
    promotionRanking,
    stockAlerts: stockAlerts ?? emptyStockAlerts(),
  };
}

// A snapshot read back from the store or the cloud, with the request's business and period
// when given.
export function normalizeMetricSnapshot(raw, { tenantId, periodType, periodKey } = {}) {
  const source = asRecord(raw);
  const tenant = text(tenantId ?? source.tenantId);
  const givenType = lower(periodType ?? source.periodType);
  const type = ["mensual", "semanal", "none"].includes(givenType) ? givenType : "";
  const key = text(periodKey ?? source.periodKey);
  const version = Math.trunc(Number(source.schemaVersion));
  const startIso = toIsoText(source.periodStartIso);
  const startMs = Number(source.periodStartMs);
  const parsedStart = Date.parse(startIso);
  return {
    ...source,
    id: `${tenant}::${type}::${key}`,
    schemaVersion: Number.isFinite(version) && version > 0 ? version : 0,
    tenantId: tenant,
    periodType: type,
    periodKey: key,
    periodStartIso: startIso,
    periodEndIso: toIsoText(source.periodEndIso),
    periodStartMs: isPresent(source.periodStartMs) && Number.isFinite(startMs) ? startMs : Number.isFinite(parsedStart) ? parsedStart : 0,
    generatedAt: toIsoText(source.generatedAt) || new Date().toISOString(),
    hasData: source.hasData === true,
  };
}

function isCurrentSnapshot(snapshot) {
  return Number(snapshot?.schemaVersion) >= METRICS_SCHEMA_VERSION;
}

// ---------------------------------------------------------------------------------------------
// Closures of a period.

function periodReadRange(period) {
  const endMs = Date.parse(period.periodEndIso);
  return { fromIso: period.periodStartIso, toIso: new Date(endMs - 1).toISOString() };
}

async function readPeriodClosures(session, period, cloudUsable) {
  if (cloudUsable) {
    await syncClosuresFromCloud(session, period.periodStartIso, period.periodEndIso);
  }
  const { fromIso, toIso } = periodReadRange(period);
  return list(await getCashClosuresByKioscoAndDateRange(sessionTenant(session), fromIso, toIso));
}

function closureProgressId(closure, position) {
  return text(closure?.id) || text(closure?.closureKey) || text(closure?.dateKey) || `caja-${position}`;
}

async function readClosureRows(closures, onProgress) {
  const report = (processed, closure) => {
    if (typeof onProgress !== "function") {
      return;
    }
    try {
      onProgress({
        totalClosures: closures.length,
        processedClosures: processed,
        currentClosureId: closure ? closureProgressId(closure, processed) : "",
        currentClosure: closure ? { id: text(closure.id), createdAt: toIsoText(closure.createdAt), dateKey: text(closure.dateKey) } : null,
      });
    } catch (error) {
      console.warn("Error en progreso de metricas:", error?.message ?? error);
    }
  };
  report(0, null);
  const rows = [];
  for (let index = 0; index < closures.length; index += 1) {
    rows.push(buildMetricClosureRow(closures[index]));
    report(index + 1, closures[index]);
    // A month of closures must not freeze the screen: the page paints between groups.
    if ((index + 1) % METRICS_CLOSURES_PER_YIELD === 0) {
      await yieldToPage();
    }
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// The snapshot of a period.

async function getSnapshotForPeriod(session, period, { force = false, generationMode = "on_demand", onProgress, allowCloudBackup = true } = {}) {
  const tenantId = sessionTenant(session);
  if (!tenantId) {
    return { metric: null, source: "missing_tenant" };
  }
  if (!force) {
    const cached = await getMetricCacheByTenantPeriod(tenantId, period.periodType, period.periodKey);
    if (cached && isCurrentSnapshot(cached)) {
      return { metric: normalizeMetricSnapshot(cached), source: "indexeddb_cache" };
    }
  }
  const cloudUsable = await canUseMetricsCloud(session);
  if (!force && cloudUsable && allowCloudBackup) {
    const backup = await fetchCloudBackup(period);
    if (backup && isCurrentSnapshot(backup)) {
      const metric = normalizeMetricSnapshot(backup, { tenantId, periodType: period.periodType, periodKey: period.periodKey });
      await putMetricCache(metric);
      return { metric, source: "firebase_backup" };
    }
  }
  // The catalogue is read while the closures are: neither waits for the other.
  const [closures, stockAlerts] = await Promise.all([readPeriodClosures(session, period, cloudUsable), loadMetricStockAlerts(session)]);
  const rows = await readClosureRows(closures, onProgress);
  const metric = computeMetricSnapshot({ tenantId, period, rows, stockAlerts, generationMode });
  await putMetricCache(metric);
  metric.savedAt = (await getMetricCacheByTenantPeriod(tenantId, period.periodType, period.periodKey))?.savedAt ?? Date.now();
  if (cloudUsable && !isLocalOnly(session)) {
    await backUpSnapshot(metric);
  }
  return { metric, source: "indexeddb_recalc" };
}

function resolvePeriodRequest(session, periodType, periodKey) {
  const config = getMetricsRuntimeConfig(session);
  const type = normalizeMetricPeriodType(periodType) || normalizeMetricPeriodType(config.periodType);
  if (!config.enabled || !type) {
    return { config, period: null, source: "disabled" };
  }
  const key = text(periodKey);
  const period = key ? buildMetricPeriod(type, key) : resolveLastClosedMetricPeriod(type);
  return { config, period, source: period ? "" : "invalid_period" };
}

export async function runMetricsBackgroundSync({ session: given, force = false } = {}) {
  const session = await resolveSession(given);
  const config = getMetricsRuntimeConfig(session);
  if (!config.enabled) {
    return { ok: true, skipped: true, reason: "disabled", config };
  }
  if (!isLocalOnly(session) && !(await canUseMetricsCloud(session))) {
    return { ok: true, skipped: true, reason: "offline", config };
  }
  const period = resolveLastClosedMetricPeriod(config.periodType);
  if (!period) {
    return { ok: true, skipped: true, reason: "no_period", config };
  }
  const result = await getSnapshotForPeriod(session, period, {
    force: force === true,
    generationMode: "auto_background",
    allowCloudBackup: !isLocalOnly(session),
  });
  return { ok: true, config, period, result };
}

export async function loadMetricForPeriod({
  session: given,
  periodType,
  periodKey,
  forceRecompute = false,
  generationMode = "on_demand",
  onProgress,
} = {}) {
  const session = await resolveSession(given);
  const { config, period, source } = resolvePeriodRequest(session, periodType, periodKey);
  if (!period) {
    return { ok: true, config, period: null, metric: null, source };
  }
  const result = await getSnapshotForPeriod(session, period, { force: forceRecompute === true, generationMode, onProgress });
  return { ok: true, config, period, metric: result.metric, source: result.source };
}

export async function refreshMetricStockAlerts({ session: given, periodType, periodKey, generationMode = "manual_refresh" } = {}) {
  const session = await resolveSession(given);
  const loaded = await loadMetricForPeriod({ session, periodType, periodKey, generationMode });
  if (!loaded.metric) {
    return loaded;
  }
  const metric = {
    ...loaded.metric,
    stockAlerts: await loadMetricStockAlerts(session),
    generatedAt: new Date().toISOString(),
    generationMode: GENERATION_MODES.has(generationMode) ? generationMode : "manual_refresh",
  };
  await putMetricCache(metric);
  if (!isLocalOnly(session) && (await canUseMetricsCloud(session))) {
    await backUpSnapshot(metric);
  }
  return { ...loaded, metric, source: "stock_refresh" };
}

export async function resolveMetricAvailabilityForPeriod({ session: given, periodType, periodKey } = {}) {
  const session = await resolveSession(given);
  const { config, period, source } = resolvePeriodRequest(session, periodType, periodKey);
  if (!period) {
    return { ok: true, exists: false, config, period: null, source, metric: null };
  }
  const tenantId = sessionTenant(session);
  if (!tenantId) {
    return { ok: true, exists: false, config, period, source: "missing_tenant", metric: null };
  }
  const cached = await getMetricCacheByTenantPeriod(tenantId, period.periodType, period.periodKey);
  if (cached) {
    return { ok: true, exists: true, config, period, source: "indexeddb_cache", metric: normalizeMetricSnapshot(cached) };
  }
  if (await canUseMetricsCloud(session)) {
    const backup = await fetchCloudBackup(period);
    if (backup) {
      const metric = normalizeMetricSnapshot(backup, { tenantId, periodType: period.periodType, periodKey: period.periodKey });
      await putMetricCache(metric);
      return { ok: true, exists: true, config, period, source: "firebase_backup", metric };
    }
  }
  return { ok: true, exists: false, config, period, source: "missing", metric: null };
}

// Tests only the sign-in and the network; a desktop-offline panel never loads the cloud SDK.
export async function checkMetricExistsInCloud({ periodType, periodKey, session } = {}) {
  const type = normalizeMetricPeriodType(periodType);
  const period = type && text(periodKey) ? buildMetricPeriod(type, periodKey) : null;
  if (!period) {
    return { ok: true, exists: false, source: "invalid_period", metric: null };
  }
  let usable = false;
  try {
    usable = !isDesktopOfflineMode() && !(session && isLocalOnlySession(session)) && browserOnline() && (await hasFirebaseSession());
  } catch {
    usable = false;
  }
  if (!usable) {
    return { ok: true, exists: false, source: "offline", metric: null };
  }
  const backup = await fetchCloudBackup(period);
  return backup
    ? { ok: true, exists: true, source: "firebase_backup", metric: backup }
    : { ok: true, exists: false, source: "missing", metric: null };
}

// The creation time of the business's oldest stored closure (ISO), or empty: one record is read.
export async function findOldestCashClosureTime(session) {
  const tenantId = sessionTenant(session);
  return tenantId ? toIsoText(await getOldestCashClosureCreatedAt(tenantId)) : "";
}

export async function listCashClosuresForMetricPeriod({ session: given, periodType, periodKey } = {}) {
  const session = await resolveSession(given);
  const { config, period, source } = resolvePeriodRequest(session, periodType, periodKey);
  if (!period) {
    return { ok: true, period: null, closures: [], source, config };
  }
  const cloudUsable = await canUseMetricsCloud(session);
  const stored = await readPeriodClosures(session, period, cloudUsable);
  const closures = stored
    .map((raw) => {
      const closure = asRecord(raw);
      return {
        ...closure,
        id: text(closure.id),
        closureKey: text(closure.closureKey),
        createdAt: toIsoText(closure.createdAt),
        dateKey: text(closure.dateKey),
        userId: text(closure.userId),
        username: text(closure.username) || text(closure.usuarioNombre),
      };
    })
    .filter((closure) => closure.createdAt)
    .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
  return { ok: true, period, closures, source: cloudUsable ? "synced" : "local_only", config };
}

// ---------------------------------------------------------------------------------------------
// Free-sale and credit summaries of a period.

function periodBounds(period) {
  const fromIso = toIsoText(period?.periodStartIso);
  const toIso = toIsoText(period?.periodEndIso);
  return fromIso && toIso && Date.parse(toIso) > Date.parse(fromIso) ? { fromIso, toIso } : null;
}

function mayAskCloudSummaries(session) {
  return !isLocalOnly(session) && browserOnline();
}

function zeroCustomSummary(source) {
  return {
    totalVentasCustom: 0,
    cantidadVentasCustom: 0,
    totalCobroEfectivoCustom: 0,
    totalCobroVirtualCustom: 0,
    warning: CUSTOM_SUMMARY_FALLBACK_WARNING,
    source,
  };
}

export async function loadMetricsCustomSalesSummary({ session: given, period } = {}) {
  const session = await resolveSession(given);
  const bounds = periodBounds(period);
  const tenantId = sessionTenant(session);
  if (!bounds || !tenantId) {
    return zeroCustomSummary("Fuente: local");
  }
  if (mayAskCloudSummaries(session)) {
    try {
      const summary = asRecord(await callCloudFunction("getCustomSalesSummaryForMetrics", bounds)).summary;
      if (summary && typeof summary === "object") {
        return {
          totalVentasCustom: roundMoney(summary.totalVentasCustom),
          cantidadVentasCustom: Math.max(0, Math.trunc(Number(summary.cantidadVentasCustom) || 0)),
          totalCobroEfectivoCustom: roundMoney(summary.totalCobroEfectivoCustom),
          totalCobroVirtualCustom: roundMoney(summary.totalCobroVirtualCustom),
          warning: text(summary.warning) || CUSTOM_SUMMARY_FALLBACK_WARNING,
          source: "Fuente: backend custom",
        };
      }
    } catch (error) {
      console.warn("No se pudo cargar resumen custom desde backend:", error?.message ?? error);
    }
  }
  try {
    const endMs = Date.parse(bounds.toIso);
    const rows = list(await getCustomSalesByKioscoAndDateRange(tenantId, bounds.fromIso, new Date(endMs - 1).toISOString()));
    const confirmed = rows.filter((row) => (lower(row?.estado) || "confirmed") === "confirmed");
    const sum = (field) => fromCents(confirmed.reduce((total, row) => total + cents(row?.[field]), 0));
    return {
      totalVentasCustom: sum("total"),
      cantidadVentasCustom: confirmed.length,
      totalCobroEfectivoCustom: sum("pagoEfectivo"),
      totalCobroVirtualCustom: sum("pagoVirtual"),
      warning: CUSTOM_SUMMARY_FALLBACK_WARNING,
      source: browserOnline() ? "Fuente: cache local (fallback)" : "Fuente: cache local (offline)",
    };
  } catch (error) {
    console.warn("No se pudo leer ventas custom locales para metricas:", error?.message ?? error);
    return zeroCustomSummary("Fuente: no disponible");
  }
}

export async function loadMetricsFiadoSalesSummary({ session: given, period } = {}) {
  const session = await resolveSession(given);
  const zero = (source) => ({
    totalFiado: 0,
    cantidadVentasFiado: 0,
    totalPendienteFiado: 0,
    totalCobradoFiado: 0,
    warning: FIADO_SUMMARY_FALLBACK_WARNING,
    source,
  });
  const bounds = periodBounds(period);
  if (!mayAskCloudSummaries(session) || !bounds) {
    return zero(!browserOnline() ? "Fuente: no disponible (offline)" : "Fuente: no disponible");
  }
  try {
    const summary = asRecord(asRecord(await callCloudFunction("getFiadoSalesSummaryForMetrics", bounds)).summary);
    return {
      totalFiado: roundMoney(summary.totalFiado),
      cantidadVentasFiado: Math.max(0, Math.trunc(Number(summary.cantidadVentasFiado) || 0)),
      totalPendienteFiado: roundMoney(summary.totalPendienteFiado),
      totalCobradoFiado: roundMoney(summary.totalCobradoFiado),
      warning: text(summary.warning) || FIADO_SUMMARY_FALLBACK_WARNING,
      source: "Fuente: backend FIADO",
    };
  } catch (error) {
    console.warn("No se pudo cargar resumen FIADO para metricas:", error?.message ?? error);
    return zero("Fuente: no disponible");
  }
}
