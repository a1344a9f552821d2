// FAKE staff callables of the cloud back end, on top of the fake back end of this folder
// (backend.js): crearEmpleado, deleteEmpleado, updateEmpleadoProductoPermission and
// updateEmpleadoProfile, over the fake Authentication accounts and the documents
// empleados/{uid}. Only an owner's token (claims role "empleador" and tenantId) may call them,
// and only on employees of its own business. Plain browser-compatible ES module.
//
//   import { installFakeStaffCloud } from ".../fakes/firebase/staff_backend.js";
//   const staff = installFakeStaffCloud();          (after fakeCloud.reset())
//   staff.mails()                                    -> [{ to, uid, link, appBaseUrl }]
//   staff.verifyEmail(uid)                           (the employee opened the link)
//   staff.failMailNext("smtp caido")                  (the next creation reports a failed mail)

import { fakeCloud } from "./backend.js";
import { text } from "./fake_values.js";

const PERMISSION_FIELDS = ["puedeCrearProductos", "puedeEditarProductos", "puedeVerStock", "puedeAplicarDescuentos"];
const NAME_PATTERN = /^[A-Za-z0-9 .,_-]+$/;

function refuse(code, message) {
  throw message ? { code, message } : { code };
}

function requireOwner(context) {
  if (!context.uid) refuse("unauthenticated");
  const tenantId = text(context.claims?.tenantId);
  if (text(context.claims?.role) !== "empleador" || !tenantId) refuse("permission-denied");
  return tenantId;
}

function requireOwnEmployee(tenantId, uid) {
  const id = text(uid);
  if (!id) refuse("invalid-argument");
  const document = fakeCloud.firestore.get(`empleados/${id}`);
  if (!document || text(document.tenantId) !== tenantId) refuse("not-found");
  return { id, document };
}

function checkName(name) {
  if (!name || name.length > 12 || !NAME_PATTERN.test(name)) refuse("invalid-argument", "Nombre visible invalido.");
}

export function installFakeStaffCloud() {
  const mails = [];
  let serial = 0;
  let mailFailure = null;

  fakeCloud.functions.onCall("crearEmpleado", (data, context) => {
    const tenantId = requireOwner(context);
    const displayName = text(data?.displayName);
    const email = text(data?.email).toLowerCase();
    const password = String(data?.password ?? "");
    const appBaseUrl = text(data?.appBaseUrl);
    checkName(displayName);
    if (!email.includes("@") || password.length < 6 || !/^https:\/\//.test(appBaseUrl)) refuse("invalid-argument");
    const taken = [...fakeCloud._state().users.values()].some((user) => user.email === email);
    if (taken) refuse("already-exists");
    serial += 1;
    const uid = `emp-${Date.now().toString(36)}-${serial}`;
    fakeCloud.auth.addUser({ uid, email, password, displayName, emailVerified: false, claims: { tenantId, role: "empleado" } });
    fakeCloud.firestore.set(`empleados/${uid}`, {
      tenantId,
      kioscoId: tenantId,
      comercioId: tenantId,
      displayName,
      username: displayName,
      email,
      estado: "activo",
      emailVerified: false,
      correoVerificado: false,
      puedeCrearProductos: false,
      puedeEditarProductos: false,
      puedeVerStock: true,
      puedeAplicarDescuentos: false,
      createdAt: new Date().toISOString(),
    });
    if (mailFailure !== null) {
      const detail = mailFailure;
      mailFailure = null;
      return { ok: true, uid, verificationEmailSent: false, verificationEmailError: detail };
    }
    mails.push({ to: email, uid, appBaseUrl, link: `${appBaseUrl}/verificar-correo.html?uid=${encodeURIComponent(uid)}` });
    return { ok: true, uid, verificationEmailSent: true };
  });

  fakeCloud.functions.onCall("deleteEmpleado", (data, context) => {
    const tenantId = requireOwner(context);
    const { id } = requireOwnEmployee(tenantId, data?.uidEmpleado);
    // The account goes first: the document's removal is the last change observers see.
    fakeCloud._state().users.delete(id);
    fakeCloud.firestore.delete(`empleados/${id}`);
    return { ok: true };
  });

  fakeCloud.functions.onCall("updateEmpleadoProductoPermission", (data, context) => {
    const tenantId = requireOwner(context);
    const { id } = requireOwnEmployee(tenantId, data?.uidEmpleado);
    const given = PERMISSION_FIELDS.filter((field) => field in (data ?? {}));
    if (given.length !== 1 || typeof data[given[0]] !== "boolean") refuse("invalid-argument");
    fakeCloud.firestore.merge(`empleados/${id}`, { [given[0]]: data[given[0]] });
    return { ok: true };
  });

  fakeCloud.functions.onCall("updateEmpleadoProfile", (data, context) => {
    const tenantId = requireOwner(context);
    const { id } = requireOwnEmployee(tenantId, data?.uidEmpleado);
    const displayName = text(data?.displayName);
    checkName(displayName);
    const change = { displayName, username: displayName };
    if (data?.password !== undefined) {
      const password = String(data.password);
      if (password.length < 6 || password.length > 19) refuse("invalid-argument");
      const user = fakeCloud.auth.user(id);
      if (user) user.password = password;
    }
    fakeCloud.firestore.merge(`empleados/${id}`, change);
    return { ok: true };
  });

  return {
    mails: () => mails.map((mail) => ({ ...mail })),
    failMailNext(detail) {
      mailFailure = String(detail ?? "");
    },
    verifyEmail(uid) {
      fakeCloud.auth.setEmailVerified(uid, true);
      fakeCloud.firestore.merge(`empleados/${uid}`, { emailVerified: true, correoVerificado: true });
    },
  };
}
