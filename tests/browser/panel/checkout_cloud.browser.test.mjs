// The checkout of a cloud owner in real Chromium against the FAKE back end: a global discount
// and a cash adjustment priced in the dialog and sent with the sale, a custom line outside both,
// the discount limit refused in the dialog; then with the network cut, the same adjustment is
// refused (it needs the cloud) while a plain sale is kept locally.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { artifactsDir } from "./support/artifacts.mjs";
import { fakeCloudSessionScript } from "./support/fake_cloud_session.mjs";
import { CLOUD_OWNER_SCENARIO, signInCloudOwner } from "./support/panel_walk.mjs";

const YERBA = { id: "p1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 10, precioVenta: 1000, price: 1000, precioCompra: 600, providerCost: 600 };

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

async function addYerbaToCart(page) {
  await page.evaluate(async (product) => {
    const screen = await import("/js/sales/sale_screen.js");
    await screen.addProductToCurrentSale(product);
  }, YERBA);
}

async function openCheckout(page) {
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
}

test("cloud owner: discount and cash adjustment sent with the sale; with the network cut they are refused", { timeout: 120000 }, async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await signInCloudOwner(page, CLOUD_OWNER_SCENARIO);

  // The fake sale callables live in this page; the local catalogue holds the cloud's product.
  await page.evaluate(async (product) => {
    const { installFakeSalesCloud } = await import("/vendor/firebase/sales_backend.js");
    window.__salesServer = installFakeSalesCloud();
    window.__salesServer.seed("t1", { codigo: product.codigo, nombre: product.nombre, stock: 10, precioVenta: 1000, precioCompra: 600, syncVersion: 3 });
    const db = await import("/js/core/storage/db.js");
    await db.runLocalWriteTransaction(["products"], (tx) => {
      tx.objectStore("products").put({ ...product, synced: true, syncVersion: 3, kioscoId: "t1", tenantId: "t1", tipoVenta: "unidad" });
    });
  }, YERBA);
  await page.click("#mode-sell");

  await addYerbaToCart(page);
  await page.click("#sale-custom-toggle-btn");
  await page.fill("#sale-custom-name", "Envio");
  await page.fill("#sale-custom-price", "300");
  await page.click("#sale-custom-add-btn");
  await page.waitForFunction(() => document.getElementById("sale-total").textContent === "$1300.00");

  await openCheckout(page);
  assert.equal(await page.isVisible("#sale-pricing-adjustments"), true, "a cloud session may discount");
  assert.equal(await page.isDisabled("#sale-payment-adjustment-efectivo"), false);
  await page.selectOption("#sale-payment-adjustment-efectivo", "-5");
  assert.deepEqual(
    JSON.parse(await page.evaluate(() => localStorage.getItem("kestrova_payment_adjustments_v1::t1"))),
    { efectivo: -5, virtual: 0 },
  );
  await page.click("#sale-pricing-adjustments summary");
  assert.equal(await page.isDisabled("#sale-global-discount-value"), false);
  await page.fill("#sale-global-discount-value", "60");
  await page.waitForFunction(() => document.getElementById("sale-payment-feedback").textContent === "El descuento global maximo es 50%.");
  assert.equal(await page.isDisabled("#sale-payment-confirm-btn"), true);
  await page.fill("#sale-global-discount-value", "10");
  assert.equal(await page.textContent("#sale-payment-feedback"), "", "the pricing error goes once it holds again");
  const summary = await page.$$eval(".sale-pricing-rows > div:not(.hidden)", (rows) => rows.map((row) => [row.children[0].textContent, row.children[1].textContent]));
  assert.deepEqual(summary, [
    ["Subtotal elegible", "$1000.00"],
    ["Descuento global", "-$100.00"],
    ["Ajuste medio de pago", "-$45.00"],
    ["Custom sin ajuste", "$300.00"],
    ["Total final", "$1155.00"],
  ]);
  assert.equal(await page.textContent("#sale-payment-total"), "$1155.00");
  assert.equal(await page.textContent("#sale-global-discount-note"), "Las lineas custom ($300.00) quedan fuera de descuentos y ajustes.");
  // Mixed payments take no adjustment; back to cash, the adjustment returns.
  await page.click("#sale-payment-type-mixto");
  assert.equal(await page.textContent("#sale-pricing-adjustment"), "$0.00");
  assert.equal(await page.textContent("#sale-payment-total"), "$1200.00");
  await page.click("#sale-payment-type-efectivo");
  assert.equal(await page.textContent("#sale-payment-total"), "$1155.00");
  const dir = artifactsDir("checkout");
  for (const size of [{ width: 1280, height: 820 }, { width: 1024, height: 700 }]) {
    await page.setViewportSize(size);
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(dir, `checkout-cloud-discount-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 820 });

  await page.click("#sale-payment-confirm-btn");
  await page.waitForSelector("#sale-payment-overlay", { state: "hidden", timeout: 30000 });
  assert.match(await page.textContent("#add-product-toast"), /^Venta cobrada\. Ticket: ticket_\S+\. Items: 2\. Total: \$1155\.00\. Ganancia stock: \$\d+\.\d\d\.$/);
  const cloud = await page.evaluate(() => ({
    sales: window.__salesServer.sales("t1").map((sale) => sale.data),
    custom: window.__salesServer.customSales("t1").map((sale) => ({ total: sale.total ?? sale.data?.total, tipoPago: sale.tipoPago ?? sale.data?.tipoPago })),
  }));
  assert.equal(cloud.sales.length, 1);
  assert.deepEqual(cloud.sales[0].globalDiscountIntent, { type: "percentage", value: 10 });
  assert.deepEqual(cloud.sales[0].paymentMethodAdjustmentIntent, { percent: -5 });
  assert.equal(cloud.sales[0].saleProtocolVersion, 3);
  assert.deepEqual([cloud.sales[0].pagoEfectivo, cloud.sales[0].efectivoAplicadoCentavos], [855, 115500]);
  assert.equal(cloud.custom.length, 1);
  assert.equal(cloud.custom[0].total, 300);

  // --- Network cut ----------------------------------------------------------------------------
  await page.context().setOffline(true);
  await page.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.setOnline(false));
  await addYerbaToCart(page);
  await openCheckout(page);
  assert.equal(await page.inputValue("#sale-payment-adjustment-efectivo"), "-5", "the business's adjustment is kept");
  assert.equal(await page.textContent("#sale-payment-total"), "$950.00");
  await page.click("#sale-payment-confirm-btn");
  await page.waitForFunction(() => document.getElementById("sale-payment-feedback").textContent !== "", null, { timeout: 30000 });
  assert.equal(
    await page.textContent("#sale-payment-feedback"),
    "Las promociones, descuentos y ajustes por medio de pago requieren conexion.",
  );
  assert.equal(await page.isVisible("#sale-payment-overlay"), true, "the dialog stays open");
  assert.equal(await page.textContent("#sale-total"), "$1000.00", "the cart is kept");
  await page.selectOption("#sale-payment-adjustment-efectivo", "0");
  assert.equal(await page.textContent("#sale-payment-total"), "$1000.00");
  await page.click("#sale-payment-confirm-btn");
  await page.waitForSelector("#sale-payment-overlay", { state: "hidden", timeout: 30000 });
  assert.match(await page.textContent("#add-product-toast"), /Items: 1\. Total: \$1000\.00\./);
  const local = await page.evaluate(async () => {
    const connection = await (await import("/js/core/storage/db.js")).openDatabase();
    return new Promise((resolve, reject) => {
      const request = connection.transaction("sales").objectStore("sales").getAll();
      request.onsuccess = () => resolve(request.result.map((sale) => [sale.total, sale.synced === true]));
      request.onerror = () => reject(request.error);
    });
  });
  assert.deepEqual(local.sort(), [[1000, false], [855, true]]);
  assert.equal(await page.evaluate(() => window.__salesServer.sales("t1").length), 1, "nothing reached the cloud while cut");
  await page.context().setOffline(false);
});
