// Signs a person in on the device as the sign-in page would leave it, for tests and pages that act
// without walking the sign-in screen: the business record, the person's local account, the stored
// local session, then the page's in-memory copy. The operations that a role limits read the stored
// session, so a test acting as someone does this (in a benchmark, reading it is part of each
// operation's cost, as at the counter).
//
// One copy for every place tests run. Node tests take it through
// tests/frontend/helpers/local_session.mjs, which installs the fake IndexedDB first. Pages find it
// at /__shared__/local_session.mjs: the browser harness, the benchmark server and the end-to-end
// hosts' bundles serve tests/shared there, beside the application at "/".
//
//   const { signInLocally } = await import("/__shared__/local_session.mjs");
//   await signInLocally({ authMode: "desktop_offline", uid: "owner1", userId: "owner1", tenantId: "t1", role: "empleador" });

// The application's modules: read from the repository's files under node, from the site's root
// on a served page. Either way the same module instances the test itself imports.
const appRoot = import.meta.url.startsWith("file:") ? new URL("../../frontend/", import.meta.url).href : "/";

export async function signInLocally(snapshot, account = {}) {
  const store = await import(`${appRoot}js/core/session/local_identity_store.js`);
  const auth = await import(`${appRoot}js/core/session/auth.js`);
  const businessId = String(snapshot.tenantId ?? snapshot.kioscoId ?? snapshot.businessId ?? "").trim();
  const userId = String(snapshot.userId ?? snapshot.uid ?? "").trim();
  const owner = String(snapshot.role ?? snapshot.tipo ?? "").trim().toLowerCase() === "empleador";
  const current = await store.getActiveOfflineBusiness();
  if (current?.businessId !== businessId) {
    await store.saveActiveOfflineBusiness({ businessId, businessName: "Negocio de prueba" });
  }
  const flag = (english, spanish) => owner || snapshot[english] === true || snapshot[spanish] === true;
  const name = String(snapshot.displayName ?? snapshot.username ?? userId);
  await store.saveOfflineUser({
    id: userId,
    businessId,
    username: String(snapshot.username ?? userId),
    displayName: name,
    role: owner ? "owner" : "employee",
    isOwner: owner,
    status: "active",
    canCreateProducts: flag("canCreateProducts", "puedeCrearProductos"),
    canEditProducts: flag("canEditProducts", "puedeEditarProductos"),
    canViewStock: owner || !(snapshot.canViewStock === false || snapshot.puedeVerStock === false),
    ...account,
  });
  await store.saveActiveOfflineSession({
    businessId,
    userId,
    userRole: owner ? "owner" : "employee",
    userDisplayName: name,
    userName: String(snapshot.username ?? userId),
    authMode: "desktop_offline",
  });
  auth.setCurrentSessionSnapshot(snapshot);
}
