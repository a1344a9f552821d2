// The panel's traffic control: moving between the six modes and what each move stops,
// refreshes and focuses; the add screen's tabs; a changed permission reaching the open panel;
// where a keyboard-wedge code goes; the PC layout; overlays closing on Escape and backdrop;
// and the binding of every panel listener, once.

import { EMPLOYEE_PERMISSIONS_CHANGED_EVENT } from "../core/session/auth.js";
import { dom } from "../core/page/dom.js";
import {
  canCurrentSessionUseCloudSync,
  canCurrentUserCreateProducts,
  isCurrentUserOwner,
} from "./panel_access.js";
import { stopAnyScanner } from "./panel_camera.js";
import { panelScreens } from "./panel_screens.js";
import { panelState } from "./panel_state.js";
import { applyCloudSyncAvailability, handleLogout, handleTenantMessageButtonClick } from "./panel_startup.js";
import {
  PANEL_MODES,
  applyProductCreationAccess,
  applyProductFormAccess,
  getProductFormAccess,
  renderCurrentSale,
  setMode,
  setProductFeedbackError,
  setStockFeedback,
} from "./ui.js";

const SECTION_BY_MODE = {
  sell: "sellPanel",
  stock: "stockPanel",
  cash: "cashPanel",
  metrics: "metricsPanel",
  config: "configPanel",
};

function isShown(node) {
  return Boolean(node) && !node.classList.contains("hidden");
}

function logRejection(label) {
  return (error) => console.warn(label, error?.message ?? error);
}

export function getCurrentMode() {
  for (const mode of ["sell", "stock", "cash", "metrics", "config"]) {
    if (isShown(dom[SECTION_BY_MODE[mode]])) {
      return mode;
    }
  }
  return "add";
}

export function shouldEnableKeyboardScanner(mode) {
  if (mode === "sell") {
    return panelState.saleScannerMode === true;
  }
  return mode === "stock";
}

export function focusBarcodeInputIfDesktop() {
  const focus = () => dom.barcodeInput?.focus({ preventScroll: true });
  if (typeof globalThis.requestAnimationFrame === "function") {
    globalThis.requestAnimationFrame(focus);
  } else {
    setTimeout(focus, 0);
  }
}

// The screen the panel opens on is entered as a switch to it enters it: its reader routing on
// and, on the sale screen, its field holding the keyboard (an employee who may not create
// products opens on the sale, and her first scan must count).
export function enterStartMode() {
  const mode = getCurrentMode();
  panelState.keyboardScanner?.setEnabled(shouldEnableKeyboardScanner(mode));
  if (mode === "sell") {
    panelScreens.focusSaleInput();
  }
}

export async function switchMode(mode) {
  if (!PANEL_MODES.includes(mode)) {
    return;
  }
  if (mode === "add" && !canCurrentUserCreateProducts()) {
    setProductFeedbackError("No tienes permiso para crear productos.");
    return;
  }
  if (mode === "metrics" && !isCurrentUserOwner()) {
    return;
  }
  if (mode !== "stock") {
    panelScreens.closeStockDetail();
  }
  if (mode !== "config") {
    panelScreens.closeEmployeeEditOverlay();
  }
  if (panelState.cameraOwner && panelState.cameraOwner !== mode) {
    await stopAnyScanner({ showMessage: false });
  }

  setMode(mode);
  panelScreens.updateStockBulkSaveButtonState();
  panelState.keyboardScanner?.setEnabled(shouldEnableKeyboardScanner(mode));

  if (mode === "add") {
    focusBarcodeInputIfDesktop();
  } else if (mode === "sell") {
    if (canCurrentSessionUseCloudSync()) {
      await Promise.resolve(panelScreens.refreshPromotionsUi({ preserveFeedback: true })).catch(
        logRejection("No se pudieron actualizar las promociones:"),
      );
    }
    panelScreens.focusSaleInput();
  } else if (mode === "stock") {
    panelScreens.expandStockSummary();
    panelScreens.focusStockSearch();
  } else if (mode === "config") {
    await panelScreens.syncConfigSectionNavigation(panelState.currentConfigSection);
    await panelScreens.refreshConfigPanelSections();
    await Promise.resolve(panelScreens.refreshFiadoClientsAdminPanel({ preserveFeedback: true })).catch(
      logRejection("No se pudo actualizar la administracion de clientes:"),
    );
  }
}

export function syncNewEntityTab(tab) {
  const requested = tab === "promotion" ? "promotion" : "product";
  if (requested === "promotion") {
    if (!canCurrentSessionUseCloudSync()) {
      setProductFeedbackError("Las promociones requieren una sesión Desktop conectada a Cloud.");
      return;
    }
    if (!canCurrentUserCreateProducts()) {
      setProductFeedbackError("Necesitas el permiso para crear productos para administrar promociones.");
      return;
    }
  }
  panelState.activeNewEntityTab = requested;
  const product = requested === "product";
  dom.newProductSection?.classList.toggle("hidden", !product);
  dom.newPromotionSection?.classList.toggle("hidden", product);
  for (const [button, active] of [
    [dom.newProductTabBtn, product],
    [dom.newPromotionTabBtn, !product],
  ]) {
    button?.classList.toggle("is-active", active);
    button?.setAttribute("aria-selected", active ? "true" : "false");
  }
  if (!product) {
    Promise.resolve(panelScreens.refreshPromotionsUi({ preserveFeedback: true })).catch(
      logRejection("No se pudieron actualizar las promociones:"),
    );
    dom.promotionName?.focus({ preventScroll: true });
  }
}

// ---------------------------------------------------------------------------------------------
// Permission change of the signed-in employee.

export function handleEmployeePermissionsChanged(event) {
  const detail = event?.detail && typeof event.detail === "object" ? event.detail : {};
  const user = panelState.currentUser;
  const uid = String(user?.uid ?? user?.userId ?? "");
  if (!user || !uid || String(detail.uid ?? "") !== uid) {
    return;
  }
  const permissions = detail.permissions && typeof detail.permissions === "object" ? detail.permissions : {};
  Object.assign(user, permissions);

  panelScreens.initializeSalePricingControls(user);
  const canCreate = canCurrentUserCreateProducts();
  if (!canCreate && panelState.activeNewEntityTab === "promotion") {
    syncNewEntityTab("product");
  }
  if (canCreate && canCurrentSessionUseCloudSync()) {
    Promise.resolve(panelScreens.refreshPromotionsUi({ preserveFeedback: true })).catch(
      logRejection("No se pudieron actualizar las promociones:"),
    );
  }
  applyProductCreationAccess(canCreate);
  // The form was disabled at start for a user without the right: a granted right must make it
  // usable, not only open the mode.
  if (canCreate !== getProductFormAccess()) {
    applyProductFormAccess(canCreate);
  }
  if (!canCreate && getCurrentMode() === "add") {
    setMode("sell");
    panelState.keyboardScanner?.setEnabled(shouldEnableKeyboardScanner("sell"));
  }
  applyCloudSyncAvailability();
  panelScreens.updateStockBulkSaveButtonState();
  if (panelScreens.isStockListLoaded()) {
    panelScreens.applyStockFilters();
  }
}

// ---------------------------------------------------------------------------------------------
// Keyboard-wedge codes.

export function routeKeyboardScan(code) {
  if (isShown(dom.sellPanel) && panelState.saleScannerMode === true) {
    const input = dom.saleScanInput;
    if (input) {
      input.value = code;
    }
    // Emptied once handled, as a code typed into the input is, so a code read later into the
    // input is never glued to this one.
    return Promise.resolve(panelScreens.processSaleBarcode(code)).finally(() => {
      if (input && input.value === code) {
        input.value = "";
      }
    });
  }
  if (isShown(dom.stockPanel)) {
    if (dom.stockSearchInput) {
      dom.stockSearchInput.value = code;
    }
    panelScreens.applyStockFilters();
    setStockFeedback(`Busqueda por codigo: ${code}`, "success");
  }
  return undefined;
}

// ---------------------------------------------------------------------------------------------
// PC layout.

export function setupDeviceSpecificUI() {
  const body = globalThis.document?.body;
  body?.classList.add("ui-mode-pc");
  body?.classList.remove("ui-mode-mobile");
  for (const node of [dom.addCameraControls, dom.addScanFeedback, dom.addScannerReader, dom.stockCameraControls]) {
    if (node) {
      node.classList.add("hidden");
      node.style.display = "none";
    }
  }
  for (const node of [dom.stockScannerReader, dom.stockFeedback]) {
    if (node) {
      node.style.display = "none";
    }
  }
  dom.saleDeviceHint?.classList.toggle("hidden", panelState.saleScannerMode !== true);
  panelScreens.applySellModeUI();
  panelScreens.closeCashDetailOverlays();
  renderCurrentSale(panelState.currentSaleItems);
  panelScreens.renderLoadedCashSnapshot();
}

// ---------------------------------------------------------------------------------------------
// Overlays: Escape and backdrop.

export const OVERLAY_CLOSING = Object.freeze([
  { id: "sale-payment-overlay", escape: true, preventDefault: true, backdrop: false, close: "closeSalePaymentOverlay" },
  { id: "employee-shift-overlay", escape: true, preventDefault: true, backdrop: false, close: "closeEmployeeShiftOverlay" },
  { id: "cash-fiado-overlay", escape: true, preventDefault: true, backdrop: true, close: "closeCashFiadoOverlay" },
  { id: "fiado-client-detail-overlay", escape: true, preventDefault: true, backdrop: true, close: "closeFiadoClientDetailOverlay" },
  { id: "cash-closure-detail-overlay", escape: true, preventDefault: true, backdrop: true, close: "closeCashClosureDetailOverlay" },
  { id: "cash-sale-detail-overlay", escape: true, preventDefault: true, backdrop: true, close: "closeCashSaleDetailOverlay" },
  { id: "metrics-product-detail-overlay", escape: true, preventDefault: true, backdrop: true, close: "closeMetricsProductDetailOverlay" },
  { id: "barcode-options-overlay", escape: true, preventDefault: true, backdrop: true, close: "closeBarcodeOptionsOverlay" },
  { id: "pdf-result-overlay", escape: true, preventDefault: false, backdrop: true, close: "closePdfResultOverlay" },
  { id: "desktop-updates-logs-overlay", escape: true, preventDefault: false, backdrop: true, close: "closeDesktopUpdatesLogsOverlay" },
  {
    id: "desktop-update-prompt-overlay",
    escape: "later",
    preventDefault: false,
    backdrop: false,
    close: "closeDesktopUpdatePromptOverlay",
  },
  { id: "employee-edit-overlay", escape: true, preventDefault: false, backdrop: true, close: "closeEmployeeEditOverlay" },
  { id: "promotion-delete-overlay", escape: false, backdrop: true, close: "closePromotionDeleteOverlay" },
  { id: "cash-closure-delete-overlay", escape: false, backdrop: true, close: "closeCashClosureDeleteOverlay" },
  { id: "sync-conflicts-overlay", escape: false, backdrop: true, close: "closeSyncConflictsOverlay" },
]);

function wireOverlayClosing(doc) {
  for (const entry of OVERLAY_CLOSING) {
    const overlay = doc.getElementById(entry.id);
    if (!overlay) {
      continue;
    }
    if (entry.escape) {
      globalThis.addEventListener("keydown", (event) => {
        if (event.key !== "Escape" || !isShown(overlay)) {
          return;
        }
        if (entry.escape === "later" && !panelScreens.isDesktopUpdatePromptLaterShown()) {
          return;
        }
        if (entry.preventDefault) {
          event.preventDefault();
        }
        panelScreens[entry.close]();
      });
    }
    if (entry.backdrop) {
      overlay.addEventListener("click", (event) => {
        if (event.target === overlay) {
          panelScreens[entry.close]();
        }
      });
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Listener wiring, once per page.

export function wireEvents() {
  if (panelState.eventsWired) {
    return;
  }
  panelState.eventsWired = true;
  const doc = globalThis.document;

  globalThis.addEventListener(EMPLOYEE_PERMISSIONS_CHANGED_EVENT, handleEmployeePermissionsChanged);
  dom.logoutBtn?.addEventListener("click", () => void handleLogout());

  const modeButtons = [
    [dom.addModeBtn, "add", null],
    [dom.sellModeBtn, "sell", null],
    [dom.stockModeBtn, "stock", () => panelScreens.refreshStock()],
    [dom.cashModeBtn, "cash", () => panelScreens.refreshCashPanel({ forceShiftRefresh: true })],
    [dom.metricsModeBtn, "metrics", () => panelScreens.refreshMetricsPanel()],
    [dom.configModeBtn, "config", null],
  ];
  for (const [button, mode, reload] of modeButtons) {
    button?.addEventListener("click", async () => {
      try {
        await switchMode(mode);
        if (reload && getCurrentMode() === mode) {
          await reload();
        }
      } catch (error) {
        console.warn(`No se pudo abrir la seccion ${mode}:`, error?.message ?? error);
      }
    });
  }
  dom.newProductTabBtn?.addEventListener("click", () => syncNewEntityTab("product"));
  dom.newPromotionTabBtn?.addEventListener("click", () => syncNewEntityTab("promotion"));

  globalThis.addEventListener("online", (event) => panelScreens.handleOnline(event));
  globalThis.addEventListener("offline", (event) => panelScreens.handleOffline(event));
  globalThis.addEventListener("resize", (event) => panelScreens.handleWindowResize(event));
  dom.tenantMessageButton?.addEventListener("click", handleTenantMessageButtonClick);

  if (doc) {
    wireOverlayClosing(doc);
  }
  panelScreens.wireScreenEvents();
}
