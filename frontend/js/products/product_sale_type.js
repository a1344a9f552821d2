// How a product is sold: by unit, or by grams where the business type weighs its goods. The
// product forms, the stock screen and the sale all read it from here.

import { text } from "../core/values.js";

export const GRAMS_BUSINESS_TYPE_ID = "kioscoalmacen";

export function normalizeProductSaleType(product) {
  const raw = text(product?.saleType ?? product?.tipoVenta).toLowerCase();
  return raw === "gramos" || raw === "g" ? "gramos" : "unidad";
}

export function canSellByGramsForUser(user) {
  return text(user?.businessTypeId ?? user?.tipoNegocioId).toLowerCase() === GRAMS_BUSINESS_TYPE_ID;
}
