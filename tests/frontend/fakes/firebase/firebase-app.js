// FAKE of the vendor's app module (see backend.js).

export const SDK_VERSION = "10.13.2";

const apps = new Map();

export function initializeApp(options = {}, name = "[DEFAULT]") {
  const app = { name, options: { ...options }, automaticDataCollectionEnabled: false };
  apps.set(name, app);
  return app;
}

export function getApp(name = "[DEFAULT]") {
  const app = apps.get(name);
  if (!app) {
    throw new Error(`Firebase: No Firebase App '${name}' has been created (app/no-app).`);
  }
  return app;
}

export function getApps() {
  return [...apps.values()];
}
