// The catalogue import button and overlay on the real panel page in jsdom, with the fake shell's
// file dialog and file read, a real (fake-indexeddb) database and a desktop-offline session:
// availability, the summary built as text, confirm, cancel and the refusals.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const HOSTILE = '<img src=x onerror="globalThis.hacked=1">';

let page;
let bodyHtml;
let m = {};
let shell;
let refreshes;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  bodyHtml = page.document.body.innerHTML;
  m = {
    dom: await import("../../../frontend/js/core/page/dom.js"),
    state: await import("../../../frontend/js/panel/panel_state.js"),
    screens: await import("../../../frontend/js/panel/panel_screens.js"),
    auth: await import("../../../frontend/js/core/session/auth.js"),
    db: await import("../../../frontend/js/core/storage/db.js"),
    productStore: await import("../../../frontend/js/products/product_store.js"),
    config: await import("../../../frontend/js/core/config.js"),
  };
  m.screen = await import("../../../frontend/js/products/admin_catalog_import_screen.js");
});
after(() => {
  removeFakeShell();
  page.uninstall();
});

async function setUser(user) {
  await signInLocally(user);
  m.state.panelState.currentUser = { ...user };
}

const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "u1", userId: "u1", tenantId: "b1", kioscoId: "b1", businessId: "b1", role: "empleador", displayName: "Dueno" };

function fileText(list, extra = {}) {
  return JSON.stringify({ data: list, ...extra });
}

function item(codigo, fields = {}) {
  return { codigo, nombre: `Producto ${codigo}`, categoria: "Almacen", stock: 4, precioVenta: 100, precioCompra: 60, ...fields };
}

let fileAnswer;
let pathAnswer;

beforeEach(async () => {
  page.document.body.innerHTML = bodyHtml;
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(page.document));
  await deleteDatabase("quelmarDB");
  pathAnswer = "/home/dueno/Catalogo.JSON";
  fileAnswer = fileText([item("A"), item("B")]);
  shell = installFakeShell({ desktop_pick_file: () => pathAnswer, desktop_read_text_file: () => fileAnswer });
  refreshes = 0;
  m.screens.resetPanelScreens();
  m.screens.registerPanelScreens({ refreshAdminCatalogImportAvailability: m.screen.refreshAdminCatalogImportAvailability, refreshStock: () => { refreshes += 1; } });
  await setUser(OWNER);
  await m.productStore.upsertDesktopOfflineProducts([
    { id: "keep-a", codigo: "A", barcode: "A", nombre: "Viejo A", categoria: "Almacen", stock: 1, precioVenta: 10, precioCompra: 5, tenantId: "b1", kioscoId: "b1", syncScope: "local_only", syncState: "not_applicable" },
  ]);
  // The screen's own listeners, bound as the panel's wiring does.
  m.screen.wireAdminCatalogImport();
});

const $ = (id) => page.document.getElementById(id);

async function until(check, label) {
  const deadline = Date.now() + 10000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timeout: ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

async function allRows() {
  const connection = await m.db.openDatabase();
  return new Promise((resolve, reject) => {
    const request = connection.transaction(m.config.STORES.products, "readonly").objectStore(m.config.STORES.products).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

test("availability: outside the shell, without permission, and for an owner in the shell", async () => {
  removeFakeShell();
  m.screen.refreshAdminCatalogImportAvailability();
  assert.equal($("admin-catalog-import-btn").disabled, true);
  assert.equal($("admin-catalog-import-btn").title, "La importacion de archivos esta disponible en Kestrova Desktop.");
  installFakeShell({});
  await setUser({ ...OWNER, role: "empleado" });
  m.screen.refreshAdminCatalogImportAvailability();
  assert.equal($("admin-catalog-import-btn").disabled, true);
  assert.equal($("admin-catalog-import-btn").title, "No tienes permisos para importar productos.");
  await setUser(OWNER);
  m.screen.refreshAdminCatalogImportAvailability();
  assert.equal($("admin-catalog-import-btn").disabled, false);
  assert.equal($("admin-catalog-import-btn").title, "Importar un catalogo JSON exportado por Kestrova Admin.");
});

test("preview and apply: the summary shows the file's values as text, warns of the stock, and the import runs", async () => {
  fileAnswer = fileText([item("A", { stock: 50 }), item(HOSTILE)], { tenantId: HOSTILE, businessId: "otro", generatedAt: HOSTILE });
  pathAnswer = "C:\\Users\\dueno\\Catalogo.JSON";
  const running = m.screen.handleAdminCatalogImportClick();
  await until(() => !$("admin-catalog-import-overlay").classList.contains("hidden"), "overlay");
  const summary = $("admin-catalog-import-summary");
  assert.equal(summary.querySelector("img"), null);
  assert.equal(globalThis.hacked, undefined);
  const rows = [...summary.querySelectorAll("dl")].map((row) => [row.querySelector("dt").textContent, row.querySelector("dd").textContent]);
  assert.deepEqual(Object.fromEntries(rows), {
    "Archivo:": "Catalogo.JSON",
    "Formato:": "admin_products_flat",
    "Generado:": HOSTILE,
    "Origen:": `tenantId: ${HOSTILE} | businessId: otro`,
    "Destino:": "Desktop offline (b1)",
    "Productos encontrados:": "2",
    "Nuevos:": "1",
    "Se actualizaran:": "1",
  });
  const notes = [...summary.querySelectorAll("p")];
  assert.equal(notes[0].textContent, "El businessId de origen pertenece a otro negocio. Los productos se importaran en el negocio offline activo.");
  assert.ok(notes[0].classList.contains("is-warning"));
  assert.ok(notes.some((note) => note.textContent === "El stock de los productos existentes se reemplazara por el stock del archivo."));
  assert.equal($("admin-catalog-import-confirm-btn").textContent, "Importar 2 productos");
  assert.equal(page.document.activeElement, $("admin-catalog-import-confirm-btn"));
  assert.equal($("admin-catalog-import-btn").classList.contains("btn-loading"), true);
  $("admin-catalog-import-confirm-btn").click();
  await running;
  assert.equal($("admin-catalog-import-feedback").textContent, "Catalogo importado. Creados: 1. Actualizados: 1.");
  assert.equal($("add-product-toast").textContent, "Catalogo de Admin importado correctamente.");
  assert.equal(refreshes, 1);
  assert.equal($("admin-catalog-import-btn").classList.contains("btn-loading"), false);
  const stored = new Map((await allRows()).map((row) => [row.codigo, row]));
  assert.equal(stored.get("A").id, "keep-a");
  assert.equal(stored.get("A").stock, 50);
  assert.equal(stored.get(HOSTILE).nombre, `Producto ${HOSTILE}`);
});

test("refusals: a path that is not JSON, a broken file, a cancelled overlay and a blocked one change nothing", async () => {
  const before = await allRows();
  pathAnswer = "/home/dueno/catalogo.csv";
  await m.screen.handleAdminCatalogImportClick();
  assert.equal($("admin-catalog-import-feedback").textContent, "Selecciona un archivo JSON exportado por Kestrova Admin.");

  pathAnswer = "";
  await m.screen.handleAdminCatalogImportClick();
  assert.equal($("admin-catalog-import-feedback").textContent, "");

  pathAnswer = "/home/dueno/c.json";
  fileAnswer = fileText([item("A"), item("A")]);
  await m.screen.handleAdminCatalogImportClick();
  assert.equal($("admin-catalog-import-feedback").textContent, "Fila 2: el codigo de barras A esta duplicado.");
  assert.equal($("add-product-toast").textContent, "Fila 2: el codigo de barras A esta duplicado.");

  fileAnswer = fileText([item("Z")]);
  const cancelled = m.screen.handleAdminCatalogImportClick();
  await until(() => !$("admin-catalog-import-overlay").classList.contains("hidden"), "overlay");
  page.document.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await cancelled;
  assert.equal($("admin-catalog-import-overlay").classList.contains("hidden"), true);

  // An employee who may edit but not create: the new product blocks the import.
  await setUser({ ...OWNER, role: "empleado", puedeEditarProductos: true });
  const blocked = m.screen.handleAdminCatalogImportClick();
  await until(() => !$("admin-catalog-import-overlay").classList.contains("hidden"), "overlay");
  assert.equal($("admin-catalog-import-confirm-btn").disabled, true);
  assert.equal($("admin-catalog-import-confirm-btn").textContent, "No se puede importar");
  assert.ok([...$("admin-catalog-import-summary").querySelectorAll(".is-error")].some((n) => n.textContent === "No tienes permisos para crear los productos nuevos del archivo."));
  assert.equal(page.document.activeElement, $("admin-catalog-import-cancel-btn"));
  $("admin-catalog-import-overlay").click();
  await blocked;

  await setUser({ ...OWNER, role: "empleado" });
  await m.screen.handleAdminCatalogImportClick();
  assert.equal($("admin-catalog-import-feedback").textContent, "No tienes permisos para importar productos.");
  assert.deepEqual(await allRows(), before);
  assert.equal(refreshes, 0);
});
