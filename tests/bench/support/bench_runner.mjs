// Runs a benchmark page in headless Chromium or in the real shell under Xvfb and collects what
// the page reports (bench report in Chromium, the e2e report command in the shell) until it
// says "done" or "failure". The page and the web application are served as the shell's bundle
// serves them: /__bench__/ from tests/bench, /__shared__/ from tests/shared, the rest from
// frontend and the vendor copies.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_FLAGS, readVendorFileMap, withVendorImportMap } from "../../browser/harness.mjs";
import { withSiteFooter } from "../../browser/site_footer.mjs";
import { buildDir, launchShell, makeProfile, startXvfb } from "../../e2e/support/shell_harness.mjs";
import { startXProbe } from "./x_probe.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8", ".json": "application/json", ".css": "text/css", ".svg": "image/svg+xml" };

function isFile(file) {
  try {
    return statSync(file).isFile();
  } catch {
    return false;
  }
}

export function startBenchServer() {
  const vendor = readVendorFileMap();
  const roots = [
    ["/__bench__/", path.join(ROOT, "tests/bench")],
    ["/__shared__/", path.join(ROOT, "tests/shared")],
    ["/", path.join(ROOT, "frontend")],
  ];
  const server = createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    let file = vendor.get(pathname) ?? null;
    if (!file) {
      const [prefix, folder] = roots.find(([p]) => pathname.startsWith(p));
      const target = path.resolve(folder, `.${pathname.slice(prefix.length - 1)}`);
      file = target.startsWith(folder + path.sep) ? target : null;
    }
    if (!file || !isFile(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    // Pages as the bundler writes them, with the vendor import map and the site footer.
    response.end(file.endsWith(".html") ? withSiteFooter(withVendorImportMap(readFileSync(file, "utf8")), pathname) : readFileSync(file));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) }),
    ),
  );
}

// Names in lists gather every report under that name (a figure per run); the others keep the last.
// `onReport` hears each report as it arrives, so a run cut short still shows what it reached.
function collector(timeoutMs, lists = [], onReport) {
  const reports = Object.fromEntries(lists.map((name) => [name, []]));
  let finish;
  let fail;
  const done = new Promise((resolve, reject) => {
    finish = resolve;
    fail = reject;
  });
  const timer = setTimeout(() => fail(new Error("the benchmark page did not finish")), timeoutMs);
  return {
    done,
    accept(name, data) {
      onReport?.(name, data);
      if (name === "failure") {
        clearTimeout(timer);
        fail(new Error(`page failed: ${data?.message}`));
      } else if (name === "done") {
        clearTimeout(timer);
        finish(reports);
      } else if (Array.isArray(reports[name])) {
        reports[name].push(data);
      } else {
        reports[name] = data;
      }
    },
  };
}

// The panel pages want the shell's window size and no offline worker (its first take-over would
// reload the panel in the middle of a run); a page that never loads the panel may ask for the
// browser's own defaults with panelWindow false. prepareTab runs before the page loads, to give it
// what only this engine offers.
export async function runPageInChromium(page, { timeoutMs = 15 * 60 * 1000, lists = [], panelWindow = true, prepareTab, onReport } = {}) {
  const server = await startBenchServer();
  const userDataDir = mkdtempSync(path.join(tmpdir(), "kestrova-bench-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
    locale: "es-AR",
    timezoneId: "America/Argentina/Buenos_Aires",
    ...(panelWindow ? { viewport: { width: 1280, height: 820 }, serviceWorkers: "block" } : {}),
  });
  try {
    await context.route("**/*", (route) => (route.request().url().startsWith(server.origin) ? route.continue() : route.abort("internetdisconnected")));
    const reports = collector(timeoutMs, lists, onReport);
    await context.exposeFunction("benchReport", (name, data) => reports.accept(name, data));
    const tab = await context.newPage();
    await prepareTab?.(tab, context);
    tab.on("pageerror", (error) => reports.accept("failure", { message: String(error?.message ?? error) }));
    await tab.goto(`${server.origin}/${page}`);
    return await reports.done;
  } finally {
    await context.close().catch(() => {});
    await server.close();
    rmSync(userDataDir, { recursive: true, force: true });
  }
}

// env: what the shell's environment needs beyond the usual (a private print server, say).
// xProbe: the page may ask for real keys and the screen's pixels (bench_page.mjs xProbe): its
// requests come as "x-probe" reports and the answers go to a file the page reads back.
// profile: a profile of shell_harness's makeProfile kept by the caller, so that a later run starts
// the program again on what this one left (a fresh one, removed at the end, when not given).
// probeExtras: more actions the page may ask for the same way (name -> async function), such as
// a reference's work done by the driver between two of the page's own measurements.
export async function runPageInShell(
  page,
  { timeoutMs = 15 * 60 * 1000, lists = [], screen = { width: 1280, height: 820 }, env = {}, onReport, xProbe = false, profile: keptProfile, probeExtras = {} } = {},
) {
  if (!existsSync(path.join(buildDir, "kestrova-e2e-host"))) {
    throw new Error(`no ${path.join(buildDir, "kestrova-e2e-host")}: run ./scripts/build.sh first`);
  }
  const xvfb = await startXvfb(screen);
  const profile = keptProfile ?? makeProfile();
  const probe = xProbe ? startXProbe(xvfb.display) : null;
  const answers = path.join(profile.root, "x-probe-answer.json");
  if (probe) {
    // A blinking caret would be a change on screen that no key made.
    mkdirSync(path.join(profile.env.HOME, ".config/gtk-3.0"), { recursive: true });
    writeFileSync(path.join(profile.env.HOME, ".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
    page = `${page}${page.includes("?") ? "&" : "?"}xprobe=${encodeURIComponent(answers)}`;
  }
  const shell = launchShell({ display: xvfb.display, page, env, profile });
  const answer = async ({ id, action, args }) => {
    let result;
    try {
      result = { ok: await (Object.hasOwn(probeExtras, action) ? probeExtras[action](...args) : probe[action](...args)) };
    } catch (error) {
      result = { error: String(error?.message ?? error) };
    }
    writeFileSync(`${answers}.part`, JSON.stringify({ id, ...result }));
    renameSync(`${answers}.part`, answers);
  };
  try {
    const reports = collector(timeoutMs, lists, (name, data) => {
      if (name === "x-probe" && probe) answer(data);
      onReport?.(name, data);
    });
    const prefix = "E2E-REPORT ";
    let seen = 0;
    const poll = setInterval(() => {
      while (seen < shell.lines.length) {
        const line = shell.lines[seen];
        seen += 1;
        if (line.startsWith(prefix)) {
          const { name, data } = JSON.parse(line.slice(prefix.length));
          reports.accept(name, data);
        }
      }
    }, 20);
    shell.exited.then(({ code, signal }) => reports.accept("failure", { message: `shell ended (${code ?? signal})` }));
    try {
      return await reports.done;
    } finally {
      clearInterval(poll);
    }
  } finally {
    await shell.stop();
    await probe?.stop();
    if (!keptProfile) rmSync(shell.profile.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    await xvfb.stop();
  }
}
