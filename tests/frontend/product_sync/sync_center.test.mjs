// The sync status bar, the conflicts dialog and the sync centre on the real panel page in jsdom,
// with a real (fake-indexeddb) database and the fake cloud: the bar's counts and states, when
// the dialog opens by itself (and when it must not), resolving from the dialog, the sync
// centre's cards and custom sale queue, and names from records reaching the page as text.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../fakes/firebase/product_feed_backend.js";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const T = "t1";
const HOSTILE = `<img src=x onerror="window.__pwned=1">`;

let page;
let bodyHtml;
let m = {};
let cloud;
let resolutionAnswer;
let calls;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => true, configurable: true });
  globalThis.requestAnimationFrame = (callback) => setTimeout(callback, 0);
  bodyHtml = page.document.body.innerHTML;
  const mark = page.document.createElement("meta");
  mark.setAttribute("name", "app-version");
  mark.setAttribute("content", (await import("../../../frontend/js/core/build-info.js")).CLIENT_BUILD_ID);
  page.document.head.append(mark);
  m = {
    dom: await import("../../../frontend/js/core/page/dom.js"),
    state: await import("../../../frontend/js/panel/panel_state.js"),
    screens: await import("../../../frontend/js/panel/panel_screens.js"),
    auth: await import("../../../frontend/js/core/session/auth.js"),
    db: await import("../../../frontend/js/core/storage/db.js"),
    productStore: await import("../../../frontend/js/products/product_store.js"),
    config: await import("../../../frontend/js/core/config.js"),
    cloudSync: await import("../../../frontend/js/product_sync/product_cloud_sync.js"),
    center: await import("../../../frontend/js/product_sync/sync_center.js"),
  };
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
  await (await import("../../../frontend/config.js")).ensureFirebaseAuth();
});
after(() => page.uninstall());

beforeEach(async () => {
  page.document.body.innerHTML = bodyHtml;
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(page.document));
  page.window.localStorage.clear();
  delete page.window.__pwned;
  fakeCloud.reset();
  fakeCloud.setOnline(true);
  cloud = installFakeProductCloud();
  installFakeProductFeed();
  resolutionAnswer = null;
  calls = [];
  fakeCloud.functions.onCall("resolucionConflicto", (data) => {
    calls.push(["resolucionConflicto", data.decision]);
    if (data.decision === "inspect") {
      const product = cloud.get(T, data.productCode);
      return product ? { product } : { cloudMissing: true };
    }
    if (resolutionAnswer?.throw) throw resolutionAnswer.throw;
    return resolutionAnswer ?? { product: cloud.get(T, data.productCode) };
  });
  await deleteDatabase("quelmarDB");
  signIn("empleador");
  m.state.panelState.currentSaleItems = [];
  m.center.resetSyncCenterState();
  m.screens.registerPanelScreens({ refreshStock: () => undefined });
  m.center.wireSyncCenterEvents();
});

function signIn(role, extra = {}) {
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: T, role } });
  fakeCloud.auth.signInEverywhere("o1");
  const user = { uid: "o1", userId: "o1", tenantId: T, kioscoId: T, role, displayName: "Dueno", ...extra };
  m.auth.setCurrentSessionSnapshot(user);
  m.state.panelState.currentUser = { ...user };
}

const el = (id) => page.document.getElementById(id);
const pills = () =>
  ["products-pending", "sales-pending-link", "custom-pending-link", "custom-failed-link", "deletes-link", "conflicts-link"].map(
    (id) => el(`global-sync-${id}`).textContent,
  );
const barClasses = () => ["hidden", "has-warning", "has-error"].filter((name) => el("global-sync-status-bar").classList.contains(name));

async function putRaw(name, record) {
  const connection = await m.db.openDatabase();
  await new Promise((resolve, reject) => {
    const tx = connection.transaction(name, "readwrite");
    tx.objectStore(name).put(record);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
}

function pendingOperation(code, status = "local_pending") {
  return { tenantId: T, pendingRecordId: `rec-${code}`, operationId: `op-${code}`, productCode: code, status, lastMutationRevision: 1, operationType: "update" };
}

async function until(check, what) {
  for (let i = 0; i < 400; i += 1) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`No llego: ${what}`);
}

// A synced catalogue, then the device changes a product at version 1 while the cloud moves on:
// the next synchronisation leaves a manual conflict.
async function makeConflict(code, { nombre = "Yerba", deviceName = `${nombre} del dispositivo`, stock = 5, cloudStock = 9 } = {}) {
  cloud.seed(T, { codigo: code, nombre, stock, precioVenta: 100, syncVersion: 1 });
  const first = await m.cloudSync.syncProductsFromCloudForCurrentKiosco();
  assert.equal(first.ok, true, first.error);
  const row = await m.productStore.getProductByKioscoAndBarcode(T, code);
  await m.productStore.putProduct({ ...row, nombre: deviceName, synced: false, pendingSyncOperation: { operationId: `op-${code}`, operationType: "update", baseRemoteVersion: 1, changes: { nombre: deviceName }, createdAt: Date.now() } });
  cloud.seed(T, { codigo: code, nombre: `${nombre} de la nube`, stock: cloudStock, precioVenta: 120, syncVersion: 2 });
  cloud.scriptNext("syncProducts", { status: "conflict", reason: "remote_version_mismatch", remoteVersion: 2 });
  await m.cloudSync.syncProductsFromCloudForCurrentKiosco();
}

test("status bar: hidden when nothing waits, counts and warning/error classes, and the effective operations", async () => {
  let status = await m.center.refreshGlobalSyncStatusBar();
  assert.equal(status.hasPending, false);
  assert.deepEqual(barClasses(), ["hidden"]);

  // Only a terminally failed custom sale: shown, warning and error.
  await m.db.putCustomSalePending({ tenantId: T, ticketId: "TK-1", estado: "failed_permanently", totalCustom: 300 });
  status = await m.center.refreshGlobalSyncStatusBar();
  assert.equal(status.failedCustomCount, 1);
  assert.deepEqual(barClasses(), ["has-warning", "has-error"]);
  assert.deepEqual(pills(), ["Productos: 0", "Ventas stock: 0", "Ventas custom: 0", "Fallas custom: 1", "Eliminaciones: 0", "Conflictos: 0"]);

  // Three effective pending product operations beside one unsynchronised row count 3; a hidden
  // deletion counts apart; an unsynchronised sale and a pending custom sale.
  for (const code of ["A", "B", "C"]) await putRaw(m.config.STORES.productPendingOperations, pendingOperation(code));
  await putRaw(m.config.STORES.productPendingOperations, { ...pendingOperation("Z", "confirmed"), pendingRecordId: "rec-done" });
  await putRaw(m.config.STORES.products, { id: "p1", kioscoId: T, tenantId: T, codigo: "A", barcode: "A", nombre: "A", synced: false });
  await putRaw(m.config.STORES.products, { id: "p2", kioscoId: T, tenantId: T, codigo: "D", barcode: "D", nombre: "D", synced: false, pendingDelete: true });
  await putRaw(m.config.STORES.sales, { id: "s1", kioscoId: T, synced: false, total: 100 });
  await putRaw(m.config.STORES.sales, { id: "s2", kioscoId: T, synced: true, total: 100 });
  await m.db.putCustomSalePending({ tenantId: T, ticketId: "TK-2", estado: "pending_retry", totalCustom: 50 });
  status = await m.center.refreshGlobalSyncStatusBar();
  assert.deepEqual(
    [status.pendingProductsCount, status.pendingDeleteCount, status.pendingSalesCount, status.pendingCustomCount, status.failedCustomCount],
    [3, 1, 1, 1, 1],
  );
  assert.deepEqual(pills(), ["Productos: 3", "Ventas stock: 1", "Ventas custom: 1", "Fallas custom: 1", "Eliminaciones: 1", "Conflictos: 0"]);
  assert.equal(el("global-sync-conflicts-link").getAttribute("aria-label"), "Conflictos: 0. Click para resolverlos");

  // The sync centre counts the unsynchronised product rows that are not deletions: 1.
  const counts = await m.center.refreshSyncCenterPanel();
  assert.deepEqual(counts, { productsPending: 1, salesPending: 1, customPending: 1, customFailed: 1 });
  assert.deepEqual(
    ["products", "sales", "custom", "custom-failed"].map((id) => el(`sync-center-${id}${id === "custom-failed" ? "" : "-pending"}`).textContent),
    ["1", "1", "1", "1"],
  );
});

test("status bar: one refresh at a time, desktop-offline hidden, missing elements and failed counts", async () => {
  const [a, b] = [m.center.refreshGlobalSyncStatusBar(), m.center.refreshGlobalSyncStatusBar()];
  assert.equal(a, b);
  await a;

  // A failed count never shows a wrong zero.
  await m.db.putCustomSalePending({ tenantId: T, ticketId: "TK-1", estado: "pending_retry" });
  const count = globalThis.IDBIndex.prototype.count;
  const warn = console.warn;
  globalThis.IDBIndex.prototype.count = () => {
    throw new Error("disco lleno");
  };
  console.warn = () => {};
  let status;
  try {
    status = await m.center.refreshGlobalSyncStatusBar();
  } finally {
    globalThis.IDBIndex.prototype.count = count;
    console.warn = warn;
  }
  assert.deepEqual(status, { hasPending: false, unavailable: true });
  assert.deepEqual(pills(), ["Productos: -", "Ventas stock: -", "Ventas custom: -", "Fallas custom: -", "Eliminaciones: -", "Conflictos: -"]);
  assert.equal(el("global-sync-conflicts-link").getAttribute("aria-label"), "Conflictos no disponibles. Click para revisar");
  assert.deepEqual(barClasses(), ["has-error"]);
  status = await m.center.refreshGlobalSyncStatusBar();
  assert.equal(status.pendingCustomCount, 1);
  assert.deepEqual(barClasses(), ["has-warning"]);

  signIn("empleador", { authMode: "desktop_offline" });
  status = await m.center.refreshGlobalSyncStatusBar();
  assert.deepEqual(status, { hasPending: false });
  assert.ok(barClasses().includes("hidden"));
  await m.center.refreshSyncCenterPanel();
  assert.equal(el("sync-center-custom-table-body").textContent, "La sincronizacion cloud no aplica en este modo local.");
  assert.equal(el("sync-center-custom-table-body").querySelector("td").colSpan, 8);

  el("global-sync-deletes-link").remove();
  assert.deepEqual(await m.center.refreshGlobalSyncStatusBar(), { hasPending: false, unavailable: true });
});

test("the dialog opens by itself only when conflicts grow after the first refresh, for the owner, and never during a sale", async () => {
  const overlayShown = () => !el("sync-conflicts-overlay").classList.contains("hidden");
  await m.center.refreshGlobalSyncStatusBar();
  await makeConflict("A1");
  // The first refresh of a page that already holds conflicts does not open the dialog.
  m.center.resetSyncCenterState();
  let status = await m.center.refreshGlobalSyncStatusBar();
  assert.equal(status.manualConflictCount, 1);
  assert.equal(overlayShown(), false);

  // An employee's page counts the conflict but never opens the dialog, not even by the link.
  signIn("empleado");
  await makeConflict("B2", { nombre: "Azucar" });
  status = await m.center.refreshGlobalSyncStatusBar();
  assert.equal(status.manualConflictCount, 2);
  assert.equal(overlayShown(), false);
  el("global-sync-conflicts-link").click();
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(overlayShown(), false);

  // The owner during a sale: a line in the cart, or the checkout open.
  signIn("empleador");
  for (const during of ["cart", "checkout"]) {
    if (during === "cart") m.state.panelState.currentSaleItems = [{ codigo: "X", cantidad: 1 }];
    else el("sale-payment-overlay").classList.remove("hidden");
    await makeConflict(`S-${during}`, { nombre: "Galletitas" });
    status = await m.center.refreshGlobalSyncStatusBar();
    assert.equal(overlayShown(), false, during);
    m.state.panelState.currentSaleItems = [];
    el("sale-payment-overlay").classList.add("hidden");
  }

  // Without a sale, a new conflict opens it at the first conflict.
  await makeConflict("C3", { nombre: "Fideos" });
  status = await m.center.refreshGlobalSyncStatusBar();
  assert.equal(status.manualConflictCount, 5);
  assert.equal(overlayShown(), true);
  await until(() => el("sync-conflict-cloud-version").textContent !== "cargando...", "the inspection");
  assert.equal(el("sync-conflict-position").textContent, "1 de 5");
  assert.equal(el("sync-conflict-keep-cloud-btn").disabled, false);
});

test("resolving from the dialog: keep the cloud, keep the device, a cloud that changed again, names as text", async () => {
  await makeConflict("A1", { nombre: HOSTILE, deviceName: `${HOSTILE} local`, stock: 5, cloudStock: 9 });
  await makeConflict("B2", { nombre: "Azucar", stock: 7, cloudStock: 4 });
  await m.center.refreshGlobalSyncStatusBar();
  el("global-sync-conflicts-link").click();
  await until(() => el("sync-conflict-cloud-version").textContent === "2", "the first inspection");
  assert.equal(el("sync-conflicts-title").textContent, "Resolver conflictos");
  assert.equal(el("sync-conflict-product-name").textContent, `${HOSTILE} local`);
  assert.equal(el("sync-conflicts-overlay").querySelector("img"), null);
  assert.deepEqual(
    ["local-stock", "local-version", "cloud-stock", "cloud-version", "position"].map((id) => el(`sync-conflict-${id}`).textContent),
    ["5", "1", "9", "2", "1 de 2"],
  );

  // The cloud changed after the inspection: the dialog reloads and asks to decide again.
  resolutionAnswer = { throw: { code: "failed-precondition", message: "cambio", details: { reason: "conflict_cloud_changed" } } };
  el("sync-conflict-keep-cloud-btn").click();
  assert.equal(el("sync-conflicts-feedback").textContent, "Resolviendo...");
  assert.equal(el("sync-conflict-keep-local-btn").disabled, true);
  // A close during the resolution is ignored.
  el("sync-conflicts-close-btn").click();
  assert.equal(el("sync-conflicts-overlay").classList.contains("hidden"), false);
  await until(() => el("sync-conflicts-feedback").textContent === m.center.CLOUD_CHANGED_DECIDE_AGAIN, "the decide-again message");
  assert.equal(el("sync-conflict-keep-cloud-btn").disabled, false);
  assert.equal(m.center.getSyncCenterState().manualConflictRows.length, 2);

  // Keep the cloud's values for the first.
  resolutionAnswer = null;
  await m.center.resolveCurrentManualConflict("keep_cloud");
  const kept = await m.productStore.getProductByKioscoAndBarcode(T, "A1");
  assert.deepEqual([kept.nombre, kept.stock, kept.syncVersion, kept.synced], [`${HOSTILE} de la nube`, 9, 2, true]);
  assert.equal(el("sync-conflict-position").textContent, "1 de 1");
  await until(() => el("sync-conflict-cloud-version").textContent === "2", "the second inspection");
  assert.equal(el("sync-conflict-product-name").textContent, "Azucar del dispositivo");
  assert.equal(el("global-sync-conflicts-link").textContent, "Conflictos: 1");

  // Keep the device's values for the second: the cloud answers with the device's product.
  resolutionAnswer = { product: { ...cloud.get(T, "B2"), nombre: "Azucar del dispositivo", stock: 7, syncVersion: 3 } };
  el("sync-conflict-keep-local-btn").click();
  await until(() => !el("sync-conflicts-empty").classList.contains("hidden"), "the empty dialog");
  assert.equal(el("sync-conflicts-empty").textContent, "no hay conflictos para resolver manualmente");
  assert.equal(el("sync-conflicts-content").classList.contains("hidden"), true);
  const device = await m.productStore.getProductByKioscoAndBarcode(T, "B2");
  assert.deepEqual([device.nombre, device.stock, device.syncVersion, device.synced], ["Azucar del dispositivo", 7, 3, true]);
  await until(() => el("global-sync-conflicts-link").textContent === "Conflictos: 0", "the bar's count");
  el("sync-conflicts-close-btn").click();
  assert.equal(el("sync-conflicts-overlay").classList.contains("hidden"), true);
  assert.equal(page.window.__pwned, undefined);
});

test("a keep-cloud for a product gone from the cloud deletes it locally; a deletion conflict shows its own buttons", async () => {
  await makeConflict("A1");
  await m.center.openManualConflictsOverlay();
  fakeCloud.firestore.delete(cloud.path(T, "A1"));
  resolutionAnswer = { cloudMissing: true };
  await m.center.resolveCurrentManualConflict("keep_cloud");
  assert.equal(await m.productStore.getProductByKioscoAndBarcode(T, "A1"), null);
  assert.equal(m.center.getSyncCenterState().manualConflictRows.length, 0);

  await putRaw(m.config.STORES.productPendingOperations, {
    ...pendingOperation("D4", "conflict"),
    operationType: "delete",
    localSnapshot: { codigo: "D4", nombre: "Harina", stock: 2, syncVersion: 1, pendingDelete: true },
  });
  await m.center.openManualConflictsOverlay();
  assert.equal(el("sync-conflict-keep-cloud-btn").textContent, "Conservar producto");
  assert.equal(el("sync-conflict-keep-local-btn").textContent, "Eliminar igualmente");
  // The inspection answered that the cloud has no such product.
  assert.deepEqual([el("sync-conflict-cloud-stock").textContent, el("sync-conflict-cloud-version").textContent], ["-", "sin version"]);
});

test("sync centre: last success, custom queue newest first with its retry, names as text, failures as one row", async () => {
  const body = () => el("sync-center-custom-table-body");
  await m.center.refreshSyncCenterPanel();
  assert.equal(el("sync-center-last-success").textContent, "Ultima sincronizacion exitosa: -");
  assert.equal(body().textContent, "No hay pendientes custom.");

  page.window.localStorage.setItem(`tivaran_sync_center_last_success::${T}`, "2026-03-05T15:04:05.000Z");
  await m.db.putCustomSalePending({ tenantId: T, ticketId: "TK-OLD", estado: "pending_retry", totalCustom: 1234.5, retryCount: 2, nextRetryAt: Date.parse("2026-03-05T15:10:00Z"), createdAt: "2026-03-05T10:00:00.000Z", errorMessage: HOSTILE });
  await m.db.putCustomSalePending({ tenantId: T, ticketId: `TK-"><b>x</b>`, estado: "failed_permanently", total: 10, createdAt: "2026-03-05T12:00:00.000Z" });
  await m.db.putCustomSalePending({ tenantId: T, ticketId: "TK-OK", estado: "confirmed", totalCustom: 5, createdAt: "2026-03-05T11:00:00.000Z" });
  await m.center.refreshSyncCenterPanel();
  assert.match(el("sync-center-last-success").textContent, /^Ultima sincronizacion exitosa: 5\/3\/26,? 12:04:05/);
  const rows = [...body().rows].map((row) => [...row.cells].map((cell) => cell.textContent));
  assert.deepEqual(rows.map((row) => row[0]), [`TK-"><b>x</b>`, "TK-OK", "TK-OLD"]);
  assert.deepEqual(rows[2].slice(2, 7), ["$1.234,50", "pending_retry", "2", "5/3/2026, 12:10:00", HOSTILE]);
  assert.deepEqual([rows[0][5], rows[0][6], rows[1][7]], ["-", "-", "-"]);
  assert.equal(body().querySelector("b, img"), null);
  const buttons = [...body().querySelectorAll("[data-sync-custom-retry-ticket]")];
  assert.deepEqual(buttons.map((button) => button.getAttribute("data-sync-custom-retry-ticket")), [`TK-"><b>x</b>`, "TK-OLD"]);

  // A retry sends that ticket, forced, and shows the result in the product feedback line.
  const sent = [];
  fakeCloud.functions.onCall("syncCustomSales", (data) => {
    sent.push(data.ventas.map((venta) => venta.ticketId));
    return { results: data.ventas.map((venta) => ({ ticketId: venta.ticketId, ok: false, code: "internal", error: "Cloud rechazo" })) };
  });
  buttons[0].click();
  assert.equal(buttons[0].disabled, true);
  assert.equal(buttons[0].classList.contains("btn-loading"), true);
  await until(() => el("product-feedback").textContent !== "", "the retry's message");
  assert.deepEqual(sent, [[`TK-"><b>x</b>`]]);
  assert.equal(el("product-feedback").textContent, `Reintento custom ejecutado para ticket TK-"><b>x</b>.`);

  // A failed read: one row.
  const getAll = globalThis.IDBIndex.prototype.getAll;
  const warn = console.warn;
  globalThis.IDBIndex.prototype.getAll = () => {
    throw new Error("roto");
  };
  console.warn = () => {};
  try {
    await m.center.refreshSyncCenterPanel();
  } finally {
    globalThis.IDBIndex.prototype.getAll = getAll;
    console.warn = warn;
  }
  assert.equal(body().textContent, "No se pudo cargar pendientes de sincronizacion.");
});

test("a deletion confirmed when the cloud changed again leaves the conflict, reloaded, with the cloud's message; confirmed later it goes", async () => {
  cloud.seed(T, { codigo: "D4", nombre: "Harina", stock: 2, precioVenta: 100, syncVersion: 2 });
  await putRaw(m.config.STORES.productPendingOperations, {
    ...pendingOperation("D4", "conflict"),
    operationType: "delete",
    localSnapshot: { codigo: "D4", nombre: "Harina", stock: 2, syncVersion: 1, pendingDelete: true },
  });
  await m.center.openManualConflictsOverlay();
  assert.equal(el("sync-conflict-cloud-version").textContent, "2");
  // Someone changes it in the cloud after the inspection.
  cloud.seed(T, { codigo: "D4", nombre: "Harina 000", stock: 8, precioVenta: 100, syncVersion: 3 });
  await m.center.resolveCurrentManualConflict("keep_local");
  assert.equal(el("sync-conflicts-feedback").textContent, "Cloud cambio nuevamente. Revisa la version actual y vuelve a confirmar.");
  assert.deepEqual([el("sync-conflict-cloud-stock").textContent, el("sync-conflict-cloud-version").textContent], ["8", "3"]);
  assert.equal(m.center.getSyncCenterState().manualConflictRows.length, 1);
  assert.ok(cloud.get(T, "D4"));

  await m.center.resolveCurrentManualConflict("keep_local");
  assert.equal(cloud.get(T, "D4"), null);
  assert.equal(el("sync-conflicts-empty").classList.contains("hidden"), false);
});
