// Names shared by the whole web application: the local database and its stores, the cloud
// collections, and the business-type and category defaults.

export const DB_NAME = "quelmarDB";
export const DB_VERSION = 16;

// The order of this map is the order in which the database creates its stores.
export const STORES = Object.freeze({
  users: "users",
  products: "products",
  sales: "sales",
  saleItems: "saleItems",
  customSales: "customSales",
  customSalesPending: "customSalesPending",
  customClosures: "customClosures",
  cashClosures: "cashClosures",
  cashMovements: "cashMovements",
  businessCatalog: "businessCatalog",
  metrics: "metrics",
  sessionProfiles: "sessionProfiles",
  offlineBusiness: "offlineBusiness",
  offlineUsers: "offlineUsers",
  offlineSession: "offlineSession",
  offlineSettings: "offlineSettings",
  offlineAudit: "offlineAudit",
  fiadoClients: "fiadoClients",
  fiadoSales: "fiadoSales",
  fiadoPayments: "fiadoPayments",
  fiadoPaymentApplications: "fiadoPaymentApplications",
  normalizedProducts: "productosNormalizados",
  normalizedProductsMeta: "productosNormalizadosMeta",
  productCatalogGenerations: "productCatalogGenerations",
  productSyncMeta: "productSyncMeta",
  productPendingOperations: "productPendingOperations",
  productSyncRuns: "productSyncRuns",
  productSyncLeases: "productSyncLeases",
});

export const FIRESTORE_COLLECTIONS = Object.freeze({
  tenants: "tenants",
  usuarios: "usuarios",
  empleados: "empleados",
});

// The business-type catalogue document.
export const BUSINESS_CATALOG_DOC_PATH = Object.freeze({
  collection: "configuraciones",
  document: "catalogo_negocios",
});

export const DEFAULT_BUSINESS_TYPE_ID = "kiosco";
export const CUSTOM_BUSINESS_TYPE_ID = "custom";
export const BUSINESS_CUSTOM_LABEL_MAX = 30;

export const DEFAULT_PRODUCT_CATEGORIES = Object.freeze([
  "Bebidas",
  "Bebidas Alcoholicas",
  "Almacen",
  "Golosinas",
  "Snacks",
  "Cigarrillos",
  "Limpieza",
  "Perfumeria",
  "Lacteos",
  "Panificados",
  "Congelados",
  "Enlatados",
  "Fiambreria",
  "Articulos Escolares",
  "Recargas",
  "Otros",
]);
