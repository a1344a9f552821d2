// The cash screen's actions and the dialogs behind them: open the owner's cash box, close the own
// cash, close an employee's cash box, edit a start cash, take money out, refresh, delete an open
// sale or a closure, and start an employee's shift. Each asks first, calls the cash and shift
// services, reports in the cash feedback line, drops the cash caches and refreshes the screen.
//
// The cash screen keeps what it shows in panelState (latestCashSnapshot, latestCashViewSnapshot,
// cashViewSelection); the actions read it from there and ask the screen to refresh through the
// panel's seam. Every refresh they start is caught, and a failed one says so on screen.

import {
  buildCashViewSnapshot,
  cashSessionFacts,
  closeTodayShift,
  deleteCashClosureByIdWithSync,
  deleteCashSaleById,
  getCashSnapshotForToday,
  invalidateCashRuntimeCache,
  parseCashAmountInputToCents,
  registerCashMovement,
  resolveInitialCashView,
  startEmployerCashbox,
  updateEmployerCashboxStartCash,
} from "./cash.js";
import { browserOnline } from "./cash_scope.js";
import { dom } from "../core/page/dom.js";
import { submitsOnEnter } from "../core/page/enter_submits.js";
import { TYPED_MONEY_HINT, typedMoneyHint } from "../core/money.js";
import { isCurrentSessionLocalOnly } from "../panel/panel_access.js";
import { getTenantEmployeesForUi } from "../staff/panel_employees.js";
import { panelScreens, registerPanelScreens } from "../panel/panel_screens.js";
import { panelState } from "../panel/panel_state.js";
import { hideRuntimeLoadingOverlay, redirectToLogin, showRuntimeLoadingOverlay } from "../panel/panel_startup.js";
import { isDesktopOfflineMode } from "../core/session/runtime_mode.js";
import { endEmployeeShift, registerOwnerShiftStartLocal, startEmployeeShift, updateEmployeeShiftStartCash } from "../shifts/shifts.js";
import { clearCashFeedback, setCashFeedback } from "../panel/ui.js";
import { lower, text } from "../core/values.js";

export const TOAST_VISIBLE_MS = 2600;
export const TOAST_FADE_MS = 220;
const REFRESH_FAILED_SUFFIX = " No se pudo refrescar la vista automaticamente.";

const state = {
  employeeShiftSubmitting: false,
  selectedEmployeeShiftUid: "",
  employeeShiftCandidates: [],
  cashStartEditSubmitting: false,
  closeMySalesRunning: false,
  pendingCashClosureDeletion: null,
  toastTimer: null,
  toastHideTimer: null,
};

// ---------------------------------------------------------------------------------------------
// Small helpers.

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

// What the screen says of a successful close of the own cash. A cloud close leaves open the sales
// of this device that have not reached the cloud yet: it says how many.
export function describeOwnCloseResult(result) {
  const total = result?.summary?.totalToDeliverAmount ?? result?.summary?.totalAmount;
  const kept = Array.isArray(result?.keptUnsyncedSaleIds) ? result.keptUnsyncedSaleIds.length : 0;
  const warning = text(result?.warning);
  let message = `Tu caja fue cerrada. Total: ${money(total)}.`;
  if (kept === 1) {
    message += " 1 venta queda abierta porque todavia no llego a la nube.";
  } else if (kept > 1) {
    message += ` ${kept} ventas quedan abiertas porque todavia no llegaron a la nube.`;
  }
  return warning ? `${message} Aviso: ${warning}` : message;
}

function money(amount) {
  const number = Number(amount);
  return `$${(Number.isFinite(number) ? number : 0).toFixed(2)}`;
}

function currentUser() {
  return panelState.currentUser ?? null;
}

function userFacts(user = currentUser()) {
  return cashSessionFacts(user);
}

function isOwner(user = currentUser()) {
  return userFacts(user).role === "empleador";
}

function ask(message) {
  const confirmFn = globalThis.confirm;
  return typeof confirmFn === "function" ? Boolean(confirmFn(message)) : false;
}

function askText(message, initial = "") {
  const promptFn = globalThis.prompt;
  if (typeof promptFn !== "function") {
    return null;
  }
  const answer = promptFn(message, initial);
  return answer === null || answer === undefined ? null : String(answer);
}

function alertUser(message) {
  try {
    globalThis.alert?.(message);
  } catch {
    // An alert the page cannot show leaves the feedback line as the message.
  }
}

// An amount typed into a prompt, in pesos, or null: the cash register's strict reading.
export function readPromptAmount(value) {
  const cents = parseCashAmountInputToCents(typeof value === "string" ? value : "");
  return cents === null ? null : cents / 100;
}

function dropCaches() {
  invalidateCashRuntimeCache({ tenantId: userFacts().tenantId });
}

function closingFields(started, extra = {}) {
  const facts = userFacts();
  return { tenantId: facts.tenantId, userId: facts.userId, elapsedMs: Date.now() - started, ...extra };
}

// Refreshes the cash screen; a failure (a rejection too) is logged and said on screen after the
// message the action left, never left unhandled.
export async function refreshCashScreenAfterAction({ message = "", kind = "success", logText = "No se pudo refrescar panel de caja:" } = {}) {
  try {
    await panelScreens.refreshCashPanel({ forceShiftRefresh: true, preserveFeedback: true });
    return true;
  } catch (error) {
    console.warn(logText, error?.message ?? error);
    const shown = message || text(dom.cashFeedback?.textContent);
    setCashFeedback(`${shown}${REFRESH_FAILED_SUFFIX}`.trim(), kind);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The screen's state.

function latestView() {
  return panelState.latestCashViewSnapshot ?? null;
}

// Before the screen has drawn anything the actions load the view themselves (the snapshot is
// cached), so a button never acts on nothing.
async function ensureLatestView() {
  if (panelState.latestCashViewSnapshot) {
    return panelState.latestCashViewSnapshot;
  }
  try {
    const snapshot = await getCashSnapshotForToday();
    if (snapshot?.ok) {
      panelState.latestCashSnapshot ??= snapshot;
      panelState.latestCashViewSnapshot = buildCashViewSnapshot(snapshot, currentSelection(), currentUser());
    }
  } catch (error) {
    console.warn("No se pudo cargar la caja para la accion:", error?.message ?? error);
  }
  return panelState.latestCashViewSnapshot ?? null;
}

function latestSnapshot() {
  return panelState.latestCashSnapshot ?? null;
}

function currentSelection() {
  return panelState.cashViewSelection ?? resolveInitialCashView(currentUser());
}

function viewSummary() {
  return latestView()?.summary ?? latestSnapshot()?.summary ?? {};
}

function activeShiftOf(uid) {
  const shifts = latestSnapshot()?.activeEmployeeShifts ?? latestView()?.activeEmployeeShifts ?? [];
  return shifts.find((shift) => text(shift?.employeeUid) === uid) ?? null;
}

function employeeName(selection) {
  return text(selection?.displayName) || "empleado";
}

// ---------------------------------------------------------------------------------------------
// Close the own cash (and open the owner's box).

function ownOpenRows(view, userId) {
  const own = (rows) => (rows ?? []).filter((row) => (text(row?.userId) || text(row?.usuarioUid)) === userId);
  const sales = own(view?.sales).filter((row) => lower(row?.recordType) !== "fiado");
  const movements = own(view?.movements).filter((row) => lower(row?.tipo) === "retiro_caja");
  return { sales, movements };
}

export async function handleCloseMySales(event) {
  const button = event?.currentTarget ?? dom.closeMySalesBtn ?? byId("close-my-sales-btn");
  const action = text(button?.dataset?.cashAction);
  if (action === "start_owner") {
    return handleStartOwnerCashbox();
  }
  if (state.closeMySalesRunning) {
    return undefined;
  }
  const started = Date.now();
  const user = currentUser();
  const facts = userFacts(user);
  const owner = isOwner(user);
  let succeeded = false;
  state.closeMySalesRunning = true;
  if (button) button.disabled = true;
  button?.classList.add("btn-loading");
  try {
    const view = await ensureLatestView();
    const summary = viewSummary();
    const { sales, movements } = ownOpenRows(view, facts.userId);
    console.info("ui.closeMySales.clicked", closingFields(started, { sales: sales.length, movements: movements.length }));
    const ownerBoxOpen = summary.ownerCashboxActive === true;
    const employeeShift = lower(summary.sourceType) === "employee_shift" && Boolean(text(summary.sourceId));
    const employeeActive = employeeShift || Number(summary.activeShiftCount) > 0;
    if (owner && !ownerBoxOpen && sales.length === 0 && movements.length === 0) {
      return await handleStartOwnerCashbox();
    }
    if (!owner && !employeeActive && sales.length === 0 && movements.length === 0) {
      setCashFeedback("No tienes una caja activa ni movimientos pendientes para cerrar.", "error");
      return undefined;
    }
    const start = owner ? (ownerBoxOpen ? summary.ownerCashboxStartAmount : 0) : summary.startCashAmount;
    const salesTotal = sales.reduce((sum, row) => sum + Math.round(Number(row?.total || 0) * 100), 0) / 100;
    const withdrawn = movements.reduce((sum, row) => sum + Math.round(Number(row?.monto || 0) * 100), 0) / 100;
    const lines = [
      owner ? "CERRAR CAJA EMPLEADOR" : "CERRAR MI CAJA",
      "Se cerrara tu caja y se consolidaran unicamente las ventas que realizaste.",
      `Inicio de caja: ${money(start)}`,
      `Ventas propias pendientes: ${sales.length} por ${money(salesTotal)}`,
      `Retiros abiertos: ${movements.length} por ${money(withdrawn)}`,
      owner ? "Esta accion confirma el cierre de tu caja. Deseas continuar?" : "Tu turno quedara finalizado. Deseas continuar?",
    ];
    if (!ask(lines.join("\n"))) {
      console.info("ui.closeMySales.cancelled", closingFields(started));
      return undefined;
    }
    setCashFeedback("Cerrando tu caja... esto puede tardar unos segundos.", "success");
    console.info("ui.closeMySales.request_start", closingFields(started));
    const result = await closeTodayShift({ scope: "mine" });
    if (!result?.ok) {
      console.warn("ui.closeMySales.request_failed", closingFields(started, { error: result?.error }));
      if (result?.requiresLogin) {
        redirectToLogin();
        return undefined;
      }
      setCashFeedback(text(result?.error) || "No se pudieron cerrar tus ventas.", "error");
      if (result?.outcomeUnknown) {
        // The cloud may have closed: the screen reads the open sales again, so it shows what the
        // cloud holds and not sales it may have closed.
        dropCaches();
        refreshCashScreenAfterAction({ message: text(result.error), kind: "error", logText: "No se pudo refrescar panel de caja tras cierre:" });
      }
      return undefined;
    }
    succeeded = true;
    const total = result.summary?.totalToDeliverAmount ?? result.summary?.totalAmount;
    const message = describeOwnCloseResult(result);
    console.info("ui.closeMySales.request_success", closingFields(started, { total, salesCount: result.summary?.salesCount }));
    setCashFeedback(message, "success");
    dropCaches();
    // Not awaited: the button comes back while the screen reloads.
    refreshCashScreenAfterAction({ message, logText: "No se pudo refrescar panel de caja tras cierre:" });
    return result;
  } catch (error) {
    console.warn("ui.closeMySales.unhandled_error", closingFields(started, { error: error?.message ?? String(error) }));
    const detail = text(error?.message);
    setCashFeedback(detail ? `No se pudo cerrar tus ventas: ${detail}` : "No se pudo cerrar tus ventas.", "error");
    return undefined;
  } finally {
    state.closeMySalesRunning = false;
    button?.classList.remove("btn-loading");
    // An employee whose cash is closed has nothing left to close until a new shift; the
    // screen's redraws keep the button disabled by this mark.
    if (button && succeeded && !owner) {
      button.dataset.cashCloseDone = "true";
      button.disabled = true;
    } else if (button) {
      button.disabled = false;
    }
  }
}

export async function handleStartOwnerCashbox() {
  const snapshotStart = Number(latestSnapshot()?.summary?.ownerCashboxStartAmount ?? 0);
  const initial = snapshotStart > 0 ? snapshotStart.toFixed(2) : "0";
  const typed = askText("Ingresa el monto inicial de la caja empleador.\nPuede ser 0 si quieres iniciar sin efectivo.", initial);
  if (typed === null) {
    return undefined;
  }
  const amount = readPromptAmount(typed);
  if (amount === null || amount < 0) {
    setCashFeedback("El inicio de caja es invalido.", "error");
    return undefined;
  }
  setCashFeedback("Iniciando caja empleador...", "success");
  const result = await startEmployerCashbox({ inicioCaja: amount });
  if (!result?.ok) {
    if (result?.requiresLogin) {
      redirectToLogin();
      return undefined;
    }
    const refusal = text(result?.error) || "No se pudo iniciar la caja empleador.";
    setCashFeedback(refusal, "error");
    if (result?.boxOpen) {
      // The device now follows the box the cloud has open: the screen shows it.
      dropCaches();
      await refreshCashScreenAfterAction({ message: refusal, kind: "error" });
    }
    return undefined;
  }
  const message = `Caja empleador iniciada con ${money(amount)}.`;
  setCashFeedback(message, "success");
  dropCaches();
  await refreshCashScreenAfterAction({ message });
  return result;
}

// ---------------------------------------------------------------------------------------------
// Close an employee's cash box (owner, in that employee's view).

export async function handleCloseSelectedEmployeeCash() {
  const selection = currentSelection();
  if (lower(selection?.kind) !== "employee" || !text(selection?.userId)) {
    setCashFeedback("Selecciona la caja de un empleado activo para cerrarla.", "error");
    return undefined;
  }
  const uid = text(selection.userId);
  await ensureLatestView();
  if (!activeShiftOf(uid)) {
    setCashFeedback("La caja seleccionada ya no tiene un turno activo.", "error");
    return undefined;
  }
  const name = employeeName(selection);
  const summary = viewSummary();
  const lines = [
    `CERRAR CAJA DE ${name.toUpperCase()}`,
    `Empleado: ${name}`,
    `Inicio de caja: ${money(summary.startCashAmount)}`,
    `Ventas pendientes: ${Number(summary.salesCount) || 0} por ${money(summary.totalCollectedAmount)}`,
    `Retiros abiertos: ${Number(summary.withdrawalsCount) || 0} por ${money(summary.withdrawalsAmount)}`,
    "Se finalizara exclusivamente este turno. Deseas continuar?",
  ];
  if (!ask(lines.join("\n"))) {
    return undefined;
  }
  const result = await endEmployeeShift(uid);
  if (!result?.ok) {
    setCashFeedback(text(result?.error) || `No se pudo cerrar la caja de ${name}.`, "error");
    return undefined;
  }
  panelState.cashViewSelection = resolveInitialCashView(currentUser());
  dropCaches();
  const message = result.alreadyEnded ? `La caja de ${name} ya estaba cerrada en la nube.` : `Caja de ${name} cerrada correctamente.`;
  setCashFeedback(message, "success");
  await refreshCashScreenAfterAction({ message });
  return result;
}

// The main button carries its action: close the own cash, open the owner's box or close the
// selected employee's.
export function handleCashMainAction(event) {
  const button = event?.currentTarget ?? byId("close-my-sales-btn");
  if (text(button?.dataset?.cashAction) === "close_employee") {
    return handleCloseSelectedEmployeeCash();
  }
  return handleCloseMySales(event);
}

// ---------------------------------------------------------------------------------------------
// Edit a start cash.

export async function handleEditSelectedCashStart() {
  if (!isOwner() || state.cashStartEditSubmitting) {
    return undefined;
  }
  const selection = currentSelection();
  const kind = lower(selection?.kind);
  if (kind !== "owner" && kind !== "employee") {
    setCashFeedback("Selecciona una caja activa para editar su inicio.", "error");
    return undefined;
  }
  await ensureLatestView();
  const summary = viewSummary();
  const sourceId = text(latestView()?.summary?.sourceId);
  if (!sourceId || (kind === "employee" && !text(selection.userId))) {
    setCashFeedback("La caja seleccionada ya no esta activa. Actualiza la vista.", "error");
    return undefined;
  }
  const subject = kind === "owner" ? "la caja empleador" : `la caja de ${employeeName(selection)}`;
  const current = Number(summary.startCashAmount) || 0;
  const typed = askText(`Editar inicio de ${subject}.\nMonto actual: ${money(current)}\nNuevo monto:`, current.toFixed(2));
  if (typed === null) {
    return undefined;
  }
  const amount = readPromptAmount(typed);
  if (amount === null || amount < 0) {
    setCashFeedback("El inicio de caja es invalido.", "error");
    return undefined;
  }
  state.cashStartEditSubmitting = true;
  showRuntimeLoadingOverlay("Actualizando inicio de caja...");
  try {
    const result =
      kind === "owner"
        ? await updateEmployerCashboxStartCash({ inicioCaja: amount, sourceId })
        : await updateEmployeeShiftStartCash(text(selection.userId), amount);
    if (!result?.ok) {
      if (result?.requiresLogin) {
        redirectToLogin();
        return undefined;
      }
      setCashFeedback(text(result?.error) || "No se pudo editar el inicio de caja.", "error");
      return undefined;
    }
    const record = (kind === "owner" ? result.data?.caja : result.data?.turno) ?? {};
    const next = Number(record.inicioCaja ?? amount);
    const previous = Number(record.inicioCajaAntes ?? current);
    const unchanged = result.data?.unchanged === true || Math.round(next * 100) === Math.round(previous * 100);
    if (kind === "employee") {
      await registerOwnerShiftStartLocal(userFacts().tenantId, text(selection.userId), text(result.data?.idTurno) || sourceId, next);
    }
    try {
      panelScreens.renderCashShiftEmployeesCards(currentUser());
    } catch (error) {
      console.warn("No se pudieron redibujar las cajas activas:", error?.message ?? error);
    }
    const message = unchanged
      ? `Inicio de ${subject} sin cambios (${money(next)}).`
      : `Inicio de ${subject} actualizado: ${money(previous)} -> ${money(next)}.`;
    setCashFeedback(message, "success");
    dropCaches();
    await refreshCashScreenAfterAction({ message });
    return result;
  } finally {
    state.cashStartEditSubmitting = false;
    hideRuntimeLoadingOverlay();
  }
}

// ---------------------------------------------------------------------------------------------
// Take money out.

function ownCashActivity(view, userId) {
  return (view?.sales ?? []).some((row) => {
    if ((text(row?.userId) || text(row?.usuarioUid)) !== userId || lower(row?.recordType) === "fiado") {
      return false;
    }
    const cash = Number(row?.pagoEfectivo);
    if (Number.isFinite(cash) && cash > 0) {
      return true;
    }
    return lower(row?.tipoPago) === "efectivo" && Number(row?.total) > 0;
  });
}

export async function handleUseCashMoney(event) {
  const button = event?.currentTarget ?? byId("cash-use-money-btn");
  const user = currentUser();
  const facts = userFacts(user);
  const owner = isOwner(user);
  const selection = currentSelection();
  const kind = lower(selection?.kind);
  const forEmployee = owner && kind === "employee";
  const ownView = (owner && kind === "owner") || (!owner && kind === "self");
  if (!forEmployee && !ownView) {
    setCashFeedback("Selecciona tu propia caja para utilizar dinero.", "error");
    return undefined;
  }
  if (forEmployee && (!browserOnline() || isDesktopOfflineMode() || isCurrentSessionLocalOnly())) {
    setCashFeedback("Necesitas conexion al servidor para registrar retiros en la caja de un empleado.", "error");
    return undefined;
  }
  const view = await ensureLatestView();
  const summary = view?.summary ?? {};
  const available = view ? Number(summary.availableCashAmount) || 0 : 0;
  const activity = ownCashActivity(view, facts.userId);
  const sourceType = lower(summary.sourceType);
  const sourceId = text(summary.sourceId);
  let open;
  if (forEmployee) {
    open = sourceType === "employee_shift" && Boolean(text(selection.userId)) && Boolean(sourceId);
  } else if (owner) {
    open = summary.ownerCashboxActive === true || sourceType === "owner_cashbox" || activity;
  } else {
    open = (sourceType === "employee_shift" && Boolean(sourceId)) || activity;
  }
  if (!open) {
    setCashFeedback("Necesitas una caja activa para registrar retiros.", "error");
    return undefined;
  }
  if (Math.round(available * 100) < 1) {
    setCashFeedback("No hay dinero disponible en caja para retirar.", "error");
    return undefined;
  }
  const label = forEmployee ? `la caja de ${employeeName(selection)}` : "tu caja";
  const typed = askText(`Cuanto dinero se utilizo de ${label}?\nDisponible actual: ${money(available)}`, "0");
  if (typed === null) {
    return undefined;
  }
  const amount = readPromptAmount(typed);
  if (amount === null || !(amount > 0)) {
    setCashFeedback("El monto del retiro es invalido.", "error");
    return undefined;
  }
  if (Math.round(amount * 100) > Math.round(available * 100)) {
    const refusal = `No puedes retirar ${money(amount)}. Disponible en caja: ${money(available)}.`;
    setCashFeedback(refusal, "error");
    alertUser(refusal);
    return undefined;
  }
  const described = askText(`Descripcion o referencia del uso de dinero de ${label}:`, "");
  if (described === null) {
    return undefined;
  }
  const description = text(described);
  button?.classList.add("btn-loading");
  if (button) button.disabled = true;
  clearCashFeedback();
  try {
    const request = { monto: amount, descripcion: description };
    if (forEmployee) {
      Object.assign(request, { employeeUid: text(selection.userId), sourceId });
    }
    let result;
    try {
      result = await registerCashMovement(request);
    } catch (error) {
      result = { ok: false, error: text(error?.message) };
    }
    if (!result?.ok) {
      if (result?.requiresLogin) {
        redirectToLogin();
        return undefined;
      }
      const message = text(result?.error) || "No se pudo registrar el retiro de caja.";
      setCashFeedback(message, "error");
      alertUser(message);
      if (result?.alreadyRecorded || result?.outcomeUnknown) {
        // The cloud may hold a withdrawal this device did not count: the box is read again.
        dropCaches();
        await refreshCashScreenAfterAction({ message, kind: "error" });
      }
      return undefined;
    }
    const message = `Retiro registrado en ${label} por ${money(amount)}.${description ? ` Referencia: ${description}.` : ""}`;
    setCashFeedback(message, "success");
    dropCaches();
    await refreshCashScreenAfterAction({ message });
    return result;
  } finally {
    button?.classList.remove("btn-loading");
    if (button) button.disabled = false;
    try {
      panelScreens.renderLoadedCashSnapshot();
    } catch (error) {
      console.warn("No se pudieron redibujar las acciones de caja:", error?.message ?? error);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Refresh.

export async function handleRefreshCashClick(event) {
  const button = event?.currentTarget ?? byId("refresh-cash-btn");
  button?.classList.add("btn-loading");
  if (button) button.disabled = true;
  try {
    dropCaches();
    try {
      await panelScreens.refreshCashPanel({ forceShiftRefresh: true });
    } catch (error) {
      console.warn("No se pudo refrescar panel de caja:", error?.message ?? error);
      setCashFeedback(`No se pudo actualizar la caja: ${text(error?.message) || "error inesperado"}.`, "error");
    }
  } finally {
    button?.classList.remove("btn-loading");
    if (button) button.disabled = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Delete an open sale.

const SALE_DELETE_TEXTS = {
  fiado: {
    ask: "Esta venta FIADO se eliminara permanentemente. Esta accion no se puede deshacer. Continuar?",
    done: "Venta FIADO eliminada permanentemente.",
  },
  custom: {
    ask: "Esta venta custom se eliminara permanentemente de la web y de Firebase. Esta accion no se puede deshacer. Continuar?",
    askOnDevice: "Esta venta custom se eliminara permanentemente de este dispositivo. Esta accion no se puede deshacer. Continuar?",
    done: "Venta custom eliminada permanentemente.",
  },
  stock: {
    ask: "Esta venta se eliminara permanentemente de la web y de Firebase. Esta accion no se puede deshacer. Continuar?",
    askOnDevice: "Esta venta se eliminara permanentemente de este dispositivo. Esta accion no se puede deshacer. Continuar?",
    done: "Venta eliminada permanentemente.",
  },
};

// Without the cloud the sale lives only on this computer, and the question must not promise
// that it leaves the web too.
function saleDeleteQuestion(kind) {
  const texts = SALE_DELETE_TEXTS[kind];
  const onDevice = isDesktopOfflineMode() || isCurrentSessionLocalOnly();
  return onDevice && texts.askOnDevice ? texts.askOnDevice : texts.ask;
}

export async function handleDeleteCashSaleClick(event) {
  const button = event?.target?.closest?.("[data-delete-sale-id]");
  if (!button || !isOwner()) {
    return undefined;
  }
  event.stopPropagation?.();
  const id = text(button.dataset.deleteSaleId);
  const kindText = lower(button.dataset.saleRecordType);
  const kind = kindText === "custom" || kindText === "fiado" ? kindText : "stock";
  if (!id || !ask(saleDeleteQuestion(kind))) {
    return undefined;
  }
  button.disabled = true;
  try {
    let result;
    try {
      result = await deleteCashSaleById(id, { synced: button.dataset.saleSynced === "true", recordType: kind });
    } catch (error) {
      result = { ok: false, error: text(error?.message) };
    }
    if (!result?.ok) {
      if (result?.requiresLogin) {
        redirectToLogin();
        return undefined;
      }
      const refusal = text(result?.error) || "No se pudo eliminar la venta.";
      setCashFeedback(refusal, "error");
      if (result?.notOpen) {
        // The row on show is stale (a close took it): the screen catches up, the refusal stays.
        await refreshCashScreenAfterAction({ message: refusal, kind: "error" });
      }
      return undefined;
    }
    const message = SALE_DELETE_TEXTS[kind].done;
    setCashFeedback(message, "success");
    await refreshCashScreenAfterAction({ message });
    try {
      await panelScreens.refreshAuditPanel();
    } catch (error) {
      console.warn("No se pudo refrescar la auditoria:", error?.message ?? error);
    }
    return result;
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Delete a closure.

function deleteOverlayParts() {
  return {
    overlay: byId("cash-closure-delete-overlay"),
    message: byId("cash-closure-delete-message"),
    alertLine: byId("cash-closure-delete-feedback"),
    cancel: byId("cash-closure-delete-cancel-btn"),
    confirm: byId("cash-closure-delete-confirm-btn"),
    saving: byId("cash-closure-delete-saving-overlay"),
  };
}

export function closeCashClosureDeleteOverlay() {
  const { overlay } = deleteOverlayParts();
  overlay?.classList.add("hidden");
  state.pendingCashClosureDeletion = null;
}

const NOT_OWNER_CLOSURE = "No se puede eliminar la caja: tu sesion no tiene rol empleador.";

export function handleDeleteCashClosureClick(event) {
  const button = event?.target?.closest?.("[data-delete-closure-id]");
  if (!button) {
    return;
  }
  event.stopPropagation?.();
  if (!isOwner()) {
    setCashFeedback(NOT_OWNER_CLOSURE, "error");
    return;
  }
  const id = text(button.dataset.deleteClosureId);
  if (!id) {
    setCashFeedback("No se puede eliminar la caja: el registro no tiene un identificador valido.", "error");
    return;
  }
  const synced = button.dataset.closureSynced === "true";
  state.pendingCashClosureDeletion = { closureId: id, synced, button };
  const parts = deleteOverlayParts();
  if (parts.message) {
    parts.message.textContent = synced
      ? "Se eliminara de este dispositivo y del respaldo online. Esta accion no se puede deshacer."
      : "Se eliminara de este dispositivo. Esta accion no se puede deshacer.";
  }
  if (parts.alertLine) {
    parts.alertLine.textContent = "";
    parts.alertLine.classList.add("hidden");
  }
  parts.overlay?.classList.remove("hidden");
  parts.confirm?.focus?.();
}

function showDeleteAlert(message) {
  const { alertLine } = deleteOverlayParts();
  if (alertLine) {
    alertLine.textContent = message;
    alertLine.classList.remove("hidden");
  }
}

export async function handleConfirmCashClosureDeletion() {
  const pending = state.pendingCashClosureDeletion;
  const parts = deleteOverlayParts();
  if (!pending) {
    setCashFeedback("No se pudo confirmar la eliminacion: falta identificar la caja.", "error");
    closeCashClosureDeleteOverlay();
    return undefined;
  }
  if (!isOwner()) {
    setCashFeedback(NOT_OWNER_CLOSURE, "error");
    showDeleteAlert(NOT_OWNER_CLOSURE);
    return undefined;
  }
  const buttons = [pending.button, parts.cancel, parts.confirm].filter(Boolean);
  buttons.forEach((node) => {
    node.disabled = true;
  });
  parts.overlay?.classList.add("hidden");
  parts.saving?.classList.remove("hidden");
  clearCashFeedback();
  const failWith = (message) => {
    setCashFeedback(message, "error");
    showDeleteAlert(message);
    showCashActionToast(message, "error");
  };
  try {
    let result;
    try {
      result = await deleteCashClosureByIdWithSync(pending.closureId, { synced: pending.synced });
    } catch (error) {
      failWith(text(error?.message) || "Ocurrio un error inesperado al eliminar la caja.");
      return undefined;
    }
    if (!result?.ok) {
      if (result?.requiresLogin) {
        redirectToLogin();
        return undefined;
      }
      failWith(text(result?.error) || "No se pudo eliminar la caja.");
      return undefined;
    }
    setCashFeedback("Caja eliminada permanentemente.", "success");
    showCashActionToast("Caja eliminada permanentemente.", "success");
    closeCashClosureDeleteOverlay();
    await refreshCashScreenAfterAction({ message: "Caja eliminada permanentemente." });
    return result;
  } finally {
    parts.saving?.classList.add("hidden");
    buttons.forEach((node) => {
      node.disabled = false;
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Toast.

export function showCashActionToast(message, tone = "success") {
  const toast = byId("cash-action-toast");
  if (!toast) {
    return;
  }
  toast.textContent = text(message);
  toast.classList.remove("hidden");
  toast.classList.toggle("cash-action-toast--error", tone === "error");
  toast.classList.add("is-visible");
  clearTimeout(state.toastTimer);
  clearTimeout(state.toastHideTimer);
  state.toastTimer = setTimeout(() => {
    toast.classList.remove("is-visible");
    state.toastHideTimer = setTimeout(() => toast.classList.add("hidden"), TOAST_FADE_MS);
  }, TOAST_VISIBLE_MS);
}

// ---------------------------------------------------------------------------------------------
// Employee shift dialog.

function shiftParts() {
  return {
    overlay: byId("employee-shift-overlay"),
    list: byId("employee-shift-employees"),
    input: byId("employee-shift-cash-input"),
    feedback: byId("employee-shift-feedback"),
    cancel: byId("employee-shift-cancel-btn"),
    confirm: byId("employee-shift-confirm-btn"),
  };
}

function setShiftFeedback(message, kind = "error") {
  const { feedback } = shiftParts();
  if (feedback) {
    feedback.textContent = message ?? "";
    feedback.style.color = kind === "success" ? "var(--accent)" : "var(--danger)";
  }
}

function candidateName(employee) {
  return text(employee?.displayName) || text(employee?.username) || text(employee?.uid) || text(employee?.id) || "Empleado";
}

function candidateUid(employee) {
  return text(employee?.uid) || text(employee?.id);
}

function shiftAmountText() {
  return text(shiftParts().input?.value);
}

export const SHIFT_CASH_FORMAT_MESSAGE = `Inicio de caja invalido. ${TYPED_MONEY_HINT}`;

// The refusal of a start cash as typed: how to write one, or the largest one.
export function shiftCashFormatMessage(typed) {
  return `Inicio de caja invalido. ${typedMoneyHint(typed)}`;
}

// A start cash the owner typed and the reader refuses says why, instead of only greying out the
// button; the message goes as soon as the text reads.
export function updateEmployeeShiftConfirmState() {
  const { confirm, feedback } = shiftParts();
  if (!confirm) {
    return;
  }
  const typed = shiftAmountText();
  const amount = typed ? readPromptAmount(typed) : null;
  confirm.disabled = state.employeeShiftSubmitting || !state.selectedEmployeeShiftUid || amount === null || amount < 0;
  if (typed && amount === null) {
    setShiftFeedback(shiftCashFormatMessage(typed));
  } else if (String(feedback?.textContent ?? "").startsWith("Inicio de caja invalido. ")) {
    setShiftFeedback("");
  }
}

function renderShiftEmployees() {
  const { list } = shiftParts();
  if (!list) {
    return;
  }
  list.replaceChildren();
  if (state.employeeShiftCandidates.length === 0) {
    const empty = globalThis.document.createElement("p");
    empty.className = "shift-employee-empty";
    empty.textContent = "No hay empleados disponibles.";
    list.append(empty);
    return;
  }
  for (const employee of state.employeeShiftCandidates) {
    const uid = candidateUid(employee);
    const button = globalThis.document.createElement("button");
    button.type = "button";
    button.className = "shift-employee-btn";
    const selected = uid === state.selectedEmployeeShiftUid;
    button.classList.toggle("is-selected", selected);
    button.setAttribute("aria-pressed", selected ? "true" : "false");
    button.dataset.employeeUid = uid;
    button.textContent = candidateName(employee);
    list.append(button);
  }
}

function setShiftSubmitting(submitting) {
  const { confirm, cancel } = shiftParts();
  state.employeeShiftSubmitting = submitting;
  confirm?.classList.toggle("btn-loading", submitting);
  if (cancel) cancel.disabled = submitting;
  updateEmployeeShiftConfirmState();
}

export async function handleOpenEmployeeShiftOverlay() {
  if (!isOwner()) {
    return undefined;
  }
  const parts = shiftParts();
  state.selectedEmployeeShiftUid = "";
  state.employeeShiftCandidates = [];
  if (parts.list) parts.list.replaceChildren();
  if (parts.input) {
    parts.input.value = "";
    parts.input.disabled = true;
  }
  setShiftFeedback("");
  setShiftSubmitting(false);
  parts.overlay?.classList.remove("hidden");
  if (!userFacts().tenantId) {
    setShiftFeedback("No se pudo identificar tu negocio actual.");
    return undefined;
  }
  if (parts.list) {
    const loading = globalThis.document.createElement("p");
    loading.textContent = "Cargando empleados...";
    parts.list.append(loading);
  }
  try {
    const employees = await getTenantEmployeesForUi();
    state.employeeShiftCandidates = [...employees].sort((a, b) => candidateName(a).localeCompare(candidateName(b), "es"));
    renderShiftEmployees();
    try {
      panelScreens.renderCashShiftEmployeesCards(currentUser());
    } catch (error) {
      console.warn("No se pudieron redibujar las cajas activas:", error?.message ?? error);
    }
  } catch (error) {
    console.warn("No se pudo cargar empleados para iniciar turno:", error?.message ?? error);
    state.employeeShiftCandidates = [];
    if (parts.list) parts.list.replaceChildren();
    setShiftFeedback("No se pudo cargar el listado de empleados.");
  }
  return undefined;
}

export function handleEmployeeShiftListClick(event) {
  const button = event?.target?.closest?.(".shift-employee-btn");
  if (!button || state.employeeShiftSubmitting) {
    return;
  }
  state.selectedEmployeeShiftUid = text(button.dataset.employeeUid);
  for (const node of shiftParts().list?.querySelectorAll(".shift-employee-btn") ?? []) {
    node.classList.toggle("is-selected", node === button);
    node.setAttribute("aria-pressed", node === button ? "true" : "false");
  }
  const { input } = shiftParts();
  if (input) {
    input.disabled = false;
    input.focus?.();
  }
  updateEmployeeShiftConfirmState();
}

export function closeEmployeeShiftOverlay() {
  if (state.employeeShiftSubmitting) {
    return;
  }
  shiftParts().overlay?.classList.add("hidden");
}

async function checkOwnerOpenCash() {
  const result = await getCashSnapshotForToday({ forceShiftRefresh: true });
  if (!result?.ok) {
    if (result?.requiresLogin) {
      redirectToLogin();
      return { stop: true };
    }
    console.warn("No se pudo validar la caja del empleador:", result?.error);
    setShiftFeedback(`${text(result?.error) || "No se pudo validar ventas pendientes del empleador."} Se continuara con el inicio del empleado.`, "success");
    return { stop: false };
  }
  const uid = userFacts().userId;
  const own = (rows) => (rows ?? []).filter((row) => (text(row?.userId) || text(row?.usuarioUid)) === uid);
  const sales = own(result.sales);
  const movements = own(result.movements);
  const boxOpen = result.summary?.ownerCashboxActive === true;
  if (boxOpen || sales.length > 0 || movements.length > 0) {
    const first = boxOpen
      ? "Tu caja empleador permanece abierta y se administrara por separado."
      : "Tienes movimientos pendientes del empleador sin una caja propia activa.";
    setShiftFeedback(
      [first, `Ventas propias pendientes: ${sales.length}.`, `Retiros abiertos: ${movements.length}.`, "El turno del empleado se abrira igual."].join(" "),
      "success",
    );
  }
  return { stop: false };
}

export async function handleConfirmEmployeeShiftStart() {
  if (state.employeeShiftSubmitting) {
    return undefined;
  }
  const uid = state.selectedEmployeeShiftUid;
  if (!uid) {
    setShiftFeedback("Debes seleccionar un empleado.");
    return undefined;
  }
  const amount = readPromptAmount(shiftAmountText());
  if (amount === null || amount < 0) {
    setShiftFeedback("El inicio de caja es invalido.");
    return undefined;
  }
  const employee = state.employeeShiftCandidates.find((candidate) => candidateUid(candidate) === uid) ?? {};
  const name = text(employee.displayName) || text(employee.username) || "empleado";
  setShiftSubmitting(true);
  setShiftFeedback("");
  let closeLater = false;
  try {
    const check = await checkOwnerOpenCash();
    if (check.stop) {
      return undefined;
    }
    const result = await startEmployeeShift(uid, amount);
    const redraw = () => {
      try {
        panelScreens.renderCashShiftEmployeesCards(currentUser());
      } catch (error) {
        console.warn("No se pudieron redibujar las cajas activas:", error?.message ?? error);
      }
    };
    if (!result?.ok) {
      if (lower(result?.error).includes("ya tiene un turno activo")) {
        // A shift the service found open in the cloud is already on the device with its own start.
        if (!result.shiftOpen) {
          await registerOwnerShiftStartLocal(userFacts().tenantId, uid, "", amount);
        }
        redraw();
        dropCaches();
        const cashMessage = `Turno ya activo para ${name}. Se actualizo el estado en pantalla.`;
        setCashFeedback(cashMessage, "success");
        await refreshCashScreenAfterAction({ message: cashMessage });
        setShiftFeedback(`El turno de ${name} ya estaba activo. Se actualizo el estado local para reflejarlo.`, "success");
        return result;
      }
      setShiftFeedback(text(result?.error) || "No se pudo iniciar el turno.");
      return result;
    }
    redraw();
    dropCaches();
    const message = `Turno iniciado para ${name}. Inicio de caja: ${money(amount)}.`;
    setCashFeedback(message, "success");
    await refreshCashScreenAfterAction({ message });
    setShiftFeedback(message, "success");
    closeLater = true;
    setTimeout(() => {
      setShiftSubmitting(false);
      closeEmployeeShiftOverlay();
    }, 1000);
    return result;
  } finally {
    if (!closeLater) {
      setShiftSubmitting(false);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring.

function onClick(id, handler) {
  globalThis.document?.addEventListener("click", (event) => {
    const target = event.target?.closest?.(`#${id}`);
    if (target && !target.disabled) {
      handler({ currentTarget: target, target: event.target, stopPropagation: () => event.stopPropagation() });
    }
  });
}

let wired = false;

export function wireCashActions() {
  const doc = globalThis.document;
  if (!doc || wired) {
    return;
  }
  wired = true;
  // Delegated from the document: the cash bar's buttons may be drawn after this runs.
  onClick("close-my-sales-btn", handleCashMainAction);
  onClick("cash-use-money-btn", handleUseCashMoney);
  onClick("cash-edit-start-btn", handleEditSelectedCashStart);
  onClick("refresh-cash-btn", handleRefreshCashClick);
  onClick("start-employee-shift-btn", handleOpenEmployeeShiftOverlay);
  onClick("employee-shift-confirm-btn", handleConfirmEmployeeShiftStart);
  onClick("employee-shift-cancel-btn", closeEmployeeShiftOverlay);
  submitsOnEnter("employee-shift-cash-input", "employee-shift-confirm-btn", doc);
  onClick("cash-closure-delete-cancel-btn", closeCashClosureDeleteOverlay);
  onClick("cash-closure-delete-confirm-btn", handleConfirmCashClosureDeletion);
  doc.addEventListener("click", (event) => {
    const target = event.target;
    if (target?.closest?.("#cash-sales-table-body [data-delete-sale-id]")) {
      handleDeleteCashSaleClick(event);
    } else if (target?.closest?.("#cash-closures-table-body [data-delete-closure-id]")) {
      handleDeleteCashClosureClick(event);
    } else if (target?.closest?.("#employee-shift-employees .shift-employee-btn")) {
      handleEmployeeShiftListClick(event);
    }
  });
  doc.addEventListener("input", (event) => {
    if (event.target?.id === "employee-shift-cash-input") {
      updateEmployeeShiftConfirmState();
    }
  });
}

registerPanelScreens({
  wireScreenEvents: wireCashActions,
  closeEmployeeShiftOverlay,
  closeCashClosureDeleteOverlay,
});
