// Printing through the real command dispatcher (kestrova-invoke) onto raw queues of a private
// CUPS server: the queue must receive exactly the ESC/POS bytes the layout makes.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { startPrivateCups } from "./private_cups.mjs";
import { startPasswordServer, startSilentServer, startTricklingServer } from "./stalling_print_servers.mjs";

const run = promisify(execFile);
const buildDir = process.env.KESTROVA_BUILD_DIR ?? path.resolve("build");
const invokeTool = path.join(buildDir, "kestrova-invoke");
const renderTool = path.join(buildDir, "kestrova-escpos-render");
// A fixed zone, without needing the time-zone database.
const TZ = "<-03>3";

let cups;

before(async () => {
  cups = await startPrivateCups({ queues: ["ticket58", "ticket80"], defaultQueue: "ticket80" });
});

after(async () => {
  await cups?.stop();
});

// Runs one command; standard output holds the answer (or rejection) alone, the log lines go to
// standard error.
async function invoke(command, args, { server } = {}) {
  const env = { ...cups.env, TZ, ...(server ? { CUPS_SERVER: server } : {}) };
  try {
    // A hang guard only: a call that waits on a print server must give up long before this.
    const { stdout, stderr } = await run(invokeTool, [command, JSON.stringify(args)], { env, timeout: 60000 });
    return { ok: true, answer: JSON.parse(stdout), log: stderr };
  } catch (failure) {
    if (failure.code !== 1) throw failure;
    return { ok: false, message: lastLine(failure.stdout), log: failure.stderr };
  }
}

function lastLine(text) {
  const lines = text.trimEnd().split("\n");
  return lines[lines.length - 1];
}

async function expectedBytes(request) {
  const file = path.join(cups.root, `request-${Date.now()}-${Math.random()}.json`);
  await writeFile(file, JSON.stringify(request));
  const { stdout } = await run(renderTool, [file], { env: { ...process.env, TZ }, encoding: "buffer" });
  return stdout;
}

function saleTicket(overrides = {}) {
  return {
    ticketId: " V-0042 ",
    paperWidthMm: 58,
    fileNameCategory: "caja",
    documentTitle: "Venta V-0042",
    businessName: "Almacén Peña",
    title: "Ticket de venta",
    issuedAtIso: "2026-03-05T23:07:09Z",
    headerLines: ["Cliente: mostrador", "Mesa 4"],
    items: [
      { name: "Agua", quantity: 2, unitPrice: 1500, subtotal: 3000 },
      { name: "Queso cremoso", quantity: 1.5, quantityLabel: "1,5 kg", unitPrice: 1000, subtotal: 1500 },
      { name: "Alfajor triple de chocolate blanco con dulce de leche", quantity: 1, unitPrice: 100, subtotal: 100 },
    ],
    totals: [{ label: "Total", amount: 4600 }],
    paymentLines: ["Efectivo: $5000.00", "Vuelto: $400.00"],
    footerLines: ["Gracias por su compra"],
    ...overrides,
  };
}

test("print_ticket on a named 58 mm queue delivers exactly the laid-out bytes", async () => {
  const request = saleTicket({ printerName: "  ticket58  " });
  const result = await invoke("print_ticket", { request });
  assert.equal(result.ok, true, result.message);
  assert.deepEqual(result.answer, {
    printerName: "ticket58",
    jobName: "Venta V-0042",
    ticketId: "V-0042",
    printedAtIso: "2026-03-05T20:07:09-03:00",
    paperWidthMm: 58,
    lineWidth: 32,
    message: "Ticket 'V-0042' enviado a 'ticket58'.",
  });
  const received = await cups.captures.get("ticket58").nextJob();
  assert.deepEqual(received, await expectedBytes(request));
  assert.ok(received.includes(Buffer.from("Fecha y hora: 05/03/2026\n20:07:09\n")));

  assert.match(
    result.log,
    /\[Printer\] Solicitud de ticket real recibida\. ticket_id=' V-0042 ' title='Ticket de venta' items=3 paper=58mm\n/,
  );
  assert.match(
    result.log,
    new RegExp(`\\[Printer\\] Preparando envio RAW ticket_id=V-0042 printer='ticket58' bytes=${received.length} paper=58mm items=3\\n`),
  );
  assert.match(result.log, /\[Printer\] Ticket 'V-0042' enviado correctamente a 'ticket58'\.\n/);
});

test("print_ticket without a printer goes to the default queue at 48 columns", async () => {
  const request = saleTicket({ paperWidthMm: 80, printerName: null });
  const result = await invoke("print_ticket", { request });
  assert.equal(result.ok, true, result.message);
  assert.equal(result.answer.printerName, "ticket80");
  assert.equal(result.answer.lineWidth, 48);
  assert.equal(result.answer.paperWidthMm, 80);
  const received = await cups.captures.get("ticket80").nextJob();
  assert.deepEqual(received, await expectedBytes(request));
  assert.match(result.log, /Impresora predeterminada detectada correctamente: 'ticket80'\./);
});

test("print_test_ticket prints the fixed ticket on the default queue", async () => {
  const result = await invoke("print_test_ticket", { paperWidthMm: 58, businessName: "  Kiosco Sol " });
  assert.equal(result.ok, true, result.message);
  assert.equal(result.answer.jobName, "Kestrova - Ticket de prueba");
  assert.equal(result.answer.lineWidth, 32);
  assert.match(result.answer.ticketId, /^desktop-test-\d+$/);
  const received = await cups.captures.get("ticket80").nextJob();
  assert.ok(received.subarray(0, 11).equals(Buffer.from("1b401b61011b45011d2111", "hex")));
  assert.ok(received.includes(Buffer.from("Kiosco Sol\n")));
  assert.ok(received.includes(Buffer.from("1 x Producto de prueba  $1000.00\n")));
  assert.ok(received.subarray(-6).equals(Buffer.from("0a0a0a1d5600", "hex")));
  assert.match(result.log, /Solicitud de ticket de prueba recibida\. printer='default' paper=58mm business='Kiosco Sol'/);
});

test("a printer that does not exist fails naming it, and nothing is printed", async () => {
  const result = await invoke("print_ticket", { request: saleTicket({ printerName: "no-existe" }) });
  assert.equal(result.ok, false);
  const message = `La impresora no-existe no existe en el servidor de impresion '${cups.server}'.`;
  assert.equal(result.message, message);
  assert.ok(result.log.includes(`[ERROR] [Printer] Fallo la impresion ticket_id=V-0042 printer='no-existe': ${message}`), result.log);
});

test("a print server that never answers: every printer command fails saying so", async () => {
  const silent = await startSilentServer();
  try {
    const notAnswering = `El servidor de impresion '${silent.address}' no responde.`;
    const cases = [
      ["print_ticket", { request: saleTicket({ printerName: "ticket58" }) }, notAnswering],
      ["print_ticket", { request: saleTicket({ printerName: null }) }, `No se detecto una impresora predeterminada de CUPS: ${notAnswering}`],
      ["print_test_ticket", { printerName: "ticket58" }, notAnswering],
      ["list_available_printers", {}, notAnswering],
    ];
    for (const [command, args, message] of cases) {
      const result = await invoke(command, args, { server: silent.address });
      assert.equal(result.ok, false, `${command} answered ${JSON.stringify(result.answer)}`);
      assert.equal(result.message, message, command);
    }
  } finally {
    await silent.close();
  }
});

// Each case at once against a server of its own, so that one call's connections do not hold up
// another's. `messageFor(address)` is the message expected; a named printer's send may add to it.
async function expectEveryCommandFails(startServer, messageFor, sendEnding = "") {
  const cases = [
    ["print_ticket", { request: saleTicket({ printerName: "ticket58" }) }, (text) => text + sendEnding],
    ["print_ticket", { request: saleTicket({ printerName: null }) }, (text) => `No se detecto una impresora predeterminada de CUPS: ${text}`],
    ["print_test_ticket", { printerName: "ticket58" }, (text) => text + sendEnding],
    ["list_available_printers", {}, (text) => text],
  ];
  await Promise.all(
    cases.map(async ([command, args, expected]) => {
      const server = await startServer();
      try {
        const result = await invoke(command, args, { server: server.address });
        assert.equal(result.ok, false, `${command} answered ${JSON.stringify(result.answer)}`);
        assert.equal(result.message, expected(messageFor(server.address)), `${command} ${JSON.stringify(args)}`);
      } finally {
        await server.close();
      }
    }),
  );
}

test("a print server that trickles its answers a byte a second: every printer command fails within its deadline", async () => {
  const tooSlow = (address) => `El servidor de impresion '${address}' no responde: no termino de contestar en 10 segundos.`;
  await expectEveryCommandFails(() => startTricklingServer(), tooSlow);
  // One that answers each connection's first request at once (the first question, the job's
  // creation) and trickles from the next one on: the later steps wait on the program's own
  // connection, within the same deadline. The ticket went out whole and no answer came back:
  // whether it printed is not known, and the message says so.
  await expectEveryCommandFails(
    () => startTricklingServer({ firstAtOnce: true }),
    tooSlow,
    " No se sabe si el ticket se imprimio: revise la impresora antes de imprimirlo de nuevo.",
  );
});

test("a print server that asks for a password: every printer command says so", async () => {
  await expectEveryCommandFails(
    () => startPasswordServer(),
    (address) => `El servidor de impresion '${address}' pidio autorizacion (usuario y contrasena).`,
  );
});

test("a queue that refuses jobs says so in Spanish, and the ticket is not printed", async () => {
  await cups.lpadmin(["-p", "q2", "-v", "socket://127.0.0.1:9"]);
  try {
    await cups.reject("q2");
    const result = await invoke("print_ticket", { request: saleTicket({ printerName: "q2" }) });
    assert.equal(result.ok, false);
    assert.equal(result.message, "La impresora q2 no acepta trabajos.");
    assert.match(result.log, /\[ERROR\] \[Printer\] Fallo la impresion ticket_id=V-0042 printer='q2': La impresora q2 no acepta trabajos\./);
  } finally {
    await cups.lpadmin(["-x", "q2"]);
  }
});

test("a printer name with a control character is refused, and no queue receives the ticket", async () => {
  for (const name of ["ticket58\u0000otra", "ticket\n58", "ticket\u001b58", "ticket58\u007f", "ticket\u008558"]) {
    for (const [command, args] of [
      ["print_ticket", { request: saleTicket({ printerName: name }) }],
      ["print_test_ticket", { printerName: name }],
    ]) {
      const result = await invoke(command, args);
      assert.equal(result.ok, false, `${command} ${JSON.stringify(name)} printed on ${result.answer?.printerName}`);
      assert.equal(result.message, "El nombre de la impresora tiene caracteres de control.");
    }
  }
  // Jobs leave a queue in order: had a refused ticket been sent, it would come out first.
  const request = saleTicket({ printerName: "ticket58" });
  const printed = await invoke("print_ticket", { request });
  assert.equal(printed.ok, true, printed.message);
  assert.deepEqual(await cups.captures.get("ticket58").nextJob(), await expectedBytes(request));
});

test("amounts that are not numbers travel as null and print as 0", async () => {
  // What the page's JSON makes of NaN and of the infinities.
  const sent = saleTicket({
    printerName: "ticket58",
    items: [
      { name: "Agua", quantity: null, unitPrice: 1500, subtotal: null },
      { name: "Pan", quantity: 1, unitPrice: null, subtotal: 800 },
    ],
    totals: [{ label: "Total", amount: null }, { label: "Efectivo", amount: 800 }],
  });
  const result = await invoke("print_ticket", { request: sent });
  assert.equal(result.ok, true, result.message);
  const asZero = saleTicket({
    printerName: "ticket58",
    items: [
      { name: "Agua", quantity: 0, unitPrice: 1500, subtotal: 0 },
      { name: "Pan", quantity: 1, unitPrice: 0, subtotal: 800 },
    ],
    totals: [{ label: "Total", amount: 0 }, { label: "Efectivo", amount: 800 }],
  });
  const received = await cups.captures.get("ticket58").nextJob();
  assert.deepEqual(received, await expectedBytes(asZero));
  assert.ok(received.includes(Buffer.from("$0.00")));
});

test("undecodable or refused tickets fail before any printing", async () => {
  let result = await invoke("print_ticket", { request: saleTicket({ paperWidthMm: 80.5 }) });
  assert.equal(result.ok, false);
  assert.match(result.message, /'request'.*print_ticket/);
  assert.doesNotMatch(result.log, /Solicitud de ticket real/);

  result = await invoke("print_ticket", { request: saleTicket({ items: [{ name: " ", quantity: 1, unitPrice: 1, subtotal: 1 }] }) });
  assert.equal(result.message, "El ticket no tiene items para imprimir.");
  assert.match(result.log, /items=1 paper=58mm/);
  assert.doesNotMatch(result.log, /ERROR/);
});

test("the printer list is sorted, with the default marked", async () => {
  const result = await invoke("list_available_printers", {});
  assert.equal(result.ok, true, result.message);
  assert.deepEqual(result.answer, {
    defaultPrinterName: "ticket80",
    printers: [
      { name: "ticket58", isDefault: false },
      { name: "ticket80", isDefault: true },
    ],
  });
  assert.match(result.log, /Catalogo de impresoras listo\. total=2 default='ticket80'/);
});

// Last: it removes the default queue.
test("without a default printer, unnamed tickets fail and the list has no default", async () => {
  await cups.lpadmin(["-x", "ticket80"]);
  const printed = await invoke("print_ticket", { request: saleTicket() });
  assert.equal(printed.ok, false);
  assert.match(printed.message, /^No se detecto una impresora predeterminada de CUPS: /);
  assert.doesNotMatch(printed.log, /Preparando envio RAW/);

  const listed = await invoke("list_available_printers", {});
  assert.equal(listed.ok, true, listed.message);
  assert.deepEqual(listed.answer, { defaultPrinterName: null, printers: [{ name: "ticket58", isDefault: false }] });
  assert.match(listed.log, /\[WARN\] \[Printer\] No se pudo resolver la impresora predeterminada mientras se listaban impresoras: /);
});

test("printer commands inside ticket texts reach the queue as plain characters", async () => {
  // ESC p opens the cash drawer, GS V cuts the paper, GS ! changes the size.
  const withCommands = (drawer, cut, size) =>
    saleTicket({
      printerName: "ticket58",
      businessName: `Almacén${size}`,
      headerLines: [`Cliente${cut}`],
      items: [{ name: `Agua${drawer}`, quantity: 1, unitPrice: 1500, subtotal: 1500 }],
      totals: [{ label: `Total${size}`, amount: 1500 }],
      footerLines: [`Gracias${drawer}`],
    });
  const sent = await invoke("print_ticket", { request: withCommands("\u001bp\u0000\u0019\u00fa", "\u001dV\u0000", "\u001d!\u0011") });
  assert.equal(sent.ok, true, sent.message);
  const received = await cups.captures.get("ticket58").nextJob();
  const plain = await invoke("print_ticket", { request: withCommands("?p??ú", "?V?", "?!?") });
  assert.equal(plain.ok, true, plain.message);
  assert.deepEqual(received, await cups.captures.get("ticket58").nextJob());
});
