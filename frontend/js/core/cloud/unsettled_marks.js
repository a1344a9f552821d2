// Marks of cloud operations whose answer never came (a payment, a withdrawal, a close): kept on
// the device so that the next press asks the cloud about the same operation instead of sending
// a second one.
// A mark that cannot be read is no mark; one that cannot be written is said in the console only,
// since the operation itself already told the person its outcome is unknown.

export function readUnsettledMark(key, isMark) {
  try {
    const value = JSON.parse(globalThis.localStorage?.getItem(key) ?? "null");
    return value && typeof value === "object" && isMark(value) ? value : null;
  } catch {
    return null;
  }
}

// `what` names the operation in the console's warning ("el cierre de caja").
export function writeUnsettledMark(key, value, what) {
  try {
    if (value) {
      globalThis.localStorage?.setItem(key, JSON.stringify(value));
    } else {
      globalThis.localStorage?.removeItem(key);
    }
  } catch (error) {
    console.warn(`No se pudo guardar ${what} en curso:`, error?.message ?? error);
  }
}

// How long after it was sent an operation without an answer may still be carried out by the back
// end: the call's own wait (70 s at most) and the back end's run after it. Until then a look-up
// that does not find it proves nothing; after it, not found means not done.
export const UNSETTLED_ATTEMPT_MAY_LAND_MS = 180000;

export function unsettledAttemptMayStillLand(mark, now = Date.now()) {
  const startedAt = Number(mark?.startedAt);
  return Number.isFinite(startedAt) && now - startedAt < UNSETTLED_ATTEMPT_MAY_LAND_MS;
}
