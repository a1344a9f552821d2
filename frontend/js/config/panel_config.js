// The configuration mode: its row of section tabs, the refresh of every section when the mode
// opens, and the owner's cloud lists: traceability (deleted products with restore, deleted
// sales, hiding both), the sales audit list and the product activity log. Every value from a
// record reaches the page as text.

import { callCloudFunction, getCloudErrorCode } from "../core/cloud/cloud_functions.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { FIRESTORE_COLLECTIONS } from "../core/config.js";
import { refreshEmployeesPanel } from "../staff/panel_employees.js";
import {
  canCurrentSessionUseCloudSync,
  isCurrentSessionLocalOnly,
  isCurrentUserOwner,
} from "../panel/panel_access.js";
import { formatDateForTable, normalizeDate } from "../panel/panel_format.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { isDesktopUpdateRuntimeAvailable } from "../bridges/desktop_updates.js";
import {
  TRACEABILITY_MIGRATION_DOCUMENT_ID,
  TRACEABILITY_UI_LIMIT,
  loadTraceabilityVisibleWindow,
} from "../panel/traceability_visibility.js";
import { text } from "../core/values.js";

export const CONFIG_SECTION_ORDER = Object.freeze([
  "general",
  "printer",
  "updates",
  "fiado",
  "traceability",
  "employees",
  "product_activity",
  "audits",
  "sync",
  "assistance",
]);

const SECTION_ELEMENTS = Object.freeze({
  general: { button: "config-section-btn-general", panel: "config-section-general" },
  printer: { button: "config-section-btn-printer", panel: "config-section-printer" },
  updates: { button: "config-section-btn-updates", panel: "config-section-updates" },
  fiado: { button: "config-section-btn-fiado", panel: "config-section-fiado" },
  traceability: { button: "config-section-btn-traceability", panel: "deleted-products-panel" },
  employees: { button: "config-section-btn-employees", panel: "employee-admin-panel" },
  product_activity: { button: "config-section-btn-product-activity", panel: "product-activity-panel" },
  audits: { button: "config-section-btn-audits", panel: "audit-config-panel" },
  sync: { button: "config-section-btn-sync", panel: "config-section-sync" },
  assistance: { button: null, panel: "config-section-assistance" },
});

const SECTION_ALIASES = Object.freeze({
  impresora: "printer",
  actualizaciones: "updates",
  actualizacion: "updates",
  trazabilidad: "traceability",
  trasabilidad: "traceability",
  empleados: "employees",
  actividad_productos: "product_activity",
  "actividad-productos": "product_activity",
  "actividad productos": "product_activity",
  auditorias: "audits",
  auditoria: "audits",
  sincronizacion: "sync",
  "sincronizacion-custom": "sync",
  asistencia: "assistance",
});

export const PRODUCT_ACTIVITY_PAGE_SIZE = 20;
export const AUDIT_QUERY_LIMIT = 50;
export const AUDIT_ROWS_DRAWN = 200;

const NO_BUSINESS_MESSAGE = "No se pudo identificar tu negocio actual.";
const HIDE_CONFIRM =
  "Se ocultaran de Trazabilidad los registros visibles de productos y ventas generados hasta este momento. Esta accion no elimina la evidencia tecnica ni afecta la sincronizacion. Deseas continuar?";

const state = {
  deletedProducts: [],
  deletedSales: [],
  activity: { rows: [], lastDocument: null, hasMore: false, loading: false },
  hide: { pendingId: "", running: false },
  wired: false,
};

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

function logWarning(label, error) {
  console.warn(label, error?.message ?? error);
}

function currentBusinessId() {
  const user = panelState.currentUser;
  return text(user?.tenantId) || text(user?.kioscoId) || text(user?.businessId);
}

function offlineFeatureMessage(feature) {
  return `${feature} no esta disponible en modo offline porque depende de servicios cloud.`;
}

// ---------------------------------------------------------------------------------------------
// Section navigation.

export function resolveConfigSectionKey(value) {
  const key = text(value).toLowerCase();
  if (Object.hasOwn(SECTION_ELEMENTS, key)) {
    return key;
  }
  return SECTION_ALIASES[key] ?? "general";
}

function isSectionAllowed(key) {
  const owner = isCurrentUserOwner();
  switch (key) {
    case "general":
    case "printer":
      return true;
    case "updates":
      return isDesktopUpdateRuntimeAvailable();
    case "fiado":
    case "traceability":
    case "employees":
    case "product_activity":
    case "audits":
      return owner;
    case "sync":
      return owner && canCurrentSessionUseCloudSync();
    case "assistance":
      return canCurrentSessionUseCloudSync();
    default:
      return false;
  }
}

export function listConfigSections() {
  return CONFIG_SECTION_ORDER.map((key) => ({
    key,
    available: Boolean(byId(SECTION_ELEMENTS[key].panel)) && isSectionAllowed(key),
  }));
}

export function syncConfigSectionNavigation(preferredSection) {
  const sections = listConfigSections();
  const available = sections.filter((section) => section.available).map((section) => section.key);
  if (available.length === 0) {
    return panelState.currentConfigSection;
  }
  const wanted = resolveConfigSectionKey(text(preferredSection) ? preferredSection : panelState.currentConfigSection);
  const active = available.includes(wanted) ? wanted : available[0];
  panelState.currentConfigSection = active;
  for (const { key, available: shown } of sections) {
    const { button: buttonId, panel: panelId } = SECTION_ELEMENTS[key];
    const button = buttonId ? byId(buttonId) : null;
    if (button) {
      setHidden(button, !shown);
      button.classList.toggle("is-active", key === active);
      button.setAttribute("aria-selected", key === active ? "true" : "false");
      button.setAttribute("tabindex", shown ? "0" : "-1");
    }
    setHidden(byId(panelId), key !== active);
  }
  // The assistance section has no tab of its own, so it does not count towards a tab row.
  const tabbed = available.filter((key) => SECTION_ELEMENTS[key].button);
  setHidden(byId("config-sections-nav"), tabbed.length <= 1);
  return active;
}

async function settle(label, work) {
  try {
    await work();
  } catch (error) {
    logWarning(label, error);
  }
}

function callScreen(name, ...args) {
  const operation = panelScreens[name];
  return typeof operation === "function" ? operation(...args) : undefined;
}

export async function refreshConfigPanelSections() {
  syncConfigSectionNavigation(panelState.currentConfigSection);
  await settle("No se pudo actualizar el backup local:", () => callScreen("refreshOfflineBackupPanel", { preserveFeedback: true }));
  await settle("No se pudo actualizar la lista de impresoras:", () => callScreen("refreshDesktopPrinterCatalog", { silent: true }));
  await settle("No se pudo dibujar la seccion de impresora:", () => callScreen("renderPrinterSection"));
  await settle("No se pudo dibujar la seccion de actualizaciones:", () => callScreen("renderDesktopUpdatesSection"));
  const owner = isCurrentUserOwner();
  const tasks = [
    settle("No se pudo actualizar productos eliminados:", () => refreshDeletedProductsPanel()),
    settle("No se pudo actualizar ventas eliminadas:", () => refreshDeletedSalesPanel()),
    settle("No se pudo actualizar el centro de sincronizacion:", () => callScreen("refreshSyncCenterPanel")),
  ];
  if (owner) {
    tasks.push(
      settle("No se pudo actualizar clientes fiado:", () => callScreen("refreshFiadoClientsAdminPanel", { preserveFeedback: true })),
      settle("No se pudo actualizar empleados:", () => refreshEmployeesPanel()),
      settle("No se pudo actualizar auditoria:", () => refreshAuditPanel()),
      settle("No se pudo actualizar la actividad de productos:", () => refreshProductActivityPanel(true)),
    );
  }
  await Promise.all(tasks);
  syncConfigSectionNavigation(panelState.currentConfigSection);
}

// ---------------------------------------------------------------------------------------------
// Table helpers.

function fillMessage(body, columns, message) {
  if (!body) {
    return;
  }
  const owner = body.ownerDocument;
  const row = owner.createElement("tr");
  const cell = owner.createElement("td");
  cell.colSpan = columns;
  cell.className = "empty-row";
  cell.textContent = message;
  row.append(cell);
  body.replaceChildren(row);
}

function tableRow(owner, values) {
  const row = owner.createElement("tr");
  for (const value of values) {
    const cell = owner.createElement("td");
    if (value && typeof value === "object" && "nodeType" in value) {
      cell.append(value);
    } else {
      cell.textContent = value ?? "";
    }
    row.append(cell);
  }
  return row;
}

// The lists below are cloud-only; the SDK loads with the first of them.
function tenantCollection({ firestore, config }, businessId, name) {
  return firestore.collection(config.firestoreDb, FIRESTORE_COLLECTIONS.tenants, businessId, name);
}

function firestoreApi({ firestore }) {
  const { getDocs, query, where, orderBy, limit, startAfter } = firestore;
  return { getDocs, query, where, orderBy, limit, startAfter };
}

async function readTraceabilityMetadata(sdk, businessId) {
  const { firestore, config } = sdk;
  try {
    const snapshot = await firestore.getDoc(
      firestore.doc(config.firestoreDb, FIRESTORE_COLLECTIONS.tenants, businessId, "sync_migrations", TRACEABILITY_MIGRATION_DOCUMENT_ID),
    );
    return snapshot.exists() ? (snapshot.data() ?? {}) : {};
  } catch {
    console.warn("Metadata de Trazabilidad no disponible; se usa compatibilidad.");
    return { state: "fallback" };
  }
}

export function traceabilityWindowNote(result) {
  if (result?.degraded) {
    return {
      text: "Trazabilidad en modo de compatibilidad: se alcanzo el limite de revision. Mostrando y filtrando hasta 20 registros visibles.",
      degraded: true,
    };
  }
  if (result?.mode === "indexed_visible_query") {
    return { text: "Mostrando y filtrando los ultimos 20 registros visibles.", degraded: false };
  }
  return { text: "Mostrando y filtrando hasta 20 registros visibles en modo de compatibilidad.", degraded: false };
}

function drawWindowNote(id, result) {
  const node = byId(id);
  if (!node) {
    return;
  }
  const note = traceabilityWindowNote(result);
  node.textContent = note.text;
  node.classList.toggle("is-degraded", note.degraded);
}

async function loadVisibleWindow(businessId, collectionName) {
  const sdk = await loadCloudSdk();
  await sdk.config.ensureFirebaseAuth();
  const metadata = await readTraceabilityMetadata(sdk, businessId);
  return loadTraceabilityVisibleWindow({
    baseRef: tenantCollection(sdk, businessId, collectionName),
    metadata,
    firestoreApi: firestoreApi(sdk),
    resultLimit: TRACEABILITY_UI_LIMIT,
  });
}

// ---------------------------------------------------------------------------------------------
// Deleted products.

function deletedProductTime(row) {
  return normalizeDate(row?.deletedAt);
}

function isRestored(row) {
  return text(row?.restoreStatus).toLowerCase() === "restored";
}

function readDateFilter(id, endOfDay) {
  const value = text(byId(id)?.value);
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!match) {
    return null;
  }
  const [year, month, day] = [Number(match[1]), Number(match[2]) - 1, Number(match[3])];
  return endOfDay ? new Date(year, month, day, 23, 59, 59, 999) : new Date(year, month, day, 0, 0, 0, 0);
}

export function filterDeletedProducts(rows, { status = "all", queryText = "", from = null, to = null } = {}) {
  const needle = text(queryText).toLowerCase();
  return (Array.isArray(rows) ? rows : []).filter((row) => {
    if (status === "deleted" && isRestored(row)) return false;
    if (status === "restored" && !isRestored(row)) return false;
    if (needle) {
      const haystack = [row?.nombre ?? row?.name, row?.codigo ?? row?.barcode, row?.deletedByName ?? row?.deletedByUid]
        .map((value) => text(value).toLowerCase())
        .join(" ");
      if (!haystack.includes(needle)) return false;
    }
    if (from || to) {
      const time = deletedProductTime(row);
      if (!time) return false;
      if (from && time < from) return false;
      if (to && time > to) return false;
    }
    return true;
  });
}

function currentProductFilters() {
  return {
    status: text(byId("deleted-products-filter-status")?.value) || "all",
    queryText: byId("deleted-products-filter-query")?.value ?? "",
    from: readDateFilter("deleted-products-filter-from", false),
    to: readDateFilter("deleted-products-filter-to", true),
  };
}

function renderDeletedProducts() {
  const body = byId("deleted-products-table-body");
  if (!body) {
    return;
  }
  if (state.deletedProducts.length === 0) {
    fillMessage(body, 6, "No hay productos eliminados registrados.");
    return;
  }
  const rows = filterDeletedProducts(state.deletedProducts, currentProductFilters());
  if (rows.length === 0) {
    fillMessage(body, 6, "No hay productos eliminados para ese filtro.");
    return;
  }
  const owner = body.ownerDocument;
  body.replaceChildren(
    ...rows.map((row) => {
      let action = "-";
      if (!isRestored(row)) {
        const button = owner.createElement("button");
        button.type = "button";
        button.className = "btn-secondary";
        button.textContent = "Restaurar";
        button.setAttribute("data-restore-deleted-product-id", text(row.id) || text(row.deletedProductId));
        action = button;
      }
      return tableRow(owner, [
        text(row.nombre ?? row.name) || "-",
        text(row.codigo ?? row.barcode) || "-",
        formatDateForTable(row.deletedAt),
        text(row.deletedByName) || text(row.deletedByUid) || "-",
        isRestored(row) ? "Restaurado" : "Eliminado",
        action,
      ]);
    }),
  );
}

export async function refreshDeletedProductsPanel() {
  const body = byId("deleted-products-table-body");
  if (!isCurrentUserOwner()) {
    state.deletedProducts = [];
    return;
  }
  if (isCurrentSessionLocalOnly()) {
    state.deletedProducts = [];
    fillMessage(body, 6, offlineFeatureMessage("La papelera de productos"));
    return;
  }
  const businessId = currentBusinessId();
  if (!businessId) {
    fillMessage(body, 6, NO_BUSINESS_MESSAGE);
    return;
  }
  fillMessage(body, 6, "Cargando productos eliminados...");
  try {
    const result = await loadVisibleWindow(businessId, "productos_eliminados");
    state.deletedProducts = result.rows;
    drawWindowNote("deleted-products-window-note", result);
    renderDeletedProducts();
  } catch (error) {
    logWarning("No se pudo cargar la papelera:", error);
    fillMessage(
      body,
      6,
      getCloudErrorCode(error).includes("permission-denied")
        ? "No se pudo cargar la papelera por permisos. Cierra sesion e inicia nuevamente como empleador."
        : "No se pudo cargar la papelera. Verifica permisos y conexion.",
    );
  }
}

async function showPanelToast(message, tone) {
  try {
    const { showAddProductToast } = await import("../panel/panel_notices.js");
    showAddProductToast(message, tone);
  } catch (error) {
    logWarning("No se pudo mostrar el aviso:", error);
  }
}

export async function handleRestoreDeletedProduct(button) {
  if (!isCurrentUserOwner() || !button || button.disabled) {
    return;
  }
  const id = text(button.getAttribute("data-restore-deleted-product-id"));
  if (!id || !globalThis.confirm?.("Se restaurara este producto al catalogo activo. Deseas continuar?")) {
    return;
  }
  const idleText = button.textContent;
  button.disabled = true;
  button.classList.add("is-loading");
  button.textContent = "Restaurando...";
  try {
    const { restoreDeletedProductById } = await import("../products/product_deletion.js");
    const answer = await restoreDeletedProductById(id);
    if (!answer?.ok) {
      if (answer?.conflict) {
        globalThis.alert?.(
          text(answer.error) ||
            "Ya existe un producto activo con ese codigo de barras. Elimina o cambia el codigo del producto actual para restaurar.",
        );
      }
      await showPanelToast(text(answer?.error) || "No se pudo restaurar el producto.", "error");
      return;
    }
    const pull = await Promise.resolve(panelScreens.syncProductsFromCloudForCurrentKiosco({ forceFull: true })).catch((error) => ({
      ok: false,
      error: text(error?.message),
    }));
    if (pull && pull.ok === false) {
      await showPanelToast(`Producto restaurado, pero no se pudo descargar al dispositivo: ${text(pull.error) || "error de sync"}`, "error");
    } else {
      await showPanelToast(text(answer.message) || "Producto restaurado correctamente.", "success");
    }
    await settle("No se pudo actualizar productos eliminados:", () => refreshDeletedProductsPanel());
    await settle("No se pudo actualizar el stock:", () => panelScreens.refreshStock({ skipCloudSync: true }));
    await settle("No se pudo actualizar la barra de sincronizacion:", () => panelScreens.refreshGlobalSyncStatusBar());
  } catch (error) {
    logWarning("No se pudo restaurar el producto:", error);
    await showPanelToast("No se pudo restaurar el producto.", "error");
  } finally {
    button.disabled = false;
    button.classList.remove("is-loading");
    button.textContent = idleText;
  }
}

// ---------------------------------------------------------------------------------------------
// Deleted sales.

function deletedSaleType(row) {
  const recordType = text(row?.recordType).toLowerCase();
  const saleType = text(row?.saleType).toLowerCase();
  if (recordType === "fiado_sale" || saleType === "fiado") return "FIADO";
  if (recordType === "custom_sale" || saleType === "custom") return "CUSTOM";
  return "STOCK";
}

function formatMoneyEsAr(value) {
  const number = Number(value);
  const amount = Number.isFinite(number) ? number : 0;
  return amount.toLocaleString("es-AR", { style: "currency", currency: "ARS", minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export async function refreshDeletedSalesPanel() {
  const body = byId("deleted-sales-table-body");
  if (!isCurrentUserOwner()) {
    state.deletedSales = [];
    fillMessage(body, 6, "Solo el empleador puede ver ventas eliminadas.");
    return;
  }
  if (isCurrentSessionLocalOnly()) {
    state.deletedSales = [];
    fillMessage(body, 6, offlineFeatureMessage("El historial cloud"));
    return;
  }
  const businessId = currentBusinessId();
  if (!businessId) {
    fillMessage(body, 6, NO_BUSINESS_MESSAGE);
    return;
  }
  fillMessage(body, 6, "Cargando ventas eliminadas...");
  try {
    const result = await loadVisibleWindow(businessId, "ventas_eliminadas");
    state.deletedSales = result.rows;
    drawWindowNote("deleted-sales-window-note", result);
    if (!body) {
      return;
    }
    if (result.rows.length === 0) {
      fillMessage(body, 6, "No hay ventas eliminadas registradas.");
      return;
    }
    const owner = body.ownerDocument;
    body.replaceChildren(
      ...result.rows.map((row) =>
        tableRow(owner, [
          formatDateForTable(row.deletedAt),
          deletedSaleType(row),
          text(row.ticketId) || text(row.recordId) || "-",
          text(row.clienteNombreSnapshot) || "-",
          formatMoneyEsAr(row.total),
          text(row.deletedByName) || text(row.deletedByUid) || "-",
        ]),
      ),
    );
  } catch (error) {
    logWarning("No se pudo cargar ventas eliminadas:", error);
    fillMessage(body, 6, "No se pudo cargar ventas eliminadas. Verifica permisos y conexion.");
  }
}

// ---------------------------------------------------------------------------------------------
// Hiding the traceability records.

function newTraceOperationId() {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) {
    return `trace-ui-${uuid}`;
  }
  return `trace-ui-${Date.now()}-${Math.floor(Math.random() * 0x100000000).toString(16)}`;
}

function setHideButton(running) {
  const button = byId("clear-traceability-records-btn");
  if (!button) {
    return;
  }
  button.disabled = running;
  button.classList.toggle("btn-loading", running);
  button.setAttribute("aria-busy", running ? "true" : "false");
  button.textContent = running ? "Ocultando..." : "Vaciar registros";
}

function nonNegative(value) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) && number > 0 ? number : 0;
}

export async function handleClearTraceabilityRecords() {
  if (state.hide.running) {
    return;
  }
  if (!isCurrentUserOwner()) {
    globalThis.alert?.("Solo el empleador puede vaciar los registros de trazabilidad.");
    return;
  }
  if (isCurrentSessionLocalOnly()) {
    globalThis.alert?.("Esta accion solo esta disponible para registros guardados en la nube.");
    return;
  }
  if (!globalThis.confirm?.(HIDE_CONFIRM)) {
    return;
  }
  state.hide.pendingId ||= newTraceOperationId();
  state.hide.running = true;
  setHideButton(true);
  try {
    const data = await callCloudFunction("clearTraceabilityRecords", {
      operationId: state.hide.pendingId,
      requestSchemaVersion: 2,
      clientType: "web",
    });
    const products = nonNegative(data?.hiddenProducts ?? data?.deletedProducts);
    const sales = nonNegative(data?.hiddenSales ?? data?.deletedSales);
    await settle("No se pudo actualizar productos eliminados:", () => refreshDeletedProductsPanel());
    await settle("No se pudo actualizar ventas eliminadas:", () => refreshDeletedSalesPanel());
    state.hide.pendingId = "";
    globalThis.alert?.(`Registros ocultados correctamente. Productos: ${products}. Ventas: ${sales}.`);
  } catch (error) {
    logWarning("No se pudieron ocultar los registros de trazabilidad:", error);
    await settle("No se pudo actualizar productos eliminados:", () => refreshDeletedProductsPanel());
    await settle("No se pudo actualizar ventas eliminadas:", () => refreshDeletedSalesPanel());
    globalThis.alert?.(
      "No se pudieron ocultar todos los registros. Intenta nuevamente; la operacion continuara con la misma referencia.",
    );
  } finally {
    state.hide.running = false;
    setHideButton(false);
  }
}

// ---------------------------------------------------------------------------------------------
// Sales audit list.

function firstPresent(row, fields) {
  for (const field of fields) {
    const value = text(row?.[field]);
    if (value) {
      return value;
    }
  }
  return "-";
}

export function buildAuditRows(sales, events) {
  const rows = [
    ...(sales ?? []).map((row) => ({ kind: "sale", row })),
    ...(events ?? []).map((row) => ({ kind: "event", row })),
  ];
  rows.sort((a, b) => (normalizeDate(b.row.createdAt)?.getTime() ?? 0) - (normalizeDate(a.row.createdAt)?.getTime() ?? 0));
  return rows.slice(0, AUDIT_ROWS_DRAWN).map(({ kind, row }) => {
    const total = Number(row.total);
    return [
      formatDateForTable(row.createdAt),
      firstPresent(row, ["usuarioNombre", "empleadoNombre", "username", "userId", "empleadoUid"]),
      kind === "sale" ? `$${(Number.isFinite(total) ? total : 0).toFixed(2)}` : "-",
      kind === "sale" ? text(row.auditReason) || "revision_manual" : text(row.tipo) || "evento_auditoria",
      (kind === "sale" ? text(row.auditSource) : text(row.source)) || "-",
    ];
  });
}

async function readAuditCollection(businessId, name) {
  const sdk = await loadCloudSdk();
  const { getDocs, query, where, limit } = sdk.firestore;
  const snapshot = await getDocs(
    query(tenantCollection(sdk, businessId, name), where("auditRequired", "==", true), limit(AUDIT_QUERY_LIMIT)),
  );
  return snapshot.docs.map((document) => ({ id: document.id, ...(document.data() ?? {}) }));
}

export async function refreshAuditPanel() {
  const body = byId("audit-sales-table-body");
  if (text(panelState.currentUser?.role) !== "empleador") {
    return;
  }
  if (isCurrentSessionLocalOnly()) {
    fillMessage(body, 5, offlineFeatureMessage("La auditoria"));
    return;
  }
  fillMessage(body, 5, "Cargando ventas en auditoria...");
  const businessId = currentBusinessId();
  if (!businessId) {
    fillMessage(body, 5, NO_BUSINESS_MESSAGE);
    return;
  }
  try {
    const [sales, events] = await Promise.all([
      readAuditCollection(businessId, "ventas"),
      readAuditCollection(businessId, "auditoria_turnos"),
    ]);
    const rows = buildAuditRows(sales, events);
    if (!body) {
      return;
    }
    if (rows.length === 0) {
      fillMessage(body, 5, "No hay ventas marcadas para auditoria.");
      return;
    }
    body.replaceChildren(...rows.map((values) => tableRow(body.ownerDocument, values)));
  } catch (error) {
    logWarning("No se pudo cargar auditoria:", error);
    fillMessage(body, 5, "No se pudo cargar auditoria. Verifica permisos y conexion.");
  }
}

// ---------------------------------------------------------------------------------------------
// Product activity.

const ACTIVITY_ACTIONS = {
  create: "Alta",
  delete: "Eliminacion",
  update: "Edicion",
  stock_reduction: "Reducción de stock",
};

function stockNumber(value) {
  if (value === undefined || value === null || value === "" || typeof value === "boolean") {
    return null;
  }
  const number = Number(value);
  return Number.isFinite(number) ? Math.trunc(number) : null;
}

export function describeProductActivity(row) {
  const action = text(row?.action).toLowerCase();
  const before = stockNumber(row?.beforeStock);
  const after = stockNumber(row?.afterStock);
  if (action === "create") {
    return after !== null ? `Stock inicial: ${after}.` : "Producto creado.";
  }
  if (action === "delete") {
    return before !== null ? `Stock al eliminar: ${before}.` : "Producto eliminado del stock.";
  }
  if (action === "stock_reduction") {
    const detail = text(row?.detail);
    if (detail) {
      return detail;
    }
    const current = before !== null ? before : stockNumber(row?.currentStock);
    const attempted = stockNumber(row?.attemptedStock);
    if (current !== null && attempted !== null) {
      return `\u26A0 Intento bloqueado: stock actual ${current}, intento ${attempted}.`;
    }
    return "\u26A0 Intento bloqueado de reduccion de stock.";
  }
  if (before !== null && after !== null && before !== after) {
    return `Stock: ${before} -> ${after}.`;
  }
  const fields = Array.isArray(row?.changedFields) ? row.changedFields.map(text).filter(Boolean) : [];
  if (fields.length > 0) {
    return `Campos editados: ${fields.join(", ")}.`;
  }
  return "Producto actualizado.";
}

export function buildProductActivityRow(row) {
  const name = text(row?.productName) || text(row?.afterName) || text(row?.beforeName) || "Producto";
  const code = text(row?.productCode) || text(row?.codigo) || "-";
  return [
    formatDateForTable(row?.createdAt),
    text(row?.actorName) || text(row?.actorEmail) || text(row?.actorUid) || "-",
    ACTIVITY_ACTIONS[text(row?.action).toLowerCase()] ?? "Evento",
    `${name} (${code})`,
    describeProductActivity(row),
  ];
}

function renderProductActivity() {
  const body = byId("product-activity-table-body");
  if (body) {
    if (state.activity.rows.length === 0) {
      fillMessage(body, 5, "No hay actividad registrada.");
    } else {
      body.replaceChildren(...state.activity.rows.map((row) => tableRow(body.ownerDocument, buildProductActivityRow(row))));
    }
  }
  syncActivityButton();
}

function syncActivityButton() {
  const button = byId("product-activity-load-more-btn");
  if (!button) {
    return;
  }
  const { loading, hasMore } = state.activity;
  button.disabled = loading || !hasMore;
  button.textContent = loading ? "Cargando..." : hasMore ? "Cargar 20 mas" : "No hay mas registros";
}

function resetActivity() {
  state.activity.rows = [];
  state.activity.lastDocument = null;
  state.activity.hasMore = false;
}

export async function refreshProductActivityPanel(reset = true) {
  const body = byId("product-activity-table-body");
  if (!isCurrentUserOwner()) {
    return;
  }
  if (isCurrentSessionLocalOnly()) {
    resetActivity();
    fillMessage(body, 5, offlineFeatureMessage("La auditoria cloud de productos"));
    syncActivityButton();
    return;
  }
  const businessId = currentBusinessId();
  if (!businessId) {
    resetActivity();
    fillMessage(body, 5, NO_BUSINESS_MESSAGE);
    syncActivityButton();
    return;
  }
  if (state.activity.loading) {
    return;
  }
  if (!reset && (!state.activity.hasMore || !state.activity.lastDocument)) {
    return;
  }
  if (reset) {
    resetActivity();
    fillMessage(body, 5, "Cargando actividad...");
  }
  state.activity.loading = true;
  syncActivityButton();
  try {
    const sdk = await loadCloudSdk();
    const { getDocs, query, orderBy, startAfter, limit } = sdk.firestore;
    const constraints = [orderBy("createdAt", "desc")];
    if (!reset && state.activity.lastDocument) {
      constraints.push(startAfter(state.activity.lastDocument));
    }
    constraints.push(limit(PRODUCT_ACTIVITY_PAGE_SIZE));
    const snapshot = await getDocs(query(tenantCollection(sdk, businessId, "auditoria_productos"), ...constraints));
    const documents = snapshot.docs;
    const rows = documents.map((document) => ({ id: document.id, ...(document.data() ?? {}) }));
    state.activity.rows = reset ? rows : [...state.activity.rows, ...rows];
    if (documents.length > 0) {
      state.activity.lastDocument = documents[documents.length - 1];
    }
    state.activity.hasMore = documents.length === PRODUCT_ACTIVITY_PAGE_SIZE;
    state.activity.loading = false;
    renderProductActivity();
  } catch (error) {
    logWarning("No se pudo cargar la actividad de productos:", error);
    state.activity.loading = false;
    if (reset) {
      fillMessage(body, 5, "No se pudo cargar la actividad. Verifica permisos y conexion.");
    }
    syncActivityButton();
  }
}

// ---------------------------------------------------------------------------------------------
// Status bar pills and listeners.

export async function openConfigSectionFromStatusBar(section) {
  const { switchMode } = await import("../panel/panel_navigation.js");
  panelState.currentConfigSection = resolveConfigSectionKey(section);
  await switchMode("config");
  syncConfigSectionNavigation(section);
  const target = section === "traceability" ? byId("deleted-products-panel") : byId("config-section-sync");
  target?.scrollIntoView?.({ behavior: "smooth", block: "start" });
}

export function wireConfigScreenEvents() {
  if (state.wired) {
    return;
  }
  state.wired = true;
  byId("config-sections-nav")?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-config-section]");
    if (button) {
      syncConfigSectionNavigation(button.getAttribute("data-config-section"));
    }
  });
  byId("refresh-deleted-products-btn")?.addEventListener("click", () => void refreshDeletedProductsPanel());
  byId("refresh-deleted-sales-btn")?.addEventListener("click", () => void refreshDeletedSalesPanel());
  byId("clear-traceability-records-btn")?.addEventListener("click", () => void handleClearTraceabilityRecords());
  byId("deleted-products-table-body")?.addEventListener("click", (event) => {
    const button = event.target?.closest?.("[data-restore-deleted-product-id]");
    if (button) {
      void handleRestoreDeletedProduct(button);
    }
  });
  for (const id of ["deleted-products-filter-status", "deleted-products-filter-from", "deleted-products-filter-to"]) {
    byId(id)?.addEventListener("change", renderDeletedProducts);
  }
  byId("deleted-products-filter-query")?.addEventListener("input", renderDeletedProducts);
  byId("product-activity-load-more-btn")?.addEventListener("click", () => {
    if (!state.activity.loading && state.activity.hasMore) {
      void refreshProductActivityPanel(false);
    }
  });
  const pills = [
    ["global-sync-deletes-link", "traceability"],
    ["global-sync-sales-pending-link", "sync"],
    ["global-sync-custom-pending-link", "sync"],
    ["global-sync-custom-failed-link", "sync"],
  ];
  // The status bar draws its pills later: the clicks are caught on the document.
  globalThis.document?.addEventListener("click", (event) => {
    for (const [id, section] of pills) {
      if (event.target?.closest?.(`#${id}`)) {
        event.preventDefault?.();
        void openConfigSectionFromStatusBar(section);
        return;
      }
    }
  });
}

// Tests start each case with a fresh page state.
export function resetConfigScreenState() {
  state.deletedProducts = [];
  state.deletedSales = [];
  resetActivity();
  state.activity.loading = false;
  state.hide.pendingId = "";
  state.hide.running = false;
}

export function getTraceabilityHidePendingId() {
  return state.hide.pendingId;
}

registerPanelScreens({
  syncConfigSectionNavigation,
  refreshConfigPanelSections,
  refreshAuditPanel,
  wireScreenEvents: wireConfigScreenEvents,
});
