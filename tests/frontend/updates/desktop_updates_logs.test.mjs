import assert from "node:assert/strict";
import { test } from "node:test";

import { failingStorage } from "../helpers/dom.mjs";
import { installFakeShell } from "../helpers/fake_shell.mjs";
import { DAY, installClock, loadDesktopUpdates, local, upToDate, useFreshPagePerTest } from "./support.mjs";

const RUNTIME_KEY = "kestrova.desktop.updates.runtime.logs.v1";
const CLIENT_KEY = "kestrova.desktop.updates.client.logs.v1";
const NOW = local(2026, 3, 10, 12, 0);

useFreshPagePerTest();

const iso = (time) => new Date(time).toISOString();
const entry = (time, message, extra = {}) => ({ timestamp: iso(time), level: "info", message, source: "runtime", ...extra });

test("shell entries: warnings shown as errors, unusable or old entries dropped, newest first", async () => {
  installClock(NOW);
  installFakeShell({
    desktop_get_update_logs: [
      entry(NOW - 3000, "aviso", { level: "warn" }),
      entry(NOW - 2000, "problema", { level: "ERROR" }),
      entry(NOW - 1000, "otro aviso", { level: " Warning " }),
      entry(NOW - 500, "raro", { level: "debug", source: "" }),
      { timestamp: "", level: "info", message: "sin hora", source: "runtime" },
      { timestamp: "no es fecha", message: "hora rota" },
      { checkedAt: iso(NOW - 4000), message: "con checkedAt" },
      entry(NOW - 15 * DAY, "vieja"),
      entry(NOW - 14 * DAY, "justo catorce dias"),
      "texto suelto",
      null,
    ],
  });
  const updates = await loadDesktopUpdates();
  const logs = await updates.refreshDesktopUpdateLogs();
  assert.deepEqual(
    logs.map((item) => [item.message, item.level, item.source]),
    [
      ["raro", "info", "runtime"],
      ["otro aviso", "error", "runtime"],
      ["problema", "error", "runtime"],
      ["aviso", "error", "runtime"],
      ["con checkedAt", "info", "runtime"],
      ["justo catorce dias", "info", "runtime"],
    ],
  );
  assert.equal(logs[4].timestamp, iso(NOW - 4000));
  assert.deepEqual(JSON.parse(localStorage.getItem(RUNTIME_KEY)), logs);
});

test("the merged log keeps 120 entries: newer client entries push out the oldest shell ones", async () => {
  const clock = installClock(NOW);
  const runtime = Array.from({ length: 120 }, (_, i) => entry(NOW - (200 - i) * 1000, `runtime ${i}`));
  installFakeShell({ desktop_get_update_logs: runtime, desktop_check_for_updates: upToDate() });
  const updates = await loadDesktopUpdates();
  await updates.refreshDesktopUpdateLogs();
  for (let i = 0; i < 5; i += 1) {
    clock.at = NOW + i * 1000;
    await updates.runManualDesktopUpdateCheck();
  }
  const merged = updates.getStoredDesktopUpdateLogs();
  assert.equal(merged.length, 120);
  assert.deepEqual(
    merged.slice(0, 5).map((item) => item.source),
    ["client", "client", "client", "client", "client"],
  );
  assert.equal(merged[5].message, "runtime 119");
  assert.equal(merged[119].message, "runtime 5");
  // Copies: changing the answer changes nothing kept.
  merged[0].message = "cambiado";
  assert.notEqual(updates.getStoredDesktopUpdateLogs()[0].message, "cambiado");
});

test("equal moments keep runtime before client; empty messages are stored but not shown", async () => {
  installClock(NOW);
  localStorage.setItem(CLIENT_KEY, JSON.stringify([{ timestamp: iso(NOW), level: "info", message: "del cliente", source: "client" }]));
  installFakeShell({ desktop_get_update_logs: [entry(NOW, "del shell"), entry(NOW - 1, "")] });
  const updates = await loadDesktopUpdates();
  const logs = await updates.refreshDesktopUpdateLogs();
  assert.deepEqual(logs.map((item) => item.message), ["del shell", "del cliente"]);
  assert.equal(JSON.parse(localStorage.getItem(RUNTIME_KEY)).length, 2);
});

test("a failing log query keeps the previous shell log", async () => {
  installClock(NOW);
  const shell = installFakeShell({ desktop_get_update_logs: [entry(NOW - 1000, "primera")] });
  const updates = await loadDesktopUpdates();
  await updates.refreshDesktopUpdateLogs();
  shell.answers.desktop_get_update_logs = { reject: "No se pudo leer el buffer interno de logs del updater." };
  const logs = await updates.refreshDesktopUpdateLogs();
  assert.deepEqual(logs.map((item) => item.message), ["primera"]);
});

test("client entries are stored with the page's source and survive a reload", async () => {
  installClock(NOW);
  installFakeShell({ desktop_check_for_updates: upToDate(), desktop_get_update_logs: [] });
  let updates = await loadDesktopUpdates();
  await updates.runManualDesktopUpdateCheck();
  updates = await loadDesktopUpdates();
  const logs = updates.getStoredDesktopUpdateLogs();
  assert.deepEqual(logs, [
    { timestamp: iso(NOW), level: "info", message: "Se solicito una verificacion manual de actualizaciones.", source: "client" },
  ]);
});

test("a storage that refuses everything still answers the values of this call", async () => {
  installClock(NOW);
  Object.defineProperty(globalThis, "localStorage", { value: failingStorage(), configurable: true, writable: true });
  installFakeShell({ desktop_check_for_updates: upToDate(), desktop_get_update_logs: [entry(NOW - 10, "del shell")] });
  const updates = await loadDesktopUpdates();
  const outcome = await updates.runManualDesktopUpdateCheck();
  assert.equal(outcome.reason, "checked");
  assert.equal(outcome.stored.lastCheck.status, "up_to_date");
  assert.deepEqual((await updates.refreshDesktopUpdateLogs()).map((item) => item.message), ["del shell"]);
  // Nothing was kept: the next read finds no stored data.
  assert.deepEqual(updates.getStoredDesktopUpdateState(), { version: 1, lastCheck: null, history: [] });
});
