// Benchmark (not a test) of the catalogue file import at shop scale: a desktop-offline business
// holding half of 50,000 seeded products (tests/bench/support/seed.mjs) imports a Kestrova Admin
// file with all of them (half new, half updates): the file read and checked, the preview, and the
// apply in one transaction, beside the engine's own write of the same rows in one transaction;
// in headless Chromium with real IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints
// the figures and the file size. The page is tests/bench/pages/catalog_import_bench.html.
//
//   node tests/bench/catalog_import_bench.mjs                (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/catalog_import_bench.mjs
//   COUNT=5000 node tests/bench/catalog_import_bench.mjs     (a quicker run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const COUNT = Number(process.env.COUNT || 50000);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const TIMEOUT_MS = 20 * 60 * 1000;

const ms = (value) => `${Number(value).toFixed(0)} ms`;
const ratio = (step, bare) => (bare > 0 ? `${(step / bare).toFixed(2)}x` : "-");
const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MiB`;

let failed = false;
for (const engine of ENGINES) {
  try {
    const page = `__bench__/pages/catalog_import_bench.html?count=${COUNT}`;
    const reports = engine === "shell" ? await runPageInShell(page, { timeoutMs: TIMEOUT_MS }) : await runPageInChromium(page, { timeoutMs: TIMEOUT_MS });
    const m = reports.measured;
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: catalogue file import ==`);
    console.log(`  file: ${m.count} products, ${mb(m.fileBytes)} (${m.fileBytes} bytes); business seeded in ${ms(m.seededMs)}`);
    console.log(`  read and check the file:        ${ms(m.parse.ms)}; longest stall ${ms(m.parse.longestStallMs)}`);
    console.log(`  preview against the catalogue:  ${ms(m.prepare.ms)}; longest stall ${ms(m.prepare.longestStallMs)}`);
    console.log(`  preview total (goal under 2 s): ${ms(m.parse.ms + m.prepare.ms)}  (${m.preview.newCount} new, ${m.preview.updateCount} updates)`);
    console.log(`  engine read of the rows:        ${ms(m.bareRead.ms)} (${m.bareRead.rows} rows)`);
    console.log(`  engine write of the same rows (one transaction): ${ms(m.bareWrite.ms)}; longest stall ${ms(m.bareWrite.longestStallMs)}`);
    console.log(
      `  apply offline (preview again and one transaction): ${ms(m.apply.ms)}  = ${ratio(m.apply.ms, m.bareWrite.ms)} the engine write; longest stall ${ms(m.apply.longestStallMs)}; created ${m.apply.createdCount}, updated ${m.apply.updatedCount}`,
    );
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
