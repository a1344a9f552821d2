// The real program killed (SIGKILL) the moment a restore's data commits: after a restart on the
// same profile the restored data is there and so is its record (the last restore's path and
// time, and the audit entry), since both are written in the restore's own transaction.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { launchShell, makeProfile, startXvfb } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

test("a restore killed right after its data committed keeps its record", { timeout: 150000 }, async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-restore-kill-"));
  const profile = makeProfile();
  try {
    const first = launchShell({ display: xvfb.display, profile, page: `__e2e__/restore_kill.html?phase=restore&folder=${encodeURIComponent(folder)}` });
    let exported;
    try {
      exported = await first.waitForReport("exported", 60000);
      await first.waitForReport("committed", 60000);
      first.child.kill("SIGKILL");
      await first.exited;
    } finally {
      await first.stop();
    }
    const second = launchShell({ display: xvfb.display, profile, page: "__e2e__/restore_kill.html?phase=check" });
    try {
      const checked = await second.waitForReport("checked", 60000);
      assert.deepEqual(checked.stock, { own_p1: 10, own_p2: 4 });
      assert.equal(checked.settings?.lastRestorePath, exported.path, JSON.stringify(checked.settings));
      assert.ok(checked.settings.lastRestoreAt > 0);
      assert.equal(checked.restoredAudit.length, 1, JSON.stringify(checked.restoredAudit));
      assert.equal(checked.restoredAudit[0].businessId, "biz_shell");
      assert.equal(checked.restoredAudit[0].details.backupPath, exported.path);
    } finally {
      await second.stop();
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
