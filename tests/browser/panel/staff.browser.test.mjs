// Staff administration in real Chromium. Desktop-offline: the owner creates an employee from
// the configuration screen, gives a permission, the employee signs in with that account and
// sees only what it allows, then the owner removes the employee. Cloud, against the FAKE back
// end: the owner creates an employee whose verification link is on the product's web domain,
// the employee signs in, and a permission withdrawn while the employee's panel is open takes
// effect there. Screenshots of the configuration sections at both window sizes go to
// build/test-artifacts/config.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { fakeCloudSessionScript } from "./support/fake_cloud_session.mjs";
import { CLOUD_OWNER_SCENARIO, screenshots, setUpOfflineBusiness, signInCloudOwner, waitForPanel } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

// Each section at both window sizes; with a selector, that part is scrolled into view first.
const shootSection = screenshots("config", { fromTop: true });
const shootDialog = screenshots("config");

async function shootSections(page, prefix, sections) {
  await page.waitForFunction(() => document.getElementById("employee-action-toast").classList.contains("hidden"), null, { polling: 100 });
  for (const [tab, name, scrollTo] of sections) {
    await page.click(tab);
    await shootSection(page, `${prefix}-${name}`, scrollTo);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
}

const visibleTabs = (page) =>
  page.$$eval("#config-sections-nav [data-config-section]", (buttons) =>
    buttons.filter((button) => !button.classList.contains("hidden")).map((button) => button.dataset.configSection),
  );

const shownConfigSections = (page) =>
  page.$$eval("#config-panel > [role=tabpanel]", (sections) => sections.filter((s) => !s.classList.contains("hidden")).map((s) => s.id));

async function waitForFeedback(page, expected) {
  await page.waitForFunction((text) => document.getElementById("employee-feedback").textContent === text, expected);
}

test("desktop-offline: the owner creates an employee, the employee signs in with that account and its permissions, then is removed", async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.accept());
  await setUpOfflineBusiness(page);

  await page.click("#config-mode-btn");
  await page.waitForFunction(() => document.body.classList.contains("mode-config"));
  // No update bridge outside the shell and no cloud sync in this mode.
  assert.deepEqual(await visibleTabs(page), ["general", "printer", "fiado", "traceability", "employees", "product_activity", "audits"]);
  assert.deepEqual(await shownConfigSections(page), ["config-section-general"]);

  await page.click("#config-section-btn-employees");
  assert.deepEqual(await shownConfigSections(page), ["employee-admin-panel"]);
  assert.equal(await page.getAttribute("#config-section-btn-employees", "aria-selected"), "true");
  assert.equal(await page.isVisible("#employer-pin-card"), false, "no PIN card without a cloud account");
  await page.waitForFunction(() => document.getElementById("employee-list-table-body").textContent === "No hay empleados registrados.");

  // A name outside the allowed characters is refused with the form's message, and kept as text.
  await page.fill("#employee-display-name", "<img src=x onerror=alert(1)>");
  await page.fill("#employee-email", "ana@example.com");
  await page.fill("#employee-password", "empleada1");
  await page.click("#create-employee-btn");
  await waitForFeedback(page, "El nombre visible solo admite letras, numeros, espacios y signos comunes (._,-).");

  await page.fill("#employee-display-name", "Ana Gomez");
  await page.click("#create-employee-btn");
  await waitForFeedback(page, "Empleado local creado correctamente.");
  await page.waitForFunction(() => document.querySelectorAll("#employee-list-table-body tr[data-employee-uid]").length === 1);
  const row = await page.$eval("#employee-list-table-body tr[data-employee-uid]", (tr) => ({
    uid: tr.dataset.employeeUid,
    cells: [...tr.cells].slice(0, 3).map((cell) => cell.textContent),
    boxes: [...tr.querySelectorAll("input[type=checkbox]")].map((box) => box.checked),
  }));
  assert.deepEqual(row.cells, ["Ana Gomez", "ana@example.com", "Si"]);
  assert.deepEqual(row.boxes, [false, false, true, false]);

  // Discounts need the cloud: refused and the tick goes back.
  await page.click(`[data-toggle-discounts-id="${row.uid}"]`);
  await waitForFeedback(page, "Los descuentos y promociones requieren una sesión Desktop conectada a Cloud.");
  assert.equal(await page.isChecked(`[data-toggle-discounts-id="${row.uid}"]`), false);
  await page.click(`[data-toggle-create-products-id="${row.uid}"]`);
  await waitForFeedback(page, "Permiso activado: el empleado ya puede crear productos.");
  await page.click(`[data-toggle-view-stock-id="${row.uid}"]`);
  await waitForFeedback(page, "Permiso removido: el empleado ya no puede ver stock.");

  // The edit overlay: a mismatched repetition is refused; Escape closes it.
  await page.click(`[data-edit-employee-id="${row.uid}"]`);
  await page.waitForFunction(() => !document.getElementById("employee-edit-overlay").classList.contains("hidden"));
  // The dialog puts the keyboard on the name a moment after it opens: typing before that would
  // land in the name.
  await page.waitForFunction(() => document.activeElement?.id === "employee-edit-display-name");
  assert.equal(await page.inputValue("#employee-edit-display-name"), "Ana Gomez");
  await page.fill("#employee-edit-password-confirm", "otra1234");
  await page.click("#employee-edit-save-btn");
  await page.waitForFunction(
    () => document.getElementById("employee-edit-feedback").textContent === "Completa ambos campos de contraseña para confirmar el cambio.",
  );
  await shootDialog(page, "offline-employee-edit");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.getElementById("employee-edit-overlay").classList.contains("hidden"));

  await shootSections(page, "offline", [
    ["#config-section-btn-general", "general"],
    ["#config-section-btn-traceability", "traceability"],
    ["#config-section-btn-employees", "employees"],
    ["#config-section-btn-employees", "employees-table", ".employee-list-card"],
    ["#config-section-btn-product-activity", "product-activity"],
    ["#config-section-btn-audits", "audits"],
  ]);
  assert.equal(
    await page.textContent("#deleted-products-table-body"),
    "La papelera de productos no esta disponible en modo offline porque depende de servicios cloud.",
  );
  assert.equal(await page.textContent("#audit-sales-table-body"), "La auditoria no esta disponible en modo offline porque depende de servicios cloud.");

  // The stored staff copy holds the employee's fields only.
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  assert.equal(/passwordHash|passwordSalt|loginKey|empleada1/.test(stored), false);
  assert.match(stored, /tivaran_tenant_employees::/);

  // The employee signs in with the account the owner made.
  await page.click("#logout-btn");
  await page.waitForURL(/index\.html/);
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  await page.click("#login-mode-offline-btn");
  await page.waitForFunction(() => document.querySelectorAll("#offline-employee-select option").length === 2);
  const option = await page.$eval("#offline-employee-select option:nth-child(2)", (o) => ({ value: o.value, label: o.textContent }));
  assert.equal(option.label, "Ana Gomez");
  await page.selectOption("#offline-employee-select", option.value);
  await page.fill("#offline-employee-password", "empleada1");
  await page.click("#offline-employee-login-btn");
  await waitForPanel(page);
  assert.equal(await page.textContent("#session-info"), "Ana Gomez (empleado)");
  assert.equal(await page.isVisible("#config-mode-btn"), false);
  assert.equal(await page.isVisible("#mode-metrics"), false);
  assert.equal(await page.isDisabled("#mode-add-product"), false, "the right to create products was granted");
  const seen = await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    return { canViewStock: panelState.currentUser.canViewStock, canCreate: panelState.currentUser.canCreateProducts };
  });
  assert.deepEqual(seen, { canViewStock: false, canCreate: true });
  // The staff functions refuse her even when called from the page.
  const refused = await page.evaluate(async () => {
    const staff = await import("/js/staff/offline_employees.js");
    return staff.createOfflineEmployee({ displayName: "Intruso", email: "x@example.com", password: "secreto1" });
  });
  assert.deepEqual(refused, { ok: false, error: "Solo el empleador puede administrar empleados locales." });

  // The owner removes her; she can no longer sign in.
  await page.click("#logout-btn");
  await page.waitForURL(/index\.html/);
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  await page.click("#login-mode-offline-btn");
  await page.fill("#offline-login-password", "clave123");
  await page.click("#offline-login-btn");
  await waitForPanel(page);
  await page.click("#config-mode-btn");
  await page.click("#config-section-btn-employees");
  await page.waitForSelector(`[data-delete-employee-id="${row.uid}"]`);
  await page.click(`[data-delete-employee-id="${row.uid}"]`);
  await waitForFeedback(page, "Empleado eliminado correctamente.");
  await page.waitForFunction(() => document.getElementById("employee-list-table-body").textContent === "No hay empleados registrados.");
  await page.click("#logout-btn");
  await page.waitForURL(/index\.html/);
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  assert.deepEqual(harness.consoleErrors(page), []);
  await page.close();
});

const CLOUD_SCENARIO = {
  ...CLOUD_OWNER_SCENARIO,
  documents: {
    ...CLOUD_OWNER_SCENARIO.documents,
    "tenants/t1/auditoria_productos/a1": {
      createdAt: { __timestampMs: Date.parse("2026-03-02T15:04:00Z") },
      actorName: "<b>Lucia</b>",
      action: "stock_reduction",
      productName: "Yerba",
      productCode: "779",
      beforeStock: 3,
      attemptedStock: -2,
    },
    "tenants/t1/ventas/v1": { createdAt: { __timestampMs: Date.parse("2026-03-01T12:00:00Z") }, auditRequired: true, total: 1500.5, usuarioNombre: "Ana", auditReason: "precio_manual", auditSource: "checkout" },
    "tenants/t1/productos_eliminados/d1": { nombre: "Alfajor", codigo: "123", deletedAt: { __timestampMs: Date.parse("2026-03-03T10:00:00Z") }, deletedByName: "Lucia", visible: true },
  },
  staff: true,
  shareWrites: true,
};

test("cloud: the owner creates an employee, the employee signs in, a permission withdrawn while her panel is open takes effect", async () => {
  const owner = await harness.openPage("/index.html");
  owner.on("dialog", (dialog) => dialog.accept());
  await signInCloudOwner(owner, CLOUD_SCENARIO, { fresh: true });
  await owner.waitForFunction(() => Boolean(window.__KESTROVA_FAKE_STAFF__));

  await owner.click("#config-mode-btn");
  await owner.click("#config-section-btn-employees");
  await owner.waitForFunction(() => document.getElementById("employer-pin-status").textContent === "PIN configurado");
  assert.equal(await owner.textContent("#employer-pin-email"), "lucia@kiosco.com");
  assert.equal(await owner.isVisible("#employer-pin-change-btn"), true);
  assert.equal(await owner.isVisible("#employer-pin-add-btn"), false);
  await owner.waitForFunction(() => document.getElementById("employee-list-table-body").textContent === "No hay empleados registrados.");

  // The cloud refuses a name longer than 12 before calling.
  await owner.fill("#employee-display-name", "Ana");
  await owner.fill("#employee-email", "Ana@Kiosco.com");
  await owner.fill("#employee-password", "12345");
  await owner.click("#create-employee-btn");
  await waitForFeedback(owner, "La contraseña temporal debe tener al menos 6 caracteres.");
  await owner.fill("#employee-password", "secreto1");
  await owner.click("#create-employee-btn");
  await waitForFeedback(owner, "Empleado creado y correo de verificacion enviado.");
  await owner.waitForFunction(() => document.querySelectorAll("#employee-list-table-body tr[data-employee-uid]").length === 1);
  const mail = await owner.evaluate(() => window.__KESTROVA_FAKE_STAFF__.mails()[0]);
  assert.equal(mail.to, "ana@kiosco.com");
  assert.equal(mail.appBaseUrl, "https://kestrova.app");
  assert.match(mail.link, /^https:\/\/kestrova\.app\//);
  const uid = mail.uid;
  assert.equal(await owner.textContent(`tr[data-employee-uid="${uid}"] td:nth-child(3)`), "No");

  // Before the link is opened the employee is refused; after, she signs in.
  const employee = await harness.context.newPage();
  employee.on("dialog", (dialog) => dialog.accept());
  await employee.goto(harness.url("/index.html"));
  // The fake keeps each page's account in that page, as two counter computers would; this
  // browser remembers the owner, so the second page leaves the owner's gate as an employee.
  await employee.waitForFunction(() => !document.getElementById("employer-access-overlay").classList.contains("hidden"));
  await employee.click("#employer-access-employee-btn");
  await employee.waitForLoadState("load");
  await employee.waitForFunction(() => !document.getElementById("login-mode-cloud-btn").disabled);
  await employee.waitForFunction(() => document.getElementById("employer-access-overlay").classList.contains("hidden"));
  await employee.click("#login-mode-cloud-btn");
  await employee.fill("#employee-email", "ana@kiosco.com");
  await employee.fill("#employee-password", "secreto1");
  await employee.click("#employee-login-btn");
  await employee.waitForFunction(() => document.getElementById("login-feedback").textContent === "Debes verificar tu correo antes de ingresar.");
  await owner.bringToFront();
  await owner.evaluate((id) => window.__KESTROVA_FAKE_STAFF__.verifyEmail(id), uid);
  // Granted before she signs in: creating products.
  await owner.click(`[data-toggle-create-products-id="${uid}"]`);
  await waitForFeedback(owner, "Permiso activado: el empleado ya puede crear productos.");
  await employee.bringToFront();
  await employee.click("#employee-login-btn");
  await waitForPanel(employee);
  assert.equal(await employee.textContent("#session-info"), "Ana (empleado)");
  assert.equal(await employee.isVisible("#config-mode-btn"), false);
  assert.equal(await employee.isVisible("#mode-metrics"), false);
  assert.equal(await employee.isDisabled("#mode-add-product"), false);
  await employee.click("#mode-add-product");
  await employee.waitForFunction(() => document.body.classList.contains("mode-add"));

  // Withdrawn while her panel is open: the add screen closes and its button is disabled.
  await owner.bringToFront();
  await owner.click(`[data-toggle-create-products-id="${uid}"]`);
  await waitForFeedback(owner, "Permiso removido: el empleado ya no puede crear productos.");
  // Her page is in the background: its checks poll by time, not by animation frame.
  await employee.waitForFunction(() => document.getElementById("mode-add-product").disabled === true, null, { polling: 100 });
  await employee.waitForFunction(() => document.body.classList.contains("mode-sell"), null, { polling: 100 });
  assert.equal(await employee.evaluate(() => document.getElementById("product-feedback").textContent), "No tienes permiso para crear productos.");

  // The owner renames her; the cloud checks the name first.
  await owner.click(`[data-edit-employee-id="${uid}"]`);
  await owner.waitForFunction(() => document.activeElement?.id === "employee-edit-display-name");
  // Set past the field's own length limit, to reach the check.
  await owner.evaluate(() => {
    document.getElementById("employee-edit-display-name").value = "Ana Maria Lopez";
  });
  await owner.click("#employee-edit-save-btn");
  await owner.waitForFunction(
    () => document.getElementById("employee-edit-feedback").textContent === "El nombre visible debe tener como maximo 12 caracteres.",
  );
  await owner.fill("#employee-edit-display-name", "Ana M");
  await owner.click("#employee-edit-save-btn");
  await owner.waitForFunction(() => document.getElementById("employee-action-toast").textContent === "Empleado actualizado: nombre visible guardado.");
  await owner.waitForFunction((id) => document.querySelector(`tr[data-employee-uid="${id}"] td`)?.textContent === "Ana M", uid);

  // Configuration sections with cloud data; record texts drawn as text.
  await owner.click("#config-section-btn-product-activity");
  await owner.waitForFunction(() => document.querySelectorAll("#product-activity-table-body tr").length === 1);
  const activity = await owner.$$eval("#product-activity-table-body td", (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(activity.slice(1), ["<b>Lucia</b>", "Reducción de stock", "Yerba (779)", "\u26A0 Intento bloqueado: stock actual 3, intento -2."]);
  assert.equal(await owner.textContent("#product-activity-load-more-btn"), "No hay mas registros");
  await owner.click("#config-section-btn-audits");
  await owner.waitForFunction(() => document.querySelectorAll("#audit-sales-table-body td").length === 5);
  const audit = await owner.$$eval("#audit-sales-table-body td", (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(audit.slice(1), ["Ana", "$1500.50", "precio_manual", "checkout"]);
  await owner.click("#config-section-btn-traceability");
  await owner.waitForFunction(() => document.querySelectorAll("#deleted-products-table-body button").length === 1);
  assert.equal(
    await owner.textContent("#deleted-products-window-note"),
    "Mostrando y filtrando hasta 20 registros visibles en modo de compatibilidad.",
  );
  await shootSections(owner, "cloud", [
    ["#config-section-btn-general", "general"],
    ["#config-section-btn-traceability", "traceability"],
    ["#config-section-btn-employees", "employees"],
    ["#config-section-btn-employees", "employees-table", ".employee-list-card"],
    ["#config-section-btn-product-activity", "product-activity"],
    ["#config-section-btn-audits", "audits"],
  ]);

  // Hiding the traceability records: a failed attempt keeps its operation id for the retry.
  const dialogs = [];
  owner.on("dialog", (dialog) => dialogs.push(dialog.message()));
  await owner.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.failCall("clearTraceabilityRecords", { code: "unavailable" }));
  await owner.click("#config-section-btn-traceability");
  await owner.click("#clear-traceability-records-btn");
  await owner.waitForFunction(() => document.getElementById("clear-traceability-records-btn").textContent === "Vaciar registros" && !document.getElementById("clear-traceability-records-btn").disabled);
  await owner.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.onCall("clearTraceabilityRecords", () => ({ hiddenProducts: 1, deletedSales: 0 })));
  await owner.click("#clear-traceability-records-btn");
  await owner.waitForFunction(() => document.getElementById("clear-traceability-records-btn").getAttribute("aria-busy") === "false");
  await owner.waitForTimeout(100);
  const hideIds = await owner.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.calls("clearTraceabilityRecords").map((call) => call.data));
  assert.equal(hideIds.length, 2);
  assert.equal(hideIds[0].operationId, hideIds[1].operationId);
  assert.match(hideIds[0].operationId, /^trace-ui-/);
  assert.deepEqual({ ...hideIds[0], operationId: "" }, { operationId: "", requestSchemaVersion: 2, clientType: "web" });
  assert.ok(dialogs.includes("No se pudieron ocultar todos los registros. Intenta nuevamente; la operacion continuara con la misma referencia."));
  assert.ok(dialogs.includes("Registros ocultados correctamente. Productos: 1. Ventas: 0."));

  // Restoring a deleted product through the product service; the list then says so.
  await owner.evaluate(() =>
    window.__KESTROVA_FAKE_CLOUD__.functions.onCall("restoreDeletedProduct", (data) => {
      window.__KESTROVA_FAKE_CLOUD__.firestore.merge(`tenants/t1/productos_eliminados/${data.deletedProductId}`, { restoreStatus: "restored" });
      return { success: true, message: "Producto restaurado correctamente." };
    }),
  );
  await owner.click("#config-section-btn-traceability");
  await owner.click('[data-restore-deleted-product-id="d1"]');
  await owner.waitForFunction(() => document.querySelector("#deleted-products-table-body td:nth-child(5)")?.textContent === "Restaurado");
  assert.ok(dialogs.includes("Se restaurara este producto al catalogo activo. Deseas continuar?"));
  const restoreCalls = await owner.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.calls("restoreDeletedProduct").map((call) => call.data.deletedProductId));
  assert.deepEqual(restoreCalls, ["d1"]);

  // Changing the owner PIN: the dialog's checks, then the save removes this tab's confirmation.
  await owner.click("#config-section-btn-employees");
  await owner.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.onCall("changeEmployerPin", (data) => {
    if (data.currentPin !== "4321") throw { code: "permission-denied" };
    return { ok: true };
  }));
  await owner.click("#employer-pin-change-btn");
  await owner.waitForFunction(() => document.getElementById("employer-pin-dialog").open);
  assert.equal(await owner.textContent("#employer-pin-dialog-title"), "Cambiar PIN");
  assert.equal(await owner.isVisible("#employer-pin-current"), true);
  await shootDialog(owner, "cloud-pin-dialog");
  const pinFeedback = (text) => owner.waitForFunction((t) => document.getElementById("employer-pin-dialog-feedback").textContent === t, text);
  for (const [current, next, repeated, message] of [
    ["4321", "12a4", "12a4", "El PIN debe contener entre 4 y 10 digitos."],
    ["4321", "5678", "5679", "Los PIN nuevos no coinciden."],
    ["", "5678", "5678", "Ingresa el PIN actual."],
    ["0000", "5678", "5678", "PIN incorrecto."],
  ]) {
    await owner.fill("#employer-pin-current", current);
    await owner.fill("#employer-pin-new", next);
    await owner.fill("#employer-pin-confirm", repeated);
    await owner.click("#employer-pin-save-btn");
    await pinFeedback(message);
  }
  await owner.fill("#employer-pin-current", "4321");
  await owner.click("#employer-pin-save-btn");
  await pinFeedback("PIN guardado. Se solicitara en tu proximo ingreso.");
  await owner.waitForFunction(() => !document.getElementById("employer-pin-dialog").open);
  assert.equal(await owner.evaluate(() => sessionStorage.getItem("kestrova.employerAccessConfirmed")), null);

  // Removal ends her account.
  await owner.click("#config-section-btn-employees");
  await owner.click(`[data-delete-employee-id="${uid}"]`);
  await waitForFeedback(owner, "Empleado eliminado correctamente.");
  const stored = await owner.evaluate(() => JSON.stringify(Object.entries(localStorage).filter(([key]) => key.startsWith("tivaran_"))));
  assert.equal(/secreto1|password/.test(stored), false);
  const calls = await owner.evaluate(() => window.__KESTROVA_FAKE_CLOUD__.functions.calls("crearEmpleado").map((call) => call.data.appBaseUrl));
  assert.deepEqual(calls, ["https://kestrova.app"]);
  assert.deepEqual(harness.consoleErrors(owner), []);
  assert.deepEqual(harness.externalRequests, []);
  await employee.close();
  await owner.close();
});
