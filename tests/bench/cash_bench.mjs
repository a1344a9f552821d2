// Benchmark (not a test) of the cash register on a busy desktop-offline day from the shared seed
// generator (tests/bench/support/seed.mjs generateBusyCashDay): 2,000 open sales with 8,000
// items, 50 withdrawals, 300 credit collections and 730 daily closures. Times the cash snapshot
// that the cash screen's refresh loads (owner and employee), a month's list of closures and the
// closure of the whole day, in
// headless Chromium with real IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints
// the figures. The page is tests/bench/pages/cash_bench.html.
//
//   node tests/bench/cash_bench.mjs                    (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/cash_bench.mjs
//   SALES=500 ITEMS=2000 RUNS=5 node tests/bench/cash_bench.mjs      (a quicker run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const SALES = Number(process.env.SALES || 2000);
const ITEMS = Number(process.env.ITEMS || 8000);
const RUNS = Number(process.env.RUNS || 20);
const CLOSES = Number(process.env.CLOSES || 3);
const PAGE = `__bench__/pages/cash_bench.html?phase=seed&sales=${SALES}&items=${ITEMS}&runs=${RUNS}&closes=${CLOSES}`;

const ms = (value) => `${Number(value).toFixed(1)} ms`;
const ratio = (ours, bare) => (bare > 0 ? `${(ours / bare).toFixed(2)}x` : "n/a");
const line = (figures) => `p50 ${ms(figures.p50)}, p95 ${ms(figures.p95)}, max ${ms(figures.max)}, mean ${ms(figures.mean)} (${figures.runs} runs)`;

let failed = false;
for (const engine of ENGINES) {
  try {
    const reports = engine === "shell" ? await runPageInShell(PAGE) : await runPageInChromium(PAGE);
    const { seeded, measured } = reports;
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: cash register, busy day ==`);
    console.log(`  database: ${seeded.sales} open sales (${seeded.items} items), ${seeded.withdrawals} withdrawals, ${seeded.collections} credit collections, ${seeded.closures} closures; seeded in ${ms(seeded.ms)}`);
    console.log(`  snapshot rows: ${measured.rows} stock rows and collections, ${measured.withdrawals} withdrawals; expected cash $${measured.expectedCash}`);
    console.log(`  first cash snapshot after the page loads: ${ms(measured.firstMs)}`);
    console.log(`  cash snapshot, owner (every box): ${line(measured.owner)} (goal < 300 ms)`);
    console.log(`  cash snapshot, employee (own box): ${line(measured.employee)}`);
    console.log(`  month list of closures (${measured.closuresInMonth} closures): ${line(measured.monthList)} (goal < 200 ms)`);
    const { close, bareClose, bareClear } = measured;
    console.log(`  closure of the day (${measured.closedSales} sales and collections, ${measured.closuresWritten} seller closures), medians of ${close.runs} rounds, each close on the day seeded afresh, in turn (${measured.closeOrders.join("; ")}):`);
    console.log(`    closeTodayShift "all": ${ms(close.p50)} (runs ${close.all.map(ms).join(", ")}) (goal < 1 s)`);
    console.log(`    bare close of the same rows in one transaction (read, closures, clear, marks): ${ms(bareClose.p50)} (runs ${bareClose.all.map(ms).join(", ")}; of which its reads ${ms(measured.bareReads.p50)}); ratio ${ratio(close.p50, bareClose.p50)}`);
    console.log(`    bare clear of the sale and item stores alone (the floor): ${ms(bareClear.p50)} (runs ${bareClear.all.map(ms).join(", ")}); ratio ${ratio(close.p50, bareClear.p50)} (goal <= 1.2x)`);
    console.log(`  closure of the same day sold by the owner alone (${measured.oneSellerSales} sales and collections, one closure): ${ms(measured.oneSellerCloseMs)} (goal < 1 s)`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
