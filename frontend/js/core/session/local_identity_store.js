// The desktop-offline identity records (business, local accounts, session, audit journal) over
// the local database, each normalized before it is stored.

import {
  addOfflineAuditEntry,
  clearOfflineSessionRecord,
  createLocalId,
  getOfflineBusinessRecord,
  getOfflineSessionRecord,
  getOfflineUserByBusinessAndLoginKey,
  getOfflineUserById,
  listOfflineUsersByBusiness,
  putOfflineBusinessRecord,
  putOfflineSessionRecord,
  putOfflineUserRecord,
} from "../storage/db.js";
import {
  buildOfflineLoginKey,
  normalizeOfflineBusinessId,
  normalizeOfflineBusinessName,
  normalizeOfflineEmail,
  normalizeOfflineLoginIdentifier,
  normalizeOfflinePlainText,
  normalizeOfflineRole,
  normalizeOfflineUsername,
} from "./local_security.js";
import { asRecord } from "../values.js";

export function buildOfflineBusinessRow(business) {
  const source = asRecord(business);
  const businessId = normalizeOfflineBusinessId(source.businessId);
  if (!businessId) {
    throw new Error("Negocio offline local invalido.");
  }
  return {
    ...source,
    businessId,
    businessName: normalizeOfflineBusinessName(source.businessName),
    ownerEmail: normalizeOfflineEmail(source.ownerEmail),
  };
}

export function buildOfflineUserRow(user) {
  const source = asRecord(user);
  const businessId = normalizeOfflineBusinessId(source.businessId);
  const email = normalizeOfflineEmail(source.email);
  const username = normalizeOfflineUsername(source.username);
  const loginKey = buildOfflineLoginKey({ email, username });
  if (!businessId || !loginKey) {
    throw new Error("Usuario offline local invalido.");
  }
  return {
    ...source,
    id: normalizeOfflinePlainText(source.id) || createLocalId("offline_user"),
    businessId,
    email,
    username,
    loginKey,
    role: normalizeOfflineRole(source.role),
    displayName: normalizeOfflinePlainText(source.displayName),
    updatedAt: source.updatedAt ?? Date.now(),
  };
}

export function getActiveOfflineBusiness() {
  return getOfflineBusinessRecord();
}

export function saveActiveOfflineBusiness(business) {
  return putOfflineBusinessRecord(buildOfflineBusinessRow(business));
}

export function listOfflineUsers(businessId) {
  return listOfflineUsersByBusiness(normalizeOfflineBusinessId(businessId));
}

export async function saveOfflineUser(user) {
  return putOfflineUserRecord(buildOfflineUserRow(user));
}

export async function findOfflineUserForLogin(businessId, identifier) {
  const business = normalizeOfflineBusinessId(businessId);
  const loginKey = buildOfflineLoginKey({ identifier });
  if (!business || !loginKey) {
    return null;
  }
  return getOfflineUserByBusinessAndLoginKey(business, normalizeOfflineLoginIdentifier(loginKey));
}

export function findOfflineUserById(userId) {
  const id = normalizeOfflinePlainText(userId);
  if (!id) {
    return Promise.resolve(null);
  }
  return getOfflineUserById(id);
}

export function getActiveOfflineSession() {
  return getOfflineSessionRecord();
}

export async function saveActiveOfflineSession(session) {
  const source = asRecord(session);
  const businessId = normalizeOfflineBusinessId(source.businessId);
  const userId = normalizeOfflinePlainText(source.userId);
  if (!businessId || !userId) {
    throw new Error("Sesion offline local invalida.");
  }
  return putOfflineSessionRecord({
    ...source,
    businessId,
    userId,
    userRole: normalizeOfflineRole(source.userRole),
    userDisplayName: normalizeOfflinePlainText(source.userDisplayName),
    updatedAt: source.updatedAt ?? Date.now(),
  });
}

export function clearActiveOfflineSession() {
  return clearOfflineSessionRecord();
}

export async function appendOfflineAuditEntry(entry) {
  const source = asRecord(entry);
  const businessId = normalizeOfflineBusinessId(source.businessId);
  if (!businessId) {
    throw new Error("Evento de auditoria offline invalido.");
  }
  return addOfflineAuditEntry({ ...source, businessId });
}
