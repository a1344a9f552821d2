// Search over the catalogue already loaded in the page (the stock list, the sale screen). The
// counter types one key at a time over tens of thousands of products, so every product's search
// tokens are folded once per loaded list and kept beside it; a keystroke only folds the query
// and compares texts.

const COMBINING_MARKS = /[\u0300-\u036f]/g;
const WHITE_SPACE_RUNS = /\s+/g;

// Lower case, accents removed (NFD with its combining marks dropped), runs of white space as one
// space, trimmed. "  CAFÉ   Molido " and "cafe molido" give the same token.
export function normalizeProductSearchToken(value) {
  if (value === undefined || value === null) {
    return "";
  }
  const text = String(value).trim();
  if (!text) {
    return "";
  }
  return text.toLowerCase().normalize("NFD").replace(COMBINING_MARKS, "").replace(WHITE_SPACE_RUNS, " ").trim();
}

function codeOf(product) {
  return product?.barcode || product?.codigo || "";
}

function nameOf(product) {
  return product?.name || product?.nombre || "";
}

function idOf(product) {
  const id = product?.id;
  return id === undefined || id === null ? "" : String(id);
}

// The folded fields of one product, with the raw texts they came from so a product edited in
// place is folded again instead of being searched by its old name.
function foldProduct(product) {
  const rawCode = codeOf(product);
  const rawName = nameOf(product);
  const rawId = idOf(product);
  return {
    product,
    rawCode,
    rawName,
    rawId,
    code: normalizeProductSearchToken(rawCode),
    name: normalizeProductSearchToken(rawName),
    id: normalizeProductSearchToken(rawId),
  };
}

function isCurrent(entry, product) {
  return (
    entry !== undefined &&
    entry.product === product &&
    entry.rawCode === codeOf(product) &&
    entry.rawName === nameOf(product) &&
    entry.rawId === idOf(product)
  );
}

// One array of folded entries per loaded list, held only as long as the list itself.
const foldedLists = new WeakMap();

function foldedEntriesOf(products) {
  let entries = foldedLists.get(products);
  if (!entries) {
    entries = new Array(products.length);
    foldedLists.set(products, entries);
  }
  if (entries.length !== products.length) {
    entries.length = products.length;
  }
  return entries;
}

function entryAt(entries, products, index) {
  const product = products[index];
  let entry = entries[index];
  if (!isCurrent(entry, product)) {
    entry = foldProduct(product);
    entries[index] = entry;
  }
  return entry;
}

// Folds every product of the list now (a screen calls it right after loading, so the first
// keystroke does not pay for it). Searching works without it.
export function prepareCatalogSearchIndex(products) {
  if (!Array.isArray(products)) {
    return;
  }
  const entries = foldedEntriesOf(products);
  for (let index = 0; index < products.length; index += 1) {
    entryAt(entries, products, index);
  }
}

function normalizeLimit(limit) {
  const number = Number(limit);
  return Number.isFinite(number) && number >= 0 ? Math.floor(number) : Infinity;
}

function filterByToken(products, token, { includeId = false, limit } = {}) {
  const list = Array.isArray(products) ? products : [];
  const max = normalizeLimit(limit);
  const matches = [];
  if (max === 0) {
    return matches;
  }
  if (!token) {
    return max === Infinity ? list.slice() : list.slice(0, max);
  }
  const entries = foldedEntriesOf(list);
  for (let index = 0; index < list.length; index += 1) {
    const entry = entryAt(entries, list, index);
    if (entry.code.includes(token) || entry.name.includes(token) || (includeId && entry.id.includes(token))) {
      matches.push(entry.product);
      if (matches.length >= max) {
        break;
      }
    }
  }
  return matches;
}

// Products whose code, name (or, with includeId, id) contains the query, in list order; an
// empty query matches everything. Stops after `limit` matches.
export function filterCatalogProducts(products, query, options = {}) {
  return filterByToken(products, normalizeProductSearchToken(query), options ?? {});
}

const NONE = Object.freeze({ status: "none", product: null });

function exactMatches(list, entries, token, field) {
  const found = [];
  for (let index = 0; index < list.length; index += 1) {
    const entry = entryAt(entries, list, index);
    if (entry[field] === token) {
      found.push(entry.product);
      if (found.length > 1) {
        break;
      }
    }
  }
  return found;
}

// What a typed or scanned text picks: an exact code, then an exact id, then an exact name; more
// than one exact match of a field is "ambiguous" (no later field is tried); then the partial
// search, where one match is "selected" and two "ambiguous".
export function resolveCatalogProductSelection(products, query) {
  const token = normalizeProductSearchToken(query);
  if (!token) {
    return { ...NONE };
  }
  const list = Array.isArray(products) ? products : [];
  const entries = foldedEntriesOf(list);
  for (const field of ["code", "id", "name"]) {
    const found = exactMatches(list, entries, token, field);
    if (found.length === 1) {
      return { status: "selected", product: found[0] };
    }
    if (found.length > 1) {
      return { status: "ambiguous", product: null };
    }
  }
  const partial = filterByToken(list, token, { includeId: true, limit: 2 });
  if (partial.length === 1) {
    return { status: "selected", product: partial[0] };
  }
  return partial.length > 1 ? { status: "ambiguous", product: null } : { ...NONE };
}

// The first product whose id, as text, equals the trimmed id.
export function findCatalogProductById(products, id) {
  const wanted = id === undefined || id === null ? "" : String(id).trim();
  if (!wanted || !Array.isArray(products)) {
    return null;
  }
  return products.find((product) => idOf(product) === wanted) ?? null;
}
