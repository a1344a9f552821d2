// What the cash register reads is never older than the store, in real Chromium IndexedDB with a
// second page of the same business: a sale changed in place by the other page (same row count)
// is seen by the next read of the page's kept copy of the sales store, by the withdrawal check
// and by the close, which totals and groups the rows it reads inside its own transaction.
//
// The page under test hears the other page's write announcements late (a busy page gets to
// them whenever it can; delivery has no bound), so only what the database itself says keeps
// its reads current.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { OWNER, TENANT } from "../../shared/offline_shop.mjs";


let harness;
let page;
let other;
before(async () => {
  harness = await startBrowserHarness();
  page = await harness.openPage("/__test__/blank.html", {
    beforeLoad: (target) =>
      target.addInitScript(() => {
        const Channel = window.BroadcastChannel;
        window.BroadcastChannel = class LateChannel extends Channel {
          set onmessage(handler) {
            super.onmessage = handler && ((event) => setTimeout(() => handler(event), 2000));
          }
          get onmessage() {
            return super.onmessage;
          }
        };
      }),
  });
  other = await harness.openPage();
});
after(() => harness?.close());

// A fresh business: the owner's box open with 100 and two cash sales of hers, 500 and 200 (with
// an item each), read once through the kept copy.
async function seedDay() {
  await page.evaluate(async (owner) => {
    const db = await import("/js/core/storage/db.js");
    const cash = await import("/js/cash/cash.js");
    const { STORES } = await import("/js/core/config.js");
    const { resetOfflineShop } = await import("/__shared__/offline_shop.mjs");
    await resetOfflineShop(cash, [owner]);
    const now = new Date().toISOString();
    await db.runLocalWriteTransaction([STORES.sales, STORES.saleItems], (tx) => {
      for (const [id, total] of [["s1", 500], ["s2", 200]]) {
        tx.objectStore(STORES.sales).put({ id, kioscoId: owner.tenantId, userId: "owner1", usuarioUid: "owner1", usuarioNombre: "Lucia", tipoPago: "efectivo", total, pagoEfectivo: total, pagoVirtual: 0, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: now });
        tx.objectStore(STORES.saleItems).put({ id: `i-${id}`, saleId: id, kioscoId: owner.tenantId, productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, unitPrice: total, subtotal: total });
      }
    });
    const opened = await cash.startEmployerCashbox({ inicioCaja: 100 });
    if (!opened.ok) throw new Error(opened.error);
    const kept = await db.getSalesByKioscoShared(owner.tenantId);
    if ((await db.getSalesByKioscoShared(owner.tenantId))[0] !== kept[0]) throw new Error("no kept copy");
  }, OWNER);
}

// The other page pays s1 by transfer instead and hands s2 to an employee: same rows, same count.
const CHANGE_IN_PLACE = (sale) =>
  sale.id === "s1" ? { ...sale, tipoPago: "virtual", pagoEfectivo: 0, pagoVirtual: 500 } : { ...sale, userId: "emp_ana", usuarioUid: "emp_ana", usuarioNombre: "Ana" };

// Through the application's own write (which announces it) or through a bare connection of its
// own (which does not).
async function changeOnOtherPage(how) {
  await other.evaluate(
    async ({ how, change }) => {
      const rewrite = new Function(`return (${change})`)();
      if (how === "application") {
        const db = await import("/js/core/storage/db.js");
        await db.runLocalWriteTransaction(["sales"], async (tx) => {
          const store = tx.objectStore("sales");
          for (const sale of await db.requestToPromise(store.getAll())) store.put(rewrite(sale));
        });
        return;
      }
      const connection = await new Promise((resolve, reject) => {
        const request = indexedDB.open("quelmarDB");
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      await new Promise((resolve, reject) => {
        const tx = connection.transaction("sales", "readwrite");
        const store = tx.objectStore("sales");
        const all = store.getAll();
        all.onsuccess = () => all.result.forEach((sale) => store.put(rewrite(sale)));
        tx.oncomplete = resolve;
        tx.onabort = () => reject(tx.error);
      });
      connection.close();
    },
    { how, change: CHANGE_IN_PLACE.toString() },
  );
}

test("a sale changed in place by another page is in the next read of the kept copy and in the withdrawal check", async () => {
  await seedDay();
  await changeOnOtherPage("application");
  const seen = await page.evaluate(async (business) => {
    const db = await import("/js/core/storage/db.js");
    const cash = await import("/js/cash/cash.js");
    const sales = await db.getSalesByKioscoShared(business);
    // The owner's cash now: the start of 100 alone (s1 went to a transfer, s2 to Ana).
    const withdrawal = await cash.registerCashMovement({ monto: 400, descripcion: "Proveedor" });
    return { sales: sales.map((sale) => [sale.id, sale.tipoPago, sale.userId]), withdrawal };
  }, TENANT);
  assert.deepEqual(seen.sales, [["s1", "virtual", "owner1"], ["s2", "efectivo", "emp_ana"]]);
  assert.deepEqual(seen.withdrawal, { ok: false, error: "No puedes retirar $400.00. Disponible: $100.00." });
});

test("the close totals and groups the rows as they are when it closes them, whoever changed them", async () => {
  for (const how of ["application", "bare connection"]) {
    await seedDay();
    await changeOnOtherPage(how);
    const closed = await page.evaluate(async () => {
      const cash = await import("/js/cash/cash.js");
      const db = await import("/js/core/storage/db.js");
      const result = await cash.closeTodayShift({ scope: "all" });
      const connection = await db.openDatabase();
      const closures = await db.requestToPromise(connection.transaction("cashClosures").objectStore("cashClosures").getAll());
      const left = await db.requestToPromise(connection.transaction("sales").objectStore("sales").count());
      return {
        ok: result.ok,
        error: result.error,
        summary: [result.summary?.efectivoAmount, result.summary?.virtualAmount, result.summary?.totalToDeliverAmount],
        closures: closures
          .map((closure) => [closure.userId, closure.inicioCaja, closure.efectivoVentas, closure.virtualEntregar, closure.efectivoEntregar, closure.salesCount])
          .sort(),
        left,
      };
    });
    assert.equal(closed.ok, true, `${how}: ${closed.error}`);
    assert.deepEqual(
      closed.closures,
      [
        ["emp_ana", 0, 200, 0, 200, 1],
        ["owner1", 100, 0, 500, 100, 1],
      ],
      how,
    );
    assert.deepEqual(closed.summary, [200, 500, 800], how);
    assert.equal(closed.left, 0, how);
  }
});
