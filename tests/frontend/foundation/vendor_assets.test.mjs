// The vendor copies: the build's list, the digests of the pinned files, the import map every
// page carries, and (after a build) the asset bundle's index.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { readVendorFileMap } from "../../browser/harness.mjs";
import { EXTERNAL_SCRIPT_LIBRARIES, VENDOR_MODULE_IMPORT_MAP } from "../../../frontend/js/app_settings.js";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

function sha384(file) {
  return `sha384-${createHash("sha384").update(readFileSync(file)).digest("base64")}`;
}

function htmlPages(folder) {
  return readdirSync(folder)
    .filter((name) => name.endsWith(".html"))
    .map((name) => path.join(folder, name));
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

  test("the settings' addresses are bundled and their digests match the pinned files", () => {
    for (const [address, digest] of Object.entries(VENDOR_MODULE_IMPORT_MAP.integrity)) {
      assert.ok(vendorFiles.has(address), address);
      assert.equal(digest, sha384(vendorFiles.get(address)), address);
    }
    assert.deepEqual(Object.values(VENDOR_MODULE_IMPORT_MAP.imports).sort(), Object.keys(VENDOR_MODULE_IMPORT_MAP.integrity).sort());
    for (const library of Object.values(EXTERNAL_SCRIPT_LIBRARIES)) {
      assert.ok(vendorFiles.has(library.src), library.src);
      assert.equal(library.integrity, sha384(vendorFiles.get(library.src)), library.src);
    }
  });

  test("every page with module scripts carries the same import map", () => {
    const pages = [
      ...htmlPages(path.join(ROOT, "frontend")),
      ...htmlPages(path.join(ROOT, "tests/browser/pages")),
      ...htmlPages(path.join(ROOT, "tests/e2e/pages")),
    ];
    let checked = 0;
    for (const page of pages) {
      const html = readFileSync(page, "utf8");
      const map = /<script type="importmap">([\s\S]*?)<\/script>/.exec(html);
      if (!map) {
        assert.ok(!/type="module"/.test(html) || !/gstatic|config\.js|cloud_functions/.test(html), `${page} needs the import map`);
        continue;
      }
      assert.deepEqual(JSON.parse(map[1]), JSON.parse(JSON.stringify(VENDOR_MODULE_IMPORT_MAP)), page);
      assert.ok(html.indexOf('type="importmap"') < html.indexOf('type="module"') || !html.includes('type="module"'), `${page}: the map comes first`);
      checked += 1;
    }
    assert.ok(checked >= 2);
  });

  test("the built asset bundle holds the vendor copies", { skip: !existsSync(path.join(ROOT, "build/shell/kestrova_assets/assets_index.cpp")) && "no build yet" }, () => {
    const index = readFileSync(path.join(ROOT, "build/shell/kestrova_assets/assets_index.cpp"), "utf8");
    for (const [address, file] of vendorFiles) {
      const size = readFileSync(file).length;
      assert.match(index, new RegExp(`\\{"${address.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}", \\d+u, \\d+u, ${size}u\\}`), address);
    }
    assert.doesNotMatch(index, /"\/node_modules\//);
  });
});
