// The panel controller: the second script of the panel page. It creates the keyboard-wedge
// detector, loads the screens (each registers its operations with the panel's seam when it is
// imported) and starts the session. The operations that other modules use are re-exported
// here; screens should import them from their own modules (panel_startup, panel_navigation,
// panel_access, panel_format, panel_state) to keep their imports free of the start.

import { wireBarcodeLabelOverlay } from "./barcode-generator.js";
import { createKeyboardScanner } from "./keyboard_scanner.js";
import {
  focusBarcodeInputIfDesktop,
  routeKeyboardScan,
  setupDeviceSpecificUI,
  syncNewEntityTab,
  wireEvents,
} from "./panel_navigation.js";
import { registerPanelScreens } from "./panel_screens.js";
import { panelState } from "./panel_state.js";
import { setStartupNavigation, startPanel } from "./panel_startup.js";
import { closeBarcodeLabelOverlay } from "./barcode-generator.js";
import "./product_catalog_panel.js";
import "./panel_notices.js";
import "./products_panel.js";
import "./printer_section.js";
import "./desktop_updates_screen.js";
import "./stock_screen.js";
import "./add_product_screen.js";
import "./admin_catalog_import_screen.js";
import "./sale_screen.js";
import "./panel_employees.js";
import "./panel_config.js";
import "./offline_backup_panel.js";
import "./shifts.js";
import "./sales.js";
import "./cash.js";
import "./cash_actions.js";
import "./cash_screen.js";
import "./cash_detail_overlays.js";
import "./sale_checkout.js";
import "./product_cloud_sync.js";
import "./product_sync_screens.js";
import "./sync_center.js";
import "./promotions_screen.js";
import "./metrics_screen.js";
import "./fiado_collection_dialog.js";
import "./fiado_clients_screen.js";
import "./chat.js";
import "./support/atlas-refresh-listener.js";

// Screens. Each screen module registers its operations with registerPanelScreens.
registerPanelScreens({ closeBarcodeOptionsOverlay: closeBarcodeLabelOverlay });

export * from "./panel_access.js";
export * from "./panel_format.js";
export {
  getCurrentMode,
  setupDeviceSpecificUI,
  shouldEnableKeyboardScanner,
  switchMode,
  syncNewEntityTab,
  focusBarcodeInputIfDesktop,
  wireEvents,
} from "./panel_navigation.js";
export { stopAnyScanner } from "./panel_camera.js";
export {
  getLocalOnlyCloudFeatureMessage,
  getLocalOnlySyncUnavailableMessage,
  hideRuntimeLoadingOverlay,
  redirectToLogin,
  showRuntimeLoadingOverlay,
} from "./panel_startup.js";
export { panelState };

panelState.keyboardScanner = createKeyboardScanner((code) => routeKeyboardScan(code));
setStartupNavigation({ syncNewEntityTab, setupDeviceSpecificUI, focusBarcodeInputIfDesktop, wireEvents });
wireBarcodeLabelOverlay();
startPanel();
