// The panel page's element registry, the shell set-up by role and the shared table renderers,
// on the real panel page in jsdom.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let ui;
let registry;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  registry = await import("../../../frontend/js/core/page/dom.js");
  ui = await import("../../../frontend/js/panel/ui.js");
});
after(() => page?.uninstall());

// Screen markup that later screens own, as far as the renderers need it.
function addScreenMarkup() {
  const doc = page.document;
  const body = (id, parent) => {
    const table = doc.createElement("table");
    const tbody = doc.createElement("tbody");
    tbody.id = id;
    table.append(tbody);
    doc.getElementById(parent).append(table);
  };
  body("stock-table-body", "stock-panel");
  body("sale-table-body", "sell-panel");
  body("cash-sales-table-body", "cash-panel");
  body("cash-movements-table-body", "cash-panel");
  body("cash-closures-table-body", "cash-panel");
  for (const id of ["sale-total", "sale-total-summary", "cash-closure-status"]) {
    const node = doc.createElement("span");
    node.id = id;
    doc.getElementById("sell-panel").append(node);
  }
  Object.assign(registry.dom, registry.buildDomRegistry(doc));
}

beforeEach(() => {
  page.document.body.classList.remove("ui-mode-mobile");
});

test("the registry names elements in lower camel case, with the aliases, and null for missing ones", () => {
  const { dom } = registry;
  assert.equal(dom.addModeBtn.id, "mode-add-product");
  assert.equal(dom.barcodeImprimir.id, "barcode-print");
  assert.equal(dom.barcodeOptionsCloseBtn.id, "barcode-options-close");
  assert.equal(dom.appLoadingOverlay.id, "app-loading-overlay");
  assert.equal(dom.sessionInfo.id, "session-info");
  assert.equal(dom.cashClosuresTableBody.id, "cash-closures-table-body");
  assert.equal(registry.buildDomRegistry({ getElementById: () => null, querySelectorAll: () => [] }).cashClosuresTableBody, null);
  assert.equal(dom.saleScannerReader.id, "scanner-reader");
  assert.equal(registry.domKeyForId("cash-closure-detail-overlay"), "cashClosureDetailOverlay");
  assert.equal(Object.keys(registry.DOM_ALIASES).length, 21);
});

test("the renderers tolerate a page without their tables", () => {
  assert.doesNotThrow(() => {
    ui.renderStockTable([{ id: "a", stock: 1 }]);
    ui.renderCashSalesTable([]);
    ui.renderCashClosuresTable([]);
    ui.renderCashMovementsTable([]);
    ui.renderCashSummary({});
  });
});

test("setMode shows one section and marks one button; config marks the banner button", () => {
  ui.setMode("config");
  const shown = [...page.document.querySelectorAll("#app-view > section.panel")].filter((s) => !s.classList.contains("hidden"));
  assert.deepEqual(shown.map((s) => s.id), ["config-panel"]);
  assert.equal(page.document.getElementById("config-mode-btn").classList.contains("is-active"), true);
  assert.equal(page.document.querySelectorAll(".top-actions .is-active").length, 0);
  assert.equal(page.document.body.classList.contains("mode-config"), true);
  ui.setMode("stock");
  assert.equal(page.document.body.className.match(/mode-\w+/g).join(","), "mode-stock");
});

test("the shell set-up by role", () => {
  const doc = page.document;
  ui.showAppShell({ displayName: "<img src=x onerror=alert(1)>", role: "empleado", email: "", canCreateProducts: false });
  assert.equal(doc.getElementById("session-info").textContent, "<img src=x onerror=alert(1)> (empleado)");
  assert.equal(doc.querySelector("#session-info img"), null);
  assert.equal(doc.getElementById("session-email").textContent, "****");
  assert.equal(doc.getElementById("mode-add-product").disabled, true);
  assert.equal(doc.getElementById("mode-metrics").classList.contains("hidden"), true);
  assert.equal(doc.getElementById("config-mode-btn").classList.contains("hidden"), true);
  assert.equal(doc.body.classList.contains("mode-sell"), true);

  ui.showAppShell({ displayName: "Lucia", role: "dueno", email: "l@x.com" });
  assert.equal(doc.getElementById("session-info").textContent, "Lucia (dueno)");
  assert.equal(doc.getElementById("mode-add-product").disabled, false);
  assert.equal(doc.getElementById("mode-metrics").classList.contains("hidden"), false);
  assert.equal(doc.body.classList.contains("mode-add"), true);
});

test("stock table: thresholds, danger and warning rows, permissions, escaping", () => {
  addScreenMarkup();
  const rows = () => [...page.document.querySelectorAll("#stock-table-body tr")];
  ui.renderStockTable([]);
  assert.equal(rows()[0].textContent, "Sin productos cargados.");
  assert.equal(rows()[0].firstElementChild.getAttribute("colspan"), "3");
  ui.renderStockTable([], { showCode: true, showPurchasePrice: true });
  assert.equal(rows()[0].firstElementChild.getAttribute("colspan"), "5");

  const products = [
    { id: "p0", name: "Cero", stock: 0, price: 10 },
    { id: "p1", name: "Uno", stock: 1, price: 10 },
    { id: "p2", name: "Dos", stock: 2, price: 10 },
    { id: "p6", name: "<script>x</script>", stock: 6, price: 1234.5 },
  ];
  const classes = (threshold) => {
    ui.renderStockTable(products, { warningThreshold: threshold });
    return rows().map((row) => row.className);
  };
  assert.deepEqual(classes(0), ["stock-danger", "stock-warning", "", ""]);
  assert.deepEqual(classes("abc"), ["stock-danger", "stock-warning", "stock-warning", ""]);
  assert.deepEqual(classes(10), ["stock-danger", "stock-warning", "stock-warning", "stock-warning"]);
  assert.equal(page.document.querySelector("#stock-table-body script"), null);
  assert.equal(rows()[3].firstElementChild.textContent, "<script>x</script>");
  assert.equal(rows()[3].children[1].textContent, "$1234.50");
  assert.equal(page.document.querySelector('[data-stock-input-id="p1"]').disabled, true);
  assert.equal(page.document.querySelector("[data-delete-stock-id]"), null);

  ui.renderStockTable(products, { canEditStock: true, canDeleteStock: true });
  assert.equal(page.document.querySelector('[data-save-stock-id="p1"]').disabled, false);
  assert.ok(page.document.querySelector('[data-delete-stock-id="p1"]'));
  ui.renderStockTable(products, { canViewStock: false });
  assert.equal(rows()[0].lastElementChild.textContent, "Sin permiso para ver stock");
});

test("sale table: newest first, grams lines without buttons counting one unit, badges", () => {
  addScreenMarkup();
  const doc = page.document;
  ui.renderCurrentSale([]);
  assert.equal(doc.getElementById("sale-total").textContent, "$0.00");
  assert.equal(doc.getElementById("sale-total-summary").textContent, "Sin productos");
  assert.equal(doc.querySelector("#sale-table-body td").getAttribute("colspan"), "7");
  doc.body.classList.add("ui-mode-mobile");
  ui.renderCurrentSale([]);
  assert.equal(doc.querySelector("#sale-table-body td").getAttribute("colspan"), "4");
  doc.body.classList.remove("ui-mode-mobile");

  ui.renderCurrentSale([
    { saleItemId: "a", name: "Alfajor", barcode: "779", quantity: 3, price: 500, subtotal: 1500 },
    { productId: "b", name: "Queso", saleType: "gramos", quantityGrams: 250.4, quantity: 0.25, price: 8000, subtotal: 2000 },
    { id: "c", name: "Varios <b>", isCustom: true, quantity: 1, price: 100, subtotal: 100 },
    { id: "d", name: "Combo", saleType: "promocion", quantity: 2, subtotal: 900, components: [{ nombre: "Coca", cantidad: 2 }, { codigo: "77", cantidad: 1 }] },
  ]);
  const rows = [...doc.querySelectorAll("#sale-table-body tr")];
  assert.deepEqual(rows.map((row) => row.dataset.saleRowId), ["d", "c", "b", "a"]);
  assert.equal(rows[2].querySelector("[data-sale-qty-plus-id]"), null);
  assert.equal(rows[2].children[2].textContent, "250 g");
  assert.equal(rows[3].querySelector("[data-sale-qty-minus-id]").getAttribute("aria-label"), "Restar cantidad de Alfajor");
  assert.equal(rows[1].children[0].textContent, "CUSTOM");
  assert.equal(rows[1].querySelector("b"), null);
  assert.equal(rows[0].children[0].textContent, "PROMO");
  assert.equal(rows[0].querySelector("[title]").getAttribute("title"), "Coca x2 | 77 x1");
  assert.equal(doc.getElementById("sale-total").textContent, "$4500.00");
  assert.equal(doc.getElementById("sale-total-summary").textContent, "7 unidades · 4 líneas");
});

test("stock table: a redraw keeps the rows as drawn, never one typed in or busy", () => {
  addScreenMarkup();
  const doc = page.document;
  const row = (id) => doc.querySelector(`#stock-table-body tr[data-stock-row-id="${id}"]`);
  const product = (id, stock) => ({ id, name: `Producto ${id}`, stock, price: 10 });
  const options = { canEditStock: true, canDeleteStock: true };
  ui.renderStockTable([product("a", 1), product("b", 2), product("c", 3)], options);
  const first = { a: row("a"), b: row("b"), c: row("c") };
  first.b.querySelector("input").value = "7";
  first.c.querySelector("[data-save-stock-id]").classList.add("btn-loading");
  ui.renderStockTable([product("c", 3), product("a", 1), product("b", 2), product("d", 0)], options);
  assert.deepEqual([...doc.querySelectorAll("#stock-table-body tr")].map((tr) => tr.dataset.stockRowId), ["c", "a", "b", "d"]);
  assert.equal(row("a"), first.a, "an untouched row is kept");
  assert.notEqual(row("b"), first.b, "a row with a stock typed in is drawn again");
  assert.equal(row("b").querySelector("input").value, "2");
  assert.notEqual(row("c"), first.c, "a row whose button is busy is drawn again");
  assert.equal(row("c").querySelector(".btn-loading"), null);
  assert.equal(row("d").className, "stock-danger");
  // A change of columns or rights draws every row again.
  ui.renderStockTable([product("a", 1)], { ...options, showCode: true });
  assert.notEqual(row("a"), first.a);
  assert.equal(row("a").children.length, 4);
});

test("sale table: a redraw keeps the lines that did not change and matches a whole redraw", () => {
  addScreenMarkup();
  const doc = page.document;
  const body = doc.getElementById("sale-table-body");
  const line = (id, quantity, extra = {}) => ({ saleItemId: id, name: `Producto ${id}`, barcode: id, quantity, price: 100, subtotal: 100 * quantity, ...extra });
  const rowOf = (id) => doc.querySelector(`#sale-table-body tr[data-sale-row-id="${id}"]`);
  // The same lines drawn into an empty table: nothing there to keep.
  const wholeMarkup = (items) => {
    const drawn = [...body.children];
    body.replaceChildren();
    ui.renderCurrentSale(items);
    const markup = body.innerHTML;
    body.replaceChildren(...drawn);
    return markup;
  };
  ui.renderCurrentSale([]);
  const steps = [
    [line("a", 1)],
    [line("a", 1), line("b", 1)],
    [line("a", 1), line("b", 2)],
    [line("a", 1), line("b", 2), line("c", 1), line("d", 1, { saleItemId: undefined, productId: "pd" })],
    [line("c", 1), line("a", 1)],
    [line("x", 1), line("x", 1)],
    [],
    [line("a", 1)],
  ];
  let before = new Map();
  for (const [index, items] of steps.entries()) {
    ui.renderCurrentSale(items);
    const drawnMarkup = body.innerHTML;
    assert.equal(drawnMarkup, wholeMarkup(items), `step ${index}`);
    assert.equal(body.innerHTML, drawnMarkup);
    const now = new Map([...body.querySelectorAll("tr[data-sale-row-id]")].map((row) => [row.dataset.saleRowId, row]));
    if (index === 1 || index === 2) {
      assert.equal(rowOf("a"), before.get("a"), `step ${index}: the unchanged line is the same element`);
    }
    if (index === 2) {
      assert.notEqual(rowOf("b"), before.get("b"), "a changed quantity draws that line again");
    }
    if (index === 4) {
      assert.equal(rowOf("c"), before.get("c"));
      assert.equal(rowOf("a"), before.get("a"));
    }
    before = now;
  }
});

test("cash tables: columns by permission, tones, alternative closure fields, local collections", () => {
  addScreenMarkup();
  const doc = page.document;
  ui.renderCashSalesTable([], { canViewProfit: false });
  assert.equal(doc.querySelector("#cash-sales-table-body td").getAttribute("colspan"), "6");
  assert.equal(doc.querySelector("#cash-sales-table-body td").textContent, "No hay ventas abiertas.");

  const at = (h, m) => new Date(2024, 4, 10, h, m).getTime();
  ui.renderCashSalesTable(
    [
      { id: "s1", username: " Ana ", createdAt: at(9, 0), total: 100, synced: true },
      { id: "s2", username: "ana", createdAt: at(20, 5), total: 50, recordType: "custom" },
      { id: "s3", username: "Beto", createdAt: at(10, 0), isFiadoPayment: true, sourceMode: "desktop_offline", total: 30 },
      { id: "s4", username: "Caro", createdAt: at(11, 0), isFiado: true, total: 10 },
      { id: "s5", username: "Dani", createdAt: "mal", total: 10 },
      { id: "s6", username: "Eli", createdAt: at(12, 0), total: 10 },
      { id: "s7", username: "Fede", createdAt: at(13, 0), total: 10 },
    ],
    { canViewProfit: false, canManageRecords: true },
  );
  const rows = [...doc.querySelectorAll("#cash-sales-table-body tr")];
  assert.deepEqual(rows.map((r) => r.dataset.cashSaleId), ["s2", "s7", "s6", "s4", "s3", "s1", "s5"]);
  assert.equal(rows[0].children.length, 6);
  assert.match(rows[0].children[0].textContent, /08:05PM/);
  assert.match(rows[6].children[0].textContent, /--:--/);
  const tone = (id) => [...doc.querySelector(`[data-cash-sale-id="${id}"]`).classList].find((c) => c.startsWith("employee-tone"));
  assert.equal(tone("s1"), tone("s2"));
  // Names take tones in the order they first appear; the sixth distinct name cycles back.
  assert.equal(tone("s2"), "employee-tone-1");
  assert.equal(tone("s7"), "employee-tone-2");
  assert.equal(tone("s5"), "employee-tone-1");
  assert.equal(doc.querySelector('[data-cash-sale-id="s3"] [data-delete-sale-id]'), null);
  assert.match(doc.querySelector('[data-cash-sale-id="s3"]').textContent, /COBRO FIADO/);
  assert.equal(doc.querySelector('[data-cash-sale-id="s4"] [data-delete-sale-id]').title, "Eliminar venta FIADO");
  assert.equal(doc.querySelector('[data-cash-sale-id="s2"] [data-delete-sale-id]').title, "Eliminar venta custom");
  assert.ok(doc.querySelector('[data-cash-sale-id="s2"] [title="No sincronizado"]'));
  assert.equal(doc.querySelector('[data-cash-sale-id="s1"] [title="No sincronizado"]'), null);

  ui.renderCashClosuresTable([{ id: "c1", closureKey: "k1", username: "Ana", efectivoEtregar: 1500, virtualEntregar: "x", createdAt: at(21, 0) }]);
  const closure = doc.querySelector("#cash-closures-table-body tr");
  assert.equal(closure.querySelector('[data-label="Efectivo"]').textContent, "$1500.00");
  assert.equal(closure.querySelector('[data-label="Virtual"]').textContent, "$0.00");
  assert.equal(closure.dataset.cashClosureKey, "k1");
  ui.renderCashClosuresTable([], { canViewProfit: false });
  assert.equal(doc.querySelector("#cash-closures-table-body td").getAttribute("colspan"), "7");

  ui.renderCashClosureStatus(null);
  assert.equal(doc.getElementById("cash-closure-status").textContent, "Turno abierto: aun no se registro cierre hoy.");
  ui.renderCashClosureStatus({ createdAt: at(21, 7), totalAmount: 99.5 });
  assert.equal(doc.getElementById("cash-closure-status").textContent, "Turno cerrado hoy a las 09:07PM. Monto: $99.50.");
});

test("feedback lines colour by kind and clear back to danger", () => {
  const line = page.document.getElementById("product-feedback");
  ui.setProductFeedbackSuccess("Listo");
  assert.equal(line.style.color, "var(--accent)");
  ui.clearProductFeedback();
  assert.equal(line.textContent, "");
  assert.equal(line.style.color, "var(--danger)");
  ui.setProductFeedbackError("<b>mal</b>");
  assert.equal(line.textContent, "<b>mal</b>");
  assert.equal(line.querySelector("b"), null);
});

test("category lists start with their empty choice and keep names as text", () => {
  const doc = page.document;
  // The product form's own list.
  const select = doc.getElementById("product-category");
  ui.renderCategoryOptions(["Bebidas", " ", "<b>Otros</b>"]);
  assert.deepEqual([...select.options].map((o) => [o.value, o.textContent]), [
    ["", "Selecciona una categoria"],
    ["Bebidas", "Bebidas"],
    ["<b>Otros</b>", "<b>Otros</b>"],
  ]);
});
