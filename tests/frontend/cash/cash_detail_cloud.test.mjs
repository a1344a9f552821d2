// The sale detail of a cloud session against the fake back end: products read from the cloud
// when the device holds none (a custom sale found by its ticket, cached locally as a clean
// record of the business), nothing read offline, and a read error shown in place of the table.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";

let page;
let overlays;
let db;
let auth;
let cloudSdk;
let panelState;
let STORES;
let online = true;

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const OWNER = { uid: "o1", userId: "o1", tenantId: "t1", kioscoId: "t1", role: "empleador", displayName: "Dueno" };

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  cloudSdk = await import("../../../frontend/js/core/cloud/cloud_sdk.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  overlays = await import("../../../frontend/js/cash/cash_detail_overlays.js");
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  online = true;
  fakeCloud.setOnline(true);
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  await cloudSdk.loadCloudSdk();
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleador" } });
  fakeCloud.auth.signInEverywhere("o1");
  auth.setCurrentSessionSnapshot(OWNER);
  panelState.currentUser = OWNER;
});

test("a stock sale without local items reads the cloud sale's products", async () => {
  fakeCloud.firestore.set("tenants/t1/ventas/v9", {
    productos: [{ codigo: "779", nombre: "Yerba", cantidad: 2, precioUnitario: 100 }],
  });
  const result = await overlays.resolveSaleDetailProducts({ id: "v9", recordType: "stock", total: 200 });
  assert.deepEqual(result, { rows: [{ code: "779", name: "Yerba", quantityLabel: "2", unitPrice: 100, subtotal: 200 }], error: "" });
});

test("a custom sale is found by its ticket and kept locally as a clean record of the business", async () => {
  fakeCloud.firestore.set("tenants/t1/ventas_custom/otro-id", {
    ticketId: "TK-7",
    items: [{ nombre: "Servicio", cantidad: 3, precio: 50 }],
    tenantId: "t1",
  });
  const sale = {
    id: "c7",
    ticketId: "TK-7",
    recordType: "custom",
    isCustom: true,
    total: 150,
    userId: "o1",
    username: "Dueno",
    createdAt: "2026-03-01T12:00:00.000Z",
    // Fields of the screen's row that are not the sale's own record.
    totalCost: 0,
    profit: 0,
    hostile: "<img src=x>",
  };
  const result = await overlays.resolveSaleDetailProducts(sale);
  assert.deepEqual(result.rows, [{ code: "CUSTOM", name: "Servicio", quantityLabel: "3", unitPrice: 50, subtotal: 150 }]);
  const cached = (await readAll(await db.openDatabase(), STORES.customSales)).find((row) => row.ticketId === "TK-7");
  assert.ok(cached, "the detail is kept on this device");
  assert.equal(cached.tenantId, "t1");
  assert.equal(cached.itemsCount, 3);
  assert.equal(cached.estado, "confirmed");
  assert.equal(cached.hostile, undefined);
  assert.equal(cached.totalCost, undefined);
  assert.deepEqual(cached.items, [{ nombre: "Servicio", cantidad: 3, precio: 50 }]);
});

test("offline nothing is read: the detail says there are no products; a failed read shows its error", async () => {
  online = false;
  fakeCloud.setOnline(false);
  assert.deepEqual(await overlays.resolveSaleDetailProducts({ id: "v1", recordType: "stock" }), { rows: [], error: "" });

  online = true;
  fakeCloud.setOnline(true);
  fakeCloud.firestore.failNext("get", "tenants/t1/ventas/v2", { code: "permission-denied", message: "Permiso denegado" });
  const failing = await overlays.resolveSaleDetailProducts({ id: "v2", recordType: "stock" });
  assert.deepEqual(failing.rows, []);
  assert.match(failing.error, /Permiso denegado/);
});

test("a closure listed without products is refreshed from the cloud before it opens; one with products and a name is not", async () => {
  const cloud = installFakeCashCloud();
  const createdAt = new Date();
  createdAt.setHours(Math.max(0, createdAt.getHours() - 1), 0, 0, 0);
  cloud.closures.push({
    idCaja: "K1",
    closureKey: "t1::dia::o1",
    userId: "o1",
    username: "Dueno",
    scopeKey: "o1",
    totalAmount: 300,
    salesCount: 2,
    createdAt: createdAt.toISOString(),
    productosIncluidos: [{ idProducto: "p1", recordType: "stock", cantidadVendido: 2, ingresoTotal: 300, costoTotal: 100 }],
  });
  panelState.allStockProducts = [{ id: "p1", barcode: "779", name: "Yerba" }];
  const listed = { id: "K1", closureKey: "t1::dia::o1", userId: "o1", username: "o1", totalAmount: 300, createdAt: createdAt.toISOString(), productosIncluidos: [] };
  await overlays.openCashClosureDetail(listed);
  assert.equal(fakeCloud.functions.calls("getRecentCashClosures").length, 1);
  const rows = [...page.document.querySelectorAll(".cash-closure-products tbody tr")].map((row) => row.cells[1].textContent);
  assert.deepEqual(rows, ["Yerba"]);
  assert.equal(overlays.cashDetailState.cashClosureDetailState.closure.username, "Dueno");
  overlays.closeCashClosureDetailOverlay();

  await overlays.openCashClosureDetail({ ...listed, username: "Dueno", productosIncluidos: [{ idProducto: "p1", recordType: "stock", cantidadVendido: 1, ingresoTotal: 150 }] });
  assert.equal(fakeCloud.functions.calls("getRecentCashClosures").length, 1);
  assert.equal(overlays.cashDetailState.cashClosureDetailState.report.totalUnits, 1);
  overlays.closeCashClosureDetailOverlay();
});
