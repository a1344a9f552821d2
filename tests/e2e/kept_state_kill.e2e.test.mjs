// The real program killed right after a cash operation answered (SIGKILL at once, SIGTERM
// within a second), when the engine may not have written local storage to disk yet: after each
// restart the panel's cash screen shows what the operation committed (start cash, expected cash,
// withdrawals) and the box's rows are the committed ones. Each start checks the last kill and
// runs the next operation, so a whole day of kills is one chain of starts. A restore of a backup
// exported with the box open leaves the box open with its start cash and the figures of the
// backup. Then an older copy of the local storage files is put back:
// the screen shows the database's state.

import assert from "node:assert/strict";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";

import { launchShell, makeProfile } from "./support/shell_harness.mjs";
import { xvfbForFile } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

// [operation, amount]: a day of the owner's box and Ana's shift.
const DAY = [
  ["open", 4321],
  ["startCash", 5000],
  ["withdraw", 500],
  ["restore", 120],
  ["shiftStart", 800],
  ["shiftEnd", 0],
  ["close", 0],
];
const RUNS = 3;

// Every "localstorage" folder of the web view's data under the profile.
function localStorageFolders(root) {
  const found = [];
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const full = path.join(folder, name);
      if (!statSync(full).isDirectory()) continue;
      if (name.toLowerCase() === "localstorage") found.push(full);
      else walk(full);
    }
  };
  walk(root);
  return found;
}

const backupFolder = mkdtempSync(path.join(tmpdir(), "kestrova-kept-kill-"));

function start(profile, query) {
  const page = `__e2e__/kept_state_kill.html?${query}&folder=${encodeURIComponent(backupFolder)}`;
  return launchShell({ display: xvfb.display, profile, page });
}

async function stopCleanly(shell) {
  shell.child.kill("SIGTERM");
  await shell.exited;
}

// The program and every process it started (the engine's web and storage processes), as a
// crash or a shutdown meets them all at once.
function processTree(pid) {
  const parentOf = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parentOf.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const tree = [pid];
  for (let index = 0; index < tree.length; index += 1) {
    for (const [child, parent] of parentOf) if (parent === tree[index]) tree.push(child);
  }
  return tree;
}

// Kills the program the way `signal` says once the operation answered: SIGKILL at once, SIGTERM
// after a pause under a second.
async function kill(shell, signal, pauseMs) {
  if (signal === "SIGTERM") await new Promise((resolve) => setTimeout(resolve, pauseMs));
  for (const pid of processTree(shell.child.pid)) {
    try {
      process.kill(pid, signal);
    } catch {
      // Already gone.
    }
  }
  await shell.exited;
}

test("killed right after each cash operation answered, the restarted program shows what it committed; an older copy of local storage shows the database's state", { timeout: 1150000 }, async () => {
  const profile = makeProfile();
  const failures = [];
  let committed = null;
  let setup = true;
  const check = (screen, what) => {
    if (committed && (JSON.stringify(screen.figures) !== JSON.stringify(committed.figures) || JSON.stringify(screen.rows) !== JSON.stringify(committed.rows))) {
      failures.push(`${what}: screen ${JSON.stringify(screen.figures)} rows ${JSON.stringify(screen.rows)}; committed ${JSON.stringify(committed.figures)} rows ${JSON.stringify(committed.rows)}`);
    }
  };
  let last = "the first start";
  for (let run = 0; run < RUNS; run += 1) {
    for (const [signalIndex, signal] of ["SIGKILL", "SIGTERM"].entries()) {
      for (const [step, [op, amount]] of DAY.entries()) {
        const pauseMs = (137 * (run * 13 + signalIndex * 7 + step)) % 900;
        const shell = start(profile, `${setup ? "setup=1&" : ""}op=${op}&amount=${amount + run}`);
        setup = false;
        try {
          check(await shell.waitForReport("screen", 60000), `after ${last}`);
          const answered = await shell.waitForReport("answered", 60000);
          await kill(shell, signal, pauseMs);
          assert.equal(answered.ok, true, `${op}: ${answered.error}`);
          if (JSON.stringify(answered.shown) !== JSON.stringify(answered.rows)) {
            failures.push(`${op} (${signal}, run ${run + 1}) shows ${JSON.stringify(answered.shown)} where the rows hold ${JSON.stringify(answered.rows)}`);
          }
          if (op === "restore") {
            const box = JSON.parse(answered.rows[0] ?? "{}");
            if (JSON.stringify(answered.figures) !== JSON.stringify(answered.atBackup) || box.ownerCashboxActive !== true || box.ownerCashboxStartAmount !== 5000 + run) {
              failures.push(`the restore (${signal}, run ${run + 1}) committed ${JSON.stringify(answered.figures)} with the box ${JSON.stringify(box)}; the backup held ${JSON.stringify(answered.atBackup)} with the box open at ${5000 + run}`);
            }
          }
          committed = answered;
          last = `${signal}${signal === "SIGTERM" ? ` ${pauseMs} ms` : ""} after ${op} (run ${run + 1})`;
        } finally {
          await shell.stop();
        }
      }
    }
  }

  // Runs an operation and stops the program cleanly once the engine had time to write local
  // storage.
  const cleanly = async (op, amount) => {
    const shell = start(profile, `op=${op}&amount=${amount}`);
    try {
      check(await shell.waitForReport("screen", 60000), `after ${last}`);
      committed = await shell.waitForReport("answered", 60000);
      assert.equal(committed.ok, true, `${op}: ${committed.error}`);
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await stopCleanly(shell);
      last = `a clean stop after ${op}`;
    } finally {
      await shell.stop();
    }
  };
  // The older copy: the files with the owner's box open with $5,000 and Ana's shift with $800.
  await cleanly("open", 5000);
  await cleanly("shiftStart", 800);
  const folders = localStorageFolders(profile.root);
  assert.ok(folders.length > 0, "the web view keeps local storage under the profile");
  const copies = folders.map((folder) => [folder, `${folder}.older`]);
  for (const [folder, copy] of copies) cpSync(folder, copy, { recursive: true });
  // Both closed, then another box opened with $2,500.
  await cleanly("shiftEnd", 0);
  await cleanly("close", 0);
  await cleanly("open", 2500);
  for (const [folder, copy] of copies) {
    rmSync(folder, { recursive: true, force: true });
    cpSync(copy, folder, { recursive: true });
  }
  const afterCopy = start(profile, "");
  try {
    check(await afterCopy.waitForReport("screen", 60000), "after an older copy of local storage was put back");
  } finally {
    await afterCopy.stop();
  }
  rmSync(backupFolder, { recursive: true, force: true });
  assert.deepEqual(failures, []);
});
