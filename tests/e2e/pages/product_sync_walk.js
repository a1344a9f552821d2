// A cloud owner's synchronisation walk, shared by its Chromium test
// (tests/browser/panel/sync_center.browser.test.mjs) and its real-shell test
// (tests/e2e/product_sync.e2e.test.mjs, page product_sync_flow.html): the business and the
// FAKE cloud's catalogue, the steps that run inside the panel page, and what each should show.
//
// Every step below runs in the panel page itself and is sent there as its text (Playwright's
// page.evaluate, or runInPanel in the shell's frame), so each is self-contained: no names from
// this module, only its argument, the page's globals and absolute module addresses.

// The panel's own module instances, wherever the step's text is evaluated.
export function runInPanel(panelWindow, step, arg) {
  return panelWindow.eval(`(${step.toString()})`)(arg);
}

export const SYNC_WALK_CATALOGUE = [
  { codigo: "A1", nombre: "Yerba <b>suave</b>", categoria: "Almacen", precioVenta: 1000, precioCompra: 600, stock: 5 },
  { codigo: "B2", nombre: "Azucar", categoria: "Almacen", precioVenta: 800, precioCompra: 500, stock: 7 },
  { codigo: "C3", nombre: "Fideos", categoria: "Almacen", precioVenta: 900, precioCompra: 400, stock: 12 },
];

// The owner Lucia of business t1 (PIN 4321); the fake product callables and feed hold the
// catalogue, so the panel's first synchronisation at its start brings it down.
export const SYNC_WALK_SCENARIO = {
  users: [
    { uid: "o1", email: "lucia@kiosco.com", displayName: "Lucia", emailVerified: true, claims: { tenantId: "t1", role: "empleador" }, providers: ["google.com"] },
  ],
  documents: {
    "usuarios/o1": { kioscoId: "t1", tipo: "empleador", estado: "activo", correoVerificado: true, displayName: "Lucia" },
    "tenants/t1": { businessTypeId: "kiosco" },
  },
  popupUid: "o1",
  pin: "4321",
  productFeed: { products: SYNC_WALK_CATALOGUE.map((product) => ({ ...product, kioscoId: "t1", syncVersion: 1 })) },
};

// ---------------------------------------------------------------------------------------------
// Steps run in the panel page.

// Waits (30 s at most) for the local catalogue to hold exactly these codes.
export async function waitForLocalCatalogue(codes) {
  const { listProductsForCurrentKiosco } = await import("/js/products/products.js");
  const deadline = Date.now() + 30000;
  for (;;) {
    const held = (await listProductsForCurrentKiosco()).map((product) => product.codigo).sort();
    if (held.join() === [...codes].sort().join()) return held;
    if (Date.now() > deadline) throw new Error(`Catalogo local: ${held.join()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export async function installConflictResolution() {
  const { installFakeConflictResolution } = await import("/vendor/firebase/conflict_backend.js");
  window.__KESTROVA_FAKE_CONFLICTS__ = installFakeConflictResolution();
}

// The device changes A1 and B2 (kept for the next synchronisation) while the cloud moves both to
// version 2; a custom sale waits for the cloud, with a ticket id that must stay text.
export async function editOnDeviceWhileCloudMoves() {
  const db = await import("/js/core/storage/db.js");
  const productStore = await import("/js/products/product_store.js");
  const cloud = window.__KESTROVA_FAKE_PRODUCTS__;
  for (const [code, changes] of [["A1", { nombre: "Yerba <b>suave</b> del local", stock: 4 }], ["B2", { nombre: "Azucar del local", stock: 6 }]]) {
    const row = await productStore.getProductByKioscoAndBarcode("t1", code);
    await productStore.putProduct({ ...row, ...changes, synced: false, pendingSyncOperation: { operationId: `op-${code}`, operationType: "update", baseRemoteVersion: 1, changes, createdAt: Date.now() } });
  }
  cloud.seed("t1", { codigo: "A1", nombre: "Yerba <b>suave</b> de la nube", categoria: "Almacen", precioVenta: 1100, precioCompra: 600, stock: 20, kioscoId: "t1", syncVersion: 2 });
  cloud.seed("t1", { codigo: "B2", nombre: "Azucar de la nube", categoria: "Almacen", precioVenta: 850, precioCompra: 500, stock: 30, kioscoId: "t1", syncVersion: 2 });
  await db.putCustomSalePending({ tenantId: "t1", ticketId: "TK-<i>9</i>", estado: "pending_retry", totalCustom: 1500, retryCount: 1, errorMessage: "Sin conexion", createdAt: new Date().toISOString() });
  const { panelScreens } = await import("/js/panel/panel_screens.js");
  await panelScreens.refreshGlobalSyncStatusBar();
}

export function statusBar() {
  const bar = document.getElementById("global-sync-status-bar");
  return {
    hidden: bar.classList.contains("hidden"),
    className: bar.getAttribute("class"),
    pills: [...bar.querySelectorAll(".global-sync-pill")].map((node) => node.textContent.trim()),
  };
}

export function syncCentre() {
  const cells = [...document.querySelectorAll("#sync-center-custom-table-body tr:first-child td")].map((cell) => cell.textContent);
  return {
    productsPending: document.getElementById("sync-center-products-pending").textContent,
    customPending: document.getElementById("sync-center-custom-pending").textContent,
    customRow: [cells[0], cells[2], cells[3], cells[4], cells[6], cells[7]],
    italicNodes: document.querySelectorAll("#sync-center-custom-table-body i").length,
    lastSuccess: document.getElementById("sync-center-last-success").textContent,
  };
}

export function conflictShown() {
  return {
    fields: ["product-name", "local-stock", "local-version", "cloud-stock", "cloud-version", "position"].map(
      (id) => document.getElementById(`sync-conflict-${id}`).textContent,
    ),
    boldNodes: document.querySelectorAll("#sync-conflicts-overlay b").length,
  };
}

export async function resolutionOutcome() {
  const { listProductsForCurrentKiosco } = await import("/js/products/products.js");
  const cloud = window.__KESTROVA_FAKE_PRODUCTS__;
  const local = Object.fromEntries((await listProductsForCurrentKiosco()).map((p) => [p.codigo, [p.nombre, p.stock, p.syncVersion]]));
  const remote = Object.fromEntries(["A1", "B2"].map((code) => [code, [cloud.get("t1", code).nombre, cloud.get("t1", code).stock, cloud.get("t1", code).syncVersion]]));
  return { local, cloud: remote, decisions: window.__KESTROVA_FAKE_CONFLICTS__.calls.map((call) => `${call.productCode}:${call.decision}`) };
}

// ---------------------------------------------------------------------------------------------
// What the walk should see.

export const EXPECTED_PENDING_PILLS = ["Productos: 2", "Ventas stock: 0", "Ventas custom: 1", "Fallas custom: 0", "Eliminaciones: 0", "Conflictos: 0"];
export const EXPECTED_CUSTOM_ROW = ["TK-<i>9</i>", "$1.500,00", "pending_retry", "1", "Sin conexion", "Reintentar"];
// The first conflict: the device's A1 against the cloud's version 2.
export const EXPECTED_FIRST_CONFLICT = ["Yerba <b>suave</b> del local", "4", "1", "20", "2", "1 de 2"];
// A1 keeps the cloud's values, B2 the device's (written to the cloud at the next version).
export const EXPECTED_OUTCOME = {
  A1: ["Yerba <b>suave</b> de la nube", 20, 2],
  B2: ["Azucar del local", 6, 3],
};
