// FAKE of the vendor's functions module (see backend.js): callables answered by the handlers
// scripted in the fake back end, with the caller's identity token.

import { getApp } from "./firebase-app.js";
import { getAuth } from "./firebase-auth.js";
import { fakeCloud } from "./backend.js";

export function getFunctions(app = getApp(), region = "us-central1") {
  return { app, region, customDomain: null };
}

export function httpsCallable(functionsInstance, name, options = {}) {
  return async (data) => {
    const user = getAuth(functionsInstance.app).currentUser;
    const token = user ? await user.getIdToken() : null;
    const answer = await fakeCloud.functions.invokeCallable(name, data === undefined ? null : data, {
      token,
      timeout: options.timeout,
      region: functionsInstance.region,
    });
    return { data: answer };
  };
}
