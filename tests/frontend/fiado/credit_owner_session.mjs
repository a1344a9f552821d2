// The owner of the credit screens' tests, signed in to a fresh fake cloud that answers the credit
// callables, as the panel would hold her.

import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeFiadoCloud } from "../fakes/firebase/fiado_backend.js";

export const OWNER = { uid: "o1", userId: "o1", tenantId: "t1", kioscoId: "t1", role: "empleador", displayName: "Nora" };

/** Resets the fake cloud and local storage, signs the owner in; answers the fake credit server. */
export function signInCreditOwner({ auth, panelState }) {
  fakeCloud.reset();
  localStorage.clear();
  const server = installFakeFiadoCloud();
  fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleador" } });
  fakeCloud.auth.signInEverywhere("o1");
  auth.setCurrentSessionSnapshot(OWNER);
  panelState.currentUser = OWNER;
  return server;
}
