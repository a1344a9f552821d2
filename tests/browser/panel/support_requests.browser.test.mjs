// Support's local requests in real Chromium against the FAKE back end: the support console page
// asks the signed-in employee's panel for a diagnostic report and then for a sweep of local
// products the cloud no longer has; the user consents on the panel each time; the report and
// the support records land in the fake cloud, the sweep removes only the product the cloud
// lacks, and the panel reloads the catalogue with a forced full synchronisation.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { FAKE_CLOUD_SCENARIO_KEY, FAKE_CLOUD_SIGNED_IN_KEY, fakeCloudSessionScript, setFakeCloudScenario } from "./support/fake_cloud_session.mjs";

function product(i) {
  const code = `P${String(i).padStart(3, "0")}`;
  return { tenantId: "t1", codigo: code, nombre: `Producto ${i}`, categoria: "Almacen", precioVenta: 100 + i, precioCompra: 50, stock: 10 + i, kioscoId: "t1", syncVersion: 1 };
}

const SCENARIO = {
  users: [{ uid: "e1", email: "ana@kiosco.com", password: "secreto1", emailVerified: true, claims: { tenantId: "t1", role: "empleado" } }],
  documents: {
    "empleados/e1": { kioscoId: "t1", estado: "activo", displayName: "Ana", emailVerified: true, puedeVerStock: true },
    "tenants/t1": { businessTypeId: "kiosco" },
  },
  productFeed: { products: [product(1), product(2), product(3)] },
  shareWrites: true,
};
const WAIT = { timeout: 30000 };

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

// The business's local products as the panel's database holds them: [id, code] pairs.
function localProducts(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("quelmarDB");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const request = open.result.transaction("products").objectStore("products").index("byKiosco").getAll("t1");
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result.map((row) => [row.id, row.codigo]).sort((a, b) => a[1].localeCompare(b[1])));
          };
          request.onerror = () => reject(request.error);
        };
      }),
  );
}

async function consent(panel, expectedInvitationText) {
  await panel.waitForSelector("#assistance-invitation-toast:not(.hidden) [aria-label='Aceptar asistencia']", WAIT);
  assert.equal(await panel.textContent("#assistance-invitation-toast .assistance-toast-message"), expectedInvitationText);
  await panel.click("[aria-label='Aceptar asistencia']");
  await panel.waitForSelector("#support-action-confirm", WAIT);
  const question = await panel.textContent("#support-action-confirm p");
  await panel.click("#support-action-confirm >> text=Aceptar");
  return question;
}

const cloudDocument = (page, path) => page.evaluate((where) => window.__KESTROVA_FAKE_CLOUD__.firestore.get(where), path);

async function untilCloudDocument(page, path) {
  await page.waitForFunction((where) => window.__KESTROVA_FAKE_CLOUD__.firestore.get(where) !== null, path, WAIT);
  return cloudDocument(page, path);
}

test("support asks for a report and a sweep; the user consents; records, report and catalogue reload follow", async () => {
  const panel = await harness.openPage("/__test__/blank.html");
  await panel.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, SCENARIO]);
  await panel.evaluate(([key]) => localStorage.removeItem(`${key}.shared`), [FAKE_CLOUD_SCENARIO_KEY]);
  await panel.evaluate(([key, uid]) => localStorage.setItem(key, JSON.stringify(uid)), [FAKE_CLOUD_SIGNED_IN_KEY, "e1"]);
  await panel.goto(harness.url("/panel.html"));
  await panel.waitForFunction(() => document.documentElement.dataset.kestrovaSessionReady === "true", null, WAIT);
  // The first start fills the empty local catalogue from the cloud.
  const deadline = Date.now() + WAIT.timeout;
  while ((await localProducts(panel)).length < 3) {
    if (Date.now() > deadline) throw new Error("el catalogo local no se lleno");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const supportConsole = await harness.openPage("/__test__/support_console.html");
  await supportConsole.waitForFunction(() => Boolean(window.supportConsole), null, WAIT);

  // A diagnostic report with the local products section.
  await supportConsole.evaluate(() => window.supportConsole.invite("e1", "diag-1", { requestType: "local_diagnostics", sections: { localProducts: true } }));
  const diagnosticsQuestion = await consent(panel, "Soporte quiere analizar el estado local de Kestrova.");
  assert.equal(diagnosticsQuestion, 'Soporte solicita un diagnostico local con estas secciones: "localProducts". No se enviaran precios, costos, clientes, contrasenas ni tokens. ¿Permitir?');
  await panel.waitForFunction(() => document.getElementById("assistance-status").textContent === "Diagnostico local enviado a soporte.", null, WAIT);
  const report = await untilCloudDocument(supportConsole, "supportSessions/diag-1/indexDBconflicto/report");
  assert.equal(report.schemaVersion, 3);
  assert.deepEqual(report.localProducts.map((row) => row.productCode).sort(), ["P001", "P002", "P003"]);
  assert.equal(JSON.stringify(report).includes("precio"), false);
  const diagnosticsRecord = await untilCloudDocument(supportConsole, "supportSessions/diag-1");
  assert.deepEqual([diagnosticsRecord.endReason, diagnosticsRecord.clientUid, diagnosticsRecord.businessId, diagnosticsRecord.acceptedBy], ["diagnostics_uploaded", "e1", "t1", "agente-1"]);
  assert.equal((await cloudDocument(supportConsole, "supportInvitations/diag-1")).status, "accepted");

  // A product the cloud no longer has lingers locally; support asks for a sweep of it and of one
  // the cloud still has.
  await panel.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("quelmarDB");
        open.onsuccess = () => {
          const tx = open.result.transaction("products", "readwrite");
          tx.objectStore("products").put({ id: "local-9", kioscoId: "t1", codigo: "VIEJO9", barcode: "VIEJO9", nombre: "Viejo", stock: 1, synced: true, pendingDelete: false, syncVersion: 1 });
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
  );
  const kept = (await localProducts(panel)).find(([, code]) => code === "P001");
  const fakePanelCalls = () => panel.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.calls("prepareProductSync").filter((call) => call.data?.requestedMode === "force_full_user").length);
  const forcedBefore = await fakePanelCalls();
  const directive = { tenantId: "t1", mode: "local_products_absent_cloud", candidates: [{ localProductId: "local-9", productCode: "VIEJO9" }, { localProductId: kept[0], productCode: "P001" }] };
  await supportConsole.evaluate((given) => window.supportConsole.invite("e1", "sweep-1", { requestType: "atlas_delta", directive: given }), directive);
  const sweepQuestion = await consent(panel, "Soporte solicita mantenimiento de un registro local.");
  assert.match(sweepQuestion, /^Soporte solicita revisar 2 productos locales, eliminar solamente los que ya no existan en Cloud/);
  await panel.waitForFunction(
    () => document.getElementById("assistance-status").textContent === "Limpieza local aplicada: 1 registro(s) eliminado(s). Catalogo actualizado desde Cloud.",
    null,
    WAIT,
  );
  assert.equal(await panel.textContent("#assistance-error"), "");
  assert.ok((await fakePanelCalls()) > forcedBefore, "the catalogue was reloaded with a forced full sync");
  assert.deepEqual((await localProducts(panel)).map(([, code]) => code), ["P001", "P002", "P003"]);
  const sweepRecord = await untilCloudDocument(supportConsole, "supportSessions/sweep-1");
  assert.equal(sweepRecord.endReason, "atlas_applied");
  assert.deepEqual(
    [sweepRecord.result.bulkCleanup, sweepRecord.result.removedCount, sweepRecord.result.cloudPresentCount, sweepRecord.result.cloudRefreshOk],
    [true, 1, 1, true],
  );
  assert.equal((await cloudDocument(supportConsole, "supportInvitations/sweep-1")).status, "accepted");
  assert.equal(await panel.isVisible("#assistance-invitation-toast"), false);
  assert.deepEqual(harness.externalRequests, []);
});
