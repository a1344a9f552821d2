// Metric snapshots on a real (fake-indexeddb) database: computed from the period's closures,
// kept and read back, recomputed only when forced, stale or absent; the stock alerts refresh;
// the background run; the cloud backup against the fake back end (fetched, written, refused,
// unreachable); and the free-sale and credit summaries.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";
import { installFakeMetricsCloud } from "../fakes/firebase/metrics_backend.js";
import { rows, seed } from "../helpers/local_records.mjs";
import { signInLocally } from "../helpers/local_session.mjs";

let page;
let metrics;
let db;
let auth;
let cash;
let cloudSdk;
let STORES;
let online = true;
let cashCloud;
let metricsCloud;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  metrics = await import("../../../frontend/js/metrics/metrics.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  cash = await import("../../../frontend/js/cash/cash.js");
  cloudSdk = await import("../../../frontend/js/core/cloud/cloud_sdk.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

const TENANT = "t1";
const OFFLINE_OWNER = { authMode: "desktop_offline", localOnly: true, uid: "o1", userId: "o1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia" };

beforeEach(async () => {
  fakeCloud.reset();
  cashCloud = installFakeCashCloud();
  metricsCloud = installFakeMetricsCloud();
  online = true;
  fakeCloud.setOnline(true);
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  auth.setCurrentSessionSnapshot(null);
  await deleteDatabase("quelmarDB");
});

function closure(id, createdAt, totalAmount, products = []) {
  return {
    id,
    closureKey: `${TENANT}::${createdAt.slice(0, 10)}::${id}`,
    kioscoId: TENANT,
    userId: "o1",
    username: "Lucia",
    createdAt,
    totalAmount,
    profitAmount: 0,
    productosIncluidos: products,
  };
}

const item = (idProducto, cantidadVendido, ingresoTotal, costoTotal) => ({ idProducto, cantidadVendido, ingresoTotal, costoTotal });

const OFFLINE_EMPLOYEE = { ...OFFLINE_OWNER, uid: "e1", userId: "e1", role: "empleado", username: "Ana" };

async function seedOfflineBusiness() {
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await signInLocally(OFFLINE_OWNER);
  await seed(STORES.cashClosures, [
    closure("feb", "2026-03-01T02:59:00.000Z", 999),
    closure("m1", "2026-03-02T21:00:00.000Z", 100, [item("p1", 2, 100, 60)]),
    closure("m2", "2026-03-31T23:00:00.000Z", 50, [item("p1", 1, 50, 30)]),
    closure("apr", "2026-04-01T03:00:00.000Z", 777),
  ]);
  await seed(STORES.products, [
    { id: "p1", kioscoId: TENANT, barcode: "779001", nombre: "Yerba", stock: 0 },
    { id: "p2", kioscoId: TENANT, barcode: "779002", nombre: "Leche", stock: 3 },
    { id: "p3", kioscoId: TENANT, barcode: "779003", nombre: "Pan", stock: 50 },
    { id: "x", kioscoId: "other", barcode: "1", nombre: "Ajeno", stock: 0 },
  ]);
}

test("desktop-offline: a month computed from its closures, kept, read back, recomputed only when forced", async () => {
  await seedOfflineBusiness();
  const progress = [];
  const first = await metrics.loadMetricForPeriod({ periodType: "MENSUAL", periodKey: "2026-03", onProgress: (step) => progress.push(step) });
  assert.equal(first.ok, true);
  assert.equal(first.source, "indexeddb_recalc");
  assert.equal(first.period.periodKey, "2026-03");
  assert.equal(first.metric.kpis.ventasTotales, 150);
  assert.equal(first.metric.kpis.gananciaTotal, 60);
  assert.equal(first.metric.kpis.cantidadCierres, 2);
  assert.equal(first.metric.generationMode, "on_demand");
  assert.deepEqual(first.metric.ranking.map((row) => [row.productId, row.cantidadVendida]), [["p1", 3]]);
  assert.deepEqual(first.metric.stockAlerts.zero.map((row) => row.productId), ["p1"]);
  assert.deepEqual(first.metric.stockAlerts.low.map((row) => row.productId), ["p2"]);
  assert.equal(first.metric.stockAlerts.totalProducts, 3);
  assert.deepEqual(progress.map((step) => [step.processedClosures, step.totalClosures, step.currentClosureId]), [[0, 2, ""], [1, 2, "m1"], [2, 2, "m2"]]);
  assert.equal(progress[2].currentClosure.createdAt, "2026-03-31T23:00:00.000Z");

  const stored = await rows(STORES.metrics);
  assert.equal(stored.length, 1);
  assert.equal(stored[0].id, "t1::mensual::2026-03");
  assert.ok(stored[0].savedAt > 0);

  // A closure arriving later does not change a kept snapshot until the owner asks again.
  await seed(STORES.cashClosures, [closure("m3", "2026-03-15T15:00:00.000Z", 25)]);
  const second = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" });
  assert.equal(second.source, "indexeddb_cache");
  assert.equal(second.metric.kpis.ventasTotales, 150);

  const forced = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03", forceRecompute: true, generationMode: "manual_refresh" });
  assert.equal(forced.source, "indexeddb_recalc");
  assert.equal(forced.metric.kpis.ventasTotales, 175);
  assert.equal(forced.metric.generationMode, "manual_refresh");
  assert.equal((await rows(STORES.metrics)).length, 1, "one snapshot per period, the last write winning");
  assert.equal(cloudSdk.loadedCloudSdk(), null, "a desktop-offline business never loads the cloud SDK");
  assert.equal(fakeCloud.functions.calls().length, 0);
});

test("a stored snapshot of an older schema version exists for the month cards but is recomputed by the next load", async () => {
  await seedOfflineBusiness();
  // Version 4 summed the closures' totals, start cash included.
  await db.putMetricCache({ tenantId: TENANT, periodType: "mensual", periodKey: "2026-03", schemaVersion: 4, hasData: true, kpis: { ventasTotales: 1 } });
  const availability = await metrics.resolveMetricAvailabilityForPeriod({ periodType: "mensual", periodKey: "2026-03" });
  assert.deepEqual([availability.exists, availability.source], [true, "indexeddb_cache"]);
  const loaded = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" });
  assert.equal(loaded.source, "indexeddb_recalc");
  assert.equal(loaded.metric.kpis.ventasTotales, 150);
  assert.equal((await rows(STORES.metrics))[0].schemaVersion, 7);
  const missing = await metrics.resolveMetricAvailabilityForPeriod({ periodType: "mensual", periodKey: "2026-02" });
  assert.deepEqual([missing.exists, missing.source], [false, "missing"]);
});

test("requests that give no metric: an employee, an unreadable key, a session without business", async () => {
  await seedOfflineBusiness();
  // A cloud session without a business (a desktop-offline device always has its business).
  const noBusiness = { uid: "o1", userId: "o1", tenantId: "", kioscoId: "", role: "empleador" };
  const cases = [
    [OFFLINE_EMPLOYEE, OFFLINE_EMPLOYEE, "mensual", "2026-03", "disabled"],
    // A type that is not one of the two falls back to the configured weekly one.
    [OFFLINE_OWNER, OFFLINE_OWNER, "anual", "2026", "invalid_period"],
    [OFFLINE_OWNER, OFFLINE_OWNER, "mensual", "2026-3", "invalid_period"],
    [OFFLINE_OWNER, OFFLINE_OWNER, "semanal", "2026-W54", "invalid_period"],
    [null, noBusiness, "mensual", "2026-03", "missing_tenant"],
  ];
  for (const [signedIn, session, periodType, periodKey, source] of cases) {
    if (signedIn) {
      localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
      await signInLocally(signedIn);
    } else {
      // A cloud device: no local session stored (a stored one makes the device desktop-offline
      // whatever local storage says).
      localStorage.removeItem("kestrova.desktop.runtime_mode");
      await (await import("../../../frontend/js/core/session/local_identity_store.js")).clearActiveOfflineSession();
      online = false;
    }
    const answer = await metrics.loadMetricForPeriod({ session, periodType, periodKey });
    assert.deepEqual([answer.ok, answer.metric, answer.source], [true, null, source], `${periodType} ${periodKey} ${source}`);
  }
  assert.equal((await rows(STORES.metrics)).length, 0);
});

test("closures of a month listed in creation order with their facts; local only", async () => {
  await seedOfflineBusiness();
  const listed = await metrics.listCashClosuresForMetricPeriod({ periodType: "mensual", periodKey: "2026-03" });
  assert.equal(listed.source, "local_only");
  assert.deepEqual(listed.closures.map((row) => [row.id, row.username, row.createdAt]), [
    ["m1", "Lucia", "2026-03-02T21:00:00.000Z"],
    ["m2", "Lucia", "2026-03-31T23:00:00.000Z"],
  ]);
  const none = await metrics.listCashClosuresForMetricPeriod({ periodType: "mensual", periodKey: "2025-01" });
  assert.deepEqual(none.closures, []);
});

test("the stock refresh keeps the month's figures and replaces only its stock alerts", async () => {
  await seedOfflineBusiness();
  await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" });
  await seed(STORES.products, [{ id: "p1", kioscoId: TENANT, barcode: "779001", nombre: "Yerba", stock: 2 }]);
  const refreshed = await metrics.refreshMetricStockAlerts({ periodType: "mensual", periodKey: "2026-03" });
  assert.equal(refreshed.source, "stock_refresh");
  assert.equal(refreshed.metric.generationMode, "manual_refresh");
  assert.equal(refreshed.metric.kpis.ventasTotales, 150);
  assert.deepEqual(refreshed.metric.stockAlerts.zero, []);
  assert.deepEqual(refreshed.metric.stockAlerts.low.map((row) => [row.productId, row.stock]), [["p1", 2], ["p2", 3]]);
  assert.deepEqual((await rows(STORES.metrics))[0].stockAlerts.low.length, 2);
});

test("background run: the ISO week before the current one, for the owner only", async () => {
  await seedOfflineBusiness();
  await signInLocally(OFFLINE_EMPLOYEE);
  const skipped = await metrics.runMetricsBackgroundSync({ session: OFFLINE_EMPLOYEE });
  assert.deepEqual([skipped.skipped, skipped.reason], [true, "disabled"]);
  await signInLocally(OFFLINE_OWNER);
  const run = await metrics.runMetricsBackgroundSync({ session: OFFLINE_OWNER });
  assert.equal(run.ok, true);
  assert.equal(run.period.periodKey, metrics.resolveLastClosedMetricPeriod("semanal").periodKey);
  assert.equal(run.result.source, "indexeddb_recalc");
  assert.equal(run.result.metric.generationMode, "auto_background");
  const again = await metrics.runMetricsBackgroundSync({ session: OFFLINE_OWNER });
  assert.equal(again.result.source, "indexeddb_cache");
});

// -------------------------------------------------------------------------------------------
// Cloud sessions.

async function signIn({ role = "empleador", uid = "o1" } = {}) {
  await cloudSdk.loadCloudSdk();
  fakeCloud.auth.addUser({ uid, email: `${uid}@kiosco.com`, password: "secreto1", claims: { tenantId: TENANT, role } });
  fakeCloud.auth.signInEverywhere(uid);
  auth.setCurrentSessionSnapshot({ uid, userId: uid, tenantId: TENANT, kioscoId: TENANT, role, displayName: "Dueno" });
  return auth.getCurrentSession();
}

function setOnline(value) {
  online = value;
  fakeCloud.setOnline(value);
}

const cloudClosure = (idCaja, createdAt, totalAmount, products = []) => ({
  idCaja,
  createdAt,
  totalAmount,
  profitAmount: 10,
  userId: "o1",
  username: "Dueno",
  scopeKey: "o1",
  productosIncluidos: products,
});

test("cloud: the month's closures are pulled, the snapshot computed and backed up; a fresh page takes the backup", async () => {
  await signIn();
  cashCloud.closures.push(cloudClosure("K1", "2026-03-05T15:00:00.000Z", 300, [item("p9", 4, 300, 200)]), cloudClosure("K2", "2026-03-06T15:00:00.000Z", 200));
  const computed = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03", generationMode: "manual_refresh" });
  assert.equal(computed.source, "indexeddb_recalc");
  assert.equal(computed.metric.kpis.ventasTotales, 500);
  assert.equal(computed.metric.kpis.gananciaTotal, 110);
  assert.equal((await rows(STORES.cashClosures)).length, 2, "the closures were mirrored locally");
  const [pull] = fakeCloud.functions.calls("getRecentCashClosures");
  assert.deepEqual([pull.data.fromIso, pull.data.toIso], [computed.period.periodStartIso, computed.period.periodEndIso]);
  assert.equal(metricsCloud.upserts.length, 1);
  assert.deepEqual(
    [metricsCloud.upserts[0].data.periodType, metricsCloud.upserts[0].data.periodKey, metricsCloud.upserts[0].data.generationMode],
    ["mensual", "2026-03", "manual_refresh"],
  );

  // Another computer of the business: nothing local, the backup is taken and kept.
  await deleteDatabase("quelmarDB");
  cash.invalidateCashRuntimeCache();
  const restored = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" });
  assert.equal(restored.source, "firebase_backup");
  assert.equal(restored.metric.kpis.ventasTotales, 500);
  assert.equal(restored.metric.id, "t1::mensual::2026-03");
  assert.equal((await rows(STORES.metrics)).length, 1);
  assert.equal((await rows(STORES.cashClosures)).length, 0, "a current backup needs no closures");
  assert.equal((await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" })).source, "indexeddb_cache");
});

test("cloud: a stale backup or a refused read counts as none and the month is computed; a refused write is ignored", async () => {
  await signIn();
  cashCloud.closures.push(cloudClosure("K1", "2026-03-05T15:00:00.000Z", 300));
  metricsCloud.seedMetric(TENANT, { periodType: "mensual", periodKey: "2026-03", schemaVersion: 3, kpis: { ventasTotales: 1 } });
  const stale = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" });
  assert.deepEqual([stale.source, stale.metric.kpis.ventasTotales], ["indexeddb_recalc", 300]);

  fakeCloud.functions.failCall("getTenantMetric", { code: "internal", message: "caido" });
  fakeCloud.functions.failCall("upsertTenantMetric", { code: "internal", message: "caido" });
  const refused = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-04" });
  assert.deepEqual([refused.ok, refused.source, refused.metric.hasData], [true, "indexeddb_recalc", false]);
  const availability = await metrics.resolveMetricAvailabilityForPeriod({ periodType: "mensual", periodKey: "2026-05" });
  assert.deepEqual([availability.exists, availability.source], [false, "missing"]);
});

test("cloud offline: the background run is skipped as offline; a load computes from local closures without calls", async () => {
  await signIn();
  await seed(STORES.cashClosures, [closure("L1", "2026-03-10T15:00:00.000Z", 80)]);
  setOnline(false);
  const skipped = await metrics.runMetricsBackgroundSync({});
  assert.deepEqual([skipped.skipped, skipped.reason], [true, "offline"]);
  const loaded = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" });
  assert.deepEqual([loaded.source, loaded.metric.kpis.ventasTotales], ["indexeddb_recalc", 80]);
  assert.deepEqual(await metrics.checkMetricExistsInCloud({ periodType: "mensual", periodKey: "2026-03" }), { ok: true, exists: false, source: "offline", metric: null });
  assert.equal(fakeCloud.functions.calls().length, 0);
  assert.equal((await metrics.listCashClosuresForMetricPeriod({ periodType: "mensual", periodKey: "2026-03" })).source, "local_only");
});

test("cloud: the existence test asks only the cloud and stores nothing", async () => {
  await signIn();
  metricsCloud.seedMetric(TENANT, { periodType: "mensual", periodKey: "2026-02", schemaVersion: 7, hasData: true });
  const found = await metrics.checkMetricExistsInCloud({ periodType: "mensual", periodKey: "2026-02" });
  assert.deepEqual([found.exists, found.source], [true, "firebase_backup"]);
  const missing = await metrics.checkMetricExistsInCloud({ periodType: "mensual", periodKey: "2026-01" });
  assert.deepEqual([missing.exists, missing.source], [false, "missing"]);
  assert.equal((await metrics.checkMetricExistsInCloud({ periodType: "mensual", periodKey: "" })).source, "invalid_period");
  assert.equal((await rows(STORES.metrics)).length, 0);
  const availability = await metrics.resolveMetricAvailabilityForPeriod({ periodType: "mensual", periodKey: "2026-02" });
  assert.deepEqual([availability.exists, availability.source], [true, "firebase_backup"]);
  assert.equal((await rows(STORES.metrics)).length, 1, "a backup found by the availability test is kept");
});

test("summaries: from the back end when it answers; free sales from local records otherwise; credit only from the cloud", async () => {
  const session = await signIn();
  const period = metrics.buildMetricPeriod("mensual", "2026-03");
  metricsCloud.customSummary = { totalVentasCustom: "120.004", cantidadVentasCustom: 3.7, totalCobroEfectivoCustom: 100, totalCobroVirtualCustom: 20 };
  metricsCloud.fiadoSummary = { totalFiado: 50, cantidadVentasFiado: -2, totalPendienteFiado: 30, totalCobradoFiado: 20, warning: "Aviso" };
  const custom = await metrics.loadMetricsCustomSalesSummary({ session, period });
  assert.deepEqual(custom, {
    totalVentasCustom: 120,
    cantidadVentasCustom: 3,
    totalCobroEfectivoCustom: 100,
    totalCobroVirtualCustom: 20,
    warning: metrics.CUSTOM_SUMMARY_FALLBACK_WARNING,
    source: "Fuente: backend custom",
  });
  assert.deepEqual(metricsCloud.summaryCalls[0].data, { fromIso: period.periodStartIso, toIso: period.periodEndIso });
  const fiado = await metrics.loadMetricsFiadoSalesSummary({ session, period });
  assert.deepEqual([fiado.totalFiado, fiado.cantidadVentasFiado, fiado.warning, fiado.source], [50, 0, "Aviso", "Fuente: backend FIADO"]);

  await seed(STORES.customSales, [
    { id: "c1", tenantId: TENANT, ticketId: "t1", createdAt: "2026-03-03T12:00:00.000Z", total: 10.5, pagoEfectivo: 10.5, pagoVirtual: 0 },
    { id: "c2", tenantId: TENANT, ticketId: "t2", createdAt: "2026-03-04T12:00:00.000Z", estado: "CONFIRMED", total: 4, pagoEfectivo: 0, pagoVirtual: 4 },
    { id: "c3", tenantId: TENANT, ticketId: "t3", createdAt: "2026-03-05T12:00:00.000Z", estado: "anulada", total: 99 },
    { id: "c4", tenantId: TENANT, ticketId: "t4", createdAt: "2026-04-01T03:00:00.000Z", total: 77 },
  ]);
  metricsCloud.customSummary = null;
  const fallback = await metrics.loadMetricsCustomSalesSummary({ session, period });
  assert.deepEqual([fallback.totalVentasCustom, fallback.cantidadVentasCustom, fallback.totalCobroVirtualCustom, fallback.source], [14.5, 2, 4, "Fuente: cache local (fallback)"]);
  setOnline(false);
  assert.equal((await metrics.loadMetricsCustomSalesSummary({ session, period })).source, "Fuente: cache local (offline)");
  assert.deepEqual(
    [(await metrics.loadMetricsFiadoSalesSummary({ session, period })).source, (await metrics.loadMetricsFiadoSalesSummary({ session, period })).totalFiado],
    ["Fuente: no disponible (offline)", 0],
  );
  setOnline(true);
  fakeCloud.functions.failCall("getFiadoSalesSummaryForMetrics", { code: "internal" });
  assert.equal((await metrics.loadMetricsFiadoSalesSummary({ session, period })).source, "Fuente: no disponible");
  assert.equal((await metrics.loadMetricsFiadoSalesSummary({ session: OFFLINE_OWNER, period })).source, "Fuente: no disponible");
  assert.equal((await metrics.loadMetricsCustomSalesSummary({ session, period: null })).source, "Fuente: local");
});
