// An employee's charge without the cloud, decided by her kept shift: the audit mark each way
// of selling gets, the emergency shift a charge starts when she has none, the order of that
// start among the charge's own writes, and a charge deciding on the one shift it settled.

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { resetCloudDevice, signInToCloud } from "../helpers/cloud_session.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { rows } from "../helpers/local_records.mjs";

let page;
let sales;
let db;
let auth;
let shifts;
let STORES;

before(async () => {
  page = installNetworkPage();
  sales = await import("../../../frontend/js/sales/sales.js");
  db = await import("../../../frontend/js/core/storage/db.js");
  auth = await import("../../../frontend/js/core/session/auth.js");
  shifts = await import("../../../frontend/js/shifts/shifts.js");
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
});
after(() => page.uninstall());

let ana;
// Ana, an employee, signed in on a device with one product and nothing else.
async function freshDevice() {
  await resetCloudDevice(page, auth);
  installFakeSalesCloud();
  await db.runLocalWriteTransaction([STORES.products], (tx) => {
    tx.objectStore(STORES.products).put({ id: "p1", kioscoId: "t1", tenantId: "t1", codigo: "0001", barcode: "0001", nombre: "Yerba", name: "Yerba", stock: 10, price: 100, precioVenta: 100, providerCost: 60, precioCompra: 60, syncVersion: 3, synced: true });
  });
  ana = signInToCloud(auth, { uid: "e1", role: "empleado", displayName: "Ana" });
}
beforeEach(freshDevice);

const SHIFT_KEY = "tivaran_employee_shift_status::t1::e1";
const LOCAL_SHIFT = { active: true, idTurno: "T-7", inicioCaja: 300, emergency: false };
const EMERGENCY_SHIFT = { active: true, idTurno: "OFFLINE-1", inicioCaja: 0, emergency: true };
const YERBA = [{ productId: "p1", barcode: "0001", name: "Yerba", saleType: "unidad", quantity: 1, price: 100, subtotal: 100 }];
const PAYMENT = { tipoPago: "efectivo", total: 100 };

// Her shift as another tab of this device leaves it.
function keepShift(fields) {
  localStorage.setItem(SHIFT_KEY, JSON.stringify({ emergencySynced: false, tenantId: "t1", userId: "e1", updatedAt: new Date().toISOString(), ...fields }));
}

// Her shift as the program reads it; an emergency shift a charge started reads as OFFLINE-new.
function shiftNow() {
  const { active, emergency, inicioCaja, idTurno } = shifts.getEmployeeOfflineShiftState(ana);
  return { active, emergency, inicioCaja, idTurno: /^OFFLINE-\d{6,}$/.test(idTurno) ? "OFFLINE-new" : idTurno };
}

const charges = {
  ticket: (options) => sales.chargeCompositeSale(YERBA, PAYMENT, options),
  // Handed her session, as a ticket hands its own: a sale alone acts as her even signed out of the cloud.
  sale: (options) => sales.chargeSale(YERBA, PAYMENT, { session: ana, ...options }),
};

test("her kept shift decides an employee's sale without the cloud and marks it", async () => {
  const NO_SHIFT = { active: false, emergency: false, inicioCaja: 0, idTurno: "" };
  const NEW_EMERGENCY = { active: true, emergency: true, inicioCaja: 0, idTurno: "OFFLINE-new" };
  const LOCAL_NOTE = "Venta offline en turno local. Requiere auditoria preventiva.";
  const EMERGENCY_NOTE = "Venta offline en turno de emergencia sin validacion de Firebase.";
  const NO_SESSION_NOTE = "Venta offline sin sesion Firebase valida. Requiere auditoria preventiva.";
  // [case, network, signed in to the cloud, her shift, charge, expected mark or refusal, her shift after]
  const cases = [
    ["no network, no shift, a sale alone", false, true, null, "sale",
      ["turno_offline_emergencia", "offline_emergency", "Turno offline de emergencia iniciado por empleado. Inicio caja: $0.00."], NEW_EMERGENCY],
    ["no network, no shift, a ticket", false, true, null, "ticket",
      ["venta_offline_turno_emergencia", "offline_emergency", EMERGENCY_NOTE], NEW_EMERGENCY],
    ["no network, her local shift", false, true, LOCAL_SHIFT, "ticket",
      ["venta_offline_turno_local", "offline", LOCAL_NOTE], { ...LOCAL_SHIFT }],
    ["no network, her emergency shift", false, true, EMERGENCY_SHIFT, "sale",
      ["venta_offline_turno_emergencia", "offline_emergency", EMERGENCY_NOTE], { ...EMERGENCY_SHIFT }],
    ["no cloud sign-in, her local shift", true, false, LOCAL_SHIFT, "sale",
      ["venta_offline_sin_sesion", "offline_no_firebase_session", NO_SESSION_NOTE], { ...LOCAL_SHIFT }],
    ["no cloud sign-in, her emergency shift", true, false, EMERGENCY_SHIFT, "sale",
      ["venta_offline_turno_emergencia", "offline_no_firebase_session", NO_SESSION_NOTE], { ...EMERGENCY_SHIFT }],
    ["no cloud sign-in, no shift", true, false, null, "sale",
      "No hay sesion valida para validar tu turno. Vuelve a iniciar sesion.", NO_SHIFT],
  ];
  for (const [name, online, signedIn, shift, charge, expected, after] of cases) {
    await freshDevice();
    if (shift) keepShift(shift);
    if (!signedIn) fakeCloud.auth.signOutEverywhere();
    page.setOnline(online);
    const answer = await charges[charge]();
    const sold = await rows(STORES.sales);
    if (typeof expected === "string") {
      assert.deepEqual([answer.ok, answer.error, sold.length], [false, expected, 0], name);
    } else {
      assert.equal(answer.ok, true, `${name}: ${answer.error}`);
      assert.deepEqual([sold.length, sold[0].auditRequired, sold[0].auditReason, sold[0].auditSource, sold[0].auditNote], [1, true, ...expected], name);
    }
    assert.deepEqual(shiftNow(), after, name);
    assert.deepEqual(Object.keys(sales.readSaleAttemptJournal()), [], name);
    assert.deepEqual(fakeCloud.functions.calls("createSale"), [], name);
  }
});

test("an emergency start another person may not make refuses the sale and records nothing", async () => {
  // Ana acts on this device; a sale handed Beto's session cannot start his shift.
  const beto = { uid: "e2", userId: "e2", tenantId: "t1", kioscoId: "t1", role: "empleado", displayName: "Beto" };
  page.setOnline(false);
  const answer = await sales.chargeSale(YERBA, PAYMENT, { session: beto });
  assert.deepEqual([answer.ok, answer.error], [false, "Sesion invalida para iniciar turno offline."]);
  assert.deepEqual(await rows(STORES.sales), []);
  assert.equal(shifts.getEmployeeOfflineShiftState(beto).active, false);
  assert.deepEqual(Object.keys(sales.readSaleAttemptJournal()), []);
});

test("the emergency start keeps its place among the charge's writes", async () => {
  // A kill between two writes leaves what came before: a ticket starts her shift before its
  // journal entry; a sale charged alone notes its journal entry first.
  const written = [];
  const storage = Object.getPrototypeOf(localStorage);
  const { setItem, removeItem } = storage;
  const isJournal = (key) => key.startsWith(`${sales.SALE_ATTEMPTS_STORAGE_KEY}::`);
  storage.setItem = function (key, value) {
    if (isJournal(key)) written.push("journal entry");
    if (key === SHIFT_KEY) written.push(`shift ${JSON.parse(value).active ? "started" : "ended"}`);
    return setItem.call(this, key, value);
  };
  storage.removeItem = function (key) {
    if (isJournal(key)) written.push("journal emptied");
    return removeItem.call(this, key);
  };
  try {
    for (const [charge, order] of [
      ["ticket", ["shift started", "journal entry", "sale", "journal emptied"]],
      ["sale", ["journal entry", "shift started", "sale", "journal emptied"]],
    ]) {
      await freshDevice();
      page.setOnline(false);
      written.length = 0;
      const answer = await charges[charge]({
        onProgress: (step) => {
          if (step === "processing_local_sale") written.push("sale");
        },
      });
      assert.equal(answer.ok, true, answer.error);
      assert.deepEqual(written, order, charge);
    }
  } finally {
    storage.setItem = setItem;
    storage.removeItem = removeItem;
  }
});

test("a charge decides on the shift it settled at its start, whatever another tab writes meanwhile", async () => {
  keepShift(LOCAL_SHIFT);
  page.setOnline(false);
  // Her shift ends in another tab while this ticket is on its way to the local write.
  const answer = await charges.ticket({
    onProgress: (step) => {
      if (step === "offline_fallback") keepShift({ active: false, idTurno: "", inicioCaja: 0, emergency: false });
    },
  });
  assert.equal(answer.ok, true, answer.error);
  const [sold] = await rows(STORES.sales);
  assert.deepEqual([sold.auditReason, sold.auditSource], ["venta_offline_turno_local", "offline"]);
  // The charge starts no shift of its own after settling she had one; the ended shift stays ended.
  assert.deepEqual(shiftNow(), { active: false, emergency: false, inicioCaja: 0, idTurno: "" });
});
