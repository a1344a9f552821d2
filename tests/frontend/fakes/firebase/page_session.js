// FAKE cloud session carried across page loads: the fake keeps its state in the page's memory,
// while the vendor's Authentication keeps the signed-in account across pages; this stands in for
// that. On each page load it seeds the fake from a scenario kept in local storage and signs the
// remembered account in again. Plain browser-compatible ES module, self-contained function.
//
// Two ways in: the Chromium tests put it ahead of every page's own scripts as an init script
// (tests/browser/panel/support/fake_cloud_session.mjs); the real shell cannot, so a test page
// there sets FAKE_CLOUD_PAGE_SESSION_KEY in local storage and backend.js runs it as the fake
// loads in each page (requestedPageSession below). The scenario's fields are described in that
// Chromium module.

export const FAKE_CLOUD_SCENARIO_KEY = "kestrova.test.fakeCloudScenario";
export const FAKE_CLOUD_SIGNED_IN_KEY = "kestrova.test.fakeCloudSignedIn";

// Set by a test page of the real shell: every page of the program sets the fake up from the
// scenario as its SDK loads.
export const FAKE_CLOUD_PAGE_SESSION_KEY = "kestrova.test.fakeCloudPageSession";

export function requestedPageSession() {
  try {
    return typeof window !== "undefined" && window.localStorage?.getItem(FAKE_CLOUD_PAGE_SESSION_KEY) === "1";
  } catch {
    return false;
  }
}

export function installFakeCloudSession(scenarioKey, signedInKey) {
  const read = (key) => {
    try {
      return JSON.parse(localStorage.getItem(key) ?? "null");
    } catch {
      return null;
    }
  };
  const scenario = read(scenarioKey);
  // With shareWrites, every page of the browser sees the others' cloud writes (documents and
  // accounts), as pages of one real back end would: each write is kept in local storage and
  // the other pages apply it when they hear of it, the new ones when they load.
  function shareWritesBetweenPages(fake, sharedKey) {
    const state = () => fake._state();
    const original = { set: fake.firestore.set, merge: fake.firestore.merge, delete: fake.firestore.delete };
    let applying = false;
    const persist = () => {
      if (applying) return;
      const documents = Object.fromEntries(state().documents);
      const users = [...state().users.values()];
      localStorage.setItem(sharedKey, JSON.stringify({ documents, users }));
    };
    const apply = (shared) => {
      if (!shared) return;
      applying = true;
      try {
        const users = new Map((shared.users ?? []).map((user) => [user.uid, user]));
        for (const uid of [...state().users.keys()]) {
          if (!users.has(uid)) state().users.delete(uid);
        }
        for (const [uid, user] of users) {
          if (JSON.stringify(state().users.get(uid)) !== JSON.stringify(user)) state().users.set(uid, user);
        }
        const documents = shared.documents ?? {};
        for (const path of [...state().documents.keys()]) {
          if (!(path in documents)) original.delete(path);
        }
        for (const [path, data] of Object.entries(documents)) {
          if (JSON.stringify(state().documents.get(path)) !== JSON.stringify(data)) original.set(path, data);
        }
      } finally {
        applying = false;
      }
    };
    apply(read(sharedKey));
    for (const name of ["set", "merge", "delete"]) {
      fake.firestore[name] = (...args) => {
        const result = original[name](...args);
        persist();
        return result;
      };
    }
    for (const name of ["addUser", "setEmailVerified", "setClaims"]) {
      const own = fake.auth[name];
      fake.auth[name] = (...args) => {
        const result = own(...args);
        persist();
        return result;
      };
    }
    window.addEventListener("storage", (event) => {
      if (event.key === sharedKey && event.newValue) apply(JSON.parse(event.newValue));
    });
  }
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
      // The scenario's extra back ends install after the fake itself; a page that loads the SDK
      // on first use may ask an HTTP function right away, so its requests wait for them.
      const extras = [];
      const fakeFetch = window.fetch;
      window.fetch = async (...args) => {
        await Promise.allSettled(extras);
        return fakeFetch(...args);
      };
      // Callables too: the panel may call one (the first product synchronisation) before an
      // extra back end has registered it.
      const invokeCallable = fake.functions.invokeCallable.bind(fake.functions);
      fake.functions.invokeCallable = async (...args) => {
        await Promise.allSettled(extras);
        return invokeCallable(...args);
      };
      if (scenario.offline) {
        fake.setOnline(false);
      }
      if (scenario.shareWrites) {
        shareWritesBetweenPages(fake, `${scenarioKey}.shared`);
      }
      if (scenario.promotions) {
        extras.push(Promise.all([import("/vendor/firebase/promotions_backend.js"), import("/vendor/firebase/sales_backend.js")]).then(([promos, salesModule]) => {
          let promotionsServer = null;
          const salesServer = salesModule.createFakeSalesServer({ resolvePromotion: (tenantId, id) => promotionsServer.resolvePromotion(tenantId, id) });
          promotionsServer = promos.createFakePromotionsServer({ lookupProduct: (tenantId, code) => salesServer.product(tenantId, code) });
          for (const product of scenario.promotions.products ?? []) {
            salesServer.seed(product.tenantId ?? "t1", product);
          }
          for (const promotion of scenario.promotions.promotions ?? []) {
            promotionsServer.seedPromotion(promotion.tenantId ?? "t1", promotion);
          }
          window.__KESTROVA_FAKE_SALES__ = salesModule.installFakeSalesCloud({ server: salesServer });
          window.__KESTROVA_FAKE_PROMOTIONS__ = promos.installFakePromotionsCloud({ server: promotionsServer });
        }));
      }
      if (scenario.productFeed) {
        extras.push(Promise.all([import("/vendor/firebase/product_backend.js"), import("/vendor/firebase/product_feed_backend.js")]).then(([productsModule, feedModule]) => {
          const products = productsModule.installFakeProductCloud();
          for (const product of scenario.productFeed.products ?? []) {
            products.seed(product.tenantId ?? "t1", product);
          }
          window.__KESTROVA_FAKE_PRODUCTS__ = products;
          window.__KESTROVA_FAKE_PRODUCT_FEED__ = feedModule.installFakeProductFeed();
        }));
      }
      if (scenario.staff) {
        extras.push(import("/vendor/firebase/staff_backend.js").then((module) => {
          window.__KESTROVA_FAKE_STAFF__ = module.installFakeStaffCloud();
        }));
      }
      if (scenario.supportChat) {
        extras.push(import("/vendor/firebase/support_chat_backend.js").then((module) => {
          window.__KESTROVA_FAKE_SUPPORT_CHAT__ = module.installFakeSupportChatCloud();
        }));
      }
      if (scenario.signup) {
        extras.push(import("/vendor/firebase/signup_backend.js").then((module) => {
          window.__KESTROVA_FAKE_SIGNUP__ = module.installFakeSignupCloud();
        }));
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
