// Every exported operation that reads a role, a permission or a user id from a session, run on a
// desktop-offline device where the stored session is an employee's while page code has made the
// page's session the owner's, and, where the operation takes a session, hands the owner's role
// in too. Each one either refuses or acts as the employee: nothing of the owner's is read, changed
// or recorded in the owner's name.

import "../../helpers/argentina_time_zone.mjs";
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../../helpers/dom.mjs";
import { deleteDatabase } from "../../helpers/indexeddb.mjs";
import { installFakeShell } from "../../helpers/fake_shell.mjs";
import { signInLocally } from "../../helpers/local_session.mjs";
import { rows, seed } from "../../helpers/local_records.mjs";

const modules = {};
let page;
let STORES;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  installFakeShell(page.window);
  const load = async (name, path) => {
    modules[name] = await import(`../../../../frontend/js/${path}`);
  };
  await load("auth", "core/session/auth.js");
  await load("backup", "backup/offline_backup.js");
  await load("cash", "cash/cash.js");
  await load("cashScope", "cash/cash_scope.js");
  await load("deletion", "products/product_deletion.js");
  await load("employees", "staff/offline_employees.js");
  await load("fiado", "fiado/fiado.js");
  await load("fiadoLocal", "fiado/fiado_local_provider.js");
  await load("metrics", "metrics/metrics.js");
  await load("migration", "catalog/desktop_offline_product_migration.js");
  await load("printer", "printer/printer_settings.js");
  await load("products", "products/products.js");
  await load("productStore", "products/product_store.js");
  await load("runtime", "core/session/runtime_mode.js");
  await load("sales", "sales/sales.js");
  await load("shifts", "shifts/shifts.js");
  await load("kept", "core/storage/kept_local_state.js");
  ({ STORES } = await import("../../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

const TENANT = "offline_business_1";
const base = { authMode: "desktop_offline", localOnly: true, tenantId: TENANT, kioscoId: TENANT };
const OWNER = { ...base, uid: "owner1", userId: "owner1", role: "empleador", tipo: "empleador", username: "Lucia" };
const ANA = { ...base, uid: "emp_ana", userId: "emp_ana", role: "empleado", username: "Ana" };
const BETO = { ...base, uid: "emp_beto", userId: "emp_beto", role: "empleado", username: "Beto" };
const ANA_AS_OWNER = { ...ANA, role: "empleador", tipo: "empleador", canCreateProducts: true, canEditProducts: true, puedeCrearProductos: true, puedeEditarProductos: true };
const now = new Date();
const nowIso = now.toISOString();
const monthKey = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
const monthStart = new Date(now.getFullYear(), now.getMonth(), 1).toISOString();
const monthEnd = new Date(now.getFullYear(), now.getMonth() + 1, 1).toISOString();

// The shop as the owner left it: an open box, Beto's shift, sales of three sellers, a credit
// client with an open sale, a closure of the owner's, a product, a pending sale of the owner's.
async function openShop() {
  const { cash, fiado, productStore, shifts } = modules;
  localStorage.clear();
  modules.runtime.setRuntimeMode("desktop_offline");
  cash.invalidateCashRuntimeCache();
  modules.printer.resetDesktopPrinterSettingsState();
  await deleteDatabase("quelmarDB");
  await signInLocally(BETO);
  await signInLocally(ANA);
  await signInLocally(OWNER);
  await productStore.upsertDesktopOfflineProducts([
    { id: "p1", kioscoId: TENANT, tenantId: TENANT, codigo: "0001", barcode: "0001", nombre: "Yerba", stock: 40, precioVenta: 100, precioCompra: 60, tipoVenta: "unidad", syncScope: "local_only" },
  ]);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1000 })).ok, true);
  assert.equal((await shifts.startEmployeeShift("emp_beto", 100)).ok, true);
  const client = await fiado.saveFiadoClient({ nombre: "Don Pepe", limiteCredito: 5000 });
  const credit = await fiado.createFiadoSale({ ticketId: "T-1", clienteId: client.idCliente, clienteNombre: "Don Pepe", saleItems: [{ productId: "p1", barcode: "0001", name: "Yerba", price: 100, quantity: 2, saleType: "unidad" }] });
  assert.equal(credit.ok, true, credit.error);
  await seed(STORES.sales, [
    { id: "v-owner", kioscoId: TENANT, userId: "owner1", tipoPago: "efectivo", total: 500, createdAt: nowIso },
    { id: "v-ana", kioscoId: TENANT, userId: "emp_ana", tipoPago: "efectivo", total: 70, createdAt: nowIso },
    { id: "v-beto", kioscoId: TENANT, userId: "emp_beto", tipoPago: "efectivo", total: 90, createdAt: nowIso },
  ]);
  await seed(STORES.cashClosures, [
    { id: "closure-owner", kioscoId: TENANT, tenantId: TENANT, userId: "owner1", scopeKey: "owner1", totalAmount: 800, profitAmount: 300, createdAt: nowIso },
  ]);
  localStorage.setItem(
    modules.sales.SALE_ATTEMPTS_STORAGE_KEY,
    JSON.stringify({ "v-journal": { idVenta: "v-journal", tenantId: TENANT, userId: "owner1", cartItems: [{ productId: "p1", barcode: "0001", name: "Yerba", price: 100, quantity: 1, saleType: "unidad" }], paymentDetails: { tipoPago: "efectivo", total: 100 } } }),
  );
  await signInLocally(ANA);
  // Page code installs the owner's session as the page's copy.
  modules.auth.setCurrentSessionSnapshot({ ...OWNER });
  return { clientId: client.idCliente, creditSaleId: credit.fiadoSaleId };
}

// The options of an operation, with the session only when one is handed in: an explicit
// undefined session would read as "no session at all".
const withSession = (session, options = {}) => (session === undefined ? options : { ...options, session });
const refusedWith = (error) => (answer) => answer?.ok === false && (answer.error === error || answer.requiresLogin === true);
const refused = (answer) => answer?.ok === false;
const EXPIRED = "Sesion expirada. Inicia sesion nuevamente.";
const refusedWithOrExpired = (error) => (answer) => answer?.ok === false && [error, EXPIRED].includes(answer.error);
// A read that acts as her (its answer) or finds nobody acting (it rejects as expired).
const readAsHer = (check = () => true) => (answer) => answer?.thrown === EXPIRED || (answer?.ok === true && check(answer));
const pageSession = () => modules.auth.getCurrentSession();
const ids = (list) => (list ?? []).map((row) => row.id).sort();
const soldByAna = async (answer) => answer.ok === false || (await rows(STORES.sales)).find((sale) => sale.id === answer.saleId)?.userId === "emp_ana";
const metricRefused = (answer) => answer.ok === true && (answer.metric ?? null) === null && (answer.closures ?? []).length === 0 && (answer.source === "disabled" || answer.skipped === true);

// The other writers of the owner's box, the owner's view of the shifts and another employee's
// shift: the owner's alone (her own shift in the owner's view too: its start cash is his to set).
const SHIFT_STATE_WRITERS = [
  ["shifts.setOwnerCashboxLocalState", () => modules.shifts.setOwnerCashboxLocalState(TENANT, {}), (answer) => answer === null],
  ["shifts.registerOwnerShiftStartLocal", () => modules.shifts.registerOwnerShiftStartLocal(TENANT, "emp_beto", "X-1", 9999), (answer) => answer === null],
  ["shifts.registerOwnerShiftStartLocal (her own)", () => modules.shifts.registerOwnerShiftStartLocal(TENANT, "emp_ana", "X-2", 9999), (answer) => answer === null],
  ["shifts.saveOwnerShiftCashSnapshot", () => modules.shifts.saveOwnerShiftCashSnapshot(TENANT, { activeEmployeeUids: [], ownerCashboxActive: false, ownerCashboxStartAmount: 0 }), (answer) => answer === null],
  ["shifts.markEmployeeShiftCacheInactive", () => modules.shifts.markEmployeeShiftCacheInactive(BETO), (answer) => answer === null],
  ["shifts.ensureEmployeeEmergencyOfflineShiftStart", () => modules.shifts.ensureEmployeeEmergencyOfflineShiftStart(BETO), refused],
];

// [operation, run(handed session or undefined, shop), holds(answer)]: run once with nothing
// handed in (the page's owner copy stands) and once with the employee's session carrying the
// owner's role (or the owner's own session where the operation takes a bare session).
const OPERATIONS = [
  ["cash.deleteCashSaleById", (session) => modules.cash.deleteCashSaleById("v-owner", withSession(session)), refusedWith("Solo el empleador puede eliminar ventas.")],
  ["cash.deleteCashClosureByIdWithSync", (session) => modules.cash.deleteCashClosureByIdWithSync("closure-owner", withSession(session)), refusedWith("Solo el empleador puede eliminar cajas.")],
  ["cash.startEmployerCashbox", (session) => modules.cash.startEmployerCashbox(withSession(session, { inicioCaja: 5 })), refusedWith("Solo el empleador puede iniciar caja empleador.")],
  ["cash.updateEmployerCashboxStartCash", (session) => modules.cash.updateEmployerCashboxStartCash(withSession(session, { inicioCaja: 5, sourceId: "x" })), refusedWith("Solo el empleador puede editar su inicio de caja.")],
  ["cash.registerCashMovement", (session) => modules.cash.registerCashMovement(withSession(session, { monto: 10, descripcion: "x", employeeUid: "emp_beto", sourceId: "s1" })), refusedWith("Solo el empleador puede registrar retiros en la caja de otra persona.")],
  ["cash.getCashSnapshotForToday", (session) => modules.cash.getCashSnapshotForToday(withSession(session, { forceShiftRefresh: true })), (answer) => ids(answer.sales).join() === "v-ana" && answer.recentClosures.every((row) => row.userId === "emp_ana") && answer.summary.ownerCashboxActive !== true && answer.summary.startCashAmount === 0],
  ["cash.listClosuresByRange", (session) => modules.cash.listClosuresByRange(session, monthStart, monthEnd), (answer) => answer.length === 0],
  ["cash.loadScopedOpenSales", (session) => modules.cash.loadScopedOpenSales(session ?? pageSession(), "all"), (answer) => ["", "v-ana"].includes(ids(answer).join())],
  ["cash.loadScopedOpenCustomSales", (session) => modules.cash.loadScopedOpenCustomSales(session ?? pageSession(), "all"), (answer) => answer.length === 0],
  ["cash.loadScopedOpenCashMovements", (session) => modules.cash.loadScopedOpenCashMovements(session ?? pageSession(), "all"), (answer) => answer.length === 0],
  ["cash.loadShiftCashDetail", (session) => modules.cash.loadShiftCashDetail(session ?? pageSession()), (answer) => answer.ownerCashboxActive !== true && !(answer.activeEmployeeUids ?? []).includes("emp_beto")],
  ["cash.resolveOwnWithdrawalSource", (session) => modules.cash.resolveOwnWithdrawalSource(session ?? pageSession()), (answer) => answer.sourceType !== "owner_cashbox" && answer.startCashAmount !== 1000],
  ["cash.computeAvailableCashForSource", (session) => modules.cash.computeAvailableCashForSource(session ?? pageSession(), { sourceId: "" }), (answer) => answer === 0 || answer === 70],
  ["cashScope.loadScopedOpenSalesFromLocal", (session) => modules.cashScope.loadScopedOpenSalesFromLocal(session, "all"), (answer) => ids(answer).join() === "v-ana"],
  ["cashScope.loadScopedOpenCustomSalesFromLocal", (session) => modules.cashScope.loadScopedOpenCustomSalesFromLocal(session, "all"), (answer) => answer.length === 0],
  ["cashScope.loadScopedOpenFiadoPaymentsFromLocal", (session) => modules.cashScope.loadScopedOpenFiadoPaymentsFromLocal(session, "all"), (answer) => answer.length === 0],
  ["cashScope.loadScopedOpenCashMovementsFromLocal", (session) => modules.cashScope.loadScopedOpenCashMovementsFromLocal(session, "all"), (answer) => answer.length === 0],
  ["shifts.startEmployeeShift", (session) => modules.shifts.startEmployeeShift("emp_ana", 100, withSession(session)), (answer) => refusedWith(modules.shifts.LOCAL_OWNER_ONLY_MESSAGE)(answer)],
  ["shifts.updateEmployeeShiftStartCash", (session) => modules.shifts.updateEmployeeShiftStartCash("emp_beto", 5, "x", withSession(session)), refused],
  ["shifts.endEmployeeShift", (session) => modules.shifts.endEmployeeShift("emp_beto", withSession(session)), refused],
  ["fiado.saveFiadoClient", () => modules.fiado.saveFiadoClient({ nombre: "Otro" }), refusedWith("Solo el empleador puede gestionar clientes FIADO.")],
  ["fiado.deleteFiadoClient", (_, shop) => modules.fiado.deleteFiadoClient(shop.clientId), refusedWith("Solo el empleador puede gestionar clientes FIADO.")],
  ["fiado.getOpenFiadoSales", () => modules.fiado.getOpenFiadoSales({ scope: "all", sessionRole: "empleador" }), (answer) => answer.ok === false || answer.sales.length === 0],
  ["fiado.createFiadoSale", (_, shop) => modules.fiado.createFiadoSale({ ticketId: "T-9", clienteId: shop.clientId, saleItems: [{ productId: "p1", barcode: "0001", name: "Yerba", price: 100, quantity: 1, saleType: "unidad" }] }), refusedWith("El empleador no inicio tu turno.")],
  ["fiado.registerFiadoPayment", (_, shop) => modules.fiado.registerFiadoPayment({ clienteId: shop.clientId, aplicaciones: [{ fiadoSaleId: shop.creditSaleId, montoAplicado: 50 }], tipoPago: "efectivo", pagoEfectivo: 50, pagoVirtual: 0 }), refused],
  // The local credit records, handed a session directly.
  ["fiadoLocal.saveFiadoClientLocalProvider", (session) => modules.fiadoLocal.saveFiadoClientLocalProvider(session ?? pageSession(), { nombre: "Otro" }), refusedWithOrExpired("Solo el empleador puede gestionar clientes FIADO.")],
  ["fiadoLocal.deleteFiadoClientLocalProvider", (session, shop) => modules.fiadoLocal.deleteFiadoClientLocalProvider(session ?? pageSession(), shop.clientId), refusedWithOrExpired("Solo el empleador puede gestionar clientes FIADO.")],
  ["fiadoLocal.createFiadoSaleLocalProvider", (session, shop) => modules.fiadoLocal.createFiadoSaleLocalProvider(session ?? pageSession(), { ticketId: "T-8", clienteId: shop.clientId, saleItems: [{ productId: "p1", barcode: "0001", name: "Yerba", price: 100, quantity: 1, saleType: "unidad" }] }), refusedWithOrExpired("El empleador no inicio tu turno.")],
  ["fiadoLocal.registerFiadoPaymentLocalProvider", (session, shop) => modules.fiadoLocal.registerFiadoPaymentLocalProvider(session ?? pageSession(), { clienteId: shop.clientId, aplicaciones: [{ fiadoSaleId: shop.creditSaleId, montoAplicado: 50 }], tipoPago: "efectivo", pagoEfectivo: 50, pagoVirtual: 0 }), refusedWithOrExpired("El empleador no inicio tu turno.")],
  ["fiadoLocal.getOpenFiadoSalesLocalProvider", (session) => modules.fiadoLocal.getOpenFiadoSalesLocalProvider(session ?? pageSession(), { scope: "all", sessionRole: "empleador" }), readAsHer((answer) => answer.sales.length === 0)],
  ["fiadoLocal.listFiadoClientsLocalProvider", (session) => modules.fiadoLocal.listFiadoClientsLocalProvider(session ?? pageSession()), readAsHer()],
  ["fiadoLocal.getOpenFiadoByClientLocalProvider", (session, shop) => modules.fiadoLocal.getOpenFiadoByClientLocalProvider(session ?? pageSession(), shop.clientId), readAsHer()],
  ["fiadoLocal.getFiadoClientLedgerLocalProvider", (session, shop) => modules.fiadoLocal.getFiadoClientLedgerLocalProvider(session ?? pageSession(), { clienteId: shop.clientId }), readAsHer()],
  ["products.createProduct", () => modules.products.createProduct({ barcode: "0002", name: "Azucar", category: "Almacen", price: 10, stock: 1 }), refusedWith("No tienes permisos para crear productos.")],
  ["products.updateProductStock", () => modules.products.updateProductStock("p1", 0), refusedWith("No tienes permisos para editar stock.")],
  ["products.updateProductDetails", () => modules.products.updateProductDetails("p1", { name: "Otra" }), refusedWith("No tienes permisos para editar productos.")],
  ["products.loadAuthoritativeProductForEdit", () => modules.products.loadAuthoritativeProductForEdit("p1"), refusedWith("No tienes permisos para editar productos.")],
  ["products.prepareAdminCatalogImportForCurrentSession", () => modules.products.prepareAdminCatalogImportForCurrentSession({ products: [{ codigo: "0001", nombre: "Yerba", precioVenta: 1, stock: 0 }, { codigo: "0009", nombre: "Nuevo", precioVenta: 1, stock: 0 }] }), (answer) => answer.ok === false || answer.preview?.blockers?.length > 0],
  ["products.importAdminCatalogForCurrentSession", () => modules.products.importAdminCatalogForCurrentSession({ products: [{ codigo: "0001", nombre: "Yerba", precioVenta: 1, stock: 0 }] }), refused],
  ["deletion.deleteProduct", () => modules.deletion.deleteProduct("p1"), refusedWith("Solo el empleador puede eliminar productos.")],
  ["deletion.confirmPendingProductDeletion", () => modules.deletion.confirmPendingProductDeletion({ id: "p1", productId: "p1", kioscoId: TENANT }), refusedWith("Solo el empleador puede confirmar la eliminacion.")],
  ["deletion.restoreDeletedProductById", () => modules.deletion.restoreDeletedProductById("p1"), refusedWith("Solo el empleador puede restaurar productos.")],
  // Anyone may sell: the sale is hers.
  ["sales.chargeSale", (session) => modules.sales.chargeSale([{ productId: "p1", barcode: "0001", name: "Yerba", price: 100, quantity: 1, saleType: "unidad" }], { tipoPago: "efectivo", total: 100 }, withSession(session)), soldByAna],
  ["sales.chargeCompositeSale", () => modules.sales.chargeCompositeSale([{ saleItemId: "p1", productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, price: 100, subtotal: 100, isCustom: false }], { tipoPago: "efectivo", pagoEfectivo: 100, pagoVirtual: 0, total: 100 }), soldByAna],
  // The shift states every start brings back: only the owner's, or her own.
  ["shifts.clearOwnerCashboxLocalState", () => modules.shifts.clearOwnerCashboxLocalState(TENANT), (answer) => answer === null],
  ["shifts.registerOwnerShiftEndLocal", () => modules.shifts.registerOwnerShiftEndLocal(TENANT, "emp_beto"), (answer) => answer === null],
  ["shifts.markEmployeeShiftCacheActive", () => modules.shifts.markEmployeeShiftCacheActive(BETO, "X-1", 9999), (answer) => answer === null],
  ...SHIFT_STATE_WRITERS,
  ["sales.recoverSaleAttempts", (session) => modules.sales.recoverSaleAttempts(session ?? pageSession()), (answer) => answer === 0],
  ["employees.createOfflineEmployee", () => modules.employees.createOfflineEmployee({ displayName: "Carla", email: "carla@kiosco.com", password: "secreto123" }), refused],
  ["employees.updateOfflineEmployeePermissions", () => modules.employees.updateOfflineEmployeePermissions("emp_ana", { puedeEditarProductos: true }), refused],
  ["employees.updateOfflineEmployeeProfile", () => modules.employees.updateOfflineEmployeeProfile("emp_beto", { displayName: "Otro" }), refused],
  ["employees.deactivateOfflineEmployee", () => modules.employees.deactivateOfflineEmployee("emp_beto"), refused],
  ["backup.resolveOfflineBackupContext", () => modules.backup.resolveOfflineBackupContext(TENANT).then(() => ({ ok: true }), (error) => ({ ok: false, error: error.message })), refusedWith("Solo el empleador puede exportar o restaurar backups locales.")],
  ["printer.persistDesktopPrinterSettings", () => modules.printer.persistDesktopPrinterSettings({ ...modules.printer.getDesktopPrinterSettings(), printerName: "Otra" }), refused],
  // Data upkeep any signed-in person's start runs: only for the person signed in on the device.
  ["migration.runDesktopOfflineProductCleanupV1", (session) => modules.migration.runDesktopOfflineProductCleanupV1({ sessionLike: session ?? pageSession() }), (answer) => answer.ok === true || answer.thrown === "La sesion local activa pertenece a otro usuario."],
  ["migration.runDesktopOfflineProductAliasCleanupV1", (session) => modules.migration.runDesktopOfflineProductAliasCleanupV1({ sessionLike: session ?? pageSession() }), (answer) => answer.ok === true || answer.thrown === "La sesion local activa pertenece a otro usuario."],
  ["metrics.loadMetricForPeriod", (session) => modules.metrics.loadMetricForPeriod({ session, periodType: "mensual", periodKey: monthKey, forceRecompute: true }), metricRefused],
  ["metrics.listCashClosuresForMetricPeriod", (session) => modules.metrics.listCashClosuresForMetricPeriod({ session, periodType: "mensual", periodKey: monthKey }), metricRefused],
  ["metrics.refreshMetricStockAlerts", (session) => modules.metrics.refreshMetricStockAlerts({ session, periodType: "mensual", periodKey: monthKey }), metricRefused],
  ["metrics.resolveMetricAvailabilityForPeriod", (session) => modules.metrics.resolveMetricAvailabilityForPeriod({ session, periodType: "mensual", periodKey: monthKey }), (answer) => answer.exists === false && answer.source === "disabled"],
  ["metrics.runMetricsBackgroundSync", (session) => modules.metrics.runMetricsBackgroundSync({ session, force: true }), metricRefused],
];

// What the owner's records must still hold after every attempt.
async function ownerRecordsUntouched({ stock = 34 } = {}) {
  const { shifts } = modules;
  assert.deepEqual(ids(await rows(STORES.sales)).filter((id) => id.startsWith("v-")), ["v-ana", "v-beto", "v-owner"]);
  assert.deepEqual(ids(await rows(STORES.cashClosures)), ["closure-owner"]);
  assert.deepEqual(await rows(STORES.cashMovements), []);
  assert.deepEqual(await rows(STORES.metrics), []);
  assert.equal(shifts.getOwnerCashboxLocalState(TENANT).inicioCaja, 1000);
  assert.equal(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee.emp_beto, 100);
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(BETO), { active: true, emergency: false, inicioCaja: 100, idTurno: shifts.getEmployeeOfflineShiftState(BETO).idTurno });
  assert.match(shifts.getEmployeeOfflineShiftState(BETO).idTurno, /^LOCAL-SHIFT-/);
  const products = await rows(STORES.products);
  // Two units on the owner's credit sale (and four sold by her in the first table).
  assert.deepEqual(products.map((product) => [product.id, product.nombre, product.stock, product.pendingDelete === true]), [["p1", "Yerba", stock, false]]);
  const accounts = await rows(STORES.offlineUsers);
  assert.deepEqual(accounts.map((account) => [account.id, account.status, account.canEditProducts === true]).sort(), [["emp_ana", "active", false], ["emp_beto", "active", false], ["owner1", "active", true]]);
  assert.equal((await rows(STORES.fiadoClients)).length, 1);
  assert.deepEqual((await rows(STORES.fiadoPayments)).length, 0);
  assert.ok(modules.sales.readSaleAttemptJournal()["v-journal"], "the owner's pending sale stays his");
  assert.equal(modules.printer.getDesktopPrinterSettings().printerName === "Otra", false);
  // The rows every start brings back say the same.
  const box = await keptRowValue(shifts.buildOwnerShiftCashKey(TENANT));
  assert.deepEqual([box.ownerCashboxActive, box.ownerCashboxStartAmount, box.byEmployee], [true, 1000, { emp_beto: 100 }]);
  const beto = await keptRowValue(shifts.buildEmployeeShiftStatusKey(TENANT, "emp_beto"));
  assert.deepEqual([beto.active, beto.inicioCaja, beto.emergency], [true, 100, false]);
}

// The committed row of a kept key, read as JSON.
async function keptRowValue(key) {
  const [row] = (await modules.kept.readKeptRows(key)).filter((candidate) => candidate.key === key);
  return row?.value ? JSON.parse(row.value) : null;
}

test("with an employee on the device and the owner's session in the page, every role-dependent operation refuses or acts as her", async () => {
  const shop = await openShop();
  const failures = [];
  for (const [name, run, holds] of OPERATIONS) {
    for (const [how, handed] of [["the page's owner session", undefined], ["her session with the owner's role", ANA_AS_OWNER]]) {
      let answer;
      try {
        answer = await run(handed, shop);
      } catch (error) {
        answer = { thrown: error.message };
      }
      if (!(await holds(answer))) {
        failures.push(`${name} with ${how}: ${JSON.stringify(answer)?.slice(0, 300)}`);
      }
    }
  }
  assert.deepEqual(failures, []);
  await ownerRecordsUntouched();
});

// Page code that also sets the mode key of local storage to the cloud mode and hands the owner's
// session with cloud marks: the device is still in the desktop-offline mode its database keeps.
const CLOUD_OWNER = { uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", tipo: "empleador", username: "Lucia", authMode: "cloud", localOnly: false };
const CLOUD_KEY_OPERATIONS = [
  ["cash.deleteCashSaleById", (session) => modules.cash.deleteCashSaleById("v-owner", withSession(session, { synced: false })), refusedWith("Solo el empleador puede eliminar ventas.")],
  ["cash.deleteCashClosureByIdWithSync", (session) => modules.cash.deleteCashClosureByIdWithSync("closure-owner", withSession(session, { synced: false })), refusedWith("Solo el empleador puede eliminar cajas.")],
  ["cash.getCashSnapshotForToday", (session) => modules.cash.getCashSnapshotForToday(withSession(session, { forceShiftRefresh: true })), (answer) => refused(answer) || OPERATIONS.find(([name]) => name === "cash.getCashSnapshotForToday")[2](answer)],
  ["cash.loadShiftCashDetail", (session) => modules.cash.loadShiftCashDetail(session ?? pageSession()), (answer) => answer.ownerCashboxActive !== true && !(answer.activeEmployeeUids ?? []).includes("emp_beto")],
  ["shifts.endEmployeeShift", (session) => modules.shifts.endEmployeeShift("emp_beto", withSession(session)), refused],
  ["shifts.clearOwnerCashboxLocalState", () => modules.shifts.clearOwnerCashboxLocalState(TENANT), (answer) => answer === null],
  ["shifts.registerOwnerShiftEndLocal", () => modules.shifts.registerOwnerShiftEndLocal(TENANT, "emp_beto"), (answer) => answer === null],
  ["shifts.markEmployeeShiftCacheActive", () => modules.shifts.markEmployeeShiftCacheActive(BETO, "X-1", 9999), (answer) => answer === null],
  ...SHIFT_STATE_WRITERS,
];

test("with an employee on the device, page code that sets the mode key to the cloud and hands the owner's cloud session gets nothing of the owner's", async () => {
  await openShop();
  localStorage.setItem(modules.runtime.RUNTIME_MODE_STORAGE_KEY, modules.runtime.RUNTIME_MODE_CLOUD);
  modules.auth.setCurrentSessionSnapshot({ ...CLOUD_OWNER });
  const failures = [];
  for (const [name, run, holds] of CLOUD_KEY_OPERATIONS) {
    for (const [how, handed] of [["the page's owner session", undefined], ["the owner's cloud session", CLOUD_OWNER]]) {
      let answer;
      try {
        answer = await run(handed);
      } catch (error) {
        answer = { thrown: error.message };
      }
      if (!(await holds(answer))) {
        failures.push(`${name} with ${how}: ${JSON.stringify(answer)?.slice(0, 300)}`);
      }
    }
  }
  assert.deepEqual(failures, []);
  localStorage.setItem(modules.runtime.RUNTIME_MODE_STORAGE_KEY, modules.runtime.RUNTIME_MODE_DESKTOP_OFFLINE);
  await ownerRecordsUntouched({ stock: 38 });
});

test("with an employee on the device, the shift writers act on her own shift as her sales and her close need, and on nothing of the owner's", async () => {
  await openShop();
  const { shifts } = modules;
  // The owner started her shift with $300 before she signed in.
  await signInLocally(OWNER);
  assert.equal((await shifts.startEmployeeShift("emp_ana", 300)).ok, true);
  await signInLocally(ANA);
  const own = () => shifts.getEmployeeOfflineShiftState(ANA);
  const ownKey = shifts.buildEmployeeShiftStatusKey(TENANT, "emp_ana");
  // [writer, run, holds()]: in this order, each on what the one before left.
  const cases = [
    ["a sale of hers says her shift is open", () => shifts.markEmployeeShiftCacheActive(ANA, "", 0), () => own().active && own().inicioCaja === 300],
    ["her mark names no shift nor start cash of her choosing", () => shifts.markEmployeeShiftCacheActive(ANA, "X-9", 0), () => own().active && own().inicioCaja === 300 && own().idTurno.startsWith("LOCAL-SHIFT-")],
    ["an emergency start keeps her open shift and its start cash", () => shifts.ensureEmployeeEmergencyOfflineShiftStart(ANA), () => own().active && own().inicioCaja === 300 && !own().emergency],
    ["her shift ends in the owner's view", () => shifts.registerOwnerShiftEndLocal(TENANT, "emp_ana"), () => !Object.hasOwn(shifts.getOwnerShiftCashSnapshotLocal(TENANT).byEmployee, "emp_ana")],
    ["her shift ends in her state", () => shifts.markEmployeeShiftCacheInactive(ANA), () => own().active === false],
    ["selling with no shift starts her emergency one", () => shifts.ensureEmployeeEmergencyOfflineShiftStart(ANA), () => own().active && own().emergency && own().inicioCaja === 0],
  ];
  const failures = [];
  for (const [name, run, holds] of cases) {
    const answer = await run();
    const row = await keptRowValue(ownKey);
    const read = JSON.parse(modules.kept.readKeptItem(ownKey));
    if (!answer || answer.ok === false || !holds() || row?.active !== read.active || row?.emergency !== read.emergency) {
      failures.push(`${name}: ${JSON.stringify(answer)?.slice(0, 200)} state ${JSON.stringify(own())} row ${JSON.stringify(row)}`);
    }
  }
  assert.deepEqual(failures, []);
  // Only the owner's credit sale took stock here.
  await ownerRecordsUntouched({ stock: 38 });
});
