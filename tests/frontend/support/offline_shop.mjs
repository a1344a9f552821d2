// The desktop-offline shop the cash module tests run (tests/shared/offline_shop.mjs), with the
// fake IndexedDB installed first so the fresh shop's deletion and sign-ins land in it.

import "fake-indexeddb/auto";

export { TENANT, OWNER, ANA, resetOfflineShop } from "../../shared/offline_shop.mjs";
