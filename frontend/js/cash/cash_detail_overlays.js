// The cash screen's detail overlays: a closed cash ("Detalle de caja") with its withdrawals, the
// ranking of the stock products in its aggregate, the owner's product and change queries and
// the PDF of the detail; an open sale ("Detalle de venta") with its products, read locally or
// from the cloud; the cash summary breakdown; and the small product detail of the metrics
// tables. Every text of a record reaches the page as text.

import { parseArgentineMoneyToCents, buildClosureProductAggregate } from "./closureAudit.js";
import { refreshCashClosureDetailFromCloud } from "./cash.js";
import {
  MASK,
  buildClosureDetailPdfRequest,
  buildClosureNarrative,
  buildClosureProductsReport,
  closureCashToDeliver,
  closureFreeSalesLines,
  closureSalesCount,
  closureVirtualToDeliver,
  customSaleDetailLine,
  formatClosureDate,
  saleDetailKind,
  saleDetailProfitText,
  stockSaleDetailLine,
  summarizeClosureFreeSales,
} from "./cash_detail_view.js";
import { fiadoSaleDetailLine } from "../cash_figures/sale_detail_lines.js";
import {
  catalogSuggestions,
  isCashProfitMasked,
  renderProductSuggestions,
  setCashDetailMaskRedraw,
} from "./cash_screen.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { getCustomClosuresCreatedAt, getSaleItemsBySaleId, putCustomSale } from "../core/storage/db.js";
import { getProductByBusinessCode } from "../products/product_store.js";
import { saveDesktopReportPdfToDirectory } from "../bridges/desktop_report_pdf.js";
import { centsToAmount } from "../core/money.js";
import { submitsOnEnter } from "../core/page/enter_submits.js";
import { formatCurrency, formatMetricsCurrency, formatQuantity } from "../panel/panel_format.js";
import { notifyPdfSaveCanceled, showAddProductToast, showPdfSavedResult } from "../panel/panel_notices.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { resolveCatalogProductSelection } from "../products/productSearch.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { resolveConfiguredPdfOutputDirectory, setCashSaleDetailTicketSource } from "../sales/sale_receipts.js";
import { formatCashTime, setCashFeedback } from "../panel/ui.js";
import { lower, text } from "../core/values.js";

const AUDIT_PREPARED = "Elegí un producto para ver su agregado según este cierre, o ingresá un monto de vuelto para la futura consulta exacta.";
const EXPORT_LABEL = "Exportar PDF";

export const cashDetailState = {
  cashClosureDetailState: { closure: null, report: null },
  cashClosureDetailRequestToken: 0,
  cashClosureDetailExporting: false,
  cashClosureAuditSelectedProductId: "",
  cashSaleDetailRequestToken: 0,
  cashSaleDetailCurrentSale: null,
  cashSaleDetailProductsResult: null,
};

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

function el(tag, className = "", content = undefined) {
  const node = globalThis.document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (content !== undefined) {
    node.textContent = String(content);
  }
  return node;
}

function isOwner() {
  const user = panelState.currentUser ?? {};
  return lower(user.role || user.tipo) === "empleador";
}

function userTenantId() {
  const user = panelState.currentUser ?? {};
  return text(user.tenantId) || text(user.kioscoId);
}

function browserOnline() {
  return globalThis.navigator?.onLine !== false;
}

function mayReadCloud() {
  return !isDesktopOfflineMode() && browserOnline() && Boolean(userTenantId());
}

function finite(value) {
  const number = Number(value);
  return value === null || value === undefined || value === "" || !Number.isFinite(number) ? null : number;
}

// ---------------------------------------------------------------------------------------------
// Building blocks of the grids.

function detailItem(label, value, tone = "") {
  const item = el("div", `cash-detail-item${tone ? ` ${tone}` : ""}`);
  item.append(el("span", "cash-detail-label", label), el("strong", "cash-detail-value", value));
  return item;
}

function detailTable(headers, rows, className = "") {
  const wrap = el("div", `table-wrap cash-detail-table-wrap${className ? ` ${className}` : ""}`);
  const table = el("table", "cash-table cash-detail-table");
  const head = el("thead");
  const headRow = el("tr");
  for (const header of headers) {
    headRow.append(el("th", "", header));
  }
  head.append(headRow);
  const body = el("tbody");
  for (const row of rows) {
    const tr = el("tr");
    for (const cell of row) {
      if (cell && typeof cell === "object" && "value" in cell) {
        tr.append(el("td", cell.tone ?? "", cell.value));
      } else {
        tr.append(el("td", "", cell));
      }
    }
    body.append(tr);
  }
  table.append(head, body);
  wrap.append(table);
  return wrap;
}

function detailSection(title, ...children) {
  const section = el("section", "cash-detail-section");
  section.append(el("h3", "", title), ...children);
  return section;
}

function showOverlay(id) {
  const overlay = byId(id);
  setHidden(overlay, false);
  overlay?.setAttribute("aria-hidden", "false");
}

function hideOverlay(id) {
  const overlay = byId(id);
  setHidden(overlay, true);
  overlay?.setAttribute("aria-hidden", "true");
}

// ---------------------------------------------------------------------------------------------
// Closure detail.

function startCashWasEdited(closure) {
  const start = finite(closure?.inicioCaja) ?? 0;
  const original = finite(closure?.inicioCajaOriginal) ?? start;
  return closure?.inicioCajaModificada === true || Math.round(original * 100) !== Math.round(start * 100);
}

export function buildClosureBaseItems(closure, { owner = isOwner(), masked = isCashProfitMasked(), freeSales = null } = {}) {
  const items = [
    detailItem("Hora cierre", formatClosureDate(closure?.createdAt)),
    detailItem("Usuario", text(closure?.username) || "-"),
    detailItem("Ventas", String(closureSalesCount(closure, null))),
    detailItem("Total", formatCurrency(closure?.totalAmount)),
    detailItem("Inicial", formatCurrency(closure?.inicioCaja), "cash-split-start"),
    detailItem("Efectivo ventas", formatCurrency(closure?.efectivoVentas), "cash-split-cash"),
    detailItem("Retiros caja", formatCurrency(closure?.retirosCaja), "cash-split-withdrawal"),
    detailItem("Efectivo entregar", formatCurrency(closureCashToDeliver(closure)), "cash-split-cash"),
    detailItem("Virtual", formatCurrency(closureVirtualToDeliver(closure)), "cash-split-virtual"),
    detailItem("Ganancia", owner ? (masked ? MASK : formatCurrency(closure?.profitAmount)) : "Sin permiso"),
  ];
  // The free sales go into a closure of their own; the owner matches the drawer with both.
  for (const [label, amount, tone] of closureFreeSalesLines(freeSales)) {
    items.push(detailItem(label, formatCurrency(amount), tone));
  }
  if (startCashWasEdited(closure)) {
    items.push(detailItem("Inicial original", formatCurrency(closure?.inicioCajaOriginal ?? closure?.inicioCaja)));
    const edit = closure?.inicioCajaUltimaModificacion ?? null;
    if (edit && typeof edit === "object") {
      items.push(detailItem("Editado por", text(edit.modifiedByName) || text(edit.modifiedByUid) || "-"));
      items.push(detailItem("Fecha edicion", formatClosureDate(edit.modifiedAt ?? edit.modifiedAtIso)));
    }
  }
  return items;
}

function renderClosureBase(closure, extra = [], freeSales = null) {
  const grid = byId("cash-closure-detail-grid");
  if (!grid) {
    return;
  }
  const base = el("div", "cash-detail-items");
  base.append(...buildClosureBaseItems(closure, { freeSales }));
  grid.replaceChildren(base, ...extra);
}

export function renderClosureFullContent(closure, report) {
  const owner = isOwner();
  const masked = isCashProfitMasked();
  const money = (value) => (masked ? MASK : formatCurrency(value));
  const parts = [];
  parts.push(
    detailTable(
      ["Operaciones", "Unidades registradas", "Productos de stock"],
      [[String(closureSalesCount(closure, report)), formatQuantity(report.totalUnits), String(report.productsCount)]],
    ),
  );
  const totalsHead = ["Total cierre", "Subtotal productos (según cierre)"];
  const totalsRow = [formatCurrency(closure?.totalAmount), formatCurrency(report.totalSoldAmount)];
  if (owner) {
    totalsHead.push("Ganancia est.");
    totalsRow.push(money(report.estimatedProfit));
  }
  parts.push(detailTable(totalsHead, [totalsRow]));

  const movements = Array.isArray(closure?.movimientosCajaResumen) ? closure.movimientosCajaResumen : [];
  parts.push(
    detailSection(
      "Movimientos de caja",
      movements.length === 0
        ? el("p", "cash-detail-empty", "Este cierre no tuvo retiros de caja.")
        : detailTable(
            ["Hora", "Usuario", "Descripcion", "Monto"],
            movements.map((movement) => [
              formatClosureDate(movement?.createdAt),
              text(movement?.usuarioNombre) || text(movement?.usuarioUid) || "-",
              text(movement?.descripcion) || "-",
              { value: `-${formatCurrency(movement?.monto)}`, tone: "is-negative" },
            ]),
          ),
    ),
  );

  const headers = ["Codigo", "Producto", "Unidades", "P. unit", "Subtotal venta"];
  if (owner) {
    headers.push("P. compra", "Subtotal costo", "Ganancia est.");
  }
  parts.push(
    detailSection(
      "Productos de stock según agregado del cierre",
      report.products.length === 0
        ? el("p", "cash-detail-empty", "No hay productos para mostrar en este cierre.")
        : detailTable(
            headers,
            report.products.map((product) => {
              const row = [
                text(product.code) || text(product.productId) || "-",
                text(product.name) || `ID ${text(product.productId)}`,
                formatQuantity(product.quantity),
                formatCurrency(product.avgUnitSale),
                formatCurrency(product.soldAmount),
              ];
              if (owner) {
                row.push(money(product.avgUnitCost), money(product.costAmount), money(product.profitAmount));
              }
              return row;
            }),
            "cash-closure-products",
          ),
    ),
  );
  parts.push(el("p", "cash-detail-narrative", buildClosureNarrative(closure, report)));
  for (const warning of report.warnings) {
    parts.push(el("p", "cash-detail-warning", warning));
  }
  renderClosureBase(closure, parts, report.freeSales ?? null);
}

function renderExportButton() {
  const button = byId("cash-closure-detail-export-pdf-btn");
  if (!button) {
    return;
  }
  const { closure, report } = cashDetailState.cashClosureDetailState;
  setHidden(button, !(closure && report));
  button.disabled = cashDetailState.cashClosureDetailExporting;
  button.classList.toggle("btn-loading", cashDetailState.cashClosureDetailExporting);
  button.textContent = cashDetailState.cashClosureDetailExporting ? "Generando PDF..." : EXPORT_LABEL;
}

function needsCloudRefresh(closure) {
  const products = Array.isArray(closure?.productosIncluidos) ? closure.productosIncluidos : [];
  const name = text(closure?.username);
  return products.length === 0 || !name || name === text(closure?.userId) || lower(name) === "usuario";
}

async function findReportProduct(id, closure) {
  const catalogue = Array.isArray(panelState.allStockProducts) ? panelState.allStockProducts : [];
  const found = catalogue.find(
    (product) => text(product?.id) === id || text(product?.barcode) === id || text(product?.codigo) === id,
  );
  if (found) {
    return found;
  }
  const businessId = text(closure?.kioscoId) || text(closure?.tenantId) || text(panelState.currentUser?.tenantId) || text(panelState.currentUser?.kioscoId);
  return getProductByBusinessCode(businessId, id);
}

// The free sales written by the same close as this closure, from this device's custom closures.
async function readClosureFreeSales(closure) {
  const tenantId = text(closure?.kioscoId) || text(closure?.tenantId);
  try {
    return summarizeClosureFreeSales(closure, await getCustomClosuresCreatedAt(tenantId, closure?.createdAt));
  } catch (error) {
    console.warn("Detalle de cierre: no se pudieron leer las ventas libres del cierre.", error?.message ?? error);
    return null;
  }
}

export async function openCashClosureDetail(given) {
  if (!given) {
    return;
  }
  const token = ++cashDetailState.cashClosureDetailRequestToken;
  let closure = given;
  if (needsCloudRefresh(closure) && !isDesktopOfflineMode()) {
    try {
      closure = (await refreshCashClosureDetailFromCloud(closure)) ?? given;
    } catch (error) {
      console.warn("No se pudo actualizar el cierre desde la nube:", error?.message ?? error);
      closure = given;
    }
    if (token !== cashDetailState.cashClosureDetailRequestToken) {
      return;
    }
  }
  cashDetailState.cashClosureDetailState = { closure, report: null };
  renderClosureBase(closure, [el("p", "cash-detail-loading", "Cargando resumen de productos desde base local...")]);
  renderExportButton();
  prepareAuditPanel();
  closeCashSaleDetailOverlay();
  showOverlay("cash-closure-detail-overlay");

  const [products, freeSales] = await Promise.all([
    buildClosureProductsReport(closure, { findProduct: (id) => findReportProduct(id, closure) }),
    readClosureFreeSales(closure),
  ]);
  const report = { ...products, freeSales };
  if (token !== cashDetailState.cashClosureDetailRequestToken || byId("cash-closure-detail-overlay")?.classList.contains("hidden")) {
    return;
  }
  cashDetailState.cashClosureDetailState = { closure, report };
  renderClosureFullContent(closure, report);
  renderExportButton();
}

export function closeCashClosureDetailOverlay() {
  cashDetailState.cashClosureDetailRequestToken += 1;
  cashDetailState.cashClosureDetailExporting = false;
  cashDetailState.cashClosureDetailState = { closure: null, report: null };
  cashDetailState.cashClosureAuditSelectedProductId = "";
  setHidden(byId("cash-closure-detail-export-pdf-btn"), true);
  setHidden(byId("cash-closure-audit-panel"), true);
  hideOverlay("cash-closure-detail-overlay");
}

// ---------------------------------------------------------------------------------------------
// Product and change queries against one closure.

function closureAvailabilityText(closure) {
  if (text(closure?.sourceCollection) === "cajas_unificadas" && Number.isSafeInteger(closure?.stockSaleIdsCount)) {
    return "El detalle exacto por operación se habilitará con la fase 4B. Este cierre conserva referencias tipadas; aún no se verificaron sus documentos.";
  }
  return "Detalle por operación no disponible para este cierre histórico. El agregado no demuestra qué tickets existen ni cuánto vuelto se entregó.";
}

function setAuditLines(feedback, results) {
  const feedbackNode = byId("cash-closure-audit-feedback");
  const resultsNode = byId("cash-closure-audit-results");
  if (feedbackNode && feedback !== undefined) {
    feedbackNode.textContent = feedback;
  }
  if (resultsNode && results !== undefined) {
    resultsNode.textContent = results;
  }
}

function resetAuditResults() {
  setAuditLines(undefined, `Resultados por fecha y hora: ${closureAvailabilityText(cashDetailState.cashClosureDetailState.closure)}`);
}

function prepareAuditPanel() {
  const panel = byId("cash-closure-audit-panel");
  if (!isOwner()) {
    setHidden(panel, true);
    return;
  }
  cashDetailState.cashClosureAuditSelectedProductId = "";
  for (const id of ["cash-closure-audit-product-input", "cash-closure-audit-change-input"]) {
    const input = byId(id);
    if (input) {
      input.value = "";
    }
  }
  setHidden(byId("cash-closure-audit-suggestions"), true);
  setAuditLines(AUDIT_PREPARED);
  resetAuditResults();
  setHidden(panel, false);
}

const AUDIT_STATES = {
  verified: "Verificado según cierre",
  partial: "Resumen parcial",
  unknown: "Dato desconocido",
  unavailable: "No disponible",
};

function auditProduct() {
  const id = cashDetailState.cashClosureAuditSelectedProductId;
  return id ? (panelState.allStockProducts ?? []).find((product) => text(product?.id) === id) ?? null : null;
}

export function describeClosureProductAggregate(closure, product, { masked = isCashProfitMasked() } = {}) {
  const aggregate = buildClosureProductAggregate(closure, product);
  const name = text(product?.name) || text(product?.nombre) || "Producto";
  const state = AUDIT_STATES[aggregate.status] ?? AUDIT_STATES.unknown;
  let summary = "Sin agregado verificable.";
  if (aggregate.rowCount > 0) {
    const quantity = aggregate.quantity === null ? "cantidad no verificable" : `${formatQuantity(aggregate.quantity)} unidades registradas`;
    const amount = masked ? "importe oculto" : aggregate.incomeCents === null ? "importe no verificable" : formatCurrency(centsToAmount(aggregate.incomeCents));
    summary = `${quantity}; ${amount}. ${aggregate.rowCount} fila(s) agregadas, no tickets.`;
  }
  return `${state}: ${name}. ${summary} ${aggregate.reasons.join(" ")}`.trim();
}

function showAuditProductSummary() {
  const product = auditProduct();
  const closure = cashDetailState.cashClosureDetailState.closure;
  if (!product || !closure) {
    return;
  }
  setAuditLines(describeClosureProductAggregate(closure, product));
  resetAuditResults();
}

function selectAuditProduct(product) {
  if (!product) {
    return;
  }
  cashDetailState.cashClosureAuditSelectedProductId = text(product.id);
  const input = byId("cash-closure-audit-product-input");
  if (input) {
    input.value = `${text(product.name) || text(product.nombre) || "Producto"} (${text(product.barcode) || text(product.codigo) || text(product.id)})`;
  }
  setHidden(byId("cash-closure-audit-suggestions"), true);
  showAuditProductSummary();
}

function handleAuditProductSearch() {
  if (auditProduct()) {
    showAuditProductSummary();
    return;
  }
  const answer = resolveCatalogProductSelection(panelState.allStockProducts ?? [], byId("cash-closure-audit-product-input")?.value);
  if (answer.status === "selected") {
    selectAuditProduct(answer.product);
  } else if (answer.status === "ambiguous") {
    setAuditLines("Hay varias coincidencias. Elegí un producto de la lista.");
  } else {
    setAuditLines("No se encontró ese producto en el catálogo.");
  }
}

export function describeChangeQuery(closure, typed) {
  const cents = parseArgentineMoneyToCents(typed);
  if (cents === null) {
    return "Monto inválido. Usá 10000, 10.000 o 10.000,50; sin signo ni decimales ambiguos.";
  }
  return `Vuelto ${formatCurrency(centsToAmount(cents))}: ${closureAvailabilityText(closure)} La coincidencia exacta en centavos requiere capturas por operación.`;
}

function handleAuditChangeSearch() {
  setAuditLines(describeChangeQuery(cashDetailState.cashClosureDetailState.closure, byId("cash-closure-audit-change-input")?.value));
  resetAuditResults();
}

function handleAuditChangeAll() {
  setAuditLines(
    `Ventas con vuelto mayor a cero: ${closureAvailabilityText(cashDetailState.cashClosureDetailState.closure)} No se infiere el vuelto desde el total de caja.`,
  );
  resetAuditResults();
}

// The privacy toggle redraws an open closure report and an open product summary.
function redrawForMask() {
  const { closure, report } = cashDetailState.cashClosureDetailState;
  if (!closure || byId("cash-closure-detail-overlay")?.classList.contains("hidden")) {
    return;
  }
  if (report) {
    renderClosureFullContent(closure, report);
  } else {
    renderClosureBase(closure);
  }
  if (auditProduct()) {
    showAuditProductSummary();
  }
}

// ---------------------------------------------------------------------------------------------
// PDF of the closure detail.

export async function exportCashClosureDetailPdf() {
  if (cashDetailState.cashClosureDetailExporting) {
    return null;
  }
  const { closure, report } = cashDetailState.cashClosureDetailState;
  if (!closure || !report) {
    setCashFeedback("No hay detalle de cierre listo para exportar.", "error");
    return null;
  }
  const request = buildClosureDetailPdfRequest(closure, report, { owner: isOwner(), masked: isCashProfitMasked() });
  cashDetailState.cashClosureDetailExporting = true;
  renderExportButton();
  try {
    const result = await saveDesktopReportPdfToDirectory(request, {
      outputDirectory: resolveConfiguredPdfOutputDirectory("caja"),
    });
    if (result?.canceled) {
      notifyPdfSaveCanceled();
      return result;
    }
    setCashFeedback(text(result?.message) || "Detalle de cierre guardado en PDF.", "success");
    showPdfSavedResult(result, "Detalle de cierre guardado en PDF.");
    return result;
  } catch (error) {
    console.error("[ReportPDF] No se pudo exportar detalle de cierre.", error);
    const message = `No se pudo exportar el detalle de cierre en PDF. ${text(error?.message ?? error)}`.trim();
    setCashFeedback(message, "error");
    showAddProductToast(message, "error");
    return null;
  } finally {
    cashDetailState.cashClosureDetailExporting = false;
    renderExportButton();
  }
}

// ---------------------------------------------------------------------------------------------
// Cash summary breakdown (in the closure overlay's frame).

export function openCashSummaryBreakdown(view = panelState.latestCashViewSnapshot) {
  const summary = view?.summary ?? {};
  cashDetailState.cashClosureDetailRequestToken += 1;
  cashDetailState.cashClosureDetailState = { closure: null, report: null };
  renderExportButton();
  setHidden(byId("cash-closure-audit-panel"), true);
  closeCashSaleDetailOverlay();
  const cash = Number(summary.efectivoAmount) || 0;
  const virtual = Number(summary.virtualAmount ?? summary.virtualSalesAmount) || 0;
  const items = el("div", "cash-detail-items");
  items.append(
    detailItem("Efectivo stock", formatCurrency(summary.stockEfectivoAmount), "cash-split-cash"),
    detailItem("Efectivo custom", formatCurrency(summary.customEfectivoAmount), "cash-split-cash"),
    detailItem("Virtual stock", formatCurrency(summary.stockVirtualAmount), "cash-split-virtual"),
    detailItem("Virtual custom", formatCurrency(summary.customVirtualAmount), "cash-split-virtual"),
    detailItem("Inicio de caja", formatCurrency(summary.startCashAmount), "cash-split-start"),
    detailItem("Retiros caja", formatCurrency(summary.withdrawalsAmount), "cash-split-withdrawal"),
    detailItem("Efectivo esperado en caja", formatCurrency(summary.expectedCashAmount ?? summary.availableCashAmount), "cash-split-cash"),
    detailItem("Total cobrado", formatCurrency(summary.totalCollectedAmount ?? cash + virtual)),
  );
  byId("cash-closure-detail-grid")?.replaceChildren(items);
  showOverlay("cash-closure-detail-overlay");
}

// ---------------------------------------------------------------------------------------------
// Sale detail.

function saleId(sale) {
  return text(sale?.id) || text(sale?.idVenta) || text(sale?.idVentaCustom);
}

function saleSummaryTables(sale, row) {
  const owner = isOwner();
  const first = detailTable(
    ["Hora", "Usuario", "Items"],
    [[text(row?.timeLabel) || formatCashTime(sale?.createdAt), text(sale?.username) || "-", text(row?.itemsLabel) || String(Math.trunc(Number(sale?.itemsCount) || 0))]],
  );
  const headers = ["Total", "Efectivo", "Virtual"];
  const values = [
    text(row?.totalLabel) || formatCurrency(sale?.total),
    { value: text(row?.cashLabel) || formatCurrency(sale?.pagoEfectivo), tone: "cash-split-cash" },
    { value: text(row?.virtualLabel) || formatCurrency(sale?.pagoVirtual), tone: "cash-split-virtual" },
  ];
  if (owner) {
    headers.push("Ganancia");
    values.push(saleDetailProfitText(sale, row, { masked: isCashProfitMasked() }));
  }
  const parts = [first, detailTable(headers, [values])];
  const kind = saleDetailKind(sale);
  const extra = el("div", "cash-detail-items");
  if (kind === "fiado") {
    extra.append(
      detailItem("Cliente FIADO", text(sale?.clienteNombreSnapshot) || text(sale?.fiadoClienteNombre) || "-"),
      detailItem("Saldo pendiente", formatCurrency(sale?.saldoPendiente), "sale-fiado-badge"),
      detailItem("Estado FIADO", (text(sale?.estado) || "PENDIENTE").toUpperCase()),
    );
    parts.push(extra);
  } else if (sale?.isFiadoPayment === true) {
    extra.append(
      detailItem("Origen", "COBRO DE FIADO"),
      detailItem("Cliente", text(sale?.fiadoClienteNombre) || text(sale?.clienteNombreSnapshot) || "-"),
    );
    parts.push(extra);
  }
  return parts;
}

async function readCloudDocument(collectionName, id, ticketId) {
  const { firestore, config } = await loadCloudSdk();
  const tenantId = userTenantId();
  const snapshot = await firestore.getDoc(firestore.doc(config.firestoreDb, "tenants", tenantId, collectionName, id));
  if (snapshot.exists()) {
    return snapshot.data();
  }
  if (!ticketId || collectionName === "ventas") {
    return null;
  }
  const { collection, getDocs, limit, query, where } = firestore;
  const found = await getDocs(
    query(collection(config.firestoreDb, "tenants", tenantId, collectionName), where("ticketId", "==", ticketId), limit(1)),
  );
  let data = null;
  found.forEach((document) => {
    data = data ?? document.data();
  });
  return data;
}

// A custom sale read from the cloud is kept locally as a clean record of the business, so the
// next open needs no connection.
async function cacheCustomSaleDetail(sale, items) {
  const ticketId = text(sale?.ticketId);
  if (!ticketId || items.length === 0) {
    return;
  }
  const itemsCount =
    Number.isFinite(Number(sale?.itemsCount)) && sale?.itemsCount !== null && sale?.itemsCount !== ""
      ? Number(sale.itemsCount)
      : items.reduce((sum, item) => sum + Math.trunc(Number(item?.cantidad ?? item?.quantity) || 0), 0);
  const record = {
    id: saleId(sale) || ticketId,
    ticketId,
    tenantId: userTenantId(),
    kioscoId: userTenantId(),
    userId: text(sale?.userId) || text(sale?.usuarioUid),
    usuarioUid: text(sale?.usuarioUid) || text(sale?.userId),
    username: text(sale?.username),
    usuarioNombre: text(sale?.usuarioNombre) || text(sale?.username),
    total: Number(sale?.total) || 0,
    tipoPago: text(sale?.tipoPago),
    pagoEfectivo: Number(sale?.pagoEfectivo) || 0,
    pagoVirtual: Number(sale?.pagoVirtual) || 0,
    createdAt: sale?.createdAt ?? null,
    items,
    itemsCount,
    estado: text(sale?.estado) || "confirmed",
    synced: sale?.synced !== false,
    cajaCerrada: sale?.cajaCerrada === true,
    updatedAt: new Date().toISOString(),
  };
  try {
    await putCustomSale(record);
  } catch (error) {
    console.warn("No se pudo cachear localmente el detalle de venta custom.", error?.message ?? error);
  }
}

export async function resolveSaleDetailProducts(sale) {
  const id = saleId(sale);
  const ticketId = text(sale?.ticketId);
  try {
    const kind = saleDetailKind(sale);
    if (kind === "fiado") {
      let items = Array.isArray(sale?.itemsSnapshot) ? sale.itemsSnapshot : [];
      if (items.length === 0 && id && mayReadCloud()) {
        const data = await readCloudDocument("ventas_fiado", id, ticketId);
        items = Array.isArray(data?.itemsSnapshot) ? data.itemsSnapshot : [];
      }
      return { rows: items.map(fiadoSaleDetailLine), error: "" };
    }
    if (kind === "custom") {
      let items = Array.isArray(sale?.items) ? sale.items : [];
      if (items.length === 0 && id && mayReadCloud()) {
        const data = await readCloudDocument("ventas_custom", id, ticketId);
        items = Array.isArray(data?.items) ? data.items : [];
        await cacheCustomSaleDetail(sale, items);
      }
      return { rows: items.map(customSaleDetailLine), error: "" };
    }
    let items = id ? await getSaleItemsBySaleId(id) : [];
    if ((!Array.isArray(items) || items.length === 0) && id && mayReadCloud()) {
      const data = await readCloudDocument("ventas", id, ticketId);
      items = Array.isArray(data?.productos) ? data.productos : [];
    }
    return { rows: (Array.isArray(items) ? items : []).map(stockSaleDetailLine), error: "" };
  } catch (error) {
    return { rows: [], error: text(error?.message) || "No se pudo cargar el detalle de productos." };
  }
}

function renderSaleProducts(result) {
  const grid = byId("cash-sale-detail-grid");
  if (!grid || !result) {
    return;
  }
  let content;
  if (result.error) {
    content = el("p", "cash-detail-warning", result.error);
  } else if (result.rows.length === 0) {
    content = el("p", "cash-detail-empty", "No hay detalle de productos disponible para esta venta.");
  } else {
    content = detailTable(
      ["Codigo", "Producto", "Cantidad", "P. unitario", "Subtotal"],
      result.rows.map((line) => [line.code, line.name, line.quantityLabel, formatCurrency(line.unitPrice), formatCurrency(line.subtotal)]),
    );
  }
  grid.append(detailSection("Productos de la venta", content));
}

export async function openCashSaleDetail(sale, row = {}) {
  if (!sale) {
    return;
  }
  const token = ++cashDetailState.cashSaleDetailRequestToken;
  cashDetailState.cashSaleDetailCurrentSale = sale;
  cashDetailState.cashSaleDetailProductsResult = null;
  byId("cash-sale-detail-grid")?.replaceChildren(...saleSummaryTables(sale, row));
  closeCashClosureDetailOverlay();
  showOverlay("cash-sale-detail-overlay");
  setCashSaleDetailTicketSource({ sale, rows: [], rowsLoading: true });

  const result = await resolveSaleDetailProducts(sale);
  if (token !== cashDetailState.cashSaleDetailRequestToken || byId("cash-sale-detail-overlay")?.classList.contains("hidden")) {
    return;
  }
  cashDetailState.cashSaleDetailProductsResult = result;
  renderSaleProducts(result);
  setCashSaleDetailTicketSource({ sale, rows: result.rows, rowsLoading: false });
}

export function closeCashSaleDetailOverlay() {
  cashDetailState.cashSaleDetailRequestToken += 1;
  cashDetailState.cashSaleDetailCurrentSale = null;
  cashDetailState.cashSaleDetailProductsResult = null;
  setCashSaleDetailTicketSource({ sale: null, rows: [], rowsLoading: false });
  hideOverlay("cash-sale-detail-overlay");
}

export function closeCashDetailOverlays() {
  closeCashClosureDetailOverlay();
  closeCashSaleDetailOverlay();
}

// ---------------------------------------------------------------------------------------------
// Table clicks.

function findClickedClosure(button) {
  const row = button.closest("tr");
  const id = text(row?.dataset.cashClosureId);
  const key = text(row?.dataset.cashClosureKey);
  const closures = panelState.latestCashSnapshot?.recentClosures ?? [];
  return (id && closures.find((closure) => text(closure?.id) === id)) || (key && closures.find((closure) => text(closure?.closureKey) === key)) || null;
}

function rowLabels(row) {
  const data = row?.dataset ?? {};
  return {
    timeLabel: data.cashSaleTime,
    itemsLabel: data.cashSaleItems,
    totalLabel: data.cashSaleTotalLabel,
    cashLabel: data.cashSaleCashLabel,
    virtualLabel: data.cashSaleVirtualLabel,
    profitLabel: data.cashSaleProfitLabel,
  };
}

function findClickedSale(button) {
  const row = button.closest("tr");
  const data = row?.dataset ?? {};
  const id = text(button.dataset.viewSaleDetailId);
  const kind = text(button.dataset.saleRecordType) || text(data.cashSaleRecordType) || "stock";
  const sales = panelState.latestCashSnapshot?.sales ?? [];
  const kindOf = (sale) => {
    const own = saleDetailKind(sale);
    return own === "stock" && lower(sale?.recordType) === "fiado" ? "fiado" : own;
  };
  const byIdAndKind = sales.find((sale) => saleId(sale) === id && kindOf(sale) === kind);
  if (byIdAndKind) {
    return byIdAndKind;
  }
  const createdMs = Number(data.cashSaleCreatedMs);
  const total = text(data.cashSaleTotal);
  const byTime = sales.find(
    (sale) =>
      kindOf(sale) === kind &&
      new Date(sale?.createdAt ?? 0).getTime() === createdMs &&
      (Number(sale?.total) || 0).toFixed(2) === total,
  );
  if (byTime) {
    return byTime;
  }
  if (!text(data.cashSaleTime)) {
    return null;
  }
  return {
    id,
    recordType: kind,
    isCustom: kind === "custom",
    isFiado: kind === "fiado",
    isFiadoPayment: data.cashSaleFiadoPayment === "true",
    ticketId: text(data.cashSaleTicketId),
    username: text(data.cashSaleUser),
    total: Number(data.cashSaleTotal) || 0,
    itemsCount: Number(data.cashSaleItems) || 0,
    synced: data.cashSaleSynced === "true",
    fiadoClienteNombre: text(data.cashSaleFiadoClient),
    saldoPendiente: Number(data.cashSaleFiadoSaldo) || 0,
    createdAt: Number.isFinite(createdMs) && createdMs > 0 ? new Date(createdMs).toISOString() : null,
  };
}

function handleClosuresBodyClick(event) {
  const button = event.target?.closest?.("[data-view-closure-detail]");
  if (!button) {
    return;
  }
  const closure = findClickedClosure(button);
  if (closure) {
    void openCashClosureDetail(closure);
  }
}

function handleSalesBodyClick(event) {
  const button = event.target?.closest?.("[data-view-sale-detail-id]");
  if (!button) {
    return;
  }
  const sale = findClickedSale(button);
  if (sale) {
    void openCashSaleDetail(sale, rowLabels(button.closest("tr")));
  }
}

// ---------------------------------------------------------------------------------------------
// Product detail of the metrics tables.

export function openMetricsProductDetail(productId, { name = "", code = "" } = {}) {
  const id = text(productId);
  const product = (panelState.allStockProducts ?? []).find((entry) => text(entry?.id) === id) ?? null;
  const title = byId("metrics-product-detail-title");
  const shownName = text(product?.name) || text(name) || "Producto";
  const shownCode = text(product?.barcode) || text(code) || text(product?.id) || "-";
  if (title) {
    title.textContent = `${shownName} (${shownCode})`;
  }
  const items = el("div", "cash-detail-items");
  items.append(
    detailItem("Stock actual", product ? String(Math.trunc(Number(product.stock) || 0)) : "No disponible"),
    detailItem("Precio de venta actual", product ? formatMetricsCurrency(product.price) : "No disponible"),
    detailItem("Precio de compra actual", product ? formatMetricsCurrency(product.providerCost) : "No disponible"),
  );
  byId("metrics-product-detail-grid")?.replaceChildren(items);
  showOverlay("metrics-product-detail-overlay");
}

export function closeMetricsProductDetailOverlay() {
  hideOverlay("metrics-product-detail-overlay");
}

function handleMetricsProductClick(event) {
  const target = event.target?.closest?.("[data-metrics-product-id]");
  if (!target || !target.closest("#metrics-panel")) {
    return;
  }
  openMetricsProductDetail(target.dataset.metricsProductId, {
    name: target.dataset.metricsProductName,
    code: target.dataset.metricsProductCode,
  });
}

// ---------------------------------------------------------------------------------------------
// Wiring.

let wired = false;

export function wireCashDetailOverlays() {
  const doc = globalThis.document;
  if (!doc || wired) {
    return;
  }
  wired = true;
  byId("cash-closures-table-body")?.addEventListener("click", handleClosuresBodyClick);
  byId("cash-sales-table-body")?.addEventListener("click", handleSalesBodyClick);
  for (const id of ["cash-closure-detail-close-btn", "cash-closure-detail-close-action-btn"]) {
    byId(id)?.addEventListener("click", closeCashClosureDetailOverlay);
  }
  for (const id of ["cash-sale-detail-close-btn", "cash-sale-detail-close-action-btn"]) {
    byId(id)?.addEventListener("click", closeCashSaleDetailOverlay);
  }
  for (const id of ["metrics-product-detail-close-btn", "metrics-product-detail-close-action-btn"]) {
    byId(id)?.addEventListener("click", closeMetricsProductDetailOverlay);
  }
  byId("cash-closure-detail-export-pdf-btn")?.addEventListener("click", () => void exportCashClosureDetailPdf());
  const card = byId("cash-detail-card-clickable");
  card?.addEventListener("click", () => openCashSummaryBreakdown());
  card?.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      openCashSummaryBreakdown();
    }
  });
  const productInput = byId("cash-closure-audit-product-input");
  productInput?.addEventListener("input", () => {
    cashDetailState.cashClosureAuditSelectedProductId = "";
    const query = text(productInput.value);
    renderProductSuggestions(byId("cash-closure-audit-suggestions"), query ? catalogSuggestions(query) : []);
  });
  productInput?.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      setHidden(byId("cash-closure-audit-suggestions"), true);
      event.stopPropagation();
    } else if (event.key === "Enter") {
      event.preventDefault();
      handleAuditProductSearch();
    }
  });
  byId("cash-closure-audit-suggestions")?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-product-id]");
    if (button) {
      selectAuditProduct((panelState.allStockProducts ?? []).find((product) => text(product?.id) === button.dataset.productId));
    }
  });
  byId("cash-closure-audit-product-search")?.addEventListener("click", handleAuditProductSearch);
  byId("cash-closure-audit-change-search")?.addEventListener("click", handleAuditChangeSearch);
  submitsOnEnter("cash-closure-audit-change-input", "cash-closure-audit-change-search", doc);
  byId("cash-closure-audit-change-all")?.addEventListener("click", handleAuditChangeAll);
  doc.addEventListener("click", handleMetricsProductClick);
}

// Tests start with every overlay closed.
export function resetCashDetailOverlaysState() {
  Object.assign(cashDetailState, {
    cashClosureDetailState: { closure: null, report: null },
    cashClosureDetailExporting: false,
    cashClosureAuditSelectedProductId: "",
    cashSaleDetailCurrentSale: null,
    cashSaleDetailProductsResult: null,
  });
  cashDetailState.cashClosureDetailRequestToken += 1;
  cashDetailState.cashSaleDetailRequestToken += 1;
}

setCashDetailMaskRedraw(redrawForMask);

registerPanelScreens({
  openCashSaleDetail,
  closeCashDetailOverlays,
  closeCashClosureDetailOverlay,
  closeCashSaleDetailOverlay,
  closeMetricsProductDetailOverlay,
  wireScreenEvents: wireCashDetailOverlays,
});
