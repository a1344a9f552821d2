// The long day benchmark's page: the same steps in headless Chromium and in the shell's web view.
// The first load stores the catalogue; the page then loads itself again, takes the panel page's
// markup and works the day the way the counter does: the cash box is opened, thousands of tickets
// are sold one after another as a shop's day mixes them (tests/bench/support/seed.mjs
// generateShopDay: unit lines, lines by weight, free lines, credit sales, collections, deletions,
// withdrawals), the cash screen is refreshed and the whole day is closed.
//
//   ?phase=seed   5,000 products (tests/bench/support/seed.mjs), stock enough for the day
//   ?phase=day&restarts=1   the day's work alone; the program is then started again on the same
//                 profile on its real panel, whose cash screen the benchmark opens by a click
//                 (tests/bench/pages/cash_open_watch.js), in turn with ?phase=engine (the engine's own read of the
//                 same sales after a restart, the floor of that refresh; ?memory=1 the web
//                 process's memory for the engine's reads alone), and once more for ?phase=rest
//                 (what follows the day below, its figures checked against the same plan's sums)
//   ?phase=day    the day: every counter charge timed from the call of chargeCompositeSale to its
//                 answer; the cash screen's refresh to the next frame, with the page's kept copy of
//                 the sales store and without it (as after a restart); the close of the whole day;
//                 beside them the engine's own read and clear of the same rows in a database of the
//                 same shape. The end-of-day figures (the cash screen before and after the close,
//                 the close's summary, the closure records written, the clients' debts) are checked
//                 to the cent against the page's own sums of the day's plan, kept apart from the
//                 program. "memory" reports ask the benchmark to sample the web process.

import { SHOP_DAY, generateProducts, generateShopDay } from "../support/seed.mjs";
import { figures, loadNextPhase, report } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const productCount = Number(params.get("products") || 5000);
const saleCount = Number(params.get("sales") || 6000);
const refreshRuns = Number(params.get("runs") || 5);
const START_CASH_CENTS = SHOP_DAY.startCashCents;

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
// before the page goes on (the shell's reports are read every 100 ms). Memory the page let go of
// stays in the process until the engine collects it and gives the pages back, some seconds
// later: with `settle` the process is sampled again after SETTLE_MS more idle, what the page
// still holds.
const SETTLE_MS = Number(params.get("settle") ?? 8000);

async function memoryPoint(label, { settle = false } = {}) {
  await report("memory", { label });
  await sleep(1200);
  if (settle && SETTLE_MS > 0) {
    await sleep(SETTLE_MS);
    await report("memory", { label: `${label}, ${(SETTLE_MS / 1000 + 1.2).toFixed(1)} s idle`, settled: true });
  }
}

async function seed() {
  const db = await import("/js/core/storage/db.js");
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
  const runtime = await import("/js/core/session/runtime_mode.js");
  runtime.setRuntimeMode("desktop_offline");
  // The acting person is the device's stored local session, as the sign-in page leaves it.
  await signInLocally(OWNER);
  const { panelState } = await import("/js/panel/panel_state.js");
  panelState.currentUser = OWNER;
  const db = await import("/js/core/storage/db.js");
  const cash = await import("/js/cash/cash.js");
  const sales = await import("/js/sales/sales.js");
  const fiado = await import("/js/fiado/fiado.js");
  const screen = await import("/js/cash/cash_screen.js");
  const { CASH_ROWS_PER_DRAW } = await import("/js/panel/ui.js");
  document.getElementById("cash-panel").classList.remove("hidden");
  return { panelState, db, cash, sales, fiado, screen, CASH_ROWS_PER_DRAW };
}

// The day's plan, the same on every load of the page: worked once, summed again after a restart.
function dayPlan() {
  const products = generateProducts({ tenantId: TENANT, count: productCount });
  return generateShopDay({ products, sales: saleCount, startCashCents: START_CASH_CENTS });
}

// The page's own running sums of the day, in whole cents, from the plan's amounts alone: what the
// program's figures must come to.
function newLedger(clientCount) {
  const part = () => ({ count: 0, items: 0, cashCents: 0, virtualCents: 0 });
  return {
    stock: part(),
    custom: part(),
    collections: part(),
    withdrawals: { count: 0, cents: 0 },
    debtCents: Array.from({ length: clientCount }, () => 0),
    creditSales: new Map(),
    charged: new Map(),
    mix: {
      charges: 0,
      cash: 0,
      virtual: 0,
      mixed: 0,
      weightLines: 0,
      withWeight: 0,
      withFreeLine: 0,
      freeLineAlone: 0,
      creditSales: 0,
      creditWeightLines: 0,
      collections: 0,
      collectionsCash: 0,
      collectionsVirtual: 0,
      deletions: 0,
      withdrawals: 0,
    },
  };
}

function addPart(part, sign, { items, cashCents, virtualCents }) {
  part.count += sign;
  part.items += sign * items;
  part.cashCents += sign * cashCents;
  part.virtualCents += sign * virtualCents;
}

// Units a collection recognises of a credit sale: the sale's units in the share of its total
// paid so far, halves going up, less what its earlier collections recognised, so that a sale
// paid in parts counts exactly its units once paid.
function unitsPaid(sale, amountCents) {
  sale.paidCents += amountCents;
  const recognised = Math.floor((2 * sale.items * sale.paidCents + sale.totalCents) / (2 * sale.totalCents));
  const units = recognised - sale.unitsRecognised;
  sale.unitsRecognised = recognised;
  return units;
}

function record(ledger, event) {
  const { mix } = ledger;
  if (event.kind === "charge") {
    // Cash pays the stock part of the ticket first, the rest goes to its free lines.
    const stockCash = Math.min(event.stockCents, event.cashCents);
    const customCash = event.cashCents - stockCash;
    const parts = {
      stock: event.stockCents > 0 ? { items: event.stockItems, cashCents: stockCash, virtualCents: event.stockCents - stockCash } : null,
      custom: event.customCents > 0 ? { items: event.customItems, cashCents: customCash, virtualCents: event.customCents - customCash } : null,
    };
    if (parts.stock) addPart(ledger.stock, 1, parts.stock);
    if (parts.custom) addPart(ledger.custom, 1, parts.custom);
    ledger.charged.set(event.ticket, parts);
    mix.charges += 1;
    mix[event.payment.tipoPago === "efectivo" ? "cash" : event.payment.tipoPago === "virtual" ? "virtual" : "mixed"] += 1;
    mix.weightLines += event.weightLines;
    if (event.weightLines > 0) mix.withWeight += 1;
    if (event.freeLines > 0) mix[event.stockCents > 0 ? "withFreeLine" : "freeLineAlone"] += 1;
  } else if (event.kind === "credit") {
    ledger.creditSales.set(event.ticket, { totalCents: event.totalCents, items: event.items, paidCents: 0, unitsRecognised: 0 });
    ledger.debtCents[event.client] += event.totalCents;
    mix.creditSales += 1;
    mix.creditWeightLines += event.weightLines;
  } else if (event.kind === "collection") {
    let items = 0;
    for (const application of event.applications) {
      const sale = ledger.creditSales.get(application.ticket);
      items += unitsPaid(sale, application.amountCents);
      ledger.debtCents[event.client] -= application.amountCents;
    }
    addPart(ledger.collections, 1, { items, cashCents: event.cashCents, virtualCents: event.virtualCents });
    mix.collections += 1;
    mix[event.cashCents > 0 ? "collectionsCash" : "collectionsVirtual"] += 1;
  } else if (event.kind === "deletion") {
    const parts = ledger.charged.get(event.ticket);
    if (parts.stock) addPart(ledger.stock, -1, parts.stock);
    if (parts.custom) addPart(ledger.custom, -1, parts.custom);
    ledger.charged.delete(event.ticket);
    mix.deletions += 1;
  } else if (event.kind === "withdrawal") {
    ledger.withdrawals.count += 1;
    ledger.withdrawals.cents += event.amountCents;
    mix.withdrawals += 1;
  }
}

function planLedger(plan) {
  const ledger = newLedger(plan.clients.length);
  for (const event of plan.events) record(ledger, event);
  return ledger;
}

// The end-of-day figures the ledger comes to.
function expectedFigures(ledger) {
  const { stock, custom, collections, withdrawals } = ledger;
  const cashCents = stock.cashCents + custom.cashCents + collections.cashCents;
  const virtualCents = stock.virtualCents + custom.virtualCents + collections.virtualCents;
  const stockSide = {
    count: stock.count + collections.count,
    items: stock.items + collections.items,
    cashCents: stock.cashCents + collections.cashCents,
    virtualCents: stock.virtualCents + collections.virtualCents,
  };
  return {
    salesCount: stock.count + custom.count + collections.count,
    itemsCount: stock.items + custom.items + collections.items,
    cashCents,
    virtualCents,
    totalCents: cashCents + virtualCents,
    withdrawalsCents: withdrawals.cents,
    withdrawalsCount: withdrawals.count,
    drawerCents: START_CASH_CENTS + cashCents - withdrawals.cents,
    toDeliverCents: START_CASH_CENTS + cashCents + virtualCents - withdrawals.cents,
    stockSide,
    custom,
  };
}

// One figure of the program beside the page's own: kept in `checks`, and in `mismatches` when
// they differ.
function checker() {
  const checks = [];
  return {
    checks,
    same(figure, program, driver) {
      checks.push({ figure, program, driver, ok: program === driver });
    },
    mismatches: () => checks.filter((check) => !check.ok),
  };
}

function screenFigures() {
  const shown = (id) => document.getElementById(id)?.textContent ?? "";
  return {
    salesCount: shown("cash-sales-count"),
    itemsCount: shown("cash-items-count"),
    drawer: shown("cash-total-amount"),
    start: shown("cash-shift-start-amount"),
    cash: shown("cash-detail-cash-amount"),
    virtual: shown("cash-detail-virtual-amount"),
    collected: shown("cash-total-collected-amount"),
    withdrawals: shown("cash-detail-withdrawals-amount"),
  };
}

// The cash screen's figures beside the ledger's, as the screen writes them.
function checkScreen(check, when, shown, { salesCount, itemsCount, startCents, cashCents, virtualCents, withdrawalsCents }) {
  check.same(`screen ${when}: ventas`, shown.salesCount, String(salesCount));
  check.same(`screen ${when}: productos vendidos`, shown.itemsCount, `${itemsCount} productos vendidos`);
  check.same(`screen ${when}: efectivo esperado en caja`, shown.drawer, amount(startCents + cashCents - withdrawalsCents));
  check.same(`screen ${when}: inicio de caja`, shown.start, `${amount(startCents)} inicio de caja`);
  check.same(`screen ${when}: ventas en efectivo`, shown.cash, amount(cashCents));
  check.same(`screen ${when}: ventas virtuales`, shown.virtual, amount(virtualCents));
  check.same(`screen ${when}: total cobrado`, shown.collected, amount(cashCents + virtualCents));
  check.same(`screen ${when}: retiros`, shown.withdrawals, `${amount(withdrawalsCents)} retiros caja`);
}

// The engine's floor for the same work after a real restart (the benchmark starts the program
// again on the same profile, in turn with the restarts that refresh the cash screen): the same
// page made ready as for the refresh, then the engine's own read of the sales store, every row
// of the day's open sales, to the next frame. With ?memory=1 also the web process's memory for
// the engine's reads alone: before them, holding one whole read (as the page's kept copy of the
// store holds it), and after as many whole reads again as the refreshes below do (the screen's
// reads without the kept copy and the engine's reads interleaved with them).
async function engineReadAfterRestart() {
  const { db } = await openCashScreen();
  const connection = await db.openDatabase();
  const readSales = () => db.requestToPromise(connection.transaction("sales", "readonly").objectStore("sales").getAll());
  const memory = params.get("memory") === "1";
  if (memory) await memoryPoint("engine alone, before its reads", { settle: true });
  const started = performance.now();
  const held = await readSales();
  await nextFrame();
  const firstMs = performance.now() - started;
  if (memory) {
    await memoryPoint(`engine alone, holding one read of the ${held.length} sales`);
    for (let index = 0; index < 3 * refreshRuns; index += 1) await readSales();
    await memoryPoint(`engine alone, after ${3 * refreshRuns} more whole reads`, { settle: true });
  }
  await report("engineRead", { firstMs, rows: held.length });
  await report("done", {});
}

async function day() {
  const modules = await openCashScreen();
  const { cash, sales, fiado } = modules;
  await memoryPoint("before the day", { settle: true });

  const opened = await cash.startEmployerCashbox({ inicioCaja: String(START_CASH_CENTS / 100) });
  if (!opened.ok) throw new Error(opened.error);
  const empty = await modules.screen.refreshCashPanel({ forceShiftRefresh: true });
  if (!empty.ok) throw new Error(empty.error);

  const plan = dayPlan();
  const clientIds = [];
  for (const client of plan.clients) {
    const saved = await fiado.saveFiadoClient({ nombre: client.nombre });
    if (!saved.ok) throw new Error(`credit client ${client.nombre}: ${saved.error}`);
    clientIds.push(saved.idCliente);
  }
  const ledger = newLedger(plan.clients.length);
  // What the program answered for each ticket, to delete it or collect it later.
  const saleIds = new Map();
  const creditIds = new Map();
  // Tickets whose answered total is not the page's own (shown with their lines).
  const ticketMismatches = [];
  const durations = [];
  const otherMs = { credit: [], collection: [], deletion: [], withdrawal: [] };
  const timedCall = async (list, call) => {
    const begin = performance.now();
    const answer = await call();
    list.push(performance.now() - begin);
    return answer;
  };
  for (const [index, event] of plan.events.entries()) {
    const failed = (answer) => new Error(`${event.kind} (event ${index}, ticket ${event.ticket ?? "-"}) failed: ${answer?.error}`);
    if (event.kind === "charge") {
      const answer = await timedCall(durations, () => sales.chargeCompositeSale(event.cart, event.payment));
      if (!answer.ok) throw failed(answer);
      saleIds.set(event.ticket, { stock: answer.saleId, custom: answer.customSale?.id ?? "" });
      if (cents(answer.total) !== event.stockCents + event.customCents) {
        ticketMismatches.push({ ticket: event.ticket, program: cents(answer.total), driver: event.stockCents + event.customCents, lines: event.cart });
      }
    } else if (event.kind === "credit") {
      const answer = await timedCall(otherMs.credit, () =>
        fiado.createFiadoSale({
          ticketId: sales.generateTicketId(OWNER.userId),
          clienteId: clientIds[event.client],
          clienteNombre: plan.clients[event.client].nombre,
          saleItems: event.cart,
        }),
      );
      if (!answer.ok) throw failed(answer);
      creditIds.set(event.ticket, answer.fiadoSaleId);
      if (cents(answer.total) !== event.totalCents) {
        ticketMismatches.push({ ticket: event.ticket, credit: true, program: cents(answer.total), driver: event.totalCents, lines: event.cart });
      }
    } else if (event.kind === "collection") {
      const answer = await timedCall(otherMs.collection, () =>
        fiado.registerFiadoPayment({
          clienteId: clientIds[event.client],
          aplicaciones: event.applications.map((application) => ({ fiadoSaleId: creditIds.get(application.ticket), montoAplicado: application.amountCents / 100 })),
          tipoPago: event.tipoPago,
          pagoEfectivo: event.cashCents / 100,
          pagoVirtual: event.virtualCents / 100,
        }),
      );
      if (!answer.ok) throw failed(answer);
    } else if (event.kind === "deletion") {
      const ids = saleIds.get(event.ticket);
      await timedCall(otherMs.deletion, async () => {
        for (const [id, recordType] of [[ids.stock, "stock"], [ids.custom, "custom"]]) {
          if (!id) continue;
          const answer = await cash.deleteCashSaleById(id, { recordType });
          if (!answer.ok) throw failed(answer);
        }
      });
    } else if (event.kind === "withdrawal") {
      const answer = await timedCall(otherMs.withdrawal, () => cash.registerCashMovement({ monto: event.amountCents / 100, descripcion: event.descripcion }));
      if (!answer.ok) throw failed(answer);
    }
    record(ledger, event);
  }
  const block = Math.min(500, durations.length);
  await report("charged", {
    sales: durations.length,
    all: percentiles(durations),
    first: percentiles(durations.slice(0, block)),
    last: percentiles(durations.slice(-block)),
    block,
    others: Object.fromEntries(Object.entries(otherMs).map(([kind, list]) => [kind, list.length > 0 ? percentiles(list) : null])),
    mix: ledger.mix,
    ticketMismatches: { count: ticketMismatches.length, first: ticketMismatches.slice(0, 5) },
  });
  // With restarts, the rest of the day is worked after them, in a later start of the program.
  if (params.get("restarts") === "1") {
    await report("done", {});
    return;
  }
  await afterTheDay(modules, plan, ledger);
}

// The rest of the day in a later start of the program: its figures checked against the sums of
// the same plan.
async function restOfTheDay() {
  const plan = dayPlan();
  await afterTheDay(await openCashScreen(), plan, planLedger(plan));
}

async function afterTheDay({ panelState, db, cash, fiado, screen, CASH_ROWS_PER_DRAW }, plan, ledger) {
  const expected = expectedFigures(ledger);
  const check = checker();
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
  checkScreen(check, "before the close", screenFigures(), {
    salesCount: expected.salesCount,
    itemsCount: expected.itemsCount,
    startCents: START_CASH_CENTS,
    cashCents: expected.cashCents,
    virtualCents: expected.virtualCents,
    withdrawalsCents: expected.withdrawalsCents,
  });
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
  });
  await memoryPoint(`after ${refreshRuns} more refreshes, loads and draws`, { settle: true });

  const reference = await bareReference(db, ["sales", "saleItems"]);
  const closeStarted = performance.now();
  const closed = await cash.closeTodayShift({ scope: "all", session: OWNER });
  const closeMs = performance.now() - closeStarted;
  if (!closed.ok) {
    const rows = {};
    for (const name of ["sales", "customSales", "fiadoPayments", "cashMovements", "cashClosures"]) {
      rows[name] = (await db.requestToPromise((await db.openDatabase()).transaction(name, "readonly").objectStore(name).getAll())).length;
    }
    throw new Error(`the close failed: ${closed.error} (rows in the stores: ${JSON.stringify(rows)}; the screen showed ${JSON.stringify(screenFigures())})`);
  }
  const after = await screen.refreshCashPanel({ forceShiftRefresh: true });
  await nextFrame();
  if (!after.ok) throw new Error(after.error);
  const summary = closed.summary ?? {};
  const same = (figure, program, driver) => check.same(`close summary: ${figure}`, program, driver);
  same("sales", summary.salesCount, expected.salesCount);
  same("cash", cents(summary.efectivoAmount), expected.cashCents);
  same("non-cash", cents(summary.virtualAmount), expected.virtualCents);
  same("total", cents(summary.totalAmount), expected.totalCents);
  same("start cash", cents(summary.startCashAmount), START_CASH_CENTS);
  same("withdrawals", cents(summary.withdrawalsAmount), expected.withdrawalsCents);
  same("cash in the drawer", cents(summary.availableCashAmount), expected.drawerCents);
  same("to deliver", cents(summary.totalToDeliverAmount), expected.toDeliverCents);

  // The closure records as stored: one of the owner's stock sales and collections, one of the
  // free lines' sales.
  const stored = async (name) => db.requestToPromise((await db.openDatabase()).transaction(name, "readonly").objectStore(name).getAll());
  const [stockClosures, customClosures] = [await stored("cashClosures"), await stored("customClosures")];
  check.same("stock closures written", stockClosures.length, 1);
  const side = expected.stockSide;
  const stockClosure = stockClosures[0] ?? {};
  const closure = (figure, program, driver) => check.same(`stock closure: ${figure}`, program, driver);
  closure("salesCount", stockClosure.salesCount, side.count);
  closure("itemsCount", stockClosure.itemsCount, side.items);
  closure("inicioCaja", cents(stockClosure.inicioCaja), START_CASH_CENTS);
  closure("efectivoVentas", cents(stockClosure.efectivoVentas), side.cashCents);
  closure("virtualEntregar", cents(stockClosure.virtualEntregar), side.virtualCents);
  closure("retirosCaja", cents(stockClosure.retirosCaja), expected.withdrawalsCents);
  closure("retirosCount", stockClosure.retirosCount, expected.withdrawalsCount);
  closure("efectivoEntregar", cents(stockClosure.efectivoEntregar), START_CASH_CENTS + side.cashCents - expected.withdrawalsCents);
  closure("totalCajaAntesRetiros", cents(stockClosure.totalCajaAntesRetiros), START_CASH_CENTS + side.cashCents + side.virtualCents);
  closure("totalCaja", cents(stockClosure.totalCaja), START_CASH_CENTS + side.cashCents + side.virtualCents - expected.withdrawalsCents);
  closure("totalAmount", cents(stockClosure.totalAmount), START_CASH_CENTS + side.cashCents + side.virtualCents - expected.withdrawalsCents);
  const free = expected.custom;
  check.same("free-sale closures written", customClosures.length, free.count > 0 ? 1 : 0);
  const customClosure = customClosures[0] ?? {};
  const custom = (figure, program, driver) => check.same(`free-sale closure: ${figure}`, program, driver);
  custom("salesCountCustom", customClosure.salesCountCustom, free.count);
  custom("itemsCountCustom", customClosure.itemsCountCustom, free.items);
  custom("totalCustom", cents(customClosure.totalCustom), free.cashCents + free.virtualCents);
  custom("totalCustomEfectivo", cents(customClosure.totalCustomEfectivo), free.cashCents);
  custom("totalCustomVirtual", cents(customClosure.totalCustomVirtual), free.virtualCents);

  // After the close nothing is open: the screen shows an empty cash box.
  checkScreen(check, "after the close", screenFigures(), { salesCount: 0, itemsCount: 0, startCents: 0, cashCents: 0, virtualCents: 0, withdrawalsCents: 0 });
  check.same("open sales left in the store", (await stored("sales")).length, 0);

  // What each credit client still owes.
  const clients = await fiado.listFiadoClients({ includeInactive: true });
  if (!clients.ok) throw new Error(clients.error);
  for (const [index, { nombre }] of plan.clients.entries()) {
    const client = clients.clients.find((row) => row.nombre === nombre);
    check.same(`debt of ${nombre}`, client ? cents(client.deudaActual) : null, ledger.debtCents[index]);
  }

  await report("closed", {
    closeMs,
    reference,
    closures: stockClosures.length + customClosures.length,
    figures: {
      salesCount: summary.salesCount,
      cashCents: cents(summary.efectivoAmount),
      virtualCents: cents(summary.virtualAmount),
      totalCents: cents(summary.totalAmount),
      startCents: cents(summary.startCashAmount),
      withdrawalsCents: cents(summary.withdrawalsAmount),
      drawerCents: cents(summary.availableCashAmount),
      toDeliverCents: cents(summary.totalToDeliverAmount),
    },
    freeCents: free.cashCents + free.virtualCents,
    owedCents: ledger.debtCents.reduce((sum, value) => sum + value, 0),
    checked: check.checks.length,
    mismatches: check.mismatches(),
    mix: ledger.mix,
    openSalesAfter: panelState.latestCashViewSnapshot?.sales?.length ?? 0,
  });
  await memoryPoint("after the close", { settle: true });
  await report("done", {});
}

const phases = { seed, day, engine: engineReadAfterRestart, rest: restOfTheDay };
// WebKit's stack names the frames only, not the error: the message goes first.
phases[phase]().catch((error) => report("failure", { message: `${error?.message ?? error}\n${error?.stack ?? ""}` }));
