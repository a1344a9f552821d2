// Build identity of the pages and the check that the page and its scripts belong to the same
// build. Every page loads this module as a script of its own.

export const CLIENT_BUILD_ID = "desktop-0.3.4";
export const CLIENT_BUILD_SCHEMA_VERSION = 1;
export const CLIENT_ASSET_COHERENCY_SCHEMA_VERSION = 1;
export const CLIENT_TYPE = "desktop";

export const CLIENT_BUILD_INFO = Object.freeze({
  clientType: CLIENT_TYPE,
  clientBuildId: CLIENT_BUILD_ID,
  clientBuildSchemaVersion: CLIENT_BUILD_SCHEMA_VERSION,
  assetCoherencySchemaVersion: CLIENT_ASSET_COHERENCY_SCHEMA_VERSION,
});

const MISMATCH_EVENT = "kestrova:build-mismatch";

function defaultDocument() {
  return typeof document === "undefined" ? undefined : document;
}

export function inspectClientAssetCoherence(doc = defaultDocument()) {
  if (!doc || !doc.head) {
    return Object.freeze({
      checked: false,
      coherent: true,
      shellBuildId: null,
      assetBuildId: CLIENT_BUILD_ID,
      reason: "document_unavailable",
    });
  }
  const meta = doc.head.querySelector('meta[name="app-version"]');
  const content = meta ? String(meta.getAttribute("content") ?? "").trim() : "";
  const shellBuildId = content || null;
  let reason = null;
  if (!shellBuildId) {
    reason = "shell_build_id_missing";
  } else if (shellBuildId !== CLIENT_BUILD_ID) {
    reason = "shell_asset_build_mismatch";
  }
  return Object.freeze({
    checked: true,
    coherent: reason === null,
    shellBuildId,
    assetBuildId: CLIENT_BUILD_ID,
    reason,
  });
}

export function assertClientAssetCoherence(doc = defaultDocument()) {
  const record = inspectClientAssetCoherence(doc);
  if (record.checked && !record.coherent) {
    const error = new Error("La interfaz y sus archivos pertenecen a versiones distintas.");
    error.code = "CLIENT_ASSET_BUILD_MISMATCH";
    error.details = record;
    throw error;
  }
  return record;
}

export function exposeClientBuildInfo(doc = defaultDocument(), target = globalThis) {
  const record = inspectClientAssetCoherence(doc);
  const exposed = Object.freeze({
    ...CLIENT_BUILD_INFO,
    shellBuildId: record.shellBuildId,
    shellCompatible: record.coherent,
    assetCoherenceChecked: record.checked,
    assetCoherenceReason: record.reason,
  });
  const root = doc?.documentElement;
  if (root) {
    root.setAttribute("data-kestrova-build", CLIENT_BUILD_ID);
    root.setAttribute("data-kestrova-build-coherent", record.coherent ? "true" : "false");
  }
  if (target) {
    target.__KESTROVA_BUILD__ = exposed;
  }
  if (record.checked && !record.coherent && doc && typeof doc.dispatchEvent === "function") {
    const EventCtor = doc.defaultView?.CustomEvent ?? globalThis.CustomEvent;
    if (typeof EventCtor === "function") {
      doc.dispatchEvent(new EventCtor(MISMATCH_EVENT, { detail: record }));
    }
  }
  return exposed;
}

exposeClientBuildInfo();
