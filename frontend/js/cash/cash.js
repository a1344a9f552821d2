// The cash register ("Caja"): what is in the open cash right now (the sales, credit collections
// and custom sales no closure has taken yet, the open withdrawals, the start cash of the active
// cash boxes) and the closures of a month; the owner's own cash box, withdrawals and the
// deletion of open sales and closures.
//
// A cloud session asks the back end, mirrors its answers into the local database, keeps short
// in-memory caches and falls back to the local database when the cloud does not answer. A
// local-only session reads and writes the local database and the local shift caches only.

import { actsOnDesktopOffline, resolveActingSession } from "../core/session/acting_session.js";
import { callCloudFunction, getCloudErrorCode, getCloudErrorOwnMessage, isCloudOutcomeUnknownError } from "../core/cloud/cloud_functions.js";
import { readUnsettledMark, unsettledAttemptMayStillLand, writeUnsettledMark } from "../core/cloud/unsettled_marks.js";
import { loadedCloudSdk } from "../core/cloud/cloud_sdk.js";
import { placeKeptItemsLocally, putKeptItemsIn } from "../core/storage/kept_local_state.js";
import { LOCAL_DATA_NOT_READ_MESSAGE, isStorageFullError, isStorageMaybeFullError } from "../core/storage/storage_full.js";
import { STORES } from "../core/config.js";
import { followProductStock } from "../products/stock_alert_summary.js";
import {
  cashMovementRow,
  createLocalId,
  getCashClosuresByKioscoAndDateRange,
  getSalesByKiosco,
  putCashMovement,
  putCustomSale,
  requestToPromise,
  runLocalWriteTransaction,
  deleteSalesAndItemsBySaleIds,
  getOpenCustomSalesByKiosco,
  getCustomClosuresCreatedBetween,
  isOpenCustomSaleOf,
  readSalesStoreShared,
} from "../core/storage/db.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { closureVirtualToDeliver, summarizeClosureFreeSales } from "./cash_detail_view.js";
import {
  materializeDesktopOfflineProductForRead,
  normalizeDesktopOfflineProductForPersistence,
} from "../catalog/desktop_offline_product_policy.js";
import { resolveSaleIdentity } from "../core/session/identity.js";
import { appendOfflineAuditEntry } from "../core/session/local_identity_store.js";
import { parseTypedAmountToCents, roundMoney, sumMoney, toCents } from "../core/money.js";
import {
  getEmployeeOfflineShiftState,
  getLocalShiftCashDetailFallback,
  getOwnerCashboxLocalState,
  ownerCashboxStateEntry,
  saveOwnerShiftCashSnapshot,
  setOwnerCashboxLocalState,
  shiftStateSaved,
} from "../shifts/shifts.js";

export {
  buildCashViewSnapshot,
  normalizeActiveEmployeeShifts,
  resolveCashActionPolicy,
  resolveInitialCashView,
  validateCashViewSelection,
} from "./cash-view.js";

export { closeTodayShift } from "./cash_closure.js";

import { normalizeActiveEmployeeShifts, resolveInitialCashView } from "./cash-view.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import {
  isCashWithdrawal as isWithdrawal,
  mergeCashSummaries,
  normalizeCallableCashMovement,
  numberOr,
  resolveClosureSalesCount,
  resolveSaleCashAmount,
  resolveSaleProfitAmount as profitOf,
  summarizeCashMovementsForUi,
  summarizeCustomSales,
  summarizeSales,
  toIsoText,
  wholeCount,
} from "../cash_figures/cash_totals.js";
import { asRecord, isRecord, list, lower, text } from "../core/values.js";

export {
  buildMovementSummaryRowsForUi,
  mergeCashSummaries,
  normalizeCallableCashMovement,
  resolveClosureSalesCount,
  resolveSaleCashAmount,
  resolveSaleVirtualAmount,
  summarizeCashMovementsForUi,
  summarizeCustomSales,
  summarizeSales,
  toIsoText,
} from "../cash_figures/cash_totals.js";

import {
  NO_IDENTIFIED_USER,
  OPEN_ROW_STORES,
  SALE_OWNER_FIELDS,
  SESSION_EXPIRED_MESSAGE,
  browserOnline,
  buildCashClosureKey,
  buildCashDateKey,
  buildCashScopeKey,
  cashSessionFacts,
  customRowId,
  filterByScope,
  hasFirebaseSession,
  isLocalOnly,
  loadActingOpenRowsFromLocal,
  loadScopedOpenCashMovementsFromLocal,
  loadScopedOpenCustomSalesFromLocal,
  loadScopedOpenFiadoPaymentsFromLocal,
  loadScopedOpenSalesFromLocal,
  mergeNewestFirst,
  newestFirst,
  readOpenRowsInTransaction,
  resolveCashClosuresMonth,
  resolveEffectiveCloseScope,
  shapeOpenCashMovements,
  shapeOpenCustomSales,
  shapeOpenFiadoPayments,
} from "./cash_scope.js";

export {
  NO_IDENTIFIED_USER,
  SESSION_EXPIRED_MESSAGE,
  buildCashClosureKey,
  buildCashDateKey,
  buildCashScopeKey,
  cashSessionFacts,
  hasFirebaseSession,
  loadScopedOpenCashMovementsFromLocal,
  loadScopedOpenCustomSalesFromLocal,
  loadScopedOpenFiadoPaymentsFromLocal,
  loadScopedOpenSalesFromLocal,
  resolveCashClosuresMonth,
  resolveEffectiveCloseScope,
} from "./cash_scope.js";

import { cacheGet, cacheSet, caches, invalidateCashRuntimeCache } from "../cash_figures/cash_caches.js";

export { invalidateCashRuntimeCache } from "../cash_figures/cash_caches.js";

export const CLOSURES_SYNC_TTL_MS = 2 * 60 * 1000;
export const OPEN_SALES_TTL_MS = 20 * 1000;
export const OPEN_MOVEMENTS_TTL_MS = 20 * 1000;
export const SHIFT_DETAIL_TTL_MS = 5 * 60 * 1000;
export const CLOSURES_PULL_LIMIT = 1000;
const DESCRIPTION_MAX = 240;
const AUDIT_FAILED_MESSAGE = "No se pudo registrar auditoria local de caja.";
const INCOMPLETE_SHIFT_DETAIL_WARNING =
  "El servidor de Caja no entrego el detalle completo de los turnos activos. Se conservaron los datos locales compatibles; actualiza las Functions antes de administrar esas cajas online.";
// The owner's box lives in this device's local storage: an opening or a change that cannot be
// stored there would be gone after a restart.
const OWNER_BOX_NOT_STORED =
  "No se pudo guardar la caja empleador en este equipo; puede que el disco este lleno. Libera espacio y vuelve a intentar.";
const DELETE_SALE_LOCAL_FAILED = "No se pudo eliminar la venta local.";
const DELETE_CLOSURE_LOCAL_FAILED = "No se pudo eliminar cierre local.";
const FIADO_LOCAL_DELETE_REFUSED = "Las ventas FIADO no se eliminan desde la caja en modo offline.";
export const SALE_NO_LONGER_OPEN_MESSAGE =
  "La venta ya no esta en la caja abierta: un cierre de caja la tomo o ya fue eliminada. No se elimino nada.";

// A deletion of a sale this device holds found it gone, closed or of another business: the
// transaction ends with nothing written, not even the audit entry.
class SaleNotOpenError extends Error {}

// ---------------------------------------------------------------------------------------------
// Small helpers.

function safeCount(value) {
  return Number.isSafeInteger(value) ? value : null;
}

function deepCopy(value) {
  return value === undefined ? undefined : structuredClone(value);
}

function fail(error, extra = {}) {
  return { ok: false, error, ...extra };
}

function sessionExpired() {
  return fail(SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
}

// The acting owner's session and facts; anyone else, or nobody, gets the answer that denies it.
// The acting session, or the refusal to answer: a stored session that could not be read is the
// database's fault (on this engine, a full disk), not the session's.
async function actingSessionOrRefusal(resolve) {
  let session;
  try {
    session = await resolve();
  } catch (error) {
    console.warn("No se pudo leer la sesion local:", error?.message ?? error);
    const disk = isStorageFullError(error) || isStorageMaybeFullError(error);
    return { refusal: fail(disk ? LOCAL_DATA_NOT_READ_MESSAGE : text(error?.message) || LOCAL_DATA_NOT_READ_MESSAGE) };
  }
  return session ? { session } : { refusal: sessionExpired() };
}

async function actingOwner(given, ownersOnlyMessage) {
  const { session, refusal } = await actingSessionOrRefusal(() => resolveActingSession(given));
  if (refusal) {
    return { denied: refusal };
  }
  const facts = cashSessionFacts(session);
  if (facts.role !== "empleador") {
    return { denied: fail(ownersOnlyMessage) };
  }
  return { session, facts };
}

// ---------------------------------------------------------------------------------------------
// Session, scope and keys.

// Who acts: a session handed in counts only as the device's stored one (in the desktop-offline
// mode); an explicit null is no session.
function resolveSession(options) {
  if (options && Object.hasOwn(options, "session")) {
    return resolveActingSession(options.session ?? null);
  }
  return resolveActingSession(undefined);
}

async function isCloudUsable(session) {
  if (isLocalOnly(session) || !browserOnline()) {
    return false;
  }
  return hasFirebaseSession();
}

// ---------------------------------------------------------------------------------------------
// Rows of the open cash.

function identityOfCloudRow(row) {
  const identity = resolveSaleIdentity(row, null);
  const source = identity.identityRecoverySource;
  return {
    userId: identity.userId,
    username: identity.username || NO_IDENTIFIED_USER,
    role: identity.role,
    identityRecovered: !text(row?.usuarioNombre) && Boolean(identity.username),
    identityRecoverySource: source || "fallback",
  };
}

export function mapCloudStockRow(raw) {
  const row = asRecord(raw);
  const identity = identityOfCloudRow(row);
  const total = roundMoney(row.total);
  return {
    id: text(row.idVenta) || text(row.id),
    idVenta: text(row.idVenta) || text(row.id),
    ...identity,
    usuarioUid: identity.userId,
    usuarioNombre: identity.username,
    itemsCount: numberOr(row.itemsCount, 0),
    productCodes: Array.isArray(row.productCodes) ? row.productCodes.map(text).filter(Boolean) : null,
    total,
    totalCost: roundMoney(numberOr(row.totalCost, numberOr(row.totalCosto, 0))),
    gananciaReal: roundMoney(profitOf(row)),
    profit: roundMoney(profitOf(row)),
    tipoPago: lower(row.tipoPago) || "efectivo",
    pagoEfectivo: numberOr(row.pagoEfectivo, 0),
    pagoVirtual: numberOr(row.pagoVirtual, 0),
    isFiadoPayment: row.isFiadoPayment === true,
    fiadoPaymentId: text(row.fiadoPaymentId),
    fiadoClienteId: text(row.fiadoClienteId),
    fiadoClienteNombre: text(row.fiadoClienteNombre),
    totalLista: roundMoney(numberOr(row.totalLista, total)),
    descuentoPromociones: roundMoney(row.descuentoPromociones),
    descuentoGlobal: roundMoney(row.descuentoGlobal),
    ajusteMedioPago: roundMoney(row.ajusteMedioPago),
    promocionesSnapshot: Array.isArray(row.promocionesSnapshot) ? row.promocionesSnapshot : [],
    synced: true,
    cajaCerrada: row.cajaCerrada === true,
    recordType: "stock",
    cashLocalSource: false,
    createdAt: toIsoText(row.createdAt),
  };
}


function mapCloudCustomRow(raw) {
  const row = asRecord(raw);
  const identity = identityOfCloudRow(row);
  return {
    id: customRowId(row),
    idVentaCustom: customRowId(row),
    ticketId: text(row.ticketId),
    linkedStockSaleId: text(row.linkedStockSaleId),
    ...identity,
    usuarioUid: identity.userId,
    usuarioNombre: identity.username,
    itemsCount: numberOr(row.itemsCount, 0),
    total: roundMoney(row.total),
    totalCost: 0,
    gananciaReal: 0,
    profit: 0,
    tipoPago: lower(row.tipoPago) || "efectivo",
    pagoEfectivo: numberOr(row.pagoEfectivo, 0),
    pagoVirtual: numberOr(row.pagoVirtual, 0),
    estado: lower(row.estado) || "confirmed",
    cajaCerradaCustom: row.cajaCerradaCustom === true,
    synced: true,
    recordType: "custom",
    isCustom: true,
    createdAt: toIsoText(row.createdAt),
  };
}

// The record stored for a cloud custom sale: only the sale's own fields, never the display
// fields of the cash row, and always the business it belongs to.
function cleanCustomSaleRecord(row, tenantId) {
  const id = customRowId(row);
  return {
    id,
    idVentaCustom: id,
    ticketId: text(row.ticketId) || id,
    linkedStockSaleId: text(row.linkedStockSaleId),
    tenantId,
    kioscoId: tenantId,
    userId: text(row.userId),
    usuarioUid: text(row.usuarioUid) || text(row.userId),
    username: text(row.username),
    usuarioNombre: text(row.usuarioNombre) || text(row.username),
    role: lower(row.role),
    itemsCount: numberOr(row.itemsCount, 0),
    total: roundMoney(row.total),
    tipoPago: lower(row.tipoPago) || "efectivo",
    pagoEfectivo: roundMoney(row.pagoEfectivo),
    pagoVirtual: roundMoney(row.pagoVirtual),
    estado: "confirmed",
    cajaCerradaCustom: false,
    synced: true,
    createdAt: text(row.createdAt) || new Date().toISOString(),
  };
}

// ---------------------------------------------------------------------------------------------
// Cloud errors by code.

const LOAD_ERRORS = {
  sales: {
    "not-found": "Caja no disponible en backend: falta desplegar la funcion getOpenCashSales.",
    "permission-denied": "Sin permisos para leer ventas abiertas de caja.",
    unauthenticated: "Sesion invalida para consultar caja.",
    fallback: "No se pudieron cargar las ventas abiertas de caja.",
  },
  custom: {
    "permission-denied": "Sin permisos para leer ventas custom abiertas.",
    unauthenticated: "Sesion invalida para consultar caja custom.",
    fallback: "No se pudieron cargar las ventas custom abiertas.",
  },
  movements: {
    "not-found": "Movimientos de caja no disponibles en backend: falta desplegar getOpenCashMovements.",
    "permission-denied": "Sin permisos para leer movimientos abiertos de caja.",
    unauthenticated: "Sesion invalida para consultar movimientos de caja.",
    fallback: "No se pudieron cargar los movimientos de caja.",
  },
  startCashbox: {
    "failed-precondition": "Ya tienes una caja empleador activa.",
    "permission-denied": "Solo el empleador puede iniciar caja empleador.",
    unauthenticated: "Sesion invalida para iniciar caja empleador.",
    fallback: "No se pudo iniciar la caja empleador.",
  },
  editCashbox: {
    "failed-precondition": "La caja empleador ya no esta activa o cambio de sesion.",
    "permission-denied": "Solo el empleador puede editar su inicio de caja.",
    unauthenticated: "Sesion invalida para editar la caja empleador.",
    fallback: "No se pudo editar el inicio de caja empleador.",
  },
  movement: {
    "failed-precondition": "No tienes caja activa o el monto supera el disponible.",
    "permission-denied": "No tienes permisos para registrar retiros de caja.",
    unauthenticated: "Sesion invalida para registrar retiros de caja.",
    fallback: "No se pudo registrar el retiro de caja.",
  },
};

const SHIFT_DETAIL_WARNINGS = {
  missing:
    "El servidor de Caja no tiene disponible getShiftCashDetail. Se muestran datos locales; actualiza las Functions para administrar turnos online.",
  "permission-denied": "No hay permisos para consultar el detalle de turnos. Se muestran los datos locales disponibles.",
  unauthenticated: "La sesion online no pudo consultar los turnos. Se muestran los datos locales disponibles.",
  fallback: "No se pudo actualizar el detalle de turnos desde el servidor. Se muestran los datos locales disponibles.",
};

// The first code word of the table found in the error's code picks the message; "first the
// error's own message" tables pass ownMessageFirst.
function describeCloudError(error, table, { ownMessageFirst = false } = {}) {
  const own = getCloudErrorOwnMessage(error);
  if (ownMessageFirst && own) {
    return own;
  }
  const code = getCloudErrorCode(error);
  for (const [word, message] of Object.entries(table)) {
    if (word !== "fallback" && code.includes(word)) {
      return message;
    }
  }
  return own || table.fallback;
}

function shiftDetailWarning(error) {
  const code = getCloudErrorCode(error);
  if (code.includes("not-found") || code.includes("unimplemented")) {
    return SHIFT_DETAIL_WARNINGS.missing;
  }
  if (code.includes("permission-denied")) {
    return SHIFT_DETAIL_WARNINGS["permission-denied"];
  }
  if (code.includes("unauthenticated")) {
    return SHIFT_DETAIL_WARNINGS.unauthenticated;
  }
  return SHIFT_DETAIL_WARNINGS.fallback;
}

class CashLoadError extends Error {}

// The local rows of a scope when the cloud did not answer: kept for a while like the cloud's, and
// an empty answer reports the cloud's failure rather than an empty cash.
function localOpenRows(rows, cache, key, failure, errors) {
  cacheSet(cache, key, rows);
  if (rows.length === 0 && failure) {
    throw new CashLoadError(describeCloudError(failure, errors));
  }
  return deepCopy(rows);
}

// ---------------------------------------------------------------------------------------------
// Open stock sales, custom sales and movements of a scope.

function cacheKey(tenantId, scope) {
  return `${tenantId}::${scope}`;
}

function cloudScope(session, scope) {
  return cashSessionFacts(session).role === "empleador" ? scope : "mine";
}

export async function loadScopedOpenSales(session, scope) {
  if (isLocalOnly(session)) {
    return loadScopedOpenSalesFromLocal(session, scope);
  }
  const { tenantId, userId } = cashSessionFacts(session);
  const key = cacheKey(tenantId, scope);
  const fresh = cacheGet(caches.openSales, key, OPEN_SALES_TTL_MS);
  if (fresh) {
    return deepCopy(fresh.value);
  }
  let failure = null;
  if (await isCloudUsable(session)) {
    try {
      const answer = asRecord(await callCloudFunction("getOpenCashSales", { scope: cloudScope(session, scope) }));
      const rows = list(answer.sales).map(mapCloudStockRow).filter((row) => row.id);
      const cloudIds = new Set(rows.map((row) => row.id));
      // A synced open sale the cloud no longer lists was closed or deleted elsewhere.
      const local = (await getSalesByKiosco(tenantId)).filter((sale) => sale?.synced === true && sale?.cajaCerrada !== true);
      const gone = filterByScope(local, scope, userId, SALE_OWNER_FIELDS)
        .map((sale) => text(sale.id) || text(sale.idVenta))
        .filter((id) => id && !cloudIds.has(id));
      if (gone.length > 0) {
        await deleteSalesAndItemsBySaleIds(gone);
      }
      cacheSet(caches.openSales, key, rows);
      return deepCopy(rows);
    } catch (error) {
      failure = error;
    }
  }
  const rows = await loadScopedOpenSalesFromLocal(session, scope);
  return localOpenRows(rows, caches.openSales, key, failure, LOAD_ERRORS.sales);
}

export async function loadScopedOpenCustomSales(session, scope) {
  if (isLocalOnly(session)) {
    return loadScopedOpenCustomSalesFromLocal(session, scope);
  }
  const { tenantId, userId } = cashSessionFacts(session);
  let failure = null;
  if (await isCloudUsable(session)) {
    try {
      const answer = asRecord(await callCloudFunction("getOpenCustomCashSales", { scope: cloudScope(session, scope) }));
      const rawRows = list(answer.sales).map(asRecord);
      const rows = rawRows.map(mapCloudCustomRow).filter((row) => row.id);
      const cloudIds = new Set(rows.map((row) => row.id));
      const localOpen = await getOpenCustomSalesByKiosco(tenantId);
      const gone = filterByScope(
        localOpen.filter((record) => record?.synced === true),
        scope,
        userId,
        SALE_OWNER_FIELDS,
      ).filter((record) => !cloudIds.has(text(record.id) || text(record.idVentaCustom) || text(record.ticketId)));
      const now = new Date().toISOString();
      for (const record of gone) {
        await putCustomSale({ ...record, cajaCerradaCustom: true, updatedAt: now });
      }
      for (const row of rawRows) {
        const id = customRowId(row);
        if (!id) {
          continue;
        }
        try {
          await putCustomSale(cleanCustomSaleRecord(row, tenantId));
        } catch (error) {
          console.warn("No se pudo reflejar una venta custom abierta en la base local:", error?.message ?? error);
        }
      }
      return rows;
    } catch (error) {
      failure = error;
    }
  }
  const rows = await loadScopedOpenCustomSalesFromLocal(session, scope);
  if (rows.length === 0 && failure) {
    if (getCloudErrorCode(failure).includes("not-found")) {
      return [];
    }
    throw new CashLoadError(describeCloudError(failure, LOAD_ERRORS.custom));
  }
  return rows;
}

export async function loadScopedOpenCashMovements(session, scope) {
  if (isLocalOnly(session)) {
    return loadScopedOpenCashMovementsFromLocal(session, scope);
  }
  const { tenantId } = cashSessionFacts(session);
  const key = cacheKey(tenantId, scope);
  const fresh = cacheGet(caches.openMovements, key, OPEN_MOVEMENTS_TTL_MS);
  if (fresh) {
    return deepCopy(fresh.value);
  }
  let failure = null;
  if (await isCloudUsable(session)) {
    try {
      const answer = asRecord(await callCloudFunction("getOpenCashMovements", { scope: cloudScope(session, scope) }));
      const rows = list(answer.movements)
        .map(normalizeCallableCashMovement)
        .filter((movement) => movement.id)
        .map((movement) => ({ ...movement, tenantId: movement.tenantId || tenantId, synced: true }));
      for (const movement of rows) {
        await putCashMovement(movement);
      }
      const sorted = newestFirst(rows);
      cacheSet(caches.openMovements, key, sorted);
      return deepCopy(sorted);
    } catch (error) {
      failure = error;
    }
  }
  const rows = await loadScopedOpenCashMovementsFromLocal(session, scope);
  return localOpenRows(rows, caches.openMovements, key, failure, LOAD_ERRORS.movements);
}

// ---------------------------------------------------------------------------------------------
// Shift cash detail.

function toShiftCashDetail(raw, warning = "") {
  const source = asRecord(raw);
  const shifts = normalizeActiveEmployeeShifts(source.activeEmployeeShifts);
  const uids = list(source.activeEmployeeUids).map(text).filter(Boolean);
  return {
    startCashAmount: roundMoney(source.startCashAmount),
    activeShiftCount: wholeCount(source.activeShiftCount),
    employeeActiveShiftCount: source.employeeActiveShiftCount !== undefined ? wholeCount(source.employeeActiveShiftCount) : uids.length,
    activeEmployeeUids: uids,
    activeEmployeeShifts: shifts,
    ownerCashboxActive: source.ownerCashboxActive === true,
    ownerCashboxStartAmount: roundMoney(source.ownerCashboxStartAmount),
    ownerCashboxSessionId: text(source.ownerCashboxSessionId),
    ownerCashboxWithdrawalsAmount: roundMoney(source.ownerCashboxWithdrawalsAmount),
    ownerCashboxWithdrawalsCount: wholeCount(source.ownerCashboxWithdrawalsCount),
    sourceType: lower(source.sourceType),
    sourceId: text(source.sourceId),
    warning,
  };
}

// A session handed in stands, in the desktop-offline mode, only as the device's stored one; the
// answer is then the stored session's (nobody's when there is none).
async function actingOrGiven(given) {
  return (await actsOnDesktopOffline(given)) ? resolveActingSession(given) : given;
}

export async function loadShiftCashDetail(given, options = {}) {
  const session = await actingOrGiven(given);
  return session ? shiftCashDetailOf(session, options) : toShiftCashDetail({});
}

// The shift detail of the acting session (already resolved).
async function shiftCashDetailOf(session, { forceRefresh = false } = {}) {
  const local = () => toShiftCashDetail(getLocalShiftCashDetailFallback(session));
  if (isLocalOnly(session)) {
    return local();
  }
  const { tenantId, role } = cashSessionFacts(session);
  const scope = role === "empleador" ? "all" : "mine";
  const key = cacheKey(tenantId, scope);
  if (!forceRefresh) {
    const fresh = cacheGet(caches.shiftDetail, key, SHIFT_DETAIL_TTL_MS);
    if (fresh) {
      return deepCopy(fresh.value);
    }
  }
  if (!(await isCloudUsable(session))) {
    const detail = local();
    cacheSet(caches.shiftDetail, key, detail);
    return deepCopy(detail);
  }
  try {
    const answer = asRecord(await callCloudFunction("getShiftCashDetail", { scope, forceRefresh: forceRefresh === true }));
    let detail = toShiftCashDetail(answer);
    if (scope === "all") {
      await saveOwnerShiftCashSnapshot(tenantId, answer);
      const merged = normalizeActiveEmployeeShifts(getLocalShiftCashDetailFallback(session).activeEmployeeShifts);
      const detailed = new Set(merged.map((shift) => shift.employeeUid));
      const complete = Array.isArray(answer.activeEmployeeShifts) && detail.activeEmployeeUids.every((uid) => detailed.has(uid));
      detail = { ...detail, activeEmployeeShifts: merged, warning: complete ? "" : INCOMPLETE_SHIFT_DETAIL_WARNING };
    }
    cacheSet(caches.shiftDetail, key, detail);
    return deepCopy(detail);
  } catch (error) {
    console.warn("No se pudo cargar el detalle de turnos desde Cloud; se usa la cache local.", getCloudErrorCode(error), error?.message ?? error);
    const detail = { ...local(), warning: shiftDetailWarning(error) };
    cacheSet(caches.shiftDetail, key, detail);
    return deepCopy(detail);
  }
}

// ---------------------------------------------------------------------------------------------
// Closures.

export function mapCloudClosure(raw, tenantId) {
  const row = asRecord(raw);
  const createdAt = toIsoText(row.createdAt);
  const dateKey = text(row.dateKey) || (createdAt ? buildCashDateKey(new Date(createdAt)) : "");
  const userId = text(row.userId);
  const scopeKey = text(row.scopeKey) || userId || "all";
  const money = (field) => roundMoney(row[field]);
  const profit = money("profitAmount");
  return {
    ...row,
    id: text(row.idCaja) || text(row.id),
    closureKey: text(row.closureKey) || buildCashClosureKey(tenantId, dateKey || buildCashDateKey(), scopeKey),
    scopeKey,
    kioscoId: tenantId,
    userId,
    role: lower(row.role) || "empleado",
    username: text(row.username) || "-",
    dateKey,
    totalAmount: money("totalAmount"),
    totalCaja: money("totalAmount"),
    totalCajaAntesRetiros: money("totalCajaAntesRetiros"),
    efectivoVentas: money("efectivoVentas"),
    inicioCaja: money("inicioCaja"),
    retirosCaja: money("retirosCaja"),
    retirosCount: wholeCount(row.retirosCount),
    totalCost: money("totalCost"),
    profitAmount: profit,
    GanaciaRealCaja: profit,
    itemsCount: numberOr(row.itemsCount, 0),
    totalLista: money("totalLista"),
    descuentoPromociones: money("descuentoPromociones"),
    descuentoGlobal: money("descuentoGlobal"),
    ajusteMedioPago: money("ajusteMedioPago"),
    efectivoEntregar: roundMoney(numberOr(row.efectivoEntregar, numberOr(row.efectivoEtregar, 0))),
    virtualEntregar: roundMoney(numberOr(row.virtualEntregar, numberOr(row.virtualEtregar, 0))),
    movimientosCajaIds: list(row.movimientosCajaIds),
    movimientosCajaResumen: list(row.movimientosCajaResumen),
    productosIncluidos: list(row.productosIncluidos),
    promocionesIncluidas: list(row.promocionesIncluidas),
    salesCount: resolveClosureSalesCount(row),
    sourceCollection: text(row.sourceCollection),
    stockSaleIdsCount: safeCount(row.stockSaleIdsCount),
    customSaleIdsCount: safeCount(row.customSaleIdsCount),
    fiadoPaymentsCount: safeCount(row.fiadoPaymentsCount),
    synced: true,
    createdAt,
  };
}

export function normalizeStoredClosure(raw) {
  const row = asRecord(raw);
  const identity = resolveSaleIdentity(row, null);
  const firstNumber = (...values) => {
    for (const value of values) {
      const number = numberOr(value, NaN);
      if (Number.isFinite(number)) {
        return roundMoney(number);
      }
    }
    return 0;
  };
  const lastEdit = row.inicioCajaUltimaModificacion;
  return {
    ...row,
    userId: text(row.userId) || identity.userId,
    username: text(row.username) || identity.username || NO_IDENTIFIED_USER,
    role: lower(row.role) || identity.role,
    identityRecoverySource: text(row.identityRecoverySource) || identity.identityRecoverySource,
    totalAmount: firstNumber(row.totalAmount, row.totalCaja, row.total),
    totalCaja: firstNumber(row.totalCaja, row.totalAmount, row.total),
    totalCajaAntesRetiros: firstNumber(row.totalCajaAntesRetiros),
    efectivoVentas: firstNumber(row.efectivoVentas),
    efectivoEntregar: firstNumber(row.efectivoEntregar, row.efectivoEtregar, row.efectivoVentas),
    virtualEntregar: firstNumber(row.virtualEntregar, row.virtualEtregar),
    inicioCaja: firstNumber(row.inicioCaja),
    retirosCaja: firstNumber(row.retirosCaja),
    retirosCount: wholeCount(row.retirosCount),
    totalCost: firstNumber(row.totalCost),
    profitAmount: firstNumber(row.profitAmount, row.GanaciaRealCaja, row.totalGananciaRealCaja),
    itemsCount: numberOr(row.itemsCount, 0),
    salesCount: resolveClosureSalesCount(row),
    movimientosCajaIds: list(row.movimientosCajaIds),
    movimientosCajaResumen: list(row.movimientosCajaResumen),
    productosIncluidos: list(row.productosIncluidos),
    promocionesIncluidas: list(row.promocionesIncluidas),
    inicioCajaOriginal: firstNumber(row.inicioCajaOriginal, row.inicioCaja),
    inicioCajaModificada: row.inicioCajaModificada === true,
    inicioCajaUltimaModificacion: lastEdit && typeof lastEdit === "object" ? lastEdit : null,
    inicioCajaHistorialModificaciones: list(row.inicioCajaHistorialModificaciones),
    createdAt: toIsoText(row.createdAt),
  };
}

// Stores pulled closures in one transaction. A closure whose key another stored closure holds
// is kept under a key made unique by its own id, so one clash never stops the pull nor loses
// the closure.
async function storePulledClosures(rows) {
  return runLocalWriteTransaction(
    [STORES.cashClosures],
    async (tx) => {
      const store = tx.objectStore(STORES.cashClosures);
      const byKey = store.index("byClosureKey");
      let stored = 0;
      for (const row of rows) {
        const holderKey = await requestToPromise(byKey.getKey(row.closureKey));
        let record = row;
        if (holderKey !== undefined && holderKey !== row.id) {
          const original = row.closureKey;
          let candidate = `${original}::${row.id}`;
          let attempt = 1;
          for (;;) {
            const other = await requestToPromise(byKey.getKey(candidate));
            if (other === undefined || other === row.id) {
              break;
            }
            attempt += 1;
            candidate = `${original}::${row.id}::${attempt}`;
          }
          console.warn("Cierre de caja con clave repetida guardado con clave propia:", row.id);
          record = { ...row, closureKey: candidate, cloudClosureKey: original };
        }
        store.put(record);
        stored += 1;
      }
      return stored;
    },
    { failureMessage: "No se pudieron guardar cierres de caja.", abortMessage: "No se pudieron guardar cierres de caja." },
  );
}

export async function syncClosuresFromCloud(session, startIso, endIso) {
  if (isLocalOnly(session)) {
    return { ok: true, pulled: false };
  }
  const { tenantId } = cashSessionFacts(session);
  const key = `${tenantId}::${startIso}::${endIso}`;
  if (cacheGet(caches.closuresSync, key, CLOSURES_SYNC_TTL_MS)) {
    return { ok: true, pulled: false };
  }
  if (!(await isCloudUsable(session))) {
    return { ok: true, pulled: false };
  }
  try {
    const answer = asRecord(
      await callCloudFunction("getRecentCashClosures", { fromIso: text(startIso), toIso: text(endIso), limit: CLOSURES_PULL_LIMIT }),
    );
    const rows = list(answer.closures)
      .map((row) => mapCloudClosure(row, tenantId))
      .filter((row) => row.id);
    if (rows.length > 0) {
      await storePulledClosures(rows);
    }
    cacheSet(caches.closuresSync, key, { rows: rows.length });
    return { ok: true, pulled: true, rows: rows.length };
  } catch (error) {
    console.warn("No se pudo sincronizar cierres de caja desde backend:", error?.message ?? error);
    return { ok: true, pulled: false };
  }
}

export async function ensureCashClosuresRangeSyncedForCurrentSession({ startIso, endIso, session: given } = {}) {
  const session = await resolveActingSession(given);
  if (!session) {
    return sessionExpired();
  }
  await syncClosuresFromCloud(session, startIso, endIso);
  return { ok: true };
}

// A closure is visible to a non-owner when it is of the session's scope key: by its scopeKey,
// or, without one, by a whole segment of its closure key (never by a part of a longer id).
function closureVisibleTo(closure, scopeKey) {
  const ownScope = text(closure.scopeKey);
  if (ownScope) {
    return ownScope === scopeKey;
  }
  return text(closure.closureKey).split("::").slice(1).includes(scopeKey);
}

// The listed closures with the free sales their close took (this device's custom closures written
// by the same close), so a row shows the total the close announced, as the closure's detail does.
async function withClosuresFreeSales(tenantId, closures) {
  const times = closures.map((closure) => closure?.createdAt).filter((value) => typeof value === "string" && value !== "");
  if (times.length === 0) {
    return closures;
  }
  times.sort();
  let customClosures;
  try {
    customClosures = await getCustomClosuresCreatedBetween(tenantId, times[0], times[times.length - 1]);
  } catch (error) {
    console.warn("No se pudieron leer las ventas libres de los cierres:", error?.message ?? error);
    return closures;
  }
  if (customClosures.length === 0) {
    return closures;
  }
  const byTime = new Map();
  for (const custom of customClosures) {
    byTime.set(custom.createdAt, [...(byTime.get(custom.createdAt) ?? []), custom]);
  }
  return closures.map((closure) => {
    const freeSales = summarizeClosureFreeSales(closure, byTime.get(closure?.createdAt));
    if (!freeSales) {
      return closure;
    }
    return { ...closure, freeSales: { ...freeSales, virtualToDeliver: sumMoney([closureVirtualToDeliver(closure), freeSales.virtual]) } };
  });
}

export async function listClosuresByRange(given, startIso, endIso) {
  const session = await resolveActingSession(given);
  if (!session) {
    return [];
  }
  return listVisibleClosures(session, startIso, endIso);
}

// The closures of the range the acting session (already resolved) may see, newest first.
async function listVisibleClosures(session, startIso, endIso) {
  const { tenantId, role } = cashSessionFacts(session);
  await syncClosuresFromCloud(session, startIso, endIso);
  const start = Date.parse(startIso);
  const end = Date.parse(endIso);
  let fromIso;
  let toIso;
  if (Number.isFinite(start) && Number.isFinite(end) && end > start) {
    fromIso = new Date(start).toISOString();
    toIso = new Date(end - 1).toISOString();
  } else {
    fromIso = new Date(0).toISOString();
    toIso = new Date().toISOString();
  }
  const stored = await getCashClosuresByKioscoAndDateRange(tenantId, fromIso, toIso);
  const scopeKey = buildCashScopeKey(session, "all");
  const visible = stored.map(normalizeStoredClosure).filter((closure) => role === "empleador" || closureVisibleTo(closure, scopeKey));
  return newestFirst(visible);
}

export async function refreshCashClosureDetailFromCloud(closure, options = {}) {
  const session = await resolveSession(options);
  const given = asRecord(closure);
  const id = text(given.id);
  if (!session || isLocalOnly(session) || !id) {
    return closure;
  }
  const created = given.createdAt ? Date.parse(toIsoText(given.createdAt)) : Date.now();
  if (!Number.isFinite(created)) {
    return closure;
  }
  const { tenantId } = cashSessionFacts(session);
  invalidateCashRuntimeCache({ tenantId });
  const fromIso = new Date(created - 24 * 3600 * 1000).toISOString();
  const toIso = new Date(created + 24 * 3600 * 1000).toISOString();
  await syncClosuresFromCloud(session, fromIso, toIso);
  const stored = await getCashClosuresByKioscoAndDateRange(tenantId, fromIso, toIso);
  return stored.find((row) => text(row.id) === id) ?? closure;
}

// ---------------------------------------------------------------------------------------------
// The snapshot.

export async function getCashSnapshotForToday(options = {}) {
  const acting = actingSessionOrRefusal(() => resolveSession(options));
  // The sales store is the snapshot's one large read. In the desktop-offline mode it is asked for
  // now, right after the reads of who acts (which the database answers first): its first
  // questions are then answered with theirs once the page has drawn what the click just showed,
  // instead of one answer after another.
  const salesStoreRead = isDesktopOfflineMode() ? readSalesStoreShared() : null;
  salesStoreRead?.catch(() => {});
  const { session, refusal } = await acting;
  if (refusal) {
    return refusal;
  }
  try {
    return await buildCashSnapshot(session, { ...options, salesStoreRead });
  } catch (error) {
    if (error instanceof CashLoadError) {
      return fail(error.message);
    }
    throw error;
  }
}

// The open rows of the snapshot. A local-only session reads each store once, all at the same
// time, as the session already resolved; a cloud one asks the back end store by store.
async function loadOpenRows(session, scope, salesStoreRead) {
  if (isLocalOnly(session)) {
    return loadActingOpenRowsFromLocal(session, scope, { salesStoreRead });
  }
  const sales = await loadScopedOpenSales(session, scope);
  const customSales = await loadScopedOpenCustomSales(session, scope);
  return { sales, customSales, fiadoPayments: [], movements: null };
}

async function buildCashSnapshot(session, { closuresMonthKey = "", forceShiftRefresh = false, salesStoreRead = null } = {}) {
  const facts = cashSessionFacts(session);
  const dateKey = buildCashDateKey();
  const scope = resolveEffectiveCloseScope(session, "all");
  const month = resolveCashClosuresMonth(closuresMonthKey);
  const local = isLocalOnly(session);
  const closuresRead = local ? listVisibleClosures(session, month.startIso, month.endIso) : null;
  // Read at once with the rows; a failure of the rows' read still comes first.
  closuresRead?.catch(() => {});
  const open = await loadOpenRows(session, scope, salesStoreRead);
  const stockOnly = open.sales;
  const customRows = newestFirst(open.customSales);
  const fiadoPayments = open.fiadoPayments;
  const stockSales = newestFirst([...stockOnly, ...fiadoPayments]);
  // Both lists are newest first already: merged, not sorted again.
  // The local rows say they are stock rows already: only the cloud's are copied to say so.
  const sales = mergeNewestFirst(
    stockSales.map((row) => (row?.recordType === "stock" ? row : { ...row, recordType: "stock" })),
    customRows.map((row) => ({ ...row, id: customRowId(row), recordType: "custom", isCustom: true, totalCost: 0, gananciaReal: 0, profit: 0 })),
  );
  const merged = mergeCashSummaries(summarizeSales(stockSales), summarizeCustomSales(customRows));
  const detail = await shiftCashDetailOf(session, { forceRefresh: forceShiftRefresh });
  const movements = open.movements ?? (await loadScopedOpenCashMovements(session, scope));
  const withdrawals = summarizeCashMovementsForUi(movements);
  const start = roundMoney(detail.startCashAmount);
  const summary = {
    ...merged,
    startCashAmount: start,
    activeShiftCount: detail.activeShiftCount,
    employeeActiveShiftCount: detail.employeeActiveShiftCount,
    activeEmployeeUids: detail.activeEmployeeUids,
    activeEmployeeShifts: detail.activeEmployeeShifts,
    ownerCashboxActive: detail.ownerCashboxActive,
    ownerCashboxStartAmount: detail.ownerCashboxStartAmount,
    ownerCashboxSessionId: detail.ownerCashboxSessionId,
    sourceType: lower(detail.sourceType),
    sourceId: detail.sourceId,
    ...withdrawals,
    availableCashAmount: sumMoney([start, merged.efectivoAmount, -withdrawals.withdrawalsAmount]),
    expectedCashAmount: sumMoney([start, merged.efectivoAmount, -withdrawals.withdrawalsAmount]),
    totalToDeliverAmount: sumMoney([merged.totalAmount, start, -withdrawals.withdrawalsAmount]),
    virtualSalesAmount: merged.virtualAmount,
    totalCollectedAmount: sumMoney([merged.efectivoAmount, merged.virtualAmount]),
  };
  const recentClosures = await withClosuresFreeSales(
    facts.tenantId,
    closuresRead ? await closuresRead : await listClosuresByRange(session, month.startIso, month.endIso),
  );
  const todayClosure = month.isCurrent ? recentClosures.find((closure) => text(closure.dateKey) === dateKey) ?? null : null;
  return {
    ok: true,
    sales,
    stockSales,
    customSales: customRows,
    fiadoPayments,
    movements,
    activeEmployeeShifts: detail.activeEmployeeShifts,
    shiftDetailWarning: detail.warning,
    summary,
    dateKey,
    scopeLabel: facts.role === "empleador" ? "Vista: ventas pendientes del Negocio" : "Vista: tus ventas pendientes (caja abierta)",
    todayClosure,
    recentClosures,
    selectedClosuresMonthKey: month.monthKey,
    selectedClosuresMonthLabel: month.label,
    selectedClosuresMonthIsCurrent: month.isCurrent,
  };
}

// ---------------------------------------------------------------------------------------------
// Amounts typed by a person.

// An amount typed into a cash prompt, in whole cents, or null: the application's one reading of
// typed money, shared with the product form and the shift dialog.
export const parseCashAmountInputToCents = parseTypedAmountToCents;

// What a caller gave as an amount: a number, or a typed text read strictly; null otherwise.
function readGivenAmount(value) {
  if (typeof value === "number") {
    return Number.isFinite(value) ? roundMoney(value) : null;
  }
  const cents = parseCashAmountInputToCents(value);
  return cents === null ? null : cents / 100;
}

// ---------------------------------------------------------------------------------------------
// Local audit of cash operations.

function auditEntry(session, type, details) {
  const actor = cashSessionFacts(session);
  return {
    id: createLocalId("offline_audit"),
    businessId: actor.tenantId,
    type,
    actorUserId: actor.userId,
    actorDisplayName: actor.username,
    actorRole: actor.role,
    details,
    createdAt: Date.now(),
  };
}

async function writeAudit(session, type, details) {
  try {
    const entry = auditEntry(session, type, details);
    const { id, createdAt, ...rest } = entry;
    await appendOfflineAuditEntry(rest);
  } catch (error) {
    console.warn(AUDIT_FAILED_MESSAGE, error?.message ?? error);
  }
}

async function cloudUserOrRefusal(offlineMessage, noUserMessage) {
  if (!browserOnline()) {
    return fail(offlineMessage);
  }
  if (!(await hasFirebaseSession())) {
    return fail(noUserMessage, { requiresLogin: true });
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// The owner's cash box.

export const OWNER_BOX_START_UNKNOWN_MESSAGE =
  "No se sabe si la caja empleador se inicio: revisa la conexion y vuelve a intentar. Al iniciar de nuevo se consulta primero la caja abierta en la nube.";

// The owner's box the cloud has open, or null when it could not be asked.
async function cloudOwnerBox() {
  try {
    const answer = asRecord(await callCloudFunction("getShiftCashDetail", { scope: "all", forceRefresh: true }));
    return {
      active: answer.ownerCashboxActive === true && Boolean(text(answer.ownerCashboxSessionId)),
      inicioCaja: roundMoney(answer.ownerCashboxStartAmount),
      cashboxSessionId: text(answer.ownerCashboxSessionId),
    };
  } catch (error) {
    console.warn("No se pudo consultar la caja empleador en Cloud:", error?.message ?? error);
    return null;
  }
}

export async function startEmployerCashbox({ inicioCaja, session: given } = {}) {
  const { session, facts, denied } = await actingOwner(given, "Solo el empleador puede iniciar caja empleador.");
  if (denied) {
    return denied;
  }
  const start = readGivenAmount(inicioCaja);
  if (start === null || start < 0) {
    return fail("El inicio de caja es invalido.");
  }
  if (isLocalOnly(session)) {
    if (getOwnerCashboxLocalState(facts.tenantId).active) {
      return fail("Ya tienes una caja empleador activa.");
    }
    const openedAt = new Date();
    const id = `LOCAL-OWNER-CASH-${openedAt.getTime()}`;
    if (
      !(await setOwnerCashboxLocalState(facts.tenantId, { active: true, inicioCaja: start, cashboxSessionId: id, retirosCajaAcumulados: 0, retirosCount: 0 })) ||
      !(await shiftStateSaved(facts.tenantId))
    ) {
      return fail(OWNER_BOX_NOT_STORED);
    }
    await writeAudit(session, "offline_owner_cashbox_started", { inicioCaja: start, cashboxSessionId: id });
    invalidateCashRuntimeCache({ tenantId: facts.tenantId });
    return {
      ok: true,
      data: {
        caja: {
          tenantId: facts.tenantId,
          scopeKey: facts.userId,
          usuarioUid: facts.userId,
          usuarioNombre: facts.username,
          role: "empleador",
          cashboxSessionId: id,
          inicioCaja: start,
          activa: true,
          fechaApertura: openedAt.toISOString(),
          retirosCajaAcumulados: 0,
          retirosCount: 0,
        },
      },
    };
  }
  const refusal = await cloudUserOrRefusal("Necesitas conexion para iniciar caja empleador.", "No hay sesion valida de Firebase.");
  if (refusal) {
    return refusal;
  }
  let data;
  try {
    data = asRecord(await callCloudFunction("startEmployerCashbox", { inicioCaja: start }));
  } catch (error) {
    // The cloud holds one open box per owner, so a start is never doubled; an answer lost, or a
    // "box already open" met by a retry, is settled by asking which box the cloud has open.
    const unknown = isCloudOutcomeUnknownError(error);
    if (unknown || getCloudErrorCode(error).includes("failed-precondition")) {
      const box = await cloudOwnerBox();
      if (box?.active) {
        const stored = getOwnerCashboxLocalState(facts.tenantId);
        const same = stored.cashboxSessionId === box.cashboxSessionId;
        await setOwnerCashboxLocalState(facts.tenantId, {
          active: true,
          inicioCaja: box.inicioCaja,
          cashboxSessionId: box.cashboxSessionId,
          retirosCajaAcumulados: same ? stored.retirosCajaAcumulados : 0,
          retirosCount: same ? stored.retirosCount : 0,
        });
        invalidateCashRuntimeCache({ tenantId: facts.tenantId });
        if (toCents(box.inicioCaja) === toCents(start)) {
          return { ok: true, data: { caja: { cashboxSessionId: box.cashboxSessionId, inicioCaja: box.inicioCaja, activa: true } }, alreadyOpen: true };
        }
        return fail(`Ya tienes una caja empleador activa con inicio de ${formatPesos(box.inicioCaja)}.`, { boxOpen: true });
      }
      if (unknown) {
        return fail(OWNER_BOX_START_UNKNOWN_MESSAGE, { outcomeUnknown: true });
      }
    }
    return fail(describeCloudError(error, LOAD_ERRORS.startCashbox, { ownMessageFirst: true }));
  }
  const caja = asRecord(data.caja);
  await setOwnerCashboxLocalState(facts.tenantId, {
    active: caja.activa === true,
    inicioCaja: numberOr(caja.inicioCaja, start),
    cashboxSessionId: text(caja.cashboxSessionId),
    retirosCajaAcumulados: numberOr(caja.retirosCajaAcumulados, 0),
    retirosCount: wholeCount(caja.retirosCount),
  });
  invalidateCashRuntimeCache({ tenantId: facts.tenantId });
  return { ok: true, data };
}

export async function updateEmployerCashboxStartCash({ inicioCaja, sourceId, motivo = "", session: given } = {}) {
  const { session, facts, denied } = await actingOwner(given, "Solo el empleador puede editar su inicio de caja.");
  if (denied) {
    return denied;
  }
  const start = readGivenAmount(inicioCaja);
  if (start === null || start < 0) {
    return fail("El inicio de caja es invalido.");
  }
  const id = text(sourceId);
  if (!id) {
    return fail("No se pudo identificar la caja empleador activa.");
  }
  const reason = text(motivo).slice(0, DESCRIPTION_MAX);
  if (isLocalOnly(session)) {
    const state = getOwnerCashboxLocalState(facts.tenantId);
    if (!state.active || state.cashboxSessionId !== id) {
      return fail("La caja empleador cambio. Actualiza la vista antes de editarla.");
    }
    const previous = roundMoney(state.inicioCaja);
    const unchanged = toCents(previous) === toCents(start);
    if (!(await setOwnerCashboxLocalState(facts.tenantId, { ...state, active: true, inicioCaja: start, cashboxSessionId: id })) || !(await shiftStateSaved(facts.tenantId))) {
      return fail(OWNER_BOX_NOT_STORED);
    }
    await writeAudit(session, "offline_owner_cashbox_start_cash_updated", {
      sourceId: id,
      previousAmount: previous,
      nextAmount: start,
      unchanged,
      reason,
    });
    invalidateCashRuntimeCache({ tenantId: facts.tenantId });
    return { ok: true, data: { unchanged, caja: { cashboxSessionId: id, inicioCaja: start, inicioCajaAntes: previous, activa: true } } };
  }
  const refusal = await cloudUserOrRefusal("Necesitas conexion para editar el inicio de caja empleador.", "No hay una sesion online valida.");
  if (refusal) {
    return refusal;
  }
  let data;
  try {
    data = asRecord(await callCloudFunction("updateEmployerCashboxStartCash", { inicioCaja: start, sourceId: id, motivo: reason }));
  } catch (error) {
    return fail(describeCloudError(error, LOAD_ERRORS.editCashbox, { ownMessageFirst: true }));
  }
  const caja = asRecord(data.caja);
  const stored = getOwnerCashboxLocalState(facts.tenantId);
  await setOwnerCashboxLocalState(facts.tenantId, {
    active: caja.activa === true,
    inicioCaja: numberOr(caja.inicioCaja, start),
    cashboxSessionId: text(caja.cashboxSessionId) || id,
    retirosCajaAcumulados: numberOr(caja.retirosCajaAcumulados, stored.retirosCajaAcumulados ?? 0),
    retirosCount: wholeCount(caja.retirosCount ?? stored.retirosCount),
  });
  invalidateCashRuntimeCache({ tenantId: facts.tenantId });
  return { ok: true, data };
}

// ---------------------------------------------------------------------------------------------
// Withdrawals.

// Whether the user has own open cash in this device that is not in a box (a local-only sale
// made without opening one).
async function hasImplicitCashActivity(session) {
  const [sales, custom, payments] = await Promise.all([
    loadScopedOpenSalesFromLocal(session, "mine"),
    loadScopedOpenCustomSalesFromLocal(session, "mine"),
    loadScopedOpenFiadoPaymentsFromLocal(session, "mine"),
  ]);
  return (
    [...sales, ...payments].some((row) => resolveSaleCashAmount(row) > 0) ||
    custom.some((row) => numberOr(row.pagoEfectivo, 0) > 0)
  );
}

export async function resolveOwnWithdrawalSource(given) {
  const session = await actingOrGiven(given);
  return session ? withdrawalSourceOf(session) : { active: false, sourceType: "", sourceId: "", startCashAmount: 0 };
}

// The cash box the acting session (already resolved) takes its own withdrawals from.
async function withdrawalSourceOf(session) {
  const facts = cashSessionFacts(session);
  if (!isLocalOnly(session)) {
    const detail = await shiftCashDetailOf(session);
    if (facts.role === "empleador") {
      const active = detail.ownerCashboxActive === true;
      return {
        active,
        sourceType: active ? "owner_cashbox" : "",
        sourceId: detail.ownerCashboxSessionId,
        startCashAmount: roundMoney(detail.ownerCashboxStartAmount),
      };
    }
    const active = detail.sourceType === "employee_shift" && Boolean(detail.sourceId);
    return { active, sourceType: "employee_shift", sourceId: detail.sourceId, startCashAmount: roundMoney(detail.startCashAmount) };
  }
  if (facts.role === "empleador") {
    const state = getOwnerCashboxLocalState(facts.tenantId);
    const active = state.active || (await hasImplicitCashActivity(session));
    return {
      active,
      sourceType: active ? "owner_cashbox" : "",
      sourceId: state.cashboxSessionId || `LOCAL-OWNER-AUTO-${facts.tenantId}`,
      startCashAmount: roundMoney(state.inicioCaja),
    };
  }
  const shift = getEmployeeOfflineShiftState(session);
  const active = shift.active === true || (await hasImplicitCashActivity(session));
  return {
    active,
    sourceType: active ? "employee_shift" : "",
    sourceId: text(shift.idTurno) || `LOCAL-EMPLOYEE-AUTO-${facts.userId}`,
    startCashAmount: roundMoney(shift.active ? shift.inicioCaja : 0),
  };
}

// The cash the user may still take out of a source, from this device's records.
export async function computeAvailableCashForSource(session, source) {
  const [sales, custom, movements] = await Promise.all([
    loadScopedOpenSalesFromLocal(session, "mine"),
    loadScopedOpenCustomSalesFromLocal(session, "mine"),
    loadScopedOpenCashMovementsFromLocal(session, "mine"),
  ]);
  const payments = isLocalOnly(session) ? await loadScopedOpenFiadoPaymentsFromLocal(session, "mine") : [];
  return availableCashOf(source, { sales, custom, payments, movements });
}

// The same, from the rows read inside `tx`: the transaction that writes the withdrawal, so no
// sale changed or removed by another page between the check and the write is counted.
async function availableCashInTransaction(tx, session, source) {
  // The withdrawal writes no sale: the day's sales come from the page's kept copy when it is the
  // store as this transaction found it, and a whole read of them becomes that copy.
  const stored = await readOpenRowsInTransaction(tx, cashSessionFacts(session).tenantId, { keepSales: true });
  return availableCashOf(source, {
    sales: ownOpenSalesForCash(stored.sales, session),
    custom: shapeOpenCustomSales(stored.customSales, session, "mine"),
    payments: shapeOpenFiadoPayments(stored.fiadoPayments, session, "mine"),
    movements: shapeOpenCashMovements(stored.movements, session, "mine"),
  });
}

// The open sales of the session's own cash, as shapeOpenSales "mine" finds them, unshaped: the
// cash amount of a row reads only its payment fields, and a late day holds thousands of rows.
function ownOpenSalesForCash(stored, session) {
  const { tenantId, userId } = cashSessionFacts(session);
  const open = list(stored).filter((sale) => String(sale?.kioscoId ?? "") === tenantId && sale?.cajaCerrada !== true);
  return filterByScope(open, "mine", userId, SALE_OWNER_FIELDS);
}

function availableCashOf(source, { sales, custom, payments, movements }) {
  const sourceId = text(source?.sourceId);
  const withdrawals = movements.filter((movement) => isWithdrawal(movement) && (!sourceId || movement.sourceId === sourceId));
  return sumMoney([
    source?.startCashAmount,
    ...[...sales, ...payments].map(resolveSaleCashAmount),
    ...custom.map((row) => row.pagoEfectivo),
    ...withdrawals.map((movement) => -movement.monto),
  ]);
}

function formatPesos(amount) {
  return `$${roundMoney(amount).toFixed(2)}`;
}

class WithdrawalRefused extends Error {}

const WITHDRAWAL_WRITE_FAILED = "No se pudo guardar registro local.";

function withdrawalRefusal(amount, available) {
  return `No puedes retirar ${formatPesos(amount)}. Disponible: ${formatPesos(available)}.`;
}

// One withdrawal at a time per page: a second confirmation waits for the first to finish and
// is then tested against the cash the first one left.
let withdrawalChain = Promise.resolve();

export function registerCashMovement(request = {}) {
  const run = withdrawalChain.then(() => registerCashMovementNow(request));
  withdrawalChain = run.catch(() => undefined);
  return run;
}

async function registerCashMovementNow({ monto, descripcion, employeeUid, sourceId, session: given } = {}) {
  const { session, refusal: unreadable } = await actingSessionOrRefusal(() => resolveActingSession(given));
  if (unreadable) {
    return unreadable;
  }
  const facts = cashSessionFacts(session);
  const amount = readGivenAmount(monto);
  if (amount === null || !(amount > 0)) {
    return fail("El monto del retiro es invalido.");
  }
  const description = text(descripcion).slice(0, DESCRIPTION_MAX);
  if (!description) {
    return fail("Debes ingresar una descripcion para el retiro.");
  }
  const targetEmployee = text(employeeUid);
  let source;
  if (targetEmployee) {
    if (facts.role !== "empleador") {
      return fail("Solo el empleador puede registrar retiros en la caja de otra persona.");
    }
    if (!text(sourceId)) {
      return fail("No se pudo identificar el turno seleccionado.");
    }
    if (isLocalOnly(session) || !browserOnline()) {
      return fail("Necesitas conexion para registrar un retiro en la caja de un empleado.");
    }
    source = { active: true, sourceType: "employee_shift", sourceId: text(sourceId), startCashAmount: 0 };
  } else {
    source = await withdrawalSourceOf(session);
    if (!source.active) {
      return fail("No tienes una caja activa para registrar retiros.");
    }
    if (!isLocalOnly(session)) {
      const available = await computeAvailableCashForSource(session, source);
      if (toCents(available) < toCents(amount)) {
        return fail(withdrawalRefusal(amount, available));
      }
    }
  }

  if (isLocalOnly(session)) {
    const now = new Date();
    const movement = {
      id: `LOCAL-MCAJA-${source.sourceId || facts.userId}-${now.getTime()}`,
      tenantId: facts.tenantId,
      scopeKey: facts.userId,
      usuarioUid: facts.userId,
      usuarioNombre: facts.username,
      role: facts.role,
      sourceType: source.sourceType,
      sourceId: source.sourceId,
      tipo: "retiro_caja",
      monto: amount,
      descripcion: description,
      closureId: "",
      synced: false,
      createdAt: now.toISOString(),
    };
    // The withdrawal and the owner's box with it commit together.
    let boxEntry = null;
    if (source.sourceType === "owner_cashbox") {
      const state = getOwnerCashboxLocalState(facts.tenantId);
      boxEntry = ownerCashboxStateEntry(facts.tenantId, {
        active: state.active,
        inicioCaja: state.inicioCaja,
        cashboxSessionId: state.cashboxSessionId,
        retirosCajaAcumulados: sumMoney([state.retirosCajaAcumulados, amount]),
        retirosCount: state.retirosCount + 1,
      });
    }
    try {
      // The cash available is read in the transaction that writes the withdrawal, so a sale
      // changed or removed meanwhile cannot leave the drawer short.
      await runLocalWriteTransaction([...OPEN_ROW_STORES, STORES.offlineSettings], async (tx) => {
        const available = await availableCashInTransaction(tx, session, source);
        if (toCents(available) < toCents(amount)) {
          throw new WithdrawalRefused(withdrawalRefusal(amount, available));
        }
        tx.objectStore(STORES.cashMovements).put(cashMovementRow(movement));
        if (boxEntry) {
          await putKeptItemsIn(tx, [boxEntry]);
        }
      }, { failureMessage: WITHDRAWAL_WRITE_FAILED, abortMessage: WITHDRAWAL_WRITE_FAILED });
    } catch (error) {
      if (error instanceof WithdrawalRefused) {
        return fail(error.message);
      }
      throw error;
    }
    if (boxEntry) {
      placeKeptItemsLocally([boxEntry]);
    }
    await writeAudit(session, "offline_cash_movement_registered", {
      movementId: movement.id,
      amount,
      description,
      sourceType: source.sourceType,
      sourceId: source.sourceId,
    });
    invalidateCashRuntimeCache({ tenantId: facts.tenantId });
    return { ok: true, data: { movement: normalizeCallableCashMovement(movement) } };
  }

  const refusal = await cloudUserOrRefusal("Necesitas conexion para registrar retiros de caja.", "No hay sesion valida de Firebase.");
  if (refusal) {
    return refusal;
  }
  const payload = { monto: amount, descripcion: description };
  if (targetEmployee) {
    Object.assign(payload, { employeeUid: targetEmployee, sourceId: source.sourceId });
  }
  // An earlier withdrawal from this box whose answer never came is settled before another is
  // sent: found in the box's open movements it is done; not found, it may still land until its
  // time is over.
  const markKey = unsettledWithdrawalKey(facts.tenantId, source.sourceId || targetEmployee || facts.userId);
  const earlier = readUnsettledWithdrawal(markKey);
  if (earlier) {
    const earlierAmount = roundMoney(earlier.request.monto);
    const settled = await settleUnsettledWithdrawal(session, earlier);
    if (settled.outcome === "unclear") {
      return fail(CASH_WITHDRAWAL_UNCLEAR_MESSAGE, { outcomeUnknown: true });
    }
    if (settled.outcome === "in_flight") {
      writeUnsettledMark(markKey, { ...earlier, toldInFlight: true }, WITHDRAWAL_MARK_NAME);
      return fail(cashWithdrawalInFlightMessage(earlierAmount), { outcomeUnknown: true });
    }
    writeUnsettledMark(markKey, null, WITHDRAWAL_MARK_NAME);
    if (settled.outcome === "recorded") {
      if (!earlier.keptOnDevice) {
        await keepCloudWithdrawal(facts, settled.movement);
      }
      // Whatever this press meant, it was decided before the person knew: it is not sent.
      return fail(cashWithdrawalAlreadyRecordedMessage(earlierAmount), { alreadyRecorded: true });
    }
  }
  const known = await openCloudWithdrawalsOf(session, payload);
  if (known.failure) {
    return fail(describeCloudError(known.failure, LOAD_ERRORS.movements));
  }
  const mark = {
    request: payload,
    sourceId: text(source.sourceId),
    knownMovementIds: known.movements.map((movement) => movement.id),
    uid: await signedInCloudUid(),
    startedAt: Date.now(),
  };
  writeUnsettledMark(markKey, mark, WITHDRAWAL_MARK_NAME);
  let data;
  try {
    data = asRecord(await callCloudFunction("registerCashMovement", payload));
  } catch (error) {
    if (!isCloudOutcomeUnknownError(error)) {
      writeUnsettledMark(markKey, null, WITHDRAWAL_MARK_NAME);
      return fail(describeCloudError(error, LOAD_ERRORS.movement, { ownMessageFirst: true }));
    }
    // Asked at once: a withdrawal the cloud took though its answer was lost is one done.
    const settled = await settleUnsettledWithdrawal(session, mark);
    if (settled.outcome !== "recorded") {
      return fail(CASH_WITHDRAWAL_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true });
    }
    data = { movement: settled.movement };
  }
  const stored = await keepCloudWithdrawal(facts, data.movement);
  // Another page was told this one might still be on its way: the mark stays for it to be told
  // what happened, and says that this device already counts it.
  const now = readUnsettledWithdrawal(markKey);
  const toldElsewhere = now?.startedAt === mark.startedAt && now.toldInFlight === true;
  writeUnsettledMark(markKey, toldElsewhere ? { ...now, keptOnDevice: true } : null, WITHDRAWAL_MARK_NAME);
  return { ok: true, data: { ...data, movement: stored } };
}

// ---------------------------------------------------------------------------------------------
// Withdrawals whose answer never came. The back end takes no operation id for them: an attempt
// is found again among the box's open movements as one that was not there before it, of the
// same amount and description, registered by the same account.

const UNSETTLED_WITHDRAWAL_KEY = "kestrova_cash_withdrawal_unsettled_v1";
const WITHDRAWAL_MARK_NAME = "el retiro de caja";

export const CASH_WITHDRAWAL_OUTCOME_UNKNOWN_MESSAGE =
  "No se sabe si el retiro de caja se registro: revisa los retiros de la caja antes de volver a intentar. Al registrar de nuevo se consulta primero si ya quedo registrado.";
export const CASH_WITHDRAWAL_UNCLEAR_MESSAGE =
  "No se pudo comprobar si el retiro de caja anterior se registro: revisa los retiros de la caja antes de volver a intentar.";

export function cashWithdrawalAlreadyRecordedMessage(amount) {
  return `El retiro de caja anterior de ${formatPesos(amount)} quedo registrado. No se registro otro: si corresponde otro retiro, confirmalo de nuevo.`;
}

export function cashWithdrawalInFlightMessage(amount) {
  return `El retiro de caja anterior de ${formatPesos(amount)} todavia no aparece en la nube y puede seguir en curso: no se registro otro. Espera unos minutos y vuelve a intentar; antes se consulta otra vez.`;
}

function unsettledWithdrawalKey(tenantId, boxId) {
  return `${UNSETTLED_WITHDRAWAL_KEY}::${text(tenantId)}::${text(boxId)}`;
}

function readUnsettledWithdrawal(key) {
  return readUnsettledMark(key, (value) => isRecord(value.request) && Array.isArray(value.knownMovementIds));
}

async function signedInCloudUid() {
  return text(loadedCloudSdk()?.config?.firebaseAuth?.currentUser?.uid);
}

// The open withdrawals of the box a request takes from, as the cloud lists them (own box:
// the caller's movements; an employee's: everyone's, of that shift), or { failure }.
async function openCloudWithdrawalsOf(session, request) {
  const delegated = Boolean(text(request.employeeUid));
  try {
    const scope = delegated ? cloudScope(session, "all") : "mine";
    const answer = asRecord(await callCloudFunction("getOpenCashMovements", { scope }));
    const movements = list(answer.movements)
      .map(normalizeCallableCashMovement)
      .filter((movement) => movement.id && isWithdrawal(movement))
      .filter((movement) => !delegated || (movement.sourceId === text(request.sourceId) && movement.usuarioUid === text(request.employeeUid)));
    return { movements };
  } catch (failure) {
    return { failure };
  }
}

// "recorded" (with the movement found), "in_flight", "not_recorded", or "unclear" when the
// cloud could not be asked.
async function settleUnsettledWithdrawal(session, mark) {
  const { movements, failure } = await openCloudWithdrawalsOf(session, mark.request);
  if (failure) {
    return { outcome: "unclear" };
  }
  const known = new Set(mark.knownMovementIds);
  const found = movements.find(
    (movement) =>
      !known.has(movement.id) &&
      toCents(movement.monto) === toCents(mark.request.monto) &&
      movement.descripcion === text(mark.request.descripcion) &&
      (!mark.uid || !movement.registradoPorUid || movement.registradoPorUid === mark.uid),
  );
  if (found) {
    return { outcome: "recorded", movement: found };
  }
  return { outcome: unsettledAttemptMayStillLand(mark) ? "in_flight" : "not_recorded" };
}

// The device's copy of a withdrawal the cloud recorded: the movement, and the owner's box total.
async function keepCloudWithdrawal(facts, raw) {
  const movement = normalizeCallableCashMovement(raw);
  const stored = { ...movement, tenantId: movement.tenantId || facts.tenantId, synced: true };
  if (stored.id) {
    await putCashMovement(stored);
  }
  if (stored.sourceType === "owner_cashbox") {
    const state = getOwnerCashboxLocalState(facts.tenantId);
    await setOwnerCashboxLocalState(facts.tenantId, {
      active: state.active,
      inicioCaja: state.inicioCaja,
      cashboxSessionId: state.cashboxSessionId || stored.sourceId,
      retirosCajaAcumulados: sumMoney([state.retirosCajaAcumulados, stored.monto]),
      retirosCount: state.retirosCount + 1,
    });
  }
  invalidateCashRuntimeCache({ tenantId: facts.tenantId });
  return stored;
}

// ---------------------------------------------------------------------------------------------
// Deletions.

const DELETE_RECORD_TYPES = { stock: "sale", custom: "custom_sale", fiado: "fiado_sale" };

function deletionKind(recordType) {
  const kind = lower(recordType);
  return kind === "custom" || kind === "fiado" ? kind : "stock";
}

// Gives a sold line back to its product: units back to the stock; grams back to the open
// grams, borrowing whole units back when the sale had opened them.
function restoreSoldLine(product, item) {
  const type = lower(item?.saleType) || lower(item?.tipoVenta);
  const stock = numberOr(product.stock, 0);
  if (type === "gramos") {
    const grams = numberOr(item.quantityGrams, 0);
    const perUnit = Math.max(1, Math.trunc(numberOr(item.gramsPerUnit, 0) || numberOr(product.gramsPerUnit, 0) || 1000));
    let pending = numberOr(product.gramsPending ?? product.gramosAcumuladosPendientes, 0) - grams;
    let units = 0;
    while (pending < 0) {
      pending += perUnit;
      units += 1;
    }
    product.stock = stock + units;
    product.gramsPending = pending;
    product.gramosAcumuladosPendientes = pending;
    return units;
  }
  const quantity = numberOr(item?.quantity ?? item?.cantidad, 0);
  product.stock = stock + quantity;
  return quantity;
}

// The stock sale, its items, and for a sale the cloud never received, its stock given back and
// its pending stock operations dropped; with the audit entry, all in one transaction. When this
// device is where the sale lives (`mustBeOpen`), a sale that is no longer open here (a close on
// another page took it, or it was deleted already) ends the transaction with nothing written.
async function deleteLocalStockSale(session, saleId, { synced, mustBeOpen }) {
  const facts = cashSessionFacts(session);
  const desktopOffline = isLocalOnly(session);
  return runLocalWriteTransaction(
    [STORES.sales, STORES.saleItems, STORES.products, STORES.productPendingOperations, STORES.offlineAudit],
    async (tx) => {
      const salesStore = tx.objectStore(STORES.sales);
      const itemsStore = tx.objectStore(STORES.saleItems);
      const productsStore = tx.objectStore(STORES.products);
      const pendingStore = tx.objectStore(STORES.productPendingOperations);
      const sale = await requestToPromise(salesStore.get(saleId));
      if (mustBeOpen && (!sale || sale.cajaCerrada === true || text(sale.kioscoId) !== facts.tenantId)) {
        throw new SaleNotOpenError(SALE_NO_LONGER_OPEN_MESSAGE);
      }
      const items = list(await requestToPromise(itemsStore.index("bySaleId").getAll(saleId)));
      const restored = [];
      let droppedOperations = 0;
      const unsynced = Boolean(sale) && sale.synced !== true && text(sale.kioscoId) === facts.tenantId;
      if (unsynced && sale.cajaCerrada !== true) {
        const operationId = `sale:${saleId}`;
        const operationKeys = list(await requestToPromise(pendingStore.index("byTenantOperationId").getAllKeys([facts.tenantId, operationId])));
        for (const key of operationKeys) {
          pendingStore.delete(key);
        }
        droppedOperations = operationKeys.length;
        const working = new Map();
        // The stock alert summary moves with every product this deletion gives stock back to.
        const stockSummary = followProductStock(tx);
        for (const item of items) {
          const productId = text(item.productId);
          if (!productId) {
            continue;
          }
          if (!working.has(productId)) {
            const row = await requestToPromise(productsStore.get(productId));
            stockSummary.seen(productId, row ?? null);
            if (!row || (text(row.kioscoId) || text(row.tenantId)) !== facts.tenantId) {
              working.set(productId, null);
              continue;
            }
            working.set(productId, { row: desktopOffline ? materializeDesktopOfflineProductForRead(row) : { ...row }, units: 0 });
          }
          const entry = working.get(productId);
          if (entry) {
            entry.units += restoreSoldLine(entry.row, item);
          }
        }
        for (const [productId, entry] of working) {
          if (!entry) {
            continue;
          }
          const stored = desktopOffline ? normalizeDesktopOfflineProductForPersistence(entry.row) : entry.row;
          productsStore.put(stored);
          stockSummary.put(stored);
          restored.push({ productId, barcode: text(entry.row.barcode), units: entry.units });
          if (!desktopOffline && text(entry.row.barcode)) {
            // Later pending changes of the product show it with this sale given back.
            const later = list(
              await requestToPromise(
                pendingStore.index("byTenantProductRevision").getAll(
                  IDBKeyRange.bound([facts.tenantId, text(entry.row.barcode), -Infinity], [facts.tenantId, text(entry.row.barcode), Infinity]),
                ),
              ),
            ).filter((operation) => operation.operationId !== operationId);
            for (const operation of later) {
              const shift = (snapshot) =>
                snapshot && typeof snapshot === "object"
                  ? { ...snapshot, stock: numberOr(snapshot.stock, 0) + entry.units, gramsPending: entry.row.gramsPending ?? snapshot.gramsPending }
                  : snapshot;
              pendingStore.put({ ...operation, overlayPayload: shift(operation.overlayPayload), localSnapshot: shift(operation.localSnapshot) });
            }
          }
        }
      }
      if (sale) {
        salesStore.delete(saleId);
      }
      for (const item of items) {
        itemsStore.delete(item.id);
      }
      tx.objectStore(STORES.offlineAudit).put(
        auditEntry(session, "cash_sale_deleted", {
          saleId,
          recordType: "stock",
          synced: synced === true,
          found: Boolean(sale),
          total: roundMoney(sale?.total),
          restoredStock: restored,
          droppedPendingOperations: droppedOperations,
        }),
      );
      return { found: Boolean(sale), restored, droppedOperations };
    },
    { failureMessage: DELETE_SALE_LOCAL_FAILED, abortMessage: DELETE_SALE_LOCAL_FAILED },
  );
}

async function deleteLocalCustomSale(session, saleId, { synced, mustBeOpen }) {
  const { tenantId } = cashSessionFacts(session);
  return runLocalWriteTransaction(
    [STORES.customSales, STORES.offlineAudit],
    async (tx) => {
      const store = tx.objectStore(STORES.customSales);
      const existing = await requestToPromise(store.get(saleId));
      if (mustBeOpen && !(existing && isOpenCustomSaleOf(existing, tenantId))) {
        throw new SaleNotOpenError(SALE_NO_LONGER_OPEN_MESSAGE);
      }
      if (existing) {
        store.delete(saleId);
      }
      tx.objectStore(STORES.offlineAudit).put(
        auditEntry(session, "cash_sale_deleted", { saleId, recordType: "custom", synced: synced === true, found: Boolean(existing), total: roundMoney(existing?.total) }),
      );
    },
    { failureMessage: DELETE_SALE_LOCAL_FAILED, abortMessage: DELETE_SALE_LOCAL_FAILED },
  );
}

async function auditOnly(session, type, details) {
  await runLocalWriteTransaction([STORES.offlineAudit], (tx) => {
    tx.objectStore(STORES.offlineAudit).put(auditEntry(session, type, details));
  });
}

export async function deleteCashSaleById(saleId, { synced = false, recordType = "stock", session: given } = {}) {
  const { session, facts, denied } = await actingOwner(given, "Solo el empleador puede eliminar ventas.");
  if (denied) {
    return denied;
  }
  const id = text(saleId);
  if (!id) {
    return fail("Venta invalida.");
  }
  const kind = deletionKind(recordType);
  if (kind === "fiado" && isLocalOnly(session)) {
    // A credit sale of this device belongs to its customer's account; taking it out of the cash
    // alone would report a deletion that never happened.
    return fail(FIADO_LOCAL_DELETE_REFUSED);
  }
  // A credit sale lives only in the cloud, so its deletion always goes there.
  if ((synced === true || kind === "fiado") && !isLocalOnly(session)) {
    if (!(await isCloudUsable(session))) {
      return fail("Necesitas conexion para eliminar ventas sincronizadas.");
    }
    try {
      await callCloudFunction("deleteCashRecord", { recordType: DELETE_RECORD_TYPES[kind], recordId: id });
    } catch (error) {
      return fail(getCloudErrorOwnMessage(error) || "No se pudo eliminar la venta en Firebase.");
    }
  }
  // A sale the cloud deleted may already be gone from this device's copy; one that lives only
  // here must still be open here, or nothing was deleted.
  const mustBeOpen = isLocalOnly(session) || synced !== true;
  try {
    if (kind === "fiado") {
      // Credit sales live in the cloud; only the trace of the deletion stays here.
      await auditOnly(session, "cash_sale_deleted", { saleId: id, recordType: "fiado", synced: true });
    } else if (kind === "custom") {
      await deleteLocalCustomSale(session, id, { synced, mustBeOpen });
    } else {
      await deleteLocalStockSale(session, id, { synced, mustBeOpen });
    }
  } catch (error) {
    if (error instanceof SaleNotOpenError) {
      return fail(error.message, { notOpen: true });
    }
    console.warn(DELETE_SALE_LOCAL_FAILED, error?.message ?? error);
    throw new Error(DELETE_SALE_LOCAL_FAILED, { cause: error });
  } finally {
    invalidateCashRuntimeCache({ tenantId: facts.tenantId });
  }
  return { ok: true };
}

export async function deleteCashClosureByIdWithSync(closureId, { synced = false, session: given } = {}) {
  const { session, facts, denied } = await actingOwner(given, "Solo el empleador puede eliminar cajas.");
  if (denied) {
    return denied;
  }
  const id = text(closureId);
  if (!id) {
    return fail("Caja invalida.");
  }
  if (synced === true && !isLocalOnly(session)) {
    if (!(await isCloudUsable(session))) {
      return fail("Necesitas conexion para eliminar cajas sincronizadas.");
    }
    try {
      await callCloudFunction("deleteCashRecord", { recordType: "closure", recordId: id });
    } catch (error) {
      return fail(getCloudErrorOwnMessage(error) || "No se pudo eliminar la caja en Firebase.");
    }
  }
  try {
    // The sales, collections and withdrawals the closure took stay closed: nothing reopens.
    await runLocalWriteTransaction(
      [STORES.cashClosures, STORES.offlineAudit],
      async (tx) => {
        const store = tx.objectStore(STORES.cashClosures);
        const existing = await requestToPromise(store.get(id));
        store.delete(id);
        tx.objectStore(STORES.offlineAudit).put(
          auditEntry(session, "cash_closure_deleted", {
            closureId: id,
            synced: synced === true,
            found: Boolean(existing),
            closureKey: text(existing?.closureKey),
            totalAmount: roundMoney(existing?.totalAmount ?? existing?.totalCaja ?? existing?.total),
          }),
        );
      },
      { failureMessage: DELETE_CLOSURE_LOCAL_FAILED, abortMessage: DELETE_CLOSURE_LOCAL_FAILED },
    );
  } catch (error) {
    console.warn(DELETE_CLOSURE_LOCAL_FAILED, error?.message ?? error);
    throw new Error(DELETE_CLOSURE_LOCAL_FAILED, { cause: error });
  } finally {
    invalidateCashRuntimeCache({ tenantId: facts.tenantId });
  }
  return { ok: true };
}

registerPanelScreens({ resolveInitialCashView });
