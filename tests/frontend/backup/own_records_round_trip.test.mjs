// Whatever the program writes, its backup carries and its restore reads back: a desktop-offline
// day made with the program's own operations (a catalogue file, the sale screen's charges, a
// credit sale, the close, the month's figures), exported through the fake shell's files and
// restored. What the program would write but its reader refuses is refused where it is entered
// (a product's name and code, a sale past the largest amount) or by the export itself, naming the
// record; a file that would leave no owner able to sign in is refused whole.

import "../helpers/argentina_time_zone.mjs";
import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { TENANT, OWNER, resetOfflineShop } from "../helpers/offline_shop.mjs";
import { rows, seed } from "../helpers/local_records.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { createFakeFileShell } from "./backup_fixture.mjs";

const EMAIL = "lucia@example.com";
const PASSWORD = "clave segura";
const ALL_SECTIONS = ["products", "sales", "customSales", "cash", "metrics", "fiadoClients", "fiado", "business", "offlineUsers"];
const ABOVE_MAX = "El total de la venta supera el monto maximo de 999.999.999,99. Dividila en varias ventas.";
const NO_OWNER =
  "El backup no incluye un empleador activo de este negocio: restaurarlo dejaria a este negocio sin nadie que pueda iniciar sesion como empleador. Usa un backup que incluya al empleador.";

let page;
let backup;
let cash;
let catalog;
let db;
let productStore;
let fiado;
let localAuth;
let metrics;
let products;
let sales;
let schema;
let security;
let state;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  backup = await import("../../../frontend/js/backup/offline_backup.js");
  cash = await import("../../../frontend/js/cash/cash.js");
  catalog = await import("../../../frontend/js/catalog/admin_catalog_import.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  localAuth = await import("../../../frontend/js/accounts/local_auth_provider.js");
  metrics = await import("../../../frontend/js/metrics/metrics.js");
  products = await import("../../../frontend/js/products/products.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  schema = await import("../../../frontend/js/backup/offline_backup_schema.js");
  security = await import("../../../frontend/js/core/session/local_security.js");
  state = await import("../../../frontend/js/panel/panel_state.js");
});
after(() => {
  removeFakeShell();
  page.uninstall();
});

let fake;
beforeEach(async () => {
  await resetOfflineShop(cash, []);
  // The owner's account as the set-up leaves it: her password's hash, so she can sign in.
  const loginKey = security.buildOfflineLoginKey({ email: EMAIL });
  const credentials = await security.createOfflinePasswordCredentials({ businessId: TENANT, loginKey, password: PASSWORD });
  await signInLocally(OWNER, { email: EMAIL, loginKey, ...credentials });
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  state.panelState.currentBusinessCategories = ["Almacen"];
  fake = createFakeFileShell();
  installFakeShell(fake.answers);
});

// ---------------------------------------------------------------------------------------------
// Helpers.

const code = (n) => `779${String(n).padStart(10, "0")}`;

// A catalogue file of `count` products (and the extra rows given), imported as the owner would.
async function importCatalogue(count, extra = []) {
  const data = [
    ...Array.from({ length: count }, (_, index) => ({ codigo: code(index), nombre: `Producto ${index}`, categoria: "Almacen", stock: 50, precioVenta: 100 + index / 100, precioCompra: 60 })),
    ...extra,
  ];
  const parsed = catalog.parseAdminCatalogText(JSON.stringify({ generatedAt: "2026-12-01T10:00:00.000Z", total: data.length, data }));
  const imported = await products.importAdminCatalogForCurrentSession(parsed);
  assert.equal(imported.ok, true, imported.error);
  const stored = await rows("products");
  return new Map(stored.map((product) => [product.codigo, product]));
}

const line = (product, quantity) => ({
  productId: product.id,
  barcode: product.codigo,
  name: product.nombre,
  saleType: "unidad",
  quantity,
  price: product.precioVenta,
  subtotal: Math.round(product.precioVenta * 100 * quantity) / 100,
  isCustom: false,
});
const customLine = (name, price, quantity = 1) => ({ isCustom: true, name, price, quantity, subtotal: Math.round(price * 100 * quantity) / 100 });

function cashPayment(lines) {
  const total = lines.reduce((sum, entry) => sum + Math.round(entry.subtotal * 100), 0) / 100;
  return { tipoPago: "efectivo", pagoEfectivo: total, pagoVirtual: 0, total };
}

async function charge(lines) {
  const answer = await sales.chargeCompositeSale(lines, cashPayment(lines));
  assert.equal(answer.ok, true, answer.error);
  return answer;
}

async function exportSections(sectionIds = ALL_SECTIONS) {
  const exported = await backup.createOfflineBackup({ businessId: TENANT, appVersion: "0.3.4", selectedSectionIds: sectionIds });
  assert.equal(exported.ok, true);
  return exported.path;
}

async function restore(path) {
  fake.state.pickFile = path;
  const result = await backup.restoreOfflineBackupFromPicker({ expectedBusinessId: TENANT, onBeforeRestore: () => true });
  assert.equal(result.ok, true);
  cash.invalidateCashRuntimeCache();
}

const STORES_OF_A_DAY = ["sales", "saleItems", "customSales", "cashClosures", "cashMovements", "metrics", "fiadoClients", "fiadoSales"];

// The stores a backup carries, in key order, with the products in the file's own form.
async function dayAsStored() {
  const { stores } = await db.exportLocalDatabaseSnapshot({ storeNames: [...STORES_OF_A_DAY, "products"] });
  const byId = (list) => [...list].sort((a, b) => String(a.id).localeCompare(String(b.id)));
  const out = { products: schema.serializePortableProducts(stores.products, TENANT) };
  for (const name of STORES_OF_A_DAY) {
    out[name] = byId(stores[name]);
  }
  return out;
}

const monthKey = () => cash.buildCashDateKey().slice(0, 7);

// ---------------------------------------------------------------------------------------------
// Limits the reader sets are above what the program writes.

test("a day of 1,500 distinct products and a month past the largest typed amount export and restore as they were", async () => {
  const catalogue = await importCatalogue(1500, [
    { codigo: "GRANDE", nombre: "Maquina", categoria: "Almacen", stock: 10, precioVenta: 999999999.99, precioCompra: 500000000 },
  ]);
  // 1,500 distinct products sold over 50 tickets of 30 lines, and the largest price twice: the
  // day's takings and the month's sales pass the largest amount a person can type.
  const all = [...catalogue.values()].filter((product) => product.codigo !== "GRANDE");
  for (let ticket = 0; ticket < 50; ticket += 1) {
    await charge(all.slice(ticket * 30, ticket * 30 + 30).map((product, index) => line(product, 1 + (index % 3))));
  }
  await charge([line(catalogue.get("GRANDE"), 1)]);
  await charge([line(catalogue.get("GRANDE"), 1)]);
  await charge([customLine("Flete", 999999999.99)]);
  const client = await fiado.saveFiadoClient({ nombre: "Don Pepe", limiteCredito: 0 });
  assert.equal(client.ok, true, client.error);
  const credit = await fiado.createFiadoSale({ ticketId: "T-FIADO-1", clienteId: client.idCliente, clienteNombre: "Don Pepe", saleItems: [line(all[0], 2)] });
  assert.equal(credit.ok, true, credit.error);

  const closed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closed.ok, true, closed.error);
  const [closure] = await rows("cashClosures");
  assert.equal(closure.productosIncluidos.length, 1501);
  assert.ok(closure.totalAmount > 2000000000, String(closure.totalAmount));
  const month = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: monthKey() });
  assert.ok(month.metric.kpis.ventasTotales > 999999999.99, String(month.metric.kpis.ventasTotales));
  assert.equal((await rows("metrics")).length, 1);
  // The day goes on: a sale left open.
  await charge([line(all[1], 1)]);

  const before = await dayAsStored();
  const path = await exportSections();
  // The day changes after the backup, then the file brings it back.
  await charge([line(all[2], 4)]);
  await db.deleteRecord("metrics", before.metrics[0].id);
  await restore(path);
  assert.deepEqual(await dayAsStored(), before);
  const [restored] = await rows("cashClosures");
  assert.equal(restored.productosIncluidos.length, 1501);
});

test("the program's own export of a long day at scale restores whole", async () => {
  const catalogue = [...(await importCatalogue(800)).values()];
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: "10.000,50" })).ok, true);
  for (let ticket = 0; ticket < 400; ticket += 1) {
    const lines = [0, 1, 2].map((n) => line(catalogue[(ticket * 7 + n * 131) % catalogue.length], 1 + ((ticket + n) % 4)));
    if (ticket % 10 === 0) lines.push(customLine(`Servicio ${ticket}`, 250.25));
    await charge(lines);
    if (ticket % 100 === 50) {
      assert.equal((await cash.registerCashMovement({ monto: 1000, descripcion: `Proveedor ${ticket}` })).ok, true);
    }
    if (ticket === 250) {
      assert.equal((await cash.closeTodayShift({ scope: "mine" })).ok, true);
      assert.equal((await cash.startEmployerCashbox({ inicioCaja: 5000 })).ok, true);
    }
  }
  const before = await dayAsStored();
  assert.ok(before.sales.length >= 149 && before.saleItems.length > 400, `${before.sales.length} sales, ${before.saleItems.length} lines`);
  const path = await exportSections();
  assert.ok(fake.files.get(path).length > 700000, `a file of ${fake.files.get(path).length} characters`);
  await charge([line(catalogue[0], 1)]);
  await restore(path);
  assert.deepEqual(await dayAsStored(), before);
});

// ---------------------------------------------------------------------------------------------
// A product's name and code: refused where entered past their limits, carried up to them.

const FORM = { category: "Almacen", price: "1500", providerCost: "0", stock: "10", saleType: "unidad" };
const NAME_300 = `Alfajor ${"triple ".repeat(42)}`.slice(0, 300);
const CODE_200 = "7".repeat(200);

test("a 300-character name and a 200-character code export and restore as entered; one more character is refused in the form, the edit and the catalogue file", async () => {
  assert.equal(NAME_300.length, 300);
  const created = await products.createProduct({ ...FORM, name: NAME_300, barcode: CODE_200 });
  assert.equal(created.ok, true, created.error);
  const refusals = [
    [await products.createProduct({ ...FORM, name: `${NAME_300}x`, barcode: "779001" }), "El nombre del producto no puede superar los 300 caracteres."],
    [await products.createProduct({ ...FORM, name: "Yerba", barcode: `${CODE_200}7` }), "El codigo de barras no puede superar los 200 caracteres."],
    [await products.updateProductDetails(created.product.id, { ...FORM, name: `${NAME_300}x` }), "El nombre del producto no puede superar los 300 caracteres."],
  ];
  for (const [answer, error] of refusals) {
    assert.deepEqual([answer.ok, answer.error], [false, error]);
  }
  assert.equal((await rows("products")).length, 1);
  const file = (data) => JSON.stringify({ total: data.length, data });
  const row = (fields) => ({ codigo: "779002", nombre: "Yerba", categoria: "Almacen", stock: 1, precioVenta: 10, precioCompra: 5, ...fields });
  assert.throws(
    () => catalog.parseAdminCatalogText(file([row({}), row({ codigo: "779003", nombre: `${NAME_300}x` }), row({ codigo: `${CODE_200}8` })])),
    { message: "Fila 2: nombre supera los 300 caracteres. Fila 3: codigo supera los 200 caracteres." },
  );
  const parsed = catalog.parseAdminCatalogText(`\uFEFF${file([row({ codigo: `${CODE_200.slice(1)}8`, nombre: NAME_300 })])}`);
  assert.equal((await products.importAdminCatalogForCurrentSession(parsed)).ok, true);

  const before = await dayAsStored();
  assert.deepEqual(before.products.map((item) => [item.codigo.length, item.nombre]), [
    [200, NAME_300],
    [200, NAME_300],
  ]);
  const path = await exportSections(["products"]);
  await products.updateProductDetails(created.product.id, { ...FORM, name: "Alfajor" });
  await restore(path);
  assert.deepEqual((await dayAsStored()).products, before.products);
});

test("an export its own restore would refuse writes no file and names the record as the owner sees it", async () => {
  // Records an older build let through: a name past 300 characters, a sale of more than the
  // largest amount with a third decimal.
  await seed("products", [
    { id: "old_p1", kioscoId: TENANT, tenantId: TENANT, codigo: "779123", barcode: "779123", nombre: `Galletitas ${"surtidas ".repeat(40)}`, categoria: "Almacen", stock: 1, precioVenta: 10, precioCompra: 5, tipoVenta: "unidad", syncScope: "local_only", createdAt: 1, updatedAt: 1 },
  ]);
  await assert.rejects(exportSections(["products"]), {
    message: `No se pudo exportar el backup, no se escribio ningun archivo. El producto "Galletitas surtidas surtidas surtidas surtidas surtidas surt..." (codigo 779123) tiene un nombre de mas de 300 caracteres, que el backup no admite. Editalo en Stock con un nombre mas corto y vuelve a exportar.`,
  });
  await seed("sales", [{ id: "old_sale", kioscoId: TENANT, userId: OWNER.userId, total: 1000000000.125, tipoPago: "efectivo", createdAt: "2026-03-05T12:10:00.000Z" }]);
  await assert.rejects(exportSections(["sales"]), {
    message:
      'No se pudo exportar el backup, no se escribio ningun archivo. La venta del 5/3/2026, 09:10:00 por $1000000000.13 (registro old_sale) tiene total invalido, que el backup no podria restaurar. Revisa ese registro y la fecha y hora de esta computadora y vuelve a exportar, o exporta sin la seccion "Ventas y detalle".',
  });
  assert.equal(fake.files.size, 0);
});

// ---------------------------------------------------------------------------------------------
// A sale past the largest amount is refused where it is charged, nothing stored.

test("two units at the largest price, custom lines adding past it and such a credit sale are refused at the checkout; nothing is stored", async () => {
  const created = await products.createProduct({ ...FORM, name: "Maquina", barcode: "GRANDE", price: "999.999.999,99", providerCost: "0" });
  assert.equal(created.ok, true, created.error);
  const grande = created.product;
  const client = await fiado.saveFiadoClient({ nombre: "Don Pepe", limiteCredito: 0 });
  const before = JSON.stringify(await dayAsStored());
  const attempts = [
    [line(grande, 2)],
    [customLine("Obra", 600000000), customLine("Materiales", 400000000)],
    [line(grande, 1), customLine("Flete", 0.01)],
    [customLine("Obra", 500000000, 2)],
  ];
  for (const lines of attempts) {
    const answer = await sales.chargeCompositeSale(lines, cashPayment(lines));
    assert.deepEqual([answer.ok, answer.error], [false, ABOVE_MAX], JSON.stringify(lines.map((entry) => entry.subtotal)));
    // Even when the ticket's own total is given under it.
    const lied = await sales.chargeCompositeSale(lines, { ...cashPayment(lines), total: 10, pagoEfectivo: 10 });
    assert.equal(lied.ok, false);
  }
  const credit = await fiado.createFiadoSale({ ticketId: "T-1", clienteId: client.idCliente, clienteNombre: "Don Pepe", saleItems: [line(grande, 2)] });
  assert.deepEqual([credit.ok, credit.error], [false, ABOVE_MAX]);
  assert.equal(JSON.stringify(await dayAsStored()), before);
  assert.deepEqual(sales.readSaleAttemptJournal(), {});
  assert.equal((await productStore.getProductById(grande.id)).stock, 10);
  // The largest amount itself is a sale.
  await charge([line(grande, 1)]);
});

// ---------------------------------------------------------------------------------------------
// A restore never locks the owner out.

test("a file that would leave no owner able to sign in is refused whole before anything is written; the owner still signs in", async () => {
  await charge([customLine("Servicio", 100)]);
  const path = await exportSections();
  const document = JSON.parse(fake.files.get(path));
  const users = document.data.offlineUsers.stores.offlineUsers;
  assert.equal(users.length, 1);
  const variants = {
    "no local users": (d) => (d.data.offlineUsers.stores.offlineUsers = []),
    "the owner inactive": (d) => (d.data.offlineUsers.stores.offlineUsers[0].status = "inactive"),
    "the owner made an employee": (d) => (d.data.offlineUsers.stores.offlineUsers[0].role = "employee"),
    "the owner moved to another business": (d) => (d.data.offlineUsers.stores.offlineUsers[0].businessId = "otro_negocio"),
  };
  await charge([customLine("Servicio", 200)]);
  const dump = async () => JSON.stringify((await db.exportLocalDatabaseSnapshot()).stores);
  const before = await dump();
  for (const [what, edit] of Object.entries(variants)) {
    const edited = structuredClone(document);
    edit(edited);
    fake.files.set("/home/ana/backups/sin_duena.json", JSON.stringify(edited));
    fake.state.pickFile = "/home/ana/backups/sin_duena.json";
    const error = await backup.restoreOfflineBackupFromPicker({ expectedBusinessId: TENANT, onBeforeRestore: () => true }).then(
      () => assert.fail(`${what} was restored`),
      (failure) => failure,
    );
    assert.equal(error.stage, "validar el contenido del backup", what);
    assert.equal(error.causeMessage, NO_OWNER, what);
    assert.equal(await dump(), before, what);
  }
  const signedIn = await localAuth.signInWithLocalCredentials({ identifier: EMAIL, password: PASSWORD, expectedRole: "owner" });
  assert.equal(signedIn.ok, true, signedIn.error);
});

test("the program's own backup saved with a byte-order mark in front restores", async () => {
  await charge([customLine("Servicio", 100)]);
  const before = await dayAsStored();
  const path = await exportSections();
  fake.files.set(path, `\uFEFF${fake.files.get(path)}`);
  await charge([customLine("Servicio", 300)]);
  await restore(path);
  assert.deepEqual(await dayAsStored(), before);
  const signedIn = await localAuth.signInWithLocalCredentials({ identifier: EMAIL, password: PASSWORD });
  assert.equal(signedIn.ok, true, signedIn.error);
});
