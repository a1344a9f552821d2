// Signs a person in on the test device as the sign-in page would leave it: the business record,
// the person's local account and the stored local session, then the page's in-memory copy. The
// operations that a role limits read the stored session, so a test acting as someone does this.

import "fake-indexeddb/auto";

export async function signInLocally(snapshot, account = {}) {
  const store = await import("../../../frontend/js/core/local_identity_store.js");
  const auth = await import("../../../frontend/js/core/auth.js");
  const businessId = String(snapshot.tenantId ?? snapshot.kioscoId ?? snapshot.businessId ?? "").trim();
  const userId = String(snapshot.userId ?? snapshot.uid ?? "").trim();
  const owner = String(snapshot.role ?? snapshot.tipo ?? "").trim().toLowerCase() === "empleador";
  const current = await store.getActiveOfflineBusiness();
  if (current?.businessId !== businessId) {
    await store.saveActiveOfflineBusiness({ businessId, businessName: "Negocio de prueba" });
  }
  const flag = (english, spanish) => owner || snapshot[english] === true || snapshot[spanish] === true;
  await store.saveOfflineUser({
    id: userId,
    businessId,
    username: userId,
    displayName: String(snapshot.displayName ?? snapshot.username ?? userId),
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
    userDisplayName: String(snapshot.displayName ?? snapshot.username ?? userId),
    userName: String(snapshot.username ?? userId),
    authMode: "desktop_offline",
  });
  auth.setCurrentSessionSnapshot(snapshot);
}
