// Promotion lines of cash closures, as the metrics read them: each closure keeps what each
// promotion sold in it ("promocionesIncluidas"); the metrics add them up per promotion.

import { roundMoney } from "../core/money.js";
import { text } from "../core/values.js";

export const PROMOTION_RANKING_MAX_ROWS = 100;

const PROMOTION_AMOUNT_FIELDS = Object.freeze([
  "cantidadVendida",
  "ingresoGenerado",
  "costoTotal",
  "gananciaGenerada",
  "descuentoPromocion",
  "descuentoGlobalAsignado",
  "ajusteMedioPagoAsignado",
]);

function isPresent(value) {
  return value !== undefined && value !== null;
}

// Absent or non-numeric values count 0; every amount is kept to two decimals.
function amount(value) {
  return roundMoney(value);
}

function toCentsOf(value) {
  return Math.round(roundMoney(value) * 100);
}

export function normalizeClosurePromotions(closure) {
  const lines = Array.isArray(closure?.promocionesIncluidas) ? closure.promocionesIncluidas : [];
  const promotions = [];
  for (const raw of lines) {
    const line = raw && typeof raw === "object" ? raw : {};
    const promoId = text(line.promoId);
    const cantidadVendida = amount(isPresent(line.cantidadVendida) ? line.cantidadVendida : line.cantidad);
    if (!promoId || !(cantidadVendida > 0)) {
      continue;
    }
    const ingresoGenerado = amount(line.ingresoGenerado);
    const costoTotal = amount(line.costoTotal);
    promotions.push({
      promoId,
      nombre: text(line.nombre) || promoId || "Promocion",
      cantidadVendida,
      ingresoGenerado,
      costoTotal,
      gananciaGenerada: isPresent(line.gananciaGenerada) ? amount(line.gananciaGenerada) : roundMoney(ingresoGenerado - costoTotal),
      descuentoPromocion: amount(line.descuentoPromocion),
      descuentoGlobalAsignado: amount(line.descuentoGlobalAsignado),
      ajusteMedioPagoAsignado: amount(line.ajusteMedioPagoAsignado),
    });
  }
  return promotions;
}

// Grouped by promotion (the name of the first line seen), most sold first, then the largest
// income; ties keep the order in which the promotions first appear.
export function buildPromotionRankingFromClosures(closures, { maxRows = PROMOTION_RANKING_MAX_ROWS } = {}) {
  const groups = new Map();
  for (const closure of Array.isArray(closures) ? closures : []) {
    const lines = Array.isArray(closure?.metricPromotions) && closure.metricPromotions.length > 0
      ? closure.metricPromotions
      : normalizeClosurePromotions(closure);
    for (const line of lines) {
      let group = groups.get(line.promoId);
      if (!group) {
        group = { promoId: line.promoId, nombre: line.nombre, order: groups.size, cents: {} };
        for (const field of PROMOTION_AMOUNT_FIELDS) {
          group.cents[field] = 0;
        }
        groups.set(line.promoId, group);
      }
      for (const field of PROMOTION_AMOUNT_FIELDS) {
        group.cents[field] += toCentsOf(line[field]);
      }
    }
  }
  const rows = [...groups.values()].sort(
    (a, b) =>
      b.cents.cantidadVendida - a.cents.cantidadVendida ||
      b.cents.ingresoGenerado - a.cents.ingresoGenerado ||
      a.order - b.order,
  );
  const limit = Math.max(0, Math.trunc(Number(maxRows) || 0));
  return rows.slice(0, limit).map((group) => {
    const row = { promoId: group.promoId, nombre: group.nombre };
    for (const field of PROMOTION_AMOUNT_FIELDS) {
      row[field] = roundMoney(group.cents[field] / 100);
    }
    return row;
  });
}
