// Bridge between the pages and the desktop shell: whether the page runs inside the shell, and
// the one function through which every bridge calls a shell command.

// Marks that the shell's framework gives its pages.
const SHELL_PAGE_PROTOCOL = "kestrova-app:";
const SHELL_USER_AGENT_MARK = "KestrovaShell";
const SHELL_INTERNALS_KEY = "__KESTROVA_INTERNALS__";
const SHELL_GLOBAL_KEY = "__KESTROVA__";

export function isShellRuntime() {
  const scope = globalThis;
  const protocol = String(scope.location?.protocol ?? "").trim().toLowerCase();
  if (protocol === SHELL_PAGE_PROTOCOL) {
    return true;
  }
  const userAgent = String(scope.navigator?.userAgent ?? "");
  if (userAgent.includes(SHELL_USER_AGENT_MARK)) {
    return true;
  }
  return scope[SHELL_INTERNALS_KEY] !== undefined;
}

export function invokeShellCommand(command, payload = {}) {
  const invoke = globalThis[SHELL_GLOBAL_KEY]?.core?.invoke;
  if (typeof invoke !== "function") {
    return Promise.reject(
      new Error("La interfaz de Kestrova Desktop no esta disponible en esta ventana."),
    );
  }
  return invoke(command, payload);
}

// --- Google sign-in hand-off -------------------------------------------------------------
// Inside the shell, Google sign-in runs in the system browser on the product's web domain; the
// result comes back as a kestrova://auth/google URL that the shell queues and the page polls.

export const DESKTOP_GOOGLE_AUTH_PATH = "/desktop-google-auth.html";
export const DESKTOP_GOOGLE_AUTH_CALLBACK_URL = "kestrova://auth/google";
export const DESKTOP_GOOGLE_AUTH_STATE_KEY = "kestrova.desktop.google_auth.state";
export const DESKTOP_GOOGLE_AUTH_POLL_MS = 400;
export const DESKTOP_GOOGLE_AUTH_TIMEOUT_MS = 180000;
const DESKTOP_GOOGLE_AUTH_MIN_TIMEOUT_MS = 1000;
const DEFAULT_GOOGLE_AUTH_ERROR = "No se pudo completar el login Google.";

function trimmedText(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function createDesktopGoogleAuthState() {
  const cryptoApi = globalThis.crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") {
    return cryptoApi.randomUUID();
  }
  const randomPart = Math.random().toString(36).split(".")[1] ?? "";
  return `desktop-google-${Date.now()}-${randomPart.slice(0, 10)}`;
}

export function storePendingDesktopGoogleAuthState(state) {
  const value = trimmedText(state);
  if (!value) {
    return;
  }
  globalThis.localStorage.setItem(DESKTOP_GOOGLE_AUTH_STATE_KEY, value);
}

export function clearPendingDesktopGoogleAuthState() {
  globalThis.localStorage.removeItem(DESKTOP_GOOGLE_AUTH_STATE_KEY);
}

export function buildDesktopGoogleAuthStartUrl(authDomain, state) {
  const domain = trimmedText(authDomain).toLowerCase();
  if (!domain) {
    throw new Error("No hay dominio Firebase Auth configurado para desktop.");
  }
  const expectedState = trimmedText(state);
  if (!expectedState) {
    throw new Error("No se pudo generar el estado del login Google desktop.");
  }
  const url = new URL(DESKTOP_GOOGLE_AUTH_PATH, `https://${domain}`);
  url.searchParams.set("callback", DESKTOP_GOOGLE_AUTH_CALLBACK_URL);
  url.searchParams.set("state", expectedState);
  return url.toString();
}

function parseDesktopGoogleAuthCallbackUrl(raw) {
  const text = trimmedText(raw);
  if (!text) {
    return { ok: false, error: "Callback desktop vacio." };
  }
  let url;
  try {
    url = new URL(text);
  } catch {
    return { ok: false, error: "No se pudo parsear el callback desktop." };
  }
  if (url.protocol !== "kestrova:") {
    return { ok: false, error: "Scheme desktop invalido." };
  }
  if (url.hostname !== "auth") {
    return { ok: false, error: "Host desktop invalido." };
  }
  if (url.pathname !== "/google") {
    return { ok: false, error: "Path desktop invalido." };
  }
  const read = (key) => trimmedText(url.searchParams.get(key));
  return {
    ok: true,
    status: read("status").toLowerCase(),
    state: read("state"),
    idToken: read("id_token"),
    accessToken: read("access_token"),
    email: read("email").toLowerCase(),
    code: read("code"),
    error: read("message") || DEFAULT_GOOGLE_AUTH_ERROR,
  };
}

// Polls the shell's callback queue until the callback of this attempt arrives. Callbacks of
// other attempts, and text that is no callback, are consumed and skipped.
export async function waitForDesktopGoogleAuthCallback({ state, timeoutMs = DESKTOP_GOOGLE_AUTH_TIMEOUT_MS } = {}) {
  const expectedState = trimmedText(state);
  if (!expectedState) {
    throw new Error("No hay estado pendiente para el login Google desktop.");
  }
  const requested = Number(timeoutMs);
  const waitMs = Math.max(DESKTOP_GOOGLE_AUTH_MIN_TIMEOUT_MS, Number.isFinite(requested) ? requested : 0);
  const deadline = Date.now() + waitMs;
  while (Date.now() < deadline) {
    const answer = await invokeShellCommand("desktop_consume_google_auth_callback", {});
    if (answer !== null && answer !== undefined) {
      const record = parseDesktopGoogleAuthCallbackUrl(answer);
      if (record.ok && record.state === expectedState) {
        return record;
      }
    }
    await pause(DESKTOP_GOOGLE_AUTH_POLL_MS);
  }
  throw new Error("Se agoto el tiempo de espera para el login Google desktop.");
}
