// The cash screen of a cloud session against the fake back end: the open FIADO sales merged into
// the open sales (left out silently when they cannot be read), the product filter matching a
// FIADO sale by its items, and the owner's alert of custom sales waiting for the cloud.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const HOSTILE = '<img src=x onerror="globalThis.__pwned=1">';

let page;
let screen;
let cash;
let db;
let auth;
let cloudSdk;
let panelState;
let cloud;
let fiadoRows;

const OWNER = { uid: "o1", userId: "o1", tenantId: "t1", kioscoId: "t1", role: "empleador", displayName: "Dueno" };

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => true, configurable: true });
  cloudSdk = await import("../../../frontend/js/core/cloud/cloud_sdk.js");
  cash = await import("../../../frontend/js/cash/cash.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  screen = await import("../../../frontend/js/cash/cash_screen.js");
  screen.wireCashScreen();
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  cloud = installFakeCashCloud();
  fiadoRows = [];
  fakeCloud.functions.onCall("getOpenFiadoSales", () => ({ sales: fiadoRows }));
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
  await cloudSdk.loadCloudSdk();
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleador" } });
  fakeCloud.auth.signInEverywhere("o1");
  auth.setCurrentSessionSnapshot(OWNER);
  panelState.currentUser = OWNER;
  panelState.allStockProducts = [{ id: "p1", barcode: "779001", name: "Yerba" }];
  screen.resetCashScreenState();
  delete globalThis.__pwned;
});

const $ = (id) => page.document.getElementById(id);
const saleIds = () => [...$("cash-sales-table-body").querySelectorAll("tr.cash-sale-row")].map((row) => row.dataset.cashSaleId);

const today = (hour) => {
  const date = new Date();
  date.setHours(hour, 0, 0, 0);
  return date.toISOString();
};

test("open FIADO sales join the open sales, newest first; the product filter finds one by its items", async () => {
  cloud.openSales.push({ idVenta: "S1", usuarioUid: "o1", usuarioNombre: "Dueno", total: 500, tipoPago: "efectivo", itemsCount: 1, productCodes: ["779002"], createdAt: today(9) });
  fiadoRows = [
    {
      fiadoSaleId: "F1",
      clienteNombreSnapshot: HOSTILE,
      usuarioUidVenta: "o1",
      usuarioNombreVenta: "Dueno",
      total: 300,
      saldoPendiente: 300,
      estado: "pendiente",
      itemsSnapshot: [{ codigo: "779001", nombre: "Yerba", cantidad: 1, precioUnitario: 300 }],
      createdAt: today(10),
    },
  ];
  assert.deepEqual(await screen.refreshCashPanel({ forceShiftRefresh: true }), { ok: true });
  assert.deepEqual(saleIds(), ["F1", "S1"]);
  assert.equal(panelState.latestCashSnapshot.fiadoSales.length, 1);
  assert.ok($("cash-sales-table-body").querySelector(".badge-fiado"));

  $("cash-product-filter-input").value = "779001";
  $("cash-product-filter-input").dispatchEvent(new page.window.Event("input"));
  $("cash-product-filter-input").dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Enter" }));
  assert.deepEqual(saleIds(), ["F1"]);
  assert.match($("cash-product-filter-feedback").textContent, /^1 venta\(s\) de Yerba en caja abierta\. Todas las ventas físicas/);
  assert.equal(globalThis.__pwned, undefined);
});

test("FIADO sales that cannot be read are left out and the screen still draws", async () => {
  cloud.openSales.push({ idVenta: "S1", usuarioUid: "o1", total: 500, tipoPago: "efectivo", createdAt: today(9) });
  fakeCloud.functions.onCall("getOpenFiadoSales", () => {
    throw Object.assign(new Error("caido"), { code: "functions/unavailable" });
  });
  const warnings = [];
  const realWarn = console.warn;
  console.warn = (...args) => warnings.push(args.join(" "));
  try {
    assert.deepEqual(await screen.refreshCashPanel(), { ok: true });
  } finally {
    console.warn = realWarn;
  }
  assert.deepEqual(saleIds(), ["S1"]);
  assert.equal($("cash-feedback").textContent, "");
  assert.ok(warnings.some((line) => line.startsWith("No se pudieron cargar ventas FIADO para caja:")), warnings.join("\n"));
});

test("the owner's alert counts the custom sales waiting for the cloud and those needing manual recovery", async () => {
  for (const [tenantId, ticketId, estado, hour] of [
    ["t1", "A", "pending_retry", 8],
    ["t1", "B", "pending_custom_sync", 9],
    ["t1", "C", "manual_recovery_required", 10],
    ["otro", "D", "pending_retry", 10],
  ]) {
    await db.putCustomSalePending({ tenantId, ticketId, estado, createdAt: today(hour) });
  }
  await screen.updateCustomPendingAlert();
  assert.equal($("cash-custom-pending-alert").classList.contains("hidden"), false);
  assert.equal(
    $("cash-custom-pending-alert").textContent,
    "Atencion: 2 venta(s) custom pendiente(s) y 1 custom con recuperacion manual. No impactan caja/metricas confirmadas hasta sincronizar.",
  );
});
