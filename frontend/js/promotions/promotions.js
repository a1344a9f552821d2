// Promotions ("promociones", combos) live only in the cloud: this service lists, saves, enables
// or disables and removes them through the back end's callables. Every operation answers
// { ok: true, ...the callable's data } or { ok: false, error } and never throws; the screens
// decide what to show. The cloud keeps each promotion's current normal price, cost and how many
// the stock allows, so nothing here is written locally.

import { callCloudFunction, getCloudErrorOwnMessage } from "../core/cloud/cloud_functions.js";
import { hasSignedInCloudUser } from "../core/cloud/cloud_sdk.js";
import { centsToAmount, MAX_MONEY_AMOUNT, parseTypedAmountToCents, toCents } from "../core/money.js";
import { isRecord, text } from "../core/values.js";

export const PROMOTION_SESSION_EXPIRED_MESSAGE = "Sesion expirada. Inicia sesion nuevamente.";
export const PROMOTION_OFFLINE_MESSAGE = "Las promociones requieren conexion a internet.";
export const PROMOTION_INVALID_MESSAGE = "Promocion invalida.";
export const PROMOTION_NAME_MESSAGE = "Escribe un nombre para la promocion.";
export const PROMOTION_PRICE_INVALID_MESSAGE = "El precio de la promocion es invalido.";
export const PROMOTION_NO_COMPONENTS_MESSAGE = "Agrega al menos un producto.";

const FALLBACKS = {
  listPromotions: "No se pudieron cargar las promociones.",
  upsertPromotion: "No se pudo guardar la promocion.",
  setPromotionStatus: "No se pudo cambiar el estado.",
  archivePromotion: "No se pudo eliminar la promocion.",
};

function fail(error, extra = {}) {
  return { ok: false, error, ...extra };
}

// The back end's messages sometimes keep the SDK's "Firebase:" prefix; the shop owner reads the
// message without it.
export function stripFirebasePrefix(message) {
  return String(message ?? "").replace(/^\s*firebase:\s*/i, "").trim();
}

export function describePromotionError(error, fallback) {
  return stripFirebasePrefix(getCloudErrorOwnMessage(error)) || fallback;
}

// The checks every call shares once its own arguments passed: the settled sign-in and the
// browser's network, then the callable.
async function callPromotions(name, payload) {
  if (!(await hasSignedInCloudUser())) {
    return fail(PROMOTION_SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
  }
  if (globalThis.navigator?.onLine === false) {
    return fail(PROMOTION_OFFLINE_MESSAGE);
  }
  try {
    const data = await callCloudFunction(name, payload);
    return { ok: true, ...(isRecord(data) ? data : {}) };
  } catch (error) {
    console.warn(`No se pudo completar ${name}:`, error?.message ?? error);
    return fail(describePromotionError(error, FALLBACKS[name]));
  }
}

export async function listPromotions({ includeArchived = false } = {}) {
  const result = await callPromotions("listPromotions", { includeArchived: includeArchived === true });
  if (result.ok) {
    result.promotions = Array.isArray(result.promotions) ? result.promotions.filter(isRecord) : [];
  }
  return result;
}

// The components the cloud needs: code and a whole quantity above zero; anything else is left out.
export function buildPromotionComponentsPayload(componentes) {
  const list = [];
  for (const component of Array.isArray(componentes) ? componentes : []) {
    const codigo = text(component?.codigo);
    const cantidad = Number(component?.cantidad);
    if (codigo && Number.isInteger(cantidad) && cantidad > 0) {
      list.push({ codigo, cantidad });
    }
  }
  return list;
}

// A promotion price in whole cents, read as every money field reads typed money ("2.300" is two
// thousand three hundred, never 2.30); a number at two decimals; null when it is no amount.
export function readPromotionPriceCents(value) {
  if (typeof value === "number") {
    return Number.isFinite(value) && value >= 0 && value <= MAX_MONEY_AMOUNT ? toCents(value) : null;
  }
  return parseTypedAmountToCents(text(value));
}

export async function savePromotion({ promoId = "", expectedVersion, nombre, precioPromocion, componentes } = {}) {
  const name = text(nombre);
  if (name.length < 2) {
    return fail(PROMOTION_NAME_MESSAGE);
  }
  const priceCents = readPromotionPriceCents(precioPromocion);
  if (priceCents === null) {
    return fail(PROMOTION_PRICE_INVALID_MESSAGE);
  }
  const components = buildPromotionComponentsPayload(componentes);
  if (components.length === 0) {
    return fail(PROMOTION_NO_COMPONENTS_MESSAGE);
  }
  const payload = {};
  if (text(promoId)) {
    payload.promoId = text(promoId);
  }
  if (expectedVersion !== undefined && expectedVersion !== null && text(expectedVersion) !== "") {
    payload.expectedVersion = Number(expectedVersion);
  }
  Object.assign(payload, { nombre: name, precioPromocion: centsToAmount(priceCents), componentes: components });
  return callPromotions("upsertPromotion", payload);
}

export async function setPromotionEnabled(promoId, activa) {
  const id = text(promoId);
  if (!id || typeof activa !== "boolean") {
    return fail(PROMOTION_INVALID_MESSAGE);
  }
  return callPromotions("setPromotionStatus", { promoId: id, activa });
}

export async function archivePromotion(promoId) {
  const id = text(promoId);
  if (!id) {
    return fail(PROMOTION_INVALID_MESSAGE);
  }
  return callPromotions("archivePromotion", { promoId: id });
}
