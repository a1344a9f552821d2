// The cash register of a desktop-offline business in real Chromium IndexedDB, where a
// transaction that waits on anything but its own requests ends early: the snapshot of a charged
// day, a withdrawal, and the deletion of a sale that gives its stock back in one transaction.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";

let harness;
let page;
before(async () => {
  harness = await startBrowserHarness();
  page = await harness.openPage();
});
after(() => harness?.close());

test("a charged day in the cash, a withdrawal, and a deleted sale with its stock given back", async () => {
  const result = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const productStore = await import("/js/products/product_store.js");
    const sales = await import("/js/sales/sales.js");
    const cash = await import("/js/cash/cash.js");
    const { STORES } = await import("/js/core/config.js");
    const business = "offline_business_1";
    const owner = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: business, kioscoId: business, role: "empleador", displayName: "Lucia" };
    const { signInLocally } = await import("/__shared__/local_session.mjs");
    await signInLocally(owner);
    await productStore.upsertDesktopOfflineProducts([
      { id: "p1", kioscoId: business, tenantId: business, codigo: "0001", barcode: "0001", nombre: "Yerba", syncScope: "local_only", tipoVenta: "unidad", stock: 10, precioVenta: 100, precioCompra: 60 },
    ]);
    const line = (quantity) => ({ productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity, price: 100, subtotal: 100 * quantity, isCustom: false });
    const opened = await cash.startEmployerCashbox({ inicioCaja: "1.000,00" });
    const first = await sales.chargeCompositeSale([line(3)], { tipoPago: "efectivo", pagoEfectivo: 300, pagoVirtual: 0, total: 300 });
    const second = await sales.chargeCompositeSale([line(2)], { tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 200, total: 200 });
    const withdrawal = await cash.registerCashMovement({ monto: "250,50", descripcion: "Proveedor" });
    const before = await cash.getCashSnapshotForToday();
    const deleted = await cash.deleteCashSaleById(first.saleId);
    const afterDeletion = await cash.getCashSnapshotForToday();
    const connection = await db.openDatabase();
    const all = (name) => db.requestToPromise(connection.transaction(name, "readonly").objectStore(name).getAll());
    return {
      opened: opened.ok,
      withdrawal: withdrawal.ok,
      before: [before.stockSales.length, before.summary.expectedCashAmount, before.summary.totalToDeliverAmount],
      deleted,
      after: [afterDeletion.stockSales.map((row) => row.id), afterDeletion.summary.expectedCashAmount],
      secondId: second.saleId,
      stock: (await productStore.getProductById("p1")).stock,
      items: (await all(STORES.saleItems)).length,
      audit: (await all(STORES.offlineAudit)).map((entry) => entry.type).sort(),
    };
  });
  assert.equal(result.opened, true);
  assert.equal(result.withdrawal, true);
  // 1000 start + 300 cash - 250.50 withdrawn; 200 more to deliver by non-cash.
  assert.deepEqual(result.before, [2, 1049.5, 1249.5]);
  assert.deepEqual(result.deleted, { ok: true });
  assert.deepEqual(result.after, [[result.secondId], 749.5]);
  assert.equal(result.stock, 8);
  assert.equal(result.items, 1);
  assert.deepEqual(result.audit, ["cash_sale_deleted", "offline_cash_movement_registered", "offline_owner_cashbox_started"]);
});
