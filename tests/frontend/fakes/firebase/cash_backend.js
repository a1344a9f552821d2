// FAKE cash callables of the cloud back end: the open cash of a business (stock sales and credit
// collections, custom sales, withdrawals), the shift detail, the closures of a range, the owner's
// cash box, withdrawals and deletions, the employees' shifts (one open per employee: started,
// ended, listed by the shift detail). The test seeds what the cloud holds; scope "mine" keeps
// the caller's rows. Plain browser-compatible ES module.
//
//   import { installFakeCashCloud } from ".../fakes/firebase/cash_backend.js";
//   const cashCloud = installFakeCashCloud();          (after fakeCloud.reset())
//   cashCloud.openSales.push({ idVenta: "S1", usuarioUid: "o1", total: 100, tipoPago: "efectivo" });
//   cashCloud.closures.push({ idCaja: "K1", createdAt: "2026-05-04T12:00:00.000Z", ... });
//   cashCloud.shiftDetail = { startCashAmount: 0, activeEmployeeShifts: [] };   (null: built from the box)
//   cashCloud.deleted   -> [{ recordType, recordId }]
//
// Closes: closeUnifiedCashbox (one row per seller of the open rows of the scope, answered again
// for a repeated operationId), or with installFakeCashCloud({ closeApi: "legacy" }) the older
// closeCashbox and closeCustomCashbox (closeUnifiedCashbox then answers not-found).
//   cashCloud.closeCalls -> [{ name, data }]; cashCloud.failClose = { code, message } (next close)
//   cashCloud.loseCloseAnswer = { code, message }   (the next close is carried out, then fails as
//   an answer lost on the way back does)

import { fakeCloud } from "./backend.js";
import { copy, refuse, text } from "./fake_values.js";

function ownerOf(row) {
  return text(row.usuarioUid) || text(row.userId) || text(row.uid);
}

function scoped(rows, scope, uid) {
  if (scope === "mine") {
    return rows.filter((row) => ownerOf(row) === uid);
  }
  if (scope === "others") {
    return rows.filter((row) => ownerOf(row) !== uid);
  }
  return rows;
}

function sum(values) {
  return Math.round(values.reduce((total, value) => total + Math.round(Number(value || 0) * 100), 0)) / 100;
}

function cashPart(row) {
  const type = text(row.tipoPago).toLowerCase() || "efectivo";
  if (type === "virtual") return 0;
  if (type === "mixto") return Number(row.pagoEfectivo || 0);
  return Number(row.total || 0);
}

function sellerGroups(stock, custom, movements) {
  const groups = new Map();
  const groupOf = (row) => {
    const uid = ownerOf(row) || "sin-usuario";
    if (!groups.has(uid)) {
      groups.set(uid, { uid, name: text(row.usuarioNombre) || text(row.username) || uid, role: text(row.role) || "empleado", stock: [], custom: [], movements: [] });
    }
    return groups.get(uid);
  };
  stock.forEach((row) => groupOf(row).stock.push(row));
  custom.forEach((row) => groupOf(row).custom.push(row));
  movements.forEach((row) => groupOf(row).movements.push(row));
  return [...groups.values()];
}

export function installFakeCashCloud({ closeApi = "unified" } = {}) {
  const cloud = {
    openSales: [],
    openCustomSales: [],
    movements: [],
    closures: [],
    closeCalls: [],
    closeOperations: new Map(),
    failClose: null,
    loseCloseAnswer: null,
    shiftDetail: null,
    ownerBox: null,
    employeeShifts: new Map(), // employeeUid -> { shiftId, startCashAmount }
    endedShifts: [],
    deleted: [],
    serial: 0,
  };
  const on = (name, handler) => fakeCloud.functions.onCall(name, handler);

  on("getOpenCashSales", (data, context) => ({ sales: copy(scoped(cloud.openSales, data.scope, context.uid)) }));
  on("getOpenCustomCashSales", (data, context) => ({ sales: copy(scoped(cloud.openCustomSales, data.scope, context.uid)) }));
  on("getOpenCashMovements", (data, context) => ({
    movements: copy(scoped(cloud.movements.filter((movement) => !text(movement.closureId)), data.scope, context.uid)),
  }));
  on("getShiftCashDetail", () => {
    if (cloud.shiftDetail) {
      return copy(cloud.shiftDetail);
    }
    const box = cloud.ownerBox?.activa ? cloud.ownerBox : null;
    const shifts = [...cloud.employeeShifts.entries()].map(([employeeUid, shift]) => ({ employeeUid, ...shift }));
    return {
      startCashAmount: box ? box.inicioCaja : 0,
      activeShiftCount: (box ? 1 : 0) + shifts.length,
      employeeActiveShiftCount: shifts.length,
      activeEmployeeUids: shifts.map((shift) => shift.employeeUid),
      activeEmployeeShifts: copy(shifts),
      ownerCashboxActive: Boolean(box),
      ownerCashboxStartAmount: box ? box.inicioCaja : 0,
      ownerCashboxSessionId: box ? box.cashboxSessionId : "",
      sourceType: box ? "owner_cashbox" : "",
      sourceId: box ? box.cashboxSessionId : "",
    };
  });
  on("getRecentCashClosures", (data) => {
    const from = Date.parse(data.fromIso);
    const to = Date.parse(data.toIso);
    const closures = cloud.closures.filter((closure) => {
      const time = Date.parse(closure.createdAt);
      return !Number.isFinite(time) || (time >= from && time <= to);
    });
    return { closures: copy(closures.slice(0, data.limit ?? 1000)) };
  });
  on("startEmployerCashbox", (data, context) => {
    if (cloud.ownerBox?.activa) {
      refuse("failed-precondition");
    }
    cloud.serial += 1;
    cloud.ownerBox = {
      scopeKey: context.uid,
      usuarioUid: context.uid,
      role: "empleador",
      cashboxSessionId: `OWNER-BOX-${cloud.serial}`,
      inicioCaja: data.inicioCaja,
      activa: true,
      fechaApertura: new Date().toISOString(),
      retirosCajaAcumulados: 0,
      retirosCount: 0,
    };
    return { caja: copy(cloud.ownerBox) };
  });
  // One open shift per employee, as the back end keeps them.
  on("startEmployeeShift", (data) => {
    const uid = text(data.employeeUid);
    if (cloud.employeeShifts.has(uid)) {
      refuse("failed-precondition");
    }
    cloud.serial += 1;
    const shift = { shiftId: `TURNO-${cloud.serial}`, startCashAmount: Number(data.inicioCaja) || 0 };
    cloud.employeeShifts.set(uid, shift);
    return { ok: true, turno: { idTurno: shift.shiftId, employeeUid: uid, inicioCaja: shift.startCashAmount } };
  });
  on("endEmployeeShift", (data) => {
    const uid = text(data.employeeUid);
    const shift = cloud.employeeShifts.get(uid);
    if (!shift) {
      refuse("failed-precondition");
    }
    cloud.employeeShifts.delete(uid);
    cloud.endedShifts.push({ employeeUid: uid, ...shift });
    return { ok: true, turno: { idTurno: shift.shiftId, inicioCaja: shift.startCashAmount, montoCierreCaja: shift.startCashAmount, totalEfectivo: 0, totalVirtual: 0 } };
  });
  on("updateEmployerCashboxStartCash", (data) => {
    if (!cloud.ownerBox?.activa || cloud.ownerBox.cashboxSessionId !== data.sourceId) {
      refuse("failed-precondition");
    }
    const before = cloud.ownerBox.inicioCaja;
    cloud.ownerBox.inicioCaja = data.inicioCaja;
    return { unchanged: before === data.inicioCaja, caja: { ...copy(cloud.ownerBox), inicioCajaAntes: before } };
  });
  on("registerCashMovement", (data, context) => {
    const delegated = Boolean(text(data.employeeUid));
    const owner = context.claims?.role === "empleador";
    if (!delegated && owner && !cloud.ownerBox?.activa) {
      refuse("failed-precondition");
    }
    cloud.serial += 1;
    const movement = {
      id: `MCAJA-${cloud.serial}`,
      tenantId: context.claims?.tenantId ?? "",
      scopeKey: delegated ? data.employeeUid : context.uid,
      usuarioUid: delegated ? data.employeeUid : context.uid,
      usuarioNombre: delegated ? "Empleado" : "Dueno",
      role: delegated || !owner ? "empleado" : "empleador",
      registradoPorUid: context.uid,
      operacionDelegada: delegated,
      sourceType: delegated || !owner ? "employee_shift" : "owner_cashbox",
      sourceId: delegated ? data.sourceId : owner ? cloud.ownerBox.cashboxSessionId : "TURNO-1",
      tipo: "retiro_caja",
      monto: data.monto,
      descripcion: data.descripcion,
      closureId: "",
      createdAt: { seconds: Math.floor(Date.now() / 1000), nanoseconds: 0 },
    };
    cloud.movements.push(movement);
    if (movement.sourceType === "owner_cashbox") {
      cloud.ownerBox.retirosCajaAcumulados += data.monto;
      cloud.ownerBox.retirosCount += 1;
    }
    return { movement: copy(movement) };
  });
  on("deleteCashRecord", (data) => {
    cloud.deleted.push({ recordType: data.recordType, recordId: data.recordId });
    const keep = (rows, field) => rows.filter((row) => text(row[field] ?? row.id) !== data.recordId);
    cloud.openSales = keep(cloud.openSales, "idVenta");
    cloud.openCustomSales = keep(cloud.openCustomSales, "idVentaCustom");
    cloud.closures = keep(cloud.closures, "idCaja");
    return { ok: true };
  });
  function answerUnlessLost(answer) {
    if (cloud.loseCloseAnswer) {
      const spec = cloud.loseCloseAnswer;
      cloud.loseCloseAnswer = null;
      refuse(spec.code, spec.message);
    }
    return answer;
  }

  function takeCloseFailure() {
    if (cloud.failClose) {
      const spec = cloud.failClose;
      cloud.failClose = null;
      refuse(spec.code, spec.message);
    }
  }

  // What a close takes: the open rows of the scope, grouped by seller; they leave the open lists.
  function takeOpen(scope, uid) {
    const stock = scoped(cloud.openSales, scope, uid);
    const custom = scoped(cloud.openCustomSales, scope, uid);
    const movements = scoped(cloud.movements.filter((movement) => !text(movement.closureId)), scope, uid);
    cloud.openSales = cloud.openSales.filter((row) => !stock.includes(row));
    cloud.openCustomSales = cloud.openCustomSales.filter((row) => !custom.includes(row));
    return sellerGroups(stock, custom, movements);
  }

  function boxStart(group, scope, uid) {
    if (group.uid === uid && scope !== "others" && cloud.ownerBox?.activa) {
      return cloud.ownerBox.inicioCaja;
    }
    return 0;
  }

  if (closeApi === "unified") {
    on("closeUnifiedCashbox", (data, context) => {
      cloud.closeCalls.push({ name: "closeUnifiedCashbox", data: copy(data) });
      takeCloseFailure();
      if (cloud.closeOperations.has(data.operationId)) {
        return copy(cloud.closeOperations.get(data.operationId));
      }
      const groups = takeOpen(data.scope, context.uid);
      if (groups.length === 0 && !cloud.ownerBox?.activa) {
        refuse("failed-precondition", "No hay ventas pendientes para cerrar caja.");
      }
      if (groups.length === 0) {
        groups.push({ uid: context.uid, name: "Dueno", role: "empleador", stock: [], custom: [], movements: [] });
      }
      const closures = groups.map((group) => {
        cloud.serial += 1;
        const start = boxStart(group, data.scope, context.uid);
        const withdrawals = sum(group.movements.map((movement) => movement.monto));
        const total = sum([...group.stock, ...group.custom].map((row) => row.total));
        const cash = sum([...group.stock.map(cashPart), ...group.custom.map((row) => row.pagoEfectivo)]);
        const idCaja = `CAJA-${cloud.serial}`;
        group.movements.forEach((movement) => {
          movement.closureId = idCaja;
        });
        const row = {
          idCaja,
          scopeKey: group.uid,
          usuarioUid: group.uid,
          usuarioNombre: group.name,
          role: group.role,
          inicioCaja: start,
          stockSalesCount: group.stock.length,
          customSalesCount: group.custom.length,
          fiadoPaymentsCount: 0,
          total,
          totalEfectivo: cash,
          totalVirtual: sum([total, -cash]),
          totalCosto: sum(group.stock.map((row) => row.totalCost)),
          gananciaReal: sum(group.stock.map((row) => row.gananciaReal)),
          retirosCaja: withdrawals,
          totalCaja: sum([total, start, -withdrawals]),
          cashMovementIds: group.movements.map((movement) => movement.id),
          customSaleIds: group.custom.map((row) => text(row.idVentaCustom) || text(row.id)),
          productosIncluidos: [],
          promocionesIncluidas: [],
          totalLista: total,
          descuentoPromociones: 0,
          descuentoGlobal: 0,
          ajusteMedioPago: 0,
        };
        cloud.closures.push({ ...copy(row), totalAmount: row.totalCaja, createdAt: new Date().toISOString() });
        return row;
      });
      if (data.scope !== "others" && cloud.ownerBox?.activa) {
        cloud.ownerBox.activa = false;
      }
      const answer = { success: true, operationId: data.operationId, closures };
      cloud.closeOperations.set(data.operationId, answer);
      return answerUnlessLost(copy(answer));
    });
  } else {
    on("closeCashbox", (data, context) => {
      cloud.closeCalls.push({ name: "closeCashbox", data: copy(data) });
      takeCloseFailure();
      const stock = scoped(cloud.openSales, data.scope, context.uid);
      const movements = scoped(cloud.movements.filter((movement) => !text(movement.closureId)), data.scope, context.uid);
      cloud.openSales = cloud.openSales.filter((row) => !stock.includes(row));
      const groups = sellerGroups(stock, [], movements);
      if (groups.length === 0) {
        refuse("failed-precondition");
      }
      const cierres = groups.map((group) => {
        cloud.serial += 1;
        const start = boxStart(group, data.scope, context.uid);
        const total = sum(group.stock.map((row) => row.total));
        const cash = sum(group.stock.map(cashPart));
        const withdrawals = sum(group.movements.map((movement) => movement.monto));
        const idCaja = `CAJA-${cloud.serial}`;
        group.movements.forEach((movement) => {
          movement.closureId = idCaja;
        });
        return {
          idCaja,
          scopeKey: group.uid,
          usuarioUid: group.uid,
          usuarioNombre: group.name,
          role: group.role,
          totalCaja: sum([total, start, -withdrawals]),
          totalCajaAntesRetiros: sum([total, start]),
          efectivoVentas: cash,
          efectivoEntregar: sum([start, cash, -withdrawals]),
          virtualEntregar: sum([total, -cash]),
          inicioCaja: start,
          retirosCaja: withdrawals,
          retirosCount: group.movements.length,
          movimientosCajaIds: group.movements.map((movement) => movement.id),
          movimientosCajaResumen: [],
          totalGananciaRealCaja: sum(group.stock.map((row) => row.gananciaReal)),
          salesCount: group.stock.length,
          productosIncluidos: [],
          promocionesIncluidas: [],
        };
      });
      return {
        success: true,
        cierres,
        totalSalesCount: stock.length,
        totalCaja: sum(cierres.map((row) => row.totalCaja)),
        totalEfectivoEntregar: sum(cierres.map((row) => row.efectivoEntregar)),
        totalVirtualEntregar: sum(cierres.map((row) => row.virtualEntregar)),
        totalGananciaRealCaja: sum(cierres.map((row) => row.totalGananciaRealCaja)),
      };
    });
    on("closeCustomCashbox", (data, context) => {
      cloud.closeCalls.push({ name: "closeCustomCashbox", data: copy(data) });
      if (cloud.failCustomClose) {
        const spec = cloud.failCustomClose;
        cloud.failCustomClose = null;
        refuse(spec.code, spec.message);
      }
      const custom = scoped(cloud.openCustomSales, data.scope, context.uid);
      if (custom.length === 0) {
        refuse("failed-precondition");
      }
      cloud.openCustomSales = cloud.openCustomSales.filter((row) => !custom.includes(row));
      const groups = sellerGroups([], custom, []);
      return {
        success: true,
        cierres: groups.map((group) => {
          cloud.serial += 1;
          return {
            idCajaCustom: `CAJA-CUSTOM-${cloud.serial}`,
            scopeKey: group.uid,
            usuarioUid: group.uid,
            usuarioNombre: group.name,
            role: group.role,
            totalCustom: sum(group.custom.map((row) => row.total)),
            totalCustomEfectivo: sum(group.custom.map((row) => row.pagoEfectivo)),
            totalCustomVirtual: sum(group.custom.map((row) => row.pagoVirtual)),
            salesCountCustom: group.custom.length,
            itemsCountCustom: group.custom.length,
          };
        }),
      };
    });
  }
  return cloud;
}
