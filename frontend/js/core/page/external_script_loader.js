// Loads a script library once per address and answers the global it defines. The libraries are
// copies bundled into the program (see app_settings.js), so loading needs no network.

const DEFAULT_TIMEOUT_MS = 20000;
const MARK_ATTRIBUTE = "data-kestrova-external";

// src -> promise, pending or fulfilled; a failed load is dropped so the next call starts again.
const heldLoads = new Map();

function findMarkedScript(doc, src) {
  for (const element of doc.querySelectorAll(`script[${MARK_ATTRIBUTE}]`)) {
    if (element.getAttribute(MARK_ATTRIBUTE) === src) {
      return element;
    }
  }
  return null;
}

function readGlobal(globalName) {
  return globalName ? globalThis[globalName] : undefined;
}

export function loadExternalScript({ src, globalName, timeoutMs = DEFAULT_TIMEOUT_MS, integrity } = {}) {
  const address = String(src ?? "").trim();
  const name = String(globalName ?? "").trim();
  if (!address) {
    return Promise.reject(new Error("Falta la URL de la libreria externa."));
  }
  if (name && readGlobal(name)) {
    return Promise.resolve(readGlobal(name));
  }
  const held = heldLoads.get(address);
  if (held) {
    return held;
  }

  const doc = globalThis.document;
  const loading = new Promise((resolve, reject) => {
    let element = findMarkedScript(doc, address);
    const created = !element;
    if (created) {
      element = doc.createElement("script");
    }
    let timer = null;

    const settle = (failure, value) => {
      clearTimeout(timer);
      element.removeEventListener("load", onLoad);
      element.removeEventListener("error", onError);
      if (failure) {
        heldLoads.delete(address);
        // A failed element left in the page would be found again by the next call, which would
        // then only wait for its time-out; removing it makes a retry really load again.
        element.remove();
        reject(failure);
      } else {
        resolve(value);
      }
    };
    const onLoad = () => {
      const value = readGlobal(name);
      if (name && !value) {
        settle(new Error(`La libreria ${name} no quedo disponible.`));
        return;
      }
      settle(null, name ? value : true);
    };
    const onError = () => settle(new Error(`No se pudo cargar ${address}.`));

    element.addEventListener("load", onLoad, { once: true });
    element.addEventListener("error", onError, { once: true });
    timer = setTimeout(() => settle(new Error(`Tiempo agotado al cargar ${address}.`)), timeoutMs);

    if (created) {
      element.src = address;
      element.async = true;
      const digest = String(integrity ?? "").trim();
      if (digest) {
        element.setAttribute("integrity", digest);
        element.setAttribute("crossorigin", "anonymous");
      }
      element.setAttribute(MARK_ATTRIBUTE, address);
      doc.head.appendChild(element);
    }
  });
  heldLoads.set(address, loading);
  return loading;
}
