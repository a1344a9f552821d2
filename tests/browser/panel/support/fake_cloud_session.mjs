// Carries the FAKE cloud back end across page loads for the panel's browser tests. The fake
// keeps its state in the page's memory, while the vendor's Authentication keeps the signed-in
// account across pages; this init script stands in for that: every page load seeds the fake
// from a scenario kept in local storage and signs the remembered account in again.
//
//   await context.addInitScript(fakeCloudSessionScript());
//   await page.evaluate(setFakeCloudScenario, scenario);   (then load a page)
//
// Scenario: { users: [addUser args], googleAccounts: [addGoogleAccount args], documents:
// { path: data }, popupUid, pin (the business's PIN, or null), offline (boolean) }.

export const FAKE_CLOUD_SCENARIO_KEY = "kestrova.test.fakeCloudScenario";
export const FAKE_CLOUD_SIGNED_IN_KEY = "kestrova.test.fakeCloudSignedIn";

function installFakeCloudSession(scenarioKey, signedInKey) {
  const read = (key) => {
    try {
      return JSON.parse(localStorage.getItem(key) ?? "null");
    } catch {
      return null;
    }
  };
  const scenario = read(scenarioKey);
  if (scenario?.offline) {
    Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => false });
  }
  let held;
  Object.defineProperty(window, "__KESTROVA_FAKE_CLOUD__", {
    configurable: true,
    get: () => held,
    set(fake) {
      held = fake;
      if (!scenario) {
        return;
      }
      for (const user of scenario.users ?? []) {
        fake.auth.addUser(user);
      }
      for (const account of scenario.googleAccounts ?? []) {
        fake.auth.addGoogleAccount(account);
      }
      for (const [path, data] of Object.entries(scenario.documents ?? {})) {
        fake.firestore.set(path, data);
      }
      if (scenario.popupUid) {
        fake.auth.setPopupResult(scenario.popupUid);
      }
      fake.functions.onCall("getEmployerPinStatus", () => ({ pinConfigured: typeof scenario.pin === "string" }));
      fake.functions.onCall("verifyEmployerPin", (data) => {
        if (data?.pin !== scenario.pin) {
          throw { code: "permission-denied", message: "PIN incorrecto" };
        }
        return { ok: true };
      });
      fake.functions.onCall("registerLoginSession", () => ({ ok: true }));
      fake.functions.onCall("bootstrapGoogleUser", () => ({ ok: true }));
      fake.installFetch();
      if (scenario.offline) {
        fake.setOnline(false);
      }
      const register = fake.auth.registerInstance;
      fake.auth.registerInstance = (instance) => {
        register(instance);
        const setUser = instance._setUser.bind(instance);
        instance._setUser = (uid) => {
          setUser(uid);
          localStorage.setItem(signedInKey, JSON.stringify(uid ?? null));
        };
        const remembered = read(signedInKey);
        if (remembered) {
          setUser(remembered);
        }
      };
    },
  });
}

export function fakeCloudSessionScript() {
  return `(${installFakeCloudSession.toString()})(${JSON.stringify(FAKE_CLOUD_SCENARIO_KEY)}, ${JSON.stringify(FAKE_CLOUD_SIGNED_IN_KEY)});`;
}

// Runs in the page (page.evaluate): stores the scenario for the next page loads.
export function setFakeCloudScenario([key, scenario]) {
  localStorage.setItem(key, JSON.stringify(scenario));
}
