// The text of JSON.stringify(value), character for character, produced in pieces of about a
// given length, so that a document of hundreds of megabytes (a backup of busy years) never has
// to exist as one string. Plain objects are walked member by member down to a given depth;
// arrays are lists of records, so each of their elements is stringified whole, one at a time.

// 4 Mi characters are at most 12 MiB of UTF-8, under the 16 MiB the shell takes in one piece.
const DEFAULT_PIECE_LENGTH = 4 * 1024 * 1024;
const DEFAULT_DEPTH = 8;

// Only containers whose text JSON.stringify builds from their members alone are walked; any
// other value (a Date, a boxed number, an object with its own toJSON) is a leaf.
function isWalkable(value) {
  if (value === null || typeof value !== "object" || typeof value.toJSON === "function") {
    return false;
  }
  if (Array.isArray(value)) {
    return true;
  }
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

function countLeaves(value, depthLeft) {
  if (depthLeft <= 0 || !isWalkable(value)) {
    return 1;
  }
  if (Array.isArray(value)) {
    return value.length;
  }
  let count = 0;
  for (const member of Object.values(value)) {
    count += countLeaves(member, depthLeft - 1);
  }
  return count;
}

// Small fragments whose concatenation is the JSON text. Leaves are stringified without the
// key JSON.stringify would hand to a toJSON method; no stored record carries one that reads it.
function* fragments(value, depthLeft, progress) {
  if (depthLeft <= 0 || !isWalkable(value)) {
    progress.leaves += 1;
    yield JSON.stringify(value);
    return;
  }
  if (Array.isArray(value)) {
    yield "[";
    for (let index = 0; index < value.length; index += 1) {
      progress.leaves += 1;
      // undefined, functions and symbols stand as null inside an array.
      const elementText = JSON.stringify(value[index]) ?? "null";
      yield index > 0 ? `,${elementText}` : elementText;
    }
    yield "]";
    return;
  }
  yield "{";
  let first = true;
  for (const key of Object.keys(value)) {
    const member = value[key];
    if (depthLeft > 1 && isWalkable(member)) {
      yield `${first ? "" : ","}${JSON.stringify(key)}:`;
      first = false;
      yield* fragments(member, depthLeft - 1, progress);
      continue;
    }
    progress.leaves += 1;
    const memberText = JSON.stringify(member);
    // Members whose value has no JSON text (undefined, functions, symbols) are left out.
    if (memberText === undefined) {
      continue;
    }
    yield `${first ? "" : ","}${JSON.stringify(key)}:${memberText}`;
    first = false;
  }
  yield "}";
}

// A cut never falls between the two halves of a surrogate pair: each piece crosses to the
// shell on its own, and half a pair would arrive as a replacement character.
function cutAt(text, length) {
  const code = text.charCodeAt(length - 1);
  return code >= 0xd800 && code <= 0xdbff ? length - 1 : length;
}

// Yields the pieces, each at most `pieceLength` characters (one less where a cut would split a
// surrogate pair) and at least one (an empty document still yields its text). `onProgress`
// receives the share of values written so far (0 to 1) as each piece is handed out.
export function* jsonTextPieces(value, { pieceLength = DEFAULT_PIECE_LENGTH, depth = DEFAULT_DEPTH, onProgress } = {}) {
  const limit = Math.max(2, Math.floor(Number(pieceLength)) || DEFAULT_PIECE_LENGTH);
  const total = Math.max(1, countLeaves(value, depth));
  const progress = { leaves: 0 };
  const report = () => {
    if (typeof onProgress === "function") {
      onProgress(Math.min(1, progress.leaves / total));
    }
  };
  let buffered = [];
  let bufferedLength = 0;
  let handedOut = false;
  for (const fragment of fragments(value, depth, progress)) {
    if (fragment === undefined) {
      // The whole value has no JSON text (undefined at the top): nothing to yield, as
      // JSON.stringify answers undefined.
      return;
    }
    buffered.push(fragment);
    bufferedLength += fragment.length;
    if (bufferedLength < limit) {
      continue;
    }
    let text = buffered.join("");
    while (text.length >= limit) {
      const cut = cutAt(text, limit);
      report();
      handedOut = true;
      yield text.slice(0, cut);
      text = text.slice(cut);
    }
    buffered = text ? [text] : [];
    bufferedLength = text.length;
  }
  const rest = buffered.join("");
  if (rest || !handedOut) {
    report();
    yield rest;
  }
}
