// Portable backups in node with fake-indexeddb and a fake shell of files: export of one
// business among two, restore of its rows only, the owner-only rule, free file names, and a
// table of broken files plus a seeded run of mutated files that must leave the database whole.
import "../helpers/argentina_time_zone.mjs";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, beforeEach, describe, mock, test } from "node:test";

import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { FULL_DISK_ENGINES, fillDisk } from "../helpers/full_disk.mjs";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { DB_NAME, DB_VERSION } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import * as productStore from "../../../frontend/js/products/product_store.js";
import {
  OfflineBackupRestoreError,
  buildOfflineBackupFileName,
  createOfflineBackup,
  joinBackupPath,
  restoreOfflineBackupFromPicker,
} from "../../../frontend/js/backup/offline_backup.js";
import {
  getOfflineBackupSectionIds,
  parseAndNormalizeOfflineBackup,
  serializePortableProducts,
} from "../../../frontend/js/backup/offline_backup_schema.js";
import { runDesktopOfflineProductCleanupV1 } from "../../../frontend/js/catalog/desktop_offline_product_migration.js";
import { BUSINESS_A, BUSINESS_B, SHARED_ROWS, businessRows, createFakeFileShell, sessionRecord } from "./backup_fixture.mjs";
import { createRandom } from "../../bench/support/seed.mjs";

const ALL_SECTIONS = ["products", "sales", "customSales", "cash", "metrics", "fiadoClients", "fiado", "business", "offlineUsers"];

async function putRows(rowsByStore) {
  const connection = await db.openDatabase();
  const names = Object.keys(rowsByStore);
  await new Promise((resolve, reject) => {
    const tx = connection.transaction(names, "readwrite");
    for (const name of names) {
      for (const row of rowsByStore[name]) {
        tx.objectStore(name).put(row);
      }
    }
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
}

async function seed({ role = "owner" } = {}) {
  await putRows(businessRows(BUSINESS_A));
  await putRows(businessRows(BUSINESS_B));
  await putRows(SHARED_ROWS);
  await db.putOfflineBusinessRecord({ businessId: BUSINESS_A, businessName: "Almacén Central", savedAt: 1 });
  await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, role === "owner" ? "biz_a_owner" : "biz_a_emp", role));
}

// Every store, every row, in key order: two equal dumps are the same database.
async function fullDump({ without = [] } = {}) {
  const snapshot = await db.exportLocalDatabaseSnapshot();
  for (const name of without) {
    delete snapshot.stores[name];
  }
  return JSON.stringify(snapshot.stores);
}

const BOOKKEEPING = { without: ["offlineSettings", "offlineAudit"] };

let shell;
let fake;

function useShell(options) {
  fake = createFakeFileShell(options);
  shell = installFakeShell(fake.answers);
  return fake;
}

async function exportAll(extra = {}) {
  return createOfflineBackup({ businessId: BUSINESS_A, appVersion: "0.3.4", selectedSectionIds: ALL_SECTIONS, ...extra });
}

function rowsOf(documentText, section, store) {
  return JSON.parse(documentText).data[section].stores[store];
}

describe("portable backup export and restore", () => {
  beforeEach(async () => {
    await deleteDatabase(DB_NAME);
    useShell();
    await seed();
  });
  after(() => removeFakeShell());

  test("an export carries only its business's rows in every store, without plain passwords", async () => {
    const before = await fullDump(BOOKKEEPING);
    const result = await exportAll();
    assert.equal(result.ok, true);
    assert.match(result.path, /^\/home\/ana\/backups\/kestrova_almacen_central_manual_export_\d{8}_\d{6}\.json$/);
    const written = fake.files.get(result.path);
    const document = JSON.parse(written);
    assert.deepEqual(document.metadata.sections, ALL_SECTIONS);
    assert.equal(document.metadata.businessId, BUSINESS_A);
    assert.equal(document.metadata.businessName, "Almacén Central");
    assert.doesNotMatch(written, /biz_b/);
    assert.doesNotMatch(written, /catalogo_negocios/);
    assert.doesNotMatch(written, /visible-secret/);
    assert.deepEqual(document.data.products.items.map((item) => item.recordId), ["biz_a_p1", "biz_a_p2"]);
    assert.equal(document.data.products.items[0].precioVenta, 1234.5);
    for (const section of ALL_SECTIONS.filter((id) => id !== "products")) {
      for (const rows of Object.values(document.data[section].stores)) {
        assert.ok(rows.length > 0, section);
      }
    }
    assert.equal(await fullDump(BOOKKEEPING), before);
    const settings = await db.getOfflineSettingRecord("offline_backup_settings");
    assert.equal(settings.lastBackupPath, result.path);
    assert.equal(settings.directory, "/home/ana/backups");
  });

  test("a second export in the same second takes the next free name", async () => {
    mock.timers.enable({ apis: ["Date"], now: Date.parse("2024-03-05T12:07:02.000Z") });
    try {
      const first = await exportAll();
      const second = await exportAll();
      const third = await exportAll();
      assert.match(first.path, /_20240305_090702\.json$/);
      assert.equal(second.path, first.path.replace(/\.json$/, "_2.json"));
      assert.equal(third.path, first.path.replace(/\.json$/, "_3.json"));
      assert.equal(fake.files.size, 3);
    } finally {
      mock.timers.reset();
    }
  });

  test("the free-name search takes only names that exist; any other read failure ends the export as it came", async () => {
    mock.timers.enable({ apis: ["Date"], now: Date.parse("2024-03-05T12:07:02.000Z") });
    const read = fake.answers.desktop_read_text_file;
    try {
      const first = "/home/ana/backups/kestrova_almacen_central_manual_export_20240305_090702.json";
      // A folder under the first name: it exists, so the export takes the next name.
      shell.answers.desktop_read_text_file = (payload) => {
        if (payload.path === first) throw "No se pudo leer el archivo: la ruta es una carpeta, no un archivo.";
        return read(payload);
      };
      const beside = await exportAll();
      assert.equal(beside.path, first.replace(/\.json$/, "_2.json"));
      fake.files.clear();

      // A folder the program may not read: no name is known to be free or taken.
      const denied = "No se pudo leer el archivo: Permission denied (os error 13)";
      const cases = [
        denied,
        "No se pudo leer el archivo: Input/output error (os error 5)",
        "La interfaz de Kestrova Desktop no esta disponible en esta ventana.",
      ];
      for (const failure of cases) {
        shell.answers.desktop_read_text_file = () => {
          throw failure;
        };
        const readsBefore = shell.calls.filter((call) => call.command === "desktop_read_text_file").length;
        await assert.rejects(exportAll(), (error) => error === failure, failure);
        assert.equal(shell.calls.filter((call) => call.command === "desktop_read_text_file").length, readsBefore + 1, failure);
        assert.equal(fake.files.size, 0, failure);
      }
    } finally {
      shell.answers.desktop_read_text_file = read;
      mock.timers.reset();
    }
  });

  test("restore replaces this business's rows only, and the migrations stay applied", async () => {
    const marker = await runDesktopOfflineProductCleanupV1({ sessionLike: { authMode: "desktop_offline", businessId: BUSINESS_A, userId: "biz_a_owner", userRole: "owner" } }).catch((error) => error);
    const exported = await exportAll();
    const exportedDump = await fullDump();
    // Change both businesses after the export.
    await putRows({
      products: [{ ...businessRows(BUSINESS_A).products[0], stock: 1 }],
      sales: [{ id: "biz_a_sale2", kioscoId: BUSINESS_A, total: 1 }],
      saleItems: [{ id: "biz_a_item_orphan", saleId: "biz_a_sale2", quantity: 1 }],
      cashMovements: [{ id: "biz_b_mov2", tenantId: BUSINESS_B, amount: 7 }],
    });
    await db.deleteRecord("fiadoClients", "biz_a_c1");
    const bChanged = JSON.parse(await fullDump());
    fake.state.pickFile = exported.path;
    const seen = [];
    const result = await restoreOfflineBackupFromPicker({
      expectedBusinessId: BUSINESS_A,
      onBeforeRestore: (summary) => {
        seen.push(summary.sections);
        return true;
      },
    });
    assert.equal(result.ok, true);
    assert.deepEqual(seen, [ALL_SECTIONS]);
    const after = JSON.parse(await fullDump());
    const exportedStores = JSON.parse(exportedDump);
    for (const store of ["products", "sales", "saleItems", "customSales", "cashClosures", "fiadoClients", "fiadoSales", "offlineUsers"]) {
      const own = (rows) => rows.filter((row) => JSON.stringify(row).includes("biz_a"));
      const foreign = (rows) => rows.filter((row) => !JSON.stringify(row).includes("biz_a"));
      assert.deepEqual(
        own(after[store]).map((row) => row.id),
        own(exportedStores[store]).map((row) => row.id),
        store,
      );
      assert.deepEqual(foreign(after[store]), foreign(bChanged[store]), `${store} of the other business`);
    }
    assert.equal(after.products.find((row) => row.id === "biz_a_p1").stock, 10);
    assert.equal(after.cashMovements.find((row) => row.id === "biz_b_mov2").amount, 7);
    assert.ok(after.businessCatalog.some((row) => row.id === "catalogo_negocios"));
    // Restored accounts keep their hashes but never a plain password.
    const owner = after.offlineUsers.find((row) => row.id === "biz_a_owner");
    assert.equal(owner.passwordHash, "hash");
    assert.equal(owner.Password, undefined);
    const settings = await db.getOfflineSettingRecord("offline_backup_settings");
    assert.equal(settings.lastRestorePath, exported.path);
    const audit = after.offlineAudit.map((row) => row.type);
    assert.ok(audit.includes("offline_backup_exported") && audit.includes("offline_backup_restored"));
    assert.equal(marker.applied, true, String(marker?.message ?? ""));
    const again = await runDesktopOfflineProductCleanupV1({ sessionLike: { authMode: "desktop_offline", businessId: BUSINESS_A, userId: "biz_a_owner", userRole: "owner" } });
    assert.equal(again.applied, false);
  });

  test("files of both database versions: one written by a version 15 database restores here, and an export names this version", async () => {
    const exported = await exportAll();
    const written = JSON.parse(fake.files.get(exported.path));
    assert.equal(written.metadata.dbVersion, DB_VERSION);
    // The same file as a version 15 database wrote it (before the products' stock index).
    const older = { ...written, metadata: { ...written.metadata, dbVersion: 15 } };
    const olderPath = "/home/ana/backups/de_la_version_15.json";
    fake.files.set(olderPath, JSON.stringify(older));
    await putRows({ products: [{ ...businessRows(BUSINESS_A).products[0], stock: 1 }] });
    fake.state.pickFile = olderPath;
    const result = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true });
    assert.equal(result.ok, true, result.error);
    const restored = (await productStore.getProductsByKiosco(BUSINESS_A)).find((row) => row.id === "biz_a_p1");
    assert.equal(restored.stock, 10);
    // The restored catalogue is in the stock index the alerts read.
    const below = await productStore.getLocalOnlyProductsBelowStock(BUSINESS_A, 5);
    assert.ok(below, "the restored rows answer through the stock index");
    assert.equal(below.rowCount, (await productStore.getProductsByKiosco(BUSINESS_A)).length);
    assert.ok(below.rows.every((row) => !(Number(row.stock) >= 5)));
  });

  test("a program ended right after the restore's data committed keeps the data's record too", async () => {
    const exported = await exportAll();
    await putRows({ products: [{ ...businessRows(BUSINESS_A).products[0], stock: 1 }] });
    fake.state.pickFile = exported.path;
    // The program ends the moment the transaction that writes the products commits: no
    // transaction begins after it.
    const connection = await db.openDatabase();
    const prototype = Object.getPrototypeOf(connection);
    const transaction = prototype.transaction;
    let ended = false;
    prototype.transaction = function (names, mode, ...rest) {
      if (ended) {
        throw new Error("El programa termino.");
      }
      const tx = transaction.call(this, names, mode, ...rest);
      if (mode === "readwrite" && [].concat(names).includes("products")) {
        tx.addEventListener("complete", () => {
          ended = true;
        });
      }
      return tx;
    };
    try {
      await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A }).catch(() => {});
    } finally {
      prototype.transaction = transaction;
    }
    assert.equal(ended, true);
    const after = JSON.parse(await fullDump());
    assert.equal(after.products.find((row) => row.id === "biz_a_p1").stock, 10);
    const settings = await db.getOfflineSettingRecord("offline_backup_settings");
    assert.equal(settings.lastRestorePath, exported.path);
    assert.ok(settings.lastRestoreAt > 0);
    const restored = after.offlineAudit.filter((row) => row.type === "offline_backup_restored");
    assert.equal(restored.length, 1);
    assert.equal(restored[0].businessId, BUSINESS_A);
    assert.equal(restored[0].actorUserId, "biz_a_owner");
    assert.equal(restored[0].details.backupPath, exported.path);
  });

  test("export and restore are refused to an employee's session, nothing written", async () => {
    await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, "biz_a_emp", "employee"));
    const before = await fullDump();
    await assert.rejects(exportAll(), { message: "Solo el empleador puede exportar o restaurar backups locales." });
    // A session that claims the owner's role for an employee account is refused too.
    await db.putOfflineSessionRecord(sessionRecord(BUSINESS_A, "biz_a_emp", "owner"));
    const claimed = await fullDump();
    await assert.rejects(exportAll(), { message: "Solo el empleador puede exportar o restaurar backups locales." });
    fake.state.pickFile = "/tmp/x.json";
    await assert.rejects(restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A }), (error) => {
      assert.ok(error instanceof OfflineBackupRestoreError);
      assert.equal(error.stage, "preparar la restauracion");
      assert.equal(error.causeMessage, "Solo el empleador puede exportar o restaurar backups locales.");
      return true;
    });
    assert.equal(fake.files.size, 0);
    assert.ok(before.length > 0);
    assert.equal(await fullDump(), claimed);
    assert.equal(shell.calls.filter((call) => call.command === "desktop_pick_file").length, 0);
  });

  test("outside the shell, without a session, or for another business: clear messages", async () => {
    removeFakeShell();
    await assert.rejects(exportAll(), { message: "Backup local solo esta disponible en Kestrova Desktop." });
    useShell();
    await assert.rejects(createOfflineBackup({ businessId: " " }), {
      message: "No se pudo identificar el negocio actual para generar el backup.",
    });
    await assert.rejects(createOfflineBackup({ businessId: BUSINESS_B }), {
      message: "La sesion Desktop offline activa pertenece a otro negocio.",
    });
    await db.clearOfflineSessionRecord();
    await assert.rejects(exportAll(), { message: "El backup portable requiere una sesion Desktop offline activa." });
  });

  test("a cancelled first folder dialog writes nothing; a declined restore changes nothing", async () => {
    fake.state.directory = null;
    assert.deepEqual(await exportAll(), { ok: false, cancelled: true });
    assert.equal(fake.files.size, 0);
    fake.state.directory = "/home/ana/backups";
    const exported = await exportAll();
    await db.deleteRecord("sales", "biz_a_sale1");
    const before = await fullDump();
    fake.state.pickFile = exported.path;
    const result = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => false });
    assert.deepEqual(result, { ok: false, cancelled: true });
    assert.equal(await fullDump(), before);
  });

  test("choosing fiado alone also exports its clients", async () => {
    assert.deepEqual(getOfflineBackupSectionIds(["fiado", "nope"]), ["fiadoClients", "fiado"]);
    const result = await exportAll({ selectedSectionIds: ["fiado"] });
    assert.deepEqual(result.metadata.sections, ["fiadoClients", "fiado"]);
    assert.deepEqual(Object.keys(JSON.parse(fake.files.get(result.path)).data), ["fiadoClients", "fiado"]);
    assert.deepEqual(rowsOf(fake.files.get(result.path), "fiado", "fiadoSales").map((row) => row.id), ["biz_a_fs1"]);
  });

  // A file of the clients alone (or of the credit sales alone) replaces only its stores: the
  // credit sales, payments and applications kept on the device must still find their client.
  test("a partial credit restore that would orphan a kept debt is refused whole; one that keeps every reference restores", async () => {
    const clientsOnly = await exportAll({ selectedSectionIds: ["fiadoClients"] });
    assert.deepEqual(clientsOnly.metadata.sections, ["fiadoClients"]);
    // After the export a new client buys on credit and pays part of it.
    await putRows({
      fiadoClients: [{ id: "biz_a_c2", idCliente: "biz_a_c2", businessId: BUSINESS_A, normalizedName: "beto" }],
      fiadoSales: [{ id: "biz_a_fs2", businessId: BUSINESS_A, clienteId: "biz_a_c2", ticketId: "biz_a_ft2", total: 700 }],
    });
    const before = await fullDump();
    fake.state.pickFile = clientsOnly.path;
    await assert.rejects(restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true }), (error) => {
      assert.ok(error instanceof OfflineBackupRestoreError);
      assert.equal(error.stage, "escribir los datos en la base local");
      assert.match(error.causeMessage, /^La restauracion dejaria una venta asociada a un cliente inexistente\./);
      return true;
    });
    assert.equal(await fullDump(), before);

    // Once that debt is settled elsewhere and removed, the same file restores, and the other
    // business's clients stay.
    await db.deleteRecord("fiadoSales", "biz_a_fs2");
    const result = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true });
    assert.equal(result.ok, true);
    const after = JSON.parse(await fullDump());
    assert.deepEqual(after.fiadoClients.map((row) => row.id).sort(), ["biz_a_c1", "biz_b_c1"]);
    assert.deepEqual(after.fiadoSales.map((row) => row.id).sort(), ["biz_a_fs1", "biz_b_fs1"]);
  });

  // Large backups cross to the shell in pieces; the file is the one a whole write gives, byte
  // for byte, and reads back as a valid backup.
  test("an export in pieces writes the same file as a whole write, and it reads back", async () => {
    mock.timers.enable({ apis: ["Date"], now: Date.parse("2024-03-05T12:07:02.000Z") });
    try {
      const whole = await exportAll();
      const callsBefore = shell.calls.length;
      const heard = [];
      const pieced = await exportAll({ writePieceLength: 300, onProgress: (progress) => heard.push(progress) });
      assert.equal(pieced.path, whole.path.replace(/\.json$/, "_2.json"));
      const text = fake.files.get(pieced.path);
      assert.equal(text, fake.files.get(whole.path));

      const writes = shell.calls.slice(callsBefore).filter((call) => /_text_file(_write)?$/.test(call.command) && call.command !== "desktop_read_text_file");
      const appends = writes.filter((call) => call.command === "desktop_append_text_file_write");
      assert.deepEqual(writes[0], { command: "desktop_begin_text_file_write", payload: { path: pieced.path } });
      assert.equal(writes.at(-1).command, "desktop_commit_text_file_write");
      assert.equal(writes.length, appends.length + 2, "no whole write beside the pieces");
      assert.ok(appends.length >= Math.ceil(text.length / 300), `${appends.length} pieces for ${text.length} characters`);
      assert.ok(appends.every((call) => call.payload.contents.length <= 300));
      assert.deepEqual(heard.map((progress) => progress.pieces), appends.map((_, index) => index + 1));
      assert.ok(heard.every((progress, index) => progress.share >= (heard[index - 1]?.share ?? 0)));
      assert.equal(heard.at(-1).share, 1);

      const parsed = parseAndNormalizeOfflineBackup(text, { expectedBusinessId: BUSINESS_A });
      assert.deepEqual(parsed.sections, ALL_SECTIONS);
    } finally {
      mock.timers.reset();
    }
  });

  // A failure half-way (the shell refusing a piece, a stored row that has no JSON text) drops
  // the unfinished file: no file, no open write, nothing remembered, no audit entry.
  test("an export that fails half-way leaves no file and remembers nothing", async () => {
    const settingsBefore = await db.getOfflineSettingRecord("offline_backup_settings");
    const refusal = "No se pudo guardar el archivo: No space left on device (os error 28)";
    const cases = [
      [
        "the shell refuses the third piece",
        () => {
          let appended = 0;
          const append = fake.answers.desktop_append_text_file_write;
          shell.answers.desktop_append_text_file_write = (payload) => {
            appended += 1;
            if (appended === 3) throw refusal;
            return append(payload);
          };
        },
        (error) => error === refusal,
      ],
      [
        "a stored row that has no JSON text, in the last section",
        () => putRows({ offlineUsers: [{ id: "biz_a_zz", businessId: BUSINESS_A, role: "employee", visits: 10n }] }),
        (error) => error instanceof TypeError && /BigInt/.test(error.message),
      ],
    ];
    for (const [name, breakIt, isTheFailure] of cases) {
      await breakIt();
      await assert.rejects(exportAll({ writePieceLength: 300 }), isTheFailure, name);
      assert.equal(fake.files.size, 0, name);
      assert.equal(fake.openWrites.size, 0, name);
      assert.equal(shell.calls.at(-1).command, "desktop_abort_text_file_write", name);
      assert.deepEqual(await db.getOfflineSettingRecord("offline_backup_settings"), settingsBefore, name);
      const audit = (await db.exportLocalDatabaseSnapshot({ storeNames: ["offlineAudit"] })).stores.offlineAudit;
      assert.equal(audit.filter((entry) => entry.type === "offline_backup_exported").length, 0, name);
      shell.answers.desktop_append_text_file_write = fake.answers.desktop_append_text_file_write;
    }
  });

  // The file goes to a disk of its own (a pen drive) while the data disk is full: the file is
  // whole, only its record here is refused, and the answer says exactly that.
  test("an export whose file is saved while the data disk is full answers the saved file and what was not recorded", async () => {
    for (const engine of FULL_DISK_ENGINES) {
      const settingsBefore = await db.getOfflineSettingRecord("offline_backup_settings");
      const filesBefore = fake.files.size;
      const disk = fillDisk({ engine });
      let result;
      try {
        result = await exportAll();
      } finally {
        disk.free();
      }
      assert.equal(result.ok, true, engine);
      assert.equal(fake.files.size, filesBefore + 1, engine);
      const document = JSON.parse(fake.files.get(result.path));
      assert.deepEqual(document.metadata.sections, ALL_SECTIONS, engine);
      assert.deepEqual(document.data.products.items.map((item) => item.recordId), ["biz_a_p1", "biz_a_p2"], engine);
      assert.match(result.notRecorded, /se guardo completo/, engine);
      assert.match(result.notRecorded, /no pudo registrar la fecha/, engine);
      assert.match(result.notRecorded, /disco de datos .* puede estar lleno/, engine);
      assert.doesNotMatch(result.notRecorded, /vuelve a intentar/, engine);
      assert.deepEqual(await db.getOfflineSettingRecord("offline_backup_settings"), settingsBefore, engine);
    }
    // With space again the next export is recorded and says nothing more.
    const recorded = await exportAll();
    assert.equal(recorded.notRecorded, undefined);
    assert.equal((await db.getOfflineSettingRecord("offline_backup_settings")).lastBackupPath, recorded.path);
  });
});

describe("store replacement for one business", () => {
  beforeEach(async () => {
    await deleteDatabase(DB_NAME);
    await seed();
  });

  test("lines that name only their sale follow it; rows of others stay; a key of another business aborts everything", async () => {
    await putRows({
      saleItems: [
        { id: "a_loose", saleId: "biz_a_sale1", quantity: 1 },
        { id: "b_loose", saleId: "biz_b_sale1", quantity: 1 },
      ],
    });
    await db.replaceLocalDatabaseStores(
      { sales: [{ id: "a_new_sale", kioscoId: BUSINESS_A }], saleItems: [{ id: "a_new_line", saleId: "a_new_sale" }] },
      { businessId: BUSINESS_A },
    );
    const snapshot = (await db.exportLocalDatabaseSnapshot({ storeNames: ["sales", "saleItems"] })).stores;
    assert.deepEqual(snapshot.sales.map((row) => row.id), ["a_new_sale", "biz_b_sale1"]);
    assert.deepEqual(snapshot.saleItems.map((row) => row.id), ["a_new_line", "b_loose", "biz_b_item1"]);

    const before = await fullDump();
    await assert.rejects(
      db.replaceLocalDatabaseStores(
        { sales: [], cashMovements: [{ id: "biz_b_mov1", tenantId: BUSINESS_A }] },
        { businessId: BUSINESS_A },
      ),
      { message: "Un registro del backup pertenece a otro negocio local." },
    );
    assert.equal(await fullDump(), before);
  });
});

describe("file names and products", () => {
  test("names, slugs and paths", () => {
    const createdAt = new Date(2024, 2, 5, 9, 7, 2).toISOString();
    assert.equal(
      buildOfflineBackupFileName({ businessName: "Almacén Central", reason: "manual_export", createdAt }),
      "kestrova_almacen_central_manual_export_20240305_090702.json",
    );
    assert.match(buildOfflineBackupFileName({ businessId: "  ", createdAt: "nope" }), /^kestrova_negocio_backup_\d+\.json$/);
    assert.equal(joinBackupPath("C:\\Backups\\", "/a.json"), "C:\\Backups\\a.json");
    assert.equal(joinBackupPath("/home/ana/", "a.json"), "/home/ana/a.json");
    assert.equal(joinBackupPath("", "a.json"), "a.json");
  });

  test("product export rounds prices and fails as a whole on a broken product, named by its code and name", () => {
    const base = businessRows(BUSINESS_A).products[0];
    const [item] = serializePortableProducts([{ ...base, precioVenta: 1234.5678 }], BUSINESS_A);
    assert.equal(item.precioVenta, 1234.57);
    const cases = [
      [{ categoria: "" }, 'El producto "Producto X1" (codigo X1) tiene categoria invalida. Corregilo en Stock y vuelve a exportar.'],
      [{ stock: -1 }, 'El producto "Producto X1" (codigo X1) tiene stock invalido. Corregilo en Stock y vuelve a exportar.'],
      [{ stock: 1.5 }, 'El producto "Producto X1" (codigo X1) tiene stock invalido. Corregilo en Stock y vuelve a exportar.'],
      [{ precioCompra: 2000 }, 'El producto "Producto X1" (codigo X1) tiene precioCompra mayor que precioVenta. Corregilo en Stock y vuelve a exportar.'],
      [{ createdAt: "never" }, 'El producto "Producto X1" (codigo X1) no tiene fechas de alta y modificacion validas. Corregilo en Stock y vuelve a exportar.'],
      [
        { nombre: `Alfajor ${"n".repeat(294)}` },
        `El producto "Alfajor ${"n".repeat(52)}..." (codigo X1) tiene un nombre de mas de 300 caracteres, que el backup no admite. Editalo en Stock con un nombre mas corto y vuelve a exportar.`,
      ],
      [
        { codigo: "7".repeat(201) },
        `El producto "Producto X1" (codigo ${"7".repeat(60)}...) tiene un codigo de mas de 200 caracteres, que el backup no admite. Eliminalo en Stock y cargalo de nuevo con un codigo mas corto; luego vuelve a exportar.`,
      ],
    ];
    for (const [change, message] of cases) {
      const broken = { ...base, id: "x1", codigo: "X1", barcode: "X1", nombre: "Producto X1", ...change };
      assert.throws(() => serializePortableProducts([base, broken], BUSINESS_A), { message });
    }
    // Products of another business, of none, or waiting deletion stay out.
    const others = [
      { ...base, id: "o1", codigo: "O1", tenantId: BUSINESS_B, kioscoId: BUSINESS_B },
      { ...base, id: "o2", codigo: "O2", tenantId: undefined, kioscoId: undefined },
      { ...base, id: "o3", codigo: "O3", pendingDelete: true },
      { ...base, id: "o4", codigo: "O4", tenantId: BUSINESS_A, kioscoId: BUSINESS_B },
    ];
    assert.deepEqual(serializePortableProducts(others, BUSINESS_A), []);
  });
});

// ---------------------------------------------------------------------------------------------
// Broken files.

function validDocument() {
  const rows = businessRows(BUSINESS_A);
  const items = serializePortableProducts(rows.products, BUSINESS_A);
  const data = { products: { count: items.length, items } };
  const sectionStores = {
    sales: ["sales", "saleItems"],
    customSales: ["customSales", "customSalesPending", "customClosures"],
    cash: ["cashClosures", "cashMovements"],
    metrics: ["metrics"],
    fiadoClients: ["fiadoClients"],
    fiado: ["fiadoSales", "fiadoPayments", "fiadoPaymentApplications"],
    business: ["businessCatalog", "sessionProfiles"],
    offlineUsers: ["offlineUsers"],
  };
  for (const [section, stores] of Object.entries(sectionStores)) {
    data[section] = { stores: Object.fromEntries(stores.map((store) => [store, rows[store]])) };
  }
  return {
    metadata: {
      backupVersion: 4,
      schema: "kestrova.desktop-portable-backup",
      schemaVersion: 1,
      appVersion: "0.3.4",
      businessId: BUSINESS_A,
      businessName: "Almacén Central",
      createdAt: "2024-03-05T12:07:02.000Z",
      source: "desktop_offline",
      dbName: DB_NAME,
      dbVersion: 15,
      reason: "manual_export",
      sections: [...ALL_SECTIONS],
      productSchemaVersion: 1,
      futureField: "ignored",
    },
    data,
  };
}

function changed(edit) {
  const document = validDocument();
  edit(document);
  return JSON.stringify(document);
}

const item = (document, n = 0) => document.data.products.items[n];

const BROKEN_FILES = [
  ["not JSON", "esto no es un backup", "El archivo de backup no es JSON valido."],
  ["truncated", JSON.stringify(validDocument()).slice(0, 900), "El archivo de backup no es JSON valido."],
  ["empty", "", "El archivo de backup no es JSON valido."],
  ["version 5", changed((d) => (d.metadata.backupVersion = 5)), "La version del backup no es valida o todavia no es compatible."],
  ["version 0", changed((d) => (d.metadata.backupVersion = 0)), "La version del backup no es valida o todavia no es compatible."],
  ["version 2.5", changed((d) => (d.metadata.backupVersion = 2.5)), "La version del backup no es valida o todavia no es compatible."],
  ["version as text", changed((d) => (d.metadata.backupVersion = "4")), "La version del backup no es valida o todavia no es compatible."],
  ["no business", changed((d) => delete d.metadata.businessId), "El backup no incluye businessId."],
  ["business id a number", changed((d) => (d.metadata.businessId = 7)), "El backup no incluye businessId."],
  ["another business", changed((d) => (d.metadata.businessId = BUSINESS_B)), "El backup pertenece a otro negocio y no se puede restaurar en este dispositivo."],
  ["wrong schema", changed((d) => (d.metadata.schema = "otro")), "El backup V4 no corresponde al schema portable de Kestrova Desktop."],
  ["schema version 2", changed((d) => (d.metadata.schemaVersion = 2)), "La version del schema portable no es compatible."],
  ["cloud source", changed((d) => (d.metadata.source = "cloud")), "El backup V4 no fue generado por Kestrova Desktop offline."],
  ["bad date", changed((d) => (d.metadata.createdAt = "ayer")), "El backup V4 no tiene una fecha valida."],
  ["sections not a list", changed((d) => (d.metadata.sections = "products")), "El backup V4 no declara secciones validas."],
  ["repeated section", changed((d) => d.metadata.sections.push("sales")), "El backup V4 no declara secciones validas."],
  ["unknown section", changed((d) => d.metadata.sections.push("promos")), "El backup V4 declara una seccion desconocida: promos."],
  ["product schema 2", changed((d) => (d.metadata.productSchemaVersion = 2)), "La version del schema portable de productos no es compatible."],
  ["data a list", changed((d) => (d.data = [])), "El backup V4 no incluye data valida."],
  ["undeclared section", changed((d) => { d.metadata.sections = ["products"]; }), "El backup V4 contiene una seccion no declarada: sales."],
  ["declared section missing", changed((d) => delete d.data.cash), "El backup V4 no contiene la seccion declarada cash."],
  ["count mismatch", changed((d) => (d.data.products.count = 3)), "La cantidad de productos declarada en el backup V4 no coincide con sus items."],
  ["count as text", changed((d) => (d.data.products.count = "2")), "La cantidad de productos declarada en el backup V4 no coincide con sus items."],
  ["stores a list", changed((d) => (d.data.cash.stores = [])), "La seccion cash no contiene stores validos."],
  ["foreign store", changed((d) => (d.data.cash.stores.offlineSession = [])), "La seccion cash contiene un store no permitido: offlineSession."],
  ["store not a list", changed((d) => (d.data.cash.stores.cashMovements = {})), "La seccion cash no contiene el store cashMovements."],
  ["item a text", changed((d) => (d.data.products.items[1] = "x")), "El producto V4 en posicion 2 no es un objeto valido."],
  ["forbidden field", changed((d) => (item(d).syncVersion = 3)), "El backup V4 contiene el campo cloud prohibido product.syncVersion."],
  ["nested forbidden field", changed((d) => (item(d).nombre = { a: [{ TenantId: 1 }] })), "El backup V4 contiene el campo cloud prohibido product.nombre.a[0].TenantId."],
  ["extra field", changed((d) => (item(d).notes = "x")), "El producto V4 en posicion 1 contiene el campo no permitido notes."],
  ["missing field", changed((d) => delete item(d).categoria), "El producto V4 en posicion 1 no contiene categoria."],
  ["recordId a number", changed((d) => (item(d).recordId = 5)), "El producto V4 en posicion 1 tiene recordId invalido."],
  ["codigo blank", changed((d) => (item(d).codigo = "   ")), "El producto V4 en posicion 1 tiene codigo invalido."],
  ["nombre too long", changed((d) => (item(d).nombre = "n".repeat(301))), "El producto V4 en posicion 1 tiene nombre invalido."],
  ["stock a text", changed((d) => (item(d).stock = "10")), "El producto V4 en posicion 1 tiene stock invalido."],
  ["stock fractional", changed((d) => (item(d).stock = 1.5)), "El producto V4 en posicion 1 tiene stock invalido."],
  ["price null", changed((d) => (item(d).precioVenta = null)), "El producto V4 en posicion 1 tiene precioVenta invalido."],
  ["price negative", changed((d) => (item(d).precioCompra = -1)), "El producto V4 en posicion 1 tiene precioCompra invalido."],
  ["price huge", '{"metadata":' + JSON.stringify(validDocument().metadata) + "," + JSON.stringify({ data: validDocument().data }).slice(1, -1).replace('"precioVenta":1234.5', '"precioVenta":1e400') + "}", "El producto V4 en posicion 1 tiene precioVenta invalido."],
  ["cost above price", changed((d) => (item(d).precioCompra = 1234.51)), "El producto biz_a-779001 tiene precioCompra mayor que precioVenta."],
  ["sale type unknown", changed((d) => (item(d).tipoVenta = "litros")), "El producto biz_a-779001 tiene tipoVenta invalido."],
  ["grams a text", changed((d) => (item(d).gramosPorUnidad = "0")), "El producto V4 en posicion 1 tiene gramosPorUnidad invalido."],
  ["unit with grams", changed((d) => (item(d).gramosPorUnidad = 5)), "El producto biz_a-779001 tiene configuracion de unidad inconsistente."],
  ["grams pending full", changed((d) => (item(d, 1).gramosAcumuladosPendientes = 1000)), "El producto biz_a-779002 tiene configuracion de gramos inconsistente."],
  ["flag a text", changed((d) => (item(d).tieneCodigoBarras = "true")), "El producto biz_a-779001 no tiene un valor booleano en tieneCodigoBarras."],
  ["date a number", changed((d) => (item(d).createdAt = 5)), "El producto biz_a-779001 no tiene createdAt valido."],
  ["duplicate recordId", changed((d) => (item(d, 1).recordId = item(d).recordId)), "El backup contiene recordId duplicado: biz_a_p1."],
  ["duplicate codigo", changed((d) => (item(d, 1).codigo = item(d).codigo)), "El backup contiene codigo de producto duplicado: biz_a-779001."],
  ["duplicate sale id", changed((d) => d.data.sales.stores.sales.push({ ...d.data.sales.stores.sales[0] })), "El store sales contiene el id duplicado: biz_a_sale1."],
  ["record without id", changed((d) => d.data.cash.stores.cashMovements.push({ tenantId: BUSINESS_A })), "El store cashMovements contiene un registro invalido en posicion 2."],
  ["record a number", changed((d) => d.data.metrics.stores.metrics.push(5)), "El store metrics contiene un registro invalido en posicion 2."],
  ["row of another business", changed((d) => d.data.sales.stores.sales.push({ id: "x", kioscoId: BUSINESS_B })), "El store sales contiene datos de otro negocio o sin pertenencia verificable."],
  ["credit row of another business", changed((d) => (d.data.fiadoClients.stores.fiadoClients[0].businessId = BUSINESS_B)), "El store fiadoClients contiene datos FIADO de otro negocio o sin businessId."],
  ["credit sale without client", changed((d) => (d.data.fiado.stores.fiadoSales[0].clienteId = "nadie")), "El backup FIADO contiene una venta asociada a un cliente inexistente."],
  ["application without payment", changed((d) => (d.data.fiado.stores.fiadoPaymentApplications[0].cobroId = "nadie")), "El backup FIADO contiene una aplicacion asociada a un cobro inexistente."],
  ["historic file without stores", JSON.stringify({ backupVersion: 2, businessId: BUSINESS_A }), "El backup no incluye stores para restaurar."],
  ["historic file of nothing", JSON.stringify({ businessId: BUSINESS_A, stores: { offlineSession: [] } }), "El backup no contiene datos restaurables."],
  ["historic foreign product", JSON.stringify({ businessId: BUSINESS_A, stores: { products: [{ ...businessRows(BUSINESS_B).products[0] }] } }), "El backup historico contiene un producto de otro negocio o sin pertenencia verificable."],
  ["a JSON list", "[1,2,3]", "El backup no incluye businessId."],
  ["schema a number", changed((d) => (d.metadata.schema = 1)), "El backup V4 no corresponde al schema portable de Kestrova Desktop."],
  ["schema version a text", changed((d) => (d.metadata.schemaVersion = "1")), "La version del schema portable no es compatible."],
  ["source a number", changed((d) => (d.metadata.source = 0)), "El backup V4 no fue generado por Kestrova Desktop offline."],
  ["date a number", changed((d) => (d.metadata.createdAt = 1709640422000)), "El backup V4 no tiene una fecha valida."],
  ["section a number", changed((d) => (d.metadata.sections = [1])), "El backup V4 no declara secciones validas."],
  ["no sections", changed((d) => (d.metadata.sections = [])), "El backup V4 no declara secciones validas."],
  ["product schema a text", changed((d) => (d.metadata.productSchemaVersion = "1")), "La version del schema portable de productos no es compatible."],
  ["section a list", changed((d) => (d.data.metrics = [])), "El backup V4 no contiene la seccion declarada metrics."],
  ["items not a list", changed((d) => (d.data.products.items = {})), "La cantidad de productos declarada en el backup V4 no coincide con sus items."],
  ["nombre a number", changed((d) => (item(d).nombre = 7)), "El producto V4 en posicion 1 tiene nombre invalido."],
  ["categoria a list", changed((d) => (item(d).categoria = ["Almacen"])), "El producto V4 en posicion 1 tiene categoria invalida."],
  ["price a text", changed((d) => (item(d).precioVenta = "1234.5")), "El producto V4 en posicion 1 tiene precioVenta invalido."],
  ["price above 2^53", changed((d) => (item(d).precioVenta = 2 ** 53)), "El producto V4 en posicion 1 tiene precioVenta invalido."],
  ["sale type a number", changed((d) => (item(d).tipoVenta = 1)), "El producto biz_a-779001 tiene tipoVenta invalido."],
  ["unit a number", changed((d) => (item(d).unidadMedida = 0)), "El producto biz_a-779001 tiene configuracion de unidad inconsistente."],
  ["pending grams negative", changed((d) => (item(d, 1).gramosAcumuladosPendientes = -1)), "El producto V4 en posicion 2 tiene gramosAcumuladosPendientes invalido."],
  ["grams with no grams per unit", changed((d) => (item(d, 1).gramosPorUnidad = 0)), "El producto biz_a-779002 tiene configuracion de gramos inconsistente."],
  ["updatedAt empty", changed((d) => (item(d).updatedAt = "")), "El producto biz_a-779001 no tiene updatedAt valido."],
  ["flag null", changed((d) => (item(d).tieneCodigoBarras = null)), "El producto biz_a-779001 no tiene un valor booleano en tieneCodigoBarras."],
  ["record id an object", changed((d) => (d.data.sales.stores.sales[0].id = { a: 1 })), "El store sales contiene un registro invalido en posicion 1."],
  ["sale line of another business", changed((d) => d.data.sales.stores.saleItems.push({ id: "loose", saleId: "nadie", tenantId: BUSINESS_B })), "El store saleItems contiene datos de otro negocio o sin pertenencia verificable."],
  ["metrics row naming no business", changed((d) => d.data.metrics.stores.metrics.push({ id: "loose" })), "El store metrics contiene datos de otro negocio o sin pertenencia verificable."],
  ["1 MB of nesting", `{"metadata":${"[".repeat(500000)}${"]".repeat(500000)}}`, "El backup contiene datos anidados mas alla de lo admitido."],
  [
    "deep nesting inside a record",
    changed((d) => (d.data.sales.stores.sales[0].extra = "@DEEP@")).replace('"@DEEP@"', `${"[".repeat(200000)}${"]".repeat(200000)}`),
    "El backup contiene datos anidados mas alla de lo admitido.",
  ],
];

// Files edited by hand whose day's money would be stored as written: amounts out of range or not
// numbers, fractional counts, unreadable or far-future dates, lines and applications pointing
// where they must not. Each is refused whole, naming the row.
const FAR_FUTURE = "+275760-09-13T00:00:00.000Z";
const saleOf = (d) => d.data.sales.stores.sales[0];
const creditStores = (d) => d.data.fiado.stores;

const HAND_EDITED_FILES = [
  ["sale line of another business's sale", (d) => d.data.sales.stores.saleItems.push({ id: "ajena", saleId: "biz_b_sale1", kioscoId: BUSINESS_A, subtotal: 10 }), "El store saleItems contiene la linea ajena de una venta inexistente o de otro negocio."],
  ["sale line of a sale that exists nowhere", (d) => (d.data.sales.stores.saleItems[0].saleId = "nadie"), "El store saleItems contiene la linea biz_a_item1 de una venta inexistente o de otro negocio."],
  [
    "application of one client's sale paid by another client",
    (d) => {
      d.data.fiadoClients.stores.fiadoClients.push({ id: "biz_a_c2", idCliente: "biz_a_c2", businessId: BUSINESS_A, normalizedName: "beto" });
      creditStores(d).fiadoPayments.push({ id: "biz_a_fp2", businessId: BUSINESS_A, clienteId: "biz_a_c2", totalCobrado: 50 });
      creditStores(d).fiadoPaymentApplications[0].cobroId = "biz_a_fp2";
      delete creditStores(d).fiadoPaymentApplications[0].clienteId;
    },
    "El backup FIADO contiene una aplicacion biz_a_fa1 cuya venta y cobro son de clientes distintos.",
  ],
  [
    "application naming a third client",
    (d) => (creditStores(d).fiadoPaymentApplications[0].clienteId = "biz_a_c9"),
    "El backup FIADO contiene una aplicacion biz_a_fa1 cuya venta y cobro son de clientes distintos.",
  ],
  ["sale total of -1e308", (d) => (saleOf(d).total = -1e308), "El registro biz_a_sale1 del store sales tiene total invalido."],
  ["sale total of NaN as a text", (d) => (saleOf(d).total = "NaN"), "El registro biz_a_sale1 del store sales tiene total invalido."],
  ["sale total as a number in a text", (d) => (saleOf(d).total = "2469"), "El registro biz_a_sale1 del store sales tiene total invalido."],
  ["sale profit beyond exact cents", (d) => (saleOf(d).gananciaReal = 1e15), "El registro biz_a_sale1 del store sales tiene gananciaReal invalido."],
  ["sale units fractional", (d) => (saleOf(d).itemsCount = 1.5), "El registro biz_a_sale1 del store sales tiene itemsCount invalido."],
  ["sale dated in the year 275760", (d) => (saleOf(d).createdAt = FAR_FUTURE), "El registro biz_a_sale1 del store sales tiene createdAt con una fecha futura."],
  ["sale date unreadable", (d) => (saleOf(d).createdAt = "ayer"), "El registro biz_a_sale1 del store sales tiene createdAt invalido."],
  ["sale line subtotal negative", (d) => (d.data.sales.stores.saleItems[0].subtotal = -2469), "El registro biz_a_item1 del store saleItems tiene subtotal invalido."],
  ["cash movement of Infinity", (d) => (d.data.cash.stores.cashMovements[0].monto = "Infinity"), "El registro biz_a_mov1 del store cashMovements tiene monto invalido."],
  ["cash movement of 1e308", (d) => (d.data.cash.stores.cashMovements[0].monto = 1e308), "El registro biz_a_mov1 del store cashMovements tiene monto invalido."],
  ["older movement amount of 1e308", (d) => (d.data.cash.stores.cashMovements[0].amount = -1e308), "El registro biz_a_mov1 del store cashMovements tiene amount invalido."],
  ["closure total an object", (d) => (d.data.cash.stores.cashClosures[0].totalAmount = { a: 1 }), "El registro biz_a_close1 del store cashClosures tiene totalAmount invalido."],
  ["closure dated four days ahead", (d) => (d.data.cash.stores.cashClosures[0].createdAt = Date.now() + 4 * 86400000), "El registro biz_a_close1 del store cashClosures tiene createdAt con una fecha futura."],
  ["custom sale total negative", (d) => (d.data.customSales.stores.customSales[0].total = -500), "El registro biz_a_cs1 del store customSales tiene total invalido."],
  ["credit sale of -300", (d) => (creditStores(d).fiadoSales[0].total = -300), "El registro biz_a_fs1 del store fiadoSales tiene total invalido."],
  ["credit payment of NaN", (d) => (creditStores(d).fiadoPayments[0].totalCobrado = "NaN"), "El registro biz_a_fp1 del store fiadoPayments tiene totalCobrado invalido."],
  ["client debt of Infinity", (d) => (d.data.fiadoClients.stores.fiadoClients[0].deudaActual = "Infinity"), "El registro biz_a_c1 del store fiadoClients tiene deudaActual invalido."],
  ["application date a boolean", (d) => (creditStores(d).fiadoPaymentApplications[0].createdAtMs = true), "El registro biz_a_fa1 del store fiadoPaymentApplications tiene createdAtMs invalido."],
  // Past the largest amount the program takes, though whole cents would still hold it.
  ["sale of 10,000,000,000,000", (d) => (saleOf(d).total = 1e13), "El registro biz_a_sale1 del store sales tiene total invalido."],
  ["sale a cent past the largest amount", (d) => (saleOf(d).total = 1000000000), "El registro biz_a_sale1 del store sales tiene total invalido."],
  ["cash handed over in cents past the largest amount", (d) => (saleOf(d).efectivoRecibidoCentavos = 100000000000), "El registro biz_a_sale1 del store sales tiene efectivoRecibidoCentavos invalido."],
  ["product price of 1e20", (d) => (item(d).precioVenta = 1e20), "El producto V4 en posicion 1 tiene precioVenta invalido."],
  ["product cost past the largest amount", (d) => Object.assign(item(d), { precioVenta: 1e13, precioCompra: 1e13 }), "El producto V4 en posicion 1 tiene precioVenta invalido."],
];

// The lists inside records, edited by hand: each row is checked as a record is, and a list no
// shop writes is refused by its length.
const closureOf = (d) => d.data.cash.stores.cashClosures[0];
const productRow = (fields) => ({ idProducto: "p1", nombre: "Yerba", recordType: "stock", tipoVenta: "unidad", cantidadVendido: 2, precioVenta: 100, precioCompra: 60, ingresoTotal: 200, costoTotal: 120, gananciaAportada: 80, ...fields });
const withdrawal = (fields) => ({ id: "biz_a_mov9", tipo: "retiro", monto: 500, descripcion: "Proveedor", createdAt: "2024-03-05T20:00:00.000Z", ...fields });
const creditLine = (fields) => ({ tipoVenta: "unidad", codigo: "779", productId: "p1", nombre: "Yerba", cantidad: 2, cantidadGramos: 0, gramosPorUnidad: 0, precioUnitario: 150, precioCompraUnitario: 100, subtotal: 300, subtotalCosto: 200, gananciaRealVenta: 100, ...fields });
const applicationDetail = (fields) => ({ fiadoSaleId: "biz_a_fs1", ticketId: "biz_a_ft1", montoAplicado: 100, saldoPendienteAntes: 300, saldoPendienteDespues: 200, estadoResultante: "parcial", totalVenta: 300, totalCostVenta: 200, gananciaVenta: 100, ratioAplicadoSobreVenta: 0.3333, totalCostAplicado: 66.67, gananciaAplicada: 33.33, itemsCountAplicado: 1, ...fields });
const monthOf = (d) => d.data.metrics.stores.metrics[0];
const monthKpis = (fields) => ({ ventasTotales: 2969, gananciaTotal: 900, cantidadCierres: 1, ticketPromedioCierre: 2969, unidadesVendidas: 3, margenPromedio: 30.31, promocionesVendidas: 0, ingresoPromociones: 0, gananciaPromociones: 0, ...fields });
const rankingRow = (fields) => ({ productId: "p1", nombre: "p1", cantidadVendida: 2, ingresoTotal: 200, costoTotal: 120, gananciaAportada: 80, porcentajeAporteGanancia: 100, ...fields });
// One row more than any list the program writes holds (the rows need not be valid: the length
// refuses the list first).
const pastLongestList = (row = {}) => new Array(1_000_001).fill(row);
const many = (count, row) => Array.from({ length: count }, (_, index) => ({ ...row, idProducto: `p${index}`, productId: `p${index}` }));

const NESTED_HAND_EDITED_FILES = [
  ["closure product with 1e308 units", (d) => (closureOf(d).productosIncluidos = [productRow({}), productRow({ cantidadVendido: 1e308 })]), "El registro biz_a_close1 del store cashClosures tiene productosIncluidos[1].cantidadVendido invalido."],
  ["closure product with half a unit", (d) => (closureOf(d).productosIncluidos = [productRow({ cantidadVendido: 1.5 })]), "El registro biz_a_close1 del store cashClosures tiene productosIncluidos[0].cantidadVendido invalido."],
  ["closure product with an income of 1e308", (d) => (closureOf(d).productosIncluidos = [productRow({ ingresoTotal: 1e308 })]), "El registro biz_a_close1 del store cashClosures tiene productosIncluidos[0].ingresoTotal invalido."],
  ["closure product with a negative price", (d) => (closureOf(d).productosIncluidos = [productRow({ precioVenta: -100 })]), "El registro biz_a_close1 del store cashClosures tiene productosIncluidos[0].precioVenta invalido."],
  ["closure product list a text", (d) => (closureOf(d).productosIncluidos = "Yerba"), "El registro biz_a_close1 del store cashClosures tiene productosIncluidos invalido."],
  ["closure product row a number", (d) => (closureOf(d).productosIncluidos = [7]), "El registro biz_a_close1 del store cashClosures tiene productosIncluidos[0] invalido."],
  ["closure with a product row past the longest list", (d) => (closureOf(d).productosIncluidos = pastLongestList()), "El registro biz_a_close1 del store cashClosures tiene productosIncluidos con mas de 1000000 filas."],
  ["withdrawal in a closure of 1e308", (d) => (closureOf(d).movimientosCajaResumen = [withdrawal({ monto: 1e308 })]), "El registro biz_a_close1 del store cashClosures tiene movimientosCajaResumen[0].monto invalido."],
  ["withdrawal in a closure of -5,000,000", (d) => (closureOf(d).movimientosCajaResumen = [withdrawal({}), withdrawal({ monto: -5000000 })]), "El registro biz_a_close1 del store cashClosures tiene movimientosCajaResumen[1].monto invalido."],
  ["closure promotion line of 1e308", (d) => (closureOf(d).promocionesIncluidas = [{ promoId: "promo1", cantidadVendida: 1, ingresoGenerado: 1e308 }]), "El registro biz_a_close1 del store cashClosures tiene promocionesIncluidas[0].ingresoGenerado invalido."],
  ["closure with a movement id past the longest list", (d) => (closureOf(d).movimientosCajaIds = pastLongestList("m")), "El registro biz_a_close1 del store cashClosures tiene movimientosCajaIds con mas de 1000000 filas."],
  ["credit sale line of 1e308", (d) => (creditStores(d).fiadoSales[0].itemsSnapshot = [creditLine({ subtotal: 1e308 })]), "El registro biz_a_fs1 del store fiadoSales tiene itemsSnapshot[0].subtotal invalido."],
  ["credit sale line of 1.5 units", (d) => (creditStores(d).fiadoSales[0].itemsSnapshot = [creditLine({ cantidad: 1.5 })]), "El registro biz_a_fs1 del store fiadoSales tiene itemsSnapshot[0].cantidad invalido."],
  ["credit sale with a line past the longest list", (d) => (creditStores(d).fiadoSales[0].itemsSnapshot = pastLongestList()), "El registro biz_a_fs1 del store fiadoSales tiene itemsSnapshot con mas de 1000000 filas."],
  ["payment application of 1e308", (d) => (creditStores(d).fiadoPayments[0].aplicaciones = [applicationDetail({ montoAplicado: 1e308 })]), "El registro biz_a_fp1 del store fiadoPayments tiene aplicaciones[0].montoAplicado invalido."],
  ["payment application with a ratio of 2", (d) => (creditStores(d).fiadoPayments[0].aplicaciones = [applicationDetail({ ratioAplicadoSobreVenta: 2 })]), "El registro biz_a_fp1 del store fiadoPayments tiene aplicaciones[0].ratioAplicadoSobreVenta invalido."],
  ["payment application with -1 units", (d) => (creditStores(d).fiadoPayments[0].aplicaciones = [applicationDetail({ itemsCountAplicado: -1 })]), "El registro biz_a_fp1 del store fiadoPayments tiene aplicaciones[0].itemsCountAplicado invalido."],
  ["custom sale line of 1e308", (d) => (d.data.customSales.stores.customSales[0].items = [{ nombre: "Flete", cantidad: 1, precioUnitario: 1e308, subtotal: 1e308 }]), "El registro biz_a_cs1 del store customSales tiene items[0].precioUnitario invalido."],
  ["month with 1e308 closures", (d) => (monthOf(d).kpis = monthKpis({ cantidadCierres: 1e308 })), "El registro biz_a_m1 del store metrics tiene kpis.cantidadCierres invalido."],
  ["month with 1e308 units", (d) => (monthOf(d).kpis = monthKpis({ unidadesVendidas: 1e308 })), "El registro biz_a_m1 del store metrics tiene kpis.unidadesVendidas invalido."],
  ["month with a 1e308 margin", (d) => (monthOf(d).kpis = monthKpis({ margenPromedio: 1e308 })), "El registro biz_a_m1 del store metrics tiene kpis.margenPromedio invalido."],
  ["month with sales of -5,000,000", (d) => (monthOf(d).kpis = monthKpis({ ventasTotales: -5000000, margenPromedio: -5000000 })), "El registro biz_a_m1 del store metrics tiene kpis.ventasTotales invalido."],
  ["month kpis a list", (d) => (monthOf(d).kpis = [1]), "El registro biz_a_m1 del store metrics tiene kpis invalido."],
  ["month day of 1e308", (d) => (monthOf(d).charts = { ventasPorDia: [{ key: "2024-03-01", label: "01/03", value: 1e308 }], gananciasPorDia: [] }), "El registro biz_a_m1 del store metrics tiene charts.ventasPorDia[0].value invalido."],
  ["month with 40 days", (d) => (monthOf(d).charts = { ventasPorDia: Array.from({ length: 40 }, () => ({ key: "k", label: "l", value: 1 })), gananciasPorDia: [] }), "El registro biz_a_m1 del store metrics tiene charts.ventasPorDia con mas de 31 filas."],
  ["month ranking row of 1e308", (d) => (monthOf(d).ranking = [rankingRow({ cantidadVendida: 1e308 })]), "El registro biz_a_m1 del store metrics tiene ranking[0].cantidadVendida invalido."],
  ["month ranking profit of -1e308", (d) => (monthOf(d).performanceRanking = [rankingRow({ gananciaAportada: -1e308 })]), "El registro biz_a_m1 del store metrics tiene performanceRanking[0].gananciaAportada invalido."],
  ["month ranking past the longest list", (d) => (monthOf(d).ranking = pastLongestList()), "El registro biz_a_m1 del store metrics tiene ranking con mas de 1000000 filas."],
  ["month sales past what whole cents hold", (d) => (monthOf(d).kpis = monthKpis({ ventasTotales: 1e14 })), "El registro biz_a_m1 del store metrics tiene kpis.ventasTotales invalido."],
  ["closure total past what whole cents hold", (d) => (closureOf(d).totalAmount = -1e14), "El registro biz_a_close1 del store cashClosures tiene totalAmount invalido."],
  // A sale's own rows, checked as the other lists are.
  ["sale total with three decimals", (d) => (saleOf(d).total = 100.123), "El registro biz_a_sale1 del store sales tiene total invalido."],
  ["sale profit with three decimals", (d) => (saleOf(d).gananciaReal = -0.005), "El registro biz_a_sale1 del store sales tiene gananciaReal invalido."],
  ["sale lines past the longest list", (d) => (saleOf(d).items = pastLongestList()), "El registro biz_a_sale1 del store sales tiene items con mas de 1000000 filas."],
  ["sale line of 1e308", (d) => (saleOf(d).items = [{ productId: "p1", quantity: 2, unitPrice: 1234.5, subtotal: 2469 }, { productId: "p2", quantity: 1, unitPrice: 1e308, subtotal: 1e308 }]), "El registro biz_a_sale1 del store sales tiene items[1].unitPrice invalido."],
  ["sale line of 1e308 units", (d) => (saleOf(d).items = [{ productId: "p1", quantity: 1e308, unitPrice: 1, subtotal: 1 }]), "El registro biz_a_sale1 del store sales tiene items[0].quantity invalido."],
  ["sale line a text", (d) => (saleOf(d).items = ["Yerba"]), "El registro biz_a_sale1 del store sales tiene items[0] invalido."],
  ["sale lines a text", (d) => (saleOf(d).items = "Yerba x2"), "El registro biz_a_sale1 del store sales tiene items invalido."],
  ["month stock alert of half a unit", (d) => (monthOf(d).stockAlerts = { threshold: 5, totalProducts: 1, zero: [{ productId: "p1", nombre: "Yerba", codigo: "779", stock: 0.5 }], low: [] }), "El registro biz_a_m1 del store metrics tiene stockAlerts.zero[0].stock invalido."],
];

describe("broken backup files", () => {
  beforeEach(async () => {
    await deleteDatabase(DB_NAME);
    useShell({ pickFile: "/home/ana/backups/roto.json" });
    await seed();
  });
  after(() => removeFakeShell());

  test("the valid document of the table is accepted", () => {
    const parsed = parseAndNormalizeOfflineBackup(JSON.stringify(validDocument()), { expectedBusinessId: BUSINESS_A });
    assert.deepEqual(parsed.sections, ALL_SECTIONS);
    assert.equal(parsed.metadata.futureField, "ignored");
    assert.equal(parsed.metadata.sourceBackupVersion, 4);
    assert.equal(parsed.stores.products[0].syncScope, "local_only");
    assert.equal(parsed.stores.offlineUsers[0].Password, undefined);
  });

  test("each broken file gives its Spanish message at validation and the database stays the same", async () => {
    const before = await fullDump();
    const bigNotJson = "x".repeat(50 * 1024 * 1024);
    const table = [...BROKEN_FILES, ["50 MB not JSON", bigNotJson, "El archivo de backup no es JSON valido."]];
    for (const [name, fileText, message] of table) {
      fake.files.set("/home/ana/backups/roto.json", fileText);
      const error = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true }).then(
        () => assert.fail(`${name} was accepted`),
        (failure) => failure,
      );
      assert.ok(error instanceof OfflineBackupRestoreError, name);
      assert.equal(error.stage, "validar el contenido del backup", name);
      assert.equal(error.backupFileName, "roto.json", name);
      if (message) {
        assert.equal(error.causeMessage, message, name);
      } else {
        assert.match(error.causeMessage, /^El (archivo de )?backup /, name);
      }
    }
    assert.equal(await fullDump(), before);
  });

  for (const [what, files] of [
    ["money records", HAND_EDITED_FILES],
    ["lists inside records", NESTED_HAND_EDITED_FILES],
  ]) {
    test(`hand-edited ${what} are each refused whole, naming the row, and nothing is written`, async () => {
      const before = await fullDump();
      for (const [name, edit, message] of files) {
        fake.files.set("/home/ana/backups/roto.json", changed(edit));
        const error = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true }).then(
          () => assert.fail(`${name} was accepted`),
          (failure) => failure,
        );
        assert.ok(error instanceof OfflineBackupRestoreError, name);
        assert.equal(error.stage, "validar el contenido del backup", name);
        assert.equal(error.causeMessage, message, name);
      }
      assert.equal(await fullDump(), before);
    });
  }

  test("lists inside records at their legitimate edges restore as written", async () => {
    const fileText = changed((d) => {
      // A closure of 2,000 products, each sold for more than the largest typed amount in total.
      closureOf(d).productosIncluidos = [...many(1999, productRow({ gananciaAportada: -5, ingresoTotal: 1999999999.98 })), productRow({ idProducto: "queso", tipoVenta: "gramos", cantidadVendido: 450.5 })];
      Object.assign(closureOf(d), { totalAmount: 3998999999960.02, efectivoVentas: 3998999999960.02, retirosCaja: 1000000000 });
      closureOf(d).movimientosCajaResumen = [withdrawal({ monto: 999999999.99 })];
      creditStores(d).fiadoSales[0].itemsSnapshot = [creditLine({}), creditLine({ tipoVenta: "gramos", cantidad: 0, cantidadGramos: 250.5, gramosPorUnidad: 1000, gananciaRealVenta: -3 })];
      creditStores(d).fiadoPayments[0].aplicaciones = [applicationDetail({ gananciaAplicada: -4, ratioAplicadoSobreVenta: 1 })];
      creditStores(d).fiadoPayments[0].productos = [];
      monthOf(d).kpis = monthKpis({ ventasTotales: 89999999999999.99, gananciaTotal: -20, margenPromedio: -0.67, unidadesVendidas: 3.45 });
      monthOf(d).charts = { ventasPorDia: Array.from({ length: 31 }, (_, day) => ({ key: `d${day}`, label: `${day}`, value: day })), gananciasPorDia: [{ key: "d0", label: "0", value: -20 }] };
      monthOf(d).ranking = [rankingRow({ cantidadVendida: 450.5, porcentajeAporteGanancia: -250 })];
      monthOf(d).stockAlerts = { threshold: 5, totalProducts: 2, zero: [{ productId: "p2", nombre: "Arroz", codigo: "780", stock: -2 }], low: [{ productId: "p1", nombre: "Yerba", codigo: "779", stock: 4 }, ...many(150000, { stock: 1 })] };
    });
    fake.files.set("/home/ana/backups/roto.json", fileText);
    const result = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true });
    assert.equal(result.ok, true);
    const stores = JSON.parse(await fullDump());
    const closure = stores.cashClosures.find((row) => row.id === "biz_a_close1");
    assert.equal(closure.productosIncluidos.length, 2000);
    assert.equal(closure.productosIncluidos[1999].cantidadVendido, 450.5);
    assert.equal(closure.totalAmount, 3998999999960.02);
    const month = stores.metrics.find((row) => row.id === "biz_a_m1");
    assert.equal(month.kpis.margenPromedio, -0.67);
    assert.equal(month.kpis.ventasTotales, 89999999999999.99);
  });

  test("the day's money at its legitimate edges restores as written", async () => {
    const soon = new Date(Date.now() + 3600000).toISOString();
    const fileText = changed((d) => {
      Object.assign(saleOf(d), { gananciaReal: -120.5, ajusteMedioPago: -10, itemsCount: 3, pagoVirtual: null, createdAt: soon });
      d.data.sales.stores.saleItems.push({ id: "biz_a_item2", saleId: "biz_a_sale1", quantity: 0, quantityGrams: 250.5, gramsPerUnit: 1000, subtotal: 0.01 });
      Object.assign(d.data.cash.stores.cashClosures[0], { efectivoEntregar: -300, profitAmount: -45.25, fiadoPaymentsCount: null, createdAt: "2024-03-05T22:00:00.000Z" });
      // A payment in cash and by transfer, each the largest amount, of a debt added up past it.
      Object.assign(creditStores(d).fiadoPayments[0], { pagoEfectivo: 999999999.99, pagoVirtual: 999999999.99, totalCobrado: 1999999999.98, closedAt: "", createdAtMs: 1709640422000 });
      d.data.fiadoClients.stores.fiadoClients[0].deudaActual = 5000000000.5;
      Object.assign(creditStores(d).fiadoSales[0], { gananciaReal: -12, saldoPendiente: 0, lastPaymentAt: null });
    });
    fake.files.set("/home/ana/backups/roto.json", fileText);
    const result = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true });
    assert.equal(result.ok, true);
    const stores = JSON.parse(await fullDump());
    const sale = stores.sales.find((row) => row.id === "biz_a_sale1");
    assert.equal(sale.gananciaReal, -120.5);
    assert.equal(sale.createdAt, soon);
    assert.equal(stores.cashClosures.find((row) => row.id === "biz_a_close1").efectivoEntregar, -300);
    assert.equal(stores.saleItems.find((row) => row.id === "biz_a_item2").quantityGrams, 250.5);
    assert.equal(stores.fiadoPayments.find((row) => row.id === "biz_a_fp1").totalCobrado, 1999999999.98);
    assert.equal(stores.fiadoClients.find((row) => row.id === "biz_a_c1").deudaActual, 5000000000.5);
  });

  test("sale lines of an older file that come without their sales must belong to a sale of this business on this device", async () => {
    const legacy = (saleId) =>
      JSON.stringify({
        backupVersion: 2,
        businessId: BUSINESS_A,
        data: { sales: { stores: { saleItems: [{ id: "old_item1", saleId, quantity: 1, subtotal: 100 }] } } },
      });
    const before = await fullDump();
    for (const saleId of ["biz_b_sale1", "nadie"]) {
      fake.files.set("/home/ana/backups/roto.json", legacy(saleId));
      await assert.rejects(restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true }), (error) => {
        assert.equal(error.stage, "escribir los datos en la base local", saleId);
        assert.equal(error.causeMessage, "El store saleItems contiene la linea old_item1 de una venta inexistente o de otro negocio.", saleId);
        return true;
      });
    }
    assert.equal(await fullDump(), before);
    fake.files.set("/home/ana/backups/roto.json", legacy("biz_a_sale1"));
    const result = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true });
    assert.equal(result.ok, true);
    const stores = JSON.parse(await fullDump());
    assert.deepEqual(
      stores.saleItems.filter((row) => row.saleId === "biz_a_sale1").map((row) => row.id),
      ["old_item1"],
    );
  });

  test("a historic file (version 1) restores its own products and credit data", async () => {
    const rows = businessRows(BUSINESS_A);
    const legacy = {
      tenantId: BUSINESS_A,
      stores: {
        products: [{ ...rows.products[0], createdAt: undefined, updatedAt: undefined, stock: 3 }, { ...rows.products[1], pendingDelete: true }],
        fiadoClients: rows.fiadoClients,
        offlineSession: [{ id: "active" }],
      },
    };
    const parsed = parseAndNormalizeOfflineBackup(JSON.stringify(legacy), { expectedBusinessId: BUSINESS_A });
    assert.deepEqual(parsed.sections, ["products", "fiadoClients"]);
    assert.equal(parsed.stores.products.length, 1);
    assert.equal(parsed.stores.products[0].createdAt, 0);
    assert.equal(parsed.metadata.sourceBackupVersion, 1);
  });

  test("a version 2 file whose sales, sale lines, cash rows and products name no business restores them as this business's", async () => {
    // Written by hand as an older build wrote it: only the credit rows name their business.
    const legacy = readFileSync(new URL("./fixtures/backup_v2_unnamed_rows.json", import.meta.url), "utf8");
    const path = "/home/ana/backups/kestrova_2023.json";
    fake.files.set(path, legacy);
    fake.state.pickFile = path;
    // The file brings clients without credit sales: on a device with no credit history of its
    // own (a device with some is refused, see the partial credit restore above).
    for (const [store, id] of [["fiadoPaymentApplications", "biz_a_fa1"], ["fiadoPayments", "biz_a_fp1"], ["fiadoSales", "biz_a_fs1"]]) {
      await db.deleteRecord(store, id);
    }
    const result = await restoreOfflineBackupFromPicker({ expectedBusinessId: BUSINESS_A, onBeforeRestore: () => true });
    assert.equal(result.ok, true);
    const stores = JSON.parse(await fullDump());
    const row = (store, id) => stores[store].find((candidate) => candidate.id === id);
    for (const [store, id] of [["sales", "old_sale1"], ["saleItems", "old_item1"], ["cashClosures", "old_close1"], ["cashMovements", "old_mov1"], ["products", "old_p1"]]) {
      assert.equal(row(store, id)?.kioscoId, BUSINESS_A, `${store} ${id}`);
      assert.ok(db.recordBelongsToBusiness(row(store, id), BUSINESS_A), `${store} ${id}`);
    }
    assert.equal(row("sales", "old_sale1").total, 6400);
    assert.equal(row("fiadoClients", "old_c1").businessId, BUSINESS_A);
    // The other business's rows stay, and the restored ones travel in this business's next backup.
    assert.ok(row("sales", "biz_b_sale1"));
    const exported = await createOfflineBackup({ businessId: BUSINESS_A, appVersion: "0.3.4", selectedSectionIds: ["products", "sales", "cash"] });
    const document = JSON.parse(fake.files.get(exported.path));
    assert.deepEqual(document.data.sales.stores.sales.map((sale) => sale.id), ["old_sale1"]);
    assert.deepEqual(document.data.cash.stores.cashMovements.map((movement) => movement.id), ["old_mov1"]);
    assert.deepEqual(document.data.products.items.map((item) => item.recordId), ["old_p1"]);
  });

  test("a version 2 file still needs its credit rows' business and refuses a row of another business", () => {
    const legacy = JSON.parse(readFileSync(new URL("./fixtures/backup_v2_unnamed_rows.json", import.meta.url), "utf8"));
    const cases = [
      [(d) => (d.data.sales.stores.sales[0].kioscoId = BUSINESS_B), "El store sales contiene datos de otro negocio o sin pertenencia verificable."],
      [(d) => (d.data.sales.stores.saleItems[0].tenantId = BUSINESS_B), "El store saleItems contiene datos de otro negocio o sin pertenencia verificable."],
      [(d) => (d.data.cash.stores.cashClosures[0].businessId = BUSINESS_B), "El store cashClosures contiene datos de otro negocio o sin pertenencia verificable."],
      [(d) => (d.data.products.stores.products[0].businessId = BUSINESS_B), "El backup historico contiene un producto de otro negocio o sin pertenencia verificable."],
      [(d) => delete d.data.fiadoClients.stores.fiadoClients[0].businessId, "El store fiadoClients contiene datos FIADO de otro negocio o sin businessId."],
    ];
    for (const [change, message] of cases) {
      const document = structuredClone(legacy);
      change(document);
      assert.throws(() => parseAndNormalizeOfflineBackup(JSON.stringify(document), { expectedBusinessId: BUSINESS_A }), { message });
    }
    const parsed = parseAndNormalizeOfflineBackup(JSON.stringify(legacy), { expectedBusinessId: BUSINESS_A });
    assert.deepEqual(parsed.sections, ["products", "sales", "cash", "fiadoClients"]);
    assert.equal(parsed.metadata.sourceBackupVersion, 2);
  });

  test("a product an older file brings broken is named with the file's own version and its place in the file's list", () => {
    const legacy = JSON.parse(readFileSync(new URL("./fixtures/backup_v2_unnamed_rows.json", import.meta.url), "utf8"));
    const product = legacy.data.products.stores.products[0];
    const cases = [
      [2, [product, { ...product, id: "old_p2", codigo: "OLD2", categoria: "" }], "El producto V2 en posicion 2 tiene categoria invalida."],
      [3, [{ ...product, categoria: undefined }], "El producto V3 en posicion 1 tiene categoria invalida."],
      [3, [{ ...product, id: "gone", codigo: "GONE", pendingDelete: true }, { ...product, stock: -1 }], "El producto V3 en posicion 2 tiene stock invalido."],
      [2, [{ ...product, precioVenta: 1e13 }], "El producto V2 en posicion 1 tiene precioVenta invalido."],
    ];
    for (const [version, products, message] of cases) {
      const document = structuredClone(legacy);
      document.backupVersion = version;
      document.data.products.stores.products = products;
      assert.throws(() => parseAndNormalizeOfflineBackup(JSON.stringify(document), { expectedBusinessId: BUSINESS_A }), { message }, message);
    }
  });
});

// ---------------------------------------------------------------------------------------------
// Seeded mutations of a valid file.

const ODD_VALUES = [null, true, 0, -1, 1.5, 1e308, "", " ", "Infinity", "x".repeat(400), [], {}, [null], { id: "biz_b" }, BUSINESS_B];

function containers(root) {
  const found = [];
  const stack = [root];
  while (stack.length > 0) {
    const value = stack.pop();
    if (value && typeof value === "object") {
      found.push(value);
      for (const child of Object.values(value)) {
        stack.push(child);
      }
    }
  }
  return found;
}

function mutate(random) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const text = JSON.stringify(validDocument());
  const kind = Math.floor(random() * 5);
  if (kind === 0) {
    return text.slice(0, Math.floor(random() * text.length));
  }
  if (kind === 1) {
    const at = Math.floor(random() * text.length);
    return text.slice(0, at) + pick(['"', "{", "]", ",", "0", "\\", "é"]) + text.slice(at + 1);
  }
  const document = validDocument();
  const target = pick(containers(document));
  const keys = Object.keys(target);
  if (keys.length === 0) {
    return JSON.stringify(document);
  }
  const key = pick(keys);
  if (kind === 2) {
    target[key] = pick(ODD_VALUES);
  } else if (kind === 3) {
    if (Array.isArray(target)) {
      target.splice(Number(key), 1);
    } else {
      delete target[key];
    }
  } else if (Array.isArray(target)) {
    target.push(structuredClone(target[Number(key)]));
  } else {
    target[`${key}_extra`] = structuredClone(target[key]);
  }
  return JSON.stringify(document);
}

describe("seeded mutations of a valid backup", () => {
  beforeEach(async () => {
    await deleteDatabase(DB_NAME);
    useShell({ pickFile: "/home/ana/backups/mutado.json" });
    await seed();
  });
  after(() => removeFakeShell());

  test("300 mutated files: each is refused with a Spanish message or read whole; nothing is written", async () => {
    const random = createRandom(20240305).next;
    const before = await fullDump();
    let refused = 0;
    let accepted = 0;
    for (let round = 0; round < 300; round += 1) {
      const fileText = mutate(random);
      fake.files.set("/home/ana/backups/mutado.json", fileText);
      try {
        const result = await restoreOfflineBackupFromPicker({
          expectedBusinessId: BUSINESS_A,
          onBeforeRestore: ({ stores }) => {
            assert.ok(Object.keys(stores).length > 0);
            return false;
          },
        });
        assert.deepEqual(result, { ok: false, cancelled: true });
        accepted += 1;
      } catch (error) {
        assert.ok(error instanceof OfflineBackupRestoreError, `round ${round}: ${error}`);
        assert.equal(error.stage, "validar el contenido del backup", `round ${round}: ${error.message}`);
        assert.match(error.causeMessage, /^(El|La|Un) [a-zA-Z ]/, `round ${round}`);
        assert.doesNotMatch(error.causeMessage, /undefined|null|Cannot|is not|NaN|\[object/, `round ${round}: ${error.causeMessage}`);
        refused += 1;
      }
    }
    assert.equal(refused + accepted, 300);
    assert.ok(refused > 100 && accepted > 10, `refused ${refused}, accepted ${accepted}`);
    assert.equal(await fullDump(), before);
  });
});
