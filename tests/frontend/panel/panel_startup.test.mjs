// The panel's start in both runtime modes, its checks and failures, the loading overlay, the
// tenant banner, navigation by role, permission changes, scanner routing and overlay closing,
// on the real panel page in jsdom with a real (fake-indexeddb) database and the fake cloud.

import { test, before, after, beforeEach, mock } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let m = {};
let bodyHtml;
let visits;
let alerts;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  globalThis.dispatchEvent = page.window.dispatchEvent.bind(page.window);
  globalThis.addEventListener = page.window.addEventListener.bind(page.window);
  globalThis.requestAnimationFrame = (callback) => setTimeout(callback, 0);
  bodyHtml = page.document.body.innerHTML;
  m = {
    config: await import("../../../frontend/js/core/config.js"),
    db: await import("../../../frontend/js/core/storage/db.js"),
    dom: await import("../../../frontend/js/core/page/dom.js"),
    state: await import("../../../frontend/js/panel/panel_state.js"),
    screens: await import("../../../frontend/js/panel/panel_screens.js"),
    startup: await import("../../../frontend/js/panel/panel_startup.js"),
    nav: await import("../../../frontend/js/panel/panel_navigation.js"),
    setup: await import("../../../frontend/js/accounts/desktop_offline_setup.js"),
    store: await import("../../../frontend/js/core/session/local_identity_store.js"),
    auth: await import("../../../frontend/js/core/session/auth.js"),
    pin: await import("../../../frontend/js/accounts/employer_pin_access.js"),
    keyboard: await import("../../../frontend/js/scanning/keyboard_scanner.js"),
  };
  m.startup.setStartupNavigation({
    syncNewEntityTab: m.nav.syncNewEntityTab,
    setupDeviceSpecificUI: m.nav.setupDeviceSpecificUI,
    focusBarcodeInputIfDesktop: m.nav.focusBarcodeInputIfDesktop,
    wireEvents: m.nav.wireEvents,
  });
  m.startup.panelNavigation.goTo = (target) => visits.push(target);
  globalThis.alert = (message) => alerts.push(message);
});
after(() => page.uninstall());

beforeEach(async () => {
  visits = [];
  alerts = [];
  const doc = page.document;
  doc.body.innerHTML = bodyHtml;
  doc.body.className = "mode-add";
  doc.documentElement.removeAttribute("data-kestrova-session-ready");
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(doc));
  Object.assign(m.state.panelState, {
    currentUser: null,
    currentBusinessCategories: [],
    currentSaleItems: [],
    shellReady: false,
    overlayHidden: false,
    overlayFallbackTimer: null,
    started: false,
    eventsWired: false,
    activeNewEntityTab: "product",
    saleScannerMode: true,
    keyboardScanner: null,
  });
  m.screens.resetPanelScreens();
  fakeCloud.reset();
  await m.auth.signOutUser().catch(() => {});
  sessionStorage.clear();
  localStorage.clear();
  await deleteDatabase(m.config.DB_NAME);
});

async function setUpOfflineShop(overrides = {}) {
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  const result = await m.setup.runDesktopOfflineBusinessSetup({
    businessName: "Kiosco Lucia",
    ownerEmail: "lucia@example.com",
    ownerDisplayName: "Lucia",
    password: "clave123",
    passwordConfirmation: "clave123",
    ...overrides,
  });
  assert.equal(result.ok, true, result.error);
  return result;
}

function sessionReadyEvents() {
  const events = [];
  page.window.addEventListener("kestrova:session-ready", (event) => events.push(event.detail));
  return events;
}

function overlayText() {
  return page.document.getElementById("app-loading-text").textContent;
}

test("desktop-offline: the owner's panel starts, installs the session and announces it", async () => {
  const { business } = await setUpOfflineShop();
  const events = sessionReadyEvents();
  await m.startup.startPanel();
  const doc = page.document;
  assert.deepEqual(visits, []);
  assert.deepEqual(events, [{ runtimeMode: "desktop_offline" }]);
  assert.equal(doc.documentElement.dataset.kestrovaSessionReady, "true");
  assert.equal(doc.getElementById("session-info").textContent, "Lucia (empleador)");
  assert.equal(doc.body.classList.contains("ui-mode-pc"), true);
  assert.equal(doc.getElementById("add-product-panel").classList.contains("hidden"), false);

  const user = m.state.panelState.currentUser;
  assert.equal(user.authMode, "desktop_offline");
  assert.equal(user.tenantId, business.businessId);
  assert.equal(user.canCreateProducts && user.canEditProducts && user.canViewStock, true);
  assert.equal(m.auth.getCurrentSession().uid, user.uid);
  // Without categories of its own the business takes those of its type.
  assert.deepEqual(m.state.panelState.currentBusinessCategories, [...m.config.DEFAULT_PRODUCT_CATEGORIES]);
  // The floating synchronise button stays hidden offline.
  assert.equal(doc.getElementById("floating-sync-btn").classList.contains("hidden"), true);
});

test("desktop-offline categories: the business's own, deduplicated; a failing lookup gives Otros", async () => {
  await setUpOfflineShop({ categories: [" Bebidas", "Bebidas", "", "Almacen "] });
  await m.startup.startPanel();
  assert.deepEqual(m.state.panelState.currentBusinessCategories, ["Bebidas", "Almacen"]);
});

test("desktop-offline categories: a failing lookup gives Otros", async () => {
  await setUpOfflineShop();
  m.screens.registerPanelScreens({
    getCategoriesForSession: () => {
      throw new Error("sin catalogo");
    },
  });
  await m.startup.startPanel();
  assert.deepEqual(m.state.panelState.currentBusinessCategories, ["Otros"]);
});

test("desktop-offline: no business or no session goes to the sign-in page without alert or audit", async () => {
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await m.startup.startPanel();
  assert.deepEqual(visits, ["index.html"]);

  m.state.panelState.started = false;
  visits.length = 0;
  await setUpOfflineShop();
  await m.store.clearActiveOfflineSession();
  await m.startup.startPanel();
  assert.deepEqual(visits, ["index.html"]);
  assert.deepEqual(alerts, []);
  const audit = await readAll(await m.db.openDatabase(), m.config.STORES.offlineAudit);
  assert.equal(audit.some((entry) => entry.type === "offline_session_invalidated"), false);
});

test("desktop-offline: a deactivated account is refused with an alert, an audit entry and the session cleared", async () => {
  const { owner } = await setUpOfflineShop();
  const stored = await m.store.findOfflineUserById(owner.id);
  await m.store.saveOfflineUser({ ...stored, status: "inactive" });
  await m.startup.startPanel();
  assert.deepEqual(alerts, ["Este usuario fue desactivado. Solicita al empleador que revise su acceso."]);
  assert.deepEqual(visits, ["index.html"]);
  assert.equal(await m.store.getActiveOfflineSession(), null);
  const audit = await readAll(await m.db.openDatabase(), m.config.STORES.offlineAudit);
  const entry = audit.find((item) => item.type === "offline_session_invalidated");
  assert.deepEqual(entry.details, { reason: "user_inactive" });
  assert.equal(entry.actorUserId, owner.id);
});

test("desktop-offline: a session of another business is refused", async () => {
  await setUpOfflineShop();
  const session = await m.store.getActiveOfflineSession();
  await m.store.saveActiveOfflineSession({ ...session, businessId: "otro-negocio" });
  await m.startup.startPanel();
  assert.equal(alerts.length, 1);
  assert.match(alerts[0], /modo offline/);
  assert.deepEqual(visits, ["index.html"]);
});

test("a start failure keeps its message after the 4500 ms fallback; a session failure goes to sign-in", async () => {
  await setUpOfflineShop();
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    m.screens.registerPanelScreens({
      hydrateTenantEmployeesCacheFromLocal: () => {
        throw new Error("Fallo de red al leer empleados");
      },
    });
    const started = m.startup.startPanel();
    await started;
    assert.equal(overlayText(), "No se pudo cargar el panel. Revisa la conexion y vuelve a intentarlo.");
    assert.equal(page.document.getElementById("session-info").textContent, "No se pudo cargar el panel. Revisa consola y recarga la pagina.");
    mock.timers.tick(4600);
    assert.equal(overlayText(), "No se pudo cargar el panel. Revisa la conexion y vuelve a intentarlo.");
    assert.equal(page.document.getElementById("app-loading-overlay").classList.contains("hidden"), false);
    assert.deepEqual(visits, []);

    m.state.panelState.started = false;
    m.screens.registerPanelScreens({
      hydrateTenantEmployeesCacheFromLocal: () => {
        throw new Error("La sesion local expiro");
      },
    });
    await m.startup.startPanel();
    assert.deepEqual(visits, ["index.html"]);
  } finally {
    mock.timers.reset();
  }
});

test("desktop-offline: a start after local storage was lost opens the panel in its mode, the mode brought back from the database", async () => {
  await setUpOfflineShop();
  const runtime = await import("../../../frontend/js/core/session/runtime_mode.js");
  const kept = await import("../../../frontend/js/core/storage/kept_local_state.js");
  runtime.setRuntimeMode(runtime.RUNTIME_MODE_DESKTOP_OFFLINE);
  await kept.keptItemsSaved([runtime.RUNTIME_MODE_STORAGE_KEY]);
  localStorage.clear();
  const events = sessionReadyEvents();
  await m.startup.startPanel();
  assert.deepEqual(visits, []);
  assert.deepEqual(events, [{ runtimeMode: "desktop_offline" }]);
  assert.equal(localStorage.getItem(runtime.RUNTIME_MODE_STORAGE_KEY), "desktop_offline");
  assert.equal(m.state.panelState.currentUser.authMode, "desktop_offline");
});

test("a start whose local database cannot be opened blames the disk, not the connection", async () => {
  await setUpOfflineShop();
  const { failDatabaseOpens } = await import("../helpers/full_disk.mjs");
  const opens = await failDatabaseOpens(m.db);
  try {
    await m.startup.startPanel();
  } finally {
    opens.restore();
  }
  const unreadable =
    "No se pudo cargar el panel. No se pudo leer la base local de este equipo. El disco de esta computadora puede estar lleno: libera espacio y vuelve a intentar.";
  assert.equal(overlayText(), unreadable);
  assert.equal(page.document.getElementById("session-info").textContent, unreadable);
  assert.deepEqual(visits, []);
});

test("a slow start shows the fallback text after 4500 ms and hides the overlay once ready", async () => {
  await setUpOfflineShop();
  mock.timers.enable({ apis: ["setTimeout"] });
  let release;
  m.screens.registerPanelScreens({ loadMetricsSectionPreferences: () => new Promise((resolve) => (release = resolve)) });
  try {
    const started = m.startup.startPanel();
    while (!release) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    mock.timers.tick(4500);
    assert.equal(overlayText(), "Validando acceso seguro...");
    release();
    await started;
    const overlay = page.document.getElementById("app-loading-overlay");
    assert.equal(overlay.classList.contains("is-hidden"), true);
    mock.timers.tick(260);
    assert.equal(overlay.classList.contains("hidden"), true);
  } finally {
    mock.timers.reset();
  }
});

test("a catalogue clean-up going through a large catalogue says on the loading layer how far it got", async () => {
  await setUpOfflineShop();
  let release;
  m.screens.registerPanelScreens({
    runDesktopOfflineProductCleanupV1: async (user, { onProgress }) => {
      assert.equal(user.authMode, "desktop_offline");
      onProgress({ done: 2000, total: 50000 });
      await new Promise((resolve) => (release = resolve));
      onProgress({ done: 50000, total: 50000 });
      return { applied: true, convertedCount: 0, pendingDeletedCount: 0, pendingRetainedCount: 0 };
    },
  });
  const started = m.startup.startPanel();
  while (!release) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.equal(overlayText(), "Actualizando catalogo local: 2.000 de 50.000 productos...");
  release();
  await started;
  assert.equal(overlayText(), "Actualizando catalogo local: 50.000 de 50.000 productos...");
  assert.equal(page.document.documentElement.dataset.kestrovaSessionReady, "true");
});

test("the busy overlay shown twice restores the text shown before the first call", () => {
  const overlay = page.document.getElementById("app-loading-overlay");
  // The earlier start-up tests may still be finishing work that writes this text on a busy
  // machine: the case sets its own starting point.
  page.document.getElementById("app-loading-text").textContent = "bienvenido a Kestrova";
  delete overlay.dataset.runtimeLoadingPreviousText;
  overlay.classList.add("hidden", "is-hidden");
  m.startup.showRuntimeLoadingOverlay("Guardando...");
  m.startup.showRuntimeLoadingOverlay("Sincronizando...");
  assert.equal(overlayText(), "Sincronizando...");
  assert.equal(overlay.classList.contains("hidden"), false);
  m.startup.hideRuntimeLoadingOverlay();
  assert.equal(overlayText(), "bienvenido a Kestrova");
  assert.equal(overlay.classList.contains("is-hidden"), true);
});

test("the busy overlay shown again inside the fade stays shown", () => {
  const overlay = page.document.getElementById("app-loading-overlay");
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    m.startup.showRuntimeLoadingOverlay("Guardando...");
    m.startup.hideRuntimeLoadingOverlay();
    mock.timers.tick(100);
    m.startup.showRuntimeLoadingOverlay("Cerrando caja...");
    mock.timers.tick(400);
    assert.equal(overlay.classList.contains("hidden"), false);
    assert.equal(overlay.classList.contains("is-hidden"), false);
    assert.equal(overlayText(), "Cerrando caja...");
    m.startup.hideRuntimeLoadingOverlay();
    mock.timers.tick(260);
    assert.equal(overlay.classList.contains("hidden"), true);
  } finally {
    mock.timers.reset();
  }
});

test("tenant message: normalization and text-only display", () => {
  const cases = [
    [{ mostrarMensaje: " TRUE ", mensaje: "x".repeat(300) }, { mostrarMensaje: true, mensaje: "x".repeat(220) }],
    [{ mostrarBotonMensaje: "false", botonMensajeUrl: "javascript:alert(1)" }, { mostrarBotonMensaje: false, botonMensajeUrl: "" }],
    [{ botonMensajeUrl: "https://a.com/x y" }, { botonMensajeUrl: "" }],
    [{ botonMensajeUrl: " HTTPS://kestrova.app/promo " }, { botonMensajeUrl: "HTTPS://kestrova.app/promo" }],
    [{ botonMensajeTexto: "  Ver   \n mas  " }, { botonMensajeTexto: "Ver mas" }],
    [{ mostrarMensaje: "si" }, { mostrarMensaje: false }],
  ];
  for (const [raw, expected] of cases) {
    const normalized = m.startup.normalizeTenantMessage(raw);
    for (const [key, value] of Object.entries(expected)) {
      assert.equal(normalized[key], value, `${JSON.stringify(raw)} ${key}`);
    }
  }
  const doc = page.document;
  m.startup.applyTenantMessageUi(
    m.startup.normalizeTenantMessage({
      mostrarMensaje: true,
      mensaje: "<img src=x onerror=alert(1)>Promo",
      mostrarBotonMensaje: true,
      botonMensajeTexto: "Ver",
      botonMensajeUrl: "http://x.y",
    }),
  );
  assert.equal(doc.getElementById("tenant-message-banner").classList.contains("hidden"), false);
  assert.equal(doc.getElementById("tenant-message-text").textContent, "<img src=x onerror=alert(1)>Promo");
  assert.equal(doc.querySelector("#tenant-message-banner img"), null);
  assert.equal(doc.getElementById("tenant-message-button").getAttribute("href"), "http://x.y");
  m.startup.applyTenantMessageUi(m.startup.normalizeTenantMessage({ mostrarMensaje: true, mensaje: "Hola", mostrarBotonMensaje: true, botonMensajeTexto: "Ver", botonMensajeUrl: "ftp://x" }));
  assert.equal(doc.getElementById("tenant-message-button").classList.contains("hidden"), true);
  assert.equal(doc.getElementById("tenant-message-button").hasAttribute("href"), false);
});

// ---------------------------------------------------------------------------------------------
// Cloud start.

function seedEmployee({ canCreate = false } = {}) {
  fakeCloud.auth.addUser({ uid: "e1", email: "ana@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleado" } });
  fakeCloud.firestore.set("empleados/e1", {
    kioscoId: "t1",
    estado: "activo",
    displayName: "Ana",
    emailVerified: true,
    puedeCrearProductos: canCreate,
    puedeVerStock: true,
  });
  fakeCloud.firestore.set("tenants/t1", { mostrarMensaje: true, mensaje: "Aviso del negocio" });
  fakeCloud.functions.onCall("registerLoginSession", () => ({ ok: true }));
}

function addSyncButton() {
  const existing = page.document.getElementById("sync-products-btn");
  if (existing) {
    return existing;
  }
  const button = page.document.createElement("button");
  button.id = "sync-products-btn";
  page.document.getElementById("stock-panel").append(button);
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(page.document));
  return button;
}

test("cloud: an employee without the right to create products starts in sale mode with the sync button shown", async () => {
  seedEmployee();
  const button = addSyncButton();
  const { firebaseAuth } = await import("../../../frontend/config.js");
  const { signInWithEmailAndPassword } = await import("https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js");
  await signInWithEmailAndPassword(firebaseAuth, "ana@kiosco.com", "secreto1");
  const events = sessionReadyEvents();
  await m.startup.startPanel();
  assert.deepEqual(visits, []);
  assert.deepEqual(events, [{ runtimeMode: "cloud" }]);
  assert.equal(button.classList.contains("hidden"), false);
  assert.equal(page.document.getElementById("floating-sync-btn").classList.contains("hidden"), false);
  assert.equal(page.document.body.classList.contains("mode-sell"), true);
  assert.equal(page.document.getElementById("mode-add-product").disabled, true);
  assert.equal(page.document.getElementById("tenant-message-text").textContent, "Aviso del negocio");
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(fakeCloud.functions.calls("registerLoginSession").length, 1);

  // The owner grants the right while the panel is open: the add mode opens without reloading.
  fakeCloud.firestore.merge("empleados/e1", { puedeCrearProductos: true });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(page.document.getElementById("mode-add-product").disabled, false);
  await m.nav.switchMode("add");
  assert.equal(m.nav.getCurrentMode(), "add");
  // Taking it away while on the add screen moves the panel to the sale screen.
  fakeCloud.firestore.merge("empleados/e1", { puedeCrearProductos: false });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(m.nav.getCurrentMode(), "sell");
  assert.equal(page.document.getElementById("mode-add-product").disabled, true);
  // The availability routine that runs again on the change keeps the start-up's rule: every
  // cloud session keeps its sync button.
  assert.equal(button.classList.contains("hidden"), false);

  // An event for another account changes nothing.
  page.window.dispatchEvent(
    new page.window.CustomEvent("tivaran:employee-permissions-changed", {
      detail: { uid: "otro", tenantId: "t1", permissions: { canCreateProducts: true, puedeCrearProductos: true } },
    }),
  );
  assert.equal(page.document.getElementById("mode-add-product").disabled, true);
});

test("cloud: a granted right makes the product form usable; a withdrawn one disables it again", async () => {
  seedEmployee();
  const doc = page.document;
  const form = doc.createElement("form");
  form.id = "add-product-form";
  form.innerHTML = '<input id="product-name"><button id="create-product-btn" type="submit">Guardar</button>';
  doc.getElementById("add-product-panel").append(form);
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(doc));
  const { firebaseAuth } = await import("../../../frontend/config.js");
  const { signInWithEmailAndPassword } = await import("https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js");
  await signInWithEmailAndPassword(firebaseAuth, "ana@kiosco.com", "secreto1");
  await m.startup.startPanel();
  const feedback = doc.getElementById("product-feedback");
  assert.equal(doc.getElementById("product-name").disabled, true);
  assert.equal(feedback.textContent, "No tienes permiso para crear productos.");

  fakeCloud.firestore.merge("empleados/e1", { puedeCrearProductos: true });
  await new Promise((resolve) => setImmediate(resolve));
  await m.nav.switchMode("add");
  assert.equal(doc.getElementById("product-name").disabled, false);
  assert.equal(doc.getElementById("create-product-btn").disabled, false);
  assert.equal(feedback.textContent, "");

  fakeCloud.firestore.merge("empleados/e1", { puedeCrearProductos: false });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(doc.getElementById("product-name").disabled, true);
  assert.equal(feedback.textContent, "No tienes permiso para crear productos.");
});

test("cloud: an owner whose tab did not pass the PIN gate goes back to the sign-in page", async () => {
  fakeCloud.auth.addUser({ uid: "o1", email: "dueno@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleador" } });
  fakeCloud.firestore.set("usuarios/o1", { kioscoId: "t1", tipo: "empleador", correoVerificado: true, estado: "activo" });
  fakeCloud.functions.onCall("registerLoginSession", () => ({ ok: true }));
  const { firebaseAuth } = await import("../../../frontend/config.js");
  const { signInWithEmailAndPassword } = await import("https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js");
  await signInWithEmailAndPassword(firebaseAuth, "dueno@kiosco.com", "secreto1");
  await m.startup.startPanel();
  assert.deepEqual(visits, ["index.html"]);

  m.state.panelState.started = false;
  visits.length = 0;
  m.pin.confirmEmployerAccess({ uid: "o1", tenantId: "t1" });
  await m.startup.startPanel();
  assert.deepEqual(visits, []);
  assert.equal(page.document.getElementById("config-mode-btn").classList.contains("hidden"), false);
  assert.equal(page.document.getElementById("mode-metrics").classList.contains("hidden"), false);
});

test("cloud: without a signed-in account the panel goes to the sign-in page", async () => {
  await m.startup.startPanel();
  assert.deepEqual(visits, ["index.html"]);
});

// ---------------------------------------------------------------------------------------------
// Navigation and routing on a started desktop-offline panel.

test("reader codes go to the sale or stock screen only; Escape closes every open overlay that listens", async () => {
  await setUpOfflineShop();
  const doc = page.document;
  // The screens' own inputs.
  const search = doc.getElementById("stock-search-input");
  const saleInput = doc.getElementById("sale-scan-input");
  const sold = [];
  m.screens.registerPanelScreens({ processSaleBarcode: (code) => sold.push(code) });
  await m.startup.startPanel();

  await m.nav.switchMode("cash");
  assert.equal(m.nav.routeKeyboardScan("7791234567890"), undefined);
  assert.equal(search.value, "");
  assert.deepEqual(sold, []);

  await m.nav.switchMode("stock");
  m.nav.routeKeyboardScan("7791234567890");
  assert.equal(search.value, "7791234567890");
  assert.equal(doc.getElementById("stock-feedback").textContent, "Busqueda por codigo: 7791234567890");

  await m.nav.switchMode("sell");
  m.nav.routeKeyboardScan("7790001112223");
  assert.deepEqual(sold, ["7790001112223"]);
  assert.equal(saleInput.value, "7790001112223");

  for (const id of ["pdf-result-overlay", "cash-sale-detail-overlay", "promotion-delete-overlay"]) {
    doc.getElementById(id).classList.remove("hidden");
  }
  const escape = new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
  page.window.dispatchEvent(escape);
  assert.equal(doc.getElementById("pdf-result-overlay").classList.contains("hidden"), true);
  assert.equal(doc.getElementById("cash-sale-detail-overlay").classList.contains("hidden"), true);
  assert.equal(escape.defaultPrevented, true);
  // This one closes on its backdrop only.
  assert.equal(doc.getElementById("promotion-delete-overlay").classList.contains("hidden"), false);
  doc.getElementById("promotion-delete-overlay").dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  assert.equal(doc.getElementById("promotion-delete-overlay").classList.contains("hidden"), true);
});

test("the keyboard detector follows the mode and log-out disables it and clears the local session", async () => {
  await setUpOfflineShop();
  const scanner = m.keyboard.createKeyboardScanner(() => {}, { target: page.window, beep: () => {} });
  m.state.panelState.keyboardScanner = scanner;
  await m.startup.startPanel();
  await m.nav.switchMode("stock");
  assert.equal(scanner.isEnabled(), true);
  await m.nav.switchMode("cash");
  assert.equal(scanner.isEnabled(), false);
  await m.nav.switchMode("sell");
  assert.equal(scanner.isEnabled(), true);
  await m.startup.handleLogout();
  assert.equal(scanner.isEnabled(), false);
  assert.equal(await m.store.getActiveOfflineSession(), null);
  assert.deepEqual(visits, ["index.html"]);
  scanner.dispose();
});
