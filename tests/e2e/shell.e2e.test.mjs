// The real program under Xvfb: window, asset protocol, injected bridge, dispatcher, single
// instance.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { startXvfb, launchShell, secondStart, windowTitles, screenshot, makeProfile, buildDir } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

test("a page calls commands through the injected object and gets answers and rejections", async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/bridge.html" });
  try {
    const runtime = await shell.waitForReport("runtime");
    assert.equal(runtime.isShellRuntime, true);
    assert.equal(runtime.protocol, "kestrova-app:");
    assert.match(runtime.userAgent, /KestrovaShell/);
    assert.equal(runtime.hasInternals, true);
    assert.equal(runtime.buildCoherent, "true");

    assert.deepEqual(await shell.waitForReport("echo"), { ok: true, value: { a: 1, texto: "año ñandú", list: [1, null] } });
    assert.deepEqual(await shell.waitForReport("taskEcho"), { ok: true, value: { n: 42 } });

    // Names not in the table: the framework's own message, as plain text.
    const unknown = await shell.waitForReport("unknown");
    assert.equal(unknown.ok, false);
    assert.equal(unknown.isError, false);
    assert.equal(unknown.reason, "Command e2e_nope not found");
    assert.equal((await shell.waitForReport("wrongCase")).reason, "Command E2E_echo not found");

    // A missing key: one message naming key and command; the operation never ran.
    const missing = await shell.waitForReport("missingKey");
    assert.equal(missing.ok, false);
    assert.match(missing.reason, /'text'/);
    assert.match(missing.reason, /e2e_needs_text/);
    assert.equal((await shell.waitForReport("wrongType")).ok, false);
    assert.deepEqual(await shell.waitForReport("needsTextRuns"), { ok: true, value: 0 });
    assert.deepEqual(await shell.waitForReport("texts"), [true, true, true, true, true]);

    const refused = await shell.waitForReport("pluginRefused");
    assert.equal(refused.ok, false);
    assert.match(refused.reason, /not allowed/);

    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});

test("the program opens its titled window on the bundled panel; a second start hands over and exits 0", async () => {
  const profile = makeProfile();
  const shell = launchShell({ display: xvfb.display, profile });
  try {
    await waitFor(() => windowTitles(xvfb.display).includes("Kestrova Desktop v0.3.4"), 15000);
    // Give the page a moment to paint before the picture is taken.
    await new Promise((r) => setTimeout(r, 1500));
    const artifacts = path.join(buildDir, "test-artifacts");
    mkdirSync(artifacts, { recursive: true });
    screenshot(xvfb.display, path.join(artifacts, "shell-window.png"));

    // How long it takes is a figure of tests/bench/second_start_bench.mjs; the limit here only
    // stops a start that hangs.
    const second = secondStart({ display: xvfb.display, profile, args: ["--algo", "otro argumento"], timeoutMs: 60000 });
    assert.equal(second.code, 0, second.stderr);
    await shell.waitForLine((l) => l.includes("Segunda instancia recibida con 3 argumentos."), 5000);
    assert.equal(shell.child.exitCode, null, "the first instance keeps running");
    assert.equal(windowTitles(xvfb.display).filter((t) => t.startsWith("Kestrova Desktop")).length, 1);
    assert.match(shell.logText(), /Segunda instancia recibida/);
  } finally {
    await shell.stop();
  }
});

async function waitFor(predicate, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail("condition not met in time");
}
