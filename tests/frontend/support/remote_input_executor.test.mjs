// Remote input from a support agent must act on the panel's own controls and never on the
// assistance overlays (the user's consent), links that leave the page, file inputs or controls
// that call the shell.
import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";

import { installDom } from "../helpers/dom.mjs";
import { createRemoteInputExecutor } from "../../../frontend/js/support/remote-input-executor.js";
import { parseRemoteMessage, normalizedToViewport } from "../../../frontend/js/support/remote-control-protocol.js";

const SESSION = "session-1";
const PAGE = `<!doctype html><html><body>
  <input id="search" type="text" value="">
  <button id="sell" type="button">Vender</button>
  <a id="leave" href="https://example.invalid/x">Salir</a>
  <a id="inside" href="#stock">Stock</a>
  <input id="file" type="file">
  <button id="backup" type="button" data-shell-action="save">Exportar backup</button>
  <label id="file-label" for="file">Elegir archivo</label>
  <input id="readonly" type="text" value="fijo" readonly>
  <div id="assistance-invitation-toast" data-assistance-overlay>
    <button id="mic" type="button" aria-label="Activar o desactivar micrófono">mic</button>
    <button id="accept" type="button">Aceptar</button>
  </div>
  <div id="support-action-confirm" data-assistance-overlay role="dialog">
    <button id="confirm-ok" type="button">Aceptar</button>
    <input id="confirm-field" type="text">
  </div>
</body></html>`;

let page;
let sequence;
let clicks;

function fakeChannel() {
  const listeners = new Map();
  return {
    readyState: "open",
    sent: [],
    send(text) {
      this.sent.push(JSON.parse(text));
    },
    addEventListener(type, listener) {
      listeners.set(type, [...(listeners.get(type) ?? []), listener]);
    },
    removeEventListener(type, listener) {
      listeners.set(type, (listeners.get(type) ?? []).filter((own) => own !== listener));
    },
    deliver(message) {
      sequence += 1;
      const data = JSON.stringify({ sessionId: SESSION, timestamp: Date.now(), sequence, ...message });
      for (const listener of listeners.get("message") ?? []) listener({ data });
    },
  };
}

async function start() {
  const channel = fakeChannel();
  const executor = createRemoteInputExecutor({ channel, sessionId: SESSION, requestConsent: () => true });
  channel.deliver({ type: "control-state", mouseEnabled: true, keyboardEnabled: true });
  await settle();
  return { channel, executor };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// jsdom lays nothing out: "the element at the point" is whichever element a test points at.
function pointAt(id) {
  page.document.elementFromPoint = () => page.document.getElementById(id);
}

beforeEach(() => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PAGE });
  sequence = 0;
  clicks = [];
  page.document.addEventListener("click", (event) => {
    clicks.push(event.target.id);
    event.preventDefault();  // jsdom would otherwise try to navigate
  }, true);
});

afterEach(() => page.uninstall());

test("remote Tab never lands on the assistance overlays and Enter never presses them", async () => {
  const { channel } = await start();
  const focused = [];
  for (let round = 0; round < 12; round += 1) {
    channel.deliver({ type: "key-down", key: "Tab", code: "Tab" });
    focused.push(page.document.activeElement.id);
    channel.deliver({ type: "key-down", key: "Enter", code: "Enter" });
  }
  for (const id of ["mic", "accept", "confirm-ok", "confirm-field"]) {
    assert.ok(!focused.includes(id), `Tab reached ${id}: ${focused}`);
  }
  assert.ok(focused.includes("sell") && focused.includes("search"));
  assert.ok(!clicks.some((id) => ["mic", "accept", "confirm-ok"].includes(id)), `clicks: ${clicks}`);
  assert.ok(clicks.includes("sell"), "Enter on a panel button presses it");
});

test("keys and text aimed at an overlay that already has the focus do nothing there", async () => {
  const { channel } = await start();
  page.document.getElementById("confirm-field").focus();
  page.document.getElementById("mic").focus();
  for (const key of ["Enter", " "]) channel.deliver({ type: "key-down", key, code: key });
  page.document.getElementById("confirm-field").focus();
  channel.deliver({ type: "insert-text", text: "hola" });
  assert.deepEqual(clicks, []);
  assert.equal(page.document.getElementById("confirm-field").value, "");
});

const REFUSED_CLICKS = [
  ["a link that leaves the page", "leave"],
  ["a file input", "file"],
  ["a label of a file input", "file-label"],
  ["a button marked as calling the shell", "backup"],
  ["the consent button", "accept"],
  ["the microphone button", "mic"],
];

for (const [name, id] of REFUSED_CLICKS) {
  test(`a remote click on ${name} does nothing`, async () => {
    const { channel } = await start();
    pointAt(id);
    channel.deliver({ type: "pointer-click", x: 0.5, y: 0.5 });
    channel.deliver({ type: "pointer-down", x: 0.5, y: 0.5, sequence: 100 });
    channel.deliver({ type: "pointer-up", x: 0.5, y: 0.5, sequence: 101 });
    page.document.getElementById(id).focus();
    channel.deliver({ type: "key-down", key: "Enter", code: "Enter" });
    channel.deliver({ type: "key-down", key: " ", code: "Space" });
    assert.deepEqual(clicks, []);
  });
}

test("a remote click on a panel button and on a link inside the page acts", async () => {
  const { channel } = await start();
  pointAt("sell");
  channel.deliver({ type: "pointer-click", x: 0.5, y: 0.5 });
  pointAt("inside");
  channel.deliver({ type: "pointer-click", x: 0.5, y: 0.5 });
  assert.deepEqual(clicks, ["sell", "inside"]);
});

test("text typed remotely reaches a panel input as text, and nothing without control", async () => {
  const { channel } = await start();
  const search = page.document.getElementById("search");
  const inputs = [];
  search.addEventListener("input", (event) => inputs.push(event.inputType));
  pointAt("search");
  channel.deliver({ type: "pointer-click", x: 0.2, y: 0.2 });
  channel.deliver({ type: "insert-text", text: "<b>yerba</b>" });
  channel.deliver({ type: "delete-backward" });
  channel.deliver({ type: "paste-text", text: " 1kg" });
  assert.equal(search.value, "<b>yerba</b 1kg");
  assert.equal(page.document.querySelectorAll("b").length, 0);
  assert.deepEqual(inputs, ["insertText", "deleteContentBackward", "insertFromPaste"]);
  channel.deliver({ type: "control-state", mouseEnabled: false, keyboardEnabled: false });
  channel.deliver({ type: "insert-text", text: "x" });
  assert.equal(search.value, "<b>yerba</b 1kg");
  assert.deepEqual(channel.sent.at(-1), { ...channel.sent.at(-1), type: "control-state", mouseEnabled: false, keyboardEnabled: false, acknowledged: true });
});

test("read-only fields and a cancelled beforeinput keep their text", async () => {
  const { channel } = await start();
  const readonly = page.document.getElementById("readonly");
  readonly.focus();
  channel.deliver({ type: "insert-text", text: "x" });
  assert.equal(readonly.value, "fijo");
  const search = page.document.getElementById("search");
  search.addEventListener("beforeinput", (event) => event.preventDefault());
  pointAt("search");
  channel.deliver({ type: "pointer-click", x: 0.2, y: 0.2 });
  channel.deliver({ type: "insert-text", text: "x" });
  assert.equal(search.value, "");
});

const CONSENT_ANSWERS = [
  ["no consent question at all", undefined],
  ["the user refusing", () => false],
  ["a consent question that fails", () => Promise.reject(new Error("cerrado"))],
];

for (const [name, requestConsent] of CONSENT_ANSWERS) {
  test(`control stays off after ${name}`, async () => {
    const channel = fakeChannel();
    const executor = createRemoteInputExecutor({ channel, sessionId: SESSION, requestConsent });
    channel.deliver({ type: "control-state", mouseEnabled: true, keyboardEnabled: true });
    await settle();
    pointAt("sell");
    channel.deliver({ type: "pointer-click", x: 0.5, y: 0.5 });
    assert.deepEqual(executor.getState(), { mouseEnabled: false, keyboardEnabled: false });
    assert.deepEqual(clicks, []);
  });
}

test("pointer input while mouse control is off and stale moves change nothing", async () => {
  const channel = fakeChannel();
  const asked = [];
  createRemoteInputExecutor({ channel, sessionId: SESSION, requestConsent: (wanted) => asked.push(wanted) > 0 });
  pointAt("sell");
  channel.deliver({ type: "pointer-click", x: 0.5, y: 0.5 });
  assert.deepEqual(clicks, []);
  channel.deliver({ type: "control-state", mouseEnabled: true, keyboardEnabled: "yes" });
  await settle();
  assert.deepEqual(asked, [{ mouseEnabled: true, keyboardEnabled: false }]);
  const moves = [];
  page.document.getElementById("sell").addEventListener("mousemove", () => moves.push(1));
  channel.deliver({ type: "pointer-click", x: 0.5, y: 0.5, sequence: 7 });
  channel.deliver({ type: "pointer-move", x: 0.5, y: 0.5, sequence: 5 });
  assert.deepEqual(moves, []);
  assert.deepEqual(clicks, ["sell"]);
  channel.deliver({ type: "insert-text", text: "x" });
  assert.equal(page.document.getElementById("search").value, "");
});

test("stop() and destroy() end control and take the cursor away", async () => {
  const { channel, executor } = await start();
  assert.ok(page.document.getElementById("remote-assistance-cursor"));
  executor.stop();
  assert.deepEqual(executor.getState(), { mouseEnabled: false, keyboardEnabled: false });
  executor.destroy();
  assert.equal(page.document.getElementById("remote-assistance-cursor"), null);
  channel.deliver({ type: "control-state", mouseEnabled: true, keyboardEnabled: true });
  assert.deepEqual(executor.getState(), { mouseEnabled: false, keyboardEnabled: false });
});

const INVALID_MESSAGES = [
  ["another session", { type: "ping", sessionId: "other" }],
  ["x outside 0..1", { type: "pointer-move", x: 1.5, y: 0.2 }],
  ["a text of 4097 characters", { type: "insert-text", text: "a".repeat(4097) }],
  ["an unknown type", { type: "shell-open" }],
  ["a sequence that is not an integer", { type: "ping", sequence: 1.5 }],
];

for (const [name, fields] of INVALID_MESSAGES) {
  test(`a message with ${name} is dropped`, () => {
    assert.equal(parseRemoteMessage(JSON.stringify({ sessionId: SESSION, timestamp: 1, sequence: 1, ...fields }), SESSION), null);
  });
}

test("fractions become page coordinates inside the viewport", () => {
  assert.deepEqual(normalizedToViewport(1, 0.5, { innerWidth: 1000, innerHeight: 800 }), { x: 999, y: 400 });
});

test("every panel control that calls the shell carries the mark the executor checks", async () => {
  const { readFile } = await import("node:fs/promises");
  const html = await readFile(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
  const panel = new page.window.DOMParser().parseFromString(html, "text/html");
  const shellControls = [
    "stock-print-pdf-btn", "metrics-export-pdf-btn", "fiado-client-detail-export-btn", "barcode-download-pdf",
    "cash-closure-detail-export-pdf-btn", "cash-sale-detail-export-pdf-btn", "offline-backup-pick-dir-btn",
    "offline-backup-export-btn", "offline-backup-restore-btn", "offline-backup-open-dir-btn",
    "offline-backup-export-confirm-btn", "offline-backup-restore-confirm-btn", "desktop-updates-install-btn",
    "desktop-update-install-now-btn", "pdf-result-open-folder-btn", "pdf-result-open-file-btn",
    "admin-catalog-import-btn", "printer-pdf-directories-list", "printer-test-ticket-btn", "desktop-updates-check-btn",
    "desktop-updates-details-btn", "cash-sale-detail-print-ticket-btn",
  ];
  const unmarked = shellControls.filter((id) => !panel.getElementById(id)?.closest("[data-shell-action]"));
  assert.deepEqual(unmarked, []);
});

test("a marked control gets no remote pointer, mouse, double-click, wheel, key or focus in any form", async () => {
  const { channel } = await start();
  const backup = page.document.getElementById("backup");
  const seen = [];
  const kinds = ["pointerover", "pointerenter", "pointermove", "pointerdown", "pointerup", "mouseover", "mouseenter", "mousemove", "mousedown", "mouseup", "dblclick", "wheel", "click", "keydown", "keyup", "focus", "beforeinput", "input"];
  for (const kind of kinds) backup.addEventListener(kind, () => seen.push(kind));
  pointAt("backup");
  for (const type of ["pointer-move", "pointer-down", "pointer-up", "pointer-click", "pointer-double-click", "wheel", "focus-request"]) {
    channel.deliver({ type, x: 0.5, y: 0.5, button: 0, deltaX: 0, deltaY: 10 });
  }
  assert.notEqual(page.document.activeElement, backup);
  // Keys sent while the person here has focused it stop there; Tab never lands on it.
  backup.focus();
  for (const key of ["Enter", " "]) {
    channel.deliver({ type: "key-down", key, code: key === " " ? "Space" : key });
    channel.deliver({ type: "key-up", key, code: key === " " ? "Space" : key });
  }
  assert.equal(page.document.activeElement, backup, "a remote Tab does not even move away from it");
  backup.blur();
  for (let round = 0; round < 8; round += 1) {
    channel.deliver({ type: "key-down", key: "Tab", code: "Tab" });
    assert.notEqual(page.document.activeElement, backup);
  }
  const focusSeen = seen.filter((kind) => kind !== "focus");
  assert.deepEqual(focusSeen, []);
  assert.deepEqual(clicks, []);
  // An unmarked button still answers the same input.
  pointAt("sell");
  channel.deliver({ type: "pointer-click", x: 0.5, y: 0.5 });
  assert.deepEqual(clicks, ["sell"]);
});
