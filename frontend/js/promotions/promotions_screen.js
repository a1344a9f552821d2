// The promotions screens of the panel: the owner's "Promociones" tab (editor, list, enable,
// disable and remove with a confirmation), the sale screen's "Promociones activas" panel that
// adds promotion lines to the cart, and the promotion results of the metrics screen.
// Promotions exist only in cloud sessions; a desktop-offline session hides all of it.
// Every name, code and other text of a promotion or product is written as text, never as markup.

import { canSessionUseCloudSync } from "../core/cloud/cloud_sync_policy.js";
import { dom } from "../core/page/dom.js";
import { canCurrentSessionUseCloudSync, canCurrentUserCreateProducts } from "../panel/panel_access.js";
import { formatCurrency, formatMetricsCurrency, formatQuantity } from "../panel/panel_format.js";
import { createTimedToast } from "../panel/panel_notices.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { normalizeProductSearchToken } from "../products/productSearch.js";
import { archivePromotion, listPromotions, readPromotionPriceCents, savePromotion, setPromotionEnabled } from "./promotions.js";
import { roundMoney, toCents, centsToAmount } from "../core/money.js";
import { addPromotionLine, promotionAvailableCount } from "../sales/sale_cart.js";
import { normalizeProductSaleType } from "../products/product_sale_type.js";
import { ensureStockProductsLoaded } from "../products/stock_screen.js";
import { renderCurrentSale, setScanFeedback } from "../panel/ui.js";
import { text } from "../core/values.js";

export const PROMOTIONS_CLOUD_ONLY_MESSAGE = "Las promociones están disponibles únicamente en sesiones conectadas a Cloud.";
export const PROMOTIONS_NO_PERMISSION_MESSAGE = "No tienes permiso para administrar promociones.";
export const PROMOTION_SUGGESTION_LIMIT = 12;
export const PROMOTION_QUANTITY_MAX = 1000;
export const PROMOTION_TOAST_MS = 2600;
export const PROMOTION_TOAST_FADE_MS = 220;

const BLOCKED_PRICE_KEYS = new Set([",", ".", "e", "E", "+", "-", "ArrowUp", "ArrowDown"]);

// The confirmation overlay's texts per action.
const ACTIONS = {
  remove: {
    eyebrow: "Accion permanente",
    title: "Eliminar promocion?",
    message: (name) => ["La promocion", `"${name}"`, "dejara de estar disponible para vender. Esta accion no se puede deshacer."],
    confirm: "Eliminar promocion",
    primary: false,
    saving: "Eliminando promocion...",
    success: "Promocion eliminada correctamente.",
    failure: "No se pudo eliminar la promocion.",
  },
  enable: {
    eyebrow: "Confirmar cambio",
    title: "Activar promocion?",
    message: (name) => ["La promocion", `"${name}"`, "se", "activara y volvera a estar disponible", "para vender."],
    confirm: "Activar promocion",
    primary: true,
    saving: "Activando promocion...",
    success: "Promocion activada correctamente.",
    failure: "No se pudo activar la promocion.",
  },
  disable: {
    eyebrow: "Confirmar cambio",
    title: "Desactivar promocion?",
    message: (name) => ["La promocion", `"${name}"`, "se", "desactivara y no estara disponible", "para vender."],
    confirm: "Desactivar promocion",
    primary: false,
    saving: "Desactivando promocion...",
    success: "Promocion desactivada correctamente.",
    failure: "No se pudo desactivar la promocion.",
  },
};

const state = {
  promotions: [],
  loaded: false,
  loading: false,
  saving: false,
  components: [],
  pending: null, // { action, promoId }
  priceTouched: false,
};

const promotionToast = createTimedToast({
  errorClass: "promotion-toast--error",
  successClass: "promotion-toast--success",
  visibleMs: PROMOTION_TOAST_MS,
  hideMs: PROMOTION_TOAST_FADE_MS,
});

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function finiteOr(value, fallback) {
  if (value === undefined || value === null || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

function element(tag, { className, textContent } = {}, children = []) {
  const node = globalThis.document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (textContent !== undefined) {
    node.textContent = textContent;
  }
  for (const child of children) {
    node.append(child);
  }
  return node;
}

function emptyRow(colspan, message) {
  const cell = element("td", { className: "empty-row", textContent: message });
  cell.colSpan = colspan;
  return element("tr", {}, [cell]);
}

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

// ---------------------------------------------------------------------------------------------
// Reading the list kept in memory (for tests and other screens).

export function getLoadedPromotions() {
  return state.promotions;
}

export function isPromotionActive(promotion) {
  return promotion?.activa === true && promotion?.archivada !== true;
}

function findLoadedPromotion(promoId) {
  const id = text(promoId);
  return state.promotions.find((promotion) => text(promotion?.promoId) === id) ?? null;
}

function componentLabel(component) {
  return text(component?.nombre) || text(component?.codigo) || "-";
}

// ---------------------------------------------------------------------------------------------
// Feedback line and toast.

export function setPromotionFeedback(message, kind = "error") {
  const node = byId("promotion-feedback");
  if (!node) {
    return;
  }
  node.textContent = message ?? "";
  node.style.color = kind === "success" ? "var(--accent)" : "var(--danger)";
}

function clearPromotionFeedback() {
  setPromotionFeedback("", "error");
}

export function showPromotionToast(message, kind = "success") {
  const toast = dom.promotionToast ?? byId("promotion-toast");
  if (!toast) {
    return;
  }
  promotionToast.show(toast, message ?? "", kind);
}

function report(message, kind) {
  setPromotionFeedback(message, kind);
  showPromotionToast(message, kind);
}

// An expired cloud sign-in cannot save anything: the message stays on screen and the page goes
// to the sign-in page.
async function goToLoginWhenAsked(result) {
  if (result?.requiresLogin === true) {
    const { redirectToLogin } = await import("../panel/panel_startup.js");
    redirectToLogin();
  }
}

function showSavingOverlay(message) {
  const overlay = dom.promotionSavingOverlay ?? byId("promotion-saving-overlay");
  const label = byId("promotion-saving-text");
  if (label) {
    label.textContent = message || "Guardando promocion...";
  }
  overlay?.classList.remove("hidden");
  overlay?.setAttribute("aria-hidden", "false");
}

function hideSavingOverlay() {
  const overlay = dom.promotionSavingOverlay ?? byId("promotion-saving-overlay");
  overlay?.classList.add("hidden");
  overlay?.setAttribute("aria-hidden", "true");
}

// ---------------------------------------------------------------------------------------------
// Availability.

export function syncPromotionFeatureAvailability(user = panelState.currentUser) {
  const available = canSessionUseCloudSync(user ?? panelState.currentUser);
  setHidden(dom.newPromotionTabBtn ?? byId("new-promotion-tab-btn"), !available);
  setHidden(byId("sale-promotions-panel"), !available);
  if (!available) {
    setHidden(byId("sale-pricing-adjustments"), true);
    state.promotions = [];
    state.loaded = false;
    setHidden(dom.newPromotionSection ?? byId("new-promotion-section"), true);
    setHidden(dom.newProductSection ?? byId("new-product-section"), false);
    const productTab = dom.newProductTabBtn ?? byId("new-product-tab-btn");
    const promotionTab = dom.newPromotionTabBtn ?? byId("new-promotion-tab-btn");
    productTab?.classList.add("is-active");
    productTab?.setAttribute("aria-selected", "true");
    promotionTab?.classList.remove("is-active");
    promotionTab?.setAttribute("aria-selected", "false");
    panelState.activeNewEntityTab = "product";
  }
  return available;
}

// ---------------------------------------------------------------------------------------------
// Loading.

function setRefreshButtonsDisabled(disabled) {
  for (const id of ["promotion-refresh-btn", "sale-promotions-refresh-btn"]) {
    const button = byId(id);
    if (button) {
      button.disabled = disabled;
    }
  }
}

function writeListMessages(adminMessage, saleMessage) {
  const body = byId("promotion-admin-body");
  body?.replaceChildren(emptyRow(6, adminMessage));
  const list = byId("sale-promotions-list");
  list?.replaceChildren(element("p", { className: "sale-promotions-empty", textContent: saleMessage }));
}

function redrawLists() {
  renderPromotionAdminList();
  renderSalePromotionList();
}

export async function refreshPromotionsUi({ preserveFeedback = false, force = false } = {}) {
  if (!canCurrentSessionUseCloudSync()) {
    writeListMessages(PROMOTIONS_CLOUD_ONLY_MESSAGE, PROMOTIONS_CLOUD_ONLY_MESSAGE);
    return { ok: false, skipped: true };
  }
  if (state.loading) {
    return { ok: false, skipped: true };
  }
  if (state.loaded && !force) {
    redrawLists();
    return { ok: true, cached: true };
  }
  state.loading = true;
  if (!preserveFeedback) {
    clearPromotionFeedback();
  }
  setRefreshButtonsDisabled(true);
  try {
    const result = await listPromotions();
    if (!result.ok) {
      writeListMessages(result.error || "No se pudieron cargar promociones.", result.error || "Promociones no disponibles.");
      return result;
    }
    state.promotions = result.promotions;
    state.loaded = true;
    redrawLists();
    return { ok: true };
  } finally {
    state.loading = false;
    setRefreshButtonsDisabled(false);
  }
}

// ---------------------------------------------------------------------------------------------
// The owner's table.

function actionButton(label, action, promoId, className) {
  const button = element("button", { className: `btn ${className}`, textContent: label });
  button.type = "button";
  button.dataset.promotionAction = action;
  button.dataset.promoId = promoId;
  return button;
}

export function renderPromotionAdminList() {
  const body = byId("promotion-admin-body");
  if (!body) {
    return;
  }
  if (!canCurrentUserCreateProducts()) {
    body.replaceChildren(emptyRow(6, PROMOTIONS_NO_PERMISSION_MESSAGE));
    return;
  }
  if (state.promotions.length === 0) {
    body.replaceChildren(emptyRow(6, "Todavia no hay promociones."));
    return;
  }
  const rows = state.promotions.map((promotion) => {
    const promoId = text(promotion?.promoId);
    const active = isPromotionActive(promotion);
    const products = element(
      "ul",
      { className: "promotion-admin-products" },
      (Array.isArray(promotion?.componentes) ? promotion.componentes : []).map((component) => {
        const quantity = Math.trunc(finiteOr(component?.cantidad, 0));
        return element("li", { textContent: `+ ${componentLabel(component)}${quantity > 1 ? ` ×${quantity}` : ""}` });
      }),
    );
    const state_ = element("span", {
      className: `promotion-state ${active ? "is-active" : "is-disabled"}`,
      textContent: active ? "Activa" : "Deshabilitada",
    });
    const actions = element("div", { className: "promotion-admin-actions" }, [
      actionButton("Editar", "edit", promoId, "btn-ghost"),
      active ? actionButton("Deshabilitar", "disable", promoId, "btn-secondary") : actionButton("Habilitar", "enable", promoId, ""),
      actionButton("Eliminar", "remove", promoId, "btn-danger"),
    ]);
    const row = element("tr", {}, [
      element("td", { className: "promotion-admin-name", textContent: text(promotion?.nombre) || "-" }),
      element("td", {}, [products]),
      element("td", { textContent: formatCurrency(promotion?.precioNormalActual) }),
      element("td", { textContent: formatCurrency(promotion?.precioPromocion) }),
      element("td", {}, [state_]),
      element("td", {}, [actions]),
    ]);
    row.dataset.promoId = promoId;
    return row;
  });
  body.replaceChildren(...rows);
}

// ---------------------------------------------------------------------------------------------
// The sale screen's panel.

export function getVisibleSalePromotions(query = byId("sale-promotions-search")?.value ?? "") {
  const token = normalizeProductSearchToken(query);
  return state.promotions.filter((promotion) => {
    if (!isPromotionActive(promotion)) {
      return false;
    }
    if (!token) {
      return true;
    }
    return normalizeProductSearchToken(`${text(promotion?.nombre)} ${text(promotion?.promoId)}`).includes(token);
  });
}

export function renderSalePromotionList() {
  const list = byId("sale-promotions-list");
  if (!list) {
    return [];
  }
  const visible = getVisibleSalePromotions();
  if (visible.length === 0) {
    list.replaceChildren(element("p", { className: "sale-promotions-empty", textContent: "No hay promociones activas que coincidan." }));
    return visible;
  }
  const cards = visible.map((promotion) => {
    const promoId = text(promotion?.promoId);
    const available = promotionAvailableCount(promotion);
    const components = (Array.isArray(promotion?.componentes) ? promotion.componentes : [])
      .map((component) => `${componentLabel(component)} x${Math.trunc(finiteOr(component?.cantidad, 0))}`)
      .join(" + ");
    const add = element("button", { className: "btn sale-promotion-add", textContent: "Agregar" });
    add.type = "button";
    add.dataset.addPromotionId = promoId;
    add.disabled = available === 0;
    add.setAttribute("aria-label", `Agregar ${text(promotion?.nombre) || "Promocion"}`);
    const card = element("article", { className: "sale-promotion-card" }, [
      element("strong", { className: "sale-promotion-name", textContent: text(promotion?.nombre) || "Promocion" }),
      element("p", { className: "sale-promotion-components", textContent: components }),
      element("p", { className: "sale-promotion-prices" }, [
        element("s", { textContent: formatCurrency(promotion?.precioNormalActual) }),
        " ",
        element("strong", { textContent: formatCurrency(promotion?.precioPromocion) }),
      ]),
      element("div", { className: "sale-promotion-foot" }, [
        element("span", { className: "sale-promotion-available", textContent: `${available} disponibles` }),
        add,
      ]),
    ]);
    card.dataset.promoId = promoId;
    return card;
  });
  list.replaceChildren(...cards);
  return visible;
}

function cartItems() {
  if (!Array.isArray(panelState.currentSaleItems)) {
    panelState.currentSaleItems = [];
  }
  return panelState.currentSaleItems;
}

export function handleAddPromotionToSale(promoId) {
  const promotion = findLoadedPromotion(promoId);
  if (!promotion || !isPromotionActive(promotion)) {
    setScanFeedback("La promocion no esta disponible.", "error");
    return false;
  }
  const result = addPromotionLine(cartItems(), promotion);
  if (result.ok) {
    renderCurrentSale(cartItems());
  }
  setScanFeedback(result.message, result.ok ? "success" : "error");
  return result.ok;
}

// ---------------------------------------------------------------------------------------------
// The editor.

function priceField() {
  return byId("promotion-price");
}

function catalogProducts() {
  return Array.isArray(panelState.allStockProducts) ? panelState.allStockProducts : [];
}

function productCode(product) {
  return text(product?.barcode ?? product?.codigo);
}

export function getPromotionEditorComponents() {
  return state.components;
}

export function findPromotionProductSuggestions(query, products = catalogProducts()) {
  const token = normalizeProductSearchToken(query);
  if (!token) {
    return [];
  }
  const chosen = new Set(state.components.map((component) => text(component.codigo)));
  const found = [];
  for (const product of products) {
    if (found.length >= PROMOTION_SUGGESTION_LIMIT) {
      break;
    }
    const code = productCode(product);
    if (!code || chosen.has(code) || normalizeProductSaleType(product) === "gramos") {
      continue;
    }
    const name = text(product?.name ?? product?.nombre);
    if (normalizeProductSearchToken(`${name} ${code}`).includes(token)) {
      found.push(product);
    }
  }
  return found;
}

function hideSuggestions() {
  const box = byId("promotion-product-suggestions");
  box?.replaceChildren();
  setHidden(box, true);
}

export function renderPromotionProductSuggestions() {
  const box = byId("promotion-product-suggestions");
  const query = byId("promotion-product-search")?.value ?? "";
  if (!box) {
    return [];
  }
  if (!normalizeProductSearchToken(query)) {
    hideSuggestions();
    return [];
  }
  const matches = findPromotionProductSuggestions(query);
  if (matches.length === 0) {
    box.replaceChildren(element("p", { className: "promotion-suggestions-empty", textContent: "Sin coincidencias" }));
  } else {
    box.replaceChildren(
      ...matches.map((product) => {
        const code = productCode(product);
        const add = element("button", { className: "btn btn-ghost", textContent: "Agregar" });
        add.type = "button";
        add.dataset.promotionProductCode = code;
        const item = element("div", { className: "promotion-suggestion" }, [
          element("div", {}, [
            element("strong", { textContent: text(product?.name ?? product?.nombre) || code }),
            element("span", {
              className: "promotion-suggestion-meta",
              textContent: `${code} · Venta ${formatCurrency(product?.price ?? product?.precioVenta)} · Costo ${formatCurrency(
                product?.providerCost ?? product?.precioCompra,
              )} · Stock ${finiteOr(product?.stock, 0)}`,
            }),
          ]),
          add,
        ]);
        item.setAttribute("role", "option");
        return item;
      }),
    );
  }
  setHidden(box, false);
  return matches;
}

async function handleProductSearchInput() {
  if (panelState.allStockProducts === null) {
    try {
      await ensureStockProductsLoaded();
    } catch (error) {
      console.warn("No se pudo cargar el catalogo para promociones:", error?.message ?? error);
    }
  }
  renderPromotionProductSuggestions();
}

export function addPromotionComponent(product) {
  const code = productCode(product);
  if (!code || state.components.some((component) => component.codigo === code)) {
    return false;
  }
  state.components.push({
    codigo: code,
    nombre: text(product?.name ?? product?.nombre) || code,
    cantidad: 1,
    precioVenta: roundMoney(finiteOr(product?.price ?? product?.precioVenta, 0)),
    precioCompra: roundMoney(finiteOr(product?.providerCost ?? product?.precioCompra, 0)),
    stock: finiteOr(product?.stock, 0),
  });
  const search = byId("promotion-product-search");
  if (search) {
    search.value = "";
  }
  hideSuggestions();
  renderPromotionEditor();
  return true;
}

function handleSuggestionClick(event) {
  const button = event.target?.closest?.("[data-promotion-product-code]");
  if (!button) {
    return;
  }
  const code = button.dataset.promotionProductCode;
  const product = catalogProducts().find((candidate) => productCode(candidate) === code);
  if (product) {
    addPromotionComponent(product);
  }
}

// A typed quantity: whole, 1 to 1000; empty reads 1.
export function clampPromotionQuantity(value) {
  const number = Math.trunc(finiteOr(value, 1));
  return Math.min(PROMOTION_QUANTITY_MAX, Math.max(1, Number.isFinite(number) ? number : 1));
}

// The editor's figures, all added in whole cents.
export function computePromotionEditorTotals(components, priceValue) {
  let normalCents = 0;
  let costCents = 0;
  for (const component of Array.isArray(components) ? components : []) {
    const quantity = Math.trunc(finiteOr(component?.cantidad, 0));
    normalCents += toCents(component?.precioVenta) * quantity;
    costCents += toCents(component?.precioCompra) * quantity;
  }
  const saleCents = readPromotionPriceCents(priceValue) ?? 0;
  const discount = normalCents > 0 ? Math.max(0, ((normalCents - saleCents) / normalCents) * 100) : 0;
  return {
    normal: centsToAmount(normalCents),
    cost: centsToAmount(costCents),
    sale: centsToAmount(saleCents),
    normalProfit: centsToAmount(normalCents - costCents),
    promotionProfit: centsToAmount(saleCents - costCents),
    discountPercent: `${discount.toFixed(2)}%`,
    priceMax: Math.max(0, Math.ceil(normalCents / 100) - 1),
  };
}

// The price field's rules, in order; "" when the price may be saved.
export function validatePromotionPrice(rawValue, normalTotal) {
  const raw = text(rawValue);
  if (!raw) {
    return "Indica el precio de venta de la promocion.";
  }
  const cents = readPromotionPriceCents(raw);
  if (/^\d+$/.test(raw) && cents === null) {
    return "El precio de la promocion es invalido.";
  }
  if (cents === null || cents % 100 !== 0) {
    return "El precio de la promocion debe ser un numero entero, sin decimales.";
  }
  const order = Math.sign(cents - toCents(normalTotal));
  if (order > 0) {
    return "El precio de la promocion no puede superar el precio normal.";
  }
  if (order === 0) {
    return "El precio de la promocion debe ser menor al precio normal.";
  }
  return "";
}

function writeAmount(id, amount, { signed = false } = {}) {
  const node = byId(id);
  if (!node) {
    return;
  }
  node.textContent = formatCurrency(amount);
  if (signed) {
    node.classList.toggle("is-negative", toCents(amount) < 0);
  }
}

function renderComponentRows() {
  const body = byId("promotion-components-body");
  if (!body) {
    return;
  }
  if (state.components.length === 0) {
    body.replaceChildren(emptyRow(5, "Agrega productos a la promocion."));
    return;
  }
  body.replaceChildren(
    ...state.components.map((component, index) => {
      const label = text(component.nombre) || text(component.codigo) || "-";
      const quantity = element("input");
      quantity.type = "number";
      quantity.min = "1";
      quantity.max = String(PROMOTION_QUANTITY_MAX);
      quantity.step = "1";
      quantity.value = String(component.cantidad);
      quantity.dataset.promotionComponentIndex = String(index);
      quantity.className = "promotion-quantity-input";
      quantity.setAttribute("aria-label", `Cantidad de ${label}`);
      const remove = element("button", { className: "btn btn-ghost", textContent: "Quitar" });
      remove.type = "button";
      remove.dataset.removePromotionComponent = String(index);
      remove.setAttribute("aria-label", `Quitar ${label}`);
      return element("tr", {}, [
        element("td", { className: "promotion-component-name", textContent: label }),
        element("td", { textContent: formatCurrency(component.precioVenta) }),
        element("td", { textContent: formatCurrency(component.precioCompra) }),
        element("td", {}, [quantity]),
        element("td", {}, [remove]),
      ]);
    }),
  );
}

function markPrice(totals) {
  const field = priceField();
  if (!field) {
    return "";
  }
  field.setAttribute("max", String(totals.priceMax));
  const message = validatePromotionPrice(field.value, totals.normal);
  const show = Boolean(message) && (state.priceTouched || text(field.value) !== "");
  field.setCustomValidity?.(message);
  field.classList.toggle("is-invalid", show);
  field.setAttribute("aria-invalid", show ? "true" : "false");
  const line = byId("promotion-price-error");
  if (line) {
    line.textContent = show ? message : "";
  }
  return message;
}

export function renderPromotionEditor() {
  renderComponentRows();
  return renderPromotionTotals();
}

function renderPromotionTotals() {
  const totals = computePromotionEditorTotals(state.components, priceField()?.value ?? "");
  writeAmount("promotion-normal-total", totals.normal);
  writeAmount("promotion-cost-total", totals.cost);
  writeAmount("promotion-normal-profit", totals.normalProfit, { signed: true });
  writeAmount("promotion-sale-profit", totals.promotionProfit, { signed: true });
  writeAmount("promotion-result-normal-price", totals.normal);
  writeAmount("promotion-result-price", totals.sale);
  writeAmount("promotion-result-normal-profit", totals.normalProfit, { signed: true });
  writeAmount("promotion-result-profit", totals.promotionProfit, { signed: true });
  const discount = byId("promotion-result-discount");
  if (discount) {
    discount.textContent = totals.discountPercent;
  }
  markPrice(totals);
  return totals;
}

function handleComponentQuantityInput(event) {
  const input = event.target?.closest?.("[data-promotion-component-index]");
  if (!input) {
    return;
  }
  const component = state.components[Number(input.dataset.promotionComponentIndex)];
  if (!component) {
    return;
  }
  component.cantidad = clampPromotionQuantity(input.value);
  // While typing only the figures follow; the row shows the clamped quantity once the field is
  // left, so the digits being typed are not replaced under the cursor.
  if (event.type === "change") {
    renderPromotionEditor();
  } else {
    renderPromotionTotals();
  }
}

function handleComponentRemove(event) {
  const button = event.target?.closest?.("[data-remove-promotion-component]");
  if (!button) {
    return;
  }
  state.components.splice(Number(button.dataset.removePromotionComponent), 1);
  renderPromotionEditor();
}

export function resetPromotionEditor() {
  state.components = [];
  state.priceTouched = false;
  byId("promotion-form")?.reset();
  for (const id of ["promotion-id", "promotion-version"]) {
    const field = byId(id);
    if (field) {
      field.value = "";
    }
  }
  setHidden(byId("promotion-cancel-edit-btn"), true);
  hideSuggestions();
  renderPromotionEditor();
}

export function startPromotionEdit(promoId) {
  const promotion = findLoadedPromotion(promoId);
  if (!promotion) {
    return false;
  }
  state.components = (Array.isArray(promotion.componentes) ? promotion.componentes : []).map((component) => ({
    codigo: text(component?.codigo),
    nombre: text(component?.nombre) || text(component?.codigo),
    cantidad: Math.max(1, Math.trunc(finiteOr(component?.cantidad, 1))),
    precioVenta: roundMoney(finiteOr(component?.precioVenta, 0)),
    precioCompra: roundMoney(finiteOr(component?.precioCompra, 0)),
    stock: finiteOr(component?.stock, 0),
  }));
  byId("promotion-id").value = text(promotion.promoId);
  byId("promotion-version").value = String(Math.max(1, Math.trunc(finiteOr(promotion.version, 1))));
  byId("promotion-name").value = text(promotion.nombre);
  priceField().value = text(promotion.precioPromocion);
  setHidden(byId("promotion-cancel-edit-btn"), false);
  renderPromotionEditor();
  byId("promotion-name")?.focus({ preventScroll: true });
  return true;
}

// ---------------------------------------------------------------------------------------------
// Price field input rules.

function handlePriceKeydown(event) {
  if (BLOCKED_PRICE_KEYS.has(event.key)) {
    event.preventDefault();
  }
}

function handlePriceBeforeInput(event) {
  if (typeof event.data === "string" && /\D/.test(event.data)) {
    event.preventDefault();
  }
}

function handlePriceWheel(event) {
  event.preventDefault();
  event.target?.blur?.();
}

// ---------------------------------------------------------------------------------------------
// Saving.

function setSaveButtonDisabled(disabled) {
  const button = byId("promotion-save-btn");
  if (button) {
    button.disabled = disabled;
  }
}

export async function handlePromotionFormSubmit(event) {
  event?.preventDefault?.();
  if (!canCurrentUserCreateProducts()) {
    report(PROMOTIONS_NO_PERMISSION_MESSAGE, "error");
    return { ok: false, error: PROMOTIONS_NO_PERMISSION_MESSAGE };
  }
  state.priceTouched = true;
  const totals = renderPromotionEditor();
  const priceError = validatePromotionPrice(priceField()?.value ?? "", totals.normal);
  if (priceError) {
    report(priceError, "error");
    return { ok: false, error: priceError };
  }
  if (state.loading || state.saving) {
    return { ok: false, skipped: true };
  }
  const promoId = text(byId("promotion-id")?.value);
  const editing = promoId !== "";
  const version = text(byId("promotion-version")?.value);
  state.saving = true;
  setSaveButtonDisabled(true);
  clearPromotionFeedback();
  showSavingOverlay(editing ? "Actualizando promocion..." : "Creando promocion...");
  try {
    const result = await savePromotion({
      promoId,
      expectedVersion: version === "" ? undefined : version,
      nombre: byId("promotion-name")?.value ?? "",
      precioPromocion: priceField()?.value ?? "",
      componentes: state.components,
    });
    if (!result.ok) {
      report(result.error || "No se pudo guardar la promocion.", "error");
      await goToLoginWhenAsked(result);
      return result;
    }
    resetPromotionEditor();
    report(editing ? "Promocion actualizada correctamente." : "Promocion creada correctamente.", "success");
    state.saving = false;
    await refreshPromotionsUi({ preserveFeedback: true, force: true });
    return result;
  } catch (error) {
    console.error("No se pudo guardar la promocion:", error);
    report("No se pudo guardar la promocion. Intenta nuevamente.", "error");
    return { ok: false, error: "No se pudo guardar la promocion. Intenta nuevamente." };
  } finally {
    state.saving = false;
    setSaveButtonDisabled(false);
    hideSavingOverlay();
  }
}

// ---------------------------------------------------------------------------------------------
// Enable, disable and remove, through the confirmation overlay.

function confirmOverlay() {
  return dom.promotionDeleteOverlay ?? byId("promotion-delete-overlay");
}

function setConfirmButtonsDisabled(disabled) {
  for (const id of ["promotion-delete-cancel-btn", "promotion-delete-confirm-btn"]) {
    const button = byId(id);
    if (button) {
      button.disabled = disabled;
    }
  }
}

export function openPromotionConfirm(action, promoId) {
  const texts = ACTIONS[action] ?? {};
  const promotion = findLoadedPromotion(promoId);
  const name = text(promotion?.nombre) || text(promoId);
  state.pending = { action, promoId: text(promoId) };
  byId("promotion-delete-eyebrow").textContent = texts.eyebrow || "Confirmar accion";
  byId("promotion-delete-title").textContent = texts.title || "Confirmar accion?";
  byId("promotion-delete-message").textContent = texts.message ? texts.message(name).join(" ") : "Confirma para continuar.";
  const confirm = byId("promotion-delete-confirm-btn");
  confirm.textContent = texts.confirm || "Confirmar";
  confirm.classList.toggle("btn-danger", texts.primary !== true);
  setConfirmButtonsDisabled(false);
  const overlay = confirmOverlay();
  overlay?.classList.remove("hidden");
  confirm.focus({ preventScroll: true });
}

export function closePromotionDeleteOverlay() {
  confirmOverlay()?.classList.add("hidden");
  state.pending = null;
}

export async function handleConfirmPromotionArchive() {
  const pending = state.pending;
  if (!pending?.promoId) {
    report("No se pudo completar la accion: falta identificar la promocion.", "error");
    closePromotionDeleteOverlay();
    return { ok: false };
  }
  const texts = ACTIONS[pending.action] ?? {};
  setConfirmButtonsDisabled(true);
  confirmOverlay()?.classList.add("hidden");
  showSavingOverlay(texts.saving);
  let result;
  try {
    result =
      pending.action === "remove"
        ? await archivePromotion(pending.promoId)
        : await setPromotionEnabled(pending.promoId, pending.action === "enable");
    if (result.ok) {
      report(texts.success, "success");
      closePromotionDeleteOverlay();
      hideSavingOverlay();
      await refreshPromotionsUi({ preserveFeedback: true, force: true });
    } else {
      report(result.error || texts.failure, "error");
      await goToLoginWhenAsked(result);
    }
  } catch (error) {
    console.error("No se pudo completar la accion sobre la promocion:", error);
    result = { ok: false, error: text(error?.message) || texts.failure || "No se pudo completar la accion sobre la promocion." };
    report(result.error, "error");
  } finally {
    state.pending = null;
    hideSavingOverlay();
    setConfirmButtonsDisabled(false);
  }
  return result;
}

function handleAdminTableClick(event) {
  const button = event.target?.closest?.("[data-promotion-action]");
  if (!button) {
    return;
  }
  const { promotionAction: action, promoId } = button.dataset;
  if (action === "edit") {
    startPromotionEdit(promoId);
  } else if (ACTIONS[action]) {
    openPromotionConfirm(action, promoId);
  }
}

// ---------------------------------------------------------------------------------------------
// Promotion results of the metrics screen.

function sumOf(rows, field) {
  let cents = 0;
  for (const row of rows) {
    cents += toCents(row?.[field]);
  }
  return centsToAmount(cents);
}

export function summarizePromotionRanking(ranking, kpis = {}) {
  const rows = Array.isArray(ranking) ? ranking : [];
  const sold =
    kpis?.promocionesVendidas !== undefined && kpis?.promocionesVendidas !== null
      ? finiteOr(kpis.promocionesVendidas, 0)
      : rows.reduce((sum, row) => sum + finiteOr(row?.cantidadVendida, 0), 0);
  const revenue = kpis?.ingresoPromociones ?? sumOf(rows, "ingresoGenerado");
  const profit = kpis?.gananciaPromociones ?? sumOf(rows, "gananciaGenerada");
  return { sold: formatQuantity(sold), revenue: formatMetricsCurrency(revenue), profit: formatMetricsCurrency(profit) };
}

// Draws the "Promociones" tab of the metrics screen into the given nodes (by default those with
// the ids below): the three figures and one table row per promotion.
export function renderMetricsPromotionRanking(ranking, kpis = {}, nodes = {}) {
  const summary = summarizePromotionRanking(ranking, kpis);
  const target = {
    sold: nodes.sold ?? byId("metrics-promos-sold"),
    revenue: nodes.revenue ?? byId("metrics-promos-revenue"),
    profit: nodes.profit ?? byId("metrics-promos-profit"),
    body: nodes.body ?? byId("metrics-promos-table-body"),
  };
  for (const key of ["sold", "revenue", "profit"]) {
    if (target[key]) {
      target[key].textContent = summary[key];
    }
  }
  const rows = Array.isArray(ranking) ? ranking : [];
  if (target.body) {
    target.body.replaceChildren(
      ...(rows.length === 0
        ? [emptyRow(5, "Sin promociones vendidas en este periodo.")]
        : rows.map((row) =>
            element("tr", {}, [
              element("td", { textContent: text(row?.nombre) || text(row?.promoId) || "-" }),
              element("td", { textContent: formatQuantity(row?.cantidadVendida) }),
              element("td", { textContent: formatMetricsCurrency(row?.ingresoGenerado) }),
              element("td", { textContent: formatMetricsCurrency(row?.costoTotal) }),
              element("td", { textContent: formatMetricsCurrency(row?.gananciaGenerada) }),
            ]),
          )),
    );
  }
  return summary;
}

// ---------------------------------------------------------------------------------------------
// Wiring.

export function wirePromotionScreens() {
  byId("promotion-form")?.addEventListener("submit", (event) => void handlePromotionFormSubmit(event));
  byId("promotion-refresh-btn")?.addEventListener("click", () => void refreshPromotionsUi({ force: true }));
  byId("sale-promotions-refresh-btn")?.addEventListener("click", () => void refreshPromotionsUi({ force: true }));
  byId("sale-promotions-search")?.addEventListener("input", () => renderSalePromotionList());
  byId("sale-promotions-list")?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-add-promotion-id]");
    if (button && !button.disabled) {
      handleAddPromotionToSale(button.dataset.addPromotionId);
    }
  });
  byId("promotion-product-search")?.addEventListener("input", () => void handleProductSearchInput());
  byId("promotion-product-suggestions")?.addEventListener("click", handleSuggestionClick);
  const components = byId("promotion-components-body");
  components?.addEventListener("input", handleComponentQuantityInput);
  components?.addEventListener("change", handleComponentQuantityInput);
  components?.addEventListener("click", handleComponentRemove);
  const price = priceField();
  price?.addEventListener("keydown", handlePriceKeydown);
  price?.addEventListener("beforeinput", handlePriceBeforeInput);
  price?.addEventListener("wheel", handlePriceWheel, { passive: false });
  price?.addEventListener("input", () => renderPromotionEditor());
  byId("promotion-cancel-edit-btn")?.addEventListener("click", () => resetPromotionEditor());
  byId("promotion-admin-body")?.addEventListener("click", handleAdminTableClick);
  byId("promotion-delete-cancel-btn")?.addEventListener("click", () => closePromotionDeleteOverlay());
  byId("promotion-delete-confirm-btn")?.addEventListener("click", () => void handleConfirmPromotionArchive());
}

// Tests start each case from an empty screen state.
export function resetPromotionScreenState() {
  promotionToast.cancel();
  Object.assign(state, { promotions: [], loaded: false, loading: false, saving: false, components: [], pending: null, priceTouched: false });
}

registerPanelScreens({
  syncPromotionFeatureAvailability,
  refreshPromotionsUi,
  closePromotionDeleteOverlay,
  wireScreenEvents: wirePromotionScreens,
});
