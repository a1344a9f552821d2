// Catalogue file import: the reader and its refusals (a table of broken files, none of which
// changes the database), the preview against the current catalogue and its origin check, the
// desktop-offline apply in one transaction, and the cloud apply in batches against the fake
// cloud's product callables and feed; on a real (fake-indexeddb) database.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../fakes/firebase/product_feed_backend.js";
import { createRandom } from "../../bench/support/seed.mjs";

let page;
let reader;
let products;
let db;
let productStore;
let auth;
let config;
let cloud;
let online;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => online, configurable: true });
  Object.defineProperty(globalThis, "navigator", { value: page.window.navigator, configurable: true, writable: true });
  const mark = page.window.document.createElement("meta");
  mark.setAttribute("name", "app-version");
  mark.setAttribute("content", (await import("../../../frontend/js/core/build-info.js")).CLIENT_BUILD_ID);
  page.window.document.head.append(mark);
  reader = await import("../../../frontend/js/catalog/admin_catalog_import.js");
  products = await import("../../../frontend/js/products/products.js");
  // The cloud import pulls the catalogue through the product sync, which registers that pull.
  await import("../../../frontend/js/product_sync/product_cloud_sync.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  config = await import("../../../frontend/js/core/config.js");
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  online = true;
  fakeCloud.setOnline(true);
  cloud = installFakeProductCloud();
  installFakeProductFeed();
  auth.setCurrentSessionSnapshot(null);
  await deleteDatabase("quelmarDB");
});

async function offlineSession({ role = "empleador", ...permissions } = {}) {
  fakeCloud.auth.signOutEverywhere();
  await signInLocally({
    authMode: "desktop_offline",
    localOnly: true,
    uid: "u1",
    userId: "u1",
    tenantId: "b1",
    kioscoId: "b1",
    businessId: "b1",
    role,
    displayName: role === "empleador" ? "Dueno" : "Ana",
    ...permissions,
  });
}

function cloudSession({ role = "empleador", ...permissions } = {}) {
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role } });
  fakeCloud.auth.signInEverywhere("o1");
  auth.setCurrentSessionSnapshot({ uid: "o1", userId: "o1", tenantId: "t1", kioscoId: "t1", role, displayName: "Dueno", ...permissions });
}

function item(codigo, fields = {}) {
  return { codigo, nombre: `Producto ${codigo}`, categoria: "Almacen", stock: 4, precioVenta: 100, precioCompra: 60, ...fields };
}

function fileText(list, extra = {}) {
  return JSON.stringify({ data: list, ...extra });
}

async function allProducts() {
  const connection = await db.openDatabase();
  return new Promise((resolve, reject) => {
    const request = connection.transaction(config.STORES.products, "readonly").objectStore(config.STORES.products).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function localRow(id, codigo, fields = {}) {
  return {
    id,
    codigo,
    barcode: codigo,
    nombre: `Local ${codigo}`,
    categoria: "Bebidas",
    stock: 9,
    precioVenta: 50,
    precioCompra: 20,
    tipoVenta: "unidad",
    tenantId: "b1",
    kioscoId: "b1",
    syncScope: "local_only",
    syncState: "not_applicable",
    createdAt: 1700000000000,
    createdBy: "creator",
    createdByName: "Creador",
    ...fields,
  };
}

// ---------------------------------------------------------------------------------------------
// Reader.

test("reader: broken files each give their Spanish message and code", () => {
  const nine = Array.from({ length: 7 }, (_, i) => ({ codigo: `c${i}` }));
  const cases = [
    ["", "El archivo seleccionado esta vacio.", "empty_file"],
    ["   \n", "El archivo seleccionado esta vacio.", "empty_file"],
    ["{not json", "El archivo no contiene un JSON valido.", "invalid_json"],
    ['{"data": [', "El archivo no contiene un JSON valido.", "invalid_json"],
    ["[1,2]", "El catalogo Admin debe ser un objeto JSON.", "invalid_root"],
    ["null", "El catalogo Admin debe ser un objeto JSON.", "invalid_root"],
    ['"texto"', "El catalogo Admin debe ser un objeto JSON.", "invalid_root"],
    ['{"products": []}', "El archivo no coincide con un catalogo de productos exportado por Kestrova Admin.", "unsupported_format"],
    ['{"data": {"products": {"stores": {}}}}', "El archivo no coincide con un catalogo de productos exportado por Kestrova Admin.", "unsupported_format"],
    [fileText([item("1")], { total: -1 }), "El total declarado por Admin no es valido.", "invalid_total"],
    [fileText([item("1")], { total: 1.5 }), "El total declarado por Admin no es valido.", "invalid_total"],
    [fileText([item("1")], { total: "Infinity" }), "El total declarado por Admin no es valido.", "invalid_total"],
    [fileText([item("1")], { total: {} }), "El total declarado por Admin no es valido.", "invalid_total"],
    [fileText([item("1"), item("2"), item("3"), item("4")], { total: 3 }), "El archivo declara 3 productos, pero contiene 4.", "total_mismatch"],
    [fileText([42]), "Fila 1: el producto debe ser un objeto.", "invalid_products"],
    [fileText([item("1", { codigo: "  " })]), "Fila 1: codigo es obligatorio.", "invalid_products"],
    [fileText([item("1", { nombre: ["x"] })]), "Fila 1: nombre es obligatorio.", "invalid_products"],
    [fileText([item("1", { categoria: null })]), "Fila 1: categoria es obligatorio.", "invalid_products"],
    [fileText([item("1", { stock: "" })]), "Fila 1: stock es obligatorio.", "invalid_products"],
    [fileText([item("1", { stock: "   " })]), "Fila 1: stock es obligatorio.", "invalid_products"],
    [fileText([item("1", { stock: null })]), "Fila 1: stock es obligatorio.", "invalid_products"],
    [fileText([item("1", { stock: 2.5 })]), "Fila 1: stock debe ser un entero no negativo.", "invalid_products"],
    [fileText([item("1", { stock: -1 })]), "Fila 1: stock debe ser un entero no negativo.", "invalid_products"],
    [fileText([item("1", { stock: true })]), "Fila 1: stock debe ser un entero no negativo.", "invalid_products"],
    [fileText([item("1", { stock: "Infinity" })]), "Fila 1: stock debe ser un entero no negativo.", "invalid_products"],
    [fileText([item("1", { stock: 1e300 })]), "Fila 1: stock debe ser un entero no negativo.", "invalid_products"],
    ['{"data":[{"codigo":"1","nombre":"A","categoria":"B","stock":1e400,"precioVenta":1,"precioCompra":1}]}', "Fila 1: stock debe ser un entero no negativo.", "invalid_products"],
    [fileText([item("1", { precioVenta: "1e400" })]), "Fila 1: precioVenta debe ser un numero no negativo.", "invalid_products"],
    [fileText([item("1", { precioVenta: "Infinity" })]), "Fila 1: precioVenta debe ser un numero no negativo.", "invalid_products"],
    [fileText([item("1", { precioVenta: "-Infinity" })]), "Fila 1: precioVenta debe ser un numero no negativo.", "invalid_products"],
    [fileText([item("1", { precioVenta: "NaN" })]), "Fila 1: precioVenta debe ser un numero no negativo.", "invalid_products"],
    [fileText([item("1", { precioVenta: "0x10" })]), "Fila 1: precioVenta debe ser un numero no negativo.", "invalid_products"],
    [fileText([item("1", { precioVenta: 1e300, precioCompra: 1 })]), "Fila 1: precioVenta supera el monto maximo de 999.999.999,99.", "invalid_products"],
    [fileText([item("1", { precioCompra: { value: 1 } })]), "Fila 1: precioCompra debe ser un numero no negativo.", "invalid_products"],
    // Past the largest amount the program takes, though its cents would still be exact.
    [fileText([item("1", { precioVenta: 1e13, precioCompra: 1 })]), "Fila 1: precioVenta supera el monto maximo de 999.999.999,99.", "invalid_products"],
    [fileText([item("1", { precioVenta: "99999999999999999999", precioCompra: 1 })]), "Fila 1: precioVenta supera el monto maximo de 999.999.999,99.", "invalid_products"],
    [fileText([item("1", { precioVenta: 1e9, precioCompra: 1e9 })]), "Fila 1: precioVenta supera el monto maximo de 999.999.999,99. Fila 1: precioCompra supera el monto maximo de 999.999.999,99.", "invalid_products"],
    [fileText([item("1", { precioVenta: "10", precioCompra: "10.01" })]), "Fila 1: precioCompra no puede superar precioVenta.", "invalid_products"],
    [fileText([item("A"), item(" A ")]), "Fila 2: el codigo de barras A esta duplicado.", "invalid_products"],
    [
      fileText(nine),
      "Fila 1: nombre es obligatorio. Fila 1: categoria es obligatorio. Fila 1: stock es obligatorio. Fila 1: precioVenta es obligatorio. Fila 1: precioCompra es obligatorio.",
      "invalid_products",
    ],
  ];
  for (const [source, message, code] of cases) {
    assert.throws(() => reader.parseAdminCatalogText(source), (error) => {
      assert.equal(error.message.split(" Se encontraron")[0], message, source.slice(0, 120));
      assert.equal(error.code, code, source.slice(0, 120));
      return true;
    });
  }
  const largest = reader.parseAdminCatalogText(fileText([item("1", { precioVenta: 999999999.99, precioCompra: "999999999.99" })]));
  assert.deepEqual([largest.products[0].precioVenta, largest.products[0].precioCompra], [999999999.99, 999999999.99]);
});

test("reader: seven invalid rows list the first five and the total; the full list travels with the error", () => {
  const list = [item("ok"), ...Array.from({ length: 7 }, (_, i) => item(`b${i}`, { stock: -1 }))];
  assert.throws(
    () => reader.parseAdminCatalogText(fileText(list)),
    (error) => {
      const expected = [2, 3, 4, 5, 6].map((row) => `Fila ${row}: stock debe ser un entero no negativo.`).join(" ");
      assert.equal(error.message, `${expected} Se encontraron 7 errores en total.`);
      assert.equal(error.errors.length, 7);
      assert.equal(error.errors[6], "Fila 8: stock debe ser un entero no negativo.");
      return true;
    },
  );
});

test("reader: both forms, the flat one first; numbers as text convert; money rounded; extra fields dropped", () => {
  const nested = reader.parseAdminCatalogText(
    JSON.stringify({ data: { products: { stores: { products: [item("N1")] } } }, tenantId: " t9 ", generatedAt: "2026-01-02", total: "1" }),
  );
  assert.equal(nested.format, reader.ADMIN_CATALOG_FORMAT_NESTED);
  assert.equal(nested.sourceTenantId, "t9");
  assert.equal(nested.sourceBusinessId, "");
  assert.equal(nested.generatedAt, "2026-01-02");
  assert.equal(nested.declaredTotal, 1);
  const both = { data: [item("F1")], total: 1 };
  both.data.products = { stores: { products: [item("N1"), item("N2")] } };
  const flat = reader.parseAdminCatalogPayload(both);
  assert.equal(flat.format, reader.ADMIN_CATALOG_FORMAT_FLAT);
  assert.deepEqual(flat.products.map((p) => p.codigo), ["F1"]);
  const parsed = reader.parseAdminCatalogText(
    "\ufeff" + fileText([{ codigo: " 0001 ", nombre: "Yerba", categoria: "Almacen", stock: "12", precioVenta: "1500.456", precioCompra: 900.004, color: "rojo" }]),
  );
  assert.equal(parsed.declaredTotal, null);
  assert.deepEqual(parsed.products, [
    { codigo: "0001", barcode: "0001", nombre: "Yerba", categoria: "Almacen", stock: 12, precioVenta: 1500.46, precioCompra: 900 },
  ]);
});

test("reader: an amount written in groups of thousands is refused naming its field and how to write it; plain decimals still read", () => {
  // Hand-written like an Argentine spreadsheet's export: "9.800" is nine thousand eight hundred there.
  const text = readFileSync(new URL("./fixtures/admin_catalog_amount_texts.json", import.meta.url), "utf8");
  assert.throws(
    () => reader.parseAdminCatalogText(text),
    (error) => {
      assert.equal(error.code, "invalid_products");
      assert.deepEqual(error.errors, [
        'Fila 1: precioVenta "9.800" esta escrito con puntos de miles: escribilo sin separador de miles y con punto decimal (9800 o 9800.50).',
        'Fila 2: precioVenta "1.234.567" esta escrito con puntos de miles: escribilo sin separador de miles y con punto decimal (1234567 o 1234567.50).',
        'Fila 2: precioCompra "1.000" esta escrito con puntos de miles: escribilo sin separador de miles y con punto decimal (1000 o 1000.50).',
        'Fila 3: stock "1.200" esta escrito con puntos de miles: escribilo sin separador de miles (1200).',
      ]);
      return true;
    },
  );
  const payload = JSON.parse(text);
  payload.data = payload.data.slice(3);
  payload.total = payload.data.length;
  const parsed = reader.parseAdminCatalogPayload(payload);
  assert.deepEqual(
    parsed.products.map((p) => [p.codigo, p.stock, p.precioVenta, p.precioCompra]),
    [
      ["779004", 12, 850.5, 600],
      ["779005", 3, 1500, 1200.5],
      ["779006", 5, 9.8, 0.5],
      ["779007", 2, 98, 12.3],
    ],
  );
});

test("reader: a 1 MB nesting and a large file that is not JSON are refused with a message", () => {
  const deep = `{"data": ${"[".repeat(500000)}${"]".repeat(500000)}}`;
  assert.throws(() => reader.parseAdminCatalogText(deep), (error) => ["invalid_json", "invalid_products", "unsupported_format"].includes(error.code));
  const junk = "x".repeat(20 * 1024 * 1024);
  assert.throws(() => reader.parseAdminCatalogText(junk), { code: "invalid_json", message: "El archivo no contiene un JSON valido." });
});

test("reader: mutated valid files either read or are refused with a Spanish message, never another error", () => {
  // A fixed seed, so a failure names a case that can be replayed.
  const { next } = createRandom(0x5eed1701);
  const int = (max) => Math.floor(next() * max);
  const valid = fileText([item("A"), item("B", { stock: "7", precioVenta: "100.5" }), item("C")], { total: 3, tenantId: "t1", generatedAt: "hoy" });
  const strange = ['"Infinity"', "1e400", "-1", "null", '""', '"  "', "[]", "{}", "true", '"<b>x</b>"', "1.5", "9007199254740993", '"0x1F"'];
  const codes = new Set(["empty_file", "invalid_json", "invalid_root", "unsupported_format", "invalid_total", "total_mismatch", "invalid_products"]);
  const counts = { read: 0, refused: 0 };
  for (let round = 0; round < 1500; round += 1) {
    let mutated;
    const kind = round % 4;
    if (kind === 0) {
      mutated = valid.slice(0, int(valid.length));
    } else if (kind === 1) {
      const at = int(valid.length);
      mutated = valid.slice(0, at) + String.fromCharCode(32 + int(95)) + valid.slice(at + 1);
    } else {
      // A value of the file replaced by a strange one (kind 2), or a field removed (kind 3).
      const payload = JSON.parse(valid);
      const row = payload.data[int(3)];
      const field = ["codigo", "nombre", "categoria", "stock", "precioVenta", "precioCompra"][int(6)];
      if (kind === 2) {
        row[field] = JSON.parse(strange[int(strange.length)]);
      } else {
        delete row[field];
      }
      mutated = JSON.stringify(payload);
    }
    try {
      const parsed = reader.parseAdminCatalogText(mutated);
      for (const product of parsed.products) {
        assert.ok(product.codigo && product.nombre && product.categoria, mutated);
        assert.ok(Number.isSafeInteger(product.stock) && product.stock >= 0, mutated);
        assert.ok(Number.isFinite(product.precioVenta) && Number.isFinite(product.precioCompra), mutated);
      }
      counts.read += 1;
    } catch (error) {
      assert.ok(error instanceof reader.AdminCatalogImportError, `${round}: ${error?.stack}`);
      assert.ok(codes.has(error.code), `${round}: ${error.code}`);
      assert.ok(error.message.length > 0);
      counts.refused += 1;
    }
  }
  assert.ok(counts.read > 0 && counts.refused > 0, JSON.stringify(counts));
});

// ---------------------------------------------------------------------------------------------
// Preview.

test("preview: new and updated products by code, and the origin check of both destinations", () => {
  const catalog = (extra) => ({ ...reader.parseAdminCatalogText(fileText([item("A"), item("B"), item("C")])), ...extra });
  const current = [{ codigo: "A", id: "a" }, { barcode: "B", id: "b" }, { codigo: "A", id: "second-a" }];
  const preview = reader.buildAdminCatalogPreview(catalog(), current, { mode: "desktop_offline", businessId: "b1" });
  assert.equal(preview.currentCount, 3);
  assert.equal(preview.totalCount, 3);
  assert.equal(preview.newCount, 1);
  assert.equal(preview.updateCount, 2);
  assert.deepEqual(preview.items.map((entry) => entry.existingProduct?.id ?? null), ["a", "b", null]);
  const cases = [
    ["desktop_offline", { sourceBusinessId: "b1" }, "same", false, "El businessId de origen coincide con el negocio offline activo."],
    ["desktop_offline", { sourceBusinessId: "b2" }, "different", true, "El businessId de origen pertenece a otro negocio. Los productos se importaran en el negocio offline activo."],
    ["desktop_offline", { sourceTenantId: "t1" }, "not_comparable", true, "El archivo informa tenantId y el destino offline informa businessId. No se comparan entre si; los productos se importaran en el negocio activo."],
    ["online", { sourceTenantId: "t1" }, "same", false, "El tenantId de origen coincide con el tenant autenticado."],
    ["online", { sourceTenantId: "t2" }, "different", true, "El tenantId de origen pertenece a otro tenant. Los productos se importaran en el tenant autenticado."],
    ["online", { sourceBusinessId: "b1" }, "not_comparable", true, "El archivo informa businessId y el destino online informa tenantId. No se comparan entre si; los productos se importaran en el tenant autenticado."],
    ["online", {}, "unknown", false, "El archivo no informa un identificador de origen comparable."],
    ["desktop_offline", {}, "unknown", false, "El archivo no informa un identificador de origen comparable."],
  ];
  for (const [mode, source, status, flagged, message] of cases) {
    const answer = reader.buildAdminCatalogPreview(catalog(source), [], { mode, tenantId: "t1", businessId: "b1" });
    assert.equal(answer.destinationMode, mode);
    assert.equal(answer.originStatus, status, `${mode} ${JSON.stringify(source)}`);
    assert.equal(answer.requiresOriginConfirmation, flagged);
    assert.equal(answer.originMessage, message);
  }
});

test("prepare: session, permissions and connection give their blockers in order", async () => {
  const catalog = reader.parseAdminCatalogText(fileText([item("A"), item("NEW")]));
  assert.deepEqual(await products.prepareAdminCatalogImportForCurrentSession(catalog), {
    ok: false,
    error: "Sesion expirada. Inicia sesion nuevamente.",
    requiresLogin: true,
  });
  await offlineSession({ role: "empleado" });
  await productStore.upsertDesktopOfflineProducts([localRow("a", "A")]);
  const blocked = await products.prepareAdminCatalogImportForCurrentSession(catalog);
  assert.equal(blocked.ok, true);
  assert.equal(blocked.offline, true);
  assert.equal(blocked.preview.destinationBusinessId, "b1");
  assert.deepEqual(blocked.preview.blockers, [
    "No tienes permisos para crear los productos nuevos del archivo.",
    "No tienes permisos para actualizar los productos existentes del archivo.",
  ]);
  const refused = await products.importAdminCatalogForCurrentSession(catalog);
  assert.equal(refused.ok, false);
  assert.equal(refused.error, blocked.preview.blockers.join(" "));
  await offlineSession({ role: "empleado", puedeCrearProductos: true, puedeEditarProductos: true });
  assert.deepEqual((await products.prepareAdminCatalogImportForCurrentSession(catalog)).preview.blockers, []);
  cloudSession();
  online = false;
  const offlineCloud = await products.prepareAdminCatalogImportForCurrentSession(catalog);
  assert.equal(offlineCloud.preview.destinationMode, "online");
  assert.deepEqual(offlineCloud.preview.blockers, ["La importacion online requiere conexion a Internet."]);
});

// ---------------------------------------------------------------------------------------------
// Desktop-offline apply.

test("offline apply: one write transaction; existing products keep id, sale by grams and creator, stock replaced", async () => {
  await offlineSession();
  await productStore.upsertDesktopOfflineProducts([
    localRow("keep-a", "A", { tipoVenta: "gramos", gramosPorUnidad: 500, gramosAcumuladosPendientes: 120, stock: 3 }),
    localRow("keep-b", "B"),
  ]);
  const catalog = reader.parseAdminCatalogText(
    fileText([item("A", { stock: 40, precioVenta: 10.5, precioCompra: 7 }), item("B", { nombre: "Nuevo B" }), item("1234567890_sinCodigo")], { businessId: "b1" }),
  );
  const connection = await db.openDatabase();
  const realTransaction = connection.transaction;
  const writes = [];
  connection.transaction = function countWrites(stores, mode, ...rest) {
    if (mode === "readwrite") {
      writes.push(stores);
    }
    return realTransaction.call(this, stores, mode, ...rest);
  };
  const steps = [];
  let result;
  try {
    result = await products.importAdminCatalogForCurrentSession(catalog, {
      onProgress: (step, details) => {
        steps.push([step, details]);
        throw new Error("a display that fails stops nothing");
      },
    });
  } finally {
    delete connection.transaction;
  }
  assert.deepEqual(result, { ok: true, offline: true, totalCount: 3, createdCount: 1, updatedCount: 2, errorCount: 0, failures: [] });
  assert.deepEqual(steps, [["saving_offline", { total: 3 }], ["saving_offline", { total: 3, done: 3 }]]);
  assert.equal(writes.length, 1);
  const rows = new Map((await allProducts()).map((row) => [row.codigo, row]));
  assert.equal(rows.size, 3);
  const a = rows.get("A");
  assert.equal(a.id, "keep-a");
  assert.equal(a.stock, 40);
  assert.equal(a.precioVenta, 10.5);
  assert.equal(a.tipoVenta, "gramos");
  assert.equal(a.unidadMedida, "g");
  assert.equal(a.gramosPorUnidad, 500);
  assert.equal(a.gramosAcumuladosPendientes, 120);
  assert.equal(a.createdBy, "creator");
  assert.equal(a.createdByName, "Creador");
  assert.equal(a.createdAt, 1700000000000);
  assert.equal(a.updatedBy, "u1");
  assert.equal(a.updatedByName, "Dueno");
  assert.equal(a.syncScope, "local_only");
  assert.equal(rows.get("B").id, "keep-b");
  assert.equal(rows.get("B").nombre, "Nuevo B");
  const internal = rows.get("1234567890_sinCodigo");
  assert.equal(internal.tieneCodigoBarras, false);
  assert.equal(internal.tipoVenta, "unidad");
  assert.equal(internal.gramosPorUnidad, 0);
  assert.equal(internal.createdBy, "u1");
  assert.equal(internal.kioscoId, "b1");
  assert.equal(rows.get("A").tieneCodigoBarras, true);
  for (const alias of ["name", "price", "providerCost", "category", "saleType"]) {
    assert.equal(alias in a, false, alias);
  }
  // The catalogue the screens read shows the import.
  const listed = await products.listProductsForCurrentKiosco();
  assert.equal(listed.find((p) => p.codigo === "B").nombre, "Nuevo B");
});

test("offline apply: broken files and a refused batch leave the database as it was", async () => {
  await offlineSession();
  await productStore.upsertDesktopOfflineProducts([localRow("a", "A"), localRow("b", "B")]);
  const before = await allProducts();
  for (const source of ["", "{", fileText([item("A"), item("A")]), fileText([item("A", { precioVenta: "1e400" })]), fileText([item("A")], { total: 9 })]) {
    assert.throws(() => products.importAdminCatalogForCurrentSession(reader.parseAdminCatalogText(source)), reader.AdminCatalogImportError);
  }
  // A write that fails part-way (the engine refusing the third row) leaves nothing written.
  const catalog = reader.parseAdminCatalogText(fileText([item("A", { stock: 99 }), item("C"), item("D")]));
  const connection = await db.openDatabase();
  const realTransaction = connection.transaction;
  connection.transaction = function failingThirdPut(stores, mode, ...rest) {
    const transaction = realTransaction.call(this, stores, mode, ...rest);
    if (mode === "readwrite") {
      const realObjectStore = transaction.objectStore;
      transaction.objectStore = function wrapped(name) {
        const store = realObjectStore.call(this, name);
        let puts = 0;
        const realPut = store.put;
        store.put = function put(value, ...more) {
          puts += 1;
          if (puts === 3) {
            throw new DOMException("disco lleno", "QuotaExceededError");
          }
          return realPut.call(this, value, ...more);
        };
        return store;
      };
    }
    return transaction;
  };
  let failed;
  try {
    failed = await products.importAdminCatalogForCurrentSession(catalog);
  } finally {
    delete connection.transaction;
  }
  assert.equal(failed.ok, false);
  assert.ok(failed.error);
  assert.deepEqual(await allProducts(), before);
});

test("offline apply refused by the program's engine on a full disk says so in Spanish, never in the engine's words", async () => {
  const { STORAGE_MAYBE_FULL_NOTE } = await import("../../../frontend/js/core/storage/storage_full.js");
  const { fillDisk } = await import("../helpers/full_disk.mjs");
  await offlineSession();
  await productStore.upsertDesktopOfflineProducts([localRow("a", "A")]);
  const before = await allProducts();
  const catalog = reader.parseAdminCatalogText(fileText([item("A", { stock: 99 }), item("C")]));
  // The engine's two ways: a record it cannot put (an error in its own English), and a
  // transaction that aborts at commit with no error at all.
  const indexRecordRefused = () => {
    const prototype = IDBObjectStore.prototype;
    const realPut = prototype.put;
    prototype.put = function put(...args) {
      const request = realPut.apply(this, args);
      const queued = this.transaction._requests.find((entry) => entry.request === request);
      if (queued) {
        queued.operation = () => {
          throw new DOMException("Error putting index record into database", "UnknownError");
        };
      }
      return request;
    };
    return { free: () => (prototype.put = realPut) };
  };
  for (const refuse of [indexRecordRefused, () => fillDisk({ engine: "webkit" })]) {
    const disk = refuse();
    let failed;
    try {
      failed = await products.importAdminCatalogForCurrentSession(catalog);
    } finally {
      disk.free();
    }
    assert.equal(failed.ok, false);
    assert.equal(failed.error, `No se pudo importar el catalogo de Admin. ${STORAGE_MAYBE_FULL_NOTE}`);
    assert.deepEqual(await allProducts(), before);
  }
});

// ---------------------------------------------------------------------------------------------
// Cloud apply.

async function seedCloud(code, fields = {}) {
  cloud.seed("t1", { nombre: `Nube ${code}`, categoria: "Almacen", precioVenta: 100, precioCompra: 50, stock: 5, syncVersion: 3, ...fields, codigo: code });
}

test("cloud apply: pulls first, sends creates and updates at the cloud's version, pulls the result back", async () => {
  cloudSession();
  await seedCloud("A", { syncVersion: 4 });
  const catalog = reader.parseAdminCatalogText(fileText([item("A", { nombre: "A del archivo", stock: 33 }), item("B")], { tenantId: "t2" }));
  const prepared = await products.prepareAdminCatalogImportForCurrentSession(catalog);
  assert.equal(prepared.preview.originStatus, "different");
  const steps = [];
  const result = await products.importAdminCatalogForCurrentSession(catalog, { onProgress: (step, details) => steps.push([step, details]) });
  assert.deepEqual(result, {
    ok: true,
    partial: false,
    offline: false,
    totalCount: 2,
    createdCount: 1,
    updatedCount: 1,
    errorCount: 0,
    failures: [],
    error: "",
    refreshError: "",
  });
  assert.deepEqual(steps, [
    ["refreshing_cloud", {}],
    ["uploading_cloud", { batch: 1, batches: 1, total: 2 }],
    ["refreshing_local", {}],
  ]);
  assert.equal(cloud.get("t1", "A").nombre, "A del archivo");
  assert.equal(cloud.get("t1", "A").stock, 33);
  assert.equal(cloud.get("t1", "A").syncVersion, 5);
  assert.equal(cloud.get("t1", "B").tipoVenta, "unidad");
  assert.equal(cloud.get("t2", "B"), null);
  const local = await productStore.getProductByKioscoAndBarcode("t1", "A");
  assert.equal(local.nombre, "A del archivo");
  assert.equal(Boolean(await productStore.getProductByKioscoAndBarcode("t1", "B")), true);
});

test("cloud apply: 1200 products in batches of 500; a failed second batch stops the rest", async () => {
  cloudSession();
  const list = Array.from({ length: 1200 }, (_, i) => item(`P${String(i).padStart(4, "0")}`));
  const catalog = reader.parseAdminCatalogText(fileText(list, { total: 1200 }));
  cloud.scriptNext("syncProducts", {});
  cloud.scriptNext("syncProducts", { throw: { code: "unavailable", message: "Servicio no disponible." } });
  const steps = [];
  const result = await products.importAdminCatalogForCurrentSession(catalog, { onProgress: (step, details) => steps.push([step, details]) });
  assert.deepEqual(cloud.syncCalls().map((codes) => codes.length), [500, 500]);
  assert.deepEqual(steps.filter(([step]) => step === "uploading_cloud").map(([, d]) => d), [
    { batch: 1, batches: 3, total: 1200 },
    { batch: 2, batches: 3, total: 1200 },
  ]);
  assert.equal(result.ok, false);
  assert.equal(result.partial, true);
  assert.equal(result.createdCount, 500);
  assert.equal(result.errorCount, 700);
  assert.equal(result.error, "Servicio no disponible.");
  assert.equal(result.failures.filter((f) => f.reason === "batch_failed").length, 500);
  assert.equal(result.failures.filter((f) => f.reason === "not_attempted").length, 200);
  assert.deepEqual(result.failures[0], { codigo: "P0500", reason: "batch_failed", error: "Servicio no disponible." });
  assert.deepEqual(result.failures[699], { codigo: "P1199", reason: "not_attempted", error: "No se intento porque fallo un lote anterior." });
  // The local catalogue is refreshed in every case: the applied batch is there.
  assert.equal(Boolean(await productStore.getProductByKioscoAndBarcode("t1", "P0499")), true);
});

test("cloud apply: a local product without a cloud version is not sent; unconfirmed results are failures", async () => {
  cloudSession();
  // Known locally only, never confirmed by the cloud.
  await productStore.putProduct(products.normalizeProduct({ id: "x", codigo: "LOCAL", nombre: "Solo local", tenantId: "t1", kioscoId: "t1", synced: false, syncVersion: 0 }));
  const catalog = reader.parseAdminCatalogText(fileText([item("LOCAL"), item("NEW")]));
  cloud.scriptNext("syncProducts", { status: "rejected", reason: "validation_failed" });
  const result = await products.importAdminCatalogForCurrentSession(catalog);
  assert.deepEqual(cloud.syncCalls(), [["NEW"]]);
  assert.equal(result.ok, false);
  assert.equal(result.partial, false);
  assert.equal(result.error, "Algunos productos no pudieron importarse.");
  assert.deepEqual(result.failures, [
    { codigo: "LOCAL", reason: "remote_version_required", error: "El producto existente no tiene una version cloud verificada." },
    { codigo: "NEW", reason: "validation_failed", error: "Cloud no confirmo la importacion de este producto." },
  ]);
});

test("cloud apply: without a signed-in cloud user or without the network nothing is sent", async () => {
  const catalog = reader.parseAdminCatalogText(fileText([item("A")]));
  cloudSession();
  online = false;
  assert.deepEqual(await products.importAdminCatalogForCurrentSession(catalog), {
    ok: false,
    error: "La importacion online requiere conexion a Internet.",
    preview: (await products.prepareAdminCatalogImportForCurrentSession(catalog)).preview,
  });
  online = true;
  fakeCloud.auth.signOutEverywhere();
  assert.deepEqual(await products.importAdminCatalogForCurrentSession(catalog), {
    ok: false,
    error: "Sesion expirada. Inicia sesion nuevamente.",
    requiresLogin: true,
  });
  assert.deepEqual(cloud.syncCalls(), []);
});
