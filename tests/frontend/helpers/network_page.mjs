// A jsdom panel page whose navigator.onLine the test turns, for the module tests that decide by
// the connection: setOnline moves the page and the fake cloud together (the network really gone
// or back), setPageOnline only what the page believes (a refusal made before any call).
//
//   page = installNetworkPage();             (online; { online: false } for a desktop-offline test,
//                                            { html } for a page of other markup)
//   page.setOnline(false);
//   ... page.window / page.document, page.uninstall() as installDom's page ...

import { installDom } from "./dom.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";

export function installNetworkPage({ online = true, html } = {}) {
  let pageOnline = online;
  const page = installDom({ url: "http://127.0.0.1/panel.html", html });
  Object.defineProperty(page.window.navigator, "onLine", { get: () => pageOnline, configurable: true });
  return Object.assign(page, {
    setPageOnline(value) {
      pageOnline = value;
    },
    setOnline(value) {
      pageOnline = value;
      fakeCloud.setOnline(value);
    },
  });
}
