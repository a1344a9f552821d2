// How the panel writes money, quantities, dates and ISO weeks, in both test time zones.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  addDaysLocal,
  buildCashEmployeeCardId,
  escapeHtml,
  formatCurrency,
  formatDateForTable,
  formatDateValue,
  formatMetricsCurrency,
  formatMetricsPercent,
  formatQuantity,
  formatSignedCurrency,
  formatShortDateLocal,
  getIsoWeekInfoLocal,
  iconWithLabel,
  normalizeDate,
  startOfIsoWeekLocal,
  toCompactDayKeyLocal,
} from "../../../frontend/js/panel/panel_format.js";
import { TEST_TIME_ZONES, withTimeZone } from "../helpers/time_zone.mjs";

test("money and numbers", () => {
  const cases = [
    [formatCurrency(1234.5), "$1234.50"],
    [formatCurrency(undefined), "$0.00"],
    [formatCurrency("abc"), "$0.00"],
    [formatCurrency(-3), "$-3.00"],
    [formatCurrency("12.345"), "$12.35"],
    [formatSignedCurrency(-3), "-$3.00"],
    [formatSignedCurrency(2.5), "+$2.50"],
    [formatSignedCurrency(0), "$0.00"],
    [formatSignedCurrency(Infinity), "$0.00"],
    [formatMetricsCurrency(12345.5), "$12.345,50"],
    [formatMetricsCurrency(NaN), "$0,00"],
    [formatMetricsPercent(12.5), "12.5"],
    [formatMetricsPercent(12), "12"],
    [formatMetricsPercent(33.3333), "33.33"],
    [formatMetricsPercent("x"), "0"],
    [formatQuantity(2.00001), "2"],
    [formatQuantity(2.5), "2.50"],
    [formatQuantity(null), "0"],
    [formatQuantity("nope"), "0"],
  ];
  for (const [actual, expected] of cases) {
    assert.equal(actual, expected);
  }
});

test("escaping and element ids", () => {
  assert.equal(escapeHtml(`<a href="x">'&'</a>`), "&lt;a href=&quot;x&quot;&gt;&#039;&amp;&#039;&lt;/a&gt;");
  assert.equal(escapeHtml(null), "");
  assert.equal(buildCashEmployeeCardId("uid 1/ñ"), "cash-employee-card-uid-1-");
  assert.equal(buildCashEmployeeCardId(""), "cash-employee-card-sin-id");
  assert.match(iconWithLabel("trash", "<b>x</b>"), /<svg[^>]*>.*<\/svg><span>&lt;b&gt;x&lt;\/b&gt;<\/span>$/);
});

test("dates from every stored form", () => {
  const ms = Date.UTC(2024, 4, 10, 15, 30, 0);
  const forms = [ms, new Date(ms), new Date(ms).toISOString(), { toDate: () => new Date(ms) }, { seconds: ms / 1000, nanoseconds: 0 }, String(ms)];
  for (const form of forms) {
    assert.equal(formatDateValue(form), ms);
  }
  for (const bad of [undefined, null, "", "no es fecha", { toDate: () => new Date(NaN) }]) {
    assert.equal(normalizeDate(bad), null);
    assert.equal(formatDateValue(bad), 0);
    assert.equal(formatDateForTable(bad), "-");
  }
});

for (const zone of TEST_TIME_ZONES) {
  test(`calendar helpers follow the local day (${zone})`, async () => {
    await withTimeZone(zone, () => {
      assert.deepEqual(getIsoWeekInfoLocal(new Date(2021, 0, 1)), { year: 2020, week: 53 });
      assert.deepEqual(getIsoWeekInfoLocal(new Date(2021, 0, 4)), { year: 2021, week: 1 });
      assert.deepEqual(getIsoWeekInfoLocal(new Date(2024, 11, 30)), { year: 2025, week: 1 });
      assert.deepEqual(getIsoWeekInfoLocal(new Date(2026, 11, 31, 23, 59)), { year: 2026, week: 53 });

      const sunday = new Date(2024, 4, 12, 18, 0);
      const monday = startOfIsoWeekLocal(sunday);
      assert.deepEqual([monday.getFullYear(), monday.getMonth(), monday.getDate(), monday.getHours()], [2024, 4, 6, 0]);
      assert.equal(startOfIsoWeekLocal(new Date(2024, 4, 6, 9)).getDate(), 6);

      assert.equal(toCompactDayKeyLocal(new Date(2024, 0, 5, 23, 59)), "20240105");
      assert.equal(formatShortDateLocal(new Date(2024, 2, 5, 23, 59)), "05/03");
      assert.equal(formatShortDateLocal(new Date(2024, 10, 25)), "25/11");
      const moved = addDaysLocal(new Date(2024, 1, 28, 12), 2);
      assert.deepEqual([moved.getMonth(), moved.getDate()], [2, 1]);
      assert.equal(formatDateForTable(new Date(2024, 4, 10, 15, 30, 5)), "10/5/2024, 15:30:05");
    });
  });
}
