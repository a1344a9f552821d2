// A small site for the page scripts tool (shell/tools/bundle_page_scripts.mjs): a page with two
// module scripts in order, a classic script and an inline module; a module with state and a live
// binding; "export *"; a dynamic import of a module the page already has and one of a module
// reached only so (like the cloud set-up), which imports a vendor address and a module of the
// bundle back; a page in a folder; a page with no module script.

export const PAGE_SCRIPTS_SITE = {
  "index.html": [
    "<!doctype html>",
    "<html>",
    "<head>",
    "  <!-- kestrova:vendor-import-map -->",
    "</head>",
    "<body>",
    "  <p>Pagina</p>",
    '  <script src="classic.js" defer></script>',
    '  <script type="module" src="./js/first.js"></script>',
    '  <script type="module" src="./js/page.js"></script>',
    '  <script type="module">import { bump } from "/js/state.js"; bump(); window.order.push("inline");</script>',
    "</body>",
    "</html>",
    "",
  ].join("\n"),
  "classic.js": "window.classicRan = true;\n",
  "js/first.js": 'window.order = ["first"];\nexport const first = 1;\n',
  "js/state.js": [
    "// Kept once per page: every importer sees the same count.",
    "export let count = 0;",
    "export function bump() {",
    "  count += 1;",
    "  return count;",
    "}",
    'export default "estado";',
    "",
  ].join("\n"),
  "js/lib/helpers.js": "export const twice = (value) => value * 2;\nexport function name() {\n  return \"ayudante\";\n}\n",
  "js/page.js": [
    'import { bump } from "./state.js";',
    'export * from "./lib/helpers.js";',
    "bump();",
    'window.order.push("page");',
    'export const again = () => import("./state.js");',
    'export const later = () => import("../lazy.js");',
    "",
  ].join("\n"),
  "lazy.js": [
    'import { sdkName } from "https://cdn.example/sdk.js";',
    'import { count } from "./js/state.js";',
    "export const seen = () => count;",
    "export const sdk = sdkName;",
    "",
  ].join("\n"),
  "sub/page2.html": '<!doctype html>\n<head>\n<!-- kestrova:vendor-import-map -->\n</head>\n<script type="module" src="../js/state.js"></script>\n',
  "plain.html": "<!doctype html>\n<p>sin modulos</p>\n<script>window.plain = true;</script>\n",
};

// The vendor copy the site's lazy module imports, and the bundler option that maps it.
export const PAGE_SCRIPTS_VENDOR = { "sdk.js": 'export const sdkName = "sdk";\n' };
export const PAGE_SCRIPTS_VENDOR_OPTION = "--vendor-module=https://cdn.example/sdk.js=/vendor/sdk.js";
