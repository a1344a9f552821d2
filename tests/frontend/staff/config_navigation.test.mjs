// The configuration screen's section tabs on the real panel page in jsdom: which sections a
// user may see, the fallback of an unavailable preferred section, and the tab row hidden when
// at most one section is left.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let config;
let panelState;
before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  config = await import("../../../frontend/js/config/panel_config.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
});
after(() => page?.uninstall());

const shownTabs = () =>
  [...document.querySelectorAll("#config-sections-nav [data-config-section]")]
    .filter((button) => !button.classList.contains("hidden"))
    .map((button) => button.dataset.configSection);
const shownSections = () =>
  [...document.querySelectorAll("#config-panel > [role=tabpanel]")].filter((s) => !s.classList.contains("hidden")).map((s) => s.id);

test("an owner outside the shell: no update section; a preferred 'actualizaciones' falls back to general", () => {
  panelState.currentUser = { uid: "o1", role: "empleador", tenantId: "t1" };
  assert.equal(config.syncConfigSectionNavigation("actualizaciones"), "general");
  // A cloud owner also has the sync centre; a desktop-offline owner does not.
  assert.deepEqual(shownTabs(), ["general", "printer", "fiado", "traceability", "employees", "product_activity", "audits", "sync"]);
  assert.deepEqual(shownSections(), ["config-section-general"]);
  panelState.currentUser = { uid: "o1", role: "empleador", tenantId: "t1", authMode: "desktop_offline" };
  config.syncConfigSectionNavigation();
  assert.equal(shownTabs().includes("sync"), false);
  panelState.currentUser = { uid: "o1", role: "empleador", tenantId: "t1" };
  assert.equal(config.syncConfigSectionNavigation(" Empleados "), "employees");
  assert.deepEqual(shownSections(), ["employee-admin-panel"]);
  const button = document.getElementById("config-section-btn-employees");
  assert.deepEqual([button.getAttribute("aria-selected"), button.getAttribute("tabindex")], ["true", "0"]);
  assert.equal(document.getElementById("config-section-btn-updates").getAttribute("tabindex"), "-1");
  // Without a preference the active section stays.
  assert.equal(config.syncConfigSectionNavigation(), "employees");
  assert.equal(document.getElementById("config-sections-nav").classList.contains("hidden"), false);
});

test("an employee sees general and printer only; with a single section the tab row is hidden", () => {
  panelState.currentUser = { uid: "e1", role: "empleado", tenantId: "t1" };
  panelState.currentConfigSection = "employees";
  assert.equal(config.syncConfigSectionNavigation(), "general");
  assert.deepEqual(shownTabs(), ["general", "printer"]);
  document.getElementById("config-section-printer").remove();
  assert.equal(config.syncConfigSectionNavigation("printer"), "general");
  assert.deepEqual(shownTabs(), ["general"]);
  assert.equal(document.getElementById("config-sections-nav").classList.contains("hidden"), true);
});
