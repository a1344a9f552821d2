// Benchmark (not a test) of the sale and stock screens at shop scale: 50,000 products of the
// shared seed (tests/bench/support/seed.mjs) in a desktop-offline business, the real panel, in
// headless Chromium and in the real shell (WebKitGTK) under Xvfb. Prints the figures.
//
//   node tests/bench/screens_bench.mjs                  (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/screens_bench.mjs
//   COUNT=5000 node tests/bench/screens_bench.mjs        (a quicker, smaller run)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const COUNT = Number(process.env.COUNT || 50000);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((e) => e.trim());
const PAGE = `__bench__/pages/screens_bench.html?count=${COUNT}`;

const ms = (value) => (typeof value === "number" ? `${value.toFixed(value < 10 ? 2 : 0)} ms` : "n/a");

function printFigures(engine, { figures: f }) {
  const rows = [
    [`scan to cart (last key to line drawn), a scan every ${f.scanPaceMs} ms, median / max`, `${ms(f.scanToCart.median)} / ${ms(f.scanToCart.max)} (${f.scanToCart.n} scans)`, "< 50 ms median"],
    ["  of which: until the cart's table changed (before its frame), median / max", `${ms(f.scanChanged.median)} / ${ms(f.scanChanged.max)}`, ""],
    ["  back to back (each fired as the line before is painted), median / max", `${ms(f.scanToCartBackToBack.median)} / ${ms(f.scanToCartBackToBack.max)} (table changed ${ms(f.scanChangedBackToBack.median)})`, ""],
    ["  the code lookup alone (findProductByBarcodeForCurrentKiosco), median / max", `${ms(f.lookup.median)} / ${ms(f.lookup.max)}`, ""],
    [
      "scan right after the panel opens, list still loading",
      `${ms(f.scanDuringLoad.ms)} (list loading at scan: ${f.scanDuringLoad.listLoadingAtScan}, still loading when drawn: ${f.scanDuringLoad.listStillLoadingWhenDrawn})`,
      "found through the index",
    ],
    ["name suggestion per keystroke, median / max", `${ms(f.suggestion.median)} / ${ms(f.suggestion.max)} (${f.suggestion.n} keys)`, "< 5 ms / 16 ms"],
    ["entering the stock screen (reload, filters, table)", ms(f.enterStockMs), `<= 1.2x the cold list; list alone here ${ms(f.listMs)}`],
    [`stock search keystroke in the default view, a key every ${f.keyPaceMs} ms, median / max`, `${ms(f.searchKeystroke.median)} / ${ms(f.searchKeystroke.max)}`, "< 50 ms"],
    ["  back to back (each key as the previous key's frame begins), median / max", `${ms(f.searchKeystrokeBackToBack.median)} / ${ms(f.searchKeystrokeBackToBack.max)}`, ""],
    ["\"all\" view: first paint (rows drawn) / longest input freeze", `${ms(f.allView.firstPaintMs)} (${f.allView.firstRows}) / ${ms(f.allView.longestBusyMs)}`, "< 1.5 s first paint, < 200 ms freeze"],
    ["  scrolling on: next rows per step median / max, longest freeze", `${ms(f.allView.scrollStep.median)} / ${ms(f.allView.scrollStep.max)}, ${ms(f.allView.scrollLongestBusyMs)} (${f.allView.rowsAfterScrolling} rows drawn)`, "< 200 ms freeze"],
    ["stock PDF of every row through the shell", f.pdf ? `${ms(f.pdf.ms)} (${f.pdf.feedback})` : "n/a (no shell)", ""],
    ["seeding the products (not a goal)", ms(f.seedMs), ""],
  ];
  console.log(`\n== ${engine}: ${f.count} products ==`);
  const widths = [0, 1, 2].map((i) => Math.max(...rows.map((row) => String(row[i]).length)));
  console.log(["figure", "measured", "goal"].map((h, i) => h.padEnd(widths[i])).join(" | "));
  for (const row of rows) {
    console.log(row.map((cell, i) => String(cell).padEnd(widths[i])).join(" | "));
  }
}

let failed = false;
for (const engine of ENGINES) {
  try {
    const started = Date.now();
    const reports = engine === "shell" ? await runPageInShell(PAGE) : await runPageInChromium(PAGE);
    printFigures(engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium", reports);
    console.log(`(${engine} run took ${((Date.now() - started) / 1000).toFixed(0)} s)`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
