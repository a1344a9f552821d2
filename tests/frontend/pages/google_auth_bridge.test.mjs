// The page half of the Google sign-in hand-off: state, start URL and the polling wait.

import { test, afterEach, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  DESKTOP_GOOGLE_AUTH_STATE_KEY,
  buildDesktopGoogleAuthStartUrl,
  clearPendingDesktopGoogleAuthState,
  createDesktopGoogleAuthState,
  storePendingDesktopGoogleAuthState,
  waitForDesktopGoogleAuthCallback,
} from "../../../frontend/js/core/shell/shell_runtime.js";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";
import { installDom } from "../helpers/dom.mjs";

let page;
beforeEach(() => {
  page = installDom({ url: "kestrova-app://localhost/panel.html" });
});
afterEach(() => {
  removeFakeShell();
  page.uninstall();
});

// A shell whose callback queue answers these URLs one per call, then null.
function shellWithQueue(urls) {
  const queue = [...urls];
  return installFakeShell({ desktop_consume_google_auth_callback: () => queue.shift() ?? null });
}

test("a new state is a random UUID, or a time-and-random text without one", () => {
  const a = createDesktopGoogleAuthState();
  const b = createDesktopGoogleAuthState();
  assert.match(a, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(a, b);

  const original = Object.getOwnPropertyDescriptor(globalThis, "crypto");
  Object.defineProperty(globalThis, "crypto", { value: {}, configurable: true });
  try {
    const before = Date.now();
    const fallback = createDesktopGoogleAuthState();
    const match = /^desktop-google-(\d+)-([0-9a-z]{1,10})$/.exec(fallback);
    assert.ok(match, fallback);
    assert.ok(Number(match[1]) >= before && Number(match[1]) <= Date.now());
  } finally {
    Object.defineProperty(globalThis, "crypto", original);
  }
});

test("the pending state is stored trimmed, never blank, and cleared", () => {
  storePendingDesktopGoogleAuthState("  abc-123 \n");
  assert.equal(localStorage.getItem(DESKTOP_GOOGLE_AUTH_STATE_KEY), "abc-123");
  storePendingDesktopGoogleAuthState("   ");
  storePendingDesktopGoogleAuthState(null);
  assert.equal(localStorage.getItem(DESKTOP_GOOGLE_AUTH_STATE_KEY), "abc-123");
  storePendingDesktopGoogleAuthState("nuevo");
  assert.equal(localStorage.getItem(DESKTOP_GOOGLE_AUTH_STATE_KEY), "nuevo");
  clearPendingDesktopGoogleAuthState();
  assert.equal(localStorage.getItem(DESKTOP_GOOGLE_AUTH_STATE_KEY), null);
});

test("the start URL is the hand-off page with exactly callback and state, form-encoded", () => {
  const url = buildDesktopGoogleAuthStartUrl("  Kestrova.APP ", " abc-123 ");
  assert.equal(
    url,
    "https://kestrova.app/desktop-google-auth.html?callback=kestrova%3A%2F%2Fauth%2Fgoogle&state=abc-123",
  );
  assert.deepEqual([...new URL(url).searchParams.keys()], ["callback", "state"]);
  assert.equal(
    buildDesktopGoogleAuthStartUrl("kestrova.app", "a b&c=d"),
    "https://kestrova.app/desktop-google-auth.html?callback=kestrova%3A%2F%2Fauth%2Fgoogle&state=a+b%26c%3Dd",
  );
  assert.throws(() => buildDesktopGoogleAuthStartUrl("  ", "s"), {
    message: "No hay dominio Firebase Auth configurado para desktop.",
  });
  assert.throws(() => buildDesktopGoogleAuthStartUrl(undefined, "s"), {
    message: "No hay dominio Firebase Auth configurado para desktop.",
  });
  assert.throws(() => buildDesktopGoogleAuthStartUrl("kestrova.app", " "), {
    message: "No se pudo generar el estado del login Google desktop.",
  });
});

test("the wait skips other attempts and garbage, and answers the record of its own state", async () => {
  const shell = shellWithQueue([
    "kestrova://auth/google?status=ok&state=otro&id_token=x",
    "   ",
    "no es una url",
    "https://auth/google?state=s1",
    "kestrova://AUTH/google?state=s1",
    "kestrova://auth/google/?state=s1",
    "kestrova://auth/goo?state=s1",
    "kestrova://auth/google?status=%20OK%20&state=%20s1%20&id_token=%20tok-id%20" +
      "&access_token=tok-acc&email=%20Duenio%40Kiosco.COM%20&code=&message=",
  ]);
  const started = Date.now();
  const record = await waitForDesktopGoogleAuthCallback({ state: " s1 ", timeoutMs: 10000 });
  assert.deepEqual(record, {
    ok: true,
    status: "ok",
    state: "s1",
    idToken: "tok-id",
    accessToken: "tok-acc",
    email: "duenio@kiosco.com",
    code: "",
    error: "No se pudo completar el login Google.",
  });
  // Eight polls, a 400 ms pause after each of the first seven.
  assert.equal(shell.calls.length, 8);
  assert.ok(Date.now() - started >= 7 * 400 - 50);
  for (const call of shell.calls) {
    assert.deepEqual(call, { command: "desktop_consume_google_auth_callback", payload: {} });
  }
});

test("a callback of this attempt is answered whatever its status", async () => {
  shellWithQueue([
    "kestrova://auth/google?status=error&state=s2&code=auth%2Fuser-disabled&message=La+cuenta+Google+esta+deshabilitada.",
  ]);
  const record = await waitForDesktopGoogleAuthCallback({ state: "s2" });
  assert.equal(record.ok, true);
  assert.equal(record.status, "error");
  assert.equal(record.code, "auth/user-disabled");
  assert.equal(record.error, "La cuenta Google esta deshabilitada.");
  assert.equal(record.idToken, "");
});

test("without a state, the wait fails before calling the shell", async () => {
  const shell = shellWithQueue([]);
  for (const state of ["", "   ", undefined, null]) {
    await assert.rejects(waitForDesktopGoogleAuthCallback({ state }), {
      message: "No hay estado pendiente para el login Google desktop.",
    });
  }
  await assert.rejects(waitForDesktopGoogleAuthCallback(), {
    message: "No hay estado pendiente para el login Google desktop.",
  });
  assert.equal(shell.calls.length, 0);
});

test("a time-out under one second still waits one second, polling every 400 ms", async () => {
  for (const timeoutMs of [500, null]) {
    const shell = shellWithQueue([]);
    const started = Date.now();
    await assert.rejects(waitForDesktopGoogleAuthCallback({ state: "s3", timeoutMs }), {
      message: "Se agoto el tiempo de espera para el login Google desktop.",
    });
    const elapsed = Date.now() - started;
    // The floor is the behaviour; how much later a busy machine ends the wait is not.
    assert.ok(elapsed >= 1000, `waited ${elapsed} ms`);
    assert.equal(shell.calls.length, 3); // at 0, 400 and 800 ms
    removeFakeShell();
  }
});

test("a failing shell call ends the wait at once with the shell's message", async () => {
  installFakeShell({ desktop_consume_google_auth_callback: { reject: "Fallo del shell." } });
  const started = Date.now();
  await assert.rejects(waitForDesktopGoogleAuthCallback({ state: "s4" }), (reason) => reason === "Fallo del shell.");
  assert.ok(Date.now() - started < 300);

  removeFakeShell();
  await assert.rejects(waitForDesktopGoogleAuthCallback({ state: "s4" }), {
    message: "La interfaz de Kestrova Desktop no esta disponible en esta ventana.",
  });
});
