// The catalogue clean-ups' benchmark page (headless Chromium and the shell's web view): a
// desktop-offline business with `count` products and the clean-ups' markers missing, as a first
// start finds them. Each round, in turn: the two clean-ups over products already in their stored
// form beside the engine's own getAll of the same products; and over products of an older build
// beside the engine's raw rewrite of them (one transaction: getAll and a put of each, slimmed).
// For the starts of the real program (first_start_bench.mjs), on the profile a set-up left:
//   ?phase=seed&form=local_only|legacy   `count` products of the profile's business written and
//                                        the clean-ups' markers taken away, as before a first start
//   ?phase=read                          the engine's own getAll of the products (a fresh start of
//                                        the program on the same profile), timed
//   ?phase=rewrite                       the engine's raw rewrite of them to their stored form

import { generateProducts } from "../support/seed.mjs";
import { figures, report } from "../support/bench_page.mjs";

const TENANT = "bench-biz";
const params = new URLSearchParams(globalThis.location.search);
const count = Number(params.get("products") || 50000);
const rounds = Number(params.get("rounds") || 3);
const SESSION = { authMode: "desktop_offline", localOnly: true, userId: "bench-owner", role: "empleador", tenantId: TENANT, kioscoId: TENANT, businessId: TENANT };
const MARKERS = ["offline_product_cleanup_v1::", "offline_product_alias_cleanup_v1::"].map((prefix) => `${prefix}${TENANT}`);

const now = () => performance.now();
function completed(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onabort = () => reject(tx.error ?? new Error("aborted"));
  });
}
const settle = (request) =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

async function putAll(connection, rows) {
  for (let start = 0; start < rows.length; start += 5000) {
    const tx = connection.transaction(["products"], "readwrite");
    const store = tx.objectStore("products");
    for (const row of rows.slice(start, start + 5000)) store.put(row);
    await completed(tx);
  }
}

async function dropMarkers(connection) {
  const tx = connection.transaction(["offlineSettings"], "readwrite");
  for (const id of MARKERS) tx.objectStore("offlineSettings").delete(id);
  await completed(tx);
}

async function cleanups(migrations) {
  const started = now();
  const conversion = await migrations.runDesktopOfflineProductCleanupV1({ sessionLike: SESSION });
  const slimming = await migrations.runDesktopOfflineProductAliasCleanupV1({ sessionLike: SESSION });
  if (!conversion.applied || !slimming.applied) throw new Error("a clean-up did not run");
  return { ms: now() - started, written: conversion.convertedCount + slimming.slimmedCount };
}

async function main() {
  const db = await import("/js/core/storage/db.js");
  const policy = await import("/js/catalog/desktop_offline_product_policy.js");
  const migrations = await import("/js/catalog/desktop_offline_product_migration.js");
  const connection = await db.openDatabase();
  const identity = connection.transaction(["offlineBusiness", "offlineSession", "offlineUsers"], "readwrite");
  identity.objectStore("offlineBusiness").put({ id: "active", businessId: TENANT, businessName: "Kiosco de Prueba" });
  identity.objectStore("offlineSession").put({ id: "active", businessId: TENANT, userId: SESSION.userId, authMode: "desktop_offline" });
  identity.objectStore("offlineUsers").put({ id: SESSION.userId, businessId: TENANT, status: "active", role: "owner" });
  await completed(identity);
  const clean = generateProducts({ tenantId: TENANT, count });
  const legacy = generateProducts({ tenantId: TENANT, count, form: "legacy" });
  const rows = { cleanMs: [], engineReadMs: [], upgradeMs: [], engineRewriteMs: [], written: {} };
  for (let round = 0; round < rounds; round += 1) {
    await putAll(connection, clean);
    await dropMarkers(connection);
    let started = now();
    const tx = connection.transaction(["products"], "readonly");
    await settle(tx.objectStore("products").getAll());
    rows.engineReadMs.push(now() - started);
    const first = await cleanups(migrations);
    rows.cleanMs.push(first.ms);
    rows.written.clean = first.written;

    await putAll(connection, legacy);
    started = now();
    const rewrite = connection.transaction(["products"], "readwrite");
    const store = rewrite.objectStore("products");
    for (const product of await settle(store.getAll())) store.put(policy.normalizeDesktopOfflineProductForPersistence(product));
    await completed(rewrite);
    rows.engineRewriteMs.push(now() - started);
    await putAll(connection, legacy);
    await dropMarkers(connection);
    const upgrade = await cleanups(migrations);
    rows.upgradeMs.push(upgrade.ms);
    rows.written.legacy = upgrade.written;
  }
  await report("measured", {
    count,
    written: rows.written,
    clean: figures(rows.cleanMs),
    engineRead: figures(rows.engineReadMs),
    upgrade: figures(rows.upgradeMs),
    engineRewrite: figures(rows.engineRewriteMs),
  });
  await report("done", {});
}

async function seedForStart() {
  const db = await import("/js/core/storage/db.js");
  const connection = await db.openDatabase();
  const business = await settle(connection.transaction(["offlineBusiness"], "readonly").objectStore("offlineBusiness").get("active"));
  const tenantId = business?.businessId;
  if (!tenantId) throw new Error("no desktop-offline business in this profile");
  const started = now();
  await putAll(connection, generateProducts({ tenantId, count, form: params.get("form") || "local_only" }));
  const tx = connection.transaction(["offlineSettings"], "readwrite");
  for (const prefix of ["offline_product_cleanup_v1::", "offline_product_alias_cleanup_v1::"]) tx.objectStore("offlineSettings").delete(`${prefix}${tenantId}`);
  await completed(tx);
  await report("seeded", { ms: now() - started, count });
  await report("done", {});
}

async function engineRead() {
  const db = await import("/js/core/storage/db.js");
  const connection = await db.openDatabase();
  const started = now();
  const rows = await settle(connection.transaction(["products"], "readonly").objectStore("products").getAll());
  await report("read", { ms: now() - started, rows: rows.length });
  await report("done", {});
}

// The engine's raw rewrite of the products to their stored form, in one transaction.
async function engineRewrite() {
  const db = await import("/js/core/storage/db.js");
  const policy = await import("/js/catalog/desktop_offline_product_policy.js");
  const connection = await db.openDatabase();
  const started = now();
  const tx = connection.transaction(["products"], "readwrite");
  const store = tx.objectStore("products");
  const rows = await settle(store.getAll());
  for (const product of rows) store.put(policy.normalizeDesktopOfflineProductForPersistence(product));
  await completed(tx);
  await report("read", { ms: now() - started, rows: rows.length });
  await report("done", {});
}

const phase = params.get("phase") || "measure";
({ seed: seedForStart, read: engineRead, rewrite: engineRewrite }[phase] ?? main)().catch((error) => report("failure", { message: String(error?.message ?? error) }));
