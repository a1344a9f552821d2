// The portable backup file of a desktop-offline business: its sections, the portable product
// item written in place of stored products, the reader that validates a file (also the older
// versions 1 to 3) and turns it into store contents ready for the store replacement, and the
// export-side routines that pick and clean the stores to write.
//
// A backup file is untrusted input: the reader walks it without recursion, throws one Spanish
// message for the first rule broken and never returns a partial result.

import { DB_NAME, DB_VERSION, STORES } from "../core/config.js";
import { recordBelongsToBusiness } from "../core/storage/db.js";
import {
  PRODUCT_CODE_MAX_LENGTH,
  PRODUCT_NAME_MAX_LENGTH,
  normalizeDesktopOfflineProductForPersistence,
} from "../catalog/desktop_offline_product_policy.js";
import { MAX_MONEY_AMOUNT, MAX_MONEY_CENTS, roundMoney, toCents } from "../core/money.js";
import { isRecord, withoutByteOrderMark } from "../core/values.js";

export const OFFLINE_BACKUP_VERSION = 4;
export const OFFLINE_BACKUP_SCHEMA = "kestrova.desktop-portable-backup";
export const OFFLINE_BACKUP_SCHEMA_VERSION = 1;
export const OFFLINE_BACKUP_PRODUCT_SCHEMA_VERSION = 1;

export const OFFLINE_BACKUP_SECTIONS = Object.freeze(
  [
    { id: "products", label: "Productos y stock", stores: [STORES.products] },
    { id: "sales", label: "Ventas y detalle", stores: [STORES.sales, STORES.saleItems] },
    {
      id: "customSales",
      label: "Ventas personalizadas",
      stores: [STORES.customSales, STORES.customSalesPending, STORES.customClosures],
    },
    { id: "cash", label: "Caja y movimientos", stores: [STORES.cashClosures, STORES.cashMovements] },
    { id: "metrics", label: "Metricas locales", stores: [STORES.metrics] },
    { id: "fiadoClients", label: "Clientes FIADO", stores: [STORES.fiadoClients] },
    {
      id: "fiado",
      label: "Ventas y cobros FIADO",
      stores: [STORES.fiadoSales, STORES.fiadoPayments, STORES.fiadoPaymentApplications],
      dependsOn: ["fiadoClients"],
    },
    { id: "business", label: "Catalogo y perfil del negocio", stores: [STORES.businessCatalog, STORES.sessionProfiles] },
    { id: "offlineUsers", label: "Usuarios locales offline", stores: [STORES.offlineUsers], sensitive: true },
  ].map((section) => Object.freeze({ ...section, stores: Object.freeze(section.stores) })),
);

export const PORTABLE_PRODUCT_FIELDS = Object.freeze([
  "recordId",
  "codigo",
  "nombre",
  "categoria",
  "stock",
  "precioVenta",
  "precioCompra",
  "tipoVenta",
  "unidadMedida",
  "gramosPorUnidad",
  "gramosAcumuladosPendientes",
  "tieneCodigoBarras",
  "createdAt",
  "updatedAt",
]);

const SECTION_BY_ID = new Map(OFFLINE_BACKUP_SECTIONS.map((section) => [section.id, section]));
const RESTORABLE_STORES = OFFLINE_BACKUP_SECTIONS.flatMap((section) => section.stores);
const CREDIT_STORES = [STORES.fiadoClients, STORES.fiadoSales, STORES.fiadoPayments, STORES.fiadoPaymentApplications];
// Older builds wrote these rows without naming their business: in a file of this business they
// are this business's, and are restored naming it.
const UNNAMED_ROWS_BELONG_TO_FILE = new Set([STORES.sales, STORES.saleItems, STORES.cashClosures, STORES.cashMovements]);
const PASSWORD_FIELDS = new Set([
  "password",
  "plainpassword",
  "passwordplaintext",
  "rawpassword",
  "contrasena",
  "contraseña",
]);
const FORBIDDEN_ITEM_FIELDS = new Set([
  "synced",
  "syncedat",
  "syncversion",
  "pendingsyncoperation",
  "pendingdeleteoperation",
  "pendingdelete",
  "syncconflict",
  "lastoperationid",
  "operationid",
  "tenantid",
  "kioscoid",
  "businessid",
  "localsnapshot",
  "overlaypayload",
  "effecthash",
  "changes",
]);
const PORTABLE_FIELD_SET = new Set(PORTABLE_PRODUCT_FIELDS);
const EPOCH_ZERO_ISO = new Date(0).toISOString();
// Real records nest a few levels; a file nested deeper than this is not one of ours, and walking
// or storing it could exhaust the stack.
const MAX_DOCUMENT_DEPTH = 64;

const MESSAGES = {
  notJson: "El archivo de backup no es JSON valido.",
  tooDeep: "El backup contiene datos anidados mas alla de lo admitido.",
  version: "La version del backup no es valida o todavia no es compatible.",
  noBusiness: "El backup no incluye businessId.",
  otherBusiness: "El backup pertenece a otro negocio y no se puede restaurar en este dispositivo.",
  noStores: "El backup no incluye stores para restaurar.",
  nothingRestorable: "El backup no contiene datos restaurables.",
  noOwner:
    "El backup no incluye un empleador activo de este negocio: restaurarlo dejaria a este negocio sin nadie que pueda iniciar sesion como empleador. Usa un backup que incluya al empleador.",
  historicForeignProduct: "El backup historico contiene un producto de otro negocio o sin pertenencia verificable.",
  schema: "El backup V4 no corresponde al schema portable de Kestrova Desktop.",
  schemaVersion: "La version del schema portable no es compatible.",
  source: "El backup V4 no fue generado por Kestrova Desktop offline.",
  createdAt: "El backup V4 no tiene una fecha valida.",
  sections: "El backup V4 no declara secciones validas.",
  productSchema: "La version del schema portable de productos no es compatible.",
  data: "El backup V4 no incluye data valida.",
  productCount: "La cantidad de productos declarada en el backup V4 no coincide con sus items.",
  exportBusiness: "No se pudo identificar el negocio para preparar el backup.",
  exportProductsBusiness: "No se pudo identificar el negocio para exportar productos.",
  exportTimestamps: "no tiene fechas de alta y modificacion validas.",
  restoreProductsBusiness: "No se pudo identificar el negocio para restaurar productos.",
  restoreProductsList: "La seccion products V4 no contiene items validos.",
};

// ---------------------------------------------------------------------------------------------
// Small readers of untrusted values.

function trimmedText(value) {
  if (value === undefined || value === null) {
    return "";
  }
  return String(value).trim();
}

function ownMember(object, name) {
  return isRecord(object) && Object.prototype.hasOwnProperty.call(object, name) ? object[name] : undefined;
}

function isTextWithin(value, maxLength) {
  if (typeof value !== "string") {
    return false;
  }
  const text = value.trim();
  return text.length >= 1 && text.length <= maxLength;
}

function isNonNegativeSafeInteger(value) {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

function isPrice(value) {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && toCents(value) <= MAX_MONEY_CENTS;
}

// Epoch milliseconds of a stored date (a number, or a text that parses); NaN when unreadable.
function timeOf(value) {
  if (typeof value === "number") {
    return Number.isFinite(value) ? value : NaN;
  }
  if (typeof value === "string" && value.trim() !== "") {
    return Date.parse(value.trim());
  }
  return NaN;
}

function isoOfTime(time) {
  if (!Number.isFinite(time)) {
    return null;
  }
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

function fail(message) {
  throw new Error(message);
}

function withoutPasswordFields(row) {
  if (!isRecord(row)) {
    return row;
  }
  const clean = {};
  for (const key of Object.keys(row)) {
    if (!PASSWORD_FIELDS.has(key.trim().toLowerCase())) {
      Object.defineProperty(clean, key, { value: row[key], enumerable: true, writable: true, configurable: true });
    }
  }
  return clean;
}

// Depth of the deepest container, walked without recursion; stops once past the limit.
// A large file is read in steps: each step generator yields now and then (with what it has done)
// so the asynchronous reader can give the page a turn; the plain reader runs the same steps
// straight through, so both say the same thing about a file.
const ROWS_PER_STEP = 5000;
const NODES_PER_STEP = 200000;

function runSteps(steps) {
  for (;;) {
    const next = steps.next();
    if (next.done) {
      return next.value;
    }
  }
}

function* exceedsDepthSteps(root, limit) {
  const stack = [[root, 1]];
  let visited = 0;
  while (stack.length > 0) {
    visited += 1;
    if (visited % NODES_PER_STEP === 0) {
      yield { step: "structure" };
    }
    const [value, depth] = stack.pop();
    if (value === null || typeof value !== "object") {
      continue;
    }
    if (depth > limit) {
      return true;
    }
    const children = Array.isArray(value) ? value : Object.values(value);
    for (const child of children) {
      if (child !== null && typeof child === "object") {
        stack.push([child, depth + 1]);
      }
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Sections.

export function getOfflineBackupSectionIds(selectedSectionIds) {
  const wanted = new Set();
  for (const id of Array.isArray(selectedSectionIds) ? selectedSectionIds : []) {
    const section = SECTION_BY_ID.get(trimmedText(id));
    if (section) {
      wanted.add(section.id);
      for (const dependency of section.dependsOn ?? []) {
        wanted.add(dependency);
      }
    }
  }
  return OFFLINE_BACKUP_SECTIONS.filter((section) => wanted.has(section.id)).map((section) => section.id);
}

export function getOfflineBackupStoreNamesForSections(selectedSectionIds) {
  const wanted = new Set(Array.isArray(selectedSectionIds) ? selectedSectionIds.map(trimmedText) : []);
  return OFFLINE_BACKUP_SECTIONS.filter((section) => wanted.has(section.id)).flatMap((section) => [...section.stores]);
}

export function getOfflineBackupSectionLabel(sectionId) {
  return SECTION_BY_ID.get(trimmedText(sectionId))?.label ?? "";
}

// ---------------------------------------------------------------------------------------------
// Ownership. Every row of a business's data names its business (businessId, tenantId or
// kioscoId); a sale line may name it through its sale only. Rows that name no business at all
// (the shared business-type catalogue cache) belong to nobody and travel in no backup, except
// sales, sale lines, cash rows and products of older files, which are the file's business's.

function ownedSaleIds(sales, businessId) {
  const ids = new Set();
  for (const sale of Array.isArray(sales) ? sales : []) {
    if (recordBelongsToBusiness(sale, businessId)) {
      ids.add(sale.id);
    }
  }
  return ids;
}

function rowOwnedBy(storeName, row, businessId, saleIds) {
  if (recordBelongsToBusiness(row, businessId)) {
    return true;
  }
  return (
    storeName === STORES.saleItems &&
    isRecord(row) &&
    !trimmedText(row.businessId) &&
    !trimmedText(row.tenantId) &&
    !trimmedText(row.kioscoId) &&
    saleIds.has(row.saleId)
  );
}

function namesNoBusiness(row) {
  return !trimmedText(row?.businessId) && !trimmedText(row?.tenantId) && !trimmedText(row?.kioscoId);
}

// ---------------------------------------------------------------------------------------------
// Credit references.

function creditBusinessOf(row) {
  return trimmedText(row?.businessId) || trimmedText(row?.tenantId);
}

function checkCreditOwnership(stores, businessId) {
  for (const name of CREDIT_STORES) {
    const rows = stores[name];
    if (!Array.isArray(rows)) {
      continue;
    }
    for (const row of rows) {
      if (creditBusinessOf(row) !== businessId) {
        fail(`El store ${name} contiene datos FIADO de otro negocio o sin businessId.`);
      }
    }
  }
}

function keySet(rows, primary) {
  const keys = new Set();
  for (const row of rows) {
    const key = trimmedText(row?.[primary]) || trimmedText(row?.id);
    if (key) {
      keys.add(key);
    }
  }
  return keys;
}

function checkCreditReferences(stores) {
  if (!CREDIT_STORES.every((name) => Array.isArray(stores[name]))) {
    return;
  }
  const problem = findCreditReferenceProblem(stores);
  if (problem) {
    fail(problem);
  }
}

// The credit stores a file brings without the rest of them; the others stay as they are on the
// device, so the references must hold across both.
function getCreditStoresKeptOnRestore(stores) {
  const present = CREDIT_STORES.filter((name) => Array.isArray(stores?.[name]));
  return present.length === 0 || present.length === CREDIT_STORES.length
    ? []
    : CREDIT_STORES.filter((name) => !present.includes(name));
}

// A restore that replaces some credit stores and keeps the others must not leave a debt, payment
// or application pointing at a record that is gone: the client's account would lose it.
function checkCreditReferencesAfterRestore(fileStores, keptStores) {
  const problem = findCreditReferenceProblem({ ...keptStores, ...pickCreditStores(fileStores) });
  if (problem) {
    throw new Error(
      `${problem.replace("El backup FIADO contiene", "La restauracion dejaria")} Incluye en el backup los clientes y las ventas y cobros FIADO juntos.`,
    );
  }
}

function pickCreditStores(stores) {
  const picked = {};
  for (const name of CREDIT_STORES) {
    if (Array.isArray(stores?.[name])) {
      picked[name] = stores[name];
    }
  }
  return picked;
}

function clientByKey(rows, primary) {
  const clients = new Map();
  for (const row of rows) {
    const key = trimmedText(row?.[primary]) || trimmedText(row?.id);
    if (key) {
      clients.set(key, trimmedText(row?.clienteId));
    }
  }
  return clients;
}

function findCreditReferenceProblem(stores) {
  const clients = keySet(stores[STORES.fiadoClients], "idCliente");
  const sales = clientByKey(stores[STORES.fiadoSales], "fiadoSaleId");
  const payments = clientByKey(stores[STORES.fiadoPayments], "cobroId");
  for (const sale of stores[STORES.fiadoSales]) {
    if (!clients.has(trimmedText(sale?.clienteId))) {
      return "El backup FIADO contiene una venta asociada a un cliente inexistente.";
    }
  }
  for (const payment of stores[STORES.fiadoPayments]) {
    if (!clients.has(trimmedText(payment?.clienteId))) {
      return "El backup FIADO contiene un cobro asociado a un cliente inexistente.";
    }
  }
  for (const application of stores[STORES.fiadoPaymentApplications]) {
    if (!sales.has(trimmedText(application?.fiadoSaleId))) {
      return "El backup FIADO contiene una aplicacion asociada a una venta inexistente.";
    }
    if (!payments.has(trimmedText(application?.cobroId))) {
      return "El backup FIADO contiene una aplicacion asociada a un cobro inexistente.";
    }
    // A payment lowers only its own client's debts.
    const client = sales.get(trimmedText(application?.fiadoSaleId));
    const named = trimmedText(application?.clienteId);
    if (client !== payments.get(trimmedText(application?.cobroId)) || (named && named !== client)) {
      return `El backup FIADO contiene una aplicacion ${shownId(application?.id)} cuya venta y cobro son de clientes distintos.`;
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// The day's money records. The totals, the cash and the credit balances add these fields up, so
// a file may only bring values the program itself could have written: amounts are finite
// numbers whose cents stay exact, counts are whole, dates are readable and not ahead of this
// computer's clock by more than a clock's drift. A field an older build did not write may be
// absent (or null); a field present with a value of the wrong kind refuses the whole file.

// No amount a person enters, nor any one sale, goes past the largest the program takes.
const MAX_MONEY = MAX_MONEY_AMOUNT;
// A figure the program adds up from many records (a closure's or a month's totals, a product's
// takings in a closure, a customer's debt) has no such ceiling: it only stays where whole cents
// are still exact in a number.
const MAX_SUM_CENTS = 9_000_000_000_000_000;
const MAX_SUM = MAX_SUM_CENTS / 100;
// A list inside a record (a closure's products or withdrawals, a sale's lines, a month's
// ranking or stock alerts) holds a row per product or per record it took, with no cap of its
// own; a file with a longer one is none the program wrote, and the export refuses to write one.
const MAX_NESTED_ROWS = 1_000_000;
// A percentage of a month (the margin, a product's share of the profit) stays within what two
// added-up figures can make, the smaller being a cent.
const MAX_PERCENT = MAX_SUM_CENTS * 100;
// Two computers' clocks (or a clock moved across a time zone change) may differ by this much.
const CLOCK_SKEW_MS = 48 * 60 * 60 * 1000;

const CENTS_FIELDS = [
  "efectivoRecibidoCentavos",
  "efectivoAplicadoCentavos",
  "virtualAplicadoCentavos",
  "vueltoEntregadoCentavos",
  "totalTicketCentavos",
];

// Rows of the lists inside records, checked as the records are: amounts of at least 0, signed
// amounts, whole counts, quantities (whole units, or grams that may carry decimals when the row
// is sold by weight) and ratios from 0 to 1. A list named with null holds ids only: its length is
// what is checked.
// Sums (at least 0) and signed sums are figures added up from many records.
const CLOSURE_PRODUCT_ROW = {
  amounts: ["precioVenta", "precioUnitario", "precioCompra", "precioCompraUnitario"],
  sums: ["ingresoTotal", "costoTotal", "subtotal", "subtotalVenta"],
  signedSums: ["gananciaAportada"],
  quantities: ["cantidadVendido", "cantidad", "cantidadVendida", "quantity", "qty"],
};
const CLOSURE_PROMOTION_ROW = {
  sums: ["ingresoGenerado", "costoTotal", "descuentoPromocion", "descuentoGlobalAsignado"],
  signedSums: ["gananciaGenerada", "ajusteMedioPagoAsignado"],
  counts: ["cantidadVendida", "cantidad"],
};
const CREDIT_SALE_LINE = {
  amounts: ["precioUnitario", "precioCompraUnitario", "subtotal", "subtotalCosto"],
  measures: ["cantidadGramos"],
  signed: ["gananciaRealVenta"],
  counts: ["cantidad", "gramosPorUnidad"],
};
const CREDIT_APPLICATION_DETAIL = {
  amounts: ["montoAplicado", "saldoPendienteAntes", "saldoPendienteDespues", "totalVenta", "totalCostVenta"],
  signed: ["gananciaVenta", "totalCostAplicado", "gananciaAplicada"],
  counts: ["itemsCountAplicado"],
  ratios: ["ratioAplicadoSobreVenta"],
};
const CUSTOM_SALE_LINE = {
  amounts: ["precioUnitario", "subtotal"],
  counts: ["cantidad"],
};
// The lines a sale may carry in its own record (older builds and the cloud's copy wrote them):
// checked as the sale lines of their own store are.
const SALE_RECORD_LINE = {
  amounts: ["unitPrice", "price", "precioUnitario", "unitProviderCost", "subtotal", "subtotalCost", "quantityGrams", "gramsPerUnit"],
  signed: ["gananciaRealVenta"],
  measures: ["quantity", "cantidad"],
};

const METRIC_PRODUCT_ROW = {
  sums: ["ingresoTotal", "costoTotal"],
  signedSums: ["gananciaAportada"],
  measures: ["cantidadVendida"],
  percents: ["porcentajeAporteGanancia"],
};

// Per store: amounts of at least 0, signed amounts (profits, adjustments, the cash left after
// withdrawals), whole counts of at least 0, amounts in cents, and dates (ISO-8601 texts or epoch
// milliseconds); then the record's objects (`parts`) and lists (`lists`) with their own rules.
// Times that are meant to lie ahead, such as a pending upload's next retry, are not dates here.
const MONEY_RECORD_FIELDS = {
  [STORES.sales]: {
    amounts: ["total", "totalCost", "pagoEfectivo", "pagoVirtual", "totalLista"],
    signed: ["gananciaReal", "profit", "descuentoPromociones", "descuentoGlobal", "ajusteMedioPago"],
    // The program writes a sale's amounts at whole cents.
    atCents: ["total", "totalCost", "pagoEfectivo", "pagoVirtual", "totalLista", "gananciaReal", "profit"],
    counts: ["itemsCount"],
    cents: CENTS_FIELDS,
    dates: ["createdAt", "syncedAt"],
    lists: { items: SALE_RECORD_LINE },
  },
  [STORES.saleItems]: {
    amounts: ["unitPrice", "unitProviderCost", "subtotal", "subtotalCost", "quantityGrams", "gramsPerUnit"],
    signed: ["gananciaRealVenta"],
    counts: ["quantity"],
    dates: ["createdAt"],
  },
  [STORES.customSales]: {
    amounts: ["total", "pagoEfectivo", "pagoVirtual"],
    signed: [],
    counts: ["itemsCount", "retryCount"],
    cents: CENTS_FIELDS,
    dates: ["createdAt", "updatedAt", "cashClosedAt"],
    lists: { items: CUSTOM_SALE_LINE, itemsCustom: CUSTOM_SALE_LINE },
  },
  [STORES.customSalesPending]: {
    amounts: ["totalCustom", "pagoEfectivoCustom", "pagoVirtualCustom"],
    signed: [],
    counts: ["retryCount"],
    cents: CENTS_FIELDS,
    dates: ["createdAt", "updatedAt", "lastRetryAt", "syncedAt"],
    lists: { items: CUSTOM_SALE_LINE, itemsCustom: CUSTOM_SALE_LINE },
  },
  [STORES.customClosures]: {
    amounts: [],
    sums: ["totalCustom", "totalCustomEfectivo", "totalCustomVirtual"],
    signed: [],
    counts: ["salesCountCustom", "itemsCountCustom"],
    dates: ["createdAt"],
  },
  [STORES.cashClosures]: {
    amounts: ["inicioCaja"],
    sums: ["retirosCaja", "totalCost"],
    signed: [],
    signedSums: [
      "totalAmount",
      "totalCaja",
      "totalCajaAntesRetiros",
      "efectivoVentas",
      "efectivoEntregar",
      "virtualEntregar",
      "profitAmount",
      "GanaciaRealCaja",
      "totalLista",
      "descuentoPromociones",
      "descuentoGlobal",
      "ajusteMedioPago",
    ],
    counts: [
      "retirosCount",
      "salesCount",
      "itemsCount",
      "stockSalesCount",
      "customSalesCount",
      "fiadoPaymentsCount",
      "stockSaleIdsCount",
      "customSaleIdsCount",
    ],
    dates: ["createdAt"],
    lists: {
      productosIncluidos: CLOSURE_PRODUCT_ROW,
      movimientosCajaResumen: { amounts: ["monto"], signed: ["amount"] },
      promocionesIncluidas: CLOSURE_PROMOTION_ROW,
      movimientosCajaIds: null,
      inicioCajaHistorialModificaciones: null,
    },
  },
  [STORES.cashMovements]: {
    amounts: ["monto"],
    // Older builds named the amount so.
    signed: ["amount"],
    counts: [],
    dates: ["createdAt", "updatedAt"],
  },
  [STORES.fiadoClients]: {
    amounts: ["limiteCredito"],
    sums: ["deudaActual"],
    signed: [],
    counts: [],
    dates: ["createdAt", "updatedAt"],
  },
  [STORES.fiadoSales]: {
    amounts: ["total", "totalCost", "saldoPendiente"],
    signed: ["gananciaReal"],
    counts: ["itemsCount"],
    dates: ["createdAt", "updatedAt", "createdAtMs", "lastPaymentAt"],
    lists: { itemsSnapshot: CREDIT_SALE_LINE },
  },
  [STORES.fiadoPayments]: {
    // A payment's cash and transfer are each typed; together they may pay debts past the
    // largest amount.
    amounts: ["pagoEfectivo", "pagoVirtual"],
    sums: ["totalCobrado"],
    signed: [],
    signedSums: ["totalCostAplicado", "gananciaAplicada"],
    counts: ["itemsCountAplicado"],
    dates: ["createdAt", "updatedAt", "createdAtMs", "closedAt"],
    lists: { aplicaciones: CREDIT_APPLICATION_DETAIL, productos: null },
  },
  [STORES.fiadoPaymentApplications]: {
    amounts: ["montoAplicado", "saldoAnterior", "saldoPosterior"],
    signed: [],
    counts: [],
    dates: ["createdAt", "createdAtMs"],
  },
  [STORES.metrics]: {
    amounts: [],
    signed: [],
    counts: [],
    dates: ["generatedAt", "savedAt"],
    // A month's or a week's figures, shown as they are on the metrics screen.
    parts: {
      kpis: {
        sums: ["ventasTotales", "ticketPromedioCierre", "ingresoPromociones"],
        measures: ["unidadesVendidas"],
        signedSums: ["gananciaTotal", "gananciaPromociones"],
        counts: ["cantidadCierres", "promocionesVendidas"],
        percents: ["margenPromedio"],
      },
      charts: {
        lists: {
          ventasPorDia: { sums: ["value"], limit: 31 },
          gananciasPorDia: { signedSums: ["value"], limit: 31 },
        },
      },
      stockAlerts: {
        counts: ["threshold", "totalProducts"],
        lists: {
          zero: { wholes: ["stock"] },
          low: { wholes: ["stock"] },
        },
      },
    },
    lists: {
      ranking: METRIC_PRODUCT_ROW,
      performanceRanking: METRIC_PRODUCT_ROW,
      promotionRanking: {
        sums: ["ingresoGenerado", "costoTotal", "descuentoPromocion", "descuentoGlobalAsignado"],
        signedSums: ["gananciaGenerada", "ajusteMedioPagoAsignado"],
        counts: ["cantidadVendida"],
      },
    },
  },
};

function isGiven(value) {
  return value !== undefined && value !== null;
}

function isSignedAmount(value) {
  return typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= MAX_MONEY;
}

function isSignedSum(value) {
  return typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= MAX_SUM;
}

// Within a millionth of a whole number of cents, as a stored amount written at cents reads back.
function isAtCents(value) {
  const scaled = value * 100;
  return Math.abs(scaled - Math.round(scaled)) <= 0.000001;
}

// Epoch milliseconds of a record's date, NaN when it cannot be read as one. An empty text is an
// unset date (an open payment's closing time).
function recordTimeOf(value) {
  if (typeof value === "number") {
    return Number.isFinite(value) && value >= 0 ? value : NaN;
  }
  if (typeof value === "string") {
    return value.trim() === "" ? 0 : Date.parse(value.trim());
  }
  return NaN;
}

function shownId(id) {
  if (!(typeof id === "string" && id.trim() !== "") && !(typeof id === "number" && Number.isFinite(id))) {
    return "sin id";
  }
  const shown = String(id);
  return shown.length > 80 ? `${shown.slice(0, 80)}...` : shown;
}

const FIGURE_CHECKS = [
  ["amounts", (value) => isSignedAmount(value) && value >= 0],
  ["signed", isSignedAmount],
  ["sums", (value) => isSignedSum(value) && value >= 0],
  ["signedSums", isSignedSum],
  ["atCents", (value) => typeof value === "number" && isAtCents(value)],
  ["counts", isNonNegativeSafeInteger],
  ["cents", (value) => isNonNegativeSafeInteger(value) && value <= MAX_MONEY_CENTS],
  ["wholes", (value) => typeof value === "number" && Number.isSafeInteger(value)],
  ["ratios", (value) => typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1],
  ["percents", (value) => typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= MAX_PERCENT],
  // Units or grams added up: at least 0, and grams may carry decimals.
  ["measures", (value) => isQuantity(value, true)],
];

function isQuantity(value, byWeight) {
  return (
    typeof value === "number" &&
    Number.isFinite(value) &&
    value >= 0 &&
    value <= Number.MAX_SAFE_INTEGER &&
    (byWeight || Number.isInteger(value))
  );
}

// The first figure of `object` its rules refuse, by its path ("kpis.margenPromedio",
// "productosIncluidos[3].cantidadVendido"), or null. Lists nest one level: their rows carry
// figures only.
function figureProblemPath(object, rules, path) {
  for (const [kind, valid] of FIGURE_CHECKS) {
    for (const name of rules[kind] ?? []) {
      const value = ownMember(object, name);
      if (isGiven(value) && !valid(value)) {
        return { path: `${path}${name}` };
      }
    }
  }
  if (rules.quantities) {
    const byWeight = trimmedText(ownMember(object, "tipoVenta")).toLowerCase() === "gramos";
    for (const name of rules.quantities) {
      const value = ownMember(object, name);
      if (isGiven(value) && !isQuantity(value, byWeight)) {
        return { path: `${path}${name}` };
      }
    }
  }
  for (const [name, partRules] of Object.entries(rules.parts ?? {})) {
    const part = ownMember(object, name);
    if (!isGiven(part)) {
      continue;
    }
    if (!isRecord(part)) {
      return { path: `${path}${name}` };
    }
    const problem = figureProblemPath(part, partRules, `${path}${name}.`);
    if (problem) {
      return problem;
    }
  }
  for (const [name, rowRules] of Object.entries(rules.lists ?? {})) {
    const rows = ownMember(object, name);
    if (!isGiven(rows)) {
      continue;
    }
    if (!Array.isArray(rows)) {
      return { path: `${path}${name}` };
    }
    const limit = rowRules?.limit ?? MAX_NESTED_ROWS;
    if (rows.length > limit) {
      return { path: `${path}${name}`, tooLong: limit };
    }
    if (!rowRules) {
      continue;
    }
    for (let index = 0; index < rows.length; index += 1) {
      const rowPath = `${path}${name}[${index}]`;
      if (!isRecord(rows[index])) {
        return { path: rowPath };
      }
      const problem = figureProblemPath(rows[index], rowRules, `${rowPath}.`);
      if (problem) {
        return problem;
      }
    }
  }
  return null;
}

// What the reader refuses in a record: { field, problem } (the problem as the message says it),
// or null.
function moneyRecordProblem(row, rules, latestTime) {
  const figure = figureProblemPath(row, rules, "");
  if (figure) {
    return { field: figure.path, problem: figure.tooLong ? `con mas de ${figure.tooLong} filas` : "invalido" };
  }
  for (const name of rules.dates) {
    const value = ownMember(row, name);
    if (!isGiven(value)) {
      continue;
    }
    const time = recordTimeOf(value);
    if (!Number.isFinite(time)) {
      return { field: name, problem: "invalido" };
    }
    if (time > latestTime) {
      return { field: name, problem: "con una fecha futura" };
    }
  }
  return null;
}

function* refusedMoneyRecordSteps(stores, now) {
  const latestTime = now + CLOCK_SKEW_MS;
  for (const [name, rules] of Object.entries(MONEY_RECORD_FIELDS)) {
    const rows = stores[name];
    if (!Array.isArray(rows)) {
      continue;
    }
    for (let index = 0; index < rows.length; index += 1) {
      if (index > 0 && index % ROWS_PER_STEP === 0) {
        yield { step: "records", storeName: name, done: index, total: rows.length };
      }
      const found = moneyRecordProblem(rows[index], rules, latestTime);
      if (found) {
        return { storeName: name, row: rows[index], ...found };
      }
    }
  }
  return null;
}

function* checkMoneyRecordsSteps(stores, now) {
  const refused = yield* refusedMoneyRecordSteps(stores, now);
  if (refused) {
    fail(`El registro ${shownId(refused.row.id)} del store ${refused.storeName} tiene ${refused.field} ${refused.problem}.`);
  }
}

// The first record of stores about to be written in a backup that the reader of that backup
// would refuse ({ storeName, row, field, problem }), or null: an export must not report a file
// its own restore refuses.
export function findRecordTheRestoreRefuses(stores, now = Date.now()) {
  return runSteps(refusedMoneyRecordSteps(isRecord(stores) ? stores : {}, now));
}

// Every sale line belongs to a sale of this business: in the file, or, for an older file that
// brings lines without their sales, on this device.
function saleLineWithoutSale(saleItems, sales) {
  const saleIds = new Set(sales.map((sale) => sale?.id));
  const orphan = saleItems.find((line) => !saleIds.has(line?.saleId));
  return orphan ? `El store saleItems contiene la linea ${shownId(orphan.id)} de una venta inexistente o de otro negocio.` : "";
}

function checkSaleLines(stores) {
  if (Array.isArray(stores[STORES.saleItems]) && Array.isArray(stores[STORES.sales])) {
    const problem = saleLineWithoutSale(stores[STORES.saleItems], stores[STORES.sales]);
    if (problem) {
      fail(problem);
    }
  }
}

// What a restore must read from this device, inside its transaction, to check the file's rows
// against the rows it keeps: the credit stores the file lacks, and the sales of lines that
// came without them. `check(kept)` throws when a reference would be left broken.
export function getRestoreReferenceCheck(stores) {
  const creditKept = getCreditStoresKeptOnRestore(stores);
  const linesAlone = Array.isArray(stores?.[STORES.saleItems]) && !Array.isArray(stores?.[STORES.sales]);
  return {
    stores: [...creditKept, ...(linesAlone ? [STORES.sales] : [])],
    check: (kept) => {
      if (creditKept.length > 0) {
        checkCreditReferencesAfterRestore(stores, kept);
      }
      if (linesAlone) {
        const problem = saleLineWithoutSale(stores[STORES.saleItems], kept[STORES.sales] ?? []);
        if (problem) {
          throw new Error(problem);
        }
      }
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Portable product items.

function belongsExclusively(product, businessId) {
  const tenant = trimmedText(product?.tenantId);
  const kiosco = trimmedText(product?.kioscoId);
  if (!tenant && !kiosco) {
    return false;
  }
  return (!tenant || tenant === businessId) && (!kiosco || kiosco === businessId);
}

function exportableProducts(products, businessId) {
  return (Array.isArray(products) ? products : []).filter(
    (product) => isRecord(product) && belongsExclusively(product, businessId) && product.pendingDelete !== true,
  );
}

function firstGiven(...values) {
  for (const value of values) {
    if (value !== undefined && value !== null) {
      return value;
    }
  }
  return undefined;
}

function priceOf(value) {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) ? roundMoney(number) : number;
}

// The portable item of a stored product; `missingDate` says what an unreadable date becomes.
function itemFromStoredProduct(product, missingDate) {
  const codigo = firstGiven(product.codigo, product.barcode);
  const saleType = trimmedText(firstGiven(product.tipoVenta, product.saleType, "unidad")).toLowerCase();
  const grams = saleType === "gramos";
  const createdTime = timeOf(firstGiven(product.createdAt, product.createdAtIso));
  const createdAt = isoOfTime(createdTime) ?? missingDate();
  const updatedGiven = firstGiven(product.updatedAt);
  const updatedAt = updatedGiven === undefined ? createdAt : (isoOfTime(timeOf(updatedGiven)) ?? missingDate());
  const flag = product.tieneCodigoBarras;
  const stock = product.stock;
  return {
    recordId: firstGiven(product.id, product.recordId),
    codigo,
    nombre: firstGiven(product.nombre, product.name),
    categoria: firstGiven(product.categoria, product.category),
    stock: typeof stock === "string" && stock.trim() !== "" ? Number(stock) : stock,
    precioVenta: priceOf(firstGiven(product.precioVenta, product.price)),
    precioCompra: priceOf(firstGiven(product.precioCompra, product.providerCost)),
    tipoVenta: grams ? "gramos" : "unidad",
    unidadMedida: grams ? "g" : "u",
    gramosPorUnidad: grams ? firstGiven(product.gramosPorUnidad, product.gramsPerUnit) : 0,
    gramosAcumuladosPendientes: grams
      ? firstGiven(product.gramosAcumuladosPendientes, product.gramsPending, 0)
      : 0,
    tieneCodigoBarras:
      typeof flag === "boolean" ? flag : !trimmedText(codigo).toLowerCase().includes("_sincodigo"),
    createdAt,
    updatedAt,
  };
}

function forbiddenPath(item) {
  const stack = [[item, "product"]];
  while (stack.length > 0) {
    const [value, path] = stack.pop();
    if (Array.isArray(value)) {
      for (let index = value.length - 1; index >= 0; index -= 1) {
        stack.push([value[index], `${path}[${index}]`]);
      }
      continue;
    }
    if (!isRecord(value)) {
      continue;
    }
    const keys = Object.keys(value);
    for (const key of keys) {
      if (FORBIDDEN_ITEM_FIELDS.has(key.trim().toLowerCase())) {
        return `${path}.${key}`;
      }
    }
    for (let index = keys.length - 1; index >= 0; index -= 1) {
      stack.push([value[keys[index]], `${path}.${keys[index]}`]);
    }
  }
  return null;
}

// The adjective agrees with the field's noun: "la categoria", "el codigo".
const FEMININE_ITEM_FIELDS = new Set(["categoria"]);

function invalidField(field) {
  return `${field} ${FEMININE_ITEM_FIELDS.has(field) ? "invalida" : "invalido"}`;
}

// Checks one item and answers its clean form (texts trimmed, prices at cents, dates in ISO). The
// messages name the file's own version and the item's position in its list.
function validatePortableItem(item, position, version = OFFLINE_BACKUP_VERSION) {
  const at = `El producto V${version} en posicion ${position}`;
  if (!isRecord(item)) {
    fail(`${at} no es un objeto valido.`);
  }
  const forbidden = forbiddenPath(item);
  if (forbidden) {
    fail(`El backup V${version} contiene el campo cloud prohibido ${forbidden}.`);
  }
  for (const key of Object.keys(item)) {
    if (!PORTABLE_FIELD_SET.has(key)) {
      fail(`${at} contiene el campo no permitido ${key}.`);
    }
  }
  for (const field of PORTABLE_PRODUCT_FIELDS) {
    if (!Object.prototype.hasOwnProperty.call(item, field)) {
      fail(`${at} no contiene ${field}.`);
    }
  }
  const checks = [
    ["recordId", isTextWithin(item.recordId, 200)],
    ["codigo", isTextWithin(item.codigo, LONGEST_CODE)],
    ["nombre", isTextWithin(item.nombre, LONGEST_NAME)],
    ["categoria", isTextWithin(item.categoria, 160)],
    ["stock", isNonNegativeSafeInteger(item.stock)],
    ["precioVenta", isPrice(item.precioVenta)],
    ["precioCompra", isPrice(item.precioCompra)],
  ];
  for (const [field, valid] of checks) {
    if (!valid) {
      fail(`${at} tiene ${invalidField(field)}.`);
    }
  }
  const codigo = item.codigo.trim();
  if (toCents(item.precioCompra) > toCents(item.precioVenta)) {
    fail(`El producto ${codigo} tiene precioCompra mayor que precioVenta.`);
  }
  const saleType = typeof item.tipoVenta === "string" ? item.tipoVenta.trim().toLowerCase() : "";
  if (saleType !== "unidad" && saleType !== "gramos") {
    fail(`El producto ${codigo} tiene tipoVenta invalido.`);
  }
  for (const field of ["gramosPorUnidad", "gramosAcumuladosPendientes"]) {
    if (!isNonNegativeSafeInteger(item[field])) {
      fail(`${at} tiene ${invalidField(field)}.`);
    }
  }
  const unit = typeof item.unidadMedida === "string" ? item.unidadMedida.trim().toLowerCase() : "";
  if (saleType === "unidad" && (unit !== "u" || item.gramosPorUnidad !== 0 || item.gramosAcumuladosPendientes !== 0)) {
    fail(`El producto ${codigo} tiene configuracion de unidad inconsistente.`);
  }
  if (
    saleType === "gramos" &&
    (unit !== "g" || item.gramosPorUnidad === 0 || item.gramosAcumuladosPendientes >= item.gramosPorUnidad)
  ) {
    fail(`El producto ${codigo} tiene configuracion de gramos inconsistente.`);
  }
  if (typeof item.tieneCodigoBarras !== "boolean") {
    fail(`El producto ${codigo} no tiene un valor booleano en tieneCodigoBarras.`);
  }
  const dates = {};
  for (const field of ["createdAt", "updatedAt"]) {
    const value = item[field];
    const iso = typeof value === "string" && value.trim() !== "" ? isoOfTime(Date.parse(value.trim())) : null;
    if (!iso) {
      fail(`El producto ${codigo} no tiene ${field} valido.`);
    }
    dates[field] = iso;
  }
  return {
    recordId: item.recordId.trim(),
    codigo,
    nombre: item.nombre.trim(),
    categoria: item.categoria.trim(),
    stock: item.stock,
    precioVenta: roundMoney(item.precioVenta),
    precioCompra: roundMoney(item.precioCompra),
    tipoVenta: saleType,
    unidadMedida: saleType === "gramos" ? "g" : "u",
    gramosPorUnidad: item.gramosPorUnidad,
    gramosAcumuladosPendientes: item.gramosAcumuladosPendientes,
    tieneCodigoBarras: item.tieneCodigoBarras,
    createdAt: dates.createdAt,
    updatedAt: dates.updatedAt,
  };
}

// `positions`, when given, are the items' positions in the file's own list (an older file's
// products, some of which are left out before the check).
// `explain`, when given, turns a refusal of an item into the message to throw instead.
function* validatePortableCollectionSteps(items, version = OFFLINE_BACKUP_VERSION, positions = null, explain = null) {
  const clean = [];
  for (let index = 0; index < items.length; index += 1) {
    try {
      clean.push(validatePortableItem(items[index], positions?.[index] ?? index + 1, version));
    } catch (error) {
      if (!explain) {
        throw error;
      }
      fail(explain(items[index], error));
    }
    if ((index + 1) % ROWS_PER_STEP === 0) {
      yield { step: "products", done: index + 1, total: items.length };
    }
  }
  const recordIds = new Set();
  const codes = new Set();
  for (const item of clean) {
    if (recordIds.has(item.recordId)) {
      fail(`El backup contiene recordId duplicado: ${item.recordId}.`);
    }
    recordIds.add(item.recordId);
    if (codes.has(item.codigo)) {
      fail(`El backup contiene codigo de producto duplicado: ${item.codigo}.`);
    }
    codes.add(item.codigo);
  }
  return clean;
}

// A text of a product as the owner sees it on the stock screen, cut to fit a message.
function shownText(value) {
  const shown = typeof value === "string" || typeof value === "number" ? String(value).trim() : "";
  return shown.length > 60 ? `${shown.slice(0, 60)}...` : shown;
}

const LONGEST_NAME = PRODUCT_NAME_MAX_LENGTH;
const LONGEST_CODE = PRODUCT_CODE_MAX_LENGTH;

// Why a stored product cannot go in a backup, named by what the stock screen shows of it (its
// code and name, not its place in the file) and with what to do about it.
function unexportableProductMessage(item, error) {
  const named = `El producto "${shownText(item?.nombre) || "sin nombre"}" (codigo ${shownText(item?.codigo) || "sin codigo"})`;
  if (typeof item?.nombre === "string" && item.nombre.trim().length > LONGEST_NAME) {
    return `${named} tiene un nombre de mas de ${LONGEST_NAME} caracteres, que el backup no admite. Editalo en Stock con un nombre mas corto y vuelve a exportar.`;
  }
  if (typeof item?.codigo === "string" && item.codigo.trim().length > LONGEST_CODE) {
    return `${named} tiene un codigo de mas de ${LONGEST_CODE} caracteres, que el backup no admite. Eliminalo en Stock y cargalo de nuevo con un codigo mas corto; luego vuelve a exportar.`;
  }
  // The reader's own words name the product by its place in the file; the owner knows it by
  // its code and name.
  const why = String(error?.message ?? "").replace(/^El producto (V\d+ en posicion \d+|.+?) (?=tiene |no |contiene )/, "");
  return `${named} ${why || "no se puede guardar en el backup."} Corregilo en Stock y vuelve a exportar.`;
}

export function serializePortableProducts(products, businessId) {
  const business = trimmedText(businessId);
  if (!business) {
    fail(MESSAGES.exportProductsBusiness);
  }
  const items = exportableProducts(products, business).map((product) =>
    itemFromStoredProduct(product, () => fail(unexportableProductMessage(itemFromStoredProduct(product, () => ""), new Error(MESSAGES.exportTimestamps)))),
  );
  const clean = runSteps(validatePortableCollectionSteps(items, OFFLINE_BACKUP_VERSION, null, unexportableProductMessage));
  return clean.sort((a, b) => a.codigo.localeCompare(b.codigo));
}

export function restorePortableProductsForBusiness(items, businessId) {
  return runSteps(restorePortableProductsSteps(items, businessId));
}

function* restorePortableProductsSteps(items, businessId, version = OFFLINE_BACKUP_VERSION, positions = null) {
  const business = trimmedText(businessId);
  if (!business) {
    fail(MESSAGES.restoreProductsBusiness);
  }
  if (!Array.isArray(items)) {
    fail(MESSAGES.restoreProductsList);
  }
  const clean = yield* validatePortableCollectionSteps(items, version, positions);
  return clean.map((item) =>
    normalizeDesktopOfflineProductForPersistence({
      id: item.recordId,
      codigo: item.codigo,
      barcode: item.codigo,
      nombre: item.nombre,
      categoria: item.categoria,
      stock: item.stock,
      precioVenta: item.precioVenta,
      precioCompra: item.precioCompra,
      tipoVenta: item.tipoVenta,
      unidadMedida: item.unidadMedida,
      gramosPorUnidad: item.gramosPorUnidad,
      gramosAcumuladosPendientes: item.gramosAcumuladosPendientes,
      tieneCodigoBarras: item.tieneCodigoBarras,
      createdAt: Date.parse(item.createdAt),
      updatedAt: Date.parse(item.updatedAt),
      tenantId: business,
      kioscoId: business,
    }),
  );
}

// ---------------------------------------------------------------------------------------------
// Export side.

export function prepareOfflineBackupStoresForBusiness(stores, businessId) {
  const business = trimmedText(businessId);
  if (!business) {
    fail(MESSAGES.exportBusiness);
  }
  const source = isRecord(stores) ? stores : {};
  const saleIds = ownedSaleIds(source[STORES.sales], business);
  const prepared = {};
  for (const name of Object.keys(source)) {
    const rows = Array.isArray(source[name]) ? source[name] : [];
    if (name === STORES.products) {
      prepared[name] = exportableProducts(rows, business);
      continue;
    }
    // A computer may hold more than one business: only this one's rows leave in its file.
    const own = rows.filter((row) => rowOwnedBy(name, row, business, saleIds));
    prepared[name] =
      name === STORES.offlineUsers || name === STORES.offlineSession ? own.map(withoutPasswordFields) : own;
  }
  for (const name of CREDIT_STORES) {
    if (!Array.isArray(prepared[name])) {
      prepared[name] = [];
    }
  }
  checkCreditReferences(prepared);
  return prepared;
}

// The version-4 document of a snapshot already cleaned for its business.
export function buildOfflineBackupDocument({
  stores,
  businessId,
  businessName = "",
  appVersion = "",
  reason = "manual_export",
  sectionIds,
  createdAt = new Date().toISOString(),
}) {
  const sections = getOfflineBackupSectionIds(sectionIds);
  const data = {};
  for (const id of sections) {
    if (id === "products") {
      const items = serializePortableProducts(stores[STORES.products], businessId);
      data.products = { count: items.length, items };
      continue;
    }
    const sectionStores = {};
    for (const name of SECTION_BY_ID.get(id).stores) {
      sectionStores[name] = Array.isArray(stores[name]) ? stores[name] : [];
    }
    data[id] = { stores: sectionStores };
  }
  return {
    metadata: {
      backupVersion: OFFLINE_BACKUP_VERSION,
      schema: OFFLINE_BACKUP_SCHEMA,
      schemaVersion: OFFLINE_BACKUP_SCHEMA_VERSION,
      appVersion: trimmedText(appVersion),
      businessId: trimmedText(businessId),
      businessName: trimmedText(businessName),
      createdAt,
      source: "desktop_offline",
      dbName: DB_NAME,
      dbVersion: DB_VERSION,
      reason: trimmedText(reason) || "manual_export",
      sections,
      productSchemaVersion: OFFLINE_BACKUP_PRODUCT_SCHEMA_VERSION,
    },
    data,
  };
}

// ---------------------------------------------------------------------------------------------
// Reader.

function readVersion(metadata) {
  const given = ownMember(metadata, "backupVersion");
  const version = given === undefined ? 1 : given;
  if (typeof version !== "number" || !Number.isSafeInteger(version) || version < 1 || version > OFFLINE_BACKUP_VERSION) {
    fail(MESSAGES.version);
  }
  return version;
}

function readBusinessId(metadata) {
  for (const field of ["businessId", "tenantId", "kioscoId"]) {
    const value = ownMember(metadata, field);
    if (typeof value === "string" && value.trim() !== "") {
      return value.trim();
    }
  }
  return "";
}

function checkV4Metadata(metadata) {
  if (ownMember(metadata, "schema") !== OFFLINE_BACKUP_SCHEMA) {
    fail(MESSAGES.schema);
  }
  if (ownMember(metadata, "schemaVersion") !== OFFLINE_BACKUP_SCHEMA_VERSION) {
    fail(MESSAGES.schemaVersion);
  }
  const source = ownMember(metadata, "source");
  if (typeof source !== "string" || source.trim().toLowerCase() !== "desktop_offline") {
    fail(MESSAGES.source);
  }
  const createdAt = ownMember(metadata, "createdAt");
  if (typeof createdAt !== "string" || !Number.isFinite(Date.parse(createdAt))) {
    fail(MESSAGES.createdAt);
  }
  const sections = ownMember(metadata, "sections");
  if (
    !Array.isArray(sections) ||
    sections.length === 0 ||
    sections.some((id) => typeof id !== "string") ||
    new Set(sections).size !== sections.length
  ) {
    fail(MESSAGES.sections);
  }
  for (const id of sections) {
    if (!SECTION_BY_ID.has(id)) {
      fail(`El backup V4 declara una seccion desconocida: ${id}.`);
    }
  }
  if (sections.includes("products") && ownMember(metadata, "productSchemaVersion") !== OFFLINE_BACKUP_PRODUCT_SCHEMA_VERSION) {
    fail(MESSAGES.productSchema);
  }
  // Table order, whatever order the file listed them in.
  return OFFLINE_BACKUP_SECTIONS.filter((section) => sections.includes(section.id)).map((section) => section.id);
}

function* flattenV4DataSteps(document, sections, businessId) {
  const data = ownMember(document, "data");
  if (!isRecord(data)) {
    fail(MESSAGES.data);
  }
  for (const id of Object.keys(data)) {
    if (!SECTION_BY_ID.has(id) || !sections.includes(id)) {
      fail(`El backup V4 contiene una seccion no declarada: ${id}.`);
    }
  }
  const stores = {};
  for (const id of sections) {
    const section = ownMember(data, id);
    if (!isRecord(section)) {
      fail(`El backup V4 no contiene la seccion declarada ${id}.`);
    }
    if (id === "products") {
      const count = ownMember(section, "count");
      const items = ownMember(section, "items");
      if (!Array.isArray(items) || !isNonNegativeSafeInteger(count) || count !== items.length) {
        fail(MESSAGES.productCount);
      }
      stores[STORES.products] = yield* restorePortableProductsSteps(items, businessId);
      continue;
    }
    const sectionStores = ownMember(section, "stores");
    if (!isRecord(sectionStores)) {
      fail(`La seccion ${id} no contiene stores validos.`);
    }
    const allowed = SECTION_BY_ID.get(id).stores;
    for (const name of Object.keys(sectionStores)) {
      if (!allowed.includes(name)) {
        fail(`La seccion ${id} contiene un store no permitido: ${name}.`);
      }
    }
    for (const name of allowed) {
      const rows = ownMember(sectionStores, name);
      if (!Array.isArray(rows)) {
        fail(`La seccion ${id} no contiene el store ${name}.`);
      }
      stores[name] = rows;
    }
  }
  return stores;
}

function collectHistoricStores(document) {
  const data = ownMember(document, "data");
  const stores = {};
  if (isRecord(data)) {
    for (const section of OFFLINE_BACKUP_SECTIONS) {
      const sectionStores = ownMember(ownMember(data, section.id), "stores");
      for (const name of section.stores) {
        const rows = ownMember(sectionStores, name);
        if (Array.isArray(rows)) {
          stores[name] = rows;
        }
      }
    }
    return stores;
  }
  const whole = ownMember(document, "stores");
  if (isRecord(whole)) {
    for (const name of Object.keys(whole)) {
      Object.defineProperty(stores, name, { value: whole[name], enumerable: true, writable: true, configurable: true });
    }
    return stores;
  }
  fail(MESSAGES.noStores);
}

function* historicProductsToRecordsSteps(products, businessId, version) {
  const items = [];
  const positions = [];
  for (let index = 0; index < products.length; index += 1) {
    const product = products[index];
    if (!isRecord(product) || !(namesNoBusiness(product) || belongsExclusively(product, businessId))) {
      fail(MESSAGES.historicForeignProduct);
    }
    if (product.pendingDelete === true) {
      continue;
    }
    items.push(itemFromStoredProduct(product, () => EPOCH_ZERO_ISO));
    positions.push(index + 1);
  }
  return yield* restorePortableProductsSteps(items, businessId, version, positions);
}

// An account the sign-in takes as this business's owner: active, with the owner's role.
function canSignInAsOwner(row, businessId) {
  return (
    isRecord(row) &&
    trimmedText(row.businessId) === businessId &&
    trimmedText(row.role).toLowerCase() === "owner" &&
    (trimmedText(row.status) || "active").toLowerCase() === "active"
  );
}

// Every record is an object with a usable key, keys are not repeated within a store, and the
// record names this business (a sale line may name it through its sale in the same file).
function* checkStoreRecordsSteps(stores, businessId) {
  const saleIds = ownedSaleIds(stores[STORES.sales], businessId);
  for (const name of Object.keys(stores)) {
    if (name === STORES.products) {
      continue;
    }
    const seen = new Set();
    const kept = [];
    const rows = stores[name];
    for (let index = 0; index < rows.length; index += 1) {
      if (index > 0 && index % ROWS_PER_STEP === 0) {
        yield { step: "records", storeName: name, done: index, total: rows.length };
      }
      const row = rows[index];
      const validKey =
        isRecord(row) &&
        ((typeof row.id === "string" && row.id.trim() !== "") || (typeof row.id === "number" && Number.isFinite(row.id)));
      if (!validKey) {
        fail(`El store ${name} contiene un registro invalido en posicion ${index + 1}.`);
      }
      if (name === STORES.businessCatalog && namesNoBusiness(row)) {
        // The shared business-type catalogue cache of older files: the computer keeps its own.
        continue;
      }
      let keptRow = row;
      if (!rowOwnedBy(name, row, businessId, saleIds)) {
        if (!UNNAMED_ROWS_BELONG_TO_FILE.has(name) || !namesNoBusiness(row)) {
          fail(`El store ${name} contiene datos de otro negocio o sin pertenencia verificable.`);
        }
        keptRow = { ...row, tenantId: businessId, kioscoId: businessId };
      }
      const key = typeof row.id === "string" ? `s:${row.id}` : `n:${row.id}`;
      if (seen.has(key)) {
        fail(`El store ${name} contiene el id duplicado: ${row.id}.`);
      }
      seen.add(key);
      kept.push(keptRow);
    }
    stores[name] = kept;
  }
}

function* readOfflineBackupSteps(fileText, { expectedBusinessId, now } = {}) {
  let document;
  try {
    document = JSON.parse(withoutByteOrderMark(typeof fileText === "string" ? fileText : String(fileText ?? "")));
  } catch {
    fail(MESSAGES.notJson);
  }
  yield { step: "parsed" };
  if (yield* exceedsDepthSteps(document, MAX_DOCUMENT_DEPTH)) {
    fail(MESSAGES.tooDeep);
  }
  const nested = ownMember(document, "metadata");
  const metadata = isRecord(nested) ? nested : isRecord(document) ? document : {};
  const version = readVersion(metadata);
  const fileBusinessId = readBusinessId(metadata);
  if (!fileBusinessId) {
    fail(MESSAGES.noBusiness);
  }
  const expected = trimmedText(expectedBusinessId);
  if (expected && expected !== fileBusinessId) {
    fail(MESSAGES.otherBusiness);
  }
  const businessId = expected || fileBusinessId;

  let stores;
  if (version === OFFLINE_BACKUP_VERSION) {
    const sections = checkV4Metadata(metadata);
    stores = yield* flattenV4DataSteps(document, sections, businessId);
  } else {
    const collected = collectHistoricStores(document);
    stores = {};
    for (const name of RESTORABLE_STORES) {
      if (Array.isArray(collected[name])) {
        stores[name] = collected[name];
      }
    }
    if (stores[STORES.products]) {
      stores[STORES.products] = yield* historicProductsToRecordsSteps(stores[STORES.products], businessId, version);
    }
  }
  if (Object.keys(stores).length === 0) {
    fail(MESSAGES.nothingRestorable);
  }
  if (stores[STORES.offlineUsers]) {
    stores[STORES.offlineUsers] = stores[STORES.offlineUsers].map(withoutPasswordFields);
    // The local accounts are replaced whole, and only an owner may sign in to set the business
    // right again: a list that leaves no owner able to sign in would lock every record away.
    if (!stores[STORES.offlineUsers].some((row) => canSignInAsOwner(row, businessId))) {
      fail(MESSAGES.noOwner);
    }
  }
  checkCreditOwnership(stores, fileBusinessId);
  checkCreditReferences(stores);
  yield* checkStoreRecordsSteps(stores, businessId);
  checkSaleLines(stores);
  yield* checkMoneyRecordsSteps(stores, Number.isFinite(now) ? now : Date.now());

  const ordered = {};
  for (const name of RESTORABLE_STORES) {
    if (stores[name]) {
      ordered[name] = stores[name];
    }
  }
  const sections = OFFLINE_BACKUP_SECTIONS.filter((section) => section.stores.some((name) => ordered[name])).map(
    (section) => section.id,
  );
  const { data: _data, stores: _stores, ...fileMetadata } = metadata;
  return {
    metadata: {
      ...fileMetadata,
      businessId: fileBusinessId,
      sourceBackupVersion: version,
      normalizedBackupVersion: OFFLINE_BACKUP_VERSION,
    },
    stores: ordered,
    sections,
  };
}

export function parseAndNormalizeOfflineBackup(fileText, options = {}) {
  return runSteps(readOfflineBackupSteps(fileText, options));
}

function nextTurn() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// The same reader for a large file on the page: it gives the page a turn between steps and tells
// `onProgress` what it is checking ({ step: "parsed" | "structure" | "products" | "records",
// storeName, done, total }). Only the text's parse itself is one long step.
export async function parseAndNormalizeOfflineBackupInSteps(fileText, { expectedBusinessId, now, onProgress } = {}) {
  const steps = readOfflineBackupSteps(fileText, { expectedBusinessId, now });
  for (;;) {
    const next = steps.next();
    if (next.done) {
      return next.value;
    }
    if (typeof onProgress === "function") {
      try {
        onProgress(next.value);
      } catch {
        // A screen that fails to show progress does not stop the reading.
      }
    }
    await nextTurn();
  }
}
