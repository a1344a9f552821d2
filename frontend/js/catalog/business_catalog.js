// The business catalogue (business types and their product categories), held by the cloud for
// every business and cached locally, and the normalized product dictionary that businesses of
// type "kioscoalmacen" use to fill a new product from a known barcode. Category lookups never
// fail: the chain ends with the default categories.

import { getCurrentSession } from "../core/session/auth.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import {
  BUSINESS_CATALOG_DOC_PATH,
  BUSINESS_CUSTOM_LABEL_MAX,
  CUSTOM_BUSINESS_TYPE_ID,
  DEFAULT_BUSINESS_TYPE_ID,
  DEFAULT_PRODUCT_CATEGORIES,
} from "../core/config.js";
import {
  getBusinessCatalogCache,
  getNormalizedProductByBarcode,
  getNormalizedProductsMetaByType,
  putBusinessCatalogCache,
  replaceNormalizedProductsForType,
} from "../core/storage/db.js";
import { isLocalOnlySession } from "../core/session/plan_runtime.js";
import { isRecord, text } from "../core/values.js";

export const NORMALIZED_PRODUCTS_BUSINESS_TYPE = "kioscoalmacen";
export const NORMALIZED_PRODUCTS_DOC_PATH = Object.freeze({
  collection: "configuraciones",
  document: "productos_normalizados",
});

const CATEGORY_MAX_LENGTH = 60;
const FALLBACK_CATEGORY = "Otros";
const CUSTOM_LABEL_PATTERN = /^[A-Za-z0-9\s'-]+$/;
const NO_SESSION_MESSAGE = "Sesion expirada.";
const DICTIONARY_MISSING_MESSAGE = "No se encontro configuracion de productos normalizados en Firebase.";
const DICTIONARY_FAILED_MESSAGE = "No se pudo sincronizar productos normalizados.";

let memoryCatalog = null;
let loadInFlight = null;

/** Ten digits and "_sinCodigo", or "INT-..." (any letter case): a code made by the program. */
export function isSystemGeneratedBarcode(code) {
  const value = text(code);
  return /^\d{10}_sincodigo$/i.test(value) || /^int-/i.test(value);
}

export function normalizeBusinessTypeId(value) {
  return text(value).toLowerCase();
}

export function sanitizeCustomBusinessLabel(value) {
  return text(value).replace(/\s+/g, " ");
}

export function isValidCustomBusinessLabel(value) {
  const label = sanitizeCustomBusinessLabel(value);
  return label.length >= 1 && label.length <= BUSINESS_CUSTOM_LABEL_MAX && CUSTOM_LABEL_PATTERN.test(label);
}

// ---------------------------------------------------------------------------------------------
// Normalising.

function normalizeCategories(list) {
  const seen = new Set();
  for (const entry of Array.isArray(list) ? list : []) {
    const name = text(entry).slice(0, CATEGORY_MAX_LENGTH);
    if (name) {
      seen.add(name);
    }
  }
  if (!seen.has(FALLBACK_CATEGORY)) {
    seen.add(FALLBACK_CATEGORY);
  }
  return [...seen];
}

function normalizeBusinessType(entry, position) {
  if (!isRecord(entry)) {
    return null;
  }
  const id = normalizeBusinessTypeId(entry.id);
  if (!id || id === CUSTOM_BUSINESS_TYPE_ID) {
    return null;
  }
  const orden = typeof entry.orden === "number" && Number.isFinite(entry.orden) ? entry.orden : position + 1;
  return {
    id,
    nombre: text(entry.nombre) || id,
    activo: entry.activo !== false,
    orden,
    categorias: normalizeCategories(entry.categorias),
  };
}

function defaultBusinessType(orden) {
  return {
    id: DEFAULT_BUSINESS_TYPE_ID,
    nombre: "Kiosco",
    activo: true,
    orden,
    categorias: [...DEFAULT_PRODUCT_CATEGORIES],
  };
}

function normalizeVersion(value, fallback) {
  const candidate = value === undefined || value === null || value === "" ? fallback : value;
  const number = Number(candidate);
  if (!Number.isFinite(number) || number <= 0) {
    return 1;
  }
  return Math.max(1, Math.trunc(number));
}

export function normalizeBusinessCatalog(raw, { injectDefault = true, fallbackVersion = 1 } = {}) {
  const source = isRecord(raw) ? raw : {};
  const types = [];
  (Array.isArray(source.tiposNegocio) ? source.tiposNegocio : []).forEach((entry, position) => {
    const type = normalizeBusinessType(entry, position);
    if (type) {
      types.push(type);
    }
  });
  types.sort((a, b) => a.orden - b.orden);
  if (injectDefault && types.length === 0) {
    types.push(defaultBusinessType(0));
  }
  return {
    version: normalizeVersion(source.version, fallbackVersion),
    updatedAt: text(source.updatedAt),
    tiposNegocio: types,
  };
}

export function buildDefaultBusinessCatalog() {
  return { version: 1, updatedAt: "", tiposNegocio: [defaultBusinessType(1)] };
}

// ---------------------------------------------------------------------------------------------
// Loading.

async function readCachedCatalog({ injectDefault = true } = {}) {
  try {
    const row = await getBusinessCatalogCache();
    if (!row || !isRecord(row.catalog)) {
      return null;
    }
    return normalizeBusinessCatalog(row.catalog, { injectDefault, fallbackVersion: row.version ?? 1 });
  } catch (error) {
    console.warn("No se pudo leer el catalogo de negocios local:", error?.message ?? error);
    return null;
  }
}

async function writeCachedCatalog(catalog) {
  try {
    await putBusinessCatalogCache(catalog.version, catalog, Date.now());
  } catch (error) {
    console.warn("No se pudo guardar el catalogo de negocios local:", error?.message ?? error);
  }
}

// The cloud document, normalised; null when it does not exist.
async function readCloudCatalog({ injectDefault = true } = {}) {
  const { firestore, config } = await loadCloudSdk();
  const snapshot = await firestore.getDoc(
    firestore.doc(config.firestoreDb, BUSINESS_CATALOG_DOC_PATH.collection, BUSINESS_CATALOG_DOC_PATH.document),
  );
  if (!snapshot.exists()) {
    return null;
  }
  return normalizeBusinessCatalog(snapshot.data(), { injectDefault });
}

function sameCatalog(a, b) {
  return a.version === b.version && JSON.stringify(a.tiposNegocio) === JSON.stringify(b.tiposNegocio);
}

async function refreshCatalogInBackground(cached) {
  try {
    const remote = await readCloudCatalog();
    // A missing document keeps the categories the cache already has.
    if (!remote || sameCatalog(remote, cached)) {
      return;
    }
    await writeCachedCatalog(remote);
    memoryCatalog = remote;
  } catch {
    // The cached catalogue stays in use; the next page load tries again.
  }
}

// The background refresh started by the last load served from the cache (tests wait for it).
let backgroundRefresh = Promise.resolve();

export function waitForBusinessCatalogRefresh() {
  return backgroundRefresh;
}

export async function loadBusinessCatalog({ forceRefresh = false } = {}) {
  if (!forceRefresh && memoryCatalog) {
    return memoryCatalog;
  }
  if (loadInFlight) {
    return loadInFlight;
  }
  loadInFlight = (async () => {
    if (!forceRefresh) {
      const cached = await readCachedCatalog();
      if (cached) {
        memoryCatalog = cached;
        backgroundRefresh = refreshCatalogInBackground(cached);
        return cached;
      }
    }
    try {
      const remote = (await readCloudCatalog()) ?? buildDefaultBusinessCatalog();
      await writeCachedCatalog(remote);
      memoryCatalog = remote;
      return remote;
    } catch (error) {
      console.warn("No se pudo leer el catalogo de negocios de la nube:", error?.message ?? error);
      memoryCatalog = (await readCachedCatalog()) ?? buildDefaultBusinessCatalog();
      return memoryCatalog;
    }
  })();
  try {
    return await loadInFlight;
  } finally {
    loadInFlight = null;
  }
}

// Desktop-offline sessions: memory, else cache, else the default; never the cloud.
async function loadLocalOnlyCatalog() {
  if (memoryCatalog) {
    return memoryCatalog;
  }
  const cached = await readCachedCatalog();
  return cached ?? buildDefaultBusinessCatalog();
}

function findActiveType(catalog, typeId) {
  const active = (catalog?.tiposNegocio ?? []).filter((type) => type.activo !== false);
  let type = active.find((entry) => entry.id === typeId);
  if (!type && typeId === DEFAULT_BUSINESS_TYPE_ID) {
    type = active.find((entry) => entry.id === NORMALIZED_PRODUCTS_BUSINESS_TYPE);
  }
  return type ?? active[0] ?? null;
}

function categoriesFromCatalog(catalog, typeId) {
  const type = findActiveType(catalog, typeId);
  if (type?.categorias?.length > 0) {
    return [...type.categorias];
  }
  const kiosco = findActiveType(catalog, DEFAULT_BUSINESS_TYPE_ID);
  if (kiosco?.categorias?.length > 0) {
    return [...kiosco.categorias];
  }
  return [...DEFAULT_PRODUCT_CATEGORIES];
}

export async function getCategoriesForBusinessTypeId(typeId, { localOnly = false } = {}) {
  const id = normalizeBusinessTypeId(typeId) || DEFAULT_BUSINESS_TYPE_ID;
  try {
    const catalog = localOnly === true ? await loadLocalOnlyCatalog() : await loadBusinessCatalog();
    return categoriesFromCatalog(catalog, id);
  } catch (error) {
    console.warn("No se pudieron resolver las categorias del negocio:", error?.message ?? error);
    return [...DEFAULT_PRODUCT_CATEGORIES];
  }
}

function sessionBusinessTypeId(session) {
  return normalizeBusinessTypeId(text(session?.businessTypeId) || text(session?.tipoNegocioId));
}

export async function getCategoriesForSession(session) {
  const typeId = sessionBusinessTypeId(session) || DEFAULT_BUSINESS_TYPE_ID;
  return getCategoriesForBusinessTypeId(typeId, { localOnly: isLocalOnlySession(session) });
}

export async function getBusinessTypesForRegistration() {
  try {
    const remote = await readCloudCatalog({ injectDefault: false });
    if (remote) {
      await writeCachedCatalog(remote);
      memoryCatalog = remote;
      return remote.tiposNegocio.filter((type) => type.activo);
    }
    return [];
  } catch (error) {
    console.warn("No se pudieron leer los tipos de negocio de la nube:", error?.message ?? error);
    const cached = await readCachedCatalog({ injectDefault: false });
    return (cached?.tiposNegocio ?? []).filter((type) => type.activo);
  }
}

// ---------------------------------------------------------------------------------------------
// Normalized product dictionary.

function isBrowserOffline() {
  return globalThis.navigator?.onLine === false;
}

async function readRemoteDictionaryMeta() {
  const { firestore, config } = await loadCloudSdk();
  const snapshot = await firestore.getDoc(
    firestore.doc(config.firestoreDb, NORMALIZED_PRODUCTS_DOC_PATH.collection, NORMALIZED_PRODUCTS_DOC_PATH.document),
  );
  if (!snapshot.exists()) {
    return null;
  }
  const entry = snapshot.data()?.productosNormalizados?.kioscoAlmacen;
  if (!isRecord(entry)) {
    return null;
  }
  const version = Number(entry.versionActual);
  const collectionName = text(entry.coleccionActual);
  if (!Number.isFinite(version) || version === 0 || !collectionName) {
    return null;
  }
  const total = Number(entry.totalProductos);
  return {
    version,
    collection: collectionName,
    total: Number.isFinite(total) ? Math.max(0, Math.trunc(total)) : 0,
  };
}

function isLocalDictionaryCurrent(local, remote) {
  return (
    isRecord(local) &&
    Number(local.versionLocal) === remote.version &&
    text(local.coleccionActual) === remote.collection &&
    Number(local.totalProductos) === remote.total &&
    Number(local.totalProductos) > 0
  );
}

async function readRemoteDictionaryEntries(collectionName) {
  const { firestore, config } = await loadCloudSdk();
  const snapshot = await firestore.getDocs(firestore.collection(config.firestoreDb, collectionName));
  const byCode = new Map();
  snapshot.forEach((document) => {
    const data = document.data() ?? {};
    const entry = {
      codigoBarras: text(data.codigoBarras) || text(document.id),
      nombre: text(data.nombre),
      categoria: text(data.categoria),
    };
    if (entry.codigoBarras && entry.nombre && entry.categoria) {
      // The last document of a repeated code wins.
      byCode.delete(entry.codigoBarras);
      byCode.set(entry.codigoBarras, entry);
    }
  });
  return [...byCode.values()];
}

export async function syncNormalizedProductsForCurrentBusiness({ force = false } = {}) {
  try {
    const session = getCurrentSession();
    if (!session) {
      return { ok: false, error: NO_SESSION_MESSAGE };
    }
    if (isLocalOnlySession(session)) {
      return { ok: true, skipped: true, reason: "desktop_offline" };
    }
    if (sessionBusinessTypeId(session) !== NORMALIZED_PRODUCTS_BUSINESS_TYPE) {
      return { ok: true, skipped: true, reason: "business_type" };
    }
    const { config } = await loadCloudSdk();
    if (!config.firebaseAuth.currentUser || isBrowserOffline()) {
      return { ok: true, skipped: true, reason: "offline" };
    }
    const remote = await readRemoteDictionaryMeta();
    if (!remote) {
      return { ok: false, error: DICTIONARY_MISSING_MESSAGE };
    }
    const local = await getNormalizedProductsMetaByType(NORMALIZED_PRODUCTS_BUSINESS_TYPE);
    if (force !== true && isLocalDictionaryCurrent(local, remote)) {
      return {
        ok: true,
        skipped: true,
        reason: "up_to_date",
        syncedCount: Number(local.totalProductos),
        version: remote.version,
      };
    }
    const entries = await readRemoteDictionaryEntries(remote.collection);
    const { replacedCount } = await replaceNormalizedProductsForType(entries, {
      tipo: NORMALIZED_PRODUCTS_BUSINESS_TYPE,
      versionLocal: remote.version,
      coleccionActual: remote.collection,
      totalProductos: entries.length,
      syncedAt: Date.now(),
    });
    return {
      ok: true,
      skipped: false,
      syncedCount: replacedCount,
      version: remote.version,
      collection: remote.collection,
      remoteExpectedCount: remote.total,
    };
  } catch (error) {
    return { ok: false, error: text(error?.message) || DICTIONARY_FAILED_MESSAGE };
  }
}

export async function findNormalizedProductByBarcodeForCurrentBusiness(code) {
  const session = getCurrentSession();
  if (sessionBusinessTypeId(session) !== NORMALIZED_PRODUCTS_BUSINESS_TYPE) {
    return null;
  }
  const barcode = text(code);
  if (!barcode || isSystemGeneratedBarcode(barcode)) {
    return null;
  }
  let stored;
  try {
    stored = await getNormalizedProductByBarcode(barcode);
  } catch (error) {
    // The form is filled by hand instead.
    console.warn("No se pudo leer el diccionario de productos normalizados:", error?.message ?? error);
    return null;
  }
  if (!stored) {
    return null;
  }
  const entry = {
    codigoBarras: text(stored.codigoBarras),
    nombre: text(stored.nombre),
    categoria: text(stored.categoria),
  };
  return entry.codigoBarras && entry.nombre && entry.categoria ? entry : null;
}

// Tests start each case with no catalogue in memory.
export function resetBusinessCatalogMemory() {
  memoryCatalog = null;
  loadInFlight = null;
  backgroundRefresh = Promise.resolve();
}
