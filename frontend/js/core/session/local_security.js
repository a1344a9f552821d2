// Normalization of the identity texts of local accounts, and the digests that protect local
// passwords and the identifiers typed at sign-in. Everything here is pure apart from Web Crypto.

export const OFFLINE_PASSWORD_HASH_V1 = "sha256_v1";
// Accounts created by this program are hashed with PBKDF2 so that a copied database or backup
// cannot be brute-forced at the speed of plain SHA-256. Accounts stored or restored with the
// earlier version keep verifying with it.
export const OFFLINE_PASSWORD_HASH_V2 = "pbkdf2_sha256_v2";
export const CURRENT_OFFLINE_PASSWORD_HASH_VERSION = OFFLINE_PASSWORD_HASH_V2;
export const OFFLINE_PASSWORD_PBKDF2_ITERATIONS = 600000;
export const OFFLINE_PASSWORD_MIN_LENGTH = 6;

const HASH_FAILED = "No se pudo generar el hash local de contrasena.";
const IDENTIFIER_FAILED = "No se pudo proteger el identificador local.";
const NO_WEB_CRYPTO = "Web Crypto no esta disponible para generar el hash local.";

export function normalizeOfflineText(value, { lowercase = false, maxLength = 0 } = {}) {
  let text = value === undefined || value === null ? "" : String(value);
  text = text.replace(/\s+/g, " ").trim();
  if (lowercase) {
    text = text.toLowerCase();
  }
  if (maxLength > 0 && text.length > maxLength) {
    text = text.slice(0, maxLength);
  }
  return text;
}

export function normalizeOfflineEmail(value) {
  return normalizeOfflineText(value, { lowercase: true, maxLength: 160 });
}

export function normalizeOfflineUsername(value) {
  return normalizeOfflineText(value, { lowercase: true, maxLength: 80 });
}

export function normalizeOfflineRole(value) {
  return normalizeOfflineText(value, { lowercase: true, maxLength: 32 }) === "owner" ? "owner" : "employee";
}

export function normalizeOfflineBusinessId(value) {
  return normalizeOfflineText(value, { maxLength: 120 });
}

export function normalizeOfflineLoginIdentifier(value) {
  return normalizeOfflineText(value, { lowercase: true, maxLength: 160 });
}

// Account ids, display names and salts.
export function normalizeOfflinePlainText(value) {
  return normalizeOfflineText(value, { maxLength: 120 });
}

export function normalizeOfflineBusinessName(value) {
  return normalizeOfflineText(value, { maxLength: 160 });
}

export function buildOfflineLoginKey({ identifier, email, username } = {}) {
  return (
    normalizeOfflineLoginIdentifier(identifier) ||
    normalizeOfflineEmail(email) ||
    normalizeOfflineUsername(username)
  );
}

function randomHex(digits) {
  let text = "";
  while (text.length < digits) {
    text += Math.floor(Math.random() * 0x100000000)
      .toString(16)
      .padStart(8, "0");
  }
  return text.slice(0, digits);
}

export function createOfflinePasswordSalt() {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) {
    return uuid.replace(/-/g, "");
  }
  return `${Date.now()}${randomHex(16)}`;
}

function subtleCrypto() {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle || typeof subtle.digest !== "function") {
    throw new Error(NO_WEB_CRYPTO);
  }
  return subtle;
}

function toHex(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

async function sha256Hex(text) {
  const subtle = subtleCrypto();
  return toHex(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
}

async function pbkdf2Hex(password, saltText) {
  const subtle = subtleCrypto();
  const encoder = new TextEncoder();
  const key = await subtle.importKey("raw", encoder.encode(password), "PBKDF2", false, ["deriveBits"]);
  const bits = await subtle.deriveBits(
    { name: "PBKDF2", hash: "SHA-256", salt: encoder.encode(saltText), iterations: OFFLINE_PASSWORD_PBKDF2_ITERATIONS },
    key,
    256,
  );
  return toHex(bits);
}

export function normalizeOfflinePasswordHashVersion(version) {
  const text = normalizeOfflineText(version, { lowercase: true, maxLength: 32 });
  return text || OFFLINE_PASSWORD_HASH_V1;
}

export function isKnownOfflinePasswordHashVersion(version) {
  const hashVersion = normalizeOfflinePasswordHashVersion(version);
  return hashVersion === OFFLINE_PASSWORD_HASH_V1 || hashVersion === OFFLINE_PASSWORD_HASH_V2;
}

// The hash of a local password. The business id, login key and salt are bound into it, so an
// account copied to another business or login key no longer verifies. The password is used
// exactly as typed.
export async function hashOfflinePassword({ businessId, loginKey, password, salt, version = OFFLINE_PASSWORD_HASH_V1 } = {}) {
  const business = normalizeOfflineBusinessId(businessId);
  const key = normalizeOfflineLoginIdentifier(loginKey);
  const saltText = normalizeOfflinePlainText(salt);
  const secret = password === undefined || password === null ? "" : String(password);
  if (!business || !key || !saltText || !secret) {
    throw new Error(HASH_FAILED);
  }
  const hashVersion = normalizeOfflinePasswordHashVersion(version);
  if (hashVersion === OFFLINE_PASSWORD_HASH_V1) {
    return sha256Hex([OFFLINE_PASSWORD_HASH_V1, business, key, saltText, secret].join("::"));
  }
  if (hashVersion === OFFLINE_PASSWORD_HASH_V2) {
    return pbkdf2Hex(secret, [OFFLINE_PASSWORD_HASH_V2, business, key, saltText].join("::"));
  }
  throw new Error(HASH_FAILED);
}

// Salt, hash and version for a new or changed local password, in the current scheme. Every
// place that sets a local password goes through here.
export async function createOfflinePasswordCredentials({ businessId, loginKey, password } = {}) {
  const passwordSalt = createOfflinePasswordSalt();
  const passwordHashVersion = CURRENT_OFFLINE_PASSWORD_HASH_VERSION;
  const passwordHash = await hashOfflinePassword({ businessId, loginKey, password, salt: passwordSalt, version: passwordHashVersion });
  return { passwordSalt, passwordHash, passwordHashVersion };
}

// Compares two hexadecimal digests without stopping at the first difference.
export function offlineHashesMatch(left, right) {
  const a = String(left ?? "").toLowerCase();
  const b = String(right ?? "").toLowerCase();
  let difference = a.length === b.length ? 0 : 1;
  const length = Math.max(a.length, b.length);
  for (let i = 0; i < length; i += 1) {
    difference |= (a.charCodeAt(i) || 0) ^ (b.charCodeAt(i) || 0);
  }
  return difference === 0 && a.length > 0;
}

export async function hashOfflineLoginIdentifier({ businessId, identifier } = {}) {
  const business = normalizeOfflineBusinessId(businessId);
  const normalized = normalizeOfflineLoginIdentifier(identifier);
  if (!business || !normalized) {
    throw new Error(IDENTIFIER_FAILED);
  }
  return sha256Hex(`offline_login_identifier::${business}::${normalized}`);
}
