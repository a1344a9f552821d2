// A cloud owner's product synchronisation in the real program under Xvfb, on the cloud test host
// whose bundle carries the FAKE cloud SDK and back end at the vendor's addresses: the stock list
// filled by the panel's first synchronisation at its start, two device edits in the status bar and
// the sync centre, the synchronisation started from the stock screen with its progress, and two
// conflicts resolved, one keeping the cloud's values and one the device's, checked in the local
// catalogue and in the fake cloud. The walk's steps and expectations are the Chromium walk's
// (tests/e2e/pages/product_sync_walk.js). Screenshots under build/test-artifacts/product-sync/.

import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { buildDir, launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";
import {
  EXPECTED_CUSTOM_ROW,
  EXPECTED_FIRST_CONFLICT,
  EXPECTED_OUTCOME,
  EXPECTED_PENDING_PILLS,
} from "./pages/product_sync_walk.js";

const xvfb = xvfbForFile();

test("cloud owner in the real shell: catalogue at the start, progress, status bar, sync centre, conflicts resolved both ways", { timeout: 200000 }, async () => {
  const artifacts = artifactsFolder("product-sync");
  const shell = launchShell({
    display: xvfb.display,
    page: "__e2e__/product_sync_flow.html",
    binary: path.join(buildDir, "kestrova-e2e-cloud-host"),
  });
  takeShots(shell, xvfb.display, artifacts, { mustSucceed: false });
  try {
    const walk = await shell.waitForReport("walk", 170000);
    assert.equal(walk.fakeSdk, true, "the panel runs on the fake cloud SDK of the test host");

    // The first synchronisation filled the catalogue and the list drawn at the start shows it.
    assert.deepEqual(walk.catalogue, ["A1", "B2", "C3"]);
    assert.equal(walk.startRows.length, 3, walk.startRows.join(" | "));
    assert.ok(walk.startRows.some((row) => row.includes("Yerba <b>suave</b>")), walk.startRows.join(" | "));

    assert.equal(walk.bar.hidden, false);
    assert.deepEqual(walk.bar.pills, EXPECTED_PENDING_PILLS);
    assert.equal(walk.bar.className, "global-sync-status-bar has-warning");

    assert.equal(walk.centre.productsPending, "2");
    assert.equal(walk.centre.customPending, "1");
    assert.deepEqual(walk.centre.customRow, EXPECTED_CUSTOM_ROW);
    assert.equal(walk.centre.italicNodes, 0);
    assert.match(walk.centre.lastSuccess, /^Ultima sincronizacion exitosa: /);

    // The run showed its progress on the floating button and ended with the conflicts' message.
    const { labels, busy, disabled, banner, toast } = walk.progress;
    assert.equal(labels[0], "Preparando...", labels.join(" > "));
    assert.ok(labels.includes("Subiendo cambios pendientes..."), labels.join(" > "));
    assert.equal(labels.at(-1), "Sincronizar", labels.join(" > "));
    assert.ok(busy && disabled, "the button busy and the stock screen's button disabled during the run");
    assert.ok(banner.includes("Preparando sincronizacion..."), banner.join(" > "));
    assert.match(toast, /^Hay 2 producto\(s\) con conflicto\./);

    assert.equal(walk.productsPendingDuringConflicts, "Productos: 2");
    assert.deepEqual(walk.firstConflict.fields, EXPECTED_FIRST_CONFLICT);
    assert.equal(walk.firstConflict.boldNodes, 0);
    assert.equal(walk.secondConflictName, "Azucar del local");
    assert.equal(walk.emptyText, "no hay conflictos para resolver manualmente");

    // A1 keeps the cloud's values, B2 the device's, on the device and in the cloud alike.
    assert.deepEqual(walk.outcome.local.A1, EXPECTED_OUTCOME.A1);
    assert.deepEqual(walk.outcome.cloud.A1, EXPECTED_OUTCOME.A1);
    assert.deepEqual(walk.outcome.local.B2, EXPECTED_OUTCOME.B2);
    assert.deepEqual(walk.outcome.cloud.B2, EXPECTED_OUTCOME.B2);
    assert.ok(walk.outcome.decisions.includes("A1:keep_cloud") && walk.outcome.decisions.includes("B2:keep_local"), walk.outcome.decisions.join());

    assert.equal(walk.productsPendingAfter, "Productos: 0");
    assert.ok(walk.endRows.some((row) => row.includes("Yerba <b>suave</b> de la nube")), walk.endRows.join(" | "));
  } finally {
    await shell.stop();
  }
});
