// The vendor copies: the build's list, the digests of the pinned files, the one import map that
// the build writes into every page, and (after a build) the asset bundle's index and pages.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { readVendorFileMap, VENDOR_IMPORT_MAP_MARKER, vendorImportMap, withVendorImportMap } from "../../browser/harness.mjs";
import { bundle, bundledPages, hasBundler } from "../helpers/asset_bundle.mjs";
import { EXTERNAL_SCRIPT_LIBRARIES, FIREBASE_SDK_VERSION } from "../../../frontend/js/core/app_settings.js";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

function sha384(file) {
  return `sha384-${createHash("sha384").update(readFileSync(file)).digest("base64")}`;
}

function htmlPages(folder) {
  return readdirSync(folder)
    .filter((name) => name.endsWith(".html"))
    .map((name) => path.join(folder, name));
}

const IMPORT_MAP_PATTERN = /<script type="importmap">([\s\S]*?)<\/script>/g;

// Every page of the web application and of the tests that the build or a test server serves.
const SOURCE_PAGES = [
  ...htmlPages(path.join(ROOT, "frontend")),
  ...htmlPages(path.join(ROOT, "tests/browser/pages")),
  ...htmlPages(path.join(ROOT, "tests/e2e/pages")),
  ...htmlPages(path.join(ROOT, "tests/bench/pages")),
];

// A page whose modules reach the vendor's SDK needs the map (pages that only talk to the shell
// or read the local constants do not): its module scripts and imports name the SDK, the SDK
// set-up (the root config.js), the cloud layer or a page controller that loads them.
const SDK_REACHING_MODULE = /^(https:\/\/www\.gstatic\.com\/|(\.{0,2}\/)?config\.js$|.*\/js\/(cloud_[a-z_]+|panel|login|registro|verificar_correo|desktop_google_auth)\.js$|(\.\/)?js\/(cloud_[a-z_]+|panel|login|registro|verificar_correo|desktop_google_auth)\.js$)/;

function loadsApplicationModules(html) {
  if (!/type="module"/.test(html)) return false;
  const specifiers = [...html.matchAll(/<script type="module" src="([^"]+)"|from\s+"([^"]+)"|import\(\s*"([^"]+)"\s*\)/g)].map((match) => match[1] ?? match[2] ?? match[3]);
  return specifiers.some((specifier) => SDK_REACHING_MODULE.test(specifier));
}

describe("vendor copies", () => {
  const vendorFiles = readVendorFileMap();

  test("every file of the build's list exists at the pinned versions", () => {
    const versions = { firebase: "10.13.2", jsbarcode: "3.12.1", "html2pdf.js": "0.10.1", "html5-qrcode": "2.3.8" };
    for (const [name, version] of Object.entries(versions)) {
      const manifest = JSON.parse(readFileSync(path.join(ROOT, "node_modules", name, "package.json"), "utf8"));
      assert.equal(manifest.version, version, name);
    }
    for (const [address, file] of vendorFiles) {
      assert.ok(existsSync(file), `${address} <- ${file}`);
    }
  });

  test("the import map's modules are bundled files with the digests of the pinned files", () => {
    const map = vendorImportMap();
    assert.ok(Object.keys(map.imports).length >= 4);
    for (const [address, bundled] of Object.entries(map.imports)) {
      assert.ok(address.startsWith(`https://www.gstatic.com/firebasejs/${FIREBASE_SDK_VERSION}/`), address);
      assert.ok(vendorFiles.has(bundled), bundled);
      assert.equal(map.integrity[bundled], sha384(vendorFiles.get(bundled)), bundled);
    }
    assert.deepEqual(Object.values(map.imports).sort(), Object.keys(map.integrity).sort());
    for (const library of Object.values(EXTERNAL_SCRIPT_LIBRARIES)) {
      assert.ok(vendorFiles.has(library.src), library.src);
      assert.equal(library.integrity, sha384(vendorFiles.get(library.src)), library.src);
    }
  });

  test("every vendor module address the application imports is in the import map", () => {
    const addresses = new Set();
    const walk = (folder) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const file = path.join(folder, entry.name);
        if (entry.isDirectory()) walk(file);
        else if (/\.(m?js|html)$/.test(entry.name)) {
          for (const [address] of readFileSync(file, "utf8").matchAll(/https:\/\/www\.gstatic\.com\/firebasejs\/[^"'`\s]+\.js/g)) addresses.add(address);
        }
      }
    };
    walk(path.join(ROOT, "frontend"));
    const { imports } = vendorImportMap();
    assert.ok(addresses.size >= 4);
    for (const address of addresses) assert.ok(address in imports, address);
  });

  test("pages carry the marker, never a map of their own, before their first module script", () => {
    let marked = 0;
    for (const page of SOURCE_PAGES) {
      const html = readFileSync(page, "utf8");
      assert.doesNotMatch(html, /type="importmap"/, `${page} carries a map of its own`);
      if (!html.includes(VENDOR_IMPORT_MAP_MARKER)) {
        assert.ok(!loadsApplicationModules(html), `${page} needs the import map marker`);
        continue;
      }
      assert.equal(html.split(VENDOR_IMPORT_MAP_MARKER).length, 2, `${page}: one marker`);
      const head = html.slice(0, html.indexOf("</head>"));
      assert.ok(head.includes(VENDOR_IMPORT_MAP_MARKER), `${page}: the marker is in the head`);
      assert.ok(!html.includes('type="module"') || html.indexOf(VENDOR_IMPORT_MAP_MARKER) < html.indexOf('type="module"'), `${page}: the map comes first`);
      const served = withVendorImportMap(html);
      assert.deepEqual([...served.matchAll(IMPORT_MAP_PATTERN)].map((match) => JSON.parse(match[1])), [vendorImportMap()], page);
      marked += 1;
    }
    assert.ok(marked >= 5);
  });

  for (const [name, folder] of [
    ["program", "build/shell/kestrova_assets"],
    ["end-to-end", "build/shell/tests/kestrova_e2e_assets"],
  ]) {
    // Beside the vendor's modules, a page whose module scripts were made into one maps its own
    // modules' addresses to their re-exports from its bundle (tests/frontend/pages/page_scripts.test.mjs).
    test(`every page of the built ${name} bundle carries the same import map, from the one list`, { skip: !existsSync(path.join(ROOT, folder, "assets.bin")) && "no build yet" }, () => {
      const expected = vendorImportMap();
      const texts = new Set();
      let withMap = 0;
      for (const [key, html] of bundledPages(path.join(ROOT, folder))) {
        assert.ok(!html.includes(VENDOR_IMPORT_MAP_MARKER), `${key}: marker left in the bundle`);
        const maps = [...html.matchAll(IMPORT_MAP_PATTERN)];
        if (loadsApplicationModules(html) || /<script type="module" src="[^"]*bundle\//.test(html)) {
          assert.equal(maps.length, 1, `${key} has no import map`);
        }
        for (const [, body] of maps) {
          const map = JSON.parse(body);
          const own = Object.entries(map.imports).filter(([address]) => address.startsWith("/"));
          for (const [address, reExport] of own) {
            assert.equal(reExport, `/bundle${key.slice(0, -".html".length)}${address}`, key);
          }
          const vendor = { ...map, imports: Object.fromEntries(Object.entries(map.imports).filter(([address]) => !address.startsWith("/"))) };
          assert.deepEqual(vendor, expected, key);
          texts.add(JSON.stringify(vendor));
          withMap += 1;
        }
      }
      assert.ok(withMap >= 3, `${withMap} pages with the map`);
      assert.equal(texts.size, 1, "every page carries the same text of the map");
    });
  }

  test("the built asset bundle holds the vendor copies", { skip: !existsSync(path.join(ROOT, "build/shell/kestrova_assets/assets_index.cpp")) && "no build yet" }, () => {
    const index = readFileSync(path.join(ROOT, "build/shell/kestrova_assets/assets_index.cpp"), "utf8");
    for (const [address, file] of vendorFiles) {
      const size = readFileSync(file).length;
      assert.match(index, new RegExp(`\\{"${address.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}", \\d+u, \\d+u, ${size}u\\}`), address);
    }
    assert.doesNotMatch(index, /"\/node_modules\//);
  });
});

describe("the bundler's import map", { skip: !hasBundler() && "no build yet" }, () => {
  test("the marker becomes the map with the digest of the bundled copy; every other byte stays", () => {
    const page = "<!doctype html>\n<head>\n  <!-- kestrova:vendor-import-map -->\n</head>\n<body>ñ</body>\n";
    const { run, pages } = bundle(
      { "a.html": page, "plain.html": "<p>sin mapa</p>", "vendor/mod.js": "export const a = 1;\n" },
      ["--vendor-module=https://cdn.example/mod.js?v=1=/vendor/mod.js"],
    );
    assert.equal(run.status, 0, run.stderr);
    const served = pages.get("/a.html");
    const [before, after] = page.split(VENDOR_IMPORT_MAP_MARKER);
    assert.ok(served.startsWith(before) && served.endsWith(after));
    const map = JSON.parse(/<script type="importmap">([\s\S]*?)<\/script>/.exec(served)[1]);
    assert.deepEqual(map, {
      imports: { "https://cdn.example/mod.js?v=1": "/vendor/mod.js" },
      integrity: { "/vendor/mod.js": `sha384-${createHash("sha384").update("export const a = 1;\n").digest("base64")}` },
    });
    assert.equal(pages.get("/plain.html"), "<p>sin mapa</p>");
  });

  test("a map naming a file that is not bundled, or a marker without modules, stops the build", () => {
    const missing = bundle({ "a.html": VENDOR_IMPORT_MAP_MARKER }, ["--vendor-module=https://cdn.example/x.js=/vendor/x.js"]);
    assert.notEqual(missing.run.status, 0);
    assert.match(missing.run.stderr, /\/vendor\/x\.js, which is not bundled/);
    const unlisted = bundle({ "a.html": VENDOR_IMPORT_MAP_MARKER }, []);
    assert.notEqual(unlisted.run.status, 0);
    assert.match(unlisted.run.stderr, /asks for the vendor import map/);
  });

  // The page scripts tool's list (tests/frontend/pages/page_scripts.test.mjs): a page's own
  // modules' addresses, each to its re-export from the page's bundle.
  function withPageImports(lines, files, options = ["--vendor-module=https://cdn.example/mod.js=/vendor/mod.js"]) {
    const folder = mkdtempSync(path.join(tmpdir(), "kestrova-page-imports-"));
    try {
      const list = path.join(folder, "page_imports.txt");
      writeFileSync(list, lines.join("\n"));
      return bundle({ "vendor/mod.js": "export const a = 1;\n", ...files }, [...options, `--page-imports=${list}`]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }

  test("a page's own modules join its map after the vendor's; other pages keep the vendor's alone", () => {
    const page = "<head>\n  <!-- kestrova:vendor-import-map -->\n</head>\n";
    const { run, pages } = withPageImports(
      ["/a.html /js/x.js /bundle/a/js/x.js", "", "/a.html /js/y.js /bundle/a/js/y.js"],
      { "a.html": page, "b.html": page, "bundle/a/js/x.js": "", "bundle/a/js/y.js": "" },
    );
    assert.equal(run.status, 0, run.stderr);
    const map = (key, from = pages) => JSON.parse(/<script type="importmap">([\s\S]*?)<\/script>/.exec(from.get(key))[1]);
    assert.deepEqual(Object.entries(map("/a.html").imports), [
      ["https://cdn.example/mod.js", "/vendor/mod.js"],
      ["/js/x.js", "/bundle/a/js/x.js"],
      ["/js/y.js", "/bundle/a/js/y.js"],
    ]);
    assert.deepEqual(Object.keys(map("/a.html").integrity), ["/vendor/mod.js"]);
    assert.deepEqual(map("/b.html").imports, { "https://cdn.example/mod.js": "/vendor/mod.js" });
    const alone = withPageImports(["/a.html /js/x.js /bundle/a/js/x.js"], { "a.html": page, "bundle/a/js/x.js": "" }, []);
    assert.equal(alone.run.status, 0, alone.run.stderr);
    assert.deepEqual(map("/a.html", alone.pages), { imports: { "/js/x.js": "/bundle/a/js/x.js" }, integrity: {} });
  });

  const refusals = [
    ["a line of another shape", ["/a.html /js/x.js"], /not PAGE ADDRESS PATH/],
    ["a page that is not bundled", ["/c.html /js/x.js /bundle/a/js/x.js"], /\/c\.html is not a bundled page/],
    ["a re-export that is not bundled", ["/a.html /js/z.js /bundle/a/js/z.js"], /\/bundle\/a\/js\/z\.js is not bundled/],
    ["an address twice", ["/a.html /js/x.js /bundle/a/js/x.js", "/a.html /js/x.js /bundle/a/js/x.js"], /maps \/js\/x\.js twice/],
    ["a vendor address", ["/a.html https://cdn.example/mod.js /bundle/a/js/x.js"], /maps https:\/\/cdn\.example\/mod\.js twice/],
    ["a page without the marker", ["/b.html /js/x.js /bundle/a/js/x.js"], /\/b\.html has modules of its own to map, but no import map marker/],
  ];
  for (const [name, lines, message] of refusals) {
    test(`a page imports list with ${name} stops the build`, () => {
      const { run } = withPageImports(lines, { "a.html": VENDOR_IMPORT_MAP_MARKER, "b.html": "<p></p>", "bundle/a/js/x.js": "" });
      assert.notEqual(run.status, 0);
      assert.match(run.stderr, message);
    });
  }
});
