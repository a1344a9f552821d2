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

import { existsSync, readFileSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startBrowserHarness } from "../browser/harness.mjs";
import { buildDir, launchShell, startXvfb } from "../e2e/support/shell_harness.mjs";
import { startPrivateCups } from "../printer-e2e/private_cups.mjs";

const BENCH = path.dirname(fileURLToPath(import.meta.url));
const TICKETS = Number(process.env.TICKETS || 500);
const LINES = Number(process.env.LINES || 10);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const QUEUE = "bench80";
const page = (printer) => `__bench__/pages/ticket_bench.html?tickets=${TICKETS}&lines=${LINES}&printer=${printer}`;
const TIMEOUT_MS = 10 * 60 * 1000;

const TYPES = { ".html": "text/html; charset=utf-8", ".mjs": "text/javascript; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

async function runChromium() {
  const harness = await startBrowserHarness();
  try {
    const reports = {};
    let finish;
    let fail;
    const done = new Promise((resolve, reject) => {
      finish = resolve;
      fail = reject;
    });
    const timer = setTimeout(() => fail(new Error("the benchmark page did not finish")), TIMEOUT_MS);
    await harness.context.exposeFunction("benchReport", (name, data) => {
      if (name === "failure") fail(new Error(`page failed: ${data?.message}`));
      else if (name === "done") finish(reports);
      else reports[name] = data;
    });
    const opened = await harness.openPage(`/${page("")}`, {
      beforeLoad: (tab) =>
        tab.route("**/__bench__/**", (route) => {
          const relative = decodeURIComponent(new URL(route.request().url()).pathname).slice("/__bench__/".length);
          const file = path.resolve(BENCH, relative);
          if (!file.startsWith(BENCH + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
            return route.fulfill({ status: 404, body: "Not Found" });
          }
          return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
        }),
    });
    opened.on("pageerror", (error) => fail(new Error(String(error?.message ?? error))));
    try {
      return { tickets: (await done).tickets, jobs: null };
    } finally {
      clearTimeout(timer);
    }
  } finally {
    await harness.close();
  }
}

async function runShell() {
  if (!existsSync(path.join(buildDir, "kestrova-e2e-host"))) {
    throw new Error(`no ${path.join(buildDir, "kestrova-e2e-host")}: run ./scripts/build.sh first`);
  }
  const cups = await startPrivateCups({ queues: [QUEUE], defaultQueue: QUEUE });
  const xvfb = await startXvfb();
  const shell = launchShell({
    display: xvfb.display,
    page: page(QUEUE),
    env: { CUPS_SERVER: cups.env.CUPS_SERVER, CUPS_SERVERROOT: cups.env.CUPS_SERVERROOT },
  });
  try {
    const tickets = await shell.waitForReport("tickets", TIMEOUT_MS);
    // Every ticket reaches the printer's socket; the queue drains after the last answer.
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
    await shell.stop();
    rmSync(shell.profile.root, { recursive: true, force: true });
    await xvfb.stop();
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
