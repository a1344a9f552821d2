import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, writeFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { normalizeTicketPrintRequest, ticketRequestForShell } from "../../../frontend/js/bridges/desktop_ticket_document.js";

const KEYS = [
  "ticketId", "printerName", "paperWidthMm", "fileNameCategory", "documentTitle", "businessName",
  "title", "issuedAtIso", "headerLines", "items", "totals", "paymentLines", "footerLines",
];

test("anything that is not an object gives the empty ticket, keys in record order", () => {
  for (const value of [null, undefined, 5, "ticket", true]) {
    const ticket = normalizeTicketPrintRequest(value);
    assert.deepEqual(Object.keys(ticket), KEYS);
    assert.deepEqual(ticket, {
      ticketId: "", printerName: null, paperWidthMm: 80, fileNameCategory: "", documentTitle: "",
      businessName: "", title: "", issuedAtIso: "", headerLines: [], items: [], totals: [],
      paymentLines: [], footerLines: [],
    });
  }
  // An array is an object: its missing fields are simply empty.
  assert.equal(normalizeTicketPrintRequest([1, 2]).ticketId, "");
});

test("texts are trimmed; false-like values are empty; other values their text", () => {
  const ticket = normalizeTicketPrintRequest({
    ticketId: 1042, printerName: "  ", businessName: "  Kiosco Sol ", title: 0, documentTitle: NaN,
    fileNameCategory: false, issuedAtIso: " 2026-03-05T23:07:09Z ",
  });
  assert.equal(ticket.ticketId, "1042");
  assert.equal(ticket.printerName, null);
  assert.equal(ticket.businessName, "Kiosco Sol");
  assert.equal(ticket.title, "");
  assert.equal(ticket.documentTitle, "");
  assert.equal(ticket.fileNameCategory, "");
  assert.equal(ticket.issuedAtIso, "2026-03-05T23:07:09Z");
  assert.equal(normalizeTicketPrintRequest({ printerName: " Caja 1 " }).printerName, "Caja 1");
});

test("paper width is 58 only for the number or text 58", () => {
  const widthOf = (paperWidthMm) => normalizeTicketPrintRequest({ paperWidthMm }).paperWidthMm;
  assert.equal(widthOf(58), 58);
  assert.equal(widthOf("58"), 58);
  assert.equal(widthOf(" 58 "), 58);
  for (const other of [57.9, 0, undefined, null, 80, 76, "80mm", "58mm"]) {
    assert.equal(widthOf(other), 80, String(other));
  }
});

test("free lines keep only non-empty trimmed texts", () => {
  const ticket = normalizeTicketPrintRequest({
    headerLines: ["A", "", "  ", 0, "B"],
    paymentLines: "Efectivo",
    footerLines: [null, " Gracias ", false, 15],
  });
  assert.deepEqual(ticket.headerLines, ["A", "B"]);
  assert.deepEqual(ticket.paymentLines, []);
  assert.deepEqual(ticket.footerLines, ["Gracias", "15"]);
});

test("items and totals: blank names dropped, numbers coerced", () => {
  const ticket = normalizeTicketPrintRequest({
    items: [
      { name: "  Pan ", quantity: "2", quantityLabel: "  ", unitPrice: 150, subtotal: "300" },
      { name: "   ", quantity: 1, unitPrice: 1, subtotal: 1 },
      "no es un objeto",
      { name: "Queso", quantity: "", quantityLabel: " 1,5 kg ", unitPrice: null, subtotal: true },
      { name: "Raro", quantity: "dos", unitPrice: "1,5", subtotal: Infinity },
    ],
    totals: [{ label: " Total ", amount: "4500.5" }, { label: "", amount: 3 }, null],
  });
  assert.deepEqual(ticket.items.slice(0, 2), [
    { name: "Pan", quantity: 2, quantityLabel: null, unitPrice: 150, subtotal: 300 },
    { name: "Queso", quantity: 0, quantityLabel: "1,5 kg", unitPrice: 0, subtotal: 1 },
  ]);
  assert.ok(Number.isNaN(ticket.items[2].quantity));
  assert.ok(Number.isNaN(ticket.items[2].unitPrice));
  assert.equal(ticket.items[2].subtotal, Infinity);
  assert.deepEqual(ticket.totals, [{ label: "Total", amount: 4500.5 }]);
  assert.deepEqual(normalizeTicketPrintRequest({ items: { name: "x" } }).items, []);
});

test("what reaches the shell never holds a number that is not finite", () => {
  const request = ticketRequestForShell({
    ticketId: "V-1",
    items: [{ name: "Raro", quantity: "dos", unitPrice: -Infinity, subtotal: 10 }],
    totals: [{ label: "Total", amount: "diez" }, { label: "Cero", amount: NaN }],
  });
  assert.deepEqual(request.items, [{ name: "Raro", quantity: null, quantityLabel: null, unitPrice: null, subtotal: 10 }]);
  assert.deepEqual(request.totals, [{ label: "Total", amount: null }, { label: "Cero", amount: 0 }]);
  assert.deepEqual(JSON.parse(JSON.stringify(request)), request);
});

// The shell's own decoder, through the layout tool of the build, when it has been built.
const renderTool = path.resolve("build/kestrova-escpos-render");
test("normalised tickets decode in the shell, a non-finite number as 0", {
  skip: existsSync(renderTool) ? false : "the shell is not built",
}, async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), "kestrova-ticket-"));
  const decodes = async (value) => {
    const file = path.join(dir, "request.json");
    await writeFile(file, JSON.stringify(ticketRequestForShell(value)));
    try {
      const { stdout } = await promisify(execFile)(renderTool, [file], { encoding: "buffer" });
      return { ok: true, bytes: stdout };
    } catch (failure) {
      return { ok: false, message: failure.stderr.toString() };
    }
  };
  try {
    const messy = {
      ticketId: 7, printerName: "", paperWidthMm: "58", businessName: null, headerLines: ["", 3],
      items: [{ name: "Pan", quantity: "2", unitPrice: false, subtotal: "300" }, { name: " " }],
      totals: "none", paymentLines: null, footerLines: [" Gracias "],
    };
    assert.equal((await decodes(messy)).ok, true);
    // A quantity with a decimal comma is no number: it travels as null and prints as 0.
    const at = "2026-03-05T23:07:09Z";
    const notANumber = await decodes({ ...messy, issuedAtIso: at, items: [{ name: "Pan", quantity: "1,5", subtotal: 1 }] });
    const zero = await decodes({ ...messy, issuedAtIso: at, items: [{ name: "Pan", quantity: 0, subtotal: 1 }] });
    assert.equal(notANumber.ok, true, notANumber.message);
    assert.deepEqual(notANumber.bytes, zero.bytes);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
