// The desktop-offline staff: employee accounts of the local business, created, renamed,
// re-keyed, given permissions and deactivated by the owner. Answers are { ok: true, data } or
// { ok: false, error } with the message to show; nothing here throws for expected failures.
//
// Every change checks that the signed-in local session is the owner's own account, not only
// that the owner's screen asked: any page script could call these functions. The rows handed
// to the page carry the employee's fields only, never the password salt, hash or login key.

import { characterCount } from "../core/characters.js";
import {
  findOfflineUserById,
  getActiveOfflineBusiness,
  getActiveOfflineSession,
  listOfflineUsers,
  saveOfflineUser,
} from "../core/session/local_identity_store.js";
import {
  buildOfflineLoginKey,
  createOfflinePasswordCredentials,
  normalizeOfflineBusinessId,
  normalizeOfflineEmail,
} from "../core/session/local_security.js";
import { text } from "../core/values.js";

export const EMPLOYEE_DISPLAY_NAME_MAX = 12;
export const EMPLOYEE_PASSWORD_MIN = 6;
export const EMPLOYEE_PASSWORD_MAX = 19;
export const EMPLOYEE_DISPLAY_NAME_PATTERN = /^[A-Za-z0-9 .,_-]+$/;

export const OFFLINE_EMPLOYEES_NO_BUSINESS_MESSAGE =
  "Este dispositivo no tiene un negocio offline configurado. Configura el negocio antes de administrar empleados.";
export const OFFLINE_EMPLOYEES_OWNER_ONLY_MESSAGE = "Solo el empleador puede administrar empleados locales.";
export const OFFLINE_EMPLOYEES_NO_SESSION_MESSAGE = "No hay una sesion local activa. Inicia sesion nuevamente.";
export const OFFLINE_EMPLOYEE_MISSING_FIELDS_MESSAGE = "Completa nombre visible, email y contrasena para crear el empleado.";
export const EMPLOYEE_NAME_PATTERN_MESSAGE =
  "El nombre visible solo admite letras, numeros, espacios y signos comunes (._,-).";
export const OFFLINE_EMPLOYEE_EMAIL_MESSAGE = "Debes ingresar un email valido.";
export const OFFLINE_EMPLOYEE_PASSWORD_SHORT_MESSAGE = "La contrasena debe tener al menos 6 caracteres.";
export const OFFLINE_EMPLOYEE_PASSWORD_LONG_MESSAGE = "La contrasena debe tener menos de 20 caracteres.";
export const OFFLINE_EMPLOYEE_EMAIL_TAKEN_MESSAGE = "Ese email local ya existe.";
export const OFFLINE_EMPLOYEE_NOT_FOUND_MESSAGE = "El empleado local no existe.";
export const OFFLINE_DISCOUNTS_REQUIRE_CLOUD_MESSAGE =
  "Los descuentos y promociones requieren una sesión Desktop conectada a Cloud.";
const SAVE_FAILED_MESSAGE = "No se pudo guardar el empleado local.";

const PERMISSION_FLAGS = [
  ["puedeCrearProductos", "canCreateProducts"],
  ["puedeEditarProductos", "canEditProducts"],
  ["puedeVerStock", "canViewStock"],
];

function fail(error) {
  return { ok: false, error };
}

function isEmployeeAccount(account) {
  return text(account?.role).toLowerCase() !== "owner";
}

function isActive(account) {
  return (text(account?.status) || "active").toLowerCase() === "active";
}

// White space collapsed and trimmed, then cut: a longer name is shortened, not refused.
export function normalizeOfflineEmployeeName(value) {
  return text(value).replace(/\s+/g, " ").slice(0, EMPLOYEE_DISPLAY_NAME_MAX);
}

function randomHex(digits) {
  let out = "";
  while (out.length < digits) {
    out += Math.floor(Math.random() * 0x100000000)
      .toString(16)
      .padStart(8, "0");
  }
  return out.slice(0, digits);
}

export function createOfflineEmployeeId(businessId) {
  const uuid = globalThis.crypto?.randomUUID?.();
  const suffix = uuid ? uuid : `${Date.now()}_${randomHex(8)}`;
  return `offline_employee_${businessId}_${suffix}`;
}

function businessIdOfAccount(account) {
  return text(account?.tenantId) || text(account?.businessId) || text(account?.comercioId);
}

function cutName(value) {
  return text(value).slice(0, EMPLOYEE_DISPLAY_NAME_MAX);
}

// The row of the staff list: the employee record's own fields, nothing of its credentials.
export function toOfflineEmployeeRecord(account) {
  const source = account && typeof account === "object" ? account : {};
  const id = text(source.id);
  const businessId = businessIdOfAccount(source);
  const displayName = cutName(source.displayName) || cutName(source.username) || cutName(id);
  const username = cutName(source.username) || cutName(source.displayName) || cutName(id);
  const createdAt = source.createdAt ?? Date.now();
  const either = (spanish, english) => source[spanish] === true || source[english] === true;
  return {
    id,
    uid: id,
    tenantId: businessId,
    comercioId: businessId,
    displayName,
    username,
    email: normalizeOfflineEmail(source.email),
    emailVerified: source.emailVerified !== false,
    correoVerificado: source.correoVerificado !== false,
    puedeCrearProductos: either("puedeCrearProductos", "canCreateProducts"),
    puedeEditarProductos: either("puedeEditarProductos", "canEditProducts"),
    puedeVerStock: !(source.puedeVerStock === false || source.canViewStock === false),
    puedeAplicarDescuentos: false,
    createdAt,
    status: text(source.status).toLowerCase() || "active",
  };
}

async function activeBusinessId() {
  const business = await getActiveOfflineBusiness();
  return normalizeOfflineBusinessId(business?.businessId);
}

// The signed-in local session must be the active owner account of the device's business.
async function requireOwner() {
  const businessId = await activeBusinessId();
  if (!businessId) {
    return { error: OFFLINE_EMPLOYEES_NO_BUSINESS_MESSAGE };
  }
  const session = await getActiveOfflineSession();
  if (!session || text(session.businessId) !== businessId || !text(session.userId)) {
    return { error: OFFLINE_EMPLOYEES_NO_SESSION_MESSAGE };
  }
  const account = await findOfflineUserById(session.userId);
  if (
    !account ||
    text(account.businessId) !== businessId ||
    text(account.role).toLowerCase() !== "owner" ||
    text(session.userRole).toLowerCase() !== "owner" ||
    !isActive(account)
  ) {
    return { error: OFFLINE_EMPLOYEES_OWNER_ONLY_MESSAGE };
  }
  return { businessId, owner: account };
}

// Reading the list needs a local session of the business (the owner, or an employee whose cash
// screen shows the shift cards); rows carry no secret either way.
async function requireSession() {
  const businessId = await activeBusinessId();
  if (!businessId) {
    return { error: OFFLINE_EMPLOYEES_NO_BUSINESS_MESSAGE };
  }
  const session = await getActiveOfflineSession();
  if (!session || text(session.businessId) !== businessId) {
    return { error: OFFLINE_EMPLOYEES_NO_SESSION_MESSAGE };
  }
  return { businessId };
}

function checkPassword(password) {
  if (characterCount(password) < EMPLOYEE_PASSWORD_MIN) {
    return OFFLINE_EMPLOYEE_PASSWORD_SHORT_MESSAGE;
  }
  if (characterCount(password) > EMPLOYEE_PASSWORD_MAX) {
    return OFFLINE_EMPLOYEE_PASSWORD_LONG_MESSAGE;
  }
  return null;
}

function checkFields({ name, email, password, creating }) {
  if (!name || !email || (creating && !password)) {
    return OFFLINE_EMPLOYEE_MISSING_FIELDS_MESSAGE;
  }
  if (!EMPLOYEE_DISPLAY_NAME_PATTERN.test(name)) {
    return EMPLOYEE_NAME_PATTERN_MESSAGE;
  }
  if (!email.includes("@")) {
    return OFFLINE_EMPLOYEE_EMAIL_MESSAGE;
  }
  return password ? checkPassword(password) : null;
}

function secretOf(value) {
  return value === undefined || value === null ? "" : String(value);
}

function isUniqueIndexFailure(error) {
  const name = text(error?.name);
  const message = text(error?.message).toLowerCase();
  return name === "ConstraintError" || message.includes("constraint") || message.includes("unique");
}

async function saveAccount(account) {
  try {
    return { saved: await saveOfflineUser(account) };
  } catch (error) {
    if (isUniqueIndexFailure(error) || isUniqueIndexFailure(error?.cause)) {
      return { error: OFFLINE_EMPLOYEE_EMAIL_TAKEN_MESSAGE };
    }
    console.warn("No se pudo guardar el empleado local:", error?.message ?? error);
    return { error: SAVE_FAILED_MESSAGE };
  }
}

async function findEmployee(businessId, employeeId) {
  const id = text(employeeId);
  if (!id) {
    return null;
  }
  const account = await findOfflineUserById(id);
  if (!account || text(account.businessId) !== businessId || !isEmployeeAccount(account)) {
    return null;
  }
  return account;
}

// An employee's account saved with its changes, answered as the screens show it.
async function saveEmployeeChange(account, next) {
  const result = await saveAccount(next);
  if (result.error) {
    return fail(result.error);
  }
  return { ok: true, data: { uid: account.id, employee: toOfflineEmployeeRecord(result.saved ?? next) } };
}

async function guarded(work) {
  try {
    return await work();
  } catch (error) {
    console.warn("Fallo la administracion de empleados locales:", error?.message ?? error);
    return fail(text(error?.message) || SAVE_FAILED_MESSAGE);
  }
}

export function listOfflineEmployeesForUi() {
  return guarded(async () => {
    const access = await requireSession();
    if (access.error) {
      return fail(access.error);
    }
    const accounts = await listOfflineUsers(access.businessId);
    const rows = (Array.isArray(accounts) ? accounts : [])
      .filter((account) => isEmployeeAccount(account) && isActive(account))
      .map(toOfflineEmployeeRecord);
    return { ok: true, data: rows };
  });
}

export function createOfflineEmployee({ displayName, email, password } = {}) {
  return guarded(async () => {
    const access = await requireOwner();
    if (access.error) {
      return fail(access.error);
    }
    const name = normalizeOfflineEmployeeName(displayName);
    const address = normalizeOfflineEmail(email);
    const secret = secretOf(password);
    const problem = checkFields({ name, email: address, password: secret, creating: true });
    if (problem) {
      return fail(problem);
    }
    const { businessId } = access;
    const loginKey = buildOfflineLoginKey({ email: address });
    const existing = await listOfflineUsers(businessId);
    const taken = (existing ?? []).some(
      (account) => normalizeOfflineEmail(account?.email) === address || text(account?.loginKey) === loginKey,
    );
    if (taken) {
      return fail(OFFLINE_EMPLOYEE_EMAIL_TAKEN_MESSAGE);
    }
    const credentials = await createOfflinePasswordCredentials({ businessId, loginKey, password: secret });
    const now = Date.now();
    const account = {
      id: createOfflineEmployeeId(businessId),
      businessId,
      role: "employee",
      status: "active",
      displayName: name,
      username: name,
      email: address,
      loginKey,
      ...credentials,
      emailVerified: true,
      correoVerificado: true,
      canCreateProducts: false,
      puedeCrearProductos: false,
      canEditProducts: false,
      puedeEditarProductos: false,
      canViewStock: true,
      puedeVerStock: true,
      createdAt: now,
      updatedAt: now,
      tenantId: businessId,
      comercioId: businessId,
    };
    const result = await saveAccount(account);
    if (result.error) {
      return fail(result.error);
    }
    const employee = toOfflineEmployeeRecord(result.saved ?? account);
    return { ok: true, data: { uid: employee.uid, employee } };
  });
}

export function updateOfflineEmployeePermissions(employeeId, permissions = {}) {
  return guarded(async () => {
    const access = await requireOwner();
    if (access.error) {
      return fail(access.error);
    }
    const given = permissions && typeof permissions === "object" ? permissions : {};
    if ("puedeAplicarDescuentos" in given || "canApplyDiscounts" in given) {
      return fail(OFFLINE_DISCOUNTS_REQUIRE_CLOUD_MESSAGE);
    }
    const account = await findEmployee(access.businessId, employeeId);
    if (!account) {
      return fail(OFFLINE_EMPLOYEE_NOT_FOUND_MESSAGE);
    }
    const next = { ...account, updatedAt: Date.now() };
    const current = toOfflineEmployeeRecord(account);
    for (const [spanish, english] of PERMISSION_FLAGS) {
      let value = current[spanish];
      if (typeof given[spanish] === "boolean") {
        value = given[spanish];
      } else if (typeof given[english] === "boolean") {
        value = given[english];
      }
      next[spanish] = value;
      next[english] = value;
    }
    return saveEmployeeChange(account, next);
  });
}

export function updateOfflineEmployeeProfile(employeeId, { displayName, password } = {}) {
  return guarded(async () => {
    const access = await requireOwner();
    if (access.error) {
      return fail(access.error);
    }
    const account = await findEmployee(access.businessId, employeeId);
    if (!account) {
      return fail(OFFLINE_EMPLOYEE_NOT_FOUND_MESSAGE);
    }
    const name = normalizeOfflineEmployeeName(displayName);
    const address = normalizeOfflineEmail(account.email);
    const secret = secretOf(password);
    const problem = checkFields({ name, email: address, password: secret, creating: false });
    if (problem) {
      return fail(problem);
    }
    const next = { ...account, displayName: name, username: name, updatedAt: Date.now() };
    if (secret) {
      const loginKey = buildOfflineLoginKey({ email: address });
      Object.assign(next, { loginKey }, await createOfflinePasswordCredentials({ businessId: access.businessId, loginKey, password: secret }));
    }
    return saveEmployeeChange(account, next);
  });
}

// The account stays, so its e-mail stays taken and its sales keep their seller.
export function deactivateOfflineEmployee(employeeId) {
  return guarded(async () => {
    const access = await requireOwner();
    if (access.error) {
      return fail(access.error);
    }
    const account = await findEmployee(access.businessId, employeeId);
    if (!account) {
      return fail(OFFLINE_EMPLOYEE_NOT_FOUND_MESSAGE);
    }
    const next = { ...account, status: "inactive", updatedAt: Date.now() };
    return saveEmployeeChange(account, next);
  });
}
