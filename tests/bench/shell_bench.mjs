// Benchmark (not a test): the program beside a bare WebKitGTK host (build/kestrova-bare-webkit-host,
// one web view and a reply-capable script message handler that answers each message with its
// own text), measured in the same run on the same page. Prints the figures and the ratios:
// immediate round trip, 1 MiB echo, start to first paint, and start to a usable
// desktop-offline panel (against the bare host's first paint of an empty page). Every start is
// timed from the moment the process is started; the panel is the program's start page, as when
// a user starts it.
//
// Last, once each, a large text file (FILE_MIB, 408 MiB by default: the size of a shop's
// backup) read through the bridge beside the bare host answering the same file's text.
//
//   node tests/bench/shell_bench.mjs        (after ./scripts/build.sh; RUNS=5 for more runs)
//   FILE_MIB=0 node tests/bench/shell_bench.mjs   (without the large file)

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildDir, launchShell, makeProfile, startXvfb } from "../e2e/support/shell_harness.mjs";

const runs = Number(process.env.RUNS || 3);
const fileMiB = Number(process.env.FILE_MIB ?? 408);
const pages = path.resolve("tests/e2e/pages");

function launchBare(display, page) {
  return launchShell({
    display,
    binary: path.join(buildDir, "kestrova-bare-webkit-host"),
    env: { BARE_ROOT: pages, BARE_PAGE: page },
  });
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
const fixed = (value, digits = 1) => value.toFixed(digits);

const xvfb = await startXvfb();
const rows = { bare: [], program: [], barePaint: [], panel: [] };
try {
  // One desktop-offline business with its owner signed in, for the panel starts below.
  const panelProfile = makeProfile();
  const setup = launchShell({ display: xvfb.display, profile: panelProfile, page: "__e2e__/bench_setup.html" });
  await setup.waitForReport("setup-done", 90000);
  await setup.stop();

  for (let run = 1; run <= runs; run += 1) {
    for (const [name, launch] of [
      ["bare", () => launchBare(xvfb.display, "bench.html")],
      ["program", () => launchShell({ display: xvfb.display, page: "__e2e__/bench.html" })],
    ]) {
      const start = started(launch);
      const { host } = start;
      const paintMs = await firstPaint(start);
      const figures = await host.waitForReport("figures", 120000);
      await host.stop();
      rows[name].push({ paintMs, tripUs: (figures.roundMs * 1000) / figures.rounds, echoMs: figures.echoMs, bytes: figures.bytes });
    }
    const empty = started(() => launchBare(xvfb.display, "bench.html?only=paint"));
    rows.barePaint.push(await firstPaint(empty));
    await empty.host.stop();

    const { host: panel, at } = started(() =>
      launchShell({ display: xvfb.display, profile: panelProfile, page: "panel.html", env: { KESTROVA_E2E_PAGE_SCRIPT: panelWatch } }),
    );
    const usable = await panel.waitForReport("panel", 60000);
    await panel.stop();
    if (usable.path !== "/panel.html") throw new Error(`the panel went to ${usable.path}`);
    const since = (epochMs) => (epochMs ? epochMs - at : NaN);
    const steps = usable.steps ?? {};
    rows.panel.push({
      ms: usable.epochMs - at,
      pageRequested: since(steps.pageRequested),
      documentParsed: since(steps.documentParsed),
      moduleStart: since(steps.moduleStart),
      databaseReady: since(steps.databaseReady),
      shellVisible: since(steps.shellVisible),
    });

    const b = rows.bare.at(-1);
    const p = rows.program.at(-1);
    console.log(
      `run ${run}: round trip ${fixed(p.tripUs)} us (bare ${fixed(b.tripUs)}); ` +
        `1 MiB echo ${fixed(p.echoMs)} ms (bare ${fixed(b.echoMs)}); ` +
        `first paint ${fixed(p.paintMs, 0)} ms (bare ${fixed(b.paintMs, 0)}); ` +
        `usable offline panel ${fixed(rows.panel.at(-1).ms, 0)} ms (bare empty page paint ${fixed(rows.barePaint.at(-1), 0)})`,
    );
  }
  const m = (list, key) => median(list.map((row) => row[key]));
  const trip = m(rows.program, "tripUs") / m(rows.bare, "tripUs");
  const echo = m(rows.program, "echoMs") / m(rows.bare, "echoMs");
  const paint = m(rows.program, "paintMs") / m(rows.bare, "paintMs");
  const panel = m(rows.panel, "ms") / median(rows.barePaint);
  console.log(`median of ${runs} runs (program / bare WebKitGTK host; echo of ${rows.program[0].bytes} bytes):`);
  console.log(`  round trip            ${fixed(m(rows.program, "tripUs"))} us / ${fixed(m(rows.bare, "tripUs"))} us = ${fixed(trip, 2)}x (goal 1.1x)`);
  console.log(`  1 MiB echo            ${fixed(m(rows.program, "echoMs"))} ms / ${fixed(m(rows.bare, "echoMs"))} ms = ${fixed(echo, 2)}x (goal 1.3x)`);
  console.log(`  start to first paint  ${fixed(m(rows.program, "paintMs"), 0)} ms / ${fixed(m(rows.bare, "paintMs"), 0)} ms = ${fixed(paint, 2)}x`);
  console.log(`  start to usable desktop-offline panel ${fixed(m(rows.panel, "ms"), 0)} ms / bare empty page first paint ${fixed(median(rows.barePaint), 0)} ms = ${fixed(panel, 2)}x (goal 1.6x)`);
  console.log(
    `    of which (ms from the process start, medians): panel page requested ${fixed(m(rows.panel, "pageRequested"), 0)}, ` +
      `document parsed ${fixed(m(rows.panel, "documentParsed"), 0)}, modules loaded and run ${fixed(m(rows.panel, "moduleStart"), 0)}, ` +
      `database open ${fixed(m(rows.panel, "databaseReady"), 0)}, shell visible ${fixed(m(rows.panel, "shellVisible"), 0)}`,
  );
  if (fileMiB > 0) await largeFileRead(xvfb.display);
} finally {
  await xvfb.stop();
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
    for (const [name, launch] of [
      ["bare", () => launchBare(display, page)],
      ["program", () => launchShell({ display, page: `__e2e__/${page}` })],
    ]) {
      const host = launch();
      figures[name] = await host.waitForReport("file", 600000);
      await host.stop();
    }
    const mib = (figures.program.length / 1024 / 1024).toFixed(0);
    console.log(
      `  ${mib} MiB text file read through the bridge ${fixed(figures.program.fileMs, 0)} ms / bare host ${fixed(figures.bare.fileMs, 0)} ms = ` +
        `${fixed(figures.program.fileMs / figures.bare.fileMs, 2)}x (the backup reads its file so; its export: tests/bench/backup_bench.mjs)`,
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
