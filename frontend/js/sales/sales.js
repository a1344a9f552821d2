// Charging a ticket and the uploads of what the cloud did not confirm at the counter.
//
// A ticket is up to two sales sharing one ticket id: a stock sale (product and promotion lines,
// which lowers stock) and a custom sale (free lines, no stock). A cloud session charges the cloud
// first and writes the local copy from its answer; without the cloud the stock sale is written
// locally, unsynced and marked for audit, and uploaded later; a desktop-offline session writes
// everything locally. Before anything is sent, the sale's identity and intent go to a journal in
// local storage, so a page that dies between the cloud's acceptance and the local write can
// finish the sale later without recording it twice (the same idVenta is the cloud's idempotency
// key and the local sale's id).

import { actsOnDesktopOffline, resolveActingSession } from "../core/session/acting_session.js";
import { getCurrentSession } from "../core/session/auth.js";
import {
  callCloudFunction,
  getCloudErrorCode,
  getCloudErrorOwnMessage,
  isCloudOutcomeUnknownError,
  isCloudUnreachableError,
} from "../core/cloud/cloud_functions.js";
import { hasSignedInCloudUser } from "../core/cloud/cloud_sdk.js";
import { STORES } from "../core/config.js";
import {
  getCustomSalePendingByTenantTicket,
  getSaleItemsBySaleId,
  getUnsyncedSalesByKioscoAndUser,
  incrementPendingCustomRetry,
  listPendingCustomSales,
  markCustomSalePendingConfirmedByTicketId,
  markSalesAsSyncedByIds,
  putCustomSale,
  putCustomSalePending,
  requestToPromise,
  runLocalWriteTransaction,
  deleteCustomSalePendingById,
} from "../core/storage/db.js";
import { getProductByKioscoAndBarcode, putProduct } from "../products/product_store.js";
import {
  isDesktopOfflineSession,
  materializeDesktopOfflineProductForRead,
  normalizeDesktopOfflineProductForPersistence,
} from "../catalog/desktop_offline_product_policy.js";
import { resolveSessionIdentity } from "../core/session/identity.js";
import { followProductStock } from "../products/stock_alert_summary.js";
import { MAX_MONEY_CENTS, SALE_ABOVE_MAX_MESSAGE, roundMoney, sumMoney, toCents, weightLineAmount } from "../core/money.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { PAYMENT_CAPTURE_CENTS_FIELDS as CAPTURE_CENTS_FIELDS, pickPaymentCaptureFields, validateClientPaymentCapture } from "./paymentCapture.js";
import {
  isOlderCloudVersion,
  putCloudAnswerInActiveGeneration,
  buildInitialProductSyncMeta,
} from "../catalog/product_catalog_repository.js";
import { registerPendingSalesUploader } from "../products/product_deletion.js";
import { resolveProductSession } from "../products/products.js";
import { markEmployeeShiftCacheActive } from "../shifts/shifts.js";
import {
  closeSellerShift,
  confirmSellerShift,
  refreshSellerShift,
  sellerOfSession,
  settleSaleSeller,
  startSellerEmergencyShift,
} from "./sale_seller.js";
import { hashText } from "../core/utils.js";
import { isRecord, lower, text } from "../core/values.js";

export const SALE_ATTEMPTS_STORAGE_KEY = "tivaran_sale_attempts_v2";
export const CUSTOM_MAX_RETRY_COUNT = 5;
export const CUSTOM_RETRY_BACKOFF_MS = Object.freeze([5000, 30000, 300000, 1800000, 1800000]);
export const CUSTOM_QUEUE_LIMIT = 500;

export const SESSION_EXPIRED_MESSAGE = "Sesion expirada. Inicia sesion nuevamente.";
export const NO_ITEMS_MESSAGE = "No hay productos para cobrar.";
export const TICKET_MISMATCH_MESSAGE = "El pago total no coincide con el total del ticket.";
export const PRICING_NEEDS_CONNECTION_MESSAGE =
  "Las promociones, descuentos y ajustes por medio de pago requieren conexion. La venta no fue registrada offline.";
const PRICING_NEEDS_CONNECTION_OFFLINE = "Las promociones, descuentos y ajustes por medio de pago requieren conexion.";
const PRICING_NEEDS_BACKEND = "Las promociones y descuentos requieren un backend online.";
const PRICING_NEEDS_CLOUD_SESSION = "Necesitas una sesion online valida para cobrar promociones o descuentos.";
const DEFAULT_SALE_ERROR = "No se pudo cobrar la venta.";
// The cloud may hold the sale though its answer never came: the checkout keeps the ticket, and
// confirming again sends the same sale (same idVenta), which the cloud records once.
export const SALE_OUTCOME_UNKNOWN_MESSAGE =
  "No se sabe si la venta se registro: revisa la conexion antes de volver a intentar. Al confirmar de nuevo se reintenta la misma venta, sin cobrarla dos veces.";
const INVALID_SALE_RESPONSE = "Respuesta invalida del backend de ventas.";
const INVALID_ITEMS = "Hay items invalidos en la venta.";
const INVALID_PROMOTIONS = "Hay promociones invalidas en la venta.";
const INVALID_CUSTOM_ITEMS = "Hay items custom invalidos en la venta.";
const MIXED_UNITS_AND_GRAMS = "No puedes mezclar unidad y gramos para un producto.";
const JOURNAL_WRITE_FAILED =
  "No se pudo guardar la identidad de la venta antes de enviarla. Libera espacio local y vuelve a intentar.";
const CONFIRMED_BUT_LOCAL_STALE = "La venta fue confirmada online, pero falta refrescar el stock local. Recarga el panel. Detalle: ";
const DEFAULT_CUSTOM_SYNC_ERROR = "No se pudo sincronizar venta custom.";
const SHIFT_NOT_STARTED_WORDS = "el empleador no inicio tu turno";
const PAYMENT_TYPES = new Set(["efectivo", "virtual", "mixto"]);
const TERMINAL_QUEUE_STATES = new Set(["failed_permanently", "manual_recovery_required"]);

// ---------------------------------------------------------------------------------------------
// Small helpers.

function asRecord(value) {
  return isRecord(value) ? value : {};
}

function isNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

function numberOr(value, fallback) {
  if (value === undefined || value === null || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

function whole(value, fallback = 0) {
  return Math.trunc(numberOr(value, fallback));
}

function deepCopy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function randomUuid() {
  return globalThis.crypto.randomUUID();
}

function nowIso() {
  return new Date().toISOString();
}

function fail(error, extra = {}) {
  return { ok: false, error, ...extra };
}

function progress(onProgress, step, detail) {
  if (typeof onProgress !== "function") {
    return;
  }
  try {
    onProgress(step, detail);
  } catch {
    // The checkout's display never stops a charge.
  }
}

function browserOnline() {
  return globalThis.navigator?.onLine !== false;
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Business, seller and mode of a session.
function sessionFacts(session) {
  const identity = resolveSessionIdentity(session);
  return {
    tenantId: text(session?.tenantId) || text(session?.kioscoId),
    userId: identity.userId,
    username: identity.username,
    role: identity.role,
    isEmployee: lower(session?.role) === "empleado",
    desktopOffline: isDesktopOfflineSession(session),
  };
}

// ---------------------------------------------------------------------------------------------
// Identifiers.

export function generateTicketId(uid) {
  const source = text(uid) || currentSessionUserId() || "anon";
  const userPart = source.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 24) || "anon";
  const randomPart = randomUuid().split("-")[0];
  return `ticket_${Date.now()}_${userPart}_${randomPart}`;
}

function currentSessionUserId() {
  try {
    return text(getCurrentSession()?.userId);
  } catch {
    return "";
  }
}

export function createSaleOperationId() {
  return `V-${Date.now()}-${randomUuid()}`;
}

// ---------------------------------------------------------------------------------------------
// Lines.

function lineSaleType(line) {
  const type = lower(line?.saleType ?? line?.tipoVenta);
  return type === "gramos" || type === "g" ? "gramos" : "unidad";
}

function lineSubtotal(line) {
  const subtotal = numberOr(line?.subtotal, NaN);
  if (Number.isFinite(subtotal)) {
    return roundMoney(subtotal);
  }
  return roundMoney(numberOr(line?.price, 0) * numberOr(line?.quantity, 0));
}

function lineName(line) {
  return text(line?.name) || text(line?.nombre) || text(line?.barcode) || "producto";
}

function isCustomLine(line) {
  return line?.isCustom === true;
}

function isPromotionLine(line) {
  return line?.isPromotion === true;
}

function splitLines(lines) {
  const custom = [];
  const promotion = [];
  const stock = [];
  for (const line of lines) {
    if (isCustomLine(line)) {
      custom.push(line);
    } else if (isPromotionLine(line)) {
      promotion.push(line);
    } else {
      stock.push(line);
    }
  }
  return { custom, promotion, stock };
}

// A ticket's sale needs the cloud to price it: promotions, a global discount or a payment
// adjustment are only applied by the cloud, and a local catalogue knows no promotion.
function needsCloudPricing(pricing, lines) {
  return (isRecord(pricing) && pricing.usesPricingV3 === true) || lines.some(isPromotionLine);
}

// ---------------------------------------------------------------------------------------------
// Payments.

function shareType(cash, virtual) {
  const hasCash = toCents(cash) > 0;
  const hasVirtual = toCents(virtual) > 0;
  if (hasCash && hasVirtual) {
    return "mixto";
  }
  return hasVirtual ? "virtual" : "efectivo";
}

/** The payment for a ticket or one of its sales: {ok, payment} or {ok: false, error}. */
export function normalizePaymentDetails(paymentDetails, lines = [], { defaultScope = "single" } = {}) {
  const source = asRecord(paymentDetails);
  const givenTotal = numberOr(source.total, NaN);
  const linesTotal = sumMoney(lines.map(lineSubtotal));
  const total = Number.isFinite(givenTotal) && givenTotal >= 0 ? roundMoney(givenTotal) : linesTotal;
  // No sale the program stores passes the largest amount it takes: a file of its records must
  // read back.
  if (toCents(total) > MAX_MONEY_CENTS || toCents(linesTotal) > MAX_MONEY_CENTS) {
    return fail(SALE_ABOVE_MAX_MESSAGE);
  }
  const tipoPago = lower(source.tipoPago);
  if (!PAYMENT_TYPES.has(tipoPago)) {
    return fail("Forma de pago invalida.");
  }
  let pagoEfectivo = total;
  let pagoVirtual = 0;
  if (tipoPago === "virtual") {
    pagoEfectivo = 0;
    pagoVirtual = total;
  } else if (tipoPago === "mixto") {
    const cash = numberOr(source.pagoEfectivo, NaN);
    if (!Number.isFinite(cash) || toCents(cash) < 0 || toCents(cash) > toCents(total)) {
      return fail("Pago efectivo invalido para venta mixta.");
    }
    pagoEfectivo = roundMoney(cash);
    pagoVirtual = roundMoney(total - pagoEfectivo);
    if (toCents(pagoVirtual) < 0) {
      return fail("Pago virtual invalido para venta mixta.");
    }
  }
  const payment = { tipoPago, pagoEfectivo, pagoVirtual, total };
  if (isRecord(source.paymentCapture)) {
    const scope = lower(source.paymentCaptureScope) || defaultScope;
    if (!validateClientPaymentCapture(source.paymentCapture, { total, pagoEfectivo, pagoVirtual, scope })) {
      return fail("La captura del efectivo recibido no coincide con el pago.");
    }
    payment.paymentCapture = deepCopy(source.paymentCapture);
    payment.paymentCaptureScope = scope;
    payment.ticketId = text(source.ticketId);
  } else if (text(source.ticketId)) {
    payment.ticketId = text(source.ticketId);
  }
  return { ok: true, payment };
}

/** Cash pays the stock sale first; the rest goes to the custom sale. */
export function allocateCompositePayment(payment, stockTotal, customTotal) {
  const ticketTotal = roundMoney(stockTotal + customTotal);
  if (toCents(ticketTotal) <= 0) {
    return fail("Total invalido para imputar pagos.");
  }
  if (toCents(payment.pagoEfectivo) + toCents(payment.pagoVirtual) !== toCents(ticketTotal)) {
    return fail(TICKET_MISMATCH_MESSAGE);
  }
  const stockCash = Math.min(toCents(stockTotal), toCents(payment.pagoEfectivo));
  const stockVirtual = toCents(stockTotal) - stockCash;
  const customCash = toCents(payment.pagoEfectivo) - stockCash;
  const customVirtual = toCents(customTotal) - customCash;
  if ([stockCash, stockVirtual, customCash, customVirtual].some((cents) => cents < 0)) {
    return fail("No se pudo imputar pagos entre venta stock y custom.");
  }
  if (stockCash + stockVirtual !== toCents(stockTotal)) {
    return fail("Imputacion invalida para venta stock.");
  }
  if (customCash + customVirtual !== toCents(customTotal)) {
    return fail("Imputacion invalida para venta custom.");
  }
  const share = (cash, virtual, total) => ({
    tipoPago: shareType(cash / 100, virtual / 100),
    pagoEfectivo: cash / 100,
    pagoVirtual: virtual / 100,
    total: roundMoney(total),
  });
  return {
    ok: true,
    ticketTotal,
    stock: share(stockCash, stockVirtual, stockTotal),
    custom: share(customCash, customVirtual, customTotal),
  };
}

// ---------------------------------------------------------------------------------------------
// The sale attempt journal.
//
// Each entry has a local-storage key of its own ("tivaran_sale_attempts_v2::" + idVenta): one
// setItem writes it and one removeItem drops it, so two pages charging at once never rewrite each
// other's entries (pages of one profile do not see each other's writes at once, and a shared
// object rewritten whole loses the entry of the slower page). Entries an older version kept in
// the one shared object are still read, and leave it in one synchronous step.

function entryKey(idVenta) {
  return `${SALE_ATTEMPTS_STORAGE_KEY}::${idVenta}`;
}

function parseObject(raw) {
  if (!raw) {
    return null;
  }
  try {
    const value = JSON.parse(raw);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

/** Every journal entry of this profile, keyed by idVenta. */
export function readSaleAttemptJournal() {
  const store = storage();
  if (!store) {
    return {};
  }
  const journal = { ...(parseObject(store.getItem(SALE_ATTEMPTS_STORAGE_KEY)) ?? {}) };
  const prefix = `${SALE_ATTEMPTS_STORAGE_KEY}::`;
  for (let index = 0; index < store.length; index += 1) {
    const key = store.key(index);
    if (!key || !key.startsWith(prefix)) {
      continue;
    }
    const entry = parseObject(store.getItem(key));
    if (entry && text(entry.idVenta)) {
      journal[text(entry.idVenta)] = entry;
    }
  }
  return journal;
}

function writeSaleAttempt(entry) {
  const store = storage();
  if (!store) {
    throw new Error("Almacenamiento local no disponible.");
  }
  store.setItem(entryKey(entry.idVenta), JSON.stringify(entry));
}

/** Drops a journal entry; an absent one changes nothing. */
export function removeSaleAttempt(idVenta) {
  const id = text(idVenta);
  const store = storage();
  if (!id || !store) {
    return;
  }
  try {
    store.removeItem(entryKey(id));
    const shared = parseObject(store.getItem(SALE_ATTEMPTS_STORAGE_KEY));
    if (shared && Object.prototype.hasOwnProperty.call(shared, id)) {
      delete shared[id];
      store.setItem(SALE_ATTEMPTS_STORAGE_KEY, JSON.stringify(shared));
    }
  } catch (error) {
    console.warn("No se pudo limpiar el intento de venta confirmado:", error?.message ?? error);
  }
}

function journalPaymentDetails(payment) {
  if (!payment) {
    return null;
  }
  const details = {
    tipoPago: payment.tipoPago || "efectivo",
    pagoEfectivo: roundMoney(payment.pagoEfectivo),
    pagoVirtual: roundMoney(payment.pagoVirtual),
    total: roundMoney(payment.total ?? payment.pagoEfectivo + payment.pagoVirtual),
  };
  if (isRecord(payment.paymentCapture)) {
    details.paymentCapture = deepCopy(payment.paymentCapture);
    details.paymentCaptureScope = payment.paymentCaptureScope || "single";
    details.ticketId = text(payment.ticketId);
  }
  return details;
}

function intentProducts(lines) {
  const products = lines.map((line) => ({
    codigo: text(line?.barcode),
    tipoVenta: lineSaleType(line),
    cantidad: numberOr(line?.quantity, 0),
    cantidadGramos: numberOr(line?.quantityGrams, 0),
    gramosPorUnidad: numberOr(line?.gramsPerUnit, 0),
  }));
  return products.sort((a, b) => a.codigo.localeCompare(b.codigo));
}

/** SHA-256 of the canonical intent of a sale attempt. */
export async function computeSaleRequestHash({ tenantId, userId, idVenta, paymentDetails, pricing, lines }) {
  const canonical = JSON.stringify({
    tenantId,
    userId,
    idVenta,
    paymentDetails: paymentDetails ?? null,
    pricing: pricing ?? null,
    products: intentProducts(lines),
  });
  return hashText(canonical);
}

async function buildSaleAttempt({ facts, idVenta, payment, pricing, lines, customSaleRecord, ticketId = "" }) {
  const paymentDetails = journalPaymentDetails(payment);
  const pricingCopy = isRecord(pricing) ? deepCopy(pricing) : null;
  const cartItems = deepCopy(lines);
  const requestHash = await computeSaleRequestHash({
    tenantId: facts.tenantId,
    userId: facts.userId,
    idVenta,
    paymentDetails,
    pricing: pricingCopy,
    lines: cartItems,
  });
  return {
    tenantId: facts.tenantId,
    userId: facts.userId,
    idVenta,
    paymentDetails,
    pricing: pricingCopy,
    cartItems,
    requestHash,
    state: "prepared",
    createdAt: Date.now(),
    // A local ticket's custom sale, so a recovery writes the ticket whole, as the charge would.
    ...(isRecord(customSaleRecord) ? { customSaleRecord: deepCopy(customSaleRecord) } : {}),
    // The checkout's ticket, so confirming it again after an unknown outcome finds this entry.
    ...(text(ticketId) ? { ticketId: text(ticketId) } : {}),
  };
}

// Entries of a checkout's ticket that a recovery finished while the checkout still showed the
// ticket as unknown: confirming it again answers that sale instead of charging a new one.
const recoveredTicketAttempts = new Map();

// Drops what this page remembers of finished recoveries, as a reload does (tests model one).
export function forgetRecoveredSaleAttempts() {
  recoveredTicketAttempts.clear();
}

// The journal entry of this business, user and ticket whose intent is the one asked now, or
// null: its idVenta is the one to send again. An entry of the ticket with another intent (the
// cart changed) is left for the recovery, and the new intent is a new sale.
async function unsettledAttemptOfTicket({ facts, ticketId, payment, pricing, lines }) {
  if (!text(ticketId)) {
    return null;
  }
  const finished = recoveredTicketAttempts.get(text(ticketId));
  const entries = [...Object.values(readSaleAttemptJournal()), ...(finished ? [finished] : [])].filter(
    (entry) =>
      text(entry?.ticketId) === text(ticketId) &&
      text(entry?.tenantId) === facts.tenantId &&
      text(entry?.userId) === facts.userId &&
      text(entry?.idVenta),
  );
  for (const entry of entries) {
    const requestHash = await computeSaleRequestHash({
      tenantId: facts.tenantId,
      userId: facts.userId,
      idVenta: text(entry.idVenta),
      paymentDetails: journalPaymentDetails(payment),
      pricing: isRecord(pricing) ? deepCopy(pricing) : null,
      lines: deepCopy(lines),
    });
    if (requestHash === text(entry.requestHash)) {
      return entry;
    }
  }
  return null;
}

// The journal entry of this business and user with that idVenta, or null.
function journalEntryOf(facts, idVenta) {
  const entry = readSaleAttemptJournal()[idVenta];
  return entry && text(entry.tenantId) === facts.tenantId && text(entry.userId) === facts.userId ? entry : null;
}

// ---------------------------------------------------------------------------------------------
// Error texts and audit marks.

/** Message of a failed sale call. */
export function saleErrorText(error) {
  const own = getCloudErrorOwnMessage(error);
  if (own) {
    return own;
  }
  const code = getCloudErrorCode(error);
  if (code.includes("unauthenticated")) return "Sesion invalida para cobrar.";
  if (code.includes("permission-denied")) return "No tienes permisos para cobrar esta venta.";
  if (code.includes("failed-precondition")) return "No se pudo cobrar: revisa stock y productos.";
  if (code.includes("invalid-argument")) return "Datos invalidos en la venta.";
  return DEFAULT_SALE_ERROR;
}

const NO_AUDIT = { auditRequired: false, auditReason: "", auditNote: "", auditSource: "" };
const DESKTOP_OFFLINE_AUDIT = { auditRequired: false, auditReason: "", auditNote: "", auditSource: "desktop_offline" };
const DEFAULT_OFFLINE_AUDIT = {
  auditRequired: true,
  auditReason: "venta_offline",
  auditNote: "Venta registrada offline. Requiere auditoria preventiva.",
  auditSource: "offline",
};

function auditMark(reason, source, note) {
  return { auditRequired: true, auditReason: reason, auditNote: note, auditSource: source };
}

function employeeCachedShiftMark(shift) {
  return shift.emergency
    ? auditMark(
        "venta_offline_turno_emergencia",
        "offline_emergency",
        "Venta offline en turno de emergencia sin validacion de Firebase.",
      )
    : auditMark("venta_offline_turno_local", "offline", "Venta offline en turno local. Requiere auditoria preventiva.");
}

function reportSalesAudit(payload) {
  Promise.resolve()
    .then(() => callCloudFunction("registerSalesAuditEvent", payload))
    .catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// The createSale payload.

function buildCloudProducts(lines) {
  const promotions = new Map();
  const products = new Map();
  for (const line of lines) {
    if (isPromotionLine(line)) {
      const promoId = text(line.promoId) || text(line.barcode);
      const quantity = whole(line.quantity);
      if (!promoId || quantity <= 0) {
        return fail(INVALID_PROMOTIONS);
      }
      const held = promotions.get(promoId);
      if (held) {
        held.cantidad += quantity;
      } else {
        promotions.set(promoId, { promoId, cantidad: quantity, version: Math.max(1, whole(line.promotionVersion, 1)) });
      }
      continue;
    }
    const codigo = text(line?.barcode);
    if (!codigo) {
      return fail(INVALID_ITEMS);
    }
    const type = lineSaleType(line);
    const held = products.get(codigo);
    if (held && held.tipoVenta !== type) {
      return fail(MIXED_UNITS_AND_GRAMS);
    }
    if (type === "gramos") {
      const grams = numberOr(line.quantityGrams, 0);
      if (!(grams > 0)) {
        return fail(INVALID_ITEMS);
      }
      const perUnit = whole(line.gramsPerUnit, 0);
      if (held) {
        held.cantidadGramos += grams;
        if (perUnit >= 1) held.gramosPorUnidad = perUnit;
      } else {
        products.set(codigo, {
          codigo,
          tipoVenta: "gramos",
          cantidad: 0,
          cantidadGramos: grams,
          gramosPorUnidad: Math.max(1, perUnit || 1000),
        });
      }
    } else {
      const quantity = numberOr(line.quantity, 0);
      if (!(quantity > 0)) {
        return fail(INVALID_ITEMS);
      }
      if (held) {
        held.cantidad += Math.trunc(quantity);
      } else {
        products.set(codigo, { codigo, tipoVenta: "unidad", cantidad: Math.trunc(quantity), cantidadGramos: 0, gramosPorUnidad: 0 });
      }
    }
  }
  return { ok: true, productos: [...products.values()], promociones: [...promotions.values()] };
}

function buildCreateSalePayload({ idVenta, tenantId, payment, pricing, lines, cloudPricing }) {
  const built = buildCloudProducts(lines);
  if (!built.ok) {
    return built;
  }
  const payload = {
    idVenta,
    tenantId,
    tipoPago: payment.tipoPago,
    pagoEfectivo: roundMoney(payment.pagoEfectivo),
    pagoVirtual: roundMoney(payment.pagoVirtual),
  };
  if (isRecord(payment.paymentCapture)) {
    payload.ticketId = text(payment.ticketId);
    payload.paymentCaptureScope = payment.paymentCaptureScope || "single";
    Object.assign(payload, pickPaymentCaptureFields(payment.paymentCapture));
  }
  payload.productos = built.productos;
  if (cloudPricing) {
    const source = asRecord(pricing);
    const discount = asRecord(source.globalDiscountIntent);
    const adjustment = asRecord(source.paymentMethodAdjustmentIntent);
    payload.saleProtocolVersion = 3;
    payload.promociones = built.promociones;
    payload.globalDiscountIntent = {
      type: text(discount.type) || "percentage",
      value: numberOr(discount.value, 0),
    };
    payload.paymentMethodAdjustmentIntent = { percent: numberOr(adjustment.percent, 0) };
  }
  return { ok: true, payload };
}

// ---------------------------------------------------------------------------------------------
// The cloud attempt for a stock sale. Answers {accepted, response} or {accepted: false, error,
// allowFallback, audit, cloudCalled, outcomeUnknown}.

async function attemptCloudSale({ seller, facts, idVenta, lines, payment, pricing, onProgress, progressState }) {
  const cloudPricing = needsCloudPricing(pricing, lines);
  const refused = (error, extra = {}) => ({ accepted: false, allowFallback: false, error, cloudCalled: false, ...extra });
  const fallback = (audit, extra = {}) => ({ accepted: false, allowFallback: true, audit, cloudCalled: false, ...extra });
  const offlineProgress = () => {
    if (!progressState.offlineReported) {
      progressState.offlineReported = true;
      progress(onProgress, "offline_fallback");
    }
  };

  if (facts.desktopOffline) {
    return cloudPricing ? refused(PRICING_NEEDS_BACKEND) : fallback(DESKTOP_OFFLINE_AUDIT);
  }
  if (!browserOnline()) {
    offlineProgress();
    if (cloudPricing) {
      return refused(PRICING_NEEDS_CONNECTION_OFFLINE);
    }
    if (facts.isEmployee) {
      if (!seller.maySellOffline) {
        const started = await startSellerEmergencyShift(seller);
        if (!started?.ok) {
          return refused(text(started?.error) || "No hay turno activo local.");
        }
        const startCash = roundMoney(started.inicioCaja).toFixed(2);
        return fallback(
          auditMark(
            "turno_offline_emergencia",
            "offline_emergency",
            `Turno offline de emergencia iniciado por empleado. Inicio caja: $${startCash}.`,
          ),
        );
      }
      return fallback(employeeCachedShiftMark(seller.shift));
    }
    return fallback(auditMark("venta_offline_empleador", "offline", "Venta offline registrada. Requiere auditoria preventiva."));
  }
  if (!(await hasSignedInCloudUser())) {
    offlineProgress();
    if (cloudPricing) {
      return refused(PRICING_NEEDS_CLOUD_SESSION);
    }
    if (facts.isEmployee) {
      if (!seller.maySellOffline) {
        return refused("No hay sesion valida para validar tu turno. Vuelve a iniciar sesion.");
      }
      const emergency = seller.shift.emergency;
      return fallback(
        auditMark(
          emergency ? "venta_offline_turno_emergencia" : "venta_offline_sin_sesion",
          "offline_no_firebase_session",
          "Venta offline sin sesion Firebase valida. Requiere auditoria preventiva.",
        ),
      );
    }
    return fallback(DEFAULT_OFFLINE_AUDIT);
  }

  const built = buildCreateSalePayload({ idVenta, tenantId: facts.tenantId, payment, pricing, lines, cloudPricing });
  if (!built.ok) {
    return refused(built.error);
  }
  if (facts.isEmployee) {
    await refreshSellerShift(seller);
  }
  progress(onProgress, "processing_cloud_sale");
  let data;
  try {
    data = await callCloudFunction("createSale", built.payload);
  } catch (error) {
    const message = saleErrorText(error);
    if (facts.isEmployee && message.toLowerCase().includes(SHIFT_NOT_STARTED_WORDS)) {
      await closeSellerShift(seller);
      reportSalesAudit({
        tipo: "intento_venta_sin_turno_online",
        detalle: "Venta bloqueada al volver online porque el empleado no tenia turno habilitado en Firebase.",
        source: "online_validation",
      });
    }
    // Out of reach, or no answer that tells: the request may or may not have been recorded.
    const unreachable = isCloudUnreachableError(error);
    return {
      accepted: false,
      allowFallback: unreachable && !cloudPricing,
      error: message,
      audit: DEFAULT_OFFLINE_AUDIT,
      cloudCalled: true,
      outcomeUnknown: unreachable || isCloudOutcomeUnknownError(error),
    };
  }
  if (!isRecord(data) || data.success !== true || !text(data.idVenta)) {
    return { accepted: false, allowFallback: false, error: INVALID_SALE_RESPONSE, cloudCalled: true, outcomeUnknown: false };
  }
  if (facts.isEmployee) {
    await confirmSellerShift(seller);
  }
  return { accepted: true, response: data };
}

// ---------------------------------------------------------------------------------------------
// Promotion expansion: the local catalogue knows products, not promotions.

async function expandPromotionLines(lines, tenantId) {
  const kept = [];
  const byCode = new Map();
  for (const line of lines) {
    if (isPromotionLine(line)) {
      continue;
    }
    const code = text(line.barcode);
    const held = byCode.get(code);
    if (held) {
      if (lineSaleType(held) === "unidad" && lineSaleType(line) === "unidad") {
        held.quantity = numberOr(held.quantity, 0) + numberOr(line.quantity, 0);
        held.subtotal = roundMoney(numberOr(held.subtotal, 0) + lineSubtotal(line));
      }
      continue;
    }
    const copy = { ...line };
    byCode.set(code, copy);
    kept.push(copy);
  }
  for (const line of lines) {
    if (!isPromotionLine(line)) {
      continue;
    }
    const promotions = Math.max(1, whole(line.quantity, 1));
    for (const component of Array.isArray(line.components) ? line.components : []) {
      const codigo = text(component?.codigo);
      const units = Math.max(0, whole(component?.cantidad)) * promotions;
      if (!codigo || units <= 0) {
        continue;
      }
      const held = byCode.get(codigo);
      if (held) {
        held.quantity = numberOr(held.quantity, 0) + units;
        continue;
      }
      const product = await getProductByKioscoAndBarcode(tenantId, codigo);
      if (!product) {
        throw new Error(`La venta fue confirmada en cloud, pero falta refrescar localmente el producto ${codigo}.`);
      }
      const price = numberOr(product.price ?? product.precioVenta, 0);
      const added = {
        productId: product.id,
        barcode: codigo,
        name: text(product.name) || text(product.nombre) || text(component?.nombre) || codigo,
        saleType: "unidad",
        quantity: units,
        price,
        subtotal: roundMoney(price * units),
        isPromotionComponent: true,
      };
      byCode.set(codigo, added);
      kept.push(added);
    }
  }
  return kept;
}

// ---------------------------------------------------------------------------------------------
// The local write of a stock sale: one transaction over the catalogue, the sale stores and the
// product-sync bookkeeping; nothing of it remains when any step fails.

const LOCAL_SALE_STORES = [
  STORES.products,
  STORES.sales,
  STORES.saleItems,
  STORES.productSyncMeta,
  STORES.productPendingOperations,
  STORES.productCatalogGenerations,
];

const TRANSACTION_MESSAGES = {
  failureMessage: "No se pudo completar la transaccion.",
  abortMessage: "La transaccion fue cancelada.",
};

function productTenant(product) {
  return text(product?.kioscoId) || text(product?.tenantId);
}

function saleTotalsFrom(sale) {
  return {
    ok: true,
    saleId: sale.id,
    total: roundMoney(sale.total),
    totalCost: roundMoney(sale.totalCost),
    gananciaReal: roundMoney(sale.gananciaReal),
    profit: roundMoney(sale.profit ?? sale.gananciaReal),
    itemsCount: numberOr(sale.itemsCount, 0),
  };
}

function captureFieldsForSale(payment, cloud) {
  const fromCloud = cloud && numberOr(cloud.paymentCaptureVersion, 0) >= 1 ? cloud : null;
  if (!isRecord(payment?.paymentCapture) && !fromCloud) {
    return null;
  }
  if (cloud && !fromCloud) {
    return null;
  }
  if (fromCloud && numberOr(fromCloud.paymentCaptureVersion, 0) !== 1) {
    return null;
  }
  const source = fromCloud ?? payment.paymentCapture;
  const fields = {
    ticketId: text(fromCloud?.ticketId) || text(payment?.ticketId),
    paymentCaptureScope: text(fromCloud?.paymentCaptureScope) || payment?.paymentCaptureScope || "single",
    paymentCaptureVersion: 1,
  };
  for (const field of CAPTURE_CENTS_FIELDS) {
    fields[field] = whole(source[field]);
  }
  return fields;
}

// The steps of the local write of a stock sale, all in the one transaction: every read asked at
// once, then each line checked and its writes queued in order, then the sale and what follows it.
// Every write is queued without waiting for the one before: the transaction keeps their order,
// and a failed request aborts it all. A ticket of ten lines then costs a few round trips to the
// database instead of forty.

// The cloud's answer for each product code of the sale.
function cloudEntriesByCode(cloud) {
  const entries = new Map();
  for (const entry of Array.isArray(cloud?.productos) ? cloud.productos : []) {
    if (text(entry?.codigo)) {
      entries.set(text(entry.codigo), entry);
    }
  }
  return entries;
}

// The reads, asked at once: the sale if already written, the product-sync bookkeeping, the
// sale's products and the product-sync rows an earlier write of this sale left.
function readSaleWriteState(tx, { saleId, tenant, facts, cloud, productIds }) {
  const productsStore = tx.objectStore(STORES.products);
  const pendingStore = tx.objectStore(STORES.productPendingOperations);
  return Promise.all([
    requestToPromise(tx.objectStore(STORES.sales).get(saleId)),
    facts.desktopOffline ? null : requestToPromise(tx.objectStore(STORES.productSyncMeta).get(tenant)),
    Promise.all(productIds.map((id) => (id ? requestToPromise(productsStore.get(id)) : null))),
    facts.desktopOffline || !cloud
      ? []
      : requestToPromise(pendingStore.index("byTenantOperationId").getAllKeys([tenant, `sale:${saleId}`])),
  ]);
}

// What the steps of one sale's write share: its stores, the working copies of its products and
// the bookkeeping the lines add to.
function startSaleWrite(tx, { saleId, tenant, facts, cloud, payment, lineCount, createdAt, productIds, read }) {
  const { storedMeta, storedProducts, saleOperationKeys } = read;
  // Lines of one product work on one copy, so the second line sees the first one's stock.
  const workingProducts = new Map();
  // The stock alert summary moves with every product this sale writes.
  const stockSummary = followProductStock(tx);
  productIds.forEach((id, index) => {
    const row = storedProducts[index];
    stockSummary.seen(id, row);
    if (row && productTenant(row) === tenant) {
      workingProducts.set(id, facts.desktopOffline ? materializeDesktopOfflineProductForRead(row) : row);
    }
  });
  let meta = null;
  let revision = 0;
  if (!facts.desktopOffline) {
    meta = storedMeta ?? buildInitialProductSyncMeta(tenant);
    revision = numberOr(meta.pendingOperationsRevision, 0) + 1;
  }
  return {
    tx,
    stores: {
      sales: tx.objectStore(STORES.sales),
      products: tx.objectStore(STORES.products),
      items: tx.objectStore(STORES.saleItems),
      pending: tx.objectStore(STORES.productPendingOperations),
      meta: tx.objectStore(STORES.productSyncMeta),
    },
    saleId,
    tenant,
    facts,
    cloud,
    cloudEntries: cloudEntriesByCode(cloud),
    payment,
    lineCount,
    createdAt,
    storedMeta,
    saleOperationKeys,
    workingProducts,
    stockSummary,
    meta,
    revision,
    saleRowsCleared: false,
    anyEntryWithoutStock: false,
    generationWrites: [],
  };
}

// One line: its product checked and its stock taken, then the product's writes and the sale row
// queued. Answers the row's figures and how many items the line counts.
function sellLine(write, line, ordinal) {
  const name = lineName(line);
  const product = write.workingProducts.get(text(line.productId));
  if (!product) {
    throw new Error(`Producto no disponible: ${name}.`);
  }
  const productName = text(product.name) || text(product.nombre) || name;
  const code = text(product.barcode) || text(line.barcode);
  const entry = write.cloudEntries.get(code) ?? null;
  if (write.cloud && (!entry || !isNumber(entry.stock))) {
    write.anyEntryWithoutStock = true;
  }
  const authoritative = Boolean(entry) && isNumber(entry.stock);
  const unitPrice = roundMoney(entry && isNumber(entry.precioUnitario) ? entry.precioUnitario : numberOr(line.price, 0));
  const unitCost = roundMoney(
    entry && isNumber(entry.precioCompraUnitario) ? entry.precioCompraUnitario : numberOr(product.providerCost ?? product.precioCompra, 0),
  );
  const oldStock = numberOr(product.stock, 0);
  const baseRemoteVersion = numberOr(product.syncVersion, 0);
  const stockBefore = { stock: product.stock, gramsPending: product.gramsPending, gramosAcumuladosPendientes: product.gramosAcumuladosPendientes };
  const taken = takeLineStock(line, product, entry, { name, productName, unitPrice, unitCost, oldStock });
  const entryVersion = applyCloudAnswerToProduct(write, product, entry, { code, stockBefore, baseRemoteVersion, authoritative });
  queueProductWrites(write, product, { ordinal, code, oldStock, baseRemoteVersion, entryVersion, authoritative });
  write.stores.items.put({
    id: randomUuid(),
    saleId: write.saleId,
    kioscoId: write.tenant,
    userId: write.facts.userId,
    productId: text(product.id),
    barcode: code,
    name: productName,
    unitPrice,
    unitProviderCost: unitCost,
    ...taken.item,
    createdAt: write.createdAt,
  });
  return taken;
}

// Checks the line against the working copy's stock (unless the cloud's answer already took it)
// and takes the line from it. Answers the sale row's quantities and amounts, and how many items
// the line counts.
function takeLineStock(line, product, entry, { name, productName, unitPrice, unitCost, oldStock }) {
  if (lineSaleType(line) === "gramos") {
    const grams = numberOr(line.quantityGrams, 0);
    if (!(grams > 0)) {
      throw new Error(`Cantidad de gramos invalida para ${name}.`);
    }
    const perUnit = Math.max(
      1,
      whole(line.gramsPerUnit, 0) || whole(product.gramsPerUnit, 0) || whole(product.gramosPorUnidad, 0) || 1000,
    );
    const pending = numberOr(product.gramsPending ?? product.gramosAcumuladosPendientes, 0);
    if (!entry) {
      const available = Math.trunc(Math.max(0, oldStock * perUnit - pending));
      if (grams > available) {
        throw new Error(`Stock insuficiente para ${productName}. Disponible aproximado: ${available} g.`);
      }
    }
    const accumulated = pending + grams;
    const unitsTaken = Math.trunc(accumulated / perUnit);
    const newPending = accumulated % perUnit;
    if (!entry && oldStock < unitsTaken) {
      throw new Error(`Stock insuficiente para ${productName}. Disponible: ${oldStock}.`);
    }
    product.stock = oldStock - unitsTaken;
    product.gramsPending = newPending;
    product.gramosAcumuladosPendientes = newPending;
    product.gramsPerUnit = perUnit;
    product.gramosPorUnidad = perUnit;
    product.saleType = "gramos";
    product.tipoVenta = "gramos";
    product.unidadMedida = "g";
    const subtotal = weightLineAmount(unitPrice, grams);
    const subtotalCost = weightLineAmount(unitCost, grams);
    return {
      itemsCount: 1,
      item: {
        saleType: "gramos",
        quantity: 0,
        quantityGrams: grams,
        gramsPerUnit: perUnit,
        subtotal,
        subtotalCost,
        gananciaRealVenta: roundMoney(subtotal - subtotalCost),
      },
    };
  }
  const units = numberOr(line.quantity, 0);
  if (!(units > 0)) {
    throw new Error(`Cantidad invalida para ${name}.`);
  }
  if (!entry && oldStock < units) {
    throw new Error(`Stock insuficiente para ${productName}. Disponible: ${oldStock}.`);
  }
  product.stock = oldStock - units;
  return {
    itemsCount: units,
    item: {
      saleType: "unidad",
      quantity: units,
      quantityGrams: 0,
      gramsPerUnit: 0,
      subtotal: roundMoney(unitPrice * units),
      subtotalCost: roundMoney(unitCost * units),
      gananciaRealVenta: roundMoney((unitPrice - unitCost) * units),
    },
  };
}

// The cloud's answer for the product, by its version; answers that version (0: none).
function applyCloudAnswerToProduct(write, product, entry, { code, stockBefore, baseRemoteVersion, authoritative }) {
  const entryVersion = entry ? numberOr(entry.syncVersion, 0) : 0;
  if (entry && Number.isInteger(entryVersion) && entryVersion >= 1) {
    if (isOlderCloudVersion(entryVersion, baseRemoteVersion)) {
      // An answer older than the product's stored version: the stored state came from the
      // cloud after this sale was recorded there, so it already counts it.
      Object.assign(product, stockBefore);
    } else {
      if (authoritative) {
        applyCloudProductState(product, entry);
        write.generationWrites.push(
          putCloudAnswerInActiveGeneration(write.tx, write.storedMeta, code, entryVersion, (payload) => {
            applyCloudProductState(payload, entry);
            payload.lastOperationId = `sale:${write.saleId}`;
          }),
        );
      }
      product.syncVersion = entryVersion;
      product.lastOperationId = `sale:${write.saleId}`;
    }
  }
  return entryVersion;
}

// The product as stored, and its product-sync rows: a cloud answer with the stock clears the
// rows an earlier write of this sale left; without one, the line's stock change waits for its
// upload.
function queueProductWrites(write, product, { ordinal, code, oldStock, baseRemoteVersion, entryVersion, authoritative }) {
  const { facts, stores } = write;
  const stored = facts.desktopOffline ? normalizeDesktopOfflineProductForPersistence(product) : product;
  stores.products.put(stored);
  write.stockSummary.put(stored);
  if (facts.desktopOffline) {
    return;
  }
  const operationId = `sale:${write.saleId}`;
  if (authoritative) {
    if (!write.saleRowsCleared) {
      write.saleRowsCleared = true;
      for (const key of write.saleOperationKeys ?? []) {
        stores.pending.delete(key);
      }
    }
    return;
  }
  const pendingRecordId = `${operationId}:${ordinal}`;
  stores.pending.put({
    tenantId: write.tenant,
    pendingRecordId,
    operationId,
    effectId: pendingRecordId,
    effectOrdinal: ordinal,
    effectCount: write.lineCount,
    isOperationRoot: ordinal === 0,
    operationPayload: { idVenta: write.saleId, tipoPago: write.payment.tipoPago },
    requestHash: `${operationId}:${write.lineCount}`,
    productCode: code,
    localProductId: text(product.id),
    operationType: "stock_delta_sale",
    dependsOnOperationId: null,
    productOperationSequence: 0,
    baseRemoteVersion,
    changes: { stockDelta: numberOr(product.stock, 0) - oldStock, gramsPending: numberOr(product.gramsPending, 0) },
    localSnapshot: deepCopy(stored),
    overlayPayload: deepCopy(stored),
    status: "local_pending",
    conflictType: null,
    retryCount: 0,
    createdLocallyAt: Date.now(),
    lastMutationRevision: write.revision,
    uploadBatchOperationId: null,
    inFlightAttemptId: null,
    backendReceipt: null,
    resultRemoteVersion: entryVersion >= 1 ? entryVersion : 0,
    reconciliationGenerationId: null,
    reconciliationStatus: "reconciliation_pending",
    reconciliationReason: "offline_sale_pending",
    remoteVersion: null,
    overlaySchemaVersion: 1,
  });
}

// The sale itself, then what follows it: the product-sync bookkeeping's revision when a stock
// change waits for its upload, the cloud's answers in the catalogue's active generation, and the
// caller's own write.
async function finishSaleWrite(write, sale, extraWrite) {
  write.stores.sales.put(sale);
  const { meta } = write;
  if (meta && (!write.cloud || write.anyEntryWithoutStock)) {
    meta.pendingOperationsRevision = write.revision;
    if (meta.repositoryMode === "generations") {
      meta.mirrorStatus = "stale";
    }
    write.stores.meta.put(meta);
  }
  await Promise.all(write.generationWrites);
  if (typeof extraWrite === "function") {
    await extraWrite(write.tx, sale);
  }
}

async function writeLocalStockSale({ session, facts, idVenta, lines, payment, cloud, audit, extraWrite, extraStores = [] }) {
  const saleId = text(cloud?.idVenta) || text(idVenta);
  if (!saleId) {
    return fail("No se pudo conservar la identidad de la venta.");
  }
  const tenant = facts.tenantId;
  const createdAt = nowIso();
  try {
    return await runLocalWriteTransaction(
      [...LOCAL_SALE_STORES, ...extraStores],
      async (tx) => {
        const productIds = [...new Set(lines.map((line) => text(line.productId)))];
        const read = await readSaleWriteState(tx, { saleId, tenant, facts, cloud, productIds });
        const [existing, storedMeta, storedProducts, saleOperationKeys] = read;
        if (existing) {
          return { ...saleTotalsFrom(existing), idempotent: true };
        }
        const write = startSaleWrite(tx, {
          saleId,
          tenant,
          facts,
          cloud,
          payment,
          lineCount: lines.length,
          createdAt,
          productIds,
          read: { storedMeta, storedProducts, saleOperationKeys },
        });
        let itemsCount = 0;
        const totals = { subtotal: 0, cost: 0, profit: 0 };
        for (let ordinal = 0; ordinal < lines.length; ordinal += 1) {
          const { item, itemsCount: counted } = sellLine(write, lines[ordinal], ordinal);
          itemsCount += counted;
          totals.subtotal += toCents(item.subtotal);
          totals.cost += toCents(item.subtotalCost);
          totals.profit += toCents(item.gananciaRealVenta);
        }
        if (!cloud && totals.subtotal > MAX_MONEY_CENTS) {
          throw new Error(SALE_ABOVE_MAX_MESSAGE);
        }
        const sale = buildSaleRecord({ saleId, facts, payment, cloud, audit, totals, itemsCount, createdAt });
        await finishSaleWrite(write, sale, extraWrite);
        return { ...saleTotalsFrom(sale), idempotent: false };
      },
      TRANSACTION_MESSAGES,
    );
  } catch (error) {
    return fail(text(error?.message) || DEFAULT_SALE_ERROR);
  }
}

function applyCloudProductState(product, entry) {
  product.stock = entry.stock;
  const pending = numberOr(entry.gramsPending, 0);
  product.gramsPending = pending;
  product.gramosAcumuladosPendientes = pending;
  if (text(entry.nombre)) {
    product.name = text(entry.nombre);
    product.nombre = text(entry.nombre);
  }
  const type = lower(entry.tipoVenta) === "gramos" ? "gramos" : "unidad";
  product.saleType = type;
  product.tipoVenta = type;
  if (type === "gramos") {
    const perUnit = Math.max(1, whole(entry.gramosPorUnidad, 1000) || 1000);
    product.gramsPerUnit = perUnit;
    product.gramosPorUnidad = perUnit;
    product.unidadMedida = "g";
  } else {
    product.unidadMedida = "u";
  }
  const price = isNumber(entry.precioListaUnitario) ? entry.precioListaUnitario : isNumber(entry.precioUnitario) ? entry.precioUnitario : null;
  if (price !== null) {
    product.price = price;
    product.precioVenta = price;
  }
  if (isNumber(entry.precioCompraUnitario)) {
    product.providerCost = entry.precioCompraUnitario;
    product.precioCompra = entry.precioCompraUnitario;
  }
}

function buildSaleRecord({ saleId, facts, payment, cloud, audit, totals, itemsCount, createdAt }) {
  const synced = Boolean(cloud) && !facts.desktopOffline;
  const pricing = isRecord(cloud?.pricing) ? cloud.pricing : null;
  const total = cloud ? roundMoney(numberOr(cloud.totalCalculado, 0)) : totals.subtotal / 100;
  const totalCost = cloud ? roundMoney(numberOr(cloud.totalCosto, 0)) : totals.cost / 100;
  const profit = cloud ? roundMoney(numberOr(cloud.gananciaReal ?? cloud.ganaciaReal, 0)) : totals.profit / 100;
  const tipoPago = lower(cloud?.tipoPago) || payment?.tipoPago || "efectivo";
  const sale = {
    id: saleId,
    kioscoId: facts.tenantId,
    userId: facts.userId,
    username: facts.username,
    role: facts.role,
    total,
    totalCost,
    gananciaReal: profit,
    profit,
    tipoPago,
    pagoEfectivo: roundMoney(numberOr(cloud?.pagoEfectivo, numberOr(payment?.pagoEfectivo, total))),
    pagoVirtual: roundMoney(numberOr(cloud?.pagoVirtual, numberOr(payment?.pagoVirtual, 0))),
  };
  const capture = captureFieldsForSale(payment, cloud);
  if (capture) {
    Object.assign(sale, capture);
  }
  const mark = cloud ? NO_AUDIT : facts.desktopOffline ? DESKTOP_OFFLINE_AUDIT : (audit ?? DEFAULT_OFFLINE_AUDIT);
  Object.assign(sale, {
    synced,
    saleProtocolVersion: numberOr(cloud?.saleProtocolVersion, 0) >= 3 ? 3 : 2,
    backups: synced,
    cajaCerrada: false,
    cajaId: null,
    auditRequired: mark.auditRequired === true,
    auditReason: mark.auditReason,
    auditNote: mark.auditNote,
    auditSource: mark.auditSource,
    itemsCount,
    promocionesSnapshot: Array.isArray(cloud?.promocionesSnapshot) ? deepCopy(cloud.promocionesSnapshot) : [],
    pricing: pricing ? deepCopy(pricing) : null,
    totalLista: pricing && isNumber(pricing.totalLista) ? roundMoney(pricing.totalLista) : total,
    descuentoPromociones: roundMoney(numberOr(pricing?.descuentoPromociones, 0)),
    descuentoGlobal: roundMoney(numberOr(pricing?.globalDiscount?.appliedAmount, 0)),
    ajusteMedioPago: roundMoney(numberOr(pricing?.paymentMethodAdjustment?.appliedAmount, 0)),
    createdAt,
  });
  return sale;
}

// ---------------------------------------------------------------------------------------------
// Charging the stock part.

function customSaleWrite(customRecord) {
  if (!isRecord(customRecord)) {
    return {};
  }
  return {
    extraStores: [STORES.customSales, STORES.customSalesPending],
    extraWrite: (tx, sale) => putOfflineCustomSaleInTransaction(tx, { ...customRecord, linkedStockSaleId: sale.id }),
  };
}

/**
 * Charges stock and promotion lines as one stock sale. options: onProgress, pricing, ticketId,
 * the sale id a ticket sent before already carried (`saleOperationId`), and the ticket's
 * desktop-offline custom sale record (`customSaleRecord`), written in the same transaction so
 * the ticket is recorded whole or not at all, and the seller the ticket settled (`seller`).
 */
export async function chargeSale(cartItems, paymentDetails, options = {}) {
  const session = options.session ? await resolveActingSession(options.session) : await resolveProductSession();
  if (!session) {
    return fail(SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
  }
  const lines = Array.isArray(cartItems) ? cartItems.filter(Boolean) : [];
  if (lines.length === 0) {
    return fail(NO_ITEMS_MESSAGE);
  }
  const normalized = normalizePaymentDetails(paymentDetails, lines);
  if (!normalized.ok) {
    return normalized;
  }
  const payment = normalized.payment;
  const facts = sessionFacts(session);
  const pricing = isRecord(options.pricing) ? options.pricing : null;
  const onProgress = options.onProgress;
  const ticketId = text(options.ticketId) || text(payment.ticketId);
  const customRecord = facts.desktopOffline && isRecord(options.customSaleRecord) ? options.customSaleRecord : null;
  const seller = sellerOfSession(options.seller, session, facts);

  let attempt;
  let idVenta;
  try {
    // The same ticket confirmed again after an unknown outcome is the same sale: the checkout
    // keeps its sale id with the ticket (`saleOperationId`), else its journal entry gives the
    // idVenta the cloud may already hold, when the intent is unchanged.
    const givenId = text(options.saleOperationId);
    const unsettled = givenId
      ? journalEntryOf(facts, givenId)
      : await unsettledAttemptOfTicket({ facts, ticketId, payment, pricing, lines });
    idVenta = givenId || (unsettled ? text(unsettled.idVenta) : createSaleOperationId());
    attempt = unsettled ?? (await buildSaleAttempt({ facts, idVenta, payment, pricing, lines, customSaleRecord: customRecord, ticketId }));
    writeSaleAttempt(attempt);
  } catch (error) {
    console.error("No se pudo persistir el intento de venta:", error?.message ?? error);
    return fail(JOURNAL_WRITE_FAILED);
  }

  const progressState = { offlineReported: false };
  const cloudAttempt = await attemptCloudSale({ seller, facts, idVenta, lines, payment, pricing, onProgress, progressState });

  if (cloudAttempt.accepted) {
    progress(onProgress, "processing_local_sale");
    let expanded;
    try {
      expanded = await expandPromotionLines(lines, facts.tenantId);
    } catch (error) {
      // The cloud holds the sale: the journal entry stays for the recovery.
      return fail(`${CONFIRMED_BUT_LOCAL_STALE}${text(error?.message) || DEFAULT_SALE_ERROR}`, { backendConfirmed: true });
    }
    const written = await writeLocalStockSale({
      session,
      facts,
      idVenta,
      lines: expanded,
      payment,
      cloud: cloudAttempt.response,
    });
    if (written.ok) {
      removeSaleAttempt(idVenta);
      return written;
    }
    return { ...written, backendConfirmed: true };
  }

  if (!cloudAttempt.allowFallback) {
    // Refused: kept only when the cloud may hold the sale (the answer never came back).
    if (cloudAttempt.outcomeUnknown) {
      return fail(SALE_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true, ticketId });
    }
    removeSaleAttempt(idVenta);
    return fail(text(cloudAttempt.error) || DEFAULT_SALE_ERROR);
  }
  if (needsCloudPricing(pricing, lines)) {
    if (cloudAttempt.outcomeUnknown) {
      return fail(SALE_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true, ticketId });
    }
    removeSaleAttempt(idVenta);
    return fail(PRICING_NEEDS_CONNECTION_MESSAGE);
  }

  if (!facts.desktopOffline && !progressState.offlineReported) {
    progressState.offlineReported = true;
    progress(onProgress, "offline_fallback");
  }
  progress(onProgress, "processing_local_sale");
  const written = await writeLocalStockSale({
    session,
    facts,
    idVenta,
    lines,
    payment,
    cloud: null,
    audit: cloudAttempt.audit,
    ...customSaleWrite(customRecord),
  });
  if (written.ok || !cloudAttempt.outcomeUnknown) {
    // Written, or known never to have reached the cloud: nothing is left to finish.
    removeSaleAttempt(idVenta);
  } else if (cloudAttempt.cloudCalled) {
    // Not written here, and the cloud may hold it from the call whose answer never came.
    return fail(SALE_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true, ticketId });
  }
  return written;
}

// ---------------------------------------------------------------------------------------------
// The custom part.

/** The custom sale payload of a ticket's custom lines. */
export function buildCustomSalePayload({ ticketId, linkedStockSaleId = "", facts, customLines, share, capture, createdAt }) {
  const items = [];
  for (const line of customLines) {
    const price = numberOr(line?.price, 0);
    const quantity = Math.max(1, whole(line?.quantity, 1));
    const givenSubtotal = numberOr(line?.subtotal, NaN);
    const subtotal = roundMoney(Number.isFinite(givenSubtotal) ? givenSubtotal : quantity * price);
    const nombre = text(line?.name ?? line?.nombre).slice(0, 50);
    // The whole-peso cut is only the cloud's form of the unit price: a line is dropped for what it
    // was charged, never for what the cut leaves (a $0.50 line still counts).
    if (!nombre || toCents(price) <= 0 || toCents(subtotal) <= 0) {
      continue;
    }
    items.push({ nombre, cantidad: quantity, precioUnitario: Math.trunc(price), subtotal });
  }
  const payload = {
    ticketId: text(ticketId),
    linkedStockSaleId: text(linkedStockSaleId),
    tenantId: facts.tenantId,
    usuarioUid: facts.userId,
    usuarioNombre: facts.username,
    total: sumMoney(items.map((item) => item.subtotal)),
    pagoEfectivo: roundMoney(share.pagoEfectivo),
    pagoVirtual: roundMoney(share.pagoVirtual),
    tipoPago: share.tipoPago,
  };
  if (isRecord(capture)) {
    if (payload.linkedStockSaleId) {
      payload.paymentCaptureLinkVersion = 1;
      payload.totalTicketCentavos = whole(capture.totalTicketCentavos);
    } else {
      payload.paymentCaptureScope = "single";
      Object.assign(payload, pickPaymentCaptureFields(capture));
    }
  }
  Object.assign(payload, { items, estado: "confirmed", retryCount: 0, createdAt: createdAt ?? nowIso() });
  return payload;
}

function customSaleItemsCount(items) {
  return items.reduce((sum, item) => sum + Math.max(0, whole(item?.cantidad)), 0);
}

function buildOfflineCustomSaleRecord(payload) {
  const id = randomUuid();
  const now = nowIso();
  return {
    ...payload,
    id,
    idVentaCustom: id,
    tenantTicketKey: `${payload.tenantId}::${payload.ticketId}`,
    itemsCount: customSaleItemsCount(payload.items),
    estado: "confirmed",
    retryCount: 0,
    errorMessage: "",
    cajaCerradaCustom: false,
    cajaCustomId: null,
    createdAt: payload.createdAt ?? now,
    updatedAt: now,
    synced: false,
    sourceMode: "desktop_offline",
  };
}

// The desktop-offline custom sale inside a charge's transaction; a pending record of the same
// ticket goes in the same step.
async function putOfflineCustomSaleInTransaction(tx, record) {
  await requestToPromise(tx.objectStore(STORES.customSales).add(record));
  const pendingStore = tx.objectStore(STORES.customSalesPending);
  const pending = await requestToPromise(pendingStore.index("byTenantTicket").get([record.tenantId, record.ticketId]));
  if (pending) {
    await requestToPromise(pendingStore.delete(pending.id));
  }
}

async function writeOfflineCustomSale(record) {
  try {
    await runLocalWriteTransaction(
      [STORES.customSales, STORES.customSalesPending],
      (tx) => putOfflineCustomSaleInTransaction(tx, record),
      TRANSACTION_MESSAGES,
    );
    return { ok: true, record };
  } catch (error) {
    return fail(text(error?.message) || "No se pudo guardar venta custom local.");
  }
}

function backoffFor(retryCount) {
  const index = Math.max(0, Math.trunc(retryCount));
  if (index >= CUSTOM_RETRY_BACKOFF_MS.length) {
    return CUSTOM_RETRY_BACKOFF_MS[CUSTOM_RETRY_BACKOFF_MS.length - 1];
  }
  return CUSTOM_RETRY_BACKOFF_MS[index];
}

/** Queues a custom sale the cloud did not confirm. Throws when the record cannot be stored. */
export async function queuePendingCustomSale(payload, { code = "", message = "" } = {}) {
  const source = asRecord(payload);
  const tenantId = text(source.tenantId);
  const ticketId = text(source.ticketId);
  if (!tenantId) {
    throw new Error("Pendiente custom invalido: tenantId requerido.");
  }
  const existing = ticketId ? await getCustomSalePendingByTenantTicket(tenantId, ticketId) : null;
  const retryCount = existing ? Math.max(0, whole(existing.retryCount)) : 0;
  const now = Date.now();
  const items = Array.isArray(source.items) ? deepCopy(source.items) : [];
  const record = {
    id: text(existing?.id) || randomUuid(),
    tenantId,
    ticketId,
    linkedStockSaleId: text(source.linkedStockSaleId),
    usuarioUid: text(source.usuarioUid),
    usuarioNombre: text(source.usuarioNombre),
    itemsCustom: items,
    items,
    totalCustom: roundMoney(source.total),
    pagoEfectivoCustom: roundMoney(source.pagoEfectivo),
    pagoVirtualCustom: roundMoney(source.pagoVirtual),
    tipoPago: text(source.tipoPago),
  };
  for (const field of ["paymentCaptureScope", "paymentCaptureVersion", "paymentCaptureLinkVersion", ...CAPTURE_CENTS_FIELDS]) {
    if (source[field] !== undefined) {
      record[field] = source[field];
    }
  }
  Object.assign(record, {
    estado: "pending_custom_sync",
    retryCount,
    errorMessage: text(message) || DEFAULT_CUSTOM_SYNC_ERROR,
    lastErrorCode: text(code),
    lastRetryAt: existing?.lastRetryAt ?? "",
    nextRetryAt: now + backoffFor(retryCount),
    createdAt: existing?.createdAt ?? source.createdAt ?? new Date(now).toISOString(),
    updatedAt: new Date(now).toISOString(),
  });
  return putCustomSalePending(record);
}

function customRefusal(message, code) {
  return { accepted: false, error: message, code };
}

async function attemptCloudCustomSale(payload, facts) {
  if (!text(payload.ticketId)) return customRefusal("ticketId invalido para venta custom.", "invalid-ticket-id");
  if (!Array.isArray(payload.items) || payload.items.length === 0) {
    return customRefusal("No hay items custom para registrar.", "invalid-custom-items");
  }
  if (facts.desktopOffline) return customRefusal("La venta custom se registra localmente.", "desktop-offline");
  if (!browserOnline()) return customRefusal("Sin conexion para registrar venta custom.", "offline");
  if (!(await hasSignedInCloudUser())) return customRefusal("No hay sesion valida para registrar venta custom.", "unauthenticated");
  let data;
  try {
    data = await callCloudFunction("createCustomSale", payload);
  } catch (error) {
    return customRefusal(saleErrorText(error), getCloudErrorCode(error) || "custom-sale-error");
  }
  if (!isRecord(data) || data.success !== true) {
    return customRefusal("Respuesta invalida al registrar venta custom.", "invalid-response");
  }
  return { accepted: true, response: data };
}

function cloudCustomSaleRecord(payload, answer, { retryCount = 0, createdAt } = {}) {
  const cloudId = text(answer.idVentaCustom);
  const id = cloudId || randomUuid();
  const ticketId = text(answer.ticketId) || payload.ticketId;
  const now = nowIso();
  const record = {
    ...payload,
    id,
    idVentaCustom: cloudId,
    ticketId,
    tenantTicketKey: `${payload.tenantId}::${ticketId}`,
    linkedStockSaleId: text(answer.linkedStockSaleId) || payload.linkedStockSaleId,
    total: roundMoney(numberOr(answer.total, payload.total)),
    pagoEfectivo: roundMoney(numberOr(answer.pagoEfectivo, payload.pagoEfectivo)),
    pagoVirtual: roundMoney(numberOr(answer.pagoVirtual, payload.pagoVirtual)),
    tipoPago: lower(answer.tipoPago) || payload.tipoPago || "efectivo",
    itemsCount: customSaleItemsCount(payload.items ?? []),
    estado: "confirmed",
    retryCount,
    errorMessage: "",
    cajaCerradaCustom: false,
    cajaCustomId: null,
    createdAt: createdAt ?? payload.createdAt ?? now,
    updatedAt: now,
    synced: true,
  };
  for (const field of ["paymentCaptureScope", "paymentCaptureVersion", "paymentCaptureLinkVersion", ...CAPTURE_CENTS_FIELDS]) {
    if (answer[field] !== undefined && answer[field] !== null) {
      record[field] = answer[field];
    }
  }
  return record;
}

// ---------------------------------------------------------------------------------------------
// Charging a ticket.

/** The checkout's entry: records the ticket's stock sale and custom sale. */
export async function chargeCompositeSale(saleItems, paymentDetails, options = {}) {
  const session = await resolveProductSession();
  if (!session) {
    return fail(SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
  }
  const lines = Array.isArray(saleItems) ? saleItems.filter(Boolean) : [];
  if (lines.length === 0) {
    return fail(NO_ITEMS_MESSAGE);
  }
  const ticketId = text(options.ticketId) || generateTicketId(text(session.userId) || text(session.uid));
  if (!ticketId) {
    return fail("No se pudo generar ticketId para la venta.");
  }
  const onProgress = options.onProgress;
  const pricing = isRecord(options.pricing) ? options.pricing : null;
  const facts = sessionFacts(session);
  const { custom, promotion, stock } = splitLines(lines);
  const stockLines = [...stock, ...promotion];

  const ticketPayment = normalizePaymentDetails({ ...asRecord(paymentDetails), ticketId }, lines);
  if (!ticketPayment.ok) {
    return ticketPayment;
  }
  const payment = ticketPayment.payment;
  if (custom.some((line) => !text(line?.name ?? line?.nombre) && toCents(lineSubtotal(line)) > 0)) {
    return fail(INVALID_CUSTOM_ITEMS);
  }
  const stockTotal =
    pricing && pricing.ok === true && isNumber(Number(pricing.eligibleFinalTotal)) && stockLines.length > 0
      ? roundMoney(pricing.eligibleFinalTotal)
      : sumMoney(stockLines.map(lineSubtotal));
  const customTotal = sumMoney(custom.map(lineSubtotal));
  const allocation = allocateCompositePayment(payment, stockTotal, customTotal);
  if (!allocation.ok) {
    return allocation;
  }

  const seller = settleSaleSeller(session, facts);
  if (!browserOnline() && !seller.maySellOffline) {
    const started = await startSellerEmergencyShift(seller);
    if (!started?.ok) {
      return fail(text(started?.error) || "No se pudo iniciar automaticamente la caja del empleado.");
    }
  }

  const capture = isRecord(payment.paymentCapture) ? payment.paymentCapture : null;
  const createdAt = nowIso();
  const customPayloadFor = (linkedStockSaleId) =>
    buildCustomSalePayload({ ticketId, linkedStockSaleId, facts, customLines: custom, share: allocation.custom, capture, createdAt });

  let stockSale = null;
  let customSale = null;
  let customRecordedWithStock = false;
  if (stockLines.length > 0) {
    const stockPayment = { ...allocation.stock, ticketId };
    if (capture) {
      stockPayment.paymentCapture = capture;
      stockPayment.paymentCaptureScope = custom.length > 0 ? "composite" : "single";
    }
    const chargeOptions = { session, seller, onProgress, pricing, ticketId, saleOperationId: options.saleOperationId };
    if (facts.desktopOffline && custom.length > 0) {
      // Stock and custom parts of a local ticket go in one transaction: all or nothing.
      // The link is filled in with the sale's id inside the transaction.
      customSale = buildOfflineCustomSaleRecord(customPayloadFor("pending-link"));
      chargeOptions.customSaleRecord = customSale;
      progress(onProgress, "processing_custom_sale");
    }
    stockSale = await chargeSale(stockLines, stockPayment, chargeOptions);
    if (!stockSale.ok) {
      return stockSale;
    }
    if (customSale) {
      customSale = { ...customSale, linkedStockSaleId: stockSale.saleId };
      customRecordedWithStock = true;
    }
  }

  let customPending = false;
  let customPendingId = "";
  if (custom.length > 0 && !customRecordedWithStock) {
    progress(onProgress, "processing_custom_sale");
    const payload = customPayloadFor(stockSale?.saleId ?? "");
    if (facts.desktopOffline) {
      const written = await writeOfflineCustomSale(buildOfflineCustomSaleRecord(payload));
      if (!written.ok) {
        // Nothing of the ticket was recorded (a local ticket with custom lines alone).
        return fail(written.error);
      }
      customSale = written.record;
    } else {
      const attempt = await attemptCloudCustomSale(payload, facts);
      if (attempt.accepted) {
        customSale = cloudCustomSaleRecord(payload, attempt.response);
        try {
          await putCustomSale(customSale);
        } catch (error) {
          console.warn("No se pudo guardar la venta custom confirmada:", error?.message ?? error);
        }
        if (facts.isEmployee) {
          await confirmSellerShift(seller);
        }
        await markCustomSalePendingConfirmedByTicketId(facts.tenantId, ticketId, {
          idVentaCustom: customSale.id,
        }).catch(() => null);
      } else {
        let queued;
        try {
          queued = await queuePendingCustomSale(payload, { code: attempt.code, message: attempt.error });
        } catch (error) {
          const detail = text(error?.message) || DEFAULT_CUSTOM_SYNC_ERROR;
          if (!stockSale) {
            return fail(detail);
          }
          return fail(`La venta stock se registro (ticket ${ticketId}), pero no se pudo guardar la parte custom: ${detail}`, {
            stockRecorded: true,
            saleId: stockSale.saleId,
            ticketId,
          });
        }
        customPending = true;
        customPendingId = queued.id;
        progress(onProgress, "custom_pending_retry", { retryCount: queued.retryCount, pendingId: queued.id });
      }
    }
  }

  const hasProductLine = stock.length > 0;
  let status = "confirmed";
  if (customPending) {
    status = hasProductLine ? "partially_confirmed" : "pending_custom_sync";
  }
  const itemsCount = lines.reduce((sum, line) => {
    if (isCustomLine(line)) return sum + Math.max(1, whole(line.quantity, 1));
    if (lineSaleType(line) === "gramos") return sum + 1;
    return sum + Math.max(0, whole(line.quantity));
  }, 0);
  return {
    ok: true,
    partial: customPending,
    status,
    ticketId,
    saleId: stockSale?.saleId ?? "",
    total: roundMoney((stockSale ? toCents(stockSale.total) : 0) / 100 + customTotal),
    totalCost: stockSale ? stockSale.totalCost : 0,
    gananciaReal: stockSale ? stockSale.gananciaReal : 0,
    profit: stockSale ? stockSale.profit : 0,
    itemsCount,
    stockSale,
    customSale,
    customPending,
    customPendingId,
  };
}

// ---------------------------------------------------------------------------------------------
// Journal recovery.

/** Finishes the journal's sales of the session's business and user; answers how many. */
export async function recoverSaleAttempts(given) {
  // The pending sales finished are the acting person's own: on a desktop-offline device the
  // stored session's, whoever's session is handed in.
  const session = (await actsOnDesktopOffline(given)) ? await resolveActingSession(given) : given;
  if (!session) {
    return 0;
  }
  const facts = sessionFacts(session);
  if (!facts.tenantId || !facts.userId) {
    return 0;
  }
  const entries = Object.values(readSaleAttemptJournal()).filter(
    (entry) =>
      text(entry?.tenantId) === facts.tenantId &&
      text(entry?.userId) === facts.userId &&
      text(entry?.idVenta) &&
      Array.isArray(entry?.cartItems) &&
      entry.cartItems.length > 0,
  );
  if (entries.length === 0) {
    return 0;
  }
  if (!facts.desktopOffline && (!browserOnline() || !(await hasSignedInCloudUser()))) {
    return 0;
  }
  let finished = 0;
  for (const entry of entries) {
    const idVenta = text(entry.idVenta);
    const lines = entry.cartItems;
    const payment = { ...asRecord(entry.paymentDetails) };
    payment.tipoPago = lower(payment.tipoPago) || "efectivo";
    const pricing = isRecord(entry.pricing) ? entry.pricing : null;
    if (facts.desktopOffline) {
      if (needsCloudPricing(pricing, lines)) {
        continue;
      }
      const written = await writeLocalStockSale({
        session,
        facts,
        idVenta,
        lines,
        payment,
        cloud: null,
        audit: DESKTOP_OFFLINE_AUDIT,
        ...customSaleWrite(entry.customSaleRecord),
      });
      if (written.ok) {
        removeSaleAttempt(idVenta);
        finished += 1;
      }
      continue;
    }
    const built = buildCreateSalePayload({
      idVenta,
      tenantId: facts.tenantId,
      payment,
      pricing,
      lines,
      cloudPricing: needsCloudPricing(pricing, lines),
    });
    if (!built.ok) {
      continue;
    }
    let data;
    try {
      data = await callCloudFunction("createSale", built.payload);
    } catch (error) {
      // A definite refusal means the cloud does not hold the sale and will not take it: the
      // entry is done. Out of reach or a session to renew: tried again next time.
      if (
        !isCloudUnreachableError(error) &&
        !isCloudOutcomeUnknownError(error) &&
        !getCloudErrorCode(error).includes("unauthenticated")
      ) {
        removeSaleAttempt(idVenta);
      }
      continue;
    }
    if (!isRecord(data) || data.success !== true || !text(data.idVenta)) {
      continue;
    }
    const expanded = await expandPromotionLines(lines, facts.tenantId);
    const written = await writeLocalStockSale({ session, facts, idVenta, lines: expanded, payment, cloud: data });
    if (written.ok) {
      if (text(entry.ticketId)) {
        recoveredTicketAttempts.set(text(entry.ticketId), entry);
      }
      removeSaleAttempt(idVenta);
      finished += 1;
    }
  }
  return finished;
}

// ---------------------------------------------------------------------------------------------
// Uploading unsynced stock sales.

function saleUploadElement(sale, items) {
  const element = {
    idVenta: sale.id,
    saleProtocolVersion: numberOr(sale.saleProtocolVersion, 0),
    total: roundMoney(sale.total),
    totalCost: roundMoney(sale.totalCost),
    gananciaReal: roundMoney(sale.gananciaReal ?? sale.ganaciaReal ?? sale.profit ?? 0),
    itemsCount: numberOr(sale.itemsCount, 0),
    tipoPago: lower(sale.tipoPago) || "efectivo",
    pagoEfectivo: roundMoney(sale.pagoEfectivo),
    pagoVirtual: roundMoney(sale.pagoVirtual),
  };
  if (numberOr(sale.paymentCaptureVersion, 0) === 1) {
    element.ticketId = text(sale.ticketId);
    element.paymentCaptureScope = text(sale.paymentCaptureScope) || "single";
    element.paymentCaptureVersion = 1;
    for (const field of CAPTURE_CENTS_FIELDS) {
      element[field] = whole(sale[field]);
    }
  }
  Object.assign(element, {
    auditRequired: sale.auditRequired === true,
    auditReason: text(sale.auditReason),
    auditNote: text(sale.auditNote),
    auditSource: text(sale.auditSource),
    createdAt: sale.createdAt ?? null,
    productos: items.map((item) => ({
      codigo: text(item.barcode),
      nombre: text(item.name),
      tipoVenta: lower(item.saleType) || "unidad",
      cantidad: numberOr(item.quantity, 0),
      cantidadGramos: numberOr(item.quantityGrams, 0),
      gramosPorUnidad: numberOr(item.gramsPerUnit, 0),
      precioUnitario: numberOr(item.unitPrice, 0),
      precioCompraUnitario: numberOr(item.unitProviderCost, 0),
      subtotal: numberOr(item.subtotal, 0),
      subtotalCosto: numberOr(item.subtotalCost, 0),
      gananciaRealVenta: numberOr(item.gananciaRealVenta ?? item.ganaciaRealVenta, 0),
    })),
  });
  return element;
}

// The cloud's product versions of an upload's results reach the product and the active
// generation the screens read in one transaction, with the sale's pending rows (its stock
// effects are now the cloud's). An entry older than the product's stored version is stale (its
// answer was held back while a later sale was answered) and leaves the product as it is.
async function applyProductVersions(tenantId, results) {
  for (const result of Array.isArray(results) ? results : []) {
    const idVenta = text(result?.idVenta);
    const entries = (Array.isArray(result?.products) ? result.products : []).filter((entry) => {
      const version = entry?.syncVersion;
      return text(entry?.codigo) && Number.isInteger(version) && version >= 1;
    });
    if (entries.length === 0) {
      continue;
    }
    await runLocalWriteTransaction(
      [STORES.products, STORES.productSyncMeta, STORES.productCatalogGenerations, STORES.productPendingOperations],
      async (tx) => {
        const productsStore = tx.objectStore(STORES.products);
        const pendingStore = tx.objectStore(STORES.productPendingOperations);
        const [meta, stored, saleOperationKeys] = await Promise.all([
          requestToPromise(tx.objectStore(STORES.productSyncMeta).get(tenantId)),
          Promise.all(entries.map((entry) => requestToPromise(productsStore.index("byKioscoBarcode").get([tenantId, text(entry.codigo)])))),
          idVenta ? requestToPromise(pendingStore.index("byTenantOperationId").getAllKeys([tenantId, `sale:${idVenta}`])) : [],
        ]);
        const stockSummary = followProductStock(tx);
        const writes = [];
        entries.forEach((entry, position) => {
          const row = stored[position];
          if (!row) {
            return;
          }
          const applyEntry = (product) => {
            product.syncVersion = entry.syncVersion;
            if (isNumber(entry.stock)) {
              product.stock = entry.stock;
            }
            if (isNumber(entry.gramsPending)) {
              product.gramsPending = entry.gramsPending;
              product.gramosAcumuladosPendientes = entry.gramsPending;
            }
            if (idVenta) {
              product.lastOperationId = `sale:${idVenta}`;
            }
          };
          if (!isOlderCloudVersion(entry.syncVersion, row.syncVersion)) {
            stockSummary.seen(row.id, row);
            const product = { ...row };
            applyEntry(product);
            productsStore.put(product);
            stockSummary.put(product);
          }
          writes.push(putCloudAnswerInActiveGeneration(tx, meta, text(entry.codigo), entry.syncVersion, applyEntry));
        });
        // Completing removes this sale's rows and only them (marking one confirmed by product
        // would, without a row of this sale, mark another operation's row of the product).
        for (const key of saleOperationKeys ?? []) {
          pendingStore.delete(key);
        }
        await Promise.all(writes);
      },
      TRANSACTION_MESSAGES,
    );
  }
}

/** Uploads the signed-in user's unsynced stock sales (after finishing the journal). */
export async function syncPendingSales(options = {}) {
  const session = await resolveProductSession();
  if (!session) {
    return fail(SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
  }
  const facts = sessionFacts(session);
  try {
    await recoverSaleAttempts(session);
  } catch (error) {
    return fail(text(error?.message) || DEFAULT_SALE_ERROR);
  }
  if (facts.desktopOffline) {
    return { ok: true, skipped: true, syncedCount: 0, saleIds: [] };
  }
  const allowed = options.allowedSaleIds ? new Set([...options.allowedSaleIds].map(text)) : null;
  let pending = await getUnsyncedSalesByKioscoAndUser(facts.tenantId, facts.userId);
  if (allowed) {
    pending = pending.filter((sale) => allowed.has(text(sale.id)));
  }
  const reachable = async () => (browserOnline() || options.authoritativeBackendAttempt === true) && (await hasSignedInCloudUser());
  if (pending.length === 0) {
    if (!options.refreshHeartbeatWhenEmpty || allowed) {
      return { ok: true, syncedCount: 0, saleIds: [], heartbeatRefreshed: false };
    }
    if (!(await reachable())) {
      return fail("No hay conexion para validar sincronizacion de ventas.");
    }
    try {
      await callCloudFunction("syncSales", { ventas: [] });
    } catch (error) {
      return fail(saleErrorText(error));
    }
    return { ok: true, syncedCount: 0, saleIds: [], heartbeatRefreshed: true };
  }
  if (!(await reachable())) {
    return fail("No hay conexion para sincronizar ventas pendientes.");
  }
  const version2 = [];
  const others = [];
  for (const sale of pending) {
    if (!text(sale.id)) {
      console.warn("Se omite venta local pendiente sin id valido durante sync.");
      continue;
    }
    const element = saleUploadElement(sale, await getSaleItemsBySaleId(sale.id));
    (numberOr(sale.saleProtocolVersion, 0) === 2 ? version2 : others).push(element);
  }
  if (version2.length + others.length === 0) {
    return { ok: true, syncedCount: 0, saleIds: [] };
  }
  const accepted = new Set();
  for (const [ventas, payload] of [
    [version2, { protocolVersion: 2, ventas: version2 }],
    [others, { ventas: others }],
  ]) {
    if (ventas.length === 0) {
      continue;
    }
    let data;
    try {
      data = await callCloudFunction("syncSales", payload);
    } catch (error) {
      return fail(saleErrorText(error));
    }
    await applyProductVersions(facts.tenantId, data?.results);
    for (const id of Array.isArray(data?.syncedIds) ? data.syncedIds : []) {
      if (text(id)) accepted.add(text(id));
    }
  }
  const saleIds = [...accepted];
  const syncedCount = saleIds.length > 0 ? await markSalesAsSyncedByIds(saleIds) : 0;
  return { ok: true, syncedCount: numberOr(syncedCount, saleIds.length), saleIds };
}

// ---------------------------------------------------------------------------------------------
// The custom sale queue.

function customUploadElement(record, facts) {
  const cash = roundMoney(numberOr(record.pagoEfectivoCustom, numberOr(record.pagoEfectivo, 0)));
  const virtual = roundMoney(numberOr(record.pagoVirtualCustom, numberOr(record.pagoVirtual, 0)));
  const element = {
    ticketId: text(record.ticketId),
    linkedStockSaleId: text(record.linkedStockSaleId),
    tenantId: facts.tenantId,
    usuarioUid: text(record.usuarioUid) || facts.userId,
    usuarioNombre: text(record.usuarioNombre) || facts.username,
    total: roundMoney(numberOr(record.totalCustom, numberOr(record.total, 0))),
    pagoEfectivo: cash,
    pagoVirtual: virtual,
    tipoPago: lower(record.tipoPago) || shareType(cash, virtual),
  };
  if (numberOr(record.paymentCaptureVersion, 0) === 1) {
    element.paymentCaptureScope = "single";
    element.paymentCaptureVersion = 1;
    for (const field of CAPTURE_CENTS_FIELDS) element[field] = whole(record[field]);
  } else if (numberOr(record.paymentCaptureLinkVersion, 0) === 1) {
    element.paymentCaptureLinkVersion = 1;
    element.totalTicketCentavos = whole(record.totalTicketCentavos);
  }
  const itemsCustom = Array.isArray(record.itemsCustom) && record.itemsCustom.length > 0 ? record.itemsCustom : record.items;
  Object.assign(element, {
    items: Array.isArray(itemsCustom) ? itemsCustom : [],
    estado: "confirmed",
    retryCount: whole(record.retryCount),
    errorMessage: text(record.errorMessage),
    createdAt: record.createdAt ?? null,
  });
  return element;
}

// Out of reach (a time-out, "unavailable"): says nothing about the record itself, so it never
// counts toward the cap; the record waits as it did and is tried again.
function isUnreachableCode(code) {
  return isCloudUnreachableError({ code });
}

async function recordCustomUploadFailure(record, { code, message }) {
  const retryCount = Math.max(0, whole(record.retryCount));
  if (isUnreachableCode(code)) {
    const now = Date.now();
    return putCustomSalePending({
      ...record,
      estado: TERMINAL_QUEUE_STATES.has(lower(record.estado)) ? record.estado : "pending_retry",
      nextRetryAt: now + backoffFor(retryCount),
      errorMessage: message,
      lastErrorCode: code,
      lastRetryAt: new Date(now).toISOString(),
      updatedAt: new Date(now).toISOString(),
    });
  }
  return incrementPendingCustomRetry(record.id, {
    errorMessage: message,
    errorCode: code,
    nextRetryAt: Date.now() + backoffFor(retryCount),
    maxRetryCount: CUSTOM_MAX_RETRY_COUNT,
  });
}

function customCandidates(records, { ticketIds, force }) {
  const wanted = Array.isArray(ticketIds) && ticketIds.length > 0 ? new Set(ticketIds.map(text)) : null;
  const now = Date.now();
  return records.filter((record) => {
    const estado = lower(record.estado);
    if (estado === "confirmed" || estado === "cancelled") return false;
    if (TERMINAL_QUEUE_STATES.has(estado)) return force === true && wanted !== null && wanted.has(text(record.ticketId));
    if (wanted) return wanted.has(text(record.ticketId));
    if (force === true) return true;
    return !isNumber(record.nextRetryAt) || record.nextRetryAt <= now;
  });
}

async function promoteLocalCustomQueue(facts) {
  const records = await listPendingCustomSales(facts.tenantId, { limit: CUSTOM_QUEUE_LIMIT });
  let migratedCount = 0;
  for (const record of records) {
    const estado = lower(record.estado);
    if (estado === "confirmed" || estado === "cancelled") continue;
    const id = text(record.idVentaCustom) || text(record.id) || randomUuid();
    const items = Array.isArray(record.itemsCustom) && record.itemsCustom.length > 0 ? record.itemsCustom : record.items ?? [];
    const sale = {
      ...customUploadElement(record, facts),
      id,
      idVentaCustom: id,
      tenantTicketKey: `${facts.tenantId}::${text(record.ticketId)}`,
      items,
      itemsCount: customSaleItemsCount(items),
      retryCount: whole(record.retryCount),
      errorMessage: "",
      cajaCerradaCustom: false,
      cajaCustomId: null,
      createdAt: record.createdAt,
      updatedAt: nowIso(),
      synced: false,
      sourceMode: "desktop_offline",
    };
    try {
      await runLocalWriteTransaction([STORES.customSales, STORES.customSalesPending], async (tx) => {
        const customStore = tx.objectStore(STORES.customSales);
        const held = await requestToPromise(customStore.index("byTenantTicket").get([sale.tenantId, sale.ticketId]));
        if (!held) {
          await requestToPromise(customStore.put(sale));
        }
        await requestToPromise(tx.objectStore(STORES.customSalesPending).delete(record.id));
      });
      migratedCount += 1;
    } catch (error) {
      console.warn("No se pudo migrar venta custom pendiente:", error?.message ?? error);
    }
  }
  return migratedCount;
}

/** Works the custom-sale queue (desktop-offline: turns it into local custom sales). */
export async function syncPendingCustomSales(options = {}) {
  const session = await resolveProductSession();
  if (!session) {
    return fail(SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
  }
  const facts = sessionFacts(session);
  if (facts.desktopOffline) {
    // A charge that died before its local write is finished here too: this is the upload the
    // desktop-offline panel runs at start.
    await recoverSaleAttempts(session).catch(() => 0);
    const migratedCount = facts.tenantId ? await promoteLocalCustomQueue(facts) : 0;
    return { ok: true, localOnly: true, migratedCount };
  }
  if (!facts.tenantId) {
    return fail("No se pudo identificar el comercio actual para sync custom.");
  }
  const records = await listPendingCustomSales(facts.tenantId, { limit: CUSTOM_QUEUE_LIMIT });
  const candidates = customCandidates(records, options);
  const counts = { syncedCount: 0, pendingCount: 0, failedCount: 0 };
  if (candidates.length === 0) {
    return { ok: true, ...counts, results: [] };
  }
  if (!browserOnline() || !(await hasSignedInCloudUser())) {
    return fail("No hay conexion para sincronizar ventas custom pendientes.", { ...counts });
  }
  const countFailure = async (record, failure) => {
    const updated = await recordCustomUploadFailure(record, failure);
    if (lower(updated?.estado) === "failed_permanently") counts.failedCount += 1;
    else counts.pendingCount += 1;
  };
  let data;
  try {
    data = await callCloudFunction("syncCustomSales", { ventas: candidates.map((record) => customUploadElement(record, facts)) });
  } catch (error) {
    const failure = { code: getCloudErrorCode(error) || "sync-error", message: saleErrorText(error) };
    for (const record of candidates) {
      await countFailure(record, failure);
    }
    return fail(failure.message, { ...counts });
  }
  const results = Array.isArray(data?.results) ? data.results : [];
  const byTicket = new Map(results.map((result) => [text(result?.ticketId), result]));
  for (const record of candidates) {
    const result = byTicket.get(text(record.ticketId));
    if (result?.ok === true) {
      const payload = customUploadElement(record, facts);
      const sale = cloudCustomSaleRecord(payload, { ...result, idVentaCustom: text(result.idVentaCustom) || record.id }, {
        retryCount: whole(record.retryCount),
        createdAt: record.createdAt,
      });
      sale.idVentaCustom = sale.id;
      await putCustomSale(sale);
      await markCustomSalePendingConfirmedByTicketId(facts.tenantId, record.ticketId, { idVentaCustom: sale.id });
      await deleteCustomSalePendingById(record.id);
      counts.syncedCount += 1;
      continue;
    }
    await countFailure(record, {
      code: text(result?.code) || "sync-error",
      message: text(result?.error) || DEFAULT_CUSTOM_SYNC_ERROR,
    });
  }
  if (counts.syncedCount > 0 && facts.isEmployee) {
    await markEmployeeShiftCacheActive(session, "", 0);
  }
  return { ok: true, ...counts, results };
}

// ---------------------------------------------------------------------------------------------
// Wiring.

registerPendingSalesUploader(syncPendingSales);
registerPanelScreens({ syncPendingCustomSales });
