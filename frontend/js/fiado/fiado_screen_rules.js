// Rules of the credit customer screens that need no page: reading a typed credit limit, ticket
// and payment type labels, merging a ledger page into what the overlay shows (dropping a page of
// another client), the ledger's PDF record, and spreading a payment over open credit sales.
// Amounts are decided in whole cents (money.js), never on floating-point values.

import { centsToAmount, parseTypedAmountToCents, round2, toCents, TYPED_MONEY_HINT, typedMoneyHint } from "../core/money.js";
import { formatCurrency, formatDateForTable, normalizeDate } from "../panel/panel_format.js";
import { isRecord, text } from "../core/values.js";

export const FIADO_CLIENT_LEDGER_PAGE_SIZE = 20;
const INVALID_CREDIT_LIMIT_TEXT = "El limite de credito debe ser un importe valido.";
export const INVALID_CREDIT_LIMIT_MESSAGE = `${INVALID_CREDIT_LIMIT_TEXT} ${TYPED_MONEY_HINT}`;
export const MIXED_NEEDS_BOTH_MESSAGE = "El cobro mixto requiere importes en efectivo y virtual.";
export const MIXED_CASH_INVALID_MESSAGE = "La parte en efectivo del pago mixto es invalida.";
export const INVALID_COLLECTION_AMOUNT_MESSAGE = "Ingresa un monto valido para cobrar FIADO.";

// ---------------------------------------------------------------------------------------------
// Credit limit typed in the client form.

/**
 * The limit typed in the form: empty is 0 (no limit); typed money is the amount ("5000",
 * "2500,50", and "2.300" or "1.500,50" with thousands points); anything else (a negative, "1e3",
 * letters, "1.500,5") is refused with how to write it, rather than taken as "no limit".
 * Answers { ok: true, limit } or { ok: false, error }.
 */
export function readFiadoCreditLimitInput(value, { badInput = false } = {}) {
  if (badInput) {
    return { ok: false, error: INVALID_CREDIT_LIMIT_MESSAGE };
  }
  const typed = text(value);
  if (typed === "") {
    return { ok: true, limit: 0 };
  }
  const cents = parseTypedAmountToCents(typed);
  if (cents === null) {
    return { ok: false, error: `${INVALID_CREDIT_LIMIT_TEXT} ${typedMoneyHint(typed)}` };
  }
  return { ok: true, limit: centsToAmount(cents) };
}

/** The limit shown when editing a client: two decimals above 0, else empty (no limit). */
export function fiadoCreditLimitFieldValue(limit) {
  const cents = toCents(limit);
  return cents > 0 ? (cents / 100).toFixed(2) : "";
}

// ---------------------------------------------------------------------------------------------
// Labels.

export function resolveFiadoTicketCompactLabel(ticketId, saleId = "") {
  const id = text(ticketId) || text(saleId);
  if (!id) {
    return "Ticket -";
  }
  const parts = id.split("_").filter((part) => part !== "");
  const last = parts[parts.length - 1] ?? "";
  const tail = last.length >= 6 ? last.slice(-10) : id.slice(-10);
  return `Ticket ${tail}`;
}

export function fiadoPaymentTypeLabel(type) {
  switch (text(type).toLowerCase()) {
    case "efectivo":
      return "EFECTIVO";
    case "virtual":
      return "VIRTUAL";
    case "mixto":
      return "MIXTO";
    default:
      return "SIN ESPECIFICAR";
  }
}

export function formatFiadoDate(value) {
  return normalizeDate(value) ? formatDateForTable(value) : "-";
}

export function shortenFiadoId(id, keep) {
  const value = text(id);
  return value.length > keep ? `...${value.slice(-keep)}` : value;
}

// ---------------------------------------------------------------------------------------------
// Ledger state.

export function emptyFiadoClientDetailState() {
  return {
    clientId: "",
    clientName: "",
    client: null,
    summary: null,
    events: [],
    nextOffset: null,
    totalEvents: 0,
    loadedAt: "",
    lastError: "",
  };
}

/**
 * Whether an answered ledger page belongs to the client the overlay shows now. A page asked for
 * one client can arrive after the owner opened another; it is dropped, never drawn under the
 * other client's name.
 */
export function isFiadoLedgerPageForClient(state, requestedClientId, answer) {
  const shown = text(state?.clientId);
  if (!shown || shown !== text(requestedClientId)) {
    return false;
  }
  const answeredId = text(answer?.client?.idCliente);
  return !answeredId || answeredId === shown;
}

/** The state after a good page: the first page replaces the events, a further one appends new ones. */
export function mergeFiadoLedgerPage(state, answer, { reset = false, now = new Date() } = {}) {
  const incoming = Array.isArray(answer?.events) ? answer.events : [];
  let events;
  if (reset) {
    events = [...incoming];
  } else {
    const seen = new Set(state.events.map((event) => text(event?.eventId)).filter(Boolean));
    events = [...state.events];
    for (const event of incoming) {
      const eventId = text(event?.eventId);
      if (eventId && seen.has(eventId)) {
        continue;
      }
      if (eventId) {
        seen.add(eventId);
      }
      events.push(event);
    }
  }
  const page = isRecord(answer?.page) ? answer.page : {};
  const next = page.nextOffset;
  const client = isRecord(answer?.client) ? answer.client : state.client;
  return {
    ...state,
    client,
    clientName: text(client?.nombre) || state.clientName,
    summary: isRecord(answer?.summary) ? answer.summary : state.summary,
    events,
    nextOffset: typeof next === "number" && Number.isFinite(next) && next >= 0 ? Math.trunc(next) : null,
    totalEvents: Math.max(0, Math.trunc(Number(page.totalEvents) || 0)),
    loadedAt: now.toISOString(),
    lastError: "",
  };
}

// ---------------------------------------------------------------------------------------------
// Ledger PDF.

function ledgerDebt(state) {
  const summaryDebt = state.summary?.deudaActual;
  if (summaryDebt !== undefined && summaryDebt !== null) {
    return summaryDebt;
  }
  return state.client?.deudaActual ?? 0;
}

export function fiadoLedgerDebt(state) {
  return ledgerDebt(state);
}

export function buildFiadoClientDetailPdfRequest(state, { now = new Date() } = {}) {
  const summary = state.summary ?? {};
  const loaded = state.events.length;
  const total = Math.max(loaded, state.totalEvents);
  const rows = state.events.map((event) => {
    if (text(event?.kind).toLowerCase() === "pago") {
      const payment = event.pago ?? {};
      return [
        "PAGO",
        formatFiadoDate(event.createdAt || payment.createdAt),
        shortenFiadoId(payment.cobroId || payment.id, 24),
        fiadoPaymentTypeLabel(payment.tipoPago),
        text(payment.usuarioNombreCobro) || "-",
        formatCurrency(payment.totalCobrado),
        "-",
      ];
    }
    const sale = event?.compra ?? {};
    return [
      "COMPRA",
      formatFiadoDate(event?.createdAt || sale.createdAt),
      resolveFiadoTicketCompactLabel(sale.ticketId, sale.fiadoSaleId || sale.id),
      text(sale.estado).toUpperCase() || "PENDIENTE",
      text(sale.usuarioNombreVenta) || "-",
      formatCurrency(sale.total),
      formatCurrency(sale.saldoPendiente),
    ];
  });
  return {
    reportType: "fiado_client_detail",
    fileNameCategory: "fiado",
    title: "Detalle FIADO por cliente",
    generatedAtIso: now.toISOString(),
    metadata: [
      { label: "Cliente", value: text(state.client?.nombre) || text(state.clientName) || "-" },
      { label: "ID Cliente", value: text(state.client?.idCliente) || text(state.clientId) || "-" },
    ],
    summaryCards: [
      { label: "Deuda actual", value: formatCurrency(ledgerDebt(state)) },
      { label: "Total comprado", value: formatCurrency(summary.totalComprado) },
      { label: "Total cobrado", value: formatCurrency(summary.totalCobrado) },
      { label: "Compras / Pagos", value: `${Number(summary.comprasCount) || 0} / ${Number(summary.pagosCount) || 0}` },
    ],
    notes:
      loaded < total
        ? [`Se exportan ${loaded} de ${total} movimientos. Carga mas y vuelve a exportar para incluir todo.`]
        : [],
    warnings: [],
    tables: [
      {
        title: "Movimientos FIADO",
        columns: ["Tipo", "Fecha", "Referencia", "Estado / Pago", "Usuario", "Total", "Saldo"],
        rows,
      },
    ],
  };
}

// ---------------------------------------------------------------------------------------------
// Collection.

function saleTime(sale) {
  return normalizeDate(sale?.createdAt)?.getTime() ?? Number.NEGATIVE_INFINITY;
}

/**
 * The applications of a payment: the ticked sales oldest first (a sale without a readable time
 * counts as the oldest), each taking what it owes until the amount is spent. In whole cents.
 */
export function buildFiadoApplicationsForPayment(selectedSales, amount) {
  const ordered = (Array.isArray(selectedSales) ? selectedSales : [])
    .map((sale, index) => ({ sale, index, time: saleTime(sale) }))
    .sort((a, b) => a.time - b.time || a.index - b.index);
  let remainder = toCents(round2(amount));
  const applications = [];
  for (const { sale } of ordered) {
    if (!(remainder > 0)) {
      break;
    }
    const balance = toCents(sale?.saldoPendiente);
    if (balance <= 0) {
      continue;
    }
    const applied = Math.min(balance, remainder);
    applications.push({ fiadoSaleId: text(sale?.fiadoSaleId) || text(sale?.id), montoAplicado: centsToAmount(applied) });
    remainder -= applied;
  }
  return applications;
}

/** Sum of the balances of the given sales, in whole cents. */
export function fiadoBalancesCents(sales) {
  return (Array.isArray(sales) ? sales : []).reduce((sum, sale) => sum + Math.max(0, toCents(sale?.saldoPendiente)), 0);
}

// A field of the dialog in whole cents: empty is 0; typed money as every money field reads it
// ("1.500" is fifteen hundred, never 1.50); null for a text that reads as no amount. A number
// (handed by a caller, not a field) keeps the fixed two-decimal rounding.
function fieldCents(value) {
  if (typeof value === "number") {
    const rounded = round2(value);
    return Number.isFinite(rounded) ? Math.round(rounded * 100) : null;
  }
  const typed = text(value);
  return typed === "" ? 0 : parseTypedAmountToCents(typed);
}

function withHint(message, value) {
  return text(value) === "" ? message : `${message} ${typedMoneyHint(text(value))}`;
}

/**
 * The parts of a collection from the dialog's fields: { ok, amountCents, cashCents, virtualCents }
 * or { ok: false, error }. A mixed payment needs both parts, so its cash part must be above 0
 * and below the amount.
 */
export function resolveFiadoPaymentParts({ type, amount, cashPart, selectedTotalCents }) {
  const amountCents = fieldCents(amount);
  if (amountCents === null) {
    return { ok: false, error: withHint(INVALID_COLLECTION_AMOUNT_MESSAGE, amount) };
  }
  if (amountCents <= 0) {
    return { ok: false, error: INVALID_COLLECTION_AMOUNT_MESSAGE };
  }
  if (amountCents > selectedTotalCents) {
    return { ok: false, error: "El monto supera el saldo pendiente seleccionado." };
  }
  if (type === "virtual") {
    return { ok: true, amountCents, cashCents: 0, virtualCents: amountCents };
  }
  if (type === "mixto") {
    const cashCents = fieldCents(cashPart);
    if (cashCents === null) {
      return { ok: false, error: withHint(MIXED_CASH_INVALID_MESSAGE, cashPart) };
    }
    if (text(cashPart) === "" || cashCents < 0 || cashCents > amountCents) {
      return { ok: false, error: MIXED_CASH_INVALID_MESSAGE };
    }
    if (cashCents === 0 || cashCents === amountCents) {
      return { ok: false, error: MIXED_NEEDS_BOTH_MESSAGE };
    }
    return { ok: true, amountCents, cashCents, virtualCents: amountCents - cashCents };
  }
  return { ok: true, amountCents, cashCents: amountCents, virtualCents: 0 };
}

/** The "Parte virtual" preview, in cents. */
export function previewFiadoVirtualCents({ type, amount, cashPart }) {
  const amountCents = fieldCents(amount);
  if (amountCents === null || amountCents <= 0) {
    return 0;
  }
  if (type === "virtual") {
    return amountCents;
  }
  if (type !== "mixto") {
    return 0;
  }
  const cash = fieldCents(cashPart);
  const held = cash === null ? 0 : Math.min(Math.max(cash, 0), amountCents);
  return amountCents - held;
}
