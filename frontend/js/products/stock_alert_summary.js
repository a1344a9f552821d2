// The stock alerts' summary of a business's catalogue, kept in the offline settings: the number
// of products the alerts count and the products whose stock is below the alert threshold, with
// the four fields an alert shows, spread over a fixed number of small bucket rows by product key.
// The metrics read it instead of thousands of whole product rows and a count of the catalogue; a
// sale that moves one product into or out of the alerts rewrites one bucket, and building the
// summary again writes a few dozen rows instead of one per alert.
//
// A summary is trusted only at the products' write stamp (store_copies.js) it was last brought
// up to date at. Every write transaction over the products writes a fresh stamp, so a write that
// does not bring the summary along (an import, a restore, a synchronisation, an older program)
// leaves it stale, and the next read builds it again from the catalogue. A sale and a product
// edit bring it along inside their own transaction (followProductStock): they hand over each
// product row as read and as written, and the summary moves with them, or with their abort.

import { STORES } from "../core/config.js";
import { requestToPromise as request, runLocalWriteTransaction } from "../core/storage/db_core.js";
import { readWriteStamp, transactionWriteStamps } from "../core/storage/store_copies.js";
import { text } from "../core/values.js";

export const STOCK_ALERT_THRESHOLD = 5;

// Written into every header: a summary of another format or threshold is built again.
const SUMMARY_FORMAT = 1;
const SETTINGS = STORES.offlineSettings;
const HEADER_PREFIX = "stockAlertSummary::";
const BUCKET_PREFIX = "stockAlertBucket::";
const BUCKETS = 64;
// Ends the business in a bucket's id, so that no business's buckets fall inside another's range.
const BUSINESS_END = "\u0000";

function headerId(business) {
  return `${HEADER_PREFIX}${business}`;
}

function bucketOf(key) {
  let hash = 0;
  for (let index = 0; index < key.length; index += 1) {
    hash = (Math.imul(hash, 31) + key.charCodeAt(index)) >>> 0;
  }
  return hash % BUCKETS;
}

function bucketId(business, bucket) {
  return `${BUCKET_PREFIX}${business}${BUSINESS_END}${String(bucket).padStart(2, "0")}`;
}

function bucketRange(business) {
  return IDBKeyRange.bound(`${BUCKET_PREFIX}${business}${BUSINESS_END}`, `${BUCKET_PREFIX}${business}\u0001`, false, true);
}

// The key order of the database, for text keys.
function byKey(a, b) {
  return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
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
    // A header this transaction brought to its stamp would vouch for a change it misses; one it
    // did not is stale after this transaction anyway.
    for (const [business, chain] of chains) {
      const dropped = chain.then(() => {
        settings().delete(headerId(business));
        return null;
      });
      dropped.catch(() => {});
      chains.set(business, dropped);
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

  // The buckets this transaction read, by id: later changes work on the same copy.
  const buckets = new Map();
  const bucketFor = (business, key) => {
    const id = bucketId(business, bucketOf(key));
    if (!buckets.has(id)) {
      buckets.set(
        id,
        request(settings().get(id)).then((stored) => ({ id, businessId: business, entries: Array.isArray(stored?.entries) ? stored.entries : [] })),
      );
    }
    return buckets.get(id);
  };

  const apply = (key, before, after) => {
    for (const business of new Set([before?.business, after?.business].filter(Boolean))) {
      const was = before?.business === business ? before : null;
      const now = after?.business === business ? after : null;
      const next = chainOf(business).then(async (header) => {
        if (!header || lost) {
          return null;
        }
        if (Boolean(was?.alert) !== Boolean(now?.alert) || (now?.alert && !sameAlert(was?.alert, now.alert))) {
          const bucket = await bucketFor(business, key);
          if (lost) {
            return null;
          }
          bucket.entries = bucket.entries.filter((entry) => entry.key !== key);
          if (now?.alert) {
            bucket.entries.push({ key, alert: now.alert });
          }
          settings().put(bucket);
        }
        header.productCount += (now?.counted ? 1 : 0) - (was?.counted ? 1 : 0);
        settings().put({ ...header, updatedAt: Date.now() });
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
  const entries = (await request(store.getAll(bucketRange(business)))).flatMap((bucket) => bucket.entries);
  return { current: true, productCount: header.productCount, rows: entries.sort(byKey).map((entry) => entry.alert) };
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
    store.delete(bucketRange(business));
    const filled = new Map();
    for (const entry of entries) {
      const id = bucketId(business, bucketOf(entry.key));
      if (!filled.has(id)) {
        filled.set(id, { id, businessId: business, entries: [] });
      }
      filled.get(id).entries.push(entry);
    }
    for (const bucket of filled.values()) {
      store.put(bucket);
    }
    await request(
      store.put({ id: headerId(business), businessId: business, format: SUMMARY_FORMAT, threshold: STOCK_ALERT_THRESHOLD, stamp, productCount, updatedAt: Date.now() }),
    );
    return true;
  });
}
