// The printer, PDF folder and update sections of the configuration in the real program under
// Xvfb: the printers of a private CUPS server with two raw queues, a test ticket whose bytes are
// checked against the ESC/POS layout, the system's folder dialog answered through X and a stock
// report saved into the chosen folder, a stopped print server, and update checks against a real
// HTTPS update server with minisign signatures (up to date, an update with the prompt, a
// refused signature, no network). Screenshots at both window sizes (build/test-artifacts/config).

import assert from "node:assert/strict";
import { execFile, spawn, spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { startPrivateCups } from "../printer-e2e/private_cups.mjs";
import { buildDir, launchShell, startXvfb } from "./support/shell_harness.mjs";

const run = promisify(execFile);
// A fixed zone, without needing the time-zone database.
const TZ = "<-03>3";
const UPDATE_SERVER_SCRIPT = path.resolve("shell/tests/desktop_updates/support/update_server.mjs");

let xvfb;
let cups;
let updates;

function sh(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", ...options });
  assert.equal(result.status, 0, `${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

function x(command, args) {
  return sh(command, args, { env: { ...process.env, DISPLAY: xvfb.display } });
}

// A certificate authority and a 127.0.0.1 certificate, two minisign key pairs (the trusted one
// and another), and the update server with a routes file that the test rewrites.
async function startUpdateServer() {
  const root = mkdtempSync(path.join(tmpdir(), "kestrova-updates-"));
  const at = (name) => path.join(root, name);
  writeFileSync(at("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  sh("openssl", ["req", "-x509", ...ec, "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Kestrova Test Authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"]);
  sh("openssl", ["req", ...ec, "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"]);
  sh("openssl", ["x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial", "-days", "2",
    "-extfile", at("server.ext"), "-out", at("server.pem")]);
  for (const name of ["project", "other"]) {
    sh("minisign", ["-G", "-W", "-f", "-p", at(`${name}.pub`), "-s", at(`${name}.key`)]);
  }
  writeFileSync(at("routes.json"), "{}");
  writeFileSync(at("requests.log"), "");
  const server = spawn(process.execPath, [UPDATE_SERVER_SCRIPT, at("routes.json"), at("server.key"), at("server.pem"), at("port"), at("requests.log")], {
    stdio: "ignore",
  });
  const deadline = Date.now() + 15000;
  while (!existsSync(at("port"))) {
    if (Date.now() > deadline) throw new Error("the update server did not start");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  // The HTTPS port first, then a plain one this test does not use.
  const port = Number(readFileSync(at("port"), "utf8").trim().split(/\s+/)[0]);
  const url = (name) => `https://127.0.0.1:${port}/${name}`;
  return {
    root,
    url,
    pubkey: readFileSync(at("project.pub")).toString("base64"),
    ca: at("ca.pem"),
    setRoutes: (routes) => writeFileSync(at("routes.json"), JSON.stringify(routes)),
    signWith(keyName, file) {
      sh("minisign", ["-S", "-s", at(`${keyName}.key`), "-m", file, "-x", `${file}.minisig`, "-t", "kestrova test"]);
      return readFileSync(`${file}.minisig`).toString("base64");
    },
    requests: () => readFileSync(at("requests.log"), "utf8").split("\n").filter(Boolean),
    remove: () => rmSync(root, { recursive: true, force: true }),
    stop: () =>
      new Promise((resolve) => {
        if (server.exitCode !== null) return resolve();
        server.once("exit", () => resolve());
        server.kill("SIGTERM");
      }),
  };
}

function manifest(version, url, signature) {
  const entry = { url, signature };
  return {
    version,
    notes: "Mejoras de <caja> y tickets",
    pub_date: "2026-01-15T10:00:00Z",
    platforms: { "linux-x86_64-nsis": entry, "linux-x86_64": entry },
  };
}

before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 820 });
  cups = await startPrivateCups({ queues: ["ticket58", "ticket80"], defaultQueue: "ticket80" });
  updates = await startUpdateServer();
});

after(async () => {
  await updates?.stop();
  updates?.remove();
  await cups?.stop();
  await xvfb?.stop();
});

function takeShots(shell, artifacts) {
  const onLine = (line) => {
    if (!line.startsWith("E2E-REPORT ")) return;
    const { name, data } = JSON.parse(line.slice("E2E-REPORT ".length));
    if (name !== "shot") return;
    const file = path.join(artifacts, `${data.name}.png`);
    x("import", ["-window", "root", "-crop", `${data.width}x${data.height}+0+0`, "+repage", file]);
  };
  shell.child.stdout.on("data", (chunk) => chunk.toString().split("\n").forEach(onLine));
}

// The fixed test ticket the shell prints, rebuilt from the id (its instant in seconds) and laid
// out by the layout tool, as the queue must receive it.
async function expectedTestTicketBytes(ticketId, paperWidthMm, businessName, printerName) {
  const seconds = Number(ticketId.replace("desktop-test-", ""));
  const local = new Date((seconds - 3 * 3600) * 1000).toISOString().slice(0, 19);
  const request = {
    printerName,
    paperWidthMm,
    businessName,
    ticketId,
    fileNameCategory: "ventas",
    documentTitle: "Kestrova - Ticket de prueba",
    title: "Ticket de prueba",
    issuedAtIso: `${local}-03:00`,
    headerLines: [],
    items: [{ name: "Producto de prueba", quantity: 1, quantityLabel: "1", unitPrice: 1000, subtotal: 1000 }],
    totals: [{ label: "Total", amount: 1000 }],
    paymentLines: [],
    footerLines: ["Impresion desktop ESC/POS"],
  };
  const file = path.join(cups.root, `test-ticket-${seconds}.json`);
  writeFileSync(file, JSON.stringify(request));
  const { stdout } = await run(path.join(buildDir, "kestrova-escpos-render"), [file], { env: { ...process.env, TZ }, encoding: "buffer" });
  return stdout;
}

// The dialog opens at the folder the section shows for the category (the parent, stored before
// the panel started), where the chosen folder is the only row: a click on it and on the accept
// button. Typed paths are not used: the location bar's completion races with typed keys.
async function answerFolderDialog() {
  const window = x("xdotool", ["search", "--sync", "--onlyvisible", "--name", "Elegir carpeta para PDFs"]).trim().split("\n")[0];
  const geometry = x("xdotool", ["getwindowgeometry", "--shell", window]);
  const value = (key) => Number(geometry.match(new RegExp(`^${key}=(-?\\d+)`, "m"))[1]);
  const left = value("X");
  const top = value("Y");
  const right = left + value("WIDTH");
  const bottom = top + value("HEIGHT");
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The folder loads after the dialog shows: wait until the first row has something drawn.
  const rowDrawn = () => {
    const region = `300x18+${Math.max(0, left + 160)}+${Math.max(0, top + 77)}`;
    const spread = x("import", ["-window", "root", "-crop", region, "-format", "%[fx:standard_deviation]", "info:"]);
    return Number(spread) > 0.02;
  };
  for (let tries = 0; tries < 50 && !rowDrawn(); tries += 1) await pause(200);
  await pause(300);
  x("xdotool", ["mousemove", String(left + 400), String(top + 86), "click", "1"]);
  await pause(500);
  x("xdotool", ["mousemove", String(right - 65), String(bottom - 24), "click", "1"]);
  for (let tries = 0; tries < 20; tries += 1) {
    await pause(300);
    const open = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "Elegir carpeta para PDFs"], {
      env: { ...process.env, DISPLAY: xvfb.display },
      encoding: "utf8",
    });
    if (open.status !== 0 || !open.stdout.trim()) return;
  }
  x("import", ["-window", "root", path.join(buildDir, "test-artifacts", "config", "folder-dialog-left-open.png")]);
  throw new Error("the folder dialog stayed open");
}

test("printer, PDF folders and updates in the real shell", { timeout: 240000 }, async () => {
  const artifacts = path.join(buildDir, "test-artifacts", "config");
  mkdirSync(artifacts, { recursive: true });
  const control = path.join(updates.root, "control.txt");
  writeFileSync(control, "");
  const go = (step) => appendFileSync(control, `${step}\n`);
  const pdfParent = path.join(updates.root, "pdfs");
  const stockFolder = path.join(pdfParent, "pdf stock <propio>");
  mkdirSync(stockFolder, { recursive: true });

  const shell = launchShell({
    display: xvfb.display,
    page: `__e2e__/config_desktop.html?control=${encodeURIComponent(control)}&pdfs=${encodeURIComponent(pdfParent)}`,
    env: {
      TZ,
      CUPS_SERVER: cups.env.CUPS_SERVER,
      CUPS_SERVERROOT: cups.env.CUPS_SERVERROOT,
      KESTROVA_E2E_UPDATE_PRIMARY: updates.url("primary.json"),
      KESTROVA_E2E_UPDATE_FALLBACK: updates.url("fallback.json"),
      KESTROVA_E2E_UPDATE_PUBKEY: updates.pubkey,
      KESTROVA_E2E_UPDATE_CA: updates.ca,
    },
  });
  takeShots(shell, artifacts);
  try {
    const printer = await shell.waitForReport("printer", 90000);
    assert.deepEqual(printer.catalog.options, [
      ["", "Usar predeterminada del sistema (ticket80)"],
      ["ticket58", "ticket58"],
      ["ticket80", "ticket80 (predeterminada)"],
    ]);
    assert.equal(printer.catalog.selected, "");
    assert.equal(printer.catalog.status, "Listo para prueba manual");
    assert.equal(printer.catalog.target, "Predeterminada del sistema (ticket80)");
    assert.deepEqual(printer.edited.testButton, ["Guardar cambios para probar", true]);
    assert.equal(printer.edited.status, "Cambios sin guardar");
    assert.equal(printer.saved.feedback, "Configuracion de impresora guardada. Negocio: Kiosco <b>Sol</b>.");
    assert.equal(printer.saved.target, "ticket58");
    assert.equal(printer.saved.width, "58 mm");
    assert.equal(printer.tested.status, "Ultimo ticket enviado correctamente");
    const sent = printer.tested.feedback.match(/^Ticket '(desktop-test-\d+)' enviado a 'ticket58'\. Fecha: .+\. Formato: 58 mm\.$/);
    assert.ok(sent, printer.tested.feedback);
    const received = await cups.captures.get("ticket58").nextJob();
    assert.deepEqual(received, await expectedTestTicketBytes(sent[1], 58, "Kiosco <b>Sol</b>", "ticket58"));
    assert.ok(received.includes(Buffer.from("Kiosco <b>Sol</b>\n")));

    await shell.waitForReport("folder-dialog", 30000);
    await answerFolderDialog();
    const folder = await shell.waitForReport("folder", 30000);
    assert.equal(folder.before, pdfParent);
    assert.deepEqual(folder.rows[4], ["Elegir", "Stock", "Personalizada", stockFolder]);
    assert.deepEqual(folder.rows[0], ["Elegir", "Ventas", "Por defecto", "-"]);
    assert.equal(folder.dirtyButton, "Guardar configuracion");

    const pdf = await shell.waitForReport("pdf", 60000);
    const saved = readdirSync(stockFolder).filter((name) => name.endsWith(".pdf"));
    assert.equal(saved.length, 1, `PDFs in the chosen folder: ${saved}`);
    assert.equal(pdf.path, path.join(stockFolder, saved[0]));
    assert.equal(readFileSync(pdf.path).subarray(0, 5).toString(), "%PDF-");
    assert.equal(pdf.title, "PDF creado");
    assert.equal(pdf.message, "Reporte de stock guardado en PDF.");
    assert.ok(pdf.toast.includes(saved[0]) && !pdf.toast.includes(stockFolder), pdf.toast);

    await shell.waitForReport("stop-cups", 30000);
    await cups.stop();
    cups = null;
    go("cups-stopped");
    const stopped = await shell.waitForReport("cups-stopped", 90000);
    assert.equal(stopped.listFailed.status, "No se pudo actualizar el listado");
    assert.match(stopped.testFailed.feedback, /^No se pudo imprimir el ticket de prueba\. \S.+/);
    assert.equal(stopped.testFailed.status, "Ultimo envio con error");

    const ready = await shell.waitForReport("updates-ready", 30000);
    assert.equal(ready.status, "Pendiente de primera verificacion");
    assert.equal(ready.lastCheck, "Nunca");

    updates.setRoutes({ "/primary.json": { body: JSON.stringify(manifest("0.3.4", updates.url("none"), "")) } });
    go("up-to-date");
    const upToDate = await shell.waitForReport("up-to-date", 60000);
    assert.equal(upToDate.feedback, "Tu app ya esta actualizada.");
    assert.equal(upToDate.status, "Sin nuevas versiones");
    assert.notEqual(upToDate.lastCheck, "Nunca");
    assert.equal(upToDate.installShown, false);

    // A release signed by a key the program does not trust.
    const release = path.join(updates.root, "kestrova-0.3.5.AppImage");
    writeFileSync(release, "#!/bin/sh\necho kestrova 0.3.5\n");
    const signature = updates.signWith("other", release);
    updates.setRoutes({
      "/primary.json": { body: JSON.stringify(manifest("0.3.5", updates.url("kestrova-0.3.5.AppImage"), signature)) },
      "/kestrova-0.3.5.AppImage": { bodyFile: release },
    });
    go("update-available");
    const available = await shell.waitForReport("update-available", 60000);
    assert.equal(available.feedback, "Hay una nueva version disponible: v0.3.5.");
    assert.equal(available.status, "Actualizacion disponible: v0.3.5");
    assert.equal(available.detected, "0.3.5");
    assert.equal(available.installShown, true);
    assert.deepEqual(available.prompt, {
      version: "v0.3.5",
      message: "La version v0.3.5 esta lista para instalarse. Puedes instalarla ahora o hacerlo mas tarde desde Configuracion > Actualizaciones.",
      notes: "Mejoras de <caja> y tickets",
    });

    const refused = await shell.waitForReport("signature-refused", 90000);
    assert.match(refused.feedback, /^No se pudo instalar la actualizacion pendiente: la firma de la actualizacion no es valida: /);
    assert.equal(refused.toast, refused.feedback);
    assert.deepEqual(refused.later, { actionsHidden: true });
    assert.equal(refused.dismissed, "0.3.5");
    assert.ok(updates.requests().includes("/kestrova-0.3.5.AppImage"));
    assert.match(refused.preview, /\[Runtime\] \[ERROR\] No se pudo instalar la actualizacion pendiente: la firma/);

    await updates.stop();
    go("no-network");
    const offline = await shell.waitForReport("no-network", 90000);
    assert.match(offline.feedback, /^No se pudo consultar actualizaciones desktop: /);
    assert.equal(offline.status, "Ultima verificacion con error");
    assert.equal(offline.installShown, false);

    const log = await shell.waitForReport("log", 60000);
    assert.ok(log.lines >= 6, `${log.lines} log lines`);
    assert.deepEqual({ ...log, lines: 0 }, { lines: 0, installAsked: true, detected: true, allFormatted: true });
    await shell.waitForReport("done", 60000);
  } catch (error) {
    console.log(shell.lines.slice(-60).join("\n"));
    console.log(shell.logText().split("\n").slice(-40).join("\n"));
    throw error;
  } finally {
    await shell.stop();
  }
});
