// The sync report and the three support repairs against a real IndexedDB engine seeded with
// local states: which sections a request gets, the limits, the field rules, that nothing of
// money, customers or credentials leaves the computer, and that each repair removes only what
// it may (never a change that has not reached the cloud, never a product the cloud still has).
// Also the cloud code list the sweep relies on, the catalogue reload's time-out and the panel's
// answer to it.

import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";

import { deleteDatabase, openRawDatabase, readAll } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import * as firestore from "https://www.gstatic.com/firebasejs/10.13.2/firebase-firestore.js";
import { firestoreDb } from "../../../frontend/config.js";
import { STORES } from "../../../frontend/js/core/config.js";
import { openDatabase, runLocalWriteTransaction } from "../../../frontend/js/core/storage/db.js";
import {
  ATLAS_REFRESH_EVENT,
  DEFAULT_DIAGNOSTIC_SECTIONS,
  DIAGNOSTIC_MESSAGES,
  applyAtlasDirective,
  applyAtlasSweepDirective,
  applyConfirmedStockRecovery,
  collectLocalSyncDiagnostics,
  readCloudProductCodes,
  requestAuthoritativeCatalogReload,
} from "../../../frontend/js/support/local-sync-diagnostics.js";
import { answerAtlasRefresh } from "../../../frontend/js/support/atlas-refresh-listener.js";
import { registerPanelScreens, resetPanelScreens } from "../../../frontend/js/panel/panel_screens.js";

const T = "t1";
const GEN = "gen-active-0001";

beforeEach(async () => {
  await deleteDatabase("quelmarDB");
  fakeCloud.reset();
});
afterEach(() => resetPanelScreens());

async function seed({ products = [], pending = [], meta = null, generation = [], runs = [] } = {}) {
  await runLocalWriteTransaction(
    [STORES.products, STORES.productPendingOperations, STORES.productSyncMeta, STORES.productCatalogGenerations, STORES.productSyncRuns],
    (tx) => {
      for (const row of products) tx.objectStore(STORES.products).put(row);
      for (const row of pending) tx.objectStore(STORES.productPendingOperations).put(row);
      if (meta) tx.objectStore(STORES.productSyncMeta).put(meta);
      for (const row of generation) tx.objectStore(STORES.productCatalogGenerations).put(row);
      for (const row of runs) tx.objectStore(STORES.productSyncRuns).put(row);
    },
  );
}

async function stored(storeName) {
  const db = await openDatabase();
  return readAll(db, storeName);
}

// A product as the panel keeps it, with everything a report must leave out.
function product(id, code, fields = {}) {
  return {
    id,
    kioscoId: T,
    codigo: code,
    barcode: code,
    nombre: `Producto ${code}`,
    stock: 5,
    syncVersion: 2,
    synced: true,
    pendingDelete: false,
    precioVenta: 98765.43,
    precioCompra: 45678.91,
    costo: 45678.91,
    cliente: "Cliente Secreto",
    password: "clave-secreta",
    token: "tok-secreto",
    ...fields,
  };
}

function pendingRow(recordId, fields = {}) {
  return {
    tenantId: T,
    pendingRecordId: recordId,
    operationId: `op-${recordId}`,
    productCode: `c-${recordId}`,
    operationType: "update",
    status: "local_pending",
    reconciliationStatus: "reconciliation_pending",
    lastMutationRevision: 1,
    retryCount: 0,
    localSnapshot: { codigo: `c-${recordId}`, nombre: "Local", stock: 3, syncVersion: 1, precioVenta: 98765.43, token: "tok-secreto" },
    ...fields,
  };
}

function confirmedSale(recordId, fields = {}) {
  return pendingRow(recordId, {
    operationType: "stock_delta_sale",
    status: "confirmed_waiting_reconciliation",
    reconciliationStatus: "reconciliation_pending",
    backendReceipt: { operationId: `op-${recordId}`, syncVersion: 7 },
    operationPayload: { idVenta: `venta-${recordId}`, tipoPago: "efectivo", total: 98765.43, clienteId: "Cliente Secreto" },
    changes: { stockDelta: -1, gramsPending: 0 },
    ...fields,
  });
}

const FORBIDDEN_KEY = /prec|price|cost|client|password|contrasen|token|total/i;
const FORBIDDEN_VALUE = /98765\.43|45678\.91|Cliente Secreto|clave-secreta|tok-secreto/;

function assertNothingSensitive(value, path = "report") {
  if (Array.isArray(value)) {
    value.forEach((item, index) => assertNothingSensitive(item, `${path}[${index}]`));
    return;
  }
  if (value && typeof value === "object") {
    for (const [key, inner] of Object.entries(value)) {
      assert.doesNotMatch(key, FORBIDDEN_KEY, `${path}.${key}`);
      assertNothingSensitive(inner, `${path}.${key}`);
    }
    return;
  }
  assert.doesNotMatch(String(value), FORBIDDEN_VALUE, path);
}

describe("the report", () => {
  const sectionCases = [
    ["no sections object: the defaults", undefined, ["syncMeta", "conflicts", "pendingStockSales"]],
    ["only localProducts", { localProducts: true }, ["localProducts"]],
    ["only values exactly true count", { syncMeta: "true", conflicts: 1, tombstones: true, unknown: true }, ["tombstones"]],
    ["a list is no sections object", ["syncMeta"], ["syncMeta", "conflicts", "pendingStockSales"]],
  ];
  for (const [name, sections, expected] of sectionCases) {
    test(`sections: ${name}`, async () => {
      await seed({ products: [product("p1", "111")], pending: [pendingRow("a", { status: "conflict" })], meta: { tenantId: T, activeGenerationId: GEN } });
      const report = await collectLocalSyncDiagnostics(` ${T} `, sections);
      const optional = ["syncMeta", "conflicts", "pendingStockSales", "localProducts", "activeGeneration", "pendingOperations", "syncRuns", "tombstones", "duplicates", "comparison"];
      assert.deepEqual(optional.filter((key) => key in report), expected);
      assert.equal(report.schemaVersion, 3);
      assert.equal(report.dbName, "quelmarDB");
      assert.equal(report.dbVersion, 16);
      assert.equal(report.tenantId, T);
      assert.deepEqual(Object.keys(report.sections), Object.keys(DEFAULT_DIAGNOSTIC_SECTIONS));
      assert.equal(report.summary.productCount, 1);
      assert.equal(report.summary.conflictCount, 1);
    });
  }

  test("150 conflicts export 100 and say truncated; 250 stock sales export 200; other businesses stay out", async () => {
    const pending = [];
    for (let index = 0; index < 150; index += 1) pending.push(pendingRow(`k${index}`, { status: index % 2 ? "conflict" : "local_pending", reconciliationStatus: index % 2 ? "overlay_ready" : "conflict" }));
    for (let index = 0; index < 250; index += 1) pending.push(confirmedSale(`s${index}`));
    pending.push(pendingRow("otro", { tenantId: "t2", status: "conflict" }));
    await seed({ pending, products: [product("px", "999", { kioscoId: "t2" })] });
    const report = await collectLocalSyncDiagnostics(T);
    assert.equal(report.conflicts.length, 100);
    assert.equal(report.pendingStockSales.length, 200);
    assert.deepEqual(
      [report.summary.conflictCount, report.summary.exportedConflictCount, report.summary.truncated],
      [150, 100, true],
    );
    assert.deepEqual(
      [report.summary.pendingStockSaleCount, report.summary.exportedPendingStockSaleCount, report.summary.pendingStockSalesTruncated],
      [250, 200, true],
    );
    assert.equal(report.summary.pendingOperationCount, 400);
    assert.equal(report.summary.pendingCount, 75);
    assert.equal(report.summary.productCount, 0);
    assert.ok(report.conflicts.every((row) => row.tenantId === T));
  });

  test("conflict rows: the local and cloud sides and their fallbacks", async () => {
    await seed({
      products: [product("p9", "c-fromproduct", { stock: 11, syncVersion: 4 })],
      pending: [
        pendingRow("snap", {
          status: "conflict",
          productCode: "",
          conflictType: null,
          remoteVersion: undefined,
          localSnapshot: { barcode: "c-snap", nombre: "Desde snapshot", stock: 2, syncVersion: 3, syncConflict: { reason: "remote_version_mismatch", remoteVersion: 6 } },
          remoteSnapshot: { stock: 8, syncVersion: 6 },
          retryCount: -4,
        }),
        pendingRow("prod", { productCode: "c-fromproduct", reconciliationStatus: "conflict", localSnapshot: undefined, overlayPayload: undefined, cloudProduct: { stock: 1, syncVersion: 9 }, conflictId: "cf-1" }),
      ],
    });
    const { conflicts } = await collectLocalSyncDiagnostics(T, { conflicts: true });
    const byId = Object.fromEntries(conflicts.map((row) => [row.pendingRecordId, row]));
    assert.deepEqual(
      (({ productCode, productName, conflictType, remoteVersion, localStock, localVersion, cloudStock, cloudVersion, retryCount, conflictId }) => ({ productCode, productName, conflictType, remoteVersion, localStock, localVersion, cloudStock, cloudVersion, retryCount, conflictId }))(byId.snap),
      { productCode: "c-snap", productName: "Desde snapshot", conflictType: "remote_version_mismatch", remoteVersion: 6, localStock: 2, localVersion: 3, cloudStock: 8, cloudVersion: 6, retryCount: 0, conflictId: "snap" },
    );
    assert.deepEqual([byId.prod.productName, byId.prod.localStock, byId.prod.localVersion, byId.prod.cloudVersion, byId.prod.conflictId], ["Producto c-fromproduct", 11, 4, 9, "cf-1"]);
  });

  test("every section on: field rules, order, sources, and nothing sensitive anywhere", async () => {
    const long = "x".repeat(500);
    await seed({
      meta: { tenantId: T, repositoryMode: "generations", mirrorStatus: "stale", pendingOperationsRevision: "12", activeGenerationId: GEN, lastSuccessfulSyncAt: "2026-12-01T10:00:00Z", lastErrorCode: long, recoveryRequired: "true", token: "tok-secreto" },
      products: [
        product("p1", "111", { nombre: long, stock: null, syncVersion: 2.5 }),
        product("p2", "111", { barcode: "111-b", stock: "7" }),
        product("p3", "222", { pendingDelete: true, synced: false }),
        product("p4", "333"),
      ],
      generation: [
        { tenantId: T, generationId: GEN, productCode: "111", syncVersion: 2, versionStatus: "verified", payload: { id: "p1", nombre: "Gen", stock: 4, precioVenta: 98765.43 } },
        { tenantId: T, generationId: GEN, productCode: "444", syncVersion: 1, payload: { id: "g4", deleted: true, costo: 45678.91 } },
        { tenantId: T, generationId: "gen-old-000001", productCode: "555", syncVersion: 1, payload: {} },
      ],
      pending: [
        pendingRow("d1", { operationType: "delete", productCode: "333" }),
        confirmedSale("s1", { productCode: "111" }),
        pendingRow("c1", { status: "conflict", productCode: "111" }),
      ],
      runs: [
        { tenantId: T, operationId: "run-old", status: "complete", updatedAtLocal: 100, token: "tok-secreto" },
        { tenantId: T, operationId: "run-new", status: "failed", errorCode: "X", updatedAtLocal: 300 },
        { tenantId: "t2", operationId: "run-other", updatedAtLocal: 999 },
      ],
    });
    const all = Object.fromEntries(Object.keys(DEFAULT_DIAGNOSTIC_SECTIONS).map((key) => [key, true]));
    const report = await collectLocalSyncDiagnostics(T, all);
    assertNothingSensitive(report);

    assert.deepEqual(report.syncMeta, { repositoryMode: "generations", mirrorStatus: "stale", pendingOperationsRevision: 12, activeGenerationId: GEN, lastSuccessfulSyncAt: "2026-12-01T10:00:00Z", lastErrorCode: "x".repeat(100), recoveryRequired: false });
    const p1 = report.localProducts.find((row) => row.localProductId === "p1");
    assert.deepEqual([p1.name.length, p1.stock, p1.syncVersion], [200, 0, null]);
    assert.equal(report.localProducts.find((row) => row.localProductId === "p2").stock, 7);
    assert.deepEqual(report.activeGeneration.map((row) => [row.productCode, row.localProductId, row.name, row.stock]), [["111", "p1", "Gen", 4], ["444", "g4", "", null]]);
    assert.deepEqual(report.syncRuns.map((row) => row.operationId), ["run-new", "run-old"]);
    assert.deepEqual(report.tombstones.map((row) => [row.source, row.productCode]), [["products", "222"], ["generation", "444"], ["pending", "333"]]);
    assert.deepEqual(report.duplicates.map((row) => [row.productCode, row.count, row.rows.length]), [["111", 2, 2]]);
    assert.deepEqual(report.comparison, {
      localCount: 3,
      activeGenerationCount: 2,
      onlyLocal: [{ productCode: "222", hasPendingOperation: false }, { productCode: "333", hasPendingOperation: true }],
      onlyActiveGeneration: ["444"],
    });
    const sale = report.pendingStockSales[0];
    assert.deepEqual([sale.saleId, sale.paymentType, sale.stockDelta, sale.backendReceipt], ["venta-s1", "efectivo", -1, { operationId: "op-s1", syncVersion: 7 }]);
    assert.equal(report.summary.activeGenerationCount, 2);
  });

  test("a business id is required", async () => {
    for (const tenant of ["", "   ", null, undefined]) {
      await assert.rejects(collectLocalSyncDiagnostics(tenant), { message: DIAGNOSTIC_MESSAGES.noBusiness });
    }
  });
});

describe("single-record repair", () => {
  const directive = { pendingRecordId: "r1", operationId: "op-r1", productCode: "c-r1" };

  test("incomplete directives are refused", async () => {
    for (const missing of ["pendingRecordId", "operationId", "productCode"]) {
      await assert.rejects(applyAtlasDirective(T, { ...directive, [missing]: "  " }), { message: DIAGNOSTIC_MESSAGES.directiveIncomplete });
    }
    await assert.rejects(applyAtlasDirective("", directive), { message: DIAGNOSTIC_MESSAGES.directiveIncomplete });
    await assert.rejects(applyAtlasDirective(T, null), { message: DIAGNOSTIC_MESSAGES.directiveIncomplete });
  });

  test("a record that no longer exists answers alreadyMissing", async () => {
    assert.deepEqual(await applyAtlasDirective(T, directive), { removed: false, alreadyMissing: true, pendingRecordId: "r1", productCode: "c-r1" });
  });

  test("a record that no longer matches is left alone", async () => {
    await seed({ pending: [pendingRow("r1", { status: "conflict", operationId: "op-otra" })] });
    await assert.rejects(applyAtlasDirective(T, directive), { message: DIAGNOSTIC_MESSAGES.recordChanged });
    assert.equal((await stored(STORES.productPendingOperations)).length, 1);
  });

  const statusCases = [
    ["conflict", true],
    ["confirmed_waiting_reconciliation", true],
    ["covered", true],
    ["retired", true],
    ["local_pending", false, "pendiente de subir"],
    ["retryable_pending", false, "pendiente de reintento"],
    ["upload_in_flight", false, "subiendo"],
    ["legacy_pending_unknown", false, "pendiente sin verificar"],
    ["blocked", false, "bloqueado"],
    ["algo_nuevo", false, "algo_nuevo"],
  ];
  for (const [status, removable, label] of statusCases) {
    test(`status ${status}: ${removable ? "removed, naming its status" : "refused, nothing removed"}`, async () => {
      await seed({ pending: [pendingRow("r1", { status }), pendingRow("r2", { status })] });
      if (removable) {
        const answer = await applyAtlasDirective(T, directive);
        assert.deepEqual(answer, { removed: true, alreadyMissing: false, pendingRecordId: "r1", operationId: "op-r1", productCode: "c-r1", previousStatus: status, previousReconciliationStatus: "reconciliation_pending" });
        assert.deepEqual((await stored(STORES.productPendingOperations)).map((row) => row.pendingRecordId), ["r2"]);
      } else {
        await assert.rejects(applyAtlasDirective(T, directive), (error) => error.message.includes(`estado: ${label}`) && error.message.includes("todavia no llego a Cloud"));
        assert.equal((await stored(STORES.productPendingOperations)).length, 2);
      }
    });
  }
});

describe("confirmed stock recovery", () => {
  test("only stock sales the back end confirmed under the same operation are removed", async () => {
    await seed({
      pending: [
        confirmedSale("ok1", { productCode: "111" }),
        confirmedSale("ok2", { productCode: "111" }),
        confirmedSale("otraop", { backendReceipt: { operationId: "op-distinta", syncVersion: 7 } }),
        confirmedSale("sinrecibo", { backendReceipt: null }),
        confirmedSale("version", { backendReceipt: { operationId: "op-version", syncVersion: "7" } }),
        confirmedSale("pendiente", { status: "local_pending" }),
        confirmedSale("conciliada", { reconciliationStatus: "covered" }),
        pendingRow("noventa", { status: "confirmed_waiting_reconciliation", backendReceipt: { operationId: "op-noventa", syncVersion: 1 } }),
      ],
    });
    const names = ["ok1", "ok2", "otraop", "sinrecibo", "version", "pendiente", "conciliada", "noventa", "falta"];
    const answer = await applyConfirmedStockRecovery(T, names.map((name) => ({ pendingRecordId: name, operationId: `op-${name}` })));
    assert.equal(answer.ok, true);
    assert.deepEqual([answer.requestedCount, answer.removedCount, answer.skippedCount], [9, 2, 7]);
    assert.deepEqual(answer.removed, [{ pendingRecordId: "ok1", operationId: "op-ok1", productCode: "111" }, { pendingRecordId: "ok2", operationId: "op-ok2", productCode: "111" }]);
    assert.ok(answer.skipped.every((row) => row.reason === "no_confirmed_backend_row"));
    assert.deepEqual(answer.skipped.find((row) => row.pendingRecordId === "otraop"), { pendingRecordId: "otraop", operationId: "op-otraop", reason: "no_confirmed_backend_row" });
    assert.deepEqual((await stored(STORES.productPendingOperations)).map((row) => row.pendingRecordId).sort(), ["conciliada", "noventa", "otraop", "pendiente", "sinrecibo", "version"]);
  });

  test("another business's record is never reached; bad lists are refused", async () => {
    await seed({ pending: [confirmedSale("x", { tenantId: "t2" })] });
    const answer = await applyConfirmedStockRecovery(T, [{ pendingRecordId: "x", operationId: "op-x" }]);
    assert.equal(answer.removedCount, 0);
    assert.equal((await stored(STORES.productPendingOperations)).length, 1);
    const tooMany = Array.from({ length: 201 }, (_, index) => ({ pendingRecordId: `r${index}`, operationId: `op-r${index}` }));
    for (const candidates of [[], tooMany, null, "x"]) {
      await assert.rejects(applyConfirmedStockRecovery(T, candidates), { message: DIAGNOSTIC_MESSAGES.recoveryInvalid });
    }
    await assert.rejects(applyConfirmedStockRecovery(" ", [{ pendingRecordId: "x", operationId: "op-x" }]), { message: DIAGNOSTIC_MESSAGES.recoveryInvalid });
  });
});

describe("sweep of local products the cloud no longer has", () => {
  test("deletes only products absent from the cloud, without pending work, still as listed", async () => {
    await seed({
      products: [
        product("gone1", "100"),
        product("gone2", "101"),
        product("incloud", "200"),
        product("byBarcode", "201", { codigo: "201", barcode: "201" }),
        product("pendingop", "300"),
        product("unsynced", "301", { synced: false }),
        product("deleting", "302", { pendingDelete: true }),
        product("other", "400", { kioscoId: "t2" }),
        product("recoded", "501"),
      ],
      pending: [pendingRow("po", { productCode: "300", status: "covered" })],
    });
    const candidates = [
      { localProductId: "gone1", productCode: "100" },
      { localProductId: "gone2", productCode: "999" },
      { localProductId: "gone2", productCode: "101" },
      { localProductId: "incloud", productCode: "200" },
      { localProductId: "pendingop", productCode: "300" },
      { localProductId: "unsynced", productCode: "301" },
      { localProductId: "deleting", productCode: "302" },
      { localProductId: "other", productCode: "400" },
      { localProductId: "recoded", productCode: "500" },
      { localProductId: "missing", productCode: "600" },
    ];
    const answer = await applyAtlasSweepDirective(T, { candidates }, new Set(["200", "doc-x"]));
    assert.deepEqual(answer, {
      removedCount: 2,
      cloudPresentCount: 1,
      pendingSkippedCount: 3,
      changedSkippedCount: 3,
      requestedCount: 9,
      removedProductCodes: ["100", "101"],
    });
    const left = (await stored(STORES.products)).map((row) => row.id).sort();
    assert.deepEqual(left, ["byBarcode", "deleting", "incloud", "other", "pendingop", "recoded", "unsynced"]);
  });

  test("an empty or missing cloud list, or a bad candidate list, deletes nothing", async () => {
    await seed({ products: [product("gone1", "100")] });
    const candidates = [{ localProductId: "gone1", productCode: "100" }];
    for (const cloud of [[], new Set(), null, ["  "]]) {
      await assert.rejects(applyAtlasSweepDirective(T, { candidates }, cloud), { message: DIAGNOSTIC_MESSAGES.cloudListEmpty });
    }
    await assert.rejects(applyAtlasSweepDirective(T, { candidates: [] }, ["1"]), { message: DIAGNOSTIC_MESSAGES.sweepIncomplete });
    await assert.rejects(applyAtlasSweepDirective(T, { candidates: Array.from({ length: 1001 }, (_, i) => ({ localProductId: `p${i}`, productCode: `${i}` })) }, ["1"]), { message: DIAGNOSTIC_MESSAGES.sweepIncomplete });
    await assert.rejects(applyAtlasSweepDirective("", { candidates }, ["1"]), { message: DIAGNOSTIC_MESSAGES.sweepIncomplete });
    await assert.rejects(applyAtlasSweepDirective(T, { candidates: [...candidates, { localProductId: "x" }] }, ["1"]), { message: DIAGNOSTIC_MESSAGES.sweepListInvalid });
    assert.equal((await stored(STORES.products)).length, 1);
  });
});

describe("cloud product codes", () => {
  const sdk = { firestore, db: firestoreDb };

  test("every document's id, codigo and barcode, trimmed and without repeats", async () => {
    fakeCloud.firestore.set("tenants/t1/productos/doc1", { codigo: " 111 ", barcode: "111" });
    fakeCloud.firestore.set("tenants/t1/productos/doc2", { codigo: "", barcode: "222" });
    fakeCloud.firestore.set("tenants/t2/productos/doc3", { codigo: "333" });
    assert.deepEqual((await readCloudProductCodes(" t1 ", sdk)).sort(), ["111", "222", "doc1", "doc2"]);
  });

  test("no business, no server answer or an empty catalogue give no list", async () => {
    await assert.rejects(readCloudProductCodes(" ", sdk), { message: DIAGNOSTIC_MESSAGES.cloudNoBusiness });
    await assert.rejects(readCloudProductCodes(T, sdk), { message: DIAGNOSTIC_MESSAGES.cloudListEmpty });
    fakeCloud.firestore.set("tenants/t1/productos/doc1", { codigo: "111" });
    fakeCloud.setOnline(false);
    await assert.rejects(readCloudProductCodes(T, sdk));
    fakeCloud.setOnline(true);
    const cacheOnly = { ...firestore, getDocsFromServer: async (ref) => ({ ...(await firestore.getDocs(ref)), metadata: { fromCache: true } }) };
    await assert.rejects(readCloudProductCodes(T, { firestore: cacheOnly, db: firestoreDb }), { message: DIAGNOSTIC_MESSAGES.cloudListNotFromServer });
  });
});

describe("catalogue reload", () => {
  test("without an answer in 120 s it fails saying the reload may still finish; a late answer changes nothing", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const page = new EventTarget();
    page.CustomEvent = CustomEvent;
    let late = null;
    page.addEventListener(ATLAS_REFRESH_EVENT, (event) => {
      late = event.detail;
    });
    const reload = requestAuthoritativeCatalogReload(["111", "111", " "], { target: page });
    assert.deepEqual(late.productCodes, ["111"]);
    let outcome = null;
    reload.then(
      (value) => (outcome = { value }),
      (error) => (outcome = { error }),
    );
    t.mock.timers.tick(119999);
    await Promise.resolve();
    assert.equal(outcome, null);
    t.mock.timers.tick(1);
    await reload.catch(() => {});
    assert.equal(outcome.error.message, DIAGNOSTIC_MESSAGES.refreshTimedOut);
    assert.match(outcome.error.message, /^La actualizacion autoritativa no respondio a tiempo\..*todavia termine/);
    late.resolve({ ok: true });
    await Promise.resolve();
    assert.ok(outcome.error);
  });

  test("the listener's answer or refusal settles it", async () => {
    const page = new EventTarget();
    page.CustomEvent = CustomEvent;
    let answer = (detail) => detail.resolve({ ok: true, syncedCount: 3 });
    page.addEventListener(ATLAS_REFRESH_EVENT, (event) => answer(event.detail));
    assert.deepEqual(await requestAuthoritativeCatalogReload([], { target: page }), { ok: true, syncedCount: 3 });
    answer = (detail) => detail.reject("sin red");
    await assert.rejects(requestAuthoritativeCatalogReload([], { target: page }), { message: "sin red" });
  });
});

describe("the panel's answer to a reload request", () => {
  function request() {
    let settled = null;
    const detail = { productCodes: ["111"], resolve: (value) => (settled = { value }), reject: (error) => (settled = { error }) };
    return { event: { detail }, settled: () => settled };
  }

  test("a forced full sync, then stock and status bar redrawn without another sync", async () => {
    const calls = [];
    registerPanelScreens({
      syncProductsFromCloudForCurrentKiosco: async (options) => {
        calls.push(["sync", options]);
        return { ok: true, syncedCount: 4 };
      },
      refreshStock: async (options) => calls.push(["stock", options]),
      refreshGlobalSyncStatusBar: async () => {
        calls.push(["bar"]);
        throw new Error("barra rota");
      },
    });
    const { event, settled } = request();
    await answerAtlasRefresh(event);
    assert.deepEqual(calls, [["sync", { forceFull: true }], ["stock", { skipCloudSync: true }], ["bar"]]);
    assert.deepEqual(settled(), { value: { ok: true, syncedCount: 4 } });
  });

  const failures = [
    ["an answer with its error", { ok: false, error: "Sesion expirada." }, "Sesion expirada."],
    ["an answer without error", { ok: false, reason: "x" }, DIAGNOSTIC_MESSAGES.refreshFailed],
    ["no answer", undefined, DIAGNOSTIC_MESSAGES.refreshFailed],
  ];
  for (const [name, answer, message] of failures) {
    test(`refuses on ${name}, redrawing nothing`, async () => {
      let redrawn = false;
      registerPanelScreens({ syncProductsFromCloudForCurrentKiosco: async () => answer, refreshStock: () => (redrawn = true) });
      const { event, settled } = request();
      await answerAtlasRefresh(event);
      assert.equal(settled().error.message, message);
      assert.equal(redrawn, false);
    });
  }
});
