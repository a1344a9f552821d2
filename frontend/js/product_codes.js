// Product codes the program makes itself for products without a real barcode: ten digits and
// "_sinCodigo", or anything beginning with "INT-" (letter case ignored either way).

const TEN_DIGITS_SIN_CODIGO = /^\d{10}_sincodigo$/i;

export function isSystemGeneratedBarcode(code) {
  const text = String(code ?? "").trim();
  if (!text) {
    return false;
  }
  return TEN_DIGITS_SIN_CODIGO.test(text) || text.toUpperCase().startsWith("INT-");
}
