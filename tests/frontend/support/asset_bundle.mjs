// The build's bundler run by the tests on small sites of their own, and a built bundle's pages
// read back from its index and its Brotli blob.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const BUNDLER = path.join(ROOT, "build/bundle_assets");
export const hasBundler = () => existsSync(BUNDLER);

// The pages (keys ending in .html) of a built asset bundle.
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

// files: path under the site -> content, bundled at "/" with the given options.
export function bundle(files, options) {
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
