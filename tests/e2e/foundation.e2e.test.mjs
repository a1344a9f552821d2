// The bundled panel page and the web application's foundation in the real shell under Xvfb,
// with the network absent (the shell runs in a network namespace of its own with no interface
// up): the page, the cloud SDK set-up through the import map, the local database and a script
// library all come from the asset bundle.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { buildDir, launchShell, startXvfb } from "./support/shell_harness.mjs";

const canIsolateNetwork = spawnSync("unshare", ["-n", "true"]).status === 0;

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

test("the bundled panel page and its foundation load with no network", { skip: !canIsolateNetwork && "unshare -n is not permitted here" }, async () => {
  const shell = launchShell({
    display: xvfb.display,
    page: "__e2e__/foundation.html",
    binary: "unshare",
    args: ["-n", path.join(buildDir, "kestrova-e2e-host")],
  });
  try {
    const { panel, ...report } = await shell.waitForReport("foundation", 60000);
    // Without a session the panel sends itself to the sign-in page, which may already be shown.
    assert.deepEqual({ build: panel.build, coherent: panel.coherent }, { build: "desktop-0.3.4", coherent: "true" });
    assert.match(panel.title, /^Kestrova( - Panel)?$/);
    assert.deepEqual(report, {
      projectId: "kestrova-desktop",
      authDomain: "kestrova.app",
      callable: "function",
      dbVersion: 16,
      stores: 28,
      setting: "arranque",
      barcode: "function",
      network: "unreachable",
    });
  } finally {
    await shell.stop();
  }
});
