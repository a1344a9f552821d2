// What a closed cash can tell about one product, and the reading of Argentine money texts.
// Pure functions over records: no storage, no cloud, no page.

import { parseArgentineMoneyToCents } from "../core/money.js";
import { lower, text } from "../core/values.js";

// The reading of Argentine money texts is the application's one money module's.
export { parseArgentineMoneyToCents };

const REASONS = Object.freeze({
  noProduct: "Elegí un producto del catálogo.",
  noAggregate: "Este cierre no conserva un agregado de productos.",
  notListed: "El agregado no registra este código. No prueba que el producto no se haya vendido.",
  grams: "El agregador histórico no conserva los gramos vendidos de forma fiable.",
  fiadoUnknown: "No se conoce si el cierre incluye cobros FIADO en el agregado.",
  fiadoInside: "El cierre incluye cobros FIADO que pueden contaminar el agregado físico.",
  origin: "Algunas filas no identifican de forma inequívoca su origen stock.",
  badQuantity: "Hay una fila con cantidad inválida.",
  incomeIncomplete: "El importe neto no está guardado en todas las filas; no se estima desde el precio.",
  noQuantity: "No hay cantidad válida para resumir.",
});

export const CLOSURE_AUDIT_REASONS = REASONS;

function isCustomIdentifier(value) {
  const upper = value.toUpperCase();
  return upper === "CUSTOM" || upper.startsWith("CUSTOM-");
}

function rowIdentifiers(row) {
  return [row?.idProducto, row?.productId, row?.codigo].map(text).filter((value) => value && !isCustomIdentifier(value));
}

function finiteNumber(value) {
  if (value === null || value === undefined || value === "" || typeof value === "boolean") {
    return NaN;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : NaN;
}

function result(status, { quantity = null, incomeCents = null, rowCount = 0, reasons = [] } = {}) {
  return { status, quantity, incomeCents, rowCount, reasons: [...new Set(reasons)] };
}

export function buildClosureProductAggregate(closure, product) {
  const productId = text(product?.id);
  const productCode = text(product?.barcode) || text(product?.codigo);
  if (!productId && !productCode) {
    return result("unknown", { reasons: [REASONS.noProduct] });
  }
  const rows = Array.isArray(closure?.productosIncluidos) ? closure.productosIncluidos : [];
  if (rows.length === 0) {
    return result("unavailable", { reasons: [REASONS.noAggregate] });
  }
  const matched = rows.filter((row) => {
    if (lower(row?.recordType) === "custom") {
      return false;
    }
    return rowIdentifiers(row).some((id) => (productId && id === productId) || (productCode && id === productCode));
  });
  if (matched.length === 0) {
    return result("unknown", { reasons: [REASONS.notListed] });
  }

  const reasons = [];
  const productType = lower(product?.saleType) || lower(product?.tipoVenta);
  const byWeight = productType === "gramos" || matched.some((row) => lower(row?.tipoVenta) === "gramos");
  if (byWeight) {
    reasons.push(REASONS.grams);
  }
  const fiadoCount = closure?.fiadoPaymentsCount;
  if (fiadoCount === null || fiadoCount === undefined) {
    reasons.push(REASONS.fiadoUnknown);
  } else if (Number(fiadoCount) > 0) {
    reasons.push(REASONS.fiadoInside);
  }
  if (matched.some((row) => !["stock", "producto"].includes(lower(row?.recordType)))) {
    reasons.push(REASONS.origin);
  }

  let quantity = 0;
  let incomeCents = 0;
  let incomeComplete = true;
  for (const row of matched) {
    const rowQuantity = finiteNumber(row?.cantidadVendido ?? row?.cantidad);
    if (!(rowQuantity > 0)) {
      reasons.push(REASONS.badQuantity);
      continue;
    }
    quantity += rowQuantity;
    const income = finiteNumber(row?.ingresoTotal);
    if (income >= 0) {
      incomeCents += Math.round(income * 100);
    } else {
      incomeComplete = false;
    }
  }
  if (!incomeComplete) {
    reasons.push(REASONS.incomeIncomplete);
  }
  if (!(quantity > 0)) {
    reasons.push(REASONS.noQuantity);
  }
  return result(reasons.length === 0 ? "verified" : "partial", {
    quantity: byWeight || !(quantity > 0) ? null : Number(quantity.toFixed(3)),
    incomeCents: incomeComplete ? incomeCents : null,
    rowCount: matched.length,
    reasons,
  });
}
