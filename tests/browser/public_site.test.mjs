// The public pages and the browser-only pieces in real Chromium, served from frontend/ by a
// local server on 127.0.0.1 that can be told to fail (an answer of an error status, another
// build's file, or no server at all): the static pages, the accordion, the infographic without
// its content network, the install button, the offline worker's installation, the shell opened
// offline, what the worker caches, and the recovery reload.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import * as harness from "./harness.mjs";
import { withSiteFooter } from "./site_footer.mjs";
import { CLIENT_BUILD_ID } from "../../frontend/js/core/build-info.js";
import { MAKER_CONTACT_EMAIL, MAKER_MESSAGING_URL } from "../../frontend/js/core/app_settings.js";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const FRONTEND = path.join(ROOT, "frontend");
const CACHE_NAME = "kestrova-shell-desktop-0.3.4-admin-catalog1";
const RECOVERY_KEY = `kestrova.buildRecovery.${CLIENT_BUILD_ID}`;
const IMPORT_MAP_MARKER = "<!-- kestrova:vendor-import-map -->";
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".txt": "text/plain; charset=utf-8",
  ".xml": "application/xml",
  ".webmanifest": "application/manifest+json",
};

// The sign-up pages belong to the worker's shell list (their failure fails the installation);
// until they are part of frontend/ the server answers for them with a page of this build.
const STAND_IN_PAGE = '<!doctype html><html lang="es"><head><meta charset="utf-8"><meta name="app-version" content="desktop-0.3.4"><title>Kestrova</title></head><body></body></html>';
const STAND_INS = { "/registro.html": STAND_IN_PAGE, "/verificar-correo.html": STAND_IN_PAGE };

function isFile(file) {
  try {
    return statSync(file).isFile();
  } catch {
    return false;
  }
}

// The pages as the bundle holds them: the import map and the site footer written where their
// markers ask for them.
function pageText(html, pathname) {
  const footed = withSiteFooter(html, pathname);
  if (!footed.includes(IMPORT_MAP_MARKER) || typeof harness.vendorImportMap !== "function") return footed;
  return footed.replace(IMPORT_MAP_MARKER, `<script type="importmap">${JSON.stringify(harness.vendorImportMap())}</script>`);
}

function startSiteServer() {
  const vendorFiles = harness.readVendorFileMap();
  const faults = new Map(); // pathname -> { status, body }
  const sockets = new Set();
  let down = false;
  const server = createServer((request, response) => {
    if (down) {
      request.socket.destroy();
      return;
    }
    const pathname = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    const fault = faults.get(pathname);
    if (fault) {
      response.writeHead(fault.status ?? 200, { "Content-Type": TYPES[path.extname(pathname)] ?? "text/html; charset=utf-8", "Cache-Control": "no-store" });
      response.end(fault.body ?? "fallo");
      return;
    }
    const file = pathname.startsWith("/vendor/")
      ? vendorFiles.get(pathname)
      : path.join(FRONTEND, pathname === "/" ? "/index.html" : pathname);
    if (STAND_INS[pathname] && !isFile(file)) {
      response.writeHead(200, { "Content-Type": TYPES[".html"], "Cache-Control": "no-cache" });
      response.end(STAND_INS[pathname]);
      return;
    }
    let stat = null;
    try {
      stat = file && file.startsWith(ROOT) ? statSync(file) : null;
    } catch {
      stat = null;
    }
    if (!stat?.isFile()) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("Not Found");
      return;
    }
    const extension = path.extname(file);
    let body = readFileSync(file);
    if (extension === ".html") body = Buffer.from(pageText(body.toString("utf8"), pathname));
    response.writeHead(200, { "Content-Type": TYPES[extension] ?? "application/octet-stream", "Cache-Control": "no-cache" });
    response.end(body);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        faults,
        setDown(value) {
          down = value;
          if (value) for (const socket of sockets) socket.destroy();
        },
        close: () => new Promise((done) => {
          for (const socket of sockets) socket.destroy();
          server.close(done);
        }),
      });
    });
  });
}

let site;
let browser;
before(async () => {
  site = await startSiteServer();
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    // Every host but the local server fails to resolve: the content network of the infographic
    // is as unreachable as it is offline.
    args: [...harness.CHROMIUM_FLAGS, "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"],
  });
});
after(async () => {
  await browser?.close();
  await site?.close();
});

// A fresh browser profile per case: no worker, cache or storage left by another case.
async function withContext(options, body) {
  const context = await browser.newContext({ locale: "es-AR", timezoneId: "America/Argentina/Buenos_Aires", ...options });
  const failedOwn = [];
  context.on("requestfailed", (request) => {
    if (request.url().startsWith(site.origin)) failedOwn.push(request.url());
  });
  try {
    return await body(context, failedOwn);
  } finally {
    site.faults.clear();
    site.setDown(false);
    await context.close();
  }
}

function trackPage(page) {
  const state = { loads: 0, errors: [], missing: [] };
  page.on("load", () => {
    state.loads += 1;
  });
  page.on("pageerror", (error) => state.errors.push(String(error?.message ?? error)));
  page.on("response", (response) => {
    if (response.url().startsWith(site.origin) && response.status() >= 400) state.missing.push(`${response.status()} ${response.url()}`);
  });
  return state;
}

// Opens a page, lets the worker install and take it over (one recovery reload), and answers
// once the page is controlled and has published its build record.
async function openControlled(context, pathname = "/index.html") {
  const page = await context.newPage();
  const state = trackPage(page);
  await page.goto(site.origin + pathname);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null && globalThis.__KESTROVA_SERVICE_WORKER_BUILD__?.checked === true, null, { timeout: 30000 });
  return { page, state };
}

test("static pages load with their titles, styles, images and footer", async () => {
  const pages = [
    ["/footer/funciones.html", "Kestrova - Funciones"],
    ["/footer/preguntasFrecuentes.html", "Kestrova - Preguntas Frecuentes"],
    ["/footer/demo.html", "Kestrova - Demo"],
    ["/instalarWeb.html", "Kestrova - Instalar en escritorio"],
    ["/canvas.html", "Kestrova: El Control de tu Negocio en la Palma de tu Mano"],
  ];
  await withContext({}, async (context) => {
    const page = await context.newPage();
    const state = trackPage(page);
    for (const [pathname, title] of pages) {
      await page.goto(site.origin + pathname, { waitUntil: "load" });
      assert.equal(await page.title(), title, pathname);
      const facts = await page.evaluate(async () => {
        // The guide's screenshots load lazily: bring them in before looking at them.
        await Promise.all([...document.images].map((image) => {
          image.loading = "eager";
          return image.decode().catch(() => null);
        }));
        return {
        bodyClass: document.body.className,
        footerColumns: [...document.querySelectorAll(".site-footer h3, .site-footer h4")].map((node) => node.textContent),
        footerBackground: getComputedStyle(document.querySelector(".site-footer")).backgroundImage,
        brokenImages: [...document.images].filter((image) => !image.complete || image.naturalWidth === 0).map((image) => image.src),
        heroLogo: document.querySelector(".public-hero-logo")?.getBoundingClientRect().width ?? null,
        contact: document.querySelector('.site-footer a[aria-label="Contacto por WhatsApp"]')?.getAttribute("rel"),
        footerLinks: [...document.querySelectorAll(".site-footer a")].map((link) => (new URL(link.href).origin === location.origin ? new URL(link.href).pathname : link.href)),
        footerIcons: document.querySelectorAll(".site-footer a svg.site-footer-icon").length,
        sheets: [...document.styleSheets].filter((sheet) => sheet.href).map((sheet) => new URL(sheet.href).pathname),
        };
      });
      assert.match(facts.bodyClass, /\blanding-page\b/, pathname);
      assert.deepEqual(facts.footerColumns, ["Kestrova", "Producto", "Soporte"], pathname);
      assert.match(facts.footerBackground, /linear-gradient/, pathname);
      assert.deepEqual(facts.brokenImages, [], pathname);
      assert.equal(facts.contact, "noopener noreferrer", pathname);
      // The one footer, its links reaching the same pages from the root and from footer/.
      const install = pathname === "/instalarWeb.html" ? ["/instalarWeb.html"] : [];
      assert.deepEqual(facts.footerLinks, ["/footer/funciones.html", ...install, MAKER_MESSAGING_URL, `mailto:${MAKER_CONTACT_EMAIL}`, "/footer/preguntasFrecuentes.html"], pathname);
      assert.equal(facts.footerIcons, 2, pathname);
      assert.ok(facts.sheets.includes("/styles.css") && facts.sheets.includes("/footer/footer.css"), pathname);
      assert.equal(facts.sheets.includes("/footer/pages.css"), pathname !== "/canvas.html", pathname);
      if (pathname !== "/canvas.html") assert.equal(facts.heroLogo, 150, pathname);
    }
    assert.deepEqual(state.errors, []);
    assert.deepEqual(state.missing, [], "every file of our own that the pages load exists");

    await page.goto(`${site.origin}/footer/funciones.html`);
    const features = await page.evaluate(() => ({
      cards: [...document.querySelectorAll(".feature-card h3")].map((node) => node.textContent),
      items: document.querySelectorAll(".feature-card li").length,
      cta: document.querySelector(".page-cta").getAttribute("href"),
      back: document.querySelector(".page-back-link").textContent.trim(),
    }));
    assert.deepEqual(features.cards, ["Ventas", "Stock", "Caja", "Metricas", "Facturacion con ARCA (opcional)", "Cuentas de empleados"]);
    assert.equal(features.items, 22);
    assert.equal(features.cta, "../registro.html");
    assert.equal(features.back, "← Volver al inicio");

    await page.goto(`${site.origin}/instalarWeb.html`);
    const guide = await page.evaluate(() => ({
      steps: [...document.querySelectorAll(".install-step h3")].map((node) => node.textContent),
      images: [...document.querySelectorAll(".install-step img")].map((image) => decodeURIComponent(new URL(image.src).pathname)),
      product: [...document.querySelectorAll(".site-footer a")].map((link) => link.textContent),
      anchor: Boolean(document.getElementById("pasos-instalacion")),
    }));
    assert.deepEqual(guide.steps, ["Paso 1", "Paso 2", "Paso 3"]);
    assert.deepEqual(guide.images, ["/help/paso 1.png", "/help/paso 2.png", "/help/paso 3.png"]);
    assert.ok(guide.product.includes("Instalar en escritorio"));
    assert.ok(guide.anchor);
  });
});

test("accordion: all closed at first, one open at a time, a second click closes", async () => {
  await withContext({}, async (context) => {
    const page = await context.newPage();
    await page.goto(`${site.origin}/footer/preguntasFrecuentes.html`);
    const read = () => page.evaluate(() => [...document.querySelectorAll(".faq-question")].map((button) => {
      const answer = document.getElementById(button.getAttribute("aria-controls"));
      return `${button.getAttribute("aria-expanded")}${answer.hidden ? "" : "+shown"}${button.querySelector(".faq-badge").textContent}`;
    }));
    const closed = "false+";
    let stateNow = await read();
    assert.equal(stateNow.length, 9);
    assert.ok(stateNow.every((entry) => entry === closed));

    const steps = [
      [2, 2],
      [5, 5],
      [5, null],
      [9, 9],
    ];
    for (const [click, open] of steps) {
      await page.click(`#faq-question-${click}`);
      stateNow = await read();
      stateNow.forEach((entry, index) => assert.equal(entry, index + 1 === open ? "true+shown-" : closed, `after clicking ${click}, question ${index + 1}`));
    }
    const labels = await page.evaluate(() => ({
      list: document.querySelector(".faq-list").getAttribute("aria-label"),
      region: document.getElementById("faq-answer-9").getAttribute("aria-labelledby"),
      guide: document.querySelector("#faq-answer-9 a").getAttribute("href"),
    }));
    assert.deepEqual(labels, { list: "Listado de preguntas frecuentes", region: "faq-question-9", guide: "../instalarWeb.html#pasos-instalacion" });
  });
});

test("infographic without its content network: figures as text, labels wrapped at 16 characters", async () => {
  await withContext({}, async (context) => {
    const page = await context.newPage();
    const state = trackPage(page);
    await page.goto(`${site.origin}/canvas.html`, { waitUntil: "load" });
    const fallback = await page.evaluate(() => [...document.querySelectorAll("[data-chart]")].map((box) => ({
      chart: box.dataset.chart,
      note: box.querySelector(".chart-fallback-note")?.textContent,
      first: box.querySelector(".chart-fallback li")?.textContent,
      count: box.querySelectorAll(".chart-fallback li").length,
    })));
    assert.deepEqual(fallback, [
      { chart: "losses", note: "Gráfico no disponible sin conexión.", first: "Quiebres de Stock (Ventas Perdidas): 45%", count: 4 },
      { chart: "time", note: "Gráfico no disponible sin conexión.", first: "Inventario Manual: Sin Sistema (Cuaderno): 12 h / Con Kestrova: 2 h", count: 4 },
      { chart: "growth", note: "Gráfico no disponible sin conexión.", first: "Mes 1: 0%", count: 6 },
    ]);
    assert.deepEqual(state.errors, [], "nothing breaks without the network");

    const cases = [
      ["Quiebres de Stock (Ventas Perdidas)", ["Quiebres de", "Stock (Ventas", "Perdidas)"]],
      ["Inventario Manual", ["Inventario", "Manual"]],
      ["Cálculo de Caja", "Cálculo de Caja"],
      ["Mes 1", "Mes 1"],
      ["Supercalifragilistico de Caja", ["Supercalifragilistico", "de Caja"]],
    ];
    for (const [label, expected] of cases) {
      assert.deepEqual(await page.evaluate((text) => wrapChartLabel(text), label), expected, label);
    }
  });
});

test("infographic with the chart library: the three charts as specified, wrapped labels, joined tooltip titles", async () => {
  await withContext({}, async (context) => {
    // Stands in for the library the content network would give (that one is unreachable here).
    await context.addInitScript(() => {
      window.__charts = [];
      window.Chart = class {
        constructor(canvas, config) {
          window.__charts.push({ canvas: canvas.id, config });
        }
      };
    });
    const page = await context.newPage();
    await page.goto(`${site.origin}/canvas.html`, { waitUntil: "load" });
    const charts = await page.evaluate(() => window.__charts.map(({ canvas, config }) => ({
      canvas,
      type: config.type,
      labels: config.data.labels,
      data: config.data.datasets.map((dataset) => [dataset.label ?? null, dataset.data, dataset.backgroundColor]),
      cutout: config.options.cutout ?? null,
      aspect: config.options.maintainAspectRatio,
      legend: config.options.plugins.legend.position,
      yFromZero: config.options.scales?.y.beginAtZero ?? null,
      title: config.options.plugins.tooltip.callbacks.title([{ chart: { data: config.data }, dataIndex: 0 }]),
    })));
    assert.deepEqual(charts.map((chart) => [chart.canvas, chart.type, chart.cutout, chart.aspect, chart.legend, chart.yFromZero]), [
      ["losses-chart", "doughnut", "65%", false, "bottom", null],
      ["time-chart", "bar", null, false, "bottom", true],
      ["growth-chart", "line", null, false, "bottom", true],
    ]);
    assert.deepEqual(charts[0].labels[0], ["Quiebres de", "Stock (Ventas", "Perdidas)"]);
    assert.equal(charts[0].title, "Quiebres de Stock (Ventas Perdidas)");
    assert.deepEqual(charts[0].data, [[null, [45, 20, 20, 15], ["#f43f5e", "#f59e0b", "#0ea5e9", "#8b5cf6"]]]);
    assert.deepEqual(charts[1].data, [
      ["Sin Sistema (Cuaderno)", [12, 5, 8, 15], "#94a3b8"],
      ["Con Kestrova", [2, 0.5, 0, 3], "#14b8a6"],
    ]);
    assert.deepEqual(charts[2].labels, ["Mes 1", "Mes 2", "Mes 3", "Mes 4", "Mes 5", "Mes 6"]);
    assert.deepEqual(charts[2].data, [["Crecimiento de Ingresos Relativos (%)", [0, 8, 15, 22, 28, 35], "rgba(20, 184, 166, 0.2)"]]);
    assert.equal(await page.locator(".chart-fallback").count(), 0);
  });
});

test("install button: hidden on a desktop browser, offered on a phone with the install hint", async () => {
  await withContext({}, async (context) => {
    site.faults.set("/service-worker.js", { status: 404 }); // no take-over reload in the middle
    const page = await context.newPage();
    await page.goto(`${site.origin}/index.html`);
    await page.waitForSelector("#install-app-btn", { state: "attached" });
    assert.deepEqual(await page.evaluate(() => {
      const button = document.getElementById("install-app-btn");
      return { text: button.textContent, hidden: button.classList.contains("hidden"), active: button.classList.contains("is-active"), shown: button.offsetParent !== null };
    }), { text: "Instalar app", hidden: true, active: false, shown: false });
  });
  const phone = {
    viewport: { width: 390, height: 844 },
    isMobile: true,
    hasTouch: true,
    userAgent: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
  };
  await withContext(phone, async (context) => {
    site.faults.set("/service-worker.js", { status: 404 });
    const page = await context.newPage();
    await page.goto(`${site.origin}/index.html`);
    await page.waitForSelector("#install-app-btn.is-active");
    const box = await page.locator("#install-app-btn").boundingBox();
    assert.equal(Math.round(box.y), 58, "narrow screens put it 58 px from the top");
    const messages = [];
    page.on("dialog", (dialog) => {
      messages.push(dialog.message());
      void dialog.dismiss();
    });
    await page.click("#install-app-btn");
    assert.deepEqual(messages, ["Para instalar en iPhone: toca Compartir y luego 'Agregar a pantalla de inicio'."]);
  });
});

test("the worker installs, takes the page over with one reload, and opens the shell offline", async () => {
  await withContext({}, async (context) => {
    // A file of the shell list that is missing is skipped, not fatal.
    site.faults.set("/icons/icon-512.png", { status: 404 });
    const { page, state } = await openControlled(context);
    const installed = await page.evaluate(async (cacheName) => {
      const cache = await caches.open(cacheName);
      const keys = (await cache.keys()).map((request) => new URL(request.url).pathname);
      const worker = navigator.serviceWorker.controller;
      const { requestServiceWorkerBuildId } = await import("/js/pwa.js");
      return {
        caches: await caches.keys(),
        keys,
        workerBuildId: await requestServiceWorkerBuildId(worker),
        record: globalThis.__KESTROVA_SERVICE_WORKER_BUILD__,
        frozen: Object.isFrozen(globalThis.__KESTROVA_SERVICE_WORKER_BUILD__),
        mark: sessionStorage.getItem("kestrova.buildRecovery.desktop-0.3.4"),
        coherentAttribute: document.documentElement.getAttribute("data-kestrova-build-coherent"),
      };
    }, CACHE_NAME);
    assert.deepEqual(installed.caches, [CACHE_NAME]);
    for (const entry of ["/", "/index.html", "/panel.html", "/js/core/build-info.js", "/js/pwa.js", "/js/product_sync/product_generational_sync.js", "/footer/funciones.html", "/styles.css", "/config.js"]) {
      assert.ok(installed.keys.includes(entry), `${entry} is cached`);
    }
    assert.ok(!installed.keys.includes("/icons/icon-512.png"), "a failed entry is not cached");
    assert.equal(installed.workerBuildId, CLIENT_BUILD_ID);
    assert.deepEqual(installed.record, {
      checked: true,
      coherent: true,
      shellBuildId: CLIENT_BUILD_ID,
      workerBuildId: CLIENT_BUILD_ID,
      assetBuildId: CLIENT_BUILD_ID,
    });
    assert.ok(installed.frozen);
    assert.equal(installed.mark, null, "a coherent page clears the recovery mark");
    assert.equal(installed.coherentAttribute, "true");
    assert.equal(state.loads, 2, "the first take-over reloads the page once");

    // Offline, with the server gone as well: the shell comes from the cache.
    site.setDown(true);
    await context.setOffline(true);
    await page.goto(`${site.origin}/index.html`);
    await page.waitForFunction(() => document.getElementById("login-mode-offline-btn")?.disabled === false, null, { timeout: 20000 });
    assert.equal(await page.title(), "Kestrova");
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-kestrova-build")), CLIENT_BUILD_ID);

    await page.goto(`${site.origin}/footer/funciones.html`);
    assert.equal(await page.title(), "Kestrova - Funciones");
    // A page never fetched answers with the cached start page.
    await page.goto(`${site.origin}/canvas.html`);
    assert.equal(await page.title(), "Kestrova");
  });
});

test("failed answers are never cached: neither a page, nor a refresh of a cached file, nor a first fetch", async () => {
  await withContext({}, async (context) => {
    const { page } = await openControlled(context);
    site.faults.set("/footer/demo.html", { status: 503, body: "<title>Servicio caido</title>" });
    site.faults.set("/styles.css", { status: 500, body: "fallo" });
    site.faults.set("/js/bridges/desktop_report_pdf.js", { status: 500, body: "fallo" });
    await page.goto(`${site.origin}/footer/demo.html`);
    assert.equal(await page.title(), "Servicio caido", "online, the network's answer is shown as it is");
    const seen = await page.evaluate(async () => {
      const styles = await fetch("/styles.css");
      const module = await fetch("/js/bridges/desktop_report_pdf.js");
      return { styles: styles.status, module: module.status };
    });
    assert.deepEqual(seen, { styles: 200, module: 500 }, "a cached file answers at once; a first fetch passes the failure through");
    // The background refresh of styles.css has had time to come back with its 500.
    await page.waitForTimeout(500);
    const cached = await page.evaluate(async (cacheName) => {
      const cache = await caches.open(cacheName);
      const styles = await cache.match("/styles.css");
      return {
        styles: styles ? [styles.status, (await styles.text()).includes(":root")] : null,
        module: Boolean(await cache.match("/js/bridges/desktop_report_pdf.js")),
        demo: (await (await cache.match("/footer/demo.html"))?.text())?.includes("Kestrova - Demo") ?? null,
      };
    }, CACHE_NAME);
    assert.deepEqual(cached, { styles: [200, true], module: false, demo: true });

    site.setDown(true);
    await context.setOffline(true);
    await page.goto(`${site.origin}/footer/demo.html`);
    assert.equal(await page.title(), "Kestrova - Demo", "offline, the good copy is still there");
  });
});

test("a build-bound entry that fails or belongs to another build keeps the worker from installing", async () => {
  const otherBuild = readFileSync(path.join(FRONTEND, "index.html"), "utf8").replace('content="desktop-0.3.4"', 'content="desktop-0.3.3"');
  const cases = [
    ["/panel.html", { status: 404 }],
    ["/registro.html", { status: 200, body: otherBuild }],
    ["/js/core/build-info.js", { status: 200, body: 'export const CLIENT_BUILD_ID = "desktop-0.3.3";\n' }],
  ];
  for (const [pathname, fault] of cases) {
    await withContext({}, async (context) => {
      site.faults.set(pathname, fault);
      const page = await context.newPage();
      await page.goto(`${site.origin}/footer/demo.html`);
      await page.evaluate(() => navigator.serviceWorker.register("/service-worker.js", { scope: "/", updateViaCache: "none" }));
      const outcome = await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration("/");
        const worker = registration?.installing ?? registration?.waiting ?? registration?.active;
        if (worker && worker.state !== "redundant" && worker.state !== "activated") {
          await new Promise((resolve) => {
            worker.addEventListener("statechange", () => {
              if (worker.state === "redundant" || worker.state === "activated") resolve();
            });
          });
        }
        return { state: worker?.state ?? "none", caches: await caches.keys() };
      });
      assert.equal(outcome.state, "redundant", pathname);
      assert.deepEqual(outcome.caches, [], `${pathname}: nothing of a half-updated shell is cached`);
    });
  }
});

test("recovery reload: once per tab when the mark is stored, never when storage refuses it", async () => {
  const otherBuild = readFileSync(path.join(FRONTEND, "index.html"), "utf8").replace('content="desktop-0.3.4"', 'content="desktop-0.3.3"');
  for (const refuse of [false, true]) {
    await withContext({}, async (context) => {
      if (refuse) {
        await context.addInitScript(() => {
          Storage.prototype.setItem = function refuse() {
            throw new DOMException("Storage refused", "SecurityError");
          };
        });
      }
      site.faults.set("/index.html", { status: 200, body: otherBuild });
      const page = await context.newPage();
      const state = trackPage(page);
      await page.goto(`${site.origin}/index.html`);
      await page.waitForFunction(() => globalThis.__KESTROVA_SERVICE_WORKER_BUILD__ !== undefined, null, { timeout: 20000 });
      const expectedLoads = refuse ? 1 : 2;
      if (!refuse) await page.waitForFunction(() => sessionStorage.getItem("kestrova.buildRecovery.desktop-0.3.4") === "true");
      // Long enough for a reload that was going to happen to have happened.
      await page.waitForTimeout(2500);
      await page.waitForFunction(() => globalThis.__KESTROVA_SERVICE_WORKER_BUILD__ !== undefined);
      const after = await page.evaluate(() => ({
        record: globalThis.__KESTROVA_SERVICE_WORKER_BUILD__,
        attribute: document.documentElement.getAttribute("data-kestrova-build-coherent"),
        mark: sessionStorage.getItem("kestrova.buildRecovery.desktop-0.3.4"),
      }));
      assert.equal(state.loads, expectedLoads, refuse ? "no reload without a stored mark" : "exactly one reload");
      assert.equal(after.record.coherent, false);
      assert.equal(after.record.reason, "shell_asset_build_mismatch");
      assert.equal(after.record.shellBuildId, "desktop-0.3.3");
      assert.equal(after.attribute, "false");
      assert.equal(after.mark, refuse ? null : "true");
    });
  }
});

test("an older worker in control: reason service_worker_build_mismatch and one reload", async () => {
  await withContext({}, async (context) => {
    // The real worker stays out: the controller here is the one handed to the check.
    site.faults.set("/service-worker.js", { status: 404 });
    const page = await context.newPage();
    const state = trackPage(page);
    await page.goto(`${site.origin}/footer/demo.html`);
    // The check reloads the very page it runs in, and a reload can cut off the answer of a call
    // still on its way back: the record is kept in the tab's session storage, which the reload
    // keeps, and read once the page has loaded again.
    await page.evaluate(() => {
      void import("/js/pwa.js").then(async ({ verifyClientAndServiceWorkerBuild }) => {
        const olderWorker = {
          postMessage(message, ports) {
            if (message.type === "GET_BUILD_ID") ports[0].postMessage({ type: "KESTROVA_BUILD_ID", buildId: "desktop-0.3.3" });
          },
        };
        const documentLike = document.implementation.createHTMLDocument("x");
        documentLike.head.innerHTML = '<meta name="app-version" content="desktop-0.3.4">';
        const record = await verifyClientAndServiceWorkerBuild(null, { documentLike, controller: olderWorker });
        sessionStorage.setItem("test.firstRecord", JSON.stringify(record));
      });
    });
    for (const deadline = Date.now() + 30000; state.loads < 2 && Date.now() < deadline; ) await new Promise((r) => setTimeout(r, 50));
    assert.equal(state.loads, 2, "the mismatch reloads the page");
    const first = JSON.parse(await page.evaluate(() => sessionStorage.getItem("test.firstRecord")));
    assert.deepEqual(first, {
      checked: true,
      coherent: false,
      shellBuildId: CLIENT_BUILD_ID,
      workerBuildId: "desktop-0.3.3",
      assetBuildId: CLIENT_BUILD_ID,
      reason: "service_worker_build_mismatch",
    });
    assert.equal(await page.evaluate(() => sessionStorage.getItem("kestrova.buildRecovery.desktop-0.3.4")), "true");
    const silent = await page.evaluate(async () => {
      const { verifyClientAndServiceWorkerBuild, requestServiceWorkerBuildId } = await import("/js/pwa.js");
      // A worker that never answers counts as another build, after the wait.
      const silentWorker = { postMessage() {} };
      const documentLike = document.implementation.createHTMLDocument("x");
      documentLike.head.innerHTML = '<meta name="app-version" content="desktop-0.3.4">';
      const record = await verifyClientAndServiceWorkerBuild(null, { documentLike, controller: silentWorker });
      return { workerBuildId: record.workerBuildId, reason: record.reason, none: await requestServiceWorkerBuildId(null) };
    });
    assert.deepEqual(silent, { workerBuildId: null, reason: "service_worker_build_mismatch", none: null });
    await page.waitForTimeout(1500);
    // The demo page loads no module of its own, so only the evaluate above could reload: once.
    assert.equal(state.loads, 2);
  });
});
