// Child process of the period tests: run with TZ set to the zone under test; reads a JSON
// request from argv[2] and prints, for each period asked, its MetricPeriod, the snapshot of the
// given closures (days and totals) and, for months, the ISO week rows of the month.
//   TZ=Europe/Madrid node --import ./tests/frontend/helpers/cloud_hooks.mjs period_probe.mjs '{"periods":[["mensual","2026-03"]],"closures":[...]}'

import { installDom } from "../../helpers/dom.mjs";

const page = installDom({ url: "http://127.0.0.1/panel.html" });
const metrics = await import("../../../../frontend/js/metrics/metrics.js");
const request = JSON.parse(process.argv[2] ?? "{}");
const answers = [];
for (const [type, key] of request.periods ?? []) {
  const period = metrics.buildMetricPeriod(type, key);
  if (!period) {
    answers.push({ type, key, period: null });
    continue;
  }
  const start = Date.parse(period.periodStartIso);
  const end = Date.parse(period.periodEndIso);
  const closures = (request.closures ?? []).filter((closure) => {
    const time = Date.parse(closure.createdAt);
    return time >= start && time <= end - 1;
  });
  const snapshot = metrics.computeMetricSnapshot({
    tenantId: "t1",
    period,
    rows: closures.map(metrics.buildMetricClosureRow),
  });
  answers.push({
    type,
    key,
    period,
    closureIds: closures.map((closure) => closure.id),
    days: snapshot.charts.ventasPorDia.map((row) => [row.key, row.label, row.value]),
    kpis: snapshot.kpis,
  });
}
const lastClosed = (request.lastClosed ?? []).map(([type, y, m, d, h]) => metrics.resolveLastClosedMetricPeriod(type, new Date(y, m - 1, d, h ?? 12))?.periodKey ?? null);
process.stdout.write(JSON.stringify({ zone: Intl.DateTimeFormat().resolvedOptions().timeZone, answers, lastClosed }));
page.uninstall();
