// A sale whose answer never came, then the person's next step, on the panel page in jsdom
// against the fake sale and credit back ends: a sale at stock price, one at a cloud price (a
// discount) and a credit sale, each with its answer lost after recording, held after or before
// recording, never sent, or cut in mid-call; then pressed again, pressed with other cash handed
// over, with a unit added, or after a reload (the page's memory dropped, its storage kept). Each
// ends with the back end holding each sale the person meant once, stock and debt right on the
// device and in the cloud, and every message true.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { resetCloudDevice, signInToCloud } from "../helpers/cloud_session.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { installFakeFiadoCloud } from "../fakes/firebase/fiado_backend.js";
import { rows } from "../helpers/local_records.mjs";

const PANEL = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let checkout;
let sales;
let fiado;
let unsettled;
let cloudFunctions;
let db;
let productStore;
let auth;
let STORES;
let panelState;
let panelScreens;
let salesServer;
let fiadoServer;

before(async () => {
  page = installNetworkPage({ html: PANEL });
  checkout = await import("../../../frontend/js/sales/sale_checkout.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  unsettled = await import("../../../frontend/js/sales/unsettled_sales.js");
  cloudFunctions = await import("../../../frontend/js/core/cloud/cloud_functions.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  ({ panelScreens } = await import("../../../frontend/js/panel/panel_screens.js"));
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
  panelScreens.wireScreenEvents();
});
after(() => page.uninstall());

const OWNER = { uid: "o1", userId: "o1", role: "empleador", tenantId: "t1", kioscoId: "t1" };

beforeEach(() => resetWorld());

const $ = (id) => document.getElementById(id);

function line(quantity) {
  return { saleItemId: "p1", productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity, price: 100, providerCost: 60, subtotal: 100 * quantity, isCustom: false };
}

const CUSTOM_LINE = { saleItemId: "custom_1", productId: "custom_1", barcode: "CUSTOM", name: "Servicio", saleType: "custom", quantity: 1, price: 30, subtotal: 30, isCustom: true };

// The dialog as the person leaves it before pressing "Terminar venta".
function fillCheckout(kind, units, { handed = "" } = {}) {
  panelState.currentSaleItems = kind === "stock and custom" ? [line(units), { ...CUSTOM_LINE }] : [line(units)];
  checkout.openSalePaymentOverlay();
  if (kind === "fiado") {
    checkout.setCheckoutFiadoClients([{ idCliente: "c1", nombre: "Ana" }]);
    checkout.selectSalePaymentType("fiado");
    $("sale-payment-fiado-client").value = "c1";
    $("sale-payment-fiado-client").dispatchEvent(new window.Event("change"));
  }
  if (kind === "cloud price") {
    $("sale-global-discount-value").value = "10";
    $("sale-global-discount-value").dispatchEvent(new window.Event("input"));
  }
  if (handed) {
    $("sale-payment-exact").checked = false;
    $("sale-payment-exact").dispatchEvent(new window.Event("change"));
    $("sale-payment-customer-amount").value = handed;
    $("sale-payment-customer-amount").dispatchEvent(new window.Event("input"));
  }
}

// The network between the page and the back end, for the first call of a callable: its answer
// lost after the back end recorded it, never sent, or held. A held call waits until the page
// gives up (`timeOut`, the bounded wait ending with "deadline-exceeded"), or, after a reload, for
// ever; one held before recording reaches the back end when the test lets it `land`.
function interfere(name, server, loss) {
  const control = { arrived: null, timeOut: () => {}, land: async () => {} };
  let arrive;
  control.arrived = new Promise((resolve) => (arrive = resolve));
  let first = true;
  fakeCloud.functions.onCall(name, async (data, context) => {
    if (!first) {
      return server.handle(name, data, context);
    }
    first = false;
    const failure = loss.code === "internal" ? { code: "internal", message: "internal" } : { code: loss.code, message: "" };
    if (loss.how === "sent, answer lost") {
      await server.handle(name, data, context);
      throw failure;
    }
    if (loss.how === "never sent") {
      throw failure;
    }
    if (loss.how === "held after recording") {
      await server.handle(name, data, context);
    } else {
      control.land = async () => {
        await Promise.resolve(server.handle(name, data, context)).catch(() => null);
      };
    }
    arrive();
    return new Promise((resolve, reject) => {
      control.timeOut = () => reject({ code: "deadline-exceeded", message: "" });
    });
  });
  return control;
}

// total(units): what the person is asked for a cart of that many units of Yerba ($100).
const KINDS = {
  "stock price": { callable: "createSale", total: (units) => 100 * units, unknown: () => sales.SALE_OUTCOME_UNKNOWN_MESSAGE, earlier: "La venta anterior de" },
  // A ticket with a free line: the whole ticket is settled, its custom sale too.
  "stock and custom": { callable: "createSale", total: (units) => 100 * units + 30, unknown: () => sales.SALE_OUTCOME_UNKNOWN_MESSAGE, earlier: "La venta anterior de" },
  "cloud price": { callable: "createSale", total: (units) => 90 * units, unknown: () => sales.SALE_OUTCOME_UNKNOWN_MESSAGE, earlier: "La venta anterior de" },
  fiado: { callable: "createFiadoSale", total: (units) => 100 * units, unknown: () => fiado.FIADO_SALE_OUTCOME_UNKNOWN_MESSAGE, earlier: "La venta FIADO anterior de" },
};
const LOSSES = [
  { how: "sent, answer lost", code: "deadline-exceeded" },
  { how: "held after recording", code: "deadline-exceeded" },
  { how: "held before recording", code: "deadline-exceeded" },
  { how: "never sent", code: "internal" },
  // The SDK tells a connection cut in mid-call as a bare "internal".
  { how: "sent, answer lost", code: "internal" },
];
// "reload, upload first": the panel's upload (with the journal recovery) runs after the reload,
// and the person confirms again in a page opened after it.
const NEXT_STEPS = ["pressed again", "other cash handed over", "a unit added", "reload", "reload, upload first"];

const money = (amount) => `$${amount.toFixed(2)}`;

function cases() {
  const all = [];
  for (const [kind, facts] of Object.entries(KINDS)) {
    for (const loss of LOSSES) {
      // A stock-price sale that timed out is written on the device and uploaded later under the
      // same sale id: the person is told it was charged, and only the upload is left to check.
      const chargedOffline = kind.startsWith("stock") && loss.code === "deadline-exceeded";
      for (const next of chargedOffline ? ["upload"] : NEXT_STEPS) {
        if (kind === "fiado" && (next === "other cash handed over" || next === "reload, upload first")) continue;
        all.push({ kind, facts, loss, next, chargedOffline });
      }
    }
  }
  return all;
}

async function cloudAndDeviceStock() {
  const product = await productStore.getProductById("p1");
  return [salesServer.product("t1", "0001").stock, product.stock];
}

async function resetWorld() {
  await resetCloudDevice(page, auth);
  salesServer = installFakeSalesCloud();
  fiadoServer = installFakeFiadoCloud();
  salesServer.seed("t1", { codigo: "0001", nombre: "Yerba", stock: 10, precioVenta: 100, precioCompra: 60, syncVersion: 3 });
  fiadoServer.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    tx.objectStore(STORES.products).put({ id: "p1", kioscoId: "t1", tenantId: "t1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 10, price: 100, precioVenta: 100, providerCost: 60, precioCompra: 60, syncVersion: 3, synced: true });
  });
  signInToCloud(auth);
  checkout.resetSaleCheckoutState();
  panelState.currentUser = { ...OWNER };
  panelState.currentSaleItems = [];
}

for (const { kind, facts, loss, next, chargedOffline } of cases()) {
  const name = `${kind}, ${loss.how} (${loss.code}), then ${next}: recorded once and told truly`;
  test(name, async () => {
    const server = facts.callable === "createFiadoSale" ? fiadoServer : salesServer;
    const network = interfere(facts.callable, server, loss);
    const held = loss.how.startsWith("held");

    fillCheckout(kind, 1);
    const firstPress = checkout.handleConfirmSalePayment();
    if (held) await network.arrived;
    const pageDies = held && next.startsWith("reload");
    if (held && !pageDies) network.timeOut();
    const first = pageDies ? null : await firstPress;
    const firstTicket = fakeCloud.functions.calls(facts.callable)[0].data.ticketId;
    // The sale's wait is bounded like the other callables'.
    assert.equal(fakeCloud.functions.calls(facts.callable)[0].timeout, cloudFunctions.CALLABLE_TIMEOUTS_MS[facts.callable], name);

    let units = 1;
    let salesMeant = 1;
    let debt = facts.total(1);
    if (chargedOffline) {
      assert.equal(first.ok, true, `${name}: ${first.error}`);
    } else if (first) {
      assert.deepEqual([first.ok, first.error, first.outcomeUnknown], [false, facts.unknown(), true], name);
      assert.equal($("sale-payment-feedback").textContent, facts.unknown(), name);
    }

    if (next === "pressed again" || next === "other cash handed over") {
      fillCheckout(kind, 1, { handed: next === "other cash handed over" ? "200" : "" });
      const again = await checkout.handleConfirmSalePayment();
      assert.equal(again.ok, true, `${name}: ${again.error}`);
      assert.equal(again.ticketId, firstTicket, name);
      assert.match($("add-product-toast").textContent, new RegExp(`^Venta (FIADO registrada|cobrada)\\. Ticket: ${firstTicket}\\.`), name);
      assert.deepEqual(panelState.currentSaleItems, [], name);
    } else if (next === "a unit added" || next.startsWith("reload")) {
      if (next.startsWith("reload")) {
        // The page's memory is gone; local storage and the database stay.
        checkout.resetSaleCheckoutState();
        sales.forgetRecoveredSaleAttempts();
        panelState.currentSaleItems = [];
        if (next === "reload, upload first") {
          assert.equal((await sales.syncPendingSales()).ok, true, name);
          // And the panel is opened again (or in another tab) before the person confirms.
          sales.forgetRecoveredSaleAttempts();
        }
        const notice = `Hay una venta anterior sin respuesta de la nube: ${money(facts.total(1))} (ticket ${firstTicket}). Al confirmar la proxima venta se comprueba primero si quedo registrada.`;
        assert.equal(checkout.announceUnsettledSales(), notice, name);
        fillCheckout(kind, 1);
        assert.equal($("sale-payment-feedback").textContent, notice, name);
      } else {
        fillCheckout(kind, 2);
      }
      const cart = panelState.currentSaleItems.map((entry) => ({ ...entry }));
      const settled = await checkout.handleConfirmSalePayment();
      const told = `${facts.earlier} ${money(facts.total(1))}${kind === "fiado" ? " a Ana" : ""} quedo registrada (ticket ${firstTicket}). ${unsettled.CURRENT_SALE_NOT_CHARGED_MESSAGE}`;
      assert.deepEqual([settled.ok, settled.error], [false, told], name);
      assert.equal($("sale-payment-feedback").textContent, told, name);
      // Told before anything else was charged; the cart stays for the person to decide.
      assert.equal(server.sales("t1").length, 1, name);
      assert.deepEqual(panelState.currentSaleItems, cart, name);
      if (next === "a unit added") {
        const charged = await checkout.handleConfirmSalePayment();
        assert.equal(charged.ok, true, `${name}: ${charged.error}`);
        assert.notEqual(charged.ticketId, firstTicket, name);
        units += 2;
        salesMeant += 1;
        debt += facts.total(2);
      }
      // A call held before recording reaches the back end only now: it is the same sale.
      await network.land();
    } else {
      await network.land();
    }

    assert.equal((await sales.syncPendingSales()).ok, true, name);
    assert.equal(server.sales("t1").length, salesMeant, name);
    if (kind === "fiado") {
      assert.equal(fiadoServer.clients("t1")[0].deudaActual, debt, name);
      assert.deepEqual(await cloudAndDeviceStock(), [10, 10], name);
    } else {
      assert.deepEqual(await cloudAndDeviceStock(), [10 - units, 10 - units], name);
      const local = await rows(STORES.sales);
      assert.deepEqual(local.map((sale) => sale.id).sort(), server.sales("t1").map((sale) => sale.idVenta).sort(), name);
      if (kind === "stock and custom") {
        assert.deepEqual(salesServer.customSales("t1").map((sale) => sale.ticketId).sort(), server.sales("t1").map((sale) => sale.data.ticketId).sort(), name);
      }
    }
    assert.deepEqual(unsettled.listUnsettledSales({ tenantId: "t1", userId: "o1" }), [], name);
    assert.deepEqual(Object.keys(sales.readSaleAttemptJournal()), [], name);
    assert.equal(checkout.announceUnsettledSales(), "", name);
  });
}

test("a sale timed out whose local write then fails is told unknown, kept, and pressed again is the same sale", async () => {
  // The device believes no stock is left; the cloud records the sale, and its answer times out.
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    tx.objectStore(STORES.products).put({ id: "p1", kioscoId: "t1", tenantId: "t1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 0, price: 100, precioVenta: 100, providerCost: 60, precioCompra: 60, syncVersion: 3, synced: true });
  });
  interfere("createSale", salesServer, { how: "sent, answer lost", code: "deadline-exceeded" });
  fillCheckout("stock price", 1);
  const first = await checkout.handleConfirmSalePayment();
  assert.deepEqual([first.ok, first.error, first.outcomeUnknown], [false, sales.SALE_OUTCOME_UNKNOWN_MESSAGE, true]);
  assert.equal(unsettled.listUnsettledSales({ tenantId: "t1", userId: "o1" }).length, 1);

  const again = await checkout.handleConfirmSalePayment();
  assert.equal(again.ok, true, again.error);
  assert.equal(salesServer.sales("t1").length, 1);
  assert.deepEqual(await cloudAndDeviceStock(), [9, 9]);
  assert.deepEqual(unsettled.listUnsettledSales({ tenantId: "t1", userId: "o1" }), []);
});

test("what settling an earlier ticket can find: refused, or still no answer; each told, and kept only while unknown", async () => {
  const cases = [
    {
      name: "refused on the retry: never recorded",
      kind: "stock price",
      before: () => salesServer.seed("t1", { codigo: "0001", nombre: "Yerba", stock: 0, precioVenta: 100, precioCompra: 60, syncVersion: 4 }),
      told: (ticket) => `La venta anterior de $100.00 no quedo registrada (ticket ${ticket}): Stock insuficiente para Yerba.`,
      kept: false,
    },
    {
      name: "the retry is cut in mid-call too",
      kind: "cloud price",
      before: () => interfere("createSale", salesServer, { how: "never sent", code: "internal" }),
      told: (ticket) => `No se pudo comprobar si la venta anterior de $90.00 se registro (ticket ${ticket}): revisa la conexion y confirma de nuevo.`,
      kept: true,
    },
    {
      name: "the page is offline: nothing is sent",
      kind: "fiado",
      before: () => page.setOnline(false),
      told: (ticket) => `No se pudo comprobar si la venta FIADO anterior de $100.00 a Ana se registro (ticket ${ticket}): revisa la conexion y confirma de nuevo.`,
      kept: true,
    },
  ];
  for (const { name, kind, before: meanwhile, told, kept } of cases) {
    await resetWorld();
    const callable = KINDS[kind].callable;
    interfere(callable, kind === "fiado" ? fiadoServer : salesServer, { how: "never sent", code: "internal" });
    fillCheckout(kind, 1);
    assert.equal((await checkout.handleConfirmSalePayment()).outcomeUnknown, true, name);
    const ticket = fakeCloud.functions.calls(callable)[0].data.ticketId;
    checkout.resetSaleCheckoutState();
    meanwhile();
    fillCheckout(kind, 1);
    const settled = await checkout.handleConfirmSalePayment();
    const message = `${told(ticket)} ${unsettled.CURRENT_SALE_NOT_CHARGED_MESSAGE}`;
    assert.deepEqual([settled.ok, settled.error, $("sale-payment-feedback").textContent], [false, message, message], name);
    assert.equal(unsettled.listUnsettledSales({ tenantId: "t1", userId: "o1" }).length, kept ? 1 : 0, name);
    assert.equal((kind === "fiado" ? fiadoServer : salesServer).sales("t1").length, 0, name);
    page.setOnline(true);
  }
});
