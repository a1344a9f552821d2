// Module preload lines: the bundler writes, before </head> of every page, the modules its module
// scripts reach through static imports; the Chromium test servers (tests/browser/module_preload.mjs)
// must write the same. Each case runs through both, and the built bundles' pages are compared
// with the test servers' transform of the same sources.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { BUNDLER, bundledPages, bundleSite } from "../support/asset_bundle.mjs";
import { readVendorFileMap, vendorImportMap, withVendorImportMap } from "../../browser/harness.mjs";
import { modulePreloadPaths, staticImportSpecifiers, withModulePreloads } from "../../browser/module_preload.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const noBundler = !existsSync(BUNDLER) && "no build yet";
const PRELOAD = /<link rel="modulepreload" href="([^"]+)"(?: integrity="([^"]+)")?>/g;
const preloadsOf = (html) => [...html.matchAll(PRELOAD)].map((match) => match[1]);
// The bundler and the test servers write the same import map in different layouts.
const withMapAsJson = (html) => html.replace(/(<script type="importmap">)([\s\S]*?)(<\/script>)/, (whole, open, body, close) => open + JSON.stringify(JSON.parse(body)) + close);

// Module source -> the specifiers of its static imports, in order.
const LEXER_CASES = [
  {
    name: "every static form",
    source: [
      'import a from "./a.js";',
      "import { b as c, \"d-e\" as f } from './b.js';",
      'import * as ns from "./c.js";',
      'import "./d.js";',
      'export * from "./e.js";',
      'export * as g from "./f.js";',
      'export { h, i as j } from "./g.js";',
      'import x, { y } from "./h.js";',
      'import from from "./i.js";',
    ].join("\n"),
    expected: ["./a.js", "./b.js", "./c.js", "./d.js", "./e.js", "./f.js", "./g.js", "./h.js", "./i.js"],
  },
  {
    name: "dynamic import, import.meta, local exports and properties are not static imports",
    source: 'const m = import("./dyn.js");\nconst u = import.meta.url;\nexport { m };\nexport const q = 1;\nobj.import("./prop.js");\nexport default u;\n',
    expected: [],
  },
  {
    name: "imports inside comments, strings and templates are text",
    source: '// import "./c1.js"\n/* import "./c2.js" */\nconst s = "import \'./c3.js\'";\nconst t = `import "./c4.js" ${`in ${"}"} side`} import "./c5.js"`;\nimport "./real.js";\n',
    expected: ["./real.js"],
  },
  {
    name: "a regular expression holding quotes, and division, do not hide what follows",
    source: 'const re = /["\'`]/g;\nimport "./after-regex.js";\nconst d = a / b / c;\nconst e = (x) / 2, f = [1] / 3;\nimport "./after-division.js";\n',
    expected: ["./after-regex.js", "./after-division.js"],
  },
  {
    name: "nothing inside a block or a function is a static import",
    source: 'if (ready) { import("./dyn2.js"); }\nfunction f() { return `${1}`; }\nconst o = { import: 1 };\nimport "./after-block.js";\n',
    expected: ["./after-block.js"],
  },
  {
    name: "imports with attributes are left to run time",
    source: 'import data from "./data.json" with { type: "json" };\nimport "./plain.js";\n',
    expected: ["./plain.js"],
  },
  {
    name: "a declaration over several lines with comments between",
    source: "import {\n  a, // first\n  b,\n} /* then */ from\n  './multi-line.js';\n",
    expected: ["./multi-line.js"],
  },
];

test("the lexer of the test servers finds exactly the static imports", () => {
  for (const { name, source, expected } of LEXER_CASES) {
    assert.deepEqual(staticImportSpecifiers(source), expected, name);
  }
});

describe("the bundler's module preloads", { skip: noBundler }, () => {
  test("the bundler's lexer finds exactly the static imports", () => {
    // One page per case, whose one module script is the case; every file it names exists.
    const files = {};
    LEXER_CASES.forEach(({ source }, index) => {
      files[`c${index}/main.js`] = source;
      for (const name of ["a", "b", "c", "d", "e", "f", "g", "h", "i", "dyn", "prop", "c1", "c2", "c3", "c4", "c5", "real", "after-regex", "after-division", "dyn2", "after-block", "plain", "multi-line"]) {
        files[`c${index}/${name}.js`] = "export {};\n";
      }
      files[`c${index}/data.json`] = "{}";
      files[`c${index}.html`] = `<html><head></head><body><script type="module" src="/c${index}/main.js"></script></body></html>`;
    });
    const { run, pages } = bundleSite(files);
    assert.equal(run.status, 0, run.stderr);
    LEXER_CASES.forEach(({ name, expected }, index) => {
      const want = [`/c${index}/main.js`, ...expected.map((specifier) => `/c${index}/${specifier.slice(2)}`)];
      assert.deepEqual(preloadsOf(pages.get(`/c${index}.html`)), want, name);
    });
  });

  // Nested imports, a cycle, a vendor module through the import map, a dynamic import, a module
  // that is not bundled, a commented-out script and a classic script.
  const VENDOR = "export const vendor = 1;\nimport './dep.js';\n";
  const GRAPH = {
    "page.html": [
      "<!doctype html>",
      "<html>",
      "<head>",
      "  <!-- kestrova:vendor-import-map -->",
      "  <!-- <script type=\"module\" src=\"/js/commented.js\"></script> -->",
      "</head>",
      "<body>",
      '  <script src="/js/classic.js"></script>',
      '  <script type="module" src="js/entry.js"></script>',
      '  <script type="module">import "/js/inline.js"; const later = () => import("/js/lazy.js");</script>',
      "</body>",
      "</html>",
      "",
    ].join("\n"),
    "plain.html": "<html><head></head><body><p>sin modulos</p></body></html>",
    "headless.html": '<script type="module" src="/js/entry.js"></script>',
    "js/entry.js": 'import { a } from "./a.js";\nimport { vendor } from "https://cdn.example/vendor.js";\nexport const lazy = () => import("./lazy.js");\n',
    "js/a.js": 'import { b } from "./b.js";\nimport { lazy } from "../js/entry.js";\nexport const a = 1;\n',
    "js/b.js": 'export { a } from "./a.js";\nimport "./nested/c.js";\nexport const b = 2;\n',
    "js/nested/c.js": 'import "../missing.js";\nexport const c = 3;\n',
    "js/inline.js": "export {};\n",
    "js/lazy.js": 'import "./lazy-dep.js";\n',
    "js/lazy-dep.js": "export {};\n",
    "js/commented.js": "export {};\n",
    "js/classic.js": "window.classic = true;\n",
    "vendor/mod.js": VENDOR,
    "vendor/dep.js": "export {};\n",
  };
  const VENDOR_OPTION = "--vendor-module=https://cdn.example/vendor.js=/vendor/mod.js";
  const EXPECTED = ["/js/entry.js", "/js/inline.js", "/js/a.js", "/vendor/mod.js", "/js/b.js", "/vendor/dep.js", "/js/nested/c.js"];

  test("a page preloads its static graph once each, breadth first, vendor copies with their digest, before </head>", () => {
    const { run, pages } = bundleSite(GRAPH, [VENDOR_OPTION]);
    assert.equal(run.status, 0, run.stderr);
    const served = pages.get("/page.html");
    assert.deepEqual(preloadsOf(served), EXPECTED);
    const digest = `sha384-${createHash("sha384").update(VENDOR).digest("base64")}`;
    const integrities = Object.fromEntries([...served.matchAll(PRELOAD)].filter((match) => match[2]).map((match) => [match[1], match[2]]));
    assert.deepEqual(integrities, { "/vendor/mod.js": digest });
    // After the import map, right before </head>; the rest of the page is untouched.
    const links = EXPECTED.map((href) => `  <link rel="modulepreload" href="${href}"${href === "/vendor/mod.js" ? ` integrity="${digest}"` : ""}>\n`).join("");
    assert.ok(served.includes(`${links}</head>`), served);
    assert.ok(served.indexOf('type="importmap"') < served.indexOf("modulepreload"), served);
    assert.equal(served.replace(links, "").replace(/<script type="importmap">[\s\S]*?<\/script>/, "<!-- kestrova:vendor-import-map -->"), GRAPH["page.html"]);
    assert.equal(pages.get("/plain.html"), GRAPH["plain.html"]);
    assert.equal(pages.get("/headless.html"), GRAPH["headless.html"]);
  });

  test("the test servers write the same pages as the bundler", () => {
    const { run, pages } = bundleSite(GRAPH, [VENDOR_OPTION]);
    assert.equal(run.status, 0, run.stderr);
    const map = {
      imports: { "https://cdn.example/vendor.js": "/vendor/mod.js" },
      integrity: { "/vendor/mod.js": `sha384-${createHash("sha384").update(VENDOR).digest("base64")}` },
    };
    const readModule = (modulePath) => GRAPH[modulePath.slice(1)] ?? null;
    for (const name of ["page.html", "plain.html", "headless.html"]) {
      const html = withVendorImportMap(GRAPH[name], map);
      const expected = withModulePreloads(html, modulePreloadPaths(`/${name}`, html, readModule, map.imports), map.integrity);
      assert.equal(withMapAsJson(pages.get(`/${name}`)), withMapAsJson(expected), name);
    }
  });
});

test("every page of the built program bundle is the test servers' page, preloads included", { skip: !existsSync(path.join(ROOT, "build/shell/kestrova_assets/assets.bin")) && "no build yet" }, () => {
  const map = vendorImportMap();
  const vendorFiles = readVendorFileMap();
  const readModule = (modulePath) => {
    const file = vendorFiles.get(modulePath) ?? path.join(ROOT, "frontend", modulePath);
    return existsSync(file) ? readFileSync(file, "utf8") : null;
  };
  const pages = bundledPages(path.join(ROOT, "build/shell/kestrova_assets"));
  let compared = 0;
  for (const [key, bundled] of pages) {
    const html = withVendorImportMap(readFileSync(path.join(ROOT, "frontend", key), "utf8"), map);
    assert.equal(withMapAsJson(bundled), withMapAsJson(withModulePreloads(html, modulePreloadPaths(key, html, readModule, map.imports), map.integrity)), key);
    compared += 1;
  }
  assert.ok(compared >= 5, `${compared} pages`);
  // The panel preloads its screens, never the cloud SDK it loads on first use.
  const panel = preloadsOf(pages.get("/panel.html"));
  assert.ok(panel.includes("/js/panel.js") && panel.includes("/js/sale_screen.js"), panel.join(" "));
  assert.ok(!panel.some((href) => href.startsWith("/vendor/firebase/")), panel.join(" "));
});
