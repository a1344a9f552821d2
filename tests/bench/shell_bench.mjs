// Benchmark (not a test): round trip of 1,000 immediate command calls from a page, and the time
// from process start to the window's first paint. Prints the figures.
//
//   node tests/bench/shell_bench.mjs        (after ./scripts/build.sh)

import { startXvfb, launchShell } from "../e2e/support/shell_harness.mjs";

const runs = Number(process.env.RUNS || 3);
const xvfb = await startXvfb();
try {
  for (let run = 1; run <= runs; run += 1) {
    const shell = launchShell({ display: xvfb.display, page: "__e2e__/bridge.html" });
    const startLine = await shell.waitForLine((l) => l.startsWith("E2E-START "));
    const startedMs = Number(startLine.split(" ")[1]);
    const paint = await shell.waitForReport("paint");
    const trips = await shell.waitForReport("roundTrips", 60000);
    await shell.stop();
    console.log(
      `run ${run}: start-to-first-paint ${(paint.epochMs - startedMs).toFixed(0)} ms (${paint.source}); ` +
        `${trips.rounds} immediate round trips ${trips.ms.toFixed(1)} ms ` +
        `(${((trips.ms * 1000) / trips.rounds).toFixed(1)} us per call)`,
    );
  }
} finally {
  await xvfb.stop();
}
