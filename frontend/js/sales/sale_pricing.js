// Checkout pricing: promotion lines at their promotion price, then an optional global discount,
// then a per-payment-type discount or surcharge; custom lines never take either. Each step is
// taken to two decimals before the next one uses it, and every limit and every comparison of
// what the customer hands over is decided in whole cents.
//
// The change line and the payment payload are plain functions of the dialog's field texts, so
// the dialog only reads its fields and draws the answers.

import { centsToAmount, parseTypedAmountToCents, readTypedMoney, roundMoney, sumMoney, toCents, TYPED_MONEY_HINT, typedMoneyHint } from "../core/money.js";
import { buildPaymentCapture } from "./paymentCapture.js";
import { formatCurrency } from "../panel/panel_format.js";
import { isRecord, lower, text } from "../core/values.js";

export const PAYMENT_TYPES = Object.freeze(["efectivo", "virtual", "mixto", "fiado"]);
export const MAX_GLOBAL_DISCOUNT_PERCENT = 50;
export const MAX_PAYMENT_ADJUSTMENT_PERCENT = 50;
export const PAYMENT_ADJUSTMENTS_STORAGE_PREFIX = "kestrova_payment_adjustments_v1";

export const FIADO_PROMOTION_MESSAGE =
  "Las promociones todavia no estan disponibles para ventas FIADO. Elige otro medio de pago o quita la promocion.";
export const FIADO_CLIENT_REQUIRED_MESSAGE = "Debes seleccionar un cliente FIADO para continuar.";
export const INVALID_AMOUNT_MESSAGE = "Ingresa un monto valido para continuar.";
export const CASH_CAPTURE_FAILED_MESSAGE = "No se pudo registrar el efectivo recibido con precisión de centavos.";
export const MIXED_CASH_RANGE_MESSAGE = "El pago en efectivo debe estar entre 0 y el total.";
export const MIXED_VIRTUAL_NEGATIVE_MESSAGE = "El pago virtual no puede ser negativo.";
export const MIXED_HANDED_SHORT_MESSAGE = "El efectivo entregado debe cubrir la parte en efectivo del pago mixto.";
export const INVALID_DISCOUNT_MESSAGE = `Descuento global invalido. ${TYPED_MONEY_HINT}`;

export function normalizeSalePaymentType(value) {
  const type = lower(value);
  return PAYMENT_TYPES.includes(type) ? type : "efectivo";
}

export function isCustomSaleLine(line) {
  return line?.isCustom === true || lower(line?.saleType) === "custom";
}

export function isPromotionSaleLine(line) {
  return line?.isPromotion === true || lower(line?.saleType) === "promocion";
}

export function cartHasPromotionLine(saleItems) {
  return (Array.isArray(saleItems) ? saleItems : []).some(isPromotionSaleLine);
}

// A whole percent from -50 to +50; what is not a number is 0.
export function normalizeAdjustmentPercent(value) {
  if (value === null || value === undefined || value === "") {
    return 0;
  }
  const number = Math.round(Number(value));
  if (!Number.isFinite(number)) {
    return 0;
  }
  const clamped = Math.min(MAX_PAYMENT_ADJUSTMENT_PERCENT, Math.max(-MAX_PAYMENT_ADJUSTMENT_PERCENT, number));
  return Object.is(clamped, -0) ? 0 : clamped;
}

// The discount field reads typed money, so a fixed discount of "2.300" is two thousand three
// hundred, never 2.30; NaN for a text it cannot read, which the pricing refuses.
function discountValueOf(value) {
  if (value === null || value === undefined || (typeof value === "string" && value.trim() === "")) {
    return 0;
  }
  const number = readTypedMoney(value);
  if (Number.isNaN(number)) {
    return Number.NaN;
  }
  return Number.isFinite(number) && number > 0 ? number : 0;
}

/**
 * Prices a cart. Options: saleItems, globalDiscountType ("fixed" or "percentage"),
 * globalDiscountValue, paymentType, paymentAdjustmentPercent.
 */
export function calculateCheckoutPricing({
  saleItems = [],
  globalDiscountType = "percentage",
  globalDiscountValue = 0,
  paymentType = "efectivo",
  paymentAdjustmentPercent = 0,
} = {}) {
  const lines = (Array.isArray(saleItems) ? saleItems : []).filter(isRecord);
  const eligibleSubtotal = sumMoney(lines.filter((line) => !isCustomSaleLine(line)).map((line) => line.subtotal));
  const customSubtotal = sumMoney(lines.filter(isCustomSaleLine).map((line) => line.subtotal));
  const type = lower(globalDiscountType) === "fixed" ? "fixed" : "percentage";
  const value = discountValueOf(globalDiscountValue);
  if (Number.isNaN(value)) {
    return {
      ok: false,
      error: INVALID_DISCOUNT_MESSAGE,
      eligibleSubtotal,
      customSubtotal,
      globalDiscountType: type,
      globalDiscountValue: 0,
      globalDiscount: 0,
      maximumDiscount: roundMoney(eligibleSubtotal * 0.5),
      paymentType: normalizeSalePaymentType(paymentType),
    };
  }
  const rawDiscount = type === "fixed" ? value : (eligibleSubtotal * value) / 100;
  const globalDiscount = roundMoney(Number.isFinite(rawDiscount) ? rawDiscount : 0);
  const maximumDiscount = roundMoney(eligibleSubtotal * 0.5);
  const normalizedType = normalizeSalePaymentType(paymentType);
  const base = {
    eligibleSubtotal,
    customSubtotal,
    globalDiscountType: type,
    globalDiscountValue: value,
    globalDiscount,
    maximumDiscount,
    paymentType: normalizedType,
  };
  if (type === "percentage" && value > MAX_GLOBAL_DISCOUNT_PERCENT) {
    return { ok: false, error: `El descuento global maximo es ${MAX_GLOBAL_DISCOUNT_PERCENT}%.`, ...base };
  }
  if (toCents(globalDiscount) > toCents(maximumDiscount)) {
    return {
      ok: false,
      error: `El descuento global no puede superar ${formatCurrency(maximumDiscount)} (50% del subtotal).`,
      ...base,
    };
  }
  const subtotalAfterGlobalDiscount = centsToAmount(toCents(eligibleSubtotal) - toCents(globalDiscount));
  const percent =
    normalizedType === "mixto" || normalizedType === "fiado" ? 0 : normalizeAdjustmentPercent(paymentAdjustmentPercent);
  const paymentAdjustment = roundMoney((subtotalAfterGlobalDiscount * percent) / 100);
  const eligibleFinalTotal = centsToAmount(toCents(subtotalAfterGlobalDiscount) + toCents(paymentAdjustment));
  const finalTotal = centsToAmount(toCents(eligibleFinalTotal) + toCents(customSubtotal));
  // Keys in a fixed order: the sale service hashes this record as built.
  return {
    ok: true,
    eligibleSubtotal,
    customSubtotal,
    globalDiscountType: type,
    globalDiscountValue: value,
    globalDiscount,
    maximumDiscount,
    subtotalAfterGlobalDiscount,
    paymentType: normalizedType,
    paymentAdjustmentPercent: percent,
    paymentAdjustment,
    eligibleFinalTotal,
    finalTotal,
    usesPricingV3: cartHasPromotionLine(lines) || toCents(globalDiscount) > 0 || percent !== 0,
  };
}

// The pricing as the sale service records it: the priced totals with what was asked for.
// Credit sales take no pricing.
export function buildSaleServicePricing(pricing) {
  if (!isRecord(pricing) || pricing.ok !== true || pricing.paymentType === "fiado") {
    return null;
  }
  return {
    ...pricing,
    globalDiscountIntent: { type: pricing.globalDiscountType, value: pricing.globalDiscountValue },
    paymentMethodAdjustmentIntent: { percent: pricing.paymentAdjustmentPercent },
  };
}

// ---------------------------------------------------------------------------------------------
// Payment adjustments per business.

export function buildPaymentAdjustmentsStorageKey(tenantId) {
  return `${PAYMENT_ADJUSTMENTS_STORAGE_PREFIX}::${text(tenantId) || "local"}`;
}

export function readStoredPaymentAdjustments(tenantId) {
  let parsed = null;
  try {
    const raw = globalThis.localStorage?.getItem(buildPaymentAdjustmentsStorageKey(tenantId));
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    parsed = null;
  }
  const source = isRecord(parsed) ? parsed : {};
  return {
    efectivo: normalizeAdjustmentPercent(source.efectivo),
    virtual: normalizeAdjustmentPercent(source.virtual),
  };
}

export function storePaymentAdjustments(tenantId, { efectivo = 0, virtual = 0 } = {}) {
  const value = { efectivo: normalizeAdjustmentPercent(efectivo), virtual: normalizeAdjustmentPercent(virtual) };
  try {
    globalThis.localStorage?.setItem(buildPaymentAdjustmentsStorageKey(tenantId), JSON.stringify(value));
  } catch (error) {
    console.warn("No se pudieron guardar los ajustes por medio de pago:", error?.message ?? error);
  }
  return value;
}

export function formatAdjustmentOptionLabel(percent) {
  return `${percent > 0 ? "+" : ""}${percent}%`;
}

// ---------------------------------------------------------------------------------------------
// Change line and payment payload.

function centsOfField(value, { emptyIsZero = false } = {}) {
  if (typeof value === "string" && value.trim() === "") {
    return emptyIsZero ? 0 : null;
  }
  if (value === null || value === undefined) {
    return emptyIsZero ? 0 : null;
  }
  // Typed money as the cash prompts read it: "2.000" handed over is two thousand.
  return parseTypedAmountToCents(value);
}

function blocked(message, missingCents = null) {
  return { text: message, blocks: true, warning: true, missingCents, changeCents: 0 };
}

// A field holding a text that reads as no amount says how an amount is written, so "1,155" or
// "1.155,5" is never left at a bare refusal.
function unreadable(message, value) {
  const hint = typedMoneyHint(text(value));
  return { ...blocked(`${message} ${hint}`), unreadable: true, hint };
}

function typedButUnreadable(value, cents) {
  return cents === null && text(value) !== "";
}

function passing(message, changeCents = 0) {
  return { text: message, blocks: false, warning: false, missingCents: null, changeCents };
}

function changeLine(changeCents) {
  return passing(`Vuelto +${formatCurrency(centsToAmount(changeCents))}`, changeCents);
}

function missingLine(missingCents) {
  return blocked(`Faltan ${formatCurrency(centsToAmount(missingCents))}`, missingCents);
}

/**
 * The change line and whether it blocks the confirmation. Fields are the dialog's texts:
 * customerAmount ("Con cuanto paga el cliente"), mixedCash ("Pago efectivo") and mixedHanded
 * ("Efectivo entregado por el cliente").
 */
export function resolveSalePaymentCashChangeStatus({
  paymentType = "efectivo",
  total = 0,
  paysExact = true,
  customerAmount = "",
  mixedCash = "",
  mixedHanded = "",
} = {}) {
  const type = normalizeSalePaymentType(paymentType);
  const totalCents = toCents(total);
  if (type === "fiado") {
    return passing("FIADO: sin cobro en caja ahora.");
  }
  if (type === "mixto") {
    const applied = centsOfField(mixedCash, { emptyIsZero: true });
    const handed = centsOfField(mixedHanded);
    if (typedButUnreadable(mixedCash, applied)) {
      return unreadable("Pago efectivo inválido.", mixedCash);
    }
    if (applied === null || applied > totalCents) {
      return blocked("Pago efectivo inválido.");
    }
    if (applied === 0) {
      return handed !== null && handed > 0
        ? blocked("Si el cliente entrega efectivo, indicá cuánto se aplica al ticket.")
        : passing("Sin efectivo en este pago.");
    }
    if (typedButUnreadable(mixedHanded, handed)) {
      return unreadable("Efectivo entregado inválido.", mixedHanded);
    }
    if (handed === null) {
      return blocked("Ingresá el efectivo entregado por el cliente.");
    }
    if (handed < applied) {
      return missingLine(applied - handed);
    }
    return changeLine(handed - applied);
  }
  if (type === "virtual" || paysExact) {
    return changeLine(0);
  }
  if (text(customerAmount) === "") {
    return blocked("Con cuanto paga el cliente?");
  }
  const handed = centsOfField(customerAmount);
  if (handed === null) {
    return unreadable("Ingresa un monto valido.", customerAmount);
  }
  if (handed < totalCents) {
    return missingLine(totalCents - handed);
  }
  return changeLine(handed - totalCents);
}

/**
 * The payment handed to the sale service, or { ok: false, error }. Options: paymentType, total,
 * saleItems, paysExact, customerAmount, mixedCash, mixedHanded, fiadoClient ({ id, name }).
 */
export function resolveSalePaymentPayload(options = {}) {
  const type = normalizeSalePaymentType(options.paymentType);
  const totalCents = toCents(options.total);
  const total = centsToAmount(totalCents);
  if (type === "fiado") {
    if (cartHasPromotionLine(options.saleItems)) {
      return { ok: false, error: FIADO_PROMOTION_MESSAGE };
    }
    const clienteId = text(options.fiadoClient?.id);
    const clienteNombre = text(options.fiadoClient?.name);
    if (!clienteId || !clienteNombre) {
      return { ok: false, error: FIADO_CLIENT_REQUIRED_MESSAGE };
    }
    return { ok: true, payload: { tipoPago: "fiado", pagoEfectivo: 0, pagoVirtual: 0, clienteId, clienteNombre } };
  }
  const status = resolveSalePaymentCashChangeStatus({ ...options, paymentType: type, total });
  if (status.blocks) {
    return {
      ok: false,
      error:
        status.missingCents !== null
          ? `El monto entregado es insuficiente. Faltan ${formatCurrency(centsToAmount(status.missingCents))}.`
          : status.unreadable
            ? `${INVALID_AMOUNT_MESSAGE} ${status.hint}`
            : INVALID_AMOUNT_MESSAGE,
    };
  }
  if (type === "efectivo") {
    if (totalCents === 0) {
      return { ok: true, payload: { tipoPago: "efectivo", pagoEfectivo: 0, pagoVirtual: 0, total: 0 } };
    }
    const paymentCapture = buildPaymentCapture({
      total,
      appliedCash: total,
      appliedVirtual: 0,
      // The amount handed over as the change line read it: "2.000" is two thousand here too.
      receivedCash: options.paysExact === false ? centsToAmount(centsOfField(options.customerAmount)) : total,
    });
    if (!paymentCapture) {
      return { ok: false, error: CASH_CAPTURE_FAILED_MESSAGE };
    }
    return { ok: true, payload: { tipoPago: "efectivo", pagoEfectivo: total, pagoVirtual: 0, total, paymentCapture } };
  }
  if (type === "virtual") {
    return { ok: true, payload: { tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: total, total } };
  }
  const cashCents = centsOfField(options.mixedCash, { emptyIsZero: true });
  if (cashCents === null || cashCents < 0 || cashCents > totalCents) {
    return { ok: false, error: MIXED_CASH_RANGE_MESSAGE };
  }
  const virtualCents = totalCents - cashCents;
  if (virtualCents < 0) {
    return { ok: false, error: MIXED_VIRTUAL_NEGATIVE_MESSAGE };
  }
  const pagoEfectivo = centsToAmount(cashCents);
  const pagoVirtual = centsToAmount(virtualCents);
  const payload = { tipoPago: "mixto", pagoEfectivo, pagoVirtual, total };
  if (cashCents > 0) {
    const paymentCapture = buildPaymentCapture({
      total,
      appliedCash: pagoEfectivo,
      appliedVirtual: pagoVirtual,
      receivedCash: centsToAmount(centsOfField(options.mixedHanded)),
    });
    if (!paymentCapture) {
      return { ok: false, error: MIXED_HANDED_SHORT_MESSAGE };
    }
    payload.paymentCapture = paymentCapture;
  }
  return { ok: true, payload };
}

// The customer's amount as the ticket writes it, read as the change line reads it ("2.000" is two
// thousand, "1155,5" has a decimal comma); null when the field holds no amount.
export function readCustomerAmount(value) {
  const cents = parseTypedAmountToCents(text(value));
  return cents === null ? null : centsToAmount(cents);
}
