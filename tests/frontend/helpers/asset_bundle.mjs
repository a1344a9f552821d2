// The build's bundler run by the tests on small sites of their own, and a built bundle's pages
// read back from its index and its Brotli blob. Likewise the build's page scripts tool
// (shell/tools/bundle_page_scripts.mjs), alone or followed by the bundler as the build runs them.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const BUNDLER = path.join(ROOT, "build/bundle_assets");
export const hasBundler = () => existsSync(BUNDLER);
export const PAGE_SCRIPTS_TOOL = path.join(ROOT, "shell/tools/bundle_page_scripts.mjs");

// Every file of a built asset bundle: key -> bytes.
export function bundledFiles(bundleFolder) {
  const index = readFileSync(path.join(bundleFolder, "assets_index.cpp"), "utf8");
  const blob = readFileSync(path.join(bundleFolder, "assets.bin"));
  const files = new Map();
  for (const [, key, offset, size] of index.matchAll(/\{"([^"]+)", (\d+)u, (\d+)u, \d+u\}/g)) {
    const start = Number(offset);
    files.set(key, brotliDecompressSync(blob.subarray(start, start + Number(size))));
  }
  return files;
}

// The pages (keys ending in .html) of a built asset bundle.
export function bundledPages(bundleFolder) {
  const pages = new Map();
  for (const [key, bytes] of bundledFiles(bundleFolder)) {
    if (key.endsWith(".html")) pages.set(key, bytes.toString("utf8"));
  }
  return pages;
}

// A page with each line that holds only a module script of a file taken out, and those scripts'
// sources: a page the build made one script of compares so with the page as written.
export function withoutModuleScriptLines(html) {
  const sources = [];
  const rest = html.replace(/^[ \t]*<script type="module" src="([^"]+)"><\/script>[ \t]*(\r?\n|$)/gm, (line, src) => {
    sources.push(src);
    return "";
  });
  return { rest, sources };
}

function writeSite(folder, files) {
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    writeFileSync(path.join(folder, name), content);
  }
}

// The page scripts tool on a small site (path -> content): its exit, messages, the files it
// wrote (path -> text) and its import lines.
export function bundlePageScripts(files) {
  const work = mkdtempSync(path.join(tmpdir(), "kestrova-page-scripts-"));
  try {
    writeSite(path.join(work, "site"), files);
    const out = path.join(work, "out");
    const list = path.join(work, "page_imports.txt");
    const run = spawnSync(process.execPath, [PAGE_SCRIPTS_TOOL, path.join(work, "site"), out, list], { encoding: "utf8" });
    const written = new Map();
    const walk = (folder) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const file = path.join(folder, entry.name);
        if (entry.isDirectory()) walk(file);
        else written.set(`/${path.relative(out, file).split(path.sep).join("/")}`, readFileSync(file, "utf8"));
      }
    };
    if (existsSync(out)) walk(out);
    const imports = existsSync(list) ? readFileSync(list, "utf8").split("\n").filter(Boolean).map((line) => line.split(" ")) : [];
    return { run, written, imports };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// A small site as the build serves it: the page scripts tool, then the bundler over the site, the
// vendor folder (if any) at /vendor and the tool's folder, with the given options. Answers the
// runs and every bundled file (key -> bytes).
export function bundleSiteAsBuilt(files, { vendor = {}, options = [] } = {}) {
  const work = mkdtempSync(path.join(tmpdir(), "kestrova-site-"));
  try {
    const site = path.join(work, "site");
    const vendorFolder = path.join(work, "vendor");
    const stage = path.join(work, "stage");
    const list = path.join(work, "page_imports.txt");
    writeSite(site, files);
    writeSite(vendorFolder, vendor);
    const tool = spawnSync(process.execPath, [PAGE_SCRIPTS_TOOL, site, stage, list], { encoding: "utf8" });
    if (tool.status !== 0) return { tool, files: new Map() };
    const folders = [`${site}=/`, ...(Object.keys(vendor).length ? [`${vendorFolder}=/vendor`] : []), `${stage}=/`];
    const run = spawnSync(BUNDLER, [path.join(work, "out"), ...options, `--page-imports=${list}`, ...folders], { encoding: "utf8" });
    return { tool, run, files: run.status === 0 ? bundledFiles(path.join(work, "out")) : new Map() };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// files: path under the site -> content, bundled at "/" with the given options.
export function bundle(files, options) {
  const work = mkdtempSync(path.join(tmpdir(), "kestrova-bundle-"));
  const source = path.join(work, "site");
  writeSite(source, files);
  const run = spawnSync(BUNDLER, [path.join(work, "out"), ...options, `${source}=/`], { encoding: "utf8" });
  const pages = run.status === 0 ? bundledPages(path.join(work, "out")) : new Map();
  rmSync(work, { recursive: true, force: true });
  return { run, pages };
}
