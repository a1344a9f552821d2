// Totals of the cash register that more than one module computes the same way: the payment
// split of a sale, the totals of sales, custom sales and withdrawals, and the figures a closure
// keeps of what it took. The cash close and the owner's end of an employee's shift both write
// their closures from these, so the same day leaves the same records whichever way it ends.

import { centsToAmount, roundMoney, sumMoney, toCents } from "../core/money.js";
import { asRecord, list, lower, text } from "../core/values.js";

const DESCRIPTION_MAX = 240;

// A number, or the fallback for blanks, booleans and what does not read as a finite number.
export function numberOr(value, fallback) {
  if (value === null || value === undefined || value === "" || typeof value === "boolean") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

// A finite number of at least 0, else null.
function validAmount(value) {
  const number = numberOr(value, NaN);
  return Number.isFinite(number) && number >= 0 ? number : null;
}

export function wholeCount(value) {
  return Math.max(0, Math.trunc(numberOr(value, 0)));
}

// An instant as ISO text: cloud timestamps (toDate, seconds, _seconds), dates, numbers and
// texts; anything unreadable is empty.
export function toIsoText(value) {
  if (value === null || value === undefined || value === "") {
    return "";
  }
  let date = null;
  if (value instanceof Date) {
    date = value;
  } else if (typeof value?.toDate === "function") {
    try {
      date = value.toDate();
    } catch {
      date = null;
    }
  } else if (typeof value === "object") {
    const seconds = numberOr(value.seconds ?? value._seconds, NaN);
    const nanos = numberOr(value.nanoseconds ?? value._nanoseconds, 0);
    date = Number.isFinite(seconds) ? new Date(seconds * 1000 + Math.floor(nanos / 1e6)) : null;
  } else if (typeof value === "number") {
    date = new Date(value);
  } else if (typeof value === "string") {
    date = new Date(value.trim());
  }
  return date && Number.isFinite(date.getTime()) ? date.toISOString() : "";
}

// ---------------------------------------------------------------------------------------------
// Payment split and totals.

function splitEqualsTotal(row) {
  const cash = validAmount(row?.pagoEfectivo);
  const virtual = validAmount(row?.pagoVirtual);
  return cash !== null && virtual !== null && sumMoney([cash, virtual]) === roundMoney(row?.total);
}

function partWithin(value, total) {
  const amount = validAmount(value);
  return amount !== null && amount > 0 && roundMoney(amount) <= total ? roundMoney(amount) : null;
}

export function resolveSaleCashAmount(row) {
  const type = lower(row?.tipoPago);
  const total = roundMoney(row?.total);
  if (type === "virtual") {
    return 0;
  }
  if (type === "efectivo") {
    return total;
  }
  if (type === "mixto") {
    if (splitEqualsTotal(row)) {
      return roundMoney(row.pagoEfectivo);
    }
    const cash = partWithin(row?.pagoEfectivo, total);
    if (cash !== null) {
      return cash;
    }
    const virtual = partWithin(row?.pagoVirtual, total);
    return virtual !== null ? sumMoney([total, -virtual]) : total;
  }
  const cash = numberOr(row?.pagoEfectivo, 0);
  return cash > 0 ? roundMoney(cash) : total;
}

export function resolveSaleVirtualAmount(row) {
  const type = lower(row?.tipoPago);
  const total = roundMoney(row?.total);
  if (type === "virtual") {
    return total;
  }
  if (type === "efectivo") {
    return 0;
  }
  if (type === "mixto") {
    if (splitEqualsTotal(row)) {
      return roundMoney(row.pagoVirtual);
    }
    const virtual = partWithin(row?.pagoVirtual, total);
    if (virtual !== null) {
      return virtual;
    }
    const cash = partWithin(row?.pagoEfectivo, total);
    return cash !== null ? sumMoney([total, -cash]) : 0;
  }
  const virtual = numberOr(row?.pagoVirtual, 0);
  return virtual > 0 ? roundMoney(virtual) : 0;
}

export function resolveSaleProfitAmount(row) {
  return numberOr(row?.gananciaReal, numberOr(row?.ganaciaReal, numberOr(row?.profit, 0)));
}

export function summarizeSales(rows) {
  const sales = list(rows);
  // One pass over a busy day's rows, each amount added in whole cents as sumMoney adds them.
  let items = 0;
  let totalCents = 0;
  let costCents = 0;
  let cashCents = 0;
  let virtualCents = 0;
  let profitCents = 0;
  for (const row of sales) {
    items += numberOr(row?.itemsCount, 0);
    totalCents += toCents(row?.total);
    costCents += toCents(row?.totalCost);
    cashCents += toCents(resolveSaleCashAmount(row));
    virtualCents += toCents(resolveSaleVirtualAmount(row));
    profitCents += toCents(resolveSaleProfitAmount(row));
  }
  const total = centsToAmount(totalCents);
  return {
    salesCount: sales.length,
    itemsCount: items,
    totalAmount: total,
    totalCost: centsToAmount(costCents),
    efectivoAmount: centsToAmount(cashCents),
    virtualAmount: centsToAmount(virtualCents),
    profitAmount: centsToAmount(profitCents),
    startCashAmount: 0,
    activeShiftCount: 0,
    activeEmployeeUids: [],
    totalToDeliverAmount: total,
  };
}

export function summarizeCustomSales(rows) {
  const sales = list(rows);
  const total = sumMoney(sales.map((row) => row?.total));
  return {
    salesCount: sales.length,
    itemsCount: sales.reduce((sum, row) => sum + numberOr(row?.itemsCount, 0), 0),
    totalAmount: total,
    totalCost: 0,
    efectivoAmount: sumMoney(sales.map((row) => row?.pagoEfectivo)),
    virtualAmount: sumMoney(sales.map((row) => row?.pagoVirtual)),
    profitAmount: 0,
  };
}


export function isCashWithdrawal(movement) {
  return lower(movement?.tipo) === "retiro_caja";
}

export function summarizeCashMovementsForUi(movements) {
  const withdrawals = list(movements).filter(isCashWithdrawal);
  return { withdrawalsAmount: sumMoney(withdrawals.map((movement) => movement?.monto)), withdrawalsCount: withdrawals.length };
}

export function normalizeCallableCashMovement(raw) {
  const row = asRecord(raw);
  return {
    ...row,
    id: text(row.id),
    tenantId: text(row.tenantId),
    scopeKey: text(row.scopeKey),
    usuarioUid: text(row.usuarioUid) || text(row.userId),
    usuarioNombre: text(row.usuarioNombre) || text(row.username) || "-",
    role: lower(row.role),
    registradoPorUid: text(row.registradoPorUid),
    registradoPorNombre: text(row.registradoPorNombre),
    registradoPorRole: lower(row.registradoPorRole),
    operacionDelegada: row.operacionDelegada === true,
    sourceType: lower(row.sourceType),
    sourceId: text(row.sourceId),
    tipo: lower(row.tipo),
    monto: roundMoney(row.monto),
    descripcion: text(row.descripcion).slice(0, DESCRIPTION_MAX),
    closureId: text(row.closureId),
    synced: row.synced !== false,
    createdAt: toIsoText(row.createdAt) || new Date().toISOString(),
    updatedAt: toIsoText(row.updatedAt),
  };
}

export function buildMovementSummaryRowsForUi(movements) {
  return list(movements).map((raw) => {
    const movement = normalizeCallableCashMovement(raw);
    return {
      id: movement.id,
      tipo: movement.tipo,
      monto: movement.monto,
      descripcion: movement.descripcion,
      usuarioUid: movement.usuarioUid,
      usuarioNombre: movement.usuarioNombre || "-",
      role: movement.role,
      registradoPorUid: movement.registradoPorUid,
      registradoPorNombre: movement.registradoPorNombre || "-",
      registradoPorRole: movement.registradoPorRole,
      operacionDelegada: movement.operacionDelegada,
      createdAt: movement.createdAt,
    };
  });
}


export function mapLocalFiadoPaymentRow(payment) {
  const id = text(payment.id) || text(payment.cobroId);
  const userId = text(payment.usuarioUidCobro) || text(payment.userId);
  const username = text(payment.usuarioNombreCobro) || "-";
  return {
    id,
    idVenta: text(payment.cashSaleId) || id,
    userId,
    usuarioUid: userId,
    username,
    usuarioNombre: username,
    itemsCount: numberOr(payment.itemsCountAplicado, 0),
    productCodes: null,
    total: roundMoney(payment.totalCobrado),
    totalCost: roundMoney(payment.totalCostAplicado),
    gananciaReal: roundMoney(payment.gananciaAplicada),
    profit: roundMoney(payment.gananciaAplicada),
    tipoPago: lower(payment.tipoPago) || "efectivo",
    pagoEfectivo: numberOr(payment.pagoEfectivo, 0),
    pagoVirtual: numberOr(payment.pagoVirtual, 0),
    isFiadoPayment: true,
    fiadoPaymentId: text(payment.cobroId) || text(payment.id),
    fiadoClienteId: text(payment.clienteId),
    fiadoClienteNombre: text(payment.clienteNombreSnapshot),
    synced: false,
    cajaCerrada: payment.cajaCerrada === true,
    recordType: "stock",
    cashLocalSource: false,
    sourceMode: text(payment.sourceMode),
    createdAt: toIsoText(payment.createdAt),
  };
}


// ---------------------------------------------------------------------------------------------
// What a closure keeps of what it took.

// One row per product and sale type, so the closure still tells its products once the sales
// are gone. Lines of one product record are one row even when its code changed between sales.
export function aggregateClosureProducts(items) {
  const rows = new Map();
  // The money of each product is added in whole cents, as sumMoney adds it, and written once.
  const cents = new Map();
  for (const item of list(items)) {
    const type = lower(item?.saleType) || lower(item?.tipoVenta) || "unidad";
    const code = text(item?.barcode) || text(item?.codigo);
    const productId = text(item?.productId);
    const id = code || productId;
    if (!id) {
      continue;
    }
    const key = productId ? `record:${productId}::${type}` : `code:${code}::${type}`;
    if (!rows.has(key)) {
      rows.set(key, {
        idProducto: id,
        productId,
        codigo: code,
        nombre: text(item?.name) || text(item?.nombre) || id,
        recordType: "stock",
        tipoVenta: type,
        cantidadVendido: 0,
        precioVenta: roundMoney(item?.unitPrice ?? item?.price),
        precioCompra: roundMoney(item?.unitProviderCost),
        ingresoTotal: 0,
        costoTotal: 0,
        gananciaAportada: 0,
      });
      cents.set(key, { ingreso: 0, costo: 0, ganancia: 0 });
    }
    const row = rows.get(key);
    const sums = cents.get(key);
    const quantity = type === "gramos" ? numberOr(item?.quantityGrams, 0) : numberOr(item?.quantity ?? item?.cantidad, 0);
    row.cantidadVendido = Number((row.cantidadVendido + quantity).toFixed(3));
    sums.ingreso += toCents(item?.subtotal);
    sums.costo += toCents(item?.subtotalCost);
    sums.ganancia += toCents(item?.gananciaRealVenta);
  }
  for (const [key, row] of rows) {
    const sums = cents.get(key);
    row.ingresoTotal = centsToAmount(sums.ingreso);
    row.costoTotal = centsToAmount(sums.costo);
    row.gananciaAportada = centsToAmount(sums.ganancia);
  }
  return [...rows.values()];
}

// The amounts, counts and products of a stock closure that takes these open stock sales (with
// their sale items), credit collections (as cash rows) and movements, with this start cash.
// `totals` and `withdrawals` are the sums the closure was made of.
export function buildStockClosureFigures({ sales = [], payments = [], items = [], movements = [], startCash = 0 }) {
  const totals = summarizeSales([...list(sales), ...list(payments)]);
  // The collections' part of the profit, kept apart: they carry no product lines, so whoever
  // recounts the profit from the lines adds it back from here.
  const paymentsProfit = summarizeSales(payments).profitAmount;
  const withdrawals = summarizeCashMovementsForUi(movements);
  const start = roundMoney(startCash);
  const total = sumMoney([totals.totalAmount, start, -withdrawals.withdrawalsAmount]);
  return {
    totals,
    withdrawals,
    fields: {
      inicioCaja: start,
      salesCount: list(sales).length + list(payments).length,
      stockSalesCount: list(sales).length,
      fiadoPaymentsCount: list(payments).length,
      fiadoPaymentsProfit: paymentsProfit,
      itemsCount: totals.itemsCount,
      totalAmount: total,
      totalCaja: total,
      efectivoVentas: totals.efectivoAmount,
      efectivoEntregar: sumMoney([start, totals.efectivoAmount, -withdrawals.withdrawalsAmount]),
      virtualEntregar: totals.virtualAmount,
      totalCajaAntesRetiros: sumMoney([totals.efectivoAmount, totals.virtualAmount, start]),
      retirosCaja: withdrawals.withdrawalsAmount,
      retirosCount: withdrawals.withdrawalsCount,
      movimientosCajaIds: list(movements).map((movement) => movement.id),
      movimientosCajaResumen: buildMovementSummaryRowsForUi(movements),
      totalCost: totals.totalCost,
      profitAmount: totals.profitAmount,
      GanaciaRealCaja: totals.profitAmount,
      productosIncluidos: aggregateClosureProducts(items),
      promocionesIncluidas: [],
      totalLista: 0,
      descuentoPromociones: 0,
      descuentoGlobal: 0,
      ajusteMedioPago: 0,
    },
  };
}

const NO_USER_KEY = "sin-usuario";

export function customSaleId(sale) {
  return text(sale?.id) || text(sale?.idVentaCustom) || text(sale?.ticketId);
}

function customSaleUnits(sale) {
  if (sale?.itemsCount !== undefined && sale?.itemsCount !== null && sale?.itemsCount !== "") {
    return wholeCount(sale.itemsCount);
  }
  let units = 0;
  for (const item of list(sale?.items)) {
    units += Math.trunc(numberOr(item?.cantidad ?? item?.quantity, 0));
  }
  return Math.max(0, Math.trunc(units));
}

// Custom sales grouped by seller, in first-seen order, with each group's totals; a sale without
// its own role takes `fallbackRole`.
export function groupCustomSales(customSales, fallbackRole = "") {
  const groups = new Map();
  for (const sale of list(customSales)) {
    const key = text(sale?.userId) || text(sale?.usuarioUid) || NO_USER_KEY;
    if (!groups.has(key)) {
      groups.set(key, {
        key,
        userId: key,
        username: text(sale.username) || text(sale.usuarioNombre) || key,
        role: lower(sale.role) || lower(fallbackRole) || "empleado",
        saleIds: [],
        sales: [],
        total: 0,
        cash: 0,
        virtual: 0,
        count: 0,
        units: 0,
      });
    }
    const group = groups.get(key);
    group.saleIds.push(customSaleId(sale));
    group.sales.push(sale);
    group.total = sumMoney([group.total, sale.total]);
    group.cash = sumMoney([group.cash, sale.pagoEfectivo]);
    group.virtual = sumMoney([group.virtual, sale.pagoVirtual]);
    group.count += 1;
    group.units += customSaleUnits(sale);
  }
  return [...groups.values()];
}

// The custom closure of one seller's custom sales (a group of `groupCustomSales`).
export function buildCustomClosureRecord({ id, tenantId, dateKey, group, closedByUid, closedByName, createdAt }) {
  return {
    id,
    idCajaCustom: id,
    tenantId,
    dateKey,
    scopeKey: group.key,
    userId: group.userId,
    username: group.username || group.userId || "-",
    role: group.role,
    closedByUid,
    closedByName,
    totalCustom: group.total,
    totalCustomEfectivo: group.cash,
    totalCustomVirtual: group.virtual,
    salesCountCustom: group.count,
    itemsCountCustom: group.units,
    synced: false,
    createdAt,
  };
}

// Stock and custom sales together, as the cash snapshot and the closure show them.
export function mergeCashSummaries(stock, custom) {
  const a = asRecord(stock);
  const b = asRecord(custom);
  return {
    salesCount: wholeCount(a.salesCount) + wholeCount(b.salesCount),
    itemsCount: numberOr(a.itemsCount, 0) + numberOr(b.itemsCount, 0),
    totalAmount: sumMoney([a.totalAmount, b.totalAmount]),
    efectivoAmount: sumMoney([a.efectivoAmount, b.efectivoAmount]),
    virtualAmount: sumMoney([a.virtualAmount, b.virtualAmount]),
    totalCost: roundMoney(a.totalCost),
    profitAmount: roundMoney(a.profitAmount),
    stockSalesCount: wholeCount(a.salesCount),
    customSalesCount: wholeCount(b.salesCount),
    stockTotalAmount: roundMoney(a.totalAmount),
    customTotalAmount: roundMoney(b.totalAmount),
    stockEfectivoAmount: roundMoney(a.efectivoAmount),
    customEfectivoAmount: roundMoney(b.efectivoAmount),
    stockVirtualAmount: roundMoney(a.virtualAmount),
    customVirtualAmount: roundMoney(b.virtualAmount),
  };
}

// How many sales a closure took, whatever name its writer gave the count.
const SALES_COUNT_FIELDS = ["salesCount", "cantidadVentas", "totalSales", "totalSalesCount", "ventasCount", "cantidad_ventas", "total_ventas"];

export function resolveClosureSalesCount(row) {
  const source = asRecord(row);
  for (const field of SALES_COUNT_FIELDS) {
    const value = source[field];
    if (value === null || value === undefined || value === "" || typeof value === "boolean") {
      continue;
    }
    const number = Number(value);
    if (Number.isFinite(number) && number >= 0) {
      return Math.trunc(number);
    }
    if (typeof value === "string") {
      const digits = /\d+/.exec(value);
      if (digits) {
        return Number(digits[0]);
      }
    }
  }
  for (const field of ["ventasIncluidas", "ventas", "sales"]) {
    if (Array.isArray(source[field])) {
      return source[field].length;
    }
  }
  return 0;
}
