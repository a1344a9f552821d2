// The sale charge benchmark's page: the same steps in headless Chromium and in the shell's web
// view. The first load seeds the database; the page then loads itself again, so the charges run
// in a fresh page as after a start of the program.
//
//   ?phase=seed     50,000 products and 20,000 earlier sales (tests/bench/support/seed.mjs)
//   ?phase=charge   500 desktop-offline cash tickets of 10 product lines, each timed from the
//                   call of chargeCompositeSale ("Confirmar") to its answer (sale recorded)

import { createRandom, generateProducts, generateSales, unitCartLine } from "../support/seed.mjs";
import { benchOwnerSession, loadNextPhase, putRowsInBatches, report } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const productCount = Number(params.get("products") || 50000);
const saleCount = Number(params.get("sales") || 20000);
const charges = Number(params.get("charges") || 500);
const lineCount = Number(params.get("lines") || 10);

const SESSION = benchOwnerSession(TENANT);

async function seed() {
  const db = await import("/js/core/storage/db.js");
  const started = performance.now();
  const products = generateProducts({ tenantId: TENANT, count: productCount });
  const earlier = generateSales({ tenantId: TENANT, products, count: saleCount });
  const putAll = (store, rows) => putRowsInBatches(db, store, rows);
  await putAll("products", products);
  await putAll("sales", earlier.sales);
  await putAll("saleItems", earlier.saleItems);
  await report("seeded", { ms: performance.now() - started, products: products.length, sales: earlier.sales.length, items: earlier.saleItems.length });
  loadNextPhase(params, "charge");
}

async function charge() {
  const sales = await import("/js/sales/sales.js");
  const db = await import("/js/core/storage/db.js");
  await signInLocally(SESSION);
  // The same products the seed wrote; lines the stock allows: unit products with plenty of stock.
  const sellable = generateProducts({ tenantId: TENANT, count: productCount }).filter((product) => product.tipoVenta === "unidad" && product.stock >= 20);
  const random = createRandom(0x5eed0b01);
  const durations = [];
  for (let index = 0; index < charges; index += 1) {
    const picked = new Map();
    while (picked.size < lineCount) {
      const product = random.pick(sellable);
      picked.set(product.id, product);
    }
    const cart = [...picked.values()].map((product) => unitCartLine(product));
    const totalCents = cart.reduce((sum, line) => sum + Math.round(line.subtotal * 100), 0);
    const total = totalCents / 100;
    const paymentCapture = {
      paymentCaptureVersion: 1,
      efectivoRecibidoCentavos: totalCents + 5000,
      efectivoAplicadoCentavos: totalCents,
      virtualAplicadoCentavos: 0,
      vueltoEntregadoCentavos: 5000,
      totalTicketCentavos: totalCents,
    };
    const begin = performance.now();
    const answer = await sales.chargeCompositeSale(cart, { tipoPago: "efectivo", pagoEfectivo: total, pagoVirtual: 0, total, paymentCapture });
    durations.push(performance.now() - begin);
    if (!answer.ok) throw new Error(`charge ${index} failed: ${answer.error}`);
  }
  const sorted = [...durations].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const stored = await db.getSalesByKiosco(TENANT);
  await report("charged", {
    charges,
    lines: lineCount,
    recordedSales: stored.length,
    p50: at(50),
    p95: at(95),
    p99: at(99),
    max: sorted[sorted.length - 1],
    mean: durations.reduce((a, b) => a + b, 0) / durations.length,
  });
  await report("done", {});
}

globalThis.document.getElementById("phase").textContent = phase;
(phase === "seed" ? seed() : charge()).catch((error) => report("failure", { message: String(error?.message ?? error) }));
