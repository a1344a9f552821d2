// The product creation screen: a code typed, read by the reader or made up as an internal code;
// name and category filled from the normalized dictionary for a known barcode; price tools from
// the supplier cost; the product saved through the product service and its label offered.

import { openBarcodeLabelOverlay } from "../scanning/barcode-generator.js";
import { findNormalizedProductByBarcodeForCurrentBusiness } from "../catalog/business_catalog.js";
import { dom } from "../core/page/dom.js";
import { showAddProductToast } from "../panel/panel_notices.js";
import { registerPanelScreens, panelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import {
  computeMarginPreview,
  generateUniqueInternalBarcode,
  maxPercentForMode,
  percentPresetValues,
  presetFollowingNumbers,
  priceFromPreset,
} from "./product_form_tools.js";
import { createProduct, findProductByBarcodeForCurrentKiosco } from "./products.js";
import { canSellByGramsForUser } from "./product_sale_type.js";
import {
  clearAddScanFeedback,
  clearProductFeedback,
  renderCategoryOptions,
  setAddScanFeedback,
  setProductFeedbackError,
  setProductFeedbackSuccess,
} from "../panel/ui.js";
import { text } from "../core/values.js";

// The next product starts at the code field: after a long form it was left above the window or
// under the sticky mode bar, and the notice at the bottom of the window covered the last fields
// the person had scrolled to. The code field is brought just below the bar, with its label, and
// the rest of the form follows it down the window, clear of the notice.
const CODE_FIELD_GAP_PX = 12;

function revealCodeFieldBelowModeBar() {
  const block = dom.barcodeInput?.closest?.(".field") ?? dom.barcodeInput;
  if (typeof block?.getBoundingClientRect !== "function" || typeof globalThis.scrollBy !== "function") return;
  const bar = globalThis.document?.querySelector?.(".top-actions");
  const below = (bar ? bar.getBoundingClientRect().bottom : 0) + CODE_FIELD_GAP_PX;
  const offset = block.getBoundingClientRect().top - below;
  if (Math.abs(offset) >= 1) {
    globalThis.scrollBy({ top: offset, left: 0, behavior: "instant" });
  }
}

const state = { autofilled: false, creating: false };

function byId(id) {
  return dom[id.replace(/-+([a-zA-Z0-9])/g, (_, c) => c.toUpperCase())] ?? globalThis.document?.getElementById(id) ?? null;
}

export function isAddProductAutofilled() {
  return state.autofilled;
}

export function generateUniqueInternalBarcodeForAddProduct() {
  return generateUniqueInternalBarcode((code) => findProductByBarcodeForCurrentKiosco(code));
}

// ---------------------------------------------------------------------------------------------
// Internal-code and print switches.

export async function syncAddBarcodeSwitchState({ regenerate = true, clearWhenOff = true, notify = true } = {}) {
  const toggle = byId("add-auto-barcode-switch");
  const input = dom.barcodeInput;
  const on = toggle?.checked === true;
  const cameraButtons = [byId("start-add-scan-btn"), byId("stop-add-scan-btn")];
  if (on) {
    if (panelState.cameraOwner === "add") {
      try {
        const { stopAnyScanner } = await import("../panel/panel_camera.js");
        await stopAnyScanner({ showMessage: false });
      } catch (error) {
        console.warn("No se pudo detener la camara:", error?.message ?? error);
      }
    }
    if (input && (regenerate || !text(input.value))) {
      input.value = await generateUniqueInternalBarcodeForAddProduct();
    }
    if (input) input.disabled = true;
    for (const button of cameraButtons) if (button) button.disabled = true;
    dom.addScannerReader?.classList.add("hidden");
    clearAddScanFeedback();
    let cleared = false;
    if (state.autofilled) {
      if (dom.productNameInput) dom.productNameInput.value = "";
      if (dom.productCategory) dom.productCategory.value = "";
      state.autofilled = false;
      cleared = true;
    }
    if (notify) {
      setProductFeedbackSuccess(
        `Codigo interno generado automaticamente.${cleared ? " Se limpiaron nombre y categoria autocompletados desde productos normalizados." : ""}`,
      );
    }
    return;
  }
  if (input) {
    input.disabled = false;
    if (clearWhenOff) input.value = "";
  }
  for (const button of cameraButtons) if (button) button.disabled = false;
  if (notify) {
    setProductFeedbackSuccess("Ingresa o escanea un codigo de barras real.");
  }
}

export function syncPrintSwitchLabel() {
  const label = byId("switch-create-barcode-label");
  if (label) {
    label.textContent = byId("switch-create-barcode")?.checked ? "Imprimir código de barras al crear" : "Imprimir código de barras";
  }
}

// ---------------------------------------------------------------------------------------------
// Code entry.

export async function resolveAddProductBarcode({ fromScan = false, keepFeedback = false } = {}) {
  if (byId("add-auto-barcode-switch")?.checked === true) {
    return "internal";
  }
  const input = dom.barcodeInput;
  const code = text(input?.value);
  if (!code) {
    return "empty";
  }
  let existing = null;
  try {
    existing = await findProductByBarcodeForCurrentKiosco(code);
  } catch (error) {
    console.warn("No se pudo buscar el codigo:", error?.message ?? error);
  }
  if (existing) {
    setProductFeedbackError("Ese codigo ya existe. Usa otro para alta o edita en stock.");
    input?.focus({ preventScroll: true });
    input?.select?.();
    return "exists";
  }
  let entry = null;
  if (canSellByGramsForUser(panelState.currentUser)) {
    try {
      entry = await findNormalizedProductByBarcodeForCurrentBusiness(code);
    } catch (error) {
      console.warn("No se pudo consultar la base normalizada:", error?.message ?? error);
    }
  }
  if (entry && text(entry.nombre)) {
    if (dom.productNameInput) dom.productNameInput.value = text(entry.nombre);
    const category = dom.productCategory;
    const wanted = text(entry.categoria);
    if (category && wanted && [...category.options].some((option) => option.value === wanted)) {
      category.value = wanted;
    }
    state.autofilled = true;
    if (!keepFeedback) {
      setProductFeedbackSuccess("Producto encontrado en base normalizada. Nombre y categoria autocompletados.");
    }
    if (fromScan) setAddScanFeedback(`Codigo capturado y autocompletado: ${code}`, "success");
    dom.productNameInput?.focus({ preventScroll: true });
    return "dictionary";
  }
  if (!keepFeedback) {
    setProductFeedbackSuccess("Codigo disponible. Completa nombre y datos del producto.");
  }
  if (fromScan) setAddScanFeedback(`Codigo capturado: ${code}`, "success");
  dom.productNameInput?.focus({ preventScroll: true });
  return "available";
}

// ---------------------------------------------------------------------------------------------
// Sale type and price tools.

export function updateProductSaleTypeControls() {
  const select = byId("product-sale-type");
  const grams = byId("product-grams-per-unit");
  if (!canSellByGramsForUser(panelState.currentUser) && select) {
    select.value = "unidad";
  }
  const byGrams = select?.value === "gramos";
  byId("product-grams-config")?.classList.toggle("hidden", !byGrams);
  if (grams) {
    grams.disabled = !byGrams;
    if (byGrams && (!grams.value || Number(grams.value) === 0)) grams.value = "1000";
  }
}

function percentMode() {
  return byId("product-percent-mode")?.value === "margen" ? "margen" : "recargo";
}

export function renderPercentPresetOptions() {
  const select = byId("product-percent-preset");
  if (!select) return;
  const previous = select.value;
  const mode = percentMode();
  const Option = select.ownerDocument.defaultView.Option;
  const options = [new Option("Selecciona un porcentaje", "")];
  for (const value of percentPresetValues(mode)) {
    options.push(new Option(`${value}%`, String(value)));
  }
  select.replaceChildren(...options);
  const kept = Number(previous);
  select.value = previous !== "" && Number.isInteger(kept) && kept % 5 === 0 && kept >= 0 && kept <= maxPercentForMode(mode) ? previous : "";
}

function renderMarginPreview() {
  const preview = byId("product-margin-preview");
  if (preview) {
    preview.textContent = computeMarginPreview(dom.providerCostInput?.value, dom.productPriceInput?.value).text;
  }
}

export function syncPresetWithNumbers() {
  const select = byId("product-percent-preset");
  if (select) {
    select.value = presetFollowingNumbers(percentMode(), dom.providerCostInput?.value, dom.productPriceInput?.value);
  }
  renderMarginPreview();
}

export function applyPercentPreset() {
  const price = priceFromPreset(percentMode(), byId("product-percent-preset")?.value, dom.providerCostInput?.value);
  if (price !== null && dom.productPriceInput) {
    dom.productPriceInput.value = price.toFixed(2);
  }
  renderMarginPreview();
}

function handlePercentModeChange() {
  renderPercentPresetOptions();
  if (byId("product-percent-preset")?.value) {
    applyPercentPreset();
  } else {
    syncPresetWithNumbers();
  }
}

export function initializeAddProductPricingTools() {
  const mode = byId("product-percent-mode");
  if (mode) mode.value = "recargo";
  const preset = byId("product-percent-preset");
  if (preset) preset.value = "";
  renderPercentPresetOptions();
  syncPresetWithNumbers();
}

// ---------------------------------------------------------------------------------------------
// Creating.

const CREATE_PROGRESS = { creating_cloud: "Creando en cloud...", saving_local: "Cloud confirmo. Guardando localmente..." };

async function openLabelAfterCreate(code, name) {
  try {
    await openBarcodeLabelOverlay(code, name);
  } catch (error) {
    console.warn("El producto fue creado, pero no se pudo preparar su etiqueta:", error?.message ?? error);
    globalThis.alert?.("El producto fue creado, pero no se pudo cargar el generador de codigos de barras.");
  }
}

export async function handleAddProductSubmit(event) {
  event?.preventDefault?.();
  if (state.creating) return null;
  const form = dom.addProductForm;
  const button = dom.addProductSubmitBtn;
  clearProductFeedback();
  state.creating = true;
  const original = button?.textContent ?? "Crear producto";
  if (button) {
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
    button.textContent = "Creando...";
  }
  try {
    // The code field may be disabled (internal code), and a disabled field is not in the form's
    // data: its text is set explicitly.
    const data = form ? Object.fromEntries(new form.ownerDocument.defaultView.FormData(form).entries()) : {};
    const code = text(dom.barcodeInput?.value);
    data.barcode = code;
    const name = text(dom.productNameInput?.value);
    const result = await createProduct(data, {
      onProgress: (step) => {
        if (CREATE_PROGRESS[step]) showAddProductToast(CREATE_PROGRESS[step], "success");
      },
    });
    if (!result?.ok) {
      const message = text(result?.error) || "No se pudo crear el producto.";
      setProductFeedbackError(message);
      showAddProductToast(message, "error");
      if (result?.requiresLogin) {
        const { redirectToLogin } = await import("../panel/panel_startup.js");
        redirectToLogin();
      }
      return result;
    }
    if (byId("switch-create-barcode")?.checked === true) {
      await openLabelAfterCreate(code, name);
    }
    form?.reset();
    syncPrintSwitchLabel();
    state.autofilled = false;
    await syncAddBarcodeSwitchState({ regenerate: true, clearWhenOff: true, notify: false });
    const saleType = byId("product-sale-type");
    if (saleType) saleType.value = "unidad";
    const grams = byId("product-grams-per-unit");
    if (grams) grams.value = "1000";
    initializeAddProductPricingTools();
    updateProductSaleTypeControls();
    renderCategoryOptions(panelState.currentBusinessCategories);
    const message = text(result.message) || "Producto creado correctamente.";
    setProductFeedbackSuccess(message);
    showAddProductToast(message, "success");
    dom.barcodeInput?.focus({ preventScroll: true });
    revealCodeFieldBelowModeBar();
    Promise.resolve(panelScreens.refreshStock()).catch((error) =>
      console.warn("No se pudo actualizar el stock:", error?.message ?? error),
    );
    return result;
  } catch (error) {
    console.error("No se pudo crear el producto:", error);
    setProductFeedbackError("No se pudo crear el producto. Intenta nuevamente.");
    showAddProductToast("No se pudo crear el producto. Intenta nuevamente.", "error");
    return null;
  } finally {
    state.creating = false;
    if (button) {
      button.disabled = false;
      button.removeAttribute("aria-busy");
      button.textContent = original;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring.

function wireAddProductScreen() {
  const form = dom.addProductForm;
  form?.addEventListener("submit", (event) => void handleAddProductSubmit(event));
  byId("add-auto-barcode-switch")?.addEventListener("change", () =>
    void syncAddBarcodeSwitchState({ regenerate: true, clearWhenOff: true, notify: true }),
  );
  byId("switch-create-barcode")?.addEventListener("change", syncPrintSwitchLabel);
  const input = dom.barcodeInput;
  input?.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void resolveAddProductBarcode({ fromScan: false });
    }
  });
  input?.addEventListener("change", () => {
    if (text(input.value)) void resolveAddProductBarcode({ fromScan: false, keepFeedback: true });
  });
  dom.productNameInput?.addEventListener("input", () => {
    state.autofilled = false;
  });
  dom.productCategory?.addEventListener("change", () => {
    state.autofilled = false;
  });
  byId("product-sale-type")?.addEventListener("change", updateProductSaleTypeControls);
  byId("product-percent-mode")?.addEventListener("change", handlePercentModeChange);
  byId("product-percent-preset")?.addEventListener("change", applyPercentPreset);
  dom.providerCostInput?.addEventListener("input", syncPresetWithNumbers);
  dom.productPriceInput?.addEventListener("input", syncPresetWithNumbers);
}

registerPanelScreens({
  syncAddBarcodeSwitchState,
  updateProductSaleTypeControls,
  initializeAddProductPricingTools,
  wireScreenEvents: wireAddProductScreen,
});
