// The stock search typed key by key on the real panel page in jsdom with the real stock screen:
// each key's list is the one a search of the whole catalogue gives, whatever came between two
// keys, and a key writes again none of the summary's texts and switches that stay the same (the
// engine would repaint them with the list).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installPanelPage } from "../helpers/panel_page.mjs";
import { computeStockView } from "../../../frontend/js/products/stock_view.js";

const WORDS = ["Gaseosa Cola", "Galletitas", "Alfajor Triple", "Café Molido", "Yerba", "Gas natural"];
const catalogue = () =>
  Array.from({ length: 120 }, (_, index) => {
    const name = `${WORDS[index % WORDS.length]} ${index % 11}`;
    return { id: `p${index}`, name, nombre: name, barcode: `7790${String(index).padStart(3, "0")}`, codigo: `7790${String(index).padStart(3, "0")}`, stock: (index * 5) % 9, price: 100, categoria: index % 2 ? "Bebidas" : "Almacen" };
  });
const OWNER = { uid: "o1", userId: "o1", tenantId: "b1", kioscoId: "b1", role: "empleador" };

let page;
let m = {};
let stock;

before(async () => {
  ({ page, m } = await installPanelPage(["products/stock_screen.js"]));
  stock = await import("../../../frontend/js/products/stock_screen.js");
  page.window.confirm = () => true;
  globalThis.confirm = () => true;
  m.state.panelState.currentUser = { ...OWNER };
  m.auth.setCurrentSessionSnapshot(OWNER);
  m.state.panelState.allStockProducts = catalogue();
  await stock.initializeStockSummaryControls(OWNER);
});
after(() => page.uninstall());

const byId = (id) => page.document.getElementById(id);
const shownIds = () => [...page.document.querySelectorAll("#stock-table-body tr[data-stock-row-id]")].map((row) => row.dataset.stockRowId);

function type(text) {
  const input = byId("stock-search-input");
  input.value = text;
  // What the search's input listener does.
  stock.applyStockFilters();
}

function expectedIds() {
  const state = stock.getStockScreenState();
  const view = computeStockView(m.state.panelState.allStockProducts, {
    search: byId("stock-search-input").value,
    category: byId("stock-category-filter").value,
    summaryFilter: state.summaryFilter,
    threshold: state.threshold,
    sortMode: state.sortMode,
  });
  return view.shown.map((product) => product.id);
}

test("each key's rows are those of a search of the whole catalogue: typing, deleting, pasting, filters and edits between keys", () => {
  const list = () => m.state.panelState.allStockProducts;
  const steps = [
    ...["g", "ga", "gal", "gall"].map((text) => () => type(text)),
    () => type("ga"),
    () => type("gas"),
    () => type("CAFÉ mol"),
    () => type("cafe molido 1"),
    // A product renamed between two keys, as a save merges the answer into the loaded list.
    () => (list()[3] = { ...list()[3], name: "Cafe Molido 10 Nuevo", nombre: "Cafe Molido 10 Nuevo" }),
    () => type("cafe molido 10"),
    () => type("cafe molido 10 n"),
    () => stock.toggleStockSortMode(),
    () => type("ye"),
    () => stock.chooseSummaryFilter("all"),
    () => type("yer"),
    () => list().push({ id: "new", name: "Yerba Nueva", nombre: "Yerba Nueva", barcode: "1", codigo: "1", stock: 0, price: 1 }),
    () => type("yerb"),
    () => stock.chooseSummaryFilter("zero"),
    () => type("yerba"),
    () => type("x"),
  ];
  for (const [index, step] of steps.entries()) {
    step();
    // A change to the list alone draws nothing: the next key shows it.
    if (index === 8 || index === 15) continue;
    assert.deepEqual(shownIds(), expectedIds(), `step ${index + 1}: "${byId("stock-search-input").value}"`);
  }
  assert.ok(shownIds().length === 0 && expectedIds().length === 0);
});

test("a key writes again none of the summary's texts and switches that stay the same", async () => {
  stock.chooseSummaryFilter("all");
  type("g");
  const watched = ["stock-summary-total", "stock-summary-zero", "stock-summary-low", "stock-sort-switch-btn", "stock-column-code-switch", "stock-column-purchase-price-switch"].map(byId);
  const records = [];
  const observer = new page.window.MutationObserver((found) => records.push(...found));
  for (const node of [...watched, ...watched.map((node) => node.closest("label")).filter(Boolean)]) {
    observer.observe(node, { attributes: true, childList: true, characterData: true, subtree: true });
  }
  const updated = byId("stock-summary-updated-at");
  const updates = [];
  const updateObserver = new page.window.MutationObserver(() => updates.push(updated.textContent));
  updateObserver.observe(updated, { childList: true, characterData: true, subtree: true });
  const before = updated.textContent;
  type("ga");
  type("gas");
  await Promise.resolve();
  observer.disconnect();
  updateObserver.disconnect();
  assert.deepEqual(records.map((record) => `${record.target.id || record.target.nodeName} ${record.type} ${record.attributeName ?? ""}`), []);
  // The time is written when its text changes, and only then.
  assert.ok(updates.every((textNow, index) => textNow !== (index === 0 ? before : updates[index - 1])), JSON.stringify(updates));
  assert.match(updated.textContent, /^Actualizado: /);
  assert.equal(byId("stock-summary-total").textContent, `Total: ${m.state.panelState.allStockProducts.length}`);
});
