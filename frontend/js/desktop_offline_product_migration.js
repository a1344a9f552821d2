// Two one-time clean-ups of a desktop-offline business's product catalogue, run at the panel's
// desktop-offline start: the conversion of every product to the local-only form (dropping the
// sync journal rows that only concerned them), then the removal of the English alias fields that
// older builds stored. Each runs once per business; a marker row records it.

export const OFFLINE_PRODUCT_CLEANUP_MIGRATION_ID = "offline_product_cleanup_v1";
export const OFFLINE_PRODUCT_ALIAS_CLEANUP_MIGRATION_ID = "offline_product_alias_cleanup_v1";

const NOT_YET = "no implementado";

export function buildCleanupMarkerId(businessId) {
  return `${OFFLINE_PRODUCT_CLEANUP_MIGRATION_ID}::${String(businessId ?? "").trim()}`;
}

export function buildAliasCleanupMarkerId(businessId) {
  return `${OFFLINE_PRODUCT_ALIAS_CLEANUP_MIGRATION_ID}::${String(businessId ?? "").trim()}`;
}

export async function runDesktopOfflineProductCleanupV1({ sessionLike } = {}) {
  throw new Error(NOT_YET);
}

export async function runDesktopOfflineProductAliasCleanupV1({ sessionLike } = {}) {
  throw new Error(NOT_YET);
}
