// The desktop-offline shop the cash module tests run (tests/shared/offline_shop.mjs), with the
// fake IndexedDB installed first so the fresh shop's deletion and sign-ins land in it.

import "fake-indexeddb/auto";
import { resetOfflineShop } from "../../shared/offline_shop.mjs";

export { TENANT, OWNER, ANA, resetOfflineShop } from "../../shared/offline_shop.mjs";

// The fresh shop on a device the desktop program runs in desktop-offline mode. The mode is stored
// once the shop is fresh, since the reset empties local storage.
export async function resetDesktopOfflineShop(cash, people) {
  await resetOfflineShop(cash, people);
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
}
