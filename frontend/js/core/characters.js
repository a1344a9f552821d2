// Lengths as a person counts them: an emoji, a flag or a letter with its accent is one character,
// whatever number of UTF-16 units the string spends on it (String#length and the HTML maxlength
// count those units, so one emoji would weigh two or more).

const graphemes = typeof Intl === "object" && typeof Intl.Segmenter === "function" ? new Intl.Segmenter("es", { granularity: "grapheme" }) : null;

function asText(value) {
  return value === null || value === undefined ? "" : String(value);
}

function characterList(value) {
  const text = asText(value);
  // Without a segmenter, code points: still one per emoji of a single code point.
  return graphemes ? Array.from(graphemes.segment(text), (part) => part.segment) : Array.from(text);
}

export function characterCount(value) {
  return characterList(value).length;
}

// The text cut to its first `limit` characters (whole characters only).
export function firstCharacters(value, limit) {
  const list = characterList(value);
  return list.length <= limit ? asText(value) : list.slice(0, Math.max(0, limit)).join("");
}
