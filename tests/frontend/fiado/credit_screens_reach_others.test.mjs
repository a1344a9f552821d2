// What the credit screens hand to the cash and selling screens without importing them, on the
// real panel page in jsdom against the fake credit callables: a collection drops the business's
// cash caches before the cash screen is redrawn, the collection dialog's "Ver detalle de la
// compra" opens the cash screen's sale detail with the credit sale's lines, and the client table
// hands its active clients to a checkout that is taking a credit sale.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { signInCreditOwner } from "./credit_owner_session.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let screen;
let dialog;
let checkout;
let cashCaches;
let auth;
let panelState;
let panelScreens;
let registerPanelScreens;
let server;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  ({ panelScreens, registerPanelScreens } = await import("../../../frontend/js/panel/panel_screens.js"));
  screen = await import("../../../frontend/js/fiado/fiado_clients_screen.js");
  dialog = await import("../../../frontend/js/fiado/fiado_collection_dialog.js");
  checkout = await import("../../../frontend/js/sales/sale_checkout.js");
  // The cash screen's overlays, loaded as the panel loads them.
  await import("../../../frontend/js/cash/cash_detail_overlays.js");
  cashCaches = await import("../../../frontend/js/cash_figures/cash_caches.js");
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
  screen.wireFiadoClientsScreen();
  dialog.wireCashFiadoDialog();
});
after(() => page?.uninstall());

beforeEach(() => {
  server = signInCreditOwner({ auth, panelState });
  // The cash screen's redraw is not under test here.
  registerPanelScreens({ refreshCashPanel: () => ({ ok: true }) });
  panelScreens.closeCashSaleDetailOverlay();
  checkout.resetSaleCheckoutState();
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
});

const $ = (id) => document.getElementById(id);

function sellOnCredit(ticketId, productos) {
  return server.handle("createFiadoSale", { ticketId, clienteId: "c1", productos }, { uid: "o1", claims: { tenantId: "t1" } });
}

const yerba = [{ tipoVenta: "unidad", codigo: "779", productId: "p", nombre: "Yerba", cantidad: 2, precioUnitario: 60, subtotal: 120, subtotalCosto: 0 }];

async function until(condition, what) {
  const deadline = Date.now() + 15000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

test("a collection drops its business's cash caches before the cash screen is redrawn, and only those", async () => {
  sellOnCredit("ticket_1_aaaaaaaa", yerba);
  const { caches } = cashCaches;
  caches.openSales.set("t1::all::2026-12-18", { filledAt: Date.now(), value: [] });
  caches.openMovements.set("t1::mine::2026-12-18", { filledAt: Date.now(), value: [] });
  caches.openSales.set("t2::all::2026-12-18", { filledAt: Date.now(), value: [] });
  const keysAtRedraw = [];
  registerPanelScreens({
    refreshCashPanel: () => {
      keysAtRedraw.push(...Object.values(caches).flatMap((cache) => [...cache.keys()]));
      return { ok: true };
    },
  });

  await dialog.handleOpenCashFiadoOverlay("c1");
  assert.equal($("cash-fiado-amount-input").value, "120.00");
  const answer = await dialog.handleConfirmCashFiadoPayment();
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(keysAtRedraw, ["t2::all::2026-12-18"], "the cash screen is redrawn from fresh rows");
  assert.equal(caches.openSales.has("t2::all::2026-12-18"), true, "another business's rows are kept");
  caches.openSales.clear();
});

test("the collection dialog's \"Ver detalle de la compra\" opens the cash screen's sale detail with the credit sale's lines", async () => {
  sellOnCredit("ticket_1_aaaaaaaa", yerba);
  await dialog.handleOpenCashFiadoOverlay("c1");
  const detail = $("cash-fiado-sales-list").querySelector("button[data-fiado-sale-detail]");
  assert.equal(detail.title, "Ver detalle de la compra");
  assert.equal($("cash-sale-detail-overlay").classList.contains("hidden"), true);
  detail.click();
  await until(() => $("cash-sale-detail-grid").textContent.includes("Productos de la venta"), "the sale's products");
  assert.equal($("cash-sale-detail-overlay").classList.contains("hidden"), false);
  const cells = [...$("cash-sale-detail-grid").querySelectorAll("td")].map((cell) => cell.textContent);
  assert.deepEqual(cells.slice(-5), ["779", "Yerba", "2", "$60.00", "$120.00"]);
  assert.equal($("cash-fiado-feedback").textContent, "");
  panelScreens.closeCashSaleDetailOverlay();
  dialog.closeCashFiadoOverlay();
});

test("the client table hands its active clients to a checkout taking a credit sale", async () => {
  panelState.currentSaleItems = [
    { saleItemId: "p1", productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, price: 100, providerCost: 60, subtotal: 100, isCustom: false },
  ];
  checkout.openSalePaymentOverlay();
  checkout.selectSalePaymentType("fiado");
  const offered = () => [...$("sale-payment-fiado-client").options].map((option) => option.textContent);
  await until(() => offered().includes("Ana"), "the checkout's own reading of the clients");
  server.seedClient("t1", { idCliente: "c2", nombre: "Beto" });
  server.seedClient("t1", { idCliente: "c3", nombre: "Inactivo", activo: false });
  const answer = await screen.refreshFiadoClientsAdminPanel();
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(offered(), ["Selecciona un cliente...", "Ana", "Beto"]);
  checkout.resetSaleCheckoutState();
  panelState.currentSaleItems = [];
});
