// Export and restore of a desktop-offline business's portable backup through the shell's file
// services: the remembered folder and last runs, the checks of the session that asks (its
// business, and that it is the owner's), the file written under a name nothing else holds, and
// the restore of a chosen file in one transaction of that business's rows only.

import {
  exportLocalDatabaseSnapshot,
  getOfflineBusinessRecord,
  getOfflineSessionRecord,
  getOfflineSettingRecord,
  getOfflineUserById,
  openDatabase,
  recordBelongsToBusiness,
  replaceLocalDatabaseStores,
  requestToPromise,
  updateOfflineSettingRecord,
} from "../core/storage/db.js";
import {
  isDesktopFileActionsRuntimeAvailable,
  pickDesktopDirectory,
  pickDesktopFile,
  readDesktopTextFile,
  writeDesktopTextFileInPieces,
} from "../bridges/desktop_file_actions.js";
import { jsonTextPieces } from "../core/storage/json_text_pieces.js";
import { appendOfflineAuditEntry } from "../core/session/local_identity_store.js";
import { normalizeOfflineBusinessId } from "../core/session/local_security.js";
import { errorText, text } from "../core/values.js";
import { isStorageFullError, isStorageMaybeFullError } from "../core/storage/storage_full.js";
import { STORES } from "../core/config.js";
import { isLocalOnlyProduct } from "../catalog/desktop_offline_product_policy.js";
import { formatCurrency, formatDateForTable } from "../panel/panel_format.js";
import { roundMoney, sumMoney } from "../core/money.js";
import { describeOpenBoxes, getOwnerCashboxLocalState, restoredBoxEntries } from "../shifts/shifts.js";
import { keptRow, placeKeptItemsLocally } from "../core/storage/kept_local_state.js";
import { isCashWithdrawal } from "../cash_figures/cash_totals.js";
import {
  OFFLINE_BACKUP_SECTIONS,
  buildOfflineBackupDocument,
  findRecordTheRestoreRefuses,
  getOfflineBackupSectionLabel,
  getOfflineBackupSectionIds,
  getOfflineBackupStoreNamesForSections,
  getRestoreReferenceCheck,
  parseAndNormalizeOfflineBackupInSteps,
  prepareOfflineBackupStoresForBusiness,
} from "./offline_backup_schema.js";

export const OFFLINE_BACKUP_SETTINGS_ID = "offline_backup_settings";

export const OFFLINE_BACKUP_MESSAGES = Object.freeze({
  outsideShell: "Backup local solo esta disponible en Kestrova Desktop.",
  noBusiness: "No se pudo identificar el negocio actual para generar el backup.",
  noSession: "El backup portable requiere una sesion Desktop offline activa.",
  sessionMismatch: "La sesion Desktop offline activa no corresponde al negocio registrado en este equipo.",
  otherBusiness: "La sesion Desktop offline activa pertenece a otro negocio.",
  ownerOnly: "Solo el empleador puede exportar o restaurar backups locales.",
  noSections: "Debes seleccionar al menos un tipo de datos para el backup.",
  noDetail: "No se recibio un detalle tecnico.",
  noFreeName: "Ya existen archivos de backup con ese nombre y todas sus variantes; elige otra carpeta.",
  duplicateRows: "El backup contiene registros repetidos que la base local no admite.",
  savedNotRecorded:
    "El archivo de backup se guardo completo, pero este equipo no pudo registrar la fecha ni la carpeta de este backup: \"Ultimo backup\" sigue mostrando el anterior.",
  notExported: "No se pudo exportar el backup, no se escribio ningun archivo.",
  recordDiskNote: "El disco de datos de esta computadora puede estar lleno; el archivo de backup no se ve afectado.",
});

const STAGES = {
  prepare: "preparar la restauracion",
  pick: "seleccionar el archivo",
  read: "leer el archivo seleccionado",
  validate: "validar el contenido del backup",
  confirm: "confirmar los datos a reemplazar",
  write: "escribir los datos en la base local",
};

const LAST_NUMBERED_CANDIDATE = 999;

export class OfflineBackupRestoreError extends Error {
  constructor(stage, cause, backupFileName = "") {
    const causeMessage = errorText(cause) || OFFLINE_BACKUP_MESSAGES.noDetail;
    super(`No se pudo ${stage}. ${causeMessage}`);
    this.name = "OfflineBackupRestoreError";
    this.stage = stage;
    this.backupFileName = backupFileName;
    this.causeMessage = causeMessage;
  }
}

// ---------------------------------------------------------------------------------------------
// Names and paths.

export function slugForBackupFileName(value) {
  const slug = text(value)
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^A-Za-z0-9._-]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .toLowerCase();
  return slug || "backup";
}

function two(number) {
  return String(number).padStart(2, "0");
}

export function buildOfflineBackupFileName({ businessName, businessId, reason, createdAt } = {}) {
  const business = slugForBackupFileName(text(businessName) || text(businessId) || "negocio");
  const why = slugForBackupFileName(text(reason) || "backup");
  const date = new Date(typeof createdAt === "string" ? Date.parse(createdAt) : NaN);
  const stamp = Number.isNaN(date.getTime())
    ? String(Date.now())
    : `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}_${two(date.getHours())}${two(
        date.getMinutes(),
      )}${two(date.getSeconds())}`;
  return `kestrova_${business}_${why}_${stamp}.json`;
}

export function joinBackupPath(directory, fileName) {
  const folder = text(directory).replace(/[\\/]+$/, "");
  const name = text(fileName).replace(/^[\\/]+/, "");
  if (!folder) {
    return name;
  }
  return folder.includes("\\") ? `${folder}\\${name}` : `${folder}/${name}`;
}

export function backupFileNameOf(path) {
  const parts = text(path).split(/[\\/]/);
  return text(parts[parts.length - 1]);
}

// "name.json", then "name_2.json" up to "name_999.json", as the saved PDFs are numbered.
function numberedCandidate(path, n) {
  if (n === 1) {
    return path;
  }
  return path.replace(/(\.json)?$/i, (extension) => `_${n}${extension || ""}`);
}

const READ_FAILURE_PREFIX = "No se pudo leer el archivo: ";

// The shell's read tells the cases apart: a path that does not exist fails with the system's
// error 2 (ENOENT), a path it opened and then refused (a folder, a device, a file too large or
// not UTF-8) fails with a reason of its own and no system error number. Only a missing name is
// free and only an existing one is taken; any other failure (no access, a broken disk, no shell)
// is the export's failure, reported as it came.
async function nameIsFree(path) {
  try {
    await readDesktopTextFile(path);
    return false;
  } catch (error) {
    const message = errorText(error);
    if (/\(os error 2\)$/.test(message)) {
      return true;
    }
    if (message.startsWith(READ_FAILURE_PREFIX) && !/\(os error \d+\)/.test(message)) {
      return false;
    }
    throw error;
  }
}

// Two exports in the same second share a stamp; the second takes the next free number instead
// of replacing the first file.
async function writeUnderFreeName(path, write) {
  for (let n = 1; n <= LAST_NUMBERED_CANDIDATE; n += 1) {
    const candidate = numberedCandidate(path, n);
    if (await nameIsFree(candidate)) {
      await write(candidate);
      return candidate;
    }
  }
  throw new Error(OFFLINE_BACKUP_MESSAGES.noFreeName);
}

// ---------------------------------------------------------------------------------------------
// Settings.

async function readBackupSettings() {
  try {
    return (await getOfflineSettingRecord(OFFLINE_BACKUP_SETTINGS_ID)) ?? {};
  } catch (error) {
    console.warn("No se pudo leer la configuracion de backup local.", errorText(error));
    return {};
  }
}

function rememberBackupSettings(change) {
  return updateOfflineSettingRecord(OFFLINE_BACKUP_SETTINGS_ID, (current) => ({
    ...(current ?? {}),
    ...change,
    updatedAt: Date.now(),
  }));
}

// ---------------------------------------------------------------------------------------------
// Context: the desktop-offline session of this computer's business, held by its owner. Checked
// by every operation itself, whatever screen called it.

export async function resolveOfflineBackupContext(expectedBusinessId = "") {
  const [session, business] = await Promise.all([getOfflineSessionRecord(), getOfflineBusinessRecord()]);
  if (!session || text(session.authMode).toLowerCase() !== "desktop_offline") {
    throw new Error(OFFLINE_BACKUP_MESSAGES.noSession);
  }
  const sessionBusinessId = text(session.businessId);
  const recordBusinessId = text(business?.businessId);
  if (!sessionBusinessId || !recordBusinessId || sessionBusinessId !== recordBusinessId) {
    throw new Error(OFFLINE_BACKUP_MESSAGES.sessionMismatch);
  }
  const expected = text(expectedBusinessId);
  if (expected && expected !== sessionBusinessId) {
    throw new Error(OFFLINE_BACKUP_MESSAGES.otherBusiness);
  }
  // The account as stored now, not as it was when the session began: a demoted or deactivated
  // owner loses the backup at once.
  const account = text(session.userId) ? await getOfflineUserById(session.userId) : null;
  const owner =
    text(session.userRole).toLowerCase() === "owner" &&
    account &&
    text(account.businessId) === sessionBusinessId &&
    text(account.role).toLowerCase() === "owner" &&
    (text(account.status) || "active").toLowerCase() === "active";
  if (!owner) {
    throw new Error(OFFLINE_BACKUP_MESSAGES.ownerOnly);
  }
  return { businessId: sessionBusinessId, business, session, account };
}

function requireShell() {
  if (!isDesktopFileActionsRuntimeAvailable()) {
    throw new Error(OFFLINE_BACKUP_MESSAGES.outsideShell);
  }
}

async function appendBackupAudit(entry) {
  if (!text(entry.businessId) || !text(entry.type)) {
    return;
  }
  try {
    await appendOfflineAuditEntry({ actorRole: "system", ...entry });
  } catch (error) {
    console.warn("No se pudo registrar auditoria local de backup.", errorText(error));
  }
}

// ---------------------------------------------------------------------------------------------
// Operations.

export async function getOfflineBackupUiState(businessId = "", appVersion = "") {
  const settings = await readBackupSettings();
  return {
    runtimeAvailable: isDesktopFileActionsRuntimeAvailable(),
    appVersion: text(appVersion),
    businessId: text(businessId),
    directory: text(settings.directory),
    lastBackupAt: Number(settings.lastBackupAt) || 0,
    lastBackupPath: text(settings.lastBackupPath),
    lastRestoreAt: Number(settings.lastRestoreAt) || 0,
    lastRestorePath: text(settings.lastRestorePath),
  };
}

export async function chooseOfflineBackupDirectory() {
  requireShell();
  await resolveOfflineBackupContext();
  const settings = await readBackupSettings();
  const directory = text(await pickDesktopDirectory(text(settings.directory)));
  if (!directory) {
    return { ok: false, cancelled: true };
  }
  await rememberBackupSettings({ directory });
  return { ok: true, directory };
}

export async function createOfflineBackup({
  businessId,
  businessName = "",
  appVersion = "",
  preferredDirectory = "",
  reason = "manual_export",
  selectedSectionIds = OFFLINE_BACKUP_SECTIONS.map((section) => section.id),
  onProgress,
  writePieceLength,
} = {}) {
  requireShell();
  if (!text(businessId)) {
    throw new Error(OFFLINE_BACKUP_MESSAGES.noBusiness);
  }
  const context = await resolveOfflineBackupContext(businessId);
  const settings = await readBackupSettings();
  let directory = text(preferredDirectory) || text(settings.directory);
  if (!directory) {
    directory = text(await pickDesktopDirectory(""));
    if (!directory) {
      return { ok: false, cancelled: true };
    }
  }
  const sectionIds = getOfflineBackupSectionIds(selectedSectionIds);
  if (sectionIds.length === 0) {
    throw new Error(OFFLINE_BACKUP_MESSAGES.noSections);
  }
  const snapshot = await exportLocalDatabaseSnapshot({
    storeNames: getOfflineBackupStoreNamesForSections(sectionIds),
  });
  const stores = prepareOfflineBackupStoresForBusiness(snapshot.stores, context.businessId);
  const name = text(businessName) || text(context.business?.businessName);
  // A file its own restore would refuse is no backup: the export stops before writing, naming
  // the record as the owner sees it.
  const refused = findRecordTheRestoreRefuses(stores);
  if (refused) {
    throw new Error(unrestorableRecordMessage(refused, sectionIds));
  }
  let document;
  try {
    document = buildOfflineBackupDocument({
      stores,
      businessId: context.businessId,
      businessName: name,
      appVersion,
      reason,
      sectionIds,
      createdAt: new Date().toISOString(),
    });
  } catch (error) {
    throw new Error(`${OFFLINE_BACKUP_MESSAGES.notExported} ${errorText(error) || OFFLINE_BACKUP_MESSAGES.noDetail}`);
  }
  const metadata = document.metadata;
  const fileName = buildOfflineBackupFileName({
    businessName: name,
    businessId: context.businessId,
    reason: metadata.reason,
    createdAt: metadata.createdAt,
  });
  // The text goes to the shell in pieces as it is made: hundreds of megabytes never exist as
  // one string, and none crosses the bridge in one message. A small file is one whole write.
  // `onProgress` hears, after each piece, the share of the records written and the pieces.
  let share = 0;
  const path = await writeUnderFreeName(joinBackupPath(directory, fileName), (candidate) =>
    writeDesktopTextFileInPieces(
      candidate,
      jsonTextPieces(document, { pieceLength: writePieceLength, onProgress: (done) => (share = done) }),
      { onPiece: (pieces) => (typeof onProgress === "function" ? onProgress({ share, pieces }) : undefined) },
    ),
  );
  // The file is whole once written: a refused record of its date (a full data disk, while the
  // file went to another disk) does not make the backup a failure, it is said beside it.
  let notRecorded = "";
  try {
    await rememberBackupSettings({ directory, lastBackupAt: Date.now(), lastBackupPath: path });
  } catch (error) {
    console.warn("No se pudo registrar la fecha del backup.", errorText(error));
    notRecorded = backupNotRecordedMessage(error);
  }
  await appendBackupAudit({
    businessId: context.businessId,
    type: "offline_backup_exported",
    actorUserId: text(context.session?.userId),
    details: { path, reason: metadata.reason },
  });
  return { ok: true, path, directory, metadata, ...(notRecorded ? { notRecorded } : {}) };
}

// A record as the owner finds it on the screens: by its kind, date and amount.
function describeRecordForOwner(storeName, row) {
  const when = (...fields) => {
    for (const field of fields) {
      const value = row?.[field];
      if (value !== undefined && value !== null && value !== "" && formatDateForTable(value) !== "-") {
        return ` del ${formatDateForTable(value)}`;
      }
    }
    return "";
  };
  const amount = (field) => {
    const value = row?.[field];
    return typeof value === "number" && Number.isFinite(value) ? ` por ${formatCurrency(value)}` : "";
  };
  const name = (...fields) => {
    const value = fields.map((field) => text(row?.[field])).find(Boolean) ?? "";
    return value ? ` ${value.length > 60 ? `${value.slice(0, 60)}...` : value}` : "";
  };
  switch (storeName) {
    case STORES.sales:
      return `La venta${when("createdAt")}${amount("total")}`;
    case STORES.saleItems:
      return `La linea${name("name", "nombre", "barcode")} de la venta ${text(row?.saleId)}`;
    case STORES.customSales:
    case STORES.customSalesPending:
      return `La venta personalizada${when("createdAt")}${amount(storeName === STORES.customSales ? "total" : "totalCustom")}`;
    case STORES.customClosures:
      return `El cierre de ventas personalizadas${when("createdAt")}`;
    case STORES.cashClosures:
      return `El cierre de caja${when("createdAt")}`;
    case STORES.cashMovements:
      return `El retiro${when("createdAt")}${amount("monto")}`;
    case STORES.fiadoClients:
      return `El cliente FIADO${name("nombre", "normalizedName")}`;
    case STORES.fiadoSales:
      return `La venta FIADO${when("createdAt", "createdAtMs")}${amount("total")}`;
    case STORES.fiadoPayments:
      return `El cobro FIADO${when("createdAt", "createdAtMs")}${amount("totalCobrado")}`;
    case STORES.fiadoPaymentApplications:
      return `Una aplicacion de cobro FIADO${when("createdAt", "createdAtMs")}`;
    case STORES.metrics:
      return `Las metricas del periodo${name("periodKey")}`;
    default:
      return `El registro ${text(row?.id)}`;
  }
}

function unrestorableRecordMessage({ storeName, row, field, problem }, sectionIds) {
  const section = getOfflineBackupSectionIds(sectionIds).find((id) =>
    getOfflineBackupStoreNamesForSections([id]).includes(storeName),
  );
  const label = section ? getOfflineBackupSectionLabel(section) : "";
  return [
    OFFLINE_BACKUP_MESSAGES.notExported,
    `${describeRecordForOwner(storeName, row)} (registro ${text(row?.id)}) tiene ${field} ${problem}, que el backup no podria restaurar.`,
    `Revisa ese registro y la fecha y hora de esta computadora y vuelve a exportar${label ? `, o exporta sin la seccion "${label}"` : ""}.`,
  ].join(" ");
}

// What the owner reads when the backup file is saved but this computer could not note its date
// and folder: the file is fine, only "Ultimo backup" still shows the one before.
function backupNotRecordedMessage(error) {
  const disk = isStorageFullError(error) || isStorageMaybeFullError(error);
  return [
    OFFLINE_BACKUP_MESSAGES.savedNotRecorded,
    disk ? OFFLINE_BACKUP_MESSAGES.recordDiskNote : `Detalle: ${errorText(error) || OFFLINE_BACKUP_MESSAGES.noDetail}`,
  ].join(" ");
}

function writeFailureCause(error) {
  if (error?.name === "ConstraintError") {
    return OFFLINE_BACKUP_MESSAGES.duplicateRows;
  }
  return error;
}

// What a restore tells `onProgress` while it works: the stage text, and for the long stages what
// is being checked or written ({ stage, step, storeName, done, total }).
function progressReporter(onProgress) {
  return (progress) => {
    if (typeof onProgress !== "function") {
      return;
    }
    try {
      onProgress(progress);
    } catch {
      // A screen that fails to show progress does not stop the restore.
    }
  };
}

// The records of a day that a restore can replace, with how the confirmation names them.
const DAY_RECORD_STORES = [
  [STORES.sales, "venta", "ventas"],
  [STORES.customSales, "venta personalizada", "ventas personalizadas"],
  [STORES.customClosures, "cierre de ventas personalizadas", "cierres de ventas personalizadas"],
  [STORES.cashClosures, "cierre de caja", "cierres de caja"],
  [STORES.cashMovements, "retiro", "retiros"],
  [STORES.fiadoSales, "venta FIADO", "ventas FIADO"],
  [STORES.fiadoPayments, "cobro FIADO", "cobros FIADO"],
];

function localDayOf(value) {
  const time = typeof value === "number" ? value : Date.parse(text(value));
  if (!Number.isFinite(time)) {
    return "";
  }
  const date = new Date(time);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// Today's rows of the business in the stores the file restores that the file does not hold:
// they leave with the restore. Answers { counts: [{ storeName, count }] in the table's order,
// closures: the leaving cash closures }.
async function todayRecordsLeaving(businessId, stores) {
  const names = DAY_RECORD_STORES.map(([name]) => name).filter((name) => Array.isArray(stores?.[name]));
  if (names.length === 0) {
    return { counts: [], closures: [] };
  }
  const today = localDayOf(Date.now());
  const db = await openDatabase();
  const tx = db.transaction(names, "readonly");
  const counts = await Promise.all(
    names.map(async (name) => {
      const store = tx.objectStore(name);
      const keyOf = (row) => (typeof store.keyPath === "string" ? row?.[store.keyPath] : undefined);
      const inFile = new Set(stores[name].map(keyOf));
      const rows = (await requestToPromise(store.getAll())) ?? [];
      const leaving = rows.filter(
        (row) =>
          recordBelongsToBusiness(row, businessId) &&
          localDayOf(row.createdAt ?? row.createdAtMs) === today &&
          !inFile.has(keyOf(row)),
      );
      return { storeName: name, count: leaving.length, rows: name === STORES.cashClosures ? leaving : [] };
    }),
  );
  return {
    counts: counts.filter((entry) => entry.count > 0).map(({ rows, ...entry }) => entry),
    closures: counts.flatMap((entry) => entry.rows),
  };
}

// The start cash each box had when the file was made, from the closures the restore removes: a
// box's first such closure that took a start cash took the start cash that box held then (a
// later one took the start cash of a box opened after it). By box: the owner's (with the box id
// it came from; ownerStart null when none leaves) and each employee's (with her shift's id, when
// the closure kept it). Never a sum: each is a start cash a person entered.
function startCashAtFileTime(closures) {
  let owner = null;
  const employees = new Map();
  const ordered = [...closures].sort((a, b) => closureTime(a) - closureTime(b));
  for (const closure of ordered) {
    const start = roundMoney(closure?.inicioCaja);
    const uid = text(closure?.userId);
    if (!(start > 0) || !uid) {
      continue;
    }
    if (text(closure.role).toLowerCase() === "empleador") {
      owner ??= { start, sourceId: text(closure.startSourceId) };
      continue;
    }
    if (!employees.has(uid)) {
      employees.set(uid, { employeeUid: uid, start, shiftId: text(closure.startSourceId) });
    }
  }
  return { ownerStart: owner ? owner.start : null, ownerSourceId: owner?.sourceId ?? "", employees: [...employees.values()] };
}

function closureTime(closure) {
  const time = Date.parse(text(closure?.createdAt));
  return Number.isFinite(time) ? time : 0;
}

// What a restore leaves as it was and what it takes from today: the open boxes (the owner's and
// each employee's shift, with her name) keep their start cash, since the file holds no box and
// the cash in the drawer is still there; today's records of the restored sections that the file
// does not hold go, and a box whose closure among them took its start cash is again the box it
// was when the file was made, with that start cash (marked reopened when that box is closed
// now), so no start cash leaves the day without a closure and none is counted twice.
async function describeRestoreEffect(businessId, stores) {
  const boxes = describeOpenBoxes(businessId);
  const leaving = await todayRecordsLeaving(businessId, stores);
  const atFileTime = startCashAtFileTime(leaving.closures);
  let ownerCashbox = boxes.ownerCashbox;
  if (atFileTime.ownerStart !== null) {
    ownerCashbox = { startCash: atFileTime.ownerStart, reopened: !ownerCashbox };
  }
  const shifts = boxes.employeeShifts.map((shift) => ({ ...shift }));
  for (const back of atFileTime.employees) {
    const open = shifts.find((shift) => shift.employeeUid === back.employeeUid);
    if (open) {
      open.startCash = back.start;
    } else {
      shifts.push({ employeeUid: back.employeeUid, startCash: back.start, reopened: true });
    }
  }
  const employeeShifts = [];
  for (const shift of shifts) {
    const account = await getOfflineUserById(shift.employeeUid).catch(() => null);
    employeeShifts.push({ ...shift, name: text(account?.displayName) || text(account?.username) || shift.employeeUid });
  }
  return { ownerCashbox, employeeShifts, todayRecords: leaving.counts };
}

// The boxes as the restore leaves them, as entries for its own transaction: a box whose closure
// the restore removes is the box of the file's time again, and the owner's open box counts the
// withdrawals the restored records hold under its id.
async function boxEntriesAfterRestore(businessId, stores) {
  const atFileTime = startCashAtFileTime((await todayRecordsLeaving(businessId, stores)).closures);
  const box = getOwnerCashboxLocalState(businessId);
  const openBoxId = box.active ? text(box.cashboxSessionId) : "";
  const boxId = atFileTime.ownerStart !== null ? atFileTime.ownerSourceId || openBoxId : openBoxId;
  const movements = stores?.[STORES.cashMovements];
  let ownerWithdrawals = null;
  if (boxId && Array.isArray(movements)) {
    const open = movements.filter(
      (movement) =>
        recordBelongsToBusiness(movement, businessId) &&
        !text(movement.closureId) &&
        isCashWithdrawal(movement) &&
        text(movement.sourceId) === boxId,
    );
    ownerWithdrawals = { amount: sumMoney(open.map((movement) => roundMoney(movement.monto))), count: open.length };
  }
  return restoredBoxEntries(businessId, { ...atFileTime, ownerWithdrawals });
}

// The confirmation's words for it: which open boxes stay open (with their start cash), or
// "ninguna"; which of today's records the file replaces, or "ninguno". The start cash shown is
// each box's own: the closures that leave are only counted.
export function describeRestoreReplacements(replaced) {
  const boxes = [];
  const again = (box) => (box?.reopened ? ", vuelve a abrirse" : "");
  if (replaced?.ownerCashbox) {
    boxes.push(`caja del empleador (inicio ${formatCurrency(replaced.ownerCashbox.startCash)}${again(replaced.ownerCashbox)})`);
  }
  for (const shift of replaced?.employeeShifts ?? []) {
    boxes.push(`turno de ${text(shift.name) || text(shift.employeeUid)} (inicio ${formatCurrency(shift.startCash)}${again(shift)})`);
  }
  const records = [];
  for (const entry of replaced?.todayRecords ?? []) {
    const names = DAY_RECORD_STORES.find(([name]) => name === entry.storeName);
    const count = Math.max(0, Math.trunc(Number(entry.count) || 0));
    if (names && count > 0) {
      records.push(`${count} ${count === 1 ? names[1] : names[2]}`);
    }
  }
  return {
    openBoxes: boxes.length > 0 ? boxes.join(", ") : "ninguna",
    todayRecords: records.length > 0 ? records.join(", ") : "ninguno",
  };
}

// The restore brings back a desktop-offline catalogue only: a cloud product's row is the cloud's
// to write.
function refuseCloudProduct(product) {
  if (!isLocalOnlyProduct(product)) {
    throw new Error("La restauracion contiene un producto sin estado local_only.");
  }
}

export async function restoreOfflineBackupFromPicker({ expectedBusinessId = "", onBeforeRestore, onProgress } = {}) {
  let stage = STAGES.prepare;
  let backupPath = "";
  const progress = progressReporter(onProgress);
  try {
    requireShell();
    const context = await resolveOfflineBackupContext(expectedBusinessId);
    const settings = await readBackupSettings();

    stage = STAGES.pick;
    backupPath = text(await pickDesktopFile(text(settings.directory)));
    if (!backupPath) {
      return { ok: false, cancelled: true };
    }

    stage = STAGES.read;
    progress({ stage });
    const fileText = await readDesktopTextFile(backupPath);

    stage = STAGES.validate;
    progress({ stage });
    const parsed = await parseAndNormalizeOfflineBackupInSteps(fileText, {
      expectedBusinessId: context.businessId,
      onProgress: (step) => progress({ stage: STAGES.validate, ...step }),
    });

    if (typeof onBeforeRestore === "function") {
      stage = STAGES.confirm;
      // The open boxes stay open with their start cash and count whatever the restored records
      // hold; the owner is told which boxes those are and which of today's records go.
      const replaced = await describeRestoreEffect(context.businessId, parsed.stores);
      const go = await onBeforeRestore({
        backupPath,
        metadata: parsed.metadata,
        sections: parsed.sections,
        stores: parsed.stores,
        replaced,
      });
      if (go !== true) {
        return { ok: false, cancelled: true };
      }
    }

    stage = STAGES.write;
    progress({ stage });
    // The owner may have changed while the overlay was open.
    await resolveOfflineBackupContext(context.businessId);
    // The last restore's path and time and its audit entry go in the restore's own transaction:
    // a program ended right after the data committed must not leave it with no record of where
    // it came from.
    const restoredAt = Date.now();
    const boxes = await boxEntriesAfterRestore(context.businessId, parsed.stores);
    try {
      await replaceLocalDatabaseStores(parsed.stores, {
        productBusinessId: context.businessId,
        businessId: context.businessId,
        checkProduct: refuseCloudProduct,
        onProgress: (step) => progress({ stage: STAGES.write, ...step }),
        verify: getRestoreReferenceCheck(parsed.stores),
        record: {
          settingRows: boxes.map((entry) => keptRow(entry.key, entry.value)),
          setting: {
            id: OFFLINE_BACKUP_SETTINGS_ID,
            change: (current) => ({ ...(current ?? {}), lastRestoreAt: restoredAt, lastRestorePath: backupPath, updatedAt: restoredAt }),
          },
          audit: {
            actorRole: "system",
            businessId: normalizeOfflineBusinessId(text(parsed.metadata.businessId) || context.businessId),
            type: "offline_backup_restored",
            actorUserId: text(context.session?.userId),
            details: {
              backupPath,
              backupVersion: Number(parsed.metadata.sourceBackupVersion) || 0,
              sections: parsed.sections,
            },
          },
        },
      });
    } catch (error) {
      throw writeFailureCause(error);
    }
    placeKeptItemsLocally(boxes);
    return { ok: true, backupPath, metadata: parsed.metadata };
  } catch (error) {
    if (error instanceof OfflineBackupRestoreError) {
      throw error;
    }
    throw new OfflineBackupRestoreError(stage, error, backupFileNameOf(backupPath));
  }
}
