// Injected by the start benchmark into the program's pages after the bridge: reports the moment
// the desktop-offline panel, opened as the start page, is usable (its session is ready and the
// loading layer is going away), and where the time went, as epoch milliseconds: the page's
// request, its parsed document, its first contentful paint (the loading layer over the page's
// markup), the start of its controller module (every static module loaded and run by then), the
// database open and the shell shown.
(() => {
  if (location.pathname !== "/panel.html") return;
  const invoke = window.__KESTROVA__ && window.__KESTROVA__.core.invoke;
  if (typeof invoke !== "function") return;
  const report = (name, data) => invoke("e2e_report", { name, data });
  function usable() {
    const overlay = document.getElementById("app-loading-overlay");
    return (
      document.documentElement.getAttribute("data-kestrova-session-ready") === "true" &&
      !!overlay &&
      (overlay.classList.contains("is-hidden") || overlay.classList.contains("hidden"))
    );
  }
  function steps() {
    const epoch = (ms) => (ms > 0 ? performance.timeOrigin + ms : null);
    const navigation = performance.getEntriesByType("navigation")[0];
    const mark = (name) => epoch(performance.getEntriesByName(name, "mark")[0]?.startTime ?? 0);
    const paint = performance.getEntriesByType("paint").find((entry) => entry.name === "first-contentful-paint");
    return {
      pageRequested: performance.timeOrigin,
      documentParsed: epoch(navigation?.domInteractive ?? 0),
      firstPaint: epoch(paint?.startTime ?? 0),
      moduleStart: mark("kestrova:desktop_module_start"),
      databaseReady: mark("kestrova:indexeddb_ready"),
      shellVisible: mark("kestrova:shell_visible"),
    };
  }
  // Mutations are seen at the end of the task that made them, without a polling timer competing
  // with the start itself.
  let done = false;
  const observer = new MutationObserver(() => {
    if (done || !usable()) return;
    done = true;
    observer.disconnect();
    const at = performance.timeOrigin + performance.now();
    report("panel", { epochMs: at, path: location.pathname, steps: steps() });
  });
  observer.observe(document, {
    subtree: true,
    attributes: true,
    attributeFilter: ["class", "data-kestrova-session-ready"],
  });
})();
