// The panel's start: the loading overlay and its fallback, the cloud and desktop-offline start
// paths, the desktop-offline user record and its checks, the session-ready mark and event, the
// background work after the shell is shown, the tenant's message banner, the cloud-sync
// availability, and the way out (log-out and the return to the sign-in page).

import {
  OFFLINE_BUSINESS_MISMATCH_MESSAGE,
  OFFLINE_USER_INACTIVE_MESSAGE,
  OFFLINE_USER_NOT_FOUND_MESSAGE,
  buildDesktopOfflinePanelUser,
  checkDesktopOfflineSession,
} from "../core/session/acting_session.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { FIRESTORE_COLLECTIONS } from "../core/config.js";
import { ensureCurrentUserProfile, setCurrentSessionSnapshot, signOutUser } from "../core/session/auth.js";
import { DATABASE_BLOCKED_MESSAGE, openDatabase } from "../core/storage/db.js";
import { bringBackKeptItems } from "../core/storage/kept_local_state.js";
import { LOCAL_DATA_NOT_READ_MESSAGE, isStorageFullError, isStorageMaybeFullError } from "../core/storage/storage_full.js";
import { isDesktopFileActionsRuntimeAvailable, openDesktopExternalUrl } from "../bridges/desktop_file_actions.js";
import { isDesktopUpdateRuntimeAvailable } from "../bridges/desktop_updates.js";
import { dom } from "../core/page/dom.js";
import { isEmployerAccessConfirmed } from "../accounts/employer_pin_access.js";
import { syncLoginEventToFirestoreOnce } from "../core/session/firebase_sync.js";
import {
  appendOfflineAuditEntry,
  clearActiveOfflineSession,
  findOfflineUserById,
  getActiveOfflineBusiness,
  getActiveOfflineSession,
} from "../core/session/local_identity_store.js";
import {
  canCurrentSessionUseCloudSync,
  canCurrentUserCreateProducts,
  isCurrentSessionLocalOnly,
  isEmployerRole,
} from "./panel_access.js";
import { stopAnyScanner } from "./panel_camera.js";
import { panelScreens } from "./panel_screens.js";
import { panelState } from "./panel_state.js";
import { RUNTIME_MODE_CLOUD, RUNTIME_MODE_DESKTOP_OFFLINE, getRuntimeMode, isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { renderCategoryOptions, renderCurrentSale, renderStockCategoryOptions, showAppShell } from "./ui.js";

export const STARTUP_OVERLAY_FALLBACK_MS = 4500;
export const STARTUP_OVERLAY_FADE_MS = 260;
export const STARTUP_FALLBACK_MESSAGE = "Validando acceso seguro...";
export const STARTUP_FAILED_SESSION_TEXT = "No se pudo cargar el panel. Revisa consola y recarga la pagina.";
export const STARTUP_FAILED_OVERLAY_TEXT = "No se pudo cargar el panel. Revisa la conexion y vuelve a intentarlo.";
export const STARTUP_UNREADABLE_TEXT = `No se pudo cargar el panel. ${LOCAL_DATA_NOT_READ_MESSAGE}`;
import { SESSION_READY_ATTRIBUTE, SESSION_READY_EVENT } from "../core/session/session_ready.js";
import { text } from "../core/values.js";

export { SESSION_READY_EVENT };
const FALLBACK_CATEGORIES = Object.freeze(["Otros"]);

// Where the page goes; tests replace it.
export const panelNavigation = {
  goTo(page) {
    globalThis.location.href = page;
  },
};

let startFailed = false;

function mark(name) {
  try {
    globalThis.performance?.mark?.(name);
  } catch {
    // A page without performance marks starts all the same.
  }
}

// Calls a screen operation that is not awaited: a rejection is logged, never left unhandled.
function callScreen(name, ...args) {
  const result = panelScreens[name](...args);
  if (result && typeof result.then === "function") {
    result.then(undefined, (error) => console.warn(`Error en ${name}:`, error?.message ?? error));
  }
  return result;
}

export function redirectToLogin() {
  panelNavigation.goTo("index.html");
}

export function getLocalOnlyCloudFeatureMessage(featureName = "Esta seccion") {
  const feature = text(featureName) || "Esta seccion";
  return `${feature} no esta disponible en modo offline porque depende de servicios cloud.`;
}

export function getLocalOnlySyncUnavailableMessage() {
  return "La sincronizacion cloud no esta disponible en modo offline: los datos de este negocio se guardan solo en este dispositivo.";
}

export { canCurrentSessionUseCloudSync, isCurrentSessionLocalOnly };

// ---------------------------------------------------------------------------------------------
// Loading overlay.

function overlayText() {
  return dom.appLoadingText ?? dom.appLoadingOverlay?.querySelector(".app-loading-text") ?? null;
}

export function setStartupOverlayText(message) {
  const node = overlayText();
  if (node) {
    node.textContent = message;
  }
}

function hideStartupOverlay() {
  if (panelState.overlayHidden) {
    return;
  }
  panelState.overlayHidden = true;
  clearTimeout(panelState.overlayFallbackTimer);
  panelState.overlayFallbackTimer = null;
  const overlay = dom.appLoadingOverlay;
  if (!overlay) {
    return;
  }
  fadeOutOverlay(overlay);
}

// The fade ends with "hidden" 260 ms later; showing the overlay again inside that time cancels
// it, so a busy layer shown right after a hide does not vanish under the work it covers.
let overlayHideTimer = null;

function fadeOutOverlay(overlay) {
  overlay.classList.add("is-hidden");
  clearTimeout(overlayHideTimer);
  overlayHideTimer = setTimeout(() => {
    overlayHideTimer = null;
    overlay.classList.add("hidden");
  }, STARTUP_OVERLAY_FADE_MS);
}

export function showRuntimeLoadingOverlay(message = "") {
  const overlay = dom.appLoadingOverlay;
  if (!overlay) {
    return;
  }
  const node = overlayText();
  if (overlay.dataset.runtimeLoadingPreviousText === undefined) {
    overlay.dataset.runtimeLoadingPreviousText = node?.textContent ?? "";
  }
  if (text(message) && node) {
    node.textContent = message;
  }
  clearTimeout(overlayHideTimer);
  overlayHideTimer = null;
  overlay.classList.remove("hidden", "is-hidden");
}

export function hideRuntimeLoadingOverlay() {
  const overlay = dom.appLoadingOverlay;
  if (!overlay) {
    return;
  }
  const previous = overlay.dataset.runtimeLoadingPreviousText;
  if (previous !== undefined) {
    const node = overlayText();
    if (node) {
      node.textContent = previous;
    }
    delete overlay.dataset.runtimeLoadingPreviousText;
  }
  fadeOutOverlay(overlay);
}

// ---------------------------------------------------------------------------------------------
// Desktop-offline user record and its checks.

export {
  OFFLINE_BUSINESS_MISMATCH_MESSAGE,
  OFFLINE_USER_INACTIVE_MESSAGE,
  OFFLINE_USER_NOT_FOUND_MESSAGE,
  buildDesktopOfflinePanelUser,
  checkDesktopOfflineSession,
};

function dedupeCategories(list) {
  const seen = new Set();
  for (const entry of Array.isArray(list) ? list : []) {
    const name = text(entry);
    if (name) {
      seen.add(name);
    }
  }
  return [...seen];
}

async function categoriesForSession(user) {
  try {
    const list = dedupeCategories(await panelScreens.getCategoriesForSession(user));
    return list.length > 0 ? list : [...FALLBACK_CATEGORIES];
  } catch (error) {
    console.warn("No se pudieron cargar las categorias del negocio:", error?.message ?? error);
    return [...FALLBACK_CATEGORIES];
  }
}

// A clean-up going through a large catalogue says on the loading layer how far it got.
function migrationProgressLine({ done, total }) {
  const count = (value) => Number(value).toLocaleString("es-AR");
  return `Actualizando catalogo local: ${count(done)} de ${count(total)} productos...`;
}

async function runOfflineMigration(name, logApplied, failurePrefix) {
  try {
    const onProgress = (progress) => setStartupOverlayText(migrationProgressLine(progress));
    const result = await panelScreens[name](panelState.currentUser, { onProgress });
    if (result?.applied) {
      logApplied(result);
    }
  } catch (error) {
    console.warn(failurePrefix, error?.code ?? "", error?.message ?? error);
  }
}

// The first steps of the shell, the same in both start paths.
function buildShellHead(user) {
  ensureCashOwnerActionsDom();
  showAppShell(user);
  callScreen("syncPromotionFeatureAvailability", user);
  callScreen("initializeSalePricingControls", user);
  navigation.syncNewEntityTab("product");
}

// The product form's and the product detail's category and sale-type controls.
function applySaleTypeControls(user, categories) {
  callScreen("renderStockDetailEditCategoryOptions", categories);
  callScreen("applyBusinessTypeSaleTypeVisibility", user);
  callScreen("updateProductSaleTypeControls");
  callScreen("initializeAddProductPricingTools");
  callScreen("updateStockDetailSaleTypeControls");
}

async function initDesktopOfflinePanel() {
  const [business, session] = await Promise.all([getActiveOfflineBusiness(), getActiveOfflineSession()]);
  if (!text(business?.businessId) || !text(session?.userId)) {
    redirectToLogin();
    return;
  }
  const account = await findOfflineUserById(session.userId);
  const failure = checkDesktopOfflineSession(business, session, account);
  if (failure) {
    await clearActiveOfflineSession();
    try {
      await appendOfflineAuditEntry({
        businessId: text(business.businessId) || text(session.businessId),
        type: "offline_session_invalidated",
        actorUserId: text(session.userId),
        details: { reason: failure.reason },
      });
    } catch (error) {
      console.warn("No se pudo registrar auditoria de sesion offline.", error?.message ?? error);
    }
    globalThis.alert?.(failure.message);
    redirectToLogin();
    return;
  }

  panelState.currentUser = buildDesktopOfflinePanelUser(business, session, account);

  await runOfflineMigration(
    "runDesktopOfflineProductCleanupV1",
    (r) =>
      console.info(
        "Limpieza local de productos Desktop offline completada.",
        r.convertedCount,
        r.pendingDeletedCount,
        r.pendingRetainedCount,
      ),
    "No se pudo completar la limpieza local de productos Desktop offline:",
  );
  await runOfflineMigration(
    "runDesktopOfflineProductAliasCleanupV1",
    (r) =>
      console.info(
        "Adelgazamiento local de productos Desktop offline completado.",
        r.slimmedCount,
        r.aliasesRemovedCount,
        r.estimatedBytesSaved,
      ),
    "No se pudo adelgazar el catalogo Desktop offline:",
  );

  setCurrentSessionSnapshot(panelState.currentUser);

  const own = dedupeCategories(business.categories ?? business.categorias);
  panelState.currentBusinessCategories = own.length > 0 ? own : await categoriesForSession(panelState.currentUser);

  await panelScreens.loadMetricsSectionPreferences(panelState.currentUser);
  await panelScreens.hydrateTenantEmployeesCacheFromLocal(panelState.currentUser);

  const user = panelState.currentUser;
  const categories = panelState.currentBusinessCategories;
  buildShellHead(user);
  callScreen("syncFiadoAdminVisibility", user);
  callScreen("syncConfigSectionNavigation", panelState.currentConfigSection);
  renderCategoryOptions(categories);
  renderStockCategoryOptions(categories);
  applySaleTypeControls(user, categories);
  navigation.setupDeviceSpecificUI();
  renderCurrentSale(panelState.currentSaleItems);
  callScreen("renderCashShiftEmployeesCards", user);
  // The metrics screen's labels and toggles are drawn here as in the cloud start: a report is not
  // needed to name them.
  callScreen("initializeMetricsPanelShell", user);
  navigation.wireEvents();
  navigation.enterStartMode();

  markStartupShellReady({ registerCloudLogin: false });

  Promise.resolve()
    .then(() => panelScreens.syncPendingCustomSales({ force: true }))
    .catch((error) => console.warn("No se pudieron procesar ventas Desktop offline pendientes:", error?.message ?? error))
    .finally(() => mark("kestrova:background_ready"));

  if (dom.sessionInfo) {
    dom.sessionInfo.textContent = `${user.displayName} (${user.role})`;
  }
  dom.syncProductsBtn?.classList.add("hidden");
}

// ---------------------------------------------------------------------------------------------
// Cloud start.

export function normalizeTenantMessage(raw) {
  const source = raw && typeof raw === "object" ? raw : {};
  const flag = (value) => value === true || text(value).toLowerCase() === "true";
  const url = text(source.botonMensajeUrl);
  return {
    mostrarMensaje: flag(source.mostrarMensaje),
    mensaje: text(source.mensaje).slice(0, 220),
    mostrarBotonMensaje: flag(source.mostrarBotonMensaje),
    botonMensajeTexto: String(source.botonMensajeTexto ?? "").replace(/\s+/g, " ").trim().slice(0, 60),
    botonMensajeUrl: /^https?:\/\/\S+$/i.test(url) ? url.slice(0, 500) : "",
  };
}

async function readTenantMessage(user) {
  const carried = user?.tenantRuntimeSnapshot?.tenantMessage;
  if (carried) {
    return normalizeTenantMessage(carried);
  }
  const tenantId = text(user?.tenantId) || text(user?.kioscoId);
  if (!tenantId) {
    return null;
  }
  try {
    const { firestore, config } = await loadCloudSdk();
    const snapshot = await firestore.getDoc(firestore.doc(config.firestoreDb, FIRESTORE_COLLECTIONS.tenants, tenantId));
    return snapshot.exists() ? normalizeTenantMessage(snapshot.data()) : null;
  } catch (error) {
    console.warn("No se pudo leer el mensaje del negocio:", error?.message ?? error);
    return null;
  }
}

export function applyTenantMessageUi(message) {
  const banner = dom.tenantMessageBanner;
  const label = dom.tenantMessageText;
  const button = dom.tenantMessageButton;
  const data = message ?? normalizeTenantMessage(null);
  const shown = data.mostrarMensaje === true && Boolean(data.mensaje);
  banner?.classList.toggle("hidden", !shown);
  if (label) {
    label.textContent = shown ? data.mensaje : "";
  }
  const buttonShown = shown && data.mostrarBotonMensaje === true && Boolean(data.botonMensajeTexto) && Boolean(data.botonMensajeUrl);
  if (button) {
    button.classList.toggle("hidden", !buttonShown);
    if (buttonShown) {
      button.textContent = data.botonMensajeTexto;
      button.setAttribute("href", data.botonMensajeUrl);
    } else {
      button.textContent = "";
      button.removeAttribute("href");
    }
  }
}

// Bound by the panel's wiring: inside the shell the link opens in the system's browser.
export function handleTenantMessageButtonClick(event) {
  const url = event?.currentTarget?.getAttribute?.("href");
  if (!url) {
    event?.preventDefault?.();
    return;
  }
  if (!isDesktopFileActionsRuntimeAvailable()) {
    return;
  }
  event.preventDefault();
  openDesktopExternalUrl(url).catch((error) =>
    console.warn("No se pudo abrir la URL externa del mensaje tenant:", error?.message ?? error),
  );
}

function syncProductsButtonAllowed() {
  return panelScreens.isModernProductSyncClient(panelState.currentUser) !== false || canCurrentUserCreateProducts();
}

export function applyCloudSyncAvailability() {
  const canSync = canCurrentSessionUseCloudSync();
  globalThis.document?.body?.classList.toggle("cloud-sync-unavailable", !canSync);
  callScreen("refreshAdminCatalogImportAvailability");
  if (canSync) {
    dom.floatingSyncBtn?.classList.remove("hidden");
    // The same rule as at start: every cloud session is a modern client and keeps the button,
    // also after a permission change takes away the right to create products.
    dom.syncProductsBtn?.classList.toggle("hidden", !syncProductsButtonAllowed());
    return;
  }
  for (const node of [dom.syncProductsBtn, dom.floatingSyncBtn, dom.configSectionBtnSync, dom.syncCenterPanel, dom.globalSyncStatusBar]) {
    node?.classList.add("hidden");
  }
  callScreen("hideOfflineSyncBanner");
}

function applySyncControls() {
  const flags = panelScreens.getProductSyncUiFlags() ?? {};
  const byId = (id) => globalThis.document?.getElementById(id) ?? null;
  dom.syncForceFullBtn?.classList.toggle("hidden", flags.accessibleForceFullEnabled !== true);
  byId("sync-center-force-full-btn")?.classList.toggle("hidden", flags.accessibleForceFullEnabled !== true);
  byId("sync-center-last-result")?.classList.toggle("hidden", flags.detailedSummaryEnabled !== true);
  dom.syncProductsBtn?.classList.toggle("hidden", !canCurrentSessionUseCloudSync() || !syncProductsButtonAllowed());
}

async function init() {
  const database = openDatabase().then((connection) => {
    mark("kestrova:indexeddb_ready");
    return connection;
  });
  // Local storage may have lost what the database kept (a start on a full disk can empty it):
  // the runtime mode, the boxes and shifts, the printer settings come back before anything
  // reads them.
  await database;
  await bringBackKeptItems();
  if (isDesktopOfflineMode()) {
    await database;
    await initDesktopOfflinePanel();
    return;
  }
  // The cloud SDK loads here, for cloud sessions only.
  const authReady = loadCloudSdk().then(({ config }) => config.ensureFirebaseAuth()).then((user) => {
    mark("kestrova:auth_ready");
    return user;
  });
  await Promise.all([database, authReady]);

  const result = await ensureCurrentUserProfile();
  if (!result?.ok || !result.user) {
    redirectToLogin();
    return;
  }
  panelState.currentUser = result.user;
  panelState.initialCashView = panelScreens.resolveInitialCashView(result.user);
  mark("kestrova:profile_ready");

  const user = panelState.currentUser;
  if (isEmployerRole(text(user.role) || text(user.tipo)) && !isEmployerAccessConfirmed(user)) {
    redirectToLogin();
    return;
  }

  panelState.currentBusinessCategories = await categoriesForSession(user);
  await panelScreens.loadMetricsSectionPreferences(user);
  const tenantMessage = await readTenantMessage(user);
  await panelScreens.hydrateTenantEmployeesCacheFromLocal(user);

  const categories = panelState.currentBusinessCategories;
  buildShellHead(user);
  callScreen("initializeProductSyncPresentation", user);
  callScreen("renderPrinterSection");
  callScreen("syncFiadoAdminVisibility", user);
  callScreen("syncConfigSectionNavigation", panelState.currentConfigSection);
  applyTenantMessageUi(tenantMessage);
  applyCloudSyncAvailability();
  callScreen("initializeMetricsPanelShell", user);
  callScreen("initializeCashClosuresMonthFilter");

  applySyncControls();

  callScreen("updateStockBulkSaveButtonState");
  renderCategoryOptions(categories);
  renderStockCategoryOptions(categories);
  await panelScreens.initializeStockSummaryControls(user);
  applySaleTypeControls(user, categories);
  navigation.setupDeviceSpecificUI();
  await panelScreens.syncAddBarcodeSwitchState({ regenerate: true, clearWhenOff: false, notify: false });
  callScreen("initSaleModeSwitch");
  navigation.focusBarcodeInputIfDesktop();
  renderCurrentSale(panelState.currentSaleItems);
  callScreen("renderCashShiftEmployeesCards", user);
  navigation.wireEvents();
  callScreen("initializeEmployerPinCard", user);
  callScreen("initializeOfflineSyncBanner");
  navigation.enterStartMode();

  markStartupShellReady({ registerCloudLogin: true });

  runCloudPostShellStartup().catch((error) => console.error("Error en tareas Desktop posteriores al inicio:", error));
}

export function markStartupShellReady({ registerCloudLogin = false } = {}) {
  panelState.shellReady = true;
  hideStartupOverlay();
  mark("kestrova:shell_visible");
  globalThis.document?.documentElement?.setAttribute(SESSION_READY_ATTRIBUTE, "true");
  const runtimeMode = getRuntimeMode() === RUNTIME_MODE_DESKTOP_OFFLINE ? RUNTIME_MODE_DESKTOP_OFFLINE : RUNTIME_MODE_CLOUD;
  globalThis.dispatchEvent?.(new globalThis.CustomEvent(SESSION_READY_EVENT, { detail: { runtimeMode } }));
  if (registerCloudLogin) {
    syncLoginEventToFirestoreOnce(panelState.currentUser).catch((error) =>
      console.warn("No se pudo registrar el inicio de sesion:", error?.message ?? error),
    );
  }
}

async function settleAll(tasks) {
  return Promise.allSettled(tasks.map((task) => Promise.resolve().then(task)));
}

export async function runCloudPostShellStartup() {
  const user = panelState.currentUser;
  await settleAll([
    async () => {
      await panelScreens.initializeDesktopUpdateRuntime(user);
      if (isDesktopUpdateRuntimeAvailable()) {
        await panelScreens.runAutomaticDesktopUpdatesCheck(user);
      }
    },
    () => panelScreens.initializeDesktopPdfDefaultDirectories(),
    () => panelScreens.renderLatestProductSyncSummary(user),
    () => panelScreens.refreshGlobalSyncStatusBar(user),
  ]);
  await runPostStartupRefreshes();
  mark("kestrova:background_ready");
}

async function syncNormalizedProducts() {
  try {
    const answer = await panelScreens.syncNormalizedProductsForCurrentBusiness({ force: false });
    if (answer && answer.ok === false) {
      console.warn("No se pudo sincronizar productos normalizados:", answer.error);
    }
    return answer;
  } catch (error) {
    console.warn("Error en sync de productos normalizados:", error?.message ?? error);
    return { ok: false, error: error?.message ?? String(error) };
  }
}

export async function ensureInitialProductsConsistency() {
  if (isCurrentSessionLocalOnly() || panelState.currentUser?.localOnly === true || globalThis.navigator?.onLine === false) {
    return;
  }
  const products = await panelScreens.listProductsForCurrentKiosco();
  if (products === null || (Array.isArray(products) && products.length > 0)) {
    return;
  }
  const answer = await panelScreens.syncProductsFromCloudForCurrentKiosco();
  // The start draws the stock list while this first synchronisation runs; once it has brought
  // the catalogue down, the list is drawn again from the local copy.
  if (productSyncChangedCatalog(answer)) {
    await panelScreens.redrawStockFromLocalCatalog();
  }
}

function productSyncChangedCatalog(answer) {
  if (answer?.ok !== true || answer.skipped === true) {
    return false;
  }
  return answer.executedMode === "full" || Number(answer.syncedCount) > 0 || Number(answer.conflicts) > 0;
}

export async function ensureInitialEmployeesConsistency() {
  const user = panelState.currentUser;
  if (isDesktopOfflineMode() || isCurrentSessionLocalOnly() || user?.localOnly === true || !isEmployerRole(user?.role)) {
    return;
  }
  if (await panelScreens.hasLocalTenantEmployees(user)) {
    return;
  }
  await panelScreens.syncTenantEmployeesFromCloud({ force: true });
}

export async function runPostStartupRefreshes() {
  const user = panelState.currentUser;
  const tasks = [
    () => syncNormalizedProducts(),
    () => panelScreens.syncMyShiftStatusCache(user),
    () => ensureInitialProductsConsistency(),
    () => ensureInitialEmployeesConsistency(),
    () => panelScreens.refreshStock(),
    () => panelScreens.refreshCashPanel(),
    () => panelScreens.refreshAuditPanel(),
  ];
  if (isEmployerRole(user?.role)) {
    tasks.push(() => panelScreens.initializeMetricsRuntimeConfig({ force: true }));
  }
  const results = await settleAll(tasks);
  const failure = results.find((entry) => entry.status === "rejected");
  if (failure) {
    console.warn("Error en tareas post-inicio:", failure.reason);
  }
  callScreen("scheduleMetricsBackgroundSync");
}

// ---------------------------------------------------------------------------------------------
// Cash screen owner actions: repairs a page whose cash bar lacks them.

function ensureButton(doc, id, label, parent, { hidden = false, title = "" } = {}) {
  let node = doc.getElementById(id);
  if (!node) {
    node = doc.createElement("button");
    node.type = "button";
    node.id = id;
    node.textContent = label;
    if (title) {
      node.title = title;
    }
    node.classList.toggle("hidden", hidden);
    parent.append(node);
  }
  return node;
}

export function ensureCashOwnerActionsDom() {
  const doc = globalThis.document;
  const bar = doc?.querySelector(".cash-v2-main-actions, .cash-action-bar");
  if (!doc || !bar) {
    const closeShift = doc?.getElementById("close-shift-btn");
    if (closeShift) {
      closeShift.classList.add("hidden");
      closeShift.setAttribute("aria-hidden", "true");
    }
    return;
  }
  const useMoney = ensureButton(doc, "cash-use-money-btn", "UTILIZAR DINERO CAJA", bar);
  const editStart = ensureButton(doc, "cash-edit-start-btn", "EDITAR INICIO DE CAJA", bar, {
    hidden: true,
    title: "Modificar el monto inicial del turno actual",
  });
  let ownerActions = doc.getElementById("cash-owner-actions");
  if (!ownerActions) {
    ownerActions = doc.createElement("div");
    ownerActions.id = "cash-owner-actions";
    ownerActions.className = "hidden";
    bar.append(ownerActions);
  }
  const closeMine = ensureButton(doc, "close-my-sales-btn", "CERRAR MI CAJA", ownerActions);
  let row = doc.getElementById("cash-shift-action-row");
  const wrap = doc.getElementById("cash-shift-employees-wrap");
  if (!row && wrap) {
    row = doc.createElement("div");
    row.id = "cash-shift-action-row";
    const grid = doc.getElementById("cash-shift-employees-grid");
    if (grid && grid.parentElement === wrap) {
      grid.after(row);
    } else {
      wrap.append(row);
    }
  }
  const startShift = row ? ensureButton(doc, "start-employee-shift-btn", "INICIAR TURNO EMPLEADO", row) : doc.getElementById("start-employee-shift-btn");
  const closeShift = row ? ensureButton(doc, "close-shift-btn", "TERMINAR TURNO EMPLEADO", row) : doc.getElementById("close-shift-btn");
  if (closeShift) {
    closeShift.classList.add("hidden");
    closeShift.setAttribute("aria-hidden", "true");
  }
  Object.assign(dom, {
    cashUseMoneyBtn: useMoney,
    cashEditStartBtn: editStart,
    cashOwnerActions: ownerActions,
    closeMySalesBtn: closeMine,
    startEmployeeShiftBtn: startShift ?? null,
    closeShiftBtn: closeShift ?? null,
  });
}

// ---------------------------------------------------------------------------------------------
// Log-out.

export async function handleLogout() {
  try {
    await stopAnyScanner();
    panelState.keyboardScanner?.setEnabled(false);
    if (isDesktopOfflineMode()) {
      await clearActiveOfflineSession();
    } else {
      await signOutUser();
    }
  } catch (error) {
    console.warn("No se pudo cerrar la sesion:", error?.message ?? error);
  } finally {
    redirectToLogin();
  }
}

// ---------------------------------------------------------------------------------------------
// Module start.

// Navigation operations used by the start paths; set by panel.js so the two modules do not
// import each other.
const navigation = {
  syncNewEntityTab: () => {},
  setupDeviceSpecificUI: () => {},
  focusBarcodeInputIfDesktop: () => {},
  wireEvents: () => {},
  enterStartMode: () => {},
};

export function setStartupNavigation(operations) {
  Object.assign(navigation, operations);
}

function reportStartFailure(error) {
  startFailed = true;
  console.error("No se pudo iniciar el panel:", error);
  const message = text(error?.message).toLowerCase();
  if (["sesion", "auth", "permission-denied", "unauthenticated"].some((word) => message.includes(word))) {
    redirectToLogin();
    return;
  }
  // The local data could not be read: the disk, not the connection, is the likely cause.
  const unreadable = isStorageFullError(error) || isStorageMaybeFullError(error);
  if (dom.sessionInfo) {
    dom.sessionInfo.textContent = unreadable ? STARTUP_UNREADABLE_TEXT : STARTUP_FAILED_SESSION_TEXT;
  }
  if (unreadable) {
    setStartupOverlayText(STARTUP_UNREADABLE_TEXT);
    return;
  }
  setStartupOverlayText(error?.message === DATABASE_BLOCKED_MESSAGE ? DATABASE_BLOCKED_MESSAGE : STARTUP_FAILED_OVERLAY_TEXT);
}

export function startPanel() {
  if (panelState.started) {
    return panelState.startPromise;
  }
  panelState.started = true;
  startFailed = false;
  mark("kestrova:desktop_module_start");
  panelState.overlayFallbackTimer = setTimeout(() => {
    panelState.overlayFallbackTimer = null;
    if (panelState.shellReady) {
      hideStartupOverlay();
    } else if (!startFailed) {
      // A start failure's message stays: the fallback only covers a start still under way.
      setStartupOverlayText(STARTUP_FALLBACK_MESSAGE);
    }
  }, STARTUP_OVERLAY_FALLBACK_MS);
  panelState.startPromise = init()
    .catch(reportStartFailure)
    .finally(() => {
      if (panelState.shellReady) {
        hideStartupOverlay();
      }
    });
  return panelState.startPromise;
}
