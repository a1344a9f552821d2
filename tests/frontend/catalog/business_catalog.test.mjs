// The business catalogue (cloud, local cache, memory, default) and the normalized product
// dictionary against the fake back end, in cloud and desktop-offline sessions.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";

import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { BUSINESS_CATALOG_PATH, NORMALIZED_PRODUCTS_META_PATH, seedBusinessCatalog, seedNormalizedProducts } from "../fakes/catalog_documents.js";
import { DB_NAME, DEFAULT_PRODUCT_CATEGORIES } from "../../../frontend/js/core/config.js";
import * as db from "../../../frontend/js/core/storage/db.js";
import * as catalog from "../../../frontend/js/catalog/business_catalog.js";
import { setCurrentSessionSnapshot } from "../../../frontend/js/core/session/auth.js";
import { firebaseAuth } from "../../../frontend/config.js";
import { signInWithEmailAndPassword, signOut } from "https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js";

const realNavigator = Object.getOwnPropertyDescriptor(globalThis, "navigator");
let online = true;

before(() => {
  Object.defineProperty(globalThis, "navigator", { value: { get onLine() { return online; } }, configurable: true, writable: true });
});
after(() => {
  if (realNavigator) {
    Object.defineProperty(globalThis, "navigator", realNavigator);
  }
});

beforeEach(async () => {
  await signOut(firebaseAuth).catch(() => {});
  setCurrentSessionSnapshot(null);
  fakeCloud.reset();
  online = true;
  catalog.resetBusinessCatalogMemory();
  await deleteDatabase(DB_NAME);
});

// A failure armed on a path stays armed when nothing reads that path.
function armReadFailure(kind, path) {
  fakeCloud.firestore.failNext(kind, path, { code: "permission-denied", message: "no deberia leerse" });
}
function armedFailures() {
  return fakeCloud._state().firestoreFailures.size;
}

async function cacheRow() {
  const rows = await readAll(await db.openDatabase(), "businessCatalog");
  return rows[0] ?? null;
}

async function signInCloud(session) {
  fakeCloud.auth.addUser({ uid: "u1", email: "dueno@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleador" } });
  await signInWithEmailAndPassword(firebaseAuth, "dueno@kiosco.com", "secreto1");
  setCurrentSessionSnapshot({ uid: "u1", userId: "u1", tenantId: "t1", role: "empleador", ...session });
}

const CLOUD_CATALOG = {
  version: 3,
  updatedAt: "2026-01-01",
  tiposNegocio: [
    { id: " KioscoAlmacen ", nombre: "Kiosco y almacen", orden: 2, categorias: ["Bebidas", " Bebidas ", "", "Fiambres"] },
    { id: "libreria", nombre: "", orden: 1, categorias: ["Cuadernos"] },
    { id: "custom", nombre: "Propio", categorias: ["X"] },
    { nombre: "Sin id", categorias: ["Y"] },
    { id: "cerrado", activo: false, orden: 0, categorias: ["Z"] },
  ],
};

describe("normalising", () => {
  test("types without id or custom are dropped, ordered by orden, categories cleaned with Otros", () => {
    const normalized = catalog.normalizeBusinessCatalog(CLOUD_CATALOG);
    assert.deepEqual(normalized.tiposNegocio.map((type) => type.id), ["cerrado", "libreria", "kioscoalmacen"]);
    const almacen = normalized.tiposNegocio.find((type) => type.id === "kioscoalmacen");
    assert.deepEqual(almacen.categorias, ["Bebidas", "Fiambres", "Otros"]);
    assert.equal(normalized.tiposNegocio.find((type) => type.id === "libreria").nombre, "libreria");
    assert.equal(normalized.tiposNegocio[0].activo, false);
    assert.equal(normalized.version, 3);
  });

  test("orden defaults to the position + 1; long categories are cut to 60 characters", () => {
    const normalized = catalog.normalizeBusinessCatalog({ tiposNegocio: [{ id: "a" }, { id: "b", categorias: ["x".repeat(80)] }] });
    assert.deepEqual(normalized.tiposNegocio.map((type) => type.orden), [1, 2]);
    assert.equal(normalized.tiposNegocio[1].categorias[0].length, 60);
  });

  test("version rules and the injected default type", () => {
    const cases = [[undefined, 7, 7], [0, 7, 1], [-3, 7, 1], ["4.9", 1, 4], ["abc", 1, 1]];
    for (const [version, fallbackVersion, expected] of cases) {
      assert.equal(catalog.normalizeBusinessCatalog({ version }, { fallbackVersion }).version, expected, String(version));
    }
    const injected = catalog.normalizeBusinessCatalog({ tiposNegocio: [] });
    assert.deepEqual(injected.tiposNegocio.map((type) => [type.id, type.orden]), [["kiosco", 0]]);
    assert.deepEqual(injected.tiposNegocio[0].categorias, [...DEFAULT_PRODUCT_CATEGORIES]);
    assert.deepEqual(catalog.normalizeBusinessCatalog({}, { injectDefault: false }).tiposNegocio, []);
  });

  test("custom business labels", () => {
    const cases = [
      ["  Mi   Negocio  ", true, "Mi Negocio"],
      ["Almacén", false, "Almacén"],
      ["Rock-n'Roll 24", true, "Rock-n'Roll 24"],
      ["", false, ""],
      ["x".repeat(31), false, "x".repeat(31)],
      ["x".repeat(30), true, "x".repeat(30)],
      ["<b>", false, "<b>"],
    ];
    for (const [label, valid, sanitized] of cases) {
      assert.equal(catalog.isValidCustomBusinessLabel(label), valid, label);
      assert.equal(catalog.sanitizeCustomBusinessLabel(label), sanitized);
    }
    assert.equal(catalog.normalizeBusinessTypeId("  KIOSCO "), "kiosco");
  });
});

describe("loading and categories", () => {
  test("without a cache the cloud catalogue is read, cached and kept in memory", async () => {
    seedBusinessCatalog(fakeCloud, CLOUD_CATALOG);
    const loaded = await catalog.loadBusinessCatalog();
    assert.equal(loaded.version, 3);
    assert.equal((await cacheRow()).version, 3);
    fakeCloud.firestore.delete(BUSINESS_CATALOG_PATH);
    assert.equal(await catalog.loadBusinessCatalog(), loaded);
  });

  test("a missing cloud document gives the default; an unreachable cloud the cache, else the default", async () => {
    const missing = await catalog.loadBusinessCatalog();
    assert.deepEqual(missing.tiposNegocio.map((type) => type.id), ["kiosco"]);
    catalog.resetBusinessCatalogMemory();
    await deleteDatabase(DB_NAME);
    fakeCloud.setOnline(false);
    const unreachable = await catalog.loadBusinessCatalog({ forceRefresh: true });
    assert.deepEqual(unreachable.tiposNegocio.map((type) => type.id), ["kiosco"]);
    await db.putBusinessCatalogCache(3, catalog.normalizeBusinessCatalog(CLOUD_CATALOG), 1);
    const cached = await catalog.loadBusinessCatalog({ forceRefresh: true });
    assert.equal(cached.version, 3);
  });

  test("a cached catalogue answers at once; the background refresh replaces a changed one", async () => {
    await db.putBusinessCatalogCache(3, catalog.normalizeBusinessCatalog(CLOUD_CATALOG), 111);
    seedBusinessCatalog(fakeCloud, { ...CLOUD_CATALOG, version: 4 });
    const first = await catalog.loadBusinessCatalog();
    assert.equal(first.version, 3);
    await catalog.waitForBusinessCatalogRefresh();
    assert.equal((await catalog.loadBusinessCatalog()).version, 4);
    assert.equal((await cacheRow()).version, 4);
  });

  test("a cloud catalogue identical to the cached one causes no cache write", async () => {
    await db.putBusinessCatalogCache(3, catalog.normalizeBusinessCatalog(CLOUD_CATALOG), 111);
    seedBusinessCatalog(fakeCloud, CLOUD_CATALOG);
    await catalog.loadBusinessCatalog();
    await catalog.waitForBusinessCatalogRefresh();
    assert.equal((await cacheRow()).syncedAt, 111);
  });

  test("callers that load at the same time share one cloud read", async () => {
    seedBusinessCatalog(fakeCloud, CLOUD_CATALOG);
    const [a, b] = await Promise.all([catalog.loadBusinessCatalog(), catalog.loadBusinessCatalog()]);
    assert.equal(a, b);
  });

  test("categories by type: the kioscoalmacen stand-in for kiosco, the first active type otherwise", async () => {
    seedBusinessCatalog(fakeCloud, CLOUD_CATALOG);
    assert.deepEqual(await catalog.getCategoriesForBusinessTypeId("kiosco"), ["Bebidas", "Fiambres", "Otros"]);
    assert.deepEqual(await catalog.getCategoriesForBusinessTypeId("LIBRERIA"), ["Cuadernos", "Otros"]);
    // "cerrado" is inactive: the first active type answers instead.
    assert.deepEqual(await catalog.getCategoriesForBusinessTypeId("cerrado"), ["Cuadernos", "Otros"]);
    assert.deepEqual(
      await catalog.getCategoriesForSession({ tenantId: "t1", tipoNegocioId: "kioscoalmacen" }),
      ["Bebidas", "Fiambres", "Otros"],
    );
  });

  test("a desktop-offline session never reads the cloud for categories", async () => {
    armReadFailure("get", BUSINESS_CATALOG_PATH);
    const session = { authMode: "desktop_offline", businessTypeId: "kiosco" };
    assert.deepEqual(await catalog.getCategoriesForSession(session), [...DEFAULT_PRODUCT_CATEGORIES]);
    await db.putBusinessCatalogCache(3, catalog.normalizeBusinessCatalog(CLOUD_CATALOG), 1);
    assert.deepEqual(await catalog.getCategoriesForSession({ ...session, businessTypeId: "libreria" }), ["Cuadernos", "Otros"]);
    assert.equal(armedFailures(), 1);
  });

  test("registration lists the active cloud types, else the cached ones, else none", async () => {
    assert.deepEqual(await catalog.getBusinessTypesForRegistration(), []);
    seedBusinessCatalog(fakeCloud, CLOUD_CATALOG);
    assert.deepEqual((await catalog.getBusinessTypesForRegistration()).map((type) => type.id), ["libreria", "kioscoalmacen"]);
    fakeCloud.setOnline(false);
    assert.deepEqual((await catalog.getBusinessTypesForRegistration()).map((type) => type.id), ["libreria", "kioscoalmacen"]);
    await deleteDatabase(DB_NAME);
    assert.deepEqual(await catalog.getBusinessTypesForRegistration(), []);
  });
});

describe("normalized product dictionary", () => {
  const entries = (count, extra = []) => [
    ...Array.from({ length: count }, (_, i) => ({ codigoBarras: `779${String(i).padStart(6, "0")}`, nombre: `Producto ${i}`, categoria: "Almacen" })),
    ...extra,
  ];

  test("skips: no session, desktop-offline, another business type, offline", async () => {
    assert.deepEqual(await catalog.syncNormalizedProductsForCurrentBusiness(), { ok: false, error: "Sesion expirada." });
    setCurrentSessionSnapshot({ uid: "x", authMode: "desktop_offline", businessTypeId: "kioscoalmacen" });
    armReadFailure("get", NORMALIZED_PRODUCTS_META_PATH);
    assert.deepEqual(await catalog.syncNormalizedProductsForCurrentBusiness(), { ok: true, skipped: true, reason: "desktop_offline" });
    assert.equal(armedFailures(), 1);
    await signInCloud({ businessTypeId: "kiosco" });
    assert.equal((await catalog.syncNormalizedProductsForCurrentBusiness()).reason, "business_type");
    await signInCloud({ tipoNegocioId: "KioscoAlmacen" });
    online = false;
    assert.equal((await catalog.syncNormalizedProductsForCurrentBusiness()).reason, "offline");
  });

  test("a missing or empty remote configuration is an error", async () => {
    await signInCloud({ businessTypeId: "kioscoalmacen" });
    const error = "No se encontro configuracion de productos normalizados en Firebase.";
    assert.deepEqual(await catalog.syncNormalizedProductsForCurrentBusiness(), { ok: false, error });
    seedNormalizedProducts(fakeCloud, { version: 0 });
    assert.deepEqual(await catalog.syncNormalizedProductsForCurrentBusiness(), { ok: false, error });
  });

  test("1000 declared of which 990 complete: 990 stored, downloaded again next time; equal counts are up to date", async () => {
    await signInCloud({ businessTypeId: "kioscoalmacen" });
    const incomplete = Array.from({ length: 10 }, (_, i) => ({ codigoBarras: `000${i}`, nombre: "", categoria: "Almacen" }));
    seedNormalizedProducts(fakeCloud, { version: 2, collection: "pn_v2", total: 1000, entries: entries(990, incomplete) });
    const first = await catalog.syncNormalizedProductsForCurrentBusiness();
    assert.deepEqual(first, { ok: true, skipped: false, syncedCount: 990, version: 2, collection: "pn_v2", remoteExpectedCount: 1000 });
    const again = await catalog.syncNormalizedProductsForCurrentBusiness();
    assert.equal(again.skipped, false);
    assert.equal(again.syncedCount, 990);

    seedNormalizedProducts(fakeCloud, { version: 2, collection: "pn_v2", total: 990 });
    assert.deepEqual(await catalog.syncNormalizedProductsForCurrentBusiness(), { ok: true, skipped: true, reason: "up_to_date", syncedCount: 990, version: 2 });
    assert.equal((await catalog.syncNormalizedProductsForCurrentBusiness({ force: true })).skipped, false);
  });

  test("the document id stands in for a missing code; the last of a repeated code wins; lookups", async () => {
    await signInCloud({ businessTypeId: "kioscoalmacen" });
    seedNormalizedProducts(fakeCloud, {
      version: 1,
      collection: "pn_v1",
      entries: [
        { id: "0779001", nombre: " Yerba ", categoria: " Almacen " },
        { id: "a", codigoBarras: "0779002", nombre: "Primero", categoria: "Almacen" },
        { id: "b", codigoBarras: "0779002", nombre: "Segundo", categoria: "Almacen" },
      ],
    });
    assert.equal((await catalog.syncNormalizedProductsForCurrentBusiness()).syncedCount, 2);
    assert.deepEqual(await catalog.findNormalizedProductByBarcodeForCurrentBusiness(" 0779001 "), {
      codigoBarras: "0779001",
      nombre: "Yerba",
      categoria: "Almacen",
    });
    assert.equal((await catalog.findNormalizedProductByBarcodeForCurrentBusiness("0779002")).nombre, "Segundo");
    assert.equal(await catalog.findNormalizedProductByBarcodeForCurrentBusiness("nada"), null);
    assert.equal(await catalog.findNormalizedProductByBarcodeForCurrentBusiness(""), null);
    // Internal codes never fill a product.
    await db.replaceNormalizedProductsForType([{ codigoBarras: "1234567890_sinCodigo", nombre: "X", categoria: "Y" }], { tipo: "kioscoalmacen" });
    assert.equal(await catalog.findNormalizedProductByBarcodeForCurrentBusiness("1234567890_SINCODIGO"), null);
    // Another business type does not use the dictionary.
    setCurrentSessionSnapshot({ uid: "u1", tenantId: "t1", businessTypeId: "kiosco" });
    assert.equal(await catalog.findNormalizedProductByBarcodeForCurrentBusiness("0779001"), null);
  });

  test("a failed download keeps the previous dictionary and answers its message", async () => {
    await signInCloud({ businessTypeId: "kioscoalmacen" });
    seedNormalizedProducts(fakeCloud, { version: 1, collection: "pn_v1", entries: entries(3) });
    await catalog.syncNormalizedProductsForCurrentBusiness();
    seedNormalizedProducts(fakeCloud, { version: 2, collection: "pn_v2", entries: entries(5) });
    fakeCloud.firestore.failNext("query", "pn_v2", { code: "unavailable", message: "Sin red" });
    assert.deepEqual(await catalog.syncNormalizedProductsForCurrentBusiness(), { ok: false, error: "Sin red" });
    const meta = await db.getNormalizedProductsMetaByType("kioscoalmacen");
    assert.equal(meta.versionLocal, 1);
    assert.equal(meta.totalProductos, 3);
  });
});
