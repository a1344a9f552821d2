// Readers of loosely typed values (stored rows, cloud answers, form fields) shared by the
// modules: absent values read as empty, texts trimmed.

export function text(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

// What an error says, for a message line: a thrown text as it stands, an error's message, or
// nothing.
export function errorText(error) {
  if (!error) return "";
  if (typeof error === "string") return error.trim();
  return text(error.message);
}

export function lower(value) {
  return text(value).toLowerCase();
}

// A plain record (an object, not an array nor null).
export function isRecord(value) {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

export function asRecord(value) {
  return isRecord(value) ? value : {};
}

export function list(value) {
  return Array.isArray(value) ? value : [];
}

// A file's text without the UTF-8 byte-order mark an editor may have put in front: the mark is
// not part of the text (nor of a JSON document).
export function withoutByteOrderMark(value) {
  return typeof value === "string" && value.charCodeAt(0) === 0xfeff ? value.slice(1) : value;
}
