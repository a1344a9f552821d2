// The desktop-offline cash closure under faults, in real Chromium IndexedDB: the page reloaded
// in the middle of a close leaves each seller's closure with all its deletions or neither, and
// the close run again afterwards ends with every sale counted exactly once; two pages closing
// the same cash box at once write one closure.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";

const SELLERS = ["owner1", "emp_a", "emp_b", "emp_c", "emp_d", "emp_e"];
const SALES_PER_SELLER = 40;
const START_CASH = 1000;
const WITHDRAWAL = 123.45;

let harness;
let page;
before(async () => {
  harness = await startBrowserHarness();
  page = await harness.openPage();
});
after(() => harness?.close());

// A fresh business with SELLERS × SALES_PER_SELLER cash sales (amounts with cents), their items,
// the owner's box open with START_CASH and one withdrawal. Answers the total sold.
async function seedDay(target) {
  return target.evaluate(
    async ({ sellers, perSeller, startCash, withdrawal }) => {
      const db = await import("/js/core/storage/db.js");
      const cash = await import("/js/cash/cash.js");
      const { STORES } = await import("/js/core/config.js");
      localStorage.clear();
      await new Promise((resolve, reject) => {
        const request = indexedDB.deleteDatabase("quelmarDB");
        request.onsuccess = resolve;
        request.onerror = () => reject(request.error);
        request.onblocked = resolve;
      });
      const business = "offline_business_1";
      const { signInLocally } = await import("/__shared__/local_session.mjs");
      await signInLocally({ authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: business, kioscoId: business, role: "empleador", username: "Lucia" });
      let cents = 0;
      await db.runLocalWriteTransaction([STORES.sales, STORES.saleItems], (tx) => {
        sellers.forEach((seller, sellerIndex) => {
          for (let n = 0; n < perSeller; n += 1) {
            const id = `V-${seller}-${n}`;
            const total = (1000 + sellerIndex * 37 + n * 13) / 100;
            cents += Math.round(total * 100);
            tx.objectStore(STORES.sales).put({ id, kioscoId: business, userId: seller, usuarioUid: seller, usuarioNombre: seller, tipoPago: "efectivo", total, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: new Date().toISOString() });
            tx.objectStore(STORES.saleItems).put({ id: `I-${id}`, saleId: id, kioscoId: business, productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, unitPrice: total, subtotal: total });
          }
        });
      });
      const opened = await cash.startEmployerCashbox({ inicioCaja: startCash });
      const taken = await cash.registerCashMovement({ monto: withdrawal, descripcion: "Proveedor" });
      if (!opened.ok || !taken.ok) throw new Error(opened.error || taken.error);
      return cents;
    },
    { sellers: SELLERS, perSeller: SALES_PER_SELLER, startCash: START_CASH, withdrawal: WITHDRAWAL },
  );
}

async function readState(target) {
  return target.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const { STORES } = await import("/js/core/config.js");
    const connection = await db.openDatabase();
    const all = (name) => db.requestToPromise(connection.transaction(name, "readonly").objectStore(name).getAll());
    const [closures, sales, items, movements] = await Promise.all([all(STORES.cashClosures), all(STORES.sales), all(STORES.saleItems), all(STORES.cashMovements)]);
    return {
      closures: closures.map((closure) => ({ userId: closure.userId, key: closure.closureKey, cash: closure.efectivoVentas, salesCount: closure.salesCount, start: closure.inicioCaja, withdrawals: closure.retirosCaja })),
      sales: sales.map((sale) => ({ id: sale.id, userId: sale.userId, total: sale.total })),
      itemSaleIds: items.map((item) => item.saleId),
      movementClosed: movements.map((movement) => Boolean(movement.closureId)),
    };
  });
}

async function closeAll(target) {
  return target.evaluate(async () => {
    const auth = await import("/js/core/session/auth.js");
    const cash = await import("/js/cash/cash.js");
    const business = "offline_business_1";
    // The device's session stays signed in from the seeding; a reloaded page only lost its copy.
    auth.setCurrentSessionSnapshot({ authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: business, kioscoId: business, role: "empleador", username: "Lucia" });
    return cash.closeTodayShift({ scope: "all" });
  });
}

const cents = (value) => Math.round(value * 100);

// Each seller: a closure and none of its sales (nor their items), or no closure and all of them.
function assertWholeGroups(state) {
  const closedSellers = new Set(state.closures.map((closure) => closure.userId));
  assert.equal(closedSellers.size, state.closures.length, "one closure per seller");
  for (const seller of SELLERS) {
    const open = state.sales.filter((sale) => sale.userId === seller).length;
    if (closedSellers.has(seller)) {
      assert.equal(open, 0, `${seller}: closed but ${open} sales remain`);
    } else {
      assert.equal(open, SALES_PER_SELLER, `${seller}: not closed but only ${open} sales remain`);
    }
  }
  const openIds = new Set(state.sales.map((sale) => sale.id));
  assert.ok(state.itemSaleIds.every((saleId) => openIds.has(saleId)), "no item outlives its sale");
  assert.equal(new Set(state.closures.map((closure) => closure.key)).size, state.closures.length, "each closure has its own key");
}

function assertCountedOnce(state, soldCents) {
  const closedCents = state.closures.reduce((sum, closure) => sum + cents(closure.cash), 0);
  const openCents = state.sales.reduce((sum, sale) => sum + cents(sale.total), 0);
  assert.equal(closedCents + openCents, soldCents, "every sale of the day counted exactly once");
  const starts = state.closures.reduce((sum, closure) => sum + cents(closure.start), 0);
  assert.ok(starts === 0 || starts === cents(START_CASH), `start cash counted once, not ${starts}`);
}

test("the page reloaded in the middle of a close: whole seller closures only, and the retry counts each sale once", async () => {
  const cutPoints = [];
  // "first": reload as soon as the first closure is visible (between two sellers' writes);
  // the numbers: a fixed delay after the close began.
  for (const cut of ["first", 0, 3, 8, 15, 30]) {
    const sold = await seedDay(page);
    const navigated = page.waitForEvent("load");
    await page.evaluate(async (cutPoint) => {
      const db = await import("/js/core/storage/db.js");
      const cash = await import("/js/cash/cash.js");
      const { STORES } = await import("/js/core/config.js");
      cash.closeTodayShift({ scope: "all" });
      if (cutPoint === "first") {
        const connection = await db.openDatabase();
        const poll = () => {
          const request = connection.transaction(STORES.cashClosures, "readonly").objectStore(STORES.cashClosures).count();
          request.onsuccess = () => (request.result > 0 ? location.reload() : setTimeout(poll, 0));
        };
        poll();
      } else {
        setTimeout(() => location.reload(), cutPoint);
      }
    }, cut);
    await navigated;
    const cutState = await readState(page);
    cutPoints.push(`${cut}:${cutState.closures.length}/${SELLERS.length}`);
    assertWholeGroups(cutState);
    assertCountedOnce(cutState, sold);

    const retried = await closeAll(page);
    const finalState = await readState(page);
    if (cutState.closures.length === SELLERS.length) {
      // The close had finished; only the owner's box may still read open.
      assert.ok(retried.ok === false || finalState.closures.length === SELLERS.length, JSON.stringify(retried));
    } else {
      assert.equal(retried.ok, true, retried.error);
    }
    assertWholeGroups(finalState);
    assert.equal(finalState.sales.length, 0);
    assert.equal(finalState.closures.length, SELLERS.length);
    assertCountedOnce(finalState, sold);
    const withdrawals = finalState.closures.reduce((sum, closure) => sum + cents(closure.withdrawals), 0);
    assert.equal(withdrawals, cents(WITHDRAWAL), "the withdrawal counted once");
    assert.ok(finalState.movementClosed.every(Boolean));
    assert.equal(finalState.closures.reduce((sum, closure) => sum + cents(closure.start), 0), cents(START_CASH));
  }
  console.log(`closures written before the reload (cut:written): ${cutPoints.join(" ")}`);
});

test("two pages close the same cash box at once: one closure", async () => {
  const second = await harness.openPage();
  try {
    const sold = await seedDay(page);
    await second.evaluate(() => import("/js/cash/cash.js"));
    const [a, b] = await Promise.all([closeAll(page), closeAll(second)]);
    const state = await readState(page);
    assert.equal([a, b].filter((result) => result.ok).length, 1, JSON.stringify([a, b]));
    assert.equal([a, b].find((result) => !result.ok).error, "No hay ventas pendientes ni caja activa para cerrar.");
    assert.equal(state.closures.length, SELLERS.length);
    assertWholeGroups(state);
    assertCountedOnce(state, sold);
    assert.equal(state.sales.length, 0);
  } finally {
    await second.close();
  }
});
