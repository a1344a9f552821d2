// A desktop-offline day sold, collected and closed through the real services, then read back by
// the month's metrics and the closure's products report: the month's profit is the closure's
// (credit collected included), and a product whose code changed between two sales is one product
// everywhere, named by its record.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { ANA, OWNER, TENANT, resetDesktopOfflineShop } from "../helpers/offline_shop.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { rows } from "../helpers/local_records.mjs";

let page;
let cash;
let db;
let productStore;
let fiado;
let metrics;
let sales;
let shifts;
let view;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  metrics = await import("../../../frontend/js/metrics/metrics.js");
  sales = await import("../../../frontend/js/sales/sales.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  view = await import("../../../frontend/js/cash/cash_detail_view.js");
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetDesktopOfflineShop(cash, [OWNER]);
  await productStore.upsertDesktopOfflineProducts([yerba("779001", 20)]);
});

function yerba(code, stock) {
  return { id: "p1", kioscoId: TENANT, tenantId: TENANT, codigo: code, barcode: code, nombre: "Yerba", stock, precioVenta: 100, precioCompra: 60, tipoVenta: "unidad", syncScope: "local_only" };
}

const line = (code, quantity) => ({ saleItemId: "p1", productId: "p1", barcode: code, name: "Yerba", saleType: "unidad", quantity, price: 100, subtotal: 100 * quantity, isCustom: false });

async function sellForCash(code, quantity) {
  const answer = await sales.chargeCompositeSale([line(code, quantity)], { tipoPago: "efectivo", pagoEfectivo: 100 * quantity, pagoVirtual: 0, total: 100 * quantity });
  assert.equal(answer.ok, true, answer.error);
}

// The month of the closure's own day, so a day that ends at midnight still reads its month.
const monthOf = (closure) => closure.dateKey.slice(0, 7);

async function closeAndLoadMonth() {
  await signInLocally(OWNER);
  const closed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closed.ok, true, closed.error);
  const [closure] = await rows("cashClosures");
  const month = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: monthOf(closure) });
  assert.equal(month.source, "indexeddb_recalc");
  return { closure, metric: month.metric };
}

// The credit sale of 10 x $100 (cost $60) is made first; then $250 of it is collected and one
// unit is sold for $100 cash by the seller, and the day ends as `endDay` ends it.
async function collectionDay(seller, endDay) {
  const client = await fiado.saveFiadoClient({ nombre: "Don Pepe", limiteCredito: 5000 });
  assert.equal(client.ok, true, client.error);
  const credit = await fiado.createFiadoSale({ ticketId: "T-1", clienteId: client.idCliente, clienteNombre: "Don Pepe", saleItems: [line("779001", 10)] });
  assert.equal(credit.ok, true, credit.error);
  await endDay.before?.();
  await signInLocally(seller);
  const paid = await fiado.registerFiadoPayment({ clienteId: client.idCliente, aplicaciones: [{ fiadoSaleId: credit.fiadoSaleId, montoAplicado: 250 }], tipoPago: "efectivo", pagoEfectivo: 250, pagoVirtual: 0 });
  assert.equal(paid.ok, true, paid.error);
  await sellForCash("779001", 1);
  await signInLocally(OWNER);
  const ended = await endDay.run();
  assert.equal(ended.ok, true, ended.error);
  const [closure] = await rows("cashClosures");
  const month = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: monthOf(closure) });
  return { closure, metric: month.metric };
}

const DAY_ENDS = [
  ["the owner's close of his own box", OWNER, { run: () => cash.closeTodayShift({ scope: "mine" }) }],
  ["the owner's end of an employee's shift", ANA, { before: () => shifts.startEmployeeShift("emp_ana", 0), run: () => shifts.endEmployeeShift("emp_ana") }],
];

for (const [how, seller, endDay] of DAY_ENDS) {
  test(`credit collected on a day with product sales keeps its profit in the month: ${how}`, async () => {
    await signInLocally(ANA);
    await signInLocally(OWNER);
    const { closure, metric } = await collectionDay(seller, endDay);
    // The closure: the collection (250, profit 100) and the sale (100, profit 40).
    assert.deepEqual([closure.userId, closure.totalAmount, closure.profitAmount], [seller.userId, 350, 140]);
    assert.deepEqual(
      [metric.kpis.ventasTotales, metric.kpis.gananciaTotal, metric.kpis.margenPromedio, metric.kpis.unidadesVendidas],
      [350, 140, 40, closure.itemsCount],
    );
    const day = metric.charts.gananciasPorDia.find((row) => row.key === closure.dateKey);
    assert.equal(day.value, 140);
    // The product ranking stays the products' own: the collection sold no product that day.
    assert.deepEqual(metric.ranking.map((row) => [row.productId, row.cantidadVendida, row.gananciaAportada]), [["p1", 1, 40]]);
  });
}

test("a product whose code changed between two sales is one product in the closure, its report and the month", async () => {
  await sellForCash("779001", 2);
  await productStore.upsertDesktopOfflineProducts([yerba("779009", 18)]);
  await sellForCash("779009", 3);

  const { closure, metric } = await closeAndLoadMonth();
  assert.deepEqual(closure.productosIncluidos.map((row) => [row.productId, row.cantidadVendido, row.ingresoTotal]), [["p1", 5, 500]]);
  assert.deepEqual(metric.ranking.map((row) => [row.productId, row.cantidadVendida, row.ingresoTotal, row.gananciaAportada]), [["p1", 5, 500, 200]]);
  assert.deepEqual(metric.performanceRanking.map((row) => row.productId), ["p1"]);

  const report = await view.buildClosureProductsReport(closure, { findProduct: (id) => productStore.getProductByBusinessCode(TENANT, id) });
  assert.deepEqual(report.products.map((row) => [row.productId, row.code, row.name, row.quantity, row.soldAmount]), [["p1", "779009", "Yerba", 5, 500]]);
  assert.deepEqual(report.warnings.filter((warning) => warning.startsWith("No se encontro")), []);
});

test("closures written with one row per code still read as one product; a product really gone is still warned", async () => {
  const row = (code, quantity) => ({ idProducto: code, productId: "p1", codigo: code, nombre: "Yerba", recordType: "stock", tipoVenta: "unidad", cantidadVendido: quantity, ingresoTotal: 100 * quantity, costoTotal: 60 * quantity, gananciaAportada: 40 * quantity });
  const gone = { idProducto: "555", productId: "p-gone", codigo: "555", nombre: "Galletitas", recordType: "stock", tipoVenta: "unidad", cantidadVendido: 1, ingresoTotal: 50, costoTotal: 20, gananciaAportada: 30 };
  const closure = { id: "c1", kioscoId: TENANT, salesCount: 3, fiadoPaymentsCount: 0, totalAmount: 550, profitAmount: 230, createdAt: new Date().toISOString(), productosIncluidos: [row("779001", 2), row("779009", 3), gone] };

  const report = await view.buildClosureProductsReport(closure, { findProduct: (id) => productStore.getProductByBusinessCode(TENANT, id) });
  assert.deepEqual(report.products.map((product) => [product.productId, product.name, product.quantity]), [["p1", "Yerba", 5], ["p-gone", "Galletitas", 1]]);
  assert.deepEqual(report.warnings.filter((warning) => warning.startsWith("No se encontro")), ["No se encontro en base local el producto con ID p-gone."]);

  const rankings = metrics.buildMetricProductRankings([metrics.buildMetricClosureRow(closure)]);
  // A product gone from the catalogue still shows the name and the code it was sold under.
  assert.deepEqual(rankings.ranking.map((entry) => [entry.productId, entry.cantidadVendida, entry.nombreCierre, entry.codigo]), [["p1", 5, "Yerba", "779001"], ["p-gone", 1, "Galletitas", "555"]]);
});

// 450 g of cheese and 6 units of yerba over two closures: grams are never ranked as units.
test("the month's most-sold ranking counts units; a product sold by weight is ranked by its profit, in grams", async () => {
  const queso = { id: "p3", kioscoId: TENANT, tenantId: TENANT, codigo: "0003", barcode: "0003", nombre: "Queso", stock: 3, precioVenta: 2000, precioCompra: 1200, tipoVenta: "gramos", gramosPorUnidad: 1000, syncScope: "local_only" };
  await productStore.upsertDesktopOfflineProducts([queso]);
  const cheese = (grams) => ({ productId: "p3", barcode: "0003", name: "Queso", saleType: "gramos", quantityGrams: grams, gramsPerUnit: 1000, price: 2000, subtotal: (2000 * grams) / 1000, isCustom: false });
  const charged = await sales.chargeCompositeSale([cheese(300), line("779001", 2)], { tipoPago: "efectivo", pagoEfectivo: 800, pagoVirtual: 0, total: 800 });
  assert.equal(charged.ok, true, charged.error);
  await signInLocally(OWNER);
  const closed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closed.ok, true, closed.error);
  const again = await sales.chargeCompositeSale([cheese(150), line("779001", 4)], { tipoPago: "efectivo", pagoEfectivo: 700, pagoVirtual: 0, total: 700 });
  assert.equal(again.ok, true, again.error);
  const closedAgain = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closedAgain.ok, true, closedAgain.error);
  const [closure, second] = await rows("cashClosures");
  assert.ok(second);

  // The month as the ranking that added grams to units stored it is made again, not shown.
  const mixed = [{ productId: "p3", nombre: "p3", cantidadVendida: 450, ingresoTotal: 900, costoTotal: 540, gananciaAportada: 360, porcentajeAporteGanancia: 60 }];
  await db.putMetricCache({ tenantId: TENANT, periodType: "mensual", periodKey: monthOf(closure), schemaVersion: 6, hasData: true, ranking: mixed, performanceRanking: mixed });
  const { metric, source } = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: monthOf(closure) });
  assert.equal(source, "indexeddb_recalc");
  // Yerba 6 x $100 (profit $40 each) is the most sold; the cheese (450 g, $900, profit $360) is
  // not in that ranking, and leads the profit ranking with its grams said as grams.
  assert.deepEqual(metric.ranking.map((row) => [row.productId, row.cantidadVendida, row.gananciaAportada]), [["p1", 6, 240]]);
  assert.deepEqual(metric.performanceRanking.map((row) => [row.productId, row.cantidadVendida, row.tipoVenta ?? "unidad", row.gananciaAportada]), [["p3", 450, "gramos", 360], ["p1", 6, "unidad", 240]]);
  assert.deepEqual(metric.performanceRanking.map((row) => row.porcentajeAporteGanancia), [60, 40]);

  const screen = await import("../../../frontend/js/metrics/metrics_screen.js");
  const tables = screen.buildMetricsReportTables(metric);
  const table = (title) => tables.find((entry) => entry.title === title).rows.map((row) => row[1]);
  assert.deepEqual([table("Top productos vendidos"), table("Top productos por ganancia")], [["6"], ["450 g", "6"]]);
});
