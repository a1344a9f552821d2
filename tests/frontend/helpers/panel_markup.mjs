// The panel page's own markup in jsdom, without its scripts, for the configuration screens' tests.

import { readFileSync } from "node:fs";

export const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8").replace(
  /<script\b[^>]*>[\s\S]*?<\/script>/gi,
  "",
);

export const byId = (id) => globalThis.document.getElementById(id);

export function optionsOf(select) {
  return [...select.options].map((option) => [option.value, option.textContent]);
}

// Lets pending promise callbacks and zero-delay timers run.
export function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
