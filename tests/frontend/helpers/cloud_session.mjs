// Signs a person in on the fake cloud and in the session snapshot the modules read, as a cloud
// sign-in leaves the device, for the module tests of a cloud session. `auth` is the test's own
// instance of frontend/js/core/session/auth.js (imported once the page is installed).
//
//   signInToCloud(auth);                                          (the owner o1 of business t1)
//   const ana = signInToCloud(auth, { uid: "e1", role: "empleado", displayName: "Ana" });

import { deleteDatabase } from "./indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";

// The device a cloud test starts from: the fake cloud emptied (install its callables after this)
// and reachable, nothing stored on the device and nobody signed in. `page` is installNetworkPage's.
export async function resetCloudDevice(page, auth) {
  fakeCloud.reset();
  page.setOnline(true);
  localStorage.clear();
  auth.setCurrentSessionSnapshot(null);
  await deleteDatabase("quelmarDB");
}

export function signInToCloud(auth, { uid = "o1", tenantId = "t1", role = "empleador", displayName = "Dueno" } = {}) {
  fakeCloud.auth.addUser({ uid, email: `${uid}@kiosco.com`, password: "secreto1", claims: { tenantId, role } });
  fakeCloud.auth.signInEverywhere(uid);
  auth.setCurrentSessionSnapshot({ uid, userId: uid, tenantId, kioscoId: tenantId, role, displayName });
  return auth.getCurrentSession();
}

// What the panel does before a cloud session can act: the page carries its build mark (as
// panel.html does, and the cloud is told it), the cloud SDK loads, and the sign-in state the
// SDK kept is restored. Call once the page is installed and the test's modules are imported.
export async function startCloudPanel(document) {
  const mark = document.createElement("meta");
  mark.setAttribute("name", "app-version");
  mark.setAttribute("content", (await import("../../../frontend/js/core/build-info.js")).CLIENT_BUILD_ID);
  document.head.append(mark);
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
  await (await import("../../../frontend/config.js")).ensureFirebaseAuth();
}
