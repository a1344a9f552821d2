// Benchmark (not a test) of the product synchronisation at shop scale: a full synchronisation of
// 50,000 products from the shared seed generator (tests/bench/support/seed.mjs) in pages of 250
// against a fake back end inside the page, then an incremental of 200 changes, in headless
// Chromium with real IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints the client's
// time (local writes and protocol) apart from the fake back end's, beside the bare engine
// writing the same rows with the same keys, indexes and batches in the same run, and the heap
// held during the download (Chromium only). The page is tests/bench/pages/product_sync_bench.html.
//
//   node tests/bench/product_sync_bench.mjs                        (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/product_sync_bench.mjs
//   COUNT=5000 CHANGES=200 node tests/bench/product_sync_bench.mjs  (a quicker run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const COUNT = Number(process.env.COUNT || 50000);
const CHANGES = Number(process.env.CHANGES || 200);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const PAGE = `__bench__/pages/product_sync_bench.html?count=${COUNT}&changes=${CHANGES}`;

function mb(bytes) {
  return bytes === null || bytes === undefined ? "n/a" : `${(bytes / 1048576).toFixed(1)} MB`;
}

function print(engine, reports) {
  const { full, incremental } = reports;
  const ratio = (full.clientMs / full.bareWritesMs).toFixed(2);
  console.log(`\n[${engine}] full synchronisation of ${full.products} products (pages of 250)`);
  console.log(`  total ${full.totalMs} ms = client ${full.clientMs} ms + fake back end ${full.backendMs} ms`);
  console.log(`  client (local writes and protocol) ${full.clientMs} ms beside bare engine writes ${full.bareWritesMs} ms (generation rows ${full.bareGenerationWritesMs} ms + mirror ${full.bareMirrorWritesMs} ms): ratio ${ratio} (goal at most 1.5)`);
  console.log(`  download phase ${full.downloadPhaseMs} ms, mirror rebuild ${full.mirrorPhaseMs} ms, mirror ${full.mirrorStatus}, mode ${full.mode}`);
  console.log(`  heap at start ${mb(full.heapStartBytes)}, at most ${mb(full.heapMaxDuringDownloadBytes)} during the download`);
  console.log(`[${engine}] incremental of ${incremental.changes} changes: total ${incremental.totalMs} ms = client ${incremental.clientMs} ms + fake back end ${incremental.backendMs} ms (goal under 1000 ms), ${incremental.syncedCount} rows written; lock, lease, upload and decision ${incremental.setupMs} ms, last page to the mirror done ${incremental.lastPageToEndMs} ms`);
}

for (const engine of ENGINES) {
  try {
    const reports = engine === "shell" ? await runPageInShell(PAGE) : await runPageInChromium(PAGE);
    print(engine, reports);
  } catch (error) {
    console.log(`[${engine}] not measured: ${error.message}`);
  }
}
