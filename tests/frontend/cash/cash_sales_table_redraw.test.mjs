// The cash sales table redraws only the rows that changed since its last draw; after any chain of
// draws the table must read exactly as a full draw of the same rows into an empty body would,
// keep the elements of unchanged rows, and start afresh when something else replaced its rows.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let ui;
let dom;
let body;
let reference;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  ({ dom } = await import("../../../frontend/js/core/page/dom.js"));
  ui = await import("../../../frontend/js/panel/ui.js");
  body = dom.cashSalesTableBody;
  assert.ok(body, "the panel page has the cash sales table body");
  reference = page.document.createElement("tbody");
});
after(() => page?.uninstall());

function sale(n, extra = {}) {
  return {
    id: `sale-${n}`,
    createdAt: new Date(Date.UTC(2026, 2, 10, 12, 0, n)).toISOString(),
    username: n % 2 ? "Ana" : "Beto",
    itemsCount: n,
    total: 100 + n,
    pagoEfectivo: 100 + n,
    pagoVirtual: 0,
    profit: 10 + n,
    synced: n % 3 === 0,
    ...extra,
  };
}

const range = (from, to) => Array.from({ length: to - from + 1 }, (_, index) => sale(from + index));

// What a full draw of these rows into an empty body gives, drawn into a body of its own.
function fullDraw(sales, options) {
  const shown = dom.cashSalesTableBody;
  dom.cashSalesTableBody = reference;
  try {
    reference.replaceChildren();
    ui.renderCashSalesTable(sales, options);
    return reference.innerHTML;
  } finally {
    dom.cashSalesTableBody = shown;
  }
}

const OWNER = { canViewProfit: true, maskProfit: false, canManageRecords: true };

test("every chain of redraws leaves the table as a full draw would", () => {
  const steps = [
    ["first draw", range(1, 12), OWNER],
    ["same rows again", range(1, 12), OWNER],
    ["a newer sale on top", range(1, 13), OWNER],
    ["three newer sales", range(1, 16), OWNER],
    ["the oldest sale gone", range(2, 16), OWNER],
    ["a sale in the middle gone", range(2, 16).filter((row) => row.id !== "sale-9"), OWNER],
    ["a sale in the middle changed", range(2, 16).map((row) => (row.id === "sale-5" ? { ...row, total: 999, synced: true } : row)), OWNER],
    ["a sale back in the middle", range(2, 16), OWNER],
    ["profit masked: every row differs", range(2, 16), { ...OWNER, maskProfit: true }],
    ["an employee's view without profit", range(2, 16), { canViewProfit: false }],
    ["one row left", [sale(4)], OWNER],
    ["no rows", [], OWNER],
    ["rows after the empty message", range(1, 5), OWNER],
    ["rows given oldest first", range(1, 8).reverse(), OWNER],
    ["every row replaced", range(20, 25), OWNER],
    ["a same-time sale beside another", [...range(20, 25), sale(22, { id: "sale-22b", username: "Carla" })], OWNER],
  ];
  for (const [name, sales, options] of steps) {
    ui.renderCashSalesTable(sales, options);
    assert.equal(body.innerHTML, fullDraw(sales, options), name);
  }
});

test("unchanged rows keep their elements; only the new row is parsed", () => {
  ui.renderCashSalesTable(range(1, 6), OWNER);
  const kept = [...body.children];
  ui.renderCashSalesTable(range(1, 7), OWNER);
  const now = [...body.children];
  assert.equal(now.length, 7);
  assert.equal(now[0].dataset.cashSaleId, "sale-7");
  assert.ok(kept.every((row, index) => row === now[index + 1]), "the six older rows are the same elements");
  ui.renderCashSalesTable(range(1, 7), OWNER);
  assert.ok([...body.children].every((row, index) => row === now[index]), "the same rows draw nothing");
});

test("rows replaced by something else are drawn in full", () => {
  ui.renderCashSalesTable(range(1, 6), OWNER);
  // What the screen does while loading, or another page's code clearing the body.
  const loading = page.document.createElement("tr");
  loading.className = "cash-loading-row";
  body.replaceChildren(loading);
  ui.renderCashSalesTable(range(1, 6), OWNER);
  assert.equal(body.innerHTML, fullDraw(range(1, 6), OWNER));

  // One row taken out behind the table's back (same first and last rows).
  body.children[2].remove();
  ui.renderCashSalesTable(range(1, 6), OWNER);
  assert.equal(body.children.length, 6);
  assert.equal(body.innerHTML, fullDraw(range(1, 6), OWNER));

  // The same number of rows put back under the same first and last rows.
  const middle = body.children[3];
  middle.replaceWith(page.document.createElement("tr"));
  ui.renderCashSalesTable(range(1, 6), OWNER);
  assert.equal(body.innerHTML, fullDraw(range(1, 6), OWNER), "a row swapped in the middle is noticed");
});

test("a long list is drawn a page at a time; a redraw keeps the rows drawn so far", () => {
  const page = ui.CASH_ROWS_PER_DRAW;
  const day = range(1, page * 2 + 30);
  const ids = (rows) => [...rows].map((row) => row.dataset.cashSaleId);
  const newest = (count, list = day) => [...list].reverse().slice(0, count).map((row) => row.id);

  ui.renderCashSalesTable([], OWNER);
  ui.renderCashSalesTable(day, OWNER);
  assert.deepEqual(ids(body.children), newest(page), "the newest page first");
  assert.deepEqual(ui.cashTableRowCounts(body), { drawn: page, total: day.length });

  assert.equal(ui.drawMoreCashTableRows(body), true);
  assert.equal(ui.drawMoreCashTableRows(body), true);
  assert.equal(ui.drawMoreCashTableRows(body), false, "nothing left after the oldest sale");
  assert.deepEqual(ids(body.children), newest(day.length));
  assert.equal(body.innerHTML, fullDrawAll(day, OWNER), "the pages read as one full draw of every row");

  // One more sale: the drawn rows stay drawn, the new one on top.
  const more = [...day, sale(page * 2 + 31)];
  ui.renderCashSalesTable(more, OWNER);
  assert.deepEqual(ids(body.children), newest(day.length, more));

  // Rows replaced behind the table's back: more rows are not appended to foreign rows, and the
  // next draw starts from the first page again.
  body.replaceChildren(body.ownerDocument.createElement("tr"));
  assert.equal(ui.drawMoreCashTableRows(body), false);
  ui.renderCashSalesTable(more, OWNER);
  assert.equal(body.children.length, page);

  // The empty message forgets the pages.
  ui.renderCashSalesTable([], OWNER);
  assert.equal(ui.drawMoreCashTableRows(body), false);
});

// Every row drawn at once, page after page, into a body of its own.
function fullDrawAll(sales, options) {
  const shown = dom.cashSalesTableBody;
  dom.cashSalesTableBody = reference;
  try {
    reference.replaceChildren();
    ui.renderCashSalesTable(sales, options);
    while (ui.drawMoreCashTableRows(reference)) {
      // next page
    }
    return reference.innerHTML;
  } finally {
    dom.cashSalesTableBody = shown;
  }
}
