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

// The amount of a line sold by weight: price is the price of 1000 g, grams may carry decimals
// (250,5 g). Worked in whole cents from the exact decimal values, half a cent going up, so the
// cart, the ticket and the stored sale can never round the same line to different cents the way
// two orders of floating-point products do (0.45 * 150.5 and 150.5 * 450 / 1000 fall either side
// of 67.725). Grams are taken to the milligram; what is not a finite number counts as 0.
export function weightLineAmount(pricePerKilo, grams) {
  const priceCents = toCents(pricePerKilo);
  const number = finiteNumber(grams);
  const milligrams = Number.isNaN(number) ? 0 : Math.round(number * 1000);
  const negative = priceCents < 0 !== milligrams < 0;
  // cents = priceCents * milligrams / 1e6, rounded half away from zero, in integers while they
  // stay exact and in big integers beyond.
  let cents;
  const shifted = Math.abs(priceCents) * Math.abs(milligrams) + 500000;
  if (Number.isSafeInteger(shifted)) {
    cents = (shifted - (shifted % 1000000)) / 1000000;
  } else {
    cents = Number((BigInt(Math.abs(priceCents)) * BigInt(Math.abs(milligrams)) + 500000n) / 1000000n);
  }
  return centsToAmount(negative ? -cents : cents);
}

// The largest amount the program takes, in whole cents: far above any price, sale or day of a
// shop, and far below where whole cents stop being exact in a number. A typed field, a catalogue
// file or a backup file with more is refused rather than stored.
export const MAX_MONEY_CENTS = 99_999_999_999;
export const MAX_MONEY_AMOUNT = MAX_MONEY_CENTS / 100;

// "1.234,56" or "1234,56" -> 123456; "1234" or "1.234" -> 123400: the Argentine way of writing
// money, points between groups of thousands and a comma before two decimals. A group of
// thousands never follows a leading zero ("0.500", "001.500" are no amount). Anything else
// (empty, a sign, a decimal point, a single decimal) -> null.
const ARGENTINE_MONEY_TEXT = /^(?:\d+|[1-9]\d{0,2}(?:\.\d{3})+)(?:,(\d{2}))?$/;

export function parseArgentineMoneyToCents(value) {
  const source = String(value ?? "").trim();
  const match = ARGENTINE_MONEY_TEXT.exec(source);
  if (!match) {
    return null;
  }
  const integerPart = source.split(",")[0].replaceAll(".", "");
  const cents = Number(integerPart) * 100 + Number(match[1] ?? "0");
  return Number.isSafeInteger(cents) ? cents : null;
}

// What a money field says when it cannot read a text: how an amount is written here.
export const TYPED_MONEY_HINT = "Escribilo como 1500, 1500,50 o 1.500,50.";
// What it says when the text is an amount, but more than the program takes.
export const MONEY_ABOVE_MAX_HINT = "El monto maximo es 999.999.999,99.";

// What a sale, a custom sale or a credit sale answers when its total passes the largest amount:
// nothing of it is stored.
export const SALE_ABOVE_MAX_MESSAGE = "El total de la venta supera el monto maximo de 999.999.999,99. Dividila en varias ventas.";

const PLAIN_MONEY_TEXT = /^(\d+)(?:[.,](\d{1,2}))?$/;

// Cents of a typed text in either accepted form, with no upper limit; null for any other text.
function typedTextCents(trimmed) {
  const plain = PLAIN_MONEY_TEXT.exec(trimmed);
  if (plain) {
    return Number(plain[1]) * 100 + Number((plain[2] ?? "").padEnd(2, "0"));
  }
  const grouped = ARGENTINE_MONEY_TEXT.exec(trimmed);
  if (!grouped) {
    return null;
  }
  return Number(trimmed.split(",")[0].replaceAll(".", "")) * 100 + Number(grouped[1] ?? "0");
}

// An amount a person typed, in whole cents, or null: plain digits with an optional point or
// comma and one or two decimals ("1500", "1500,5", "1500.25"), or the Argentine form with
// thousands points ("1.500", "1.500,25"). A point before exactly three digits is a thousands
// point, as a shop owner here writes it: "2.300" is two thousand three hundred, never 2.30; a
// leading zero before it makes no amount ("0.500" is neither five hundred nor half a peso).
// Nothing else counts: not a blank, "0x10", "1e3", "-5", "1.2345" or more than the largest
// amount.
export function parseTypedAmountToCents(value) {
  if (typeof value === "number") {
    const cents = amountToCents(value);
    return cents !== null && cents <= MAX_MONEY_CENTS ? cents : null;
  }
  if (typeof value !== "string") {
    return null;
  }
  const cents = typedTextCents(value.trim());
  return cents !== null && cents <= MAX_MONEY_CENTS ? cents : null;
}

// A signed decimal with at most two decimals, for the field's own checks to judge its sign.
const SIGNED_DECIMAL = /^[+-]?(\d+(?:\.\d{0,2})?|\.\d{1,2})$/;

// A typed text or a handed number that is an amount above the largest one the program takes.
function isAboveMaxMoney(value) {
  if (typeof value === "number") {
    return !Number.isNaN(value) && Math.abs(value) > MAX_MONEY_AMOUNT;
  }
  const unsigned = String(value ?? "").trim().replace(/^[+-]/, "");
  const cents = typedTextCents(unsigned);
  if (cents !== null) {
    return cents > MAX_MONEY_CENTS;
  }
  return SIGNED_DECIMAL.test(unsigned) && Number(unsigned) > MAX_MONEY_AMOUNT;
}

// The help a money field adds to its refusal of what was typed: how to write an amount, or the
// largest amount when the text is one above it.
export function typedMoneyHint(value) {
  return isAboveMaxMoney(value) ? MONEY_ABOVE_MAX_HINT : TYPED_MONEY_HINT;
}

// A money field of a form (a price, a cost) as a number of pesos, NaN when empty or unreadable:
// a number as it is; a text read as every money field reads typed money (parseTypedAmountToCents:
// "2.300" and "1.500,50" as an owner here writes them, "1500,5", "12.5"). A text half written or
// signed ("12,", "12.", ",5", ".50", "+5", "-5") is no amount: the field refuses it with how one is
// written rather than guess what was meant. More than the largest amount is NaN.
export function readTypedMoney(value) {
  if (typeof value === "number") {
    return isAboveMaxMoney(value) ? Number.NaN : value;
  }
  const cents = parseTypedAmountToCents(value === null || value === undefined ? "" : String(value));
  return cents === null ? Number.NaN : cents / 100;
}
