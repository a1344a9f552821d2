// Registers with the panel the catalogue operations of the business catalogue, the normalized
// product dictionary and the desktop-offline catalogue clean-ups.

import {
  getCategoriesForSession,
  syncNormalizedProductsForCurrentBusiness,
} from "./business_catalog.js";
import {
  runDesktopOfflineProductAliasCleanupV1,
  runDesktopOfflineProductCleanupV1,
} from "./desktop_offline_product_migration.js";
import { registerPanelScreens } from "../panel/panel_screens.js";

// The panel's start hands over its user record; the clean-ups take it as sessionLike.
registerPanelScreens({
  getCategoriesForSession: (session) => getCategoriesForSession(session),
  syncNormalizedProductsForCurrentBusiness: (options) => syncNormalizedProductsForCurrentBusiness(options),
  runDesktopOfflineProductCleanupV1: (sessionLike, { onProgress } = {}) => runDesktopOfflineProductCleanupV1({ sessionLike, onProgress }),
  runDesktopOfflineProductAliasCleanupV1: (sessionLike, { onProgress } = {}) => runDesktopOfflineProductAliasCleanupV1({ sessionLike, onProgress }),
});
