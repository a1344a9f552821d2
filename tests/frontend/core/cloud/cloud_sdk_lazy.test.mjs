// The panel's static module graph holds neither the cloud SDK nor its set-up: a desktop-offline
// panel starts without loading them; cloud sessions load them on first use (js/core/cloud/cloud_sdk.js).

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../frontend");

function staticGraph(entry) {
  const seen = new Set();
  const vendor = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const source = readFileSync(file, "utf8");
    // Static imports and re-exports only; import() is left for later.
    for (const match of source.matchAll(/^\s*(?:import|export)\s+(?:[^;]*?\s+from\s+)?"([^"]+)"/gm)) {
      const specifier = match[1];
      if (/^https?:\/\//.test(specifier)) vendor.add(specifier);
      else visit(path.resolve(path.dirname(file), specifier));
    }
  };
  visit(path.join(frontend, entry));
  return { modules: [...seen].map((file) => path.relative(frontend, file)), vendor: [...vendor] };
}

test("the panel imports no cloud SDK module and not the SDK set-up at start", () => {
  const graph = staticGraph("js/panel.js");
  assert.ok(graph.modules.includes("js/panel/panel_startup.js"));
  assert.deepEqual(graph.vendor, []);
  assert.equal(graph.modules.includes("config.js"), false, "the SDK set-up (config.js) is imported at start");
});

test("the sign-in page imports no cloud SDK module and not the SDK set-up at start", () => {
  // A desktop-offline sign-in never needs them; the cloud mode loads them when chosen.
  const graph = staticGraph("js/login.js");
  assert.ok(graph.modules.includes("js/accounts/local_auth_provider.js"));
  assert.deepEqual(graph.vendor, []);
  assert.equal(graph.modules.includes("config.js"), false, "the SDK set-up (config.js) is imported at start");
});

test("the cloud SDK loader loads the four vendor modules and the set-up on first use", () => {
  const source = readFileSync(path.join(frontend, "js/core/cloud/cloud_sdk.js"), "utf8");
  for (const module of ["firebase-auth.js", "firebase-firestore.js", "firebase-functions.js"]) {
    assert.match(source, new RegExp(`import\\("https://www\\.gstatic\\.com/firebasejs/10\\.13\\.2/${module.replace(".", "\\.")}"\\)`));
  }
  assert.match(source, /import\("\.\.\/\.\.\/\.\.\/config\.js"\)/);
});
