// The catalogue benchmark's page: the same steps in headless Chromium and in the shell's web view.
// Each step reports its figures (bench report) and the page moves on by loading itself again,
// so "cold" reads start from a fresh page with no open connection and an empty script heap.
//
//   ?phase=seed            writes: bare bulk write, the two catalogue clean-ups, the bulk import
//                          write, pending-operation writes one by one beside bare ones
//   ?phase=bare&run=N      cold bare read: open + getAll of the business's products
//   ?phase=list&run=N      cold listProductsForCurrentKiosco (open, read, sort)
//   (last list run)        search per keystroke, scan lookups, a scan during loading, memory

import { generateProducts } from "../support/seed.mjs";
import { report } from "../support/bench_page.mjs";

const TENANT = "bench-biz";
const CLOUD_TENANT = "bench-cloud";
const DB_NAME = "quelmarDB";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const run = Number(params.get("run") || 1);
const count = Number(params.get("count") || 50000);
const runs = Number(params.get("runs") || 3);
const pendingSample = Math.min(count, Number(params.get("pending") || 1000));

const SESSION = {
  authMode: "desktop_offline",
  localOnly: true,
  uid: "bench-owner",
  userId: "bench-owner",
  id: "bench-owner",
  role: "empleador",
  displayName: "Dueña del Kiosco",
  tenantId: TENANT,
  kioscoId: TENANT,
  businessId: TENANT,
};

const now = () => globalThis.performance.now();

function go(nextPhase, nextRun = 1) {
  const next = new URLSearchParams({ phase: nextPhase, run: String(nextRun), count: String(count), runs: String(runs), pending: String(pendingSample) });
  globalThis.location.replace(`${globalThis.location.pathname}?${next}`);
}

function settle(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function completed(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error ?? new Error("abortada"));
  });
}

// The script heap after a full collection, where the engine lets a page know it (Chromium:
// through the benchmark's debugger hook); null elsewhere.
async function heapUsed() {
  if (typeof globalThis.benchHeap === "function") {
    return globalThis.benchHeap();
  }
  return null;
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

async function bareBulkPut(db, rows) {
  const started = now();
  const tx = db.transaction("products", "readwrite");
  const store = tx.objectStore("products");
  for (const row of rows) {
    store.put(row);
  }
  await completed(tx);
  return now() - started;
}

const ALIASES = ["name", "category", "price", "providerCost", "saleType", "gramsPerUnit", "gramsPending", "createdAtIso"];

async function bareSlim(db) {
  const started = now();
  const tx = db.transaction("products", "readwrite");
  const store = tx.objectStore("products");
  for (const row of await settle(store.getAll())) {
    if (row.kioscoId === TENANT && ALIASES.some((field) => Object.hasOwn(row, field))) {
      const slimmed = { ...row };
      for (const field of ALIASES) delete slimmed[field];
      store.put(slimmed);
    }
  }
  await completed(tx);
  return now() - started;
}

// One product change waiting for the cloud, written bare with what the sync needs of it: the
// product row, its operation's journal row (the product twice over, and its text) and the
// business's sync record with the next revision.
async function bareJournaledPut(connection, row) {
  const tx = connection.transaction(["products", "productSyncMeta", "productPendingOperations"], "readwrite");
  const done = completed(tx);
  const metaStore = tx.objectStore("productSyncMeta");
  const journal = tx.objectStore("productPendingOperations");
  const operationId = row.pendingSyncOperation.operationId;
  const metaRead = settle(metaStore.get(row.tenantId));
  const existingRead = settle(journal.get([row.tenantId, operationId]));
  tx.objectStore("products").put(row);
  const [meta, existing] = await Promise.all([metaRead, existingRead]);
  const revision = (meta?.pendingOperationsRevision ?? 0) + 1;
  const effect = JSON.stringify({ operationId, productCode: row.codigo, pendingDelete: false, payload: row });
  journal.put({
    ...(existing ?? {}),
    tenantId: row.tenantId,
    pendingRecordId: operationId,
    operationId,
    productCode: row.codigo,
    status: "local_pending",
    lastMutationRevision: revision,
    localSnapshot: row,
    overlayPayload: row,
    requestHash: effect,
    effectHash: effect,
  });
  metaStore.put({ ...(meta ?? { tenantId: row.tenantId }), pendingOperationsRevision: revision });
  await done;
}

async function seedPhase() {
  await settle(globalThis.indexedDB.deleteDatabase(DB_NAME));
  const db = await import("/js/core/storage/db.js");
  const productStore = await import("/js/products/product_store.js");
  const migrations = await import("/js/catalog/desktop_offline_product_migration.js");
  const connection = await db.openDatabase();
  const writes = { count };
  // The desktop-offline business, its open session and its owner, as the set-up leaves them.
  const identity = connection.transaction(["offlineBusiness", "offlineSession", "offlineUsers"], "readwrite");
  identity.objectStore("offlineBusiness").put({ id: "active", businessId: TENANT, businessName: "Kiosco de Prueba" });
  identity.objectStore("offlineSession").put({ id: "active", businessId: TENANT, userId: SESSION.userId, authMode: "desktop_offline" });
  identity.objectStore("offlineUsers").put({ id: SESSION.userId, businessId: TENANT, status: "active", role: "owner" });
  await completed(identity);

  // The rows of an older build, written bare; then the two one-time clean-ups over them.
  const legacy = generateProducts({ tenantId: TENANT, count, form: "legacy" });
  writes.bareBulkMs = await bareBulkPut(connection, legacy);
  let started = now();
  const cleanup = await migrations.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION });
  writes.cleanupMs = now() - started;
  writes.cleanupConverted = cleanup?.convertedCount ?? null;
  const beforeSlimming = await settle(connection.transaction("products", "readonly").objectStore("products").getAll());
  started = now();
  const slimming = await migrations.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION });
  writes.aliasCleanupMs = now() - started;
  writes.aliasSlimmed = slimming?.slimmedCount ?? null;
  // The same rows slimmed the bare way: the rows as the clean-up found them are put back, then
  // one transaction reads the store and writes each of the business's rows without its aliases.
  await bareBulkPut(connection, beforeSlimming);
  writes.bareAliasCleanupMs = await bareSlim(connection);

  // The same local-only records written again: bare, then through the bulk import write.
  const localOnly = generateProducts({ tenantId: TENANT, count });
  writes.bareOverwriteMs = await bareBulkPut(connection, localOnly);
  started = now();
  await productStore.upsertDesktopOfflineProducts(localOnly);
  writes.upsertMs = now() - started;

  // Cloud changes kept for the sync: one product write (and its pending operation) at a time,
  // beside bare one-record transactions of the same rows.
  const pending = generateProducts({ tenantId: CLOUD_TENANT, count: pendingSample, seed: 0x5eed0099, form: "legacy" }).map((row) => ({
    ...row,
    synced: false,
    pendingSyncOperation: {
      operationId: `op-${row.id}`,
      operationType: "create",
      baseRemoteVersion: 0,
      changes: { nombre: row.nombre, precioVenta: row.precioVenta },
      createdAt: row.createdAt,
    },
  }));
  // Three ways, interleaved a slice at a time so none gets a quieter stretch of the machine:
  // the product row alone; the same writes as putProduct done bare (in one transaction: the
  // business's sync record and the operation's journal row read, the product put, then the
  // journal row and the sync record written), on rows of a business of their own; putProduct.
  const BARE_TENANT = `${CLOUD_TENANT}-bare`;
  const barePending = pending.map((row) => ({ ...row, id: `bare-${row.id}`, tenantId: BARE_TENANT, kioscoId: BARE_TENANT }));
  writes.bareOneByOneMs = 0;
  writes.bareSameWritesMs = 0;
  writes.putProductOneByOneMs = 0;
  const SLICE = 50;
  for (let from = 0; from < pending.length; from += SLICE) {
    started = now();
    for (const row of pending.slice(from, from + SLICE)) {
      const tx = connection.transaction("products", "readwrite");
      tx.objectStore("products").put(row);
      await completed(tx);
    }
    writes.bareOneByOneMs += now() - started;
    started = now();
    for (const row of barePending.slice(from, from + SLICE)) {
      await bareJournaledPut(connection, row);
    }
    writes.bareSameWritesMs += now() - started;
    started = now();
    for (const row of pending.slice(from, from + SLICE)) {
      await productStore.putProduct(row);
    }
    writes.putProductOneByOneMs += now() - started;
  }
  writes.pendingSample = pendingSample;
  await report("writes", writes);
  go("bare", 1);
}

async function barePhase() {
  const started = now();
  const connection = await settle(globalThis.indexedDB.open(DB_NAME));
  const tx = connection.transaction("products", "readonly");
  // The read the list makes: the whole store, keeping the business's rows.
  const rows = (await settle(tx.objectStore("products").getAll())).filter((row) => row.kioscoId === TENANT);
  const ms = now() - started;
  await report("coldBare", { run, ms, rows: rows.length });
  connection.close();
  go("list", run);
}

async function listPhase() {
  const auth = await import("/js/core/session/auth.js");
  const products = await import("/js/products/products.js");
  auth.setCurrentSessionSnapshot(SESSION);
  const last = run === runs;
  const started = now();
  const list = await products.listProductsForCurrentKiosco();
  const ms = now() - started;
  await report("coldList", { run, ms, rows: list.length });
  if (!last) {
    go("bare", run + 1);
    return;
  }

  const final = { rows: list.length };
  let started2 = now();
  products.prepareCatalogSearchIndex(list);
  final.foldOnceMs = now() - started2;
  final.serializedBytes = new TextEncoder().encode(JSON.stringify(list)).length;

  // Typing, one key at a time.
  const typed = ["yerba mate", "café molido", "ÑANDÚ", "  alfajor   TRIPLE ", "0779000", "int-0001", "dulce de leche"];
  const prefixes = typed.flatMap((word) => Array.from({ length: word.length }, (_, i) => word.slice(0, i + 1)));
  const filterSamples = [];
  const selectSamples = [];
  const foldOnTheFly = [];
  const preFolded = [];
  const normalize = products.normalizeProductSearchToken;
  const foldedNames = list.map((p) => normalize(p.name || p.nombre));
  const foldedCodes = list.map((p) => normalize(p.barcode || p.codigo));
  let sink = 0;
  // WebKit's clock counts whole milliseconds: the fast figures are the mean of a few repeats.
  const REPEATS = 5;
  for (const prefix of prefixes) {
    started2 = now();
    for (let k = 0; k < REPEATS; k += 1) {
      sink += products.filterCatalogProducts(list, prefix).length;
    }
    filterSamples.push((now() - started2) / REPEATS);
    started2 = now();
    for (let k = 0; k < REPEATS; k += 1) {
      sink += products.resolveCatalogProductSelection(list, prefix).status.length;
    }
    selectSamples.push((now() - started2) / REPEATS);
    // Bare: accents folded on the fly for every product, as a search without the kept tokens.
    started2 = now();
    const token = normalize(prefix);
    for (const product of list) {
      if (normalize(product.barcode || product.codigo).includes(token) || normalize(product.name || product.nombre).includes(token)) {
        sink += 1;
      }
    }
    foldOnTheFly.push(now() - started2);
    // Bare floor: plain arrays folded in advance.
    started2 = now();
    for (let k = 0; k < REPEATS; k += 1) {
      for (let i = 0; i < foldedNames.length; i += 1) {
        if (foldedCodes[i].includes(token) || foldedNames[i].includes(token)) {
          sink += 1;
        }
      }
    }
    preFolded.push((now() - started2) / REPEATS);
  }
  final.keystrokes = prefixes.length;
  final.filter = stats(filterSamples);
  final.select = stats(selectSamples);
  final.bareFoldOnTheFly = stats(foldOnTheFly);
  final.barePreFolded = stats(preFolded);
  final.sink = sink;

  // Scans: the product service's lookup beside one bare index get, interleaved.
  const db = await import("/js/core/storage/db.js");
  const { ProductCatalogRepository } = await import("/js/catalog/product_catalog_repository.js");
  const connection = await db.openDatabase();
  const step = Math.max(1, Math.floor(list.length / 300));
  const codes = list.filter((_, i) => i % step === 0).map((p) => p.codigo).slice(0, 300);
  const mirror = new ProductCatalogRepository({ tenantId: TENANT, localOnly: false });
  // Timer resolution is coarse in browsers, so each figure is a whole round of scans divided by
  // its size; the rounds alternate so neither side gets a warmer engine.
  const rounds = { bare: [], find: [], mirror: [] };
  let missing = 0;
  for (let round = 0; round < 3; round += 1) {
    started2 = now();
    for (const code of codes) {
      const tx = connection.transaction("products", "readonly");
      if (!(await settle(tx.objectStore("products").index("byKioscoBarcode").get([TENANT, code])))) {
        missing += 1;
      }
    }
    rounds.bare.push((now() - started2) / codes.length);
    started2 = now();
    for (const code of codes) {
      if (!(await products.findProductByBarcodeForCurrentKiosco(code))) {
        missing += 1;
      }
    }
    rounds.find.push((now() - started2) / codes.length);
    started2 = now();
    for (const code of codes) {
      await mirror.getByBarcode(code);
    }
    rounds.mirror.push((now() - started2) / codes.length);
  }
  final.lookupScans = codes.length;
  final.lookupBare = stats(rounds.bare);
  final.lookupFind = stats(rounds.find);
  final.lookupMirrorMode = stats(rounds.mirror);
  final.lookupMissing = missing;

  // Memory held: the bare rows of one getAll, and one more loaded catalogue with its tokens.
  let base = await heapUsed();
  let held = await settle(connection.transaction("products", "readonly").objectStore("products").index("byKiosco").getAll(TENANT));
  final.bareRowsHeapBytes = base !== null ? (await heapUsed()) - base : null;
  held = null;
  base = await heapUsed();
  held = await products.listProductsForCurrentKiosco();
  final.listHeapBytes = base !== null ? (await heapUsed()) - base : null;
  base = await heapUsed();
  products.prepareCatalogSearchIndex(held);
  final.searchIndexHeapBytes = base !== null ? (await heapUsed()) - base : null;
  final.heldRows = held.length;
  held = null;

  // Where a (warm) list load spends its time.
  started2 = now();
  await products.listProductsForCurrentKiosco();
  final.warmListMs = now() - started2;
  started2 = now();
  const rawRows = await new ProductCatalogRepository({ tenantId: TENANT, localOnly: true }).list();
  final.warmRepositoryMs = now() - started2;
  started2 = now();
  const normalizedRows = rawRows.map((row) => products.normalizeProduct(row));
  final.warmNormalizeMs = now() - started2;
  started2 = now();
  products.sortProductsForStockList(normalizedRows);
  final.warmSortMs = now() - started2;
  started2 = now();
  (await settle(connection.transaction("products", "readonly").objectStore("products").getAll())).filter((row) => row.kioscoId === TENANT);
  final.warmBareGetAllMs = now() - started2;

  // A scan while the whole list is still loading.
  let listDone = false;
  const loading = products.listProductsForCurrentKiosco().then((again) => {
    listDone = true;
    return again.length;
  });
  started2 = now();
  const scanned = await products.findProductByBarcodeForCurrentKiosco(codes[codes.length - 1]);
  final.scanDuringLoadMs = now() - started2;
  final.scanDuringLoadFound = Boolean(scanned);
  final.scanDuringLoadBeforeList = !listDone;
  started2 = now();
  await loading;
  final.listAfterScanMs = now() - started2;

  await report("final", final);
  await report("done", {});
}

async function main() {
  document.getElementById("phase").textContent = `${phase} ${run}`;
  try {
    if (phase === "seed") {
      await seedPhase();
    } else if (phase === "bare") {
      await barePhase();
    } else {
      await listPhase();
    }
  } catch (error) {
    await report("failure", { message: String(error?.stack ?? error?.message ?? error) });
  }
}

main();
