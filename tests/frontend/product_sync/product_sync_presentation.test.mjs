// The rules that turn a synchronisation's technical answer and its post-flight facts into what
// the user is told: final status, whether "Actualizado!" may be shown, the message and its tone,
// the button controller's states and announcements, and the telemetry events and delivery.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers/dom.mjs";
import {
  PRODUCT_SYNC_UI_FLAG_KEYS,
  ProductSyncPresentationController,
  buildProductSyncUiResult,
  createProductSyncAttemptId,
  createProductSyncTaskManifest,
  describeProductSyncResult,
  formatArgentinaDate,
  resolveProductSyncUiFeatureFlags,
} from "../../../frontend/js/product_sync/product_sync_presentation.js";
import {
  createProductSyncTelemetryEvent,
  deliverProductSyncTelemetry,
  sanitizeProductSyncTelemetryFields,
} from "../../../frontend/js/product_sync/product_sync_telemetry.js";

let page;
before(() => {
  page = installDom({ url: "http://127.0.0.1/panel.html" });
});
after(() => page.uninstall());

const CLEAN_POSTFLIGHT = Object.freeze({
  pendingProductOperations: 0,
  pendingDeletes: 0,
  pendingStockSales: 0,
  pendingFiadoOperations: 0,
  pendingCustomSales: 0,
  terminalCustomFailures: 0,
  productConflicts: 0,
  operationsCreatedAfterUploadBatch: 0,
  repositoryMode: "generations",
  activeGenerationIdVerified: true,
  checkpointVerified: true,
  coverageConfirmed: true,
  localCommitConfirmed: true,
  fullPromoted: true,
  ownerLostBeforeCommit: false,
  recoveryRequired: false,
  sameTenantAndSession: true,
  runDurableStatus: "completed",
});

const CLEAN_CATEGORIES = Object.freeze({
  upload_batch_operations: { status: "completed" },
  product_catalog_reconciliation: { status: "completed", changedCount: 3 },
  pending_custom_sales: { status: "no_changes" },
  employee_refresh: { status: "not_requested" },
  effective_stock_view_refresh: { status: "completed" },
  sync_status_postflight: { status: "completed" },
  metrics_background_refresh: { status: "no_changes" },
  telemetry_delivery: { status: "no_changes" },
  old_run_cleanup: { status: "not_requested" },
});

function build({ technical = {}, postflight = {}, categories = {} } = {}) {
  return buildProductSyncUiResult({
    attemptId: "ui:1",
    tenantId: "t1",
    entryPoint: "products_panel_button",
    technicalResult: { ok: true, operationId: "sync-1", selectedMode: "incremental", executedMode: "incremental", uploadBatchRevision: 4, ...technical },
    postflight: { ...CLEAN_POSTFLIGHT, ...postflight },
    categoryResults: { ...CLEAN_CATEGORIES, ...categories },
    durationMs: 1234.7,
  });
}

test("final status, toast eligibility and message key for each kind of outcome", () => {
  const cases = [
    { name: "clean", input: {}, status: "completed_clean", toast: true, key: "sync_updated", blockers: [] },
    {
      name: "lease held by another page",
      input: { technical: { ok: false, blocked: true, reason: "product_sync_lease_held" } },
      status: "already_running",
      key: "sync_already_running",
    },
    {
      name: "web lock refused",
      input: { technical: { ok: false, blocked: true, reason: "navigator_lock_unavailable" } },
      status: "blocked",
      key: "sync_blocked",
    },
    { name: "failure", input: { technical: { ok: false, reason: "network" } }, status: "failed", key: "sync_failed" },
    {
      name: "one pending custom sale",
      input: { postflight: { pendingCustomSales: 1 } },
      status: "conflict-free-pending",
    },
    {
      name: "a critical task left pending comes before the pending count",
      input: { postflight: { pendingCustomSales: 1 }, categories: { pending_custom_sales: { status: "pending", pendingCount: 1 } } },
      status: "partial",
      blockerIncludes: "critical_task_pending:pending_custom_sales",
    },
    { name: "conflicts in the post-flight", input: { postflight: { productConflicts: 2 } }, status: "conflict", key: "sync_conflict" },
    {
      name: "sameTenantAndSession missing",
      input: { postflight: { sameTenantAndSession: undefined } },
      status: "partial",
      blockerIncludes: "context_changed",
    },
    {
      name: "answer disagrees about the toast",
      input: { technical: { canShowUpdatedToast: false } },
      status: "partial",
      blockerIncludes: "reported_toast_disagrees",
      invariant: "result_presentation_invariant_failed",
    },
    {
      name: "unknown category status",
      input: { categories: { effective_stock_view_refresh: { status: "done" } } },
      status: "partial",
      blockerIncludes: "critical_task_incomplete:effective_stock_view_refresh",
    },
    {
      name: "full not promoted",
      input: { technical: { executedMode: "full" }, postflight: { fullPromoted: false } },
      status: "partial",
      blockerIncludes: "full_not_promoted",
    },
    {
      name: "post-flight read failed",
      input: { postflight: { ...Object.fromEntries(Object.keys(CLEAN_POSTFLIGHT).map((k) => [k, undefined])), recoveryRequired: true }, categories: { sync_status_postflight: { status: "failed" } } },
      status: "partial",
      blockerIncludes: "critical_task_incomplete:sync_status_postflight",
    },
  ];
  for (const entry of cases) {
    const result = build(entry.input);
    if (entry.status === "conflict-free-pending") {
      assert.equal(result.status, "completed_with_pending", entry.name);
      assert.equal(result.messageKey, "sync_pending_remaining", entry.name);
      assert.equal(
        describeProductSyncResult(result).message,
        "La sincronizacion termino, pero quedaron 1 cambios pendientes.",
        entry.name,
      );
      assert.equal(result.canShowUpdatedToast, false, entry.name);
      continue;
    }
    assert.equal(result.status, entry.status, entry.name);
    assert.equal(result.canShowUpdatedToast, entry.toast === true, entry.name);
    if (entry.key) assert.equal(result.messageKey, entry.key, entry.name);
    if (entry.blockers) assert.deepEqual(result.confirmationBlockers, entry.blockers, entry.name);
    if (entry.blockerIncludes) assert.ok(result.confirmationBlockers.includes(entry.blockerIncludes), `${entry.name}: ${result.confirmationBlockers}`);
    if (entry.invariant) assert.equal(result.presentationInvariantError, entry.invariant, entry.name);
  }
});

test("the screen result's fields: category normalisation, modes, counts and the manifest", () => {
  const result = build({
    technical: { selectedMode: undefined, executedMode: undefined, mode: "FULL_SNAPSHOT", fallbackReason: "checkpoint_missing" },
    categories: { upload_batch_operations: { status: "completed", pendingCount: -3, conflictCount: 2.9, errorCode: "  x  ", retryable: "yes" } },
  });
  assert.equal(result.resultSchemaVersion, 2);
  assert.equal(result.correlationId, "ui:1");
  assert.equal(result.operationId, "sync-1");
  assert.equal(result.selectedMode, "full");
  assert.equal(result.executedMode, "full");
  assert.equal(result.fallbackFromMode, "incremental");
  assert.equal(result.durationMs, 1234);
  const upload = result.categoryResults.upload_batch_operations;
  assert.deepEqual(
    { pending: upload.pendingCount, conflicts: upload.conflictCount, errorCode: upload.errorCode, retryable: upload.retryable },
    { pending: 0, conflicts: 2, errorCode: "x", retryable: false },
  );
  assert.equal(result.status, "conflict");
  // A task the manifest does not request is "not_requested" whatever was given.
  assert.equal(build({ categories: { old_run_cleanup: { status: "completed" } } }).categoryResults.old_run_cleanup.status, "not_requested");
  const manifest = createProductSyncTaskManifest({ includeEmployeeRefresh: true, includeCustomSales: false });
  assert.deepEqual(manifest.categories.employee_refresh, { requested: true, critical: true });
  assert.deepEqual(manifest.categories.pending_custom_sales, { requested: false, critical: false });
  assert.ok(Object.isFrozen(manifest));
});

test("feature flags: defaults follow the modern client, a stored false wins, the UI switch forces its four", () => {
  const store = new Map();
  const storage = { getItem: (key) => (store.has(key) ? store.get(key) : null) };
  assert.equal(Object.values(resolveProductSyncUiFeatureFlags({ modernEnabled: true, storage })).every(Boolean), true);
  assert.equal(Object.values(resolveProductSyncUiFeatureFlags({ modernEnabled: false, storage })).some(Boolean), false);
  store.set(PRODUCT_SYNC_UI_FLAG_KEYS.uiEnabled, "false");
  store.set(PRODUCT_SYNC_UI_FLAG_KEYS.clientTelemetryEnabled, "maybe");
  const flags = resolveProductSyncUiFeatureFlags({ modernEnabled: true, storage });
  assert.deepEqual(
    { ...flags },
    {
      uiEnabled: false,
      cleanToastEnabled: false,
      detailedSummaryEnabled: false,
      crossContextEnabled: false,
      accessibleForceFullEnabled: false,
      clientTelemetryEnabled: true,
    },
  );
  const broken = { getItem: () => { throw new Error("denied"); } };
  assert.equal(resolveProductSyncUiFeatureFlags({ modernEnabled: true, storage: broken }).uiEnabled, true);
});

test("attempt ids and dates", () => {
  assert.match(createProductSyncAttemptId("ui sync!"), /^ui-sync-:[0-9a-f-]{36}$/);
  assert.match(createProductSyncAttemptId("a-very-long-prefix-that-goes-on-and-on"), /^a-very-long-prefix-that-:/);
  assert.equal(formatArgentinaDate("not a date"), "-");
  assert.equal(formatArgentinaDate(null), "-");
  assert.match(formatArgentinaDate("2026-03-01T15:04:05Z"), /^1\/3\/(20)?26,? 12:04:05/);
});

function controllerFixture() {
  const doc = page.document;
  doc.body.innerHTML = `
    <button id="btn"><span id="label">Sincronizar</span></button>
    <div id="toast" class="sync-status-toast hidden"></div>
    <div id="polite"></div><div id="assertive"></div>
    <button id="other"></button>`;
  let now = 10000;
  const controller = new ProductSyncPresentationController({
    button: doc.getElementById("btn"),
    label: doc.getElementById("label"),
    toast: doc.getElementById("toast"),
    politeRegion: doc.getElementById("polite"),
    assertiveRegion: doc.getElementById("assertive"),
    relatedControls: [doc.getElementById("btn"), doc.getElementById("other"), null],
    now: () => now,
  });
  return { doc, controller, advance: (ms) => (now += ms), el: (id) => doc.getElementById(id) };
}

test("controller: preparing, owner phases, throttled announcements, results and finish", () => {
  const { controller, advance, el } = controllerFixture();
  controller.beginPreparing();
  assert.equal(el("label").textContent, "Preparando...");
  assert.equal(el("btn").getAttribute("aria-busy"), "true");
  assert.equal(el("btn").dataset.syncPresentationState, "preparing_lease");
  assert.equal(el("other").disabled, true);
  assert.equal(el("polite").textContent, "Preparando sincronizacion.");

  // Events of a page that does not own the run are ignored.
  controller.updateTechnicalStatus({ owner: false, phase: "snapshot" });
  assert.equal(el("label").textContent, "Preparando...");

  advance(2000);
  controller.updateTechnicalStatus({ owner: true, phase: "uploading" });
  assert.equal(el("label").textContent, "Subiendo cambios pendientes...");
  assert.equal(el("btn").dataset.syncPresentationState, "uploading");
  assert.equal(el("btn").classList.contains("is-owner-syncing"), true);
  assert.equal(el("polite").textContent, "Sincronizacion iniciada.");
  // Within 1200 ms: the label changes, the announcement does not.
  advance(300);
  controller.updateTechnicalStatus({ owner: true, phase: "snapshot" });
  assert.equal(el("label").textContent, "Descargando catalogo...");
  assert.equal(el("polite").textContent, "Sincronizacion iniciada.");
  advance(1300);
  controller.updateTechnicalStatus({ owner: true, phase: "mirror" });
  assert.equal(el("polite").textContent, "Actualizando la vista...");
  controller.updateTechnicalStatus({ owner: true, phase: "unknown_phase" });
  assert.equal(el("label").textContent, "Actualizando la vista...");

  controller.showResult({ status: "failed" });
  assert.equal(el("assertive").textContent, "No pudimos conectar o confirmar la sincronizacion. Tus datos locales siguen guardados.");
  assert.equal(el("toast").dataset.tone, "error");
  assert.equal(el("toast").classList.contains("is-error"), true);
  assert.equal(el("toast").classList.contains("hidden"), false);

  controller.finish();
  assert.equal(el("label").textContent, "Sincronizar");
  assert.equal(el("btn").dataset.syncPresentationState, "idle");
  assert.equal(el("btn").getAttribute("aria-busy"), "false");
  assert.equal(el("other").disabled, false);
});

test("controller: toasts hide by time unless they stay; observer waiting and cross-page messages", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { controller, el } = controllerFixture();
  controller.showResult({ status: "completed_clean" });
  assert.equal(el("toast").textContent, "Actualizado!");
  assert.equal(el("toast").classList.contains("is-success"), true);
  t.mock.timers.tick(2999);
  assert.equal(el("toast").classList.contains("hidden"), false);
  t.mock.timers.tick(1);
  assert.equal(el("toast").classList.contains("hidden"), true);

  controller.showResult({ status: "partial" });
  t.mock.timers.tick(60000);
  assert.equal(el("toast").classList.contains("hidden"), false, "a warning stays");
  assert.equal(el("toast").classList.contains("is-success"), false);

  controller.showObserverWaiting();
  assert.equal(el("label").textContent, "Sincronizando en otra pestaña");
  assert.equal(el("btn").getAttribute("aria-busy"), "false");
  assert.equal(el("other").disabled, true);
  assert.equal(el("toast").textContent, "La sincronizacion ya esta en curso en otra pestaña.");
  t.mock.timers.tick(5000);
  assert.equal(el("toast").classList.contains("hidden"), true);

  controller.showCrossContextComplete();
  assert.equal(el("polite").textContent, "El catalogo fue actualizado en otra pestaña.");
  controller.showNeutralCompletion();
  assert.equal(el("toast").textContent, "Sincronizacion finalizada. Revisa el estado.");
  controller.showCancelled();
  assert.equal(el("toast").textContent, "Sincronizacion completa cancelada.");
  assert.equal(el("polite").textContent, "Sincronizacion completa cancelada.");
});

test("telemetry events: allow-list, identifiers, sequence and stable ids", () => {
  const event = createProductSyncTelemetryEvent({
    attemptId: "ui:abc",
    operationId: "sync op/1",
    eventName: "product_sync_ui_operation_completed",
    eventSequence: 7.8,
    fields: {
      entryPoint: "  floating_button  ",
      fallbackReason: "   ",
      durationMs: 5e12,
      conflicts: Number.NaN,
      remoteProductCount: null,
      success: "true",
      leaseLost: true,
      tenantId: "t1",
      email: "owner@kiosco.com",
    },
    occurredAtClient: "garbage",
  });
  assert.equal(event.operationId, "sync-op-1");
  assert.equal(event.eventId, "sync-op-1:product_sync_ui_operation_completed:7");
  assert.equal(event.entryPoint, "floating_button");
  assert.equal("fallbackReason" in event, false);
  assert.equal(event.durationMs, 1000000000);
  assert.equal("conflicts" in event, false);
  assert.equal(event.remoteProductCount, null);
  assert.equal(event.success, false);
  assert.equal(event.leaseLost, true);
  assert.equal("tenantId" in event, false);
  assert.equal("email" in event, false);
  assert.ok(!Number.isNaN(Date.parse(event.occurredAtClient)));
  assert.equal(
    createProductSyncTelemetryEvent({ attemptId: "ui:abc", eventName: "product_sync_ui_attempt_requested", eventSequence: "x" }).eventId,
    "ui:abc:product_sync_ui_attempt_requested:1",
  );
  assert.throws(() => createProductSyncTelemetryEvent({ attemptId: "a", eventName: "other" }), /PRODUCT_SYNC_TELEMETRY_EVENT_UNSUPPORTED/);
  assert.throws(
    () => createProductSyncTelemetryEvent({ attemptId: " ", eventName: "product_sync_ui_attempt_requested" }),
    /PRODUCT_SYNC_TELEMETRY_CORRELATION_REQUIRED/,
  );
  assert.equal(sanitizeProductSyncTelemetryFields({ clientVersion: "x".repeat(200) }).clientVersion.length, 96);
});

test("telemetry delivery: batches of 20, size limit, reporter answers and failures", async () => {
  const make = (i) => createProductSyncTelemetryEvent({ attemptId: `a${i}`, eventName: "product_sync_ui_attempt_requested" });
  const events = Array.from({ length: 25 }, (_, i) => make(i));
  const batches = [];
  const report = await deliverProductSyncTelemetry({
    events,
    callReporter: async (batch) => {
      batches.push(batch);
      return { data: { success: true, acceptedEventIds: batch.events.map((e) => e.eventId), rejectedEventIds: "no" } };
    },
  });
  assert.equal(batches.length, 1);
  assert.equal(batches[0].clientTelemetrySchemaVersion, 1);
  assert.equal(batches[0].events.length, 20);
  assert.equal(report.delivered, true);
  assert.equal(report.acceptedEventIds.length, 20);
  assert.deepEqual(report.rejectedEventIds, []);

  let called = false;
  assert.deepEqual(await deliverProductSyncTelemetry({ events: [], callReporter: () => (called = true) }), {
    delivered: true,
    acceptedEventIds: [],
    rejectedEventIds: [],
    retryable: false,
    errorCode: null,
  });
  assert.equal(called, false);

  const cases = [
    { reporter: undefined, code: "telemetry_callable_unavailable", retryable: true },
    { reporter: async () => ({ data: { success: false } }), code: "telemetry_delivery_rejected", retryable: true },
    { reporter: async () => { throw new Error("offline"); }, code: "telemetry_transport_failed", retryable: true },
    {
      reporter: async () => ({ success: true }),
      events: [createProductSyncTelemetryEvent({ attemptId: "a", eventName: "product_sync_ui_attempt_requested", fields: { clientVersion: "v" } })],
      config: { maxPayloadBytes: 100 },
      code: "telemetry_payload_too_large",
      retryable: false,
    },
  ];
  for (const entry of cases) {
    const answer = await deliverProductSyncTelemetry({ events: entry.events ?? events.slice(0, 2), callReporter: entry.reporter, config: entry.config });
    assert.equal(answer.delivered, false, entry.code);
    assert.equal(answer.errorCode, entry.code);
    assert.equal(answer.retryable, entry.retryable, entry.code);
  }
});
