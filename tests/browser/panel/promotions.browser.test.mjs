// Promotions in real Chromium, in a cloud session against the FAKE back end: the owner builds a
// combo on the promotions screen (suggestions, quantities, the price field's refusals, the
// result card), saves it, pauses another one through the confirmation; on the sale screen only
// active promotions are offered, one is added to the cart and charged, and the cloud's and the
// local stock of its components drop. Screenshots of the promotions screen and of the sale
// screen's promotions at both window sizes go to build/test-artifacts/promotions.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { fakeCloudSessionScript } from "./support/fake_cloud_session.mjs";
import { CLOUD_OWNER_SCENARIO, screenshots, setUpOfflineBusiness, signInCloudOwner, textIs } from "./support/panel_walk.mjs";

const HOSTILE = '<img src=x onerror="window.__pwned=1">Combo pausado';

const PRODUCTS = [
  { codigo: "7790001000011", nombre: "Cafe con leche", precioVenta: 500, precioCompra: 300, stock: 9 },
  { codigo: "7790001000028", nombre: "Medialuna", precioVenta: 250, precioCompra: 100, stock: 20 },
  { codigo: "7790001000035", nombre: "Jugo de naranja", precioVenta: 900, precioCompra: 450, stock: 6 },
];

const SCENARIO = {
  ...CLOUD_OWNER_SCENARIO,
  promotions: {
    products: PRODUCTS,
    promotions: [
      { promoId: "merienda", nombre: "Combo merienda", precioPromocion: 1000, componentes: [{ codigo: "7790001000035", cantidad: 1 }, { codigo: "7790001000028", cantidad: 1 }] },
      { promoId: "pausa", nombre: HOSTILE, precioPromocion: 600, activa: false, componentes: [{ codigo: "7790001000028", cantidad: 3 }] },
    ],
  },
};

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

const shoot = screenshots("promotions", { fromTop: true });

// The local copy of the cloud catalogue that the panel searches and sells from.
async function seedLocalCatalogue(page) {
  await page.evaluate(async (products) => {
    const db = await import("/js/core/storage/db.js");
    const { STORES } = await import("/js/core/config.js");
    await db.runLocalWriteTransaction([STORES.products], (tx) => {
      for (const product of products) {
        tx.objectStore(STORES.products).put({
          id: `p-${product.codigo}`,
          kioscoId: "t1",
          tenantId: "t1",
          codigo: product.codigo,
          barcode: product.codigo,
          nombre: product.nombre,
          name: product.nombre,
          stock: product.stock,
          price: product.precioVenta,
          precioVenta: product.precioVenta,
          providerCost: product.precioCompra,
          precioCompra: product.precioCompra,
          categoria: "Almacen",
          syncVersion: 1,
          synced: true,
        });
      }
    });
    const { refreshStock } = await import("/js/products/stock_screen.js");
    await refreshStock();
  }, PRODUCTS);
}

test("cloud owner: builds a combo, pauses another, sells one; only active promotions on the sale screen", { timeout: 180000 }, async () => {
  const page = await harness.openPage("/index.html");
  await signInCloudOwner(page, SCENARIO);
  await page.waitForFunction(() => Boolean(window.__KESTROVA_FAKE_PROMOTIONS__));
  await seedLocalCatalogue(page);

  // The promotions tab of the add screen.
  await page.click("#mode-add-product");
  assert.equal(await page.isVisible("#new-promotion-tab-btn"), true);
  await page.click("#new-promotion-tab-btn");
  await page.waitForFunction(() => document.querySelectorAll("#promotion-admin-body tr[data-promo-id]").length === 2);
  assert.equal(await page.evaluate(() => document.activeElement?.id), "promotion-name");
  const row = (index) => page.$$eval("#promotion-admin-body tr", (rows, i) => [...rows[i].children].map((cell) => cell.textContent), index);
  assert.deepEqual(await row(1), [HOSTILE, "+ Medialuna ×3", "$750.00", "$600.00", "Deshabilitada", "EditarHabilitarEliminar"]);

  // Building the combo: two coffees and a medialuna.
  await page.fill("#promotion-name", "Combo desayuno");
  await page.fill("#promotion-product-search", "cafe");
  await page.waitForSelector("#promotion-product-suggestions:not(.hidden) [data-promotion-product-code]");
  assert.equal(await page.textContent("#promotion-product-suggestions .promotion-suggestion-meta"), "7790001000011 · Venta $500.00 · Costo $300.00 · Stock 9");
  await page.click('[data-promotion-product-code="7790001000011"]');
  await page.fill("#promotion-product-search", "medialuna");
  await page.click('[data-promotion-product-code="7790001000028"]');
  await page.fill('[data-promotion-component-index="0"]', "2");
  await page.press('[data-promotion-component-index="0"]', "Tab");
  await textIs(page, "#promotion-normal-total", "$1250.00");
  // The price field takes digits only: the point and the minus are refused as they are typed.
  await page.click("#promotion-price");
  await page.keyboard.type("-10.50");
  assert.equal(await page.inputValue("#promotion-price"), "1050");
  await textIs(page, "#promotion-price-error", "");
  await page.fill("#promotion-price", "1250");
  await textIs(page, "#promotion-price-error", "El precio de la promocion debe ser menor al precio normal.");
  assert.equal(await page.getAttribute("#promotion-price", "aria-invalid"), "true");
  await page.fill("#promotion-price", "1000");
  const figures = await page.$$eval(
    ["#promotion-cost-total", "#promotion-normal-profit", "#promotion-sale-profit", "#promotion-result-discount"].join(","),
    (nodes) => nodes.map((node) => node.textContent),
  );
  assert.deepEqual(figures, ["$700.00", "$550.00", "$300.00", "20.00%"]);
  assert.equal(await page.getAttribute("#promotion-price", "max"), "1249");
  await shoot(page, "promotions-screen");
  await shoot(page, "promotions-screen-list", "#promotion-list-title");

  await page.click("#promotion-save-btn");
  await textIs(page, "#promotion-feedback", "Promocion creada correctamente.");
  await page.waitForFunction(() => document.querySelectorAll("#promotion-admin-body tr[data-promo-id]").length === 3);
  assert.deepEqual((await row(2)).slice(0, 5), ["Combo desayuno", "+ Cafe con leche ×2+ Medialuna", "$1250.00", "$1000.00", "Activa"]);
  assert.equal(await page.inputValue("#promotion-name"), "");

  // Pausing "Combo merienda" through the confirmation.
  await page.click('#promotion-admin-body tr[data-promo-id="merienda"] [data-promotion-action="disable"]');
  await page.waitForSelector("#promotion-delete-overlay:not(.hidden)");
  assert.equal(await page.textContent("#promotion-delete-message"), 'La promocion "Combo merienda" se desactivara y no estara disponible para vender.');
  assert.equal(await page.evaluate(() => document.activeElement?.id), "promotion-delete-confirm-btn");
  await shoot(page, "promotions-confirm");
  await page.click("#promotion-delete-confirm-btn");
  await textIs(page, "#promotion-feedback", "Promocion desactivada correctamente.");
  await page.waitForFunction(() => document.querySelector('#promotion-admin-body tr[data-promo-id="merienda"]')?.textContent.includes("Deshabilitada"));

  // The sale screen offers only the active one.
  await page.click("#mode-sell");
  await page.waitForFunction(() => document.querySelectorAll("#sale-promotions-list .sale-promotion-card").length === 1);
  assert.equal(
    await page.textContent("#sale-promotions-list .sale-promotion-card"),
    "Combo desayunoCafe con leche x2 + Medialuna x1$1250.00 $1000.004 disponiblesAgregar",
  );
  await page.fill("#sale-promotions-search", "pausado");
  await textIs(page, "#sale-promotions-list", "No hay promociones activas que coincidan.");
  await page.fill("#sale-promotions-search", "DESAYUNO");
  await page.click("#sale-promotions-list [data-add-promotion-id]");
  await textIs(page, "#scan-feedback", "Promocion agregada: Combo desayuno.");
  await page.click("#sale-promotions-list [data-add-promotion-id]");
  await textIs(page, "#sale-total", "$2000.00");
  assert.equal(await page.textContent("#sale-table-body tr td:first-child"), "PROMO");
  await shoot(page, "sale-promotions");

  // Charged in cash: the cloud applies the promotions and both stocks drop.
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  await page.click("#sale-payment-confirm-btn");
  await page.waitForFunction(() => document.getElementById("sale-payment-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  const cloud = await page.evaluate(() => {
    const server = window.__KESTROVA_FAKE_SALES__;
    const [sale] = server.sales("t1");
    return { promociones: sale.data.promociones, coffee: server.product("t1", "7790001000011").stock, medialuna: server.product("t1", "7790001000028").stock };
  });
  assert.deepEqual(cloud, { promociones: [{ promoId: "promo_1", cantidad: 2, version: 1 }], coffee: 5, medialuna: 18 });
  const local = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const productStore = await import("/js/products/product_store.js");
    return [(await productStore.getProductById("p-7790001000011")).stock, (await productStore.getProductById("p-7790001000028")).stock];
  });
  assert.deepEqual(local, [5, 18]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$$eval("#promotion-admin-body img, #sale-promotions-list img", (nodes) => nodes.length), 0);
  assert.deepEqual(harness.consoleErrors(page), []);
  assert.deepEqual(harness.externalRequests, []);
});

test("desktop-offline: no promotions tab, no promotions panel on the sale screen, nothing asked of the cloud", { timeout: 120000 }, async () => {
  const page = await harness.openPage("/index.html");
  await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        localStorage.clear();
        const request = indexedDB.deleteDatabase("quelmarDB");
        request.onsuccess = resolve;
        request.onerror = () => reject(request.error);
      }),
  );
  await page.reload();
  await setUpOfflineBusiness(page, { business: "Kiosco Nora", owner: "Nora Diaz", email: "nora@example.com" });
  await page.click("#mode-add-product");
  assert.equal(await page.isVisible("#new-promotion-tab-btn"), false);
  assert.equal(await page.isVisible("#new-promotion-section"), false);
  await page.click("#mode-sell");
  assert.equal(await page.isVisible("#sale-promotions-panel"), false);
  const asked = await page.evaluate(() => (window.__KESTROVA_FAKE_CLOUD__?.functions.calls() ?? []).filter((call) => /romotion/.test(call.name)).length);
  assert.equal(asked, 0);
  assert.deepEqual(harness.consoleErrors(page), []);
});
