// What a product synchronisation started from a screen tells the user. "Actualizado!" is shown
// only when everything asked for is confirmed durably; every other outcome names the kind of
// incomplete result that remains. No screen code here beyond the controller that drives the
// floating sync button, the toast and the two screen-reader live regions.

import { isRecord, text } from "../core/values.js";
export const PRODUCT_SYNC_UI_RESULT_SCHEMA_VERSION = 2;

export const PRODUCT_SYNC_UI_CONFIG = Object.freeze({
  uiVersion: "i5-v1",
  taskManifestVersion: 1,
  cleanSuccessToastDurationMs: 3000,
  informationalToastDurationMs: 5000,
  progressAnnouncementMinIntervalMs: 1200,
});

export const PRODUCT_SYNC_UI_FLAG_KEYS = Object.freeze({
  uiEnabled: "kestrova.productSyncUiV2Enabled",
  cleanToastEnabled: "kestrova.productSyncCleanToastV2Enabled",
  detailedSummaryEnabled: "kestrova.productSyncDetailedSummaryV2Enabled",
  crossContextEnabled: "kestrova.productSyncCrossContextUiV2Enabled",
  accessibleForceFullEnabled: "kestrova.productSyncAccessibleForceFullActionEnabled",
  clientTelemetryEnabled: "kestrova.productSyncClientTelemetryV2Enabled",
});

const CATEGORY_STATUSES = new Set([
  "not_requested",
  "completed",
  "no_changes",
  "pending",
  "partial",
  "conflict",
  "failed",
  "blocked",
  "skipped_explicit",
]);

const MESSAGE_KEYS = {
  completed_clean: "sync_updated",
  completed_with_pending: "sync_pending_remaining",
  partial: "sync_partial",
  conflict: "sync_conflict",
  failed: "sync_failed",
  blocked: "sync_blocked",
  cancelled: "sync_cancelled",
  already_running: "sync_already_running",
};

const PENDING_COUNT_FIELDS = [
  "pendingProductOperations",
  "pendingDeletes",
  "pendingStockSales",
  "pendingFiadoOperations",
  "pendingCustomSales",
];

// Everything that keeps a run from being "all synchronised".
export const POSTFLIGHT_NONZERO_FIELDS = Object.freeze([
  ...PENDING_COUNT_FIELDS,
  "terminalCustomFailures",
  "productConflicts",
  "operationsCreatedAfterUploadBatch",
]);

const REMAINING_FIELDS = [...PENDING_COUNT_FIELDS, "terminalCustomFailures", "operationsCreatedAfterUploadBatch"];

export const PRODUCT_SYNC_CANCELLED_MESSAGE = "Sincronizacion completa cancelada.";
export const PRODUCT_SYNC_ALREADY_RUNNING_MESSAGE = "La sincronizacion ya esta en curso en otra pestaña.";
export const PRODUCT_SYNC_CROSS_CONTEXT_MESSAGE = "El catalogo fue actualizado en otra pestaña.";
export const PRODUCT_SYNC_NEUTRAL_MESSAGE = "Sincronizacion finalizada. Revisa el estado.";

const PHASES = {
  migration: { label: "Preparando datos locales...", state: "preparing_lease" },
  uploading: { label: "Subiendo cambios pendientes...", state: "uploading" },
  prepared: { label: "Verificando el catalogo...", state: "selecting" },
  incremental: { label: "Actualizando productos...", state: "synchronizing_incremental" },
  incremental_applying: { label: "Actualizando productos...", state: "synchronizing_incremental" },
  full_preparing: { label: "Preparando sincronizacion completa...", state: "preparing_full" },
  snapshot: { label: "Descargando catalogo...", state: "downloading_full" },
  replay: { label: "Aplicando cambios recientes...", state: "replaying_full" },
  classifying: { label: "Confirmando cambios locales...", state: "finalizing" },
  mirror: { label: "Actualizando la vista...", state: "refreshing_view" },
  complete: { label: "Confirmando resultado...", state: "finalizing" },
};

function count(value) {
  const number = Number(value);
  return typeof value !== "boolean" && Number.isFinite(number) && number > 0 ? Math.trunc(number) : 0;
}

function exactlyTrue(value) {
  return value === true;
}

// ---------------------------------------------------------------------------------------------
// Identifiers, flags and the task manifest.

function randomUuid() {
  const crypto = globalThis.crypto;
  return typeof crypto?.randomUUID === "function" ? crypto.randomUUID() : "";
}

export function createProductSyncAttemptId(prefix = "attempt") {
  const cleaned = text(prefix).replace(/[^A-Za-z0-9_-]+/g, "-").slice(0, 24);
  const uuid = randomUuid();
  if (uuid) {
    return `${cleaned}:${uuid}`;
  }
  return `${cleaned}:${Date.now()}:${Math.random().toString(16).slice(2)}`;
}

function readFlag(storage, key) {
  try {
    return storage?.getItem?.(key) ?? null;
  } catch {
    return null;
  }
}

export function resolveProductSyncUiFeatureFlags({ modernEnabled = false, storage = globalThis.localStorage } = {}) {
  const modern = modernEnabled === true;
  const flags = {};
  for (const [name, key] of Object.entries(PRODUCT_SYNC_UI_FLAG_KEYS)) {
    const stored = readFlag(storage, key);
    flags[name] = stored === "false" ? false : modern;
  }
  if (!flags.uiEnabled) {
    flags.cleanToastEnabled = false;
    flags.detailedSummaryEnabled = false;
    flags.crossContextEnabled = false;
    flags.accessibleForceFullEnabled = false;
  }
  return Object.freeze(flags);
}

export function createProductSyncTaskManifest({
  includeEmployeeRefresh = false,
  includeCustomSales = true,
  includeViewRefresh = true,
} = {}) {
  const task = (requested, critical = requested) => Object.freeze({ requested, critical });
  return Object.freeze({
    version: PRODUCT_SYNC_UI_CONFIG.taskManifestVersion,
    categories: Object.freeze({
      upload_batch_operations: task(true),
      product_catalog_reconciliation: task(true),
      pending_custom_sales: task(includeCustomSales === true),
      employee_refresh: task(includeEmployeeRefresh === true),
      effective_stock_view_refresh: task(includeViewRefresh === true),
      sync_status_postflight: task(true),
      metrics_background_refresh: task(true, false),
      telemetry_delivery: task(true, false),
      old_run_cleanup: task(false, false),
    }),
  });
}

function normalizeCategory(entry, manifestTask) {
  const given = isRecord(entry) ? entry : {};
  const requested = manifestTask.requested === true;
  let status = text(given.status);
  if (!requested) {
    status = "not_requested";
  } else if (!CATEGORY_STATUSES.has(status)) {
    status = "failed";
  }
  return {
    requested,
    critical: manifestTask.critical === true,
    status,
    changedCount: count(given.changedCount),
    confirmedCount: count(given.confirmedCount),
    pendingCount: count(given.pendingCount),
    conflictCount: count(given.conflictCount),
    errorCode: text(given.errorCode) || null,
    retryable: given.retryable === true,
  };
}

function isCompleteCategory(category) {
  return category?.status === "completed" || category?.status === "no_changes";
}

// ---------------------------------------------------------------------------------------------
// Eligibility, final status and message key.

function inferMode(modeText) {
  const value = text(modeText).toLowerCase();
  if (value.includes("incremental")) return "incremental";
  if (value.includes("full")) return "full";
  if (value.includes("legacy")) return "legacy";
  return null;
}

function firstStatusOf(technical) {
  if (text(technical?.reason) === "product_sync_lease_held") return "already_running";
  if (technical?.blocked === true) return "blocked";
  if (technical?.ok === true) return "completed";
  return "failed";
}

export function deriveCanShowUpdatedToast(result, postflight, manifest) {
  const reasons = [];
  const r = isRecord(result) ? result : {};
  const p = isRecord(postflight) ? postflight : {};
  const tasks = isRecord(manifest?.categories) ? manifest.categories : createProductSyncTaskManifest().categories;
  if (r.resultSchemaVersion !== PRODUCT_SYNC_UI_RESULT_SCHEMA_VERSION) reasons.push("unsupported_result_schema");
  if (r.productSyncStatus !== "completed") reasons.push("product_sync_not_completed");
  if (r.coverageConfirmed !== true) reasons.push("coverage_not_confirmed");
  if (r.localCommitConfirmed !== true) reasons.push("local_commit_not_confirmed");
  if (r.checkpointVerified !== true) reasons.push("checkpoint_not_verified");
  if (r.executedMode === "full" && r.fullPromoted !== true) reasons.push("full_not_promoted");
  if (p.repositoryMode === "generations" && p.activeGenerationIdVerified !== true) reasons.push("active_generation_not_verified");
  if (p.recoveryRequired === true) reasons.push("recovery_required");
  if (p.sameTenantAndSession !== true) reasons.push("context_changed");
  if (r.ownerLostBeforeCommit === true) reasons.push("owner_lost_before_commit");
  if (r.durableRunStatus !== "complete" && r.durableRunStatus !== "completed") reasons.push("durable_run_not_completed");
  const categories = isRecord(r.categoryResults) ? r.categoryResults : {};
  for (const [task, entry] of Object.entries(tasks)) {
    if (!(entry.requested && entry.critical)) continue;
    const category = categories[task];
    if (!isRecord(category) || category.requested !== true || category.critical !== true) {
      reasons.push(`critical_task_missing:${task}`);
      continue;
    }
    if (!isCompleteCategory(category)) reasons.push(`critical_task_incomplete:${task}`);
    if (count(category.pendingCount) > 0) reasons.push(`critical_task_pending:${task}`);
    if (count(category.conflictCount) > 0) reasons.push(`critical_task_conflict:${task}`);
  }
  for (const field of POSTFLIGHT_NONZERO_FIELDS) {
    if (count(p[field]) > 0) reasons.push(`postflight_nonzero:${field}`);
  }
  if (r.fallbackFromMode && r.productSyncStatus !== "completed") reasons.push("fallback_incomplete");

  let canShowUpdatedToast = reasons.length === 0;
  let invariantError = null;
  if (r.reportedCanShowUpdatedToast === true && !canShowUpdatedToast) {
    invariantError = "result_presentation_invariant_failed";
  } else if (r.reportedCanShowUpdatedToast === false && canShowUpdatedToast) {
    reasons.push("reported_toast_disagrees");
    canShowUpdatedToast = false;
    invariantError = "result_presentation_invariant_failed";
  }
  return { canShowUpdatedToast, reasons, invariantError };
}

export function deriveProductSyncFinalStatus(result, postflight, manifest, eligibility) {
  const r = isRecord(result) ? result : {};
  const p = isRecord(postflight) ? postflight : {};
  const tasks = isRecord(manifest?.categories) ? manifest.categories : createProductSyncTaskManifest().categories;
  const categories = isRecord(r.categoryResults) ? r.categoryResults : {};
  // A stored result no longer carries the technical answer: its product status stands in.
  const first =
    text(r.firstStatus) ||
    (r.productSyncStatus === "blocked" ? "blocked" : r.productSyncStatus === "completed" ? "completed" : "failed");
  if (first === "cancelled") return "cancelled";
  if (first === "already_running" || text(r.fallbackReason) === "product_sync_lease_held") return "already_running";
  if (first === "blocked") return "blocked";
  if (r.productSyncStatus === "failed") return "failed";
  let conflicts = count(p.productConflicts);
  for (const category of Object.values(categories)) {
    conflicts += count(category?.conflictCount);
  }
  if (conflicts > 0) return "conflict";
  for (const [task, entry] of Object.entries(tasks)) {
    if (entry.requested && entry.critical && !isCompleteCategory(categories[task])) return "partial";
  }
  const remaining = REMAINING_FIELDS.reduce((sum, field) => sum + count(p[field]), 0);
  if (remaining > 0) return "completed_with_pending";
  if (eligibility?.canShowUpdatedToast === true) return "completed_clean";
  return "partial";
}

export function resolveProductSyncMessageKey(result) {
  return MESSAGE_KEYS[text(result?.status)] ?? "sync_unknown";
}

export function buildProductSyncUiResult({
  attemptId,
  operationId,
  tenantId,
  entryPoint,
  requestedMode = "auto",
  technicalResult,
  categoryResults,
  postflight,
  taskManifest,
  durationMs,
  startedAtClient,
  finishedAtClient,
} = {}) {
  const technical = isRecord(technicalResult) ? technicalResult : {};
  const post = isRecord(postflight) ? { ...postflight } : {};
  const manifest = isRecord(taskManifest?.categories) ? taskManifest : createProductSyncTaskManifest();
  const given = isRecord(categoryResults) ? categoryResults : {};
  const categories = {};
  for (const [task, entry] of Object.entries(manifest.categories)) {
    categories[task] = normalizeCategory(given[task], entry);
  }
  const inferred = inferMode(technical.mode);
  const selectedMode = text(technical.selectedMode) || inferred;
  const executedMode = text(technical.executedMode) || inferred || selectedMode || null;
  const fallbackReason = text(technical.fallbackReason) || text(technical.reason) || null;
  const fallbackFromMode =
    text(technical.fallbackFromMode) || (text(technical.fallbackReason) && executedMode === "full" ? "incremental" : null);
  const attempt = text(attemptId) || null;
  const result = {
    resultSchemaVersion: PRODUCT_SYNC_UI_RESULT_SCHEMA_VERSION,
    attemptId: attempt,
    correlationId: attempt,
    operationId: text(operationId) || text(technical.operationId) || null,
    tenantId: text(tenantId) || null,
    entryPoint: text(entryPoint) || "unknown",
    requestedMode: requestedMode === "force_full_user" ? "force_full_user" : "auto",
    selectedMode: selectedMode || null,
    executedMode,
    fallbackFromMode,
    fallbackReason,
    status: null,
    productSyncStatus: technical.ok === true ? "completed" : technical.blocked === true ? "blocked" : "failed",
    coverageConfirmed: exactlyTrue(post.coverageConfirmed),
    localCommitConfirmed: exactlyTrue(post.localCommitConfirmed),
    checkpointVerified: exactlyTrue(post.checkpointVerified),
    ownerLostBeforeCommit: exactlyTrue(post.ownerLostBeforeCommit),
    fullPromoted: executedMode === "full" ? exactlyTrue(post.fullPromoted) : true,
    durableRunStatus: text(post.runDurableStatus) || null,
    uploadBatchRevision: count(technical.uploadBatchRevision),
    categoryResults: categories,
    postflight: post,
    durationMs: count(durationMs),
    startedAtClient: text(startedAtClient) || null,
    finishedAtClient: text(finishedAtClient) || null,
    reportedCanShowUpdatedToast: typeof technical.canShowUpdatedToast === "boolean" ? technical.canShowUpdatedToast : null,
    canShowUpdatedToast: false,
    confirmationBlockers: [],
    presentationInvariantError: null,
    messageKey: "sync_unknown",
  };
  const eligibility = deriveCanShowUpdatedToast(result, post, manifest);
  const status = deriveProductSyncFinalStatus({ ...result, firstStatus: firstStatusOf(technical) }, post, manifest, eligibility);
  result.status = status;
  result.canShowUpdatedToast = eligibility.canShowUpdatedToast && status === "completed_clean";
  result.confirmationBlockers = eligibility.reasons;
  result.presentationInvariantError = eligibility.invariantError;
  result.messageKey = resolveProductSyncMessageKey(result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Messages.

export function formatArgentinaDate(value) {
  if (value === undefined || value === null || value === "") return "-";
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return "-";
  return new Intl.DateTimeFormat("es-AR", {
    dateStyle: "short",
    timeStyle: "medium",
    timeZone: "America/Argentina/Buenos_Aires",
  }).format(date);
}

/** The toast line of a screen result: its message, tone and whether it stays on screen. */
export function describeProductSyncResult(result) {
  const postflight = isRecord(result?.postflight) ? result.postflight : {};
  const pending = PENDING_COUNT_FIELDS.reduce((sum, field) => sum + count(postflight[field]), 0);
  const conflicts = count(postflight.productConflicts);
  switch (text(result?.status)) {
    case "completed_clean":
      return { message: "Actualizado!", tone: "success", sticky: false };
    case "completed_with_pending":
      return { message: `La sincronizacion termino, pero quedaron ${pending} cambios pendientes.`, tone: "warning", sticky: true };
    case "conflict":
      return { message: `Hay ${conflicts} producto(s) con conflicto. Revisa el Centro de sincronizacion.`, tone: "warning", sticky: true };
    case "partial":
      return { message: "La sincronizacion quedo incompleta. Revisa el detalle y vuelve a intentar.", tone: "warning", sticky: true };
    case "already_running":
      return { message: PRODUCT_SYNC_ALREADY_RUNNING_MESSAGE, tone: "info", sticky: false };
    case "blocked":
      return { message: "No se pudo iniciar la sincronizacion. Tus datos locales siguen guardados.", tone: "warning", sticky: true };
    case "cancelled":
      return { message: PRODUCT_SYNC_CANCELLED_MESSAGE, tone: "info", sticky: false };
    case "failed":
      return {
        message: "No pudimos conectar o confirmar la sincronizacion. Tus datos locales siguen guardados.",
        tone: "error",
        sticky: true,
      };
    default:
      return {
        message: "No se pudo confirmar el estado de sincronizacion. Tus pendientes se conservaron.",
        tone: "warning",
        sticky: true,
      };
  }
}

// ---------------------------------------------------------------------------------------------
// The controller of the floating button, the toast and the live regions.

export class ProductSyncPresentationController {
  constructor({
    button = null,
    label = null,
    toast = null,
    politeRegion = null,
    assertiveRegion = null,
    relatedControls = [],
    config = PRODUCT_SYNC_UI_CONFIG,
    now = () => Date.now(),
  } = {}) {
    this.button = button;
    this.label = label;
    this.toast = toast;
    this.politeRegion = politeRegion;
    this.assertiveRegion = assertiveRegion;
    this.relatedControls = (Array.isArray(relatedControls) ? relatedControls : []).filter(Boolean);
    this.config = { ...PRODUCT_SYNC_UI_CONFIG, ...(isRecord(config) ? config : {}) };
    this.now = now;
    this.owner = false;
    this.preparing = false;
    this.busy = false;
    this.lastAnnouncement = "";
    this.lastAnnouncementAt = -Infinity;
    this.toastTimer = 0;
    this.announcementsCount = 0;
  }

  renderButton(labelText, presentationState = null) {
    const button = this.button;
    if (button) {
      const loading = this.busy || this.preparing || this.owner;
      button.setAttribute("aria-busy", this.busy ? "true" : "false");
      button.classList.toggle("is-preparing-sync", this.preparing);
      button.classList.toggle("is-owner-syncing", this.owner);
      button.classList.toggle("is-loading", loading);
      button.dataset.syncPresentationState =
        presentationState ?? (this.owner ? "owner_active" : this.preparing ? "preparing_lease" : "idle");
    }
    if (this.label && labelText !== undefined) {
      this.label.textContent = labelText;
    }
  }

  setControlsDisabled(disabled) {
    for (const control of this.relatedControls) {
      control.disabled = disabled;
    }
  }

  announce(message, { forced = false } = {}) {
    const value = text(message);
    if (!value || !this.politeRegion || value === this.lastAnnouncement) {
      return false;
    }
    const at = this.now();
    if (!forced && at - this.lastAnnouncementAt < this.config.progressAnnouncementMinIntervalMs) {
      return false;
    }
    this.politeRegion.textContent = value;
    this.lastAnnouncement = value;
    this.lastAnnouncementAt = at;
    this.announcementsCount += 1;
    return true;
  }

  showToast(message, tone = "info", { sticky = false } = {}) {
    const toast = this.toast;
    if (!toast) return;
    if (this.toastTimer) {
      clearTimeout(this.toastTimer);
      this.toastTimer = 0;
    }
    toast.textContent = String(message ?? "");
    toast.dataset.tone = tone;
    toast.classList.remove("hidden", "is-success", "is-info", "is-warning", "is-error");
    toast.classList.add(`is-${tone}`);
    if (!sticky) {
      const duration =
        tone === "success" ? this.config.cleanSuccessToastDurationMs : this.config.informationalToastDurationMs;
      this.toastTimer = setTimeout(() => {
        this.toastTimer = 0;
        toast.classList.add("hidden");
      }, duration);
    }
  }

  beginPreparing() {
    this.owner = false;
    this.preparing = true;
    this.busy = true;
    this.setControlsDisabled(true);
    this.renderButton("Preparando...");
    this.announce("Preparando sincronizacion.");
  }

  setOwner(event) {
    const owner = event?.owner === true;
    if (!owner) return;
    const wasOwner = this.owner;
    this.owner = true;
    this.preparing = false;
    this.busy = true;
    this.renderButton("Sincronizando...");
    if (!wasOwner) this.announce("Sincronizacion iniciada.");
  }

  updateTechnicalStatus(event) {
    if (event?.owner !== true) return;
    if (!this.owner) this.setOwner(event);
    const phase = PHASES[text(event.phase)];
    if (!phase) return;
    this.renderButton(phase.label, phase.state);
    this.announce(phase.label);
  }

  showResult(result) {
    const { message, tone, sticky } = describeProductSyncResult(result);
    this.showToast(message, tone, { sticky });
    if (tone === "error") {
      if (this.assertiveRegion) this.assertiveRegion.textContent = message;
    } else {
      this.announce(message, { forced: true });
    }
  }

  showCancelled() {
    this.showToast(PRODUCT_SYNC_CANCELLED_MESSAGE, "info");
    this.announce(PRODUCT_SYNC_CANCELLED_MESSAGE, { forced: true });
  }

  showObserverWaiting() {
    this.owner = false;
    this.preparing = true;
    this.busy = false;
    this.setControlsDisabled(true);
    this.renderButton("Sincronizando en otra pestaña", "preparing_lease");
    this.showToast(PRODUCT_SYNC_ALREADY_RUNNING_MESSAGE, "info");
  }

  showCrossContextComplete() {
    this.showToast(PRODUCT_SYNC_CROSS_CONTEXT_MESSAGE, "info");
    this.announce(PRODUCT_SYNC_CROSS_CONTEXT_MESSAGE, { forced: true });
  }

  showNeutralCompletion() {
    this.showToast(PRODUCT_SYNC_NEUTRAL_MESSAGE, "info");
    this.announce(PRODUCT_SYNC_NEUTRAL_MESSAGE, { forced: true });
  }

  finish() {
    this.owner = false;
    this.preparing = false;
    this.busy = false;
    this.setControlsDisabled(false);
    this.renderButton("Sincronizar", "idle");
  }
}
