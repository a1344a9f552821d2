// Benchmark (not a test) of the metrics over two years of a busy shop from the shared seed
// generator (tests/bench/support/seed.mjs: 50,000 products, generateClosureHistory's 730 daily
// closures aggregating 600,000 sale items): one month's snapshot computed from its closures
// (also right after a sale, a product edit, and a product write the stock alert summary does not
// follow), its PDF report (shell), and the metrics screen's first paint with every month listed once
// their snapshots are kept, in headless Chromium with real IndexedDB and in the real shell
// (WebKitGTK) under Xvfb. Prints the figures. After every write of each kind the snapshot's stock
// alerts are checked against a read of the whole catalogue (the sold product is taken across the
// alert threshold), and the run fails where they differ. The page is
// tests/bench/pages/metrics_bench.html.
//
//   node tests/bench/metrics_bench.mjs                 (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/metrics_bench.mjs
//   PRODUCTS=5000 ITEMS=60000 RUNS=3 node tests/bench/metrics_bench.mjs     (a quicker run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const PRODUCTS = Number(process.env.PRODUCTS || 50000);
const ITEMS = Number(process.env.ITEMS || 600000);
const RUNS = Number(process.env.RUNS || 10);
const PAGE = `__bench__/pages/metrics_bench.html?phase=seed&products=${PRODUCTS}&items=${ITEMS}&runs=${RUNS}`;

const ms = (value) => `${Number(value).toFixed(1)} ms`;
const ratio = (ours, bare) => (bare > 0 ? `${(ours / bare).toFixed(2)}x` : "n/a");
const line = (figures) => `p50 ${ms(figures.p50)}, p95 ${ms(figures.p95)}, max ${ms(figures.max)}, mean ${ms(figures.mean)} (${figures.runs} runs)`;

let failed = false;
for (const engine of ENGINES) {
  try {
    const reports = engine === "shell" ? await runPageInShell(PAGE) : await runPageInChromium(PAGE);
    const { seeded, measured } = reports;
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: metrics, two years of closures ==`);
    console.log(`  database: ${seeded.products} products, ${seeded.closures} daily closures (${seeded.saleItems} sale items); seeded in ${ms(seeded.ms)}`);
    console.log(`  month ${measured.month}: ${measured.closuresInMonth} closures, ${measured.itemRows} product rows, sales $${measured.sales}`);
    console.log(`  one month's snapshot from its closures (forced, stock alerts included): ${line(measured.snapshot)} (goal < 500 ms)`);
    console.log(`    of which: the month's closures read ${line(measured.readClosures)}; the stock alerts as the snapshot reads them (${measured.alertRows} alert rows) ${line(measured.stockAlerts)}; figures from the rows ${line(measured.figuresOnly)}`);
    console.log(`    right after a one-line cash sale: ${line(measured.snapshotAfterSale)}; after a product edit: ${line(measured.snapshotAfterEdit)}`);
    console.log(`    the one-line sale's own charge bringing the stock alert summary along ${line(measured.saleWithSummary)}; with no summary kept ${line(measured.saleWithoutSummary)}`);
    console.log(`    right after a product write the stock alert summary does not follow (the catalogue read again, as after an import or a restore): ${line(measured.snapshotAfterRawWrite)}`);
    console.log(`    in turn with the engine's minimum for the same result, each first every other round (one transaction: the month's closures by their index range, the ${measured.bareAlertRows} alert rows by the stock index's range): snapshot ${ms(measured.snapshotInterleaved.p50)}, bare ${ms(measured.bareReads.p50)}; ratio ${ratio(measured.snapshotInterleaved.p50, measured.bareReads.p50)} (medians of ${measured.bareReads.runs})`);
    console.log(
      measured.pdf
        ? `  the month's PDF report (${measured.pdf.tables} tables, ${measured.pdf.pageCount} pages): ${line(measured.pdf)}`
        : "  the month's PDF report: only in the shell (the report bridge refuses outside it)",
    );
    console.log(`  every month's snapshot kept (${measured.monthsKept} months): ${ms(measured.keepMs)}`);
    console.log(`  metrics screen first paint, ${measured.cards} months listed (${measured.closedCards} closed): ${line(measured.firstPaint)} (goal < 500 ms)`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
