// Small helpers shared by several modules.

// SHA-256 of the text's UTF-8 bytes, as 64 lower-case hexadecimal digits.
export async function hashText(text) {
  const bytes = new TextEncoder().encode(String(text ?? ""));
  const digest = await globalThis.crypto.subtle.digest("SHA-256", bytes);
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}
