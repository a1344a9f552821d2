// Shared drawing of the panel: the shell set-up by role, the mode switch, the feedback lines,
// and the stock, sale and cash tables. Every text that comes from a record is escaped before it
// becomes markup.

import { dom } from "../core/page/dom.js";
import { escapeHtml, formatCurrency, iconOnly, normalizeDate } from "./panel_format.js";
import { text } from "../core/values.js";

export const PANEL_MODES = Object.freeze(["add", "sell", "stock", "cash", "metrics", "config"]);

const MODE_SECTIONS = {
  add: "addProductPanel",
  sell: "sellPanel",
  stock: "stockPanel",
  cash: "cashPanel",
  metrics: "metricsPanel",
  config: "configPanel",
};

const MODE_BUTTONS = {
  add: "addModeBtn",
  sell: "sellModeBtn",
  stock: "stockModeBtn",
  cash: "cashModeBtn",
  metrics: "metricsModeBtn",
  config: "configModeBtn",
};

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

function isMobileLayout() {
  return globalThis.document?.body?.classList.contains("ui-mode-mobile") === true;
}

function numberOrZero(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

// ---------------------------------------------------------------------------------------------
// Shell set-up and mode switch.

export function isOwnerRecord(user) {
  const role = text(user?.role || user?.tipo).toLowerCase();
  return role === "empleador" || role === "dueno";
}

export function mayCreateProducts(user) {
  return isOwnerRecord(user) || user?.canCreateProducts === true || user?.puedeCrearProductos === true;
}

// The product form, its cost field and its price tools follow the right to create products.
export function applyProductCreationAccess(canCreate) {
  setHidden(dom.providerCostGroup, !canCreate);
  setHidden(dom.productPriceTools, !canCreate);
  if (dom.providerCostInput) {
    dom.providerCostInput.required = canCreate;
  }
  if (dom.addModeBtn) {
    dom.addModeBtn.disabled = !canCreate;
  }
}

// Every control of the product form, and its feedback line, follow the same right. The last
// state applied is kept: the session record may already hold a changed right by the time the
// panel hears of it, so the form's own state is what tells whether it must change.
let productFormAccess = null;

export function getProductFormAccess() {
  return productFormAccess;
}

export function applyProductFormAccess(canCreate) {
  productFormAccess = canCreate === true;
  const form = dom.addProductForm;
  if (form) {
    for (const control of form.querySelectorAll("input, select, textarea, button")) {
      control.disabled = !canCreate;
    }
  }
  if (canCreate) {
    clearProductFeedback();
  } else {
    setProductFeedbackError("No tienes permiso para crear productos.");
  }
}

export function showAppShell(user) {
  const owner = isOwnerRecord(user);
  const role = text(user?.role || user?.tipo).toLowerCase();
  const mayCloseOwnCash = owner || role === "empleado";

  if (dom.sessionInfo) {
    dom.sessionInfo.textContent = `${text(user?.displayName)} (${user?.role ?? ""})`;
  }
  if (dom.sessionEmail) {
    dom.sessionEmail.textContent = text(user?.email) || "****";
  }

  const canCreate = mayCreateProducts(user);
  applyProductCreationAccess(canCreate);
  applyProductFormAccess(canCreate);

  for (const node of [
    dom.employeeAdminPanel,
    dom.auditConfigPanel,
    dom.configModeBtn,
    dom.cashCardCost,
    dom.cashCardProfit,
    dom.cashShiftEmployeesWrap,
    dom.cashSalesProfitCol,
    dom.cashClosuresProfitCol,
    dom.cashClosuresProfitDetalleBuy,
    dom.metricsModeBtn,
  ]) {
    setHidden(node, !owner);
  }
  dom.cashSummary?.classList.toggle("cash-summary-limited", !owner);
  setHidden(dom.cashOwnerActions, !mayCloseOwnCash);

  setMode(canCreate ? "add" : "sell");
}

export function setMode(mode) {
  const body = globalThis.document?.body;
  if (body) {
    for (const name of PANEL_MODES) {
      body.classList.remove(`mode-${name}`);
    }
    body.classList.add(`mode-${mode}`);
  }
  for (const name of PANEL_MODES) {
    setHidden(dom[MODE_SECTIONS[name]], name !== mode);
    dom[MODE_BUTTONS[name]]?.classList.toggle("is-active", name === mode);
  }
}

// ---------------------------------------------------------------------------------------------
// Feedback lines.

function writeFeedback(node, message, success) {
  if (!node) {
    return;
  }
  node.textContent = message ?? "";
  node.style.color = success ? "var(--accent)" : "var(--danger)";
}

function clearFeedback(node) {
  writeFeedback(node, "", false);
}

export const setProductFeedbackError = (message) => writeFeedback(dom.productFeedback, message, false);
export const setProductFeedbackSuccess = (message) => writeFeedback(dom.productFeedback, message, true);
export const clearProductFeedback = () => clearFeedback(dom.productFeedback);
export const setEmployeeFeedback = (message, kind = "error") => writeFeedback(dom.employeeFeedback, message, kind === "success");
export const clearEmployeeFeedback = () => clearFeedback(dom.employeeFeedback);
export const setScanFeedback = (message, kind) => writeFeedback(dom.scanFeedback, message, kind === "success");
export const clearScanFeedback = () => clearFeedback(dom.scanFeedback);
export const setAddScanFeedback = (message, kind) => writeFeedback(dom.addScanFeedback, message, kind === "success");
export const clearAddScanFeedback = () => clearFeedback(dom.addScanFeedback);
export const setCashFeedback = (message, kind) => writeFeedback(dom.cashFeedback, message, kind === "success");
export const clearCashFeedback = () => clearFeedback(dom.cashFeedback);
export const setStockFeedback = (message, kind) => writeFeedback(dom.stockFeedback, message, kind === "success");
export const clearStockFeedback = () => clearFeedback(dom.stockFeedback);

// ---------------------------------------------------------------------------------------------
// Category lists.

function fillOptions(select, placeholder, names) {
  if (!select) {
    return;
  }
  const doc = select.ownerDocument;
  const options = [new doc.defaultView.Option(placeholder, "")];
  for (const name of Array.isArray(names) ? names : []) {
    const label = text(name);
    if (label) {
      options.push(new doc.defaultView.Option(label, label));
    }
  }
  select.replaceChildren(...options);
}

export function renderCategoryOptions(names) {
  fillOptions(dom.productCategory, "Selecciona una categoria", names);
}

export function renderStockCategoryOptions(names) {
  fillOptions(dom.stockCategoryFilter, "Todas las categorias", names);
}

// ---------------------------------------------------------------------------------------------
// Stock table.

function stockTableOptions(options = {}) {
  const {
    canEditStock = false,
    canDeleteStock = false,
    canViewStock = true,
    warningThreshold = 5,
    showCode = false,
    showPurchasePrice = false,
  } = options;
  const parsed = Number(warningThreshold);
  const threshold = Number.isFinite(parsed) ? Math.max(1, Math.trunc(parsed)) : 5;
  return { canEditStock, canDeleteStock, canViewStock, threshold, showCode, showPurchasePrice };
}

// The markup of one row per product.
function stockTableRowsHtml(list, settings) {
  const { canEditStock, canDeleteStock, canViewStock, threshold, showCode, showPurchasePrice } = settings;
  return list.map((product) => {
    const id = escapeHtml(product?.id);
    const stock = numberOrZero(product?.stock);
    // The row's colour tells the stock as well as the figure does.
    const rowClass = !canViewStock ? "" : stock <= 0 ? "stock-danger" : stock <= threshold ? "stock-warning" : "";
    const cells = [`<td>${escapeHtml(product?.name ?? product?.nombre ?? "")}</td>`];
    if (showCode) {
      cells.push(`<td>${escapeHtml(text(product?.codigo) || text(product?.barcode) || "-")}</td>`);
    }
    cells.push(`<td>${escapeHtml(formatCurrency(product?.price ?? product?.precio))}</td>`);
    if (showPurchasePrice) {
      cells.push(`<td>${escapeHtml(formatCurrency(product?.precioCompra ?? product?.providerCost ?? 0))}</td>`);
    }
    if (canViewStock) {
      const disabled = canEditStock ? "" : " disabled";
      const remove = canDeleteStock
        ? `<button type="button" class="icon-btn btn-danger" title="Eliminar producto" aria-label="Eliminar producto" data-delete-stock-id="${id}">${iconOnly("trash")}</button>`
        : "";
      cells.push(
        `<td><span class="stock-cell"><input type="number" min="0" step="1" value="${escapeHtml(Math.trunc(stock))}" data-stock-input-id="${id}" aria-label="Stock"${disabled}>` +
          `<button type="button" class="icon-btn" title="Guardar stock" aria-label="Guardar stock" data-save-stock-id="${id}"${disabled}>${iconOnly("save")}</button>${remove}</span></td>`,
      );
    } else {
      cells.push("<td>Sin permiso para ver stock</td>");
    }
    return `<tr data-stock-row-id="${id}"${rowClass ? ` class="${rowClass}"` : ""}>${cells.join("")}</tr>`;
  });
}

export function renderStockTable(products, options = {}) {
  const body = dom.stockTableBody;
  if (!body) {
    return;
  }
  const settings = stockTableOptions(options);
  const list = Array.isArray(products) ? products : [];
  if (list.length === 0) {
    const span = 3 + (settings.showCode ? 1 : 0) + (settings.showPurchasePrice ? 1 : 0);
    body.innerHTML = `<tr><td class="empty-row" colspan="${span}">Sin productos cargados.</td></tr>`;
    return;
  }
  drawRowsKeepingUnchanged(body, stockTableRowsHtml(list, settings));
}

// More rows of the same table after the ones drawn (a long list is drawn a part at a time).
export function appendStockTableRows(products, options = {}) {
  const body = dom.stockTableBody;
  const list = Array.isArray(products) ? products : [];
  if (!body || list.length === 0) {
    return;
  }
  body.insertAdjacentHTML("beforeend", stockTableRowsHtml(list, stockTableOptions(options)).join(""));
}

// ---------------------------------------------------------------------------------------------
// Sale table.

// The markup each drawn row was made from, and the row as it stood once drawn. A redraw (every
// scan, every stock search keystroke) makes only the rows whose markup changed and keeps the
// others in place: the engine builds, lays out and paints the new lines, not every line, input,
// button and icon of the table again. A row changed since it was drawn (a stock typed in, a
// button busy) is never kept: it is drawn again as a whole redraw would.
const drawnRows = new WeakMap();

function isAsDrawn(row, drawn) {
  if (row.outerHTML !== drawn.serialized) {
    return false;
  }
  for (const input of row.querySelectorAll("input")) {
    if (input.value !== input.defaultValue) {
      return false;
    }
  }
  return true;
}

// `rows` holds the markup of one row each, in order.
function drawRowsKeepingUnchanged(body, rows) {
  const kept = new Map();
  for (const row of body.children) {
    const drawn = drawnRows.get(row);
    const markup = drawn && isAsDrawn(row, drawn) ? drawn.markup : undefined;
    if (markup !== undefined) {
      const same = kept.get(markup);
      if (same) {
        same.push(row);
      } else {
        kept.set(markup, [row]);
      }
    }
  }
  const chosen = rows.map((markup) => kept.get(markup)?.shift() ?? null);
  const missing = [];
  chosen.forEach((row, index) => {
    if (!row) {
      missing.push(index);
    }
  });
  if (missing.length > 0) {
    const scratch = body.ownerDocument.createElement("tbody");
    scratch.innerHTML = missing.map((index) => rows[index]).join("");
    const made = [...scratch.children];
    if (made.length !== missing.length) {
      // Markup that is not one row each: drawn whole, as it is.
      body.innerHTML = rows.join("");
      return;
    }
    missing.forEach((index, position) => {
      chosen[index] = made[position];
      drawnRows.set(made[position], { markup: rows[index], serialized: made[position].outerHTML });
    });
  }
  const wanted = new Set(chosen);
  for (const row of [...body.children]) {
    if (!wanted.has(row)) {
      row.remove();
    }
  }
  let next = body.firstElementChild;
  for (const row of chosen) {
    if (row === next) {
      next = next.nextElementSibling;
    } else {
      body.insertBefore(row, next);
    }
  }
}

function randomRowId() {
  return globalThis.crypto?.randomUUID?.() ?? `row-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function wholeQuantity(item) {
  return Math.max(1, Math.trunc(numberOrZero(item?.quantity ?? item?.cantidad)));
}

export function renderCurrentSale(items) {
  const body = dom.saleTableBody;
  const list = Array.isArray(items) ? items : [];
  if (list.length === 0) {
    if (body) {
      body.innerHTML = `<tr><td class="empty-row" colspan="${isMobileLayout() ? 4 : 7}">No hay productos escaneados.</td></tr>`;
    }
    if (dom.saleTotal) {
      dom.saleTotal.textContent = "$0.00";
    }
    if (dom.saleTotalSummary) {
      dom.saleTotalSummary.textContent = "Sin productos";
    }
    return;
  }
  let total = 0;
  let units = 0;
  const rows = [];
  for (const item of [...list].reverse()) {
    const saleType = text(item?.saleType).toLowerCase() || "unidad";
    const rowId = escapeHtml(text(item?.saleItemId) || text(item?.productId) || text(item?.id) || randomRowId());
    const isCustom = item?.isCustom === true || saleType === "custom";
    const isPromotion = item?.isPromotion === true || saleType === "promocion";
    const name = text(item?.name ?? item?.nombre);
    const subtotal = numberOrZero(item?.subtotal);
    const unitPrice = numberOrZero(item?.price ?? item?.unitPrice ?? item?.precio);
    total += subtotal;
    units += wholeQuantity(item);

    const quantity =
      saleType === "gramos"
        ? `${escapeHtml(Math.round(numberOrZero(item?.quantityGrams)))} g`
        : `<span class="qty-control"><button type="button" data-sale-qty-minus-id="${rowId}" aria-label="${escapeHtml(`Restar cantidad de ${name}`)}">-</button>` +
          `<span>${wholeQuantity(item)}</span>` +
          `<button type="button" data-sale-qty-plus-id="${rowId}" aria-label="${escapeHtml(`Sumar cantidad de ${name}`)}">+</button></span>`;

    let nameCell = escapeHtml(name);
    let code = escapeHtml(text(item?.barcode) || "-");
    if (isCustom) {
      nameCell += '<span class="badge badge-custom">CUSTOM</span>';
      code = "CUSTOM";
    } else if (isPromotion) {
      const components = (Array.isArray(item?.components) ? item.components : [])
        .map((part) => `${text(part?.nombre) || text(part?.codigo) || "Producto"} x${part?.cantidad ?? ""}`)
        .join(" | ");
      nameCell = `<span title="${escapeHtml(components)}">${nameCell}</span><span class="badge badge-promo">PROMO</span>`;
      code = "PROMO";
    }
    rows.push(
      `<tr data-sale-row-id="${rowId}"><td>${code}</td><td>${nameCell}</td><td>${quantity}</td>` +
        `<td>${escapeHtml(formatCurrency(unitPrice))}</td><td>${escapeHtml(formatCurrency(subtotal))}</td>` +
        `<td class="mobile-stack"><span>Precio: ${escapeHtml(formatCurrency(unitPrice))}</span><br><span>Subtotal: ${escapeHtml(formatCurrency(subtotal))}</span></td>` +
        `<td><button type="button" class="icon-btn btn-danger" data-remove-sale-id="${rowId}" aria-label="${escapeHtml(`Quitar ${name}`)}">${iconOnly("trash")}</button></td></tr>`,
    );
  }
  if (body) {
    drawRowsKeepingUnchanged(body, rows);
  }
  if (dom.saleTotal) {
    dom.saleTotal.textContent = formatCurrency(total);
  }
  if (dom.saleTotalSummary) {
    dom.saleTotalSummary.textContent = `${units} unidades · ${list.length} líneas`;
  }
}

// ---------------------------------------------------------------------------------------------
// Cash screen.

const employeeTones = new Map();

export function employeeToneClass(name) {
  const key = text(name).toLowerCase();
  if (!key) {
    return "";
  }
  if (!employeeTones.has(key)) {
    employeeTones.set(key, (employeeTones.size % 5) + 1);
  }
  return `employee-tone-${employeeTones.get(key)}`;
}

// One formatter for every row: building one per call (as toLocaleTimeString does) costs more
// than the rest of a busy day's sales table. Made on first use: the panel's start does not need it.
let cashTimeFormat = null;

export function formatCashTime(value) {
  const date = normalizeDate(value);
  if (!date) {
    return "--:--";
  }
  cashTimeFormat ??= new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit", hour12: true });
  return cashTimeFormat.format(date).replace(/\s/, "");
}

function instantMs(value) {
  // A date text is read as normalizeDate reads it, without making the date: a busy day's table
  // reads thousands of them on each draw.
  if (typeof value === "string") {
    const trimmed = value.trim();
    if (trimmed !== "" && !/^-?\d+$/.test(trimmed)) {
      const ms = Date.parse(trimmed);
      return Number.isFinite(ms) ? ms : 0;
    }
  }
  return normalizeDate(value)?.getTime() ?? 0;
}

// Each row's instant is read once: a busy day's sort compares its thousands of rows many times.
// The cash screen hands its rows newest first already: those are not sorted again.
function newestFirst(list) {
  const rows = Array.isArray(list) ? list : [];
  const times = rows.map((row) => instantMs(row?.createdAt));
  if (!times.some((ms, index) => index > 0 && ms > times[index - 1])) {
    return [...rows];
  }
  const keyed = rows.map((row, index) => ({ row, ms: times[index] }));
  keyed.sort((a, b) => b.ms - a.ms);
  return keyed.map((entry) => entry.row);
}

function setText(node, value) {
  if (node) {
    node.textContent = value;
  }
}

export function renderCashScopeLabel(label, description = "") {
  setText(dom.cashScopeLabel, text(label));
  setText(dom.cashViewDescription, text(description));
  setHidden(dom.cashViewDescription, !text(description));
}

export function renderCashSummary(summary, options = {}) {
  const { maskProfit = false, maskCost = false } = options;
  const data = summary ?? {};
  const cashInBox = data.expectedCashAmount ?? data.availableCashAmount ?? 0;
  const virtual = data.virtualSalesAmount ?? data.virtualAmount;
  const collected =
    data.totalCollectedAmount ?? numberOrZero(data.efectivoAmount) + numberOrZero(data.virtualAmount);
  setText(dom.cashSalesCount, String(Math.trunc(numberOrZero(data.salesCount))));
  setText(dom.cashItemsCount, `${Math.trunc(numberOrZero(data.itemsCount))} productos vendidos`);
  setText(dom.cashTotalAmount, formatCurrency(cashInBox));
  setText(dom.cashShiftStartAmount, `${formatCurrency(data.startCashAmount)} inicio de caja`);
  setText(dom.cashDetailCashAmount, formatCurrency(data.efectivoAmount));
  setText(dom.cashDetailVirtualAmount, formatCurrency(virtual));
  setText(dom.cashTotalCollectedAmount, formatCurrency(collected));
  setText(dom.cashDetailWithdrawalsAmount, `${formatCurrency(data.withdrawalsAmount)} retiros caja`);
  setText(dom.cashTotalCost, maskCost ? "****" : formatCurrency(data.totalCost ?? data.totalCostAmount));
  setText(dom.cashProfitAmount, maskProfit ? "****" : formatCurrency(data.profitAmount));
  dom.cashProfitAmount?.classList.toggle("is-negative", !maskProfit && numberOrZero(data.profitAmount) < 0);
}

function cashMovementRowHtml(movement) {
  const user = text(movement?.usuarioNombre) || "-";
  const tone = employeeToneClass(movement?.usuarioNombre);
  let description = escapeHtml(text(movement?.descripcion) || "-");
  const delegatedBy = text(movement?.registradoPorNombre);
  if (movement?.operacionDelegada === true && delegatedBy) {
    description += `<br><small>${escapeHtml(`Registrado por ${delegatedBy}`)}</small>`;
  }
  return (
    `<tr class="cash-movement-row${tone ? ` ${tone}` : ""}"><td>${escapeHtml(formatCashTime(movement?.createdAt))}</td>` +
    `<td>${escapeHtml(user)}</td><td>${description}</td><td class="is-negative">-${escapeHtml(formatCurrency(movement?.monto))}</td></tr>`
  );
}

export function renderCashMovementsTable(movements) {
  const body = dom.cashMovementsTableBody;
  if (!body) {
    return;
  }
  const list = newestFirst(movements);
  if (list.length === 0) {
    body.innerHTML = '<tr><td class="empty-row" colspan="4">No hay movimientos de caja abiertos.</td></tr>';
    forgetCashTablePage(body);
    return;
  }
  drawCashTablePage(body, list, cashMovementRowHtml);
}

function saleRecordType(sale) {
  if (sale?.recordType === "custom" || sale?.isCustom === true) {
    return "custom";
  }
  if (sale?.recordType === "fiado" || sale?.isFiado === true) {
    return "fiado";
  }
  return "stock";
}

function cell(label, content) {
  return `<td data-label="${label}">${content}</td>`;
}

// A busy day has thousands of open sales: the cash tables are drawn a page at a time, the first
// rows at once and more as the list is scrolled towards its end, so a refresh costs the same
// whatever the day's size. Counts and totals come from the records, never from the drawn rows.
// A redraw keeps as many rows as were drawn before, so a refresh does not take away rows the
// counter has scrolled to.
export const CASH_ROWS_PER_DRAW = 100;
const cashTablePages = new WeakMap();

// What each table body last drew, row by row. A refresh usually brings the same rows, or one
// more or one fewer: parsing, styling and laying out every drawn row again costs far more than
// loading them, so only the rows that differ are replaced. The rows kept were parsed from the
// very same markup, so the table ends up as a full redraw would leave it.
const drawnCashRows = new WeakMap();

function forgetCashTablePage(body) {
  cashTablePages.delete(body);
  drawnCashRows.delete(body);
}

// The drawn rows are reused only when the body still holds exactly the elements drawn (the
// loading row, or any other code replacing rows, makes the next draw a full one).
function drawnRowsStillThere(body, drawn) {
  if (drawn === undefined || body.children.length !== drawn.elements.length) {
    return false;
  }
  const children = body.children;
  for (let index = 0; index < children.length; index += 1) {
    if (children[index] !== drawn.elements[index]) {
      return false;
    }
  }
  return true;
}

function replaceChangedRows(body, rows) {
  const drawn = drawnCashRows.get(body);
  if (!drawnRowsStillThere(body, drawn)) {
    body.innerHTML = rows.join("");
  } else {
    const before = drawn.rows;
    let prefix = 0;
    while (prefix < before.length && prefix < rows.length && before[prefix] === rows[prefix]) {
      prefix += 1;
    }
    let suffix = 0;
    while (
      suffix < before.length - prefix &&
      suffix < rows.length - prefix &&
      before[before.length - 1 - suffix] === rows[rows.length - 1 - suffix]
    ) {
      suffix += 1;
    }
    const elements = drawn.elements;
    for (const element of elements.slice(prefix, before.length - suffix)) {
      element.remove();
    }
    const added = rows.slice(prefix, rows.length - suffix).join("");
    if (added) {
      const next = elements[before.length - suffix];
      if (next) {
        next.insertAdjacentHTML("beforebegin", added);
      } else {
        body.insertAdjacentHTML("beforeend", added);
      }
    }
  }
  drawnCashRows.set(body, { rows, elements: [...body.children] });
}

function drawCashTablePage(body, list, rowHtml) {
  const drawn = drawnCashRows.get(body);
  const before = drawnRowsStillThere(body, drawn) ? drawn.rows.length : 0;
  const count = Math.min(list.length, Math.max(CASH_ROWS_PER_DRAW, before));
  cashTablePages.set(body, { list, rowHtml, count });
  replaceChangedRows(body, list.slice(0, count).map(rowHtml));
}

/**
 * Draws the next page of a cash table body after the rows drawn (sales, movements or closures).
 * Answers whether there were rows left to draw.
 */
export function drawMoreCashTableRows(body) {
  const page = body ? cashTablePages.get(body) : undefined;
  const drawn = body ? drawnCashRows.get(body) : undefined;
  if (!page || page.count >= page.list.length || !drawnRowsStillThere(body, drawn)) {
    return false;
  }
  const rows = page.list.slice(page.count, page.count + CASH_ROWS_PER_DRAW).map(page.rowHtml);
  body.insertAdjacentHTML("beforeend", rows.join(""));
  page.count += rows.length;
  drawnCashRows.set(body, { rows: [...drawn.rows, ...rows], elements: [...body.children] });
  return true;
}

/** How many rows of a cash table body are drawn, and how many its records hold. */
export function cashTableRowCounts(body) {
  const page = body ? cashTablePages.get(body) : undefined;
  return page ? { drawn: page.count, total: page.list.length } : { drawn: 0, total: 0 };
}

function cashSaleRowHtml(sale, options) {
  const { canViewProfit, maskProfit, canManageRecords } = options;
  const user =
    text(sale?.username) || text(sale?.usuarioNombre) || text(sale?.userId) || text(sale?.usuarioUid) || "Sin usuario identificado";
  const tone = employeeToneClass(user);
  const type = saleRecordType(sale);
  const isCollection = sale?.isFiadoPayment === true;
  const localCollection = isCollection && sale?.sourceMode === "desktop_offline";
  const id = text(sale?.id);
  const time = formatCashTime(sale?.createdAt);
  const total = formatCurrency(sale?.total);
  const cashPart = formatCurrency(sale?.pagoEfectivo);
  const virtualPart = formatCurrency(sale?.pagoVirtual);
  let profit;
  if (type === "custom") {
    profit = "N/D";
  } else if (canViewProfit) {
    profit = maskProfit ? "****" : formatCurrency(sale?.profit ?? sale?.ganancia);
  } else {
    profit = "Sin permiso";
  }

  let first = "";
  if (sale?.synced !== true) {
    first += '<span class="badge badge-unsynced" title="No sincronizado" aria-label="No sincronizado"></span>';
  }
  if (id) {
    first += `<button type="button" class="icon-btn btn-ghost" title="Ver detalle de venta" aria-label="Ver detalle de venta" data-view-sale-detail-id="${escapeHtml(id)}" data-sale-record-type="${type}">${iconOnly("eye")}</button>`;
  }
  if (canManageRecords && id && !localCollection) {
    const title = type === "fiado" ? "Eliminar venta FIADO" : type === "custom" ? "Eliminar venta custom" : "Eliminar venta";
    first += `<button type="button" class="icon-btn btn-danger" title="${title}" aria-label="${title}" data-delete-sale-id="${escapeHtml(id)}" data-sale-synced="${sale?.synced === true ? "true" : "false"}" data-sale-record-type="${type}">${iconOnly("trash")}</button>`;
  }
  first += `<span>${escapeHtml(time)}</span>`;
  if (type === "custom") {
    first += '<span class="badge badge-custom">CUSTOM</span>';
  } else if (type === "fiado") {
    first += '<span class="badge badge-fiado">FIADO</span>';
  } else if (isCollection) {
    first += '<span class="badge badge-fiado">COBRO FIADO</span>';
  }

  const cells = [
    cell("Hora", first),
    cell("Usuario", escapeHtml(user)),
    cell("Productos", escapeHtml(Math.trunc(numberOrZero(sale?.itemsCount)))),
    cell("Total", escapeHtml(total)),
    cell("Efectivo", escapeHtml(cashPart)),
    cell("Virtual", escapeHtml(virtualPart)),
  ];
  if (canViewProfit) {
    cells.push(cell("Ganancia", escapeHtml(profit)));
  }
  const attributes = {
    "data-cash-sale-id": id,
    "data-cash-sale-created-ms": String(instantMs(sale?.createdAt)),
    "data-cash-sale-total": numberOrZero(sale?.total).toFixed(2),
    "data-cash-sale-time": time,
    "data-cash-sale-user": user,
    "data-cash-sale-items": String(Math.trunc(numberOrZero(sale?.itemsCount))),
    "data-cash-sale-total-label": total,
    "data-cash-sale-cash-label": cashPart,
    "data-cash-sale-virtual-label": virtualPart,
    "data-cash-sale-profit-label": profit,
    "data-cash-sale-record-type": type,
    "data-cash-sale-ticket-id": text(sale?.ticketId),
    "data-cash-sale-synced": sale?.synced === true ? "true" : "false",
    "data-cash-sale-fiado-client": text(sale?.clienteNombreSnapshot) || text(sale?.fiadoClienteNombre),
    "data-cash-sale-fiado-saldo": numberOrZero(sale?.saldoPendiente).toFixed(2),
    "data-cash-sale-fiado-payment": isCollection ? "true" : "false",
  };
  const attributeText = Object.entries(attributes)
    .map(([name, value]) => `${name}="${escapeHtml(value)}"`)
    .join(" ");
  return `<tr class="cash-sale-row${tone ? ` ${tone}` : ""}" ${attributeText}>${cells.join("")}</tr>`;
}

export function renderCashSalesTable(sales, options = {}) {
  const { canViewProfit = true, maskProfit = false, canManageRecords = false, emptyMessage = "No hay ventas abiertas." } = options;
  const body = dom.cashSalesTableBody;
  if (!body) {
    return;
  }
  const list = newestFirst(sales);
  if (list.length === 0) {
    const span = isMobileLayout() ? (canViewProfit ? 3 : 2) : canViewProfit ? 7 : 6;
    body.innerHTML = `<tr><td class="empty-row" colspan="${span}">${escapeHtml(emptyMessage)}</td></tr>`;
    forgetCashTablePage(body);
    return;
  }
  const settings = { canViewProfit, maskProfit, canManageRecords };
  drawCashTablePage(body, list, (sale) => cashSaleRowHtml(sale, settings));
}

function firstFinite(...values) {
  for (const value of values) {
    if (value === undefined || value === null || value === "") {
      continue;
    }
    const number = Number(value);
    if (Number.isFinite(number)) {
      return number;
    }
  }
  return 0;
}

function cashClosureRowHtml(closure, options) {
  const { canViewProfit, maskProfit, canManageRecords } = options;
  const tone = employeeToneClass(closure?.username);
  const id = text(closure?.id);
  const key = text(closure?.closureKey);
  // A close that took free sales announced its total with them: the row shows that total, its
  // cash and non-cash to hand over, and says how much of it the free sales were.
  const freeSales = closure?.freeSales ?? null;
  const total = freeSales ? freeSales.totalWithFreeSales : closure?.totalAmount;
  const cashPart = freeSales ? freeSales.cashToDeliver : firstFinite(closure?.efectivoEntregar, closure?.efectivoEtregar, closure?.efectivoVentas);
  const virtualPart = freeSales ? freeSales.virtualToDeliver : firstFinite(closure?.virtualEntregar, closure?.virtualEtregar);
  const totalNote = freeSales
    ? `<span class="cash-closure-free-note">Incluye ventas libres ${escapeHtml(formatCurrency(freeSales.total))}</span>`
    : "";
  let first = "";
  if (closure?.synced !== true) {
    first += '<span class="badge badge-unsynced" title="No sincronizado" aria-label="No sincronizado"></span>';
  }
  if (id || key) {
    first += `<button type="button" class="icon-btn btn-ghost" title="Ver detalle de cierre" aria-label="Ver detalle de cierre" data-view-closure-detail="1">${iconOnly("eye")}</button>`;
  }
  if (canManageRecords && id) {
    first += `<button type="button" class="icon-btn btn-danger" title="Eliminar caja" aria-label="Eliminar caja" data-delete-closure-id="${escapeHtml(id)}" data-closure-synced="${closure?.synced === true ? "true" : "false"}">${iconOnly("trash")}</button>`;
  }
  first += `<span>${escapeHtml(text(closure?.dateKey) || "-")}</span>`;
  const cells = [
    cell("Fecha", first),
    cell("Usuario", escapeHtml(text(closure?.username) || "-")),
    cell("Ventas", escapeHtml(Math.trunc(numberOrZero(closure?.salesCount)))),
    cell("Total", `${escapeHtml(formatCurrency(total))}${totalNote}`),
    cell("Efectivo", escapeHtml(formatCurrency(cashPart))),
    cell("Virtual", escapeHtml(formatCurrency(virtualPart))),
    cell("Inicio", escapeHtml(formatCurrency(closure?.inicioCaja))),
  ];
  if (canViewProfit) {
    cells.push(cell("Ganancia", escapeHtml(maskProfit ? "****" : formatCurrency(closure?.profitAmount ?? closure?.ganancia))));
  }
  return `<tr class="cash-closure-row${tone ? ` ${tone}` : ""}" data-cash-closure-id="${escapeHtml(id)}" data-cash-closure-key="${escapeHtml(key)}">${cells.join("")}</tr>`;
}

export function renderCashClosuresTable(closures, options = {}) {
  const { canViewProfit = true, maskProfit = false, canManageRecords = false } = options;
  const body = dom.cashClosuresTableBody;
  if (!body) {
    return;
  }
  const list = newestFirst(closures);
  if (list.length === 0) {
    const span = isMobileLayout() ? (canViewProfit ? 4 : 3) : canViewProfit ? 8 : 7;
    body.innerHTML = `<tr><td class="empty-row" colspan="${span}">No hay cierres registrados.</td></tr>`;
    forgetCashTablePage(body);
    return;
  }
  const settings = { canViewProfit, maskProfit, canManageRecords };
  drawCashTablePage(body, list, (closure) => cashClosureRowHtml(closure, settings));
}

export function renderCashClosureStatus(closure) {
  if (!dom.cashClosureStatus) {
    return;
  }
  if (!closure) {
    dom.cashClosureStatus.textContent = "Turno abierto: aun no se registro cierre hoy.";
    return;
  }
  const total = closure.freeSales ? closure.freeSales.totalWithFreeSales : closure.totalAmount;
  dom.cashClosureStatus.textContent = `Turno cerrado hoy a las ${formatCashTime(closure.createdAt)}. Monto: ${formatCurrency(total)}.`;
}

export function renderStockDetail(product, options = {}) {
  const { maskStock = false } = options;
  const panel = dom.stockDetailPanel;
  if (!product) {
    setHidden(panel, true);
    return;
  }
  setText(dom.stockDetailName, text(product.name ?? product.nombre) || "-");
  setText(dom.stockDetailBarcode, text(product.barcode) || "-");
  setText(dom.stockDetailCategory, text(product.category ?? product.categoria) || "Sin categoria");
  setText(dom.stockDetailPrice, formatCurrency(product.price ?? product.precio));
  setText(dom.stockDetailProviderCost, formatCurrency(product.providerCost));
  setText(dom.stockDetailStock, maskStock ? "**" : String(Math.trunc(numberOrZero(product.stock))));
  setHidden(panel, false);
}
