// Benchmark (not a test) of a desktop-offline charge at shop scale: 50,000 products and 20,000
// earlier sales from the shared seed generator (tests/bench/support/seed.mjs), then 500 cash
// tickets of 10 product lines each, timed from the call of chargeCompositeSale ("Confirmar") to
// its answer (the sale, its items and the stock change committed), in headless Chromium with
// real IndexedDB and in the real shell (WebKitGTK) under Xvfb. Prints the percentiles.
// The page is tests/bench/pages/sale_charge_bench.html.
//
//   node tests/bench/sale_charge_bench.mjs                    (both engines; the shell needs ./scripts/build.sh)
//   ENGINES=chromium node tests/bench/sale_charge_bench.mjs
//   PRODUCTS=5000 SALES=2000 CHARGES=100 node tests/bench/sale_charge_bench.mjs   (a quicker run)

import { existsSync, readFileSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startBrowserHarness } from "../browser/harness.mjs";
import { buildDir, launchShell, startXvfb } from "../e2e/support/shell_harness.mjs";

const BENCH = path.dirname(fileURLToPath(import.meta.url));
const PRODUCTS = Number(process.env.PRODUCTS || 50000);
const SALES = Number(process.env.SALES || 20000);
const CHARGES = Number(process.env.CHARGES || 500);
const LINES = Number(process.env.LINES || 10);
const ENGINES = (process.env.ENGINES || "chromium,shell").split(",").map((engine) => engine.trim());
const PAGE = `__bench__/pages/sale_charge_bench.html?phase=seed&products=${PRODUCTS}&sales=${SALES}&charges=${CHARGES}&lines=${LINES}`;
const TIMEOUT_MS = 20 * 60 * 1000;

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
    const page = await harness.openPage(`/${PAGE}`, {
      // The benchmark's own files, as the shell's test bundle serves them under /__bench__/.
      beforeLoad: (page) =>
        page.route("**/__bench__/**", (route) => {
          const relative = decodeURIComponent(new URL(route.request().url()).pathname).slice("/__bench__/".length);
          const file = path.resolve(BENCH, relative);
          if (!file.startsWith(BENCH + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
            return route.fulfill({ status: 404, body: "Not Found" });
          }
          return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
        }),
    });
    page.on("pageerror", (error) => fail(new Error(String(error?.message ?? error))));
    try {
      return await done;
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
  const xvfb = await startXvfb();
  const shell = launchShell({ display: xvfb.display, page: PAGE });
  try {
    const seeded = await shell.waitForReport("seeded", TIMEOUT_MS);
    const charged = await shell.waitForReport("charged", TIMEOUT_MS);
    return { seeded, charged };
  } finally {
    await shell.stop();
    rmSync(shell.profile.root, { recursive: true, force: true });
    await xvfb.stop();
  }
}

const ms = (value) => `${Number(value).toFixed(1)} ms`;
let failed = false;
for (const engine of ENGINES) {
  try {
    const { seeded, charged } = engine === "shell" ? await runShell() : await runChromium();
    console.log(`\n== ${engine === "shell" ? "shell (WebKitGTK under Xvfb)" : "headless Chromium"}: desktop-offline charge ==`);
    console.log(`  database: ${seeded.products} products, ${seeded.sales} earlier sales (${seeded.items} items), seeded in ${ms(seeded.ms)}`);
    console.log(`  ${charged.charges} cash tickets of ${charged.lines} lines; sales stored after the run: ${charged.recordedSales}`);
    console.log(`  "Confirmar" to recorded sale: p50 ${ms(charged.p50)}, p95 ${ms(charged.p95)}, p99 ${ms(charged.p99)} (goal < 100 ms), max ${ms(charged.max)}, mean ${ms(charged.mean)}`);
  } catch (error) {
    failed = true;
    console.error(`${engine}: ${error.message}`);
  }
}
process.exitCode = failed ? 1 : 0;
