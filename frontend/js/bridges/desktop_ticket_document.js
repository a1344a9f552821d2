// Turns any ticket-like value from the screens into a clean TicketPrintRequest: the shape the
// shell decodes. The shell applies its own ticket rules afterwards; this only cleans the shape.

// The coercions shared by the printing and PDF bridges.

// Missing, null, false, 0, NaN and "" give ""; anything else its text form, trimmed.
export function textOf(value) {
  if (!value) return "";
  return String(value).trim();
}

// Missing, null, false, 0, NaN and "" give 0; anything else the page's number conversion.
export function numberOf(value) {
  if (!value) return 0;
  return Number(value);
}

// Each element's trimmed text, empty ones dropped; not an array gives the empty list.
export function textList(value) {
  if (!Array.isArray(value)) return [];
  return value.map(textOf).filter((line) => line !== "");
}

// Objects (arrays included) as they are; anything else an empty object.
export function objectOr(value) {
  return value !== null && typeof value === "object" ? value : {};
}

function ticketLine(element) {
  const source = objectOr(element);
  return {
    name: textOf(source.name),
    quantity: numberOf(source.quantity),
    quantityLabel: textOf(source.quantityLabel) || null,
    unitPrice: numberOf(source.unitPrice),
    subtotal: numberOf(source.subtotal),
  };
}

function totalLine(element) {
  const source = objectOr(element);
  return { label: textOf(source.label), amount: numberOf(source.amount) };
}

export function normalizeTicketPrintRequest(value) {
  const source = objectOr(value);
  return {
    ticketId: textOf(source.ticketId),
    printerName: textOf(source.printerName) || null,
    paperWidthMm: numberOf(source.paperWidthMm) === 58 ? 58 : 80,
    fileNameCategory: textOf(source.fileNameCategory),
    documentTitle: textOf(source.documentTitle),
    businessName: textOf(source.businessName),
    title: textOf(source.title),
    issuedAtIso: textOf(source.issuedAtIso),
    headerLines: textList(source.headerLines),
    items: Array.isArray(source.items)
      ? source.items.map(ticketLine).filter((line) => line.name !== "")
      : [],
    totals: Array.isArray(source.totals)
      ? source.totals.map(totalLine).filter((line) => line.label !== "")
      : [],
    paymentLines: textList(source.paymentLines),
    footerLines: textList(source.footerLines),
  };
}

// What actually reaches the shell: the arguments travel as JSON, where a number that is not
// finite is null. Made explicit here so that no NaN or infinity is ever handed over; the
// shell then refuses such a ticket (a number is required) and nothing is printed or saved.
export function ticketRequestForShell(value) {
  const request = normalizeTicketPrintRequest(value);
  const finiteOrNull = (number) => (Number.isFinite(number) ? number : null);
  return {
    ...request,
    items: request.items.map((line) => ({
      ...line,
      quantity: finiteOrNull(line.quantity),
      unitPrice: finiteOrNull(line.unitPrice),
      subtotal: finiteOrNull(line.subtotal),
    })),
    totals: request.totals.map((line) => ({ ...line, amount: finiteOrNull(line.amount) })),
  };
}
