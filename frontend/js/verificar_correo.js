// The e-mail verification page: shows the address the mail went to, sends the mail again, and
// completes the verification when opened from the mail's link (its token in the query).

import { callCloudHttpFunction } from "./core/cloud/cloud_functions.js";
import { loadCloudSdk } from "./core/cloud/cloud_sdk.js";
import { verificationAppBaseUrl } from "./registro.js";
import { text } from "./core/values.js";

export const VERIFY_MESSAGES = Object.freeze({
  startFailed: "No se pudo iniciar la verificacion.",
  validating: "Validando token de verificacion...",
  invalidLink: "El enlace de verificacion no es valido o ya expiro.",
  sent: "Correo enviado. Revisa tu bandeja y haz click en el enlace.",
  resendHint: "Reenvia el correo de verificacion si no lo recibiste.",
  signInToVerify: "Inicia sesion para completar la verificacion del perfil.",
  verifyFailed: "No se pudo actualizar el estado de verificacion.",
  verified: "Correo verificado correctamente. redirigiendo al panel principal",
  verifyError: "Fallo la validacion de correo. Intenta nuevamente.",
  signInToSend: "Debes iniciar sesion para enviar el correo de verificacion.",
  sendFailed: "No se pudo enviar el correo. Intenta reenviar nuevamente.",
  mailFailed: "No se pudo enviar el correo de verificacion.",
});

export const REDIRECT_AFTER_VERIFY_MS = 2000;

export function createVerificationPage(doc = globalThis.document, { location = globalThis.location, setTimer = (...args) => globalThis.setTimeout(...args) } = {}) {
  const byId = (id) => doc.getElementById(id);
  const el = {
    target: byId("verify-email-target"),
    status: byId("verify-status"),
    resend: byId("verify-resend-btn"),
    login: byId("verify-login-btn"),
  };
  const query = new URLSearchParams(location.search ?? "");

  function setStatus(message) {
    el.status.textContent = message;
  }

  function showEmail(email) {
    if (!email) {
      el.target.textContent = "-";
      return;
    }
    const label = doc.createElement("strong");
    label.textContent = "Correo:";
    el.target.replaceChildren(label, doc.createTextNode(` ${email}`));
  }

  async function currentUser() {
    const { config } = await loadCloudSdk();
    return config.firebaseAuth.currentUser ?? null;
  }

  // The mail's link: the token marks the signed-in owner's e-mail as verified.
  async function completeVerification(token) {
    const user = await currentUser();
    if (!user) {
      setStatus(VERIFY_MESSAGES.signInToVerify);
      return;
    }
    try {
      const { auth } = await loadCloudSdk();
      await auth.reload(user);
      await callCloudHttpFunction("markEmployerEmailVerified", { tokenCorreoVerificacion: token }, { refreshToken: true, fallbackMessage: VERIFY_MESSAGES.verifyFailed });
    } catch (error) {
      console.warn("No se pudo validar el correo:", error?.message ?? error);
      if (error?.name === "CloudHttpFunctionError" && error.status !== 0) {
        setStatus(text(error.message) || VERIFY_MESSAGES.verifyFailed);
      } else {
        setStatus(VERIFY_MESSAGES.verifyError);
      }
      return;
    }
    setStatus(VERIFY_MESSAGES.verified);
    setTimer(() => location.assign("index.html"), REDIRECT_AFTER_VERIFY_MS);
  }

  async function sendAgain() {
    const user = await currentUser();
    if (!user) {
      setStatus(VERIFY_MESSAGES.signInToSend);
      return;
    }
    el.resend.disabled = true;
    el.resend.classList.add("btn-loading");
    el.resend.setAttribute("aria-busy", "true");
    try {
      const answer = await callCloudHttpFunction(
        "sendEmployerVerificationEmail",
        { appBaseUrl: verificationAppBaseUrl() },
        { refreshToken: true, fallbackMessage: VERIFY_MESSAGES.mailFailed },
      );
      console.info("Correo de verificacion solicitado:", answer);
      setStatus(VERIFY_MESSAGES.sent);
    } catch (error) {
      console.warn("No se pudo reenviar el correo de verificacion:", error?.message ?? error);
      setStatus(VERIFY_MESSAGES.sendFailed);
    } finally {
      el.resend.disabled = false;
      el.resend.classList.remove("btn-loading");
      el.resend.setAttribute("aria-busy", "false");
    }
  }

  async function start() {
    try {
      el.resend.addEventListener("click", () => sendAgain());
      el.login.addEventListener("click", () => location.assign("index.html"));
      const { config } = await loadCloudSdk();
      await config.ensureFirebaseAuth();
      await config.firebaseAuth.authStateReady?.();
      const user = config.firebaseAuth.currentUser ?? null;
      showEmail(text(query.get("email")) || text(user?.email));
      const token = text(query.get("tokenCorreoVerificacion"));
      if (token) {
        setStatus(VERIFY_MESSAGES.validating);
        try {
          await completeVerification(token);
        } catch (error) {
          console.warn("No se pudo validar el enlace:", error?.message ?? error);
          setStatus(VERIFY_MESSAGES.invalidLink);
        }
      } else {
        setStatus(query.get("sent") === "1" ? VERIFY_MESSAGES.sent : VERIFY_MESSAGES.resendHint);
      }
      doc.documentElement.dataset.verifyReady = "true";
    } catch (error) {
      console.error("No se pudo iniciar la verificacion:", error);
      setStatus(VERIFY_MESSAGES.startFailed);
    }
  }

  return { start, sendAgain, completeVerification };
}

if (globalThis.document?.getElementById?.("verify-status")) {
  createVerificationPage().start();
}
