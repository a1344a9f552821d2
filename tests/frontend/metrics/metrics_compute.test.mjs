// The figures of a metric snapshot from closure rows: what each closure contributes (recorded
// totals against its items), the averages per closure, the product rankings and their ties,
// the promotion ranking and the stock alerts.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";

let page;
let metrics;
let promotionMetrics;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  metrics = await import("../../../frontend/js/metrics/metrics.js");
  promotionMetrics = await import("../../../frontend/js/promotions/promotion_metrics.js");
});
after(() => page.uninstall());

const march = () => metrics.buildMetricPeriod("mensual", "2026-03");
const snapshotOf = (closures, extra = {}) =>
  metrics.computeMetricSnapshot({ tenantId: "t1", period: march(), rows: closures.map(metrics.buildMetricClosureRow), ...extra });

const yerbaLine = { idProducto: "779001", productId: "p1", cantidadVendido: 1, ingresoTotal: 100, costoTotal: 60, gananciaAportada: 40 };

test("a closure's sales, profit and units: recorded figures against its items", () => {
  const cases = [
    // [what, closure, totalAmount, profitAmount, itemsCount]
    ["total 0 with items worth 150 counts 150", { totalAmount: 0, productosIncluidos: [{ idProducto: "a", cantidadVendido: 3, ingresoTotal: 150, costoTotal: 90 }] }, 150, 60, 3],
    ["recorded profit 80 kept when the items yield 0", { totalAmount: 200, profitAmount: 80, productosIncluidos: [{ idProducto: "a", cantidad: 2, precioVenta: 50, precioCompra: 50 }] }, 200, 80, 2],
    ["items yielding 60 replace any recorded profit", { totalAmount: 200, GanaciaRealCaja: 999, productosIncluidos: [{ productId: "a", quantity: 2, unitPrice: 50, unitProviderCost: 20 }] }, 200, 60, 2],
    ["a null field reads 0 and ends the search", { totalAmount: null, totalCaja: 500, productosIncluidos: [] }, 0, 0, 0],
    ["a text that is not a number is skipped", { totalAmount: "x", totalCaja: "120.5", gananciaReal: "30" }, 120.5, 30, 0],
    ["saldoFinal, the last of the totals", { saldoFinal: 70, profit: 1.005 }, 70, 1, 0],
    ["recorded item count wins over the items", { totalAmount: 10, cantidadItems: 7, productosIncluidos: [{ idProducto: "a", cantidadVendido: 2, ingresoTotal: 10 }] }, 10, 10, 7],
    // Credit collected beside product sales: the lines' profit plus the collections' profit.
    ["items' profit plus the collections' kept apart", { totalAmount: 350, profitAmount: 999, fiadoPaymentsCount: 1, fiadoPaymentsProfit: 100, productosIncluidos: [yerbaLine] }, 350, 140, 1],
    ["an older closure that took collections keeps them from its recorded profit", { totalAmount: 350, profitAmount: 140, fiadoPaymentsCount: 1, productosIncluidos: [yerbaLine] }, 350, 140, 1],
    ["a closure without collections counts its items' profit", { totalAmount: 350, profitAmount: 140, fiadoPaymentsCount: 0, productosIncluidos: [yerbaLine] }, 350, 40, 1],
  ];
  for (const [what, closure, total, profit, items] of cases) {
    const row = metrics.buildMetricClosureRow({ createdAt: "2026-03-10T15:00:00.000Z", ...closure });
    assert.deepEqual([row.totalAmount, row.profitAmount, row.itemsCount], [total, profit, items], what);
  }
});

test("an item's fields from its many spellings; items without quantity dropped; ids and names fall back", () => {
  const items = metrics.normalizeClosureMetricItems({
    productosIncluidos: [
      { barcode: " 779 ", nombreProducto: "Yerba", qty: "2", precio: 0, subtotalVenta: 300, costoProveedor: 100 },
      { name: "Sin codigo", cantidadVendida: 1, salePrice: 10 },
      { cantidad: 1, precioUnitario: 5 },
      { idProducto: "gone", cantidadVendido: 0, ingresoTotal: 100 },
      { idProducto: "neg", cantidadVendido: -1 },
      { idProducto: "x", nombre: "", cantidadVendido: 1.005, precioVenta: 10, gananciaAportada: 4 },
    ],
  });
  assert.deepEqual(items, [
    { idProducto: "779", nombre: "Yerba", cantidadVendido: 2, precioVenta: 150, precioCompra: 100, ingresoTotal: 300, costoTotal: 200, gananciaAportada: 100 },
    { idProducto: "Sin codigo", nombre: "Sin codigo", cantidadVendido: 1, precioVenta: 10, precioCompra: 0, ingresoTotal: 10, costoTotal: 0, gananciaAportada: 10 },
    { idProducto: "item-3", nombre: "item-3", cantidadVendido: 1, precioVenta: 5, precioCompra: 0, ingresoTotal: 5, costoTotal: 0, gananciaAportada: 5 },
    { idProducto: "x", nombre: "x", cantidadVendido: 1, precioVenta: 10, precioCompra: 0, ingresoTotal: 10, costoTotal: 0, gananciaAportada: 4 },
  ]);
});

test("a month without closures: no data, zero figures, one chart row of 0 per day, no rankings", () => {
  const snapshot = snapshotOf([]);
  assert.equal(snapshot.hasData, false);
  assert.equal(snapshot.schemaVersion, 7);
  assert.equal(snapshot.id, "t1::mensual::2026-03");
  assert.deepEqual(Object.values(snapshot.kpis), [0, 0, 0, 0, 0, 0, 0, 0, 0]);
  assert.equal(snapshot.charts.ventasPorDia.length, 31);
  assert.ok(snapshot.charts.gananciasPorDia.every((row) => row.value === 0));
  assert.deepEqual([snapshot.ranking, snapshot.performanceRanking, snapshot.promotionRanking], [[], [], []]);
  assert.deepEqual(snapshot.stockAlerts, { threshold: 5, totalProducts: 0, zero: [], low: [] });
});

test("two closures of 100 and 50: average 75 per closure whatever their sales; margin and units; days by dateKey", () => {
  const snapshot = snapshotOf([
    { id: "c1", dateKey: "2026-03-02", createdAt: "2026-03-02T23:00:00.000Z", totalAmount: 100, profitAmount: 30, itemsCount: 4, salesCount: 9 },
    { id: "c2", dateKey: "2026-03-02", createdAt: "2026-03-03T01:00:00.000Z", totalAmount: 50, profitAmount: 15.004, itemsCount: 1, salesCount: 1 },
    { id: "c3", dateKey: "2026-04-01", createdAt: "2026-03-31T12:00:00.000Z", totalAmount: 0.1, profitAmount: 0.2 },
  ]);
  assert.equal(snapshot.hasData, true);
  assert.equal(snapshot.kpis.cantidadCierres, 3);
  assert.equal(snapshot.kpis.ventasTotales, 150.1);
  assert.equal(snapshot.kpis.gananciaTotal, 45.2);
  assert.equal(snapshot.kpis.ticketPromedioCierre, 50.03);
  assert.equal(snapshot.kpis.unidadesVendidas, 5);
  assert.equal(snapshot.kpis.margenPromedio, 30.11);
  assert.equal(snapshot.charts.ventasPorDia.find((row) => row.key === "2026-03-02").value, 150);
  // A closure dated outside the period is in the figures but in no day row.
  assert.equal(snapshot.charts.ventasPorDia.reduce((sum, row) => sum + row.value, 0), 150);

  const two = snapshotOf([
    { id: "a", createdAt: "2026-03-05T12:00:00.000Z", totalAmount: 100, salesCount: 40 },
    { id: "b", createdAt: "2026-03-06T12:00:00.000Z", totalAmount: 50, salesCount: 1 },
  ]);
  assert.equal(two.kpis.ticketPromedioCierre, 75);
});

test("product rankings: one row per product across closures, ties by the other figure, then first appearance; 20 rows", () => {
  const item = (idProducto, cantidadVendido, gananciaAportada) => ({ idProducto, nombre: `Nombre ${idProducto}`, cantidadVendido, ingresoTotal: cantidadVendido * 10, costoTotal: cantidadVendido * 10 - gananciaAportada, gananciaAportada });
  const closures = [
    { id: "c1", createdAt: "2026-03-01T12:00:00.000Z", productosIncluidos: [item("p1", 5, 10), item("tieA", 3, 4), item("tieB", 3, 9), item("first", 2, 5)] },
    { id: "c2", createdAt: "2026-03-02T12:00:00.000Z", productosIncluidos: [item("p1", 5, 10), item("second", 2, 5), item("loss", 1, -6)] },
  ];
  for (let index = 0; index < 25; index += 1) {
    closures[1].productosIncluidos.push(item(`bulk${index}`, 1, 0));
  }
  const { ranking, performanceRanking } = snapshotOf(closures);
  assert.equal(ranking.length, 20);
  assert.equal(performanceRanking.length, 20);
  assert.deepEqual(ranking[0], { productId: "p1", nombre: "p1", nombreCierre: "Nombre p1", cantidadVendida: 10, ingresoTotal: 100, costoTotal: 80, gananciaAportada: 20, porcentajeAporteGanancia: 54.05 });
  assert.deepEqual(ranking.slice(0, 5).map((row) => row.productId), ["p1", "tieB", "tieA", "first", "second"]);
  assert.deepEqual(performanceRanking.slice(0, 5).map((row) => row.productId), ["p1", "tieB", "first", "second", "tieA"]);
  // The share is of the profit of every product (37), the loss included, not of those shown.
  assert.equal(performanceRanking.find((row) => row.productId === "first").porcentajeAporteGanancia, 13.51);
  assert.ok(!performanceRanking.some((row) => row.productId === "loss"));
});

test("shares are 0 when the period's total profit is 0 or less", () => {
  const { ranking } = snapshotOf([{ createdAt: "2026-03-01T12:00:00.000Z", productosIncluidos: [{ idProducto: "a", cantidadVendido: 1, ingresoTotal: 5, costoTotal: 9 }] }]);
  assert.equal(ranking[0].gananciaAportada, -4);
  assert.equal(ranking[0].porcentajeAporteGanancia, 0);
});

test("promotion ranking: grouped by promotion, name of the first line, most sold then most income; figures in the kpis", () => {
  const closures = [
    { promocionesIncluidas: [
      { promoId: "combo", nombre: "Combo <b>", cantidadVendida: 2, ingresoGenerado: 100, costoTotal: 60 },
      { promoId: "2x1", nombre: "Dos por uno", cantidad: 3, ingresoGenerado: 90, costoTotal: 50, gananciaGenerada: 41, descuentoPromocion: 30 },
      { promoId: "", cantidadVendida: 5, ingresoGenerado: 1 },
      { promoId: "nada", cantidadVendida: 0, ingresoGenerado: 1 },
    ] },
    { promocionesIncluidas: [
      { promoId: " combo ", nombre: "Otro nombre", cantidadVendida: 1, ingresoGenerado: "50.004", costoTotal: "x", descuentoGlobalAsignado: 2, ajusteMedioPagoAsignado: -1 },
      { promoId: "tardia", cantidadVendida: 3, ingresoGenerado: 200 },
    ] },
  ];
  const ranking = promotionMetrics.buildPromotionRankingFromClosures(closures);
  // All three sold 3: the income decides.
  assert.deepEqual(ranking.map((row) => [row.promoId, row.nombre, row.cantidadVendida, row.ingresoGenerado]), [
    ["tardia", "tardia", 3, 200],
    ["combo", "Combo <b>", 3, 150],
    ["2x1", "Dos por uno", 3, 90],
  ]);
  const combo = ranking.find((row) => row.promoId === "combo");
  assert.deepEqual(combo, { promoId: "combo", nombre: "Combo <b>", cantidadVendida: 3, ingresoGenerado: 150, costoTotal: 60, gananciaGenerada: 90, descuentoPromocion: 0, descuentoGlobalAsignado: 2, ajusteMedioPagoAsignado: -1 });
  assert.equal(promotionMetrics.buildPromotionRankingFromClosures(closures, { maxRows: 1 }).length, 1);

  const snapshot = snapshotOf(closures.map((closure, index) => ({ ...closure, createdAt: `2026-03-0${index + 1}T12:00:00.000Z` })));
  assert.deepEqual(
    [snapshot.kpis.promocionesVendidas, snapshot.kpis.ingresoPromociones, snapshot.kpis.gananciaPromociones],
    [9, 440, 90 + 41 + 200],
  );
});

test("stock alerts: stock -2 and 0 out of stock by name, 4 low, 5 neither; rows without any text left out", () => {
  const alerts = metrics.buildMetricStockAlerts([
    { id: "p1", nombre: "Zapallo", stock: -2 },
    { id: "p2", name: "arroz", barcode: "779", stock: 0 },
    { id: "p3", nombre: "Leche", codigo: "001", stock: 4.9 },
    { id: "p4", nombre: "Pan", stock: 5 },
    { id: "p5", nombre: "Sal", stock: 1 },
    { stock: 0 },
    { id: "p6", nombre: "Azucar", stock: "x" },
  ]);
  assert.equal(alerts.threshold, 5);
  assert.equal(alerts.totalProducts, 6);
  assert.deepEqual(alerts.zero.map((row) => row.productId), ["p2", "p6", "p1"]);
  assert.deepEqual(alerts.zero[0], { productId: "p2", nombre: "arroz", codigo: "779", stock: 0 });
  assert.deepEqual(alerts.low.map((row) => [row.productId, row.stock]), [["p5", 1], ["p3", 4]]);
});

test("a snapshot read back is normalised: id rebuilt, versions, times and flags", () => {
  const normalised = metrics.normalizeMetricSnapshot(
    { tenantId: " other ", periodType: "MENSUAL", periodKey: "2026-03 ", schemaVersion: "3.7", periodStartIso: "2026-03-01T03:00:00Z", periodEndIso: "nope", hasData: "true", kpis: { ventasTotales: 5 } },
    { tenantId: "t1" },
  );
  assert.equal(normalised.id, "t1::mensual::2026-03");
  assert.equal(normalised.schemaVersion, 3);
  assert.equal(normalised.periodStartIso, "2026-03-01T03:00:00.000Z");
  assert.equal(normalised.periodEndIso, "");
  assert.equal(normalised.periodStartMs, Date.parse("2026-03-01T03:00:00Z"));
  assert.equal(normalised.hasData, false);
  assert.ok(normalised.generatedAt);
  assert.deepEqual(normalised.kpis, { ventasTotales: 5 });
  assert.equal(metrics.normalizeMetricSnapshot({ schemaVersion: -1, periodType: "anual" }).schemaVersion, 0);
  assert.equal(metrics.normalizeMetricSnapshot({ periodType: "anual" }).periodType, "");
});

test("a closure's sales leave out its start cash and put back its withdrawals", () => {
  // $6,800 of sales with $10,000 of start cash and a $1,550 withdrawal: the closure's total is
  // 15,250; its sales 6,800 and, at a profit of 3,400, a margin of 50 %.
  const day = { id: "c1", dateKey: "2026-03-02", createdAt: "2026-03-02T23:00:00.000Z", totalAmount: 15250, inicioCaja: 10000, retirosCaja: 1550, profitAmount: 3400 };
  const cases = [
    // [what, closures, ventasTotales, ticketPromedioCierre, margenPromedio, sales of 2026-03-02]
    ["start cash and a withdrawal", [day], 6800, 6800, 50, 6800],
    ["missing fields read as 0", [{ ...day, inicioCaja: undefined, retirosCaja: undefined, totalAmount: 6800 }], 6800, 6800, 50, 6800],
    ["a null start cash reads as 0", [{ ...day, inicioCaja: null, retirosCaja: 0, totalAmount: 6800 }], 6800, 6800, 50, 6800],
    ["cents stay whole", [{ ...day, totalAmount: 10000.3, inicioCaja: 10000.1, retirosCaja: 0.01, profitAmount: 0.1 }, { ...day, id: "c2", totalAmount: 0.21, inicioCaja: 0, retirosCaja: 0, profitAmount: 0.1 }], 0.42, 0.21, 47.62, 0.42],
    ["a closure of start cash alone has no sales", [day, { ...day, id: "c2", totalAmount: 500, inicioCaja: 500, retirosCaja: 0, profitAmount: 0 }], 6800, 3400, 50, 6800],
  ];
  for (const [what, closures, sales, ticket, margin, daySales] of cases) {
    const { kpis, charts } = snapshotOf(closures);
    assert.deepEqual(
      [kpis.ventasTotales, kpis.ticketPromedioCierre, kpis.margenPromedio, charts.ventasPorDia.find((row) => row.key === "2026-03-02").value],
      [sales, ticket, margin, daySales],
      what,
    );
  }
});
