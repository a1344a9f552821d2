// The sync screens' coordinator on the real panel page in jsdom, with a real (fake-indexeddb)
// database and the real synchronisation against the fake cloud's product callables and feed:
// the final status and toast, the stored result, the run's telemetry record, a second trigger,
// another holder of the lease, a failed synchronisation, the messages other pages send over the
// broadcast channel and the connectivity banner.

import { test, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { startCloudPanel } from "../helpers/cloud_session.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../fakes/firebase/product_feed_backend.js";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const T = "t1";

let page;
let bodyHtml;
let m = {};
let cloud;
let feed;
let calls;
let stubs;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => true, configurable: true });
  globalThis.requestAnimationFrame = (callback) => setTimeout(callback, 0);
  bodyHtml = page.document.body.innerHTML;
  m = {
    dom: await import("../../../frontend/js/core/page/dom.js"),
    state: await import("../../../frontend/js/panel/panel_state.js"),
    screens: await import("../../../frontend/js/panel/panel_screens.js"),
    auth: await import("../../../frontend/js/core/session/auth.js"),
    repo: await import("../../../frontend/js/catalog/product_catalog_repository.js"),
    db: await import("../../../frontend/js/core/storage/db.js"),
    config: await import("../../../frontend/js/core/config.js"),
    flags: await import("../../../frontend/js/product_sync/product_sync_presentation.js"),
  };
  await import("../../../frontend/js/product_sync/product_cloud_sync.js");
  m.sync = await import("../../../frontend/js/product_sync/product_sync_screens.js");
  await startCloudPanel(page.document);
});
after(() => page.uninstall());

beforeEach(async () => {
  page.document.body.innerHTML = bodyHtml;
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(page.document));
  page.window.localStorage.clear();
  fakeCloud.reset();
  fakeCloud.setOnline(true);
  cloud = installFakeProductCloud();
  feed = installFakeProductFeed();
  await deleteDatabase("quelmarDB");
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: T, role: "empleador" } });
  fakeCloud.auth.signInEverywhere("o1");
  const user = { uid: "o1", userId: "o1", tenantId: T, kioscoId: T, role: "empleador", displayName: "Dueno" };
  m.auth.setCurrentSessionSnapshot(user);
  m.state.panelState.currentUser = { ...user };
  calls = [];
  stubs = { statusBar: { hasPending: false } };
  const record = (name, answer) => (...args) => {
    calls.push([name, ...args]);
    return typeof answer === "function" ? answer(...args) : answer;
  };
  m.screens.registerPanelScreens({
    refreshStock: record("refreshStock"),
    refreshCashPanel: record("refreshCashPanel"),
    syncPendingCustomSales: record("syncPendingCustomSales", { ok: true, syncedCount: 0 }),
    syncTenantEmployeesFromCloud: record("syncTenantEmployeesFromCloud", { ok: true, changed: false }),
    refreshGlobalSyncStatusBar: record("refreshGlobalSyncStatusBar", () => stubs.statusBar),
    scheduleMetricsBackgroundSync: record("scheduleMetricsBackgroundSync"),
  });
  fakeCloud.functions.onCall("reportProductSyncClientTelemetry", (data) => {
    calls.push(["reportProductSyncClientTelemetry", data]);
    return { success: true, acceptedEventIds: data.events.map((event) => event.eventId) };
  });
  m.sync.resetProductSyncScreens();
  m.sync.initializeProductSyncPresentation();
});
afterEach(() => m.sync.resetProductSyncScreens());

function seedCloud(count) {
  for (let i = 0; i < count; i += 1) {
    const code = `P${String(i).padStart(3, "0")}`;
    cloud.seed(T, { codigo: code, nombre: `Producto <b>${i}</b>`, categoria: "Almacen", precioVenta: 100 + i, precioCompra: 50, stock: 10, syncVersion: 1 });
  }
}

const el = (id) => page.document.getElementById(id);

async function runOf(operationId) {
  const connection = await m.db.openDatabase();
  const runs = await new Promise((resolve, reject) => {
    const request = connection.transaction(m.config.STORES.productSyncRuns, "readonly").objectStore(m.config.STORES.productSyncRuns).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  return runs.find((run) => run.operationId === operationId) ?? null;
}

async function until(check, what) {
  for (let i = 0; i < 400; i += 1) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`No llego: ${what}`);
}

function listenChannel() {
  const messages = [];
  const channel = new BroadcastChannel(m.sync.PRODUCT_SYNC_UI_CHANNEL_NAME);
  channel.onmessage = (event) => messages.push(event.data);
  return { messages, close: () => channel.close() };
}

test("a clean synchronisation from the stock screen's button: Actualizado!, stored result, progress on the channel, telemetry delivered", async () => {
  seedCloud(12);
  const listener = listenChannel();
  try {
    m.screens.panelScreens.wireScreenEvents();
    el("product-feedback").textContent = "viejo";
    el("sync-products-btn").click();
    assert.equal(el("floating-sync-label").textContent, "Preparando...");
    assert.equal(el("sync-products-btn").disabled, true);
    assert.equal(el("offline-sync-banner").textContent, "Preparando sincronizacion...");
    await until(() => !m.sync.getProductSyncScreenState().attempt, "the end of the run");
    assert.equal(el("product-feedback").textContent, "");
    assert.equal(el("sync-status-toast").textContent, "Actualizado!");
    assert.equal(el("sync-status-toast").dataset.tone, "success");
    assert.equal(el("offline-sync-banner").classList.contains("hidden"), true);
    assert.equal(el("floating-sync-label").textContent, "Sincronizar");
    assert.equal(el("sync-products-btn").disabled, false);

    const summary = await m.repo.readLatestProductSyncUiSummary(T);
    assert.equal(summary.status, "completed_clean");
    assert.equal(summary.entryPoint, "products_panel_button");
    assert.ok(page.window.localStorage.getItem(`tivaran_sync_center_last_success::${T}`));
    assert.deepEqual(
      calls.map(([name]) => name).filter((name) => ["syncPendingCustomSales", "syncTenantEmployeesFromCloud", "refreshStock", "refreshCashPanel"].includes(name)),
      ["syncPendingCustomSales", "syncTenantEmployeesFromCloud", "refreshStock", "refreshCashPanel"],
    );

    await until(() => listener.messages.some((message) => message.type === "sync_completed"), "the final message");
    const types = listener.messages.map((message) => message.type);
    assert.equal(types[0], "sync_started");
    assert.ok(types.includes("sync_phase_changed"));
    assert.equal(types.at(-1), "sync_completed");
    const hash = m.sync.productSyncTenantScopeHash(T);
    assert.match(hash, /^tenant-[0-9a-f]{8}$/);
    for (const message of listener.messages) {
      assert.equal(message.tenantScopeHash, hash);
      assert.equal(message.operationId, summary.operationId);
      assert.equal(JSON.stringify(message).includes(`"${T}"`), false, "the tenant id never travels");
    }
    assert.deepEqual(
      listener.messages.map((message) => message.eventSequence),
      listener.messages.map((_, index) => index + 1),
    );
    assert.equal(listener.messages.at(-1).resultStatus, "completed_clean");

    const run = await until(async () => {
      const stored = await runOf(summary.operationId);
      return stored?.telemetryDeliveryStatus ? stored : null;
    }, "the telemetry record");
    assert.equal(run.telemetryDeliveryStatus, "delivered");
    const [, batch] = calls.find(([name]) => name === "reportProductSyncClientTelemetry");
    assert.deepEqual(
      batch.events.map((event) => event.eventName),
      [
        "product_sync_ui_attempt_requested",
        "product_sync_ui_operation_started",
        "product_sync_ui_mode_selected",
        "product_sync_ui_operation_completed",
      ],
    );
    const final = batch.events.at(-1);
    assert.equal(final.success, true);
    assert.equal(final.updatedToastRendered, true);
    assert.equal(final.criticalTasksCompleted, final.criticalTasksRequested);
    assert.deepEqual(run.telemetryEventIds, batch.events.map((event) => event.eventId));
  } finally {
    listener.close();
  }
});

test("telemetry off by its flag: nothing is sent and the run records it as dropped by policy", async () => {
  seedCloud(2);
  page.window.localStorage.setItem(m.flags.PRODUCT_SYNC_UI_FLAG_KEYS.clientTelemetryEnabled, "false");
  page.window.localStorage.setItem(m.flags.PRODUCT_SYNC_UI_FLAG_KEYS.cleanToastEnabled, "false");
  m.sync.initializeProductSyncPresentation();
  const result = await m.sync.runProductSyncFromUi({ entryPoint: "floating_button" });
  assert.equal(result.status, "completed_clean");
  // A clean result with the clean toast switched off gets the neutral message.
  assert.equal(el("sync-status-toast").textContent, "Sincronizacion finalizada. Revisa el estado.");
  const run = await until(async () => {
    const stored = await runOf(result.operationId);
    return stored?.telemetryDeliveryStatus ? stored : null;
  }, "the telemetry record");
  assert.equal(run.telemetryDeliveryStatus, "dropped_by_policy");
  assert.equal(run.telemetryLastErrorCode, "telemetry_disabled_by_flag");
  assert.equal(run.telemetryEventIds.length, 4);
  assert.equal(calls.some(([name]) => name === "reportProductSyncClientTelemetry"), false);
});

test("a second trigger in the same page only says that one is under way", async () => {
  seedCloud(3);
  const first = m.sync.runProductSyncFromUi({ entryPoint: "floating_button" });
  const second = await m.sync.runProductSyncFromUi({ entryPoint: "sync_center_button" });
  assert.deepEqual(second, { ok: false, blocked: true, reason: "ui_attempt_already_running" });
  assert.equal(el("sync-status-toast").textContent, "La sincronizacion ya esta en curso en otra pestaña.");
  assert.equal((await first).status, "completed_clean");
});

test("another page holding the lease: already running, no error, no final message, polling for the holder", async () => {
  seedCloud(2);
  await m.repo.acquireProductSyncLease(T, { operationId: "sync-holder", ownerContextId: "ctx-other" });
  const listener = listenChannel();
  try {
    const result = await m.sync.runProductSyncFromUi({ entryPoint: "floating_button" });
    assert.equal(result.status, "already_running");
    assert.equal(el("sync-status-toast").textContent, "La sincronizacion ya esta en curso en otra pestaña.");
    assert.equal(el("offline-sync-banner").classList.contains("hidden"), true);
    const screen = m.sync.getProductSyncScreenState();
    assert.equal(screen.observerActive, true);
    assert.equal(screen.pollingOperationId, "sync-holder");
    assert.equal(el("floating-sync-label").textContent, "Sincronizando en otra pestaña");
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(listener.messages.some((message) => message.type.startsWith("sync_") && message.resultStatus), false);
    assert.equal(globalThis.__KESTROVA_LAST_SYNC_DIAGNOSTIC__?.operationId === result.operationId, false);
  } finally {
    listener.close();
  }
});

test("a failed synchronisation: the other tasks are skipped, the diagnostic names it, the banner offers a retry", async () => {
  seedCloud(3);
  feed.scriptNext("beginProductFullSync", { answer: { coverage: null, replayToken: null } });
  const result = await m.sync.runProductSyncFromUi({ entryPoint: "offline_banner_retry" });
  assert.equal(result.status, "failed");
  for (const task of ["pending_custom_sales", "effective_stock_view_refresh"]) {
    assert.equal(result.categoryResults[task].status, "skipped_explicit", task);
  }
  assert.equal(result.categoryResults.upload_batch_operations.status, "failed");
  assert.equal(calls.some(([name]) => name === "syncPendingCustomSales" || name === "refreshStock"), false);
  assert.equal(el("sync-status-toast").textContent, "No pudimos conectar o confirmar la sincronizacion. Tus datos locales siguen guardados.");
  assert.equal(el("sync-assertive-alert").textContent, el("sync-status-toast").textContent);
  const diagnostic = globalThis.__KESTROVA_LAST_SYNC_DIAGNOSTIC__;
  assert.equal(diagnostic.status, "failed");
  assert.equal(diagnostic.operationId, result.operationId);
  assert.equal(el("offline-sync-banner").textContent, `Sincronizacion incompleta: ${diagnostic.summary}. Click para reintentar.`);
  assert.equal(el("offline-sync-banner").classList.contains("is-error"), true);
  assert.equal((await m.repo.readLatestProductSyncUiSummary(T)).status, "failed");
});

test("messages from other pages: other tenant and repeated sequences ignored; progress and the end followed", async () => {
  seedCloud(2);
  // A stored result of an operation another page ran.
  const done = await m.sync.runProductSyncFromUi({ entryPoint: "floating_button" });
  calls.length = 0;
  const hash = m.sync.productSyncTenantScopeHash(T);
  const message = (extra) => ({ eventSchemaVersion: 1, tenantScopeHash: hash, attemptId: "ui:other", operationId: "sync-x", leaseEpoch: 3, phase: "snapshot", resultStatus: null, ...extra });

  await m.sync.handleProductSyncChannelMessage(message({ tenantScopeHash: m.sync.productSyncTenantScopeHash("t2"), type: "sync_started", eventSequence: 1 }));
  assert.equal(m.sync.getProductSyncScreenState().observerActive, false);
  await m.sync.handleProductSyncChannelMessage(message({ eventSchemaVersion: 2, type: "sync_started", eventSequence: 1 }));
  assert.equal(m.sync.getProductSyncScreenState().observerActive, false);

  await m.sync.handleProductSyncChannelMessage(message({ type: "sync_started", eventSequence: 5 }));
  assert.equal(m.sync.getProductSyncScreenState().pollingOperationId, "sync-x");
  assert.equal(el("floating-sync-label").textContent, "Sincronizando en otra pestaña");
  assert.equal(el("sync-products-btn").disabled, true);
  await m.sync.handleProductSyncChannelMessage(message({ type: "sync_completed", eventSequence: 5 }));
  assert.equal(m.sync.getProductSyncScreenState().observerActive, true, "a repeated sequence is ignored");

  // The end of an operation whose result is stored: the stock is refreshed from the local
  // catalogue and the cross-page toast shown.
  await m.sync.handleProductSyncChannelMessage(message({ operationId: done.operationId, type: "sync_completed", eventSequence: 9, resultStatus: "completed_clean" }));
  assert.equal(m.sync.getProductSyncScreenState().observerActive, false);
  assert.equal(el("sync-status-toast").textContent, "El catalogo fue actualizado en otra pestaña.");
  assert.deepEqual(calls.filter(([name]) => name === "refreshStock"), [["refreshStock", { skipCloudSync: true }]]);
  assert.equal(el("floating-sync-label").textContent, "Sincronizar");
  assert.equal(el("sync-products-btn").disabled, false);
});

test("connectivity: the banner while offline, the reminder of pending changes when the connection comes back", async () => {
  m.sync.initializeOfflineSyncBanner();
  assert.equal(el("offline-sync-banner").classList.contains("hidden"), true);
  m.screens.panelScreens.handleOffline();
  assert.equal(el("offline-sync-banner").textContent, "Sin conexion. Click para reintentar sync.");
  assert.equal(el("offline-sync-banner").classList.contains("hidden"), false);
  stubs.statusBar = { hasPending: true };
  m.screens.panelScreens.handleOnline();
  await until(() => el("offline-sync-banner").textContent.startsWith("Conexion restablecida"), "the reminder");
  assert.equal(el("offline-sync-banner").textContent, "Conexion restablecida. Hay cambios locales pendientes. Click para sincronizar.");
  assert.deepEqual(calls.find(([name]) => name === "scheduleMetricsBackgroundSync"), ["scheduleMetricsBackgroundSync", { force: true }]);
  // No synchronisation starts by itself.
  assert.equal(m.sync.getProductSyncScreenState().attempt, null);

  // A desktop-offline session hides the banner and its click starts nothing.
  m.state.panelState.currentUser = { ...m.state.panelState.currentUser, authMode: "desktop_offline" };
  m.screens.panelScreens.handleOffline();
  assert.equal(el("offline-sync-banner").classList.contains("hidden"), true);
  m.sync.initializeProductSyncPresentation();
  assert.equal(m.sync.getProductSyncUiFlags().uiEnabled, false);
});

test("the sync centre's last-result card: the newest stored result, every value as text", async () => {
  const card = el("sync-center-last-result");
  const value = (term) => card.querySelector(`[data-sync-summary="${term}"]`).textContent;
  assert.equal(await m.sync.renderLatestProductSyncSummary(), null);
  assert.equal(el("sync-center-last-result-status").textContent, "Todavia no hay una ejecucion moderna registrada.");

  seedCloud(2);
  const result = await m.sync.runProductSyncFromUi({ entryPoint: "sync_center_button" });
  assert.equal(el("sync-center-last-result-status").textContent, "Completada y confirmada");
  assert.equal(value("mode"), result.executedMode);
  assert.equal(value("pending"), "0");
  assert.equal(value("conflicts"), "0");
  assert.equal(value("reference"), result.operationId.slice(-12));
  assert.notEqual(value("all"), "-");

  // A stored result with a status this page does not know, and a duration of 1234 ms.
  await m.repo.persistProductSyncUiResult(T, {
    operationId: result.operationId,
    result: { ...result, status: '<img src="x" onerror="alert(1)">', canShowUpdatedToast: false, durationMs: 1234 },
  });
  await m.sync.renderLatestProductSyncSummary();
  assert.equal(el("sync-center-last-result-status").textContent, "Estado no confirmado");
  assert.match(value("attempt"), / - <img src="x" onerror="alert\(1\)">$/);
  assert.equal(card.querySelector("img"), null);
  assert.equal(value("duration"), "1.2 s");
  assert.equal(value("all"), "-");

  // Another role sees nothing change.
  m.state.panelState.currentUser = { ...m.state.panelState.currentUser, role: "empleado" };
  assert.equal(await m.sync.renderLatestProductSyncSummary(), null);
});

test("triggers: a short press is a click, a 5 s hold asks for a full one, the full-sync button asks first, desktop-offline says why", async (t) => {
  const asked = [];
  let answer = true;
  globalThis.confirm = (message) => {
    asked.push(message);
    return answer;
  };
  t.after(() => delete globalThis.confirm);
  const runs = [];
  m.screens.registerPanelScreens({
    syncProductsFromCloudForCurrentKiosco: async (options) => {
      runs.push(options.forceFull);
      return { ok: false, reason: "network" };
    },
  });
  page.window.localStorage.setItem(m.flags.PRODUCT_SYNC_UI_FLAG_KEYS.accessibleForceFullEnabled, "true");
  m.sync.initializeProductSyncPresentation();
  m.screens.panelScreens.wireScreenEvents();
  const button = el("floating-sync-btn");
  const idle = () => until(() => !m.sync.getProductSyncScreenState().attempt, "the end of the run");

  // A short press, then its click: one normal synchronisation.
  t.mock.timers.enable({ apis: ["setTimeout"] });
  button.dispatchEvent(new page.window.MouseEvent("mousedown", { bubbles: true }));
  t.mock.timers.tick(4999);
  button.dispatchEvent(new page.window.MouseEvent("mouseup", { bubbles: true }));
  t.mock.timers.tick(10000);
  assert.deepEqual(asked, []);
  t.mock.timers.reset();
  button.click();
  await idle();
  assert.deepEqual(runs, [false]);

  // A hold of 5 s asks; declined, it shows the cancelled toast and the click that follows does nothing.
  t.mock.timers.enable({ apis: ["setTimeout"] });
  answer = false;
  button.dispatchEvent(new page.window.MouseEvent("mousedown", { bubbles: true }));
  t.mock.timers.tick(5000);
  button.dispatchEvent(new page.window.MouseEvent("mouseup", { bubbles: true }));
  t.mock.timers.reset();
  button.click();
  assert.equal(asked.at(-1), "Mantuviste 5 segundos el boton de sincronizacion. Deseas forzar sincronizacion completa (subir pendientes y descargar todo desde cloud)?");
  assert.equal(el("sync-status-toast").textContent, "Sincronizacion completa cancelada.");
  assert.deepEqual(runs, [false]);

  // Accepted, the hold runs a full synchronisation.
  t.mock.timers.enable({ apis: ["setTimeout"] });
  answer = true;
  button.dispatchEvent(new page.window.MouseEvent("mousedown", { bubbles: true }));
  t.mock.timers.tick(5000);
  t.mock.timers.reset();
  await idle();
  assert.deepEqual(runs, [false, true]);

  // The full-sync button asks with its own question.
  el("sync-force-full-btn").click();
  assert.equal(asked.at(-1), "La sincronizacion completa sube pendientes y vuelve a descargar todo el catalogo. Deseas continuar?");
  await idle();
  assert.deepEqual(runs, [false, true, true]);

  // A desktop-offline session: the stock screen's button says why and runs nothing.
  m.state.panelState.currentUser = { ...m.state.panelState.currentUser, authMode: "desktop_offline" };
  el("sync-products-btn").click();
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.match(el("product-feedback").textContent, /no esta disponible en modo offline/);
  assert.deepEqual(runs, [false, true, true]);
});
