// What the stock screen tells someone who may not see the stock: on the real panel page in
// jsdom with the real stock screen. The figures are masked, and neither the rows' order, nor the
// rows a stock filter keeps, nor the counts, nor the rows' colours give them away.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installPanelPage } from "../helpers/panel_page.mjs";

const PRODUCTS = [
  ["Zanahoria", 30],
  ["Pilas", 15],
  ["Agua", 0],
  ["Manteca", 12],
  ["Vela", 10],
  ["Arroz", 3],
  ["Pan Lactal", 10],
].map(([name, stock], index) => ({ id: `p${index}`, name, nombre: name, barcode: `77900${index}`, codigo: `77900${index}`, stock, price: 100, categoria: "Almacen" }));

const OWNER = { uid: "o1", userId: "o1", tenantId: "b1", kioscoId: "b1", role: "empleador" };
const employee = (puedeVerStock) => ({ uid: "e1", userId: "e1", tenantId: "b1", kioscoId: "b1", role: "empleado", puedeVerStock, canViewStock: puedeVerStock });

let page;
let m = {};
let stock;

before(async () => {
  ({ page, m } = await installPanelPage(["products/stock_screen.js"]));
  stock = await import("../../../frontend/js/products/stock_screen.js");
  page.window.confirm = () => true;
  globalThis.confirm = () => true;
});
after(() => page.uninstall());

const byId = (id) => page.document.getElementById(id);
const rows = () => [...page.document.querySelectorAll("#stock-table-body tr")];
const names = () => rows().map((row) => row.firstElementChild.textContent);
const BY_STOCK = ["Agua", "Arroz", "Pan Lactal", "Vela", "Manteca", "Pilas", "Zanahoria"];
const BY_NAME = ["Agua", "Arroz", "Manteca", "Pan Lactal", "Pilas", "Vela", "Zanahoria"];

test("without the stock permission the list goes by name, and no count, filter or colour tells the stock", async () => {
  const cases = [
    { who: "the owner", user: OWNER, order: BY_STOCK, counts: ["Sin stock: 1", "Stock bajo: 1"], zeroFilter: ["Agua"], coloured: true },
    { who: "an employee who may see the stock", user: employee(true), order: BY_STOCK, counts: ["Sin stock: 1", "Stock bajo: 1"], zeroFilter: ["Agua"], coloured: true },
    { who: "an employee who may not", user: employee(false), order: BY_NAME, counts: null, zeroFilter: BY_NAME, coloured: false },
  ];
  for (const { who, user, order, counts, zeroFilter, coloured } of cases) {
    m.state.panelState.currentUser = { ...user };
    m.auth.setCurrentSessionSnapshot(user);
    m.state.panelState.allStockProducts = PRODUCTS.map((product) => ({ ...product }));
    await stock.initializeStockSummaryControls(user);
    // The first case sees the page's first view; no pill leads back to it, so the later ones
    // see every row.
    if (stock.getStockScreenState().summaryFilter !== "default") stock.chooseSummaryFilter("all");
    stock.applyStockFilters();

    assert.deepEqual(names(), order, `${who}: order`);
    // The sort switch tells the order the list is in.
    const sort = byId("stock-sort-switch-btn");
    assert.deepEqual([sort.title, sort.disabled], counts ? ["Orden actual: menor stock", false] : ["Orden actual: ABC", true], `${who}: sort switch`);
    const pills = ["stock-summary-zero", "stock-summary-low"].map(byId);
    if (counts) {
      assert.deepEqual(pills.map((pill) => pill.textContent), counts, who);
      assert.ok(pills.every((pill) => !pill.classList.contains("hidden")), who);
    } else {
      assert.ok(pills.every((pill) => pill.classList.contains("hidden") && !/\d/.test(pill.textContent)), `${who}: counts`);
      assert.ok(rows().every((row) => row.lastElementChild.textContent === "Sin permiso para ver stock"), who);
    }
    assert.equal(byId("stock-summary-total").textContent, "Total: 7", who);
    assert.equal(rows().some((row) => row.classList.contains("stock-danger") || row.classList.contains("stock-warning")), coloured, `${who}: colours`);

    // A stock filter chosen anyway keeps only what it may tell.
    stock.chooseSummaryFilter("zero");
    assert.deepEqual(names(), zeroFilter, `${who}: "Sin stock" filter`);
  }
});
