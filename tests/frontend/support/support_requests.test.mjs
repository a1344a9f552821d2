// Support's diagnostic and maintenance requests as the signed-in user meets them, against the
// fake back end and a real IndexedDB engine: the consent question (remote text quoted, cut and
// shown as text), the support record written whole, the report document, the invitation
// answered, the catalogue reload asked of the panel, and every failure path leaving the
// floating panel out of its working mode and the local data as the repair left it.

import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";

import { fakeCloud } from "../fakes/firebase/backend.js";
import { installDom } from "../helpers/dom.mjs";
import { deleteDatabase, readAll } from "../helpers/indexeddb.mjs";
import { STORES } from "../../../frontend/js/core/config.js";
import { openDatabase, runLocalWriteTransaction } from "../../../frontend/js/core/storage/db.js";
import { RUNTIME_MODE_STORAGE_KEY } from "../../../frontend/js/core/session/runtime_mode.js";
import { ATLAS_REFRESH_EVENT } from "../../../frontend/js/support/local-sync-diagnostics.js";

const T = "t1";
let page;
let reloads = [];
// What the panel answers to a reload request; tests replace it.
let answerReload = (detail) => detail.resolve({ ok: true, syncedCount: 1 });

before(async () => {
  page = installDom({
    html: '<!doctype html><html><body><p id="assistance-status"></p><p id="assistance-error"></p></body></html>',
  });
  globalThis.MutationObserver = page.window.MutationObserver;
  globalThis.dispatchEvent = page.window.dispatchEvent.bind(page.window);
  localStorage.setItem(RUNTIME_MODE_STORAGE_KEY, "cloud");
  document.documentElement.setAttribute("data-kestrova-session-ready", "true");
  page.window.addEventListener(ATLAS_REFRESH_EVENT, (event) => {
    reloads.push(event.detail.productCodes);
    answerReload(event.detail);
  });
  fakeCloud.reset();
  fakeCloud.auth.addUser({ uid: "e1", email: "ana@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: T, role: "empleado" } });
  fakeCloud.firestore.set("empleados/e1", { kioscoId: T, estado: "activo", displayName: "Ana", emailVerified: true });
  fakeCloud.firestore.set("tenants/t1", { businessTypeId: "kiosco" });
  const auth = await import("../../../frontend/js/core/session/auth.js");
  assert.deepEqual(await auth.signInWithCredentials({ email: "ana@kiosco.com", password: "secreto1" }), { ok: true });
  await import("../../../frontend/js/support/support-client.js");
});
after(() => page.uninstall());

beforeEach(async () => {
  await deleteDatabase("quelmarDB");
  reloads = [];
  answerReload = (detail) => detail.resolve({ ok: true, syncedCount: 1 });
  document.getElementById("assistance-error").textContent = "";
  document.getElementById("assistance-status").textContent = "";
});

async function until(check, what) {
  const deadline = Date.now() + 10000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`no llego: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

const panel = () => document.getElementById("assistance-invitation-toast");
const visible = (selector) => {
  const element = panel()?.querySelector(selector);
  return Boolean(element) && !element.classList.contains("hidden") && !panel().classList.contains("hidden");
};
const panelMode = () => {
  if (!panel() || panel().classList.contains("hidden")) return "hidden";
  if (visible("[aria-label='Aceptar asistencia']")) return "pending";
  return panel().querySelector(".assistance-toast-message").textContent;
};
const errorLine = () => document.getElementById("assistance-error").textContent;
const statusLine = () => document.getElementById("assistance-status").textContent;

let serial = 0;
function invite(fields) {
  serial += 1;
  const id = `inv-${serial}`;
  fakeCloud.firestore.set(`supportInvitations/${id}`, {
    targetUid: "e1",
    status: "pending",
    createdAt: { __timestampMs: Date.now() + serial },
    expiresAt: { __timestampMs: Date.now() + 10 * 60 * 1000 },
    requestedBy: "agente-7",
    ...fields,
  });
  return id;
}

// Answers the consent question as a person does: "Aceptar" is pressed with the pointer once the
// question takes answers.
async function answerQuestion(dialog, answer) {
  const button = [...dialog.querySelectorAll("button")].find((candidate) => candidate.textContent === (answer ? "Aceptar" : "Cancelar"));
  await until(() => !button.disabled, "pregunta lista");
  button.dispatchEvent(new window.MouseEvent("pointerdown", { bubbles: true }));
  button.click();
}

// Opens the invitation, presses accept and answers the consent question; gives its text.
async function acceptWith(id, answer = true) {
  await until(() => panelMode() === "pending", `invitacion ${id}`);
  panel().querySelector("[aria-label='Aceptar asistencia']").click();
  await until(() => document.getElementById("support-action-confirm"), "pregunta");
  const dialog = document.getElementById("support-action-confirm");
  const question = dialog.querySelector("p").textContent;
  const hasMarkup = dialog.querySelector("p").children.length > 0;
  await answerQuestion(dialog, answer);
  return { question, hasMarkup };
}

const invitationOf = (id) => fakeCloud.firestore.get(`supportInvitations/${id}`);
const recordOf = (id) => fakeCloud.firestore.get(`supportSessions/${id}`);
const settledInvitation = (id) => () => invitationOf(id).status !== "pending";

async function seedPending(rows, products = []) {
  await runLocalWriteTransaction([STORES.productPendingOperations, STORES.products], (tx) => {
    for (const row of rows) tx.objectStore(STORES.productPendingOperations).put(row);
    for (const row of products) tx.objectStore(STORES.products).put(row);
  });
}

async function stored(storeName) {
  return readAll(await openDatabase(), storeName);
}

function pendingRow(recordId, fields = {}) {
  return {
    tenantId: T,
    pendingRecordId: recordId,
    operationId: `op-${recordId}`,
    productCode: `c-${recordId}`,
    operationType: "update",
    status: "conflict",
    reconciliationStatus: "conflict",
    lastMutationRevision: 1,
    ...fields,
  };
}

function confirmedSale(recordId, fields = {}) {
  return pendingRow(recordId, {
    operationType: "stock_delta_sale",
    status: "confirmed_waiting_reconciliation",
    reconciliationStatus: "reconciliation_pending",
    backendReceipt: { operationId: `op-${recordId}`, syncVersion: 3 },
    ...fields,
  });
}

describe("diagnostics", () => {
  test("consented: record, report and invitation written, remote section keys never listed", async () => {
    await seedPending([], [{ id: "p1", kioscoId: T, codigo: "111", barcode: "111", nombre: "Yerba", stock: 2, precioVenta: 1500 }]);
    const id = invite({ requestType: "local_diagnostics", sections: { localProducts: true, "<b>otra</b>": true } });
    const { question, hasMarkup } = await acceptWith(id);
    assert.equal(question, 'Soporte solicita un diagnostico local con estas secciones: "localProducts". No se enviaran precios, costos, clientes, contrasenas ni tokens. ¿Permitir?');
    assert.equal(hasMarkup, false);
    await until(() => statusLine() === "Diagnostico local enviado a soporte.", "envio");
    const record = recordOf(id);
    assert.equal(typeof record.createdAt.__timestampMs, "number");
    assert.equal(record.expiresAt.__timestampMs - record.createdAt.__timestampMs > 23 * 3600 * 1000, true);
    for (const field of ["createdAt", "acceptedAt", "endedAt", "expiresAt"]) delete record[field];
    assert.deepEqual(record, {
      requestType: "local_diagnostics",
      clientUid: "e1",
      businessId: T,
      clientName: "Ana",
      clientRole: "empleado",
      status: "ended",
      acceptedBy: "agente-7",
      connectedAt: null,
      endedBy: "client",
      endReason: "diagnostics_uploaded",
      offer: null,
      answer: null,
      clientApp: "web",
      clientVersion: "desktop-0.3.4",
      requestedMedia: { screen: false, microphone: false },
    });
    const report = fakeCloud.firestore.get(`supportSessions/${id}/indexDBconflicto/report`);
    assert.equal(report.schemaVersion, 3);
    assert.equal(typeof report.capturedAt.__timestampMs, "number");
    assert.deepEqual(report.localProducts.map((row) => [row.productCode, row.name]), [["111", "Yerba"]]);
    assert.equal("syncMeta" in report || "conflicts" in report || "pendingStockSales" in report, false);
    assert.equal(JSON.stringify(report).includes("1500"), false);
    const invitation = invitationOf(id);
    assert.deepEqual([invitation.status, invitation.sessionId, typeof invitation.respondedAt.__timestampMs], ["accepted", id, "number"]);
    assert.equal(panelMode(), "hidden");
  });

  test("a failed upload shows its message and offers the invitation again; declining rejects it", async () => {
    const id = invite({ requestType: "local_diagnostics" });
    fakeCloud.firestore.failNext("set", `supportSessions/${id}`, { code: "permission-denied", message: "Sin permiso para escribir." });
    const { question } = await acceptWith(id);
    assert.match(question, /con estas secciones: "syncMeta", "productSummary", "conflicts", "pendingStockSales"\./);
    await until(() => errorLine() !== "", "error");
    assert.equal(errorLine(), "Sin permiso para escribir.");
    assert.equal(panelMode(), "pending");
    assert.equal(invitationOf(id).status, "pending");
    await acceptWith(id, false);
    await until(settledInvitation(id), "rechazo");
    assert.equal(invitationOf(id).status, "rejected");
    assert.equal(recordOf(id), null);
    assert.equal(panelMode(), "hidden");
  });
});

describe("maintenance", () => {
  test("single record: remote code quoted, cut and shown as text; status named; record removed; catalogue reloaded", async () => {
    const code = `<img src=x onerror=alert(1)>${"9".repeat(300)}`;
    await seedPending([pendingRow("r1", { productCode: code.slice(0, 160) })]);
    const id = invite({ requestType: "atlas_delta", directive: { tenantId: T, pendingRecordId: "r1", operationId: "op-r1", productCode: code } });
    const { question, hasMarkup } = await acceptWith(id);
    assert.equal(hasMarkup, false);
    assert.equal(
      question,
      `Soporte solicita eliminar un registro local de sincronizacion del producto "${code.slice(0, 160)}" (estado del registro: "en conflicto") y volver a descargar los productos desde Cloud. No se modificaran ventas ni productos en Cloud. ¿Permitir?`,
    );
    await until(settledInvitation(id), "respuesta");
    assert.equal(statusLine(), "Mantenimiento local aplicado y productos actualizados desde Cloud.");
    assert.deepEqual(await stored(STORES.productPendingOperations), []);
    assert.deepEqual(reloads, [[code.slice(0, 160)]]);
    const record = recordOf(id);
    assert.equal(record.endReason, "atlas_applied");
    assert.equal(record.clientApp, "desktop");
    assert.deepEqual(record.result, { ok: true, removed: true, alreadyMissing: false, pendingRecordId: "r1", operationId: "op-r1", productCode: code.slice(0, 160), cloudRefreshOk: true, previousStatus: "conflict" });
    assert.equal(invitationOf(id).sessionId, id);
  });

  test("a record already gone still reloads the catalogue", async () => {
    const id = invite({ requestType: "atlas_delta", directive: { tenantId: T, pendingRecordId: "r9", operationId: "op-r9", productCode: "c-r9" } });
    const { question } = await acceptWith(id);
    assert.doesNotMatch(question, /estado del registro/);
    await until(settledInvitation(id), "respuesta");
    assert.deepEqual(reloads, [["c-r9"]]);
    assert.deepEqual(recordOf(id).result, { ok: true, removed: false, alreadyMissing: true, pendingRecordId: "r9", operationId: "op-r9", productCode: "c-r9", cloudRefreshOk: true });
  });

  const refusals = [
    [
      "another business: refused before touching anything",
      { tenantId: "t2", pendingRecordId: "r1", operationId: "op-r1", productCode: "c-r1" },
      pendingRow("r1", { tenantId: "t2" }),
      "La solicitud de mantenimiento no pertenece a este comercio.",
    ],
    [
      "a change never uploaded: kept",
      { tenantId: T, pendingRecordId: "r1", operationId: "op-r1", productCode: "c-r1" },
      pendingRow("r1", { status: "local_pending" }),
      "El registro local tiene un cambio que todavia no llego a Cloud (estado: pendiente de subir). No se elimina.",
    ],
    [
      "a sweep with an empty cloud catalogue: nothing deleted",
      { tenantId: T, mode: "local_products_absent_cloud", candidates: [{ localProductId: "p1", productCode: "111" }] },
      null,
      "Cloud no devolvio productos de este comercio: no se elimina ningun producto local.",
    ],
  ];
  for (const [name, directive, row, message] of refusals) {
    test(name, async () => {
      await seedPending(row ? [row] : [], [{ id: "p1", kioscoId: T, codigo: "111", barcode: "111", synced: true }]);
      const id = invite({ requestType: "atlas_delta", directive });
      await acceptWith(id);
      await until(() => errorLine() !== "", "error");
      assert.equal(errorLine(), message);
      assert.equal(panelMode(), "hidden");
      assert.deepEqual(reloads, []);
      assert.equal(recordOf(id), null);
      assert.equal((await stored(STORES.productPendingOperations)).length, row ? 1 : 0);
      assert.equal((await stored(STORES.products)).length, 1);
    });
  }

  test("stock recovery: confirmed sales removed, the rest skipped, counts recorded", async () => {
    await seedPending([confirmedSale("s1", { productCode: "111" }), confirmedSale("s2", { backendReceipt: { operationId: "op-otra", syncVersion: 3 } })]);
    const candidates = [{ pendingRecordId: "s1", operationId: "op-s1" }, { pendingRecordId: "s2", operationId: "op-s2" }];
    const id = invite({ requestType: "atlas_delta", directive: { tenantId: T, mode: "confirmed_stock_recovery", candidates } });
    const { question } = await acceptWith(id);
    assert.match(question, /^Soporte solicita ejecutar una funcion en el entorno local/);
    await until(settledInvitation(id), "respuesta");
    assert.equal(statusLine(), "Recuperación local terminada: 1 operación(es) retirada(s), 1 omitida(s). Catálogo actualizado.");
    assert.deepEqual(reloads, [["111"]]);
    const record = recordOf(id);
    assert.equal(record.endReason, "stock_recovery_applied");
    assert.deepEqual(record.result, { ok: true, removed: false, alreadyMissing: false, pendingRecordId: null, operationId: null, productCode: null, cloudRefreshOk: true, stockRecovery: true, requestedCount: 2, removedCount: 1, skippedCount: 1 });
    assert.deepEqual((await stored(STORES.productPendingOperations)).map((row) => row.pendingRecordId), ["s2"]);
  });

  test("stock recovery whose reload fails: the removal stays, the failure is recorded and answered", async () => {
    answerReload = (detail) => detail.reject(new Error("Sin conexion con Cloud."));
    await seedPending([confirmedSale("s1", { productCode: "111" })]);
    const id = invite({ requestType: "atlas_delta", directive: { tenantId: T, mode: "confirmed_stock_recovery", candidates: [{ pendingRecordId: "s1", operationId: "op-s1" }] } });
    await acceptWith(id);
    await until(settledInvitation(id), "respuesta");
    assert.equal(errorLine(), "Sin conexion con Cloud.");
    assert.equal(panelMode(), "hidden");
    const record = recordOf(id);
    assert.equal(record.endReason, "stock_recovery_failed");
    assert.deepEqual(record.result, { ok: false, stockRecovery: true, error: "Sin conexion con Cloud.", localApplied: true, requestedCount: 1, removedCount: 1, skippedCount: 0, pendingRecordId: null, operationId: null, productCode: null });
    assert.equal(invitationOf(id).status, "accepted");
    assert.deepEqual(await stored(STORES.productPendingOperations), []);
  });

  test("stock recovery whose record cannot be written: the invitation is turned down", async () => {
    const id = invite({ requestType: "atlas_delta", directive: { tenantId: T, mode: "confirmed_stock_recovery", candidates: [] } });
    fakeCloud.firestore.failNext("set", `supportSessions/${id}`, { code: "unavailable" });
    await acceptWith(id);
    await until(settledInvitation(id), "respuesta");
    assert.equal(errorLine(), "La recuperacion local no contiene operaciones validas.");
    assert.deepEqual([invitationOf(id).status, invitationOf(id).sessionId], ["rejected", null]);
    assert.equal(panelMode(), "hidden");
  });

  test("sweep: only products the server's full list lacks are deleted, then the catalogue reloads", async () => {
    fakeCloud.firestore.set("tenants/t1/productos/doc-200", { codigo: "200" });
    await seedPending(
      [pendingRow("po", { productCode: "300", status: "local_pending" })],
      [
        { id: "p100", kioscoId: T, codigo: "100", barcode: "100", synced: true },
        { id: "p200", kioscoId: T, codigo: "200", barcode: "200", synced: true },
        { id: "p300", kioscoId: T, codigo: "300", barcode: "300", synced: true },
      ],
    );
    const candidates = [
      { localProductId: "p100", productCode: "100" },
      { localProductId: "p200", productCode: "200" },
      { localProductId: "p300", productCode: "300" },
    ];
    const id = invite({ requestType: "atlas_delta", directive: { tenantId: T, mode: "local_products_absent_cloud", candidates } });
    const { question } = await acceptWith(id);
    assert.match(question, /^Soporte solicita revisar 3 productos locales,/);
    await until(settledInvitation(id), "respuesta");
    fakeCloud.firestore.delete("tenants/t1/productos/doc-200");
    assert.equal(statusLine(), "Limpieza local aplicada: 1 registro(s) eliminado(s). Catalogo actualizado desde Cloud.");
    assert.deepEqual((await stored(STORES.products)).map((row) => row.id).sort(), ["p200", "p300"]);
    assert.deepEqual(reloads, [["100"]]);
    const { result } = recordOf(id);
    assert.deepEqual(
      [result.bulkCleanup, result.requestedCount, result.removedCount, result.cloudPresentCount, result.pendingSkippedCount, result.changedSkippedCount],
      [true, 3, 1, 1, 1, 0],
    );
  });

  test("a second press while a request is being handled starts nothing", async () => {
    const id = invite({ requestType: "atlas_delta", directive: { tenantId: T, pendingRecordId: "r9", operationId: "op-r9", productCode: "c-r9" } });
    await until(() => panelMode() === "pending", "invitacion");
    const accept = panel().querySelector("[aria-label='Aceptar asistencia']");
    accept.click();
    await until(() => document.getElementById("support-action-confirm"), "pregunta");
    const first = document.getElementById("support-action-confirm");
    accept.click();
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(document.getElementById("support-action-confirm"), first);
    await answerQuestion(first, true);
    await until(settledInvitation(id), "respuesta");
    assert.equal(reloads.length, 1);
  });
});

test("a question replaced by a newer one answers its caller no, and the newer one still answers", async () => {
  const { confirmSupportAction } = await import("../../../frontend/js/support/support-client.js");
  const first = confirmSupportAction("¿Primera?");
  const second = confirmSupportAction("¿Segunda?");
  assert.equal(await first, false);
  const dialogs = document.querySelectorAll("#support-action-confirm");
  assert.equal(dialogs.length, 1);
  assert.equal(dialogs[0].querySelector("p").textContent, "¿Segunda?");
  await answerQuestion(dialogs[0], true);
  assert.equal(await second, true);
});
