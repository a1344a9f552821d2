// The Windows spooler side of printing, cross-compiled with mingw-w64 and run under wine.
// Wine's print spooler lists the printers of the CUPS server it is pointed at and passes RAW
// documents through to it, so a private CUPS server with raw queues receives exactly what
// WritePrinter was given.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";

import { startPrivateCups } from "./private_cups.mjs";

const run = promisify(execFile);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const buildDir = process.env.KESTROVA_BUILD_DIR ?? path.join(root, "build");
const workDir = path.join(buildDir, "windows-printer");
const probe = path.join(workDir, "kestrova-print-probe.exe");
const renderTool = path.join(buildDir, "kestrova-escpos-render");
const TZ = "UTC0";

function hasProgram(name) {
  try {
    execFileSync("sh", ["-c", `command -v ${name}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const wineMissing = hasProgram("wine") ? false : "wine is not installed";
let cups;
let wineEnv;

test("the Windows spooler cross-compiles with mingw-w64", async () => {
  const args = [workDir];
  if (process.env.KESTROVA_JSON_INCLUDE_DIR) args.push(process.env.KESTROVA_JSON_INCLUDE_DIR);
  const { stdout } = await run(path.join(root, "tests/printer-e2e/build_windows_probe.sh"), args, {
    maxBuffer: 16 * 1024 * 1024,
  });
  assert.match(stdout, /(built|up to date)/);
});

before(async () => {
  if (wineMissing) return;
  await mkdir(workDir, { recursive: true });
  cups = await startPrivateCups({ queues: ["ticket58", "ticket80"], defaultQueue: "ticket80" });
  wineEnv = {
    ...cups.env,
    TZ,
    WINEPREFIX: path.join(workDir, "wine-prefix"),
    WINEDEBUG: "-all",
    // No Mono or Gecko install prompts when the prefix is made.
    WINEDLLOVERRIDES: "mscoree,mshtml=",
  };
  delete wineEnv.DISPLAY;
  delete wineEnv.WAYLAND_DISPLAY;
});

after(async () => {
  if (wineEnv) {
    // Ends this prefix's wine server only.
    await run("wineserver", ["-k"], { env: wineEnv }).catch(() => {});
  }
  await cups?.stop();
});

// Wine starts its spooler service on demand; under load the first call can find it not yet
// listening ("RPC server unavailable", error 1722). That is wine starting up, not the spooler
// code under test, so such a run is repeated.
async function runProbe(...args) {
  for (let attempt = 1; ; attempt += 1) {
    const result = await runProbeOnce(...args);
    const text = `${result.text ?? ""}\n${result.log ?? ""}`;
    if (attempt >= 4 || !text.includes("(os error 1722)")) return result;
    await new Promise((resolve) => setTimeout(resolve, 1000 * attempt));
  }
}

async function runProbeOnce(...args) {
  try {
    const { stdout, stderr } = await run("wine", [probe, ...args], { env: wineEnv, timeout: 90000 });
    return { ok: true, text: lastLine(stdout), log: stderr };
  } catch (failure) {
    const retryable = String(failure.stderr ?? "").includes("(os error 1722)");
    if (failure.code !== 1 && !retryable) throw failure;
    return { ok: false, text: lastLine(failure.stdout ?? ""), log: failure.stderr };
  }
}

function lastLine(text) {
  const lines = text.replace(/\r/g, "").trimEnd().split("\n");
  return lines[lines.length - 1];
}

// Wine reads the file through its Z: drive, the whole host file system.
async function jsonFile(name, value) {
  const file = path.join(cups.root, name);
  await writeFile(file, JSON.stringify(value));
  return `Z:${file.replace(/\//g, "\\")}`;
}

function saleTicket(overrides = {}) {
  return {
    ticketId: "W-7",
    paperWidthMm: 58,
    fileNameCategory: "ventas",
    documentTitle: "Venta W-7",
    businessName: "Almacén Peña",
    title: "Ticket",
    issuedAtIso: "2026-03-05T23:07:09.5Z",
    headerLines: ["Cliente: mostrador"],
    items: [{ name: "Agua", quantity: 2, unitPrice: 1500, subtotal: 3000 }],
    totals: [],
    paymentLines: ["Efectivo"],
    footerLines: ["Gracias"],
    ...overrides,
  };
}

async function expectedBytes(request) {
  const file = path.join(cups.root, `expected-${Date.now()}.json`);
  await writeFile(file, JSON.stringify(request));
  const { stdout } = await run(renderTool, [file], { env: { ...process.env, TZ }, encoding: "buffer" });
  return stdout;
}

test("EnumPrintersW lists the queues with the default marked", { skip: wineMissing }, async () => {
  const result = await runProbe("list");
  assert.equal(result.ok, true, result.text);
  assert.equal(
    result.text,
    '{"defaultPrinterName":"ticket80","printers":[{"name":"ticket58","isDefault":false},' +
      '{"name":"ticket80","isDefault":true}]}',
  );
  assert.match(result.log, /Catalogo de impresoras listo\. total=2 default='ticket80'/);
});

test("a RAW document reaches the named queue byte for byte", { skip: wineMissing }, async () => {
  const request = saleTicket({ printerName: " ticket58 " });
  const result = await runProbe("print", await jsonFile("named.json", request));
  assert.equal(result.ok, true, result.text);
  assert.equal(
    result.text,
    '{"printerName":"ticket58","jobName":"Venta W-7","ticketId":"W-7",' +
      '"printedAtIso":"2026-03-05T23:07:09.5Z","paperWidthMm":58,"lineWidth":32,' +
      `"message":"Ticket 'W-7' enviado a 'ticket58'."}`,
  );
  const received = await cups.captures.get("ticket58").nextJob();
  assert.deepEqual(received, await expectedBytes(request));
});

test("without a printer name the Windows default printer is used", { skip: wineMissing }, async () => {
  const request = saleTicket({ paperWidthMm: 80 });
  const result = await runProbe("print", await jsonFile("default.json", request));
  assert.equal(result.ok, true, result.text);
  assert.match(result.text, /"printerName":"ticket80".*"lineWidth":48/);
  const received = await cups.captures.get("ticket80").nextJob();
  assert.deepEqual(received, await expectedBytes(request));
  assert.match(result.log, /Impresora predeterminada detectada correctamente: 'ticket80'\./);
});

test("a printer that does not exist fails at OpenPrinterW with the system's text", { skip: wineMissing }, async () => {
  const result = await runProbe("print", await jsonFile("missing.json", saleTicket({ printerName: "no-existe" })));
  assert.equal(result.ok, false);
  assert.match(result.text, /^OpenPrinterW fallo para 'no-existe': \S.* \(os error \d+\)$/);
  assert.match(result.log, /ERROR kestrova_desktop_lib::printer \[Printer\] Fallo la impresion ticket_id=W-7 printer='no-existe': OpenPrinterW fallo/);
});

test("the test ticket prints on the default printer", { skip: wineMissing }, async () => {
  const result = await runProbe("test", await jsonFile("test.json", { paperWidthMm: 76 }));
  assert.equal(result.ok, true, result.text);
  assert.match(result.text, /"jobName":"Kestrova - Ticket de prueba".*"paperWidthMm":80,"lineWidth":48/);
  const received = await cups.captures.get("ticket80").nextJob();
  assert.ok(received.includes(Buffer.from("Impresion desktop ESC/POS\n")));
  assert.equal(
    result.log.match(/Se recibio ancho de ticket no soportado \(76mm\)\. Se usara 80mm\./g).length,
    1,
  );
});
