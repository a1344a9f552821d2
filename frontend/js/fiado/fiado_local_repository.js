// Credit customers ("fiado") of the desktop-offline mode: the four credit records, their store
// accessors, the repository the credit service reads through, and the operations that change
// several records at once. A credit sale (stock, client debt, sale, audit) and a credit payment
// (sales' balances, client debt, payment, applications, audit) each run in ONE read-write
// transaction in which every check reads: they commit whole or leave nothing, and two pages
// can never both pass a stock, balance or credit-limit test against the same record.
//
// Amounts of these records use the cent rounding of money.js (roundCreditCents), as they always
// have; amounts are compared in whole cents.

import { STORES } from "../core/config.js";
import { followProductStock } from "../products/stock_alert_summary.js";
import { createLocalId, getRecord, openDatabase, requestToPromise, runLocalWriteTransaction } from "../core/storage/db_core.js";
import {
  isDesktopOfflineSession,
  isLocalOnlyProduct,
  materializeDesktopOfflineProductForRead,
  normalizeDesktopOfflineProductForPersistence,
} from "../catalog/desktop_offline_product_policy.js";
import { MAX_MONEY_CENTS, SALE_ABOVE_MAX_MESSAGE, roundCreditCents, weightLineAmount } from "../core/money.js";
import { asRecord } from "../core/values.js";
import { closeFiadoPaymentRecord, normalizeFiadoId } from "../cash_figures/closure_records.js";

export const FIADO_SALE_STATES = Object.freeze(["pendiente", "parcial", "pagada", "cancelada"]);
const PAYABLE_STATES = new Set(["pendiente", "parcial"]);
export const FIADO_NAME_MAX = 120;
const NAME_MAX = FIADO_NAME_MAX;
const CLIENT_NOTES_MAX = 500;
const PAYMENT_NOTES_MAX = 280;
const SOURCE_MODE = "desktop_offline";

export const FIADO_INVALID_CLIENT_MESSAGE = "Cliente FIADO local invalido.";
const NO_BUSINESS_MESSAGE = "Registro FIADO local sin businessId.";
const CLIENT_SAVE_FAILED_MESSAGE = "No se pudo guardar registro FIADO local.";
const INVALID_SALE_MESSAGE = "Datos invalidos para registrar venta FIADO local.";
const INVALID_PAYMENT_MESSAGE = "Datos invalidos para registrar cobro FIADO local.";

// ---------------------------------------------------------------------------------------------
// Texts, ids and amounts.

// A free text: trimmed, every run of white space one blank, cut to its limit.
export function cleanFiadoText(value, limit) {
  const text = value === undefined || value === null ? "" : String(value).replace(/\s+/g, " ").trim();
  return text.slice(0, limit);
}

// The name's search form: accents and case do not tell two clients apart.
export function fiadoNameSearchForm(name) {
  return cleanFiadoText(name, NAME_MAX)
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase();
}

function cents(value) {
  return Math.round(roundCreditCents(value) * 100);
}

function nonNegativeMoney(value) {
  return Math.max(0, roundCreditCents(value));
}

function finiteOr(value, fallback) {
  if (value === undefined || value === null || value === "") {
    return fallback;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

function firstGiven(...values) {
  return values.find((value) => value !== undefined && value !== null && value !== "");
}

// Business, acting user and role of a session, as every credit operation reads them.
export function fiadoSessionActor(session) {
  const source = asRecord(session);
  const businessId = normalizeFiadoId(firstGiven(source.businessId, source.tenantId, source.kioscoId));
  const actorId = normalizeFiadoId(firstGiven(source.userId, source.uid, source.id)) || "offline_user";
  const actorName = cleanFiadoText(firstGiven(source.displayName, source.username, source.email), NAME_MAX) || actorId;
  const actorRole = String(firstGiven(source.role, source.tipo) ?? "")
    .trim()
    .toLowerCase();
  return { businessId, actorId, actorName, actorRole, authMode: String(source.authMode ?? "").trim() };
}

export function newestFirst(records) {
  const time = (record) => finiteOr(record?.createdAtMs, finiteOr(record?.createdAt, 0));
  return [...records].sort((a, b) => time(b) - time(a));
}

// ---------------------------------------------------------------------------------------------
// Records.

export function normalizeLocalFiadoClient(client) {
  const source = asRecord(client);
  const businessId = normalizeFiadoId(firstGiven(source.businessId, source.tenantId));
  const nombre = cleanFiadoText(source.nombre, NAME_MAX);
  if (!businessId || !nombre) {
    throw new Error(FIADO_INVALID_CLIENT_MESSAGE);
  }
  const now = Date.now();
  const id = normalizeFiadoId(source.id) || createLocalId("fiado_client");
  const activo = source.activo !== false;
  return {
    ...source,
    id,
    idCliente: normalizeFiadoId(source.idCliente) || id,
    businessId,
    nombre,
    normalizedName: fiadoNameSearchForm(nombre),
    activo,
    activeKey: activo ? 1 : 0,
    observaciones: cleanFiadoText(source.observaciones, CLIENT_NOTES_MAX),
    limiteCredito: nonNegativeMoney(source.limiteCredito),
    deudaActual: nonNegativeMoney(source.deudaActual),
    createdAt: finiteOr(source.createdAt, now),
    updatedAt: finiteOr(source.updatedAt, now),
    sourceMode: SOURCE_MODE,
  };
}

// ---------------------------------------------------------------------------------------------
// Store accessors.

async function readAll(storeName, indexName, query) {
  const connection = await openDatabase();
  const tx = connection.transaction([storeName], "readonly");
  const source = indexName ? tx.objectStore(storeName).index(indexName) : tx.objectStore(storeName);
  return (await requestToPromise(source.getAll(query))) ?? [];
}

export async function putLocalFiadoClientRecord(client) {
  const source = asRecord(client);
  const businessId = normalizeFiadoId(firstGiven(source.businessId, source.tenantId));
  if (!businessId) {
    throw new Error(NO_BUSINESS_MESSAGE);
  }
  const record = { ...source, businessId, id: normalizeFiadoId(source.id) || createLocalId("fiado_client") };
  await runLocalWriteTransaction(
    [STORES.fiadoClients],
    (tx) => requestToPromise(tx.objectStore(STORES.fiadoClients).put(record)),
    { failureMessage: CLIENT_SAVE_FAILED_MESSAGE, abortMessage: CLIENT_SAVE_FAILED_MESSAGE },
  );
  return record;
}

export function getLocalFiadoClientRecord(clientId) {
  return getRecord(STORES.fiadoClients, normalizeFiadoId(clientId));
}

export async function getLocalFiadoClientByNormalizedName(businessId, normalizedName) {
  const business = normalizeFiadoId(businessId);
  const name = String(normalizedName ?? "");
  if (!business || !name) {
    return null;
  }
  const [found] = await readAll(STORES.fiadoClients, "byBusinessName", [business, name]);
  return found ?? null;
}

export async function listFiadoClientsByBusiness(businessId) {
  const business = normalizeFiadoId(businessId);
  return business ? readAll(STORES.fiadoClients, "byBusinessId", business) : [];
}

export async function listFiadoSalesByBusiness(businessId) {
  const business = normalizeFiadoId(businessId);
  return business ? readAll(STORES.fiadoSales, "byBusinessId", business) : [];
}

export async function listFiadoSalesByBusinessAndClient(businessId, clientId) {
  const business = normalizeFiadoId(businessId);
  const client = normalizeFiadoId(clientId);
  return business && client ? readAll(STORES.fiadoSales, "byBusinessClient", [business, client]) : [];
}

export async function listFiadoSalesByBusinessClientAndState(businessId, clientId, state) {
  const business = normalizeFiadoId(businessId);
  const client = normalizeFiadoId(clientId);
  const estado = String(state ?? "").trim().toLowerCase();
  return business && client && estado ? readAll(STORES.fiadoSales, "byBusinessClientState", [business, client, estado]) : [];
}

export async function listFiadoPaymentsByBusiness(businessId) {
  const business = normalizeFiadoId(businessId);
  return business ? readAll(STORES.fiadoPayments, "byBusinessId", business) : [];
}

export async function listFiadoPaymentsByBusinessAndClient(businessId, clientId) {
  const business = normalizeFiadoId(businessId);
  const client = normalizeFiadoId(clientId);
  return business && client ? readAll(STORES.fiadoPayments, "byBusinessClient", [business, client]) : [];
}

// ---------------------------------------------------------------------------------------------
// Repository.

export async function saveLocalFiadoClient(client) {
  return putLocalFiadoClientRecord(normalizeLocalFiadoClient(client));
}

export function getLocalFiadoClient(clientId) {
  return getLocalFiadoClientRecord(clientId);
}

export function findLocalFiadoClientByName(businessId, name) {
  return getLocalFiadoClientByNormalizedName(businessId, fiadoNameSearchForm(name));
}

export async function listLocalFiadoClients(businessId, { includeInactive = true } = {}) {
  const clients = await listFiadoClientsByBusiness(businessId);
  const kept = includeInactive === false ? clients.filter((client) => client.activo !== false) : clients;
  return kept.sort((a, b) => String(a.nombre ?? "").localeCompare(String(b.nombre ?? "")));
}

export async function listLocalFiadoSales(businessId) {
  return newestFirst(await listFiadoSalesByBusiness(businessId));
}

export async function listLocalFiadoPaymentsByClient(businessId, clientId) {
  return newestFirst(await listFiadoPaymentsByBusinessAndClient(businessId, clientId));
}

export async function listLocalFiadoSalesByClient(businessId, clientId, { states } = {}) {
  const wanted = [
    ...new Set(
      (Array.isArray(states) ? states : [])
        .map((state) => String(state ?? "").trim().toLowerCase())
        .filter((state) => FIADO_SALE_STATES.includes(state)),
    ),
  ];
  if (wanted.length === 1) {
    return newestFirst(await listFiadoSalesByBusinessClientAndState(businessId, clientId, wanted[0]));
  }
  const sales = await listFiadoSalesByBusinessAndClient(businessId, clientId);
  const kept = wanted.length === 0 ? sales : sales.filter((sale) => wanted.includes(String(sale.estado ?? "").toLowerCase()));
  return newestFirst(kept);
}

// ---------------------------------------------------------------------------------------------
// Atomic credit sale.

function lineType(line) {
  const given = firstGiven(line.saleType, line.tipoVenta, line.isCustom ? "custom" : undefined);
  const type = String(given ?? "unidad").trim().toLowerCase();
  return type === "gramos" || type === "custom" ? type : "unidad";
}

function customLine(line) {
  const quantity = Math.max(1, Math.trunc(finiteOr(line.quantity, 0)) || 1);
  const unitPrice = roundCreditCents(line.price);
  const givenSubtotal = firstGiven(line.subtotal);
  const subtotal = givenSubtotal === undefined ? quantity * unitPrice : Number(givenSubtotal);
  // Checked in whole cents: a subtotal that rounds to 0 would be a line charged nothing.
  const amount = Number.isFinite(subtotal) ? roundCreditCents(subtotal) : 0;
  if (cents(amount) <= 0) {
    throw new Error("Item custom FIADO invalido.");
  }
  return {
    snapshot: {
      tipoVenta: "custom",
      codigo: "CUSTOM",
      productId: "",
      nombre: String(firstGiven(line.name, line.customName) ?? "Custom").trim() || "Custom",
      cantidad: quantity,
      cantidadGramos: 0,
      gramosPorUnidad: 0,
      precioUnitario: unitPrice,
      precioCompraUnitario: 0,
      subtotal: amount,
      subtotalCosto: 0,
      gananciaRealVenta: amount,
    },
    subtotal: amount,
    cost: 0,
    profit: amount,
    units: quantity,
  };
}

async function findProductForLine(productsStore, businessId, line, desktopOffline) {
  const productId = String(line.productId ?? "").trim();
  let stored = productId ? await requestToPromise(productsStore.get(productId)) : null;
  if (!stored) {
    const code = String(firstGiven(line.barcode, line.codigo) ?? "").trim();
    stored = code ? await requestToPromise(productsStore.index("byKioscoBarcode").get([businessId, code])) : null;
  }
  if (!stored || String(firstGiven(stored.kioscoId, stored.tenantId) ?? "") !== businessId) {
    const label = firstGiven(line.name, line.barcode, line.codigo, line.productId) ?? "item";
    throw new Error(`Producto no disponible: ${label}.`);
  }
  // The desktop-offline mode keeps every product in its local-only form, whatever the row held.
  const readable = desktopOffline ? normalizeDesktopOfflineProductForPersistence(stored) : { ...stored };
  return materializeDesktopOfflineProductForRead(readable);
}

function moneyOrFail(value, message) {
  const number = Number(value);
  if (value === undefined || value === null || value === "" || !Number.isFinite(number) || number < 0) {
    throw new Error(message);
  }
  return roundCreditCents(number);
}

function productLine(product, line, type) {
  const code = String(firstGiven(product.barcode, product.codigo, line.barcode, line.codigo) ?? "").trim();
  const name = String(firstGiven(product.name, product.nombre, line.name, code) ?? "").trim();
  const unitPrice = moneyOrFail(firstGiven(line.price, product.price, product.precioVenta, 0), `Precio de venta invalido en ${name}.`);
  const unitCost = moneyOrFail(
    firstGiven(line.providerCost, line.unitProviderCost, product.providerCost, product.precioCompra, 0),
    `Precio de compra invalido en ${name}.`,
  );
  const stock = Math.trunc(finiteOr(product.stock, 0));
  if (type === "gramos") {
    const grams = Number(firstGiven(line.quantityGrams, line.cantidadGramos));
    const perUnit = Math.max(
      1,
      Math.trunc(finiteOr(firstGiven(line.gramsPerUnit, product.gramsPerUnit, product.gramosPorUnidad), 1000)) || 1000,
    );
    if (!Number.isFinite(grams) || grams <= 0) {
      throw new Error(`Cantidad de gramos invalida para ${name}.`);
    }
    const pending = finiteOr(firstGiven(product.gramsPending, product.gramosAcumuladosPendientes), 0);
    const available = Math.max(0, Math.trunc(stock * perUnit - pending));
    if (grams > available) {
      throw new Error(`Stock insuficiente para ${name}. Disponible aproximado: ${available} g.`);
    }
    const totalGrams = pending + grams;
    const unitsTaken = Math.trunc(totalGrams / perUnit);
    const nextPending = totalGrams - unitsTaken * perUnit;
    Object.assign(product, {
      stock: stock - unitsTaken,
      gramsPending: nextPending,
      gramosAcumuladosPendientes: nextPending,
      gramsPerUnit: perUnit,
      gramosPorUnidad: perUnit,
      saleType: "gramos",
      tipoVenta: "gramos",
      unidadMedida: "g",
    });
    const subtotal = weightLineAmount(unitPrice, grams);
    const cost = weightLineAmount(unitCost, grams);
    const profit = roundCreditCents(subtotal - cost);
    return {
      snapshot: {
        tipoVenta: "gramos",
        codigo: code,
        productId: String(product.id ?? ""),
        nombre: name,
        cantidad: 0,
        cantidadGramos: grams,
        gramosPorUnidad: perUnit,
        precioUnitario: unitPrice,
        precioCompraUnitario: unitCost,
        subtotal,
        subtotalCosto: cost,
        gananciaRealVenta: profit,
      },
      subtotal,
      cost,
      profit,
      units: 1,
    };
  }
  const quantity = Math.trunc(finiteOr(firstGiven(line.quantity, line.cantidad), 0));
  if (!(quantity > 0)) {
    throw new Error(`Cantidad invalida para ${name}.`);
  }
  if (stock < quantity) {
    throw new Error(`Stock insuficiente para ${name}. Disponible: ${stock}.`);
  }
  product.stock = stock - quantity;
  const subtotal = roundCreditCents(unitPrice * quantity);
  const cost = roundCreditCents(unitCost * quantity);
  const profit = roundCreditCents(subtotal - cost);
  return {
    snapshot: {
      tipoVenta: "unidad",
      codigo: code,
      productId: String(product.id ?? ""),
      nombre: name,
      cantidad: quantity,
      cantidadGramos: 0,
      gramosPorUnidad: 0,
      precioUnitario: unitPrice,
      precioCompraUnitario: unitCost,
      subtotal,
      subtotalCosto: cost,
      gananciaRealVenta: profit,
    },
    subtotal,
    cost,
    profit,
    units: quantity,
  };
}

function auditRow(businessId, actor, eventType, details, createdAtMs) {
  // Both names of the type and the actor, so every reader of the journal finds them.
  return {
    id: createLocalId("offline_audit"),
    businessId,
    type: eventType,
    eventType,
    actorId: actor.actorId,
    actorUserId: actor.actorId,
    actorRole: actor.actorRole,
    actorDisplayName: actor.actorName,
    createdAt: createdAtMs,
    details,
  };
}

function formatAvailable(amount) {
  return Math.max(0, amount).toFixed(2);
}

export async function createLocalFiadoSaleAtomic({ session, clientId, ticketId, cartItems, createdAt } = {}) {
  const actor = fiadoSessionActor(session);
  const businessId = actor.businessId;
  const desktopOffline = isDesktopOfflineSession(session);
  const client = normalizeFiadoId(clientId);
  const ticket = normalizeFiadoId(ticketId);
  const lines = Array.isArray(cartItems) ? cartItems.filter((line) => line && typeof line === "object") : [];
  if (!businessId || !client || !ticket || lines.length === 0) {
    throw new Error(INVALID_SALE_MESSAGE);
  }
  return runLocalWriteTransaction(
    [STORES.products, STORES.fiadoClients, STORES.fiadoSales, STORES.offlineAudit],
    async (tx) => {
      const salesStore = tx.objectStore(STORES.fiadoSales);
      const existing = await requestToPromise(salesStore.index("byBusinessTicket").get([businessId, ticket]));
      if (existing) {
        return { ...existing, idempotent: true };
      }
      const clientsStore = tx.objectStore(STORES.fiadoClients);
      const clientRecord = await requestToPromise(clientsStore.get(client));
      if (!clientRecord || String(clientRecord.businessId ?? "") !== businessId) {
        throw new Error("El cliente FIADO seleccionado no existe.");
      }
      if (clientRecord.activo === false) {
        throw new Error("El cliente FIADO seleccionado esta inactivo.");
      }

      const productsStore = tx.objectStore(STORES.products);
      const stockSummary = followProductStock(tx);
      const touched = new Map();
      const snapshots = [];
      let totalCents = 0;
      let costCents = 0;
      let profitCents = 0;
      let itemsCount = 0;
      for (const line of lines) {
        const type = lineType(line);
        let priced;
        if (type === "custom") {
          priced = customLine(line);
        } else {
          const found = await findProductForLine(productsStore, businessId, line, desktopOffline);
          if (!touched.has(found.id)) {
            // The stored row, before this sale changes it: the stock alert summary moves from it.
            stockSummary.seen(found.id, await requestToPromise(productsStore.get(found.id)));
          }
          const product = touched.get(found.id) ?? found;
          priced = productLine(product, line, type);
          product.updatedAt = Date.now();
          touched.set(product.id, product);
          const stored =
            desktopOffline || isLocalOnlyProduct(product) ? normalizeDesktopOfflineProductForPersistence(product) : product;
          await requestToPromise(productsStore.put(stored));
          stockSummary.put(stored);
        }
        snapshots.push(priced.snapshot);
        totalCents += cents(priced.subtotal);
        costCents += cents(priced.cost);
        profitCents += cents(priced.profit);
        itemsCount += priced.units;
      }
      const total = totalCents / 100;
      if (totalCents <= 0) {
        throw new Error("El total de la venta FIADO debe ser mayor a cero.");
      }
      if (totalCents > MAX_MONEY_CENTS) {
        throw new Error(SALE_ABOVE_MAX_MESSAGE);
      }
      const previousDebt = nonNegativeMoney(clientRecord.deudaActual);
      const nextDebtCents = cents(previousDebt) + totalCents;
      const limitCents = cents(clientRecord.limiteCredito);
      if (limitCents > 0 && nextDebtCents > limitCents) {
        const available = (limitCents - cents(previousDebt)) / 100;
        throw new Error(`El cliente supera su limite de credito. Disponible: $${formatAvailable(available)}.`);
      }
      const nowMs = Date.now();
      const createdAtText = typeof createdAt === "string" && createdAt.trim() ? createdAt.trim() : new Date(nowMs).toISOString();
      const saleId = createLocalId("fiado_sale");
      const sale = {
        id: saleId,
        fiadoSaleId: saleId,
        businessId,
        tenantId: businessId,
        ticketId: ticket,
        clienteId: clientRecord.id,
        clienteNombreSnapshot: cleanFiadoText(clientRecord.nombre, NAME_MAX),
        usuarioUidVenta: actor.actorId,
        usuarioNombreVenta: actor.actorName,
        itemsSnapshot: snapshots,
        itemsCount,
        total,
        totalCost: costCents / 100,
        gananciaReal: profitCents / 100,
        saldoPendiente: total,
        estado: "pendiente",
        cajaCerrada: false,
        cashClosedKey: 0,
        createdAt: createdAtText,
        updatedAt: createdAtText,
        createdAtMs: nowMs,
        sourceMode: SOURCE_MODE,
      };
      const nextDebt = nextDebtCents / 100;
      await requestToPromise(salesStore.add(sale));
      await requestToPromise(
        clientsStore.put({ ...clientRecord, deudaActual: nextDebt, updatedAt: nowMs, updatedBy: actor.actorId }),
      );
      await requestToPromise(
        tx.objectStore(STORES.offlineAudit).add(
          auditRow(
            businessId,
            actor,
            "fiado_sale_created",
            { fiadoSaleId: saleId, ticketId: ticket, clientId: clientRecord.id, total, previousDebt, nextDebt, itemsCount },
            nowMs,
          ),
        ),
      );
      return { ...sale, idempotent: false };
    },
  );
}

// ---------------------------------------------------------------------------------------------
// Atomic credit payment.

function checkPaymentRequest({ session, clientId, applications, paymentType, cashAmount, virtualAmount }) {
  const actor = fiadoSessionActor(session);
  const client = normalizeFiadoId(clientId);
  const requested = Array.isArray(applications) ? applications : [];
  const parsed = requested.map((application) => {
    const source = asRecord(application);
    return {
      saleId: normalizeFiadoId(firstGiven(source.fiadoSaleId, source.id)),
      amount: roundCreditCents(firstGiven(source.montoAplicado, source.monto)),
    };
  });
  if (!actor.businessId || !client || parsed.length === 0 || parsed.some((entry) => !entry.saleId)) {
    throw new Error(INVALID_PAYMENT_MESSAGE);
  }
  if (new Set(parsed.map((entry) => entry.saleId)).size !== parsed.length) {
    throw new Error("Una venta FIADO no puede aplicarse mas de una vez.");
  }
  const totalCents = parsed.reduce((sum, entry) => sum + cents(entry.amount), 0);
  if (totalCents <= 0 || parsed.some((entry) => cents(entry.amount) <= 0)) {
    throw new Error("Debes indicar al menos un monto valido para cobrar FIADO.");
  }
  const typeText = String(paymentType ?? "").trim().toLowerCase();
  const type = typeText === "virtual" || typeText === "mixto" ? typeText : "efectivo";
  const cashCents = cents(cashAmount);
  const virtualCents = cents(virtualAmount);
  if (cashCents < 0 || virtualCents < 0 || cashCents + virtualCents !== totalCents) {
    throw new Error("La distribucion del cobro no coincide con el total aplicado.");
  }
  if (type === "efectivo" && (cashCents !== totalCents || virtualCents !== 0)) {
    throw new Error("El cobro en efectivo tiene una distribucion invalida.");
  }
  if (type === "virtual" && (virtualCents !== totalCents || cashCents !== 0)) {
    throw new Error("El cobro virtual tiene una distribucion invalida.");
  }
  if (type === "mixto" && (cashCents <= 0 || virtualCents <= 0)) {
    throw new Error("El cobro mixto requiere importes en efectivo y virtual.");
  }
  return { actor, client, parsed, totalCents, cashCents, virtualCents, type };
}

// What the payments of a sale have recognised once `paidCents` of it is paid: the rounded share
// of everything paid so far. Each payment recognises this less what the earlier ones did, so the
// payments that settle a sale add up to exactly its cost, profit and units, however it was split.
function recognisedShareOfPaid(sale, paidCents) {
  const totalCents = cents(sale.total);
  const paid = Math.min(totalCents, Math.max(0, paidCents));
  if (totalCents <= 0 || paid <= 0) {
    return { costCents: 0, profitCents: 0, units: 0 };
  }
  // Whole cents multiplied before dividing: an exact half stays a half and rounds up.
  const shareOf = (wholeCents) => Math.round((wholeCents * paid) / totalCents);
  return {
    costCents: shareOf(cents(finiteOr(sale.totalCost, 0))),
    profitCents: shareOf(cents(finiteOr(sale.gananciaReal, 0))),
    units: Math.max(0, Math.floor((finiteOr(sale.itemsCount, 0) * paid) / totalCents + 0.5)),
  };
}

// What earlier payments of a sale recognised, as their own records say: payments taken under the
// older rule (each share rounded on its own) are in closures already written, so the next payment
// makes up their difference. Records that are gone, or do not account for all that was paid
// before, leave the share of what was paid before instead.
async function recognisedByEarlierPayments(tx, businessId, sale, paidBeforeCents) {
  const fallback = recognisedShareOfPaid(sale, paidBeforeCents);
  if (paidBeforeCents <= 0) {
    return fallback;
  }
  const applications = await requestToPromise(
    tx.objectStore(STORES.fiadoPaymentApplications).index("byBusinessSale").getAll([businessId, sale.id]),
  );
  if (applications.length === 0) {
    return fallback;
  }
  const paymentsStore = tx.objectStore(STORES.fiadoPayments);
  const sums = { costCents: 0, profitCents: 0, units: 0 };
  let appliedCents = 0;
  for (const application of applications) {
    const payment = await requestToPromise(paymentsStore.get(String(application.cobroId ?? "")));
    const detail = (Array.isArray(payment?.aplicaciones) ? payment.aplicaciones : []).find(
      (entry) => String(entry?.fiadoSaleId ?? "") === String(sale.id),
    );
    const units = Number(detail?.itemsCountAplicado);
    const told = (value) => value !== undefined && value !== null && value !== "" && Number.isFinite(Number(value));
    if (!detail || !told(detail.totalCostAplicado) || !told(detail.gananciaAplicada) || !Number.isInteger(units)) {
      return fallback;
    }
    sums.costCents += cents(detail.totalCostAplicado);
    sums.profitCents += cents(detail.gananciaAplicada);
    sums.units += units;
    appliedCents += cents(detail.montoAplicado);
  }
  return appliedCents === paidBeforeCents ? sums : fallback;
}

export async function registerLocalFiadoPaymentAtomic(request = {}) {
  const { actor, client, parsed, totalCents, cashCents, virtualCents, type } = checkPaymentRequest(request);
  const businessId = actor.businessId;
  return runLocalWriteTransaction(
    [STORES.fiadoClients, STORES.fiadoSales, STORES.fiadoPayments, STORES.fiadoPaymentApplications, STORES.offlineAudit],
    async (tx) => {
      const clientsStore = tx.objectStore(STORES.fiadoClients);
      const clientRecord = await requestToPromise(clientsStore.get(client));
      if (!clientRecord || String(clientRecord.businessId ?? "") !== businessId) {
        throw new Error("El cliente FIADO no existe.");
      }
      const salesStore = tx.objectStore(STORES.fiadoSales);
      // Every sale is read and checked before any is changed.
      const targets = [];
      for (const entry of parsed) {
        const sale = await requestToPromise(salesStore.get(entry.saleId));
        if (!sale || String(sale.businessId ?? "") !== businessId) {
          throw new Error(`La venta FIADO ${entry.saleId} no existe.`);
        }
        if (String(sale.clienteId ?? "") !== String(clientRecord.id)) {
          throw new Error("Se detectaron ventas FIADO de otro cliente.");
        }
        if (!PAYABLE_STATES.has(String(sale.estado ?? "").toLowerCase())) {
          throw new Error(`La venta FIADO ${entry.saleId} ya no esta pendiente.`);
        }
        const balanceBefore = roundCreditCents(firstGiven(sale.saldoPendiente, sale.total, 0));
        if (cents(balanceBefore) <= 0 || cents(entry.amount) > cents(balanceBefore)) {
          throw new Error(`Monto aplicado supera saldo pendiente en ${entry.saleId}.`);
        }
        targets.push({ sale, amount: entry.amount, balanceBefore });
      }

      const nowMs = Date.now();
      const nowIso = new Date(nowMs).toISOString();
      const paymentId = createLocalId("fiado_payment");
      const applicationsStore = tx.objectStore(STORES.fiadoPaymentApplications);
      const details = [];
      let costCents = 0;
      let profitCents = 0;
      let units = 0;
      for (const { sale, amount, balanceBefore } of targets) {
        const afterCents = cents(balanceBefore) - cents(amount);
        const balanceAfter = Math.max(0, afterCents) / 100;
        const estado = afterCents <= 0 ? "pagada" : "parcial";
        const saleTotal = roundCreditCents(sale.total);
        const ratio = saleTotal > 0 ? Math.min(1, Math.max(0, amount / saleTotal)) : 0;
        const earlier = await recognisedByEarlierPayments(tx, businessId, sale, cents(saleTotal) - cents(balanceBefore));
        const share = recognisedShareOfPaid(sale, cents(saleTotal) - Math.max(0, afterCents));
        const cost = (share.costCents - earlier.costCents) / 100;
        const profit = (share.profitCents - earlier.profitCents) / 100;
        const recognisedUnits = Math.max(0, share.units - earlier.units);
        await requestToPromise(
          salesStore.put({ ...sale, saldoPendiente: balanceAfter, estado, updatedAt: nowIso, lastPaymentAt: nowIso }),
        );
        details.push({
          fiadoSaleId: sale.id,
          ticketId: String(sale.ticketId ?? ""),
          montoAplicado: amount,
          saldoPendienteAntes: balanceBefore,
          saldoPendienteDespues: balanceAfter,
          estadoResultante: estado,
          totalVenta: saleTotal,
          totalCostVenta: roundCreditCents(sale.totalCost),
          gananciaVenta: roundCreditCents(sale.gananciaReal),
          ratioAplicadoSobreVenta: Math.round(ratio * 10000) / 10000,
          totalCostAplicado: cost,
          gananciaAplicada: profit,
          itemsCountAplicado: recognisedUnits,
        });
        await requestToPromise(
          applicationsStore.put({
            id: `${paymentId}_${sale.id}`,
            businessId,
            cobroId: paymentId,
            fiadoSaleId: sale.id,
            clienteId: clientRecord.id,
            montoAplicado: amount,
            saldoAnterior: balanceBefore,
            saldoPosterior: balanceAfter,
            createdAt: nowIso,
            createdAtMs: nowMs,
          }),
        );
        costCents += cents(cost);
        profitCents += cents(profit);
        units += recognisedUnits;
      }

      const previousDebt = nonNegativeMoney(clientRecord.deudaActual);
      const nextDebt = Math.max(0, cents(previousDebt) - totalCents) / 100;
      await requestToPromise(clientsStore.put({ ...clientRecord, deudaActual: nextDebt, updatedAt: nowMs, updatedBy: actor.actorId }));
      const totalPaid = totalCents / 100;
      const payment = {
        id: paymentId,
        cobroId: paymentId,
        cashSaleId: `VFIADO-COBRO-${nowMs}`,
        businessId,
        tenantId: businessId,
        clienteId: clientRecord.id,
        clienteNombreSnapshot: cleanFiadoText(clientRecord.nombre, NAME_MAX),
        usuarioUidCobro: actor.actorId,
        usuarioNombreCobro: actor.actorName,
        tipoPago: type,
        pagoEfectivo: cashCents / 100,
        pagoVirtual: virtualCents / 100,
        totalCobrado: totalPaid,
        totalCostAplicado: costCents / 100,
        gananciaAplicada: profitCents / 100,
        itemsCountAplicado: units,
        observaciones: cleanFiadoText(request.notes, PAYMENT_NOTES_MAX),
        aplicaciones: details,
        productos: [],
        cajaCerrada: false,
        cashClosedKey: 0,
        createdAt: nowIso,
        updatedAt: nowIso,
        createdAtMs: nowMs,
        sourceMode: SOURCE_MODE,
      };
      await requestToPromise(tx.objectStore(STORES.fiadoPayments).add(payment));
      await requestToPromise(
        tx.objectStore(STORES.offlineAudit).add(
          auditRow(
            businessId,
            actor,
            "fiado_payment_registered",
            { paymentId, clientId: clientRecord.id, totalPaid, previousDebt, nextDebt, appliedSalesCount: targets.length, paymentType: type },
            nowMs,
          ),
        ),
      );
      return payment;
    },
  );
}

// ---------------------------------------------------------------------------------------------
// Closing payments into a cash closure.

export async function markFiadoPaymentsClosedByIds(paymentIds, { closureId } = {}) {
  const ids = [...new Set((Array.isArray(paymentIds) ? paymentIds : []).map(normalizeFiadoId).filter(Boolean))];
  if (ids.length === 0) {
    return 0;
  }
  const closedAt = new Date().toISOString();
  return runLocalWriteTransaction([STORES.fiadoPayments], async (tx) => {
    const store = tx.objectStore(STORES.fiadoPayments);
    let changed = 0;
    for (const id of ids) {
      const payment = await requestToPromise(store.get(id));
      if (!payment || payment.cajaCerrada === true) {
        continue;
      }
      await requestToPromise(store.put(closeFiadoPaymentRecord(payment, closureId, closedAt)));
      changed += 1;
    }
    return changed;
  });
}
