// A small HTTPS update server for the updater's tests, bound to 127.0.0.1 only.
//
//   node update_server.mjs ROUTES_JSON KEY_PEM CERT_PEM PORT_FILE REQUEST_LOG
//
// The routes file is read again on every request, so a test changes the answers by rewriting
// it. Each route (keyed by path) may hold:
//   status        HTTP status (200)
//   headers       extra headers
//   body          text body, or bodyFile: a file whose bytes are the body
//   piece         write the body in pieces of this many bytes, each its own write (whole body)
//   pauseMs       pause between pieces (5)
//   length        "auto" (Content-Length of the body, the default), "none" (chunked, no
//                 Content-Length) or a number announced as Content-Length while the whole body
//                 is sent chunked
//   hangUpAfter   send this many body bytes of an announced whole body, then cut the connection
//   endless       after the body, repeat this text without end (chunked) until the client goes;
//                 it stops at 256 MiB only so that a client that keeps everything still ends
// Every request's path is appended to the request log, one per line. The same routes are also
// answered over plain http on a second port (for redirects that would downgrade); the port
// file holds "HTTPS_PORT HTTP_PORT".

import fs from "node:fs";
import http from "node:http";
import https from "node:https";

const [routesFile, keyFile, certFile, portFile, requestLog] = process.argv.slice(2);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function routeFor(path) {
  const routes = JSON.parse(fs.readFileSync(routesFile, "utf8"));
  return routes[path];
}

async function answer(req, res) {
  const path = new URL(req.url, "https://127.0.0.1").pathname;
  fs.appendFileSync(requestLog, `${path}\n`);
  const route = routeFor(path);
  if (!route) {
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("not found");
    return;
  }
  const body = route.bodyFile ? fs.readFileSync(route.bodyFile) : Buffer.from(route.body ?? "");
  const headers = { ...(route.headers ?? {}) };
  const length = route.length ?? "auto";
  if (length === "auto") {
    headers["Content-Length"] = String(body.length);
  } else if (length !== "none") {
    // A wrong announcement: the body itself travels chunked, so all of it arrives.
    headers["Content-Length"] = String(length);
    headers["Transfer-Encoding"] = "chunked";
  }
  res.writeHead(route.status ?? 200, headers);
  if (route.hangUpAfter !== undefined) {
    res.flushHeaders();
    res.write(body.subarray(0, route.hangUpAfter));
    await sleep(20);
    req.socket.destroy();
    return;
  }
  if (route.endless !== undefined) {
    res.flushHeaders();
    res.write(body);
    const repeated = Buffer.from(route.endless.repeat(Math.ceil(65536 / route.endless.length)));
    let gone = false;
    let wake = () => {};
    res.on("close", () => {
      gone = true;
      wake();
    });
    res.on("drain", () => wake());
    for (let sent = 0; !gone && sent < 256 * 1024 * 1024; sent += repeated.length) {
      if (!res.write(repeated) && !gone) {
        await new Promise((resolve) => (wake = resolve));
      }
    }
    res.end();
    return;
  }
  if (!route.piece) {
    res.end(body);
    return;
  }
  res.flushHeaders();
  for (let at = 0; at < body.length; at += route.piece) {
    await sleep(route.pauseMs ?? 5);
    res.write(body.subarray(at, at + route.piece));
  }
  res.end();
}

const server = https.createServer(
  { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) },
  (req, res) => {
    answer(req, res).catch((error) => {
      res.destroy(error);
    });
  },
);
const plain = http.createServer((req, res) => {
  answer(req, res).catch((error) => {
    res.destroy(error);
  });
});
const listening = (s) => new Promise((resolve) => s.listen(0, "127.0.0.1", resolve));
Promise.all([listening(server), listening(plain)]).then(() => {
  fs.writeFileSync(`${portFile}.tmp`, `${server.address().port} ${plain.address().port}`);
  fs.renameSync(`${portFile}.tmp`, portFile);
});
process.on("SIGTERM", () => {
  plain.close();
  server.close(() => process.exit(0));
});
