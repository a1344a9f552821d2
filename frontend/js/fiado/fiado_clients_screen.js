// The owner's credit customers ("Clientes FIADO") in the configuration mode: the client form
// (create and edit), the table of every client with its limit and debt and four actions per
// row (ledger, edit, delete, collect), and the ledger overlay that pages through a client's
// purchases and payments and saves them as a PDF. Everything comes from the credit service
// (fiado.js), which serves both runtime modes. Names, notes and every other value of a record
// reach the page as text (textContent, attributes set one by one).

import {
  deleteFiadoClient,
  getFiadoClientLedger,
  listFiadoClients,
  saveFiadoClient,
} from "./fiado.js";
import {
  FIADO_CLIENT_LEDGER_PAGE_SIZE,
  buildFiadoClientDetailPdfRequest,
  emptyFiadoClientDetailState,
  fiadoCreditLimitFieldValue,
  fiadoLedgerDebt,
  fiadoPaymentTypeLabel,
  formatFiadoDate,
  isFiadoLedgerPageForClient,
  mergeFiadoLedgerPage,
  readFiadoCreditLimitInput,
  resolveFiadoTicketCompactLabel,
  shortenFiadoId,
} from "./fiado_screen_rules.js";
import { fiadoSaleDetailLine } from "../cash_figures/sale_detail_lines.js";
import { saveDesktopReportPdfToDirectory } from "../bridges/desktop_report_pdf.js";
import { round2, toCents } from "../core/money.js";
import { isCurrentUserOwner } from "../panel/panel_access.js";
import { formatCurrency, iconOnly } from "../panel/panel_format.js";
import { notifyPdfSaveCanceled, showAddProductToast, showPdfSavedResult } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { redirectToLogin } from "../panel/panel_startup.js";
import { getConfiguredPdfOutputDirectory } from "../printer/printer_settings.js";
import { handCheckoutFiadoClients } from "./fiado_client_notices.js";
import { receiveFiadoCollectionClients } from "./fiado_collection_dialog.js";
import { isOwnerRecord } from "../panel/ui.js";
import { text } from "../core/values.js";

const OWNER_ONLY_TEXT = "Solo el empleador puede gestionar clientes FIADO.";
const LOAD_FAILED_TEXT = "No se pudieron cargar clientes FIADO.";

// Where the screen starts, and where the reset puts it back.
function initialFiadoClientsState() {
  return {
    saving: false,
    editingClientId: "",
    editingClientActive: true,
    detailLoading: false,
    detailLoadingMore: false,
    detailExporting: false,
    detail: emptyFiadoClientDetailState(),
    // Each ledger request's number: only the latest one's answer is drawn.
    detailRequest: 0,
    wired: false,
  };
}

export const fiadoClientsState = initialFiadoClientsState();

// ---------------------------------------------------------------------------------------------
// Page helpers.

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function el(tag, className = "", content = undefined) {
  const node = globalThis.document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (content !== undefined && content !== null) {
    node.textContent = String(content);
  }
  return node;
}

function setFeedback(id, message, kind = "error") {
  const node = byId(id);
  if (!node) {
    return;
  }
  node.textContent = message ?? "";
  node.style.color = kind === "success" ? "var(--accent)" : kind === "muted" ? "var(--slate-500)" : "var(--danger)";
}

function setClientFeedback(message, kind = "error") {
  setFeedback("fiado-client-feedback", message, kind);
}

function errorText(error) {
  return text(error?.message ?? error);
}

function askConfirm(message) {
  const confirmFn = globalThis.confirm;
  return typeof confirmFn === "function" ? Boolean(confirmFn(message)) : false;
}

function iconButton(icon, title, className = "icon-btn") {
  const button = el("button", className);
  button.type = "button";
  button.title = title;
  button.setAttribute("aria-label", title);
  // The icon is one of the panel's fixed drawings, never a value of a record.
  button.innerHTML = iconOnly(icon);
  return button;
}

function tableMessage(body, message, columns = 6) {
  if (!body) {
    return;
  }
  const row = el("tr");
  const cell = el("td", "empty-row", message);
  cell.colSpan = columns;
  row.append(cell);
  body.replaceChildren(row);
}

function moneyText(value) {
  const rounded = round2(value);
  return formatCurrency(Number.isFinite(rounded) ? rounded : 0);
}

// ---------------------------------------------------------------------------------------------
// Visibility and the table.

export function syncFiadoAdminVisibility(user) {
  const owner = user ? isOwnerRecord(user) : isCurrentUserOwner();
  byId("fiado-admin-panel")?.classList.toggle("hidden", !owner);
}

function collectState(client) {
  if (client.activo === false) {
    return { enabled: false, title: "El cliente esta inactivo" };
  }
  if (toCents(client.deudaActual) <= 0) {
    return { enabled: false, title: "No tiene deuda pendiente" };
  }
  return { enabled: true, title: "Iniciar cobro FIADO" };
}

function clientRow(client) {
  const row = el("tr", "fiado-client-row");
  const id = text(client.idCliente);
  const name = text(client.nombre);
  const debt = round2(client.deudaActual);
  const values = {
    "data-fiado-client-id": id,
    "data-fiado-client-name": name,
    "data-fiado-client-active": client.activo === false ? "false" : "true",
    "data-fiado-client-notes": text(client.observaciones),
    "data-fiado-client-limit": String(Number(client.limiteCredito) || 0),
    "data-fiado-client-debt": (Number.isFinite(debt) ? debt : 0).toFixed(2),
  };
  const cells = [
    el("td", "fiado-client-name", name),
    el("td"),
    el("td", "", moneyText(client.limiteCredito)),
    el("td", "", moneyText(client.deudaActual)),
    el("td", "fiado-client-notes", text(client.observaciones) || "-"),
    el("td", "fiado-client-actions"),
  ];
  const active = client.activo !== false;
  cells[1].append(el("span", `fiado-status ${active ? "is-active" : "is-inactive"}`, active ? "ACTIVO" : "INACTIVO"));
  const buttons = [
    ["detail", iconButton("search", "Ver detalle del cliente FIADO")],
    ["edit", iconButton("pencil", "Editar cliente FIADO")],
    ["delete", iconButton("trash", "Eliminar cliente FIADO", "icon-btn icon-btn--danger")],
  ];
  const collect = collectState(client);
  const collectButton = iconButton("cash", collect.title);
  collectButton.disabled = !collect.enabled;
  buttons.push(["collect", collectButton]);
  for (const [action, button] of buttons) {
    button.dataset.fiadoClientAction = action;
    for (const [name, value] of Object.entries(values)) {
      button.setAttribute(name, value);
    }
    cells[5].append(button);
  }
  row.append(...cells);
  return row;
}

export function renderFiadoClientsTable(clients) {
  const body = byId("fiado-clients-table-body");
  if (!body) {
    return;
  }
  if (!Array.isArray(clients) || clients.length === 0) {
    tableMessage(body, "No hay clientes FIADO cargados.");
    return;
  }
  body.replaceChildren(...clients.map(clientRow));
}

export async function refreshFiadoClientsAdminPanel({ preserveFeedback = false } = {}) {
  const body = byId("fiado-clients-table-body");
  if (!isCurrentUserOwner()) {
    tableMessage(body, OWNER_ONLY_TEXT);
    return { ok: false, error: OWNER_ONLY_TEXT };
  }
  if (!preserveFeedback) {
    setClientFeedback("");
  }
  tableMessage(body, "Cargando clientes FIADO...");
  let answer;
  try {
    answer = await listFiadoClients({ includeInactive: true });
  } catch (error) {
    answer = { ok: false, error: errorText(error) };
  }
  if (!answer?.ok) {
    setClientFeedback(text(answer?.error) || LOAD_FAILED_TEXT);
    tableMessage(body, LOAD_FAILED_TEXT);
    return answer ?? { ok: false };
  }
  const clients = Array.isArray(answer.clients) ? answer.clients : [];
  renderFiadoClientsTable(clients);
  if (fiadoClientsState.editingClientId && !clients.some((client) => text(client.idCliente) === fiadoClientsState.editingClientId)) {
    resetFiadoClientForm({ preserveFeedback: true });
  }
  const active = clients.filter((client) => client.activo !== false);
  // The checkout and the collection dialog offer the active clients; each keeps its selection.
  for (const [label, hand] of [
    ["checkout", handCheckoutFiadoClients],
    ["cobro", receiveFiadoCollectionClients],
  ]) {
    try {
      hand(active);
    } catch (error) {
      console.warn(`No se pudo actualizar la lista de clientes FIADO (${label}):`, errorText(error));
    }
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------
// The form.

function formParts() {
  return {
    form: byId("fiado-client-form"),
    name: byId("fiado-client-name"),
    notes: byId("fiado-client-notes"),
    limit: byId("fiado-client-limit"),
    active: byId("fiado-client-active"),
    save: byId("fiado-client-save-btn"),
    cancel: byId("fiado-client-cancel-btn"),
  };
}

export function resetFiadoClientForm({ preserveFeedback = false } = {}) {
  const parts = formParts();
  fiadoClientsState.editingClientId = "";
  fiadoClientsState.editingClientActive = true;
  parts.form?.reset();
  if (parts.name) parts.name.value = "";
  if (parts.notes) parts.notes.value = "";
  if (parts.limit) parts.limit.value = "";
  if (parts.active) parts.active.checked = true;
  if (parts.save) parts.save.textContent = "Guardar cliente FIADO";
  parts.cancel?.classList.add("hidden");
  if (!preserveFeedback) {
    setClientFeedback("");
  }
}

export function enableFiadoClientEditMode({ idCliente, nombre, activo = true, observaciones = "", limiteCredito = 0 } = {}) {
  const parts = formParts();
  fiadoClientsState.editingClientId = text(idCliente);
  fiadoClientsState.editingClientActive = activo !== false;
  if (parts.name) parts.name.value = text(nombre);
  if (parts.notes) parts.notes.value = text(observaciones);
  if (parts.limit) parts.limit.value = fiadoCreditLimitFieldValue(limiteCredito);
  if (parts.active) parts.active.checked = activo !== false;
  if (parts.save) parts.save.textContent = "Guardar cambios";
  parts.cancel?.classList.remove("hidden");
  parts.name?.focus({ preventScroll: false });
  setClientFeedback(`Editando cliente FIADO: ${text(nombre)}.`, "success");
}

function setSaving(saving) {
  const parts = formParts();
  fiadoClientsState.saving = saving;
  if (parts.save) {
    parts.save.disabled = saving;
    parts.save.classList.toggle("is-loading", saving);
  }
  if (parts.cancel) parts.cancel.disabled = saving;
}

export async function handleSubmitFiadoClientForm(event) {
  event?.preventDefault?.();
  if (!isCurrentUserOwner() || fiadoClientsState.saving) {
    return null;
  }
  const parts = formParts();
  const nombre = text(parts.name?.value);
  const observaciones = text(parts.notes?.value);
  if (!nombre) {
    setClientFeedback("Debes indicar el nombre del cliente FIADO.");
    return null;
  }
  // A limit that cannot be read is refused: taking it as 0 would remove the client's limit.
  const limit = readFiadoCreditLimitInput(parts.limit?.value, { badInput: parts.limit?.validity?.badInput === true });
  if (!limit.ok) {
    setClientFeedback(limit.error);
    parts.limit?.focus();
    return null;
  }
  const editing = Boolean(fiadoClientsState.editingClientId);
  setSaving(true);
  setClientFeedback("");
  try {
    const answer = await saveFiadoClient({
      idCliente: fiadoClientsState.editingClientId,
      nombre,
      observaciones,
      limiteCredito: limit.limit,
      activo: parts.active ? parts.active.checked : true,
    });
    if (!answer?.ok) {
      setClientFeedback(text(answer?.error) || "No se pudo guardar cliente FIADO.");
      if (answer?.requiresLogin) {
        redirectToLogin();
      }
      return answer;
    }
    setClientFeedback(editing ? "Cliente FIADO actualizado correctamente." : "Cliente FIADO guardado correctamente.", "success");
    resetFiadoClientForm({ preserveFeedback: true });
    await refreshFiadoClientsAdminPanel({ preserveFeedback: true });
    return answer;
  } catch (error) {
    setClientFeedback(errorText(error) || "No se pudo guardar cliente FIADO.");
    return { ok: false, error: errorText(error) };
  } finally {
    setSaving(false);
  }
}

function handleCancelFiadoClientEdit() {
  if (fiadoClientsState.saving) {
    return;
  }
  resetFiadoClientForm();
}

// ---------------------------------------------------------------------------------------------
// Table actions.

function rowValues(button) {
  return {
    idCliente: text(button.getAttribute("data-fiado-client-id")),
    nombre: text(button.getAttribute("data-fiado-client-name")),
    activo: button.getAttribute("data-fiado-client-active") !== "false",
    observaciones: text(button.getAttribute("data-fiado-client-notes")),
    limiteCredito: Number(button.getAttribute("data-fiado-client-limit")) || 0,
    deudaActual: Number(button.getAttribute("data-fiado-client-debt")) || 0,
  };
}

async function deleteClientFromRow(button, client) {
  const name = client.nombre || "cliente";
  if (toCents(client.deudaActual) > 0) {
    setClientFeedback(`No puedes eliminar al cliente ${name} porque tiene deuda pendiente (${formatCurrency(client.deudaActual)}).`);
    return null;
  }
  if (!askConfirm(`Se eliminara el cliente FIADO ${name}. Esta accion no se puede deshacer. Continuar?`)) {
    return null;
  }
  button.disabled = true;
  button.classList.add("is-loading");
  setClientFeedback("");
  try {
    const answer = await deleteFiadoClient(client.idCliente);
    if (!answer?.ok) {
      setClientFeedback(text(answer?.error) || "No se pudo eliminar el cliente FIADO.");
      if (answer?.requiresLogin) {
        redirectToLogin();
      }
      return answer;
    }
    if (fiadoClientsState.editingClientId === client.idCliente) {
      resetFiadoClientForm({ preserveFeedback: true });
    }
    setClientFeedback("Cliente FIADO eliminado correctamente.", "success");
    await refreshFiadoClientsAdminPanel({ preserveFeedback: true });
    return answer;
  } catch (error) {
    setClientFeedback(errorText(error) || "No se pudo eliminar el cliente FIADO.");
    return { ok: false, error: errorText(error) };
  } finally {
    // The table may have been redrawn; the button is restored wherever it still is.
    button.disabled = false;
    button.classList.remove("is-loading");
  }
}

export async function handleFiadoClientsTableClick(event) {
  const button = event?.target?.closest?.("button[data-fiado-client-action]");
  if (!button || button.disabled || !isCurrentUserOwner()) {
    return null;
  }
  const client = rowValues(button);
  switch (button.dataset.fiadoClientAction) {
    case "detail":
      return openFiadoClientDetailOverlay({ idCliente: client.idCliente, nombre: client.nombre });
    case "edit":
      enableFiadoClientEditMode(client);
      return null;
    case "delete":
      return deleteClientFromRow(button, client);
    case "collect":
      return panelScreens.handleOpenCashFiadoOverlay({ clientId: client.idCliente });
    default:
      return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Ledger overlay.

function detailTable(columns, rows, className = "fiado-detail-table") {
  const table = el("table", `cash-detail-table ${className}`);
  const head = el("thead");
  const headRow = el("tr");
  for (const column of columns) {
    headRow.append(el("th", "", column));
  }
  head.append(headRow);
  const body = el("tbody");
  for (const values of rows) {
    const row = el("tr");
    for (const value of values) {
      row.append(el("td", "", value));
    }
    body.append(row);
  }
  table.append(head, body);
  const wrap = el("div", "table-wrap");
  wrap.append(table);
  return wrap;
}

function linesTable(title, items, emptyText) {
  const section = el("div", "fiado-detail-block");
  section.append(el("h4", "", title));
  const lines = (Array.isArray(items) ? items : []).map(fiadoSaleDetailLine);
  if (lines.length === 0) {
    section.append(el("p", "cash-detail-empty", emptyText));
    return section;
  }
  section.append(
    detailTable(
      ["Codigo", "Producto", "Cantidad", "P. unitario", "Subtotal"],
      lines.map((line) => [line.code, line.name, line.quantityLabel, formatCurrency(line.unitPrice), formatCurrency(line.subtotal)]),
    ),
  );
  return section;
}

function facts(pairs) {
  const list = el("div", "fiado-detail-facts");
  for (const [label, value] of pairs) {
    const item = el("span", "fiado-detail-fact");
    item.append(el("strong", "", label), document.createTextNode(` ${value}`));
    list.append(item);
  }
  return list;
}

function purchaseCard(event) {
  const sale = event.compra ?? {};
  const card = el("article", "fiado-event fiado-event--purchase");
  const head = el("div", "fiado-event-head");
  head.append(
    el("span", "badge badge-fiado", "COMPRA"),
    el("strong", "", resolveFiadoTicketCompactLabel(sale.ticketId, sale.fiadoSaleId || sale.id)),
    el("span", "fiado-event-date", formatFiadoDate(event.createdAt || sale.createdAt)),
  );
  card.append(
    head,
    facts([
      ["Total:", formatCurrency(sale.total)],
      ["Saldo:", formatCurrency(sale.saldoPendiente)],
      ["Estado:", text(sale.estado).toUpperCase() || "PENDIENTE"],
      ["Usuario:", text(sale.usuarioNombreVenta) || "-"],
    ]),
    linesTable("Productos de la compra", sale.itemsSnapshot, "No hay productos disponibles para esta compra."),
  );
  return card;
}

function paymentCard(event) {
  const payment = event.pago ?? {};
  const card = el("article", "fiado-event fiado-event--payment");
  const head = el("div", "fiado-event-head");
  head.append(
    el("span", "badge fiado-badge-payment", "PAGO"),
    el("strong", "", shortenFiadoId(payment.cobroId || payment.id, 22)),
    el("span", "fiado-event-date", formatFiadoDate(event.createdAt || payment.createdAt)),
  );
  const applications = Array.isArray(payment.aplicaciones) ? payment.aplicaciones : [];
  const appliedBlock = el("div", "fiado-detail-block");
  appliedBlock.append(el("h4", "", "Aplicaciones del cobro"));
  if (applications.length === 0) {
    appliedBlock.append(el("p", "cash-detail-empty", "No hay aplicaciones asociadas."));
  } else {
    appliedBlock.append(
      detailTable(
        ["Venta", "Aplicado", "Saldo antes", "Saldo despues", "Estado"],
        applications.map((application) => [
          resolveFiadoTicketCompactLabel(application?.ticketId, application?.fiadoSaleId),
          formatCurrency(application?.montoAplicado),
          formatCurrency(application?.saldoPendienteAntes ?? application?.saldoAnterior),
          formatCurrency(application?.saldoPendienteDespues ?? application?.saldoPosterior),
          text(application?.estadoResultante ?? application?.estado).toUpperCase() || "-",
        ]),
      ),
    );
  }
  card.append(
    head,
    facts([
      ["Total cobrado:", formatCurrency(payment.totalCobrado)],
      ["Tipo:", fiadoPaymentTypeLabel(payment.tipoPago)],
      ["Efectivo:", formatCurrency(payment.pagoEfectivo)],
      ["Virtual:", formatCurrency(payment.pagoVirtual)],
      ["Usuario:", text(payment.usuarioNombreCobro) || "-"],
    ]),
    appliedBlock,
    linesTable("Productos cobrados en este pago", payment.productos, "No hay detalle de productos para este pago."),
  );
  return card;
}

function summaryCard(label, value) {
  const card = el("div", "cash-summary-card fiado-summary-card");
  card.append(el("span", "", label), el("strong", "", value));
  return card;
}

export function renderFiadoClientDetail() {
  const state = fiadoClientsState.detail;
  const name = text(state.client?.nombre) || text(state.clientName) || "Cliente";
  const title = byId("fiado-client-detail-title");
  if (title) title.textContent = `Detalle FIADO - ${name}`;
  const subtitle = byId("fiado-client-detail-subtitle");
  if (subtitle) {
    subtitle.textContent = `ID: ${text(state.clientId) || "-"} | Actualizado cliente: ${formatFiadoDate(state.client?.updatedAt)} | Vista cargada: ${formatFiadoDate(state.loadedAt)}`;
  }
  const summary = state.summary ?? {};
  byId("fiado-client-detail-summary")?.replaceChildren(
    summaryCard("Deuda actual", formatCurrency(fiadoLedgerDebt(state))),
    summaryCard("Total comprado", formatCurrency(summary.totalComprado)),
    summaryCard("Total cobrado", formatCurrency(summary.totalCobrado)),
    summaryCard("Compras / Pagos", `${Number(summary.comprasCount) || 0} / ${Number(summary.pagosCount) || 0}`),
    summaryCard("Compras pendientes", String(Number(summary.comprasPendientes) || 0)),
  );
  const events = byId("fiado-client-detail-events");
  if (events) {
    if (state.events.length === 0) {
      const message = fiadoClientsState.detailLoading ? "Cargando movimientos FIADO..." : "No hay compras ni pagos FIADO para este cliente.";
      events.replaceChildren(el("p", "cash-detail-empty", message));
    } else {
      events.replaceChildren(...state.events.map((event) => (text(event?.kind).toLowerCase() === "pago" ? paymentCard(event) : purchaseCard(event))));
    }
  }
  const loaded = state.events.length;
  if (state.lastError) {
    setFeedback("fiado-client-detail-feedback", state.lastError, "error");
  } else {
    setFeedback("fiado-client-detail-feedback", `Mostrando ${loaded} de ${Math.max(loaded, state.totalEvents)} movimientos.`, "muted");
  }
  const busy = fiadoClientsState.detailLoading || fiadoClientsState.detailLoadingMore;
  const more = byId("fiado-client-detail-more-btn");
  if (more) {
    if (fiadoClientsState.detailLoadingMore) {
      more.textContent = "Cargando...";
      more.disabled = true;
    } else {
      more.textContent = state.nextOffset === null ? "No hay mas movimientos" : "Cargar mas movimientos";
      more.disabled = state.nextOffset === null || busy || fiadoClientsState.detailExporting;
    }
  }
  const exportButton = byId("fiado-client-detail-export-btn");
  if (exportButton) {
    exportButton.textContent = fiadoClientsState.detailExporting ? "Generando PDF..." : "Exportar PDF";
    exportButton.classList.toggle("is-loading", fiadoClientsState.detailExporting);
    exportButton.disabled = fiadoClientsState.detailExporting || busy || loaded === 0;
  }
}

export async function loadFiadoClientDetailPage({ reset = false } = {}) {
  const state = fiadoClientsState.detail;
  const clientId = state.clientId;
  if (!clientId) {
    return null;
  }
  if (reset) {
    fiadoClientsState.detail = { ...state, events: [], nextOffset: 0, totalEvents: 0, lastError: "" };
    fiadoClientsState.detailLoading = true;
  } else {
    fiadoClientsState.detailLoadingMore = true;
    fiadoClientsState.detail = { ...state, lastError: "" };
  }
  renderFiadoClientDetail();
  const offset = reset ? 0 : (fiadoClientsState.detail.nextOffset ?? 0);
  const request = ++fiadoClientsState.detailRequest;
  let answer;
  try {
    answer = await getFiadoClientLedger({ clienteId: clientId, offset, pageSize: FIADO_CLIENT_LEDGER_PAGE_SIZE });
  } catch (error) {
    answer = { ok: false, error: errorText(error), thrown: true };
  }
  // A page for a client the overlay no longer shows (or an older request) is dropped.
  if (request !== fiadoClientsState.detailRequest || !isFiadoLedgerPageForClient(fiadoClientsState.detail, clientId, answer?.ok ? answer : null)) {
    return null;
  }
  if (!answer?.ok) {
    fiadoClientsState.detail = {
      ...fiadoClientsState.detail,
      lastError: text(answer?.error) || "No se pudo cargar el detalle FIADO.",
      nextOffset: reset ? null : fiadoClientsState.detail.nextOffset,
    };
    if (answer?.requiresLogin) {
      redirectToLogin();
    }
  } else {
    fiadoClientsState.detail = mergeFiadoLedgerPage(fiadoClientsState.detail, answer, { reset });
  }
  fiadoClientsState.detailLoading = false;
  fiadoClientsState.detailLoadingMore = false;
  renderFiadoClientDetail();
  return answer;
}

export async function openFiadoClientDetailOverlay({ idCliente, nombre = "" } = {}) {
  const clientId = text(idCliente);
  if (!isCurrentUserOwner() || !clientId) {
    return null;
  }
  fiadoClientsState.detail = { ...emptyFiadoClientDetailState(), clientId, clientName: text(nombre), loadedAt: new Date().toISOString() };
  fiadoClientsState.detailLoading = true;
  fiadoClientsState.detailLoadingMore = false;
  fiadoClientsState.detailExporting = false;
  renderFiadoClientDetail();
  byId("fiado-client-detail-overlay")?.classList.remove("hidden");
  return loadFiadoClientDetailPage({ reset: true });
}

export function closeFiadoClientDetailOverlay() {
  byId("fiado-client-detail-overlay")?.classList.add("hidden");
  // A page still on its way is for a view that is gone.
  fiadoClientsState.detailRequest += 1;
  fiadoClientsState.detailLoading = false;
  fiadoClientsState.detailLoadingMore = false;
}

function handleLoadMoreFiadoDetail() {
  if (fiadoClientsState.detailLoading || fiadoClientsState.detailLoadingMore || fiadoClientsState.detail.nextOffset === null) {
    return null;
  }
  return loadFiadoClientDetailPage({ reset: false });
}

export async function handleFiadoClientDetailExportPdfClick() {
  if (fiadoClientsState.detailExporting || fiadoClientsState.detailLoading) {
    return null;
  }
  if (fiadoClientsState.detail.events.length === 0) {
    fiadoClientsState.detail = { ...fiadoClientsState.detail, lastError: "No hay movimientos para exportar en esta vista." };
    renderFiadoClientDetail();
    return null;
  }
  fiadoClientsState.detailExporting = true;
  fiadoClientsState.detail = { ...fiadoClientsState.detail, lastError: "" };
  renderFiadoClientDetail();
  try {
    const request = buildFiadoClientDetailPdfRequest(fiadoClientsState.detail);
    const result = await saveDesktopReportPdfToDirectory(request, { outputDirectory: getConfiguredPdfOutputDirectory("fiado") });
    if (result?.canceled) {
      notifyPdfSaveCanceled();
      return result;
    }
    fiadoClientsState.detail = { ...fiadoClientsState.detail, lastError: "" };
    showPdfSavedResult(result, "Detalle FIADO guardado en PDF.");
    return result;
  } catch (error) {
    console.error("[ReportPDF] No se pudo exportar detalle FIADO.", error);
    const message = `No se pudo exportar el detalle FIADO en PDF. ${errorText(error)}`.trim();
    fiadoClientsState.detail = { ...fiadoClientsState.detail, lastError: message };
    showAddProductToast(message, "error");
    return null;
  } finally {
    fiadoClientsState.detailExporting = false;
    renderFiadoClientDetail();
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring.

export function wireFiadoClientsScreen() {
  if (fiadoClientsState.wired) {
    return;
  }
  fiadoClientsState.wired = true;
  byId("fiado-client-form")?.addEventListener("submit", (event) => void handleSubmitFiadoClientForm(event));
  byId("fiado-client-cancel-btn")?.addEventListener("click", handleCancelFiadoClientEdit);
  byId("fiado-clients-table-body")?.addEventListener("click", (event) => void handleFiadoClientsTableClick(event));
  byId("fiado-client-detail-close-btn")?.addEventListener("click", closeFiadoClientDetailOverlay);
  byId("fiado-client-detail-done-btn")?.addEventListener("click", closeFiadoClientDetailOverlay);
  byId("fiado-client-detail-more-btn")?.addEventListener("click", () => void handleLoadMoreFiadoDetail());
  byId("fiado-client-detail-export-btn")?.addEventListener("click", () => void handleFiadoClientDetailExportPdfClick());
}

export function resetFiadoClientsScreenState() {
  Object.assign(fiadoClientsState, initialFiadoClientsState());
}

registerPanelScreens({
  syncFiadoAdminVisibility,
  refreshFiadoClientsAdminPanel,
  closeFiadoClientDetailOverlay,
  wireScreenEvents: wireFiadoClientsScreen,
});
