// A jsdom page for node tests of modules that touch the document, storage or page events.
//
//   const page = installDom({ url: "kestrova-app://localhost/panel.html", html: "<head>...</head>" });
//   ... globalThis.document / window / localStorage / sessionStorage / location / navigator ...
//   page.uninstall();
//
// Only the globals the page had are replaced, and uninstall puts the previous ones back.

import { JSDOM } from "jsdom";

const PAGE_GLOBALS = [
  "window",
  "document",
  "localStorage",
  "sessionStorage",
  "location",
  "navigator",
  "HTMLElement",
  "Node",
  "CustomEvent",
  "Event",
];

export function installDom({ url = "http://127.0.0.1/panel.html", html = "<!doctype html><html><head></head><body></body></html>", userAgent } = {}) {
  // jsdom keeps storage only for http(s) pages; other protocols get a page on 127.0.0.1 and the
  // given location is reported through a stand-in object.
  const usableUrl = /^https?:/i.test(url) ? url : "http://127.0.0.1/";
  const dom = new JSDOM(html, { url: usableUrl, pretendToBeVisual: true, ...(userAgent ? { userAgent } : {}) });
  const { window } = dom;
  const previous = new Map();
  for (const name of PAGE_GLOBALS) {
    previous.set(name, Object.getOwnPropertyDescriptor(globalThis, name));
  }
  const location = usableUrl === url ? window.location : new URL(url);
  const values = {
    window,
    document: window.document,
    localStorage: window.localStorage,
    sessionStorage: window.sessionStorage,
    location,
    navigator: window.navigator,
    HTMLElement: window.HTMLElement,
    Node: window.Node,
    CustomEvent: window.CustomEvent,
    Event: window.Event,
  };
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  }
  return {
    dom,
    window,
    document: window.document,
    uninstall() {
      for (const [name, descriptor] of previous) {
        if (descriptor) {
          Object.defineProperty(globalThis, name, descriptor);
        } else {
          delete globalThis[name];
        }
      }
      window.close();
    },
  };
}

// A storage that fails every access, as a browser with storage disabled does.
export function failingStorage() {
  const fail = () => {
    throw new Error("SecurityError: storage disabled");
  };
  return { getItem: fail, setItem: fail, removeItem: fail, clear: fail, key: fail, length: 0 };
}
