// The stock alerts' summary of a business's catalogue, kept in the offline settings: the number
// of products the alerts count and, one small row each, the products whose stock is below the
// alert threshold with the four fields an alert shows. The metrics read it instead of thousands
// of whole product rows and a count of the whole catalogue.
//
// A summary is trusted only at the products' write stamp (store_copies.js) it was last brought
// up to date at. Every write transaction over the products writes a fresh stamp, so a write that
// does not bring the summary along (an import, a restore, a synchronisation, an older program)
// leaves it stale, and the next read builds it again from the catalogue. A sale and a product
// edit bring it along inside their own transaction (followProductStock): they hand over each
// product row as read and as written, and the summary moves with them, or with their abort.

import { STORES } from "./config.js";
import { requestToPromise as request, runLocalWriteTransaction } from "./db_core.js";
import { readWriteStamp, transactionWriteStamps } from "./store_copies.js";
import { text } from "./values.js";

export const STOCK_ALERT_THRESHOLD = 5;

// Written into every header: a summary of another format or threshold is built again.
const SUMMARY_FORMAT = 1;
const SETTINGS = STORES.offlineSettings;
const HEADER_PREFIX = "stockAlertSummary::";
const ROW_PREFIX = "stockAlertRow::";
// Ends the business in a row's id, so that no business's rows fall inside another's range.
const BUSINESS_END = "\u0000";

function headerId(business) {
  return `${HEADER_PREFIX}${business}`;
}

function rowId(business, key) {
  return `${ROW_PREFIX}${business}${BUSINESS_END}${key}`;
}

function rowRange(business) {
  return IDBKeyRange.bound(`${ROW_PREFIX}${business}${BUSINESS_END}`, `${ROW_PREFIX}${business}\u0001`, false, true);
}

/** A product as the stock alerts show it; null for one with no id, name or code to show. */
export function stockAlertRow(product) {
  const productId = text(product?.id);
  const nombre = text(product?.nombre) || text(product?.name);
  const codigo = text(product?.codigo) || text(product?.barcode);
  if (!productId && !nombre && !codigo) {
    return null;
  }
  const stock = Math.trunc(Number(product.stock));
  return { productId, nombre, codigo, stock: Number.isFinite(stock) ? stock : 0 };
}

/** Whether the alerts count a stored product at all: a marked deletion is not counted. */
export function countsForStockAlerts(product) {
  return product?.pendingDelete !== true && stockAlertRow(product) !== null;
}

// What one stored product is to the summary of its business: counted or not, and its alert row
// when its stock is below the threshold.
function productState(product) {
  if (!product || typeof product !== "object") {
    return null;
  }
  const business = typeof product.kioscoId === "string" ? product.kioscoId : "";
  if (!business) {
    return null;
  }
  if (!countsForStockAlerts(product)) {
    return { business, counted: false, alert: null };
  }
  const alert = stockAlertRow(product);
  return { business, counted: true, alert: alert.stock < STOCK_ALERT_THRESHOLD ? alert : null };
}

function sameAlert(a, b) {
  return Boolean(a && b) && a.productId === b.productId && a.nombre === b.nombre && a.codigo === b.codigo && a.stock === b.stock;
}

function isCurrentHeader(header, business, stamp) {
  return (
    Boolean(header) &&
    header.businessId === business &&
    header.format === SUMMARY_FORMAT &&
    header.threshold === STOCK_ALERT_THRESHOLD &&
    typeof header.stamp === "string" &&
    header.stamp !== "" &&
    header.stamp === stamp &&
    Number.isInteger(header.productCount) &&
    header.productCount >= 0
  );
}

// ---------------------------------------------------------------------------------------------
// Writes that bring the summary along.

const trackers = new WeakMap();

/**
 * The summary's follower of a write transaction over the products (opened through db_core's or
 * the catalogue's write runner, which stamp it). The writer tells it every product change of the
 * transaction: `seen(key, row)` the row as read before any change (null when there is none),
 * then `put(row)` or `deleted(key)` for each write. A write of a product not seen first, or of a
 * key that is not a text, leaves the summaries of the transaction stale: correct, only slower.
 */
export function followProductStock(transaction) {
  let tracker = trackers.get(transaction);
  if (!tracker) {
    tracker = createTracker(transaction);
    trackers.set(transaction, tracker);
  }
  return tracker;
}

function createTracker(transaction) {
  const stamps = transactionWriteStamps(transaction, STORES.products);
  // Each product's state as it stands in this transaction, by key.
  const states = new Map();
  // Per business, the chain of its changes: answers its header while it is kept current, or null.
  const chains = new Map();
  let lost = !stamps?.previous;
  const settings = () => transaction.objectStore(SETTINGS);

  const lose = () => {
    if (lost) {
      return;
    }
    lost = true;
    // Headers this transaction already brought to its stamp would vouch for a change they miss.
    for (const [business, chain] of chains) {
      chains.set(
        business,
        chain.then((header) => {
          if (header) {
            settings().delete(headerId(business));
          }
          return null;
        }),
      );
    }
  };

  const chainOf = (business) => {
    if (!chains.has(business)) {
      const store = settings();
      const read = Promise.all([stamps.previous, request(store.get(headerId(business)))]).then(([previous, header]) =>
        isCurrentHeader(header, business, previous) ? { ...header, stamp: stamps.current } : null,
      );
      // A failed read fails the transaction; the writer hears it from there.
      read.catch(() => {});
      chains.set(business, read);
    }
    return chains.get(business);
  };

  const apply = (key, before, after) => {
    for (const business of new Set([before?.business, after?.business].filter(Boolean))) {
      const was = before?.business === business ? before : null;
      const now = after?.business === business ? after : null;
      const next = chainOf(business).then((header) => {
        if (!header || lost) {
          return null;
        }
        const store = settings();
        if (was?.alert && !now?.alert) {
          store.delete(rowId(business, key));
        } else if (now?.alert && !sameAlert(was?.alert, now.alert)) {
          store.put({ id: rowId(business, key), businessId: business, alert: now.alert });
        }
        header.productCount += (now?.counted ? 1 : 0) - (was?.counted ? 1 : 0);
        store.put({ ...header, updatedAt: Date.now() });
        return header;
      });
      next.catch(() => {});
      chains.set(business, next);
    }
  };

  const change = (key, after) => {
    if (lost) {
      return;
    }
    if (typeof key !== "string" || !states.has(key)) {
      lose();
      return;
    }
    const before = states.get(key);
    states.set(key, after);
    apply(key, before, after);
  };

  return {
    seen(key, row) {
      if (!lost && typeof key === "string" && !states.has(key)) {
        states.set(key, productState(row));
      }
    },
    put(row) {
      change(row?.id, productState(row));
    },
    deleted(key) {
      change(key, null);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Reading and building.

/**
 * The business's summary read in `transaction` (over the offline settings): { current: true,
 * productCount, rows } with the alert rows in product key order when it is current, else
 * { current: false, stamp }: the products' stamp a summary built from rows read in this same
 * transaction is kept under.
 */
export async function readStockAlertSummaryIn(transaction, business) {
  const store = transaction.objectStore(SETTINGS);
  const [stamp, header] = await Promise.all([readWriteStamp(transaction, STORES.products), request(store.get(headerId(business)))]);
  if (!isCurrentHeader(header, business, stamp)) {
    return { current: false, stamp };
  }
  const rows = await request(store.getAll(rowRange(business)));
  return { current: true, productCount: header.productCount, rows: rows.map((row) => row.alert) };
}

/**
 * The summary of stored product rows: the business's among them counted, and the alert rows in
 * key order; `keyed` false when an alert row's product key is not a text (such a summary is not
 * kept).
 */
export function summarizeStockAlertRows(business, products) {
  let productCount = 0;
  let keyed = true;
  const entries = [];
  for (const product of products) {
    const state = productState(product);
    if (!state || state.business !== business || !state.counted) {
      continue;
    }
    productCount += 1;
    if (state.alert) {
      keyed &&= typeof product.id === "string";
      entries.push({ key: product.id, alert: state.alert });
    }
  }
  return { productCount, entries, keyed };
}

/**
 * Keeps a summary built from rows read under `stamp` (readStockAlertSummaryIn), unless a product
 * write came since. Answers whether it was kept.
 */
export async function keepStockAlertSummary(business, stamp, { productCount, entries, keyed }) {
  if (!business || !stamp || !keyed) {
    return false;
  }
  return runLocalWriteTransaction([SETTINGS], async (transaction) => {
    if ((await readWriteStamp(transaction, STORES.products)) !== stamp) {
      return false;
    }
    const store = transaction.objectStore(SETTINGS);
    store.delete(rowRange(business));
    for (const { key, alert } of entries) {
      store.put({ id: rowId(business, key), businessId: business, alert });
    }
    await request(
      store.put({ id: headerId(business), businessId: business, format: SUMMARY_FORMAT, threshold: STOCK_ALERT_THRESHOLD, stamp, productCount, updatedAt: Date.now() }),
    );
    return true;
  });
}
