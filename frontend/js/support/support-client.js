// Remote assistance on the panel page: the invitation from support, the user's answer, the
// shared window and microphone over a peer connection signalled through cloud documents, and
// the remote input that support may use once the user has consented here.
//
// It runs only in the cloud mode: it waits for the panel's session before it loads the cloud
// SDK, so a desktop-offline panel never loads it.

import { CLIENT_BUILD_ID } from "../core/build-info.js";
import { loadCloudSdk } from "../core/cloud/cloud_sdk.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { waitForPanelSessionReady } from "../core/session/session_ready.js";
import { lowerFromTop, raiseAboveEverything } from "./assistance-layer.js";
import { REMOTE_CONTROL_CHANNEL } from "./remote-control-protocol.js";
import { ASSISTANCE_OVERLAY_ATTRIBUTE, createRemoteInputExecutor } from "./remote-input-executor.js";
import {
  applyAtlasDirective,
  applyAtlasSweepDirective,
  applyConfirmedStockRecovery,
  collectLocalSyncDiagnostics,
  normalizeDiagnosticSections,
  peekPendingRecord,
  readCloudProductCodes,
  requestAuthoritativeCatalogReload,
  statusLabel,
} from "./local-sync-diagnostics.js";
import { createSupportPeerConnection, deserializeIceCandidate, serializeIceCandidate, stopSupportMedia } from "./webrtc-support.js";

const INVITATIONS = "supportInvitations";
const SESSIONS = "supportSessions";
const SESSION_LIFETIME_MS = 10 * 60 * 1000;
const PERMISSION_MESSAGE = "Permiso cancelado. Debes compartir una ventana o pestaña y permitir el micrófono.";
const NO_CAPTURE_MESSAGE = "Tu navegador no permite compartir pantalla.";
// A browser that has the capture call but nothing to capture with (a Linux desktop without its
// screen-sharing service, say) fails with one of these instead of asking the user.
const CAPTURE_UNAVAILABLE = new Set(["NotFoundError", "NotSupportedError", "NotReadableError", "OverconstrainedError", "TypeError"]);

const state = {
  sdk: null,
  peer: null,
  screen: null,
  microphone: null,
  remoteAudio: null,
  sessionId: null,
  muted: true,
  ending: false,
  listeners: [],
  channel: null,
  executor: null,
  control: { mouseEnabled: false, keyboardEnabled: false },
  invitationListener: null,
  generation: 0,
  pendingInvitation: null,
  processingInvitationId: null,
  panel: null,
};

const byId = (id) => document.getElementById(id);

function setText(id, text) {
  const element = byId(id);
  if (element) element.textContent = text;
}

function setStatus(text, look = "") {
  const element = byId("assistance-status");
  if (!element) return;
  element.textContent = text;
  element.dataset.look = look;
}

function showError(text) {
  setText("assistance-error", text);
}

function millis(value) {
  if (!value) return NaN;
  if (typeof value.toMillis === "function") return value.toMillis();
  if (value instanceof Date) return value.getTime();
  return Number(value);
}

// --- Confirmation dialog (also lent to the diagnostics flows) ---

// The question is answered "yes" only by a deliberate act on it. A barcode reader types a code
// and its Enter or Tab within a few milliseconds, and support may time its request to land in
// such a run, so "Aceptar" holds no focus and stays off until the question has been on screen,
// with no key and no pointer press, for a whole second; then it takes a pointer press made on it
// or a key pressed on it well after the key before. A reader's run while the question shows
// (any character key, or keys as close together as a reader types them) turns it off again for
// another quiet second and hands the keyboard back to the page, so the code reaches the sale and
// its Tab never walks onto "Aceptar".
const CONSENT_ARMING_MS = 1000;
const DELIBERATE_KEY_GAP_MS = 250;
const READER_KEY_GAP_MS = 120;
const ANSWER_KEYS = new Set(["Enter", " "]);

// When a key or press happened, not when its handler ran: under load the page handles queued
// keys one right after the other, and a person's Tab, pause, Tab must not read as a reader's
// burst. An engine whose stamps are not on the performance clock (later than now) falls back to
// the handler's time.
function eventTime(event) {
  const now = performance.now();
  const stamp = event?.timeStamp;
  return Number.isFinite(stamp) && stamp > 0 && stamp <= now ? stamp : now;
}

const keyTimes = { last: -Infinity, beforeLast: -Infinity };
const pressTimes = { last: -Infinity };
document.addEventListener(
  "keydown",
  (event) => {
    keyTimes.beforeLast = keyTimes.last;
    keyTimes.last = eventTime(event);
  },
  true,
);
document.addEventListener(
  "pointerdown",
  (event) => {
    pressTimes.last = eventTime(event);
  },
  true,
);

const isReaderKey = (event) =>
  (typeof event.key === "string" && event.key.length === 1 && event.key !== " ") || keyTimes.last - keyTimes.beforeLast < READER_KEY_GAP_MS;

// The question on screen answers its caller "no" when a newer one replaces it, so no flow waits
// for ever on a dialog that is gone.
let finishShownConfirm = null;

export function confirmSupportAction(message = "¿Continuar?") {
  finishShownConfirm?.(false);
  const earlier = byId("support-action-confirm");
  if (earlier) {
    lowerFromTop(earlier);
    earlier.remove();
  }
  return new Promise((resolve) => {
    const overlay = document.createElement("div");
    overlay.id = "support-action-confirm";
    overlay.className = "support-action-confirm";
    overlay.setAttribute(ASSISTANCE_OVERLAY_ATTRIBUTE, "");
    overlay.setAttribute("role", "dialog");
    overlay.setAttribute("aria-modal", "true");
    const card = document.createElement("div");
    card.className = "support-action-confirm-card";
    card.tabIndex = -1;
    const text = document.createElement("p");
    text.textContent = message;
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.className = "mode-btn-secondary";
    cancel.textContent = "Cancelar";
    const accept = document.createElement("button");
    accept.type = "button";
    accept.textContent = "Aceptar";
    card.append(text, cancel, accept);
    overlay.append(card);

    // Keys and presses that were on their way when the question opened (or keep coming) push
    // the arming on.
    let armsAt = Math.max(performance.now(), keyTimes.last, pressTimes.last) + CONSENT_ARMING_MS;
    let armed = false;
    let armTimer = null;
    let pressedOnAccept = false;
    let keyOnAccept = null;
    // The question covers the page like any modal: once armed it keeps the keyboard, on the
    // button the person chose, also when the screen behind it focuses its own field again after
    // a scan.
    let focusedInside = card;
    const holdFocus = () => {
      if (!armed || overlay.contains(document.activeElement)) return;
      (focusedInside.isConnected ? focusedInside : card).focus({ preventScroll: true });
    };
    // Off, "Aceptar" can be neither pressed nor reached by Tab; a press on it lands on the card,
    // so it too puts the arming off.
    const setAcceptOn = (on) => {
      accept.disabled = !on;
      accept.style.pointerEvents = on ? "" : "none";
      if (on) overlay.dataset.armed = "true";
      else delete overlay.dataset.armed;
    };
    const arm = () => {
      armTimer = null;
      const wait = armsAt - performance.now();
      if (wait > 0) {
        armTimer = setTimeout(arm, wait);
        return;
      }
      armed = true;
      setAcceptOn(true);
      // Only now does the keyboard come to the question, for whoever tabs to its buttons.
      holdFocus();
    };
    const putArmingOff = () => {
      armsAt = Math.max(armsAt, performance.now() + CONSENT_ARMING_MS);
      if (!armed) return;
      armed = false;
      keyOnAccept = null;
      pressedOnAccept = false;
      // Back on the card, not on the button it was on: the run gives the keyboard back to the
      // page, and the next arming must not hand "Aceptar" a key meant for the sale.
      focusedInside = card;
      if (overlay.contains(document.activeElement)) document.activeElement.blur();
      setAcceptOn(false);
      if (armTimer === null) arm();
    };
    setAcceptOn(false);
    overlay.addEventListener("focusin", (event) => {
      focusedInside = event.target;
    });
    const onPageKey = (event) => {
      if (event.key === "Escape") finish(false);
      else if (!armed || isReaderKey(event)) putArmingOff();
    };
    const onPagePress = () => {
      if (!armed) putArmingOff();
    };
    const finish = (answer) => {
      if (finishShownConfirm === finish) finishShownConfirm = null;
      clearTimeout(armTimer);
      document.removeEventListener("keydown", onPageKey, true);
      document.removeEventListener("pointerdown", onPagePress, true);
      document.removeEventListener("focusin", holdFocus, true);
      lowerFromTop(overlay);
      overlay.remove();
      resolve(answer);
    };
    finishShownConfirm = finish;
    cancel.addEventListener("click", () => finish(false));
    accept.addEventListener("pointerdown", () => {
      pressedOnAccept = armed;
    });
    accept.addEventListener("click", () => {
      // A click the keyboard made, or one whose press came before the question was armed, is
      // not an answer.
      const deliberate = pressedOnAccept;
      pressedOnAccept = false;
      if (deliberate) finish(true);
    });
    accept.addEventListener("keydown", (event) => {
      if (!ANSWER_KEYS.has(event.key)) return;
      event.preventDefault();
      const fresh = armed && !event.repeat && keyTimes.last - keyTimes.beforeLast >= DELIBERATE_KEY_GAP_MS;
      keyOnAccept = fresh ? event.key : null;
    });
    accept.addEventListener("keyup", (event) => {
      if (!ANSWER_KEYS.has(event.key)) return;
      event.preventDefault();
      const deliberate = armed && keyOnAccept === event.key;
      keyOnAccept = null;
      if (deliberate) finish(true);
    });
    accept.addEventListener("blur", () => {
      keyOnAccept = null;
    });
    overlay.addEventListener("click", (event) => {
      if (event.target === overlay) finish(false);
    });
    document.addEventListener("keydown", onPageKey, true);
    document.addEventListener("pointerdown", onPagePress, true);
    document.addEventListener("focusin", holdFocus, true);
    document.body.append(overlay);
    raiseAboveEverything(overlay);
    arm();
  });
}

function consentQuestion({ mouseEnabled, keyboardEnabled }) {
  const what = mouseEnabled && keyboardEnabled ? "el mouse y el teclado" : mouseEnabled ? "el mouse" : "el teclado";
  return `Soporte pide controlar ${what} dentro de Kestrova. Podrás detenerlo en cualquier momento con "Detener control remoto". ¿Permitir el control remoto?`;
}

// --- Floating panel ---

function iconButton(label, icon, className) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = `assistance-toast-btn ${className}`;
  button.title = label;
  button.setAttribute("aria-label", label);
  button.textContent = icon;
  return button;
}

function ensurePanel() {
  if (state.panel?.root.isConnected) return state.panel;
  const root = document.createElement("div");
  root.id = "assistance-invitation-toast";
  root.className = "assistance-invitation-toast hidden";
  root.setAttribute(ASSISTANCE_OVERLAY_ATTRIBUTE, "");
  root.setAttribute("role", "region");
  root.setAttribute("aria-label", "Asistencia remota");
  const handle = document.createElement("div");
  handle.className = "assistance-toast-handle";
  handle.title = "Arrastrar";
  handle.textContent = "•••";
  const message = document.createElement("p");
  message.className = "assistance-toast-message";
  const toolbar = document.createElement("div");
  toolbar.className = "assistance-toast-toolbar";
  toolbar.setAttribute("role", "toolbar");
  toolbar.setAttribute("aria-label", "Controles de asistencia");
  const microphone = iconButton("Activar o desactivar micrófono", "🎙", "assistance-toast-mic");
  const mouse = document.createElement("span");
  mouse.className = "assistance-toast-indicator";
  mouse.title = "Estado del mouse";
  mouse.setAttribute("aria-label", "Estado del mouse");
  mouse.textContent = "🖱";
  const keyboard = document.createElement("span");
  keyboard.className = "assistance-toast-indicator";
  keyboard.title = "Estado del teclado";
  keyboard.setAttribute("aria-label", "Estado del teclado");
  keyboard.textContent = "⌨";
  const reject = iconButton("Rechazar asistencia", "✕", "assistance-toast-reject");
  const accept = iconButton("Aceptar asistencia", "✓", "assistance-toast-accept");
  const end = iconButton("Finalizar asistencia", "⏻", "assistance-toast-end");
  // Stopping control is the user's way out at any moment, so it is a visible, worded button.
  const stopControl = document.createElement("button");
  stopControl.type = "button";
  stopControl.className = "assistance-toast-stop-control hidden";
  stopControl.textContent = "Detener control remoto";
  toolbar.append(microphone, mouse, keyboard, reject, accept, end, stopControl);
  root.append(handle, message, toolbar);
  document.body.append(root);

  microphone.addEventListener("click", () => setMuted(!state.muted));
  reject.addEventListener("click", () => rejectInvitation());
  accept.addEventListener("click", () => acceptInvitation());
  end.addEventListener("click", () => endSession("client_ended", "client"));
  stopControl.addEventListener("click", () => stopRemoteControl());
  enableDragging(root, handle);
  state.panel = { root, message, microphone, mouse, keyboard, reject, accept, end, stopControl, mode: "hidden" };
  return state.panel;
}

function enableDragging(root, handle) {
  handle.addEventListener("pointerdown", (down) => {
    const box = root.getBoundingClientRect();
    const offsetX = down.clientX - box.left;
    const offsetY = down.clientY - box.top;
    const move = (event) => {
      const width = root.offsetWidth;
      const height = root.offsetHeight;
      const left = Math.min(Math.max(event.clientX - offsetX, 8), Math.max(8, window.innerWidth - width - 8));
      const top = Math.min(Math.max(event.clientY - offsetY, 8), Math.max(8, window.innerHeight - height - 8));
      Object.assign(root.style, { left: `${left}px`, top: `${top}px`, right: "auto", bottom: "auto" });
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  });
}

function pendingMessage(invitation) {
  if (invitation?.requestType === "local_diagnostics") return "Soporte quiere analizar el estado local de Kestrova.";
  if (invitation?.requestType === "atlas_delta") return "Soporte solicita mantenimiento de un registro local.";
  return "Soporte quiere iniciar una asistencia y compartir esta pantalla.";
}

function setInviteMode(mode) {
  if (mode === "hidden" && !state.panel) return;
  const panel = ensurePanel();
  panel.mode = mode;
  panel.root.classList.toggle("hidden", mode === "hidden");
  if (mode === "hidden") lowerFromTop(panel.root);
  else raiseAboveEverything(panel.root);
  const show = (element, visible) => element.classList.toggle("hidden", !visible);
  const live = mode === "active" || mode === "diagnosing";
  show(panel.accept, mode === "pending");
  show(panel.reject, mode === "pending");
  show(panel.microphone, live);
  show(panel.mouse, live);
  show(panel.keyboard, live);
  show(panel.end, mode === "active");
  if (mode === "pending") panel.message.textContent = pendingMessage(state.pendingInvitation);
  else if (mode === "active") panel.message.textContent = "Asistencia activa";
  else if (mode === "diagnosing") panel.message.textContent = "Preparando diagnostico local seguro...";
  renderControl();
}

function renderControl() {
  const { mouseEnabled, keyboardEnabled } = state.control;
  const panel = state.panel;
  if (panel) {
    panel.mouse.classList.toggle("is-active", mouseEnabled);
    panel.keyboard.classList.toggle("is-active", keyboardEnabled);
    panel.microphone.classList.toggle("is-active", state.muted);
    panel.stopControl.classList.toggle("hidden", !(mouseEnabled || keyboardEnabled));
  }
  const indicator = byId("assistance-control-indicator");
  if (indicator) {
    const text = mouseEnabled && keyboardEnabled ? "Mouse y teclado activos" : mouseEnabled ? "Mouse remoto activo" : keyboardEnabled ? "Teclado remoto activo" : "Control remoto detenido";
    indicator.textContent = text;
    indicator.classList.toggle("hidden", !(mouseEnabled || keyboardEnabled));
  }
}

function stopRemoteControl() {
  state.executor?.stop();
  state.control = { mouseEnabled: false, keyboardEnabled: false };
  renderControl();
}

function setMuted(muted) {
  state.muted = muted;
  for (const track of state.microphone?.getAudioTracks?.() ?? []) track.enabled = !muted;
  setText("assistance-mute-btn", muted ? "Activar micrófono" : "Silenciar micrófono");
  renderControl();
}

// --- Invitations ---

function forgetInvitation() {
  state.pendingInvitation = null;
  if (!state.sessionId) setInviteMode("hidden");
}

async function watchInvitations(user) {
  const generation = ++state.generation;
  state.invitationListener?.();
  state.invitationListener = null;
  if (!user) {
    forgetInvitation();
    return;
  }
  const { firestore, config } = state.sdk;
  if (generation !== state.generation || config.firebaseAuth.currentUser?.uid !== user.uid) return;
  const invitations = firestore.query(firestore.collection(config.firestoreDb, INVITATIONS), firestore.where("targetUid", "==", user.uid));
  state.invitationListener = firestore.onSnapshot(
    invitations,
    (snapshot) => {
      const now = Date.now();
      const pending = snapshot.docs
        .map((row) => ({ id: row.id, ...row.data() }))
        .filter((row) => row.status === "pending" && millis(row.expiresAt) > now)
        .sort((a, b) => millis(b.createdAt) - millis(a.createdAt));
      const newest = pending[0];
      if (!newest) {
        if (!state.processingInvitationId && !state.sessionId) forgetInvitation();
        return;
      }
      if (state.sessionId || state.peer || newest.id === state.processingInvitationId) return;
      state.pendingInvitation = newest;
      setInviteMode("pending");
    },
    () => {},
  );
}

async function rejectInvitation() {
  const invitation = state.pendingInvitation;
  state.pendingInvitation = null;
  setInviteMode("hidden");
  if (!invitation) return;
  const { firestore, config } = state.sdk;
  try {
    await firestore.updateDoc(firestore.doc(config.firestoreDb, INVITATIONS, invitation.id), { status: "rejected", respondedAt: firestore.serverTimestamp() });
  } catch {
    // The support side sees the invitation expire instead.
  }
}

async function acceptInvitation() {
  const invitation = state.pendingInvitation;
  // One invitation at a time: a second press while one is being handled starts nothing.
  if (!invitation || state.processingInvitationId) return;
  state.processingInvitationId = invitation.id;
  try {
    if (invitation.requestType === "local_diagnostics") {
      await runDiagnosticsFlow(invitation);
      return;
    }
    if (invitation.requestType === "atlas_delta") {
      await runMaintenanceFlow(invitation);
      return;
    }
    setInviteMode("active");
    await startSession(invitation);
    if (!state.sessionId) setInviteMode(state.pendingInvitation ? "pending" : "hidden");
  } finally {
    state.processingInvitationId = null;
  }
}

// --- Local diagnostics and maintenance requests ---

const SUPPORT_RECORD_LIFETIME_MS = 24 * 60 * 60 * 1000;
const REPORT_SUBCOLLECTION = "indexDBconflicto";
const REMOTE_TEXT_SHOWN = 160;
const MAINTENANCE_MESSAGE_MAX = 300;
const SUPPORT_SESSION_CHECK_MESSAGE = "No se pudo validar tu sesion de Kestrova.";

function plainText(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

// Text that support chose reaches the question as a quotation of bounded length, so it can
// neither pass for the question's own words nor push them out of sight.
function quotedRemoteText(value) {
  return `"${plainText(value).slice(0, REMOTE_TEXT_SHOWN)}"`;
}

function diagnosticsQuestion(sections) {
  const keys = Object.keys(sections).filter((key) => sections[key] === true);
  const list = keys.length > 0 ? ` con estas secciones: ${keys.map(quotedRemoteText).join(", ")}` : "";
  return `Soporte solicita un diagnostico local${list}. No se enviaran precios, costos, clientes, contrasenas ni tokens. ¿Permitir?`;
}

const STOCK_RECOVERY_MODE = "confirmed_stock_recovery";
const SWEEP_MODE = "local_products_absent_cloud";

async function maintenanceQuestion(directive) {
  const mode = plainText(directive.mode);
  if (mode === STOCK_RECOVERY_MODE) {
    return "Soporte solicita ejecutar una funcion en el entorno local para solucionar el error actual. Se retiraran unicamente operaciones de stock ya confirmadas por el backend y luego se actualizara el catalogo. No se reenviaran ventas ni se modificara Cloud. ¿Permitir?";
  }
  if (mode === SWEEP_MODE) {
    const count = Array.isArray(directive.candidates) ? directive.candidates.length : 0;
    return `Soporte solicita revisar ${count} productos locales, eliminar solamente los que ya no existan en Cloud y volver a descargar el catalogo. Se conservaran los productos presentes en Cloud y los que tengan operaciones pendientes. No se modificara Cloud. ¿Permitir?`;
  }
  const code = plainText(directive.productCode);
  // The user consents knowing which record it is: its state as this computer holds it.
  const record = await peekPendingRecord(directive.tenantId, directive.pendingRecordId).catch(() => null);
  const recordState = record ? ` (estado del registro: ${quotedRemoteText(statusLabel(record.status))})` : "";
  return `Soporte solicita eliminar un registro local de sincronizacion${code ? ` del producto ${quotedRemoteText(code)}` : ""}${recordState} y volver a descargar los productos desde Cloud. No se modificaran ventas ni productos en Cloud. ¿Permitir?`;
}

async function readSupportProfile() {
  const account = state.sdk.config.firebaseAuth.currentUser;
  let profile = null;
  if (account) {
    const { ensureCurrentUserProfile } = await import("../core/session/auth.js");
    profile = await ensureCurrentUserProfile().catch(() => null);
  }
  if (!account || !profile?.ok || !profile.user) throw new Error(SUPPORT_SESSION_CHECK_MESSAGE);
  return { account, user: profile.user };
}

function supportRecord(invitation, { account, user }, { endReason, clientApp, result }) {
  const { firestore } = state.sdk;
  const record = {
    requestType: invitation.requestType,
    clientUid: account.uid,
    businessId: user.tenantId ?? null,
    clientName: user.displayName || account.displayName || account.email || "Usuario",
    clientRole: user.role === "empleador" ? "empleador" : "empleado",
    status: "ended",
    createdAt: firestore.serverTimestamp(),
    acceptedAt: firestore.serverTimestamp(),
    endedAt: firestore.serverTimestamp(),
    expiresAt: firestore.Timestamp.fromMillis(Date.now() + SUPPORT_RECORD_LIFETIME_MS),
    acceptedBy: invitation.requestedBy ?? null,
    connectedAt: null,
    endedBy: "client",
    endReason,
    offer: null,
    answer: null,
    clientApp,
    clientVersion: CLIENT_BUILD_ID,
    requestedMedia: { screen: false, microphone: false },
  };
  if (result) record.result = result;
  return record;
}

function supportRecordRef(invitation) {
  const { firestore, config } = state.sdk;
  return firestore.doc(config.firestoreDb, SESSIONS, invitation.id);
}

function markInvitation(invitation, status, sessionId) {
  const { firestore, config } = state.sdk;
  return firestore.updateDoc(firestore.doc(config.firestoreDb, INVITATIONS, invitation.id), {
    status,
    respondedAt: firestore.serverTimestamp(),
    sessionId,
  });
}

async function runDiagnosticsFlow(invitation) {
  const sections = normalizeDiagnosticSections(invitation.sections);
  if (!(await confirmSupportAction(diagnosticsQuestion(sections)))) {
    await rejectInvitation();
    return;
  }
  showError("");
  setInviteMode("diagnosing");
  try {
    const who = await readSupportProfile();
    const report = await collectLocalSyncDiagnostics(who.user.tenantId, invitation.sections);
    const { firestore } = state.sdk;
    const recordRef = supportRecordRef(invitation);
    const clientApp = window.__KESTROVA_INTERNALS__ !== undefined ? "desktop" : "web";
    await firestore.setDoc(recordRef, supportRecord(invitation, who, { endReason: "diagnostics_uploaded", clientApp }));
    await firestore.setDoc(firestore.doc(recordRef, REPORT_SUBCOLLECTION, "report"), { ...report, capturedAt: firestore.serverTimestamp() });
    await markInvitation(invitation, "accepted", invitation.id);
    if (state.pendingInvitation?.id === invitation.id) state.pendingInvitation = null;
    setInviteMode("hidden");
    setStatus("Diagnostico local enviado a soporte.", "success");
  } catch (error) {
    showError(plainText(error?.message) || "No se pudo generar el diagnostico local.");
    // The invitation is still open: the user may try again or turn it down.
    state.pendingInvitation ??= invitation;
    setInviteMode("pending");
  }
}

function distinctCodes(codes) {
  return [...new Set(codes.map(plainText).filter(Boolean))];
}

async function applyMaintenance(mode, tenant, directive) {
  if (mode === STOCK_RECOVERY_MODE) {
    const repair = await applyConfirmedStockRecovery(tenant, directive.candidates);
    return { repair, codes: distinctCodes(repair.removed.map((row) => row.productCode)) };
  }
  if (mode === SWEEP_MODE) {
    const { firestore, config } = state.sdk;
    const cloudCodes = await readCloudProductCodes(tenant, { firestore, db: config.firestoreDb });
    const repair = await applyAtlasSweepDirective(tenant, directive, cloudCodes);
    return { repair, codes: repair.removedProductCodes };
  }
  const repair = await applyAtlasDirective(tenant, directive);
  return { repair, codes: distinctCodes([repair.productCode]) };
}

function maintenanceResult(mode, directive, repair) {
  const pick = (field) => plainText(repair?.[field]) || plainText(directive[field]) || null;
  const result = {
    ok: true,
    removed: repair.removed === true,
    alreadyMissing: repair.alreadyMissing === true,
    pendingRecordId: pick("pendingRecordId"),
    operationId: pick("operationId"),
    productCode: pick("productCode"),
    cloudRefreshOk: true,
  };
  if (mode === STOCK_RECOVERY_MODE) {
    Object.assign(result, { stockRecovery: true, requestedCount: repair.requestedCount, removedCount: repair.removedCount, skippedCount: repair.skippedCount });
  } else if (mode === SWEEP_MODE) {
    Object.assign(result, {
      bulkCleanup: true,
      requestedCount: repair.requestedCount,
      removedCount: repair.removedCount,
      cloudPresentCount: repair.cloudPresentCount,
      pendingSkippedCount: repair.pendingSkippedCount,
      changedSkippedCount: repair.changedSkippedCount,
    });
  } else if (repair.previousStatus) {
    result.previousStatus = repair.previousStatus;
  }
  return result;
}

function maintenanceStatus(mode, repair) {
  if (mode === STOCK_RECOVERY_MODE) {
    return `Recuperación local terminada: ${repair.removedCount} operación(es) retirada(s), ${repair.skippedCount} omitida(s). Catálogo actualizado.`;
  }
  if (mode === SWEEP_MODE) {
    return `Limpieza local aplicada: ${repair.removedCount} registro(s) eliminado(s). Catalogo actualizado desde Cloud.`;
  }
  return "Mantenimiento local aplicado y productos actualizados desde Cloud.";
}

async function runMaintenanceFlow(invitation) {
  const directive = invitation.directive && typeof invitation.directive === "object" ? invitation.directive : {};
  const mode = plainText(directive.mode);
  if (!(await confirmSupportAction(await maintenanceQuestion(directive)))) {
    await rejectInvitation();
    return;
  }
  if (state.pendingInvitation?.id === invitation.id) state.pendingInvitation = null;
  showError("");
  setInviteMode("diagnosing");
  let who = null;
  let repair = null;
  let recordWritten = false;
  try {
    who = await readSupportProfile();
    const tenant = plainText(who.user.tenantId);
    if (plainText(directive.tenantId) !== tenant) throw new Error("La solicitud de mantenimiento no pertenece a este comercio.");
    const applied = await applyMaintenance(mode, tenant, directive);
    repair = applied.repair;
    const answer = await requestAuthoritativeCatalogReload(applied.codes);
    if (!answer?.ok) throw new Error(plainText(answer?.error) || plainText(answer?.reason) || "No se pudo actualizar desde Cloud.");
    const endReason = mode === STOCK_RECOVERY_MODE ? "stock_recovery_applied" : "atlas_applied";
    await state.sdk.firestore.setDoc(supportRecordRef(invitation), supportRecord(invitation, who, { endReason, clientApp: "desktop", result: maintenanceResult(mode, directive, repair) }));
    recordWritten = true;
    await markInvitation(invitation, "accepted", invitation.id);
    setInviteMode("hidden");
    setStatus(maintenanceStatus(mode, repair), "success");
  } catch (error) {
    const message = (plainText(error?.message) || "No se pudo aplicar el mantenimiento local.").slice(0, MAINTENANCE_MESSAGE_MAX);
    if (mode === STOCK_RECOVERY_MODE && who) await recordFailedStockRecovery(invitation, who, directive, repair, message, recordWritten);
    setInviteMode("hidden");
    showError(message);
  }
}

// A stock recovery leaves its outcome with support even when it failed, so that support knows
// whether anything was removed here before trying again.
async function recordFailedStockRecovery(invitation, who, directive, repair, message, recordWritten) {
  const requested = Array.isArray(directive.candidates) ? directive.candidates.length : 0;
  const result = {
    ok: false,
    stockRecovery: true,
    error: message,
    localApplied: (repair?.removedCount ?? 0) > 0,
    requestedCount: repair?.requestedCount ?? requested,
    removedCount: repair?.removedCount ?? 0,
    skippedCount: repair?.skippedCount ?? 0,
    pendingRecordId: plainText(directive.pendingRecordId) || null,
    operationId: plainText(directive.operationId) || null,
    productCode: plainText(directive.productCode) || null,
  };
  try {
    // A record already written whole stays as it is; only the invitation is left to answer.
    if (!recordWritten) {
      await state.sdk.firestore.setDoc(supportRecordRef(invitation), supportRecord(invitation, who, { endReason: "stock_recovery_failed", clientApp: "desktop", result }));
    }
    await markInvitation(invitation, "accepted", invitation.id);
  } catch {
    await markInvitation(invitation, "rejected", null).catch(() => {});
  }
}

// --- Session ---

async function startSession(invitation) {
  if (isDesktopOfflineMode() || state.peer || state.sessionId) return;
  showError("");
  const { firestore, config } = state.sdk;
  let sessionId = null;
  try {
    // Without peer connections (the Linux program's engine has none) the screen could not be
    // sent, so the user is not asked to choose one.
    if (!navigator.mediaDevices?.getDisplayMedia || typeof window.RTCPeerConnection !== "function") throw new Error(NO_CAPTURE_MESSAGE);
    setStatus("Elige la pestaña o ventana de Kestrova…");
    state.screen = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: false }).catch((error) => {
      throw CAPTURE_UNAVAILABLE.has(error?.name) ? new Error(NO_CAPTURE_MESSAGE) : error;
    });
    setStatus("Solicitando permiso para el micrófono…");
    state.microphone = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
    setMuted(true);

    const { ensureCurrentUserProfile } = await import("../core/session/auth.js");
    const account = config.firebaseAuth.currentUser;
    const profile = account ? await ensureCurrentUserProfile() : null;
    if (!account || !profile?.ok || !profile.user) throw new Error("No se pudo validar tu sesión de Kestrova.");

    const sessionRef = firestore.doc(firestore.collection(config.firestoreDb, SESSIONS));
    sessionId = sessionRef.id;
    const peer = createSupportPeerConnection(window);
    state.peer = peer;
    const channel = peer.createDataChannel(REMOTE_CONTROL_CHANNEL, { ordered: true });
    state.channel = channel;
    state.executor = createRemoteInputExecutor({
      channel,
      sessionId,
      onStateChange: (control) => {
        state.control = control;
        renderControl();
      },
      requestConsent: (wanted) => confirmSupportAction(consentQuestion(wanted)),
    });
    for (const track of state.screen.getVideoTracks()) peer.addTrack(track, state.screen);
    for (const track of state.microphone.getAudioTracks()) peer.addTrack(track, state.microphone);

    state.remoteAudio = new MediaStream();
    peer.addEventListener("track", (event) => {
      if (event.track.kind !== "audio") return;
      state.remoteAudio.addTrack(event.track);
      const player = byId("assistance-remote-audio");
      if (!player) return;
      player.srcObject = state.remoteAudio;
      player.play?.()?.catch?.(() => setStatus("Pulsa en la página para habilitar el audio.", "warning"));
    });
    const clientCandidates = firestore.collection(config.firestoreDb, SESSIONS, sessionId, "clientCandidates");
    peer.addEventListener("icecandidate", (event) => {
      if (!event.candidate) return;
      firestore.addDoc(clientCandidates, { ...serializeIceCandidate(event.candidate), createdAt: firestore.serverTimestamp() }).catch(() => showError("No se pudo enviar información de conexión."));
    });
    peer.addEventListener("connectionstatechange", () => {
      if (state.peer !== peer) return;
      if (peer.connectionState === "connected") setStatus("Conectado con soporte", "success");
      else if (peer.connectionState === "failed" || peer.connectionState === "closed") endSession("connection_failed", "system");
    });

    const offer = await peer.createOffer();
    await peer.setLocalDescription(offer);
    const user = profile.user;
    await firestore.setDoc(sessionRef, {
      clientUid: account.uid,
      businessId: user.tenantId ?? null,
      clientName: user.displayName || account.displayName || account.email || "Usuario",
      clientRole: user.role === "empleador" ? "empleador" : "empleado",
      status: "waiting",
      createdAt: firestore.serverTimestamp(),
      expiresAt: firestore.Timestamp.fromMillis(Date.now() + SESSION_LIFETIME_MS),
      acceptedAt: null,
      acceptedBy: null,
      connectedAt: null,
      endedAt: null,
      endedBy: null,
      endReason: null,
      offer: { type: offer.type, sdp: offer.sdp },
      answer: null,
      clientApp: window.__KESTROVA_INTERNALS__ !== undefined ? "desktop" : "web",
      clientVersion: CLIENT_BUILD_ID,
      requestedMedia: { screen: true, microphone: true },
    });
    state.sessionId = sessionId;
    if (invitation?.id) {
      await firestore
        .updateDoc(firestore.doc(config.firestoreDb, INVITATIONS, invitation.id), { status: "accepted", respondedAt: firestore.serverTimestamp(), sessionId })
        .catch(() => {});
    }
    state.pendingInvitation = null;
    setInviteMode("active");
    listenToSession(sessionRef, peer);
    state.screen.getVideoTracks()[0]?.addEventListener("ended", () => endSession("screen_share_stopped", "client"));

    const preview = byId("assistance-preview");
    if (preview) {
      preview.srcObject = state.screen;
      preview.classList.remove("hidden");
    }
    setText("assistance-session-code", `Código: ${sessionId.slice(0, 8).toUpperCase()}`);
    byId("assistance-active-badge")?.classList.remove("hidden");
    setStatus("Esperando que un administrador acepte…");
  } catch (error) {
    cleanUp();
    const refused = error?.name === "NotAllowedError" || error?.name === "AbortError" || error?.name === "SecurityError";
    showError(refused ? PERMISSION_MESSAGE : error?.message || "No se pudo solicitar asistencia.");
    setStatus("Sin asistencia activa");
  }
}

function listenToSession(sessionRef, peer) {
  const { firestore } = state.sdk;
  state.listeners.push(
    firestore.onSnapshot(
      sessionRef,
      async (snapshot) => {
        if (state.peer !== peer) return;
        if (!snapshot.exists()) {
          endSession("session_removed", "system", false);
          return;
        }
        const data = snapshot.data();
        if (data.answer?.sdp && !peer.currentRemoteDescription && peer.signalingState === "have-local-offer") {
          try {
            await peer.setRemoteDescription({ type: data.answer.type || "answer", sdp: String(data.answer.sdp) });
          } catch {
            showError("No se pudo completar la conexión de red.");
          }
        }
        if (data.status === "accepted" || data.status === "connecting") setStatus("El administrador aceptó. Conectando…");
        else if (data.status === "connected") setStatus("Conectado con soporte", "success");
        else if (["ended", "expired", "failed"].includes(data.status)) endSession(typeof data.endReason === "string" && data.endReason ? data.endReason : data.status, "system", false);
      },
      () => {},
    ),
  );
  const seen = new Set();
  state.listeners.push(
    firestore.onSnapshot(
      firestore.collection(sessionRef, "adminCandidates"),
      (snapshot) => {
        for (const row of snapshot.docs) {
          if (seen.has(row.id)) continue;
          seen.add(row.id);
          peer.addIceCandidate(deserializeIceCandidate(row.data())).catch(() => showError("No se pudo completar la conexión de red."));
        }
      },
      () => {},
    ),
  );
}

async function endSession(reason, by, write = true) {
  if (state.ending) return;
  state.ending = true;
  try {
    const sessionId = state.sessionId;
    if (write && sessionId && state.sdk) {
      const { firestore, config } = state.sdk;
      await firestore
        .updateDoc(firestore.doc(config.firestoreDb, SESSIONS, sessionId), { status: "ended", endedAt: firestore.serverTimestamp(), endedBy: by, endReason: reason })
        .catch(() => {});
    }
    cleanUp();
    setInviteMode("hidden");
    setStatus(reason === "expired" ? "La solicitud venció." : "Asistencia finalizada.");
  } finally {
    state.ending = false;
  }
}

function cleanUp() {
  for (const stop of state.listeners.splice(0)) {
    try {
      stop();
    } catch {
      // a listener that is already gone
    }
  }
  stopSupportMedia(state.screen, state.microphone, state.remoteAudio);
  state.executor?.destroy();
  try {
    state.channel?.close();
  } catch {
    // already closed
  }
  try {
    state.peer?.close();
  } catch {
    // already closed
  }
  Object.assign(state, { executor: null, channel: null, peer: null, screen: null, microphone: null, remoteAudio: null, sessionId: null });
  const preview = byId("assistance-preview");
  if (preview) {
    preview.srcObject = null;
    preview.classList.add("hidden");
  }
  const player = byId("assistance-remote-audio");
  if (player) player.srcObject = null;
  setText("assistance-session-code", "");
  byId("assistance-active-badge")?.classList.add("hidden");
  state.control = { mouseEnabled: false, keyboardEnabled: false };
  renderControl();
}

// Leaving the page: the media and the connection end here, and the session is marked ended so
// that support does not wait on a page that is gone (best effort: the write may not get out).
function onPageHide() {
  const sessionId = state.sessionId;
  if (sessionId && state.sdk) {
    const { firestore, config } = state.sdk;
    firestore
      .updateDoc(firestore.doc(config.firestoreDb, SESSIONS, sessionId), { status: "ended", endedAt: firestore.serverTimestamp(), endedBy: "client", endReason: "page_left" })
      .catch(() => {});
  }
  stopSupportMedia(state.screen, state.microphone, state.remoteAudio);
  try {
    state.peer?.close();
  } catch {
    // already closed
  }
}

async function start() {
  // A panel slower than the wait still gets its invitations; the stored mode says which road.
  await waitForPanelSessionReady();
  if (isDesktopOfflineMode()) return;
  state.sdk = await loadCloudSdk();
  const { auth, config } = state.sdk;
  await config.ensureFirebaseAuth?.();
  window.addEventListener("pagehide", onPageHide);
  auth.onAuthStateChanged(config.firebaseAuth, (user) => {
    if (isDesktopOfflineMode()) {
      state.generation += 1;
      state.invitationListener?.();
      forgetInvitation();
      return;
    }
    watchInvitations(user ?? null);
  });
}

start().catch((error) => console.warn("[Asistencia] no se pudo iniciar", error));
