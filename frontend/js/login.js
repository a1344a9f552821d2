// The sign-in page: the choice of runtime mode, the cloud sign-in of owners (Google) and
// employees (e-mail and password), the desktop-offline set-up and local sign-in, and the owner
// access gate before the panel opens.

import {
  ensureCurrentUserProfile,
  signInWithCredentials,
  signInWithGoogle,
  signOutUser,
} from "./core/session/auth.js";
import { isCloudUnreachableError } from "./core/cloud/cloud_errors.js";
import { installFieldMessages } from "./core/page/field_messages.js";
import { loadCloudSdk, loadedCloudSdk } from "./core/cloud/cloud_sdk.js";
import { DATABASE_BLOCKED_MESSAGE, openDatabase } from "./core/storage/db.js";
import { bringBackKeptItems, keptItemsSaved } from "./core/storage/kept_local_state.js";
import { runDesktopOfflineBusinessSetup } from "./accounts/desktop_offline_setup.js";
import { clearEmployerAccessConfirmation, presentEmployerAccess } from "./accounts/employer_pin_access.js";
import { signInWithLocalCredentials } from "./accounts/local_auth_provider.js";
import { getActiveOfflineBusiness, getActiveOfflineSession, listOfflineUsers } from "./core/session/local_identity_store.js";
import { RUNTIME_MODE_CLOUD, RUNTIME_MODE_DESKTOP_OFFLINE, RUNTIME_MODE_STORAGE_KEY, isDesktopOfflineMode, setRuntimeMode } from "./core/session/runtime_mode.js";

const PREPARING_MESSAGE = "Preparando acceso seguro...";
const EMPLOYEE_PLACEHOLDER = "Selecciona un empleado";

const byId = (id) => document.getElementById(id);

const el = {
  registerBtn: byId("register-business-btn"),
  cloudModeBtn: byId("login-mode-cloud-btn"),
  offlineModeBtn: byId("login-mode-offline-btn"),
  cloudSection: byId("login-cloud-section"),
  offlineSection: byId("login-offline-section"),
  employerBtn: byId("login-employer-btn"),
  employeeForm: byId("employee-login-form"),
  employeeEmail: byId("employee-email"),
  employeePassword: byId("employee-password"),
  employeeBtn: byId("employee-login-btn"),
  loginFeedback: byId("login-feedback"),
  offlineSummary: byId("offline-business-summary"),
  offlineSummaryText: byId("offline-business-summary-text"),
  offlineColumns: byId("offline-login-columns"),
  setupCard: byId("offline-setup-card"),
  setupForm: byId("offline-setup-form"),
  setupBusinessName: byId("offline-setup-business-name"),
  setupOwnerName: byId("offline-setup-owner-name"),
  setupOwnerEmail: byId("offline-setup-owner-email"),
  setupPassword: byId("offline-setup-password"),
  setupPasswordConfirm: byId("offline-setup-password-confirm"),
  setupBtn: byId("offline-setup-btn"),
  ownerCard: byId("offline-login-card"),
  ownerForm: byId("offline-login-form"),
  ownerIdentifier: byId("offline-login-identifier"),
  ownerPassword: byId("offline-login-password"),
  ownerBtn: byId("offline-login-btn"),
  employeeCard: byId("offline-employee-login-card"),
  employeeLocalForm: byId("offline-employee-login-form"),
  employeeSelect: byId("offline-employee-select"),
  employeeLocalPassword: byId("offline-employee-password"),
  employeeLocalBtn: byId("offline-employee-login-btn"),
  offlineFeedback: byId("offline-login-feedback"),
  offlineEmployeeFeedback: byId("offline-employee-login-feedback"),
};

// Employee choices: option value -> the identifier typed for that account. The page shows only
// names; the accounts' login keys stay in this module.
const employeeIdentifiers = new Map();
let controlsEnabled = false;

// ---------------------------------------------------------------------------------------------
// Feedback and controls.

function setFeedback(node, message, tone = "danger") {
  if (!node) {
    return;
  }
  node.textContent = message ?? "";
  node.style.color = tone === "accent" ? "var(--accent)" : tone === "text" ? "var(--text)" : "var(--danger)";
}

function employeeListUsable() {
  return (el.employeeSelect?.options.length ?? 0) > 1 && !el.employeeSelect?.dataset.failed;
}

function setControlsEnabled(enabled) {
  controlsEnabled = enabled;
  const controls = [
    el.registerBtn,
    el.employerBtn,
    el.employeeEmail,
    el.employeePassword,
    el.employeeBtn,
    el.cloudModeBtn,
    el.offlineModeBtn,
    el.setupBusinessName,
    el.setupOwnerName,
    el.setupOwnerEmail,
    el.setupPassword,
    el.setupPasswordConfirm,
    el.setupBtn,
    el.ownerIdentifier,
    el.ownerPassword,
    el.ownerBtn,
    el.employeeLocalPassword,
  ];
  for (const control of controls) {
    if (control) {
      control.disabled = !enabled;
    }
  }
  const listEnabled = enabled && employeeListUsable();
  if (el.employeeSelect) {
    el.employeeSelect.disabled = !listEnabled;
  }
  if (el.employeeLocalBtn) {
    el.employeeLocalBtn.disabled = !listEnabled;
  }
}

function setLoading(button, loading) {
  if (!button) {
    return;
  }
  button.classList.toggle("btn-loading", loading);
  button.setAttribute("aria-busy", loading ? "true" : "false");
}

// Runs one sign-in action with every control disabled and its button busy; the controls come
// back whatever happens.
async function whileBusy(button, feedback, action, onError) {
  setControlsEnabled(false);
  setLoading(button, true);
  setFeedback(feedback, "");
  try {
    await action();
  } catch (error) {
    onError(error);
  } finally {
    setLoading(button, false);
    setControlsEnabled(true);
  }
}

// The mode chosen reaches local storage once its row committed; the page opened next reads it
// from there, so it opens after that.
function go(page) {
  void keptItemsSaved([RUNTIME_MODE_STORAGE_KEY])
    .catch((error) => console.warn("No se pudo guardar el modo de uso:", error?.message ?? error))
    .then(() => {
      globalThis.location.href = page;
    });
}

// ---------------------------------------------------------------------------------------------
// Cloud.

function describeGoogleError(error) {
  const detail = String(error?.code || error?.message || "").toLowerCase();
  if (detail.includes("popup-closed-by-user") || detail.includes("cancelled-popup-request") || detail.includes("cancel")) {
    return "Cancelaste el acceso con Google antes de completarlo.";
  }
  if (detail.includes("popup-blocked")) {
    return "No se pudo abrir Google. Revisa los permisos de ventanas e intenta nuevamente.";
  }
  if (isCloudUnreachableError(error)) {
    return "No pudimos conectarnos con Google. Revisa tu conexion e intenta nuevamente.";
  }
  return "No se pudo iniciar sesion con Google. Intenta nuevamente.";
}

async function safeSignOut() {
  try {
    await signOutUser();
  } catch (error) {
    console.warn("No se pudo cerrar la sesion cloud:", error?.message ?? error);
  }
}

// The signed-in cloud account; only asked after a cloud sign-in or profile check, which load the SDK.
function cloudUser() {
  return loadedCloudSdk()?.config.firebaseAuth.currentUser ?? null;
}

function verifyEmailPage(email) {
  return `verificar-correo.html?email=${encodeURIComponent(email ?? "")}`;
}

function showGate(session) {
  setControlsEnabled(true);
  setLoading(el.employerBtn, false);
  return presentEmployerAccess({
    session,
    authUser: cloudUser(),
    onApproved: () => go("panel.html"),
    onEmployee: async () => {
      await safeSignOut();
      globalThis.location.reload();
    },
    onOtherAccount: async () => {
      await safeSignOut();
      clearEmployerAccessConfirmation();
      await handleEmployerGoogleSignIn();
    },
  });
}

async function runCloudCheck() {
  const result = await ensureCurrentUserProfile();
  if (!result.ok || !result.user) {
    if (globalThis.navigator?.onLine === false && result.error) {
      setFeedback(el.loginFeedback, result.error);
    }
    return;
  }
  const session = result.user;
  const role = String(session.role ?? "").trim().toLowerCase();
  if (role === "empleador") {
    if (session.correoVerificado !== true) {
      go(verifyEmailPage(session.email || cloudUser()?.email));
      return;
    }
    await showGate(session);
    return;
  }
  if (session.correoVerificado !== true) {
    await safeSignOut();
    setFeedback(el.loginFeedback, "Debes verificar tu correo antes de ingresar.");
    return;
  }
  go("panel.html");
}

async function handleEmployerGoogleSignIn() {
  await whileBusy(
    el.employerBtn,
    el.loginFeedback,
    async () => {
      await signInWithGoogle();
      const result = await ensureCurrentUserProfile();
      if (!result.ok) {
        const error = String(result.error ?? "");
        if (error.toLowerCase().includes("no existe perfil")) {
          go(`registro.html?email=${encodeURIComponent(cloudUser()?.email ?? "")}`);
          return;
        }
        setFeedback(el.loginFeedback, error || "No se pudo cargar tu perfil.");
        await safeSignOut();
        return;
      }
      const session = result.user;
      if (String(session.role ?? "").toLowerCase() !== "empleador" || String(session.estado ?? "").toLowerCase() !== "activo") {
        setFeedback(el.loginFeedback, "Esta cuenta no tiene permisos de empleador.");
        await safeSignOut();
        return;
      }
      if (session.correoVerificado !== true) {
        go(verifyEmailPage(session.email));
        return;
      }
      await showGate(session);
    },
    (error) => {
      setFeedback(el.loginFeedback, describeGoogleError(error));
    },
  );
}

async function handleEmployeeCloudSignIn(event) {
  event.preventDefault();
  await whileBusy(
    el.employeeBtn,
    el.loginFeedback,
    async () => {
      const email = String(el.employeeEmail?.value ?? "").trim().toLowerCase();
      const signIn = await signInWithCredentials({ email, password: el.employeePassword?.value ?? "" });
      if (!signIn.ok) {
        setFeedback(el.loginFeedback, signIn.error);
        return;
      }
      const result = await ensureCurrentUserProfile();
      if (!result.ok) {
        setFeedback(el.loginFeedback, result.error || "No se pudo cargar tu perfil.");
        await safeSignOut();
        return;
      }
      const session = result.user;
      const businessId = String(session.tenantId || session.kioscoId || "").trim();
      if (String(session.role ?? "").toLowerCase() !== "empleado" || String(session.estado ?? "").toLowerCase() !== "activo" || !businessId) {
        setFeedback(el.loginFeedback, "No tienes permisos para acceder como empleado.");
        await safeSignOut();
        return;
      }
      const user = cloudUser();
      try {
        if (user) {
          const { auth } = await loadCloudSdk();
          await auth.reload(user);
        }
      } catch (error) {
        console.warn("No se pudo actualizar la cuenta:", error?.message ?? error);
      }
      if (cloudUser()?.emailVerified !== true || session.correoVerificado !== true) {
        setFeedback(el.loginFeedback, "Debes verificar tu correo antes de ingresar.");
        await safeSignOut();
        return;
      }
      go("panel.html");
    },
    (error) => {
      console.warn("No se pudo iniciar sesion de empleado:", error?.message ?? error);
      setFeedback(el.loginFeedback, "No se pudo iniciar sesion.");
    },
  );
}

// ---------------------------------------------------------------------------------------------
// Desktop offline.

function applyOfflineBusinessUi(business) {
  const hasBusiness = Boolean(String(business?.businessId ?? "").trim());
  el.offlineColumns?.classList.toggle("is-setup", !hasBusiness);
  el.offlineSummary?.classList.toggle("hidden", !hasBusiness);
  el.setupCard?.classList.toggle("hidden", hasBusiness);
  el.ownerCard?.classList.toggle("hidden", !hasBusiness);
  el.employeeCard?.classList.toggle("hidden", !hasBusiness);
  if (hasBusiness && el.offlineSummaryText) {
    const name = String(business.businessName ?? "").trim() || "Negocio offline";
    const owner = String(business.ownerEmail ?? "").trim();
    el.offlineSummaryText.textContent = owner ? `${name} - ${owner}` : name;
  }
  if (hasBusiness && el.ownerIdentifier && !el.ownerIdentifier.value) {
    el.ownerIdentifier.value = String(business.ownerEmail ?? "");
  }
}

function resetEmployeeList() {
  employeeIdentifiers.clear();
  if (!el.employeeSelect) {
    return;
  }
  delete el.employeeSelect.dataset.failed;
  el.employeeSelect.replaceChildren(new Option(EMPLOYEE_PLACEHOLDER, ""));
}

async function fillEmployeeList(business) {
  resetEmployeeList();
  const businessId = String(business?.businessId ?? "").trim();
  const select = el.employeeSelect;
  if (!select) {
    return;
  }
  if (!businessId) {
    setControlsEnabled(controlsEnabled);
    return;
  }
  let users;
  try {
    users = await listOfflineUsers(businessId);
  } catch (error) {
    console.warn("No se pudo leer el listado de empleados locales:", error?.message ?? error);
    select.dataset.failed = "true";
    setControlsEnabled(controlsEnabled);
    setFeedback(el.offlineEmployeeFeedback, "No se pudo cargar el listado de empleados locales.");
    return;
  }
  const collator = new Intl.Collator("es", { sensitivity: "base" });
  const employees = users
    .filter((user) => String(user.role ?? "").toLowerCase() === "employee")
    .filter((user) => (String(user.status ?? "").trim().toLowerCase() || "active") === "active")
    .map((user) => ({
      user,
      label: String(user.displayName ?? "").trim() || String(user.username ?? "").trim() || "Empleado",
      sortKey: String(user.displayName ?? "").trim() || String(user.username ?? "").trim(),
      identifier:
        String(user.loginKey ?? "").trim() || String(user.email ?? "").trim() || String(user.username ?? "").trim(),
    }))
    .filter((entry) => entry.identifier)
    .sort((a, b) => collator.compare(a.sortKey, b.sortKey));
  employees.forEach((entry, index) => {
    const value = String(entry.user.id ?? "").trim() || `empleado-${index + 1}`;
    employeeIdentifiers.set(value, entry.identifier);
    select.append(new Option(entry.label, value));
  });
  setControlsEnabled(controlsEnabled);
  if (employees.length === 0) {
    setFeedback(
      el.offlineEmployeeFeedback,
      "Todavia no hay empleados activos. El empleador puede crearlos desde Configuracion > Empleados.",
    );
  } else {
    setFeedback(el.offlineEmployeeFeedback, "", "text");
  }
}

async function runOfflineCheck() {
  setFeedback(el.loginFeedback, "");
  const [business, session] = await Promise.all([getActiveOfflineBusiness(), getActiveOfflineSession()]);
  if (String(session?.userId ?? "").trim() && String(business?.businessName ?? "").trim()) {
    go("panel.html");
    return;
  }
  applyOfflineBusinessUi(business);
  if (String(business?.businessId ?? "").trim()) {
    await fillEmployeeList(business);
  } else {
    resetEmployeeList();
    setControlsEnabled(controlsEnabled);
  }
}

async function handleOfflineBusinessSetup(event) {
  event.preventDefault();
  await whileBusy(
    el.setupBtn,
    el.offlineFeedback,
    async () => {
      const result = await runDesktopOfflineBusinessSetup({
        businessName: el.setupBusinessName?.value ?? "",
        ownerEmail: el.setupOwnerEmail?.value ?? "",
        ownerDisplayName: String(el.setupOwnerName?.value ?? "").trim(),
        password: el.setupPassword?.value ?? "",
        passwordConfirmation: el.setupPasswordConfirm?.value ?? "",
        businessTypeId: "",
        businessTypeLabel: "",
        categories: [],
      });
      if (!result?.ok) {
        setFeedback(el.offlineFeedback, result?.error || "No se pudo configurar el negocio offline.");
        return;
      }
      setFeedback(el.offlineFeedback, "Sesion de empleador iniciada correctamente.", "accent");
      go("panel.html");
    },
    (error) => {
      setFeedback(el.offlineFeedback, error?.message || "No se pudo configurar el negocio offline.");
    },
  );
}

async function handleOfflineOwnerSignIn(event) {
  event.preventDefault();
  await whileBusy(
    el.ownerBtn,
    el.offlineFeedback,
    async () => {
      const result = await signInWithLocalCredentials({
        identifier: String(el.ownerIdentifier?.value ?? "").trim(),
        password: el.ownerPassword?.value ?? "",
        expectedRole: "owner",
      });
      if (!result.ok) {
        setFeedback(el.offlineFeedback, result.error || "No se pudo iniciar sesion offline.");
        return;
      }
      const message =
        result.session?.userRole === "employee"
          ? "Sesion de empleado iniciada correctamente."
          : "Sesion de empleador iniciada correctamente.";
      setFeedback(el.offlineFeedback, message, "accent");
      go("panel.html");
    },
    (error) => {
      console.warn("No se pudo iniciar sesion offline:", error?.message ?? error);
      setFeedback(el.offlineFeedback, "No se pudo iniciar sesion offline.");
    },
  );
}

async function handleOfflineEmployeeSignIn(event) {
  event.preventDefault();
  const choice = String(el.employeeSelect?.value ?? "");
  const identifier = employeeIdentifiers.get(choice);
  if (!choice || !identifier) {
    setFeedback(el.offlineEmployeeFeedback, "Selecciona un empleado.");
    return;
  }
  await whileBusy(
    el.employeeLocalBtn,
    el.offlineEmployeeFeedback,
    async () => {
      const result = await signInWithLocalCredentials({
        identifier,
        password: el.employeeLocalPassword?.value ?? "",
        expectedRole: "employee",
      });
      if (!result.ok) {
        setFeedback(el.offlineEmployeeFeedback, result.error || "No se pudo iniciar la sesion del empleado.");
        return;
      }
      setFeedback(el.offlineEmployeeFeedback, "Sesion de empleado iniciada correctamente.", "accent");
      go("panel.html");
    },
    (error) => {
      console.warn("No se pudo iniciar la sesion del empleado:", error?.message ?? error);
      setFeedback(el.offlineEmployeeFeedback, "No se pudo iniciar la sesion del empleado.");
    },
  );
}

// ---------------------------------------------------------------------------------------------
// Mode choice and start.

function showMode(mode) {
  const offline = mode === RUNTIME_MODE_DESKTOP_OFFLINE;
  el.cloudSection?.classList.toggle("hidden", offline);
  el.offlineSection?.classList.toggle("hidden", !offline);
  for (const [button, active] of [
    [el.cloudModeBtn, !offline],
    [el.offlineModeBtn, offline],
  ]) {
    button?.classList.toggle("is-active", active);
    button?.classList.toggle("mode-btn-secondary", !active);
    button?.setAttribute("aria-pressed", active ? "true" : "false");
  }
}

// The check of a runtime mode: an existing session opens the panel or the owner's gate.
async function runModeCheck(offline) {
  if (offline) {
    await runOfflineCheck();
  } else {
    const { config } = await loadCloudSdk();
    await config.ensureFirebaseAuth();
    await runCloudCheck();
  }
}

async function chooseMode(mode) {
  setRuntimeMode(mode);
  showMode(mode);
  try {
    await runModeCheck(mode === RUNTIME_MODE_DESKTOP_OFFLINE);
  } catch (error) {
    console.warn("No se pudo preparar el acceso:", error?.message ?? error);
    const target = mode === RUNTIME_MODE_DESKTOP_OFFLINE ? el.offlineFeedback : el.loginFeedback;
    setFeedback(target, error?.message || "No se pudo preparar el acceso. Revisa la conexion e intenta nuevamente.");
  }
}

function bindControls() {
  el.registerBtn?.addEventListener("click", () => go("registro.html"));
  el.cloudModeBtn?.addEventListener("click", () => void chooseMode(RUNTIME_MODE_CLOUD));
  el.offlineModeBtn?.addEventListener("click", () => void chooseMode(RUNTIME_MODE_DESKTOP_OFFLINE));
  el.employerBtn?.addEventListener("click", () => void handleEmployerGoogleSignIn());
  el.employeeForm?.addEventListener("submit", (event) => void handleEmployeeCloudSignIn(event));
  el.setupForm?.addEventListener("submit", (event) => void handleOfflineBusinessSetup(event));
  el.ownerForm?.addEventListener("submit", (event) => void handleOfflineOwnerSignIn(event));
  el.employeeLocalForm?.addEventListener("submit", (event) => void handleOfflineEmployeeSignIn(event));
}

async function start() {
  bindControls();
  setControlsEnabled(false);
  setLoading(el.employerBtn, true);
  setFeedback(el.loginFeedback, PREPARING_MESSAGE);
  try {
    await openDatabase();
    // The mode kept in the database wins over an older one local storage may still hold.
    await bringBackKeptItems();
    await runModeCheck(isDesktopOfflineMode());
  } catch (error) {
    console.warn("No se pudo preparar el acceso:", error?.message ?? error);
    // A database held at an older version by another window says so; anything else is generic.
    const blocked = error?.message === DATABASE_BLOCKED_MESSAGE;
    setFeedback(el.loginFeedback, blocked ? DATABASE_BLOCKED_MESSAGE : "No se pudo preparar el acceso. Revisa la conexion e intenta nuevamente.");
  } finally {
    setControlsEnabled(true);
    setLoading(el.employerBtn, false);
    if (el.loginFeedback?.textContent === PREPARING_MESSAGE) {
      setFeedback(el.loginFeedback, "");
    }
  }
}

installFieldMessages();
void start();
