// Shared by the benchmark pages: they run unchanged in headless Chromium and in the shell's web
// view, so reporting goes through whichever of the two channels the page finds.

import { generateBusyCashDay, generateProducts } from "./seed.mjs";

export async function report(name, data) {
  const { isShellRuntime, invokeShellCommand } = await import("/js/bridges/shell_runtime.js");
  if (isShellRuntime()) {
    await invokeShellCommand("e2e_report", { name, data });
  } else {
    await globalThis.benchReport(name, data);
  }
}

// Signs a person in on the device as the sign-in page would leave it: the business record, the
// person's local account, the stored local session, then the page's in-memory copy. The
// operations that a role limits read the stored session, so a page acting as someone does this
// (reading it is part of each operation's cost, as at the counter).
export async function signInLocally(snapshot, account = {}) {
  const store = await import("/js/core/local_identity_store.js");
  const auth = await import("/js/core/auth.js");
  const businessId = String(snapshot.tenantId ?? snapshot.kioscoId ?? snapshot.businessId ?? "").trim();
  const userId = String(snapshot.userId ?? snapshot.uid ?? "").trim();
  const owner = String(snapshot.role ?? snapshot.tipo ?? "").trim().toLowerCase() === "empleador";
  const current = await store.getActiveOfflineBusiness();
  if (current?.businessId !== businessId) {
    await store.saveActiveOfflineBusiness({ businessId, businessName: "Kiosco de prueba" });
  }
  const name = String(snapshot.displayName ?? snapshot.username ?? userId);
  await store.saveOfflineUser({
    id: userId,
    businessId,
    username: String(snapshot.username ?? userId),
    displayName: name,
    role: owner ? "owner" : "employee",
    isOwner: owner,
    status: "active",
    canCreateProducts: owner || snapshot.canCreateProducts === true,
    canEditProducts: owner || snapshot.canEditProducts === true,
    canViewStock: owner || snapshot.canViewStock !== false,
    ...account,
  });
  await store.saveActiveOfflineSession({
    businessId,
    userId,
    userRole: owner ? "owner" : "employee",
    userDisplayName: name,
    userName: String(snapshot.username ?? userId),
    authMode: "desktop_offline",
  });
  auth.setCurrentSessionSnapshot(snapshot);
}

export function figures(durations) {
  const sorted = [...durations].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  return { runs: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], mean: sorted.reduce((sum, value) => sum + value, 0) / sorted.length };
}

export async function timed(times, body) {
  const durations = [];
  let last;
  for (let index = 0; index < times; index += 1) {
    const started = performance.now();
    last = await body(index);
    durations.push(performance.now() - started);
  }
  return { durations, last };
}

// A busy day of the cash pages, written in large transactions so seeding stays out of the way.
// The catalogue is only stored when the page draws screens that look products up.
export async function seedBusyCashDay({ tenantId, scale, storeProducts = false, employeeIds }) {
  const db = await import("/js/core/db.js");
  const products = generateProducts({ tenantId, count: 5000 });
  const day = generateBusyCashDay({ tenantId, products, scale, ...(employeeIds ? { employeeIds } : {}) });
  const putAll = async (store, rows) => {
    for (let start = 0; start < rows.length; start += 5000) {
      await db.runLocalWriteTransaction([store], (tx) => {
        const objectStore = tx.objectStore(store);
        for (const row of rows.slice(start, start + 5000)) objectStore.put(row);
      });
    }
  };
  if (storeProducts) await putAll("products", products);
  await putAll("sales", day.sales);
  await putAll("saleItems", day.saleItems);
  await putAll("cashMovements", day.cashMovements);
  await putAll("fiadoPayments", day.fiadoPayments);
  await putAll("cashClosures", day.cashClosures);
  return { products, day };
}

// The figures are taken on a fresh load of the page, as after a start, not on the seeding one.
export function loadMeasurePhase(params) {
  const next = new URLSearchParams(params);
  next.set("phase", "measure");
  globalThis.location.replace(`${globalThis.location.pathname}?${next}`);
}
