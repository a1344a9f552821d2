// The metrics benchmark's page: the same steps in headless Chromium and in the shell's web view.
// The first load seeds two years of a busy shop (tests/bench/support/seed.mjs: 50,000 products
// and generateClosureHistory's 730 daily closures aggregating 600,000 sale items); the page then
// loads itself again, so the figures are those of a fresh page.
//
//   ?phase=seed      the products and the closures
//   ?phase=measure   one month's snapshot computed from its closures (forced, `runs` times);
//                    then every month's snapshot kept, and the metrics screen's first paint
//                    with every month listed (the panel's metrics markup, `runs` fresh states)

import { STOCK_ALERT_THRESHOLD } from "/js/products/stock_alert_summary.js";
import { CLOSURE_HISTORY, clockStart, generateClosureHistory, generateProducts, SHOP_SCALE } from "../support/seed.mjs";
import { figures, loadNextPhase, putRowsInBatches, report, timed } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const runs = Number(params.get("runs") || 10);
const productCount = Number(params.get("products") || SHOP_SCALE.products);
const scale = { ...CLOSURE_HISTORY, saleItems: Number(params.get("items") || CLOSURE_HISTORY.saleItems) };
const MONTH = params.get("month") || "2026-03";

const OWNER = {
  authMode: "desktop_offline",
  localOnly: true,
  uid: "bench-owner",
  userId: "bench-owner",
  role: "empleador",
  username: "Dueña del Kiosco",
  tenantId: TENANT,
  kioscoId: TENANT,
  accountCreatedAt: new Date(clockStart).toISOString(),
};

async function seed() {
  const db = await import("/js/core/storage/db.js");
  const { STORES } = await import("/js/core/config.js");
  const started = performance.now();
  const products = generateProducts({ tenantId: TENANT, count: productCount });
  const history = generateClosureHistory({ tenantId: TENANT, products, scale });
  const putAll = (store, rows, batch) => putRowsInBatches(db, store, rows, batch);
  await putAll(STORES.products, products, 5000);
  await putAll(STORES.cashClosures, history.cashClosures, 50);
  await report("seeded", { ms: performance.now() - started, products: products.length, closures: history.cashClosures.length, saleItems: history.saleItemCount });
  loadNextPhase(params, "measure");
}

async function mountMetricsMarkup() {
  const html = await (await fetch("/panel.html")).text();
  const panel = new DOMParser().parseFromString(html, "text/html");
  for (const id of ["metrics-panel", "metrics-process-overlay"]) {
    const node = panel.getElementById(id);
    node.classList.remove("hidden");
    document.body.append(document.importNode(node, true));
  }
}

async function measure() {
  localStorage.setItem("kestrova.desktop.runtime_mode", "desktop_offline");
  await signInLocally(OWNER);
  const metrics = await import("/js/metrics/metrics.js");

  const closures = (await metrics.listCashClosuresForMetricPeriod({ session: OWNER, periodType: "mensual", periodKey: MONTH })).closures;
  const itemRows = closures.reduce((sum, closure) => sum + closure.productosIncluidos.length, 0);
  let sales = 0;
  const month = await timed(runs, async () => {
    const loaded = await metrics.loadMetricForPeriod({ session: OWNER, periodType: "mensual", periodKey: MONTH, forceRecompute: true, generationMode: "manual_refresh" });
    if (!loaded.metric?.hasData) {
      throw new Error(`sin metrica: ${loaded.source}`);
    }
    sales = loaded.metric.kpis.ventasTotales;
    return loaded;
  });

  // The month's PDF report, through the shell's report bridge (only the shell writes PDFs).
  const { isShellRuntime } = await import("/js/core/shell/shell_runtime.js");
  let pdf = null;
  if (isShellRuntime()) {
    const { buildMetricsReportPdfRequest } = await import("/js/metrics/metrics_screen.js");
    const { saveDesktopReportPdfToDirectory } = await import("/js/bridges/desktop_report_pdf.js");
    const request = buildMetricsReportPdfRequest(month.last);
    const saved = await timed(Math.min(runs, 3), () => saveDesktopReportPdfToDirectory(request, {}));
    pdf = { ...figures(saved.durations), pageCount: saved.last?.pageCount ?? 0, tables: request.tables.length };
  }

  // Where a snapshot's time goes: the month's closures, the stock alerts as the snapshot reads
  // them, and the figures from closure rows already read.
  const db = await import("/js/core/storage/db.js");
  const productStore = await import("/js/products/product_store.js");
  const period = metrics.buildMetricPeriod("mensual", MONTH);
  const readClosures = await timed(runs, () => db.getCashClosuresByKioscoAndDateRange(TENANT, period.periodStartIso, new Date(Date.parse(period.periodEndIso) - 1).toISOString()));
  const stockAlerts = await timed(runs, () => metrics.loadMetricStockAlerts(OWNER));
  // The snapshot right after a product write, the write itself not timed: a one-line cash sale
  // (the real charge, every sale lowers a stock), a product edit, and a product write that the
  // stock alert summary does not follow (a raw write, as an import or a restore), after which
  // the catalogue is read again.
  const salesModule = await import("/js/sales/sales.js");
  const catalogue = await productStore.getProductsByKiosco(TENANT);
  const sold = catalogue.find((product) => product.tipoVenta === "unidad" && Number(product.stock) >= 5 * runs + 10);
  const edited = catalogue.find((product) => product.id !== sold.id && Number(product.stock) > 10);
  const snapshotOnce = () =>
    metrics.loadMetricForPeriod({ session: OWNER, periodType: "mensual", periodKey: MONTH, forceRecompute: true, generationMode: "manual_refresh" });
  // The alerts as a read of the whole catalogue gives them: every snapshot after a write must
  // show the same, whichever kind the write was, or the summary did not follow it.
  const wholeCatalogueAlerts = async () =>
    metrics.buildMetricStockAlerts((await db.getAllWithExactField("products", "kioscoId", TENANT)).filter((row) => row.pendingDelete !== true));
  const checkAlerts = async (kind, round, snapshot) => {
    const whole = await wholeCatalogueAlerts();
    if (JSON.stringify(snapshot.metric.stockAlerts) !== JSON.stringify(whole)) {
      throw new Error(`las alertas de stock no coinciden con las del catalogo entero despues de ${kind} (ronda ${round + 1})`);
    }
  };
  const afterWrite = async (kind, write) => {
    const durations = [];
    const writes = [];
    let last;
    for (let round = 0; round < runs; round += 1) {
      const writeStarted = performance.now();
      await write(round);
      writes.push(performance.now() - writeStarted);
      const started = performance.now();
      last = await snapshotOnce();
      durations.push(performance.now() - started);
      await checkAlerts(kind, round, last);
    }
    return { durations, writes, last };
  };
  const setStock = (productId, stock) =>
    db.runLocalWriteTransaction(["products"], (tx) =>
      db.requestToPromise(tx.objectStore("products").get(productId)).then((row) => tx.objectStore("products").put({ ...row, stock })),
    );
  const saleLine = { saleItemId: sold.id, productId: sold.id, barcode: sold.barcode, name: sold.nombre, saleType: "unidad", quantity: 1, price: sold.precioVenta, subtotal: sold.precioVenta, isCustom: false };
  const sell = async () => {
    const answer = await salesModule.chargeCompositeSale([saleLine], { tipoPago: "efectivo", pagoEfectivo: sold.precioVenta, pagoVirtual: 0, total: sold.precioVenta });
    if (!answer.ok) throw new Error(`venta rechazada: ${answer.error}`);
  };
  // The sold product starts just above the alert threshold, so the timed sales take it into the
  // low alerts and down towards none: a summary that did not follow the sales shows other alerts.
  await setStock(sold.id, STOCK_ALERT_THRESHOLD + Math.floor(runs / 2));
  await snapshotOnce();
  const afterSale = await afterWrite("una venta", sell);
  await setStock(sold.id, 5 * runs + 10);
  // The same sale's own charge without a summary to bring along (its header taken away first),
  // beside the charges above, which brought it along; each after a snapshot, as those were.
  const salesWithoutSummary = [];
  for (let round = 0; round < runs; round += 1) {
    await snapshotOnce();
    await db.runLocalWriteTransaction(["offlineSettings"], (tx) => db.requestToPromise(tx.objectStore("offlineSettings").delete(`stockAlertSummary::${TENANT}`)));
    const started = performance.now();
    await sell();
    salesWithoutSummary.push(performance.now() - started);
  }
  // Built again before the edits are measured.
  await snapshotOnce();
  const afterEdit = await afterWrite("una edicion de producto", async (round) => productStore.putProduct({ ...(await productStore.getProductById(edited.id)), stock: round % 2 === 0 ? 2 : 40 }));
  const afterRawWrite = await afterWrite("una escritura que el resumen no sigue", () =>
    db.runLocalWriteTransaction(["products"], (tx) => db.requestToPromise(tx.objectStore("products").get(edited.id)).then((row) => tx.objectStore("products").put(row))),
  );
  const figuresOnly = await timed(runs, () =>
    metrics.computeMetricSnapshot({ tenantId: TENANT, period, rows: readClosures.last.map(metrics.buildMetricClosureRow), stockAlerts: stockAlerts.last }),
  );
  // The engine's minimum for the same result, interleaved with the snapshot: the month's
  // closures by their index range and the alert rows by the stock index's range, nothing more.
  // The two go in turn, each first every other round, so neither is always the warm one.
  const connection = await db.openDatabase();
  const bareRead = (request) => db.requestToPromise(request);
  const bareReads = async () => {
    const tx = connection.transaction(["cashClosures", "products"], "readonly");
    const products = tx.objectStore("products");
    const [closureRows, alertRows] = await Promise.all([
      bareRead(tx.objectStore("cashClosures").index("byKioscoCreatedAt").getAll(IDBKeyRange.bound([TENANT, period.periodStartIso], [TENANT, new Date(Date.parse(period.periodEndIso) - 1).toISOString()]))),
      bareRead(products.index("byKioscoScopeStock").getAll(IDBKeyRange.bound([TENANT, "local_only", -Infinity], [TENANT, "local_only", 5], false, true))),
    ]);
    return { closures: closureRows.length, alertRows: alertRows.length };
  };
  const interleaved = { snapshot: [], bare: [] };
  let bareLast;
  const interleavedSnapshot = async () =>
    interleaved.snapshot.push(
      (await timed(1, () => metrics.loadMetricForPeriod({ session: OWNER, periodType: "mensual", periodKey: MONTH, forceRecompute: true, generationMode: "manual_refresh" }))).durations[0],
    );
  for (let round = 0; round < runs; round += 1) {
    if (round % 2 === 1) await interleavedSnapshot();
    const bareRound = await timed(1, bareReads);
    bareLast = bareRound.last;
    interleaved.bare.push(bareRound.durations[0]);
    if (round % 2 === 0) await interleavedSnapshot();
  }

  // Every month kept, as after the owner generated them all.
  const { buildMetricsMonthOptions } = await import("/js/metrics/metrics_screen.js");
  const options = buildMetricsMonthOptions(OWNER);
  const keepStarted = performance.now();
  for (const option of options) {
    await metrics.loadMetricForPeriod({ session: OWNER, periodType: "mensual", periodKey: option.periodKey });
  }
  const keepMs = performance.now() - keepStarted;

  await mountMetricsMarkup();
  const { panelState } = await import("/js/panel/panel_state.js");
  panelState.currentUser = OWNER;
  const screen = await import("/js/metrics/metrics_screen.js");
  const paint = await timed(runs, async () => {
    screen.resetMetricsScreenState();
    screen.initializeMetricsPanelShell();
    await screen.refreshMetricsPanel();
    // The cards are on the page once the next frame is drawn.
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    return document.querySelectorAll("#metrics-month-cards .metrics-month-card").length;
  });

  await report("measured", {
    month: MONTH,
    closuresInMonth: closures.length,
    itemRows,
    sales,
    snapshot: figures(month.durations),
    pdf,
    readClosures: figures(readClosures.durations),
    stockAlerts: figures(stockAlerts.durations),
    snapshotAfterSale: figures(afterSale.durations),
    saleWithSummary: figures(afterSale.writes),
    saleWithoutSummary: figures(salesWithoutSummary),
    snapshotAfterEdit: figures(afterEdit.durations),
    snapshotAfterRawWrite: figures(afterRawWrite.durations),
    alertRows: stockAlerts.last.zero.length + stockAlerts.last.low.length,
    snapshotInterleaved: figures(interleaved.snapshot),
    bareReads: figures(interleaved.bare),
    bareAlertRows: bareLast.alertRows,
    figuresOnly: figures(figuresOnly.durations),
    monthsKept: options.length,
    keepMs,
    cards: paint.last,
    closedCards: document.querySelectorAll("#metrics-month-cards .metrics-month-card.is-closed").length,
    firstPaint: figures(paint.durations),
  });
  await report("done", {});
}

(phase === "seed" ? seed() : measure()).catch((error) => report("failure", { message: String(error?.stack ?? error?.message ?? error) }));
