// The panel's product synchronisation triggers and their one coordinator: the floating sync
// button (a click, or a 5 second hold for a full synchronisation), the full-sync buttons, the
// stock screen's button, the offline banner and the sync centre all go through
// runProductSyncFromUi, which runs the attempt, the other tasks of a run, the post-flight
// reading, stores and shows the screen result, tells the other open pages of the business over
// a broadcast channel and sends the run's telemetry. Pages that do not run the attempt follow it
// through that channel and by polling the stored result.

import { CLIENT_BUILD_INFO } from "../core/build-info.js";
import { getCloudCallable } from "../core/cloud/cloud_functions.js";
import { loadedCloudSdk } from "../core/cloud/cloud_sdk.js";
import { getUnsyncedSalesByKiosco, listPendingCustomSales } from "../core/storage/db.js";
import { dom } from "../core/page/dom.js";
import { canCurrentSessionUseCloudSync, isCurrentUserOwner } from "../panel/panel_access.js";
import { refreshEmployeesPanel } from "../staff/panel_employees.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { getLocalOnlySyncUnavailableMessage } from "../panel/panel_startup.js";
import {
  persistProductSyncUiResult,
  readLatestProductSyncUiSummary,
  readProductSyncUiPostflight,
  updateProductSyncTelemetryDelivery,
} from "../catalog/product_catalog_repository.js";
import {
  PRODUCT_SYNC_UI_CONFIG,
  ProductSyncPresentationController,
  buildProductSyncUiResult,
  createProductSyncAttemptId,
  createProductSyncTaskManifest,
  formatArgentinaDate,
  resolveProductSyncUiFeatureFlags,
} from "./product_sync_presentation.js";
import { createProductSyncTelemetryEvent, deliverProductSyncTelemetry } from "./product_sync_telemetry.js";
import { setOfflineSyncBannerState, hideOfflineSyncBanner } from "../sales/sale_screen.js";
import { clearProductFeedback, setProductFeedbackError } from "../panel/ui.js";
import { text } from "../core/values.js";

export const PRODUCT_SYNC_UI_CHANNEL_NAME = "kestrova-product-sync-ui-v1";
export const FLOATING_SYNC_HOLD_MS = 5000;
export const PRODUCT_SYNC_OBSERVER_POLL_MS = 2000;
export const PRODUCT_SYNC_OBSERVER_MAX_READS = 30;
export const SYNC_CENTER_LAST_SUCCESS_KEY = "tivaran_sync_center_last_success";

const HOLD_CONFIRM_MESSAGE =
  "Mantuviste 5 segundos el boton de sincronizacion. Deseas forzar sincronizacion completa (subir pendientes y descargar todo desde cloud)?";
const FORCE_FULL_CONFIRM_MESSAGE =
  "La sincronizacion completa sube pendientes y vuelve a descargar todo el catalogo. Deseas continuar?";
const COORDINATOR_FAILED_BANNER = "No pudimos confirmar la sincronizacion. Click para reintentar.";
const CUSTOM_PENDING_STATES = new Set(["pending_retry", "pending_custom_sync"]);
const CUSTOM_TERMINAL_STATES = new Set(["failed_permanently", "manual_recovery_required"]);
const FINAL_MESSAGE_TYPES = new Set(["sync_completed", "sync_partial", "sync_failed", "sync_blocked", "sync_released"]);
const DIAGNOSTIC_COUNT_FIELDS = [
  "pendingProductOperations",
  "pendingDeletes",
  "pendingStockSales",
  "pendingFiadoOperations",
  "pendingCustomSales",
  "terminalCustomFailures",
  "productConflicts",
  "operationsCreatedAfterUploadBatch",
];

// Page state of one panel page.
const state = {
  productSyncUiAttempt: null,
  offlineSyncInProgress: false,
  productSyncPresentationController: null,
  productSyncUiFeatureFlags: resolveProductSyncUiFeatureFlags({ modernEnabled: false }),
  productSyncUiTelemetrySequence: 0,
  productSyncUiChannel: null,
  productSyncUiBroadcastSequence: 0,
  productSyncUiObservedOperationId: "",
  productSyncUiLastObservedSequence: 0,
  productSyncUiObserverActive: false,
  productSyncUiPollingOperationId: "",
  productSyncUiObserverTimerId: 0,
  floatingSyncHoldTimerId: 0,
  floatingSyncHoldTriggered: false,
  holdResetTimerId: 0,
  capturedPointerId: null,
};

function count(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? Math.trunc(number) : 0;
}

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

function currentUser() {
  return panelState.currentUser ?? null;
}

function currentTenantId() {
  const user = currentUser();
  return text(user?.tenantId) || text(user?.kioscoId);
}

function currentUserId() {
  const user = currentUser();
  return text(user?.uid) || text(user?.userId);
}

function isCloudSession() {
  return Boolean(currentUser()) && canCurrentSessionUseCloudSync();
}

function clientVersion() {
  return text(CLIENT_BUILD_INFO?.clientBuildId) || "unknown";
}

// A cloud session has loaded the SDK at its start, so the signed-in user is read at once.
function cloudUserId() {
  return text(loadedCloudSdk()?.config?.firebaseAuth?.currentUser?.uid);
}

function monotonicNow() {
  const performance = globalThis.performance;
  return typeof performance?.now === "function" ? performance.now() : Date.now();
}

function ask(message) {
  const confirmFn = globalThis.confirm;
  return typeof confirmFn === "function" ? Boolean(confirmFn(message)) : false;
}

// Two animation frames (at most 100 ms) so the "Preparando..." state is painted before the work.
function yieldToPaint() {
  return new Promise((resolve) => {
    const raf = globalThis.requestAnimationFrame;
    if (typeof raf !== "function") {
      setTimeout(resolve, 0);
      return;
    }
    const fallback = setTimeout(resolve, 100);
    raf(() =>
      raf(() => {
        clearTimeout(fallback);
        resolve();
      }),
    );
  });
}

function logged(prefix) {
  return (error) => console.warn(prefix, error?.message ?? error);
}

async function callScreen(name, ...args) {
  try {
    return await panelScreens[name](...args);
  } catch (error) {
    console.warn(`Error en ${name}:`, error?.message ?? error);
    return undefined;
  }
}

// ---------------------------------------------------------------------------------------------
// Broadcast channel.

/** "tenant-" and the 32-bit FNV-1a hash of the tenant id: the id itself never travels. */
export function productSyncTenantScopeHash(tenantId) {
  let hash = 2166136261;
  const value = String(tenantId ?? "");
  for (let index = 0; index < value.length; index += 1) {
    hash ^= value.charCodeAt(index);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `tenant-${hash.toString(16).padStart(8, "0")}`;
}

function postProductSyncMessage({ attemptId, operationId, leaseEpoch, type, phase = null, resultStatus = null, tenantId }) {
  const channel = state.productSyncUiChannel;
  if (!channel) return;
  state.productSyncUiBroadcastSequence += 1;
  try {
    channel.postMessage({
      eventSchemaVersion: 1,
      tenantScopeHash: productSyncTenantScopeHash(tenantId),
      attemptId: text(attemptId),
      operationId: text(operationId),
      leaseEpoch: Number.isFinite(Number(leaseEpoch)) ? Number(leaseEpoch) : 0,
      eventSequence: state.productSyncUiBroadcastSequence,
      type,
      phase: phase ?? null,
      resultStatus: resultStatus ?? null,
    });
  } catch (error) {
    console.warn("No se pudo avisar a otras pestañas:", error?.message ?? error);
  }
}

function openProductSyncChannel() {
  closeProductSyncChannel();
  const flags = state.productSyncUiFeatureFlags;
  if (!flags.uiEnabled || !flags.crossContextEnabled || typeof globalThis.BroadcastChannel !== "function") {
    return;
  }
  try {
    const channel = new globalThis.BroadcastChannel(PRODUCT_SYNC_UI_CHANNEL_NAME);
    channel.onmessage = (event) => {
      handleProductSyncChannelMessage(event?.data).catch(logged("Mensaje de sincronizacion no procesado:"));
    };
    state.productSyncUiChannel = channel;
  } catch (error) {
    console.warn("No se pudo abrir el canal de sincronizacion:", error?.message ?? error);
    state.productSyncUiChannel = null;
  }
}

function closeProductSyncChannel() {
  try {
    state.productSyncUiChannel?.close();
  } catch {
    // Already closed.
  }
  state.productSyncUiChannel = null;
}

async function readLatestSummarySafely(tenantId) {
  if (!tenantId) return null;
  try {
    return await readLatestProductSyncUiSummary(tenantId);
  } catch (error) {
    console.warn("No se pudo leer el ultimo resultado de sincronizacion:", error?.message ?? error);
    return null;
  }
}

async function refreshStockFromLocal() {
  await callScreen("refreshStock", { skipCloudSync: true });
}

export async function handleProductSyncChannelMessage(message) {
  if (!state.productSyncUiChannel || !message || typeof message !== "object") return;
  const tenantId = currentTenantId();
  if (message.eventSchemaVersion !== 1 || !tenantId || message.tenantScopeHash !== productSyncTenantScopeHash(tenantId)) return;
  const running = state.productSyncUiAttempt;
  if (running && text(message.attemptId) === running.attemptId) return;
  const operationId = text(message.operationId);
  const sequence = Number(message.eventSequence) || 0;
  let gap = false;
  if (operationId === state.productSyncUiObservedOperationId) {
    if (sequence <= state.productSyncUiLastObservedSequence) return;
    gap = state.productSyncUiLastObservedSequence > 0 && sequence > state.productSyncUiLastObservedSequence + 1;
  }
  state.productSyncUiObservedOperationId = operationId;
  state.productSyncUiLastObservedSequence = sequence;
  const type = text(message.type);
  if (type === "sync_started" || type === "sync_phase_changed") {
    if (!state.productSyncUiAttempt) {
      if (operationId && state.productSyncUiPollingOperationId !== operationId) {
        startObserverPolling(operationId);
      } else {
        state.productSyncPresentationController?.showObserverWaiting();
      }
    }
    if (gap) {
      await renderLatestProductSyncSummary();
    }
    return;
  }
  if (FINAL_MESSAGE_TYPES.has(type)) {
    const summary = await readLatestSummarySafely(tenantId);
    if (summary && operationId && summary.operationId === operationId) {
      await renderLatestProductSyncSummary();
      await refreshStockFromLocal();
      if (summary.status === "completed_clean" || summary.status === "completed_with_pending") {
        state.productSyncPresentationController?.showCrossContextComplete();
      }
    }
    if (!state.productSyncUiAttempt) {
      stopObserverPolling();
      state.productSyncPresentationController?.finish();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Observer polling.

function stopObserverPolling() {
  if (state.productSyncUiObserverTimerId) {
    clearInterval(state.productSyncUiObserverTimerId);
  }
  state.productSyncUiObserverTimerId = 0;
  state.productSyncUiObserverActive = false;
  state.productSyncUiPollingOperationId = "";
}

function startObserverPolling(operationId) {
  stopObserverPolling();
  const tenantId = currentTenantId();
  const operation = text(operationId);
  if (!tenantId || !operation) return;
  state.productSyncUiObserverActive = true;
  state.productSyncUiPollingOperationId = operation;
  state.productSyncPresentationController?.showObserverWaiting();
  let reads = 0;
  let reading = false;
  const timer = setInterval(async () => {
    if (reading || state.productSyncUiObserverTimerId !== timer) return;
    reading = true;
    reads += 1;
    try {
      const summary = await readLatestSummarySafely(tenantId);
      if (state.productSyncUiObserverTimerId !== timer) return;
      if (summary?.operationId === operation) {
        stopObserverPolling();
        await renderLatestProductSyncSummary();
        await refreshStockFromLocal();
        state.productSyncPresentationController?.showCrossContextComplete();
        state.productSyncPresentationController?.finish();
      } else if (reads >= PRODUCT_SYNC_OBSERVER_MAX_READS) {
        stopObserverPolling();
        state.productSyncPresentationController?.finish();
      }
    } finally {
      reading = false;
    }
  }, PRODUCT_SYNC_OBSERVER_POLL_MS);
  state.productSyncUiObserverTimerId = timer;
}

// ---------------------------------------------------------------------------------------------
// Post-flight and category results.

function failedPostflight() {
  return {
    pendingProductOperations: 0,
    pendingDeletes: 0,
    pendingStockSales: 0,
    pendingFiadoOperations: 0,
    productConflicts: 0,
    operationsCreatedAfterUploadBatch: 0,
    pendingCustomSales: 0,
    terminalCustomFailures: 0,
    recoveryRequired: true,
    repositoryMode: "unknown",
    activeGenerationIdVerified: false,
    checkpointVerified: false,
    coverageConfirmed: false,
    localCommitConfirmed: false,
    fullPromoted: false,
    ownerLostBeforeCommit: false,
    sameTenantAndSession: false,
    runDurableStatus: "",
  };
}

async function readScreenPostflight(attempt, operationId, uploadBatchRevision) {
  const [record, sales, customSales] = await Promise.all([
    readProductSyncUiPostflight(attempt.tenantId, { operationId, uploadBatchRevision }),
    getUnsyncedSalesByKiosco(attempt.tenantId),
    listPendingCustomSales(attempt.tenantId, { includeTerminal: true, limit: 500 }),
  ]);
  let pendingCustom = 0;
  let terminalCustom = 0;
  for (const sale of customSales ?? []) {
    const estado = text(sale?.estado).toLowerCase();
    if (CUSTOM_PENDING_STATES.has(estado)) pendingCustom += 1;
    else if (CUSTOM_TERMINAL_STATES.has(estado)) terminalCustom += 1;
  }
  let fiadoSales = 0;
  let stockSales = 0;
  for (const sale of sales ?? []) {
    const kind = (text(sale?.recordType) || text(sale?.tipoPago)).toLowerCase();
    if (kind === "fiado") fiadoSales += 1;
    else stockSales += 1;
  }
  return {
    ...record,
    pendingStockSales: Math.max(count(record?.pendingStockSales), stockSales),
    pendingFiadoOperations: Math.max(count(record?.pendingFiadoOperations), fiadoSales),
    pendingCustomSales: pendingCustom,
    terminalCustomFailures: terminalCustom,
    sameTenantAndSession: currentTenantId() === attempt.tenantId && (cloudUserId() || currentUserId()) === attempt.userId,
  };
}

function buildCategoryResults({ technical, manifest, customSales, employees, viewRefresh, postflight, postflightFailed }) {
  const uploadSummary = technical?.uploadSummary ?? {};
  const conflictCount =
    count(postflight.productConflicts) || count(technical?.conflicts) || count(uploadSummary.conflicts);
  const pendingCount =
    count(postflight.pendingProductOperations) +
    count(postflight.pendingDeletes) +
    count(postflight.pendingStockSales) +
    count(postflight.pendingFiadoOperations);
  let productStatus;
  if (technical?.ok !== true) productStatus = technical?.blocked === true ? "blocked" : "failed";
  else if (conflictCount > 0) productStatus = "conflict";
  else if (pendingCount > 0) productStatus = "pending";
  else productStatus = "completed";
  const productFailed = productStatus === "failed" || productStatus === "blocked";
  const productCategory = (fallbackCode, extra = {}) => ({
    status: productStatus,
    confirmedCount: count(uploadSummary.confirmed),
    pendingCount,
    conflictCount,
    errorCode: productFailed ? text(technical?.reason) || fallbackCode : null,
    retryable: productStatus !== "completed",
    ...extra,
  });

  let custom;
  if (!customSales.ran) {
    custom = { status: "skipped_explicit" };
  } else {
    const answer = customSales.answer ?? {};
    const failed = customSales.failed || answer.ok === false || count(postflight.terminalCustomFailures) > 0;
    const pending = count(postflight.pendingCustomSales);
    const status = failed ? "failed" : pending > 0 ? "pending" : count(answer.syncedCount) > 0 ? "completed" : "no_changes";
    custom = {
      status,
      confirmedCount: count(answer.syncedCount),
      pendingCount: pending + count(postflight.terminalCustomFailures),
      errorCode: status === "failed" ? "custom_sales_sync_failed" : null,
      retryable: status !== "completed" && status !== "no_changes",
    };
  }

  let employee;
  if (!manifest.categories.employee_refresh.requested) employee = { status: "not_requested" };
  else if (employees.failed) employee = { status: "failed", errorCode: "employee_refresh_failed", retryable: true };
  else if (employees.skipped || !employees.ran) employee = { status: "skipped_explicit" };
  else if (employees.changed) employee = { status: "completed", changedCount: 1 };
  else employee = { status: "no_changes" };

  let view;
  if (!viewRefresh.ran) view = { status: "skipped_explicit" };
  else if (viewRefresh.failed) view = { status: "failed", errorCode: "presentation_refresh_failed", retryable: true };
  else view = { status: "completed" };

  return {
    upload_batch_operations: productCategory("product_upload_failed"),
    product_catalog_reconciliation: productCategory("product_sync_failed", { changedCount: count(technical?.syncedCount) }),
    pending_custom_sales: custom,
    employee_refresh: employee,
    effective_stock_view_refresh: view,
    sync_status_postflight: postflightFailed
      ? { status: "failed", errorCode: "postflight_read_failed", retryable: true }
      : { status: "completed" },
    metrics_background_refresh: { status: "no_changes" },
    telemetry_delivery: { status: "no_changes" },
    old_run_cleanup: { status: "not_requested" },
  };
}

/** The diagnostic of a run that did not end clean, for support (kept in a page global). */
export function buildIncompleteSyncDiagnostic(result, technical) {
  const postflight = result?.postflight && typeof result.postflight === "object" ? result.postflight : {};
  const pending = {};
  for (const field of DIAGNOSTIC_COUNT_FIELDS) {
    if (count(postflight[field]) > 0) pending[field] = count(postflight[field]);
  }
  const categoryFailures = {};
  for (const [name, category] of Object.entries(result?.categoryResults ?? {})) {
    if (!["completed", "no_changes", "not_requested"].includes(category?.status)) {
      categoryFailures[name] = {
        status: category?.status,
        pendingCount: category?.pendingCount ?? 0,
        conflictCount: category?.conflictCount ?? 0,
        errorCode: category?.errorCode ?? null,
      };
    }
  }
  const blockers = (result?.confirmationBlockers ?? []).map(String);
  const [firstPending] = Object.entries(pending);
  const [firstFailure] = Object.entries(categoryFailures);
  const summary = firstPending
    ? `${firstPending[0]}=${firstPending[1]}`
    : firstFailure
      ? `${firstFailure[0]} (${firstFailure[1].status})`
      : blockers[0] || text(technical?.reason) || "motivo desconocido";
  return {
    summary,
    status: text(result?.status) || "unknown",
    blockers,
    pending,
    categoryFailures,
    technical: {
      ok: technical?.ok === true,
      status: text(technical?.status) || null,
      reason: text(technical?.reason) || null,
      requestedMode: text(technical?.requestedMode) || null,
      executedMode: text(technical?.executedMode) || null,
      fallbackReason: text(technical?.fallbackReason) || null,
    },
    postflight: { ...postflight },
    operationId: text(result?.operationId) || null,
    createdAt: new Date().toISOString(),
  };
}

function finalEventName(status) {
  switch (status) {
    case "completed_clean":
      return "product_sync_ui_operation_completed";
    case "completed_with_pending":
    case "partial":
    case "conflict":
      return "product_sync_ui_operation_partial";
    case "blocked":
      return "product_sync_ui_operation_blocked";
    case "already_running":
      return "product_sync_ui_already_running";
    default:
      return "product_sync_ui_operation_failed";
  }
}

function finalMessageType(status) {
  if (status === "completed_clean") return "sync_completed";
  if (status === "blocked") return "sync_blocked";
  if (status === "failed") return "sync_failed";
  return "sync_partial";
}

// ---------------------------------------------------------------------------------------------
// The coordinator.

function showAlreadyRunning() {
  state.productSyncPresentationController?.showResult({ status: "already_running" });
}

export async function runProductSyncFromUi({
  entryPoint,
  requestedMode = "auto",
  longPressTriggered = false,
  longPressConfirmed = false,
  forceFullAccessibleActionUsed = false,
} = {}) {
  if (state.productSyncUiAttempt) {
    showAlreadyRunning();
    return { ok: false, blocked: true, reason: "ui_attempt_already_running" };
  }
  const controller = state.productSyncPresentationController;
  const flags = state.productSyncUiFeatureFlags;
  const mode = requestedMode === "force_full_user" ? "force_full_user" : "auto";
  const attempt = {
    attemptId: createProductSyncAttemptId("ui"),
    tenantId: currentTenantId(),
    userId: "",
    entryPoint: text(entryPoint) || "unknown",
    requestedMode: mode,
  };
  // Marked busy before any await so a second trigger in this page sees the run.
  state.productSyncUiAttempt = attempt;
  state.offlineSyncInProgress = true;
  attempt.userId = cloudUserId() || currentUserId();
  const interaction = {
    longPressTriggered: longPressTriggered === true,
    longPressConfirmed: longPressConfirmed === true,
    forceFullAccessibleActionUsed: forceFullAccessibleActionUsed === true,
  };
  try {
    const startedAtClient = new Date().toISOString();
    const startedAt = monotonicNow();
    const manifest = createProductSyncTaskManifest({
      includeEmployeeRefresh: isCurrentUserOwner(),
      includeCustomSales: true,
      includeViewRefresh: true,
    });
    controller?.beginPreparing();
    setOfflineSyncBannerState("syncing", "Preparando sincronizacion...");
    await yieldToPaint();

    const events = [];
    state.productSyncUiTelemetrySequence = 0;
    const baseFields = {
      clientType: "desktop",
      clientVersion: clientVersion(),
      uiVersion: PRODUCT_SYNC_UI_CONFIG.uiVersion,
      entryPoint: attempt.entryPoint,
      requestedMode: mode,
    };
    const addEvent = (eventName, fields, operationId = null) => {
      state.productSyncUiTelemetrySequence += 1;
      try {
        events.push(
          createProductSyncTelemetryEvent({
            attemptId: attempt.attemptId,
            operationId,
            eventName,
            eventSequence: state.productSyncUiTelemetrySequence,
            fields,
          }),
        );
      } catch (error) {
        console.warn("Evento de telemetria descartado:", error?.message ?? error);
      }
    };
    const online = globalThis.navigator?.onLine;
    addEvent("product_sync_ui_attempt_requested", {
      ...baseFields,
      connectivityHint: typeof online === "boolean" ? String(online) : "unknown",
      ...interaction,
      taskManifestVersion: manifest.version,
    });

    let technical;
    let highestEpoch = 0;
    let ownerEvents = 0;
    let startedEventAdded = false;
    if (!attempt.tenantId || !attempt.userId) {
      technical = { ok: false, blocked: true, reason: "auth_context_missing" };
    } else {
      const onStatus = (event) => {
        controller?.updateTechnicalStatus(event);
        if (event?.owner !== true) return;
        highestEpoch = Math.max(highestEpoch, Number(event.leaseEpoch) || 0);
        ownerEvents += 1;
        postProductSyncMessage({
          attemptId: attempt.attemptId,
          operationId: event.operationId,
          leaseEpoch: highestEpoch,
          type: ownerEvents === 1 ? "sync_started" : "sync_phase_changed",
          phase: text(event.phase) || null,
          tenantId: attempt.tenantId,
        });
        if (!startedEventAdded && text(event.operationId)) {
          startedEventAdded = true;
          addEvent(
            "product_sync_ui_operation_started",
            { ...baseFields, progressShown: true, taskManifestVersion: manifest.version },
            event.operationId,
          );
        }
      };
      technical =
        (await panelScreens.syncProductsFromCloudForCurrentKiosco({ forceFull: mode === "force_full_user", onStatus })) ?? {
          ok: false,
          reason: "product_sync_unavailable",
        };
    }
    const operationId = text(technical.operationId);
    if (operationId && text(technical.selectedMode)) {
      addEvent(
        "product_sync_ui_mode_selected",
        {
          entryPoint: attempt.entryPoint,
          requestedMode: mode,
          selectedMode: technical.selectedMode,
          executedMode: text(technical.executedMode) || technical.selectedMode,
        },
        operationId,
      );
    }

    // The other tasks of the run, only after a synchronisation that went through.
    const customSales = { ran: false, failed: false, answer: null };
    const employees = { ran: false, failed: false, skipped: false, changed: false };
    const viewRefresh = { ran: false, failed: false };
    if (technical.ok === true && technical.blocked !== true) {
      customSales.ran = true;
      try {
        customSales.answer = await panelScreens.syncPendingCustomSales({ force: true });
        customSales.failed = customSales.answer?.ok === false;
      } catch (error) {
        customSales.failed = true;
        console.warn("No se pudieron subir las ventas custom pendientes:", error?.message ?? error);
      }
      if (manifest.categories.employee_refresh.requested) {
        employees.ran = true;
        try {
          const answer = await panelScreens.syncTenantEmployeesFromCloud({ force: true });
          employees.failed = answer?.ok === false;
          employees.skipped = answer?.skipped === true;
          employees.changed = answer?.changed === true;
        } catch (error) {
          employees.failed = true;
          console.warn("No se pudieron actualizar los empleados:", error?.message ?? error);
        }
      } else {
        employees.skipped = true;
      }
      viewRefresh.ran = true;
      try {
        await panelScreens.refreshStock({ skipCloudSync: true });
        await panelScreens.refreshCashPanel();
        if (employees.changed && globalThis.document?.body?.classList.contains("mode-config")) {
          await refreshEmployeesPanel();
        }
      } catch (error) {
        viewRefresh.failed = true;
        console.warn("Los datos se confirmaron, pero fallo el refresh visual:", error?.message ?? error);
      }
    }

    let postflight = failedPostflight();
    let postflightFailed = true;
    if (attempt.tenantId && operationId) {
      try {
        postflight = await readScreenPostflight(attempt, operationId, technical.uploadBatchRevision);
        postflightFailed = false;
      } catch (error) {
        console.warn("No se pudo ejecutar el postflight de sincronizacion:", error?.message ?? error);
      }
    }
    const categoryResults = buildCategoryResults({
      technical,
      manifest,
      customSales,
      employees,
      viewRefresh,
      postflight,
      postflightFailed,
    });
    const finishedAtClient = new Date().toISOString();
    const result = buildProductSyncUiResult({
      attemptId: attempt.attemptId,
      operationId,
      tenantId: attempt.tenantId,
      entryPoint: attempt.entryPoint,
      requestedMode: mode,
      technicalResult: technical,
      categoryResults,
      postflight,
      taskManifest: manifest,
      durationMs: Math.max(0, monotonicNow() - startedAt),
      startedAtClient,
      finishedAtClient,
    });

    if (operationId && attempt.tenantId) {
      await persistProductSyncUiResult(attempt.tenantId, {
        operationId,
        result,
        globalLastSuccessfulSyncAt: result.canShowUpdatedToast ? finishedAtClient : null,
      }).catch(logged("No se pudo guardar el resultado de sincronizacion:"));
    }

    if (result.canShowUpdatedToast) {
      registerSyncCenterLastSuccess(finishedAtClient);
      hideOfflineSyncBanner();
    } else if (result.status === "already_running") {
      hideOfflineSyncBanner();
    } else {
      const diagnostic = buildIncompleteSyncDiagnostic(result, technical);
      globalThis.__KESTROVA_LAST_SYNC_DIAGNOSTIC__ = diagnostic;
      console.warn("[Kestrova Desktop] Sincronizacion no confirmada:", diagnostic);
      setOfflineSyncBannerState("error", `Sincronizacion incompleta: ${diagnostic.summary}. Click para reintentar.`);
    }

    if (result.status === "completed_clean" && !flags.cleanToastEnabled) {
      controller?.showNeutralCompletion();
    } else {
      controller?.showResult(result);
    }

    if (result.status === "already_running") {
      startObserverPolling(text(technical.observer?.operationId));
    }
    await renderLatestProductSyncSummary();
    Promise.resolve(panelScreens.scheduleMetricsBackgroundSync({ force: true })).catch(
      logged("No se pudo programar las metricas:"),
    );

    if (text(technical.reason) !== "product_sync_lease_held") {
      postProductSyncMessage({
        attemptId: attempt.attemptId,
        operationId,
        leaseEpoch: Number(postflight.leaseEpoch) || highestEpoch,
        type: finalMessageType(result.status),
        resultStatus: result.status,
        tenantId: attempt.tenantId,
      });
    }

    const critical = Object.values(result.categoryResults).filter((category) => category.requested && category.critical);
    addEvent(
      finalEventName(result.status),
      {
        clientType: "desktop",
        clientVersion: clientVersion(),
        uiVersion: PRODUCT_SYNC_UI_CONFIG.uiVersion,
        repositoryMode: text(postflight.repositoryMode) || "unknown",
        entryPoint: result.entryPoint,
        requestedMode: result.requestedMode,
        selectedMode: result.selectedMode,
        executedMode: result.executedMode,
        fallbackFromMode: result.fallbackFromMode,
        fallbackReason: result.fallbackReason,
        finalStatus: result.status,
        visualState: result.status,
        messageKey: result.messageKey,
        uploadBatchRevision: result.uploadBatchRevision,
        pendingOperationsRevisionAfter: Number(postflight.pendingOperationsRevision) || 0,
        operationsCreatedAfterUploadBatch: count(postflight.operationsCreatedAfterUploadBatch),
        confirmedUploads: count(technical.uploadSummary?.confirmed),
        pendingUploads: count(postflight.pendingProductOperations) + count(postflight.pendingDeletes),
        conflicts: count(postflight.productConflicts),
        durationMs: result.durationMs,
        success: result.status === "completed_clean",
        canShowUpdatedToast: result.canShowUpdatedToast,
        updatedToastRendered: result.canShowUpdatedToast && flags.cleanToastEnabled,
        resultContractValid: !result.presentationInvariantError,
        postflightCompleted: result.categoryResults.sync_status_postflight.status === "completed",
        taskManifestVersion: manifest.version,
        criticalTasksRequested: critical.length,
        criticalTasksCompleted: critical.filter((c) => c.status === "completed" || c.status === "no_changes").length,
        bestEffortTasksFailed: Object.values(result.categoryResults).filter(
          (c) => c.requested && !c.critical && c.status === "failed",
        ).length,
        ...interaction,
        legacyEndpointUsed: false,
        leaseLost: result.ownerLostBeforeCommit,
      },
      operationId || null,
    );
    sendRunTelemetry({ events, tenantId: attempt.tenantId, operationId, enabled: flags.clientTelemetryEnabled });
    return result;
  } catch (error) {
    console.error("Fallo el coordinador visual de sincronizacion:", error?.message ?? error);
    controller?.showResult({ status: "failed" });
    setOfflineSyncBannerState("error", COORDINATOR_FAILED_BANNER);
    return { ok: false, status: "failed", reason: "product_sync_ui_coordinator_failed" };
  } finally {
    if (!state.productSyncUiObserverActive) {
      controller?.finish();
    }
    state.productSyncUiAttempt = null;
    state.offlineSyncInProgress = false;
    Promise.resolve(panelScreens.refreshGlobalSyncStatusBar()).catch(logged("No se pudo refrescar la barra de sync:"));
    Promise.resolve(panelScreens.refreshSyncCenterPanel()).catch(logged("No se pudo refrescar el centro de sync:"));
  }
}

// Runs after the answer and never delays it.
function sendRunTelemetry({ events, tenantId, operationId, enabled }) {
  const known = Boolean(tenantId && operationId);
  if (!enabled) {
    if (known) {
      updateProductSyncTelemetryDelivery(tenantId, {
        operationId,
        status: "dropped_by_policy",
        eventIds: events.map((event) => event.eventId),
        errorCode: "telemetry_disabled_by_flag",
      }).catch(logged("No se pudo registrar la telemetria:"));
    }
    return;
  }
  deliverProductSyncTelemetry({ events, callReporter: getCloudCallable("reportProductSyncClientTelemetry") })
    .then((report) => {
      if (!known) return undefined;
      return updateProductSyncTelemetryDelivery(tenantId, {
        operationId,
        status: report.delivered ? "delivered" : report.retryable ? "failed_retryable" : "dropped_by_policy",
        eventIds: events.map((event) => event.eventId),
        errorCode: report.errorCode,
      });
    })
    .catch(logged("No se pudo registrar la telemetria:"));
}

// ---------------------------------------------------------------------------------------------
// Last result and last success (the sync centre's card).

const STATUS_LABELS = {
  completed_clean: "Completada y confirmada",
  completed_with_pending: "Completada con pendientes",
  partial: "Incompleta",
  conflict: "Con conflictos",
  failed: "Fallida",
  blocked: "Bloqueada",
  cancelled: "Cancelada",
  already_running: "En curso en otra pestaña",
};

export function registerSyncCenterLastSuccess(time = new Date()) {
  const date = new Date(time);
  const value = Number.isNaN(date.getTime()) ? new Date().toISOString() : date.toISOString();
  try {
    globalThis.localStorage?.setItem(`${SYNC_CENTER_LAST_SUCCESS_KEY}::${currentTenantId() || "unknown"}`, value);
  } catch (error) {
    console.warn("No se pudo guardar la ultima sincronizacion:", error?.message ?? error);
  }
}

function setCardValue(term, value) {
  const node = globalThis.document?.querySelector(`#sync-center-last-result [data-sync-summary="${term}"]`);
  if (node) node.textContent = String(value);
}

/** Fills the last-result card from the newest stored screen result; every value goes in as text. */
export async function renderLatestProductSyncSummary() {
  const card = byId("sync-center-last-result");
  const tenantId = currentTenantId();
  if (!card || !isCurrentUserOwner() || !tenantId) return null;
  const summary = await readLatestSummarySafely(tenantId);
  const statusLine = byId("sync-center-last-result-status");
  if (!summary) {
    if (statusLine) statusLine.textContent = "Todavia no hay una ejecucion moderna registrada.";
    return null;
  }
  const label = STATUS_LABELS[summary.status];
  const postflight = summary.postflight ?? {};
  const pending =
    count(postflight.pendingProductOperations) +
    count(postflight.pendingDeletes) +
    count(postflight.pendingStockSales) +
    count(postflight.pendingFiadoOperations) +
    count(postflight.pendingCustomSales) +
    count(postflight.terminalCustomFailures);
  if (statusLine) statusLine.textContent = label ?? "Estado no confirmado";
  const finished = formatArgentinaDate(summary.finishedAtClient);
  setCardValue("catalog", formatArgentinaDate(postflight.lastSuccessfulProductSyncAt ?? summary.finishedAtClient));
  setCardValue("all", summary.canShowUpdatedToast ? finished : "-");
  setCardValue("attempt", `${finished} - ${label ?? (summary.status || "-")}`);
  setCardValue("mode", summary.executedMode || summary.selectedMode || summary.requestedMode || "-");
  setCardValue("pending", pending);
  setCardValue("conflicts", count(postflight.productConflicts));
  setCardValue("duration", `${(count(summary.durationMs) / 1000).toFixed(1)} s`);
  setCardValue("reference", summary.operationId ? summary.operationId.slice(-12) : "-");
  return summary;
}

// ---------------------------------------------------------------------------------------------
// Start-up and connectivity.

export function getProductSyncUiFlags() {
  return state.productSyncUiFeatureFlags;
}

export function initializeProductSyncPresentation() {
  state.productSyncUiFeatureFlags = resolveProductSyncUiFeatureFlags({
    modernEnabled: panelScreens.isModernProductSyncClient(currentUser()) === true && isCloudSession(),
  });
  state.productSyncPresentationController = new ProductSyncPresentationController({
    button: dom.floatingSyncBtn ?? byId("floating-sync-btn"),
    label: byId("floating-sync-label"),
    toast: byId("sync-status-toast"),
    politeRegion: byId("sync-polite-status"),
    assertiveRegion: byId("sync-assertive-alert"),
    relatedControls: [
      byId("floating-sync-btn"),
      byId("sync-products-btn"),
      byId("sync-center-run-btn"),
      byId("sync-force-full-btn"),
      byId("sync-center-force-full-btn"),
    ],
  });
  openProductSyncChannel();
}

export function initializeOfflineSyncBanner() {
  if (!isCloudSession() || globalThis.navigator?.onLine !== false) {
    hideOfflineSyncBanner();
    return;
  }
  setOfflineSyncBannerState("offline", "Sin conexion. Click para reintentar sync.");
}

function handleOffline() {
  if (isCloudSession()) {
    setOfflineSyncBannerState("offline", "Sin conexion. Click para reintentar sync.");
  } else {
    hideOfflineSyncBanner();
  }
  Promise.resolve(panelScreens.refreshGlobalSyncStatusBar()).catch(logged("No se pudo refrescar la barra de sync:"));
}

async function handleOnline() {
  hideOfflineSyncBanner();
  const status = await Promise.resolve(panelScreens.refreshGlobalSyncStatusBar()).catch(() => null);
  if (isCloudSession() && status?.hasPending === true) {
    setOfflineSyncBannerState(
      "offline",
      "Conexion restablecida. Hay cambios locales pendientes. Click para sincronizar.",
    );
  }
  Promise.resolve(panelScreens.scheduleMetricsBackgroundSync({ force: true })).catch(
    logged("No se pudo programar las metricas:"),
  );
}

// ---------------------------------------------------------------------------------------------
// Triggers.

function startSyncFrom(entryPoint, options = {}) {
  if (!isCloudSession()) {
    setProductFeedbackError(getLocalOnlySyncUnavailableMessage());
    return Promise.resolve(null);
  }
  return runProductSyncFromUi({ entryPoint, ...options });
}

function handleProductsButtonClick() {
  clearProductFeedback();
  return startSyncFrom("products_panel_button");
}

function handleOfflineBannerClick() {
  if (!isCloudSession()) {
    hideOfflineSyncBanner();
    return Promise.resolve(null);
  }
  return runProductSyncFromUi({ entryPoint: "offline_banner_retry" });
}

function handleSyncCenterRunClick() {
  if (!isCloudSession()) {
    hideOfflineSyncBanner();
    return Promise.resolve(null);
  }
  return runProductSyncFromUi({ entryPoint: "sync_center_button" });
}

function handleForceFullClick() {
  if (state.productSyncUiAttempt) return Promise.resolve(null);
  if (!ask(FORCE_FULL_CONFIRM_MESSAGE)) {
    state.productSyncPresentationController?.showCancelled();
    return Promise.resolve(null);
  }
  if (!isCloudSession()) {
    hideOfflineSyncBanner();
    return Promise.resolve(null);
  }
  return runProductSyncFromUi({
    entryPoint: "accessible_force_full_action",
    requestedMode: "force_full_user",
    forceFullAccessibleActionUsed: true,
  });
}

function cancelHoldTimer() {
  if (state.floatingSyncHoldTimerId) clearTimeout(state.floatingSyncHoldTimerId);
  state.floatingSyncHoldTimerId = 0;
}

function handleHoldStart(event) {
  const button = byId("floating-sync-btn");
  if (!isCloudSession() || !button || button.disabled || state.productSyncUiAttempt) return;
  if (event?.type === "pointerdown" && (event.isPrimary === false || (event.button ?? 0) !== 0)) return;
  state.floatingSyncHoldTriggered = false;
  state.capturedPointerId = null;
  if (event?.pointerId !== undefined && typeof button.setPointerCapture === "function") {
    try {
      button.setPointerCapture(event.pointerId);
      state.capturedPointerId = event.pointerId;
    } catch {
      // A capture that fails only loses the pointer leaving the button.
    }
  }
  cancelHoldTimer();
  state.floatingSyncHoldTimerId = setTimeout(() => {
    state.floatingSyncHoldTimerId = 0;
    state.floatingSyncHoldTriggered = true;
    if (!ask(HOLD_CONFIRM_MESSAGE)) {
      state.productSyncPresentationController?.showCancelled();
      return;
    }
    runProductSyncFromUi({
      entryPoint: "floating_button",
      requestedMode: "force_full_user",
      longPressTriggered: true,
      longPressConfirmed: true,
    }).catch(logged("No se pudo sincronizar:"));
  }, FLOATING_SYNC_HOLD_MS);
}

function handleHoldEnd() {
  const button = byId("floating-sync-btn");
  if (state.capturedPointerId !== null) {
    try {
      button?.releasePointerCapture?.(state.capturedPointerId);
    } catch {
      // Released already.
    }
    state.capturedPointerId = null;
  }
  cancelHoldTimer();
  if (state.floatingSyncHoldTriggered) {
    if (state.holdResetTimerId) clearTimeout(state.holdResetTimerId);
    state.holdResetTimerId = setTimeout(() => {
      state.holdResetTimerId = 0;
      state.floatingSyncHoldTriggered = false;
    }, 1500);
  }
}

function handleFloatingClick() {
  if (state.floatingSyncHoldTriggered) {
    state.floatingSyncHoldTriggered = false;
    return Promise.resolve(null);
  }
  return startSyncFrom("floating_button");
}

function wireProductSyncScreens() {
  const floating = byId("floating-sync-btn");
  if (floating) {
    const starts = typeof globalThis.PointerEvent === "function" ? ["pointerdown"] : ["mousedown", "touchstart"];
    const ends =
      typeof globalThis.PointerEvent === "function"
        ? ["pointerup", "pointercancel", "lostpointercapture", "pointerleave"]
        : ["mouseup", "mouseleave", "touchend", "touchcancel"];
    for (const name of starts) floating.addEventListener(name, handleHoldStart);
    for (const name of ends) floating.addEventListener(name, handleHoldEnd);
    floating.addEventListener("click", () => void handleFloatingClick());
  }
  byId("sync-products-btn")?.addEventListener("click", () => void handleProductsButtonClick());
  byId("offline-sync-banner")?.addEventListener("click", () => void handleOfflineBannerClick());
  byId("sync-center-run-btn")?.addEventListener("click", () => void handleSyncCenterRunClick());
  byId("sync-force-full-btn")?.addEventListener("click", () => void handleForceFullClick());
  byId("sync-center-force-full-btn")?.addEventListener("click", () => void handleForceFullClick());
}

/** What the page is doing, for tests and support. */
export function getProductSyncScreenState() {
  return {
    attempt: state.productSyncUiAttempt ? { ...state.productSyncUiAttempt } : null,
    offlineSyncInProgress: state.offlineSyncInProgress,
    channelOpen: Boolean(state.productSyncUiChannel),
    observerActive: state.productSyncUiObserverActive,
    pollingOperationId: state.productSyncUiPollingOperationId,
    observedOperationId: state.productSyncUiObservedOperationId,
    lastObservedSequence: state.productSyncUiLastObservedSequence,
    broadcastSequence: state.productSyncUiBroadcastSequence,
  };
}

// Tests put the page state back.
export function resetProductSyncScreens() {
  stopObserverPolling();
  cancelHoldTimer();
  closeProductSyncChannel();
  Object.assign(state, {
    productSyncUiAttempt: null,
    offlineSyncInProgress: false,
    productSyncPresentationController: null,
    productSyncUiFeatureFlags: resolveProductSyncUiFeatureFlags({ modernEnabled: false }),
    productSyncUiTelemetrySequence: 0,
    productSyncUiObservedOperationId: "",
    productSyncUiLastObservedSequence: 0,
    floatingSyncHoldTriggered: false,
  });
}

registerPanelScreens({
  initializeProductSyncPresentation,
  initializeOfflineSyncBanner,
  getProductSyncUiFlags,
  renderLatestProductSyncSummary,
  handleOnline: () => void handleOnline().catch(logged("Error al volver la conexion:")),
  handleOffline,
  wireScreenEvents: wireProductSyncScreens,
});
