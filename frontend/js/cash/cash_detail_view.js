// What the cash detail overlays show, without the page: the ranking of the stock products in a
// closure's aggregate, its narrative, the PDF record of a closure's detail, and the product lines
// of an open sale. The catalogue lookups are passed in, so the rules run in tests as they run on
// the screen.

import { roundMoney, sumMoney, weightLineAmount } from "../core/money.js";
import { formatCurrency, formatQuantity } from "../panel/panel_format.js";
import { lower, text } from "../core/values.js";
import { finite, gramsOf, quantityOf, storedSubtotal } from "../cash_figures/sale_detail_lines.js";

const WARNINGS = Object.freeze({
  custom: "Los ítems CUSTOM se omiten del ranking de productos de stock.",
  grams: "Los productos por gramos se omiten: el agregado histórico no conserva su cantidad de forma fiable.",
  origin: "Algunas filas no identifican su origen stock; el ranking es preliminar.",
  fiadoUnknown: "No se conoce si este agregado incluye cobros FIADO; las unidades pueden estar sobreestimadas.",
  fiadoInside: "Este cierre incluye cobros FIADO; el agregado puede repetir productos de ventas anteriores.",
  noRows: "Este cierre no tiene productosIncluidos para generar ranking.",
  estimated: "Algunos subtotales de productos se estiman con cantidad por precio; pueden diferir por descuentos.",
});

export const CLOSURE_REPORT_WARNINGS = WARNINGS;
export const MASK = "****";

function nonNegative(value) {
  const number = finite(value);
  return Number.isFinite(number) && number >= 0 ? number : null;
}

function firstFinite(...values) {
  for (const value of values) {
    const number = finite(value);
    if (Number.isFinite(number)) {
      return number;
    }
  }
  return null;
}

function isCustomId(id) {
  const upper = id.toUpperCase();
  return upper === "CUSTOM" || upper.startsWith("CUSTOM-");
}

function soldByWeight(record) {
  return lower(record?.saleType) === "gramos" || lower(record?.tipoVenta) === "gramos";
}

// Reads the kept rows of productosIncluidos, with the warnings of what was left out.
function readAggregateRows(closure, warn) {
  const rows = Array.isArray(closure?.productosIncluidos) ? closure.productosIncluidos : [];
  const kept = [];
  rows.forEach((row, index) => {
    const position = index + 1;
    // The product's record before the code it was sold under: a code may have changed since.
    const id = text(row?.productId) || text(row?.idProducto) || text(row?.codigo);
    const recordType = lower(row?.recordType);
    if (recordType === "custom" || (id && isCustomId(id))) {
      warn(WARNINGS.custom);
      return;
    }
    if (lower(row?.tipoVenta) === "gramos") {
      warn(WARNINGS.grams);
      return;
    }
    if (recordType !== "stock" && recordType !== "producto") {
      warn(WARNINGS.origin);
    }
    if (!id) {
      const message = `No se pudo resolver un item de cierre por falta de idProducto (fila ${position}).`;
      console.error(message);
      warn(message);
      return;
    }
    const quantity = finite(row?.cantidadVendido ?? row?.cantidad ?? row?.quantity);
    if (!Number.isFinite(quantity) || quantity <= 0) {
      const message = `Cantidad invalida para el producto ${id} (fila ${position}).`;
      console.error(message);
      warn(message);
      return;
    }
    const storedName = text(row?.nombre);
    kept.push({
      id,
      // The name the closure stored (a closure without one stored the id there).
      storedName: storedName && storedName !== id ? storedName : "",
      quantity: Math.round(quantity),
      income: nonNegative(row?.ingresoTotal),
      cost: nonNegative(row?.costoTotal),
      unitSale: firstFinite(row?.precioVenta, row?.precioUnitario),
      unitCost: firstFinite(row?.precioCompra, row?.precioCompraUnitario),
    });
  });
  return kept;
}

/**
 * The closure's products report. `findProduct(id)` answers the catalogue entry of an aggregate
 * id (or null): the screen looks in the loaded catalogue, then in the local products store.
 */
export async function buildClosureProductsReport(closure, { findProduct = async () => null } = {}) {
  const warnings = [];
  const warn = (message) => {
    if (!warnings.includes(message)) {
      warnings.push(message);
    }
  };
  const salesCount = Math.max(0, Math.trunc(finite(closure?.salesCount) || 0));
  const rows = readAggregateRows(closure, warn);
  const fiadoCount = closure?.fiadoPaymentsCount;
  if (fiadoCount === null || fiadoCount === undefined) {
    warn(WARNINGS.fiadoUnknown);
  } else if (finite(fiadoCount) > 0) {
    warn(WARNINGS.fiadoInside);
  }
  const empty = {
    salesCount,
    totalUnits: 0,
    totalSoldAmount: 0,
    totalCostAmount: 0,
    estimatedProfit: 0,
    productsCount: 0,
    products: [],
    warnings,
  };
  if (rows.length === 0) {
    warn(WARNINGS.noRows);
    return empty;
  }

  const catalogue = new Map();
  for (const id of new Set(rows.map((row) => row.id))) {
    let product = null;
    try {
      product = (await findProduct(id)) ?? null;
    } catch (error) {
      console.warn("Detalle de cierre: error al consultar producto local.", error?.message ?? error);
    }
    if (!product) {
      console.warn("Detalle de cierre: no se encontro producto local para idProducto.", id);
    }
    catalogue.set(id, product);
  }

  const byId = new Map();
  for (const row of rows) {
    const product = catalogue.get(row.id);
    if (product && soldByWeight(product)) {
      warn(WARNINGS.grams);
      continue;
    }
    let income = row.income;
    if (income === null) {
      income = roundMoney(row.quantity * (row.unitSale ?? 0));
      warn(WARNINGS.estimated);
    }
    const cost = row.cost ?? roundMoney(row.quantity * (row.unitCost ?? 0));
    const entry = byId.get(row.id) ?? { quantity: 0, sold: [], cost: [], storedName: "" };
    entry.storedName = entry.storedName || row.storedName;
    entry.quantity += row.quantity;
    entry.sold.push(income);
    entry.cost.push(cost);
    byId.set(row.id, entry);
  }

  const products = [];
  for (const [id, entry] of byId) {
    const product = catalogue.get(id);
    if (!product) {
      warn(`No se encontro en base local el producto con ID ${id}.`);
    }
    const quantity = Math.round(entry.quantity);
    const soldAmount = sumMoney(entry.sold);
    const costAmount = sumMoney(entry.cost);
    products.push({
      productId: id,
      code: text(product?.barcode) || text(product?.codigo) || text(product?.id) || id,
      name: text(product?.name) || text(product?.nombre) || entry.storedName || `ID ${id}`,
      quantity,
      soldAmount,
      costAmount,
      profitAmount: sumMoney([soldAmount, -costAmount]),
      avgUnitSale: quantity > 0 ? roundMoney(soldAmount / quantity) : 0,
      avgUnitCost: quantity > 0 ? roundMoney(costAmount / quantity) : 0,
    });
  }
  products.sort((a, b) => b.quantity - a.quantity || a.name.localeCompare(b.name, "es"));
  const totalSoldAmount = sumMoney(products.map((product) => product.soldAmount));
  const totalCostAmount = sumMoney(products.map((product) => product.costAmount));
  return {
    salesCount,
    totalUnits: products.reduce((sum, product) => sum + product.quantity, 0),
    totalSoldAmount,
    totalCostAmount,
    estimatedProfit: sumMoney([totalSoldAmount, -totalCostAmount]),
    productsCount: products.length,
    products,
    warnings,
  };
}

export function closureSalesCount(closure, report) {
  const own = finite(closure?.salesCount);
  return Number.isFinite(own) ? Math.trunc(own) : Math.trunc(finite(report?.salesCount) || 0);
}

export function buildClosureNarrative(closure, report) {
  const salesCount = closureSalesCount(closure, report);
  const products = Array.isArray(report?.products) ? report.products : [];
  if (products.length === 0) {
    return `En este cierre se registraron ${salesCount} operaciones, pero no hay agregado de productos de stock fiable para resumir.`;
  }
  const label = (product) => text(product?.name) || text(product?.productId) || "Producto";
  const top = products
    .slice(0, 3)
    .map((product) => `${label(product)} (${formatQuantity(product.quantity)})`)
    .join(", ");
  const first = products[0];
  return (
    `Según el agregado del cierre figuran ${formatQuantity(report.totalUnits)} unidades en ${salesCount} operaciones de caja. ` +
    `El producto con más unidades registradas fue ${label(first)} con ${formatQuantity(first.quantity)} unidades. Top 3: ${top}.`
  );
}

// The "cash to deliver" and the non-cash part of a closure, from whichever field holds them.
export function closureCashToDeliver(closure) {
  return firstFinite(closure?.efectivoEntregar, closure?.efectivoEtregar, closure?.efectivoVentas) ?? 0;
}

export function closureVirtualToDeliver(closure) {
  return firstFinite(closure?.virtualEntregar, closure?.virtualEtregar) ?? 0;
}

// The free sales ("ventas libres") a close took with a stock closure: the custom closures of the
// same seller that the same close wrote (same creation time), summed, with the cash to hand over
// and the total that count them, as the close's own message does. Null when there are none.
export function summarizeClosureFreeSales(closure, customClosures) {
  const userId = text(closure?.userId);
  const taken = (Array.isArray(customClosures) ? customClosures : []).filter(
    (custom) => userId !== "" && (text(custom?.userId) === userId || (!text(custom?.userId) && text(custom?.scopeKey) === userId)),
  );
  if (taken.length === 0) {
    return null;
  }
  const total = sumMoney(taken.map((custom) => finite(custom?.totalCustom) ?? 0));
  const cash = sumMoney(taken.map((custom) => finite(custom?.totalCustomEfectivo) ?? 0));
  const virtual = sumMoney(taken.map((custom) => finite(custom?.totalCustomVirtual) ?? 0));
  return {
    count: taken.reduce((sum, custom) => sum + Math.max(0, Math.trunc(finite(custom?.salesCountCustom) ?? 0)), 0),
    total,
    cash,
    virtual,
    cashToDeliver: sumMoney([closureCashToDeliver(closure), cash]),
    totalWithFreeSales: sumMoney([finite(closure?.totalAmount) ?? 0, total]),
  };
}

// The lines of a closure's detail and its PDF that show its free sales: [label, amount, tone].
export function closureFreeSalesLines(freeSales) {
  if (!freeSales) {
    return [];
  }
  return [
    ["Ventas libres", freeSales.total, ""],
    ["Ventas libres efectivo", freeSales.cash, "cash-split-cash"],
    ["Ventas libres virtual", freeSales.virtual, "cash-split-virtual"],
    ["Efectivo entregar con ventas libres", freeSales.cashToDeliver, "cash-split-cash"],
    ["Total con ventas libres", freeSales.totalWithFreeSales, ""],
  ];
}

export function formatClosureDate(value) {
  const date = value instanceof Date ? value : value ? new Date(typeof value === "object" && value?.seconds ? value.seconds * 1000 : value) : null;
  if (!date || Number.isNaN(date.getTime())) {
    return "-";
  }
  return date.toLocaleString("es-AR");
}

/** The PDF record of a closure's detail, as the owner or an employee sees it. */
export function buildClosureDetailPdfRequest(closure, report, { owner = false, masked = true, now = new Date() } = {}) {
  const money = (value) => (masked ? MASK : formatCurrency(value));
  const summaryCards = [
    { label: "Ventas", value: String(closureSalesCount(closure, report)) },
    { label: "Unidades", value: formatQuantity(report?.totalUnits) },
    { label: "Productos", value: String(Math.trunc(finite(report?.productsCount) || 0)) },
    { label: "Total cierre", value: formatCurrency(closure?.totalAmount) },
    { label: "Subtotal productos", value: formatCurrency(report?.totalSoldAmount) },
  ];
  if (owner) {
    summaryCards.push({ label: "Ganancia estimada", value: money(report?.estimatedProfit) });
  }
  if (report?.freeSales) {
    summaryCards.push({ label: "Efectivo entregar", value: formatCurrency(closureCashToDeliver(closure)) });
    for (const [label, amount] of closureFreeSalesLines(report.freeSales)) {
      summaryCards.push({ label, value: formatCurrency(amount) });
    }
  }
  const columns = ["Codigo", "Producto", "Cantidad", "P. unit", "Subtotal venta"];
  if (owner) {
    columns.push("P. compra", "Subtotal costo", "Ganancia est.");
  }
  const rows = (Array.isArray(report?.products) ? report.products : []).map((product) => {
    const row = [
      text(product.code) || text(product.productId) || "-",
      text(product.name) || `ID ${text(product.productId)}`,
      formatQuantity(product.quantity),
      formatCurrency(product.avgUnitSale),
      formatCurrency(product.soldAmount),
    ];
    if (owner) {
      row.push(money(product.avgUnitCost), money(product.costAmount), money(product.profitAmount));
    }
    return row;
  });
  return {
    reportType: "cash_closure_detail",
    fileNameCategory: "caja",
    title: "Detalle de cierre de caja",
    generatedAtIso: now.toISOString(),
    metadata: [
      { label: "Fecha cierre", value: formatClosureDate(closure?.createdAt) },
      { label: "Usuario", value: text(closure?.username) || "-" },
    ],
    summaryCards,
    notes: [buildClosureNarrative(closure, report)],
    warnings: [...(Array.isArray(report?.warnings) ? report.warnings : [])],
    tables: [{ title: "Productos vendidos en el cierre", columns, rows }],
  };
}

// ---------------------------------------------------------------------------------------------
// Sale detail lines.

export function stockSaleDetailLine(item) {
  const code = text(item?.codigo) || text(item?.barcode) || text(item?.productId) || "-";
  const name = text(item?.nombre) || text(item?.name) || (code !== "-" ? code : "") || "Producto";
  const unitPrice = finite(item?.precioUnitario ?? item?.unitPrice) || 0;
  if (soldByWeight(item)) {
    const grams = gramsOf(item);
    // The price of goods sold by weight is per kilogram.
    return { code, name, quantityLabel: `${formatQuantity(grams)} g`, unitPrice, subtotal: storedSubtotal(item) ?? weightLineAmount(unitPrice, grams) };
  }
  const quantity = quantityOf(item);
  return { code, name, quantityLabel: formatQuantity(quantity), unitPrice, subtotal: storedSubtotal(item) ?? roundMoney(unitPrice * quantity) };
}

export function customSaleDetailLine(item) {
  const quantity = quantityOf(item);
  const unitPrice = finite(item?.precioUnitario ?? item?.unitPrice ?? item?.precio) || 0;
  return {
    code: "CUSTOM",
    name: text(item?.nombre) || text(item?.name) || "Custom",
    quantityLabel: formatQuantity(quantity),
    unitPrice,
    subtotal: storedSubtotal(item) ?? roundMoney(quantity * unitPrice),
  };
}

export function saleDetailKind(sale) {
  if (lower(sale?.recordType) === "custom" || sale?.isCustom === true) {
    return "custom";
  }
  if ((lower(sale?.recordType) === "fiado" || sale?.isFiado === true) && sale?.isFiadoPayment !== true) {
    return "fiado";
  }
  return "stock";
}

/**
 * The profit the sale detail shows the owner: the sale's own figure whatever the screen's mask
 * says would reveal it, so a masked screen shows "****" here too; "N/D" for a custom sale.
 */
export function saleDetailProfitText(sale, row = {}, { masked = true } = {}) {
  if (saleDetailKind(sale) === "custom") {
    return "N/D";
  }
  if (masked) {
    return MASK;
  }
  const own = [sale?.profit, sale?.gananciaReal, sale?.ganaciaReal].find((value) => typeof value === "number" && Number.isFinite(value));
  if (own !== undefined) {
    return formatCurrency(own);
  }
  const fromRow = text(row?.profitLabel);
  return fromRow && fromRow !== MASK ? fromRow : formatCurrency(0);
}
