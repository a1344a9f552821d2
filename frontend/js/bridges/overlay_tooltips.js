// A button's tooltip (its title) is drawn by the engine, outside the page, and stays where it is
// until the pointer moves: an overlay the button opens under a resting pointer (the closure's
// detail, a sale's detail, support's question added to the page already shown) would show with
// the button's tooltip on top of it. When one of the page's dialogs comes into view, the shell is
// asked to take the tooltip down.

import { invokeShellCommand, isShellRuntime } from "../core/shell/shell_runtime.js";

export const TOOLTIP_DOWN_COMMAND = "plugin:window|take_down_tooltip";

const DIALOG_SELECTOR = 'dialog, [role="dialog"], [role="alertdialog"]';

function isShown(element) {
  if (element.localName === "dialog" && !element.open) return false;
  return !element.hidden && !element.classList.contains("hidden");
}

function wasHidden(mutation) {
  if (mutation.attributeName === "hidden") {
    return mutation.oldValue !== null;
  }
  if (mutation.attributeName === "open") {
    return mutation.oldValue === null;
  }
  return String(mutation.oldValue ?? "").split(/\s+/).includes("hidden");
}

// A dialog added to the page already shown, or inside what was added.
function addsShownDialog(mutation) {
  return [...mutation.addedNodes].some((node) => {
    if (node.nodeType !== 1) return false;
    const dialogs = node.matches(DIALOG_SELECTOR) ? [node] : [];
    dialogs.push(...node.querySelectorAll(DIALOG_SELECTOR));
    return dialogs.some((dialog) => dialog.isConnected && isShown(dialog) && !dialog.parentElement?.closest(".hidden, [hidden]"));
  });
}

export function watchOverlaysForTooltips(doc = globalThis.document, { shell = isShellRuntime() } = {}) {
  const root = doc?.documentElement;
  const Observer = doc?.defaultView?.MutationObserver ?? globalThis.MutationObserver;
  if (!shell || !root || typeof Observer !== "function") {
    return null;
  }
  const observer = new Observer((mutations) => {
    const opened = mutations.some((mutation) => {
      if (mutation.type === "childList") return addsShownDialog(mutation);
      const target = mutation.target;
      return target?.matches?.(DIALOG_SELECTOR) && wasHidden(mutation) && isShown(target);
    });
    if (opened) {
      invokeShellCommand(TOOLTIP_DOWN_COMMAND).catch(() => {});
    }
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeOldValue: true, attributeFilter: ["class", "hidden", "open"] });
  return observer;
}
