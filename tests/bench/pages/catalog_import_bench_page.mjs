// The catalogue import benchmark's page: the same steps in headless Chromium and in the shell's
// web view. A desktop-offline business holds half of a shop-scale catalogue
// (tests/bench/support/seed.mjs); a Kestrova Admin file with the whole catalogue (half new, half
// updates) is read and checked, previewed against the business's products, and applied in one
// transaction. Beside the apply, the engine's own write of the same rows in one transaction and
// its read of them, for the ratio.
//
//   ?count=50000

import { generateProducts } from "../support/seed.mjs";
import { report, timedWithStalls } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const count = Number(params.get("count") || 50000);

function phase(text) {
  document.getElementById("phase").textContent = text;
}

function requestDone(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function transactionDone(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

async function main() {
  const db = await import("/js/core/storage/db.js");
  const productStore = await import("/js/products/product_store.js");
  const products = await import("/js/products/products.js");
  const reader = await import("/js/catalog/admin_catalog_import.js");

  phase("Sembrando...");
  const seeded = performance.now();
  const catalogue = generateProducts({ tenantId: TENANT, count });
  const existing = catalogue.slice(0, Math.floor(count / 2));
  await productStore.upsertDesktopOfflineProducts(existing);
  await signInLocally({
    authMode: "desktop_offline",
    localOnly: true,
    uid: "bench-owner",
    userId: "bench-owner",
    tenantId: TENANT,
    kioscoId: TENANT,
    businessId: TENANT,
    role: "empleador",
    displayName: "Duena del Kiosco",
  });
  const fileText = JSON.stringify({
    generatedAt: "2026-12-01T10:00:00.000Z",
    businessId: TENANT,
    total: catalogue.length,
    data: catalogue.map((row, index) => ({
      codigo: row.codigo,
      nombre: row.nombre,
      categoria: row.categoria,
      stock: (row.stock + index) % 300,
      precioVenta: row.precioVenta,
      precioCompra: row.precioCompra,
    })),
  });
  const seededMs = performance.now() - seeded;

  phase("Vista previa...");
  const parsed = await timedWithStalls(async () => reader.parseAdminCatalogText(fileText));
  const prepared = await timedWithStalls(() => products.prepareAdminCatalogImportForCurrentSession(parsed.result));
  const preview = prepared.result.preview;

  phase("Importando...");
  const applied = await timedWithStalls(() => products.importAdminCatalogForCurrentSession(parsed.result));
  if (!applied.result.ok) throw new Error(applied.result.error);

  phase("Motor...");
  const connection = await db.openDatabase();
  const bareRead = await timedWithStalls(async () => {
    const store = connection.transaction("products", "readonly").objectStore("products");
    return requestDone(store.index("byKiosco").getAll(TENANT));
  });
  const rows = bareRead.result;
  const bareWrite = await timedWithStalls(async () => {
    const transaction = connection.transaction("products", "readwrite");
    const store = transaction.objectStore("products");
    for (const row of rows) store.put(row);
    await transactionDone(transaction);
  });

  await report("measured", {
    count,
    seededMs,
    fileBytes: new Blob([fileText]).size,
    parse: { ms: parsed.ms, longestStallMs: parsed.longestStallMs },
    prepare: { ms: prepared.ms, longestStallMs: prepared.longestStallMs },
    preview: { totalCount: preview.totalCount, newCount: preview.newCount, updateCount: preview.updateCount },
    apply: { ms: applied.ms, longestStallMs: applied.longestStallMs, createdCount: applied.result.createdCount, updatedCount: applied.result.updatedCount },
    bareRead: { ms: bareRead.ms, rows: rows.length },
    bareWrite: { ms: bareWrite.ms, longestStallMs: bareWrite.longestStallMs },
  });
  await report("done", {});
}

main().catch((error) => report("failure", { message: String(error?.message ?? error) }));
