// Benchmark (not a test) of a sale's ticket: from the recorded sale (the checkout's context and
// the sale service's answer) to the ticket document, and in the real shell (WebKitGTK under Xvfb)
// on to the print command's answer, given once the ESC/POS bytes are handed to the spooler (a raw
// queue of a private CUPS server; the bytes reaching its socket are counted). 500 cash tickets of
// 10 lines from the shared seed generator's products. Prints the percentiles.
// The page is tests/bench/pages/ticket_bench.html.
//
//   node tests/bench/ticket_bench.mjs                     (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/ticket_bench.mjs    (the document only: no shell, no printing)
//   TICKETS=100 node tests/bench/ticket_bench.mjs

import { startPrivateCups } from "../printer-e2e/private_cups.mjs";
import { runPageInChromium, runPageInShell } from "./support/bench_runner.mjs";

const TICKETS = Number(process.env.TICKETS || 500);
const LINES = Number(process.env.LINES || 10);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const QUEUE = "bench80";
const page = (printer) => `__bench__/pages/ticket_bench.html?tickets=${TICKETS}&lines=${LINES}&printer=${printer}`;
const TIMEOUT_MS = 10 * 60 * 1000;

async function runChromium() {
  const { tickets } = await runPageInChromium(page(""), { timeoutMs: TIMEOUT_MS });
  return { tickets, jobs: null };
}

async function runShell() {
  const cups = await startPrivateCups({ queues: [QUEUE], defaultQueue: QUEUE });
  try {
    const env = { CUPS_SERVER: cups.env.CUPS_SERVER, CUPS_SERVERROOT: cups.env.CUPS_SERVERROOT };
    const { tickets } = await runPageInShell(page(QUEUE), { timeoutMs: TIMEOUT_MS, env });
    // Every ticket reaches the printer's socket; the queue drains after the last answer, from the
    // print server's spool even once the shell is gone.
    const capture = cups.captures.get(QUEUE);
    let received = 0;
    let bytes = 0;
    while (received < tickets.printed) {
      const job = await capture.nextJob(60000);
      received += 1;
      bytes += job.length;
    }
    return { tickets, jobs: { received, bytes } };
  } finally {
    await cups.stop();
  }
}

const ms = (value) => `${Number(value).toFixed(2)} ms`;
const line = (figures) => `p50 ${ms(figures.p50)}, p95 ${ms(figures.p95)}, p99 ${ms(figures.p99)}, max ${ms(figures.max)}, mean ${ms(figures.mean)}`;
let failed = false;
for (const engine of ENGINES) {
  try {
    const { tickets, jobs } = engine === "shell" ? await runShell() : await runChromium();
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb, private CUPS raw queue)" : "headless Chromium"}: sale ticket ==`);
    console.log(`  ${tickets.tickets} cash tickets of ${tickets.lines} lines with change`);
    console.log(`  recorded sale to ticket document: ${line(tickets.build)}`);
    if (tickets.toSpooler) {
      console.log(`  recorded sale to bytes handed to the spooler: ${line(tickets.toSpooler)} (goal < 20 ms)`);
    }
    if (jobs) {
      console.log(`  jobs received by the printer's socket: ${jobs.received} (${jobs.bytes} bytes)`);
    }
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
