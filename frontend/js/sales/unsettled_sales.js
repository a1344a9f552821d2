// Checkout tickets of a cloud session whose answer never came, or has not come yet. Each is kept
// in local storage under a key of its own from before it is sent until a definite answer, so a
// reload, a second tab or a restart of the program finds it. Before another sale is charged the
// earlier ticket is settled by sending it again exactly as it was (the same ticket id, and for a
// stock sale the same sale id): the cloud records a ticket once, so the answer says whether it
// holds the sale without ever recording it twice. The person is then told what was found.

import { hasSignedInCloudUser } from "../core/cloud/cloud_sdk.js";
import { createFiadoSale, describeFiadoCallableError } from "../fiado/fiado.js";
import { formatCurrency } from "../panel/panel_format.js";
import { chargeCompositeSale, createSaleOperationId } from "./sales.js";
import { isRecord, text } from "../core/values.js";

export const UNSETTLED_SALE_STORAGE_KEY = "kestrova_unsettled_sale_v1";

export const UNSETTLED_SALE_WRITE_FAILED_MESSAGE =
  "No se pudo guardar la venta en este equipo antes de enviarla. Libera espacio local y vuelve a intentar.";
export const CURRENT_SALE_NOT_CHARGED_MESSAGE = "La venta actual no se cobro: revisa el carrito y confirma de nuevo para cobrarla.";

export const SETTLEMENT_RECORDED = "recorded";
export const SETTLEMENT_NOT_RECORDED = "not_recorded";
export const SETTLEMENT_UNKNOWN = "unknown";

const FIADO_KIND = "fiado";
const SALE_KIND = "venta";

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function entryKey(ticketId) {
  return `${UNSETTLED_SALE_STORAGE_KEY}::${ticketId}`;
}

function copyOf(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function isUnsettledSale(value) {
  return (
    isRecord(value) &&
    text(value.ticketId) !== "" &&
    text(value.tenantId) !== "" &&
    (value.kind === FIADO_KIND || value.kind === SALE_KIND) &&
    Array.isArray(value.items) &&
    value.items.length > 0
  );
}

// What the person asked for, without the cash handed over: a changed amount handed over or change
// given is the same sale, while another cart, total, split, payment type or client is not.
export function unsettledSaleIntentKey({ type, items, payload, total, clienteId = "" }) {
  const source = isRecord(payload) ? payload : {};
  return JSON.stringify({
    type: text(type),
    items: (Array.isArray(items) ? items : []).map((line) => [
      text(line?.saleItemId),
      text(line?.barcode),
      line?.quantity ?? null,
      line?.quantityGrams ?? null,
      line?.price ?? null,
    ]),
    total: Math.round(Number(total || 0) * 100),
    cash: Math.round(Number(source.pagoEfectivo || 0) * 100),
    virtual: Math.round(Number(source.pagoVirtual || 0) * 100),
    clienteId: text(clienteId) || text(source.clienteId),
  });
}

/** A new ticket's record, made before it is sent. */
export function buildUnsettledSale({ type, ticketId, tenantId, userId, items, payload, pricing = null, total, intentKey }) {
  const fiado = type === FIADO_KIND;
  const record = {
    kind: fiado ? FIADO_KIND : SALE_KIND,
    ticketId: text(ticketId),
    tenantId: text(tenantId),
    userId: text(userId),
    total: Math.round(Number(total || 0) * 100) / 100,
    items: copyOf(items),
    intentKey: text(intentKey),
    createdAt: new Date().toISOString(),
  };
  if (fiado) {
    record.client = { id: text(payload?.clienteId), name: text(payload?.clienteNombre) };
  } else {
    // The stock sale's id is fixed with the ticket, so every send of this ticket is one sale.
    record.saleOperationId = createSaleOperationId();
    record.payment = copyOf(payload);
    record.pricing = isRecord(pricing) ? copyOf(pricing) : null;
  }
  return record;
}

/** Keeps the record on the device; throws when local storage refuses it. */
export function keepUnsettledSale(record) {
  const store = storage();
  if (!store) {
    throw new Error("Almacenamiento local no disponible.");
  }
  store.setItem(entryKey(record.ticketId), JSON.stringify(record));
}

export function dropUnsettledSale(ticketId) {
  try {
    storage()?.removeItem(entryKey(text(ticketId)));
  } catch (error) {
    console.warn("No se pudo borrar la venta pendiente de confirmar:", error?.message ?? error);
  }
}

/** The kept tickets of a business and seller, oldest first. */
export function listUnsettledSales({ tenantId, userId }) {
  const store = storage();
  if (!store) {
    return [];
  }
  const prefix = `${UNSETTLED_SALE_STORAGE_KEY}::`;
  const found = [];
  for (let index = 0; index < store.length; index += 1) {
    const key = store.key(index);
    if (!key || !key.startsWith(prefix)) {
      continue;
    }
    let value = null;
    try {
      value = JSON.parse(store.getItem(key) ?? "null");
    } catch {
      value = null;
    }
    if (isUnsettledSale(value) && value.tenantId === text(tenantId) && text(value.userId) === text(userId)) {
      found.push(value);
    }
  }
  return found.sort((a, b) => text(a.createdAt).localeCompare(text(b.createdAt)));
}

/** Sends the ticket as it was first sent. */
export function sendUnsettledSale(record, { onProgress } = {}) {
  if (record.kind === FIADO_KIND) {
    return createFiadoSale({
      ticketId: record.ticketId,
      clienteId: record.client?.id,
      clienteNombre: record.client?.name,
      saleItems: record.items,
      createdAt: record.createdAt,
    });
  }
  return chargeCompositeSale(record.items, record.payment, {
    ticketId: record.ticketId,
    saleOperationId: record.saleOperationId,
    pricing: record.pricing,
    onProgress,
  });
}

function needsCloud(record) {
  return (
    record.kind === FIADO_KIND ||
    record.pricing?.usesPricingV3 === true ||
    record.items.some((line) => line?.isPromotion === true)
  );
}

// A send that never reached the back end, or was turned away before it ran, says nothing about an
// earlier send of the same ticket.
function unanswered(record, answer) {
  if (answer?.outcomeUnknown === true || answer?.requiresLogin === true) {
    return true;
  }
  return record.kind === FIADO_KIND && text(answer?.error) === describeFiadoCallableError({ code: "functions/unavailable" }, "createSale");
}

/**
 * What a send of the ticket tells: recorded (the cloud, or the device for an upload later, holds
 * it once), not recorded (the back end refused this very ticket, so no earlier send of it was
 * recorded either) or unknown. `resent` is true when the ticket may have been sent before.
 */
export function settlementOf(record, answer, { resent }) {
  if (answer?.ok === true || answer?.backendConfirmed === true || answer?.stockRecorded === true) {
    return SETTLEMENT_RECORDED;
  }
  if (answer?.outcomeUnknown === true || (resent && unanswered(record, answer))) {
    return SETTLEMENT_UNKNOWN;
  }
  return SETTLEMENT_NOT_RECORDED;
}

function describe(record) {
  const amount = formatCurrency(record.total);
  if (record.kind === FIADO_KIND) {
    return `La venta FIADO anterior de ${amount} a ${text(record.client?.name) || "-"}`;
  }
  return `La venta anterior de ${amount}`;
}

function sentence(value) {
  const trimmed = text(value);
  return !trimmed || /[.!?]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

export function settlementMessage(record, outcome, answer) {
  const ticket = `(ticket ${record.ticketId})`;
  if (outcome === SETTLEMENT_RECORDED) {
    return `${describe(record)} quedo registrada ${ticket}.`;
  }
  if (outcome === SETTLEMENT_NOT_RECORDED) {
    return `${describe(record)} no quedo registrada ${ticket}: ${sentence(answer?.error) || "el servidor la rechazo."}`;
  }
  const amount = formatCurrency(record.total);
  const what = record.kind === FIADO_KIND ? `la venta FIADO anterior de ${amount} a ${text(record.client?.name) || "-"}` : `la venta anterior de ${amount}`;
  return `No se pudo comprobar si ${what} se registro ${ticket}: revisa la conexion y confirma de nuevo.`;
}

/** What the panel tells at start and when the checkout opens while tickets wait. */
export function unsettledSalesNotice(records) {
  if (records.length === 0) {
    return "";
  }
  const amounts = records.map((record) => `${formatCurrency(record.total)} (ticket ${record.ticketId})`).join(", ");
  const noun = records.length === 1 ? "Hay una venta anterior sin respuesta de la nube" : "Hay ventas anteriores sin respuesta de la nube";
  return `${noun}: ${amounts}. Al confirmar la proxima venta se comprueba primero si quedo registrada.`;
}

/** Sends every kept ticket of the seller again and answers what each one found. */
export async function settleUnsettledSales(owner, records = listUnsettledSales(owner)) {
  const findings = [];
  for (const record of records) {
    let answer;
    if (needsCloud(record) && (globalThis.navigator?.onLine === false || !(await hasSignedInCloudUser()))) {
      answer = { ok: false, error: "", outcomeUnknown: true };
    } else {
      try {
        answer = await sendUnsettledSale(record);
      } catch (error) {
        answer = { ok: false, error: text(error?.message), outcomeUnknown: true };
      }
    }
    const outcome = settlementOf(record, answer, { resent: true });
    if (outcome !== SETTLEMENT_UNKNOWN) {
      dropUnsettledSale(record.ticketId);
    }
    findings.push({ record, outcome, answer, message: settlementMessage(record, outcome, answer) });
  }
  return findings;
}
