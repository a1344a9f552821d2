// The browser half of the desktop Google sign-in: the shell opens this page in the system
// browser; it signs in with Google by redirect, signs out of the browser's cloud session again
// and hands the tokens to the program through the kestrova://auth/google callback.

import { ensureFirebaseAuth, firebaseAuth } from "../config.js";
import {
  GoogleAuthProvider,
  getRedirectResult,
  signInWithRedirect,
  signOut,
} from "https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js";
import { isCloudUnreachableError } from "./core/cloud/cloud_errors.js";
import { DESKTOP_GOOGLE_AUTH_CALLBACK_URL } from "./core/shell/shell_runtime.js";

// The state of the last attempt this tab sent to Google: a tab that comes back without a
// result must not be sent again by itself.
const redirectStateStorageKey = "kestrova.desktop.google_auth.redirect_state";

const DEFAULT_ERROR_DETAIL = "Vuelve a la app e intenta de nuevo.";
const GOOGLE_LOGIN_FAILED = "No se pudo completar el login Google.";

const statusLine = document.getElementById("desktop-google-auth-status");
const detailLine = document.getElementById("desktop-google-auth-detail");
const retryButton = document.getElementById("desktop-google-auth-retry-btn");
const closeButton = document.getElementById("desktop-google-auth-close-btn");

function trimmed(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

const pageQuery = new URLSearchParams(window.location.search);
const callbackUrl = trimmed(pageQuery.get("callback"));
const attemptState = trimmed(pageQuery.get("state"));

function renderLoading(status, detail) {
  statusLine.textContent = status;
  detailLine.textContent = detail;
  retryButton.classList.add("hidden");
}

function renderError(status, detail) {
  statusLine.textContent = status;
  detailLine.textContent = trimmed(detail) || DEFAULT_ERROR_DETAIL;
  retryButton.classList.remove("hidden");
}

async function signOutQuietly() {
  try {
    await signOut(firebaseAuth);
  } catch {
    // The browser session is being left anyway.
  }
}

function mapGoogleDesktopError(error) {
  const code = trimmed(error?.code).toLowerCase();
  if (code.includes("popup-blocked")) {
    return "El navegador bloqueo la autenticacion Google.";
  }
  if (code.includes("user-disabled")) {
    return "La cuenta Google esta deshabilitada.";
  }
  if (isCloudUnreachableError(error)) {
    return "No se pudo completar el login por un problema de red.";
  }
  return trimmed(error?.message) || GOOGLE_LOGIN_FAILED;
}

// Keys in the order the program reads them; empty values are left out.
function redirectToDesktopCallback({ status, state, idToken, accessToken, email, code, message }) {
  const url = new URL(DESKTOP_GOOGLE_AUTH_CALLBACK_URL);
  const entries = [
    ["status", trimmed(status).toLowerCase() || "error"],
    ["state", trimmed(state)],
    ["id_token", trimmed(idToken)],
    ["access_token", trimmed(accessToken)],
    ["email", trimmed(email).toLowerCase()],
    ["code", trimmed(code)],
    ["message", trimmed(message)],
  ];
  for (const [key, value] of entries) {
    if (value) {
      url.searchParams.set(key, value);
    }
  }
  window.location.replace(url.toString());
}

async function redirectBackWithError(error) {
  const code = trimmed(error?.code);
  const message = mapGoogleDesktopError(error);
  sessionStorage.removeItem(redirectStateStorageKey);
  await signOutQuietly();
  renderError(GOOGLE_LOGIN_FAILED, message);
  redirectToDesktopCallback({ status: "error", state: attemptState, code, message });
}

async function init() {
  // Tokens go only to the program's own callback, never to an address the query names.
  if (!callbackUrl || !attemptState || callbackUrl !== DESKTOP_GOOGLE_AUTH_CALLBACK_URL) {
    renderError("Faltan datos para completar el login desktop.", "Vuelve a la app e intenta otra vez.");
    return;
  }
  await ensureFirebaseAuth();
  const provider = new GoogleAuthProvider();
  provider.setCustomParameters({ prompt: "select_account" });

  let result;
  try {
    result = await getRedirectResult(firebaseAuth);
  } catch (error) {
    await redirectBackWithError(error);
    return;
  }

  if (result?.user) {
    const credential = GoogleAuthProvider.credentialFromResult(result);
    const idToken = trimmed(credential?.idToken);
    const accessToken = trimmed(credential?.accessToken);
    if (!idToken && !accessToken) {
      await redirectBackWithError(new Error("Google no devolvio tokens OAuth utilizables."));
      return;
    }
    sessionStorage.removeItem(redirectStateStorageKey);
    await signOutQuietly();
    renderLoading("Volviendo a Kestrova Desktop...", "La autenticacion ya se completo.");
    redirectToDesktopCallback({
      status: "ok",
      state: attemptState,
      idToken,
      accessToken,
      email: result.user.email,
    });
    return;
  }

  if (sessionStorage.getItem(redirectStateStorageKey) === attemptState) {
    renderError(GOOGLE_LOGIN_FAILED, "Vuelve a la app y reintenta.");
    return;
  }
  sessionStorage.setItem(redirectStateStorageKey, attemptState);
  renderLoading("Abriendo Google...", "Completa el acceso en la cuenta elegida.");
  await signOutQuietly();
  await signInWithRedirect(firebaseAuth, provider);
}

retryButton.addEventListener("click", () => {
  sessionStorage.removeItem(redirectStateStorageKey);
  window.location.reload();
});
closeButton.addEventListener("click", () => {
  window.close(); // a tab the page did not open may stay; nothing else to do then
});

init().catch((error) => {
  console.error(error);
  renderError("No se pudo preparar la autenticacion Google.", error?.message);
});
