// The bundler (build/bundle_assets) run on a small site, and the pages of a built asset bundle
// read back from its index and its Brotli blob.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { fileURLToPath } from "node:url";

export const BUNDLER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../build/bundle_assets");

export function bundledPages(bundleFolder) {
  const index = readFileSync(path.join(bundleFolder, "assets_index.cpp"), "utf8");
  const blob = readFileSync(path.join(bundleFolder, "assets.bin"));
  const pages = new Map();
  for (const [, key, offset, size] of index.matchAll(/\{"([^"]+\.html)", (\d+)u, (\d+)u, \d+u\}/g)) {
    const start = Number(offset);
    pages.set(key, brotliDecompressSync(blob.subarray(start, start + Number(size))).toString("utf8"));
  }
  return pages;
}

// files: { "a.html": text, "js/x.js": text } bundled at "/"; options: the bundler's other arguments.
export function bundleSite(files, options = []) {
  const work = mkdtempSync(path.join(tmpdir(), "kestrova-bundle-"));
  const source = path.join(work, "site");
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(source, name)), { recursive: true });
    writeFileSync(path.join(source, name), content);
  }
  const run = spawnSync(BUNDLER, [path.join(work, "out"), ...options, `${source}=/`], { encoding: "utf8" });
  const pages = run.status === 0 ? bundledPages(path.join(work, "out")) : new Map();
  rmSync(work, { recursive: true, force: true });
  return { run, pages };
}
