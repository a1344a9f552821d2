// The desktop-offline shop the tests run: one business, its owner and one employee, as the
// device's sign-in leaves them, and a fresh shop to start each test from.
//
// One copy for every place tests run, as local_session.mjs beside it. Node tests take it through
// tests/frontend/helpers/offline_shop.mjs, which installs the fake IndexedDB first; pages find it
// at /__shared__/offline_shop.mjs.
//
//   const cash = await import("/js/cash/cash.js");
//   const { resetOfflineShop } = await import("/__shared__/offline_shop.mjs");
//   await resetOfflineShop(cash, [owner]);

import { signInLocally } from "./local_session.mjs";

export const TENANT = "offline_business_1";
export const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia" };
export const ANA = { authMode: "desktop_offline", localOnly: true, userId: "emp_ana", tenantId: TENANT, role: "empleado", username: "Ana" };

// A fresh shop: nothing stored, the cash module's cache dropped, the people signed in on the
// device in the order given (the last one is the page's session). `cash` is the caller's own
// instance of the cash module.
export async function resetOfflineShop(cash, people) {
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  await new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase("quelmarDB");
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
  for (const person of people) {
    await signInLocally(person);
  }
}
