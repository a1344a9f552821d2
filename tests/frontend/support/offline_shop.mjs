// The desktop-offline shop the cash module tests run: one business, its owner and one employee,
// as the device's sign-in leaves them.
export const TENANT = "offline_business_1";
export const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia" };
export const ANA = { authMode: "desktop_offline", localOnly: true, userId: "emp_ana", tenantId: TENANT, role: "empleado", username: "Ana" };

// A fresh shop before each test: nothing stored, the cash module's cache dropped, the people
// signed in on the device in the order given (the last one is the page's session).
export async function resetOfflineShop(cash, people) {
  const { deleteDatabase } = await import("./indexeddb.mjs");
  const { signInLocally } = await import("./local_session.mjs");
  localStorage.clear();
  cash.invalidateCashRuntimeCache();
  await deleteDatabase("quelmarDB");
  for (const person of people) {
    await signInLocally(person);
  }
}
