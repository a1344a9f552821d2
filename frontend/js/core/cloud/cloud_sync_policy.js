// Whether a session may talk to the cloud for synchronisation: never a desktop-offline one.

import { isRecord } from "../values.js";

export function canSessionUseCloudSync(session) {
  if (!isRecord(session)) {
    return false;
  }
  const authMode = String(session.authMode ?? "")
    .trim()
    .toLowerCase();
  return authMode !== "desktop_offline";
}
