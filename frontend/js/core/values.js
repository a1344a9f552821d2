// Readers of loosely typed values (stored rows, cloud answers, form fields) shared by the
// modules: absent values read as empty, texts trimmed.

export function text(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

export function lower(value) {
  return text(value).toLowerCase();
}

export function asRecord(value) {
  return value && typeof value === "object" && !Array.isArray(value) ? value : {};
}

export function list(value) {
  return Array.isArray(value) ? value : [];
}
