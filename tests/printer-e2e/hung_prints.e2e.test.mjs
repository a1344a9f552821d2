// Prints hanging on a slow print server hold up nothing else: in the real program (the test host
// under Xvfb), 40 prints wait on a server that answers a byte a second while a ticket PDF is
// saved and a text file is written; the prints then end with the server's message, and the
// program closes while another 40 hang.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { launchShell, startXvfb } from "../e2e/support/shell_harness.mjs";
import { startTricklingServer } from "./stalling_print_servers.mjs";

const PRINTS = 40;

let xvfb;
let server;
before(async () => {
  xvfb = await startXvfb();
  server = await startTricklingServer();
});
after(async () => {
  await server?.close();
  await xvfb?.stop();
});

async function waitFor(condition, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`${what}: not within the hang guard`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test("40 prints hung on a slow print server: other commands answer, the prints end with its message, the program closes", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-hung-prints-"));
  const page = `__e2e__/hung_prints.html?prints=${PRINTS}&folder=${encodeURIComponent(folder)}`;
  const shell = launchShell({ display: xvfb.display, page, env: { CUPS_SERVER: server.address } });
  try {
    const others = await shell.waitForReport("others", 60000);
    assert.equal(others.pdf.ok, true, others.pdf.reason);
    assert.ok(existsSync(others.pdf.value.filePath), others.pdf.value.filePath);
    assert.equal(others.write.ok, true, others.write.reason);
    assert.equal(JSON.parse(readFileSync(path.join(folder, "respaldo-0.json"), "utf8")).respaldo, 0);
    assert.deepEqual(others.echo, { ok: true, value: { n: 0 } });
    assert.equal(others.printsAnswered, 0, "the other commands were answered while every print still waited");

    const ended = await shell.waitForReport("printsEnded", 90000);
    assert.equal(ended.length, PRINTS);
    const tooSlow = `El servidor de impresion '${server.address}' no responde: no termino de contestar en 10 segundos.`;
    for (const result of ended) assert.deepEqual(result, { ok: false, reason: tooSlow });

    // A second batch hangs on the server when the program is asked to close.
    const openBefore = server.accepted;
    assert.deepEqual((await shell.waitForReport("secondBatch", 60000)).echo, { ok: true, value: { n: 1 } });
    await waitFor(() => server.accepted - openBefore >= PRINTS && server.open >= PRINTS, "the second batch reaching the server");
    const closing = Date.now();
    shell.child.kill("SIGTERM");
    const exit = await Promise.race([
      shell.exited,
      new Promise((resolve) => setTimeout(() => resolve("hung"), 30000)),
    ]);
    assert.notEqual(exit, "hung", "the program did not close with prints hanging");
    console.log(`closed ${Date.now() - closing} ms after the request, ${PRINTS} prints hanging`);
    await waitFor(() => server.open === 0, "the program's connections closing with it", 10000);
  } finally {
    await shell.stop();
  }
});
