// FAKE sign-up HTTP functions of the cloud back end, on top of the fake back end of this folder
// (backend.js): registerEmployerProfile (creates the owner's profile usuarios/{uid}, the
// business tenants/{id} and the owner's claims), sendEmployerVerificationEmail (a "mail" whose
// link carries a one-use token, built on the appBaseUrl it is given) and
// markEmployerEmailVerified (the link's token, or, without a body, an account whose
// Authentication e-mail is already verified). Tokens and mails are kept as fake documents
// under FAKE_VERIFICATION_MAILS, so pages that share the fake's documents share them too.
// Plain browser-compatible ES module.
//
//   import { installFakeSignupCloud } from ".../fakes/firebase/signup_backend.js";
//   const signup = installFakeSignupCloud();      (after fakeCloud.reset(), with installFetch())
//   signup.mails()                                -> [{ to, uid, appBaseUrl, link, token }]
//   signup.failMailNext("smtp caido")              (the next mail fails with a 500)
//   signup.refuseNextRegistration({ status, body }) (the next registration answers this)

import { fakeCloud } from "./backend.js";
import { text } from "./fake_values.js";

export const FAKE_VERIFICATION_MAILS = "__fakeVerificationMails";

const REQUIRED_FIELDS = ["nombreApellido", "telefono", "nombreKiosco", "businessTypeId", "pais", "provinciaEstado", "distrito", "localidad", "domicilio"];

function answer(status, body) {
  return { status, body };
}

function documentsUnder(prefix) {
  return [...fakeCloud._state().documents.entries()]
    .filter(([path]) => path.startsWith(`${prefix}/`))
    .map(([path, data]) => ({ path, ...data }));
}

export function installFakeSignupCloud() {
  let mailFailure = null;
  let registrationAnswer = null;
  let serial = 0;

  fakeCloud.functions.onHttp("registerEmployerProfile", ({ body, uid }) => {
    if (!uid) return answer(401, { ok: false, error: "Sesion invalida." });
    if (registrationAnswer) {
      const given = registrationAnswer;
      registrationAnswer = null;
      return given;
    }
    const account = fakeCloud.auth.user(uid);
    const data = body && typeof body === "object" ? body : {};
    const fieldErrors = {};
    for (const field of REQUIRED_FIELDS) {
      if (!text(data[field])) fieldErrors[field] = "Campo obligatorio.";
    }
    if (text(data.email).toLowerCase() !== text(account?.email).toLowerCase()) fieldErrors.email = "El correo no es el de la cuenta.";
    if (Object.keys(fieldErrors).length) return answer(400, { ok: false, error: "Datos invalidos.", fieldErrors });
    if (fakeCloud.firestore.get(`usuarios/${uid}`)) return answer(409, { ok: false, error: "La cuenta ya tiene un negocio." });
    const tenantId = `t-${uid}`;
    fakeCloud.firestore.set(`tenants/${tenantId}`, {
      nombreKiosco: text(data.nombreKiosco),
      businessTypeId: text(data.businessTypeId),
      businessTypeCustomLabel: text(data.businessTypeCustomLabel),
      ownerUid: uid,
    });
    fakeCloud.firestore.set(`usuarios/${uid}`, {
      kioscoId: tenantId,
      tenantId,
      tipo: "empleador",
      role: "empleador",
      estado: "activo",
      correoVerificado: false,
      email: text(data.email).toLowerCase(),
      displayName: text(data.nombreApellido),
      nombreApellido: text(data.nombreApellido),
      telefono: text(data.telefono),
      nombreKiosco: text(data.nombreKiosco),
      pais: text(data.pais),
      provinciaEstado: text(data.provinciaEstado),
      distrito: text(data.distrito),
      localidad: text(data.localidad),
      domicilio: text(data.domicilio),
      businessTypeId: text(data.businessTypeId),
      businessTypeCustomLabel: text(data.businessTypeCustomLabel),
    });
    fakeCloud.auth.setClaims(uid, { tenantId, role: "empleador" });
    return answer(200, { ok: true, tenantId });
  });

  fakeCloud.functions.onHttp("sendEmployerVerificationEmail", ({ body, uid }) => {
    if (!uid) return answer(401, { ok: false, error: "Sesion invalida." });
    const profile = fakeCloud.firestore.get(`usuarios/${uid}`);
    if (!profile) return answer(404, { ok: false, error: "No existe perfil de usuario." });
    const appBaseUrl = text(body?.appBaseUrl).replace(/\/+$/, "");
    if (!/^https:\/\/[^/]+$/.test(appBaseUrl)) return answer(400, { ok: false, error: "appBaseUrl invalido." });
    if (mailFailure !== null) {
      const detail = mailFailure;
      mailFailure = null;
      return answer(500, { ok: false, error: detail || undefined });
    }
    serial += 1;
    const token = `tok-${uid}-${Date.now().toString(36)}-${serial}`;
    const query = new URLSearchParams({ email: text(profile.email), tokenCorreoVerificacion: token });
    fakeCloud.firestore.set(`${FAKE_VERIFICATION_MAILS}/${token}`, {
      to: text(profile.email),
      uid,
      appBaseUrl,
      token,
      link: `${appBaseUrl}/verificar-correo.html?${query.toString()}`,
      used: false,
    });
    return answer(200, { ok: true });
  });

  fakeCloud.functions.onHttp("markEmployerEmailVerified", ({ body, uid }) => {
    if (!uid) return answer(401, { ok: false, error: "Sesion invalida." });
    if (!fakeCloud.firestore.get(`usuarios/${uid}`)) return answer(404, { ok: false, error: "No existe perfil de usuario." });
    const token = text(body?.tokenCorreoVerificacion);
    if (!token) {
      if (fakeCloud.auth.user(uid)?.emailVerified !== true) return answer(400, { ok: false, error: "Correo sin verificar." });
    } else {
      const mail = fakeCloud.firestore.get(`${FAKE_VERIFICATION_MAILS}/${token}`);
      if (!mail || mail.uid !== uid || mail.used) return answer(400, { ok: false, error: "Token de verificacion invalido o vencido." });
      fakeCloud.firestore.merge(`${FAKE_VERIFICATION_MAILS}/${token}`, { used: true });
    }
    fakeCloud.firestore.merge(`usuarios/${uid}`, { correoVerificado: true });
    return answer(200, { ok: true });
  });

  return {
    mails: () => documentsUnder(FAKE_VERIFICATION_MAILS).map(({ to, uid, appBaseUrl, link, token, used }) => ({ to, uid, appBaseUrl, link, token, used })),
    failMailNext(detail) {
      mailFailure = String(detail ?? "");
    },
    refuseNextRegistration({ status = 400, body = { ok: false } } = {}) {
      registrationAnswer = { status, body };
    },
  };
}
