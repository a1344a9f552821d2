// The desktop-offline stock alerts read the products store whole and pick the business's rows:
// the alerts must be exactly those built from the business's index rows, whatever else the
// store holds (other businesses, look-alike ids, rows without a business, marked deletions,
// ties in name that only the key order settles).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { signInLocally } from "../helpers/local_session.mjs";

const TENANT = "7";
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "o1", userId: "o1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia" };

let page;
let metrics;
let db;
let productStore;
let auth;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  metrics = await import("../../../frontend/js/metrics/metrics.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  await deleteDatabase("quelmarDB");
});
after(() => page.uninstall());

const PRODUCTS = [
  // The business's own rows: zero, low, edge of the threshold, odd stock values, name ties.
  { id: "a-01", kioscoId: TENANT, nombre: "Yerba", stock: 0 },
  { id: "a-02", kioscoId: TENANT, nombre: "Leche", stock: 4.9 },
  { id: "a-03", kioscoId: TENANT, nombre: "Pan", stock: 5 },
  { id: "a-04", kioscoId: TENANT, nombre: "Arroz", stock: -2 },
  { id: "a-05", kioscoId: TENANT, nombre: "Fideos", stock: "3" },
  { id: "a-06", kioscoId: TENANT, nombre: "Azucar", stock: "sin dato" },
  { id: "a-07", kioscoId: TENANT, codigo: "77900", stock: null },
  { id: "z-99", kioscoId: TENANT, nombre: "Mate", stock: 1 },
  { id: "b-50", kioscoId: TENANT, nombre: "Mate", stock: 0 },
  { id: "c-10", kioscoId: TENANT, nombre: "Mate", stock: 0 },
  { id: "a-08", kioscoId: TENANT, nombre: "Borrado", stock: 0, pendingDelete: true },
  { id: "a-09", kioscoId: TENANT, nombre: "Galletitas", stock: 1 },
  // Rows that are not the business's, though some look like it.
  { id: "o-01", kioscoId: "other", nombre: "Ajena", stock: 0 },
  { id: "o-02", kioscoId: 7, nombre: "Numero siete", stock: 0 },
  { id: "o-03", kioscoId: ` ${TENANT}`, nombre: "Con espacio", stock: 1 },
  { id: "o-04", kioscoId: [TENANT], nombre: "Lista", stock: 0 },
  { id: "o-05", nombre: "Sin negocio", stock: 0 },
  { id: "o-06", kioscoId: null, nombre: "Negocio nulo", stock: 2 },
  { id: "o-07", kioscoId: "70", nombre: "Setenta", stock: 0 },
];

test("the alerts from the whole store equal those from the business's index rows", async () => {
  await signInLocally(OWNER);
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    for (const product of PRODUCTS) tx.objectStore(STORES.products).put(product);
  });
  const connection = await db.openDatabase();
  const indexRows = await new Promise((resolve, reject) => {
    const request = connection.transaction(STORES.products, "readonly").objectStore(STORES.products).index("byKiosco").getAll(TENANT);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const expected = metrics.buildMetricStockAlerts(indexRows.filter((row) => row.pendingDelete !== true));

  const loaded = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03", forceRecompute: true });
  assert.equal(loaded.ok, true, loaded.error);
  assert.deepEqual(loaded.metric.stockAlerts, expected);
  // The list itself, so an empty or wrong reference cannot pass.
  assert.equal(expected.totalProducts, 11);
  assert.deepEqual(
    expected.zero.map((row) => row.productId),
    ["a-07", "a-04", "a-06", "b-50", "c-10", "a-01"],
  );
  // Equal stock keeps the key order: a-09 before z-99.
  assert.deepEqual(
    expected.low.map((row) => row.productId),
    ["a-09", "z-99", "a-05", "a-02"],
  );

  const refreshed = await metrics.refreshMetricStockAlerts({ periodType: "mensual", periodKey: "2026-03" });
  assert.deepEqual(refreshed.metric.stockAlerts, expected);
});

// A desktop-offline catalogue answers from the stock index, reading only the rows below the
// threshold; the alerts and the product count stay those of the whole catalogue.
const LOCAL_TENANT = "offline_business_9";
const LOCAL_OWNER = { ...OWNER, tenantId: LOCAL_TENANT, kioscoId: LOCAL_TENANT };
const local = (id, fields) => ({ id, kioscoId: LOCAL_TENANT, tenantId: LOCAL_TENANT, syncScope: "local_only", syncState: "not_applicable", ...fields });
const LOCAL_PRODUCTS = [
  local("l-01", { nombre: "Yerba", codigo: "1", stock: 0 }),
  local("l-02", { nombre: "Leche", codigo: "2", stock: 4.9 }),
  local("l-03", { nombre: "Pan", codigo: "3", stock: 5 }),
  local("l-04", { nombre: "Arroz", codigo: "4", stock: -2 }),
  local("l-05", { nombre: "Fideos", codigo: "5", stock: "3" }),
  local("l-06", { nombre: "Azucar", codigo: "6", stock: "sin dato" }),
  local("l-07", { nombre: "Sal", codigo: "7", stock: Infinity }),
  local("l-08", { nombre: "Harina", codigo: "8", stock: 5.5 }),
  local("l-09", { nombre: "Aceite", codigo: "9", stock: 120 }),
  local("l-10", { nombre: "Cafe", codigo: "10", stock: "12" }),
  // Equal whole stock, different fractions: the key order settles the tie, not the stock.
  local("z-20", { nombre: "Te", codigo: "20", stock: 3.2 }),
  local("m-21", { nombre: "Mate", codigo: "21", stock: 3.8 }),
  local("m-22", { nombre: "Mate", codigo: "22", stock: 0 }),
  local("b-23", { nombre: "Mate", codigo: "23", stock: -0.5 }),
  local(24, { nombre: "Numero", codigo: "24", stock: 2 }),
  { id: "x-01", kioscoId: "otro", syncScope: "local_only", nombre: "Ajena", stock: 0 },
];

async function wholeCatalogueAlerts(tenantId) {
  const connection = await db.openDatabase();
  const rows = await new Promise((resolve, reject) => {
    const request = connection.transaction(STORES.products, "readonly").objectStore(STORES.products).index("byKiosco").getAll(tenantId);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  return metrics.buildMetricStockAlerts(rows.filter((row) => row.pendingDelete !== true));
}

test("a desktop-offline catalogue's alerts from the stock index equal those of the whole catalogue", async () => {
  await signInLocally(LOCAL_OWNER);
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    for (const product of LOCAL_PRODUCTS) tx.objectStore(STORES.products).put(product);
  });
  const below = await productStore.getLocalOnlyProductsBelowStock(LOCAL_TENANT, 5);
  assert.equal(below.rowCount, 15);
  // Only the rows that can raise an alert are read: below 5, Infinity and the texts.
  assert.deepEqual(below.rows.map((row) => row.id), [24, "b-23", "l-01", "l-02", "l-04", "l-05", "l-06", "l-07", "l-10", "m-21", "m-22", "z-20"]);

  const expected = await wholeCatalogueAlerts(LOCAL_TENANT);
  assert.equal(expected.totalProducts, 15);
  assert.deepEqual(expected.zero.map((row) => row.productId), ["l-04", "l-06", "b-23", "m-22", "l-07", "l-01"]);
  assert.deepEqual(expected.low.map((row) => row.productId), ["24", "l-05", "m-21", "z-20", "l-02"]);
  assert.deepEqual(await metrics.loadMetricStockAlerts(LOCAL_OWNER), expected);
  const loaded = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03", forceRecompute: true });
  assert.deepEqual(loaded.metric.stockAlerts, expected);

  // Rows the index cannot answer for send the read back to the whole catalogue, same result.
  for (const odd of [local("l-30", { nombre: "Sin stock cargado", codigo: "30" }), { id: "l-31", kioscoId: LOCAL_TENANT, nombre: "Fila de nube", stock: 9, pendingDelete: true }, local("", { nombre: "", codigo: "", stock: 50 })]) {
    await db.runLocalWriteTransaction([STORES.products], (tx) => tx.objectStore(STORES.products).put(odd));
    assert.equal(await productStore.getLocalOnlyProductsBelowStock(LOCAL_TENANT, 5), null, JSON.stringify(odd));
    assert.deepEqual(await metrics.loadMetricStockAlerts(LOCAL_OWNER), await wholeCatalogueAlerts(LOCAL_TENANT));
    await db.runLocalWriteTransaction([STORES.products], (tx) => tx.objectStore(STORES.products).delete(odd.id));
  }
});

// A device of one business: the store holds only the business's local-only rows, and the count
// of the store stands for the business's. A row of another business, or one of the business's
// the index cannot hold, must still be told apart.
test("a store of one business's catalogue counts it whole; another business's row or a row outside the index still counts right", async () => {
  await deleteDatabase("quelmarDB");
  await signInLocally(LOCAL_OWNER);
  const own = LOCAL_PRODUCTS.filter((product) => product.kioscoId === LOCAL_TENANT);
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    for (const product of own) tx.objectStore(STORES.products).put(product);
  });
  const expected = await wholeCatalogueAlerts(LOCAL_TENANT);
  const cases = [
    ["only the business's rows", null, 15],
    ["a row of another business", { id: "x-02", kioscoId: "otro", syncScope: "local_only", nombre: "Ajena", stock: 0 }, 15],
    ["a row of another business with the same id shape", { id: "l-99", kioscoId: `${LOCAL_TENANT} `, syncScope: "local_only", nombre: "Casi", stock: 1 }, 15],
    ["a business row without a stock", local("l-40", { nombre: "Sin stock", codigo: "40" }), null],
    ["a business row that is not local-only", { ...local("l-41", { nombre: "Nube", codigo: "41", stock: 1 }), syncScope: "cloud" }, null],
  ];
  for (const [label, extra, rowCount] of cases) {
    if (extra) await db.runLocalWriteTransaction([STORES.products], (tx) => tx.objectStore(STORES.products).put(extra));
    const below = await productStore.getLocalOnlyProductsBelowStock(LOCAL_TENANT, 5);
    if (rowCount === null) {
      assert.equal(below, null, label);
    } else {
      assert.equal(below.rowCount, rowCount, label);
      assert.deepEqual(below.rows.map((row) => row.id), [24, "b-23", "l-01", "l-02", "l-04", "l-05", "l-06", "l-07", "l-10", "m-21", "m-22", "z-20"], label);
    }
    assert.deepEqual(await metrics.loadMetricStockAlerts(LOCAL_OWNER), await wholeCatalogueAlerts(LOCAL_TENANT), label);
    if (extra) await db.runLocalWriteTransaction([STORES.products], (tx) => tx.objectStore(STORES.products).delete(extra.id));
  }
  assert.deepEqual(await metrics.loadMetricStockAlerts(LOCAL_OWNER), expected);
});

// The alerts are kept as a summary beside the products' write stamp. A sale and a product edit
// bring it along in their own transaction, so the next snapshot reads no product at all; any
// other product write (an import, a restore, a raw write) leaves it stale and the next read
// builds it again. Whatever came before, the alerts must be the whole catalogue's.
async function readingProducts(body) {
  const counted = [
    [globalThis.IDBObjectStore.prototype, (target) => target.name],
    [globalThis.IDBIndex.prototype, (target) => target.objectStore.name],
  ];
  const saved = [];
  let reads = 0;
  for (const [proto, storeOf] of counted) {
    for (const method of ["get", "getAll", "getAllKeys", "count", "openCursor", "openKeyCursor"]) {
      const real = proto[method];
      saved.push([proto, method, real]);
      proto[method] = function counting(...args) {
        if (storeOf(this) === STORES.products) reads += 1;
        return real.apply(this, args);
      };
    }
  }
  try {
    return { result: await body(), reads };
  } finally {
    for (const [proto, method, real] of saved) proto[method] = real;
  }
}

test("the kept stock alert summary reads no product after sales and edits, and equals the whole catalogue after every kind of product write", async () => {
  await deleteDatabase("quelmarDB");
  await signInLocally(LOCAL_OWNER);
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  const sales = await import("../../../frontend/js/sales/sales.js");
  const summary = await import("../../../frontend/js/products/stock_alert_summary.js");
  const cash = await import("../../../frontend/js/cash/cash.js");
  const fiado = await import("../../../frontend/js/fiado/fiado_local_repository.js");
  const productDeletion = await import("../../../frontend/js/products/product_deletion.js");
  const sellable = (product) => ({ ...product, barcode: product.codigo, tipoVenta: "unidad", precioVenta: 100, precioCompra: 60 });
  const own = LOCAL_PRODUCTS.filter((product) => product.kioscoId === LOCAL_TENANT && typeof product.id === "string").map(sellable);
  own.push(sellable(local("s-01", { nombre: "Galletitas", codigo: "30", stock: 6 })));
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    for (const product of [...own, LOCAL_PRODUCTS.at(-1)]) tx.objectStore(STORES.products).put(product);
  });
  const line = (productId, quantity) => ({ saleItemId: productId, productId, barcode: productId, name: productId, saleType: "unidad", quantity, price: 100, subtotal: 100 * quantity, isCustom: false });
  const sold = [];
  const sell = async (lines) => {
    const answer = await sales.chargeCompositeSale(lines, { tipoPago: "efectivo", pagoEfectivo: 100000, pagoVirtual: 0, total: lines.reduce((sum, item) => sum + item.subtotal, 0) });
    assert.equal(answer.ok, true, answer.error);
    sold.push(answer.saleId);
  };
  const answersOk = async (answer) => assert.equal((await answer).ok, true);
  const fromSummary = async (label) => {
    const whole = await wholeCatalogueAlerts(LOCAL_TENANT);
    const { result, reads } = await readingProducts(() => metrics.loadMetricStockAlerts(LOCAL_OWNER));
    assert.deepEqual(result, whole, label);
    assert.equal(reads, 0, `${label}: no product read`);
    return whole;
  };
  const rebuilt = async (label) => {
    assert.deepEqual(await metrics.loadMetricStockAlerts(LOCAL_OWNER), await wholeCatalogueAlerts(LOCAL_TENANT), `${label}: built again`);
    return fromSummary(label);
  };
  let previous = await rebuilt("first read");
  assert.equal(previous.totalProducts, 15);

  const otherPage = await secondPageDatabase();
  // [label, change, kept along]: a change that keeps the summary along is read back at once.
  const changes = [
    ["a sale into the low list and another to a fraction of a unit", () => sell([line("s-01", 1), line("l-02", 4), line("s-01", 1)]), true],
    ["a product edit out of the zero list", async () => productStore.putProduct({ ...(await productStore.getProductById("l-01")), stock: 40 }), true],
    ["a renamed low product", async () => productStore.putProduct({ ...(await productStore.getProductById("z-20")), nombre: "Te verde" }), true],
    ["a new product below the threshold", () => productStore.putProduct(sellable(local("l-50", { nombre: "Nuevo", codigo: "50", stock: 1 }))), true],
    ["a product deleted", () => productStore.deleteProductById("l-04"), true],
    ["a sale taken back from the cash, its stock given back", () => answersOk(cash.deleteCashSaleById(sold[0], { synced: false })), true],
    [
      "a credit sale",
      async () => {
        await fiado.saveLocalFiadoClient({ id: "cli_1", businessId: LOCAL_TENANT, nombre: "Norte" });
        const credit = await fiado.createLocalFiadoSaleAtomic({ session: LOCAL_OWNER, clientId: "cli_1", ticketId: "F-1", cartItems: [{ productId: "l-10", quantity: 9 }] });
        assert.equal(credit.total, 900);
      },
      true,
    ],
    ["a product deleted from the stock screen", () => answersOk(productDeletion.deleteProduct("l-06")), true],
    ["a product edit from another page's connection", async () => otherPage.putProduct({ ...(await productStore.getProductById("l-09")), stock: 2 }), true],
    ["a catalogue import", () => productStore.upsertDesktopOfflineProducts([sellable(local("l-51", { nombre: "Importado", codigo: "51", stock: 0 })), { ...own[8], stock: 3 }]), false],
    ["a product written raw", () => db.runLocalWriteTransaction([STORES.products], (tx) => tx.objectStore(STORES.products).put(sellable(local("l-52", { nombre: "Crudo", codigo: "52", stock: 2 })))), false],
    [
      "a restore of the catalogue",
      () =>
        db.replaceLocalDatabaseStores(
          { products: own.slice(0, 6).map((product) => ({ ...product, stock: 4 })) },
          { productBusinessId: LOCAL_TENANT, businessId: LOCAL_TENANT },
        ),
      false,
    ],
    ["a sale after the restore", () => sell([line("l-03", 1)]), true],
    [
      // Told of two products it read, then of one it did not, while it still brings the
      // summary along for the second.
      "a followed write that names a product it did not read first",
      () =>
        db.runLocalWriteTransaction([STORES.products], async (tx) => {
          const stock = summary.followProductStock(tx);
          const store = tx.objectStore(STORES.products);
          const write = (row, fields) => {
            store.put({ ...row, ...fields });
            stock.put({ ...row, ...fields });
          };
          const [same, emptied] = await Promise.all([db.requestToPromise(store.get("l-05")), db.requestToPromise(store.get("l-03"))]);
          stock.seen(same.id, same);
          stock.seen(emptied.id, emptied);
          write(same, { nombre: same.nombre });
          write(emptied, { stock: 0 });
          write(await db.requestToPromise(store.get("l-02")), { stock: 1 });
        }),
      false,
    ],
  ];
  for (const [label, change, keptAlong] of changes) {
    await change();
    const now = keptAlong ? await fromSummary(label) : await rebuilt(label);
    assert.notDeepEqual(now, previous, `${label} changes the alerts`);
    previous = now;
  }

  // A sale refused after its first line was written takes the summary's change back with it.
  const refused = await sales.chargeCompositeSale([line("l-05", 1), line("l-02", 99)], { tipoPago: "efectivo", pagoEfectivo: 10000, pagoVirtual: 0, total: 10000 });
  assert.equal(refused.ok, false);
  assert.deepEqual(await fromSummary("after a refused sale"), previous);

  const loaded = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03", forceRecompute: true });
  assert.deepEqual(loaded.metric.stockAlerts, previous);
  await otherPage.close();
});

// Another page of the program: the same modules loaded again, with their own connection to the
// same database.
async function secondPageDatabase() {
  const { cpSync, mkdtempSync, rmSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const path = await import("node:path");
  const { fileURLToPath, pathToFileURL } = await import("node:url");
  const copy = mkdtempSync(path.join(tmpdir(), "kestrova-second-page-"));
  cpSync(fileURLToPath(new URL("../../../frontend/js", import.meta.url)), path.join(copy, "js"), { recursive: true });
  const second = await import(pathToFileURL(path.join(copy, "js/core/storage/db.js")).href);
  const secondProducts = await import(pathToFileURL(path.join(copy, "js/products/product_store.js")).href);
  const connection = await second.openDatabase();
  assert.notEqual(connection, await db.openDatabase());
  return {
    putProduct: secondProducts.putProduct,
    close: () => {
      connection.close();
      rmSync(copy, { recursive: true, force: true });
    },
  };
}
