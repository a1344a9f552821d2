// Injected by the long day benchmark into the program's start page after a real restart: says
// where the panel's CAJA button and the screen under the section buttons are once the panel is
// usable, then, when the person's click reaches the button, when it arrived and when the cash
// screen's rows of open sales are in the page, as epoch milliseconds. The benchmark times the
// pixels from the X server; this only tells it what the page saw.
(() => {
  if (location.pathname !== "/panel.html") return;
  const invoke = window.__KESTROVA__ && window.__KESTROVA__.core.invoke;
  if (typeof invoke !== "function") return;
  const report = (name, data) => invoke("e2e_report", { name, data });
  const epoch = () => performance.timeOrigin + performance.now();
  const box = (element) => {
    const rect = element.getBoundingClientRect();
    return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  };
  function usable() {
    const overlay = document.getElementById("app-loading-overlay");
    return (
      document.documentElement.getAttribute("data-kestrova-session-ready") === "true" &&
      !!overlay &&
      (overlay.classList.contains("is-hidden") || overlay.classList.contains("hidden"))
    );
  }
  let reported = false;
  let pressedAt = null;
  // The rows of open sales are in once the screen counts its sales and its table holds rows (the
  // table shows a line of its own while it loads).
  const watchRows = () => {
    const body = document.getElementById("cash-sales-table-body");
    const count = document.getElementById("cash-sales-count");
    const rows = new MutationObserver(() => {
      const sales = Number.parseInt(count.textContent.replace(/\D/g, ""), 10);
      if (pressedAt === null || !(sales > 0) || body.querySelectorAll("tr").length < 2) return;
      rows.disconnect();
      report("cash-rows", { pressedAt, rowsAt: epoch(), rows: body.children.length, sales });
    });
    rows.observe(body, { childList: true });
    rows.observe(count, { childList: true, characterData: true, subtree: true });
  };
  const observer = new MutationObserver(() => {
    if (reported || !usable()) return;
    reported = true;
    observer.disconnect();
    const button = document.getElementById("mode-cash");
    button.addEventListener("pointerdown", (event) => (pressedAt ??= performance.timeOrigin + event.timeStamp), { capture: true, once: true });
    watchRows();
    const nav = document.querySelector(".top-actions").getBoundingClientRect();
    report("panel", { button: box(button), below: nav.bottom, view: { width: innerWidth, height: innerHeight } });
  });
  observer.observe(document, { subtree: true, attributes: true, attributeFilter: ["class", "data-kestrova-session-ready"] });
})();
