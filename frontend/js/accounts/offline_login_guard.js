// Lockout of local sign-in after repeated failures, per business and typed identifier, and the
// login entries of the local audit journal. The identifier itself is never stored: its
// fingerprint names the guard row and stands in the audit details.

import { getOfflineSettingRecord, updateOfflineSettingRecord } from "../core/storage/db.js";
import { appendOfflineAuditEntry } from "../core/session/local_identity_store.js";
import { hashOfflineLoginIdentifier, normalizeOfflineBusinessId, normalizeOfflineText } from "../core/session/local_security.js";
import { asRecord } from "../core/values.js";

export const MAX_FAILED_ATTEMPTS = 5;
export const ATTEMPT_WINDOW_MS = 300000;
export const LOCK_DURATION_MS = 600000;

const GUARD_SETTING_PREFIX = "offline_login_guard";

function numberOrZero(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

export function buildOfflineLoginGuardSettingId(businessId, identifierFingerprint) {
  return [GUARD_SETTING_PREFIX, businessId, identifierFingerprint].join("::");
}

// A failure to write an audit entry never changes the answer of a sign-in.
export async function writeOfflineLoginAudit({ businessId, type, actorUserId, actorRole, details }) {
  try {
    await appendOfflineAuditEntry({
      businessId,
      type: normalizeOfflineText(type) || "offline_login_event",
      actorUserId: normalizeOfflineText(actorUserId),
      actorRole: normalizeOfflineText(actorRole, { lowercase: true }),
      details: details && typeof details === "object" ? details : {},
    });
  } catch (error) {
    console.warn("No se pudo registrar auditoria del login offline.", error?.message ?? error);
  }
}

async function buildContext(input) {
  const source = asRecord(input);
  if (source.settingId && source.identifierFingerprint && source.businessId) {
    return source;
  }
  const businessId = normalizeOfflineBusinessId(source.businessId);
  const identifierFingerprint = await hashOfflineLoginIdentifier({ businessId, identifier: source.identifier });
  return {
    businessId,
    identifierFingerprint,
    settingId: buildOfflineLoginGuardSettingId(businessId, identifierFingerprint),
  };
}

function lockState(state, now) {
  const lockedUntil = numberOrZero(state?.lockedUntil);
  const locked = lockedUntil > now;
  return { locked, retryAfterSeconds: locked ? Math.max(1, Math.ceil((lockedUntil - now) / 1000)) : 0 };
}

export async function inspectOfflineLoginAttempt(input) {
  const context = await buildContext(input);
  const state = (await getOfflineSettingRecord(context.settingId)) ?? null;
  const { locked, retryAfterSeconds } = lockState(state, Date.now());
  return { ...context, state, locked, retryAfterSeconds };
}

// The count and the lock move in one read-write transaction on the guard row, read afresh there:
// parallel attempts, from this page or another, each add their own failure, and a lock set by
// one of them is never cleared by a later one.
export async function registerOfflineLoginFailure(input, { reason = "", userId = "" } = {}) {
  const context = await buildContext(input);
  let outcome = null;
  await updateOfflineSettingRecord(context.settingId, (state) => {
    const now = Date.now();
    const current = lockState(state, now);
    if (current.locked) {
      outcome = { alreadyLocked: true, locked: true, retryAfterSeconds: current.retryAfterSeconds, count: MAX_FAILED_ATTEMPTS, lockedUntil: numberOrZero(state?.lockedUntil) };
      return null;
    }
    const windowStartedAt = numberOrZero(state?.windowStartedAt);
    const windowHolds = windowStartedAt > 0 && now - windowStartedAt <= ATTEMPT_WINDOW_MS;
    const count = (windowHolds ? numberOrZero(state?.failedCount) : 0) + 1;
    const windowStart = windowHolds ? windowStartedAt : now;
    const locked = count >= MAX_FAILED_ATTEMPTS;
    const lockedUntil = locked ? now + LOCK_DURATION_MS : 0;
    outcome = { alreadyLocked: false, locked, retryAfterSeconds: locked ? LOCK_DURATION_MS / 1000 : 0, count, lockedUntil };
    return {
      failedCount: locked ? 0 : count,
      windowStartedAt: locked ? 0 : windowStart,
      lockedUntil,
      lastFailedAt: now,
      updatedAt: now,
    };
  });
  let type = "offline_login_failed";
  if (outcome.alreadyLocked) {
    type = "offline_login_blocked";
  } else if (outcome.locked) {
    type = "offline_login_locked";
  }
  await writeOfflineLoginAudit({
    businessId: context.businessId,
    type,
    actorUserId: userId,
    details: {
      identifierFingerprint: context.identifierFingerprint,
      reason,
      failedCount: outcome.count,
      lockedUntil: outcome.lockedUntil,
    },
  });
  return {
    locked: outcome.locked,
    retryAfterSeconds: outcome.retryAfterSeconds,
    remainingAttempts: Math.max(0, MAX_FAILED_ATTEMPTS - outcome.count),
  };
}

// A success clears the guard unless a parallel attempt locked the identifier after this one was
// inspected; then the lock holds and the answer says so ({ locked, retryAfterSeconds }).
export async function registerOfflineLoginSuccess(input, { userId = "", role = "" } = {}) {
  const context = await buildContext(input);
  let blocked = null;
  await updateOfflineSettingRecord(context.settingId, (state) => {
    const now = Date.now();
    const current = lockState(state, now);
    if (current.locked) {
      blocked = { retryAfterSeconds: current.retryAfterSeconds, lockedUntil: numberOrZero(state?.lockedUntil) };
      return null;
    }
    return { failedCount: 0, windowStartedAt: 0, lockedUntil: 0, lastSuccessAt: now, updatedAt: now };
  });
  if (blocked) {
    await writeOfflineLoginAudit({
      businessId: context.businessId,
      type: "offline_login_blocked",
      actorUserId: userId,
      details: { identifierFingerprint: context.identifierFingerprint, lockedUntil: blocked.lockedUntil },
    });
    return { locked: true, retryAfterSeconds: blocked.retryAfterSeconds };
  }
  await writeOfflineLoginAudit({
    businessId: context.businessId,
    type: "offline_login_succeeded",
    actorUserId: userId,
    actorRole: role,
    details: { identifierFingerprint: context.identifierFingerprint },
  });
  return { locked: false, retryAfterSeconds: 0 };
}

export async function registerOfflineLoginBlocked(input) {
  const context = await buildContext(input);
  await writeOfflineLoginAudit({
    businessId: context.businessId,
    type: "offline_login_blocked",
    details: { identifierFingerprint: context.identifierFingerprint, lockedUntil: numberOrZero(context.state?.lockedUntil) },
  });
}
