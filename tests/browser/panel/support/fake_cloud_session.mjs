// Carries the FAKE cloud back end across page loads for the panel's browser tests. The fake
// keeps its state in the page's memory, while the vendor's Authentication keeps the signed-in
// account across pages; this init script stands in for that: every page load seeds the fake
// from a scenario kept in local storage and signs the remembered account in again.
//
//   await context.addInitScript(fakeCloudSessionScript());
//   await page.evaluate(setFakeCloudScenario, scenario);   (then load a page)
//
// Scenario: { users: [addUser args], googleAccounts: [addGoogleAccount args], documents:
// { path: data }, popupUid, pin (the business's PIN, or null), offline (boolean), staff (the
// fake staff callables of staff_backend.js, as window.__KESTROVA_FAKE_STAFF__), shareWrites
// (the pages of the browser share the fake's documents and accounts; clear the key
// FAKE_CLOUD_SCENARIO_KEY + ".shared" to start over), promotions ({ products, promotions }: the
// fake promotion and sale callables of promotions_backend.js and sales_backend.js over one
// catalogue, as window.__KESTROVA_FAKE_PROMOTIONS__ and window.__KESTROVA_FAKE_SALES__), signup
// (the fake sign-up HTTP functions of signup_backend.js, as window.__KESTROVA_FAKE_SIGNUP__),
// productFeed ({ products }: the fake product callables and product feed of product_backend.js
// and product_feed_backend.js over those products, as window.__KESTROVA_FAKE_PRODUCTS__ and
// window.__KESTROVA_FAKE_PRODUCT_FEED__), supportChat (the fake support-chat service of
// support_chat_backend.js, as window.__KESTROVA_FAKE_SUPPORT_CHAT__) }.
//
// The set-up itself lives beside the fake (tests/frontend/fakes/firebase/page_session.js), so
// the real shell's tests run the same one.

import { FAKE_CLOUD_SCENARIO_KEY, FAKE_CLOUD_SIGNED_IN_KEY, installFakeCloudSession } from "../../../frontend/fakes/firebase/page_session.js";

export { FAKE_CLOUD_SCENARIO_KEY, FAKE_CLOUD_SIGNED_IN_KEY };

export function fakeCloudSessionScript() {
  return `(${installFakeCloudSession.toString()})(${JSON.stringify(FAKE_CLOUD_SCENARIO_KEY)}, ${JSON.stringify(FAKE_CLOUD_SIGNED_IN_KEY)});`;
}

// Runs in the page (page.evaluate): stores the scenario for the next page loads.
export function setFakeCloudScenario([key, scenario]) {
  localStorage.setItem(key, JSON.stringify(scenario));
}
