// Money of the whole application: amounts are numbers of pesos kept to two decimals, and every
// equality or order between amounts is decided in whole cents, never on the floating-point
// values themselves (0.1 + 0.2 is not 0.3, but both are 30 cents).
//
// Two roundings exist and each record keeps the one it was always written with:
// - roundMoney, the fixed two-decimal rounding of sales, cash and the cloud side: the number
//   written with two decimals and read back, that is the nearest hundredth of the number's exact
//   binary value, ties away from zero (1.005 is stored as 1.00499999... and gives 1.00);
// - roundCreditCents, the cent rounding of the desktop-offline credit records: a nudge of 2^-52
//   before rounding to the cent, halves towards positive infinity (1.005 gives 1.01, -0.125
//   gives -0.12).

const CREDIT_CENT_NUDGE = 2 ** -52;

function finiteNumber(value) {
  if (value === null || value === undefined || value === "") {
    return NaN;
  }
  const number = typeof value === "number" ? value : Number(value);
  return Number.isFinite(number) ? number : NaN;
}

// Fixed two-decimal rounding; what is not a finite number becomes 0.
export function roundMoney(value) {
  const number = finiteNumber(value);
  if (Number.isNaN(number)) {
    return 0;
  }
  // An amount already at two decimals (nearly every stored price) is its own rounding, and the
  // text round trip is the costly part of normalising a whole catalogue.
  const cents = number * 100;
  const whole = Math.round(cents);
  const atCents = Math.abs(cents - whole) < 1e-6 && Number.isSafeInteger(whole);
  const rounded = atCents ? whole / 100 : Number(number.toFixed(2));
  return Object.is(rounded, -0) ? 0 : rounded;
}

// The panel's rounding: absent, null or empty is 0; a text that is not a number stays not a
// number, so the amount checks that follow refuse it instead of taking it as 0.
export function round2(value) {
  if (value === null || value === undefined || value === "") {
    return 0;
  }
  const number = Number(value);
  if (Number.isNaN(number)) {
    return NaN;
  }
  return roundMoney(number);
}

// Cent rounding of the desktop-offline credit records; what is not a finite number becomes 0.
export function roundCreditCents(value) {
  const number = finiteNumber(value);
  if (Number.isNaN(number)) {
    return 0;
  }
  const rounded = Math.round((number + CREDIT_CENT_NUDGE) * 100) / 100;
  return Object.is(rounded, -0) ? 0 : rounded;
}

// Whole cents of an amount taken to two decimals first (fixed rounding); 0 when not a number.
export function toCents(value) {
  return Math.round(roundMoney(value) * 100);
}

export function centsToAmount(cents) {
  const whole = Math.round(finiteNumber(cents));
  return Number.isNaN(whole) ? 0 : roundMoney(whole / 100);
}

// Sum of amounts added in whole cents, so many small amounts never drift.
export function sumMoney(values) {
  let cents = 0;
  for (const value of values ?? []) {
    cents += toCents(value);
  }
  return centsToAmount(cents);
}

// -1, 0 or 1 as a is below, equal to or above b, in whole cents.
export function compareMoney(a, b) {
  return Math.sign(toCents(a) - toCents(b));
}

export function sameMoney(a, b) {
  return toCents(a) === toCents(b);
}

// Amount to cents for what a person typed or a capture holds: a number must be finite, at least
// 0 and within 0.000001 of a whole number of cents; a text must be digits with an optional point
// or comma and one or two digits (12, 12.5, 12,05; not -1, .5, 1e3 or 1.005). Anything else,
// or a result that is not a safe whole number, gives null.
export function amountToCents(value) {
  if (typeof value === "number") {
    if (!Number.isFinite(value) || value < 0) {
      return null;
    }
    const scaled = value * 100;
    const whole = Math.round(scaled);
    if (Math.abs(scaled - whole) > 0.000001 || !Number.isSafeInteger(whole)) {
      return null;
    }
    return whole;
  }
  if (typeof value !== "string") {
    return null;
  }
  const match = /^(\d+)(?:[.,](\d{1,2}))?$/.exec(value.trim());
  if (!match) {
    return null;
  }
  const cents = Number(match[1]) * 100 + Number((match[2] ?? "").padEnd(2, "0"));
  return Number.isSafeInteger(cents) ? cents : null;
}
