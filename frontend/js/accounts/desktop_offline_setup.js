// Sets up a desktop-offline business and its owner on a device that has none, then signs the
// owner in. The business record and the owner account are written in one transaction, so a
// failure never leaves a business that nobody can sign in to.

import { characterCount } from "../core/characters.js";
import { STORES } from "../core/config.js";
import {
  OFFLINE_BUSINESS_RECORD_ID,
  OFFLINE_SESSION_RECORD_ID,
  createLocalId,
  requestToPromise,
  runLocalWriteTransaction,
} from "../core/storage/db.js";
import { buildOfflineBusinessRow, buildOfflineUserRow, getActiveOfflineBusiness } from "../core/session/local_identity_store.js";
import { signInWithLocalCredentials, withoutSecrets } from "./local_auth_provider.js";
import {
  OFFLINE_PASSWORD_MIN_LENGTH,
  buildOfflineLoginKey,
  createOfflinePasswordCredentials,
  normalizeOfflineBusinessName,
  normalizeOfflineEmail,
  normalizeOfflinePlainText,
} from "../core/session/local_security.js";

export const OFFLINE_SETUP_MISSING_NAME_MESSAGE = "Ingresa el nombre del negocio.";
export const OFFLINE_SETUP_MISSING_EMAIL_MESSAGE = "Ingresa el email del empleador.";
export const OFFLINE_SETUP_PASSWORDS_DIFFER_MESSAGE = "Las contrasenas locales no coinciden.";
export const OFFLINE_SETUP_SAVE_FAILED_MESSAGE = "No se pudo guardar el negocio offline en este dispositivo.";
export const OFFLINE_SETUP_BUSINESS_EXISTS_MESSAGE =
  "Este dispositivo ya tiene un negocio configurado. Inicia sesion con la cuenta del empleador.";

class BusinessAlreadySetUpError extends Error {}

export function buildOfflinePasswordLengthMessage(minimum = OFFLINE_PASSWORD_MIN_LENGTH) {
  return `La contrasena local debe tener al menos ${minimum} caracteres.`;
}

function normalizeCategories(categories) {
  if (!Array.isArray(categories)) {
    return [];
  }
  const seen = new Set();
  for (const category of categories) {
    const text = String(category ?? "").trim();
    if (text) {
      seen.add(text);
    }
  }
  return [...seen];
}

export async function runDesktopOfflineBusinessSetup({
  businessName,
  ownerEmail,
  ownerDisplayName,
  password,
  passwordConfirmation,
  businessTypeId,
  businessTypeLabel,
  categories,
} = {}) {
  const name = normalizeOfflineBusinessName(businessName);
  const email = normalizeOfflineEmail(ownerEmail);
  const displayName = normalizeOfflinePlainText(ownerDisplayName);
  if (!name) {
    throw new Error(OFFLINE_SETUP_MISSING_NAME_MESSAGE);
  }
  if (!email) {
    throw new Error(OFFLINE_SETUP_MISSING_EMAIL_MESSAGE);
  }
  const secret = password === undefined || password === null ? "" : String(password);
  if (characterCount(secret) < OFFLINE_PASSWORD_MIN_LENGTH) {
    throw new Error(buildOfflinePasswordLengthMessage());
  }
  if (secret !== String(passwordConfirmation ?? "")) {
    throw new Error(OFFLINE_SETUP_PASSWORDS_DIFFER_MESSAGE);
  }

  // Answered before the slow password hash; the write below checks again in its transaction.
  if (String((await getActiveOfflineBusiness())?.businessId ?? "").trim()) {
    throw new Error(OFFLINE_SETUP_BUSINESS_EXISTS_MESSAGE);
  }

  const businessId = createLocalId("offline_business").replace(/\s+/g, "").slice(0, 120);
  const business = {
    ...buildOfflineBusinessRow({
      businessId,
      businessName: name,
      ownerEmail: email,
      categories: normalizeCategories(categories),
      businessTypeId: String(businessTypeId ?? "").trim(),
      businessTypeLabel: String(businessTypeLabel ?? "").trim(),
    }),
    id: OFFLINE_BUSINESS_RECORD_ID,
    savedAt: Date.now(),
  };

  const loginKey = buildOfflineLoginKey({ email });
  const credentials = await createOfflinePasswordCredentials({ businessId, loginKey, password: secret });
  const now = Date.now();
  const owner = buildOfflineUserRow({
    id: `offline_owner_${businessId}`,
    businessId,
    role: "owner",
    email,
    username: email.slice(0, 80),
    displayName: displayName || name || "Owner",
    ...credentials,
    status: "active",
    canCreateProducts: true,
    canEditProducts: true,
    canViewStock: true,
    isOwner: true,
    createdAt: now,
    updatedAt: now,
  });

  // Both rows, and the removal of any earlier local session, commit together or not at all.
  // A business already on the device (set up before, or by a parallel set-up on another page)
  // is never replaced: its owner and records would be orphaned.
  try {
    await runLocalWriteTransaction(
      [STORES.offlineBusiness, STORES.offlineUsers, STORES.offlineSession],
      async (transaction) => {
        const businessStore = transaction.objectStore(STORES.offlineBusiness);
        const existing = await requestToPromise(businessStore.get(OFFLINE_BUSINESS_RECORD_ID));
        if (String(existing?.businessId ?? "").trim()) {
          throw new BusinessAlreadySetUpError(OFFLINE_SETUP_BUSINESS_EXISTS_MESSAGE);
        }
        await requestToPromise(businessStore.put(business));
        await requestToPromise(transaction.objectStore(STORES.offlineUsers).put(owner));
        await requestToPromise(transaction.objectStore(STORES.offlineSession).delete(OFFLINE_SESSION_RECORD_ID));
      },
      { failureMessage: OFFLINE_SETUP_SAVE_FAILED_MESSAGE, abortMessage: OFFLINE_SETUP_SAVE_FAILED_MESSAGE },
    );
  } catch (error) {
    if (error instanceof BusinessAlreadySetUpError) {
      throw error;
    }
    console.warn("No se pudo guardar el negocio offline:", error?.message ?? error);
    throw new Error(OFFLINE_SETUP_SAVE_FAILED_MESSAGE);
  }

  const result = await signInWithLocalCredentials({ identifier: email, password: secret, expectedRole: "owner" });
  return { ...result, business, owner: withoutSecrets(owner) };
}
