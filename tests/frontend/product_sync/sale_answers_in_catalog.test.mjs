// A sale's cloud answer in a catalogue kept as generations (the repository the stock screen, the
// stock list and a scan read): the answered stock reaches what they read, not only the products
// store, and an incremental page read before an online sale and applied after it does not roll
// the product back. Real synchronisation against the fake product callables and feed, real
// sales against the fake sales callables.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { resetCloudDevice, signInToCloud, startCloudPanel } from "../helpers/cloud_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../fakes/firebase/product_feed_backend.js";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";

const T = "t1";
let page;
let products;
let cloudSync;
let sales;
let db;
let productStore;
let auth;
let cloud;
let salesCloud;

before(async () => {
  page = installNetworkPage();
  products = await import("../../../frontend/js/products/products.js");
  cloudSync = await import("../../../frontend/js/product_sync/product_cloud_sync.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  (await import("../../../frontend/js/panel/panel_state.js")).panelState.currentBusinessCategories = ["Almacen"];
  await startCloudPanel(page.window.document);
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetCloudDevice(page, auth);
  cloud = installFakeProductCloud();
  installFakeProductFeed();
  salesCloud = installFakeSalesCloud();
  signInToCloud(auth, { tenantId: T });
  cloudState(10, 3);
  const first = await cloudSync.syncProductsFromCloudForCurrentKiosco();
  assert.equal(first.mode, "full_generational", first.error);
});

// The cloud's one product, as both fake services hold it.
function cloudState(stock, syncVersion) {
  cloud.seed(T, { codigo: "0001", nombre: "Yerba", categoria: "Almacen", precioVenta: 100, precioCompra: 60, stock, syncVersion });
  salesCloud.seed(T, { codigo: "0001", nombre: "Yerba", stock, precioVenta: 100, precioCompra: 60, syncVersion });
}

async function sell(quantity) {
  const product = await products.findProductByBarcodeForCurrentKiosco("0001");
  const line = { saleItemId: product.id, productId: product.id, barcode: "0001", name: "Yerba", saleType: "unidad", quantity, price: 100, subtotal: 100 * quantity };
  const answer = await sales.chargeCompositeSale([line], { tipoPago: "efectivo", total: 100 * quantity });
  assert.equal(answer.ok, true, answer.error);
  // What the cloud now holds reaches its product documents too (the feed reads them).
  const sold = salesCloud.product(T, "0001");
  cloud.seed(T, { codigo: "0001", nombre: "Yerba", categoria: "Almacen", precioVenta: 100, precioCompra: 60, stock: sold.stock, syncVersion: sold.syncVersion });
  return answer;
}

// What the stock list, the stock screen and a scan read, and the products store.
async function readings() {
  const listed = (await products.listProductsForCurrentKiosco()).find((product) => product.codigo === "0001");
  const scanned = await products.findProductByBarcodeForCurrentKiosco("0001");
  const stored = await productStore.getProductByKioscoAndBarcode(T, "0001");
  return { list: [listed.stock, listed.syncVersion], scan: [scanned.stock, scanned.syncVersion], row: [stored.stock, stored.syncVersion] };
}

test("a sale's answered stock reaches the list, the scan and the row at once", async () => {
  const cases = [
    { name: "online sale of 2 from 10", run: () => sell(2), expected: [8, 4] },
    {
      name: "offline sale of 1, then its upload",
      async run() {
        page.setOnline(false);
        await sell(1);
        page.setOnline(true);
        const upload = await sales.syncPendingSales();
        assert.equal(upload.syncedCount, 1, upload.error);
      },
      expected: [9, 4],
    },
  ];
  for (const { name, run, expected } of cases) {
    await deleteDatabase("quelmarDB");
    cloudState(10, 3);
    await cloudSync.syncProductsFromCloudForCurrentKiosco();
    await run();
    assert.deepEqual(await readings(), { list: expected, scan: expected, row: expected }, name);
    assert.deepEqual([salesCloud.product(T, "0001").stock, salesCloud.product(T, "0001").syncVersion], expected, name);
  }
});

test("an incremental page read before an online sale and applied after it keeps the sale's newer stock", async () => {
  // Another device sold one: the cloud is at 9, version 4.
  cloudState(9, 4);
  const feedPage = fakeCloud._state().callables.get("syncProductsFromAudit");
  let soldDuringPage = false;
  fakeCloud.functions.onCall("syncProductsFromAudit", async (data, context) => {
    const answer = await feedPage(data, context);
    if (!soldDuringPage) {
      soldDuringPage = true;
      await sell(2);
      assert.deepEqual((await readings()).row, [7, 5]);
    }
    return answer;
  });
  const second = await cloudSync.syncProductsFromCloudForCurrentKiosco();
  assert.equal(second.ok, true, second.error);
  assert.equal(second.mode, "incremental_generational");
  assert.equal(soldDuringPage, true);
  assert.deepEqual(await readings(), { list: [7, 5], scan: [7, 5], row: [7, 5] });
  // The next synchronisation agrees.
  await cloudSync.syncProductsFromCloudForCurrentKiosco();
  assert.deepEqual(await readings(), { list: [7, 5], scan: [7, 5], row: [7, 5] });
});

test("a stock correction answered after a later online sale leaves the sale's newer stock", async () => {
  const correct = fakeCloud._state().callables.get("updateProductStockAuthoritative");
  fakeCloud.functions.onCall("updateProductStockAuthoritative", async (data, context) => {
    // The correction to 20 is recorded (version 4); its answer comes after a sale of 2 (version 5).
    const answer = await correct(data, context);
    salesCloud.seed(T, { codigo: "0001", nombre: "Yerba", stock: 20, precioVenta: 100, precioCompra: 60, syncVersion: 4 });
    await sell(2);
    assert.deepEqual((await readings()).row, [18, 5]);
    return answer;
  });
  const product = await products.findProductByBarcodeForCurrentKiosco("0001");
  const corrected = await products.updateProductStock(product.id, 20);
  assert.equal(corrected.ok, true, corrected.error);
  assert.deepEqual(await readings(), { list: [18, 5], scan: [18, 5], row: [18, 5] });
});
