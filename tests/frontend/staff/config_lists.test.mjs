// The traceability window (indexed query or bounded scan) against the FAKE Firestore, and the
// pure rules of the configuration lists: the window note, the deleted-product filters, the
// audit rows and the product activity texts.

import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { firestoreDb } from "../../../frontend/config.js";
import * as sdk from "https://www.gstatic.com/firebasejs/10.13.2/firebase-firestore.js";
import {
  loadTraceabilityVisibleWindow,
  resolveTraceabilityFrontendReadiness,
} from "../../../frontend/js/panel/traceability_visibility.js";
import {
  buildAuditRows,
  buildProductActivityRow,
  describeProductActivity,
  filterDeletedProducts,
  resolveConfigSectionKey,
  traceabilityWindowNote,
} from "../../../frontend/js/config/panel_config.js";

const READY = {
  state: "complete",
  backfillVersion: "traceability_visible_v1",
  writerVersionReady: true,
  verifiedMissingVisibleCount: 0,
  invalidTypeCount: 0,
  missingDeletedAtCount: 0,
  invalidDeletedAtCount: 0,
  indexReadyVersion: "traceability_visible_deleted_at_v1",
  visibleQueryEnabled: true,
};
const API = { getDocs: sdk.getDocs, query: sdk.query, where: sdk.where, orderBy: sdk.orderBy, limit: sdk.limit, startAfter: sdk.startAfter };
const base = () => sdk.collection(firestoreDb, "tenants", "t1", "productos_eliminados");

function seed(count, visibleAt = () => true) {
  for (let i = 0; i < count; i += 1) {
    fakeCloud.firestore.set(`tenants/t1/productos_eliminados/p${String(i).padStart(4, "0")}`, {
      nombre: `P${i}`,
      deletedAt: { __timestampMs: 1_700_000_000_000 + i * 1000 },
      visible: visibleAt(i),
    });
  }
}

beforeEach(() => fakeCloud.reset());

test("readiness lists every unmet condition in its order", () => {
  assert.deepEqual(resolveTraceabilityFrontendReadiness(READY), { ready: true, reasons: [] });
  assert.deepEqual(resolveTraceabilityFrontendReadiness(undefined).reasons, [
    "migration_not_complete",
    "backfill_version_mismatch",
    "writer_not_ready",
    "visible_missing",
    "visible_invalid_type",
    "deleted_at_missing",
    "deleted_at_invalid",
    "index_not_ready",
    "visible_query_disabled",
  ]);
  assert.deepEqual(resolveTraceabilityFrontendReadiness({ ...READY, invalidTypeCount: "0" }).reasons, ["visible_invalid_type"]);
});

test("ready: one indexed query of the 20 newest visible; a failing index falls back to the scan with its code", async () => {
  seed(30, (i) => i % 2 === 0);
  const result = await loadTraceabilityVisibleWindow({ baseRef: base(), metadata: READY, firestoreApi: API });
  assert.equal(result.mode, "indexed_visible_query");
  assert.equal(result.rows.length, 15);
  assert.equal(result.rows[0].id, "p0028");
  assert.equal(result.degraded, false);

  fakeCloud.firestore.failNext("query", "tenants/t1/productos_eliminados", { code: "failed-precondition", message: "index" });
  const fallback = await loadTraceabilityVisibleWindow({ baseRef: base(), metadata: READY, firestoreApi: API });
  assert.equal(fallback.mode, "compatibility_scan");
  assert.equal(fallback.fallbackReason, "failed-precondition");
  assert.equal(fallback.rows.length, 15);
});

test("scan: stops at 20 rows, is degraded only when 1000 scanned without 20 and not exhausted", async () => {
  const cases = [
    // [documents, visible rule, rows, degraded, scanned]
    [30, () => false, 0, false, 30],
    [1200, (i) => i >= 1195, 5, true, 1000],
    // A full last page cannot tell that nothing follows: 1000 scanned counts as the limit.
    [1000, (i) => i < 5, 5, true, 1000],
    [60, () => true, 20, false, 60],
  ];
  for (const [count, rule, rows, degraded, scanned] of cases) {
    fakeCloud.reset();
    seed(count, rule);
    const result = await loadTraceabilityVisibleWindow({ baseRef: base(), metadata: {}, firestoreApi: API });
    assert.equal(result.rows.length, rows, `${count} documents`);
    assert.equal(result.degraded, degraded, `${count} documents`);
    assert.equal(result.scannedCount, scanned, `${count} documents`);
    assert.equal(result.fallbackReason, "migration_not_complete");
  }
  await assert.rejects(
    () => loadTraceabilityVisibleWindow({ baseRef: base(), metadata: {}, firestoreApi: { ...API, startAfter: undefined } }),
    { message: "Falta firestoreApi.startAfter." },
  );
});

test("window note, section aliases and the deleted-product filters", () => {
  assert.match(traceabilityWindowNote({ degraded: true, mode: "compatibility_scan" }).text, /se alcanzo el limite de revision/);
  assert.equal(traceabilityWindowNote({ mode: "indexed_visible_query" }).text, "Mostrando y filtrando los ultimos 20 registros visibles.");
  assert.equal(traceabilityWindowNote({ mode: "compatibility_scan" }).degraded, false);
  for (const [given, key] of [
    [" Impresora ", "printer"],
    ["actualizacion", "updates"],
    ["trasabilidad", "traceability"],
    ["actividad productos", "product_activity"],
    ["sincronizacion-custom", "sync"],
    ["audits", "audits"],
    ["cualquiera", "general"],
  ]) {
    assert.equal(resolveConfigSectionKey(given), key);
  }
  const rows = [
    { id: "a", nombre: "Yerba", codigo: "779", deletedByName: "Lucia", deletedAt: new Date(2026, 2, 1, 10).getTime() },
    { id: "b", name: "Alfajor", barcode: "123", deletedByUid: "u9", restoreStatus: "restored", deletedAt: new Date(2026, 2, 5, 23, 30).getTime() },
    { id: "c", nombre: "Sin fecha" },
  ];
  const ids = (filters) => filterDeletedProducts(rows, filters).map((row) => row.id);
  assert.deepEqual(ids({ status: "deleted" }), ["a", "c"]);
  assert.deepEqual(ids({ status: "restored" }), ["b"]);
  assert.deepEqual(ids({ queryText: "U9" }), ["b"]);
  assert.deepEqual(ids({ from: new Date(2026, 2, 5), to: new Date(2026, 2, 5, 23, 59, 59, 999) }), ["b"]);
  assert.deepEqual(ids({ from: new Date(2026, 2, 6), to: new Date(2026, 2, 1, 23, 59, 59, 999) }), [], "from after to");
});

test("audit rows: merged newest first, field fallbacks, sale totals with a point", () => {
  const rows = buildAuditRows(
    [{ createdAt: "2026-03-01T12:00:00Z", total: 10, empleadoUid: "u1" }],
    [{ createdAt: "2026-03-02T12:00:00Z", empleadoNombre: "Ana", tipo: "cierre_forzado", source: "caja" }, { createdAt: "x" }],
  );
  assert.deepEqual(rows[0].slice(1), ["Ana", "-", "cierre_forzado", "caja"]);
  assert.deepEqual(rows[1].slice(1), ["u1", "$10.00", "revision_manual", "-"]);
  assert.deepEqual(rows[2], ["-", "-", "-", "evento_auditoria", "-"]);
});

test("product activity texts", () => {
  const cases = [
    [{ action: "create", afterStock: 12.9 }, "Stock inicial: 12."],
    [{ action: "create" }, "Producto creado."],
    [{ action: "delete", beforeStock: 4 }, "Stock al eliminar: 4."],
    [{ action: "delete" }, "Producto eliminado del stock."],
    [{ action: "stock_reduction", detail: "Texto del servidor" }, "Texto del servidor"],
    [{ action: "stock_reduction", currentStock: 2, attemptedStock: -1 }, "\u26A0 Intento bloqueado: stock actual 2, intento -1."],
    [{ action: "stock_reduction", currentStock: 2 }, "\u26A0 Intento bloqueado de reduccion de stock."],
    [{ action: "update", beforeStock: 3, afterStock: 5 }, "Stock: 3 -> 5."],
    [{ action: "update", beforeStock: 3, afterStock: 3, changedFields: ["precio", "nombre"] }, "Campos editados: precio, nombre."],
    [{ action: "otro" }, "Producto actualizado."],
  ];
  for (const [row, expected] of cases) {
    assert.equal(describeProductActivity(row), expected, JSON.stringify(row));
  }
  assert.deepEqual(buildProductActivityRow({ action: "x", actorEmail: "a@b.c", beforeName: "Te", codigo: "9" }).slice(1, 4), [
    "a@b.c",
    "Evento",
    "Te (9)",
  ]);
  assert.equal(buildProductActivityRow({})[3], "Producto (-)");
});
