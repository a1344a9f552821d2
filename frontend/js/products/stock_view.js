// What the stock screen shows, without the page: the low-stock threshold and sort preferences,
// the filters, the two orders, the summary counts and the PDF report record.

import { filterCatalogProducts } from "./productSearch.js";
import { formatMetricsCurrency } from "../panel/panel_format.js";
import { text } from "../core/values.js";

export const STOCK_LOW_THRESHOLD_KEY = "tivaran_stock_low_threshold";
export const STOCK_SORT_MODE_KEY = "tivaran_stock_sort_mode";
export const DEFAULT_LOW_STOCK_THRESHOLD = 5;
export const DEFAULT_VIEW_LIMIT = 10;
export const SORT_LOW_STOCK = "low_stock";
export const SORT_ALPHABETICAL = "alphabetical";
export const SUMMARY_FILTERS = Object.freeze(["default", "all", "zero", "low"]);

// Whole part, clamped to 1..10; anything that is not a number reads as 5.
export function normalizeLowStockThreshold(value) {
  if (value === undefined || value === null || (typeof value === "string" && value.trim() === "")) {
    return DEFAULT_LOW_STOCK_THRESHOLD;
  }
  const number = Number(value);
  if (!Number.isFinite(number)) {
    return DEFAULT_LOW_STOCK_THRESHOLD;
  }
  return Math.min(10, Math.max(1, Math.trunc(number)));
}

// What the threshold input holds after the owner typed in it: an emptied input counts as the
// lowest value, as typing 0 does.
export function readThresholdInput(raw) {
  const value = String(raw ?? "").trim();
  if (value === "") {
    return 1;
  }
  return normalizeLowStockThreshold(value);
}

export function normalizeSortMode(value) {
  return value === SORT_ALPHABETICAL ? SORT_ALPHABETICAL : SORT_LOW_STOCK;
}

export function thresholdStorageKey(tenantId) {
  const id = text(tenantId);
  return id ? `${STOCK_LOW_THRESHOLD_KEY}::${id}` : "";
}

export function sortModeStorageKey(user) {
  const id = text(user?.uid) || text(user?.tenantId);
  return id ? `${STOCK_SORT_MODE_KEY}::${id}` : "";
}

export function wholeStock(product) {
  const number = Number(product?.stock);
  return Number.isFinite(number) ? Math.trunc(number) : 0;
}

export function isZeroStock(product) {
  return wholeStock(product) <= 0;
}

export function isLowStock(product, threshold) {
  const stock = wholeStock(product);
  return stock >= 1 && stock <= threshold;
}

function sortName(product) {
  return text(product?.name ?? product?.nombre) || text(product?.barcode ?? product?.codigo) || text(product?.id);
}

function sortCode(product) {
  return text(product?.barcode ?? product?.codigo) || text(product?.id);
}

const ASCII_ONLY = /^[\x00-\x7f]*$/;
// Two spaces in a row, or any white space other than a space: only then is there a run to fold.
const SPACE_RUN_OR_OTHER_WHITE = /\s\s|[^\S ]/;

// Names compare as Spanish readers sort them: capitals and accents do not count, "ñ" comes after
// "n", and runs of digits compare by value ("Gaseosa 2" before "Gaseosa 10"). Each text is
// folded once and kept beside its product, since a view sorts tens of thousands of them.
function foldForSort(value) {
  const lower = value.toLowerCase();
  // Plain ASCII has no "ñ" and no marks: most names skip the decomposition.
  const folded = ASCII_ONLY.test(lower) ? lower : lower.replace(/ñ/g, "n\u007f").normalize("NFD").replace(/[\u0300-\u036f]/g, "");
  return SPACE_RUN_OR_OTHER_WHITE.test(folded) ? folded.replace(/\s+/g, " ").trim() : folded.trim();
}

const sortKeys = new WeakMap();

// Keyed by the product record itself: an edited product comes back from the product service as
// a new record, so a kept key never outlives the name it was folded from.
function sortKeyOf(product) {
  if (product === null || typeof product !== "object") {
    return { name: foldForSort(sortName(product)), code: foldForSort(sortCode(product)) };
  }
  let entry = sortKeys.get(product);
  if (entry === undefined) {
    entry = { name: foldForSort(sortName(product)), code: foldForSort(sortCode(product)) };
    sortKeys.set(product, entry);
  }
  return entry;
}

// Folds the sort keys of a loaded list ahead of need, a slice per task so the page stays
// responsive; answers when every key is ready.
export function prepareStockSortKeys(products, { sliceSize = 4000, schedule = (next) => setTimeout(next, 0) } = {}) {
  const list = Array.isArray(products) ? products : [];
  return new Promise((resolve) => {
    let index = 0;
    const step = () => {
      const end = Math.min(list.length, index + sliceSize);
      for (; index < end; index += 1) {
        sortKeyOf(list[index]);
      }
      if (index < list.length) {
        schedule(step);
      } else {
        resolve();
      }
    };
    step();
  });
}

const isDigit = (code) => code >= 48 && code <= 57;

export function compareSortTexts(a, b) {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (isDigit(ca) && isDigit(cb)) {
      let endA = i;
      while (endA < a.length && isDigit(a.charCodeAt(endA))) endA += 1;
      let endB = j;
      while (endB < b.length && isDigit(b.charCodeAt(endB))) endB += 1;
      const runA = a.slice(i, endA).replace(/^0+(?=\d)/, "");
      const runB = b.slice(j, endB).replace(/^0+(?=\d)/, "");
      if (runA.length !== runB.length) return runA.length - runB.length;
      if (runA !== runB) return runA < runB ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    if (ca !== cb) return ca - cb;
    i += 1;
    j += 1;
  }
  return a.length - i - (b.length - j);
}

function compareNames(a, b) {
  const ka = sortKeyOf(a);
  const kb = sortKeyOf(b);
  return compareSortTexts(ka.name, kb.name) || 0;
}

function compareCodes(a, b) {
  return compareSortTexts(sortKeyOf(a).code, sortKeyOf(b).code);
}

export function compareStockProducts(mode) {
  if (mode === SORT_ALPHABETICAL) {
    return (a, b) => compareNames(a, b) || compareCodes(a, b) || wholeStock(a) - wholeStock(b);
  }
  return (a, b) => wholeStock(a) - wholeStock(b) || compareNames(a, b) || compareCodes(a, b);
}

// A whole view sorted: each product's keys looked up once, then plain comparisons.
function sortView(rows, mode) {
  const decorated = rows.map((product, index) => {
    const key = sortKeyOf(product);
    return { product, index, stock: wholeStock(product), name: key.name, code: key.code };
  });
  const byName = (a, b) => compareSortTexts(a.name, b.name);
  const byCode = (a, b) => compareSortTexts(a.code, b.code);
  decorated.sort(
    mode === SORT_ALPHABETICAL
      ? (a, b) => byName(a, b) || byCode(a, b) || a.stock - b.stock || a.index - b.index
      : (a, b) => a.stock - b.stock || byName(a, b) || byCode(a, b) || a.index - b.index,
  );
  for (let i = 0; i < decorated.length; i += 1) {
    rows[i] = decorated[i].product;
  }
  return rows;
}

// The filters of the screen over the loaded list: {filtered (every match, sorted), shown (what
// the table draws: the first 10 in the default view)}. `searchWith` finds the products that hold
// the search text, in list order (a screen passes its own narrowing search).
export function computeStockView(
  products,
  { search = "", category = "", summaryFilter = "default", threshold = 5, sortMode = SORT_LOW_STOCK, searchWith = filterCatalogProducts } = {},
) {
  const list = Array.isArray(products) ? products : [];
  let rows = text(search) ? searchWith(list, search) : list.slice();
  const wanted = text(category);
  if (wanted) {
    rows = rows.filter((product) => text(product?.category ?? product?.categoria) === wanted);
  }
  if (summaryFilter === "zero") {
    rows = rows.filter(isZeroStock);
  } else if (summaryFilter === "low") {
    rows = rows.filter((product) => isLowStock(product, threshold));
  }
  const compare = compareStockProducts(sortMode);
  if (summaryFilter === "default") {
    // Only the first 10 are drawn: picked in one pass instead of sorting the whole catalogue on
    // every keystroke; in stock order a product with more stock than the last one kept is
    // passed over on its stock alone.
    return { filtered: rows, shown: firstInOrder(rows, DEFAULT_VIEW_LIMIT, compare, sortMode === SORT_ALPHABETICAL ? null : wholeStock) };
  }
  sortView(rows, sortMode);
  return { filtered: rows, shown: rows };
}

// The first `limit` items of `list` in the order of `compare` (a stable pick: equal items keep
// their list order, as a stable sort would). `leading`, when given, is the number that
// `compare` orders by first: an item whose number is above the last kept one's comes after it.
export function firstInOrder(list, limit, compare, leading = null) {
  const best = [];
  let lastLeading = Infinity;
  for (const item of list) {
    if (best.length === limit && ((leading !== null && leading(item) > lastLeading) || compare(item, best[limit - 1]) >= 0)) {
      continue;
    }
    let index = best.length;
    while (index > 0 && compare(item, best[index - 1]) < 0) {
      index -= 1;
    }
    best.splice(index, 0, item);
    if (best.length > limit) {
      best.pop();
    }
    if (leading !== null && best.length === limit) {
      lastLeading = leading(best[limit - 1]);
    }
  }
  return best;
}

export function summarizeStock(products, threshold) {
  let zero = 0;
  let low = 0;
  const list = Array.isArray(products) ? products : [];
  for (const product of list) {
    const stock = wholeStock(product);
    if (stock <= 0) {
      zero += 1;
    } else if (stock <= threshold) {
      low += 1;
    }
  }
  return { total: list.length, zero, low };
}

export function summaryFilterQuestion(filter, threshold) {
  if (filter === "all") {
    return "Se cargaran todos los productos filtrados actuales. Deseas continuar?";
  }
  if (filter === "zero") {
    return "Se cargaran solo productos sin stock (stock = 0). Deseas continuar?";
  }
  if (filter === "low") {
    return `Se cargaran solo productos con stock bajo (entre 1 y ${threshold}). Deseas continuar?`;
  }
  return "";
}

export function summaryFilterLabel(filter, threshold) {
  if (filter === "all") return "Todos";
  if (filter === "zero") return "Sin stock (stock = 0)";
  if (filter === "low") return `Stock bajo (1 a ${threshold})`;
  return "Vista inicial (max 10)";
}

// A stock input's text is pending when it is not a whole number of at least 0 equal to the
// product's stock.
export function isStockInputDirty(rawText, product) {
  const raw = String(rawText ?? "").trim();
  const number = Number(raw);
  if (raw === "" || !Number.isFinite(number) || number < 0) {
    return true;
  }
  return Math.trunc(number) !== wholeStock(product);
}

export function buildStockReportRequest({
  rows,
  updatedText = "",
  summaryFilter = "default",
  search = "",
  category = "",
  threshold = 5,
  showCode = false,
  showPurchasePrice = false,
  now = new Date(),
}) {
  const list = Array.isArray(rows) ? rows : [];
  const summary = summarizeStock(list, threshold);
  const updated = text(updatedText).replace(/^Actualizado:\s*/, "");
  const columns = ["Nombre"];
  if (showCode) columns.push("Código");
  columns.push("Precio Venta");
  if (showPurchasePrice) columns.push("Precio Compra");
  columns.push("Stock");
  const tableRows = list.map((product) => {
    const row = [text(product?.name ?? product?.nombre) || "-"];
    if (showCode) row.push(text(product?.barcode ?? product?.codigo) || "-");
    row.push(formatMetricsCurrency(product?.price ?? product?.precioVenta));
    if (showPurchasePrice) row.push(formatMetricsCurrency(product?.providerCost ?? product?.precioCompra));
    row.push(String(wholeStock(product)));
    return row;
  });
  return {
    reportType: "stock",
    fileNameCategory: "stock",
    title: "Estado actual de stock",
    generatedAtIso: now.toISOString(),
    metadata: [
      { label: "Actualizado", value: updated && updated !== "-" ? updated : "-" },
      { label: "Filtro resumen", value: summaryFilterLabel(summaryFilter, threshold) },
      { label: "Busqueda", value: text(search) || "-" },
      { label: "Categoria", value: text(category) || "Todas" },
      { label: "Umbral stock bajo", value: `1 a ${threshold}` },
    ],
    summaryCards: [
      { label: "Productos exportados", value: String(summary.total) },
      { label: "Sin stock", value: String(summary.zero) },
      { label: "Stock bajo", value: String(summary.low) },
    ],
    notes: [],
    warnings: [],
    tables: [{ title: "Productos en la vista actual", columns, rows: tableRows }],
  };
}
