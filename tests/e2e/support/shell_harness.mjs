// Runs the real shell under a private Xvfb for end-to-end tests.
//
//   const x = await startXvfb();
//   const shell = launchShell({ display: x.display, page: "__e2e__/bridge.html" });
//   const report = await shell.waitForReport("done");
//   await shell.stop(); await x.stop();
//
// Each launch gets its own XDG runtime and data folders, so the single-instance lock, the
// logs and the web view's storage never touch the user's own.

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export const buildDir = process.env.KESTROVA_BUILD_DIR || path.resolve("build");

export function startXvfb({ width = 1600, height = 1000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 10000);
    child.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        const display = `:${text.trim()}`;
        resolve({
          display,
          stop: () => new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once("exit", () => done());
            child.kill("SIGTERM");
          }),
        });
      }
    });
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

export function makeProfile() {
  const root = mkdtempSync(path.join(tmpdir(), "kestrova-e2e-"));
  const runtime = path.join(root, "run");
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  mkdirSync(path.join(root, "data"));
  mkdirSync(path.join(root, "home"));
  return {
    root,
    env: { XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: path.join(root, "data"), HOME: path.join(root, "home") },
    logFile: path.join(root, "data", "com.orvalisdev.kestrovadesktop", "logs", "kestrova-desktop.log"),
  };
}

function childEnv(display, profile, extra) {
  return {
    ...process.env,
    ...profile.env,
    DISPLAY: display,
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
    ...extra,
  };
}

export function launchShell({ display, profile = makeProfile(), page, args = [], env = {}, binary } = {}) {
  const program = binary || path.join(buildDir, page ? "kestrova-e2e-host" : "kestrova-desktop");
  const extra = page ? { KESTROVA_E2E_PAGE: page, ...env } : env;
  const child = spawn(program, args, { env: childEnv(display, profile, extra), stdio: ["ignore", "pipe", "pipe"] });
  const lines = [];
  const waiters = [];
  let buffered = "";
  const onData = (chunk) => {
    buffered += chunk.toString();
    let index;
    while ((index = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, index);
      buffered = buffered.slice(index + 1);
      lines.push(line);
      for (const waiter of [...waiters]) waiter();
    }
  };
  child.stdout.on("data", onData);
  child.stderr.on("data", onData);
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  function waitForLine(predicate, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = lines.find(predicate);
        if (found !== undefined) {
          cleanup();
          resolve(found);
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`timed out waiting; output so far:\n${lines.join("\n")}`));
      }, timeoutMs);
      const waiter = () => check();
      const cleanup = () => {
        clearTimeout(timer);
        const i = waiters.indexOf(waiter);
        if (i >= 0) waiters.splice(i, 1);
      };
      waiters.push(waiter);
      check();
    });
  }

  async function waitForReport(name, timeoutMs) {
    const prefix = "E2E-REPORT ";
    const line = await waitForLine((l) => {
      if (!l.startsWith(prefix)) return false;
      const parsed = JSON.parse(l.slice(prefix.length));
      return parsed.name === name || parsed.name === "failure";
    }, timeoutMs);
    const parsed = JSON.parse(line.slice(prefix.length));
    if (parsed.name === "failure") throw new Error(`page failed: ${parsed.data.message}`);
    return parsed.data;
  }

  return {
    child,
    profile,
    lines,
    exited,
    waitForLine,
    waitForReport,
    logText: () => (existsSync(profile.logFile) ? readFileSync(profile.logFile, "utf8") : ""),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}

// Starts the program a second time with the same profile and reports how it ended.
export function secondStart({ display, profile, args = [], binary, timeoutMs = 5000 }) {
  const program = binary || path.join(buildDir, "kestrova-desktop");
  const started = process.hrtime.bigint();
  const result = spawnSync(program, args, { env: childEnv(display, profile, {}), timeout: timeoutMs, encoding: "utf8" });
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  return { code: result.status, signal: result.signal, elapsedMs, stdout: result.stdout, stderr: result.stderr };
}

export function windowTitles(display) {
  const result = spawnSync("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  return [...(result.stdout || "").matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

export function screenshot(display, file) {
  const result = spawnSync("import", ["-display", display, "-window", "root", file], { encoding: "utf8" });
  return result.status === 0;
}
