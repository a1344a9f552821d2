// What the metrics screen draws from a loaded snapshot (jsdom, the real panel page): the stock
// alerts bar, lists, toggles and detail window with product names as text, the free-sale and
// credit summaries, and the PDF report's record saved through the (fake) shell.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { installFakeShell } from "../helpers/fake_shell.mjs";
import { signInLocally } from "../helpers/local_session.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const TENANT = "offline_business_1";
const HOSTILE = '<img src=x onerror="globalThis.__pwned=1">';
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia", accountCreatedAt: "2026-01-10T12:00:00.000Z" };

let page;
let screen;
let metrics;
let auth;
let runtime;
let panelState;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  runtime = await import("../../../frontend/js/core/session/runtime_mode.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  auth = await import("../../../frontend/js/core/session/auth.js");
  metrics = await import("../../../frontend/js/metrics/metrics.js");
  screen = await import("../../../frontend/js/metrics/metrics_screen.js");
  screen.wireMetricsScreenEvents();
});
after(() => page?.uninstall());

beforeEach(async () => {
  localStorage.clear();
  runtime.setRuntimeMode("desktop_offline");
  await deleteDatabase("quelmarDB");
  screen.resetMetricsScreenState();
  await signInLocally(OWNER);
  panelState.currentUser = OWNER;
  panelState.allStockProducts = [];
  screen.loadMetricsSectionPreferences(OWNER);
  screen.initializeMetricsPanelShell();
  delete globalThis.open;
});

const $ = (selector) => document.querySelector(selector);

function loadedWith(products, extra = {}) {
  const period = metrics.buildMetricPeriod("mensual", "2026-03");
  const metric = metrics.computeMetricSnapshot({ tenantId: TENANT, period, rows: [], stockAlerts: metrics.buildMetricStockAlerts(products), ...extra });
  return { ok: true, period, metric, source: "indexeddb_recalc" };
}

const product = (index, stock, nombre = `Producto ${index}`) => ({ id: `p${index}`, nombre, codigo: `c${index}`, stock });

test("12 products, 3 out of stock and 1 at stock 2: the bar's segments, their labels and the toggles", () => {
  const products = [product(1, 0), product(2, -1), product(3, 0), product(4, 2)];
  for (let index = 5; index <= 12; index += 1) products.push(product(index, 30));
  screen.renderMetricsLoadedState(loadedWith(products));
  assert.deepEqual(["zero", "low", "normal"].map((kind) => $(`#metrics-stock-bar-${kind}`).style.width), ["25%", "8.33%", "66.67%"]);
  assert.deepEqual(["zero", "low", "normal"].map((kind) => $(`#metrics-stock-${kind}-pct`).textContent), ["25% del total", "8,33% del total", "66,67% del total"]);
  assert.equal($("#metrics-stock-bar").getAttribute("aria-label"), "3 sin stock (25%), 1 con stock bajo (8,33%), 8 con stock normal (66,67%)");
  assert.equal($("#metrics-stock-total").textContent, "12");
  assert.equal($("#metrics-stock-low-toggle").textContent, "Stock bajo (1 productos)");
  // Both lists are off by default: only their toggles show.
  assert.ok($("#metrics-stock-zero-box").classList.contains("hidden"));
  assert.ok($("#metrics-stock-low-box").classList.contains("hidden"));
  assert.equal($("#metrics-stock-low-toggle").getAttribute("aria-label"), "Mostrar stock bajo (1 productos)");
  assert.equal($("#metrics-stock-low-toggle").getAttribute("aria-pressed"), "false");
  $("#metrics-stock-low-toggle").click();
  assert.ok(!$("#metrics-stock-low-box").classList.contains("hidden"));
  assert.equal($("#metrics-stock-low-toggle").getAttribute("aria-label"), "Ocultar stock bajo (1 productos)");
  assert.deepEqual(JSON.parse(localStorage.getItem(`tivaran_metrics_sections::${TENANT}`)).stockLow, true);
  assert.equal($("#metrics-stock-low-list").textContent, "Producto 4: stock 2");
});

test("25 products out of stock: the list shows 20, the detail window all 25, names as text; a refused window is said", () => {
  const products = [];
  for (let index = 1; index <= 25; index += 1) products.push(product(index, 0, index === 1 ? HOSTILE : `Producto ${String(index).padStart(2, "0")}`));
  screen.renderMetricsLoadedState(loadedWith(products));
  const items = [...document.querySelectorAll("#metrics-stock-zero-list li")];
  assert.equal(items.length, 20);
  const hostileItem = items.find((item) => item.textContent.startsWith("<img"));
  assert.equal(hostileItem.querySelector("button").getAttribute("aria-label"), `Eliminar ${HOSTILE}`);
  assert.equal(document.querySelectorAll("#metrics-panel img").length, 0);

  const detail = new JSDOM("<!doctype html><html><head></head><body></body></html>");
  globalThis.open = () => detail.window;
  $("#metrics-stock-zero-more").click();
  const doc = detail.window.document;
  assert.equal(doc.title, "Detalle stock 0");
  assert.equal(doc.querySelector("h1").textContent, "Detalle stock 0");
  assert.equal(doc.querySelector("p").textContent, "Total de productos: 25. Umbral stock bajo: 5.");
  assert.equal(doc.querySelectorAll("tbody tr").length, 25);
  assert.ok([...doc.querySelectorAll("tbody td")].some((cell) => cell.textContent === HOSTILE));
  assert.equal(doc.querySelectorAll("img").length, 0);

  globalThis.open = () => null;
  $("#metrics-stock-zero-more").click();
  assert.equal($("#metrics-feedback").textContent, "El navegador bloqueo la ventana de detalle.");
  globalThis.open = () => {
    throw new Error("Solo una ventana");
  };
  $("#metrics-stock-zero-more").click();
  assert.equal($("#metrics-feedback").textContent, "El navegador bloqueo la ventana de detalle. Solo una ventana");
  assert.equal(globalThis.__pwned, undefined);
});

test("the summaries of a desktop-offline month: free sales from the local records, credit not available", async () => {
  screen.metricsScreenState.lastLoaded = loadedWith([]);
  screen.renderMetricsLoadedState(screen.metricsScreenState.lastLoaded);
  assert.equal($("#metrics-custom-total").textContent, "Cargando...");
  for (let round = 0; round < 100 && $("#metrics-fiado-source").textContent === ""; round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.equal($("#metrics-custom-total").textContent, "$0,00");
  assert.equal($("#metrics-custom-source").textContent, "Fuente: cache local (fallback)");
  assert.equal($("#metrics-fiado-source").textContent, "Fuente: no disponible");
  assert.equal($("#metrics-fiado-warning").textContent, metrics.FIADO_SUMMARY_FALLBACK_WARNING);
});

test("the PDF report: a month without closures carries its note and only the stock tables; saved through the shell", async () => {
  const loaded = loadedWith([product(1, 0, HOSTILE), product(2, 3)]);
  const request = screen.buildMetricsReportPdfRequest(loaded, new Date("2026-04-02T12:00:00.000Z"));
  assert.equal(request.title, "Metricas - marzo - 2026");
  assert.deepEqual(request.notes, ["El periodo no tiene datos de cierres para mostrar.", "Stock critico calculado con umbral 5."]);
  assert.deepEqual(request.summaryCards.map((card) => card.label), ["Ventas totales", "Ganancia total", "Cierres", "Ticket promedio", "Unidades vendidas", "Margen promedio"]);
  assert.deepEqual(request.metadata, [{ label: "Periodo", value: "marzo - 2026" }, { label: "Fuente", value: "recalculada" }]);
  // Days of value 0 still make rows; the rankings are empty and left out.
  assert.deepEqual(request.tables.map((table) => table.title), ["Ventas por dia", "Ganancias por dia", "Productos sin stock", "Productos con stock bajo"]);
  assert.deepEqual(request.tables[2].rows, [[HOSTILE, "c1", "0"]]);

  assert.equal(await screen.handleMetricsExportPdfClick(), null);
  assert.equal($("#metrics-feedback").textContent, "Primero genera una metrica para exportar.");
  const shell = installFakeShell({ save_report_pdf_to_directory: { reportType: "metrics", filePath: "/home/l/Documentos/metricas.pdf", pageCount: 2, message: "PDF guardado." } });
  try {
    screen.metricsScreenState.lastLoaded = loaded;
    screen.metricsScreenState.config = metrics.getMetricsRuntimeConfig(OWNER);
    await screen.handleMetricsExportPdfClick();
    assert.equal(shell.calls.length, 1);
    assert.equal(shell.calls[0].payload.request.fileNameCategory, "metricas");
    assert.equal($("#metrics-feedback").textContent, "PDF guardado.");
    assert.equal($("#metrics-export-pdf-btn").textContent, "Exportar PDF");
  } finally {
    shell.uninstall();
  }
});

test("tabs: one view shown at a time, the empty text only in General; an unknown view is ignored", () => {
  screen.renderMetricsEmptyState();
  const visible = () => ["general", "products", "fiado", "custom", "promos"].filter((view) => !$(`#metrics-view-${view}`).classList.contains("hidden"));
  assert.deepEqual(visible(), ["general"]);
  $("#metrics-tab-promos").click();
  assert.deepEqual(visible(), ["promos"]);
  assert.equal($("#metrics-tab-promos").getAttribute("aria-selected"), "true");
  assert.equal($("#metrics-view-general").getAttribute("aria-hidden"), "true");
  assert.ok($("#metrics-empty").classList.contains("hidden"));
  assert.equal($("#metrics-promos-table-body").textContent, "Sin promociones vendidas en este periodo.");
  screen.setMetricsActiveView("anual");
  assert.deepEqual(visible(), ["promos"]);
  $("#metrics-tab-general").click();
  assert.ok(!$("#metrics-empty").classList.contains("hidden"));
});
