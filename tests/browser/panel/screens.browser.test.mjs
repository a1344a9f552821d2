// The product creation, sale and stock screens in real Chromium on a desktop-offline business
// of type "kioscoalmacen": internal codes, price tools, scans, grams, name search, custom lines,
// clearing, the stock filters and detail, permissions by role, and names that stay text.
// One page walks it all; screenshots of each screen at both window sizes.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";
import { createProduct, screenshots, setUpOfflineBusiness, textIs as feedback, waitForPanel } from "./support/panel_walk.mjs";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

const shoot = screenshots("screens");

test("add, sell and stock screens on a desktop-offline kioscoalmacen business", { timeout: 120000 }, async () => {
  const page = await harness.openPage("/index.html");
  const dialogs = [];
  // Each test step says how the next page dialog is answered.
  let answer = { accept: true, text: "" };
  page.on("dialog", async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message(), value: dialog.defaultValue() });
    if (dialog.type() === "alert") return dialog.dismiss();
    if (!answer.accept) return dialog.dismiss();
    return dialog.type() === "prompt" ? dialog.accept(answer.text) : dialog.accept();
  });

  await setUpOfflineBusiness(page, { business: "Almacen Tito", owner: "Tito Perez", email: "tito@example.com" });
  // The set-up page stores no business type: the grams business is set as a later set-up would.
  await page.evaluate(async () => {
    const store = await import("/js/core/session/local_identity_store.js");
    const business = await store.getActiveOfflineBusiness();
    await store.saveActiveOfflineBusiness({ ...business, businessTypeId: "kioscoalmacen" });
  });
  await page.reload();
  await waitForPanel(page);

  // --- Product creation -------------------------------------------------------------------
  assert.equal(await page.isVisible("#product-sale-type"), true, "a kioscoalmacen business may choose grams");
  await page.fill("#provider-cost", "100");
  await page.selectOption("#product-percent-preset", "30");
  assert.equal(await page.inputValue("#product-price"), "130.00");
  await page.selectOption("#product-percent-mode", "margen");
  await page.selectOption("#product-percent-preset", "20");
  assert.equal(await page.inputValue("#product-price"), "125.00");
  await page.selectOption("#product-percent-mode", "recargo");
  await page.fill("#product-price", "150");
  assert.equal(await page.inputValue("#product-percent-preset"), "50");
  assert.equal(await page.textContent("#product-margin-preview"), "Margen: 33.33% | Recargo: 50.00%");
  await page.fill("#product-price", "151");
  assert.equal(await page.inputValue("#product-percent-preset"), "");
  await page.fill("#provider-cost", "");
  await page.fill("#product-price", "");

  // A code of the normalized dictionary fills name and category; the internal-code switch then
  // empties both and says so.
  await page.evaluate(async () => {
    const db = await import("/js/core/storage/db.js");
    await db.putRecord("productosNormalizados", { codigoBarras: "7790009990001", nombre: "Alfajor <i>Triple</i>", categoria: "Golosinas" });
  });
  await page.fill("#barcode", "7790009990001");
  await page.press("#barcode", "Enter");
  await feedback(page, "#product-feedback", "Producto encontrado en base normalizada. Nombre y categoria autocompletados.");
  assert.equal(await page.inputValue("#product-name"), "Alfajor <i>Triple</i>");
  const offered = await page.$$eval("#product-category option", (options) => options.map((o) => o.value));
  if (offered.includes("Golosinas")) {
    assert.equal(await page.inputValue("#product-category"), "Golosinas");
  }
  await page.check("#add-auto-barcode-switch");
  await feedback(
    page,
    "#product-feedback",
    "Codigo interno generado automaticamente. Se limpiaron nombre y categoria autocompletados desde productos normalizados.",
  );
  assert.equal(await page.inputValue("#product-name"), "");
  await page.uncheck("#add-auto-barcode-switch");
  await feedback(page, "#product-feedback", "Ingresa o escanea un codigo de barras real.");
  assert.equal(await page.inputValue("#barcode"), "");

  await shoot(page, "add-product");
  await createProduct(page, { code: "7790001000011", name: "Yerba <b>Mate</b>", price: 2500, cost: 1800, stock: 2 });
  await createProduct(page, { code: "7790001000028", name: "Queso Cremoso", price: 8000, cost: 5000, stock: 2, grams: 1000 });
  await page.check("#add-auto-barcode-switch");
  await page.waitForFunction(() => /^\d{10}_sinCodigo$/.test(document.getElementById("barcode").value));
  assert.equal(await page.isDisabled("#barcode"), true);
  assert.equal(await page.textContent("#product-feedback"), "Codigo interno generado automaticamente.");
  const internal = await page.inputValue("#barcode");
  await createProduct(page, { name: "Cafe Molido", price: 1200, cost: 800, stock: 0 });
  assert.equal(await page.isChecked("#add-auto-barcode-switch"), false);
  assert.equal(await page.inputValue("#barcode"), "");
  await page.fill("#barcode", "7790001000011");
  await page.press("#barcode", "Enter");
  await feedback(page, "#product-feedback", "Ese codigo ya existe. Usa otro para alta o edita en stock.");
  await page.fill("#barcode", "");

  // --- Sale: entering the screen loads the catalogue for the name search ------------------
  await page.click("#mode-sell");
  await page.waitForFunction(() => document.activeElement?.id === "sale-scan-input");
  assert.equal(await page.textContent("#sale-mode-label"), "Código");
  await page.type("#sale-scan-input", "yerba");
  assert.equal(await page.isVisible("#sale-suggestions"), false, "scanner mode shows no suggestions");
  await page.fill("#sale-scan-input", "");

  await page.type("#sale-scan-input", "7790001000011");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", "Agregado: Yerba <b>Mate</b>");
  await page.type("#sale-scan-input", "7790001000011");
  await page.keyboard.press("Tab");
  await page.waitForFunction(() => document.getElementById("sale-total").textContent === "$5000.00");
  await page.type("#sale-scan-input", "7790001000011");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", "Stock insuficiente para Yerba <b>Mate</b>. Disponible: 2.");
  assert.equal(await page.inputValue("#sale-scan-input"), "");
  await page.type("#sale-scan-input", "000");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", "Codigo 000 no encontrado en stock.");

  answer = { accept: true, text: "250,5" };
  await page.type("#sale-scan-input", "7790001000028");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", "Agregado: Queso Cremoso (251 g).");
  const gramsPrompt = dialogs.findLast((d) => d.type === "prompt");
  assert.deepEqual(gramsPrompt, { type: "prompt", message: "Venta por gramos para Queso Cremoso.\nIngresa gramos a vender (ej: 250):", value: "250" });
  answer = { accept: true, text: "abc" };
  await page.type("#sale-scan-input", "7790001000028");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", "Cantidad de gramos invalida.");
  answer = { accept: true, text: "1800" };
  await page.type("#sale-scan-input", "7790001000028");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", "Stock insuficiente para Queso Cremoso. Maximo estimado: 2000 g disponibles.");
  assert.equal(await page.textContent("#sale-total"), "$7004.00");
  assert.equal(await page.textContent("#sale-total-summary"), "3 unidades · 2 líneas");

  // Name mode: suggestions as text, ambiguity, a pill adds its product.
  await page.click(".sale-mode-switch");
  await feedback(page, "#scan-feedback", "Modo busqueda manual activo. Puedes usar camara o escribir codigo/nombre.");
  assert.equal(await page.textContent("#sale-mode-label"), "Nombre");
  await page.type("#sale-scan-input", "<b>");
  await page.waitForFunction(() => document.querySelectorAll("#sale-suggestions .sale-suggestion").length === 1);
  assert.equal(await page.textContent("#sale-suggestions .sale-suggestion"), "Yerba <b>Mate</b> (7790001000011)");
  assert.equal(await page.locator("#sale-suggestions b, #sale-table-body b").count(), 0, "names never become markup");
  await page.fill("#sale-scan-input", "o");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", "Hay varias coincidencias. Selecciona una de la lista.");
  assert.equal(await page.locator("#sale-suggestions .sale-suggestion").count(), 2);
  const cafe = page.locator("#sale-suggestions .sale-suggestion", { hasText: "Cafe Molido" });
  assert.equal(await cafe.getAttribute("class"), "sale-suggestion is-out-of-stock");
  assert.equal(await cafe.getAttribute("title"), "Sin stock disponible");
  assert.equal(await cafe.textContent(), `Cafe Molido (${internal})`);
  await cafe.click();
  await feedback(page, "#scan-feedback", "Stock insuficiente para Cafe Molido. Disponible: 0.");
  await page.fill("#sale-scan-input", "nada parecido");
  await page.keyboard.press("Enter");
  await feedback(page, "#scan-feedback", 'No se encontro "nada parecido" en stock.');
  await page.fill("#sale-scan-input", "");

  // Custom lines.
  await page.click("#sale-custom-toggle-btn");
  assert.equal(await page.textContent("#sale-custom-toggle-label"), "Ocultar venta custom");
  await page.fill("#sale-custom-name", "Hola!");
  await page.fill("#sale-custom-price", "100");
  await page.click("#sale-custom-add-btn");
  await feedback(page, "#sale-custom-feedback", "Nombre custom invalido. Usa entre 1 y 50 caracteres permitidos.");
  await page.fill("#sale-custom-name", "Service  balanza");
  await page.fill("#sale-custom-price", "1500.7");
  await page.click("#sale-custom-add-btn");
  await feedback(page, "#sale-custom-feedback", "Item custom agregado: Service balanza.");
  assert.equal(await page.inputValue("#sale-custom-name"), "");
  assert.equal(await page.textContent("#sale-total"), "$8504.00");

  // Row buttons: minus at 1, plus on custom, grams lines untouched.
  await page.click('#sale-table-body tr:has-text("Service balanza") [data-sale-qty-plus-id]');
  await feedback(page, "#scan-feedback", "Cantidad actualizada: Service balanza x2.");
  await page.click('#sale-table-body tr:has-text("Yerba") [data-sale-qty-plus-id]');
  await feedback(page, "#scan-feedback", "Stock insuficiente para Yerba <b>Mate</b>. Disponible: 2.");
  await page.click('#sale-table-body tr:has-text("Yerba") [data-sale-qty-minus-id]');
  await feedback(page, "#scan-feedback", "Cantidad actualizada: Yerba <b>Mate</b> x1.");
  assert.equal(await page.locator('#sale-table-body tr:has-text("Queso") [data-sale-qty-plus-id]').count(), 0);
  assert.equal(await page.textContent("#sale-total"), "$7504.00");
  await page.click(".sale-mode-switch");
  await shoot(page, "sale");

  // Clearing asks first; a refusal keeps the cart.
  answer = { accept: false };
  await page.click("#clear-sale-btn");
  assert.equal(dialogs.at(-1).message, "¿Seguro que quieres limpiar la venta actual? Esta acción quitará todos los productos.");
  assert.equal(await page.textContent("#sale-total"), "$7504.00");
  answer = { accept: true };
  await page.click("#clear-sale-btn");
  await feedback(page, "#scan-feedback", "Venta actual limpiada.");
  assert.equal(await page.textContent("#sale-total-summary"), "Sin productos");
  await page.click("#checkout-btn");
  await feedback(page, "#scan-feedback", "No hay productos para cobrar.");

  // --- Stock ------------------------------------------------------------------------------
  await page.click("#mode-stock");
  await page.waitForFunction(() => document.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length === 3);
  const names = () => page.$$eval("#stock-table-body tr[data-stock-row-id] td:first-child", (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(await names(), ["Cafe Molido", "Queso Cremoso", "Yerba <b>Mate</b>"]);
  assert.equal(await page.textContent("#stock-summary-zero"), "Sin stock: 1");
  assert.equal(await page.textContent("#stock-summary-low"), "Stock bajo: 2");
  await page.click("#stock-sort-switch-btn");
  assert.equal(await page.getAttribute("#stock-sort-switch-btn", "aria-checked"), "true");
  assert.deepEqual(await names(), ["Cafe Molido", "Queso Cremoso", "Yerba <b>Mate</b>"]);
  await page.fill("#stock-search-input", "queso");
  assert.deepEqual(await names(), ["Queso Cremoso"]);
  await page.fill("#stock-search-input", "");
  answer = { accept: false };
  await page.click("#stock-summary-zero");
  assert.equal(dialogs.at(-1).message, "Se cargaran solo productos sin stock (stock = 0). Deseas continuar?");
  assert.equal((await names()).length, 3);
  answer = { accept: true };
  await page.click("#stock-summary-zero");
  assert.deepEqual(await names(), ["Cafe Molido"]);
  assert.match(await page.getAttribute("#stock-summary-zero", "class"), /is-active/);
  await page.click("#stock-summary-total");
  assert.equal((await names()).length, 3);

  // The code column and the threshold.
  await page.check("#stock-column-code-switch");
  assert.equal(await page.isVisible("#stock-column-code-head"), true);
  await page.evaluate(() => {
    const input = document.getElementById("stock-low-threshold-input");
    input.value = "15";
    input.dispatchEvent(new Event("change"));
  });
  assert.equal(await page.inputValue("#stock-low-threshold-input"), "10");
  assert.equal(await page.getAttribute("#stock-summary-low", "title"), "Stock bajo: entre 1 y 10 unidades.");
  assert.equal(await page.evaluate(() => localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith("tivaran_stock_low_threshold::")))), "10");

  // A refused correction is a toast, and the row stays pending.
  const yerbaRow = page.locator('#stock-table-body tr:has-text("Yerba")');
  await yerbaRow.locator("input[data-stock-input-id]").fill("-1");
  assert.match(await yerbaRow.locator("button[data-save-stock-id]").getAttribute("class"), /is-dirty/);
  await yerbaRow.locator("button[data-save-stock-id]").click();
  await page.waitForFunction(() => document.getElementById("add-product-toast").classList.contains("add-product-toast--error"));
  assert.equal(await page.textContent("#add-product-toast"), "Stock invalido.");
  assert.match(await page.getAttribute("#floating-stock-save-btn", "title"), /\(1 pendiente\)/);
  await yerbaRow.locator("input[data-stock-input-id]").fill("5");
  await yerbaRow.locator("button[data-save-stock-id]").click();
  await page.waitForFunction(() => document.querySelector('#stock-table-body tr[data-stock-row-id] input[value="5"]'));
  await page.waitForFunction(() => document.getElementById("floating-stock-save-btn").title === "Guardar cambios de stock");

  // Detail: text only; edit and save.
  await page.click('#stock-table-body tr:has-text("Yerba") td:first-child');
  await page.waitForFunction(() => !document.getElementById("stock-detail-panel").classList.contains("hidden"));
  assert.equal(await page.textContent("#stock-detail-name"), "Yerba <b>Mate</b>");
  assert.equal(await page.locator("#stock-detail-panel b").count(), 0);
  await shoot(page, "stock-detail");
  await page.click("#stock-detail-edit-btn");
  await page.waitForFunction(() => !document.getElementById("stock-detail-edit-form").classList.contains("hidden"));
  assert.equal(await page.inputValue("#stock-detail-edit-price"), "2500.00");
  await page.fill("#stock-detail-edit-price", "2600");
  await page.click("#stock-detail-save-btn");
  await page.waitForFunction(() => document.getElementById("stock-detail-panel").classList.contains("hidden"));
  await page.waitForFunction(() => [...document.querySelectorAll("#stock-table-body td")].some((td) => td.textContent === "$2600.00"));
  await shoot(page, "stock");

  // A refused edit says why in the dialog, where the person is looking: drawn on top at its
  // centre, not under the backdrop like the page's toast and the stock screen's line.
  await page.click('#stock-table-body tr:has-text("Cafe") td:first-child');
  await page.click("#stock-detail-edit-btn");
  await page.waitForFunction(() => !document.getElementById("stock-detail-edit-form").classList.contains("hidden"));
  const refusals = [
    ["0.500", "Precio de venta invalido. Escribilo como 1500, 1500,50 o 1.500,50."],
    ["10", "El precio de compra no puede ser mayor al precio de venta."],
  ];
  for (const [price, message] of refusals) {
    await page.fill("#stock-detail-edit-price", price);
    await page.click("#stock-detail-save-btn");
    await feedback(page, "#stock-detail-feedback", message);
    const onTop = await page.evaluate(() => {
      const line = document.getElementById("stock-detail-feedback");
      const box = line.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return box.width > 0 && box.height > 0 && line.contains(hit);
    });
    assert.equal(onTop, true, `${price}: the refusal is drawn on top of the dialog`);
  }
  // The page's toast says it too, drawn above the dialog's backdrop (it takes no pointer, so the
  // check lends it one for the hit test).
  await page.click("#stock-detail-save-btn");
  await page.waitForFunction(
    () => document.getElementById("add-product-toast").textContent === "El precio de compra no puede ser mayor al precio de venta.",
  );
  assert.match(await page.getAttribute("#add-product-toast", "class"), /add-product-toast--error/);
  const toastOnTop = await page.evaluate(() => {
    const toast = document.getElementById("add-product-toast");
    toast.style.pointerEvents = "auto";
    const box = toast.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    toast.style.pointerEvents = "";
    return toast.contains(hit);
  });
  assert.equal(toastOnTop, true, "the toast is drawn above the dialog's backdrop");
  assert.equal(await page.isVisible("#stock-detail-panel"), true, "the editor stays open with what was typed");
  await page.click("#stock-detail-close-btn");

  // Outside the shell the PDF is refused with a visible message.
  await page.click("#stock-print-pdf-btn");
  await page.waitForFunction(() => document.getElementById("add-product-toast").textContent.startsWith("No se pudo exportar el stock en PDF."));
  assert.equal(await page.textContent("#stock-print-pdf-btn"), "Imprimir en PDF");

  // --- Permissions ------------------------------------------------------------------------
  // An employee who may not see or edit stock: masked rows, masked detail, no PDF.
  await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    const screens = await import("/js/panel/panel_screens.js");
    Object.assign(panelState.currentUser, { role: "empleado", canViewStock: false, puedeVerStock: false, canEditProducts: false, puedeEditarProductos: false });
    screens.panelScreens.applyStockFilters();
  });
  const cells = await page.$$eval("#stock-table-body tr[data-stock-row-id] td:last-child", (tds) => tds.map((td) => td.textContent));
  assert.deepEqual(cells, ["Sin permiso para ver stock", "Sin permiso para ver stock", "Sin permiso para ver stock"]);
  assert.equal(await page.locator("#stock-table-body button[data-delete-stock-id]").count(), 0);
  await page.click('#stock-table-body tr:has-text("Queso") td:first-child');
  assert.equal(await page.textContent("#stock-detail-stock"), "**");
  // Only the stock is hidden: the prices read as in the table beside the detail.
  const money = await page.evaluate(async () => {
    const { formatCurrency } = await import("/js/panel/panel_format.js");
    return [formatCurrency(8000), formatCurrency(5000)];
  });
  const quesoCells = await page.$$eval('#stock-table-body tr:has-text("Queso") td', (tds) => tds.map((td) => td.textContent));
  assert.ok(quesoCells.includes(money[0]), quesoCells.join(" | "));
  assert.deepEqual([await page.textContent("#stock-detail-price"), await page.textContent("#stock-detail-provider-cost")], money);
  assert.equal(await page.isVisible("#stock-detail-edit-actions"), false);
  await page.click("#stock-detail-close-action-btn");
  await page.click("#stock-print-pdf-btn");
  await page.waitForFunction(() => document.getElementById("add-product-toast").textContent === "No tienes permiso para ver el stock.");
  assert.equal(await page.isVisible("#floating-stock-save-btn"), false);
  assert.equal(await page.isVisible("#stock-column-purchase-price-wrap"), false);

  // An employee who sees and edits stock may raise it but not lower it; no delete button.
  await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    const screens = await import("/js/panel/panel_screens.js");
    const store = await import("/js/core/session/local_identity_store.js");
    const { signInLocally } = await import("/__shared__/local_session.mjs");
    Object.assign(panelState.currentUser, { canViewStock: true, canEditProducts: true });
    // The product service acts as the device's stored session: an employee signs in on it.
    window.__ownerSession = await store.getActiveOfflineSession();
    const business = window.__ownerSession.businessId;
    await signInLocally({ authMode: "desktop_offline", localOnly: true, uid: "emp_stock", userId: "emp_stock", role: "empleado", displayName: "Empleada", tenantId: business, kioscoId: business, canViewStock: true, canEditProducts: true });
    screens.panelScreens.applyStockFilters();
  });
  assert.equal(await page.locator("#stock-table-body button[data-delete-stock-id]").count(), 0);
  const queso = page.locator('#stock-table-body tr:has-text("Queso")');
  await queso.locator("input[data-stock-input-id]").fill("1");
  await queso.locator("button[data-save-stock-id]").click();
  await page.waitForFunction(() => document.getElementById("add-product-toast").textContent.startsWith("No tienes permiso para reducir stock."));
  assert.match(dialogs.at(-1).message, /^No puedes reducir stock para Queso Cremoso\. Stock actual: 2\. Valor intentado: 1\./);

  // The owner deletes a product after confirming it.
  await page.evaluate(async () => {
    const { panelState } = await import("/js/panel/panel_state.js");
    const auth = await import("/js/core/session/auth.js");
    const store = await import("/js/core/session/local_identity_store.js");
    Object.assign(panelState.currentUser, { role: "empleador" });
    await store.saveActiveOfflineSession(window.__ownerSession);
    auth.setCurrentSessionSnapshot(panelState.currentUser);
    (await import("/js/panel/panel_screens.js")).panelScreens.applyStockFilters();
  });
  answer = { accept: true };
  await page.click('#stock-table-body tr:has-text("Cafe") button[data-delete-stock-id]');
  assert.equal(dialogs.at(-1).message, "Eliminar Cafe Molido? Esta accion no se puede deshacer.");
  await page.waitForFunction(() => document.querySelectorAll("#stock-table-body tr[data-stock-row-id]").length === 2);

  // A fresh panel: entering the sale screen loads the catalogue, so the first sale of the day
  // finds products by name without a visit to the stock screen.
  await page.reload();
  await waitForPanel(page);
  assert.equal(await page.evaluate(async () => (await import("/js/panel/panel_state.js")).panelState.allStockProducts), null);
  await page.click("#mode-sell");
  await page.click(".sale-mode-switch");
  await page.type("#sale-scan-input", "queso");
  await page.waitForFunction(() => document.querySelectorAll("#sale-suggestions .sale-suggestion").length === 1);
  assert.equal(await page.textContent("#sale-suggestions .sale-suggestion"), "Queso Cremoso (7790001000028)");

  // The PDF refused outside the shell is logged as the report's failure; nothing else is.
  assert.deepEqual(harness.consoleErrors(page).filter((line) => !line.startsWith("[ReportPDF] No se pudo exportar stock.")), []);
});
