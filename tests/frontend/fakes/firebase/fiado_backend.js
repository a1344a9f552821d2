// FAKE credit-customer callables of the cloud back end: getFiadoClients, upsertFiadoClient,
// deleteFiadoClient, createFiadoSale (idempotent by tenant and ticket, credit limit kept),
// getOpenFiadoByClient, getOpenFiadoSales, getFiadoClientLedger, registerFiadoPayment. Clients,
// sales and payments live in this fake's own tables, per tenant of the caller's claims. Stock is
// not kept here. Plain browser-compatible ES module.
//
//   import { installFakeFiadoCloud } from ".../fakes/firebase/fiado_backend.js";
//   const server = installFakeFiadoCloud();            (after fakeCloud.reset())
//   server.seedClient("t1", { idCliente: "c1", nombre: "Ana", limiteCredito: 0 });
//   server.failNext("createFiadoSale", { code: "unavailable" });
//   server.loseAnswer("registerFiadoPayment", { code: "deadline-exceeded" });   (carried out, then
//   fails as an answer lost on the way back does)
//   server.clients("t1"); server.sales("t1"); server.payments("t1");

import { fakeCloud } from "./backend.js";
import { cents, copy, refuse, text } from "./fake_values.js";

const OPEN_STATES = new Set(["pendiente", "parcial"]);

export function createFakeFiadoServer() {
  const clients = new Map(); // tenant::idCliente -> client
  const sales = new Map(); // tenant::fiadoSaleId -> sale
  const payments = new Map(); // tenant::cobroId -> payment
  const failures = new Map(); // callable -> [spec]
  const lostAnswers = new Map(); // callable -> [spec]
  let serial = 0;
  let clock = 0;

  const key = (tenantId, id) => `${tenantId}::${id}`;
  // Later than every time before it, and never behind the clock the page sends its times by.
  const nextIso = () => new Date((clock = Math.max(clock + 1000, Date.now()))).toISOString();
  const rowsOf = (table, tenantId) => [...table.entries()].filter(([k]) => k.startsWith(`${tenantId}::`)).map(([, row]) => row);

  function tenantOf(context) {
    if (!context?.uid) {
      refuse("unauthenticated", "");
    }
    const tenantId = text(context?.claims?.tenantId);
    if (!tenantId) {
      refuse("permission-denied", "");
    }
    return tenantId;
  }

  function clientOf(tenantId, id) {
    const client = clients.get(key(tenantId, text(id)));
    if (!client) {
      refuse("not-found", "Cliente FIADO no encontrado.");
    }
    return client;
  }

  const handlers = {
    getFiadoClients(data, context) {
      const tenantId = tenantOf(context);
      const all = rowsOf(clients, tenantId).sort((a, b) => a.nombre.localeCompare(b.nombre));
      return { clientes: copy(data?.includeInactive === true ? all : all.filter((client) => client.activo !== false)) };
    },
    upsertFiadoClient(data, context) {
      const tenantId = tenantOf(context);
      const nombre = text(data?.nombre);
      if (!nombre) {
        refuse("invalid-argument", "");
      }
      const id = text(data?.idCliente) || `cli_${(serial += 1)}`;
      const existing = clients.get(key(tenantId, id));
      const client = {
        ...(existing ?? { deudaActual: 0, createdAt: nextIso() }),
        idCliente: id,
        nombre,
        observaciones: text(data?.observaciones),
        activo: data?.activo !== false,
        limiteCredito: Number(data?.limiteCredito) || 0,
        updatedAt: nextIso(),
      };
      clients.set(key(tenantId, id), client);
      return { idCliente: id, cliente: copy(client) };
    },
    deleteFiadoClient(data, context) {
      const tenantId = tenantOf(context);
      const client = clientOf(tenantId, data?.idCliente);
      if (cents(client.deudaActual) > 0) {
        refuse("failed-precondition", "No puedes eliminar un cliente con deuda pendiente.");
      }
      client.activo = false;
      return { ok: true };
    },
    createFiadoSale(data, context) {
      const tenantId = tenantOf(context);
      const ticketId = text(data?.ticketId);
      const held = rowsOf(sales, tenantId).find((sale) => sale.ticketId === ticketId);
      if (held) {
        return { ...copy(held), idempotent: true };
      }
      const client = clientOf(tenantId, data?.clienteId);
      const lines = Array.isArray(data?.productos) ? data.productos : [];
      const totalCents = lines.reduce((sum, line) => sum + cents(line.subtotal), 0);
      const costCents = lines.reduce((sum, line) => sum + cents(line.subtotalCosto), 0);
      if (totalCents <= 0) {
        refuse("invalid-argument", "");
      }
      const nextDebt = cents(client.deudaActual) + totalCents;
      if (cents(client.limiteCredito) > 0 && nextDebt > cents(client.limiteCredito)) {
        refuse("failed-precondition", "El cliente supera su limite de credito.");
      }
      client.deudaActual = nextDebt / 100;
      const fiadoSaleId = `fiado_${(serial += 1)}`;
      const sale = {
        fiadoSaleId,
        ticketId,
        clienteId: client.idCliente,
        clienteNombreSnapshot: client.nombre,
        usuarioUidVenta: context.uid,
        usuarioNombreVenta: text(context.claims?.name) || context.uid,
        itemsSnapshot: copy(lines),
        itemsCount: lines.reduce((sum, line) => sum + (line.tipoVenta === "gramos" ? 1 : Number(line.cantidad) || 0), 0),
        total: totalCents / 100,
        totalCost: costCents / 100,
        gananciaReal: (totalCents - costCents) / 100,
        saldoPendiente: totalCents / 100,
        estado: "pendiente",
        createdAt: text(data?.createdAt) || nextIso(),
        updatedAt: nextIso(),
      };
      sales.set(key(tenantId, fiadoSaleId), sale);
      return { ...copy(sale), idempotent: false };
    },
    getOpenFiadoByClient(data, context) {
      const tenantId = tenantOf(context);
      const clientId = text(data?.clienteId);
      return { ventasFiado: copy(rowsOf(sales, tenantId).filter((sale) => sale.clienteId === clientId && OPEN_STATES.has(sale.estado))) };
    },
    getOpenFiadoSales(data, context) {
      const tenantId = tenantOf(context);
      const open = rowsOf(sales, tenantId).filter((sale) => OPEN_STATES.has(sale.estado));
      return { sales: copy(text(data?.scope) === "mine" ? open.filter((sale) => sale.usuarioUidVenta === context.uid) : open) };
    },
    getFiadoClientLedger(data, context) {
      const tenantId = tenantOf(context);
      const client = clientOf(tenantId, data?.clienteId);
      const own = rowsOf(sales, tenantId).filter((sale) => sale.clienteId === client.idCliente);
      const paid = rowsOf(payments, tenantId).filter((payment) => payment.clienteId === client.idCliente);
      const events = [
        ...own.map((sale) => ({ eventId: `compra:${sale.fiadoSaleId}`, kind: "compra", createdAt: sale.createdAt, compra: sale })),
        ...paid.map((payment) => ({ eventId: `pago:${payment.cobroId}`, kind: "pago", createdAt: payment.createdAt, pago: payment })),
      ].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt));
      const offset = Number(data?.offset) || 0;
      const pageSize = Number(data?.pageSize) || 20;
      const page = events.slice(offset, offset + pageSize);
      return {
        client: { ...copy(client), idCliente: undefined },
        summary: {
          totalComprado: own.reduce((sum, sale) => sum + cents(sale.total), 0) / 100,
          totalCobrado: paid.reduce((sum, payment) => sum + cents(payment.totalCobrado), 0) / 100,
          deudaActual: client.deudaActual,
          comprasCount: own.length,
          pagosCount: paid.length,
          comprasPendientes: own.filter((sale) => OPEN_STATES.has(sale.estado)).length,
        },
        page: { offset, pageSize, returned: page.length, totalEvents: events.length, nextOffset: offset + page.length < events.length ? offset + page.length : null },
        events: copy(page),
      };
    },
    registerFiadoPayment(data, context) {
      const tenantId = tenantOf(context);
      const client = clientOf(tenantId, data?.clienteId);
      const requested = Array.isArray(data?.aplicaciones) ? data.aplicaciones : [];
      const targets = requested.map((application) => {
        const sale = sales.get(key(tenantId, text(application.fiadoSaleId)));
        if (!sale || sale.clienteId !== client.idCliente || !OPEN_STATES.has(sale.estado)) {
          refuse("failed-precondition", "");
        }
        if (cents(application.montoAplicado) <= 0 || cents(application.montoAplicado) > cents(sale.saldoPendiente)) {
          refuse("invalid-argument", "");
        }
        return { sale, amount: cents(application.montoAplicado) };
      });
      const totalCents = targets.reduce((sum, target) => sum + target.amount, 0);
      if (totalCents <= 0 || cents(data?.pagoEfectivo) + cents(data?.pagoVirtual) !== totalCents) {
        refuse("invalid-argument", "");
      }
      const createdAt = nextIso();
      const aplicaciones = targets.map(({ sale, amount }) => {
        const before = cents(sale.saldoPendiente);
        sale.saldoPendiente = (before - amount) / 100;
        sale.estado = before - amount <= 0 ? "pagada" : "parcial";
        return { fiadoSaleId: sale.fiadoSaleId, montoAplicado: amount / 100, saldoPendienteAntes: before / 100, saldoPendienteDespues: sale.saldoPendiente, estadoResultante: sale.estado };
      });
      client.deudaActual = Math.max(0, cents(client.deudaActual) - totalCents) / 100;
      const cobroId = `cobro_${(serial += 1)}`;
      const payment = {
        cobroId,
        cashSaleId: `VFIADO-COBRO-${Date.parse(createdAt)}`,
        clienteId: client.idCliente,
        clienteNombreSnapshot: client.nombre,
        usuarioUidCobro: context.uid,
        usuarioNombreCobro: context.uid,
        tipoPago: text(data?.tipoPago) || "efectivo",
        pagoEfectivo: cents(data?.pagoEfectivo) / 100,
        pagoVirtual: cents(data?.pagoVirtual) / 100,
        totalCobrado: totalCents / 100,
        observaciones: text(data?.observaciones),
        aplicaciones,
        productos: [],
        createdAt,
      };
      payments.set(key(tenantId, cobroId), payment);
      return copy(payment);
    },
  };

  return {
    names: Object.keys(handlers),
    handle(name, data, context) {
      const queued = failures.get(name);
      if (queued?.length) {
        throw queued.shift();
      }
      const answer = handlers[name](data, context);
      const lost = lostAnswers.get(name);
      if (lost?.length) {
        throw lost.shift();
      }
      return answer;
    },
    failNext(name, spec) {
      failures.set(name, [...(failures.get(name) ?? []), spec]);
    },
    loseAnswer(name, spec) {
      lostAnswers.set(name, [...(lostAnswers.get(name) ?? []), spec]);
    },
    seedClient(tenantId, fields) {
      const client = { activo: true, observaciones: "", limiteCredito: 0, deudaActual: 0, createdAt: nextIso(), updatedAt: nextIso(), ...copy(fields) };
      clients.set(key(tenantId, client.idCliente), client);
      return copy(client);
    },
    clients: (tenantId) => copy(rowsOf(clients, tenantId)),
    sales: (tenantId) => copy(rowsOf(sales, tenantId)),
    payments: (tenantId) => copy(rowsOf(payments, tenantId)),
  };
}

export function installFakeFiadoCloud({ server = createFakeFiadoServer() } = {}) {
  for (const name of server.names) {
    fakeCloud.functions.onCall(name, (data, context) => server.handle(name, data, context));
  }
  return server;
}
