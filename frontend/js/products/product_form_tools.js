// The product form's helpers without the page: internal codes for products without a real
// barcode, and the price tools (surcharge over cost, margin over price, presets of 5 %).

import { readTypedMoney } from "../core/money.js";

export const INTERNAL_CODE_SUFFIX = "_sinCodigo";
export const INTERNAL_CODE_ATTEMPTS = 25;
export const PERCENT_STEP = 5;
export const MAX_SURCHARGE_PERCENT = 300;
export const MAX_MARGIN_PERCENT = 95;

function randomDigits(count, random) {
  const values = new Uint32Array(count);
  random(values);
  return Array.from(values, (value) => String(value % 10)).join("");
}

function cryptoRandom(values) {
  globalThis.crypto.getRandomValues(values);
  return values;
}

// Ten random digits and "_sinCodigo", the first that no product of the business holds; after
// 25 taken candidates, the last ten digits of the clock.
export async function generateUniqueInternalBarcode(findByBarcode, { random = cryptoRandom, now = () => Date.now() } = {}) {
  for (let attempt = 0; attempt < INTERNAL_CODE_ATTEMPTS; attempt += 1) {
    const candidate = `${randomDigits(10, random)}${INTERNAL_CODE_SUFFIX}`;
    let existing = null;
    try {
      existing = await findByBarcode(candidate);
    } catch (error) {
      console.warn("No se pudo comprobar el codigo interno:", error?.message ?? error);
      existing = null;
    }
    if (!existing) {
      return candidate;
    }
  }
  return `${String(now()).slice(-10).padStart(10, "0")}${INTERNAL_CODE_SUFFIX}`;
}

export function maxPercentForMode(mode) {
  return mode === "margen" ? MAX_MARGIN_PERCENT : MAX_SURCHARGE_PERCENT;
}

export function percentPresetValues(mode) {
  const values = [];
  for (let value = 0; value <= maxPercentForMode(mode); value += PERCENT_STEP) {
    values.push(value);
  }
  return values;
}

// A field's number, read as the product is saved ("2.300" is two thousand three hundred);
// an empty or unreadable field is no number.
export function readPriceNumber(raw) {
  const typed = String(raw ?? "").trim();
  // A minus before an amount reads as a negative number here, so the preview can call it
  // invalid rather than ask for the numbers again; the save refuses it as no amount.
  const negative = typed.startsWith("-");
  const number = readTypedMoney(negative ? typed.slice(1) : typed);
  return Number.isFinite(number) ? (negative ? -number : number) : null;
}

function round2(value) {
  return Number(Number(value).toFixed(2));
}

export function computeMarginPreview(costRaw, priceRaw) {
  const cost = readPriceNumber(costRaw);
  const price = readPriceNumber(priceRaw);
  if (cost === null || price === null) {
    return { text: "Carga costo y precio para ver margen y recargo.", margin: null, surcharge: null };
  }
  if (cost < 0 || price < 0) {
    return { text: "El costo y el precio deben ser validos.", margin: null, surcharge: null };
  }
  const gain = price - cost;
  const margin = price === 0 ? 0 : round2((gain / price) * 100);
  const surcharge = cost === 0 ? null : round2((gain / cost) * 100);
  return {
    text: `Margen: ${margin.toFixed(2)}% | Recargo: ${surcharge === null ? "N/A (costo 0)" : `${surcharge.toFixed(2)}%`}`,
    margin,
    surcharge,
  };
}

// The preset that matches the numbers typed, or "" when none does.
export function presetFollowingNumbers(mode, costRaw, priceRaw) {
  const preview = computeMarginPreview(costRaw, priceRaw);
  const computed = mode === "margen" ? preview.margin : preview.surcharge;
  if (computed === null || computed === undefined) {
    return "";
  }
  const rounded = Math.round(computed / PERCENT_STEP) * PERCENT_STEP;
  if (rounded < 0 || rounded > maxPercentForMode(mode) || Math.abs(rounded - computed) > 0.05) {
    return "";
  }
  return String(rounded);
}

// The sale price a preset gives from the cost, or null when it gives none.
export function priceFromPreset(mode, presetRaw, costRaw) {
  const preset = readPriceNumber(presetRaw);
  const cost = readPriceNumber(costRaw);
  if (preset === null || cost === null || preset < 0 || cost < 0) {
    return null;
  }
  if (mode === "margen") {
    const factor = 1 - preset / 100;
    if (factor <= 0) {
      return null;
    }
    return round2(cost / factor);
  }
  return round2(cost * (1 + preset / 100));
}
