// The owner access gate: on a shared counter computer an owner account opens its panel only
// after typing the business's PIN once per browser tab (or confirming, when the business has no
// PIN). The PIN lives in the back end only; the tab keeps just the confirmation.

import { EMPLOYER_ACCESS_CONFIRMATION_KEY } from "../core/session/auth.js";
import { callCloudFunction } from "../core/cloud/cloud_functions.js";
import { text } from "../core/values.js";

const DEFAULT_AVATAR = "icons/newIcon512.png";
const PIN_PATTERN = /^[0-9]{4,10}$/;

let busy = false;

function snapshotIds(session) {
  return {
    uid: text(session?.uid) || text(session?.userId),
    tenantId: text(session?.tenantId) || text(session?.kioscoId),
  };
}

export function clearEmployerAccessConfirmation() {
  try {
    globalThis.sessionStorage?.removeItem(EMPLOYER_ACCESS_CONFIRMATION_KEY);
  } catch {
    // Storage refused: nothing was kept either.
  }
}

export function isEmployerAccessConfirmed(session) {
  const { uid, tenantId } = snapshotIds(session);
  if (!uid || !tenantId) {
    return false;
  }
  let stored = null;
  try {
    stored = globalThis.sessionStorage?.getItem(EMPLOYER_ACCESS_CONFIRMATION_KEY) ?? null;
  } catch {
    return false;
  }
  if (stored === null) {
    return false;
  }
  try {
    const parsed = JSON.parse(stored);
    if (parsed && text(parsed.uid) === uid && text(parsed.tenantId) === tenantId) {
      return true;
    }
  } catch {
    // Unreadable: removed below.
  }
  clearEmployerAccessConfirmation();
  return false;
}

export function confirmEmployerAccess(session) {
  const { uid, tenantId } = snapshotIds(session);
  if (!uid || !tenantId) {
    throw new Error("No se pudo identificar al empleador.");
  }
  globalThis.sessionStorage?.setItem(EMPLOYER_ACCESS_CONFIRMATION_KEY, JSON.stringify({ uid, tenantId }));
}

export function mapPinError(error, fallback = "No se pudo completar la operacion.") {
  const code = text(error?.code).toLowerCase();
  if (code.includes("resource-exhausted")) {
    return "Demasiados intentos. Espera unos minutos e intenta nuevamente.";
  }
  if (code.includes("permission-denied")) {
    return "PIN incorrecto.";
  }
  if (code.includes("already-exists")) {
    return "El PIN ya esta configurado.";
  }
  if (code.includes("invalid-argument")) {
    return "El PIN debe contener entre 4 y 10 digitos.";
  }
  return fallback;
}

export async function getEmployerPinStatus() {
  const data = await callCloudFunction("getEmployerPinStatus", {});
  return { pinConfigured: data?.pinConfigured === true };
}

export async function createEmployerPin(pin) {
  const data = await callCloudFunction("createEmployerPin", { pin: String(pin ?? "") });
  clearEmployerAccessConfirmation();
  return data ?? { ok: true };
}

export async function changeEmployerPin(currentPin, newPin) {
  const data = await callCloudFunction("changeEmployerPin", {
    currentPin: String(currentPin ?? ""),
    newPin: String(newPin ?? ""),
  });
  clearEmployerAccessConfirmation();
  return data ?? { ok: true };
}

function element(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function setHidden(node, hidden) {
  node?.classList.toggle("hidden", hidden);
}

// Shows the gate over the sign-in page. onApproved, onEmployee and onOtherAccount are the
// page's: what to do once the owner passed, chose the employee access, or another account.
export async function presentEmployerAccess({ session, authUser, onApproved, onEmployee, onOtherAccount } = {}) {
  const overlay = element("employer-access-overlay");
  if (!overlay) {
    throw new Error("No se encontro el control de acceso del empleador.");
  }
  const avatar = element("employer-access-avatar");
  const email = element("employer-access-email");
  const status = element("employer-access-status");
  const pinWrap = element("employer-access-pin-wrap");
  const pinInput = element("employer-access-pin");
  const enterBtn = element("employer-access-enter-btn");
  const continueBtn = element("employer-access-continue-btn");
  const forgotBtn = element("employer-access-forgot-btn");
  const employeeBtn = element("employer-access-employee-btn");
  const otherBtn = element("employer-access-other-btn");

  let mode = "loading";

  const applyBusy = () => {
    for (const control of [pinInput, enterBtn, forgotBtn, employeeBtn, otherBtn]) {
      if (control) {
        control.disabled = busy;
      }
    }
    if (continueBtn) {
      continueBtn.disabled = busy || mode !== "continue";
    }
    enterBtn?.classList.toggle("btn-loading", busy && mode === "pin");
  };

  const setMode = (next) => {
    mode = next;
    setHidden(pinWrap, mode !== "pin");
    setHidden(enterBtn, mode !== "pin");
    setHidden(forgotBtn, mode !== "pin");
    setHidden(continueBtn, mode !== "continue");
    const messages = {
      loading: "Consultando configuracion del PIN...",
      pin: "Ingresa tu PIN para continuar como empleador.",
      continue: "Esta cuenta todavia no tiene PIN. Confirma para continuar.",
      error: "No pudimos consultar el PIN. Reabre la aplicacion o elige otro acceso.",
    };
    if (status) {
      status.textContent = messages[mode];
    }
    applyBusy();
    if (mode === "pin") {
      pinInput?.focus();
    }
  };

  const hide = () => {
    overlay.classList.add("hidden");
    overlay.setAttribute("aria-hidden", "true");
  };

  const approve = () => {
    confirmEmployerAccess(session);
    hide();
    onApproved?.();
  };

  const submitPin = async () => {
    if (busy || mode !== "pin") {
      return;
    }
    const pin = text(pinInput?.value);
    if (!PIN_PATTERN.test(pin)) {
      if (status) {
        status.textContent = "Ingresa un PIN de 4 a 10 digitos.";
      }
      return;
    }
    busy = true;
    applyBusy();
    try {
      await callCloudFunction("verifyEmployerPin", { pin });
      busy = false;
      applyBusy();
      approve();
    } catch (error) {
      busy = false;
      applyBusy();
      if (status) {
        status.textContent = mapPinError(error, "PIN incorrecto.");
      }
      pinInput?.select();
    }
  };

  if (avatar) {
    avatar.src = text(authUser?.photoURL) || DEFAULT_AVATAR;
  }
  if (email) {
    email.textContent = text(authUser?.email) || text(session?.email) || "Cuenta de empleador";
  }
  if (pinInput) {
    pinInput.value = "";
  }

  // One set of listeners per showing: replaced, never stacked.
  const controller = new AbortController();
  overlay.__kestrovaGateAbort?.abort();
  overlay.__kestrovaGateAbort = controller;
  const { signal } = controller;
  enterBtn?.addEventListener("click", () => void submitPin(), { signal });
  pinInput?.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        void submitPin();
      }
    },
    { signal },
  );
  continueBtn?.addEventListener(
    "click",
    () => {
      if (!busy && mode === "continue") {
        approve();
      }
    },
    { signal },
  );
  forgotBtn?.addEventListener(
    "click",
    () => globalThis.alert?.("Comunicate con el administrador de Kestrova para solicitar un enlace de restauracion de PIN."),
    { signal },
  );
  // The two ways out of the gate: ignored while a request runs.
  const leaveWith = (callback) => () => {
    if (busy) {
      return;
    }
    hide();
    clearEmployerAccessConfirmation();
    callback?.();
  };
  employeeBtn?.addEventListener("click", leaveWith(onEmployee), { signal });
  otherBtn?.addEventListener("click", leaveWith(onOtherAccount), { signal });

  overlay.classList.remove("hidden");
  overlay.setAttribute("aria-hidden", "false");
  setMode("loading");
  try {
    const { pinConfigured } = await getEmployerPinStatus();
    setMode(pinConfigured ? "pin" : "continue");
  } catch (error) {
    console.warn("No se pudo consultar el PIN del empleador:", error?.message ?? error);
    setMode("error");
  }
}
