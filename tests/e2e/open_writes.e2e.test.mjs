// Large writes in the real program under Xvfb: while four are open a fifth is refused and the
// four go on; an unfinished one's temporary copy is the user's alone, and it is gone once the
// program ends (SIGTERM), or, when the program was killed outright, once it starts again.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startXvfb, launchShell, makeProfile } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

const isTemp = (name) => name.startsWith(".kestrova-") && name.endsWith(".part");

// Runs the page until it holds one write open, and checks what it left so far.
async function holdOpenWrite(profile) {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-writes-"));
  const shell = launchShell({ display: xvfb.display, profile, page: `__e2e__/open_writes.html?folder=${encodeURIComponent(folder)}` });
  const fifth = await shell.waitForReport("fifth", 30000);
  assert.deepEqual(fifth, {
    refused: "No se pudo guardar el archivo: ya hay 4 archivos grandes guardandose; espere a que terminen y vuelva a intentarlo.",
  });
  await shell.waitForReport("holding", 30000);
  const names = readdirSync(folder).sort();
  const temps = names.filter(isTemp);
  assert.deepEqual(names.filter((name) => !isTemp(name)), ["f0.json", "f1.json", "f2.json"]);
  for (let i = 0; i < 3; i += 1) assert.deepEqual(JSON.parse(readFileSync(path.join(folder, `f${i}.json`), "utf8")), { parte: i });
  assert.equal(temps.length, 1, `temporary copies: ${temps}`);
  assert.equal(statSync(path.join(folder, temps[0])).mode & 0o777, 0o600);
  return { shell, folder };
}

test("a fifth write is refused; the unfinished one is removed when the program is told to end", { timeout: 90000 }, async () => {
  const { shell, folder } = await holdOpenWrite(makeProfile());
  shell.child.kill("SIGTERM");
  const ended = await shell.exited;
  assert.ok(ended.code === 143 || ended.signal === "SIGTERM", JSON.stringify(ended));
  assert.deepEqual(readdirSync(folder).sort(), ["f0.json", "f1.json", "f2.json"]);
});

test("the copy left by a killed program is removed when it starts again", { timeout: 90000 }, async () => {
  const profile = makeProfile();
  const { shell, folder } = await holdOpenWrite(profile);
  shell.child.kill("SIGKILL");
  await shell.exited;
  assert.equal(readdirSync(folder).filter(isTemp).length, 1);

  const again = launchShell({ display: xvfb.display, profile, page: "__e2e__/bridge.html" });
  try {
    await again.waitForReport("runtime", 30000);
    assert.deepEqual(readdirSync(folder).sort(), ["f0.json", "f1.json", "f2.json"]);
  } finally {
    await again.stop();
  }
});
