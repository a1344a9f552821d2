// The pure parts of the cash register: the views of one cash box and their totals, the action
// policy, the product filter of the open cash, the product audit of a closure, and the reading
// of money texts typed or stored in the Argentine form.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  buildCashViewSnapshot,
  normalizeActiveEmployeeShifts,
  resolveCashActionPolicy,
  resolveInitialCashView,
  resolveSalePaymentBreakdown,
  validateCashViewSelection,
} from "../../../frontend/js/cash/cash-view.js";
import { filterOpenCashSalesByProduct, stockCodesFromItems } from "../../../frontend/js/cash/openCashProductFilter.js";
import { buildClosureProductAggregate, CLOSURE_AUDIT_REASONS, parseArgentineMoneyToCents } from "../../../frontend/js/cash/closureAudit.js";

const OWNER = { userId: "o1", role: "empleador" };
const EMPLOYEE = { uid: "e1", tipo: "EMPLEADO" };
const SHIFTS = [{ employeeUid: "e1", shiftId: "T1", startCashAmount: 500 }];

test("active shifts: invalid rows dropped, the last row of an employee wins, start cash rounded", () => {
  assert.deepEqual(
    normalizeActiveEmployeeShifts([
      { employeeUid: "e1", shiftId: "A", startCashAmount: 100 },
      { employeeUid: "", shiftId: "B", startCashAmount: 1 },
      { employeeUid: "e2", shiftId: "", startCashAmount: 1 },
      { employeeUid: "e3", shiftId: "C", startCashAmount: -1 },
      { employeeUid: "e4", shiftId: "D", startCashAmount: "" },
      { employeeUid: "e1", shiftId: "E", startCashAmount: 10.456 },
    ]),
    [{ employeeUid: "e1", shiftId: "E", startCashAmount: 10.46 }],
  );
  assert.deepEqual(normalizeActiveEmployeeShifts("x"), []);
});

test("initial view and selection check by role", () => {
  assert.deepEqual(resolveInitialCashView(OWNER), { kind: "summary", userId: "", displayName: "Todas las cajas" });
  assert.deepEqual(resolveInitialCashView(EMPLOYEE), { kind: "self", userId: "e1", displayName: "Mi caja" });
  const cases = [
    [EMPLOYEE, { kind: "summary" }, { kind: "self", userId: "e1", displayName: "Mi caja" }],
    [EMPLOYEE, { kind: "employee", userId: "e2" }, { kind: "self", userId: "e1", displayName: "Mi caja" }],
    [OWNER, { kind: " OWNER " }, { kind: "owner", userId: "o1", displayName: "Caja empleador" }],
    [OWNER, { kind: "employee", userId: "e1", displayName: "Ana" }, { kind: "employee", userId: "e1", displayName: "Ana" }],
    [OWNER, { kind: "employee", userId: "e1" }, { kind: "employee", userId: "e1", displayName: "e1" }],
    [OWNER, { kind: "employee", userId: "e9", displayName: "Gone" }, { kind: "summary", userId: "", displayName: "Todas las cajas" }],
    [OWNER, { kind: "what" }, { kind: "summary", userId: "", displayName: "Todas las cajas" }],
  ];
  for (const [user, selection, expected] of cases) {
    assert.deepEqual(validateCashViewSelection(selection, user, SHIFTS), expected, JSON.stringify(selection));
  }
});

test("payment breakdown of the views: a recorded split that adds up wins over the payment type", () => {
  const cases = [
    [{ tipoPago: "virtual", total: 100, pagoEfectivo: 40, pagoVirtual: 60 }, { efectivo: 40, virtual: 60 }],
    [{ tipoPago: "mixto", total: 100, pagoEfectivo: 30, pagoVirtual: 50 }, { efectivo: 30, virtual: 70 }],
    [{ tipoPago: "mixto", total: 100, pagoEfectivo: 0, pagoVirtual: 25 }, { efectivo: 75, virtual: 25 }],
    [{ tipoPago: "mixto", total: 100 }, { efectivo: 100, virtual: 0 }],
    [{ tipoPago: "virtual", total: 80 }, { efectivo: 0, virtual: 80 }],
    [{ tipoPago: "efectivo", total: 80, pagoEfectivo: 10, pagoVirtual: 10 }, { efectivo: 80, virtual: 0 }],
    [{ tipoPago: "", total: 0.3, pagoEfectivo: 0.1, pagoVirtual: 0.2 }, { efectivo: 0.1, virtual: 0.2 }],
    [{ tipoPago: "otro", total: 50, pagoVirtual: 20 }, { efectivo: 30, virtual: 20 }],
  ];
  for (const [row, expected] of cases) {
    assert.deepEqual(resolveSalePaymentBreakdown(row), expected, JSON.stringify(row));
  }
});

function snapshot() {
  return {
    ok: true,
    stockSales: [
      { id: "s1", userId: "o1", total: 1000, tipoPago: "efectivo", itemsCount: 2, totalCost: 600, gananciaReal: 400 },
      { id: "s2", userId: "e1", total: 100, tipoPago: "mixto", pagoEfectivo: 30, pagoVirtual: 50, itemsCount: 1, totalCost: 50, ganaciaReal: 50 },
      { id: "p1", usuarioUid: "e1", total: 200, tipoPago: "efectivo", isFiadoPayment: true, itemsCount: 0 },
      { id: "f1", userId: "e1", total: 999, recordType: "fiado", itemsCount: 5 },
    ],
    customSales: [{ id: "c1", userId: "e1", total: 70, pagoEfectivo: 70, pagoVirtual: 0, recordType: "custom", isCustom: true, itemsCount: 1 }],
    movements: [
      { id: "m1", usuarioUid: "o1", tipo: "retiro_caja", monto: 100, sourceType: "owner_cashbox", sourceId: "BOX1" },
      { id: "m0", usuarioUid: "o1", tipo: "retiro_caja", monto: 999, sourceType: "owner_cashbox", sourceId: "OLD" },
      { id: "m2", usuarioUid: "e1", tipo: "retiro_caja", monto: 20, sourceType: "employee_shift", sourceId: "T1" },
      { id: "m3", usuarioUid: "e1", tipo: "otro", monto: 5, sourceType: "employee_shift", sourceId: "T1" },
    ],
    activeEmployeeShifts: SHIFTS,
    summary: {
      startCashAmount: 1500,
      activeShiftCount: 2,
      ownerCashboxActive: true,
      ownerCashboxStartAmount: 1000,
      ownerCashboxSessionId: "BOX1",
      sourceType: "OWNER_CASHBOX",
      sourceId: "BOX1",
      marker: "kept",
    },
  };
}

test("an employee's view: own rows and own shift's withdrawals; open credit sales out, collections in", () => {
  const view = buildCashViewSnapshot(snapshot(), { kind: "employee", userId: "e1", displayName: "Ana" }, OWNER);
  assert.deepEqual(view.stockSales.map((row) => row.id), ["s2", "p1", "f1"]);
  assert.deepEqual(view.movements.map((row) => row.id), ["m2", "m3"]);
  assert.equal(view.scopeLabel, "Caja de Ana");
  assert.equal(view.scopeDescription, "Turno activo seleccionado");
  const summary = view.summary;
  assert.equal(summary.salesCount, 3);
  // The open credit sale is neither counted nor its units added.
  assert.deepEqual([summary.stockSalesCount, summary.customSalesCount, summary.itemsCount], [2, 1, 2]);
  assert.equal(summary.efectivoAmount, 300); // 30 + 200 + 70
  assert.equal(summary.virtualAmount, 70);
  assert.equal(summary.totalAmount, 370); // collected, not the rows' totals
  assert.equal(summary.startCashAmount, 500);
  assert.equal(summary.sourceType, "employee_shift");
  assert.equal(summary.sourceId, "T1");
  assert.equal(summary.withdrawalsAmount, 20);
  assert.equal(summary.withdrawalsCount, 1);
  assert.equal(summary.expectedCashAmount, 780);
  assert.equal(summary.totalToDeliverAmount, 850);
  assert.equal(summary.marker, "kept");
  assert.equal(summary.cashViewKind, "employee");
});

test("the owner's view counts only withdrawals of the open box; the summary counts everything", () => {
  const owner = buildCashViewSnapshot(snapshot(), { kind: "owner" }, OWNER);
  assert.deepEqual(owner.movements.map((row) => row.id), ["m1"]);
  assert.equal(owner.summary.startCashAmount, 1000);
  assert.equal(owner.summary.expectedCashAmount, 1900);
  assert.equal(owner.summary.profitAmount, 400);
  const summary = buildCashViewSnapshot(snapshot(), null, OWNER);
  assert.equal(summary.cashViewSelection.kind, "summary");
  assert.equal(summary.summary.startCashAmount, 1500);
  assert.equal(summary.summary.sourceId, "");
  assert.equal(summary.summary.withdrawalsAmount, 1119);
  assert.equal(summary.summary.profitAmount, 450);
});

test("action policy by user and view", () => {
  const view = (summaryFields, rows = {}) => ({ stockSales: [], customSales: [], movements: [], ...rows, summary: summaryFields });
  const ownerIdle = resolveCashActionPolicy(OWNER, { kind: "owner" }, view({ ownerCashboxActive: false, activeShiftCount: 0 }));
  assert.deepEqual(
    [ownerIdle.showUseMoney, ownerIdle.showEditStart, ownerIdle.closeAction, ownerIdle.closeLabel],
    [false, false, "start_owner", "INICIAR CAJA EMPLEADOR"],
  );
  const ownerSales = resolveCashActionPolicy(OWNER, { kind: "owner" }, view({ ownerCashboxActive: false }, { stockSales: [{}] }));
  assert.deepEqual([ownerSales.showUseMoney, ownerSales.closeAction], [true, "close_owner"]);
  const ownerOpen = resolveCashActionPolicy(OWNER, { kind: "owner" }, view({ ownerCashboxActive: true, sourceId: "B", activeShiftCount: 1 }));
  assert.deepEqual([ownerOpen.showEditStart, ownerOpen.editStartAction, ownerOpen.closeLabel], [true, "edit_owner", "CERRAR CAJA EMPLEADOR"]);
  const employee = resolveCashActionPolicy(OWNER, { kind: "employee", displayName: "Ana" }, view({ sourceId: "T1", activeShiftCount: 1 }));
  assert.deepEqual(
    [employee.useMoneyLabel, employee.editStartAction, employee.closeAction, employee.closeLabel],
    ["UTILIZAR DINERO DE CAJA DE ANA", "edit_employee", "close_employee", "CERRAR CAJA DE ANA"],
  );
  const summary = resolveCashActionPolicy(OWNER, { kind: "summary" }, view({ sourceId: "x", activeShiftCount: 3 }, { stockSales: [{}] }));
  assert.deepEqual([summary.showRefresh, summary.showUseMoney, summary.showEditStart, summary.closeAction], [true, false, false, ""]);
  const self = resolveCashActionPolicy(EMPLOYEE, undefined, view({ activeShiftCount: 0 }, { movements: [{}] }));
  assert.deepEqual([self.showUseMoney, self.closeAction, self.closeLabel, self.showEditStart], [true, "close_self", "CERRAR MI CAJA", false]);
  const idle = resolveCashActionPolicy(EMPLOYEE, undefined, view({ activeShiftCount: 0 }));
  assert.deepEqual([idle.showUseMoney, idle.closeAction, idle.closeDisabled], [false, "", false]);
});

test("product filter: repeats skipped, rows without detail counted as unknown, custom and collections never prove a sale", () => {
  assert.deepEqual(stockCodesFromItems([{ codigo: "A" }, { barcode: " B " }, { codigo: "custom" }, { tipoVenta: "CUSTOM", codigo: "C" }, {}, { codigo: "A" }]), ["A", "B"]);
  assert.equal(stockCodesFromItems(null), null);
  const rows = [
    { id: "1", productCodes: [" A ", "B"] },
    { id: "1", productCodes: ["A"] },
    { id: "2", saleItems: [{ codigo: "A" }] },
    { id: "3", productCodes: null },
    { id: "4", recordType: "custom", productCodes: ["A"] },
    { id: "5", isFiadoPayment: true, productCodes: ["A"] },
    { id: "1", recordType: "fiado", itemsSnapshot: [{ codigo: "A" }] },
    { fiadoSaleId: "", isFiado: true, itemsSnapshot: [] },
    { productCodes: ["C"] },
  ];
  const result = filterOpenCashSalesByProduct(rows, "A");
  assert.deepEqual(result.sales.map((row) => `${row.recordType ?? "stock"}:${row.id}`), ["stock:1", "stock:2", "fiado:1"]);
  assert.equal(result.unknownCount, 2);
  assert.equal(result.inspectedCount, 4);
  assert.deepEqual(filterOpenCashSalesByProduct(rows, " "), { sales: rows, unknownCount: 0, inspectedCount: 0 });
});

test("money texts in the Argentine form", () => {
  const cases = [
    ["1.234,56", 123456],
    ["1234,56", 123456],
    ["1234", 123400],
    ["1.234", 123400],
    [" 0,05 ", 5],
    ["12.345.678,90", 1234567890],
    ["12.34", null],
    ["1,5", null],
    ["-5", null],
    ["", null],
    ["1.23,45", null],
    ["1234.56", null],
    ["0x10", null],
    ["1e3", null],
    ["99999999999999999", null],
    [null, null],
  ];
  for (const [value, expected] of cases) {
    assert.equal(parseArgentineMoneyToCents(value), expected, String(value));
  }
});

test("a product inside a closure: verified, partial with its reasons, unavailable or unknown", () => {
  const product = { id: "p1", barcode: "779" };
  assert.deepEqual(buildClosureProductAggregate({}, {}).reasons, [CLOSURE_AUDIT_REASONS.noProduct]);
  assert.equal(buildClosureProductAggregate({ productosIncluidos: [] }, product).status, "unavailable");
  assert.equal(buildClosureProductAggregate({ productosIncluidos: [{ codigo: "x" }] }, product).status, "unknown");

  const verified = buildClosureProductAggregate(
    {
      fiadoPaymentsCount: 0,
      productosIncluidos: [
        { idProducto: "p1", recordType: "stock", cantidadVendido: 2, ingresoTotal: 100.1 },
        { codigo: "779", recordType: "producto", cantidad: 1.2344, ingresoTotal: 50 },
        { codigo: "CUSTOM-779", recordType: "stock", cantidad: 9 },
        { codigo: "779", recordType: "custom", cantidad: 9 },
      ],
    },
    product,
  );
  assert.deepEqual(verified, { status: "verified", quantity: 3.234, incomeCents: 15010, rowCount: 2, reasons: [] });

  const partial = buildClosureProductAggregate(
    {
      productosIncluidos: [
        { productId: "p1", tipoVenta: "gramos", cantidadVendido: 300, ingresoTotal: 10 },
        { codigo: "779", cantidad: 0 },
        { codigo: "779", recordType: "stock", cantidad: 1 },
      ],
    },
    product,
  );
  assert.equal(partial.status, "partial");
  assert.equal(partial.quantity, null);
  assert.equal(partial.incomeCents, null);
  assert.equal(partial.rowCount, 3);
  assert.deepEqual(partial.reasons, [
    CLOSURE_AUDIT_REASONS.grams,
    CLOSURE_AUDIT_REASONS.fiadoUnknown,
    CLOSURE_AUDIT_REASONS.origin,
    CLOSURE_AUDIT_REASONS.badQuantity,
    CLOSURE_AUDIT_REASONS.incomeIncomplete,
  ]);
  const withFiado = buildClosureProductAggregate({ fiadoPaymentsCount: 2, productosIncluidos: [{ codigo: "779", recordType: "stock", cantidad: -1 }] }, product);
  assert.deepEqual(withFiado.reasons, [CLOSURE_AUDIT_REASONS.fiadoInside, CLOSURE_AUDIT_REASONS.badQuantity, CLOSURE_AUDIT_REASONS.noQuantity]);
  assert.equal(withFiado.quantity, null);
  assert.equal(withFiado.incomeCents, 0);
});
