// The panel page's own markup in jsdom with the screens' shared modules loaded, for tests that
// drive a real screen of the panel:
//
//   const { page, m } = await installPanelPage(["sales/sale_screen.js"]);
//   m.dom, m.state, m.screens, m.auth, m.db, m.productStore ... page.uninstall();

import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";

export const PANEL_HTML = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

// `screens`: modules under frontend/js (as "sales/sale_screen.js") loaded after the shared ones,
// in order, before the page's element registry is built.
export async function installPanelPage(screens = []) {
  const page = installDom({ url: "http://127.0.0.1/panel.html", html: PANEL_HTML });
  globalThis.requestAnimationFrame = (callback) => setTimeout(callback, 0);
  const m = {
    dom: await import("../../../frontend/js/core/page/dom.js"),
    state: await import("../../../frontend/js/panel/panel_state.js"),
    screens: await import("../../../frontend/js/panel/panel_screens.js"),
    auth: await import("../../../frontend/js/core/session/auth.js"),
    db: await import("../../../frontend/js/core/storage/db.js"),
    productStore: await import("../../../frontend/js/products/product_store.js"),
  };
  for (const screen of screens) {
    await import(`../../../frontend/js/${screen}`);
  }
  Object.assign(m.dom.dom, m.dom.buildDomRegistry(page.document));
  return { page, m };
}
