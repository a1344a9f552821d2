// The panel's one entry point for credit customers ("fiado"): list, save and remove clients,
// register a credit sale, list open credit sales (of a client, or all as cash rows), read a
// client's ledger page and register a payment. A desktop-offline session is served from the
// local records (fiado_local_provider.js); any other session by the cloud callable of the same
// name. Both answer the same result objects ({ ok, error, requiresLogin, ... }), so the screens
// never know which side served them; no operation throws for an expected failure.

import { isActingOwner, resolveActingSession } from "../core/session/acting_session.js";
import {
  callCloudFunction,
  getCloudErrorCode,
  getCloudErrorOwnMessage,
  isCloudOutcomeUnknownError,
  isCloudUnreachableError,
} from "../core/cloud/cloud_functions.js";
import { hasSignedInCloudUser, loadedCloudSdk } from "../core/cloud/cloud_sdk.js";
import {
  FIADO_MESSAGES,
  FIADO_OPEN_STATES,
  createFiadoSaleLocalProvider,
  deleteFiadoClientLocalProvider,
  fiadoLedgerPageSize,
  getFiadoClientLedgerLocalProvider,
  getOpenFiadoByClientLocalProvider,
  getOpenFiadoSalesLocalProvider,
  listFiadoClientsLocalProvider,
  registerFiadoPaymentLocalProvider,
  saveFiadoClientLocalProvider,
} from "./fiado_local_provider.js";
import { isDesktopOfflineSession } from "../catalog/desktop_offline_product_policy.js";
import { readTypedMoney, roundMoney, toCents } from "../core/money.js";
import { markEmployeeShiftCacheActive } from "../shifts/shifts.js";
import { isRecord, text } from "../core/values.js";
import { readUnsettledMark, unsettledAttemptMayStillLand, writeUnsettledMark } from "../core/cloud/unsettled_marks.js";

export const FIADO_SESSION_EXPIRED_MESSAGE = "Sesion expirada. Inicia sesion nuevamente.";
export const FIADO_INVALID_SESSION_MESSAGE = "Sesion invalida para FIADO.";
const INVALID_ITEMS_MESSAGE = "Los items de FIADO no son validos.";
const NO_APPLICATIONS_MESSAGE = "Selecciona al menos una venta FIADO para cobrar.";
const CLIENT_WITH_DEBT_MESSAGE = "No puedes eliminar un cliente con deuda pendiente.";
const MIXED_NEEDS_BOTH_MESSAGE = "El cobro mixto requiere importes en efectivo y virtual.";

// Each operation's no-network message and the message of a failed call without a text of its own.
const OPERATIONS = {
  listClients: { offline: "Necesitas conexion para cargar clientes FIADO.", fallback: "No se pudieron cargar clientes FIADO." },
  saveClient: { offline: "Necesitas conexion para guardar clientes FIADO.", fallback: "No se pudo guardar el cliente FIADO." },
  deleteClient: { offline: "Necesitas conexion para eliminar clientes FIADO.", fallback: "No se pudo eliminar el cliente FIADO." },
  createSale: { offline: "Necesitas conexion para registrar venta FIADO.", fallback: "No se pudo registrar la venta FIADO." },
  openByClient: { offline: "Necesitas conexion para consultar deudas FIADO.", fallback: "No se pudieron cargar deudas FIADO." },
  openSales: { offline: null, fallback: "No se pudieron cargar ventas FIADO." },
  ledger: { offline: "Necesitas conexion para consultar el detalle FIADO.", fallback: "No se pudo cargar el detalle FIADO." },
  payment: { offline: "Necesitas conexion para registrar cobro FIADO.", fallback: "No se pudo registrar el cobro FIADO." },
};

// A credit sale or payment whose answer never came: the cloud may hold it. A sale confirmed again
// keeps its ticket (the cloud records a ticket once); a payment is looked up in the client's
// payments before any other payment of the client is sent.
export const FIADO_SALE_OUTCOME_UNKNOWN_MESSAGE =
  "No se sabe si la venta FIADO se registro: revisa la conexion antes de volver a intentar. Al confirmar de nuevo se reintenta el mismo ticket, sin duplicar la deuda.";
export const FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE =
  "No se sabe si el cobro FIADO se registro: revisa las deudas del cliente antes de volver a intentar. Al registrar de nuevo se consulta primero si ya quedo registrado.";
export const FIADO_PAYMENT_UNCLEAR_MESSAGE =
  "No se pudo comprobar si el cobro FIADO anterior se registro: revisa el detalle del cliente antes de volver a intentar.";
const UNSETTLED_PAYMENT_KEY = "kestrova_fiado_payment_unsettled_v2";

const CODE_MESSAGES = [
  ["unauthenticated", "Sesion invalida. Inicia sesion nuevamente."],
  ["permission-denied", "No tienes permisos para operar FIADO."],
  ["failed-precondition", "No se pudo completar la operacion FIADO por estado invalido."],
  ["invalid-argument", "Datos invalidos para FIADO."],
];

// ---------------------------------------------------------------------------------------------
// Small rules.

function numberOr(value, fallback) {
  const number = Number(value);
  return value !== undefined && value !== null && value !== "" && Number.isFinite(number) ? number : fallback;
}

function money(value) {
  return roundMoney(numberOr(value, 0));
}

function wholeAtLeastZero(value) {
  return Math.max(0, Math.trunc(numberOr(value, 0)));
}

function fail(error, extra = {}) {
  return { ok: false, error, ...extra };
}

function browserOffline() {
  return globalThis.navigator?.onLine === false;
}

// The message of a failed callable. A call that never reached the cloud says so with the
// operation's no-network message; whether it did is the shared rule's to tell.
export function describeFiadoCallableError(error, operation) {
  const { offline, fallback } = OPERATIONS[operation];
  if (offline && isCloudUnreachableError(error)) {
    return offline;
  }
  const own = getCloudErrorOwnMessage(error);
  if (own) {
    return own;
  }
  const code = getCloudErrorCode(error);
  return CODE_MESSAGES.find(([word]) => code.includes(word))?.[1] ?? fallback;
}

async function markShiftAfterCredit(session) {
  if ((text(session?.role) || text(session?.tipo)).toLowerCase() !== "empleado") {
    return;
  }
  // Without an id and start cash the mark only says a shift is open; shifts.js keeps the one
  // it already knows.
  try {
    await markEmployeeShiftCacheActive(session, "", 0);
  } catch (error) {
    console.warn("No se pudo marcar el turno activo tras FIADO:", error?.message ?? error);
  }
}

// The steps every cloud call shares once the arguments passed: the browser's network, the
// cloud sign-in, then the callable. Answers { data } or a failed result.
async function callFiado(name, payload, operation, emptyLists = {}, { unknownMessage = "" } = {}) {
  const { offline } = OPERATIONS[operation];
  if (browserOffline()) {
    return { result: offline ? fail(offline, emptyLists) : { ok: true, ...emptyLists } };
  }
  if (!(await hasSignedInCloudUser())) {
    return { result: fail(FIADO_INVALID_SESSION_MESSAGE, { requiresLogin: true, ...emptyLists }) };
  }
  try {
    const data = await callCloudFunction(name, payload);
    return { data: isRecord(data) ? data : {} };
  } catch (error) {
    console.warn(`No se pudo completar ${name}:`, error?.message ?? error);
    if (unknownMessage && isCloudOutcomeUnknownError(error)) {
      return { result: fail(unknownMessage, { outcomeUnknown: true, ...emptyLists }) };
    }
    return { result: fail(describeFiadoCallableError(error, operation), emptyLists) };
  }
}

function isDesktopOffline(session) {
  return isDesktopOfflineSession(session);
}

// ---------------------------------------------------------------------------------------------
// Views of cloud answers.

export function cloudFiadoClientView(client, fallbackId = "") {
  const source = isRecord(client) ? client : {};
  return {
    idCliente: text(source.idCliente) || text(fallbackId),
    nombre: text(source.nombre),
    activo: source.activo !== false,
    observaciones: text(source.observaciones),
    limiteCredito: numberOr(source.limiteCredito, 0),
    deudaActual: numberOr(source.deudaActual, 0),
    createdAt: text(source.createdAt),
    updatedAt: text(source.updatedAt),
  };
}

// Units of a sale's lines: a grams line is one unit, any other its whole quantity.
function cloudItemsCount(lines) {
  let units = 0;
  for (const line of Array.isArray(lines) ? lines : []) {
    const type = text(line?.tipoVenta ?? line?.saleType).toLowerCase();
    units += type === "gramos" ? 1 : wholeAtLeastZero(line?.cantidad ?? line?.quantity);
  }
  return units;
}

export function cloudFiadoSaleView(sale) {
  const source = isRecord(sale) ? sale : {};
  const total = money(source.total);
  return {
    fiadoSaleId: text(source.fiadoSaleId) || text(source.id),
    ticketId: text(source.ticketId),
    clienteId: text(source.clienteId),
    clienteNombreSnapshot: text(source.clienteNombreSnapshot),
    usuarioUidVenta: text(source.usuarioUidVenta) || text(source.userId),
    usuarioNombreVenta: text(source.usuarioNombreVenta) || text(source.username),
    total,
    totalCost: money(source.totalCost),
    gananciaReal: money(source.gananciaReal),
    saldoPendiente: source.saldoPendiente === undefined || source.saldoPendiente === null ? total : money(source.saldoPendiente),
    estado: text(source.estado).toLowerCase() || "pendiente",
    itemsSnapshot: Array.isArray(source.itemsSnapshot) ? source.itemsSnapshot : [],
    itemsCount: cloudItemsCount(source.itemsSnapshot),
    createdAt: text(source.createdAt),
    updatedAt: text(source.updatedAt),
  };
}

function cloudCashRow(sale) {
  const view = cloudFiadoSaleView(sale);
  return {
    ...view,
    id: view.fiadoSaleId,
    userId: view.usuarioUidVenta,
    username: view.usuarioNombreVenta || "-",
    tipoPago: "fiado",
    pagoEfectivo: 0,
    pagoVirtual: 0,
    cajaCerrada: false,
    isFiado: true,
    recordType: "fiado",
    synced: true,
    profit: view.gananciaReal,
  };
}

function cloudPurchaseRow(row) {
  const source = isRecord(row) ? row : {};
  return {
    fiadoSaleId: text(source.fiadoSaleId) || text(source.id),
    ticketId: text(source.ticketId),
    clienteId: text(source.clienteId),
    clienteNombreSnapshot: text(source.clienteNombreSnapshot),
    usuarioUidVenta: text(source.usuarioUidVenta),
    usuarioNombreVenta: text(source.usuarioNombreVenta),
    total: money(source.total),
    totalCost: money(source.totalCost),
    gananciaReal: money(source.gananciaReal),
    saldoPendiente: money(source.saldoPendiente),
    estado: text(source.estado).toLowerCase() || "pendiente",
    createdAt: text(source.createdAt),
    updatedAt: text(source.updatedAt),
    itemsSnapshot: Array.isArray(source.itemsSnapshot) ? source.itemsSnapshot : [],
  };
}

function cloudPaymentRow(row) {
  const source = isRecord(row) ? row : {};
  return {
    cobroId: text(source.cobroId) || text(source.id),
    clienteId: text(source.clienteId),
    clienteNombreSnapshot: text(source.clienteNombreSnapshot),
    usuarioUidCobro: text(source.usuarioUidCobro),
    usuarioNombreCobro: text(source.usuarioNombreCobro),
    tipoPago: text(source.tipoPago).toLowerCase() || "efectivo",
    pagoEfectivo: money(source.pagoEfectivo),
    pagoVirtual: money(source.pagoVirtual),
    totalCobrado: money(source.totalCobrado),
    totalCostAplicado: money(source.totalCostAplicado ?? source.totalCostoAplicado),
    gananciaAplicada: money(source.gananciaAplicada),
    itemsCountAplicado: wholeAtLeastZero(source.itemsCountAplicado),
    observaciones: text(source.observaciones),
    aplicaciones: Array.isArray(source.aplicaciones) ? source.aplicaciones : [],
    productos: Array.isArray(source.productos) ? source.productos : [],
    createdAt: text(source.createdAt),
  };
}

function cloudLedgerEvent(event) {
  const source = isRecord(event) ? event : {};
  const kind = text(source.kind).toLowerCase() === "pago" ? "pago" : "compra";
  const row = kind === "pago" ? { pago: cloudPaymentRow(source.pago) } : { compra: cloudPurchaseRow(source.compra) };
  return { eventId: text(source.eventId), kind, createdAt: text(source.createdAt), ...row };
}

function cloudLedgerPage(page, received) {
  const source = isRecord(page) ? page : {};
  const next = source.nextOffset;
  return {
    offset: wholeAtLeastZero(source.offset),
    pageSize: wholeAtLeastZero(numberOr(source.pageSize, received)),
    returned: wholeAtLeastZero(numberOr(source.returned, received)),
    totalEvents: wholeAtLeastZero(source.totalEvents),
    nextOffset: typeof next === "number" && Number.isFinite(next) && next >= 0 ? Math.trunc(next) : null,
  };
}

function cloudLedgerSummary(summary) {
  const source = isRecord(summary) ? summary : {};
  return {
    totalComprado: money(source.totalComprado),
    totalCobrado: money(source.totalCobrado),
    deudaActual: money(source.deudaActual),
    comprasCount: wholeAtLeastZero(source.comprasCount),
    pagosCount: wholeAtLeastZero(source.pagosCount),
    comprasPendientes: wholeAtLeastZero(source.comprasPendientes),
  };
}

// ---------------------------------------------------------------------------------------------
// Credit sale lines sent to the cloud.

export function buildCloudFiadoSaleLines(saleItems) {
  const lines = [];
  for (const item of Array.isArray(saleItems) ? saleItems : []) {
    const line = isRecord(item) ? item : {};
    const type = (text(line.saleType) || text(line.tipoVenta) || (line.isCustom ? "custom" : "unidad")).toLowerCase();
    if (line.isCustom === true || type === "custom") {
      const quantity = Math.max(1, Math.trunc(numberOr(line.quantity, 0)) || 1);
      const price = money(line.price);
      const subtotal = money(numberOr(line.subtotal, quantity * price));
      if (subtotal <= 0) {
        continue;
      }
      lines.push({
        tipoVenta: "custom",
        codigo: "CUSTOM",
        productId: "",
        nombre: text(line.name) || text(line.customName) || "Custom",
        cantidad: quantity,
        cantidadGramos: 0,
        gramosPorUnidad: 0,
        precioUnitario: price,
        precioCompraUnitario: 0,
        subtotal,
        subtotalCosto: 0,
        gananciaRealVenta: subtotal,
      });
      continue;
    }
    const grams = type === "gramos";
    const subtotal = money(line.subtotal);
    const subtotalCosto = money(line.subtotalCost);
    const given = line.gananciaRealVenta;
    lines.push({
      tipoVenta: grams ? "gramos" : "unidad",
      codigo: text(line.barcode) || text(line.codigo),
      productId: text(line.productId),
      nombre: text(line.name),
      cantidad: grams ? 0 : wholeAtLeastZero(line.quantity),
      cantidadGramos: grams ? Math.max(0, numberOr(line.quantityGrams, 0)) : 0,
      gramosPorUnidad: grams ? Math.max(1, Math.trunc(numberOr(line.gramsPerUnit, 1000)) || 1000) : 0,
      precioUnitario: money(line.price),
      precioCompraUnitario: money(numberOr(line.providerCost, numberOr(line.unitProviderCost, 0))),
      subtotal,
      subtotalCosto,
      gananciaRealVenta: given === undefined || given === null || given === "" ? money(subtotal - subtotalCosto) : money(given),
    });
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Operations.

export async function listFiadoClients({ includeInactive = false } = {}) {
  const session = await resolveActingSession();
  if (!session) {
    return fail(FIADO_SESSION_EXPIRED_MESSAGE, { requiresLogin: true, clients: [] });
  }
  if (isDesktopOffline(session)) {
    return listFiadoClientsLocalProvider(session, { includeInactive });
  }
  const { data, result } = await callFiado("getFiadoClients", { includeInactive: includeInactive === true }, "listClients", { clients: [] });
  if (result) {
    return result;
  }
  const rows = Array.isArray(data.clientes) ? data.clientes : [];
  const clients = rows.map((row) => cloudFiadoClientView(row)).filter((client) => client.idCliente && client.nombre);
  return { ok: true, clients };
}

function checkCreditLimit(value) {
  if (value === undefined || value === null || (typeof value === "string" && value.trim() === "")) {
    return 0;
  }
  // A limit handed as text reads as typed money: "2.300" is two thousand three hundred.
  const number = readTypedMoney(value);
  return Number.isFinite(number) && number >= 0 ? number : null;
}

export async function saveFiadoClient({ idCliente = "", nombre = "", activo = true, observaciones = "", limiteCredito } = {}) {
  const session = await resolveActingSession();
  if (isDesktopOffline(session)) {
    return saveFiadoClientLocalProvider(session, { idCliente, nombre, activo, observaciones, limiteCredito });
  }
  if (!text(nombre)) {
    return fail(FIADO_MESSAGES.nameRequired);
  }
  // A limit that is no amount would reach the cloud as null: refused here with the local message.
  const limit = checkCreditLimit(limiteCredito);
  if (limit === null) {
    return fail(FIADO_MESSAGES.invalidLimit);
  }
  const payload = {
    idCliente: text(idCliente),
    nombre: text(nombre),
    observaciones: text(observaciones),
    activo: activo !== false,
    limiteCredito: limit,
  };
  const { data, result } = await callFiado("upsertFiadoClient", payload, "saveClient");
  if (result) {
    return result;
  }
  const answered = isRecord(data.cliente) ? data.cliente : {};
  const id = text(data.idCliente) || text(answered.idCliente) || payload.idCliente;
  return {
    ok: true,
    idCliente: id,
    client: {
      idCliente: id,
      nombre: text(answered.nombre) || payload.nombre,
      activo: answered.activo === undefined ? payload.activo : answered.activo !== false,
      observaciones: answered.observaciones === undefined ? payload.observaciones : text(answered.observaciones),
      limiteCredito: numberOr(answered.limiteCredito, payload.limiteCredito),
    },
  };
}

export async function deleteFiadoClient(idCliente) {
  const session = await resolveActingSession();
  if (isDesktopOffline(session)) {
    return deleteFiadoClientLocalProvider(session, idCliente);
  }
  const id = text(idCliente);
  if (!id) {
    return fail(FIADO_MESSAGES.invalidClientId);
  }
  // The client's debt is read first: a client who still owes is never removed, whatever the
  // back end would do with the request.
  const listed = await callFiado("getFiadoClients", { includeInactive: true }, "deleteClient");
  if (listed.result) {
    return listed.result;
  }
  const rows = Array.isArray(listed.data.clientes) ? listed.data.clientes : [];
  const client = rows.map((row) => cloudFiadoClientView(row)).find((row) => row.idCliente === id);
  if (client && toCents(client.deudaActual) > 0) {
    return fail(CLIENT_WITH_DEBT_MESSAGE);
  }
  const { result } = await callFiado("deleteFiadoClient", { idCliente: id }, "deleteClient");
  return result ?? { ok: true };
}

export async function createFiadoSale({ ticketId, clienteId, clienteNombre, saleItems, createdAt = "" } = {}) {
  const session = await resolveActingSession();
  if (!session) {
    return fail(FIADO_SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
  }
  if (isDesktopOffline(session)) {
    const answer = await createFiadoSaleLocalProvider(session, { ticketId, clienteId, clienteNombre, saleItems, createdAt });
    if (answer.ok) {
      await markShiftAfterCredit(session);
    }
    return answer;
  }
  if (!text(ticketId)) {
    return fail(FIADO_MESSAGES.ticketMissing);
  }
  if (!text(clienteId)) {
    return fail(FIADO_MESSAGES.clientMissing);
  }
  if (!Array.isArray(saleItems) || saleItems.length === 0) {
    return fail(FIADO_MESSAGES.itemsMissing);
  }
  const productos = buildCloudFiadoSaleLines(saleItems);
  if (productos.length === 0) {
    return fail(INVALID_ITEMS_MESSAGE);
  }
  const payload = {
    ticketId: text(ticketId),
    clienteId: text(clienteId),
    clienteNombre: text(clienteNombre),
    productos,
    createdAt: text(createdAt) || new Date().toISOString(),
  };
  const { data, result } = await callFiado("createFiadoSale", payload, "createSale", {}, { unknownMessage: FIADO_SALE_OUTCOME_UNKNOWN_MESSAGE });
  if (result) {
    return result;
  }
  const total = money(data.total);
  const answer = {
    ok: true,
    fiadoSaleId: text(data.fiadoSaleId) || text(data.id),
    ticketId: text(data.ticketId) || payload.ticketId,
    clienteId: text(data.clienteId) || payload.clienteId,
    clienteNombreSnapshot: text(data.clienteNombreSnapshot) || payload.clienteNombre,
    total,
    saldoPendiente: data.saldoPendiente === undefined || data.saldoPendiente === null ? total : money(data.saldoPendiente),
    estado: text(data.estado).toLowerCase() || "pendiente",
    itemsCount: wholeAtLeastZero(numberOr(data.itemsCount, cloudItemsCount(productos))),
    idempotent: data.idempotent === true,
  };
  // A repeated ticket was counted when it was first accepted.
  if (!answer.idempotent) {
    await markShiftAfterCredit(session);
  }
  return answer;
}

export async function getOpenFiadoByClient(clienteId) {
  const session = await resolveActingSession();
  if (isDesktopOffline(session)) {
    return getOpenFiadoByClientLocalProvider(session, clienteId);
  }
  const id = text(clienteId);
  if (!id) {
    return fail(FIADO_MESSAGES.clientMissing, { sales: [] });
  }
  const { data, result } = await callFiado("getOpenFiadoByClient", { clienteId: id }, "openByClient", { sales: [] });
  if (result) {
    return result;
  }
  const rows = Array.isArray(data.ventasFiado) ? data.ventasFiado : [];
  return { ok: true, sales: rows.map(cloudFiadoSaleView).filter((sale) => FIADO_OPEN_STATES.includes(sale.estado)) };
}

export async function getOpenFiadoSales({ scope = "all", sessionRole = "" } = {}) {
  const session = await resolveActingSession();
  if (isDesktopOffline(session)) {
    // Only an owner may name the role it reads as; anyone else reads the own sales.
    return getOpenFiadoSalesLocalProvider(session, { scope, sessionRole: isActingOwner(session) ? sessionRole : "" });
  }
  const role = (text(sessionRole) || text(session?.role)).toLowerCase();
  const payload = { scope: role === "empleador" ? text(scope).toLowerCase() || "all" : "mine" };
  const { data, result } = await callFiado("getOpenFiadoSales", payload, "openSales", { sales: [] });
  if (result) {
    return result;
  }
  const rows = Array.isArray(data.sales) ? data.sales : [];
  return { ok: true, sales: rows.map(cloudCashRow) };
}

export async function getFiadoClientLedger({ clienteId, offset = 0, pageSize = 20 } = {}) {
  const session = await resolveActingSession();
  if (isDesktopOffline(session)) {
    return getFiadoClientLedgerLocalProvider(session, { clienteId, offset, pageSize });
  }
  const id = text(clienteId);
  if (!id) {
    return fail(FIADO_MESSAGES.clientMissing, { events: [] });
  }
  const payload = { clienteId: id, offset: wholeAtLeastZero(offset), pageSize: fiadoLedgerPageSize(pageSize) };
  const { data, result } = await callFiado("getFiadoClientLedger", payload, "ledger", { events: [] });
  if (result) {
    return result;
  }
  const events = (Array.isArray(data.events) ? data.events : []).map(cloudLedgerEvent);
  return {
    ok: true,
    client: cloudFiadoClientView(data.client, id),
    summary: cloudLedgerSummary(data.summary),
    page: cloudLedgerPage(data.page, events.length),
    events,
  };
}

// A payment sent whose answer never came, per business and client: its request, the ids of the
// client's payments the cloud held before it and when it was sent. It is settled only by
// evidence: a payment that was not there before, made by the same account with the same parts
// on the same sales, is that payment; none, once the attempt can no longer land, means it was
// not recorded. A later payment of the same shape is never taken for it.
function unsettledPaymentKey(session, clienteId) {
  return `${UNSETTLED_PAYMENT_KEY}::${text(session?.tenantId) || text(session?.kioscoId)}::${text(clienteId)}`;
}

function readUnsettledPayment(key) {
  return readUnsettledMark(
    key,
    (value) => isRecord(value) && isRecord(value.request) && Array.isArray(value.request.aplicaciones) && Array.isArray(value.knownPaymentIds),
  );
}

function writeUnsettledPayment(key, value) {
  writeUnsettledMark(key, value, "el cobro FIADO");
}

function paymentTotal(request) {
  return money(centsOf(request.pagoEfectivo) / 100 + centsOf(request.pagoVirtual) / 100);
}

function centsOf(value) {
  return toCents(numberOr(value, 0));
}

function pesos(amount) {
  return `$${money(amount).toFixed(2)}`;
}

export function fiadoPaymentRecordedMessage(amount) {
  return `El cobro FIADO anterior de ${pesos(amount)} de este cliente quedo registrado.`;
}

export function fiadoPaymentNotRecordedMessage(amount) {
  return `El cobro FIADO anterior de ${pesos(amount)} de este cliente no quedo registrado.`;
}

// Said when a payment is pressed while an earlier one was found recorded: nothing is sent.
export function fiadoPaymentAlreadyRecordedMessage(amount) {
  return `${fiadoPaymentRecordedMessage(amount)} No se cobro de nuevo: revisa las deudas y, si corresponde otro cobro, confirmalo otra vez.`;
}

export function fiadoPaymentInFlightMessage(amount) {
  return `El cobro FIADO anterior de ${pesos(amount)} de este cliente todavia no aparece en la nube y puede seguir en curso: no se cobro de nuevo. Espera unos minutos y vuelve a intentar; antes de cobrar se consulta otra vez.`;
}

export const FIADO_BALANCES_CHANGED_MESSAGE =
  "Las deudas del cliente cambiaron desde que se cargaron: revisa los saldos y vuelve a confirmar el cobro.";

function applicationsShape(applications) {
  return (Array.isArray(applications) ? applications : [])
    .map((application) => `${text(application?.fiadoSaleId)}:${centsOf(application?.montoAplicado)}`)
    .sort()
    .join("|");
}

function isPaymentOfRequest(payment, request, uid) {
  return (
    (!uid || !payment.usuarioUidCobro || payment.usuarioUidCobro === uid) &&
    payment.tipoPago === (text(request.tipoPago) || "efectivo") &&
    centsOf(payment.pagoEfectivo) === centsOf(request.pagoEfectivo) &&
    centsOf(payment.pagoVirtual) === centsOf(request.pagoVirtual) &&
    applicationsShape(payment.aplicaciones) === applicationsShape(request.aplicaciones)
  );
}

async function signedInCloudUid() {
  try {
    return text(loadedCloudSdk()?.config?.firebaseAuth?.currentUser?.uid);
  } catch {
    return "";
  }
}

// The client's latest payments as the cloud lists them (newest first), or a failed result.
async function latestClientPayments(clienteId) {
  const payload = { clienteId, offset: 0, pageSize: fiadoLedgerPageSize(60) };
  const { data, result } = await callFiado("getFiadoClientLedger", payload, "payment");
  if (result) {
    return { result };
  }
  const events = (Array.isArray(data.events) ? data.events : []).map(cloudLedgerEvent);
  return { payments: events.filter((event) => event.kind === "pago").map((event) => event.pago) };
}

// "recorded" (with the payment found), "in_flight" (not there yet, and it may still land),
// "not_recorded", or "unclear" when the cloud could not be asked.
async function settleUnsettledPayment(mark, clienteId) {
  const { payments, result } = await latestClientPayments(clienteId);
  if (result) {
    return { outcome: "unclear", result };
  }
  const known = new Set(mark.knownPaymentIds);
  const found = payments.find((payment) => payment.cobroId && !known.has(payment.cobroId) && isPaymentOfRequest(payment, mark.request, text(mark.uid)));
  if (found) {
    return { outcome: "recorded", payment: found };
  }
  return { outcome: unsettledAttemptMayStillLand(mark) ? "in_flight" : "not_recorded" };
}

function recordedPaymentAnswer(payment, clienteId, extra = {}) {
  return {
    ok: true,
    cobroId: payment.cobroId,
    cashSaleId: "",
    clienteId: payment.clienteId || clienteId,
    clienteNombreSnapshot: payment.clienteNombreSnapshot,
    tipoPago: payment.tipoPago,
    pagoEfectivo: payment.pagoEfectivo,
    pagoVirtual: payment.pagoVirtual,
    totalCobrado: payment.totalCobrado,
    aplicaciones: payment.aplicaciones,
    ...extra,
  };
}

/**
 * Settles, when it can, a payment of this client whose answer never came, for a screen about to
 * offer a new payment. Answers null when there is none, else { outcome, message } with outcome
 * "recorded", "not_recorded" (both settle it: the mark goes), "in_flight" or "unclear" (kept).
 */
export async function checkUnsettledFiadoPayment(clienteId) {
  const session = await resolveActingSession();
  const id = text(clienteId);
  if (!session || !id || isDesktopOffline(session)) {
    return null;
  }
  const key = unsettledPaymentKey(session, id);
  const mark = readUnsettledPayment(key);
  if (!mark) {
    return null;
  }
  const amount = paymentTotal(mark.request);
  const settled = await settleUnsettledPayment(mark, id);
  if (settled.outcome === "recorded" || settled.outcome === "not_recorded") {
    writeUnsettledPayment(key, null);
  }
  const messages = {
    recorded: fiadoPaymentRecordedMessage(amount),
    not_recorded: fiadoPaymentNotRecordedMessage(amount),
    in_flight: fiadoPaymentInFlightMessage(amount),
    unclear: FIADO_PAYMENT_UNCLEAR_MESSAGE,
  };
  return { outcome: settled.outcome, amount, message: messages[settled.outcome] };
}

// `seenBalances` (fiadoSaleId -> the balance the person saw, optional) is what the payment was
// decided on: when the cloud's balance of a sale paid differs, nothing is sent and the person is
// asked to look again, so a screen left open in another tab cannot pay what was paid meanwhile.
export async function registerFiadoPayment({ clienteId, aplicaciones, tipoPago, pagoEfectivo, pagoVirtual, observaciones = "", seenBalances = null } = {}) {
  const session = await resolveActingSession();
  if (isDesktopOffline(session)) {
    const answer = await registerFiadoPaymentLocalProvider(session, { clienteId, aplicaciones, tipoPago, pagoEfectivo, pagoVirtual, observaciones });
    if (answer.ok) {
      await markShiftAfterCredit(session);
    }
    return answer;
  }
  const id = text(clienteId);
  if (!id) {
    return fail(FIADO_MESSAGES.clientMissing);
  }
  if (!Array.isArray(aplicaciones) || aplicaciones.length === 0) {
    return fail(NO_APPLICATIONS_MESSAGE);
  }
  // A mixed payment has a cash part and a non-cash part, both above 0, as the local records
  // require; the cloud is never asked to take a "mixto" that is wholly one or the other.
  if (text(tipoPago).toLowerCase() === "mixto" && !(toCents(pagoEfectivo) > 0 && toCents(pagoVirtual) > 0)) {
    return fail(MIXED_NEEDS_BOTH_MESSAGE);
  }
  const payload = {
    clienteId: id,
    aplicaciones: aplicaciones.map((application) => {
      const source = isRecord(application) ? application : {};
      return {
        fiadoSaleId: text(source.fiadoSaleId) || text(source.id),
        montoAplicado: Number(source.montoAplicado ?? source.monto),
      };
    }),
    tipoPago: text(tipoPago).toLowerCase(),
    pagoEfectivo: Number(pagoEfectivo),
    pagoVirtual: Number(pagoVirtual),
    observaciones: text(observaciones),
  };
  const markKey = unsettledPaymentKey(session, id);
  const earlier = readUnsettledPayment(markKey);
  if (earlier) {
    const amount = paymentTotal(earlier.request);
    const settled = await settleUnsettledPayment(earlier, id);
    if (settled.outcome === "unclear") {
      return fail(FIADO_PAYMENT_UNCLEAR_MESSAGE, { outcomeUnknown: true });
    }
    if (settled.outcome === "in_flight") {
      return fail(fiadoPaymentInFlightMessage(amount), { outcomeUnknown: true });
    }
    writeUnsettledPayment(markKey, null);
    if (settled.outcome === "recorded") {
      // Whatever this press meant, it was decided before the person knew: it is not sent.
      return fail(fiadoPaymentAlreadyRecordedMessage(amount), { alreadyRecorded: true });
    }
  }
  if (isRecord(seenBalances) || seenBalances instanceof Map) {
    const seen = seenBalances instanceof Map ? seenBalances : new Map(Object.entries(seenBalances));
    const open = await callFiado("getOpenFiadoByClient", { clienteId: id }, "payment");
    if (open.result) {
      return open.result;
    }
    const balances = new Map(
      (Array.isArray(open.data.ventasFiado) ? open.data.ventasFiado : [])
        .map(cloudFiadoSaleView)
        .filter((sale) => FIADO_OPEN_STATES.includes(sale.estado))
        .map((sale) => [sale.fiadoSaleId, toCents(sale.saldoPendiente)]),
    );
    const changed = payload.aplicaciones.some(
      (application) => !seen.has(application.fiadoSaleId) || balances.get(application.fiadoSaleId) !== centsOf(seen.get(application.fiadoSaleId)),
    );
    if (changed) {
      return fail(FIADO_BALANCES_CHANGED_MESSAGE, { balancesChanged: true });
    }
  }
  // The payments the cloud held before this one: what tells later whether it was recorded.
  const before = await latestClientPayments(id);
  if (before.result) {
    return before.result;
  }
  const mark = {
    request: payload,
    knownPaymentIds: before.payments.map((payment) => payment.cobroId).filter(Boolean),
    uid: await signedInCloudUid(),
    startedAt: Date.now(),
  };
  writeUnsettledPayment(markKey, mark);
  const { data, result } = await callFiado("registerFiadoPayment", payload, "payment", {}, { unknownMessage: FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE });
  if (result?.outcomeUnknown) {
    // Asked at once: a payment the cloud took though its answer was lost is a payment done.
    const settled = await settleUnsettledPayment(mark, id);
    if (settled.outcome !== "recorded") {
      return result;
    }
    writeUnsettledPayment(markKey, null);
    await markShiftAfterCredit(session);
    return recordedPaymentAnswer(settled.payment, id, { recoveredAfterLostAnswer: true });
  }
  writeUnsettledPayment(markKey, null);
  if (result) {
    return result;
  }
  await markShiftAfterCredit(session);
  return {
    ok: true,
    cobroId: text(data.cobroId),
    cashSaleId: text(data.cashSaleId),
    clienteId: text(data.clienteId) || id,
    clienteNombreSnapshot: text(data.clienteNombreSnapshot),
    tipoPago: text(data.tipoPago).toLowerCase() || payload.tipoPago || "efectivo",
    pagoEfectivo: money(data.pagoEfectivo),
    pagoVirtual: money(data.pagoVirtual),
    totalCobrado: money(data.totalCobrado),
    aplicaciones: Array.isArray(data.aplicaciones) ? data.aplicaciones : [],
  };
}
