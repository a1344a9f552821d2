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

function twoDigits(value) {
  return value < 10 ? `0${value}` : String(value);
}

// Date.prototype.toISOString by arithmetic (days to civil date), for the years 1970 to 9999 that
// stored times hold: every product read builds one, and the Date object is the costly part.
export function isoTextOfEpochMs(time) {
  if (!Number.isInteger(time) || time < 0 || time >= 253402300800000) {
    return new Date(time).toISOString();
  }
  const days = Math.floor(time / 86400000);
  let rest = time - days * 86400000;
  const hours = Math.floor(rest / 3600000);
  rest -= hours * 3600000;
  const minutes = Math.floor(rest / 60000);
  rest -= minutes * 60000;
  const seconds = Math.floor(rest / 1000);
  const millis = rest - seconds * 1000;
  const shifted = days + 719468;
  const era = Math.floor(shifted / 146097);
  const dayOfEra = shifted - era * 146097;
  const yearOfEra = Math.floor((dayOfEra - Math.floor(dayOfEra / 1460) + Math.floor(dayOfEra / 36524) - Math.floor(dayOfEra / 146096)) / 365);
  const dayOfYear = dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const monthIndex = Math.floor((5 * dayOfYear + 2) / 153);
  const day = dayOfYear - Math.floor((153 * monthIndex + 2) / 5) + 1;
  const month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const ms = millis < 10 ? `00${millis}` : millis < 100 ? `0${millis}` : String(millis);
  return `${year}-${twoDigits(month)}-${twoDigits(day)}T${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(seconds)}.${ms}Z`;
}

function isoFromCreatedAt(createdAt) {
  if (isMissing(createdAt) || createdAt === "") {
    return null;
  }
  const time = typeof createdAt === "number" ? createdAt : Date.parse(String(createdAt));
  return Number.isFinite(time) ? isoTextOfEpochMs(time) : null;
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
