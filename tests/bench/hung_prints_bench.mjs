// Benchmark (not a test) of the program's other commands while prints hang: in the real shell
// (the test host under Xvfb), a ticket PDF saved, a text file written (as a backup export writes
// it) and an echo task, each timed RUNS times with no print running and then with PRINTS prints
// waiting on a print server that answers a byte a second (tests/printer-e2e/
// stalling_print_servers.mjs), printed beside each other. The page is
// tests/e2e/pages/hung_prints.html.
//
//   node tests/bench/hung_prints_bench.mjs          (needs ./scripts/build.sh)
//   PRINTS=80 RUNS=40 node tests/bench/hung_prints_bench.mjs

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { launchShell, startXvfb } from "../e2e/support/shell_harness.mjs";
import { startTricklingServer } from "../printer-e2e/stalling_print_servers.mjs";

const PRINTS = Number(process.env.PRINTS || 40);
const RUNS = Number(process.env.RUNS || 20);

const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(2)} ms`;

const xvfb = await startXvfb();
const server = await startTricklingServer();
const folder = mkdtempSync(path.join(tmpdir(), "kestrova-hung-prints-bench-"));
const page = `__e2e__/hung_prints.html?mode=bench&prints=${PRINTS}&runs=${RUNS}&folder=${encodeURIComponent(folder)}`;
const shell = launchShell({ display: xvfb.display, page, env: { CUPS_SERVER: server.address } });
try {
  const { without, withPrints, printsAnsweredDuring } = await shell.waitForReport("figures", 5 * 60 * 1000);
  console.log(`\n== shell (WebKitGTK under Xvfb): other commands, without and with ${PRINTS} prints hung on a server answering a byte a second ==`);
  console.log(`  median of ${RUNS}, without / with; max without / with`);
  for (const [name, label] of [["pdf", "save_ticket_pdf_to_directory (1-line ticket)"], ["write", "desktop_write_text_file (10 kB)"], ["echo", "e2e_task_echo (task round trip)"]]) {
    console.log(`  ${label}: ${ms(median(without[name]))} / ${ms(median(withPrints[name]))}; max ${ms(Math.max(...without[name]))} / ${ms(Math.max(...withPrints[name]))}`);
  }
  console.log(`  prints answered while timed: ${printsAnsweredDuring} of ${PRINTS}`);
  const closing = Date.now();
  await shell.stop();
  console.log(`  program closed ${Date.now() - closing} ms after the request, with the prints hanging`);
} finally {
  await shell.stop();
  await server.close();
  await xvfb.stop();
  rmSync(folder, { recursive: true, force: true });
}
