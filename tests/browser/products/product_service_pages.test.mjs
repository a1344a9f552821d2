// The product service and its search in real Chromium (real IndexedDB, the browser's own Unicode
// folding and collation): a desktop-offline catalogue larger than one read page, listed whole and
// in order while a scan is answered; searching it with accents, capitals and spaces, ambiguous
// and selected picks; and the money and permission rules of an edit.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowserHarness } from "../harness.mjs";
import { generateProducts } from "../../bench/support/seed.mjs";

const TENANT = "biz-1";
// More than two read pages of the list, so the paging is exercised.
const COUNT = 20001;

let harness;
let page;

before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  page = await harness.openPage("/__test__/blank.html");
  const seeded = generateProducts({ tenantId: TENANT, count: COUNT });
  seeded[10] = { ...seeded[10], nombre: "Cafecito Tostadísimo Ñandú", categoria: "Almacén" };
  seeded[11] = { ...seeded[11], nombre: "Yerba Suave", codigo: "09990001122", barcode: "09990001122" };
  seeded[12] = { ...seeded[12], nombre: "Yerba Suave", codigo: "09990001123", barcode: "09990001123", stock: 10 };
  await page.evaluate(
    async ({ rows, tenant }) => {
      const db = await import("/js/core/storage/db.js");
      const productStore = await import("/js/products/product_store.js");
      const { signInLocally } = await import("/__shared__/local_session.mjs");
      await productStore.upsertDesktopOfflineProducts(rows);
      await signInLocally({
        authMode: "desktop_offline",
        localOnly: true,
        uid: "owner",
        userId: "owner",
        role: "empleador",
        displayName: "Dueña",
        tenantId: tenant,
        kioscoId: tenant,
      });
    },
    { rows: seeded, tenant: TENANT },
  );
});
after(() => harness?.close());

test("the whole catalogue in order, in the read form, and a scan answered while it loads", async () => {
  const answer = await page.evaluate(async () => {
    const products = await import("/js/products/products.js");
    const listing = products.listProductsForCurrentKiosco();
    const scanned = await products.findProductByBarcodeForCurrentKiosco("09990001122");
    const list = await listing;
    const collator = new Intl.Collator(undefined);
    let ordered = true;
    for (let i = 1; i < list.length; i += 1) {
      const a = list[i - 1];
      const b = list[i];
      const byCategory = collator.compare(a.categoria, b.categoria);
      if (byCategory > 0 || (byCategory === 0 && (a.stock > b.stock || (a.stock === b.stock && collator.compare(a.nombre, b.nombre) > 0)))) {
        ordered = false;
      }
    }
    return {
      count: list.length,
      unique: new Set(list.map((p) => p.id)).size,
      ordered,
      aliases: list.every((p) => p.name === p.nombre && p.price === p.precioVenta && !("synced" in p)),
      scanned: scanned?.nombre,
    };
  });
  assert.deepEqual(answer, { count: COUNT, unique: COUNT, ordered: true, aliases: true, scanned: "Yerba Suave" });
});

test("search over the loaded list: accents, capitals, spaces; ambiguous and selected picks", async () => {
  const answer = await page.evaluate(async () => {
    const products = await import("/js/products/products.js");
    const list = await products.listProductsForCurrentKiosco();
    products.prepareCatalogSearchIndex(list);
    const names = (query, options) => products.filterCatalogProducts(list, query, options).map((p) => p.nombre);
    const pick = (query) => {
      const { status, product } = products.resolveCatalogProductSelection(list, query);
      return [status, product?.nombre ?? null];
    };
    return {
      accents: names("cafecito tostadisimo nandu"),
      capitalsAndSpaces: names("   CAFECITO    TOSTADÍSIMO  "),
      code: names("09990001122"),
      limited: names("yerba", { limit: 1 }).length,
      ambiguousName: pick("yerba suave"),
      selectedCode: pick(" 09990001123 "),
      selectedPartial: pick("ecito tost"),
      none: pick("zzz no existe"),
      empty: pick("   "),
    };
  });
  assert.deepEqual(answer, {
    accents: ["Cafecito Tostadísimo Ñandú"],
    capitalsAndSpaces: ["Cafecito Tostadísimo Ñandú"],
    code: ["Yerba Suave"],
    limited: 1,
    ambiguousName: ["ambiguous", null],
    selectedCode: ["selected", "Yerba Suave"],
    selectedPartial: ["selected", "Cafecito Tostadísimo Ñandú"],
    none: ["none", null],
    empty: ["none", null],
  });
});

test("edits keep the money rule in whole cents and refuse an employee who lowers stock", async () => {
  const answer = await page.evaluate(async (tenant) => {
    const products = await import("/js/products/products.js");
    const { signInLocally } = await import("/__shared__/local_session.mjs");
    const { panelState } = await import("/js/panel/panel_state.js");
    panelState.currentBusinessCategories = ["Almacén"];
    const target = await products.findProductByBarcodeForCurrentKiosco("09990001123");
    const edit = (changes) => products.updateProductDetails(target.id, { name: "Yerba Suave", category: "Almacén", stock: target.stock, saleType: "unidad", ...changes });
    const equal = await edit({ price: "100,10", providerCost: 100.1 });
    const above = await edit({ price: "100.10", providerCost: "100.11" });
    await signInLocally({ authMode: "desktop_offline", uid: "e1", userId: "e1", role: "empleado", canEditProducts: true, tenantId: tenant, kioscoId: tenant });
    const lowered = await edit({ price: 100, providerCost: 50, stock: target.stock - 1 });
    const raised = await products.updateProductStock(target.id, target.stock + 5);
    await signInLocally({ authMode: "desktop_offline", uid: "owner", userId: "owner", role: "empleador", tenantId: tenant, kioscoId: tenant });
    const after = await products.findProductByBarcodeForCurrentKiosco("09990001123");
    return { equal: equal.ok || equal.error, above: above.error, lowered: lowered.reason || lowered.error, raised: raised.ok, stock: after.stock - target.stock, price: after.precioVenta };
  }, TENANT);
  assert.deepEqual(answer, {
    equal: true,
    above: "El precio de compra no puede ser mayor al precio de venta.",
    lowered: "stock_reduction_not_allowed",
    raised: true,
    stock: 5,
    price: 100.1,
  });
});
