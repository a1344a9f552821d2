// Credit customers of a desktop-offline session: the credit service's eight operations served
// from the local records. Each takes the session first, then the service's own arguments, and
// answers the service's result objects, so the screens never know which side served them.
// Save, remove, sale and payment answer every failure as { ok: false, error }; the lists and the
// ledger let a session without business or a database error reject, as the screens expect.

import { addOfflineAuditEntry, createLocalId } from "../core/storage/db.js";
import {
  FIADO_NAME_MAX,
  cleanFiadoText,
  createLocalFiadoSaleAtomic,
  fiadoNameSearchForm,
  findLocalFiadoClientByName,
  fiadoSessionActor,
  getLocalFiadoClient,
  listLocalFiadoClients,
  listLocalFiadoPaymentsByClient,
  listLocalFiadoSales,
  listLocalFiadoSalesByClient,
  putLocalFiadoClientRecord,
  registerLocalFiadoPaymentAtomic,
} from "./fiado_local_repository.js";
import { normalizeFiadoId } from "../cash_figures/closure_records.js";
import { resolveActingSession } from "../core/session/acting_session.js";
import { readTypedMoney, roundCreditCents } from "../core/money.js";
import { getEmployeeOfflineShiftState } from "../shifts/shifts.js";
import { text } from "../core/values.js";

export const FIADO_OPEN_STATES = Object.freeze(["pendiente", "parcial"]);
const CLIENT_NOTES_MAX = 500;

const NO_BUSINESS_MESSAGE = "Sesion offline sin negocio valido para FIADO.";
const OWNER_ONLY_MESSAGE = "Solo el empleador puede gestionar clientes FIADO.";
const NO_SALE_RIGHT_MESSAGE = "No tienes permisos para registrar ventas FIADO.";
const NO_PAYMENT_RIGHT_MESSAGE = "No tienes permisos para registrar cobros FIADO.";
const NO_SHIFT_MESSAGE = "El empleador no inicio tu turno.";
const CLIENT_NOT_FOUND_MESSAGE = "Cliente FIADO no encontrado.";
const DUPLICATE_RECORD_MESSAGE = "Ya existe un cliente FIADO con esos datos.";

export const FIADO_MESSAGES = Object.freeze({
  nameRequired: "El nombre del cliente FIADO es obligatorio.",
  invalidClientId: "Cliente FIADO invalido.",
  ticketMissing: "No se pudo generar ticketId para FIADO.",
  clientMissing: "Debes seleccionar un cliente FIADO.",
  itemsMissing: "No hay items para registrar en FIADO.",
  invalidLimit: "El limite de credito debe ser un importe valido.",
});

const MANAGER_ROLES = new Set(["empleador", "owner"]);
const SELLER_ROLES = new Set(["empleador", "owner", "empleado"]);

// A refusal that the operation answers with its own message.
class FiadoRefusal extends Error {}

function refuse(message) {
  throw new FiadoRefusal(message);
}

function numberOr(value, fallback) {
  const number = Number(value);
  return value !== undefined && value !== null && value !== "" && Number.isFinite(number) ? number : fallback;
}

function requireBusiness(session) {
  const actor = fiadoSessionActor(session);
  if (!actor.businessId) {
    refuse(NO_BUSINESS_MESSAGE);
  }
  return actor;
}

function requireManager(session) {
  const actor = requireBusiness(session);
  if (!MANAGER_ROLES.has(actor.actorRole)) {
    refuse(OWNER_ONLY_MESSAGE);
  }
  return actor;
}

function requireSeller(session, deniedMessage) {
  const actor = requireBusiness(session);
  if (!SELLER_ROLES.has(actor.actorRole)) {
    refuse(deniedMessage);
  }
  if (actor.actorRole === "empleado" && !getEmployeeOfflineShiftState(session).active) {
    refuse(NO_SHIFT_MESSAGE);
  }
  return actor;
}

const SESSION_EXPIRED_MESSAGE = "Sesion expirada. Inicia sesion nuevamente.";

// The records act as the device's stored session, whatever session is handed to them (page code
// can hand in any): one handed in stands only when it names the stored one, and then with the
// stored account's role. The handed session's own checks run first, so its refusals keep their
// messages.
async function actingFiadoSession(given) {
  const acting = await resolveActingSession(given && typeof given === "object" ? given : null);
  if (!acting) {
    refuse(SESSION_EXPIRED_MESSAGE);
  }
  return acting;
}

function isConstraintError(error) {
  return error?.name === "ConstraintError";
}

// The answer of a failed save, remove, sale or payment: logged, then told to the user.
function failure(logLabel, fallback, error) {
  console.error(logLabel, error?.message ?? error);
  if (isConstraintError(error)) {
    return { ok: false, error: DUPLICATE_RECORD_MESSAGE };
  }
  return { ok: false, error: text(error?.message) || fallback };
}

async function writeAudit(actor, eventType, details) {
  // Both names of the type and the actor, so every reader of the journal finds them.
  try {
    await addOfflineAuditEntry({
      businessId: actor.businessId,
      type: eventType,
      eventType,
      actorId: actor.actorId,
      actorUserId: actor.actorId,
      actorRole: actor.actorRole,
      actorDisplayName: actor.actorName,
      details,
    });
  } catch (error) {
    // The client change is already stored; a lost journal line must not report it as failed.
    console.warn("No se pudo registrar auditoria FIADO local:", error?.message ?? error);
  }
}

// ---------------------------------------------------------------------------------------------
// Views.

export function localFiadoClientView(client) {
  const source = client ?? {};
  return {
    idCliente: text(source.idCliente) || text(source.id),
    nombre: text(source.nombre),
    activo: source.activo !== false,
    observaciones: text(source.observaciones),
    limiteCredito: numberOr(source.limiteCredito, 0),
    deudaActual: numberOr(source.deudaActual, 0),
    createdAt: source.createdAt ?? "",
    updatedAt: source.updatedAt ?? "",
  };
}

export function localFiadoSaleView(sale) {
  const source = sale ?? {};
  return {
    ...source,
    fiadoSaleId: text(source.fiadoSaleId) || text(source.id),
    ticketId: text(source.ticketId),
    clienteId: text(source.clienteId),
    clienteNombreSnapshot: text(source.clienteNombreSnapshot),
    total: numberOr(source.total, 0),
    totalCost: numberOr(source.totalCost, 0),
    gananciaReal: numberOr(source.gananciaReal, 0),
    saldoPendiente: numberOr(source.saldoPendiente, 0),
    estado: text(source.estado).toLowerCase() || "pendiente",
    // Lists show the number of lines of a local sale.
    itemsCount: Array.isArray(source.itemsSnapshot) ? source.itemsSnapshot.length : 0,
  };
}

function localCashRow(sale) {
  const view = localFiadoSaleView(sale);
  return {
    ...view,
    id: view.fiadoSaleId,
    userId: text(view.usuarioUidVenta),
    username: text(view.usuarioNombreVenta) || "-",
    tipoPago: "fiado",
    pagoEfectivo: 0,
    pagoVirtual: 0,
    cajaCerrada: false,
    isFiado: true,
    recordType: "fiado",
    synced: false,
  };
}

function isOpen(sale) {
  return FIADO_OPEN_STATES.includes(text(sale?.estado).toLowerCase() || "pendiente");
}

// ---------------------------------------------------------------------------------------------
// Clients.

export async function listFiadoClientsLocalProvider(given, { includeInactive = false } = {}) {
  requireBusinessForRead(given);
  const { businessId } = requireBusinessForRead(await actingFiadoSession(given));
  const clients = await listLocalFiadoClients(businessId, { includeInactive: includeInactive === true });
  return { ok: true, clients: clients.map(localFiadoClientView).filter((client) => client.idCliente && client.nombre) };
}

// Reads reject without a business (the screens show the rejection as their error).
function requireBusinessForRead(session) {
  const actor = fiadoSessionActor(session);
  if (!actor.businessId) {
    throw new Error(NO_BUSINESS_MESSAGE);
  }
  return actor;
}

function parseCreditLimit(value) {
  if (value === undefined || value === null || (typeof value === "string" && value.trim() === "")) {
    return 0;
  }
  // A limit handed as text reads as typed money: "2.300" is two thousand three hundred.
  const number = readTypedMoney(value);
  if (!Number.isFinite(number) || number < 0) {
    refuse(FIADO_MESSAGES.invalidLimit);
  }
  return roundCreditCents(number);
}

export async function saveFiadoClientLocalProvider(given, input = {}) {
  try {
    requireManager(given);
    const session = await actingFiadoSession(given);
    const actor = requireManager(session);
    const source = input && typeof input === "object" ? input : {};
    const nombre = cleanFiadoText(source.nombre, FIADO_NAME_MAX);
    if (!nombre) {
      refuse(FIADO_MESSAGES.nameRequired);
    }
    const limiteCredito = parseCreditLimit(source.limiteCredito);
    const requestedId = normalizeFiadoId(source.idCliente) || normalizeFiadoId(source.id);
    let existing = null;
    if (requestedId) {
      existing = await getLocalFiadoClient(requestedId);
      if (!existing) {
        refuse(CLIENT_NOT_FOUND_MESSAGE);
      }
      if (text(existing.businessId) !== actor.businessId) {
        refuse("El cliente FIADO no pertenece a este negocio.");
      }
    }
    // The same name with other capitals or accents is the same client; the client itself is
    // not its own duplicate.
    const sameName = await findLocalFiadoClientByName(actor.businessId, nombre);
    if (sameName && sameName.id !== existing?.id) {
      refuse("Ya existe un cliente FIADO con ese nombre.");
    }
    const now = Date.now();
    const activo = source.activo !== false;
    const clientId = existing?.id ?? createLocalId("fiado_client");
    const base = existing ?? {};
    const { id: _ignoredId, businessId: _ignoredBusiness, deudaActual: _ignoredDebt, ...overlay } = source;
    const stored = await putLocalFiadoClientRecord({
      ...base,
      ...overlay,
      id: clientId,
      idCliente: text(existing?.idCliente) || clientId,
      businessId: actor.businessId,
      nombre,
      normalizedName: fiadoNameSearchForm(nombre),
      observaciones: cleanFiadoText(source.observaciones ?? base.observaciones, CLIENT_NOTES_MAX),
      limiteCredito,
      deudaActual: existing ? roundCreditCents(existing.deudaActual) : 0,
      activo,
      activeKey: activo ? 1 : 0,
      createdAt: existing ? (existing.createdAt ?? now) : now,
      createdBy: existing ? (existing.createdBy ?? actor.actorId) : actor.actorId,
      updatedAt: now,
      updatedBy: actor.actorId,
      sourceMode: "desktop_offline",
    });
    await writeAudit(actor, existing ? "fiado_client_updated" : "fiado_client_created", {
      clientId: stored.id,
      clientName: stored.nombre,
      active: stored.activo,
      creditLimit: stored.limiteCredito,
      currentDebt: stored.deudaActual,
    });
    return { ok: true, idCliente: stored.idCliente, client: localFiadoClientView(stored) };
  } catch (error) {
    return failure("No se pudo guardar cliente FIADO local:", "No se pudo guardar el cliente FIADO localmente.", error);
  }
}

export async function deleteFiadoClientLocalProvider(given, idCliente) {
  try {
    requireManager(given);
    const session = await actingFiadoSession(given);
    const actor = requireManager(session);
    const clientId = normalizeFiadoId(idCliente);
    if (!clientId) {
      refuse(FIADO_MESSAGES.invalidClientId);
    }
    const client = await getLocalFiadoClient(clientId);
    if (!client || text(client.businessId) !== actor.businessId) {
      refuse(CLIENT_NOT_FOUND_MESSAGE);
    }
    if (Math.round(roundCreditCents(client.deudaActual) * 100) > 0) {
      refuse("No puedes eliminar un cliente con deuda pendiente.");
    }
    // The record stays, inactive: its sales and payments still name it.
    const stored = await putLocalFiadoClientRecord({ ...client, activo: false, activeKey: 0, updatedAt: Date.now(), updatedBy: actor.actorId });
    await writeAudit(actor, "fiado_client_deactivated", {
      clientId: stored.id,
      clientName: stored.nombre,
      active: false,
      creditLimit: stored.limiteCredito,
      currentDebt: stored.deudaActual,
    });
    return { ok: true, idCliente: text(stored.idCliente) || stored.id, deactivated: true };
  } catch (error) {
    return failure("No se pudo desactivar cliente FIADO local:", "No se pudo eliminar el cliente FIADO localmente.", error);
  }
}

// ---------------------------------------------------------------------------------------------
// Credit sales and payments.

export async function createFiadoSaleLocalProvider(given, { ticketId, clienteId, saleItems, createdAt = "" } = {}) {
  try {
    requireSeller(given, NO_SALE_RIGHT_MESSAGE);
    const session = await actingFiadoSession(given);
    requireSeller(session, NO_SALE_RIGHT_MESSAGE);
    if (!text(ticketId)) {
      refuse(FIADO_MESSAGES.ticketMissing);
    }
    if (!text(clienteId)) {
      refuse(FIADO_MESSAGES.clientMissing);
    }
    if (!Array.isArray(saleItems) || saleItems.length === 0) {
      refuse(FIADO_MESSAGES.itemsMissing);
    }
    const sale = await createLocalFiadoSaleAtomic({
      session,
      clientId: clienteId,
      ticketId,
      cartItems: saleItems,
      createdAt: text(createdAt) || undefined,
    });
    return {
      ok: true,
      fiadoSaleId: text(sale.fiadoSaleId) || text(sale.id),
      ticketId: text(sale.ticketId),
      clienteId: text(sale.clienteId),
      clienteNombreSnapshot: text(sale.clienteNombreSnapshot),
      total: numberOr(sale.total, 0),
      saldoPendiente: numberOr(sale.saldoPendiente, numberOr(sale.total, 0)),
      estado: text(sale.estado).toLowerCase() || "pendiente",
      itemsCount: numberOr(sale.itemsCount, 0),
      idempotent: sale.idempotent === true,
      profit: numberOr(sale.gananciaReal, 0),
    };
  } catch (error) {
    return failure("No se pudo registrar venta FIADO local:", "No se pudo registrar la venta FIADO localmente.", error);
  }
}

export async function registerFiadoPaymentLocalProvider(
  given,
  { clienteId, aplicaciones, tipoPago, pagoEfectivo, pagoVirtual, observaciones = "" } = {},
) {
  try {
    requireSeller(given, NO_PAYMENT_RIGHT_MESSAGE);
    const session = await actingFiadoSession(given);
    requireSeller(session, NO_PAYMENT_RIGHT_MESSAGE);
    const payment = await registerLocalFiadoPaymentAtomic({
      session,
      clientId: clienteId,
      applications: aplicaciones,
      paymentType: tipoPago,
      cashAmount: pagoEfectivo,
      virtualAmount: pagoVirtual,
      notes: observaciones,
    });
    return {
      ok: true,
      cobroId: payment.cobroId,
      cashSaleId: payment.cashSaleId,
      clienteId: payment.clienteId,
      clienteNombreSnapshot: payment.clienteNombreSnapshot,
      tipoPago: payment.tipoPago,
      pagoEfectivo: payment.pagoEfectivo,
      pagoVirtual: payment.pagoVirtual,
      totalCobrado: payment.totalCobrado,
      aplicaciones: payment.aplicaciones,
      totalCostAplicado: payment.totalCostAplicado,
      gananciaAplicada: payment.gananciaAplicada,
      itemsCountAplicado: payment.itemsCountAplicado,
    };
  } catch (error) {
    return failure("No se pudo registrar cobro FIADO local:", "No se pudo registrar el cobro FIADO localmente.", error);
  }
}

// ---------------------------------------------------------------------------------------------
// Open sales and the ledger.

export async function getOpenFiadoByClientLocalProvider(given, clienteId) {
  requireBusinessForRead(given);
  const { businessId } = requireBusinessForRead(await actingFiadoSession(given));
  const clientId = normalizeFiadoId(clienteId);
  if (!clientId) {
    return { ok: false, error: FIADO_MESSAGES.clientMissing, sales: [] };
  }
  const sales = await listLocalFiadoSalesByClient(businessId, clientId, { states: FIADO_OPEN_STATES });
  return { ok: true, sales: sales.map(localFiadoSaleView) };
}

export async function getOpenFiadoSalesLocalProvider(given, { scope = "all", sessionRole = "" } = {}) {
  requireBusinessForRead(given);
  const session = await actingFiadoSession(given);
  const actor = requireBusinessForRead(session);
  // Only an owner may name the role it reads as.
  const role = (actor.actorRole === "empleador" && text(sessionRole).toLowerCase()) || actor.actorRole;
  const effectiveScope = role === "empleador" ? text(scope).toLowerCase() || "all" : "mine";
  const userId = text(session?.userId) || text(session?.uid);
  const open = (await listLocalFiadoSales(actor.businessId)).filter(isOpen);
  const kept = effectiveScope === "mine" ? open.filter((sale) => text(sale.usuarioUidVenta) === userId) : open;
  return { ok: true, sales: kept.map(localCashRow) };
}

function wholeAtLeast(value, minimum, fallback) {
  const number = Math.trunc(numberOr(value, fallback));
  return Math.max(minimum, number);
}

export function fiadoLedgerPageSize(value) {
  const size = Math.trunc(numberOr(value, 0)) || 20;
  return Math.min(60, Math.max(5, size));
}

function timeOf(value) {
  if (typeof value === "number") {
    return value;
  }
  const parsed = Date.parse(text(value));
  return Number.isFinite(parsed) ? parsed : 0;
}

function sumCents(values) {
  return values.reduce((sum, value) => sum + Math.round(roundCreditCents(value) * 100), 0) / 100;
}

export async function getFiadoClientLedgerLocalProvider(given, { clienteId, offset = 0, pageSize = 20 } = {}) {
  requireBusinessForRead(given);
  const { businessId } = requireBusinessForRead(await actingFiadoSession(given));
  const clientId = normalizeFiadoId(clienteId);
  if (!clientId) {
    return { ok: false, error: FIADO_MESSAGES.clientMissing, events: [] };
  }
  const [client, sales, payments] = await Promise.all([
    getLocalFiadoClient(clientId),
    listLocalFiadoSalesByClient(businessId, clientId),
    listLocalFiadoPaymentsByClient(businessId, clientId),
  ]);
  if (!client || text(client.businessId) !== businessId) {
    return { ok: false, error: CLIENT_NOT_FOUND_MESSAGE, events: [] };
  }
  const events = [
    ...sales.map((sale, order) => ({
      eventId: `compra:${sale.id}`,
      kind: "compra",
      createdAt: text(sale.createdAt),
      compra: localFiadoSaleView(sale),
      rank: 0,
      order,
    })),
    ...payments.map((payment, order) => ({
      eventId: `pago:${payment.id}`,
      kind: "pago",
      createdAt: text(payment.createdAt),
      pago: payment,
      rank: 1,
      order,
    })),
  ];
  // Newest first; at the same moment a purchase comes before its payment.
  events.sort((a, b) => timeOf(b.createdAt) - timeOf(a.createdAt) || a.rank - b.rank || a.order - b.order);
  const start = wholeAtLeast(offset, 0, 0);
  const size = fiadoLedgerPageSize(pageSize);
  const page = events.slice(start, start + size).map(({ rank: _rank, order: _order, ...event }) => event);
  const nextOffset = start + page.length < events.length ? start + page.length : null;
  return {
    ok: true,
    client: localFiadoClientView(client),
    summary: {
      totalComprado: sumCents(sales.map((sale) => sale.total)),
      totalCobrado: sumCents(payments.map((payment) => payment.totalCobrado)),
      deudaActual: numberOr(client.deudaActual, 0),
      comprasCount: sales.length,
      pagosCount: payments.length,
      comprasPendientes: sales.filter(isOpen).length,
    },
    page: { offset: start, pageSize: size, returned: page.length, totalEvents: events.length, nextOffset },
    events: page,
  };
}
