// Shared by the benchmark pages: they run unchanged in headless Chromium and in the shell's web
// view, so reporting goes through whichever of the two channels the page finds.

import { generateBusyCashDay, generateProducts } from "./seed.mjs";

export async function report(name, data) {
  const { isShellRuntime, invokeShellCommand } = await import("/js/core/shell/shell_runtime.js");
  if (isShellRuntime()) {
    await invokeShellCommand("e2e_report", { name, data });
  } else {
    await globalThis.benchReport(name, data);
  }
}

// The seeded shop's owner, signed in locally, as the benchmark pages sell and withdraw.
export function benchOwnerSession(tenantId) {
  return {
    authMode: "desktop_offline",
    localOnly: true,
    uid: "bench-owner",
    userId: "bench-owner",
    role: "empleador",
    displayName: "Dueña del Kiosco",
    tenantId,
    kioscoId: tenantId,
  };
}

// Seeded rows go in a few large transactions, as a long-used database holds them.
export async function putRowsInBatches(db, store, rows, batch = 5000) {
  for (let start = 0; start < rows.length; start += batch) {
    await db.runLocalWriteTransaction([store], (tx) => {
      const objectStore = tx.objectStore(store);
      for (const row of rows.slice(start, start + batch)) objectStore.put(row);
    });
  }
}

export function figures(durations) {
  const sorted = [...durations].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  return { runs: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], mean: sorted.reduce((sum, value) => sum + value, 0) / sorted.length };
}

export async function timed(times, body) {
  const durations = [];
  let last;
  for (let index = 0; index < times; index += 1) {
    const started = performance.now();
    last = await body(index);
    durations.push(performance.now() - started);
  }
  return { durations, last };
}

// How long `work` took, and the longest stretch the page could not answer a timer meanwhile.
export async function timedWithStalls(work) {
  let last = performance.now();
  let longest = 0;
  const beat = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 10);
  const started = performance.now();
  try {
    const result = await work();
    const ms = performance.now() - started;
    // A step that never yielded shows as one stall up to its end.
    longest = Math.max(longest, performance.now() - last);
    return { ms, longestStallMs: longest, result };
  } finally {
    clearInterval(beat);
  }
}

// A busy day of the cash pages, written in large transactions so seeding stays out of the way.
// The catalogue is only stored when the page draws screens that look products up.
export async function seedBusyCashDay({ tenantId, scale, storeProducts = false, employeeIds }) {
  const db = await import("/js/core/storage/db.js");
  const products = generateProducts({ tenantId, count: 5000 });
  const day = generateBusyCashDay({ tenantId, products, scale, ...(employeeIds ? { employeeIds } : {}) });
  const putAll = async (store, rows) => {
    for (let start = 0; start < rows.length; start += 5000) {
      await db.runLocalWriteTransaction([store], (tx) => {
        const objectStore = tx.objectStore(store);
        for (const row of rows.slice(start, start + 5000)) objectStore.put(row);
      });
    }
  };
  if (storeProducts) await putAll("products", products);
  await putAll("sales", day.sales);
  await putAll("saleItems", day.saleItems);
  await putAll("cashMovements", day.cashMovements);
  await putAll("fiadoPayments", day.fiadoPayments);
  await putAll("cashClosures", day.cashClosures);
  return { products, day };
}

// The page again with the same parameters at its next phase: the figures are taken on a fresh
// load of the page, as after a start, not on the seeding one.
export function loadNextPhase(params, phase) {
  const next = new URLSearchParams(params);
  next.set("phase", phase);
  globalThis.location.replace(`${globalThis.location.pathname}?${next}`);
}

// In the shell, when the runner offers it (runPageInShell's xProbe): real keys through the X
// server and the moments the screen's pixels change (tests/bench/support/x_probe.mjs names the
// actions and their arguments). Null when the page runs without it.
let probeRequests = 0;
export function xProbeAvailable() {
  return new URLSearchParams(globalThis.location.search).has("xprobe");
}
export async function xProbe(action, ...args) {
  const file = new URLSearchParams(globalThis.location.search).get("xprobe");
  if (!file) return null;
  const { invokeShellCommand } = await import("/js/core/shell/shell_runtime.js");
  probeRequests += 1;
  const id = probeRequests;
  await report("x-probe", { id, action, args });
  // The answer is read back from the runner's file; the pause between reads keeps the page
  // nearly idle while the screen is watched.
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 25));
    let answer = null;
    try {
      answer = JSON.parse(await invokeShellCommand("desktop_read_text_file", { path: file }));
    } catch {
      // not written yet
    }
    if (answer?.id === id) {
      if (answer.error) throw new Error(answer.error);
      return answer.ok;
    }
  }
}

// An element's box in screen pixels (the X server's), for xProbe: the window's place on the
// screen, the frames it sits in, and the part of it inside the visible page.
export function screenRect(element) {
  let { left, top, right, bottom } = element.getBoundingClientRect();
  let win = element.ownerDocument.defaultView;
  while (win.frameElement) {
    const frame = win.frameElement.getBoundingClientRect();
    left += frame.left;
    right += frame.left;
    top += frame.top;
    bottom += frame.top;
    win = win.parent;
  }
  left = Math.max(0, left);
  top = Math.max(0, top);
  right = Math.min(win.innerWidth, right);
  bottom = Math.min(win.innerHeight, bottom);
  return { x: win.screenX + left, y: win.screenY + top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}
