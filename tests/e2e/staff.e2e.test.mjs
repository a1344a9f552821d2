// The staff screen in the real program under Xvfb, desktop-offline: the owner creates an
// employee from the configuration screen and gives a permission; the employee signs in with
// that account and sees what the permission allows. Screenshots of the configuration sections
// at both window sizes go to build/test-artifacts/config.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { buildDir, launchShell, startXvfb } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 820 });
});
after(async () => {
  await xvfb?.stop();
});

function takeShots(shell, artifacts) {
  shell.child.stdout.on("data", (chunk) => {
    for (const line of chunk.toString().split("\n")) {
      if (!line.startsWith("E2E-REPORT ")) continue;
      const { name, data } = JSON.parse(line.slice("E2E-REPORT ".length));
      if (name !== "shot") continue;
      const file = path.join(artifacts, `${data.name}.png`);
      spawnSync("import", ["-window", "root", "-crop", `${data.width}x${data.height}+0+0`, "+repage", file], {
        env: { ...process.env, DISPLAY: xvfb.display },
      });
    }
  });
}

test("desktop-offline staff in the real shell: created by the owner, signed in as the employee", { timeout: 180000 }, async () => {
  const artifacts = path.join(buildDir, "test-artifacts", "config");
  mkdirSync(artifacts, { recursive: true });
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/staff_flow.html" });
  takeShots(shell, artifacts);
  try {
    const owner = await shell.waitForReport("owner", 90000);
    // Inside the shell the update section is offered; no cloud sync in this mode.
    assert.deepEqual(owner.tabs, ["general", "printer", "fiado", "traceability", "employees", "product_activity", "audits", "updates"]);
    assert.deepEqual(owner.sections, ["employee-admin-panel"]);
    assert.deepEqual(owner.cells, ["Eva Diaz", "eva@example.com", "Si"]);
    assert.equal(owner.stored, false, "no password hash in local storage");

    const employee = await shell.waitForReport("employee", 60000);
    assert.deepEqual(employee, {
      session: "Eva Diaz (empleado)",
      sections: ["add-product-panel"],
      metricsHidden: true,
      configHidden: true,
      addDisabled: false,
    });
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});
