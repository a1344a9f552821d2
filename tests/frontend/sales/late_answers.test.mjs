// Cloud answers that come late or never, against the fake back end (fakes/firebase/
// sales_backend.js), which can hold an answer back after recording the call or lose it: a late
// answer never rolls a product back to an older version than the device already holds, and an
// unknown outcome is told as such and retried as the same sale.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { resetCloudDevice, signInToCloud } from "../helpers/cloud_session.mjs";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { rows } from "../helpers/local_records.mjs";

let page;
let sales;
let db;
let productStore;
let auth;
let STORES;
let server;

before(async () => {
  page = installNetworkPage();
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetCloudDevice(page, auth);
  server = installFakeSalesCloud();
  server.seed("t1", { codigo: "0001", nombre: "Yerba", stock: 10, precioVenta: 100, precioCompra: 60, syncVersion: 3 });
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    tx.objectStore(STORES.products).put({ id: "p1", kioscoId: "t1", tenantId: "t1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 10, price: 100, precioVenta: 100, providerCost: 60, precioCompra: 60, syncVersion: 3, synced: true });
  });
  signInToCloud(auth);
});

function line(quantity) {
  return { saleItemId: "p1", productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity, price: 100, subtotal: 100 * quantity, isCustom: false };
}

function sell(quantity) {
  return sales.chargeCompositeSale([line(quantity)], { tipoPago: "efectivo", total: 100 * quantity });
}

async function localYerba() {
  const product = await productStore.getProductById("p1");
  return [product.stock, product.syncVersion];
}

test("an answer held back while an online sale of 2 is answered leaves the newer stock and version", async () => {
  const cases = [
    {
      name: "the upload of an offline sale",
      async begin(held) {
        page.setOnline(false);
        assert.equal((await sell(1)).ok, true);
        page.setOnline(true);
        const upload = sales.syncPendingSales();
        await held.recorded;
        return { late: upload };
      },
      callable: "syncSales",
    },
    {
      name: "an online sale whose own answer is late",
      async begin(held) {
        const charge = sell(1);
        await held.recorded;
        return { late: charge };
      },
      callable: "createSale",
    },
  ];
  for (const { name, begin, callable } of cases) {
    await (async () => {
      // Each case from the same start: cloud and device at stock 10, version 3.
      server.seed("t1", { codigo: "0001", nombre: "Yerba", stock: 10, precioVenta: 100, precioCompra: 60, syncVersion: 3 });
      await db.runLocalWriteTransaction([STORES.products, STORES.sales, STORES.saleItems, STORES.productPendingOperations], (tx) => {
        tx.objectStore(STORES.sales).clear();
        tx.objectStore(STORES.saleItems).clear();
        tx.objectStore(STORES.productPendingOperations).clear();
        tx.objectStore(STORES.products).put({ id: "p1", kioscoId: "t1", tenantId: "t1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 10, price: 100, precioVenta: 100, providerCost: 60, precioCompra: 60, syncVersion: 3, synced: true });
      });
      const held = server.holdAfterRecording(callable);
      const { late } = await begin(held);
      assert.deepEqual([server.product("t1", "0001").stock, server.product("t1", "0001").syncVersion], [9, 4], name);
      const online = await sell(2);
      assert.equal(online.ok, true, `${name}: ${online.error}`);
      assert.deepEqual(await localYerba(), [7, 5], name);
      held.release();
      const answer = await late;
      assert.equal(answer.ok, true, `${name}: ${answer.error}`);
      // The late answer said 9 at version 4: older than what the device holds.
      assert.deepEqual(await localYerba(), [7, 5], name);
      assert.deepEqual([server.product("t1", "0001").stock, server.product("t1", "0001").syncVersion], [7, 5], name);
      assert.deepEqual(await rows(STORES.productPendingOperations), [], name);
      assert.equal((await rows(STORES.sales)).filter((sale) => sale.synced !== true).length, 0, name);
    })();
  }
});

test("a sale at a cloud price whose answer was lost is told unknown; confirming the ticket again records it once", async () => {
  const pricing = { ok: true, usesPricingV3: true, eligibleFinalTotal: 90, globalDiscountIntent: { type: "percentage", value: 10 }, paymentMethodAdjustmentIntent: { percent: 0 } };
  const charge = (ticketId) => sales.chargeCompositeSale([line(1)], { tipoPago: "efectivo", total: 90 }, { ticketId, pricing });
  const cases = [
    { lost: { code: "deadline-exceeded", message: "" }, uploadFirst: false },
    // The SDK tells a connection lost in mid-call as a bare "internal".
    { lost: { code: "internal", message: "internal" }, uploadFirst: false },
    { lost: { code: "deadline-exceeded", message: "" }, uploadFirst: true },
  ];
  for (const [index, { lost, uploadFirst }] of cases.entries()) {
    const name = `${lost.code}${uploadFirst ? " then upload" : ""}`;
    const ticketId = `ticket_D${index}`;
    const salesBefore = server.sales("t1").length;
    const stockBefore = server.product("t1", "0001").stock;
    server.failAfterRecording("createSale", lost);
    const first = await charge(ticketId);
    assert.deepEqual([first.ok, first.error, first.outcomeUnknown], [false, sales.SALE_OUTCOME_UNKNOWN_MESSAGE, true], name);
    assert.match(first.error, /^No se sabe si la venta se registro: revisa .* antes de volver a intentar/);
    if (uploadFirst) {
      assert.equal((await sales.syncPendingSales()).ok, true, name);
    }
    const again = await charge(ticketId);
    assert.equal(again.ok, true, `${name}: ${again.error}`);
    assert.equal(again.total, 90, name);
    await sales.syncPendingSales();
    assert.equal(server.sales("t1").length, salesBefore + 1, name);
    assert.equal(server.product("t1", "0001").stock, stockBefore - 1, name);
    assert.equal((await rows(STORES.sales)).length, index + 1, name);
    assert.deepEqual(Object.keys(sales.readSaleAttemptJournal()), [], name);
  }
  assert.deepEqual(await localYerba(), [7, 6]);
});
