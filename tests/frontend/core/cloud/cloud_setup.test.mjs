// The cloud SDK set-up module, over the fake SDK (the vendor's module addresses are resolved to
// tests/frontend/fakes/firebase by the test hooks).
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { installDom } from "../../helpers/dom.mjs";
import { installFakeShell, removeFakeShell } from "../../helpers/fake_shell.mjs";
import { fakeCloud } from "../../fakes/firebase/backend.js";

let importCount = 0;
async function freshConfig() {
  importCount += 1;
  return import(`../../../../frontend/config.js?load=${importCount}`);
}

describe("cloud SDK set-up", () => {
  let page;
  afterEach(() => {
    page?.uninstall();
    page = null;
    removeFakeShell();
    fakeCloud.reset();
  });

  test("the sign-in domain is chosen once, by where the page runs", async () => {
    const cases = [
      { url: "http://127.0.0.1/panel.html", shell: true, expected: "kestrova.app" },
      { url: "kestrova-app://localhost/panel.html", shell: false, expected: "kestrova.app" },
      { url: "https://kestrova.app/index.html", shell: false, expected: "kestrova.app" },
      { url: "https://www.kestrova.app/index.html", shell: false, expected: "www.kestrova.app" },
      { url: "https://preview.kestrova.app/index.html", shell: false, expected: "orvalisdev.com" },
      { url: "http://127.0.0.1/index.html", shell: false, expected: "orvalisdev.com" },
    ];
    for (const { url, shell, expected } of cases) {
      page = installDom({ url });
      if (shell) {
        installFakeShell({});
      }
      const config = await freshConfig();
      assert.equal(config.firebaseConfig.authDomain, expected, url);
      assert.equal(config.firebaseApp.options.authDomain, expected);
      removeFakeShell();
      page.uninstall();
      page = null;
    }
  });

  test("Firestore detects long polling and uses no fetch streams", async () => {
    const { firestoreDb, firebaseConfig } = await freshConfig();
    assert.deepEqual(firestoreDb.settings, { experimentalAutoDetectLongPolling: true, useFetchStreams: false });
    assert.equal(firebaseConfig.projectId, "kestrova-desktop");
  });

  test("ensureFirebaseAuth sets local persistence once and answers the current user", async () => {
    const { ensureFirebaseAuth, firebaseAuth } = await freshConfig();
    assert.equal(await ensureFirebaseAuth(), null);
    assert.equal(firebaseAuth.persistence.type, "LOCAL");
    fakeCloud.auth.addUser({ uid: "u1", email: "a@b.com", password: "secret1" });
    fakeCloud.auth.signInEverywhere("u1");
    assert.equal((await ensureFirebaseAuth()).uid, "u1");
  });

  test("a persistence failure is logged once and not retried", async () => {
    const { ensureFirebaseAuth, firebaseAuth } = await freshConfig();
    fakeCloud.auth.failNext("setPersistence", { code: "auth/internal-error", message: "storage refused" });
    const warnings = [];
    const originalWarn = console.warn;
    console.warn = (...values) => warnings.push(values);
    try {
      fakeCloud.auth.addUser({ uid: "u2" });
      fakeCloud.auth.signInEverywhere("u2");
      assert.equal((await ensureFirebaseAuth()).uid, "u2");
      assert.equal((await ensureFirebaseAuth()).uid, "u2");
    } finally {
      console.warn = originalWarn;
    }
    assert.deepEqual(warnings, [["No se pudo configurar persistencia en Cloud Auth:", "storage refused"]]);
    assert.equal(firebaseAuth.persistence.type, "NONE");
  });
});
