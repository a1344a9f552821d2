// Benchmark (not a test) of the sale and stock screens at shop scale: 50,000 products of the
// shared seed (tests/bench/support/seed.mjs) in a desktop-offline business, the real panel, in
// headless Chromium and in the real shell (WebKitGTK) under Xvfb. Prints the figures. In the shell
// the scans and search keystrokes are also typed for real, key by key through the X server, and
// timed to the first changed pixels read back from it, beside one key's echo in the same input,
// and then the engine's floor: the same keys into a plain page of the bare WebKitGTK host.
//
//   node tests/bench/screens_bench.mjs                  (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/screens_bench.mjs
//   COUNT=5000 node tests/bench/screens_bench.mjs        (a quicker, smaller run)
//   ENGINES=shell ONLY=keys node tests/bench/screens_bench.mjs   (the real keys alone)
//   ROUNDS=5 ...                                         (the search's queries typed 5 times; 3 by default)

import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchShell, makeProfile, startXvfb, buildDir } from "../e2e/support/shell_harness.mjs";
import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";
import { startXProbe } from "./support/x_probe.mjs";

const COUNT = Number(process.env.COUNT || 50000);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((e) => e.trim());
const PAGE = `__bench__/pages/screens_bench.html?count=${COUNT}&rounds=${Number(process.env.ROUNDS || 3)}${process.env.ONLY ? `&only=${process.env.ONLY}` : ""}${process.env.STRIP ? `&strip=${process.env.STRIP}` : ""}`;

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
          `${ms(f.realSearch.lists.median)} / ${ms(f.realSearch.lists.max)} (${f.realSearch.lists.n} keys, ${f.realSearch.rounds} rounds)`,
          f.realSearch.floor?.median
            ? `<= 1.5x the floor: ${(f.realSearch.lists.median / f.realSearch.floor.median).toFixed(2)}x`
            : "<= 1.5x the bare engine's list",
        ],
        [
          "  reference: the bare engine, the same keys into a plain page's short list (bare_keys.html), typed query by query in turn with the program's, median / max",
          f.realSearch.floor ? `${ms(f.realSearch.floor.median)} / ${ms(f.realSearch.floor.max)} (${f.realSearch.floor.n} keys)` : "n/a",
          "",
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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? null;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The engine's floor for the real keys: the same keys, a reader's digits 3 ms apart and a typist's
// search keys, into a plain page of the bare WebKitGTK host (tests/bench/pages/bare_keys.html),
// timed to the changed pixels the same way: Enter to a row put on a table, a search key to a
// short list drawn, and one key's echo. The host runs on an X server of its own.
async function startBareKeys() {
  const xvfb = await startXvfb({ width: 1280, height: 820 });
  const profile = makeProfile();
  // A blinking caret would be a change on screen that no key made.
  mkdirSync(path.join(profile.env.HOME, ".config/gtk-3.0"), { recursive: true });
  writeFileSync(path.join(profile.env.HOME, ".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
  const host = launchShell({
    display: xvfb.display,
    binary: path.join(buildDir, "kestrova-bare-webkit-host"),
    env: { BARE_ROOT: path.resolve("tests/bench/pages"), BARE_PAGE: "bare_keys.html" },
    profile,
  });
  const probe = startXProbe(xvfb.display);
  const stop = async () => {
    await probe.stop();
    await host.stop();
    await xvfb.stop();
    // The engine's helper processes may still be writing there for a moment: a folder left in
    // the temporary directory must not cost the run its figures.
    try {
      rmSync(profile.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (error) {
      console.warn(`could not remove ${profile.root}: ${error.message}`);
    }
  };
  try {
    const where = await host.waitForReport("ready", 30000);
    await sleep(500);
    // The page's two fields in tab order: nothing focused, the code, the search.
    let focused = 0;
    const focus = async (field) => {
      while (focused < field) {
        await probe.keys("Tab", { gapMs: 0 });
        focused += 1;
      }
    };
    // One query typed key by key at a typist's pace into the search: each key to its list drawn.
    const search = async (query) => {
      await focus(2);
      const times = [];
      for (const char of query) {
        await sleep(100);
        const key = await probe.keysToChange([where.list], char, { gapMs: 0, timeoutMs: 2000 });
        if (key.changedAt[0]) times.push(key.changedAt[0] - key.sentAt);
      }
      await probe.keys(Array.from(query, () => "BackSpace").join(" "), { gapMs: 20 });
      await sleep(200);
      return times;
    };
    return { where, probe, focus, search, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

async function bareKeysFloor(scans = 40) {
  const bare = await startBareKeys();
  const { where, probe } = bare;
  try {
    await bare.focus(1);
    const echoes = [];
    const scanTimes = [];
    for (let i = 0; i < scans; i += 1) {
      await sleep(250);
      const echo = await probe.keysToChange([where.code], "5", { gapMs: 0 });
      if (echo.changedAt[0]) echoes.push(echo.changedAt[0] - echo.sentAt);
      await probe.keys("BackSpace");
      await sleep(250);
      const scan = await probe.keysToChange([where.lines], `${7790000100000 + i} Return`, { gapMs: 3, timeoutMs: 5000 });
      if (scan.changedAt[0]) scanTimes.push(scan.changedAt[0] - scan.sentAt);
    }
    const lists = [];
    for (const query of ["gas", "gaseosa", "779", "alfajor", "x"]) {
      lists.push(...(await bare.search(query)));
    }
    return { scan: median(scanTimes), scans: scanTimes.length, echo: median(echoes), list: median(lists), keys: lists.length };
  } finally {
    await bare.stop();
  }
}

let failed = false;
for (const engine of ENGINES) {
  try {
    const started = Date.now();
    // In the shell the stock search's reference is typed in turn with the program's own keys:
    // after each of the page's queries the driver types the same query into the bare host.
    const bare = engine === "shell" ? await startBareKeys() : null;
    let reports;
    try {
      reports =
        engine === "shell"
          ? await runPageInShell(`${PAGE}&floor=1`, { xProbe: true, probeExtras: { bareSearch: (query) => bare.search(query) } })
          : await runPageInChromium(PAGE);
    } finally {
      await bare?.stop();
    }
    printFigures(engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium", reports);
    if (engine === "shell") {
      const floor = await bareKeysFloor();
      console.log(
        `engine's floor, the same real keys into a plain page of the bare WebKitGTK host: scan to its row ${ms(floor.scan)} (${floor.scans} scans), ` +
          `one key's echo ${ms(floor.echo)}, search key to its list ${ms(floor.list)} (${floor.keys} keys), medians`,
      );
    }
    console.log(`(${engine} run took ${((Date.now() - started) / 1000).toFixed(0)} s)`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
