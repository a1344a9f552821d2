// The "Cobrar FIADO" dialog: choose a credit customer, load its open credit sales, tick the
// ones to pay, enter the amount and the way of payment, and register the payment. The amount is
// spread over the ticked sales oldest first; the credit service records it in either runtime
// mode. Opened from the cash screen's "Cobrar FIADO" button (`handleOpenCashFiadoOverlay`,
// also a panel operation for screens that do not import this module) and from a client's
// collect button in the client table. Names and tickets reach the page as text.

import { invalidateCashRuntimeCache } from "../cash_figures/cash_caches.js";
import { checkUnsettledFiadoPayment, getOpenFiadoByClient, listFiadoClients, registerFiadoPayment } from "./fiado.js";
import {
  buildFiadoApplicationsForPayment,
  fiadoBalancesCents,
  fiadoPaymentTypeLabel,
  formatFiadoDate,
  previewFiadoVirtualCents,
  resolveFiadoPaymentParts,
  resolveFiadoTicketCompactLabel,
} from "./fiado_screen_rules.js";
import { centsToAmount } from "../core/money.js";
import { submitsOnEnter } from "../core/page/enter_submits.js";
import { formatCurrency, iconOnly } from "../panel/panel_format.js";
import { showAddProductToast } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { redirectToLogin } from "../panel/panel_startup.js";
import { isCurrentUserOwner } from "../panel/panel_access.js";
import { setCashFeedback } from "../panel/ui.js";
import { text } from "../core/values.js";

export { buildFiadoApplicationsForPayment };

const PAYMENT_TYPES = ["efectivo", "virtual", "mixto"];

// Where the dialog starts, and where the reset puts it back.
function initialFiadoCollectionState() {
  return {
    submitting: false,
    paymentType: "efectivo",
    clients: [],
    clientsLoaded: false,
    clientsLoading: false,
    clientsFailed: false,
    selectedClientId: "",
    openSales: [],
    // Each open-sales request's number: a late answer for another client is dropped.
    salesRequest: 0,
    // The amount field holds what the person typed (not a sum the dialog filled in).
    amountTyped: false,
    wired: false,
  };
}

export const fiadoCollectionState = initialFiadoCollectionState();

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function el(tag, className = "", content = undefined) {
  const node = globalThis.document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined && content !== null) node.textContent = String(content);
  return node;
}

function errorText(error) {
  return text(error?.message ?? error);
}

function setFeedback(message, kind = "error") {
  const node = byId("cash-fiado-feedback");
  if (!node) return;
  node.textContent = message ?? "";
  node.style.color = kind === "success" ? "var(--accent)" : "var(--danger)";
}

function parts() {
  return {
    overlay: byId("cash-fiado-overlay"),
    select: byId("cash-fiado-client-select"),
    load: byId("cash-fiado-load-btn"),
    list: byId("cash-fiado-sales-list"),
    amount: byId("cash-fiado-amount-input"),
    mixed: byId("cash-fiado-mixed-fields"),
    cash: byId("cash-fiado-mixed-cash-input"),
    preview: byId("cash-fiado-virtual-preview"),
    cancel: byId("cash-fiado-cancel-btn"),
    confirm: byId("cash-fiado-confirm-btn"),
    typeButtons: PAYMENT_TYPES.map((type) => byId(`cash-fiado-type-${type}`)).filter(Boolean),
  };
}

function listMessage(message) {
  parts().list?.replaceChildren(el("p", "cash-fiado-empty", message));
}

// ---------------------------------------------------------------------------------------------
// Clients.

function renderClientChoice() {
  const { select } = parts();
  if (!select) return;
  const first = el("option", "", "Selecciona un cliente...");
  first.value = "";
  const options = [first];
  const state = fiadoCollectionState;
  if (state.clientsLoading) {
    first.textContent = "Cargando clientes FIADO...";
  } else if (state.clientsFailed) {
    first.textContent = "Sin clientes disponibles";
  } else {
    for (const client of state.clients) {
      const option = el("option", "", client.nombre);
      option.value = client.idCliente;
      options.push(option);
    }
  }
  select.replaceChildren(...options);
  if (!state.clients.some((client) => client.idCliente === state.selectedClientId)) {
    state.selectedClientId = "";
  }
  select.value = state.selectedClientId;
  select.disabled = state.submitting || state.clientsLoading || state.clients.length === 0;
}

function keepActiveClients(clients) {
  return (Array.isArray(clients) ? clients : [])
    .filter((client) => client?.activo !== false)
    .map((client) => ({ ...client, idCliente: text(client?.idCliente), nombre: text(client?.nombre) }))
    .filter((client) => client.idCliente && client.nombre);
}

/** The client table hands over the active clients after each reload; the choice is kept. */
export function receiveFiadoCollectionClients(clients) {
  const before = fiadoCollectionState.selectedClientId;
  fiadoCollectionState.clients = keepActiveClients(clients);
  fiadoCollectionState.clientsLoaded = true;
  fiadoCollectionState.clientsFailed = false;
  renderClientChoice();
  if (before && fiadoCollectionState.selectedClientId !== before) {
    handleCashFiadoClientChange();
  }
}

export async function loadCashFiadoClients({ force = false } = {}) {
  const state = fiadoCollectionState;
  if (!force && state.clientsLoaded) {
    renderClientChoice();
    return state.clients;
  }
  state.clientsLoading = true;
  state.clientsFailed = false;
  renderClientChoice();
  let answer;
  try {
    answer = await listFiadoClients({ includeInactive: false });
  } catch (error) {
    answer = { ok: false, error: errorText(error) };
  }
  state.clientsLoading = false;
  if (!answer?.ok) {
    state.clients = [];
    state.clientsLoaded = false;
    state.clientsFailed = true;
    renderClientChoice();
    setFeedback(text(answer?.error) || "No se pudieron cargar clientes FIADO.");
    if (answer?.requiresLogin) redirectToLogin();
    return [];
  }
  state.clients = keepActiveClients(answer.clients);
  state.clientsLoaded = true;
  renderClientChoice();
  return state.clients;
}

// ---------------------------------------------------------------------------------------------
// Open sales.

function tickedSales() {
  const ticked = new Set(
    [...(parts().list?.querySelectorAll("input[data-fiado-sale-index]:checked") ?? [])].map((box) => Number(box.dataset.fiadoSaleIndex)),
  );
  return fiadoCollectionState.openSales.filter((_, index) => ticked.has(index));
}

function tickedTotalText() {
  const cents = fiadoBalancesCents(tickedSales());
  return cents > 0 ? (cents / 100).toFixed(2) : "";
}

function fillAmountFromTicked() {
  const { amount, cash } = parts();
  const value = tickedTotalText();
  if (amount) amount.value = value;
  fiadoCollectionState.amountTyped = false;
  if (fiadoCollectionState.paymentType === "mixto" && cash) cash.value = value;
  updateCashFiadoPreview();
}

// Loading the list again never overwrites an amount the person typed (the customer hands over
// what they hand over); an empty or dialog-filled amount takes the ticked sum.
function fillAmountAfterLoading() {
  const typed = text(parts().amount?.value);
  if (fiadoCollectionState.amountTyped && typed !== "") {
    updateCashFiadoPreview();
    return;
  }
  fillAmountFromTicked();
}

function saleDetailRecord(sale) {
  const lines = Array.isArray(sale.itemsSnapshot) ? sale.itemsSnapshot : [];
  const units = lines.reduce((sum, line) => {
    const type = text(line?.tipoVenta ?? line?.saleType).toLowerCase();
    return sum + (type === "gramos" ? 1 : Math.max(0, Math.trunc(Number(line?.cantidad ?? line?.quantity) || 0)));
  }, 0);
  return {
    ...sale,
    id: text(sale.fiadoSaleId) || text(sale.id),
    recordType: "fiado",
    isFiado: true,
    username: text(sale.usuarioNombreVenta) || "-",
    pagoEfectivo: 0,
    pagoVirtual: 0,
    itemsCount: units,
    timeLabel: formatFiadoDate(sale.createdAt),
  };
}

function saleRow(sale, index) {
  const row = el("label", "cash-fiado-sale");
  const box = el("input");
  box.type = "checkbox";
  box.checked = true;
  box.dataset.fiadoSaleIndex = String(index);
  const info = el("span", "cash-fiado-sale-info");
  info.append(
    el("strong", "", resolveFiadoTicketCompactLabel(sale.ticketId, sale.fiadoSaleId || sale.id)),
    el("span", "cash-fiado-sale-meta", `${formatFiadoDate(sale.createdAt)} - ${text(sale.estado).toUpperCase() || "PENDIENTE"}`),
  );
  const detail = el("button", "icon-btn");
  detail.type = "button";
  detail.title = "Ver detalle de la compra";
  detail.setAttribute("aria-label", "Ver detalle de la compra");
  detail.dataset.fiadoSaleDetail = String(index);
  // A fixed drawing of the panel, never a value of a record.
  detail.innerHTML = iconOnly("search");
  row.append(box, info, detail, el("span", "cash-fiado-sale-balance", formatCurrency(sale.saldoPendiente)));
  return row;
}

function renderOpenSales() {
  const { list } = parts();
  if (!list) return;
  const sales = fiadoCollectionState.openSales;
  if (sales.length === 0) {
    listMessage("No hay deudas FIADO pendientes para este cliente.");
    return;
  }
  list.replaceChildren(...sales.map(saleRow));
}

export async function loadCashFiadoOpenSales() {
  const state = fiadoCollectionState;
  const clientId = state.selectedClientId;
  if (!clientId) {
    setFeedback("Debes seleccionar un cliente FIADO.");
    return null;
  }
  const { load } = parts();
  if (load) load.disabled = true;
  setFeedback("");
  const request = ++state.salesRequest;
  let answer;
  // A payment of this client whose answer never came is settled (or said unsettled) first, so
  // the balances shown and the person's next payment are decided knowing what it did.
  let earlier = null;
  try {
    earlier = await checkUnsettledFiadoPayment(clientId);
  } catch (error) {
    console.warn("No se pudo consultar el cobro FIADO anterior:", errorText(error));
  }
  try {
    answer = await getOpenFiadoByClient(clientId);
  } catch (error) {
    answer = { ok: false, error: errorText(error) };
  } finally {
    if (load) load.disabled = state.submitting;
  }
  // Another client was chosen meanwhile: this list is not for the client on screen.
  if (request !== state.salesRequest || clientId !== state.selectedClientId) {
    return null;
  }
  if (!answer?.ok) {
    setFeedback(text(answer?.error) || "No se pudieron cargar ventas FIADO pendientes.");
    if (answer?.requiresLogin) redirectToLogin();
    return answer;
  }
  state.openSales = Array.isArray(answer.sales) ? answer.sales : [];
  renderOpenSales();
  fillAmountAfterLoading();
  if (earlier?.message) {
    setFeedback(earlier.message, earlier.outcome === "recorded" ? "success" : "error");
  }
  return { ...answer, earlierPayment: earlier };
}

export function handleCashFiadoClientChange() {
  const state = fiadoCollectionState;
  state.selectedClientId = text(parts().select?.value);
  state.openSales = [];
  state.salesRequest += 1;
  listMessage('Presiona "Cargar ventas pendientes".');
  const { amount } = parts();
  if (amount) amount.value = "";
  state.amountTyped = false;
  setFeedback("");
  updateCashFiadoPreview();
}

// ---------------------------------------------------------------------------------------------
// Payment type and preview.

export function updateCashFiadoPreview() {
  const { amount, cash, preview } = parts();
  const cents = previewFiadoVirtualCents({ type: fiadoCollectionState.paymentType, amount: amount?.value, cashPart: cash?.value });
  if (preview) preview.textContent = formatCurrency(centsToAmount(cents));
}

export function selectCashFiadoPaymentType(type) {
  const chosen = PAYMENT_TYPES.includes(type) ? type : "efectivo";
  fiadoCollectionState.paymentType = chosen;
  const { typeButtons, mixed, cash } = parts();
  for (const button of typeButtons) {
    const selected = button.dataset.fiadoPaymentType === chosen;
    button.classList.toggle("is-selected", selected);
    button.setAttribute("aria-pressed", selected ? "true" : "false");
  }
  mixed?.classList.toggle("hidden", chosen !== "mixto");
  if (cash) {
    cash.disabled = fiadoCollectionState.submitting || chosen !== "mixto";
    if (chosen === "mixto" && text(cash.value) === "") {
      cash.value = tickedTotalText() || "0.00";
    }
  }
  updateCashFiadoPreview();
}

// ---------------------------------------------------------------------------------------------
// Opening, closing and the controls.

function setControlsDisabled(disabled) {
  const { select, load, amount, cash, cancel, confirm, typeButtons } = parts();
  for (const node of [load, amount, cancel, confirm, ...typeButtons]) {
    if (node) node.disabled = disabled;
  }
  if (select) select.disabled = disabled || fiadoCollectionState.clientsLoading || fiadoCollectionState.clients.length === 0;
  if (cash) cash.disabled = disabled || fiadoCollectionState.paymentType !== "mixto";
}

/** Opens the dialog; with a client id (or { clientId }) that client is chosen and its sales listed. */
export async function handleOpenCashFiadoOverlay(given) {
  const wanted = text(typeof given === "object" && given !== null ? (given.clientId ?? given.idCliente) : given);
  const state = fiadoCollectionState;
  state.submitting = false;
  state.openSales = [];
  state.salesRequest += 1;
  const { overlay, amount, cash } = parts();
  listMessage("Selecciona un cliente para ver deudas pendientes.");
  if (amount) amount.value = "";
  if (cash) cash.value = "";
  state.amountTyped = false;
  setFeedback("");
  setControlsDisabled(false);
  selectCashFiadoPaymentType("efectivo");
  overlay?.classList.remove("hidden");
  await loadCashFiadoClients({ force: true });
  if (wanted && state.clients.some((client) => client.idCliente === wanted)) {
    const { select } = parts();
    if (select) select.value = wanted;
    handleCashFiadoClientChange();
    await loadCashFiadoOpenSales();
  }
  return null;
}

export function closeCashFiadoOverlay() {
  if (fiadoCollectionState.submitting) {
    return;
  }
  fiadoCollectionState.salesRequest += 1;
  parts().overlay?.classList.add("hidden");
}

function paymentTenantId() {
  const user = panelState.currentUser;
  return text(user?.tenantId) || text(user?.kioscoId) || text(user?.businessId);
}

export async function handleConfirmCashFiadoPayment() {
  const state = fiadoCollectionState;
  if (state.submitting) {
    return null;
  }
  if (!state.selectedClientId) {
    setFeedback("Debes seleccionar un cliente FIADO.");
    return null;
  }
  const selected = tickedSales();
  if (selected.length === 0) {
    setFeedback("Selecciona al menos una venta FIADO pendiente.");
    return null;
  }
  const { amount, cash } = parts();
  const paymentParts = resolveFiadoPaymentParts({
    type: state.paymentType,
    amount: amount?.value,
    cashPart: cash?.value,
    selectedTotalCents: fiadoBalancesCents(selected),
  });
  if (!paymentParts.ok) {
    setFeedback(paymentParts.error);
    return null;
  }
  const aplicaciones = buildFiadoApplicationsForPayment(selected, centsToAmount(paymentParts.amountCents));
  if (aplicaciones.length === 0) {
    setFeedback("No se pudo distribuir el cobro sobre las ventas FIADO seleccionadas.");
    return null;
  }
  state.submitting = true;
  setControlsDisabled(true);
  setFeedback("");
  let answer;
  try {
    answer = await registerFiadoPayment({
      clienteId: state.selectedClientId,
      aplicaciones,
      tipoPago: state.paymentType,
      pagoEfectivo: centsToAmount(paymentParts.cashCents),
      pagoVirtual: centsToAmount(paymentParts.virtualCents),
      // What the person saw: a payment is never sent on balances another payment changed.
      seenBalances: Object.fromEntries(selected.map((sale) => [text(sale.fiadoSaleId), sale.saldoPendiente])),
    });
  } catch (error) {
    answer = { ok: false, error: errorText(error) };
  }
  state.submitting = false;
  setControlsDisabled(false);
  if (!answer?.ok) {
    const message = text(answer?.error) || "No se pudo registrar el cobro FIADO.";
    setFeedback(message);
    showAddProductToast(`Error al cobrar FIADO: ${message}`, "error");
    if (answer?.requiresLogin) redirectToLogin();
    if (answer?.outcomeUnknown || answer?.alreadyRecorded || answer?.balancesChanged) {
      // The cloud may hold the payment or others: the balances shown are read again, and the
      // message stays unless the reading settled the payment, which is then what is said.
      let reloaded = null;
      try {
        reloaded = await loadCashFiadoOpenSales();
      } catch (error) {
        console.warn("No se pudieron recargar las deudas FIADO:", errorText(error));
      }
      const settled = reloaded?.earlierPayment;
      if (settled && (settled.outcome === "recorded" || settled.outcome === "not_recorded")) {
        setFeedback(settled.message, settled.outcome === "recorded" ? "success" : "error");
      } else {
        setFeedback(message);
      }
    }
    return answer;
  }
  closeCashFiadoOverlay();
  const typeLabel = fiadoPaymentTypeLabel(text(answer.tipoPago) || state.paymentType);
  const count = Array.isArray(answer.aplicaciones) && answer.aplicaciones.length > 0 ? answer.aplicaciones.length : aplicaciones.length;
  const message = `Cobro FIADO registrado por ${formatCurrency(answer.totalCobrado)} (${typeLabel}). Ventas aplicadas: ${count}.`;
  setCashFeedback(message, "success");
  showAddProductToast(message, "success");
  // An open payment counts as a sale of the cash register.
  invalidateCashRuntimeCache({ tenantId: paymentTenantId() });
  try {
    await panelScreens.refreshCashPanel({ preserveFeedback: true });
  } catch (error) {
    console.warn("No se pudo refrescar panel de caja tras cobro FIADO:", errorText(error));
  }
  // The client table shows the lower debt when the owner comes from it.
  if (isCurrentUserOwner()) {
    try {
      await panelScreens.refreshFiadoClientsAdminPanel({ preserveFeedback: true });
    } catch (error) {
      console.warn("No se pudo actualizar clientes FIADO tras cobro:", errorText(error));
    }
  }
  return answer;
}

async function openSaleDetail(index) {
  const sale = fiadoCollectionState.openSales[index];
  if (!sale) return;
  try {
    await panelScreens.openCashSaleDetail(saleDetailRecord(sale));
  } catch (error) {
    setFeedback(errorText(error) || "No se pudo abrir el detalle de la compra.");
  }
}

export function wireCashFiadoDialog() {
  if (fiadoCollectionState.wired) return;
  fiadoCollectionState.wired = true;
  const { select, load, list, amount, cash, cancel, confirm, typeButtons } = parts();
  select?.addEventListener("change", handleCashFiadoClientChange);
  load?.addEventListener("click", () => void loadCashFiadoOpenSales());
  list?.addEventListener("change", (event) => {
    if (event.target?.matches?.("input[data-fiado-sale-index]")) fillAmountFromTicked();
  });
  list?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("button[data-fiado-sale-detail]");
    if (button) {
      event.preventDefault();
      void openSaleDetail(Number(button.dataset.fiadoSaleDetail));
    }
  });
  amount?.addEventListener("input", () => {
    fiadoCollectionState.amountTyped = true;
    updateCashFiadoPreview();
  });
  cash?.addEventListener("input", updateCashFiadoPreview);
  for (const button of typeButtons) {
    button.addEventListener("click", () => selectCashFiadoPaymentType(button.dataset.fiadoPaymentType));
  }
  cancel?.addEventListener("click", closeCashFiadoOverlay);
  confirm?.addEventListener("click", () => void handleConfirmCashFiadoPayment());
  submitsOnEnter("cash-fiado-amount-input", "cash-fiado-confirm-btn");
  submitsOnEnter("cash-fiado-mixed-cash-input", "cash-fiado-confirm-btn");
  // The cash screen's "Cobrar FIADO" button, when the page has it.
  byId("cash-fiado-open-btn")?.addEventListener("click", () => void handleOpenCashFiadoOverlay());
}

export function resetFiadoCollectionState() {
  Object.assign(fiadoCollectionState, initialFiadoCollectionState());
}

registerPanelScreens({
  handleOpenCashFiadoOverlay,
  openFiadoClientsOverlay: () => handleOpenCashFiadoOverlay(),
  closeCashFiadoOverlay,
  wireScreenEvents: wireCashFiadoDialog,
});
