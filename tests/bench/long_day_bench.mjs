// Benchmark (not a test) of a long day at the counter in the real program: 5,000 products from
// the shared seed generator (tests/bench/support/seed.mjs), the cash box opened, 6,000 tickets of
// a shop's day worked one after another (generateShopDay: unit lines, lines by weight, free lines,
// credit sales to a few clients and their collections, tickets deleted by the owner, cash
// withdrawals), the cash screen refreshed and the whole day closed, in headless Chromium with real
// IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints the mix, the charge latency over
// the run (and its first and last 500); in the shell, the cash screen after each of RESTARTS real
// restarts of the program on the same profile, the real panel's CAJA clicked through the X server
// and timed to its rows painted (the headline figure), in turn with
// as many restarts that time the engine's own read of the same sales (the floor of that refresh),
// the rest of the day in one more start; the web process's memory (PSS) before the day and after
// the refreshes and the close, each also after some seconds idle (what the page still holds once
// the engine has collected what it let go of), beside the engine's own reads alone; the refresh (with the page's kept copy of the sales store and without
// it) and the close beside the engine's own read and clear of the same rows. The end-of-day
// figures (cash screen before and after the close, the close's summary, the closure records, the
// clients' debts) are checked to the cent against the page's own sums of the day: any figure that
// differs is named with both values and the run exits with 1.
// The page is tests/bench/pages/long_day_bench.html.
//
//   node tests/bench/long_day_bench.mjs                  (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=shell node tests/bench/long_day_bench.mjs
//   SALES=1000 node tests/bench/long_day_bench.mjs       (a quicker run)
//   ENGINES=shell ONLY=restarts DAY_PROFILE=/tmp/day node tests/bench/long_day_bench.mjs
//       (the cash screen after the restarts alone; the day is worked once into DAY_PROFILE and
//       later runs start on it again, so builds can be compared on the same day)
//   BEFORE_BUILD=/path/to/an/earlier/build ...   (each round also restarts that build's program)

import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchShell, makeProfile, startXvfb } from "../e2e/support/shell_harness.mjs";
import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";
import { startXProbe } from "./support/x_probe.mjs";

const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const SALES = Number(process.env.SALES || 6000);
const PRODUCTS = Number(process.env.PRODUCTS || 5000);
const RUNS = Number(process.env.RUNS || 5);
// Real restarts of the program in the shell, each timing the cash screen's first refresh.
const RESTARTS = Number(process.env.RESTARTS || 5);
const SCREEN = { width: 1280, height: 1400 };
const QUERY = `sales=${SALES}&products=${PRODUCTS}&runs=${RUNS}`;
const PAGE = `__bench__/pages/long_day_bench.html?phase=seed&${QUERY}`;
const ONLY_RESTARTS = process.env.ONLY === "restarts";
const DAY_PROFILE = process.env.DAY_PROFILE ? path.resolve(process.env.DAY_PROFILE) : "";
const BEFORE_HOST = process.env.BEFORE_BUILD ? path.join(path.resolve(process.env.BEFORE_BUILD), "kestrova-e2e-host") : "";

// A profile kept across runs (DAY_PROFILE): the shell's folders under the given one, and the
// day's figures once it has been worked there.
function keptProfile(root) {
  const runtime = path.join(root, "run");
  for (const folder of [runtime, path.join(root, "data"), path.join(root, "home")]) mkdirSync(folder, { recursive: true });
  chmodSync(runtime, 0o700);
  const marker = path.join(root, "day.json");
  let day = null;
  try {
    day = JSON.parse(readFileSync(marker, "utf8"));
  } catch {
    // not worked yet
  }
  return {
    root,
    env: { XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: path.join(root, "data"), HOME: path.join(root, "home") },
    day,
    keep: (worked) => writeFileSync(marker, JSON.stringify(worked)),
  };
}

// The processes under this one, read from /proc: the shell's WebKitWebProcess, or Chromium's
// renderer of the page (the largest one: the tab that works the day).
function descendants() {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(Number(entry), parent);
    } catch {
      // gone meanwhile
    }
  }
  const mine = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (!mine.has(pid) && mine.has(parent)) {
        mine.add(pid);
        grew = true;
      }
    }
  }
  mine.delete(process.pid);
  return [...mine];
}

// The process's proportional share of memory (PSS): its own pages whole, the pages it shares
// with other processes (the engine's libraries) divided among them. RSS counts every shared
// page whole in each process. PSS moves with the other processes that map the same libraries
// (other programs on the machine): its private pages alone (USS) are shown beside it.
function readProcess(pid) {
  try {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
    return { pid, cmdline, pssKiB: kib("Pss"), ussKiB: kib("Private_Clean") + kib("Private_Dirty") };
  } catch {
    return null;
  }
}

// The web process's PSS and USS in MiB (the largest renderer's in Chromium), or nulls.
function webProcessMemory(engine) {
  const found = descendants()
    .map(readProcess)
    .filter(Boolean)
    .filter((entry) => (engine === "shell" ? /WebKitWebProcess/.test(entry.cmdline) : /--type=renderer/.test(entry.cmdline) && !/--extension-process/.test(entry.cmdline)));
  if (found.length === 0) return { pss: null, uss: null };
  const largest = found.reduce((best, entry) => (entry.pssKiB > best.pssKiB ? entry : best));
  return { pss: largest.pssKiB / 1024, uss: largest.ussKiB / 1024 };
}

const cashOpenWatch = path.resolve("tests/bench/pages/cash_open_watch.js");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A real restart of the program on the day's profile, as the person meets it: the program starts
// on its panel, and once the panel is usable and still a click through the X server on CAJA opens
// the cash screen. Timed from the moment the press reached the page to the last change of the
// screen under the section buttons before it holds still for a second (its rows of open sales
// painted), read back from the X server; also from the click sent, and to the rows in the page.
async function cashScreenAfterRestart(profile, binary = undefined) {
  const xvfb = await startXvfb(SCREEN);
  const probe = startXProbe(xvfb.display);
  const shell = launchShell({ display: xvfb.display, profile, page: "panel.html", binary, env: { KESTROVA_E2E_PAGE_SCRIPT: cashOpenWatch } });
  const xdotool = (...args) => {
    const result = spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: "utf8" });
    if (result.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${result.stderr}`);
  };
  try {
    const panel = await shell.waitForReport("panel", 60000);
    const { button } = panel;
    // The window as tall as the screen, so the rows of open sales under the cash screen's figures
    // are on show.
    const window = spawnSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "Kestrova"], { env: { ...process.env, DISPLAY: xvfb.display }, encoding: "utf8" }).stdout.trim().split("\n")[0];
    xdotool("windowsize", window, String(SCREEN.width), String(SCREEN.height));
    // The start's fade and whatever the start still draws are over before the person clicks.
    xdotool("mousemove", String(Math.round(button.x + button.width / 2)), String(Math.round(button.y + button.height / 2)));
    await sleep(2500);
    const area = { x: 0, y: Math.ceil(panel.below) + 12, width: SCREEN.width, height: SCREEN.height - Math.ceil(panel.below) - 12 };
    const watch = probe.settled(area, { stableMs: 1000, timeoutMs: 60000 });
    await sleep(100);
    const clickSentAt = Date.now();
    xdotool("click", "1");
    const [painted, rows] = await Promise.all([watch, shell.waitForReport("cash-rows", 60000)]);
    if (!painted) throw new Error("the cash screen did not hold still within a minute of the click");
    if (!(rows.rows > 0)) throw new Error("the cash screen drew no rows of open sales");
    return {
      paintedMs: painted.lastChangeAt - rows.pressedAt,
      fromClickMs: painted.lastChangeAt - clickSentAt,
      inPageMs: rows.rowsAt - rows.pressedAt,
      firstPixelsMs: painted.firstChangeAt - rows.pressedAt,
      rows: rows.rows,
      sales: rows.sales,
    };
  } finally {
    await shell.stop();
    await probe.stop();
    await xvfb.stop();
  }
}

const ms = (value) => `${Number(value).toFixed(1)} ms`;
const mib = (value) => (value === null ? "n/a" : `${value.toFixed(0)} MiB`);
const money = (valueCents) => `$${(valueCents / 100).toFixed(2)}`;
const ratio = (value, reference) => (reference > 0 ? `${(value / reference).toFixed(2)}x` : "n/a");

let failed = false;
for (const engine of ENGINES) {
  console.log(`${engine}:`);
  const memory = [];
  const onReport = (name, data) => {
    if (name === "memory") {
      const { pss, uss } = webProcessMemory(engine);
      memory.push({ label: data.label, settled: data.settled === true, mib: pss, uss });
    }
  };
  try {
    let seeded;
    let charged;
    let refreshed;
    let closed;
    const restarts = [];
    const beforeBuild = [];
    const engineReads = [];
    let engineRows = 0;
    if (engine === "shell") {
      // The charges in one start of the program; the cash screen's first refresh after each of
      // several real restarts on the same profile; the rest of the day in one more start.
      const kept = DAY_PROFILE ? keptProfile(DAY_PROFILE) : null;
      const profile = kept ?? makeProfile();
      // A blinking caret in the sale's code field would be a change on screen that no click made.
      mkdirSync(path.join(profile.env.HOME, ".config/gtk-3.0"), { recursive: true });
      writeFileSync(path.join(profile.env.HOME, ".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
      try {
        const options = { timeoutMs: 40 * 60 * 1000, onReport, profile };
        if (kept?.day) {
          ({ seeded, charged } = kept.day);
        } else {
          ({ seeded, charged } = await runPageInShell(`${PAGE}&restarts=1`, options));
          kept?.keep({ seeded, charged });
        }
        // In turn, so both see the same load of the machine; the last engine start also samples
        // the memory of the engine's reads alone.
        for (let index = 0; index < RESTARTS; index += 1) {
          if (BEFORE_HOST) beforeBuild.push(await cashScreenAfterRestart(profile, BEFORE_HOST));
          restarts.push(await cashScreenAfterRestart(profile));
          const last = index === RESTARTS - 1 ? "&memory=1" : "";
          const { engineRead } = await runPageInShell(`__bench__/pages/long_day_bench.html?phase=engine&${QUERY}${last}`, options);
          engineReads.push(engineRead.firstMs);
          engineRows = engineRead.rows;
        }
        if (!ONLY_RESTARTS) {
          ({ refreshed, closed } = await runPageInShell(`__bench__/pages/long_day_bench.html?phase=rest&${QUERY}`, options));
        }
      } finally {
        if (!kept) rmSync(profile.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      }
    } else {
      ({ seeded, charged, refreshed, closed } = await runPageInChromium(PAGE, { timeoutMs: 40 * 60 * 1000, onReport }));
    }
    console.log(`  catalogue: ${seeded.products} products, stored in ${ms(seeded.ms)}`);
    const latency = (part) => `p50 ${ms(part.p50)}, p99 ${ms(part.p99)}, max ${ms(part.max)}`;
    console.log(`  ${charged.sales} tickets charged at the counter ("Confirmar" to recorded sale): ${latency(charged.all)}`);
    console.log(`    first ${charged.block}: ${latency(charged.first)}; last ${charged.block}: ${latency(charged.last)}`);
    const others = ["credit", "collection", "deletion", "withdrawal"].map((kind) => [kind, charged.others?.[kind]]).filter(([, part]) => part);
    if (others.length > 0) console.log(`    the day's other operations: ${others.map(([kind, part]) => `${kind} (${part.count}) p50 ${ms(part.p50)}, max ${ms(part.max)}`).join("; ")}`);
    if (restarts.length > 0) {
      const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
      const spread = (list) => `min ${ms(Math.min(...list))}, max ${ms(Math.max(...list))} (in order: ${list.map((value) => value.toFixed(0)).join(", ")} ms)`;
      const painted = restarts.map((restart) => restart.paintedMs);
      console.log(
        `  cash screen after a real restart of the program, the real panel opened by a click on CAJA through the X server, from the press reaching the page ` +
          `to its ${restarts[0].rows} rows of ${restarts[0].sales} open sales painted and still: median ${ms(median(painted))}, ${spread(painted)}; goal within 1.5x the engine's read below`,
      );
      console.log(
        `    of which: the rows in the page ${ms(median(restarts.map((restart) => restart.inPageMs)))}, the screen's first pixels ${ms(median(restarts.map((restart) => restart.firstPixelsMs)))}; ` +
          `from the click sent ${ms(median(restarts.map((restart) => restart.fromClickMs)))} (medians)`,
      );
      console.log(
        `    the engine's own getAll of the ${engineRows} sales after a restart, in turn (to the next frame): median ${ms(median(engineReads))}, ` +
          `${spread(engineReads)} -> ${ratio(median(painted), median(engineReads))}`,
      );
      if (beforeBuild.length > 0) {
        const earlier = beforeBuild.map((restart) => restart.paintedMs);
        console.log(
          `    the earlier build (${process.env.BEFORE_BUILD}) restarted in the same rounds: median ${ms(median(earlier))}, ${spread(earlier)} -> ${ratio(median(earlier), median(engineReads))}; ` +
            `its rows in the page ${ms(median(beforeBuild.map((restart) => restart.inPageMs)))}`,
        );
      }
      if (ONLY_RESTARTS) continue;
      console.log(`    first refresh of the later start that works the rest of the day (the benchmark page, to the next frame): ${ms(refreshed.firstMs)}`);
    } else {
      console.log(`  cash screen, first refresh on the page that charged the day (to the next frame): ${ms(refreshed.firstMs)} (goal < 300 ms after a restart: the shell's figure)`);
    }
    console.log(`    refresh again: p50 ${ms(refreshed.refresh.p50)}, max ${ms(refreshed.refresh.max)} (${refreshed.refresh.runs} runs); engine's read of the sales store, interleaved: p50 ${ms(refreshed.engineRead.p50)} -> ${ratio(refreshed.refresh.p50, refreshed.engineRead.p50)}`);
    console.log(`    refresh without the page's kept copy of the sales store (as after a restart): p50 ${ms(refreshed.wholeRead.p50)}, max ${ms(refreshed.wholeRead.max)}; engine's read of the sales store, interleaved: p50 ${ms(refreshed.wholeEngineRead.p50)} -> ${ratio(refreshed.wholeRead.p50, refreshed.wholeEngineRead.p50)}`);
    console.log(`    of which the cash snapshot's load: p50 ${ms(refreshed.snapshotOnly.p50)}; the draw to the next frame: p50 ${ms(refreshed.drawOnly.p50)}`);
    console.log(`    the same rows copied to a bare database: one getAll of the sales (${closed.reference.rows.sales}) ${ms(closed.reference.readMs.sales)}, of their items (${closed.reference.rows.saleItems}) ${ms(closed.reference.readMs.saleItems)}`);
    console.log(`    ${refreshed.openSales} open sales, ${refreshed.rowsDrawn} rows drawn (${refreshed.rowsPerDraw} a page), ${refreshed.elements} elements in the page`);
    // Each sample beside the one before the day taken the same way (at once, or after the idle).
    const before = memory.find((entry) => entry.label === "before the day")?.mib ?? null;
    const beforeSettled = memory.find((entry) => entry.settled && entry.label.startsWith("before the day"))?.mib ?? null;
    for (const entry of memory) {
      const reference = entry.settled ? beforeSettled : before;
      const share = reference && entry.mib !== null && !entry.label.startsWith("engine alone") ? ` (${ratio(entry.mib, reference)} of before the day${entry.settled ? ", idle" : ""})` : "";
      console.log(`  web process memory (PSS) ${entry.label}: ${mib(entry.mib)}${share}; private ${mib(entry.uss)}`);
    }
    console.log("    (goal: after the refreshes and the close within 1.2x of before the day)");
    console.log(`  close of the whole day (${closed.closures} closures): ${ms(closed.closeMs)}; engine's clear of the same rows: ${ms(closed.reference.clearMs)} -> ${ratio(closed.closeMs, closed.reference.clearMs)} (goal 1.5x)`);
    const m = closed.mix;
    console.log(
      `  the day's mix: ${m.charges} tickets charged (${m.cash} cash, ${m.virtual} non-cash, ${m.mixed} both; ${m.withWeight} with a line by weight, ` +
        `${m.weightLines} such lines; ${m.withFreeLine} with a free line, ${m.freeLineAlone} a free line alone), ${m.creditSales} credit sales ` +
        `(${m.creditWeightLines} lines by weight), ${m.collections} collections (${m.collectionsCash} cash, ${m.collectionsVirtual} non-cash), ` +
        `${m.deletions} tickets deleted, ${m.withdrawals} withdrawals`,
    );
    const f = closed.figures;
    console.log(
      `  close: ${f.salesCount} sales and collections, cash ${money(f.cashCents)}, non-cash ${money(f.virtualCents)}, total ${money(f.totalCents)} ` +
        `(free lines ${money(closed.freeCents)}), start ${money(f.startCents)}, withdrawals ${money(f.withdrawalsCents)}, in the drawer ${money(f.drawerCents)}, ` +
        `to deliver ${money(f.toDeliverCents)}; ${closed.closures} closure records; still owed on credit ${money(closed.owedCents)}`,
    );
    const tickets = charged.ticketMismatches;
    if (tickets && tickets.count > 0) {
      console.log(`  FIGURES DIFFER: ${tickets.count} tickets answered with a total other than the sum of their lines; the first:`);
      for (const ticket of tickets.first) {
        console.log(`    ticket ${ticket.ticket}${ticket.credit ? " (credit)" : ""}: program ${money(ticket.program)}, driver ${money(ticket.driver)}; lines ${JSON.stringify(ticket.lines.map(({ name, saleType, quantity, quantityGrams, price, subtotal }) => ({ name, saleType, quantity, quantityGrams, price, subtotal })))}`);
      }
    }
    if (closed.mismatches.length === 0) {
      console.log(`  end of the day: ${closed.checked} figures checked, all to the cent`);
    } else {
      console.log(`  END OF THE DAY DIFFERS: ${closed.mismatches.length} of ${closed.checked} figures`);
      for (const { figure, program, driver } of closed.mismatches) console.log(`    ${figure}: program ${JSON.stringify(program)}, driver ${JSON.stringify(driver)}`);
    }
    if (closed.mismatches.length > 0 || (tickets && tickets.count > 0) || closed.openSalesAfter !== 0) failed = true;
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
if (failed) console.error("long day benchmark FAILED: see the figures above");
process.exitCode = failed ? 1 : 0;
