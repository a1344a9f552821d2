// Remote input on the panel's kinds of fields in real Chromium: the executor listens on a real
// data channel whose other end, in the same page, plays support. What the engine itself does to
// these fields (an e-mail field has no selection, a number field empties a value it cannot hold)
// only shows here.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";

const FIELDS = `
  <input id="email" type="email">
  <input id="pin" type="password" inputmode="numeric" minlength="4" maxlength="10">
  <input id="short-email" type="email" maxlength="6">
  <textarea id="note" maxlength="4"></textarea>
  <input id="amount" type="number" value="12">
  <input id="name" type="text" maxlength="5" value="abcde">
  <select id="kind"><option>Almacen</option><option>Kiosco</option><option>Libreria</option></select>`;

let harness;
let page;
before(async () => {
  harness = await startBrowserHarness();
  page = await harness.openPage("/__test__/blank.html");
  await page.evaluate(async (html) => {
    document.body.innerHTML = html;
    const { createRemoteInputExecutor } = await import("/js/support/remote-input-executor.js");
    const panelSide = new RTCPeerConnection();
    const supportSide = new RTCPeerConnection();
    panelSide.addEventListener("icecandidate", (event) => event.candidate && supportSide.addIceCandidate(event.candidate));
    supportSide.addEventListener("icecandidate", (event) => event.candidate && panelSide.addIceCandidate(event.candidate));
    const channel = panelSide.createDataChannel("kestrova-remote-control", { ordered: true });
    const received = [];
    const supportChannel = new Promise((resolve) => {
      supportSide.addEventListener("datachannel", ({ channel: own }) => {
        own.addEventListener("message", (message) => received.push(JSON.parse(message.data)));
        if (own.readyState === "open") resolve(own);
        else own.addEventListener("open", () => resolve(own));
      });
    });
    const executor = createRemoteInputExecutor({ channel, sessionId: "s1", requestConsent: () => true });
    const offer = await panelSide.createOffer();
    await panelSide.setLocalDescription(offer);
    await supportSide.setRemoteDescription(offer);
    const answer = await supportSide.createAnswer();
    await supportSide.setLocalDescription(answer);
    await panelSide.setRemoteDescription(answer);
    const support = await supportChannel;
    let sequence = 0;
    const send = (message) => {
      sequence += 1;
      support.send(JSON.stringify({ sessionId: "s1", timestamp: Date.now(), sequence, ...message }));
    };
    // The channel is ordered: once the answer to a ping is back, everything sent before it has
    // been handled.
    const flush = () =>
      new Promise((resolve) => {
        const pongs = received.filter((message) => message.type === "pong").length;
        send({ type: "ping" });
        const check = () => (received.filter((message) => message.type === "pong").length > pongs ? resolve() : setTimeout(check, 10));
        check();
      });
    const pointAt = (id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return { x: (box.left + box.width / 2) / innerWidth, y: (box.top + box.height / 2) / innerHeight };
    };
    window.remote = { send, flush, pointAt, executor, received };
  }, FIELDS);
  await giveControl();
}, { timeout: 60000 });
after(() => harness?.close());

async function giveControl() {
  await page.evaluate(async () => {
    window.remote.send({ type: "control-state", mouseEnabled: true, keyboardEnabled: true });
    await window.remote.flush();
    while (!window.remote.executor.getState().mouseEnabled) await new Promise((resolve) => setTimeout(resolve, 10));
  });
}

// Support clicks the field, then sends its messages.
async function typeInto(id, messages) {
  await page.evaluate(
    async ([target, list]) => {
      window.remote.send({ type: "pointer-click", ...window.remote.pointAt(target) });
      for (const message of list) window.remote.send(message);
      await window.remote.flush();
    },
    [id, messages],
  );
  return page.inputValue(`#${id}`);
}

const text = (value) => ({ type: "insert-text", text: value });
const REMOTE_TEXT = [
  ["an e-mail field takes the text and loses its last character", "email", [text("ana@"), { type: "paste-text", text: "kiosco.com" }, { type: "delete-backward" }], "ana@kiosco.co"],
  ["a PIN field keeps its 10 digits however many arrive", "pin", [text("0123456789".repeat(400)), text("5")], "0123456789"],
  ["an e-mail field keeps its maxlength", "short-email", [text("ana@kiosco.com")], "ana@ki"],
  ["a cut at the limit never splits a character", "note", [text("ab😀😀")], "ab😀"],
  ["a number field keeps its value when the text is no number", "amount", [text("a"), text("3")], "123"],
  ["selected text makes room within the limit", "name", [{ type: "key-down", key: "a", code: "KeyA", ctrlKey: true }, text("xyz123")], "xyz12"],
];

test("remote text reaches every kind of field and keeps each field's limits", async () => {
  for (const [name, id, messages, expected] of REMOTE_TEXT) {
    assert.equal(await typeInto(id, messages), expected, name);
  }
  assert.deepEqual(harness.consoleErrors(page), []);
});

const MOUSE_ENDS = [
  ["the user stops remote control", "stop"],
  ["support switches the mouse off", "mouse-off"],
];

test("the remote select list closes when the remote mouse stops", async () => {
  for (const [name, ending] of MOUSE_ENDS) {
    await giveControl();
    await page.evaluate(async () => {
      window.remote.send({ type: "pointer-click", ...window.remote.pointAt("kind") });
      await window.remote.flush();
    });
    assert.equal(await page.isVisible("#remote-assistance-select-menu"), true, name);
    await page.evaluate(async (how) => {
      if (how === "stop") window.remote.executor.stop();
      else window.remote.send({ type: "control-state", mouseEnabled: false, keyboardEnabled: true });
      await window.remote.flush();
    }, ending);
    assert.equal(await page.locator("#remote-assistance-select-menu").count(), 0, name);
  }
});
