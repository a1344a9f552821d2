// Profiles for the benchmarks that time the program's starts.

import { cpSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { makeProfile } from "../../e2e/support/shell_harness.mjs";

// A profile whose web view keeps a steady caret: a blinking one would be a change on screen
// that no start made.
export function steadyCaretProfile() {
  const profile = makeProfile();
  mkdirSync(path.join(profile.env.HOME, ".config/gtk-3.0"), { recursive: true });
  writeFileSync(path.join(profile.env.HOME, ".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
  return profile;
}

// A fresh copy of a profile in a folder of its own, as the same person's next start finds it.
export function copyOfProfile(profile) {
  const root = mkdtempSync(path.join(tmpdir(), "kestrova-e2e-"));
  // Not the runtime folder: what a start leaves there (the single-instance socket) goes with the session.
  cpSync(profile.root, root, { recursive: true, filter: (source) => !source.startsWith(profile.env.XDG_RUNTIME_DIR + path.sep) });
  const moved = (value) => value.replace(profile.root, root);
  return { root, env: Object.fromEntries(Object.entries(profile.env).map(([key, value]) => [key, moved(value)])), logFile: moved(profile.logFile) };
}
