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
