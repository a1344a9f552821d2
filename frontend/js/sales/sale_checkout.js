// The checkout dialog over the sale screen: how the customer pays, the priced total, the cash
// handed over and its change, and the confirmation through the sale service (or the credit
// service for "fiado"). The arithmetic is sale_pricing's; this module reads the fields, draws
// the answers and runs the confirmation once at a time.

import { invalidateCashRuntimeCache } from "../cash_figures/cash_caches.js";
import { isDesktopPrinterRuntimeAvailable } from "../bridges/desktop_printer.js";
import { isDesktopTicketPdfRuntimeAvailable } from "../bridges/desktop_ticket_pdf.js";
import { listFiadoClients } from "../fiado/fiado.js";
import { registerCheckoutFiadoClientsReceiver } from "../fiado/fiado_client_notices.js";
import { centsToAmount, roundMoney } from "../core/money.js";
import { submitsOnEnter } from "../core/page/enter_submits.js";
import { canCurrentSessionUseCloudSync, isCurrentUserOwner } from "../panel/panel_access.js";
import { formatCurrency, formatSignedCurrency } from "../panel/panel_format.js";
import { showAddProductToast } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { redirectToLogin } from "../panel/panel_startup.js";
import { getDesktopPrinterSettings, persistDesktopPrinterSettings } from "../printer/printer_settings.js";
import {
  MAX_GLOBAL_DISCOUNT_PERCENT,
  MAX_PAYMENT_ADJUSTMENT_PERCENT,
  buildSaleServicePricing,
  calculateCheckoutPricing,
  formatAdjustmentOptionLabel,
  normalizeSalePaymentType,
  readCustomerAmount,
  readStoredPaymentAdjustments,
  resolveSalePaymentCashChangeStatus,
  resolveSalePaymentPayload,
  storePaymentAdjustments,
} from "./sale_pricing.js";
import {
  buildCompletedSaleTicketRequest,
  buildSaleTicketContext,
  resolveCurrentTicketCashierLabel,
  runDesktopTicketPrintJob,
  saveCompletedSaleTicketPdfFromCheckout,
} from "./sale_receipts.js";
import { generateTicketId } from "./sales.js";
import {
  CURRENT_SALE_NOT_CHARGED_MESSAGE,
  SETTLEMENT_RECORDED,
  SETTLEMENT_UNKNOWN,
  UNSETTLED_SALE_WRITE_FAILED_MESSAGE,
  buildUnsettledSale,
  dropUnsettledSale,
  keepUnsettledSale,
  listUnsettledSales,
  sendUnsettledSale,
  settleUnsettledSales,
  settlementOf,
  unsettledSaleIntentKey,
  unsettledSalesNotice,
} from "./unsettled_sales.js";
import { renderCurrentSale } from "../panel/ui.js";
import { errorText, text } from "../core/values.js";

export const CHECKOUT_CLOSE_DELAY_MS = 500;
export const DEFAULT_PROCESSING_TEXT = "Procesando venta...";
export const NO_SHIFT_ERROR_FRAGMENT = "el empleador no inicio tu turno";

export const DISCOUNT_NOTE_OFFLINE = "Los descuentos y ajustes automáticos requieren una sesión conectada a Cloud.";
export const DISCOUNT_NOTE_ALLOWED = "Se aplica despues de promociones y antes del medio de pago.";
export const DISCOUNT_NOTE_FORBIDDEN = "El empleador no habilito el permiso para aplicar descuentos globales.";
export const FIADO_NOTE_DEFAULT = "La venta quedara como deuda pendiente. No ingresa dinero en caja ahora.";
export const FIADO_NOTE_EMPTY = "No hay clientes FIADO activos. Crea uno en Configuracion.";

export const PROGRESS_TEXTS = Object.freeze({
  processing_cloud_sale: "Procesando venta en la nube...",
  offline_fallback: "Sin conexion: guardando venta en modo local...",
  processing_local_sale: "Aplicando cambios de stock y guardando venta...",
  processing_custom_sale: "Registrando venta custom en paralelo...",
  custom_pending_retry: "Parte custom pendiente de sincronizacion. Se reintentara automaticamente.",
});

const PAYMENT_BUTTONS = Object.freeze({
  efectivo: "sale-payment-type-efectivo",
  virtual: "sale-payment-type-virtual",
  mixto: "sale-payment-type-mixto",
  fiado: "sale-payment-type-fiado",
});
const ADJUSTMENT_SELECTS = Object.freeze({
  efectivo: "sale-payment-adjustment-efectivo",
  virtual: "sale-payment-adjustment-virtual",
});

// The state of a closed dialog: where the page starts and each opening starts again.
function closedDialogState() {
  return {
    salePaymentType: "efectivo",
    currentTotal: 0,
    paysExact: true,
    mixedHandedEdited: false,
    selectedFiadoClientId: "",
    fiadoClients: [],
    fiadoClientsLoaded: false,
    fiadoClientsLoading: false,
    fiadoClientsFailed: false,
    lastPricing: null,
    lastPricingError: "",
    lastChangeStatus: null,
    submitting: false,
    closeTimer: null,
  };
}

const state = closedDialogState();

// This page's ticket whose cloud answer never came: the cloud may hold it. Pressing again with the
// same sale (the cash handed over may change) sends that ticket again, which the cloud records
// once. Any other confirmation, and any confirmation after a reload or in another tab, first
// settles the tickets kept on the device (unsettled_sales.js) and tells what it found.
let pendingSale = null;

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function valueOf(id) {
  return byId(id)?.value ?? "";
}

function setText(id, value) {
  const node = byId(id);
  if (node) node.textContent = value;
}

function setHidden(id, hidden) {
  byId(id)?.classList.toggle("hidden", hidden);
}

function setDisabled(id, disabled) {
  const node = byId(id);
  if (node) node.disabled = disabled;
}

function cartItems() {
  if (!Array.isArray(panelState.currentSaleItems)) {
    panelState.currentSaleItems = [];
  }
  return panelState.currentSaleItems;
}

function currentUser() {
  return panelState.currentUser ?? null;
}

function tenantIdOf(user = currentUser()) {
  return text(user?.tenantId) || text(user?.kioscoId) || text(user?.businessId);
}

function sellerOf(user = currentUser()) {
  return { tenantId: tenantIdOf(user), userId: text(user?.userId) || text(user?.uid) };
}

function isCloudSession() {
  return canCurrentSessionUseCloudSync();
}

export function canCurrentUserApplyGlobalDiscount() {
  const user = currentUser();
  if (!user || !isCloudSession()) return false;
  return isCurrentUserOwner() || user.puedeAplicarDescuentos === true || user.canApplyDiscounts === true;
}

export function getSaleCheckoutState() {
  return {
    salePaymentType: state.salePaymentType,
    currentTotal: state.currentTotal,
    paysExact: state.paysExact,
    selectedFiadoClientId: state.selectedFiadoClientId,
    submitting: state.submitting,
    lastPricing: state.lastPricing ? { ...state.lastPricing } : null,
  };
}

// ---------------------------------------------------------------------------------------------
// Pricing controls.

function discountAllowedNow() {
  return canCurrentUserApplyGlobalDiscount() && state.salePaymentType !== "fiado";
}

function discountNoteText() {
  if (!isCloudSession()) return DISCOUNT_NOTE_OFFLINE;
  return canCurrentUserApplyGlobalDiscount() ? DISCOUNT_NOTE_ALLOWED : DISCOUNT_NOTE_FORBIDDEN;
}

function fillAdjustmentSelect(select) {
  const doc = select.ownerDocument;
  const options = [];
  for (let percent = -MAX_PAYMENT_ADJUSTMENT_PERCENT; percent <= MAX_PAYMENT_ADJUSTMENT_PERCENT; percent += 1) {
    const option = doc.createElement("option");
    option.value = String(percent);
    option.textContent = formatAdjustmentOptionLabel(percent);
    options.push(option);
  }
  select.replaceChildren(...options);
}

/** At panel start and when the employee's permissions change. */
export function initializeSalePricingControls() {
  const cloud = isCloudSession();
  const stored = cloud ? readStoredPaymentAdjustments(tenantIdOf()) : { efectivo: 0, virtual: 0 };
  for (const [type, id] of Object.entries(ADJUSTMENT_SELECTS)) {
    const select = byId(id);
    if (!select) continue;
    fillAdjustmentSelect(select);
    select.value = String(stored[type]);
    select.disabled = !cloud;
  }
  // Discounts and adjustments are priced by the cloud; a desktop-offline business never sees them.
  setHidden("sale-pricing-adjustments", !cloud);
  const allowed = discountAllowedNow();
  setDisabled("sale-global-discount-type", !allowed);
  setDisabled("sale-global-discount-value", !allowed);
  setText("sale-global-discount-note", discountNoteText());
}

function adjustmentPercentFor(type) {
  if (!isCloudSession() || !(type in ADJUSTMENT_SELECTS)) return 0;
  return Number(valueOf(ADJUSTMENT_SELECTS[type])) || 0;
}

function handleAdjustmentChange() {
  const tenantId = tenantIdOf();
  if (isCloudSession()) {
    storePaymentAdjustments(tenantId, {
      efectivo: valueOf(ADJUSTMENT_SELECTS.efectivo),
      virtual: valueOf(ADJUSTMENT_SELECTS.virtual),
    });
  } else {
    storePaymentAdjustments(tenantId, { efectivo: 0, virtual: 0 });
    for (const id of Object.values(ADJUSTMENT_SELECTS)) {
      const select = byId(id);
      if (select) select.value = "0";
    }
  }
  recalculateSaleCheckoutPricing({ showErrors: true });
}

function handleDiscountChange() {
  recalculateSaleCheckoutPricing({ showErrors: true });
  syncDiscountValueMaximum();
}

function syncDiscountValueMaximum() {
  const field = byId("sale-global-discount-value");
  if (!field) return;
  const percentage = valueOf("sale-global-discount-type") !== "fixed";
  const eligible = state.lastPricing?.eligibleSubtotal ?? 0;
  field.max = percentage ? String(MAX_GLOBAL_DISCOUNT_PERCENT) : roundMoney(eligible * 0.5).toFixed(2);
}

function setFeedback(message) {
  const node = byId("sale-payment-feedback");
  if (node) node.textContent = text(message);
}

/** Prices the cart with the dialog's choices and redraws the summary. */
export function recalculateSaleCheckoutPricing({ showErrors = false } = {}) {
  const type = state.salePaymentType;
  const pricing = calculateCheckoutPricing({
    saleItems: cartItems(),
    globalDiscountType: valueOf("sale-global-discount-type") === "fixed" ? "fixed" : "percentage",
    globalDiscountValue: discountAllowedNow() ? valueOf("sale-global-discount-value") : 0,
    paymentType: type,
    paymentAdjustmentPercent: adjustmentPercentFor(type),
  });
  if (!pricing.ok) {
    if (showErrors) {
      setFeedback(pricing.error);
      state.lastPricingError = pricing.error;
    }
    state.lastPricing = null;
    renderChangeLine();
    return pricing;
  }
  state.lastPricing = pricing;
  state.currentTotal = pricing.finalTotal;
  setText("sale-payment-total", formatCurrency(pricing.finalTotal));
  setText("sale-pricing-eligible", formatCurrency(pricing.eligibleSubtotal));
  setText("sale-pricing-discount", `-${formatCurrency(pricing.globalDiscount)}`);
  setText("sale-pricing-adjustment", formatSignedCurrency(pricing.paymentAdjustment));
  setText("sale-pricing-custom", formatCurrency(pricing.customSubtotal));
  setHidden("sale-pricing-custom-row", !(pricing.customSubtotal > 0));
  setText("sale-pricing-final", formatCurrency(pricing.finalTotal));
  if (type !== "mixto") {
    const cash = byId("sale-payment-mixed-cash");
    if (cash) cash.value = pricing.finalTotal.toFixed(2);
  }
  if (type === "fiado") {
    setText("sale-global-discount-note", "FIADO no admite descuento global ni ajuste automatico en esta etapa.");
  } else if (pricing.customSubtotal > 0) {
    setText("sale-global-discount-note", `Las lineas custom (${formatCurrency(pricing.customSubtotal)}) quedan fuera de descuentos y ajustes.`);
  } else {
    setText("sale-global-discount-note", isCloudSession() ? "Orden: promociones, descuento global y ajuste del medio de pago." : discountNoteText());
  }
  // A pricing error shown before is gone once the pricing holds again.
  if (state.lastPricingError && byId("sale-payment-feedback")?.textContent === state.lastPricingError) {
    setFeedback("");
  }
  state.lastPricingError = "";
  renderMixedPreview();
  return pricing;
}

// ---------------------------------------------------------------------------------------------
// Cash fields, mixed preview and change line.

function renderMixedPreview() {
  const total = state.currentTotal;
  const cashField = byId("sale-payment-mixed-cash");
  const typed = readCustomerAmount(cashField?.value);
  const cash = Math.min(total, Math.max(0, typed ?? 0));
  setText("sale-payment-mixed-virtual-amount", formatCurrency(centsToAmount(Math.round(total * 100) - Math.round(cash * 100))));
  if (state.salePaymentType === "mixto" && !state.mixedHandedEdited) {
    const handed = byId("sale-payment-mixed-handed");
    if (handed) handed.value = text(cashField?.value);
  }
  renderChangeLine();
}

function changeStatus() {
  return resolveSalePaymentCashChangeStatus({
    paymentType: state.salePaymentType,
    total: state.currentTotal,
    paysExact: state.paysExact,
    customerAmount: valueOf("sale-payment-customer-amount"),
    mixedCash: valueOf("sale-payment-mixed-cash"),
    mixedHanded: valueOf("sale-payment-mixed-handed"),
  });
}

function renderChangeLine() {
  const status = changeStatus();
  state.lastChangeStatus = status;
  const line = byId("sale-payment-change");
  if (line) {
    line.textContent = status.text;
    line.classList.toggle("is-warning", status.warning);
  }
  syncConfirmButton();
  return status;
}

function syncConfirmButton() {
  const button = byId("sale-payment-confirm-btn");
  if (!button) return;
  if (state.submitting) {
    button.disabled = true;
  } else if (state.salePaymentType === "fiado") {
    button.disabled = !state.selectedFiadoClientId;
  } else {
    button.disabled = state.lastPricing === null || (state.lastChangeStatus?.blocks ?? true);
  }
}

function applyCustomerCashPolicy() {
  const exact = byId("sale-payment-exact");
  const customer = byId("sale-payment-customer-amount");
  if (state.salePaymentType === "efectivo") {
    if (exact) {
      exact.disabled = state.submitting;
      state.paysExact = exact.checked;
    }
    if (customer) {
      customer.value = "";
      customer.disabled = state.submitting || state.paysExact;
      if (!state.paysExact && !state.submitting) customer.focus({ preventScroll: true });
    }
  } else {
    state.paysExact = true;
    if (exact) {
      exact.checked = true;
      exact.disabled = true;
    }
    if (customer) {
      customer.value = "";
      customer.disabled = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Credit customers.

function renderFiadoClientOptions() {
  const select = byId("sale-payment-fiado-client");
  if (!select) return;
  const doc = select.ownerDocument;
  const first = doc.createElement("option");
  first.value = "";
  const options = [first];
  if (state.fiadoClientsLoading) {
    first.textContent = "Cargando clientes FIADO...";
  } else if (!state.fiadoClientsLoaded && state.fiadoClients.length === 0 && state.fiadoClientsFailed) {
    first.textContent = "Sin clientes disponibles";
  } else {
    first.textContent = "Selecciona un cliente...";
    for (const client of state.fiadoClients) {
      const option = doc.createElement("option");
      option.value = client.id;
      option.textContent = client.name;
      options.push(option);
    }
  }
  select.replaceChildren(...options);
  if (!state.fiadoClients.some((client) => client.id === state.selectedFiadoClientId)) {
    state.selectedFiadoClientId = "";
  }
  select.value = state.selectedFiadoClientId;
  select.disabled =
    state.submitting || state.fiadoClientsLoading || state.fiadoClients.length === 0 || state.salePaymentType !== "fiado";
}

async function loadFiadoClients({ reload = false } = {}) {
  if (state.fiadoClientsLoaded && !reload) {
    renderFiadoClientOptions();
    syncConfirmButton();
    return;
  }
  state.fiadoClientsLoading = true;
  state.fiadoClientsFailed = false;
  renderFiadoClientOptions();
  let answer;
  try {
    answer = await listFiadoClients();
  } catch (error) {
    answer = { ok: false, error: errorText(error) };
  }
  state.fiadoClientsLoading = false;
  if (!answer?.ok) {
    state.fiadoClients = [];
    state.fiadoClientsLoaded = false;
    state.fiadoClientsFailed = true;
    renderFiadoClientOptions();
    setText("sale-payment-fiado-note", text(answer?.error) || "No se pudieron cargar clientes FIADO.");
    syncConfirmButton();
    return;
  }
  state.fiadoClients = (Array.isArray(answer.clients) ? answer.clients : [])
    .map((client) => ({ id: text(client?.idCliente), name: text(client?.nombre) }))
    .filter((client) => client.id && client.name);
  state.fiadoClientsLoaded = true;
  renderFiadoClientOptions();
  setText("sale-payment-fiado-note", state.fiadoClients.length > 0 ? FIADO_NOTE_DEFAULT : FIADO_NOTE_EMPTY);
  syncConfirmButton();
}

/**
 * The active credit customers as the client table last read them: the choice is redrawn,
 * keeping the selection, when the checkout is taking a credit sale.
 */
export function setCheckoutFiadoClients(clients) {
  state.fiadoClients = (Array.isArray(clients) ? clients : [])
    .map((client) => ({ id: text(client?.idCliente), name: text(client?.nombre) }))
    .filter((client) => client.id && client.name);
  state.fiadoClientsLoaded = true;
  state.fiadoClientsFailed = false;
  if (state.salePaymentType === "fiado") {
    renderFiadoClientOptions();
    setText("sale-payment-fiado-note", state.fiadoClients.length > 0 ? FIADO_NOTE_DEFAULT : FIADO_NOTE_EMPTY);
    syncConfirmButton();
  }
}

function selectedFiadoClient() {
  return state.fiadoClients.find((client) => client.id === state.selectedFiadoClientId) ?? null;
}

// ---------------------------------------------------------------------------------------------
// Payment type.

export function selectSalePaymentType(type) {
  const chosen = normalizeSalePaymentType(type);
  state.salePaymentType = chosen;
  for (const [paymentType, id] of Object.entries(PAYMENT_BUTTONS)) {
    const button = byId(id);
    if (!button) continue;
    button.classList.toggle("is-selected", paymentType === chosen);
    button.setAttribute("aria-pressed", paymentType === chosen ? "true" : "false");
  }
  setHidden("sale-payment-mixed-fields", chosen !== "mixto");
  setHidden("sale-payment-fiado-fields", chosen !== "fiado");
  setDisabled("sale-payment-mixed-cash", state.submitting || chosen !== "mixto");
  setDisabled("sale-payment-mixed-handed", state.submitting || chosen !== "mixto");
  if (chosen === "mixto") {
    const cash = byId("sale-payment-mixed-cash");
    if (cash) {
      if (text(cash.value) === "") cash.value = state.currentTotal.toFixed(2);
      cash.focus({ preventScroll: true });
      cash.select?.();
    }
    state.mixedHandedEdited = false;
  }
  if (chosen === "fiado") {
    void loadFiadoClients();
  } else {
    renderFiadoClientOptions();
  }
  const allowed = discountAllowedNow();
  setDisabled("sale-global-discount-type", state.submitting || !allowed);
  setDisabled("sale-global-discount-value", state.submitting || !allowed);
  recalculateSaleCheckoutPricing({ showErrors: true });
  applyCustomerCashPolicy();
  renderMixedPreview();
}

// ---------------------------------------------------------------------------------------------
// Receipt mode.

function receiptMode() {
  return getDesktopPrinterSettings().receiptOnSaleDefault;
}

function renderReceiptCheckboxes() {
  const mode = receiptMode();
  const print = byId("sale-receipt-print");
  const pdf = byId("sale-receipt-pdf");
  if (print) {
    print.checked = mode === "print";
    print.disabled = state.submitting || !isDesktopPrinterRuntimeAvailable();
  }
  if (pdf) {
    pdf.checked = mode === "pdf";
    pdf.disabled = state.submitting || !isDesktopTicketPdfRuntimeAvailable();
  }
}

async function setReceiptMode(mode) {
  const settings = getDesktopPrinterSettings();
  await persistDesktopPrinterSettings({ ...settings, receiptOnSaleDefault: mode, printTicketOnSaleDefault: mode === "print" });
  renderReceiptCheckboxes();
}

function handleReceiptPrintChange() {
  setReceiptMode(byId("sale-receipt-print")?.checked ? "print" : "none");
  console.info("[PrinterUI] Preferencia de impresion al cobrar actualizada.");
}

function handleReceiptPdfChange() {
  setReceiptMode(byId("sale-receipt-pdf")?.checked ? "pdf" : "none");
  console.info("[PrinterUI] Preferencia de PDF al cobrar actualizada.");
}

// ---------------------------------------------------------------------------------------------
// Opening, closing and the controls.

export function setSalePaymentActionsDisabled(disabled) {
  const off = disabled === true;
  for (const id of Object.values(PAYMENT_BUTTONS)) setDisabled(id, off);
  const cloud = isCloudSession();
  for (const id of Object.values(ADJUSTMENT_SELECTS)) setDisabled(id, off || !cloud);
  const allowed = discountAllowedNow();
  setDisabled("sale-global-discount-type", off || !allowed);
  setDisabled("sale-global-discount-value", off || !allowed);
  const mixed = state.salePaymentType === "mixto";
  setDisabled("sale-payment-mixed-cash", off || !mixed);
  setDisabled("sale-payment-mixed-handed", off || !mixed);
  const efectivo = state.salePaymentType === "efectivo";
  setDisabled("sale-payment-exact", off || !efectivo);
  setDisabled("sale-payment-customer-amount", off || !efectivo || state.paysExact);
  setDisabled("sale-payment-back-btn", off);
  renderFiadoClientOptions();
  renderReceiptCheckboxes();
  if (off) {
    setDisabled("sale-payment-confirm-btn", true);
  } else {
    renderChangeLine();
  }
}

function setProcessing(visible, message = "") {
  setHidden("sale-payment-processing", !visible);
  setText("sale-payment-processing-text", text(message) || DEFAULT_PROCESSING_TEXT);
}

export function openSalePaymentOverlay() {
  clearTimeout(state.closeTimer);
  // Clients are read again at each opening (one created meanwhile is offered); a reading still
  // under way keeps its mark, and the list stays disabled until it ends.
  Object.assign(state, closedDialogState(), { fiadoClientsLoading: state.fiadoClientsLoading });
  const discountType = byId("sale-global-discount-type");
  if (discountType) discountType.value = "percentage";
  const discountValue = byId("sale-global-discount-value");
  if (discountValue) discountValue.value = "0";
  const cartTotal = calculateCheckoutPricing({ saleItems: cartItems() });
  state.currentTotal = cartTotal.finalTotal ?? 0;
  for (const id of ["sale-payment-mixed-cash", "sale-payment-mixed-handed"]) {
    const field = byId(id);
    if (field) field.value = state.currentTotal.toFixed(2);
  }
  setHidden("sale-payment-toast", true);
  setProcessing(false);
  setFeedback("");
  setHidden("sale-payment-fiado-fields", true);
  setText("sale-payment-fiado-note", FIADO_NOTE_DEFAULT);
  const exact = byId("sale-payment-exact");
  if (exact) exact.checked = true;
  const customer = byId("sale-payment-customer-amount");
  if (customer) customer.value = "";
  byId("sale-payment-overlay")?.classList.remove("hidden");
  setSalePaymentActionsDisabled(false);
  selectSalePaymentType("efectivo");
  syncDiscountValueMaximum();
  const waiting = isCloudSession() ? unsettledSalesNotice(listUnsettledSales(sellerOf())) : "";
  if (waiting) setFeedback(waiting);
  byId("sale-payment-confirm-btn")?.focus({ preventScroll: true });
}

export function closeSalePaymentOverlay() {
  if (state.submitting) return false;
  const overlay = byId("sale-payment-overlay");
  if (!overlay || overlay.classList.contains("hidden")) return false;
  overlay.classList.add("hidden");
  panelScreens.focusSaleInput();
  return true;
}

export async function openSaleCheckout() {
  if (cartItems().length === 0) return false;
  openSalePaymentOverlay();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Confirmation.

function successMessage(type, answer, payload, ticketId) {
  const ticket = text(answer.ticketId) || ticketId;
  if (type === "fiado") {
    const name = text(answer.clienteNombreSnapshot) || text(payload.clienteNombre) || "-";
    return `Venta FIADO registrada. Ticket: ${ticket}. Cliente: ${name}. Total deuda: ${formatCurrency(answer.total)}.`;
  }
  let message = `Venta cobrada. Ticket: ${ticket}. Items: ${Number(answer.itemsCount) || 0}. Total: ${formatCurrency(answer.total)}.`;
  if (isCurrentUserOwner()) {
    message += ` Ganancia stock: ${formatCurrency(answer.profit)}.`;
  }
  if (answer.partial === true) {
    message += " Stock confirmado. Parte custom pendiente de sincronizacion.";
  }
  return message;
}

async function refreshAfterSale(type) {
  const user = currentUser();
  try {
    invalidateCashRuntimeCache({ tenantId: tenantIdOf(user) });
  } catch (error) {
    console.warn("No se pudo invalidar la caja:", errorText(error));
  }
  // A desktop-offline credit sale already lowered the local stock; there is no cloud to pull.
  if (type === "fiado" && isCloudSession()) {
    try {
      await panelScreens.syncProductsFromCloudForCurrentKiosco();
    } catch (error) {
      console.warn("No se pudo descargar stock cloud tras venta FIADO:", error);
      showAddProductToast(`Venta FIADO registrada. No se pudo refrescar stock desde cloud: ${errorText(error) || "error desconocido"}.`, "error");
    }
  }
  for (const name of ["refreshStock", "refreshCashPanel", "refreshSyncCenterPanel"]) {
    try {
      await panelScreens[name]();
    } catch (error) {
      console.warn(`No se pudo refrescar tras la venta (${name}):`, errorText(error));
    }
  }
}

async function runReceipt(context, answer, payload, { print, pdf }) {
  if (!context || (!print && !pdf)) return;
  let ticket;
  try {
    ticket = buildCompletedSaleTicketRequest(context, answer, payload);
  } catch (error) {
    console.error("[PrinterUI] No se pudo armar el ticket de la venta.", error);
    return;
  }
  if (print) {
    void runDesktopTicketPrintJob(ticket, {
      source: "sale_checkout",
      errorMessage: "La venta se registro, pero no se pudo imprimir el ticket.",
    });
  }
  if (pdf) {
    await saveCompletedSaleTicketPdfFromCheckout(ticket);
  }
}

export const CHECKING_EARLIER_SALE_TEXT = "Comprobando si la venta anterior quedo registrada...";

// Tickets kept on the device are settled before another sale is charged; the cart stays as it
// is, and the person decides with what was found whether it is another sale.
async function settleEarlierSales(seller, records) {
  state.submitting = true;
  setSalePaymentActionsDisabled(true);
  setProcessing(true, CHECKING_EARLIER_SALE_TEXT);
  let findings;
  try {
    findings = await settleUnsettledSales(seller, records);
  } finally {
    state.submitting = false;
    setProcessing(false);
    setSalePaymentActionsDisabled(false);
  }
  const stillPending = findings.find((finding) => finding.record.ticketId === pendingSale?.ticketId && finding.outcome === SETTLEMENT_UNKNOWN);
  pendingSale = stillPending ? stillPending.record : null;
  const error = [...findings.map((finding) => finding.message), CURRENT_SALE_NOT_CHARGED_MESSAGE].join(" ");
  setFeedback(error);
  const recorded = findings.filter((finding) => finding.outcome === SETTLEMENT_RECORDED);
  if (recorded.length > 0) {
    await refreshAfterSale(recorded.some((finding) => finding.record.kind === "fiado") ? "fiado" : "venta");
  }
  return {
    ok: false,
    error,
    settledEarlier: findings.map((finding) => ({ ticketId: finding.record.ticketId, kind: finding.record.kind, outcome: finding.outcome })),
  };
}

export async function handleConfirmSalePayment() {
  if (state.submitting) return { ok: false, error: "" };
  const pricing = recalculateSaleCheckoutPricing({ showErrors: true });
  if (!pricing.ok) return { ok: false, error: pricing.error };
  const type = state.salePaymentType;
  const items = cartItems().map((line) => ({ ...line }));
  const client = selectedFiadoClient();
  const resolved = resolveSalePaymentPayload({
    paymentType: type,
    total: state.currentTotal,
    saleItems: items,
    paysExact: state.paysExact,
    customerAmount: valueOf("sale-payment-customer-amount"),
    mixedCash: valueOf("sale-payment-mixed-cash"),
    mixedHanded: valueOf("sale-payment-mixed-handed"),
    fiadoClient: client,
  });
  if (!resolved.ok) {
    setFeedback(resolved.error);
    return resolved;
  }
  setFeedback("");
  const payload = resolved.payload;
  const user = currentUser();

  const cloud = isCloudSession();
  const seller = sellerOf(user);
  const intentKey = unsettledSaleIntentKey({ type, items, payload, total: state.currentTotal, clienteId: client?.id });
  const own = cloud && pendingSale?.intentKey === intentKey ? pendingSale : null;
  if (cloud) {
    const kept = listUnsettledSales(seller);
    if (pendingSale && !kept.some((record) => record.ticketId === pendingSale.ticketId)) {
      // Settled meanwhile in another tab: sent again, the cloud answers what it holds.
      kept.push(pendingSale);
    }
    const earlier = kept.filter((record) => record.ticketId !== own?.ticketId);
    if (earlier.length > 0) {
      return settleEarlierSales(seller, own ? [...earlier, own] : earlier);
    }
  }

  // The ticket id comes first: the receipt's context and the sale carry the same id.
  const record =
    own ??
    buildUnsettledSale({
      type,
      ticketId: generateTicketId(text(user?.uid) || text(user?.userId)),
      ...seller,
      items,
      payload,
      pricing: type === "fiado" ? null : buildSaleServicePricing(pricing),
      total: state.currentTotal,
      intentKey,
    });
  const ticketId = record.ticketId;
  if (cloud) {
    try {
      keepUnsettledSale(record);
    } catch (error) {
      console.error("No se pudo guardar la venta antes de enviarla:", errorText(error));
      setFeedback(UNSETTLED_SALE_WRITE_FAILED_MESSAGE);
      return { ok: false, error: UNSETTLED_SALE_WRITE_FAILED_MESSAGE };
    }
  }
  const print = isDesktopPrinterRuntimeAvailable() && receiptMode() === "print";
  const pdf = isDesktopTicketPdfRuntimeAvailable() && receiptMode() === "pdf";
  const status = state.lastChangeStatus ?? changeStatus();
  const context =
    print || pdf
      ? buildSaleTicketContext({
          ticketId,
          issuedAtIso: new Date().toISOString(),
          saleType: type,
          total: state.currentTotal,
          saleItems: items,
          paymentPayload: payload,
          customerExact: state.paysExact,
          customerAmount: readCustomerAmount(valueOf("sale-payment-customer-amount")),
          changeAmount: centsToAmount(status.changeCents),
          fiadoClientName: client?.name ?? "",
          cashierLabel: resolveCurrentTicketCashierLabel(user),
        })
      : null;

  state.submitting = true;
  setSalePaymentActionsDisabled(true);
  setProcessing(true, type === "fiado" ? "Registrando venta FIADO y descontando stock..." : "Sincronizando productos de esta venta...");

  let answer;
  try {
    answer = await sendUnsettledSale(record, {
      onProgress: (step) => {
        if (step in PROGRESS_TEXTS) setProcessing(true, PROGRESS_TEXTS[step]);
      },
    });
  } catch (error) {
    answer = { ok: false, error: errorText(error) || "No se pudo registrar la venta." };
  }

  const outcome = settlementOf(record, answer, { resent: own !== null });
  if (cloud && outcome !== SETTLEMENT_UNKNOWN) {
    dropUnsettledSale(ticketId);
  }
  pendingSale = cloud && outcome === SETTLEMENT_UNKNOWN ? record : null;
  if (!answer?.ok) {
    const error = text(answer?.error) || "No se pudo registrar la venta.";
    state.submitting = false;
    setProcessing(false);
    setSalePaymentActionsDisabled(false);
    setFeedback(error);
    if (error.toLowerCase().includes(NO_SHIFT_ERROR_FRAGMENT)) {
      globalThis.alert?.("el empleador no inicio tu turno!");
    }
    if (answer?.requiresLogin === true) {
      redirectToLogin();
    }
    return answer ?? { ok: false, error };
  }

  cartItems().length = 0;
  renderCurrentSale(cartItems());
  const message = successMessage(type, answer, payload, ticketId);
  setProcessing(false);
  setHidden("sale-payment-toast", false);
  state.closeTimer = setTimeout(() => {
    setHidden("sale-payment-toast", true);
    state.submitting = false;
    closeSalePaymentOverlay();
  }, CHECKOUT_CLOSE_DELAY_MS);
  showAddProductToast(message, "success");

  await runReceipt(context, answer, payload, { print, pdf });
  await refreshAfterSale(type);
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Wiring.

function wireSaleCheckout() {
  for (const [type, id] of Object.entries(PAYMENT_BUTTONS)) {
    byId(id)?.addEventListener("click", () => selectSalePaymentType(type));
  }
  for (const id of Object.values(ADJUSTMENT_SELECTS)) {
    byId(id)?.addEventListener("change", handleAdjustmentChange);
  }
  byId("sale-global-discount-type")?.addEventListener("change", handleDiscountChange);
  byId("sale-global-discount-value")?.addEventListener("input", handleDiscountChange);
  byId("sale-payment-fiado-client")?.addEventListener("change", (event) => {
    state.selectedFiadoClientId = text(event.target.value);
    syncConfirmButton();
  });
  byId("sale-payment-mixed-cash")?.addEventListener("input", renderMixedPreview);
  byId("sale-payment-mixed-handed")?.addEventListener("input", () => {
    state.mixedHandedEdited = true;
    renderChangeLine();
  });
  byId("sale-payment-customer-amount")?.addEventListener("input", renderChangeLine);
  byId("sale-payment-exact")?.addEventListener("change", () => {
    applyCustomerCashPolicy();
    renderChangeLine();
  });
  byId("sale-receipt-print")?.addEventListener("change", handleReceiptPrintChange);
  byId("sale-receipt-pdf")?.addEventListener("change", handleReceiptPdfChange);
  byId("sale-payment-back-btn")?.addEventListener("click", closeSalePaymentOverlay);
  byId("sale-payment-confirm-btn")?.addEventListener("click", () => void handleConfirmSalePayment());
  // The cash handed over is the last thing typed before the sale ends (in a mixed payment too).
  submitsOnEnter("sale-payment-customer-amount", "sale-payment-confirm-btn");
  submitsOnEnter("sale-payment-mixed-handed", "sale-payment-confirm-btn");
  announceUnsettledSales();
}

// After a reload, or with a ticket left by another tab, the person hears of it at once.
export function announceUnsettledSales() {
  const waiting = isCloudSession() ? unsettledSalesNotice(listUnsettledSales(sellerOf())) : "";
  if (waiting) showAddProductToast(waiting, "error");
  return waiting;
}

// Tests start from a closed dialog.
export function resetSaleCheckoutState() {
  clearTimeout(state.closeTimer);
  Object.assign(state, closedDialogState());
  pendingSale = null;
}

registerPanelScreens({
  initializeSalePricingControls,
  openSaleCheckout,
  closeSalePaymentOverlay,
  wireScreenEvents: wireSaleCheckout,
});
registerCheckoutFiadoClientsReceiver(setCheckoutFiadoClients);
