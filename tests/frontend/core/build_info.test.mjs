import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { installDom } from "../helpers/dom.mjs";
import {
  assertClientAssetCoherence,
  CLIENT_BUILD_ID,
  CLIENT_BUILD_INFO,
  exposeClientBuildInfo,
  inspectClientAssetCoherence,
} from "../../../frontend/js/core/build-info.js";

function pageWithMark(mark) {
  const meta = mark === null ? "" : `<meta name="app-version" content="${mark}">`;
  return installDom({ html: `<!doctype html><html><head>${meta}</head><body></body></html>` });
}

describe("build identity", () => {
  let page;
  afterEach(() => page?.uninstall());

  test("constants", () => {
    assert.equal(CLIENT_BUILD_ID, "desktop-0.3.4");
    assert.ok(Object.isFrozen(CLIENT_BUILD_INFO));
    assert.deepEqual(CLIENT_BUILD_INFO, {
      clientType: "desktop",
      clientBuildId: "desktop-0.3.4",
      clientBuildSchemaVersion: 1,
      assetCoherencySchemaVersion: 1,
    });
  });

  test("coherence by the page mark", () => {
    const cases = [
      ["desktop-0.3.4  ", { checked: true, coherent: true, shellBuildId: "desktop-0.3.4", reason: null }],
      ["desktop-0.3.3", { checked: true, coherent: false, shellBuildId: "desktop-0.3.3", reason: "shell_asset_build_mismatch" }],
      ["   ", { checked: true, coherent: false, shellBuildId: null, reason: "shell_build_id_missing" }],
      [null, { checked: true, coherent: false, shellBuildId: null, reason: "shell_build_id_missing" }],
    ];
    for (const [mark, expected] of cases) {
      page = pageWithMark(mark);
      const record = inspectClientAssetCoherence(document);
      assert.deepEqual({ ...record }, { ...expected, assetBuildId: CLIENT_BUILD_ID }, `mark ${mark}`);
      assert.ok(Object.isFrozen(record));
      page.uninstall();
      page = null;
    }
    const detached = inspectClientAssetCoherence({});
    assert.equal(detached.checked, false);
    assert.equal(detached.coherent, true);
    assert.equal(detached.reason, "document_unavailable");
  });

  test("a page without mark gets the event, the attribute and the global", () => {
    page = pageWithMark(null);
    const events = [];
    document.addEventListener("kestrova:build-mismatch", (event) => events.push(event.detail));
    const target = {};
    const exposed = exposeClientBuildInfo(document, target);
    assert.equal(events.length, 1);
    assert.equal(events[0].reason, "shell_build_id_missing");
    assert.equal(document.documentElement.getAttribute("data-kestrova-build"), "desktop-0.3.4");
    assert.equal(document.documentElement.getAttribute("data-kestrova-build-coherent"), "false");
    assert.equal(target.__KESTROVA_BUILD__, exposed);
    assert.ok(Object.isFrozen(exposed));
    assert.equal(exposed.shellCompatible, false);
    assert.equal(exposed.assetCoherenceChecked, true);
    assert.equal(exposed.assetCoherenceReason, "shell_build_id_missing");
    assert.throws(() => assertClientAssetCoherence(document), (error) => {
      assert.equal(error.message, "La interfaz y sus archivos pertenecen a versiones distintas.");
      assert.equal(error.code, "CLIENT_ASSET_BUILD_MISMATCH");
      assert.equal(error.details.reason, "shell_build_id_missing");
      return true;
    });
  });

  test("a coherent page dispatches nothing", () => {
    page = pageWithMark("desktop-0.3.4");
    let events = 0;
    document.addEventListener("kestrova:build-mismatch", () => (events += 1));
    const exposed = exposeClientBuildInfo(document, {});
    assert.equal(events, 0);
    assert.equal(exposed.shellCompatible, true);
    assert.equal(document.documentElement.getAttribute("data-kestrova-build-coherent"), "true");
    assert.equal(assertClientAssetCoherence(document).coherent, true);
  });
});
