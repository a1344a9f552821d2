// FAKE promotion callables of the cloud back end: listPromotions, upsertPromotion (versions
// checked), setPromotionStatus and archivePromotion, per tenant of the caller's claims. Each
// listed promotion carries what the cloud computes from the current catalogue: the normal price
// and supplier cost of its components and how many promotions the stock allows. Products come
// from this fake's own table (seedProduct) or from a lookup given at creation (for instance the
// fake sale server's product(), so a sale lowers what the promotions list shows). Plain
// browser-compatible ES module.
//
//   import { createFakePromotionsServer, installFakePromotionsCloud } from ".../fakes/firebase/promotions_backend.js";
//   const server = installFakePromotionsCloud();            (after fakeCloud.reset())
//   server.seedProduct("t1", { codigo: "0001", nombre: "Cafe", precioVenta: 500, precioCompra: 300, stock: 10 });
//   server.seedPromotion("t1", { promoId: "p1", nombre: "Combo", precioPromocion: 900, componentes: [{ codigo: "0001", cantidad: 2 }] });
//   server.failNext("listPromotions", { code: "internal", message: "Firebase: caido" });
//   server.promotions("t1");  server.promotion("t1", "p1");
//   server.resolvePromotion("t1", "p1")   (the promotion with its computed fields, for a fake sale)

import { fakeCloud } from "./backend.js";
import { cents, copy, refuse, text } from "./fake_values.js";

export function createFakePromotionsServer({ lookupProduct = null } = {}) {
  const products = new Map(); // tenant::code -> product
  const promotions = new Map(); // tenant::promoId -> stored promotion (in creation order)
  const failures = new Map(); // callable -> [spec]
  let serial = 0;

  const key = (tenantId, id) => `${tenantId}::${id}`;

  function productOf(tenantId, code) {
    return (lookupProduct ? lookupProduct(tenantId, code) : null) ?? products.get(key(tenantId, code)) ?? null;
  }

  function takeFailure(name) {
    const queue = failures.get(name) ?? [];
    return queue.length > 0 ? queue.shift() : null;
  }

  function tenantOf(name, context) {
    const failure = takeFailure(name);
    if (failure) {
      throw failure;
    }
    if (!context?.uid) {
      refuse("unauthenticated");
    }
    const tenantId = text(context?.claims?.tenantId);
    if (!tenantId) {
      refuse("permission-denied");
    }
    return tenantId;
  }

  // What the cloud lists: the stored fields and the figures computed from today's catalogue.
  function listed(tenantId, stored) {
    let normal = 0;
    let cost = 0;
    let available = Infinity;
    const componentes = stored.componentes.map((component) => {
      const product = productOf(tenantId, component.codigo) ?? {};
      normal += cents(product.precioVenta) * component.cantidad;
      cost += cents(product.precioCompra) * component.cantidad;
      available = Math.min(available, Math.floor(Math.max(0, Number(product.stock ?? 0)) / component.cantidad));
      return {
        codigo: component.codigo,
        nombre: text(product.nombre) || component.codigo,
        cantidad: component.cantidad,
        precioVenta: Number(product.precioVenta ?? 0),
        precioCompra: Number(product.precioCompra ?? 0),
        stock: Number(product.stock ?? 0),
      };
    });
    return {
      ...copy(stored),
      componentes,
      precioNormalActual: normal / 100,
      costoProveedorActual: cost / 100,
      cantidadDisponible: Number.isFinite(available) ? available : 0,
    };
  }

  function storedOf(tenantId, promoId) {
    const stored = promotions.get(key(tenantId, text(promoId)));
    if (!stored) {
      refuse("not-found", "Promocion no encontrada.");
    }
    return stored;
  }

  const handlers = {
    listPromotions(data, context) {
      const tenantId = tenantOf("listPromotions", context);
      const rows = [...promotions.entries()]
        .filter(([k]) => k.startsWith(`${tenantId}::`))
        .map(([, stored]) => stored)
        .filter((stored) => data?.includeArchived === true || stored.archivada !== true);
      return { promotions: rows.map((stored) => listed(tenantId, stored)) };
    },
    upsertPromotion(data, context) {
      const tenantId = tenantOf("upsertPromotion", context);
      const nombre = text(data?.nombre);
      const componentes = Array.isArray(data?.componentes) ? data.componentes : [];
      if (nombre.length < 2 || componentes.length === 0) {
        refuse("invalid-argument", "Datos de promocion invalidos.");
      }
      for (const component of componentes) {
        if (!productOf(tenantId, text(component?.codigo))) {
          refuse("not-found", `Producto inexistente: ${text(component?.codigo)}.`);
        }
        if (!Number.isInteger(component?.cantidad) || component.cantidad <= 0) {
          refuse("invalid-argument", "Cantidad invalida.");
        }
      }
      const promoId = text(data?.promoId);
      const existing = promoId ? storedOf(tenantId, promoId) : null;
      if (existing && data?.expectedVersion !== undefined && Number(data.expectedVersion) !== existing.version) {
        refuse("failed-precondition", "La promocion fue modificada por otro usuario. Recarga e intenta nuevamente.");
      }
      const draft = { componentes: componentes.map((c) => ({ codigo: text(c.codigo), cantidad: c.cantidad })) };
      const { precioNormalActual } = listed(tenantId, draft);
      if (cents(data?.precioPromocion) >= cents(precioNormalActual)) {
        refuse("invalid-argument", "El precio de la promocion debe ser menor al precio normal.");
      }
      const id = existing?.promoId ?? `promo_${(serial += 1)}`;
      const stored = {
        promoId: id,
        nombre,
        precioPromocion: Number(data.precioPromocion),
        componentes: draft.componentes,
        activa: existing ? existing.activa : true,
        archivada: false,
        version: existing ? existing.version + 1 : 1,
      };
      promotions.set(key(tenantId, id), stored);
      return { promoId: id, version: stored.version };
    },
    setPromotionStatus(data, context) {
      const tenantId = tenantOf("setPromotionStatus", context);
      const stored = storedOf(tenantId, data?.promoId);
      stored.activa = data?.activa === true;
      stored.version += 1;
      return { promoId: stored.promoId, activa: stored.activa, version: stored.version };
    },
    archivePromotion(data, context) {
      const tenantId = tenantOf("archivePromotion", context);
      const stored = storedOf(tenantId, data?.promoId);
      stored.archivada = true;
      stored.activa = false;
      stored.version += 1;
      return { promoId: stored.promoId, archivada: true };
    },
  };

  return {
    names: Object.keys(handlers),
    handle(name, data, context) {
      return handlers[name](data, context);
    },
    seedProduct(tenantId, fields) {
      const product = {
        codigo: text(fields.codigo),
        nombre: text(fields.nombre) || text(fields.codigo),
        precioVenta: Number(fields.precioVenta ?? 0),
        precioCompra: Number(fields.precioCompra ?? 0),
        stock: Number(fields.stock ?? 0),
      };
      products.set(key(tenantId, product.codigo), product);
      return copy(product);
    },
    // Stored as given (fields the page must tolerate included), with a version 1 when absent.
    seedPromotion(tenantId, fields) {
      const stored = {
        activa: true,
        archivada: false,
        version: 1,
        ...copy(fields),
        promoId: text(fields.promoId) || `promo_${(serial += 1)}`,
        componentes: (fields.componentes ?? []).map((c) => ({ codigo: text(c.codigo), cantidad: Number(c.cantidad) })),
      };
      promotions.set(key(tenantId, stored.promoId), stored);
      return stored.promoId;
    },
    promotions: (tenantId) =>
      [...promotions.entries()].filter(([k]) => k.startsWith(`${tenantId}::`)).map(([, stored]) => listed(tenantId, stored)),
    promotion: (tenantId, promoId) => {
      const stored = promotions.get(key(tenantId, text(promoId)));
      return stored ? listed(tenantId, stored) : null;
    },
    resolvePromotion: (tenantId, promoId) => {
      const stored = promotions.get(key(tenantId, text(promoId)));
      return stored ? listed(tenantId, stored) : null;
    },
    failNext(name, spec) {
      if (!failures.has(name)) failures.set(name, []);
      failures.get(name).push(spec);
    },
  };
}

/** Registers the promotion callables on the page's fake back end. */
export function installFakePromotionsCloud({ server = createFakePromotionsServer(), forward = null } = {}) {
  for (const name of server.names) {
    fakeCloud.functions.onCall(name, (data, context) =>
      forward ? forward(name, data, { uid: context.uid, claims: context.claims }) : server.handle(name, data, context),
    );
  }
  return server;
}
