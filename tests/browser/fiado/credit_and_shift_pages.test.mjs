// The multi-record operations of the desktop-offline mode in real Chromium IndexedDB, where a
// transaction that waits on anything but its own requests ends early: the credit sale and the
// credit payment (all records or none), and the end of an employee's shift.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";

let harness;
let page;
before(async () => {
  harness = await startBrowserHarness();
  page = await harness.openPage();
});
after(() => harness?.close());

test("a credit sale and payment commit whole; a refused payment leaves everything as it was", async () => {
  const result = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const fiado = await import("/js/fiado/fiado_local_repository.js");
    const { STORES } = await import("/js/core/config.js");
    const business = "offline_business_1";
    const session = { tenantId: business, userId: "emp_ana", displayName: "Ana", role: "empleado", authMode: "desktop_offline" };
    const all = async (name) => {
      const connection = await db.openDatabase();
      return db.requestToPromise(connection.transaction(name, "readonly").objectStore(name).getAll());
    };
    await db.runLocalWriteTransaction([STORES.products], (tx) =>
      tx.objectStore(STORES.products).put({ id: "p1", kioscoId: business, tenantId: business, barcode: "779001", nombre: "Yerba", precioVenta: 1500, precioCompra: 900, stock: 5, syncScope: "local_only" }),
    );
    await fiado.saveLocalFiadoClient({ id: "cli_1", businessId: business, nombre: "Lucia" });
    const sale = await fiado.createLocalFiadoSaleAtomic({
      session,
      clientId: "cli_1",
      ticketId: "T-1",
      cartItems: [{ productId: "p1", quantity: 2, saleType: "unidad" }, { isCustom: true, name: "Bolsa", price: 10 }],
    });
    const payment = await fiado.registerLocalFiadoPaymentAtomic({
      session,
      clientId: "cli_1",
      applications: [{ fiadoSaleId: sale.id, montoAplicado: 1000 }],
      paymentType: "mixto",
      cashAmount: 600,
      virtualAmount: 400,
    });
    const afterPayment = { sales: await all(STORES.fiadoSales), clients: await all(STORES.fiadoClients), payments: await all(STORES.fiadoPayments) };
    const refused = await fiado
      .registerLocalFiadoPaymentAtomic({
        session,
        clientId: "cli_1",
        applications: [{ fiadoSaleId: sale.id, montoAplicado: 5000 }],
        cashAmount: 5000,
        virtualAmount: 0,
      })
      .then(() => "accepted", (error) => error.message);
    const unchanged =
      JSON.stringify({ sales: await all(STORES.fiadoSales), clients: await all(STORES.fiadoClients), payments: await all(STORES.fiadoPayments) }) ===
      JSON.stringify(afterPayment);
    const [product] = await all(STORES.products);
    return {
      total: sale.total,
      stock: product.stock,
      balance: afterPayment.sales[0].saldoPendiente,
      debt: afterPayment.clients[0].deudaActual,
      paid: payment.totalCobrado,
      refused,
      unchanged,
      applications: (await all(STORES.fiadoPaymentApplications)).length,
      audit: (await all(STORES.offlineAudit)).map((entry) => entry.eventType).sort(),
    };
  });
  assert.match(result.refused, /^Monto aplicado supera saldo pendiente en fiado_sale_/);
  assert.deepEqual({ ...result, refused: undefined }, {
    total: 3010,
    stock: 3,
    balance: 2010,
    debt: 2010,
    paid: 1000,
    refused: undefined,
    unchanged: true,
    applications: 1,
    audit: ["fiado_payment_registered", "fiado_sale_created"],
  });
});

test("ending an employee's shift closes the open records in one transaction", async () => {
  const result = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const shifts = await import("/js/shifts/shifts.js");
    const store = await import("/js/core/session/local_identity_store.js");
    const { STORES } = await import("/js/core/config.js");
    const business = "offline_business_1";
    const owner = { tenantId: business, userId: "offline_owner_1", role: "empleador", username: "Lucia", authMode: "desktop_offline" };
    const { signInLocally } = await import("/__shared__/local_session.mjs");
    await signInLocally(owner);
    await store.saveOfflineUser({ id: "emp_ana", businessId: business, role: "employee", email: "ana@example.com", displayName: "Ana" });
    await shifts.startEmployeeShift("emp_ana", 500, { session: owner });
    await db.runLocalWriteTransaction([STORES.sales, STORES.saleItems, STORES.cashMovements], (tx) => {
      tx.objectStore(STORES.sales).put({ id: "v1", kioscoId: business, userId: "emp_ana", tipoPago: "efectivo", total: 1000, createdAt: "2026-05-04T10:00:00.000Z" });
      tx.objectStore(STORES.saleItems).put({ id: "i1", saleId: "v1" });
      tx.objectStore(STORES.cashMovements).put({ id: "m1", tenantId: business, usuarioUid: "emp_ana", tipo: "retiro_caja", monto: 200, closureId: "", createdAt: "2026-05-04T11:00:00.000Z" });
    });
    const ended = await shifts.endEmployeeShift("emp_ana", { session: owner });
    const all = async (name) => {
      const connection = await db.openDatabase();
      return db.requestToPromise(connection.transaction(name, "readonly").objectStore(name).getAll());
    };
    const [closure] = await all(STORES.cashClosures);
    return {
      ok: ended.ok,
      turno: ended.data?.turno,
      efectivoEntregar: closure?.efectivoEntregar,
      sales: (await all(STORES.sales)).length,
      items: (await all(STORES.saleItems)).length,
      movementClosure: (await all(STORES.cashMovements))[0].closureId === closure?.id,
      payments: (await all(STORES.fiadoPayments)).map((payment) => payment.closureId === closure?.id),
    };
  });
  assert.deepEqual(result, {
    ok: true,
    // The credit payment of the first test (600 cash, 400 non-cash) was taken by Ana too.
    turno: { employeeUid: "emp_ana", inicioCaja: 500, totalEfectivo: 1600, totalVirtual: 400, retirosCaja: 200, montoCierreCaja: 2300, localOnly: true },
    efectivoEntregar: 1900,
    sales: 0,
    items: 0,
    movementClosure: true,
    payments: [true],
  });
  assert.deepEqual(harness.consoleErrors(page), []);
});

test("a credit sale whose storage fails at its last write leaves stock, debt and sales as they were", async () => {
  const result = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const fiado = await import("/js/fiado/fiado_local_repository.js");
    const { STORES } = await import("/js/core/config.js");
    const business = "offline_business_2";
    const session = { tenantId: business, userId: "offline_owner_2", role: "empleador", authMode: "desktop_offline" };
    const all = async (name) => {
      const connection = await db.openDatabase();
      const rows = await db.requestToPromise(connection.transaction(name, "readonly").objectStore(name).getAll());
      return rows.filter((row) => row.businessId === business || row.kioscoId === business);
    };
    await db.runLocalWriteTransaction([STORES.products], (tx) =>
      tx.objectStore(STORES.products).put({ id: "p2", kioscoId: business, tenantId: business, barcode: "779002", nombre: "Mate", precioVenta: 800, stock: 4, syncScope: "local_only" }),
    );
    await fiado.saveLocalFiadoClient({ id: "cli_2", businessId: business, nombre: "Beto" });
    const snapshot = async () => JSON.stringify([await all(STORES.products), await all(STORES.fiadoClients), await all(STORES.fiadoSales), await all(STORES.offlineAudit)]);
    const before = await snapshot();
    const proto = IDBObjectStore.prototype;
    const realAdd = proto.add;
    proto.add = function add(value, key) {
      if (value?.eventType === "fiado_sale_created") {
        throw new DOMException("Fallo de escritura simulado", "UnknownError");
      }
      return realAdd.call(this, value, key);
    };
    let refused;
    try {
      refused = await fiado
        .createLocalFiadoSaleAtomic({ session, clientId: "cli_2", ticketId: "T-9", cartItems: [{ productId: "p2", quantity: 3 }] })
        .then(() => "accepted", (error) => error.message);
    } finally {
      proto.add = realAdd;
    }
    return { refused, unchanged: (await snapshot()) === before };
  });
  assert.deepEqual(result, { refused: "Fallo de escritura simulado", unchanged: true });
});

test("two credit sales at once on the last unit: one is written whole, the other refused whole", async () => {
  const result = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const fiado = await import("/js/fiado/fiado_local_repository.js");
    const { STORES } = await import("/js/core/config.js");
    const business = "offline_business_3";
    const session = { tenantId: business, userId: "offline_owner_3", role: "empleador", authMode: "desktop_offline" };
    await db.runLocalWriteTransaction([STORES.products], (tx) =>
      tx.objectStore(STORES.products).put({ id: "p3", kioscoId: business, tenantId: business, barcode: "779003", nombre: "Yerba", precioVenta: 1500, stock: 1, syncScope: "local_only" }),
    );
    await fiado.saveLocalFiadoClient({ id: "cli_3", businessId: business, nombre: "Carla" });
    const charge = (ticketId) =>
      fiado.createLocalFiadoSaleAtomic({ session, clientId: "cli_3", ticketId, cartItems: [{ productId: "p3", quantity: 1 }] }).then(
        () => "ok",
        (error) => error.message,
      );
    const outcomes = await Promise.all([charge("T-A"), charge("T-B")]);
    return {
      outcomes: outcomes.sort(),
      sales: (await fiado.listLocalFiadoSales(business)).length,
      debt: (await fiado.getLocalFiadoClient("cli_3")).deudaActual,
    };
  });
  assert.deepEqual(result, { outcomes: ["Stock insuficiente para Yerba. Disponible: 0.", "ok"], sales: 1, debt: 1500 });
});
