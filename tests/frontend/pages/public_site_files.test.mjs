// The public site's static files against the values they must agree with: the maker's contacts
// and the product's site (settings), the build id of the offline worker, the worker's shell list
// against the files that exist, the manifest, the crawler texts and the favicon.

import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { CLIENT_BUILD_ID } from "../../../frontend/js/core/build-info.js";
import {
  INFOGRAPHIC_SCRIPT_LIBRARIES,
  MAKER_CONTACT_EMAIL,
  MAKER_MESSAGING_URL,
  PRODUCT_WEB_BASE_URL,
} from "../../../frontend/js/core/app_settings.js";
import { withSiteFooter } from "../../browser/site_footer.mjs";

const FRONTEND = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../frontend");
const read = (relative) => readFileSync(path.join(FRONTEND, relative), "utf8");
const SITE = `${PRODUCT_WEB_BASE_URL}/`;

function htmlPages() {
  const pages = readdirSync(FRONTEND).filter((name) => name.endsWith(".html"));
  const footer = readdirSync(path.join(FRONTEND, "footer")).filter((name) => name.endsWith(".html")).map((name) => `footer/${name}`);
  // The hand-off page runs in the system browser on the web site, not in the program.
  return [...pages, ...footer].filter((name) => name !== "desktop-google-auth.html");
}

test("every page writes the maker's contacts as the settings hold them, opened outside the page", () => {
  for (const page of htmlPages()) {
    // As served: the footer holds the contacts of most pages.
    const html = withSiteFooter(read(page), `/${page}`);
    const messaging = [...html.matchAll(/<a href="(https:\/\/wa\.me\/[^"]*)"([^>]*)>/g)];
    const mail = [...html.matchAll(/<a href="mailto:([^"]*)"([^>]*)>/g)];
    assert.ok(messaging.length > 0 && mail.length > 0, `${page} has the footer contacts`);
    for (const [, href, rest] of messaging) {
      assert.equal(href, MAKER_MESSAGING_URL, page);
      assert.match(rest, /target="_blank" rel="noopener noreferrer"/, page);
    }
    for (const [, address, rest] of mail) {
      assert.equal(address, MAKER_CONTACT_EMAIL, page);
      assert.match(rest, /target="_blank"/, page);
    }
  }
  assert.ok(read("canvas.html").includes(`<a href="${SITE}" target="_blank" rel="noopener noreferrer">`));
});

test("the infographic loads exactly the pinned libraries, each with its digest; no other page loads them", () => {
  const scripts = [...read("canvas.html").matchAll(/<script src="(https:[^"]*)"([^>]*)><\/script>/g)];
  assert.deepEqual(
    scripts.map(([, src, rest]) => [src, /integrity="([^"]*)"/.exec(rest)?.[1], /crossorigin="anonymous"/.test(rest)]),
    Object.values(INFOGRAPHIC_SCRIPT_LIBRARIES).map(({ src, integrity }) => [src, integrity, true]),
  );
  for (const page of htmlPages().filter((name) => name !== "canvas.html")) {
    assert.ok(!/cdn\.jsdelivr|tailwind|chart\.js|fonts\.googleapis/i.test(read(page)), `${page} needs no content network`);
  }
});

test("the crawler texts point at the product's site", () => {
  const robots = read("robots.txt");
  assert.match(robots, /^User-agent: \*$/m);
  assert.match(robots, /^Allow: \/$/m);
  assert.match(robots, /^Disallow: \/panel\.html$/m);
  assert.match(robots, /^Disallow: \/verificar-correo\.html$/m);
  assert.ok(robots.includes(`Sitemap: ${SITE}sitemap.xml`));
  const sitemap = read("sitemap.xml");
  const entries = [...sitemap.matchAll(/<loc>([^<]*)<\/loc>\s*<changefreq>([^<]*)<\/changefreq>\s*<priority>([^<]*)<\/priority>/g)].map((m) => m.slice(1));
  assert.deepEqual(entries, [
    [SITE, "weekly", "1.0"],
    [`${SITE}index.html`, "weekly", "0.9"],
    [`${SITE}registro.html`, "monthly", "0.6"],
  ]);
  assert.ok(sitemap.includes('xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"'));
  const llms = read("llms.txt");
  assert.match(llms, /^# Kestrova$/m);
  for (const section of ["Public Pages", "Private or Restricted Pages", "Product Summary", "Contact"]) {
    assert.match(llms, new RegExp(`^## ${section}$`, "m"));
  }
  assert.ok(llms.includes(`${SITE}panel.html (requiere autenticacion)`));
  assert.ok(llms.includes(`Sitio: ${SITE}`));
});

test("the offline worker belongs to this build and its build-bound entries exist", () => {
  const worker = read("service-worker.js");
  assert.ok(worker.includes(`const BUILD_ID = "${CLIENT_BUILD_ID}";`), "the worker's build id is the pages' build id");
  assert.ok(worker.includes('const CACHE_NAME = `${CACHE_PREFIX}${BUILD_ID}-admin-catalog1`;'));
  for (const entry of ["/index.html", "/panel.html", "/registro.html", "/verificar-correo.html"]) {
    assert.ok(existsSync(path.join(FRONTEND, entry)), `${entry} exists`);
    assert.ok(read(entry).includes(`<meta name="app-version" content="${CLIENT_BUILD_ID}">`), `${entry} carries the build mark the worker checks`);
    assert.ok(read(entry).includes('<script type="module" src="./js/pwa.js"></script>'), `${entry} loads the browser-only pieces`);
    assert.ok(read(entry).includes('<link rel="manifest" href="manifest.webmanifest">'), `${entry} links the manifest`);
  }
  for (const entry of ["js/core/build-info.js", "js/pwa.js", "js/product_sync/product_generational_sync.js"]) {
    assert.ok(existsSync(path.join(FRONTEND, entry)), `${entry} exists`);
  }
});

test("manifest and favicon", () => {
  const manifest = JSON.parse(read("manifest.webmanifest"));
  assert.deepEqual(manifest, {
    name: "Kestrova",
    short_name: "Kestrova",
    description: "Gestion de stock, ventas y caja diaria para kioscos y comercios.",
    start_url: "/index.html",
    scope: "/",
    display: "standalone",
    orientation: "portrait",
    background_color: "#f4f6fb",
    theme_color: "#0f766e",
    lang: "es-AR",
    icons: [
      { src: "/icons/icon-192.png", sizes: "192x192", type: "image/png", purpose: "any" },
      { src: "/icons/icon-512.png", sizes: "512x512", type: "image/png", purpose: "any" },
      { src: "/icons/icon-512.png", sizes: "512x512", type: "image/png", purpose: "maskable" },
    ],
  });
  for (const icon of manifest.icons) assert.ok(existsSync(path.join(FRONTEND, icon.src)), icon.src);
  const favicon = read("favicon.svg");
  assert.ok(favicon.includes('viewBox="0 0 64 64"'));
  assert.ok(favicon.includes('d="M14 24l18-8 18 8-18 8-18-8zm0 20l18 8 18-8M14 34l18 8 18-8"'));
});
