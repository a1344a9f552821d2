// The one seed generator of the benchmarks: realistic shop data at real scale, the same records
// on every run and in every engine (node, Chromium, the shell's WebKitGTK). Plain ES module with
// no imports, so a benchmark page loads it as it is.
//
//   import { createRandom, generateProducts, SHOP_SCALE } from ".../support/seed.mjs";
//   const products = generateProducts({ tenantId: "bench-biz", count: SHOP_SCALE.products });
//
// Every generator takes its own `seed` (default: a fixed one per record kind), so adding a
// generator never shifts the records of another. Later generators (sales, cash closures, credit
// customers) draw their products from generateProducts and their dates from `clockStart`.

// The scale a kiosk reaches: the figures the benchmarks are measured at.
export const SHOP_SCALE = Object.freeze({
  products: 50000,
  salesPerDay: 2000,
  closureYears: 2,
});

// A fixed instant for generated dates: 2025-01-01T00:00:00-03:00.
export const clockStart = Date.UTC(2025, 0, 1, 3, 0, 0);

export const SEEDS = Object.freeze({
  products: 0x5eed0001,
  sales: 0x5eed0002,
  busyCashDay: 0x5eed0003,
  closureHistory: 0x5eed0004,
  shopDay: 0x5eed0005,
});

// mulberry32: small, fast, and identical in every engine.
export function createRandom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int(min, max) {
      return min + Math.floor(next() * (max - min + 1));
    },
    pick(list) {
      return list[Math.floor(next() * list.length)];
    },
    chance(probability) {
      return next() < probability;
    },
  };
}

// The 16 categories of a kiosk, each with the products, brands and sizes that fill it.
export const PRODUCT_CATEGORIES = Object.freeze([
  { name: "Almacén", items: ["Yerba Mate", "Azúcar", "Arroz", "Fideos Tirabuzón", "Harina 0000", "Aceite de Girasol", "Polenta", "Puré de Tomate", "Lentejas", "Café Molido", "Té en Saquitos", "Mate Cocido"], sizes: ["500 g", "1 kg", "250 g", "900 ml", "1,5 l"] },
  { name: "Bebidas", items: ["Agua Mineral", "Gaseosa Cola", "Gaseosa Lima Limón", "Jugo de Naranja", "Agua Saborizada", "Soda", "Tónica", "Bebida Isotónica"], sizes: ["500 ml", "1,5 l", "2,25 l", "354 ml", "1 l"] },
  { name: "Golosinas", items: ["Alfajor Triple", "Caramelos Masticables", "Chupetín", "Chicles de Menta", "Turrón de Maní", "Bombón Relleno", "Pastillas Ácidas", "Gomitas Frutales"], sizes: ["unidad", "50 g", "30 g", "x12", "100 g"] },
  { name: "Galletitas", items: ["Galletitas de Agua", "Galletitas Dulces", "Obleas de Limón", "Galletitas con Chips", "Crackers Integrales", "Bizcochitos de Grasa"], sizes: ["150 g", "300 g", "200 g", "120 g"] },
  { name: "Snacks", items: ["Papas Fritas", "Palitos Salados", "Maní Salado", "Chizitos", "Nachos", "Mix de Frutos Secos"], sizes: ["45 g", "90 g", "150 g", "250 g"] },
  { name: "Lácteos", items: ["Leche Entera", "Leche Descremada", "Yogur Bebible", "Queso Crema", "Manteca", "Dulce de Leche", "Crema de Leche"], sizes: ["1 l", "200 g", "500 g", "180 g", "900 g"] },
  { name: "Panadería", items: ["Pan Lactal", "Medialunas", "Bizcochuelo", "Budín de Limón", "Tostadas de Arroz", "Pan Rallado"], sizes: ["380 g", "x6", "250 g", "500 g"] },
  { name: "Fiambrería", items: ["Jamón Cocido", "Salame Milán", "Queso Tybo", "Mortadela", "Paleta Cocida", "Queso de Máquina"], sizes: ["100 g", "200 g", "250 g", "1 kg"] },
  { name: "Congelados", items: ["Helado de Crema", "Hamburguesas", "Papas Congeladas", "Medallones de Pollo", "Empanadas de Carne", "Pizza Muzzarella"], sizes: ["1 kg", "x4", "500 g", "x12", "unidad"] },
  { name: "Limpieza", items: ["Lavandina", "Detergente", "Jabón en Polvo", "Suavizante", "Limpiador de Pisos", "Esponja Multiuso"], sizes: ["1 l", "750 ml", "800 g", "x3", "2 l"] },
  { name: "Perfumería", items: ["Shampoo", "Acondicionador", "Jabón de Tocador", "Desodorante", "Pasta Dental", "Crema de Manos"], sizes: ["400 ml", "90 g", "150 ml", "125 g", "200 ml"] },
  { name: "Cigarrillos", items: ["Cigarrillos Box", "Cigarrillos Común", "Tabaco para Armar", "Papelillos", "Encendedor"], sizes: ["x20", "x10", "30 g", "unidad"] },
  { name: "Librería", items: ["Cuaderno Rayado", "Lapicera Azul", "Lápiz Negro", "Goma de Borrar", "Resaltador", "Cinta Adhesiva"], sizes: ["unidad", "x3", "48 hojas", "x12"] },
  { name: "Bazar", items: ["Vasos Descartables", "Servilletas", "Papel Aluminio", "Bolsas de Residuos", "Fósforos", "Velas"], sizes: ["x50", "x100", "unidad", "x10"] },
  { name: "Mascotas", items: ["Alimento para Perro", "Alimento para Gato", "Piedras Sanitarias", "Snack para Perro"], sizes: ["1 kg", "3 kg", "500 g", "4 kg"] },
  { name: "Varios", items: ["Pilas AA", "Carga Virtual", "Tarjeta SUBE", "Hielo", "Carbón"], sizes: ["x2", "x4", "unidad", "2 kg", "4 kg"] },
]);

const BRANDS = [
  "La Serenísima", "Ñandú", "Cañuelas", "Doña Paula", "Santa Inés", "El Ombú", "Tía Marta", "Don Julián",
  "Los Andes", "Río Paraná", "La Campiña", "Sur Pampa", "Molinos del Plata", "Aurora", "Cóndor", "San Agustín",
  "Peñón", "Tandil Sierra", "La Bahía", "Mar Azul", "Estancia Güemes", "Pingüino", "Jardín Norte", "Cumbre",
];

const FLAVOURS = ["", "", "", "Clásico", "Light", "Sin TACC", "Limón", "Frutilla", "Chocolate", "Vainilla", "Dulce de Leche", "Menta", "Naranja"];

function money(value) {
  return Number(value.toFixed(2));
}

// A code as shops have them: EAN-13 (many with the leading zeros of their origin prefix),
// short internal codes padded with zeros, and the program's own codes for unlabelled goods.
function productCode(random, index) {
  const kind = random.next();
  if (kind < 0.7) {
    return `${random.pick(["779", "0779", "00779", "0000", "789", "0"])}${String(index).padStart(8, "0")}`.slice(0, 13);
  }
  if (kind < 0.9) {
    return `000${String(index).padStart(6, "0")}`;
  }
  if (kind < 0.95) {
    return `${String(1700000000 + index).padStart(10, "0")}_sinCodigo`;
  }
  return `INT-${String(index).padStart(6, "0")}`;
}

/**
 * `count` products of one business, in the stored form of the desktop-offline mode ("local_only"
 * rows with the Spanish fields), or with `form: "legacy"` as rows of an older build (Spanish and
 * English fields side by side, no local-only marks), the input of the catalogue clean-ups.
 * Codes are unique; names repeat across brands and sizes the way a shop's do.
 */
export function generateProducts({ tenantId = "bench-biz", count = SHOP_SCALE.products, seed = SEEDS.products, form = "local_only" } = {}) {
  const random = createRandom(seed);
  const products = new Array(count);
  for (let index = 0; index < count; index += 1) {
    const category = random.pick(PRODUCT_CATEGORIES);
    const flavour = random.pick(FLAVOURS);
    const nombre = [random.pick(category.items), random.pick(BRANDS), flavour, random.pick(category.sizes)].filter(Boolean).join(" ");
    const codigo = productCode(random, index);
    const byGrams = (category.name === "Fiambrería" || category.name === "Almacén") && random.chance(0.15);
    const precioCompra = money(random.int(80, 25000) + random.int(0, 99) / 100);
    const precioVenta = money(precioCompra * (1.2 + random.next() * 0.6));
    const createdAt = clockStart + random.int(0, 700) * 86400000 + random.int(0, 86399999);
    const row = {
      id: `prod-${String(index).padStart(6, "0")}-${Math.floor(random.next() * 0xffffffff).toString(16).padStart(8, "0")}`,
      codigo,
      barcode: codigo,
      nombre,
      categoria: category.name,
      precioVenta,
      precioCompra,
      stock: random.chance(0.08) ? 0 : random.int(1, 240),
      tipoVenta: byGrams ? "gramos" : "unidad",
      unidadMedida: byGrams ? "g" : "u",
      gramosPorUnidad: byGrams ? 1000 : 0,
      gramosAcumuladosPendientes: byGrams ? random.int(0, 900) : 0,
      tieneCodigoBarras: !/_sincodigo$|^int-/i.test(codigo),
      tenantId,
      kioscoId: tenantId,
      createdAt,
      updatedAt: createdAt,
      createdBy: "bench-owner",
      createdByName: "Dueña del Kiosco",
      updatedBy: "bench-owner",
      updatedByName: "Dueña del Kiosco",
    };
    if (form === "legacy") {
      Object.assign(row, {
        name: nombre,
        category: category.name,
        price: precioVenta,
        providerCost: precioCompra,
        saleType: row.tipoVenta,
        gramsPerUnit: row.gramosPorUnidad,
        gramsPending: row.gramosAcumuladosPendientes,
        synced: false,
        syncVersion: 0,
      });
    } else {
      row.syncScope = "local_only";
      row.syncState = "not_applicable";
    }
    products[index] = row;
  }
  return products;
}

// One cash sale's unit lines, each a product drawn from `products` (generateProducts' rows) and one
// to `maxQuantity` units, in the stored `saleItems` form, with the sale's money fields summed from
// them in whole cents and its payment drawn: cash, non-cash or half each.
function drawCashSale(random, { id, tenantId, userId, createdAt, products, lines, maxQuantity }) {
  const saleItems = [];
  let totalCents = 0;
  let costCents = 0;
  let units = 0;
  for (let line = 0; line < lines; line += 1) {
    const product = random.pick(products);
    const quantity = random.int(1, maxQuantity);
    const subtotalCents = Math.round(product.precioVenta * 100) * quantity;
    const subtotalCostCents = Math.round(product.precioCompra * 100) * quantity;
    totalCents += subtotalCents;
    costCents += subtotalCostCents;
    units += quantity;
    saleItems.push({
      id: `${id}-item-${line}`,
      saleId: id,
      kioscoId: tenantId,
      userId,
      productId: product.id,
      barcode: product.codigo,
      name: product.nombre,
      saleType: "unidad",
      quantity,
      quantityGrams: 0,
      gramsPerUnit: 0,
      unitPrice: product.precioVenta,
      unitProviderCost: product.precioCompra,
      subtotal: subtotalCents / 100,
      subtotalCost: subtotalCostCents / 100,
      gananciaRealVenta: (subtotalCents - subtotalCostCents) / 100,
      createdAt,
    });
  }
  const kind = random.next();
  const tipoPago = kind < 0.6 ? "efectivo" : kind < 0.9 ? "virtual" : "mixto";
  const cashCents = tipoPago === "efectivo" ? totalCents : tipoPago === "virtual" ? 0 : Math.floor(totalCents / 2);
  const money = {
    total: totalCents / 100,
    totalCost: costCents / 100,
    gananciaReal: (totalCents - costCents) / 100,
    profit: (totalCents - costCents) / 100,
    tipoPago,
    pagoEfectivo: cashCents / 100,
    pagoVirtual: (totalCents - cashCents) / 100,
  };
  return { saleItems, money, units };
}

// The closing day's key (YYYY-MM-DD) of an instant, in Argentina (-03:00, no summer time).
function argentineDateKey(instant) {
  const local = new Date(instant.getTime() - 3 * 3600000);
  const pad = (value) => String(value).padStart(2, "0");
  return `${local.getUTCFullYear()}-${pad(local.getUTCMonth() + 1)}-${pad(local.getUTCDate())}`;
}

/**
 * `count` earlier sales of one seller with their items, in the stored form of the desktop-offline
 * mode (`sales` and `saleItems` records), SHOP_SCALE.salesPerDay a day from `clockStart`, each of
 * one to five unit lines drawn from `products` (generateProducts' rows), paid in cash, non-cash
 * or both. Totals are the sums of their lines, in whole cents.
 */
export function generateSales({ tenantId = "bench-biz", products, count = 20000, seed = SEEDS.sales, userId = "bench-owner" } = {}) {
  const random = createRandom(seed);
  const sales = new Array(count);
  const saleItems = [];
  const dayMs = 86400000;
  for (let index = 0; index < count; index += 1) {
    const day = Math.floor(index / SHOP_SCALE.salesPerDay);
    const createdAt = new Date(clockStart + day * dayMs + 8 * 3600000 + Math.floor(((index % SHOP_SCALE.salesPerDay) * 14 * 3600000) / SHOP_SCALE.salesPerDay)).toISOString();
    const id = `V-${clockStart + index}-bench-${String(index).padStart(6, "0")}`;
    const drawn = drawCashSale(random, { id, tenantId, userId, createdAt, products, lines: random.int(1, 5), maxQuantity: 3 });
    saleItems.push(...drawn.saleItems);
    sales[index] = {
      id,
      kioscoId: tenantId,
      userId,
      username: "Dueña del Kiosco",
      role: "empleador",
      ...drawn.money,
      synced: false,
      saleProtocolVersion: 2,
      backups: false,
      cajaCerrada: false,
      cajaId: null,
      auditRequired: false,
      auditReason: "",
      auditNote: "",
      auditSource: "desktop_offline",
      itemsCount: drawn.units,
      promocionesSnapshot: [],
      pricing: null,
      totalLista: drawn.money.total,
      descuentoPromociones: 0,
      descuentoGlobal: 0,
      ajusteMedioPago: 0,
      createdAt,
    };
  }
  return { sales, saleItems };
}

// The scale of a busy cash register day.
export const BUSY_CASH_DAY = Object.freeze({
  openSales: 2000,
  openSaleItems: 8000,
  withdrawals: 50,
  creditCollections: 300,
  dailyClosures: 730,
});

/**
 * A busy day of the cash register in the desktop-offline stored forms: `openSales` open sales
 * (four unit lines each, `saleItems`) of the owner and two employees, `withdrawals` open
 * withdrawals (`cashMovements`), `creditCollections` open credit collections (`fiadoPayments`),
 * and `dailyClosures` earlier closures (`cashClosures`), one a day back from `clockStart` plus
 * two years, each with a products aggregate. The day itself is `dayStart` (an instant).
 */
export function generateBusyCashDay({
  tenantId = "bench-biz",
  products,
  seed = SEEDS.busyCashDay,
  ownerId = "bench-owner",
  employeeIds = ["bench-emp-1", "bench-emp-2"],
  scale = BUSY_CASH_DAY,
  dayStart = clockStart + 730 * 86400000,
} = {}) {
  const random = createRandom(seed);
  const sellers = [ownerId, ...employeeIds];
  const linesPerSale = Math.max(1, Math.round(scale.openSaleItems / Math.max(1, scale.openSales)));
  const openHours = 14 * 3600000;
  const at = (index, count) => new Date(dayStart + 8 * 3600000 + Math.floor((index * openHours) / Math.max(1, count))).toISOString();
  const sales = [];
  const saleItems = [];
  for (let index = 0; index < scale.openSales; index += 1) {
    const id = `V-BUSY-${String(index).padStart(6, "0")}`;
    const userId = sellers[index % sellers.length];
    const createdAt = at(index, scale.openSales);
    const drawn = drawCashSale(random, { id, tenantId, userId, createdAt, products, lines: linesPerSale, maxQuantity: 2 });
    saleItems.push(...drawn.saleItems);
    sales.push({
      id,
      kioscoId: tenantId,
      userId,
      username: userId === ownerId ? "Dueña del Kiosco" : `Empleado ${sellers.indexOf(userId)}`,
      role: userId === ownerId ? "empleador" : "empleado",
      ...drawn.money,
      synced: false,
      cajaCerrada: false,
      cajaId: null,
      auditSource: "desktop_offline",
      itemsCount: drawn.units,
      totalLista: drawn.money.total,
      descuentoPromociones: 0,
      descuentoGlobal: 0,
      ajusteMedioPago: 0,
      createdAt,
    });
  }
  const cashMovements = [];
  for (let index = 0; index < scale.withdrawals; index += 1) {
    const userId = sellers[index % sellers.length];
    cashMovements.push({
      id: `LOCAL-MCAJA-BUSY-${index}`,
      tenantId,
      scopeKey: userId,
      usuarioUid: userId,
      usuarioNombre: userId,
      role: userId === ownerId ? "empleador" : "empleado",
      sourceType: userId === ownerId ? "owner_cashbox" : "employee_shift",
      sourceId: userId === ownerId ? "LOCAL-OWNER-CASH-BUSY" : `LOCAL-SHIFT-${userId}`,
      tipo: "retiro_caja",
      monto: random.int(5, 50) * 100,
      descripcion: random.pick(["Proveedor de bebidas", "Cambio", "Limpieza", "Flete", "Compra de bolsas"]),
      closureId: "",
      synced: false,
      createdAt: at(index, scale.withdrawals),
    });
  }
  const fiadoPayments = [];
  for (let index = 0; index < scale.creditCollections; index += 1) {
    const userId = sellers[index % sellers.length];
    const totalCents = random.int(10, 400) * 100;
    const mixed = random.chance(0.2);
    const cashCents = mixed ? Math.floor(totalCents / 2) : totalCents;
    const id = `fiado_cobro_busy_${index}`;
    fiadoPayments.push({
      id,
      cobroId: id,
      cashSaleId: `VFIADO-COBRO-BUSY-${index}`,
      businessId: tenantId,
      tenantId,
      clienteId: `fiado_cliente_${index % 60}`,
      clienteNombreSnapshot: `Cliente ${index % 60}`,
      usuarioUidCobro: userId,
      usuarioNombreCobro: userId,
      tipoPago: mixed ? "mixto" : "efectivo",
      pagoEfectivo: cashCents / 100,
      pagoVirtual: (totalCents - cashCents) / 100,
      totalCobrado: totalCents / 100,
      totalCostAplicado: Math.floor(totalCents * 0.6) / 100,
      gananciaAplicada: (totalCents - Math.floor(totalCents * 0.6)) / 100,
      itemsCountAplicado: random.int(1, 6),
      cajaCerrada: false,
      cashClosedKey: 0,
      createdAt: at(index, scale.creditCollections),
      createdAtMs: Date.parse(at(index, scale.creditCollections)),
      sourceMode: "desktop_offline",
    });
  }
  const cashClosures = [];
  for (let day = 0; day < scale.dailyClosures; day += 1) {
    const closedAt = new Date(dayStart - (scale.dailyClosures - day) * 86400000 + 22 * 3600000);
    const dateKey = argentineDateKey(closedAt);
    const userId = sellers[day % sellers.length];
    const productosIncluidos = [];
    for (let row = 0; row < 20; row += 1) {
      const product = random.pick(products);
      const quantity = random.int(1, 12);
      productosIncluidos.push({
        idProducto: product.id,
        codigo: product.codigo,
        nombre: product.nombre,
        recordType: "stock",
        tipoVenta: "unidad",
        cantidadVendido: quantity,
        precioVenta: product.precioVenta,
        precioCompra: product.precioCompra,
        ingresoTotal: Math.round(product.precioVenta * 100 * quantity) / 100,
        costoTotal: Math.round(product.precioCompra * 100 * quantity) / 100,
      });
    }
    const cashCents = random.int(2000, 20000) * 100;
    const virtualCents = random.int(500, 8000) * 100;
    const id = `LOCAL-CAJA-BUSY-${day}`;
    cashClosures.push({
      id,
      closureKey: `${tenantId}::${dateKey}::${userId}::${closedAt.getTime()}`,
      scopeKey: userId,
      kioscoId: tenantId,
      userId,
      username: userId,
      role: userId === ownerId ? "empleador" : "empleado",
      dateKey,
      totalAmount: (cashCents + virtualCents) / 100,
      totalCaja: (cashCents + virtualCents) / 100,
      efectivoVentas: cashCents / 100,
      efectivoEntregar: cashCents / 100,
      virtualEntregar: virtualCents / 100,
      inicioCaja: 0,
      retirosCaja: 0,
      retirosCount: 0,
      salesCount: random.int(100, 400),
      itemsCount: random.int(300, 1200),
      productosIncluidos,
      synced: false,
      createdAt: closedAt.toISOString(),
    });
  }
  return { sales, saleItems, cashMovements, fiadoPayments, cashClosures };
}

// Two years of a busy shop's daily closures: the scale the metrics are measured at.
export const CLOSURE_HISTORY = Object.freeze({
  days: 730,
  saleItems: 600000,
  promotions: 12,
});

/**
 * `days` daily closures of the owner (one a day from `start`, closed at 22:00 local, -03:00), in
 * the desktop-offline stored form, whose products aggregate `saleItems` sale items drawn from
 * `products` (one to three units each, grouped per product as the cash close groups them),
 * with promotion lines of a few promotions. Answers { cashClosures, saleItemCount }.
 */
export function generateClosureHistory({
  tenantId = "bench-biz",
  products,
  seed = SEEDS.closureHistory,
  scale = CLOSURE_HISTORY,
  start = clockStart,
  ownerId = "bench-owner",
} = {}) {
  const random = createRandom(seed);
  const cashClosures = [];
  let saleItemCount = 0;
  for (let day = 0; day < scale.days; day += 1) {
    const wanted = Math.floor(((day + 1) * scale.saleItems) / scale.days) - Math.floor((day * scale.saleItems) / scale.days);
    const rows = new Map();
    let totalCents = 0;
    let costCents = 0;
    let units = 0;
    for (let index = 0; index < wanted; index += 1) {
      const product = random.pick(products);
      const quantity = random.int(1, 3);
      const incomeCents = Math.round(product.precioVenta * 100) * quantity;
      const lineCostCents = Math.round(product.precioCompra * 100) * quantity;
      let row = rows.get(product.id);
      if (!row) {
        row = { product, quantity: 0, incomeCents: 0, costCents: 0 };
        rows.set(product.id, row);
      }
      row.quantity += quantity;
      row.incomeCents += incomeCents;
      row.costCents += lineCostCents;
      totalCents += incomeCents;
      costCents += lineCostCents;
      units += quantity;
    }
    saleItemCount += wanted;
    const promocionesIncluidas = [];
    for (let line = 0; line < 3; line += 1) {
      const promo = random.int(1, scale.promotions);
      const quantity = random.int(1, 6);
      const income = random.int(800, 3000) * quantity;
      const cost = Math.floor(income * 0.6);
      promocionesIncluidas.push({
        promoId: `promo-${promo}`,
        nombre: `Promocion ${promo}`,
        cantidadVendida: quantity,
        ingresoGenerado: income,
        costoTotal: cost,
        gananciaGenerada: income - cost,
        descuentoPromocion: Math.floor(income * 0.1),
      });
    }
    const closedAt = new Date(start + day * 86400000 + 22 * 3600000);
    const dateKey = argentineDateKey(closedAt);
    cashClosures.push({
      id: `LOCAL-CAJA-HIST-${String(day).padStart(4, "0")}`,
      closureKey: `${tenantId}::${dateKey}::${ownerId}::${closedAt.getTime()}`,
      scopeKey: ownerId,
      kioscoId: tenantId,
      userId: ownerId,
      username: "Dueña del Kiosco",
      role: "empleador",
      dateKey,
      totalAmount: totalCents / 100,
      totalCaja: totalCents / 100,
      totalCost: costCents / 100,
      profitAmount: (totalCents - costCents) / 100,
      GanaciaRealCaja: (totalCents - costCents) / 100,
      itemsCount: units,
      salesCount: Math.ceil(wanted / 3),
      productosIncluidos: [...rows.values()].map((row) => ({
        idProducto: row.product.id,
        productId: row.product.id,
        codigo: row.product.codigo,
        nombre: row.product.nombre,
        recordType: "stock",
        tipoVenta: "unidad",
        cantidadVendido: row.quantity,
        precioVenta: row.product.precioVenta,
        precioCompra: row.product.precioCompra,
        ingresoTotal: row.incomeCents / 100,
        costoTotal: row.costCents / 100,
        gananciaAportada: (row.incomeCents - row.costCents) / 100,
      })),
      promocionesIncluidas,
      synced: false,
      createdAt: closedAt.toISOString(),
    });
  }
  return { cashClosures, saleItemCount };
}

// A cart line of `quantity` units of a product (generateProducts' row), as the sale screen puts it
// in the cart, its subtotal in whole cents.
export function unitCartLine(product, quantity = 1) {
  return {
    saleItemId: product.id,
    productId: product.id,
    barcode: product.codigo,
    name: product.nombre,
    saleType: "unidad",
    quantity,
    price: product.precioVenta,
    subtotal: (Math.round(product.precioVenta * 100) * quantity) / 100,
    isCustom: false,
  };
}

// The amount of a line sold by weight, in whole cents: the price of 1000 g times the grams (whole
// grams, as the scale gives them), half a cent going up.
export function weightLineCents(pricePerKiloCents, grams) {
  return Math.floor((pricePerKiloCents * grams + 500) / 1000);
}

// The scale of one long day at the counter of a kiosk that also sells by weight.
export const SHOP_DAY = Object.freeze({
  sales: 6000,
  creditClients: 6,
  startCashCents: 1000000,
});

const CREDIT_CLIENT_NAMES = ["Marta Giménez", "Don Julio Peñaloza", "Rosa Ibáñez", "Carlos Núñez", "La Escuelita N° 12", "Beto Quiroga", "Susana Ferreyra", "Obra Calle Güemes"];
const FREE_LINE_NAMES = ["Venta libre", "Fotocopias", "Carga SUBE", "Recarga celular", "Pan del dia", "Verduleria", "Huevos x6", "Envio a domicilio"];
const WITHDRAWAL_REASONS = ["Proveedor de bebidas", "Pago al repartidor de pan", "Cambio para el banco", "Compra de bolsas", "Flete", "Limpieza"];
const ROUND_WEIGHTS = [100, 150, 200, 250, 300, 500, 750, 1000];

/**
 * A long day at the counter as a shop really has it, the same on every run and in every engine:
 * `sales` tickets, most charged at the counter (unit lines; one in five with a line sold by weight
 * in grams at its price per kilo, some with a free line "venta libre" of its own price, a few with
 * a free line alone; paid in cash, non-cash or both, the cash handed over captured as the charge
 * dialog records it), some sold on credit ("fiado") to a few clients; between them collections of
 * those clients (cash or non-cash, a whole debt or a part of it), tickets deleted by the owner
 * after being charged, and cash withdrawals the drawer can pay. Every amount is worked out here in
 * whole cents, never read from the program.
 *
 * Answers { clients: [{ nombre }], events }, events in order, each one of:
 *   { kind: "charge", ticket, cart, payment, stockCents, customCents, cashCents, virtualCents,
 *     stockItems, customItems, weightLines, freeLines }
 *   { kind: "credit", ticket, client, cart, totalCents, items, weightLines }
 *   { kind: "collection", client, applications: [{ ticket, amountCents }], tipoPago, cashCents, virtualCents }
 *   { kind: "deletion", ticket }            (a ticket of an earlier "charge")
 *   { kind: "withdrawal", amountCents, descripcion }
 */
export function generateShopDay({ products, sales = SHOP_DAY.sales, seed = SEEDS.shopDay, creditClients = SHOP_DAY.creditClients, startCashCents = SHOP_DAY.startCashCents } = {}) {
  const random = createRandom(seed);
  const byUnit = products.filter((product) => product.tipoVenta === "unidad");
  const byWeight = products.filter((product) => product.tipoVenta === "gramos");
  const priceCents = (product) => Math.round(product.precioVenta * 100);
  const weightLine = (product) => {
    const grams = random.chance(0.6) ? random.pick(ROUND_WEIGHTS) : random.int(80, 1500);
    return {
      saleItemId: product.id,
      productId: product.id,
      barcode: product.codigo,
      name: product.nombre,
      saleType: "gramos",
      gramsPerUnit: product.gramosPorUnidad || 1000,
      quantityGrams: grams,
      quantity: 0,
      price: product.precioVenta,
      subtotal: weightLineCents(priceCents(product), grams) / 100,
      isCustom: false,
    };
  };
  // Whole pesos, as the sale screen takes a free line's price.
  const freeLine = (index) => {
    const price = random.int(1, 60) * 100 + random.pick([0, 0, 50, 99]);
    const quantity = random.chance(0.8) ? 1 : 2;
    return {
      saleItemId: `custom_${index}`,
      productId: `custom_${index}`,
      barcode: "CUSTOM",
      name: random.pick(FREE_LINE_NAMES),
      saleType: "custom",
      quantity,
      price,
      subtotal: price * quantity,
      isCustom: true,
    };
  };
  const unitLines = (count) => {
    const picked = new Map();
    while (picked.size < count) {
      const product = random.pick(byUnit);
      picked.set(product.id, product);
    }
    return [...picked.values()].map((product) => unitCartLine(product, random.int(1, 3)));
  };
  const lineCents = (line) => Math.round(line.subtotal * 100);
  const lineItems = (line) => (line.saleType === "gramos" ? 1 : line.quantity);

  const events = [];
  const clients = CREDIT_CLIENT_NAMES.slice(0, creditClients).map((nombre) => ({ nombre }));
  // What the plan itself must know to stay possible: open credit balances, the drawer's cash and
  // the tickets that may still be deleted.
  const openCredit = clients.map(() => []);
  const charges = new Map();
  const deletable = [];
  let drawerCents = startCashCents;
  let chargeIndex = 0;
  for (let ticket = 0; ticket < sales; ticket += 1) {
    if (creditClients > 0 && random.chance(0.04)) {
      const client = random.int(0, creditClients - 1);
      const cart = unitLines(random.int(1, 4));
      if (byWeight.length > 0 && random.chance(0.3)) cart.push(weightLine(random.pick(byWeight)));
      const totalCents = cart.reduce((sum, line) => sum + lineCents(line), 0);
      const items = cart.reduce((sum, line) => sum + lineItems(line), 0);
      events.push({ kind: "credit", ticket, client, cart, totalCents, items, weightLines: cart.filter((line) => line.saleType === "gramos").length });
      openCredit[client].push({ ticket, balanceCents: totalCents });
    } else {
      const shape = random.next();
      let cart;
      if (shape < 0.02) {
        cart = [freeLine(ticket)];
      } else if (shape < 0.1) {
        cart = [...unitLines(random.int(1, 4)), freeLine(ticket)];
      } else if (shape < 0.3 && byWeight.length > 0) {
        cart = [...unitLines(random.int(0, 3)), weightLine(random.pick(byWeight))];
        if (random.chance(0.1)) cart.push(freeLine(ticket));
      } else {
        cart = unitLines(random.int(1, 5));
      }
      const stock = cart.filter((line) => !line.isCustom);
      const free = cart.filter((line) => line.isCustom);
      const stockCents = stock.reduce((sum, line) => sum + lineCents(line), 0);
      const customCents = free.reduce((sum, line) => sum + lineCents(line), 0);
      const totalCents = stockCents + customCents;
      const kind = chargeIndex % 10;
      chargeIndex += 1;
      const cashCents = kind < 6 ? totalCents : kind < 9 ? 0 : Math.floor(totalCents / 2);
      const virtualCents = totalCents - cashCents;
      const tipoPago = virtualCents === 0 ? "efectivo" : cashCents === 0 ? "virtual" : "mixto";
      const payment = { tipoPago, pagoEfectivo: cashCents / 100, pagoVirtual: virtualCents / 100, total: totalCents / 100 };
      // The cash handed over, rounded up to the next thousand pesos, as the charge dialog records it.
      if (cashCents > 0) {
        const receivedCents = Math.ceil(cashCents / 100000) * 100000;
        payment.paymentCapture = {
          paymentCaptureVersion: 1,
          efectivoRecibidoCentavos: receivedCents,
          efectivoAplicadoCentavos: cashCents,
          virtualAplicadoCentavos: virtualCents,
          vueltoEntregadoCentavos: receivedCents - cashCents,
          totalTicketCentavos: totalCents,
        };
      }
      events.push({
        kind: "charge",
        ticket,
        cart,
        payment,
        stockCents,
        customCents,
        cashCents,
        virtualCents,
        stockItems: stock.reduce((sum, line) => sum + lineItems(line), 0),
        customItems: free.reduce((sum, line) => sum + line.quantity, 0),
        weightLines: stock.filter((line) => line.saleType === "gramos").length,
        freeLines: free.length,
      });
      charges.set(ticket, cashCents);
      deletable.push(ticket);
      drawerCents += cashCents;
    }
    // The owner takes back a ticket charged by mistake a little earlier.
    if (deletable.length > 0 && random.chance(0.005)) {
      const recent = deletable.slice(-10);
      const doomed = random.pick(recent);
      deletable.splice(deletable.indexOf(doomed), 1);
      drawerCents -= charges.get(doomed);
      events.push({ kind: "deletion", ticket: doomed });
    }
    // A client comes to pay: the whole debt, or a round part of the oldest sale.
    if (random.chance(0.012)) {
      const owing = clients.map((_, index) => index).filter((index) => openCredit[index].length > 0);
      if (owing.length > 0) {
        const client = random.pick(owing);
        const open = openCredit[client];
        let applications;
        if (random.chance(0.5)) {
          applications = open.map((sale) => ({ ticket: sale.ticket, amountCents: sale.balanceCents }));
          open.length = 0;
        } else {
          const oldest = open[0];
          // Half of it in round hundreds of pesos, or all of a small balance.
          const amountCents = Math.floor(oldest.balanceCents / 2 / 10000) * 10000 || oldest.balanceCents;
          applications = [{ ticket: oldest.ticket, amountCents }];
          oldest.balanceCents -= amountCents;
          if (oldest.balanceCents === 0) open.shift();
        }
        const totalCents = applications.reduce((sum, application) => sum + application.amountCents, 0);
        const cash = random.chance(0.7);
        events.push({ kind: "collection", client, applications, tipoPago: cash ? "efectivo" : "virtual", cashCents: cash ? totalCents : 0, virtualCents: cash ? 0 : totalCents });
        if (cash) drawerCents += totalCents;
      }
    }
    if (random.chance(0.0035)) {
      const amountCents = random.int(5, 40) * 100000;
      if (amountCents <= drawerCents) {
        events.push({ kind: "withdrawal", amountCents, descripcion: random.pick(WITHDRAWAL_REASONS) });
        drawerCents -= amountCents;
      }
    }
  }
  return { clients, events };
}
