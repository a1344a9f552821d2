// Benchmark (not a test): how long a second start takes to hand its arguments to the running
// program and exit, under Xvfb. Prints the figures.
//
//   node tests/bench/second_start_bench.mjs   (after ./scripts/build.sh)

import { startXvfb, launchShell, secondStart, windowTitles, makeProfile } from "../e2e/support/shell_harness.mjs";

const starts = Number(process.env.STARTS || 10);
const xvfb = await startXvfb();
const profile = makeProfile();
const shell = launchShell({ display: xvfb.display, profile });
try {
  const deadline = Date.now() + 60000;
  while (!windowTitles(xvfb.display).some((t) => t.startsWith("Kestrova Desktop"))) {
    if (Date.now() > deadline) throw new Error("the window did not open");
    await new Promise((r) => setTimeout(r, 100));
  }
  const times = [];
  for (let i = 0; i < starts; i += 1) {
    const second = secondStart({ display: xvfb.display, profile, args: ["--algo"], timeoutMs: 60000 });
    if (second.code !== 0) throw new Error(`second start ended with ${second.code}: ${second.stderr}`);
    times.push(second.elapsedMs);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(
    `second start to exit: median ${median.toFixed(0)} ms, ` +
      `fastest ${times[0].toFixed(0)} ms, slowest ${times[times.length - 1].toFixed(0)} ms (${starts} starts)`,
  );
} finally {
  await shell.stop();
  await xvfb.stop();
}
