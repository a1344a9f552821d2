// The sign-in hand-off end to end: the real program under Xvfb, callback URLs arriving on its
// own command line and through second starts, and a page in its window polling them through
// the real bridge and dispatcher.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { startXvfb, launchShell, secondStart, makeProfile } from "./support/shell_harness.mjs";

const TOKENS = ["eyJ-id-SECRETO", "ya29-acceso-SECRETO"];
const startupUrl = "kestrova://auth/google?status=ok&state=arranque&id_token=eyJ-id-SECRETO";
const secondUrl =
  "kestrova://auth/google?status=ok&state=segunda&id_token=eyJ-id-SECRETO&access_token=ya29-acceso-SECRETO&email=duenio%40kiosco.com.ar";
const secondShown = "kestrova://auth/google?status=ok&state=segunda&email=duenio%40kiosco.com.ar";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

function xdotool(display, ...args) {
  const result = spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  return (result.stdout || "").trim();
}

function mapState(display, windowId) {
  const result = spawnSync("xwininfo", ["-id", windowId], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  return /Map State: (\w+)/.exec(result.stdout || "")?.[1];
}

async function waitFor(predicate, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what}: not in time`);
}

test("callbacks from the command line and from second starts reach the polling page, tokens stay out of the log", async () => {
  const profile = makeProfile();
  const shell = launchShell({
    display: xvfb.display,
    profile,
    page: "__e2e__/auth_callback.html",
    args: [startupUrl, "--otro-argumento"],
  });
  try {
    await shell.waitForReport("ready", 30000);
    // Start-up collection: only the callback is queued, exactly as it arrived.
    assert.deepEqual(await shell.waitForReport("first", 10000), { url: startupUrl });

    await waitFor(() => xdotool(xvfb.display, "search", "--name", "^Kestrova Desktop v0.3.4$") !== "", 10000, "window title");
    const windowId = xdotool(xvfb.display, "search", "--name", "^Kestrova Desktop v0.3.4$").split("\n")[0];
    xdotool(xvfb.display, "windowunmap", "--sync", windowId);
    assert.equal(mapState(xvfb.display, windowId), "IsUnMapped");

    // A second start without a callback changes nothing visible.
    const quiet = secondStart({ display: xvfb.display, profile, args: ["--algo"] });
    assert.equal(quiet.code, 0, quiet.stderr);
    await shell.waitForLine((l) => l.includes("Segunda instancia recibida con 2 argumentos."), 5000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(mapState(xvfb.display, windowId), "IsUnMapped");

    // A callback and an unrelated argument: the second start ends with 0, the window comes
    // forward and the page receives exactly that URL.
    const handed = secondStart({ display: xvfb.display, profile, args: [secondUrl, "--minimizado"] });
    assert.equal(handed.code, 0, handed.stderr);
    assert.deepEqual(await shell.waitForReport("second", 10000), { url: secondUrl });
    await waitFor(() => mapState(xvfb.display, windowId) === "IsViewable", 5000, "window shown again");
    assert.equal(xdotool(xvfb.display, "getwindowfocus"), windowId);

    // The page's own wait skips another attempt's callback and takes its own.
    secondStart({ display: xvfb.display, profile, args: ["kestrova://auth/google?status=ok&state=otra&id_token=x"] });
    secondStart({
      display: xvfb.display,
      profile,
      args: ["kestrova://auth/google?status=error&state=e2e-espera&code=auth%2Fuser-disabled&message=La+cuenta+Google+esta+deshabilitada."],
    });
    const record = await shell.waitForReport("waited", 15000);
    assert.deepEqual(record, {
      ok: true,
      status: "error",
      state: "e2e-espera",
      idToken: "",
      accessToken: "",
      email: "",
      code: "auth/user-disabled",
      error: "La cuenta Google esta deshabilitada.",
    });
    await shell.waitForReport("done", 5000);

    const log = shell.logText();
    assert.match(log, /\[DesktopAuth\] Se detectaron callbacks desktop al iniciar la app: \["kestrova:\/\/auth\/google\?status=ok&state=arranque"\]/);
    assert.ok(log.includes(`[DesktopAuth] Callback desktop recibido por instancia activa: ${secondShown}`), log);
    assert.ok(log.includes(`[DesktopAuth] Callback desktop consumido por frontend: ${secondShown}`), log);
    for (const token of TOKENS) {
      assert.ok(!log.includes(token), `the log shows ${token}`);
      // The test page's own reports carry the URL on purpose; the program's records must not.
      const records = shell.lines.filter((line) => !line.startsWith("E2E-REPORT "));
      assert.ok(!records.some((line) => line.includes(token)), `standard output shows ${token}`);
    }
  } finally {
    await shell.stop();
  }
});
