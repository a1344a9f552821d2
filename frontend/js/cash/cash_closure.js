// The cash closure ("cierre de caja"): takes every open sale, credit collection, custom sale and
// withdrawal of the closed scope, writes one closure per seller with the amounts to hand over,
// marks what it took as closed and ends the cash box.
//
// A local-only session closes on this device; a cloud session uploads its pending sales and
// lets the cloud close (the unified callable, else the older stock and custom callables), then
// mirrors the cloud's closures here. The local writes of a close (its closures, the removal of
// their sales, the marks on collections, withdrawals and custom sales) commit together in one
// transaction that re-reads the rows it takes, so a close cut short leaves the day open as it
// was, and a close retried after a failure never counts a row twice.

import { callCloudFunction, getCloudErrorCode, getCloudErrorOwnMessage, isCloudOutcomeUnknownError } from "../core/cloud/cloud_functions.js";
import { STORES } from "../core/config.js";
import { resolveActingSession } from "../core/session/acting_session.js";
import { requestToPromise, runLocalWriteTransaction } from "../core/storage/db.js";
import { closeFiadoPaymentRecord } from "../cash_figures/closure_records.js";
import { resolveSaleIdentity } from "../core/session/identity.js";
import { appendOfflineAuditEntry } from "../core/session/local_identity_store.js";
import { roundMoney, sumMoney } from "../core/money.js";
import {
  clearOwnerCashboxLocalState,
  getEmployeeOfflineShiftState,
  getLocalShiftCashDetailFallback,
  getOwnerCashboxLocalState,
  markEmployeeShiftCacheInactive,
  ownCashBoxEndedEntries,
  registerOwnerShiftEndLocal,
} from "../shifts/shifts.js";
import { putKeptItemsIn } from "../core/storage/kept_local_state.js";
import { syncPendingCustomSales, syncPendingSales } from "../sales/sales.js";
import { invalidateCashRuntimeCache } from "../cash_figures/cash_caches.js";
import {
  OPEN_ROW_STORES,
  SESSION_EXPIRED_MESSAGE,
  browserOnline,
  buildCashDateKey,
  buildCashScopeKey,
  cashSessionFacts,
  customRowId,
  hasFirebaseSession,
  isLocalOnly,
  loadScopedOpenCustomSalesFromLocal,
  loadScopedOpenSalesFromLocal,
  readOpenRowsInTransaction,
  resolveEffectiveCloseScope,
  shapeOpenCashMovements,
  shapeOpenCustomSales,
  shapeOpenFiadoPayments,
  shapeOpenSales,
} from "./cash_scope.js";
import {
  aggregateClosureProducts,
  buildCustomClosureRecord,
  buildStockClosureFigures,
  groupCustomSales,
  mergeCashSummaries,
  numberOr,
  resolveClosureSalesCount,
  summarizeCashMovementsForUi,
  summarizeCustomSales,
  summarizeSales,
  wholeCount,
} from "../cash_figures/cash_totals.js";
import { asRecord, list, lower, text } from "../core/values.js";
import { readUnsettledMark, writeUnsettledMark } from "../core/cloud/unsettled_marks.js";

export const STOCK_SYNC_LIMIT_MS = 25000;
export const CUSTOM_SYNC_LIMIT_MS = 20000;
export const CLOSE_LOCK_PREFIX = "kestrova:cash-close:";
const NOTHING_TO_CLOSE = "No hay ventas pendientes ni caja activa para cerrar.";
const OFFLINE_MESSAGE = "Necesitas conexion para cerrar caja y generar backup en Firebase.";
const NO_CLOUD_USER_MESSAGE = "No hay sesion valida de Firebase para cerrar caja.";
const STOCK_SYNC_PREFIX = "No se pudo sincronizar ventas pendientes antes del cierre: ";
const STOCK_SYNC_TIMEOUT = "La sincronizacion previa al cierre tardo demasiado. Revisa tu conexion y vuelve a intentar.";
const CUSTOM_SYNC_PREFIX = "No se pudo cerrar la caja porque hay ventas custom sin sincronizar: ";
const CUSTOM_SYNC_TIMEOUT = "La sincronizacion de ventas custom tardo demasiado. No se realizo el cierre.";
const UNIFIED_INVALID = "Respuesta invalida del cierre unificado.";
const LEGACY_INVALID = "Respuesta invalida al cerrar caja.";
const LEGACY_CUSTOM_INVALID = "Respuesta invalida al cerrar caja custom.";
const LOCAL_CLOSE_FAILED = "No se pudo cerrar la caja en este dispositivo.";
const LOCAL_MIRROR_FAILED = "No se pudo actualizar el cierre en este dispositivo.";
const AUDIT_FAILED_MESSAGE = "No se pudo registrar auditoria local de caja.";
const NO_USER_KEY = "sin-usuario";
// A close whose answer never came: the cloud may have closed. Closing again asks the cloud for
// that same close (same operationId, which it answers again) instead of a new one.
export const CLOSE_OUTCOME_UNKNOWN_MESSAGE =
  "No se sabe si el cierre de caja se registro: revisa las cajas cerradas antes de volver a intentar. Al cerrar de nuevo se consulta el mismo cierre, sin cerrar dos veces.";
const UNSETTLED_CLOSE_KEY = "kestrova_cash_close_unsettled_v1";

// ---------------------------------------------------------------------------------------------
// Small helpers.

function fail(error, extra = {}) {
  return { ok: false, error, ...extra };
}

function sanitizedTenant(tenantId) {
  return text(tenantId).replace(/[^A-Za-z0-9_-]/g, "-");
}

function randomUuid() {
  if (typeof globalThis.crypto?.randomUUID === "function") {
    return globalThis.crypto.randomUUID();
  }
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

function logRecord(level, message, fields) {
  const write = level === "warn" ? console.warn : console.info;
  write(message, fields);
}

// Two pages of one business never close at once: the second waits and then finds what the
// first closed already closed.
let pageCloseChain = Promise.resolve();

function withCloseLock(tenantId, body) {
  const locks = globalThis.navigator?.locks;
  if (locks && typeof locks.request === "function") {
    return locks.request(`${CLOSE_LOCK_PREFIX}${tenantId}`, { mode: "exclusive" }, () => body());
  }
  const run = pageCloseChain.then(() => body());
  pageCloseChain = run.catch(() => undefined);
  return run;
}

// The keys a closure may take, in order: the wanted one, else the same with the closure id.
function* closureKeyCandidates(wanted, id) {
  yield wanted;
  yield `${wanted}::${id}`;
  for (let attempt = 3; ; attempt += 1) {
    yield `${wanted}::${id}::${attempt}`;
  }
}

// A key no other stored closure holds, asked of the store's key index.
async function freeClosureKey(store, wanted, id) {
  const byKey = store.index("byClosureKey");
  for (const candidate of closureKeyCandidates(wanted, id)) {
    const holder = await requestToPromise(byKey.getKey(candidate));
    if (holder === undefined || holder === id) {
      return candidate;
    }
  }
  return wanted;
}

// The same from `taken`, which maps each key already held (read in this transaction, and those
// the caller took since) to its closure's id; the key answered is marked taken.
function freeClosureKeyAmong(taken, wanted, id) {
  for (const candidate of closureKeyCandidates(wanted, id)) {
    const holder = taken.get(candidate);
    if (holder === undefined || holder === id) {
      taken.set(candidate, id);
      return candidate;
    }
  }
  return wanted;
}

// The closures whose key begins with `prefix`, read by the key's index: every key a close of
// that day can want begins so. The range ends just before the prefix with its last character
// moved one up, so it holds exactly the keys that begin with it.
async function closureKeysBeginningWith(store, prefix) {
  const last = prefix.charCodeAt(prefix.length - 1);
  const range = IDBKeyRange.bound(prefix, `${prefix.slice(0, -1)}${String.fromCharCode(last + 1)}`, false, true);
  const closures = list(await requestToPromise(store.index("byClosureKey").getAll(range)));
  return new Map(closures.map((closure) => [closure.closureKey, closure.id]));
}

function closureKeyFor(tenantId, dateKey, scopeKey, ms) {
  return `${text(tenantId)}::${text(dateKey)}::${text(scopeKey)}::${ms}`;
}

async function writeAudit(session, type, details) {
  const actor = cashSessionFacts(session);
  try {
    await appendOfflineAuditEntry({
      businessId: actor.tenantId,
      type,
      actorUserId: actor.userId,
      actorDisplayName: actor.username,
      actorRole: actor.role,
      details,
    });
  } catch (error) {
    console.warn(AUDIT_FAILED_MESSAGE, error?.message ?? error);
  }
}

// ---------------------------------------------------------------------------------------------
// Seller groups of the local close.

function rowIdentity(row, session) {
  const facts = cashSessionFacts(session);
  const own = resolveSaleIdentity(row, null);
  let identity;
  if (!own.userId || own.userId === facts.userId) {
    identity = resolveSaleIdentity(row, session);
  } else {
    // Another user's row: the session only lends a role, never its own name.
    identity = resolveSaleIdentity(row, { role: "empleado" });
  }
  return { userId: identity.userId, username: identity.username, role: identity.role };
}

export function buildSellerGroups({ sales = [], payments = [], movements = [], session }) {
  const groups = new Map();
  const groupOf = (row) => {
    const identity = rowIdentity(row, session);
    const key = identity.userId || NO_USER_KEY;
    if (!groups.has(key)) {
      groups.set(key, { key, identity, sales: [], payments: [], movements: [] });
    }
    return groups.get(key);
  };
  for (const sale of sales) groupOf(sale).sales.push(sale);
  for (const payment of payments) groupOf(payment).payments.push(payment);
  for (const movement of movements) groupOf(movement).movements.push(movement);
  return [...groups.values()];
}

export function buildCustomGroups(customSales, session) {
  return groupCustomSales(customSales, cashSessionFacts(session).role);
}

export { aggregateClosureProducts };

// ---------------------------------------------------------------------------------------------
// Local close.

// The own box whose start cash this close takes, with whether it is open at all.
function ownStartSource(session, scope) {
  const facts = cashSessionFacts(session);
  const fallback = getLocalShiftCashDetailFallback(session);
  if (facts.role === "empleador") {
    if (scope === "others") {
      return { startCash: 0, active: false, sourceId: "" };
    }
    const state = getOwnerCashboxLocalState(facts.tenantId);
    const open = state.active === true || fallback.ownerCashboxActive === true;
    return {
      startCash: open ? roundMoney(state.active ? state.inicioCaja : fallback.ownerCashboxStartAmount) : 0,
      active: open,
      sourceId: text(state.cashboxSessionId) || text(fallback.ownerCashboxSessionId),
    };
  }
  const shift = getEmployeeOfflineShiftState(session);
  const open = shift.active === true || wholeCount(fallback.activeShiftCount) > 0;
  return {
    startCash: shift.active ? roundMoney(shift.inicioCaja) : roundMoney(fallback.startCashAmount),
    active: open,
    sourceId: text(shift.idTurno) || text(fallback.sourceId),
  };
}

// Whether a closure of this device already took the start cash of that box (a close that
// committed before the page went away, leaving the box marked open).
async function startAlreadyClosed(store, tenantId, sourceId) {
  if (!sourceId) {
    return false;
  }
  const range = IDBKeyRange.bound([tenantId], [tenantId, []]);
  const closures = list(await requestToPromise(store.index("byKioscoCreatedAt").getAll(range)));
  return closures.some((closure) => text(closure.startSourceId) === sourceId);
}

async function endOwnCashBox(session, scope) {
  const facts = cashSessionFacts(session);
  if (facts.role === "empleador") {
    // The owner's box ends whenever its start cash went into a closure ("mine", and "all",
    // which closes the owner's own group too), so its start cash is never counted again.
    if (scope === "mine" || scope === "all") {
      await clearOwnerCashboxLocalState(facts.tenantId);
    }
    return;
  }
  await markEmployeeShiftCacheInactive(session);
  // Her shift ends in the owner's view too: the owner reads it from his own cache.
  await registerOwnerShiftEndLocal(facts.tenantId, facts.userId);
}

// Whether keys can be matched by value (a Set or Map finds strings and numbers by value, as the
// database compares them; other key types would only be found by identity).
function plainKeys(keys) {
  return keys.every((key) => typeof key === "string" || (typeof key === "number" && Number.isFinite(key)));
}

// Deletes the doomed rows of a store whose every key, in key order, is storeKeys (read in this
// same transaction, so no other row can sit between two of them): each run of neighbouring
// doomed keys goes in one ranged request, and a store whose every row is doomed (the whole day
// closed) is cleared, which both engines do far faster than row by row; the
// database deletes exactly the rows it would one by one. A doomed key the listing missed is
// still deleted on its own.
function deleteKeysInRuns(store, storeKeys, doomedKeys) {
  const doomed = new Set(doomedKeys);
  if (storeKeys.length > 0 && storeKeys.every((key) => doomed.has(key))) {
    store.clear();
    return;
  }
  const seen = new Set();
  let first;
  let last;
  const flush = () => {
    if (first !== undefined) {
      store.delete(first === last ? first : IDBKeyRange.bound(first, last));
    }
    first = undefined;
    last = undefined;
  };
  for (const key of storeKeys) {
    if (doomed.has(key)) {
      seen.add(key);
      if (first === undefined) {
        first = key;
      }
      last = key;
    } else {
      flush();
    }
  }
  flush();
  for (const key of doomed) {
    if (!seen.has(key)) {
      store.delete(key);
    }
  }
}

function deleteDoomed(store, storeRows, doomed) {
  if (storeRows && plainKeys(doomed)) {
    deleteKeysInRuns(store, storeRows.map((row) => row.id), doomed);
    return;
  }
  for (const id of doomed) {
    store.delete(id);
  }
}

// The sale items of these sales, sale by sale in the given order and each sale's items in key
// order. The item store holds the open sales' items only: it is read whole, once (`wholeStore`,
// a read of the whole store asked in this transaction alongside the open rows, so both come in
// one wait), so the deletions can go by ranges over neighbouring keys, or clear the store when
// the day takes all of it, which both engines do far faster than row by row; odd or repeated
// sale ids keep the index way. Answers { items, storeItems } (storeItems: the whole store, when
// read).
async function readItemsOfSales(tx, sales, wholeStore) {
  const itemsStore = tx.objectStore(STORES.saleItems);
  const saleIds = sales.map((sale) => sale.id);
  if (saleIds.length === 0) {
    return { items: [], storeItems: null };
  }
  if (!plainKeys(saleIds) || new Set(saleIds).size !== saleIds.length) {
    const itemLists = await Promise.all(saleIds.map((id) => requestToPromise(itemsStore.index("bySaleId").getAll(id))));
    return { items: itemLists.flatMap((entry) => list(entry)), storeItems: null };
  }
  const storeItems = list(await wholeStore);
  const bySale = new Map(saleIds.map((id) => [id, []]));
  for (const item of storeItems) {
    bySale.get(item?.saleId)?.push(item);
  }
  return { items: [...bySale.values()].flat(), storeItems };
}

function rowKeyOf(row) {
  return text(row?.id) || text(row?.cobroId);
}

function byKey(rows, keyOf) {
  const map = new Map();
  for (const row of rows) {
    map.set(keyOf(row), row);
  }
  return map;
}

const LOCAL_CLOSE_STORES = [...OPEN_ROW_STORES, STORES.saleItems, STORES.cashClosures, STORES.customClosures, STORES.offlineSettings];

class NothingToCloseError extends Error {}

// The local close, whole, inside one write transaction: it reads the open rows there, computes
// every figure from them, writes each seller's closure with its deletions and marks and the
// custom closures, and they commit together or not at all. Figures are never taken from rows
// read before the transaction: a sale changed in between (a restore, another page) would be
// closed with its old amounts. The date key and the creation time come from one reading of the
// clock, so a close that runs past midnight is dated and stamped on the same day.
async function closeLocally(session, scope, startedAt) {
  const facts = cashSessionFacts(session);
  const source = ownStartSource(session, scope);
  const ownKey = facts.userId || NO_USER_KEY;
  const sessionScopeKey = buildCashScopeKey(session, scope);
  // The box ends in the close's own transaction: after a restart it is never open again with
  // the start cash this close took.
  const boxEnded = ownCashBoxEndedEntries(session, scope);
  let outcome;
  try {
    outcome = await runLocalWriteTransaction(
      LOCAL_CLOSE_STORES,
      async (tx) => {
        const closureStore = tx.objectStore(STORES.cashClosures);
        const closedAt = new Date();
        const closedAtIso = closedAt.toISOString();
        const ms = closedAt.getTime();
        const dateKey = buildCashDateKey(closedAt);
        // Every read the close needs is asked at once, so the transaction waits for the engine
        // once: the open rows, the items store, the keys of the day's closures and, when the
        // start cash may go into a closure, whether one took it already.
        const checkStart = Boolean(source.sourceId) && (source.active || source.startCash > 0);
        const wholeItems = requestToPromise(tx.objectStore(STORES.saleItems).getAll());
        // Read only when the sales call for it; a failure then is the body's.
        wholeItems.catch(() => {});
        const [, stored, taken, alreadyClosed] = await Promise.all([
          putKeptItemsIn(tx, boxEnded),
          readOpenRowsInTransaction(tx, facts.tenantId),
          closureKeysBeginningWith(closureStore, `${text(facts.tenantId)}::${dateKey}::`),
          checkStart ? startAlreadyClosed(closureStore, facts.tenantId, source.sourceId) : false,
        ]);
        const sales = shapeOpenSales(stored.sales, session, scope);
        const payments = shapeOpenFiadoPayments(stored.fiadoPayments, session, scope);
        const customSales = shapeOpenCustomSales(stored.customSales, session, scope);
        const movements = shapeOpenCashMovements(stored.movements, session, scope);

        let { startCash, active } = source;
        // A closure of this device already took that box's start cash when a close committed
        // but the page went away before the box was marked ended: end it now, count nothing twice.
        if (alreadyClosed) {
          startCash = 0;
          active = false;
        }
        if (sales.length + payments.length + customSales.length + movements.length === 0 && !active) {
          throw new NothingToCloseError(alreadyClosed ? "ended" : "");
        }

        const groups = buildSellerGroups({ sales, payments, movements, session });
        if (scope !== "others" && (startCash > 0 || active) && !groups.some((group) => group.key === ownKey)) {
          groups.push({
            key: ownKey,
            identity: { userId: facts.userId, username: facts.username, role: facts.role === "empleador" ? "empleador" : "empleado" },
            sales: [],
            payments: [],
            movements: [],
          });
        }
        const { items, storeItems } = await readItemsOfSales(tx, sales, wholeItems);
        const itemsBySale = new Map();
        for (const item of items) {
          if (!itemsBySale.has(item.saleId)) {
            itemsBySale.set(item.saleId, []);
          }
          itemsBySale.get(item.saleId).push(item);
        }
        const storedPayments = byKey(stored.fiadoPayments, rowKeyOf);
        const storedMovements = byKey(stored.movements, (row) => text(row?.id));
        const paymentStore = tx.objectStore(STORES.fiadoPayments);
        const movementStore = tx.objectStore(STORES.cashMovements);

        const written = [];
        const doomedSales = [];
        const doomedItems = [];
        let ordinal = 0;
        for (const group of groups) {
          ordinal += 1;
          const closureId = `LOCAL-CAJA-${ms}-${ordinal}`;
          const ownGroup = scope !== "others" && group.key === ownKey;
          const groupStart = ownGroup ? startCash : 0;
          const groupItems = group.sales.flatMap((sale) => itemsBySale.get(sale.id) ?? []);
          const { fields: figures } = buildStockClosureFigures({
            sales: group.sales,
            payments: group.payments,
            items: groupItems,
            movements: group.movements,
            startCash: groupStart,
          });
          const scopeKey = group.identity.userId || sessionScopeKey;
          const closure = {
            id: closureId,
            closureKey: freeClosureKeyAmong(taken, closureKeyFor(facts.tenantId, dateKey, scopeKey, ms), closureId),
            scopeKey,
            kioscoId: facts.tenantId,
            userId: group.identity.userId || facts.userId,
            username: group.identity.username || facts.username,
            role: group.identity.role === "empleador" ? "empleador" : "empleado",
            closedByUid: facts.userId,
            closedByName: facts.username,
            dateKey,
            createdAt: closedAtIso,
            startSourceId: groupStart > 0 ? source.sourceId : "",
            ...figures,
            synced: false,
          };
          closureStore.add(closure);
          doomedSales.push(...group.sales.map((sale) => sale.id));
          doomedItems.push(...groupItems.map((item) => item.id));
          for (const payment of group.payments) {
            const record = storedPayments.get(rowKeyOf(payment));
            if (record) {
              paymentStore.put(closeFiadoPaymentRecord(record, closureId, closedAtIso));
            }
          }
          for (const movement of group.movements) {
            const record = storedMovements.get(movement.id);
            if (record) {
              movementStore.put({ ...record, closureId, updatedAt: closedAtIso });
            }
          }
          written.push({ closure, sales: group.sales, payments: group.payments, movements: group.movements, startCash: groupStart });
        }
        deleteDoomed(tx.objectStore(STORES.sales), stored.sales, doomedSales);
        deleteDoomed(tx.objectStore(STORES.saleItems), storeItems, doomedItems);

        const customWritten = [];
        const customStore = tx.objectStore(STORES.customSales);
        const storedCustom = byKey(stored.customSales, customRowId);
        let customOrdinal = 0;
        for (const group of buildCustomGroups(customSales, session)) {
          customOrdinal += 1;
          const id = `LOCAL-CUSTOM-CAJA-${ms}-${customOrdinal}`;
          const closure = buildCustomClosureRecord({
            id,
            tenantId: facts.tenantId,
            dateKey,
            group,
            closedByUid: facts.userId,
            closedByName: facts.username,
            createdAt: closedAtIso,
          });
          tx.objectStore(STORES.customClosures).add(closure);
          for (const sale of group.sales) {
            const record = storedCustom.get(customRowId(sale));
            if (record) {
              customStore.put({ ...record, cajaCerradaCustom: true, cajaCustomId: id, cashClosedAt: closedAtIso, updatedAt: closedAtIso });
            }
          }
          customWritten.push({ closure, group });
        }
        return { written, customWritten, dateKey, ms };
      },
      { failureMessage: LOCAL_CLOSE_FAILED, abortMessage: LOCAL_CLOSE_FAILED },
    );
  } catch (error) {
    if (!(error instanceof NothingToCloseError)) {
      throw error;
    }
    if (error.message === "ended") {
      await endOwnCashBox(session, scope);
      invalidateCashRuntimeCache({ tenantId: facts.tenantId });
    }
    return fail(NOTHING_TO_CLOSE);
  }

  const { written, customWritten, dateKey, ms } = outcome;
  await endOwnCashBox(session, scope);
  const takenSales = written.flatMap((entry) => [...entry.sales, ...entry.payments]);
  const takenMovements = written.flatMap((entry) => entry.movements);
  const takenCustom = customWritten.flatMap((entry) => entry.group.sales);
  const startCash = sumMoney(written.map((entry) => entry.startCash));
  const merged = mergeCashSummaries(summarizeSales(takenSales), summarizeCustomSales(takenCustom));
  const withdrawals = summarizeCashMovementsForUi(takenMovements);
  const summary = {
    ...merged,
    startCashAmount: startCash,
    ...withdrawals,
    availableCashAmount: sumMoney([startCash, merged.efectivoAmount, -withdrawals.withdrawalsAmount]),
    totalToDeliverAmount: sumMoney([merged.totalAmount, startCash, -withdrawals.withdrawalsAmount]),
  };
  await writeAudit(session, "offline_cash_closure_completed", {
    scope,
    closureKey: written[0]?.closure.closureKey ?? closureKeyFor(facts.tenantId, dateKey, sessionScopeKey, ms),
    closureIds: written.map((entry) => entry.closure.id),
    salesCount: takenSales.length,
    customSalesCount: takenCustom.length,
    fiadoPaymentsCount: written.reduce((sum, entry) => sum + entry.payments.length, 0),
    withdrawalsCount: withdrawals.withdrawalsCount,
    totalAmount: summary.totalAmount,
    totalToDeliverAmount: summary.totalToDeliverAmount,
  });
  invalidateCashRuntimeCache({ tenantId: facts.tenantId });
  logRecord("info", "closeTodayShift success", { tenantId: facts.tenantId, userId: facts.userId, scope, elapsedMs: Date.now() - startedAt });
  return {
    ok: true,
    summary,
    provisional: true,
    closures: written.map((entry) => entry.closure),
    customClosures: customWritten.map((entry) => entry.closure),
  };
}

// ---------------------------------------------------------------------------------------------
// Cloud close.

class CloseStepError extends Error {}

function withLimit(promise, limitMs, timeoutMessage) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new CloseStepError(timeoutMessage)), limitMs);
  });
  // The upload goes on in the background when the limit passes first.
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export function describeClosureError(error) {
  const own = getCloudErrorOwnMessage(error);
  if (own) {
    return own;
  }
  const code = getCloudErrorCode(error);
  if (code.includes("failed-precondition")) return "No hay ventas pendientes para cerrar caja.";
  if (code.includes("permission-denied")) return "No tienes permisos para cerrar caja.";
  if (code.includes("unauthenticated")) return "Sesion invalida para cierre de caja.";
  return "No se pudo cerrar caja.";
}

export function describeCustomClosureError(error) {
  const code = getCloudErrorCode(error);
  if (code.includes("not-found")) return "Cierre custom no disponible en backend: falta desplegar closeCustomCashbox.";
  const own = getCloudErrorOwnMessage(error);
  if (own) return own;
  if (code.includes("permission-denied")) return "No tienes permisos para cerrar caja custom.";
  if (code.includes("unauthenticated")) return "Sesion invalida para cierre de caja custom.";
  return "No se pudo cerrar la caja custom.";
}

function rowIdentityFields(row, session) {
  const facts = cashSessionFacts(session);
  const role = lower(row.role) || facts.role;
  return {
    userId: text(row.usuarioUid) || text(row.userId) || facts.userId,
    username: text(row.usuarioNombre) || text(row.username) || facts.username,
    role: role === "empleador" ? "empleador" : "empleado",
  };
}

function commonClosureFields(session, dateKey, createdAtIso) {
  const facts = cashSessionFacts(session);
  return { kioscoId: facts.tenantId, closedByUid: facts.userId, closedByName: facts.username, dateKey, createdAt: createdAtIso };
}

export function unifiedRowToClosure(raw, { session, dateKey, createdAtIso, operationId }) {
  const row = asRecord(raw);
  const start = roundMoney(row.inicioCaja);
  const cash = roundMoney(row.totalEfectivo);
  const withdrawals = roundMoney(row.retirosCaja);
  const profit = roundMoney(row.gananciaReal);
  return {
    ...commonClosureFields(session, dateKey, createdAtIso),
    id: text(row.idCaja),
    scopeKey: text(row.scopeKey) || text(row.usuarioUid),
    ...rowIdentityFields(row, session),
    inicioCaja: start,
    salesCount: wholeCount(row.stockSalesCount) + wholeCount(row.customSalesCount),
    itemsCount: 0,
    totalAmount: roundMoney(row.totalCaja),
    totalCaja: roundMoney(row.totalCaja),
    efectivoVentas: cash,
    efectivoEntregar: sumMoney([start, cash, -withdrawals]),
    virtualEntregar: roundMoney(row.totalVirtual),
    totalCajaAntesRetiros: sumMoney([start, row.total]),
    retirosCaja: withdrawals,
    retirosCount: 0,
    movimientosCajaIds: list(row.cashMovementIds).map(text).filter(Boolean),
    movimientosCajaResumen: [],
    totalCost: roundMoney(row.totalCosto),
    profitAmount: profit,
    GanaciaRealCaja: profit,
    productosIncluidos: list(row.productosIncluidos),
    promocionesIncluidas: list(row.promocionesIncluidas),
    totalLista: roundMoney(row.totalLista),
    descuentoPromociones: roundMoney(row.descuentoPromociones),
    descuentoGlobal: roundMoney(row.descuentoGlobal),
    ajusteMedioPago: roundMoney(row.ajusteMedioPago),
    synced: true,
    operationId,
    stockSalesCount: wholeCount(row.stockSalesCount),
    customSalesCount: wholeCount(row.customSalesCount),
    fiadoPaymentsCount: wholeCount(row.fiadoPaymentsCount),
  };
}

export function legacyRowToClosure(raw, { session, dateKey, createdAtIso, sessionScopeKey }) {
  const row = asRecord(raw);
  const start = roundMoney(row.inicioCaja);
  const cash = roundMoney(row.efectivoVentas);
  const withdrawals = roundMoney(row.retirosCaja);
  const products = list(row.productosIncluidos);
  const profit = roundMoney(row.totalGananciaRealCaja);
  const cost = products.reduce((sum, product) => {
    const quantity = numberOr(product?.cantidadVendido, 0);
    const price = numberOr(product?.precioCompra, numberOr(product?.precioCompraUnitario, 0));
    return sum + quantity * price;
  }, 0);
  return {
    ...commonClosureFields(session, dateKey, createdAtIso),
    id: text(row.idCaja),
    scopeKey: text(row.scopeKey) || sessionScopeKey,
    ...rowIdentityFields(row, session),
    inicioCaja: start,
    salesCount: resolveClosureSalesCount(row),
    itemsCount: products.reduce((sum, product) => sum + numberOr(product?.cantidadVendido, 0), 0),
    totalAmount: roundMoney(row.totalCaja),
    totalCaja: roundMoney(row.totalCaja),
    efectivoVentas: cash,
    efectivoEntregar: sumMoney([start, cash, -withdrawals]),
    virtualEntregar: roundMoney(numberOr(row.virtualEntregar, numberOr(row.virtualEtregar, 0))),
    totalCajaAntesRetiros: roundMoney(row.totalCajaAntesRetiros),
    retirosCaja: withdrawals,
    retirosCount: wholeCount(row.retirosCount),
    movimientosCajaIds: list(row.movimientosCajaIds).map(text).filter(Boolean),
    movimientosCajaResumen: list(row.movimientosCajaResumen),
    totalCost: roundMoney(cost),
    profitAmount: profit,
    GanaciaRealCaja: profit,
    productosIncluidos: products,
    promocionesIncluidas: list(row.promocionesIncluidas),
    totalLista: roundMoney(row.totalLista),
    descuentoPromociones: roundMoney(row.descuentoPromociones),
    descuentoGlobal: roundMoney(row.descuentoGlobal),
    ajusteMedioPago: roundMoney(row.ajusteMedioPago),
    synced: true,
  };
}

// Mirrors a cloud close here in one transaction: the closures, the marks on custom sales and
// withdrawals, and the removal of the open stock sales the cloud holds. A sale this device never
// uploaded stays: the cloud cannot have closed it.
async function mirrorCloudClose(session, { closures, customAssignments, customClosures = [], saleIds, closedAtIso, ms }) {
  const facts = cashSessionFacts(session);
  return runLocalWriteTransaction(
    [STORES.sales, STORES.saleItems, STORES.cashClosures, STORES.cashMovements, STORES.customSales, STORES.customClosures],
    async (tx) => {
      const closureStore = tx.objectStore(STORES.cashClosures);
      const movementStore = tx.objectStore(STORES.cashMovements);
      const customStore = tx.objectStore(STORES.customSales);
      for (const closure of closures) {
        const wanted = closureKeyFor(facts.tenantId, closure.dateKey, closure.scopeKey, ms);
        closureStore.put({ ...closure, closureKey: await freeClosureKey(closureStore, wanted, closure.id) });
        for (const movementId of closure.movimientosCajaIds) {
          const movement = await requestToPromise(movementStore.get(movementId));
          if (movement) {
            movementStore.put({ ...movement, closureId: closure.id, updatedAt: closedAtIso });
          }
        }
      }
      for (const closure of customClosures) {
        tx.objectStore(STORES.customClosures).put(closure);
      }
      for (const [closureId, ids] of customAssignments) {
        for (const saleId of ids) {
          const sale = await requestToPromise(customStore.get(saleId));
          if (sale) {
            customStore.put({ ...sale, cajaCerradaCustom: true, cajaCustomId: closureId, cashClosedAt: closedAtIso, updatedAt: closedAtIso });
          }
        }
      }
      const salesStore = tx.objectStore(STORES.sales);
      const itemsStore = tx.objectStore(STORES.saleItems);
      const kept = [];
      let deleted = 0;
      for (const saleId of saleIds) {
        const sale = await requestToPromise(salesStore.get(saleId));
        if (!sale) {
          continue;
        }
        if (sale.synced !== true) {
          kept.push(saleId);
          continue;
        }
        salesStore.delete(saleId);
        for (const key of list(await requestToPromise(itemsStore.index("bySaleId").getAllKeys(saleId)))) {
          itemsStore.delete(key);
        }
        deleted += 1;
      }
      return { deleted, kept };
    },
    { failureMessage: LOCAL_MIRROR_FAILED, abortMessage: LOCAL_MIRROR_FAILED },
  );
}

function localRefreshWarning(error) {
  const detail = text(error?.message) || LOCAL_MIRROR_FAILED;
  return `La caja se cerro correctamente en la nube; solo fallo la actualizacion local de este dispositivo (${detail}). Actualiza la caja para ver el cierre.`;
}

async function preSync(session, scope, startedAt) {
  const facts = cashSessionFacts(session);
  const fields = () => ({ tenantId: facts.tenantId, userId: facts.userId, scope, elapsedMs: Date.now() - startedAt });
  let stock;
  try {
    stock = await withLimit(Promise.resolve().then(() => syncPendingSales()), STOCK_SYNC_LIMIT_MS, STOCK_SYNC_TIMEOUT);
  } catch (error) {
    logRecord("warn", "closeTodayShift pre-sync rejected", fields());
    return fail(`${STOCK_SYNC_PREFIX}${text(error?.message) || STOCK_SYNC_TIMEOUT}`);
  }
  if (!stock?.ok) {
    logRecord("warn", "closeTodayShift pre-sync failed", fields());
    return fail(text(stock?.error) || `${STOCK_SYNC_PREFIX}${STOCK_SYNC_TIMEOUT}`, stock?.requiresLogin ? { requiresLogin: true } : {});
  }
  let custom;
  try {
    custom = await withLimit(Promise.resolve().then(() => syncPendingCustomSales()), CUSTOM_SYNC_LIMIT_MS, CUSTOM_SYNC_TIMEOUT);
  } catch (error) {
    console.warn("No se pudieron sincronizar ventas custom pendientes antes del cierre:", error?.message ?? error);
    return fail(`${CUSTOM_SYNC_PREFIX}${text(error?.message) || CUSTOM_SYNC_TIMEOUT}`);
  }
  if (!custom?.ok) {
    console.warn("No se pudieron sincronizar ventas custom pendientes antes del cierre:", custom?.error);
    return fail(`${CUSTOM_SYNC_PREFIX}${text(custom?.error)}`);
  }
  logRecord("info", "closeTodayShift pre-sync ok", fields());
  return null;
}

// The close sent whose answer never came, per business, person and scope.
function unsettledCloseKey(facts, scope) {
  return `${UNSETTLED_CLOSE_KEY}::${facts.tenantId}::${facts.userId}::${scope}`;
}

function readUnsettledClose(key) {
  return readUnsettledMark(key, (value) => Boolean(text(value.operationId)));
}

function writeUnsettledClose(key, value) {
  writeUnsettledMark(key, value, "el cierre de caja");
}

// The close to ask for: the unanswered one of this very day while no sale was made since (the
// cloud answers it again, or carries it out if it never arrived; sales the screen dropped since,
// as the cloud no longer lists them, are the ones it closed); otherwise a new one, since a sale
// made after the unanswered close is not in it.
function closeOperationIdFor(key, facts, dateKey, saleIds) {
  const unsettled = readUnsettledClose(key);
  const known = new Set(list(unsettled?.saleIds).map(text));
  if (unsettled && unsettled.dateKey === dateKey && saleIds.every((id) => known.has(id))) {
    return text(unsettled.operationId);
  }
  return `CLOSE-${sanitizedTenant(facts.tenantId)}-${Date.now()}-${randomUuid()}`;
}

async function closeInCloud(session, scope, startedAt) {
  const facts = cashSessionFacts(session);
  const sessionScopeKey = buildCashScopeKey(session, scope);
  const [openSales, openCustom] = await Promise.all([
    loadScopedOpenSalesFromLocal(session, scope),
    loadScopedOpenCustomSalesFromLocal(session, scope),
  ]);
  const refusal = await preSync(session, scope, startedAt);
  if (refusal) {
    return refusal;
  }
  const saleIds = openSales.map((sale) => text(sale.id)).filter(Boolean);
  // One reading of the clock gives the day asked of the cloud and the local records' times.
  const closedAt = new Date();
  const dateKey = buildCashDateKey(closedAt);
  const closeKey = unsettledCloseKey(facts, scope);
  const sentOperationId = closeOperationIdFor(closeKey, facts, dateKey, saleIds);
  // Kept before the call, so a page that dies waiting also asks for this close next time.
  writeUnsettledClose(closeKey, { operationId: sentOperationId, dateKey, saleIds: [...saleIds].sort() });
  let answer;
  try {
    answer = asRecord(await callCloudFunction("closeUnifiedCashbox", { operationId: sentOperationId, scope, turnoId: dateKey }));
  } catch (error) {
    const code = getCloudErrorCode(error);
    logRecord("warn", "closeTodayShift close callable failed", { tenantId: facts.tenantId, userId: facts.userId, scope, elapsedMs: Date.now() - startedAt });
    if (isCloudOutcomeUnknownError(error)) {
      return fail(CLOSE_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true });
    }
    writeUnsettledClose(closeKey, null);
    if (code.includes("not-found") || code.includes("unimplemented")) {
      return closeInCloudLegacy(session, { scope, dateKey, closedAt, startedAt, sessionScopeKey, openSales, openCustom, saleIds });
    }
    return fail(describeClosureError(error));
  }
  writeUnsettledClose(closeKey, null);
  const rows = list(answer.closures).map(asRecord);
  if (answer.success !== true || rows.length === 0) {
    return fail(UNIFIED_INVALID);
  }
  const operationId = text(answer.operationId) || sentOperationId;
  const closures = rows
    .map((row) => unifiedRowToClosure(row, { session, dateKey, createdAtIso: closedAt.toISOString(), operationId }))
    .filter((closure) => closure.id);
  const customAssignments = closures.map((closure, index) => [closure.id, list(rows[index].customSaleIds).map(text).filter(Boolean)]);
  const summary = {
    salesCount: rows.reduce((sum, row) => sum + wholeCount(row.stockSalesCount) + wholeCount(row.customSalesCount), 0),
    totalAmount: sumMoney(rows.map((row) => row.total)),
    efectivoAmount: sumMoney(rows.map((row) => row.totalEfectivo)),
    virtualAmount: sumMoney(rows.map((row) => row.totalVirtual)),
    totalToDeliverAmount: sumMoney(rows.map((row) => row.totalCaja)),
  };
  const result = { ok: true, summary, provisional: false, unified: true, operationId, closures, warning: "" };
  return finishCloudClose(session, scope, startedAt, result, { closures, customAssignments, saleIds, closedAt });
}

async function finishCloudClose(session, scope, startedAt, result, mirror) {
  const facts = cashSessionFacts(session);
  if (scope === "mine") {
    await endOwnCashBox(session, scope);
  }
  try {
    const outcome = await mirrorCloudClose(session, { ...mirror, closedAtIso: mirror.closedAt.toISOString(), ms: mirror.closedAt.getTime() });
    result.keptUnsyncedSaleIds = outcome.kept;
  } catch (error) {
    console.warn(LOCAL_MIRROR_FAILED, error?.message ?? error);
    const note = localRefreshWarning(error);
    result.localRefreshFailed = true;
    result.warning = result.warning ? `${result.warning} ${note}` : note;
  } finally {
    invalidateCashRuntimeCache({ tenantId: facts.tenantId });
  }
  logRecord("info", "closeTodayShift success", { tenantId: facts.tenantId, userId: facts.userId, scope, elapsedMs: Date.now() - startedAt });
  return result;
}

async function closeCustomInCloudLegacy(session, { scope, dateKey, closedAt, openCustom }) {
  const facts = cashSessionFacts(session);
  let answer;
  try {
    answer = asRecord(await callCloudFunction("closeCustomCashbox", { scope, turnoId: dateKey }));
  } catch (error) {
    if (getCloudErrorCode(error).includes("failed-precondition")) {
      return { ok: true, totals: summarizeCustomSales([]), customClosures: [], assignments: [] };
    }
    return fail(describeCustomClosureError(error));
  }
  if (answer.success !== true) {
    return fail(LEGACY_CUSTOM_INVALID);
  }
  const createdAt = closedAt.toISOString();
  const customClosures = list(answer.cierres)
    .map(asRecord)
    .filter((row) => text(row.idCajaCustom))
    .map((row) => ({
      id: text(row.idCajaCustom),
      idCajaCustom: text(row.idCajaCustom),
      tenantId: facts.tenantId,
      dateKey,
      scopeKey: text(row.scopeKey) || text(row.usuarioUid) || text(row.userId) || NO_USER_KEY,
      userId: text(row.usuarioUid) || text(row.userId),
      username: text(row.usuarioNombre) || text(row.username) || text(row.usuarioUid) || text(row.userId) || "-",
      role: lower(row.role) || "empleado",
      closedByUid: facts.userId,
      closedByName: facts.username,
      totalCustom: roundMoney(row.totalCustom),
      totalCustomEfectivo: roundMoney(row.totalCustomEfectivo),
      totalCustomVirtual: roundMoney(row.totalCustomVirtual),
      salesCountCustom: wholeCount(row.salesCountCustom),
      itemsCountCustom: wholeCount(row.itemsCountCustom),
      synced: true,
      createdAt,
    }));
  const groups = buildCustomGroups(openCustom, session);
  const assigned = new Set();
  const assignments = customClosures.map((closure) => {
    const key = closure.userId || closure.scopeKey || NO_USER_KEY;
    const ids = groups.find((group) => group.key === key)?.saleIds ?? [];
    ids.forEach((id) => assigned.add(id));
    return [closure.id, ids];
  });
  if (customClosures.length === 1) {
    const rest = groups.flatMap((group) => group.saleIds).filter((id) => !assigned.has(id));
    assignments[0][1] = [...assignments[0][1], ...rest];
  }
  const totals = {
    salesCount: customClosures.reduce((sum, closure) => sum + closure.salesCountCustom, 0),
    itemsCount: customClosures.reduce((sum, closure) => sum + closure.itemsCountCustom, 0),
    totalAmount: sumMoney(customClosures.map((closure) => closure.totalCustom)),
    efectivoAmount: sumMoney(customClosures.map((closure) => closure.totalCustomEfectivo)),
    virtualAmount: sumMoney(customClosures.map((closure) => closure.totalCustomVirtual)),
  };
  return { ok: true, totals, customClosures, assignments };
}

async function closeInCloudLegacy(session, { scope, dateKey, closedAt, startedAt, sessionScopeKey, openSales, openCustom, saleIds }) {
  const facts = cashSessionFacts(session);
  const local = summarizeSales(openSales);
  let answer;
  try {
    answer = asRecord(await callCloudFunction("closeCashbox", { tenantId: facts.tenantId, usuarioUid: facts.userId, turnoId: dateKey, scope }));
  } catch (error) {
    logRecord("warn", "closeTodayShift close callable failed", { tenantId: facts.tenantId, userId: facts.userId, scope, elapsedMs: Date.now() - startedAt });
    if (isCloudOutcomeUnknownError(error)) {
      return fail(CLOSE_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true });
    }
    return fail(describeClosureError(error));
  }
  if (answer.success !== true) {
    return fail(LEGACY_INVALID);
  }
  let rows = list(answer.cierres).map(asRecord);
  if (rows.length === 0) {
    if (!text(answer.idCaja)) {
      return fail(LEGACY_INVALID);
    }
    const { usuarioUid, usuarioNombre, role, scopeKey, ...rest } = answer;
    rows = [rest];
  }
  const closures = rows
    .map((row) => legacyRowToClosure(row, { session, dateKey, createdAtIso: closedAt.toISOString(), sessionScopeKey }))
    .filter((closure) => closure.id);
  const effectivo = numberOr(answer.totalEfectivoEntregar, numberOr(answer.efectivoEntregar, local.efectivoAmount));
  const virtual = numberOr(answer.totalVirtualEntregar, numberOr(answer.virtualEntregar, local.virtualAmount));
  const stockSummary = {
    salesCount: answer.totalSalesCount !== undefined ? wholeCount(answer.totalSalesCount) : rows.reduce((sum, row) => sum + resolveClosureSalesCount(row), 0),
    itemsCount: local.itemsCount,
    totalCost: local.totalCost,
    totalAmount: roundMoney(answer.totalCaja),
    efectivoAmount: roundMoney(effectivo),
    virtualAmount: roundMoney(virtual),
    profitAmount: roundMoney(answer.totalGananciaRealCaja),
  };
  const custom = await closeCustomInCloudLegacy(session, { scope, dateKey, closedAt, openCustom });
  const customTotals = custom.ok ? custom.totals : summarizeCustomSales([]);
  const merged = mergeCashSummaries(stockSummary, customTotals);
  const summary = {
    ...merged,
    profitAmount: stockSummary.profitAmount,
    totalCost: stockSummary.totalCost,
    startCashAmount: sumMoney(rows.map((row) => row.inicioCaja)),
    withdrawalsAmount: sumMoney(rows.map((row) => row.retirosCaja)),
    withdrawalsCount: rows.reduce((sum, row) => sum + wholeCount(row.retirosCount), 0),
    totalToDeliverAmount: merged.totalAmount,
    availableCashAmount: merged.efectivoAmount,
  };
  const result = {
    ok: true,
    summary,
    provisional: false,
    customClose: custom.ok ? custom : null,
    warning: custom.ok ? "" : custom.error,
    closures,
  };
  return finishCloudClose(session, scope, startedAt, result, {
    closures,
    customClosures: custom.ok ? custom.customClosures : [],
    customAssignments: custom.ok ? custom.assignments : [],
    saleIds,
    closedAt,
  });
}

// ---------------------------------------------------------------------------------------------
// The close.

export async function closeTodayShift({ scope: requested = "all", session: given } = {}) {
  // Who closes, and so which box's start cash is taken, which box ends and which rows are in
  // scope, is the acting session: in the desktop-offline mode the device's stored one, never a
  // role the page (or a caller) claims.
  const session = await resolveActingSession(given);
  if (!session) {
    return fail(SESSION_EXPIRED_MESSAGE, { requiresLogin: true });
  }
  const startedAt = Date.now();
  const facts = cashSessionFacts(session);
  const scope = resolveEffectiveCloseScope(session, requested);
  const localOnly = isLocalOnly(session);
  logRecord("info", "closeTodayShift requested", {
    tenantId: facts.tenantId,
    userId: facts.userId,
    role: facts.role,
    scope,
    localOnly,
    online: browserOnline(),
  });
  if (!localOnly) {
    if (!browserOnline()) {
      return fail(OFFLINE_MESSAGE);
    }
    if (!(await hasFirebaseSession())) {
      return fail(NO_CLOUD_USER_MESSAGE, { requiresLogin: true });
    }
  }
  return withCloseLock(facts.tenantId, async () => {
    try {
      return localOnly ? await closeLocally(session, scope, startedAt) : await closeInCloud(session, scope, startedAt);
    } catch (error) {
      if (error instanceof CloseStepError) {
        return fail(error.message);
      }
      console.warn("No se pudo cerrar la caja:", error?.message ?? error);
      return fail(text(error?.message) || LOCAL_CLOSE_FAILED);
    } finally {
      invalidateCashRuntimeCache({ tenantId: facts.tenantId });
    }
  });
}
