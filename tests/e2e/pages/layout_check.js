// Looks for layout faults in what a panel page shows: text cut by its own box or by a clipping
// ancestor, and boxes that leave their parent or the window sideways. Only what is on screen is
// measured, with a pixel of slack for sub-pixel rounding, and nothing inside a box that scrolls
// sideways is blamed for going past that box: the table wraps scroll on purpose.

const SLACK = 1.5;

function isShown(win, element) {
  if (!element.isConnected || element.closest(".hidden, .visually-hidden, [hidden]")) return false;
  const style = win.getComputedStyle(element);
  if (style.display === "none" || style.visibility === "hidden" || Number(style.opacity) === 0) return false;
  const rect = element.getBoundingClientRect();
  return rect.width > 0 && rect.height > 0;
}

function scrollsSideways(style) {
  return style.overflowX === "auto" || style.overflowX === "scroll";
}

function clipsSideways(style) {
  return style.overflowX === "hidden" || style.overflowX === "clip";
}

function describe(element) {
  const id = element.id ? `#${element.id}` : "";
  const classes = typeof element.className === "string" && element.className.trim()
    ? `.${element.className.trim().split(/\s+/).slice(0, 2).join(".")}`
    : "";
  const words = (element.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 40);
  return `${element.tagName.toLowerCase()}${id}${classes}${words ? ` "${words}"` : ""}`;
}

// The element's own text, without its children's.
function ownText(element) {
  let words = "";
  for (const node of element.childNodes) if (node.nodeType === 3) words += node.textContent;
  return words.trim();
}

function isTextCarrier(element) {
  const tag = element.tagName;
  return ownText(element) !== "" || tag === "BUTTON" || tag === "TH" || tag === "SELECT" || tag === "LABEL";
}

// One element: its text fits its box, and its box stays inside its parent, its clipping
// ancestors and the window, unless a sideways scroller stands in between.
function problemsOf(win, element) {
  const found = [];
  const style = win.getComputedStyle(element);
  const rect = element.getBoundingClientRect();
  const name = describe(element);
  const tag = element.tagName;
  if (tag !== "INPUT" && tag !== "SELECT" && tag !== "TEXTAREA" && !scrollsSideways(style)) {
    if (element.scrollWidth > element.clientWidth + SLACK && (clipsSideways(style) || style.textOverflow === "ellipsis")) {
      found.push(`${name}: texto cortado (${element.scrollWidth} > ${element.clientWidth})`);
    }
  }
  if (style.position === "fixed") {
    if (rect.left < -SLACK || rect.right > win.innerWidth + SLACK) found.push(`${name}: sale de la ventana (${Math.round(rect.left)}..${Math.round(rect.right)} de ${win.innerWidth})`);
    return found;
  }
  const positioned = style.position === "absolute";
  let parentChecked = positioned;
  for (let ancestor = element.parentElement; ancestor && ancestor !== element.ownerDocument.body; ancestor = ancestor.parentElement) {
    const ancestorStyle = win.getComputedStyle(ancestor);
    if (ancestorStyle.display === "contents" || ancestorStyle.display === "inline") continue;
    if (scrollsSideways(ancestorStyle)) return found;
    const box = ancestor.getBoundingClientRect();
    const outside = rect.left < box.left - SLACK || rect.right > box.right + SLACK;
    if (!parentChecked) {
      parentChecked = true;
      if (outside) {
        found.push(`${name}: sale de su caja ${describe(ancestor)} (${Math.round(rect.left)}..${Math.round(rect.right)} fuera de ${Math.round(box.left)}..${Math.round(box.right)})`);
        return found;
      }
    }
    if (clipsSideways(ancestorStyle) && outside) {
      found.push(`${name}: cortado por ${describe(ancestor)}`);
      return found;
    }
    if (ancestorStyle.position === "fixed") break;
  }
  if (rect.left < -SLACK || rect.right > win.innerWidth + SLACK) {
    found.push(`${name}: sale de la ventana (${Math.round(rect.left)}..${Math.round(rect.right)} de ${win.innerWidth})`);
  }
  return found;
}

// The boxes that are meant to scroll sideways: the table wraps and the mode bar. Any other box
// whose content is wider than itself spills: a card with overflow-y auto also scrolls sideways.
const SIDEWAYS_SCROLLERS = ".table-wrap, .top-actions";

function spillsSideways(win, element) {
  const style = win.getComputedStyle(element);
  return scrollsSideways(style) && element.scrollWidth > element.clientWidth + SLACK && !element.matches(SIDEWAYS_SCROLLERS);
}

// Every shown text-carrying element under each root, every direct child of the roots, and every
// box that scrolls sideways where it should not.
export function layoutProblems(win, roots) {
  const found = [];
  for (const root of roots) {
    if (!root || !isShown(win, root)) continue;
    for (const element of [root, ...root.querySelectorAll("*")]) {
      if (element.closest("svg") || !isShown(win, element)) continue;
      if (spillsSideways(win, element)) found.push(`${describe(element)}: su contenido desborda de costado (${element.scrollWidth} > ${element.clientWidth})`);
    }
    const candidates = new Set([root, ...root.children]);
    for (const element of root.querySelectorAll("*")) if (isTextCarrier(element)) candidates.add(element);
    for (const element of candidates) {
      if (element.tagName === "svg" || element.closest("svg") || !isShown(win, element)) continue;
      found.push(...problemsOf(win, element));
    }
  }
  return [...new Set(found)];
}

// Whether an element lies wholly inside a box, on both axes.
export function insideBox(inner, outer) {
  const a = inner.getBoundingClientRect();
  const b = outer.getBoundingClientRect();
  return a.left >= b.left - SLACK && a.right <= b.right + SLACK && a.top >= b.top - SLACK && a.bottom <= b.bottom + SLACK;
}

export function overlaps(first, second) {
  const a = first.getBoundingClientRect();
  const b = second.getBoundingClientRect();
  return a.left < b.right - SLACK && b.left < a.right - SLACK && a.top < b.bottom - SLACK && b.top < a.bottom - SLACK;
}
