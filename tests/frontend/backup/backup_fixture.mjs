// A desktop-offline business "biz_a" with rows in every store a backup carries, beside a second
// business "biz_b" kept on the same computer, and a fake shell with an in-memory folder tree.
// Plain data and functions only, so browser pages can import it too.

export const BUSINESS_A = "biz_a";
export const BUSINESS_B = "biz_b";

const CREATED = Date.parse("2024-03-05T12:07:02.000Z");

function product(id, business, codigo, extra = {}) {
  return {
    id,
    codigo,
    barcode: codigo,
    nombre: `Producto ${codigo}`,
    categoria: "Almacen",
    stock: 10,
    precioVenta: 1234.5,
    precioCompra: 800,
    tipoVenta: "unidad",
    unidadMedida: "u",
    gramosPorUnidad: 0,
    gramosAcumuladosPendientes: 0,
    tieneCodigoBarras: true,
    createdAt: CREATED,
    updatedAt: CREATED,
    tenantId: business,
    kioscoId: business,
    syncScope: "local_only",
    syncState: "not_applicable",
    ...extra,
  };
}

// Rows of one business in every store of every section.
export function businessRows(business, tag = business) {
  const sale = `${tag}_sale1`;
  return {
    products: [
      product(`${tag}_p1`, business, `${tag}-779001`),
      product(`${tag}_p2`, business, `${tag}-779002`, {
        tipoVenta: "gramos",
        unidadMedida: "g",
        gramosPorUnidad: 1000,
        gramosAcumuladosPendientes: 250,
        precioVenta: 5000,
        precioCompra: 3000,
      }),
    ],
    sales: [{ id: sale, kioscoId: business, userId: `${tag}_owner`, total: 2469, createdAt: "2024-03-05T12:10:00.000Z" }],
    saleItems: [
      { id: `${tag}_item1`, saleId: sale, kioscoId: business, productId: `${tag}_p1`, quantity: 2, subtotal: 2469 },
    ],
    customSales: [{ id: `${tag}_cs1`, tenantId: business, ticketId: `${tag}_t1`, total: 500, estado: "confirmed" }],
    customSalesPending: [{ id: `${tag}_csp1`, tenantId: business, ticketId: `${tag}_t2`, estado: "pending" }],
    customClosures: [{ id: `${tag}_cc1`, tenantId: business, dateKey: "20240305" }],
    cashClosures: [{ id: `${tag}_close1`, kioscoId: business, closureKey: `${business}::20240305`, total: 2969 }],
    cashMovements: [{ id: `${tag}_mov1`, tenantId: business, scopeKey: "owner", amount: 100 }],
    metrics: [{ id: `${tag}_m1`, tenantId: business, periodType: "month", periodKey: "2024-03" }],
    fiadoClients: [{ id: `${tag}_c1`, idCliente: `${tag}_c1`, businessId: business, normalizedName: `ana ${tag}` }],
    fiadoSales: [{ id: `${tag}_fs1`, businessId: business, clienteId: `${tag}_c1`, ticketId: `${tag}_ft1`, total: 300 }],
    fiadoPayments: [{ id: `${tag}_fp1`, businessId: business, clienteId: `${tag}_c1`, amount: 100 }],
    fiadoPaymentApplications: [
      { id: `${tag}_fa1`, businessId: business, fiadoSaleId: `${tag}_fs1`, cobroId: `${tag}_fp1`, clienteId: `${tag}_c1` },
    ],
    businessCatalog: [{ id: `stock_table_columns:${business}`, tenantId: business, showCode: true, showPurchasePrice: false }],
    sessionProfiles: [{ id: `${tag}_profile`, uid: `${tag}_profile`, tenantId: business, kioscoId: business }],
    offlineUsers: [
      {
        id: `${tag}_owner`,
        businessId: business,
        loginKey: `owner@${tag}.com`,
        role: "owner",
        status: "active",
        passwordHash: "hash",
        passwordSalt: "salt",
        Password: "visible-secret",
      },
      { id: `${tag}_emp`, businessId: business, loginKey: `emp_${tag}`, role: "employee", status: "active" },
    ],
  };
}

// Rows that belong to nobody: the shared business-type catalogue cache.
export const SHARED_ROWS = {
  businessCatalog: [{ id: "catalogo_negocios", version: 3, syncedAt: CREATED, catalog: null }],
};

export function sessionRecord(business, userId, role = "owner") {
  return {
    id: "active",
    businessId: business,
    userId,
    userRole: role,
    authMode: "desktop_offline",
    updatedAt: CREATED,
  };
}

// A fake of the shell's file services over a Map of path to contents. Reading a path that
// holds nothing fails as the real shell does on Linux. A write in pieces shows under its path
// only once committed; `openWrites` holds the unfinished ones.
export function createFakeFileShell({ directory = "/home/ana/backups", pickFile = null } = {}) {
  const files = new Map();
  const openWrites = new Map();
  const state = { directory, pickFile, writes: 0 };
  const openWrite = (writeId) => {
    if (!openWrites.has(writeId)) {
      throw "No se pudo guardar el archivo: la escritura ya no esta abierta (termino, se cancelo o se abandono).";
    }
    return openWrites.get(writeId);
  };
  const answers = {
    desktop_begin_text_file_write: ({ path }) => {
      state.writes += 1;
      const writeId = `write-${state.writes}`;
      openWrites.set(writeId, { path, pieces: [] });
      return writeId;
    },
    desktop_append_text_file_write: ({ writeId, contents }) => {
      openWrite(writeId).pieces.push(contents);
      return null;
    },
    desktop_commit_text_file_write: ({ writeId }) => {
      const { path, pieces } = openWrite(writeId);
      openWrites.delete(writeId);
      files.set(path, pieces.join(""));
      return null;
    },
    desktop_abort_text_file_write: ({ writeId }) => {
      openWrites.delete(writeId);
      return null;
    },
    desktop_pick_directory: () => state.directory,
    desktop_pick_file: () => state.pickFile,
    desktop_read_text_file: ({ path }) => {
      if (!files.has(path)) {
        throw "No se pudo leer el archivo: No such file or directory (os error 2)";
      }
      return files.get(path);
    },
    desktop_write_text_file: ({ path, contents }) => {
      files.set(path, contents);
      return null;
    },
    desktop_open_containing_folder: () => null,
  };
  return { files, openWrites, state, answers };
}
