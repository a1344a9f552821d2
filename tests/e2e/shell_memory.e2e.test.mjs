// The shell's memory under the page's large messages, in the real program under Xvfb: what a
// message of megabytes takes while it is read and answered goes back to the system once the
// large messages stop, so a day of backups and imports leaves the shell as small as it started.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { startXvfb, launchShell } from "./support/shell_harness.mjs";
import { residentMiB, residentWithin } from "./support/process_memory.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

// The test's side of the page's steps: the page goes on once `onStep` is done.
function stepServer(onStep) {
  return createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", async () => {
      response.setHeader("access-control-allow-origin", "*");
      try {
        await onStep(request.url.slice(1), body ? JSON.parse(body) : {});
      } finally {
        response.end("ok");
      }
    });
  });
}

test("after a piece of 7.5 MiB and a message of 48 MiB of small objects the shell gives its memory back", { timeout: 180000 }, async (t) => {
  let shell;
  const withinMiB = 64;
  const figures = {};
  const waiting = {};
  const reached = Object.fromEntries(
    ["ready", "piece", "large"].map((name) => [name, new Promise((resolve, reject) => (waiting[name] = { resolve, reject }))]),
  );
  for (const step of Object.values(reached)) step.catch(() => {});
  const server = stepServer(async (name, data) => {
    const pid = shell.child.pid;
    if (name === "failure") {
      for (const step of Object.values(waiting)) step.reject(new Error(`page failed: ${data.message}`));
      return;
    }
    if (name === "ready") figures.start = residentMiB(pid);
    // Back within 64 MiB of the start, given 15 s for the large messages to be over (the fast
    // reader alone kept more than 100 MiB after a message just under 8 MiB).
    else figures[name] = await residentWithin(pid, figures.start + withinMiB, 15000);
    waiting[name]?.resolve(data);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  shell = launchShell({
    display: xvfb.display,
    page: `__e2e__/memory.html?server=${encodeURIComponent(`http://127.0.0.1:${server.address().port}`)}`,
  });
  try {
    await reached.ready;
    const echoed = await reached.piece;
    assert.ok(echoed.rows > 50000, JSON.stringify(echoed));
    t.diagnostic(`resident: ${figures.start.toFixed(1)} MiB at the start, ${figures.piece.toFixed(1)} MiB after the piece`);
    const since = (name) => `${figures[name].toFixed(1)} MiB, started at ${figures.start.toFixed(1)} MiB`;
    assert.ok(figures.piece <= figures.start + withinMiB, `after the 7.5 MiB piece: ${since("piece")}`);
    assert.deepEqual(await reached.large, { read: "leido" });
    t.diagnostic(`resident: ${figures.large.toFixed(1)} MiB after the large message`);
    assert.ok(figures.large <= figures.start + withinMiB, `after the 48 MiB message: ${since("large")}`);
    assert.equal(shell.child.exitCode, null, "the program is still running");
  } finally {
    await shell.stop();
    await new Promise((resolve) => server.close(resolve));
  }
});
