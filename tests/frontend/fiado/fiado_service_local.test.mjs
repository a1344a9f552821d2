// The credit service in a desktop-offline session, on a real (fake-indexeddb) database: clients
// managed by the owner, credit sales and payments by roles and shifts, the ledger's pages, the
// open-sale lists and the employee's shift cache after each operation. The cloud is never called.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { signInLocally } from "../helpers/local_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { FULL_DISK_ENGINES, fillDisk } from "../helpers/full_disk.mjs";
import { rows } from "../helpers/local_records.mjs";

let page;
let fiado;
let db;
let creditRecords;
let auth;
let shifts;
let STORES;

before(async () => {
  page = installNetworkPage({ online: false });
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  creditRecords = await import("../../../frontend/js/fiado/fiado_local_repository.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
});
after(() => page.uninstall());

const BUSINESS = "offline_business_1";
const OWNER = { tenantId: BUSINESS, userId: "offline_owner_1", role: "empleador", displayName: "Lucia", authMode: "desktop_offline", localOnly: true };
const EMPLOYEE = { tenantId: BUSINESS, userId: "emp_ana", role: "empleado", displayName: "Ana", authMode: "desktop_offline", localOnly: true };

beforeEach(async () => {
  fakeCloud.reset();
  page.setPageOnline(false);
  localStorage.clear();
  await deleteDatabase("quelmarDB");
  await signInLocally(OWNER);
});

async function as(session) {
  await signInLocally(session);
}

async function seedProducts(products) {
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    for (const product of products) {
      tx.objectStore(STORES.products).put({ kioscoId: BUSINESS, tenantId: BUSINESS, syncScope: "local_only", ...product });
    }
  });
}

async function newClient(fields = {}) {
  const answer = await fiado.saveFiadoClient({ nombre: "Almacén Norte", ...fields });
  assert.equal(answer.ok, true, answer.error);
  return answer.idCliente;
}

function customSale(clienteId, ticketId, price) {
  return fiado.createFiadoSale({ ticketId, clienteId, clienteNombre: "x", saleItems: [{ isCustom: true, name: "Servicio", price, quantity: 1 }] });
}

test("clients: saved by the owner, renamed to itself, unique by search form, limits checked, audited", async () => {
  const id = await newClient({ limiteCredito: "", observaciones: "  cliente   de  siempre " });
  const [stored] = await rows(STORES.fiadoClients);
  assert.equal(stored.idCliente, id);
  assert.equal(stored.limiteCredito, 0);
  assert.equal(stored.observaciones, "cliente de siempre");
  assert.equal(stored.createdBy, "offline_owner_1");

  const renamed = await fiado.saveFiadoClient({ idCliente: id, nombre: "ALMACEN   norte", limiteCredito: 1500.005 });
  assert.equal(renamed.ok, true);
  assert.equal(renamed.client.nombre, "ALMACEN norte");
  assert.equal(renamed.client.limiteCredito, 1500.01);

  await newClient({ nombre: "Beto" });
  const cases = [
    [{ nombre: "almacén NORTE" }, "Ya existe un cliente FIADO con ese nombre."],
    [{ nombre: "   " }, "El nombre del cliente FIADO es obligatorio."],
    [{ nombre: "Carla", limiteCredito: -1 }, "El limite de credito debe ser un importe valido."],
    [{ nombre: "Carla", limiteCredito: "abc" }, "El limite de credito debe ser un importe valido."],
    [{ nombre: "Carla", limiteCredito: "1.500,5" }, "El limite de credito debe ser un importe valido."],
    [{ idCliente: "nadie", nombre: "Carla" }, "Cliente FIADO no encontrado."],
  ];
  for (const [input, error] of cases) {
    assert.deepEqual(await fiado.saveFiadoClient(input), { ok: false, error });
  }
  await as(EMPLOYEE);
  assert.deepEqual(await fiado.saveFiadoClient({ nombre: "Dario" }), { ok: false, error: "Solo el empleador puede gestionar clientes FIADO." });
  // The service acts as the device's stored session; the local records still refuse a session
  // without a business handed to them directly.
  const local = await import("../../../frontend/js/fiado/fiado_local_provider.js");
  const noBusiness = { ...OWNER, tenantId: "" };
  assert.deepEqual(await local.saveFiadoClientLocalProvider(noBusiness, { nombre: "Dario" }), { ok: false, error: "Sesion offline sin negocio valido para FIADO." });
  await assert.rejects(local.listFiadoClientsLocalProvider(noBusiness), { message: "Sesion offline sin negocio valido para FIADO." });

  await as(OWNER);
  const listed = await fiado.listFiadoClients();
  assert.deepEqual(listed.clients.map((client) => client.nombre), ["ALMACEN norte", "Beto"]);
  const audit = (await rows(STORES.offlineAudit)).map((entry) => entry.eventType).sort();
  assert.deepEqual(audit, ["fiado_client_created", "fiado_client_created", "fiado_client_updated"]);
  assert.equal(fakeCloud.calls().length, 0);

  // A limit handed as text reads as typed money, never a thousand times too small.
  const thousands = await fiado.saveFiadoClient({ idCliente: id, nombre: "ALMACEN norte", limiteCredito: "2.300" });
  assert.equal(thousands.client.limiteCredito, 2300);
});

test("a client with debt stays; paid to zero it is deactivated and kept, and saving reactivates it", async () => {
  const id = await newClient();
  const sale = await customSale(id, "T-1", 0.01);
  assert.equal(sale.ok, true);
  assert.deepEqual(await fiado.deleteFiadoClient(id), { ok: false, error: "No puedes eliminar un cliente con deuda pendiente." });
  const paid = await fiado.registerFiadoPayment({ clienteId: id, aplicaciones: [{ fiadoSaleId: sale.fiadoSaleId, montoAplicado: 0.01 }], tipoPago: "efectivo", pagoEfectivo: 0.01, pagoVirtual: 0 });
  assert.equal(paid.ok, true, paid.error);
  assert.deepEqual(await fiado.deleteFiadoClient(id), { ok: true, idCliente: id, deactivated: true });
  assert.deepEqual(await fiado.deleteFiadoClient(" "), { ok: false, error: "Cliente FIADO invalido." });
  assert.deepEqual(await fiado.deleteFiadoClient("nadie"), { ok: false, error: "Cliente FIADO no encontrado." });
  assert.equal((await fiado.listFiadoClients()).clients.length, 0);
  assert.equal((await fiado.listFiadoClients({ includeInactive: true })).clients[0].activo, false);
  // A sale to an inactive client is refused and writes nothing.
  assert.deepEqual(await customSale(id, "T-2", 5), { ok: false, error: "El cliente FIADO seleccionado esta inactivo." });
  const back = await fiado.saveFiadoClient({ idCliente: id, nombre: "Almacén Norte", activo: true });
  assert.equal(back.client.activo, true);
  assert.equal((await rows(STORES.fiadoClients)).length, 1);
});

test("credit sales: roles, shift, argument tests, idempotent tickets and the shift cache kept", async () => {
  const id = await newClient();
  await seedProducts([{ id: "p1", codigo: "779001", nombre: "Yerba", precioVenta: 1500, precioCompra: 900, stock: 3 }]);
  const cart = [{ productId: "p1", barcode: "779001", name: "Yerba", price: 1500, quantity: 2, saleType: "unidad" }];

  await as(EMPLOYEE);
  assert.deepEqual(await fiado.createFiadoSale({ ticketId: "T-1", clienteId: id, saleItems: cart }), { ok: false, error: "El empleador no inicio tu turno." });
  // A shift the owner started, with its id and start cash: a credit sale must not wipe them.
  await as(OWNER);
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE, "TURNO-7", 2500);
  await as(EMPLOYEE);
  const cases = [
    [{ ticketId: " ", clienteId: id, saleItems: cart }, "No se pudo generar ticketId para FIADO."],
    [{ ticketId: "T-1", clienteId: "", saleItems: cart }, "Debes seleccionar un cliente FIADO."],
    [{ ticketId: "T-1", clienteId: id, saleItems: [] }, "No hay items para registrar en FIADO."],
  ];
  for (const [input, error] of cases) {
    assert.deepEqual(await fiado.createFiadoSale(input), { ok: false, error });
  }
  const first = await fiado.createFiadoSale({ ticketId: "T-1", clienteId: id, clienteNombre: "Almacén Norte", saleItems: cart });
  assert.equal(first.ok, true, first.error);
  assert.deepEqual(
    [first.ticketId, first.total, first.saldoPendiente, first.estado, first.itemsCount, first.idempotent, first.profit],
    ["T-1", 3000, 3000, "pendiente", 2, false, 1200],
  );
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(EMPLOYEE), { active: true, emergency: false, inicioCaja: 2500, idTurno: "TURNO-7" });
  const again = await fiado.createFiadoSale({ ticketId: "T-1", clienteId: id, saleItems: cart });
  assert.equal(again.idempotent, true);
  assert.equal(again.fiadoSaleId, first.fiadoSaleId);
  assert.equal((await rows(STORES.products))[0].stock, 1);
  const stock = await fiado.createFiadoSale({ ticketId: "T-2", clienteId: id, saleItems: cart });
  assert.deepEqual(stock, { ok: false, error: "Stock insuficiente para Yerba. Disponible: 1." });

  const local = await import("../../../frontend/js/fiado/fiado_local_provider.js");
  const guest = { ...EMPLOYEE, role: "invitado" };
  assert.deepEqual(await local.createFiadoSaleLocalProvider(guest, { ticketId: "T-3", clienteId: id, saleItems: cart }), { ok: false, error: "No tienes permisos para registrar ventas FIADO." });
  assert.equal(fakeCloud.calls().length, 0);
});

test("a ticket the unique index already holds answers the duplicate message, never a crash", async () => {
  const id = await newClient();
  const real = creditRecords.createLocalFiadoSaleAtomic;
  const proto = globalThis.IDBObjectStore.prototype;
  const realAdd = proto.add;
  proto.add = function add(value, key) {
    if (value?.ticketId === "T-dup") {
      throw new DOMException("Clave repetida", "ConstraintError");
    }
    return realAdd.call(this, value, key);
  };
  const errors = console.error;
  console.error = () => {};
  try {
    assert.deepEqual(await customSale(id, "T-dup", 10), { ok: false, error: "Ya existe un cliente FIADO con esos datos." });
  } finally {
    proto.add = realAdd;
    console.error = errors;
  }
  assert.equal(real, creditRecords.createLocalFiadoSaleAtomic);
  assert.deepEqual(await rows(STORES.fiadoSales), []);
  assert.equal((await rows(STORES.fiadoClients))[0].deudaActual, 0);
});

for (const engine of FULL_DISK_ENGINES) {
  test(`on a full disk (${engine}) a credit sale is refused saying the disk is full, and nothing of it stays`, async () => {
    const { STORAGE_FULL_NOTE, STORAGE_MAYBE_FULL_NOTE } = await import("../../../frontend/js/core/storage/storage_full.js");
    const id = await newClient();
    const errors = console.error;
    console.error = () => {};
    const disk = fillDisk({ engine });
    let answer;
    try {
      answer = await customSale(id, "T-full", 10);
    } finally {
      disk.free();
      console.error = errors;
    }
    const note = engine === "quota" ? STORAGE_FULL_NOTE : STORAGE_MAYBE_FULL_NOTE;
    assert.deepEqual(answer, { ok: false, error: `La transaccion local fue cancelada. ${note}` });
    assert.deepEqual(await rows(STORES.fiadoSales), []);
    assert.equal((await rows(STORES.fiadoClients))[0].deudaActual, 0);
    assert.equal((await customSale(id, "T-full", 10)).ok, true);
  });
}

test("payments: the service passes its fields to the atomic payment, employees need a shift", async () => {
  const id = await newClient();
  const sale = await customSale(id, "T-1", 1000);
  await as(EMPLOYEE);
  const request = { clienteId: id, aplicaciones: [{ id: sale.fiadoSaleId, monto: "400" }], tipoPago: "MIXTO", pagoEfectivo: 300, pagoVirtual: 100, observaciones: "  a cuenta " };
  assert.deepEqual(await fiado.registerFiadoPayment(request), { ok: false, error: "El empleador no inicio tu turno." });
  await as(OWNER);
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE, "TURNO-9", 800);
  await as(EMPLOYEE);
  const paid = await fiado.registerFiadoPayment(request);
  assert.equal(paid.ok, true, paid.error);
  assert.deepEqual([paid.tipoPago, paid.pagoEfectivo, paid.pagoVirtual, paid.totalCobrado], ["mixto", 300, 100, 400]);
  assert.equal(paid.aplicaciones[0].estadoResultante, "parcial");
  assert.equal(paid.gananciaAplicada, 400);
  assert.equal((await rows(STORES.fiadoPayments))[0].observaciones, "a cuenta");
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(EMPLOYEE).idTurno, "TURNO-9");
  assert.equal(shifts.getEmployeeOfflineShiftState(EMPLOYEE).inicioCaja, 800);
  assert.deepEqual(await fiado.registerFiadoPayment({ ...request, clienteId: "" }), { ok: false, error: "Datos invalidos para registrar cobro FIADO local." });
  assert.deepEqual(await fiado.registerFiadoPayment({ ...request, pagoVirtual: 100.01 }), { ok: false, error: "La distribucion del cobro no coincide con el total aplicado." });
});

test("open sales: a client's newest first, the cash rows scoped by role", async () => {
  const id = await newClient();
  const other = await newClient({ nombre: "Beto" });
  await seedProducts([{ id: "q1", codigo: "q1", nombre: "Queso", precioVenta: 8000, stock: 5, gramosPorUnidad: 1000, tipoVenta: "gramos" }]);
  const ownerSale = await fiado.createFiadoSale({
    ticketId: "T-1",
    clienteId: id,
    saleItems: [
      { productId: "q1", saleType: "gramos", quantityGrams: 250, price: 8000 },
      { isCustom: true, name: "Caja", price: 100, quantity: 3 },
    ],
  });
  assert.equal(ownerSale.ok, true, ownerSale.error);
  await new Promise((resolve) => setTimeout(resolve, 2));
  await shifts.markEmployeeShiftCacheActive(EMPLOYEE, "TURNO-1", 0);
  await as(EMPLOYEE);
  const employeeSale = await customSale(id, "T-2", 50);
  const settled = await customSale(other, "T-3", 20);
  await fiado.registerFiadoPayment({ clienteId: other, aplicaciones: [{ fiadoSaleId: settled.fiadoSaleId, montoAplicado: 20 }], pagoEfectivo: 20, pagoVirtual: 0 });

  const open = await fiado.getOpenFiadoByClient(id);
  assert.deepEqual(open.sales.map((sale) => sale.fiadoSaleId), [employeeSale.fiadoSaleId, ownerSale.fiadoSaleId]);
  // A local list counts the lines of a sale: one grams line and one line of 3 units.
  assert.equal(open.sales[1].itemsCount, 2);
  assert.equal(ownerSale.itemsCount, 4);
  assert.deepEqual(await fiado.getOpenFiadoByClient(" "), { ok: false, error: "Debes seleccionar un cliente FIADO.", sales: [] });

  const mine = await fiado.getOpenFiadoSales({ scope: "all" });
  assert.deepEqual(mine.sales.map((row) => row.id), [employeeSale.fiadoSaleId]);
  await as(OWNER);
  const all = await fiado.getOpenFiadoSales({ scope: "ALL" });
  assert.deepEqual(all.sales.map((row) => row.id), [employeeSale.fiadoSaleId, ownerSale.fiadoSaleId]);
  const row = all.sales[0];
  assert.deepEqual(
    [row.tipoPago, row.recordType, row.isFiado, row.synced, row.cajaCerrada, row.userId, row.username, row.pagoEfectivo],
    ["fiado", "fiado", true, false, false, "emp_ana", "Ana", 0],
  );
  assert.deepEqual((await fiado.getOpenFiadoSales({ scope: "mine" })).sales.map((sale) => sale.id), [ownerSale.fiadoSaleId]);
  assert.deepEqual((await fiado.getOpenFiadoSales({ scope: "all", sessionRole: "empleado" })).sales.map((sale) => sale.id), [ownerSale.fiadoSaleId]);
});

test("the ledger: pages of 45 events, sizes held from 5 to 60, purchases before payments at one moment", async () => {
  const id = await newClient();
  // 30 sales and 15 payments, written straight to the stores with known times.
  const sales = [];
  const payments = [];
  for (let index = 0; index < 30; index += 1) {
    const createdAt = new Date(Date.UTC(2026, 0, 1, 10, index)).toISOString();
    sales.push({ id: `s${index}`, businessId: BUSINESS, tenantId: BUSINESS, clienteId: id, ticketId: `T${index}`, total: 10.005, estado: index < 20 ? "pendiente" : "pagada", itemsSnapshot: [{}], createdAt, createdAtMs: Date.parse(createdAt) });
  }
  for (let index = 0; index < 15; index += 1) {
    // Payment i shares the moment of sale i.
    const createdAt = new Date(Date.UTC(2026, 0, 1, 10, index)).toISOString();
    payments.push({ id: `p${index}`, businessId: BUSINESS, clienteId: id, totalCobrado: 0.1 + 0.2, cashClosedKey: 0, createdAt, createdAtMs: Date.parse(createdAt) });
  }
  await db.runLocalWriteTransaction([STORES.fiadoSales, STORES.fiadoPayments], (tx) => {
    sales.forEach((sale) => tx.objectStore(STORES.fiadoSales).put(sale));
    payments.forEach((payment) => tx.objectStore(STORES.fiadoPayments).put(payment));
  });
  const pages = [];
  let offset = 0;
  while (offset !== null) {
    const answer = await fiado.getFiadoClientLedger({ clienteId: id, offset, pageSize: 20 });
    pages.push(answer.page);
    offset = answer.page.nextOffset;
    if (pages.length === 1) {
      assert.deepEqual(answer.events.slice(0, 3).map((event) => event.eventId), ["compra:s29", "compra:s28", "compra:s27"]);
      assert.deepEqual(answer.summary, { totalComprado: 300.3, totalCobrado: 4.5, deudaActual: 0, comprasCount: 30, pagosCount: 15, comprasPendientes: 20 });
      assert.equal(answer.client.idCliente, id);
    }
    if (pages.length === 3) {
      assert.deepEqual(answer.events.map((event) => event.eventId).slice(-3), ["pago:p1", "compra:s0", "pago:p0"]);
    }
  }
  assert.deepEqual(pages.map((page) => [page.offset, page.returned, page.nextOffset]), [[0, 20, 20], [20, 20, 40], [40, 5, null]]);
  for (const [asked, held] of [[100, 60], [1, 5], [0, 20], [undefined, 20], [7.9, 7]]) {
    assert.equal((await fiado.getFiadoClientLedger({ clienteId: id, pageSize: asked })).page.pageSize, held);
  }
  assert.deepEqual(await fiado.getFiadoClientLedger({ clienteId: "nadie" }), { ok: false, error: "Cliente FIADO no encontrado.", events: [] });
});

test("an emergency shift keeps its id and flag through an employee's credit sale and payment", async () => {
  const id = await newClient();
  await as(EMPLOYEE);
  assert.equal((await shifts.ensureEmployeeEmergencyOfflineShiftStart(EMPLOYEE)).ok, true);
  const before = shifts.getEmployeeOfflineShiftState(EMPLOYEE);
  assert.match(before.idTurno, /^OFFLINE-/);
  const sale = await customSale(id, "T-1", 100);
  assert.equal(sale.ok, true, sale.error);
  await fiado.registerFiadoPayment({ clienteId: id, aplicaciones: [{ fiadoSaleId: sale.fiadoSaleId, montoAplicado: 100 }], pagoEfectivo: 100, pagoVirtual: 0 });
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(EMPLOYEE), before);
  assert.equal(before.emergency, true);
});
