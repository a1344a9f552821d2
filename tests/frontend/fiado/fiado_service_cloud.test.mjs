// The credit service in a cloud session against the fake credit callables
// (fakes/firebase/fiado_backend.js): payloads sent, answers read into the shared views, the
// no-network and sign-in refusals before any call, failed calls mapped to their messages, and the
// employee's shift cache after accepted sales and payments.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { resetCloudDevice, signInToCloud } from "../helpers/cloud_session.mjs";
import { readAll } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeFiadoCloud } from "../fakes/firebase/fiado_backend.js";
import { interruptNextCall } from "../fakes/firebase/call_interruptions.js";
import { interruptionCases, withWarningsSilenced } from "../helpers/interrupted_calls.mjs";

let page;
let fiado;
let auth;
let shifts;
let db;
let server;

before(async () => {
  page = installNetworkPage();
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  // A cloud session exists only once the cloud SDK has loaded.
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

beforeEach(async () => {
  await resetCloudDevice(page, auth);
  server = installFakeFiadoCloud();
});

function signIn({ role = "empleador", uid = "o1" } = {}) {
  return signInToCloud(auth, { uid, role, displayName: role });
}

function lastCall(name) {
  const calls = fakeCloud.functions.calls(name);
  return calls[calls.length - 1]?.data;
}

const unitLine = { productId: "p1", barcode: "779001", name: "Yerba", saleType: "unidad", quantity: 2.7, price: 1500, providerCost: 900, subtotal: 3000, subtotalCost: 1800 };
const gramsLine = { productId: "q1", barcode: "779002", name: "Queso", saleType: "gramos", quantityGrams: 250, gramsPerUnit: 0, price: 8000, unitProviderCost: 5000, subtotal: 2000, subtotalCost: 1250, gananciaRealVenta: 750 };

test("clients: listed without incomplete rows, saved with the cloud's id, removed", async () => {
  signIn();
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana", deudaActual: 10.005 });
  server.seedClient("t1", { idCliente: "c2", nombre: "Beto", activo: false });
  server.seedClient("t1", { idCliente: "c3", nombre: "" });
  const listed = await fiado.listFiadoClients();
  assert.deepEqual(lastCall("getFiadoClients"), { includeInactive: false });
  assert.deepEqual(listed.clients.map((client) => [client.idCliente, client.nombre, client.activo]), [["c1", "Ana", true]]);
  assert.equal((await fiado.listFiadoClients({ includeInactive: true })).clients.length, 2);

  const saved = await fiado.saveFiadoClient({ nombre: "  Carla ", observaciones: " fiel ", limiteCredito: "" });
  assert.deepEqual(lastCall("upsertFiadoClient"), { idCliente: "", nombre: "Carla", observaciones: "fiel", activo: true, limiteCredito: 0 });
  assert.equal(saved.ok, true);
  assert.match(saved.idCliente, /^cli_/);
  assert.deepEqual(saved.client, { idCliente: saved.idCliente, nombre: "Carla", activo: true, observaciones: "fiel", limiteCredito: 0 });
  assert.deepEqual(await fiado.saveFiadoClient({ nombre: " " }), { ok: false, error: "El nombre del cliente FIADO es obligatorio." });
  assert.deepEqual(await fiado.saveFiadoClient({ nombre: "D", limiteCredito: -1 }), { ok: false, error: "El limite de credito debe ser un importe valido." });
  assert.deepEqual(await fiado.saveFiadoClient({ nombre: "D", limiteCredito: "1,500" }), { ok: false, error: "El limite de credito debe ser un importe valido." });
  await fiado.saveFiadoClient({ nombre: "Dario", limiteCredito: "2.300" });
  assert.equal(lastCall("upsertFiadoClient").limiteCredito, 2300, "a limit handed as text reads as typed money");

  assert.deepEqual(await fiado.deleteFiadoClient(saved.idCliente), { ok: true });
  assert.deepEqual(await fiado.deleteFiadoClient("c1"), { ok: false, error: "No puedes eliminar un cliente con deuda pendiente." });
  assert.deepEqual(await fiado.deleteFiadoClient(""), { ok: false, error: "Cliente FIADO invalido." });
});

test("a credit sale sends its lines, reads the answer and marks the employee's shift only when new", async () => {
  // The owner started her shift on this device; then she signed in.
  signIn();
  await shifts.markEmployeeShiftCacheActive({ tenantId: "t1", userId: "e1", role: "empleado" }, "TURNO-3", 1200);
  const session = signIn({ role: "empleado", uid: "e1" });
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  const request = {
    ticketId: "T-1",
    clienteId: "c1",
    clienteNombre: " Ana ",
    saleItems: [unitLine, gramsLine, { isCustom: true, name: "", customName: "Envio", price: 100.005, quantity: 0 }, { isCustom: true, name: "Nada", price: 0 }],
    createdAt: "2026-03-02T10:00:00.000Z",
  };
  const answer = await fiado.createFiadoSale(request);
  assert.equal(answer.ok, true, answer.error);
  const sent = lastCall("createFiadoSale");
  assert.deepEqual(
    sent.productos.map((line) => [line.tipoVenta, line.codigo, line.cantidad, line.cantidadGramos, line.gramosPorUnidad, line.precioCompraUnitario, line.subtotal, line.subtotalCosto, line.gananciaRealVenta]),
    [
      ["unidad", "779001", 2, 0, 0, 900, 3000, 1800, 1200],
      ["gramos", "779002", 0, 250, 1000, 5000, 2000, 1250, 750],
      // Fixed two-decimal rounding: 100.005 is stored just below and gives 100.
      ["custom", "CUSTOM", 1, 0, 0, 0, 100, 0, 100],
    ],
  );
  assert.equal(sent.productos[2].nombre, "Envio");
  assert.deepEqual([sent.ticketId, sent.clienteNombre, sent.createdAt], ["T-1", "Ana", "2026-03-02T10:00:00.000Z"]);
  assert.deepEqual(
    [answer.ticketId, answer.clienteNombreSnapshot, answer.total, answer.saldoPendiente, answer.estado, answer.itemsCount, answer.idempotent],
    ["T-1", "Ana", 5100, 5100, "pendiente", 4, false],
  );
  assert.deepEqual(shifts.getEmployeeOfflineShiftState(session), { active: true, emergency: false, inicioCaja: 1200, idTurno: "TURNO-3" });

  // Answered idempotent: the shift cache is not touched (here: ended meanwhile, stays ended).
  await shifts.markEmployeeShiftCacheInactive(session);
  const again = await fiado.createFiadoSale(request);
  assert.equal(again.idempotent, true);
  assert.equal(again.fiadoSaleId, answer.fiadoSaleId);
  assert.equal(shifts.getEmployeeOfflineShiftState(session).active, false);
  assert.equal(server.sales("t1").length, 1);
  // Nothing of a cloud sale is written locally.
  assert.deepEqual(await readAll(await db.openDatabase(), "fiadoSales"), []);
});

test("argument, network and sign-in refusals come before any call, in that order", async () => {
  const calls = () => fakeCloud.calls().filter((call) => call.kind === "callable").length;
  assert.deepEqual(await fiado.createFiadoSale({ ticketId: "T", clienteId: "c", saleItems: [unitLine] }), {
    ok: false,
    error: "Sesion expirada. Inicia sesion nuevamente.",
    requiresLogin: true,
  });
  assert.deepEqual(await fiado.listFiadoClients(), { ok: false, error: "Sesion expirada. Inicia sesion nuevamente.", requiresLogin: true, clients: [] });
  signIn();
  const refusals = [
    [() => fiado.createFiadoSale({ ticketId: "", clienteId: "c", saleItems: [unitLine] }), "No se pudo generar ticketId para FIADO."],
    [() => fiado.createFiadoSale({ ticketId: "T", clienteId: " ", saleItems: [unitLine] }), "Debes seleccionar un cliente FIADO."],
    [() => fiado.createFiadoSale({ ticketId: "T", clienteId: "c", saleItems: [] }), "No hay items para registrar en FIADO."],
    [() => fiado.createFiadoSale({ ticketId: "T", clienteId: "c", saleItems: [{ isCustom: true, price: 0 }] }), "Los items de FIADO no son validos."],
    [() => fiado.registerFiadoPayment({ clienteId: "", aplicaciones: [{ id: "s", monto: 1 }] }), "Debes seleccionar un cliente FIADO."],
    [() => fiado.registerFiadoPayment({ clienteId: "c", aplicaciones: [] }), "Selecciona al menos una venta FIADO para cobrar."],
  ];
  for (const [call, error] of refusals) {
    assert.deepEqual(await call(), { ok: false, error });
  }
  assert.deepEqual(await fiado.getOpenFiadoByClient(""), { ok: false, error: "Debes seleccionar un cliente FIADO.", sales: [] });
  assert.deepEqual(await fiado.getFiadoClientLedger({ clienteId: "" }), { ok: false, error: "Debes seleccionar un cliente FIADO.", events: [] });

  page.setPageOnline(false);
  const offline = [
    [() => fiado.listFiadoClients(), "Necesitas conexion para cargar clientes FIADO.", { clients: [] }],
    [() => fiado.saveFiadoClient({ nombre: "Ana" }), "Necesitas conexion para guardar clientes FIADO.", {}],
    [() => fiado.deleteFiadoClient("c1"), "Necesitas conexion para eliminar clientes FIADO.", {}],
    [() => fiado.createFiadoSale({ ticketId: "T", clienteId: "c", saleItems: [unitLine] }), "Necesitas conexion para registrar venta FIADO.", {}],
    [() => fiado.getOpenFiadoByClient("c1"), "Necesitas conexion para consultar deudas FIADO.", { sales: [] }],
    [() => fiado.getFiadoClientLedger({ clienteId: "c1" }), "Necesitas conexion para consultar el detalle FIADO.", { events: [] }],
    [() => fiado.registerFiadoPayment({ clienteId: "c", aplicaciones: [{ id: "s", monto: 1 }] }), "Necesitas conexion para registrar cobro FIADO.", {}],
  ];
  for (const [call, error, lists] of offline) {
    assert.deepEqual(await call(), { ok: false, error, ...lists });
  }
  // The cash screen's list answers empty instead.
  assert.deepEqual(await fiado.getOpenFiadoSales(), { ok: true, sales: [] });
  assert.equal(calls(), 0);

  page.setPageOnline(true);
  fakeCloud.auth.signOutEverywhere();
  assert.deepEqual(await fiado.getOpenFiadoByClient("c1"), { ok: false, error: "Sesion invalida para FIADO.", requiresLogin: true, sales: [] });
  assert.equal(calls(), 0);
});

test("failed calls: the cloud's message, else by code, else the fallback; out of reach is the no-network message; no answer is an unknown outcome", async () => {
  signIn();
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  const cases = [
    [{ code: "failed-precondition", message: "El cliente supera su limite de credito." }, "El cliente supera su limite de credito."],
    [{ code: "permission-denied" }, "No tienes permisos para operar FIADO."],
    [{ code: "unauthenticated" }, "Sesion invalida. Inicia sesion nuevamente."],
    [{ code: "failed-precondition" }, "No se pudo completar la operacion FIADO por estado invalido."],
    [{ code: "invalid-argument" }, "Datos invalidos para FIADO."],
    // A bare "internal" is how the SDK tells a connection lost in mid-call: the cloud may hold it.
    [{ code: "internal" }, fiado.FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true }],
    [{ code: "internal", message: "Base ocupada" }, "Base ocupada"],
    // A definite refusal whose text speaks of the network is still the cloud's answer.
    [{ code: "permission-denied", message: "Sin permiso desde esta network" }, "Sin permiso desde esta network"],
    [{ code: "unavailable" }, "Necesitas conexion para registrar cobro FIADO."],
    [{ code: "deadline-exceeded", message: "deadline-exceeded" }, fiado.FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE, { outcomeUnknown: true }],
  ];
  await withWarningsSilenced(async () => {
    for (const [spec, error, extra = {}] of cases) {
      // Each row alone: no earlier payment left waiting for a lookup.
      localStorage.clear();
      server.failNext("registerFiadoPayment", spec);
      const answer = await fiado.registerFiadoPayment({ clienteId: "c1", aplicaciones: [{ id: "s1", monto: 5 }], tipoPago: "efectivo", pagoEfectivo: 5, pagoVirtual: 0 });
      assert.deepEqual(answer, { ok: false, error, ...extra }, JSON.stringify(spec));
    }
    server.failNext("getOpenFiadoSales", { code: "unavailable" });
    assert.deepEqual(await fiado.getOpenFiadoSales(), { ok: false, error: "No se pudieron cargar ventas FIADO.", sales: [] });
    server.failNext("getFiadoClients", { code: "internal" });
    assert.deepEqual(await fiado.listFiadoClients(), { ok: false, error: "No se pudieron cargar clientes FIADO.", clients: [] });
  });
});

test("open sales, payments and the ledger read into the shared views", async () => {
  const session = signIn({ role: "empleado", uid: "e1" });
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  const first = await fiado.createFiadoSale({ ticketId: "T-1", clienteId: "c1", saleItems: [unitLine], createdAt: "2026-03-02T10:00:00.000Z" });
  const second = await fiado.createFiadoSale({ ticketId: "T-2", clienteId: "c1", saleItems: [gramsLine], createdAt: "2026-03-02T10:05:00.000Z" });
  const open = await fiado.getOpenFiadoByClient("c1");
  assert.deepEqual(open.sales.map((sale) => [sale.fiadoSaleId, sale.itemsCount, sale.saldoPendiente]), [[first.fiadoSaleId, 2, 3000], [second.fiadoSaleId, 1, 2000]]);

  const payment = await fiado.registerFiadoPayment({
    clienteId: "c1",
    aplicaciones: [{ fiadoSaleId: first.fiadoSaleId, montoAplicado: "3000" }, { id: second.fiadoSaleId, monto: 500.5 }],
    tipoPago: "Mixto",
    pagoEfectivo: "3000",
    pagoVirtual: 500.5,
    observaciones: "  al dia ",
  });
  assert.deepEqual(lastCall("registerFiadoPayment"), {
    clienteId: "c1",
    aplicaciones: [{ fiadoSaleId: first.fiadoSaleId, montoAplicado: 3000 }, { fiadoSaleId: second.fiadoSaleId, montoAplicado: 500.5 }],
    tipoPago: "mixto",
    pagoEfectivo: 3000,
    pagoVirtual: 500.5,
    observaciones: "al dia",
  });
  assert.equal(payment.ok, true, payment.error);
  assert.deepEqual([payment.tipoPago, payment.totalCobrado, payment.aplicaciones.length], ["mixto", 3500.5, 2]);
  // An employee's accepted cloud payment marks the shift.
  assert.equal(shifts.getEmployeeOfflineShiftState(session).active, true);
  assert.deepEqual((await fiado.getOpenFiadoByClient("c1")).sales.map((sale) => sale.estado), ["parcial"]);

  const rows = await fiado.getOpenFiadoSales({ scope: "all" });
  assert.deepEqual(lastCall("getOpenFiadoSales"), { scope: "mine" });
  assert.deepEqual(
    rows.sales.map((row) => [row.id, row.userId, row.tipoPago, row.recordType, row.isFiado, row.synced, row.profit]),
    [[second.fiadoSaleId, "e1", "fiado", "fiado", true, true, 750]],
  );
  await fiado.getOpenFiadoSales({ scope: " OTHERS ", sessionRole: "EMPLEADOR" });
  assert.deepEqual(lastCall("getOpenFiadoSales"), { scope: "others" });
  await fiado.getOpenFiadoSales({ scope: "", sessionRole: "empleador" });
  assert.deepEqual(lastCall("getOpenFiadoSales"), { scope: "all" });

  const ledger = await fiado.getFiadoClientLedger({ clienteId: "c1", offset: -3, pageSize: 100 });
  assert.deepEqual(lastCall("getFiadoClientLedger"), { clienteId: "c1", offset: 0, pageSize: 60 });
  assert.equal(ledger.client.idCliente, "c1");
  assert.deepEqual(ledger.summary, { totalComprado: 5000, totalCobrado: 3500.5, deudaActual: 1499.5, comprasCount: 2, pagosCount: 1, comprasPendientes: 1 });
  assert.deepEqual(ledger.events.map((event) => event.kind), ["pago", "compra", "compra"]);
  assert.equal(ledger.events[0].pago.tipoPago, "mixto");
  assert.equal(ledger.events[1].compra.ticketId, "T-2");
  assert.deepEqual(ledger.page, { offset: 0, pageSize: 60, returned: 3, totalEvents: 3, nextOffset: null });
});

test("ledger pages from the cloud: an absent, null or non-number next offset means no further page", async () => {
  signIn();
  const answers = [
    [{ offset: 20, pageSize: 20, returned: 20, totalEvents: 45, nextOffset: 40.7 }, { offset: 20, pageSize: 20, returned: 20, totalEvents: 45, nextOffset: 40 }],
    [{ nextOffset: null }, { offset: 0, pageSize: 1, returned: 1, totalEvents: 0, nextOffset: null }],
    [{ nextOffset: "40" }, { offset: 0, pageSize: 1, returned: 1, totalEvents: 0, nextOffset: null }],
    [undefined, { offset: 0, pageSize: 1, returned: 1, totalEvents: 0, nextOffset: null }],
  ];
  for (const [page, expected] of answers) {
    fakeCloud.functions.onCall("getFiadoClientLedger", {
      client: { nombre: "Ana", deudaActual: "12.5" },
      page,
      events: [{ eventId: "pago:x", kind: "pago", createdAt: "2026-03-02T10:00:00Z", pago: { cobroId: "x", tipoPago: "", totalCostoAplicado: 3, itemsCountAplicado: -2 } }],
    });
    const answer = await fiado.getFiadoClientLedger({ clienteId: "c9" });
    assert.deepEqual(answer.page, expected);
    assert.equal(answer.client.idCliente, "c9");
    assert.equal(answer.client.deudaActual, 12.5);
    assert.deepEqual([answer.events[0].pago.tipoPago, answer.events[0].pago.totalCostAplicado, answer.events[0].pago.itemsCountAplicado], ["efectivo", 3, 0]);
  }
});

// Another page of the same device: its own copy of the credit service over the same storage.
let pageSerial = 0;
async function anotherPage() {
  pageSerial += 1;
  return import(`../../../frontend/js/fiado/fiado.js?page=${pageSerial}`);
}

// The device's marks of payments without an answer, sent the given minutes earlier.
function ageUnsettledPayments(minutes) {
  for (const key of Object.keys(localStorage)) {
    if (key.startsWith("kestrova_fiado_payment_unsettled_")) {
      const mark = JSON.parse(localStorage.getItem(key));
      mark.startedAt -= minutes * 60000;
      localStorage.setItem(key, JSON.stringify(mark));
    }
  }
}

function unsettledPaymentMarks() {
  return Object.keys(localStorage).filter((key) => key.startsWith("kestrova_fiado_payment_unsettled_"));
}

const yerba = (total) => ({ productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, price: total, providerCost: 0, subtotal: total, subtotalCost: 0 });

async function owingClient(clienteId, total) {
  server.seedClient("t1", { idCliente: clienteId, nombre: clienteId });
  const sale = await fiado.createFiadoSale({ ticketId: `T-${clienteId}`, clienteId, saleItems: [yerba(total)] });
  assert.equal(sale.ok, true, sale.error);
  return sale.fiadoSaleId;
}

// A payment of `amount` on one sale, decided on the balance the person saw.
function payOn(service, clienteId, fiadoSaleId, amount, seen) {
  return service.registerFiadoPayment({
    clienteId,
    aplicaciones: [{ fiadoSaleId, montoAplicado: amount }],
    tipoPago: "efectivo",
    pagoEfectivo: amount,
    pagoVirtual: 0,
    seenBalances: { [fiadoSaleId]: seen },
  });
}

const debtOf = (clienteId) => server.clients("t1").find((client) => client.idCliente === clienteId).deudaActual;
const paymentsOf = (clienteId) => server.payments("t1").filter((payment) => payment.clienteId === clienteId);

test("a payment whose answer never came: told as it is, settled by the client's payments, never paid twice from this page, after a reload or from another", async () => {
  signIn();
  await withWarningsSilenced(async () => {
    for (const [how, next] of interruptionCases()) {
      const name = `${how}, ${next}`;
      localStorage.clear();
      const clienteId = `c-${how}-${next.replace(" ", "-")}`;
      const saleId = await owingClient(clienteId, 100);
      const cut = interruptNextCall("registerFiadoPayment", how);
      const first = payOn(fiado, clienteId, saleId, 40, 100);
      await cut.arrived;
      const other = next === "again" ? fiado : await anotherPage();
      let firstAnswer = null;
      if (how === "held") {
        // Pressed while the first is still on its way: nothing is sent, and it says why.
        const meanwhile = await payOn(other, clienteId, saleId, 40, 100);
        assert.deepEqual(meanwhile, { ok: false, error: fiado.fiadoPaymentInFlightMessage(40), outcomeUnknown: true }, name);
        // A reload leaves no page to hear the answer: its mark stays as it was.
        const left = next === "reload" ? Object.fromEntries(unsettledPaymentMarks().map((key) => [key, localStorage.getItem(key)])) : {};
        cut.release();
        firstAnswer = await first;
        Object.entries(left).forEach(([key, value]) => localStorage.setItem(key, value));
      } else {
        firstAnswer = await first;
      }
      if (how === "never_sent") {
        assert.deepEqual(firstAnswer, { ok: false, error: fiado.FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE, outcomeUnknown: true }, name);
        // Not in the cloud yet, but it may still land: pressing again sends nothing.
        assert.deepEqual(await payOn(other, clienteId, saleId, 40, 100), { ok: false, error: fiado.fiadoPaymentInFlightMessage(40), outcomeUnknown: true }, name);
        assert.equal(paymentsOf(clienteId).length, 0, name);
        // Once it can no longer land, not found is not recorded: the press is sent.
        ageUnsettledPayments(10);
        const paid = await payOn(other, clienteId, saleId, 40, 100);
        assert.deepEqual([paid.ok, paid.totalCobrado], [true, 40], name);
      } else {
        // The answer was lost after the cloud took it (or it came late): asked at once, it is done.
        assert.deepEqual([firstAnswer.ok, firstAnswer.totalCobrado, firstAnswer.cobroId], [true, 40, paymentsOf(clienteId)[0]?.cobroId], name);
        const again = await payOn(other, clienteId, saleId, 40, 100);
        assert.equal(again.ok, false, name);
        assert.equal(
          again.error,
          next === "reload" && how === "held" ? fiado.fiadoPaymentAlreadyRecordedMessage(40) : fiado.FIADO_BALANCES_CHANGED_MESSAGE,
          name,
        );
      }
      assert.equal(paymentsOf(clienteId).length, 1, name);
      assert.equal(debtOf(clienteId), 60, name);
      assert.deepEqual(unsettledPaymentMarks(), [], `${name}: settled marks go`);
      // A later payment decided on what the cloud now holds is a payment of its own.
      const later = await payOn(other, clienteId, saleId, 60, 60);
      assert.deepEqual([later.ok, later.totalCobrado], [true, 60], name);
      assert.equal(debtOf(clienteId), 0, name);
    }
  });
});

test("the later genuine payment of the same amount is sent: an earlier unsettled one is settled by evidence, not by its shape", async () => {
  signIn();
  await withWarningsSilenced(async () => {
    const saleId = await owingClient("ana", 100);
    // The answer is lost and the cloud cannot be asked at once: the outcome stays unknown.
    interruptNextCall("registerFiadoPayment", "lost");
    server.failNext("getFiadoClientLedger", { code: "unavailable" });
    const lost = await payOn(fiado, "ana", saleId, 50, 100);
    // The ledger's failure is taken before the payment: nothing was sent.
    assert.deepEqual(lost, { ok: false, error: "Necesitas conexion para registrar cobro FIADO." });
    interruptNextCall("registerFiadoPayment", "lost");
    fakeCloud.functions.onCall("getFiadoClientLedger", (() => {
      let calls = 0;
      return (data, context) => {
        calls += 1;
        if (calls === 2) throw { code: "unavailable" };
        return server.handle("getFiadoClientLedger", data, context);
      };
    })());
    const unknown = await payOn(fiado, "ana", saleId, 50, 100);
    assert.deepEqual(unknown, { ok: false, error: fiado.FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE, outcomeUnknown: true });
    installFakeFiadoCloud({ server });
    // Another day: Ana pays the remaining $50. The earlier one is found recorded and said so.
    ageUnsettledPayments(24 * 60);
    const later = await anotherPage();
    assert.deepEqual(await later.checkUnsettledFiadoPayment("ana"), { outcome: "recorded", amount: 50, message: "El cobro FIADO anterior de $50.00 de este cliente quedo registrado." });
    const paid = await payOn(later, "ana", saleId, 50, 50);
    assert.deepEqual([paid.ok, paid.totalCobrado], [true, 50]);
    assert.equal(paymentsOf("ana").length, 2);
    assert.equal(debtOf("ana"), 0);
  });
});

test("a third party's payment while one is in flight: the in-flight one is still found, and a press on the old balances pays nothing", async () => {
  signIn();
  await withWarningsSilenced(async () => {
    for (const next of ["reload", "second page"]) {
      localStorage.clear();
      const clienteId = `tp-${next.replace(" ", "-")}`;
      const saleId = await owingClient(clienteId, 100);
      const held = interruptNextCall("registerFiadoPayment", "held");
      const first = payOn(fiado, clienteId, saleId, 40, 100);
      await held.arrived;
      const other = await anotherPage();
      assert.equal((await payOn(other, clienteId, saleId, 40, 100)).error, fiado.fiadoPaymentInFlightMessage(40), next);
      const left = next === "reload" ? Object.fromEntries(unsettledPaymentMarks().map((key) => [key, localStorage.getItem(key)])) : {};
      held.release();
      await first;
      Object.entries(left).forEach(([key, value]) => localStorage.setItem(key, value));
      // The owner takes $10 on another device.
      server.handle("registerFiadoPayment", { clienteId, aplicaciones: [{ fiadoSaleId: saleId, montoAplicado: 10 }], tipoPago: "efectivo", pagoEfectivo: 10, pagoVirtual: 0 }, { uid: "o2", claims: { tenantId: "t1" } });
      for (let press = 0; press < 2; press += 1) {
        const again = await payOn(other, clienteId, saleId, 40, 100);
        assert.equal(again.ok, false, `${next}, press ${press}`);
      }
      assert.equal(paymentsOf(clienteId).length, 2, next);
      assert.equal(debtOf(clienteId), 50, next);
    }
  });
});
