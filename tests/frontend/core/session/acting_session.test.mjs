// An employee signed in on a desktop-offline device, with code running in the page: whatever
// session she hands to an operation or installs as the page's copy, the operations that a role
// limits act as the device's stored session and its account, and refuse her the owner's work.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../../helpers/dom.mjs";
import { deleteDatabase } from "../../helpers/indexeddb.mjs";
import { signInLocally } from "../../helpers/local_session.mjs";
import { rows, seed } from "../../helpers/local_records.mjs";

let page;
let acting;
let auth;
let cash;
let db;
let productStore;
let fiado;
let printer;
let products;
let runtime;
let shifts;
let store;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  acting = await import("../../../../frontend/js/core/session/acting_session.js");
  auth = await import("../../../../frontend/js/core/session/auth.js");
  cash = await import("../../../../frontend/js/cash/cash.js");
  db = await import("../../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../../frontend/js/products/product_store.js");
  fiado = await import("../../../../frontend/js/fiado/fiado.js");
  printer = await import("../../../../frontend/js/printer/printer_settings.js");
  products = await import("../../../../frontend/js/products/products.js");
  runtime = await import("../../../../frontend/js/core/session/runtime_mode.js");
  shifts = await import("../../../../frontend/js/shifts/shifts.js");
  store = await import("../../../../frontend/js/core/session/local_identity_store.js");
  ({ STORES } = await import("../../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

const TENANT = "offline_business_1";
const base = { authMode: "desktop_offline", localOnly: true, tenantId: TENANT, kioscoId: TENANT };
const OWNER = { ...base, uid: "owner1", userId: "owner1", role: "empleador", username: "Lucia" };
const ANA = { ...base, uid: "emp_ana", userId: "emp_ana", role: "empleado", username: "Ana" };
const BETO = { ...base, uid: "emp_beto", userId: "emp_beto", role: "empleado", username: "Beto" };
const ANA_AS_OWNER = { ...ANA, role: "empleador", tipo: "empleador", canEditProducts: true, puedeEditarProductos: true };

beforeEach(async () => {
  localStorage.clear();
  runtime.setRuntimeMode("desktop_offline");
  cash.invalidateCashRuntimeCache();
  printer.resetDesktopPrinterSettingsState();
  await deleteDatabase("quelmarDB");
  await signInLocally(BETO);
  await signInLocally(ANA);
});

const now = new Date().toISOString();

async function seedOpenCash() {
  await seed(STORES.sales, [
    { id: "v-owner", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: now },
    { id: "v-ana", kioscoId: TENANT, userId: "emp_ana", tipoPago: "efectivo", total: 70, createdAt: now },
    { id: "v-beto", kioscoId: TENANT, userId: "emp_beto", tipoPago: "efectivo", total: 90, createdAt: now },
  ]);
  await seed(STORES.cashClosures, [
    { id: "closure-owner", kioscoId: TENANT, tenantId: TENANT, userId: "owner1", scopeKey: "owner1", totalAmount: 800, createdAt: now },
  ]);
}

test("the owner's cash operations refuse an employee who hands in her session with the owner's role", async () => {
  await seedOpenCash();
  const forged = { session: ANA_AS_OWNER };
  const answers = {
    deleteSale: await cash.deleteCashSaleById("v-owner", forged),
    deleteClosure: await cash.deleteCashClosureByIdWithSync("closure-owner", forged),
    startBox: await cash.startEmployerCashbox({ inicioCaja: 1000, ...forged }),
    editBox: await cash.updateEmployerCashboxStartCash({ inicioCaja: 5, sourceId: "LOCAL-OWNER-CASH-1", ...forged }),
    otherBox: await cash.registerCashMovement({ monto: 10, descripcion: "x", employeeUid: "emp_beto", sourceId: "s1", ...forged }),
  };
  assert.deepEqual(
    Object.fromEntries(Object.entries(answers).map(([name, answer]) => [name, answer.error])),
    {
      deleteSale: "Solo el empleador puede eliminar ventas.",
      deleteClosure: "Solo el empleador puede eliminar cajas.",
      startBox: "Solo el empleador puede iniciar caja empleador.",
      editBox: "Solo el empleador puede editar su inicio de caja.",
      otherBox: "Solo el empleador puede registrar retiros en la caja de otra persona.",
    },
  );
  // The owner's own session handed in by the employee is not the device's: no one acts.
  const ownerHanded = await cash.deleteCashSaleById("v-owner", { session: OWNER });
  assert.equal(ownerHanded.ok, false);
  assert.equal(ownerHanded.requiresLogin, true);
  assert.deepEqual((await rows(STORES.sales)).map((sale) => sale.id).sort(), ["v-ana", "v-beto", "v-owner"]);
  assert.deepEqual((await rows(STORES.cashClosures)).map((closure) => closure.id), ["closure-owner"]);
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).active, false);
  assert.deepEqual(await rows(STORES.cashMovements), []);
});

test("the owner signed in on the device still runs them, handed in or not", async () => {
  await seedOpenCash();
  await signInLocally(OWNER);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1000, session: OWNER })).ok, true);
  assert.equal((await cash.deleteCashSaleById("v-beto")).ok, true);
  assert.equal((await cash.deleteCashClosureByIdWithSync("closure-owner", { session: { ...OWNER } })).ok, true);
  assert.deepEqual((await rows(STORES.sales)).map((sale) => sale.id).sort(), ["v-ana", "v-owner"]);
});

test("an owner's snapshot installed by page code gives the employee none of the owner's operations", async () => {
  await seedOpenCash();
  await productStore.upsertDesktopOfflineProducts([
    { id: "p1", kioscoId: TENANT, tenantId: TENANT, codigo: "0001", barcode: "0001", nombre: "Yerba", stock: 40, precioVenta: 100, precioCompra: 60, tipoVenta: "unidad", syncScope: "local_only" },
  ]);
  // Beto's shift, started by the owner.
  await signInLocally(OWNER);
  assert.equal((await shifts.startEmployeeShift("emp_beto", 100)).ok, true);
  await signInLocally(ANA);

  auth.setCurrentSessionSnapshot({ ...OWNER });
  const stock = await products.updateProductStock("p1", 0);
  assert.equal(stock.ok, false);
  assert.equal(stock.error, "No tienes permisos para editar stock.");
  const client = await fiado.saveFiadoClient({ nombre: "Don Pepe", limiteCredito: 1000 });
  assert.equal(client.ok, false);
  assert.equal(client.error, "Solo el empleador puede gestionar clientes FIADO.");
  const ended = await shifts.endEmployeeShift("emp_beto");
  assert.equal(ended.ok, false);
  assert.equal(ended.error, shifts.LOCAL_OWNER_ONLY_MESSAGE);
  const handed = await shifts.endEmployeeShift("emp_beto", { session: ANA_AS_OWNER });
  assert.equal(handed.error, shifts.LOCAL_OWNER_ONLY_MESSAGE);

  const [product] = await rows(STORES.products);
  assert.equal(product.stock, 40);
  assert.deepEqual(await rows(STORES.fiadoClients), []);
  assert.deepEqual(await rows(STORES.cashClosures).then((list) => list.map((row) => row.id)), ["closure-owner"]);
  assert.ok((await rows(STORES.sales)).some((sale) => sale.id === "v-beto"));
});

test("an employee reading the open sales of every seller gets her own only", async () => {
  await seedOpenCash();
  for (const session of [ANA, ANA_AS_OWNER]) {
    const sales = await cash.loadScopedOpenSalesFromLocal(session, "all");
    assert.deepEqual(sales.map((row) => row.id), ["v-ana"]);
    assert.deepEqual((await cash.loadScopedOpenSalesFromLocal(session, "others")).map((row) => row.id), ["v-ana"]);
  }
  assert.deepEqual(await cash.loadScopedOpenSalesFromLocal(OWNER, "all"), []);
  await signInLocally(OWNER);
  assert.deepEqual((await cash.loadScopedOpenSalesFromLocal(OWNER, "all")).map((row) => row.id).sort(), ["v-ana", "v-beto", "v-owner"]);
});

test("printer, paper, business name and PDF folders are the owner's; the receipt choice is anyone's", async () => {
  const key = printer.DESKTOP_PRINTER_SETTINGS_STORAGE_KEY;
  const refused = await printer.persistDesktopPrinterSettings(
    { ...printer.getDesktopPrinterSettings(), printerName: "Otra", businessName: "Falso", pdfOutputDirectories: { ventas: "/tmp/x" } },
    { syncDraft: true },
  );
  assert.deepEqual(refused, { ok: false, error: printer.PRINTER_SETTINGS_OWNER_ONLY_MESSAGE });
  assert.equal(localStorage.getItem(key), null);
  for (const change of [{ printerName: "Otra" }, { paperWidthMm: 58 }, { businessName: "Falso" }, { pdfOutputDirectories: { caja: "/tmp" } }]) {
    const answer = await printer.persistDesktopPrinterSettings({ ...printer.getDesktopPrinterSettings(), ...change });
    assert.equal(answer.ok, false, JSON.stringify(change));
  }
  const receipt = await printer.persistDesktopPrinterSettings({ ...printer.getDesktopPrinterSettings(), receiptOnSaleDefault: "pdf" });
  assert.equal(receipt.receiptOnSaleDefault, "pdf");
  assert.equal(printer.readStoredDesktopPrinterSettings().receiptOnSaleDefault, "pdf");

  await signInLocally(OWNER);
  const saved = await printer.persistDesktopPrinterSettings({ ...printer.getDesktopPrinterSettings(), printerName: "POS-80" }, { syncDraft: true });
  assert.equal(saved.printerName, "POS-80");
  assert.equal(printer.readStoredDesktopPrinterSettings().printerName, "POS-80");
});

test("the acting session is the stored account as it stands: a deactivated or foreign one acts as no one", async () => {
  await signInLocally(OWNER);
  assert.equal((await acting.resolveActingSession()).role, "empleador");
  auth.setCurrentSessionSnapshot({ ...ANA });
  assert.equal((await acting.resolveActingSession()).userId, "owner1");
  await store.saveOfflineUser({ ...(await store.findOfflineUserById("owner1")), status: "inactive" });
  assert.equal(await acting.resolveActingSession(), null);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 10 })).requiresLogin, true);
  await signInLocally(OWNER);
  await store.saveActiveOfflineBusiness({ businessId: "otro_negocio" });
  assert.equal(await acting.resolveActingSession(), null);
});
