// The readers every fake back end shares: texts trimmed, amounts in whole cents, records copied
// so a test never holds a fake's own, and a refusal shaped as a callable's error.

export function text(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

export function cents(value) {
  return Math.round(Number(value || 0) * 100);
}

export function copy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function refuse(code, message = "") {
  throw { code, message };
}
