// The loader's rules with a jsdom page, where script elements never load by themselves: each
// test fires the element's load or error event. Real loading of the bundled libraries is covered
// by the browser test (tests/browser/vendor_libraries.test.mjs).
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";

import { installDom } from "../../helpers/dom.mjs";

let loadExternalScript;
let page;
let importCount = 0;

function markedScripts(src) {
  return [...document.querySelectorAll("script[data-kestrova-external]")].filter(
    (element) => element.getAttribute("data-kestrova-external") === src,
  );
}

function flush() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

describe("loadExternalScript", () => {
  beforeEach(async () => {
    page = installDom();
    // A fresh module per test: the held promises live as long as the page.
    importCount += 1;
    ({ loadExternalScript } = await import(`../../../../frontend/js/core/page/external_script_loader.js?page=${importCount}`));
  });
  afterEach(() => {
    delete globalThis.FakeLib;
    page.uninstall();
  });

  test("an empty address is refused", async () => {
    await assert.rejects(loadExternalScript({ src: "   " }), { message: "Falta la URL de la libreria externa." });
  });

  test("two calls while loading share one promise and one element", async () => {
    const first = loadExternalScript({ src: " /vendor/lib.js ", globalName: "FakeLib", integrity: "sha384-abc" });
    const second = loadExternalScript({ src: "/vendor/lib.js", globalName: "FakeLib" });
    assert.equal(first, second);
    const [element] = markedScripts("/vendor/lib.js");
    assert.equal(markedScripts("/vendor/lib.js").length, 1);
    assert.equal(element.async, true);
    assert.equal(element.getAttribute("integrity"), "sha384-abc");
    assert.equal(element.getAttribute("crossorigin"), "anonymous");
    assert.equal(element.parentNode, document.head);
    globalThis.FakeLib = { draw() {} };
    element.dispatchEvent(new window.Event("load"));
    assert.equal(await first, globalThis.FakeLib);
    // A success stays held: no second element.
    assert.equal(await loadExternalScript({ src: "/vendor/lib.js" }), globalThis.FakeLib);
    assert.equal(markedScripts("/vendor/lib.js").length, 1);
  });

  test("a global already defined inserts nothing", async () => {
    globalThis.FakeLib = { ready: true };
    assert.equal(await loadExternalScript({ src: "/vendor/lib.js", globalName: "FakeLib" }), globalThis.FakeLib);
    assert.equal(markedScripts("/vendor/lib.js").length, 0);
  });

  test("without a global name a load answers true", async () => {
    const loading = loadExternalScript({ src: "/vendor/plain.js" });
    markedScripts("/vendor/plain.js")[0].dispatchEvent(new window.Event("load"));
    assert.equal(await loading, true);
  });

  test("a load that leaves no global fails with the library's name", async () => {
    const loading = loadExternalScript({ src: "/vendor/lib.js", globalName: " FakeLib " });
    markedScripts("/vendor/lib.js")[0].dispatchEvent(new window.Event("load"));
    await assert.rejects(loading, { message: "La libreria FakeLib no quedo disponible." });
  });

  test("a failed load removes its element so that a retry really loads again", async () => {
    const first = loadExternalScript({ src: "/vendor/lib.js", globalName: "FakeLib" });
    const failed = markedScripts("/vendor/lib.js")[0];
    failed.dispatchEvent(new window.Event("error"));
    await assert.rejects(first, { message: "No se pudo cargar /vendor/lib.js." });
    assert.equal(failed.isConnected, false);

    const retry = loadExternalScript({ src: "/vendor/lib.js", globalName: "FakeLib", timeoutMs: 5000 });
    assert.notEqual(retry, first);
    const fresh = markedScripts("/vendor/lib.js");
    assert.equal(fresh.length, 1);
    assert.notEqual(fresh[0], failed);
    globalThis.FakeLib = {};
    fresh[0].dispatchEvent(new window.Event("load"));
    assert.equal(await retry, globalThis.FakeLib);
  });

  test("a time-out fails, and a late event changes nothing", async () => {
    const loading = loadExternalScript({ src: "/vendor/slow.js", globalName: "FakeLib", timeoutMs: 10 });
    const element = markedScripts("/vendor/slow.js")[0];
    await assert.rejects(loading, { message: "Tiempo agotado al cargar /vendor/slow.js." });
    globalThis.FakeLib = {};
    element.dispatchEvent(new window.Event("load"));
    await flush();
    assert.equal(markedScripts("/vendor/slow.js").length, 0);
  });

  test("an element already in the page is used, not inserted again", async () => {
    const existing = document.createElement("script");
    existing.setAttribute("data-kestrova-external", "/vendor/lib.js");
    document.body.appendChild(existing);
    const loading = loadExternalScript({ src: "/vendor/lib.js", globalName: "FakeLib" });
    assert.equal(markedScripts("/vendor/lib.js").length, 1);
    assert.equal(existing.getAttribute("src"), null);
    globalThis.FakeLib = {};
    existing.dispatchEvent(new window.Event("load"));
    assert.equal(await loading, globalThis.FakeLib);
  });
});
