// Benchmark (not a test) of the product catalogue at shop scale: 50,000 seeded products
// (tests/bench/support/seed.mjs), each figure of this code beside the bare engine's figure for
// the same records in the same run, in headless Chromium and in the real shell (WebKitGTK) under
// Xvfb. Prints the figures.
//
//   node tests/bench/catalog_bench.mjs                 (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/catalog_bench.mjs
//   COUNT=5000 RUNS=2 node tests/bench/catalog_bench.mjs   (a quicker, smaller run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const COUNT = Number(process.env.COUNT || 50000);
const RUNS = Number(process.env.RUNS || 3);
const PENDING = Number(process.env.PENDING || 1000);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((e) => e.trim());
const PAGE = `__bench__/pages/catalog_bench.html?phase=seed&count=${COUNT}&runs=${RUNS}&pending=${PENDING}`;
const REPORT_TIMEOUT_MS = 15 * 60 * 1000;

// Chromium's own profiler gives the heap figures; the shell's engine has no such hook.
async function exposeHeap(tab, context) {
  const debug = await context.newCDPSession(tab);
  await tab.exposeFunction("benchHeap", async () => {
    await debug.send("HeapProfiler.collectGarbage");
    return (await debug.send("Runtime.getHeapUsage")).usedSize;
  });
}

// Cold starts are reported once per run; every run's figure is kept.
const LISTS = ["coldBare", "coldList"];
// The catalogue page never opens the panel: Chromium keeps its default window and worker policy,
// and the shell runs on the harness's larger default screen.
const runChromium = () => runPageInChromium(PAGE, { timeoutMs: REPORT_TIMEOUT_MS, lists: LISTS, panelWindow: false, prepareTab: exposeHeap });
const runShell = () => runPageInShell(PAGE, { timeoutMs: REPORT_TIMEOUT_MS, lists: LISTS, screen: { width: 1600, height: 1000 } });

const median = (values) => {
  const sorted = values.filter((v) => typeof v === "number").sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : null;
};
const ms = (value) => (typeof value === "number" ? `${value.toFixed(value < 10 ? 2 : 0)} ms` : "n/a");
const ratio = (ours, bare) => (typeof ours === "number" && typeof bare === "number" && bare > 0 ? `${(ours / bare).toFixed(2)}x` : "n/a");
const rate = (records, elapsed) => (elapsed > 0 ? `${Math.round((records * 1000) / elapsed)}/s` : "n/a");
const mb = (bytes) => (typeof bytes === "number" ? `${(bytes / 1048576).toFixed(1)} MB` : "n/a");

function printReport(engine, r) {
  const w = r.writes;
  const f = r.final;
  const bareCold = median(r.coldBare.map((x) => x.ms));
  const listCold = median(r.coldList.map((x) => x.ms));
  const rows = [
    ["cold listProductsForCurrentKiosco (open, read, sort)", ms(listCold), `bare open + whole-store getAll, business's rows kept ${ms(bareCold)}`, ratio(listCold, bareCold), "<= 1.2x"],
    ["  runs (ours / bare)", r.coldList.map((x) => ms(x.ms)).join(", "), r.coldBare.map((x) => ms(x.ms)).join(", "), "", ""],
    ["  warm listProductsForCurrentKiosco", ms(f.warmListMs), `warm bare whole-store getAll, rows kept ${ms(f.warmBareGetAllMs)}`, ratio(f.warmListMs, f.warmBareGetAllMs), ""],
    ["  of which: normalise / sort (repository list() alone)", `${ms(f.warmNormalizeMs)} / ${ms(f.warmSortMs)} (${ms(f.warmRepositoryMs)})`, "", "", ""],
    ["search tokens folded once per loaded list", ms(f.foldOnceMs), "", "", ""],
    [`filterCatalogProducts per keystroke (${f.keystrokes} keys, mean of 5) median/max`, `${ms(f.filter.median)} / ${ms(f.filter.max)}`, `fold on the fly ${ms(f.bareFoldOnTheFly.median)} / ${ms(f.bareFoldOnTheFly.max)}; pre-folded arrays ${ms(f.barePreFolded.median)} / ${ms(f.barePreFolded.max)}`, ratio(f.filter.median, f.barePreFolded.median), "< 5 ms / 16 ms"],
    ["resolveCatalogProductSelection per keystroke (mean of 5) median/max", `${ms(f.select.median)} / ${ms(f.select.max)}`, "", "", "< 5 ms / 16 ms"],
    [`findProductByBarcodeForCurrentKiosco (${f.lookupScans} scans x ${f.lookupFind.n} rounds) per scan`, ms(f.lookupFind.median), `one bare index get ${ms(f.lookupBare.median)}`, ratio(f.lookupFind.median, f.lookupBare.median), "<= 1.5x"],
    ["  same scan read in cloud mirror mode (meta + index get)", ms(f.lookupMirrorMode.median), "", ratio(f.lookupMirrorMode.median, f.lookupBare.median), ""],
    ["scan while the full list loads", `${ms(f.scanDuringLoadMs)} (found: ${f.scanDuringLoadFound}, before the list: ${f.scanDuringLoadBeforeList})`, `list finished ${ms(f.listAfterScanMs)} later`, "", "usable"],
    [`desktop-offline clean-up (${w.count} rows, 1 tx)`, `${ms(w.cleanupMs)} (${rate(w.count, w.cleanupMs)})`, `bare bulk write ${ms(w.bareBulkMs)} (${rate(w.count, w.bareBulkMs)})`, ratio(w.cleanupMs, w.bareBulkMs), "<= 1.5x"],
    [`alias clean-up (${w.count} rows, 1 tx)`, `${ms(w.aliasCleanupMs)} (${rate(w.count, w.aliasCleanupMs)})`, `bare read and slimmed rewrite ${ms(w.bareAliasCleanupMs)}`, ratio(w.aliasCleanupMs, w.bareAliasCleanupMs), "<= 1.5x"],
    [`bulk import write upsertDesktopOfflineProducts (${w.count}, 1 tx)`, `${ms(w.upsertMs)} (${rate(w.count, w.upsertMs)})`, `bare bulk overwrite ${ms(w.bareOverwriteMs)} (${rate(w.count, w.bareOverwriteMs)})`, ratio(w.upsertMs, w.bareOverwriteMs), "<= 1.5x"],
    [`pending product writes putProduct one by one (${w.pendingSample})`, `${ms(w.putProductOneByOneMs)} (${rate(w.pendingSample, w.putProductOneByOneMs)})`, `bare 1-record txs ${ms(w.bareOneByOneMs)} (${rate(w.pendingSample, w.bareOneByOneMs)})`, ratio(w.putProductOneByOneMs, w.bareOneByOneMs), "<= 1.5x"],
    ["  the same writes done bare (product, journal row, sync record; 1 tx each)", "", `${ms(w.bareSameWritesMs)} (${rate(w.pendingSample, w.bareSameWritesMs)})`, ratio(w.putProductOneByOneMs, w.bareSameWritesMs), ""],
    ["memory: loaded catalogue held (normalised rows)", mb(f.listHeapBytes), `bare getAll rows ${mb(f.bareRowsHeapBytes)}`, ratio(f.listHeapBytes, f.bareRowsHeapBytes), ""],
    ["memory: kept search tokens", mb(f.searchIndexHeapBytes), `catalogue as JSON ${mb(f.serializedBytes)}`, "", ""],
  ];
  console.log(`\n== ${engine}: ${f.rows} products ==`);
  const widths = [0, 1, 2, 3, 4].map((i) => Math.max(...rows.map((row) => String(row[i]).length)));
  const header = ["figure", "this code", "bare engine", "ratio", "goal"];
  console.log(header.map((h, i) => h.padEnd(widths[i])).join(" | "));
  for (const row of rows) {
    console.log(row.map((cell, i) => String(cell).padEnd(widths[i])).join(" | "));
  }
}

let failed = false;
for (const engine of ENGINES) {
  try {
    const started = Date.now();
    const reports = engine === "shell" ? await runShell() : await runChromium();
    printReport(engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium", reports);
    console.log(`(${engine} run took ${((Date.now() - started) / 1000).toFixed(0)} s)`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
