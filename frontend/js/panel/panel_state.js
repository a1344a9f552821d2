// What the panel controller holds for the life of the page. Screens read the session user,
// the business categories and the sale being composed from here.

export const panelState = {
  // The session user record: the cloud session snapshot, or the desktop-offline panel user.
  currentUser: null,
  currentBusinessCategories: [],
  currentSaleItems: [],
  // The catalogue as the stock screen last loaded it; the sale screen searches and checks stock
  // against it. Null until the first load.
  allStockProducts: null,
  // Start-up.
  shellReady: false,
  overlayHidden: false,
  overlayFallbackTimer: null,
  started: false,
  // Navigation.
  activeNewEntityTab: "product",
  cameraOwner: null,
  saleScannerMode: true,
  currentConfigSection: "general",
  eventsWired: false,
  // The keyboard-wedge detector created when the panel module loads.
  keyboardScanner: null,
  // The cash screen: the snapshot, view and cash box it last drew (its actions read them).
  latestCashSnapshot: null,
  latestCashViewSnapshot: null,
  cashViewSelection: null,
};
