// Portable backups in real Chromium with real IndexedDB: the owner of a desktop-offline business
// exports from the backup box, changes data, restores the file and signs in again, with a second
// business on the same computer left as it was; another business's file is refused with nothing
// changed; and a restore cut short by closing the page leaves the old rows or the new ones,
// never a mix; and the program's own export of a busy day restores with the same figures. The
// shell's file services are a fake over the page's local storage.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { startBrowserHarness } from "../harness.mjs";
import { setUpOfflineBusiness, waitForPanel } from "../panel/support/panel_walk.mjs";
import { businessRows } from "../../frontend/backup/backup_fixture.mjs";

const OWNER_EMAIL = "lucia@example.com";
const OWNER_PASSWORD = "clave123";
const OTHER = "biz_b";
const BACKUP_STORES = [
  "products", "sales", "saleItems", "customSales", "customSalesPending", "customClosures", "cashClosures",
  "cashMovements", "fiadoClients", "fiadoSales", "fiadoPayments", "fiadoPaymentApplications", "sessionProfiles", "offlineUsers",
];

// The shell's file and folder services, kept in local storage so they outlive a reload.
function installFakeFileShell() {
  const filesKey = "__fake_shell_files__";
  const stateKey = "__fake_shell_state__";
  const load = (key) => JSON.parse(localStorage.getItem(key) || "{}");
  window.__KESTROVA_INTERNALS__ = {};
  window.__KESTROVA__ = {
    core: {
      invoke: async (command, payload) => {
        const files = load(filesKey);
        const state = load(stateKey);
        switch (command) {
          case "desktop_pick_directory":
            return state.directory ?? null;
          case "desktop_pick_file":
            return state.pickFile ?? null;
          case "desktop_read_text_file":
            if (!Object.prototype.hasOwnProperty.call(files, payload.path)) {
              throw "No se pudo leer el archivo: No such file or directory (os error 2)";
            }
            return files[payload.path];
          case "desktop_write_text_file":
            files[payload.path] = payload.contents;
            localStorage.setItem(filesKey, JSON.stringify(files));
            return null;
          case "desktop_get_app_metadata":
            return { productName: "Kestrova Desktop", version: "0.3.4", windowTitle: "Kestrova Desktop v0.3.4", updaterEnabled: false };
          case "desktop_open_containing_folder":
            return null;
          default:
            throw `Command ${command} not found`;
        }
      },
    },
  };
}

let harness;
before(async () => {
  harness = await startBrowserHarness();
  await harness.context.addInitScript(installFakeFileShell);
});
after(() => harness?.close());

function setShellState(page, state) {
  return page.evaluate((next) => localStorage.setItem("__fake_shell_state__", JSON.stringify(next)), state);
}

async function putRows(page, rowsByStore) {
  await page.evaluate(async (rows) => {
    const db = await import("/js/core/storage/db.js");
    const connection = await db.openDatabase();
    await new Promise((resolve, reject) => {
      const tx = connection.transaction(Object.keys(rows), "readwrite");
      for (const [name, list] of Object.entries(rows)) {
        for (const row of list) tx.objectStore(name).put(row);
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  }, rowsByStore);
}

async function dump(page, storeNames = BACKUP_STORES) {
  return page.evaluate(async (names) => {
    const db = await import("/js/core/storage/db.js");
    return (await db.exportLocalDatabaseSnapshot({ storeNames: names })).stores;
  }, storeNames);
}

function withoutUsers(rows) {
  const { offlineUsers, ...rest } = rows;
  return rest;
}

async function openConfig(page) {
  await page.click("#config-mode-btn");
  await page.waitForFunction(() => !document.getElementById("offline-backup-panel").classList.contains("hidden"));
  await page.waitForFunction(() => document.getElementById("offline-backup-runtime-status").textContent === "Desktop listo");
}

test("export, change, restore and sign in again; another business's file refused; the other business kept", async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.accept());
  await setUpOfflineBusiness(page, { business: "Almacén <b>Central</b>", email: OWNER_EMAIL, password: OWNER_PASSWORD });

  const businessId = await page.evaluate(async () => (await (await import("/js/core/storage/db.js")).getOfflineBusinessRecord()).businessId);
  const own = withoutUsers(businessRows(businessId, "own"));
  await putRows(page, own);
  await putRows(page, businessRows(OTHER));

  await openConfig(page);
  assert.equal(await page.textContent("#offline-backup-business-id"), businessId);
  assert.equal(await page.textContent("#offline-backup-last-run"), "Aun no generado");
  assert.equal(await page.isDisabled("#offline-backup-open-dir-btn"), true);

  // Export every section to the folder the dialog gives.
  await setShellState(page, { directory: "/backups" });
  await page.click("#offline-backup-export-btn");
  await page.waitForSelector("#offline-backup-export-overlay:not(.hidden)");
  const labels = await page.$$eval("#offline-backup-export-options label", (list) => list.map((label) => label.textContent));
  assert.equal(labels.length, 9);
  assert.equal(labels[8], "Usuarios locales offlineIncluye usuarios locales; no incluye sesiones.");
  for (const box of await page.$$("#offline-backup-export-options input[type=checkbox]")) {
    await box.check();
  }
  await page.click("#offline-backup-export-confirm-btn");
  await page.waitForFunction(() => document.getElementById("offline-backup-feedback").textContent.startsWith("Backup exportado en: "));
  const feedback = await page.textContent("#offline-backup-feedback");
  const backupPath = feedback.slice("Backup exportado en: ".length);
  assert.match(backupPath, /^\/backups\/kestrova_almacen_b_central_b_manual_export_\d{8}_\d{6}\.json$/);
  assert.equal(await page.textContent("#offline-backup-directory"), "/backups");
  assert.notEqual(await page.textContent("#offline-backup-last-run"), "Aun no generado");
  const fileText = await page.evaluate((path) => JSON.parse(localStorage.getItem("__fake_shell_files__"))[path], backupPath);
  assert.doesNotMatch(fileText, /biz_b/);
  const exported = await dump(page);

  // The day goes on: a product deleted, a sale and a closure added, the client gone; the other
  // business changes too.
  await page.evaluate(async (id) => {
    const db = await import("/js/core/storage/db.js");
    await db.deleteRecord("products", "own_p1");
    await db.deleteRecord("fiadoClients", "own_c1");
    await db.putRecord("sales", { id: "own_sale_late", kioscoId: id, total: 5 });
    await db.putRecord("cashClosures", { id: "own_close_late", kioscoId: id, closureKey: `${id}::late` });
  }, businessId);
  await putRows(page, { cashMovements: [{ id: "biz_b_mov_late", tenantId: OTHER, amount: 9 }] });

  // Restore through the overlay; the page reloads on the restored data.
  await setShellState(page, { directory: "/backups", pickFile: backupPath });
  await page.click("#offline-backup-restore-btn");
  await page.waitForSelector("#offline-backup-restore-overlay:not(.hidden)");
  const summary = await page.textContent("#offline-backup-restore-summary");
  assert.ok(summary.includes(`Archivo: ${backupPath.slice("/backups/".length)}`), summary);
  assert.ok(summary.includes(`Negocio: ${businessId}`), summary);
  assert.ok(summary.includes("Datos a reemplazar: Productos y stock, Ventas y detalle"), summary);
  await Promise.all([page.waitForEvent("load"), page.click("#offline-backup-restore-confirm-btn")]);
  await waitForPanel(page);
  const restored = await dump(page);
  const expected = structuredClone(exported);
  expected.cashMovements.push({ id: "biz_b_mov_late", tenantId: OTHER, amount: 9 });
  for (const name of BACKUP_STORES) {
    const byId = (rows) => [...rows].sort((a, b) => String(a.id).localeCompare(String(b.id)));
    assert.deepEqual(byId(restored[name]), byId(expected[name]), name);
  }

  // The owner signs in again with the restored account.
  await page.click("#logout-btn");
  await page.waitForURL(/index\.html/);
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  await page.click("#login-mode-offline-btn");
  await page.waitForFunction(() => !document.getElementById("login-offline-section").classList.contains("hidden"));
  await page.fill("#offline-login-identifier", OWNER_EMAIL);
  await page.fill("#offline-login-password", OWNER_PASSWORD);
  await page.click("#offline-login-btn");
  await waitForPanel(page);
  assert.equal(await page.textContent("#session-info"), "Lucia Paz (empleador)");

  // A file of another business is refused at validation; nothing changes.
  await openConfig(page);
  const foreign = fileText.replaceAll(businessId, "negocio_ajeno");
  await page.evaluate((text) => {
    const files = JSON.parse(localStorage.getItem("__fake_shell_files__"));
    files["/backups/ajeno <img src=x onerror=alert(1)>.json"] = text;
    localStorage.setItem("__fake_shell_files__", JSON.stringify(files));
  }, foreign);
  await setShellState(page, { directory: "/backups", pickFile: "/backups/ajeno <img src=x onerror=alert(1)>.json" });
  const before = await dump(page);
  await page.click("#offline-backup-restore-btn");
  await page.waitForSelector("#offline-backup-restore-error-overlay:not(.hidden)");
  const reason = "El backup pertenece a otro negocio y no se puede restaurar en este dispositivo.";
  assert.equal(await page.textContent("#offline-backup-feedback"), `No se pudo validar el contenido del backup. ${reason}`);
  const errorLines = await page.$$eval("#offline-backup-restore-error-summary p", (list) => list.map((p) => p.textContent));
  assert.deepEqual(errorLines, [
    "Etapa: validar el contenido del backup",
    "Archivo: ajeno <img src=x onerror=alert(1)>.json",
    `Detalle: ${reason}`,
  ]);
  assert.equal(await page.$$eval("#offline-backup-restore-error-summary img", (list) => list.length), 0);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#offline-backup-restore-error-overlay.hidden", { state: "attached" });
  assert.deepEqual(await dump(page), before);
  await page.close();
});

test("a restore cut short by closing the page leaves the old rows or the new ones, never a mix", async () => {
  const business = "biz_cut";
  const seedRows = async (page, tag) =>
    page.evaluate(
      async ({ business, tag }) => {
        const db = await import("/js/core/storage/db.js");
        const sales = [];
        const saleItems = [];
        for (let n = 0; n < 4000; n += 1) {
          sales.push({ id: `${tag}_s${n}`, kioscoId: business, total: n });
          for (let line = 0; line < 5; line += 1) {
            saleItems.push({ id: `${tag}_i${n}_${line}`, saleId: `${tag}_s${n}`, kioscoId: business, quantity: line });
          }
        }
        window.__restore = db.replaceLocalDatabaseStores({ sales, saleItems }, { businessId: business });
        window.__restore.catch(() => {});
        return window.__restore.then(() => true, () => false);
      },
      { business, tag },
    );
  const counts = async (page) =>
    page.evaluate(async (business) => {
      const db = await import("/js/core/storage/db.js");
      const { stores } = await db.exportLocalDatabaseSnapshot({ storeNames: ["sales", "saleItems"] });
      const tally = {};
      for (const [name, rows] of Object.entries(stores)) {
        for (const row of rows) {
          if (row.kioscoId !== business) continue;
          const key = `${name}:${String(row.id).split("_")[0]}`;
          tally[key] = (tally[key] ?? 0) + 1;
        }
      }
      return tally;
    }, business);

  const setup = await harness.openPage("/__test__/blank.html");
  assert.equal(await seedRows(setup, "old"), true);
  await setup.close();

  const outcomes = [];
  // The last delay usually lets the restore finish, so both outcomes are seen.
  for (const delay of [0, 150, 1500, 6000]) {
    const page = await harness.openPage("/__test__/blank.html");
    // Start the restore and close the page while it may still be writing.
    page.evaluate(
      async ({ business }) => {
        const db = await import("/js/core/storage/db.js");
        const sales = [];
        const saleItems = [];
        for (let n = 0; n < 4000; n += 1) {
          sales.push({ id: `new_s${n}`, kioscoId: business, total: n });
          for (let line = 0; line < 5; line += 1) {
            saleItems.push({ id: `new_i${n}_${line}`, saleId: `new_s${n}`, kioscoId: business, quantity: line });
          }
        }
        await db.replaceLocalDatabaseStores({ sales, saleItems }, { businessId: business });
      },
      { business },
    ).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, delay));
    await page.close();

    const check = await harness.openPage("/__test__/blank.html");
    const tally = await counts(check);
    const old = { "sales:old": 4000, "saleItems:old": 20000 };
    const fresh = { "sales:new": 4000, "saleItems:new": 20000 };
    assert.ok(
      JSON.stringify(tally) === JSON.stringify(old) || JSON.stringify(tally) === JSON.stringify(fresh),
      `after ${delay} ms: ${JSON.stringify(tally)}`,
    );
    const restoredNew = tally["sales:new"] === 4000;
    outcomes.push(restoredNew ? "new" : "old");
    if (restoredNew) {
      assert.equal(await seedRows(check, "old"), true);
    }
    await check.close();
  }
  console.log(`restore cut short: ${outcomes.join(", ")}`);
  assert.ok(outcomes.includes("old"), "no restore was cut short");
});

// A busy day made by the program's own operations: a catalogue, sales of many lines (one by
// weight), a withdrawal, credit sales paid in part, the close and the month's figures. Its export
// must restore, and the screens' figures read back the same.
async function makeBusyDay(page, { products = 150, sales = 60 } = {}) {
  return page.evaluate(
    async ({ productCount, saleCount }) => {
      const { panelState } = await import("/js/panel/panel_state.js");
      const productsModule = await import("/js/products/products.js");
      const cart = await import("/js/sales/sale_cart.js");
      const salesModule = await import("/js/sales/sales.js");
      const cash = await import("/js/cash/cash.js");
      const fiado = await import("/js/fiado/fiado.js");
      const rules = await import("/js/fiado/fiado_screen_rules.js");
      const must = (answer, what) => {
        if (!answer?.ok) throw new Error(`${what}: ${answer?.error ?? JSON.stringify(answer)}`);
        return answer;
      };
      const category = panelState.currentBusinessCategories[0];
      for (let index = 0; index < productCount; index += 1) {
        must(
          await productsModule.createProduct({
            barcode: `7790${String(index).padStart(5, "0")}`, name: `Producto ${index}`, category,
            price: `${1000 + index * 7},50`, providerCost: `${600 + index * 5}`, stock: "900", saleType: "unidad",
          }),
          `product ${index}`,
        );
      }
      must(await productsModule.createProduct({ barcode: "2000001", name: "Queso", category, price: "8.000", providerCost: "5.000", stock: "20", saleType: "gramos", gramsPerUnit: "1000" }), "cheese");
      const catalogue = await productsModule.listProductsForCurrentKiosco();
      const list = Array.isArray(catalogue) ? catalogue : catalogue.products;
      const byCode = new Map(list.map((product) => [product.barcode ?? product.codigo, product]));
      const unitProducts = list.filter((product) => (product.barcode ?? product.codigo) !== "2000001");
      must(await cash.startEmployerCashbox({ inicioCaja: 5000 }), "start cash");
      const lines = (seed, count) => {
        const items = [];
        for (let line = 0; line < count; line += 1) {
          cart.addUnitProduct(items, unitProducts[(seed * 7 + line * 13) % unitProducts.length]);
        }
        return items;
      };
      for (let sale = 0; sale < saleCount; sale += 1) {
        const items = lines(sale, 1 + (sale % 9));
        if (sale % 10 === 0) cart.addGramsProduct(items, byCode.get("2000001"), "250");
        const total = cart.getCartTotal(items);
        must(await salesModule.chargeSale(items, { tipoPago: sale % 3 === 0 ? "virtual" : "efectivo", total }), `sale ${sale}`);
      }
      must(await cash.registerCashMovement({ monto: 1500, descripcion: "Proveedor" }), "withdrawal");
      const client = must(await fiado.saveFiadoClient({ nombre: "Rosa", limiteCredito: "500.000" }), "client");
      for (let sale = 0; sale < 4; sale += 1) {
        const items = lines(100 + sale, 6);
        must(await fiado.createFiadoSale({ ticketId: `F-${sale}`, clienteId: client.idCliente, clienteNombre: "Rosa", saleItems: items, createdAt: new Date().toISOString() }), `credit sale ${sale}`);
      }
      const open = must(await fiado.getOpenFiadoByClient(client.idCliente), "open credit").sales;
      const owed = open.reduce((sum, sale) => sum + Math.round(sale.saldoPendiente * 100), 0);
      const paid = Math.round(owed / 3) / 100;
      const aplicaciones = rules.buildFiadoApplicationsForPayment(open, paid);
      must(await fiado.registerFiadoPayment({ clienteId: client.idCliente, aplicaciones, tipoPago: "efectivo", pagoEfectivo: paid, pagoVirtual: 0 }), "payment");
      must(await cash.closeTodayShift({ scope: "all" }), "close");
      return { clientId: client.idCliente };
    },
    { productCount: products, saleCount: sales },
  );
}

// The figures the owner reads: the closures list, a closure's detail, the month on the metrics
// screen and the credit customer's balance.
async function shownFigures(page) {
  return page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    const cash = await import("/js/cash/cash.js");
    const metrics = await import("/js/metrics/metrics.js");
    const fiado = await import("/js/fiado/fiado.js");
    const now = new Date();
    const start = new Date(now.getFullYear(), now.getMonth(), 1).toISOString();
    const end = new Date(now.getFullYear(), now.getMonth() + 1, 1).toISOString();
    const closures = await cash.listClosuresByRange(panelState.currentUser, start, end);
    const periodKey = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
    const month = await metrics.loadMetricForPeriod({ session: panelState.currentUser, periodType: "mensual", periodKey });
    const clients = await fiado.listFiadoClients({ includeInactive: true });
    return {
      closures: (Array.isArray(closures) ? closures : closures.closures ?? []).map((closure) => ({
        totalAmount: closure.totalAmount, efectivoEntregar: closure.efectivoEntregar, virtualEntregar: closure.virtualEntregar,
        retirosCaja: closure.retirosCaja, profitAmount: closure.profitAmount, itemsCount: closure.itemsCount,
        products: closure.productosIncluidos.length, withdrawals: closure.movimientosCajaResumen.map((movement) => movement.monto),
      })),
      month: month.metric && { kpis: month.metric.kpis, ranking: month.metric.ranking.map((row) => [row.productId, row.cantidadVendida, row.gananciaAportada]), source: month.source },
      clients: (clients.clients ?? []).map((client) => [client.nombre, client.deudaActual, client.limiteCredito]),
    };
  });
}

// The cash screen as the owner reads it: this month's closures and the closure's detail.
async function cashScreenFigures(page) {
  await page.click("#mode-cash");
  await page.click("#cash-closures-toggle-btn");
  await page.waitForFunction(() => document.querySelectorAll("#cash-closures-table-body tr.cash-closure-row").length > 0, null, { timeout: 15000 });
  const rows = await page.$$eval("#cash-closures-table-body tr.cash-closure-row", (list) => list.map((row) => row.textContent));
  await page.click("#cash-closures-table-body [data-view-closure-detail]");
  await page.waitForFunction(() => document.querySelectorAll(".cash-closure-products tbody tr").length > 0, null, { timeout: 15000 });
  const products = await page.$$eval(".cash-closure-products tbody tr", (list) => list.map((row) => row.textContent));
  const narrative = await page.textContent("#cash-closure-detail-grid .cash-detail-narrative");
  await page.click("#cash-closure-detail-close-action-btn");
  return { rows, products, narrative };
}

test("the program's own export of a busy day restores, and the closures, the month and the credit balance read the same", { timeout: 300000 }, async (t) => {
  // A browser profile of its own: a business set up on a fresh computer.
  const own = await startBrowserHarness();
  t.after(() => own.close());
  await own.context.addInitScript(installFakeFileShell);
  const page = await own.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.accept());
  await setUpOfflineBusiness(page, { business: "Kiosco Grande", email: "grande@example.com", password: OWNER_PASSWORD });
  await makeBusyDay(page);
  // The month's figures computed once and kept, as the metrics screen keeps them.
  await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    const metrics = await import("/js/metrics/metrics.js");
    const now = new Date();
    const periodKey = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
    const answer = await metrics.loadMetricForPeriod({ session: panelState.currentUser, periodType: "mensual", periodKey, forceRecompute: true });
    if (!answer.metric?.hasData) throw new Error(`no month: ${JSON.stringify(answer).slice(0, 300)}`);
  });
  const before = await shownFigures(page);
  const screenBefore = await cashScreenFigures(page);
  assert.ok(screenBefore.products.length >= 100, screenBefore.products.length);
  assert.equal(before.closures.length, 1);
  assert.ok(before.closures[0].products >= 100, JSON.stringify(before.closures[0]));
  assert.deepEqual(before.closures[0].withdrawals, [1500]);
  assert.equal(before.clients.length, 1);
  assert.ok(before.month.kpis.ventasTotales > 0);

  await openConfig(page);
  await setShellState(page, { directory: "/backups" });
  await page.click("#offline-backup-export-btn");
  await page.waitForSelector("#offline-backup-export-overlay:not(.hidden)");
  for (const box of await page.$$("#offline-backup-export-options input[type=checkbox]")) {
    await box.check();
  }
  await page.click("#offline-backup-export-confirm-btn");
  await page.waitForFunction(() => document.getElementById("offline-backup-feedback").textContent.startsWith("Backup exportado en: "));
  const backupPath = (await page.textContent("#offline-backup-feedback")).slice("Backup exportado en: ".length);
  const stores = [...BACKUP_STORES, "metrics"];
  const exported = await dump(page, stores);
  // The file carries the lists inside records that a restore checks row by row.
  assert.deepEqual(exported.fiadoSales.map((sale) => sale.itemsSnapshot.length), [6, 6, 6, 6]);
  assert.ok(exported.fiadoPayments[0].aplicaciones.length >= 1);
  assert.equal(exported.cashClosures[0].productosIncluidos.length, before.closures[0].products);
  assert.equal(exported.metrics.length, 1);

  // The day is lost on this computer: the closure, the month and the client go.
  await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const connection = await db.openDatabase();
    await new Promise((resolve, reject) => {
      const tx = connection.transaction(["cashClosures", "metrics", "fiadoClients"], "readwrite");
      for (const name of ["cashClosures", "metrics", "fiadoClients"]) tx.objectStore(name).clear();
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  });

  await setShellState(page, { directory: "/backups", pickFile: backupPath });
  await page.click("#offline-backup-restore-btn");
  await page.waitForSelector("#offline-backup-restore-overlay:not(.hidden)");
  await Promise.all([page.waitForEvent("load"), page.click("#offline-backup-restore-confirm-btn")]);
  await waitForPanel(page);
  const restored = await dump(page, stores);
  // Products travel as portable items: their catalogue fields come back, not the bookkeeping.
  const catalogueFields = (product) => [product.id, product.codigo, product.nombre, product.categoria, product.stock, product.precioVenta, product.precioCompra, product.tipoVenta, product.gramosPorUnidad];
  const byId = (rows) => [...rows].sort((a, b) => String(a.id).localeCompare(String(b.id)));
  assert.deepEqual(byId(restored.products).map(catalogueFields), byId(exported.products).map(catalogueFields));
  for (const name of stores.filter((store) => store !== "products")) {
    assert.deepEqual(byId(restored[name]), byId(exported[name]), name);
  }
  const after = await shownFigures(page);
  assert.deepEqual(await cashScreenFigures(page), screenBefore);
  assert.deepEqual(after.closures, before.closures);
  assert.deepEqual(after.clients, before.clients);
  assert.deepEqual(after.month.kpis, before.month.kpis);
  assert.deepEqual(after.month.ranking, before.month.ranking);
  assert.deepEqual(own.consoleErrors(page), []);
  await page.close();
});
