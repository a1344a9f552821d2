// The web application's module map, read from the modules' own imports: the ground (`core`) knows
// no feature, every folder leans one way along the order below, no file reaches itself through
// static or dynamic imports, and the README's layout names every folder.

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(fileURLToPath(new URL("../..", import.meta.url)));
const JS = path.join(ROOT, "frontend/js");
const PAGE_LEVEL = "(pages)";

// Lower first: a folder imports only folders of an earlier rank (or its own rank's others, as long
// as no two of them import each other). The README's layout tells the same order.
const ORDER = [
  ["core"],
  ["core/storage", "core/cloud", "core/page", "core/shell"],
  ["core/session"],
  ["bridges"],
  ["scanning", "accounts"],
  ["panel"],
  ["printer", "staff"],
  ["catalog"],
  ["products"],
  ["cash_figures"],
  ["shifts"],
  ["fiado"],
  ["sales"],
  ["cash"],
  ["product_sync"],
  ["metrics", "promotions", "backup", "config", "updates", "support", "signup"],
  [PAGE_LEVEL],
];
const RANK = new Map(ORDER.flatMap((folders, rank) => folders.map((folder) => [folder, rank])));

// Folder pairs allowed to import each other both ways, each with the README's reason. None today.
const TWO_WAY_ALLOWED = [];

const MAX_MODULES_PER_FOLDER = 20;

function listModules(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...listModules(full));
    else if (entry.name.endsWith(".js")) found.push(full);
  }
  return found;
}

const IMPORTS = [
  /\b(?:import|export)\s[^'"`;]*?\bfrom\s*["']([^"']+)["']/g,
  /\bimport\s*["']([^"']+)["']/g,
  /\bimport\(\s*["']([^"']+)["']\s*\)/g,
];

function importsOf(file) {
  const source = readFileSync(file, "utf8");
  const targets = [];
  for (const pattern of IMPORTS) {
    for (const [, specifier] of source.matchAll(pattern)) {
      if (!specifier.startsWith(".")) continue;  // vendor addresses, sent by the import map
      targets.push({ specifier, dynamic: pattern === IMPORTS[2], target: path.resolve(path.dirname(file), specifier) });
    }
  }
  return targets;
}

function folderOf(file) {
  const relative = path.relative(JS, path.dirname(file)).split(path.sep).join("/");
  return relative === "" ? PAGE_LEVEL : relative;
}

const modules = listModules(JS);
const edges = new Map(modules.map((file) => [file, importsOf(file)]));
const inside = (file) => file.startsWith(JS + path.sep);
const name = (file) => path.relative(JS, file).split(path.sep).join("/");

test("every import names a module that exists", () => {
  const known = new Set(modules);
  const missing = [];
  for (const [file, targets] of edges) {
    for (const { specifier, target } of targets) {
      if (inside(target) && !known.has(target)) missing.push(`${name(file)} -> ${specifier}`);
    }
  }
  assert.deepEqual(missing, []);
});

test("the ground imports no feature, no bridge and no page-level module", () => {
  const upward = [];
  for (const [file, targets] of edges) {
    if (!(folderOf(file) === "core" || folderOf(file).startsWith("core/"))) continue;
    for (const { target } of targets) {
      if (!inside(target)) continue;  // the cloud set-up, frontend/config.js, outside the modules
      const folder = folderOf(target);
      if (!(folder === "core" || folder.startsWith("core/"))) upward.push(`${name(file)} -> ${name(target)}`);
    }
  }
  assert.deepEqual(upward, []);
});

test(`no folder holds more than ${MAX_MODULES_PER_FOLDER} modules directly`, () => {
  const counts = new Map();
  for (const file of modules) counts.set(folderOf(file), (counts.get(folderOf(file)) ?? 0) + 1);
  const crowded = [...counts].filter(([, count]) => count > MAX_MODULES_PER_FOLDER);
  assert.deepEqual(crowded, []);
});

test("every folder has its place in the order, and every import goes to an earlier or the same place", () => {
  const unplaced = [...new Set(modules.map(folderOf))].filter((folder) => !RANK.has(folder));
  assert.deepEqual(unplaced, [], "folders missing from ORDER");
  const upward = [];
  for (const [file, targets] of edges) {
    for (const { target, dynamic } of targets) {
      if (!inside(target)) continue;
      if (RANK.get(folderOf(target)) > RANK.get(folderOf(file))) {
        upward.push(`${name(file)} -> ${name(target)}${dynamic ? " (dynamic)" : ""}`);
      }
    }
  }
  assert.deepEqual(upward, []);
});

test("no two folders import each other, beyond the pairs the README gives a reason for", () => {
  const pairs = new Set();
  for (const [file, targets] of edges) {
    for (const { target } of targets) {
      if (inside(target) && folderOf(target) !== folderOf(file)) pairs.add(`${folderOf(file)} -> ${folderOf(target)}`);
    }
  }
  const twoWay = [...pairs]
    .map((pair) => pair.split(" -> "))
    .filter(([from, to]) => from < to && pairs.has(`${to} -> ${from}`))
    .map(([from, to]) => `${from} <-> ${to}`);
  assert.deepEqual(twoWay.sort(), [...TWO_WAY_ALLOWED].sort());
  assert.ok(TWO_WAY_ALLOWED.length <= 3);
});

test("no module reaches itself through static or dynamic imports", () => {
  // Tarjan's strongly connected components: any component of two or more files, or a file
  // importing itself, is a circle.
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const circles = [];
  const visit = (file) => {
    index.set(file, next);
    low.set(file, next);
    next += 1;
    stack.push(file);
    onStack.add(file);
    for (const { target } of edges.get(file)) {
      if (!edges.has(target)) continue;
      if (target === file) circles.push([name(file)]);
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(file, Math.min(low.get(file), index.get(target)));
      }
    }
    if (low.get(file) === index.get(file)) {
      const component = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        component.push(name(member));
      } while (member !== file);
      if (component.length > 1) circles.push(component.sort());
    }
  };
  for (const file of modules) if (!index.has(file)) visit(file);
  assert.deepEqual(circles, []);
});

test("the README's layout names every folder of the modules, and the module tests mirror them", () => {
  const readme = readFileSync(path.join(ROOT, "README.md"), "utf8");
  const layout = readme.slice(readme.indexOf("## Layout"), readme.indexOf("\n## ", readme.indexOf("## Layout") + 1));
  const folders = [...new Set(modules.map(folderOf))].filter((folder) => folder !== PAGE_LEVEL);
  const unnamed = folders.filter((folder) => !layout.includes(`\`js/${folder}/\``));
  assert.deepEqual(unnamed, [], "folders the README's layout does not name as `js/<folder>/`");

  // Test folders are the module folders, the page-level modules' (pages) and the shared helpers.
  const TESTS = path.join(ROOT, "tests/frontend");
  const testFolders = readdirSync(TESTS, { withFileTypes: true }).filter((entry) => entry.isDirectory()).map((entry) => entry.name);
  const coreTests = readdirSync(path.join(TESTS, "core"), { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => `core/${entry.name}`);
  const strays = [...testFolders, ...coreTests].filter(
    (folder) => !["fakes", "helpers", "pages"].includes(folder) && !folders.includes(folder),
  );
  assert.deepEqual(strays, [], "test folders that mirror no module folder");
});
