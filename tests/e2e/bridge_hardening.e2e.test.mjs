// The page bridge and the web view in the real program under Xvfb, as an attacker, a fuzzer and
// a new user would try them: deep nesting, lone surrogates, unreadable messages, a frame of
// another origin (refused) inside our page, the asset scheme's hosts and missing pages, the web
// view's own texts under a C locale, and the page's uncaught errors in the program's log.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync } from "node:fs";
import path from "node:path";
import { startXvfb, launchShell, makeProfile } from "./support/shell_harness.mjs";

let xvfb;

// A page of another origin, put in a frame of the program's page, would try the shell's channel.
function foreignFrameServer(target) {
  let done;
  const result = new Promise((resolve) => {
    done = resolve;
  });
  const server = createServer((request, response) => {
    if (request.url.startsWith("/done")) {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        done(JSON.parse(body));
        response.end("ok");
      });
      return;
    }
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.end(`<!doctype html><meta charset="utf-8"><script>
      const results = {};
      const finish = () => fetch("/done", { method: "POST", body: JSON.stringify(results) });
      (async () => {
        results.hasBridge = typeof window.__KESTROVA__ !== "undefined";
        try {
          results.parentBridge = typeof parent.__KESTROVA__.core.invoke;
        } catch (error) {
          results.parentBridge = "blocked";
        }
        const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
        if (!channel) {
          results.channel = "none";
          return finish();
        }
        const attempt = (message) => Promise.race([
          Promise.resolve(channel.postMessage(JSON.stringify(message))).then(
            (answer) => "answered:" + String(answer).slice(0, 200),
            (error) => "rejected:" + String(error)),
          new Promise((resolve) => setTimeout(() => resolve("no-answer"), 3000)),
        ]);
        const payload = { path: ${JSON.stringify(target)}, contents: "escrito desde otro origen" };
        results.write = await attempt({ id: 1, cmd: "desktop_write_text_file", payload });
        results.writeWithToken = await attempt({ token: "0".repeat(64), cmd: "desktop_write_text_file", payload });
        finish();
      })();
    </script>`);
  });
  return { server, result };
}

let profile;
let target;
let foreign;
let shell;
before(async () => {
  xvfb = await startXvfb();
  profile = makeProfile();
  target = path.join(profile.root, "escrito-por-un-marco-ajeno.txt");
  foreign = foreignFrameServer(target);
  await new Promise((resolve) => foreign.server.listen(0, "127.0.0.1", resolve));
  const frameUrl = `http://127.0.0.1:${foreign.server.address().port}/marco.html`;
  shell = launchShell({
    display: xvfb.display,
    profile,
    page: `__e2e__/hardening.html?frame=${encodeURIComponent(frameUrl)}`,
    // The worst case for the web view's own texts: a plain C locale and no language list.
    env: { LANG: "C", LC_ALL: "", LC_MESSAGES: "", LANGUAGE: "" },
  });
});
after(async () => {
  await shell?.stop();
  await new Promise((resolve) => foreign?.server.close(resolve));
  await xvfb?.stop();
});

test("lone surrogates travel as U+FFFD and the call is answered", async () => {
  assert.deepEqual(await shell.waitForReport("surrogates", 30000), {
    ok: true,
    value: { cut: "Caf\uFFFD", low: "\uFFFDx", emoji: "😀" },
  });
});

test("a message that cannot be read is answered with a Spanish rejection", async () => {
  assert.deepEqual(await shell.waitForReport("unreadable", 30000), {
    ok: false,
    reason: "El pedido de la pagina no se pudo leer: no es un JSON valido.",
  });
  assert.deepEqual(await shell.waitForReport("notText", 30000), {
    ok: false,
    reason: "El pedido de la pagina no se pudo leer: no es un texto.",
  });
  const cyclic = await shell.waitForReport("cyclic", 30000);
  assert.equal(cyclic.ok, false);
  assert.match(cyclic.reason, /^No se pudo enviar el pedido al shell/);
});

test("the asset scheme serves its own host and origin only; a missing page is Spanish with a way back", async () => {
  const otherHost = await shell.waitForReport("otherHost", 30000);
  assert.notEqual(otherHost.status, 200, JSON.stringify(otherHost));
  const own = await shell.waitForReport("ownAsset", 30000);
  assert.equal(own.status, 200);
  assert.equal(own.allowOrigin, "kestrova-app://localhost");
  assert.doesNotMatch(String(own.cache), /no-store/);
  const missing = await shell.waitForReport("missing", 30000);
  assert.equal(missing.status, 404);
  assert.match(missing.text, /<html lang="es">/);
  assert.match(missing.text, /<a href="kestrova-app:\/\/localhost\/panel\.html">Volver al panel<\/a>/);
  assert.doesNotMatch(missing.text, /Not Found/);
});

test("the web view's own validation texts are Spanish, even under the C locale", async () => {
  const validation = await shell.waitForReport("validation", 30000);
  assert.ok(validation.required && validation.email, JSON.stringify(validation));
  assert.doesNotMatch(validation.required, /Fill out|Please|field/i);
  assert.doesNotMatch(validation.email, /Enter|Please|email address/i);
  assert.match(validation.required, /campo/i);
});

// The engine's capture request names the window's page, not the frame asking: a frame of
// another origin must never load inside the program's pages.
test("a frame of another origin is refused inside our page and runs nothing", async () => {
  await shell.waitForReport("frameAdded", 30000);
  const shown = await shell.waitForReport("frameShown", 30000);
  assert.deepEqual(shown, { shown: "about:blank" });
  const frame = await Promise.race([
    foreign.result,
    new Promise((resolve) => setTimeout(() => resolve("never ran"), 1000)),
  ]);
  assert.equal(frame, "never ran", `the foreign frame ran: ${JSON.stringify(frame)}`);
  assert.equal(existsSync(target), false, "the foreign frame wrote a file through the shell");
});

test("uncaught errors and unhandled rejections reach the program's log without secrets", async () => {
  await shell.waitForReport("errorsThrown", 30000);
  await shell.waitForLine((l) => l.includes("Error no capturado en la pagina: Error: fallo de prueba token=[oculto]"), 10000);
  await shell.waitForLine((l) => l.includes("Promesa rechazada sin atender en la pagina: Error: rechazo de prueba password=[oculto] de [correo]"), 10000);
  const log = shell.logText();
  assert.match(log, /Error no capturado en la pagina: Error: fallo de prueba/);
  assert.match(log, /Promesa rechazada sin atender en la pagina/);
  for (const secret of ["abc123secreto", "hunter2", "ana.perez"]) {
    assert.equal(log.includes(secret), false, `${secret} reached the log`);
    assert.equal(shell.lines.some((line) => line.includes(secret) && !line.startsWith("E2E-")), false, `${secret} reached the output`);
  }
});

test("a hundred thousand levels of nesting give a rejection, never a crash", async () => {
  const deep = await shell.waitForReport("deep", 30000);
  assert.equal(deep.ok, false);
  assert.match(deep.reason, /demasiados niveles anidados/);
  const deepInvoke = await shell.waitForReport("deepInvoke", 30000);
  assert.equal(deepInvoke.ok, false);
  assert.match(deepInvoke.reason, /pedido/);
  assert.deepEqual(await shell.waitForReport("afterDeep", 30000), { ok: true, value: { still: true } });
  assert.equal(shell.child.exitCode, null, "the program is still running");
});
