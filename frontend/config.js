// The cloud SDK set-up of every page: the one app, its Authentication and Firestore instances,
// and the sign-in persistence. The vendor's module addresses are mapped by each page's import
// map to the copies bundled into the program, so loading this module needs no network.

import { initializeApp } from "https://www.gstatic.com/firebasejs/10.13.2/firebase-app.js";
import {
  browserLocalPersistence,
  getAuth,
  setPersistence,
} from "https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js";
import { initializeFirestore } from "https://www.gstatic.com/firebasejs/10.13.2/firebase-firestore.js";
import {
  FIREBASE_PROJECT_SETTINGS,
  PRODUCT_WEB_DOMAIN,
  SECONDARY_WEB_DOMAIN,
} from "./js/core/app_settings.js";
import { isShellRuntime } from "./js/core/shell/shell_runtime.js";

// Inside the shell the sign-in hand-off runs on the product's web domain; a browser page on that
// domain (or its www host) keeps its own host; anything else uses the second domain.
export function resolveFirebaseAuthDomain() {
  if (isShellRuntime()) {
    return PRODUCT_WEB_DOMAIN;
  }
  const host = String(globalThis.location?.hostname ?? "")
    .trim()
    .toLowerCase();
  if (host === PRODUCT_WEB_DOMAIN || host === `www.${PRODUCT_WEB_DOMAIN}`) {
    return host;
  }
  return SECONDARY_WEB_DOMAIN;
}

export const firebaseConfig = {
  apiKey: FIREBASE_PROJECT_SETTINGS.apiKey,
  authDomain: resolveFirebaseAuthDomain(),
  projectId: FIREBASE_PROJECT_SETTINGS.projectId,
  storageBucket: FIREBASE_PROJECT_SETTINGS.storageBucket,
  messagingSenderId: FIREBASE_PROJECT_SETTINGS.messagingSenderId,
  appId: FIREBASE_PROJECT_SETTINGS.appId,
};

export const firebaseApp = initializeApp(firebaseConfig);
export const firebaseAuth = getAuth(firebaseApp);
export const firestoreDb = initializeFirestore(firebaseApp, {
  experimentalAutoDetectLongPolling: true,
  useFetchStreams: false,
});

let persistenceReady = null;

// The first call of the page sets the local persistence; a failure is only logged and is not
// retried in this page. Every call then answers the current cloud user or null.
export async function ensureFirebaseAuth() {
  if (!persistenceReady) {
    persistenceReady = setPersistence(firebaseAuth, browserLocalPersistence).catch((error) => {
      console.warn("No se pudo configurar persistencia en Cloud Auth:", error?.message ?? error);
    });
  }
  await persistenceReady;
  return firebaseAuth.currentUser ?? null;
}
