// The owner's staff screen (configuration section "Usuarios"): the per-business employee list
// that the cash screens also read, its table with the permission boxes, the creation form, the
// edit overlay, removal, the staff toast and the owner PIN card with its dialog.
//
// The employee list is kept in memory and in local storage per business. Rows keep only the
// employee record's fields: whatever a row comes from (a cloud document, a local account, an
// older stored copy), no password salt, hash or login key is stored or drawn. Every name,
// e-mail and message reaches the page as text.

import { characterCount } from "../core/characters.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { FIRESTORE_COLLECTIONS } from "../core/config.js";
import {
  EMPLOYEE_APP_BASE_URL,
  checkEmployeeDisplayName,
  createEmployeeViaCallable,
  deleteEmployeeViaCallable,
  listOfflineEmployeesForUi,
  normalizeEmployeeDisplayName,
  updateEmployeeCreateProductsPermission,
  updateEmployeeDiscountPermission,
  updateEmployeeEditProductsPermission,
  updateEmployeeProfileViaCallable,
  updateEmployeeViewStockPermission,
} from "./employees.js";
import {
  changeEmployerPin,
  clearEmployerAccessConfirmation,
  createEmployerPin,
  getEmployerPinStatus,
  mapPinError,
} from "../accounts/employer_pin_access.js";
import { EMPLOYEE_PASSWORD_MAX, EMPLOYEE_PASSWORD_MIN } from "./offline_employees.js";
import { isCurrentSessionLocalOnly, isCurrentUserOwner } from "../panel/panel_access.js";
import { formatDateForTable, iconOnly, normalizeDate } from "../panel/panel_format.js";
import { createTimedToast } from "../panel/panel_notices.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { clearEmployeeFeedback, setEmployeeFeedback } from "../panel/ui.js";
import { text } from "../core/values.js";

export const TENANT_EMPLOYEES_STORAGE_KEY = "tivaran_tenant_employees";
export const EMPLOYEES_CACHE_FRESH_MS = 5 * 60 * 1000;
export const EMPLOYEE_TOAST_VISIBLE_MS = 2400;
export const EMPLOYEE_TOAST_HIDE_MS = 220;
export { EMPLOYEE_APP_BASE_URL };

const NO_BUSINESS_MESSAGE = "No se pudo identificar tu negocio actual.";
const LIST_FAILED_MESSAGE = "No se pudo cargar empleados. Verifica permisos y reglas.";
const PIN_PATTERN = /^[0-9]{4,10}$/;
const FORGOT_PIN_MESSAGE =
  "Comunicate con el administrador de Kestrova para solicitar un enlace de restauracion. El administrador te enviara la URL manualmente para abrirla en el navegador.";
const PENCIL_PATH = "M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4 12.5-12.5z";

// The four permissions: the row field, the box id prefix, its data attribute, the update call,
// the messages for on and off, and the default of a row that lacks the field.
const PERMISSION_COLUMNS = [
  {
    field: "puedeCrearProductos",
    idPrefix: "employee-create-products-",
    attribute: "data-toggle-create-products-id",
    update: updateEmployeeCreateProductsPermission,
    on: "Permiso activado: el empleado ya puede crear productos.",
    off: "Permiso removido: el empleado ya no puede crear productos.",
    defaultValue: false,
  },
  {
    field: "puedeEditarProductos",
    idPrefix: "employee-edit-products-",
    attribute: "data-toggle-edit-products-id",
    update: updateEmployeeEditProductsPermission,
    on: "Permiso activado: el empleado ya puede editar productos.",
    off: "Permiso removido: el empleado ya no puede editar productos.",
    defaultValue: false,
  },
  {
    field: "puedeVerStock",
    idPrefix: "employee-view-stock-",
    attribute: "data-toggle-view-stock-id",
    update: updateEmployeeViewStockPermission,
    on: "Permiso activado: el empleado ya puede ver stock.",
    off: "Permiso removido: el empleado ya no puede ver stock.",
    defaultValue: true,
  },
  {
    field: "puedeAplicarDescuentos",
    idPrefix: "employee-apply-discounts-",
    attribute: "data-toggle-discounts-id",
    update: updateEmployeeDiscountPermission,
    on: "Permiso activado: el empleado ya puede aplicar descuentos globales.",
    off: "Permiso removido: el empleado ya no puede aplicar descuentos globales.",
    defaultValue: false,
  },
];

const memory = { businessId: "", list: [], takenAt: 0 };
const editState = { uid: "" };
const pinState = { mode: "create", saving: false, wired: false };
const employeeToast = createTimedToast({
  errorClass: "add-product-toast--error",
  successClass: "add-product-toast--success",
  visibleMs: EMPLOYEE_TOAST_VISIBLE_MS,
  hideMs: EMPLOYEE_TOAST_HIDE_MS,
});
let creating = false;

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

function currentBusinessId(user = panelState.currentUser) {
  return text(user?.tenantId) || text(user?.kioscoId) || text(user?.businessId) || text(user?.comercioId);
}

function isOnline() {
  return globalThis.navigator?.onLine !== false;
}

function logWarning(label, error) {
  console.warn(label, error?.message ?? error);
}

// ---------------------------------------------------------------------------------------------
// Rows.

function flag(row, field, defaultValue) {
  if (defaultValue) {
    return row?.[field] !== false;
  }
  return row?.[field] === true;
}

function createdAtValue(value) {
  if (value === undefined || value === null || value === "") {
    return null;
  }
  if (typeof value === "number" || typeof value === "string") {
    return value;
  }
  const date = normalizeDate(value);
  return date ? date.toISOString() : null;
}

// One row of the list with the employee record's fields only.
export function sanitizeEmployeeRow(source) {
  const row = source && typeof source === "object" ? source : {};
  const uid = text(row.uid) || text(row.id);
  const businessId = text(row.tenantId) || text(row.comercioId) || text(row.kioscoId) || text(row.businessId);
  const clean = {
    id: uid,
    uid,
    tenantId: businessId,
    comercioId: businessId,
    displayName: text(row.displayName),
    username: text(row.username),
    email: text(row.email).toLowerCase(),
    emailVerified: row.emailVerified === true,
    correoVerificado: row.correoVerificado === true,
    createdAt: createdAtValue(row.createdAt),
  };
  for (const column of PERMISSION_COLUMNS) {
    clean[column.field] = flag(row, column.field, column.defaultValue);
  }
  if (text(row.status)) {
    clean.status = text(row.status).toLowerCase();
  }
  if (row.updatedAt !== undefined && row.updatedAt !== null) {
    clean.updatedAt = createdAtValue(row.updatedAt);
  }
  return clean;
}

function storageKey(businessId) {
  return `${TENANT_EMPLOYEES_STORAGE_KEY}::${businessId}`;
}

export function readLocalEmployeeRows(businessId) {
  const id = text(businessId);
  if (!id) {
    return [];
  }
  try {
    const parsed = JSON.parse(globalThis.localStorage?.getItem(storageKey(id)) ?? "[]");
    return Array.isArray(parsed) ? parsed.map(sanitizeEmployeeRow).filter((row) => row.uid) : [];
  } catch {
    return [];
  }
}

export function writeLocalEmployeeRows(businessId, rows) {
  const id = text(businessId);
  if (!id) {
    return;
  }
  try {
    const clean = (Array.isArray(rows) ? rows : []).map(sanitizeEmployeeRow).filter((row) => row.uid);
    globalThis.localStorage?.setItem(storageKey(id), JSON.stringify(clean));
  } catch (error) {
    logWarning("No se pudo guardar la copia local de empleados:", error);
  }
}

function setMemory(businessId, rows) {
  memory.businessId = businessId;
  memory.list = rows.map(sanitizeEmployeeRow);
  memory.takenAt = Date.now();
}

// The list the cash screens' shift cards draw.
export function getCachedTenantEmployees() {
  const businessId = currentBusinessId();
  return businessId && memory.businessId === businessId ? memory.list.map((row) => ({ ...row })) : [];
}

function changeLocalRows(businessId, change) {
  const rows = change(readLocalEmployeeRows(businessId));
  writeLocalEmployeeRows(businessId, rows);
  if (memory.businessId === businessId) {
    memory.list = change(memory.list.map((row) => ({ ...row }))).map(sanitizeEmployeeRow);
  }
}

function redrawShiftCards() {
  try {
    panelScreens.renderCashShiftEmployeesCards();
  } catch (error) {
    logWarning("No se pudieron redibujar las tarjetas de turnos:", error);
  }
}

// ---------------------------------------------------------------------------------------------
// The list.

async function readCloudEmployees(businessId) {
  const { firestore, config } = await loadCloudSdk();
  const { collection, getDocs, query, where } = firestore;
  const snapshot = await getDocs(
    query(collection(config.firestoreDb, FIRESTORE_COLLECTIONS.empleados), where("tenantId", "==", businessId)),
  );
  const rows = [];
  snapshot.forEach((document) => rows.push(sanitizeEmployeeRow({ ...document.data(), id: document.id, uid: document.id })));
  return rows;
}

function forceOf(options) {
  if (typeof options === "boolean") {
    return options;
  }
  return options?.force === true;
}

export async function getTenantEmployeesForUi(options = {}) {
  const force = forceOf(options);
  const businessId = currentBusinessId();
  if (!businessId) {
    return [];
  }
  if (isDesktopOfflineMode() || isCurrentSessionLocalOnly()) {
    const answer = await listOfflineEmployeesForUi();
    if (!answer?.ok) {
      throw new Error(text(answer?.error) || LIST_FAILED_MESSAGE);
    }
    setMemory(businessId, answer.data ?? []);
    return getCachedTenantEmployees();
  }
  const sameBusiness = memory.businessId === businessId;
  if (!force && sameBusiness && memory.list.length > 0 && Date.now() - memory.takenAt < EMPLOYEES_CACHE_FRESH_MS) {
    return getCachedTenantEmployees();
  }
  if (!force && (!sameBusiness || memory.list.length === 0)) {
    const local = readLocalEmployeeRows(businessId);
    if (local.length > 0) {
      setMemory(businessId, local);
      return getCachedTenantEmployees();
    }
  }
  setMemory(businessId, await readCloudEmployees(businessId));
  return getCachedTenantEmployees();
}

export function hydrateTenantEmployeesCacheFromLocal(user = panelState.currentUser) {
  const businessId = currentBusinessId(user);
  if (!businessId) {
    return [];
  }
  const rows = readLocalEmployeeRows(businessId);
  // An older copy may hold fields a row must not keep; it is written back clean.
  writeLocalEmployeeRows(businessId, rows);
  memory.businessId = businessId;
  memory.list = rows;
  memory.takenAt = 0;
  return rows;
}

export function hasLocalTenantEmployees(user = panelState.currentUser) {
  return readLocalEmployeeRows(currentBusinessId(user)).length > 0;
}

function isoTime(value) {
  const date = normalizeDate(value);
  return date ? date.toISOString() : "";
}

// What decides whether the stored copy is out of date.
export function employeeListSignature(rows) {
  return JSON.stringify(
    (Array.isArray(rows) ? rows : [])
      .map(sanitizeEmployeeRow)
      .filter((row) => row.uid)
      .map((row) => [
        row.uid,
        row.displayName || row.username,
        row.email,
        row.emailVerified || row.correoVerificado,
        ...PERMISSION_COLUMNS.map((column) => row[column.field]),
        isoTime(row.createdAt),
      ])
      .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)),
  );
}

export async function syncTenantEmployeesFromCloud(options = {}) {
  const force = forceOf(options);
  if (isDesktopOfflineMode() || isCurrentSessionLocalOnly()) {
    return { ok: true, skipped: true, reason: "cloud_sync_unavailable" };
  }
  if (!isCurrentUserOwner()) {
    return { ok: true, skipped: true, reason: "not_owner" };
  }
  const businessId = currentBusinessId();
  if (!businessId) {
    return { ok: false, error: NO_BUSINESS_MESSAGE };
  }
  if (!isOnline() && !force) {
    return { ok: true, skipped: true, reason: "offline" };
  }
  try {
    const rows = await getTenantEmployeesForUi({ force: true });
    const changed = employeeListSignature(rows) !== employeeListSignature(readLocalEmployeeRows(businessId));
    if (changed || force) {
      writeLocalEmployeeRows(businessId, rows);
      setMemory(businessId, rows);
    }
    if (changed) {
      redrawShiftCards();
    }
    return { ok: true, changed };
  } catch (error) {
    logWarning("No se pudieron sincronizar empleados:", error);
    return { ok: false, error: text(error?.message) || "No se pudieron sincronizar empleados." };
  }
}

// ---------------------------------------------------------------------------------------------
// The table.

function messageRow(body, message) {
  const doc = body.ownerDocument;
  const row = doc.createElement("tr");
  const cell = doc.createElement("td");
  cell.colSpan = 9;
  cell.className = "empty-row";
  cell.textContent = message;
  row.append(cell);
  body.replaceChildren(row);
}

function rowName(row) {
  return text(row.displayName) || text(row.username) || text(row.uid) || "-";
}

function pencilIcon(doc) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = doc.createElementNS(ns, "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const path = doc.createElementNS(ns, "path");
  path.setAttribute("d", PENCIL_PATH);
  svg.append(path);
  return svg;
}

function iconButton(doc, { title, attribute, uid, className, icon }) {
  const button = doc.createElement("button");
  button.type = "button";
  button.className = className;
  button.title = title;
  button.setAttribute("aria-label", title);
  button.setAttribute(attribute, uid);
  button.append(icon);
  return button;
}

function trashIcon(doc) {
  // The icon markup is the program's own constant, not data.
  const holder = doc.createElement("span");
  holder.innerHTML = iconOnly("trash");
  return holder.firstElementChild ?? holder;
}

function buildEmployeeRow(doc, employee) {
  const row = doc.createElement("tr");
  const uid = text(employee.uid);
  row.dataset.employeeUid = uid;
  const cell = (value) => {
    const td = doc.createElement("td");
    td.textContent = value;
    row.append(td);
    return td;
  };
  cell(rowName(employee)).className = "employee-name-cell";
  cell(text(employee.email) || "-");
  cell(employee.emailVerified === true || employee.correoVerificado === true ? "Si" : "No");
  for (const column of PERMISSION_COLUMNS) {
    const td = doc.createElement("td");
    const box = doc.createElement("input");
    box.type = "checkbox";
    box.id = `${column.idPrefix}${uid}`;
    box.setAttribute(column.attribute, uid);
    box.checked = flag(employee, column.field, column.defaultValue);
    td.append(box);
    row.append(td);
  }
  cell(formatDateForTable(employee.createdAt));
  const actions = doc.createElement("td");
  actions.className = "employee-actions-cell";
  actions.append(
    iconButton(doc, {
      title: "Editar empleado",
      attribute: "data-edit-employee-id",
      uid,
      className: "icon-btn",
      icon: pencilIcon(doc),
    }),
    iconButton(doc, {
      title: "Eliminar empleado",
      attribute: "data-delete-employee-id",
      uid,
      className: "icon-btn icon-btn--danger",
      icon: trashIcon(doc),
    }),
  );
  row.append(actions);
  return row;
}

function syncPinCardVisibility() {
  const card = byId("employer-pin-card");
  if (card && (isCurrentSessionLocalOnly() || isDesktopOfflineMode())) {
    setHidden(card, true);
  }
}

export async function refreshEmployeesPanel() {
  const body = byId("employee-list-table-body");
  if (!isCurrentUserOwner()) {
    return;
  }
  syncPinCardVisibility();
  try {
    if (body) {
      messageRow(body, "Cargando empleados...");
    }
    const businessId = currentBusinessId();
    const rows = await getTenantEmployeesForUi({ force: !isDesktopOfflineMode() });
    writeLocalEmployeeRows(businessId, rows);
    const sorted = [...rows].sort((a, b) => (normalizeDate(b.createdAt)?.getTime() ?? 0) - (normalizeDate(a.createdAt)?.getTime() ?? 0));
    if (body) {
      if (sorted.length === 0) {
        messageRow(body, "No hay empleados registrados.");
      } else {
        body.replaceChildren(...sorted.map((employee) => buildEmployeeRow(body.ownerDocument, employee)));
      }
    }
  } catch (error) {
    logWarning("No se pudo cargar empleados:", error);
    if (body) {
      messageRow(body, LIST_FAILED_MESSAGE);
    }
  } finally {
    redrawShiftCards();
    await Promise.resolve()
      .then(() => panelScreens.refreshAuditPanel())
      .catch((error) => logWarning("No se pudo actualizar la auditoria:", error));
  }
}

// ---------------------------------------------------------------------------------------------
// Toast.

export function showEmployeeToast(message, tone = "success") {
  const toast = byId("employee-action-toast");
  if (!toast) {
    return;
  }
  employeeToast.show(toast, text(message), tone);
}

// ---------------------------------------------------------------------------------------------
// Creation.

function setButtonLoading(button, loading, loadingText) {
  if (!button) {
    return;
  }
  if (loading) {
    button.dataset.idleText ??= button.textContent;
    button.textContent = loadingText;
    button.disabled = true;
    button.classList.add("btn-loading");
    button.setAttribute("aria-busy", "true");
  } else {
    if (button.dataset.idleText !== undefined) {
      button.textContent = button.dataset.idleText;
      delete button.dataset.idleText;
    }
    button.disabled = false;
    button.classList.remove("btn-loading");
    button.setAttribute("aria-busy", "false");
  }
}

export async function handleCreateEmployeeSubmit(event) {
  event?.preventDefault?.();
  const form = byId("create-employee-form");
  clearEmployeeFeedback();
  if (!isCurrentUserOwner()) {
    setEmployeeFeedback("Solo el empleador puede crear empleados.");
    return;
  }
  if (creating || !form) {
    return;
  }
  const field = (name) => form.elements.namedItem(name)?.value ?? "";
  const displayName = field("displayName");
  const email = field("email");
  const password = field("password");
  const button = byId("create-employee-btn");
  creating = true;
  setButtonLoading(button, true, "Creando...");
  try {
    const answer = await createEmployeeViaCallable(displayName, email, password);
    if (!answer?.ok) {
      setEmployeeFeedback(text(answer?.error) || "No se pudo crear el empleado.");
      return;
    }
    form.reset();
    const data = answer.data ?? {};
    const businessId = currentBusinessId();
    const offline = isDesktopOfflineMode() || isCurrentSessionLocalOnly();
    const name = normalizeEmployeeDisplayName(displayName);
    const row = data.employee
      ? sanitizeEmployeeRow(data.employee)
      : sanitizeEmployeeRow({
          uid: text(data.uid),
          displayName: name,
          username: name,
          email: text(email).toLowerCase(),
          emailVerified: false,
          correoVerificado: false,
          createdAt: new Date().toISOString(),
          comercioId: businessId,
          tenantId: businessId,
        });
    if (row.uid) {
      changeLocalRows(businessId, (rows) => [...rows.filter((existing) => existing.uid !== row.uid), row]);
    }
    redrawShiftCards();
    if (answer.alreadyCreated) {
      // Its answer was lost: the employee is there, but whether the mail went is not known.
      setEmployeeFeedback("El empleado quedo creado, pero no se sabe si se envio el correo de verificacion.", "success");
    } else if (offline) {
      // No mail is sent for a local account: saying one was sent would be false.
      setEmployeeFeedback("Empleado local creado correctamente.", "success");
    } else if (data.verificationEmailSent === false) {
      const detail = text(data.verificationEmailError) || "sin detalle";
      setEmployeeFeedback(`Empleado creado, pero no se pudo enviar correo de verificacion. Detalle: ${detail}`, "error");
    } else {
      setEmployeeFeedback("Empleado creado y correo de verificacion enviado.", "success");
    }
    await refreshEmployeesPanel();
  } catch (error) {
    logWarning("No se pudo crear el empleado:", error);
    setEmployeeFeedback(text(error?.message) || "No se pudo crear el empleado.");
  } finally {
    creating = false;
    setButtonLoading(button, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Permission boxes.

export async function handleEmployeePermissionChange(event) {
  const box = event?.target;
  if (!box || box.type !== "checkbox") {
    return;
  }
  const column = PERMISSION_COLUMNS.find((candidate) => box.hasAttribute(candidate.attribute));
  if (!column) {
    return;
  }
  const uid = text(box.getAttribute(column.attribute));
  const value = box.checked === true;
  box.disabled = true;
  clearEmployeeFeedback();
  try {
    const answer = await column.update(uid, value);
    if (!answer?.ok) {
      box.checked = !value;
      setEmployeeFeedback(text(answer?.error) || "No se pudo actualizar el permiso del empleado.");
      return;
    }
    const businessId = currentBusinessId();
    changeLocalRows(businessId, (rows) => rows.map((row) => (row.uid === uid ? { ...row, [column.field]: value } : row)));
    setEmployeeFeedback(value ? column.on : column.off, "success");
  } catch (error) {
    box.checked = !value;
    logWarning("No se pudo actualizar el permiso:", error);
    setEmployeeFeedback("No se pudo actualizar el permiso del empleado.");
  } finally {
    box.disabled = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Edit overlay.

function setEditFeedback(message, kind = "error") {
  const node = byId("employee-edit-feedback");
  if (node) {
    node.textContent = message ?? "";
    node.style.color = kind === "success" ? "var(--accent)" : "var(--danger)";
  }
}

function findCachedRow(uid) {
  return (
    memory.list.find((row) => row.uid === uid) ?? readLocalEmployeeRows(currentBusinessId()).find((row) => row.uid === uid) ?? null
  );
}

function firstCellText(uid) {
  const body = byId("employee-list-table-body");
  for (const row of body?.rows ?? []) {
    if (row.dataset.employeeUid === uid) {
      return text(row.cells[0]?.textContent);
    }
  }
  return "";
}

export function openEmployeeEditOverlay(uid) {
  const overlay = byId("employee-edit-overlay");
  if (!overlay || !isCurrentUserOwner()) {
    return;
  }
  const id = text(uid);
  editState.uid = id;
  const row = findCachedRow(id);
  const name = text(row?.displayName) || text(row?.username) || firstCellText(id);
  const form = byId("employee-edit-form");
  form?.reset();
  const nameInput = byId("employee-edit-display-name");
  if (nameInput) {
    nameInput.value = name;
  }
  setEditFeedback("");
  setHidden(overlay, false);
  setTimeout(() => {
    nameInput?.focus({ preventScroll: true });
    nameInput?.select?.();
  }, 30);
}

export function closeEmployeeEditOverlay() {
  editState.uid = "";
  byId("employee-edit-form")?.reset();
  setEditFeedback("");
  setHidden(byId("employee-edit-overlay"), true);
}

export function checkEmployeeEditForm(name, password, confirmation) {
  const nameProblem = checkEmployeeDisplayName(name);
  if (nameProblem) {
    return nameProblem;
  }
  if (password || confirmation) {
    if (!password || !confirmation) {
      return "Completa ambos campos de contraseña para confirmar el cambio.";
    }
    if (password !== confirmation) {
      return "Las contraseñas no coinciden.";
    }
    if (characterCount(password) < EMPLOYEE_PASSWORD_MIN) {
      return "La contraseña debe tener al menos 6 caracteres.";
    }
    if (characterCount(password) > EMPLOYEE_PASSWORD_MAX) {
      return `La contraseña debe tener menos de 20 caracteres (maximo ${EMPLOYEE_PASSWORD_MAX}).`;
    }
  }
  return null;
}

export async function handleEmployeeEditSubmit(event) {
  event?.preventDefault?.();
  const fail = (message) => {
    setEditFeedback(message);
    showEmployeeToast(message, "error");
  };
  if (!isCurrentUserOwner()) {
    fail("Solo el empleador puede editar empleados.");
    return;
  }
  const uid = editState.uid;
  if (!uid) {
    fail("No se pudo identificar el empleado a editar.");
    return;
  }
  const name = normalizeEmployeeDisplayName(byId("employee-edit-display-name")?.value);
  const password = byId("employee-edit-password")?.value ?? "";
  const confirmation = byId("employee-edit-password-confirm")?.value ?? "";
  const problem = checkEmployeeEditForm(name, password, confirmation);
  if (problem) {
    fail(problem);
    return;
  }
  const button = byId("employee-edit-save-btn");
  setButtonLoading(button, true, "Guardando...");
  try {
    const answer = await updateEmployeeProfileViaCallable(uid, { displayName: name, password: password || undefined });
    if (!answer?.ok) {
      fail(text(answer?.error) || "No se pudo actualizar el empleado.");
      return;
    }
    const updatedAt = new Date().toISOString();
    changeLocalRows(currentBusinessId(), (rows) =>
      rows.map((row) => (row.uid === uid ? { ...row, displayName: name, username: name, updatedAt } : row)),
    );
    closeEmployeeEditOverlay();
    showEmployeeToast(
      password ? "Empleado actualizado: nombre visible y contraseña guardados." : "Empleado actualizado: nombre visible guardado.",
      "success",
    );
    await refreshEmployeesPanel();
  } catch (error) {
    logWarning("No se pudo actualizar el empleado:", error);
    fail("No se pudo actualizar el empleado.");
  } finally {
    setButtonLoading(button, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Removal.

export async function handleEmployeeDelete(button) {
  const uid = text(button?.getAttribute("data-delete-employee-id"));
  if (!uid || !isCurrentUserOwner()) {
    return;
  }
  const name = firstCellText(uid) || "este empleado";
  if (!globalThis.confirm?.(`Eliminar a ${name}? Esta accion borrara su acceso y su registro.`)) {
    return;
  }
  const icon = [...button.childNodes];
  button.replaceChildren("...");
  button.disabled = true;
  clearEmployeeFeedback();
  try {
    const answer = await deleteEmployeeViaCallable(uid);
    if (!answer?.ok) {
      setEmployeeFeedback(text(answer?.error) || "No se pudo eliminar el empleado.");
      return;
    }
    changeLocalRows(currentBusinessId(), (rows) => rows.filter((row) => row.uid !== uid));
    redrawShiftCards();
    setEmployeeFeedback("Empleado eliminado correctamente.", "success");
    await refreshEmployeesPanel();
  } catch (error) {
    logWarning("No se pudo eliminar el empleado:", error);
    setEmployeeFeedback("No se pudo eliminar el empleado.");
  } finally {
    button.replaceChildren(...icon);
    button.disabled = false;
  }
}

function handleTableClick(event) {
  const target = event?.target;
  const edit = target?.closest?.("[data-edit-employee-id]");
  if (edit) {
    openEmployeeEditOverlay(edit.getAttribute("data-edit-employee-id"));
    return;
  }
  const remove = target?.closest?.("[data-delete-employee-id]");
  if (remove && !remove.disabled) {
    void handleEmployeeDelete(remove);
  }
}

// ---------------------------------------------------------------------------------------------
// Owner PIN card and dialog.

function setPinStatus(message) {
  const status = byId("employer-pin-status");
  if (status) {
    status.textContent = message;
  }
}

function showPinButtons({ add = false, change = false, forgot = false } = {}) {
  setHidden(byId("employer-pin-add-btn"), !add);
  setHidden(byId("employer-pin-change-btn"), !change);
  setHidden(byId("employer-pin-forgot-btn"), !forgot);
}

export async function refreshEmployerPinCard(user = panelState.currentUser) {
  const card = byId("employer-pin-card");
  if (!card) {
    return;
  }
  if (isDesktopOfflineMode() || isCurrentSessionLocalOnly() || !isCurrentUserOwner()) {
    setHidden(card, true);
    return;
  }
  setHidden(card, false);
  const avatar = byId("employer-pin-avatar");
  if (avatar) {
    avatar.setAttribute("src", "icons/newIcon512.png");
  }
  const name = byId("employer-pin-name");
  if (name) {
    name.textContent = text(user?.displayName) || "Cuenta empleador";
  }
  const email = byId("employer-pin-email");
  if (email) {
    email.textContent = text(user?.email) || "-";
  }
  setPinStatus("Consultando estado del PIN...");
  showPinButtons();
  try {
    const status = await getEmployerPinStatus();
    if (status?.pinConfigured === true) {
      setPinStatus("PIN configurado");
      showPinButtons({ change: true, forgot: true });
    } else {
      setPinStatus("PIN no configurado");
      showPinButtons({ add: true });
    }
  } catch (error) {
    logWarning("No se pudo consultar el estado del PIN:", error);
    setPinStatus(mapPinError(error, "No se pudo consultar el estado del PIN."));
    showPinButtons();
  }
}

function setPinDialogFeedback(message, kind = "error") {
  const node = byId("employer-pin-dialog-feedback");
  if (node) {
    node.textContent = message ?? "";
    node.style.color = kind === "success" ? "var(--accent)" : "var(--danger)";
  }
}

function pinControls() {
  return ["employer-pin-save-btn", "employer-pin-cancel-btn", "employer-pin-current", "employer-pin-new", "employer-pin-confirm"]
    .map(byId)
    .filter(Boolean);
}

export function openEmployerPinDialog(mode) {
  if (pinState.saving) {
    return;
  }
  const dialog = byId("employer-pin-dialog");
  if (!dialog) {
    return;
  }
  pinState.mode = mode === "change" ? "change" : "create";
  const change = pinState.mode === "change";
  byId("employer-pin-form")?.reset();
  setHidden(byId("employer-pin-current-wrap"), !change);
  const current = byId("employer-pin-current");
  if (current) {
    current.required = change;
  }
  const title = byId("employer-pin-dialog-title");
  if (title) {
    title.textContent = change ? "Cambiar PIN" : "Agregar PIN";
  }
  setPinDialogFeedback("");
  if (typeof dialog.showModal === "function" && !dialog.open) {
    dialog.showModal();
  } else {
    dialog.setAttribute("open", "");
  }
}

function closePinDialog() {
  const dialog = byId("employer-pin-dialog");
  if (!dialog) {
    return;
  }
  if (typeof dialog.close === "function") {
    dialog.close();
  } else {
    dialog.removeAttribute("open");
  }
}

export async function handleEmployerPinSubmit(event) {
  event?.preventDefault?.();
  if (pinState.saving) {
    return;
  }
  const value = (id) => String(byId(id)?.value ?? "").trim();
  const next = value("employer-pin-new");
  const repeated = value("employer-pin-confirm");
  const current = value("employer-pin-current");
  if (!PIN_PATTERN.test(next)) {
    setPinDialogFeedback("El PIN debe contener entre 4 y 10 digitos.");
    return;
  }
  if (next !== repeated) {
    setPinDialogFeedback("Los PIN nuevos no coinciden.");
    return;
  }
  const change = pinState.mode === "change";
  if (change && !PIN_PATTERN.test(current)) {
    setPinDialogFeedback("Ingresa el PIN actual.");
    return;
  }
  pinState.saving = true;
  const controls = pinControls();
  for (const control of controls) {
    control.disabled = true;
  }
  try {
    if (change) {
      await changeEmployerPin(current, next);
    } else {
      await createEmployerPin(next);
    }
    clearEmployerAccessConfirmation();
    setPinDialogFeedback("PIN guardado. Se solicitara en tu proximo ingreso.", "success");
    void refreshEmployerPinCard();
    await new Promise((resolve) => setTimeout(resolve, 700));
    closePinDialog();
  } catch (error) {
    logWarning("No se pudo guardar el PIN:", error);
    setPinDialogFeedback(mapPinError(error, "No se pudo guardar el PIN."));
  } finally {
    pinState.saving = false;
    for (const control of controls) {
      control.disabled = false;
    }
  }
}

function wirePinCard() {
  if (pinState.wired) {
    return;
  }
  pinState.wired = true;
  byId("employer-pin-add-btn")?.addEventListener("click", () => openEmployerPinDialog("create"));
  byId("employer-pin-change-btn")?.addEventListener("click", () => openEmployerPinDialog("change"));
  byId("employer-pin-forgot-btn")?.addEventListener("click", () => globalThis.alert?.(FORGOT_PIN_MESSAGE));
  byId("employer-pin-form")?.addEventListener("submit", (event) => void handleEmployerPinSubmit(event));
  byId("employer-pin-cancel-btn")?.addEventListener("click", () => {
    if (!pinState.saving) {
      closePinDialog();
    }
  });
  // The dialog's own Escape would close it in the middle of a save.
  byId("employer-pin-dialog")?.addEventListener("cancel", (event) => {
    if (pinState.saving) {
      event.preventDefault();
    }
  });
}

export function initializeEmployerPinCard(user = panelState.currentUser) {
  wirePinCard();
  return refreshEmployerPinCard(user);
}

// ---------------------------------------------------------------------------------------------
// Listeners.

let screenWired = false;

export function wireEmployeeScreenEvents() {
  if (screenWired) {
    return;
  }
  screenWired = true;
  byId("create-employee-form")?.addEventListener("submit", (event) => void handleCreateEmployeeSubmit(event));
  const body = byId("employee-list-table-body");
  body?.addEventListener("click", handleTableClick);
  body?.addEventListener("change", (event) => void handleEmployeePermissionChange(event));
  byId("employee-edit-form")?.addEventListener("submit", (event) => void handleEmployeeEditSubmit(event));
  byId("employee-edit-cancel-btn")?.addEventListener("click", closeEmployeeEditOverlay);
  byId("employee-edit-close-btn")?.addEventListener("click", closeEmployeeEditOverlay);
  syncPinCardVisibility();
}

// Tests start each case from an empty memory list.
export function resetEmployeesScreenState() {
  memory.businessId = "";
  memory.list = [];
  memory.takenAt = 0;
  editState.uid = "";
  creating = false;
  pinState.saving = false;
}

registerPanelScreens({
  hydrateTenantEmployeesCacheFromLocal,
  hasLocalTenantEmployees,
  syncTenantEmployeesFromCloud,
  initializeEmployerPinCard,
  closeEmployeeEditOverlay,
  wireScreenEvents: wireEmployeeScreenEvents,
});
