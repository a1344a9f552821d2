// The long day benchmark's page: the same steps in headless Chromium and in the shell's web view.
// The first load stores the catalogue; the page then loads itself again, takes the panel page's
// markup and works the day the way the counter does: the cash box is opened, thousands of sales
// are charged one after another, the cash screen is refreshed and the whole day is closed.
//
//   ?phase=seed   5,000 products (tests/bench/support/seed.mjs), stock enough for the day
//   ?phase=day&restarts=1   the charges alone; the program is then started again on the same
//                 profile for each sample of ?phase=restart (the cash screen's first refresh
//                 after a real restart) and once more for ?phase=rest (what follows the charges
//                 below, its figures checked against the same carts replayed)
//   ?phase=day    the day: every charge timed from the call of chargeCompositeSale to its answer;
//                 the cash screen's refresh to the next frame, with the page's kept copy of the
//                 sales store and without it (as after a restart); the close of the whole day; the
//                 end-of-day figures checked to the cent against the charges; beside them the
//                 engine's own read and clear of the same rows in a database of the same shape.
//                 "memory" reports ask the benchmark to sample the web process.

import { createRandom, generateProducts } from "../support/seed.mjs";
import { figures, loadNextPhase, report } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const productCount = Number(params.get("products") || 5000);
const saleCount = Number(params.get("sales") || 6000);
const refreshRuns = Number(params.get("runs") || 5);
const START_CASH_CENTS = 1000000;

const OWNER = {
  authMode: "desktop_offline",
  localOnly: true,
  uid: "bench-owner",
  userId: "bench-owner",
  role: "empleador",
  username: "Dueña del Kiosco",
  displayName: "Dueña del Kiosco",
  tenantId: TENANT,
  kioscoId: TENANT,
  accountCreatedAt: "2024-01-01T12:00:00.000Z",
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const cents = (value) => Math.round(Number(value) * 100);
const amount = (valueCents) => `$${(valueCents / 100).toFixed(2)}`;

// The benchmark samples the web process when it hears this; the pause lets it read the process
// before the page goes on (the shell's reports are read every 100 ms).
async function memoryPoint(label) {
  await report("memory", { label });
  await sleep(1200);
}

async function seed() {
  const db = await import("/js/core/db.js");
  const started = performance.now();
  const products = generateProducts({ tenantId: TENANT, count: productCount }).map((product) => ({ ...product, stock: 100000 }));
  for (let start = 0; start < products.length; start += 5000) {
    await db.runLocalWriteTransaction(["products"], (tx) => {
      const store = tx.objectStore("products");
      for (const row of products.slice(start, start + 5000)) store.put(row);
    });
  }
  await report("seeded", { ms: performance.now() - started, products: products.length });
  loadNextPhase(params, "day");
}

// The panel page's markup, without its scripts, so the screens' modules find their elements.
async function takePanelMarkup() {
  const html = await (await fetch("/panel.html")).text();
  const parsed = new DOMParser().parseFromString(html, "text/html");
  for (const script of parsed.querySelectorAll("script")) script.remove();
  document.body.replaceChildren(...[...parsed.body.childNodes].map((node) => document.importNode(node, true)));
  const sheets = [...parsed.querySelectorAll('link[rel="stylesheet"]')].map((link) => document.importNode(link, true));
  await Promise.all(sheets.map((link) => new Promise((resolve) => {
    link.addEventListener("load", resolve, { once: true });
    link.addEventListener("error", resolve, { once: true });
    document.head.append(link);
  })));
}

// A cart of one to five unit lines, paid in cash (6 in 10), non-cash (3 in 10) or both.
function cartFor(random, sellable, index) {
  const picked = new Map();
  const lines = random.int(1, 5);
  while (picked.size < lines) {
    const product = random.pick(sellable);
    picked.set(product.id, product);
  }
  const cart = [...picked.values()].map((product) => {
    const quantity = random.int(1, 3);
    return {
      saleItemId: product.id,
      productId: product.id,
      barcode: product.codigo,
      name: product.nombre,
      saleType: "unidad",
      quantity,
      price: product.precioVenta,
      subtotal: (cents(product.precioVenta) * quantity) / 100,
      isCustom: false,
    };
  });
  const totalCents = cart.reduce((sum, line) => sum + cents(line.subtotal), 0);
  const kind = index % 10;
  const cashCents = kind < 6 ? totalCents : kind < 9 ? 0 : Math.floor(totalCents / 2);
  const virtualCents = totalCents - cashCents;
  const tipoPago = virtualCents === 0 ? "efectivo" : cashCents === 0 ? "virtual" : "mixto";
  const payment = {
    tipoPago,
    pagoEfectivo: cashCents / 100,
    pagoVirtual: virtualCents / 100,
    total: totalCents / 100,
  };
  // The cash handed over, rounded up to the next thousand pesos, as the charge dialog records it.
  if (cashCents > 0) {
    const receivedCents = Math.ceil(cashCents / 100000) * 100000;
    payment.paymentCapture = {
      paymentCaptureVersion: 1,
      efectivoRecibidoCentavos: receivedCents,
      efectivoAplicadoCentavos: cashCents,
      virtualAplicadoCentavos: virtualCents,
      vueltoEntregadoCentavos: receivedCents - cashCents,
      totalTicketCentavos: totalCents,
    };
  }
  return { cart, payment, cashCents, virtualCents };
}

function percentiles(durations) {
  const sorted = [...durations].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
  return { count: sorted.length, p50: at(50), p99: at(99), max: sorted[sorted.length - 1] };
}

// A database of the same stores and indexes as the program's, holding the same rows: what the
// engine alone takes to read and to clear them.
async function bareReference(db, storeNames) {
  const connection = await db.openDatabase();
  const read = (name) => db.requestToPromise(connection.transaction(name, "readonly").objectStore(name).getAll());
  const shapes = [];
  const rows = {};
  for (const name of storeNames) {
    const store = connection.transaction(name, "readonly").objectStore(name);
    shapes.push({
      name,
      keyPath: store.keyPath,
      autoIncrement: store.autoIncrement,
      indexes: [...store.indexNames].map((index) => {
        const shape = store.index(index);
        return { name: index, keyPath: shape.keyPath, unique: shape.unique, multiEntry: shape.multiEntry };
      }),
    });
    rows[name] = await read(name);
  }
  const bareName = "kestrova-bench-bare-day";
  await new Promise((resolve) => {
    const request = indexedDB.deleteDatabase(bareName);
    request.onsuccess = request.onerror = request.onblocked = () => resolve();
  });
  const bare = await new Promise((resolve, reject) => {
    const request = indexedDB.open(bareName, 1);
    request.onupgradeneeded = () => {
      for (const shape of shapes) {
        const store = request.result.createObjectStore(shape.name, { keyPath: shape.keyPath, autoIncrement: shape.autoIncrement });
        for (const index of shape.indexes) store.createIndex(index.name, index.keyPath, { unique: index.unique, multiEntry: index.multiEntry });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const done = (tx) => new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
  for (const name of storeNames) {
    for (let start = 0; start < rows[name].length; start += 5000) {
      const tx = bare.transaction(name, "readwrite");
      for (const row of rows[name].slice(start, start + 5000)) tx.objectStore(name).put(row);
      await done(tx);
    }
  }
  const readMs = {};
  for (const name of storeNames) {
    const readStarted = performance.now();
    await new Promise((resolve, reject) => {
      const request = bare.transaction(name, "readonly").objectStore(name).getAll();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    readMs[name] = performance.now() - readStarted;
  }
  const clearStarted = performance.now();
  const tx = bare.transaction(storeNames, "readwrite");
  for (const name of storeNames) tx.objectStore(name).clear();
  await done(tx);
  const clearMs = performance.now() - clearStarted;
  bare.close();
  indexedDB.deleteDatabase(bareName);
  return { readMs, clearMs, rows: Object.fromEntries(storeNames.map((name) => [name, rows[name].length])) };
}

// The panel's markup, the desktop-offline mode and the stored local session, as a start of the
// program finds them, and the cash screen shown.
async function openCashScreen() {
  await takePanelMarkup();
  const runtime = await import("/js/core/runtime_mode.js");
  runtime.setRuntimeMode("desktop_offline");
  // The acting person is the device's stored local session, as the sign-in page leaves it.
  await signInLocally(OWNER);
  const { panelState } = await import("/js/panel/panel_state.js");
  panelState.currentUser = OWNER;
  const db = await import("/js/core/db.js");
  const cash = await import("/js/cash/cash.js");
  const sales = await import("/js/sales/sales.js");
  const screen = await import("/js/cash/cash_screen.js");
  const { CASH_ROWS_PER_DRAW } = await import("/js/panel/ui.js");
  document.getElementById("cash-panel").classList.remove("hidden");
  return { panelState, db, cash, sales, screen, CASH_ROWS_PER_DRAW };
}

// The day's carts, the same on every load of the page: charged once, replayed for the totals.
function dayCarts() {
  const sellable = generateProducts({ tenantId: TENANT, count: productCount }).filter((product) => product.tipoVenta === "unidad");
  const random = createRandom(0x5eed0d47);
  return Array.from({ length: saleCount }, (_, index) => cartFor(random, sellable, index));
}

function dayTotals(carts) {
  return {
    cashCents: carts.reduce((sum, sale) => sum + sale.cashCents, 0),
    virtualCents: carts.reduce((sum, sale) => sum + sale.virtualCents, 0),
  };
}

// After a real restart of the program (the benchmark starts it again on the same profile): the
// cash screen's first refresh, to the next frame.
async function firstRefreshAfterRestart() {
  const { screen } = await openCashScreen();
  const started = performance.now();
  const answer = await screen.refreshCashPanel({ forceShiftRefresh: true });
  await nextFrame();
  const firstMs = performance.now() - started;
  if (!answer.ok) throw new Error(answer.error);
  await report("restarted", { firstMs });
  await report("done", {});
}

async function day() {
  const modules = await openCashScreen();
  const { cash, sales, screen } = modules;
  await memoryPoint("before the day");

  const opened = await cash.startEmployerCashbox({ inicioCaja: String(START_CASH_CENTS / 100) });
  if (!opened.ok) throw new Error(opened.error);
  const empty = await screen.refreshCashPanel({ forceShiftRefresh: true });
  if (!empty.ok) throw new Error(empty.error);

  const carts = dayCarts();
  const durations = [];
  for (const [index, sale] of carts.entries()) {
    const begin = performance.now();
    const answer = await sales.chargeCompositeSale(sale.cart, sale.payment);
    durations.push(performance.now() - begin);
    if (!answer.ok) throw new Error(`charge ${index} failed: ${answer.error}`);
  }
  const block = Math.min(500, saleCount);
  await report("charged", {
    sales: saleCount,
    all: percentiles(durations),
    first: percentiles(durations.slice(0, block)),
    last: percentiles(durations.slice(-block)),
    block,
  });
  // With restarts, the rest of the day is worked after them, in a later start of the program.
  if (params.get("restarts") === "1") {
    await report("done", {});
    return;
  }
  await afterTheDay(modules, dayTotals(carts));
}

// The rest of the day in a later start of the program: its figures checked against the same carts.
async function restOfTheDay() {
  await afterTheDay(await openCashScreen(), dayTotals(dayCarts()));
}

async function afterTheDay({ panelState, db, cash, screen, CASH_ROWS_PER_DRAW }, { cashCents, virtualCents }) {
  await memoryPoint("before the refresh");
  const firstStarted = performance.now();
  const first = await screen.refreshCashPanel({ forceShiftRefresh: true });
  await nextFrame();
  const firstMs = performance.now() - firstStarted;
  if (!first.ok) throw new Error(first.error);
  await memoryPoint("after the first refresh");
  // Each refresh beside the engine's own read of the same store's rows (one getAll of the
  // sales, where the day's open sales are), interleaved.
  const connection = await db.openDatabase();
  // Runs of one refresh to the next frame, each followed by the engine's getAll of the sales.
  const refreshesBesideEngineRead = async (beforeEach) => {
    const refreshed = [];
    const engine = [];
    for (let index = 0; index < refreshRuns; index += 1) {
      await beforeEach();
      let started = performance.now();
      const answer = await screen.refreshCashPanel({ forceShiftRefresh: true });
      await nextFrame();
      refreshed.push(performance.now() - started);
      if (!answer.ok) throw new Error(answer.error);
      started = performance.now();
      await db.requestToPromise(connection.transaction("sales", "readonly").objectStore("sales").getAll());
      engine.push(performance.now() - started);
    }
    return [refreshed, engine];
  };
  const [refreshes, engineReads] = await refreshesBesideEngineRead(async () => {});
  // The same refresh without the page's kept copy of the sales store, as after a restart: another
  // page's word that it wrote the store drops the copy, and the refresh reads the store whole.
  const otherPage = new BroadcastChannel("kestrova-store-writes");
  const [wholeReads, wholeEngineReads] = await refreshesBesideEngineRead(async () => {
    otherPage.postMessage({ stores: ["sales"] });
    await sleep(100);
  });
  otherPage.close();
  // The refresh's two parts: the cash snapshot's load, and the screen's draw to the next frame.
  const snapshotOnly = [];
  const drawOnly = [];
  for (let index = 0; index < refreshRuns; index += 1) {
    let started = performance.now();
    const snapshot = await cash.getCashSnapshotForToday({ forceShiftRefresh: true });
    snapshotOnly.push(performance.now() - started);
    if (!snapshot.ok) throw new Error(snapshot.error);
    started = performance.now();
    screen.renderCashSnapshot(panelState.latestCashSnapshot);
    await nextFrame();
    drawOnly.push(performance.now() - started);
  }
  const shown = (id) => document.getElementById(id)?.textContent ?? "";
  const screenFigures = {
    salesCount: shown("cash-sales-count"),
    cashInBox: shown("cash-total-amount"),
    collected: shown("cash-total-collected-amount"),
    cash: shown("cash-detail-cash-amount"),
    virtual: shown("cash-detail-virtual-amount"),
  };
  const expectedScreen = {
    salesCount: String(saleCount),
    cashInBox: amount(START_CASH_CENTS + cashCents),
    collected: amount(cashCents + virtualCents),
    cash: amount(cashCents),
    virtual: amount(virtualCents),
  };
  await report("refreshed", {
    firstMs,
    refresh: figures(refreshes),
    engineRead: figures(engineReads),
    wholeRead: figures(wholeReads),
    wholeEngineRead: figures(wholeEngineReads),
    snapshotOnly: figures(snapshotOnly),
    drawOnly: figures(drawOnly),
    rowsDrawn: document.querySelectorAll("#cash-sales-table-body tr").length,
    rowsPerDraw: CASH_ROWS_PER_DRAW,
    elements: document.getElementsByTagName("*").length,
    openSales: panelState.latestCashViewSnapshot?.sales?.length ?? 0,
    screen: screenFigures,
    expectedScreen,
  });
  await memoryPoint(`after ${refreshRuns} more refreshes, loads and draws`);

  const reference = await bareReference(db, ["sales", "saleItems"]);
  const closeStarted = performance.now();
  const closed = await cash.closeTodayShift({ scope: "all", session: OWNER });
  const closeMs = performance.now() - closeStarted;
  if (!closed.ok) throw new Error(closed.error);
  const after = await screen.refreshCashPanel({ forceShiftRefresh: true });
  await nextFrame();
  if (!after.ok) throw new Error(after.error);
  const summary = closed.summary ?? {};
  await report("closed", {
    closeMs,
    reference,
    closures: closed.closures?.length ?? 0,
    figures: {
      salesCount: summary.salesCount,
      cashCents: cents(summary.efectivoAmount),
      virtualCents: cents(summary.virtualAmount),
      totalCents: cents(summary.totalAmount),
      startCents: cents(summary.startCashAmount),
      toDeliverCents: cents(summary.totalToDeliverAmount),
    },
    expected: {
      salesCount: saleCount,
      cashCents,
      virtualCents,
      totalCents: cashCents + virtualCents,
      startCents: START_CASH_CENTS,
      toDeliverCents: START_CASH_CENTS + cashCents + virtualCents,
    },
    openSalesAfter: panelState.latestCashViewSnapshot?.sales?.length ?? 0,
  });
  await memoryPoint("after the close");
  await report("done", {});
}

const phases = { seed, day, restart: firstRefreshAfterRestart, rest: restOfTheDay };
phases[phase]().catch((error) => report("failure", { message: String(error?.stack ?? error?.message ?? error) }));
