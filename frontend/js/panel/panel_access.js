// Who may do what in the open panel. Every predicate reads the session user record; a missing
// user may do nothing, and a permission counts only when it is exactly true.

import { canSessionUseCloudSync } from "../core/cloud/cloud_sync_policy.js";
import { panelState } from "./panel_state.js";

export function isEmployerRole(role) {
  return String(role ?? "").trim().toLowerCase() === "empleador";
}

function currentUser() {
  return panelState.currentUser;
}

function isOwnerUser(user) {
  return isEmployerRole(user?.role ?? user?.tipo);
}

export function canCurrentUserCreateProducts() {
  const user = currentUser();
  return Boolean(user) && (isOwnerUser(user) || user.canCreateProducts === true || user.puedeCrearProductos === true);
}

export function canCurrentUserEditProducts() {
  const user = currentUser();
  return Boolean(user) && (isOwnerUser(user) || user.canEditProducts === true || user.puedeEditarProductos === true);
}

export function canCurrentUserSeeStock() {
  const user = currentUser();
  return Boolean(user) && (isOwnerUser(user) || user.canViewStock === true || user.puedeVerStock === true);
}

export function isCurrentUserOwner() {
  return isOwnerUser(currentUser());
}

// The session may use the cloud synchronisation (not desktop-offline).
export function canCurrentSessionUseCloudSync() {
  return canSessionUseCloudSync(currentUser());
}

export function isCurrentSessionLocalOnly() {
  return String(currentUser()?.authMode ?? "").trim().toLowerCase() === "desktop_offline";
}
