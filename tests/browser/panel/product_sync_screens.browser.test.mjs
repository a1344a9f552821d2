// Two panel pages of one business in a cloud session, in real Chromium against the FAKE back end
// (its product callables and product feed), sharing one real IndexedDB: the first page starts a
// synchronisation from the stock screen's button; while it runs, the second page shows the shared
// progress it hears over the broadcast channel, and when it ends it shows the cross-page message
// and the new product from the local catalogue. Screenshots under build/test-artifacts/sync/.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBrowserHarness } from "../harness.mjs";
import { artifactsDir } from "./support/artifacts.mjs";
import { FAKE_CLOUD_SCENARIO_KEY, fakeCloudSessionScript, setFakeCloudScenario } from "./support/fake_cloud_session.mjs";

function product(i) {
  const code = `P${String(i).padStart(3, "0")}`;
  return { tenantId: "t1", codigo: code, nombre: `Producto ${i}`, categoria: "Almacen", precioVenta: 100 + i, precioCompra: 50, stock: 10 + i, kioscoId: "t1", syncVersion: 1 };
}

const SCENARIO = {
  users: [
    { uid: "e1", email: "ana@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleado" } },
  ],
  documents: {
    "empleados/e1": { kioscoId: "t1", estado: "activo", displayName: "Ana", emailVerified: true, puedeVerStock: true },
    "tenants/t1": { businessTypeId: "kiosco" },
  },
  productFeed: { products: Array.from({ length: 6 }, (_, i) => product(i + 1)) },
};

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

async function waitForPanel(page) {
  await page.waitForURL(/panel\.html/);
  await page.waitForFunction(() => document.documentElement.dataset.kestrovaSessionReady === "true");
}

async function openStock(page) {
  await page.click("#mode-stock");
  await page.waitForFunction(() => !document.getElementById("stock-panel").classList.contains("hidden"));
  // The list drawn at start may predate the catalogue's first filling: draw it from the local
  // catalogue as it is now.
  await page.evaluate(async () => (await import("/js/products/stock_screen.js")).refreshStock());
}

const stockNames = (page) => page.$$eval("#stock-table-body tr", (rows) => rows.map((row) => row.cells[0]?.textContent.trim()));

test("one page synchronises from the stock screen, the other follows over the broadcast channel", async () => {
  const shots = artifactsDir("sync");
  const first = await harness.openPage("/index.html");
  await first.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, SCENARIO]);
  await first.reload();
  await first.waitForFunction(() => !document.getElementById("login-mode-cloud-btn").disabled);
  await first.click("#login-mode-cloud-btn");
  await first.fill("#employee-email", "ana@kiosco.com");
  await first.fill("#employee-password", "secreto1");
  await first.click("#employee-login-btn");
  await waitForPanel(first);
  // The empty catalogue is filled at start, beside the first drawing of the stock list.
  await first.waitForFunction(
    async () => ((await (await import("/js/products/products.js")).listProductsForCurrentKiosco()) ?? []).length === 6,
    null,
    { timeout: 30000, polling: 200 },
  );
  await openStock(first);
  await first.waitForFunction(() => document.querySelectorAll("#stock-table-body tr").length === 6);
  // An employee without the right to create products still has the button in a cloud session.
  assert.equal(await first.isVisible("#sync-products-btn"), true);

  const second = await harness.openPage("/panel.html");
  await waitForPanel(second);
  await openStock(second);
  await second.waitForFunction(() => document.querySelectorAll("#stock-table-body tr").length === 6);

  // The cloud gets a product the device has not seen; the first page's synchronisation waits at
  // the back end's decision until the test lets it go.
  await first.evaluate(() => {
    window.__KESTROVA_FAKE_PRODUCTS__.seed("t1", { codigo: "N900", nombre: "Alfajor <b>triple</b>", categoria: "Almacen", precioVenta: 900, precioCompra: 400, stock: 3, kioscoId: "t1" });
    let release;
    window.__syncGate = new Promise((resolve) => (release = resolve));
    window.__releaseSyncGate = release;
    window.__KESTROVA_FAKE_PRODUCT_FEED__.onPage = async (name) => {
      if (name === "prepareProductSync") {
        await window.__syncGate;
      }
    };
  });

  await first.click("#sync-products-btn");
  await first.waitForFunction(() => document.getElementById("floating-sync-btn").classList.contains("is-owner-syncing"));
  assert.equal(await first.isDisabled("#sync-products-btn"), true);
  // The second page heard the run start and shows it as another page's.
  await second.waitForFunction(() => document.getElementById("floating-sync-label").textContent === "Sincronizando en otra pestaña");
  assert.equal(await second.textContent("#sync-status-toast"), "La sincronizacion ya esta en curso en otra pestaña.");
  assert.equal(await second.isDisabled("#sync-products-btn"), true);
  await first.screenshot({ path: path.join(shots, "owner-page-syncing.png") });
  await second.screenshot({ path: path.join(shots, "other-page-following.png") });

  await first.evaluate(() => window.__releaseSyncGate());
  await first.waitForFunction(() => document.getElementById("sync-status-toast").textContent === "Actualizado!", null, { timeout: 30000 });
  assert.equal(await first.textContent("#floating-sync-label"), "Sincronizar");
  await first.waitForFunction(() => document.querySelectorAll("#stock-table-body tr").length === 7);
  assert.ok((await stockNames(first)).includes("Alfajor <b>triple</b>"), "names reach the table as text");

  await second.waitForFunction(() => document.getElementById("sync-status-toast").textContent === "El catalogo fue actualizado en otra pestaña.", null, { timeout: 30000 });
  await second.waitForFunction(() => document.querySelectorAll("#stock-table-body tr").length === 7);
  assert.ok((await stockNames(second)).includes("Alfajor <b>triple</b>"));
  assert.equal(await second.textContent("#floating-sync-label"), "Sincronizar");
  assert.equal(await second.isDisabled("#sync-products-btn"), false);
  assert.equal(await second.$$eval("#stock-table-body b", (nodes) => nodes.length), 0);
  await first.screenshot({ path: path.join(shots, "owner-page-done.png") });
  await second.screenshot({ path: path.join(shots, "other-page-done.png") });

  // The stored result both pages read.
  const summary = await second.evaluate(async () => {
    const repo = await import("/js/catalog/product_catalog_repository.js");
    return repo.readLatestProductSyncUiSummary("t1");
  });
  assert.equal(summary.status, "completed_clean");
  assert.equal(summary.entryPoint, "products_panel_button");
  await second.close();
  await first.close();
});
