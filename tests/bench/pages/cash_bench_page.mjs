// The cash register benchmark's page: the same steps in headless Chromium and in the shell's web
// view. The first load seeds a busy day (tests/bench/support/seed.mjs generateBusyCashDay); the
// page then loads itself again, so the figures are those of a fresh page as after a start.
//
//   ?phase=seed      2,000 open sales with 8,000 items, 50 withdrawals, 300 credit collections,
//                    730 daily closures
//   ?phase=measure   the desktop-offline cash snapshot (owner and employee) and a month's list of
//                    closures, each timed `runs` times; then the closure of the whole day, once,
//                    and the closure of the same day sold by the owner alone, once

import { BUSY_CASH_DAY } from "../support/seed.mjs";
import { figures, loadMeasurePhase, report, seedBusyCashDay, signInLocally, timed } from "../support/bench_page.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const runs = Number(params.get("runs") || 20);
const scale = {
  ...BUSY_CASH_DAY,
  openSales: Number(params.get("sales") || BUSY_CASH_DAY.openSales),
  openSaleItems: Number(params.get("items") || BUSY_CASH_DAY.openSaleItems),
};

const OWNER = { authMode: "desktop_offline", localOnly: true, userId: "bench-owner", role: "empleador", username: "Dueña del Kiosco", tenantId: TENANT, kioscoId: TENANT };
const EMPLOYEE = { authMode: "desktop_offline", localOnly: true, userId: "bench-emp-1", role: "empleado", username: "Empleado 1", tenantId: TENANT, kioscoId: TENANT };

async function seed() {
  const started = performance.now();
  const { day } = await seedBusyCashDay({ tenantId: TENANT, scale });
  await report("seeded", {
    ms: performance.now() - started,
    sales: day.sales.length,
    items: day.saleItems.length,
    withdrawals: day.cashMovements.length,
    collections: day.fiadoPayments.length,
    closures: day.cashClosures.length,
  });
  loadMeasurePhase(params);
}

async function measure() {
  const cash = await import("/js/cash.js");
  await signInLocally(OWNER);
  const firstStarted = performance.now();
  const first = await cash.getCashSnapshotForToday({ session: OWNER });
  const firstMs = performance.now() - firstStarted;
  if (!first.ok) {
    throw new Error(first.error);
  }
  const owner = await timed(runs, () => cash.getCashSnapshotForToday({ session: OWNER, closuresMonthKey: "2026-06" }));
  await signInLocally(EMPLOYEE);
  const employee = await timed(runs, () => cash.getCashSnapshotForToday({ session: EMPLOYEE }));
  await signInLocally(OWNER);
  const month = cash.resolveCashClosuresMonth("2026-06");
  const monthList = await timed(runs, () => cash.listClosuresByRange(OWNER, month.startIso, month.endIso));
  const snapshot = owner.last;
  // The closure of the whole day runs once: it empties the open cash it measures.
  const closeStarted = performance.now();
  const closed = await cash.closeTodayShift({ scope: "all", session: OWNER });
  const closeMs = performance.now() - closeStarted;
  if (!closed.ok) {
    throw new Error(closed.error);
  }
  // The same day sold by the owner alone: one seller's close takes every open row.
  await seedBusyCashDay({ tenantId: TENANT, scale, employeeIds: [] });
  cash.invalidateCashRuntimeCache();
  const oneSellerStarted = performance.now();
  const oneSeller = await cash.closeTodayShift({ scope: "all", session: OWNER });
  const oneSellerCloseMs = performance.now() - oneSellerStarted;
  if (!oneSeller.ok) {
    throw new Error(oneSeller.error);
  }
  await report("measured", {
    closeMs,
    oneSellerCloseMs,
    oneSellerSales: oneSeller.summary.salesCount,
    closuresWritten: closed.closures.length,
    closedSales: closed.summary.salesCount,
    firstMs,
    owner: figures(owner.durations),
    employee: figures(employee.durations),
    monthList: figures(monthList.durations),
    rows: snapshot.stockSales.length,
    customRows: snapshot.customSales.length,
    withdrawals: snapshot.movements.length,
    closuresInMonth: monthList.last.length,
    expectedCash: snapshot.summary.expectedCashAmount,
  });
  await report("done", {});
}

(phase === "seed" ? seed() : measure()).catch((error) => report("failure", { message: String(error?.stack ?? error?.message ?? error) }));
