// The backup box and the catalogue import walked through in the real program under Xvfb: a
// desktop-offline business with products, sales, a closed cash with its withdrawal and a credit
// customer is exported into a real file while a box opened with $5,000 is open; after a sale, a
// deleted product, that box closed and a new one opened with $2,000 the file is restored and every
// store it carries is as exported, the box is the $5,000 one again and its close expects that
// start cash with the restored open records, and the owner signs in again;
// a file of another business is refused at validation with nothing changed; a catalogue file is
// previewed and imported, and the stock screen lists its products.

import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

const byId = (rows) => [...rows].sort((a, b) => String(a.id).localeCompare(String(b.id)));

// The stores a file carries: every store of its sections.
const SECTION_STORES = {
  products: ["products"],
  sales: ["sales", "saleItems"],
  customSales: ["customSales", "customSalesPending", "customClosures"],
  cash: ["cashClosures", "cashMovements"],
  metrics: ["metrics"],
  fiadoClients: ["fiadoClients"],
  fiado: ["fiadoSales", "fiadoPayments", "fiadoPaymentApplications"],
  business: ["businessCatalog", "sessionProfiles"],
  offlineUsers: ["offlineUsers"],
};

const CATALOGUE = {
  generatedAt: "2026-12-01T10:00:00.000Z",
  tenantId: "tenant-admin-1",
  total: 3,
  data: [
    { codigo: "7790001000017", nombre: "Yerba Suave 1kg", categoria: "Almacen", stock: 40, precioVenta: 1300, precioCompra: 820 },
    { codigo: "7790009000015", nombre: "Mate Cocido x25", categoria: "Almacen", stock: 12, precioVenta: "850.5", precioCompra: 500 },
    { codigo: "7790009000022", nombre: "Arroz Largo 1kg", categoria: "Almacen", stock: 30, precioVenta: 1100, precioCompra: 700 },
  ],
};

test("backup exported, day changed, file restored and owner signed in; another business's file refused; catalogue imported", { timeout: 300000 }, async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-walk-"));
  writeFileSync(path.join(folder, "catalogo.json"), JSON.stringify(CATALOGUE));
  const artifacts = artifactsFolder("backup-walk");
  const shell = launchShell({ display: xvfb.display, page: `__e2e__/backup_walk.html?folder=${encodeURIComponent(folder)}` });
  takeShots(shell, xvfb.display, artifacts, { mustSucceed: false });
  try {
    const { steps, path: exportedPath, exported, counts } = await shell.waitForReport("exported", 240000);
    console.log(`exported rows: ${JSON.stringify(counts)}`);
    assert.match(steps.sale, /Total: \$1584\.15\./);
    assert.equal(steps.withdrawal.startsWith("Retiro registrado en tu caja por $300.00."), true, steps.withdrawal);
    assert.equal(path.dirname(exportedPath), folder);
    assert.match(path.basename(exportedPath), /^kestrova_almacen_central_manual_export_\d{8}_\d{6}\.json$/);
    const file = JSON.parse(readFileSync(exportedPath, "utf8"));
    assert.deepEqual(file.metadata.sections, Object.keys(SECTION_STORES));
    assert.equal(file.metadata.businessId, exported.business);
    // Every section of the day is in the file, as the database held it.
    const carried = Object.values(SECTION_STORES).flat();
    for (const store of ["sales", "saleItems", "cashClosures", "cashMovements", "fiadoClients", "fiadoSales", "offlineUsers"]) {
      assert.ok(exported.stores[store].length > 0, `${store} has rows`);
      const section = Object.keys(SECTION_STORES).find((id) => SECTION_STORES[id].includes(store));
      assert.deepEqual(byId(file.data[section].stores[store]), byId(exported.stores[store]), store);
    }
    assert.deepEqual(file.data.products.items, exported.portableProducts);
    assert.equal(exported.portableProducts.length, 3);

    const { changed } = await shell.waitForReport("changed", 120000);
    assert.equal(changed.stores.products.length, 2, "a product deleted");
    assert.ok(changed.stores.cashClosures.length > exported.stores.cashClosures.length, "another closure");
    assert.notDeepEqual(byId(changed.stores.sales), byId(exported.stores.sales), "the sales changed");

    const restored = await shell.waitForReport("restored", 180000);
    assert.deepEqual(restored.summary.slice(0, 2), [`Archivo: ${path.basename(exportedPath)}`, `Negocio: ${exported.business}`]);
    assert.equal(restored.alert.split("\n")[0], "Backup restaurado correctamente.");
    assert.ok(restored.progressLines.some((line) => /^Etapa: escribir los datos en la base local · Registros escritos: \d+ de \d+$/.test(line)), restored.progressLines.join("\n"));
    // Every store the file carries is as exported; the products in the file's own form.
    assert.deepEqual(restored.restored.portableProducts, exported.portableProducts);
    for (const store of carried) {
      if (store === "products") continue;
      assert.deepEqual(byId(restored.restored.stores[store]), byId(exported.stores[store]), store);
    }
    assert.equal(restored.session, "Lucia Paz (empleador)");
    // The box open at the backup comes back with the $5,000 Lucia entered (not with the $2,000 of
    // the box opened since, nor a sum of the two), and the close expects it with the restored
    // open sale ($1,250.75) less the restored withdrawal ($100).
    assert.equal(restored.summary[4], "Cajas abiertas que siguen abiertas, con su inicio de caja: caja del empleador (inicio $5000.00)");
    assert.equal(restored.summary[5], "Registros de hoy que el archivo reemplaza: 1 cierre de caja");
    for (const line of ["Inicio de caja $5000.00", "Retiros caja $100.00", "Efectivo esperado en caja $6150.75"]) {
      assert.ok(restored.breakdown.includes(line), `${line} in ${JSON.stringify(restored.breakdown)}`);
    }
    assert.deepEqual(restored.closure, { inicioCaja: 5000, efectivoEntregar: 6150.75, efectivoVentas: 1250.75, retirosCaja: 100 });

    const refused = await shell.waitForReport("refused", 120000);
    const reason = "El backup pertenece a otro negocio y no se puede restaurar en este dispositivo.";
    assert.equal(refused.refusal.feedback, `No se pudo validar el contenido del backup. ${reason}`);
    assert.deepEqual(refused.refusal.lines, ["Etapa: validar el contenido del backup", "Archivo: ajeno.json", `Detalle: ${reason}`]);
    assert.deepEqual(refused.afterForeign, refused.beforeForeign);
    assert.equal(refused.same, true);

    const imported = await shell.waitForReport("imported", 120000);
    for (const line of [/Productos encontrados:\s*3/, /Nuevos:\s*2/, /Se actualizaran:\s*1/, /Origen:\s*tenantId: tenant-admin-1/]) {
      assert.match(imported.preview.summary, line);
    }
    assert.equal(imported.preview.confirm, "Importar 3 productos");
    assert.equal(imported.imported, "Catalogo importado. Creados: 2. Actualizados: 1.");
    for (const name of ["Mate Cocido x25", "Arroz Largo 1kg", "Yerba Suave 1kg", "Fideos Largos"]) {
      assert.ok(imported.stockText.includes(name), `${name} listed`);
    }
    await shell.waitForReport("done", 30000);
    assert.deepEqual(readdirSync(folder).sort(), ["ajeno.json", "catalogo.json", path.basename(exportedPath)].sort());
  } finally {
    await shell.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
