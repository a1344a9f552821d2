// Which product repository a session works on: the cloud catalogue held locally as
// generations, or the authoritative local catalogue of the desktop-offline mode.

import { canSessionUseCloudSync } from "../core/cloud/cloud_sync_policy.js";

export const PRODUCT_REPOSITORY_SHARED_GENERATIONAL = "shared_generational";
export const PRODUCT_REPOSITORY_DESKTOP_LOCAL = "desktop_local";

export function resolveProductRepositoryKind(session) {
  return canSessionUseCloudSync(session)
    ? PRODUCT_REPOSITORY_SHARED_GENERATIONAL
    : PRODUCT_REPOSITORY_DESKTOP_LOCAL;
}

export function shouldUseSharedProductRepository(session) {
  return resolveProductRepositoryKind(session) === PRODUCT_REPOSITORY_SHARED_GENERATIONAL;
}
