// A small site made as the build makes the program's (the page scripts tool, then the asset
// bundler with a vendor module) and served from the built bundle to headless Chromium: the page
// fetches one script, runs its scripts in their order, and every way a module is reached in the
// page (its own address from a script of the page, a dynamic import inside the bundle, a module
// loaded later from its own file) reaches the one instance the page runs.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium } from "playwright-core";

import { CHROMIUM_FLAGS } from "./harness.mjs";
import { bundleSiteAsBuilt, hasBundler } from "../frontend/helpers/asset_bundle.mjs";
import { PAGE_SCRIPTS_SITE, PAGE_SCRIPTS_VENDOR, PAGE_SCRIPTS_VENDOR_OPTION } from "../frontend/helpers/page_scripts_site.mjs";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

describe("a site's page scripts as built, in Chromium", { skip: !hasBundler() && "no build yet" }, () => {
  let server;
  let origin;
  let context;
  let userDataDir;
  const served = [];

  before(async () => {
    const built = bundleSiteAsBuilt(PAGE_SCRIPTS_SITE, { vendor: PAGE_SCRIPTS_VENDOR, options: [PAGE_SCRIPTS_VENDOR_OPTION] });
    assert.equal(built.tool.status, 0, built.tool.stderr);
    assert.equal(built.run.status, 0, built.run.stderr);
    server = createServer((request, response) => {
      const key = new URL(request.url, "http://127.0.0.1").pathname;
      if (key === "/favicon.ico") {
        response.writeHead(204);
        response.end();
        return;
      }
      served.push(key);
      const body = built.files.get(key);
      response.writeHead(body ? 200 : 404, { "Content-Type": TYPES[path.extname(key)] ?? "text/plain", "Cache-Control": "no-store" });
      response.end(body ?? "Not Found");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    userDataDir = mkdtempSync(path.join(tmpdir(), "kestrova-chromium-"));
    context = await chromium.launchPersistentContext(userDataDir, { executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_FLAGS });
  });

  after(async () => {
    await context?.close().catch(() => {});
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  });

  async function open(pathname) {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error?.message ?? error)));
    page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
    served.length = 0;
    await page.goto(`${origin}${pathname}`);
    await page.waitForFunction(() => window.order?.includes("inline") ?? document.readyState === "complete");
    return { page, errors };
  }

  test("the page fetches its bundle alone and runs its scripts in their order", async () => {
    const { page, errors } = await open("/index.html");
    assert.deepEqual(await page.evaluate(() => ({ order: window.order, classic: window.classicRan })), { order: ["first", "page", "inline"], classic: true });
    assert.deepEqual(served.filter((key) => key.endsWith(".js")), ["/classic.js", "/bundle/index.js", "/bundle/index/js/state.js"]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a module reached by its own address, inside or outside the bundle, is the page's one instance", async () => {
    const { page, errors } = await open("/index.html");
    const seen = await page.evaluate(async () => {
      const state = await import("/js/state.js");
      const viaUrl = await import(new URL("/js/state.js", location.href).href);
      const pageModule = await import("/js/page.js");
      const again = await pageModule.again();
      const countBefore = state.count;  // bumped by page.js and by the inline script
      state.bump();
      const lazy = await pageModule.later();
      return {
        countBefore,
        live: state.count,
        sameNamespace: state === viaUrl && state === again,
        sameFunction: state.bump === again.bump,
        defaultExport: state.default,
        starred: pageModule.twice(21),
        lazySeen: lazy.seen(),
        lazySdk: lazy.sdk,
      };
    });
    assert.deepEqual(seen, { countBefore: 2, live: 3, sameNamespace: true, sameFunction: true, defaultExport: "estado", starred: 42, lazySeen: 3, lazySdk: "sdk" });
    // The lazily loaded module comes from its own file; what it imports from the page's modules
    // comes through the page's map, and the vendor's address through the vendor's entry.
    assert.ok(served.includes("/lazy.js") && served.includes("/vendor/sdk.js"), served.join(" "));
    assert.ok(!served.some((key) => key.startsWith("/js/")), served.join(" "));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a page in a folder loads its own bundle", async () => {
    const { page, errors } = await open("/sub/page2.html");
    assert.equal(await page.evaluate(async () => (await import("/js/state.js")).count), 0);
    assert.deepEqual(served.filter((key) => key.endsWith(".js")), ["/bundle/sub/page2.js", "/bundle/sub/page2/js/state.js"]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
