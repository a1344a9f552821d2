// Who did it: the acting user's id, name and role stamped on sales and cash records, taken from
// the session (or a fallback record) by a fixed order of fields.

const USER_ID_FIELDS = ["usuarioUid", "userId", "uid"];
const USER_NAME_FIELDS = ["usuarioNombre", "nombreApellido", "username", "displayName", "email"];

function asRecord(value) {
  return value && typeof value === "object" ? value : {};
}

// A placeholder name ("usuario", any case) never counts as a real value.
function usableText(value) {
  if (value === null || value === undefined) {
    return "";
  }
  const text = String(value).trim();
  return text && text.toLowerCase() !== "usuario" ? text : "";
}

function firstUsable(records, fields) {
  for (const record of records) {
    for (const field of fields) {
      const text = usableText(record[field]);
      if (text) {
        return { text, field, record };
      }
    }
  }
  return null;
}

export function resolveSaleIdentity(source, fallback) {
  const from = asRecord(source);
  const backup = asRecord(fallback);
  const userId = firstUsable([from, backup], USER_ID_FIELDS)?.text ?? "";
  const named = firstUsable([from, backup], USER_NAME_FIELDS);
  const username = named?.text ?? usableText(userId);
  const roleText = (firstUsable([from, backup], ["role"])?.text ?? "").toLowerCase();
  const role = roleText === "empleador" ? "empleador" : "empleado";
  let identityRecoverySource = "";
  if (named && named.record === from) {
    identityRecoverySource = named.field;
  } else if (username) {
    identityRecoverySource = "fallback";
  }
  return {
    userId,
    usuarioUid: userId,
    username,
    usuarioNombre: username,
    role,
    identityRecoverySource,
  };
}

export function resolveSessionIdentity(session) {
  return resolveSaleIdentity(session, session);
}
