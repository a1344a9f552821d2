// The cash register benchmark's page: the same steps in headless Chromium and in the shell's web
// view. The first load seeds a busy day (tests/bench/support/seed.mjs generateBusyCashDay); the
// page then loads itself again, so the figures are those of a fresh page as after a start.
//
//   ?phase=seed      2,000 open sales with 8,000 items, 50 withdrawals, 300 credit collections,
//                    730 daily closures
//   ?phase=measure   the desktop-offline cash snapshot (owner and employee) and a month's list of
//                    closures, each timed `runs` times; then `closes` rounds of the closure of the
//                    whole day beside the bare engine's close and clear of the same rows, and the
//                    closure of the same day sold by the owner alone, once

import { BUSY_CASH_DAY } from "../support/seed.mjs";
import { figures, loadNextPhase, report, seedBusyCashDay, timed } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const runs = Number(params.get("runs") || 20);
const closes = Number(params.get("closes") || 3);
const scale = {
  ...BUSY_CASH_DAY,
  openSales: Number(params.get("sales") || BUSY_CASH_DAY.openSales),
  openSaleItems: Number(params.get("items") || BUSY_CASH_DAY.openSaleItems),
};

const OWNER = { authMode: "desktop_offline", localOnly: true, userId: "bench-owner", role: "empleador", username: "Dueña del Kiosco", tenantId: TENANT, kioscoId: TENANT };
const EMPLOYEE = { authMode: "desktop_offline", localOnly: true, userId: "bench-emp-1", role: "empleado", username: "Empleado 1", tenantId: TENANT, kioscoId: TENANT };

async function seed() {
  const started = performance.now();
  const { day } = await seedBusyCashDay({ tenantId: TENANT, scale });
  await report("seeded", {
    ms: performance.now() - started,
    sales: day.sales.length,
    items: day.saleItems.length,
    withdrawals: day.cashMovements.length,
    collections: day.fiadoPayments.length,
    closures: day.cashClosures.length,
  });
  loadNextPhase(params, "measure");
}

async function openStores(names) {
  const db = await import("/js/core/storage/db.js");
  const connection = await db.openDatabase();
  const tx = connection.transaction(names, "readwrite");
  const done = new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onabort = () => reject(tx.error ?? new Error("aborted"));
  });
  return { tx, done, read: db.requestToPromise };
}

// The floor: one transaction that clears the open sales and their items.
async function bareClearOfTheDay() {
  const started = performance.now();
  const { tx, done } = await openStores(["sales", "saleItems"]);
  tx.objectStore("sales").clear();
  tx.objectStore("saleItems").clear();
  await done;
  return performance.now() - started;
}

const bareReads = [];

// The close of the whole day done the bare way, in one transaction: read the open sales, their
// items, collections and withdrawals, write one closure per seller with its amounts and products,
// clear both sale stores and mark the collections and withdrawals closed.
async function bareCloseOfTheDay() {
  const started = performance.now();
  const { tx, done, read } = await openStores(["sales", "saleItems", "fiadoPayments", "cashMovements", "cashClosures"]);
  const [sales, items, payments, movements] = await Promise.all([
    read(tx.objectStore("sales").getAll()),
    read(tx.objectStore("saleItems").getAll()),
    read(tx.objectStore("fiadoPayments").index("byBusinessId").getAll(TENANT)),
    read(tx.objectStore("cashMovements").index("byTenantCreatedAt").getAll(IDBKeyRange.bound([TENANT, ""], [TENANT, "\uffff"]))),
  ]);
  bareReads.push(performance.now() - started);
  const closedAt = new Date().toISOString();
  const sellers = new Map();
  const seller = (userId) => {
    if (!sellers.has(userId)) {
      sellers.set(userId, { id: `BARE-${started}-${sellers.size}`, cents: 0, cashCents: 0, withdrawnCents: 0, count: 0, products: new Map() });
    }
    return sellers.get(userId);
  };
  const sellerOfSale = new Map();
  for (const sale of sales) {
    const entry = seller(sale.userId);
    sellerOfSale.set(sale.id, entry);
    entry.cents += Math.round(sale.total * 100);
    entry.cashCents += Math.round(sale.pagoEfectivo * 100);
    entry.count += 1;
  }
  for (const item of items) {
    const products = sellerOfSale.get(item.saleId)?.products;
    products?.set(item.productId, (products.get(item.productId) ?? 0) + item.quantity);
  }
  const openPayments = payments.filter((payment) => payment.cajaCerrada !== true);
  for (const payment of openPayments) {
    const entry = seller(payment.usuarioUidCobro);
    entry.cents += Math.round(payment.totalCobrado * 100);
    entry.count += 1;
    payment.closureId = entry.id;
  }
  const openMovements = movements.filter((movement) => !movement.closureId);
  for (const movement of openMovements) {
    const entry = seller(movement.usuarioUid);
    entry.withdrawnCents += Math.round(movement.monto * 100);
    movement.closureId = entry.id;
  }
  const closures = tx.objectStore("cashClosures");
  for (const [userId, entry] of sellers) {
    closures.add({
      id: entry.id,
      closureKey: `${TENANT}::bare::${userId}::${started}`,
      kioscoId: TENANT,
      userId,
      createdAt: closedAt,
      salesCount: entry.count,
      totalCaja: (entry.cents - entry.withdrawnCents) / 100,
      efectivoVentas: entry.cashCents / 100,
      productosIncluidos: [...entry.products].map(([idProducto, cantidadVendido]) => ({ idProducto, cantidadVendido })),
    });
  }
  tx.objectStore("sales").clear();
  tx.objectStore("saleItems").clear();
  for (const payment of openPayments) {
    tx.objectStore("fiadoPayments").put({ ...payment, cajaCerrada: true, closedAt, cashClosedKey: 1 });
  }
  for (const movement of openMovements) {
    tx.objectStore("cashMovements").put({ ...movement, updatedAt: closedAt });
  }
  await done;
  return performance.now() - started;
}

async function measure() {
  const cash = await import("/js/cash/cash.js");
  await signInLocally(OWNER);
  const firstStarted = performance.now();
  const first = await cash.getCashSnapshotForToday({ session: OWNER });
  const firstMs = performance.now() - firstStarted;
  if (!first.ok) {
    throw new Error(first.error);
  }
  const owner = await timed(runs, () => cash.getCashSnapshotForToday({ session: OWNER, closuresMonthKey: "2026-06" }));
  await signInLocally(EMPLOYEE);
  const employee = await timed(runs, () => cash.getCashSnapshotForToday({ session: EMPLOYEE }));
  await signInLocally(OWNER);
  const month = cash.resolveCashClosuresMonth("2026-06");
  const monthList = await timed(runs, () => cash.listClosuresByRange(OWNER, month.startIso, month.endIso));
  const snapshot = owner.last;
  // Each close empties the open cash it measures, so each of the three closes of the same rows is
  // run on a day seeded afresh: the engine's clear of the two stores alone (the floor), the same
  // close done the bare way, and the program's close. The order turns with each round, so none
  // of the three always runs right after the same step or always last.
  const closeRounds = { bareClear: [], bareClose: [], close: [] };
  const closeOrder = ["bareClear", "bareClose", "close"];
  let closed;
  const closeOnce = {
    bareClear: bareClearOfTheDay,
    bareClose: bareCloseOfTheDay,
    close: async () => {
      cash.invalidateCashRuntimeCache();
      const closeStarted = performance.now();
      closed = await cash.closeTodayShift({ scope: "all", session: OWNER });
      const closeMs = performance.now() - closeStarted;
      if (!closed.ok) {
        throw new Error(closed.error);
      }
      return closeMs;
    },
  };
  const orders = [];
  for (let round = 0; round < closes; round += 1) {
    const order = closeOrder.map((_, index) => closeOrder[(index + round) % closeOrder.length]);
    orders.push(order.join(">"));
    for (const kind of order) {
      await seedBusyCashDay({ tenantId: TENANT, scale });
      closeRounds[kind].push(await closeOnce[kind]());
    }
  }
  // The same day sold by the owner alone: one seller's close takes every open row.
  await seedBusyCashDay({ tenantId: TENANT, scale, employeeIds: [] });
  cash.invalidateCashRuntimeCache();
  const oneSellerStarted = performance.now();
  const oneSeller = await cash.closeTodayShift({ scope: "all", session: OWNER });
  const oneSellerCloseMs = performance.now() - oneSellerStarted;
  if (!oneSeller.ok) {
    throw new Error(oneSeller.error);
  }
  await report("measured", {
    closeOrders: orders,
    close: { ...figures(closeRounds.close), all: closeRounds.close },
    bareClose: { ...figures(closeRounds.bareClose), all: closeRounds.bareClose },
    bareClear: { ...figures(closeRounds.bareClear), all: closeRounds.bareClear },
    bareReads: figures(bareReads),
    oneSellerCloseMs,
    oneSellerSales: oneSeller.summary.salesCount,
    closuresWritten: closed.closures.length,
    closedSales: closed.summary.salesCount,
    firstMs,
    owner: figures(owner.durations),
    employee: figures(employee.durations),
    monthList: figures(monthList.durations),
    rows: snapshot.stockSales.length,
    customRows: snapshot.customSales.length,
    withdrawals: snapshot.movements.length,
    closuresInMonth: monthList.last.length,
    expectedCash: snapshot.summary.expectedCashAmount,
  });
  await report("done", {});
}

(phase === "seed" ? seed() : measure()).catch((error) => report("failure", { message: String(error?.stack ?? error?.message ?? error) }));
