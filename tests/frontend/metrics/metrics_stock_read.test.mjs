// The desktop-offline stock alerts read the products store whole and pick the business's rows:
// the alerts must be exactly those built from the business's index rows, whatever else the
// store holds (other businesses, look-alike ids, rows without a business, marked deletions,
// ties in name that only the key order settles).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../support/dom.mjs";
import { deleteDatabase } from "../support/indexeddb.mjs";

const TENANT = "7";
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "o1", userId: "o1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia" };

let page;
let metrics;
let db;
let auth;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  metrics = await import("../../../frontend/js/metrics.js");
  db = await import("../../../frontend/js/db.js");
  auth = await import("../../../frontend/js/auth.js");
  ({ STORES } = await import("../../../frontend/js/config.js"));
  await deleteDatabase("quelmarDB");
});
after(() => page.uninstall());

const PRODUCTS = [
  // The business's own rows: zero, low, edge of the threshold, odd stock values, name ties.
  { id: "a-01", kioscoId: TENANT, nombre: "Yerba", stock: 0 },
  { id: "a-02", kioscoId: TENANT, nombre: "Leche", stock: 4.9 },
  { id: "a-03", kioscoId: TENANT, nombre: "Pan", stock: 5 },
  { id: "a-04", kioscoId: TENANT, nombre: "Arroz", stock: -2 },
  { id: "a-05", kioscoId: TENANT, nombre: "Fideos", stock: "3" },
  { id: "a-06", kioscoId: TENANT, nombre: "Azucar", stock: "sin dato" },
  { id: "a-07", kioscoId: TENANT, codigo: "77900", stock: null },
  { id: "z-99", kioscoId: TENANT, nombre: "Mate", stock: 1 },
  { id: "b-50", kioscoId: TENANT, nombre: "Mate", stock: 0 },
  { id: "c-10", kioscoId: TENANT, nombre: "Mate", stock: 0 },
  { id: "a-08", kioscoId: TENANT, nombre: "Borrado", stock: 0, pendingDelete: true },
  { id: "a-09", kioscoId: TENANT, nombre: "Galletitas", stock: 1 },
  // Rows that are not the business's, though some look like it.
  { id: "o-01", kioscoId: "other", nombre: "Ajena", stock: 0 },
  { id: "o-02", kioscoId: 7, nombre: "Numero siete", stock: 0 },
  { id: "o-03", kioscoId: ` ${TENANT}`, nombre: "Con espacio", stock: 1 },
  { id: "o-04", kioscoId: [TENANT], nombre: "Lista", stock: 0 },
  { id: "o-05", nombre: "Sin negocio", stock: 0 },
  { id: "o-06", kioscoId: null, nombre: "Negocio nulo", stock: 2 },
  { id: "o-07", kioscoId: "70", nombre: "Setenta", stock: 0 },
];

test("the alerts from the whole store equal those from the business's index rows", async () => {
  auth.setCurrentSessionSnapshot(OWNER);
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    for (const product of PRODUCTS) tx.objectStore(STORES.products).put(product);
  });
  const connection = await db.openDatabase();
  const indexRows = await new Promise((resolve, reject) => {
    const request = connection.transaction(STORES.products, "readonly").objectStore(STORES.products).index("byKiosco").getAll(TENANT);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const expected = metrics.buildMetricStockAlerts(indexRows.filter((row) => row.pendingDelete !== true));

  const loaded = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03", forceRecompute: true });
  assert.equal(loaded.ok, true, loaded.error);
  assert.deepEqual(loaded.metric.stockAlerts, expected);
  // The list itself, so an empty or wrong reference cannot pass.
  assert.equal(expected.totalProducts, 11);
  assert.deepEqual(
    expected.zero.map((row) => row.productId),
    ["a-07", "a-04", "a-06", "b-50", "c-10", "a-01"],
  );
  // Equal stock keeps the key order: a-09 before z-99.
  assert.deepEqual(
    expected.low.map((row) => row.productId),
    ["a-09", "z-99", "a-05", "a-02"],
  );

  const refreshed = await metrics.refreshMetricStockAlerts({ periodType: "mensual", periodKey: "2026-03" });
  assert.deepEqual(refreshed.metric.stockAlerts, expected);
});
