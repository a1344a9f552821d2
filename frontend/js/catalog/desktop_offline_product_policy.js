// Stored and read forms of the products of the desktop-offline mode ("local_only" rows): the
// stored row keeps only the canonical Spanish fields, the read form adds the English aliases the
// screens use.

// The longest name and code a product may have, wherever it is entered: the backup carries no
// longer ones.
export const PRODUCT_NAME_MAX_LENGTH = 300;
export const PRODUCT_CODE_MAX_LENGTH = 200;
export const PRODUCT_NAME_TOO_LONG_MESSAGE = `El nombre del producto no puede superar los ${PRODUCT_NAME_MAX_LENGTH} caracteres.`;
export const PRODUCT_CODE_TOO_LONG_MESSAGE = `El codigo de barras no puede superar los ${PRODUCT_CODE_MAX_LENGTH} caracteres.`;

const LOCAL_ONLY_SCOPE = "local_only";
const LOCAL_ONLY_STATE = "not_applicable";

// Canonical field <- alias, filled only when the canonical one is missing.
const ALIAS_FILLS = [
  ["codigo", "barcode"],
  ["nombre", "name"],
  ["categoria", "category"],
  ["precioVenta", "price"],
  ["precioCompra", "providerCost"],
  ["tipoVenta", "saleType"],
  ["gramosPorUnidad", "gramsPerUnit"],
  ["gramosAcumuladosPendientes", "gramsPending"],
  ["barcode", "codigo"],
  ["kioscoId", "tenantId"],
  ["tenantId", "kioscoId"],
];

// Cloud bookkeeping and derived aliases never stored on a local-only row.
const DROPPED_FIELDS = [
  "synced",
  "syncedAt",
  "syncVersion",
  "pendingSyncOperation",
  "pendingDeleteOperation",
  "pendingDelete",
  "syncConflict",
  "lastOperationId",
  "operationId",
  "name",
  "category",
  "price",
  "providerCost",
  "saleType",
  "gramsPerUnit",
  "gramsPending",
  "createdAtIso",
];

function isMissing(value) {
  return value === undefined || value === null;
}

export function isLocalOnlyProduct(product) {
  return (
    Boolean(product) &&
    typeof product === "object" &&
    String(product.syncScope ?? "")
      .trim()
      .toLowerCase() === LOCAL_ONLY_SCOPE
  );
}

export function isDesktopOfflineSession(session) {
  return (
    Boolean(session) &&
    typeof session === "object" &&
    String(session.authMode ?? "")
      .trim()
      .toLowerCase() === "desktop_offline"
  );
}

const DROPPED = new Set(DROPPED_FIELDS);

// Builds the stored row without deleting properties: a catalogue of tens of thousands of rows
// goes through here on every load, and deleted properties leave every row in the engine's slow
// dictionary form.
export function normalizeDesktopOfflineProductForPersistence(product) {
  const source = product && typeof product === "object" ? product : {};
  const stored = {};
  for (const key of Object.keys(source)) {
    if (!DROPPED.has(key)) {
      stored[key] = source[key];
    }
  }
  stored.syncScope = LOCAL_ONLY_SCOPE;
  stored.syncState = LOCAL_ONLY_STATE;
  for (const [field, alias] of ALIAS_FILLS) {
    if (isMissing(stored[field])) {
      const value = isMissing(stored[alias]) ? source[alias] : stored[alias];
      if (!isMissing(value)) {
        stored[field] = value;
      }
    }
  }
  return stored;
}

function finiteOrZero(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

function isoFromCreatedAt(createdAt) {
  if (isMissing(createdAt) || createdAt === "") {
    return null;
  }
  const time = typeof createdAt === "number" ? createdAt : Date.parse(String(createdAt));
  return Number.isFinite(time) ? new Date(time).toISOString() : null;
}

export function isoTextOfCreatedAt(createdAt) {
  return isoFromCreatedAt(createdAt);
}

export function materializeDesktopOfflineProductForRead(product) {
  if (!isLocalOnlyProduct(product)) {
    return product;
  }
  // The stored form never holds the read form's fields, so they are added to it in place.
  const read = normalizeDesktopOfflineProductForPersistence(product);
  read.name = read.nombre;
  read.category = String(read.categoria ?? "").trim();
  read.price = finiteOrZero(read.precioVenta);
  read.providerCost = finiteOrZero(read.precioCompra);
  read.gramsPerUnit = finiteOrZero(read.gramosPorUnidad);
  read.gramsPending = finiteOrZero(read.gramosAcumuladosPendientes);
  read.saleType = read.tipoVenta === "gramos" ? "gramos" : "unidad";
  const createdAtIso = isoFromCreatedAt(read.createdAt);
  if (createdAtIso) {
    read.createdAtIso = createdAtIso;
  }
  return read;
}
