// Messages of the remote-control data channel between the support agent and the panel page.
// Everything that arrives is untrusted: a message is used only once every field it needs has
// been checked here.

export const REMOTE_CONTROL_CHANNEL = "kestrova-remote-control";
export const MAX_REMOTE_TEXT_LENGTH = 4096;

export const REMOTE_MESSAGE_TYPES = Object.freeze([
  "control-state",
  "pointer-move",
  "pointer-down",
  "pointer-up",
  "pointer-click",
  "pointer-double-click",
  "pointer-cancel",
  "wheel",
  "focus-request",
  "key-down",
  "key-up",
  "insert-text",
  "delete-backward",
  "delete-forward",
  "paste-text",
  "ping",
  "pong",
  "session-ended",
]);

const POSITIONED_TYPES = new Set(["pointer-move", "pointer-down", "pointer-up", "pointer-click", "pointer-double-click", "wheel", "focus-request"]);
const TEXT_TYPES = new Set(["insert-text", "paste-text"]);

function isFraction(value) {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1;
}

// The accepted message, or null.
export function parseRemoteMessage(raw, sessionId) {
  let message = raw;
  if (typeof raw === "string") {
    try {
      message = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  if (!message || typeof message !== "object" || Array.isArray(message)) return null;
  if (!REMOTE_MESSAGE_TYPES.includes(message.type)) return null;
  if (typeof sessionId !== "string" || message.sessionId !== sessionId) return null;
  if (!Number.isSafeInteger(message.sequence)) return null;
  if (typeof message.timestamp !== "number" || !Number.isFinite(message.timestamp)) return null;
  if (POSITIONED_TYPES.has(message.type) && !(isFraction(message.x) && isFraction(message.y))) return null;
  if (TEXT_TYPES.has(message.type) && !(typeof message.text === "string" && message.text.length <= MAX_REMOTE_TEXT_LENGTH)) return null;
  return message;
}

function clamp(value, low, high) {
  return Math.min(Math.max(value, low), high);
}

export function normalizedToViewport(x, y, view = globalThis.window) {
  const width = view?.innerWidth ?? 0;
  const height = view?.innerHeight ?? 0;
  return {
    x: clamp(x * width, 0, Math.max(0, width - 1)),
    y: clamp(y * height, 0, Math.max(0, height - 1)),
  };
}
