// The cash register's short caches of this page. They sit below the cash screen so that what
// changes the open cash from elsewhere (a sale charged, a credit payment collected) drops them
// at the moment it lands, without the selling and credit modules loading the cash screen.

import { text } from "../core/values.js";

export const caches = {
  closuresSync: new Map(),
  openSales: new Map(),
  openMovements: new Map(),
  shiftDetail: new Map(),
};

export function cacheGet(cache, key, lifetimeMs) {
  const entry = cache.get(key);
  if (!entry || Date.now() - entry.filledAt >= lifetimeMs) {
    return null;
  }
  return entry;
}

export function cacheSet(cache, key, value) {
  cache.set(key, { filledAt: Date.now(), value });
}

export function invalidateCashRuntimeCache({ tenantId = "" } = {}) {
  const tenant = text(tenantId);
  for (const cache of Object.values(caches)) {
    if (!tenant) {
      cache.clear();
      continue;
    }
    for (const key of [...cache.keys()]) {
      if (key.startsWith(`${tenant}::`)) {
        cache.delete(key);
      }
    }
  }
}
