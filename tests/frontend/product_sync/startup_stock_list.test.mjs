// The stock list a cloud panel draws at its start, while the start's first synchronisation fills
// the empty catalogue in parallel: on the real panel page in jsdom, with the real stock screen,
// a real (fake-indexeddb) database and the real synchronisation against the fake cloud's product
// callables and feed, held at its first call so the list is drawn (empty) before it ends.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { startCloudPanel } from "../helpers/cloud_session.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeProductCloud } from "../fakes/firebase/product_backend.js";
import { installFakeProductFeed } from "../fakes/firebase/product_feed_backend.js";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const T = "t1";
const CATALOGUE = [
  { codigo: "A1", nombre: "Yerba suave", precioVenta: 1000, stock: 5 },
  { codigo: "B2", nombre: "Azucar <b>comun</b>", precioVenta: 800, stock: 7 },
  { codigo: "C3", nombre: "Fideos", precioVenta: 900, stock: 12 },
];

let page;
let bodyHtml;
let m = {};
let cloud;
let gate;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => true, configurable: true });
  globalThis.requestAnimationFrame = (callback) => setTimeout(callback, 0);
  bodyHtml = page.document.body.innerHTML;
  m = {
    dom: await import("../../../frontend/js/core/page/dom.js"),
    state: await import("../../../frontend/js/panel/panel_state.js"),
    screens: await import("../../../frontend/js/panel/panel_screens.js"),
    auth: await import("../../../frontend/js/core/session/auth.js"),
    startup: await import("../../../frontend/js/panel/panel_startup.js"),
  };
  await import("../../../frontend/js/products/products_panel.js");
  await import("../../../frontend/js/product_sync/product_cloud_sync.js");
  await import("../../../frontend/js/products/stock_screen.js");
  await startCloudPanel(page.document);
  // The synchronisation's first call waits for the test to let it go.
  const invoke = fakeCloud.functions.invokeCallable.bind(fakeCloud.functions);
  fakeCloud.functions.invokeCallable = async (name, ...rest) => {
    if (name === "prepareProductSync") await gate?.promise;
    return invoke(name, ...rest);
  };
});
after(() => page.uninstall());

beforeEach(async () => {
  page.document.body.innerHTML = bodyHtml;
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(page.document));
  page.window.localStorage.clear();
  fakeCloud.reset();
  fakeCloud.setOnline(true);
  cloud = installFakeProductCloud();
  installFakeProductFeed();
  await deleteDatabase("quelmarDB");
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: T, role: "empleador" } });
  fakeCloud.auth.signInEverywhere("o1");
  const user = { uid: "o1", userId: "o1", tenantId: T, kioscoId: T, role: "empleador", displayName: "Dueno" };
  m.auth.setCurrentSessionSnapshot(user);
  m.state.panelState.currentUser = { ...user };
  m.state.panelState.allStockProducts = null;
  let release;
  gate = { promise: new Promise((resolve) => (release = resolve)), release };
});

const rowTexts = () => [...page.document.querySelectorAll("#stock-table-body tr")].map((row) => row.textContent.trim());

async function until(check, what) {
  for (let i = 0; i < 1000; i += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`No llego: ${what}; filas: ${JSON.stringify(rowTexts())}`);
}

test("the stock list drawn empty at the start is drawn again once the first synchronisation fills the catalogue, with the search typed meanwhile", async () => {
  for (const product of CATALOGUE) cloud.seed(T, { ...product, categoria: "Almacen", precioCompra: 400, syncVersion: 1 });
  const started = m.startup.runPostStartupRefreshes();
  await until(() => rowTexts().join() === "Sin productos cargados.", "the empty list of the start");
  // The person at the counter types a search while the catalogue is still coming down.
  m.dom.dom.stockSearchInput.value = "azu";
  gate.release();
  await started;
  await until(() => rowTexts().length === 1 && rowTexts()[0].includes("Azucar"), "the searched product");
  assert.match(rowTexts()[0], /Azucar <b>comun<\/b>/);
  assert.equal(page.document.querySelector("#stock-table-body b"), null);
  assert.equal(m.dom.dom.stockSearchInput.value, "azu");
  assert.deepEqual(m.state.panelState.allStockProducts.map((product) => product.codigo).sort(), ["A1", "B2", "C3"]);
  // Drawn from the local copy: the start's one synchronisation, no second one.
  assert.equal(fakeCloud.functions.calls("prepareProductSync").length, 1);

  // Clearing the search shows the whole catalogue.
  m.dom.dom.stockSearchInput.value = "";
  m.screens.panelScreens.applyStockFilters();
  assert.equal(rowTexts().length, 3);
});

test("a first synchronisation that fails leaves the start's list as it was and starts no other", async () => {
  fakeCloud.functions.failCall("prepareProductSync", { code: "unavailable", message: "sin red" });
  gate.release();
  await m.startup.runPostStartupRefreshes();
  assert.deepEqual(rowTexts(), ["Sin productos cargados."]);
  assert.equal(fakeCloud.functions.calls("prepareProductSync").length, 1);
});
