// The desktop-offline shop the cash module tests run: one business, its owner and one employee,
// as the device's sign-in leaves them.
export const TENANT = "offline_business_1";
export const OWNER = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: TENANT, kioscoId: TENANT, role: "empleador", username: "Lucia" };
export const ANA = { authMode: "desktop_offline", localOnly: true, userId: "emp_ana", tenantId: TENANT, role: "empleado", username: "Ana" };
