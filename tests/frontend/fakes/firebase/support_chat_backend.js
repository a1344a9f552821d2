// FAKE support-chat service (the HTTP functions of the support chat's own project), on top of the
// fake back end of this folder (backend.js): clientOpenConversation, clientListMessages,
// clientSendMessage and clientGetUnreadCount, plus the adviser's side that the tests play.
// Conversations and messages are fake documents under FAKE_SUPPORT_CHAT, so pages that share
// the fake's documents share the conversation too. Plain browser-compatible ES module.
//
//   import { installFakeSupportChatCloud } from ".../fakes/firebase/support_chat_backend.js";
//   const chat = installFakeSupportChatCloud();     (after fakeCloud.reset(), with installFetch())
//   chat.adviserSend("t1", "Hola", { senderType: "admin" | "ai" })   -> the stored message
//   chat.adviserRead("t1")                           (marks the client's messages as read)
//   chat.messages("t1")                              -> messages, oldest first
//   chat.failNext("clientSendMessage", { status: 500, body: { ok: false, error: "caido" } })
//   chat.failAlways("clientGetUnreadCount", answer)  (null stops failing)

import { fakeCloud } from "./backend.js";
import { text } from "./fake_values.js";

export const FAKE_SUPPORT_CHAT = "__fakeSupportChat";
export const FAKE_SUPPORT_CHAT_FUNCTIONS = Object.freeze(["clientOpenConversation", "clientListMessages", "clientSendMessage", "clientGetUnreadCount"]);

function newId() {
  return `m_${Date.now().toString(36)}_${Math.random().toString(36).slice(2, 10)}`;
}

function order(a, b) {
  const byTime = Date.parse(a.createdAt) - Date.parse(b.createdAt);
  return byTime || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

function messagesOf(tenantId) {
  const prefix = `${FAKE_SUPPORT_CHAT}/${tenantId}/messages/`;
  return [...fakeCloud._state().documents.entries()]
    .filter(([path]) => path.startsWith(prefix))
    .map(([, data]) => ({ ...data }))
    .sort(order);
}

function store(tenantId, message) {
  fakeCloud.firestore.set(`${FAKE_SUPPORT_CHAT}/${tenantId}/messages/${message.id}`, message);
  return { ...message };
}

function conversationOf(tenantId) {
  const path = `${FAKE_SUPPORT_CHAT}/${tenantId}`;
  return fakeCloud.firestore.get(path) ?? null;
}

function unreadForClient(tenantId) {
  return messagesOf(tenantId).filter((message) => message.senderType !== "client" && !message.readByClientAt).length;
}

export function installFakeSupportChatCloud() {
  const once = new Map();
  const always = new Map();

  const handle = (name, work) => {
    fakeCloud.functions.onHttp(name, ({ body, uid }) => {
      if (once.has(name)) {
        const given = once.get(name);
        once.delete(name);
        return given;
      }
      if (always.get(name)) return always.get(name);
      if (!uid) return { status: 401, body: { ok: false, error: "Token invalido." } };
      const data = body && typeof body === "object" ? body : {};
      const tenantId = text(data.tenantId);
      if (data.supportTenantId !== "kestrova" || !tenantId || text(data.externalTenantId) !== tenantId) {
        return { status: 400, body: { ok: false, error: "Identidad de chat invalida." } };
      }
      return { status: 200, body: { ok: true, ...work(tenantId, data, uid) } };
    });
  };

  handle("clientOpenConversation", (tenantId, data, uid) => {
    const conversation = conversationOf(tenantId) ?? { id: `conv_${tenantId}`, tenantId, clientName: text(data.clientName), openedBy: uid };
    fakeCloud.firestore.set(`${FAKE_SUPPORT_CHAT}/${tenantId}`, conversation);
    return { conversation };
  });
  handle("clientListMessages", (tenantId, data) => {
    let all = messagesOf(tenantId);
    const before = text(data.beforeMessageId);
    if (before) {
      const index = all.findIndex((message) => message.id === before);
      all = index < 0 ? [] : all.slice(0, index);
    }
    const limit = Math.max(1, Number(data.limit) || 5);
    const page = all.slice(-limit);
    if (data.markRead === true) {
      const stamp = new Date().toISOString();
      for (const message of messagesOf(tenantId)) {
        if (message.senderType !== "client" && !message.readByClientAt) store(tenantId, { ...message, readByClientAt: stamp });
      }
    }
    return { conversation: conversationOf(tenantId), hasOlderMessages: all.length > page.length, messages: page };
  });
  handle("clientSendMessage", (tenantId, data, uid) => {
    const message = store(tenantId, {
      id: newId(),
      senderType: "client",
      senderUid: uid,
      text: String(data.text ?? ""),
      createdAt: new Date().toISOString(),
      readByAdminAt: "",
      deliveryState: "sent",
    });
    return { conversation: conversationOf(tenantId), message };
  });
  handle("clientGetUnreadCount", (tenantId) => ({ conversation: conversationOf(tenantId), unreadForClient: unreadForClient(tenantId) }));

  return {
    adviserSend(tenantId, messageText, { senderType = "admin", createdAt = new Date().toISOString(), id = newId() } = {}) {
      return store(tenantId, { id, senderType, text: String(messageText), createdAt, readByAdminAt: "", deliveryState: "sent" });
    },
    adviserRead(tenantId) {
      const stamp = new Date().toISOString();
      for (const message of messagesOf(tenantId)) {
        if (message.senderType === "client" && !message.readByAdminAt) store(tenantId, { ...message, readByAdminAt: stamp });
      }
    },
    messages: messagesOf,
    conversation: conversationOf,
    failNext(name, answer) {
      once.set(name, answer);
    },
    failAlways(name, answer) {
      always.set(name, answer ?? null);
    },
  };
}
