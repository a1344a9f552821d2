import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import {
  isDesktopTicketPdfRuntimeAvailable,
  saveDesktopTicketPdf,
  saveDesktopTicketPdfToDirectory,
} from "../../../frontend/js/bridges/desktop_ticket_pdf.js";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";

afterEach(removeFakeShell);

const OUTSIDE = "La exportacion PDF del ticket solo esta disponible en Kestrova Desktop.";

const saleTicket = {
  ticketId: " V-1 ",
  paperWidthMm: "58",
  fileNameCategory: "caja",
  businessName: "Kiosco",
  title: "Ticket",
  issuedAtIso: "2026-03-05T23:07:09Z",
  items: [{ name: " Agua ", quantity: "2", unitPrice: 1500, subtotal: 3000 }, { name: "  " }],
  totals: [{ label: "Total", amount: 3000 }],
  footerLines: ["Gracias", " "],
};

const savedAnswer = {
  ticketId: "V-1",
  filePath: "/home/ana/Documents/kestrova/caja/ticket_caja_20260305_200709.pdf",
  pageWidthMm: 58.0,
  pageHeightMm: 70.0,
  message: "Ticket V-1 guardado en /home/ana/Documents/kestrova/caja/ticket_caja_20260305_200709.pdf.",
};

test("outside the shell both saves refuse before sending anything", async () => {
  assert.equal(isDesktopTicketPdfRuntimeAvailable(), false);
  for (const save of [() => saveDesktopTicketPdf(saleTicket), () => saveDesktopTicketPdfToDirectory(saleTicket)]) {
    await assert.rejects(save(), (error) => error instanceof Error && error.message === OUTSIDE);
  }
});

test("the dialog save sends the normalised ticket and shapes the answer", async () => {
  const shell = installFakeShell({ save_ticket_pdf: savedAnswer });
  assert.equal(isDesktopTicketPdfRuntimeAvailable(), true);
  const outcome = await saveDesktopTicketPdf(saleTicket);
  assert.deepEqual(outcome, { canceled: false, ...savedAnswer });
  assert.equal(shell.calls.length, 1);
  const { command, payload } = shell.calls[0];
  assert.equal(command, "save_ticket_pdf");
  assert.deepEqual(Object.keys(payload), ["request"]);
  assert.equal(payload.request.ticketId, "V-1");
  assert.equal(payload.request.paperWidthMm, 58);
  assert.equal(payload.request.printerName, null);
  assert.deepEqual(payload.request.items, [
    { name: "Agua", quantity: 2, quantityLabel: null, unitPrice: 1500, subtotal: 3000 },
  ]);
  assert.deepEqual(payload.request.footerLines, ["Gracias"]);
});

test("a cancelled dialog resolves as cancelled with empty fields", async () => {
  installFakeShell({ save_ticket_pdf: null });
  assert.deepEqual(await saveDesktopTicketPdf(saleTicket), {
    canceled: true, ticketId: "", filePath: "", pageWidthMm: 0, pageHeightMm: 0, message: "",
  });
});

test("the folder save sends the folder under both keys, null when blank or left out", async () => {
  const shell = installFakeShell({ save_ticket_pdf_to_directory: (payload) => ({ ...savedAnswer, filePath: ` ${payload.outputDirectory ?? "default"} ` }) });
  const cases = [
    [[saleTicket], null],
    [[saleTicket, {}], null],
    [[saleTicket, null], null],
    [[saleTicket, { outputDirectory: "   " }], null],
    [[saleTicket, { outputDirectory: " /srv/pdfs " }], "/srv/pdfs"],
  ];
  for (const [args, folder] of cases) {
    const outcome = await saveDesktopTicketPdfToDirectory(...args);
    assert.equal(outcome.filePath, folder ?? "default");
    assert.equal(outcome.canceled, false);
  }
  for (const [i, [, folder]] of cases.entries()) {
    const { command, payload } = shell.calls[i];
    assert.equal(command, "save_ticket_pdf_to_directory");
    assert.deepEqual(Object.keys(payload), ["request", "outputDirectory", "output_directory"]);
    assert.equal(payload.outputDirectory, folder);
    assert.equal(payload.output_directory, folder);
  }
});

test("missing answer fields become empty texts and zeros", async () => {
  installFakeShell({ save_ticket_pdf_to_directory: { filePath: "  /a.pdf  ", pageHeightMm: "71.5" } });
  assert.deepEqual(await saveDesktopTicketPdfToDirectory(saleTicket), {
    canceled: false, ticketId: "", filePath: "/a.pdf", pageWidthMm: 0, pageHeightMm: 71.5, message: "",
  });
});

test("a shell failure reaches the caller as the plain message", async () => {
  installFakeShell({ save_ticket_pdf_to_directory: { reject: "La ruta configurada para PDFs no es una carpeta: '/a.pdf'." } });
  await assert.rejects(
    saveDesktopTicketPdfToDirectory(saleTicket, { outputDirectory: "/a.pdf" }),
    (reason) => reason === "La ruta configurada para PDFs no es una carpeta: '/a.pdf'.",
  );
});

test("a quantity that is not a number reaches the shell as null", async () => {
  const shell = installFakeShell({ save_ticket_pdf: null });
  await saveDesktopTicketPdf({ ...saleTicket, items: [{ name: "Pan", quantity: "1,5", subtotal: 10 }] });
  assert.equal(shell.calls[0].payload.request.items[0].quantity, null);
});

// The page's cleaned ticket goes through the real shell: it decodes, and the same ticket saved
// three times gets its name, then _2, then _3.
const invokeTool = path.resolve(process.env.KESTROVA_BUILD_DIR ?? "build", "kestrova-invoke");

test("the cleaned ticket saves through the shell under free names", { skip: !existsSync(invokeTool) && "build/kestrova-invoke is not built" }, async () => {
  const shell = installFakeShell({ save_ticket_pdf_to_directory: null });
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-ticket-bridge-"));
  try {
    await saveDesktopTicketPdfToDirectory(saleTicket, { outputDirectory: folder });
    const payload = JSON.stringify(shell.calls[0].payload);
    const saved = [];
    for (let i = 0; i < 3; i += 1) {
      const output = execFileSync(invokeTool, ["save_ticket_pdf_to_directory", payload], {
        encoding: "utf8",
        env: { ...process.env, TZ: "America/Argentina/Buenos_Aires" },
      });
      saved.push(path.basename(JSON.parse(output.trim().split("\n").at(-1)).filePath));
    }
    assert.deepEqual(saved, [
      "ticket_caja_20260305_200709.pdf",
      "ticket_caja_20260305_200709_2.pdf",
      "ticket_caja_20260305_200709_3.pdf",
    ]);
    assert.deepEqual(readdirSync(folder).sort(), saved);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
