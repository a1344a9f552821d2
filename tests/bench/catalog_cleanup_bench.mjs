// Benchmark (not a test) of the desktop-offline catalogue clean-ups a first start runs when their
// markers are missing: 50,000 products from the shared seed generator (tests/bench/support/seed.mjs)
// already in their stored form, beside the engine's own getAll of them; and 50,000 products of an
// older build (the first start after an upgrade), beside the engine's raw rewrite of them (one
// transaction). In headless Chromium with real IndexedDB and in the real shell (WebKitGTK) under
// Xvfb, rounds in turn. The page is tests/bench/pages/catalog_cleanup_bench.html.
//
//   node tests/bench/catalog_cleanup_bench.mjs              (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=shell PRODUCTS=50000 ROUNDS=3 node tests/bench/catalog_cleanup_bench.mjs

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const PRODUCTS = Number(process.env.PRODUCTS || 50000);
const ROUNDS = Number(process.env.ROUNDS || 3);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const PAGE = `__bench__/pages/catalog_cleanup_bench.html?products=${PRODUCTS}&rounds=${ROUNDS}`;

const ms = (value) => `${Number(value).toFixed(0)} ms`;
const ratio = (value, reference) => (reference > 0 ? `${(value / reference).toFixed(2)}x` : "n/a");
let failed = false;
for (const engine of ENGINES) {
  try {
    const run = engine === "shell" ? runPageInShell : runPageInChromium;
    const { measured: m } = await run(PAGE, { timeoutMs: 30 * 60 * 1000 });
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: catalogue clean-ups, ${m.count} products, markers missing (medians of ${m.clean.runs} rounds) ==`);
    console.log(`  products already in their stored form: both clean-ups ${ms(m.clean.p50)} (${m.written.clean} products written); the engine's getAll of them ${ms(m.engineRead.p50)} -> ${ratio(m.clean.p50, m.engineRead.p50)} (goal 3x)`);
    console.log(`  products of an older build: both clean-ups ${ms(m.upgrade.p50)} (${m.written.legacy} written); the engine's raw rewrite of them ${ms(m.engineRewrite.p50)} -> ${ratio(m.upgrade.p50, m.engineRewrite.p50)}`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
