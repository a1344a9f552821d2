// FAKE conflict resolution callable of the cloud back end, resolucionConflicto, over the product
// documents that the fake product callables keep (product_backend.js:
// tenants/{tenantId}/productos/*). "inspect" answers the cloud's copy (or cloudMissing);
// "keep_cloud" answers it again; "keep_local" writes the device's snapshot over it at the next
// version. A decision taken on a version the cloud has since moved past is refused with the
// reason "conflict_cloud_changed", as the back end does. Plain browser-compatible ES module.
//
//   import { installFakeConflictResolution } from ".../fakes/firebase/conflict_backend.js";
//   const resolution = installFakeConflictResolution();   (after installFakeProductCloud())
//   resolution.scriptNext({ throw: { code: "failed-precondition", details: { reason: "conflict_cloud_changed" } } });
//   resolution.calls                                      (every payload received)

import { fakeCloud } from "./backend.js";
import { fakeProductDocumentId } from "./product_backend.js";
import { text } from "./fake_values.js";

// The product fields a device's snapshot may set in the cloud; its local bookkeeping stays home.
const PRODUCT_FIELDS = ["nombre", "name", "stock", "precioVenta", "precioCompra", "categoria", "tipoVenta", "precio", "price"];

function thrown(spec) {
  return { code: spec.code ?? "internal", message: spec.message ?? spec.code ?? "internal", details: spec.details };
}

export function installFakeConflictResolution() {
  const scripts = [];
  const resolution = {
    calls: [],
    scriptNext(outcome) {
      scripts.push(outcome);
    },
  };
  fakeCloud.functions.onCall("resolucionConflicto", (data, context) => {
    const tenantId = text(context?.claims?.tenantId);
    if (!context?.uid || !tenantId) {
      throw { code: "unauthenticated", message: "" };
    }
    if (text(context.claims.role) !== "empleador") {
      throw { code: "permission-denied", message: "Solo el empleador puede resolver conflictos." };
    }
    resolution.calls.push({ ...data });
    const script = scripts.shift();
    if (script?.throw) {
      throw thrown(script.throw);
    }
    if (script?.answer !== undefined) {
      return script.answer;
    }
    const path = `tenants/${tenantId}/productos/${fakeProductDocumentId(data?.productCode)}`;
    const current = fakeCloud.firestore.get(path);
    const decision = text(data?.decision);
    if (decision === "inspect") {
      return current ? { product: current } : { cloudMissing: true };
    }
    const known = Number(data?.knownCloudVersion ?? 0);
    if (current && known > 0 && known !== Number(current.syncVersion ?? 0)) {
      throw { code: "failed-precondition", message: "Cloud cambio.", details: { reason: "conflict_cloud_changed" } };
    }
    if (decision === "keep_cloud") {
      return current ? { product: current } : { cloudMissing: true };
    }
    if (decision !== "keep_local") {
      throw { code: "invalid-argument", message: "Decision invalida." };
    }
    const snapshot = data?.localSnapshot ?? {};
    const fields = Object.fromEntries(PRODUCT_FIELDS.filter((name) => name in snapshot).map((name) => [name, snapshot[name]]));
    const codigo = text(data.productCode);
    const product = {
      ...(current ?? {}),
      ...fields,
      codigo,
      barcode: text(current?.barcode) || codigo,
      syncVersion: Number(current?.syncVersion ?? 0) + 1,
      lastOperationId: text(data.operationId) || null,
      updatedAt: Date.now(),
    };
    fakeCloud.firestore.set(path, product);
    return { product };
  });
  return resolution;
}
