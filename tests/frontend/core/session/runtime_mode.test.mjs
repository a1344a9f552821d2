import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";

import { failingStorage, installDom } from "../../helpers/dom.mjs";
import {
  clearRuntimeMode,
  getRuntimeMode,
  isCloudMode,
  isDesktopOfflineMode,
  normalizeRuntimeMode,
  RUNTIME_MODE_STORAGE_KEY,
  setRuntimeMode,
} from "../../../../frontend/js/core/session/runtime_mode.js";

describe("runtime mode", () => {
  let page;
  beforeEach(() => {
    page = installDom();
  });
  afterEach(() => page.uninstall());

  test("normalizes modes, falling back to cloud", () => {
    const cases = [
      [undefined, undefined, "cloud"],
      ["", undefined, "cloud"],
      ["CLOUD", undefined, "cloud"],
      ["offline", undefined, "cloud"],
      ["  Desktop_OFFLINE ", undefined, "desktop_offline"],
      ["cloud", "desktop_offline", "cloud"],
      ["nonsense", "desktop_offline", "desktop_offline"],
      ["nonsense", " DESKTOP_OFFLINE", "desktop_offline"],
      ["nonsense", "weird", "cloud"],
      [null, null, "cloud"],
    ];
    for (const [mode, fallback, expected] of cases) {
      assert.equal(normalizeRuntimeMode(mode, fallback), expected, `${mode} / ${fallback}`);
    }
  });

  test("is read from storage on every question, never cached", () => {
    assert.equal(getRuntimeMode(), "cloud");
    localStorage.setItem(RUNTIME_MODE_STORAGE_KEY, " desktop_offline ");
    assert.equal(getRuntimeMode(), "desktop_offline");
    assert.equal(isDesktopOfflineMode(), true);
    assert.equal(isCloudMode(), false);
    localStorage.setItem(RUNTIME_MODE_STORAGE_KEY, "offline");
    assert.equal(getRuntimeMode(), "cloud");
  });

  test("set stores the normalized mode and clear removes it", () => {
    assert.equal(setRuntimeMode(" DESKTOP_offline"), "desktop_offline");
    assert.equal(localStorage.getItem(RUNTIME_MODE_STORAGE_KEY), "desktop_offline");
    assert.equal(setRuntimeMode("anything"), "cloud");
    assert.equal(localStorage.getItem(RUNTIME_MODE_STORAGE_KEY), "cloud");
    clearRuntimeMode();
    assert.equal(localStorage.getItem(RUNTIME_MODE_STORAGE_KEY), null);
  });

  test("the given mode wins over the stored one", () => {
    setRuntimeMode("desktop_offline");
    assert.equal(isCloudMode("cloud"), true);
    assert.equal(isDesktopOfflineMode("cloud"), false);
    assert.equal(isDesktopOfflineMode("desktop_offline"), true);
  });

  test("storage failures never surface", () => {
    Object.defineProperty(globalThis, "localStorage", { value: failingStorage(), configurable: true, writable: true });
    assert.equal(getRuntimeMode(), "cloud");
    assert.equal(setRuntimeMode("desktop_offline"), "desktop_offline");
    assert.doesNotThrow(() => clearRuntimeMode());
    assert.equal(isCloudMode(), true);
  });
});
