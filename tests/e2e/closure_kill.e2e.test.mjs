// The real shell killed (SIGKILL) in the middle of a desktop-offline cash close: after a restart
// on the same profile each seller has its closure with all its sales gone, or no closure and all
// its sales (the whole day closes in one transaction, so all sellers or none); the close run
// again then counts every sale of the day exactly once.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launchShell, makeProfile, startXvfb } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

async function run(profile, phase, reportName, body) {
  const shell = launchShell({ display: xvfb.display, profile, page: `__e2e__/closure_kill.html?phase=${phase}` });
  try {
    return await body(shell);
  } finally {
    await shell.stop();
  }
}

// Kill points after the close began; the log shows how many sellers each cut had closed.
const KILL_AFTER_MS = [250, 600, 1600];

async function killMidClose(killAfterMs) {
  const profile = makeProfile();
  const seeded = await run(profile, "seed", "seeded", (shell) => shell.waitForReport("seeded", 60000));
  assert.equal(seeded.opened && seeded.taken, true, JSON.stringify(seeded));
  let finishedBeforeKill = false;
  await run(profile, "close", "closing", async (shell) => {
    await shell.waitForReport("closing", 60000);
    // Kill wherever the close is: between or inside the sellers' writes.
    await new Promise((resolve) => setTimeout(resolve, killAfterMs));
    shell.child.kill("SIGKILL");
    await shell.exited;
  });
  const checked = await run(profile, "check", "checked", (shell) => shell.waitForReport("checked", 60000));
  console.log(`killed ${killAfterMs} ms into the close: ${checked.afterKill.closures} of 6 sellers closed; retry: ${JSON.stringify(checked.retried)}`);
  const { afterKill, afterRetry } = checked;
  finishedBeforeKill = afterKill.openSales === 0;
  for (const [name, snapshot] of [["after the kill", afterKill], ["after the retry", afterRetry]]) {
    assert.deepEqual(snapshot.brokenSellers, [], `${name}: ${JSON.stringify(snapshot)}`);
    assert.equal(snapshot.orphanItems, 0, name);
    assert.equal(snapshot.countedCents, seeded.soldCents, `${name}: every sale counted once`);
    assert.equal(snapshot.distinctClosureSellers, snapshot.closures, `${name}: one closure per seller`);
    assert.equal(snapshot.distinctClosureKeys, snapshot.closures, name);
    assert.ok(snapshot.startCents === 0 || snapshot.startCents === 100000, `${name}: start cash at most once`);
    assert.ok(snapshot.withdrawalCents === 0 || snapshot.withdrawalCents === 12345, `${name}: withdrawal at most once`);
  }
  if (!finishedBeforeKill) {
    assert.equal(checked.retried.ok, true, JSON.stringify(checked.retried));
  }
  assert.equal(afterRetry.openSales, 0);
  assert.equal(afterRetry.closures, 6);
  assert.equal(afterRetry.withdrawalCents, 12345);
  assert.equal(afterRetry.openMovements, 0);
}

test("a desktop-offline close survives a killed shell seller by seller, and its retry counts each sale once", async () => {
  for (const killAfterMs of KILL_AFTER_MS) {
    await killMidClose(killAfterMs);
  }
});
