import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { isShellRuntime, invokeShellCommand } from "../../../../frontend/js/core/shell/shell_runtime.js";
import { installFakeShell, removeFakeShell } from "../../helpers/fake_shell.mjs";

const originalLocation = Object.getOwnPropertyDescriptor(globalThis, "location");
const originalNavigator = Object.getOwnPropertyDescriptor(globalThis, "navigator");

function setGlobal(name, value) {
  Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
}

afterEach(() => {
  removeFakeShell();
  for (const [name, descriptor] of [["location", originalLocation], ["navigator", originalNavigator]]) {
    if (descriptor) Object.defineProperty(globalThis, name, descriptor);
    else delete globalThis[name];
  }
});

test("outside the shell no mark is present", () => {
  setGlobal("location", { protocol: "https:" });
  setGlobal("navigator", { userAgent: "Mozilla/5.0 Chrome/120" });
  assert.equal(isShellRuntime(), false);
});

test("any one of the three marks is enough, and the answer is computed afresh", () => {
  setGlobal("navigator", { userAgent: "Mozilla/5.0" });
  setGlobal("location", { protocol: "  KESTROVA-APP: " });
  assert.equal(isShellRuntime(), true);

  setGlobal("location", { protocol: "http:" });
  assert.equal(isShellRuntime(), false);
  setGlobal("navigator", { userAgent: "Mozilla/5.0 KestrovaShell/0.3.4" });
  assert.equal(isShellRuntime(), true);
  // The user-agent mark is compared case-sensitively.
  setGlobal("navigator", { userAgent: "Mozilla/5.0 kestrovashell/0.3.4" });
  assert.equal(isShellRuntime(), false);

  globalThis.__KESTROVA_INTERNALS__ = null;  // any value other than undefined
  assert.equal(isShellRuntime(), true);
});

test("invokeShellCommand rejects, without throwing, when the global object is absent", async () => {
  let promise;
  assert.doesNotThrow(() => {
    promise = invokeShellCommand("desktop_get_app_metadata");
  });
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof Error);
    assert.match(error.message, /no esta disponible en esta ventana/);
    return true;
  });
  globalThis.__KESTROVA__ = { core: { invoke: "not a function" } };
  await assert.rejects(invokeShellCommand("x"), Error);
});

test("invokeShellCommand passes name and payload unchanged and the plain rejection text through", async () => {
  const shell = installFakeShell({ echo: (payload) => payload, broken: { reject: "Ruta de archivo vacia." } });
  const payload = { a: 1, nested: { b: [1, 2] } };
  assert.equal(await invokeShellCommand("echo", payload), payload);
  assert.deepEqual(await invokeShellCommand("echo"), {});
  await assert.rejects(invokeShellCommand("broken", {}), (reason) => reason === "Ruta de archivo vacia.");
  assert.deepEqual(shell.calls.map((c) => c.command), ["echo", "echo", "broken"]);
  assert.equal(shell.calls[0].payload, payload);
});
