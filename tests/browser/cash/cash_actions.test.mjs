// The cash screen's actions in Chromium on a desktop-offline business: the owner opens the own
// cash box by prompt (amounts read strictly), takes money out (more than the cash is refused
// before any service call), closes the own cash (the closure's cash to deliver to the cent, and a
// failed refresh said on screen), deletes the closure through its overlay with a toast; starts
// an employee's shift from the shift dialog and closes that employee's cash box.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";

let harness;
let page;
before(async () => {
  harness = await startBrowserHarness();
  page = await harness.openPage();
  await page.evaluate(async () => {
    // The cash bar, feedback line, tables and overlays the actions use, before the element
    // registry is built by the first import.
    document.body.insertAdjacentHTML(
      "beforeend",
      `<p id="cash-feedback"></p>
       <button id="refresh-cash-btn">Actualizar caja</button>
       <button id="cash-use-money-btn">Utilizar dinero de caja</button>
       <div id="cash-owner-actions"><button id="close-my-sales-btn" data-cash-action="start_owner">INICIAR CAJA EMPLEADOR</button></div>
       <table><tbody id="cash-closures-table-body"></tbody></table>
       <div id="cash-closure-delete-overlay" class="hidden"><p id="cash-closure-delete-message"></p><p id="cash-closure-delete-feedback" class="hidden"></p>
         <button id="cash-closure-delete-cancel-btn">Cancelar</button><button id="cash-closure-delete-confirm-btn">Eliminar caja</button></div>
       <div id="cash-closure-delete-saving-overlay" class="hidden"></div>
       <div id="cash-action-toast" class="hidden"></div>`,
    );
    const business = "offline_business_1";
    const owner = { authMode: "desktop_offline", localOnly: true, uid: "owner1", userId: "owner1", tenantId: business, kioscoId: business, role: "empleador", username: "Lucia" };
    const { signInLocally } = await import("/__shared__/local_session.mjs");
    await signInLocally(owner);
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.currentUser = owner;
    const actions = await import("/js/cash/cash_actions.js");
    const screens = await import("/js/panel/panel_screens.js");
    const cash = await import("/js/cash/cash.js");
    window.__answers = [];
    window.__asked = [];
    window.__alerts = [];
    window.prompt = (message, initial) => {
      window.__asked.push({ kind: "prompt", message, initial });
      return window.__answers.shift() ?? null;
    };
    window.confirm = (message) => {
      window.__asked.push({ kind: "confirm", message });
      return window.__answers.shift() ?? false;
    };
    window.alert = (message) => window.__alerts.push(message);
    // The cash screen's refresh: the test's own, drawing nothing but the view the actions read.
    window.__refreshes = 0;
    window.__failRefresh = false;
    screens.registerPanelScreens({
      refreshCashPanel: async () => {
        window.__refreshes += 1;
        if (window.__failRefresh) throw new Error("sin pantalla");
        const snapshot = await cash.getCashSnapshotForToday();
        panelState.latestCashSnapshot = snapshot;
        panelState.cashViewSelection ??= { kind: "owner", userId: "owner1", displayName: "Caja empleador" };
        panelState.latestCashViewSnapshot = cash.buildCashViewSnapshot(snapshot, panelState.cashViewSelection, owner);
      },
    });
    actions.wireCashActions();
    window.__actions = actions;
  });
});
after(() => harness?.close());

const feedback = () => page.evaluate(() => document.getElementById("cash-feedback").textContent);
const answer = (...values) => page.evaluate((list) => window.__answers.push(...list), values);
const click = (id) => page.evaluate((target) => document.getElementById(target).click(), id);
const settle = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 150)));

test("open the box by prompt, refuse an overdraft, close the own cash, delete the closure", async () => {
  // A hex amount is not an amount.
  await answer("0x10");
  await page.evaluate(() => window.__actions.handleCloseMySales({ currentTarget: document.getElementById("close-my-sales-btn") }));
  assert.equal(await feedback(), "El inicio de caja es invalido.");

  await answer("1234,50");
  await page.evaluate(() => window.__actions.handleCloseMySales({ currentTarget: document.getElementById("close-my-sales-btn") }));
  assert.equal(await feedback(), "Caja empleador iniciada con $1234.50.");
  const firstPrompt = await page.evaluate(() => window.__asked.find((entry) => entry.kind === "prompt"));
  assert.equal(firstPrompt.message, "Ingresa el monto inicial de la caja empleador.\nPuede ser 0 si quieres iniciar sin efectivo.");

  // A day's sale of the owner, then the withdrawals.
  await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const { STORES } = await import("/js/core/config.js");
    await db.runLocalWriteTransaction([STORES.sales], (tx) => {
      tx.objectStore(STORES.sales).put({ id: "V1", kioscoId: "offline_business_1", userId: "owner1", tipoPago: "efectivo", total: 100.3, itemsCount: 1, synced: false, createdAt: new Date().toISOString() });
    });
    const cash = await import("/js/cash/cash.js");
    cash.invalidateCashRuntimeCache();
    const { panelScreens } = await import("/js/panel/panel_screens.js");
    await panelScreens.refreshCashPanel();
  });
  await answer("5000");
  await click("cash-use-money-btn");
  await settle();
  assert.equal(await feedback(), "No puedes retirar $5000.00. Disponible en caja: $1334.80.");
  assert.deepEqual(await page.evaluate(() => window.__alerts), ["No puedes retirar $5000.00. Disponible en caja: $1334.80."]);
  assert.equal(await page.evaluate(() => document.querySelector("#cash-use-money-btn").disabled), false);

  await answer("34,75", "Proveedor");
  await click("cash-use-money-btn");
  await settle();
  assert.equal(await feedback(), "Retiro registrado en tu caja por $34.75. Referencia: Proveedor.");

  // Close: the confirmation lists the box, then the closure hands over 1234.50 + 100.30 - 34.75.
  await page.evaluate(() => {
    document.getElementById("close-my-sales-btn").dataset.cashAction = "close_owner";
    window.__asked.length = 0;
    window.__failRefresh = true;
  });
  await answer(true);
  await click("close-my-sales-btn");
  await settle();
  const confirmText = await page.evaluate(() => window.__asked.find((entry) => entry.kind === "confirm").message);
  assert.deepEqual(confirmText.split("\n"), [
    "CERRAR CAJA EMPLEADOR",
    "Se cerrara tu caja y se consolidaran unicamente las ventas que realizaste.",
    "Inicio de caja: $1234.50",
    "Ventas propias pendientes: 1 por $100.30",
    "Retiros abiertos: 1 por $34.75",
    "Esta accion confirma el cierre de tu caja. Deseas continuar?",
  ]);
  assert.equal(await feedback(), "Tu caja fue cerrada. Total: $1300.05. No se pudo refrescar la vista automaticamente.");
  const closure = await page.evaluate(async () => {
    const cash = await import("/js/cash/cash.js");
    const [row] = await cash.listClosuresByRange(await (await import("/js/core/session/auth.js")).getCurrentSession(), new Date(0).toISOString(), new Date(Date.now() + 86400000).toISOString());
    return row;
  });
  assert.deepEqual([closure.inicioCaja, closure.efectivoVentas, closure.retirosCaja, closure.efectivoEntregar], [1234.5, 100.3, 34.75, 1300.05]);
  assert.equal(await page.evaluate(() => document.getElementById("close-my-sales-btn").disabled), false);

  // Delete it through the overlay.
  await page.evaluate((id) => {
    window.__failRefresh = false;
    document.getElementById("cash-closures-table-body").innerHTML =
      `<tr><td><button data-delete-closure-id="${id}" data-closure-synced="false">x</button></td></tr>`;
    document.querySelector("[data-delete-closure-id]").click();
  }, closure.id);
  const overlay = await page.evaluate(() => ({
    hidden: document.getElementById("cash-closure-delete-overlay").classList.contains("hidden"),
    message: document.getElementById("cash-closure-delete-message").textContent,
  }));
  assert.deepEqual(overlay, { hidden: false, message: "Se eliminara de este dispositivo. Esta accion no se puede deshacer." });
  await click("cash-closure-delete-confirm-btn");
  await settle();
  assert.equal(await feedback(), "Caja eliminada permanentemente.");
  const after = await page.evaluate(async () => ({
    overlayHidden: document.getElementById("cash-closure-delete-overlay").classList.contains("hidden"),
    savingHidden: document.getElementById("cash-closure-delete-saving-overlay").classList.contains("hidden"),
    toast: document.getElementById("cash-action-toast").textContent,
    toastVisible: document.getElementById("cash-action-toast").classList.contains("is-visible"),
    closures: (await (await import("/js/core/storage/db.js")).getCashClosuresByKioscoAndDateRange("offline_business_1", new Date(0).toISOString(), new Date(Date.now() + 86400000).toISOString())).length,
  }));
  assert.deepEqual(after, { overlayHidden: true, savingHidden: true, toast: "Caja eliminada permanentemente.", toastVisible: true, closures: 0 });
});

test("deleting a sale row a close on another page already took says so and redraws; it never says deleted", async () => {
  const before = await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const cash = await import("/js/cash/cash.js");
    const { STORES } = await import("/js/core/config.js");
    await db.runLocalWriteTransaction([STORES.sales], (tx) => {
      tx.objectStore(STORES.sales).put({ id: "V9", kioscoId: "offline_business_1", userId: "owner1", tipoPago: "efectivo", total: 80, itemsCount: 1, synced: false, createdAt: new Date().toISOString() });
    });
    cash.invalidateCashRuntimeCache();
    // The row is on show; then a close (as from another page) takes the sale.
    document.body.insertAdjacentHTML("beforeend", `<table><tbody id="cash-sales-table-body"><tr><td><button data-delete-sale-id="V9" data-sale-synced="false" data-sale-record-type="stock">x</button></td></tr></tbody></table>`);
    const closed = await cash.closeTodayShift({ scope: "all" });
    if (!closed.ok) throw new Error(closed.error);
    window.__asked.length = 0;
    window.__failRefresh = false;
    return window.__refreshes;
  });
  await answer(true);
  await page.evaluate(() => document.querySelector("#cash-sales-table-body [data-delete-sale-id='V9']").click());
  await settle();
  assert.equal(await feedback(), "La venta ya no esta en la caja abierta: un cierre de caja la tomo o ya fue eliminada. No se elimino nada.");
  const after = await page.evaluate(() => ({
    refreshes: window.__refreshes,
    color: document.getElementById("cash-feedback").style.color,
    disabled: document.querySelector("[data-delete-sale-id='V9']").disabled,
  }));
  assert.equal(after.refreshes, before + 1);
  assert.equal(after.disabled, false);
  // The next test starts from a day without this closure.
  await page.evaluate(async () => {
    document.getElementById("cash-sales-table-body").closest("table").remove();
    const db = await import("/js/core/storage/db.js");
    await db.runLocalWriteTransaction(["cashClosures"], (tx) => tx.objectStore("cashClosures").clear());
    (await import("/js/cash/cash.js")).invalidateCashRuntimeCache();
  });
});

test("the shift dialog starts an employee's shift; the owner then closes that employee's cash box", async () => {
  await page.evaluate(async () => {
    document.body.insertAdjacentHTML(
      "beforeend",
      `<div id="employee-shift-overlay" class="hidden"><div id="employee-shift-employees"></div>
         <input id="employee-shift-cash-input" type="number" min="0" step="0.01" disabled><p id="employee-shift-feedback"></p>
         <button id="employee-shift-cancel-btn">Cancelar</button><button id="employee-shift-confirm-btn" disabled>Iniciar turno</button></div>
       <button id="start-employee-shift-btn">INICIAR TURNO EMPLEADO</button>`,
    );
    const store = await import("/js/core/session/local_identity_store.js");
    await store.saveActiveOfflineBusiness({ businessId: "offline_business_1", businessName: "Kiosco", ownerEmail: "lucia@example.com" });
    await store.saveOfflineUser({ id: "owner1", businessId: "offline_business_1", email: "lucia@example.com", role: "owner", displayName: "Lucia" });
    await store.saveOfflineUser({ id: "emp_ana", businessId: "offline_business_1", email: "ana@example.com", role: "employee", displayName: "Ana <b>" });
    await store.saveActiveOfflineSession({ businessId: "offline_business_1", userId: "owner1", userRole: "owner" });
  });
  await click("start-employee-shift-btn");
  await page.waitForFunction(() => document.querySelectorAll("#employee-shift-employees .shift-employee-btn").length === 1);
  const listed = await page.evaluate(() => ({
    shown: !document.getElementById("employee-shift-overlay").classList.contains("hidden"),
    label: document.querySelector(".shift-employee-btn").textContent,
    markup: document.querySelector(".shift-employee-btn").innerHTML,
    confirmDisabled: document.getElementById("employee-shift-confirm-btn").disabled,
  }));
  // The name reaches the page as text.
  assert.deepEqual(listed, { shown: true, label: "Ana <b>", markup: "Ana &lt;b&gt;", confirmDisabled: true });
  await page.evaluate(() => document.querySelector(".shift-employee-btn").click());
  await page.evaluate(() => {
    const input = document.getElementById("employee-shift-cash-input");
    input.value = "500.25";
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  assert.equal(await page.evaluate(() => document.getElementById("employee-shift-confirm-btn").disabled), false);
  await click("employee-shift-confirm-btn");
  await page.waitForFunction(() => document.getElementById("employee-shift-overlay").classList.contains("hidden"), null, { timeout: 30000 });
  assert.equal(await feedback(), "Turno iniciado para Ana <b>. Inicio de caja: $500.25.");

  // The employee sells; the owner looks at the employee's box and closes it.
  await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    const { STORES } = await import("/js/core/config.js");
    await db.runLocalWriteTransaction([STORES.sales], (tx) => {
      tx.objectStore(STORES.sales).put({ id: "VA", kioscoId: "offline_business_1", userId: "emp_ana", usuarioUid: "emp_ana", tipoPago: "efectivo", total: 99.99, itemsCount: 1, synced: false, createdAt: new Date().toISOString() });
    });
    (await import("/js/cash/cash.js")).invalidateCashRuntimeCache();
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.cashViewSelection = { kind: "employee", userId: "emp_ana", displayName: "Ana" };
    await (await import("/js/panel/panel_screens.js")).panelScreens.refreshCashPanel();
  });
  await answer(true);
  await page.evaluate(() => {
    window.__asked.length = 0;
    document.getElementById("close-my-sales-btn").dataset.cashAction = "close_employee";
  });
  await click("close-my-sales-btn");
  await settle();
  const lines = await page.evaluate(() => window.__asked.find((entry) => entry.kind === "confirm").message.split("\n"));
  assert.deepEqual(lines.slice(0, 3), ["CERRAR CAJA DE ANA", "Empleado: Ana", "Inicio de caja: $500.25"]);
  assert.equal(await feedback(), "Caja de Ana cerrada correctamente.");
  const after = await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    const db = await import("/js/core/storage/db.js");
    const closures = await db.getCashClosuresByKioscoAndDateRange("offline_business_1", new Date(0).toISOString(), new Date(Date.now() + 86400000).toISOString());
    return { selection: panelState.cashViewSelection.kind, closures: closures.map((row) => [row.userId, row.inicioCaja, row.efectivoEntregar]) };
  });
  assert.deepEqual(after, { selection: "summary", closures: [["emp_ana", 500.25, 600.24]] });
});

test("edit the owner's start cash; an employee's box refuses a withdrawal without the server", async () => {
  await answer("100");
  await page.evaluate(() => {
    document.getElementById("close-my-sales-btn").dataset.cashAction = "start_owner";
  });
  await click("close-my-sales-btn");
  await settle();
  assert.equal(await feedback(), "Caja empleador iniciada con $100.00.");
  await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.cashViewSelection = { kind: "owner", userId: "owner1", displayName: "Caja empleador" };
    (await import("/js/cash/cash.js")).invalidateCashRuntimeCache();
    await (await import("/js/panel/panel_screens.js")).panelScreens.refreshCashPanel();
    window.__asked.length = 0;
  });
  await answer("250,5");
  await page.evaluate(() => window.__actions.handleEditSelectedCashStart());
  assert.equal(await feedback(), "Inicio de la caja empleador actualizado: $100.00 -> $250.50.");
  assert.equal(
    await page.evaluate(() => window.__asked[0].message),
    "Editar inicio de la caja empleador.\nMonto actual: $100.00\nNuevo monto:",
  );
  await answer("250.50");
  await page.evaluate(() => window.__actions.handleEditSelectedCashStart());
  assert.equal(await feedback(), "Inicio de la caja empleador sin cambios ($250.50).");
  await answer("-3");
  await page.evaluate(() => window.__actions.handleEditSelectedCashStart());
  assert.equal(await feedback(), "El inicio de caja es invalido.");

  await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.cashViewSelection = { kind: "employee", userId: "emp_ana", displayName: "Ana" };
  });
  await page.evaluate(() => window.__actions.handleUseCashMoney());
  assert.equal(await feedback(), "Necesitas conexion al servidor para registrar retiros en la caja de un empleado.");
});

test("the sale-deletion question names this device in the desktop-offline mode and the cloud otherwise", async () => {
  const questions = await page.evaluate(async () => {
    const runtime = await import("/js/core/session/runtime_mode.js");
    const auth = await import("/js/core/session/auth.js");
    const { panelState } = await import("/js/panel/panel_state.js");
    const offlineOwner = panelState.currentUser;
    const cloudOwner = { ...offlineOwner, authMode: "cloud", localOnly: false };
    const asked = {};
    for (const [mode, owner] of [["desktop_offline", offlineOwner], ["cloud", cloudOwner]]) {
      runtime.setRuntimeMode(mode);
      auth.setCurrentSessionSnapshot(owner);
      panelState.currentUser = owner;
      for (const kind of ["stock", "custom", "fiado"]) {
        const button = document.createElement("button");
        button.dataset.deleteSaleId = "sale-1";
        button.dataset.saleRecordType = kind;
        window.__asked.length = 0;
        window.__answers.push(false);
        await window.__actions.handleDeleteCashSaleClick({ target: button, stopPropagation() {} });
        asked[`${mode} ${kind}`] = window.__asked.map((entry) => entry.message);
      }
    }
    runtime.setRuntimeMode("desktop_offline");
    auth.setCurrentSessionSnapshot(offlineOwner);
    panelState.currentUser = offlineOwner;
    return asked;
  });
  const fiado = "Esta venta FIADO se eliminara permanentemente. Esta accion no se puede deshacer. Continuar?";
  assert.deepEqual(questions, {
    "desktop_offline stock": ["Esta venta se eliminara permanentemente de este dispositivo. Esta accion no se puede deshacer. Continuar?"],
    "desktop_offline custom": ["Esta venta custom se eliminara permanentemente de este dispositivo. Esta accion no se puede deshacer. Continuar?"],
    "desktop_offline fiado": [fiado],
    "cloud stock": ["Esta venta se eliminara permanentemente de la web y de Firebase. Esta accion no se puede deshacer. Continuar?"],
    "cloud custom": ["Esta venta custom se eliminara permanentemente de la web y de Firebase. Esta accion no se puede deshacer. Continuar?"],
    "cloud fiado": [fiado],
  });
});
