// The portable backup benchmark's page: the same steps in headless Chromium and in the shell's
// web view. A desktop-offline business at shop scale (tests/bench/support/seed.mjs) is exported
// to a file, the file is read back and validated, and restored; beside each step the engine's
// own read or write of the same records in one transaction, for the ratio. In the shell the file
// is a real one in the folder given in the page address; in Chromium a stand-in for the shell's
// file services keeps it in memory.
//
//   ?products=50000&sales=200000&folder=/tmp/x

import { clockStart, generateBusyCashDay, generateProducts, generateSales } from "../support/seed.mjs";
import { report, timedWithStalls } from "../support/bench_page.mjs";

const TENANT = "bench-biz";
const OWNER = "bench-owner";
const params = new URLSearchParams(globalThis.location.search);
const productCount = Number(params.get("products") || 50000);
const saleCount = Number(params.get("sales") || 200000);
const folder = params.get("folder") || "/bench";
const SECTIONS = ["products", "sales", "cash"];
const STORES = ["products", "sales", "saleItems", "cashClosures", "cashMovements"];

const pageStarted = performance.now();
function phase(text) {
  document.getElementById("phase").textContent = text;
  void report("phase", { text, atMs: performance.now() - pageStarted });
}

// The shell's file services for a page outside the shell: files kept in memory.
function installMemoryFileShell() {
  const files = new Map();
  const open = new Map();
  globalThis.__KESTROVA_INTERNALS__ = {};
  globalThis.__KESTROVA__ = {
    core: {
      invoke: async (command, payload) => {
        if (command === "desktop_read_text_file") {
          if (!files.has(payload.path)) throw "No se pudo leer el archivo: No such file or directory (os error 2)";
          return files.get(payload.path);
        }
        if (command === "e2e_report") {
          return globalThis.benchReport(payload.name, payload.data);
        }
        if (command === "desktop_write_text_file") {
          files.set(payload.path, payload.contents);
          return null;
        }
        // Writes in pieces: the pieces are kept and joined once, at the commit.
        if (command === "desktop_begin_text_file_write") {
          const writeId = `w${open.size + 1}-${Date.now()}`;
          open.set(writeId, { path: payload.path, pieces: [] });
          return writeId;
        }
        if (command === "desktop_append_text_file_write") {
          open.get(payload.writeId).pieces.push(payload.contents);
          return null;
        }
        if (command === "desktop_commit_text_file_write") {
          const { path, pieces } = open.get(payload.writeId);
          open.delete(payload.writeId);
          files.set(path, pieces.join(""));
          return null;
        }
        if (command === "desktop_abort_text_file_write") {
          open.delete(payload.writeId);
          return null;
        }
        throw `Command ${command} not found`;
      },
    },
  };
}

async function main() {
  const { isShellRuntime } = await import("/js/core/shell/shell_runtime.js");
  const inShell = isShellRuntime();
  if (!inShell) installMemoryFileShell();
  const db = await import("/js/core/storage/db.js");
  const backup = await import("/js/backup/offline_backup.js");
  const schema = await import("/js/backup/offline_backup_schema.js");
  const { readDesktopTextFile } = await import("/js/bridges/desktop_file_actions.js");

  phase("Generando datos");
  const seedStarted = performance.now();
  const products = generateProducts({ tenantId: TENANT, count: productCount });
  const { sales, saleItems } = generateSales({ tenantId: TENANT, products, count: saleCount });
  // A restore refuses rows dated ahead of the clock: the busy day is put a month before the
  // seed's last day, already past.
  const { cashClosures, cashMovements } = generateBusyCashDay({ tenantId: TENANT, products, dayStart: clockStart + 700 * 86400000 });
  const seeded = { products, sales, saleItems, cashClosures, cashMovements };
  for (const [store, rows] of Object.entries(seeded)) {
    for (let start = 0; start < rows.length; start += 20000) {
      await db.runLocalWriteTransaction([store], (tx) => {
        const objectStore = tx.objectStore(store);
        for (const row of rows.slice(start, start + 20000)) objectStore.put(row);
      });
    }
  }
  await db.putOfflineBusinessRecord({ businessId: TENANT, businessName: "Kiosco Benchmark" });
  await db.putOfflineUserRecord({ id: OWNER, businessId: TENANT, loginKey: "duena@bench.com", role: "owner", status: "active" });
  await db.putOfflineSessionRecord({ businessId: TENANT, userId: OWNER, userRole: "owner", authMode: "desktop_offline" });
  await db.putOfflineSettingRecord({ id: "offline_backup_settings", directory: folder });
  await report("seeded", {
    ms: performance.now() - seedStarted,
    counts: Object.fromEntries(Object.entries(seeded).map(([store, rows]) => [store, rows.length])),
  });
  seeded.products.length = 0;

  phase("Lectura del motor");
  const connection = await db.openDatabase();
  const bareRead = await timedWithStalls(
    () =>
      new Promise((resolve, reject) => {
        const tx = connection.transaction(STORES, "readonly");
        const out = {};
        for (const store of STORES) {
          const request = tx.objectStore(store).getAll();
          request.onsuccess = () => (out[store] = request.result.length);
        }
        tx.oncomplete = () => resolve(out);
        tx.onerror = () => reject(tx.error);
      }),
  );

  phase("Exportando");
  let pieces = 0;
  const exported = await timedWithStalls(() =>
    backup.createOfflineBackup({
      businessId: TENANT,
      appVersion: "0.3.4",
      selectedSectionIds: SECTIONS,
      onProgress: (progress) => (pieces = progress.pieces),
    }),
  );
  const path = exported.result.path;
  await report("exported", { bareRead: { ms: bareRead.ms }, exported: { ms: exported.ms, longestStallMs: exported.longestStallMs }, pieces });

  phase("Leyendo y validando");
  const read = await timedWithStalls(() => readDesktopTextFile(path));
  const text = read.result;
  const fileBytes = new Blob([text]).size;
  phase("Validando");
  // The restore's own reader: the page gets a turn between its steps, the text's parse is one step.
  const validated = await timedWithStalls(() => schema.parseAndNormalizeOfflineBackupInSteps(text, { expectedBusinessId: TENANT }));
  const parsed = validated.result;

  phase("Escritura del motor");
  const bareWrite = await timedWithStalls(() =>
    db.runLocalWriteTransaction(STORES, (tx) => {
      for (const store of STORES) {
        const objectStore = tx.objectStore(store);
        objectStore.clear();
        for (const row of parsed.stores[store]) objectStore.put(row);
      }
    }),
  );

  phase("Restaurando");
  const restored = await timedWithStalls(() =>
    db.replaceLocalDatabaseStores(parsed.stores, { productBusinessId: TENANT, businessId: TENANT }),
  );

  const strip = ({ result, ...figures }) => figures;
  await report("measured", {
    engine: inShell ? "shell" : "chromium",
    path,
    pieces,
    fileBytes,
    bareRead: strip(bareRead),
    exported: strip(exported),
    read: strip(read),
    validated: strip(validated),
    bareWrite: strip(bareWrite),
    restored: strip(restored),
    restoredCounts: Object.fromEntries(Object.entries(parsed.stores).map(([store, rows]) => [store, rows.length])),
  });
  await report("done", {});
}

main().catch((error) => report("failure", { message: String(error?.message ?? error) }));
