// Debug log switch: the page global __KESTROVA_DEBUG__ set to true, or the stored switch
// "tivaran.debug" holding "1". Read on every call so it can be turned on in a running page.

export const DEBUG_STORAGE_KEY = "tivaran.debug";

function debugEnabled() {
  if (globalThis.__KESTROVA_DEBUG__ === true) {
    return true;
  }
  try {
    return globalThis.localStorage?.getItem(DEBUG_STORAGE_KEY) === "1";
  } catch {
    return false;
  }
}

export function debugLog(...values) {
  if (debugEnabled()) {
    console.debug(...values);
  }
}
