// Benchmark (not a test): the program beside a bare WebKitGTK host (build/kestrova-bare-webkit-host,
// one web view and a reply-capable script message handler that answers each message with its
// own text), measured in the same run on the same page. Prints the figures and the ratios:
// immediate round trip, 1 MiB echo, start to first paint, and start to a usable
// desktop-offline panel (against the bare host's first paint of an empty page).
//
//   node tests/bench/shell_bench.mjs        (after ./scripts/build.sh; RUNS=5 for more runs)

import path from "node:path";
import { buildDir, launchShell, makeProfile, startXvfb } from "../e2e/support/shell_harness.mjs";

const runs = Number(process.env.RUNS || 3);
const pages = path.resolve("tests/e2e/pages");

function launchBare(display, page) {
  return launchShell({
    display,
    binary: path.join(buildDir, "kestrova-bare-webkit-host"),
    env: { BARE_ROOT: pages, BARE_PAGE: page },
  });
}

async function startedAt(host) {
  const line = await host.waitForLine((l) => l.startsWith("E2E-START "));
  return Number(line.split(" ")[1]);
}

async function firstPaint(host) {
  const started = await startedAt(host);
  return (await host.waitForReport("paint", 30000)).epochMs - started;
}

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
      const host = launch();
      const paintMs = await firstPaint(host);
      const figures = await host.waitForReport("figures", 120000);
      await host.stop();
      rows[name].push({ paintMs, tripUs: (figures.roundMs * 1000) / figures.rounds, echoMs: figures.echoMs, bytes: figures.bytes });
    }
    const empty = launchBare(xvfb.display, "bench.html?only=paint");
    rows.barePaint.push(await firstPaint(empty));
    await empty.stop();

    const panel = launchShell({ display: xvfb.display, profile: panelProfile, page: "__e2e__/bench_panel.html" });
    const started = await startedAt(panel);
    const usable = await panel.waitForReport("panel", 60000);
    await panel.stop();
    if (usable.path !== "/panel.html") throw new Error(`the panel went to ${usable.path}`);
    const since = (epochMs) => (epochMs ? epochMs - started : NaN);
    const steps = usable.steps ?? {};
    rows.panel.push({
      ms: usable.epochMs - started,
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
  console.log(`  start to usable desktop-offline panel ${fixed(m(rows.panel, "ms"), 0)} ms / bare empty page first paint ${fixed(median(rows.barePaint), 0)} ms = ${fixed(panel, 2)}x (goal 1.3x)`);
  console.log(
    `    of which (ms from start, medians): panel page requested ${fixed(m(rows.panel, "pageRequested"), 0)}, ` +
      `document parsed ${fixed(m(rows.panel, "documentParsed"), 0)}, modules loaded and run ${fixed(m(rows.panel, "moduleStart"), 0)}, ` +
      `database open ${fixed(m(rows.panel, "databaseReady"), 0)}, shell visible ${fixed(m(rows.panel, "shellVisible"), 0)}`,
  );
} finally {
  await xvfb.stop();
}
