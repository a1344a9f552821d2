// The seam between the panel's start-up, navigation and input routing and the screens they
// call. Each screen module registers its operations here when it is imported (see panel.js);
// until a screen is registered its operations do nothing, so the panel starts and shows its
// sections whatever screens the build holds.

import { DEFAULT_PRODUCT_CATEGORIES } from "../core/config.js";

function hideElement(id) {
  return () => globalThis.document?.getElementById(id)?.classList.add("hidden");
}

const noop = () => undefined;

// Every operation the panel calls, with what it does while no screen provides it.
const DEFAULTS = {
  // Start-up, both paths.
  resolveInitialCashView: () => null,
  getCategoriesForSession: () => [...DEFAULT_PRODUCT_CATEGORIES],
  loadMetricsSectionPreferences: noop,
  hydrateTenantEmployeesCacheFromLocal: noop,
  syncPromotionFeatureAvailability: noop,
  initializeSalePricingControls: noop,
  syncFiadoAdminVisibility: noop,
  syncConfigSectionNavigation: noop,
  renderStockDetailEditCategoryOptions: noop,
  applyBusinessTypeSaleTypeVisibility: noop,
  updateProductSaleTypeControls: noop,
  initializeAddProductPricingTools: noop,
  updateStockDetailSaleTypeControls: noop,
  renderCashShiftEmployeesCards: noop,
  // Cloud start only.
  initializeProductSyncPresentation: noop,
  renderPrinterSection: noop,
  initializeMetricsPanelShell: noop,
  initializeCashClosuresMonthFilter: noop,
  updateStockBulkSaveButtonState: noop,
  initializeStockSummaryControls: noop,
  syncAddBarcodeSwitchState: noop,
  initSaleModeSwitch: noop,
  initializeEmployerPinCard: noop,
  initializeOfflineSyncBanner: noop,
  isModernProductSyncClient: () => true,
  getProductSyncUiFlags: () => ({ accessibleForceFullEnabled: false, detailedSummaryEnabled: false }),
  // Desktop-offline start only.
  runDesktopOfflineProductCleanupV1: () => ({ applied: false }),
  runDesktopOfflineProductAliasCleanupV1: () => ({ applied: false }),
  syncPendingCustomSales: () => ({ ok: true }),
  // Cloud background work and post-start refreshes.
  initializeDesktopUpdateRuntime: noop,
  runAutomaticDesktopUpdatesCheck: noop,
  initializeDesktopPdfDefaultDirectories: noop,
  renderLatestProductSyncSummary: noop,
  refreshGlobalSyncStatusBar: noop,
  syncNormalizedProductsForCurrentBusiness: () => ({ ok: true }),
  syncMyShiftStatusCache: noop,
  listProductsForCurrentKiosco: () => null,
  syncProductsFromCloudForCurrentKiosco: noop,
  hasLocalTenantEmployees: () => true,
  syncTenantEmployeesFromCloud: noop,
  refreshStock: noop,
  redrawStockFromLocalCatalog: noop,
  refreshCashPanel: noop,
  refreshAuditPanel: noop,
  refreshMetricsPanel: noop,
  initializeMetricsRuntimeConfig: noop,
  scheduleMetricsBackgroundSync: noop,
  // Cloud-synchronisation availability.
  refreshAdminCatalogImportAvailability: noop,
  hideOfflineSyncBanner: hideElement("offline-sync-banner"),
  // Navigation.
  refreshPromotionsUi: noop,
  focusSaleInput: noop,
  expandStockSummary: noop,
  focusStockSearch: () => globalThis.document?.getElementById("stock-search-input")?.focus({ preventScroll: true }),
  refreshConfigPanelSections: noop,
  // The configuration refresh redraws the printer and update sections (silently reloading the printers).
  refreshDesktopPrinterCatalog: noop,
  renderDesktopUpdatesSection: noop,
  refreshFiadoClientsAdminPanel: noop,
  // Sections that the configuration refresh redraws: the desktop-offline backup box (keeping
  // its feedback with { preserveFeedback: true }) and the sync centre.
  refreshOfflineBackupPanel: noop,
  refreshSyncCenterPanel: noop,
  closeStockDetail: hideElement("stock-detail-panel"),
  closeEmployeeEditOverlay: hideElement("employee-edit-overlay"),
  applyStockFilters: noop,
  isStockListLoaded: () => false,
  processSaleBarcode: noop,
  applySellModeUI: noop,
  // The sale screen's "Cobrar venta" (the checkout dialog) and "Consultar FIADOS" buttons.
  openSaleCheckout: noop,
  openFiadoClientsOverlay: noop,
  // The credit collection dialog ("Cobrar FIADO"), optionally with a client id or { clientId }.
  handleOpenCashFiadoOverlay: noop,
  // The sale detail overlay of the cash screen, for a sale record (the collection dialog's
  // "Ver detalle de la compra" of an open credit sale).
  openCashSaleDetail: noop,
  closeCashDetailOverlays: () => {
    hideElement("cash-closure-detail-overlay")();
    hideElement("cash-sale-detail-overlay")();
  },
  renderLoadedCashSnapshot: noop,
  handleOnline: noop,
  handleOffline: noop,
  handleWindowResize: noop,
  // Each screen's own listeners, bound once by the panel's wiring.
  wireScreenEvents: noop,
  // Overlay close operations (Escape and backdrop).
  closeSalePaymentOverlay: hideElement("sale-payment-overlay"),
  closeEmployeeShiftOverlay: hideElement("employee-shift-overlay"),
  closeCashFiadoOverlay: hideElement("cash-fiado-overlay"),
  closeFiadoClientDetailOverlay: hideElement("fiado-client-detail-overlay"),
  closeCashClosureDetailOverlay: hideElement("cash-closure-detail-overlay"),
  closeCashSaleDetailOverlay: hideElement("cash-sale-detail-overlay"),
  closeMetricsProductDetailOverlay: hideElement("metrics-product-detail-overlay"),
  closeBarcodeOptionsOverlay: hideElement("barcode-options-overlay"),
  closePdfResultOverlay: hideElement("pdf-result-overlay"),
  closeDesktopUpdatesLogsOverlay: hideElement("desktop-updates-logs-overlay"),
  closeDesktopUpdatePromptOverlay: hideElement("desktop-update-prompt-overlay"),
  isDesktopUpdatePromptLaterShown: () => false,
  closePromotionDeleteOverlay: hideElement("promotion-delete-overlay"),
  closeCashClosureDeleteOverlay: hideElement("cash-closure-delete-overlay"),
  closeSyncConflictsOverlay: hideElement("sync-conflicts-overlay"),
};

export const PANEL_SCREEN_OPERATIONS = Object.freeze(Object.keys(DEFAULTS));

export const panelScreens = { ...DEFAULTS };

const registered = new Set();

// Operations that several screens provide at once (each screen binds its own listeners, each
// follows the window's size): every registration is kept and they run in registration order.
const SHARED_OPERATIONS = new Set(["wireScreenEvents", "handleWindowResize", "handleOnline", "handleOffline"]);
const sharedHandlers = new Map();

function runShared(name) {
  return (...args) => {
    for (const handler of sharedHandlers.get(name) ?? []) {
      try {
        handler(...args);
      } catch (error) {
        console.warn(`Error en ${name}:`, error?.message ?? error);
      }
    }
  };
}

export function registerPanelScreens(operations) {
  for (const [name, operation] of Object.entries(operations ?? {})) {
    if (!(name in DEFAULTS)) {
      throw new Error(`Operacion de pantalla desconocida: ${name}`);
    }
    if (typeof operation !== "function") {
      throw new Error(`La operacion de pantalla ${name} debe ser una funcion.`);
    }
    if (SHARED_OPERATIONS.has(name)) {
      if (!sharedHandlers.has(name)) {
        sharedHandlers.set(name, []);
      }
      sharedHandlers.get(name).push(operation);
      panelScreens[name] = runShared(name);
    } else {
      panelScreens[name] = operation;
    }
    registered.add(name);
  }
}

export function isPanelScreenRegistered(name) {
  return registered.has(name);
}

// Tests put the seam back as it was.
export function resetPanelScreens() {
  Object.assign(panelScreens, DEFAULTS);
  registered.clear();
  sharedHandlers.clear();
}
