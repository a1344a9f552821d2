// The element registry of the panel page: every element that the panel's scripts use, looked
// up once when this module is first imported (the page's module scripts run after the body).
// The key is the id in lower camel case, except for the aliases below. An element that the
// page lacks is null, and every optional use tolerates null.
//
// Each screen lists its ids in PANEL_ELEMENT_IDS; other elements with an id found in the page
// are registered as well, so a screen's markup is reachable even before its ids are listed.

export const DOM_ALIASES = Object.freeze({
  addModeBtn: "mode-add-product",
  sellModeBtn: "mode-sell",
  stockModeBtn: "mode-stock",
  cashModeBtn: "mode-cash",
  metricsModeBtn: "mode-metrics",
  promotionPorcentaje: "promotion-descuento-porcentaje",
  addProductSubmitBtn: "create-product-btn",
  barcodeOptionsCloseBtn: "barcode-options-close",
  barcodeImprimir: "barcode-print",
  barcodeInput: "barcode",
  productNameInput: "product-name",
  productPriceInput: "product-price",
  providerCostInput: "provider-cost",
  syncCenterPanel: "config-section-sync",
  deletedProductsRefreshBtn: "refresh-deleted-products-btn",
  deletedSalesRefreshBtn: "refresh-deleted-sales-btn",
  stockDetailCrearBarcodeBtn: "stock-detail-createBarcode-btn",
  saleCustomNameInput: "sale-custom-name",
  saleCustomPriceInput: "sale-custom-price",
  saleScannerReader: "scanner-reader",
  cashClosuresProfitDetalleBuy: "cash-closures-profit-detalleBuy",
});

export const PANEL_ELEMENT_IDS = Object.freeze([
  // Page chrome, start-up and session.
  "app-loading-overlay",
  "app-loading-text",
  "session-info",
  "session-email",
  "config-mode-btn",
  "logout-btn",
  "tenant-message-banner",
  "tenant-message-text",
  "tenant-message-button",
  "app-view",
  "add-product-panel",
  "sell-panel",
  "stock-panel",
  "cash-panel",
  "metrics-panel",
  "config-panel",
  // Overlays and floating controls.
  "employer-pin-dialog",
  "employer-pin-form",
  "promotion-saving-overlay",
  "promotion-toast",
  "promotion-delete-overlay",
  "sale-payment-overlay",
  "offline-sync-banner",
  "employee-action-toast",
  "floating-sync-control",
  "sync-status-toast",
  "sync-polite-status",
  "sync-assertive-alert",
  "sync-force-full-btn",
  "floating-sync-btn",
  "floating-sync-label",
  "floating-stock-save-btn",
  "employee-shift-overlay",
  "cash-fiado-overlay",
  "fiado-client-detail-overlay",
  "employee-edit-overlay",
  "stock-detail-panel",
  "barcode-options-overlay",
  "cash-closure-detail-overlay",
  "cash-sale-detail-overlay",
  "pdf-result-overlay",
  "cash-closure-delete-overlay",
  "cash-closure-delete-saving-overlay",
  "cash-action-toast",
  "metrics-product-detail-overlay",
  "metrics-process-overlay",
  "desktop-updates-logs-overlay",
  "desktop-update-prompt-overlay",
  "desktop-update-install-overlay",
  "global-sync-status-bar",
  "sync-conflicts-overlay",
  "support-chat-widget",
  "admin-catalog-import-overlay",
  "offline-backup-export-overlay",
  "offline-backup-restore-overlay",
  "offline-backup-restore-error-overlay",
  // Add screen: the parts that the shell set-up, the tabs and the permissions switch.
  "add-product-form",
  "new-product-section",
  "new-promotion-section",
  "new-product-tab-btn",
  "new-promotion-tab-btn",
  "promotion-name",
  "product-feedback",
  "provider-cost-group",
  "product-price-tools",
  "product-category",
  "add-camera-controls",
  "add-scan-feedback",
  "add-scanner-reader",
  "employee-feedback",
  // Sale screen.
  "sale-scan-input",
  "scan-feedback",
  "sale-device-hint",
  "sale-table-body",
  "sale-total",
  "sale-total-summary",
  "sync-products-btn",
  // Stock screen.
  "stock-search-input",
  "stock-feedback",
  "stock-category-filter",
  "stock-table-body",
  "stock-camera-controls",
  "stock-scanner-reader",
  "stock-detail-name",
  "stock-detail-barcode",
  "stock-detail-category",
  "stock-detail-price",
  "stock-detail-provider-cost",
  "stock-detail-stock",
  // Cash screen.
  "cash-scope-label",
  "cash-view-description",
  "cash-closure-status",
  "cash-feedback",
  "cash-summary",
  "cash-total-amount",
  "cash-sales-count",
  "cash-items-count",
  "cash-shift-start-amount",
  "cash-detail-cash-amount",
  "cash-detail-virtual-amount",
  "cash-total-collected-amount",
  "cash-detail-withdrawals-amount",
  "cash-card-cost",
  "cash-total-cost",
  "cash-card-profit",
  "cash-profit-amount",
  "cash-sales-table-body",
  "cash-movements-table-body",
  "cash-closures-table-body",
  "cash-sales-profit-col",
  "cash-closures-profit-col",
  "cash-shift-employees-wrap",
  "cash-shift-employees-grid",
  "refresh-cash-btn",
  "cash-use-money-btn",
  "cash-edit-start-btn",
  "cash-owner-actions",
  "close-my-sales-btn",
  "cash-shift-action-row",
  "start-employee-shift-btn",
  "close-shift-btn",
  // Configuration screen sections shown to owners only.
  "employee-admin-panel",
  "audit-config-panel",
  "config-section-btn-sync",
  // Barcode labels.
  "etiquetas",
  "input-cantidad-barcode",
  "barcode-download-pdf",
  "error",
]);

export function domKeyForId(id) {
  return String(id).replace(/-+([a-zA-Z0-9])/g, (_, character) => character.toUpperCase());
}

export function buildDomRegistry(doc = globalThis.document) {
  const registry = {};
  const lookup = (id) => doc?.getElementById?.(id) ?? null;
  for (const id of PANEL_ELEMENT_IDS) {
    registry[domKeyForId(id)] = lookup(id);
  }
  for (const [key, id] of Object.entries(DOM_ALIASES)) {
    registry[key] = lookup(id);
  }
  const aliasedIds = new Set(Object.values(DOM_ALIASES));
  for (const node of doc?.querySelectorAll?.("[id]") ?? []) {
    const id = node.id;
    const key = domKeyForId(id);
    if (!aliasedIds.has(id) && !(key in registry)) {
      registry[key] = node;
    }
  }
  return registry;
}

export const dom = buildDomRegistry();
