// Links in the real window: those meant for a new window (or clicked with Ctrl or Shift) go to
// the desktop's default programs through the opener's page script; the desktop here is a
// private one whose default programs only record the address they get.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startXvfb, launchShell, makeProfile } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

function recordingDesktop(profile) {
  const record = path.join(profile.root, "opened.txt");
  const recorder = path.join(profile.root, "recorder.sh");
  writeFileSync(recorder, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`);
  chmodSync(recorder, 0o755);
  const applications = path.join(profile.env.XDG_DATA_HOME, "applications");
  mkdirSync(applications, { recursive: true });
  const types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/file", "text/plain"];
  writeFileSync(
    path.join(applications, "kestrova-test-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=${types.join(";")};\nNoDisplay=true\n`,
  );
  const config = path.join(profile.root, "config");
  mkdirSync(config, { recursive: true });
  writeFileSync(
    path.join(config, "mimeapps.list"),
    `[Default Applications]\n${types.map((type) => `${type}=kestrova-test-recorder.desktop`).join("\n")}\n`,
  );
  return { record, env: { XDG_CONFIG_HOME: config, XDG_DATA_DIRS: "/usr/share" } };
}

test("new-window and Ctrl links open with the system; other clicks stay in the web view", async () => {
  const profile = makeProfile();
  const desktop = recordingDesktop(profile);
  const shell = launchShell({ display: xvfb.display, profile, page: "__e2e__/links.html", env: desktop.env });
  try {
    const prevented = await shell.waitForReport("clicked", 30000);
    assert.deepEqual(prevented, {
      nuevaVentana: true,
      correo: true,
      sinCtrl: false,
      conCtrl: true,
      conAlt: false,
      botonMedio: false,
      cancelado: true, // by the page itself: nothing is opened for it
      archivo: false,
      mismaVentana: false,
    });
    const expected = ["https://kestrova.app/ayuda?tema=caja", "mailto:soporte@kestrova.app", "https://kestrova.app/ctrl"];
    const deadline = Date.now() + 10000;
    let opened = [];
    while (Date.now() < deadline) {
      opened = existsSync(desktop.record) ? readFileSync(desktop.record, "utf8").trim().split("\n") : [];
      if (opened.length >= expected.length) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => setTimeout(r, 300)); // nothing more arrives
    opened = readFileSync(desktop.record, "utf8").trim().split("\n");
    assert.deepEqual([...opened].sort(), [...expected].sort());
  } finally {
    await shell.stop();
  }
});
