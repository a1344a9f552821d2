// The sale ticket benchmark's page: the same steps in headless Chromium and in the shell's web
// view. Each ticket is a just recorded 10-line cash sale with change (lines drawn from the shared
// seed generator's products); timed from the recorded sale (the checkout's context and the sale
// service's answer) to the ticket document built, and, in the shell, to the print command's
// answer, given once the ESC/POS bytes are handed to the spooler.
//
//   ?tickets=500&lines=10&printer=QUEUE

import { createRandom, generateProducts, unitCartLine } from "../support/seed.mjs";
import { report } from "../support/bench_page.mjs";

const params = new URLSearchParams(globalThis.location.search);
const tickets = Number(params.get("tickets") || 500);
const lineCount = Number(params.get("lines") || 10);
const printerName = params.get("printer") || "";

function percentiles(durations) {
  const sorted = [...durations].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  return {
    p50: at(50),
    p95: at(95),
    p99: at(99),
    max: sorted[sorted.length - 1],
    mean: durations.reduce((a, b) => a + b, 0) / durations.length,
  };
}

async function run() {
  globalThis.localStorage.setItem(
    "kestrova.desktop.printer.settings",
    JSON.stringify({ printerName, paperWidthMm: 80, businessName: "Kiosco Bench", receiptOnSaleDefault: "print" }),
  );
  const receipts = await import("/js/sales/sale_receipts.js");
  const { buildPaymentCapture } = await import("/js/sales/paymentCapture.js");
  const { isDesktopPrinterRuntimeAvailable } = await import("/js/bridges/desktop_printer.js");
  const printing = isDesktopPrinterRuntimeAvailable();
  const sellable = generateProducts({ count: 5000 }).filter((product) => product.tipoVenta === "unidad");
  const random = createRandom(0x71c4e7);
  const build = [];
  const toSpooler = [];
  let printed = 0;
  for (let index = 0; index < tickets; index += 1) {
    const cart = [];
    for (let line = 0; line < lineCount; line += 1) {
      const product = random.pick(sellable);
      const quantity = random.int(1, 3);
      cart.push(unitCartLine(product, quantity));
    }
    const totalCents = cart.reduce((sum, line) => sum + Math.round(line.subtotal * 100), 0);
    const total = totalCents / 100;
    const handed = String(Math.ceil(total / 1000) * 1000);
    const paymentCapture = buildPaymentCapture({ total, appliedCash: total, appliedVirtual: 0, receivedCash: handed });
    const payload = { tipoPago: "efectivo", pagoEfectivo: total, pagoVirtual: 0, total, paymentCapture };
    const ticketId = `ticket_${Date.now()}_bench_${String(index).padStart(4, "0")}`;
    const context = receipts.buildSaleTicketContext({
      ticketId,
      saleType: "efectivo",
      total,
      saleItems: cart,
      paymentPayload: payload,
      customerExact: false,
      customerAmount: Number(handed),
      changeAmount: Number(handed) - total,
      cashierLabel: "Dueña del Kiosco",
    });
    const answer = { ok: true, ticketId, total, itemsCount: lineCount, partial: false };

    const begin = performance.now();
    const ticket = receipts.buildCompletedSaleTicketRequest(context, answer, payload);
    build.push(performance.now() - begin);
    if (printing) {
      const outcome = await receipts.runDesktopTicketPrintJob(ticket, { source: "bench" });
      toSpooler.push(performance.now() - begin);
      if (!outcome.ok) throw new Error(`ticket ${index}: ${outcome.error}`);
      printed += 1;
    }
  }
  await report("tickets", {
    tickets,
    lines: lineCount,
    printed,
    build: percentiles(build),
    toSpooler: toSpooler.length > 0 ? percentiles(toSpooler) : null,
  });
  await report("done", {});
}

run().catch((error) => report("failure", { message: String(error?.message ?? error) }));
