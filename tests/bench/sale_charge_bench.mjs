// Benchmark (not a test) of a desktop-offline charge at shop scale: 50,000 products and 20,000
// earlier sales from the shared seed generator (tests/bench/support/seed.mjs), then 500 cash
// tickets of 10 product lines each, timed from the call of chargeCompositeSale ("Confirmar") to
// its answer (the sale, its items and the stock change committed), in headless Chromium with
// real IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints the percentiles.
// The page is tests/bench/pages/sale_charge_bench.html.
//
//   node tests/bench/sale_charge_bench.mjs                    (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/sale_charge_bench.mjs
//   PRODUCTS=5000 SALES=2000 CHARGES=100 node tests/bench/sale_charge_bench.mjs   (a quicker run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const PRODUCTS = Number(process.env.PRODUCTS || 50000);
const SALES = Number(process.env.SALES || 20000);
const CHARGES = Number(process.env.CHARGES || 500);
const LINES = Number(process.env.LINES || 10);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const PAGE = `__bench__/pages/sale_charge_bench.html?phase=seed&products=${PRODUCTS}&sales=${SALES}&charges=${CHARGES}&lines=${LINES}`;
const TIMEOUT_MS = 20 * 60 * 1000;

const ms = (value) => `${Number(value).toFixed(1)} ms`;
let failed = false;
for (const engine of ENGINES) {
  try {
    const run = engine === "shell" ? runPageInShell : runPageInChromium;
    const { seeded, charged } = await run(PAGE, { timeoutMs: TIMEOUT_MS });
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: desktop-offline charge ==`);
    console.log(`  database: ${seeded.products} products, ${seeded.sales} earlier sales (${seeded.items} items), seeded in ${ms(seeded.ms)}`);
    console.log(`  ${charged.charges} cash tickets of ${charged.lines} lines; sales stored after the run: ${charged.recordedSales}`);
    console.log(`  "Confirmar" to recorded sale: p50 ${ms(charged.p50)}, p95 ${ms(charged.p95)}, p99 ${ms(charged.p99)} (goal < 100 ms), max ${ms(charged.max)}, mean ${ms(charged.mean)}`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
