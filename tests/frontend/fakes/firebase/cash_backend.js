// FAKE cash callables of the cloud back end: the open cash of a business (stock sales and credit
// collections, custom sales, withdrawals), the shift detail, the closures of a range, the owner's
// cash box, withdrawals and deletions. The test seeds what the cloud holds; scope "mine" keeps
// the caller's rows. Plain browser-compatible ES module.
//
//   import { installFakeCashCloud } from ".../fakes/firebase/cash_backend.js";
//   const cashCloud = installFakeCashCloud();          (after fakeCloud.reset())
//   cashCloud.openSales.push({ idVenta: "S1", usuarioUid: "o1", total: 100, tipoPago: "efectivo" });
//   cashCloud.closures.push({ idCaja: "K1", createdAt: "2026-05-04T12:00:00.000Z", ... });
//   cashCloud.shiftDetail = { startCashAmount: 0, activeEmployeeShifts: [] };   (null: built from the box)
//   cashCloud.deleted   -> [{ recordType, recordId }]

import { fakeCloud } from "./backend.js";

function text(value) {
  return value === undefined || value === null ? "" : String(value).trim();
}

function copy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function refuse(code, message = "") {
  throw { code, message };
}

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

export function installFakeCashCloud() {
  const cloud = {
    openSales: [],
    openCustomSales: [],
    movements: [],
    closures: [],
    shiftDetail: null,
    ownerBox: null,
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
    return {
      startCashAmount: box ? box.inicioCaja : 0,
      activeShiftCount: box ? 1 : 0,
      employeeActiveShiftCount: 0,
      activeEmployeeUids: [],
      activeEmployeeShifts: [],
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
  return cloud;
}
