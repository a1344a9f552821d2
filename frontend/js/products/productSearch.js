// Search over the catalogue already loaded in the page (the stock list, the sale screen). The
// counter types one key at a time over tens of thousands of products, so the folded search texts
// of a loaded list are built once and kept beside it (one joined text per list, searched with
// indexOf, plus maps of exact codes, ids and names); a keystroke only folds the query.
//
// The kept texts follow the list: a list whose length changes, or whose element at some position
// is another object, is folded again. A screen that changes a product's code or name in place
// (same object) calls invalidateCatalogSearchIndex(list); replacing the object needs nothing.

const COMBINING_MARKS = /[\u0300-\u036f]/g;
const WHITE_SPACE_RUNS = /\s+/g;
const ASCII_ONLY = /^[\x00-\x7f]*$/;
// Two spaces in a row, or any white space other than a space: only then is there a run to fold.
const SPACE_RUN_OR_OTHER_WHITE = /\s\s|[^\S ]/;
// Between the fields of the joined text. A token never holds it: its white space is one space.
const SEPARATOR = "\n";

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
  const lower = text.toLowerCase();
  // Plain ASCII has no marks to fold: most codes and many names skip the decomposition.
  const folded = ASCII_ONLY.test(lower) ? lower : lower.normalize("NFD").replace(COMBINING_MARKS, "");
  return SPACE_RUN_OR_OTHER_WHITE.test(folded) ? folded.replace(WHITE_SPACE_RUNS, " ").trim() : folded;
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

// ---------------------------------------------------------------------------------------------
// The kept index of one list.

const indexes = new WeakMap();

// One joined text per list, "code\nname\nid\n" per product; starts[i] is where product i
// begins and idStarts[i] where its id begins, so a search without ids skips a product whose
// first occurrence of the query lies in its id.
function buildIndex(products) {
  const count = products.length;
  const snapshot = products.slice();
  const codes = new Array(count);
  const names = new Array(count);
  const ids = new Array(count);
  const parts = new Array(count);
  const starts = new Int32Array(count + 1);
  const idStarts = new Int32Array(count);
  let offset = 0;
  for (let i = 0; i < count; i += 1) {
    const product = snapshot[i];
    codes[i] = normalizeProductSearchToken(codeOf(product));
    names[i] = normalizeProductSearchToken(nameOf(product));
    ids[i] = normalizeProductSearchToken(idOf(product));
    parts[i] = `${codes[i]}${SEPARATOR}${names[i]}${SEPARATOR}${ids[i]}${SEPARATOR}`;
    starts[i] = offset;
    idStarts[i] = offset + codes[i].length + names[i].length + 2;
    offset += parts[i].length;
  }
  starts[count] = offset;
  return { snapshot, codes, names, ids, text: parts.join(""), starts, idStarts, exact: null };
}

function isUpToDate(index, products) {
  const snapshot = index.snapshot;
  if (snapshot.length !== products.length) {
    return false;
  }
  for (let i = 0; i < snapshot.length; i += 1) {
    if (snapshot[i] !== products[i]) {
      return false;
    }
  }
  return true;
}

function indexOf(products) {
  let index = indexes.get(products);
  if (!index || !isUpToDate(index, products)) {
    index = buildIndex(products);
    indexes.set(products, index);
  }
  return index;
}

// token -> [first position, how many], per field, built at the first selection.
function exactOf(index) {
  if (!index.exact) {
    const mapOf = (tokens) => {
      const map = new Map();
      for (let i = 0; i < tokens.length; i += 1) {
        const token = tokens[i];
        if (!token) {
          continue;
        }
        const entry = map.get(token);
        if (entry) {
          entry[1] += 1;
        } else {
          map.set(token, [i, 1]);
        }
      }
      return map;
    };
    index.exact = { code: mapOf(index.codes), id: mapOf(index.ids), name: mapOf(index.names) };
  }
  return index.exact;
}

// Folds every product of the list now, with the id texts and the exact-match maps that the
// selection uses (a screen calls it right after loading, so no keystroke pays for them).
// Searching works without it.
export function prepareCatalogSearchIndex(products) {
  if (Array.isArray(products)) {
    exactOf(indexOf(products));
  }
}

// Drops the kept texts of a list whose products were changed in place.
export function invalidateCatalogSearchIndex(products) {
  if (products && typeof products === "object") {
    indexes.delete(products);
  }
}

// ---------------------------------------------------------------------------------------------
// Searching.

function normalizeLimit(limit) {
  const number = Number(limit);
  return Number.isFinite(number) && number >= 0 ? Math.floor(number) : Infinity;
}

// The position of the product whose segment holds `offset`, searching from `low` up.
function productAt(starts, offset, low) {
  let high = starts.length - 2;
  while (low < high) {
    const middle = (low + high + 1) >>> 1;
    if (starts[middle] <= offset) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

function scan(index, token, max, includeId) {
  const matches = [];
  const { text, starts, idStarts, snapshot } = index;
  let from = 0;
  let low = 0;
  while (matches.length < max) {
    const found = text.indexOf(token, from);
    if (found < 0) {
      break;
    }
    const position = productAt(starts, found, low);
    if (includeId || found < idStarts[position]) {
      matches.push(snapshot[position]);
    }
    low = position + 1;
    from = starts[low];
  }
  return matches;
}

function filterByToken(products, token, { includeId = false, limit } = {}) {
  const list = Array.isArray(products) ? products : [];
  const max = normalizeLimit(limit);
  if (max === 0) {
    return [];
  }
  if (!token) {
    return max === Infinity ? list.slice() : list.slice(0, max);
  }
  return scan(indexOf(list), token, max, includeId === true);
}

// Products whose code, name (or, with includeId, id) contains the query, in list order; an
// empty query matches everything. Stops after `limit` matches.
export function filterCatalogProducts(products, query, options = {}) {
  return filterByToken(products, normalizeProductSearchToken(query), options ?? {});
}

// A search typed key by key: while the query only grows (each new query holds the last one),
// a product that matches it also matched the last one, so only the last matches are looked at
// again instead of the whole catalogue. Anything else (a deleted key, a pasted text that does
// not hold the last one, a list changed or folded again) searches the whole list. Answers the
// same products in the same order as filterCatalogProducts without a limit.
export function createNarrowingCatalogSearch({ includeId = false } = {}) {
  let last = null;
  return (products, query) => {
    const list = Array.isArray(products) ? products : [];
    const token = normalizeProductSearchToken(query);
    if (!token) {
      last = null;
      return list.slice();
    }
    const index = indexOf(list);
    const positions =
      last && last.index === index && token.includes(last.token)
        ? narrowPositions(index, last.positions, token, includeId)
        : scanPositions(index, token, includeId);
    last = { index, token, positions };
    const matches = new Array(positions.length);
    for (let i = 0; i < positions.length; i += 1) {
      matches[i] = index.snapshot[positions[i]];
    }
    return matches;
  };
}

// The same test as scan's, for one product: its first occurrence of the token lies in its code
// or name (or, with ids, anywhere).
function narrowPositions(index, previous, token, includeId) {
  const { codes, names, ids } = index;
  const kept = [];
  for (const position of previous) {
    if (codes[position].includes(token) || names[position].includes(token) || (includeId && ids[position].includes(token))) {
      kept.push(position);
    }
  }
  return kept;
}

function scanPositions(index, token, includeId) {
  const positions = [];
  const { text, starts, idStarts } = index;
  let from = 0;
  let low = 0;
  for (;;) {
    const found = text.indexOf(token, from);
    if (found < 0) {
      break;
    }
    const position = productAt(starts, found, low);
    if (includeId || found < idStarts[position]) {
      positions.push(position);
    }
    low = position + 1;
    from = starts[low];
  }
  return positions;
}

// What a typed or scanned text picks: an exact code, then an exact id, then an exact name; more
// than one exact match of a field is "ambiguous" (no later field is tried); then the partial
// search, where one match is "selected" and two "ambiguous".
export function resolveCatalogProductSelection(products, query) {
  const token = normalizeProductSearchToken(query);
  if (!token) {
    return { status: "none", product: null };
  }
  const list = Array.isArray(products) ? products : [];
  const index = indexOf(list);
  const exact = exactOf(index);
  for (const field of ["code", "id", "name"]) {
    const entry = exact[field].get(token);
    if (entry && entry[1] === 1) {
      return { status: "selected", product: index.snapshot[entry[0]] };
    }
    if (entry) {
      return { status: "ambiguous", product: null };
    }
  }
  const partial = scan(index, token, 2, true);
  if (partial.length === 1) {
    return { status: "selected", product: partial[0] };
  }
  return partial.length > 1 ? { status: "ambiguous", product: null } : { status: "none", product: null };
}

// The first product whose id, as text, equals the trimmed id.
export function findCatalogProductById(products, id) {
  const wanted = id === undefined || id === null ? "" : String(id).trim();
  if (!wanted || !Array.isArray(products)) {
    return null;
  }
  return products.find((product) => idOf(product) === wanted) ?? null;
}
