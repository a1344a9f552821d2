// Who is acting. In the desktop-offline mode the person at work is the device's stored local
// session and its account as stored now (active, of this business, with its role and
// permissions), never the page's in-memory copy nor a session a caller hands in: page code can
// replace either. A session handed in is accepted only when it names the stored one, and then
// the stored account's role and permissions stand. Cloud sessions are the signed-in cloud user,
// whose rights the back end checks.

import { getCurrentSession } from "./auth.js";
import { findOfflineUserById, getActiveOfflineBusiness, getActiveOfflineSession } from "./local_identity_store.js";
import { normalizeOfflineUsername } from "./local_security.js";
import { isLocalOnlySession } from "./plan_runtime.js";
import { isDesktopOfflineMode } from "./runtime_mode.js";
import { text } from "../values.js";

export const OFFLINE_BUSINESS_MISMATCH_MESSAGE =
  "La sesion local no pertenece al negocio configurado en modo offline. Inicia sesion nuevamente.";
export const OFFLINE_USER_NOT_FOUND_MESSAGE = "El usuario de la sesion local ya no existe. Inicia sesion nuevamente.";
export const OFFLINE_USER_INACTIVE_MESSAGE = "Este usuario fue desactivado. Solicita al empleador que revise su acceso.";

// An employee's account keeps its name twice: as the owner wrote it (displayName) and as a
// lower-cased copy for signing in (username). The person is named as written, so her own
// records and the owner's records of her (a close of her box) spell her alike; any other
// username (the owner's e-mail) stays what it is.
function givenUsername(account) {
  const written = text(account.displayName);
  const stored = text(account.username);
  return written && stored && stored === normalizeOfflineUsername(written) ? written : stored;
}

// The panel's user record of the desktop-offline mode, from the stored business, session and
// account.
export function buildDesktopOfflinePanelUser(business, session, account) {
  const b = business ?? {};
  const s = session ?? {};
  const a = account ?? {};
  const rawRole = (text(a.role) || text(s.userRole) || text(s.role) || "employee").toLowerCase();
  const owner = rawRole === "owner";
  const role = owner ? "empleador" : "empleado";
  const displayName =
    text(a.displayName) || text(s.userDisplayName) || text(s.displayName) || text(b.businessName) || "Usuario offline";
  const businessId = text(s.businessId) || text(b.businessId);
  const canCreate = owner || a.canCreateProducts === true || a.puedeCrearProductos === true;
  const canEdit = owner || a.canEditProducts === true || a.puedeEditarProductos === true;
  const canView = owner || !(a.canViewStock === false || a.puedeVerStock === false);
  const typeId = text(b.businessTypeId) || text(b.tipoNegocioId);
  const userId = text(s.userId);
  return {
    uid: userId,
    id: userId,
    userId,
    role,
    tipo: role,
    displayName,
    username: givenUsername(a) || text(s.userName) || text(s.userDisplayName) || displayName,
    email: text(a.email) || text(s.userEmail) || text(s.email) || text(b.ownerEmail),
    tenantId: businessId,
    kioscoId: businessId,
    businessId,
    businessTypeId: typeId,
    tipoNegocioId: typeId,
    businessTypeLabel: text(b.businessTypeLabel) || text(b.tipoNegocioLabel),
    localOnly: true,
    estado: "activo",
    puedeCrearProductos: canCreate,
    canCreateProducts: canCreate,
    puedeEditarProductos: canEdit,
    canEditProducts: canEdit,
    puedeVerStock: canView,
    canViewStock: canView,
    authMode: "desktop_offline",
  };
}

// The first failing check of a stored session, or null when it may act.
export function checkDesktopOfflineSession(business, session, account) {
  const businessId = text(business?.businessId);
  if (!businessId || !text(session?.businessId) || businessId !== text(session.businessId)) {
    return { reason: "business_mismatch", message: OFFLINE_BUSINESS_MISMATCH_MESSAGE };
  }
  if (!account || text(account.businessId) !== businessId) {
    return { reason: "user_not_found", message: OFFLINE_USER_NOT_FOUND_MESSAGE };
  }
  if ((text(account.status) || "active").toLowerCase() !== "active") {
    return { reason: "user_inactive", message: OFFLINE_USER_INACTIVE_MESSAGE };
  }
  return null;
}

// The stored local session as it stands now: { user } (the panel user record), or null when the
// device has no valid session.
export async function readStoredLocalActor() {
  const [business, session] = await Promise.all([getActiveOfflineBusiness(), getActiveOfflineSession()]);
  if (!text(business?.businessId) || !text(session?.userId)) {
    return null;
  }
  const account = await findOfflineUserById(session.userId);
  if (checkDesktopOfflineSession(business, session, account)) {
    return null;
  }
  return buildDesktopOfflinePanelUser(business, session, account);
}

function currentSessionOrNull() {
  try {
    return getCurrentSession();
  } catch {
    return null;
  }
}

function namesStoredActor(given, stored) {
  const userId = text(given.userId) || text(given.uid) || text(given.id);
  const tenantId = text(given.tenantId) || text(given.kioscoId) || text(given.businessId);
  return userId === stored.userId && (!tenantId || tenantId === stored.tenantId);
}

// What the page says: the runtime-mode key of local storage or the caller's marks. Page code can
// set either; a device whose database holds a valid local session is in the desktop-offline mode
// whatever they say (actsOnDesktopOffline, resolveActingSession).
export function isDesktopOfflineActing(given) {
  return isDesktopOfflineMode() || isLocalOnlySession(given ?? currentSessionOrNull());
}

// The stored local session, or null. When the page says the cloud mode, a database that cannot
// be read leaves it to the cloud, whose back end checks every right.
async function storedActorUnlessUnreadable(markedOffline) {
  try {
    return await readStoredLocalActor();
  } catch (error) {
    if (markedOffline) {
      throw error;
    }
    return null;
  }
}

/** Whether an operation acts in the desktop-offline mode: the page says so, or the database holds a valid local session. */
export async function actsOnDesktopOffline(given) {
  const markedOffline = isDesktopOfflineActing(given ?? undefined);
  return markedOffline || (await storedActorUnlessUnreadable(false)) !== null;
}

// The session an operation acts as; `given` is the caller's (undefined: none handed in; null: no
// session at all). Null when nobody may act: no valid stored session, or a handed-in session that
// is not the stored one.
export async function resolveActingSession(given) {
  if (given === null) {
    return null;
  }
  const handed = given && typeof given === "object" ? given : null;
  const markedOffline = isDesktopOfflineActing(handed);
  // A database that cannot be read fails the operation as its own reads would.
  const stored = await storedActorUnlessUnreadable(markedOffline);
  if (!stored) {
    return markedOffline ? null : handed ?? currentSessionOrNull();
  }
  if (handed && !namesStoredActor(handed, stored)) {
    return null;
  }
  return stored;
}

export function isActingOwner(session) {
  return (text(session?.role) || text(session?.tipo)).toLowerCase() === "empleador";
}
