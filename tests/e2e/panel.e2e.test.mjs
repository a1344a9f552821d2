// The sign-in page and the panel in the real program under Xvfb, desktop-offline: set-up on an
// empty database, the owner's sections, a keyboard-wedge reader typing through X, an employee
// limited by role, the lockout, and screenshots at both window sizes (build/test-artifacts).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

function x(command, args) {
  const result = spawnSync(command, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: "utf8" });
  assert.equal(result.status, 0, `${command} ${args.join(" ")}: ${result.stderr}`);
}

function gapsOf(times) {
  return times.slice(1).map(([, at], index) => at - times[index][1]);
}

test("desktop-offline in the real shell: set-up, sections by role, reader scans, lockout", { timeout: 180000 }, async (t) => {
  const artifacts = artifactsFolder("panel");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/panel_flow.html" });
  takeShots(shell, xvfb.display, artifacts);
  try {
    const owner = await shell.waitForReport("owner", 60000);
    assert.equal(owner.session, "Tito Perez (empleador)");
    assert.deepEqual(owner.sections, ["add-product-panel"]);
    assert.deepEqual(owner.modules.scripts, ["/bundle/panel.js"]);
    assert.deepEqual([owner.modules.started, owner.modules.signedIn], [true, true], "a second instance of the panel's state");
    assert.deepEqual(owner.visits, ["sell-panel", "stock-panel", "cash-panel", "metrics-panel", "config-panel"]);

    await shell.waitForReport("scan-ready", 30000);
    x("xdotool", ["mousemove", "600", "400"]);
    x("xdotool", ["type", "--delay", "40", "779123456789"]);
    x("xdotool", ["key", "Return"]);
    // The page measured the keys as they arrived. A loaded machine can delay X events; the
    // verdict is checked against the pace the page really saw.
    const fast = await shell.waitForReport("fast-scan", 60000);
    const fastGaps = gapsOf(fast.times);
    if (Math.max(...fastGaps) < 120) {
      assert.equal(fast.feedback, "Busqueda por codigo: 779123456789", `keys went to ${fast.focused}`);
    } else {
      t.diagnostic(`reader keys arrived late (${fastGaps}); the scan verdict is not checked`);
    }

    await shell.waitForReport("slow-ready", 30000);
    // xdotool spends half of --delay on each key's press and release: 400 gives 200 ms per key.
    x("xdotool", ["type", "--delay", "400", "779000111222"]);
    x("xdotool", ["key", "Return"]);
    const slow = await shell.waitForReport("slow-scan", 60000);
    const slowGaps = gapsOf(slow.times);
    if (Math.min(...slowGaps) > 120) {
      assert.notEqual(slow.feedback, "Busqueda por codigo: 779000111222", "typing at 200 ms per key is not a scan");
    } else {
      t.diagnostic(`typed keys arrived bunched (${slowGaps}); the verdict is not checked`);
    }

    const employee = await shell.waitForReport("employee", 60000);
    assert.deepEqual(employee, {
      session: "Eva Diaz (empleado)",
      sections: ["sell-panel"],
      metricsHidden: true,
      configHidden: true,
      addDisabled: true,
    });

    const lockout = await shell.waitForReport("lockout", 60000);
    assert.deepEqual(lockout.messages, [
      "El usuario/email o la contrasena son incorrectos.",
      "El usuario/email o la contrasena son incorrectos.",
      "El usuario/email o la contrasena son incorrectos.",
      "El usuario/email o la contrasena son incorrectos.",
      "Demasiados intentos fallidos. Intenta nuevamente en 10 minutos.",
      "Demasiados intentos fallidos. Intenta nuevamente en 10 minutos.",
    ]);
    assert.equal(lockout.page, "/index.html");
    await shell.waitForReport("done", 30000);
  } finally {
    await shell.stop();
  }
});
