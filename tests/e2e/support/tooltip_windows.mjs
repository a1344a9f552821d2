// What the tooltip tests read of the display they run on: X clients run on it, the tooltips GTK
// shows there, and the pointer bringing a button's tooltip back once what covered it has gone.
//
//   const xvfb = xvfbForFile({ width: 1600, height: 1000 });
//   const { x, pause, tooltipShown, tooltipStays, tooltipShowsAgain } = displayTools(xvfb);

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `screen` gains its display once the file's tests start (xvfbForFile's object).
export function displayTools(screen) {
  function x(command, args, { mayFail = false } = {}) {
    const result = spawnSync(command, args, { env: { ...process.env, DISPLAY: screen.display }, encoding: "utf8" });
    if (!mayFail) assert.equal(result.status, 0, `${command} ${args.join(" ")}: ${result.stderr}`);
    return result.status === 0 ? result.stdout : "";
  }

  // The window a tooltip belongs to: GTK makes it transient for the window of the widget it
  // tells about (a page's tooltip for the program's window, a file chooser's own for the chooser).
  function ownerOf(id) {
    const match = /window id # (0x[0-9a-f]+)/.exec(x("xprop", ["-id", id, "WM_TRANSIENT_FOR"], { mayFail: true }));
    return match ? Number(match[1]) : null;
  }

  // The viewable windows of the display that are tooltips (GTK shows each in a window of its own);
  // with `of` (a window's id), only the tooltips of that window's widgets.
  function shownTooltips({ of } = {}) {
    const children = x("xwininfo", ["-root", "-children"]);
    return [...children.matchAll(/^\s+(0x[0-9a-f]+)/gm)]
      .map((match) => match[1])
      .filter((id) => /IsViewable/.test(x("xwininfo", ["-id", id], { mayFail: true })))
      .filter((id) => /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(x("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"], { mayFail: true })))
      .filter((id) => of === undefined || ownerOf(id) === Number(of));
  }

  // What a tooltip window shows, as a digest of its pixels: the same text gives the same picture.
  function tooltipPicture(id) {
    const result = spawnSync("import", ["-window", id, "rgba:-"], { env: { ...process.env, DISPLAY: screen.display }, maxBuffer: 64 << 20 });
    return result.status === 0 ? createHash("sha256").update(result.stdout).digest("hex") : null;
  }

  async function tooltipShown(wanted, { of } = {}) {
    for (let tries = 0; tries < 25; tries += 1) {
      if ((shownTooltips({ of }).length > 0) === wanted) return true;
      await pause(200);
    }
    return false;
  }

  // Stays as it is for a while (a tooltip that goes and comes back is not gone).
  async function tooltipStays(wanted, { of, checks = 8 } = {}) {
    for (let tries = 0; tries < checks; tries += 1) {
      if ((shownTooltips({ of }).length > 0) !== wanted) return false;
      await pause(250);
    }
    return true;
  }

  // The pointer leaves the button and comes back (a few times, should a busy machine's engine miss
  // a short leave): whether the button's tooltip shows again.
  async function tooltipShowsAgain(window, button) {
    for (let tries = 0; tries < 3; tries += 1) {
      x("xdotool", ["mousemove", "--window", window, "20", "20"]);
      await pause(1000);
      x("xdotool", ["mousemove", "--window", window, String(button.x), String(button.y)]);
      if (await tooltipShown(true, { of: window })) return true;
    }
    return false;
  }

  return { x, pause, shownTooltips, tooltipPicture, tooltipShown, tooltipStays, tooltipShowsAgain };
}
