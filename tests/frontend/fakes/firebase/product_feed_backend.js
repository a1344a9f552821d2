// FAKE product feed of the cloud back end for the product synchronisation: the callables
// prepareProductSync, beginProductFullSync (snapshot and replay pages) and syncProductsFromAudit
// (incremental pages), over the product documents that the fake product callables keep
// (product_backend.js: tenants/{tenantId}/productos/*). Written from what the client expects:
// a change feed with sequence cursors, coverage tokens, epochs, page sizes the back end may
// refuse, and decisions it may change. Plain browser-compatible ES module.
//
//   import { installFakeProductFeed } from ".../fakes/firebase/product_feed_backend.js";
//   const feed = installFakeProductFeed({ maxPageSize: 250 });   (after fakeCloud.reset())
//   feed.scriptNext("prepareProductSync", { answer: { selectedMode: "blocked" } });   (merged into the decision)
//   feed.scriptNext("syncProductsFromAudit", { throw: { code: "deadline-exceeded" } });
//   feed.scriptNext("beginProductFullSync", { answer: { requiresFullSync: true } });   (replaces the page)
//   feed.setEpoch("feed-2");            (a checkpoint of another epoch gets a full)
//   feed.onPage = (name, payload) => {} (called before each page is answered, e.g. to edit meanwhile)
//
// The feed notices changes by comparing the product documents with what it saw last: every
// document whose version moved, and every one that disappeared, becomes an event with the next
// sequence number. A full snapshot reads the documents live page by page; its replay then sends
// every event after the snapshot's start, so the copy converges whatever changed meanwhile.

import { fakeCloud } from "./backend.js";
import { text } from "./fake_values.js";

function thrown(spec) {
  return { code: spec.code ?? "internal", message: spec.message ?? spec.code ?? "internal", details: spec.details };
}

export function installFakeProductFeed({ maxPageSize = 250 } = {}) {
  const scripts = new Map();
  const tenants = new Map(); // tenantId -> { seq, seen: Map(code -> version), events: [] }
  const fulls = new Map(); // `${operationId}:${generationId}` -> { startSeq, codes }
  let epoch = "feed-1";
  let serial = 0;
  const feed = {
    onPage: null,
    calls: [],
  };

  function takeScript(name) {
    const queue = scripts.get(name);
    return queue && queue.length > 0 ? queue.shift() : null;
  }

  function tenantOf(context) {
    const tenantId = text(context?.claims?.tenantId);
    if (!context?.uid || !tenantId) {
      throw { code: "unauthenticated", message: "" };
    }
    return tenantId;
  }

  function stateOf(tenantId) {
    if (!tenants.has(tenantId)) {
      tenants.set(tenantId, { seq: 0, seen: new Map(), events: [] });
    }
    return tenants.get(tenantId);
  }

  function documents(tenantId) {
    return fakeCloud.firestore.list(`tenants/${tenantId}/productos`).map(([id, data]) => ({ id, data }));
  }

  // Turns what changed since the last look into events.
  function refresh(tenantId) {
    const state = stateOf(tenantId);
    const present = new Set();
    for (const { data } of documents(tenantId)) {
      const code = text(data.codigo ?? data.barcode);
      const version = Number(data.syncVersion ?? 1);
      present.add(code);
      if (state.seen.get(code) !== version) {
        state.seen.set(code, version);
        state.seq += 1;
        state.events.push({ seq: state.seq, code, type: "upsert" });
      }
    }
    for (const code of [...state.seen.keys()]) {
      if (!present.has(code)) {
        state.seen.delete(code);
        state.seq += 1;
        state.events.push({ seq: state.seq, code, type: "delete" });
      }
    }
    return state;
  }

  function entryOf(id, data) {
    const code = text(data.codigo ?? data.barcode);
    return { productCode: code, productDocId: id, syncVersion: Math.max(1, Number(data.syncVersion ?? 1)), payload: { ...data } };
  }

  function currentEntry(tenantId, code) {
    const found = documents(tenantId).find(({ data }) => text(data.codigo ?? data.barcode) === code);
    return found ? entryOf(found.id, found.data) : null;
  }

  function checkPageSize(payload) {
    const size = Number(payload.pageSize ?? 100);
    if (size > maxPageSize) {
      throw { code: "resource-exhausted", message: "Pagina demasiado grande.", details: { retryWithSmallerPage: true, reason: "page_too_large" } };
    }
    return Math.max(1, Math.floor(size));
  }

  function coverageAt(seq) {
    return {
      coveredThroughCutoff: true,
      coverageToken: `cov:${epoch}:${seq}`,
      confirmedFeedCursor: String(seq),
      coverageConfirmedAt: new Date().toISOString(),
    };
  }

  const metadata = () => ({ feedEpoch: epoch, catalogEpoch: "catalog-1", coverageVersion: 1, temporalOrderingProofVersion: 1 });

  // Events after `afterSeq` up to `throughSeq`, one per code (its latest), in sequence order.
  function changesBetween(state, afterSeq, throughSeq) {
    const latest = new Map();
    for (const event of state.events) {
      if (event.seq > afterSeq && event.seq <= throughSeq) {
        latest.delete(event.code);
        latest.set(event.code, event);
      }
    }
    return { changes: [...latest.values()], eventsRead: state.events.filter((e) => e.seq > afterSeq && e.seq <= throughSeq).length };
  }

  function splitChanges(tenantId, changes) {
    const active = [];
    const deleted = [];
    for (const change of changes) {
      const entry = change.type === "upsert" ? currentEntry(tenantId, change.code) : null;
      if (entry) {
        active.push(entry);
      } else {
        deleted.push({ productCode: change.code });
      }
    }
    return { active, deleted };
  }

  function scripted(name, build) {
    const script = takeScript(name);
    if (script?.throw) {
      throw thrown(script.throw);
    }
    if (script?.replace) {
      return script.replace;
    }
    const answer = build();
    return script?.answer ? { ...answer, ...script.answer } : answer;
  }

  fakeCloud.functions.onCall("prepareProductSync", async (data, context) => {
    const tenantId = tenantOf(context);
    feed.calls.push({ name: "prepareProductSync", data });
    await feed.onPage?.("prepareProductSync", data);
    return scripted("prepareProductSync", () => {
      refresh(tenantId);
      const checkpoint = data?.checkpoint;
      let selectedMode = "incremental";
      let selectionReason = "checkpoint_valid";
      if (!checkpoint) {
        selectedMode = "full";
        selectionReason = "checkpoint_missing";
      } else if (data.requestedMode === "force_full_user") {
        selectedMode = "full";
        selectionReason = "user_requested_full";
      } else if (text(checkpoint.feedEpoch) !== epoch) {
        selectedMode = "full";
        selectionReason = "feed_epoch_changed";
      }
      serial += 1;
      return {
        success: true,
        decisionSchemaVersion: 1,
        operationId: data.operationId,
        selectedMode,
        selectionReason,
        selectionPolicyVersion: 1,
        incrementalSelectionMaxAgeSeconds: 86400,
        decisionToken: `decision:${serial}:${data.operationId}`,
        decisionTokenExpiresAt: new Date(Date.now() + 600000).toISOString(),
      };
    });
  });

  fakeCloud.functions.onCall("beginProductFullSync", async (data, context) => {
    const tenantId = tenantOf(context);
    feed.calls.push({ name: "beginProductFullSync", data });
    await feed.onPage?.("beginProductFullSync", data);
    return scripted("beginProductFullSync", () => {
      const size = checkPageSize(data);
      const key = `${data.operationId}:${data.generationId}`;
      const base = { ok: true, mode: "full", operationId: data.operationId, generationId: data.generationId, syncProtocolVersion: 2, responseSchemaVersion: 1, ...metadata() };
      if (data.replayToken) {
        const [, startText, offsetText, cutText] = String(data.replayToken).split(":");
        const startSeq = Number(startText);
        const offset = Number(offsetText);
        const state = refresh(tenantId);
        const cut = cutText ? Number(cutText) : state.seq;
        const { changes, eventsRead } = changesBetween(state, startSeq, cut);
        const slice = changes.slice(offset, offset + size);
        const hasMore = offset + size < changes.length;
        const { active, deleted } = splitChanges(tenantId, slice);
        return {
          ...base,
          phase: "replay",
          activeProducts: active,
          deletedProducts: deleted,
          hasMore,
          nextReplayToken: hasMore ? `replay:${startSeq}:${offset + size}:${cut}` : null,
          coverage: hasMore ? null : coverageAt(cut),
          lastAppliedEventCursor: String(cut),
          eventsRead: hasMore ? 0 : eventsRead,
          pageNumber: Math.floor(offset / size) + 1,
        };
      }
      let full = fulls.get(key);
      let offset = 0;
      if (data.pageToken) {
        offset = Number(String(data.pageToken).split(":")[1]);
      } else {
        const state = refresh(tenantId);
        full = { startSeq: state.seq };
        fulls.set(key, full);
      }
      if (!full) {
        throw { code: "failed-precondition", message: "Full desconocida.", details: { reason: "full_session_unknown" } };
      }
      const all = documents(tenantId)
        .map(({ id, data: doc }) => entryOf(id, doc))
        .sort((a, b) => (a.productCode < b.productCode ? -1 : a.productCode > b.productCode ? 1 : 0));
      const slice = all.slice(offset, offset + size);
      const hasMore = offset + size < all.length;
      const page = {
        ...base,
        phase: "snapshot",
        products: slice,
        hasMore,
        nextPageToken: hasMore ? `snap:${offset + size}` : null,
        pageNumber: Math.floor(offset / size) + 1,
        fullSyncStartCursorValue: String(full.startSeq),
        remoteProductCount: all.length,
      };
      if (!hasMore) {
        const state = refresh(tenantId);
        if (state.seq === full.startSeq) {
          page.coverage = coverageAt(full.startSeq);
        } else {
          page.replayToken = `replay:${full.startSeq}:0`;
        }
      }
      return page;
    });
  });

  fakeCloud.functions.onCall("syncProductsFromAudit", async (data, context) => {
    const tenantId = tenantOf(context);
    feed.calls.push({ name: "syncProductsFromAudit", data });
    await feed.onPage?.("syncProductsFromAudit", data);
    return scripted("syncProductsFromAudit", () => {
      const size = checkPageSize(data);
      let afterSeq;
      let offset = 0;
      let cut;
      const state = refresh(tenantId);
      if (data.continuationToken) {
        const [, afterText, offsetText, cutText] = String(data.continuationToken).split(":");
        afterSeq = Number(afterText);
        offset = Number(offsetText);
        cut = Number(cutText);
      } else {
        if (text(data.checkpoint?.feedEpoch) !== epoch) {
          return { requiresFullSync: true, fallbackReason: "feed_epoch_changed", fallbackDecisionToken: `fallback:${data.operationId}` };
        }
        afterSeq = Number(data.cursor ?? 0);
        cut = state.seq;
      }
      const { changes, eventsRead } = changesBetween(state, afterSeq, cut);
      const slice = changes.slice(offset, offset + size);
      const hasMore = offset + size < changes.length;
      const { active, deleted } = splitChanges(tenantId, slice);
      const page = {
        success: true,
        selectedMode: "incremental",
        operationId: data.operationId,
        syncProtocolVersion: 2,
        cursorSchemaVersion: 1,
        responseSchemaVersion: 1,
        activeProducts: active,
        deletedCodes: deleted.map((entry) => entry.productCode),
        hasMore,
        continuationToken: hasMore ? `inc:${afterSeq}:${offset + size}:${cut}` : null,
        lastEventCursor: String(cut),
        eventsRead: hasMore ? 0 : eventsRead,
        remoteProductCount: documents(tenantId).length,
        ...metadata(),
      };
      if (!hasMore) {
        const coverage = coverageAt(cut);
        Object.assign(page, {
          coveredThroughCutoff: true,
          coverageToken: coverage.coverageToken,
          confirmedFeedCursor: coverage.confirmedFeedCursor,
          confirmedCursorToken: `cursor:${epoch}:${cut}`,
          coverageConfirmedAt: coverage.coverageConfirmedAt,
        });
      }
      return page;
    });
  });

  return Object.assign(feed, {
    scriptNext(name, outcome) {
      if (!scripts.has(name)) {
        scripts.set(name, []);
      }
      scripts.get(name).push(outcome);
    },
    setEpoch(value) {
      epoch = text(value) || epoch;
    },
    setMaxPageSize(value) {
      maxPageSize = value;
    },
    sequence(tenantId) {
      return refresh(tenantId).seq;
    },
    callsOf(name) {
      return feed.calls.filter((call) => call.name === name);
    },
  });
}
