// The cash register's session facts, scopes and keys, and the open rows of a scope as the local
// database holds them: what both the cash screen's reads and the cash closure stand on (the
// page's short caches are in cash_figures/cash_caches.js).

import { resolveActingSession } from "../core/session/acting_session.js";
import { STORES } from "../core/config.js";
import {
  getOpenCustomSalesByKiosco,
  getSalesByKiosco,
  getSalesByKioscoShared,
  isOpenCustomSaleOf,
  listCashMovementsByTenant,
} from "../core/storage/db.js";
import { openDatabase, requestToPromise } from "../core/storage/db_core.js";
import { storeRowsInWriteTransaction } from "../core/storage/store_copies.js";
import { resolveSaleIdentity } from "../core/session/identity.js";
import { isLocalOnlySession } from "../core/session/plan_runtime.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { mapLocalFiadoPaymentRow, normalizeCallableCashMovement, toIsoText } from "../cash_figures/cash_totals.js";
import { asRecord, list, lower, text } from "../core/values.js";

export const SESSION_EXPIRED_MESSAGE = "Sesion expirada. Inicia sesion nuevamente.";
export const NO_IDENTIFIED_USER = "Sin usuario identificado";

function timeOf(row) {
  const value = row?.createdAt;
  // A text is the instant its ISO text names: one parse instead of three on a busy day's rows.
  const parsed = typeof value === "string" ? Date.parse(value.trim()) : Date.parse(toIsoText(value));
  return Number.isFinite(parsed) ? parsed : 0;
}

// Stable: rows with equal or unreadable times keep the order in which they were gathered.
export function newestFirst(rows) {
  const times = rows.map(timeOf);
  if (!times.some((time, index) => index > 0 && time > times[index - 1])) {
    return [...rows];
  }
  return rows
    .map((row, index) => ({ row, index, time: times[index] }))
    .sort((a, b) => b.time - a.time || a.index - b.index)
    .map((entry) => entry.row);
}

// Two lists already newest first, as one: the same list newestFirst([...first, ...second])
// gives (on equal times the first list's rows come first), without sorting again.
export function mergeNewestFirst(first, second) {
  if (second.length === 0) {
    return [...first];
  }
  if (first.length === 0) {
    return [...second];
  }
  const merged = [];
  let a = 0;
  let b = 0;
  let timeA = timeOf(first[0]);
  let timeB = timeOf(second[0]);
  while (a < first.length && b < second.length) {
    if (timeA >= timeB) {
      merged.push(first[a]);
      a += 1;
      timeA = a < first.length ? timeOf(first[a]) : 0;
    } else {
      merged.push(second[b]);
      b += 1;
      timeB = b < second.length ? timeOf(second[b]) : 0;
    }
  }
  for (; a < first.length; a += 1) {
    merged.push(first[a]);
  }
  for (; b < second.length; b += 1) {
    merged.push(second[b]);
  }
  return merged;
}

export function browserOnline() {
  return globalThis.navigator?.onLine !== false;
}

// ---------------------------------------------------------------------------------------------
// Session, scope and keys.

export function cashSessionFacts(session) {
  const source = asRecord(session);
  return {
    tenantId: text(source.tenantId) || text(source.kioscoId),
    userId: text(source.userId) || text(source.uid),
    username: text(source.username) || text(source.displayName) || text(source.nombreApellido) || text(source.email),
    role: lower(source.role) || lower(source.tipo),
  };
}

export function isLocalOnly(session) {
  return isDesktopOfflineMode() || isLocalOnlySession(session);
}

export { hasSignedInCloudUser as hasFirebaseSession } from "../core/cloud/cloud_sdk.js";

export function resolveEffectiveCloseScope(session, requested) {
  if (cashSessionFacts(session).role !== "empleador") {
    return "mine";
  }
  const asked = lower(requested);
  return asked === "others" || asked === "mine" ? asked : "all";
}

export function buildCashScopeKey(session, scope) {
  const effective = resolveEffectiveCloseScope(session, scope);
  return effective === "mine" ? cashSessionFacts(session).userId : effective;
}

function pad(value) {
  return String(value).padStart(2, "0");
}

export function buildCashDateKey(date = new Date()) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function buildCashClosureKey(tenantId, dateKey, scopeKey) {
  return `${text(tenantId)}::${text(dateKey)}::${text(scopeKey)}`;
}

function parseMonthKey(monthKey) {
  const match = /^(\d{4})-(\d{2})$/.exec(text(monthKey));
  if (!match) {
    return null;
  }
  const year = Number(match[1]);
  const month = Number(match[2]);
  if (year < 1970 || year > 9999 || month < 1 || month > 12) {
    return null;
  }
  return { year, month };
}

let monthNameFormat = null;

// The es-AR long name of a date's month. One formatter serves every call: making one is
// costly, and the month list of the cash screen names every month since the account began. It
// names the date's local month in UTC, so the zone it was made in (kept for its life) never
// names the month before.
export function monthNameOf(date) {
  monthNameFormat ??= new Intl.DateTimeFormat("es-AR", { month: "long", timeZone: "UTC" });
  return monthNameFormat.format(new Date(Date.UTC(date.getFullYear(), date.getMonth(), 15)));
}

// The month of a key (the current month when the key is empty or invalid), its range as ISO
// instants (start inclusive, end exclusive) and its label.
export function resolveCashClosuresMonth(monthKey, now = new Date()) {
  const parsed = parseMonthKey(monthKey);
  const year = parsed?.year ?? now.getFullYear();
  const month = parsed?.month ?? now.getMonth() + 1;
  const start = new Date(year, month - 1, 1, 0, 0, 0, 0);
  const end = new Date(year, month, 1, 0, 0, 0, 0);
  const key = `${year}-${pad(month)}`;
  let label = "mes actual";
  if (parsed) {
    const name = monthNameOf(start);
    label = `${name} - ${year}`;
  }
  return {
    monthKey: key,
    label,
    startIso: start.toISOString(),
    endIso: end.toISOString(),
    isCurrent: key === `${now.getFullYear()}-${pad(now.getMonth() + 1)}`,
  };
}

function rowOwner(row, fields) {
  for (const field of fields) {
    const value = text(row?.[field]);
    if (value) {
      return value;
    }
  }
  return "";
}

export const SALE_OWNER_FIELDS = ["userId", "usuarioUid"];
const PAYMENT_OWNER_FIELDS = ["usuarioUidCobro", "userId"];
const MOVEMENT_OWNER_FIELDS = ["usuarioUid", "userId"];

export function filterByScope(rows, scope, userId, fields) {
  if (scope === "all") {
    return rows;
  }
  if (scope === "mine") {
    return rows.filter((row) => rowOwner(row, fields) === userId);
  }
  return rows.filter((row) => rowOwner(row, fields) !== userId);
}


// ---------------------------------------------------------------------------------------------
// Local rows of a scope.

function mapLocalStockRow(sale) {
  return { ...sale, recordType: "stock", cashLocalSource: true };
}

export function customRowId(row) {
  return text(row?.idVentaCustom) || text(row?.id) || text(row?.ticketId);
}

function mapLocalCustomRow(record, session) {
  const identity = resolveSaleIdentity(record, session);
  return {
    ...record,
    id: customRowId(record),
    userId: identity.userId,
    usuarioUid: identity.userId,
    username: identity.username || NO_IDENTIFIED_USER,
    usuarioNombre: identity.username || NO_IDENTIFIED_USER,
    role: identity.role,
    estado: lower(record.estado) || "confirmed",
    recordType: "custom",
    isCustom: true,
  };
}

// The reader and the scope it may read: a non-owner reads only the own rows, whatever scope the
// caller asked for. Null when nobody may read.
async function scopedReader(given, scope) {
  const session = await resolveActingSession(given);
  return session ? { session, scope: resolveEffectiveCloseScope(session, scope) } : null;
}

// The loaders below take the acting session (resolveActingSession's answer) and an effective
// scope: a caller that has both reads several stores without asking the device who acts again.

// The shapes below turn stored rows of a business into the open rows of a scope, as the cash
// screen and the close read them: the same rows whether they came from a whole read of the
// store or from a read inside the transaction that closes them.

export function shapeOpenSales(stored, session, scope) {
  const { tenantId, userId } = cashSessionFacts(session);
  const sales = list(stored).filter((sale) => String(sale?.kioscoId ?? "") === tenantId && sale?.cajaCerrada !== true);
  return filterByScope(sales, scope, userId, SALE_OWNER_FIELDS).map(mapLocalStockRow);
}

export function shapeOpenCustomSales(stored, session, scope) {
  const { tenantId, userId } = cashSessionFacts(session);
  const rows = list(stored)
    .filter((record) => isOpenCustomSaleOf(record, tenantId))
    .map((record) => mapLocalCustomRow(record, session));
  return filterByScope(rows, scope, userId, SALE_OWNER_FIELDS);
}

export function shapeOpenFiadoPayments(stored, session, scope) {
  const { userId } = cashSessionFacts(session);
  const open = list(stored).filter((payment) => payment?.cajaCerrada !== true);
  return filterByScope(open, scope, userId, PAYMENT_OWNER_FIELDS).map(mapLocalFiadoPaymentRow);
}

export function shapeOpenCashMovements(stored, session, scope) {
  const { userId } = cashSessionFacts(session);
  const movements = list(stored).map(normalizeCallableCashMovement).filter((movement) => !movement.closureId);
  return newestFirst(filterByScope(movements, scope, userId, MOVEMENT_OWNER_FIELDS));
}

function tenantRange(tenantId) {
  return IDBKeyRange.bound([tenantId], [tenantId, []]);
}

// The stores an in-transaction read of the open rows needs.
export const OPEN_ROW_STORES = Object.freeze([STORES.sales, STORES.customSales, STORES.fiadoPayments, STORES.cashMovements]);

/**
 * The stored open rows of a business, read inside `tx` (which spans OPEN_ROW_STORES), each store
 * once and by its business index where it has one: { sales, customSales, fiadoPayments,
 * movements }, as stored (shape them with the functions above). The sales store holds open sales
 * only and is read whole, so a close can delete its rows by ranges. `keepSales`: the transaction
 * writes no sale, so the sales may come from the page's kept copy when it is the store as the
 * transaction found it (frozen rows: the caller changes none), and a whole read of them becomes
 * that copy. The close reads the store itself: the day's record is taken from the rows as stored,
 * even ones changed by a writer that left no write stamp.
 */
export async function readOpenRowsInTransaction(tx, tenantId, { keepSales = false } = {}) {
  const [sales, customSales, fiadoPayments, movements] = await Promise.all([
    keepSales ? storeRowsInWriteTransaction(tx, STORES.sales, { keep: true }) : requestToPromise(tx.objectStore(STORES.sales).getAll()),
    requestToPromise(tx.objectStore(STORES.customSales).getAll()),
    requestToPromise(tx.objectStore(STORES.fiadoPayments).index("byBusinessCashClosed").getAll([tenantId, 0])),
    requestToPromise(tx.objectStore(STORES.cashMovements).index("byTenantCreatedAt").getAll(tenantRange(tenantId))),
  ]);
  return { sales: list(sales), customSales: list(customSales), fiadoPayments: list(fiadoPayments), movements: list(movements) };
}

async function openSalesOf(session, scope, salesStoreRead = null) {
  const { tenantId } = cashSessionFacts(session);
  // A local-only business reads its open sales on every cash refresh: the page keeps a copy of
  // the store for that (each row is copied below before the cash screen adds its fields).
  const stored = isLocalOnly(session) ? await getSalesByKioscoShared(tenantId, { storeRead: salesStoreRead }) : await getSalesByKiosco(tenantId);
  return shapeOpenSales(stored, session, scope);
}

async function openCustomSalesOf(session, scope) {
  const { tenantId } = cashSessionFacts(session);
  return shapeOpenCustomSales(await getOpenCustomSalesByKiosco(tenantId), session, scope);
}

async function openFiadoPaymentsOf(session, scope) {
  const { tenantId } = cashSessionFacts(session);
  const db = await openDatabase();
  const payments = await requestToPromise(
    db.transaction([STORES.fiadoPayments], "readonly").objectStore(STORES.fiadoPayments).index("byBusinessCashClosed").getAll([tenantId, 0]),
  );
  return shapeOpenFiadoPayments(payments, session, scope);
}

async function openCashMovementsOf(session, scope) {
  const { tenantId } = cashSessionFacts(session);
  return shapeOpenCashMovements(await listCashMovementsByTenant(tenantId), session, scope);
}

/**
 * The open rows of the local database for the acting session (already resolved) and an
 * effective scope, each store read once and all at the same time: { sales, customSales,
 * fiadoPayments, movements }, as the four loaders below answer them. `salesStoreRead`: the
 * caller's own whole read of the sales store (readSalesStoreShared), started before the session
 * was resolved.
 */
export async function loadActingOpenRowsFromLocal(session, scope, { salesStoreRead = null } = {}) {
  const [sales, customSales, fiadoPayments, movements] = await Promise.all([
    openSalesOf(session, scope, salesStoreRead),
    openCustomSalesOf(session, scope),
    openFiadoPaymentsOf(session, scope),
    openCashMovementsOf(session, scope),
  ]);
  return { sales, customSales, fiadoPayments, movements };
}

export async function loadScopedOpenSalesFromLocal(given, requested) {
  const reader = await scopedReader(given, requested);
  return reader ? openSalesOf(reader.session, reader.scope) : [];
}

export async function loadScopedOpenCustomSalesFromLocal(given, requested) {
  const reader = await scopedReader(given, requested);
  return reader ? openCustomSalesOf(reader.session, reader.scope) : [];
}

export async function loadScopedOpenFiadoPaymentsFromLocal(given, requested) {
  const reader = await scopedReader(given, requested);
  return reader ? openFiadoPaymentsOf(reader.session, reader.scope) : [];
}

export async function loadScopedOpenCashMovementsFromLocal(given, requested) {
  const reader = await scopedReader(given, requested);
  return reader ? openCashMovementsOf(reader.session, reader.scope) : [];
}
