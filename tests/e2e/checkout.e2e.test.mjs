// The checkout in the real program under Xvfb, desktop-offline: a cash sale with change and a
// mixed sale printed as ESC/POS tickets on a raw queue of a private CUPS server (the captured
// bytes hold the sale's lines, payment and total), and a non-cash sale saved as a ticket PDF
// (qpdf --check; pdftotext shows the lines and the total). Screenshots of the dialog.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startPrivateCups } from "../printer-e2e/private_cups.mjs";
import { launchShell, startXvfb } from "./support/shell_harness.mjs";
import { artifactsFolder, takeShots } from "./support/flow_test.mjs";

let xvfb;
let cups;
before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 820 });
  cups = await startPrivateCups({ queues: ["caja80"], defaultQueue: "caja80" });
});
after(async () => {
  await cups?.stop();
  await xvfb?.stop();
});

// The ticket's bytes as text; long lines (the ticket id) are folded by the layout, so the
// unfolded form is checked as well.
function printedText(bytes) {
  const raw = bytes.toString("latin1");
  return `${raw}\n${raw.replace(/\n/g, "")}`;
}

function assertIncludesAll(haystack, needles, what) {
  for (const needle of needles) {
    assert.ok(haystack.includes(needle), `${what} holds ${JSON.stringify(needle)}:\n${haystack}`);
  }
}

test("desktop-offline sales in the real shell: printed tickets on a CUPS raw queue and a ticket PDF", { timeout: 240000 }, async () => {
  const artifacts = artifactsFolder("checkout-shell");
  const shell = launchShell({
    display: xvfb.display,
    page: "__e2e__/checkout_flow.html?printer=caja80",
    env: { CUPS_SERVER: cups.env.CUPS_SERVER, CUPS_SERVERROOT: cups.env.CUPS_SERVERROOT },
  });
  takeShots(shell, xvfb.display, artifacts, { mustSucceed: false });
  try {
    const cash = await shell.waitForReport("cash", 120000);
    assert.equal(cash.printChecked, true, "the stored receipt mode ticks the print box");
    const cashTicket = /Ticket: (ticket_[^.]+)\./.exec(cash.message)?.[1];
    assert.ok(cashTicket, cash.message);
    assert.match(cash.message, /Items: 2\. Total: \$1155\.00\. Ganancia stock: \$455\.00\.$/);
    const cashBytes = await cups.captures.get("caja80").nextJob(60000);
    assert.equal(cashBytes.subarray(0, 2).toString("latin1"), "\x1b@", "an ESC/POS job starts by resetting the printer");
    assertIncludesAll(
      printedText(cashBytes),
      ["Kiosco Nora", `Ticket:${cashTicket}`, "Cajero: Nora Diaz", "Yerba Suave 1kg", "Galletas <b>Dulces</b>", "Pago: Efectivo", "Paga con: $2000.00", "Vuelto: $845.00", "Total", "1155", "Gracias por su compra"],
      "the cash ticket",
    );

    const virtual = await shell.waitForReport("virtual", 120000);
    const virtualTicket = /Ticket: (ticket_[^.]+)\./.exec(virtual.message)?.[1] ?? /Ticket (ticket_\S+) guardado/.exec(virtual.pdfMessage)?.[1];
    assert.ok(virtualTicket, `${virtual.message} / ${virtual.pdfMessage}`);
    assert.equal(virtual.pdfMessage, `Ticket ${virtualTicket} guardado en PDF.`);
    assert.ok(virtual.pdfPath.endsWith(".pdf") && existsSync(virtual.pdfPath), virtual.pdfPath);
    assert.ok(virtual.pdfPath.includes(path.join("kestrova", "ventas")), `default folder of sales: ${virtual.pdfPath}`);
    const check = spawnSync("qpdf", ["--check", virtual.pdfPath], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    const pdfText = spawnSync("pdftotext", ["-layout", virtual.pdfPath, "-"], { encoding: "utf8" }).stdout;
    assertIncludesAll(`${pdfText}\n${pdfText.replace(/\n/g, "")}`, ["Kiosco Nora", virtualTicket, "Yerba Suave 1kg", "Pago: Virtual", "Monto: $1000.00", "Total", "1000"], "the ticket PDF");

    const mixed = await shell.waitForReport("mixed", 120000);
    assert.match(mixed.message, /Items: 2\. Total: \$1155\.00\./);
    const mixedBytes = await cups.captures.get("caja80").nextJob(60000);
    assertIncludesAll(
      printedText(mixedBytes),
      ["Pago: Mixto", "Efectivo: $400.00", "Virtual: $755.00", "Paga con: $500.00", "Vuelto: $100.00"],
      "the mixed ticket",
    );
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});
