// A restore larger than one write batch (fake-indexeddb, the panel's own markup in jsdom): the
// business's rows are replaced across batches and another business's stay; progress counts up
// to the whole; a row the database refuses in a late batch undoes everything and is reported with
// the restore's own reason; while the rows are written the overlay stays open, cannot be
// dismissed, and shows the stage and the counts.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, beforeEach, describe, test } from "node:test";

import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { installDom } from "../helpers/dom.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { DB_NAME } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import * as productStore from "../../../frontend/js/products/product_store.js";
import { panelState } from "../../../frontend/js/panel/panel_state.js";
import { createOfflineBackup, restoreOfflineBackupFromPicker } from "../../../frontend/js/backup/offline_backup.js";
import {
  describeRestoreProgress,
  restoreOfflineBackupFromPanel,
  wireOfflineBackupPanel,
} from "../../../frontend/js/backup/offline_backup_panel.js";
import { BUSINESS_A, BUSINESS_B, businessRows, createFakeFileShell, sessionRecord } from "./backup_fixture.mjs";

const html = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const $ = (id) => document.getElementById(id);
const visible = (id) => !$(id).classList.contains("hidden");

async function putRows(rowsByStore) {
  const connection = await db.openDatabase();
  await new Promise((resolve, reject) => {
    const tx = connection.transaction(Object.keys(rowsByStore), "readwrite");
    for (const [name, rows] of Object.entries(rowsByStore)) {
      for (const row of rows) tx.objectStore(name).put(row);
    }
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
}

const dump = async () => JSON.stringify((await db.exportLocalDatabaseSnapshot()).stores);

// Sales with lines, some lines naming only their sale; enough rows for several batches.
function salesOf(business, tag, count) {
  const sales = [];
  const saleItems = [];
  for (let n = 0; n < count; n += 1) {
    sales.push({ id: `${tag}_s${n}`, kioscoId: business, total: n });
    saleItems.push({ id: `${tag}_i${n}_a`, saleId: `${tag}_s${n}`, kioscoId: business, quantity: 1 });
    saleItems.push({ id: `${tag}_i${n}_b`, saleId: `${tag}_s${n}`, quantity: 2 });
  }
  return { sales, saleItems };
}

function closuresOf(business, tag, count) {
  return Array.from({ length: count }, (_, n) => ({ id: `${tag}_close${n}`, kioscoId: business, closureKey: `${business}::${tag}${n}` }));
}

async function seedOwner() {
  const [owner] = businessRows(BUSINESS_A).offlineUsers;
  await db.putOfflineUserRecord(owner);
  await db.putOfflineBusinessRecord({ businessId: BUSINESS_A, businessName: "Almacén Central" });
  await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, owner.id));
}

let page;
before(() => {
  page = installDom({ html });
  page.window.HTMLElement.prototype.focus = () => {};
  wireOfflineBackupPanel();
});
after(() => {
  removeFakeShell();
  page.uninstall();
});

describe("restore in batches", () => {
  let fake;
  beforeEach(async () => {
    await deleteDatabase(DB_NAME);
    await seedOwner();
    fake = createFakeFileShell();
    installFakeShell(fake.answers);
    panelState.currentUser = { authMode: "desktop_offline", businessId: BUSINESS_A, tenantId: BUSINESS_A, role: "empleador" };
  });

  test("the business's rows are replaced across batches, the other's kept, and progress counts up to the whole", async () => {
    const old = salesOf(BUSINESS_A, "old", 4500);
    const other = salesOf(BUSINESS_B, "other", 2500);
    await putRows({ sales: [...old.sales, ...other.sales], saleItems: [...old.saleItems, ...other.saleItems] });
    const fresh = salesOf(BUSINESS_A, "new", 3001);
    const heard = [];
    await db.replaceLocalDatabaseStores(fresh, { businessId: BUSINESS_A, onProgress: (step) => heard.push(step) });

    const { stores } = await db.exportLocalDatabaseSnapshot({ storeNames: ["sales", "saleItems"] });
    const tally = (rows) => rows.reduce((count, row) => ({ ...count, [row.id.split("_")[0]]: (count[row.id.split("_")[0]] ?? 0) + 1 }), {});
    assert.deepEqual(tally(stores.sales), { new: 3001, other: 2500 });
    assert.deepEqual(tally(stores.saleItems), { new: 6002, other: 5000 });
    assert.deepEqual(stores.saleItems.find((row) => row.id === "new_i7_b"), fresh.saleItems[15]);

    const writing = heard.filter((step) => step.phase === "writing");
    const total = 3001 + 6002;
    assert.ok(writing.length > 4, `batches heard: ${writing.length}`);
    assert.ok(writing.every((step, index) => step.total === total && (index === 0 || step.done > writing[index - 1].done)));
    assert.equal(writing.at(-1).done, total);
    // The rows now stored are checked before anything of the store is written.
    const checkedSales = heard.filter((step) => step.phase === "checking" && step.storeName === "sales");
    assert.equal(checkedSales.at(-1).done, 4500 + 2500);
    assert.ok(heard.indexOf(checkedSales.at(-1)) < heard.findIndex((step) => step.phase === "writing"));
  });

  // A backup of this business's cash, picked for a restore the database refuses in a late batch:
  // two closures of the same day, the unique key of the store refusing the second in the third batch.
  async function pickBackupRefusedInALateBatch() {
    await putRows({ cashClosures: closuresOf(BUSINESS_A, "old", 10) });
    await createOfflineBackup({ businessId: BUSINESS_A, selectedSectionIds: ["cash"] });
    const path = [...fake.files.keys()][0];
    const file = JSON.parse(fake.files.get(path));
    const closures = closuresOf(BUSINESS_A, "new", 4500);
    closures[4400].closureKey = closures[20].closureKey;
    file.data.cash.stores.cashClosures = closures;
    fake.files.set(path, JSON.stringify(file));
    fake.state.pickFile = path;
  }

  test("a row the database refuses in a late batch undoes the whole restore and names the reason", async () => {
    await pickBackupRefusedInALateBatch();
    const before = await dump();

    const stages = [];
    const error = await restoreOfflineBackupFromPicker({
      expectedBusinessId: BUSINESS_A,
      onBeforeRestore: () => true,
      onProgress: (step) => stages.push(step.stage),
    }).then(
      () => null,
      (failure) => failure,
    );
    assert.equal(error?.name, "OfflineBackupRestoreError");
    assert.equal(error.stage, "escribir los datos en la base local");
    assert.equal(error.causeMessage, "El backup contiene registros repetidos que la base local no admite.");
    assert.equal(await dump(), before);
    assert.deepEqual([...new Set(stages)], ["leer el archivo seleccionado", "validar el contenido del backup", "escribir los datos en la base local"]);
  });

  test("while the rows are written the overlay stays, cannot be dismissed and shows the stage and counts", async () => {
    await pickBackupRefusedInALateBatch();

    // What the overlay shows each time its progress line changes; Escape and a backdrop click
    // are tried at the first count.
    const seen = [];
    const observer = new page.window.MutationObserver(() => {
      const line = $("offline-backup-restore-progress-text").textContent;
      if (line.includes("Registros escritos") && !seen.some((entry) => entry.line.includes("Registros escritos"))) {
        document.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape" }));
        $("offline-backup-restore-overlay").dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
      }
      seen.push({
        line,
        open: visible("offline-backup-restore-overlay"),
        buttonsOff: $("offline-backup-restore-confirm-btn").disabled && $("offline-backup-restore-cancel-btn").disabled,
        bar: $("offline-backup-restore-progress-bar").value,
      });
    });
    observer.observe($("offline-backup-restore-progress-text"), { childList: true, characterData: true, subtree: true });

    const feedback = [];
    const feedbackObserver = new page.window.MutationObserver(() => feedback.push($("offline-backup-feedback").textContent));
    feedbackObserver.observe($("offline-backup-feedback"), { childList: true, characterData: true, subtree: true });

    const running = restoreOfflineBackupFromPanel();
    for (let round = 0; round < 400 && !visible("offline-backup-restore-overlay"); round += 1) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    // Before the confirmation the reading shows in the feedback line, cleared when the overlay opens.
    assert.ok(feedback.includes("Etapa: leer el archivo seleccionado."), JSON.stringify(feedback));
    assert.ok(feedback.includes("Etapa: validar el contenido del backup."), JSON.stringify(feedback));
    assert.equal($("offline-backup-feedback").textContent, "");
    feedbackObserver.disconnect();
    $("offline-backup-restore-confirm-btn").click();
    await running;
    observer.disconnect();

    const counted = seen.filter((entry) => entry.line.startsWith("Etapa: escribir los datos en la base local · Registros escritos:"));
    assert.ok(counted.length > 1, JSON.stringify(seen.slice(0, 5)));
    assert.ok(counted.every((entry) => entry.open && entry.buttonsOff), JSON.stringify(counted));
    assert.match(counted[0].line, /Registros escritos: 2\.000 de 4\.500$/);
    assert.ok(counted[0].bar > 0 && counted[0].bar < 1);
    // Then the failure: the overlay gives way to the report, its buttons usable again.
    assert.equal(visible("offline-backup-restore-overlay"), false);
    assert.equal(visible("offline-backup-restore-error-overlay"), true);
    assert.equal($("offline-backup-restore-confirm-btn").disabled, false);
    assert.equal(visible("offline-backup-restore-progress"), false);
    $("offline-backup-restore-error-close-btn").click();
  });

  test("a bulk product write goes in batches in one transaction: counts heard, a late refusal writes nothing", async () => {
    const product = (n, code = `779${String(n).padStart(7, "0")}`) => ({
      id: `imp_${n}`, kioscoId: BUSINESS_A, tenantId: BUSINESS_A, codigo: code, barcode: code, nombre: `Producto ${n}`, categoria: "Almacen",
      stock: 1, precioVenta: 10, precioCompra: 5, tipoVenta: "unidad", syncScope: "local_only",
    });
    await productStore.upsertDesktopOfflineProducts([product("held", "HELD-1")]);
    const before = await dump();
    // The last batch holds a code another stored product has: the store's unique key refuses it.
    const refused = Array.from({ length: 4500 }, (_, n) => product(n));
    refused[4300] = product(4300, "HELD-1");
    await assert.rejects(productStore.upsertDesktopOfflineProducts(refused));
    assert.equal(await dump(), before);

    const heard = [];
    const rows = Array.from({ length: 4500 }, (_, n) => product(n));
    assert.deepEqual(await productStore.upsertDesktopOfflineProducts(rows, { onProgress: (step) => heard.push(step) }), { upsertedCount: 4500 });
    assert.deepEqual(heard, [{ done: 2000, total: 4500 }, { done: 4000, total: 4500 }, { done: 4500, total: 4500 }]);
    assert.equal((await db.exportLocalDatabaseSnapshot({ storeNames: ["products"] })).stores.products.length, 4501);
  });

  test("progress lines", () => {
    const cases = [
      [{ stage: "leer el archivo seleccionado" }, ["Etapa: leer el archivo seleccionado"], null],
      [{ stage: "validar el contenido del backup", step: "products", done: 5000, total: 50000 }, ["Etapa: validar el contenido del backup", "Productos revisados: 5.000 de 50.000"], 0.1],
      [{ stage: "validar el contenido del backup", step: "records", storeName: "saleItems", done: 20000, total: 80000 }, ["Etapa: validar el contenido del backup", "Registros revisados (Ventas y detalle): 20.000 de 80.000"], 0.25],
      [{ stage: "escribir los datos en la base local", phase: "checking", storeName: "fiadoClients", done: 2000 }, ["Etapa: escribir los datos en la base local", "Revisando los datos actuales (Clientes FIADO): 2.000"], null],
      [{ stage: "escribir los datos en la base local", phase: "writing", storeName: "sales", done: 600000, total: 800000 }, ["Etapa: escribir los datos en la base local", "Registros escritos: 600.000 de 800.000"], 0.75],
      [{}, ["Etapa: restaurar el backup"], null],
    ];
    for (const [progress, lines, fraction] of cases) {
      assert.deepEqual(describeRestoreProgress(progress), { lines, fraction }, JSON.stringify(progress));
    }
  });
});
