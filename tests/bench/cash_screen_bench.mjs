// Benchmark (not a test) of the cash screen on a busy desktop-offline day from the shared seed
// generator (tests/bench/support/seed.mjs generateBusyCashDay): 2,000 open sales with 8,000
// items, 50 withdrawals, 300 credit collections and 730 daily closures. Times the screen's
// refresh (load and draw of every row), the draw alone, a past month's refresh, a closure's
// products report and, in the real shell, the report's PDF, in headless Chromium with real
// IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints the figures. The page is
// tests/bench/pages/cash_screen_bench.html.
//
//   node tests/bench/cash_screen_bench.mjs                 (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/cash_screen_bench.mjs
//   SALES=500 ITEMS=2000 RUNS=5 node tests/bench/cash_screen_bench.mjs      (a quicker run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const SALES = Number(process.env.SALES || 2000);
const ITEMS = Number(process.env.ITEMS || 8000);
const RUNS = Number(process.env.RUNS || 10);
const PAGE = `__bench__/pages/cash_screen_bench.html?phase=seed&sales=${SALES}&items=${ITEMS}&runs=${RUNS}`;

const ms = (value) => `${Number(value).toFixed(1)} ms`;
const line = (figures) => `p50 ${ms(figures.p50)}, p95 ${ms(figures.p95)}, max ${ms(figures.max)}, mean ${ms(figures.mean)} (${figures.runs} runs)`;

let failed = false;
for (const engine of ENGINES) {
  try {
    const { seeded, measured } = engine === "shell" ? await runPageInShell(PAGE) : await runPageInChromium(PAGE);
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: cash screen, busy day ==`);
    console.log(`  database: ${seeded.sales} open sales (${seeded.items} items), ${seeded.closures} closures, ${seeded.products} products; seeded in ${ms(seeded.ms)}`);
    console.log(`  first screen refresh after the page loads: ${ms(measured.firstMs)}`);
    console.log(`  screen refresh, owner's summary (load and draw, ${measured.salesRows} sale rows): ${line(measured.refresh)} (goal < 300 ms)`);
    console.log(`  refresh after one more sale is stored, to the next frame drawn: ${line(measured.saleAdded)} (goal < 300 ms)`);
    console.log(`  refresh after that sale is gone again, to the next frame drawn: ${line(measured.saleGone)} (goal < 300 ms)`);
    console.log(`  the same refresh with the screen hidden (no style or layout of the rows): ${line(measured.hiddenRefresh)}`);
    console.log(`  cash snapshot alone, called again with no draw between: ${line(measured.snapshotOnly)}`);
    console.log(`  draw alone: ${line(measured.draw)}`);
    console.log(`    of which the view of the box: ${line(measured.viewOnly)}`);
    console.log(`    of which the sales table's rows: ${line(measured.salesTable)}`);
    console.log(`  refresh with a past month (${measured.pastMonthClosures} closures listed): ${line(measured.pastMonth)}`);
    console.log(`  closure products report (${measured.reportProducts} products): ${line(measured.report)}`);
    console.log(measured.pdf ? `  closure products report PDF (${measured.pdf.pageCount} pages): ${line(measured.pdf)}` : "  closure products report PDF: only in the shell");
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
