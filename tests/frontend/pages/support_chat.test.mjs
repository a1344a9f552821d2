// The support chat without a browser: the message texts and their links (only http and https
// addresses become links, built as nodes; everything else stays text), the list order, the
// badge, the polling back-off, and the widget sending and receiving against the fake service.

import "../helpers/argentina_time_zone.mjs";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, test } from "node:test";

import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeSupportChatCloud } from "../fakes/firebase/support_chat_backend.js";
import { installDom } from "../helpers/dom.mjs";
import "../../../frontend/config.js";
import { loadedCloudSdk } from "../../../frontend/js/core/cloud/cloud_sdk.js";
import {
  CHAT_TEXTS,
  appendChatText,
  callSupportChat,
  createSupportChat,
  formatChatBadge,
  mergeChatMessages,
  nextChatPollDelay,
  renderChatMessages,
  splitChatText,
  startSupportChat,
} from "../../../frontend/js/chat.js";
import { RUNTIME_MODE_STORAGE_KEY } from "../../../frontend/js/core/session/runtime_mode.js";

const panelHtml = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../frontend/panel.html"), "utf8");
const widgetHtml = panelHtml.match(/<section id="support-chat-widget"[\s\S]*?<\/section>/)[0];

let page = null;
beforeEach(() => {
  page = installDom({ html: `<!doctype html><html><body>${widgetHtml}</body></html>` });
});
afterEach(() => {
  page?.uninstall();
  page = null;
});

describe("message text and links", () => {
  const cases = [
    ["plain text", "Hola, como va?", [{ text: "Hola, como va?" }]],
    ["https link with trailing point", "Mira https://kestrova.app/ayuda.", [{ text: "Mira " }, { text: "https://kestrova.app/ayuda", href: "https://kestrova.app/ayuda" }, { text: "." }]],
    ["http link in brackets", "(ver http://ejemplo.com/a?b=1),", [{ text: "(ver " }, { text: "http://ejemplo.com/a?b=1", href: "http://ejemplo.com/a?b=1" }, { text: ")," }]],
    ["trailing ! ? ; :", "https://a.com/x!?;:", [{ text: "https://a.com/x", href: "https://a.com/x" }, { text: "!?;:" }]],
    ["balanced parentheses belong to the address", "https://x.io/(a)", [{ text: "https://x.io/(a)", href: "https://x.io/(a)" }]],
    ["address in parentheses ending in its own", "(ver https://x.io/(a)).", [{ text: "(ver " }, { text: "https://x.io/(a)", href: "https://x.io/(a)" }, { text: ")." }]],
    ["wiki style address then a point", "Lee https://es.wikipedia.org/wiki/Mate_(infusion).", [{ text: "Lee " }, { text: "https://es.wikipedia.org/wiki/Mate_(infusion)", href: "https://es.wikipedia.org/wiki/Mate_(infusion)" }, { text: "." }]],
    ["unopened closing parenthesis stays out", "https://x.io/a)b)", [{ text: "https://x.io/a)b", href: "https://x.io/a)b" }, { text: ")" }]],
    ["scheme in capitals", "HTTPS://A.com", [{ text: "HTTPS://A.com", href: "https://a.com/" }]],
    ["javascript stays text", "javascript:alert(1)", [{ text: "javascript:alert(1)" }]],
    ["data stays text", "data:text/html,<b>x</b>", [{ text: "data:text/html,<b>x</b>" }]],
    ["mailto stays text", "mailto:soporte@kestrova.app", [{ text: "mailto:soporte@kestrova.app" }]],
    ["ftp stays text", "ftp://files.example.com", [{ text: "ftp://files.example.com" }]],
    ["bare scheme stays text", "https:// nada", [{ text: "https:// nada" }]],
    ["markup stops the address", 'https://x.com/"onmouseover=alert(1)<img src=x>', [{ text: 'https://x.com/"onmouseover=alert(1)', href: "https://x.com/%22onmouseover=alert(1)" }, { text: "<img src=x>" }]],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => {
      assert.deepEqual(splitChatText(input), expected);
    });
  }

  test("links are nodes opened apart from the page, and markup arrives as text", () => {
    const body = document.createElement("p");
    appendChatText(body, '<img src=x onerror="alert(1)"> ver https://kestrova.app/a. y javascript:alert(2)');
    assert.equal(body.querySelector("img"), null);
    const links = [...body.querySelectorAll("a")];
    assert.equal(links.length, 1);
    assert.equal(links[0].getAttribute("href"), "https://kestrova.app/a");
    assert.equal(links[0].getAttribute("target"), "_blank");
    assert.equal(links[0].getAttribute("rel"), "noopener noreferrer");
    assert.equal(body.textContent, '<img src=x onerror="alert(1)"> ver https://kestrova.app/a. y javascript:alert(2)');
  });
});

describe("list, badge and polling rules", () => {
  test("messages merge by id, drop id-less ones and sort by date then id", () => {
    const merged = mergeChatMessages(
      [{ id: "b", text: "viejo", createdAt: "2026-01-01T10:00:00Z" }, { text: "sin id", createdAt: "2026-01-01T09:00:00Z" }, { id: "z", createdAt: "no es fecha" }],
      [{ id: "b", text: "nuevo", createdAt: "2026-01-01T10:00:00Z" }, { id: "a", createdAt: "2026-01-01T10:00:00Z" }],
    );
    assert.deepEqual(merged.map((message) => [message.id, message.text]), [["z", undefined], ["a", undefined], ["b", "nuevo"]]);
  });

  test("badge", () => {
    for (const [count, shown] of [[0, "0"], [-3, "0"], [7, "7"], [99, "99"], [100, "99+"], [150, "99+"], ["x", "0"]]) {
      assert.equal(formatChatBadge(count), shown, String(count));
    }
  });

  test("poll delays back off to 80 s open and 120 s closed", () => {
    const open = [0, 1, 2, 3, 4, 5, 9].map((failures) => nextChatPollDelay({ open: true, failures }));
    const closed = [0, 1, 2, 5].map((failures) => nextChatPollDelay({ open: false, failures }));
    assert.deepEqual(open, [5000, 10000, 20000, 40000, 80000, 80000, 80000]);
    assert.deepEqual(closed, [60000, 120000, 120000, 120000]);
  });

  test("rendering: authors, delivery marks, history button, empty list", () => {
    const list = document.getElementById("support-chat-messages");
    renderChatMessages(list, { messages: [] });
    assert.equal(list.textContent, CHAT_TEXTS.empty);
    renderChatMessages(list, {
      hasOlder: true,
      messages: [
        { id: "1", senderType: "client", text: "uno", createdAt: "2026-03-05T13:07:00-03:00", deliveryState: "pending" },
        { id: "2", senderType: "client", text: "dos", createdAt: "2026-03-05T13:08:00-03:00", readByAdminAt: "2026-03-05T13:09:00-03:00" },
        { id: "3", senderType: "client", text: "tres", createdAt: "2026-03-05T13:09:00-03:00" },
        { id: "4", senderType: "ai", text: "<b>ia</b>", createdAt: "2026-03-05T13:10:00-03:00" },
        { id: "5", senderType: "admin", text: "asesor", createdAt: "2026-03-05T13:11:00-03:00" },
      ],
    });
    assert.equal(list.querySelector("[data-chat-history]").textContent, "Traer 5 mensajes anteriores");
    const entries = [...list.querySelectorAll(".support-chat-message")];
    assert.deepEqual(entries.map((entry) => entry.querySelector("strong").textContent), ["Vos", "Vos", "Vos", "IA", "Asesor"]);
    assert.deepEqual(entries.map((entry) => entry.querySelector(".support-chat-delivery")?.textContent ?? null), ["\u2713 Enviando", "\u2713\u2713 Leido", "\u2713\u2713 Enviado", null, null]);
    assert.equal(entries[0].querySelector("time").textContent, "05/03 13:07");
    assert.equal(entries[3].querySelector("b"), null);
  });
});

describe("the widget against the fake service", () => {
  const SESSION = Object.freeze({ uid: "owner-1", tenantId: "t1", displayName: " Ana Kiosco ", email: "owner-1@kiosco.com" });
  let service;
  let timers;

  beforeEach(() => {
    fakeCloud.reset();
    fakeCloud.installFetch();
    fakeCloud.auth.addUser({ uid: "owner-1", email: "owner-1@kiosco.com", password: "secreto1", claims: { tenantId: "t1" } });
    fakeCloud.auth.signInEverywhere("owner-1");
    service = installFakeSupportChatCloud();
    timers = [];
  });
  afterEach(() => fakeCloud.uninstallFetch());

  function makeChat(overrides = {}) {
    const chat = createSupportChat({
      setTimer: (fn, ms) => timers.push({ fn, ms }) && timers.length,
      clearTimer: () => {},
      resolveSession: async () => SESSION,
      waitForSession: async () => true,
      ...overrides,
    });
    chat.wire();
    return chat;
  }
  const chatCalls = () => fakeCloud.calls().filter((call) => call.kind === "http" && call.project === "kestrova-support");
  const $ = (id) => document.getElementById(id);

  test("opens, sends, and receives an adviser's message with a link; every call carries the identity and the token", async () => {
    const chat = makeChat();
    await chat.accountChanged({ uid: "owner-1" });
    assert.equal($("support-chat-widget").classList.contains("hidden"), false);
    assert.equal($("support-chat-input").disabled, false);
    await chat.openPanel();
    assert.equal($("support-chat-panel").classList.contains("hidden"), false);
    assert.equal($("support-chat-messages").textContent, CHAT_TEXTS.empty);

    $("support-chat-input").value = "  Hola, no imprime  ";
    await chat.sendMessage();
    assert.equal($("support-chat-input").value, "");
    assert.equal($("support-chat-send-state").textContent, "");
    assert.deepEqual(service.messages("t1").map((message) => message.text), ["Hola, no imprime"]);

    service.adviserSend("t1", "Segui https://kestrova.app/ayuda/impresora. Avisame.");
    service.adviserRead("t1");
    await chat.pollCycle();
    const entries = [...document.querySelectorAll(".support-chat-message")];
    assert.deepEqual(entries.map((entry) => entry.querySelector("strong").textContent), ["Vos", "Asesor"]);
    assert.match(entries[0].textContent, /Leido/);
    const link = entries[1].querySelector("a");
    assert.equal(link.href, "https://kestrova.app/ayuda/impresora");
    assert.equal(link.target, "_blank");
    assert.equal(entries[1].querySelector("p").textContent, "Segui https://kestrova.app/ayuda/impresora. Avisame.");

    const calls = chatCalls();
    assert.deepEqual([...new Set(calls.map((call) => call.name))].sort(), ["clientGetUnreadCount", "clientListMessages", "clientOpenConversation", "clientSendMessage"]);
    assert.equal(calls.filter((call) => call.name === "clientOpenConversation").length, 1);
    for (const call of calls) {
      assert.equal(call.method, "POST");
      assert.equal(call.contentType, "application/json");
      assert.equal(call.uid, "owner-1");
      assert.match(call.authorization, /^Bearer \S+/);
      assert.deepEqual(
        { supportTenantId: call.body.supportTenantId, tenantId: call.body.tenantId, externalTenantId: call.body.externalTenantId, clientName: call.body.clientName },
        { supportTenantId: "kestrova", tenantId: "t1", externalTenantId: "t1", clientName: "Ana Kiosco" },
      );
    }
    const list = calls.find((call) => call.name === "clientListMessages");
    assert.deepEqual({ markRead: list.body.markRead, limit: list.body.limit, beforeMessageId: list.body.beforeMessageId }, { markRead: true, limit: 5, beforeMessageId: "" });
  });

  test("a failed send removes the pending entry and puts the text back; sending again works", async () => {
    const chat = makeChat();
    await chat.accountChanged({ uid: "owner-1" });
    await chat.openPanel();
    service.failNext("clientSendMessage", { status: 500, body: { ok: false, error: "Servicio caido." } });
    $("support-chat-input").value = "Primera";
    await chat.sendMessage();
    assert.equal($("support-chat-send-state").textContent, "Servicio caido.");
    assert.equal($("support-chat-input").value, "Primera");
    assert.equal($("support-chat-input").disabled, false);
    assert.equal(document.querySelectorAll(".support-chat-message").length, 0);
    await chat.sendMessage();
    assert.deepEqual(service.messages("t1").map((message) => message.text), ["Primera"]);
    assert.equal(document.querySelectorAll(".support-chat-message").length, 1);
    $("support-chat-input").value = "   ";
    await chat.sendMessage();
    assert.equal($("support-chat-send-state").textContent, CHAT_TEXTS.emptyText);
  });

  test("closed, a failing service slows polls to 60, 120, 120 s and one success returns to 60 s; 150 unread show 99+", async () => {
    const chat = makeChat();
    service.failAlways("clientGetUnreadCount", { status: 503, body: "no json" });
    await chat.accountChanged({ uid: "owner-1" });
    for (let cycle = 0; cycle < 2; cycle += 1) await timers.at(-1).fn();
    assert.deepEqual(timers.map((timer) => timer.ms), [60000, 120000, 120000]);
    assert.equal($("support-chat-badge").classList.contains("hidden"), true);
    service.failAlways("clientGetUnreadCount", null);
    for (let index = 0; index < 150; index += 1) service.adviserSend("t1", `m${index}`);
    await timers.at(-1).fn();
    assert.equal(timers.at(-1).ms, 60000);
    assert.equal($("support-chat-badge").textContent, "99+");
    assert.equal($("support-chat-badge").classList.contains("hidden"), false);
  });

  test("open, five failed polls stretch the interval to 80 s", async () => {
    const chat = makeChat();
    await chat.accountChanged({ uid: "owner-1" });
    await chat.openPanel();
    assert.equal(timers.at(-1).ms, 5000);
    service.failAlways("clientListMessages", { status: 500, body: { ok: false } });
    for (let cycle = 0; cycle < 5; cycle += 1) await timers.at(-1).fn();
    assert.deepEqual(timers.slice(-5).map((timer) => timer.ms), [10000, 20000, 40000, 80000, 80000]);
    assert.equal($("support-chat-status").textContent, CHAT_TEXTS.loadFailed);
  });

  test("older messages come before the list through the history button", async () => {
    for (let index = 0; index < 7; index += 1) service.adviserSend("t1", `m${index}`, { createdAt: new Date(Date.UTC(2026, 0, 1, 10, index)).toISOString() });
    const chat = makeChat();
    await chat.accountChanged({ uid: "owner-1" });
    await chat.openPanel();
    assert.deepEqual([...document.querySelectorAll(".support-chat-message p")].map((p) => p.textContent), ["m2", "m3", "m4", "m5", "m6"]);
    await chat.loadOlder();
    assert.deepEqual([...document.querySelectorAll(".support-chat-message p")].map((p) => p.textContent), ["m0", "m1", "m2", "m3", "m4", "m5", "m6"]);
    assert.equal(document.querySelector("[data-chat-history]"), null);
  });

  test("calls refuse without a session and while offline", async () => {
    await assert.rejects(callSupportChat("clientGetUnreadCount", null), { message: CHAT_TEXTS.noSession });
    Object.defineProperty(window.navigator, "onLine", { configurable: true, get: () => false });
    await assert.rejects(callSupportChat("clientGetUnreadCount", SESSION), { message: CHAT_TEXTS.offline });
    assert.equal(chatCalls().length, 0);
  });

  test("in the desktop-offline mode the widget stays hidden and nothing is called", async () => {
    localStorage.setItem(RUNTIME_MODE_STORAGE_KEY, "desktop_offline");
    const sdkBefore = loadedCloudSdk();
    assert.equal(startSupportChat(), null);
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal($("support-chat-widget").classList.contains("hidden"), true);
    assert.equal(chatCalls().length, 0);
    assert.equal(loadedCloudSdk(), sdkBefore);
  });
});
