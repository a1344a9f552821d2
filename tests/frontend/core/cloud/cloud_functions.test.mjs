// The cloud client layer against the fake back end: callables (region, time-outs, data, the
// caller's identity), HTTP functions (POST, JSON, bearer token, ok/error) and the classification
// of every failure.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";

import { fakeCloud } from "../../fakes/firebase/backend.js";
import { firebaseAuth } from "../../../../frontend/config.js";
import {
  callCloudFunction,
  callCloudHttpFunction,
  classifyCloudError,
  cloudHttpFunctionUrl,
  getCloudCallable,
} from "../../../../frontend/js/core/cloud/cloud_functions.js";

function signIn(uid = "owner-1", claims = { tenantId: "t1", role: "empleador" }) {
  fakeCloud.auth.addUser({ uid, email: `${uid}@kiosco.com`, password: "secreto1", claims });
  fakeCloud.auth.signInEverywhere(uid);
}

beforeEach(() => {
  fakeCloud.reset();
  fakeCloud.installFetch();
});
afterEach(() => {
  fakeCloud.uninstallFetch();
});

describe("classifying cloud errors", () => {
  const error = (code, message = "", extra = {}) => Object.assign(new Error(message), { code }, extra);
  const cases = [
    ["callable unauthenticated", error("functions/unauthenticated"), "unauthenticated", false],
    ["auth code", error("auth/permission-denied"), "permission-denied", false],
    ["firestore bare code", error("permission-denied", "Missing or insufficient permissions."), "permission-denied", false],
    ["precondition", error("functions/failed-precondition"), "failed-precondition", false],
    ["argument", error("functions/invalid-argument"), "invalid-argument", false],
    ["not found", error("functions/not-found"), "not-found", false],
    ["exists", error("functions/already-exists"), "already-exists", false],
    ["exhausted", error("functions/resource-exhausted"), "resource-exhausted", false],
    ["unimplemented", error("functions/unimplemented"), "unimplemented", false],
    ["code in capitals", error("FUNCTIONS/NOT-FOUND"), "not-found", false],
    ["unavailable", error("functions/unavailable"), "unreachable", true],
    ["deadline", error("functions/deadline-exceeded"), "unreachable", true],
    ["cancelled", error("functions/cancelled"), "unreachable", true],
    ["auth network", error("auth/network-request-failed"), "unreachable", true],
    ["fetch failure", new TypeError("Failed to fetch"), "unreachable", true],
    ["offline client", error("unknown", "Failed to get document because the client is OFFLINE."), "unreachable", true],
    ["network word", error("functions/internal", "Network error"), "unreachable", true],
    // A definite refusal is never out of reach, whatever its message says.
    ["refusal naming the network", error("functions/permission-denied", "network policy"), "permission-denied", false],
    ["refusal naming offline", error("permission-denied", "Offline access is not allowed for this account."), "permission-denied", false],
    ["bare unauthenticated saying network", error("unauthenticated", "Network token expired"), "unauthenticated", false],
    ["precondition saying failed to fetch", error("functions/failed-precondition", "Failed to fetch lease"), "failed-precondition", false],
    ["other definite code saying offline", error("functions/aborted", "offline queue busy"), "unknown", false],
    ["words decide without a code", Object.assign(new Error("network down"), { code: "" }), "unreachable", true],
    ["words in Spanish without a code", new Error("Sin conexion con el servidor"), "unreachable", true],
    ["plain text naming offline", "client is offline", "unreachable", true],
    ["internal", error("functions/internal", "INTERNAL"), "unknown", false],
    ["plain text", "algo fallo", "unknown", false],
    ["nothing", null, "unknown", false],
  ];
  for (const [name, failure, kind, unreachable] of cases) {
    test(name, () => {
      const classified = classifyCloudError(failure);
      assert.equal(classified.kind, kind);
      assert.equal(classified.unreachable, unreachable);
    });
  }

  test("reasons come from details, else from customData", () => {
    const fromDetails = classifyCloudError(
      error("functions/failed-precondition", "lease", { details: { reason: " lease_lost ", requiresNewPreparation: true, retryWithSmallerPage: "true" } }),
    );
    assert.equal(fromDetails.reason, "lease_lost");
    assert.equal(fromDetails.requiresNewPreparation, true);
    assert.equal(fromDetails.retryWithSmallerPage, false);
    const fromCustomData = classifyCloudError(error("functions/resource-exhausted", "", { customData: { reason: "page_too_large", retryWithSmallerPage: true } }));
    assert.equal(fromCustomData.reason, "page_too_large");
    assert.equal(fromCustomData.retryWithSmallerPage, true);
    const nested = classifyCloudError(error("functions/aborted", "", { customData: { details: { reason: "fence" } } }));
    assert.equal(nested.reason, "fence");
    assert.equal(classifyCloudError(error("x")).reason, null);
  });
});

describe("callables", () => {
  test("answer the data, in region us-central1, with the caller's identity", async () => {
    signIn();
    fakeCloud.functions.onCall("createSale", (data, context) => ({ saleId: "s1", echo: data, tenantId: context.claims.tenantId }));
    const data = await callCloudFunction("createSale", { total: 10 });
    assert.deepEqual(data, { saleId: "s1", echo: { total: 10 }, tenantId: "t1" });
    const [call] = fakeCloud.functions.calls("createSale");
    assert.equal(call.region, "us-central1");
    assert.equal(call.uid, "owner-1");
    assert.equal(call.claims.role, "empleador");
    // A sale at the counter waits less than the SDK's default.
    assert.equal(call.timeout, 30000);
  });

  test("time-outs per callable, the SDK default elsewhere", async () => {
    signIn();
    const expected = {
      beginProductFullSync: 120000,
      syncProductsFromAudit: 120000,
      prepareProductSync: 60000,
      reportProductSyncClientTelemetry: 20000,
      createSale: 30000,
      createFiadoSale: 30000,
      getOpenCashSales: undefined,
    };
    for (const name of Object.keys(expected)) {
      fakeCloud.functions.onCall(name, { ok: true });
      assert.deepEqual(await getCloudCallable(name)({ page: 1 }), { data: { ok: true } });
      assert.equal(fakeCloud.functions.calls(name)[0].timeout, expected[name], name);
    }
    fakeCloud.functions.onCall("bootstrapGoogleUser", null);
    await callCloudFunction("bootstrapGoogleUser");
    assert.deepEqual(fakeCloud.functions.calls("bootstrapGoogleUser")[0].data, {});
  });

  test("failures keep the SDK's code and details", async () => {
    signIn();
    const cases = [
      [{ code: "failed-precondition", message: "Lease perdido", details: { reason: "lease_lost", requiresNewPreparation: true } }, "failed-precondition", "lease_lost"],
      [{ code: "resource-exhausted", message: "Pagina grande", details: { retryWithSmallerPage: true } }, "resource-exhausted", null],
      [{ code: "permission-denied", message: "Sin permiso" }, "permission-denied", null],
      [{ code: "unavailable", message: "Servicio no disponible" }, "unreachable", null],
    ];
    for (const [spec, kind, reason] of cases) {
      fakeCloud.functions.failCall("prepareProductSync", spec);
      const failure = await callCloudFunction("prepareProductSync", {}).then(
        () => assert.fail("should fail"),
        (error) => error,
      );
      assert.equal(failure.code, `functions/${spec.code}`);
      assert.equal(failure.message, spec.message);
      const classified = classifyCloudError(failure);
      assert.equal(classified.kind, kind);
      assert.equal(classified.reason, reason);
      assert.equal(classified.retryWithSmallerPage, spec.details?.retryWithSmallerPage === true);
    }
    fakeCloud.functions.onCall("getMyShiftStatus", {});
    fakeCloud.setOnline(false);
    const offline = await callCloudFunction("getMyShiftStatus").catch((error) => error);
    assert.equal(classifyCloudError(offline).unreachable, true);
    assert.equal(classifyCloudError(await callCloudFunction("unknownCallable").catch((error) => error)).unreachable, true);
    fakeCloud.setOnline(true);
    assert.equal(classifyCloudError(await callCloudFunction("unknownCallable").catch((error) => error)).kind, "not-found");
  });
});

describe("HTTP functions", () => {
  test("addresses: the main project in us-central1, the support chat on its own project", () => {
    assert.equal(cloudHttpFunctionUrl("registerEmployerProfile"), "https://us-central1-kestrova-desktop.cloudfunctions.net/registerEmployerProfile");
    assert.equal(
      cloudHttpFunctionUrl("clientSendMessage", { project: "support" }),
      "https://us-central1-kestrova-support.cloudfunctions.net/clientSendMessage",
    );
  });

  test("POST with JSON and the main project's bearer token, to either project", async () => {
    signIn();
    fakeCloud.functions.onHttp("registerEmployerProfile", ({ body, uid }) => ({ status: 200, body: { ok: true, uid, got: body } }));
    fakeCloud.functions.onHttp("clientOpenConversation", ({ uid, project }) => ({ status: 200, body: { ok: true, uid, project } }));
    const answer = await callCloudHttpFunction("registerEmployerProfile", { nombreKiosco: "Kiosco Ana" });
    assert.deepEqual(answer, { ok: true, uid: "owner-1", got: { nombreKiosco: "Kiosco Ana" } });
    const [call] = fakeCloud.functions.calls("registerEmployerProfile");
    assert.equal(call.method, "POST");
    assert.equal(call.contentType, "application/json");
    assert.match(call.authorization, /^Bearer fake-id-token\.owner-1\./);
    assert.equal(call.project, "kestrova-desktop");
    const support = await callCloudHttpFunction("clientOpenConversation", { supportTenantId: "kestrova" }, { project: "support" });
    assert.equal(support.uid, "owner-1");
    assert.equal(support.project, "kestrova-support");
  });

  test("no body when none is given; a forced fresh token when asked", async () => {
    signIn();
    fakeCloud.functions.onHttp("markEmployerEmailVerified", () => ({ status: 200, body: { ok: true } }));
    await callCloudHttpFunction("markEmployerEmailVerified");
    await callCloudHttpFunction("markEmployerEmailVerified", undefined, { refreshToken: true });
    const [first, second] = fakeCloud.functions.calls("markEmployerEmailVerified");
    assert.equal(first.rawBody, null);
    assert.notEqual(first.authorization, second.authorization);
  });

  const failures = [
    // name, answer, fallback, expected message, expected kind
    ["ok false with error", { status: 200, body: { ok: false, error: "Telefono invalido.", fieldErrors: { telefono: "x" } } }, "No se pudo completar el registro.", "Telefono invalido.", "unknown"],
    ["ok false without error", { status: 200, body: { ok: false } }, "No se pudo completar el registro.", "No se pudo completar el registro.", "unknown"],
    ["ok missing", { status: 200, body: { saved: true } }, "Texto del llamador.", "Texto del llamador.", "unknown"],
    ["not JSON counts as empty", { status: 200, body: "<html>oops</html>" }, "Texto del llamador.", "Texto del llamador.", "unknown"],
    ["error status with error", { status: 400, body: { ok: false, error: "Datos invalidos." } }, "Texto.", "Datos invalidos.", "invalid-argument"],
    ["error status even with ok true", { status: 500, body: { ok: true } }, "Texto.", "Texto.", "unknown"],
    ["unauthorized, not JSON", { status: 401, body: "Unauthorized" }, "Texto.", "Texto.", "unauthenticated"],
    ["forbidden", { status: 403, body: { error: "Sin permiso." } }, undefined, "Sin permiso.", "permission-denied"],
    ["unavailable", { status: 503, body: "" }, "Texto.", "Texto.", "unreachable"],
    ["no fallback", { status: 404, body: "" }, undefined, "No se pudo completar la llamada a fn (HTTP 404).", "not-found"],
  ];
  for (const [name, answer, fallbackMessage, message, kind] of failures) {
    test(`fails: ${name}`, async () => {
      signIn();
      fakeCloud.functions.onHttp("fn", () => answer);
      const failure = await callCloudHttpFunction("fn", { a: 1 }, { fallbackMessage }).then(
        () => assert.fail("should fail"),
        (error) => error,
      );
      assert.equal(failure.name, "CloudHttpFunctionError");
      assert.equal(failure.message, message);
      assert.equal(failure.status, answer.status);
      assert.equal(classifyCloudError(failure).kind, kind);
      if (answer.body?.fieldErrors) {
        assert.deepEqual(failure.body.fieldErrors, { telefono: "x" });
      }
    });
  }

  test("fails: offline is a network failure, told apart as unreachable", async () => {
    signIn();
    fakeCloud.functions.onHttp("fn", () => ({ status: 200, body: { ok: true } }));
    fakeCloud.setOnline(false);
    const failure = await callCloudHttpFunction("fn", {}).catch((error) => error);
    assert.equal(failure.message, "Failed to fetch");
    assert.equal(classifyCloudError(failure).kind, "unreachable");
  });

  test("fails: without a signed-in account nothing is sent", async () => {
    assert.equal(firebaseAuth.currentUser, null);
    const failure = await callCloudHttpFunction("fn", {}).catch((error) => error);
    assert.equal(classifyCloudError(failure).kind, "unauthenticated");
    assert.deepEqual(fakeCloud.functions.calls("fn"), []);
  });

  test("fails: a token that cannot be refreshed", async () => {
    signIn();
    fakeCloud.auth.failNext("getIdToken", { code: "auth/user-token-expired", message: "expired" });
    const failure = await callCloudHttpFunction("fn", {}, { refreshToken: true }).catch((error) => error);
    assert.equal(failure.code, "auth/user-token-expired");
    assert.deepEqual(fakeCloud.functions.calls("fn"), []);
  });
});
