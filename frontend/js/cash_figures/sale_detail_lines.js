// The product lines of a sale's detail that the cash detail and the credit client screen both
// show, and the readings of a sold item they stand on: quantity, grams and the stored subtotal.

import { roundMoney, weightLineAmount } from "../core/money.js";
import { formatQuantity } from "../panel/panel_format.js";
import { lower, text } from "../core/values.js";

export function finite(value) {
  if (value === null || value === undefined || value === "" || typeof value === "boolean") {
    return NaN;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : NaN;
}

export function quantityOf(item) {
  return Math.max(0, finite(item?.cantidad ?? item?.quantity) || 0);
}

export function gramsOf(item) {
  return Math.max(0, finite(item?.cantidadGramos ?? item?.quantityGrams) || 0);
}

export function storedSubtotal(item) {
  const value = finite(item?.subtotal);
  return Number.isFinite(value) ? value : null;
}

export function fiadoSaleDetailLine(item) {
  const type = lower(item?.tipoVenta) || lower(item?.saleType) || "unidad";
  const code = text(item?.codigo) || text(item?.barcode) || (type === "custom" ? "CUSTOM" : "-");
  const unitPrice = finite(item?.precioUnitario ?? item?.unitPrice) || 0;
  const name = text(item?.nombre) || text(item?.name) || "Item";
  if (type === "gramos") {
    const grams = gramsOf(item);
    return { code, name, quantityLabel: `${formatQuantity(grams)} g`, unitPrice, subtotal: storedSubtotal(item) ?? weightLineAmount(unitPrice, grams) };
  }
  const units = quantityOf(item);
  return { code, name, quantityLabel: formatQuantity(units), unitPrice, subtotal: storedSubtotal(item) ?? roundMoney(units * unitPrice) };
}
