// The records a closure writes that both closers write the same way (the cash close and the
// owner's end of an employee's shift), so a credit payment leaves the same closed record
// whichever of them takes it.

const ID_MAX = 180;

// A credit record's id as every credit record keeps it; the closed payment names its closure so.
export function normalizeFiadoId(value) {
  return value === undefined || value === null ? "" : String(value).trim().slice(0, ID_MAX);
}

// The closed form of a payment taken by a cash closure; the closure writes it in its own
// transaction.
export function closeFiadoPaymentRecord(payment, closureId, closedAtIso = new Date().toISOString()) {
  return {
    ...payment,
    cajaCerrada: true,
    cashClosedKey: 1,
    closureId: normalizeFiadoId(closureId),
    closedAt: closedAtIso,
    updatedAt: closedAtIso,
  };
}
