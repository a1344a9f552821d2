// Portable backups in the real program under Xvfb: two exports in the same second into the
// remembered folder become two real files, the second under the next free name, the first
// written in several pieces; an export given up half-way leaves no file; after the day's
// changes the file picked in the system's file dialog (the one written in pieces) restores the
// business's rows as exported, and the other business on the computer keeps its own changes.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { buildDir, launchShell, startXvfb } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

function x(command, args) {
  const result = spawnSync(command, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: "utf8" });
  assert.equal(result.status, 0, `${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The dialog opens at the remembered folder, where the first backup is the first row: a click
// on it and on the accept button (typed paths race with the location bar's completion).
async function answerFileDialog(title) {
  const window = x("xdotool", ["search", "--sync", "--onlyvisible", "--name", title]).trim().split("\n")[0];
  const geometry = x("xdotool", ["getwindowgeometry", "--shell", window]);
  const value = (key) => Number(geometry.match(new RegExp(`^${key}=(-?\\d+)`, "m"))[1]);
  const left = value("X");
  const top = value("Y");
  const right = left + value("WIDTH");
  const bottom = top + value("HEIGHT");
  const rowDrawn = () => {
    const region = `300x18+${Math.max(0, left + 160)}+${Math.max(0, top + 77)}`;
    const spread = x("import", ["-window", "root", "-crop", region, "-format", "%[fx:standard_deviation]", "info:"]);
    return Number(spread) > 0.02;
  };
  for (let tries = 0; tries < 50 && !rowDrawn(); tries += 1) await pause(200);
  await pause(300);
  x("xdotool", ["mousemove", String(left + 400), String(top + 86), "click", "1"]);
  await pause(500);
  x("xdotool", ["mousemove", String(right - 65), String(bottom - 24), "click", "1"]);
  for (let tries = 0; tries < 20; tries += 1) {
    await pause(300);
    const open = spawnSync("xdotool", ["search", "--onlyvisible", "--name", title], {
      env: { ...process.env, DISPLAY: xvfb.display },
      encoding: "utf8",
    });
    if (open.status !== 0 || !open.stdout.trim()) return;
  }
  x("import", ["-window", "root", path.join(buildDir, "backup-dialog-left-open.png")]);
  throw new Error("the file dialog stayed open");
}

const byId = (rows) => [...rows].sort((a, b) => String(a.id).localeCompare(String(b.id)));

test("export to real files and restore from the one picked in the file dialog", { timeout: 180000 }, async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-backups-"));
  const shell = launchShell({ display: xvfb.display, page: `__e2e__/backup_flow.html?folder=${encodeURIComponent(folder)}` });
  try {
    const exported = await shell.waitForReport("exported", 90000);
    // The export given up half-way left nothing, not even a hidden temporary copy.
    assert.deepEqual(exported.aborted, { message: "export abandonado" });
    const files = readdirSync(folder).sort();
    assert.equal(files.length, 2, `files: ${files}`);
    assert.ok(exported.firstPieces > 2, `the first export crossed in ${exported.firstPieces} pieces`);
    assert.equal(exported.first, path.join(folder, files[0]));
    assert.match(files[0], /^kestrova_almacen_central_manual_export_\d{8}_\d{6}\.json$/);
    // Same second: the next free name; a later second: its own stamp. Either way, two files.
    const sameSecond = exported.second === exported.first.replace(/\.json$/, "_2.json");
    assert.ok(sameSecond || exported.second !== exported.first, exported.second);
    console.log(`second export: ${path.basename(exported.second)} (same second: ${sameSecond})`);
    const text = readFileSync(exported.first, "utf8");
    const document = JSON.parse(text);
    assert.equal(document.metadata.businessId, "biz_shell");
    assert.doesNotMatch(text, /biz_other/);
    assert.deepEqual(document.data.products.items.map((item) => item.recordId), ["own_p1", "own_p2"]);

    const { changed } = await shell.waitForReport("pick-file", 30000);
    assert.equal(changed.products.some((row) => row.id === "own_p1"), false);
    await answerFileDialog("Elegir backup de Kestrova");
    const restored = await shell.waitForReport("restored", 60000);
    assert.equal(restored.result.ok, true);
    assert.equal(restored.result.backupPath, exported.first);
    assert.equal(restored.settings.lastRestorePath, exported.first);
    const expected = structuredClone(exported.exported);
    expected.sales.push({ id: "other_s2", kioscoId: "biz_other", total: 7 });
    for (const [name, rows] of Object.entries(expected)) {
      assert.deepEqual(byId(restored.after[name]), byId(rows), name);
    }
  } finally {
    await shell.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
