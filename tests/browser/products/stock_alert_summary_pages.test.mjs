// The stock alert summary in real Chromium, between two real pages of one business: a sale, a
// refused sale and product edits of either page keep it current inside their own transactions
// (the engine's own rules for a transaction kept alive across awaits), so the metrics read no
// product, and their alerts stay exactly those of the whole catalogue.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { generateProducts } from "../../bench/support/seed.mjs";

const TENANT = "biz-alerts";
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner", userId: "owner", role: "empleador", displayName: "Dueña", tenantId: TENANT, kioscoId: TENANT };

let harness;
let first;
let second;

before(async () => {
  harness = await startBrowserHarness();
  first = await harness.openPage("/__test__/blank.html");
  second = await harness.openPage("/__test__/blank.html");
  const rows = generateProducts({ tenantId: TENANT, count: 400 }).map((row, index) => ({ ...row, tipoVenta: "unidad", stock: index < 4 ? 6 : row.stock }));
  await first.evaluate(
    async ({ rows, owner }) => {
      const db = await import("/js/core/storage/db.js");
      const productStore = await import("/js/products/product_store.js");
      await productStore.upsertDesktopOfflineProducts(rows);
      const { signInLocally } = await import("/__shared__/local_session.mjs");
      await signInLocally(owner);
    },
    { rows, owner: OWNER },
  );
});
after(() => harness?.close());

// In the page: the alerts as the metrics load them, the product reads that took, and the alerts
// of the whole catalogue read raw.
async function alertsIn(page) {
  return page.evaluate(async (tenant) => {
    const metrics = await import("/js/metrics/metrics.js");
    const db = await import("/js/core/storage/db.js");
    let reads = 0;
    const saved = [];
    for (const [proto, storeOf] of [
      [IDBObjectStore.prototype, (target) => target.name],
      [IDBIndex.prototype, (target) => target.objectStore.name],
    ]) {
      for (const method of ["get", "getAll", "getAllKeys", "count", "openCursor", "openKeyCursor"]) {
        const real = proto[method];
        saved.push([proto, method, real]);
        proto[method] = function counting(...args) {
          if (storeOf(this) === "products") reads += 1;
          return real.apply(this, args);
        };
      }
    }
    const session = { authMode: "desktop_offline", localOnly: true, role: "empleador", tenantId: tenant, kioscoId: tenant };
    let loaded;
    try {
      loaded = await metrics.loadMetricStockAlerts(session);
    } finally {
      for (const [proto, method, real] of saved) proto[method] = real;
    }
    const whole = metrics.buildMetricStockAlerts((await db.getAllWithExactField("products", "kioscoId", tenant)).filter((row) => row.pendingDelete !== true));
    return { loaded, whole, reads };
  }, TENANT);
}

test("sales and edits of two pages keep the summary current; the alerts stay the whole catalogue's", async () => {
  const built = await alertsIn(first);
  assert.deepEqual(built.loaded, built.whole);
  assert.ok(built.whole.zero.length > 0 && built.whole.low.length > 0);
  const kept = await alertsIn(first);
  assert.deepEqual(kept.loaded, kept.whole);
  assert.equal(kept.reads, 0, "the second read comes from the summary");

  const ids = await first.evaluate(async (tenant) => {
    const db = await import("/js/core/storage/db.js");
    const rows = await db.getAllWithExactField("products", "kioscoId", tenant);
    return rows.filter((row) => row.stock === 6).map((row) => ({ id: row.id, barcode: row.barcode, price: row.precioVenta }));
  }, TENANT);
  assert.equal(ids.length, 4);
  const line = (product, quantity) => ({ saleItemId: product.id, productId: product.id, barcode: product.barcode, name: product.barcode, saleType: "unidad", quantity, price: product.price, subtotal: product.price * quantity, isCustom: false });
  const steps = [
    [
      "a sale of two lines into the low list",
      first,
      async ({ lines }) => {
        const sales = await import("/js/sales/sales.js");
        const total = lines.reduce((sum, item) => sum + item.subtotal, 0);
        return (await sales.chargeCompositeSale(lines, { tipoPago: "efectivo", pagoEfectivo: total, pagoVirtual: 0, total })).ok;
      },
      { lines: [line(ids[0], 2), line(ids[1], 6)] },
    ],
    [
      "another page's edit and deletion",
      second,
      async ({ edited, deleted }) => {
        const db = await import("/js/core/storage/db.js");
        const productStore = await import("/js/products/product_store.js");
        await productStore.putProduct({ ...(await productStore.getProductById(edited)), stock: 0, nombre: "Editado en otra ventana" });
        await productStore.deleteProductById(deleted);
        return true;
      },
      { edited: ids[2].id, deleted: ids[3].id },
    ],
    [
      "a sale refused at its second line",
      first,
      async ({ lines }) => {
        const sales = await import("/js/sales/sales.js");
        return !(await sales.chargeCompositeSale(lines, { tipoPago: "efectivo", pagoEfectivo: 1e9, pagoVirtual: 0, total: 1e9 })).ok;
      },
      { lines: [line(ids[0], 1), line(ids[1], 5)] },
    ],
  ];
  let previous = kept.whole;
  for (const [label, page, step, argument] of steps) {
    assert.equal(await page.evaluate(step, argument), true, label);
    for (const reader of [first, second]) {
      const now = await alertsIn(reader);
      assert.deepEqual(now.loaded, now.whole, label);
      assert.equal(now.reads, 0, `${label}: no product read`);
    }
    const { whole } = await alertsIn(first);
    assert.equal(label.includes("refused"), JSON.stringify(whole) === JSON.stringify(previous), `${label}: the alerts moved, or not`);
    previous = whole;
  }
  assert.deepEqual(harness.consoleErrors(first), []);
  assert.deepEqual(harness.consoleErrors(second), []);
});
