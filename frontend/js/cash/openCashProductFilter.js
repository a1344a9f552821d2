// Which open sales of the cash sold a given stock product. Custom lines and credit collections
// never prove a physical sale; a row without product detail is counted, never silently dropped.

import { lower, text } from "../core/values.js";
export function stockCodesFromItems(items) {
  if (!Array.isArray(items)) {
    return null;
  }
  const codes = [];
  for (const item of items) {
    const type = lower(item?.tipoVenta) || lower(item?.saleType);
    const code = text(item?.codigo) || text(item?.barcode);
    if (type === "custom" || !code || code.toUpperCase() === "CUSTOM") {
      continue;
    }
    if (!codes.includes(code)) {
      codes.push(code);
    }
  }
  return codes;
}

function rowCodes(row, type) {
  if (type === "fiado") {
    return Array.isArray(row?.itemsSnapshot) && row.itemsSnapshot.length > 0 ? stockCodesFromItems(row.itemsSnapshot) : [];
  }
  if (Array.isArray(row?.productCodes)) {
    return row.productCodes.map(text).filter(Boolean);
  }
  return stockCodesFromItems(row?.saleItems) ?? [];
}

export function filterOpenCashSalesByProduct(sales, productCode) {
  const rows = Array.isArray(sales) ? sales : [];
  const code = text(productCode);
  if (!code) {
    return { sales: [...rows], unknownCount: 0, inspectedCount: 0 };
  }
  const seen = new Set();
  const matches = [];
  let unknownCount = 0;
  let inspectedCount = 0;
  for (const row of rows) {
    if (lower(row?.recordType) === "custom" || row?.isCustom === true || row?.isFiadoPayment === true) {
      continue;
    }
    const type = lower(row?.recordType) === "fiado" || row?.isFiado === true ? "fiado" : "stock";
    const id = text(row?.id) || text(row?.fiadoSaleId);
    if (id) {
      const key = `${type}\u0000${id}`;
      if (seen.has(key)) {
        continue;
      }
      seen.add(key);
    }
    const codes = rowCodes(row, type);
    if (codes.length === 0) {
      unknownCount += 1;
      continue;
    }
    inspectedCount += 1;
    if (codes.includes(code)) {
      matches.push(row);
    }
  }
  return { sales: matches, unknownCount, inspectedCount };
}
