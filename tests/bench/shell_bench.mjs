// Benchmark (not a test): the program beside a bare WebKitGTK host (build/kestrova-bare-webkit-host,
// one web view and a reply-capable script message handler that answers each message with its
// own text), measured in the same run on the same page. Prints the figures and the ratios:
// immediate round trip, 1 MiB echo, start to first paint, and start to a usable
// desktop-offline panel (against the bare host's first paint of an empty page, beside the engine's
// floor: the bare host showing the panel page's markup and style, faded the same way). Every start is
// timed from the moment the process is started; the panel is the program's start page, as when
// a user starts it.
//
// Last, once each, a large text file (FILE_MIB, 408 MiB by default: the size of a shop's
// backup) read through the bridge beside the bare host answering the same file's text.
//
//   node tests/bench/shell_bench.mjs        (after ./scripts/build.sh; RUNS=5 for more bridge runs,
//                                            START_RUNS=11 for more starts)
//   FILE_MIB=0 node tests/bench/shell_bench.mjs   (without the large file)
//   ONLY=bridge RUNS=15 node tests/bench/shell_bench.mjs   (only the round trip and the echo:
//     the hosts one after the other, each going first in turn; BEFORE_HOST=copy/of/kestrova-e2e-host
//     adds an earlier build as a third host)
//   ONLY=file node tests/bench/shell_bench.mjs   (only the large file; BEFORE_HOST as above)
//   ONLY=start node tests/bench/shell_bench.mjs  (only the starts; BEFORE_HOST as above adds the
//     earlier build's panel to each round of starts)

import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildDir, launchShell, startXvfb } from "../e2e/support/shell_harness.mjs";
import { startXProbe } from "./support/x_probe.mjs";
import { copyOfProfile, steadyCaretProfile } from "./support/start_profiles.mjs";

const onlyBridge = process.env.ONLY === "bridge";
// With ONLY=bridge, an earlier build of the test host (a copy of build/kestrova-e2e-host) run as a
// third host in the same runs: a change's figures beside those from before it.
const beforeHost = process.env.BEFORE_HOST ? path.resolve(process.env.BEFORE_HOST) : "";
const runs = Number(process.env.RUNS || (onlyBridge ? 15 : 3));
// Starts swing most on a shared machine: more of them, the two hosts alternating.
const startRuns = Number(process.env.START_RUNS || 7);
const fileMiB = Number(process.env.FILE_MIB ?? 408);
const pages = path.resolve("tests/e2e/pages");
// The part of the window the start is timed on: the top banner and the panel's section buttons
// (in the bare host, the top of its page).
const STARTED_AREA = { x: 0, y: 0, width: 1280, height: 170 };


function launchBare(display, page, profile, root = pages, env = {}) {
  return launchShell({
    display,
    binary: path.join(buildDir, "kestrova-bare-webkit-host"),
    env: { BARE_ROOT: root, BARE_PAGE: page, ...env },
    ...(profile ? { profile } : {}),
  });
}

// The engine's floor for the panel's start: the bare host showing the panel page's own markup and
// style sheets, without its scripts, whose loading layer starts the same 0.26 s fade as soon as
// its first frame is drawn, with the program's font configuration (the same fonts, found as the
// program finds them). Whatever the program takes beyond it is script and start work.
function floorSite() {
  const root = mkdtempSync(path.join(tmpdir(), "kestrova-start-floor-"));
  const frontend = path.resolve("frontend");
  for (const file of ["styles.css", "footer/footer.css", "favicon.svg"]) {
    cpSync(path.join(frontend, file), path.join(root, file));
  }
  const fade = `<script>
(() => {
  const report = (name, data) => window.webkit.messageHandlers.bare.postMessage("R" + JSON.stringify({ name, data }));
  const overlay = document.getElementById("app-loading-overlay");
  requestAnimationFrame(() => requestAnimationFrame(() => {
    overlay.classList.add("is-hidden");
    setTimeout(() => overlay.classList.add("hidden"), 260);
    report("panel", { epochMs: performance.timeOrigin + performance.now(), pageRequested: performance.timeOrigin });
  }));
})();
</script>
`;
  const html = readFileSync(path.join(frontend, "panel.html"), "utf8")
    .replace(/^\s*<script type="module"[^>]*><\/script>\n/gm, "")
    .replace("</body>", `${fade}</body>`);
  if (/type="module"/.test(html)) throw new Error("the floor page still loads a module script");
  writeFileSync(path.join(root, "floor.html"), html);
  return root;
}

// Starts a host and notes the moment just before its process is made.
function started(launch) {
  const at = Date.now();
  return { host: launch(), at };
}

async function firstPaint({ host, at }) {
  return (await host.waitForReport("paint", 30000)).epochMs - at;
}

// Watches the program's start page and reports when the panel is usable.
const panelWatch = path.resolve("tests/bench/pages/panel_start_watch.js");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The middle half of the values: how far one run's figure can be trusted on a shared machine.
function middleHalf(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return [sorted[Math.floor((sorted.length - 1) / 4)], sorted[Math.ceil(((sorted.length - 1) * 3) / 4)]];
}
const fixed = (value, digits = 1) => value.toFixed(digits);

const xvfb = await startXvfb();
const rows = { bare: [], program: [], barePaint: [], floor: [], panel: [], before: [] };
// Profile folders the engine's helper processes still wrote into when their start ended.
const leftFolders = [];
try {
  if (onlyBridge) {
    await bridgeOnly(xvfb.display);
  } else if (process.env.ONLY === "file") {
    await largeFileRead(xvfb.display);
  } else if (process.env.ONLY === "start") {
    await startsOnly(xvfb.display);
  } else {
    await everything(xvfb.display);
  }
} finally {
  await xvfb.stop();
}

// Processor time (ns) used so far by a process's threads that are still running.
function threadsNs(pid) {
  let total = 0;
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
      } catch {
        // the thread ended meanwhile
      }
    }
  } catch {
    // the process ended meanwhile
  }
  return total;
}

// Processor time of a host: its own process (the window, the message handler) and, with the
// processes it started (the web page's and the network's), of all of them. Work that does not
// wait for the machine: the same on a quiet machine and a busy one, unlike the clock.
function hostProcessorNs(pid) {
  let children = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid) children += threadsNs(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const own = threadsNs(pid);
  return { own, all: own + children, ownFaults: minorFaults(pid) };
}

// Pages the process has taken from the system so far: on a virtual machine each costs many
// microseconds, so a bridge that keeps taking fresh memory for every message pays for it.
function minorFaults(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[7]);
  } catch {
    return NaN;
  }
}

// The round trip and the echo of one run in each host named, in this order.
async function bridgeRun(display, order) {
  const launchers = {
    bare: () => launchBare(display, "bench.html"),
    program: () => launchShell({ display, page: "__e2e__/bench.html" }),
    before: () => launchShell({ display, page: "__e2e__/bench.html", binary: beforeHost }),
  };
  const figuresOf = {};
  for (const name of order) {
    const start = started(launchers[name]);
    const paintMs = await firstPaint(start);
    const at = {};
    for (const phase of ["rounds-start", "rounds-end", "echo-start", "echo-end"]) {
      await start.host.waitForReport(`mark-${phase}`, 120000);
      at[phase] = hostProcessorNs(start.host.child.pid);
    }
    const figures = await start.host.waitForReport("figures", 120000);
    await start.host.stop();
    const spent = (from, to, kind) => at[to][kind] - at[from][kind];
    figuresOf[name] = {
      paintMs,
      tripUs: (figures.roundMs * 1000) / figures.rounds,
      echoMs: figures.echoMs,
      fastestTripUs: figures.fastestTripMs * 1000,
      fastestEchoMs: figures.fastestEchoMs,
      tripOwnCpuUs: spent("rounds-start", "rounds-end", "own") / 1000 / figures.rounds,
      tripCpuUs: spent("rounds-start", "rounds-end", "all") / 1000 / figures.rounds,
      echoOwnCpuMs: spent("echo-start", "echo-end", "own") / 1e6 / figures.echoes,
      echoCpuMs: spent("echo-start", "echo-end", "all") / 1e6 / figures.echoes,
      tripFaults: spent("rounds-start", "rounds-end", "ownFaults") / figures.rounds,
      echoFaults: spent("echo-start", "echo-end", "ownFaults") / figures.echoes,
      bytes: figures.bytes,
    };
  }
  return figuresOf;
}

async function bridgeOnly(display) {
  const names = beforeHost ? ["bare", "program", "before"] : ["bare", "program"];
  for (const name of names) rows[name] ??= [];
  for (let run = 1; run <= runs; run += 1) {
    // Each host goes first in turn: none is always the one started on a machine still busy with
    // the last one's exit.
    const shift = (run - 1) % names.length;
    const figures = await bridgeRun(display, [...names.slice(shift), ...names.slice(0, shift)]);
    for (const name of names) rows[name].push(figures[name]);
    const of = (key, digits = 1) => names.map((name) => `${name} ${fixed(figures[name][key], digits)}`).join(", ");
    console.log(
      `run ${run}: round trip us ${of("tripUs")}, fastest batch ${of("fastestTripUs")}, processor ${of("tripCpuUs")}, of the host's own process ${of("tripOwnCpuUs")}; ` +
        `1 MiB echo ms ${of("echoMs")}, fastest ${of("fastestEchoMs")}, processor ${of("echoCpuMs")}, of the host's own process ${of("echoOwnCpuMs")}, page faults ${of("echoFaults", 0)}`,
    );
  }
  console.log(
    `median of ${runs} runs, the middle half in brackets (program${beforeHost ? " and the earlier build" : ""} / bare WebKitGTK host; ` +
      `echo of ${rows.program[0].bytes} bytes):`,
  );
  // The fastest batch of round trips and the fastest echo of each run: the times least touched
  // by the other work of a shared machine. Then the processor time each message took in all the
  // host's processes, and in its own process alone (where the program's bridge does its work).
  for (const [label, key, unit, goal] of [
    ["round trip", "tripUs", "us", 1.1],
    ["  fastest batch", "fastestTripUs", "us", 1.1],
    ["  processor", "tripCpuUs", "us", 1.1],
    ["  own process", "tripOwnCpuUs", "us", null],
    ["  page faults", "tripFaults", "", null],
    ["1 MiB echo", "echoMs", "ms", 1.3],
    ["  fastest", "fastestEchoMs", "ms", 1.3],
    ["  processor", "echoCpuMs", "ms", 1.3],
    ["  own process", "echoOwnCpuMs", "ms", null],
    ["  page faults", "echoFaults", "", null],
  ]) {
    const bare = rows.bare.map((row) => row[key]);
    const range = (values, digits) => middleHalf(values).map((value) => fixed(value, digits)).join("-");
    const parts = names.slice(1).map((name) => {
      const values = rows[name].map((row) => row[key]);
      // Each run's own ratio as well: its hosts ran back to back, under much the same load.
      const ratios = values.map((value, i) => value / bare[i]);
      return (
        `${name} ${fixed(median(values))} ${unit} (${range(values)}) = ${fixed(median(values) / median(bare), 2)}x, ` +
        `run by run ${fixed(median(ratios), 2)}x (${range(ratios, 2)})`
      );
    });
    console.log(`  ${label.padEnd(15)} bare ${fixed(median(bare))} ${unit} (${range(bare)}); ${parts.join("; ")}${goal ? ` (goal ${goal}x)` : ""}`);
  }
}

// One start of each host, in the order given, each timed from the moment its process is made to
// the last change of the started area's pixels before they hold still for a second (the frame
// in which the panel's buttons are painted and stable, after the loading layer's fade; in the
// bare host, its empty page's first painted frame). The program starts from a fresh copy of the
// signed-in profile each time; the bare host from a fresh profile.
async function startRun(display, probe, panelProfile, floor, order) {
  const figures = {};
  for (const name of order) {
    const program = name === "panel" || name === "before";
    const profile = program ? copyOfProfile(panelProfile) : steadyCaretProfile();
    const watch = probe.settled(STARTED_AREA, { stableMs: 1000, timeoutMs: 60000 });
    await new Promise((resolve) => setTimeout(resolve, 50));
    const at = Date.now();
    const host =
      name === "bare"
        ? launchBare(display, "bench.html?only=paint", profile)
        : name === "floor"
          ? launchBare(display, "floor.html", profile, floor.root, floor.env)
          : launchShell({
              display,
              profile,
              page: "panel.html",
              env: { KESTROVA_E2E_PAGE_SCRIPT: panelWatch },
              ...(name === "before" ? { binary: beforeHost } : {}),
            });
    try {
      const mark = await host.waitForReport(name === "bare" ? "paint" : "panel", 60000);
      const painted = await watch;
      if (!painted) throw new Error(`${name}: the window's pixels did not settle`);
      // Still for a second before the page said it was ready: whatever it does next counts too.
      if (mark.epochMs > painted.lastChangeAt) {
        const later = await probe.settled(STARTED_AREA, { stableMs: 1000, timeoutMs: 3000 });
        if (later) painted.lastChangeAt = later.lastChangeAt;
      }
      if (!program) {
        figures[name] = { ms: painted.lastChangeAt - at, markMs: mark.epochMs - at, pageRequested: mark.pageRequested - at };
      } else {
        if (mark.path !== "/panel.html") throw new Error(`the panel went to ${mark.path}`);
        const since = (epochMs) => (epochMs ? epochMs - at : NaN);
        const steps = mark.steps ?? {};
        figures[name] = {
          ms: painted.lastChangeAt - at,
          firstPixelsMs: painted.firstChangeAt - at,
          markMs: mark.epochMs - at,
          pageRequested: since(steps.pageRequested),
          documentParsed: since(steps.documentParsed),
          firstPaint: since(steps.firstPaint),
          moduleStart: since(steps.moduleStart),
          databaseReady: since(steps.databaseReady),
          shellVisible: since(steps.shellVisible),
        };
      }
    } finally {
      await host.stop();
      // The engine's helper processes may still be leaving files there for a moment: a folder
      // that cannot go yet is removed after the last start.
      try {
        rmSync(profile.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        leftFolders.push(profile.root);
      }
    }
  }
  return figures;
}

async function everything(display) {
  for (let run = 1; run <= runs; run += 1) {
    const figures = await bridgeRun(display, run % 2 ? ["bare", "program"] : ["program", "bare"]);
    rows.bare.push(figures.bare);
    rows.program.push(figures.program);
    const b = rows.bare.at(-1);
    const p = rows.program.at(-1);
    console.log(
      `run ${run}: round trip ${fixed(p.tripUs)} us (bare ${fixed(b.tripUs)}); ` +
        `1 MiB echo ${fixed(p.echoMs)} ms (bare ${fixed(b.echoMs)}); ` +
        `first paint ${fixed(p.paintMs, 0)} ms (bare ${fixed(b.paintMs, 0)})`,
    );
  }

  const m = (list, key) => median(list.map((row) => row[key]));
  const trip = m(rows.program, "tripUs") / m(rows.bare, "tripUs");
  const echo = m(rows.program, "echoMs") / m(rows.bare, "echoMs");
  const paint = m(rows.program, "paintMs") / m(rows.bare, "paintMs");
  const range = (values, digits = 0) => middleHalf(values).map((value) => fixed(value, digits)).join("-");
  console.log(`median of ${runs} runs (program / bare WebKitGTK host; echo of ${rows.program[0].bytes} bytes):`);
  console.log(`  round trip            ${fixed(m(rows.program, "tripUs"))} us / ${fixed(m(rows.bare, "tripUs"))} us = ${fixed(trip, 2)}x (goal 1.1x)`);
  console.log(`  1 MiB echo            ${fixed(m(rows.program, "echoMs"))} ms / ${fixed(m(rows.bare, "echoMs"))} ms = ${fixed(echo, 2)}x (goal 1.3x)`);
  console.log(`  start to first paint (page's mark)  ${fixed(m(rows.program, "paintMs"), 0)} ms / ${fixed(m(rows.bare, "paintMs"), 0)} ms = ${fixed(paint, 2)}x`);
  await startsOnly(display);
  if (fileMiB > 0) await largeFileRead(display);
}

// START_RUNS starts of the panel and of the bare host's empty page, alternating, and their figures.
async function startsOnly(display) {
  // One desktop-offline business with its owner signed in, for the panel starts below.
  const panelProfile = steadyCaretProfile();
  const setup = launchShell({ display, profile: panelProfile, page: "__e2e__/bench_setup.html" });
  await setup.waitForReport("setup-done", 90000);
  await setup.stop();
  const probe = startXProbe(display);
  // The font configuration the program wrote for itself at the set-up's start.
  const runtime = panelProfile.env.XDG_RUNTIME_DIR;
  const fontConfig = readdirSync(runtime).find((name) => name.endsWith("-fonts.conf"));
  if (!fontConfig) throw new Error(`no font configuration of the program in ${runtime}`);
  const floor = { root: floorSite(), env: { FONTCONFIG_FILE: path.join(runtime, fontConfig) } };
  try {
    for (let run = 1; run <= startRuns; run += 1) {
      // Each host goes first in turn, so none always starts on a machine busy with another's exit.
      const hosts = ["bare", "floor", "panel", ...(beforeHost ? ["before"] : [])];
      const order = hosts.map((_, i) => hosts[(i + run - 1) % hosts.length]);
      const figures = await startRun(display, probe, panelProfile, floor, order);
      rows.barePaint.push(figures.bare);
      rows.floor.push(figures.floor);
      rows.panel.push(figures.panel);
      if (figures.before) rows.before.push(figures.before);
      console.log(
        `start ${run}: usable offline panel painted ${fixed(figures.panel.ms, 0)} ms (page's mark ${fixed(figures.panel.markMs, 0)}); ` +
          `bare empty page painted ${fixed(figures.bare.ms, 0)} ms (page's mark ${fixed(figures.bare.markMs, 0)}); ` +
          `floor ${fixed(figures.floor.ms, 0)} ms; ${fixed(figures.panel.ms / figures.bare.ms, 2)}x` +
          (figures.before ? `; the earlier build ${fixed(figures.before.ms, 0)} ms` : ""),
      );
    }
  } finally {
    await probe.stop();
    rmSync(panelProfile.root, { recursive: true, force: true });
    rmSync(floor.root, { recursive: true, force: true });
    for (const folder of leftFolders.splice(0)) rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }

  const m = (list, key) => median(list.map((row) => row[key]));
  const panel = m(rows.panel, "ms") / m(rows.barePaint, "ms");
  const ratios = rows.panel.map((row, i) => row.ms / rows.barePaint[i].ms);
  const range = (values, digits = 0) => middleHalf(values).map((value) => fixed(value, digits)).join("-");
  console.log(`median of ${startRuns} starts, alternating, the middle half in brackets (pixels read back from the X server):`);
  console.log(
    `  start to the usable desktop-offline panel painted and stable ${fixed(m(rows.panel, "ms"), 0)} ms (${range(rows.panel.map((row) => row.ms))}) / ` +
      `bare host's empty page painted ${fixed(m(rows.barePaint, "ms"), 0)} ms (${range(rows.barePaint.map((row) => row.ms))}) = ${fixed(panel, 2)}x, ` +
      `start by start ${fixed(median(ratios), 2)}x (${range(ratios, 2)}) (goal 1.6x)`,
  );
  console.log(
    `    of which (ms from the process start, medians): panel page requested ${fixed(m(rows.panel, "pageRequested"), 0)}, ` +
      `document parsed ${fixed(m(rows.panel, "documentParsed"), 0)}, loading layer first painted ${fixed(m(rows.panel, "firstPaint"), 0)}, ` +
      `modules loaded and run ${fixed(m(rows.panel, "moduleStart"), 0)}, ` +
      `database open ${fixed(m(rows.panel, "databaseReady"), 0)}, shell visible ${fixed(m(rows.panel, "shellVisible"), 0)}, ` +
      `first pixels ${fixed(m(rows.panel, "firstPixelsMs"), 0)}, loading layer told to hide ${fixed(m(rows.panel, "markMs"), 0)}, ` +
      `buttons painted and stable ${fixed(m(rows.panel, "ms"), 0)}; the bare host's page requested ${fixed(m(rows.barePaint, "pageRequested"), 0)}, ` +
      `its own paint mark ${fixed(m(rows.barePaint, "markMs"), 0)}`,
  );
  const floorRatio = m(rows.floor, "ms") / m(rows.barePaint, "ms");
  console.log(
    `  the engine's floor, the bare host with the panel page's markup and style and the same fade after its first frame: ` +
      `painted and stable ${fixed(m(rows.floor, "ms"), 0)} ms (${range(rows.floor.map((row) => row.ms))}) = ${fixed(floorRatio, 2)}x the bare page; ` +
      `fade started ${fixed(m(rows.floor, "markMs"), 0)}; the panel ${fixed(m(rows.panel, "ms") / m(rows.floor, "ms"), 2)}x the floor`,
  );
  if (rows.before.length) {
    const ratiosBefore = rows.before.map((row, i) => row.ms / rows.barePaint[i].ms);
    console.log(
      `  the earlier build (BEFORE_HOST) ${fixed(m(rows.before, "ms"), 0)} ms (${range(rows.before.map((row) => row.ms))}) = ` +
        `${fixed(m(rows.before, "ms") / m(rows.barePaint, "ms"), 2)}x, start by start ${fixed(median(ratiosBefore), 2)}x; ` +
        `its page requested ${fixed(m(rows.before, "pageRequested"), 0)}, loading layer first painted ${fixed(m(rows.before, "firstPaint"), 0)}, ` +
        `told to hide ${fixed(m(rows.before, "markMs"), 0)}`,
    );
  }
}

// A backup-like text: JSON rows of products with Spanish names, FILE_MIB in all.
async function largeFileRead(display) {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-shell-bench-"));
  try {
    const file = path.join(folder, "respaldo.json");
    const rows = [];
    for (let i = 0; i < 4096; i += 1) {
      rows.push(JSON.stringify({ id: `p${i}`, nombre: `Producto ${i} ñandú "especial"`, precio: i * 1.5, codigo: String(7790000000000 + i) }));
    }
    const block = Buffer.from(`${rows.join(",\n")},\n`);
    const blocks = Math.max(1, Math.round((fileMiB * 1024 * 1024) / block.length));
    writeFileSync(file, Buffer.concat(Array.from({ length: blocks }, () => block)));
    const page = `bench.html?only=file&path=${encodeURIComponent(file)}`;
    const figures = {};
    const hosts = [
      ["bare", () => launchBare(display, page)],
      ["program", () => launchShell({ display, page: `__e2e__/${page}` })],
    ];
    if (beforeHost) hosts.push(["before", () => launchShell({ display, page: `__e2e__/${page}`, binary: beforeHost })]);
    for (const [name, launch] of hosts) {
      const host = launch();
      figures[name] = await host.waitForReport("file", 600000);
      await host.stop();
    }
    const mib = (figures.program.length / 1024 / 1024).toFixed(0);
    console.log(
      `  ${mib} MiB text file read through the bridge ${fixed(figures.program.fileMs, 0)} ms / bare host ${fixed(figures.bare.fileMs, 0)} ms = ` +
        `${fixed(figures.program.fileMs / figures.bare.fileMs, 2)}x (the backup reads its file so; its export: tests/bench/backup_bench.mjs)`,
    );
    if (figures.before) {
      console.log(`    the earlier build ${fixed(figures.before.fileMs, 0)} ms = ${fixed(figures.before.fileMs / figures.bare.fileMs, 2)}x`);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
