// Staff changes by the owner: in the cloud mode through the back end's callables (the employee
// documents are never written by the page), in the desktop-offline mode through the local
// accounts of offline_employees. Answers are { ok: true, data } or { ok: false, error }.

import { characterCount } from "../core/characters.js";
import { PRODUCT_WEB_DOMAIN } from "../core/app_settings.js";
import { ensureCurrentUserProfile } from "../core/session/auth.js";
import { callCloudFunction, getCloudErrorCode, isCloudOutcomeUnknownError } from "../core/cloud/cloud_functions.js";
import { FIRESTORE_COLLECTIONS } from "../core/config.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import {
  EMPLOYEE_DISPLAY_NAME_MAX,
  EMPLOYEE_DISPLAY_NAME_PATTERN,
  EMPLOYEE_NAME_PATTERN_MESSAGE,
  EMPLOYEE_PASSWORD_MAX,
  EMPLOYEE_PASSWORD_MIN,
  createOfflineEmployee,
  deactivateOfflineEmployee,
  listOfflineEmployeesForUi as listLocalEmployees,
  updateOfflineEmployeePermissions,
  updateOfflineEmployeeProfile,
} from "./offline_employees.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { text } from "../core/values.js";

export const INVALID_EMPLOYEE_MESSAGE = "Empleado invalido.";
export const INVALID_PERMISSION_MESSAGE = "Permiso invalido.";
export const NO_CLOUD_SESSION_MESSAGE = "No hay sesion valida. Vuelve a iniciar sesion.";
export const PROFILE_CHECK_FAILED_MESSAGE = "No se pudo validar tu perfil.";
export const CLOUD_CREATE_MISSING_FIELDS_MESSAGE = "Completa nombre visible, email y contraseña para crear el empleado.";
export const CLOUD_TEMP_PASSWORD_SHORT_MESSAGE = "La contraseña temporal debe tener al menos 6 caracteres.";
export const NAME_REQUIRED_MESSAGE = "El nombre visible es obligatorio.";
export const NAME_TOO_LONG_MESSAGE = "El nombre visible debe tener como maximo 12 caracteres.";
export const PASSWORD_SHORT_MESSAGE = "La contraseña debe tener al menos 6 caracteres.";
export const PASSWORD_LONG_MESSAGE = "La contraseña debe tener menos de 20 caracteres.";

// The verification mail's link must open in the employee's browser. Inside the shell the page's
// own origin is the program's private scheme, which no browser can open, so the link is built
// on the product's web domain instead.
export const EMPLOYEE_APP_BASE_URL = `https://${PRODUCT_WEB_DOMAIN}`;

const CODE_MESSAGES = {
  create: {
    unauthenticated: NO_CLOUD_SESSION_MESSAGE,
    "permission-denied": "No tienes permisos para crear empleados.",
    "already-exists": "Ese email o usuario ya existe.",
    fallback: "No se pudo crear el empleado.",
  },
  delete: {
    unauthenticated: "No hay sesion valida.",
    "permission-denied": "No tienes permisos para eliminar empleados.",
    "not-found": "El empleado no existe o ya fue eliminado.",
    fallback: "No se pudo eliminar el empleado.",
  },
  permission: {
    unauthenticated: "No hay sesion valida.",
    "permission-denied": "No tienes permisos para editar este empleado.",
    "not-found": "El empleado no existe.",
    "invalid-argument": "Datos invalidos para actualizar permisos.",
    fallback: "No se pudo actualizar el permiso del empleado.",
  },
  profile: {
    unauthenticated: "No hay sesion valida.",
    "permission-denied": "No tienes permisos para editar este empleado.",
    "not-found": "El empleado no existe.",
    "invalid-argument": "Datos invalidos para actualizar al empleado.",
    fallback: "No se pudo actualizar el empleado.",
  },
};

function fail(error) {
  return { ok: false, error };
}

// The back end's own Spanish text when it sent one; the SDK's bare code words ("internal",
// "permission-denied") are not a message for the owner.
function ownMessage(error) {
  const message = text(error?.message);
  if (!message) {
    return "";
  }
  const code = getCloudErrorCode(error);
  const bare = code.replace(/^functions\//, "");
  const lowered = message.toLowerCase();
  if (lowered === code || lowered === bare || lowered === bare.replace(/-/g, "_") || lowered === "internal") {
    return "";
  }
  return message;
}

export function describeEmployeeCallableError(error, operation) {
  const own = ownMessage(error);
  if (own) {
    return own;
  }
  const table = CODE_MESSAGES[operation] ?? CODE_MESSAGES.create;
  const code = getCloudErrorCode(error);
  const key = Object.keys(table).find((word) => word !== "fallback" && code.includes(word));
  return key ? table[key] : table.fallback;
}

export function normalizeEmployeeDisplayName(value) {
  return text(value).replace(/\s+/g, " ");
}

// The checks of a rename shared by the edit form and the cloud call, in their order.
export function checkEmployeeDisplayName(name) {
  if (!name) {
    return NAME_REQUIRED_MESSAGE;
  }
  if (name.length > EMPLOYEE_DISPLAY_NAME_MAX) {
    return NAME_TOO_LONG_MESSAGE;
  }
  if (!EMPLOYEE_DISPLAY_NAME_PATTERN.test(name)) {
    return EMPLOYEE_NAME_PATTERN_MESSAGE;
  }
  return null;
}

async function requireCloudOwner({ checkProfile = true } = {}) {
  const { config } = await loadCloudSdk();
  await config.ensureFirebaseAuth();
  if (!config.firebaseAuth.currentUser) {
    return NO_CLOUD_SESSION_MESSAGE;
  }
  if (!checkProfile) {
    return null;
  }
  try {
    const profile = await ensureCurrentUserProfile();
    if (!profile?.ok) {
      return text(profile?.error) || PROFILE_CHECK_FAILED_MESSAGE;
    }
  } catch (error) {
    return text(error?.message) || PROFILE_CHECK_FAILED_MESSAGE;
  }
  return null;
}

async function callEmployeeCallable(name, payload, operation) {
  try {
    const data = await callCloudFunction(name, payload);
    return { ok: true, data: data ?? {} };
  } catch (error) {
    console.warn(`Fallo ${name}:`, error?.code ?? "", error?.message ?? error);
    return fail(describeEmployeeCallableError(error, operation));
  }
}

export async function createEmployeeViaCallable(displayName, email, password) {
  if (isDesktopOfflineMode()) {
    return createOfflineEmployee({ displayName, email, password });
  }
  const name = text(displayName);
  const address = text(email).toLowerCase();
  const secret = password === undefined || password === null ? "" : String(password);
  if (!name || !address || !secret) {
    return fail(CLOUD_CREATE_MISSING_FIELDS_MESSAGE);
  }
  if (characterCount(secret) < EMPLOYEE_PASSWORD_MIN) {
    return fail(CLOUD_TEMP_PASSWORD_SHORT_MESSAGE);
  }
  const refused = await requireCloudOwner();
  if (refused) {
    return fail(refused);
  }
  try {
    const data = await callCloudFunction("crearEmpleado", { displayName: name, email: address, password: secret, appBaseUrl: EMPLOYEE_APP_BASE_URL });
    return { ok: true, data: data ?? {} };
  } catch (error) {
    console.warn("Fallo crearEmpleado:", error?.code ?? "", error?.message ?? error);
    // An answer lost, or a retry the back end refuses because the address is taken: the
    // business's employees say whether this employee exists (created by that earlier attempt).
    const unknown = isCloudOutcomeUnknownError(error);
    if (unknown || getCloudErrorCode(error).includes("already-exists")) {
      const found = await findCloudEmployeeByEmail(address);
      if (found && normalizeEmployeeDisplayName(found.displayName || found.username) === normalizeEmployeeDisplayName(name)) {
        return { ok: true, alreadyCreated: true, data: { uid: found.uid, employee: found } };
      }
      if (unknown && !found) {
        return { ok: false, outcomeUnknown: true, error: EMPLOYEE_CREATE_UNKNOWN_MESSAGE };
      }
    }
    return fail(describeEmployeeCallableError(error, "create"));
  }
}

export const EMPLOYEE_CREATE_UNKNOWN_MESSAGE =
  "No se sabe si el empleado se creo: revisa la lista de empleados antes de volver a intentar. Al crearlo de nuevo se consulta primero si ya existe.";

// The business's employee of this address as the cloud lists it, or null (also when the list
// cannot be read: the caller then says the outcome is unknown).
async function findCloudEmployeeByEmail(address) {
  try {
    const profile = await ensureCurrentUserProfile();
    const businessId = text(profile?.user?.tenantId) || text(profile?.user?.kioscoId);
    if (!businessId) {
      return null;
    }
    const { firestore, config } = await loadCloudSdk();
    const { collection, getDocs, query, where } = firestore;
    const snapshot = await getDocs(query(collection(config.firestoreDb, FIRESTORE_COLLECTIONS.empleados), where("tenantId", "==", businessId)));
    let found = null;
    snapshot.forEach((document) => {
      const data = document.data() ?? {};
      if (text(data.email).toLowerCase() === address) {
        found = { ...data, uid: document.id, id: document.id };
      }
    });
    return found;
  } catch (error) {
    console.warn("No se pudo consultar la lista de empleados:", error?.message ?? error);
    return null;
  }
}

export async function deleteEmployeeViaCallable(uid) {
  if (isDesktopOfflineMode()) {
    return deactivateOfflineEmployee(uid);
  }
  const employeeUid = text(uid);
  if (!employeeUid) {
    return fail(INVALID_EMPLOYEE_MESSAGE);
  }
  const refused = await requireCloudOwner();
  if (refused) {
    return fail(refused);
  }
  return callEmployeeCallable("deleteEmpleado", { uidEmpleado: employeeUid }, "delete");
}

async function updatePermission(uid, field, value, { discount = false } = {}) {
  if (isDesktopOfflineMode()) {
    return updateOfflineEmployeePermissions(uid, { [field]: value });
  }
  const employeeUid = text(uid);
  if (!employeeUid) {
    return fail(discount ? INVALID_PERMISSION_MESSAGE : INVALID_EMPLOYEE_MESSAGE);
  }
  if (typeof value !== "boolean") {
    return fail(INVALID_PERMISSION_MESSAGE);
  }
  const refused = await requireCloudOwner({ checkProfile: !discount });
  if (refused) {
    return fail(refused);
  }
  return callEmployeeCallable("updateEmpleadoProductoPermission", { uidEmpleado: employeeUid, [field]: value }, "permission");
}

export function updateEmployeeCreateProductsPermission(uid, value) {
  return updatePermission(uid, "puedeCrearProductos", value);
}

export function updateEmployeeEditProductsPermission(uid, value) {
  return updatePermission(uid, "puedeEditarProductos", value);
}

export function updateEmployeeViewStockPermission(uid, value) {
  return updatePermission(uid, "puedeVerStock", value);
}

export function updateEmployeeDiscountPermission(uid, value) {
  return updatePermission(uid, "puedeAplicarDescuentos", value, { discount: true });
}

export async function updateEmployeeProfileViaCallable(uid, { displayName, password } = {}) {
  if (isDesktopOfflineMode()) {
    return updateOfflineEmployeeProfile(uid, { displayName, password });
  }
  const employeeUid = text(uid);
  if (!employeeUid) {
    return fail(INVALID_EMPLOYEE_MESSAGE);
  }
  const name = normalizeEmployeeDisplayName(displayName);
  const nameProblem = checkEmployeeDisplayName(name);
  if (nameProblem) {
    return fail(nameProblem);
  }
  const secret = password === undefined || password === null ? "" : String(password);
  if (secret && characterCount(secret) < EMPLOYEE_PASSWORD_MIN) {
    return fail(PASSWORD_SHORT_MESSAGE);
  }
  if (characterCount(secret) > EMPLOYEE_PASSWORD_MAX) {
    return fail(PASSWORD_LONG_MESSAGE);
  }
  const refused = await requireCloudOwner();
  if (refused) {
    return fail(refused);
  }
  const payload = { uidEmpleado: employeeUid, displayName: name };
  if (secret) {
    payload.password = secret;
  }
  return callEmployeeCallable("updateEmpleadoProfile", payload, "profile");
}

export function listOfflineEmployeesForUi() {
  return listLocalEmployees();
}
