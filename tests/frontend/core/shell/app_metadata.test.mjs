// What the shell says of itself, asked once per page load.
import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { installFakeShell, removeFakeShell } from "../../helpers/fake_shell.mjs";

let loads = 0;

// A new page load of the module (its memory of the answer lives for one page load).
function loadAppMetadata() {
  loads += 1;
  return import(`../../../../frontend/js/core/shell/app_metadata.js?load=${loads}`);
}

const commandsSent = (shell, name) => shell.calls.filter((call) => call.command === name).length;

afterEach(() => removeFakeShell());

test("outside the shell: no metadata and no command", async () => {
  // The shell's global object exists but the page has none of the shell's marks.
  const shell = installFakeShell({}, { internals: false });
  const shellMetadata = await loadAppMetadata();
  assert.equal(await shellMetadata.getDesktopAppMetadata(), null);
  assert.deepEqual(shell.calls, []);
});

test("app metadata: asked once per page load, normalised, asked again after a failure", async () => {
  let answers = 0;
  const shell = installFakeShell({
    desktop_get_app_metadata: () => {
      answers += 1;
      if (answers === 1) throw "sin respuesta";
      return { productName: " Kestrova Desktop ", version: "0.3.4", windowTitle: "Kestrova Desktop v0.3.4", updaterEnabled: "true", primaryEndpoint: null };
    },
  });
  const shellMetadata = await loadAppMetadata();
  await assert.rejects(shellMetadata.getDesktopAppMetadata(), (reason) => reason === "sin respuesta");
  const first = shellMetadata.getDesktopAppMetadata();
  assert.equal(shellMetadata.getDesktopAppMetadata(), first);
  assert.deepEqual(await first, {
    productName: "Kestrova Desktop",
    version: "0.3.4",
    windowTitle: "Kestrova Desktop v0.3.4",
    updaterEnabled: false,
    primaryEndpoint: "",
    fallbackEndpoint: "",
  });
  await shellMetadata.getDesktopAppMetadata();
  assert.equal(commandsSent(shell, "desktop_get_app_metadata"), 2);
});
