// Shared set-up of the update module's tests: a page with local storage, a settable clock and a
// fresh copy of the module (its state lives for one page load).

import { afterEach, beforeEach, mock } from "node:test";

import { installDom } from "../helpers/dom.mjs";
import { removeFakeShell } from "../helpers/fake_shell.mjs";

let loads = 0;

// A new page load of the module.
export function loadDesktopUpdates() {
  loads += 1;
  return import(`../../../frontend/js/bridges/desktop_updates.js?load=${loads}`);
}

// Each test of the calling file gets a fresh page; the shell, the clock and the page go after it.
export function useFreshPagePerTest() {
  let page;
  beforeEach(() => {
    page = installDom();
  });
  afterEach(() => {
    removeFakeShell();
    mock.restoreAll();
    page.uninstall();
  });
}

// Date.now answers `clock.at` (a time in milliseconds) until restored.
export function installClock(at) {
  const clock = { at };
  mock.method(Date, "now", () => clock.at);
  return clock;
}

export const HOUR = 60 * 60 * 1000;
export const DAY = 24 * HOUR;

// A local moment: year, month (1-12), day, hour, minute.
export function local(year, month, day, hour = 12, minute = 0) {
  return new Date(year, month - 1, day, hour, minute).getTime();
}

export function upToDate(version = "0.3.4") {
  return {
    available: false,
    installReady: false,
    status: "up_to_date",
    currentVersion: version,
    version: null,
    notes: null,
    pubDate: null,
    downloadUrl: null,
    target: null,
    message: "No hay actualizaciones nuevas disponibles.",
  };
}

export function updateAvailable(version = "2.0.0") {
  return {
    available: true,
    installReady: true,
    status: "update_available",
    currentVersion: "0.3.4",
    version,
    notes: "Notas",
    pubDate: "2026-03-01T10:00:00Z",
    downloadUrl: `https://updates.example/${version}.exe`,
    target: "windows",
    message: `Hay una nueva version disponible: v${version}.`,
  };
}
