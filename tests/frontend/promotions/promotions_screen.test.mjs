// Promotions on the panel page's own markup against the FAKE promotion callables
// (fakes/firebase/promotions_backend.js): the service's payloads and refusals, availability by
// session, the sale panel (paused and archived promotions never shown, search, stock limits of
// the cart line, whole-cent subtotals), the editor's figures and price rules, and the owner's
// create, edit, pause, enable and remove flows. Texts of promotions and products are checked to
// reach the page as text.

import { test, before, after, beforeEach, describe } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { PANEL_HTML } from "../helpers/panel_markup.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakePromotionsCloud } from "../fakes/firebase/promotions_backend.js";

let page;
let service;
let screen;
let panelState;
let server;
let online = true;

const HOSTILE = '<img src=x onerror="window.__pwned=1">Combo';

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  Object.defineProperty(globalThis, "navigator", { value: page.window.navigator, configurable: true, writable: true });
  service = await import("../../../frontend/js/promotions/promotions.js");
  screen = await import("../../../frontend/js/promotions/promotions_screen.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  // A cloud session exists only once the cloud SDK has loaded.
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
  screen.wirePromotionScreens();
});
after(() => {
  screen.resetPromotionScreenState();
  page.uninstall();
});

beforeEach(() => {
  fakeCloud.reset();
  server = installFakePromotionsCloud();
  online = true;
  screen.resetPromotionScreenState();
  screen.resetPromotionEditor();
  screen.closePromotionDeleteOverlay();
  panelState.currentSaleItems = [];
  panelState.allStockProducts = [];
  screen.setPromotionFeedback("");
  byId("sale-promotions-search").value = "";
  for (const [codigo, nombre, precioVenta, precioCompra, stock] of [
    ["0001", "Cafe", 500, 300, 10],
    ["0002", "Medialuna", 250, 100, 7],
    ["0003", "Jugo", 400, 200, 3],
  ]) {
    server.seedProduct("t1", { codigo, nombre, precioVenta, precioCompra, stock });
  }
});

const byId = (id) => document.getElementById(id);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function signIn({ role = "empleador", uid = "o1", extra = {} } = {}) {
  fakeCloud.auth.addUser({ uid, email: `${uid}@kiosco.com`, password: "secreto1", claims: { tenantId: "t1", role } });
  fakeCloud.auth.signInEverywhere(uid);
  panelState.currentUser = { uid, userId: uid, tenantId: "t1", kioscoId: "t1", role, ...extra };
  return panelState.currentUser;
}

function calls(name) {
  return fakeCloud.functions.calls(name).map((call) => call.data);
}

function adminRows() {
  return [...byId("promotion-admin-body").querySelectorAll("tr")].map((row) => [...row.children].map((cell) => cell.textContent));
}

function saleCards() {
  return [...byId("sale-promotions-list").querySelectorAll(".sale-promotion-card")].map((card) => ({
    id: card.dataset.promoId,
    text: card.textContent,
    disabled: card.querySelector("button").disabled,
  }));
}

function click(node) {
  node.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, cancelable: true }));
}

// ---------------------------------------------------------------------------------------------

describe("the promotion service", () => {
  test("refuses before any call when signed out or without network", async () => {
    assert.deepEqual(await service.listPromotions(), {
      ok: false,
      error: "Sesion expirada. Inicia sesion nuevamente.",
      requiresLogin: true,
    });
    signIn();
    online = false;
    for (const answer of [
      await service.listPromotions(),
      await service.setPromotionEnabled("p1", true),
      await service.archivePromotion("p1"),
      await service.savePromotion({ nombre: "Combo", precioPromocion: 10, componentes: [{ codigo: "0001", cantidad: 1 }] }),
    ]) {
      assert.deepEqual(answer, { ok: false, error: "Las promociones requieren conexion a internet." });
    }
    assert.equal(fakeCloud.functions.calls().length, 0);
  });

  test("checks its arguments and sends only what the cloud needs", async () => {
    signIn();
    const cases = [
      [{ nombre: " A ", precioPromocion: 10, componentes: [{ codigo: "0001", cantidad: 1 }] }, "Escribe un nombre para la promocion."],
      [{ nombre: "Combo", precioPromocion: -1, componentes: [{ codigo: "0001", cantidad: 1 }] }, "El precio de la promocion es invalido."],
      [{ nombre: "Combo", precioPromocion: "", componentes: [{ codigo: "0001", cantidad: 1 }] }, "El precio de la promocion es invalido."],
      [{ nombre: "Combo", precioPromocion: "abc", componentes: [{ codigo: "0001", cantidad: 1 }] }, "El precio de la promocion es invalido."],
      [{ nombre: "Combo", precioPromocion: "1.500,5", componentes: [{ codigo: "0001", cantidad: 1 }] }, "El precio de la promocion es invalido."],
      [{ nombre: "Combo", precioPromocion: "1,500", componentes: [{ codigo: "0001", cantidad: 1 }] }, "El precio de la promocion es invalido."],
      [{ nombre: "Combo", precioPromocion: 10, componentes: [{ codigo: "", cantidad: 1 }, { codigo: "1", cantidad: 0 }, { codigo: "2", cantidad: 1.5 }] }, "Agrega al menos un producto."],
    ];
    for (const [args, error] of cases) {
      assert.deepEqual(await service.savePromotion(args), { ok: false, error });
    }
    assert.deepEqual(await service.setPromotionEnabled("", true), { ok: false, error: "Promocion invalida." });
    assert.deepEqual(await service.setPromotionEnabled("p1", "true"), { ok: false, error: "Promocion invalida." });
    assert.deepEqual(await service.archivePromotion("  "), { ok: false, error: "Promocion invalida." });
    assert.equal(fakeCloud.functions.calls().length, 0);

    const created = await service.savePromotion({
      promoId: "",
      nombre: "  Combo desayuno ",
      precioPromocion: "600",
      componentes: [{ codigo: "0001", cantidad: 1, nombre: "Cafe", precioVenta: 500 }, { codigo: "0002", cantidad: 1 }, { codigo: "", cantidad: 2 }],
    });
    assert.equal(created.ok, true, created.error);
    assert.deepEqual(calls("upsertPromotion")[0], {
      nombre: "Combo desayuno",
      precioPromocion: 600,
      componentes: [{ codigo: "0001", cantidad: 1 }, { codigo: "0002", cantidad: 1 }],
    });
    await service.savePromotion({ promoId: created.promoId, expectedVersion: "1", nombre: "Combo", precioPromocion: 650, componentes: [{ codigo: "0001", cantidad: 1 }, { codigo: "0002", cantidad: 1 }] });
    assert.deepEqual(Object.keys(calls("upsertPromotion")[1]), ["promoId", "expectedVersion", "nombre", "precioPromocion", "componentes"]);
    assert.equal(calls("upsertPromotion")[1].expectedVersion, 1);
    assert.deepEqual(calls("listPromotions"), []);
    assert.deepEqual((await service.listPromotions()).promotions.map((p) => [p.nombre, p.version, p.precioNormalActual]), [["Combo", 2, 750]]);
    assert.deepEqual(calls("listPromotions"), [{ includeArchived: false }]);

    // A price typed with a thousands point reaches the cloud as thousands, never 2.30.
    for (const [typed, sent] of [["2.300", 2300], ["1.500,50", 1500.5]]) {
      const answer = await service.savePromotion({ nombre: "Combo grande", precioPromocion: typed, componentes: [{ codigo: "0001", cantidad: 10 }] });
      assert.equal(answer.ok, true, answer.error);
      assert.equal(calls("upsertPromotion").at(-1).precioPromocion, sent, typed);
    }
  });

  test("a failed call shows the cloud's message without a leading Firebase:, else the operation's text", async () => {
    signIn();
    const cases = [
      ["listPromotions", { code: "internal", message: "Firebase: Servicio caido" }, () => service.listPromotions(), "Servicio caido"],
      ["listPromotions", { code: "internal", message: "FIREBASE:   Cuota agotada" }, () => service.listPromotions(), "Cuota agotada"],
      ["listPromotions", { code: "internal", message: "internal" }, () => service.listPromotions(), "No se pudieron cargar las promociones."],
      ["setPromotionStatus", { code: "unavailable", message: "" }, () => service.setPromotionEnabled("p1", false), "No se pudo cambiar el estado."],
      ["archivePromotion", { code: "not-found", message: "" }, () => service.archivePromotion("p1"), "No se pudo eliminar la promocion."],
      ["upsertPromotion", { code: "permission-denied", message: "Firebase: Sin permiso" }, () => service.savePromotion({ nombre: "Combo", precioPromocion: 1, componentes: [{ codigo: "0001", cantidad: 1 }] }), "Sin permiso"],
    ];
    for (const [name, spec, run, error] of cases) {
      server.failNext(name, spec);
      assert.deepEqual(await run(), { ok: false, error }, name);
    }
  });
});

// ---------------------------------------------------------------------------------------------

describe("availability", () => {
  test("a desktop-offline session hides every promotion control and fetches nothing", async () => {
    panelState.currentUser = { uid: "local1", tenantId: "t1", role: "empleador", authMode: "desktop_offline", localOnly: true };
    byId("sale-pricing-adjustments").classList.remove("hidden");
    assert.equal(screen.syncPromotionFeatureAvailability(panelState.currentUser), false);
    for (const id of ["new-promotion-tab-btn", "sale-promotions-panel", "sale-pricing-adjustments", "new-promotion-section"]) {
      assert.equal(byId(id).classList.contains("hidden"), true, id);
    }
    assert.equal(byId("new-product-tab-btn").getAttribute("aria-selected"), "true");
    await screen.refreshPromotionsUi({ force: true });
    const message = "Las promociones están disponibles únicamente en sesiones conectadas a Cloud.";
    assert.equal(byId("promotion-admin-body").textContent, message);
    assert.equal(byId("sale-promotions-list").textContent, message);
    assert.equal(fakeCloud.functions.calls().length, 0);
  });

  test("a cloud session shows them; a load is made once unless forced", async () => {
    signIn();
    assert.equal(screen.syncPromotionFeatureAvailability(panelState.currentUser), true);
    assert.equal(byId("new-promotion-tab-btn").classList.contains("hidden"), false);
    assert.equal(byId("sale-promotions-panel").classList.contains("hidden"), false);
    await screen.refreshPromotionsUi();
    assert.equal(byId("sale-promotions-list").textContent, "No hay promociones activas que coincidan.");
    assert.deepEqual(adminRows(), [["Todavia no hay promociones."]]);
    await screen.refreshPromotionsUi();
    assert.equal(calls("listPromotions").length, 1);
    // Two loads at once: the second does nothing.
    await Promise.all([screen.refreshPromotionsUi({ force: true }), screen.refreshPromotionsUi({ force: true })]);
    assert.equal(calls("listPromotions").length, 2);
    assert.equal(byId("promotion-refresh-btn").disabled, false);
    assert.equal(byId("sale-promotions-refresh-btn").disabled, false);
  });

  test("a failed load writes its error in both lists", async () => {
    signIn();
    server.failNext("listPromotions", { code: "internal", message: "Firebase: Servicio caido" });
    await screen.refreshPromotionsUi({ force: true });
    assert.equal(byId("promotion-admin-body").textContent, "Servicio caido");
    assert.equal(byId("sale-promotions-list").textContent, "Servicio caido");
  });
});

// ---------------------------------------------------------------------------------------------

describe("the sale screen's promotions", () => {
  // Whatever the cloud lists, paused and archived promotions are never offered.
  function listAsCloud(promotions) {
    fakeCloud.functions.onCall("listPromotions", () => ({ promotions }));
  }

  const component = (codigo, nombre, cantidad) => ({ codigo, nombre, cantidad, precioVenta: 100, precioCompra: 50, stock: 9 });

  test("only active, not archived promotions, filtered by the normalised search of name and id", async () => {
    signIn();
    listAsCloud([
      { promoId: "desa1", nombre: "Combo Desayuno", precioPromocion: 600, precioNormalActual: 750, cantidadDisponible: 3, activa: true, componentes: [component("0001", "Café", 1), component("0002", "", 2)] },
      { promoId: "paus1", nombre: "Combo Pausado", precioPromocion: 100, precioNormalActual: 200, cantidadDisponible: 5, activa: false, componentes: [] },
      { promoId: "arch1", nombre: "Combo Archivado", precioPromocion: 100, precioNormalActual: 200, cantidadDisponible: 5, activa: true, archivada: true, componentes: [] },
      { promoId: "merienda-7", nombre: "", precioPromocion: 300, precioNormalActual: 350, cantidadDisponible: 0, activa: true, componentes: [{ codigo: "", nombre: "", cantidad: 1 }] },
    ]);
    await screen.refreshPromotionsUi({ force: true });
    assert.deepEqual(saleCards(), [
      { id: "desa1", text: "Combo DesayunoCafé x1 + 0002 x2$750.00 $600.003 disponiblesAgregar", disabled: false },
      { id: "merienda-7", text: "Promocion- x1$350.00 $300.000 disponiblesAgregar", disabled: true },
    ]);
    for (const [query, expected] of [
      ["  DESAYUNO ", ["desa1"]],
      ["merienda", ["merienda-7"]],
      ["cafe", []],
      ["pausado", []],
      ["archivado", []],
      ["combo", ["desa1"]],
    ]) {
      byId("sale-promotions-search").value = query;
      byId("sale-promotions-search").dispatchEvent(new page.window.Event("input", { bubbles: true }));
      assert.deepEqual(saleCards().map((card) => card.id), expected, query);
      if (expected.length === 0) {
        assert.equal(byId("sale-promotions-list").textContent, "No hay promociones activas que coincidan.");
      }
    }
    // The owner's table lists all it was given, each with its state.
    assert.deepEqual(
      adminRows().map((row) => [row[0], row[4]]),
      [["Combo Desayuno", "Activa"], ["Combo Pausado", "Deshabilitada"], ["Combo Archivado", "Deshabilitada"], ["-", "Activa"]],
    );
    assert.equal(adminRows()[0][1], "+ Café+ 0002 ×2");
    // A paused promotion cannot be added even when asked by id.
    assert.equal(screen.handleAddPromotionToSale("paus1"), false);
    assert.equal(screen.handleAddPromotionToSale("arch1"), false);
    assert.deepEqual(panelState.currentSaleItems, []);
  });

  test("adding to the cart: the line as the checkout needs it, the stock limit by promotion, whole-cent subtotals", async () => {
    signIn();
    listAsCloud([
      { promoId: "p1", nombre: "Combo", version: 4, precioPromocion: 1234.56, precioNormalActual: 1500.004, costoProveedorActual: 700.1, cantidadDisponible: 2.9, activa: true, componentes: [component("0001", "Cafe", 2), component("0002", "", 1)] },
    ]);
    await screen.refreshPromotionsUi({ force: true });
    assert.match(saleCards()[0].text, /2 disponibles/);
    const add = byId("sale-promotions-list").querySelector("[data-add-promotion-id]");
    click(add);
    assert.deepEqual(panelState.currentSaleItems, [
      {
        saleItemId: "promotion:p1",
        productId: "promotion:p1",
        barcode: "p1",
        promoId: "p1",
        promotionVersion: 4,
        name: "Combo",
        saleType: "promocion",
        quantity: 1,
        price: 1234.56,
        subtotal: 1234.56,
        normalPrice: 1500,
        providerCost: 700.1,
        maxAvailable: 2,
        components: [
          { codigo: "0001", nombre: "Cafe", cantidad: 2 },
          { codigo: "0002", nombre: "0002", cantidad: 1 },
        ],
        isPromotion: true,
        isCustom: false,
      },
    ]);
    assert.equal(byId("scan-feedback").textContent, "Promocion agregada: Combo.");
    click(add);
    assert.equal(panelState.currentSaleItems[0].quantity, 2);
    assert.equal(panelState.currentSaleItems[0].subtotal, 2469.12);
    click(add);
    assert.equal(byId("scan-feedback").textContent, "Stock insuficiente para Combo. Promociones disponibles: 2.");
    assert.equal(panelState.currentSaleItems.length, 1);
    assert.equal(panelState.currentSaleItems[0].quantity, 2);
    // The cart row: the promotion's badge and code, the total in whole cents.
    const row = byId("sale-table-body").querySelector("tr");
    assert.equal(row.children[0].textContent, "PROMO");
    assert.match(row.children[1].textContent, /^ComboPROMO$/);
    assert.equal(byId("sale-total").textContent, "$2469.12");
    // The cart's plus button follows the same limit.
    click(byId("sale-table-body").querySelector("[data-sale-qty-plus-id]"));
    assert.equal(panelState.currentSaleItems[0].quantity, 2);
  });

  test("whole cents: three promotions of 0.10 are 0.30, not a float's tail", async () => {
    signIn();
    listAsCloud([{ promoId: "c", nombre: "Caramelos", precioPromocion: 0.1, precioNormalActual: 0.2, cantidadDisponible: 9, activa: true, componentes: [] }]);
    await screen.refreshPromotionsUi({ force: true });
    for (let i = 0; i < 3; i += 1) screen.handleAddPromotionToSale("c");
    assert.equal(panelState.currentSaleItems[0].subtotal, 0.3);
  });

  test("names, codes and ids reach the page as text", async () => {
    signIn();
    listAsCloud([{ promoId: '"><b>x</b>', nombre: HOSTILE, precioPromocion: 10, precioNormalActual: 20, cantidadDisponible: 1, activa: true, componentes: [{ codigo: "<i>c</i>", nombre: "<script>alert(1)</script>", cantidad: 2 }] }]);
    await screen.refreshPromotionsUi({ force: true });
    for (const id of ["sale-promotions-list", "promotion-admin-body"]) {
      const root = byId(id);
      assert.equal(root.querySelectorAll("img, b, i, script").length, 0, id);
      assert.ok(root.textContent.includes(HOSTILE), id);
    }
    assert.ok(byId("promotion-admin-body").textContent.includes("+ <script>alert(1)</script> ×2"));
    screen.handleAddPromotionToSale('"><b>x</b>');
    assert.equal(byId("sale-table-body").querySelectorAll("img, b, script").length, 0);
    screen.openPromotionConfirm("remove", '"><b>x</b>');
    assert.equal(byId("promotion-delete-message").textContent, `La promocion "${HOSTILE}" dejara de estar disponible para vender. Esta accion no se puede deshacer.`);
    assert.equal(byId("promotion-delete-overlay").querySelectorAll("img").length, 0);
    screen.closePromotionDeleteOverlay();
    assert.equal(globalThis.window.__pwned, undefined);
  });
});

// ---------------------------------------------------------------------------------------------

describe("the editor", () => {
  const products = [
    { id: "a", barcode: "0001", name: "Cafe", price: 500, providerCost: 300, stock: 10, saleType: "unidad" },
    { id: "b", barcode: "0002", name: "Medialuna", price: 250, providerCost: 100, stock: 7, saleType: "unidad" },
    { id: "c", barcode: "0003", name: "Queso de campo", price: 9000, providerCost: 5000, stock: 4, saleType: "gramos" },
    { id: "d", barcode: "", name: "Cafe suelto", price: 100, providerCost: 50, stock: 4, saleType: "unidad" },
    { id: "e", barcode: "0005", name: '<img src=x onerror="window.__pwned=2">Té', price: 80, providerCost: 40, stock: 1, saleType: "unidad" },
  ];

  function search(text) {
    byId("promotion-product-search").value = text;
    return screen.renderPromotionProductSuggestions();
  }

  test("suggestions skip grams products, products without a code and those already in the combo", () => {
    signIn();
    panelState.allStockProducts = products;
    assert.deepEqual(search("  ").map((p) => p.id), []);
    assert.equal(byId("promotion-product-suggestions").classList.contains("hidden"), true);
    assert.deepEqual(search("cafe").map((p) => p.id), ["a"]);
    assert.deepEqual(search("queso").map((p) => p.id), []);
    assert.deepEqual(search("000").map((p) => p.id), ["a", "b", "e"]);
    assert.equal(
      byId("promotion-product-suggestions").querySelector(".promotion-suggestion-meta").textContent,
      "0001 · Venta $500.00 · Costo $300.00 · Stock 10",
    );
    assert.equal(byId("promotion-product-suggestions").querySelectorAll("img").length, 0);
    click(byId("promotion-product-suggestions").querySelector('[data-promotion-product-code="0001"]'));
    assert.equal(byId("promotion-product-search").value, "");
    assert.equal(byId("promotion-product-suggestions").classList.contains("hidden"), true);
    assert.deepEqual(search("000").map((p) => p.id), ["b", "e"]);
    const many = Array.from({ length: 20 }, (_, i) => ({ id: `m${i}`, barcode: `9${i}`, name: `Alfajor ${i}`, price: 1, stock: 1 }));
    panelState.allStockProducts = many;
    assert.equal(search("alfajor").length, 12);
  });

  test("figures: 2 × 500 and 1 × 250 at 1000 give 550 and 300 of profit, 20.00% off, at most 1249", () => {
    signIn();
    screen.addPromotionComponent(products[0]);
    screen.addPromotionComponent(products[1]);
    screen.addPromotionComponent(products[4]);
    assert.equal(byId("promotion-components-body").querySelectorAll("img").length, 0);
    // Quantities: whole, 1 to 1000, empty reads 1; "Quitar" removes.
    const quantity = (index) => byId("promotion-components-body").querySelector(`[data-promotion-component-index="${index}"]`);
    for (const [typed, kept] of [["2.7", 2], ["0", 1], ["", 1], ["5000", 1000], ["2", 2]]) {
      quantity(0).value = typed;
      quantity(0).dispatchEvent(new page.window.Event("change", { bubbles: true }));
      assert.equal(screen.getPromotionEditorComponents()[0].cantidad, kept, typed);
    }
    click(byId("promotion-components-body").querySelectorAll("[data-remove-promotion-component]")[2]);
    assert.deepEqual(screen.getPromotionEditorComponents().map((c) => [c.codigo, c.cantidad]), [["0001", 2], ["0002", 1]]);
    byId("promotion-price").value = "1000";
    byId("promotion-price").dispatchEvent(new page.window.Event("input", { bubbles: true }));
    const read = (id) => byId(id).textContent;
    assert.deepEqual(
      ["promotion-normal-total", "promotion-cost-total", "promotion-normal-profit", "promotion-sale-profit", "promotion-result-discount"].map(read),
      ["$1250.00", "$700.00", "$550.00", "$300.00", "20.00%"],
    );
    assert.equal(byId("promotion-price").max, "1249");
    assert.equal(byId("promotion-price").getAttribute("aria-invalid"), "false");
    // A price below cost: the profit is marked negative.
    byId("promotion-price").value = "600";
    byId("promotion-price").dispatchEvent(new page.window.Event("input", { bubbles: true }));
    assert.equal(read("promotion-sale-profit"), "$-100.00");
    assert.equal(byId("promotion-sale-profit").classList.contains("is-negative"), true);
    byId("promotion-price").value = "1250";
    byId("promotion-price").dispatchEvent(new page.window.Event("input", { bubbles: true }));
    assert.equal(byId("promotion-price").getAttribute("aria-invalid"), "true");
    assert.equal(byId("promotion-price").classList.contains("is-invalid"), true);
  });

  test("price rules in order; the field refuses anything but digits", () => {
    for (const [value, normal, message] of [
      ["", 1250, "Indica el precio de venta de la promocion."],
      ["  ", 1250, "Indica el precio de venta de la promocion."],
      ["1250.5", 1250, "El precio de la promocion debe ser un numero entero, sin decimales."],
      ["1e3", 1250, "El precio de la promocion debe ser un numero entero, sin decimales."],
      ["-5", 1250, "El precio de la promocion debe ser un numero entero, sin decimales."],
      ["1251", 1250, "El precio de la promocion no puede superar el precio normal."],
      ["1250", 1250, "El precio de la promocion debe ser menor al precio normal."],
      ["1250", 1250.004, "El precio de la promocion debe ser menor al precio normal."],
      ["1249", 1250, ""],
      ["0", 1250, ""],
      // Thousands points as an owner here writes them: "2.300" is two thousand three hundred.
      ["2.300", 5000, ""],
      ["2.300", 2300, "El precio de la promocion debe ser menor al precio normal."],
      ["1.250", 1249.99, "El precio de la promocion no puede superar el precio normal."],
      ["1.500,50", 5000, "El precio de la promocion debe ser un numero entero, sin decimales."],
      ["1.500,5", 5000, "El precio de la promocion debe ser un numero entero, sin decimales."],
      ["99999999999999999999", 5000, "El precio de la promocion es invalido."],
    ]) {
      assert.equal(screen.validatePromotionPrice(value, normal), message, `${value} of ${normal}`);
    }
    assert.equal(screen.computePromotionEditorTotals([], "").discountPercent, "0.00%");
    assert.equal(screen.computePromotionEditorTotals([{ precioVenta: 0.1, precioCompra: 0.05, cantidad: 3 }], "0").normal, 0.3);
    const thousands = screen.computePromotionEditorTotals([{ precioVenta: 5000, precioCompra: 1000, cantidad: 1 }], "2.300");
    assert.deepEqual([thousands.sale, thousands.promotionProfit, thousands.discountPercent], [2300, 1300, "54.00%"]);
    const field = byId("promotion-price");
    for (const key of [",", ".", "e", "E", "+", "-", "ArrowUp", "ArrowDown"]) {
      const event = new page.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      field.dispatchEvent(event);
      assert.equal(event.defaultPrevented, true, key);
    }
    const digit = new page.window.KeyboardEvent("keydown", { key: "5", bubbles: true, cancelable: true });
    field.dispatchEvent(digit);
    assert.equal(digit.defaultPrevented, false);
    for (const [data, refused] of [["5", false], ["12", false], [".5", true], ["1,5", true], ["e", true]]) {
      const event = new page.window.InputEvent("beforeinput", { data, inputType: "insertText", bubbles: true, cancelable: true });
      field.dispatchEvent(event);
      assert.equal(event.defaultPrevented, refused, data);
    }
    const wheel = new page.window.WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true });
    field.focus();
    field.dispatchEvent(wheel);
    assert.equal(wheel.defaultPrevented, true);
    assert.notEqual(document.activeElement, field);
  });
});

// ---------------------------------------------------------------------------------------------

describe("the owner's flows", () => {
  function fillNew(name, price) {
    byId("promotion-name").value = name;
    screen.addPromotionComponent({ barcode: "0001", name: "Cafe", price: 500, providerCost: 300, stock: 10 });
    screen.addPromotionComponent({ barcode: "0002", name: "Medialuna", price: 250, providerCost: 100, stock: 7 });
    byId("promotion-price").value = String(price);
  }

  async function submit() {
    byId("promotion-form").dispatchEvent(new page.window.Event("submit", { bubbles: true, cancelable: true }));
    for (let i = 0; i < 20; i += 1) await settle();
  }

  async function confirmAction(rowIndex, label) {
    const button = [...byId("promotion-admin-body").querySelectorAll("tr")[rowIndex].querySelectorAll("button")].find((b) => b.textContent === label);
    click(button);
    const texts = ["promotion-delete-eyebrow", "promotion-delete-title", "promotion-delete-message", "promotion-delete-confirm-btn"].map((id) => byId(id).textContent);
    assert.equal(document.activeElement, byId("promotion-delete-confirm-btn"));
    click(byId("promotion-delete-confirm-btn"));
    for (let i = 0; i < 20; i += 1) await settle();
    return texts;
  }

  test("create, edit, pause, enable and remove, each reloading the list", async () => {
    signIn();
    await screen.refreshPromotionsUi({ force: true });
    fillNew(HOSTILE, 600);
    await submit();
    assert.equal(byId("promotion-feedback").textContent, "Promocion creada correctamente.");
    assert.equal(byId("promotion-toast").textContent, "Promocion creada correctamente.");
    assert.equal(byId("promotion-toast").classList.contains("hidden"), false);
    assert.deepEqual(calls("upsertPromotion")[0], { nombre: HOSTILE, precioPromocion: 600, componentes: [{ codigo: "0001", cantidad: 1 }, { codigo: "0002", cantidad: 1 }] });
    // The editor is emptied and the list reloaded.
    assert.equal(byId("promotion-name").value, "");
    assert.equal(screen.getPromotionEditorComponents().length, 0);
    assert.equal(byId("promotion-saving-overlay").classList.contains("hidden"), true);
    assert.equal(byId("promotion-save-btn").disabled, false);
    assert.deepEqual(adminRows(), [[HOSTILE, "+ Cafe+ Medialuna", "$750.00", "$600.00", "Activa", "EditarDeshabilitarEliminar"]]);
    for (const id of ["promotion-admin-body", "sale-promotions-list", "promotion-toast"]) {
      assert.equal(byId(id).querySelectorAll("img").length, 0, id);
    }
    assert.equal(saleCards().length, 1);

    // Edit: the form takes the promotion, its version goes back as expectedVersion.
    click(byId("promotion-admin-body").querySelector('[data-promotion-action="edit"]'));
    assert.equal(byId("promotion-name").value, HOSTILE);
    assert.equal(byId("promotion-price").value, "600");
    assert.equal(byId("promotion-version").value, "1");
    assert.equal(byId("promotion-cancel-edit-btn").classList.contains("hidden"), false);
    assert.equal(document.activeElement, byId("promotion-name"));
    byId("promotion-name").value = "Combo desayuno";
    byId("promotion-price").value = "650";
    await submit();
    assert.equal(byId("promotion-feedback").textContent, "Promocion actualizada correctamente.");
    assert.deepEqual(calls("upsertPromotion")[1], { promoId: "promo_1", expectedVersion: 1, nombre: "Combo desayuno", precioPromocion: 650, componentes: [{ codigo: "0001", cantidad: 1 }, { codigo: "0002", cantidad: 1 }] });
    assert.equal(byId("promotion-cancel-edit-btn").classList.contains("hidden"), true);

    // Pause: the sale screen no longer offers it.
    assert.deepEqual(await confirmAction(0, "Deshabilitar"), [
      "Confirmar cambio",
      "Desactivar promocion?",
      'La promocion "Combo desayuno" se desactivara y no estara disponible para vender.',
      "Desactivar promocion",
    ]);
    assert.deepEqual(calls("setPromotionStatus"), [{ promoId: "promo_1", activa: false }]);
    assert.equal(byId("promotion-feedback").textContent, "Promocion desactivada correctamente.");
    assert.equal(adminRows()[0][4], "Deshabilitada");
    assert.equal(byId("promotion-delete-overlay").classList.contains("hidden"), true);
    assert.deepEqual(saleCards(), []);

    assert.deepEqual(await confirmAction(0, "Habilitar"), [
      "Confirmar cambio",
      "Activar promocion?",
      'La promocion "Combo desayuno" se activara y volvera a estar disponible para vender.',
      "Activar promocion",
    ]);
    assert.equal(byId("promotion-feedback").textContent, "Promocion activada correctamente.");
    assert.equal(adminRows()[0][4], "Activa");
    assert.equal(saleCards().length, 1);

    // An edit made from an old form is refused by the cloud's version check.
    click(byId("promotion-admin-body").querySelector('[data-promotion-action="edit"]'));
    server.handle("setPromotionStatus", { promoId: "promo_1", activa: true }, { uid: "o2", claims: { tenantId: "t1" } });
    await submit();
    assert.equal(byId("promotion-feedback").textContent, "La promocion fue modificada por otro usuario. Recarga e intenta nuevamente.");
    assert.equal(byId("promotion-toast").classList.contains("promotion-toast--error"), true);
    assert.equal(byId("promotion-name").value, "Combo desayuno");
    click(byId("promotion-cancel-edit-btn"));
    assert.equal(byId("promotion-id").value, "");

    assert.deepEqual(await confirmAction(0, "Eliminar"), [
      "Accion permanente",
      "Eliminar promocion?",
      'La promocion "Combo desayuno" dejara de estar disponible para vender. Esta accion no se puede deshacer.',
      "Eliminar promocion",
    ]);
    assert.equal(byId("promotion-feedback").textContent, "Promocion eliminada correctamente.");
    assert.deepEqual(adminRows(), [["Todavia no hay promociones."]]);
    assert.deepEqual(saleCards(), []);
  });

  test("refusals: the price rules, no right to create products, a failed action keeps the list", async () => {
    signIn();
    await screen.refreshPromotionsUi({ force: true });
    fillNew("Combo", 750);
    await submit();
    assert.equal(byId("promotion-feedback").textContent, "El precio de la promocion debe ser menor al precio normal.");
    byId("promotion-price").value = "";
    await submit();
    assert.equal(byId("promotion-feedback").textContent, "Indica el precio de venta de la promocion.");
    byId("promotion-name").value = "C";
    byId("promotion-price").value = "700";
    await submit();
    assert.equal(byId("promotion-feedback").textContent, "Escribe un nombre para la promocion.");
    assert.equal(calls("upsertPromotion").length, 0);

    server.seedPromotion("t1", { promoId: "p9", nombre: "Combo", precioPromocion: 700, componentes: [{ codigo: "0001", cantidad: 1 }, { codigo: "0002", cantidad: 1 }] });
    await screen.refreshPromotionsUi({ force: true });
    server.failNext("setPromotionStatus", { code: "internal", message: "Firebase: Servicio caido" });
    await confirmAction(0, "Deshabilitar");
    assert.equal(byId("promotion-feedback").textContent, "Servicio caido");
    assert.equal(adminRows()[0][4], "Activa");
    assert.equal(byId("promotion-delete-confirm-btn").disabled, false);

    // Confirming with nothing pending.
    await screen.handleConfirmPromotionArchive();
    assert.equal(byId("promotion-feedback").textContent, "No se pudo completar la accion: falta identificar la promocion.");

    // The backdrop closes the overlay and forgets the action.
    screen.openPromotionConfirm("remove", "p9");
    screen.closePromotionDeleteOverlay();
    await screen.handleConfirmPromotionArchive();
    assert.equal(calls("archivePromotion").length, 0);

    signIn({ role: "empleado", uid: "e1" });
    screen.renderPromotionAdminList();
    assert.deepEqual(adminRows(), [["No tienes permiso para administrar promociones."]]);
    fillNew("Combo nuevo", 700);
    await submit();
    assert.equal(byId("promotion-feedback").textContent, "No tienes permiso para administrar promociones.");
    assert.equal(calls("upsertPromotion").length, 0);
    signIn({ role: "empleado", uid: "e2", extra: { puedeCrearProductos: true } });
    screen.renderPromotionAdminList();
    assert.equal(adminRows()[0][0], "Combo");
  });

  test("the toast stays 2600 ms, then fades and hides 220 ms later; a new one restarts the time", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const toast = byId("promotion-toast");
    screen.showPromotionToast("Uno", "success");
    t.mock.timers.tick(2000);
    screen.showPromotionToast("Dos", "error");
    t.mock.timers.tick(2599);
    assert.equal(toast.classList.contains("is-visible"), true);
    assert.equal(toast.textContent, "Dos");
    t.mock.timers.tick(1);
    assert.equal(toast.classList.contains("is-visible"), false);
    assert.equal(toast.classList.contains("hidden"), false);
    t.mock.timers.tick(220);
    assert.equal(toast.classList.contains("hidden"), true);
  });
});

test("metrics: promotion figures from the KPIs, else from the rows; rows as text", () => {
  const tbody = document.createElement("tbody");
  const nodes = { sold: document.createElement("span"), revenue: document.createElement("span"), profit: document.createElement("span"), body: tbody };
  const rows = [
    { promoId: "p1", nombre: HOSTILE, cantidadVendida: 2, ingresoGenerado: 1200.1, costoTotal: 700, gananciaGenerada: 500.1 },
    { promoId: "p2", cantidadVendida: 1.5, ingresoGenerado: 0.2, costoTotal: 0.1, gananciaGenerada: 0.1 },
  ];
  assert.deepEqual(screen.renderMetricsPromotionRanking(rows, {}, nodes), { sold: "3.50", revenue: "$1.200,30", profit: "$500,20" });
  assert.deepEqual([...tbody.rows].map((row) => [...row.cells].map((cell) => cell.textContent)), [
    [HOSTILE, "2", "$1.200,10", "$700,00", "$500,10"],
    ["p2", "1.50", "$0,20", "$0,10", "$0,10"],
  ]);
  assert.equal(tbody.querySelectorAll("img").length, 0);
  assert.deepEqual(screen.renderMetricsPromotionRanking(rows, { promocionesVendidas: 4, ingresoPromociones: 10, gananciaPromociones: 5 }, nodes), {
    sold: "4",
    revenue: "$10,00",
    profit: "$5,00",
  });
  screen.renderMetricsPromotionRanking([], {}, nodes);
  assert.equal(tbody.textContent, "Sin promociones vendidas en este periodo.");
});
