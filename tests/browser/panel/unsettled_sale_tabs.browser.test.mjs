// Two tabs of the panel in real Chromium, sharing local storage and IndexedDB, against the FAKE
// sale and credit back ends kept here in node (they outlive the pages, as the hosted one does): a
// sale (at stock price, or on credit) held in the first tab, and the person confirms the same cart
// in a second tab. The second tab hears of the held ticket when it starts and when the checkout
// opens, settles it before charging anything and says it was recorded; the first tab's answer is
// then lost, and pressing again there is the same sale. The back end holds one sale, with stock 9
// in the cloud and on the device, or one debt of $1000.

import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";

import { closePagesAndClearStorage, startBrowserHarness } from "../harness.mjs";
import { createFakeSalesServer } from "../../frontend/fakes/firebase/sales_backend.js";
import { createFakeFiadoServer } from "../../frontend/fakes/firebase/fiado_backend.js";
import { fakeCloudSessionScript } from "./support/fake_cloud_session.mjs";
import { CLOUD_OWNER_SCENARIO, readStore, signInCloudOwner, textIs, waitForPanel } from "./support/panel_walk.mjs";

const YERBA = { id: "p1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 10, precioVenta: 1000, price: 1000, precioCompra: 600, providerCost: 600 };
const NOT_CHARGED = "La venta actual no se cobro: revisa el carrito y confirma de nuevo para cobrarla.";

let harness;
let servers;
let held = null; // the first sale call of the test: recorded, its answer kept back

before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
  await harness.context.exposeBinding("__kestrovaBackEnd", async (_source, name, data, context) => {
    const server = servers.sales.names.includes(name) ? servers.sales : servers.fiado;
    let answer;
    try {
      answer = { data: await server.handle(name, data, context) };
    } catch (error) {
      answer = { error: { code: error?.code ?? "internal", message: error?.message ?? "" } };
    }
    if (name === held?.callable && !held.taken) {
      // Recorded; the answer waits on the network until the test decides its fate.
      held.taken = true;
      held.arrive();
      return held.fate;
    }
    return answer;
  });
});
after(() => harness?.close());

beforeEach(async () => {
  await closePagesAndClearStorage(harness);
});

// The first tab signs in; a second tab finds the account signed in and asks only for the PIN,
// which each tab confirms for itself.
async function openPanelTab({ second = false } = {}) {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  if (second) {
    await page.waitForFunction(() => document.getElementById("employer-access-status")?.textContent.startsWith("Ingresa tu PIN"));
    await page.fill("#employer-access-pin", CLOUD_OWNER_SCENARIO.pin);
    await page.click("#employer-access-enter-btn");
    await waitForPanel(page);
  } else {
    await signInCloudOwner(page, CLOUD_OWNER_SCENARIO, { fresh: true });
  }
  await page.evaluate(
    async ({ names }) => {
      const { fakeCloud } = await import("/vendor/firebase/backend.js");
      for (const name of names) {
        fakeCloud.functions.onCall(name, async (data, context) => {
          const answer = await window.__kestrovaBackEnd(name, data, { uid: context.uid, claims: context.claims });
          if (answer.error) throw answer.error;
          return answer.data;
        });
      }
    },
    { names: [...servers.sales.names, ...servers.fiado.names] },
  );
  await page.click("#mode-sell");
  return page;
}

async function checkoutYerba(page, kind) {
  await page.evaluate(async (product) => {
    const screen = await import("/js/sales/sale_screen.js");
    await screen.addProductToCurrentSale(product);
  }, YERBA);
  await page.click("#checkout-btn");
  await page.waitForSelector("#sale-payment-overlay:not(.hidden)");
  if (kind === "credit") {
    await page.click("#sale-payment-type-fiado");
    await page.waitForSelector('#sale-payment-fiado-client option[value="c1"]', { state: "attached" });
    await page.selectOption("#sale-payment-fiado-client", "c1");
  }
}

const KINDS = {
  "stock price": {
    callable: "createSale",
    unknown: "No se sabe si la venta se registro: revisa la conexion antes de volver a intentar. Al confirmar de nuevo se reintenta la misma venta, sin cobrarla dos veces.",
    earlier: "La venta anterior de $1000.00",
    ticketOf: () => servers.sales.sales("t1")[0]?.data.ticketId,
    count: () => servers.sales.sales("t1").length,
  },
  credit: {
    callable: "createFiadoSale",
    unknown: "No se sabe si la venta FIADO se registro: revisa la conexion antes de volver a intentar. Al confirmar de nuevo se reintenta el mismo ticket, sin duplicar la deuda.",
    earlier: "La venta FIADO anterior de $1000.00 a Ana",
    ticketOf: () => servers.fiado.sales("t1")[0]?.ticketId,
    count: () => servers.fiado.sales("t1").length,
  },
};

for (const [kind, facts] of Object.entries(KINDS)) {
  test(`${kind}: a sale held in one tab is settled by a second tab before it charges; the first tab's retry is the same sale`, { timeout: 240000 }, async () => {
    servers = { sales: createFakeSalesServer(), fiado: createFakeFiadoServer() };
    servers.sales.seed("t1", { codigo: "0001", nombre: "Yerba", stock: 10, precioVenta: 1000, precioCompra: 600, syncVersion: 3 });
    servers.fiado.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
    let arrive;
    let loseAnswer;
    held = {
      callable: facts.callable,
      taken: false,
      arrived: new Promise((resolve) => (arrive = resolve)),
      fate: new Promise((resolve) => (loseAnswer = resolve)),
    };
    held.arrive = arrive;

    const first = await openPanelTab();
    await first.evaluate(async (product) => {
      const db = await import("/js/core/storage/db.js");
      await db.runLocalWriteTransaction(["products"], (tx) => {
        tx.objectStore("products").put({ ...product, synced: true, syncVersion: 3, kioscoId: "t1", tenantId: "t1", tipoVenta: "unidad" });
      });
    }, YERBA);
    await checkoutYerba(first, kind);
    await first.click("#sale-payment-confirm-btn");
    await held.arrived;
    const ticket = facts.ticketOf();
    assert.match(ticket, /^ticket_/);

    const second = await openPanelTab({ second: true });
    const notice = `Hay una venta anterior sin respuesta de la nube: $1000.00 (ticket ${ticket}). Al confirmar la proxima venta se comprueba primero si quedo registrada.`;
    await textIs(second, "#add-product-toast", notice);
    await checkoutYerba(second, kind);
    await textIs(second, "#sale-payment-feedback", notice);
    await second.click("#sale-payment-confirm-btn");
    await textIs(second, "#sale-payment-feedback", `${facts.earlier} quedo registrada (ticket ${ticket}). ${NOT_CHARGED}`, { timeout: 30000 });
    assert.equal(facts.count(), 1, "told before anything else was charged");
    assert.equal(await second.isVisible("#sale-payment-overlay"), true, "the cart stays for the person to decide");

    // The first tab's connection is cut in mid-call: a bare "internal".
    loseAnswer({ error: { code: "internal", message: "internal" } });
    await textIs(first, "#sale-payment-feedback", facts.unknown, { timeout: 30000 });
    await first.click("#sale-payment-confirm-btn");
    await first.waitForSelector("#sale-payment-overlay", { state: "hidden", timeout: 30000 });

    assert.equal(facts.count(), 1);
    if (kind === "credit") {
      assert.equal(servers.fiado.clients("t1")[0].deudaActual, 1000);
    } else {
      assert.match(await first.textContent("#add-product-toast"), new RegExp(`^Venta cobrada\\. Ticket: ${ticket}\\. Items: 1\\. Total: \\$1000\\.00\\.`));
      assert.equal(servers.sales.product("t1", "0001").stock, 9);
      const products = await readStore(second, "products");
      assert.deepEqual(products.map((product) => product.stock), [9]);
      const sales = await readStore(second, "sales");
      assert.deepEqual(sales.map((sale) => sale.id), [servers.sales.sales("t1")[0].idVenta]);
    }
    const kept = await second.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("kestrova_unsettled_sale_v1::") || key.startsWith("tivaran_sale_attempts_v2::")));
    assert.deepEqual(kept, []);
  });
}
