// Reading of a catalogue file exported by Kestrova Admin and its comparison with the business's
// current catalogue. The file is untrusted: it is read and checked whole, and refused whole with
// one Spanish message (the full list of row errors travels with it) before anything is shown or
// written. Nothing here touches the database.

import { MAX_MONEY_CENTS, roundMoney, toCents } from "../core/money.js";
import { isRecord, withoutByteOrderMark } from "../core/values.js";
import { PRODUCT_CODE_MAX_LENGTH, PRODUCT_NAME_MAX_LENGTH } from "./desktop_offline_product_policy.js";

// The longest texts a product keeps, by field.
const LONGEST_TEXT = { codigo: PRODUCT_CODE_MAX_LENGTH, nombre: PRODUCT_NAME_MAX_LENGTH };

export const ADMIN_CATALOG_FORMAT_FLAT = "admin_products_flat";
export const ADMIN_CATALOG_FORMAT_NESTED = "admin_products_nested";

const MAX_LISTED_ERRORS = 5;

export class AdminCatalogImportError extends Error {
  constructor(message, code, errors = []) {
    super(message);
    this.name = "AdminCatalogImportError";
    this.code = code;
    this.errors = errors;
  }
}

function fail(message, code, errors) {
  throw new AdminCatalogImportError(message, code, errors);
}

// A text field: a text (or a plain number, which some exports write for numeric codes), trimmed.
// Anything else (objects, lists, booleans) counts as absent.
function textField(value) {
  if (typeof value === "string") {
    return value.trim();
  }
  if (typeof value === "number" && Number.isFinite(value)) {
    return String(value);
  }
  return "";
}

function optionalText(value) {
  return typeof value === "string" ? value.trim() : "";
}

const DECIMAL_TEXT = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
// "9.800" or "1.234.567": an Argentine spreadsheet writes nine thousand eight hundred this way,
// an English one nine point eight. Reading either could store a price a thousand times off, so
// such a text is refused like any other unreadable number.
const THOUSANDS_TEXT = /^[+-]?[1-9]\d{0,2}(\.\d{3})+$/;

// A required number: missing (undefined, null, blank text) gives null; a number or a decimal text
// gives its value, which may be NaN. "Infinity", "1e400" and any other value that is not a finite
// number give NaN, so the row is refused instead of storing an endless price or stock; so does a
// text shaped like groups of thousands.
function numberField(value) {
  if (value === undefined || value === null) {
    return null;
  }
  if (typeof value === "number") {
    return Number.isFinite(value) ? value : Number.NaN;
  }
  if (typeof value === "string") {
    const raw = value.trim();
    if (!raw) {
      return null;
    }
    if (!DECIMAL_TEXT.test(raw) || THOUSANDS_TEXT.test(raw)) {
      return Number.NaN;
    }
    const number = Number(raw);
    return Number.isFinite(number) ? number : Number.NaN;
  }
  return Number.NaN;
}

// Beyond this many cents two prices could no longer be compared exactly in whole cents.
function isComparableAmount(number) {
  return Number.isSafeInteger(toCents(number)) && Math.abs(number) < Number.MAX_SAFE_INTEGER / 100;
}

function validateRow(raw, row, seenCodes, errors) {
  if (!isRecord(raw)) {
    errors.push(`Fila ${row}: el producto debe ser un objeto.`);
    return null;
  }
  const label = (field) => `Fila ${row}: ${field}`;
  const before = errors.length;
  const texts = {};
  for (const field of ["codigo", "nombre", "categoria"]) {
    texts[field] = textField(raw[field]);
    if (!texts[field]) {
      errors.push(`${label(field)} es obligatorio.`);
    } else if (LONGEST_TEXT[field] && texts[field].length > LONGEST_TEXT[field]) {
      errors.push(`${label(field)} supera los ${LONGEST_TEXT[field]} caracteres.`);
    }
  }
  const numbers = {};
  for (const [field, kind] of [
    ["stock", "un entero"],
    ["precioVenta", "un numero"],
    ["precioCompra", "un numero"],
  ]) {
    const value = numberField(raw[field]);
    if (value === null) {
      errors.push(`${label(field)} es obligatorio.`);
      continue;
    }
    // Only a text can carry thousands points: a JSON number 900.004 is nine hundred.
    const typed = optionalText(raw[field]);
    if (THOUSANDS_TEXT.test(typed)) {
      const digits = typed.replaceAll(".", "");
      const example = field === "stock" ? digits : `${digits} o ${digits}.50`;
      errors.push(`${label(field)} "${typed}" esta escrito con puntos de miles: escribilo sin separador de miles${field === "stock" ? "" : " y con punto decimal"} (${example}).`);
      continue;
    }
    if (field !== "stock" && Number.isFinite(value) && value >= 0 && !(toCents(value) <= MAX_MONEY_CENTS)) {
      errors.push(`${label(field)} supera el monto maximo de 999.999.999,99.`);
      continue;
    }
    const valid =
      field === "stock" ? Number.isSafeInteger(value) && value >= 0 : Number.isFinite(value) && value >= 0 && isComparableAmount(value);
    if (!valid) {
      errors.push(`${label(field)} debe ser ${kind} no negativo.`);
      continue;
    }
    numbers[field] = field === "stock" ? value : roundMoney(value);
  }
  if (numbers.precioVenta !== undefined && numbers.precioCompra !== undefined && toCents(numbers.precioCompra) > toCents(numbers.precioVenta)) {
    errors.push(`Fila ${row}: precioCompra no puede superar precioVenta.`);
  }
  if (texts.codigo) {
    if (seenCodes.has(texts.codigo)) {
      errors.push(`Fila ${row}: el codigo de barras ${texts.codigo} esta duplicado.`);
    }
    seenCodes.add(texts.codigo);
  }
  if (errors.length > before) {
    return null;
  }
  return {
    codigo: texts.codigo,
    barcode: texts.codigo,
    nombre: texts.nombre,
    categoria: texts.categoria,
    stock: numbers.stock,
    precioVenta: numbers.precioVenta,
    precioCompra: numbers.precioCompra,
  };
}

function locateProducts(root) {
  if (Array.isArray(root.data)) {
    return { format: ADMIN_CATALOG_FORMAT_FLAT, list: root.data };
  }
  const nested = root.data?.products?.stores?.products;
  if (Array.isArray(nested)) {
    return { format: ADMIN_CATALOG_FORMAT_NESTED, list: nested };
  }
  return null;
}

/** The parsed catalogue of an already decoded JSON value; throws an AdminCatalogImportError. */
export function parseAdminCatalogPayload(payload) {
  if (!isRecord(payload)) {
    fail("El catalogo Admin debe ser un objeto JSON.", "invalid_root");
  }
  const found = locateProducts(payload);
  if (!found) {
    fail("El archivo no coincide con un catalogo de productos exportado por Kestrova Admin.", "unsupported_format");
  }
  let declaredTotal = null;
  if (payload.total !== undefined && payload.total !== null) {
    const total = numberField(payload.total);
    if (total === null || !Number.isSafeInteger(total) || total < 0) {
      fail("El total declarado por Admin no es valido.", "invalid_total");
    }
    if (total !== found.list.length) {
      fail(`El archivo declara ${total} productos, pero contiene ${found.list.length}.`, "total_mismatch");
    }
    declaredTotal = total;
  }
  const errors = [];
  const seenCodes = new Set();
  const products = [];
  for (let index = 0; index < found.list.length; index += 1) {
    const product = validateRow(found.list[index], index + 1, seenCodes, errors);
    if (product) {
      products.push(product);
    }
  }
  if (errors.length > 0) {
    let message = errors.slice(0, MAX_LISTED_ERRORS).join(" ");
    if (errors.length > MAX_LISTED_ERRORS) {
      message += ` Se encontraron ${errors.length} errores en total.`;
    }
    fail(message, "invalid_products", errors);
  }
  return {
    format: found.format,
    generatedAt: optionalText(payload.generatedAt),
    sourceTenantId: optionalText(payload.tenantId),
    sourceBusinessId: optionalText(payload.businessId),
    declaredTotal,
    products,
  };
}

/** The parsed catalogue of a file's text; throws an AdminCatalogImportError. */
export function parseAdminCatalogText(fileText) {
  const source = typeof fileText === "string" ? fileText : "";
  if (!source.trim()) {
    fail("El archivo seleccionado esta vacio.", "empty_file");
  }
  let payload;
  try {
    payload = JSON.parse(withoutByteOrderMark(source));
  } catch {
    fail("El archivo no contiene un JSON valido.", "invalid_json");
  }
  return parseAdminCatalogPayload(payload);
}

function trimmed(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

function describeOrigin(catalog, destination) {
  const sourceTenantId = trimmed(catalog?.sourceTenantId);
  const sourceBusinessId = trimmed(catalog?.sourceBusinessId);
  if (destination.mode === "desktop_offline") {
    const target = trimmed(destination.businessId);
    if (sourceBusinessId && target) {
      return sourceBusinessId === target
        ? { status: "same", flagged: false, message: "El businessId de origen coincide con el negocio offline activo." }
        : {
            status: "different",
            flagged: true,
            message: "El businessId de origen pertenece a otro negocio. Los productos se importaran en el negocio offline activo.",
          };
    }
    if (sourceTenantId) {
      return {
        status: "not_comparable",
        flagged: true,
        message:
          "El archivo informa tenantId y el destino offline informa businessId. No se comparan entre si; los productos se importaran en el negocio activo.",
      };
    }
  } else {
    const target = trimmed(destination.tenantId);
    if (sourceTenantId && target) {
      return sourceTenantId === target
        ? { status: "same", flagged: false, message: "El tenantId de origen coincide con el tenant autenticado." }
        : {
            status: "different",
            flagged: true,
            message: "El tenantId de origen pertenece a otro tenant. Los productos se importaran en el tenant autenticado.",
          };
    }
    if (sourceBusinessId) {
      return {
        status: "not_comparable",
        flagged: true,
        message:
          "El archivo informa businessId y el destino online informa tenantId. No se comparan entre si; los productos se importaran en el tenant autenticado.",
      };
    }
  }
  return { status: "unknown", flagged: false, message: "El archivo no informa un identificador de origen comparable." };
}

/**
 * The preview of a parsed catalogue against the current products (normalised, hidden ones
 * already left out): how many are new and how many update a product of the same code, and what
 * the file says about where it came from.
 */
export function buildAdminCatalogPreview(catalog, currentProducts, { mode, tenantId, businessId } = {}) {
  const destinationMode = mode === "desktop_offline" ? "desktop_offline" : "online";
  const current = Array.isArray(currentProducts) ? currentProducts : [];
  const byCode = new Map();
  for (const product of current) {
    const code = trimmed(product?.codigo) || trimmed(product?.barcode);
    if (code && !byCode.has(code)) {
      byCode.set(code, product);
    }
  }
  const items = [];
  let newCount = 0;
  for (const product of Array.isArray(catalog?.products) ? catalog.products : []) {
    const existingProduct = byCode.get(product.codigo) ?? null;
    if (!existingProduct) {
      newCount += 1;
    }
    items.push({ product, existingProduct });
  }
  const destination = { mode: destinationMode, tenantId: trimmed(tenantId), businessId: trimmed(businessId) };
  const origin = describeOrigin(catalog, destination);
  return {
    format: trimmed(catalog?.format),
    generatedAt: trimmed(catalog?.generatedAt),
    sourceTenantId: trimmed(catalog?.sourceTenantId),
    sourceBusinessId: trimmed(catalog?.sourceBusinessId),
    destinationMode,
    destinationTenantId: destination.tenantId,
    destinationBusinessId: destination.businessId,
    originStatus: origin.status,
    originMessage: origin.message,
    requiresOriginConfirmation: origin.flagged,
    currentCount: current.length,
    totalCount: items.length,
    newCount,
    updateCount: items.length - newCount,
    items,
  };
}
