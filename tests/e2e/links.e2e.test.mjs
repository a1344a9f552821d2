// Links in the real window: those meant for a new window (or clicked with Ctrl or Shift) go to
// the desktop's default programs through the opener's page script; the desktop here is a
// private one whose default programs only record the address they get.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startXvfb, launchShell, makeProfile } from "./support/shell_harness.mjs";
import { MAKER_CONTACT_EMAIL, MAKER_MESSAGING_URL } from "../../frontend/js/core/app_settings.js";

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
  const types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/tel", "x-scheme-handler/file", "text/plain"];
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

async function readRecord(record, count) {
  const deadline = Date.now() + 15000;
  let opened = [];
  while (Date.now() < deadline) {
    opened = existsSync(record) ? readFileSync(record, "utf8").trim().split("\n").filter(Boolean) : [];
    if (opened.length >= count) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => setTimeout(r, 300)); // nothing more arrives
  return existsSync(record) ? readFileSync(record, "utf8").trim().split("\n").filter(Boolean) : [];
}

// The sign-up pages and their help videos are part of the program but built on their own; a
// link to one of them is only reported (not failed) until the file is in frontend/.
const SIGN_UP_FILES = ["/registro.html", "/verificar-correo.html"];
const isSignUpFile = (target) => SIGN_UP_FILES.includes(target) || target.startsWith("/videos/");

test("every link of the sign-in page, the panel, the sign-up pages and the public pages leads to a bundled page or to the system", async (t) => {
  const profile = makeProfile();
  const desktop = recordingDesktop(profile);
  const shell = launchShell({ display: xvfb.display, profile, page: "__e2e__/bundle_links.html", env: desktop.env });
  try {
    const result = await shell.waitForReport("links", 60000);
    for (const page of ["/index.html", "/panel.html", "/footer/funciones.html", "/footer/preguntasFrecuentes.html", "/footer/demo.html", "/instalarWeb.html", "/canvas.html"]) {
      assert.ok(result.pages.includes(page), `${page} was read from the bundle`);
    }
    const pending = (problem) => {
      const target = problem.href ? decodeURIComponent(new URL(problem.href, `https://x${problem.page}`).pathname) : problem.page;
      return isSignUpFile(target) && !existsSync(path.join("frontend", target.slice(1)));
    };
    for (const problem of result.problems.filter(pending)) {
      t.diagnostic(`not yet in the bundle: ${problem.href} (linked from ${problem.page})`);
    }
    assert.deepEqual(result.problems.filter((problem) => !pending(problem)), []);

    // Every page of the site, in the root or in footer/, carries the one footer, whose links
    // reach the same pages and contacts from either folder.
    for (const page of ["/index.html", "/panel.html", "/registro.html", "/verificar-correo.html", "/footer/funciones.html", "/footer/preguntasFrecuentes.html", "/footer/demo.html", "/instalarWeb.html", "/canvas.html"]) {
      if (!result.pages.includes(page)) continue; // a sign-up page not yet in the bundle, reported above
      const install = page === "/instalarWeb.html" ? ["/instalarWeb.html"] : [];
      assert.deepEqual(result.footers[page], {
        count: 1,
        markerLeft: false,
        targets: ["/footer/funciones.html", ...install, MAKER_MESSAGING_URL, `mailto:${MAKER_CONTACT_EMAIL}`, "/footer/preguntasFrecuentes.html"],
      }, page);
    }

    // The links that leave the program: the contact, the mail address and the product's site.
    const hrefs = result.clicked.map((entry) => entry.href).sort();
    assert.deepEqual(hrefs, ["https://kestrova.app/", "https://wa.me/5491100000000", "mailto:contacto@kestrova.app"]);
    assert.ok(result.clicked.every((entry) => entry.kept), "the web view keeps none of them");
    const opened = await readRecord(desktop.record, hrefs.length);
    assert.deepEqual([...opened].sort(), hrefs, "each one is opened by the system");

    // Inside the shell the install button exists but stays hidden, and no worker is registered.
    assert.deepEqual(result.install, { exists: true, hidden: true, registrations: 0 });
  } finally {
    await shell.stop();
  }
});

test("a help video the program holds is offered and plays inside the window; a missing one is not offered", async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/help_video.html" });
  try {
    assert.deepEqual(await shell.waitForReport("video", 30000), {
      offered: true,
      shown: true,
      missing: false,
      missingShown: false,
      open: true,
      source: "/__e2e__/help_video_clip.mp4",
      controls: true,
      stayed: true,
    });
  } finally {
    await shell.stop();
  }
});
