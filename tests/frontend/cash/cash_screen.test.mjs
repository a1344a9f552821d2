// The cash screen and its detail overlays on the real panel page in jsdom, over a desktop-offline
// business in a real (fake-indexeddb) database: the open cash by box, the closures by month,
// the masks, the custom-sale alert, a failed refresh said on screen, records' texts kept as
// text, and the closure products report with its PDF record.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { seed } from "../helpers/local_records.mjs";
import { TEST_TIME_ZONES, withTimeZone } from "../helpers/time_zone.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let screen;
let overlays;
let view;
let lines;
let cash;
let db;
let auth;
let panelState;
let STORES;
let runtime;

const TENANT = "offline_business_1";
const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia", accountCreatedAt: "2025-11-10T12:00:00.000Z" };
const ANA = { authMode: "desktop_offline", localOnly: true, uid: "emp_ana", userId: "emp_ana", tenantId: TENANT, kioscoId: TENANT, role: "empleado", username: "Ana" };
const HOSTILE = '<img src=x onerror="globalThis.__pwned=1">';

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  runtime = await import("../../../frontend/js/core/session/runtime_mode.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  cash = await import("../../../frontend/js/cash/cash.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  screen = await import("../../../frontend/js/cash/cash_screen.js");
  overlays = await import("../../../frontend/js/cash/cash_detail_overlays.js");
  view = await import("../../../frontend/js/cash/cash_detail_view.js");
  lines = await import("../../../frontend/js/cash_figures/sale_detail_lines.js");
  screen.wireCashScreen();
  overlays.wireCashDetailOverlays();
});
after(() => page?.uninstall());

async function signIn(user) {
  await signInLocally(user);
  panelState.currentUser = user;
}

beforeEach(async () => {
  localStorage.clear();
  runtime.setRuntimeMode("desktop_offline");
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
  screen.resetCashScreenState();
  overlays.resetCashDetailOverlaysState();
  overlays.closeCashDetailOverlays();
  panelState.allStockProducts = [];
  await signIn(OWNER);
  delete globalThis.__pwned;
});

const $ = (id) => page.document.getElementById(id);
const rowsOf = (id) => [...$(id).querySelectorAll("tr")];
const isHidden = (id) => $(id).classList.contains("hidden");

const today = (hour) => {
  const date = new Date();
  date.setHours(hour, 0, 0, 0);
  return date.toISOString();
};

async function seedDay() {
  await seed(STORES.sales, [
    { id: "v1", kioscoId: TENANT, userId: "owner1", username: "Lucia", tipoPago: "efectivo", total: 500, itemsCount: 2, totalCost: 300, gananciaReal: 200, synced: false, createdAt: today(9) },
    { id: "v2", kioscoId: TENANT, userId: "emp_ana", username: HOSTILE, tipoPago: "virtual", total: 300, itemsCount: 1, totalCost: 100, gananciaReal: 200, synced: false, createdAt: today(10) },
  ]);
  await seed(STORES.saleItems, [
    { id: "v1-1", saleId: "v1", kioscoId: TENANT, productId: "p1", codigo: "779001", nombre: "Yerba 1kg", cantidad: 2, precioUnitario: 250, subtotal: 500 },
    { id: "v2-1", saleId: "v2", kioscoId: TENANT, productId: "p2", codigo: "779002", nombre: "Queso", tipoVenta: "gramos", cantidadGramos: 250, precioUnitario: 2000 },
  ]);
  assert.equal((await cash.startEmployerCashbox({ inicioCaja: 1000 })).ok, true);
  assert.equal((await cash.registerCashMovement({ monto: "150", descripcion: HOSTILE })).ok, true);
}

test("the owner's open cash: expected cash, masked cost and profit, tabs, and a box that shows only its rows", async () => {
  await seedDay();
  assert.deepEqual(await screen.refreshCashPanel({ forceShiftRefresh: true }), { ok: true });
  // 1000 start + 500 cash sales - 150 withdrawal.
  assert.equal($("cash-total-amount").textContent, "$1350.00");
  assert.equal($("cash-total-cost").textContent, "****");
  assert.equal($("cash-profit-amount").textContent, "****");
  assert.equal(rowsOf("cash-sales-table-body").length, 2);
  assert.deepEqual(
    [...$("cash-shift-employees-grid").querySelectorAll("strong")].map((node) => node.textContent),
    ["TODAS LAS CAJAS", "CAJA EMPLEADOR"],
  );
  assert.equal($("cash-shift-employees-grid").querySelector(".is-selected").dataset.cashViewKind, "summary");
  assert.equal($("cash-sales-toggle-btn").textContent, "2Ventas abiertas");
  assert.equal($("cash-movements-toggle-btn").textContent, "1Movimientos de caja");
  assert.equal(isHidden("cash-privacy-toggle"), false);
  assert.equal($("cash-privacy-toggle").getAttribute("aria-pressed"), "false");
  assert.equal($("close-shift-btn").classList.contains("hidden"), true);

  $("cash-privacy-toggle").click();
  assert.equal($("cash-profit-amount").textContent, "$400.00");
  assert.equal($("cash-privacy-toggle").textContent, "Ocultar ganancias");

  $("cash-shift-employees-grid").querySelector('[data-cash-view-kind="owner"]').click();
  assert.equal(panelState.cashViewSelection.kind, "owner");
  assert.equal(rowsOf("cash-sales-table-body").length, 1);
  assert.equal($("cash-scope-label").textContent, "Caja empleador");
  assert.equal($("close-my-sales-btn").textContent, "CERRAR CAJA EMPLEADOR");
  assert.equal($("close-my-sales-btn").dataset.cashAction, "close_owner");
  assert.equal($("cash-use-money-btn").title, "Disponible para retiro: $1350.00");

  $("cash-movements-toggle-btn").click();
  assert.equal(isHidden("cash-movements-section"), false);
  assert.equal(isHidden("cash-sales-section"), true);
  assert.equal(isHidden("cash-closures-filter-row"), true);
  $("cash-closures-toggle-btn").click();
  assert.equal(isHidden("cash-closures-filter-row"), false);
  assert.equal($("cash-closures-toggle-btn").getAttribute("aria-selected"), "true");
  assert.equal(globalThis.__pwned, undefined);
});

test("an employee's tab that ends falls back to the summary with its message; names stay text, ids are cleaned", () => {
  const base = {
    ok: true,
    sales: [],
    stockSales: [],
    customSales: [],
    movements: [],
    recentClosures: [],
    summary: { startCashAmount: 0 },
    activeEmployeeShifts: [{ employeeUid: HOSTILE, shiftId: "s1", startCashAmount: 100 }],
    selectedClosuresMonthIsCurrent: true,
  };
  panelState.latestCashSnapshot = base;
  screen.renderCashSnapshot(base);
  const tab = $("cash-shift-employees-grid").querySelector('[data-cash-view-kind="employee"]');
  assert.equal(tab.querySelector("strong").textContent, HOSTILE);
  assert.equal(tab.id, "cash-employee-card--img-src-x-onerror-globalThis-__pwned-1-");
  tab.click();
  assert.equal(panelState.cashViewSelection.kind, "employee");
  assert.equal($("cash-edit-start-btn").dataset.cashAction, "edit_employee");
  // Desktop-offline: the owner cannot take money from an employee's box here.
  assert.equal($("cash-use-money-btn").disabled, true);
  assert.equal($("cash-use-money-btn").title, "La caja de un empleado solo puede modificarse con conexion al servidor.");

  const ended = { ...base, activeEmployeeShifts: [] };
  panelState.latestCashSnapshot = ended;
  screen.renderCashSnapshot(ended);
  assert.equal(panelState.cashViewSelection.kind, "summary");
  assert.equal($("cash-feedback").textContent, screen.SHIFT_ENDED_MESSAGE);
  assert.equal(page.document.querySelector("img[onerror]"), null);
});

test("a tab speaks of its own person: another's close and another's message do not show on it", () => {
  const ownerClose = { id: "K1", userId: "owner1", username: "Lucia", totalAmount: 3200.25, dateKey: "2026-03-02", createdAt: today(9) };
  const snapshot = {
    ok: true,
    sales: [],
    stockSales: [],
    customSales: [],
    movements: [],
    recentClosures: [ownerClose],
    todayClosure: ownerClose,
    dateKey: "2026-03-02",
    summary: { startCashAmount: 0 },
    activeEmployeeShifts: [{ employeeUid: "emp_ana", shiftId: "s1", startCashAmount: 100 }],
    selectedClosuresMonthIsCurrent: true,
  };
  panelState.latestCashSnapshot = snapshot;
  panelState.cashViewSelection = { kind: "owner", userId: "owner1", displayName: "Caja empleador" };
  screen.renderCashSnapshot(snapshot);
  const OWNER_MESSAGE = "Tu caja fue cerrada. Total: $3200.25.";
  const closedLine = /^Turno cerrado hoy a las .+\. Monto: \$3200\.25\.$/;
  const openLine = /^Turno abierto: aun no se registro cierre hoy\.$/;
  $("cash-feedback").textContent = OWNER_MESSAGE;
  // [tab clicked, its closure status, the feedback line after the click]
  for (const [kind, status, feedback] of [
    ["owner", closedLine, OWNER_MESSAGE],
    ["employee", openLine, ""],
    ["summary", closedLine, ""],
  ]) {
    $("cash-shift-employees-grid").querySelector(`[data-cash-view-kind="${kind}"]`).click();
    assert.equal(panelState.cashViewSelection.kind, kind);
    assert.match($("cash-closure-status").textContent, status, kind);
    assert.equal($("cash-feedback").textContent, feedback, kind);
    $("cash-feedback").textContent = feedback;
  }
  // Ana's own message stays while Ana's box is on show.
  $("cash-shift-employees-grid").querySelector('[data-cash-view-kind="employee"]').click();
  $("cash-feedback").textContent = "Caja de Ana cerrada correctamente.";
  $("cash-shift-employees-grid").querySelector('[data-cash-view-kind="employee"]').click();
  assert.equal($("cash-feedback").textContent, "Caja de Ana cerrada correctamente.");
});

test("an employee sees only the own cash: no tabs, no privacy toggle, no delete buttons", async () => {
  await signIn(ANA);
  await seed(STORES.sales, [{ id: "a1", kioscoId: TENANT, userId: "emp_ana", username: "Ana", tipoPago: "efectivo", total: 80, synced: false, createdAt: today(9) }]);
  await screen.refreshCashPanel();
  assert.equal(isHidden("cash-shift-employees-wrap"), true);
  assert.equal($("cash-shift-employees-grid").children.length, 0);
  assert.ok($("cash-v2-layout").classList.contains("cash-v2-layout-self"));
  assert.equal(isHidden("cash-privacy-toggle"), true);
  assert.equal($("cash-sales-table-body").querySelectorAll("[data-delete-sale-id]").length, 0);
  assert.equal($("cash-scope-label").textContent, "Mi caja");
});

test("closures by month: the whole month whatever the box, a past month says so, and month options from the account", async () => {
  await seed(STORES.cashClosures, [
    { id: "K1", closureKey: `${TENANT}::a::owner1::1`, kioscoId: TENANT, userId: "owner1", username: "Lucia", totalAmount: 800, salesCount: 3, createdAt: today(8), dateKey: "x" },
    { id: "K2", closureKey: `${TENANT}::a::emp_ana::1`, kioscoId: TENANT, userId: "emp_ana", username: "Ana", totalAmount: 200, salesCount: 1, createdAt: today(7), dateKey: "x" },
  ]);
  await screen.refreshCashPanel();
  assert.equal(rowsOf("cash-closures-table-body").length, 2);
  $("cash-shift-employees-grid").querySelector('[data-cash-view-kind="owner"]').click();
  assert.equal(rowsOf("cash-closures-table-body").length, 2);
  assert.equal($("cash-closures-toggle-btn").textContent, "2Historial de cierres");

  const options = screen.buildClosureMonthOptions(OWNER, new Date(2026, 1, 15));
  assert.deepEqual(options.map((option) => option.value), ["2026-02", "2026-01", "2025-12", "2025-11"]);
  assert.equal(options[1].label, "enero - 2026");
  assert.equal(screen.monthLabel("2026-13"), "Mes actual");
  assert.deepEqual(screen.buildClosureMonthOptions({}, new Date(2026, 1, 15)).map((o) => o.value), ["2026-02"]);

  const past = { ...panelState.latestCashSnapshot, selectedClosuresMonthIsCurrent: false, selectedClosuresMonthLabel: "enero - 2026" };
  screen.renderCashSnapshot(past);
  assert.equal($("cash-closure-status").textContent, "Mostrando historial de enero - 2026.");
});

// The desktop-offline user record carries no creation time: the months still reach back to the
// oldest stored closure, so just after midnight on the 1st the 31st's closure is one choice away.
for (const zone of TEST_TIME_ZONES) {
  test(`desktop-offline, after midnight on the 1st, the history lists the 31st's closure (${zone})`, async (t) => {
    await withTimeZone(zone, async () => {
      const { accountCreatedAt, ...withoutCreation } = OWNER;
      assert.ok(accountCreatedAt);
      await signIn(withoutCreation);
      const closedOn31st = new Date(2026, 0, 31, 23, 10);
      await seed(STORES.cashClosures, [
        { id: "K31", closureKey: `${TENANT}::2026-01-31::owner1::1`, kioscoId: TENANT, userId: "owner1", username: "Lucia", totalAmount: 800, salesCount: 3, createdAt: closedOn31st.toISOString(), dateKey: "2026-01-31" },
      ]);
      t.mock.timers.enable({ apis: ["Date"], now: new Date(2026, 1, 1, 0, 30).getTime() });
      try {
        const select = $("cash-closures-month-select");
        delete select.dataset.monthsReady;
        await screen.refreshCashPanel();
        assert.deepEqual([...select.options].map((option) => [option.value, option.textContent]), [
          ["2026-02", "febrero - 2026"],
          ["2026-01", "enero - 2026"],
        ]);
        assert.equal(select.value, "2026-02");
        assert.equal($("cash-closures-table-body").querySelectorAll("tr.cash-closure-row").length, 0);

        select.value = "2026-01";
        select.dispatchEvent(new page.window.Event("change", { bubbles: true }));
        // (The clock stands still here: the hang guard counts turns of the event loop.)
        for (let turn = 0; $("cash-closures-table-body").querySelectorAll("tr.cash-closure-row").length === 0; turn += 1) {
          assert.ok(turn < 100000, "the month's closures never came");
          await new Promise((resolve) => setImmediate(resolve));
        }
        const rows = [...$("cash-closures-table-body").querySelectorAll("tr.cash-closure-row")];
        assert.equal(rows.length, 1);
        assert.match(rows[0].textContent, /Lucia/);
        assert.match(rows[0].textContent, /\$800\.00/);
      } finally {
        t.mock.timers.reset();
      }
    });
  });
}

test("a failed refresh says so on screen and keeps what was drawn", async () => {
  await seedDay();
  await screen.refreshCashPanel();
  assert.equal(rowsOf("cash-sales-table-body").length, 2);
  await deleteDatabase("quelmarDB");
  cash.invalidateCashRuntimeCache();
  const realOpen = globalThis.indexedDB.open;
  globalThis.indexedDB.open = () => {
    throw new Error("Base local no disponible");
  };
  try {
    const answer = await screen.refreshCashPanel();
    assert.equal(answer.ok, false);
  } finally {
    globalThis.indexedDB.open = realOpen;
  }
  assert.match($("cash-feedback").textContent, /Base local no disponible|No se pudo/);
  assert.equal($("cash-feedback").style.color, "var(--danger)");
  assert.equal(rowsOf("cash-sales-table-body").length, 2);

  // After an action the action's own message stays, followed by the failure.
  const { setCashFeedback } = await import("../../../frontend/js/panel/ui.js");
  setCashFeedback("Tu caja fue cerrada. Total: $500.00.", "success");
  globalThis.indexedDB.open = () => {
    throw new Error("Base local no disponible");
  };
  try {
    await screen.refreshCashPanel({ forceShiftRefresh: true, preserveFeedback: true });
  } finally {
    globalThis.indexedDB.open = realOpen;
  }
  assert.match($("cash-feedback").textContent, /^Tu caja fue cerrada\. Total: \$500\.00\. No se pudo refrescar la vista automaticamente\. /);
  assert.equal($("cash-feedback").style.color, "var(--accent)");
});

test("the product filter: suggestions as text, only verified sales listed, unknown ones counted", async () => {
  await seedDay();
  panelState.allStockProducts = [
    { id: "p1", barcode: "779001", name: `Yerba ${HOSTILE}` },
    { id: "p3", barcode: "779003", name: "Yerba mate cocido" },
  ];
  await screen.refreshCashPanel();
  const input = $("cash-product-filter-input");
  input.value = "yerba";
  input.dispatchEvent(new page.window.Event("input"));
  const suggestions = [...$("cash-product-filter-suggestions").querySelectorAll("button")];
  assert.equal(suggestions.length, 2);
  assert.equal(suggestions[0].textContent, `Yerba ${HOSTILE} (779001)`);
  suggestions[0].click();
  assert.equal(isHidden("cash-product-filter-clear"), false);
  // The local rows get their codes from the stored items, then the table is redrawn.
  await screen.fillLocalProductCodes();
  assert.deepEqual(rowsOf("cash-sales-table-body").map((row) => row.dataset.cashSaleId), ["v1"]);
  assert.match($("cash-product-filter-feedback").textContent, /^1 venta\(s\) de Yerba .* en caja abierta\. Todas las ventas físicas disponibles fueron verificadas\. CUSTOM y cobros FIADO/);
  $("cash-product-filter-clear").click();
  assert.equal(rowsOf("cash-sales-table-body").length, 2);
  assert.equal($("cash-product-filter-feedback").textContent, screen.FILTER_HINT);

  input.value = "nada que ver";
  input.dispatchEvent(new page.window.Event("input"));
  input.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Enter" }));
  assert.equal($("cash-product-filter-feedback").textContent, "No se encontró ese producto en el catálogo.");
  assert.equal(globalThis.__pwned, undefined);
});

test("pending custom sales: counted by state in one line, hidden with none and in desktop-offline mode", async () => {
  assert.equal(screen.describePendingCustomSales([]), "");
  assert.equal(
    screen.describePendingCustomSales([{ estado: "pending_retry" }, { estado: "pending_custom_sync" }, { estado: "failed_permanently" }, { estado: "synced" }]),
    "Atencion: 2 venta(s) custom pendiente(s) y 1 custom con recuperacion manual. No impactan caja/metricas confirmadas hasta sincronizar.",
  );
  assert.equal(
    screen.describePendingCustomSales([{ estado: "manual_recovery_required" }]),
    "Atencion: 1 custom con recuperacion manual. No impactan caja/metricas confirmadas hasta sincronizar.",
  );
  $("cash-custom-pending-alert").classList.remove("hidden");
  await screen.updateCustomPendingAlert();
  assert.equal(isHidden("cash-custom-pending-alert"), true);
});

test("sale detail: grams priced per kilogram, profit masked while the mask is on, texts as text", async () => {
  await seedDay();
  await screen.refreshCashPanel();
  const button = $("cash-sales-table-body").querySelector('[data-view-sale-detail-id="v2"]');
  button.click();
  assert.equal(isHidden("cash-sale-detail-overlay"), false);
  await new Promise((resolve) => setTimeout(resolve, 50));
  const grid = $("cash-sale-detail-grid");
  const cells = [...grid.querySelectorAll("td")].map((cell) => cell.textContent);
  assert.ok(cells.includes(HOSTILE), "the user name is shown as text");
  assert.ok(cells.includes("****"), "profit stays masked");
  assert.ok(!cells.includes("$200.00"));
  assert.deepEqual(cells.slice(-5), ["779002", "Queso", "250 g", "$2000.00", "$500.00"]);
  assert.equal(globalThis.__pwned, undefined);

  overlays.closeCashSaleDetailOverlay();
  $("cash-privacy-toggle").click();
  $("cash-sales-table-body").querySelector('[data-view-sale-detail-id="v2"]').click();
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok([...$("cash-sale-detail-grid").querySelectorAll("td")].some((cell) => cell.textContent === "$200.00"));
  page.document.getElementById("cash-sale-detail-close-btn").click();
  assert.equal(isHidden("cash-sale-detail-overlay"), true);
});

test("rows of the page's kept sales copy, nested records and all: every reader of the screen leaves them as stored", async () => {
  // A sale as a restore or a synced day leaves it: price breakdown, promotions, codes and capture.
  const nested = {
    id: "v3",
    kioscoId: TENANT,
    userId: "owner1",
    username: "Lucia",
    tipoPago: "mixto",
    total: 480,
    pagoEfectivo: 400,
    pagoVirtual: 80,
    itemsCount: 2,
    totalCost: 200,
    gananciaReal: 280,
    synced: true,
    createdAt: today(11),
    pricing: { totalLista: 500, globalDiscount: { appliedAmount: 20 }, lines: [{ code: "779001", amount: 500 }] },
    promocionesSnapshot: [{ id: "promo-1", descuento: 20, codigos: ["779001"] }],
    productCodes: ["779001"],
    paymentCaptureVersion: 1,
    paymentCaptureScope: "single",
  };
  await seedDay();
  await seed(STORES.sales, [nested]);
  const stored = structuredClone(nested);
  assert.deepEqual(await screen.refreshCashPanel({ forceShiftRefresh: true }), { ok: true });
  const shownRow = panelState.latestCashSnapshot.sales.find((row) => row.id === "v3");
  assert.ok(Object.isFrozen(shownRow.pricing), "the screen reads the shared copy's rows");

  // Boxes, the product filter with the codes read from the items, the sale detail and its ticket.
  $("cash-shift-employees-grid").querySelector('[data-cash-view-kind="owner"]').click();
  $("cash-shift-employees-grid").querySelector('[data-cash-view-kind="summary"]').click();
  panelState.allStockProducts = [{ id: "p1", barcode: "779001", name: "Yerba 1kg" }];
  const input = $("cash-product-filter-input");
  input.value = "yerba";
  input.dispatchEvent(new page.window.Event("input"));
  $("cash-product-filter-suggestions").querySelector("button").click();
  await screen.fillLocalProductCodes();
  assert.deepEqual(rowsOf("cash-sales-table-body").map((row) => row.dataset.cashSaleId).sort(), ["v1", "v3"]);
  $("cash-product-filter-clear").click();
  $("cash-sales-table-body").querySelector('[data-view-sale-detail-id="v3"]').click();
  await new Promise((resolve) => setTimeout(resolve, 50));
  const { buildCashSaleDetailTicketRequest } = await import("../../../frontend/js/sales/sale_receipts.js");
  const detail = await overlays.resolveSaleDetailProducts(shownRow);
  buildCashSaleDetailTicketRequest(shownRow, [{ code: "779001", name: "Yerba", quantityLabel: "2", unitPrice: 240, subtotal: 480 }, ...detail.rows]);
  overlays.closeCashSaleDetailOverlay();
  $("cash-privacy-toggle").click();
  assert.deepEqual(await screen.refreshCashPanel(), { ok: true });

  const rowsBeforeClose = await db.getSalesByKiosco(TENANT);
  assert.deepEqual(rowsBeforeClose.find((row) => row.id === "v3"), stored, "the stored sale is as it was");
  // The whole day's close reads the same shared rows.
  const closed = await cash.closeTodayShift({ scope: "all" });
  assert.equal(closed.ok, true, closed.error);
  assert.deepEqual(await db.getSalesByKiosco(TENANT), []);
  assert.deepEqual(await screen.refreshCashPanel(), { ok: true });
  assert.equal(rowsOf("cash-sales-table-body").filter((row) => row.dataset.cashSaleId).length, 0);
});

test("sale detail lines: stock, custom and credit items with their fallbacks", () => {
  assert.deepEqual(view.stockSaleDetailLine({ barcode: "1", name: "A", quantity: 3, unitPrice: 10 }), { code: "1", name: "A", quantityLabel: "3", unitPrice: 10, subtotal: 30 });
  assert.deepEqual(view.stockSaleDetailLine({ productId: "p9", cantidad: -2, precioUnitario: 5 }), { code: "p9", name: "p9", quantityLabel: "0", unitPrice: 5, subtotal: 0 });
  assert.deepEqual(view.customSaleDetailLine({ cantidad: 2, precio: 7.5 }), { code: "CUSTOM", name: "Custom", quantityLabel: "2", unitPrice: 7.5, subtotal: 15 });
  assert.deepEqual(lines.fiadoSaleDetailLine({ tipoVenta: "custom", cantidad: 1, precioUnitario: 4 }), { code: "CUSTOM", name: "Item", quantityLabel: "1", unitPrice: 4, subtotal: 4 });
  assert.equal(lines.fiadoSaleDetailLine({ tipoVenta: "gramos", cantidadGramos: 500, precioUnitario: 3000 }).subtotal, 1500);
  assert.equal(view.saleDetailProfitText({ recordType: "custom", profit: 5 }, {}, { masked: false }), "N/D");
  assert.equal(view.saleDetailProfitText({ ganaciaReal: 12 }, {}, { masked: false }), "$12.00");
  assert.equal(view.saleDetailProfitText({}, { profitLabel: "****" }, { masked: false }), "$0.00");
});

const AGGREGATE_CLOSURE = {
  id: "K9",
  closureKey: "k9",
  username: "Lucia",
  userId: "owner1",
  salesCount: 6,
  totalAmount: 2100,
  fiadoPaymentsCount: 0,
  productosIncluidos: [
    { idProducto: "p1", recordType: "stock", cantidadVendido: 3, ingresoTotal: 750, costoTotal: 450 },
    { idProducto: "p1", recordType: "stock", cantidadVendido: 1, ingresoTotal: 250, costoTotal: 150 },
    { idProducto: "p2", recordType: "stock", cantidadVendido: 2, precioVenta: 300, precioCompra: 100 },
    { idProducto: "gone", recordType: "stock", cantidadVendido: 1, ingresoTotal: 100, costoTotal: 40 },
    { idProducto: "CUSTOM-1", recordType: "custom", cantidadVendido: 1, ingresoTotal: 90 },
    { idProducto: "p3", recordType: "stock", tipoVenta: "gramos", cantidadVendido: 250 },
    { idProducto: "p4", recordType: "stock", cantidadVendido: 2, ingresoTotal: 400 },
    { recordType: "stock", cantidadVendido: 1 },
    { idProducto: "p5", cantidadVendido: 0 },
  ],
  movimientosCajaResumen: [{ createdAt: today(11), usuarioNombre: HOSTILE, descripcion: HOSTILE, monto: 150 }],
};
const CATALOGUE = [
  { id: "p1", barcode: "779001", name: "Yerba 1kg" },
  { id: "p2", barcode: "779002", name: HOSTILE },
  { id: "p4", barcode: "779004", name: "Queso por kilo", saleType: "gramos" },
];

test("closure products report: skipped rows with their warnings, estimated subtotals, ranking and narrative", async () => {
  const report = await view.buildClosureProductsReport(AGGREGATE_CLOSURE, {
    findProduct: async (id) => CATALOGUE.find((product) => product.id === id) ?? null,
  });
  assert.deepEqual(
    report.products.map((p) => [p.productId, p.code, p.name, p.quantity, p.soldAmount, p.costAmount, p.profitAmount, p.avgUnitSale]),
    [
      ["p1", "779001", "Yerba 1kg", 4, 1000, 600, 400, 250],
      ["p2", "779002", HOSTILE, 2, 600, 200, 400, 300],
      ["gone", "gone", "ID gone", 1, 100, 40, 60, 100],
    ],
  );
  assert.deepEqual([report.totalUnits, report.totalSoldAmount, report.totalCostAmount, report.estimatedProfit, report.productsCount], [7, 1700, 840, 860, 3]);
  assert.deepEqual(report.warnings, [
    view.CLOSURE_REPORT_WARNINGS.custom,
    view.CLOSURE_REPORT_WARNINGS.grams,
    "No se pudo resolver un item de cierre por falta de idProducto (fila 8).",
    view.CLOSURE_REPORT_WARNINGS.origin,
    "Cantidad invalida para el producto p5 (fila 9).",
    view.CLOSURE_REPORT_WARNINGS.estimated,
    "No se encontro en base local el producto con ID gone.",
  ]);
  assert.equal(
    view.buildClosureNarrative(AGGREGATE_CLOSURE, report),
    `Según el agregado del cierre figuran 7 unidades en 6 operaciones de caja. El producto con más unidades registradas fue Yerba 1kg con 4 unidades. Top 3: Yerba 1kg (4), ${HOSTILE} (2), ID gone (1).`,
  );

  const local = await view.buildClosureProductsReport({ salesCount: 2 });
  assert.deepEqual(local.products, []);
  assert.deepEqual(local.warnings, [view.CLOSURE_REPORT_WARNINGS.fiadoUnknown, view.CLOSURE_REPORT_WARNINGS.noRows]);
  assert.equal(view.buildClosureNarrative({ salesCount: 2 }, local), "En este cierre se registraron 2 operaciones, pero no hay agregado de productos de stock fiable para resumir.");
  assert.ok((await view.buildClosureProductsReport({ fiadoPaymentsCount: 2 })).warnings.includes(view.CLOSURE_REPORT_WARNINGS.fiadoInside));
});

test("closure detail PDF record: owner columns masked while the mask is on; an employee gets no cost columns", async () => {
  const report = await view.buildClosureProductsReport(AGGREGATE_CLOSURE, { findProduct: async (id) => CATALOGUE.find((p) => p.id === id) ?? null });
  const owner = view.buildClosureDetailPdfRequest(AGGREGATE_CLOSURE, report, { owner: true, masked: true, now: new Date("2026-03-01T10:00:00Z") });
  assert.equal(owner.reportType, "cash_closure_detail");
  assert.equal(owner.fileNameCategory, "caja");
  assert.equal(owner.title, "Detalle de cierre de caja");
  assert.equal(owner.generatedAtIso, "2026-03-01T10:00:00.000Z");
  assert.deepEqual(owner.summaryCards.map((card) => card.label), ["Ventas", "Unidades", "Productos", "Total cierre", "Subtotal productos", "Ganancia estimada"]);
  assert.equal(owner.summaryCards.at(-1).value, "****");
  assert.deepEqual(owner.tables[0].columns, ["Codigo", "Producto", "Cantidad", "P. unit", "Subtotal venta", "P. compra", "Subtotal costo", "Ganancia est."]);
  assert.deepEqual(owner.tables[0].rows[0], ["779001", "Yerba 1kg", "4", "$250.00", "$1000.00", "****", "****", "****"]);
  const shown = view.buildClosureDetailPdfRequest(AGGREGATE_CLOSURE, report, { owner: true, masked: false });
  assert.deepEqual(shown.tables[0].rows[0].slice(5), ["$150.00", "$600.00", "$400.00"]);
  const employee = view.buildClosureDetailPdfRequest(AGGREGATE_CLOSURE, report, { owner: false });
  assert.equal(employee.tables[0].columns.length, 5);
  assert.equal(employee.summaryCards.length, 5);
  assert.deepEqual(employee.metadata.map((entry) => entry.label), ["Fecha cierre", "Usuario"]);
  assert.deepEqual(employee.warnings, report.warnings);
});

test("closure detail overlay: base rows, withdrawals and products as text; the mask toggle redraws it; the change query", async () => {
  await seed(STORES.cashClosures, [{ ...AGGREGATE_CLOSURE, kioscoId: TENANT, createdAt: today(8), dateKey: "x" }]);
  panelState.allStockProducts = CATALOGUE;
  await screen.refreshCashPanel();
  $("cash-closures-table-body").querySelector("[data-view-closure-detail]").click();
  assert.equal(isHidden("cash-closure-detail-overlay"), false);
  for (let i = 0; i < 20 && isHidden("cash-closure-detail-export-pdf-btn"); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(isHidden("cash-closure-detail-export-pdf-btn"), false);
  const grid = $("cash-closure-detail-grid");
  const labels = [...grid.querySelectorAll(".cash-detail-label")].map((node) => node.textContent);
  assert.deepEqual(labels.slice(0, 10), ["Hora cierre", "Usuario", "Ventas", "Total", "Inicial", "Efectivo ventas", "Retiros caja", "Efectivo entregar", "Virtual", "Ganancia"]);
  const cells = [...grid.querySelectorAll("td")].map((cell) => cell.textContent);
  assert.ok(cells.includes(HOSTILE));
  assert.ok(cells.includes("-$150.00"));
  assert.ok(cells.includes("Yerba 1kg"));
  assert.ok(cells.filter((cell) => cell === "****").length >= 3);
  assert.equal(globalThis.__pwned, undefined);

  $("cash-privacy-toggle").click();
  const unmasked = [...$("cash-closure-detail-grid").querySelectorAll("td")].map((cell) => cell.textContent);
  assert.ok(!unmasked.includes("****"));
  assert.ok(unmasked.includes("$860.00"));

  assert.equal(isHidden("cash-closure-audit-panel"), false);
  $("cash-closure-audit-change-input").value = "10.000,50";
  $("cash-closure-audit-change-search").click();
  assert.match($("cash-closure-audit-feedback").textContent, /^Vuelto \$10000\.50: Detalle por operación no disponible/);
  $("cash-closure-audit-change-input").value = "10.000,5";
  $("cash-closure-audit-change-search").click();
  assert.equal($("cash-closure-audit-feedback").textContent, "Monto inválido. Usá 10000, 10.000 o 10.000,50; sin signo ni decimales ambiguos.");
  $("cash-closure-audit-product-input").value = "779001";
  $("cash-closure-audit-product-search").click();
  assert.match($("cash-closure-audit-feedback").textContent, /^Verificado según cierre: Yerba 1kg\. 4 unidades registradas; \$1000\.00\. 2 fila\(s\) agregadas, no tickets\./);

  $("cash-closure-detail-close-action-btn").click();
  assert.equal(isHidden("cash-closure-detail-overlay"), true);
  assert.equal(isHidden("cash-closure-detail-export-pdf-btn"), true);
  assert.equal(overlays.cashDetailState.cashClosureDetailState.closure, null);
});

test("closure detail and its PDF name products keyed by code from the local store, without the catalogue loaded", async () => {
  // The stock screen was never opened: no loaded catalogue. The product's record id is not its code.
  panelState.allStockProducts = [];
  await seed(STORES.products, [
    { id: "prod-record-1", kioscoId: TENANT, barcode: "0012345678905", codigo: "0012345678905", name: "Alfajor triple", nombre: "Alfajor triple", price: 100, stock: 5 },
    { id: "prod-record-2", kioscoId: "otro", barcode: "7790000000009", name: "De otro negocio" },
  ]);
  const closure = {
    ...AGGREGATE_CLOSURE,
    kioscoId: TENANT,
    productosIncluidos: [
      // Closures without a stored name keep the code in nombre.
      { idProducto: "0012345678905", nombre: "0012345678905", recordType: "stock", cantidadVendido: 2, ingresoTotal: 200, costoTotal: 120 },
      // Gone from the store: the closure's stored name.
      { idProducto: "7790000000001", nombre: "Galletitas de agua", recordType: "stock", cantidadVendido: 1, ingresoTotal: 50, costoTotal: 30 },
      // Another business's product is not this one's.
      { idProducto: "7790000000009", recordType: "stock", cantidadVendido: 1, ingresoTotal: 10, costoTotal: 5 },
    ],
  };
  await overlays.openCashClosureDetail(closure);
  const { report } = overlays.cashDetailState.cashClosureDetailState;
  assert.deepEqual(
    report.products.map((product) => [product.productId, product.name]),
    [["0012345678905", "Alfajor triple"], ["7790000000001", "Galletitas de agua"], ["7790000000009", "ID 7790000000009"]],
  );
  assert.ok(!report.warnings.some((warning) => warning.includes("0012345678905")), report.warnings.join(" | "));
  const cells = [...$("cash-closure-detail-grid").querySelectorAll("td")].map((cell) => cell.textContent);
  assert.ok(cells.includes("Alfajor triple") && cells.includes("Galletitas de agua"));
  const pdf = view.buildClosureDetailPdfRequest(closure, report, { owner: true, masked: false });
  assert.deepEqual(pdf.tables[0].rows.map((row) => row[1]), ["Alfajor triple", "Galletitas de agua", "ID 7790000000009"]);
  overlays.closeCashClosureDetailOverlay();
});

test("closing the closure detail while its report is built drops the report", async () => {
  panelState.allStockProducts = [];
  const closure = { ...AGGREGATE_CLOSURE, productosIncluidos: [{ idProducto: "zz", recordType: "stock", cantidadVendido: 1, ingresoTotal: 5 }] };
  // The lookup in the local store is still pending when the overlay closes.
  const opening = overlays.openCashClosureDetail(closure);
  overlays.closeCashClosureDetailOverlay();
  await opening;
  assert.equal(overlays.cashDetailState.cashClosureDetailState.report, null);
  assert.equal(isHidden("cash-closure-detail-overlay"), true);
});

test("metrics product detail: catalogue figures, fallbacks without product, and Cerrar", () => {
  panelState.allStockProducts = [{ id: "p1", barcode: "779001", name: HOSTILE, stock: 7.6, price: 1234.5, providerCost: "x" }];
  overlays.openMetricsProductDetail("p1", { name: "Otro", code: "1" });
  assert.equal($("metrics-product-detail-title").textContent, `${HOSTILE} (779001)`);
  const values = [...$("metrics-product-detail-grid").querySelectorAll(".cash-detail-value")].map((node) => node.textContent);
  assert.deepEqual(values, ["7", "$1.234,50", "$0,00"]);
  overlays.openMetricsProductDetail("missing", { name: "Viejo", code: "" });
  assert.equal($("metrics-product-detail-title").textContent, "Viejo (-)");
  assert.deepEqual([...$("metrics-product-detail-grid").querySelectorAll(".cash-detail-value")].map((n) => n.textContent), ["No disponible", "No disponible", "No disponible"]);
  $("metrics-product-detail-close-action-btn").click();
  assert.equal(isHidden("metrics-product-detail-overlay"), true);
  assert.equal(globalThis.__pwned, undefined);
});
