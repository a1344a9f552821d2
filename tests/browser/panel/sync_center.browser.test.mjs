// A cloud owner's synchronisation state in real Chromium against the FAKE back end (its product
// callables, product feed and conflict resolution): two products changed on the device show in
// the status bar and the sync centre; the cloud moved both meanwhile, so the synchronisation
// started from the stock screen leaves two conflicts and the conflicts dialog opens by itself;
// the owner keeps the cloud's values for one and the device's for the other. Screenshots under
// build/test-artifacts/sync/.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBrowserHarness } from "../harness.mjs";
import { artifactsDir } from "./support/artifacts.mjs";
import { FAKE_CLOUD_SCENARIO_KEY, fakeCloudSessionScript, setFakeCloudScenario } from "./support/fake_cloud_session.mjs";

const SCENARIO = {
  users: [
    { uid: "o1", email: "lucia@kiosco.com", displayName: "Lucia", emailVerified: true, claims: { tenantId: "t1", role: "empleador" }, providers: ["google.com"] },
  ],
  documents: {
    "usuarios/o1": { kioscoId: "t1", tipo: "empleador", estado: "activo", correoVerificado: true, displayName: "Lucia" },
    "tenants/t1": { businessTypeId: "kiosco" },
  },
  popupUid: "o1",
  pin: "4321",
};

const CATALOGUE = [
  { codigo: "A1", nombre: "Yerba <b>suave</b>", categoria: "Almacen", precioVenta: 1000, precioCompra: 600, stock: 5 },
  { codigo: "B2", nombre: "Azucar", categoria: "Almacen", precioVenta: 800, precioCompra: 500, stock: 7 },
  { codigo: "C3", nombre: "Fideos", categoria: "Almacen", precioVenta: 900, precioCompra: 400, stock: 12 },
];

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

async function signInOwner(page) {
  await page.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, SCENARIO]);
  await page.reload();
  await page.waitForFunction(() => !document.getElementById("login-mode-cloud-btn").disabled);
  await page.click("#login-mode-cloud-btn");
  await page.click("#login-employer-btn");
  await page.waitForFunction(() => document.getElementById("employer-access-status").textContent.startsWith("Ingresa tu PIN"));
  await page.fill("#employer-access-pin", "4321");
  await page.click("#employer-access-enter-btn");
  await page.waitForURL(/panel\.html/);
  await page.waitForFunction(() => document.documentElement.dataset.kestrovaSessionReady === "true");
  await page.waitForFunction(() => document.getElementById("app-loading-overlay").classList.contains("hidden"));
}

const pills = (page) =>
  page.$$eval("#global-sync-status-bar .global-sync-pill", (nodes) => nodes.map((node) => node.textContent.trim()));

test("cloud owner: pending changes in the bar and the sync centre, two conflicts resolved one each way", { timeout: 150000 }, async () => {
  const shots = artifactsDir("sync");
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  if (process.env.SYNC_DEBUG) page.on("console", (message) => console.log("[page]", message.text()));
  await signInOwner(page);

  // The fake product callables, feed and conflict resolution live in this page; the catalogue is
  // brought down by a first synchronisation.
  await page.evaluate(async (catalogue) => {
    const [products, feed, conflicts] = await Promise.all([
      import("/vendor/firebase/product_backend.js"),
      import("/vendor/firebase/product_feed_backend.js"),
      import("/vendor/firebase/conflict_backend.js"),
    ]);
    window.__products = products.installFakeProductCloud();
    window.__feed = feed.installFakeProductFeed();
    window.__resolution = conflicts.installFakeConflictResolution();
    for (const product of catalogue) window.__products.seed("t1", { ...product, kioscoId: "t1", syncVersion: 1 });
    const { syncProductsFromCloudForCurrentKiosco } = await import("/js/products.js");
    const answer = await syncProductsFromCloudForCurrentKiosco();
    if (!answer?.ok) throw new Error(`first sync: ${answer?.error}`);
  }, CATALOGUE);
  assert.equal(await page.evaluate(async () => (await (await import("/js/products.js")).listProductsForCurrentKiosco()).length), 3);

  // The device changes A1 and B2 (kept for the next synchronisation) while the cloud moves both.
  await page.evaluate(async () => {
    const db = await import("/js/db.js");
    for (const [code, changes] of [["A1", { nombre: "Yerba <b>suave</b> del local", stock: 4 }], ["B2", { nombre: "Azucar del local", stock: 6 }]]) {
      const row = await db.getProductByKioscoAndBarcode("t1", code);
      await db.putProduct({ ...row, ...changes, synced: false, pendingSyncOperation: { operationId: `op-${code}`, operationType: "update", baseRemoteVersion: 1, changes, createdAt: Date.now() } });
    }
    window.__products.seed("t1", { codigo: "A1", nombre: "Yerba <b>suave</b> de la nube", categoria: "Almacen", precioVenta: 1100, precioCompra: 600, stock: 20, kioscoId: "t1", syncVersion: 2 });
    window.__products.seed("t1", { codigo: "B2", nombre: "Azucar de la nube", categoria: "Almacen", precioVenta: 850, precioCompra: 500, stock: 30, kioscoId: "t1", syncVersion: 2 });
    // A custom sale still waiting for the cloud, with a name that must stay text.
    await db.putCustomSalePending({ tenantId: "t1", ticketId: "TK-<i>9</i>", estado: "pending_retry", totalCustom: 1500, retryCount: 1, errorMessage: "Sin conexion", createdAt: new Date().toISOString() });
    const { panelScreens } = await import("/js/panel_screens.js");
    await panelScreens.refreshGlobalSyncStatusBar();
  });
  await page.waitForSelector("#global-sync-status-bar:not(.hidden)");
  assert.deepEqual(await pills(page), ["Productos: 2", "Ventas stock: 0", "Ventas custom: 1", "Fallas custom: 0", "Eliminaciones: 0", "Conflictos: 0"]);
  assert.equal(await page.getAttribute("#global-sync-status-bar", "class"), "global-sync-status-bar has-warning");
  await page.screenshot({ path: path.join(shots, "status-bar-pending.png") });

  // The sync centre of the configuration screen shows the same.
  await page.click("#config-mode-btn");
  await page.click("#config-section-btn-sync");
  await page.waitForSelector("#config-section-sync:not(.hidden)");
  await page.waitForFunction(() => document.getElementById("sync-center-products-pending").textContent === "2");
  await page.waitForFunction(() => document.getElementById("sync-center-custom-pending").textContent === "1");
  const customRow = await page.$$eval("#sync-center-custom-table-body tr:first-child td", (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual([customRow[0], customRow[2], customRow[3], customRow[4], customRow[6], customRow[7]], ["TK-<i>9</i>", "$1.500,00", "pending_retry", "1", "Sin conexion", "Reintentar"]);
  assert.equal(await page.$$eval("#sync-center-custom-table-body i", (nodes) => nodes.length), 0);
  assert.match(await page.textContent("#sync-center-last-success"), /^Ultima sincronizacion exitosa: /);
  await page.screenshot({ path: path.join(shots, "sync-centre-pending.png"), fullPage: true });

  // The synchronisation from the stock screen meets both conflicts; the dialog opens by itself.
  await page.click("#mode-stock");
  await page.waitForFunction(() => !document.getElementById("stock-panel").classList.contains("hidden"));
  await page.click("#sync-products-btn");
  await page.waitForSelector("#sync-conflicts-overlay:not(.hidden)", { timeout: 30000 });
  await page.waitForFunction(() => document.getElementById("sync-conflict-cloud-version").textContent === "2");
  await page.waitForFunction(() => document.getElementById("global-sync-conflicts-link").textContent === "Conflictos: 2");
  assert.equal(await page.textContent("#global-sync-products-pending"), "Productos: 2");
  const shown = await page.evaluate(() =>
    ["product-name", "local-stock", "local-version", "cloud-stock", "cloud-version", "position"].map(
      (id) => document.getElementById(`sync-conflict-${id}`).textContent,
    ),
  );
  assert.deepEqual(shown, ["Yerba <b>suave</b> del local", "4", "1", "20", "2", "1 de 2"]);
  assert.equal(await page.$$eval("#sync-conflicts-overlay b", (nodes) => nodes.length), 0);
  await page.screenshot({ path: path.join(shots, "conflicts-dialog.png") });

  // Keep the cloud's values for A1.
  await page.click("#sync-conflict-keep-cloud-btn");
  await page.waitForFunction(() => document.getElementById("sync-conflict-position").textContent === "1 de 1");
  await page.waitForFunction(() => document.getElementById("sync-conflict-cloud-version").textContent === "2");
  assert.equal(await page.textContent("#sync-conflict-product-name"), "Azucar del local");
  await page.screenshot({ path: path.join(shots, "conflicts-dialog-second.png") });

  // Keep the device's values for B2.
  await page.click("#sync-conflict-keep-local-btn");
  await page.waitForSelector("#sync-conflicts-empty:not(.hidden)");
  assert.equal(await page.textContent("#sync-conflicts-empty"), "no hay conflictos para resolver manualmente");
  await page.screenshot({ path: path.join(shots, "conflicts-dialog-empty.png") });

  const after = await page.evaluate(async () => {
    const { listProductsForCurrentKiosco } = await import("/js/products.js");
    const local = Object.fromEntries((await listProductsForCurrentKiosco()).map((p) => [p.codigo, [p.nombre, p.stock, p.syncVersion]]));
    const cloud = Object.fromEntries(["A1", "B2"].map((code) => [code, [window.__products.get("t1", code).nombre, window.__products.get("t1", code).stock, window.__products.get("t1", code).syncVersion]]));
    return { local, cloud, decisions: window.__resolution.calls.map((call) => `${call.productCode}:${call.decision}`) };
  });
  assert.deepEqual(after.local.A1, ["Yerba <b>suave</b> de la nube", 20, 2]);
  assert.deepEqual(after.cloud.A1, ["Yerba <b>suave</b> de la nube", 20, 2]);
  assert.deepEqual(after.local.B2, ["Azucar del local", 6, 3]);
  assert.deepEqual(after.cloud.B2, ["Azucar del local", 6, 3]);
  assert.ok(after.decisions.includes("A1:keep_cloud") && after.decisions.includes("B2:keep_local"), after.decisions.join());

  await page.click("#sync-conflicts-close-btn");
  await page.waitForSelector("#sync-conflicts-overlay.hidden", { state: "attached" });
  await page.waitForFunction(() => document.getElementById("global-sync-conflicts-link").textContent === "Conflictos: 0");
  assert.equal(await page.textContent("#global-sync-products-pending"), "Productos: 0");
  await page.waitForFunction(() => [...document.querySelectorAll("#stock-table-body tr")].some((row) => row.textContent.includes("Azucar del local")));
  await page.screenshot({ path: path.join(shots, "stock-after-conflicts.png") });
  await page.close();
});
