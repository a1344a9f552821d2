// The one place where screens create, read, correct and edit products (deleting and restoring
// is in product_deletion.js, re-exported here). Cloud session: a change is confirmed by the cloud
// first and only then saved locally; without the cloud a create or detail edit is kept locally
// with a pending descriptor for the product sync, while a stock correction is refused.
// Desktop-offline session: every change is local and final. Every operation answers a result
// record ({ok, error | message, ...}) and never throws for an expected failure.

import { getCurrentSession } from "../core/session/auth.js";
import { getCategoriesForSession, isSystemGeneratedBarcode } from "../catalog/business_catalog.js";
import { callCloudFunction, isCloudOutcomeUnknownError, isCloudUnreachableError } from "../core/cloud/cloud_functions.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { FIRESTORE_COLLECTIONS, STORES } from "../core/config.js";
import { openDatabase, requestToPromise } from "../core/storage/db.js";
import {
  getProductById,
  getProductByKioscoAndBarcode,
  deleteProductById,
  getUnsyncedProductsByKiosco,
  putProduct,
  upsertDesktopOfflineProducts,
} from "./product_store.js";
import { buildAdminCatalogPreview } from "../catalog/admin_catalog_import.js";
import {
  PRODUCT_CODE_MAX_LENGTH,
  PRODUCT_CODE_TOO_LONG_MESSAGE,
  PRODUCT_NAME_MAX_LENGTH,
  PRODUCT_NAME_TOO_LONG_MESSAGE,
  isDesktopOfflineSession,
  materializeDesktopOfflineProductForRead,
  normalizeDesktopOfflineProductForPersistence,
} from "../catalog/desktop_offline_product_policy.js";
import { readTypedMoney, roundMoney, toCents, typedMoneyHint } from "../core/money.js";
// The catalogue import pulls the cloud catalogue through the product sync, which registers its
// pull with the panel when it loads (the sync sits above this module and imports it).
import { panelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { ProductCatalogRepository, isOlderCloudVersion, putAuthoritativeProductInLocalCatalog } from "../catalog/product_catalog_repository.js";
import { text } from "../core/values.js";
import { isStorageFullError, isStorageMaybeFullError, withStorageFullNote } from "../core/storage/storage_full.js";
import {
  ACCEPTED_STATUSES,
  PRODUCT_NOT_FOUND_MESSAGE,
  REFUSED_STATUSES,
  SESSION_EXPIRED_MESSAGE,
  applyNormalizedToStoredProduct,
  browserOnline,
  buildCreateOperation,
  buildModernProductMutationPayload,
  buildUpdateOperation,
  canSessionCreateProducts,
  canSessionEditProducts,
  canUseCloudNow,
  cloudProductHoldsChanges,
  conflictFromResult,
  finiteOr,
  isOwnerSession,
  isRecord,
  isWholeVersion,
  mapCallableError,
  newOperationId,
  normalizePendingSyncOperation,
  normalizeProduct,
  normalizeSaleType,
  productCodeOf,
  productDocumentId,
  productNameOf,
  readCloudProductDocument,
  resolveProductSession,
  resolveUserLabel,
  sessionTenantId,
  syncProductBatch,
  versionOrNull,
  versionOrZero,
} from "./product_records.js";

export {
  normalizeProductSearchToken,
  filterCatalogProducts,
  resolveCatalogProductSelection,
  findCatalogProductById,
  prepareCatalogSearchIndex,
  invalidateCatalogSearchIndex,
} from "./productSearch.js";
export { isDesktopOfflineSession } from "../catalog/desktop_offline_product_policy.js";
export {
  findNormalizedProductByBarcodeForCurrentBusiness,
  syncNormalizedProductsForCurrentBusiness,
} from "../catalog/business_catalog.js";

const CONFLICT_KEPT_MESSAGE = "El producto cambio en cloud. El cambio local quedo guardado para resolver el conflicto.";

export {
  PRODUCT_NOT_FOUND_MESSAGE,
  SESSION_EXPIRED_MESSAGE,
  applyModernProductMutationResults,
  applyNormalizedToStoredProduct,
  buildCreateOperation,
  buildModernProductMutationPayload,
  buildProductMutationChanges,
  buildUpdateOperation,
  canSessionCreateProducts,
  canSessionEditProducts,
  canUseCloudNow,
  isOwnerSession,
  mapCallableError,
  normalizePendingDeleteOperation,
  normalizePendingSyncOperation,
  normalizeProduct,
  productCodeOf,
  productDocumentId,
  resolveProductSession,
  resolveUserLabel,
  sessionTenantId,
  syncProductBatch,
} from "./product_records.js";

// Money roundings and whole cents are the application's one money module's.
export { roundMoney, toCents };

// ---------------------------------------------------------------------------------------------
// Small rules of the operations.

// A number typed in a form: a number, or a text with a point or a single decimal comma.
// Empty or unreadable gives NaN.
export function parseFormNumber(value) {
  if (typeof value === "number") {
    return value;
  }
  let raw = text(value);
  if (!raw) {
    return Number.NaN;
  }
  if (raw.includes(",") && !raw.includes(".") && raw.indexOf(",") === raw.lastIndexOf(",")) {
    raw = raw.replace(",", ".");
  }
  return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(raw) ? Number(raw) : Number.NaN;
}

function reportProgress(onProgress, step, details) {
  if (typeof onProgress !== "function") {
    return;
  }
  try {
    onProgress(step, details);
  } catch {
    // A screen's progress display never stops the operation.
  }
}

function sessionUserId(session) {
  return text(session?.userId) || text(session?.uid);
}

function productTenantId(product) {
  return text(product?.kioscoId) || text(product?.tenantId);
}

function sessionExpired() {
  return { ok: false, error: SESSION_EXPIRED_MESSAGE, requiresLogin: true };
}

// The acting session when it holds the right; without one, or without the right, the refusal to
// answer.
async function sessionAllowedTo(hasRight, refusedMessage) {
  const session = await resolveProductSession();
  if (!session) {
    return { refusal: sessionExpired() };
  }
  if (!hasRight(session)) {
    return { refusal: { ok: false, error: refusedMessage } };
  }
  return { session };
}

async function categoriesFor(session) {
  const held = Array.isArray(panelState.currentBusinessCategories) ? panelState.currentBusinessCategories : [];
  const fromPanel = held.map(text).filter(Boolean);
  if (fromPanel.length > 0) {
    return fromPanel;
  }
  try {
    const list = await getCategoriesForSession(session);
    return Array.isArray(list) ? list.map(text).filter(Boolean) : [];
  } catch {
    return [];
  }
}

async function countPendingProducts(tenantId) {
  try {
    return (await getUnsyncedProductsByKiosco(tenantId)).length;
  } catch {
    return 0;
  }
}

// The local row by id, only when it belongs to the session's business.
async function loadOwnProduct(session, productId) {
  const id = text(productId);
  if (!id) {
    return null;
  }
  const row = await getProductById(id);
  if (!row || productTenantId(row) !== sessionTenantId(session)) {
    return null;
  }
  return row;
}

// ---------------------------------------------------------------------------------------------
// Cloud-first commit and immediate upload.

/** Sends one product's pending descriptor to the cloud and answers whether it was accepted. */
export async function commitProductMutationCloudFirst(product, session = getCurrentSession()) {
  if (!(await canUseCloudNow(session))) {
    return { ok: false, error: "No hay conexion para confirmar el cambio en cloud." };
  }
  let payload;
  try {
    payload = buildModernProductMutationPayload(product);
  } catch (error) {
    return { ok: false, error: error.message };
  }
  try {
    const data = await callCloudFunction("syncProducts", {
      protocolVersion: 2,
      clientSchemaVersion: 2,
      products: [payload],
    });
    const result = Array.isArray(data?.results) ? data.results[0] : null;
    const status = text(result?.status).toLowerCase();
    if (ACCEPTED_STATUSES.has(status)) {
      return { ok: true, syncVersion: Math.max(1, versionOrZero(result?.syncVersion) || 1) };
    }
    const conflict = REFUSED_STATUSES.has(status);
    // A create or edit the cloud refused as a conflict may be this device's own earlier attempt
    // (an answer lost, a second tab): the cloud holding exactly these values is that change done.
    if (status === "conflict") {
      const holds = await cloudHoldsProductChange(payload);
      if (holds) {
        return { ok: true, syncVersion: holds.syncVersion, alreadyInCloud: true };
      }
    }
    return {
      ok: false,
      conflict,
      reason: text(result?.reason) || (conflict ? "remote_version_mismatch" : "cloud_not_confirmed"),
      baseRemoteVersion: versionOrNull(result?.baseRemoteVersion),
      remoteVersion: versionOrNull(result?.remoteVersion),
      error: status === "conflict" ? CONFLICT_KEPT_MESSAGE : "Cloud no confirmo el cambio del producto.",
    };
  } catch (error) {
    // No answer: the change stays pending on the device with its operation id, which makes its
    // arrival in the cloud count once however often it is sent.
    return { ok: false, error: mapCallableError(error), unreachable: isCloudUnreachableError(error) || isCloudOutcomeUnknownError(error) };
  }
}

async function cloudHoldsProductChange(payload) {
  try {
    const document = await readCloudProductDocument(payload.tenantId, payload.codigo);
    const syncVersion = Number(document?.syncVersion);
    return cloudProductHoldsChanges(document, payload.changes) && isWholeVersion(syncVersion) ? { syncVersion } : null;
  } catch (error) {
    console.warn("No se pudo leer el producto en Cloud:", error?.message ?? error);
    return null;
  }
}

/** After a refused cloud-first commit: the change stays locally, marked with its conflict. */
export async function persistCloudFirstMutationConflict(storedRow, product, result) {
  const descriptor = normalizePendingSyncOperation(product?.pendingSyncOperation);
  if (!descriptor) {
    return null;
  }
  const conflicted = {
    ...product,
    synced: false,
    syncConflict: conflictFromResult(result, descriptor),
  };
  const row = applyNormalizedToStoredProduct(storedRow ?? product, conflicted);
  await putProduct(row);
  return row;
}


/** Uploads locally saved products now when the cloud is reachable: {ok, syncedCount} or {ok: false, reason}. */
export async function trySyncProductsNow(products, session = getCurrentSession()) {
  if (!(await canUseCloudNow(session))) {
    return { ok: false, reason: "offline" };
  }
  try {
    const { syncedCount, conflicts } = await syncProductBatch(products, sessionTenantId(session));
    if (conflicts.length > 0) {
      return {
        ok: false,
        reason: "version_conflict",
        error: "El producto cambio en cloud. Se conservo el cambio local para revision.",
        conflicts,
      };
    }
    return { ok: true, syncedCount };
  } catch (error) {
    return { ok: false, error: mapCallableError(error), reason: isCloudUnreachableError(error) ? "offline" : "error" };
  }
}

/** Reports an employee's attempt to lower stock to the cloud: {logged}. */
export async function registerStockReductionIncident(session, { product, currentStock, attemptedStock, source }) {
  const code = productCodeOf(product);
  if (isOwnerSession(session) || isDesktopOfflineSession(session) || !code) {
    return { logged: false };
  }
  if (!(await canUseCloudNow(session))) {
    return { logged: false };
  }
  try {
    await callCloudFunction("registerProductAuditIncident", {
      action: "stock_reduction",
      productId: text(product?.id) || null,
      productCode: code,
      productName: productNameOf(product),
      currentStock,
      attemptedStock,
      source,
    });
    return { logged: true };
  } catch (error) {
    console.warn("No se pudo registrar intento de reduccion de stock:", error?.message ?? error);
    return { logged: false };
  }
}

async function refuseStockReduction(session, product, currentStock, attemptedStock, source) {
  const { logged } = await registerStockReductionIncident(session, { product, currentStock, attemptedStock, source });
  return {
    ok: false,
    reason: "stock_reduction_not_allowed",
    productCode: productCodeOf(product),
    productName: productNameOf(product),
    currentStock,
    attemptedStock,
    incidentLogged: logged,
    error: "No tienes permiso para reducir stock. Puedes mantener o aumentar el stock del producto.",
  };
}

// ---------------------------------------------------------------------------------------------
// Create.

// A money field's refusal: when the text typed could not be read as an amount at all, the
// message also says how an amount is written here.
function moneyRefusal(message, raw, amount) {
  const typed = typeof raw === "string" && raw.trim() !== "";
  return { ok: false, error: typed && Number.isNaN(amount) ? `${message} ${typedMoneyHint(raw)}` : message };
}

function isNegativeOrNaN(number) {
  return !Number.isFinite(number) || number < 0;
}

function validGramsPerUnit(value) {
  const grams = parseFormNumber(value);
  return Number.isFinite(grams) && Math.trunc(grams) >= 1 ? Math.trunc(grams) : null;
}

// The fields of a product form as typed: texts trimmed, numbers read (NaN when unreadable).
function readProductForm(source) {
  const form = isRecord(source) ? source : {};
  return {
    form,
    name: text(form.name),
    category: text(form.category),
    // Money fields read typed money as every money field does: "2.300" is two thousand three
    // hundred, never 2.30.
    price: readTypedMoney(form.price),
    stock: parseFormNumber(form.stock),
    saleType: normalizeSaleType(form.saleType),
    providerCost: readTypedMoney(form.providerCost),
  };
}

/** createProduct(formData {barcode, name, category, price, saleType, gramsPerUnit, providerCost, stock}, {onProgress}) */
export async function createProduct(formData, { onProgress } = {}) {
  const { session, refusal } = await sessionAllowedTo(canSessionCreateProducts, "No tienes permisos para crear productos.");
  if (refusal) {
    return refusal;
  }
  const { form, name, category, price, stock, saleType, providerCost } = readProductForm(formData);
  const code = text(form.barcode);
  if (!name) {
    return { ok: false, error: "Completa nombre del producto." };
  }
  if (name.length > PRODUCT_NAME_MAX_LENGTH) {
    return { ok: false, error: PRODUCT_NAME_TOO_LONG_MESSAGE };
  }
  if (!(await categoriesFor(session)).includes(category)) {
    return { ok: false, error: "Debes seleccionar una categoria valida." };
  }
  if (isNegativeOrNaN(price) || isNegativeOrNaN(stock)) {
    return moneyRefusal("Precio y stock deben ser validos.", form.price, price);
  }
  const gramsPerUnit = saleType === "gramos" ? validGramsPerUnit(form.gramsPerUnit) : 0;
  if (gramsPerUnit === null) {
    return { ok: false, error: "Gramos por unidad invalido." };
  }
  if (isNegativeOrNaN(providerCost)) {
    return moneyRefusal("Debes cargar un valor de proveedor valido.", form.providerCost, providerCost);
  }
  if (toCents(providerCost) > toCents(price)) {
    return { ok: false, error: "El precio de compra no puede ser mayor al precio de venta." };
  }
  if (!code) {
    return { ok: false, error: "Ingresa un codigo de barras o activa el modo sin codigo." };
  }
  if (code.length > PRODUCT_CODE_MAX_LENGTH) {
    return { ok: false, error: PRODUCT_CODE_TOO_LONG_MESSAGE };
  }
  const tenantId = sessionTenantId(session);
  try {
    const existing = await getProductByKioscoAndBarcode(tenantId, code);
    if (existing && existing.pendingDelete === true) {
      await deleteProductById(existing.id);
    } else if (existing) {
      return { ok: false, error: "Ese codigo de barras ya existe." };
    }
  } catch (error) {
    return { ok: false, error: text(error?.message) || "No se pudo guardar el producto." };
  }

  const now = Date.now();
  const userId = sessionUserId(session);
  const userLabel = resolveUserLabel(session);
  const product = {
    id: newOperationId(),
    codigo: code,
    barcode: code,
    nombre: name,
    name,
    categoria: category,
    category,
    precioVenta: roundMoney(price),
    price: roundMoney(price),
    precioCompra: roundMoney(providerCost),
    providerCost: roundMoney(providerCost),
    stock: Math.trunc(stock),
    tieneCodigoBarras: !isSystemGeneratedBarcode(code),
    saleType,
    tipoVenta: saleType,
    unidadMedida: saleType === "gramos" ? "g" : "u",
    gramosPorUnidad: gramsPerUnit,
    gramsPerUnit,
    gramsPending: 0,
    gramosAcumuladosPendientes: 0,
    tenantId,
    kioscoId: tenantId,
    createdAt: now,
    updatedAt: now,
    createdAtIso: new Date(now).toISOString(),
    createdBy: userId,
    updatedBy: userId,
    createdByName: userLabel,
    updatedByName: userLabel,
  };
  const details = { code, name };
  try {
    if (isDesktopOfflineSession(session)) {
      const stored = normalizeDesktopOfflineProductForPersistence(product);
      await putProduct(stored);
      return {
        ok: true,
        localOnly: true,
        product: materializeDesktopOfflineProductForRead(stored),
        message: "Producto guardado localmente.",
      };
    }
    const pending = { ...product, synced: false, syncVersion: 0, pendingSyncOperation: buildCreateOperation(product) };
    if (await canUseCloudNow(session)) {
      reportProgress(onProgress, "creating_cloud", details);
      const commit = await commitProductMutationCloudFirst(pending, session);
      if (commit.ok) {
        // The cloud already held this product (another tab's identical create, say): the
        // device keeps the one row it may have for the code.
        const kept = commit.alreadyInCloud ? await getProductByKioscoAndBarcode(tenantId, code) : null;
        const confirmed = {
          ...pending,
          id: kept?.id ?? pending.id,
          synced: true,
          syncVersion: commit.syncVersion,
          lastOperationId: pending.pendingSyncOperation.operationId,
          pendingSyncOperation: null,
          syncConflict: null,
          syncedAt: Date.now(),
        };
        reportProgress(onProgress, "saving_local", details);
        await putProduct(confirmed);
        reportProgress(onProgress, "saved_local", details);
        return { ok: true, product: normalizeProduct(confirmed), message: "Producto creado en cloud y guardado localmente." };
      }
      if (commit.conflict) {
        await persistCloudFirstMutationConflict(null, pending, commit);
        return commit;
      }
      if (!commit.unreachable) {
        return commit;
      }
      // The cloud dropped away during the call: keep the create locally like any offline one;
      // its operation id makes a second arrival in the cloud harmless.
    }
    return await savePendingLocally(session, pending, (n) => ({
      synced: "Producto guardado y sincronizado correctamente.",
      pending: `Producto guardado en local por falta de sync online. Pendientes: ${n}.`,
    }));
  } catch (error) {
    return { ok: false, error: text(error?.message) || "No se pudo guardar el producto." };
  }
}

// Writes a change with its descriptor (recorded as a pending operation) and tries the upload.
async function savePendingLocally(session, row, messages) {
  await putProduct(row);
  const upload = await trySyncProductsNow([row], session);
  const stored = await getProductById(row.id);
  if (upload.ok) {
    return { ok: true, product: normalizeProduct(stored ?? row), message: messages(0).synced };
  }
  const pendingCount = await countPendingProducts(sessionTenantId(session));
  return {
    ok: true,
    pendingSync: true,
    product: normalizeProduct(stored ?? row),
    message: messages(pendingCount).pending,
    ...(upload.reason === "version_conflict" ? { conflict: true, warning: upload.error } : {}),
  };
}

// ---------------------------------------------------------------------------------------------
// Reads.

// Category, then stock ascending, then name, by the locale's collation (Intl.Collator: the
// comparison of localeCompare at a fraction of its cost). A shop has a handful of categories, so
// they are ranked once and compared as numbers; names are compared only within one category and
// stock, which keeps the costly comparisons to a small share of a 50,000-product sort. The
// collator is made on first use: the panel's start does not sort.
let collator = null;

export function sortProductsForStockList(products) {
  collator ??= new Intl.Collator(undefined);
  const categories = [...new Set(products.map((product) => product.categoria))].sort(collator.compare);
  const rank = new Map(categories.map((category, position) => [category, position]));
  const keyed = products.map((product) => ({ product, rank: rank.get(product.categoria), stock: product.stock }));
  keyed.sort((a, b) => a.rank - b.rank || a.stock - b.stock || collator.compare(a.product.nombre, b.product.nombre));
  for (let i = 0; i < keyed.length; i += 1) {
    products[i] = keyed[i].product;
  }
  return products;
}

function repositoryFor(session) {
  return new ProductCatalogRepository({
    tenantId: sessionTenantId(session),
    localOnly: isDesktopOfflineSession(session),
  });
}

// A desktop-offline catalogue is the business's rows of the products store, nothing laid over
// them (the repository's local-only read). They are read raw here because normalizeProduct
// builds their read form anyway: the repository's read form would be a second copy of every
// row. The rows come in pages of one read-only transaction: each next page is asked for before
// the current one is normalised, so the engine reads while the page works, and a scan's lookup
// waits for one page at most instead of the whole catalogue. The pages walk the store itself
// and keep the business's rows by exact id: the same rows in the same order as its business
// index, but WebKit reads a store about three times faster than the same rows through an index.
const LOCAL_LIST_PAGE_SIZE = 10000;

async function readLocalOnlyRows(tenantId, eachPage) {
  const connection = await openDatabase();
  const store = connection.transaction(STORES.products, "readonly").objectStore(STORES.products);
  let request = store.getAll(null, LOCAL_LIST_PAGE_SIZE);
  while (request) {
    const rows = (await requestToPromise(request)) ?? [];
    request =
      rows.length === LOCAL_LIST_PAGE_SIZE
        ? store.getAll(IDBKeyRange.lowerBound(rows[rows.length - 1].id, true), LOCAL_LIST_PAGE_SIZE)
        : null;
    eachPage(rows.filter((row) => row?.kioscoId === tenantId));
  }
}

async function readLocalOnlyRowByBarcode(tenantId, barcode) {
  const connection = await openDatabase();
  const index = connection.transaction(STORES.products, "readonly").objectStore(STORES.products).index("byKioscoBarcode");
  return (await requestToPromise(index.get([tenantId, barcode]))) ?? null;
}

/** Effective products of the session's business, normalised, hidden ones dropped, sorted by category, stock, name. Always an array. */
export async function listProductsForCurrentKiosco() {
  const session = getCurrentSession();
  if (!session || !sessionTenantId(session)) {
    return [];
  }
  return sortProductsForStockList(await listEffectiveProducts(session));
}

// The session's effective products, normalised, hidden ones dropped, in no particular order.
async function listEffectiveProducts(session) {
  const products = [];
  const keepVisible = (rows) => {
    for (const row of rows) {
      if (row && row.pendingDelete !== true) {
        products.push(normalizeProduct(row));
      }
    }
  };
  if (isDesktopOfflineSession(session)) {
    await readLocalOnlyRows(sessionTenantId(session), keepVisible);
  } else {
    keepVisible(await repositoryFor(session).list());
  }
  return products;
}

/** The product a scanned or typed code names, normalised, or null. */
export async function findProductByBarcodeForCurrentKiosco(barcode) {
  const session = getCurrentSession();
  const code = text(barcode);
  if (!session || !code || !sessionTenantId(session)) {
    return null;
  }
  const row = isDesktopOfflineSession(session)
    ? await readLocalOnlyRowByBarcode(sessionTenantId(session), code)
    : await repositoryFor(session).getByBarcode(code);
  if (!row || row.pendingDelete === true) {
    return null;
  }
  return normalizeProduct(row);
}

/** True for every cloud session; false without a session or in a desktop-offline session. */
export function isModernProductSyncClient(session = getCurrentSession()) {
  return Boolean(session) && !isDesktopOfflineSession(session);
}

// ---------------------------------------------------------------------------------------------
// Edit: authoritative reload, stock correction, detail edit.

// The sync state of a row the cloud has just confirmed at this version: nothing left pending.
function confirmedByCloud(syncVersion) {
  return {
    synced: true,
    syncVersion,
    pendingSyncOperation: null,
    pendingDeleteOperation: null,
    syncConflict: null,
    pendingDelete: false,
  };
}

function cloudTimeToMs(value) {
  if (value === undefined || value === null || value === "") {
    return null;
  }
  if (typeof value === "number") {
    return Number.isFinite(value) ? value : null;
  }
  if (typeof value?.toMillis === "function") {
    return value.toMillis();
  }
  if (typeof value?.seconds === "number") {
    return value.seconds * 1000 + Math.floor((value.nanoseconds ?? 0) / 1e6);
  }
  const parsed = Date.parse(String(value));
  return Number.isFinite(parsed) ? parsed : null;
}

/** Reloads a product from the cloud before its detail editor opens: {ok, product, syncVersion}. */
export async function loadAuthoritativeProductForEdit(productId) {
  const { session, refusal } = await sessionAllowedTo(canSessionEditProducts, "No tienes permisos para editar productos.");
  if (refusal) {
    return refusal;
  }
  const row = await loadOwnProduct(session, productId);
  if (!row) {
    return { ok: false, error: PRODUCT_NOT_FOUND_MESSAGE };
  }
  if (isDesktopOfflineSession(session)) {
    const stored = normalizeDesktopOfflineProductForPersistence(applyNormalizedToStoredProduct(row, normalizeProduct(row)));
    await putProduct(stored);
    return { ok: true, localOnly: true, product: materializeDesktopOfflineProductForRead(stored), syncVersion: null };
  }
  if (!browserOnline()) {
    return { ok: false, error: "Necesitas conexion para descargar la version actual de Cloud antes de editar." };
  }
  const localCode = productCodeOf(row);
  if (!localCode) {
    return { ok: false, error: "El producto local no tiene un codigo valido para consultar Cloud." };
  }
  try {
    const { firestore, config } = await loadCloudSdk();
    await config.ensureFirebaseAuth();
    if (!config.firebaseAuth.currentUser) {
      return { ok: false, error: "No hay una sesion valida para consultar Cloud.", requiresLogin: true };
    }
    const tenantId = sessionTenantId(session);
    const snapshot = await firestore.getDoc(
      firestore.doc(config.firestoreDb, FIRESTORE_COLLECTIONS.tenants, tenantId, "productos", productDocumentId(localCode)),
    );
    if (!snapshot.exists()) {
      return {
        ok: false,
        reason: "product_missing_in_cloud",
        error: "El producto ya no existe en Cloud. Sincroniza el catalogo antes de continuar.",
      };
    }
    const data = snapshot.data() ?? {};
    const syncVersion = Number(data.syncVersion);
    if (!isWholeVersion(syncVersion)) {
      return {
        ok: false,
        reason: "product_remote_version_invalid",
        error: "Cloud no devolvio una version valida del producto. No se habilito la edicion.",
      };
    }
    // A read older than the version stored here (a sale answered meanwhile already moved the
    // product on) is stale: the stored product is the one to edit.
    if (isOlderCloudVersion(syncVersion, row.syncVersion) && row.synced !== false) {
      return { ok: true, product: normalizeProduct(row), syncVersion: Number(row.syncVersion) };
    }
    const codigo = text(data.codigo) || text(data.barcode) || localCode;
    const updatedAt =
      cloudTimeToMs(data.updatedAt) ??
      cloudTimeToMs(data.syncedAt) ??
      cloudTimeToMs(data.createdAt) ??
      cloudTimeToMs(data.createdAtIso) ??
      Date.now();
    const createdAt = cloudTimeToMs(data.createdAt) ?? row.createdAt;
    const product = normalizeProduct({
      ...data,
      createdAt,
      id: row.id,
      tenantId,
      kioscoId: tenantId,
      codigo,
      barcode: text(data.barcode) || codigo,
      ...confirmedByCloud(syncVersion),
      syncedAt: Date.now(),
      updatedAt,
    });
    await putProduct(product);
    return { ok: true, product, syncVersion };
  } catch (error) {
    return { ok: false, error: `No se pudo descargar el producto desde Cloud: ${mapCallableError(error)}` };
  }
}

export function stockCorrectionUnknownMessage(name) {
  return `No se sabe si el stock de ${name} se actualizo en cloud: revisa la conexion y vuelve a intentar. El stock de este equipo no se cambio.`;
}

/** Stock correction (authoritative; cloud sessions need the cloud): {ok, product, syncVersion, message}. */
export async function updateProductStock(productId, newStock, { onProgress } = {}) {
  const { session, refusal } = await sessionAllowedTo(canSessionEditProducts, "No tienes permisos para editar stock.");
  if (refusal) {
    return refusal;
  }
  const stockNumber = parseFormNumber(newStock);
  if (isNegativeOrNaN(stockNumber)) {
    return { ok: false, error: "Stock invalido." };
  }
  const row = await loadOwnProduct(session, productId);
  if (!row) {
    return { ok: false, error: PRODUCT_NOT_FOUND_MESSAGE };
  }
  const current = normalizeProduct(row);
  const stock = Math.trunc(stockNumber);
  const details = { code: current.codigo, name: current.nombre };
  if (!isOwnerSession(session) && stock < current.stock) {
    return refuseStockReduction(session, current, current.stock, stock, "ui_stock_guard");
  }
  try {
    if (isDesktopOfflineSession(session)) {
      const changed = {
        ...current,
        stock,
        updatedAt: Date.now(),
        updatedBy: sessionUserId(session),
        updatedByName: resolveUserLabel(session),
      };
      const stored = normalizeDesktopOfflineProductForPersistence(applyNormalizedToStoredProduct(row, changed));
      await putProduct(stored);
      return {
        ok: true,
        localOnly: true,
        product: materializeDesktopOfflineProductForRead(stored),
        syncVersion: null,
        message: `Stock actualizado localmente para ${current.nombre}.`,
      };
    }
    if (!(await canUseCloudNow(session))) {
      return { ok: false, reason: "cloud_required", error: "La correccion manual de stock requiere conexion a Cloud." };
    }
    reportProgress(onProgress, "updating_cloud", details);
    let data;
    try {
      data = await callCloudFunction("updateProductStockAuthoritative", {
        codigo: current.codigo,
        stock,
        operationId: newOperationId(),
      });
    } catch (error) {
      if (!isCloudOutcomeUnknownError(error)) {
        throw error;
      }
      // No answer: the cloud's product says whether the stock was set (a correction sets a
      // figure, so finding it there is the correction done).
      const document = await readCloudProductDocument(current.tenantId || sessionTenantId(session), current.codigo).catch(() => null);
      if (!isRecord(document) || Math.trunc(Number(document.stock)) !== stock || !isWholeVersion(Number(document.syncVersion))) {
        return { ok: false, outcomeUnknown: true, error: stockCorrectionUnknownMessage(current.nombre) };
      }
      data = { product: document, syncVersion: Number(document.syncVersion) };
    }
    const syncVersion = Number(data?.syncVersion);
    if (!isRecord(data?.product) || !isWholeVersion(syncVersion)) {
      return { ok: false, error: "Cloud no devolvio el producto actualizado." };
    }
    const canonical = normalizeProduct({
      ...data.product,
      id: row.id,
      tenantId: current.tenantId,
      kioscoId: current.kioscoId,
      codigo: text(data.product.codigo) || current.codigo,
      barcode: text(data.product.barcode) || text(data.product.codigo) || current.codigo,
      createdAt: cloudTimeToMs(data.product.createdAt) ?? current.createdAt,
      updatedAt: cloudTimeToMs(data.product.updatedAt) ?? Date.now(),
      ...confirmedByCloud(syncVersion),
    });
    reportProgress(onProgress, "saving_local", details);
    const stored = applyNormalizedToStoredProduct(row, canonical);
    await putAuthoritativeProductInLocalCatalog({ ...stored, syncVersion, syncedAt: Date.now() });
    reportProgress(onProgress, "saved_local", details);
    return {
      ok: true,
      product: canonical,
      syncVersion,
      message: `Stock actualizado en cloud y guardado localmente para ${canonical.nombre}.`,
    };
  } catch (error) {
    return { ok: false, error: mapCallableError(error) };
  }
}

/** Detail edit {name, category, stock, price, saleType, gramsPerUnit, providerCost}: {ok, message} (+ localOnly, product). */
export async function updateProductDetails(productId, changes, { onProgress } = {}) {
  const { session, refusal } = await sessionAllowedTo(canSessionEditProducts, "No tienes permisos para editar productos.");
  if (refusal) {
    return refusal;
  }
  const { form, name, category, stock: stockNumber, price, saleType, providerCost } = readProductForm(changes);
  if (!name) {
    return { ok: false, error: "El nombre del producto es obligatorio." };
  }
  if (name.length > PRODUCT_NAME_MAX_LENGTH) {
    return { ok: false, error: PRODUCT_NAME_TOO_LONG_MESSAGE };
  }
  if (!(await categoriesFor(session)).includes(category)) {
    return { ok: false, error: "Debes seleccionar una categoria valida." };
  }
  if (isNegativeOrNaN(stockNumber)) {
    return { ok: false, error: "Stock invalido." };
  }
  if (isNegativeOrNaN(price)) {
    return moneyRefusal("Precio de venta invalido.", form.price, price);
  }
  const gramsPerUnit = saleType === "gramos" ? validGramsPerUnit(form.gramsPerUnit) : 0;
  if (gramsPerUnit === null) {
    return { ok: false, error: "Gramos por unidad invalido." };
  }
  if (isNegativeOrNaN(providerCost)) {
    return moneyRefusal("Precio de compra invalido.", form.providerCost, providerCost);
  }
  if (toCents(providerCost) > toCents(price)) {
    return { ok: false, error: "El precio de compra no puede ser mayor al precio de venta." };
  }
  const row = await loadOwnProduct(session, productId);
  if (!row) {
    return { ok: false, error: PRODUCT_NOT_FOUND_MESSAGE };
  }
  const current = normalizeProduct(row);
  const offline = isDesktopOfflineSession(session);
  if (!offline) {
    if (!isWholeVersion(current.syncVersion)) {
      return {
        ok: false,
        reason: "product_remote_version_required",
        error: "No se puede editar sin una version verificada de Cloud. Cierra y vuelve a abrir el editor.",
      };
    }
    if (current.pendingSyncOperation) {
      return {
        ok: false,
        reason: "product_sync_pending",
        error: "Este producto ya tiene un cambio pendiente. Sincronizalo antes de volver a editarlo.",
      };
    }
  }
  const stock = Math.trunc(stockNumber);
  if (!isOwnerSession(session) && stock < current.stock) {
    return refuseStockReduction(session, current, current.stock, stock, "updateProductDetails");
  }
  const gramos = saleType === "gramos";
  const edited = {
    ...current,
    nombre: name,
    name,
    categoria: category,
    category,
    stock,
    precioVenta: roundMoney(price),
    price: roundMoney(price),
    precioCompra: roundMoney(providerCost),
    providerCost: roundMoney(providerCost),
    tipoVenta: saleType,
    saleType,
    unidadMedida: gramos ? "g" : "u",
    gramosPorUnidad: gramsPerUnit,
    gramsPerUnit,
    gramosAcumuladosPendientes: gramos ? current.gramosAcumuladosPendientes : 0,
    gramsPending: gramos ? current.gramsPending : 0,
    updatedAt: Date.now(),
    updatedBy: sessionUserId(session),
    updatedByName: resolveUserLabel(session),
  };
  const details = { code: current.codigo, name };
  try {
    if (offline) {
      const stored = normalizeDesktopOfflineProductForPersistence(applyNormalizedToStoredProduct(row, edited));
      await putProduct(stored);
      return {
        ok: true,
        localOnly: true,
        product: materializeDesktopOfflineProductForRead(stored),
        message: `Producto ${name} actualizado localmente.`,
      };
    }
    const pending = {
      ...edited,
      synced: false,
      syncConflict: null,
      pendingSyncOperation: buildUpdateOperation(edited, current.syncVersion),
    };
    if (await canUseCloudNow(session)) {
      reportProgress(onProgress, "updating_cloud", details);
      const commit = await commitProductMutationCloudFirst(pending, session);
      if (commit.ok) {
        const confirmed = {
          ...pending,
          synced: true,
          syncVersion: commit.syncVersion,
          lastOperationId: pending.pendingSyncOperation.operationId,
          pendingSyncOperation: null,
          syncedAt: Date.now(),
        };
        reportProgress(onProgress, "saving_local", details);
        await putProduct({ ...applyNormalizedToStoredProduct(row, confirmed), syncedAt: confirmed.syncedAt });
        reportProgress(onProgress, "saved_local", details);
        return {
          ok: true,
          product: normalizeProduct(confirmed),
          message: `Producto ${name} actualizado en cloud y guardado localmente.`,
        };
      }
      if (commit.conflict) {
        await persistCloudFirstMutationConflict(row, pending, commit);
        return commit;
      }
      if (!commit.unreachable) {
        return commit;
      }
    }
    return await savePendingLocally(session, applyNormalizedToStoredProduct(row, pending), (n) => ({
      synced: `Producto ${name} actualizado y sincronizado.`,
      pending: `Producto ${name} actualizado en local. Pendientes de sync: ${n}.`,
    }));
  } catch (error) {
    return { ok: false, error: text(error?.message) || "No se pudo actualizar el producto." };
  }
}

// ---------------------------------------------------------------------------------------------
// Catalogue file import (the file is read and checked by admin_catalog_import.js).

const ADMIN_IMPORT_BATCH_SIZE = 500;
const OFFLINE_IMPORT_SLICE = 5000;
const ADMIN_IMPORT_CLOUD_REQUIRED_MESSAGE = "La importacion online requiere autenticacion y conexion a Internet.";

/** The preview of a parsed catalogue for the current session: {ok, offline, preview} or {ok: false, error, requiresLogin}. */
export async function prepareAdminCatalogImportForCurrentSession(catalog) {
  const { session, ...answer } = await prepareAdminCatalogImport(catalog);
  return answer;
}

async function prepareAdminCatalogImport(catalog) {
  const session = await resolveProductSession();
  if (!session) {
    return sessionExpired();
  }
  const tenantId = sessionTenantId(session);
  if (!tenantId) {
    return { ok: false, error: "No se pudo identificar el catalogo activo de Desktop." };
  }
  const offline = isDesktopOfflineSession(session);
  let current;
  try {
    current = await listEffectiveProducts(session);
  } catch (error) {
    return { ok: false, error: text(error?.message) || "No se pudo leer el catalogo actual." };
  }
  const preview = buildAdminCatalogPreview(catalog, current, {
    mode: offline ? "desktop_offline" : "online",
    tenantId: offline ? "" : tenantId,
    businessId: offline ? text(session.businessId) || tenantId : "",
  });
  const blockers = [];
  if (preview.newCount > 0 && !canSessionCreateProducts(session)) {
    blockers.push("No tienes permisos para crear los productos nuevos del archivo.");
  }
  if (preview.updateCount > 0 && !canSessionEditProducts(session)) {
    blockers.push("No tienes permisos para actualizar los productos existentes del archivo.");
  }
  if (!offline && !browserOnline()) {
    blockers.push("La importacion online requiere conexion a Internet.");
  }
  preview.blockers = blockers;
  return { ok: true, offline, preview, session };
}

function wholeAtLeast(value, minimum, fallback) {
  const number = Math.trunc(Number(value));
  return Number.isFinite(number) && number >= minimum ? number : fallback;
}

// The stored local-only row of one file product: the existing product (when it updates one)
// with the file's fields laid over it; its stock is replaced by the file's.
function buildOfflineImportRow({ product, existingProduct }, session, now) {
  const existing = existingProduct ?? null;
  const tenantId = sessionTenantId(session);
  const userId = sessionUserId(session);
  const userLabel = resolveUserLabel(session);
  const saleType = existing ? normalizeSaleType(existing.tipoVenta ?? existing.saleType) : "unidad";
  const grams = saleType === "gramos";
  return normalizeDesktopOfflineProductForPersistence({
    ...(existing ?? {}),
    id: text(existing?.id) || newOperationId(),
    codigo: product.codigo,
    barcode: product.codigo,
    nombre: product.nombre,
    name: product.nombre,
    categoria: product.categoria,
    category: product.categoria,
    stock: Math.trunc(product.stock),
    precioVenta: product.precioVenta,
    price: product.precioVenta,
    precioCompra: product.precioCompra,
    providerCost: product.precioCompra,
    tieneCodigoBarras: !isSystemGeneratedBarcode(product.codigo),
    tipoVenta: saleType,
    unidadMedida: grams ? "g" : "u",
    gramosPorUnidad: grams ? wholeAtLeast(existing?.gramosPorUnidad ?? existing?.gramsPerUnit, 1, 1000) : 0,
    gramosAcumuladosPendientes: grams ? Math.max(0, finiteOr(existing?.gramosAcumuladosPendientes ?? existing?.gramsPending, 0)) : 0,
    tenantId,
    kioscoId: tenantId,
    createdAt: existing?.createdAt ?? now,
    createdBy: existing ? existing.createdBy ?? userId : userId,
    createdByName: existing ? text(existing.createdByName) || userLabel : userLabel,
    updatedAt: now,
    updatedBy: userId,
    updatedByName: userLabel,
  });
}

async function importAdminCatalogOffline(session, preview, onProgress) {
  if (!sessionTenantId(session)) {
    return { ok: false, error: "No se pudo identificar el contexto offline activo." };
  }
  const now = Date.now();
  reportProgress(onProgress, "saving_offline", { total: preview.items.length });
  // The rows are built in slices with a pause between them, so a catalogue of tens of thousands
  // of products leaves the page answering while it is prepared; only the write is one piece.
  const rows = new Array(preview.items.length);
  for (let start = 0; start < rows.length; start += OFFLINE_IMPORT_SLICE) {
    if (start > 0) {
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const end = Math.min(rows.length, start + OFFLINE_IMPORT_SLICE);
    for (let index = start; index < end; index += 1) {
      rows[index] = buildOfflineImportRow(preview.items[index], session, now);
    }
  }
  // One transaction: the whole file is written or nothing is.
  const { upsertedCount } = await upsertDesktopOfflineProducts(rows, {
    onProgress: ({ done, total }) => reportProgress(onProgress, "saving_offline", { total, done }),
  });
  return {
    ok: true,
    offline: true,
    totalCount: upsertedCount,
    createdCount: preview.newCount,
    updatedCount: preview.updateCount,
    errorCount: 0,
    failures: [],
  };
}

function adminImportChanges(product, create, now) {
  const changes = {
    nombre: product.nombre,
    precioVenta: product.precioVenta,
    precioCompra: product.precioCompra,
    categoria: product.categoria,
    stock: product.stock,
    tieneCodigoBarras: !isSystemGeneratedBarcode(product.codigo),
  };
  if (create) {
    Object.assign(changes, { tipoVenta: "unidad", unidadMedida: "u", gramosPorUnidad: 0, gramosAcumuladosPendientes: 0, createdAt: now });
  }
  return changes;
}

function syncFailureMessage(result, fallback) {
  return text(result?.error) || text(result?.message) || fallback;
}

async function importAdminCatalogToCloud(preview, onProgress) {
  const failures = [];
  const operations = [];
  const now = Date.now();
  for (const { product, existingProduct } of preview.items) {
    if (existingProduct && !isWholeVersion(Number(existingProduct.syncVersion))) {
      failures.push({
        codigo: product.codigo,
        reason: "remote_version_required",
        error: "El producto existente no tiene una version cloud verificada.",
      });
      continue;
    }
    const create = !existingProduct;
    operations.push({
      codigo: product.codigo,
      operationId: newOperationId(),
      operationType: create ? "create" : "update",
      baseRemoteVersion: create ? 0 : Number(existingProduct.syncVersion),
      changes: adminImportChanges(product, create, now),
    });
  }
  let createdCount = 0;
  let updatedCount = 0;
  let fatalError = "";
  const batches = Math.ceil(operations.length / ADMIN_IMPORT_BATCH_SIZE);
  for (let batch = 0; batch < batches; batch += 1) {
    const slice = operations.slice(batch * ADMIN_IMPORT_BATCH_SIZE, (batch + 1) * ADMIN_IMPORT_BATCH_SIZE);
    if (fatalError) {
      for (const operation of slice) {
        failures.push({ codigo: operation.codigo, reason: "not_attempted", error: "No se intento porque fallo un lote anterior." });
      }
      continue;
    }
    reportProgress(onProgress, "uploading_cloud", { batch: batch + 1, batches, total: operations.length });
    let data;
    try {
      data = await callCloudFunction("syncProducts", { protocolVersion: 2, clientSchemaVersion: 2, products: slice });
    } catch (error) {
      fatalError = mapCallableError(error);
      for (const operation of slice) {
        failures.push({ codigo: operation.codigo, reason: "batch_failed", error: fatalError });
      }
      continue;
    }
    const byCode = new Map();
    for (const result of Array.isArray(data?.results) ? data.results : []) {
      const code = text(result?.codigo);
      if (code && !byCode.has(code)) {
        byCode.set(code, result);
      }
    }
    for (const operation of slice) {
      const result = byCode.get(operation.codigo);
      if (ACCEPTED_STATUSES.has(text(result?.status).toLowerCase())) {
        if (operation.operationType === "create") {
          createdCount += 1;
        } else {
          updatedCount += 1;
        }
      } else {
        failures.push({
          codigo: operation.codigo,
          reason: text(result?.reason) || "cloud_not_confirmed",
          error: "Cloud no confirmo la importacion de este producto.",
        });
      }
    }
  }
  reportProgress(onProgress, "refreshing_local", {});
  let refreshError = "";
  try {
    const refresh = await panelScreens.syncProductsFromCloudForCurrentKiosco({ forceFull: false });
    if (!refresh?.ok) {
      refreshError = syncFailureMessage(refresh, "No se pudo refrescar el catalogo local.");
    }
  } catch (error) {
    refreshError = text(error?.message) || "No se pudo refrescar el catalogo local.";
  }
  const applied = createdCount + updatedCount > 0;
  const ok = !fatalError && !refreshError && failures.length === 0;
  return {
    ok,
    partial: applied && (failures.length > 0 || Boolean(refreshError)),
    offline: false,
    totalCount: preview.totalCount,
    createdCount,
    updatedCount,
    errorCount: failures.length,
    failures,
    error: fatalError || refreshError || (failures.length > 0 ? "Algunos productos no pudieron importarse." : ""),
    refreshError,
  };
}

/**
 * Applies a parsed catalogue to the current session's business: in one local transaction in a
 * desktop-offline session; to the cloud in batches of 500 and pulled back by the product sync in
 * a cloud session. onProgress(step, details) follows the steps.
 */
export async function importAdminCatalogForCurrentSession(catalog, { onProgress } = {}) {
  let prepared = await prepareAdminCatalogImport(catalog);
  if (!prepared.ok) {
    return prepared;
  }
  const blocked = (answer) => ({ ok: false, error: answer.preview.blockers.join(" "), preview: answer.preview });
  if (prepared.preview.blockers.length > 0) {
    return blocked(prepared);
  }
  try {
    if (prepared.offline) {
      return await importAdminCatalogOffline(prepared.session, prepared.preview, onProgress);
    }
    try {
      const { config } = await loadCloudSdk();
      await config.ensureFirebaseAuth();
      if (!config.firebaseAuth?.currentUser || !browserOnline()) {
        return { ok: false, error: ADMIN_IMPORT_CLOUD_REQUIRED_MESSAGE };
      }
    } catch (error) {
      return { ok: false, error: mapCallableError(error) || ADMIN_IMPORT_CLOUD_REQUIRED_MESSAGE };
    }
    // The comparison must use the cloud's current versions, so the catalogue is brought up to date first.
    reportProgress(onProgress, "refreshing_cloud", {});
    const refresh = await panelScreens.syncProductsFromCloudForCurrentKiosco({ forceFull: false });
    if (!refresh?.ok) {
      const error = syncFailureMessage(refresh, "No se pudo actualizar el catalogo cloud antes de importar.");
      return refresh?.requiresLogin === true ? { ok: false, error, requiresLogin: true } : { ok: false, error };
    }
    prepared = await prepareAdminCatalogImport(catalog);
    if (!prepared.ok) {
      return prepared;
    }
    if (prepared.preview.blockers.length > 0) {
      return blocked(prepared);
    }
    return await importAdminCatalogToCloud(prepared.preview, onProgress);
  } catch (error) {
    return { ok: false, error: adminImportFailureMessage(error) };
  }
}

// The owner reads the program's Spanish, never the engine's own English words.
function adminImportFailureMessage(error) {
  const generic = "No se pudo importar el catalogo de Admin.";
  if (isStorageFullError(error) || isStorageMaybeFullError(error)) {
    return withStorageFullNote(generic, error);
  }
  if (typeof globalThis.DOMException === "function" && error instanceof globalThis.DOMException) {
    return generic;
  }
  return text(error?.message) || generic;
}

export {
  deleteProduct,
  confirmPendingProductDeletion,
  restoreDeletedProductById,
  ensureProductSalesSynchronizedBeforeDelete,
  registerPendingSalesUploader,
  markProductPendingDelete,
  createPendingDeleteOperation,
  mapDeleteMutationConflict,
  mapRestoreCallableError,
  PRODUCT_DELETE_UNKNOWN_MESSAGE,
} from "./product_deletion.js";
