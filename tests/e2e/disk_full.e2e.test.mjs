// The real program with its data folder on a small tmpfs (mounting needs root): filled to 0 bytes
// while it runs, then freed. Every operation either failed aloud with the disk sentence or is
// there after a start with space, and the money figures agree. Then three starts on the full disk,
// each followed by a start with space: the panel opens in the desktop-offline mode and the open
// box keeps its start cash.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync, writeSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { launchShell, makeProfile, startXvfb } from "./support/shell_harness.mjs";

const DISK_SENTENCE = /el disco (de esta computadora )?(esta|este|puede estar) lleno/i;
const canMount = typeof process.getuid === "function" && process.getuid() === 0;

let xvfb;
before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 820 });
});
after(async () => {
  await xvfb?.stop();
});

function mountSmallDisk(folder) {
  const result = spawnSync("mount", ["-t", "tmpfs", "-o", "size=64m", "tmpfs", folder], { encoding: "utf8" });
  assert.equal(result.status, 0, `mount: ${result.stderr}`);
}

function unmount(folder) {
  spawnSync("umount", ["-l", folder], { encoding: "utf8" });
}

// Writes a file until the file system has not one byte left.
function fill(folder) {
  const fd = openSync(path.join(folder, "relleno"), "a");
  const chunk = Buffer.alloc(1 << 20, 7);
  let size = chunk.length;
  try {
    for (;;) {
      try {
        writeSync(fd, chunk, 0, size);
      } catch (error) {
        if (error.code !== "ENOSPC") throw error;
        if (size === 1) break;
        size = Math.max(1, size >> 1);
      }
    }
  } finally {
    closeSync(fd);
  }
}

function free(folder) {
  rmSync(path.join(folder, "relleno"), { force: true });
}

// Runs one phase of the page to its report, then ends the program.
async function runPhase(profile, query, reportName, { during } = {}) {
  const shell = launchShell({ display: xvfb.display, profile, page: `__e2e__/disk_full.html?${query}` });
  try {
    if (during) return await during(shell);
    return await shell.waitForReport(reportName, 90000);
  } finally {
    await shell.stop();
  }
}

function failedAloud(name, result) {
  assert.match(result.error, DISK_SENTENCE, `${name}: ${JSON.stringify(result)}`);
}

test("a full disk while the program runs and at its start: nothing claimed is lost, nothing refused is stored", { skip: !canMount && "mounting a tmpfs needs root" }, async () => {
  const profile = makeProfile();
  const data = profile.env.XDG_DATA_HOME;
  const markers = path.join(profile.root, "home", "markers");
  mkdirSync(markers, { recursive: true });
  const backups = path.join(profile.root, "home", "backups");
  mkdirSync(backups, { recursive: true });
  const mark = (name) => writeFileSync(path.join(markers, name), "ok");
  mountSmallDisk(data);
  try {
    // A day on a disk that fills while the program runs.
    const acted = await runPhase(profile, `phase=run&markers=${encodeURIComponent(markers)}&backups=${encodeURIComponent(backups)}`, "acted", {
      during: async (shell) => {
        const prepared = await shell.waitForReport("prepared", 90000);
        assert.equal(prepared.printerBefore.ok, true, JSON.stringify(prepared));
        fill(data);
        mark("full-1");
        const { open } = await shell.waitForReport("opened", 90000);
        if (!open.ok) failedAloud("open", open);
        free(data);
        mark("space-1");
        const { reopen } = await shell.waitForReport("reopened", 90000);
        assert.equal(reopen.ok, true, JSON.stringify(reopen));
        fill(data);
        mark("full-2");
        const results = await shell.waitForReport("acted", 90000);
        free(data);
        return { open, ...results };
      },
    });
    console.log(`on the full disk: ${JSON.stringify(acted)}`);
    const { backup, ...operations } = acted;
    for (const [name, result] of Object.entries(operations)) {
      if (!result.ok) failedAloud(name, result);
    }
    // The backup's file went to another disk whole: the export says it is saved, and when the
    // data disk refused the record of its date, says that too.
    assert.equal(backup.ok, true, JSON.stringify(backup));
    assert.deepEqual(readdirSync(backups), [path.basename(backup.path)]);
    assert.deepEqual(JSON.parse(readFileSync(backup.path, "utf8")).metadata.sections, ["sales", "cash"]);
    if (backup.notRecorded) assert.match(backup.notRecorded, /se guardo completo/);

    const after = await runPhase(profile, "phase=check", "checked");
    console.log(`after a start with space: ${JSON.stringify(after)}`);
    assert.equal(after.panel.ready, true, JSON.stringify(after.panel));
    assert.equal(after.runtimeMode, "desktop_offline");
    assert.equal(after.printerBusinessName, acted.printer.ok ? "Kiosco Lleno" : "Kiosco Antes");
    const start = acted.change.ok ? 6000 : 5000;
    const sold = acted.sale.ok ? 200 : 0;
    const taken = acted.withdrawal.ok ? 100 : 0;
    assert.equal(after.stock, acted.sale.ok ? 48 : 50);
    assert.equal(after.movements.length, acted.withdrawal.ok ? 1 : 0);
    if (acted.close.ok) {
      assert.equal(after.box.active, false, JSON.stringify(after.box));
      assert.deepEqual(after.sales, []);
      assert.equal(after.closures.length, 1);
      const [closure] = after.closures;
      assert.deepEqual([closure.inicioCaja, closure.efectivoVentas, closure.retirosCaja], [start, sold, taken]);
    } else {
      assert.deepEqual(after.closures, []);
      assert.deepEqual(
        { active: after.box.active, inicioCaja: after.box.inicioCaja, retiros: after.box.retirosCajaAcumulados },
        { active: true, inicioCaja: start, retiros: taken },
      );
      assert.equal(after.sales.length, acted.sale.ok ? 1 : 0);
      assert.deepEqual(
        [after.summary.startCashAmount, after.summary.withdrawalsAmount, after.summary.expectedCashAmount],
        [start, taken, start + sold - taken],
      );
    }

    // Starts on the full disk, each followed by a start with space.
    const opened = await runPhase(profile, "phase=openbox", "boxOpen");
    assert.equal(opened.ok, true, JSON.stringify(opened));
    for (let run = 1; run <= 3; run += 1) {
      fill(data);
      let onFull;
      try {
        onFull = await runPhase(profile, "phase=panel", "panel");
      } finally {
        free(data);
      }
      console.log(`start ${run} on the full disk: ${JSON.stringify(onFull)}`);
      assert.equal(onFull.path.endsWith("/index.html"), false, JSON.stringify(onFull));
      if (!onFull.ready) assert.match(onFull.overlay, DISK_SENTENCE);
      const withSpace = await runPhase(profile, "phase=panel", "panel");
      console.log(`start ${run} with space: ${JSON.stringify(withSpace)}`);
      assert.equal(withSpace.ready, true, JSON.stringify(withSpace));
      assert.equal(withSpace.path, "/panel.html");
      assert.equal(withSpace.runtimeMode, "desktop_offline");
      assert.deepEqual([withSpace.box.active, withSpace.box.inicioCaja, withSpace.startCashAmount], [true, 10000, 10000]);
    }
  } finally {
    free(data);
    unmount(data);
    rmSync(profile.root, { recursive: true, force: true });
  }
});
