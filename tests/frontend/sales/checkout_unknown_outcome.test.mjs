// The checkout after an answer that never came, on the panel page in jsdom against the fake
// credit callables (fakes/firebase/fiado_backend.js), which can carry a sale out and lose its
// answer: the dialog says the outcome is unknown, and pressing again sends the same ticket, so
// the client owes the purchase once. A definite answer lets the next sale take a new ticket.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { signInToCloud } from "../helpers/cloud_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeFiadoCloud } from "../fakes/firebase/fiado_backend.js";

const PANEL = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let checkout;
let fiado;
let auth;
let panelState;
let panelScreens;
let server;

before(async () => {
  page = installNetworkPage({ html: PANEL });
  checkout = await import("../../../frontend/js/sales/sale_checkout.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  ({ panelScreens } = await import("../../../frontend/js/panel/panel_screens.js"));
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  server = installFakeFiadoCloud();
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  checkout.resetSaleCheckoutState();
  signInToCloud(auth);
  panelState.currentUser = { uid: "o1", userId: "o1", role: "empleador", tenantId: "t1", kioscoId: "t1" };
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
});

const $ = (id) => document.getElementById(id);

function fillCartAndChooseCredit() {
  panelState.currentSaleItems = [
    { saleItemId: "p1", productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, price: 100, providerCost: 60, subtotal: 100, isCustom: false },
  ];
  checkout.openSalePaymentOverlay();
  checkout.setCheckoutFiadoClients([{ idCliente: "c1", nombre: "Ana" }]);
  checkout.selectSalePaymentType("fiado");
  $("sale-payment-fiado-client").value = "c1";
  $("sale-payment-fiado-client").dispatchEvent(new window.Event("change"));
}

test("a credit sale whose answer was lost: told unknown, and pressing again sends the same ticket once", async () => {
  panelScreens.wireScreenEvents();
  const cases = [{ code: "deadline-exceeded", message: "" }, { code: "internal", message: "internal" }];
  for (const [index, lost] of cases.entries()) {
    fillCartAndChooseCredit();
    server.loseAnswer("createFiadoSale", lost);
    const first = await checkout.handleConfirmSalePayment();
    assert.deepEqual([first.ok, first.error, first.outcomeUnknown], [false, fiado.FIADO_SALE_OUTCOME_UNKNOWN_MESSAGE, true], lost.code);
    assert.equal($("sale-payment-feedback").textContent, fiado.FIADO_SALE_OUTCOME_UNKNOWN_MESSAGE, lost.code);
    assert.equal(server.sales("t1").length, index + 1, lost.code);

    const again = await checkout.handleConfirmSalePayment();
    assert.equal(again.ok, true, `${lost.code}: ${again.error}`);
    assert.equal(again.idempotent, true, lost.code);
    const tickets = fakeCloud.functions.calls("createFiadoSale").slice(-2).map((call) => call.data.ticketId);
    assert.equal(tickets[0], tickets[1], lost.code);
    assert.equal(server.sales("t1").length, index + 1, lost.code);
    assert.equal(server.clients("t1")[0].deudaActual, 100 * (index + 1), lost.code);
    checkout.resetSaleCheckoutState();
    panelState.currentSaleItems = [];
  }
  // Settled: the same cart is another sale, with a new ticket.
  fillCartAndChooseCredit();
  const next = await checkout.handleConfirmSalePayment();
  assert.equal(next.ok, true, next.error);
  assert.equal(next.idempotent, false);
  assert.equal(server.sales("t1").length, 3);
  checkout.resetSaleCheckoutState();
});
