// The page's confirm, prompt and alert in the real program under Xvfb: the program's own
// dialogs, titled with its name and attached to its window (confirm and prompt modal to it),
// answered as a user would (keys on the dialog) and giving the page the answers it asked for;
// a tooltip of the page never stays on top of them.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launchShell, screenshot, windowTitles } from "./support/shell_harness.mjs";
import { artifactsFolder, xvfbForFile } from "./support/flow_test.mjs";
import { displayTools } from "./support/tooltip_windows.mjs";

const xvfb = xvfbForFile({ width: 1600, height: 1000 });
const { x, pause, tooltipShown, tooltipStays, tooltipShowsAgain } = displayTools(xvfb);

// The visible windows whose title is exactly `title`.
function windowsTitled(title) {
  const found = x("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { mayFail: true });
  return found.trim().split("\n").filter(Boolean);
}

async function dialogWindow(title) {
  for (let tries = 0; tries < 100; tries += 1) {
    const found = windowsTitled(title);
    if (found.length > 0) return found[0];
    await pause(100);
  }
  x("import", ["-window", "root", path.join(artifactsFolder("script-dialogs"), "no-dialog.png")], { mayFail: true });
  throw new Error(`no window titled ${title}; windows: ${JSON.stringify(windowTitles(xvfb.display))}`);
}

async function gone(window) {
  for (let tries = 0; tries < 50; tries += 1) {
    if (!windowsTitled("Kestrova Desktop").includes(window)) return;
    await pause(100);
  }
  throw new Error("the dialog stayed open");
}

// The user's keys, sent to the focused dialog.
function keys(window, ...sequence) {
  x("xdotool", ["windowfocus", "--sync", window]);
  for (const step of sequence) {
    if (step.type) x("xdotool", ["type", "--delay", "20", step.type]);
    else x("xdotool", ["key", step]);
  }
}

test("confirm, prompt and alert are the program's own dialogs and answer the page", { timeout: 120000 }, async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/script_dialogs.html" });
  const artifacts = artifactsFolder("script-dialogs");
  try {
    const main = await dialogWindow("Kestrova Desktop v.*");
    const cases = [
      { name: "confirmAccepted", keys: ["Return"], answer: true },
      { name: "confirmCancelled", keys: ["Escape"], answer: false },
      { name: "promptTyped", keys: ["ctrl+a", { type: "2500,50" }, "Return"], answer: "2500,50" },
      { name: "promptDefault", keys: ["Return"], answer: "Pago a proveedor" },
      { name: "promptCancelled", keys: ["Escape"], answer: null },
      { name: "alert", keys: ["Return"], answer: undefined },
    ];
    for (const step of cases) {
      await shell.waitForLine((line) => line.includes(`"asking"`) && line.includes(`"${step.name}"`), 30000);
      const dialog = await dialogWindow("Kestrova Desktop");
      assert.equal(x("xdotool", ["getwindowname", dialog]).trim(), "Kestrova Desktop");
      // Attached to the program's window and modal to it; not the engine's "JavaScript - ..." one.
      assert.match(x("xprop", ["-id", dialog, "WM_TRANSIENT_FOR"]), new RegExp(`window id # 0x0*${Number(main).toString(16)}\\b`));
      // The page waits for a confirm or a prompt; an alert is a message it does not wait for.
      if (step.name !== "alert") assert.match(x("xprop", ["-id", dialog, "_NET_WM_STATE"]), /_NET_WM_STATE_MODAL/);
      assert.equal(windowsTitled("JavaScript.*").length, 0);
      if (step.name === "confirmAccepted" || step.name === "promptTyped") {
        await pause(300);
        screenshot(xvfb.display, path.join(artifacts, `${step.name}.png`));
      }
      keys(dialog, ...step.keys);
      const got = await shell.waitForReport(step.name, 15000);
      assert.deepEqual(got, step.answer === undefined ? {} : { answer: step.answer }, step.name);
      await gone(dialog);
    }
    await shell.waitForReport("done", 15000);
  } finally {
    await shell.stop();
  }
});

// The confirm, and the file chooser a command opens, each over a button whose tooltip is up.
const tooltipCases = [
  { name: "confirm", query: "", title: "Kestrova Desktop", close: "Return", answer: true },
  { name: "file chooser", query: "?dialog=file", title: "Elegir backup de Kestrova", close: "Escape", answer: null },
];

for (const item of tooltipCases) {
  test(`a button's tooltip does not stay over the ${item.name} that opens under it`, { timeout: 120000 }, async () => {
    const shell = launchShell({ display: xvfb.display, page: `__e2e__/tooltip_dialog.html${item.query}` });
    try {
      const main = await dialogWindow("Kestrova Desktop v.*");
      const button = await shell.waitForReport("ready", 30000);
      x("xdotool", ["mousemove", "--window", main, String(button.x), String(button.y)]);
      assert.ok(await tooltipShown(true, { of: main }), "the button's tooltip never showed");
      // The nudge opens the dialog while the tooltip is up. The pointer then rests on the dialog
      // (on a file chooser's folder list, whose rows have tooltips of their own): only the page's
      // tooltip counts.
      x("xdotool", ["mousemove", "--window", main, String(button.x + 6), String(button.y)]);
      await shell.waitForReport("asking", 15000);
      const dialog = await dialogWindow(item.title);
      assert.ok(await tooltipShown(false, { of: main }), "the tooltip stayed over the dialog");
      keys(dialog, item.close);
      assert.deepEqual(await shell.waitForReport("answered", 15000), { answer: item.answer });
      await gone(dialog);
      // The pointer still rests where the dialog was opened from, over what the page now shows of
      // the outcome: the old tooltip does not come back there.
      assert.ok(await tooltipStays(false, { of: main }), "the tooltip came back before the pointer moved");
      // Once the dialog is gone the page's tooltips show again.
      assert.ok(await tooltipShowsAgain(main, button), "no tooltip after the dialog closed");
    } finally {
      await shell.stop();
    }
  });
}

// No window manager runs here, so the keyboard follows the pointer: a key pressed with the
// pointer over the page while the program's alert is open must not reach the page (a second
// withdrawal prompt opened over the alert); the alert holds the keyboard, as a modal dialog does,
// and the button's tooltip does not stand over it.
test("with no window manager, Enter over the page while the alert is open reaches the alert, not the page", { timeout: 120000 }, async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/modal_keys.html" });
  try {
    const main = await dialogWindow("Kestrova Desktop v.*");
    const button = await shell.waitForReport("ready", 30000);
    x("xdotool", ["mousemove", "--window", main, String(button.x), String(button.y)]);
    assert.ok(await tooltipShown(true, { of: main }), "the button's tooltip never showed");
    x("xdotool", ["click", "1"]);
    await shell.waitForReport("asking", 15000);
    const prompt = await dialogWindow("Kestrova Desktop");
    keys(prompt, "ctrl+a", { type: "10000" }, "Return");
    await shell.waitForReport("alerted", 15000);
    await gone(prompt);
    const alertWindow = await dialogWindow("Kestrova Desktop");
    assert.ok(await tooltipShown(false, { of: main }), "the button's tooltip stayed over the alert");
    // A hand that moves on the button while the alert is up brings no tooltip over it.
    x("xdotool", ["mousemove", "--window", main, String(button.x + 10), String(button.y + 5)]);
    assert.ok(await tooltipStays(false, { of: main, checks: 12 }), "the button's tooltip came back over the alert");

    // The pointer stays on the page's button; the key goes wherever the display sends it.
    x("xdotool", ["key", "Return"]);
    let answered = false;
    for (let tries = 0; tries < 50 && !answered; tries += 1) {
      answered = !windowsTitled("Kestrova Desktop").includes(alertWindow);
      if (!answered) await pause(200);
    }
    // Every key sent before this one has reached the page once it reports (or the page asks
    // again, and waits on that prompt).
    x("xdotool", ["key", "F2"]);
    const reported = (text) => (text.startsWith("E2E-REPORT ") ? JSON.parse(text.slice("E2E-REPORT ".length)) : {});
    const line = await shell.waitForLine((text) => {
      const { name, data } = reported(text);
      return name === "presses" || (name === "asking" && data.presses > 1);
    }, 15000);
    assert.equal(reported(line).name, "presses", "the Enter reached the page's button, which asked for the amount again");
    assert.equal(reported(line).data.presses, 1);
    assert.ok(answered, "the alert did not take the Enter");
    assert.equal(windowsTitled("Kestrova Desktop").length, 0, "a dialog is open");
  } finally {
    await shell.stop();
  }
});
