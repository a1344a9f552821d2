// The fake back end in a real page: the same import map sends the SDK's addresses to the fake
// SDK, so page code and the cloud client layer run unchanged against scripted answers.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../../harness.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
});
after(() => harness?.close());

test("callables, HTTP functions and a sign-in answered by the fake back end", async () => {
  // A blank page with the import map: the real panel would send a signed-out page away
  // while the test is still evaluating in it.
  const page = await harness.openPage("/__test__/blank.html");
  const result = await page.evaluate(async () => {
    const { fakeCloud } = await import("/vendor/firebase/backend.js");
    fakeCloud.installFetch();
    fakeCloud.auth.addUser({ uid: "e1", email: "ana@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleado" } });
    fakeCloud.functions.onCall("getMyShiftStatus", (data, context) => ({ active: true, uid: context.uid, tenantId: context.claims.tenantId }));
    fakeCloud.functions.onHttp("sendEmployerVerificationEmail", ({ body }) => ({ status: 200, body: { ok: false, error: `No enviado a ${body.appBaseUrl}` } }));
    const { firebaseAuth, ensureFirebaseAuth } = await import("/config.js");
    const { signInWithEmailAndPassword } = await import("https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js");
    const { callCloudFunction, callCloudHttpFunction } = await import("/js/core/cloud/cloud_functions.js");
    await signInWithEmailAndPassword(firebaseAuth, "ana@kiosco.com", "secreto1");
    const user = await ensureFirebaseAuth();
    const shift = await callCloudFunction("getMyShiftStatus", {});
    const http = await callCloudHttpFunction("sendEmployerVerificationEmail", { appBaseUrl: location.origin }).catch((error) => error.message);
    return { uid: user.uid, shift, http, sameBackEnd: window.__KESTROVA_FAKE_CLOUD__ === fakeCloud };
  });
  assert.deepEqual(result, {
    uid: "e1",
    shift: { active: true, uid: "e1", tenantId: "t1" },
    http: `No enviado a ${harness.origin}`,
    sameBackEnd: true,
  });
  assert.deepEqual(harness.externalRequests, []);
});
