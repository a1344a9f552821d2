// The remote assistance panel in the real window: it stays above what the engine puts in its top
// layer (a modal dialog such as the owner PIN one, a popover) and stays usable under the dialog.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startXvfb, launchShell } from "./support/shell_harness.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

test("the assistance panel stays on top of a modal dialog and a popover, and takes the focus", async () => {
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/assistance_layer.html" });
  try {
    const usable = { onTop: true, focused: true };
    assert.deepEqual(await shell.waitForReport("layer", 30000), {
      alone: { ...usable, inDialog: false },
      modal: { ...usable, inDialog: true },
      modalAndPopover: { ...usable, inDialog: true },
      closed: { ...usable, inDialog: false },
      // Once lowered, a popover covers it like anything else.
      lowered: false,
    });
  } finally {
    await shell.stop();
  }
});
