// Drives the panel page's own elements for a support agent: a pointer and a keyboard that exist
// only inside this page. The agent is a remote party, so three lines are never crossed whatever
// it sends: the assistance overlays (consent, invitation panel, control indicator) are out of
// its reach, so it cannot consent for the user or keep itself in control; nothing that leaves
// the page or reaches the shell (a link elsewhere, a file input, a control marked as calling the
// shell) is activated; and text only ever enters the page as text.

import { MAX_REMOTE_TEXT_LENGTH, normalizedToViewport, parseRemoteMessage } from "./remote-control-protocol.js";

export const INTERACTIVE_SELECTOR =
  "button, a, input, textarea, select, option, label, summary, [role='button'], [role='checkbox'], [role='radio'], [tabindex], [contenteditable='true']";
// The one mark of the assistance overlays, which remote input never reaches.
export const ASSISTANCE_OVERLAY_ATTRIBUTE = "data-assistance-overlay";
// The one mark of the controls that call the shell (open, save, restore, install, choose a
// folder): under remote control they are never activated.
export const SHELL_ACTION_ATTRIBUTE = "data-shell-action";
export const REMOTE_CURSOR_ID = "remote-assistance-cursor";
export const REMOTE_SELECT_MENU_ID = "remote-assistance-select-menu";

const POINTER_ID = 9917;
const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "password", "email"]);
// The text inputs that have a selection and a caret; an e-mail field has neither (the engine
// refuses setRangeText and setSelectionRange on it), so its text is written whole.
const SELECTION_INPUT_TYPES = new Set(["text", "search", "url", "tel", "password"]);
const POINTER_TYPES = new Set(["pointer-move", "pointer-down", "pointer-up", "pointer-click", "pointer-double-click", "wheel", "focus-request"]);
const KEYBOARD_TYPES = new Set(["key-down", "key-up", "insert-text", "paste-text", "delete-backward", "delete-forward"]);
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

let sharedKeyboardTarget = null;

function isElement(node) {
  return Boolean(node) && node.nodeType === 1;
}

export function isInsideAssistanceOverlay(element) {
  return isElement(element) && Boolean(element.closest(`[${ASSISTANCE_OVERLAY_ATTRIBUTE}]`));
}

// A control that calls the shell, or an element inside one: no remote pointer, key or focus
// reaches it, since any of them may start what it does.
export function isShellActionControl(element) {
  return isElement(element) && Boolean(element.closest(`[${SHELL_ACTION_ATTRIBUTE}]`));
}

function isTextCapable(element) {
  if (!isElement(element)) return false;
  if (element.tagName === "TEXTAREA") return true;
  return element.tagName === "INPUT" && TEXT_INPUT_TYPES.has((element.type || "text").toLowerCase());
}

function hasTextSelection(element) {
  if (!isElement(element)) return false;
  if (element.tagName === "TEXTAREA") return true;
  return element.tagName === "INPUT" && SELECTION_INPUT_TYPES.has((element.type || "text").toLowerCase());
}

// What of `text` fits in a field that holds `keptLength` characters besides it: the field's
// maxlength holds for remote text as it does for typing (it applies to the text fields only), and
// a cut never splits a character made of two code units.
function fitToMaxLength(element, text, keptLength) {
  const limit = isTextCapable(element) ? element.maxLength : -1;
  if (!(limit >= 0)) return text;
  const room = Math.max(0, limit - keptLength);
  if (text.length <= room) return text;
  const cut = text.slice(0, room);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

function isWritableField(element) {
  return isElement(element) && (element.tagName === "INPUT" || element.tagName === "TEXTAREA") && !element.disabled && !element.readOnly;
}

function isDisabled(element) {
  return Boolean(element.disabled) || element.getAttribute?.("aria-disabled") === "true";
}

function leavesPage(link) {
  const href = link.getAttribute("href");
  if (href === null) return false;
  if (link.hasAttribute("download")) return true;
  const target = (link.getAttribute("target") || "").toLowerCase();
  if (target && target !== "_self") return true;
  let url;
  try {
    url = new URL(href, link.ownerDocument.baseURI);
  } catch {
    return true;
  }
  const here = new URL(link.ownerDocument.defaultView.location.href);
  // Only a jump inside this very page stays; anything else navigates or reaches the system.
  return url.origin !== here.origin || url.pathname !== here.pathname || url.search !== here.search;
}

// Whether remote input may activate the element (click, Enter, Space).
export function isRemotelyActivatable(element) {
  if (!isElement(element)) return false;
  if (isInsideAssistanceOverlay(element)) return false;
  if (element.closest(`[${SHELL_ACTION_ATTRIBUTE}]`)) return false;
  if (element.tagName === "INPUT" && (element.type || "").toLowerCase() === "file") return false;
  const link = element.closest("a");
  if (link && leavesPage(link)) return false;
  if (element.tagName === "LABEL") {
    const control = element.control;
    if (control && !isRemotelyActivatable(control)) return false;
  }
  // A submit button sends its form; a form may leave the page just like a link.
  const form = element.form ?? null;
  if (form && isSubmitter(element) && form.hasAttribute("action")) return false;
  return true;
}

function isSubmitter(element) {
  if (element.tagName === "BUTTON") return (element.getAttribute("type") || "submit").toLowerCase() === "submit";
  return element.tagName === "INPUT" && ["submit", "image"].includes((element.type || "").toLowerCase());
}

function isRendered(element) {
  if (element.hidden || element.closest(".hidden")) return false;
  const view = element.ownerDocument.defaultView;
  const style = view.getComputedStyle(element);
  return style.display !== "none" && style.visibility !== "hidden";
}

// requestConsent(wanted) asks the user at this computer whether the agent may take the controls
// it asks for; it answers true or false (or a promise of it). Without it, control stays off: the
// agent alone can never switch control on.
export function createRemoteInputExecutor({ channel, sessionId, onStateChange, requestConsent } = {}) {
  const doc = globalThis.document;
  const view = doc.defaultView;
  const state = { mouseEnabled: false, keyboardEnabled: false };
  let pressed = null;
  let hover = null;
  let highestPointerSequence = -1;
  let closed = false;
  const modifiers = new Set();
  let sendSequence = 0;
  let selectMenu = null;
  let consentPending = false;

  doc.getElementById(REMOTE_CURSOR_ID)?.remove();
  const cursor = doc.createElement("div");
  cursor.id = REMOTE_CURSOR_ID;
  cursor.setAttribute("aria-hidden", "true");
  cursor.setAttribute(ASSISTANCE_OVERLAY_ATTRIBUTE, "");
  doc.body.append(cursor);

  function send(type, fields = {}) {
    if (!channel || channel.readyState !== "open") return;
    sendSequence += 1;
    try {
      channel.send(JSON.stringify({ type, sessionId, timestamp: Date.now(), sequence: sendSequence, ...fields }));
    } catch {
      // A channel that closes between the check and the send is about to destroy us.
    }
  }

  function applyControlState(next, { acknowledge = true } = {}) {
    state.mouseEnabled = next?.mouseEnabled === true;
    state.keyboardEnabled = next?.keyboardEnabled === true;
    if (!state.mouseEnabled) {
      cancelPointer();
      // The list stands in for the native one under the remote pointer; without it, it would
      // only lie over the page.
      closeSelectMenu();
    }
    if (!state.keyboardEnabled) modifiers.clear();
    cursor.classList.toggle("is-enabled", state.mouseEnabled);
    try {
      onStateChange?.({ ...state });
    } catch (error) {
      console.warn("[Asistencia] control state listener failed", error);
    }
    if (acknowledge) send("control-state", { mouseEnabled: state.mouseEnabled, keyboardEnabled: state.keyboardEnabled, acknowledged: true });
  }

  function event(target, type, point, extra = {}) {
    const init = {
      bubbles: true,
      cancelable: true,
      composed: true,
      clientX: point?.x ?? 0,
      clientY: point?.y ?? 0,
      button: extra.button ?? 0,
      buttons: extra.buttons ?? 0,
      detail: extra.detail ?? 1,
      view,
    };
    let synthetic;
    if (type === "wheel" && typeof view.WheelEvent === "function") {
      synthetic = new view.WheelEvent(type, { ...init, deltaX: extra.deltaX ?? 0, deltaY: extra.deltaY ?? 0, deltaMode: extra.deltaMode ?? 0 });
    } else if (type.startsWith("pointer") && typeof view.PointerEvent === "function") {
      synthetic = new view.PointerEvent(type, { ...init, pointerId: POINTER_ID, pointerType: "mouse", isPrimary: true });
    } else {
      synthetic = new view.MouseEvent(type, init);
    }
    target.dispatchEvent(synthetic);
  }

  function targetAt(point) {
    const found = doc.elementFromPoint?.(point.x, point.y);
    if (!isElement(found) || found === cursor || isInsideAssistanceOverlay(found) || isShellActionControl(found)) return null;
    return found.closest(INTERACTIVE_SELECTOR) ?? found;
  }

  function setKeyboardTarget(element) {
    sharedKeyboardTarget = element;
  }

  function focusElement(element) {
    if (!isElement(element) || isDisabled(element) || isInsideAssistanceOverlay(element) || isShellActionControl(element)) return;
    if (!element.matches(INTERACTIVE_SELECTOR) && !(element.tabIndex >= 0)) return;
    element.focus({ preventScroll: true });
    setKeyboardTarget(element);
    if (hasTextSelection(element) && element.tagName === "INPUT") {
      const end = element.value.length;
      element.setSelectionRange(end, end);
    }
  }

  function activate(element, point) {
    if (!isElement(element) || isDisabled(element)) return;
    if (!isRemotelyActivatable(element)) return;
    focusElement(element);
    if (element.tagName === "SELECT") {
      openSelectMenu(element);
      return;
    }
    const role = element.getAttribute("role");
    const native = ["BUTTON", "INPUT", "A", "LABEL", "SELECT", "TEXTAREA", "DETAILS", "SUMMARY"].includes(element.tagName) || ["button", "checkbox", "radio"].includes(role);
    if (native) element.click();
    else event(element, "click", point);
  }

  function closeSelectMenu() {
    selectMenu?.remove();
    selectMenu = null;
  }

  function chooseOption(select, index) {
    const changed = select.selectedIndex !== index;
    select.selectedIndex = index;
    if (changed) {
      select.dispatchEvent(new view.InputEvent("input", { bubbles: true, inputType: "insertReplacementText" }));
      select.dispatchEvent(new view.Event("change", { bubbles: true }));
    }
  }

  function openSelectMenu(select) {
    closeSelectMenu();
    const menu = doc.createElement("div");
    menu.id = REMOTE_SELECT_MENU_ID;
    menu.setAttribute("role", "listbox");
    const box = select.getBoundingClientRect();
    const left = Math.min(Math.max(box.left, 8), Math.max(8, view.innerWidth - 188));
    const top = Math.min(Math.max(box.bottom + 4, 8), Math.max(8, view.innerHeight - 288));
    Object.assign(menu.style, { position: "fixed", left: `${left}px`, top: `${top}px`, maxHeight: "280px", minWidth: "180px", overflowY: "auto", zIndex: "2147483000" });
    [...select.options].forEach((option, index) => {
      if (option.disabled) return;
      const button = doc.createElement("button");
      button.type = "button";
      button.textContent = option.textContent;
      if (index === select.selectedIndex) button.classList.add("is-selected");
      button.addEventListener("click", () => {
        chooseOption(select, index);
        setKeyboardTarget(select);
        select.focus({ preventScroll: true });
        closeSelectMenu();
      });
      menu.append(button);
    });
    doc.body.append(menu);
    selectMenu = menu;
  }

  function scroll(target, deltaX, deltaY) {
    const dx = Math.min(Math.max(Number(deltaX) || 0, -1000), 1000);
    const dy = Math.min(Math.max(Number(deltaY) || 0, -1000), 1000);
    for (let node = target; node && node !== doc.body && node !== doc.documentElement; node = node.parentElement) {
      const style = view.getComputedStyle(node);
      const canX = dx && /(auto|scroll)/.test(style.overflowX) && node.scrollWidth > node.clientWidth;
      const canY = dy && /(auto|scroll)/.test(style.overflowY) && node.scrollHeight > node.clientHeight;
      if (canX || canY) {
        node.scrollBy?.(dx, dy) ?? ((node.scrollLeft += dx), (node.scrollTop += dy));
        return;
      }
    }
    view.scrollBy?.(dx, dy);
  }

  function setHover(target, point) {
    if (hover === target) return;
    if (hover) for (const type of ["pointerout", "pointerleave", "mouseout", "mouseleave"]) event(hover, type, point);
    hover = target;
    if (target) for (const type of ["pointerover", "pointerenter", "mouseover", "mouseenter"]) event(target, type, point);
  }

  function cancelPointer() {
    if (pressed) {
      const box = pressed.getBoundingClientRect();
      event(pressed, "pointercancel", { x: box.left, y: box.top });
    }
    pressed = null;
    cursor.classList.remove("is-pressed", "is-visible");
  }

  function handlePointer(message) {
    if (message.type === "pointer-move" && message.sequence <= highestPointerSequence) return;
    highestPointerSequence = Math.max(highestPointerSequence, message.sequence);
    const point = normalizedToViewport(message.x, message.y, view);
    cursor.style.transform = `translate(${point.x}px, ${point.y}px)`;
    cursor.classList.add("is-visible");
    const target = targetAt(point);
    if (!target) return;
    const button = Number.isInteger(message.button) ? message.button : 0;
    const extra = { button, buttons: Number.isInteger(message.buttons) ? message.buttons : button, detail: Number.isInteger(message.detail) ? message.detail : 1 };
    switch (message.type) {
      case "pointer-move":
        setHover(target, point);
        event(target, "pointermove", point, extra);
        event(target, "mousemove", point, extra);
        if (pressed) {
          event(pressed, "pointermove", point, { ...extra, buttons: 1 });
          event(pressed, "mousemove", point, { ...extra, buttons: 1 });
        }
        break;
      case "pointer-down":
        pressed = target;
        cursor.classList.add("is-pressed");
        focusElement(target);
        event(target, "pointerdown", point, { ...extra, buttons: 1 });
        event(target, "mousedown", point, { ...extra, buttons: 1 });
        break;
      case "pointer-up": {
        const start = pressed;
        event(start ?? target, "pointerup", point, { ...extra, buttons: 0 });
        event(start ?? target, "mouseup", point, { ...extra, buttons: 0 });
        cursor.classList.remove("is-pressed");
        if (start && (start === target || start.contains(target) || target.contains(start))) activate(target, point);
        pressed = null;
        break;
      }
      case "pointer-click":
        focusElement(target);
        activate(target, point);
        break;
      case "pointer-double-click":
        event(target, "dblclick", point, { ...extra, detail: 2 });
        break;
      case "wheel":
        scroll(target, message.deltaX, message.deltaY);
        event(target, "wheel", point, { ...extra, deltaX: Number(message.deltaX) || 0, deltaY: Number(message.deltaY) || 0, deltaMode: Number(message.deltaMode) || 0 });
        break;
      case "focus-request":
        focusElement(target);
        break;
      default:
        break;
    }
  }

  function keyboardTarget() {
    if (sharedKeyboardTarget && sharedKeyboardTarget.isConnected) return sharedKeyboardTarget;
    const active = doc.activeElement;
    return isElement(active) ? active : doc.body;
  }

  function beforeInput(target, inputType, data) {
    const before = new view.InputEvent("beforeinput", { bubbles: true, cancelable: true, composed: true, inputType, data });
    return target.dispatchEvent(before);
  }

  function afterInput(target, inputType, data) {
    target.dispatchEvent(new view.InputEvent("input", { bubbles: true, composed: true, inputType, data }));
  }

  function insertText(target, text, inputType) {
    if (typeof text !== "string" || !text || text.length > MAX_REMOTE_TEXT_LENGTH) return;
    if (isInsideAssistanceOverlay(target)) return;
    if (target.tagName === "INPUT" || target.tagName === "TEXTAREA") {
      if (!isWritableField(target)) return;
      if (hasTextSelection(target)) {
        const length = target.value.length;
        const start = target.selectionStart ?? length;
        const end = target.selectionEnd ?? length;
        const fitting = fitToMaxLength(target, text, length - (end - start));
        if (!fitting || !beforeInput(target, inputType, fitting)) return;
        target.setRangeText(fitting, start, end, "end");
        afterInput(target, inputType, fitting);
        return;
      }
      const previous = target.value;
      const fitting = fitToMaxLength(target, text, previous.length);
      if (!fitting || !beforeInput(target, inputType, fitting)) return;
      const setter = Object.getOwnPropertyDescriptor(view.HTMLInputElement.prototype, "value").set;
      setter.call(target, previous + fitting);
      // A value the field's type cannot hold (letters in a number field) is emptied by the
      // engine: the field keeps what it had instead.
      if (!target.value.startsWith(previous)) setter.call(target, previous);
      if (target.value !== previous) afterInput(target, inputType, fitting);
      return;
    }
    if (target.isContentEditable) {
      if (!beforeInput(target, inputType, text)) return;
      const selection = view.getSelection();
      let range = selection && selection.rangeCount ? selection.getRangeAt(0) : null;
      if (!range || !target.contains(range.commonAncestorContainer)) {
        range = doc.createRange();
        range.selectNodeContents(target);
        range.collapse(false);
      }
      range.deleteContents();
      const node = doc.createTextNode(text);
      range.insertNode(node);
      range.setStartAfter(node);
      range.collapse(true);
      selection?.removeAllRanges();
      selection?.addRange(range);
      afterInput(target, inputType, text);
    }
  }

  function deleteText(target, forward) {
    if (!isWritableField(target) || isInsideAssistanceOverlay(target)) return;
    const inputType = forward ? "deleteContentForward" : "deleteContentBackward";
    if (!hasTextSelection(target)) {
      if (forward || !target.value) return;
      if (!beforeInput(target, "deleteContentBackward", null)) return;
      const setter = Object.getOwnPropertyDescriptor(view.HTMLInputElement.prototype, "value").set;
      setter.call(target, target.value.slice(0, -1));
      afterInput(target, "deleteContentBackward", null);
      return;
    }
    const length = target.value.length;
    let start = target.selectionStart ?? length;
    let end = target.selectionEnd ?? length;
    if (start === end) {
      if (forward) end = Math.min(length, end + 1);
      else start = Math.max(0, start - 1);
    }
    if (start === end) return;
    if (!beforeInput(target, inputType, null)) return;
    target.setRangeText("", start, end, "start");
    afterInput(target, inputType, null);
  }

  function focusCandidates() {
    return [...doc.querySelectorAll(INTERACTIVE_SELECTOR)].filter(
      (element) => element.tabIndex >= 0 && !isDisabled(element) && !isInsideAssistanceOverlay(element) && !isShellActionControl(element) && element.id !== REMOTE_CURSOR_ID && !element.closest(`#${REMOTE_SELECT_MENU_ID}`) && isRendered(element),
    );
  }

  function moveFocus(backwards) {
    const list = focusCandidates();
    if (!list.length) return;
    const index = list.indexOf(doc.activeElement);
    let next;
    if (backwards) next = index <= 0 ? list[list.length - 1] : list[index - 1];
    else next = index < 0 || index === list.length - 1 ? list[0] : list[index + 1];
    next.focus({ preventScroll: true });
    setKeyboardTarget(next);
  }

  function moveSelectOption(select, key, character) {
    const options = [...select.options];
    const enabled = options.map((option, index) => (option.disabled ? -1 : index)).filter((index) => index >= 0);
    if (!enabled.length) return false;
    const position = Math.max(0, enabled.indexOf(select.selectedIndex));
    let next = null;
    if (character !== undefined) {
      const wanted = character.toLowerCase();
      for (let step = 1; step <= enabled.length; step += 1) {
        const index = enabled[(position + step) % enabled.length];
        if (options[index].textContent.trim().toLowerCase().startsWith(wanted)) {
          next = index;
          break;
        }
      }
      if (next === null) return true;
    } else {
      const moves = { ArrowUp: position - 1, ArrowDown: position + 1, Home: 0, End: enabled.length - 1, PageUp: position - 10, PageDown: position + 10 };
      next = enabled[Math.min(Math.max(moves[key], 0), enabled.length - 1)];
    }
    chooseOption(select, next);
    return true;
  }

  function moveCaret(target, key, shift) {
    const value = target.value;
    const anchor = target.selectionStart ?? value.length;
    const multiline = target.tagName === "TEXTAREA";
    let position;
    if (key === "Home") position = multiline ? value.lastIndexOf("\n", anchor - 1) + 1 : 0;
    else if (key === "End") {
      const next = multiline ? value.indexOf("\n", anchor) : -1;
      position = next >= 0 ? next : value.length;
    } else if (multiline && (key === "ArrowUp" || key === "ArrowDown")) {
      const lineStart = value.lastIndexOf("\n", anchor - 1) + 1;
      const column = anchor - lineStart;
      if (key === "ArrowUp") {
        if (lineStart === 0) position = anchor;
        else {
          const previousStart = value.lastIndexOf("\n", lineStart - 2) + 1;
          position = Math.min(previousStart + column, lineStart - 1);
        }
      } else {
        const lineEnd = value.indexOf("\n", anchor);
        if (lineEnd < 0) position = anchor;
        else {
          const nextEnd = value.indexOf("\n", lineEnd + 1);
          position = Math.min(lineEnd + 1 + column, nextEnd < 0 ? value.length : nextEnd);
        }
      }
    } else {
      const back = key === "ArrowLeft" || key === "ArrowUp";
      position = Math.min(Math.max(anchor + (back ? -1 : 1), 0), value.length);
    }
    if (shift) {
      const backward = position < anchor;
      target.setSelectionRange(Math.min(anchor, position), Math.max(anchor, position), backward ? "backward" : "forward");
    } else {
      target.setSelectionRange(position, position);
    }
  }

  function handleKey(message, target) {
    const flags = { ctrlKey: message.ctrlKey === true, shiftKey: message.shiftKey === true, altKey: message.altKey === true, metaKey: message.metaKey === true, repeat: message.repeat === true };
    const key = typeof message.key === "string" ? message.key : "";
    const code = typeof message.code === "string" ? message.code : "";
    const type = message.type === "key-up" ? "keyup" : "keydown";
    if (!isInsideAssistanceOverlay(target)) {
      target.dispatchEvent(new view.KeyboardEvent(type, { key, code, ...flags, bubbles: true, cancelable: true, composed: true }));
    }
    if (type === "keyup") {
      modifiers.delete(key);
      return;
    }
    if (MODIFIER_KEYS.has(key)) modifiers.add(key);
    const ctrl = flags.ctrlKey || flags.metaKey || modifiers.has("Control") || modifiers.has("Meta");
    const shift = flags.shiftKey || modifiers.has("Shift");
    const alt = flags.altKey || modifiers.has("Alt");
    if (key === "Tab") {
      moveFocus(shift);
      return;
    }
    // Everything below acts on the target; the assistance overlays are never acted on.
    if (isInsideAssistanceOverlay(target)) return;
    if (ctrl && key.toLowerCase() === "a" && isTextCapable(target)) {
      target.select();
      return;
    }
    if (key === "Enter") {
      if (target.tagName === "BUTTON" || target.tagName === "A") activate(target);
      else if (target.tagName === "INPUT" && target.form) {
        if (isRemotelyActivatable(target) && !target.form.hasAttribute("action")) target.form.requestSubmit?.();
      }
      return;
    }
    if (key === " " && (target.tagName === "BUTTON" || target.tagName === "A" || (target.tagName === "INPUT" && ["checkbox", "radio", "button", "submit"].includes(target.type)))) {
      activate(target);
      return;
    }
    if (target.tagName === "SELECT") {
      if (["ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"].includes(key) && moveSelectOption(target, key)) return;
      if (key.length === 1 && !ctrl && !alt && moveSelectOption(target, key, key)) return;
    }
    if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"].includes(key) && hasTextSelection(target)) {
      moveCaret(target, key, shift);
      return;
    }
    const editable = isWritableField(target) || target.isContentEditable;
    if (!editable && (key === "PageUp" || key === "PageDown" || key === " ")) view.scrollBy?.(0, key === "PageUp" ? -120 : 120);
  }

  function handleKeyboard(message) {
    const target = keyboardTarget();
    // The person at this computer may have focused a shell control: remote keys stop there.
    if (isShellActionControl(target)) return;
    switch (message.type) {
      case "insert-text":
        insertText(target, message.text, "insertText");
        break;
      case "paste-text":
        insertText(target, message.text, "insertFromPaste");
        break;
      case "delete-backward":
        deleteText(target, false);
        break;
      case "delete-forward":
        deleteText(target, true);
        break;
      default:
        handleKey(message, target);
    }
  }

  function receive(raw) {
    if (closed) return;
    const message = parseRemoteMessage(raw, sessionId);
    if (!message) {
      console.warn("[Asistencia] invalid remote-control message ignored");
      return;
    }
    switch (message.type) {
      case "control-state":
        requestControl(message);
        return;
      case "session-ended":
        destroy();
        return;
      case "ping":
        send("pong");
        return;
      case "pointer-cancel":
        cancelPointer();
        return;
      default:
        break;
    }
    if (POINTER_TYPES.has(message.type)) {
      if (state.mouseEnabled) handlePointer(message);
    } else if (KEYBOARD_TYPES.has(message.type)) {
      if (state.keyboardEnabled) handleKeyboard(message);
    }
  }

  function requestControl(next) {
    const wanted = { mouseEnabled: next.mouseEnabled === true, keyboardEnabled: next.keyboardEnabled === true };
    const widens = (wanted.mouseEnabled && !state.mouseEnabled) || (wanted.keyboardEnabled && !state.keyboardEnabled);
    if (!widens) {
      applyControlState(wanted);
      return;
    }
    if (consentPending) return;
    consentPending = true;
    Promise.resolve()
      .then(() => (typeof requestConsent === "function" ? requestConsent({ ...wanted }) : false))
      .catch(() => false)
      .then((granted) => {
        consentPending = false;
        if (closed) return;
        applyControlState(granted === true ? wanted : { mouseEnabled: false, keyboardEnabled: false });
      });
  }

  const onMessage = (messageEvent) => receive(messageEvent.data);
  const onOpen = () => applyControlState({ mouseEnabled: false, keyboardEnabled: false });
  const onClose = () => destroy();

  function destroy() {
    if (closed) return;
    closed = true;
    applyControlState({ mouseEnabled: false, keyboardEnabled: false }, { acknowledge: false });
    setHover(null, { x: 0, y: 0 });
    channel?.removeEventListener?.("message", onMessage);
    channel?.removeEventListener?.("open", onOpen);
    channel?.removeEventListener?.("close", onClose);
    channel?.removeEventListener?.("error", onClose);
    cursor.remove();
    closeSelectMenu();
    sharedKeyboardTarget = null;
  }

  channel?.addEventListener?.("message", onMessage);
  channel?.addEventListener?.("open", onOpen);
  channel?.addEventListener?.("close", onClose);
  channel?.addEventListener?.("error", onClose);
  applyControlState({ mouseEnabled: false, keyboardEnabled: false }, { acknowledge: channel?.readyState === "open" });

  return {
    stop() {
      if (!closed) applyControlState({ mouseEnabled: false, keyboardEnabled: false });
    },
    destroy,
    getState: () => ({ ...state }),
    // For tests and the session: hands a message in as the channel would.
    receive,
  };
}
