// The product service in both runtime modes: creating, correcting and editing products with the
// money and permission rules, the catalogue reads, deletion with its pending-sales guard and
// version conflicts, and restore; on a real (fake-indexeddb) database and the fake cloud with its
// product callables.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { CALL_INTERRUPTIONS, interruptNextCall } from "../fakes/firebase/call_interruptions.js";

let page;
let products;
let db;
let productStore;
let auth;
let state;
let config;
let cloud;
let online;

const CATEGORIES = ["Almacen", "Bebidas", "Golosinas"];

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  globalThis.dispatchEvent = page.window.dispatchEvent.bind(page.window);
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  Object.defineProperty(globalThis, "navigator", { value: page.window.navigator, configurable: true, writable: true });
  products = await import("../../../frontend/js/products/products.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  state = await import("../../../frontend/js/panel/panel_state.js");
  config = await import("../../../frontend/js/core/config.js");
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  cloud = installFakeProductCloud();
  setOnline(true);
  auth.setCurrentSessionSnapshot(null);
  state.panelState.currentBusinessCategories = [...CATEGORIES];
  products.registerPendingSalesUploader(null);
  await deleteDatabase("quelmarDB");
});

function setOnline(value) {
  online = value;
  fakeCloud.setOnline(value);
}

async function offlineSession({ role = "empleador", userId = "u1", ...permissions } = {}) {
  fakeCloud.auth.signOutEverywhere();
  await signInLocally({
    authMode: "desktop_offline",
    localOnly: true,
    uid: userId,
    userId,
    tenantId: "b1",
    kioscoId: "b1",
    role,
    displayName: role === "empleador" ? "Dueno" : "Ana",
    ...permissions,
  });
}

function cloudSession({ role = "empleador", uid = "o1", ...permissions } = {}) {
  fakeCloud.auth.addUser({ uid, email: `${uid}@kiosco.com`, password: "secreto1", claims: { tenantId: "t1", role } });
  fakeCloud.auth.signInEverywhere(uid);
  auth.setCurrentSessionSnapshot({
    uid,
    userId: uid,
    tenantId: "t1",
    kioscoId: "t1",
    role,
    displayName: role === "empleador" ? "Dueno" : "Ana",
    ...permissions,
  });
}

const FORM = { barcode: "0001234", name: "Café Molido", category: "Almacen", price: "1500", providerCost: "900", stock: "10", saleType: "unidad" };

async function create(overrides = {}) {
  return products.createProduct({ ...FORM, ...overrides });
}

async function stored(code, tenant) {
  return productStore.getProductByKioscoAndBarcode(tenant, code);
}

function pendingRows() {
  return readStore(config.STORES.productPendingOperations);
}

async function readStore(name) {
  const connection = await db.openDatabase();
  return new Promise((resolve, reject) => {
    const request = connection.transaction(name, "readonly").objectStore(name).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// A product the cloud holds at `syncVersion`, mirrored locally as synced.
async function seedCloudProduct(code, fields = {}) {
  const document = cloud.seed("t1", { nombre: `Producto ${code}`, categoria: "Almacen", precioVenta: 100, precioCompra: 50, stock: 5, syncVersion: 3, ...fields, codigo: code });
  const row = products.normalizeProduct({ ...document, id: `id-${code}`, tenantId: "t1", kioscoId: "t1", synced: true });
  await productStore.putProduct(row);
  return row;
}

async function addUnsyncedSale({ id, userId, code }) {
  await db.putRecord(config.STORES.sales, { id, kioscoId: "t1", userId, synced: false, createdAt: Date.now() });
  await db.putRecord(config.STORES.saleItems, { id: `${id}-1`, saleId: id, kioscoId: "t1", barcode: code, quantity: 1 });
}

// ---------------------------------------------------------------------------------------------
// Money, checks and forms.

test("create: the checks in order, money compared in whole cents, codes kept as text", async () => {
  await offlineSession();
  const cases = [
    [{ name: "  " }, "Completa nombre del producto."],
    [{ category: "Ferreteria" }, "Debes seleccionar una categoria valida."],
    [{ price: "" }, "Precio y stock deben ser validos."],
    [{ stock: "-1" }, "Precio y stock deben ser validos."],
    [{ saleType: "gramos", gramsPerUnit: "0" }, "Gramos por unidad invalido."],
    [{ providerCost: "" }, "Debes cargar un valor de proveedor valido."],
    [{ providerCost: "-2" }, "Debes cargar un valor de proveedor valido. Escribilo como 1500, 1500,50 o 1.500,50."],
    [{ price: "10", providerCost: "10.01" }, "El precio de compra no puede ser mayor al precio de venta."],
    [{ price: "10,10", providerCost: "10.11" }, "El precio de compra no puede ser mayor al precio de venta."],
    [{ barcode: "  " }, "Ingresa un codigo de barras o activa el modo sin codigo."],
  ];
  for (const [overrides, error] of cases) {
    assert.deepEqual(await create(overrides), { ok: false, error }, JSON.stringify(overrides));
  }
  // Equal prices are accepted, also when their floating sums differ in the last bit.
  const equal = await create({ barcode: "1", price: 0.3, providerCost: 0.1 + 0.2 });
  assert.equal(equal.ok, true, equal.error);
  const comma = await create({ barcode: "2", price: "10,10", providerCost: "10.1" });
  assert.equal(comma.ok, true, comma.error);
  assert.equal(comma.product.precioVenta, 10.1);

  const zeros = await create({ barcode: " 0001234 " });
  assert.equal(zeros.ok, true, zeros.error);
  assert.equal(zeros.product.codigo, "0001234");
  assert.deepEqual(await create(), { ok: false, error: "Ese codigo de barras ya existe." });
});

test("create offline: the stored row is the local-only form, the answer its read form", async () => {
  await offlineSession();
  const answer = await create({ barcode: "1234567890_SINCODIGO", saleType: "gramos", gramsPerUnit: "500.7", price: 1000.005 });
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.localOnly, true);
  assert.equal(answer.message, "Producto guardado localmente.");
  assert.equal(answer.product.name, "Café Molido");
  assert.equal(answer.product.saleType, "gramos");
  assert.equal(answer.product.tieneCodigoBarras, false);
  const raw = (await readStore(config.STORES.products))[0];
  assert.equal(raw.syncScope, "local_only");
  assert.equal(raw.gramosPorUnidad, 500);
  assert.equal(raw.precioVenta, 1000);
  for (const alias of ["name", "price", "synced", "syncVersion", "pendingSyncOperation"]) {
    assert.equal(alias in raw, false, alias);
  }
  assert.deepEqual(await pendingRows(), []);
  assert.equal((await create({ barcode: "int-77" })).product.tieneCodigoBarras, false);
});

test("prices and costs typed the Argentine way are thousands, in the form and in the detail edit; unclear groups are refused", async () => {
  await offlineSession();
  // [price typed, cost typed, stored price, stored cost]
  const read = [
    ["2.300", "1.500", 2300, 1500],
    ["1.234.567", "999.999", 1234567, 999999],
    ["1.500,50", "1.200,25", 1500.5, 1200.25],
    ["2300,5", "1500.25", 2300.5, 1500.25],
  ];
  for (const [index, [price, providerCost, storedPrice, storedCost]] of read.entries()) {
    const answer = await create({ barcode: `ar${index}`, price, providerCost });
    assert.equal(answer.ok, true, `${price}: ${answer.error}`);
    assert.equal(answer.message, "Producto guardado localmente.");
    const row = await stored(`ar${index}`, "b1");
    assert.deepEqual([row.precioVenta, row.precioCompra], [storedPrice, storedCost], price);
  }
  // A text that reads as no amount, a signed one too, is refused with how an amount is written.
  for (const [price, error] of [["1.500,5", "Precio y stock deben ser validos. Escribilo como 1500, 1500,50 o 1.500,50."], ["2,300", "Precio y stock deben ser validos. Escribilo como 1500, 1500,50 o 1.500,50."], ["-5", "Precio y stock deben ser validos. Escribilo como 1500, 1500,50 o 1.500,50."]]) {
    assert.deepEqual(await create({ barcode: "unclear", price }), { ok: false, error }, price);
  }
  assert.deepEqual(await create({ barcode: "unclear", price: "2300", providerCost: "1,500" }), { ok: false, error: "Debes cargar un valor de proveedor valido. Escribilo como 1500, 1500,50 o 1.500,50." });

  const row = await stored("ar0", "b1");
  const edit = { name: "Café Molido", category: "Almacen", stock: "10", saleType: "unidad" };
  const edited = await products.updateProductDetails(row.id, { ...edit, price: "3.100", providerCost: "2.050,50" });
  assert.equal(edited.ok, true, edited.error);
  const after = await stored("ar0", "b1");
  assert.deepEqual([after.precioVenta, after.precioCompra], [3100, 2050.5]);
  assert.deepEqual(await products.updateProductDetails(row.id, { ...edit, price: "3,100", providerCost: "10" }), { ok: false, error: "Precio de venta invalido. Escribilo como 1500, 1500,50 o 1.500,50." });
  assert.deepEqual(await products.updateProductDetails(row.id, { ...edit, price: "3100", providerCost: "2.050,5" }), { ok: false, error: "Precio de compra invalido. Escribilo como 1500, 1500,50 o 1.500,50." });
});

test("create: no session asks to sign in; an employee without the right is refused", async () => {
  assert.deepEqual(await create(), { ok: false, error: "Sesion expirada. Inicia sesion nuevamente.", requiresLogin: true });
  await offlineSession({ role: "empleado" });
  assert.deepEqual(await create(), { ok: false, error: "No tienes permisos para crear productos." });
  await offlineSession({ role: "empleado", canCreateProducts: true });
  assert.equal((await create()).ok, true);
});

test("create in the cloud: confirmed first; without network kept pending; a conflict stays marked", async () => {
  cloudSession();
  const online1 = await create({ barcode: "0007" });
  assert.equal(online1.ok, true, online1.error);
  assert.equal(online1.message, "Producto creado en cloud y guardado localmente.");
  const [call] = fakeCloud.functions.calls("syncProducts");
  assert.equal(call.data.protocolVersion, 2);
  assert.equal(call.data.products[0].operationType, "create");
  assert.equal(call.data.products[0].baseRemoteVersion, 0);
  assert.equal(cloud.get("t1", "0007").nombre, "Café Molido");
  const row = await stored("0007", "t1");
  assert.equal(row.synced, true);
  assert.equal(row.syncVersion, 1);
  assert.equal(row.pendingSyncOperation, null);

  setOnline(false);
  const kept = await create({ barcode: "0008" });
  assert.equal(kept.ok, true, kept.error);
  assert.equal(kept.message, "Producto guardado en local por falta de sync online. Pendientes: 1.");
  const pending = await stored("0008", "t1");
  assert.equal(pending.synced, false);
  assert.equal(pending.pendingSyncOperation.operationType, "create");
  const [row8] = (await pendingRows()).filter((r) => r.productCode === "0008");
  assert.equal(row8.status, "local_pending");
  assert.equal(row8.operationId, pending.pendingSyncOperation.operationId);

  setOnline(true);
  cloud.scriptNext("syncProducts", { status: "conflict", reason: "remote_version_mismatch", remoteVersion: 4 });
  const refused = await create({ barcode: "0009" });
  assert.equal(refused.ok, false);
  assert.equal(refused.conflict, true);
  assert.equal(refused.error, "El producto cambio en cloud. El cambio local quedo guardado para resolver el conflicto.");
  const conflicted = await stored("0009", "t1");
  assert.equal(conflicted.syncConflict.remoteVersion, 4);
  assert.equal((await pendingRows()).find((r) => r.productCode === "0009").status, "conflict");

  cloud.scriptNext("syncProducts", { status: "rejected", reason: "invalid" });
  const rejected = await create({ barcode: "0010" });
  assert.equal(rejected.error, "Cloud no confirmo el cambio del producto.");
  cloud.scriptNext("syncProducts", { throw: { code: "permission-denied", message: "Plan sin productos." } });
  assert.deepEqual(await create({ barcode: "0011" }), { ok: false, error: "Plan sin productos.", unreachable: false });
  assert.equal(await stored("0011", "t1"), null);
});

test("cloud call failures without a message of their own are worded by their code", () => {
  const cases = [
    ["functions/unauthenticated", "No hay sesion valida para sincronizar."],
    ["functions/permission-denied", "No tienes permisos para sincronizar productos."],
    ["functions/invalid-argument", "La carga de productos para sincronizar es invalida."],
    ["functions/internal", "No se pudo sincronizar productos."],
  ];
  for (const [code, message] of cases) {
    assert.equal(products.mapCallableError(Object.assign(new Error(""), { code })), message);
  }
  assert.equal(products.mapCallableError(Object.assign(new Error("Propio"), { code: "functions/internal" })), "Propio");
});

test("a create whose call is lost on the way is kept locally with its operation for the sync", async () => {
  cloudSession();
  cloud.scriptNext("syncProducts", { throw: { code: "unavailable", message: "unavailable" } });
  cloud.scriptNext("syncProducts", { throw: { code: "deadline-exceeded", message: "deadline-exceeded" } });
  const answer = await create({ barcode: "0012" });
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.message, "Producto guardado en local por falta de sync online. Pendientes: 1.");
  const row = await stored("0012", "t1");
  assert.equal(row.pendingSyncOperation.operationType, "create");
  // The next upload sends the same operation, and the row becomes synced.
  const retried = await products.trySyncProductsNow([row]);
  assert.deepEqual(retried, { ok: true, syncedCount: 1 });
  assert.equal(fakeCloud.functions.calls("syncProducts").at(-1).data.products[0].operationId, row.pendingSyncOperation.operationId);
  assert.equal((await stored("0012", "t1")).synced, true);
});

// Another page of the same device: its own copy of the product service over the same database.
let pageSerial = 0;
const anotherProductsPage = () => import(`../../../frontend/js/products/products.js?page=${(pageSerial += 1)}`);

test("create, edit, stock correction and delete whose answer never came: done once in the cloud, the device in line, every message true", async () => {
  const EDIT = { name: "Producto P1", category: "Almacen", stock: 20, price: "100", providerCost: "50", saleType: "unidad" };
  const operations = {
    create: {
      callable: "syncProducts",
      act: (module) => module.createProduct({ ...FORM, barcode: "P1", stock: "20" }),
      ok: ["Producto creado en cloud y guardado localmente.", "Producto guardado y sincronizado correctamente."],
      again: "Ese codigo de barras ya existe.",
    },
    edit: {
      callable: "syncProducts",
      act: (module, row) => module.updateProductDetails(row.id, EDIT),
      ok: ["Producto Producto P1 actualizado en cloud y guardado localmente.", "Producto Producto P1 actualizado y sincronizado."],
    },
    stock: {
      callable: "updateProductStockAuthoritative",
      act: (module, row) => module.updateProductStock(row.id, 20),
      ok: ["Stock actualizado en cloud y guardado localmente para Producto P1."],
      unknown: products.stockCorrectionUnknownMessage("Producto P1"),
    },
    delete: {
      callable: "deleteProductByCode",
      act: (module, row) => module.deleteProduct(row.id),
      ok: ["Producto Producto P1 eliminado y sincronizado."],
      unknown: products.PRODUCT_DELETE_UNKNOWN_MESSAGE,
    },
  };
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const [operation, { callable, act, ok, again, unknown }] of Object.entries(operations)) {
      for (const how of CALL_INTERRUPTIONS) {
        for (const next of ["again", "reload", "second page"]) {
          const name = `${operation}: ${how}, ${next}`;
          fakeCloud.reset();
          cloud = installFakeProductCloud();
          await deleteDatabase("quelmarDB");
          cloudSession();
          const row = operation === "create" ? null : await seedCloudProduct("P1", { stock: 5, nombre: "Producto P1" });
          const later = next === "again" ? products : await anotherProductsPage();
          const interrupted = interruptNextCall(callable, how);
          const first = act(products, row);
          const early = await Promise.race([interrupted.arrived.then(() => null), first]);
          assert.equal(early, null, `${name}: ${JSON.stringify(early)}`);
          const firstAnswer = async () => {
            const answer = await first;
            if (how === "never_sent" && unknown) {
              // Nothing reached the cloud: said unknown, and the next press does it once.
              assert.equal(answer.error ?? answer.message, unknown, name);
              assert.equal(answer.ok, operation === "delete", `${name}: a delete hides the product meanwhile`);
              const retried = await act(later, row);
              assert.equal(retried.ok, true, `${name}: ${retried.error}`);
              assert.ok(ok.includes(retried.message), `${name}: ${retried.message}`);
            } else {
              assert.equal(answer.ok, true, `${name}: ${answer.error}`);
              assert.ok(ok.includes(answer.message), `${name}: ${answer.message}`);
            }
          };
          if (how === "held" && next !== "again") {
            // The other page does it while the first is on its way; the first then meets it.
            const second = await act(later, row);
            assert.equal(second.ok, true, `${name}: ${second.error}`);
            interrupted.release();
            await firstAnswer();
          } else {
            if (how === "held") interrupted.release();
            await firstAnswer();
            if (again) {
              assert.deepEqual(await act(later, row), { ok: false, error: again }, name);
            }
          }
          const inCloud = cloud.get("t1", "P1");
          const listed = (await products.listProductsForCurrentKiosco()).filter((product) => product.codigo === "P1");
          if (operation === "delete") {
            assert.equal(inCloud, null, name);
            assert.deepEqual(listed, [], name);
            assert.equal(cloud.deleted("t1").length, 1, `${name}: deleted once`);
            continue;
          }
          assert.equal(inCloud.stock, 20, name);
          assert.deepEqual(listed.map((product) => [product.stock, product.synced, product.syncVersion]), [[20, true, inCloud.syncVersion]], name);
          if (operation === "create") {
            assert.equal(inCloud.syncVersion, 1, `${name}: created once`);
          }
          assert.deepEqual((await pendingRows()).filter((entry) => entry.status !== "confirmed_waiting_reconciliation" && entry.status !== "confirmed"), [], name);
        }
      }
    }
  } finally {
    console.warn = warn;
  }
});

test("create in the cloud: accepted answers of every kind count as confirmed", async () => {
  cloudSession();
  for (const [status, code] of [["already_applied", "A1"], ["equivalent_noop", "A2"], ["applied", "A3"]]) {
    cloud.scriptNext("syncProducts", { status, syncVersion: 6 });
    const answer = await create({ barcode: code });
    assert.equal(answer.ok, true, `${status}: ${answer.error}`);
    assert.equal((await stored(code, "t1")).syncVersion, 6);
  }
});

test("creating over a locally hidden product removes the hidden row; its pending delete stays before the create", async () => {
  cloudSession();
  const row = await seedCloudProduct("0013");
  setOnline(false);
  assert.equal((await products.deleteProduct(row.id)).localDeleted, true);
  const created = await create({ barcode: "0013", name: "Nuevo" });
  assert.equal(created.ok, true, created.error);
  assert.equal(await productStore.getProductById(row.id), null);
  assert.equal((await stored("0013", "t1")).nombre, "Nuevo");
  const rows = (await pendingRows()).filter((r) => r.productCode === "0013").sort((a, b) => a.lastMutationRevision - b.lastMutationRevision);
  assert.deepEqual(rows.map((r) => r.operationType), ["delete", "create"]);
});

// ---------------------------------------------------------------------------------------------
// Stock correction and detail edit.

test("an employee may not lower stock, in either mode; raising it is accepted", async () => {
  for (const mode of ["offline", "cloud"]) {
    await deleteDatabase("quelmarDB");
    if (mode === "offline") {
      await offlineSession();
      assert.equal((await create({ stock: "10" })).ok, true);
    } else {
      cloudSession();
      await seedCloudProduct("0001234", { stock: 10 });
    }
    const tenant = mode === "offline" ? "b1" : "t1";
    const id = (await stored("0001234", tenant)).id;
    const employee = { role: "empleado", canEditProducts: true, canCreateProducts: true };
    if (mode === "offline") {
      await offlineSession(employee);
    } else {
      cloudSession({ uid: "e1", ...employee });
    }
    const byStock = await products.updateProductStock(id, 9.9);
    assert.equal(byStock.ok, false, mode);
    assert.equal(byStock.reason, "stock_reduction_not_allowed");
    assert.equal(byStock.error, "No tienes permiso para reducir stock. Puedes mantener o aumentar el stock del producto.");
    assert.equal(byStock.currentStock, 10);
    assert.equal(byStock.attemptedStock, 9);
    const byDetails = await products.updateProductDetails(id, { name: "Café", category: "Almacen", stock: 3, price: 1500, providerCost: 900 });
    assert.equal(byDetails.reason, "stock_reduction_not_allowed", mode);
    assert.equal((await stored("0001234", tenant)).stock, 10);
    if (mode === "cloud") {
      assert.equal(byStock.incidentLogged, true);
      assert.deepEqual(cloud.incidents().map((i) => [i.source, i.currentStock, i.attemptedStock]), [
        ["ui_stock_guard", 10, 9],
        ["updateProductDetails", 10, 3],
      ]);
    } else {
      assert.equal(byStock.incidentLogged, false);
    }
    const raised = await products.updateProductStock(id, 12);
    assert.equal(raised.ok, true, `${mode}: ${raised.error}`);
    assert.equal((await stored("0001234", tenant)).stock, 12);
  }
});

test("stock correction in the cloud: authoritative, refused without the cloud, nothing queued", async () => {
  cloudSession();
  const row = await seedCloudProduct("0042", { stock: 4 });
  setOnline(false);
  assert.deepEqual(await products.updateProductStock(row.id, 8), {
    ok: false,
    reason: "cloud_required",
    error: "La correccion manual de stock requiere conexion a Cloud.",
  });
  assert.deepEqual(await pendingRows(), []);
  setOnline(true);
  const steps = [];
  const answer = await products.updateProductStock(row.id, "8", { onProgress: (step) => steps.push(step) });
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.syncVersion, 4);
  assert.equal(answer.message, "Stock actualizado en cloud y guardado localmente para Producto 0042.");
  assert.deepEqual(steps, ["updating_cloud", "saving_local", "saved_local"]);
  const local = await stored("0042", "t1");
  assert.equal(local.stock, 8);
  assert.equal(local.syncVersion, 4);
  assert.equal(local.id, row.id);
  cloud.scriptNext("updateProductStockAuthoritative", { answer: { ok: true } });
  assert.deepEqual(await products.updateProductStock(row.id, 9), { ok: false, error: "Cloud no devolvio el producto actualizado." });
  assert.deepEqual(await products.updateProductStock(row.id, -1), { ok: false, error: "Stock invalido." });
  assert.deepEqual(await products.updateProductStock("nope", 1), { ok: false, error: "Producto no encontrado." });
});

test("detail edit in the cloud: needs a verified version and no pending change; offline it is kept pending", async () => {
  cloudSession();
  const row = await seedCloudProduct("0050");
  const edit = { name: "Yerba 1kg", category: "Almacen", stock: 5, price: "2000", providerCost: "2000", saleType: "unidad" };
  const answer = await products.updateProductDetails(row.id, edit);
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.message, "Producto Yerba 1kg actualizado en cloud y guardado localmente.");
  assert.equal(cloud.get("t1", "0050").nombre, "Yerba 1kg");
  assert.equal((await stored("0050", "t1")).syncVersion, 4);

  setOnline(false);
  const offline = await products.updateProductDetails(row.id, { ...edit, name: "Yerba 2kg" });
  assert.equal(offline.ok, true, offline.error);
  assert.equal(offline.message, "Producto Yerba 2kg actualizado en local. Pendientes de sync: 1.");
  const pending = await stored("0050", "t1");
  assert.equal(pending.pendingSyncOperation.baseRemoteVersion, 4);
  assert.equal(pending.nombre, "Yerba 2kg");
  assert.equal((await products.updateProductDetails(row.id, edit)).reason, "product_sync_pending");

  await productStore.putProduct({ ...products.normalizeProduct(pending), pendingSyncOperation: null, syncVersion: 0, synced: true });
  assert.equal((await products.updateProductDetails(row.id, edit)).reason, "product_remote_version_required");
  assert.deepEqual(await products.updateProductDetails(row.id, { ...edit, providerCost: "2000.01" }), {
    ok: false,
    error: "El precio de compra no puede ser mayor al precio de venta.",
  });
});

test("authoritative reload before editing: missing, invalid version, and the cloud's copy replacing the local one", async () => {
  cloudSession();
  const row = await seedCloudProduct("A/B", { stock: 7 });
  assert.equal(cloud.path("t1", "A/B"), "tenants/t1/productos/enc:A%2FB");
  fakeCloud.firestore.merge(cloud.path("t1", "A/B"), { stock: 11, syncVersion: 5, updatedAt: "2026-01-02T03:04:05.000Z" });
  const answer = await products.loadAuthoritativeProductForEdit(row.id);
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.syncVersion, 5);
  assert.equal(answer.product.id, row.id);
  assert.equal(answer.product.updatedAt, Date.parse("2026-01-02T03:04:05.000Z"));
  assert.equal((await stored("A/B", "t1")).stock, 11);

  fakeCloud.firestore.merge(cloud.path("t1", "A/B"), { syncVersion: 0 });
  assert.equal((await products.loadAuthoritativeProductForEdit(row.id)).reason, "product_remote_version_invalid");
  fakeCloud.firestore.delete(cloud.path("t1", "A/B"));
  assert.equal((await products.loadAuthoritativeProductForEdit(row.id)).reason, "product_missing_in_cloud");
  setOnline(false);
  assert.equal(
    (await products.loadAuthoritativeProductForEdit(row.id)).error,
    "Necesitas conexion para descargar la version actual de Cloud antes de editar.",
  );
});

test("an authoritative reload that reads an older version than the one stored keeps the stored product", async () => {
  cloudSession();
  const row = await seedCloudProduct("0009", { stock: 7 });
  // A sale answered meanwhile moved the product here to version 6, stock 5; the read says 4.
  await productStore.putProduct({ ...(await stored("0009", "t1")), stock: 5, syncVersion: 6, lastOperationId: "sale:V-1" });
  fakeCloud.firestore.merge(cloud.path("t1", "0009"), { stock: 7, syncVersion: 4 });
  const answer = await products.loadAuthoritativeProductForEdit(row.id);
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual([answer.syncVersion, answer.product.stock], [6, 5]);
  const kept = await stored("0009", "t1");
  assert.deepEqual([kept.stock, kept.syncVersion], [5, 6]);
});

// ---------------------------------------------------------------------------------------------
// Reads.

test("the catalogue list: always an array, hidden products left out, sorted by category, stock, name", async () => {
  assert.deepEqual(await products.listProductsForCurrentKiosco(), []);
  await offlineSession();
  for (const [barcode, name, category, stock] of [
    ["1", "Zapallo", "Almacen", 3],
    ["2", "Alfajor", "Golosinas", 1],
    ["3", "Ñoquis", "Almacen", 3],
    ["4", "arroz", "Almacen", 3],
    ["5", "Agua", "Bebidas", 0],
    ["6", "Aceite", "Almacen", 1],
  ]) {
    assert.equal((await create({ barcode, name, category, stock })).ok, true);
  }
  const names = (await products.listProductsForCurrentKiosco()).map((p) => p.name);
  assert.deepEqual(names, ["Aceite", "arroz", "Ñoquis", "Zapallo", "Agua", "Alfajor"]);

  cloudSession();
  await seedCloudProduct("0100");
  const hidden = await seedCloudProduct("0101");
  await productStore.putProduct({ ...hidden, pendingDelete: true, synced: false });
  assert.deepEqual((await products.listProductsForCurrentKiosco()).map((p) => p.codigo), ["0100"]);
  assert.equal(await products.findProductByBarcodeForCurrentKiosco("0101"), null);
  assert.equal((await products.findProductByBarcodeForCurrentKiosco(" 0100 ")).codigo, "0100");
  assert.equal(await products.findProductByBarcodeForCurrentKiosco("100"), null);
  assert.equal(await products.findProductByBarcodeForCurrentKiosco(""), null);
});

test("a desktop-offline catalogue past one read page keeps exactly its business's rows", async () => {
  await offlineSession();
  // Other businesses' rows sit between this one's in key order, also at the page boundaries,
  // and one business id is stored as a number, another with a space.
  const connection = await db.openDatabase();
  const ours = new Set();
  await new Promise((resolve, reject) => {
    const tx = connection.transaction(config.STORES.products, "readwrite");
    const store = tx.objectStore(config.STORES.products);
    for (let n = 0; n < 10100; n += 1) {
      const id = `p${String(n).padStart(6, "0")}`;
      const kioscoId = n % 7 === 3 ? "b2" : n === 9999 ? " b1" : n === 10000 ? 1 : "b1";
      if (kioscoId === "b1") ours.add(id);
      store.put({ id, kioscoId, tenantId: String(kioscoId), barcode: id, nombre: `Producto ${n}`, categoria: "Almacen", precioVenta: 10, stock: 1 });
    }
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  const listed = (await products.listProductsForCurrentKiosco()).map((p) => p.id);
  assert.equal(listed.length, ours.size);
  assert.deepEqual(new Set(listed), ours);
});

// ---------------------------------------------------------------------------------------------
// Deletion.

test("deleting offline removes the product and all its pending rows together", async () => {
  await offlineSession({ role: "empleado" });
  assert.equal((await products.deleteProduct("x")).error, "Solo el empleador puede eliminar productos.");
  await offlineSession();
  const created = await create({ barcode: "0300" });
  const other = await create({ barcode: "0301" });
  const connection = await db.openDatabase();
  await new Promise((resolve) => {
    const tx = connection.transaction(config.STORES.productPendingOperations, "readwrite");
    const store = tx.objectStore(config.STORES.productPendingOperations);
    store.put({ tenantId: "b1", pendingRecordId: "old-1", operationId: "old-1", productCode: "0300", lastMutationRevision: 1, status: "covered" });
    store.put({ tenantId: "b1", pendingRecordId: "old-2", operationId: "old-2", productCode: "0300", lastMutationRevision: 2, status: "local_pending" });
    store.put({ tenantId: "b1", pendingRecordId: "keep", operationId: "keep", productCode: "0301", lastMutationRevision: 3, status: "local_pending" });
    tx.oncomplete = resolve;
  });
  const answer = await products.deleteProduct(created.product.id);
  assert.deepEqual(answer, { ok: true, localDeleted: true, localOnly: true, message: "Producto Café Molido eliminado localmente." });
  assert.equal(await stored("0300", "b1"), null);
  assert.deepEqual((await pendingRows()).map((r) => r.pendingRecordId), ["keep"]);
  assert.ok(await stored("0301", "b1"), other.error);
});

test("the pending-sales guard: another user's sale refuses even online; own sales refuse offline", async () => {
  cloudSession();
  const row = await seedCloudProduct("0400");
  await addUnsyncedSale({ id: "s1", userId: "e9", code: "0400" });
  assert.equal(
    (await products.deleteProduct(row.id)).error,
    "No se puede eliminar Producto 0400. Hay 1 venta(s) pendiente(s) de otro usuario con ese producto. Sincroniza esas ventas con la sesion correspondiente.",
  );
  await db.deleteSalesAndItemsBySaleIds(["s1"]);
  await addUnsyncedSale({ id: "s2", userId: "o1", code: "0400" });
  await addUnsyncedSale({ id: "s3", userId: "o1", code: "0400" });
  setOnline(false);
  assert.equal(
    (await products.deleteProduct(row.id)).error,
    "No se puede eliminar Producto 0400 porque hay 2 venta(s) pendiente(s) de sincronizar con ese producto.",
  );
  assert.ok(await stored("0400", "t1"));
  assert.equal(fakeCloud.functions.calls("deleteProductByCode").length, 0);
});

test("the guard reaches the sale upload through its seam: success, failure, sales left behind", async () => {
  cloudSession();
  const row = await seedCloudProduct("0500");
  await addUnsyncedSale({ id: "s1", userId: "o1", code: "0500" });
  // No upload registered: the product's own sales cannot be settled, so nothing is deleted.
  assert.match((await products.deleteProduct(row.id)).error, /^No se pudo eliminar Producto 0500\. Primero debes sincronizar ventas pendientes\./);

  const uploads = [];
  products.registerPendingSalesUploader(async (options) => {
    uploads.push(options);
    return { ok: false, error: "Cloud rechazo la venta." };
  });
  assert.equal(
    (await products.deleteProduct(row.id)).error,
    "No se pudo eliminar Producto 0500. Primero debes sincronizar ventas pendientes. Cloud rechazo la venta.",
  );
  products.registerPendingSalesUploader(async () => ({ ok: true }));
  assert.equal(
    (await products.deleteProduct(row.id)).error,
    "No se puede eliminar Producto 0500 porque aun quedan 1 venta(s) pendiente(s) de sincronizar con ese producto.",
  );
  products.registerPendingSalesUploader(async (options) => {
    uploads.push(options);
    await db.markSalesAsSyncedByIds(["s1"]);
    return { ok: true };
  });
  const steps = [];
  const answer = await products.deleteProduct(row.id, { onProgress: (step) => steps.push(step) });
  assert.deepEqual(answer, { ok: true, localDeleted: true, message: "Producto Producto 0500 eliminado y sincronizado." });
  assert.deepEqual(steps, ["deleting_cloud", "deleting_local", "deleted_local"]);
  assert.deepEqual(uploads, [{ refreshHeartbeatWhenEmpty: false }, { refreshHeartbeatWhenEmpty: false }]);

  // Nothing pending: the upload runs in its heartbeat form, and its failure refuses.
  const second = await seedCloudProduct("0501");
  products.registerPendingSalesUploader(async (options) => {
    uploads.push(options);
    return { ok: false, error: "Sin heartbeat." };
  });
  assert.equal(
    (await products.deleteProduct(second.id)).error,
    "No se pudo validar la sincronizacion de ventas antes de eliminar Producto 0501. Sin heartbeat.",
  );
  assert.deepEqual(uploads.at(-1), { refreshHeartbeatWhenEmpty: true });
});

test("deleting in the cloud: the call, the confirmed pending delete, the row removed", async () => {
  cloudSession();
  const row = await seedCloudProduct("0600", { syncVersion: 7 });
  const answer = await products.deleteProduct(row.id);
  assert.equal(answer.ok, true, answer.error);
  const [call] = fakeCloud.functions.calls("deleteProductByCode");
  assert.equal(call.data.codigo, "0600");
  assert.equal(call.data.deleteSource, "stock_panel");
  assert.equal(call.data.deleteReason, "manual");
  assert.equal(call.data.requireRecentSalesSync, true);
  assert.equal(call.data.protocolVersion, 2);
  assert.equal(call.data.baseRemoteVersion, 7);
  assert.equal(cloud.get("t1", "0600"), null);
  assert.equal(await productStore.getProductById(row.id), null);
  const [pending] = await pendingRows();
  assert.equal(pending.operationType, "delete");
  assert.equal(pending.operationId, call.data.operationId);
  assert.equal(pending.status, "confirmed_waiting_reconciliation");
  assert.equal(pending.resultRemoteVersion, 8);
});

test("deleting in the cloud: a version refusal hides the product for the owner; other failures change nothing", async () => {
  cloudSession();
  const row = await seedCloudProduct("0700", { syncVersion: 2 });
  fakeCloud.firestore.merge(cloud.path("t1", "0700"), { syncVersion: 5 });
  const answer = await products.deleteProduct(row.id);
  assert.deepEqual(answer, {
    ok: false,
    conflict: true,
    confirmationRequired: true,
    error: "El producto cambio en Cloud. Confirma si deseas conservarlo o eliminarlo igualmente.",
  });
  const hidden = await productStore.getProductById(row.id);
  assert.equal(hidden.pendingDelete, true);
  assert.equal(hidden.syncConflict.reason, "remote_version_mismatch");
  assert.equal(hidden.syncConflict.remoteVersion, 5);
  assert.equal(hidden.syncConflict.baseRemoteVersion, 2);
  assert.equal(hidden.syncConflict.confirmationRequired, true);
  assert.equal((await pendingRows())[0].status, "conflict");
  assert.deepEqual(await products.listProductsForCurrentKiosco(), []);

  const other = await seedCloudProduct("0701");
  cloud.scriptNext("deleteProductByCode", { throw: { code: "internal", message: "Fallo interno." } });
  assert.deepEqual(await products.deleteProduct(other.id), { ok: false, error: "Cloud no confirmo la eliminacion: Fallo interno." });
  assert.equal((await productStore.getProductById(other.id)).pendingDelete, false);

  cloud.scriptNext("deleteProductByCode", { throw: { code: "failed-precondition", details: { reason: "REMOTE_STATE_INCONSISTENT" } } });
  assert.equal((await products.deleteProduct(other.id)).confirmationRequired, true);
  assert.equal((await productStore.getProductById(other.id)).syncConflict.reason, "remote_state_inconsistent");
});

test("deleting without network hides the product; one that never reached the cloud is removed after the guard", async () => {
  cloudSession();
  const row = await seedCloudProduct("0800");
  setOnline(false);
  assert.deepEqual(await products.deleteProduct(row.id), {
    ok: true,
    localDeleted: true,
    message: "Producto ocultado en local sin conexion. Se eliminara al reconectar.",
  });
  const hidden = await productStore.getProductById(row.id);
  assert.equal(hidden.pendingDelete, true);
  assert.equal(hidden.pendingDeleteOperation.baseRemoteVersion, 3);
  assert.equal((await pendingRows())[0].operationType, "delete");

  const created = await create({ barcode: "0801" });
  assert.equal(created.ok, true);
  const local = await stored("0801", "t1");
  await addUnsyncedSale({ id: "s8", userId: "o1", code: "0801" });
  assert.equal(
    (await products.deleteProduct(local.id)).error,
    "No se puede eliminar Café Molido porque hay 1 venta(s) pendiente(s) de sincronizar con ese producto.",
  );
  await db.markSalesAsSyncedByIds(["s8"]);
  assert.deepEqual(await products.deleteProduct(local.id), {
    ok: true,
    localDeleted: true,
    message: "Producto Café Molido eliminado localmente antes de llegar a cloud.",
  });
  assert.equal(await productStore.getProductById(local.id), null);
  const create0801 = (await pendingRows()).find((r) => r.productCode === "0801");
  assert.equal(create0801.status, "retired");
  assert.equal(create0801.reconciliationReason, "local_product_discarded_before_cloud");
});

test("confirming a conflicted deletion and restoring deleted products", async () => {
  cloudSession();
  assert.deepEqual(await products.confirmPendingProductDeletion({ productCode: "0900", cloudProduct: { syncVersion: 0 } }), {
    ok: false,
    confirmationRequired: true,
    error: "La version actual de Cloud cambio. Se volvera a consultar antes de eliminar.",
  });
  cloud.seed("t1", { codigo: "0900", nombre: "Galletitas", syncVersion: 6 });
  const again = await products.confirmPendingProductDeletion({ localSnapshot: { codigo: "0900" }, cloudProduct: { syncVersion: 5 } });
  assert.equal(again.error, "Cloud cambio nuevamente. Revisa la version actual y vuelve a confirmar.");
  assert.equal(again.remoteVersion, 6);
  const confirmed = await products.confirmPendingProductDeletion({ productCode: "0900", cloudProduct: { syncVersion: 6 } });
  assert.equal(confirmed.ok, true);
  assert.equal(fakeCloud.functions.calls("deleteProductByCode").at(-1).data.deleteSource, "conflict_confirmation");

  const [[deletedId]] = cloud.deleted("t1");
  cloud.seed("t1", { codigo: "0900", nombre: "Otra", syncVersion: 1 });
  assert.deepEqual(await products.restoreDeletedProductById(deletedId), {
    ok: false,
    error: "Ya existe un producto activo con ese codigo de barras (0900). Elimina o cambia el codigo del producto actual para poder restaurar este producto.",
    conflict: true,
  });
  const restored = await products.restoreDeletedProductById(deletedId, { forceOverwrite: true });
  assert.deepEqual(restored.ok && restored.message, "Producto restaurado.");
  assert.equal(cloud.get("t1", "0900").nombre, "Galletitas");
  assert.equal((await products.restoreDeletedProductById("  ")).error, "Debes indicar el producto eliminado a restaurar.");
  setOnline(false);
  assert.equal((await products.restoreDeletedProductById("x")).error, "No hay conexion para restaurar el producto.");
  await offlineSession();
  assert.match((await products.restoreDeletedProductById("x")).error, /Desktop offline/);
  assert.match((await products.confirmPendingProductDeletion({ productCode: "1" })).error, /Desktop offline/);
});

test("restore refusals are worded from the back end's reason, code and message", () => {
  const error = (code, message, details) => Object.assign(new Error(message), { code, details });
  const cases = [
    [error("functions/failed-precondition", "x", { reason: "barcode_conflict", code: "" }), "Ya existe un producto activo con ese codigo de barras. Elimina o cambia el codigo del producto actual para poder restaurar este producto.", true],
    [error("functions/failed-precondition", "Bad Request"), "Ya existe un producto activo con ese codigo de barras. Elimina o cambia el codigo del producto actual para poder restaurar este producto.", true],
    [error("functions/failed-precondition", "Plan vencido"), "Plan vencido", true],
    [error("functions/internal", "", { message: "HTTP error 500" }), "No se pudo restaurar el producto eliminado.", false],
    [error("functions/not-found", ""), "No se encontro el producto eliminado seleccionado.", false],
    [error("functions/permission-denied", ""), "No tienes permisos para restaurar este producto.", false],
    [error("functions/unauthenticated", ""), "No hay sesion valida para restaurar.", false],
    [error("functions/internal", "", { message: "Producto bloqueado" }), "Producto bloqueado", false],
  ];
  for (const [failure, message, conflict] of cases) {
    assert.deepEqual(products.mapRestoreCallableError(failure), { error: message, conflict });
  }
});

test("a newer edit made while an upload was out is not marked as uploaded by the older answer", async () => {
  cloudSession();
  const row = await seedCloudProduct("0950");
  setOnline(false);
  await products.updateProductDetails(row.id, { name: "Primera", category: "Almacen", stock: 5, price: 100, providerCost: 50 });
  const first = await stored("0950", "t1");
  // The answer to the first upload arrives after a second local change replaced the descriptor.
  const newer = { ...first, nombre: "Segunda", name: "Segunda", pendingSyncOperation: { ...first.pendingSyncOperation, operationId: "newer-op" } };
  await productStore.putProduct(newer);
  const sent = new Map([["0950", first.pendingSyncOperation.operationId]]);
  await products.applyModernProductMutationResults("t1", [{ codigo: "0950", status: "applied", syncVersion: 4, operationId: first.pendingSyncOperation.operationId }], sent);
  const after = await stored("0950", "t1");
  assert.equal(after.synced, false);
  assert.equal(after.pendingSyncOperation.operationId, "newer-op");
});
