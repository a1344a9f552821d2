// The staff screen in the real program under Xvfb, desktop-offline: the owner creates an
// employee from the configuration screen and gives a permission; the employee signs in with
// that account and sees what the permission allows. Screenshots of the configuration sections
// at both window sizes go to build/test-artifacts/config.

import assert from "node:assert/strict";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

test("desktop-offline staff in the real shell: created by the owner, signed in as the employee", { timeout: 180000 }, async () => {
  const artifacts = artifactsFolder("config");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/staff_flow.html" });
  takeShots(shell, xvfb.display, artifacts, { mustSucceed: false });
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
