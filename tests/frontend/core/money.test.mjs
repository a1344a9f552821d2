// The application's money: the two roundings, whole-cent sums and comparisons, and amounts to
// cents.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  amountToCents,
  centsToAmount,
  parseTypedAmountToCents,
  readTypedMoney,
  compareMoney,
  round2,
  roundCreditCents,
  roundMoney,
  sameMoney,
  sumMoney,
  toCents,
  weightLineAmount,
  MAX_MONEY_AMOUNT,
  MAX_MONEY_CENTS,
  MONEY_ABOVE_MAX_HINT,
  TYPED_MONEY_HINT,
  typedMoneyHint,
} from "../../../frontend/js/core/money.js";

test("fixed two-decimal rounding follows the number's exact value, ties away from zero", () => {
  const cases = [
    [1.005, 1],
    [0.125, 0.13],
    [-0.125, -0.13],
    [1.255, 1.25],
    [2.675, 2.67],
    [0.1 + 0.2, 0.3],
    [1234.5, 1234.5],
    [-0.001, 0],
    ["12.345", 12.35],
    [1e21, 1e21],
    [NaN, 0],
    [Infinity, 0],
    [null, 0],
    [undefined, 0],
    ["", 0],
    ["abc", 0],
  ];
  for (const [value, expected] of cases) {
    assert.equal(roundMoney(value), expected, String(value));
  }
  assert.equal(Object.is(roundMoney(-0.001), -0), false);
});

test("the panel's round2 keeps a text that is not a number as not a number", () => {
  assert.equal(round2(""), 0);
  assert.equal(round2(null), 0);
  assert.equal(round2(undefined), 0);
  assert.equal(round2("1.005"), 1);
  assert.equal(Number.isNaN(round2("12abc")), true);
});

test("credit cent rounding nudges before rounding, halves towards positive infinity", () => {
  const cases = [
    [1.005, 1.01],
    [-0.125, -0.12],
    [0.125, 0.13],
    [2.675, 2.68],
    [1.004, 1],
    [-1.005, -1],
    [0.1 + 0.2, 0.3],
    [100, 100],
    ["7.555", 7.56],
    [NaN, 0],
    [undefined, 0],
  ];
  for (const [value, expected] of cases) {
    assert.equal(roundCreditCents(value), expected, String(value));
  }
});

test("sums and comparisons are made in whole cents", () => {
  assert.equal(toCents(0.1 + 0.2), 30);
  assert.equal(toCents(1.005), 100);
  assert.equal(centsToAmount(30), 0.3);
  assert.equal(sumMoney(Array(10).fill(0.1)), 1);
  assert.equal(sumMoney([0.1, 0.2, -0.3]), 0);
  assert.equal(sumMoney([]), 0);
  assert.equal(sameMoney(0.1 + 0.2, 0.3), true);
  assert.equal(sameMoney(10.004, 10), true);
  assert.equal(sameMoney(10.01, 10), false);
  assert.deepEqual([compareMoney(1, 1.001), compareMoney(1.01, 1), compareMoney(1, 1.01)], [0, 1, -1]);
});

test("amounts to cents: numbers on whole cents, and texts with one or two decimals", () => {
  const cases = [
    [12, 1200],
    [12.5, 1250],
    [0.1 + 0.2, 30],
    [0, 0],
    [1.005, null],
    [-1, null],
    [Infinity, null],
    ["12", 1200],
    ["12.5", 1250],
    ["12,05", 1205],
    [" 1155,5 ", 115550],
    ["1155.555", null],
    ["-1", null],
    [".5", null],
    ["1e3", null],
    ["1.005", null],
    ["", null],
    ["9".repeat(20), null],
    [null, null],
  ];
  for (const [value, expected] of cases) {
    assert.equal(amountToCents(value), expected, JSON.stringify(value));
  }
});

test("the quick path for amounts already at cents gives exactly the two-decimal text's value", () => {
  const values = [0.07, 0.29, 1.1, 4.35, 8.2, 1234567.89, 99999999.99, -3.3, 1e15 + 0.25];
  let seed = 7;
  for (let i = 0; i < 5000; i += 1) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    values.push(Math.round(seed % 100000000) / 100, (seed % 1000000) / 1000, seed / 7);
  }
  for (const value of values) {
    const expected = Number(value.toFixed(2));
    assert.equal(roundMoney(value), Object.is(expected, -0) ? 0 : expected, String(value));
  }
});

test("a weight line is priced from exact cents, half a cent going up, whatever the order of the factors", () => {
  // [price of 1000 g, grams, amount]: the exact product, not the double of either order of it.
  const cases = [
    [150.5, 450, 67.73],
    [150.5, 10, 1.51],
    [1.14, 250, 0.29],
    [1.42, 750, 1.07],
    [150.5, 0.5, 0.08],
    [8000, 250.5, 2004],
    [99.99, 1, 0.1],
    [0.01, 499, 0],
    [0.01, 500, 0.01],
    [9999.99, 1000, 9999.99],
    [9999999.99, 100000000, 999999999000],
    [0.03, 50000000000.5, 1500000],
    ["150.50", "450", 67.73],
    [150.5, NaN, 0],
    [NaN, 450, 0],
  ];
  for (const [price, grams, amount] of cases) {
    assert.equal(weightLineAmount(price, grams), amount, `${price} x ${grams} g`);
  }
});

test("typed money: thousands points as an owner here writes them, never a thousand times too small", () => {
  const cases = [
    ["2.300", 230000, 2300],
    ["1.234.567", 123456700, 1234567],
    ["1.500,50", 150050, 1500.5],
    ["1500,5", 150050, 1500.5],
    ["2.30", 230, 2.3],
    ["12.5", 1250, 12.5],
    [" 5.000 ", 500000, 5000],
    ["1.500,5", null, NaN],
    ["1,500", null, NaN],
    ["12,345,678", null, NaN],
    ["1000.005", null, NaN],
    ["-1.2345", null, NaN],
    ["0.500", null, NaN],
    ["000.500", null, NaN],
    ["001.500", null, NaN],
    ["0.050", null, NaN],
    ["05.000", null, NaN],
    ["0,500", null, NaN],
    ["0.50", 50, 0.5],
    ["0500", 50000, 500],
    ["999.999.999,99", 99999999999, 999999999.99],
    ["999999999.99", 99999999999, 999999999.99],
    ["1.000.000.000", null, NaN],
    ["1000000000", null, NaN],
    ["99999999999999999999", null, NaN],
    ["+99999999999999999999", null, NaN],
    ["-99999999999999999999", null, NaN],
    ["-5", null, NaN],
    ["+5", null, NaN],
    ["12,", null, NaN],
    ["12.", null, NaN],
    [",5", null, NaN],
    [".50", null, NaN],
    ["1e3", null, NaN],
    ["abc", null, NaN],
    ["", null, NaN],
  ];
  for (const [typed, cents, money] of cases) {
    assert.equal(parseTypedAmountToCents(typed), cents, typed);
    assert.equal(readTypedMoney(typed), money, typed);
  }
  assert.equal(readTypedMoney(2.3), 2.3);
  assert.equal(readTypedMoney(1e20), NaN);
  assert.equal(parseTypedAmountToCents(1e20), null);
  assert.equal(parseTypedAmountToCents(999999999.99), 99999999999);
});

test("the help of a refused amount: how to write one, or the largest one for an amount above it", () => {
  const cases = [
    ["0.500", TYPED_MONEY_HINT],
    ["1.2345", TYPED_MONEY_HINT],
    ["abc", TYPED_MONEY_HINT],
    ["99999999999999999999", MONEY_ABOVE_MAX_HINT],
    ["-99999999999999999999", MONEY_ABOVE_MAX_HINT],
    ["1.000.000.000", MONEY_ABOVE_MAX_HINT],
    ["1000000000,5", MONEY_ABOVE_MAX_HINT],
    [1e20, MONEY_ABOVE_MAX_HINT],
  ];
  for (const [typed, hint] of cases) {
    assert.equal(typedMoneyHint(typed), hint, String(typed));
  }
  assert.equal(MAX_MONEY_CENTS, 99999999999);
  assert.equal(MAX_MONEY_AMOUNT, 999999999.99);
});
