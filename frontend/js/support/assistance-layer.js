// Keeps the assistance controls (the floating invitation panel and the consent question) above
// everything else on the page, including what the browser puts in its top layer: modal dialogs
// (the owner PIN dialog opens with showModal) and popovers cover any z-index.
//
// Each raised element is itself a manual popover, so it lives in the top layer too, and it is
// shown again whenever something else enters that layer, which puts it last, on top. A modal
// dialog also makes everything outside it inert, a popover above it included; while one is
// open the raised elements move inside the topmost modal dialog, so they stay clickable, and
// come back to the page body when it closes or goes away.

const raised = [];
const modalOrder = [];
let observer = null;

const supportsPopover = () => typeof HTMLElement !== "undefined" && typeof HTMLElement.prototype.showPopover === "function";

const isRaised = (node) => raised.some((element) => element === node || element.contains(node));

function isModalDialog(node) {
  if (node?.localName !== "dialog" || !node.open || isRaised(node)) return false;
  try {
    return node.matches(":modal");
  } catch {
    return false;
  }
}

// The dialog that blocks the page now: the modal one opened last that is still open.
function blockingDialog() {
  for (let index = modalOrder.length - 1; index >= 0; index -= 1) {
    const dialog = modalOrder[index];
    if (dialog.isConnected && isModalDialog(dialog)) return dialog;
    modalOrder.splice(index, 1);
  }
  // One opened before we were watching.
  const open = [...document.querySelectorAll("dialog[open]")].filter(isModalDialog);
  if (open.length) {
    modalOrder.push(open.at(-1));
    return open.at(-1);
  }
  return null;
}

function showOnTop(element) {
  if (!supportsPopover() || !element.isConnected) return;
  try {
    if (element.matches(":popover-open")) element.hidePopover();
    element.showPopover();
  } catch {
    // The element left the page between the check and the call; the next change places it.
  }
}

// Puts every raised element under the right parent and, when `reorder` is true or an element
// had to move, shows them again in order so the last raised one ends on top.
function place(reorder) {
  const host = blockingDialog() ?? document.body;
  let moved = false;
  for (const element of raised) {
    if (element.parentNode !== host) {
      host.append(element);
      moved = true;
    }
  }
  if (!reorder && !moved) return;
  for (const element of raised) showOnTop(element);
}

function onMutations(records) {
  let entered = false;
  for (const record of records) {
    if (record.type !== "attributes" || isRaised(record.target)) continue;
    const dialog = record.target;
    const index = modalOrder.indexOf(dialog);
    if (index >= 0) modalOrder.splice(index, 1);
    if (isModalDialog(dialog)) modalOrder.push(dialog);
    if (dialog.open) entered = true;
  }
  place(entered);
}

// Popovers announce themselves with a toggle event, which does not bubble but is seen on the way
// down; the raised elements' own toggles are ours and change nothing.
function onToggle(event) {
  if (event.newState !== "open" || isRaised(event.target)) return;
  place(true);
}

function onFullscreen() {
  place(true);
}

function startWatching() {
  if (observer) return;
  observer = new MutationObserver(onMutations);
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
  document.addEventListener("toggle", onToggle, true);
  document.addEventListener("fullscreenchange", onFullscreen);
}

function stopWatching() {
  observer?.disconnect();
  observer = null;
  modalOrder.length = 0;
  document.removeEventListener("toggle", onToggle, true);
  document.removeEventListener("fullscreenchange", onFullscreen);
}

// Shows `element` above everything on the page and keeps it there until it is lowered; of the
// raised elements the one raised first (and not lowered since) is the lowest.
export function raiseAboveEverything(element) {
  if (raised.includes(element)) return;
  raised.push(element);
  element.setAttribute("popover", "manual");
  startWatching();
  place(true);
}

// Stops keeping `element` on top and takes it out of the top layer; one that was moved into a
// dialog goes back to the page body, so closing or removing that dialog cannot take it along.
// Call it before removing a raised element, or it is put back.
export function lowerFromTop(element) {
  const index = raised.indexOf(element);
  if (index < 0) return;
  raised.splice(index, 1);
  if (supportsPopover() && element.isConnected) {
    try {
      if (element.matches(":popover-open")) element.hidePopover();
    } catch {
      // already hidden
    }
  }
  if (element.isConnected && element.parentNode !== document.body) document.body.append(element);
  if (!raised.length) stopWatching();
}
