// The page scripts tool of the build (shell/tools/bundle_page_scripts.mjs) on a small site: what
// it writes for each page, the import lines the asset bundler maps, what stays out of a bundle,
// and the forms it refuses. How the result runs in a browser: tests/browser/page_scripts.test.mjs.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { bundledFiles, bundlePageScripts } from "../helpers/asset_bundle.mjs";
import { PAGE_SCRIPTS_SITE } from "../helpers/page_scripts_site.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

describe("page scripts tool", () => {
  const { run, written, imports } = bundlePageScripts(PAGE_SCRIPTS_SITE);

  test("each page's module scripts become one script of its bundle, in place of the first", () => {
    assert.equal(run.status, 0, run.stderr);
    const expected = PAGE_SCRIPTS_SITE["index.html"].replace(
      '  <script type="module" src="./js/first.js"></script>\n  <script type="module" src="./js/page.js"></script>\n',
      '  <script type="module" src="bundle/index.js"></script>\n',
    );
    assert.notEqual(expected, PAGE_SCRIPTS_SITE["index.html"]);
    assert.equal(written.get("/index.html"), expected);
    assert.equal(written.get("/sub/page2.html"), PAGE_SCRIPTS_SITE["sub/page2.html"].replace('src="../js/state.js"', 'src="../bundle/sub/page2.js"'));
    assert.ok(!written.has("/plain.html"), "a page with no module script is left as written");
    assert.ok(!written.has("/js/state.js") && !written.has("/lazy.js"), "the modules' own files are not rewritten");
  });

  test("every module of a page's static graph is mapped to its re-export; one reached only by a dynamic import is not", () => {
    assert.deepEqual(imports, [
      ["/index.html", "/js/first.js", "/bundle/index/js/first.js"],
      ["/index.html", "/js/lib/helpers.js", "/bundle/index/js/lib/helpers.js"],
      ["/index.html", "/js/page.js", "/bundle/index/js/page.js"],
      ["/index.html", "/js/state.js", "/bundle/index/js/state.js"],
      ["/sub/page2.html", "/js/state.js", "/bundle/sub/page2/js/state.js"],
    ]);
    for (const [, , reExport] of imports) assert.ok(written.has(reExport), reExport);
  });

  test("the bundle runs the scripts in their order and keeps dynamic imports as imports of the modules' own addresses", () => {
    const code = written.get("/bundle/index.js");
    assert.ok(code.indexOf('window.order = ["first"]') < code.indexOf('window.order.push("page")'));
    assert.match(code, /import\("\/js\/state\.js"\)/);
    assert.match(code, /import\("\/lazy\.js"\)/);
    assert.doesNotMatch(code, /seen|cdn\.example/, "the lazily loaded module stays out of the bundle");
    assert.doesNotMatch(code, /^\s*\/\/ Kept once per page/m, "comments are left out");
    assert.doesNotMatch(code, /sourceMappingURL/);
  });

  test("a re-export names every binding of its module, those of export * included, and default", () => {
    const names = (key) => [...written.get(key).matchAll(/ as (\w+)/g)].map((match) => match[1]).sort();
    assert.deepEqual(names("/bundle/index/js/page.js"), ["again", "later", "name", "twice"]);
    assert.deepEqual(names("/bundle/index/js/state.js"), ["bump", "count", "default"]);
    assert.match(written.get("/bundle/index/js/state.js"), /^export \{ .* \} from "\/bundle\/index\.js";\n$/);
    assert.match(written.get("/bundle/sub/page2/js/state.js"), /from "\/bundle\/sub\/page2\.js";\n$/);
  });

  const refusals = [
    ["a module script with other attributes", { "a.html": '<script type="module" src="js/a.js" defer></script>', "js/a.js": "" }, /module script not in the form/],
    ["a module script from elsewhere", { "a.html": '<script type="module" src="https://cdn.example/a.js"></script>' }, /from outside the site/],
    ["a module script that is not a file", { "a.html": '<script type="module" src="js/missing.js"></script>' }, /is not a file of the site/],
    ["a bare module specifier", { "a.html": '<script type="module" src="a.js"></script>', "a.js": 'import x from "lodash";\n' }, /bare module specifier "lodash"/],
    ["an import from outside the site", { "a.html": '<script type="module" src="a.js"></script>', "a.js": 'import "../../etc/x.js";\n' }, /outside the site/],
    ["a dynamic import of a computed address", { "a.html": '<script type="module" src="a.js"></script>', "a.js": "export const load = (name) => import(name);\n" }, /computed address/],
    ["a dynamic import of a template", { "a.html": '<script type="module" src="a.js"></script>', "a.js": 'const name = "b";\nexport const load = () => import(`./${name}.js`);\n', "b.js": "" }, /computed address/],
    ["a site with a bundle folder of its own", { "a.html": "<p></p>", "bundle/x.js": "" }, /has its own bundle/],
  ];
  for (const [name, files, message] of refusals) {
    test(`refuses ${name}`, () => {
      const refused = bundlePageScripts(files);
      assert.equal(refused.run.status, 1, refused.run.stderr);
      assert.match(refused.run.stderr, message);
    });
  }
});

// The program's own bundle, after a build: each page with module scripts is served with its
// bundle's one script, and the panel's bundle never imports the cloud SDK up front (a
// desktop-offline panel never loads it).
const PROGRAM_BUNDLE = path.join(ROOT, "build/shell/kestrova_assets");
describe("the program's page scripts", { skip: !existsSync(path.join(PROGRAM_BUNDLE, "assets.bin")) && "no build yet" }, () => {
  const files = bundledFiles(PROGRAM_BUNDLE);
  const text = (key) => files.get(key)?.toString("utf8");

  test("each page that loads modules is served with its bundle alone", () => {
    const pages = ["/index.html", "/panel.html", "/registro.html", "/verificar-correo.html", "/desktop-google-auth.html"];
    for (const key of pages) {
      const scripts = [...text(key).matchAll(/<script type="module" src="([^"]+)"><\/script>/g)].map((match) => match[1]);
      assert.deepEqual(scripts, [`bundle${key.slice(0, -".html".length)}.js`], key);
      assert.ok(files.has(`/bundle${key.slice(0, -".html".length)}.js`), key);
    }
  });

  test("the panel's map covers its modules and leaves the cloud set-up to load on first use", () => {
    const map = JSON.parse(/<script type="importmap">([\s\S]*?)<\/script>/.exec(text("/panel.html"))[1]);
    for (const address of ["/js/panel.js", "/js/core/storage/db.js", "/js/panel/panel_state.js", "/js/support/support-client.js", "/js/cash/cash_detail_overlays.js"]) {
      assert.equal(map.imports[address], `/bundle/panel${address}`, address);
    }
    assert.ok(!("/config.js" in map.imports));
    const code = text("/bundle/panel.js");
    assert.doesNotMatch(code, /^\s*import\s[^;]*from\s*"https:/m, "the cloud SDK is imported up front");
    assert.match(code, /import\("\/config\.js"\)/);
    assert.equal(text("/js/core/storage/db.js"), readFileSync(path.join(ROOT, "frontend/js/core/storage/db.js"), "utf8"), "the modules' own files are still served");
  });
});
