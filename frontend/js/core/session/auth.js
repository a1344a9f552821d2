// The person at work: cloud sign-in (owners with Google, employees with e-mail and password),
// the resolution of the signed-in account's profile and business into the session snapshot
// that every screen reads, a 72-hour local copy of that profile for starts without network,
// the watch over an employee's permissions, and sign-out. The panel installs the
// desktop-offline snapshot here too, so getCurrentSession answers in both runtime modes.

import { loadCloudSdk, loadedCloudSdk } from "../cloud/cloud_sdk.js";
import { callCloudFunction, callCloudHttpFunction, isCloudUnreachableError } from "../cloud/cloud_functions.js";
import { FIRESTORE_COLLECTIONS } from "../config.js";
import { getSessionProfileCacheByUid, putSessionProfileCache } from "../storage/db.js";
import { clearLoginSessionRegistration } from "./firebase_sync.js";
import {
  buildDesktopGoogleAuthStartUrl,
  clearPendingDesktopGoogleAuthState,
  createDesktopGoogleAuthState,
  invokeShellCommand,
  isShellRuntime,
  storePendingDesktopGoogleAuthState,
  waitForDesktopGoogleAuthCallback,
} from "../shell/shell_runtime.js";
import { asRecord, text } from "../values.js";

export const OFFLINE_PROFILE_CACHE_MAX_AGE_MS = 72 * 60 * 60 * 1000;
export const EMPLOYEE_PERMISSIONS_CHANGED_EVENT = "tivaran:employee-permissions-changed";
export const EMPLOYER_ACCESS_CONFIRMATION_KEY = "kestrova.employerAccessConfirmed";

export const NO_SESSION_MESSAGE = "No hay sesion iniciada.";
export const NO_PROFILE_MESSAGE = "No existe perfil de usuario.";
export const OFFLINE_NO_CACHE_MESSAGE =
  "Sin internet y sin sesion local valida. Conectate una vez para habilitar acceso offline.";
const SESSION_CHANGED_MESSAGE = "La sesion cambio durante la validacion.";
const NO_BUSINESS_MESSAGE = "El perfil no tiene comercio valido.";
const PROFILE_FAILED_MESSAGE = "No se pudo validar tu perfil.";
const SNAPSHOT_FAILED_MESSAGE = "No se pudo construir tu sesion local.";
const GOOGLE_FAILED_MESSAGE = "No se pudo completar el login Google.";

const PERMISSION_PAIRS = [
  ["puedeCrearProductos", "canCreateProducts"],
  ["puedeEditarProductos", "canEditProducts"],
  ["puedeVerStock", "canViewStock"],
  ["puedeAplicarDescuentos", "canApplyDiscounts"],
];

let currentSnapshot = null;
let sessionGeneration = 0;
let resolutionInFlight = null; // { uid, promise }
let stopPermissionWatcher = null;

// ---------------------------------------------------------------------------------------------
// Small readers of back-end values.

export function normalizeSessionRole(value) {
  const role = text(value).toLowerCase();
  if (!role) {
    return "empleado";
  }
  return role === "dueno" ? "empleador" : role;
}

export function readFlag(value) {
  return value === true || text(value).toLowerCase() === "true";
}

function isOnline() {
  return globalThis.navigator?.onLine !== false;
}

function businessIdOf(profile) {
  const source = asRecord(profile);
  return text(source.kioscoId) || text(source.tenantId) || text(source.comercioId);
}

function hasBusiness(profile) {
  return Boolean(profile) && businessIdOf(profile) !== "";
}

function errorCode(error) {
  return text(error?.code).toLowerCase();
}

export function isNetworkKindError(error) {
  return Boolean(error) && isCloudUnreachableError(error);
}

export function describeProfileError(error) {
  if (!error) {
    return PROFILE_FAILED_MESSAGE;
  }
  if (isNetworkKindError(error)) {
    return OFFLINE_NO_CACHE_MESSAGE;
  }
  const code = errorCode(error);
  if (code.includes("unauthenticated")) {
    return "Sesion invalida. Inicia sesion nuevamente.";
  }
  if (code.includes("permission-denied")) {
    return "No tienes permisos para cargar tu perfil.";
  }
  return text(error?.message) || PROFILE_FAILED_MESSAGE;
}

function toIsoTime(value) {
  if (value === undefined || value === null || value === "") {
    return "";
  }
  try {
    if (typeof value?.toDate === "function") {
      const date = value.toDate();
      return Number.isFinite(date?.getTime?.()) ? date.toISOString() : "";
    }
    const date = value instanceof Date ? value : new Date(typeof value === "number" ? value : String(value));
    return Number.isFinite(date.getTime()) ? date.toISOString() : "";
  } catch {
    return "";
  }
}

function firstIsoTime(profile) {
  for (const field of ["createdAt", "fechaCreacion", "createdAtIso", "registeredAt"]) {
    const iso = toIsoTime(profile[field]);
    if (iso) {
      return iso;
    }
  }
  return "";
}

export function detectSessionType() {
  if (isShellRuntime()) {
    return "desktop";
  }
  const userAgent = String(globalThis.navigator?.userAgent ?? "");
  if (/android|iphone|ipad|ipod|mobile/i.test(userAgent)) {
    return "celular";
  }
  const coarse = globalThis.matchMedia?.("(pointer: coarse)")?.matches === true;
  const width = Number(globalThis.innerWidth ?? Infinity);
  return coarse && width <= 820 ? "celular" : "web";
}

// ---------------------------------------------------------------------------------------------
// Snapshot holder.

export function setCurrentSessionSnapshot(sessionLike) {
  currentSnapshot = sessionLike && typeof sessionLike === "object" ? { ...sessionLike } : null;
}

function isDesktopOfflineSnapshot(snapshot) {
  return text(snapshot?.authMode).toLowerCase() === "desktop_offline";
}

export function getCurrentSession() {
  if (!currentSnapshot) {
    return null;
  }
  if (isDesktopOfflineSnapshot(currentSnapshot)) {
    return currentSnapshot;
  }
  // A cloud snapshot exists only once the SDK has loaded.
  const signedIn = loadedCloudSdk()?.config.firebaseAuth.currentUser;
  if (signedIn && signedIn.uid === currentSnapshot.uid) {
    return currentSnapshot;
  }
  currentSnapshot = null;
  return null;
}

function clearSnapshot() {
  currentSnapshot = null;
}

// ---------------------------------------------------------------------------------------------
// Sign-in.

// Inside the shell Google runs in the system browser; its result comes back through the
// shell's callback queue.
async function signInWithGoogleInShell() {
  const { auth, config } = await loadCloudSdk();
  try {
    const state = createDesktopGoogleAuthState();
    storePendingDesktopGoogleAuthState(state);
    const url = buildDesktopGoogleAuthStartUrl(config.firebaseConfig.authDomain, state);
    await invokeShellCommand("desktop_start_google_auth", { url });
    const callback = await waitForDesktopGoogleAuthCallback({ state, timeoutMs: 180000 });
    if (text(callback?.status).toLowerCase() !== "ok") {
      throw new Error(text(callback?.error) || GOOGLE_FAILED_MESSAGE);
    }
    const idToken = text(callback.idToken) || null;
    const accessToken = text(callback.accessToken) || null;
    if (!idToken && !accessToken) {
      throw new Error("Google no devolvio tokens OAuth para completar el login.");
    }
    await auth.signInWithCredential(config.firebaseAuth, auth.GoogleAuthProvider.credential(idToken, accessToken));
  } finally {
    clearPendingDesktopGoogleAuthState();
  }
}

export async function signInWithGoogle() {
  const { auth, config } = await loadCloudSdk();
  await config.ensureFirebaseAuth();
  if (isShellRuntime()) {
    await signInWithGoogleInShell();
    return;
  }
  const provider = new auth.GoogleAuthProvider();
  provider.setCustomParameters({ prompt: "select_account" });
  await auth.signInWithPopup(config.firebaseAuth, provider);
}

function describeCredentialError(error) {
  const code = errorCode(error);
  if (code.includes("invalid-credential") || code.includes("wrong-password")) {
    return "Credenciales invalidas.";
  }
  if (code.includes("user-disabled")) {
    return "Usuario deshabilitado.";
  }
  if (code.includes("user-not-found")) {
    return "Usuario no encontrado.";
  }
  return "No se pudo iniciar sesion.";
}

export async function signInWithCredentials({ email, password } = {}) {
  const address = text(email).toLowerCase();
  const secret = password === undefined || password === null ? "" : String(password);
  if (!address || !secret) {
    return { ok: false, error: "Completa email y contraseña." };
  }
  try {
    const { auth, config } = await loadCloudSdk();
    await config.ensureFirebaseAuth();
    await auth.signInWithEmailAndPassword(config.firebaseAuth, address, secret);
    return { ok: true };
  } catch (error) {
    return { ok: false, error: describeCredentialError(error) };
  }
}

// ---------------------------------------------------------------------------------------------
// Profile lookup.

async function readProfileDocument(collectionName, uid) {
  try {
    const { firestore, config } = await loadCloudSdk();
    const snapshot = await firestore.getDoc(firestore.doc(config.firestoreDb, collectionName, uid));
    if (!snapshot.exists()) {
      return null;
    }
    const data = snapshot.data() ?? {};
    // An employee profile reads as an employee whatever its own role field says.
    return collectionName === FIRESTORE_COLLECTIONS.empleados
      ? { ...data, __source: collectionName, role: "empleado", tipo: "empleado" }
      : { ...data, __source: collectionName };
  } catch (error) {
    if (errorCode(error).includes("permission-denied")) {
      return null;
    }
    throw error;
  }
}

async function readRoleHint(user) {
  try {
    const { auth } = await loadCloudSdk();
    const claim = text((await auth.getIdTokenResult(user))?.claims?.role);
    return claim ? normalizeSessionRole(claim) : "";
  } catch {
    return "";
  }
}

function ownProfileRole(profile) {
  return normalizeSessionRole(profile?.tipo ?? profile?.role);
}

async function lookupProfile(uid, hint) {
  const readOwner = () => readProfileDocument(FIRESTORE_COLLECTIONS.usuarios, uid);
  const readEmployee = () => readProfileDocument(FIRESTORE_COLLECTIONS.empleados, uid);
  if (hint === "empleado") {
    const employee = await readEmployee();
    if (hasBusiness(employee)) {
      return employee;
    }
    const owner = await readOwner();
    if (hasBusiness(owner)) {
      return owner;
    }
    return employee ?? owner ?? null;
  }
  if (hint === "empleador") {
    const owner = await readOwner();
    if (hasBusiness(owner) && ownProfileRole(owner) !== "empleado") {
      return owner;
    }
    const employee = await readEmployee();
    if (hasBusiness(employee)) {
      return employee;
    }
    return owner ?? employee ?? null;
  }
  const [employee, owner] = await Promise.all([readEmployee(), readOwner()]);
  if (hasBusiness(employee)) {
    return employee;
  }
  if (hasBusiness(owner)) {
    return owner;
  }
  return employee ?? owner ?? null;
}

function isDevelopmentHost() {
  const host = text(globalThis.location?.hostname).toLowerCase();
  return host === "localhost" || host === "127.0.0.1";
}

function hasGoogleProvider(user) {
  return (user?.providerData ?? []).some((entry) => entry?.providerId === "google.com");
}

// ---------------------------------------------------------------------------------------------
// Snapshot building.

// The four permissions in both of their names; an owner has them all.
function permissionFields(isOwner, readValue) {
  const fields = {};
  for (const [spanish, english] of PERMISSION_PAIRS) {
    const value = isOwner || readValue(spanish, english) === true;
    fields[spanish] = value;
    fields[english] = value;
  }
  return fields;
}

// Who the snapshot is: the fields both the online and the cached forms build alike.
function identityFields(user, { email, displayName, username, role, businessId }) {
  return {
    uid: user.uid,
    userId: user.uid,
    email,
    displayName: displayName || text(user.displayName) || email || "Usuario",
    username: username || email || user.uid,
    role,
    tipo: role,
    tenantId: businessId,
    kioscoId: businessId,
  };
}

function buildCloudSnapshot(user, profile, tenant) {
  const fromEmployees = profile.__source === FIRESTORE_COLLECTIONS.empleados;
  const role = fromEmployees ? "empleado" : ownProfileRole(profile);
  const email = text(user.email) || text(profile.email);
  const businessId = businessIdOf(profile);
  const tenantData = asRecord(tenant);
  const typeId =
    text(tenantData.businessTypeId) ||
    text(tenantData.tipoNegocioId) ||
    text(profile.businessTypeId) ||
    text(profile.tipoNegocioId);
  const createdAt = firstIsoTime(profile);
  const estado = text(profile.estado) || (profile.activo === false ? "inactivo" : "activo");
  return {
    ...identityFields(user, {
      email,
      displayName: text(profile.displayName),
      username: text(profile.username),
      role,
      businessId,
    }),
    estado,
    correoVerificado: fromEmployees || role === "empleado" ? user.emailVerified === true : profile.correoVerificado === true,
    ...permissionFields(role === "empleador", (spanish) => readFlag(profile[spanish])),
    localOnly: readFlag(tenantData.localOnly) || readFlag(profile.localOnly),
    sessionType: detectSessionType(),
    businessTypeId: typeId.toLowerCase() || "kiosco",
    businessTypeLabel:
      text(tenantData.businessTypeLabel) ||
      text(tenantData.tipoNegocioLabel) ||
      text(profile.businessTypeLabel) ||
      text(profile.tipoNegocioLabel),
    accountCreatedAt: createdAt,
    createdAt,
    loggedAt: new Date().toISOString(),
    tenantRuntimeSnapshot: tenant
      ? {
          tenantMessage: {
            mostrarMensaje: tenantData.mostrarMensaje,
            mensaje: tenantData.mensaje,
            mostrarBotonMensaje: tenantData.mostrarBotonMensaje,
            botonMensajeTexto: tenantData.botonMensajeTexto,
            botonMensajeUrl: tenantData.botonMensajeUrl,
          },
        }
      : null,
  };
}

function buildCacheRecord(snapshot) {
  const record = {
    id: snapshot.uid,
    uid: snapshot.uid,
    email: text(snapshot.email).toLowerCase(),
    tenantId: snapshot.tenantId,
    kioscoId: snapshot.kioscoId,
    role: snapshot.role,
    tipo: snapshot.tipo,
    estado: text(snapshot.estado) || "activo",
    correoVerificado: snapshot.correoVerificado === true,
    localOnly: snapshot.localOnly === true,
    sessionType: snapshot.sessionType,
    businessTypeId: text(snapshot.businessTypeId) || "kiosco",
    businessTypeLabel: text(snapshot.businessTypeLabel),
    username: text(snapshot.username),
    displayName: text(snapshot.displayName) || text(snapshot.email) || "Usuario",
    accountCreatedAt: text(snapshot.accountCreatedAt),
    createdAt: text(snapshot.createdAt),
    cachedAt: Date.now(),
  };
  Object.assign(record, permissionFields(false, (spanish, english) => snapshot[spanish] === true || snapshot[english] === true));
  return record;
}

async function writeProfileCache(snapshot) {
  try {
    await putSessionProfileCache(buildCacheRecord(snapshot));
  } catch (error) {
    console.warn("No se pudo guardar la sesion local del perfil:", error?.message ?? error);
  }
}

// The start without network: a copy of the profile written within the last 72 hours.
async function snapshotFromCache(user) {
  let record = null;
  try {
    record = await getSessionProfileCacheByUid(user.uid);
  } catch {
    record = null;
  }
  if (!record) {
    return { error: OFFLINE_NO_CACHE_MESSAGE };
  }
  if (text(record.uid ?? record.id) !== user.uid) {
    return { error: OFFLINE_NO_CACHE_MESSAGE };
  }
  const cachedEmail = text(record.email).toLowerCase();
  const authEmail = text(user.email).toLowerCase();
  if (!cachedEmail || !authEmail || cachedEmail !== authEmail) {
    return { error: "La cuenta activa no coincide con la sesion offline guardada." };
  }
  const businessId = text(record.kioscoId) || text(record.tenantId);
  if (!businessId) {
    return { error: OFFLINE_NO_CACHE_MESSAGE };
  }
  const estado = text(record.estado).toLowerCase();
  if (estado && estado !== "activo") {
    return { error: "La cuenta guardada localmente no esta activa." };
  }
  const cachedAt = Number(record.cachedAt);
  if (!Number.isFinite(cachedAt) || cachedAt <= 0) {
    return { error: OFFLINE_NO_CACHE_MESSAGE };
  }
  if (Date.now() - cachedAt > OFFLINE_PROFILE_CACHE_MAX_AGE_MS) {
    return { error: "La sesion offline vencio. Conectate a internet para renovarla." };
  }
  const role = normalizeSessionRole(record.role ?? record.tipo);
  const email = text(user.email) || text(record.email);
  return {
    snapshot: {
      ...identityFields(user, {
        email,
        displayName: text(record.displayName),
        username: text(record.username),
        role,
        businessId,
      }),
      estado: text(record.estado) || "activo",
      correoVerificado: record.correoVerificado === true,
      ...permissionFields(role === "empleador", (spanish, english) => record[spanish] === true || record[english] === true),
      localOnly: record.localOnly === true,
      sessionType: text(record.sessionType) || detectSessionType(),
      businessTypeId: text(record.businessTypeId) || "kiosco",
      businessTypeLabel: text(record.businessTypeLabel),
      accountCreatedAt: text(record.accountCreatedAt),
      createdAt: text(record.createdAt),
      loggedAt: new Date().toISOString(),
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Permission watcher of an employee.

function stopWatcher() {
  if (stopPermissionWatcher) {
    try {
      stopPermissionWatcher();
    } catch {
      // Already stopped.
    }
    stopPermissionWatcher = null;
  }
}

function startWatcher(snapshot) {
  stopWatcher();
  if (snapshot.role !== "empleado" || !snapshot.uid || !snapshot.tenantId) {
    return;
  }
  const uid = snapshot.uid;
  try {
    // Cloud snapshots are installed only once the SDK has loaded.
    const { firestore, config } = loadedCloudSdk();
    stopPermissionWatcher = firestore.onSnapshot(
      firestore.doc(config.firestoreDb, FIRESTORE_COLLECTIONS.empleados, uid),
      (documentSnapshot) => {
        if (!documentSnapshot.exists()) {
          return;
        }
        const held = currentSnapshot;
        if (!held || held.uid !== uid) {
          return;
        }
        const data = documentSnapshot.data() ?? {};
        if (businessIdOf(data) !== held.tenantId) {
          return;
        }
        const permissions = {};
        let changed = false;
        for (const [spanish, english] of PERMISSION_PAIRS) {
          const value = readFlag(data[spanish]);
          permissions[spanish] = value;
          permissions[english] = value;
          if (held[spanish] !== value) {
            changed = true;
          }
        }
        if (!changed) {
          return;
        }
        Object.assign(held, permissions);
        void writeProfileCache(held);
        const EventCtor = globalThis.CustomEvent;
        globalThis.dispatchEvent?.(
          new EventCtor(EMPLOYEE_PERMISSIONS_CHANGED_EVENT, {
            detail: { uid, tenantId: held.tenantId, permissions: { ...permissions } },
          }),
        );
      },
      (error) => {
        console.warn("No se pudo escuchar cambios de permisos del empleado:", error?.message ?? error);
      },
    );
  } catch (error) {
    console.warn("No se pudo escuchar cambios de permisos del empleado:", error?.message ?? error);
  }
}

// ---------------------------------------------------------------------------------------------
// Resolution.

function install(snapshot) {
  currentSnapshot = snapshot;
  startWatcher(snapshot);
}

async function resolveSignedInUser(user) {
  const hint = await readRoleHint(user);
  let profile = null;
  let lookupError = null;
  try {
    profile = await lookupProfile(user.uid, hint);
    if (!profile && isDevelopmentHost() && isOnline() && hasGoogleProvider(user)) {
      await callCloudFunction("bootstrapGoogleUser", {});
      profile = await lookupProfile(user.uid, hint);
    }
  } catch (error) {
    lookupError = error;
    profile = null;
  }

  if (!profile) {
    if (!isOnline() || isNetworkKindError(lookupError)) {
      const cached = await snapshotFromCache(user);
      if (cached.snapshot) {
        install(cached.snapshot);
        return { ok: true, user: cached.snapshot };
      }
      clearSnapshot();
      return { ok: false, error: cached.error || NO_PROFILE_MESSAGE };
    }
    clearSnapshot();
    return { ok: false, error: lookupError ? describeProfileError(lookupError) : NO_PROFILE_MESSAGE };
  }

  const businessId = businessIdOf(profile);
  if (!businessId) {
    clearSnapshot();
    return { ok: false, error: NO_BUSINESS_MESSAGE };
  }

  if (isOnline()) {
    await reconcileClaims(user, profile, businessId);
  }

  let tenant = null;
  try {
    const { firestore, config } = await loadCloudSdk();
    const tenantSnapshot = await firestore.getDoc(firestore.doc(config.firestoreDb, FIRESTORE_COLLECTIONS.tenants, businessId));
    tenant = tenantSnapshot.exists() ? (tenantSnapshot.data() ?? {}) : null;
  } catch {
    tenant = null;
  }

  if (isOnline()) {
    profile = await confirmVerifiedEmail(user, profile);
  }

  let snapshot;
  try {
    snapshot = buildCloudSnapshot(user, profile, tenant);
  } catch {
    clearSnapshot();
    return { ok: false, error: SNAPSHOT_FAILED_MESSAGE };
  }
  install(snapshot);
  await writeProfileCache(snapshot);
  return { ok: true, user: snapshot };
}

async function reconcileClaims(user, profile, businessId) {
  let claims;
  try {
    const { auth } = await loadCloudSdk();
    claims = (await auth.getIdTokenResult(user))?.claims ?? {};
  } catch {
    return;
  }
  const profileRole = profile.__source === FIRESTORE_COLLECTIONS.empleados ? "empleado" : ownProfileRole(profile);
  if (text(claims.tenantId) === businessId && text(claims.role) === profileRole) {
    return;
  }
  if (profile.__source === FIRESTORE_COLLECTIONS.usuarios) {
    try {
      await callCloudFunction("bootstrapGoogleUser", {});
    } catch (error) {
      console.warn("No se pudieron actualizar los permisos de la cuenta:", error?.message ?? error);
    }
  }
  try {
    const { auth } = await loadCloudSdk();
    await auth.getIdToken(user, true);
  } catch (error) {
    console.warn("No se pudo renovar el token de la sesion:", error?.message ?? error);
  }
}

async function confirmVerifiedEmail(user, profile) {
  const fromEmployees = profile.__source === FIRESTORE_COLLECTIONS.empleados;
  const profileSaysVerified = fromEmployees ? profile.emailVerified === true : profile.correoVerificado === true;
  if (profileSaysVerified || user.emailVerified !== true) {
    return profile;
  }
  try {
    await callCloudHttpFunction("markEmployerEmailVerified", undefined, { refreshToken: true });
    const again = await readProfileDocument(profile.__source, user.uid);
    return again ? { ...profile, ...again } : profile;
  } catch (error) {
    console.warn("No se pudo confirmar el correo verificado:", error?.message ?? error);
    return profile;
  }
}

export async function ensureCurrentUserProfile({ forceRefresh = false } = {}) {
  const { config } = await loadCloudSdk();
  await config.ensureFirebaseAuth();
  const firebaseAuth = config.firebaseAuth;
  const user = firebaseAuth.currentUser;
  if (!user) {
    clearSnapshot();
    return { ok: false, error: NO_SESSION_MESSAGE, requiresLogin: true };
  }
  if (!forceRefresh) {
    const held = getCurrentSession();
    if (held) {
      return { ok: true, user: held, source: "memory" };
    }
  }
  if (resolutionInFlight && resolutionInFlight.uid === user.uid) {
    return resolutionInFlight.promise;
  }
  const generation = sessionGeneration;
  const promise = (async () => {
    const answer = await resolveSignedInUser(user);
    if (generation !== sessionGeneration || firebaseAuth.currentUser?.uid !== user.uid) {
      stopWatcher();
      clearSnapshot();
      return { ok: false, error: SESSION_CHANGED_MESSAGE, requiresLogin: true };
    }
    return answer;
  })();
  const entry = { uid: user.uid, promise };
  resolutionInFlight = entry;
  try {
    return await promise;
  } finally {
    if (resolutionInFlight === entry) {
      resolutionInFlight = null;
    }
  }
}

export async function signOutUser() {
  const uid = text(currentSnapshot?.uid) || text(loadedCloudSdk()?.config.firebaseAuth.currentUser?.uid);
  sessionGeneration += 1;
  resolutionInFlight = null;
  stopWatcher();
  try {
    globalThis.sessionStorage?.removeItem(EMPLOYER_ACCESS_CONFIRMATION_KEY);
  } catch {
    // Nothing stored.
  }
  clearSnapshot();
  clearLoginSessionRegistration(uid);
  const { auth, config } = await loadCloudSdk();
  await auth.signOut(config.firebaseAuth);
}
