// Credit customers of the desktop-offline mode on a real (fake-indexeddb) database: the client
// record, the atomic credit sale and payment (all records or none), and closing payments.

import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { DB_NAME, STORES } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import * as fiado from "../../../frontend/js/fiado/fiado_local_repository.js";
import { rows } from "../helpers/local_records.mjs";

const BUSINESS = "offline_business_1";
const SESSION = { tenantId: BUSINESS, userId: "emp_ana", displayName: "Ana", role: "empleado", authMode: "desktop_offline" };

beforeEach(() => deleteDatabase(DB_NAME));

async function seedProducts(products) {
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    for (const product of products) {
      tx.objectStore(STORES.products).put({ kioscoId: BUSINESS, tenantId: BUSINESS, syncScope: "local_only", ...product });
    }
  });
}

async function client(fields = {}) {
  return fiado.saveLocalFiadoClient({ businessId: BUSINESS, nombre: "Almacén  Norte", ...fields });
}

function sale(cartItems, fields = {}) {
  return fiado.createLocalFiadoSaleAtomic({ session: SESSION, clientId: "cli_1", ticketId: "T-1", cartItems, ...fields });
}

test("a client: normalized, unique by its search form, listed by name", async () => {
  const stored = await client({ id: "cli_1", limiteCredito: 1000.005, deudaActual: -5, observaciones: " x ".repeat(400), extra: "queda" });
  assert.equal(stored.nombre, "Almacén Norte");
  assert.equal(stored.normalizedName, "almacen norte");
  assert.equal(stored.idCliente, "cli_1");
  assert.equal(stored.limiteCredito, 1000.01);
  assert.equal(stored.deudaActual, 0);
  assert.equal(stored.activeKey, 1);
  assert.equal(stored.observaciones.length, 500);
  assert.equal(stored.sourceMode, "desktop_offline");
  assert.equal(stored.extra, "queda");
  assert.equal((await fiado.findLocalFiadoClientByName(BUSINESS, " ALMACEN   norte "))?.id, "cli_1");
  await assert.rejects(client({ id: "cli_2" }), (error) => error.name === "ConstraintError");
  await client({ id: "cli_3", nombre: "Beto", activo: false });
  await client({ id: "cli_4", nombre: "Ana" });
  assert.deepEqual((await fiado.listLocalFiadoClients(BUSINESS)).map((row) => row.id), ["cli_1", "cli_4", "cli_3"]);
  assert.deepEqual((await fiado.listLocalFiadoClients(BUSINESS, { includeInactive: false })).map((row) => row.id), ["cli_1", "cli_4"]);
  await assert.rejects(fiado.saveLocalFiadoClient({ nombre: "Sin negocio" }), { message: "Cliente FIADO local invalido." });
  await assert.rejects(fiado.putLocalFiadoClientRecord({ nombre: "x" }), { message: "Registro FIADO local sin businessId." });
  assert.deepEqual(await fiado.listLocalFiadoClients(""), []);
});

test("a credit sale lowers stock, raises the debt and writes its audit, once per ticket", async () => {
  await client({ id: "cli_1" });
  await seedProducts([
    { id: "p1", barcode: "779001", nombre: "Yerba", precioVenta: 1500, precioCompra: 900, stock: 10 },
    { id: "p2", barcode: "779002", nombre: "Queso", precioVenta: 8000, precioCompra: 5000, stock: 2, gramosPorUnidad: 1000, gramosAcumuladosPendientes: 800, tipoVenta: "gramos" },
  ]);
  const cart = [
    { productId: "p1", barcode: "779001", name: "Yerba", price: 1500, quantity: 2, saleType: "unidad" },
    { barcode: "779002", name: "Queso", price: 8000, quantityGrams: 300, saleType: "gramos" },
    { isCustom: true, name: "Bolsa", price: 10.005, quantity: 0 },
    { productId: "p1", price: 1500, quantity: 8 },
  ];
  const first = await sale(cart);
  assert.equal(first.idempotent, false);
  // 2 x 1500 + 0.3 x 8000 + 10.01 + 8 x 1500
  assert.equal(first.total, 17410.01);
  assert.equal(first.totalCost, 2 * 900 + 1500 + 8 * 900);
  assert.equal(first.gananciaReal, 6910.01);
  assert.equal(first.itemsCount, 2 + 1 + 1 + 8);
  assert.equal(first.saldoPendiente, first.total);
  assert.equal(first.estado, "pendiente");
  assert.equal(first.usuarioUidVenta, "emp_ana");
  assert.equal(first.clienteNombreSnapshot, "Almacén Norte");
  assert.deepEqual(first.itemsSnapshot.map((line) => [line.tipoVenta, line.codigo, line.subtotal]), [
    ["unidad", "779001", 3000],
    ["gramos", "779002", 2400],
    ["custom", "CUSTOM", 10.01],
    ["unidad", "779001", 12000],
  ]);
  const products = Object.fromEntries((await rows(STORES.products)).map((row) => [row.id, row]));
  // Two lines of one product draw on what the first left: 10 - 2 - 8.
  assert.equal(products.p1.stock, 0);
  // 800 pending + 300 g: one unit of 1000 g leaves, 100 g stay pending.
  assert.equal(products.p2.stock, 1);
  assert.equal(products.p2.gramosAcumuladosPendientes, 100);
  assert.equal(products.p2.syncScope, "local_only");
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 17410.01);
  const [audit] = await rows(STORES.offlineAudit);
  assert.equal(audit.eventType, "fiado_sale_created");
  assert.deepEqual(audit.details, { fiadoSaleId: first.id, ticketId: "T-1", clientId: "cli_1", total: 17410.01, previousDebt: 0, nextDebt: 17410.01, itemsCount: 12 });

  const again = await sale([{ isCustom: true, name: "Otra", price: 5 }]);
  assert.equal(again.idempotent, true);
  assert.equal(again.id, first.id);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 17410.01);
  assert.equal((await rows(STORES.fiadoSales)).length, 1);
  assert.equal((await rows(STORES.offlineAudit)).length, 1);
});

test("a credit sale by weight charges the cart's amount of the line to the cent", async () => {
  const { addGramsProduct } = await import("../../../frontend/js/sales/sale_cart.js");
  await client({ id: "cli_1" });
  const queso = { id: "p2", barcode: "779002", nombre: "Queso", precioVenta: 150.5, precioCompra: 90.5, stock: 5, gramosPorUnidad: 1000, gramosAcumuladosPendientes: 0, tipoVenta: "gramos" };
  await seedProducts([queso]);
  const cart = [];
  addGramsProduct(cart, { ...queso, name: "Queso", price: queso.precioVenta, saleType: "gramos", gramsPerUnit: 1000 }, "450");
  // 150.50 x 0.450 = 67.725 and 90.50 x 0.450 = 40.725: half a cent each, up as in the cart.
  assert.equal(cart[0].subtotal, 67.73);
  const stored = await sale(cart);
  assert.deepEqual([stored.itemsSnapshot[0].subtotal, stored.itemsSnapshot[0].subtotalCosto, stored.total], [67.73, 40.73, 67.73]);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 67.73);
});

test("a refused credit sale writes nothing", async () => {
  await client({ id: "cli_1", limiteCredito: 1000, deudaActual: 900 });
  await client({ id: "cli_off", nombre: "Inactivo", activo: false });
  await seedProducts([
    { id: "p1", barcode: "779001", nombre: "Yerba", precioVenta: 100, stock: 1 },
    { id: "p-other", barcode: "779009", nombre: "Ajeno", kioscoId: "otro", tenantId: "otro", stock: 5 },
  ]);
  const before = await rows(STORES.products);
  const cases = [
    [{ cartItems: [] }, "Datos invalidos para registrar venta FIADO local."],
    [{ clientId: "nadie" }, "El cliente FIADO seleccionado no existe."],
    [{ clientId: "cli_off" }, "El cliente FIADO seleccionado esta inactivo."],
    [{ cartItems: [{ productId: "p1", quantity: 1 }, { isCustom: true, name: "x", price: 0.01 }] }, "El cliente supera su limite de credito. Disponible: $100.00."],
    [{ cartItems: [{ productId: "p1", quantity: 2 }] }, "Stock insuficiente para Yerba. Disponible: 1."],
    [{ cartItems: [{ productId: "p1", quantity: 0 }] }, "Cantidad invalida para Yerba."],
    [{ cartItems: [{ productId: "p-other", name: "Ajeno", quantity: 1 }] }, "Producto no disponible: Ajeno."],
    [{ cartItems: [{ productId: "p1", quantity: 1, price: -1 }] }, "Precio de venta invalido en Yerba."],
    [{ cartItems: [{ productId: "p1", quantity: 1 }, { isCustom: true, name: "Cero", subtotal: 0 }] }, "Item custom FIADO invalido."],
    [{ cartItems: [{ productId: "p1", saleType: "gramos", quantityGrams: 1001 }] }, "Stock insuficiente para Yerba. Disponible aproximado: 1000 g."],
  ];
  for (const [fields, message] of cases) {
    await assert.rejects(sale(fields.cartItems ?? [{ productId: "p1", quantity: 1 }], fields), { message });
  }
  assert.deepEqual(await rows(STORES.products), before);
  assert.deepEqual(await rows(STORES.fiadoSales), []);
  assert.deepEqual(await rows(STORES.offlineAudit), []);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 900);
  // Exactly the available amount passes.
  assert.equal((await sale([{ productId: "p1", quantity: 1 }])).total, 100);
});

test("payments recognise cost, profit and units in proportion and settle the sale", async () => {
  await client({ id: "cli_1" });
  await seedProducts([{ id: "p1", barcode: "1", nombre: "Caja", precioVenta: 1000 / 3, precioCompra: 200, stock: 3 }]);
  const credit = await sale([{ productId: "p1", quantity: 3, price: 333.34 }]);
  assert.equal(credit.total, 1000.02);
  const pay = (amount, fields = {}) =>
    fiado.registerLocalFiadoPaymentAtomic({
      session: SESSION,
      clientId: "cli_1",
      applications: [{ fiadoSaleId: credit.id, montoAplicado: amount }],
      paymentType: "efectivo",
      cashAmount: amount,
      virtualAmount: 0,
      ...fields,
    });
  const first = await pay(250, { notes: `  pago ${"x".repeat(400)}` });
  assert.equal(first.totalCobrado, 250);
  assert.equal(first.itemsCountAplicado, 1);
  assert.equal(first.observaciones.length, 280);
  assert.match(first.cashSaleId, /^VFIADO-COBRO-\d+$/);
  assert.equal(first.aplicaciones[0].estadoResultante, "parcial");
  assert.equal(first.aplicaciones[0].saldoPendienteDespues, 750.02);
  const second = await pay(750.01, { paymentType: "mixto", cashAmount: 700, virtualAmount: 50.01 });
  assert.equal(second.aplicaciones[0].saldoPendienteDespues, 0.01);
  assert.equal(second.aplicaciones[0].estadoResultante, "parcial");
  const last = await pay(0.01, { paymentType: "virtual", cashAmount: 0, virtualAmount: 0.01 });
  assert.equal(last.aplicaciones[0].estadoResultante, "pagada");
  const stored = (await rows(STORES.fiadoSales))[0];
  assert.deepEqual([stored.estado, stored.saldoPendiente], ["pagada", 0]);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 0);
  assert.equal((await rows(STORES.fiadoPaymentApplications)).length, 3);
  const audits = (await rows(STORES.offlineAudit)).filter((entry) => entry.eventType === "fiado_payment_registered");
  assert.equal(audits.length, 3);
  // A settled sale takes no further payment.
  await assert.rejects(pay(1), { message: `La venta FIADO ${credit.id} ya no esta pendiente.` });
});

test("the example of the cash register: 250 then 750 of a sale of 1000 recognise 1 and 2 units", async () => {
  await client({ id: "cli_1" });
  await seedProducts([{ id: "p1", barcode: "1", nombre: "Caja", precioVenta: 1000 / 3, stock: 3 }]);
  const credit = await sale([{ productId: "p1", quantity: 1, price: 1000, providerCost: 600 }]);
  // itemsCount 1 from the cart; make the sale the Part's example of 3 units.
  await db.runLocalWriteTransaction([STORES.fiadoSales], (tx) => tx.objectStore(STORES.fiadoSales).put({ ...credit, idempotent: undefined, itemsCount: 3 }));
  const pay = (amount) =>
    fiado.registerLocalFiadoPaymentAtomic({ session: SESSION, clientId: "cli_1", applications: [{ id: credit.id, monto: amount }], cashAmount: amount, virtualAmount: 0 });
  const first = await pay(250);
  const second = await pay(750);
  assert.deepEqual([first.totalCostAplicado, first.gananciaAplicada, first.itemsCountAplicado], [150, 100, 1]);
  assert.deepEqual([second.totalCostAplicado, second.gananciaAplicada, second.itemsCountAplicado], [450, 300, 2]);
  assert.equal(second.aplicaciones[0].ratioAplicadoSobreVenta, 0.75);
});

test("a refused payment applies nothing, also to the other sales of the request", async () => {
  await client({ id: "cli_1" });
  await client({ id: "cli_2", nombre: "Otro" });
  const a = await sale([{ isCustom: true, name: "A", price: 100 }], { ticketId: "T-A" });
  const b = await sale([{ isCustom: true, name: "B", price: 50 }], { ticketId: "T-B" });
  const other = await sale([{ isCustom: true, name: "C", price: 10 }], { ticketId: "T-C", clientId: "cli_2" });
  const snapshot = async () => ({ sales: await rows(STORES.fiadoSales), clients: await rows(STORES.fiadoClients) });
  const before = await snapshot();
  const request = (applications, fields = {}) =>
    fiado.registerLocalFiadoPaymentAtomic({ session: SESSION, clientId: "cli_1", applications, paymentType: "efectivo", cashAmount: 60, virtualAmount: 0, ...fields });
  const cases = [
    [[{ fiadoSaleId: a.id, montoAplicado: 10 }, { fiadoSaleId: b.id, montoAplicado: 50.01 }], { cashAmount: 60.01 }, `Monto aplicado supera saldo pendiente en ${b.id}.`],
    [[{ fiadoSaleId: a.id, montoAplicado: 10 }, { fiadoSaleId: other.id, montoAplicado: 5 }], { cashAmount: 15 }, "Se detectaron ventas FIADO de otro cliente."],
    [[{ fiadoSaleId: a.id, montoAplicado: 10 }, { fiadoSaleId: "nada", montoAplicado: 5 }], { cashAmount: 15 }, "La venta FIADO nada no existe."],
    [[{ fiadoSaleId: a.id, montoAplicado: 10 }, { fiadoSaleId: a.id, montoAplicado: 5 }], {}, "Una venta FIADO no puede aplicarse mas de una vez."],
    [[{ fiadoSaleId: a.id, montoAplicado: 0 }], {}, "Debes indicar al menos un monto valido para cobrar FIADO."],
    [[{ montoAplicado: 5 }], {}, "Datos invalidos para registrar cobro FIADO local."],
    [[{ fiadoSaleId: a.id, montoAplicado: 60 }], { cashAmount: 59.99 }, "La distribucion del cobro no coincide con el total aplicado."],
    [[{ fiadoSaleId: a.id, montoAplicado: 60 }], { paymentType: "efectivo", cashAmount: 30, virtualAmount: 30 }, "El cobro en efectivo tiene una distribucion invalida."],
    [[{ fiadoSaleId: a.id, montoAplicado: 60 }], { paymentType: "virtual" }, "El cobro virtual tiene una distribucion invalida."],
    [[{ fiadoSaleId: a.id, montoAplicado: 60 }], { paymentType: "mixto", cashAmount: 60, virtualAmount: 0 }, "El cobro mixto requiere importes en efectivo y virtual."],
    [[{ fiadoSaleId: a.id, montoAplicado: 60 }], { clientId: "nadie" }, "El cliente FIADO no existe."],
  ];
  for (const [applications, fields, message] of cases) {
    await assert.rejects(request(applications, fields), { message });
  }
  assert.deepEqual(await snapshot(), before);
  assert.deepEqual(await rows(STORES.fiadoPayments), []);
  assert.deepEqual(await rows(STORES.fiadoPaymentApplications), []);
  // A debt below the payment ends at 0, never negative.
  await db.runLocalWriteTransaction([STORES.fiadoClients], async (tx) => {
    const store = tx.objectStore(STORES.fiadoClients);
    const row = await db.requestToPromise(store.get("cli_1"));
    await db.requestToPromise(store.put({ ...row, deudaActual: 20 }));
  });
  await request([{ fiadoSaleId: a.id, montoAplicado: 60 }]);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 0);
});

test("a storage fault in the middle of a payment leaves every record as it was", async () => {
  await client({ id: "cli_1" });
  const a = await sale([{ isCustom: true, name: "A", price: 100 }], { ticketId: "T-A" });
  const before = { sales: await rows(STORES.fiadoSales), clients: await rows(STORES.fiadoClients), audit: await rows(STORES.offlineAudit) };
  const proto = globalThis.IDBObjectStore.prototype;
  const realAdd = proto.add;
  proto.add = function add(value, key) {
    if (value?.eventType === "fiado_payment_registered") {
      throw new DOMException("Fallo de escritura simulado", "UnknownError");
    }
    return realAdd.call(this, value, key);
  };
  try {
    await assert.rejects(
      fiado.registerLocalFiadoPaymentAtomic({ session: SESSION, clientId: "cli_1", applications: [{ fiadoSaleId: a.id, montoAplicado: 40 }], cashAmount: 40, virtualAmount: 0 }),
    );
  } finally {
    proto.add = realAdd;
  }
  assert.deepEqual({ sales: await rows(STORES.fiadoSales), clients: await rows(STORES.fiadoClients), audit: await rows(STORES.offlineAudit) }, before);
  assert.deepEqual(await rows(STORES.fiadoPayments), []);
  assert.deepEqual(await rows(STORES.fiadoPaymentApplications), []);
});

test("closing payments counts each once; the repository lists newest first and by state", async () => {
  await client({ id: "cli_1" });
  const a = await sale([{ isCustom: true, name: "A", price: 100 }], { ticketId: "T-A" });
  await new Promise((resolve) => setTimeout(resolve, 2));
  const b = await sale([{ isCustom: true, name: "B", price: 100 }], { ticketId: "T-B" });
  const payment = await fiado.registerLocalFiadoPaymentAtomic({ session: SESSION, clientId: "cli_1", applications: [{ fiadoSaleId: a.id, montoAplicado: 40 }], cashAmount: 40, virtualAmount: 0 });
  assert.equal(await fiado.markFiadoPaymentsClosedByIds([` ${payment.id} `, payment.id, "", "nada"], { closureId: " C-1 " }), 1);
  assert.equal(await fiado.markFiadoPaymentsClosedByIds([payment.id], { closureId: "C-2" }), 0);
  assert.equal(await fiado.markFiadoPaymentsClosedByIds([]), 0);
  const [closed] = await rows(STORES.fiadoPayments);
  assert.deepEqual([closed.cajaCerrada, closed.cashClosedKey, closed.closureId], [true, 1, "C-1"]);
  assert.equal(closed.closedAt, closed.updatedAt);

  assert.deepEqual((await fiado.listLocalFiadoSales(BUSINESS)).map((row) => row.id), [b.id, a.id]);
  assert.deepEqual((await fiado.listLocalFiadoSalesByClient(BUSINESS, "cli_1", { states: ["PARCIAL"] })).map((row) => row.id), [a.id]);
  assert.deepEqual((await fiado.listLocalFiadoSalesByClient(BUSINESS, "cli_1", { states: ["parcial", "pendiente", "otro"] })).map((row) => row.id), [b.id, a.id]);
  assert.deepEqual((await fiado.listLocalFiadoSalesByClient(BUSINESS, "cli_1", { states: ["pagada"] })), []);
  assert.deepEqual((await fiado.listLocalFiadoPaymentsByClient(BUSINESS, "cli_1")).map((row) => row.id), [payment.id]);
  assert.deepEqual(await fiado.listLocalFiadoPaymentsByClient(BUSINESS, ""), []);
});

test("a storage fault at any write of a credit sale leaves stock, debt, sales and audit as they were", async () => {
  await client({ id: "cli_1", deudaActual: 100 });
  await seedProducts([{ id: "p1", barcode: "779001", nombre: "Yerba", precioVenta: 1500, precioCompra: 900, stock: 10 }]);
  const snapshot = async () => ({
    products: await rows(STORES.products),
    clients: await rows(STORES.fiadoClients),
    sales: await rows(STORES.fiadoSales),
    audit: await rows(STORES.offlineAudit),
  });
  const before = await snapshot();
  const proto = globalThis.IDBObjectStore.prototype;
  // Each write of the sale in turn: the product, the sale, the client's new debt, the audit line.
  const faults = [
    ["put", (store, value) => store.name === STORES.products && value?.stock === 8],
    ["add", (store) => store.name === STORES.fiadoSales],
    ["put", (store, value) => store.name === STORES.fiadoClients && value?.deudaActual === 3100],
    ["add", (store, value) => value?.eventType === "fiado_sale_created"],
  ];
  for (const [method, matches] of faults) {
    const real = proto[method];
    proto[method] = function write(value, key) {
      if (matches(this, value)) {
        throw new DOMException("Fallo de escritura simulado", "UnknownError");
      }
      return real.call(this, value, key);
    };
    try {
      await assert.rejects(sale([{ productId: "p1", quantity: 2 }]), { message: "Fallo de escritura simulado" });
    } finally {
      proto[method] = real;
    }
    assert.deepEqual(await snapshot(), before);
  }
  // With the storage sound again the same ticket is a new sale, written whole.
  const written = await sale([{ productId: "p1", quantity: 2 }]);
  assert.equal(written.idempotent, false);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 3100);
  assert.equal((await rows(STORES.products))[0].stock, 8);
});

test("two credit sales at once on the last unit: one passes, the other is refused whole", async () => {
  await client({ id: "cli_1" });
  await seedProducts([{ id: "p1", barcode: "779001", nombre: "Yerba", precioVenta: 1500, stock: 1 }]);
  const outcomes = await Promise.allSettled([
    sale([{ productId: "p1", quantity: 1 }], { ticketId: "T-A" }),
    sale([{ productId: "p1", quantity: 1 }], { ticketId: "T-B" }),
  ]);
  assert.deepEqual(outcomes.map((outcome) => outcome.status).sort(), ["fulfilled", "rejected"]);
  assert.equal(outcomes.find((outcome) => outcome.status === "rejected").reason.message, "Stock insuficiente para Yerba. Disponible: 0.");
  assert.equal((await rows(STORES.fiadoSales)).length, 1);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 1500);
});

test("cent rounding of the credit records: amounts, limits and the available amount in the message", async () => {
  // 1.005 is stored a hair below 1.005 and still gives 1.01 here.
  await client({ id: "cli_1", limiteCredito: 100.005, deudaActual: 0.125 });
  const stored = await fiado.getLocalFiadoClient("cli_1");
  assert.deepEqual([stored.limiteCredito, stored.deudaActual], [100.01, 0.13]);
  await assert.rejects(sale([{ isCustom: true, name: "A", price: 99.885 }]), { message: "El cliente supera su limite de credito. Disponible: $99.88." });
  const exact = await sale([{ isCustom: true, name: "A", price: 99.875 }]);
  assert.deepEqual([exact.total, exact.saldoPendiente], [99.88, 99.88]);
  assert.equal((await fiado.getLocalFiadoClient("cli_1")).deudaActual, 100.01);
  // A line that rounds to no cent at all is refused.
  await assert.rejects(sale([{ isCustom: true, name: "B", subtotal: 0.004 }], { ticketId: "T-2" }), { message: "Item custom FIADO invalido." });
});
