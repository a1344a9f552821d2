// The page's own dialogs and the engine's tooltip: each time one of the panel's dialogs comes
// into view (its "hidden" class or attribute taken away, a <dialog> opened, a dialog added to the
// page already shown, as support's question is) the shell is asked once to take the tooltip down; other changes, closing a dialog and pages outside the shell ask
// nothing.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let tooltips;
before(async () => {
  page = installDom({ url: "kestrova-app://localhost/panel.html", html: PANEL_HTML });
  tooltips = await import("../../../frontend/js/bridges/overlay_tooltips.js");
});
after(() => page?.uninstall());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function dialogElement(id) {
  const element = document.createElement("div");
  element.id = id;
  element.setAttribute("role", "dialog");
  element.innerHTML = "<p>¿Permitir?</p><button type=\"button\">Aceptar</button>";
  return element;
}

test("a dialog coming into view asks the shell to take the tooltip down, once; nothing else does", async () => {
  const calls = [];
  window.__KESTROVA__ = { core: { invoke: async (command, payload) => calls.push([command, payload]) } };
  globalThis.__KESTROVA__ = window.__KESTROVA__;
  const observer = tooltips.watchOverlaysForTooltips(document, { shell: true });
  const $ = (id) => document.getElementById(id);
  const down = [tooltips.TOOLTIP_DOWN_COMMAND, {}];
  // [what changes, calls it makes]
  const cases = [
    ["the closure's detail shown", () => $("cash-closure-detail-overlay").classList.remove("hidden"), [down]],
    ["another class on the shown detail", () => $("cash-closure-detail-overlay").classList.add("is-busy"), []],
    ["the closure's detail hidden", () => $("cash-closure-detail-overlay").classList.add("hidden"), []],
    ["a feedback line shown", () => $("cash-feedback").classList.remove("hidden"), []],
    ["two dialogs shown together", () => {
      $("cash-sale-detail-overlay").classList.remove("hidden");
      $("pdf-result-overlay").classList.remove("hidden");
    }, [down]],
    ["a dialog's class taken away while its hidden attribute still hides it", () => {
      $("employee-edit-overlay").hidden = true;
      $("employee-edit-overlay").classList.remove("hidden");
    }, []],
    ["...then the attribute taken away", () => {
      $("employee-edit-overlay").hidden = false;
    }, [down]],
    ["support's question added already shown", () => document.body.append(dialogElement("support-action-confirm")), [down]],
    ["a card holding a shown dialog added", () => {
      const card = document.createElement("section");
      card.append(dialogElement("nested-question"));
      document.body.append(card);
    }, [down]],
    ["a dialog added hidden", () => {
      const question = dialogElement("hidden-question");
      question.classList.add("hidden");
      document.body.append(question);
    }, []],
    ["a dialog added into a hidden container", () => $("cash-closure-detail-overlay").append(dialogElement("inner-question")), []],
    ["rows added to a table", () => {
      const row = document.createElement("tr");
      row.innerHTML = "<td>Alfajor</td><td>1</td>";
      $("sale-table-body").append(row);
    }, []],
  ];
  for (const [what, change, expected] of cases) {
    calls.length = 0;
    change();
    await settle();
    assert.deepEqual(calls, expected, what);
  }
  observer.disconnect();
  delete globalThis.__KESTROVA__;
});

test("outside the shell nothing is watched", () => {
  assert.equal(tooltips.watchOverlaysForTooltips(document, { shell: false }), null);
});
