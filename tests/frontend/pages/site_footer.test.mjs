// The one site footer: its fragment against the maker's settings, the pages that ask for it, the
// transform the test servers apply, and (after a build) the bundler's, which must write the same
// bytes and refuse a page it cannot complete.

import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { JSDOM } from "jsdom";

import { MAKER_CONTACT_EMAIL, MAKER_MESSAGING_URL } from "../../../frontend/js/core/app_settings.js";
import { readSiteFooterFragment, relativeRoot, SITE_FOOTER_FRAGMENT_KEY, withSiteFooter } from "../../browser/site_footer.mjs";
import { VENDOR_IMPORT_MAP_MARKER } from "../../browser/harness.mjs";
import { bundle, bundledPages, hasBundler, withoutModuleScriptLines } from "../helpers/asset_bundle.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const FRONTEND = path.join(ROOT, "frontend");
const read = (relative) => readFileSync(path.join(FRONTEND, relative), "utf8");

// Every page of the site with the footer: the root pages and the static pages under footer/
// (the sign-in hand-off page runs in the system browser on the web site, not in the program).
const FOOTED_PAGES = [
  ...readdirSync(FRONTEND).filter((name) => name.endsWith(".html") && name !== "desktop-google-auth.html"),
  ...readdirSync(path.join(FRONTEND, "footer")).filter((name) => name.endsWith(".html")).map((name) => `footer/${name}`),
];
const PAGES_WITH_INSTALL_LINK = ["instalarWeb.html"];

function footerOf(html) {
  const footers = new JSDOM(html).window.document.querySelectorAll("footer.site-footer");
  assert.equal(footers.length, 1, "one footer");
  return footers[0];
}

// What a user reaches from a footer: each link's address resolved against the page's address.
// A link of the site itself gives its path, any other its whole address.
function footerTargets(footer, pageUrl) {
  const page = new URL(pageUrl);
  return [...footer.querySelectorAll("a")].map((link) => {
    const target = new URL(link.getAttribute("href"), page);
    return target.protocol === page.protocol && target.host === page.host ? target.pathname : target.href;
  });
}

describe("the footer and its pages", () => {
  test("the fragment holds the brand, the product and support columns, and the maker's contacts as the settings hold them", () => {
    const footer = footerOf(withSiteFooter("<!-- kestrova:site-footer -->", "/index.html"));
    assert.deepEqual([...footer.querySelectorAll("h3, h4")].map((node) => node.textContent), ["Kestrova", "Producto", "Soporte"]);
    assert.equal(footer.querySelector("p").textContent, "Sistema simple para gestionar tu stock.");
    const messaging = footer.querySelector('a[aria-label="Contacto por WhatsApp"]');
    assert.equal(messaging.getAttribute("href"), MAKER_MESSAGING_URL);
    assert.equal(messaging.textContent, "Contacto");
    const mail = footer.querySelector('a[href^="mailto:"]');
    assert.equal(mail.getAttribute("href"), `mailto:${MAKER_CONTACT_EMAIL}`);
    assert.equal(mail.textContent, MAKER_CONTACT_EMAIL);
    for (const link of [messaging, mail]) {
      assert.equal(link.getAttribute("target"), "_blank");
      assert.equal(link.getAttribute("rel"), "noopener noreferrer");
      const icon = link.querySelector("svg.site-footer-icon");
      assert.ok(icon, `${link.getAttribute("href")} has its icon`);
      assert.equal(icon.getAttribute("aria-hidden"), "true");
    }
    assert.deepEqual([...footer.querySelectorAll("a")].map((link) => link.textContent), ["Funciones", "Contacto", MAKER_CONTACT_EMAIL, "Preguntas Frecuentes"]);
  });

  test("every page asks for the one footer once and writes none of its own", () => {
    assert.ok(FOOTED_PAGES.length >= 9, FOOTED_PAGES.join(", "));
    for (const page of FOOTED_PAGES) {
      const html = read(page);
      const markers = [...html.matchAll(/<!-- kestrova:site-footer( [^>]*)? -->/g)];
      assert.equal(markers.length, 1, `${page}: one marker`);
      assert.equal(markers[0][1] ?? "", PAGES_WITH_INSTALL_LINK.includes(page) ? " install-link" : "", page);
      assert.doesNotMatch(html, /<footer/, `${page} writes a footer of its own`);
    }
  });

  test("as served, every page's footer leads to the same pages from the root and from footer/, under the program's scheme and on a web server", () => {
    for (const page of FOOTED_PAGES) {
      const footer = footerOf(withSiteFooter(read(page), `/${page}`));
      const own = ["/footer/funciones.html", ...(PAGES_WITH_INSTALL_LINK.includes(page) ? ["/instalarWeb.html"] : []), "/footer/preguntasFrecuentes.html"];
      for (const origin of ["kestrova-app://localhost", "http://127.0.0.1:8080"]) {
        const targets = footerTargets(footer, `${origin}/${page}`);
        assert.deepEqual(targets, [own[0], ...own.slice(1, -1), MAKER_MESSAGING_URL, `mailto:${MAKER_CONTACT_EMAIL}`, own.at(-1)], `${origin}/${page}`);
      }
      for (const target of own) assert.ok(existsSync(path.join(FRONTEND, target)), `${page} -> ${target}`);
    }
  });
});

describe("the footer transform", () => {
  const FRAGMENT = [
    '<footer class="site-footer">',
    '  <a href="{{root}}footer/funciones.html">Funciones</a>',
    "  <!-- kestrova:site-footer-option install-link -->",
    '  <a href="{{root}}instalarWeb.html">Instalar</a>',
    "  <!-- /kestrova:site-footer-option -->",
    '  <a href="https://wa.me/1">Contacto</a>',
    "</footer>",
    "",
  ].join("\n");

  test("the way back to the root from the page's folder", () => {
    for (const [pagePath, root] of [["/index.html", ""], ["/footer/demo.html", "../"], ["/a/b/c.html", "../../"], ["/", ""]]) {
      assert.equal(relativeRoot(pagePath), root, pagePath);
    }
  });

  test("the marker becomes the fragment: links from the page's folder, indented as the marker, asked blocks kept, every other byte as written", () => {
    const cases = [
      {
        name: "root page, indented marker",
        pagePath: "/index.html",
        html: "<body>\n  <main>ñ</main>\n  <!-- kestrova:site-footer -->\n</body>\n",
        served: '<body>\n  <main>ñ</main>\n  <footer class="site-footer">\n    <a href="footer/funciones.html">Funciones</a>\n    <a href="https://wa.me/1">Contacto</a>\n  </footer>\n</body>\n',
      },
      {
        name: "page in a subfolder, with the install link",
        pagePath: "/footer/demo.html",
        html: "<body><!-- kestrova:site-footer install-link --></body>",
        served: '<body><footer class="site-footer">\n  <a href="../footer/funciones.html">Funciones</a>\n  <a href="../instalarWeb.html">Instalar</a>\n  <a href="https://wa.me/1">Contacto</a>\n</footer></body>',
      },
      {
        name: "another marker of the same family is left alone",
        pagePath: "/index.html",
        html: "<!-- kestrova:site-footer-note --> <!-- kestrova:vendor-import-map -->",
        served: "<!-- kestrova:site-footer-note --> <!-- kestrova:vendor-import-map -->",
      },
    ];
    for (const { name, pagePath, html, served } of cases) {
      assert.equal(withSiteFooter(html, pagePath, FRAGMENT), served, name);
    }
  });

  test("a page that cannot be completed fails with what is wrong", () => {
    const cases = [
      { name: "no fragment", html: "<!-- kestrova:site-footer -->", fragment: null, error: `/p/x.html asks for the site footer, but ${SITE_FOOTER_FRAGMENT_KEY} is missing` },
      { name: "unknown block", html: "<!-- kestrova:site-footer instalar -->", fragment: FRAGMENT, error: "/p/x.html: the site footer has no option block 'instalar'" },
      { name: "bad option", html: "<!-- kestrova:site-footer Install -->", fragment: FRAGMENT, error: "/p/x.html: bad site footer option 'Install'" },
      { name: "marker never closed", html: "<!-- kestrova:site-footer </body>", fragment: FRAGMENT, error: "/p/x.html: the site footer marker is never closed" },
      { name: "block never closed", html: "<!-- kestrova:site-footer -->", fragment: "<footer>\n<!-- kestrova:site-footer-option a -->\n</footer>", error: `/p/x.html: ${SITE_FOOTER_FRAGMENT_KEY}: option block 'a' is never closed` },
      { name: "stray close", html: "<!-- kestrova:site-footer -->", fragment: "<footer>\n<!-- /kestrova:site-footer-option -->", error: `/p/x.html: ${SITE_FOOTER_FRAGMENT_KEY}: an option block closes that was never opened` },
      { name: "nested blocks", html: "<!-- kestrova:site-footer -->", fragment: "<!-- kestrova:site-footer-option a -->\n<!-- kestrova:site-footer-option b -->", error: `/p/x.html: ${SITE_FOOTER_FRAGMENT_KEY}: option block 'b' opens inside 'a'` },
    ];
    for (const { name, html, fragment, error } of cases) {
      assert.throws(() => withSiteFooter(html, "/p/x.html", fragment), { message: error }, name);
    }
  });
});

describe("the bundler's site footer", { skip: !hasBundler() && "no build yet" }, () => {
  const FRAGMENT = readSiteFooterFragment();
  const ROOT_PAGE = "<!doctype html>\n<body>\n  <p>ñ</p>\n  <!-- kestrova:site-footer -->\n</body>\n";
  const INSTALL_PAGE = "<!doctype html>\n<body>\n    <!-- kestrova:site-footer install-link -->\n</body>\n";

  test("a root page and pages in subfolders get the same bytes the test servers write; the fragment itself is not bundled", () => {
    const { run, pages } = bundle(
      {
        "partials/site-footer.html": FRAGMENT,
        "index.html": ROOT_PAGE,
        "instalarWeb.html": INSTALL_PAGE,
        "footer/demo.html": ROOT_PAGE,
        "a/b/deep.html": ROOT_PAGE,
        "plain.html": "<p>sin pie</p>",
      },
      [],
    );
    assert.equal(run.status, 0, run.stderr);
    for (const [key, source] of [["/index.html", ROOT_PAGE], ["/instalarWeb.html", INSTALL_PAGE], ["/footer/demo.html", ROOT_PAGE], ["/a/b/deep.html", ROOT_PAGE]]) {
      assert.equal(pages.get(key), withSiteFooter(source, key, FRAGMENT), key);
      assert.doesNotMatch(pages.get(key), /kestrova:site-footer/, key);
    }
    assert.match(pages.get("/footer/demo.html"), /href="\.\.\/footer\/preguntasFrecuentes\.html"/);
    assert.match(pages.get("/a/b/deep.html"), /href="\.\.\/\.\.\/footer\/funciones\.html"/);
    assert.match(pages.get("/instalarWeb.html"), /Instalar en escritorio/);
    assert.doesNotMatch(pages.get("/index.html"), /Instalar en escritorio/);
    assert.equal(pages.get("/plain.html"), "<p>sin pie</p>");
    assert.ok(!pages.has(SITE_FOOTER_FRAGMENT_KEY), "the fragment is an input, not a page");
  });

  test("a page asking for a footer that cannot be written stops the build, naming the page and the fault", () => {
    const cases = [
      { name: "missing fragment", files: { "footer/demo.html": ROOT_PAGE, "index.html": "<p>sin pie</p>" }, error: `/footer/demo.html asks for the site footer, but ${SITE_FOOTER_FRAGMENT_KEY} is missing` },
      { name: "unknown block", files: { "partials/site-footer.html": FRAGMENT, "x.html": "<!-- kestrova:site-footer instalar -->" }, error: "/x.html: the site footer has no option block 'instalar'" },
      { name: "block never closed", files: { "partials/site-footer.html": "<footer>\n<!-- kestrova:site-footer-option a -->\n", "x.html": "<!-- kestrova:site-footer -->" }, error: `/x.html: ${SITE_FOOTER_FRAGMENT_KEY}: option block 'a' is never closed` },
    ];
    for (const { name, files, error } of cases) {
      const { run } = bundle(files, []);
      assert.notEqual(run.status, 0, name);
      assert.equal(run.stderr.trim(), `bundle_assets: ${error}`, name);
    }
  });

  for (const [name, folder] of [
    ["program", "build/shell/kestrova_assets"],
    ["end-to-end", "build/shell/tests/kestrova_e2e_assets"],
  ]) {
    test(`every page of the built ${name} bundle carries the footer exactly as the test servers serve it`, { skip: !existsSync(path.join(ROOT, folder, "assets.bin")) && "no build yet" }, () => {
      const pages = bundledPages(path.join(ROOT, folder));
      assert.ok(!pages.has(SITE_FOOTER_FRAGMENT_KEY));
      for (const page of FOOTED_PAGES) {
        const key = `/${page}`;
        const served = pages.get(key);
        assert.ok(served, `${key} is bundled`);
        // The bundler writes its own text of the import map; take it from the page as bundled.
        const importMap = /<script type="importmap">[\s\S]*?<\/script>/.exec(served)?.[0] ?? VENDOR_IMPORT_MAP_MARKER;
        // Its module scripts are served as its bundle's one script (page_scripts.test.mjs).
        const expected = withoutModuleScriptLines(withSiteFooter(read(page), key).replace(VENDOR_IMPORT_MAP_MARKER, importMap));
        const actual = withoutModuleScriptLines(served);
        assert.equal(actual.rest, expected.rest, key);
        assert.deepEqual(actual.sources, expected.sources.length ? [`bundle${key.slice(0, -".html".length)}.js`] : [], key);
      }
    });
  }
});
