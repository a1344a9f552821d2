// The credit customer screens: the rules they decide by (credit limits typed in the form,
// ticket labels, the spread of a payment over open sales oldest first, the parts of a payment
// with the "mixto" bounds in whole cents, ledger pages and their PDF record), then the client
// table, the ledger overlay and the collection dialog on the real panel page in jsdom, in a cloud
// session against the fake credit callables (a late ledger page of another client dropped,
// paging through 45 events, a client who owes never removed, names kept as text).

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "../helpers/dom.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeFiadoCloud } from "../fakes/firebase/fiado_backend.js";
import { OWNER, signInCreditOwner } from "./credit_owner_session.mjs";
import { interruptNextCall } from "../fakes/firebase/call_interruptions.js";
import { withWarningsSilenced } from "../helpers/interrupted_calls.mjs";

const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let rules;
let screen;
let dialog;
let fiado;
let auth;
let panelState;
let server;

before(async () => {
  page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  rules = await import("../../../frontend/js/fiado/fiado_screen_rules.js");
  fiado = await import("../../../frontend/js/fiado/fiado.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  screen = await import("../../../frontend/js/fiado/fiado_clients_screen.js");
  dialog = await import("../../../frontend/js/fiado/fiado_collection_dialog.js");
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
  screen.wireFiadoClientsScreen();
  dialog.wireCashFiadoDialog();
});
after(() => page?.uninstall());

beforeEach(() => {
  server = signInCreditOwner({ auth, panelState });
  globalThis.confirm = () => true;
  screen.closeFiadoClientDetailOverlay();
  screen.resetFiadoClientsScreenState();
  screen.wireFiadoClientsScreen();
});

const $ = (id) => document.getElementById(id);
const HINT = " Escribilo como 1500, 1500,50 o 1.500,50.";

// ---------------------------------------------------------------------------------------------
// Rules.

test("credit limits typed in the form: empty is no limit, a negative or unreadable one is refused", () => {
  const refused = { ok: false, error: `El limite de credito debe ser un importe valido.${HINT}` };
  const cases = [
    ["", { ok: true, limit: 0 }],
    ["  ", { ok: true, limit: 0 }],
    ["0", { ok: true, limit: 0 }],
    ["2500", { ok: true, limit: 2500 }],
    ["2500.5", { ok: true, limit: 2500.5 }],
    ["2500,55", { ok: true, limit: 2500.55 }],
    ["-1", refused],
    ["-0.01", refused],
    ["abc", refused],
    ["1e3", refused],
    ["0x10", refused],
    // Written the Argentine way: thousands points and a decimal comma, never 2.30 for "2.300".
    ["12.345", { ok: true, limit: 12345 }],
    ["2.300", { ok: true, limit: 2300 }],
    ["1.500,50", { ok: true, limit: 1500.5 }],
    ["1.234.567", { ok: true, limit: 1234567 }],
    ["1.500,5", refused],
    ["1,500", refused],
    ["1.155.50", refused],
  ];
  for (const [typed, expected] of cases) {
    assert.deepEqual(rules.readFiadoCreditLimitInput(typed), expected, JSON.stringify(typed));
  }
  // A number field the browser could not read reports an empty value: it is refused too.
  assert.deepEqual(rules.readFiadoCreditLimitInput("", { badInput: true }), refused);
  assert.deepEqual([0, null, "", 0.001, 0.01, 1500].map(rules.fiadoCreditLimitFieldValue), ["", "", "", "", "0.01", "1500.00"]);
});

test("ticket labels and payment type labels", () => {
  const cases = [
    [["ticket_1734400000000_ab12cd34"], "Ticket ab12cd34"],
    [["ticket_17344000000001234"], "Ticket 0000001234"],
    [["ticket_1734400000000_ab1"], "Ticket 000000_ab1"],
    [["", "fiado_sale_9f8e7d6c5b4a3210"], "Ticket 6c5b4a3210"],
    [["", ""], "Ticket -"],
  ];
  for (const [args, expected] of cases) {
    assert.equal(rules.resolveFiadoTicketCompactLabel(...args), expected, JSON.stringify(args));
  }
  assert.deepEqual(["efectivo", "VIRTUAL", "mixto", "fiado", ""].map(rules.fiadoPaymentTypeLabel), ["EFECTIVO", "VIRTUAL", "MIXTO", "SIN ESPECIFICAR", "SIN ESPECIFICAR"]);
});

test("a payment is spread over the ticked sales oldest first, in whole cents", () => {
  const oldest = { fiadoSaleId: "s1", saldoPendiente: 100, createdAt: "2026-12-01T10:00:00.000Z" };
  const middle = { fiadoSaleId: "s2", saldoPendiente: 50, createdAt: "2026-12-02T10:00:00.000Z" };
  const newest = { fiadoSaleId: "s3", saldoPendiente: 30, createdAt: "2026-12-03T10:00:00.000Z" };
  const cases = [
    [[newest, middle, oldest], 120, [["s1", 100], ["s2", 20]]],
    [[newest, middle], 80, [["s2", 50], ["s3", 30]]],
    [[newest, middle, oldest], 180, [["s1", 100], ["s2", 50], ["s3", 30]]],
    // A sale without a readable time counts as the oldest.
    [[middle, { fiadoSaleId: "s0", saldoPendiente: 10, createdAt: "nunca" }], 15, [["s0", 10], ["s2", 5]]],
    // Tenths that floating point would not add exactly.
    [[{ fiadoSaleId: "a", saldoPendiente: 0.1, createdAt: 1 }, { fiadoSaleId: "b", saldoPendiente: 0.2, createdAt: 2 }], 0.3, [["a", 0.1], ["b", 0.2]]],
    [[{ fiadoSaleId: "z", saldoPendiente: 0, createdAt: 1 }, oldest], 40, [["s1", 40]]],
    [[oldest], 0, []],
  ];
  for (const [sales, amount, expected] of cases) {
    const applied = rules.buildFiadoApplicationsForPayment(sales, amount).map((row) => [row.fiadoSaleId, row.montoAplicado]);
    assert.deepEqual(applied, expected, `${amount}`);
  }
  assert.equal(dialog.buildFiadoApplicationsForPayment, rules.buildFiadoApplicationsForPayment);
});

test("the parts of a payment: amount within the ticked total, mixto with both parts, in whole cents", () => {
  const both = "El cobro mixto requiere importes en efectivo y virtual.";
  const invalidCash = "La parte en efectivo del pago mixto es invalida.";
  const cases = [
    [{ type: "efectivo", amount: "120", selectedTotalCents: 18000 }, { ok: true, amountCents: 12000, cashCents: 12000, virtualCents: 0 }],
    [{ type: "virtual", amount: "120", selectedTotalCents: 18000 }, { ok: true, amountCents: 12000, cashCents: 0, virtualCents: 12000 }],
    [{ type: "efectivo", amount: "180.01", selectedTotalCents: 18000 }, { ok: false, error: "El monto supera el saldo pendiente seleccionado." }],
    [{ type: "efectivo", amount: "", selectedTotalCents: 18000 }, { ok: false, error: "Ingresa un monto valido para cobrar FIADO." }],
    [{ type: "efectivo", amount: "abc", selectedTotalCents: 18000 }, { ok: false, error: `Ingresa un monto valido para cobrar FIADO.${HINT}` }],
    [{ type: "efectivo", amount: "-5", selectedTotalCents: 18000 }, { ok: false, error: `Ingresa un monto valido para cobrar FIADO.${HINT}` }],
    [{ type: "efectivo", amount: "0", selectedTotalCents: 18000 }, { ok: false, error: "Ingresa un monto valido para cobrar FIADO." }],
    // Typed the Argentine way: "1.500" is fifteen hundred, never 1.50.
    [{ type: "efectivo", amount: "1.500", selectedTotalCents: 200000 }, { ok: true, amountCents: 150000, cashCents: 150000, virtualCents: 0 }],
    [{ type: "virtual", amount: "1.500,50", selectedTotalCents: 200000 }, { ok: true, amountCents: 150050, cashCents: 0, virtualCents: 150050 }],
    [{ type: "efectivo", amount: "2.300", selectedTotalCents: 200000 }, { ok: false, error: "El monto supera el saldo pendiente seleccionado." }],
    [{ type: "efectivo", amount: "1.500,5", selectedTotalCents: 200000 }, { ok: false, error: `Ingresa un monto valido para cobrar FIADO.${HINT}` }],
    [{ type: "mixto", amount: "1.500", cashPart: "1.000", selectedTotalCents: 200000 }, { ok: true, amountCents: 150000, cashCents: 100000, virtualCents: 50000 }],
    [{ type: "mixto", amount: "1.500", cashPart: "1,000", selectedTotalCents: 200000 }, { ok: false, error: `${invalidCash}${HINT}` }],
    [{ type: "mixto", amount: "0.3", cashPart: "0.1", selectedTotalCents: 30 }, { ok: true, amountCents: 30, cashCents: 10, virtualCents: 20 }],
    [{ type: "mixto", amount: "0.3", cashPart: "0.29", selectedTotalCents: 30 }, { ok: true, amountCents: 30, cashCents: 29, virtualCents: 1 }],
    [{ type: "mixto", amount: "0.3", cashPart: "0", selectedTotalCents: 30 }, { ok: false, error: both }],
    [{ type: "mixto", amount: "0.3", cashPart: "0.30", selectedTotalCents: 30 }, { ok: false, error: both }],
    [{ type: "mixto", amount: "0.3", cashPart: "0.31", selectedTotalCents: 30 }, { ok: false, error: invalidCash }],
    [{ type: "mixto", amount: "0.3", cashPart: "-0.01", selectedTotalCents: 30 }, { ok: false, error: `${invalidCash}${HINT}` }],
    [{ type: "mixto", amount: "0.3", cashPart: "", selectedTotalCents: 30 }, { ok: false, error: invalidCash }],
    [{ type: "mixto", amount: "0.3", cashPart: "x", selectedTotalCents: 30 }, { ok: false, error: `${invalidCash}${HINT}` }],
  ];
  for (const [input, expected] of cases) {
    assert.deepEqual(rules.resolveFiadoPaymentParts(input), expected, JSON.stringify(input));
  }
  const preview = [
    [{ type: "mixto", amount: "100", cashPart: "30" }, 7000],
    [{ type: "mixto", amount: "100", cashPart: "130" }, 0],
    [{ type: "mixto", amount: "100", cashPart: "x" }, 10000],
    [{ type: "virtual", amount: "100" }, 10000],
    [{ type: "efectivo", amount: "100" }, 0],
    [{ type: "virtual", amount: "" }, 0],
    [{ type: "mixto", amount: "1.500", cashPart: "1.000" }, 50000],
  ];
  for (const [input, cents] of preview) {
    assert.equal(rules.previewFiadoVirtualCents(input), cents, JSON.stringify(input));
  }
});

test("ledger pages: another client's page is not taken; repeated events are kept once; the PDF names a partial export", () => {
  const state = { ...rules.emptyFiadoClientDetailState(), clientId: "c2", clientName: "Beto" };
  assert.equal(rules.isFiadoLedgerPageForClient(state, "c1", { client: { idCliente: "c1" } }), false);
  assert.equal(rules.isFiadoLedgerPageForClient(state, "c2", { client: { idCliente: "c1" } }), false);
  assert.equal(rules.isFiadoLedgerPageForClient(state, "c2", { client: { idCliente: "c2" } }), true);
  assert.equal(rules.isFiadoLedgerPageForClient(state, "c2", null), true);

  const purchase = (n) => ({ eventId: `compra:${n}`, kind: "compra", createdAt: `2026-12-0${(n % 9) + 1}T10:00:00.000Z`, compra: { ticketId: `ticket_1_${String(n).padStart(8, "0")}`, total: 10, saldoPendiente: 10, estado: "pendiente" } });
  let merged = rules.mergeFiadoLedgerPage(state, { client: { idCliente: "c2", nombre: "Beto" }, summary: { deudaActual: 450 }, page: { totalEvents: 45, nextOffset: 20 }, events: [1, 2].map(purchase) }, { reset: true });
  merged = rules.mergeFiadoLedgerPage(merged, { page: { totalEvents: 45, nextOffset: null }, events: [purchase(2), purchase(3), { kind: "pago", pago: { cobroId: "x".repeat(30), totalCobrado: 5, tipoPago: "mixto" } }] });
  assert.deepEqual(merged.events.map((event) => event.eventId ?? "(none)"), ["compra:1", "compra:2", "compra:3", "(none)"]);
  assert.equal(merged.nextOffset, null);
  const request = rules.buildFiadoClientDetailPdfRequest(merged, { now: new Date("2026-12-10T12:00:00.000Z") });
  assert.equal(request.reportType, "fiado_client_detail");
  assert.equal(request.fileNameCategory, "fiado");
  assert.deepEqual(request.notes, ["Se exportan 4 de 45 movimientos. Carga mas y vuelve a exportar para incluir todo."]);
  assert.deepEqual(request.summaryCards[0], { label: "Deuda actual", value: "$450.00" });
  assert.equal(request.tables[0].rows.length, 4);
  assert.deepEqual(request.tables[0].rows[3], ["PAGO", "-", `...${"x".repeat(24)}`, "MIXTO", "-", "$5.00", "-"]);
  assert.deepEqual(request.tables[0].rows[0].slice(2), ["Ticket 00000001", "PENDIENTE", "-", "$10.00", "$10.00"]);
});

// ---------------------------------------------------------------------------------------------
// Screens on the panel page.

function tableRows() {
  return [...$("fiado-clients-table-body").querySelectorAll("tr.fiado-client-row")].map((row) => [...row.cells].slice(0, 5).map((cell) => cell.textContent));
}

function button(clientId, action) {
  return $("fiado-clients-table-body").querySelector(`button[data-fiado-client-action="${action}"][data-fiado-client-id="${clientId}"]`);
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

test("client table: names as text, debt blocks removal, collect only for an active client who owes", async () => {
  server.seedClient("t1", { idCliente: "c1", nombre: 'Ana "<img src=x>"', observaciones: "<b>fiel</b>", limiteCredito: 1000, deudaActual: 0.01 });
  server.seedClient("t1", { idCliente: "c2", nombre: "Beto", activo: false });
  server.seedClient("t1", { idCliente: "c3", nombre: "Carla" });
  await screen.refreshFiadoClientsAdminPanel();
  assert.deepEqual(tableRows(), [
    ['Ana "<img src=x>"', "ACTIVO", "$1000.00", "$0.01", "<b>fiel</b>"],
    ["Beto", "INACTIVO", "$0.00", "$0.00", "-"],
    ["Carla", "ACTIVO", "$0.00", "$0.00", "-"],
  ]);
  assert.equal($("fiado-clients-table-body").querySelectorAll("img, b").length, 0);
  assert.equal(button("c1", "edit").getAttribute("data-fiado-client-name"), 'Ana "<img src=x>"');
  assert.deepEqual(
    ["c1", "c2", "c3"].map((id) => [button(id, "collect").disabled, button(id, "collect").title]),
    [[false, "Iniciar cobro FIADO"], [true, "El cliente esta inactivo"], [true, "No tiene deuda pendiente"]],
  );

  button("c1", "delete").click();
  await flush();
  assert.equal($("fiado-client-feedback").textContent, 'No puedes eliminar al cliente Ana "<img src=x>" porque tiene deuda pendiente ($0.01).');
  assert.equal(fakeCloud.functions.calls("deleteFiadoClient").length, 0);
  // The service itself refuses too, before asking the cloud.
  assert.deepEqual(await fiado.deleteFiadoClient("c1"), { ok: false, error: "No puedes eliminar un cliente con deuda pendiente." });
  assert.equal(fakeCloud.functions.calls("deleteFiadoClient").length, 0);

  // Editing a client and removing it resets the form.
  button("c3", "edit").click();
  assert.equal($("fiado-client-save-btn").textContent, "Guardar cambios");
  assert.equal($("fiado-client-limit").value, "", "no limit shows empty");
  assert.equal($("fiado-client-feedback").textContent, "Editando cliente FIADO: Carla.");
  await screen.handleFiadoClientsTableClick({ target: button("c3", "delete") });
  assert.equal($("fiado-client-feedback").textContent, "Cliente FIADO eliminado correctamente.");
  assert.equal(screen.fiadoClientsState.editingClientId, "");
  assert.equal($("fiado-client-save-btn").textContent, "Guardar cliente FIADO");
  assert.equal($("fiado-client-cancel-btn").classList.contains("hidden"), true);
  assert.deepEqual(tableRows()[2].slice(0, 2), ["Carla", "INACTIVO"]);
});

test("client form: a negative limit is refused before any call; an empty one is sent as no limit", async () => {
  await screen.refreshFiadoClientsAdminPanel();
  $("fiado-client-name").value = "  Dora  ";
  $("fiado-client-limit").value = "-1";
  await screen.handleSubmitFiadoClientForm();
  assert.equal($("fiado-client-feedback").textContent, `El limite de credito debe ser un importe valido.${HINT}`);
  assert.equal(fakeCloud.functions.calls("upsertFiadoClient").length, 0);
  // The service refuses it too.
  assert.deepEqual(await fiado.saveFiadoClient({ nombre: "Dora", limiteCredito: "abc" }), { ok: false, error: "El limite de credito debe ser un importe valido." });

  $("fiado-client-limit").value = "";
  await screen.handleSubmitFiadoClientForm();
  assert.equal($("fiado-client-feedback").textContent, "Cliente FIADO guardado correctamente.");
  assert.deepEqual(fakeCloud.functions.calls("upsertFiadoClient").at(-1).data, { idCliente: "", nombre: "Dora", observaciones: "", activo: true, limiteCredito: 0 });
  assert.deepEqual(tableRows(), [["Dora", "ACTIVO", "$0.00", "$0.00", "-"]]);
});

test("client form: a limit typed with thousands points is sent as thousands, a bare field shows it back", async () => {
  await screen.refreshFiadoClientsAdminPanel();
  $("fiado-client-name").value = "Eva";
  $("fiado-client-limit").value = "2.300";
  await screen.handleSubmitFiadoClientForm();
  assert.equal($("fiado-client-feedback").textContent, "Cliente FIADO guardado correctamente.");
  assert.equal(fakeCloud.functions.calls("upsertFiadoClient").at(-1).data.limiteCredito, 2300);
  assert.deepEqual(tableRows()[0].slice(0, 3), ["Eva", "ACTIVO", "$2300.00"]);
  assert.equal($("fiado-client-limit").type, "text", "a number field would hand over nothing for 1.500,50");
});

test("ledger: a late page of the client shown before is dropped; 45 events page by 20", async () => {
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  server.seedClient("t1", { idCliente: "c2", nombre: "Beto" });
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const events = (clientId, count) =>
    Array.from({ length: count }, (_, index) => ({
      eventId: `compra:${clientId}-${index}`,
      kind: "compra",
      createdAt: new Date(Date.UTC(2026, 11, 1) - index * 60000).toISOString(),
      compra: { fiadoSaleId: `${clientId}-${index}`, ticketId: `ticket_1_${clientId}${String(index).padStart(6, "0")}`, total: 10, saldoPendiente: 10, estado: "pendiente", itemsSnapshot: [] },
    }));
  fakeCloud.functions.onCall("getFiadoClientLedger", async (data) => {
    if (data.clienteId === "c1") {
      await held;
    }
    const all = events(data.clienteId, data.clienteId === "c1" ? 3 : 45);
    const pageEvents = all.slice(data.offset, data.offset + data.pageSize);
    // The second page repeats the last event of the first one.
    if (data.offset === 20) pageEvents.unshift(all[19]);
    const next = data.offset + data.pageSize < all.length ? data.offset + data.pageSize : null;
    return {
      client: { idCliente: data.clienteId, nombre: data.clienteId === "c1" ? "Ana" : "Beto", deudaActual: 450 },
      summary: { deudaActual: 450, totalComprado: 450, totalCobrado: 0, comprasCount: all.length, pagosCount: 0, comprasPendientes: all.length },
      page: { offset: data.offset, pageSize: data.pageSize, returned: pageEvents.length, totalEvents: all.length, nextOffset: next },
      events: pageEvents,
    };
  });

  const first = screen.openFiadoClientDetailOverlay({ idCliente: "c1", nombre: "Ana" });
  await flush();
  assert.equal($("fiado-client-detail-events").textContent, "Cargando movimientos FIADO...");
  await screen.openFiadoClientDetailOverlay({ idCliente: "c2", nombre: "Beto" });
  release();
  assert.equal(await first, null, "the late page is dropped");
  assert.equal($("fiado-client-detail-title").textContent, "Detalle FIADO - Beto");
  const shown = () => [...$("fiado-client-detail-events").querySelectorAll(".fiado-event")].length;
  assert.equal(shown(), 20);
  assert.equal($("fiado-client-detail-feedback").textContent, "Mostrando 20 de 45 movimientos.");
  assert.equal($("fiado-client-detail-more-btn").textContent, "Cargar mas movimientos");

  $("fiado-client-detail-more-btn").click();
  assert.equal($("fiado-client-detail-more-btn").textContent, "Cargando...");
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(shown(), 40, "the repeated event is shown once");
  assert.equal($("fiado-client-detail-feedback").textContent, "Mostrando 40 de 45 movimientos.");
  await screen.loadFiadoClientDetailPage({ reset: false });
  assert.equal($("fiado-client-detail-feedback").textContent, "Mostrando 45 de 45 movimientos.");
  assert.equal($("fiado-client-detail-more-btn").textContent, "No hay mas movimientos");
  assert.equal($("fiado-client-detail-more-btn").disabled, true);
  assert.ok($("fiado-client-detail-events").textContent.includes("Ticket c2000044"));
});

test("ledger: a failed first page leaves its error and offers no further page", async () => {
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  server.failNext("getFiadoClientLedger", { code: "internal", message: "Base no disponible." });
  await screen.openFiadoClientDetailOverlay({ idCliente: "c1", nombre: "Ana" });
  assert.equal($("fiado-client-detail-feedback").textContent, "Base no disponible.");
  assert.equal($("fiado-client-detail-more-btn").textContent, "No hay mas movimientos");
  assert.equal($("fiado-client-detail-more-btn").disabled, true);
  assert.equal($("fiado-client-detail-export-btn").disabled, true);
  assert.equal($("fiado-client-detail-events").textContent, "No hay compras ni pagos FIADO para este cliente.");
});

test("collection dialog in the cloud: opened on a client, mixto with both parts, the payment spread oldest first", async () => {
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  server.seedClient("t1", { idCliente: "c2", nombre: "Inactivo", activo: false });
  const line = (total) => [{ tipoVenta: "unidad", codigo: "1", productId: "p", nombre: "Yerba", cantidad: 1, precioUnitario: total, subtotal: total, subtotalCosto: 0 }];
  for (const [ticketId, total] of [["ticket_1_aaaaaaaa", 100], ["ticket_2_bbbbbbbb", 50], ["ticket_3_cccccccc", 30]]) {
    server.handle("createFiadoSale", { ticketId, clienteId: "c1", productos: line(total) }, { uid: "o1", claims: { tenantId: "t1" } });
  }
  await dialog.handleOpenCashFiadoOverlay({ clientId: "c2" });
  assert.equal($("cash-fiado-client-select").value, "", "an inactive client is not offered");
  assert.deepEqual([...$("cash-fiado-client-select").options].map((option) => option.textContent), ["Selecciona un cliente...", "Ana"]);

  await dialog.handleOpenCashFiadoOverlay("c1");
  assert.equal($("cash-fiado-client-select").value, "c1");
  const boxes = [...$("cash-fiado-sales-list").querySelectorAll("input[type=checkbox]")];
  assert.equal(boxes.length, 3);
  assert.equal($("cash-fiado-amount-input").value, "180.00");
  for (const box of boxes) {
    box.checked = false;
    box.dispatchEvent(new window.Event("change", { bubbles: true }));
  }
  assert.equal($("cash-fiado-amount-input").value, "", "unticking every sale empties the amount");
  for (const box of boxes) {
    box.checked = true;
    box.dispatchEvent(new window.Event("change", { bubbles: true }));
  }
  $("cash-fiado-type-mixto").click();
  assert.equal($("cash-fiado-mixed-cash-input").value, "180.00");
  assert.equal($("cash-fiado-mixed-cash-input").disabled, false);
  $("cash-fiado-amount-input").value = "120";
  $("cash-fiado-mixed-cash-input").value = "0";
  await dialog.handleConfirmCashFiadoPayment();
  assert.equal($("cash-fiado-feedback").textContent, "El cobro mixto requiere importes en efectivo y virtual.");
  assert.equal(fakeCloud.functions.calls("registerFiadoPayment").length, 0);
  // The service refuses a mixto with one part alone, whatever screen asks.
  assert.deepEqual(
    await fiado.registerFiadoPayment({ clienteId: "c1", aplicaciones: [{ fiadoSaleId: "x", montoAplicado: 10 }], tipoPago: "mixto", pagoEfectivo: 10, pagoVirtual: 0 }),
    { ok: false, error: "El cobro mixto requiere importes en efectivo y virtual." },
  );
  assert.equal(fakeCloud.functions.calls("registerFiadoPayment").length, 0);

  $("cash-fiado-mixed-cash-input").value = "20.5";
  $("cash-fiado-mixed-cash-input").dispatchEvent(new window.Event("input"));
  assert.equal($("cash-fiado-virtual-preview").textContent, "$99.50");
  const answer = await dialog.handleConfirmCashFiadoPayment();
  assert.equal(answer.ok, true);
  const sent = fakeCloud.functions.calls("registerFiadoPayment").at(-1).data;
  const ids = server.sales("t1").sort((a, b) => a.createdAt.localeCompare(b.createdAt)).map((sale) => sale.fiadoSaleId);
  assert.deepEqual(sent.aplicaciones, [{ fiadoSaleId: ids[0], montoAplicado: 100 }, { fiadoSaleId: ids[1], montoAplicado: 20 }]);
  assert.deepEqual([sent.tipoPago, sent.pagoEfectivo, sent.pagoVirtual], ["mixto", 20.5, 99.5]);
  assert.equal($("cash-fiado-overlay").classList.contains("hidden"), true);
  assert.equal($("cash-feedback").textContent, "Cobro FIADO registrado por $120.00 (MIXTO). Ventas aplicadas: 2.");
});

const yerbaLine = (total) => [{ tipoVenta: "unidad", codigo: "1", productId: "p", nombre: "Yerba", cantidad: 1, precioUnitario: total, subtotal: total, subtotalCosto: 0 }];

function sellOnCredit(ticketId, total) {
  return server.handle("createFiadoSale", { ticketId, clienteId: "c1", productos: yerbaLine(total) }, { uid: "o1", claims: { tenantId: "t1" } });
}

test("collection dialog: a payment whose answer was lost says what the cloud holds, and pressing again pays nothing twice", async () => {
  // [how the answer is lost, what the first confirm says, the dialog open after it]
  const cases = [
    ["lost", "Cobro FIADO registrado por $40.00 (EFECTIVO). Ventas aplicadas: 1.", false],
    ["cut", "Cobro FIADO registrado por $40.00 (EFECTIVO). Ventas aplicadas: 1.", false],
    ["never_sent", fiado.FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE, true],
  ];
  for (const [how, told, staysOpen] of cases) {
    fakeCloud.reset();
    server = installFakeFiadoCloud();
    fakeCloud.auth.addUser({ uid: "o1", email: "o1@kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleador" } });
    fakeCloud.auth.signInEverywhere("o1");
    localStorage.clear();
    server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
    sellOnCredit("ticket_1_aaaaaaaa", 100);
    await dialog.handleOpenCashFiadoOverlay("c1");
    $("cash-fiado-amount-input").value = "40";
    interruptNextCall("registerFiadoPayment", how);
    const first = await withWarningsSilenced(() => dialog.handleConfirmCashFiadoPayment());
    assert.equal($("cash-fiado-overlay").classList.contains("hidden"), !staysOpen, how);
    assert.equal(staysOpen ? $("cash-fiado-feedback").textContent : $("cash-feedback").textContent, told, how);
    if (staysOpen) {
      assert.equal(first.outcomeUnknown, true, how);
      // Pressed again while the attempt may still land: nothing is sent.
      $("cash-fiado-amount-input").value = "40";
      await withWarningsSilenced(() => dialog.handleConfirmCashFiadoPayment());
      assert.equal($("cash-fiado-feedback").textContent, fiado.fiadoPaymentInFlightMessage(40), how);
      assert.equal(server.payments("t1").length, 0, how);
      continue;
    }
    // Found recorded at once: told as a payment done, and the dialog closed.
    assert.equal(server.payments("t1").length, 1, how);
    assert.equal(server.clients("t1")[0].deudaActual, 60, how);
  }
});

test("a payment whose outcome stayed unknown is settled when the dialog opens another day; the later genuine $50 is paid and the debt ends at $0", async () => {
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  sellOnCredit("ticket_1_aaaaaaaa", 100);
  await dialog.handleOpenCashFiadoOverlay("c1");
  $("cash-fiado-amount-input").value = "50";
  // The answer is lost and the cloud cannot be asked about it that day.
  interruptNextCall("registerFiadoPayment", "lost");
  let ledgerCalls = 0;
  fakeCloud.functions.onCall("getFiadoClientLedger", (data, context) => {
    ledgerCalls += 1;
    if (ledgerCalls >= 2) throw { code: "unavailable" };
    return server.handle("getFiadoClientLedger", data, context);
  });
  await withWarningsSilenced(() => dialog.handleConfirmCashFiadoPayment());
  assert.equal($("cash-fiado-feedback").textContent, fiado.FIADO_PAYMENT_OUTCOME_UNKNOWN_MESSAGE);
  dialog.closeCashFiadoOverlay();
  installFakeFiadoCloud({ server });
  // Another day, any cashier of this device: Ana pays the remaining $50.
  for (const key of Object.keys(localStorage).filter((name) => name.startsWith("kestrova_fiado_payment_unsettled_"))) {
    const mark = JSON.parse(localStorage.getItem(key));
    localStorage.setItem(key, JSON.stringify({ ...mark, startedAt: mark.startedAt - 86400000 }));
  }
  await dialog.handleOpenCashFiadoOverlay("c1");
  assert.equal($("cash-fiado-feedback").textContent, "El cobro FIADO anterior de $50.00 de este cliente quedo registrado.");
  assert.equal($("cash-fiado-amount-input").value, "50.00");
  await dialog.handleConfirmCashFiadoPayment();
  assert.equal($("cash-feedback").textContent, "Cobro FIADO registrado por $50.00 (EFECTIVO). Ventas aplicadas: 1.");
  assert.equal(server.payments("t1").length, 2);
  assert.equal(server.clients("t1")[0].deudaActual, 0);
});

test("collection dialog: a payment in flight in one tab; the same payment from another tab's dialog pays nothing twice", async () => {
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  sellOnCredit("ticket_1_aaaaaaaa", 100);
  await dialog.handleOpenCashFiadoOverlay("c1");
  // The other tab: its own service over the same storage, holding the dialog's old balances.
  const otherTab = await import("../../../frontend/js/fiado/fiado.js?tab=2");
  const [sale] = server.sales("t1");
  const payInOtherTab = () =>
    otherTab.registerFiadoPayment({ clienteId: "c1", aplicaciones: [{ fiadoSaleId: sale.fiadoSaleId, montoAplicado: 40 }], tipoPago: "efectivo", pagoEfectivo: 40, pagoVirtual: 0, seenBalances: { [sale.fiadoSaleId]: 100 } });
  const held = interruptNextCall("registerFiadoPayment", "held");
  $("cash-fiado-amount-input").value = "40";
  const first = dialog.handleConfirmCashFiadoPayment();
  await held.arrived;
  assert.equal((await withWarningsSilenced(payInOtherTab)).error, fiado.fiadoPaymentInFlightMessage(40));
  held.release();
  assert.equal((await first).ok, true);
  assert.equal((await withWarningsSilenced(payInOtherTab)).error, fiado.FIADO_BALANCES_CHANGED_MESSAGE);
  assert.equal(server.payments("t1").length, 1);
  assert.equal(server.clients("t1")[0].deudaActual, 60);
});

test("collection dialog: loading the pending sales again never replaces an amount the person typed", async () => {
  server.seedClient("t1", { idCliente: "c1", nombre: "Ana" });
  const line = (total) => [{ tipoVenta: "unidad", codigo: "1", productId: "p", nombre: "Yerba", cantidad: 1, precioUnitario: total, subtotal: total, subtotalCosto: 0 }];
  const sell = (ticketId, total) => server.handle("createFiadoSale", { ticketId, clienteId: "c1", productos: line(total) }, { uid: "o1", claims: { tenantId: "t1" } });
  sell("ticket_1_aaaaaaaa", 2000);
  sell("ticket_2_bbbbbbbb", 751.25);
  await dialog.handleOpenCashFiadoOverlay("c1");
  assert.equal($("cash-fiado-amount-input").value, "2751.25");
  const type = (value) => {
    $("cash-fiado-amount-input").value = value;
    $("cash-fiado-amount-input").dispatchEvent(new window.Event("input", { bubbles: true }));
  };
  // [what the person does to the amount, a new sale sold meanwhile, sales listed and amount after
  // "Cargar ventas pendientes"]
  for (const [before, newSale, listed, after] of [
    [() => type("1.000,25"), null, 2, "1.000,25"],
    [() => {}, ["ticket_3_cccccccc", 100], 3, "1.000,25"],
    [() => type(""), null, 3, "2851.25"],
    [() => {}, ["ticket_4_dddddddd", 50], 4, "2901.25"],
  ]) {
    if (newSale) sell(...newSale);
    before();
    await dialog.loadCashFiadoOpenSales();
    assert.equal($("cash-fiado-sales-list").querySelectorAll("input[type=checkbox]").length, listed);
    assert.equal($("cash-fiado-amount-input").value, after);
  }
  // Ticking is the person's own choice of what to pay: it sets the amount.
  const box = $("cash-fiado-sales-list").querySelector("input[type=checkbox]");
  type("5");
  box.checked = false;
  box.dispatchEvent(new window.Event("change", { bubbles: true }));
  assert.notEqual($("cash-fiado-amount-input").value, "5");
});
