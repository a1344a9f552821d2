// The metrics screen on the real panel page in jsdom, over a real (fake-indexeddb) database:
// the month cards and their states, generating and viewing a month, the week selector, product
// names kept as text, the background run, and an old cloud account whose month states are asked
// a few at a time.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";
import { installFakeMetricsCloud } from "../fakes/firebase/metrics_backend.js";
import { seed } from "../helpers/local_records.mjs";
import { signInLocally } from "../helpers/local_session.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const TENANT = "offline_business_1";
const HOSTILE = '<img src=x onerror="globalThis.__pwned=1">';

let page;
let screen;
let db;
let auth;
let cash;
let runtime;
let cloudSdk;
let panelState;
let STORES;
let online = true;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  runtime = await import("../../../frontend/js/core/session/runtime_mode.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  cash = await import("../../../frontend/js/cash/cash.js");
  cloudSdk = await import("../../../frontend/js/core/cloud/cloud_sdk.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  screen = await import("../../../frontend/js/metrics/metrics_screen.js");
  screen.wireMetricsScreenEvents();
});
after(() => page?.uninstall());

const pad = (value) => String(value).padStart(2, "0");
const monthKey = (date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}`;
const monthsAgo = (count) => new Date(new Date().getFullYear(), new Date().getMonth() - count, 1);

function owner(createdAt, extra = {}) {
  return { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia", accountCreatedAt: createdAt, ...extra };
}

async function signIn(user) {
  if (user.authMode === "desktop_offline") {
    await signInLocally(user);
  }
  auth.setCurrentSessionSnapshot(user);
  panelState.currentUser = user;
}

beforeEach(async () => {
  fakeCloud.reset();
  online = true;
  fakeCloud.setOnline(true);
  localStorage.clear();
  runtime.setRuntimeMode("desktop_offline");
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
  screen.resetMetricsScreenState();
  panelState.allStockProducts = [];
  document.body.className = "";
  screen.initializeMetricsPanelShell();
});

const $ = (selector) => document.querySelector(selector);
const cards = () => [...document.querySelectorAll("#metrics-month-cards .metrics-month-card")];
const card = (key) => $(`#metrics-month-cards [data-month-key="${key}"].metrics-month-card`);
const stateOf = (key) => card(key).querySelector(".metrics-month-state").textContent;
const feedback = () => $("#metrics-feedback").textContent;

async function click(node) {
  node.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  // The click's work is asynchronous: wait until the screen is idle again.
  for (let round = 0; round < 200 && (screen.metricsScreenState.loading || round < 2); round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

test("an owner whose account was created this month sees one card: the current month, with its recompute button", async () => {
  await signIn(owner(new Date().toISOString()));
  await screen.refreshMetricsPanel();
  assert.equal(cards().length, 1);
  const key = monthKey(new Date());
  assert.equal(stateOf(key), "Mes en curso");
  assert.equal(card(key).querySelector(".metrics-month-note").textContent, "Mes actual (cajas en cambio continuo).");
  assert.equal(card(key).querySelector('[data-metrics-action="recalc-current"]').title, "Recalcular mes actual");
  assert.ok(card(key).classList.contains("is-selected"));
  assert.equal($("#metrics-status").textContent, `Mes seleccionado: ${screen.metricsMonthLabel(key)}.`);
  assert.equal($("#metrics-empty").textContent, "Selecciona un mes y usa Generar reporte o Ver para abrir el informe mensual.");
});

test("months since the account's creation, newest first; a month without closures stays to close", async () => {
  await signIn(owner(monthsAgo(3).toISOString()));
  await screen.refreshMetricsPanel();
  assert.deepEqual(cards().map((node) => node.dataset.monthKey), [0, 1, 2, 3].map((count) => monthKey(monthsAgo(count))));
  const empty = monthKey(monthsAgo(2));
  assert.equal(stateOf(empty), "Mes a cerrar");
  assert.equal(card(empty).querySelector("[data-metrics-action]").textContent, "Generar reporte");
  await click(card(empty).querySelector('[data-metrics-action="generate"]'));
  assert.equal(feedback(), "No hay cierres de cajas para ese mes.");
  assert.equal(stateOf(empty), "Mes a cerrar");
  assert.equal($("#metrics-empty").textContent, "No hay cierres de cajas en ese mes para generar un reporte.");
  assert.ok(card(empty).classList.contains("is-selected"));
});

test("generating a month draws its report with product names as text; viewing it again reads the kept snapshot", async () => {
  await signIn(owner(monthsAgo(2).toISOString()));
  const month = monthsAgo(1);
  const key = monthKey(month);
  const at = (day, hour) => new Date(month.getFullYear(), month.getMonth(), day, hour).toISOString();
  await seed(STORES.cashClosures, [
    { id: "K1", closureKey: "k1", kioscoId: TENANT, createdAt: at(3, 20), totalAmount: 1000, productosIncluidos: [{ idProducto: "p1", cantidadVendido: 4, ingresoTotal: 400, costoTotal: 250 }] },
    { id: "K2", closureKey: "k2", kioscoId: TENANT, createdAt: at(9, 20), totalAmount: 500, productosIncluidos: [{ idProducto: HOSTILE, cantidadVendido: 1, ingresoTotal: 100, costoTotal: 20 }] },
  ]);
  panelState.allStockProducts = [{ id: "p1", nombre: `Yerba ${HOSTILE}`, barcode: "779" }];
  await screen.refreshMetricsPanel();
  assert.equal(stateOf(key), "Mes a cerrar");
  await click(card(key).querySelector('[data-metrics-action="generate"]'));
  assert.equal(feedback(), "Reporte mensual generado correctamente.");
  assert.equal($("#metrics-feedback").style.color, "var(--accent)");
  assert.equal(stateOf(key), "Mes cerrado");
  assert.match(card(key).querySelector('[data-metrics-action="view"]').title, /mantener 5 segundos "Ver"/);
  assert.equal($("#metrics-status").textContent, `Periodo: ${screen.metricsMonthLabel(key)}. Fuente: recalculada.`);
  assert.equal($("#metrics-kpi-sales").textContent, "$1.500,00");
  assert.equal($("#metrics-kpi-closures").textContent, "2");
  assert.equal($("#metrics-kpi-average").textContent, "$750,00");
  assert.ok($("#metrics-empty").classList.contains("hidden"));
  assert.ok($("#metrics-process-overlay").classList.contains("hidden"));
  const buttons = [...document.querySelectorAll("#metrics-top-products-body .metrics-product-btn")];
  assert.deepEqual(buttons.map((button) => button.textContent), [`Yerba ${HOSTILE} (779)`, `${HOSTILE} (${HOSTILE})`]);
  assert.equal(buttons[0].getAttribute("aria-label"), `Ver detalle de Yerba ${HOSTILE} (779)`);
  assert.equal(document.querySelectorAll("#metrics-panel img").length, 0);
  assert.equal(globalThis.__pwned, undefined);
  assert.equal($("#metrics-export-pdf-btn").disabled, false);

  await click(card(key).querySelector('[data-metrics-action="view"]'));
  assert.equal($("#metrics-status").textContent, `Periodo: ${screen.metricsMonthLabel(key)}. Fuente: cache local.`);

  // The next page: the state comes back from the store.
  screen.resetMetricsScreenState();
  await screen.refreshMetricsPanel();
  assert.equal(stateOf(key), "Mes cerrado");
  await screen.handleViewMetricsMonthReport(monthKey(monthsAgo(2)));
  assert.equal(feedback(), "Este mes aun no esta cerrado. Genera el reporte primero.");
});

test("rankings and the report PDF name products keyed by code from the local store, without the catalogue loaded", async () => {
  await signIn(owner(monthsAgo(2).toISOString()));
  const month = monthsAgo(1);
  const key = monthKey(month);
  const at = (day, hour) => new Date(month.getFullYear(), month.getMonth(), day, hour).toISOString();
  panelState.allStockProducts = [];
  await seed(STORES.products, [{ id: "prod-record-1", kioscoId: TENANT, barcode: "0012345678905", name: "Alfajor triple", nombre: "Alfajor triple", stock: 5 }]);
  await seed(STORES.cashClosures, [
    {
      id: "K1",
      closureKey: "k1",
      kioscoId: TENANT,
      createdAt: at(3, 20),
      totalAmount: 250,
      productosIncluidos: [
        { idProducto: "0012345678905", nombre: "0012345678905", cantidadVendido: 2, ingresoTotal: 200, costoTotal: 120 },
        { idProducto: "7790000000001", nombre: "Galletitas de agua", cantidadVendido: 1, ingresoTotal: 50, costoTotal: 30 },
      ],
    },
  ]);
  await screen.refreshMetricsPanel();
  await click(card(key).querySelector('[data-metrics-action="generate"]'));
  const labels = () => [...document.querySelectorAll("#metrics-top-products-body .metrics-product-btn")].map((button) => button.textContent);
  for (let round = 0; round < 100 && labels()[0] !== "Alfajor triple (0012345678905)"; round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.deepEqual(labels(), ["Alfajor triple (0012345678905)", "Galletitas de agua (7790000000001)"]);
  const tables = screen.buildMetricsReportTables(screen.metricsScreenState.lastLoaded.metric);
  assert.deepEqual(tables.find((table) => table.title === "Top productos vendidos").rows.map((row) => row[0]), labels());
});

test("weeks of the selected month: one box per ISO week, all ticked by default; none ticked reverts to all", async () => {
  await signIn(owner("2026-01-05T12:00:00.000Z"));
  assert.deepEqual(screen.buildMetricsWeekRowsForMonth("2026-03").map((row) => [row.weekKey, row.label]), [
    ["2026-W09", "Semana 09 (01/03 - 01/03)"],
    ["2026-W10", "Semana 10 (02/03 - 08/03)"],
    ["2026-W11", "Semana 11 (09/03 - 15/03)"],
    ["2026-W12", "Semana 12 (16/03 - 22/03)"],
    ["2026-W13", "Semana 13 (23/03 - 29/03)"],
    ["2026-W14", "Semana 14 (30/03 - 31/03)"],
  ]);
  assert.equal(screen.buildMetricsWeekRowsForMonth("2026-13").length, 0);
  await screen.refreshMetricsPanel();
  screen.metricsScreenState.selectedMonthKey = "2026-03";
  screen.renderMetricsWeekSelector();
  const boxes = () => [...document.querySelectorAll("#metrics-weeks-list input")];
  assert.equal(boxes().length, 6);
  assert.ok(boxes().every((box) => box.checked));
  assert.equal(boxes()[0].id, "metrics-week-2026-03-1");
  assert.ok(!$("#metrics-weeks").classList.contains("hidden"));
  boxes()[1].checked = false;
  boxes()[1].dispatchEvent(new page.window.Event("change", { bubbles: true }));
  assert.equal($("#metrics-status").textContent, "Semanas seleccionadas: 5/6.");
  // Each change draws the boxes again: take the first ticked one of the page every time.
  for (let remaining = 5; remaining > 0; remaining -= 1) {
    const box = boxes().find((node) => node.checked);
    box.checked = false;
    box.dispatchEvent(new page.window.Event("change", { bubbles: true }));
  }
  assert.ok(boxes().every((box) => box.checked), "with nothing ticked every week is selected again");
});

test("section preferences per business: only exact true turns a flag on; unreadable ones leave all off", () => {
  const user = owner("2026-01-05T12:00:00.000Z");
  localStorage.setItem(`tivaran_metrics_sections::${TENANT}`, JSON.stringify({ dailyCharts: true, topProducts: "true", stockLow: 1, stockZero: true }));
  assert.deepEqual(screen.loadMetricsSectionPreferences(user), { dailyCharts: true, topProducts: false, topPerformance: false, stockZero: true, stockLow: false });
  localStorage.setItem(`tivaran_metrics_sections::${TENANT}`, "{no es json");
  assert.deepEqual(Object.values(screen.loadMetricsSectionPreferences(user)), [false, false, false, false, false]);
  assert.equal(screen.saveMetricsSectionPreferences({ role: "empleador" }), false, "nothing is written without a business");
});

test("the background run: once per page, the last closed week computed, the screen refreshed only in metrics mode", async () => {
  await signIn(owner(monthsAgo(1).toISOString()));
  assert.equal(screen.scheduleMetricsBackgroundSync(), true);
  assert.equal(screen.scheduleMetricsBackgroundSync(), false, "at most once per page without force");
  // The run starts 1.2 s after it is scheduled; wait (generously) until it has ended.
  const state = screen.metricsScreenState;
  for (let round = 0; round < 1000 && (state.backgroundTimer || state.backgroundRunning); round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const stored = await new Promise((resolve, reject) => {
    db.openDatabase().then((connection) => {
      const request = connection.transaction(STORES.metrics, "readonly").objectStore(STORES.metrics).getAll();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  });
  assert.deepEqual(stored.map((row) => [row.periodType, row.generationMode]), [["semanal", "auto_background"]]);
  assert.equal($("#metrics-month-cards").textContent, "Cargando meses...", "not in metrics mode: the screen is left alone");
  assert.equal(screen.scheduleMetricsBackgroundSync({ force: true }), true, "force lifts the once-per-page rule");
});

test("an old cloud account: the states of its months are asked at most four at a time", async () => {
  runtime.setRuntimeMode("cloud");
  installFakeCashCloud();
  const metricsCloud = installFakeMetricsCloud();
  metricsCloud.readDelayMs = 15;
  await cloudSdk.loadCloudSdk();
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: TENANT, role: "empleador" } });
  fakeCloud.auth.signInEverywhere("o1");
  const user = { uid: "o1", userId: "o1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", displayName: "Dueno", accountCreatedAt: monthsAgo(35).toISOString() };
  await signIn(user);
  metricsCloud.seedMetric(TENANT, { periodType: "mensual", periodKey: monthKey(monthsAgo(5)), schemaVersion: 7, hasData: true });
  await screen.refreshMetricsPanel();
  assert.equal(cards().length, 36);
  assert.equal(fakeCloud.functions.calls("getTenantMetric").length, 36);
  assert.ok(metricsCloud.maxConcurrentReads <= screen.METRICS_MONTH_STATE_CONCURRENCY, `at most ${metricsCloud.maxConcurrentReads} at once`);
  assert.ok(metricsCloud.maxConcurrentReads > 1, "the reads still overlap");
  assert.equal(stateOf(monthKey(monthsAgo(5))), "Mes cerrado");
  assert.equal(stateOf(monthKey(monthsAgo(6))), "Mes a cerrar");
});

test("holding Ver: 4.9 s and release opens the report; 5 s asks to recompute and the release opens nothing; never on the current month", async (t) => {
  await signIn(owner(monthsAgo(2).toISOString()));
  const closed = monthKey(monthsAgo(1));
  const current = monthKey(new Date());
  const month = monthsAgo(1);
  await seed(STORES.cashClosures, [
    { id: "K1", closureKey: "k1", kioscoId: TENANT, createdAt: new Date(month.getFullYear(), month.getMonth(), 4, 21).toISOString(), totalAmount: 700 },
  ]);
  await db.putMetricCache({ tenantId: TENANT, periodType: "mensual", periodKey: closed, schemaVersion: 7, hasData: true, periodLabel: screen.metricsMonthLabel(closed), kpis: { ventasTotales: 123 } });
  await db.putMetricCache({ tenantId: TENANT, periodType: "mensual", periodKey: current, schemaVersion: 7, hasData: true, kpis: { ventasTotales: 1 } });
  await screen.refreshMetricsPanel();
  const asked = [];
  const answers = [];
  globalThis.confirm = (message) => {
    asked.push(message);
    return answers.shift() === true;
  };
  t.after(() => delete globalThis.confirm);
  // Only the hold's timers are faked; the database keeps its own.
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const settle = async () => {
    for (let round = 0; round < 50; round += 1) {
      await new Promise((resolve) => setImmediate(resolve));
    }
  };
  const mouse = (type, key) =>
    card(key).querySelector('[data-metrics-action="view"]').dispatchEvent(new page.window.MouseEvent(type, { bubbles: true }));

  mouse("mousedown", closed);
  t.mock.timers.tick(4900);
  mouse("mouseup", closed);
  mouse("click", closed);
  await settle();
  assert.equal($("#metrics-status").textContent, `Periodo: ${screen.metricsMonthLabel(closed)}. Fuente: cache local.`);
  assert.equal($("#metrics-kpi-sales").textContent, "$123,00");
  assert.deepEqual(asked, []);

  setStatusForTest("antes");
  mouse("mousedown", closed);
  t.mock.timers.tick(5000);
  await settle();
  assert.deepEqual(asked, [`Mantuviste 5 segundos "Ver" para ${screen.metricsMonthLabel(closed)}. Estas seguro que quieres recalcular este mes cerrado?`]);
  assert.equal(feedback(), "Recalculo cancelado por el usuario.");
  mouse("mouseup", closed);
  mouse("click", closed);
  await settle();
  assert.equal($("#metrics-status").textContent, "antes", "the release after a triggered hold does not also open the report");

  mouse("mousedown", current);
  assert.equal(screen.metricsScreenState.holdMonth, "", "the current month has no hold");
  t.mock.timers.tick(6000);
  await settle();
  assert.equal(asked.length, 1);

  answers.push(true);
  mouse("mousedown", closed);
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(asked.length, 2);
  assert.equal(feedback(), `Mes ${screen.metricsMonthLabel(closed)} recalculado correctamente.`);
  assert.equal($("#metrics-kpi-sales").textContent, "$700,00");
});

function setStatusForTest(value) {
  document.getElementById("metrics-status").textContent = value;
}

test("a desktop-offline user record without a creation time: the months start at the oldest stored closure", async () => {
  const { createdAt, accountCreatedAt, ...withoutCreation } = owner("");
  void createdAt;
  void accountCreatedAt;
  await signIn(withoutCreation);
  await screen.refreshMetricsPanel();
  assert.equal(cards().length, 1, "no closures: the current month alone");
  const oldest = monthsAgo(4);
  await seed(STORES.cashClosures, [
    { id: "old", closureKey: "old", kioscoId: TENANT, createdAt: new Date(oldest.getFullYear(), oldest.getMonth(), 12, 21).toISOString(), totalAmount: 10 },
    { id: "newer", closureKey: "newer", kioscoId: TENANT, createdAt: new Date().toISOString(), totalAmount: 10 },
    { id: "other", closureKey: "other", kioscoId: "another", createdAt: "2020-01-01T12:00:00.000Z", totalAmount: 10 },
  ]);
  await screen.refreshMetricsPanel();
  assert.deepEqual(cards().map((node) => node.dataset.monthKey), [0, 1, 2, 3, 4].map((count) => monthKey(monthsAgo(count))));
});

test("cloud: generating a month the cloud already holds shows that report instead of computing it again", async () => {
  runtime.setRuntimeMode("cloud");
  installFakeCashCloud();
  const metricsCloud = installFakeMetricsCloud();
  await cloudSdk.loadCloudSdk();
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: TENANT, role: "empleador" } });
  fakeCloud.auth.signInEverywhere("o1");
  await signIn({ uid: "o1", userId: "o1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", displayName: "Dueno", accountCreatedAt: monthsAgo(2).toISOString() });
  const key = monthKey(monthsAgo(1));
  await screen.refreshMetricsPanel();
  assert.equal(stateOf(key), "Mes a cerrar");
  // Another computer of the business generated it meanwhile.
  metricsCloud.seedMetric(TENANT, { periodType: "mensual", periodKey: key, periodLabel: screen.metricsMonthLabel(key), schemaVersion: 7, hasData: true, kpis: { ventasTotales: 4321, cantidadCierres: 2 } });
  await click(card(key).querySelector('[data-metrics-action="generate"]'));
  assert.equal(feedback(), "Ese mes ya estaba analizado. Se mostro el reporte existente.");
  assert.equal(stateOf(key), "Mes cerrado");
  assert.equal($("#metrics-kpi-sales").textContent, "$4.321,00");
  assert.equal($("#metrics-status").textContent, `Periodo: ${screen.metricsMonthLabel(key)}. Fuente: respaldo firebase.`);
  assert.equal(fakeCloud.functions.calls("getRecentCashClosures").length, 0, "no closures pulled for a month already analysed");
  assert.equal(metricsCloud.upserts.length, 0);
});
