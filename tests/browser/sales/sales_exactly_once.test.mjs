// Exactly once, under faults, in Chromium with real IndexedDB and local storage: a charge whose
// page is closed or reloaded at each await (before the cloud call, after the cloud's acceptance,
// during the local write, after it) is finished by the recovery with the sale recorded once
// locally and once in the fake back end, stock lowered once; two pages charging at once keep
// both journal entries; a desktop-offline ticket that dies in its write is all there or none.
//
// The fake sale back end lives here in node (tests/frontend/fakes/firebase/sales_backend.js),
// so it outlives the pages, as the real back end outlives the program; pages reach it through
// a binding that also lets a test end the page at a chosen point.

import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";

import { closePagesAndClearStorage, startBrowserHarness } from "../harness.mjs";
import { createFakeSalesServer } from "../../frontend/fakes/firebase/sales_backend.js";

const OFFLINE_OWNER = {
  authMode: "desktop_offline",
  localOnly: true,
  uid: "owner1",
  userId: "owner1",
  tenantId: "t1",
  kioscoId: "t1",
  role: "empleador",
  displayName: "Lucia",
};
const CLOUD_OWNER = { uid: "o1", userId: "o1", tenantId: "t1", kioscoId: "t1", role: "empleador", displayName: "Dueno" };

const LINES = [
  { saleItemId: "p1", productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 2, price: 100, subtotal: 200, isCustom: false },
  { saleItemId: "p2", productId: "p2", barcode: "0002", name: "Azucar", saleType: "unidad", quantity: 1, price: 50, subtotal: 50, isCustom: false },
];
const CUSTOM_LINE = { saleItemId: "custom_1", productId: "custom_1", barcode: "CUSTOM", name: "Servicio", saleType: "custom", quantity: 1, price: 30, subtotal: 30, isCustom: true };

describe("a charge recorded exactly once under faults", () => {
  let harness;
  let server;
  let plan = null; // { when, how, held }
  let killed = null;

  function kill(page, how) {
    killed = new Promise((resolve) => {
      setTimeout(() => {
        const done = how === "reload" ? page.reload().then(() => undefined) : page.close();
        done.then(resolve, resolve);
      }, 0);
    });
  }

  before(async () => {
    harness = await startBrowserHarness({ fakeCloud: true });
    await harness.context.exposeBinding("__kestrovaSalesServer", async ({ page }, name, data, context) => {
      if (name === "createSale" && plan?.when === "before_cloud") {
        const { how } = plan;
        plan = null;
        kill(page, how);
        return new Promise(() => {});
      }
      if (name === "createSale" && plan?.when === "hold") {
        plan.held.push(page);
        plan.arrived?.();
        return new Promise(() => {});
      }
      let answer;
      try {
        answer = { data: await server.handle(name, data, context) };
      } catch (error) {
        answer = { error: { code: error?.code ?? "internal", message: error?.message ?? "" } };
      }
      if (name === "createSale" && plan?.when === "after_accept") {
        const { how } = plan;
        plan = null;
        kill(page, how);
        return new Promise(() => {});
      }
      return answer;
    });
    await harness.context.exposeBinding("__kestrovaCrash", ({ page }) => {
      const how = plan?.how ?? "close";
      plan = null;
      kill(page, how);
    });
  });
  after(() => harness?.close());

  beforeEach(async () => {
    plan = null;
    killed = null;
    server = createFakeSalesServer();
    server.seed("t1", { codigo: "0001", nombre: "Yerba", stock: 10, precioVenta: 100, precioCompra: 60, syncVersion: 3 });
    server.seed("t1", { codigo: "0002", nombre: "Azucar", stock: 5, precioVenta: 50, precioCompra: 30, syncVersion: 3 });
    await closePagesAndClearStorage(harness);
  });

  // Signs the page in (cloud) or opens the local session, and points its callables at the server.
  async function preparePage(page, mode) {
    await page.evaluate(
      async ({ mode, cloudOwner, offlineOwner }) => {
        const { fakeCloud } = await import("/vendor/firebase/backend.js");
        const { installFakeSalesCloud } = await import("/vendor/firebase/sales_backend.js");
        installFakeSalesCloud({
          forward: async (name, data, context) => {
            const answer = await window.__kestrovaSalesServer(name, data, context);
            if (answer.error) throw answer.error;
            return answer.data;
          },
        });
        const auth = await import("/js/core/session/auth.js");
        if (mode === "cloud") {
          fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleador" } });
          // Through the page's SDK loader: a cloud session exists only once it has loaded.
          const { loadCloudSdk } = await import("/js/core/cloud/cloud_sdk.js");
          const { auth: cloudAuth, config } = await loadCloudSdk();
          await cloudAuth.signInWithEmailAndPassword(config.firebaseAuth, "o1@kiosco.com", "secreto1");
          auth.setCurrentSessionSnapshot(cloudOwner);
        } else {
          const { signInLocally } = await import("/__shared__/local_session.mjs");
          await signInLocally(offlineOwner);
        }
        window.sales = await import("/js/sales/sales.js");
        window.db = await import("/js/core/storage/db.js");
      },
      { mode, cloudOwner: CLOUD_OWNER, offlineOwner: OFFLINE_OWNER },
    );
  }

  async function seedProducts(page, mode) {
    await page.evaluate(async (mode) => {
      const base = mode === "cloud" ? { synced: true, syncVersion: 3 } : { syncScope: "local_only" };
      const rows = [
        { id: "p1", codigo: "0001", nombre: "Yerba", stock: 10, precioVenta: 100, precioCompra: 60 },
        { id: "p2", codigo: "0002", nombre: "Azucar", stock: 5, precioVenta: 50, precioCompra: 30 },
      ].map((row) => ({ ...row, ...base, barcode: row.codigo, name: row.nombre, price: row.precioVenta, providerCost: row.precioCompra, kioscoId: "t1", tenantId: "t1", tipoVenta: "unidad" }));
      await window.db.runLocalWriteTransaction(["products"], (tx) => {
        for (const row of rows) tx.objectStore("products").put(mode === "cloud" ? row : { ...row, name: undefined, price: undefined, providerCost: undefined });
      });
    }, mode);
  }

  async function freshPage(mode, { seed = false } = {}) {
    const page = await harness.openPage("/__test__/blank.html");
    await preparePage(page, mode);
    if (seed) await seedProducts(page, mode);
    return page;
  }

  // Starts a charge in the page without waiting for it (the page may end under it).
  function startCharge(page, lines = LINES, payment = { tipoPago: "efectivo", total: 250 }, options = {}) {
    return page
      .evaluate(({ lines, payment, options }) => window.sales.chargeCompositeSale(lines, payment, options), { lines, payment, options })
      .catch((error) => ({ pageEnded: String(error?.message ?? error) }));
  }

  async function localState(page) {
    return page.evaluate(async () => {
      const all = async (store) => {
        const connection = await window.db.openDatabase();
        return new Promise((resolve, reject) => {
          const request = connection.transaction(store, "readonly").objectStore(store).getAll();
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
      };
      const sales = await all("sales");
      const products = await all("products");
      return {
        saleIds: sales.map((sale) => sale.id).sort(),
        synced: sales.map((sale) => sale.synced),
        items: (await all("saleItems")).length,
        customSales: (await all("customSales")).length,
        stock: Object.fromEntries(products.map((product) => [product.codigo, product.stock])),
        journal: Object.keys(window.sales.readSaleAttemptJournal()).sort(),
      };
    });
  }

  const points = [
    ["before the cloud call, page closed", { when: "before_cloud", how: "close" }],
    ["after the cloud's acceptance, page reloaded", { when: "after_accept", how: "reload" }],
    ["after the cloud's acceptance, page closed", { when: "after_accept", how: "close" }],
    ["during the local write, page closed", { when: "local_write", how: "close" }],
    ["after the local write, before the journal is cleared, page reloaded", { when: "journal_clear", how: "reload" }],
  ];

  for (const [label, point] of points) {
    test(`cloud: ${label}`, async () => {
      const page = await freshPage("cloud", { seed: true });
      if (point.when === "local_write" || point.when === "journal_clear") {
        await page.evaluate((when) => {
          if (when === "local_write") {
            const put = IDBObjectStore.prototype.put;
            IDBObjectStore.prototype.put = function patchedPut(...args) {
              if (this.name === "sales") {
                IDBObjectStore.prototype.put = put;
                // The page dies inside the transaction: nothing of it may remain.
                this.transaction.abort();
                window.__kestrovaCrash();
                throw new DOMException("page ended", "AbortError");
              }
              return put.apply(this, args);
            };
          } else {
            const remove = Storage.prototype.removeItem;
            Storage.prototype.removeItem = function patchedRemove(key) {
              if (String(key).startsWith("tivaran_sale_attempts_v2::")) {
                Storage.prototype.removeItem = remove;
                window.__kestrovaCrash();
                throw new Error("page ended");
              }
              return remove.call(this, key);
            };
          }
        }, point.when);
      }
      plan = { ...point };
      await startCharge(page);
      await killed;

      const next = point.how === "reload" ? page : await harness.openPage("/__test__/blank.html");
      await preparePage(next, "cloud");
      const upload = await next.evaluate(() => window.sales.syncPendingSales());
      assert.equal(upload.ok, true, upload.error);
      // A second recovery finds nothing more to do.
      await next.evaluate(() => window.sales.syncPendingSales());

      const state = await localState(next);
      const cloudSales = server.sales("t1");
      assert.equal(cloudSales.length, 1, "one sale in the back end");
      assert.deepEqual(state.saleIds, [cloudSales[0].idVenta], "the same one sale locally");
      assert.deepEqual(state.synced, [true]);
      assert.equal(state.items, 2);
      assert.deepEqual(state.stock, { "0001": 8, "0002": 4 });
      assert.deepEqual([server.product("t1", "0001").stock, server.product("t1", "0002").stock], [8, 4]);
      assert.deepEqual(state.journal, []);
    });
  }

  test("cloud: two pages charge at once; the journal keeps both entries and both sales are recorded", async () => {
    const first = await freshPage("cloud", { seed: true });
    const second = await freshPage("cloud");
    let arrived;
    const bothArrived = new Promise((resolve) => {
      let count = 0;
      arrived = () => {
        count += 1;
        if (count === 2) resolve();
      };
    });
    plan = { when: "hold", held: [], arrived };
    startCharge(first, [LINES[0]], { tipoPago: "efectivo", total: 200 });
    startCharge(second, [LINES[1]], { tipoPago: "virtual", total: 50 });
    await bothArrived;
    const observer = await freshPage("cloud");
    const journal = await observer.evaluate(async () => {
      for (let tries = 0; tries < 40; tries += 1) {
        const keys = Object.keys(window.sales.readSaleAttemptJournal());
        if (keys.length >= 2) return keys;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return Object.keys(window.sales.readSaleAttemptJournal());
    });
    assert.equal(journal.length, 2);
    // Both pages die while the cloud holds their calls; the recovery finishes both.
    plan = null;
    await first.close();
    await second.close();
    const upload = await observer.evaluate(() => window.sales.syncPendingSales());
    assert.equal(upload.ok, true, upload.error);
    const state = await localState(observer);
    assert.equal(server.sales("t1").length, 2);
    assert.deepEqual(state.saleIds, server.sales("t1").map((sale) => sale.idVenta).sort());
    assert.deepEqual(state.stock, { "0001": 8, "0002": 4 });
    assert.deepEqual(state.journal, []);
  });

  test("desktop-offline: a ticket whose page dies inside its write is all there or none", async () => {
    const page = await freshPage("offline", { seed: true });
    await page.evaluate(() => {
      const put = IDBObjectStore.prototype.put;
      const add = IDBObjectStore.prototype.add;
      IDBObjectStore.prototype.add = function patchedAdd(...args) {
        if (this.name === "customSales") {
          IDBObjectStore.prototype.add = add;
          IDBObjectStore.prototype.put = put;
          this.transaction.abort();
          window.__kestrovaCrash();
          throw new DOMException("page ended", "AbortError");
        }
        return add.apply(this, args);
      };
    });
    plan = { how: "close" };
    await startCharge(page, [...LINES, CUSTOM_LINE], { tipoPago: "efectivo", total: 280 }, { ticketId: "ticket_offline" });
    await killed;
    const next = await freshPage("offline");
    // The desktop-offline panel's start-up upload.
    await next.evaluate(() => window.sales.syncPendingCustomSales({ force: true }));
    const state = await localState(next);
    const none = state.saleIds.length === 0 && state.items === 0 && state.customSales === 0 && state.stock["0001"] === 10 && state.stock["0002"] === 5;
    const all = state.saleIds.length === 1 && state.items === 2 && state.customSales === 1 && state.stock["0001"] === 8 && state.stock["0002"] === 4;
    assert.ok(none || all, JSON.stringify(state));
    assert.deepEqual(state.journal, []);

    // And a charge that goes through records everything once.
    const done = await next.evaluate(
      ({ lines }) => window.sales.chargeCompositeSale(lines, { tipoPago: "efectivo", total: 280 }, { ticketId: "ticket_offline_2" }),
      { lines: [...LINES, CUSTOM_LINE] },
    );
    assert.equal(done.ok, true, done.error);
    const after = await localState(next);
    assert.equal(after.customSales, state.customSales + 1);
    assert.equal(after.stock["0001"], state.stock["0001"] - 2);
  });
});
