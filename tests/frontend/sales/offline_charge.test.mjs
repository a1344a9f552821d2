// Charging in a desktop-offline session, on a real (fake-indexeddb) database: stock lowered once,
// the ticket's stock and custom sales written together or not at all, the grams arithmetic,
// refusals that leave nothing behind, the journal, and the local custom queue.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { FULL_DISK_ENGINES, fillDisk } from "../helpers/full_disk.mjs";
import { rows } from "../helpers/local_records.mjs";

let page;
let sales;
let db;
let productStore;
let auth;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

const TENANT = "offline_business_1";
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", displayName: "Lucia" };

beforeEach(async () => {
  fakeCloud.reset();
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  await signInLocally(OWNER);
  await productStore.upsertDesktopOfflineProducts([
    product("p1", "0001", "Yerba", { stock: 10, precioVenta: 100, precioCompra: 60 }),
    product("p2", "0002", "Azucar", { stock: 1, precioVenta: 50, precioCompra: 30 }),
    product("p3", "0003", "Queso", { stock: 3, precioVenta: 2000, precioCompra: 1200, tipoVenta: "gramos", gramosPorUnidad: 1000, gramosAcumuladosPendientes: 400 }),
  ]);
});

function product(id, codigo, nombre, fields) {
  return { id, kioscoId: TENANT, tenantId: TENANT, codigo, barcode: codigo, nombre, syncScope: "local_only", tipoVenta: "unidad", ...fields };
}

function unitLine(productId, barcode, quantity, price) {
  return { saleItemId: productId, productId, barcode, name: barcode, saleType: "unidad", quantity, price, subtotal: price * quantity, isCustom: false };
}

function customLine(name, price, quantity = 1) {
  return { saleItemId: `custom_${name}`, productId: `custom_${name}`, barcode: "CUSTOM", name, saleType: "custom", quantity, price, subtotal: price * quantity, isCustom: true };
}

function journalKeys() {
  return Object.keys(localStorage).filter((key) => key.startsWith(sales.SALE_ATTEMPTS_STORAGE_KEY));
}

test("a cash ticket with product and custom lines: one sale, its items, one custom sale, stock lowered once", async () => {
  const steps = [];
  const answer = await sales.chargeCompositeSale(
    [unitLine("p1", "0001", 3, 100), unitLine("p2", "0002", 1, 50), customLine("Bolsita", 0.5), customLine("Servicio", 200)],
    { tipoPago: "mixto", pagoEfectivo: 400, pagoVirtual: 150.5, total: 550.5 },
    { ticketId: "ticket_1", onProgress: (step) => steps.push(step) },
  );
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.status, "confirmed");
  assert.equal(answer.partial, false);
  assert.equal(answer.total, 550.5);
  assert.equal(answer.itemsCount, 6);
  assert.deepEqual(steps, ["processing_custom_sale", "processing_local_sale"]);

  const [sale] = await rows(STORES.sales);
  assert.equal(sale.id, answer.saleId);
  assert.deepEqual(
    { total: sale.total, totalCost: sale.totalCost, profit: sale.profit, tipoPago: sale.tipoPago, pagoEfectivo: sale.pagoEfectivo, pagoVirtual: sale.pagoVirtual, synced: sale.synced, auditSource: sale.auditSource, auditRequired: sale.auditRequired, itemsCount: sale.itemsCount },
    { total: 350, totalCost: 210, profit: 140, tipoPago: "efectivo", pagoEfectivo: 350, pagoVirtual: 0, synced: false, auditSource: "desktop_offline", auditRequired: false, itemsCount: 4 },
  );
  assert.equal((await rows(STORES.saleItems)).length, 2);
  const [custom] = await rows(STORES.customSales);
  assert.deepEqual(
    { ticketId: custom.ticketId, tenantId: custom.tenantId, linked: custom.linkedStockSaleId, total: custom.total, tipoPago: custom.tipoPago, pagoEfectivo: custom.pagoEfectivo, pagoVirtual: custom.pagoVirtual, synced: custom.synced, sourceMode: custom.sourceMode, items: custom.items.length },
    { ticketId: "ticket_1", tenantId: TENANT, linked: sale.id, total: 200.5, tipoPago: "mixto", pagoEfectivo: 50, pagoVirtual: 150.5, synced: false, sourceMode: "desktop_offline", items: 2 },
  );
  assert.equal(custom.id, custom.idVentaCustom);
  assert.equal((await productStore.getProductById("p1")).stock, 7);
  assert.equal((await productStore.getProductById("p2")).stock, 0);
  // A local-only product keeps its stored form: no cloud bookkeeping, no pending operations.
  const stored = (await rows(STORES.products)).find((row) => row.id === "p1");
  assert.equal(stored.syncScope, "local_only");
  assert.equal("price" in stored, false);
  assert.deepEqual(await rows(STORES.productPendingOperations), []);
  assert.deepEqual(journalKeys(), []);
});

test("two lines of one product lower its stock by both", async () => {
  const answer = await sales.chargeCompositeSale([unitLine("p1", "0001", 2, 100), unitLine("p1", "0001", 3, 100)], { tipoPago: "efectivo", total: 500 });
  assert.equal(answer.ok, true, answer.error);
  assert.equal((await productStore.getProductById("p1")).stock, 5);
  assert.equal((await rows(STORES.saleItems)).length, 2);
  const refused = await sales.chargeCompositeSale([unitLine("p1", "0001", 3, 100), unitLine("p1", "0001", 3, 100)], { tipoPago: "efectivo", total: 600 });
  assert.equal(refused.error, "Stock insuficiente para Yerba. Disponible: 2.");
  assert.equal((await productStore.getProductById("p1")).stock, 5);
});

test("grams: stock 3, 400 g pending, selling 750 g leaves stock 2 and 150 g pending", async () => {
  const answer = await sales.chargeCompositeSale(
    [{ productId: "p3", barcode: "0003", name: "Queso", saleType: "gramos", quantityGrams: 750, gramsPerUnit: 1000, price: 2000, subtotal: 1500, isCustom: false }],
    { tipoPago: "efectivo", total: 1500 },
  );
  assert.equal(answer.ok, true, answer.error);
  const queso = await productStore.getProductById("p3");
  assert.equal(queso.stock, 2);
  assert.equal(queso.gramsPending, 150);
  const [item] = await rows(STORES.saleItems);
  assert.deepEqual([item.quantity, item.quantityGrams, item.subtotal, item.subtotalCost, item.gananciaRealVenta], [0, 750, 1500, 900, 600]);
});

test("a weight line is the same amount in the cart, the checkout, the ticket and the stored sale, to the cent", async () => {
  const { addGramsProduct } = await import("../../../frontend/js/sales/sale_cart.js");
  const { calculateCheckoutPricing } = await import("../../../frontend/js/sales/sale_pricing.js");
  const { buildDesktopTicketItemsFromSaleItems } = await import("../../../frontend/js/sales/sale_receipts.js");
  // [price of 1000 g, grams typed, amount]: half-cent lines the two old orders of the factors
  // rounded apart (67.73 in the cart against 67.72 stored; 0.28 in both against 0.285).
  const cases = [
    [150.5, "450", 67.73],
    [150.5, "10", 1.51],
    [1.14, "250", 0.29],
    [1.42, "750", 1.07],
    [8000, "250,5", 2004],
    [150.5, "0,5", 0.08],
    [2000, "750", 1500],
  ];
  await productStore.upsertDesktopOfflineProducts(
    cases.map(([price], index) =>
      product(`w${index}`, `9${index}`, `Suelto ${index}`, { stock: 50, precioVenta: price, precioCompra: 0, tipoVenta: "gramos", gramosPorUnidad: 1000, gramosAcumuladosPendientes: 0 }),
    ),
  );
  for (const [index, [price, grams, amount]] of cases.entries()) {
    const what = `${price} x ${grams} g`;
    const cart = [];
    const added = addGramsProduct(cart, { id: `w${index}`, barcode: `9${index}`, name: `Suelto ${index}`, price, stock: 50, saleType: "gramos", gramsPerUnit: 1000 }, grams);
    assert.equal(added.ok, true, added.message);
    assert.equal(cart[0].subtotal, amount, `cart ${what}`);
    const pricing = calculateCheckoutPricing({ saleItems: cart });
    assert.equal(pricing.finalTotal, amount, `checkout ${what}`);
    const { subtotal, ...unpriced } = cart[0];
    assert.equal(buildDesktopTicketItemsFromSaleItems([unpriced])[0].subtotal, amount, `ticket of a line without its amount ${what}`);

    const answer = await sales.chargeCompositeSale(cart, { tipoPago: "efectivo", total: pricing.finalTotal });
    assert.equal(answer.ok, true, answer.error);
    const sale = (await rows(STORES.sales)).find((row) => row.id === answer.saleId);
    const [item] = await db.getSaleItemsBySaleId(answer.saleId);
    assert.deepEqual([item.subtotal, sale.total], [amount, amount], `stored sale ${what}`);
    assert.equal(buildDesktopTicketItemsFromSaleItems([item])[0].subtotal, amount, `ticket of the stored sale ${what}`);
  }
});

test("a refused ticket leaves nothing: no sale, no custom sale, no stock change, no journal entry", async () => {
  const cases = [
    [[unitLine("p2", "0002", 2, 50), customLine("Servicio", 100)], { tipoPago: "efectivo", total: 200 }, "Stock insuficiente para Azucar. Disponible: 1."],
    [[unitLine("p1", "0001", 1, 100)], { tipoPago: "efectivo", total: 100.01 }, sales.TICKET_MISMATCH_MESSAGE],
    [[unitLine("missing", "9999", 1, 100)], { tipoPago: "virtual", total: 100 }, "Producto no disponible: 9999."],
    [[{ ...unitLine("p1", "0001", 1, 100), isPromotion: true, promoId: "promo1" }], { tipoPago: "efectivo", total: 100 }, "Las promociones y descuentos requieren un backend online."],
    [[], { tipoPago: "efectivo" }, "No hay productos para cobrar."],
  ];
  for (const [lines, payment, error] of cases) {
    const answer = await sales.chargeCompositeSale(lines, payment);
    assert.equal(answer.ok, false);
    assert.equal(answer.error, error);
  }
  assert.deepEqual(await rows(STORES.sales), []);
  assert.deepEqual(await rows(STORES.customSales), []);
  assert.equal((await productStore.getProductById("p2")).stock, 1);
  assert.deepEqual(journalKeys(), []);
});

// Both ways engines refuse a full disk: a quota error, and the program's engine's abort with
// no error, which can only say that the disk may be full.
for (const engine of FULL_DISK_ENGINES) {
  test(`on a full disk (${engine}) the ticket is refused saying the disk is full; nothing is written and it sells once space is freed`, async () => {
    const { STORAGE_FULL_NOTE, STORAGE_MAYBE_FULL_NOTE } = await import("../../../frontend/js/core/storage/storage_full.js");
    const disk = fillDisk({ engine });
    let answer;
    try {
      answer = await sales.chargeCompositeSale([unitLine("p1", "0001", 2, 100)], { tipoPago: "efectivo", total: 200 });
    } finally {
      disk.free();
    }
    assert.equal(answer.ok, false);
    assert.equal(answer.error, `La transaccion fue cancelada. ${engine === "quota" ? STORAGE_FULL_NOTE : STORAGE_MAYBE_FULL_NOTE}`);
    assert.deepEqual(await rows(STORES.sales), []);
    assert.equal((await productStore.getProductById("p1")).stock, 10);
    const again = await sales.chargeCompositeSale([unitLine("p1", "0001", 2, 100)], { tipoPago: "efectivo", total: 200 });
    assert.equal(again.ok, true, again.error);
    assert.equal((await productStore.getProductById("p1")).stock, 8);
  });
}

test("a custom part that cannot be written undoes the whole local ticket and never answers ok", async () => {
  // A custom sale of the same ticket already exists: the unique ticket index refuses the second.
  await db.putCustomSale({ id: "c-old", tenantId: TENANT, ticketId: "ticket_dup", total: 10, items: [] });
  const mixed = await sales.chargeCompositeSale([unitLine("p1", "0001", 1, 100), customLine("Servicio", 100)], { tipoPago: "efectivo", total: 200 }, { ticketId: "ticket_dup" });
  assert.equal(mixed.ok, false);
  const alone = await sales.chargeCompositeSale([customLine("Servicio", 100)], { tipoPago: "efectivo", total: 100 }, { ticketId: "ticket_dup" });
  assert.equal(alone.ok, false);
  assert.deepEqual(await rows(STORES.sales), []);
  assert.deepEqual(await rows(STORES.saleItems), []);
  assert.equal((await productStore.getProductById("p1")).stock, 10);
  assert.deepEqual((await rows(STORES.customSales)).map((row) => row.id), ["c-old"]);
  assert.deepEqual(journalKeys(), []);
});

test("a ticket of custom lines only is stored at once, unsynced", async () => {
  const answer = await sales.chargeCompositeSale([customLine("Fotocopias", 25, 4)], { tipoPago: "virtual", total: 100 }, { ticketId: "ticket_c" });
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.saleId, "");
  assert.equal(answer.itemsCount, 4);
  const [custom] = await rows(STORES.customSales);
  assert.deepEqual([custom.ticketId, custom.linkedStockSaleId, custom.tipoPago, custom.pagoVirtual, custom.itemsCount, custom.synced], ["ticket_c", "", "virtual", 100, 4, false]);
  assert.deepEqual(await rows(STORES.sales), []);
});

test("recovery writes a journal entry left by a page that died before its local write, once", async () => {
  const entry = {
    tenantId: TENANT,
    userId: "owner1",
    idVenta: "V-1-dead",
    paymentDetails: { tipoPago: "efectivo", pagoEfectivo: 200, pagoVirtual: 0, total: 200 },
    pricing: null,
    cartItems: [unitLine("p1", "0001", 2, 100)],
    requestHash: "x",
    state: "prepared",
    createdAt: 1,
  };
  // An entry kept by an older version in the one shared object, and one of another user.
  localStorage.setItem(sales.SALE_ATTEMPTS_STORAGE_KEY, JSON.stringify({ "V-1-dead": entry, "V-other": { ...entry, idVenta: "V-other", userId: "someone" } }));
  const first = await sales.syncPendingCustomSales({ force: true });
  assert.deepEqual(first, { ok: true, localOnly: true, migratedCount: 0 });
  const second = await sales.syncPendingSales();
  assert.equal(second.skipped, true);
  const stored = await rows(STORES.sales);
  assert.deepEqual(stored.map((sale) => sale.id), ["V-1-dead"]);
  assert.equal((await productStore.getProductById("p1")).stock, 8);
  assert.deepEqual(Object.keys(sales.readSaleAttemptJournal()), ["V-other"]);
});

test("waiting custom sales of the local queue become local custom sales", async () => {
  await db.putCustomSalePending({ id: "q1", tenantId: TENANT, ticketId: "T-q1", totalCustom: 30, pagoEfectivoCustom: 30, items: [{ nombre: "A", cantidad: 3, precioUnitario: 10, subtotal: 30 }], estado: "pending_retry" });
  await db.putCustomSalePending({ id: "q2", tenantId: TENANT, ticketId: "T-q2", totalCustom: 5, estado: "cancelled" });
  const answer = await sales.syncPendingCustomSales({ force: true });
  assert.deepEqual(answer, { ok: true, localOnly: true, migratedCount: 1 });
  const [custom] = await rows(STORES.customSales);
  assert.deepEqual([custom.id, custom.ticketId, custom.total, custom.itemsCount, custom.synced, custom.sourceMode], ["q1", "T-q1", 30, 3, false, "desktop_offline"]);
  assert.deepEqual((await rows(STORES.customSalesPending)).map((row) => row.id), ["q2"]);
});
