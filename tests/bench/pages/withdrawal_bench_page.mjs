// The withdrawal benchmark's page: the same steps in headless Chromium and in the shell's web view.
//
//   ?phase=seed      5,000 products and `sales` open cash sales of the owner (seed.mjs
//                    generateProducts, generateSales), then the page loads itself again
//   ?phase=measure   the owner's box opened; the first withdrawal after the load; then `rounds`
//                    rounds of a 3-line cash sale and a withdrawal in turn; then as many
//                    withdrawals with the page's kept copy of the sales dropped before each (the
//                    whole read of the day every withdrawal made before the copy was used)

import { createRandom, generateProducts, generateSales, unitCartLine } from "../support/seed.mjs";
import { benchOwnerSession, figures, loadNextPhase, putRowsInBatches, report } from "../support/bench_page.mjs";
import { signInLocally } from "/__shared__/local_session.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const phase = params.get("phase") || "seed";
const saleCount = Number(params.get("sales") || 6000);
const rounds = Number(params.get("rounds") || 30);
const PRODUCTS = 5000;

const SESSION = benchOwnerSession(TENANT);

async function seed() {
  const db = await import("/js/core/storage/db.js");
  const started = performance.now();
  const products = generateProducts({ tenantId: TENANT, count: PRODUCTS });
  const day = generateSales({ tenantId: TENANT, products, count: saleCount });
  const putAll = (store, rows) => putRowsInBatches(db, store, rows);
  await putAll("products", products);
  await putAll("sales", day.sales);
  await putAll("saleItems", day.saleItems);
  await report("seeded", { ms: performance.now() - started, products: products.length, sales: day.sales.length });
  loadNextPhase(params, "measure");
}

async function measure() {
  const sales = await import("/js/sales/sales.js");
  const cash = await import("/js/cash/cash.js");
  const db = await import("/js/core/storage/db.js");
  const copies = await import("/js/core/storage/store_copies.js");
  await signInLocally(SESSION);
  const opened = await cash.startEmployerCashbox({ inicioCaja: 1000000 });
  if (!opened.ok) throw new Error(`the box did not open: ${opened.error}`);
  const sellable = generateProducts({ tenantId: TENANT, count: PRODUCTS }).filter((product) => product.tipoVenta === "unidad" && product.stock >= 20);
  const random = createRandom(0x5eed0b02);
  const withdraw = async () => {
    const begin = performance.now();
    const answer = await cash.registerCashMovement({ monto: 1, descripcion: "Cambio" });
    if (!answer.ok) throw new Error(`withdrawal failed: ${answer.error}`);
    return performance.now() - begin;
  };
  const charge = async () => {
    const picked = new Map();
    while (picked.size < 3) {
      const product = random.pick(sellable);
      picked.set(product.id, product);
    }
    const cart = [...picked.values()].map((product) => unitCartLine(product));
    const total = cart.reduce((sum, line) => sum + Math.round(line.subtotal * 100), 0) / 100;
    const begin = performance.now();
    const answer = await sales.chargeCompositeSale(cart, { tipoPago: "efectivo", pagoEfectivo: total, pagoVirtual: 0, total });
    if (!answer.ok) throw new Error(`charge failed: ${answer.error}`);
    return performance.now() - begin;
  };
  const firstMs = await withdraw();
  const saleMs = [];
  const withdrawalMs = [];
  for (let round = 0; round < rounds; round += 1) {
    saleMs.push(await charge());
    withdrawalMs.push(await withdraw());
  }
  const wholeReadMs = [];
  for (let round = 0; round < rounds; round += 1) {
    copies.dropAllStoreCopies();
    wholeReadMs.push(await withdraw());
  }
  const openSales = (await db.getSalesByKiosco(TENANT)).length;
  await report("measured", { openSales, firstMs, sale: figures(saleMs), withdrawal: figures(withdrawalMs), wholeRead: figures(wholeReadMs) });
  await report("done", {});
}

(phase === "seed" ? seed() : measure()).catch((error) => report("failure", { message: String(error?.message ?? error) }));
