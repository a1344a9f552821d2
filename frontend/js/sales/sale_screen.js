// The sale screen: the counter composes the sale here by scanner, by name, by grams and with
// custom lines. The cart lives only in page memory (panelState.currentSaleItems); charging is
// the checkout's, reached through the panel's seam.

import { dom } from "../core/page/dom.js";
import { submitsOnEnter } from "../core/page/enter_submits.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { findProductByBarcodeForCurrentKiosco } from "../products/products.js";
import { filterCatalogProducts, findCatalogProductById, normalizeProductSearchToken, resolveCatalogProductSelection } from "../products/productSearch.js";
import {
  addCustomLine,
  addGramsProduct,
  addUnitProduct,
  changeLineQuantity,
  getCartTotal,
  gramsPromptText,
  removeLine,
} from "./sale_cart.js";
import { canSellByGramsForUser, normalizeProductSaleType } from "../products/product_sale_type.js";
import { ensureStockProductsLoaded } from "../products/stock_screen.js";
import { renderCurrentSale, setScanFeedback } from "../panel/ui.js";

export const SALE_SUGGESTION_LIMIT = 8;
export const CLEAR_SALE_QUESTION =
  "¿Seguro que quieres limpiar la venta actual? Esta acción quitará todos los productos.";

function byId(id) {
  return dom[id.replace(/-+([a-zA-Z0-9])/g, (_, c) => c.toUpperCase())] ?? globalThis.document?.getElementById(id) ?? null;
}

function isShown(node) {
  return Boolean(node) && !node.classList.contains("hidden");
}

function items() {
  if (!Array.isArray(panelState.currentSaleItems)) {
    panelState.currentSaleItems = [];
  }
  return panelState.currentSaleItems;
}

function loadedProducts() {
  return Array.isArray(panelState.allStockProducts) ? panelState.allStockProducts : [];
}

function redraw() {
  renderCurrentSale(items());
}

function report(result) {
  if (result?.message) {
    setScanFeedback(result.message, result.ok ? "success" : "error");
  }
  return result?.ok === true;
}

export function canSellByGramsForCurrentBusiness() {
  return canSellByGramsForUser(panelState.currentUser);
}

export function getCurrentSaleTotal() {
  return getCartTotal(items());
}

// ---------------------------------------------------------------------------------------------
// Focus.

function afterTwoFrames(action) {
  const raf = globalThis.requestAnimationFrame;
  if (typeof raf === "function") {
    raf(() => raf(action));
  } else {
    setTimeout(action, 0);
  }
}

export function focusSaleScanInput() {
  afterTwoFrames(() => {
    const input = dom.saleScanInput;
    if (!input || !isShown(dom.sellPanel)) {
      return;
    }
    input.focus({ preventScroll: true });
    if (panelState.saleScannerMode !== true) {
      input.select?.();
    }
  });
}

export function focusStockSearchInput() {
  afterTwoFrames(() => {
    const input = dom.stockSearchInput;
    if (!input || !isShown(dom.stockPanel)) {
      return;
    }
    input.focus({ preventScroll: true });
    input.select?.();
  });
}

// Entering the screen: the first sale of the day must find products by name and know their
// stock, so the catalogue is loaded here when no screen has loaded it yet or the last load
// failed.
export function enterSaleScreen() {
  ensureStockProductsLoaded().catch((error) =>
    console.warn("No se pudo cargar el catalogo para la venta:", error?.message ?? error),
  );
  focusSaleScanInput();
}

// ---------------------------------------------------------------------------------------------
// Modes.

export function applySellModeUI() {
  const scanner = panelState.saleScannerMode === true;
  const label = byId("sale-mode-label");
  if (label) {
    label.textContent = scanner ? "Código" : "Nombre";
  }
  const input = dom.saleScanInput;
  if (input) {
    input.placeholder = scanner ? "Codigo escaneado (modo scanner)" : "Escribe codigo o nombre de producto";
    input.disabled = false;
  }
  const toggle = byId("sale-mode-switch");
  if (toggle) {
    toggle.checked = scanner;
    toggle.disabled = false;
  }
  dom.saleDeviceHint?.classList.toggle("hidden", !scanner);
  const body = globalThis.document?.body;
  body?.classList.toggle("sell-scanner-mode", scanner);
  body?.classList.toggle("sell-manual-mode", !scanner);
}

export function initSaleModeSwitch() {
  panelState.saleScannerMode = true;
  applySellModeUI();
}

function sellScreenShown() {
  return isShown(dom.sellPanel);
}

export async function handleSaleModeSwitchChange() {
  const toggle = byId("sale-mode-switch");
  panelState.saleScannerMode = toggle ? toggle.checked === true : !panelState.saleScannerMode;
  applySellModeUI();
  if (sellScreenShown()) {
    panelState.keyboardScanner?.setEnabled(panelState.saleScannerMode === true);
  }
  if (panelState.saleScannerMode) {
    clearSaleSuggestions();
    if (dom.saleScanInput) {
      dom.saleScanInput.value = "";
    }
    if (panelState.cameraOwner === "sell") {
      try {
        const { stopAnyScanner } = await import("../panel/panel_camera.js");
        await stopAnyScanner({ showMessage: false });
      } catch (error) {
        console.warn("No se pudo detener la camara:", error?.message ?? error);
      }
    }
    setScanFeedback("Modo scanner activo. La busqueda manual se deshabilito.", "success");
  } else {
    setScanFeedback("Modo busqueda manual activo. Puedes usar camara o escribir codigo/nombre.", "success");
  }
  focusSaleScanInput();
}

// ---------------------------------------------------------------------------------------------
// Suggestions.

export function clearSaleSuggestions() {
  const strip = byId("sale-suggestions");
  if (strip) {
    strip.replaceChildren();
    strip.classList.add("hidden");
  }
}

function hasWholeStockUnit(product) {
  const stock = Number(product?.stock);
  return Number.isFinite(stock) && stock >= 1;
}

export function renderSaleSuggestions() {
  const strip = byId("sale-suggestions");
  const token = normalizeProductSearchToken(dom.saleScanInput?.value ?? "");
  if (!strip) {
    return [];
  }
  if (!token) {
    clearSaleSuggestions();
    return [];
  }
  const matches = filterCatalogProducts(loadedProducts(), token, { includeId: true, limit: SALE_SUGGESTION_LIMIT });
  const doc = strip.ownerDocument;
  if (matches.length === 0) {
    const empty = doc.createElement("span");
    empty.className = "sale-suggestions-empty";
    empty.textContent = "Sin coincidencias";
    strip.replaceChildren(empty);
    strip.classList.remove("hidden");
    return matches;
  }
  const pills = matches.map((product) => {
    const pill = doc.createElement("button");
    pill.type = "button";
    const inStock = hasWholeStockUnit(product);
    pill.className = `sale-suggestion ${inStock ? "is-in-stock" : "is-out-of-stock"}`;
    pill.title = inStock ? "Con stock disponible" : "Sin stock disponible";
    pill.setAttribute("role", "option");
    pill.dataset.productId = String(product?.id ?? "");
    const name = String(product?.name ?? product?.nombre ?? "");
    const code = String(product?.barcode ?? product?.codigo ?? "") || String(product?.id ?? "");
    pill.textContent = `${name} (${code})`;
    return pill;
  });
  strip.replaceChildren(...pills);
  strip.classList.remove("hidden");
  return matches;
}

function handleSuggestionChoice(event) {
  if (event.type === "keydown" && event.key !== "Enter" && event.key !== " ") {
    return;
  }
  const pill = event.target?.closest?.("[data-product-id]");
  if (!pill) {
    return;
  }
  event.preventDefault();
  const product = findCatalogProductById(loadedProducts(), pill.dataset.productId);
  if (product) {
    void addProductToCurrentSale(product, { fromScan: false });
  }
  if (dom.saleScanInput) {
    dom.saleScanInput.value = "";
  }
  clearSaleSuggestions();
  focusSaleScanInput();
}

// ---------------------------------------------------------------------------------------------
// Adding products.

// The grams prompt of the page; tests and the shell's web view answer it.
function askGrams(product, fromScan) {
  const ask = globalThis.prompt;
  if (typeof ask !== "function") {
    return null;
  }
  return ask.call(globalThis, gramsPromptText(product), fromScan ? "250" : "500");
}

export async function addProductToCurrentSale(product, { fromScan = false } = {}) {
  if (!product) {
    return false;
  }
  const byGrams = canSellByGramsForCurrentBusiness() && normalizeProductSaleType(product) === "gramos";
  let result;
  if (byGrams) {
    const answer = askGrams(product, fromScan);
    if (answer === null || answer === undefined) {
      return false;
    }
    result = addGramsProduct(items(), product, answer);
  } else {
    result = addUnitProduct(items(), product);
  }
  if (result.ok) {
    redraw();
  }
  return report(result);
}

export async function processSaleBarcode(barcode) {
  const code = String(barcode ?? "").trim();
  if (!code) {
    return false;
  }
  let product = null;
  try {
    product = await findProductByBarcodeForCurrentKiosco(code);
  } catch (error) {
    console.warn("No se pudo buscar el codigo escaneado:", error?.message ?? error);
    setScanFeedback(`Codigo ${code} no encontrado en stock.`, "error");
    return false;
  }
  if (!product) {
    setScanFeedback(`Codigo ${code} no encontrado en stock.`, "error");
    return false;
  }
  return addProductToCurrentSale(product, { fromScan: true });
}

// Scanned codes are handled one after another in the order they arrived. A reader at a busy
// counter sends the next code while the last one is still being looked up; run side by side, the
// look-ups would finish in any order and the cart would take the products out of order.
let saleScanQueue = Promise.resolve();

export function queueSaleBarcode(barcode) {
  const run = saleScanQueue
    .then(() => processSaleBarcode(barcode))
    .catch((error) => {
      console.warn("No se pudo procesar el codigo:", error?.message ?? error);
      return false;
    });
  saleScanQueue = run;
  return run;
}

export async function addFromSaleSearch({ showMessages = true } = {}) {
  const query = String(dom.saleScanInput?.value ?? "").trim();
  const selection = resolveCatalogProductSelection(loadedProducts(), query);
  if (selection.status === "selected") {
    const added = addProductToCurrentSale(selection.product, { fromScan: false });
    if (dom.saleScanInput) {
      dom.saleScanInput.value = "";
    }
    clearSaleSuggestions();
    return added;
  }
  renderSaleSuggestions();
  if (showMessages && query) {
    setScanFeedback(
      selection.status === "ambiguous"
        ? "Hay varias coincidencias. Selecciona una de la lista."
        : `No se encontro "${query}" en stock.`,
      "error",
    );
  }
  return false;
}

// A scanned code is taken from the input at its Enter but stays on show until its line is in the
// cart, and the input is emptied in the same frame as the cart changes. WebKitGTK repaints the
// whole window when a text field becomes empty; emptied at the Enter, that repaint ran before the
// product's look-up answered and the cart waited for it. The next key of any kind (the reader's
// next code, a second Enter or Tab) or text put in by other means first takes the shown code out,
// so nothing typed after the Enter is ever joined to it or read twice.
let codeOnShow = null;

function dropCodeOnShow(input) {
  if (codeOnShow && input) {
    input.value = "";
  }
  codeOnShow = null;
}

// Text that reached the input while the taken code was still on show (no key came first: pasted,
// or a reader heard only through input events): whatever came after the code is kept.
function takeCodeOnShowOutOfInput(input) {
  if (!codeOnShow || !input) {
    return;
  }
  const shown = codeOnShow.value;
  codeOnShow = null;
  if (input.value.startsWith(shown)) {
    input.value = input.value.slice(shown.length);
  }
}

export async function handleSaleScanInputKeydown(event) {
  const input = dom.saleScanInput;
  if (panelState.saleScannerMode === true) {
    dropCodeOnShow(input);
    if (event.key !== "Enter" && event.key !== "Tab") {
      return;
    }
    event.preventDefault();
    // The code is taken before anything is awaited: the reader goes on typing the next code into
    // this same input while the product is looked up.
    const code = String(input?.value ?? "").trim();
    if (!code) {
      if (input) {
        input.value = "";
      }
      return;
    }
    const taken = { value: input.value };
    codeOnShow = taken;
    try {
      await queueSaleBarcode(code);
    } finally {
      if (codeOnShow === taken) {
        dropCodeOnShow(input);
      }
    }
    focusSaleScanInput();
    return;
  }
  if (event.key === "Enter") {
    event.preventDefault();
    try {
      await addFromSaleSearch({ showMessages: true });
    } catch (error) {
      console.warn("No se pudo buscar el producto:", error?.message ?? error);
    }
    focusSaleScanInput();
  }
}

// A reader types wherever the keyboard happens to be. While the sale screen shows in scanner
// mode and a character key is aimed at nothing that takes text (the page after a click on an
// empty part of it, a button, the assistance question), the character is written into the sale
// input, which then holds the keyboard for the rest of the code and its Enter or Tab: the code
// reaches the sale through the input and its queue like any other. A space is left alone (it
// presses the focused button), and so is any key while one of the panel's own dialogs is open.
const TEXTLESS_INPUT_TYPES = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

function takesText(target) {
  if (!target || typeof target !== "object") {
    return false;
  }
  const tag = String(target.tagName ?? "").toUpperCase();
  if (tag === "INPUT") {
    return !TEXTLESS_INPUT_TYPES.has(String(target.type ?? "text").toLowerCase());
  }
  return tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable === true;
}

function panelDialogOpen(doc) {
  if (doc.querySelector('[aria-modal="true"]:not(.hidden):not([data-assistance-overlay])')) {
    return true;
  }
  try {
    return doc.querySelector("dialog:modal") !== null;
  } catch {
    return doc.querySelector("dialog[open]") !== null;
  }
}

export function handleKeyOutsideFields(event) {
  const input = dom.saleScanInput;
  const key = event?.key;
  if (
    !input ||
    input.disabled ||
    event.defaultPrevented ||
    event.ctrlKey ||
    event.metaKey ||
    event.altKey ||
    typeof key !== "string" ||
    key.length !== 1 ||
    key === " " ||
    panelState.saleScannerMode !== true ||
    !sellScreenShown() ||
    takesText(event.target) ||
    panelDialogOpen(input.ownerDocument)
  ) {
    return;
  }
  event.preventDefault();
  dropCodeOnShow(input);
  input.focus({ preventScroll: true });
  const end = input.value.length;
  input.setRangeText(key, end, end, "end");
  input.dispatchEvent(new input.ownerDocument.defaultView.Event("input", { bubbles: true }));
}

function handleSaleInput() {
  takeCodeOnShowOutOfInput(dom.saleScanInput);
  if (panelState.saleScannerMode !== true) {
    renderSaleSuggestions();
  }
}

// ---------------------------------------------------------------------------------------------
// Cart rows, custom lines, clearing, checkout.

export function handleRemoveCurrentSaleItem(event) {
  const button = event?.target?.closest?.("[data-sale-qty-minus-id],[data-sale-qty-plus-id],[data-remove-sale-id]");
  if (!button) {
    return;
  }
  let result;
  if (button.dataset.saleQtyMinusId !== undefined) {
    result = changeLineQuantity(items(), button.dataset.saleQtyMinusId, -1, loadedProducts());
  } else if (button.dataset.saleQtyPlusId !== undefined) {
    result = changeLineQuantity(items(), button.dataset.saleQtyPlusId, +1, loadedProducts());
  } else {
    result = removeLine(items(), button.dataset.removeSaleId);
  }
  if (result.ok) {
    redraw();
  }
  report(result);
  focusSaleScanInput();
}

function setCustomFeedback(message, kind) {
  const node = byId("sale-custom-feedback");
  if (node) {
    node.textContent = message ?? "";
    node.style.color = kind === "success" ? "var(--accent)" : "var(--danger)";
  }
}

export function handleToggleSaleCustomSection() {
  const section = byId("sale-custom-section");
  if (!section) {
    return;
  }
  const open = section.classList.contains("hidden");
  section.classList.toggle("hidden", !open);
  const button = byId("sale-custom-toggle-btn");
  button?.setAttribute("aria-expanded", open ? "true" : "false");
  const label = byId("sale-custom-toggle-label");
  if (label) {
    label.textContent = open ? "Ocultar venta custom" : "Mostrar venta custom";
  }
  if (open) {
    dom.saleCustomNameInput?.focus({ preventScroll: true });
  }
}

export function handleAddCustomSaleItem() {
  const nameInput = dom.saleCustomNameInput;
  const priceInput = dom.saleCustomPriceInput;
  const result = addCustomLine(items(), nameInput?.value ?? "", priceInput?.value ?? "");
  setCustomFeedback(result.message, result.ok ? "success" : "error");
  if (!result.ok) {
    return false;
  }
  redraw();
  if (nameInput) {
    nameInput.value = "";
  }
  if (priceInput) {
    priceInput.value = "";
  }
  nameInput?.focus({ preventScroll: true });
  return true;
}

export function handleClearSale() {
  const ask = globalThis.confirm;
  if (typeof ask === "function" && ask.call(globalThis, CLEAR_SALE_QUESTION) !== true) {
    return false;
  }
  items().length = 0;
  redraw();
  setCustomFeedback("", "error");
  clearSaleSuggestions();
  if (dom.saleScanInput) {
    dom.saleScanInput.value = "";
  }
  setScanFeedback("Venta actual limpiada.", "success");
  focusSaleScanInput();
  return true;
}

export function handleCheckoutClick() {
  if (items().length === 0) {
    setScanFeedback("No hay productos para cobrar.", "error");
    return;
  }
  Promise.resolve(panelScreens.openSaleCheckout()).catch((error) =>
    console.warn("No se pudo abrir el cobro:", error?.message ?? error),
  );
}

// ---------------------------------------------------------------------------------------------
// Sale type of the product forms, by business type.

export function applyBusinessTypeSaleTypeVisibility() {
  const allowed = canSellByGramsForCurrentBusiness();
  for (const [selectId, labelFor] of [
    ["product-sale-type", "product-sale-type"],
    ["stock-detail-edit-sale-type", "stock-detail-edit-sale-type"],
  ]) {
    const select = byId(selectId);
    const label = globalThis.document?.querySelector?.(`label[for="${labelFor}"]`) ?? null;
    if (!allowed) {
      select?.classList.add("hidden");
      label?.classList.add("hidden");
      if (select) {
        select.value = "unidad";
        select.disabled = true;
      }
    }
  }
  byId("product-grams-config")?.classList.add("hidden");
  byId("stock-detail-edit-grams-row")?.classList.add("hidden");
}

// ---------------------------------------------------------------------------------------------
// Offline sync banner.

const BANNER_STATES = {
  syncing: { className: "is-syncing", text: "Reconectando y sincronizando pendientes...", clickable: false },
  error: { className: "is-error", text: "No se pudo sincronizar. Click para reintentar.", clickable: true },
  offline: { className: "is-offline", text: "Sin conexion. Click para reintentar sync.", clickable: true },
};

export function setOfflineSyncBannerState(state, message) {
  const banner = dom.offlineSyncBanner;
  if (!banner) {
    return;
  }
  const entry = BANNER_STATES[state] ?? BANNER_STATES.offline;
  banner.classList.remove("hidden", "is-offline", "is-syncing", "is-error");
  banner.classList.add(entry.className);
  banner.textContent = message ? String(message) : entry.text;
  banner.disabled = !entry.clickable;
  banner.setAttribute("aria-disabled", entry.clickable ? "false" : "true");
}

export function hideOfflineSyncBanner() {
  const banner = dom.offlineSyncBanner;
  if (!banner) {
    return;
  }
  banner.classList.remove("hidden", "is-offline", "is-syncing", "is-error");
  banner.classList.add("hidden");
  banner.disabled = true;
}

// ---------------------------------------------------------------------------------------------
// Wiring.

function wireSaleScreen() {
  const input = dom.saleScanInput;
  input?.addEventListener("keydown", (event) => void handleSaleScanInputKeydown(event));
  input?.ownerDocument?.defaultView?.addEventListener("keydown", handleKeyOutsideFields);
  input?.addEventListener("input", handleSaleInput);
  byId("sale-mode-switch")?.addEventListener("change", () => void handleSaleModeSwitchChange());
  const strip = byId("sale-suggestions");
  strip?.addEventListener("click", handleSuggestionChoice);
  strip?.addEventListener("keydown", handleSuggestionChoice);
  dom.saleTableBody?.addEventListener("click", handleRemoveCurrentSaleItem);
  byId("sale-custom-toggle-btn")?.addEventListener("click", handleToggleSaleCustomSection);
  byId("sale-custom-add-btn")?.addEventListener("click", handleAddCustomSaleItem);
  submitsOnEnter("sale-custom-price", "sale-custom-add-btn");
  byId("clear-sale-btn")?.addEventListener("click", handleClearSale);
  byId("checkout-btn")?.addEventListener("click", handleCheckoutClick);
  byId("open-fiado-clients-btn")?.addEventListener("click", () => panelScreens.openFiadoClientsOverlay());
}

registerPanelScreens({
  processSaleBarcode: queueSaleBarcode,
  applySellModeUI,
  initSaleModeSwitch,
  focusSaleInput: enterSaleScreen,
  focusStockSearch: focusStockSearchInput,
  applyBusinessTypeSaleTypeVisibility,
  hideOfflineSyncBanner,
  wireScreenEvents: wireSaleScreen,
});
