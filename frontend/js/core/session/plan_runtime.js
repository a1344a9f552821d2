// The local-only session rule: the shift, cash and metrics services keep such a session's work
// in the local database.

import { isRecord } from "../values.js";

export function isLocalOnlySession(session) {
  if (!isRecord(session)) {
    return false;
  }
  if (session.localOnly === true) {
    return true;
  }
  return (
    String(session.authMode ?? "")
      .trim()
      .toLowerCase() === "desktop_offline"
  );
}
