// Set-up shared by the tests that drive a flow page of tests/e2e/pages in the real program: one
// Xvfb per test file the size of the pages' frame, and the screenshots those pages ask for.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before } from "node:test";

import { buildDir, startXvfb } from "./shell_harness.mjs";

// The screen matches the flow pages' frame, so a crop of the screen's corner is what the page shows.
// The returned object gains its display once the file's tests start.
export function xvfbForFile({ width = 1280, height = 820 } = {}) {
  const screen = {};
  before(async () => {
    Object.assign(screen, await startXvfb({ width, height }));
  });
  after(async () => {
    await screen.stop?.();
  });
  return screen;
}

export function artifactsFolder(name) {
  const folder = path.join(buildDir, "test-artifacts", name);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// One capture of the screen's corner, the size of the page's frame.
export function shoot(display, artifacts, name, width = 1280, height = 820, { mustSucceed = true } = {}) {
  const args = ["-window", "root", "-crop", `${width}x${height}+0+0`, "+repage", path.join(artifacts, `${name}.png`)];
  const result = spawnSync("import", args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  if (mustSucceed) assert.equal(result.status, 0, `import ${args.join(" ")}: ${result.stderr}`);
}

// The page reports "shot" with the frame's size once it has settled, and waits for the test to
// take it. Some tests only keep the pictures as a record and let a failed capture pass.
export function takeShots(shell, display, artifacts, { mustSucceed = true } = {}) {
  // A long report arrives in several chunks: only whole lines are read.
  let partial = "";
  shell.child.stdout.on("data", (chunk) => {
    const lines = (partial + chunk.toString()).split("\n");
    partial = lines.pop();
    for (const line of lines) {
      if (!line.startsWith("E2E-REPORT ")) continue;
      const { name, data } = JSON.parse(line.slice("E2E-REPORT ".length));
      if (name === "shot") shoot(display, artifacts, data.name, data.width, data.height, { mustSucceed });
    }
  });
}
