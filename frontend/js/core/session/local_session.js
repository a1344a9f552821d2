// The local session facade: the one row that says who is signed in on this device.

import { clearActiveOfflineSession, saveActiveOfflineSession } from "./local_identity_store.js";

export function startLocalSession(session) {
  return saveActiveOfflineSession(session);
}

export function clearLocalSession() {
  return clearActiveOfflineSession();
}
