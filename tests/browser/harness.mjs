// Headless Chromium harness for what needs a real browser: IndexedDB transaction lifetimes and
// version changes between pages, Web Locks, BroadcastChannel, dialogs, layout, real script and
// module loading.
//
//   import { startBrowserHarness } from "../browser/harness.mjs";   (from tests/browser/*.test.mjs: "./harness.mjs")
//   const harness = await startBrowserHarness({ fakeCloud: true });
//   const page = await harness.openPage("/__test__/blank.html");   // or "/panel.html"
//   const result = await page.evaluate(async () => {
//     const db = await import("/js/core/storage/db.js");
//     return (await db.openDatabase()).version;
//   });
//   const other = await harness.openPage("/__test__/blank.html");  // same origin, same storage
//   await harness.close();
//
// What it serves on 127.0.0.1 (a random port): frontend/ at "/", the vendor copies at "/vendor/"
// exactly as the asset bundle holds them (the list in shell/config/vendor_assets.cmake),
// tests/browser/pages/ at "/__test__/" and the helpers shared with the other test hosts,
// tests/shared/, at "/__shared__/". Every page is served as the bundler writes it: the marker
// <!-- kestrova:vendor-import-map --> becomes the import map of the build's one list
// (vendorImportMap below), and <!-- kestrova:site-footer --> the one site footer
// (./site_footer.mjs). With fakeCloud: true, "/vendor/firebase/" serves the fake
// SDK of tests/frontend/fakes/firebase/ instead (the import map's addresses are unchanged; its
// integrity digests are dropped because the fake files differ), and each page gets
// window.__KESTROVA_FAKE_CLOUD__ (the fakeCloud of backend.js) once it imports any SDK module;
// `await page.evaluate(() => import("/vendor/firebase/backend.js"))` loads it first.
//
// Every request to any other host is refused, so a page that reaches for the network fails
// visibly; harness.externalRequests lists what was refused. Pages run with the time zone
// America/Argentina/Buenos_Aires (or `timezoneId`) and locale es-AR. Note: the current ICU gives
// es-AR a 12-hour clock by default; formatters that need 24 hours must ask for hourCycle "h23".
//
// harness.consoleErrors(page) answers the page's console errors and uncaught exceptions so far.
// Chromium is Debian's /usr/bin/chromium (scripts/setup.sh installs it), driven by playwright-core.

import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { withSiteFooter } from "./site_footer.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const FRONTEND = path.join(ROOT, "frontend");
const NODE_MODULES = path.join(ROOT, "node_modules");
const TEST_PAGES = path.join(ROOT, "tests/browser/pages");
const SHARED = path.join(ROOT, "tests/shared");
const FAKE_FIREBASE = path.join(ROOT, "tests/frontend/fakes/firebase");
const CHROMIUM = "/usr/bin/chromium";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".txt": "text/plain; charset=utf-8",
  ".webmanifest": "application/manifest+json",
};

function readVendorList(name) {
  const cmake = readFileSync(path.join(ROOT, "shell/config/vendor_assets.cmake"), "utf8");
  const block = new RegExp(`set\\(${name}([\\s\\S]*?)\\)`).exec(cmake)[1];
  return block
    .split(/\s+/)
    .filter((word) => word.includes("="))
    .map((entry) => {
      const split = entry.lastIndexOf("=");
      return [entry.slice(0, split), entry.slice(split + 1)];
    });
}

// "/vendor/<to>" -> node_modules/<from>, read from the build's own list.
export function readVendorFileMap() {
  return new Map(readVendorList("KESTROVA_VENDOR_FILES").map(([from, to]) => [`/vendor/${to}`, path.join(NODE_MODULES, from)]));
}

// The import map the bundler writes into the pages, from the same list: the vendor's module
// addresses -> the bundled copies, with the SHA-384 digest of each copy.
export function vendorImportMap() {
  const files = readVendorFileMap();
  const imports = {};
  const integrity = {};
  for (const [address, to] of readVendorList("KESTROVA_VENDOR_MODULES")) {
    const bundled = `/vendor/${to}`;
    imports[address] = bundled;
    integrity[bundled] = `sha384-${createHash("sha384").update(readFileSync(files.get(bundled))).digest("base64")}`;
  }
  return { imports, integrity };
}

export const VENDOR_IMPORT_MAP_MARKER = "<!-- kestrova:vendor-import-map -->";

// A page as the bundler serves it: the marker replaced by the import map.
export function withVendorImportMap(html, map = vendorImportMap()) {
  if (!html.includes(VENDOR_IMPORT_MAP_MARKER)) return html;
  const script = `<script type="importmap">${JSON.stringify(map, null, 2)}</script>`;
  return html.split(VENDOR_IMPORT_MAP_MARKER).join(script);
}

function insideFolder(folder, relative) {
  const target = path.resolve(folder, `.${relative}`);
  return target.startsWith(folder + path.sep) || target === folder ? target : null;
}

function isFile(file) {
  try {
    return statSync(file).isFile();
  } catch {
    return false;
  }
}

function withoutImportMapIntegrity(html) {
  return html.replace(/(<script type="importmap">)([\s\S]*?)(<\/script>)/, (whole, open, body, close) => {
    const map = JSON.parse(body);
    delete map.integrity;
    return `${open}${JSON.stringify(map)}${close}`;
  });
}

function resolveRequest(pathname, { fakeCloud, vendorFiles }) {
  if (pathname.startsWith("/__test__/")) {
    return insideFolder(TEST_PAGES, pathname.slice("/__test__".length));
  }
  if (pathname.startsWith("/__shared__/")) {
    return insideFolder(SHARED, pathname.slice("/__shared__".length));
  }
  if (fakeCloud && pathname.startsWith("/vendor/firebase/")) {
    return insideFolder(FAKE_FIREBASE, pathname.slice("/vendor/firebase".length));
  }
  if (pathname.startsWith("/vendor/")) {
    return vendorFiles.get(pathname) ?? null;
  }
  return insideFolder(FRONTEND, pathname === "/" ? "/panel.html" : pathname);
}

function startServer({ fakeCloud }) {
  const vendorFiles = readVendorFileMap();
  const importMap = vendorImportMap();
  const served = [];
  const server = createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    served.push(pathname);
    const file = resolveRequest(pathname, { fakeCloud, vendorFiles });
    if (!file || !isFile(file)) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("Not Found");
      return;
    }
    const extension = path.extname(file);
    let body = readFileSync(file);
    if (extension === ".html") {
      const html = withSiteFooter(withVendorImportMap(body.toString("utf8"), importMap), pathname);
      body = Buffer.from(fakeCloud ? withoutImportMapIntegrity(html) : html);
    }
    response.writeHead(200, { "Content-Type": CONTENT_TYPES[extension] ?? "application/octet-stream", "Cache-Control": "no-store" });
    response.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, served, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

// extraArgs: Chromium flags a test needs beyond the usual ones (fake media devices, say).
export async function startBrowserHarness({ fakeCloud = false, timezoneId = "America/Argentina/Buenos_Aires", locale = "es-AR", extraArgs = [] } = {}) {
  const server = await startServer({ fakeCloud });
  const userDataDir = mkdtempSync(path.join(tmpdir(), "kestrova-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, ...extraArgs],
    timezoneId,
    locale,
    viewport: { width: 1280, height: 820 },
    // The pages register the offline worker in an ordinary browser; its first take-over reloads
    // the page once, which would cut a test's walk short. Its own tests run it on purpose.
    serviceWorkers: "block",
  });
  const externalRequests = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(server.origin)) {
      return route.continue();
    }
    externalRequests.push(url);
    return route.abort("internetdisconnected");
  });
  const errors = new WeakMap();
  for (const page of context.pages()) {
    await page.close();
  }

  return {
    origin: server.origin,
    context,
    served: server.served,
    externalRequests,
    url: (pathname) => new URL(pathname, server.origin).href,
    // beforeLoad(page) runs before the first navigation, for routes the page must never miss.
    async openPage(pathname = "/__test__/blank.html", { beforeLoad } = {}) {
      const page = await context.newPage();
      const list = [];
      errors.set(page, list);
      page.on("console", (message) => {
        if (message.type() === "error") {
          list.push(message.text());
        }
      });
      page.on("pageerror", (error) => list.push(String(error?.message ?? error)));
      if (beforeLoad) await beforeLoad(page);
      await page.goto(new URL(pathname, server.origin).href);
      return page;
    },
    consoleErrors: (page) => [...(errors.get(page) ?? [])],
    async close() {
      await context.close().catch(() => {});
      await server.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// The panel's style sheet added to a test page and loaded, for a test that builds a piece of the
// panel's markup on a blank page and must see it as the panel draws it.
export async function addPanelStyleSheet(page) {
  await page.evaluate(async () => {
    const sheet = document.createElement("link");
    sheet.rel = "stylesheet";
    sheet.href = "/styles.css";
    const loaded = new Promise((resolve) => sheet.addEventListener("load", resolve, { once: true }));
    document.head.append(sheet);
    await loaded;
  });
}

// Closes every page and empties the application's storage from a blank one, so the next test
// starts on a first run. A page left holding the database open fails the clean rather than hang.
export async function closePagesAndClearStorage(harness, { localStorage: clearLocalStorage = true } = {}) {
  for (const page of harness.context.pages()) {
    await page.close();
  }
  const cleaner = await harness.openPage("/__test__/blank.html");
  await cleaner.evaluate(
    (clearLocal) =>
      new Promise((resolve, reject) => {
        if (clearLocal) localStorage.clear();
        const request = indexedDB.deleteDatabase("quelmarDB");
        request.onsuccess = resolve;
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new Error("blocked while cleaning"));
      }),
    clearLocalStorage,
  );
  await cleaner.close();
}
