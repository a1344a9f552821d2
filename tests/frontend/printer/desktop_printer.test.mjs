import { test, afterEach } from "node:test";
import assert from "node:assert/strict";

import * as printer from "../../../frontend/js/bridges/desktop_printer.js";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";

afterEach(removeFakeShell);

const rejectsWith = (promise, message) =>
  assert.rejects(promise, (error) => error instanceof Error && error.message === message);

const SETTINGS_OUTSIDE = "La configuracion de impresoras solo esta disponible en Kestrova Desktop.";
const PRINTING_OUTSIDE = "La impresion de tickets ESC/POS solo esta disponible en Kestrova Desktop.";

const printAnswer = {
  printerName: " ticket58 ",
  jobName: "Venta V-1",
  ticketId: "V-1",
  printedAtIso: "2026-03-05T20:07:09-03:00",
  paperWidthMm: 58,
  lineWidth: 32,
  message: "Ticket 'V-1' enviado a 'ticket58'.",
};

test("outside the shell every call refuses before sending anything", async () => {
  assert.equal(printer.isDesktopPrinterRuntimeAvailable(), false);
  await rejectsWith(printer.listAvailableDesktopPrinters(), SETTINGS_OUTSIDE);
  await rejectsWith(printer.printDesktopTestTicket(), PRINTING_OUTSIDE);
  await rejectsWith(printer.printDesktopTestTicket(null), PRINTING_OUTSIDE);
  await rejectsWith(printer.printDesktopTicket({ ticketId: "V-1" }), PRINTING_OUTSIDE);
});

test("the printer list is cleaned for the screens", async () => {
  const shell = installFakeShell({
    list_available_printers: {
      defaultPrinterName: null,
      printers: [
        { name: " ticket58 ", isDefault: "true" },
        { name: "   ", isDefault: true },
        { name: "ticket80", isDefault: true },
        "raro",
      ],
    },
  });
  assert.equal(printer.isDesktopPrinterRuntimeAvailable(), true);
  assert.deepEqual(await printer.listAvailableDesktopPrinters(), {
    defaultPrinterName: "",
    printers: [
      { name: "ticket58", isDefault: false },
      { name: "ticket80", isDefault: true },
    ],
  });
  assert.deepEqual(shell.calls, [{ command: "list_available_printers", payload: {} }]);

  installFakeShell({ list_available_printers: null });
  assert.deepEqual(await printer.listAvailableDesktopPrinters(), { defaultPrinterName: "", printers: [] });
});

test("the test ticket sends trimmed texts or null, and 58 or 80", async () => {
  const shell = installFakeShell({ print_test_ticket: printAnswer });
  await printer.printDesktopTestTicket();
  await printer.printDesktopTestTicket({ printerName: " Caja 1 ", paperWidthMm: "58", businessName: " Sol " });
  await printer.printDesktopTestTicket({ printerName: "  ", paperWidthMm: 76, businessName: 0 });
  await printer.printDesktopTestTicket(null);
  assert.deepEqual(shell.calls.map((call) => call.payload), [
    { printerName: null, paperWidthMm: 80, businessName: null },
    { printerName: "Caja 1", paperWidthMm: 58, businessName: "Sol" },
    { printerName: null, paperWidthMm: 80, businessName: null },
    { printerName: null, paperWidthMm: 80, businessName: null },
  ]);
});

test("a sale ticket is normalised, sent once, and its answer cleaned", async () => {
  const shell = installFakeShell({ print_ticket: printAnswer });
  const outcome = await printer.printDesktopTicket({
    ticketId: " V-1 ",
    paperWidthMm: 58,
    items: [{ name: " Pan ", quantity: 2, unitPrice: 150, subtotal: 300 }, { name: "" }],
    totals: [],
  });
  assert.deepEqual(outcome, { ...printAnswer, printerName: "ticket58" });
  assert.deepEqual(Object.keys(outcome), [
    "printerName", "jobName", "ticketId", "printedAtIso", "paperWidthMm", "lineWidth", "message",
  ]);
  assert.equal(shell.calls.length, 1);
  const { request } = shell.calls[0].payload;
  assert.equal(request.ticketId, "V-1");
  assert.equal(request.paperWidthMm, 58);
  assert.deepEqual(request.items, [{ name: "Pan", quantity: 2, quantityLabel: null, unitPrice: 150, subtotal: 300 }]);
});

test("non-finite numbers are never handed to the shell", async () => {
  const shell = installFakeShell({
    print_ticket: (payload) => {
      const numbers = [];
      const walk = (value) => {
        if (typeof value === "number") numbers.push(value);
        else if (value && typeof value === "object") Object.values(value).forEach(walk);
      };
      walk(payload);
      if (!numbers.every(Number.isFinite)) return "recibio un numero no finito";
      // As the shell answers: an amount that travels as null is one that is not a number, and
      // it prints as 0.
      return {
        printerName: "q58", jobName: "Kestrova - Ticket", ticketId: "V-1", printedAtIso: "",
        paperWidthMm: 80, lineWidth: 48, message: "Ticket 'V-1' enviado a 'q58'.",
      };
    },
  });
  const printed = await printer.printDesktopTicket({
    ticketId: "V-1",
    items: [{ name: "Pan", quantity: "1,5", unitPrice: Infinity, subtotal: 10 }],
    totals: [{ label: "Total", amount: "diez" }],
  });
  assert.equal(printed.ticketId, "V-1");
  const { request } = shell.calls[0].payload;
  assert.equal(request.items[0].quantity, null);
  assert.equal(request.items[0].unitPrice, null);
  assert.equal(request.totals[0].amount, null);
});

test("missing answer fields become empty texts and zeros; failures pass through", async () => {
  installFakeShell({ print_ticket: "no es un objeto", print_test_ticket: { reject: "OpenPrinterW fallo para 'x': y" } });
  assert.deepEqual(await printer.printDesktopTicket({}), {
    printerName: "", jobName: "", ticketId: "", printedAtIso: "", paperWidthMm: 0, lineWidth: 0, message: "",
  });
  await assert.rejects(printer.printDesktopTestTicket(), (reason) => reason === "OpenPrinterW fallo para 'x': y");
});
