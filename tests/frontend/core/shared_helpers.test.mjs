import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { failingStorage, installDom } from "../helpers/dom.mjs";
import { canSessionUseCloudSync } from "../../../frontend/js/core/cloud/cloud_sync_policy.js";
import { debugLog } from "../../../frontend/js/core/debug.js";
import { resolveSaleIdentity, resolveSessionIdentity } from "../../../frontend/js/core/session/identity.js";
import { isLocalOnlySession } from "../../../frontend/js/core/session/plan_runtime.js";
import {
  resolveProductRepositoryKind,
  shouldUseSharedProductRepository,
} from "../../../frontend/js/products/product_repository_policy.js";
import { hashText } from "../../../frontend/js/core/utils.js";
import { errorText } from "../../../frontend/js/core/values.js";

describe("hashText", () => {
  test("answers the SHA-256 of the UTF-8 bytes in lower-case hex", async () => {
    assert.equal(await hashText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    assert.equal(await hashText(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // "ñ" is two UTF-8 bytes: a Latin-1 digest would differ.
    assert.equal(await hashText("ñ"), "024bb90888ca89a15a19e9bdd8c712bfb070465fce1ef25e43c170ea44fc5e5f");
  });
});

describe("errorText", () => {
  test("a thrown text as it stands, an error's message, otherwise nothing", () => {
    const cases = [
      [new Error("  Sin conexion. "), "Sin conexion."],
      ["  No se pudo guardar. ", "No se pudo guardar."],
      [{ message: "Del servidor" }, "Del servidor"],
      [{ code: "unavailable" }, ""],
      [new Error(""), ""],
      [null, ""],
      [undefined, ""],
      ["", ""],
    ];
    for (const [error, expected] of cases) assert.equal(errorText(error), expected, String(error));
  });
});

describe("debugLog", () => {
  let page;
  const original = console.debug;
  afterEach(() => {
    console.debug = original;
    delete globalThis.__KESTROVA_DEBUG__;
    page?.uninstall();
    page = null;
  });

  test("writes only while the switch is on, read on every call", () => {
    page = installDom();
    const written = [];
    console.debug = (...values) => written.push(values);
    debugLog("off");
    localStorage.setItem("tivaran.debug", "1");
    debugLog("stored", 1);
    localStorage.setItem("tivaran.debug", "true");
    debugLog("not one");
    globalThis.__KESTROVA_DEBUG__ = true;
    debugLog("global");
    assert.deepEqual(written, [["stored", 1], ["global"]]);
  });

  test("a storage failure means off", () => {
    page = installDom();
    Object.defineProperty(globalThis, "localStorage", { value: failingStorage(), configurable: true, writable: true });
    const written = [];
    console.debug = (...values) => written.push(values);
    assert.doesNotThrow(() => debugLog("x"));
    assert.deepEqual(written, []);
  });
});

describe("resolveSaleIdentity", () => {
  const cases = [
    {
      name: "a placeholder name is skipped for the next real one",
      source: { uid: "u1", usuarioNombre: "Usuario", displayName: " Ana " },
      expected: { userId: "u1", username: "Ana", role: "empleado", identityRecoverySource: "displayName" },
    },
    {
      name: "nothing usable",
      source: { usuarioNombre: "usuario" },
      fallback: null,
      expected: { userId: "", username: "", role: "empleado", identityRecoverySource: "" },
    },
    {
      name: "id and name from the fallback",
      source: "not a record",
      fallback: { userId: "f1", email: "f@x.com", role: " EMPLEADOR " },
      expected: { userId: "f1", username: "f@x.com", role: "empleador", identityRecoverySource: "fallback" },
    },
    {
      name: "the user id stands in for a missing name",
      source: { usuarioUid: " u9 ", role: "dueno" },
      expected: { userId: "u9", username: "u9", role: "empleado", identityRecoverySource: "fallback" },
    },
    {
      name: "source fields in their order",
      source: { userId: "a", uid: "b", username: "user", nombreApellido: "Nombre Apellido" },
      fallback: { usuarioUid: "z", usuarioNombre: "Z" },
      expected: { userId: "a", username: "Nombre Apellido", role: "empleado", identityRecoverySource: "nombreApellido" },
    },
    {
      name: "the source's role wins, the fallback's fills in",
      source: { uid: "a", role: "  " },
      fallback: { role: "empleador" },
      expected: { userId: "a", username: "a", role: "empleador", identityRecoverySource: "fallback" },
    },
  ];
  for (const { name, source, fallback, expected } of cases) {
    test(name, () => {
      const identity = resolveSaleIdentity(source, fallback);
      assert.deepEqual(identity, {
        ...expected,
        usuarioUid: expected.userId,
        usuarioNombre: expected.username,
      });
    });
  }

  test("resolveSessionIdentity uses the session as source and fallback", () => {
    const identity = resolveSessionIdentity({ uid: "s1", displayName: "Sofi", role: "empleador" });
    assert.equal(identity.username, "Sofi");
    assert.equal(identity.identityRecoverySource, "displayName");
    assert.equal(identity.role, "empleador");
  });
});

describe("session policies", () => {
  const cases = [
    // session, cloud sync, local only
    [null, false, false],
    ["text", false, false],
    [{}, true, false],
    [{ authMode: " Desktop_Offline " }, false, true],
    [{ authMode: "cloud" }, true, false],
    [{ localOnly: true }, true, true],
    [{ localOnly: "true" }, true, false],
  ];
  test("cloud sync, repository kind and local-only rule", () => {
    for (const [session, canSync, localOnly] of cases) {
      const label = JSON.stringify(session);
      assert.equal(canSessionUseCloudSync(session), canSync, `sync ${label}`);
      assert.equal(resolveProductRepositoryKind(session), canSync ? "shared_generational" : "desktop_local", `kind ${label}`);
      assert.equal(shouldUseSharedProductRepository(session), canSync, `shared ${label}`);
      assert.equal(isLocalOnlySession(session), localOnly, `local ${label}`);
    }
  });
});
