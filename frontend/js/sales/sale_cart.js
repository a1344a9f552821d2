// The arithmetic of the sale being composed: lines by unit, by grams, custom lines, merges and
// the stock limits. Every function works on the cart list it is given and answers
// {ok, message}; a refusal leaves the list exactly as it was, so the counter never sees a
// half-applied change.

import { MAX_MONEY_AMOUNT, readTypedMoney, roundMoney, typedMoneyHint, weightLineAmount } from "../core/money.js";
import { text } from "../core/values.js";

export const CUSTOM_NAME_MAX_LENGTH = 50;
export const DEFAULT_GRAMS_PER_UNIT = 1000;

function finiteOr(value, fallback) {
  if (value === undefined || value === null || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

// Fixed two-decimal rounding and the amount of a weight line, from the application's one money
// module.
export { roundMoney, weightLineAmount };

export function saleItemKey(item) {
  return text(item?.saleItemId) || text(item?.productId);
}

function productName(product) {
  return text(product?.name ?? product?.nombre);
}

function productStock(product) {
  return finiteOr(product?.stock, 0);
}

function wholeQuantity(item) {
  return Math.max(1, Math.trunc(finiteOr(item?.quantity, 0)));
}

export function gramsPerUnitOf(product) {
  const raw = Math.trunc(finiteOr(product?.gramsPerUnit ?? product?.gramosPorUnidad, DEFAULT_GRAMS_PER_UNIT));
  return Math.max(1, raw || DEFAULT_GRAMS_PER_UNIT);
}

function gramsPendingOf(product) {
  return finiteOr(product?.gramsPending ?? product?.gramosAcumuladosPendientes, 0);
}

function findCatalogLine(items, productId) {
  const id = text(productId);
  return items.find((item) => item?.isCustom !== true && item?.isPromotion !== true && text(item?.productId) === id) ?? null;
}

// One more unit of a catalogue product (a grams product of a business without grams counts in
// units too).
export function addUnitProduct(items, product) {
  const name = productName(product);
  const line = findCatalogLine(items, product?.id);
  const next = line ? wholeQuantity(line) + 1 : 1;
  const stock = productStock(product);
  if (next > stock) {
    return { ok: false, message: `Stock insuficiente para ${name}. Disponible: ${stock}.` };
  }
  const price = finiteOr(product?.price ?? product?.precioVenta, 0);
  if (line) {
    line.quantity = next;
    line.subtotal = roundMoney(next * finiteOr(line.price, 0));
  } else {
    items.push({
      saleItemId: text(product?.id),
      productId: text(product?.id),
      barcode: text(product?.barcode ?? product?.codigo),
      name,
      saleType: "unidad",
      quantity: 1,
      price,
      subtotal: roundMoney(price),
      isCustom: false,
    });
  }
  return { ok: true, message: `Agregado: ${name}` };
}

// The grams the counter typed: the first comma read as a decimal point; null when not a
// number above zero.
export function parseGramsAnswer(answer) {
  const cleaned = String(answer ?? "").replace(",", ".").trim();
  if (!cleaned) {
    return null;
  }
  const grams = Number(cleaned);
  return Number.isFinite(grams) && grams > 0 ? grams : null;
}

export function gramsPromptText(product) {
  return `Venta por gramos para ${productName(product) || "producto"}.\nIngresa gramos a vender (ej: 250):`;
}

export function availableGramsOf(product) {
  return Math.max(0, productStock(product) * gramsPerUnitOf(product) - gramsPendingOf(product));
}

export function addGramsProduct(items, product, answer) {
  const grams = parseGramsAnswer(answer);
  if (grams === null) {
    return { ok: false, message: "Cantidad de gramos invalida." };
  }
  const name = productName(product);
  const gramsPerUnit = gramsPerUnitOf(product);
  const line = findCatalogLine(items, product?.id);
  const total = finiteOr(line?.quantityGrams, 0) + grams;
  const available = availableGramsOf(product);
  if (total > available) {
    return {
      ok: false,
      message: `Stock insuficiente para ${name}. Maximo estimado: ${available.toFixed(0)} g disponibles.`,
    };
  }
  const price = line ? finiteOr(line.price, 0) : finiteOr(product?.price ?? product?.precioVenta, 0);
  const subtotal = weightLineAmount(price, total);
  if (line) {
    line.quantityGrams = total;
    line.subtotal = subtotal;
  } else {
    items.push({
      saleItemId: text(product?.id),
      productId: text(product?.id),
      barcode: text(product?.barcode ?? product?.codigo),
      name,
      saleType: "gramos",
      gramsPerUnit,
      quantityGrams: grams,
      quantity: 0,
      price,
      subtotal,
      isCustom: false,
    });
  }
  return { ok: true, message: `Agregado: ${name} (${grams.toFixed(0)} g).` };
}

// The row buttons of the cart. stockProducts is the loaded catalogue, for the limit of plus.
export function changeLineQuantity(items, key, delta, stockProducts = []) {
  const line = items.find((item) => saleItemKey(item) === text(key));
  if (!line) {
    return { ok: false, message: "" };
  }
  const name = text(line.name);
  if (text(line.saleType).toLowerCase() === "gramos") {
    return { ok: false, message: `"${name}" se vende por gramos. Edita quitando y agregando nuevamente.` };
  }
  let next;
  if (delta < 0) {
    const current = Math.trunc(finiteOr(line.quantity, 0));
    if (current <= 1) {
      return { ok: false, message: `La cantidad minima para ${name} es 1.` };
    }
    next = current - 1;
  } else {
    next = wholeQuantity(line) + 1;
    if (line.isPromotion === true) {
      const max = Math.max(0, Math.trunc(finiteOr(line.maxAvailable, 0)));
      if (next > max) {
        return { ok: false, message: `Stock insuficiente para ${name}. Promociones disponibles: ${max}.` };
      }
    } else if (line.isCustom !== true) {
      const product = (Array.isArray(stockProducts) ? stockProducts : []).find(
        (candidate) => text(candidate?.id) === text(line.productId),
      );
      const stock = product ? productStock(product) : 0;
      if (next > stock) {
        return { ok: false, message: `Stock insuficiente para ${name}. Disponible: ${stock}.` };
      }
    }
  }
  line.quantity = next;
  line.subtotal = roundMoney(next * finiteOr(line.price, 0));
  return { ok: true, message: `Cantidad actualizada: ${name} x${next}.` };
}

export function removeLine(items, key) {
  const index = items.findIndex((item) => saleItemKey(item) === text(key));
  if (index < 0) {
    return { ok: false, message: "" };
  }
  items.splice(index, 1);
  return { ok: true, message: "Producto quitado de la venta actual." };
}

// ---------------------------------------------------------------------------------------------
// Custom lines.

export function normalizeCustomItemName(value) {
  return String(value ?? "").replace(/\s+/g, " ").trim();
}

const CUSTOM_NAME_PATTERN = /^[A-Za-z0-9\u00C0-\u024F _.,'\u2019()\-+/&#%]+$/;

export function isValidCustomItemName(name) {
  const length = [...name].length;
  return length >= 1 && length <= CUSTOM_NAME_MAX_LENGTH && CUSTOM_NAME_PATTERN.test(name);
}

export function buildCustomSaleItemId(now = Date.now()) {
  return `custom_${now}_${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

export function addCustomLine(items, rawName, rawPrice, { now = Date.now() } = {}) {
  const name = normalizeCustomItemName(rawName);
  if (!isValidCustomItemName(name)) {
    return { ok: false, message: "Nombre custom invalido. Usa entre 1 y 50 caracteres permitidos." };
  }
  // A typed price reads as every money field does: "1.500" is fifteen hundred pesos, not 1.
  const typed = typeof rawPrice === "string" ? readTypedMoney(rawPrice) : finiteOr(rawPrice, 0);
  const price = Math.trunc(Number.isFinite(typed) && Math.abs(typed) <= MAX_MONEY_AMOUNT ? typed : 0);
  if (!(price > 0)) {
    const message = "Precio custom invalido. Debe ser entero mayor a 0.";
    // A text that reads as no amount at all also says how one is written (or the largest one).
    const unreadable = typeof rawPrice === "string" ? rawPrice.trim() !== "" && Number.isNaN(typed) : !(Math.abs(typed) <= MAX_MONEY_AMOUNT);
    return { ok: false, message: unreadable ? `${message} ${typedMoneyHint(rawPrice)}` : message };
  }
  const line = items.find((item) => item?.isCustom === true && text(item.name) === name && finiteOr(item.price, NaN) === price);
  if (line) {
    line.quantity = wholeQuantity(line) + 1;
    line.subtotal = roundMoney(line.quantity * price);
  } else {
    const id = buildCustomSaleItemId(now);
    items.push({
      saleItemId: id,
      productId: id,
      barcode: "CUSTOM",
      name,
      saleType: "custom",
      quantity: 1,
      price,
      subtotal: roundMoney(price),
      isCustom: true,
    });
  }
  return { ok: true, message: `Item custom agregado: ${name}.` };
}

export function getCartTotal(items) {
  let cents = 0;
  for (const item of Array.isArray(items) ? items : []) {
    cents += Math.round(roundMoney(item?.subtotal) * 100);
  }
  return roundMoney(cents / 100);
}

// ---------------------------------------------------------------------------------------------
// Promotion lines.

export const PROMOTION_SALE_ITEM_PREFIX = "promotion:";

// How many of a promotion the stock allowed at its last load: whole, never below zero.
export function promotionAvailableCount(promotion) {
  return Math.max(0, Math.trunc(finiteOr(promotion?.cantidadDisponible, 0)));
}

// One more of a listed promotion. The availability is the one the cloud gave at the last load;
// the cloud checks stock again when it records the sale.
export function addPromotionLine(items, promotion) {
  const promoId = text(promotion?.promoId);
  const name = text(promotion?.nombre) || "Promocion";
  const available = promotionAvailableCount(promotion);
  const key = `${PROMOTION_SALE_ITEM_PREFIX}${promoId}`;
  const line = items.find((item) => item?.isPromotion === true && saleItemKey(item) === key);
  const next = line ? wholeQuantity(line) + 1 : 1;
  if (next > available) {
    return { ok: false, message: `Stock insuficiente para ${name}. Promociones disponibles: ${available}.` };
  }
  if (line) {
    line.quantity = next;
    line.subtotal = roundMoney(next * finiteOr(line.price, 0));
    line.maxAvailable = available;
  } else {
    const price = roundMoney(finiteOr(promotion?.precioPromocion, 0));
    items.push({
      saleItemId: key,
      productId: key,
      barcode: promoId,
      promoId,
      promotionVersion: Math.max(1, Math.trunc(finiteOr(promotion?.version, 1))),
      name,
      saleType: "promocion",
      quantity: 1,
      price,
      subtotal: price,
      normalPrice: roundMoney(finiteOr(promotion?.precioNormalActual, 0)),
      providerCost: roundMoney(finiteOr(promotion?.costoProveedorActual, 0)),
      maxAvailable: available,
      components: (Array.isArray(promotion?.componentes) ? promotion.componentes : []).map((component) => ({
        codigo: text(component?.codigo),
        nombre: text(component?.nombre) || text(component?.codigo) || "-",
        cantidad: Math.trunc(finiteOr(component?.cantidad, 0)),
      })),
      isPromotion: true,
      isCustom: false,
    });
  }
  return { ok: true, message: `Promocion agregada: ${name}.` };
}
