// Benchmark (not a test) of the sale and stock screens at shop scale: 50,000 products of the
// shared seed (tests/bench/support/seed.mjs) in a desktop-offline business, the real panel, in
// headless Chromium and in the real shell (WebKitGTK) under Xvfb. Prints the figures. In the shell
// the scans and search keystrokes are also typed for real, key by key through the X server, and
// timed to the first changed pixels read back from it, beside one key's echo in the same input.
//
//   node tests/bench/screens_bench.mjs                  (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/screens_bench.mjs
//   COUNT=5000 node tests/bench/screens_bench.mjs        (a quicker, smaller run)
//   ENGINES=shell ONLY=keys node tests/bench/screens_bench.mjs   (the real keys alone)

import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const COUNT = Number(process.env.COUNT || 50000);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((e) => e.trim());
const PAGE = `__bench__/pages/screens_bench.html?count=${COUNT}${process.env.ONLY ? `&only=${process.env.ONLY}` : ""}${process.env.STRIP ? `&strip=${process.env.STRIP}` : ""}`;

const ms = (value) => (typeof value === "number" ? `${value.toFixed(value < 10 ? 2 : 0)} ms` : "n/a");

function printFigures(engine, { figures: f }) {
  const way = (w) => (w ? `key to page ${ms(w.key)}, to the change ${ms(w.change)}, to the next frame's callback ${ms(w.frame)}, to the pixels ${ms(w.paint)}` : "n/a");
  const real = f.realScans
    ? [
        [
          `scan to cart, real keys (a reader's digits ${f.readerGapMs} ms apart, Enter to the cart's and total's pixels changed), median / max`,
          `${ms(f.realScans.scans.median)} / ${ms(f.realScans.scans.max)} (${f.realScans.scans.n} scans, ${f.realScans.lost} lost)`,
          "<= 50 ms, none lost",
        ],
        ...f.realScans.lostScans.map((scan) => [`  LOST: scan ${scan.index + 1} (${scan.code})`, `the screen said "${scan.feedback}", the field holds "${scan.field}"`, ""]),
        ["  reference: one key's echo painted in the same input, median / max", `${ms(f.realScans.echoes.median)} / ${ms(f.realScans.echoes.max)}`, ""],
        ["  where the scan's time goes (medians)", way(f.realScans.way), ""],
        [
          `stock search keystroke, real keys (a key every ${f.keyPaceMs} ms at least, to the list's pixels changed), median / max`,
          `${ms(f.realSearch.lists.median)} / ${ms(f.realSearch.lists.max)} (${f.realSearch.lists.n} keys)`,
          "<= 50 ms",
        ],
        ["  reference: the same key's echo painted in the search input, median / max", `${ms(f.realSearch.echoes.median)} / ${ms(f.realSearch.echoes.max)}`, ""],
        ["  where the keystroke's time goes (medians)", way(f.realSearch.way), ""],
      ]
    : [];
  const rows = f.only === "keys" ? real : [
    ...real,
    [`scan to cart, synthetic (code set at once, one Enter event, to the next frame's callback: before paint), a scan every ${f.scanPaceMs} ms, median / max`, `${ms(f.scanToCart.median)} / ${ms(f.scanToCart.max)} (${f.scanToCart.n} scans)`, "< 50 ms median"],
    ["  of which: until the cart's table changed (before its frame), median / max", `${ms(f.scanChanged.median)} / ${ms(f.scanChanged.max)}`, ""],
    ["  back to back (each fired in the frame of the line before), median / max", `${ms(f.scanToCartBackToBack.median)} / ${ms(f.scanToCartBackToBack.max)} (table changed ${ms(f.scanChangedBackToBack.median)})`, ""],
    ["  the code lookup alone (findProductByBarcodeForCurrentKiosco), median / max", `${ms(f.lookup.median)} / ${ms(f.lookup.max)}`, ""],
    [
      "scan right after the panel opens, list still loading",
      `${ms(f.scanDuringLoad.ms)} (list loading at scan: ${f.scanDuringLoad.listLoadingAtScan}, still loading when drawn: ${f.scanDuringLoad.listStillLoadingWhenDrawn})`,
      "found through the index",
    ],
    ["name suggestion per keystroke, median / max", `${ms(f.suggestion.median)} / ${ms(f.suggestion.max)} (${f.suggestion.n} keys)`, "< 5 ms / 16 ms"],
    [
      "entering the stock screen (reload, filters, table, to the next frame's callback), median / max",
      `${ms(f.enterStock.median)} / ${ms(f.enterStock.max)} (${f.enterStock.n} entries)`,
      `<= 1.2x the engine's read: ${ms(f.engineRead.median)} (one getAll of the business's products by its index, in turn with the entries) = ${(f.enterStock.median / f.engineRead.median).toFixed(2)}x`,
    ],
    [`stock search keystroke, synthetic (input event to the next frame's callback: before paint), a key every ${f.keyPaceMs} ms, median / max`, `${ms(f.searchKeystroke.median)} / ${ms(f.searchKeystroke.max)}`, "< 50 ms"],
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
    const reports = engine === "shell" ? await runPageInShell(PAGE, { xProbe: true }) : await runPageInChromium(PAGE);
    printFigures(engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium", reports);
    console.log(`(${engine} run took ${((Date.now() - started) / 1000).toFixed(0)} s)`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
