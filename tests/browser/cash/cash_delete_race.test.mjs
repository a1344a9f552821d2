// A deletion of an open sale racing a close on another page, in real Chromium IndexedDB: a sale
// the close took is never reported deleted. Each sale carries a total of its own power of two in
// cents, so the cash of every closure names exactly the sales it took; the deletions that
// answered ok and the sales the closures took never meet, and together they are every sale.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { OWNER } from "../../shared/offline_shop.mjs";

const SALES = 12;
const ROUNDS = 6;

let harness;
let closer;
let deleter;
before(async () => {
  harness = await startBrowserHarness();
  closer = await harness.openPage("/__test__/blank.html");
  deleter = await harness.openPage("/__test__/blank.html");
});
after(() => harness?.close());

// A fresh business with the owner's SALES open cash sales r{round}-s{n}, each with one line.
async function seedRound(round) {
  await closer.evaluate(
    async ({ owner, round, count }) => {
      const db = await import("/js/core/storage/db.js");
      const cash = await import("/js/cash/cash.js");
      const { STORES } = await import("/js/core/config.js");
      if (round === 0) {
        const { resetOfflineShop } = await import("/__shared__/offline_shop.mjs");
        await resetOfflineShop(cash, [owner]);
      }
      const now = new Date().toISOString();
      await db.runLocalWriteTransaction([STORES.sales, STORES.saleItems], (tx) => {
        for (let n = 0; n < count; n += 1) {
          const id = `r${round}-s${n}`;
          const total = 2 ** n / 100;
          tx.objectStore(STORES.sales).put({ id, kioscoId: owner.tenantId, userId: "owner1", usuarioUid: "owner1", usuarioNombre: "Lucia", tipoPago: "efectivo", total, pagoEfectivo: total, pagoVirtual: 0, itemsCount: 1, synced: false, cajaCerrada: false, createdAt: now });
          tx.objectStore(STORES.saleItems).put({ id: `i-${id}`, saleId: id, kioscoId: owner.tenantId, productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, unitPrice: total, subtotal: total });
        }
      });
    },
    { owner: OWNER, round, count: SALES },
  );
  if (round === 0) {
    await deleter.evaluate(async (owner) => {
      const { signInLocally } = await import("/__shared__/local_session.mjs");
      await signInLocally(owner);
    }, OWNER);
  }
}

test("a deletion racing closes on another page never answers ok for a sale a closure took", async () => {
  let refusedLate = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    await seedRound(round);
    const ids = Array.from({ length: SALES }, (_, n) => `r${round}-s${n}`);
    // The first half is deleted while the close runs, one after another; the second half once
    // the close has answered, with the rows still on the deleting page's screen.
    const racing = ids.slice(0, SALES / 2);
    const late = ids.slice(SALES / 2);
    const deletions = deleter.evaluate(async (list) => {
      const cash = await import("/js/cash/cash.js");
      const answers = [];
      for (const id of list) {
        answers.push([id, await cash.deleteCashSaleById(id, { synced: false })]);
      }
      return answers;
    }, racing);
    const close = closer.evaluate(async () => {
      const cash = await import("/js/cash/cash.js");
      const result = await cash.closeTodayShift({ scope: "all" });
      return { ok: result.ok, error: result.error };
    });
    const [racingAnswers, closed] = await Promise.all([deletions, close]);
    assert.equal(closed.ok, true, closed.error);
    const lateAnswers = await deleter.evaluate(async (list) => {
      const cash = await import("/js/cash/cash.js");
      return Promise.all(list.map(async (id) => [id, await cash.deleteCashSaleById(id, { synced: false })]));
    }, late);

    const state = await closer.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      const connection = await db.openDatabase();
      const all = (store) => db.requestToPromise(connection.transaction(store).objectStore(store).getAll());
      const closures = await all("cashClosures");
      const audit = await all("offlineAudit");
      return {
        cents: closures.map((closure) => Math.round(Number(closure.efectivoVentas) * 100)),
        open: (await all("sales")).map((sale) => sale.id),
        deletedAudit: audit.filter((entry) => entry.type === "cash_sale_deleted").map((entry) => entry.details.saleId),
      };
    });
    assert.deepEqual(state.open, [], `round ${round}`);
    // This round's closure is the only one whose cash includes its sales (earlier rounds' sales
    // are gone by then): the union of the bits of all closures of this run is what closes took.
    const takenMask = state.cents.reduce((mask, cents) => mask | cents, 0);
    const taken = new Set(ids.filter((_, n) => (takenMask & (2 ** n)) !== 0));
    const answers = [...racingAnswers, ...lateAnswers];
    for (const [id, answer] of answers) {
      if (answer.ok) {
        assert.equal(taken.has(id), false, `round ${round}: ${id} answered deleted but a closure took it`);
        assert.ok(state.deletedAudit.includes(id), `round ${round}: ${id} deleted without its audit entry`);
      } else {
        assert.ok(taken.has(id), `round ${round}: ${id} refused (${answer.error}) yet no closure took it`);
        assert.match(answer.error, /ya no esta en la caja abierta/, `round ${round}: ${id}`);
        assert.equal(state.deletedAudit.includes(id), false, `round ${round}: ${id} refused but audited as deleted`);
      }
    }
    refusedLate += lateAnswers.filter(([, answer]) => !answer.ok).length;
    // Every sale is accounted for once: deleted, or in a closure.
    const deleted = answers.filter(([, answer]) => answer.ok).map(([id]) => id);
    assert.deepEqual([...deleted, ...taken].sort(), [...ids].sort(), `round ${round}`);
    // The closures of the run together hold only sales that were not deleted.
    await closer.evaluate(async () => {
      const db = await import("/js/core/storage/db.js");
      const connection = await db.openDatabase();
      await new Promise((resolve, reject) => {
        const tx = connection.transaction("cashClosures", "readwrite");
        tx.objectStore("cashClosures").clear();
        tx.oncomplete = resolve;
        tx.onabort = () => reject(tx.error);
      });
    });
  }
  // The deletions after each close met sales it took: the race was there to lose.
  assert.ok(refusedLate > 0);
});
