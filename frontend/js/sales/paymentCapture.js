// The cash capture of a ticket (version 1): what the customer handed over, what was applied to
// the ticket in cash and by other means, and the change, all in whole cents, so the cash box
// and the receipt read the same figures the cashier saw.

import { amountToCents } from "../core/money.js";
import { isRecord } from "../core/values.js";

export const PAYMENT_CAPTURE_VERSION = 1;

export const PAYMENT_CAPTURE_CENTS_FIELDS = Object.freeze([
  "efectivoRecibidoCentavos",
  "efectivoAplicadoCentavos",
  "virtualAplicadoCentavos",
  "vueltoEntregadoCentavos",
  "totalTicketCentavos",
]);

function isWholeAtLeastZero(value) {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

// The capture of a ticket, or null when the amounts do not make one: every amount converts to
// cents, some cash is applied, cash and virtual make the total, and the cash handed over covers
// the applied cash.
export function buildPaymentCapture({ total, appliedCash, appliedVirtual, receivedCash } = {}) {
  const totalCents = amountToCents(total);
  const cashCents = amountToCents(appliedCash);
  const virtualCents = amountToCents(appliedVirtual);
  const receivedCents = amountToCents(receivedCash);
  if ([totalCents, cashCents, virtualCents, receivedCents].some((cents) => cents === null)) {
    return null;
  }
  if (cashCents <= 0 || cashCents + virtualCents !== totalCents || receivedCents < cashCents) {
    return null;
  }
  return {
    paymentCaptureVersion: PAYMENT_CAPTURE_VERSION,
    efectivoRecibidoCentavos: receivedCents,
    efectivoAplicadoCentavos: cashCents,
    virtualAplicadoCentavos: virtualCents,
    vueltoEntregadoCentavos: receivedCents - cashCents,
    totalTicketCentavos: cashCents + virtualCents,
  };
}

// The structural checks every capture must pass, whatever it is compared with.
function isSoundCapture(capture) {
  if (!isRecord(capture) || Number(capture.paymentCaptureVersion) !== PAYMENT_CAPTURE_VERSION) {
    return false;
  }
  if (!PAYMENT_CAPTURE_CENTS_FIELDS.every((field) => isWholeAtLeastZero(capture[field]))) {
    return false;
  }
  return (
    capture.efectivoAplicadoCentavos > 0 &&
    capture.efectivoRecibidoCentavos === capture.efectivoAplicadoCentavos + capture.vueltoEntregadoCentavos &&
    capture.totalTicketCentavos === capture.efectivoAplicadoCentavos + capture.virtualAplicadoCentavos
  );
}

// Whether a capture fits one sale of its ticket. "single": the capture is that sale's whole
// payment. "composite": the stock sale of a ticket that also has a custom sale, so the capture
// covers more than this sale.
export function validateClientPaymentCapture(capture, { total, pagoEfectivo, pagoVirtual, scope = "single" } = {}) {
  if (!isSoundCapture(capture)) {
    return false;
  }
  const totalCents = amountToCents(total);
  const cashCents = amountToCents(pagoEfectivo);
  const virtualCents = amountToCents(pagoVirtual);
  if (totalCents === null || cashCents === null || virtualCents === null || cashCents + virtualCents !== totalCents) {
    return false;
  }
  const captureScope = String(scope ?? "single").trim().toLowerCase() || "single";
  if (captureScope === "single") {
    return (
      capture.totalTicketCentavos === totalCents &&
      capture.efectivoAplicadoCentavos === cashCents &&
      capture.virtualAplicadoCentavos === virtualCents
    );
  }
  if (captureScope === "composite") {
    return (
      capture.totalTicketCentavos > totalCents &&
      capture.efectivoAplicadoCentavos >= cashCents &&
      capture.virtualAplicadoCentavos >= virtualCents
    );
  }
  return false;
}

// The capture in pesos for the receipt, or null when it is not sound.
export function resolvePaymentCaptureAmounts(capture) {
  if (!isSoundCapture(capture)) {
    return null;
  }
  return {
    receivedCash: capture.efectivoRecibidoCentavos / 100,
    appliedCash: capture.efectivoAplicadoCentavos / 100,
    appliedVirtual: capture.virtualAplicadoCentavos / 100,
    change: capture.vueltoEntregadoCentavos / 100,
    total: capture.totalTicketCentavos / 100,
  };
}

// The six capture fields of a record, in their order, or null when it carries none.
export function pickPaymentCaptureFields(source) {
  if (!isRecord(source) || source.paymentCaptureVersion === undefined || source.paymentCaptureVersion === null) {
    return null;
  }
  const fields = { paymentCaptureVersion: Number(source.paymentCaptureVersion) };
  for (const field of PAYMENT_CAPTURE_CENTS_FIELDS) {
    fields[field] = Number(source[field]);
  }
  return fields;
}
