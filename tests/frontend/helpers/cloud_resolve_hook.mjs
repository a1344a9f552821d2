// Module resolve hook (loaded by cloud_hooks.mjs): sends the vendor's SDK module addresses to
// the fake SDK modules under tests/frontend/fakes/firebase/, exactly as the browser harness's
// import map does, so node tests run the application's modules unchanged and offline.

const VENDOR_SDK = /^https:\/\/www\.gstatic\.com\/firebasejs\/[0-9.]+\/(firebase-(?:app|auth|firestore|functions))\.js$/;
const fakesFolder = new URL("../fakes/firebase/", import.meta.url);

export async function resolve(specifier, context, nextResolve) {
  const match = VENDOR_SDK.exec(specifier);
  if (match) {
    return { url: new URL(`${match[1]}.js`, fakesFolder).href, shortCircuit: true };
  }
  return nextResolve(specifier, context);
}
