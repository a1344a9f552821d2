// FAKE metric callables of the cloud back end: the backed-up snapshots per tenant of the caller's
// claims (getTenantMetric, upsertTenantMetric) and the free-sale and credit summaries of a
// period. It counts how many metric reads run at the same time, so a test can see a cap on them.
// Plain browser-compatible ES module.
//
//   import { installFakeMetricsCloud } from ".../fakes/firebase/metrics_backend.js";
//   const metricsCloud = installFakeMetricsCloud();           (after fakeCloud.reset())
//   metricsCloud.seedMetric("t1", { periodType: "mensual", periodKey: "2026-03", schemaVersion: 4, ... });
//   metricsCloud.metric("t1", "mensual", "2026-03");  metricsCloud.upserts -> [{ tenantId, data }]
//   metricsCloud.readDelayMs = 20;                            (each getTenantMetric waits first)
//   metricsCloud.maxConcurrentReads                           (most getTenantMetric at once)
//   metricsCloud.customSummary = { totalVentasCustom: 10, ... }   (null: the callable answers no summary)
//   metricsCloud.fiadoSummary = { totalFiado: 5, ... }

import { fakeCloud } from "./backend.js";
import { copy, refuse, text } from "./fake_values.js";

export function installFakeMetricsCloud() {
  const stored = new Map(); // tenant::type::key -> snapshot
  const cloud = {
    upserts: [],
    readDelayMs: 0,
    readsInFlight: 0,
    maxConcurrentReads: 0,
    customSummary: null,
    fiadoSummary: null,
    summaryCalls: [],
    seedMetric(tenantId, metric) {
      stored.set(`${tenantId}::${metric.periodType}::${metric.periodKey}`, copy(metric));
    },
    metric(tenantId, periodType, periodKey) {
      return copy(stored.get(`${tenantId}::${periodType}::${periodKey}`) ?? null);
    },
  };
  const tenantOf = (context) => {
    if (!context?.uid) {
      refuse("unauthenticated");
    }
    const tenantId = text(context.claims?.tenantId);
    if (!tenantId) {
      refuse("permission-denied");
    }
    return tenantId;
  };
  const on = (name, handler) => fakeCloud.functions.onCall(name, handler);

  on("getTenantMetric", async (data, context) => {
    const tenantId = tenantOf(context);
    cloud.readsInFlight += 1;
    cloud.maxConcurrentReads = Math.max(cloud.maxConcurrentReads, cloud.readsInFlight);
    try {
      if (cloud.readDelayMs > 0) {
        await new Promise((resolve) => setTimeout(resolve, cloud.readDelayMs));
      }
      const metric = stored.get(`${tenantId}::${text(data.periodType)}::${text(data.periodKey)}`);
      return metric ? { metric: copy(metric) } : {};
    } finally {
      cloud.readsInFlight -= 1;
    }
  });
  on("upsertTenantMetric", (data, context) => {
    const tenantId = tenantOf(context);
    cloud.upserts.push({ tenantId, data: copy(data) });
    stored.set(`${tenantId}::${text(data.periodType)}::${text(data.periodKey)}`, copy({ ...data.metric, generationMode: data.generationMode }));
    return { ok: true };
  });
  on("getCustomSalesSummaryForMetrics", (data, context) => {
    tenantOf(context);
    cloud.summaryCalls.push({ name: "custom", data: copy(data) });
    return cloud.customSummary ? { summary: copy(cloud.customSummary) } : {};
  });
  on("getFiadoSalesSummaryForMetrics", (data, context) => {
    tenantOf(context);
    cloud.summaryCalls.push({ name: "fiado", data: copy(data) });
    return cloud.fiadoSummary ? { summary: copy(cloud.fiadoSummary) } : {};
  });
  return cloud;
}
