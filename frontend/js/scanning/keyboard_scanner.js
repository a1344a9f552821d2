// Recognises a keyboard-wedge barcode reader among ordinary key presses: a reader types the
// whole code within a few milliseconds per character and ends it with Enter, a person does not.

import { playBeep } from "./scanner.js";

export const SCAN_MIN_LENGTH = 6;
export const SCAN_MAX_KEY_GAP_MS = 120;
export const SCAN_BUFFER_CLEAR_MS = 180;

function isTypingTarget(target) {
  if (!target || typeof target !== "object") {
    return false;
  }
  const tag = String(target.tagName ?? "").toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable === true;
}

export function createKeyboardScanner(onScan, { target = globalThis, now = () => Date.now(), beep = playBeep } = {}) {
  let enabled = false;
  let buffer = "";
  let lastKeyAt = 0;
  let clearTimer = null;

  const clear = () => {
    buffer = "";
    lastKeyAt = 0;
    if (clearTimer !== null) {
      clearTimeout(clearTimer);
      clearTimer = null;
    }
  };

  const onKeyDown = (event) => {
    if (!enabled || event.ctrlKey || event.metaKey || event.altKey || isTypingTarget(event.target)) {
      return;
    }
    if (event.key === "Enter") {
      const code = buffer;
      clear();
      if (code.length >= SCAN_MIN_LENGTH) {
        event.preventDefault();
        onScan?.(code);
        try {
          beep?.();
        } catch {
          // A page without audio still takes the scan.
        }
      }
      return;
    }
    if (typeof event.key !== "string" || event.key.length !== 1) {
      return;
    }
    const at = now();
    if (lastKeyAt && at - lastKeyAt > SCAN_MAX_KEY_GAP_MS) {
      buffer = "";
    }
    buffer += event.key;
    lastKeyAt = at;
    if (clearTimer !== null) {
      clearTimeout(clearTimer);
    }
    clearTimer = setTimeout(clear, SCAN_BUFFER_CLEAR_MS);
  };

  target.addEventListener("keydown", onKeyDown);
  return {
    setEnabled(value) {
      enabled = value === true;
      if (!enabled) {
        clear();
      }
    },
    isEnabled() {
      return enabled;
    },
    dispose() {
      enabled = false;
      target.removeEventListener("keydown", onKeyDown);
      clear();
    },
  };
}
