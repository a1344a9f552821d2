// The screens benchmark's page: a desktop-offline business of type "kioscoalmacen" with the
// shared seed's products, the real panel in a frame, and the counter's actions timed there:
// scans into the cart (one while the catalogue still loads), name suggestions per keystroke,
// entering the stock screen, a search keystroke, the "all" view and, in the shell, its PDF.

import { generateProducts } from "../support/seed.mjs";
import { report, screenRect, xProbe, xProbeAvailable } from "../support/bench_page.mjs";

const params = new URLSearchParams(globalThis.location.search);
const count = Number(params.get("count") || 50000);
const frame = document.getElementById("app");
const now = () => globalThis.performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A fast hand at the counter: a code read every quarter second, ten keys a second.
const SCAN_PACE_MS = 250;
const KEY_PACE_MS = 100;
const nextFrame = () => new Promise((resolve) => frame.contentWindow.requestAnimationFrame(() => resolve()));

// Until the page's thread has been free for a while (three timer turns in a row answered
// promptly): the work a screen leaves for after its first frame is done before the next figure.
async function settle(limitMs = 30000) {
  const deadline = now() + limitMs;
  let prompt = 0;
  while (prompt < 3 && now() < deadline) {
    const started = now();
    await sleep(0);
    prompt = now() - started < 20 ? prompt + 1 : 0;
  }
}

async function waitFor(check, what, timeoutMs = 120000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      if (check()) return;
    } catch {
      // The frame is between pages.
    }
    await sleep(5);
  }
  throw new Error(`No se cumplio: ${what}`);
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { n: sorted.length, median: sorted[Math.floor(sorted.length / 2)] ?? null, max: sorted.at(-1) ?? null };
};

// The longest stretch the page's event loop was busy while `work` ran: a timer asks every 4 ms.
async function longestBusyStretch(work) {
  const win = frame.contentWindow;
  let last = now();
  let longest = 0;
  let running = true;
  const tick = () => {
    const at = now();
    longest = Math.max(longest, at - last);
    last = at;
    if (running) win.setTimeout(tick, 4);
  };
  win.setTimeout(tick, 4);
  const result = await work();
  running = false;
  await sleep(20);
  return { result, longest };
}

async function setUpBusiness() {
  const setup = await import("/js/accounts/desktop_offline_setup.js");
  const auth = await import("/js/accounts/local_auth_provider.js");
  const db = await import("/js/core/storage/db.js");
  const productStore = await import("/js/products/product_store.js");
  const store = await import("/js/core/session/local_identity_store.js");
  const mode = await import("/js/core/session/runtime_mode.js");
  mode.setRuntimeMode(mode.RUNTIME_MODE_DESKTOP_OFFLINE);
  let business = await store.getActiveOfflineBusiness();
  if (!business?.businessId) {
    await setup.runDesktopOfflineBusinessSetup({
      businessName: "Almacen de prueba",
      ownerEmail: "dueno@example.com",
      ownerDisplayName: "Duena",
      password: "clave123",
      passwordConfirmation: "clave123",
      businessTypeId: "kioscoalmacen",
    });
    business = await store.getActiveOfflineBusiness();
  }
  const signedIn = await auth.signInWithLocalCredentials({ identifier: "dueno@example.com", password: "clave123" });
  if (!signedIn?.ok) {
    throw new Error(`No se pudo iniciar la sesion local: ${signedIn?.error}`);
  }
  const started = now();
  const products = generateProducts({ tenantId: business.businessId, count });
  await productStore.upsertDesktopOfflineProducts(products);
  return { products, seedMs: now() - started };
}

async function openPanel() {
  frame.src = "/panel.html";
  await waitFor(() => frame.contentDocument?.documentElement?.dataset?.kestrovaSessionReady === "true", "session ready").catch((error) => {
    throw new Error(`${error.message} (${frame.contentWindow?.location?.pathname})`);
  });
  await waitFor(() => frame.contentDocument.getElementById("app-loading-overlay").classList.contains("hidden"), "overlay hidden");
  const doc = frame.contentDocument;
  // Page dialogs answer yes: the benchmark measures the screens, not the person.
  frame.contentWindow.confirm = () => true;
  frame.contentWindow.prompt = () => "250";
  return doc;
}

function saleRowsCount(doc) {
  return doc.querySelectorAll("#sale-table-body tr[data-sale-row-id]").length;
}

// From the last key (Enter) of a reader's code typed into the sale input to the line drawn: the
// cart's change is seen as it happens, then the frame that paints it.
async function scanToCart(doc, code) {
  const win = frame.contentWindow;
  const input = doc.getElementById("sale-scan-input");
  const body = doc.getElementById("sale-table-body");
  input.focus();
  input.value = code;
  let changed;
  const seen = new Promise((resolve) => (changed = resolve));
  const observer = new win.MutationObserver(() => changed());
  observer.observe(body, { childList: true, subtree: true, characterData: true });
  observer.observe(doc.getElementById("scan-feedback"), { childList: true, subtree: true, characterData: true });
  const started = now();
  input.dispatchEvent(new win.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  await Promise.race([seen, sleep(30000)]);
  observer.disconnect();
  scanChanged.push(now() - started);
  await nextFrame();
  return now() - started;
}

// When the cart's table changed, before the frame that paints it.
const scanChanged = [];

// A code reader types its digits a few milliseconds apart and ends with Enter.
const READER_GAP_MS = 3;
const epochNow = () => globalThis.performance.timeOrigin + now();

// The page's own marks of the last real key's way, as epoch ms: the key reaching the page, the
// watched element changing, and the next frame's callback (style, layout and paint come after
// it). Set before the keys are sent; read once the screen changed.
function markKeyWay(doc, key, watched) {
  const win = doc.defaultView;
  const marks = { keyAt: null, changedAt: null, frameAt: null };
  const onKey = (event) => {
    if (event.key === key && marks.keyAt === null) marks.keyAt = epochNow();
  };
  doc.addEventListener("keydown", onKey, true);
  const observer = new win.MutationObserver(() => {
    if (marks.changedAt !== null) return;
    marks.changedAt = epochNow();
    win.requestAnimationFrame(() => (marks.frameAt = epochNow()));
  });
  for (const element of watched) observer.observe(element, { childList: true, subtree: true, characterData: true });
  return {
    marks,
    stop() {
      doc.removeEventListener("keydown", onKey, true);
      observer.disconnect();
    },
  };
}

// Real keys from the X server, timed to the first changed pixels on screen (shell only): each
// scan's digits a reader's gap apart and its Enter to the cart and the total painted; beside
// each, in the same run, one key's echo painted in the same input (the engine's own floor for a
// key to the screen). Scans come a beat apart, as at the counter; the cart is emptied every few
// lines so the new line is always on screen. Every scan must reach the cart.
async function realKeyScans(doc, codes) {
  const input = doc.getElementById("sale-scan-input");
  const total = doc.getElementById("sale-total");
  const card = doc.querySelector(".sale-cart-card");
  const body = doc.getElementById("sale-table-body");
  const scans = [];
  const echoes = [];
  const ways = [];
  const lost = [];
  for (const [index, code] of codes.entries()) {
    if (index % 8 === 0) {
      doc.getElementById("clear-sale-btn").click();
      await nextFrame();
    }
    input.focus();
    await sleep(SCAN_PACE_MS);
    await settle();
    const echo = await xProbe("keysToChange", [screenRect(input)], "5", { gapMs: 0 });
    if (echo.changedAt[0]) echoes.push(echo.changedAt[0] - echo.sentAt);
    // Taken back by a key too: the screen hears the reader's keys, not only the field's text.
    await xProbe("keys", "BackSpace");
    await waitFor(() => input.value === "", "the echo's key taken back", 5000);
    await sleep(SCAN_PACE_MS);
    await settle();
    const linesBefore = saleRowsCount(doc);
    const way = markKeyWay(doc, "Enter", [body, total]);
    const scan = await xProbe("keysToChange", [screenRect(card), screenRect(total)], `${code} Return`, { gapMs: READER_GAP_MS, timeoutMs: 5000 });
    way.stop();
    await waitFor(() => saleRowsCount(doc) > linesBefore, `scan ${code} in the cart`, 10000).catch(() => {
      lost.push({ index, code, feedback: doc.getElementById("scan-feedback").textContent, field: input.value });
    });
    const painted = scan.changedAt.every(Boolean) ? Math.max(...scan.changedAt) : null;
    if (painted) {
      scans.push(painted - scan.sentAt);
      const { keyAt, changedAt, frameAt } = way.marks;
      if (keyAt && changedAt && frameAt) ways.push({ key: keyAt - scan.sentAt, change: changedAt - keyAt, frame: frameAt - changedAt, paint: painted - frameAt });
    }
  }
  doc.getElementById("clear-sale-btn").click();
  return { scans: stats(scans), echoes: stats(echoes), lost: lost.length, lostScans: lost, way: medianWay(ways) };
}

// The median of each step of a key's way to the screen.
function medianWay(ways) {
  if (ways.length === 0) return null;
  return Object.fromEntries(Object.keys(ways[0]).map((step) => [step, stats(ways.map((way) => way[step])).median]));
}

// Real keys into the stock search (shell only): each key at a typist's pace, timed to the list
// painted, and the same key's echo painted in the same input; the queries typed `rounds` times.
// When the driver offers it (?floor=1), after each query the same query is typed into the bare
// engine's plain page, so the program and its reference share the machine's load.
async function realKeySearch(doc, queries) {
  const search = doc.getElementById("stock-search-input");
  const list = doc.querySelector(".stock-table-wrap");
  const body = doc.getElementById("stock-table-body");
  const lists = [];
  const echoes = [];
  const ways = [];
  const floor = [];
  const rounds = Math.max(1, Number(params.get("rounds")) || 1);
  for (const query of Array.from({ length: rounds }, () => queries).flat()) {
    search.focus();
    if (search.value) await xProbe("keys", Array.from(search.value, () => "BackSpace").join(" "), { gapMs: 20 });
    await waitFor(() => search.value === "", "the search emptied", 5000);
    await nextFrame();
    await settle();
    for (const char of query) {
      await sleep(KEY_PACE_MS);
      await settle();
      const way = markKeyWay(doc, char, [body]);
      const key = await xProbe("keysToChange", [screenRect(search), screenRect(list)], char, { gapMs: 0, timeoutMs: 5000 });
      way.stop();
      const [echoAt, listAt] = key.changedAt;
      if (echoAt) echoes.push(echoAt - key.sentAt);
      // A key that leaves the list as it was (the same rows) changes no pixel of it.
      if (listAt) {
        lists.push(listAt - key.sentAt);
        const { keyAt, changedAt, frameAt } = way.marks;
        if (keyAt && changedAt && frameAt) ways.push({ key: keyAt - key.sentAt, change: changedAt - keyAt, frame: frameAt - changedAt, paint: listAt - frameAt });
      }
    }
    if (params.get("floor") === "1") {
      floor.push(...(await xProbe("bareSearch", query)));
    }
  }
  search.value = "";
  search.dispatchEvent(new doc.defaultView.Event("input", { bubbles: true }));
  return { lists: stats(lists), echoes: stats(echoes), way: medianWay(ways), floor: floor.length > 0 ? stats(floor) : null, rounds };
}

async function main() {
  const { products, seedMs } = await setUpBusiness();
  const doc = await openPanel();
  const { panelState } = await frame.contentWindow.eval('import("/js/panel/panel_state.js")');
  const unitProducts = products.filter((p) => p.tipoVenta === "unidad" && p.stock >= 5);
  const win = frame.contentWindow;

  // A scan right after the panel opens: entering the sale screen starts the catalogue load.
  doc.getElementById("mode-sell").click();
  await waitFor(() => !doc.getElementById("sell-panel").classList.contains("hidden"), "sell");
  const listLoadingAtScan = panelState.allStockProducts === null;
  const scanDuringLoadMs = await scanToCart(doc, unitProducts[0].codigo);
  const listStillLoadingWhenDrawn = panelState.allStockProducts === null;
  await waitFor(() => Array.isArray(panelState.allStockProducts), "catalogue loaded", 120000);
  // The real keys alone (ONLY=keys): a quicker run for a change to what the screens paint.
  if (params.get("only") === "keys" && xProbeAvailable()) {
    const STRIP = {
      shadow: "*, *::before, *::after { box-shadow: none !important; text-shadow: none !important; }",
      boxes: ".container, .card { box-shadow: none !important; }",
      container: ".container { box-shadow: none !important; }",
      fixed: ".top-banner, .top-actions, th, .stock-summary-panel, .global-sync-status-bar, .floating-stock-save-btn, .floating-sync-control, .sale-total-card, .sell-side { position: static !important; }",
      blur: "*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; filter: none !important; }",
      anim: "*, *::before, *::after { animation: none !important; transition: none !important; }",
      bg: "html, body { background: #f8fafc !important; }",
      radius: "*, *::before, *::after { border-radius: 0 !important; }",
      opacity: "*, *::before, *::after { opacity: 1 !important; }",
      gradient: "*, *::before, *::after { background-image: none !important; }",
    };
    const style = doc.createElement("style");
    style.textContent = (params.get("strip") || "").split(",").filter(Boolean).map((k) => STRIP[k]).join("\n");
    doc.head.append(style);
    const realScans = await realKeyScans(doc, unitProducts.slice(121, 161).map((p) => p.codigo));
    doc.getElementById("mode-stock").click();
    await waitFor(() => doc.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length > 0, "stock list", 120000);
    await settle();
    const realSearch = await realKeySearch(doc, ["gas", "gaseosa", "779", "alfajor", "x"]);
    await report("figures", { count, readerGapMs: READER_GAP_MS, keyPaceMs: KEY_PACE_MS, realScans, realSearch, only: "keys" });
    await report("done", {});
    return;
  }

  // At the counter a reader's codes come a beat apart: each scan starts with the page idle, as
  // after the last line was painted. Then the same number of scans back to back, each fired in the
  // frame that paints the line before it, so it also waits for that paint.
  const scans = [];
  for (let index = 1; index <= 40; index += 1) {
    await sleep(SCAN_PACE_MS);
    scans.push(await scanToCart(doc, unitProducts[index].codigo));
  }
  const scanChangedPaced = scanChanged.splice(0);
  doc.getElementById("clear-sale-btn").click();
  const scansBackToBack = [];
  for (let index = 81; index <= 120; index += 1) {
    scansBackToBack.push(await scanToCart(doc, unitProducts[index].codigo));
  }
  const scanChangedBackToBack = scanChanged.splice(0);
  doc.getElementById("clear-sale-btn").click();
  const realScans = xProbeAvailable() ? await realKeyScans(doc, unitProducts.slice(121, 161).map((p) => p.codigo)) : null;
  // The code lookup alone, for comparison with the whole scan.
  const productService = await frame.contentWindow.eval('import("/js/products/products.js")');
  const lookups = [];
  for (let index = 41; index <= 80; index += 1) {
    const started = now();
    await productService.findProductByBarcodeForCurrentKiosco(unitProducts[index].codigo);
    lookups.push(now() - started);
  }

  // Name suggestions, one keystroke at a time.
  doc.getElementById("sale-mode-switch").click();
  const input = doc.getElementById("sale-scan-input");
  const keystrokes = [];
  for (const query of ["yerba", "gaseosa cola", "alfajor", "cafe molido", "queso", "xyz"]) {
    input.value = "";
    for (const char of query) {
      input.value += char;
      const started = now();
      input.dispatchEvent(new win.Event("input", { bubbles: true }));
      keystrokes.push(now() - started);
    }
  }
  doc.getElementById("sale-mode-switch").click();

  // Entering the stock screen reloads the catalogue. The time line is written by the first
  // drawing after the reload: it is seen as it changes (a timer polling for it could run only
  // after the work the screen leaves for after its frame), then the frame that paints it. Beside
  // each entry, the engine's own minimum for the same rows: one getAll of the business's products
  // by its index, in a transaction of its own. The two go in turn, each first every other round,
  // so neither is always the warm one.
  const updated = doc.getElementById("stock-summary-updated-at");
  const enterStock = async () => {
    doc.getElementById("mode-sell").click();
    await waitFor(() => !doc.getElementById("sell-panel").classList.contains("hidden"), "sell");
    await settle();
    let drawn;
    const stockDrawn = new Promise((resolve) => (drawn = resolve));
    const updatedObserver = new win.MutationObserver(() => drawn());
    updatedObserver.observe(updated, { childList: true, subtree: true, characterData: true });
    const started = now();
    doc.getElementById("mode-stock").click();
    await Promise.race([stockDrawn, sleep(120000)]);
    updatedObserver.disconnect();
    await nextFrame();
    const ms = now() - started;
    // What the screen does after its first frame (the search tokens folded) is over before the
    // next figure.
    await settle();
    return ms;
  };
  const db = await frame.contentWindow.eval('import("/js/core/storage/db.js")');
  const { businessId } = await (await frame.contentWindow.eval('import("/js/core/session/local_identity_store.js")')).getActiveOfflineBusiness();
  const engineRead = async () => {
    const connection = await db.openDatabase();
    const started = now();
    const rows = await db.requestToPromise(connection.transaction("products", "readonly").objectStore("products").index("byKiosco").getAll(businessId));
    const ms = now() - started;
    if (rows.length < count) throw new Error(`the engine read ${rows.length} of ${count} products`);
    await settle();
    return ms;
  };
  const entries = [];
  const engineReads = [];
  for (let round = 0; round < 5; round += 1) {
    if (round % 2 === 1) entries.push(await enterStock());
    engineReads.push(await engineRead());
    if (round % 2 === 0) entries.push(await enterStock());
  }

  const search = doc.getElementById("stock-search-input");
  // Typed at a fast typist's pace, each key to the frame that shows its list; then the same keys
  // back to back, each as the previous one's frame begins.
  const typeQueries = async (paceMs) => {
    const times = [];
    for (const query of ["gas", "gaseosa", "779", "alfajor triple", "x"]) {
      search.value = "";
      for (const char of query) {
        if (paceMs > 0) await sleep(paceMs);
        search.value += char;
        const started = now();
        search.dispatchEvent(new win.Event("input", { bubbles: true }));
        await nextFrame();
        times.push(now() - started);
      }
    }
    return times;
  };
  const searchKeys = await typeQueries(KEY_PACE_MS);
  const searchKeysBackToBack = await typeQueries(0);
  search.value = "";
  search.dispatchEvent(new win.Event("input", { bubbles: true }));
  const realSearch = xProbeAvailable() ? await realKeySearch(doc, ["gas", "gaseosa", "779", "alfajor", "x"]) : null;

  // The "all" view: first paint and the longest stretch the page could not answer input, then
  // the list scrolled down ten times (each step draws the next rows).
  const all = await longestBusyStretch(async () => {
    const started = now();
    doc.getElementById("stock-summary-total").click();
    await waitFor(() => doc.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length > 10, "all rows", 120000);
    await nextFrame();
    return { firstPaint: now() - started, rows: doc.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length };
  });
  const scrolled = await longestBusyStretch(async () => {
    const steps = [];
    for (let step = 0; step < 10; step += 1) {
      const before = doc.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length;
      const started = now();
      win.scrollTo(0, doc.documentElement.scrollHeight);
      await waitFor(() => doc.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length > before, "more rows", 30000).catch(() => {});
      await nextFrame();
      steps.push(now() - started);
    }
    return { steps, rows: doc.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length };
  });
  win.scrollTo(0, 0);

  // The stock PDF of every row, through the shell.
  let pdf = null;
  const { isShellRuntime } = await import("/js/core/shell/shell_runtime.js");
  if (isShellRuntime()) {
    // The shell hands its bridge to the top page; the framed panel borrows it.
    frame.contentWindow.__KESTROVA__ = globalThis.__KESTROVA__;
    const button = doc.getElementById("stock-print-pdf-btn");
    doc.getElementById("stock-feedback").textContent = "";
    const started = now();
    button.click();
    await waitFor(() => doc.getElementById("stock-feedback").textContent !== "" && button.textContent === "Imprimir en PDF", "stock PDF", 600000);
    pdf = { ms: now() - started, feedback: doc.getElementById("stock-feedback").textContent, path: doc.getElementById("pdf-result-path")?.textContent ?? "" };
  }

  await report("figures", {
    count,
    seedMs,
    scanDuringLoad: { ms: scanDuringLoadMs, listLoadingAtScan, listStillLoadingWhenDrawn },
    scanPaceMs: SCAN_PACE_MS,
    readerGapMs: READER_GAP_MS,
    keyPaceMs: KEY_PACE_MS,
    scanToCart: stats(scans),
    scanChanged: stats(scanChangedPaced.slice(1)),
    scanToCartBackToBack: stats(scansBackToBack),
    scanChangedBackToBack: stats(scanChangedBackToBack),
    lookup: stats(lookups),
    suggestion: stats(keystrokes),
    enterStock: stats(entries),
    engineRead: stats(engineReads),
    searchKeystroke: stats(searchKeys),
    searchKeystrokeBackToBack: stats(searchKeysBackToBack),
    realScans,
    realSearch,
    allView: {
      firstPaintMs: all.result.firstPaint,
      firstRows: all.result.rows,
      longestBusyMs: all.longest,
      scrollStep: stats(scrolled.result.steps),
      rowsAfterScrolling: scrolled.result.rows,
      scrollLongestBusyMs: scrolled.longest,
    },
    pdf,
  });
  await report("done", {});
}

main().catch((error) => report("failure", { message: String(error?.stack ?? error?.message ?? error) }));
