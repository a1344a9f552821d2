// The catalogue file import in real Chromium with real IndexedDB: the owner of a new
// desktop-offline business picks a Kestrova Admin file through the shell's file dialog (a fake
// over the page's local storage), sees the preview with the file's hostile values as text,
// confirms, and finds the products in the stock screen; a broken file is refused with nothing
// changed.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { startBrowserHarness } from "../harness.mjs";
import { setUpOfflineBusiness } from "./support/panel_walk.mjs";

const HOSTILE = '<img src=x onerror="window.__hacked=1">';

function installFakeFileShell() {
  window.__KESTROVA_INTERNALS__ = {};
  window.__KESTROVA__ = {
    core: {
      invoke: async (command, payload) => {
        const state = JSON.parse(localStorage.getItem("__fake_shell_state__") || "{}");
        switch (command) {
          case "desktop_pick_file":
            return state.pickFile ?? null;
          case "desktop_read_text_file":
            return state.files?.[payload.path] ?? Promise.reject("No se pudo leer el archivo.");
          case "desktop_get_app_metadata":
            return { productName: "Kestrova Desktop", version: "0.3.4", windowTitle: "Kestrova Desktop v0.3.4", updaterEnabled: false };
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

async function productRows(page) {
  return page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const connection = await db.openDatabase();
    return new Promise((resolve, reject) => {
      const request = connection.transaction("products", "readonly").objectStore("products").getAll();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  });
}

test("preview and apply a catalogue file offline; a broken file changes nothing", async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await setUpOfflineBusiness(page);
  await page.waitForFunction(() => !document.getElementById("admin-catalog-import-btn").disabled);

  const products = Array.from({ length: 30 }, (_, i) => ({
    codigo: `77900${String(i).padStart(3, "0")}`,
    nombre: `Producto ${i}`,
    categoria: "Almacen",
    stock: i,
    precioVenta: "150.5",
    precioCompra: 100,
  }));
  products.push({ codigo: "HX1", nombre: HOSTILE, categoria: "Almacen", stock: 1, precioVenta: 10, precioCompra: 5 });
  const good = JSON.stringify({ data: products, total: products.length, tenantId: HOSTILE, generatedAt: "2026-12-01" });
  const broken = JSON.stringify({ data: [...products, { ...products[0] }] });
  await page.evaluate(
    ([goodFile, brokenFile]) =>
      localStorage.setItem(
        "__fake_shell_state__",
        JSON.stringify({ pickFile: "/home/lucia/roto.json", files: { "/home/lucia/roto.json": brokenFile, "/home/lucia/catalogo.json": goodFile } }),
      ),
    [good, broken],
  );

  // The broken file: its message, nothing written.
  await page.click("#admin-catalog-import-btn");
  await page.waitForFunction(() => document.getElementById("admin-catalog-import-feedback").textContent !== "");
  assert.equal(await page.textContent("#admin-catalog-import-feedback"), "Fila 32: el codigo de barras 77900000 esta duplicado.");
  assert.deepEqual(await productRows(page), []);

  await page.evaluate(() => {
    const state = JSON.parse(localStorage.getItem("__fake_shell_state__"));
    localStorage.setItem("__fake_shell_state__", JSON.stringify({ ...state, pickFile: "/home/lucia/catalogo.json" }));
  });
  await page.click("#admin-catalog-import-btn");
  await page.waitForSelector("#admin-catalog-import-overlay:not(.hidden)");
  assert.equal(await page.$("#admin-catalog-import-summary img"), null);
  const summary = await page.textContent("#admin-catalog-import-summary");
  assert.ok(summary.includes(`tenantId: ${HOSTILE}`));
  assert.ok(summary.includes("El archivo informa tenantId y el destino offline informa businessId."));
  assert.equal(await page.textContent("#admin-catalog-import-confirm-btn"), "Importar 31 productos");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "admin-catalog-import-confirm-btn");
  await page.click("#admin-catalog-import-confirm-btn");
  await page.waitForFunction(() => document.getElementById("admin-catalog-import-feedback").textContent.startsWith("Catalogo importado"));
  assert.equal(await page.textContent("#admin-catalog-import-feedback"), "Catalogo importado. Creados: 31. Actualizados: 0.");
  assert.equal(await page.evaluate(() => window.__hacked), undefined);
  const rows = await productRows(page);
  assert.equal(rows.length, 31);
  assert.equal(rows.find((row) => row.codigo === "77900005").precioVenta, 150.5);

  // The stock screen lists them, the hostile name as text.
  await page.click("#mode-stock");
  await page.waitForFunction(() => document.getElementById("stock-panel") && !document.getElementById("stock-panel").classList.contains("hidden"));
  await page.waitForFunction((name) => document.getElementById("stock-panel").textContent.includes(name), HOSTILE);
  assert.equal(await page.$("#stock-panel img[src=x]"), null);
  await page.close();
});
