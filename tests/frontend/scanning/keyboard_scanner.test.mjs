// The keyboard-wedge detector: a reader's burst of keys ending in Enter is one scan; a person's
// typing never is.

import { test, before, after, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import { createKeyboardScanner } from "../../../frontend/js/scanning/keyboard_scanner.js";

let page;
before(() => {
  page = installDom({ html: "<!doctype html><html><body><input id='campo'><div id='zona' tabindex='0'></div></body></html>" });
});
after(() => page.uninstall());

let scans;
let beeps;
let scanner;
beforeEach(() => {
  mock.timers.enable({ apis: ["setTimeout", "Date"] });
  scans = [];
  beeps = 0;
  scanner = createKeyboardScanner((code) => scans.push(code), { target: page.window, beep: () => (beeps += 1) });
  scanner.setEnabled(true);
});
afterEach(() => {
  scanner.dispose();
  mock.timers.reset();
});

function press(key, { target = page.document.body, ...modifiers } = {}) {
  const event = new page.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...modifiers });
  target.dispatchEvent(event);
  return event;
}

function type(text, gapMs, options) {
  for (const character of text) {
    press(character, options);
    mock.timers.tick(gapMs);
  }
}

test("twelve digits 20 ms apart and Enter are one scan; the Enter does not reach the page", () => {
  type("779123456789", 20);
  const enter = press("Enter");
  assert.deepEqual(scans, ["779123456789"]);
  assert.equal(beeps, 1);
  assert.equal(enter.defaultPrevented, true);
});

test("a person typing at 200 ms per key never produces a scan", () => {
  type("779123456789", 200);
  const enter = press("Enter");
  type("123456", 200);
  press("Enter");
  assert.deepEqual(scans, []);
  assert.equal(enter.defaultPrevented, false);
});

test("fewer than six characters are dropped; a pause of 150 ms starts a new buffer", () => {
  type("12345", 10);
  press("Enter");
  assert.deepEqual(scans, []);
  type("999", 10);
  mock.timers.tick(140);
  type("1234567", 10);
  press("Enter");
  assert.deepEqual(scans, ["1234567"]);
});

test("Enter later than 180 ms after the last key finds the buffer cleared", () => {
  type("1234567", 10);
  mock.timers.tick(200);
  press("Enter");
  assert.deepEqual(scans, []);
});

test("typing in fields, modifier chords, named keys and a disabled detector feed nothing", () => {
  const field = page.document.getElementById("campo");
  type("1234567", 10, { target: field });
  press("Enter", { target: field });
  type("1234567", 10, { ctrlKey: true });
  press("Enter");
  assert.deepEqual(scans, []);

  press("Shift");
  type("12345", 10);
  press("ArrowLeft");
  type("67", 10);
  press("Enter");
  assert.deepEqual(scans, ["1234567"]);

  type("1234567", 10);
  scanner.setEnabled(false);
  scanner.setEnabled(true);
  press("Enter");
  assert.deepEqual(scans, ["1234567"]);
});
