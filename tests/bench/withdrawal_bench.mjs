// Benchmark (not a test) of a cash withdrawal late in a long day: 6,000 open cash sales of the
// owner from the shared seed generator (tests/bench/support/seed.mjs), then cash sales of three
// lines and withdrawals in turn, each timed from the call to its answer (committed), in headless
// Chromium with real IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints the
// withdrawal beside the sale of the same rounds, the first withdrawal after the page loads, and
// withdrawals that read the whole day again (no kept copy of the sales). The page is
// tests/bench/pages/withdrawal_bench.html.
//
//   node tests/bench/withdrawal_bench.mjs                    (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=shell SALES=6000 ROUNDS=30 node tests/bench/withdrawal_bench.mjs

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const SALES = Number(process.env.SALES || 6000);
const ROUNDS = Number(process.env.ROUNDS || 30);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const PAGE = `__bench__/pages/withdrawal_bench.html?phase=seed&sales=${SALES}&rounds=${ROUNDS}`;

const ms = (value) => `${Number(value).toFixed(1)} ms`;
const ratio = (value, reference) => (reference > 0 ? `${(value / reference).toFixed(2)}x` : "n/a");
let failed = false;
for (const engine of ENGINES) {
  try {
    const run = engine === "shell" ? runPageInShell : runPageInChromium;
    const { seeded, measured } = await run(PAGE, { timeoutMs: 20 * 60 * 1000 });
    const { sale, withdrawal, wholeRead } = measured;
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: withdrawal late in the day ==`);
    console.log(`  database: ${seeded.products} products, ${seeded.sales} open sales, seeded in ${ms(seeded.ms)}; ${measured.openSales} open sales at the end`);
    console.log(`  withdrawal beside a 3-line cash sale, in turn (${withdrawal.runs} each): withdrawal p50 ${ms(withdrawal.p50)} (max ${ms(withdrawal.max)}), sale p50 ${ms(sale.p50)} (max ${ms(sale.max)}) -> ${ratio(withdrawal.p50, sale.p50)} (goal 3x)`);
    console.log(`  first withdrawal after the page loads (the day read whole once): ${ms(measured.firstMs)}`);
    console.log(`  withdrawal reading the whole day again (kept copy dropped before each): p50 ${ms(wholeRead.p50)}, max ${ms(wholeRead.max)} -> ${ratio(wholeRead.p50, sale.p50)} the sale`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
