// The product synchronisation under faults, in Chromium with real IndexedDB and Web Locks: the
// page closed during each phase of a full synchronisation (copying snapshot pages, replaying,
// classifying and promoting, rebuilding the mirror) leaves a complete catalogue, wholly the old
// generation or wholly the new one, and the next synchronisation finishes; two pages starting
// together run one attempt under the lock; a lease whose holder died is taken over once it
// expires; an edit made while a synchronisation runs stays and stays pending.
//
// The fake back end (product documents and the product feed) lives here in node, so it outlives
// the pages as the real back end outlives the program; pages reach it through a binding that
// also lets a test close the page at a chosen point.

import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";

import { closePagesAndClearStorage, startBrowserHarness } from "../harness.mjs";
import { fakeCloud } from "../../frontend/fakes/firebase/backend.js";
import { installFakeProductCloud } from "../../frontend/fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../../frontend/fakes/firebase/product_feed_backend.js";

const T = "t1";
const COUNT = 300;

function code(i) {
  return `P${String(i).padStart(5, "0")}`;
}

describe("product synchronisation under faults", () => {
  let harness;
  let cloud;
  let feed;
  let token;
  let plan = null; // { when(name, data) -> boolean } closes the page when it answers true
  let hold = null; // { arrived, release } keeps prepareProductSync waiting

  function closeSoon(page) {
    setTimeout(() => page.close().catch(() => {}), 0);
  }

  before(async () => {
    harness = await startBrowserHarness();
    await harness.context.exposeBinding("__kestrovaFeed", async ({ page }, name, data) => {
      if (plan?.when(name, data)) {
        plan = null;
        closeSoon(page);
        return new Promise(() => {});
      }
      if (name === "prepareProductSync" && hold) {
        const current = hold;
        hold = null;
        current.arrived();
        await current.released;
      }
      try {
        return { data: await fakeCloud.functions.invokeCallable(name, data, { token }) };
      } catch (error) {
        return { error: { code: error?.code ?? "internal", message: error?.message ?? "", details: error?.details } };
      }
    });
    await harness.context.exposeBinding("__kestrovaStatus", async ({ page }, event) => {
      if (plan?.when("status", event)) {
        plan = null;
        closeSoon(page);
      }
    });
  });
  after(() => harness?.close());

  beforeEach(async () => {
    plan = null;
    hold = null;
    fakeCloud.reset();
    cloud = installFakeProductCloud();
    feed = installFakeProductFeed();
    fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: T, role: "empleador" } });
    token = fakeCloud.auth.issueToken("o1");
    for (let i = 0; i < COUNT; i += 1) {
      cloud.seed(T, { codigo: code(i), nombre: `v1 ${code(i)}`, stock: 10, precioVenta: 100, syncVersion: 1 });
    }
    await closePagesAndClearStorage(harness, { localStorage: false });
  });

  async function openSyncPage() {
    const page = await harness.openPage("/__test__/blank.html");
    await page.evaluate(async () => {
      const sync = await import("/js/product_sync/product_generational_sync.js");
      const repo = await import("/js/catalog/product_catalog_repository.js");
      const db = await import("/js/core/storage/db.js");
      const productStore = await import("/js/products/product_store.js");
      const call = (name) => async (payload) => {
        const answer = await window.__kestrovaFeed(name, payload);
        if (answer.error) {
          throw Object.assign(new Error(answer.error.message), answer.error);
        }
        return { data: answer.data };
      };
      window.runSync = (options = {}) =>
        sync.runProductGenerationalSync({
          tenantId: "t1",
          callPrepareProductSync: call("prepareProductSync"),
          callSyncProductsFromAudit: call("syncProductsFromAudit"),
          callBeginProductFullSync: call("beginProductFullSync"),
          pageSize: 100,
          onStatus: (event) => window.__kestrovaStatus(event),
          ...options,
        });
      window.readState = async () => {
        const all = async (store) => {
          const connection = await db.openDatabase();
          return new Promise((resolve, reject) => {
            const request = connection.transaction(store, "readonly").objectStore(store).getAll();
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
          });
        };
        const catalog = await new repo.ProductCatalogRepository({ tenantId: "t1" }).list();
        const mirror = (await all("products")).filter((row) => row.kioscoId === "t1");
        const meta = await repo.getProductSyncMeta("t1");
        const names = (rows) => rows.map((row) => `${row.codigo}|${row.nombre}|${row.synced}`).sort();
        return { catalog: names(catalog), mirror: names(mirror), mode: meta.repositoryMode, mirrorStatus: meta.mirrorStatus };
      };
      window.repo = repo;
      window.db = db;
      window.productStore = productStore;
    });
    return page;
  }

  // Polls until the lease of a closed page has expired (short lease times keep this brief).
  async function waitForLeaseExpiry(page) {
    const deadline = Date.now() + 60000;
    for (;;) {
      const expired = await page.evaluate(async () => {
        const connection = await window.db.openDatabase();
        const [lease] = await new Promise((resolve, reject) => {
          const request = connection.transaction("productSyncLeases", "readonly").objectStore("productSyncLeases").getAll();
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
        return !lease || lease.state !== "held" || lease.expiresAtLocal <= Date.now();
      });
      if (expired) {
        return;
      }
      assert.ok(Date.now() < deadline, "the lease never expired");
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }

  // Every product of one version: "v1" (old), else all of the new one.
  function assertWhole(rows, label) {
    assert.equal(rows.length, COUNT, `${label}: ${rows.length} products`);
    const tags = new Set(rows.map((row) => row.split("|")[1].split(" ")[0]));
    assert.equal(tags.size, 1, `${label} mixes ${[...tags].join(", ")}`);
    return [...tags][0];
  }

  function renameAll(tag, version) {
    for (let i = 0; i < COUNT; i += 1) {
      cloud.seed(T, { codigo: code(i), nombre: `${tag} ${code(i)}`, stock: 10, precioVenta: 100, syncVersion: version });
    }
  }

  const phases = [
    ["copying snapshot pages", (name, data) => name === "beginProductFullSync" && Boolean(data.pageToken)],
    ["replaying", (name, data) => name === "beginProductFullSync" && Boolean(data.replayToken)],
    ["classifying and promoting", (name, event) => name === "status" && event.phase === "classifying"],
    ["rebuilding the mirror", (name, event) => name === "status" && event.phase === "mirror"],
  ];

  for (const [label, when] of phases) {
    test(`page closed while ${label}: the catalogue stays whole, old or new, and the next synchronisation ends it`, async () => {
      const first = await openSyncPage();
      const initial = await first.evaluate(() => window.runSync());
      assert.equal(initial.ok, true, JSON.stringify(initial));
      assert.equal(assertWhole((await first.evaluate(() => window.readState())).catalog, "first"), "v1");

      renameAll("v2", 2);
      let touched = false;
      feed.onPage = (name, data) => {
        // A change during the snapshot makes the back end send a replay.
        if (name === "beginProductFullSync" && data.pageToken && !touched) {
          touched = true;
          cloud.seed(T, { codigo: code(0), nombre: `v2 ${code(0)}`, stock: 3, precioVenta: 100, syncVersion: 3 });
        }
      };
      plan = { when };
      const ended = await first
        .evaluate(() => window.runSync({ requestedMode: "force_full_user", leaseMs: 10000 }))
        .catch((error) => ({ pageEnded: String(error) }));
      assert.ok(ended.pageEnded, `the page was to close: ${JSON.stringify(ended).slice(0, 200)}`);

      const second = await openSyncPage();
      const state = await second.evaluate(() => window.readState());
      await waitForLeaseExpiry(second);
      const tag = assertWhole(state.catalog, "catalogue after the close");
      assertWhole(state.mirror, "mirror after the close");
      if (label === "copying snapshot pages" || label === "replaying") {
        assert.equal(tag, "v1");
      }
      // The next synchronisation clears what was left and brings the new catalogue.
      const next = await second.evaluate(() => window.runSync());
      assert.equal(next.ok, true, JSON.stringify(next));
      const finished = await second.evaluate(() => window.readState());
      assert.equal(assertWhole(finished.catalog, "catalogue after the next"), "v2");
      assert.equal(assertWhole(finished.mirror, "mirror after the next"), "v2");
      assert.equal(finished.mirrorStatus, "ready");
    });
  }

  test("two pages start together: one runs under the lock and lease, the other is refused at once", async () => {
    const a = await openSyncPage();
    const b = await openSyncPage();
    let arrived;
    const waiting = new Promise((resolve) => {
      arrived = resolve;
    });
    let release;
    hold = { arrived, released: new Promise((resolve) => (release = resolve)) };
    const running = a.evaluate(() => window.runSync());
    await waiting;
    const refused = await b.evaluate(() => window.runSync());
    assert.deepEqual([refused.ok, refused.blocked, refused.reason], [false, true, "navigator_lock_unavailable"]);
    release();
    const done = await running;
    assert.equal(done.ok, true, done.error);
    assert.equal(feed.callsOf("prepareProductSync").length, 1);
  });

  test("a lease whose holder died is taken over after it expires", async () => {
    const a = await openSyncPage();
    let arrived;
    const waiting = new Promise((resolve) => {
      arrived = resolve;
    });
    hold = { arrived, released: new Promise(() => {}) };
    a.evaluate(() => window.runSync({ leaseMs: 10000 })).catch(() => {});
    await waiting;
    await a.close();
    const b = await openSyncPage();
    // The Web Lock went with the page; the lease record stays until it expires.
    const refused = await b.evaluate(() => window.runSync());
    assert.deepEqual([refused.blocked, refused.reason], [true, "product_sync_lease_held"]);
    await waitForLeaseExpiry(b);
    const taken = await b.evaluate(() => window.runSync());
    assert.equal(taken.ok, true, JSON.stringify(taken));
    assert.equal(assertWhole((await b.evaluate(() => window.readState())).catalog, "after takeover"), "v1");
  });

  test("an edit made while a synchronisation runs stays in the catalogue and in the journal", async () => {
    const a = await openSyncPage();
    assert.equal((await a.evaluate(() => window.runSync())).ok, true);
    renameAll("v2", 2);
    const b = await openSyncPage();
    feed.onPage = async (name, data) => {
      if (name === "beginProductFullSync" && data.pageToken === "snap:100") {
        await b.evaluate(async () => {
          const rows = await window.productStore.getProductsByKiosco("t1");
          const row = rows.find((product) => product.codigo === "P00007");
          await window.productStore.putProduct({
            ...row,
            nombre: "mine P00007",
            synced: false,
            pendingSyncOperation: { operationId: "op-edit-7", operationType: "update", baseRemoteVersion: 1, createdAt: Date.now() },
          });
        });
      }
    };
    const done = await a.evaluate(() => window.runSync({ requestedMode: "force_full_user" }));
    assert.equal(done.ok, true, done.error);
    const state = await a.evaluate(() => window.readState());
    assert.ok(state.catalog.includes("P00007|mine P00007|false"), "the edit is in the catalogue");
    assert.ok(state.mirror.includes("P00007|mine P00007|false"), "the edit is in the mirror");
    const pending = await a.evaluate(() => window.repo.countEffectiveProductPendingOperations("t1"));
    assert.equal(pending, 1);
  });
});
