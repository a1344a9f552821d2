// A credit sale paid in parts, each part collected and closed on its own day, through the real
// credit, cash and metrics services: once the sale is paid in full, its closures and the month
// count exactly its amount, cost, profit and units, however the payments split it.

import "../helpers/argentina_time_zone.mjs";
import { test, before, after, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { OWNER, TENANT, resetDesktopOfflineShop } from "../helpers/offline_shop.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { rows, seed } from "../helpers/local_records.mjs";

let page;
let cash;
let db;
let productStore;
let fiado;
let metrics;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  cash = await import("../../../frontend/js/cash/cash.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  metrics = await import("../../../frontend/js/metrics/metrics.js");
});
after(() => page.uninstall());

// Noon of consecutive days of one month, shop time.
const DAY_ONE = Date.parse("2026-03-10T12:00:00-03:00");
const DAY = 86400000;

beforeEach(async () => {
  mock.timers.enable({ apis: ["Date"], now: DAY_ONE });
  await resetDesktopOfflineShop(cash, [OWNER]);
});
afterEach(() => mock.timers.reset());

function product(price, cost) {
  return { id: "p1", kioscoId: TENANT, tenantId: TENANT, codigo: "779001", barcode: "779001", nombre: "Yerba", stock: 50, precioVenta: price, precioCompra: cost, tipoVenta: "unidad", syncScope: "local_only" };
}

const line = (price, quantity) => ({ saleItemId: "p1", productId: "p1", barcode: "779001", name: "Yerba", saleType: "unidad", quantity, price, subtotal: price * quantity, isCustom: false });

async function creditSale({ units, price, cost }) {
  await productStore.upsertDesktopOfflineProducts([product(price, cost)]);
  const client = await fiado.saveFiadoClient({ nombre: "Don Pepe", limiteCredito: 0 });
  assert.equal(client.ok, true, client.error);
  const sale = await fiado.createFiadoSale({ ticketId: "T-1", clienteId: client.idCliente, clienteNombre: "Don Pepe", saleItems: [line(price, units)] });
  assert.equal(sale.ok, true, sale.error);
  return { clientId: client.idCliente, saleId: sale.fiadoSaleId };
}

async function payAndClose({ clientId, saleId }, amount, day) {
  mock.timers.setTime(DAY_ONE + day * DAY);
  const paid = await fiado.registerFiadoPayment({ clienteId: clientId, aplicaciones: [{ fiadoSaleId: saleId, montoAplicado: amount }], tipoPago: "efectivo", pagoEfectivo: amount, pagoVirtual: 0 });
  assert.equal(paid.ok, true, paid.error);
  const closed = await cash.closeTodayShift({ scope: "mine" });
  assert.equal(closed.ok, true, closed.error);
  return paid;
}

const cents = (value) => Math.round(value * 100);
const sumCents = (records, field) => records.reduce((sum, record) => sum + cents(record[field]), 0) / 100;
const sumOf = (records, field) => records.reduce((sum, record) => sum + record[field], 0);

// Each sale's profit is units x (price - cost); the payments add up to its total.
const SPLITS = [
  ["2 units with profit $1.00 paid in thirds", { units: 2, price: 1.5, cost: 1 }, [1, 1, 1]],
  ["1 unit with profit $0.03 paid in halves", { units: 1, price: 1, cost: 0.97 }, [0.5, 0.5]],
  ["1 unit with profit $10.01 paid in three", { units: 1, price: 30, cost: 19.99 }, [10, 10, 10]],
  ["3 units paid in four quarters", { units: 3, price: 1, cost: 0.5 }, [0.75, 0.75, 0.75, 0.75]],
  ["7 units at a loss paid in three uneven parts", { units: 7, price: 0.7, cost: 0.73 }, [1.63, 1.63, 1.64]],
];

for (const [name, sold, parts] of SPLITS) {
  test(`a credit sale paid in full counts exactly its units, cost and profit over its closures and the month: ${name}`, async () => {
    await signInLocally(OWNER);
    const sale = await creditSale(sold);
    const payments = [];
    for (const [day, amount] of parts.entries()) {
      payments.push(await payAndClose(sale, amount, day));
    }
    const total = cents(sold.units * sold.price) / 100;
    const cost = cents(sold.units * sold.cost) / 100;
    const profit = (cents(total) - cents(cost)) / 100;

    const [stored] = await rows("fiadoSales");
    assert.deepEqual([stored.estado, stored.saldoPendiente, stored.total, stored.gananciaReal], ["pagada", 0, total, profit]);
    assert.deepEqual(
      [sumCents(payments, "totalCobrado"), sumCents(payments, "totalCostAplicado"), sumCents(payments, "gananciaAplicada"), sumOf(payments, "itemsCountAplicado")],
      [total, cost, profit, sold.units],
    );

    const closures = (await rows("cashClosures")).sort((a, b) => a.dateKey.localeCompare(b.dateKey));
    assert.deepEqual(closures.map((closure) => closure.dateKey), parts.map((_, day) => `2026-03-${10 + day}`));
    assert.deepEqual([sumCents(closures, "totalAmount"), sumCents(closures, "profitAmount"), sumOf(closures, "itemsCount")], [total, profit, sold.units]);

    const month = await metrics.loadMetricForPeriod({ periodType: "mensual", periodKey: "2026-03" });
    assert.equal(month.source, "indexeddb_recalc");
    assert.deepEqual([month.metric.kpis.ventasTotales, month.metric.kpis.gananciaTotal, month.metric.kpis.unidadesVendidas, month.metric.kpis.cantidadCierres], [total, profit, sold.units, parts.length]);
  });
}

// Payments taken before this rule recognised each share rounded on its own, and their closures
// stay as they were written: the payment that settles the sale makes up the difference.
test("the payment that settles a sale partly paid under the older rule brings its sums back to the sale's", async () => {
  await signInLocally(OWNER);
  const sale = await creditSale({ units: 2, price: 1.5, cost: 1 });
  await payAndClose(sale, 1, 0);
  await payAndClose(sale, 1, 1);
  // Each third as the older rule recognised it: cost 0.67, profit 0.33 and 1 unit.
  const older = { totalCostAplicado: 0.67, gananciaAplicada: 0.33, itemsCountAplicado: 1 };
  const payments = await rows("fiadoPayments");
  await seed("fiadoPayments", payments.map((payment) => ({ ...payment, ...older, aplicaciones: payment.aplicaciones.map((detail) => ({ ...detail, ...older })) })));
  const written = await rows("cashClosures");
  await seed("cashClosures", written.map((closure) => ({ ...closure, profitAmount: 0.33, itemsCount: 1 })));

  const last = await payAndClose(sale, 1, 2);
  assert.deepEqual([last.totalCostAplicado, last.gananciaAplicada, last.itemsCountAplicado], [0.66, 0.34, 0]);
  const closures = await rows("cashClosures");
  assert.deepEqual([closures.length, sumCents(closures, "profitAmount"), sumOf(closures, "itemsCount")], [3, 1, 2]);
  // The closures already written are left as they were.
  assert.deepEqual(closures.filter((closure) => closure.dateKey < "2026-03-12").map((closure) => [closure.profitAmount, closure.itemsCount]), [[0.33, 1], [0.33, 1]]);
});
