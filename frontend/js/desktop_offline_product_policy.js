// Stored and read forms of the products of the desktop-offline mode ("local_only" rows): the
// stored row keeps only the canonical Spanish fields, the read form adds the English aliases the
// screens use.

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

export function normalizeDesktopOfflineProductForPersistence(product) {
  const source = product && typeof product === "object" ? product : {};
  const stored = { ...source, syncScope: LOCAL_ONLY_SCOPE, syncState: LOCAL_ONLY_STATE };
  for (const [field, alias] of ALIAS_FILLS) {
    if (isMissing(stored[field]) && !isMissing(stored[alias])) {
      stored[field] = stored[alias];
    }
  }
  for (const field of DROPPED_FIELDS) {
    delete stored[field];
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

export function materializeDesktopOfflineProductForRead(product) {
  if (!isLocalOnlyProduct(product)) {
    return product;
  }
  const stored = normalizeDesktopOfflineProductForPersistence(product);
  const read = {
    ...stored,
    name: stored.nombre,
    category: String(stored.categoria ?? "").trim(),
    price: finiteOrZero(stored.precioVenta),
    providerCost: finiteOrZero(stored.precioCompra),
    gramsPerUnit: finiteOrZero(stored.gramosPorUnidad),
    gramsPending: finiteOrZero(stored.gramosAcumuladosPendientes),
    saleType: stored.tipoVenta === "gramos" ? "gramos" : "unidad",
  };
  const createdAtIso = isoFromCreatedAt(stored.createdAt);
  if (createdAtIso) {
    read.createdAtIso = createdAtIso;
  }
  return read;
}
