// Support chat: a floating widget of the panel page that talks to the maker's support-chat
// service (HTTP functions of its own cloud project) for signed-in cloud users. It starts by itself
// when the panel page holds the widget; in the desktop-offline mode it stays hidden, and neither
// the cloud SDK nor the service is ever touched.
//
// Message texts come from outside (advisers, an automatic assistant, the service): they reach the
// page as text nodes, and only http(s) addresses become links, built as nodes.

import { callCloudHttpFunction, HTTP_FUNCTION_PROJECT_SUPPORT_CHAT } from "./core/cloud/cloud_functions.js";
import { loadCloudSdk } from "./core/cloud/cloud_sdk.js";
import { ensureCurrentUserProfile, getCurrentSession } from "./core/session/auth.js";
import { isDesktopOfflineMode } from "./core/session/runtime_mode.js";
import { waitForPanelSessionReady } from "./core/session/session_ready.js";
import { text } from "./core/values.js";

export const SUPPORT_CHAT_TENANT_ID = "kestrova";
export const CHAT_POLL_OPEN_INTERVAL_MS = 5000;
export const CHAT_POLL_CLOSED_INTERVAL_MS = 60000;
export const CHAT_POLL_BACKOFF_MAX_MS = 120000;
export const CHAT_PAGE_SIZE = 5;
export const CHAT_INPUT_MAX_LENGTH = 2000;
const SCROLLED_UP_PX = 48;

export const CHAT_TEXTS = Object.freeze({
  ready: "Consultanos tus dudas desde aca.",
  preparing: "Preparando chat...",
  signIn: "Inicia sesion para usar el chat.",
  sessionFailed: "No se pudo validar tu sesion.",
  unavailable: "Chat no disponible por ahora.",
  loading: "Cargando mensajes...",
  loadFailed: "No se pudieron cargar los mensajes.",
  empty: "Todavia no hay mensajes. Escribi tu consulta y te respondemos por este medio.",
  emptyText: "Escribi un mensaje antes de enviar.",
  sending: "Enviando...",
  sendFailed: "No se pudo enviar.",
  offlineOpen: "Sin internet. El chat se reanudara al volver la conexion.",
  noSession: "Sesion no disponible.",
  offline: "Sin internet. Reintenta cuando vuelva la conexion.",
  callFailed: "No se pudo completar la accion de chat.",
  loadingOlder: "Cargando...",
});

const AUTHOR = Object.freeze({ client: "Vos", ai: "IA", adviser: "Asesor" });

// --- Rules -------------------------------------------------------------------------------------

export function chatIdentity(session) {
  const tenantId = text(session?.tenantId) || text(session?.kioscoId);
  return {
    supportTenantId: SUPPORT_CHAT_TENANT_ID,
    tenantId,
    externalTenantId: tenantId,
    clientName: text(session?.displayName) || text(session?.username) || text(session?.email),
  };
}

export function chatSenderKind(message) {
  const type = text(message?.senderType);
  return type === "client" ? "client" : type === "ai" ? "ai" : "adviser";
}

function timeOf(message) {
  const value = Date.parse(message?.createdAt);
  return Number.isFinite(value) ? value : 0;
}

// Merged by id (a later copy wins), without id-less messages, oldest first, ties by id.
export function mergeChatMessages(...lists) {
  const byId = new Map();
  for (const list of lists) {
    for (const message of Array.isArray(list) ? list : []) {
      const id = text(message?.id);
      if (id) byId.set(id, { ...message, id });
    }
  }
  return [...byId.values()].sort((a, b) => timeOf(a) - timeOf(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function createLocalChatMessage(session, messageText, now = new Date()) {
  const suffix = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return {
    id: `local_${now.getTime()}_${suffix}`,
    senderType: "client",
    senderUid: text(session?.uid),
    senderName: text(session?.displayName) || text(session?.username) || text(session?.email) || "Vos",
    text: messageText,
    source: "desktop",
    createdAt: now.toISOString(),
    deliveryState: "pending",
  };
}

export function formatChatBadge(count) {
  const value = Math.max(0, Math.floor(Number(count) || 0));
  return value > 99 ? "99+" : String(value);
}

export function nextChatPollDelay({ open, failures = 0 }) {
  const base = open ? CHAT_POLL_OPEN_INTERVAL_MS : CHAT_POLL_CLOSED_INTERVAL_MS;
  return Math.min(base * 2 ** Math.min(Math.max(0, failures), 4), CHAT_POLL_BACKOFF_MAX_MS);
}

const two = (value) => String(value).padStart(2, "0");

export function formatChatTime(createdAt) {
  const date = new Date(createdAt);
  if (!Number.isFinite(date.getTime())) return "";
  return `${two(date.getDate())}/${two(date.getMonth() + 1)} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

const ADDRESS = /https?:\/\/[^\s<]+/gi;
const TRAILING = "),.!?;:";

function count(textValue, character) {
  let found = 0;
  for (const each of textValue) if (each === character) found += 1;
  return found;
}

// Trailing punctuation ends the sentence, not the address; a closing parenthesis stays when it
// closes one opened inside the address ("https://x.io/(a)"), and goes when it closes the
// sentence's own ("(ver https://x.io/a)").
function trimTrailing(candidate) {
  let end = candidate.length;
  while (end > 0 && TRAILING.includes(candidate[end - 1])) {
    const kept = candidate.slice(0, end);
    if (candidate[end - 1] === ")" && count(kept, "(") >= count(kept, ")")) break;
    end -= 1;
  }
  return candidate.slice(0, end);
}

// Splits a text into plain pieces and web addresses: only the http and https schemes make
// addresses, with trailing punctuation left outside; anything the URL parser refuses stays text.
export function splitChatText(value) {
  const source = value === undefined || value === null ? "" : String(value);
  const parts = [];
  let last = 0;
  for (const match of source.matchAll(ADDRESS)) {
    const candidate = trimTrailing(match[0]);
    let href = null;
    try {
      const url = new URL(candidate);
      if ((url.protocol === "http:" || url.protocol === "https:") && url.hostname) href = url.href;
    } catch {
      href = null;
    }
    if (!href) continue;
    if (match.index > last) parts.push({ text: source.slice(last, match.index) });
    parts.push({ text: candidate, href });
    last = match.index + candidate.length;
  }
  if (last < source.length) parts.push({ text: source.slice(last) });
  return parts;
}

// Links leave the program: a new window without opener or referrer, which the shell hands to
// the system's browser.
export function appendChatText(parent, value) {
  const doc = parent.ownerDocument;
  for (const part of splitChatText(value)) {
    if (!part.href) {
      parent.append(doc.createTextNode(part.text));
      continue;
    }
    const link = doc.createElement("a");
    link.href = part.href;
    link.target = "_blank";
    link.rel = "noopener noreferrer";
    link.referrerPolicy = "no-referrer";
    link.className = "support-chat-link";
    link.textContent = part.text;
    parent.append(link);
  }
  return parent;
}

function deliveryMark(message) {
  if (text(message.deliveryState) === "pending") return { label: "Enviando", checks: "\u2713" };
  if (text(message.readByAdminAt)) return { label: "Leido", checks: "\u2713\u2713" };
  return { label: "Enviado", checks: "\u2713\u2713" };
}

export function renderChatMessages(container, { messages = [], hasOlder = false, loadingOlder = false } = {}) {
  const doc = container.ownerDocument;
  container.replaceChildren();
  if (!messages.length) {
    const empty = doc.createElement("p");
    empty.className = "support-chat-empty";
    empty.textContent = CHAT_TEXTS.empty;
    container.append(empty);
    return;
  }
  if (hasOlder) {
    const history = doc.createElement("button");
    history.type = "button";
    history.className = "support-chat-history-btn";
    history.dataset.chatHistory = "true";
    history.textContent = loadingOlder ? CHAT_TEXTS.loadingOlder : `Traer ${CHAT_PAGE_SIZE} mensajes anteriores`;
    history.disabled = loadingOlder;
    container.append(history);
  }
  for (const message of messages) {
    const kind = chatSenderKind(message);
    const entry = doc.createElement("article");
    entry.className = `support-chat-message support-chat-message--${kind}`;
    entry.dataset.messageId = message.id;
    const head = doc.createElement("div");
    head.className = "support-chat-message-head";
    const author = doc.createElement("strong");
    author.textContent = AUTHOR[kind];
    const time = doc.createElement("time");
    time.textContent = formatChatTime(message.createdAt);
    head.append(author, time);
    const body = doc.createElement("p");
    body.className = "support-chat-message-text";
    appendChatText(body, message.text);
    entry.append(head, body);
    if (kind === "client") {
      const mark = deliveryMark(message);
      const delivery = doc.createElement("span");
      delivery.className = "support-chat-delivery";
      delivery.title = mark.label;
      delivery.textContent = `${mark.checks} ${mark.label}`;
      entry.append(delivery);
    }
    container.append(entry);
  }
}

// --- Service -----------------------------------------------------------------------------------

export async function callSupportChat(name, session, body = {}) {
  if (!session) throw new Error(CHAT_TEXTS.noSession);
  if (globalThis.navigator?.onLine === false) throw new Error(CHAT_TEXTS.offline);
  return callCloudHttpFunction(name, { ...chatIdentity(session), ...body }, {
    project: HTTP_FUNCTION_PROJECT_SUPPORT_CHAT,
    fallbackMessage: CHAT_TEXTS.callFailed,
  });
}

// --- Widget ------------------------------------------------------------------------------------

// The widget's controller. `call`, the timers and the session source are parameters so that the
// rules of polling can be watched without waiting for real minutes.
export function createSupportChat({
  doc = globalThis.document,
  win = globalThis.window,
  call = callSupportChat,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (id) => clearTimeout(id),
  resolveSession = defaultResolveSession,
  waitForSession = () => waitForPanelSessionReady(),
} = {}) {
  const el = (id) => doc.getElementById(id);
  const widget = el("support-chat-widget");
  const ui = {
    toggle: el("support-chat-toggle"),
    badge: el("support-chat-badge"),
    panel: el("support-chat-panel"),
    status: el("support-chat-status"),
    close: el("support-chat-close"),
    list: el("support-chat-messages"),
    form: el("support-chat-form"),
    input: el("support-chat-input"),
    sendState: el("support-chat-send-state"),
    send: el("support-chat-send"),
  };
  const state = {
    session: null,
    conversation: null,
    conversationOpened: false,
    messages: [],
    open: false,
    timer: null,
    failures: 0,
    pollInFlight: false,
    loadInFlight: false,
    hasOlder: false,
    loadingOlder: false,
    generation: 0,
    lastDelay: null,
  };

  const setStatus = (message) => {
    if (ui.status) ui.status.textContent = message;
  };
  const setSendState = (message) => {
    if (ui.sendState) ui.sendState.textContent = message;
  };
  const setComposer = (enabled) => {
    if (ui.input) ui.input.disabled = !enabled;
    if (ui.send) ui.send.disabled = !enabled;
  };
  const setBadge = (count) => {
    if (!ui.badge) return;
    const shown = formatChatBadge(count);
    ui.badge.textContent = shown;
    ui.badge.classList.toggle("hidden", shown === "0");
  };
  const render = () => {
    if (ui.list) renderChatMessages(ui.list, { messages: state.messages, hasOlder: state.hasOlder, loadingOlder: state.loadingOlder });
  };

  const canPoll = () => Boolean(state.session) && doc.visibilityState !== "hidden" && globalThis.navigator?.onLine !== false;

  const stopTimer = () => {
    if (state.timer !== null) clearTimer(state.timer);
    state.timer = null;
  };
  const schedule = () => {
    stopTimer();
    if (!canPoll()) return;
    state.lastDelay = nextChatPollDelay({ open: state.open, failures: state.failures });
    state.timer = setTimer(() => {
      state.timer = null;
      return pollCycle();
    }, state.lastDelay);
  };

  async function pollCycle() {
    if (!canPoll() || state.pollInFlight) return;
    state.pollInFlight = true;
    try {
      const ok = state.open ? await loadMessages({ markRead: true, keepHistory: true }) : await refreshUnread();
      state.failures = ok ? 0 : state.failures + 1;
    } finally {
      state.pollInFlight = false;
    }
    schedule();
  }
  const pollNow = () => {
    stopTimer();
    pollCycle();
  };

  async function refreshUnread() {
    if (state.open || !state.session) return true;
    const generation = state.generation;
    try {
      const answer = await call("clientGetUnreadCount", state.session);
      if (generation !== state.generation) return true;
      if (answer.conversation) state.conversation = answer.conversation;
      if (!state.open) setBadge(answer.unreadForClient);
      return true;
    } catch {
      return false;
    }
  }

  function isScrolledUp() {
    const list = ui.list;
    return Boolean(list) && list.scrollHeight - list.scrollTop - list.clientHeight >= SCROLLED_UP_PX;
  }

  async function loadMessages({ markRead = false, keepHistory = false, older = false } = {}) {
    if (state.loadInFlight) return true;
    if (!state.session) return true;
    const generation = state.generation;
    state.loadInFlight = true;
    const list = ui.list;
    const scrolledUp = keepHistory && state.open && isScrolledUp();
    const heightBefore = list?.scrollHeight ?? 0;
    const topBefore = list?.scrollTop ?? 0;
    try {
      const beforeMessageId = older ? text(state.messages[0]?.id) : "";
      const answer = await call("clientListMessages", state.session, { markRead, limit: CHAT_PAGE_SIZE, beforeMessageId });
      if (generation !== state.generation) return true;
      if (answer.conversation) state.conversation = answer.conversation;
      const received = Array.isArray(answer.messages) ? answer.messages : [];
      if (older) {
        state.messages = mergeChatMessages(received, state.messages);
        state.hasOlder = answer.hasOlderMessages === true;
      } else if (keepHistory) {
        state.messages = mergeChatMessages(state.messages, received);
        if (state.messages.length <= received.length) state.hasOlder = answer.hasOlderMessages === true;
      } else {
        state.messages = mergeChatMessages(received);
        state.hasOlder = answer.hasOlderMessages === true;
      }
      render();
      setStatus(CHAT_TEXTS.ready);
      if (markRead) setBadge(0);
      if (list) {
        if (older) list.scrollTop = topBefore + (list.scrollHeight - heightBefore);
        else if (!scrolledUp) list.scrollTop = list.scrollHeight;
      }
      return true;
    } catch (error) {
      console.warn("No se pudieron cargar mensajes:", error?.message ?? error);
      if (generation === state.generation) setStatus(CHAT_TEXTS.loadFailed);
      return false;
    } finally {
      if (generation === state.generation) state.loadInFlight = false;
    }
  }

  async function loadOlder() {
    if (!state.messages.length || state.loadingOlder || !state.hasOlder) return;
    state.loadingOlder = true;
    render();
    try {
      await loadMessages({ older: true });
    } finally {
      state.loadingOlder = false;
      render();
    }
  }

  async function openPanel() {
    if (!state.session) {
      setStatus(CHAT_TEXTS.signIn);
      return;
    }
    state.open = true;
    ui.panel?.classList.remove("hidden");
    ui.toggle?.setAttribute("aria-expanded", "true");
    setBadge(0);
    setStatus(CHAT_TEXTS.loading);
    const generation = state.generation;
    try {
      if (!state.conversationOpened) {
        const answer = await call("clientOpenConversation", state.session);
        if (generation !== state.generation) return;
        state.conversation = answer.conversation ?? null;
        state.conversationOpened = true;
      }
    } catch (error) {
      console.warn("No se pudieron cargar mensajes:", error?.message ?? error);
      setStatus(CHAT_TEXTS.loadFailed);
      state.failures += 1;
      schedule();
      return;
    }
    const ok = await loadMessages({ markRead: true });
    if (generation !== state.generation || !state.open) return;
    state.failures = ok ? 0 : state.failures + 1;
    schedule();
    ui.input?.focus();
  }

  function closePanel() {
    state.open = false;
    ui.panel?.classList.add("hidden");
    ui.toggle?.setAttribute("aria-expanded", "false");
    pollNow();
  }

  async function sendMessage() {
    if (!state.session || !ui.input) return;
    const messageText = ui.input.value.trim();
    if (!messageText) {
      setSendState(CHAT_TEXTS.emptyText);
      return;
    }
    const session = state.session;
    const generation = state.generation;
    const pending = createLocalChatMessage(session, messageText);
    state.messages = mergeChatMessages(state.messages, [pending]);
    render();
    if (ui.list) ui.list.scrollTop = ui.list.scrollHeight;
    ui.input.value = "";
    setComposer(false);
    setSendState(CHAT_TEXTS.sending);
    try {
      const answer = await call("clientSendMessage", session, { text: messageText });
      if (generation !== state.generation) return;
      if (answer.conversation) state.conversation = answer.conversation;
      state.messages = mergeChatMessages(state.messages.filter((message) => message.id !== pending.id), answer.message ? [answer.message] : []);
      render();
      setSendState("");
      await loadMessages({ markRead: true, keepHistory: true });
      schedule();
    } catch (error) {
      console.warn("No se pudo enviar mensaje:", error?.message ?? error);
      if (generation !== state.generation) return;
      state.messages = state.messages.filter((message) => message.id !== pending.id);
      render();
      if (!ui.input.value) ui.input.value = messageText;
      setSendState(text(error?.message) || CHAT_TEXTS.sendFailed);
      pollNow();
    } finally {
      if (generation === state.generation) setComposer(Boolean(state.session));
    }
  }

  function reset() {
    state.generation += 1;
    stopTimer();
    state.session = null;
    state.conversation = null;
    state.conversationOpened = false;
    state.messages = [];
    state.open = false;
    state.failures = 0;
    state.pollInFlight = false;
    state.loadInFlight = false;
    state.hasOlder = false;
    state.loadingOlder = false;
    ui.panel?.classList.add("hidden");
    ui.toggle?.setAttribute("aria-expanded", "false");
    setBadge(0);
    render();
    setSendState("");
  }

  // Every change of the signed-in account starts over.
  async function accountChanged(user) {
    reset();
    const generation = state.generation;
    if (!user) {
      setStatus(CHAT_TEXTS.signIn);
      setComposer(false);
      return;
    }
    try {
      const session = await resolveSession();
      if (generation !== state.generation) return;
      if (!session) throw new Error(CHAT_TEXTS.sessionFailed);
      state.session = session;
      setComposer(true);
      setStatus(CHAT_TEXTS.ready);
      await waitForSession();
      if (generation !== state.generation) return;
      await refreshUnread();
      if (generation !== state.generation) return;
      // Polling starts afresh: the first failures are those of its own cycles.
      state.failures = 0;
      schedule();
    } catch (error) {
      if (generation !== state.generation) return;
      console.error("No se pudo iniciar chat asesor:", error);
      state.session = null;
      setStatus(CHAT_TEXTS.unavailable);
      setComposer(false);
    }
  }

  function wire() {
    widget?.classList.remove("hidden");
    ui.toggle?.addEventListener("click", () => (state.open ? closePanel() : openPanel()));
    ui.close?.addEventListener("click", () => closePanel());
    ui.form?.addEventListener("submit", (event) => {
      event.preventDefault();
      sendMessage();
    });
    ui.input?.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        sendMessage();
      }
    });
    ui.list?.addEventListener("click", (event) => {
      if (event.target?.closest?.("[data-chat-history]")) loadOlder();
    });
    doc.addEventListener("visibilitychange", () => (doc.visibilityState === "hidden" ? stopTimer() : pollNow()));
    win?.addEventListener("focus", () => pollNow());
    win?.addEventListener("online", () => pollNow());
    win?.addEventListener("offline", () => {
      stopTimer();
      if (state.open) setStatus(CHAT_TEXTS.offlineOpen);
    });
    setComposer(false);
    setStatus(CHAT_TEXTS.preparing);
  }

  return { wire, accountChanged, openPanel, closePanel, sendMessage, loadOlder, pollCycle, state };
}

async function defaultResolveSession() {
  const held = getCurrentSession();
  if (held) return held;
  const answer = await ensureCurrentUserProfile();
  if (!answer?.ok || !answer.user) throw new Error(CHAT_TEXTS.sessionFailed);
  return answer.user;
}

let started = null;

// Starts the widget once per page. Only the cloud mode loads the SDK to follow the account.
export function startSupportChat({ doc = globalThis.document, win = globalThis.window } = {}) {
  if (started) return started;
  if (!doc?.getElementById("support-chat-widget")) return null;
  if (isDesktopOfflineMode()) return null;
  const chat = createSupportChat({ doc, win });
  started = chat;
  chat.wire();
  loadCloudSdk()
    .then(async ({ auth, config }) => {
      await config.ensureFirebaseAuth?.();
      auth.onAuthStateChanged(config.firebaseAuth, (user) => {
        chat.accountChanged(user);
      });
    })
    .catch((error) => {
      console.error("No se pudo iniciar chat asesor:", error);
      doc.getElementById("support-chat-status").textContent = CHAT_TEXTS.unavailable;
    });
  return chat;
}

startSupportChat();
