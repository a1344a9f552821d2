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
    stop() {
      child.stdin.end();
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
    },
  };
}
