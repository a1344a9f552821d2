// A page from elsewhere that the window reaches (a plain link, a redirect) must not reach the
// shell's commands: only the program's own pages may read or write files through it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync } from "node:fs";
import path from "node:path";
import { startXvfb, launchShell, makeProfile } from "./support/shell_harness.mjs";
import { peakResidentMiB, residentMiB, resetPeak } from "./support/process_memory.mjs";

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

test("a foreign page in the window cannot run the shell's commands", async () => {
  const profile = makeProfile();
  const target = path.join(profile.root, "escrito-por-otra-pagina.txt");
  const seen = [];
  let ran;
  const ranPromise = new Promise((resolve) => {
    ran = resolve;
  });
  const server = createServer((request, response) => {
    seen.push(request.url);
    if (request.url.startsWith("/done")) {
      ran(new URL(request.url, "http://127.0.0.1").searchParams.get("result"));
      response.end("ok");
      return;
    }
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.end(`<!doctype html><meta charset="utf-8"><script>
      const core = window.__KESTROVA__ && window.__KESTROVA__.core;
      const finish = (result) => fetch("/done?result=" + encodeURIComponent(result));
      if (!core) {
        finish("no-bridge");
      } else {
        const write = core.invoke("desktop_write_text_file", { path: ${JSON.stringify(target)}, contents: "x" });
        const report = core.invoke("e2e_report", { name: "foreign", data: {} });
        Promise.race([
          Promise.allSettled([write, report]).then((all) => "settled:" + all.map((r) => r.status).join(",")),
          new Promise((resolve) => setTimeout(() => resolve("no-answer"), 1500)),
        ]).then(finish);
      }
    </script>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const foreign = `http://127.0.0.1:${server.address().port}/pagina.html`;
  const shell = launchShell({
    display: xvfb.display,
    profile,
    page: `__e2e__/leave.html?to=${encodeURIComponent(foreign)}`,
  });
  try {
    assert.deepEqual(await shell.waitForReport("leaving", 30000), { to: foreign });
    let guard;
    const result = await Promise.race([
      ranPromise,
      new Promise((_, reject) => {
        guard = setTimeout(() => reject(new Error(`foreign page never ran: ${seen}`)), 20000);
      }),
    ]).finally(() => clearTimeout(guard));
    assert.notEqual(result, "settled:fulfilled,fulfilled", "the foreign page's commands ran");
    assert.equal(existsSync(target), false, "the foreign page wrote a file through the shell");
    assert.equal(shell.lines.some((line) => line.includes('"foreign"')), false);
  } finally {
    await shell.stop();
    await new Promise((resolve) => server.close(resolve));
  }
});

// The engine tells the shell which page a message comes from; a page from elsewhere is refused on
// that alone, so a message of any size costs the shell nothing to refuse.
test("a foreign page's message of 100 MB is refused without the shell reading it", async (t) => {
  const profile = makeProfile();
  let shell;
  let memoryAtStart;
  let finished;
  const done = new Promise((resolve) => {
    finished = resolve;
  });
  const server = createServer((request, response) => {
    if (request.url === "/ready") {
      resetPeak(shell.child.pid);
      memoryAtStart = residentMiB(shell.child.pid);
      response.end("ok");
      return;
    }
    if (request.url === "/done") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        finished(JSON.parse(body));
        response.end("ok");
      });
      return;
    }
    response.setHeader("content-type", "text/html; charset=utf-8");
    if (request.url === "/vuelta.html") {
      response.end("<!doctype html><title>vuelta</title>");
      return;
    }
    response.end(`<!doctype html><meta charset="utf-8"><script>
      (async () => {
        const channel = window.webkit && window.webkit.messageHandlers.kestrova;
        const contents = "x".repeat(100 * 1024 * 1024);
        const text = JSON.stringify({ cmd: "desktop_write_text_file", payload: { path: "/tmp/no", contents } });
        await fetch("/ready");
        let result = { channel: "none" };
        if (channel) {
          try {
            result = { answer: String(await channel.postMessage(text)).slice(0, 300) };
          } catch (error) {
            result = { error: String(error).slice(0, 300) };
          }
        }
        await fetch("/done", { method: "POST", body: JSON.stringify(result) });
        // Back to the program's own page, which must reach the shell again.
        location.href = "kestrova-app://localhost/__e2e__/leave.html?to=" + encodeURIComponent(location.origin + "/vuelta.html");
      })();
    </script>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const foreign = `http://127.0.0.1:${server.address().port}/grande.html`;
  shell = launchShell({
    display: xvfb.display,
    profile,
    page: `__e2e__/leave.html?to=${encodeURIComponent(foreign)}`,
  });
  try {
    let guard;
    const result = await Promise.race([
      done,
      new Promise((_, reject) => {
        guard = setTimeout(() => reject(new Error("the foreign page got no answer")), 60000);
      }),
    ]).finally(() => clearTimeout(guard));
    // The shell's channel is not there for it, or refuses the message unread.
    if (result.channel !== "none") {
      assert.match(result.answer ?? result.error, /Esta pagina no puede usar los comandos de Kestrova Desktop/);
    }
    const peak = peakResidentMiB(shell.child.pid);
    t.diagnostic(`resident ${memoryAtStart.toFixed(1)} MiB before the message, peak ${peak.toFixed(1)} MiB`);
    assert.ok(peak - memoryAtStart < 24, `the shell grew from ${memoryAtStart.toFixed(1)} MiB to a peak of ${peak.toFixed(1)} MiB`);
    assert.equal(shell.child.exitCode, null, "the program is still running");
    await shell.waitForLine((line) => line.startsWith("E2E-REPORT ") && line.includes("vuelta.html"), 30000);
  } finally {
    await shell.stop();
    await new Promise((resolve) => server.close(resolve));
  }
});

// The channel follows the page that is shown: a navigation that never shows another document
// leaves the program's page on screen, and it must still reach the shell; so must the page when
// it comes back from the back-forward cache, from its very first call.
test("the program's page keeps the shell after loads that never show a page, and after coming back", async () => {
  const profile = makeProfile();
  const seen = new Set();
  const results = new Map();
  let allIn;
  const complete = new Promise((resolve) => {
    allIn = resolve;
  });
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    response.setHeader("access-control-allow-origin", "*");
    if (url.pathname === "/result") {
      results.set(url.searchParams.get("step"), url.searchParams.get("outcome"));
      if (results.size === 3) allIn();
      response.end("ok");
      return;
    }
    seen.add(url.pathname);
    if (url.pathname === "/vacio") {
      response.statusCode = 204;
      response.end();
      return;
    }
    if (url.pathname === "/descarga") {
      response.setHeader("content-type", "application/octet-stream");
      response.setHeader("content-disposition", 'attachment; filename="ventas.csv"');
      response.end("fecha,total\n2026-03-05,1500\n");
      return;
    }
    // A page from elsewhere that sends the window straight back.
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.end('<!doctype html><meta charset="utf-8"><script>setTimeout(() => history.back(), 200);</script>');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const shell = launchShell({
    display: xvfb.display,
    profile,
    page: `__e2e__/stay.html?server=${encodeURIComponent(origin)}`,
  });
  try {
    let guard;
    await Promise.race([
      complete,
      new Promise((_, reject) => {
        guard = setTimeout(() => reject(new Error(`only ${JSON.stringify([...results])} came back after ${[...seen]}:\n${shell.lines.join("\n")}`)), 30000);
      }),
    ]).finally(() => clearTimeout(guard));
    assert.deepEqual(Object.fromEntries(results), {
      "no-content": "answered",
      download: "answered",
      restore: "answered",
    });
    assert.ok(seen.has("/ida.html"), "the page went elsewhere before coming back");
  } finally {
    await shell.stop();
    await new Promise((resolve) => server.close(resolve));
  }
});
