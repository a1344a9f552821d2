// The panel's session-ready mark and event, for modules that start beside the panel (the support
// pieces) and must not act before the panel knows who is at work. Kept apart from panel_startup
// so that those modules can wait without importing the whole start-up.

export const SESSION_READY_EVENT = "kestrova:session-ready";
export const SESSION_READY_ATTRIBUTE = "data-kestrova-session-ready";
export const SESSION_READY_WAIT_MS = 10000;

export function isPanelSessionReady(doc = globalThis.document) {
  return doc?.documentElement?.getAttribute(SESSION_READY_ATTRIBUTE) === "true";
}

// Answers true once the panel's session is ready, false when the wait ran out: a panel that never
// gets ready must not keep its followers waiting for ever.
export function waitForPanelSessionReady({ timeoutMs = SESSION_READY_WAIT_MS, win = globalThis.window ?? globalThis, doc = globalThis.document } = {}) {
  if (isPanelSessionReady(doc)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = (ready) => {
      clearTimeout(timer);
      win?.removeEventListener?.(SESSION_READY_EVENT, onReady);
      resolve(ready);
    };
    const onReady = () => done(true);
    const timer = setTimeout(() => done(isPanelSessionReady(doc)), timeoutMs);
    win?.addEventListener?.(SESSION_READY_EVENT, onReady);
  });
}
