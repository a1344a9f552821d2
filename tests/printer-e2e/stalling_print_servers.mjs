// Print servers of the tests' own that misbehave as a hung or guarded cupsd does: one that never
// says a word, one that trickles its answers a byte a second, one that asks for a password. Each
// listens on 127.0.0.1 only; its loops end with a bounded count of bytes and with close().

import net from "node:net";

const TRICKLE_INTERVAL_MS = 1000;
// Ten minutes at a byte a second: far beyond any deadline of the program, and still an end.
const TRICKLE_MAX_BYTES = 600;

async function listen(onConnection) {
  const sockets = new Set();
  let connections = 0;
  const server = net.createServer((socket) => {
    sockets.add(socket);
    connections += 1;
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
    onConnection(socket);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    address: `127.0.0.1:${server.address().port}`,
    // Connections open now, and all ever accepted.
    get open() {
      return sockets.size;
    },
    get accepted() {
      return connections;
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Calls `onRequest(socket, body)` for each whole HTTP request, in order: a Content-Length body
// (an IPP request) or a chunked one (a document after its IPP request), whose body is left raw.
function readRequests(socket, onRequest) {
  let buffered = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (;;) {
      const end = buffered.indexOf("\r\n\r\n");
      if (end < 0) return;
      const head = buffered.subarray(0, end).toString("latin1");
      let bodyEnd;
      if (/\r\ntransfer-encoding:\s*chunked/i.test(head)) {
        const last = buffered.indexOf("\r\n0\r\n\r\n", end + 4);
        if (last < 0) return;
        bodyEnd = last + 7;
      } else {
        bodyEnd = end + 4 + Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? 0);
        if (buffered.length < bodyEnd) return;
      }
      const body = buffered.subarray(end + 4, bodyEnd);
      buffered = buffered.subarray(bodyEnd);
      onRequest(socket, body);
    }
  });
}

// A successful IPP answer for the request `ipp`: the required attributes and a job-id, so that
// it also reads as a job created.
function ippOkAnswer(ipp) {
  const text = (tag, name, value) => {
    const n = Buffer.from(name);
    const v = Buffer.from(value);
    const out = Buffer.alloc(5 + n.length + v.length);
    out[0] = tag;
    out.writeUInt16BE(n.length, 1);
    n.copy(out, 3);
    out.writeUInt16BE(v.length, 3 + n.length);
    v.copy(out, 5 + n.length);
    return out;
  };
  const header = Buffer.from([0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x01]);
  if (ipp.length >= 8) ipp.copy(header, 4, 4, 8);
  const body = Buffer.concat([
    header,
    text(0x47, "attributes-charset", "utf-8"),
    text(0x48, "attributes-natural-language", "en"),
    Buffer.from([0x02, 0x21, 0x00, 0x06]),
    Buffer.from("job-id"),
    Buffer.from([0x00, 0x04, 0x00, 0x00, 0x00, 0x01]),
    Buffer.from([0x03]),
  ]);
  return Buffer.concat([
    Buffer.from(`HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: ${body.length}\r\n\r\n`),
    body,
  ]);
}

function trickle(socket) {
  const answer = Buffer.from("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nX-Lento: " + "a".repeat(TRICKLE_MAX_BYTES));
  let sent = 0;
  const timer = setInterval(() => {
    if (sent >= TRICKLE_MAX_BYTES || socket.destroyed) {
      clearInterval(timer);
      return;
    }
    socket.write(answer.subarray(sent, sent + 1));
    sent += 1;
  }, TRICKLE_INTERVAL_MS);
  socket.on("close", () => clearInterval(timer));
}

// Takes connections and then never says a word, as a hung cupsd does.
export function startSilentServer() {
  return listen(() => {});
}

// Answers every request one byte a second, never finishing. With `firstAtOnce`, the first
// request of each connection (a small question, a job's creation) is answered whole at once, and
// the next one is read whole (a document) before its answer trickles.
export function startTricklingServer({ firstAtOnce = false } = {}) {
  return listen((socket) => {
    let requests = 0;
    readRequests(socket, (_, ipp) => {
      requests += 1;
      if (firstAtOnce && requests === 1) {
        socket.write(ippOkAnswer(ipp));
      } else if (!firstAtOnce || requests === 2) {
        trickle(socket);
      }
    });
  });
}

// Asks for a user name and password for every request, as a cupsd whose policy wants them.
export function startPasswordServer() {
  return listen((socket) => {
    readRequests(socket, () => {
      socket.write('HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="CUPS"\r\nContent-Length: 0\r\n\r\n');
    });
  });
}
