// One cash box at a time: the owner's summary of every open box, the owner's own box, one
// employee's active shift, or an employee's own cash. Turns a cash snapshot into the view of the
// selected box with its own totals, and decides which cash buttons the screen offers. Pure
// functions over records.

import { centsToAmount, roundMoney, sumMoney, toCents } from "../core/money.js";
import { asRecord, list, lower, text } from "../core/values.js";

export const CASH_VIEW_SUMMARY = "summary";
export const CASH_VIEW_OWNER = "owner";
export const CASH_VIEW_EMPLOYEE = "employee";
export const CASH_VIEW_SELF = "self";
export const DEFAULT_USE_MONEY_LABEL = "UTILIZAR DINERO DE CAJA";

// A finite number of at least 0, else null; empty texts and booleans are not amounts.
function validAmount(value) {
  if (value === null || value === undefined || value === "" || typeof value === "boolean") {
    return null;
  }
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? number : null;
}

function isOwner(user) {
  return lower(asRecord(user).role || asRecord(user).tipo) === "empleador";
}

function userIdOf(user) {
  const source = asRecord(user);
  return text(source.userId) || text(source.uid);
}

export function normalizeActiveEmployeeShifts(rows) {
  if (!Array.isArray(rows)) {
    return [];
  }
  const byEmployee = new Map();
  for (const raw of rows) {
    const row = asRecord(raw);
    const employeeUid = text(row.employeeUid);
    const shiftId = text(row.shiftId);
    const start = validAmount(row.startCashAmount);
    if (!employeeUid || !shiftId || start === null) {
      continue;
    }
    byEmployee.delete(employeeUid);
    byEmployee.set(employeeUid, { employeeUid, shiftId, startCashAmount: roundMoney(start) });
  }
  return [...byEmployee.values()];
}

export function resolveInitialCashView(user) {
  if (isOwner(user)) {
    return { kind: CASH_VIEW_SUMMARY, userId: "", displayName: "Todas las cajas" };
  }
  return { kind: CASH_VIEW_SELF, userId: userIdOf(user), displayName: "Mi caja" };
}

export function validateCashViewSelection(selection, user, activeShifts) {
  const initial = resolveInitialCashView(user);
  if (!isOwner(user)) {
    return initial;
  }
  const asked = asRecord(selection);
  const kind = lower(asked.kind);
  if (kind === CASH_VIEW_SUMMARY) {
    return initial;
  }
  if (kind === CASH_VIEW_OWNER) {
    return { kind: CASH_VIEW_OWNER, userId: userIdOf(user), displayName: text(asked.displayName) || "Caja empleador" };
  }
  if (kind === CASH_VIEW_EMPLOYEE) {
    const userId = text(asked.userId);
    const shifts = normalizeActiveEmployeeShifts(activeShifts);
    if (userId && shifts.some((shift) => shift.employeeUid === userId)) {
      return { kind: CASH_VIEW_EMPLOYEE, userId, displayName: text(asked.displayName) || userId };
    }
  }
  return initial;
}

function viewSource(selection, summary, shifts) {
  switch (selection.kind) {
    case CASH_VIEW_EMPLOYEE: {
      const shift = shifts.find((entry) => entry.employeeUid === selection.userId);
      return shift
        ? { startCashAmount: shift.startCashAmount, sourceType: "employee_shift", sourceId: shift.shiftId, activeShiftCount: 1 }
        : { startCashAmount: 0, sourceType: "", sourceId: "", activeShiftCount: 0 };
    }
    case CASH_VIEW_OWNER: {
      const active = summary.ownerCashboxActive === true;
      return {
        startCashAmount: active ? roundMoney(summary.ownerCashboxStartAmount) : 0,
        sourceType: active ? "owner_cashbox" : "",
        sourceId: active ? text(summary.ownerCashboxSessionId) : "",
        activeShiftCount: active ? 1 : 0,
      };
    }
    case CASH_VIEW_SELF:
      return {
        startCashAmount: roundMoney(summary.startCashAmount),
        sourceType: lower(summary.sourceType),
        sourceId: text(summary.sourceId),
        activeShiftCount: Math.max(0, Math.trunc(Number(summary.activeShiftCount) || 0)),
      };
    default:
      return {
        startCashAmount: roundMoney(summary.startCashAmount),
        sourceType: "",
        sourceId: "",
        activeShiftCount: Math.max(0, Math.trunc(Number(summary.activeShiftCount) || 0)),
      };
  }
}

function rowUserId(row) {
  return text(row?.userId) || text(row?.usuarioUid) || text(row?.usuarioUidVenta);
}

// Cash and non-cash parts of a row as the views count them: a recorded split that adds up to
// the total wins over the payment type.
export function resolveSalePaymentBreakdown(row) {
  const total = roundMoney(row?.total);
  const cash = validAmount(row?.pagoEfectivo);
  const virtual = validAmount(row?.pagoVirtual);
  const split = (efectivo, virtualPart) => ({ efectivo: roundMoney(efectivo), virtual: roundMoney(virtualPart) });
  if (
    cash !== null &&
    virtual !== null &&
    sumMoney([cash, virtual]) === total &&
    (roundMoney(cash) > 0 || roundMoney(virtual) > 0 || total === 0)
  ) {
    return split(cash, virtual);
  }
  const type = lower(row?.tipoPago);
  if (type === "virtual") {
    return split(0, total);
  }
  if (type === "efectivo") {
    return split(total, 0);
  }
  if (cash !== null && cash > 0 && roundMoney(cash) <= total) {
    return split(cash, sumMoney([total, -cash]));
  }
  if (virtual !== null && virtual > 0 && roundMoney(virtual) <= total) {
    return split(sumMoney([total, -virtual]), virtual);
  }
  return split(total, 0);
}

function isOpenFiadoSale(row) {
  return (lower(row?.recordType) === "fiado" || row?.isFiado === true) && row?.isFiadoPayment !== true;
}

function isCustomRow(row) {
  return lower(row?.recordType) === "custom" || row?.isCustom === true;
}

// Totals of the collected rows: open credit sales are left out, credit collections count.
// The cash and non-cash parts, cost and profit of the collected rows, each added in whole cents
// as sumMoney adds them, in one pass over a busy day's rows.
function collectedParts(rows, withCost, itemsBefore = 0) {
  const parts = { count: 0, items: itemsBefore, efectivoCents: 0, virtualCents: 0, costCents: 0, profitCents: 0 };
  for (const row of list(rows)) {
    if (isOpenFiadoSale(row)) {
      continue;
    }
    const part = resolveSalePaymentBreakdown(row);
    parts.count += 1;
    parts.items += Number(row?.itemsCount) || 0;
    parts.efectivoCents += toCents(part.efectivo);
    parts.virtualCents += toCents(part.virtual);
    if (withCost) {
      parts.costCents += toCents(row?.totalCost);
      parts.profitCents += toCents(row?.gananciaReal ?? row?.ganaciaReal ?? row?.profit);
    }
  }
  return parts;
}

export function summarizeCollectedSales(stockRows, customRows) {
  const stock = collectedParts(stockRows, true);
  // Units are added on from the stock rows', in the order they always were.
  const custom = collectedParts(customRows, false, stock.items);
  const stockEfectivoAmount = centsToAmount(stock.efectivoCents);
  const stockVirtualAmount = centsToAmount(stock.virtualCents);
  const customEfectivoAmount = centsToAmount(custom.efectivoCents);
  const customVirtualAmount = centsToAmount(custom.virtualCents);
  const efectivoAmount = sumMoney([stockEfectivoAmount, customEfectivoAmount]);
  const virtualAmount = sumMoney([stockVirtualAmount, customVirtualAmount]);
  const items = custom.items;
  return {
    salesCount: stock.count + custom.count,
    itemsCount: items,
    efectivoAmount,
    virtualAmount,
    totalAmount: sumMoney([efectivoAmount, virtualAmount]),
    totalCollectedAmount: sumMoney([efectivoAmount, virtualAmount]),
    virtualSalesAmount: virtualAmount,
    totalCost: centsToAmount(stock.costCents),
    profitAmount: centsToAmount(stock.profitCents),
    stockSalesCount: stock.count,
    customSalesCount: custom.count,
    stockEfectivoAmount,
    stockVirtualAmount,
    stockTotalAmount: sumMoney([stockEfectivoAmount, stockVirtualAmount]),
    customEfectivoAmount,
    customVirtualAmount,
    customTotalAmount: sumMoney([customEfectivoAmount, customVirtualAmount]),
  };
}

const LABELS = {
  [CASH_VIEW_SUMMARY]: () => ["Todas las cajas", "Resumen de cajas abiertas"],
  [CASH_VIEW_OWNER]: () => ["Caja empleador", "Operaciones pendientes de tu caja"],
  [CASH_VIEW_EMPLOYEE]: (selection) => [`Caja de ${selection.displayName || selection.userId}`, "Turno activo seleccionado"],
  [CASH_VIEW_SELF]: () => ["Mi caja", "Operaciones pendientes de tu turno"],
};

export function buildCashViewSnapshot(snapshot, selection, user) {
  const source = asRecord(snapshot);
  const summary = asRecord(source.summary);
  const shifts = normalizeActiveEmployeeShifts(source.activeEmployeeShifts ?? summary.activeEmployeeShifts);
  const chosen = validateCashViewSelection(selection, user, shifts);
  const belongs = chosen.kind === CASH_VIEW_SUMMARY ? () => true : (row) => rowUserId(row) === chosen.userId;
  const stockSales = list(source.stockSales).filter(belongs);
  const customSales = list(source.customSales).filter(belongs);
  const sales = Array.isArray(source.sales) ? source.sales.filter(belongs) : [...stockSales, ...customSales];
  const origin = viewSource(chosen, summary, shifts);

  let movements = list(source.movements).filter((movement) =>
    chosen.kind === CASH_VIEW_SUMMARY ? true : (text(movement?.usuarioUid) || text(movement?.userId)) === chosen.userId,
  );
  const employeeSource = origin.sourceType === "employee_shift" && [CASH_VIEW_EMPLOYEE, CASH_VIEW_SELF].includes(chosen.kind);
  if (employeeSource) {
    movements = movements.filter((movement) => lower(movement?.sourceType) === "employee_shift" && text(movement?.sourceId) === origin.sourceId);
  } else if (chosen.kind === CASH_VIEW_OWNER && origin.sourceId) {
    movements = movements.filter((movement) => lower(movement?.sourceType) === "owner_cashbox" && text(movement?.sourceId) === origin.sourceId);
  }

  const totals = summarizeCollectedSales(
    stockSales,
    customSales.length > 0 || !Array.isArray(source.sales) ? customSales : sales.filter(isCustomRow),
  );
  const withdrawals = movements.filter((movement) => lower(movement?.tipo) === "retiro_caja");
  const withdrawalsAmount = sumMoney(withdrawals.map((movement) => movement?.monto));
  const startCashAmount = roundMoney(origin.startCashAmount);
  const expectedCashAmount = sumMoney([startCashAmount, totals.efectivoAmount, -withdrawalsAmount]);
  const [scopeLabel, scopeDescription] = LABELS[chosen.kind](chosen);
  return {
    ...source,
    sales,
    stockSales,
    customSales,
    movements,
    activeEmployeeShifts: shifts,
    scopeLabel,
    scopeDescription,
    cashViewSelection: chosen,
    summary: {
      ...summary,
      ...totals,
      startCashAmount,
      activeShiftCount: origin.activeShiftCount,
      activeEmployeeShifts: shifts,
      activeEmployeeUids: shifts.map((shift) => shift.employeeUid),
      sourceType: origin.sourceType,
      sourceId: origin.sourceId,
      withdrawalsAmount,
      withdrawalsCount: withdrawals.length,
      expectedCashAmount,
      availableCashAmount: expectedCashAmount,
      totalToDeliverAmount: sumMoney([expectedCashAmount, totals.virtualAmount]),
      cashViewKind: chosen.kind,
      cashViewUserId: chosen.userId,
    },
  };
}

export function resolveCashActionPolicy(user, selection, viewSnapshot) {
  const view = asRecord(viewSnapshot);
  const summary = asRecord(view.summary);
  const owner = isOwner(user);
  const chosen = selection ? asRecord(selection) : resolveInitialCashView(user);
  const kind = lower(chosen.kind);
  const pendingSales = list(view.stockSales).length > 0 || list(view.customSales).length > 0;
  const pendingMovements = list(view.movements).length > 0;
  const activeSource = text(summary.sourceId) !== "" || Number(summary.activeShiftCount) > 0;
  const cashContext = pendingSales || pendingMovements || activeSource;
  const policy = {
    showRefresh: owner || lower(asRecord(user).role || asRecord(user).tipo) === "empleado",
    showUseMoney: false,
    useMoneyLabel: DEFAULT_USE_MONEY_LABEL,
    showEditStart: false,
    editStartAction: "",
    closeAction: "",
    closeLabel: "",
    closeDisabled: false,
  };
  if (owner && kind === CASH_VIEW_OWNER) {
    policy.showUseMoney = cashContext;
    policy.showEditStart = activeSource;
    policy.editStartAction = activeSource ? "edit_owner" : "";
    if (summary.ownerCashboxActive === true || pendingSales || pendingMovements) {
      policy.closeAction = "close_owner";
      policy.closeLabel = "CERRAR CAJA EMPLEADOR";
    } else {
      policy.closeAction = "start_owner";
      policy.closeLabel = "INICIAR CAJA EMPLEADOR";
    }
  } else if (owner && kind === CASH_VIEW_EMPLOYEE) {
    const name = text(chosen.displayName).toUpperCase() || "EMPLEADO";
    policy.showUseMoney = activeSource;
    policy.useMoneyLabel = `UTILIZAR DINERO DE CAJA DE ${name}`;
    policy.showEditStart = activeSource;
    policy.editStartAction = activeSource ? "edit_employee" : "";
    if (activeSource) {
      policy.closeAction = "close_employee";
      policy.closeLabel = `CERRAR CAJA DE ${name}`;
    }
  } else if (!owner && kind === CASH_VIEW_SELF) {
    policy.showUseMoney = cashContext;
    if (cashContext) {
      policy.closeAction = "close_self";
      policy.closeLabel = "CERRAR MI CAJA";
    }
  }
  return policy;
}
