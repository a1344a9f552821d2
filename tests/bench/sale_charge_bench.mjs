// Benchmark (not a test) of a desktop-offline charge at shop scale, in headless Chromium with
// real IndexedDB: 50,000 products and 20,000 earlier sales from the shared seed generator
// (tests/bench/support/seed.mjs), then 500 cash tickets of 10 product lines each, timed from
// the call of chargeCompositeSale ("Confirmar") to its answer (the sale, its items and the stock
// change committed). Prints the percentiles.
//
//   node tests/bench/sale_charge_bench.mjs
//   PRODUCTS=5000 SALES=2000 CHARGES=100 node tests/bench/sale_charge_bench.mjs   (a quicker run)

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startBrowserHarness } from "../browser/harness.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PRODUCTS = Number(process.env.PRODUCTS || 50000);
const SALES = Number(process.env.SALES || 20000);
const CHARGES = Number(process.env.CHARGES || 500);
const LINES = Number(process.env.LINES || 10);

const harness = await startBrowserHarness();
try {
  const page = await harness.openPage("/__test__/blank.html", {
    beforeLoad: (page) =>
      page.route("**/__bench__/seed.mjs", (route) =>
        route.fulfill({ status: 200, contentType: "text/javascript", body: readFileSync(path.join(HERE, "support/seed.mjs")) }),
      ),
  });
  const result = await page.evaluate(
    async ({ products: productCount, sales: saleCount, charges, lines }) => {
      const seed = await import("/__bench__/seed.mjs");
      const db = await import("/js/db.js");
      const auth = await import("/js/auth.js");
      const sales = await import("/js/sales.js");
      const tenantId = "bench-biz";
      const started = performance.now();
      const products = seed.generateProducts({ tenantId, count: productCount });
      const earlier = seed.generateSales({ tenantId, products, count: saleCount });
      const putAll = async (store, rows) => {
        for (let start = 0; start < rows.length; start += 5000) {
          await db.runLocalWriteTransaction([store], (tx) => {
            const objectStore = tx.objectStore(store);
            for (const row of rows.slice(start, start + 5000)) objectStore.put(row);
          });
        }
      };
      await putAll("products", products);
      await putAll("sales", earlier.sales);
      await putAll("saleItems", earlier.saleItems);
      const seededMs = performance.now() - started;

      auth.setCurrentSessionSnapshot({
        authMode: "desktop_offline",
        localOnly: true,
        uid: "bench-owner",
        userId: "bench-owner",
        tenantId,
        kioscoId: tenantId,
        role: "empleador",
        displayName: "Dueña del Kiosco",
      });
      // Lines the stock allows: unit products with plenty of stock, one unit each.
      const sellable = products.filter((product) => product.tipoVenta === "unidad" && product.stock >= 20);
      const random = seed.createRandom(0x5eed0b01);
      const durations = [];
      for (let charge = 0; charge < charges; charge += 1) {
        const picked = new Map();
        while (picked.size < lines) {
          const product = random.pick(sellable);
          picked.set(product.id, product);
        }
        const cart = [...picked.values()].map((product) => ({
          saleItemId: product.id,
          productId: product.id,
          barcode: product.codigo,
          name: product.nombre,
          saleType: "unidad",
          quantity: 1,
          price: product.precioVenta,
          subtotal: product.precioVenta,
          isCustom: false,
        }));
        const totalCents = cart.reduce((sum, line) => sum + Math.round(line.subtotal * 100), 0);
        const total = totalCents / 100;
        const capture = {
          paymentCaptureVersion: 1,
          efectivoRecibidoCentavos: totalCents + 5000,
          efectivoAplicadoCentavos: totalCents,
          virtualAplicadoCentavos: 0,
          vueltoEntregadoCentavos: 5000,
          totalTicketCentavos: totalCents,
        };
        const begin = performance.now();
        const answer = await sales.chargeCompositeSale(cart, { tipoPago: "efectivo", pagoEfectivo: total, pagoVirtual: 0, total, paymentCapture: capture });
        durations.push(performance.now() - begin);
        if (!answer.ok) throw new Error(`charge ${charge} failed: ${answer.error}`);
      }
      durations.sort((a, b) => a - b);
      const at = (p) => durations[Math.min(durations.length - 1, Math.ceil((p / 100) * durations.length) - 1)];
      const stored = await db.getSalesByKiosco(tenantId);
      return {
        seededMs,
        recordedSales: stored.length,
        p50: at(50),
        p95: at(95),
        p99: at(99),
        max: durations[durations.length - 1],
        mean: durations.reduce((a, b) => a + b, 0) / durations.length,
      };
    },
    { products: PRODUCTS, sales: SALES, charges: CHARGES, lines: LINES },
  );
  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`Desktop-offline charge, Chromium, ${PRODUCTS} products, ${SALES} earlier sales, ${CHARGES} cash tickets of ${LINES} lines`);
  console.log(`  seeding: ${ms(result.seededMs)}; sales stored after the run: ${result.recordedSales}`);
  console.log(`  "Confirmar" to recorded sale: p50 ${ms(result.p50)}, p95 ${ms(result.p95)}, p99 ${ms(result.p99)}, max ${ms(result.max)}, mean ${ms(result.mean)}`);
} finally {
  await harness.close();
}
