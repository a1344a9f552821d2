// Drives the real program's pages inside a test page's frame, as a person would, and tells the
// test what it sees. Every flow page shares these so a fix to waiting or screenshots lands once.
import { invokeShellCommand } from "/js/core/shell/shell_runtime.js";

export const report = (name, data = {}) => invokeShellCommand("e2e_report", { name, data });
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The window's prompts and confirmations of the page in the frame, answered in order (a
// confirmation always yes); what they asked and alerted is kept. `install` goes in a flow's
// onPanel, so every panel page that loads gets it before its first prompt.
export function answerWindowDialogs(frame) {
  const answers = [];
  const asked = [];
  function install() {
    const win = frame.contentWindow;
    win.prompt = (message) => {
      asked.push(String(message));
      return answers.shift() ?? null;
    };
    win.confirm = (message) => {
      asked.push(String(message));
      return true;
    };
    win.alert = (message) => asked.push(String(message));
  }
  return { answers, asked, install };
}

// The options keep each page's own pace: some flows wait longer for slow screens, some forms only
// react to "change", and the screenshot pause differs where a page was tuned against its own views.
// onPanel runs as each panel page loads, before it settles: a page can take over the window's
// dialogs there before the panel's first prompt.
export function createFlow(frame, { waitTimeoutMs = 15000, fillFiresChange = false, shotSettleMs = 1500, lendBridgeOnPanel = false, onPanel } = {}) {
  const doc = () => frame.contentDocument;
  const $ = (selector) => doc()?.querySelector(selector) ?? null;
  const text = (selector) => $(selector)?.textContent ?? "";
  const enabled = (selector) => () => $(selector) && !$(selector).disabled;
  const shown = (selector) => () => $(selector) && !$(selector).classList.contains("hidden");
  const hidden = (selector) => () => $(selector)?.classList.contains("hidden");

  async function waitFor(check, what, timeoutMs = waitTimeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      try {
        if (check()) return;
      } catch {
        // The frame is between pages.
      }
      await sleep(50);
    }
    throw new Error(`No se cumplio: ${what}`);
  }

  function fill(selector, value) {
    const input = $(selector);
    input.value = value;
    input.dispatchEvent(new frame.contentWindow.Event("input", { bubbles: true }));
    if (fillFiresChange) input.dispatchEvent(new frame.contentWindow.Event("change", { bubbles: true }));
  }

  const click = (selector) => $(selector).click();

  async function onPage(page) {
    await waitFor(() => frame.contentWindow.location.pathname.endsWith(page) && doc().readyState === "complete", page);
  }

  async function signInPage() {
    await onPage("/index.html");
    await waitFor(enabled("#login-mode-offline-btn"), "sign-in controls");
    click("#login-mode-offline-btn");
    await waitFor(shown("#login-offline-section"), "offline section");
  }

  // On the sign-in screen's offline section: the employee listed as `name` (with no name, the one
  // employee the list must hold) signs in with the password.
  async function signInListedEmployee({ name = "", password }) {
    const options = () => [...doc().getElementById("offline-employee-select").options];
    const listed = () => (name ? options().find((option) => option.textContent.includes(name)) : options().length === 2 ? options()[1] : null);
    await waitFor(listed, name ? `employee ${name} listed` : "employee list");
    $("#offline-employee-select").value = listed().value;
    fill("#offline-employee-password", password);
    click("#offline-employee-login-btn");
  }

  async function panelReady() {
    await onPage("/panel.html");
    // The shell hands its bridge to the window's top page only; in the program the panel is that
    // page, here it sits in this page's frame and borrows it.
    if (lendBridgeOnPanel) frame.contentWindow.__KESTROVA__ = window.__KESTROVA__;
    onPanel?.();
    await waitFor(() => doc().documentElement.dataset.kestrovaSessionReady === "true", "session ready");
    await waitFor(() => $("#app-loading-overlay").classList.contains("hidden"), "overlay hidden");
  }

  // The panel loaded again, after a page changed what it reads at start. Until the new page
  // replaces it the old one answers every check of panelReady, so the wait starts from the
  // new document; a fixed pause is too short on a loaded machine.
  async function reloadPanel() {
    const before = doc();
    frame.contentWindow.location.reload();
    await waitFor(() => doc() && doc() !== before, "panel reloaded", 30000);
    await panelReady();
  }

  // The set-up page stores no business type: the business is made one that sells by grams and
  // the panel loaded again to read it. Answers the business record.
  async function sellByGrams() {
    const store = await import("/js/core/session/local_identity_store.js");
    const business = { ...(await store.getActiveOfflineBusiness()), businessTypeId: "kioscoalmacen" };
    await store.saveActiveOfflineBusiness(business);
    await reloadPanel();
    return business;
  }

  // The first start's form that creates the desktop-offline business and its owner.
  function setUpOfflineBusiness({ business, owner, email, password }) {
    fill("#offline-setup-business-name", business);
    fill("#offline-setup-owner-name", owner);
    fill("#offline-setup-owner-email", email);
    fill("#offline-setup-password", password);
    fill("#offline-setup-password-confirm", password);
    click("#offline-setup-btn");
  }

  // A product through the panel's product form, in its first category; with grams, sold by
  // weight with that many grams to a stock unit; `internal`, with the code the form makes up.
  // Answers the code it was saved with.
  async function createProduct({ code, name, price, cost, stock, grams, internal }) {
    if (internal) {
      $("#add-auto-barcode-switch").click();
      await waitFor(() => /^\d{10}_sinCodigo$/.test($("#barcode").value), "internal code");
    } else {
      fill("#barcode", code);
    }
    const usedCode = $("#barcode").value;
    fill("#product-name", name);
    const category = $("#product-category");
    category.value = category.options[1].value;
    if (grams) {
      const type = $("#product-sale-type");
      type.value = "gramos";
      type.dispatchEvent(new frame.contentWindow.Event("change", { bubbles: true }));
      fill("#product-grams-per-unit", String(grams));
    }
    fill("#provider-cost", String(cost));
    fill("#product-price", String(price));
    fill("#product-stock", String(stock));
    $("#product-feedback").textContent = "";
    click("#create-product-btn");
    await waitFor(() => text("#product-feedback") === "Producto guardado localmente.", `created ${name}: ${text("#product-feedback")}`);
    return usedCode;
  }

  // A whole code into the sale's scan field at once, as the reader's Enter ends it.
  async function scan(code) {
    const input = $("#sale-scan-input");
    input.value = code;
    $("#scan-feedback").textContent = "";
    input.dispatchEvent(new frame.contentWindow.KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await waitFor(() => text("#scan-feedback").startsWith("Agregado"), `scan ${code}: ${text("#scan-feedback")}`);
  }

  const $$ = (selector) => [...(doc()?.querySelectorAll(selector) ?? [])];

  // A checkout of the scanned codes; `pay` sets the payment in the open dialog. Answers the toast.
  async function charge(codes, pay = async () => {}) {
    for (const code of codes) await scan(code);
    click("#checkout-btn");
    await waitFor(shown("#sale-payment-overlay"), "checkout open");
    await pay();
    $("#add-product-toast").textContent = "";
    click("#sale-payment-confirm-btn");
    await waitFor(() => text("#add-product-toast") !== "" || text("#sale-payment-feedback") !== "", "sale toast", 30000);
    if (text("#add-product-toast") === "") throw new Error(`sale refused: ${text("#sale-payment-feedback")}`);
    const message = text("#add-product-toast");
    await waitFor(hidden("#sale-payment-overlay"), "checkout closed", 30000);
    return message;
  }

  // The cash screen once it has drawn its first snapshot. The box tabs drawn at the panel's start
  // (all boxes, the owner's) are there before it, without the employees' shifts; the sales table
  // is empty until the first snapshot and shows loading rows while it is read.
  const cashDrawn = () =>
    $$("#cash-sales-table-body tr").length > 0 &&
    !$("#cash-sales-table-wrap").classList.contains("is-loading") &&
    !$("#cash-sales-table-body .cash-loading-row");

  async function openCash() {
    click("#mode-cash");
    await waitFor(shown("#cash-panel"), "cash");
    await waitFor(cashDrawn, "cash snapshot", 30000);
  }

  // Lucia's desktop-offline business with the catalogue and the closure of
  // seedCatalogueAndClosure, on the cash screen with its closures list open.
  async function openSeededClosures() {
    await signInPage();
    setUpOfflineBusiness({ business: "Kiosco Lucia", owner: "Lucia Paz", email: "lucia@example.com", password: "clave123" });
    await panelReady();
    // The catalogue and the closure are written once the business exists; the panel is reloaded
    // to read them.
    await seedCatalogueAndClosure();
    await reloadPanel();
    click("#mode-cash");
    await waitFor(shown("#cash-panel"), "cash");
    await waitFor(() => doc().querySelectorAll("#cash-closures-table-body tr.cash-closure-row").length === 1, "closure row");
    click("#cash-closures-toggle-btn");
  }

  // Selects a box and waits for the screen's main button to offer the given action.
  // The tabs answer once the screen's first snapshot is loaded, so the click is repeated.
  async function selectBox(selector, action) {
    let tries = 0;
    await waitFor(() => {
      if (tries++ % 10 === 0) click(selector);
      return $("#close-my-sales-btn").dataset.cashAction === action;
    }, `box ${selector} to ${action}`, 20000);
  }

  async function cashAction(run, expected, what) {
    $("#cash-feedback").textContent = "";
    run();
    await waitFor(() => expected(text("#cash-feedback")), what, 30000);
    return text("#cash-feedback");
  }

  const visibleSections = () =>
    [...doc().querySelectorAll("#app-view > section.panel")].filter((s) => !s.classList.contains("hidden")).map((s) => s.id);

  // Both window sizes: the frame is the window the page sees.
  async function shots(name) {
    for (const [width, height] of [[1280, 820], [1024, 700]]) {
      frame.style.width = `${width}px`;
      frame.style.height = `${height}px`;
      await sleep(400);
      await report("shot", { name: `${name}-${width}x${height}`, width, height });
      await sleep(shotSettleMs);
    }
    frame.style.width = "1280px";
    frame.style.height = "820px";
    await sleep(200);
  }

  return { doc, $, $$, text, enabled, shown, hidden, waitFor, fill, click, onPage, signInPage, signInListedEmployee, reloadPanel, sellByGrams, setUpOfflineBusiness, panelReady, createProduct, scan, charge, openCash, selectBox, cashAction, openSeededClosures, visibleSections, shots };
}

// The business's catalogue of two products and one closure of today as a close leaves it, written
// into the page's own origin's database (the frame's, the same origin); the caller reloads the
// panel to read them.
export async function seedCatalogueAndClosure() {
  const store = await import("/js/core/session/local_identity_store.js");
  const db = await import("/js/core/storage/db.js");
  const productStore = await import("/js/products/product_store.js");
  const { STORES } = await import("/js/core/config.js");
  const business = (await store.getActiveOfflineBusiness()).businessId;
  await productStore.upsertDesktopOfflineProducts([
    { id: "p1", kioscoId: business, tenantId: business, codigo: "7790001", barcode: "7790001", nombre: "Yerba <b>Suave</b> 1kg", syncScope: "local_only", tipoVenta: "unidad", stock: 40, precioVenta: 2500, precioCompra: 1500 },
    { id: "p2", kioscoId: business, tenantId: business, codigo: "7790002", barcode: "7790002", nombre: "Galletitas Dulces", syncScope: "local_only", tipoVenta: "unidad", stock: 40, precioVenta: 800, precioCompra: 450 },
  ]);
  const createdAt = new Date();
  createdAt.setHours(Math.max(0, createdAt.getHours() - 1), 10, 0, 0);
  await db.runLocalWriteTransaction([STORES.cashClosures], (tx) => {
    tx.objectStore(STORES.cashClosures).put({
      id: "K-shell",
      closureKey: `${business}::shell::owner::1`,
      kioscoId: business,
      tenantId: business,
      userId: "owner",
      username: "Lucia Paz",
      role: "empleador",
      dateKey: createdAt.toISOString().slice(0, 10),
      createdAt: createdAt.toISOString(),
      synced: false,
      salesCount: 4,
      totalAmount: 9100,
      inicioCaja: 3000,
      efectivoVentas: 6700,
      retirosCaja: 500,
      efectivoEntregar: 9200,
      virtualEntregar: 2400,
      profitAmount: 3700,
      fiadoPaymentsCount: 0,
      productosIncluidos: [
        { idProducto: "p1", recordType: "stock", cantidadVendido: 3, ingresoTotal: 7500, costoTotal: 4500 },
        { idProducto: "p2", recordType: "stock", cantidadVendido: 2, ingresoTotal: 1600, costoTotal: 900 },
      ],
    });
  });
}

// The backup module loaded in a new frame of this page whose shell bridge answers the file
// chooser with `file`; everything else goes to the real shell. `prepare(win)` runs on the frame's
// window before the module loads.
export async function backupModuleChoosing(file, { prepare } = {}) {
  const holder = document.createElement("iframe");
  holder.hidden = true;
  document.body.append(holder);
  const win = holder.contentWindow;
  const shell = window.__KESTROVA__;
  win.__KESTROVA__ = {
    core: {
      invoke: (command, payload) => (command === "desktop_pick_file" ? Promise.resolve(file) : shell.core.invoke(command, payload)),
    },
  };
  prepare?.(win);
  return win.eval(`import(${JSON.stringify(new URL("/js/backup/offline_backup.js", location.href).href)})`);
}
