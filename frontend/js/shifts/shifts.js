// Employee shifts: the owner starts an employee's shift with a start cash, may change that start
// cash, and ends it. Each operation goes to the cloud, or stays on this device for a local-only
// session. Two local-storage caches let the cash screen and the sale service work without the
// cloud: the employee's own shift status, and the owner's view of the open shifts and of the
// owner's own cash box. An employee selling offline without a known shift gets an emergency
// shift, reported to the cloud at the next refresh with network.

import { STORES } from "../core/config.js";
import { isDesktopOfflineActing, resolveActingSession } from "../core/session/acting_session.js";
import { ensureCurrentUserProfile } from "../core/session/auth.js";
import { callCloudFunction, getCloudErrorCode, getCloudErrorOwnMessage, isCloudOutcomeUnknownError } from "../core/cloud/cloud_functions.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { requestToPromise, runLocalWriteTransaction } from "../core/storage/db.js";
import { closeFiadoPaymentRecord } from "../cash_figures/closure_records.js";
import { appendOfflineAuditEntry, findOfflineUserById } from "../core/session/local_identity_store.js";
import { buildCustomClosureRecord, buildStockClosureFigures, groupCustomSales, mapLocalFiadoPaymentRow } from "../cash_figures/cash_totals.js";
import { roundMoney, sameMoney, sumMoney } from "../core/money.js";
import { registerPanelScreens } from "../panel/panel_screens.js";
import { isLocalOnlySession } from "../core/session/plan_runtime.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import {
  keepKeysStartingWith,
  keptItemsSaved,
  placeKeptItemsLocally,
  putKeptItemsIn,
  readKeptItem,
  writeKeptItem,
} from "../core/storage/kept_local_state.js";
import { STORAGE_MAYBE_FULL_NOTE, withStorageFullNote } from "../core/storage/storage_full.js";
import { asRecord, text } from "../core/values.js";

export const EMPLOYEE_SHIFT_STATUS_KEY_PREFIX = "tivaran_employee_shift_status";
export const OWNER_SHIFT_CASH_KEY_PREFIX = "tivaran_owner_shift_cash";
keepKeysStartingWith(`${EMPLOYEE_SHIFT_STATUS_KEY_PREFIX}::`);
keepKeysStartingWith(`${OWNER_SHIFT_CASH_KEY_PREFIX}::`);

export const SELECT_EMPLOYEE_MESSAGE = "Debes seleccionar un empleado.";
export const INVALID_START_CASH_MESSAGE = "El inicio de caja es invalido.";
export const NO_CLOUD_SESSION_MESSAGE = "No hay sesion valida. Vuelve a iniciar sesion.";
export const PROFILE_CHECK_FAILED_MESSAGE = "No se pudo validar tu perfil.";
export const LOCAL_OWNER_ONLY_MESSAGE = "Solo el empleador puede administrar turnos en modo offline.";
export const EMPLOYEE_NOT_FOUND_MESSAGE = "El empleado no existe.";
export const EMPLOYEE_OTHER_BUSINESS_MESSAGE = "El empleado no pertenece a este negocio.";
export const NOT_AN_EMPLOYEE_MESSAGE = "El usuario seleccionado no es un empleado.";
export const EMPLOYEE_INACTIVE_MESSAGE = "El empleado no esta activo.";
export const NO_SHIFT_TO_EDIT_MESSAGE = "El empleado no tiene turno activo para editar.";
export const NOTHING_TO_END_MESSAGE = "El empleado no tiene turno activo ni ventas pendientes.";
export const EMERGENCY_SHIFT_INVALID_SESSION_MESSAGE = "Sesion invalida para iniciar turno offline.";
const AUDIT_FAILED_MESSAGE = "No se pudo registrar auditoria local de turnos.";
const LOCAL_END_FAILED_MESSAGE = "No se pudo cerrar el turno del empleado.";
export const SHIFT_NOT_STORED_MESSAGE = `No se pudo guardar el turno en este equipo. ${STORAGE_MAYBE_FULL_NOTE}`;
const MOTIVO_MAX_LENGTH = 240;

const CLOUD_ERROR_MESSAGES = {
  start: {
    "permission-denied": "Solo el empleador puede iniciar turnos.",
    "failed-precondition": "El empleado ya tiene un turno activo.",
    "not-found": EMPLOYEE_NOT_FOUND_MESSAGE,
    fallback: "No se pudo iniciar el turno del empleado.",
  },
  startCash: {
    "permission-denied": "Solo el empleador puede editar el inicio de caja.",
    "failed-precondition": NO_SHIFT_TO_EDIT_MESSAGE,
    "not-found": EMPLOYEE_NOT_FOUND_MESSAGE,
    fallback: "No se pudo editar el inicio de caja del turno.",
  },
  end: {
    "permission-denied": "Solo el empleador puede cerrar turnos.",
    "failed-precondition": "El empleado no tiene turno activo.",
    "not-found": EMPLOYEE_NOT_FOUND_MESSAGE,
    fallback: LOCAL_END_FAILED_MESSAGE,
  },
};

// ---------------------------------------------------------------------------------------------
// Small helpers.

function lowerText(value) {
  return text(value).toLowerCase();
}

// A start cash or amount given by a caller: a finite number of at least 0, else null. Texts
// that read as such a number count; empty does not.
function nonNegativeAmount(value) {
  if (value === null || value === undefined || (typeof value === "string" && value.trim() === "")) {
    return null;
  }
  if (typeof value !== "number" && typeof value !== "string") {
    return null;
  }
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? number : null;
}

function sessionFields(session) {
  const source = asRecord(session);
  return {
    tenantId: text(source.tenantId) || text(source.kioscoId),
    userId: text(source.userId) || text(source.uid),
    username: text(source.username) || text(source.displayName),
    role: lowerText(source.role),
  };
}

function isLocalOnly(session) {
  return isDesktopOfflineMode() || isLocalOnlySession(session);
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readJson(key) {
  if (!key) {
    return null;
  }
  try {
    const raw = readKeptItem(key);
    if (!raw) {
      return null;
    }
    const parsed = JSON.parse(raw);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

// Whether local storage took the value. The same value goes to the local database, which alone
// survives a full disk; `shiftStateSaved` tells whether it got there.
function writeJson(key, value) {
  if (!key || !storage()) {
    return false;
  }
  const { stored, saved } = writeKeptItem(key, JSON.stringify(value));
  saved.catch((error) => console.warn("No se pudo guardar el estado local de turnos:", error?.message ?? error));
  return stored;
}

// True once the shift and box state written so far for this business (the owner's view and the
// named employees' own states) is in the local database; false when it was refused, and then
// local storage is back as it was.
export async function shiftStateSaved(tenantId, employeeUids = []) {
  const keys = [buildOwnerShiftCashKey(tenantId), ...employeeUids.map((uid) => buildEmployeeShiftStatusKey(tenantId, uid))].filter(Boolean);
  try {
    await keptItemsSaved(keys);
    return true;
  } catch {
    return false;
  }
}

function nowIso() {
  return new Date().toISOString();
}

// ---------------------------------------------------------------------------------------------
// Employee shift cache.

export function buildEmployeeShiftStatusKey(tenantId, userId) {
  const tenant = text(tenantId);
  const user = text(userId);
  return tenant && user ? [EMPLOYEE_SHIFT_STATUS_KEY_PREFIX, tenant, user].join("::") : null;
}

function readEmployeeShiftStatus(tenantId, userId) {
  return readJson(buildEmployeeShiftStatusKey(tenantId, userId));
}

function employeeShiftStatusEntry(tenantId, userId, fields) {
  return {
    active: fields.active === true,
    idTurno: text(fields.idTurno),
    inicioCaja: roundMoney(fields.inicioCaja),
    emergency: fields.emergency === true,
    emergencySynced: fields.emergencySynced === true,
    tenantId: text(tenantId),
    userId: text(userId),
    updatedAt: nowIso(),
  };
}

function writeEmployeeShiftStatus(tenantId, userId, fields) {
  const key = buildEmployeeShiftStatusKey(tenantId, userId);
  if (!key) {
    return null;
  }
  const entry = employeeShiftStatusEntry(tenantId, userId, fields);
  writeJson(key, entry);
  return entry;
}

function shiftStateOf(entry) {
  return {
    active: entry?.active === true,
    emergency: entry?.emergency === true,
    inicioCaja: roundMoney(entry?.inicioCaja),
    idTurno: text(entry?.idTurno),
  };
}

export function getEmployeeOfflineShiftState(session) {
  const { tenantId, userId } = sessionFields(session);
  return shiftStateOf(readEmployeeShiftStatus(tenantId, userId));
}

export function canEmployeeSellOfflineByShiftCache(session) {
  const { tenantId, userId, role } = sessionFields(session);
  if (role !== "empleado") {
    return true;
  }
  if (!tenantId || !userId) {
    return false;
  }
  return readEmployeeShiftStatus(tenantId, userId)?.active === true;
}

// Marks the shift active. Called with a shift id by the owner's local start; called with no id
// and no start cash after an employee's accepted sale or credit operation, which only says that
// a shift is open: a shift already known (its id, start cash, emergency flags) is then kept, not
// wiped, until the next refresh brings the cloud's state. The shift and its start cash are the
// owner's to name: the employee herself only says that hers is open, since her own close takes
// the start cash her state holds.
export async function markEmployeeShiftCacheActive(session, idTurno = "", inicioCaja) {
  const { tenantId, userId } = sessionFields(session);
  const acting = await actingOnShiftOf(tenantId, userId);
  if (!acting) {
    return null;
  }
  const [givenId, givenStart] = acting === "owner" ? [idTurno, inicioCaja] : ["", undefined];
  const entry = writeEmployeeShiftStatus(tenantId, userId, employeeShiftActiveFields(tenantId, userId, givenId, givenStart));
  await shiftStateSaved(tenantId, [userId]);
  return entry;
}

// Whether the person acting on this device (the stored local session on a desktop-offline
// device, else the signed-in one) may change the shift state of `userId` in that business: its
// owner, or that person herself. `ownerOnly`: its owner alone; `selfOnly`: that person alone.
// These states come back at every start, so a page's own session or a caller's marks never
// decide it.
async function actingMayChangeShiftOf(tenantId, userId, options) {
  return (await actingOnShiftOf(tenantId, userId, options)) !== null;
}

// As whom the acting person may change that state: "owner", "self", or null when not at all.
async function actingOnShiftOf(tenantId, userId, { ownerOnly = false, selfOnly = false } = {}) {
  let acting;
  try {
    acting = await resolveActingSession(undefined);
  } catch (error) {
    console.warn("No se pudo leer la sesion local:", error?.message ?? error);
    return null;
  }
  const actor = sessionFields(acting);
  if (!acting || !actor.tenantId || actor.tenantId !== text(tenantId)) {
    return null;
  }
  if (actor.role === "empleador" && !selfOnly) {
    return "owner";
  }
  return !ownerOnly && Boolean(actor.userId) && actor.userId === text(userId) ? "self" : null;
}

function employeeShiftActiveFields(tenantId, userId, idTurno, inicioCaja) {
  const givenId = text(idTurno);
  const givenStart = nonNegativeAmount(inicioCaja);
  const current = readEmployeeShiftStatus(tenantId, userId);
  const known = current?.active === true ? current : null;
  if (known && (!givenId || givenId === text(known.idTurno))) {
    // Without an id the start cash given (the callers pass 0) names no shift either.
    return {
      active: true,
      idTurno: text(known.idTurno) || givenId,
      inicioCaja: givenId ? givenStart ?? known.inicioCaja : known.inicioCaja,
      emergency: known.emergency === true,
      emergencySynced: known.emergencySynced === true,
    };
  }
  return { active: true, idTurno: givenId, inicioCaja: givenStart ?? 0, emergency: false, emergencySynced: false };
}

// The shift ended in her own state: by its owner, or by the employee herself.
export async function markEmployeeShiftCacheInactive(session) {
  const { tenantId, userId } = sessionFields(session);
  if (!(await actingMayChangeShiftOf(tenantId, userId))) {
    return null;
  }
  const entry = writeEmployeeShiftStatus(tenantId, userId, INACTIVE_SHIFT);
  await shiftStateSaved(tenantId, [userId]);
  return entry;
}

// The shift an employee selling without a known one starts for herself, with no start cash. A
// shift already open stays as it is: its start cash is the owner's to change.
export async function ensureEmployeeEmergencyOfflineShiftStart(session) {
  const { tenantId, userId, role } = sessionFields(session);
  if (role !== "empleado" || !tenantId || !userId || !(await actingMayChangeShiftOf(tenantId, userId))) {
    return { ok: false, error: EMERGENCY_SHIFT_INVALID_SESSION_MESSAGE };
  }
  const known = readEmployeeShiftStatus(tenantId, userId);
  if (known?.active === true) {
    return { ok: true, inicioCaja: roundMoney(known.inicioCaja), automatic: false };
  }
  writeEmployeeShiftStatus(tenantId, userId, {
    active: true,
    emergency: true,
    emergencySynced: false,
    idTurno: `OFFLINE-${Date.now()}`,
    inicioCaja: 0,
  });
  await shiftStateSaved(tenantId, [userId]);
  return { ok: true, inicioCaja: 0, automatic: true };
}

function browserReportsOffline() {
  return globalThis.navigator?.onLine === false;
}

// Refreshes the employee's cache from the cloud: first reports an emergency shift not yet
// reported, then stores the cloud's state. A failure leaves the cache as it is at that point.
export async function syncMyShiftStatusCache(session) {
  const fields = sessionFields(session);
  if (fields.role !== "empleado" || !fields.tenantId || !fields.userId) {
    return { ok: true, skipped: true };
  }
  if (isLocalOnly(session)) {
    return { ok: true, skipped: true, localOnly: true, state: getEmployeeOfflineShiftState(session) };
  }
  if (browserReportsOffline()) {
    return { ok: false, skipped: true };
  }
  // The cloud answers with the signed-in person's own shift: it is written as hers alone.
  if (!(await actingMayChangeShiftOf(fields.tenantId, fields.userId, { selfOnly: true }))) {
    return { ok: false, skipped: true };
  }
  let cloudUser;
  try {
    const { config } = await loadCloudSdk();
    await config.ensureFirebaseAuth();
    cloudUser = config.firebaseAuth.currentUser;
  } catch {
    return { ok: false, skipped: true };
  }
  if (!cloudUser) {
    return { ok: false, skipped: true };
  }
  try {
    const cached = readEmployeeShiftStatus(fields.tenantId, fields.userId);
    if (cached?.active === true && cached.emergency === true && cached.emergencySynced !== true) {
      await callCloudFunction("registerEmergencyShiftStart", {
        idTurno: text(cached.idTurno),
        inicioCaja: roundMoney(cached.inicioCaja),
        source: "offline_emergency",
      });
      writeEmployeeShiftStatus(fields.tenantId, fields.userId, { ...cached, emergencySynced: true });
    }
    const data = asRecord(await callCloudFunction("getMyShiftStatus"));
    const entry = writeEmployeeShiftStatus(fields.tenantId, fields.userId, {
      active: data.active === true,
      idTurno: data.idTurno,
      inicioCaja: data.inicioCaja,
      emergency: false,
      emergencySynced: false,
    });
    return { ok: true, state: shiftStateOf(entry) };
  } catch (error) {
    console.warn("No se pudo actualizar el estado del turno:", error?.message ?? error);
    return { ok: false, error: text(error?.message) || "No se pudo actualizar el estado del turno." };
  }
}

// ---------------------------------------------------------------------------------------------
// Owner shift-cash cache.

export function buildOwnerShiftCashKey(tenantId) {
  const tenant = text(tenantId);
  return tenant ? [OWNER_SHIFT_CASH_KEY_PREFIX, tenant].join("::") : null;
}

function cleanUids(list) {
  const seen = [];
  for (const value of Array.isArray(list) ? list : []) {
    const uid = text(value);
    if (uid && !seen.includes(uid)) {
      seen.push(uid);
    }
  }
  return seen;
}

// Entries without uid or shift id, or with a start cash that is not a number of at least 0,
// are dropped; a later entry of the same employee replaces an earlier one.
function cleanShiftEntries(list) {
  const byUid = new Map();
  for (const raw of Array.isArray(list) ? list : []) {
    const entry = asRecord(raw);
    const employeeUid = text(entry.employeeUid);
    const shiftId = text(entry.shiftId);
    const start = nonNegativeAmount(entry.startCashAmount);
    if (!employeeUid || !shiftId || start === null) {
      continue;
    }
    byUid.set(employeeUid, { employeeUid, shiftId, startCashAmount: roundMoney(start) });
  }
  return [...byUid.values()];
}

function cleanByEmployee(value) {
  const result = {};
  for (const [key, amount] of Object.entries(asRecord(value))) {
    const uid = text(key);
    if (uid) {
      result[uid] = roundMoney(nonNegativeAmount(amount) ?? 0);
    }
  }
  return result;
}

function readOwnerSnapshotRaw(tenantId) {
  return readJson(buildOwnerShiftCashKey(tenantId)) ?? {};
}

// The open shifts of a snapshot: the stored entries of the open employees, and for an open
// employee without one, the shift this machine knows from that employee's own cache.
function resolveActiveEmployeeShifts(raw, tenantId) {
  const byEmployee = asRecord(raw.byEmployee);
  const open = cleanUids([...cleanUids(raw.activeEmployeeUids), ...Object.keys(byEmployee)]);
  const stored = cleanShiftEntries(raw.activeEmployeeShifts);
  const taken = open.length === 0 ? stored : stored.filter((entry) => open.includes(entry.employeeUid));
  const covered = new Set(taken.map((entry) => entry.employeeUid));
  for (const uid of open) {
    if (covered.has(uid)) {
      continue;
    }
    const cached = readEmployeeShiftStatus(tenantId, uid);
    if (cached?.active === true && text(cached.idTurno)) {
      const fromMap = nonNegativeAmount(byEmployee[uid]);
      taken.push({
        employeeUid: uid,
        shiftId: text(cached.idTurno),
        startCashAmount: roundMoney(fromMap ?? cached.inicioCaja),
      });
    }
  }
  return taken;
}

// Every write rebuilds the derived fields from byEmployee, the entries and the owner's box.
// `strict`: null when the snapshot could not be stored, for writes that must not be lost.
function writeOwnerSnapshot(tenantId, parts, { strict = false } = {}) {
  const key = buildOwnerShiftCashKey(tenantId);
  if (!key) {
    return null;
  }
  const snapshot = buildOwnerSnapshot(parts);
  const stored = writeJson(key, snapshot);
  return stored || !strict ? snapshot : null;
}

function buildOwnerSnapshot({ byEmployee, activeEmployeeShifts, owner }) {
  const employees = cleanByEmployee(byEmployee);
  const activeEmployeeUids = cleanUids(Object.keys(employees));
  const shifts = cleanShiftEntries(activeEmployeeShifts).filter((entry) => activeEmployeeUids.includes(entry.employeeUid));
  const ownerActive = owner.ownerCashboxActive === true;
  const employeeStartCashAmount = sumMoney(Object.values(employees));
  const ownerCashboxStartAmount = ownerActive ? roundMoney(owner.ownerCashboxStartAmount) : 0;
  const snapshot = {
    byEmployee: employees,
    activeEmployeeUids,
    activeEmployeeShifts: shifts,
    employeeStartCashAmount,
    employeeActiveShiftCount: activeEmployeeUids.length,
    ownerCashboxActive: ownerActive,
    ownerCashboxStartAmount,
    ownerCashboxSessionId: ownerActive ? text(owner.ownerCashboxSessionId) : "",
    ownerCashboxWithdrawalsAmount: roundMoney(owner.ownerCashboxWithdrawalsAmount),
    ownerCashboxWithdrawalsCount: Math.max(0, Math.trunc(Number(owner.ownerCashboxWithdrawalsCount) || 0)),
    startCashAmount: sumMoney([employeeStartCashAmount, ownerCashboxStartAmount]),
    activeShiftCount: activeEmployeeUids.length + (ownerActive ? 1 : 0),
    updatedAt: nowIso(),
  };
  return snapshot;
}

function ownerFieldsOf(raw) {
  return {
    ownerCashboxActive: raw.ownerCashboxActive === true,
    ownerCashboxStartAmount: roundMoney(raw.ownerCashboxStartAmount),
    ownerCashboxSessionId: text(raw.ownerCashboxSessionId),
    ownerCashboxWithdrawalsAmount: roundMoney(raw.ownerCashboxWithdrawalsAmount),
    ownerCashboxWithdrawalsCount: Math.max(0, Math.trunc(Number(raw.ownerCashboxWithdrawalsCount) || 0)),
  };
}

// An employee's shift and its start cash in the owner's view: the owner's alone to write.
export async function registerOwnerShiftStartLocal(tenantId, employeeUid, shiftId, inicioCaja) {
  if (!buildOwnerShiftCashKey(tenantId) || !text(employeeUid) || !(await actingMayChangeShiftOf(tenantId, "", { ownerOnly: true }))) {
    return null;
  }
  const snapshot = startShiftInOwnerView(tenantId, employeeUid, shiftId, inicioCaja);
  await shiftStateSaved(tenantId);
  return snapshot;
}

function startShiftInOwnerView(tenantId, employeeUid, shiftId, inicioCaja) {
  const uid = text(employeeUid);
  if (!buildOwnerShiftCashKey(tenantId) || !uid) {
    return null;
  }
  return writeOwnerSnapshot(tenantId, ownerShiftStartParts(tenantId, uid, shiftId, inicioCaja));
}

function ownerShiftStartParts(tenantId, uid, shiftId, inicioCaja) {
  const raw = readOwnerSnapshotRaw(tenantId);
  const byEmployee = { ...cleanByEmployee(raw.byEmployee), [uid]: roundMoney(nonNegativeAmount(inicioCaja) ?? 0) };
  const shifts = resolveActiveEmployeeShifts(raw, tenantId);
  const previous = shifts.find((entry) => entry.employeeUid === uid);
  const id = text(shiftId) || previous?.shiftId || "";
  const others = shifts.filter((entry) => entry.employeeUid !== uid);
  if (id) {
    others.push({ employeeUid: uid, shiftId: id, startCashAmount: byEmployee[uid] });
  }
  return { byEmployee, activeEmployeeShifts: others, owner: ownerFieldsOf(raw) };
}

// An employee's shift started or its start cash changed by the owner: her state and the owner's
// view in one transaction, so no start leaves her shift open where the owner's view lacks it.
// False when the database refused; nothing changed then.
async function writeShiftStartTogether(tenantId, employeeUid, shiftId, start) {
  const entries = [
    { key: buildOwnerShiftCashKey(tenantId), value: JSON.stringify(buildOwnerSnapshot(ownerShiftStartParts(tenantId, employeeUid, shiftId, start))) },
    {
      key: buildEmployeeShiftStatusKey(tenantId, employeeUid),
      value: JSON.stringify(
        employeeShiftStatusEntry(tenantId, employeeUid, employeeShiftActiveFields(tenantId, employeeUid, shiftId, start)),
      ),
    },
  ];
  try {
    await runLocalWriteTransaction([STORES.offlineSettings], (tx) => putKeptItemsIn(tx, entries), {
      failureMessage: SHIFT_NOT_STORED_MESSAGE,
      abortMessage: SHIFT_NOT_STORED_MESSAGE,
    });
  } catch (error) {
    console.warn("No se pudo guardar el turno:", error?.message ?? error);
    return false;
  }
  placeKeptItemsLocally(entries);
  return true;
}

export async function registerOwnerShiftEndLocal(tenantId, employeeUid) {
  if (!(await actingMayChangeShiftOf(tenantId, employeeUid))) {
    return null;
  }
  const snapshot = endShiftInOwnerView(tenantId, employeeUid);
  await shiftStateSaved(tenantId);
  return snapshot;
}

function endShiftInOwnerView(tenantId, employeeUid) {
  const uid = text(employeeUid);
  if (!buildOwnerShiftCashKey(tenantId) || !uid) {
    return null;
  }
  const raw = readOwnerSnapshotRaw(tenantId);
  const byEmployee = cleanByEmployee(raw.byEmployee);
  delete byEmployee[uid];
  const shifts = resolveActiveEmployeeShifts(raw, tenantId).filter((entry) => entry.employeeUid !== uid);
  return writeOwnerSnapshot(tenantId, { byEmployee, activeEmployeeShifts: shifts, owner: ownerFieldsOf(raw) });
}

// A local shift that its employee closed herself on this machine: her own cache says inactive
// since after the shift began (local shift ids carry their start time). Owner snapshots stored
// before such a close also ended the shift in the owner's view still list it; it reads as ended.
function closedByEmployee(tenantId, employeeUid, shiftId) {
  const started = /^LOCAL-SHIFT-(\d+)$/.exec(text(shiftId));
  const own = readEmployeeShiftStatus(tenantId, employeeUid);
  if (!started || !own || own.active === true) {
    return false;
  }
  const closedAt = Date.parse(text(own.updatedAt));
  return Number.isFinite(closedAt) && closedAt >= Number(started[1]);
}

// The stored snapshot without the shifts their employees already closed.
function readOwnerSnapshotOpen(tenantId) {
  const raw = readOwnerSnapshotRaw(tenantId);
  const ended = resolveActiveEmployeeShifts(raw, tenantId)
    .filter((entry) => closedByEmployee(tenantId, entry.employeeUid, entry.shiftId))
    .map((entry) => entry.employeeUid);
  if (ended.length === 0) {
    return raw;
  }
  const byEmployee = cleanByEmployee(raw.byEmployee);
  for (const uid of ended) {
    delete byEmployee[uid];
  }
  const activeEmployeeUids = cleanUids(Object.keys(byEmployee));
  const owner = ownerFieldsOf(raw);
  const employeeStartCashAmount = sumMoney(Object.values(byEmployee));
  return {
    ...raw,
    byEmployee,
    activeEmployeeUids,
    activeEmployeeShifts: cleanShiftEntries(raw.activeEmployeeShifts).filter((entry) => !ended.includes(entry.employeeUid)),
    employeeStartCashAmount,
    employeeActiveShiftCount: activeEmployeeUids.length,
    startCashAmount: sumMoney([employeeStartCashAmount, owner.ownerCashboxActive ? owner.ownerCashboxStartAmount : 0]),
    activeShiftCount: activeEmployeeUids.length + (owner.ownerCashboxActive ? 1 : 0),
  };
}

export function getOwnerShiftCashSnapshotLocal(tenantId) {
  const raw = readOwnerSnapshotOpen(tenantId);
  const byEmployee = cleanByEmployee(raw.byEmployee);
  const storedUids = cleanUids(raw.activeEmployeeUids);
  const activeEmployeeUids = storedUids.length > 0 ? storedUids : Object.keys(byEmployee);
  const owner = ownerFieldsOf(raw);
  const count = (value, fallback) => {
    const number = Number(value);
    return Number.isFinite(number) && number >= 0 ? Math.trunc(number) : fallback;
  };
  return {
    byEmployee,
    activeEmployeeUids,
    activeEmployeeShifts: resolveActiveEmployeeShifts(raw, tenantId),
    employeeStartCashAmount: roundMoney(raw.employeeStartCashAmount),
    employeeActiveShiftCount: count(raw.employeeActiveShiftCount, activeEmployeeUids.length),
    ...owner,
    startCashAmount: roundMoney(raw.startCashAmount),
    activeShiftCount: count(raw.activeShiftCount, 0),
    updatedAt: text(raw.updatedAt),
  };
}

export function getOwnerCashboxLocalState(tenantId) {
  const owner = ownerFieldsOf(readOwnerSnapshotRaw(tenantId));
  return {
    active: owner.ownerCashboxActive,
    inicioCaja: owner.ownerCashboxStartAmount,
    cashboxSessionId: owner.ownerCashboxSessionId,
    retirosCajaAcumulados: owner.ownerCashboxWithdrawalsAmount,
    retirosCount: owner.ownerCashboxWithdrawalsCount,
  };
}

function ownerCashboxParts(
  tenantId,
  { active = false, inicioCaja = 0, cashboxSessionId = "", retirosCajaAcumulados = 0, retirosCount = 0 } = {},
) {
  const raw = readOwnerSnapshotRaw(tenantId);
  return {
    byEmployee: raw.byEmployee,
    activeEmployeeShifts: resolveActiveEmployeeShifts(raw, tenantId),
    owner: {
      ownerCashboxActive: active === true,
      ownerCashboxStartAmount: nonNegativeAmount(inicioCaja) ?? 0,
      ownerCashboxSessionId: cashboxSessionId,
      ownerCashboxWithdrawalsAmount: nonNegativeAmount(retirosCajaAcumulados) ?? 0,
      ownerCashboxWithdrawalsCount: retirosCount,
    },
  };
}

// The owner's box: his alone to write. Null when refused or not stored.
export async function setOwnerCashboxLocalState(tenantId, fields = {}) {
  if (!buildOwnerShiftCashKey(tenantId) || !(await actingMayChangeShiftOf(tenantId, "", { ownerOnly: true }))) {
    return null;
  }
  return writeOwnerBox(tenantId, fields);
}

function writeOwnerBox(tenantId, fields) {
  return writeOwnerSnapshot(tenantId, ownerCashboxParts(tenantId, fields), { strict: true });
}

// The owner's view with the box fields given, as a { key, value } entry to write in a caller's
// own transaction (putKeptItemsIn) and then locally (placeKeptItemsLocally); null without a
// tenant.
export function ownerCashboxStateEntry(tenantId, fields = {}) {
  const key = buildOwnerShiftCashKey(tenantId);
  return key ? { key, value: JSON.stringify(buildOwnerSnapshot(ownerCashboxParts(tenantId, fields))) } : null;
}

// The boxes after a restore, as { key, value } entries for the restore's own transaction (then
// placeKeptItemsLocally). A box whose closure the restore removes is again the box it was when
// the file was made: open, with the start cash it had then (never added to the start cash of a
// box opened since, which leaves with the restored day) and under that box's id when the closure
// kept it. `ownerStart` (null: the owner's box stays as it is) and `ownerSourceId` for the
// owner's box, `employees` ([{ employeeUid, start, shiftId }]) for the shifts, and
// `ownerWithdrawals` ({ amount, count }, or null to keep them) for the withdrawals the owner's
// open box counts. Other open boxes keep their own start cash and id. An empty list when nothing
// changes.
export function restoredBoxEntries(tenantId, { ownerStart = null, ownerSourceId = "", employees = [], ownerWithdrawals = null } = {}) {
  const ownerKey = buildOwnerShiftCashKey(tenantId);
  if (!ownerKey) {
    return [];
  }
  const raw = readOwnerSnapshotRaw(tenantId);
  const owner = ownerFieldsOf(raw);
  const byEmployee = cleanByEmployee(raw.byEmployee);
  const shifts = resolveActiveEmployeeShifts(raw, tenantId);
  const entries = [];
  let changed = false;
  const ownerAtFileTime = ownerStart === null || ownerStart === undefined ? null : nonNegativeAmount(ownerStart);
  if (ownerAtFileTime !== null) {
    const boxId = text(ownerSourceId) || (owner.ownerCashboxActive ? text(owner.ownerCashboxSessionId) : "");
    if (!owner.ownerCashboxActive || boxId !== text(owner.ownerCashboxSessionId)) {
      owner.ownerCashboxWithdrawalsAmount = 0;
      owner.ownerCashboxWithdrawalsCount = 0;
    }
    owner.ownerCashboxActive = true;
    owner.ownerCashboxSessionId = boxId || `LOCAL-OWNER-CASH-${Date.now()}`;
    owner.ownerCashboxStartAmount = roundMoney(ownerAtFileTime);
    changed = true;
  }
  if (ownerWithdrawals && owner.ownerCashboxActive) {
    owner.ownerCashboxWithdrawalsAmount = roundMoney(ownerWithdrawals.amount);
    owner.ownerCashboxWithdrawalsCount = Math.max(0, Math.trunc(Number(ownerWithdrawals.count) || 0));
    changed = true;
  }
  for (const given of Array.isArray(employees) ? employees : []) {
    const uid = text(given?.employeeUid);
    const start = roundMoney(nonNegativeAmount(given?.start) ?? 0);
    if (!uid || start <= 0) {
      continue;
    }
    const current = shifts.find((entry) => entry.employeeUid === uid);
    const shiftId = text(given.shiftId) || current?.shiftId || `LOCAL-SHIFT-${Date.now()}`;
    byEmployee[uid] = start;
    const others = shifts.filter((entry) => entry.employeeUid !== uid);
    shifts.length = 0;
    shifts.push(...others, { employeeUid: uid, shiftId, startCashAmount: byEmployee[uid] });
    entries.push({
      key: buildEmployeeShiftStatusKey(tenantId, uid),
      value: JSON.stringify(employeeShiftStatusEntry(tenantId, uid, { active: true, idTurno: shiftId, inicioCaja: byEmployee[uid] })),
    });
    changed = true;
  }
  if (!changed) {
    return [];
  }
  const snapshot = buildOwnerSnapshot({ byEmployee, activeEmployeeShifts: shifts, owner });
  return [{ key: ownerKey, value: JSON.stringify(snapshot) }, ...entries];
}

function ownerShiftEndEntry(tenantId, employeeUid) {
  const raw = readOwnerSnapshotRaw(tenantId);
  const byEmployee = cleanByEmployee(raw.byEmployee);
  delete byEmployee[employeeUid];
  const shifts = resolveActiveEmployeeShifts(raw, tenantId).filter((entry) => entry.employeeUid !== employeeUid);
  const snapshot = buildOwnerSnapshot({ byEmployee, activeEmployeeShifts: shifts, owner: ownerFieldsOf(raw) });
  return { key: buildOwnerShiftCashKey(tenantId), value: JSON.stringify(snapshot) };
}

const INACTIVE_SHIFT = { active: false, idTurno: "", inicioCaja: 0, emergency: false, emergencySynced: false };

function employeeShiftInactiveEntry(tenantId, employeeUid) {
  return {
    key: buildEmployeeShiftStatusKey(tenantId, employeeUid),
    value: JSON.stringify(employeeShiftStatusEntry(tenantId, employeeUid, INACTIVE_SHIFT)),
  };
}

// The own box of this person ended by a cash close, as entries for the close's own transaction:
// the owner's box (scopes "mine" and "all"), or an employee's shift in her state and the
// owner's view.
export function ownCashBoxEndedEntries(session, scope) {
  const { tenantId, userId, role } = sessionFields(session);
  if (!buildOwnerShiftCashKey(tenantId)) {
    return [];
  }
  if (role === "empleador") {
    return scope === "mine" || scope === "all" ? [ownerCashboxStateEntry(tenantId, {})] : [];
  }
  return userId ? [employeeShiftInactiveEntry(tenantId, userId), ownerShiftEndEntry(tenantId, userId)] : [];
}

// The open boxes a restore leaves open: the owner's box when open (its start cash) and each
// employee's open shift (her uid and start cash).
export function describeOpenBoxes(tenantId) {
  const snapshot = getOwnerShiftCashSnapshotLocal(tenantId);
  return {
    ownerCashbox: snapshot.ownerCashboxActive ? { startCash: snapshot.ownerCashboxStartAmount } : null,
    employeeShifts: Object.entries(snapshot.byEmployee).map(([employeeUid, startCash]) => ({ employeeUid, startCash })),
  };
}

export async function clearOwnerCashboxLocalState(tenantId) {
  if (!(await actingMayChangeShiftOf(tenantId, "", { ownerOnly: true }))) {
    return null;
  }
  const snapshot = writeOwnerBox(tenantId, {});
  await shiftStateSaved(tenantId);
  return snapshot;
}

const OWNER_BOX_FIELDS = [
  "ownerCashboxActive",
  "ownerCashboxStartAmount",
  "ownerCashboxSessionId",
  "ownerCashboxWithdrawalsAmount",
  "ownerCashboxWithdrawalsCount",
];

// Merges an authoritative snapshot (the cloud's shift detail) into the owner's cache, for the
// owner alone.
export async function saveOwnerShiftCashSnapshot(tenantId, snapshot) {
  if (!buildOwnerShiftCashKey(tenantId) || !(await actingMayChangeShiftOf(tenantId, "", { ownerOnly: true }))) {
    return null;
  }
  const given = asRecord(snapshot);
  const raw = readOwnerSnapshotRaw(tenantId);
  const currentByEmployee = cleanByEmployee(raw.byEmployee);
  const currentShifts = resolveActiveEmployeeShifts(raw, tenantId);
  const incomingGiven = Array.isArray(given.activeEmployeeShifts);
  const incoming = incomingGiven ? cleanShiftEntries(given.activeEmployeeShifts) : [];
  let requested = null;
  if (Array.isArray(given.activeEmployeeUids)) {
    requested = cleanUids(given.activeEmployeeUids);
  } else if (incomingGiven) {
    requested = incoming.map((entry) => entry.employeeUid);
  }

  let entries = currentShifts;
  if (incomingGiven) {
    const kept = (requested ?? [])
      .filter((uid) => !incoming.some((entry) => entry.employeeUid === uid))
      .map((uid) => currentShifts.find((entry) => entry.employeeUid === uid))
      .filter(Boolean);
    entries = [...incoming, ...kept];
    if (requested) {
      entries = entries.filter((entry) => requested.includes(entry.employeeUid));
    }
  } else if (requested) {
    entries = currentShifts.filter((entry) => requested.includes(entry.employeeUid));
  }

  let byEmployee = currentByEmployee;
  if ((requested && requested.length > 0) || (incomingGiven && entries.length > 0)) {
    const uids = cleanUids([...(requested ?? []), ...entries.map((entry) => entry.employeeUid)]);
    byEmployee = {};
    for (const uid of uids) {
      const entry = entries.find((candidate) => candidate.employeeUid === uid);
      byEmployee[uid] = entry ? entry.startCashAmount : currentByEmployee[uid] ?? 0;
    }
  } else if (requested && requested.length === 0) {
    // An explicit empty list says that no employee has a shift open.
    byEmployee = {};
  }

  const owner = ownerFieldsOf(raw);
  for (const field of OWNER_BOX_FIELDS) {
    if (given[field] !== undefined && given[field] !== null) {
      owner[field] = given[field];
    }
  }
  const written = writeOwnerSnapshot(tenantId, { byEmployee, activeEmployeeShifts: entries, owner });
  const givenStart = Number(given.startCashAmount);
  const givenCount = Number(given.activeShiftCount);
  let adjusted = false;
  if (Number.isFinite(givenStart) && givenStart > 0 && written.startCashAmount === 0) {
    written.startCashAmount = roundMoney(givenStart);
    adjusted = true;
  }
  if (Number.isFinite(givenCount) && givenCount > 0 && written.activeShiftCount === 0) {
    written.activeShiftCount = Math.trunc(givenCount);
    adjusted = true;
  }
  if (adjusted) {
    writeJson(buildOwnerShiftCashKey(tenantId), written);
  }
  await shiftStateSaved(tenantId);
  return written;
}

// The shift detail of the cash screen for a local-only session (or without the cloud).
export function getLocalShiftCashDetailFallback(session) {
  const { tenantId, userId, role } = sessionFields(session);
  if (role === "empleador") {
    const snapshot = getOwnerShiftCashSnapshotLocal(tenantId);
    return {
      startCashAmount: snapshot.startCashAmount,
      activeShiftCount: snapshot.activeShiftCount,
      employeeActiveShiftCount: snapshot.employeeActiveShiftCount,
      activeEmployeeUids: snapshot.activeEmployeeUids,
      activeEmployeeShifts: snapshot.activeEmployeeShifts,
      ownerCashboxActive: snapshot.ownerCashboxActive,
      ownerCashboxStartAmount: snapshot.ownerCashboxStartAmount,
      ownerCashboxSessionId: snapshot.ownerCashboxSessionId,
      ownerCashboxWithdrawalsAmount: snapshot.ownerCashboxWithdrawalsAmount,
      ownerCashboxWithdrawalsCount: snapshot.ownerCashboxWithdrawalsCount,
      sourceType: snapshot.ownerCashboxActive ? "owner_cashbox" : "",
      sourceId: snapshot.ownerCashboxActive ? snapshot.ownerCashboxSessionId : "",
    };
  }
  const state = getEmployeeOfflineShiftState(session);
  return {
    startCashAmount: state.active ? state.inicioCaja : 0,
    activeShiftCount: state.active ? 1 : 0,
    employeeActiveShiftCount: state.active ? 1 : 0,
    activeEmployeeUids: state.active && userId ? [userId] : [],
    activeEmployeeShifts:
      state.active && state.idTurno && userId
        ? [{ employeeUid: userId, shiftId: state.idTurno, startCashAmount: state.inicioCaja }]
        : [],
    sourceType: state.active ? "employee_shift" : "",
    sourceId: state.active ? state.idTurno : "",
  };
}

// ---------------------------------------------------------------------------------------------
// Owner operations.

function checkArguments(employeeUid, inicioCaja, { needsStart }) {
  const uid = text(employeeUid);
  if (!uid) {
    return { error: SELECT_EMPLOYEE_MESSAGE };
  }
  if (!needsStart) {
    return { uid };
  }
  const start = nonNegativeAmount(inicioCaja);
  if (start === null) {
    return { error: INVALID_START_CASH_MESSAGE };
  }
  return { uid, start: roundMoney(start) };
}

function describeCloudShiftError(error, kind) {
  const message = getCloudErrorOwnMessage(error);
  const code = getCloudErrorCode(error);
  const table = CLOUD_ERROR_MESSAGES[kind];
  if (message) {
    return message;
  }
  for (const word of ["permission-denied", "failed-precondition", "not-found"]) {
    if (code.includes(word)) {
      return table[word];
    }
  }
  return table.fallback;
}

async function runCloudOperation(kind, callableName, payload) {
  let cloudUser;
  try {
    const { config } = await loadCloudSdk();
    await config.ensureFirebaseAuth();
    cloudUser = config.firebaseAuth.currentUser;
  } catch {
    return { ok: false, error: NO_CLOUD_SESSION_MESSAGE, requiresLogin: true };
  }
  if (!cloudUser) {
    return { ok: false, error: NO_CLOUD_SESSION_MESSAGE, requiresLogin: true };
  }
  const profile = await ensureCurrentUserProfile().catch((error) => ({ ok: false, error: text(error?.message) }));
  if (!profile?.ok) {
    return { ok: false, error: text(profile?.error) || PROFILE_CHECK_FAILED_MESSAGE, requiresLogin: profile?.requiresLogin === true };
  }
  try {
    const data = asRecord(await callCloudFunction(callableName, payload));
    return { ok: true, data, tenantId: sessionFields(profile.user).tenantId };
  } catch (error) {
    return {
      ok: false,
      error: describeCloudShiftError(error, kind),
      code: getCloudErrorCode(error),
      outcomeUnknown: isCloudOutcomeUnknownError(error),
      tenantId: sessionFields(profile.user).tenantId,
    };
  }
}

export const SHIFT_START_UNKNOWN_MESSAGE =
  "No se sabe si el turno del empleado se inicio: revisa la conexion y vuelve a intentar. Al iniciarlo de nuevo se consulta primero el turno abierto en la nube.";
export const SHIFT_END_UNKNOWN_MESSAGE =
  "No se sabe si el turno del empleado se cerro: revisa la conexion y vuelve a intentar. Al cerrarlo de nuevo se consulta primero el turno en la nube.";

// The employee's shift the cloud has open ({ shiftId, startCashAmount }), { open: false } when it
// has none, or null when it could not be asked. The cloud holds one open shift per employee, so a
// start or an end is never doubled: one whose answer never came, or a retry the cloud refused as
// already done, is settled by this look-up.
async function cloudOpenShiftOf(employeeUid) {
  try {
    const answer = asRecord(await callCloudFunction("getShiftCashDetail", { scope: "all", forceRefresh: true }));
    const shifts = Array.isArray(answer.activeEmployeeShifts) ? answer.activeEmployeeShifts : [];
    const found = shifts.map(asRecord).find((shift) => text(shift.employeeUid) === employeeUid);
    if (found) {
      return { open: true, shiftId: text(found.shiftId), startCashAmount: roundMoney(nonNegativeAmount(found.startCashAmount) ?? 0) };
    }
    const uids = Array.isArray(answer.activeEmployeeUids) ? answer.activeEmployeeUids.map(text) : [];
    return uids.includes(employeeUid) ? null : { open: false };
  } catch (error) {
    console.warn("No se pudo consultar el turno en Cloud:", error?.message ?? error);
    return null;
  }
}

function pesosText(amount) {
  return `$${roundMoney(amount).toFixed(2)}`;
}

function writeAudit(session, type, details) {
  const actor = sessionFields(session);
  return appendOfflineAuditEntry({
    businessId: actor.tenantId,
    type,
    actorUserId: actor.userId,
    actorDisplayName: actor.username,
    actorRole: actor.role,
    details,
  }).catch((error) => {
    console.warn(AUDIT_FAILED_MESSAGE, error?.message ?? error);
  });
}

// The acting owner and the target employee of a local operation, or the message refusing it.
async function resolveLocalOwnerAndEmployee(session, employeeUid) {
  const actor = sessionFields(session);
  if (!actor.tenantId || actor.role !== "empleador") {
    return { error: LOCAL_OWNER_ONLY_MESSAGE };
  }
  const employee = await findOfflineUserById(employeeUid);
  if (!employee) {
    return { error: EMPLOYEE_NOT_FOUND_MESSAGE };
  }
  if (text(employee.businessId) !== actor.tenantId) {
    return { error: EMPLOYEE_OTHER_BUSINESS_MESSAGE };
  }
  if (lowerText(employee.role) !== "employee") {
    return { error: NOT_AN_EMPLOYEE_MESSAGE };
  }
  if ((lowerText(employee.status) || "active") !== "active") {
    return { error: EMPLOYEE_INACTIVE_MESSAGE };
  }
  return { actor, employee: withoutSecrets(employee) };
}

function withoutSecrets(account) {
  const { passwordHash, passwordSalt, ...rest } = asRecord(account);
  return rest;
}


// The owner's shift operations act as the device's stored session in the desktop-offline mode,
// whatever session the caller hands in.
// Nobody acting on a desktop-offline device stays on the local path, where it is refused.
async function resolveSession(options) {
  const given = options?.session ?? undefined;
  const session = await resolveActingSession(given);
  return session ?? (isDesktopOfflineActing(given) ? { authMode: "desktop_offline", localOnly: true } : null);
}

export async function startEmployeeShift(employeeUid, inicioCaja, options = {}) {
  const checked = checkArguments(employeeUid, inicioCaja, { needsStart: true });
  if (checked.error) {
    return { ok: false, error: checked.error };
  }
  const session = await resolveSession(options);
  if (isLocalOnly(session)) {
    return startEmployeeShiftLocal(session, checked.uid, checked.start);
  }
  const result = await runCloudOperation("start", "startEmployeeShift", { employeeUid: checked.uid, inicioCaja: checked.start });
  if (!result.ok && (result.outcomeUnknown || text(result.code).includes("failed-precondition"))) {
    const open = await cloudOpenShiftOf(checked.uid);
    const tenantId = result.tenantId || sessionFields(session).tenantId;
    if (open?.open) {
      // The device follows the shift the cloud has open, whichever start it was given.
      startShiftInOwnerView(tenantId, checked.uid, open.shiftId, open.startCashAmount);
      if (roundMoney(open.startCashAmount) === checked.start) {
        return { ok: true, alreadyStarted: true, data: { turno: { idTurno: open.shiftId, employeeUid: checked.uid, inicioCaja: open.startCashAmount } } };
      }
      return { ok: false, shiftOpen: true, error: `El empleado ya tiene un turno activo con inicio de ${pesosText(open.startCashAmount)}.` };
    }
    if (result.outcomeUnknown) {
      return { ok: false, outcomeUnknown: true, error: SHIFT_START_UNKNOWN_MESSAGE };
    }
  }
  if (!result.ok) {
    return result;
  }
  const turno = asRecord(result.data.turno);
  const start = nonNegativeAmount(turno.inicioCaja) ?? checked.start;
  // The back end checked the owner's right.
  startShiftInOwnerView(result.tenantId, checked.uid, turno.idTurno, start);
  return { ok: true, data: result.data };
}

async function startEmployeeShiftLocal(session, employeeUid, start) {
  const resolved = await resolveLocalOwnerAndEmployee(session, employeeUid);
  if (resolved.error) {
    return { ok: false, error: resolved.error };
  }
  const { actor, employee } = resolved;
  const shiftId = `LOCAL-SHIFT-${Date.now()}`;
  if (!(await writeShiftStartTogether(actor.tenantId, employeeUid, shiftId, start))) {
    return { ok: false, error: SHIFT_NOT_STORED_MESSAGE };
  }
  await writeAudit(session, "offline_shift_started", { employeeUid, inicioCaja: start, shiftId });
  return {
    ok: true,
    data: { turno: { idTurno: shiftId, employeeUid, inicioCaja: start, active: true, localOnly: true }, employee },
  };
}

export async function updateEmployeeShiftStartCash(employeeUid, inicioCaja, motivo, options = {}) {
  const checked = checkArguments(employeeUid, inicioCaja, { needsStart: true });
  if (checked.error) {
    return { ok: false, error: checked.error };
  }
  const session = await resolveSession(options);
  if (isLocalOnly(session)) {
    return updateEmployeeShiftStartCashLocal(session, checked.uid, checked.start);
  }
  const payload = { employeeUid: checked.uid, inicioCaja: checked.start, motivo: text(motivo).slice(0, MOTIVO_MAX_LENGTH) };
  const result = await runCloudOperation("startCash", "updateEmployeeShiftStartCash", payload);
  if (!result.ok) {
    return result;
  }
  const turno = asRecord(result.data.turno);
  const start = nonNegativeAmount(turno.inicioCaja) ?? checked.start;
  // The back end checked the owner's right.
  startShiftInOwnerView(result.tenantId, checked.uid, turno.idTurno, start);
  return { ok: true, data: result.data };
}

async function updateEmployeeShiftStartCashLocal(session, employeeUid, start) {
  const resolved = await resolveLocalOwnerAndEmployee(session, employeeUid);
  if (resolved.error) {
    return { ok: false, error: resolved.error };
  }
  const { actor, employee } = resolved;
  const owner = readOwnerSnapshotOpen(actor.tenantId);
  const byEmployee = cleanByEmployee(owner.byEmployee);
  if (!Object.hasOwn(byEmployee, employeeUid)) {
    return { ok: false, error: NO_SHIFT_TO_EDIT_MESSAGE };
  }
  const previous = byEmployee[employeeUid];
  const cachedId = text(readEmployeeShiftStatus(actor.tenantId, employeeUid)?.idTurno);
  const shiftId = cachedId || `LOCAL-SHIFT-${Date.now()}`;
  if (!(await writeShiftStartTogether(actor.tenantId, employeeUid, shiftId, start))) {
    return { ok: false, error: SHIFT_NOT_STORED_MESSAGE };
  }
  await writeAudit(session, "offline_shift_start_cash_updated", {
    employeeUid,
    previousAmount: previous,
    nextAmount: start,
    shiftId: cachedId,
  });
  return {
    ok: true,
    data: {
      unchanged: sameMoney(previous, start),
      turno: { employeeUid, inicioCajaAntes: previous, inicioCaja: start, active: true, localOnly: true },
      employee,
    },
  };
}

export async function endEmployeeShift(employeeUid, options = {}) {
  const checked = checkArguments(employeeUid, undefined, { needsStart: false });
  if (checked.error) {
    return { ok: false, error: checked.error };
  }
  const session = await resolveSession(options);
  if (isLocalOnly(session)) {
    return endEmployeeShiftLocal(session, checked.uid);
  }
  const result = await runCloudOperation("end", "endEmployeeShift", { employeeUid: checked.uid });
  if (!result.ok && (result.outcomeUnknown || text(result.code).includes("failed-precondition"))) {
    const open = await cloudOpenShiftOf(checked.uid);
    if (open && !open.open) {
      // Ended in the cloud (by this attempt or the one before it): the device follows.
      endShiftInOwnerView(result.tenantId || sessionFields(session).tenantId, checked.uid);
      return { ok: true, alreadyEnded: true, data: { turno: {} } };
    }
    if (result.outcomeUnknown) {
      return { ok: false, outcomeUnknown: true, error: SHIFT_END_UNKNOWN_MESSAGE };
    }
  }
  if (!result.ok) {
    return result;
  }
  endShiftInOwnerView(result.tenantId, checked.uid);
  return { ok: true, data: result.data };
}

// ---------------------------------------------------------------------------------------------
// Local end of a shift: one closure of everything the employee has open.

function ownerOf(row, fields) {
  for (const field of fields) {
    const value = text(row?.[field]);
    if (value) {
      return value;
    }
  }
  return "";
}

// Every key of one tenant in an index whose first part is the tenant, whatever type the second
// part has.
function wholeTenantRange(tenantId) {
  return IDBKeyRange.bound([tenantId], [tenantId, []]);
}

class NothingToEndError extends Error {}

function localDateKey(date) {
  const pad = (value) => String(value).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

async function endEmployeeShiftLocal(session, employeeUid) {
  const resolved = await resolveLocalOwnerAndEmployee(session, employeeUid);
  if (resolved.error) {
    return { ok: false, error: resolved.error };
  }
  const { actor, employee } = resolved;
  const tenantId = actor.tenantId;
  const ownerCache = readOwnerSnapshotOpen(tenantId);
  const byEmployee = cleanByEmployee(ownerCache.byEmployee);
  const hasOpenShift = Object.hasOwn(byEmployee, employeeUid);
  const start = hasOpenShift ? byEmployee[employeeUid] : 0;
  const closedAt = new Date();
  const closedAtIso = closedAt.toISOString();
  const closureId = `LOCAL-CAJA-EMPLEADO-${employeeUid}-${closedAt.getTime()}`;
  // The shift ends in the same transaction as its closure: a closure never leaves the shift open
  // after a restart, nor a shift closed without its closure.
  const shiftEnded = [ownerShiftEndEntry(tenantId, employeeUid), employeeShiftInactiveEntry(tenantId, employeeUid)];

  let outcome;
  try {
    // The closure, the removal of the closed sales and the closing of the employee's
    // withdrawals, custom sales and credit collections commit together or not at all: no
    // closure without its records closed, and nothing counted again by a later closure.
    outcome = await runLocalWriteTransaction(
      [
        STORES.sales,
        STORES.saleItems,
        STORES.cashClosures,
        STORES.customClosures,
        STORES.cashMovements,
        STORES.customSales,
        STORES.fiadoPayments,
        STORES.offlineSettings,
      ],
      async (tx) => {
        const salesStore = tx.objectStore(STORES.sales);
        const allSales = (await requestToPromise(salesStore.getAll())) ?? [];
        const sales = allSales.filter(
          (sale) =>
            text(sale?.kioscoId ?? sale?.tenantId) === tenantId &&
            sale.cajaCerrada !== true &&
            ownerOf(sale, ["userId", "usuarioUid"]) === employeeUid,
        );
        const movementStore = tx.objectStore(STORES.cashMovements);
        const movements = (
          (await requestToPromise(movementStore.index("byTenantCreatedAt").getAll(wholeTenantRange(tenantId)))) ?? []
        ).filter((movement) => !text(movement.closureId) && ownerOf(movement, ["usuarioUid", "userId"]) === employeeUid);
        const customStore = tx.objectStore(STORES.customSales);
        const customSales = (
          (await requestToPromise(customStore.index("byTenantCreatedAt").getAll(wholeTenantRange(tenantId)))) ?? []
        ).filter(
          (sale) =>
            sale.cajaCerradaCustom !== true &&
            (lowerText(sale.estado) || "confirmed") === "confirmed" &&
            ownerOf(sale, ["userId", "usuarioUid"]) === employeeUid,
        );
        const paymentStore = tx.objectStore(STORES.fiadoPayments);
        const payments = (
          (await requestToPromise(paymentStore.index("byBusinessCashClosed").getAll([tenantId, 0]))) ?? []
        ).filter((payment) => payment.cajaCerrada !== true && ownerOf(payment, ["usuarioUidCobro", "userId"]) === employeeUid);

        const taken = sales.length + movements.length + customSales.length + payments.length;
        if (!hasOpenShift && taken === 0) {
          throw new NothingToEndError(NOTHING_TO_END_MESSAGE);
        }
        const itemsStore = tx.objectStore(STORES.saleItems);
        const items = [];
        for (const sale of sales) {
          items.push(...((await requestToPromise(itemsStore.index("bySaleId").getAll(sale.id))) ?? []));
        }
        // The closure records are the ones the employee's own cash close would write for the
        // same day: the stock closure with its products, cost and profit, and the custom sales
        // in a custom closure of their own.
        const paymentRows = payments.map(mapLocalFiadoPaymentRow);
        const { fields: figures } = buildStockClosureFigures({ sales, payments: paymentRows, items, movements, startCash: start });
        const [customGroup] = groupCustomSales(customSales, "empleado");
        const totalEfectivo = sumMoney([figures.efectivoVentas, customGroup?.cash ?? 0]);
        const totalVirtual = sumMoney([figures.virtualEntregar, customGroup?.virtual ?? 0]);
        const retirosCaja = figures.retirosCaja;
        const montoCierreCaja = sumMoney([start, totalEfectivo, totalVirtual, -retirosCaja]);
        const result = { totalEfectivo, totalVirtual, retirosCaja, montoCierreCaja, closure: null, customClosure: null };
        await putKeptItemsIn(tx, shiftEnded);
        if (taken === 0) {
          return result;
        }
        const username = text(employee.displayName) || text(employee.username) || employeeUid;
        const dateKey = localDateKey(closedAt);
        const stockTaken = sales.length + payments.length + movements.length > 0;
        let closure = null;
        if (stockTaken || start > 0) {
          closure = {
            id: closureId,
            idCaja: closureId,
            closureKey: `${tenantId}:${employeeUid}:${closedAtIso}`,
            kioscoId: tenantId,
            tenantId,
            scopeKey: employeeUid,
            userId: employeeUid,
            usuarioUid: employeeUid,
            username,
            role: "empleado",
            closedByUid: actor.userId,
            closedByName: actor.username,
            dateKey,
            ...figures,
            total: figures.totalCaja,
            createdAt: closedAtIso,
            fechaCierre: closedAtIso,
            synced: false,
          };
          await requestToPromise(tx.objectStore(STORES.cashClosures).add(closure));
        }
        let customClosure = null;
        if (customGroup) {
          customClosure = buildCustomClosureRecord({
            id: `LOCAL-CUSTOM-CAJA-EMPLEADO-${employeeUid}-${closedAt.getTime()}`,
            tenantId,
            dateKey,
            group: { ...customGroup, username: text(customGroup.username) === employeeUid ? username : customGroup.username },
            closedByUid: actor.userId,
            closedByName: actor.username,
            createdAt: closedAtIso,
          });
          await requestToPromise(tx.objectStore(STORES.customClosures).add(customClosure));
        }
        for (const sale of sales) {
          await requestToPromise(salesStore.delete(sale.id));
        }
        for (const item of items) {
          await requestToPromise(itemsStore.delete(item.id));
        }
        for (const movement of movements) {
          await requestToPromise(movementStore.put({ ...movement, closureId, updatedAt: closedAtIso }));
        }
        for (const sale of customSales) {
          await requestToPromise(
            customStore.put({
              ...sale,
              cajaCerradaCustom: true,
              cajaCustomId: customClosure.id,
              cashClosedAt: closedAtIso,
              updatedAt: closedAtIso,
            }),
          );
        }
        for (const payment of payments) {
          await requestToPromise(paymentStore.put(closeFiadoPaymentRecord(payment, closureId, closedAtIso)));
        }
        result.customClosure = customClosure;
        result.closure = closure;
        return result;
      },
      { failureMessage: LOCAL_END_FAILED_MESSAGE, abortMessage: LOCAL_END_FAILED_MESSAGE },
    );
  } catch (error) {
    if (error instanceof NothingToEndError) {
      return { ok: false, error: NOTHING_TO_END_MESSAGE };
    }
    console.warn("No se pudo cerrar el turno local:", error?.message ?? error);
    return { ok: false, error: withStorageFullNote(LOCAL_END_FAILED_MESSAGE, error) };
  }

  placeKeptItemsLocally(shiftEnded);
  await writeAudit(session, "offline_shift_ended", { employeeUid, inicioCaja: start });
  return {
    ok: true,
    data: {
      turno: {
        employeeUid,
        inicioCaja: start,
        totalEfectivo: outcome.totalEfectivo,
        totalVirtual: outcome.totalVirtual,
        retirosCaja: outcome.retirosCaja,
        montoCierreCaja: outcome.montoCierreCaja,
        localOnly: true,
      },
      closure: outcome.closure,
      customClosure: outcome.customClosure,
      employee,
    },
  };
}

registerPanelScreens({ syncMyShiftStatusCache });
