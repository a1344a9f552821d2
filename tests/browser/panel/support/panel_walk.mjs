// The steps the panel's browser tests take on their way to what they test: set up a
// desktop-offline business or sign a cloud owner in through the real sign-in page, wait for the
// panel, create a product through the add form, open the credit customers section, read a store
// of the local database, and take screenshots at both window sizes.
//
//   const page = await harness.openPage("/index.html");
//   await setUpOfflineBusiness(page, { business: "Kiosco Nora", owner: "Nora Diaz", email: "nora@example.com" });
//   await signInCloudOwner(page, SCENARIO);            (harness with fakeCloud and the session script)
//   const shoot = screenshots("checkout");  await shoot(page, "cash-change");

import path from "node:path";

import { artifactsDir } from "./artifacts.mjs";
import { FAKE_CLOUD_SCENARIO_KEY, setFakeCloudScenario } from "./fake_cloud_session.mjs";

// A cloud business "t1" whose owner, Lucia, signs in with Google and the PIN 4321. Tests add
// their fakes and documents: { ...CLOUD_OWNER_SCENARIO, supportChat: true }.
export const CLOUD_OWNER_SCENARIO = {
  users: [
    { uid: "o1", email: "lucia@kiosco.com", displayName: "Lucia", emailVerified: true, claims: { tenantId: "t1", role: "empleador" }, providers: ["google.com"] },
  ],
  documents: {
    "usuarios/o1": { kioscoId: "t1", tipo: "empleador", estado: "activo", correoVerificado: true, displayName: "Lucia" },
    "tenants/t1": { businessTypeId: "kiosco" },
  },
  popupUid: "o1",
  pin: "4321",
};

export const SIZES = [
  { width: 1280, height: 820 },
  { width: 1024, height: 700 },
];

// The panel page with its session in place.
export async function waitForPanelSession(page) {
  await page.waitForURL(/panel\.html/);
  await page.waitForFunction(() => document.documentElement.dataset.kestrovaSessionReady === "true");
}

// ...and its first drawing done (the loading overlay gone).
export async function waitForPanel(page) {
  await waitForPanelSession(page);
  await page.waitForFunction(() => document.getElementById("app-loading-overlay").classList.contains("hidden"));
}

export const textIs = (page, selector, expected, options) =>
  page.waitForFunction(([sel, text]) => document.querySelector(sel)?.textContent === text, [selector, expected], options);

// The sign-in page's desktop-offline set-up on an empty database, up to the owner's panel.
export async function setUpOfflineBusiness(
  page,
  { business = "Kiosco Lucia", owner = "Lucia Paz", email = "lucia@example.com", password = "clave123" } = {},
) {
  await page.waitForFunction(() => !document.getElementById("login-mode-offline-btn").disabled);
  await page.click("#login-mode-offline-btn");
  await page.waitForFunction(() => !document.getElementById("login-offline-section").classList.contains("hidden"));
  await page.fill("#offline-setup-business-name", business);
  await page.fill("#offline-setup-owner-name", owner);
  await page.fill("#offline-setup-owner-email", email);
  await page.fill("#offline-setup-password", password);
  await page.fill("#offline-setup-password-confirm", password);
  await page.click("#offline-setup-btn");
  await waitForPanel(page);
}

// The owner of a cloud business through the employer button and the business's PIN, on a page
// of a harness with the fake cloud session script. With fresh: true the pages' shared fake
// documents start over from the scenario.
export async function signInCloudOwner(page, scenario, { pin = "4321", fresh = false } = {}) {
  await page.evaluate(setFakeCloudScenario, [FAKE_CLOUD_SCENARIO_KEY, scenario]);
  if (fresh) await page.evaluate((key) => localStorage.removeItem(`${key}.shared`), FAKE_CLOUD_SCENARIO_KEY);
  await page.reload();
  await page.waitForFunction(() => !document.getElementById("login-mode-cloud-btn").disabled);
  await page.click("#login-mode-cloud-btn");
  await page.click("#login-employer-btn");
  await page.waitForFunction(() => document.getElementById("employer-access-status").textContent.startsWith("Ingresa tu PIN"));
  await page.fill("#employer-access-pin", pin);
  await page.click("#employer-access-enter-btn");
  await waitForPanel(page);
}

// A product through the add form; code and grams are optional (an internal code is given then).
export async function createProduct(page, { code, name, price, cost, stock, grams }) {
  if (code) {
    await page.fill("#barcode", code);
  }
  await page.fill("#product-name", name);
  await page.selectOption("#product-category", { index: 1 });
  if (grams) {
    await page.selectOption("#product-sale-type", "gramos");
    await page.fill("#product-grams-per-unit", String(grams));
  }
  await page.fill("#provider-cost", String(cost));
  await page.fill("#product-price", String(price));
  await page.fill("#product-stock", String(stock));
  await page.click("#create-product-btn");
  await textIs(page, "#product-feedback", "Producto guardado localmente.");
}

// Every row of one store of the page's local database.
export function readStore(page, store) {
  return page.evaluate(
    (name) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("quelmarDB");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const request = open.result.transaction(name).objectStore(name).getAll();
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result);
          };
          request.onerror = () => reject(request.error);
        };
      }),
    store,
  );
}

// The open checkout charged on credit to the business's only credit customer, the dialog closed.
export async function chargeOnCredit(page) {
  await page.click("#sale-payment-type-fiado");
  await page.waitForFunction(() => document.querySelectorAll("#sale-payment-fiado-client option").length === 2);
  await page.selectOption("#sale-payment-fiado-client", { index: 1 });
  await page.click("#sale-payment-confirm-btn");
  await page.waitForFunction(() => document.getElementById("sale-payment-overlay").classList.contains("hidden"), null, { timeout: 30000 });
}

// The owner's credit customers section of the configuration, its table loaded.
export async function openFiadoSection(page) {
  await page.click("#config-mode-btn");
  await page.waitForSelector("#config-section-btn-fiado:not(.hidden)");
  await page.click("#config-section-btn-fiado");
  await page.waitForSelector("#config-section-fiado:not(.hidden)");
  await page.waitForFunction(() => !document.querySelector("#fiado-clients-table-body")?.textContent.includes("Cargando"));
}

// shoot(page, name, scrollTo) saves the page at both window sizes under
// build/test-artifacts/<folder>; with scrollTo that part is scrolled into view first, else with
// fromTop the page is scrolled to its top. The window is left at the first size.
export function screenshots(folder, { fromTop = false } = {}) {
  return async (page, name, scrollTo) => {
    const dir = artifactsDir(folder);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      if (scrollTo) {
        await page.$eval(scrollTo, (node) => node.scrollIntoView({ block: "center" }));
      } else if (fromTop) {
        await page.evaluate(() => window.scrollTo(0, 0));
      }
      await page.waitForTimeout(150);
      await page.screenshot({ path: path.join(dir, `${name}-${size.width}x${size.height}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
  };
}
