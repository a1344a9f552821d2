// Who sells and in which shift, settled once when a charge starts.
//
// An employee's kept shift decides whether she may sell without the cloud, and marks the sales
// she makes so. The charge reads it here once into a plain record and hands that record along;
// every later write to her kept shift (the emergency start, the cloud's refresh, the marks after
// the cloud's answer) goes through this module, at the moment the charge reaches it.

import {
  ensureEmployeeEmergencyOfflineShiftStart,
  getEmployeeOfflineShiftState,
  markEmployeeShiftCacheActive,
  markEmployeeShiftCacheInactive,
  syncMyShiftStatusCache,
} from "../shifts/shifts.js";

/**
 * The seller of a charge: { session, isEmployee, shift, maySellOffline, emergencyStart }.
 * `shift` is an employee's kept shift ({ active, emergency, inicioCaja, idTurno }), null for an
 * owner and on a desktop-offline device, where no shift decides a sale. `maySellOffline`: an
 * owner always, an employee while her shift is active. `emergencyStart`: the answer of the
 * emergency shift this charge started, null while none was asked for.
 */
export function settleSaleSeller(session, facts) {
  const asksShift = facts.isEmployee && !facts.desktopOffline;
  const shift = asksShift ? getEmployeeOfflineShiftState(session) : null;
  return {
    session,
    isEmployee: facts.isEmployee,
    shift,
    maySellOffline: !asksShift || shift.active,
    emergencyStart: null,
  };
}

// A record is the charge's own only when settled for the session the charge acts as.
export function sellerOfSession(seller, session, facts) {
  return seller && seller.session === session ? seller : settleSaleSeller(session, facts);
}

/**
 * Starts the emergency shift of an employee who has none, once per charge; answers the start's
 * own answer ({ ok, inicioCaja, automatic } or { ok: false, error }). Her record then holds the
 * shift the start left.
 */
export async function startSellerEmergencyShift(seller) {
  if (seller.emergencyStart) {
    return seller.emergencyStart;
  }
  const started = await ensureEmployeeEmergencyOfflineShiftStart(seller.session);
  seller.emergencyStart = started;
  if (started?.ok) {
    seller.shift = getEmployeeOfflineShiftState(seller.session);
    seller.maySellOffline = true;
  }
  return started;
}

// The writes after settling: the record is her shift as the charge settled it, and after the
// cloud's answer nothing reads it again.

/** Before an employee's cloud sale: her kept shift as the cloud has it now. Never fails. */
export async function refreshSellerShift(seller) {
  if (seller.isEmployee) {
    await syncMyShiftStatusCache(seller.session).catch(() => null);
  }
}

/** The cloud took an employee's sale: her shift is open. */
export async function confirmSellerShift(seller) {
  if (seller.isEmployee) {
    await markEmployeeShiftCacheActive(seller.session, "", 0);
  }
}

/** The cloud refused an employee's sale since her shift was not started: her shift is closed. */
export async function closeSellerShift(seller) {
  if (seller.isEmployee) {
    await markEmployeeShiftCacheInactive(seller.session);
  }
}
