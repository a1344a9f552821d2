// Client telemetry of the product synchronisations run from the screens: events built from an
// allow-list of fields (nothing else leaves the device), and their delivery in small batches.

import { text } from "../core/values.js";
export const PRODUCT_SYNC_CLIENT_TELEMETRY_SCHEMA_VERSION = 1;

export const PRODUCT_SYNC_CLIENT_TELEMETRY_CONFIG = Object.freeze({ batchMaxEvents: 20, maxPayloadBytes: 32768 });

export const PRODUCT_SYNC_CLIENT_EVENT_NAMES = Object.freeze([
  "product_sync_ui_attempt_requested",
  "product_sync_ui_operation_started",
  "product_sync_ui_mode_selected",
  "product_sync_ui_operation_completed",
  "product_sync_ui_operation_partial",
  "product_sync_ui_operation_failed",
  "product_sync_ui_operation_blocked",
  "product_sync_ui_already_running",
  "product_sync_ui_recovery_presented",
]);

const TEXT_FIELDS = new Set(
  "clientType clientVersion clientBuildId uiVersion repositoryMode entryPoint triggerKind requestedMode selectedMode executedMode selectionReason fallbackFromMode fallbackId fallbackReason detectedBy selectedAction connectivityHint finalStatus visualState messageKey errorCode telemetrySamplingPolicyVersion promotionResult postflightState catalogEpoch feedEpoch cohort".split(
    " ",
  ),
);

const NUMBER_FIELDS = new Set(
  "clientSchemaVersion dbVersion dbSchemaVersion incrementalSelectionMaxAgeSeconds uploadBatchRevision pendingOperationsRevisionBefore pendingOperationsRevisionAfter operationsCreatedAfterUploadBatch feedEventsRead auditEventsRead uniqueCodesPage uniqueCodesWindow uniqueCodesOperation activeProductsReturned tombstonesReturned remoteProductCount localProductCountBefore localProductCountAfter confirmedUploads pendingUploads conflicts deletesApplied incrementalPagesApplied fullPagesApplied fullPagesRead replayPagesApplied indexedDbWrites leaseWaitMs durationMs taskManifestVersion criticalTasksRequested criticalTasksCompleted bestEffortTasksFailed progressAnnouncementsCount telemetrySampleRate fallbackCatalogVersion configVersion selectionPolicyVersion coverageVersion temporalProofVersion".split(
    " ",
  ),
);

const FLAG_FIELDS = new Set(
  "backendReachable success leaseReclaimed leaseLost leaseContention legacyEndpointUsed remoteProductCountAvailable retryable requiresUserAction preservesActiveGeneration preservesPendingOperations canShowUpdatedToast updatedToastRendered progressShown longPressTriggered longPressConfirmed forceFullAccessibleActionUsed concurrentRunObserved observerContext resultContractValid postflightCompleted detailsOpened".split(
    " ",
  ),
);

const IDENTIFIER_PATTERN = /^[A-Za-z0-9:_-]{1,160}$/;

function identifierForm(value) {
  const trimmed = text(value);
  if (!trimmed) return null;
  if (IDENTIFIER_PATTERN.test(trimmed)) return trimmed;
  return trimmed.replace(/[^A-Za-z0-9:_-]/g, "-").slice(0, 160);
}

export function sanitizeProductSyncTelemetryFields(fields) {
  const clean = {};
  if (!fields || typeof fields !== "object") return clean;
  for (const [name, value] of Object.entries(fields)) {
    if (TEXT_FIELDS.has(name)) {
      const value96 = text(value).slice(0, 96);
      if (value96) clean[name] = value96;
    } else if (NUMBER_FIELDS.has(name)) {
      if (name === "remoteProductCount" && value === null) {
        clean[name] = null;
      } else if (typeof value === "number" && Number.isFinite(value)) {
        clean[name] = Math.min(1000000000, Math.max(-1, value));
      }
    } else if (FLAG_FIELDS.has(name)) {
      clean[name] = value === true;
    }
  }
  return clean;
}

function isoTime(value) {
  if (value !== undefined && value !== null && value !== "") {
    const date = new Date(value);
    if (!Number.isNaN(date.getTime())) return date.toISOString();
  }
  return new Date().toISOString();
}

export function createProductSyncTelemetryEvent({
  attemptId,
  correlationId = attemptId,
  operationId = null,
  eventName,
  eventSequence = 1,
  fields = {},
  occurredAtClient,
} = {}) {
  if (!PRODUCT_SYNC_CLIENT_EVENT_NAMES.includes(eventName)) {
    throw new Error("PRODUCT_SYNC_TELEMETRY_EVENT_UNSUPPORTED");
  }
  const attempt = identifierForm(attemptId);
  const correlation = identifierForm(correlationId);
  const operation = identifierForm(operationId);
  const identity = operation || correlation || attempt;
  if (!identity) {
    throw new Error("PRODUCT_SYNC_TELEMETRY_CORRELATION_REQUIRED");
  }
  const number = Number(eventSequence);
  const sequence = Number.isFinite(number) ? Math.min(1000, Math.max(1, Math.trunc(number))) : 1;
  return {
    ...sanitizeProductSyncTelemetryFields(fields),
    eventSchemaVersion: PRODUCT_SYNC_CLIENT_TELEMETRY_SCHEMA_VERSION,
    eventName,
    eventId: `${identity}:${eventName}:${sequence}`,
    attemptId: attempt,
    correlationId: correlation,
    operationId: operation,
    eventSequence: sequence,
    occurredAtClient: isoTime(occurredAtClient),
  };
}

function idList(value) {
  return Array.isArray(value) ? value.map((id) => String(id)) : [];
}

export async function deliverProductSyncTelemetry({ events, callReporter, config = PRODUCT_SYNC_CLIENT_TELEMETRY_CONFIG } = {}) {
  const limits = { ...PRODUCT_SYNC_CLIENT_TELEMETRY_CONFIG, ...(config ?? {}) };
  const batchEvents = (Array.isArray(events) ? events : []).slice(0, limits.batchMaxEvents);
  if (batchEvents.length === 0) {
    return { delivered: true, acceptedEventIds: [], rejectedEventIds: [], retryable: false, errorCode: null };
  }
  if (typeof callReporter !== "function") {
    return { delivered: false, acceptedEventIds: [], rejectedEventIds: [], retryable: true, errorCode: "telemetry_callable_unavailable" };
  }
  const batch = { clientTelemetrySchemaVersion: PRODUCT_SYNC_CLIENT_TELEMETRY_SCHEMA_VERSION, events: batchEvents };
  if (new TextEncoder().encode(JSON.stringify(batch)).length > limits.maxPayloadBytes) {
    return { delivered: false, acceptedEventIds: [], rejectedEventIds: [], retryable: false, errorCode: "telemetry_payload_too_large" };
  }
  try {
    const answer = await callReporter(batch);
    const data = answer && typeof answer === "object" && answer.data && typeof answer.data === "object" ? answer.data : answer;
    const ok = data?.success === true;
    return {
      delivered: ok,
      acceptedEventIds: idList(data?.acceptedEventIds),
      rejectedEventIds: idList(data?.rejectedEventIds),
      retryable: !ok,
      errorCode: ok ? null : "telemetry_delivery_rejected",
    };
  } catch {
    return { delivered: false, acceptedEventIds: [], rejectedEventIds: [], retryable: true, errorCode: "telemetry_transport_failed" };
  }
}
