// Periods of the metrics in two real time zones, each in its own child process (TZ is read at
// start): Buenos Aires (no daylight saving time) and Madrid (a day of 23 hours on the last
// Sunday of March). Month ends, ISO weeks across a year end, closures a minute either side of a
// boundary, and the last closed period.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const ROOT = fileURLToPath(new URL("../../../", import.meta.url));
const PROBE = fileURLToPath(new URL("./support/period_probe.mjs", import.meta.url));

function probe(zone, request) {
  const output = execFileSync(process.execPath, ["--import", "./tests/frontend/helpers/cloud_hooks.mjs", PROBE, JSON.stringify(request)], {
    cwd: ROOT,
    env: { ...process.env, TZ: zone },
    encoding: "utf8",
    timeout: 120000,
  });
  return JSON.parse(output);
}

const closure = (id, createdAt, totalAmount, extra = {}) => ({ id, createdAt, totalAmount, profitAmount: totalAmount / 2, ...extra });

test("Buenos Aires: a month runs from local midnight of the 1st to that of the next month; a closure late on the 31st is of March", () => {
  const answer = probe("America/Argentina/Buenos_Aires", {
    periods: [["mensual", "2026-03"], ["mensual", "2026-04"], ["mensual", "2024-02"], ["semanal", "2026-W01"], ["semanal", "2020-W53"], ["semanal", "2027-W53"], ["mensual", "2026-13"], ["mensual", "26-03"]],
    closures: [
      // 23:59 of 31 March local is 02:59 UTC of 1 April: still March, on the day of the 31st.
      closure("late-march", "2026-04-01T02:59:00.000Z", 100),
      closure("early-april", "2026-04-01T03:00:00.000Z", 40),
      closure("first-march", "2026-03-01T03:00:00.000Z", 10),
      closure("before-march", "2026-03-01T02:59:59.999Z", 7),
    ],
    lastClosed: [["semanal", 2026, 1, 4], ["semanal", 2026, 1, 5], ["mensual", 2026, 1, 15], ["mensual", 2026, 3, 31, 23]],
  });
  assert.match(answer.zone, /Buenos_Aires/);
  const [march, april, february, week1, week53, noWeek, badMonth, badKey] = answer.answers;
  assert.deepEqual(march.period, {
    periodType: "mensual",
    periodKey: "2026-03",
    periodLabel: "marzo - 2026",
    periodStartIso: "2026-03-01T03:00:00.000Z",
    periodEndIso: "2026-04-01T03:00:00.000Z",
    periodStartMs: Date.parse("2026-03-01T03:00:00.000Z"),
  });
  assert.deepEqual(march.closureIds, ["late-march", "first-march"]);
  assert.equal(march.days.length, 31);
  assert.deepEqual(march.days[0], ["2026-03-01", "01/03", 10]);
  assert.deepEqual(march.days[30], ["2026-03-31", "31/03", 100]);
  assert.equal(march.kpis.ventasTotales, 110);
  assert.deepEqual(april.closureIds, ["early-april"]);
  assert.equal(april.days.length, 30);
  assert.equal(february.days.length, 29, "2024 is a leap year");
  // ISO week 1 of 2026 begins on Monday 29 December 2025.
  assert.equal(week1.period.periodStartIso, "2025-12-29T03:00:00.000Z");
  assert.equal(week1.period.periodEndIso, "2026-01-05T03:00:00.000Z");
  assert.equal(week1.period.periodLabel, "Semana 01 (29/12 - 04/01)");
  assert.deepEqual(week1.days.map(([key]) => key), ["2025-12-29", "2025-12-30", "2025-12-31", "2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"]);
  assert.equal(week53.period.periodLabel, "Semana 53 (28/12 - 03/01)", "2020 has 53 ISO weeks");
  assert.equal(noWeek.period, null, "2027 has no week 53");
  assert.equal(badMonth.period, null);
  assert.equal(badKey.period, null);
  // Sunday 4 January 2026 closes the week of 22-28 December; Monday 5 January closes week 1.
  assert.deepEqual(answer.lastClosed, ["2025-W52", "2026-W01", "2025-12", "2026-02"]);
});

test("Madrid (daylight saving time): the week and month of the 23-hour day keep whole local days", () => {
  const answer = probe("Europe/Madrid", {
    periods: [["mensual", "2026-03"], ["semanal", "2026-W13"], ["semanal", "2026-W44"], ["mensual", "2026-10"]],
    closures: [
      // 23:30 of Sunday 29 March (summer time, UTC+2) is 21:30 UTC: last day of week 13.
      closure("sunday-night", "2026-03-29T21:30:00.000Z", 50),
      // 00:30 of Monday 30 March local is 22:30 UTC of the 29th: week 14, still March.
      closure("monday-early", "2026-03-29T22:30:00.000Z", 20),
      // 23:30 of 31 March local (22:00 UTC is midnight of 1 April): March.
      closure("march-end", "2026-03-31T21:30:00.000Z", 5),
      closure("april-start", "2026-03-31T22:00:00.000Z", 3),
      // Sunday 25 October 2026 has 25 hours (back to winter time).
      closure("october-long-day", "2026-10-25T22:30:00.000Z", 9),
    ],
    lastClosed: [["semanal", 2026, 3, 30, 0]],
  });
  assert.equal(answer.zone, "Europe/Madrid");
  const [march, week13, week43end, october] = answer.answers;
  assert.equal(march.period.periodStartIso, "2026-02-28T23:00:00.000Z");
  assert.equal(march.period.periodEndIso, "2026-03-31T22:00:00.000Z");
  assert.equal(march.days.length, 31);
  assert.equal(new Set(march.days.map(([key]) => key)).size, 31, "every day once, the short one too");
  assert.deepEqual(march.closureIds, ["sunday-night", "monday-early", "march-end"]);
  assert.deepEqual(march.days.find(([key]) => key === "2026-03-29"), ["2026-03-29", "29/03", 50]);
  assert.deepEqual(march.days.find(([key]) => key === "2026-03-30"), ["2026-03-30", "30/03", 20]);
  assert.equal(week13.period.periodStartIso, "2026-03-22T23:00:00.000Z");
  assert.equal(week13.period.periodEndIso, "2026-03-29T22:00:00.000Z");
  assert.deepEqual(week13.closureIds, ["sunday-night"]);
  assert.equal(week13.days.length, 7);
  assert.equal(week43end.period.periodLabel, "Semana 44 (26/10 - 01/11)");
  assert.equal(october.days.length, 31);
  assert.deepEqual(october.days.find(([key]) => key === "2026-10-25"), ["2026-10-25", "25/10", 9]);
  assert.deepEqual(answer.lastClosed, ["2026-W13"]);
});
