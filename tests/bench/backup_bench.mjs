// Benchmark (not a test) of the portable backup at shop scale: 50,000 products, 200,000 sales
// with their items and two years of cash closures from the shared seed generator, exported to a
// file, read back and validated, and restored, in headless Chromium with real IndexedDB and in
// the real shell (WebKitGTK) under Xvfb, where the file is a real one. Beside each step the
// engine's own read or write of the same records in one transaction, and their ratio (goal:
// export and restore within 1.5 times); the longest stretch the page did not answer a timer;
// the file size. The page is tests/bench/pages/backup_bench.html.
//
//   node tests/bench/backup_bench.mjs                        (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/backup_bench.mjs
//   PRODUCTS=5000 SALES=20000 node tests/bench/backup_bench.mjs   (a quicker run)
//   TIMEOUT_MINUTES=60 ENGINES=shell node tests/bench/backup_bench.mjs   (more time for each engine)

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const PRODUCTS = Number(process.env.PRODUCTS || 50000);
const SALES = Number(process.env.SALES || 200000);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const TIMEOUT_MS = Number(process.env.TIMEOUT_MINUTES || 30) * 60 * 1000;

const ms = (value) => `${Number(value).toFixed(0)} ms`;
const ratio = (step, bare) => (bare > 0 ? `${(step / bare).toFixed(2)}x` : "-");
const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MiB`;

let failed = false;
for (const engine of ENGINES) {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-backup-bench-"));
  try {
    const page = `__bench__/pages/backup_bench.html?products=${PRODUCTS}&sales=${SALES}&folder=${encodeURIComponent(folder)}`;
    // Each step and the export's figures as they come: a run cut short still shows them.
    const onReport = (name, data) => {
      if (name === "phase") console.log(`  [${engine}] ${data.text} at ${(data.atMs / 1000).toFixed(0)} s`);
      if (name === "exported") {
        console.log(`  [${engine}] export ${ms(data.exported.ms)} = ${ratio(data.exported.ms, data.bareRead.ms)} the engine read (${ms(data.bareRead.ms)}) in ${data.pieces} piece(s); longest stall ${ms(data.exported.longestStallMs)}`);
      }
    };
    const options = { timeoutMs: TIMEOUT_MS, onReport };
    const reports = engine === "shell" ? await runPageInShell(page, options) : await runPageInChromium(page, options);
    const { seeded, measured: m } = reports;
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: portable backup ==`);
    console.log(`  database: ${Object.entries(seeded.counts).map(([store, count]) => `${count} ${store}`).join(", ")}; seeded in ${ms(seeded.ms)}`);
    console.log(`  file: ${mb(m.fileBytes)} (${m.fileBytes} bytes) written in ${m.pieces} piece(s)${engine === "shell" ? ` at ${m.path}` : " (kept in memory)"}`);
    console.log(`  engine read of the same stores (one transaction): ${ms(m.bareRead.ms)}`);
    console.log(`  export (snapshot, clean, serialize, write):      ${ms(m.exported.ms)}  = ${ratio(m.exported.ms, m.bareRead.ms)} the engine read; longest stall ${ms(m.exported.longestStallMs)}`);
    console.log(`  read the file:                                   ${ms(m.read.ms)}`);
    console.log(`  validate (parse and check):                      ${ms(m.validated.ms)}; longest stall ${ms(m.validated.longestStallMs)}`);
    console.log(`  engine write of the same records (one transaction): ${ms(m.bareWrite.ms)}; longest stall ${ms(m.bareWrite.longestStallMs)}`);
    console.log(`  restore (one transaction, this business's rows):  ${ms(m.restored.ms)}  = ${ratio(m.restored.ms, m.bareWrite.ms)} the engine write; longest stall ${ms(m.restored.longestStallMs)}`);
    console.log(`  restored: ${Object.entries(m.restoredCounts).map(([store, count]) => `${count} ${store}`).join(", ")}`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
process.exitCode = failed ? 1 : 0;
