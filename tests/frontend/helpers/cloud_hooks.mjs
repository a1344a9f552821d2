// Installs the fake cloud SDK for node tests. scripts/test.sh preloads this module
// (node --import), so every test file may import application modules that import the vendor's
// SDK by its own address. To run one file by hand:
//   node --import ./tests/frontend/helpers/cloud_hooks.mjs --test tests/frontend/core/x.test.mjs
// The fake back end that tests script is tests/frontend/fakes/firebase/backend.js (fakeCloud).

import { register } from "node:module";

if (!globalThis.__KESTROVA_CLOUD_HOOKS__) {
  globalThis.__KESTROVA_CLOUD_HOOKS__ = true;
  register("./cloud_resolve_hook.mjs", import.meta.url);
}
