// The panel reaches the business catalogue and the offline clean-ups through its seam: the
// start hands its user record over, and the clean-ups receive it as their sessionLike.
import assert from "node:assert/strict";
import { test } from "node:test";

import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { DB_NAME, DEFAULT_PRODUCT_CATEGORIES, STORES } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import { isPanelScreenRegistered, panelScreens } from "../../../frontend/js/panel/panel_screens.js";
import "../../../frontend/js/catalog/product_catalog_panel.js";

test("catalogue operations are registered and the clean-ups take the panel's user record", async () => {
  await deleteDatabase(DB_NAME);
  for (const name of [
    "getCategoriesForSession",
    "syncNormalizedProductsForCurrentBusiness",
    "runDesktopOfflineProductCleanupV1",
    "runDesktopOfflineProductAliasCleanupV1",
  ]) {
    assert.equal(isPanelScreenRegistered(name), true, name);
  }
  const user = { authMode: "desktop_offline", businessId: "b1", userId: "u1", businessTypeId: "kiosco", localOnly: true };
  await db.runLocalWriteTransaction([STORES.offlineBusiness, STORES.offlineSession, STORES.offlineUsers], (tx) => {
    tx.objectStore(STORES.offlineBusiness).put({ id: "active", businessId: "b1" });
    tx.objectStore(STORES.offlineSession).put({ id: "active", businessId: "b1", userId: "u1", authMode: "desktop_offline" });
    tx.objectStore(STORES.offlineUsers).put({ id: "u1", businessId: "b1", status: "active" });
  });
  assert.equal((await panelScreens.runDesktopOfflineProductCleanupV1(user)).applied, true);
  assert.equal((await panelScreens.runDesktopOfflineProductAliasCleanupV1(user)).applied, true);
  assert.equal((await panelScreens.runDesktopOfflineProductCleanupV1(user)).alreadyApplied, true);
  assert.deepEqual(await panelScreens.getCategoriesForSession(user), [...DEFAULT_PRODUCT_CATEGORIES]);
  assert.deepEqual(await panelScreens.syncNormalizedProductsForCurrentBusiness({ force: false }), { ok: false, error: "Sesion expirada." });
});
