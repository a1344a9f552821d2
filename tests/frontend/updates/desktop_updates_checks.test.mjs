import assert from "node:assert/strict";
import { test } from "node:test";

import { installFakeShell } from "../helpers/fake_shell.mjs";
import { TEST_TIME_ZONES, withTimeZone } from "../helpers/time_zone.mjs";
import {
  DAY,
  HOUR,
  installClock,
  loadDesktopUpdates,
  local,
  updateAvailable,
  upToDate,
  useFreshPagePerTest,
} from "./support.mjs";

const STATE_KEY = "kestrova.desktop.updates.state.v1";
const SKIPPED = "Chequeo automatico omitido porque ya hubo una verificacion hoy.";

useFreshPagePerTest();

const commandsSent = (shell, name) => shell.calls.filter((call) => call.command === name).length;
const clientMessages = (logs) => logs.filter((entry) => entry.source === "client").map((entry) => entry.message);

test("outside the shell: stored data only, no command, refusals of its own", async () => {
  // The shell's global object exists but the page has none of the shell's marks.
  const shell = installFakeShell({}, { internals: false });
  const updates = await loadDesktopUpdates();
  assert.equal(updates.isDesktopUpdateRuntimeAvailable(), false);
  for (const check of [updates.runAutomaticDesktopUpdateCheck, updates.runManualDesktopUpdateCheck]) {
    const outcome = await check();
    assert.equal(outcome.executed, false);
    assert.equal(typeof outcome.reason, "string");
    assert.match(outcome.reason, /^[a-z_]+$/);
    assert.notEqual(outcome.reason, "already_checked_today");
    assert.deepEqual(outcome.stored, { version: 1, lastCheck: null, history: [] });
    assert.equal(outcome.result, null);
  }
  localStorage.setItem(
    "kestrova.desktop.updates.runtime.logs.v1",
    JSON.stringify([{ timestamp: new Date().toISOString(), level: "info", message: "guardada", source: "runtime" }]),
  );
  assert.deepEqual((await updates.refreshDesktopUpdateLogs()).map((entry) => entry.message), ["guardada"]);
  await assert.rejects(
    updates.installPendingDesktopUpdate(),
    (error) => error instanceof Error && error.message === "El instalador automatico solo esta disponible en desktop.",
  );
  assert.deepEqual(shell.calls, []);
});

for (const zone of TEST_TIME_ZONES) {
  test(`the automatic check runs once per local calendar day, across midnight (${zone})`, async () => {
    await withTimeZone(zone, async () => {
      const shell = installFakeShell({ desktop_check_for_updates: upToDate(), desktop_get_update_logs: [] });
      const clock = installClock(local(2026, 3, 9, 23, 59));
      const updates = await loadDesktopUpdates();

      let outcome = await updates.runAutomaticDesktopUpdateCheck();
      assert.equal(outcome.reason, "checked");
      assert.equal(outcome.stored.lastCheck.dateKey, "2026-03-09");

      clock.at = local(2026, 3, 10, 0, 1);
      outcome = await updates.runAutomaticDesktopUpdateCheck();
      assert.equal(outcome.executed, true);
      assert.equal(outcome.stored.lastCheck.dateKey, "2026-03-10");
      assert.equal(commandsSent(shell, "desktop_check_for_updates"), 2);

      clock.at = local(2026, 3, 10, 18, 0);
      outcome = await updates.runAutomaticDesktopUpdateCheck();
      assert.equal(outcome.executed, false);
      assert.equal(outcome.reason, "already_checked_today");
      assert.equal(outcome.result, null);
      assert.equal(commandsSent(shell, "desktop_check_for_updates"), 2);
      assert.deepEqual(clientMessages(updates.getStoredDesktopUpdateLogs()), [SKIPPED]);

      // The manual check asks whatever the date of the last one.
      outcome = await updates.runManualDesktopUpdateCheck();
      assert.equal(outcome.executed, true);
      assert.equal(commandsSent(shell, "desktop_check_for_updates"), 3);
      assert.equal(outcome.stored.history.length, 3);
    });
  });
}

test("a failed check counts for the day and is turned into an outcome", async () => {
  const failure = "No se pudo consultar actualizaciones desktop: sin conexion";
  const shell = installFakeShell({
    desktop_check_for_updates: { reject: failure },
    desktop_get_update_logs: [{ timestamp: new Date(local(2026, 3, 10, 9)).toISOString(), level: "error", message: failure }],
  });
  installClock(local(2026, 3, 10, 9, 30));
  const updates = await loadDesktopUpdates();

  const outcome = await updates.runAutomaticDesktopUpdateCheck();
  assert.equal(outcome.executed, true);
  assert.equal(outcome.reason, "error");
  assert.deepEqual(outcome.result, {
    available: false,
    installReady: false,
    status: "error",
    currentVersion: "",
    version: "",
    notes: "",
    pubDate: "",
    downloadUrl: "",
    target: "",
    message: failure,
  });
  assert.equal(outcome.stored.lastCheck.status, "error");
  assert.equal(outcome.stored.lastCheck.detectedVersion, "");
  const logs = updates.getStoredDesktopUpdateLogs();
  assert.ok(logs.some((entry) => entry.source === "client" && entry.level === "error" && entry.message === failure));
  assert.ok(logs.some((entry) => entry.source === "runtime" && entry.message === failure));

  const again = await updates.runAutomaticDesktopUpdateCheck();
  assert.equal(again.reason, "already_checked_today");
  assert.equal(commandsSent(shell, "desktop_check_for_updates"), 1);

  // A failure that is no text gets the module's own message.
  installFakeShell({ desktop_check_for_updates: () => Promise.reject(null), desktop_get_update_logs: [] });
  const silent = await updates.runManualDesktopUpdateCheck();
  assert.equal(silent.result.message, "No se pudo verificar actualizaciones.");
});

test("history: the newest seven checks of the last seven days; lastCheck follows it", async () => {
  installFakeShell({ desktop_check_for_updates: upToDate(), desktop_get_update_logs: [] });
  const start = local(2026, 3, 10, 8, 0);
  const clock = installClock(start);
  const updates = await loadDesktopUpdates();
  for (let i = 0; i < 8; i += 1) {
    clock.at = start + i * HOUR;
    await updates.runManualDesktopUpdateCheck();
  }
  let state = updates.getStoredDesktopUpdateState();
  assert.equal(state.history.length, 7);
  assert.equal(state.lastCheck.checkedAt, new Date(start + 7 * HOUR).toISOString());
  assert.equal(state.history[0].checkedAt, state.lastCheck.checkedAt);
  assert.equal(state.history[6].checkedAt, new Date(start + HOUR).toISOString());

  // A stored lastCheck pushed out of the newest seven gives way to the newest entry.
  const stored = JSON.parse(localStorage.getItem(STATE_KEY));
  stored.lastCheck = { ...stored.history[0], checkedAt: new Date(start).toISOString() };
  localStorage.setItem(STATE_KEY, JSON.stringify(stored));
  state = updates.getStoredDesktopUpdateState();
  assert.equal(state.lastCheck.checkedAt, new Date(start + 7 * HOUR).toISOString());

  // Eight days later everything has aged out; unreadable entries disappear on the next read.
  stored.history.push({ checkedAt: "ayer", status: "up_to_date" }, "texto", null);
  localStorage.setItem(STATE_KEY, JSON.stringify(stored));
  clock.at = start + 8 * DAY;
  state = updates.getStoredDesktopUpdateState();
  assert.deepEqual(state, { version: 1, lastCheck: null, history: [] });
  assert.deepEqual(JSON.parse(localStorage.getItem(STATE_KEY)), state);
});

test("stored entries are normalised: status, date key and versions", async () => {
  const at = local(2026, 3, 10, 12, 0);
  installClock(at);
  localStorage.setItem(
    STATE_KEY,
    JSON.stringify({
      version: 1,
      lastCheck: null,
      history: [
        { checkedAt: new Date(at - HOUR).toISOString(), status: " UP_TO_DATE ", currentVersion: 0, detectedVersion: " 1.0.0 " },
        { checkedAt: new Date(at - 2 * HOUR).toISOString(), dateKey: "2020-01-01", status: "" },
      ],
    }),
  );
  const updates = await loadDesktopUpdates();
  const state = updates.getStoredDesktopUpdateState();
  assert.deepEqual(state.history[0], {
    dateKey: "2026-03-10",
    checkedAt: new Date(at - HOUR).toISOString(),
    status: "up_to_date",
    currentVersion: "",
    detectedVersion: "1.0.0",
  });
  assert.equal(state.history[1].dateKey, "2020-01-01");
  assert.equal(state.history[1].status, "error");
  assert.deepEqual(state.lastCheck, state.history[0]);
  // A lastCheck dated today by its stored key stops the automatic check.
  assert.equal(Object.keys(state).join(), "version,lastCheck,history");

  localStorage.setItem(STATE_KEY, "{no es json");
  assert.deepEqual(updates.getStoredDesktopUpdateState(), { version: 1, lastCheck: null, history: [] });
});

test("the installable update of this page load, and the install request", async () => {
  const shell = installFakeShell({
    desktop_check_for_updates: updateAvailable("2.0.0"),
    desktop_get_update_logs: [],
    desktop_install_pending_update: { reject: "No se pudo instalar la actualizacion pendiente: firma invalida" },
  });
  installClock(local(2026, 3, 10));
  const updates = await loadDesktopUpdates();
  assert.equal(updates.getPendingDesktopInstallableUpdate(), null);
  await assert.rejects(updates.installPendingDesktopUpdate(), { message: "No hay una actualizacion pendiente lista para instalar." });
  assert.equal(commandsSent(shell, "desktop_install_pending_update"), 0);

  const outcome = await updates.runManualDesktopUpdateCheck();
  assert.equal(outcome.result.version, "2.0.0");
  assert.equal(outcome.result.notes, "Notas");
  assert.equal(outcome.stored.lastCheck.detectedVersion, "2.0.0");
  const pending = updates.getPendingDesktopInstallableUpdate();
  assert.deepEqual(pending, outcome.result);
  pending.version = "cambiada";
  assert.equal(updates.getPendingDesktopInstallableUpdate().version, "2.0.0");

  // The shell's failure passes through as its plain text; the page keeps the update.
  await assert.rejects(updates.installPendingDesktopUpdate(), (reason) => reason === "No se pudo instalar la actualizacion pendiente: firma invalida");
  assert.deepEqual(shell.calls.at(-1), { command: "desktop_install_pending_update", payload: {} });
  assert.ok(clientMessages(updates.getStoredDesktopUpdateLogs()).includes("Se solicito instalar la version v2.0.0."));
  assert.notEqual(updates.getPendingDesktopInstallableUpdate(), null);

  // The automatic check on the same day answers the page's installable update.
  const skipped = await updates.runAutomaticDesktopUpdateCheck();
  assert.equal(skipped.reason, "already_checked_today");
  assert.equal(skipped.result.version, "2.0.0");

  // A failed check leaves nothing installable, although the shell may still hold its update.
  shell.answers.desktop_check_for_updates = { reject: "No se pudo consultar actualizaciones desktop: x" };
  await updates.runManualDesktopUpdateCheck();
  assert.equal(updates.getPendingDesktopInstallableUpdate(), null);
  const installs = commandsSent(shell, "desktop_install_pending_update");
  await assert.rejects(updates.installPendingDesktopUpdate(), { message: "No hay una actualizacion pendiente lista para instalar." });
  assert.equal(commandsSent(shell, "desktop_install_pending_update"), installs);
});

test("after a reload the page has no installable update until it checks again", async () => {
  const shell = installFakeShell({ desktop_check_for_updates: updateAvailable(""), desktop_get_update_logs: [], desktop_install_pending_update: null });
  installClock(local(2026, 3, 10));
  let updates = await loadDesktopUpdates();
  await updates.runManualDesktopUpdateCheck();
  updates = await loadDesktopUpdates();
  await assert.rejects(updates.installPendingDesktopUpdate(), { message: "No hay una actualizacion pendiente lista para instalar." });
  assert.equal(commandsSent(shell, "desktop_install_pending_update"), 0);

  await updates.runManualDesktopUpdateCheck();
  assert.equal(await updates.installPendingDesktopUpdate(), undefined);
  assert.ok(clientMessages(updates.getStoredDesktopUpdateLogs()).includes("Se solicito instalar la actualizacion disponible."));
});
