// The panel controller: the second script of the panel page. It creates the keyboard-wedge
// detector, loads the screens (each registers its operations with the panel's seam when it is
// imported) and starts the session. The operations that other modules use are re-exported
// here; screens should import them from their own modules (panel_startup, panel_navigation,
// panel_access, panel_format, panel_state) to keep their imports free of the start.

import { wireBarcodeLabelOverlay } from "./scanning/barcode-generator.js";
import { createKeyboardScanner } from "./scanning/keyboard_scanner.js";
import { installFieldMessages } from "./core/page/field_messages.js";
import { watchOverlaysForTooltips } from "./bridges/overlay_tooltips.js";
import {
  enterStartMode,
  focusBarcodeInputIfDesktop,
  routeKeyboardScan,
  setupDeviceSpecificUI,
  syncNewEntityTab,
  wireEvents,
} from "./panel/panel_navigation.js";
import { registerPanelScreens } from "./panel/panel_screens.js";
import { panelState } from "./panel/panel_state.js";
import { setStartupNavigation, startPanel } from "./panel/panel_startup.js";
import { closeBarcodeLabelOverlay } from "./scanning/barcode-generator.js";
import "./catalog/product_catalog_panel.js";
import "./panel/panel_notices.js";
import "./products/products_panel.js";
import "./printer/printer_section.js";
import "./updates/desktop_updates_screen.js";
import "./products/stock_screen.js";
import "./products/add_product_screen.js";
import "./products/admin_catalog_import_screen.js";
import "./sales/sale_screen.js";
import "./staff/panel_employees.js";
import "./config/panel_config.js";
import "./backup/offline_backup_panel.js";
import "./shifts/shifts.js";
import "./sales/sales.js";
import "./cash/cash.js";
import "./cash/cash_actions.js";
import "./cash/cash_screen.js";
import "./cash/cash_detail_overlays.js";
import "./sales/sale_checkout.js";
import "./product_sync/product_cloud_sync.js";
import "./product_sync/product_sync_screens.js";
import "./product_sync/sync_center.js";
import "./promotions/promotions_screen.js";
import "./metrics/metrics_screen.js";
import "./fiado/fiado_collection_dialog.js";
import "./fiado/fiado_clients_screen.js";
import "./chat.js";
import "./support/atlas-refresh-listener.js";

// Screens. Each screen module registers its operations with registerPanelScreens.
registerPanelScreens({ closeBarcodeOptionsOverlay: closeBarcodeLabelOverlay });

export * from "./panel/panel_access.js";
export * from "./panel/panel_format.js";
export {
  getCurrentMode,
  setupDeviceSpecificUI,
  shouldEnableKeyboardScanner,
  switchMode,
  syncNewEntityTab,
  focusBarcodeInputIfDesktop,
  wireEvents,
} from "./panel/panel_navigation.js";
export { stopAnyScanner } from "./panel/panel_camera.js";
export {
  getLocalOnlyCloudFeatureMessage,
  getLocalOnlySyncUnavailableMessage,
  hideRuntimeLoadingOverlay,
  redirectToLogin,
  showRuntimeLoadingOverlay,
} from "./panel/panel_startup.js";
export { panelState };

panelState.keyboardScanner = createKeyboardScanner((code) => routeKeyboardScan(code));
setStartupNavigation({ syncNewEntityTab, setupDeviceSpecificUI, focusBarcodeInputIfDesktop, wireEvents, enterStartMode });
wireBarcodeLabelOverlay();
installFieldMessages();
watchOverlaysForTooltips();
startPanel();
