// A keyboard-wedge reader at a busy counter, on the real panel page in jsdom with the real sale
// screen and a real (fake-indexeddb) database of a desktop-offline business: the reader types
// the next code into the sale input, key by key, while the last one is still being looked up.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installPanelPage } from "../helpers/panel_page.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";

const USER = { authMode: "desktop_offline", localOnly: true, uid: "u1", userId: "u1", tenantId: "b1", kioscoId: "b1", businessId: "b1", role: "empleador" };
const CODES = { alfajor: "7790001000097", galletas: "7790001000103", yerba: "7790001000110" };

let page;
let m = {};

before(async () => {
  ({ page, m } = await installPanelPage(["sales/sale_screen.js"]));
  m.screens.panelScreens.wireScreenEvents();
});
after(() => page.uninstall());

beforeEach(async () => {
  await deleteDatabase("quelmarDB");
  m.auth.setCurrentSessionSnapshot(USER);
  m.state.panelState.currentUser = { ...USER };
  m.state.panelState.currentSaleItems = [];
  m.state.panelState.saleScannerMode = true;
  for (const [name, code] of Object.entries(CODES)) {
    await m.productStore.putProduct({
      id: `p_${name}`,
      codigo: code,
      barcode: code,
      nombre: name,
      name,
      categoria: "Almacen",
      stock: 50,
      precioVenta: 500,
      precioCompra: 300,
      tipoVenta: "unidad",
      tenantId: "b1",
      kioscoId: "b1",
      syncScope: "local_only",
      syncState: "not_applicable",
    });
  }
});

const input = () => page.document.getElementById("sale-scan-input");
const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Every message of the feedback line, in order.
function watchFeedback() {
  const seen = [];
  const line = page.document.getElementById("scan-feedback");
  const observer = new page.window.MutationObserver(() => seen.push(line.textContent));
  observer.observe(line, { childList: true, characterData: true, subtree: true });
  return { seen, stop: () => observer.disconnect() };
}

// The reader: one key at a time into the focused input, then Enter; it never waits for the page.
async function readerTypes(code) {
  const field = input();
  for (const key of code) {
    field.value += key;
    field.dispatchEvent(new page.window.Event("input", { bubbles: true }));
    await nextTurn();
  }
  field.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
}

async function until(check, what) {
  for (let i = 0; i < 1000; i += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`No llego: ${what}: ${JSON.stringify(m.state.panelState.currentSaleItems)}`);
}

const cart = () => m.state.panelState.currentSaleItems.map((line) => [line.name, line.quantity]);

test("ten scans of one product typed back to back give quantity 10, each found", async () => {
  const feedback = watchFeedback();
  for (let scan = 0; scan < 10; scan += 1) {
    await readerTypes(CODES.alfajor);
  }
  await until(() => cart()[0]?.[1] === 10 || feedback.seen.some((message) => message.includes("no encontrado")), "ten units");
  await new Promise((resolve) => setTimeout(resolve, 50));
  feedback.stop();
  assert.deepEqual(cart(), [["alfajor", 10]]);
  assert.deepEqual([...new Set(feedback.seen)], ["Agregado: alfajor"]);
  assert.equal(input().value, "");
});

// A disk under load answers some look-ups later than others: here the database of this page
// answers the look-up of a code the given milliseconds after it has the row (a FAKE slowness
// laid over the real store; the row read is the real one).
async function slowLookups(delayByCode) {
  const connection = await m.db.openDatabase();
  const transaction = connection.transaction;
  connection.transaction = function slowTransaction(...args) {
    const tx = transaction.apply(this, args);
    const objectStore = tx.objectStore;
    tx.objectStore = function slowStore(...storeArgs) {
      const store = objectStore.apply(this, storeArgs);
      const index = store.index;
      store.index = function slowIndex(...indexArgs) {
        const found = index.apply(this, indexArgs);
        const get = found.get;
        found.get = function slowGet(key) {
          const request = get.call(this, key);
          const delay = Array.isArray(key) ? delayByCode[key[1]] : undefined;
          if (delay === undefined) return request;
          let handler = null;
          Object.defineProperty(request, "onsuccess", { configurable: true, get: () => null, set: (callback) => (handler = callback) });
          request.addEventListener("success", (event) => setTimeout(() => handler?.call(request, event), delay));
          return request;
        };
        return found;
      };
      return store;
    };
    return tx;
  };
  return () => {
    connection.transaction = transaction;
  };
}

test("codes read back to back are added in the order they were read", async () => {
  // Each code's look-up takes its own time: a slow one read first must still be added first.
  const restore = await slowLookups({ [CODES.galletas]: 60, [CODES.yerba]: 25, [CODES.alfajor]: 0 });
  const feedback = watchFeedback();
  const order = ["galletas", "alfajor", "galletas", "yerba", "alfajor", "galletas"];
  try {
    for (const name of order) {
      await readerTypes(CODES[name]);
    }
    await until(() => feedback.seen.length >= order.length, "six messages");
  } finally {
    restore();
  }
  await new Promise((resolve) => setTimeout(resolve, 50));
  feedback.stop();
  assert.deepEqual(feedback.seen, order.map((name) => `Agregado: ${name}`));
  assert.deepEqual(cart(), [["galletas", 3], ["alfajor", 2], ["yerba", 1]]);
  assert.equal(input().value, "");
});

// The engine repaints the whole window when a text field becomes empty: the taken code stays on
// show while its product is looked up and leaves the field in the same turn as its line reaches
// the cart, so both are drawn in one frame.
test("a scanned code leaves the field in the same turn as its line reaches the cart", async () => {
  const body = page.document.getElementById("sale-table-body");
  let fieldWhenDrawn = null;
  const observer = new page.window.MutationObserver(() => {
    if (fieldWhenDrawn === null) setImmediate(() => (fieldWhenDrawn = input().value));
  });
  observer.observe(body, { childList: true, subtree: true });
  await readerTypes(CODES.yerba);
  assert.equal(input().value, CODES.yerba, "on show while it is looked up");
  await until(() => cart().length === 1, "the line");
  await until(() => fieldWhenDrawn !== null, "the turn of the line");
  observer.disconnect();
  assert.equal(fieldWhenDrawn, "");
  assert.equal(input().value, "");
  assert.deepEqual(cart(), [["yerba", 1]]);
});

// What comes after an Enter while its code is still on show is never joined to it nor reads it
// again: the next code key by key, a second Enter or a Tab (readers that end a code with two),
// and text that reaches the field with no key before it (pasted).
test("what follows a code still on show neither joins it nor reads it twice", async () => {
  const key = (name) => input().dispatchEvent(new page.window.KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  const typed = (text) => {
    input().value += text;
    input().dispatchEvent(new page.window.Event("input", { bubbles: true }));
  };
  const cases = [
    { name: "the next code's keys", after: () => [...CODES.galletas].forEach((digit) => (key(digit), typed(digit))), field: CODES.galletas, lines: [["alfajor", 1]] },
    { name: "a second Enter", after: () => key("Enter"), field: "", lines: [["alfajor", 1]] },
    { name: "a Tab", after: () => key("Tab"), field: "", lines: [["alfajor", 1]] },
    { name: "pasted text", after: () => typed(CODES.galletas), field: CODES.galletas, lines: [["alfajor", 1]] },
    { name: "the next code and its Enter", after: () => ([...CODES.galletas].forEach((digit) => (key(digit), typed(digit))), key("Enter")), field: "", lines: [["alfajor", 1], ["galletas", 1]] },
  ];
  for (const { name, after, field, lines } of cases) {
    m.state.panelState.currentSaleItems = [];
    input().value = "";
    await readerTypes(CODES.alfajor);
    after();
    await until(() => cart().length === lines.length, `${name}: the lines`);
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(cart(), lines, name);
    assert.equal(input().value, field, name);
  }
});

// The keyboard as the engine drives it: each key goes to the focused element, and a character
// key nobody stopped is written into the focused text field.
async function keyboardTypes(keys) {
  const doc = page.document;
  for (const key of keys) {
    const target = doc.activeElement ?? doc.body;
    const event = new page.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    if (!event.defaultPrevented && key.length === 1 && target.tagName === "INPUT" && target.type === "text") {
      target.value += key;
      target.dispatchEvent(new page.window.Event("input", { bubbles: true }));
    }
    await nextTurn();
  }
}

test("a code read while the keyboard is on no field reaches the sale; one read into another field or under a dialog does not", async () => {
  const doc = page.document;
  const sell = doc.getElementById("sell-panel");
  const cases = [
    { where: "the page, after a click on an empty part", focus: () => doc.body, end: "Enter", lines: [["yerba", 1]] },
    { where: "a button of the sale screen, a reader ending in Tab", focus: () => doc.getElementById("clear-sale-btn"), end: "Tab", lines: [["yerba", 1]] },
    { where: "the mode switch", focus: () => doc.getElementById("sale-mode-switch"), end: "Enter", lines: [["yerba", 1]] },
    { where: "the custom line's name field", focus: () => doc.getElementById("sale-custom-name"), end: "Enter", lines: [], kept: "sale-custom-name" },
    { where: "a button under the checkout dialog", focus: () => doc.getElementById("sale-payment-overlay").querySelector("button"), end: "Enter", lines: [], dialog: "sale-payment-overlay" },
    { where: "the page in name mode", focus: () => doc.body, end: "Enter", lines: [], nameMode: true },
  ];
  for (const { where, focus, end, lines, kept, dialog, nameMode } of cases) {
    m.state.panelState.currentSaleItems = [];
    m.state.panelState.saleScannerMode = !nameMode;
    sell.classList.remove("hidden");
    input().value = "";
    if (dialog) doc.getElementById(dialog).classList.remove("hidden");
    const target = focus();
    target.removeAttribute?.("disabled");
    target.focus();
    if (target === doc.body) doc.activeElement?.blur();
    await keyboardTypes([...CODES.yerba, end]);
    await new Promise((resolve) => setTimeout(resolve, 50));
    if (lines.length) await until(() => cart().length === lines.length, `${where}: the lines`);
    assert.deepEqual(cart(), lines, where);
    if (lines.length) assert.equal(doc.activeElement, input(), `${where}: the sale input holds the keyboard`);
    if (kept) assert.equal(doc.getElementById(kept).value, CODES.yerba, `${where}: the field kept what was typed`);
    else if (!lines.length) assert.equal(input().value, "", `${where}: nothing written into the sale input`);
    if (dialog) doc.getElementById(dialog).classList.add("hidden");
    if (kept) doc.getElementById(kept).value = "";
  }
  m.state.panelState.saleScannerMode = true;
});
