// A promotion in a cloud sale against the FAKE back end: the cart line from the promotion list,
// its pricing at the promotion price in whole cents (with a global discount on top), the
// createSale payload's promociones, the cloud's stock of each component lowered by quantity ×
// promotions sold and the local copy following it, the sale record's promotion snapshot and
// discount; refusals offline, for a changed promotion and for the credit payment type.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { resetCloudDevice, signInToCloud } from "../helpers/cloud_session.mjs";
import { readAll } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { createFakeSalesServer, installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { createFakePromotionsServer, installFakePromotionsCloud } from "../fakes/firebase/promotions_backend.js";

let page;
let sales;
let db;
let productStore;
let auth;
let pricing;
let cart;
let service;
let STORES;
let salesServer;
let promotionsServer;

before(async () => {
  page = installNetworkPage();
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  pricing = await import("../../../frontend/js/sales/sale_pricing.js");
  cart = await import("../../../frontend/js/sales/sale_cart.js");
  service = await import("../../../frontend/js/promotions/promotions.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  // A cloud session exists only once the cloud SDK has loaded.
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetCloudDevice(page, auth);
  // One catalogue behind both: the promotions list what the sales leave in stock.
  salesServer = createFakeSalesServer({ resolvePromotion: (tenantId, promoId) => promotionsServer.resolvePromotion(tenantId, promoId) });
  promotionsServer = createFakePromotionsServer({ lookupProduct: (tenantId, code) => salesServer.product(tenantId, code) });
  installFakeSalesCloud({ server: salesServer });
  installFakePromotionsCloud({ server: promotionsServer });
  fakeCloud.functions.onCall("getMyShiftStatus", { active: true, idTurno: "TURNO-1", inicioCaja: 100 });
  for (const [id, codigo, nombre, stock, price, cost] of [
    ["p1", "0001", "Cafe", 5, 500.1, 300.05],
    ["p2", "0002", "Medialuna", 7, 250.2, 100.1],
  ]) {
    salesServer.seed("t1", { codigo, nombre, stock, precioVenta: price, precioCompra: cost, syncVersion: 3 });
    await db.runLocalWriteTransaction([STORES.products], (tx) => {
      tx.objectStore(STORES.products).put({ id, kioscoId: "t1", tenantId: "t1", codigo, barcode: codigo, nombre, name: nombre, stock, price, precioVenta: price, providerCost: cost, precioCompra: cost, syncVersion: 3, synced: true });
    });
  }
  promotionsServer.seedPromotion("t1", { promoId: "combo1", nombre: "Combo desayuno", precioPromocion: 899.99, componentes: [{ codigo: "0001", cantidad: 2 }, { codigo: "0002", cantidad: 1 }] });
});

function signIn() {
  signInToCloud(auth);
}

async function cartWithPromotion(times) {
  const { promotions } = await service.listPromotions();
  const items = [];
  for (let i = 0; i < times; i += 1) {
    const added = cart.addPromotionLine(items, promotions[0]);
    if (!added.ok) return { items, refused: added.message };
  }
  return { items };
}

test("a promotion sold in the cloud: priced at its price, its components taken from stock in the cloud and locally", async () => {
  signIn();
  const { promotions } = await service.listPromotions();
  // 5 cafes by 2 and 7 medialunas by 1: two promotions.
  assert.deepEqual(
    [promotions[0].cantidadDisponible, promotions[0].precioNormalActual, promotions[0].costoProveedorActual],
    [2, 1250.4, 700.2],
  );
  const { items, refused } = await cartWithPromotion(3);
  assert.equal(refused, "Stock insuficiente para Combo desayuno. Promociones disponibles: 2.");
  items.push({ saleItemId: "p2", productId: "p2", barcode: "0002", name: "Medialuna", saleType: "unidad", quantity: 1, price: 250.2, subtotal: 250.2, isCustom: false });
  assert.equal(items[0].subtotal, 1799.98);

  // 1799.98 + 250.20 = 2050.18; 10% off is 205.02 (whole cents), leaving 1845.16.
  const priced = pricing.calculateCheckoutPricing({ saleItems: items, globalDiscountType: "percentage", globalDiscountValue: 10, paymentType: "efectivo" });
  assert.deepEqual([priced.ok, priced.eligibleSubtotal, priced.globalDiscount, priced.finalTotal, priced.usesPricingV3], [true, 2050.18, 205.02, 1845.16, true]);
  const answer = await sales.chargeCompositeSale(
    items,
    { tipoPago: "efectivo", pagoEfectivo: priced.finalTotal, pagoVirtual: 0, total: priced.finalTotal },
    { pricing: pricing.buildSaleServicePricing(priced) },
  );
  assert.equal(answer.ok, true, answer.error);

  const [call] = fakeCloud.functions.calls("createSale");
  assert.deepEqual(call.data.promociones, [{ promoId: "combo1", cantidad: 2, version: 1 }]);
  assert.deepEqual(call.data.productos, [{ codigo: "0002", tipoVenta: "unidad", cantidad: 1, cantidadGramos: 0, gramosPorUnidad: 0 }]);
  // Cloud: 4 cafes and 3 medialunas gone.
  assert.deepEqual([salesServer.product("t1", "0001").stock, salesServer.product("t1", "0002").stock], [1, 4]);
  // Local copy: the components of the promotions and the loose product, by the cloud's answer.
  assert.deepEqual([(await productStore.getProductById("p1")).stock, (await productStore.getProductById("p2")).stock], [1, 4]);
  const [sale] = await readAll(await db.openDatabase(), STORES.sales);
  assert.equal(sale.total, 1845.16);
  assert.equal(sale.descuentoPromociones, 700.82);
  assert.deepEqual(sale.promocionesSnapshot.map((entry) => [entry.promoId, entry.cantidad]), [["combo1", 2]]);
  // The promotions list what is left: none.
  assert.equal((await service.listPromotions()).promotions[0].cantidadDisponible, 0);
});

test("refused: offline without a local fallback, a promotion changed since the load, and a credit sale", async () => {
  signIn();
  const { items } = await cartWithPromotion(1);
  const priced = pricing.calculateCheckoutPricing({ saleItems: items, paymentType: "efectivo" });
  const pay = { tipoPago: "efectivo", pagoEfectivo: priced.finalTotal, pagoVirtual: 0, total: priced.finalTotal };

  page.setOnline(false);
  const offline = await sales.chargeCompositeSale(items, pay, { pricing: pricing.buildSaleServicePricing(priced) });
  assert.deepEqual([offline.ok, offline.error], [false, "Las promociones, descuentos y ajustes por medio de pago requieren conexion."]);
  page.setOnline(true);

  promotionsServer.handle("setPromotionStatus", { promoId: "combo1", activa: true }, { uid: "o1", claims: { tenantId: "t1" } });
  const stale = await sales.chargeCompositeSale(items, pay, { pricing: pricing.buildSaleServicePricing(priced) });
  assert.deepEqual([stale.ok, stale.error], [false, "La promocion cambio. Actualiza las promociones e intenta nuevamente."]);
  assert.deepEqual([salesServer.product("t1", "0001").stock, (await productStore.getProductById("p1")).stock], [5, 5]);
  assert.deepEqual(await readAll(await db.openDatabase(), STORES.sales), []);

  const credit = pricing.resolveSalePaymentPayload({ paymentType: "fiado", saleItems: items, total: priced.finalTotal, fiadoClientId: "c1" });
  assert.deepEqual([credit.ok, credit.error], [false, pricing.FIADO_PROMOTION_MESSAGE]);
});
