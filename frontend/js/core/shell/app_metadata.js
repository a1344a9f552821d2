// What the shell says of itself (product name, version, window title, update endpoints), asked
// once per page load: the updates screens and the cloud's record of a sign-in both show it.

import { invokeShellCommand, isShellRuntime } from "./shell_runtime.js";
import { isRecord } from "../values.js";

// False-like values give the empty text; anything else its text form, trimmed.
function textOf(value) {
  if (!value) return "";
  return String(value).trim();
}

function normalizeAppMetadata(answer) {
  const source = isRecord(answer) ? answer : {};
  return {
    productName: textOf(source.productName),
    version: textOf(source.version),
    windowTitle: textOf(source.windowTitle),
    updaterEnabled: source.updaterEnabled === true,
    primaryEndpoint: textOf(source.primaryEndpoint),
    fallbackEndpoint: textOf(source.fallbackEndpoint),
  };
}

let appMetadataPromise = null;

export function getDesktopAppMetadata() {
  if (!isShellRuntime()) return Promise.resolve(null);
  if (!appMetadataPromise) {
    const forget = (failure) => {
      // The next call asks again.
      if (appMetadataPromise === query) appMetadataPromise = null;
      throw failure;
    };
    const query = invokeShellCommand("desktop_get_app_metadata", {}).then(normalizeAppMetadata, forget);
    appMetadataPromise = query;
  }
  return appMetadataPromise;
}
