// Remote assistance in real Chromium with two pages against the FAKE back end: a support console
// of our own invites the signed-in employee, the panel accepts and shares a fake screen over a
// real peer connection on 127.0.0.1, support sees the stream and asks for control, the user
// consents on the panel, a remote click and typed text act on the panel, remote input never
// reaches the assistance controls, and the stop button ends control. The consent question takes
// no answer from keys already on their way, such as a barcode reader's code and Enter, nor from a
// reader's run while it shows (its code reaches the sale) or clicks every 100 ms.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { FAKE_CLOUD_SCENARIO_KEY, FAKE_CLOUD_SIGNED_IN_KEY, fakeCloudSessionScript, setFakeCloudScenario } from "./support/fake_cloud_session.mjs";

const SCENARIO = {
  users: [{ uid: "e1", email: "ana@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleado" } }],
  documents: {
    "empleados/e1": { kioscoId: "t1", estado: "activo", displayName: "Ana", emailVerified: true, puedeVerStock: true },
    "tenants/t1": { businessTypeId: "kiosco" },
  },
  shareWrites: true,
};
// No public host: a STUN address nobody answers on, so the pages meet through host candidates.
const ICE_SERVERS = [{ urls: "stun:127.0.0.1:9" }];
const WAIT = { timeout: 30000 };

let harness;
before(async () => {
  harness = await startBrowserHarness({
    fakeCloud: true,
    extraArgs: ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", "--auto-select-desktop-capture-source=Entire screen", "--auto-accept-this-tab-capture"],
  });
  await harness.context.addInitScript(fakeCloudSessionScript());
  await harness.context.addInitScript(`window.KESTROVA_WEBRTC_ICE_SERVERS = ${JSON.stringify(ICE_SERVERS)};`);
});
after(() => harness?.close());

// Waits until an asynchronous check in the page answers true (waitForFunction takes a promise
// for a true answer); the bound only catches a hang.
async function until(page, check, arg) {
  const deadline = Date.now() + WAIT.timeout;
  while (!(await page.evaluate(check, arg))) {
    if (Date.now() > deadline) throw new Error(`no llego a cumplirse: ${check}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Whether the element hit at the centre of the element matching `css` lies inside it: what is
// drawn on top there and what a real click would reach.
function onTopAtItsCentre(css) {
  const element = document.querySelector(css);
  if (!element) return false;
  const box = element.getBoundingClientRect();
  return Boolean(box.width && element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)));
}

// The point of an element of the panel as fractions of the viewport, as support sends it.
async function fractionOf(page, selector) {
  return page.evaluate((css) => {
    const box = document.querySelector(css).getBoundingClientRect();
    return { x: (box.left + box.width / 2) / window.innerWidth, y: (box.top + box.height / 2) / window.innerHeight };
  }, selector);
}

// The panel of the signed-in employee, with the fake back end started afresh.
async function openSignedInPanel() {
  const panel = await harness.openPage("/__test__/blank.html");
  await panel.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, SCENARIO]);
  await panel.evaluate(([key]) => {
    localStorage.removeItem(`${key}.shared`);
  }, [FAKE_CLOUD_SCENARIO_KEY]);
  await panel.evaluate(([key, uid]) => localStorage.setItem(key, JSON.stringify(uid)), [FAKE_CLOUD_SIGNED_IN_KEY, "e1"]);
  await panel.goto(harness.url("/panel.html"));
  await panel.waitForFunction(() => document.documentElement.dataset.kestrovaSessionReady === "true", null, WAIT);
  return panel;
}

test("support invites, the user shares and consents, remote input acts on the panel only, stop ends control", async () => {
  const panel = await openSignedInPanel();

  const console = await harness.openPage("/__test__/support_console.html");
  await console.waitForFunction(() => Boolean(window.supportConsole), null, WAIT);
  // Of the pending invitations the newest one that has not expired is shown: an older one and
  // a newer but expired one are not.
  await console.evaluate(async () => {
    await window.supportConsole.invite("e1", "inv-old", { ageMs: 60000, requestType: "atlas_delta" });
    await window.supportConsole.invite("e1", "inv-expired", { expiresInMs: -1000, requestType: "local_diagnostics" });
    await window.supportConsole.invite("e1", "inv1", { ageMs: 1000 });
  });

  // The invitation shows on the panel, above everything, and the user accepts.
  await panel.waitForSelector("#assistance-invitation-toast:not(.hidden)", WAIT);
  assert.equal(await panel.textContent("#assistance-invitation-toast .assistance-toast-message"), "Soporte quiere iniciar una asistencia y compartir esta pantalla.");
  const above = await panel.evaluate(() => {
    const own = (element) => Number.parseInt(getComputedStyle(element).zIndex, 10);
    const toast = own(document.getElementById("assistance-invitation-toast"));
    const others = [...document.querySelectorAll("body *")].filter((element) => !element.closest("[data-assistance-overlay]")).map(own).filter(Number.isFinite);
    return { toast, highest: Math.max(0, ...others) };
  });
  assert.ok(above.toast > above.highest, JSON.stringify(above));

  // What the browser puts in its top layer covers any z-index: the owner PIN dialog opens
  // modally (making the rest of the page inert) and a page popover then covers the whole
  // window. The invitation panel still sits on top of both and takes a real click.
  await panel.evaluate(async () => (await import("/js/staff/panel_employees.js")).openEmployerPinDialog("create"));
  await panel.evaluate(() => {
    const cover = document.createElement("div");
    cover.id = "test-cover-popover";
    cover.setAttribute("popover", "manual");
    cover.style.cssText = "inset: 0; width: 100vw; height: 100vh; max-width: none; max-height: none; margin: 0";
    document.body.append(cover);
    cover.showPopover();
  });
  assert.equal(await panel.evaluate(() => document.getElementById("employer-pin-dialog").matches(":modal")), true);
  await panel.waitForFunction(onTopAtItsCentre, "#assistance-invitation-toast", WAIT);
  await panel.evaluate(() => document.getElementById("test-cover-popover").hidePopover());
  await panel.click("[aria-label='Aceptar asistencia']");
  await panel.waitForFunction(() => document.getElementById("assistance-status").textContent === "Esperando que un administrador acepte…", null, WAIT);

  await console.evaluate(() => window.supportConsole.answer());
  await console.waitForFunction(() => window.supportConsole.channelOpen() && window.supportConsole.screenWidth() > 0, null, WAIT);
  await panel.waitForFunction(() => document.getElementById("assistance-status").textContent === "Conectado con soporte", null, WAIT);

  // Support asks for control: nothing acts until the user says yes on this computer.
  await console.evaluate(() => window.supportConsole.send({ type: "control-state", mouseEnabled: true, keyboardEnabled: true }));
  await panel.waitForSelector("#support-action-confirm", WAIT);
  // The consent question opens while the PIN dialog is still open: it is on top too.
  await panel.waitForFunction(onTopAtItsCentre, "#support-action-confirm button:last-child", WAIT);
  assert.equal(await panel.evaluate(() => document.getElementById("employer-pin-dialog").open), true);
  const scan = await fractionOf(panel, "#sale-scan-input");
  await console.evaluate((point) => window.supportConsole.send({ type: "pointer-click", ...point }), scan);
  await console.evaluate(() => window.supportConsole.send({ type: "insert-text", text: "antes" }));
  // Nor can support press the consent for the user.
  const accept = await fractionOf(panel, "#support-action-confirm button:last-child");
  await console.evaluate((point) => window.supportConsole.send({ type: "pointer-click", ...point }), accept);
  await console.evaluate(() => window.supportConsole.send({ type: "ping" }));
  await console.waitForFunction(() => window.supportConsole.received().some((message) => message.type === "pong"), null, WAIT);
  assert.ok(await panel.isVisible("#support-action-confirm"));
  assert.equal(await panel.inputValue("#sale-scan-input"), "");
  await panel.click("#support-action-confirm >> text=Aceptar");
  // The PIN dialog closes: the invitation panel is back on the page itself, still on top.
  await panel.click("#employer-pin-cancel-btn");
  await panel.waitForFunction(() => !document.getElementById("employer-pin-dialog").open, null, WAIT);
  assert.equal(await panel.evaluate(() => document.getElementById("assistance-invitation-toast").parentElement === document.body), true);
  await panel.waitForFunction(onTopAtItsCentre, "#assistance-invitation-toast", WAIT);
  await console.waitForFunction(() => window.supportConsole.received().some((message) => message.type === "control-state" && message.mouseEnabled && message.keyboardEnabled), null, WAIT);
  assert.ok(await panel.isVisible("#assistance-invitation-toast >> text=Detener control remoto"));

  // A remote click and typed text act on the panel, as text.
  await console.evaluate((point) => window.supportConsole.send({ type: "pointer-click", ...point }), scan);
  await console.evaluate(() => window.supportConsole.send({ type: "insert-text", text: "<b>yerba</b>" }));
  await panel.waitForFunction(() => document.getElementById("sale-scan-input").value === "<b>yerba</b>", null, WAIT);

  // Remote Tab and Enter, and a remote click on the microphone button, never reach the
  // assistance controls: the microphone stays muted.
  const microphone = await fractionOf(panel, "[aria-label='Activar o desactivar micrófono']");
  await console.evaluate((point) => window.supportConsole.send({ type: "pointer-click", ...point }), microphone);
  await console.evaluate(() => {
    for (let round = 0; round < 40; round += 1) {
      window.supportConsole.send({ type: "key-down", key: "Tab", code: "Tab" });
    }
  });
  const focusedInOverlay = await panel.evaluate(() => Boolean(document.activeElement?.closest("[data-assistance-overlay]")));
  assert.equal(focusedInOverlay, false);
  assert.equal(await panel.evaluate(() => document.querySelector("[aria-label='Activar o desactivar micrófono']").classList.contains("is-active")), true);

  // The user stops control from the floating panel; support is told and its input is ignored,
  // even aimed at the field it had chosen.
  await console.evaluate((point) => window.supportConsole.send({ type: "pointer-click", ...point }), scan);
  await panel.click("#assistance-invitation-toast >> text=Detener control remoto");
  await console.waitForFunction(() => {
    const states = window.supportConsole.received().filter((message) => message.type === "control-state");
    return states.length > 0 && !states.at(-1).mouseEnabled && !states.at(-1).keyboardEnabled;
  }, null, WAIT);
  await panel.focus("#sale-scan-input");
  const before = await panel.inputValue("#sale-scan-input");
  await console.evaluate(() => window.supportConsole.send({ type: "insert-text", text: " mas" }));
  await console.evaluate(() => window.supportConsole.send({ type: "ping" }));
  await console.waitForFunction(() => window.supportConsole.received().filter((message) => message.type === "pong").length >= 2, null, WAIT);
  assert.equal(await panel.inputValue("#sale-scan-input"), before);
  assert.equal(await panel.isVisible("#assistance-invitation-toast >> text=Detener control remoto"), false);

  // Ending from the floating panel marks the session ended for support.
  await panel.click("[aria-label='Finalizar asistencia']");
  await until(console, async () => (await window.supportConsole.sessionStatus()) === "ended");
  assert.equal(await panel.textContent("#assistance-status"), "Asistencia finalizada.");

  // A browser that cannot share the screen says so, writes no session and never asks the user
  // to choose a window it could not send: one without peer connections, and one whose capture
  // call finds nothing to capture with (the Linux program without the desktop's screen-sharing
  // service answers OverconstrainedError).
  // (The older invitation of the start is withdrawn first, so none is left pending after these.)
  await console.evaluate(() => window.supportConsole.invite("e1", "inv-old", { ageMs: 60000, requestType: "atlas_delta", status: "expired" }));
  const unable = [
    { id: "inv-no-peer", peerConnection: false, captureError: null, asked: 0 },
    { id: "inv-no-source", peerConnection: true, captureError: "OverconstrainedError", asked: 1 },
  ];
  for (const { id, peerConnection, captureError, asked } of unable) {
    await panel.evaluate(([keepPeer, errorName]) => {
      window.__real = { peer: window.RTCPeerConnection, capture: navigator.mediaDevices.getDisplayMedia };
      window.__captureAsks = 0;
      if (!keepPeer) window.RTCPeerConnection = undefined;
      navigator.mediaDevices.getDisplayMedia = (...args) => {
        window.__captureAsks += 1;
        return errorName ? Promise.reject(new DOMException("sin origen de captura", errorName)) : window.__real.capture.apply(navigator.mediaDevices, args);
      };
    }, [peerConnection, captureError]);
    await console.evaluate((invitation) => window.supportConsole.invite("e1", invitation), id);
    await panel.waitForSelector("#assistance-invitation-toast:not(.hidden) [aria-label='Aceptar asistencia']", WAIT);
    await panel.click("[aria-label='Aceptar asistencia']");
    await panel.waitForFunction(() => document.getElementById("assistance-error").textContent === "Tu navegador no permite compartir pantalla.", null, WAIT);
    assert.equal(await panel.textContent("#assistance-status"), "Sin asistencia activa", id);
    assert.equal(await panel.evaluate(() => window.__captureAsks), asked, id);
    assert.equal(await console.evaluate((invitation) => window.supportConsole.sessionStatusOf(invitation), id), null, id);
    await panel.click("[aria-label='Rechazar asistencia']");
    await panel.waitForSelector("#assistance-invitation-toast", { state: "hidden", ...WAIT });
    await panel.evaluate(() => {
      window.RTCPeerConnection = window.__real.peer;
      navigator.mediaDevices.getDisplayMedia = window.__real.capture;
      document.getElementById("assistance-error").textContent = "";
    });
  }

  // A second invitation, accepted, then the user leaves the page: the session is marked ended.
  await console.evaluate(() => window.supportConsole.invite("e1", "inv2"));
  await panel.waitForSelector("#assistance-invitation-toast:not(.hidden) [aria-label='Aceptar asistencia']", WAIT);
  await panel.click("[aria-label='Aceptar asistencia']");
  await until(console, async () => (await window.supportConsole.sessionStatusOf("inv2"))?.status === "waiting");
  await panel.goto(harness.url("/__test__/blank.html"));
  await until(console, async () => (await window.supportConsole.sessionStatusOf("inv2"))?.status === "ended");
  assert.equal((await console.evaluate(() => window.supportConsole.sessionStatusOf("inv2"))).endedBy, "client");
  assert.deepEqual(harness.externalRequests, []);
});

test("the consent question takes no answer from a scan on its way or a reader's Enter, only from a deliberate press", async () => {
  const panel = await openSignedInPanel();
  const console = await harness.openPage("/__test__/support_console.html");
  await console.waitForFunction(() => Boolean(window.supportConsole), null, WAIT);
  await console.evaluate(() => window.supportConsole.invite("e1", "inv-scan"));
  await panel.waitForSelector("#assistance-invitation-toast:not(.hidden) [aria-label='Aceptar asistencia']", WAIT);
  await panel.click("[aria-label='Aceptar asistencia']");
  await panel.waitForFunction(() => document.getElementById("assistance-status").textContent === "Esperando que un administrador acepte…", null, WAIT);
  await console.evaluate(() => window.supportConsole.answer("inv-scan"));
  await console.waitForFunction(() => window.supportConsole.channelOpen(), null, WAIT);
  const controlGranted = () => console.evaluate(() => window.supportConsole.received().some((message) => message.type === "control-state" && (message.mouseEnabled || message.keyboardEnabled)));

  // The cashier is scanning into the sale field when support's request arrives: the rest of the
  // code and the reader's Enter come through the browser's own input just after the question
  // opens, and a click lands on "Aceptar" at that moment too.
  await panel.evaluate(() => {
    window.saleFieldKeys = [];
    document.getElementById("sale-scan-input").addEventListener("keydown", (event) => window.saleFieldKeys.push(event.key));
  });
  await panel.focus("#sale-scan-input");
  await panel.keyboard.type("77912345", { delay: 5 });
  await console.evaluate(() => window.supportConsole.send({ type: "control-state", mouseEnabled: true, keyboardEnabled: true }));
  await panel.waitForSelector("#support-action-confirm", WAIT);
  await panel.keyboard.type("6789", { delay: 5 });
  await panel.keyboard.press("Enter");
  const accept = await panel.locator("#support-action-confirm button:last-child").boundingBox({ timeout: 1000 }).catch(() => null);
  assert.ok(accept, "the question was answered by the scan");
  await panel.mouse.click(accept.x + accept.width / 2, accept.y + accept.height / 2);
  await console.evaluate(() => window.supportConsole.send({ type: "ping" }));
  await console.waitForFunction(() => window.supportConsole.received().some((message) => message.type === "pong"), null, WAIT);
  assert.ok(await panel.isVisible("#support-action-confirm"));
  assert.equal(await controlGranted(), false);
  // The scan was not cut short: all of it reached the sale field.
  assert.deepEqual((await panel.evaluate(() => window.saleFieldKeys)).slice(-5), ["6", "7", "8", "9", "Enter"]);

  // Once the question takes answers, a person may tab to "Aceptar"; a reader's burst ending in
  // Enter there still answers nothing (it goes to the sale and puts the question off again), a
  // deliberate Enter once the question takes answers again does. (The pauses pace the keys as
  // a person's; nothing here measures time.)
  const tabToAccept = async () => {
    await panel.waitForSelector("#support-action-confirm button:last-child:not([disabled])", WAIT);
    await panel.keyboard.press("Tab");
    await panel.waitForTimeout(300);
    await panel.keyboard.press("Tab");
    assert.equal(await panel.evaluate(() => document.activeElement?.textContent), "Aceptar");
  };
  await tabToAccept();
  await panel.keyboard.type("1234", { delay: 5 });
  await panel.keyboard.press("Enter");
  assert.ok(await panel.isVisible("#support-action-confirm"));
  assert.equal(await controlGranted(), false);
  assert.deepEqual((await panel.evaluate(() => window.saleFieldKeys)).slice(-4), ["2", "3", "4", "Enter"]);
  await tabToAccept();
  await panel.waitForTimeout(400);
  await panel.keyboard.press("Enter");
  await panel.waitForSelector("#support-action-confirm", { state: "detached", ...WAIT });
  await console.waitForFunction(() => window.supportConsole.received().some((message) => message.type === "control-state" && message.mouseEnabled && message.keyboardEnabled), null, WAIT);

  await panel.click("[aria-label='Finalizar asistencia']");
  await until(console, async () => (await window.supportConsole.sessionStatus()) === "ended");
});

test("no run of a reader's keys nor clicks every 100 ms answer the consent question; a person's click and a deliberate Enter do", async () => {
  const panel = await openSignedInPanel();
  const console = await harness.openPage("/__test__/support_console.html");
  await console.waitForFunction(() => Boolean(window.supportConsole), null, WAIT);
  await console.evaluate(() => window.supportConsole.invite("e1", "inv-readers"));
  await panel.waitForSelector("#assistance-invitation-toast:not(.hidden) [aria-label='Aceptar asistencia']", WAIT);
  await panel.click("[aria-label='Aceptar asistencia']");
  await console.evaluate(() => window.supportConsole.answer("inv-readers"));
  await console.waitForFunction(() => window.supportConsole.channelOpen(), null, WAIT);
  await panel.waitForFunction(() => document.getElementById("assistance-status").textContent === "Conectado con soporte", null, WAIT);

  // What the sale screen says of each code, and every time "Aceptar" took the keyboard.
  await panel.evaluate(() => {
    window.scanMessages = [];
    const line = document.getElementById("scan-feedback");
    new MutationObserver(() => line.textContent && window.scanMessages.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
    window.acceptFocused = 0;
    document.addEventListener("focusin", (event) => (event.target.closest?.("#support-action-confirm") && event.target.textContent === "Aceptar" ? (window.acceptFocused += 1) : 0), true);
  });
  const question = "#support-action-confirm";
  const accept = `${question} button:last-child`;
  let asked = 0;
  const ask = async () => {
    asked += 1;
    await console.evaluate(() => window.supportConsole.send({ type: "control-state", mouseEnabled: true, keyboardEnabled: true }));
    await panel.waitForSelector(question, WAIT);
  };
  const armed = () => panel.waitForSelector(`${question}[data-armed]`, WAIT);
  // Everything the panel had to answer has been answered once a ping sent after it comes back.
  const settled = async () => {
    const pongs = await console.evaluate(() => window.supportConsole.received().filter((message) => message.type === "pong").length);
    await console.evaluate(() => window.supportConsole.send({ type: "ping" }));
    await console.waitForFunction((before) => window.supportConsole.received().filter((message) => message.type === "pong").length > before, pongs, WAIT);
  };
  const granted = () => console.evaluate(() => window.supportConsole.received().some((message) => message.type === "control-state" && (message.mouseEnabled || message.keyboardEnabled)));
  const notFound = (code) => `Codigo ${code} no encontrado en stock.`;
  // A reader: the code in keys a few milliseconds apart, then its end key.
  const read = async (code, end) => {
    await panel.keyboard.type(code, { delay: 4 });
    await panel.keyboard.press(end);
  };

  const readers = [
    {
      name: "a reader ending in Tab, two scans and an Enter 300 ms later",
      run: async () => {
        await armed();
        await read("7790001000097", "Tab");
        await read("7790001000103", "Tab");
        await panel.waitForTimeout(300);
        await panel.keyboard.press("Enter");
      },
      codes: ["7790001000097", "7790001000103"],
    },
    {
      name: "a reader ending in Enter, and an Enter 300 ms later",
      run: async () => {
        await armed();
        await read("7790001000110", "Enter");
        await panel.waitForTimeout(300);
        await panel.keyboard.press("Enter");
      },
      codes: ["7790001000110"],
    },
    {
      name: "a code cut in two runs by the question",
      before: async () => {
        await panel.focus("#sale-scan-input");
        await panel.keyboard.type("779123", { delay: 4 });
      },
      run: async () => {
        await armed();
        await read("4567890", "Enter");
        await panel.waitForTimeout(300);
        await panel.keyboard.press("Enter");
      },
      codes: ["7791234567890"],
    },
  ];
  for (const { name, before, run, codes } of readers) {
    await panel.evaluate(() => (window.scanMessages.length = 0));
    await before?.();
    await ask();
    await run();
    await settled();
    assert.ok(await panel.isVisible(question), name);
    assert.equal(await granted(), false, name);
    assert.equal(await panel.evaluate(() => window.acceptFocused), 0, `${name}: "Aceptar" took the keyboard`);
    // The codes reached the sale whole, each read once.
    await panel.waitForFunction((count) => window.scanMessages.length >= count, codes.length, WAIT);
    assert.deepEqual(await panel.evaluate(() => window.scanMessages), codes.map(notFound), name);
    assert.equal(await panel.inputValue("#sale-scan-input"), "", name);
    // Answered no, for the next case.
    await panel.keyboard.press("Escape");
    await panel.waitForSelector(question, { state: "detached", ...WAIT });
  }

  // Clicks every 100 ms where "Aceptar" shows, from the moment the question opens, answer
  // nothing; once they stop and the question has been still, a person's click does.
  await ask();
  const box = await panel.locator(accept).boundingBox();
  const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  for (let click = 0; click < 25; click += 1) {
    await panel.mouse.click(centre.x, centre.y);
    await panel.waitForTimeout(100);
  }
  await settled();
  assert.ok(await panel.isVisible(question), "clicks every 100 ms");
  assert.equal(await granted(), false, "clicks every 100 ms");
  await armed();
  await panel.mouse.click(centre.x, centre.y);
  await panel.waitForSelector(question, { state: "detached", ...WAIT });
  await console.waitForFunction(() => window.supportConsole.received().some((message) => message.type === "control-state" && message.mouseEnabled && message.keyboardEnabled), null, WAIT);

  // Control stopped; asked again, a person tabs to "Aceptar" and presses Enter after a pause,
  // while the page is busy: the second Tab and the Enter wait in the queue and are handled one
  // right after the other, yet the pause between them, when they were pressed, makes them a
  // person's keys. (Made in the page, the events carry the time they were made.)
  await panel.click("#assistance-invitation-toast >> text=Detener control remoto");
  await console.waitForFunction(() => {
    const states = window.supportConsole.received().filter((message) => message.type === "control-state");
    return !states.at(-1).mouseEnabled && !states.at(-1).keyboardEnabled;
  }, null, WAIT);
  const grantsBefore = await console.evaluate(() => window.supportConsole.received().filter((message) => message.type === "control-state" && message.keyboardEnabled).length);
  await ask();
  await armed();
  await panel.keyboard.press("Tab");
  await panel.waitForTimeout(300);
  await panel.evaluate((css) => {
    const key = (type, name) => new KeyboardEvent(type, { key: name, code: name, bubbles: true, cancelable: true });
    const secondTab = key("keydown", "Tab");
    const busySince = performance.now();
    while (performance.now() - busySince < 400);
    const enterDown = key("keydown", "Enter");
    const enterUp = key("keyup", "Enter");
    const acceptButton = document.querySelector(css);
    document.activeElement.dispatchEvent(secondTab);
    acceptButton.focus();
    acceptButton.dispatchEvent(enterDown);
    acceptButton.dispatchEvent(enterUp);
  }, accept);
  await panel.waitForSelector(question, { state: "detached", ...WAIT });
  await console.waitForFunction((before) => window.supportConsole.received().filter((message) => message.type === "control-state" && message.keyboardEnabled).length > before, grantsBefore, WAIT);
  assert.equal(asked, 5);

  await panel.click("[aria-label='Finalizar asistencia']");
  await until(console, async () => (await window.supportConsole.sessionStatus()) === "ended");
});
