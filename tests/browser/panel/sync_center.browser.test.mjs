// A cloud owner's synchronisation state in real Chromium against the FAKE back end (its product
// callables, product feed and conflict resolution): the catalogue comes down with the panel's
// first synchronisation at its start and fills the stock list; two products changed on the device show in
// the status bar and the sync centre; the cloud moved both meanwhile, so the synchronisation
// started from the stock screen leaves two conflicts and the conflicts dialog opens by itself;
// the owner keeps the cloud's values for one and the device's for the other. Screenshots under
// build/test-artifacts/sync/. The steps and expectations are shared with the real shell's walk
// (tests/e2e/pages/product_sync_walk.js).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBrowserHarness } from "../harness.mjs";
import { artifactsDir } from "./support/artifacts.mjs";
import { fakeCloudSessionScript } from "./support/fake_cloud_session.mjs";
import { signInCloudOwner } from "./support/panel_walk.mjs";
import {
  EXPECTED_CUSTOM_ROW,
  EXPECTED_FIRST_CONFLICT,
  EXPECTED_OUTCOME,
  EXPECTED_PENDING_PILLS,
  SYNC_WALK_SCENARIO as SCENARIO,
  conflictShown,
  editOnDeviceWhileCloudMoves,
  installConflictResolution,
  resolutionOutcome,
  statusBar,
  syncCentre,
  waitForLocalCatalogue,
} from "../../e2e/pages/product_sync_walk.js";

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

test("cloud owner: pending changes in the bar and the sync centre, two conflicts resolved one each way", { timeout: 150000 }, async () => {
  const shots = artifactsDir("sync");
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  if (process.env.SYNC_DEBUG) page.on("console", (message) => console.log("[page]", message.text()));
  await signInCloudOwner(page, SCENARIO);

  // The fake product callables and feed live in this page and hold the catalogue, which the
  // panel's first synchronisation at its start brings down; the conflict resolution joins them.
  await page.evaluate(waitForLocalCatalogue, ["A1", "B2", "C3"]);
  await page.waitForFunction(() => document.querySelectorAll("#stock-table-body tr").length === 3);
  await page.evaluate(installConflictResolution);

  // The device changes A1 and B2 (kept for the next synchronisation) while the cloud moves both.
  await page.evaluate(editOnDeviceWhileCloudMoves);
  await page.waitForSelector("#global-sync-status-bar:not(.hidden)");
  const bar = await page.evaluate(statusBar);
  assert.deepEqual(bar.pills, EXPECTED_PENDING_PILLS);
  assert.equal(bar.className, "global-sync-status-bar has-warning");
  await page.screenshot({ path: path.join(shots, "status-bar-pending.png") });

  // The sync centre of the configuration screen shows the same.
  await page.click("#config-mode-btn");
  await page.click("#config-section-btn-sync");
  await page.waitForSelector("#config-section-sync:not(.hidden)");
  await page.waitForFunction(() => document.getElementById("sync-center-products-pending").textContent === "2");
  await page.waitForFunction(() => document.getElementById("sync-center-custom-pending").textContent === "1");
  const centre = await page.evaluate(syncCentre);
  assert.deepEqual(centre.customRow, EXPECTED_CUSTOM_ROW);
  assert.equal(centre.italicNodes, 0);
  assert.match(centre.lastSuccess, /^Ultima sincronizacion exitosa: /);
  await page.screenshot({ path: path.join(shots, "sync-centre-pending.png"), fullPage: true });

  // The synchronisation from the stock screen meets both conflicts; the dialog opens by itself.
  await page.click("#mode-stock");
  await page.waitForFunction(() => !document.getElementById("stock-panel").classList.contains("hidden"));
  await page.click("#sync-products-btn");
  await page.waitForSelector("#sync-conflicts-overlay:not(.hidden)", { timeout: 30000 });
  await page.waitForFunction(() => document.getElementById("sync-conflict-cloud-version").textContent === "2");
  await page.waitForFunction(() => document.getElementById("global-sync-conflicts-link").textContent === "Conflictos: 2");
  assert.equal(await page.textContent("#global-sync-products-pending"), "Productos: 2");
  const shown = await page.evaluate(conflictShown);
  assert.deepEqual(shown.fields, EXPECTED_FIRST_CONFLICT);
  assert.equal(shown.boldNodes, 0);
  await page.screenshot({ path: path.join(shots, "conflicts-dialog.png") });

  // Keep the cloud's values for A1.
  await page.click("#sync-conflict-keep-cloud-btn");
  await page.waitForFunction(() => document.getElementById("sync-conflict-position").textContent === "1 de 1");
  await page.waitForFunction(() => document.getElementById("sync-conflict-cloud-version").textContent === "2");
  assert.equal(await page.textContent("#sync-conflict-product-name"), "Azucar del local");
  await page.screenshot({ path: path.join(shots, "conflicts-dialog-second.png") });

  // Keep the device's values for B2.
  await page.click("#sync-conflict-keep-local-btn");
  await page.waitForSelector("#sync-conflicts-empty:not(.hidden)");
  assert.equal(await page.textContent("#sync-conflicts-empty"), "no hay conflictos para resolver manualmente");
  await page.screenshot({ path: path.join(shots, "conflicts-dialog-empty.png") });

  const after = await page.evaluate(resolutionOutcome);
  assert.deepEqual(after.local.A1, EXPECTED_OUTCOME.A1);
  assert.deepEqual(after.cloud.A1, EXPECTED_OUTCOME.A1);
  assert.deepEqual(after.local.B2, EXPECTED_OUTCOME.B2);
  assert.deepEqual(after.cloud.B2, EXPECTED_OUTCOME.B2);
  assert.ok(after.decisions.includes("A1:keep_cloud") && after.decisions.includes("B2:keep_local"), after.decisions.join());

  await page.click("#sync-conflicts-close-btn");
  await page.waitForSelector("#sync-conflicts-overlay.hidden", { state: "attached" });
  await page.waitForFunction(() => document.getElementById("global-sync-conflicts-link").textContent === "Conflictos: 0");
  assert.equal(await page.textContent("#global-sync-products-pending"), "Productos: 0");
  await page.waitForFunction(() => [...document.querySelectorAll("#stock-table-body tr")].some((row) => row.textContent.includes("Azucar del local")));
  await page.screenshot({ path: path.join(shots, "stock-after-conflicts.png") });
  await page.close();
});
