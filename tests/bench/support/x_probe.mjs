// The benchmarks' eye and hand on the X server (build/kestrova-x-probe): keys sent through XTest
// as a keyboard or a code reader sends them, and the moment the screen's pixels change, read back
// from the server. Times are epoch milliseconds, comparable with Date.now() and a page's
// performance.timeOrigin + performance.now().

import { spawn } from "node:child_process";
import path from "node:path";
import { buildDir } from "../../e2e/support/shell_harness.mjs";

export function startXProbe(display) {
  const child = spawn(path.join(buildDir, "kestrova-x-probe"), [], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  let buffered = "";
  child.stdout.on("data", (chunk) => {
    buffered += chunk.toString();
    let index;
    while ((index = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, index);
      buffered = buffered.slice(index + 1);
      waiting.shift()?.(line.split(" "));
    }
  });
  // One command at a time: each answer is the next line.
  let queue = Promise.resolve();
  const ask = (line) => {
    const answer = queue.then(
      () =>
        new Promise((resolve) => {
          waiting.push(resolve);
          child.stdin.write(`${line}\n`);
        }),
    );
    queue = answer.catch(() => {});
    return answer;
  };
  const box = ({ x, y, width, height }) => [x, y, width, height].map((value) => Math.round(value)).join(" ");
  return {
    // Types `text` key by key, `gapMs` apart ("Return" as a word is the Enter key), and watches
    // each rectangle until it changes: { sentAt, changedAt: [epoch ms or null per rectangle] }.
    async keysToChange(rects, text, { gapMs = 3, timeoutMs = 3000 } = {}) {
      const [word, sent, ...changed] = await ask(`keywatch ${rects.length} ${rects.map(box).join(" ")} ${Math.round(gapMs * 1000)} ${timeoutMs} ${text}`);
      if (word !== "changed" && word !== "unchanged") throw new Error(`x probe: ${[word, sent, ...changed].join(" ")}`);
      return { sentAt: Number(sent), changedAt: changed.map((at) => (Number(at) > 0 ? Number(at) : null)) };
    },
    async keys(text, { gapMs = 3 } = {}) {
      const [, sent] = await ask(`keys ${Math.round(gapMs * 1000)} ${text}`);
      return Number(sent);
    },
    // Until the rectangle shows something new and then holds still for stableMs:
    // { firstChangeAt, lastChangeAt, changes } or null.
    async settled(rect, { stableMs = 1000, timeoutMs = 60000 } = {}) {
      const [word, first, last, changes] = await ask(`settle ${box(rect)} ${stableMs} ${timeoutMs}`);
      return word === "settled" ? { firstChangeAt: Number(first), lastChangeAt: Number(last), changes: Number(changes) } : null;
    },
    // What the keys make the programs draw inside a rectangle: waits for the screen to be still
    // for quietMs, types, and gathers the X server's damage until it is still again:
    // { rectangles, box } with the box around everything drawn there (null when nothing was).
    async keyDamage(rect, text, { gapMs = 0, quietMs = 300, timeoutMs = 5000 } = {}) {
      const [word, rectangles, x, y, width, height] = await ask(`keydamage ${Math.round(gapMs * 1000)} ${quietMs} ${timeoutMs} ${box(rect)} ${text}`);
      if (word !== "damage") throw new Error(`x probe: ${[word, rectangles, x, y, width, height].join(" ")}`);
      const drawn = { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
      return { rectangles: Number(rectangles), box: drawn.width > 0 ? drawn : null };
    },
    stop() {
      child.stdin.end();
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
    },
  };
}
