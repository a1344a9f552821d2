// FAKE product callables of the cloud back end, on top of the fake back end of this folder
// (backend.js): syncProducts, updateProductStockAuthoritative, registerProductAuditIncident,
// deleteProductByCode and restoreDeletedProduct, over product documents kept in the fake
// Firestore at tenants/{tenantId}/productos/{document id} with a syncVersion each (deleted ones
// at tenants/{tenantId}/productosEliminados/{id}). Plain browser-compatible ES module.
//
//   import { installFakeProductCloud } from ".../fakes/firebase/product_backend.js";
//   const products = installFakeProductCloud();           (after fakeCloud.reset())
//   products.seed("t1", { codigo: "0001", nombre: "Yerba", syncVersion: 3 });
//   products.scriptNext("syncProducts", { status: "conflict", reason: "remote_version_mismatch", remoteVersion: 9 });
//   products.scriptNext("syncProducts", { status: "already_applied" });      (also "equivalent_noop", "rejected")
//   products.scriptNext("syncProducts", {});                                  (this call acts as the back end would)
//   products.syncCalls();                                                     (the codes of each syncProducts call)
//   products.scriptNext("deleteProductByCode", { throw: { code: "failed-precondition", details: { reason: "remote_version_mismatch" } } });
//   products.scriptNext("restoreDeletedProduct", { answer: { success: false, message: "..." } });
//   fakeCloud.setOnline(false);                             (every call fails as no network)
//
// A scripted outcome applies to the next call of that callable only; without one the fake acts
// as the back end would: versions checked, operation ids applied once.

import { fakeCloud } from "./backend.js";
import { text } from "./fake_values.js";

export function fakeProductDocumentId(code) {
  const value = text(code);
  return value.includes("/") ? `enc:${encodeURIComponent(value)}` : value;
}

function productPath(tenantId, code) {
  return `tenants/${tenantId}/productos/${fakeProductDocumentId(code)}`;
}

function thrown(spec) {
  return { code: spec.code ?? "internal", message: spec.message ?? spec.code ?? "internal", details: spec.details };
}

export function installFakeProductCloud() {
  const scripts = new Map(); // callable -> queue of outcomes
  const appliedOperations = new Map(); // operationId -> { codigo, syncVersion }
  const incidents = [];
  const syncCalls = []; // the codes of each syncProducts call, in call order
  let deletedSerial = 0;

  function takeScript(name) {
    const queue = scripts.get(name);
    return queue && queue.length > 0 ? queue.shift() : null;
  }

  function tenantOf(data, context) {
    return text(context?.claims?.tenantId) || text(data?.tenantId);
  }

  function requireTenant(data, context) {
    const tenantId = tenantOf(data, context);
    if (!context?.uid || !tenantId) {
      throw { code: "unauthenticated", message: "" };
    }
    return tenantId;
  }

  function applyScriptThrow(script) {
    if (script?.throw) {
      throw thrown(script.throw);
    }
  }

  // A callable whose next scripted outcome throws its error or gives its answer in place of the
  // fake's own work, once the caller's business is known.
  function onScriptedCall(name, work) {
    fakeCloud.functions.onCall(name, (data, context) => {
      const tenantId = requireTenant(data, context);
      const script = takeScript(name);
      applyScriptThrow(script);
      if (script?.answer !== undefined) {
        return script.answer;
      }
      return work(tenantId, data);
    });
  }

  function syncOne(tenantId, item) {
    const codigo = text(item.codigo);
    const operationId = text(item.operationId);
    const path = productPath(tenantId, codigo);
    const current = fakeCloud.firestore.get(path);
    const currentVersion = Number(current?.syncVersion ?? 0);
    if (operationId && appliedOperations.has(operationId)) {
      return { codigo, status: "already_applied", operationId, syncVersion: appliedOperations.get(operationId).syncVersion };
    }
    const base = Number(item.baseRemoteVersion ?? 0);
    if ((item.operationType === "create" && current) || (item.operationType === "update" && base !== currentVersion)) {
      return {
        codigo,
        status: "conflict",
        reason: "remote_version_mismatch",
        operationId,
        baseRemoteVersion: base,
        remoteVersion: current ? currentVersion : null,
      };
    }
    const syncVersion = currentVersion + 1;
    fakeCloud.firestore.set(path, {
      ...(current ?? {}),
      ...(item.changes ?? {}),
      codigo,
      barcode: codigo,
      syncVersion,
      lastOperationId: operationId || null,
      updatedAt: Date.now(),
    });
    if (operationId) {
      appliedOperations.set(operationId, { codigo, syncVersion });
    }
    return { codigo, status: "applied", operationId, baseRemoteVersion: base, syncVersion };
  }

  fakeCloud.functions.onCall("syncProducts", (data, context) => {
    const tenantId = requireTenant(data, context);
    const items = Array.isArray(data?.products) ? data.products : [];
    syncCalls.push(items.map((item) => text(item?.codigo)));
    const script = takeScript("syncProducts");
    applyScriptThrow(script);
    if (data?.protocolVersion !== 2) {
      const syncedIds = [];
      for (const item of items) {
        const codigo = text(item.codigo);
        const path = productPath(tenantId, codigo);
        const current = fakeCloud.firestore.get(path);
        fakeCloud.firestore.set(path, { ...(current ?? {}), ...item, syncVersion: Number(current?.syncVersion ?? 0) + 1 });
        syncedIds.push(codigo);
      }
      return { syncedIds };
    }
    const results = items.map((item) => {
      if (script?.status) {
        const codigo = text(item.codigo);
        if (script.status === "applied" || script.status === "already_applied" || script.status === "equivalent_noop") {
          return { codigo, operationId: item.operationId, syncVersion: script.syncVersion ?? Number(item.baseRemoteVersion ?? 0) + 1, ...script };
        }
        return { codigo, operationId: item.operationId, baseRemoteVersion: item.baseRemoteVersion, remoteVersion: null, ...script };
      }
      return syncOne(tenantId, item);
    });
    return { results };
  });

  onScriptedCall("updateProductStockAuthoritative", (tenantId, data) => {
    const path = productPath(tenantId, data?.codigo);
    const current = fakeCloud.firestore.get(path);
    if (!current) {
      throw { code: "not-found", message: "Producto no encontrado en cloud." };
    }
    const product = { ...current, stock: Math.trunc(Number(data.stock)), syncVersion: Number(current.syncVersion ?? 0) + 1, lastOperationId: data.operationId };
    fakeCloud.firestore.set(path, product);
    return { ok: true, product, syncVersion: product.syncVersion };
  });

  fakeCloud.functions.onCall("registerProductAuditIncident", (data, context) => {
    requireTenant(data, context);
    const script = takeScript("registerProductAuditIncident");
    applyScriptThrow(script);
    incidents.push({ ...data, uid: context.uid });
    return { ok: true };
  });

  onScriptedCall("deleteProductByCode", (tenantId, data) => {
    const path = productPath(tenantId, data?.codigo);
    const current = fakeCloud.firestore.get(path);
    if (!current) {
      throw { code: "not-found", message: "El producto no existe en cloud." };
    }
    const currentVersion = Number(current.syncVersion ?? 0);
    if (data?.baseRemoteVersion !== undefined && Number(data.baseRemoteVersion) !== currentVersion) {
      throw {
        code: "failed-precondition",
        message: "Version remota distinta.",
        details: { reason: "remote_version_mismatch", baseRemoteVersion: Number(data.baseRemoteVersion), remoteVersion: currentVersion },
      };
    }
    deletedSerial += 1;
    const deletedId = `del_${deletedSerial}`;
    fakeCloud.firestore.set(`tenants/${tenantId}/productosEliminados/${deletedId}`, { ...current, deletedAt: Date.now() });
    fakeCloud.firestore.delete(path);
    return { ok: true, deletedProductId: deletedId, syncVersion: currentVersion + 1, operationId: data.operationId };
  });

  onScriptedCall("restoreDeletedProduct", (tenantId, data) => {
    const deletedPath = `tenants/${tenantId}/productosEliminados/${text(data?.deletedProductId)}`;
    const deleted = fakeCloud.firestore.get(deletedPath);
    if (!deleted) {
      throw { code: "not-found", message: "" };
    }
    const path = productPath(tenantId, deleted.codigo);
    const active = fakeCloud.firestore.get(path);
    if (active && data?.forceOverwrite !== true) {
      throw { code: "failed-precondition", message: "Bad Request", details: { reason: "barcode_conflict", code: deleted.codigo } };
    }
    const { deletedAt, ...restored } = deleted;
    fakeCloud.firestore.set(path, { ...restored, syncVersion: Number(deleted.syncVersion ?? 0) + 2 });
    fakeCloud.firestore.delete(deletedPath);
    return { success: true, message: "Producto restaurado." };
  });

  return {
    seed(tenantId, product) {
      const codigo = text(product.codigo ?? product.barcode);
      const document = { barcode: codigo, syncVersion: 1, ...product, codigo };
      fakeCloud.firestore.set(productPath(tenantId, codigo), document);
      return document;
    },
    get(tenantId, code) {
      return fakeCloud.firestore.get(productPath(tenantId, code));
    },
    deleted(tenantId) {
      return fakeCloud.firestore.list(`tenants/${tenantId}/productosEliminados`);
    },
    scriptNext(name, outcome) {
      if (!scripts.has(name)) {
        scripts.set(name, []);
      }
      scripts.get(name).push(outcome);
    },
    incidents() {
      return incidents.slice();
    },
    // The codes sent in each syncProducts call (an empty script, scriptNext(name, {}), lets one call through unchanged).
    syncCalls() {
      return syncCalls.map((codes) => codes.slice());
    },
    path: productPath,
  };
}
