// FAKE cloud documents of the business catalogue and the normalized product dictionary, written
// into the fake back end (fakeCloud) the way the cloud holds them. Plain browser-compatible ES
// module, usable from node tests and from pages of the browser harness.
//
//   seedBusinessCatalog(fakeCloud, { version: 2, tiposNegocio: [...] });
//   seedNormalizedProducts(fakeCloud, { version: 3, collection: "productos_v3", total: 2, entries: [...] });

export const BUSINESS_CATALOG_PATH = "configuraciones/catalogo_negocios";
export const NORMALIZED_PRODUCTS_META_PATH = "configuraciones/productos_normalizados";

export function seedBusinessCatalog(fakeCloud, catalog) {
  fakeCloud.firestore.set(BUSINESS_CATALOG_PATH, catalog);
}

// entries: { id (document id, else codigoBarras), codigoBarras, nombre, categoria }; total is
// what the meta document declares (default: the number of entries).
export function seedNormalizedProducts(fakeCloud, { version = 1, collection = "productos_normalizados_v1", total, entries = [] } = {}) {
  fakeCloud.firestore.set(NORMALIZED_PRODUCTS_META_PATH, {
    productosNormalizados: {
      kioscoAlmacen: { versionActual: version, coleccionActual: collection, totalProductos: total ?? entries.length },
    },
  });
  entries.forEach((entry, position) => {
    const { id, ...data } = entry;
    const documentId = id ?? entry.codigoBarras ?? `doc${position}`;
    fakeCloud.firestore.set(`${collection}/${documentId}`, data);
  });
}
