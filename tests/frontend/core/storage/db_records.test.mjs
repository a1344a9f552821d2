// Record operations of the local database: what each one forces, defaults, filters and counts,
// and batches that abort whole.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { deleteDatabase, readAll } from "../../helpers/indexeddb.mjs";
import { DB_NAME } from "../../../../frontend/js/core/config.js";
import * as db from "../../../../frontend/js/core/storage/db.js";
import { seed, withFailingPut } from "../../helpers/local_records.mjs";

async function all(storeName) {
  return readAll(await db.openDatabase(), storeName);
}

const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

beforeEach(() => deleteDatabase(DB_NAME));

describe("sales and sale items", () => {
  beforeEach(() =>
    seed("sales", [
      { id: "s1", kioscoId: "K", userId: "u1", synced: false },
      { id: "s2", kioscoId: "K", userId: "u2" },
      { id: "s3", kioscoId: "K", userId: "u1", synced: true },
      { id: "s4", kioscoId: 7, userId: 9 },
    ]),
  );

  test("reads by business compare as text and filter unsynced sales", async () => {
    assert.deepEqual((await db.getSalesByKiosco(" K ")).map((sale) => sale.id).sort(), ["s1", "s2", "s3"]);
    assert.deepEqual((await db.getSalesByKiosco(7)).map((sale) => sale.id), ["s4"]);
    assert.deepEqual((await db.getUnsyncedSalesByKiosco("K")).map((sale) => sale.id).sort(), ["s1", "s2"]);
    assert.deepEqual((await db.getUnsyncedSalesByKioscoAndUser("K", "u1")).map((sale) => sale.id), ["s1"]);
    assert.deepEqual((await db.getUnsyncedSalesByKioscoAndUser("7", 9)).map((sale) => sale.id), ["s4"]);
  });

  test("marking as synced stamps one time for the batch and counts existing sales", async () => {
    assert.equal(await db.markSalesAsSyncedByIds(["nope", "other"]), 0);
    assert.equal(await db.markSalesAsSyncedByIds([]), 0);
    assert.equal(await db.markSalesAsSyncedByIds(["s1", " s2", "s1", "zzz"]), 2);
    const sales = (await all("sales")).filter((sale) => ["s1", "s2"].includes(sale.id));
    assert.ok(sales.every((sale) => sale.synced === true && sale.backups === true && ISO.test(sale.syncedAt)));
    assert.equal(sales[0].syncedAt, sales[1].syncedAt);
  });

  test("a failing batch leaves nothing of it", async () => {
    await withFailingPut(
      (value) => value?.id === "s2",
      () => assert.rejects(db.markSalesAsSyncedByIds(["s1", "s2"]), { message: "Fallo de escritura simulado" }),
    );
    assert.equal((await all("sales")).find((sale) => sale.id === "s1").synced, false);
  });

  test("deleting sales removes their items, counting only sales that existed", async () => {
    await seed("saleItems", [
      { id: "i1", saleId: "s1" },
      { id: "i2", saleId: "s1" },
      { id: "i3", saleId: "s2" },
      { id: "i4", saleId: "gone" },
    ]);
    assert.deepEqual((await db.getSaleItemsBySaleId(" s1 ")).map((item) => item.id), ["i1", "i2"]);
    assert.deepEqual(await db.getSaleItemsBySaleId(""), []);
    assert.equal(await db.deleteSalesAndItemsBySaleIds(["s1", "gone"]), 1);
    assert.deepEqual((await all("saleItems")).map((item) => item.id), ["i3"]);
    assert.deepEqual((await all("sales")).map((sale) => sale.id).sort(), ["s2", "s3", "s4"]);
  });
});

describe("cash closures and movements", () => {
  test("closures by business and inclusive date range; deletion", async () => {
    await db.putCashClosure({ id: "c1", kioscoId: "K", createdAt: "2024-03-01T00:00:00.000Z", closureKey: "k1" });
    await db.putCashClosure({ id: "c2", kioscoId: "K", createdAt: "2024-03-31T23:59:59.999Z", closureKey: "k2" });
    await db.putCashClosure({ id: "c3", kioscoId: "K", createdAt: "2024-04-01T00:00:00.000Z", closureKey: "k3" });
    await db.putCashClosure({ id: "c4", kioscoId: "Q", createdAt: "2024-03-15T00:00:00.000Z", closureKey: "k4" });
    const march = await db.getCashClosuresByKioscoAndDateRange("K", "2024-03-01T00:00:00.000Z", "2024-03-31T23:59:59.999Z");
    assert.deepEqual(march.map((closure) => closure.id), ["c1", "c2"]);
    // Bounds are trimmed; a blank or inverted range is an empty answer, not a database error.
    const padded = await db.getCashClosuresByKioscoAndDateRange(" K ", " 2024-03-01T00:00:00.000Z ", "2024-03-31T23:59:59.999Z ");
    assert.deepEqual(padded.map((closure) => closure.id), ["c1", "c2"]);
    for (const [start, end] of [["", "2024-03-31"], ["2024-03-01", undefined], ["2024-04-01", "2024-03-01"]]) {
      assert.deepEqual(await db.getCashClosuresByKioscoAndDateRange("K", start, end), [], `${start} .. ${end}`);
    }
    await assert.rejects(db.putCashClosure({ id: "c5", closureKey: "k1" }), (error) => error.name === "ConstraintError");
    await db.deleteCashClosureById("");
    await db.deleteCashClosureById(" c1 ");
    assert.equal((await all("cashClosures")).length, 3);
  });

  test("a movement is normalized before it is stored", async () => {
    await assert.rejects(db.putCashMovement({ id: " " }), { message: "Movimiento de caja local invalido." });
    const stored = await db.putCashMovement({
      id: " m1 ",
      tenantId: " t1 ",
      scopeKey: " owner ",
      sourceId: 5,
      descripcion: " Retiro ",
      userId: "u1",
      username: " Ana ",
      role: " EMPLEADOR ",
      sourceType: "Shift",
      tipo: " RETIRO ",
      monto: "150.5",
      extra: "kept",
    });
    assert.deepEqual({ ...stored, createdAt: "?" }, {
      id: "m1",
      tenantId: "t1",
      scopeKey: "owner",
      sourceId: "5",
      descripcion: "Retiro",
      closureId: "",
      usuarioUid: "u1",
      usuarioNombre: "Ana",
      role: "empleador",
      sourceType: "shift",
      tipo: "retiro",
      monto: 150.5,
      synced: true,
      extra: "kept",
      userId: "u1",
      username: " Ana ",
      createdAt: "?",
    });
    assert.match(stored.createdAt, ISO);
    const second = await db.putCashMovement({ id: "m2", tenantId: "t1", usuarioUid: "x", synced: false, createdAt: "2024-01-01T00:00:00.000Z" });
    assert.equal(second.synced, false);
    assert.equal(second.monto, 0);
    assert.equal(second.usuarioUid, "x");
  });

  test("movements by tenant in ascending time; closing a batch", async () => {
    await db.putCashMovement({ id: "m2", tenantId: "t1", createdAt: "2024-01-02T00:00:00.000Z" });
    await db.putCashMovement({ id: "m1", tenantId: "t1", createdAt: "2024-01-01T00:00:00.000Z" });
    await db.putCashMovement({ id: "m3", tenantId: "t2", createdAt: "2024-01-01T00:00:00.000Z" });
    assert.deepEqual((await db.listCashMovementsByTenant("t1")).map((movement) => movement.id), ["m1", "m2"]);
    assert.equal(await db.markCashMovementsClosedByIds(["m1", "m3", "x"], { closureId: " cl-1 " }), 2);
    assert.equal(await db.markCashMovementsClosedByIds(["m2"]), 1);
    const movements = Object.fromEntries((await all("cashMovements")).map((movement) => [movement.id, movement]));
    assert.equal(movements.m1.closureId, "cl-1");
    assert.match(movements.m1.updatedAt, ISO);
    assert.equal(movements.m2.closureId, "");
  });
});

describe("custom sales", () => {
  test("required tenant and ticket; forced fields and defaults", async () => {
    await assert.rejects(db.putCustomSale({ ticketId: "T1" }), { message: "Venta custom local invalida: tenantId requerido." });
    await assert.rejects(db.putCustomSale({ kioscoId: "K" }), { message: "Venta custom local invalida: ticketId requerido." });
    const stored = await db.putCustomSale({
      kioscoId: "K",
      tenantId: "K",
      ticketId: "T1",
      estado: " CONFIRMED ",
      total: "250",
      linkedStockSaleId: " s1 ",
      cajaCerradaCustom: "true",
      items: [{ cantidad: 2.7 }, null, { quantity: 1 }, { cantidad: -3 }],
    });
    assert.match(stored.id, /^[0-9a-f-]{36}$/);
    assert.equal(stored.idVentaCustom, stored.id);
    assert.equal(stored.estado, "confirmed");
    assert.equal(stored.total, 250);
    assert.equal(stored.pagoEfectivo, 0);
    assert.equal(stored.linkedStockSaleId, "s1");
    assert.equal(stored.cajaCerradaCustom, false);
    assert.equal(stored.synced, true);
    assert.equal(stored.items.length, 3);
    assert.equal(stored.itemsCount, 3);
    assert.match(stored.createdAt, ISO);
    assert.equal(stored.createdAt, stored.updatedAt);
    assert.equal((await db.putCustomSale({ tenantId: "K", ticketId: "T2", idVentaCustom: "v2" })).id, "v2");
  });

  test("an update without items keeps the stored items and their count", async () => {
    await db.putCustomSale({ id: "c1", tenantId: "K", ticketId: "T1", items: [{ cantidad: 2 }, { cantidad: 1 }], note: "first" });
    const updated = await db.putCustomSale({ id: "c1", tenantId: "K", ticketId: "T1", items: [], synced: false });
    assert.equal(updated.items.length, 2);
    assert.equal(updated.itemsCount, 3);
    assert.equal(updated.note, "first");
    assert.equal(updated.synced, false);
    assert.equal((await db.putCustomSale({ id: "c1", tenantId: "K", ticketId: "T1", itemsCount: 9 })).itemsCount, 9);
  });

  test("one ticket per tenant", async () => {
    await db.putCustomSale({ id: "c1", tenantId: "K", ticketId: "T1" });
    await assert.rejects(db.putCustomSale({ id: "c2", tenantId: "K", ticketId: "T1" }), (error) => error.name === "ConstraintError");
  });

  test("reads by tenant, date range and open state", async () => {
    await seed("customSales", [
      { id: "a", tenantId: "K", ticketId: "1", createdAt: "2024-05-02T00:00:00.000Z" },
      { id: "b", tenantId: "K", ticketId: "2", createdAt: "2024-05-01T00:00:00.000Z", estado: "CONFIRMED" },
      { id: "c", tenantId: "K", ticketId: "3", createdAt: "2024-05-03T00:00:00.000Z", cajaCerradaCustom: true },
      { id: "d", tenantId: "K", ticketId: "4", createdAt: "2024-05-04T00:00:00.000Z", estado: "cancelled" },
      { id: "e", kioscoId: "K", ticketId: "5", createdAt: "2024-05-05T00:00:00.000Z" },
      { id: "f", tenantId: "Q", ticketId: "1", createdAt: "2024-05-01T00:00:00.000Z" },
    ]);
    assert.deepEqual((await db.getCustomSalesByKiosco("K")).map((sale) => sale.id), ["b", "a", "c", "d"]);
    assert.deepEqual(
      (await db.getCustomSalesByKioscoAndDateRange("K", "2024-05-02T00:00:00.000Z", "2024-05-03T00:00:00.000Z")).map((sale) => sale.id),
      ["a", "c"],
    );
    assert.deepEqual(await db.getCustomSalesByKioscoAndDateRange("K", "", "2024-05-03"), []);
    assert.deepEqual(await db.getCustomSalesByKioscoAndDateRange("K", "2024-05-03", "2024-05-01"), []);
    assert.deepEqual(
      (await db.getCustomSalesByKioscoAndDateRange("K", " 2024-05-02T00:00:00.000Z ", " 2024-05-03T00:00:00.000Z ")).map((sale) => sale.id),
      ["a", "c"],
    );
    assert.deepEqual((await db.getOpenCustomSalesByKiosco("K")).map((sale) => sale.id).sort(), ["a", "b", "e"]);
  });

  test("deleting and assigning a custom cash box in batches", async () => {
    await seed("customSales", [
      { id: "a", tenantId: "K", ticketId: "1" },
      { id: "b", tenantId: "K", ticketId: "2" },
    ]);
    assert.equal(await db.assignCustomCashboxToSalesByIds(["a", "b", "x"], " box-1 "), 2);
    let sales = await all("customSales");
    assert.ok(sales.every((sale) => sale.cajaCerradaCustom === true && sale.cajaCustomId === "box-1" && ISO.test(sale.cashClosedAt)));
    assert.equal(sales[0].cashClosedAt, sales[0].updatedAt);
    assert.equal(await db.assignCustomCashboxToSalesByIds(["a"], ""), 1);
    sales = await all("customSales");
    assert.equal(sales[0].cajaCerradaCustom, false);
    assert.equal(sales[0].cajaCustomId, null);
    assert.equal(await db.deleteCustomSalesByIds(["a", "zzz", "a"]), 1);
    assert.deepEqual((await all("customSales")).map((sale) => sale.id), ["b"]);
  });

  test("a failing delete batch leaves every record", async () => {
    await seed("customSales", [
      { id: "a", tenantId: "K", ticketId: "1" },
      { id: "b", tenantId: "K", ticketId: "2" },
    ]);
    const proto = globalThis.IDBObjectStore.prototype;
    const realDelete = proto.delete;
    proto.delete = function del(key) {
      if (key === "b") {
        throw new DOMException("Fallo de borrado simulado", "UnknownError");
      }
      return realDelete.call(this, key);
    };
    try {
      await assert.rejects(db.deleteCustomSalesByIds(["a", "b"]), { message: "Fallo de borrado simulado" });
    } finally {
      proto.delete = realDelete;
    }
    assert.equal((await all("customSales")).length, 2);
  });
});

describe("pending custom sales", () => {
  test("required fields, forced fields and defaults", async () => {
    await assert.rejects(db.putCustomSalePending({ ticketId: "T" }), { message: "Pendiente custom invalido: tenantId requerido." });
    await assert.rejects(db.putCustomSalePending({ tenantId: "K" }), { message: "Pendiente custom invalido: ticketId requerido." });
    const stored = await db.putCustomSalePending({
      tenantId: "K",
      ticketId: "T1",
      retryCount: -2.5,
      lastErrorMessage: " sin red ",
      lastErrorCode: " unavailable ",
      total: 100,
      pagoEfectivo: "60",
      pagoVirtualCustom: 40,
    });
    assert.match(stored.id, /^[0-9a-f-]{36}$/);
    assert.equal(stored.estado, "pending_retry");
    assert.equal(stored.retryCount, 0);
    assert.equal(stored.errorMessage, "sin red");
    assert.equal(stored.lastErrorCode, "unavailable");
    assert.equal(stored.lastRetryAt, "");
    assert.equal(stored.nextRetryAt, 0);
    assert.equal(stored.updatedAt, stored.createdAt);
    assert.equal(stored.totalCustom, 100);
    assert.equal(stored.pagoEfectivoCustom, 60);
    assert.equal(stored.pagoVirtualCustom, 40);
    assert.equal(stored.linkedStockSaleId, "");
    assert.deepEqual(await db.getCustomSalePendingByTenantTicket(" K ", "T1"), stored);
    assert.equal(await db.getCustomSalePendingByTenantTicket("K", ""), null);
  });

  test("the retry count gives up after the limit", async () => {
    await db.putCustomSalePending({ id: "p1", tenantId: "K", ticketId: "T1" });
    const states = [];
    for (let failure = 1; failure <= 6; failure += 1) {
      const record = await db.incrementPendingCustomRetry("p1", { errorMessage: ` fallo ${failure} `, errorCode: "x", nextRetryAt: 1000.9 });
      states.push([record.retryCount, record.estado, record.nextRetryAt]);
    }
    assert.deepEqual(states, [
      [1, "pending_retry", 1000],
      [2, "pending_retry", 1000],
      [3, "pending_retry", 1000],
      [4, "pending_retry", 1000],
      [5, "pending_retry", 1000],
      [6, "failed_permanently", 0],
    ]);
    const last = await db.getCustomSalePendingByTenantTicket("K", "T1");
    assert.equal(last.errorMessage, "fallo 6");
    assert.equal(last.lastErrorCode, "x");
    assert.match(last.lastRetryAt, ISO);
    assert.equal(await db.incrementPendingCustomRetry("missing"), null);

    await db.putCustomSalePending({ id: "p2", tenantId: "K", ticketId: "T2", retryCount: 4 });
    assert.equal((await db.incrementPendingCustomRetry("p2", { maxRetryCount: 0 })).estado, "pending_retry");
    assert.equal((await db.incrementPendingCustomRetry("p2", { maxRetryCount: 0 })).estado, "failed_permanently");
    await db.putCustomSalePending({ id: "p3", tenantId: "K", ticketId: "T3" });
    assert.equal((await db.incrementPendingCustomRetry("p3", { maxRetryCount: 0.5 })).estado, "pending_retry");
    assert.equal((await db.incrementPendingCustomRetry("p3", { maxRetryCount: 0.5 })).estado, "failed_permanently");
  });

  test("listing filters by status and terminal state, newest first, within the limit", async () => {
    const rows = [];
    const states = ["pending_retry", "confirmed", "failed_permanently", "PENDING_RETRY", "cancelled", "manual_recovery_required"];
    for (let i = 0; i < 305; i += 1) {
      rows.push({ id: `r${i}`, tenantId: "K", ticketId: `T${i}`, estado: states[i % states.length], createdAt: new Date(Date.UTC(2024, 0, 1, 0, 0, i)).toISOString() });
    }
    rows.push({ id: "other", tenantId: "Q", ticketId: "T0", estado: "pending_retry", createdAt: "2024-01-01T00:00:00.000Z" });
    await seed("customSalesPending", rows);
    const everything = await db.listPendingCustomSales("K");
    assert.equal(everything.length, 300);
    assert.equal(everything[0].id, "r304");
    assert.equal((await db.listPendingCustomSales("K", { limit: 0 })).length, 300);
    assert.equal((await db.listPendingCustomSales("K", { limit: 0.5 })).length, 1);
    assert.equal((await db.listPendingCustomSales("K", { limit: 7.9 })).length, 7);
    const open = await db.listPendingCustomSales("K", { includeTerminal: false, limit: 1000 });
    assert.ok(open.every((record) => record.estado.toLowerCase() === "pending_retry"));
    assert.equal(open.length, 102);
    const chosen = await db.listPendingCustomSales("K", { statuses: [" Cancelled "], limit: 1000 });
    assert.equal(chosen.length, 51);
    assert.deepEqual(await db.listPendingCustomSales("K", { statuses: ["confirmed"], includeTerminal: false }), []);
  });

  test("confirming by ticket clears the error and links the custom sale", async () => {
    assert.equal(await db.markCustomSalePendingConfirmedByTicketId("K", "none"), null);
    await db.putCustomSalePending({ id: "p1", tenantId: "K", ticketId: "T1", errorMessage: "boom", lastErrorCode: "x", nextRetryAt: 50, linkedCustomSaleId: "old" });
    const confirmed = await db.markCustomSalePendingConfirmedByTicketId("K", "T1", { syncedAt: "2024-02-02T00:00:00.000Z", idVentaCustom: "v9" });
    assert.equal(confirmed.estado, "confirmed");
    assert.equal(confirmed.errorMessage, "");
    assert.equal(confirmed.lastErrorCode, "");
    assert.equal(confirmed.nextRetryAt, 0);
    assert.equal(confirmed.syncedAt, "2024-02-02T00:00:00.000Z");
    assert.equal(confirmed.linkedCustomSaleId, "v9");
    const again = await db.markCustomSalePendingConfirmedByTicketId("K", "T1");
    assert.equal(again.linkedCustomSaleId, "v9");
    assert.match(again.syncedAt, ISO);
    await db.deleteCustomSalePendingById(" p1 ");
    assert.deepEqual(await all("customSalesPending"), []);
  });
});

describe("custom closures, normalized catalogue and metrics", () => {
  test("custom closures", async () => {
    await assert.rejects(db.putCustomClosure({}), { message: "Cierre custom local invalido: tenantId requerido." });
    const closure = await db.putCustomClosure({ kioscoId: "K", idCajaCustom: " box ", dateKey: " 2024-01-01 ", totalCustom: "10.5", salesCountCustom: 2.9, itemsCountCustom: -1 });
    assert.equal(closure.id, "box");
    assert.equal(closure.idCajaCustom, "box");
    assert.equal(closure.dateKey, "2024-01-01");
    assert.equal(closure.totalCustom, 10.5);
    assert.equal(closure.totalCustomEfectivo, 0);
    assert.equal(closure.salesCountCustom, 2);
    assert.equal(closure.itemsCountCustom, 0);
    assert.match(closure.createdAt, ISO);
  });

  test("the normalized catalogue holds one business type at a time", async () => {
    await assert.rejects(db.replaceNormalizedProductsForType([], { tipo: " " }), { message: "Tipo obligatorio para reemplazar productos normalizados." });
    await db.replaceNormalizedProductsForType([{ codigoBarras: "old", nombre: "Viejo", categoria: "X" }], { tipo: "almacen" });
    const result = await db.replaceNormalizedProductsForType(
      [
        { codigoBarras: " 1 ", nombre: " Agua ", categoria: "Bebidas", extra: "dropped" },
        { codigoBarras: "2", nombre: "Sin categoria" },
        { codigoBarras: "1", nombre: "Agua 2L", categoria: "Bebidas" },
        "junk",
      ],
      { tipo: " KIOSCO ", versionLocal: 3.7, syncedAt: 5, coleccionActual: " v2 " },
    );
    assert.deepEqual(result, {
      replacedCount: 1,
      meta: { tipo: "kiosco", versionLocal: 3, totalProductos: 1, syncedAt: 5, coleccionActual: "v2" },
    });
    assert.deepEqual(await all("productosNormalizados"), [{ codigoBarras: "1", nombre: "Agua 2L", categoria: "Bebidas" }]);
    assert.deepEqual(await db.getNormalizedProductByBarcode(" 1 "), { codigoBarras: "1", nombre: "Agua 2L", categoria: "Bebidas" });
    assert.equal((await db.getNormalizedProductsMetaByType(" Kiosco ")).versionLocal, 3);
    assert.equal((await db.getNormalizedProductsMetaByType("almacen")).tipo, "almacen");
  });

  test("metric snapshots keyed by tenant and period", async () => {
    await assert.rejects(db.putMetricCache({ tenantId: "t", periodType: "week" }), { message: "Metrica local invalida." });
    const stored = await db.putMetricCache({ tenantId: " t ", periodType: " WEEK ", periodKey: "2024-W01", periodStartIso: "2024-01-01T03:00:00.000Z", total: 5 });
    assert.equal(stored.id, "t::week::2024-W01");
    assert.equal(stored.periodType, "week");
    assert.equal(stored.periodStartMs, Date.UTC(2024, 0, 1, 3));
    assert.equal(typeof stored.savedAt, "number");
    assert.equal((await db.putMetricCache({ tenantId: "t", periodType: "month", periodKey: "2024-01", periodStartMs: 7 })).periodStartMs, 7);
    assert.equal((await db.putMetricCache({ tenantId: "t", periodType: "month", periodKey: "2024-02", periodStartIso: "nope" })).periodStartMs, 0);
    assert.equal((await db.getMetricCacheByTenantPeriod("t", "Week", "2024-W01")).total, 5);
    assert.equal(await db.getMetricCacheByTenantPeriod("t", "", "2024-W01"), null);
    await assert.rejects(
      db.runLocalWriteTransaction(["metrics"], (tx) => {
        tx.objectStore("metrics").put({ id: "dup", tenantId: "t", periodType: "week", periodKey: "2024-W01" });
      }),
      (error) => error.name === "ConstraintError",
    );
  });
});
