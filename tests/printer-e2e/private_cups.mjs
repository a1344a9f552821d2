// A private CUPS server for printing tests: its own configuration, spool and logs in a
// temporary folder, listening on 127.0.0.1 only, never the machine's own print system. Each
// raw queue prints to socket://127.0.0.1:PORT, where a listener of the test captures every
// job's bytes exactly as the printer would receive them.

import { spawn, execFile } from "node:child_process";
import { mkdtemp, mkdir, writeFile, chmod, readFile, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

const CUPSD_CANDIDATES = ["/usr/sbin/cupsd", "/usr/local/sbin/cupsd"];
const LPADMIN_CANDIDATES = ["/usr/sbin/lpadmin", "/usr/local/sbin/lpadmin"];
const CUPSREJECT_CANDIDATES = ["/usr/sbin/cupsreject", "/usr/local/sbin/cupsreject"];

export function findCupsTools() {
  const cupsd = CUPSD_CANDIDATES.find((p) => existsSync(p));
  const lpadmin = LPADMIN_CANDIDATES.find((p) => existsSync(p));
  return cupsd && lpadmin ? { cupsd, lpadmin } : null;
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Receives the jobs of one queue: every connection of the socket backend is one job.
class CaptureListener {
  constructor() {
    this.jobs = [];
    this.waiters = [];
    this.server = net.createServer((socket) => {
      const chunks = [];
      socket.on("data", (chunk) => chunks.push(chunk));
      socket.on("end", () => {
        socket.end();
        const bytes = Buffer.concat(chunks);
        const waiter = this.waiters.shift();
        if (waiter) {
          waiter.resolve(bytes);
        } else {
          this.jobs.push(bytes);
        }
      });
      socket.on("error", () => {});
    });
  }

  async listen() {
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.port = this.server.address().port;
  }

  // The next job's bytes, in arrival order.
  nextJob(timeoutMs = 20000) {
    if (this.jobs.length > 0) {
      return Promise.resolve(this.jobs.shift());
    }
    return new Promise((resolve, reject) => {
      const waiter = { resolve: (bytes) => { clearTimeout(timer); resolve(bytes); } };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no job reached the queue within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  close() {
    return new Promise((resolve) => this.server.close(resolve));
  }
}

async function currentAccount() {
  const { stdout: user } = await run("id", ["-un"]);
  const { stdout: group } = await run("id", ["-gn"]);
  return { user: user.trim(), group: group.trim() };
}

// Starts cupsd with one raw queue per name; `defaultQueue` becomes the server's default.
export async function startPrivateCups({ queues, defaultQueue } = {}) {
  const tools = findCupsTools();
  if (!tools) {
    throw new Error("cupsd and lpadmin are not installed (Debian packages cups, cups-client)");
  }
  const root = await mkdtemp(path.join(os.tmpdir(), "kestrova-cups-"));
  // cupsd runs backends as an unprivileged user, which must reach the spool below.
  await chmod(root, 0o755);
  for (const dir of ["spool", "tmp", "cache", "state", "log", "ppd"]) {
    await mkdir(path.join(root, dir), { recursive: true });
  }
  const port = await freePort();
  const isRoot = process.getuid?.() === 0;
  const account = isRoot ? { user: "lp", group: "lp" } : await currentAccount();

  await writeFile(
    path.join(root, "cups-files.conf"),
    [
      `ServerRoot ${root}`,
      `RequestRoot ${root}/spool`,
      `TempDir ${root}/tmp`,
      `CacheDir ${root}/cache`,
      `StateDir ${root}/state`,
      `ErrorLog ${root}/log/error_log`,
      `AccessLog ${root}/log/access_log`,
      `PageLog ${root}/log/page_log`,
      `User ${account.user}`,
      `Group ${account.group}`,
      `SystemGroup ${isRoot ? "root" : account.group}`,
      "",
    ].join("\n"),
  );
  await writeFile(
    path.join(root, "cupsd.conf"),
    [
      `Listen 127.0.0.1:${port}`,
      `Listen ${root}/cups.sock`,
      "LogLevel warn",
      "Browsing Off",
      "BrowseLocalProtocols none",
      "WebInterface No",
      "DefaultAuthType None",
      "DefaultPolicy open",
      "<Policy open>",
      "  JobPrivateAccess all",
      "  JobPrivateValues none",
      "  SubscriptionPrivateAccess all",
      "  SubscriptionPrivateValues none",
      "  <Limit All>",
      "    Order allow,deny",
      "    Allow all",
      "  </Limit>",
      "</Policy>",
      "<Location />",
      "  Order allow,deny",
      "  Allow all",
      "</Location>",
      "",
    ].join("\n"),
  );

  const server = `127.0.0.1:${port}`;
  // Every CUPS client of the test (lpadmin, the program, wine) talks to this server only.
  const env = {
    ...process.env,
    CUPS_SERVER: server,
    CUPS_SERVERROOT: root,
    HOME: root,
    LPDEST: "",
    PRINTER: "",
  };
  delete env.LPDEST;
  delete env.PRINTER;

  const daemon = spawn(
    tools.cupsd,
    ["-f", "-c", path.join(root, "cupsd.conf"), "-s", path.join(root, "cups-files.conf")],
    { env, stdio: ["ignore", "pipe", "pipe"] },
  );
  let daemonOutput = "";
  daemon.stdout.on("data", (d) => (daemonOutput += d));
  daemon.stderr.on("data", (d) => (daemonOutput += d));

  const errorLog = async () => {
    try {
      return await readFile(path.join(root, "log", "error_log"), "utf8");
    } catch {
      return "";
    }
  };

  // Ready once it accepts connections.
  const deadline = Date.now() + 15000;
  for (;;) {
    if (daemon.exitCode !== null) {
      throw new Error(`cupsd ended at start: ${daemonOutput}\n${await errorLog()}`);
    }
    const ready = await new Promise((resolve) => {
      const probe = net.connect(port, "127.0.0.1", () => { probe.destroy(); resolve(true); });
      probe.on("error", () => resolve(false));
    });
    if (ready) break;
    if (Date.now() > deadline) {
      daemon.kill();
      throw new Error(`cupsd did not start: ${daemonOutput}\n${await errorLog()}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }

  const captures = new Map();
  const lpadmin = (args) => run(tools.lpadmin, ["-h", server, ...args], { env });
  // The queue stays but refuses new jobs, as an administrator's "cupsreject" leaves it.
  const reject = (name) => {
    const cupsreject = CUPSREJECT_CANDIDATES.find((p) => existsSync(p));
    if (!cupsreject) throw new Error("cupsreject is not installed (Debian package cups-client)");
    return run(cupsreject, ["-h", server, name], { env });
  };
  for (const name of queues ?? []) {
    const listener = new CaptureListener();
    await listener.listen();
    captures.set(name, listener);
    // No driver: a raw queue, which hands the job's bytes to the device untouched.
    await lpadmin(["-p", name, "-E", "-v", `socket://127.0.0.1:${listener.port}`]);
  }
  if (defaultQueue) {
    await lpadmin(["-d", defaultQueue]);
  }

  return {
    root,
    server,
    env,
    captures,
    lpadmin,
    reject,
    errorLog,
    async stop() {
      daemon.kill("SIGTERM");
      if (daemon.exitCode === null) {
        await new Promise((resolve) => {
          const timer = setTimeout(() => { daemon.kill("SIGKILL"); resolve(); }, 5000);
          daemon.on("exit", () => { clearTimeout(timer); resolve(); });
        });
      }
      await Promise.all([...captures.values()].map((c) => c.close()));
      await rm(root, { recursive: true, force: true });
    },
  };
}
