// FAKE sale callables of the cloud back end: createSale (idempotent by idVenta), syncSales
// (accepts a sale once), createCustomSale and syncCustomSales (idempotent by tenant and ticket),
// registerSalesAuditEvent. Stock lives in this fake's own product table, seeded by the test.
// Plain browser-compatible ES module.
//
//   import { createFakeSalesServer, installFakeSalesCloud } from ".../fakes/firebase/sales_backend.js";
//   const server = installFakeSalesCloud();            (after fakeCloud.reset(); answers in this page)
//   server.seed("t1", { codigo: "0001", nombre: "Yerba", stock: 10, precioVenta: 100, precioCompra: 60 });
//   server.failNext("createSale", { code: "unavailable" });       (the next call fails so)
//   server.failAfterRecording("createSale", { code: "deadline-exceeded" });   (recorded, answer lost)
//   const held = server.holdAfterRecording("syncSales");   (recorded; the answer waits until
//   held.release(), or held.lose({ code: "deadline-exceeded" }) fails it as a lost answer does;
//   held.recorded resolves once the call is recorded)
//   server.scriptCustomResult("ticket_1", { ok: false, code: "internal", error: "..." });
//   server.sales("t1"); server.customSales("t1"); server.product("t1", "0001");
//   createFakeSalesServer({ resolvePromotion: (tenantId, promoId) => promotion })   (promociones
//   of createSale applied: the promotion as the fake promotion server lists it)
//
// The server can also live outside the page (a browser test keeps it in node, so it survives
// page reloads): createFakeSalesServer() holds the state and handle(name, data, context) answers;
// installFakeSalesCloud({ forward }) makes the page's callables call forward(name, data, context).

import { fakeCloud } from "./backend.js";
import { cents, copy, refuse, text } from "./fake_values.js";

const CAPTURE_FIELDS = [
  "paymentCaptureVersion",
  "efectivoRecibidoCentavos",
  "efectivoAplicadoCentavos",
  "virtualAplicadoCentavos",
  "vueltoEntregadoCentavos",
  "totalTicketCentavos",
];

function money(value) {
  return Number(Number(value || 0).toFixed(2));
}

export function createFakeSalesServer({ resolvePromotion = null } = {}) {
  const products = new Map(); // tenant::code -> product
  const sales = new Map(); // idVenta -> { tenantId, answer, source }
  const customSales = new Map(); // tenant::ticket -> record
  const audits = [];
  const failures = new Map(); // callable -> [{ spec, afterRecording }]
  const customResults = new Map(); // ticketId -> scripted result
  const holds = new Map(); // callable -> [{ gate, recorded }]
  let customSerial = 0;

  const key = (tenantId, code) => `${tenantId}::${code}`;

  function takeFailure(name, afterRecording) {
    const queue = failures.get(name) ?? [];
    const index = queue.findIndex((entry) => entry.afterRecording === afterRecording);
    if (index < 0) {
      return null;
    }
    const [entry] = queue.splice(index, 1);
    return entry.spec;
  }

  // A recorded call whose answer waits for the test (a slow network after the commit).
  function answerAfterHold(name, answer) {
    const queue = holds.get(name) ?? [];
    const hold = queue.shift();
    if (!hold) {
      return answer;
    }
    hold.markRecorded();
    return hold.gate.then(({ lost }) => {
      if (lost) throw lost;
      return answer;
    });
  }

  function tenantOf(data, context) {
    if (!context?.uid) {
      refuse("unauthenticated");
    }
    const tenantId = text(context?.claims?.tenantId) || text(data?.tenantId);
    if (!tenantId) {
      refuse("permission-denied");
    }
    return tenantId;
  }

  function productEntry(product) {
    return {
      codigo: product.codigo,
      stock: product.stock,
      gramsPending: product.gramsPending,
      nombre: product.nombre,
      tipoVenta: product.tipoVenta,
      gramosPorUnidad: product.gramosPorUnidad,
      precioUnitario: product.precioVenta,
      precioListaUnitario: product.precioVenta,
      precioCompraUnitario: product.precioCompra,
      syncVersion: product.syncVersion,
    };
  }

  // Lowers stock for one sold product; `strict` refuses what the stock cannot cover.
  function take(product, item, strict) {
    if (product.tipoVenta === "gramos" || text(item.tipoVenta) === "gramos") {
      const perUnit = Math.max(1, Math.trunc(Number(item.gramosPorUnidad || product.gramosPorUnidad || 1000)));
      const total = product.gramsPending + Number(item.cantidadGramos || 0);
      const units = Math.trunc(total / perUnit);
      if (strict && units > product.stock) refuse("failed-precondition", `Stock insuficiente para ${product.nombre}.`);
      product.stock -= units;
      product.gramsPending = total % perUnit;
      return { amount: (product.precioVenta * Number(item.cantidadGramos || 0)) / 1000, cost: (product.precioCompra * Number(item.cantidadGramos || 0)) / 1000 };
    }
    const units = Number(item.cantidad || 0);
    if (strict && units > product.stock) refuse("failed-precondition", `Stock insuficiente para ${product.nombre}.`);
    product.stock -= units;
    return { amount: product.precioVenta * units, cost: product.precioCompra * units };
  }

  function createSale(data, context) {
    const tenantId = tenantOf(data, context);
    const failure = takeFailure("createSale", false);
    if (failure) throw failure;
    const idVenta = text(data?.idVenta);
    if (!idVenta) refuse("invalid-argument", "idVenta requerido.");
    const held = sales.get(idVenta);
    if (held) {
      return copy(held.answer);
    }
    const items = Array.isArray(data?.productos) ? data.productos : [];
    // Work on copies and change the table only once everything checks, as one cloud
    // transaction would.
    const staged = new Map();
    let listCents = 0;
    let costCents = 0;
    for (const item of items) {
      const product = products.get(key(tenantId, text(item.codigo)));
      if (!product) refuse("failed-precondition", `Producto inexistente: ${text(item.codigo)}.`);
      const working = staged.get(product.codigo) ?? copy(product);
      const { amount, cost } = take(working, item, true);
      staged.set(product.codigo, working);
      listCents += cents(amount);
      costCents += cents(cost);
    }
    // Promotions sold: each at its promotion price, its components taken from stock.
    const promotionSnapshot = [];
    let promotionDiscountCents = 0;
    for (const sold of Array.isArray(data?.promociones) ? data.promociones : []) {
      const promotion = resolvePromotion ? resolvePromotion(tenantId, text(sold.promoId)) : null;
      if (!promotion || promotion.activa !== true || promotion.archivada === true) {
        refuse("failed-precondition", "La promocion no esta disponible.");
      }
      if (Number(sold.version) !== Number(promotion.version ?? 1)) {
        refuse("failed-precondition", "La promocion cambio. Actualiza las promociones e intenta nuevamente.");
      }
      const count = Number(sold.cantidad || 0);
      for (const component of promotion.componentes ?? []) {
        const product = products.get(key(tenantId, text(component.codigo)));
        if (!product) refuse("failed-precondition", `Producto inexistente: ${text(component.codigo)}.`);
        const working = staged.get(product.codigo) ?? copy(product);
        const { cost } = take(working, { cantidad: Number(component.cantidad) * count, tipoVenta: "unidad" }, true);
        staged.set(product.codigo, working);
        costCents += cents(cost);
      }
      listCents += cents(promotion.precioPromocion) * count;
      promotionDiscountCents += (cents(promotion.precioNormalActual) - cents(promotion.precioPromocion)) * count;
      promotionSnapshot.push({ promoId: promotion.promoId, nombre: promotion.nombre, cantidad: count, precioPromocion: promotion.precioPromocion, version: promotion.version ?? 1 });
    }
    const version = Number(data.saleProtocolVersion) >= 3 ? 3 : 2;
    const discountIntent = data.globalDiscountIntent ?? { type: "percentage", value: 0 };
    const discountCents =
      discountIntent.type === "fixed" ? cents(discountIntent.value) : Math.round((listCents * Number(discountIntent.value || 0)) / 100);
    const adjustmentCents = Math.round(((listCents - discountCents) * Number(data.paymentMethodAdjustmentIntent?.percent || 0)) / 100);
    const totalCents = listCents - discountCents + adjustmentCents;
    if (cents(data.pagoEfectivo) + cents(data.pagoVirtual) !== totalCents) {
      refuse("invalid-argument", "El pago no coincide con el total de la venta.");
    }
    const answerProducts = [];
    for (const working of staged.values()) {
      working.syncVersion += 1;
      products.set(key(tenantId, working.codigo), working);
      answerProducts.push(productEntry(working));
    }
    const answer = {
      success: true,
      idVenta,
      productos: answerProducts,
      totalCalculado: totalCents / 100,
      totalCosto: costCents / 100,
      gananciaReal: (totalCents - costCents) / 100,
      tipoPago: text(data.tipoPago) || "efectivo",
      pagoEfectivo: money(data.pagoEfectivo),
      pagoVirtual: money(data.pagoVirtual),
      promocionesSnapshot: promotionSnapshot,
      pricing: {
        totalLista: listCents / 100,
        descuentoPromociones: promotionDiscountCents / 100,
        globalDiscount: { appliedAmount: discountCents / 100 },
        paymentMethodAdjustment: { appliedAmount: adjustmentCents / 100 },
      },
      saleProtocolVersion: version,
    };
    if (data.paymentCaptureVersion !== undefined) {
      answer.ticketId = text(data.ticketId);
      answer.paymentCaptureScope = text(data.paymentCaptureScope) || "single";
      for (const field of CAPTURE_FIELDS) answer[field] = data[field];
    }
    sales.set(idVenta, { tenantId, answer, source: "createSale", data: copy(data) });
    const lost = takeFailure("createSale", true);
    if (lost) throw lost;
    return answerAfterHold("createSale", copy(answer));
  }

  function syncSales(data, context) {
    const tenantId = tenantOf(data, context);
    const failure = takeFailure("syncSales", false);
    if (failure) throw failure;
    const syncedIds = [];
    const results = [];
    for (const venta of Array.isArray(data?.ventas) ? data.ventas : []) {
      const idVenta = text(venta.idVenta);
      if (!idVenta) continue;
      const touched = [];
      if (!sales.has(idVenta)) {
        for (const item of venta.productos ?? []) {
          const product = products.get(key(tenantId, text(item.codigo)));
          if (!product) continue;
          take(product, item, false);
          product.syncVersion += 1;
          touched.push(product);
        }
        sales.set(idVenta, { tenantId, answer: null, source: "syncSales", data: copy(venta) });
      } else {
        for (const item of venta.productos ?? []) {
          const product = products.get(key(tenantId, text(item.codigo)));
          if (product) touched.push(product);
        }
      }
      syncedIds.push(idVenta);
      results.push({
        idVenta,
        products: touched.map((product) => ({ codigo: product.codigo, syncVersion: product.syncVersion, stock: product.stock, gramsPending: product.gramsPending })),
      });
    }
    const lost = takeFailure("syncSales", true);
    if (lost) throw lost;
    return answerAfterHold("syncSales", { syncedIds, results });
  }

  function recordCustom(tenantId, venta) {
    const ticketId = text(venta.ticketId);
    const held = customSales.get(key(tenantId, ticketId));
    if (held) return held;
    customSerial += 1;
    const record = {
      idVentaCustom: `VC-${customSerial}`,
      ticketId,
      linkedStockSaleId: text(venta.linkedStockSaleId),
      total: money(venta.total),
      pagoEfectivo: money(venta.pagoEfectivo),
      pagoVirtual: money(venta.pagoVirtual),
      tipoPago: text(venta.tipoPago) || "efectivo",
      items: copy(venta.items ?? []),
    };
    for (const field of ["paymentCaptureScope", "paymentCaptureLinkVersion", ...CAPTURE_FIELDS]) {
      if (venta[field] !== undefined) record[field] = venta[field];
    }
    customSales.set(key(tenantId, ticketId), record);
    return record;
  }

  function createCustomSale(data, context) {
    const tenantId = tenantOf(data, context);
    const failure = takeFailure("createCustomSale", false);
    if (failure) throw failure;
    if (!text(data?.ticketId)) refuse("invalid-argument");
    const { items, ...answer } = recordCustom(tenantId, data);
    return { success: true, ...copy(answer) };
  }

  function syncCustomSales(data, context) {
    const tenantId = tenantOf(data, context);
    const failure = takeFailure("syncCustomSales", false);
    if (failure) throw failure;
    const results = [];
    for (const venta of Array.isArray(data?.ventas) ? data.ventas : []) {
      const ticketId = text(venta.ticketId);
      const scripted = customResults.get(ticketId);
      if (scripted) {
        customResults.delete(ticketId);
        results.push({ ticketId, ...scripted });
        continue;
      }
      const { items, ...record } = recordCustom(tenantId, venta);
      results.push({ ok: true, ...copy(record) });
    }
    return { results };
  }

  const handlers = {
    createSale,
    syncSales,
    createCustomSale,
    syncCustomSales,
    registerSalesAuditEvent(data) {
      audits.push(copy(data));
      return { ok: true };
    },
  };

  return {
    names: Object.keys(handlers),
    handle(name, data, context) {
      return handlers[name](data, context);
    },
    seed(tenantId, fields) {
      const product = {
        codigo: text(fields.codigo),
        nombre: text(fields.nombre) || text(fields.codigo),
        stock: Number(fields.stock ?? 0),
        gramsPending: Number(fields.gramsPending ?? 0),
        tipoVenta: fields.tipoVenta === "gramos" ? "gramos" : "unidad",
        gramosPorUnidad: fields.tipoVenta === "gramos" ? Number(fields.gramosPorUnidad ?? 1000) : 0,
        precioVenta: Number(fields.precioVenta ?? 0),
        precioCompra: Number(fields.precioCompra ?? 0),
        syncVersion: Number(fields.syncVersion ?? 1),
      };
      products.set(key(tenantId, product.codigo), product);
      return copy(product);
    },
    product: (tenantId, code) => copy(products.get(key(tenantId, code)) ?? null),
    sales: (tenantId) => [...sales.entries()].filter(([, sale]) => sale.tenantId === tenantId).map(([idVenta, sale]) => ({ idVenta, ...copy(sale) })),
    customSales: (tenantId) => [...customSales.entries()].filter(([k]) => k.startsWith(`${tenantId}::`)).map(([, record]) => copy(record)),
    audits: () => copy(audits),
    failNext(name, spec) {
      if (!failures.has(name)) failures.set(name, []);
      failures.get(name).push({ spec, afterRecording: false });
    },
    // The call is recorded, then fails as if its answer never came back.
    failAfterRecording(name, spec) {
      if (!failures.has(name)) failures.set(name, []);
      failures.get(name).push({ spec, afterRecording: true });
    },
    holdAfterRecording(name) {
      let open;
      let markRecorded;
      const gate = new Promise((resolve) => (open = resolve));
      const recorded = new Promise((resolve) => (markRecorded = resolve));
      if (!holds.has(name)) holds.set(name, []);
      holds.get(name).push({ gate, markRecorded });
      return { recorded, release: () => open({ lost: null }), lose: (spec) => open({ lost: spec }) };
    },
    scriptCustomResult(ticketId, result) {
      customResults.set(text(ticketId), result);
    },
  };
}

/** Registers the sale callables on the page's fake back end. */
export function installFakeSalesCloud({ server = createFakeSalesServer(), forward = null } = {}) {
  for (const name of server.names) {
    fakeCloud.functions.onCall(name, (data, context) =>
      forward ? forward(name, data, { uid: context.uid, claims: context.claims }) : server.handle(name, data, context),
    );
  }
  return server;
}
