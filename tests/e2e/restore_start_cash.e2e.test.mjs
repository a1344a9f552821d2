// The restore's start cash in the real program: the owner's box opened with $10,000, sales and a
// withdrawal, a backup into a real file, then closes of boxes opened with $10,000, $0 and
// $3,000.25 and the file restored. The box comes back with the $10,000 a person entered (not
// the $13,000.25 the closures it removes add up to), the confirmation says so, and after a
// restart the close expects that start cash with the restored open records.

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

test("a restore gives the box the start cash it had at the backup, never the sum of the closures it removes", { timeout: 170000 }, async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-restore-start-"));
  const profile = makeProfile();
  try {
    const first = launchShell({ display: xvfb.display, profile, page: `__e2e__/restore_start_cash.html?phase=day&folder=${encodeURIComponent(folder)}` });
    let restored;
    try {
      restored = await first.waitForReport("restored", 90000);
    } finally {
      await first.stop();
    }
    // At the backup: $10,000, cash sales of $7,000.22 and $675.25, a $100 withdrawal.
    const atBackup = { active: true, start: 1000000, expected: 1757547, withdrawals: 10000 };
    assert.deepEqual(restored.atBackup, atBackup);
    assert.equal(restored.beforeRestore.active, false);
    assert.deepEqual(restored.confirmation, { openBoxes: "caja del empleador (inicio $10000.00, vuelve a abrirse)", todayRecords: "3 cierres de caja" });
    assert.deepEqual(restored.after, atBackup);

    const second = launchShell({ display: xvfb.display, profile, page: "__e2e__/restore_start_cash.html?phase=check" });
    try {
      const checked = await second.waitForReport("checked", 60000);
      assert.deepEqual(checked.afterRestart, atBackup);
      assert.deepEqual(checked.closure, { start: 1000000, handedOver: 1757547, withdrawals: 10000 });
      assert.equal(checked.afterClose.active, false);
    } finally {
      await second.stop();
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
