// Entering the sale screen after the catalogue failed to load: on the real panel page in jsdom,
// with the real sale and stock screens and a real (fake-indexeddb) database of a desktop-offline
// business whose first read of the products is refused.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installPanelPage } from "../helpers/panel_page.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";


let page;
let m = {};

before(async () => {
  ({ page, m } = await installPanelPage(["products/stock_screen.js", "sales/sale_screen.js"]));
});
after(() => page.uninstall());

async function until(check, what) {
  for (let i = 0; i < 1000; i += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`No llego: ${what}`);
}

// The local database refuses the next reads of the products store, as a damaged or locked
// database does.
function refuseProductReads(times) {
  const original = IDBDatabase.prototype.transaction;
  let left = times;
  IDBDatabase.prototype.transaction = function (names, ...rest) {
    const list = Array.isArray(names) ? names : [names];
    if (left > 0 && list.includes("products")) {
      left -= 1;
      throw new DOMException("The database connection is closing.", "InvalidStateError");
    }
    return original.call(this, names, ...rest);
  };
  return () => {
    IDBDatabase.prototype.transaction = original;
  };
}

test("a failed first load of the catalogue is tried again when the sale screen is entered", async () => {
  await deleteDatabase("quelmarDB");
  const user = { authMode: "desktop_offline", localOnly: true, uid: "u1", userId: "u1", tenantId: "b1", kioscoId: "b1", businessId: "b1", role: "empleador" };
  m.auth.setCurrentSessionSnapshot(user);
  m.state.panelState.currentUser = { ...user };
  m.state.panelState.allStockProducts = null;
  await m.productStore.putProduct({
    id: "p1",
    codigo: "7790001",
    barcode: "7790001",
    nombre: "Yerba suave",
    name: "Yerba suave",
    categoria: "Almacen",
    stock: 5,
    precioVenta: 1000,
    precioCompra: 600,
    tipoVenta: "unidad",
    unidadMedida: "u",
    gramosPorUnidad: 0,
    gramosAcumuladosPendientes: 0,
    tieneCodigoBarras: true,
    tenantId: "b1",
    kioscoId: "b1",
    syncScope: "local_only",
    syncState: "not_applicable",
    createdAt: 1700000000000,
    updatedAt: 1700000000000,
  });
  const warn = console.warn;
  console.warn = () => {};
  const restore = refuseProductReads(1);
  try {
    await m.screens.panelScreens.refreshStock();
  } finally {
    restore();
    console.warn = warn;
  }
  assert.deepEqual(m.state.panelState.allStockProducts, []);

  m.screens.panelScreens.focusSaleInput();
  await until(() => m.state.panelState.allStockProducts.length === 1, "the catalogue loaded again");
  assert.equal(m.state.panelState.allStockProducts[0].name, "Yerba suave");

  // Once loaded, entering again reads nothing more.
  const list = m.state.panelState.allStockProducts;
  m.screens.panelScreens.focusSaleInput();
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(m.state.panelState.allStockProducts, list);
});
