// The cash screen benchmark's page: the same steps in headless Chromium and in the shell's web
// view. The first load seeds a busy day (tests/bench/support/seed.mjs generateBusyCashDay) and
// its catalogue; the page then loads itself again and takes the panel page's markup, so the
// screen draws into its real elements.
//
//   ?phase=seed      2,000 open sales with 8,000 items, 50 withdrawals, 300 credit collections,
//                    730 daily closures, 5,000 products
//   ?phase=measure   the screen's refresh (load and draw), the draw alone, a past month's refresh,
//                    a closure's products report, and, in the shell, its PDF

import { BUSY_CASH_DAY } from "../support/seed.mjs";
import { figures, loadNextPhase, report, seedBusyCashDay, timed } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const runs = Number(params.get("runs") || 20);
const scale = {
  ...BUSY_CASH_DAY,
  openSales: Number(params.get("sales") || BUSY_CASH_DAY.openSales),
  openSaleItems: Number(params.get("items") || BUSY_CASH_DAY.openSaleItems),
};

const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "bench-owner", userId: "bench-owner", role: "empleador", username: "Dueña del Kiosco", tenantId: TENANT, kioscoId: TENANT, accountCreatedAt: "2024-01-01T12:00:00.000Z" };

async function seed() {
  const started = performance.now();
  const { products, day } = await seedBusyCashDay({ tenantId: TENANT, scale, storeProducts: true });
  await report("seeded", { ms: performance.now() - started, sales: day.sales.length, items: day.saleItems.length, closures: day.cashClosures.length, products: products.length });
  loadNextPhase(params, "measure");
}

// The panel page's markup, without its scripts, so the screen's modules find their elements
// when they are first imported.
async function takePanelMarkup() {
  const html = await (await fetch("/panel.html")).text();
  const parsed = new DOMParser().parseFromString(html, "text/html");
  for (const script of parsed.querySelectorAll("script")) script.remove();
  document.body.replaceChildren(...[...parsed.body.childNodes].map((node) => document.importNode(node, true)));
  for (const link of parsed.querySelectorAll('link[rel="stylesheet"]')) document.head.append(document.importNode(link, true));
}

async function measure() {
  await takePanelMarkup();
  const runtime = await import("/js/core/session/runtime_mode.js");
  runtime.setRuntimeMode("desktop_offline");
  await signInLocally(OWNER);
  const { panelState } = await import("/js/panel/panel_state.js");
  panelState.currentUser = OWNER;
  const screen = await import("/js/cash/cash_screen.js");
  const view = await import("/js/cash/cash_detail_view.js");
  const db = await import("/js/core/storage/db.js");
  const productStore = await import("/js/products/product_store.js");
  const { saveDesktopReportPdfToDirectory, isDesktopReportPdfRuntimeAvailable } = await import("/js/bridges/desktop_report_pdf.js");
  document.getElementById("cash-panel").classList.remove("hidden");

  const firstStarted = performance.now();
  const first = await screen.refreshCashPanel({ forceShiftRefresh: true });
  const firstMs = performance.now() - firstStarted;
  if (!first.ok) throw new Error(first.error || document.getElementById("cash-feedback").textContent);
  const refresh = await timed(runs, () => screen.refreshCashPanel({ forceShiftRefresh: true }));
  // A sale rung up between two refreshes, then taken away again: the refresh and the frame that
  // shows its row (or its row gone), each after the change is stored.
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const template = (await db.getSalesByKiosco(TENANT)).find((sale) => sale?.cajaCerrada !== true);
  const changedRefresh = async (change) => {
    const durations = [];
    for (let index = 0; index < runs; index += 1) {
      await change(index);
      const started = performance.now();
      const answer = await screen.refreshCashPanel({ forceShiftRefresh: true });
      await nextFrame();
      durations.push(performance.now() - started);
      if (!answer.ok) throw new Error(answer.error);
    }
    return durations;
  };
  const benchSaleId = (index) => `bench-extra-sale-${index}`;
  const saleAdded = await changedRefresh((index) =>
    db.putRecord("sales", { ...template, id: benchSaleId(index), ticketId: benchSaleId(index), createdAt: new Date().toISOString(), synced: false }),
  );
  const saleGone = await changedRefresh((index) => db.runLocalWriteTransaction(["sales"], (tx) => tx.objectStore("sales").delete(benchSaleId(index))));
  // The same refresh with the screen hidden: what the page's own work costs without the
  // browser's style and layout of the rows.
  document.getElementById("cash-panel").classList.add("hidden");
  const hiddenRefresh = await timed(runs, () => screen.refreshCashPanel({ forceShiftRefresh: true }));
  document.getElementById("cash-panel").classList.remove("hidden");
  const draw = await timed(runs, () => screen.renderCashSnapshot(panelState.latestCashSnapshot));
  const salesRows = document.querySelectorAll("#cash-sales-table-body tr").length;
  // The parts of the draw: the view of the selected box, and the sales table's rows.
  const cashView = await import("/js/cash/cash-view.js");
  const ui = await import("/js/panel/ui.js");
  const viewOnly = await timed(runs, () => cashView.buildCashViewSnapshot(panelState.latestCashSnapshot, panelState.cashViewSelection, OWNER));
  const salesTable = await timed(runs, () => ui.renderCashSalesTable(panelState.latestCashViewSnapshot.sales, { canViewProfit: true, maskProfit: true, canManageRecords: true }));
  // The service's load alone, called again and again with no draw in between.
  const snapshotOnly = await timed(runs, async () => (await import("/js/cash/cash.js")).getCashSnapshotForToday({ forceShiftRefresh: true }));

  const past = new Date();
  past.setDate(1);
  past.setMonth(past.getMonth() - 1);
  screen.cashScreenState.cashClosuresSelectedMonthKey = `${past.getFullYear()}-${String(past.getMonth() + 1).padStart(2, "0")}`;
  const pastMonth = await timed(runs, () => screen.refreshCashPanel());
  const closures = panelState.latestCashSnapshot.recentClosures;
  const closure = closures[0];
  const reportRuns = await timed(runs, () => view.buildClosureProductsReport(closure, { findProduct: (id) => productStore.getProductById(id) }));
  const request = view.buildClosureDetailPdfRequest(closure, reportRuns.last, { owner: true, masked: false });

  let pdf = null;
  if (isDesktopReportPdfRuntimeAvailable()) {
    const saves = await timed(Math.min(runs, 5), () => saveDesktopReportPdfToDirectory(request, { outputDirectory: "" }));
    pdf = { ...figures(saves.durations), pageCount: saves.last.pageCount, filePath: saves.last.filePath };
  }
  await report("measured", {
    firstMs,
    refresh: figures(refresh.durations),
    saleAdded: figures(saleAdded),
    saleGone: figures(saleGone),
    draw: figures(draw.durations),
    hiddenRefresh: figures(hiddenRefresh.durations),
    viewOnly: figures(viewOnly.durations),
    salesTable: figures(salesTable.durations),
    snapshotOnly: figures(snapshotOnly.durations),
    salesRows,
    pastMonth: figures(pastMonth.durations),
    pastMonthClosures: closures.length,
    report: figures(reportRuns.durations),
    reportProducts: reportRuns.last.productsCount,
    pdf,
  });
  await report("done", {});
}

(phase === "seed" ? seed() : measure()).catch((error) => report("failure", { message: String(error?.stack ?? error?.message ?? error) }));
