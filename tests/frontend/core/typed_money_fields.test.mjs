// One table of typed texts through the reader of every money field a person types into: the
// product form's price and cost, the stock screen's price edit, the custom line, the cash handed
// over at the checkout, the start cash and withdrawal prompts, the credit limit, the credit
// collection and the promotion price. Each field must read the same text as the same amount, or
// refuse it with its own message and the same help: never "0.500" as five hundred pesos, never
// "1.2345" rounded or cut, never an amount past the largest the program takes.

import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";

import { installDom } from "../helpers/dom.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";

const HINT = "Escribilo como 1500, 1500,50 o 1.500,50.";
const MAX_HINT = "El monto maximo es 999.999.999,99.";

// [typed, what it reads as: whole cents, or the help its refusal carries]
const TYPED = [
  // A group of thousands never follows a leading zero.
  ["0.500", HINT],
  ["000.500", HINT],
  ["001.500", HINT],
  ["0.050", HINT],
  ["0.001", HINT],
  ["0.004", HINT],
  // More than two decimals.
  ["1.2345", HINT],
  ["1000.005", HINT],
  ["12,345", HINT],
  // Past the largest amount.
  ["99999999999999999999", MAX_HINT],
  ["1000000000", MAX_HINT],
  ["1.000.000.000", MAX_HINT],
  ["999999999,995", HINT],
  // Half written or signed: no amount, whatever the field (what was meant is not guessed).
  ["12,", HINT],
  ["12.", HINT],
  [",5", HINT],
  [".50", HINT],
  ["+5", HINT],
  ["-5", HINT],
  ["1,500", HINT],
  ["1.500,5", HINT],
  ["1e3", HINT],
  ["12 50", HINT],
  // Read right.
  ["12,50", 1250],
  ["12.5", 1250],
  ["7,50", 750],
  ["1500.50", 150050],
  [" 2.300 ", 230000],
  ["2.300", 230000],
  ["1.500,50", 150050],
  ["1500,5", 150050],
  ["20.000", 2000000],
  ["0500", 50000],
  ["999.999.999,99", 99999999999],
];

let page;
let products;
let db;
let productStore;
let config;
let auth;
let state;
let saleCart;
let salePricing;
let cashActions;
let fiadoRules;
let promotions;
let fiado;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
  Object.defineProperty(globalThis, "navigator", { value: page.window.navigator, configurable: true, writable: true });
  products = await import("../../../frontend/js/products/products.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  productStore = await import("../../../frontend/js/products/product_store.js");
  config = await import("../../../frontend/js/core/config.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  state = await import("../../../frontend/js/panel/panel_state.js");
  saleCart = await import("../../../frontend/js/sales/sale_cart.js");
  salePricing = await import("../../../frontend/js/sales/sale_pricing.js");
  cashActions = await import("../../../frontend/js/cash/cash_actions.js");
  fiadoRules = await import("../../../frontend/js/fiado/fiado_screen_rules.js");
  promotions = await import("../../../frontend/js/promotions/promotions.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
});
after(() => page.uninstall());

beforeEach(async () => {
  fakeCloud.reset();
  auth.setCurrentSessionSnapshot(null);
  state.panelState.currentBusinessCategories = ["Almacen"];
  await deleteDatabase("quelmarDB");
  fakeCloud.auth.signOutEverywhere();
  await signInLocally({ authMode: "desktop_offline", localOnly: true, uid: "u1", userId: "u1", tenantId: "b1", kioscoId: "b1", role: "empleador", displayName: "Dueno" });
});

const FORM = { name: "Yerba", category: "Almacen", price: "1500", providerCost: "0", stock: "10", saleType: "unidad" };
let codes = 0;

async function storedProduct(code) {
  return productStore.getProductByKioscoAndBarcode("b1", code);
}

// Each field: its reader, answering { cents } or { error }, and its own refusal (the help is
// added to it when the field gives help).
const FIELDS = [
  {
    name: "product price",
    refusal: "Precio y stock deben ser validos.",
    async read(typed) {
      const barcode = `p${(codes += 1)}`;
      const answer = await products.createProduct({ ...FORM, barcode, price: typed });
      return answer.ok ? { cents: Math.round((await storedProduct(barcode)).precioVenta * 100) } : { error: answer.error };
    },
  },
  {
    name: "product cost",
    refusal: "Debes cargar un valor de proveedor valido.",
    async read(typed) {
      const barcode = `c${(codes += 1)}`;
      const answer = await products.createProduct({ ...FORM, barcode, price: "999.999.999,99", providerCost: typed });
      return answer.ok ? { cents: Math.round((await storedProduct(barcode)).precioCompra * 100) } : { error: answer.error };
    },
  },
  {
    name: "stock screen price edit",
    refusal: "Precio de venta invalido.",
    async read(typed) {
      const barcode = `e${(codes += 1)}`;
      assert.equal((await products.createProduct({ ...FORM, barcode })).ok, true);
      const { id } = await storedProduct(barcode);
      const answer = await products.updateProductDetails(id, { ...FORM, price: typed });
      return answer.ok ? { cents: Math.round((await storedProduct(barcode)).precioVenta * 100) } : { error: answer.error };
    },
  },
  {
    name: "custom line (whole pesos)",
    refusal: "Precio custom invalido. Debe ser entero mayor a 0.",
    wholePesos: true,
    read(typed) {
      const items = [];
      const answer = saleCart.addCustomLine(items, "Flete", typed);
      return answer.ok ? { cents: Math.round(items[0].price * 100) } : { error: answer.message };
    },
  },
  {
    name: "cash handed over",
    refusal: "Ingresa un monto valido.",
    read(typed) {
      const status = salePricing.resolveSalePaymentCashChangeStatus({ paymentType: "efectivo", total: 0, paysExact: false, customerAmount: typed });
      const ticket = salePricing.readCustomerAmount(typed);
      if (status.blocks) {
        assert.equal(ticket, null, `the ticket reads no amount from ${typed}`);
        return { error: status.text };
      }
      assert.equal(Math.round(ticket * 100), status.changeCents, `the ticket's "Paga con" reads ${typed} as the change line does`);
      return { cents: status.changeCents };
    },
  },
  {
    name: "cash handed over, confirmation",
    refusal: "Ingresa un monto valido para continuar.",
    read(typed) {
      const answer = salePricing.resolveSalePaymentPayload({ paymentType: "efectivo", total: 0.01, paysExact: false, customerAmount: typed, saleItems: [] });
      return answer.ok ? { cents: answer.payload.paymentCapture.efectivoRecibidoCentavos } : { error: answer.error };
    },
  },
  {
    name: "cash handed over in a mixed payment",
    refusal: "Efectivo entregado inválido.",
    read(typed) {
      const status = salePricing.resolveSalePaymentCashChangeStatus({ paymentType: "mixto", total: 999999999.99, mixedCash: "0,01", mixedHanded: typed });
      return status.blocks ? { error: status.text } : { cents: status.changeCents + 1 };
    },
  },
  {
    name: "start cash and withdrawal prompts",
    refusal: "Inicio de caja invalido.",
    read(typed) {
      const amount = cashActions.readPromptAmount(typed);
      return amount === null ? { error: cashActions.shiftCashFormatMessage(typed) } : { cents: Math.round(amount * 100) };
    },
  },
  {
    name: "credit limit",
    refusal: "El limite de credito debe ser un importe valido.",
    read(typed) {
      const answer = fiadoRules.readFiadoCreditLimitInput(typed);
      return answer.ok ? { cents: Math.round(answer.limit * 100) } : { error: answer.error };
    },
  },
  {
    name: "credit limit as the credit service stores it",
    refusal: "El limite de credito debe ser un importe valido.",
    noHelp: true,
    async read(typed) {
      const answer = await fiado.saveFiadoClient({ nombre: `Cliente ${(codes += 1)}`, limiteCredito: typed });
      return answer.ok ? { cents: Math.round(answer.client.limiteCredito * 100) } : { error: answer.error };
    },
  },
  {
    name: "credit collection",
    refusal: "Ingresa un monto valido para cobrar FIADO.",
    read(typed) {
      const answer = fiadoRules.resolveFiadoPaymentParts({ type: "efectivo", amount: typed, selectedTotalCents: 99999999999 });
      return answer.ok ? { cents: answer.amountCents } : { error: answer.error };
    },
  },
  {
    name: "promotion price",
    refusal: "El precio de la promocion es invalido.",
    noHelp: true,
    read(typed) {
      const cents = promotions.readPromotionPriceCents(typed);
      return cents === null ? { error: promotions.PROMOTION_PRICE_INVALID_MESSAGE } : { cents };
    },
  },
];

test("every money field reads a typed text as the same amount or refuses it with its message and the same help", async () => {
  const seen = [];
  for (const field of FIELDS) {
    for (const [typed, expected] of TYPED) {
      const answer = await field.read(typed);
      if (typeof expected === "number") {
        const cents = field.wholePesos ? Math.trunc(expected / 100) * 100 : expected;
        seen.push([field.name, typed, answer]);
        assert.deepEqual(answer, { cents }, `${field.name}: ${typed}`);
      } else {
        const error = field.noHelp ? field.refusal : `${field.refusal} ${expected}`;
        assert.deepEqual(answer, { error }, `${field.name}: ${typed}`);
      }
    }
  }
  assert.equal(seen.length, FIELDS.length * TYPED.filter(([, expected]) => typeof expected === "number").length);
});

test("a refused price leaves no product behind; a number handed past the largest amount is refused too", async () => {
  assert.equal((await products.createProduct({ ...FORM, barcode: "big", price: "99999999999999999999" })).ok, false);
  assert.equal((await products.createProduct({ ...FORM, barcode: "half", price: "0.500" })).ok, false);
  assert.deepEqual(await products.createProduct({ ...FORM, barcode: "odd", price: 1e20 }), { ok: false, error: "Precio y stock deben ser validos." });
  const rows = await new Promise((resolve) => {
    db.openDatabase().then((connection) => {
      const request = connection.transaction(config.STORES.products, "readonly").objectStore(config.STORES.products).getAll();
      request.onsuccess = () => resolve(request.result);
    });
  });
  assert.deepEqual(rows, []);
  assert.deepEqual(saleCart.addCustomLine([], "Flete", 1e20), { ok: false, message: `Precio custom invalido. Debe ser entero mayor a 0. ${MAX_HINT}` });
  assert.equal(promotions.readPromotionPriceCents(1e20), null);
});
