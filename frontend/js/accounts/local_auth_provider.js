// Sign-in with local credentials in the desktop-offline mode. Wrong input never throws: the
// answer is { ok: false, error } with the message to show.

import {
  findOfflineUserForLogin,
  getActiveOfflineBusiness,
} from "../core/session/local_identity_store.js";
import { startLocalSession } from "../core/session/local_session.js";
import {
  hashOfflinePassword,
  isKnownOfflinePasswordHashVersion,
  normalizeOfflineBusinessId,
  normalizeOfflineEmail,
  normalizeOfflinePasswordHashVersion,
  normalizeOfflinePlainText,
  normalizeOfflineRole,
} from "../core/session/local_security.js";
import {
  inspectOfflineLoginAttempt,
  registerOfflineLoginBlocked,
  registerOfflineLoginFailure,
  registerOfflineLoginSuccess,
} from "./offline_login_guard.js";
import { offlineHashesMatch } from "../core/session/local_security.js";

export const OFFLINE_NO_BUSINESS_MESSAGE =
  "Este dispositivo todavia no tiene un negocio configurado. Primero completa la configuracion del negocio offline.";
export const OFFLINE_MISSING_CREDENTIALS_MESSAGE = "Completa el usuario o email y la contrasena local.";
export const OFFLINE_WRONG_CREDENTIALS_MESSAGE = "El usuario/email o la contrasena son incorrectos.";
export const OFFLINE_INACTIVE_USER_MESSAGE =
  "Este usuario esta desactivado. Solicita al empleador que revise su acceso.";
export const OFFLINE_NO_PASSWORD_MESSAGE =
  "Este usuario no tiene una contrasena local configurada. El empleador debe asignarle una desde Configuracion.";
export const OFFLINE_EMPLOYEE_CREDENTIALS_MESSAGE =
  "Estas credenciales pertenecen a un empleado. Usa el panel de empleados.";
export const OFFLINE_OWNER_CREDENTIALS_MESSAGE =
  "Estas credenciales no pertenecen a un empleado. Usa el panel del empleador.";
export const OFFLINE_UNKNOWN_HASH_VERSION_MESSAGE =
  "La contrasena local de esta cuenta tiene un formato que esta version del programa no reconoce. Actualiza el programa o pide al empleador que le asigne una nueva contrasena.";

export function buildOfflineLockoutMessage(retryAfterSeconds) {
  const minutes = Math.max(1, Math.ceil(Number(retryAfterSeconds || 0) / 60));
  return `Demasiados intentos fallidos. Intenta nuevamente en ${minutes === 1 ? "1 minuto" : `${minutes} minutos`}.`;
}

function wrongCredentials(failure) {
  if (failure?.locked) {
    return { ok: false, error: buildOfflineLockoutMessage(failure.retryAfterSeconds) };
  }
  return { ok: false, error: OFFLINE_WRONG_CREDENTIALS_MESSAGE };
}

export function buildOfflineSessionRecord(business, user) {
  const isOwner = normalizeOfflineRole(user.role) === "owner";
  const now = Date.now();
  return {
    businessId: normalizeOfflineBusinessId(business?.businessId) || normalizeOfflineBusinessId(user.businessId),
    userId: normalizeOfflinePlainText(user.id),
    userRole: isOwner ? "owner" : "employee",
    userDisplayName: normalizeOfflinePlainText(user.displayName),
    userEmail: normalizeOfflineEmail(user.email),
    userName: String(user.username ?? ""),
    authMode: "desktop_offline",
    canCreateProducts: isOwner || user.canCreateProducts === true,
    canEditProducts: isOwner || user.canEditProducts === true,
    canViewStock: isOwner || user.canViewStock !== false,
    createdAt: now,
    updatedAt: now,
  };
}

export async function signInWithLocalCredentials({ identifier, password, expectedRole } = {}) {
  const business = await getActiveOfflineBusiness();
  const businessId = normalizeOfflineBusinessId(business?.businessId);
  if (!businessId) {
    return { ok: false, error: OFFLINE_NO_BUSINESS_MESSAGE };
  }
  const typed = String(identifier ?? "").trim().toLowerCase();
  const secret = password === undefined || password === null ? "" : String(password);
  if (!typed || !secret) {
    return { ok: false, error: OFFLINE_MISSING_CREDENTIALS_MESSAGE };
  }

  const guard = await inspectOfflineLoginAttempt({ businessId, identifier: typed });
  if (guard.locked) {
    await registerOfflineLoginBlocked(guard);
    return { ok: false, error: buildOfflineLockoutMessage(guard.retryAfterSeconds) };
  }

  const user = await findOfflineUserForLogin(businessId, typed);
  if (!user) {
    return wrongCredentials(await registerOfflineLoginFailure(guard, { reason: "user_not_found" }));
  }
  const status = String(user.status ?? "active").trim().toLowerCase() || "active";
  if (status !== "active") {
    await registerOfflineLoginFailure(guard, { reason: "user_inactive", userId: user.id });
    return { ok: false, error: OFFLINE_INACTIVE_USER_MESSAGE };
  }
  if (!user.passwordSalt || !user.passwordHash) {
    await registerOfflineLoginFailure(guard, { reason: "credentials_not_configured", userId: user.id });
    return { ok: false, error: OFFLINE_NO_PASSWORD_MESSAGE };
  }
  // An account written by a later version of the program (or a damaged restore) cannot be
  // verified here: a clear answer instead of a failure of the hashing.
  const hashVersion = normalizeOfflinePasswordHashVersion(user.passwordHashVersion);
  if (!isKnownOfflinePasswordHashVersion(hashVersion)) {
    await registerOfflineLoginFailure(guard, { reason: "unsupported_password_hash_version", userId: user.id });
    return { ok: false, error: OFFLINE_UNKNOWN_HASH_VERSION_MESSAGE };
  }
  const computed = await hashOfflinePassword({
    businessId,
    loginKey: user.loginKey || typed,
    password: secret,
    salt: user.passwordSalt,
    version: hashVersion,
  });
  if (!offlineHashesMatch(computed, user.passwordHash)) {
    return wrongCredentials(await registerOfflineLoginFailure(guard, { reason: "invalid_password", userId: user.id }));
  }

  const accountRole = normalizeOfflineRole(user.role || "employee");
  const expected = String(expectedRole ?? "").trim().toLowerCase();
  if (expected && expected !== accountRole) {
    return {
      ok: false,
      error: expected === "owner" ? OFFLINE_EMPLOYEE_CREDENTIALS_MESSAGE : OFFLINE_OWNER_CREDENTIALS_MESSAGE,
    };
  }

  // The success is registered first: a lock set meanwhile by a parallel attempt still refuses.
  const success = await registerOfflineLoginSuccess(guard, { userId: user.id, role: accountRole });
  if (success?.locked) {
    return { ok: false, error: buildOfflineLockoutMessage(success.retryAfterSeconds) };
  }
  const session = await startLocalSession(buildOfflineSessionRecord(business, user));
  return { ok: true, user: withoutSecrets(user), session, business };
}

// What the pages may hold of an account: never its hash or salt.
export function withoutSecrets(user) {
  if (!user || typeof user !== "object") {
    return user;
  }
  const { passwordHash, passwordSalt, ...rest } = user;
  return rest;
}
