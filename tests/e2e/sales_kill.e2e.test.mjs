// The real shell killed (SIGKILL) while a desktop-offline page charges tickets back to back:
// after a restart on the same profile and the start-up upload, every ticket is all there (its
// sale, both items, its custom sale, its stock change) or not there at all.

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

test("a desktop-offline ticket survives a killed shell whole or not at all", async () => {
  const profile = makeProfile();
  const charging = launchShell({ display: xvfb.display, profile, page: "__e2e__/sales_kill.html?phase=charge" });
  try {
    await charging.waitForReport("charging", 60000);
    // Three tickets are stored; let more go through, then kill the process wherever it is.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    charging.child.kill("SIGKILL");
    await charging.exited;
  } finally {
    await charging.stop();
  }
  const checking = launchShell({ display: xvfb.display, profile, page: "__e2e__/sales_kill.html?phase=check" });
  try {
    const state = await checking.waitForReport("checked", 60000);
    console.log(`after the kill: ${JSON.stringify(state)}`);
    assert.ok(state.sales > 0, JSON.stringify(state));
    assert.deepEqual(
      {
        items: state.items,
        orphanItems: state.orphanItems,
        customSales: state.customSales,
        unlinkedCustomSales: state.unlinkedCustomSales,
        soldYerba: state.soldYerba,
        soldAzucar: state.soldAzucar,
        journalAfter: state.journalAfter,
      },
      {
        items: state.sales * 2,
        orphanItems: 0,
        customSales: state.sales,
        unlinkedCustomSales: 0,
        soldYerba: state.sales * 2,
        soldAzucar: state.sales,
        journalAfter: 0,
      },
      JSON.stringify(state),
    );
  } finally {
    await checking.stop();
  }
});
