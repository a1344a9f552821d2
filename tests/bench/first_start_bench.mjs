// Benchmark (not a test): the first start of the real program on a big catalogue whose one-time
// clean-ups have not run (their markers missing), under Xvfb. A desktop-offline business is set
// up and signed in (tests/e2e/pages/bench_setup.html), 50,000 products from the shared seed
// generator (tests/bench/support/seed.mjs) are written into its profile, and the clean-ups'
// markers are taken away: with the products already in their stored form (markers lost), and in
// the form of an older build (the first start after an upgrade). Each round, on a fresh copy of
// that profile: the program's first start, then its next start, each timed from the process start
// to the usable panel painted and still (pixels read back from the X server); in turn with a
// start on another copy that times the engine's own getAll of the same products (for the older
// products: the engine's raw rewrite of them to their stored form, one transaction). Prints the
// first start's extra time over the next start beside that reference.
//
//   node tests/bench/first_start_bench.mjs          (after ./scripts/build.sh)
//   ROUNDS=3 PRODUCTS=50000 FORMS=local_only,legacy node tests/bench/first_start_bench.mjs

import { rmSync } from "node:fs";
import path from "node:path";
import { launchShell, startXvfb } from "../e2e/support/shell_harness.mjs";
import { runPageInShell } from "./support/bench_runner.mjs";
import { copyOfProfile, steadyCaretProfile } from "./support/start_profiles.mjs";
import { startXProbe } from "./support/x_probe.mjs";

const ROUNDS = Number(process.env.ROUNDS || 3);
const PRODUCTS = Number(process.env.PRODUCTS || 50000);
const FORMS = (process.env.FORMS || "local_only,legacy").split(",").map((form) => form.trim());
// The window's top: the banner and the section buttons of the usable panel.
const STARTED_AREA = { x: 0, y: 0, width: 1280, height: 170 };
const panelWatch = path.resolve("tests/bench/pages/panel_start_watch.js");
const page = (phase, extra = "") => `__bench__/pages/catalog_cleanup_bench.html?phase=${phase}&products=${PRODUCTS}${extra}`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const s = (value) => `${(value / 1000).toFixed(2)} s`;
const ratio = (value, reference) => (reference > 0 ? `${(value / reference).toFixed(2)}x` : "n/a");

// One start of the program on the profile: ms from the process start to the usable panel's top
// painted and still for a second.
async function timedStart(display, probe, profile) {
  const watch = probe.settled(STARTED_AREA, { stableMs: 1000, timeoutMs: 240000 });
  await new Promise((resolve) => setTimeout(resolve, 50));
  const at = Date.now();
  const host = launchShell({ display, profile, page: "panel.html", env: { KESTROVA_E2E_PAGE_SCRIPT: panelWatch } });
  try {
    const mark = await host.waitForReport("panel", 240000);
    let painted = await watch;
    if (!painted) throw new Error("the window's pixels did not settle");
    // Still for a second while the clean-ups ran: what the panel draws once usable counts too.
    if (mark.epochMs > painted.lastChangeAt) {
      const later = await probe.settled(STARTED_AREA, { stableMs: 1000, timeoutMs: 5000 });
      if (later) painted = { ...painted, lastChangeAt: later.lastChangeAt };
    }
    if (mark.path !== "/panel.html") throw new Error(`the panel went to ${mark.path}`);
    if (process.env.VERBOSE) console.log(`  start: page's mark ${mark.epochMs - at} ms, first pixels ${painted.firstChangeAt - at} ms, painted and still ${painted.lastChangeAt - at} ms`);
    return Math.max(painted.lastChangeAt, mark.epochMs) - at;
  } finally {
    await host.stop();
  }
}

// The engine's reference on a copy of the seeded profile: its read (or raw rewrite) of the products.
async function engineReference(seeded, phase) {
  const copy = copyOfProfile(seeded);
  try {
    const { read } = await runPageInShell(page(phase), { profile: copy, timeoutMs: 10 * 60 * 1000 });
    if (read.rows !== PRODUCTS) throw new Error(`the engine read ${read.rows} products, not ${PRODUCTS}`);
    return read.ms;
  } finally {
    rmSync(copy.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const xvfb = await startXvfb();
const probe = startXProbe(xvfb.display);
let failed = false;
try {
  for (const form of FORMS) {
    const seeded = steadyCaretProfile();
    try {
      const setup = launchShell({ display: xvfb.display, profile: seeded, page: "__e2e__/bench_setup.html" });
      await setup.waitForReport("setup-done", 90000);
      await setup.stop();
      const { seeded: written } = await runPageInShell(page("seed", `&form=${form}`), { profile: seeded, timeoutMs: 10 * 60 * 1000 });
      const rows = { first: [], next: [], engine: [] };
      const reference = form === "legacy" ? "rewrite" : "read";
      for (let round = 1; round <= ROUNDS; round += 1) {
        const copy = copyOfProfile(seeded);
        try {
          // The engine's reference first in every other round, so neither always meets the same load.
          if (round % 2 === 0) rows.engine.push(await engineReference(seeded, reference));
          rows.first.push(await timedStart(xvfb.display, probe, copy));
          rows.next.push(await timedStart(xvfb.display, probe, copy));
          if (round % 2 === 1) rows.engine.push(await engineReference(seeded, reference));
        } finally {
          rmSync(copy.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        }
        console.log(`${form} round ${round}: first start ${s(rows.first.at(-1))}, next start ${s(rows.next.at(-1))}, the engine's ${reference} ${s(rows.engine.at(-1))}`);
      }
      const extra = rows.first.map((first, index) => first - rows.next[index]);
      const what = form === "legacy" ? "products of an older build (the first start after an upgrade)" : "products already in their stored form (markers missing)";
      console.log(`${PRODUCTS} ${what}, written in ${s(written.ms)}; medians of ${ROUNDS} rounds:`);
      console.log(
        `  first start to the usable panel painted ${s(median(rows.first))}, next start ${s(median(rows.next))}; the first start's extra ${s(median(extra))} ` +
          `beside the engine's ${form === "legacy" ? "raw rewrite" : "own getAll"} of the same products ${s(median(rows.engine))} -> ${ratio(median(extra), median(rows.engine))}` +
          (form === "legacy" ? "" : " (goal 3x)"),
      );
    } catch (error) {
      failed = true;
      console.error(`${form}: ${error.message}`);
    } finally {
      rmSync(seeded.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  }
} finally {
  await probe.stop();
  await xvfb.stop();
}
process.exitCode = failed ? 1 : 0;
