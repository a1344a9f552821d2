// Offline cache of the application shell, for the pages opened in an ordinary browser (the
// desktop shell serves its bundle directly and registers no worker).

const BUILD_ID = "desktop-0.3.4";
const CACHE_PREFIX = "kestrova-shell-";
const CACHE_NAME = `${CACHE_PREFIX}${BUILD_ID}-admin-catalog1`;
// Exactly as the pages carry it: a page of another build does not match.
const APP_VERSION_META = `<meta name="app-version" content="${BUILD_ID}">`;
const BUILD_INFO_DECLARATION = new RegExp(`\\bCLIENT_BUILD_ID\\s*=\\s*["']${BUILD_ID.replace(/\./g, "\\.")}["']`);

const SHELL_PAGES = ["/", "/index.html", "/panel.html", "/registro.html", "/verificar-correo.html"];

const SHELL_MODULES = [
  "pwa", "core/session/acting_session", "core/session/auth", "catalog/admin_catalog_import", "scanning/barcode-generator", "core/build-info", "catalog/business_catalog",
  "cash/cash", "cash/cash-view", "cash/cash_scope", "cash_figures/cash_totals", "core/config", "core/storage/db", "core/storage/db_core", "core/debug", "bridges/desktop_file_actions",
  "catalog/desktop_offline_product_migration", "catalog/desktop_offline_product_policy", "core/page/dom", "staff/employees", "core/page/external_script_loader",
  "core/session/firebase_sync", "scanning/keyboard_scanner", "accounts/local_auth_provider", "core/session/local_identity_store", "core/session/local_security",
  "core/session/local_session",
  "support/support-client", "support/local-sync-diagnostics", "support/webrtc-support",
  "support/remote-control-protocol", "support/remote-input-executor", "login", "backup/offline_backup",
  "backup/offline_backup_schema", "accounts/offline_login_guard", "signup/paises", "panel", "sales/paymentCapture",
  "catalog/product_catalog_repository", "product_sync/product_generational_sync", "product_sync/product_sync_presentation",
  "product_sync/product_sync_telemetry", "products/products", "products/product_records", "products/product_store", "panel/traceability_visibility", "registro", "core/session/runtime_mode",
  "sales/sales", "scanning/scanner", "core/storage/storage_full", "panel/ui", "core/utils", "core/values", "verificar_correo",
].map((name) => `/js/${name}.js`);

const SHELL_ENTRIES = [
  ...SHELL_PAGES,
  "/styles.css",
  "/config.js",
  "/favicon.svg",
  "/icons/icon-192.png",
  "/icons/icon-512.png",
  "/manifest.webmanifest",
  "/footer/footer.css",
  "/footer/pages.css",
  "/footer/funciones.html",
  "/footer/demo.html",
  "/footer/preguntasFrecuentes.html",
  ...SHELL_MODULES,
];

// These must belong to this build; one that fails keeps the whole worker from installing, so a
// half-updated shell is never cached.
const BUILD_BOUND = new Set([...SHELL_PAGES, "/js/core/build-info.js", "/js/pwa.js", "/js/product_sync/product_generational_sync.js"]);

function failure(code) {
  const error = new Error(code);
  error.code = code;
  return error;
}

async function checkBuildBound(path, response) {
  const text = await response.text();
  if (path === "/js/core/build-info.js") {
    if (!BUILD_INFO_DECLARATION.test(text)) throw failure("PRECACHE_BUILD_INFO_MISMATCH");
    return;
  }
  if (path.endsWith(".js")) return;
  if (!text.includes(APP_VERSION_META)) throw failure("PRECACHE_HTML_BUILD_MISMATCH");
}

async function fetchShellEntry(path) {
  const response = await fetch(new Request(path, { cache: "reload" }));
  if (!response.ok) throw failure(`PRECACHE_HTTP_${response.status}`);
  if (BUILD_BOUND.has(path)) await checkBuildBound(path, response.clone());
  return response;
}

async function precacheShell() {
  const results = await Promise.allSettled(SHELL_ENTRIES.map(fetchShellEntry));
  const boundFailure = results.findIndex((result, index) => result.status === "rejected" && BUILD_BOUND.has(SHELL_ENTRIES[index]));
  if (boundFailure >= 0) {
    throw new Error(`${SHELL_ENTRIES[boundFailure]}: ${results[boundFailure].reason?.message ?? results[boundFailure].reason}`);
  }
  // Nothing is stored until every build-bound entry passed; the others that failed are
  // fetched from the network later.
  const cache = await caches.open(CACHE_NAME);
  await Promise.all(results.map((result, index) =>
    result.status === "fulfilled" ? cache.put(SHELL_ENTRIES[index], result.value) : null));
}

self.addEventListener("install", (event) => {
  event.waitUntil(precacheShell().then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    const names = await caches.keys();
    await Promise.all(names
      .filter((name) => name.startsWith(CACHE_PREFIX) && name !== CACHE_NAME)
      .map((name) => caches.delete(name)));
    await self.clients.claim();
  })());
});

self.addEventListener("message", (event) => {
  const type = event.data?.type;
  if (type === "SKIP_WAITING") {
    self.skipWaiting();
  } else if (type === "GET_BUILD_ID") {
    const answer = { type: "KESTROVA_BUILD_ID", buildId: BUILD_ID };
    if (event.ports?.[0]) event.ports[0].postMessage(answer);
    else event.source?.postMessage(answer);
  }
});

// Only a complete answer of our own origin may stand in for the network later: an error page,
// a redirect or a partial answer cached now would be served offline in place of the real file.
function isStorable(response) {
  return Boolean(response) && response.status === 200 && response.type === "basic";
}

async function pageFromNetworkFirst(event) {
  const request = event.request;
  const cache = await caches.open(CACHE_NAME);
  try {
    const response = await fetch(request);
    if (isStorable(response)) event.waitUntil(cache.put(request, response.clone()).catch(() => {}));
    return response;
  } catch {
    const cached = (await cache.match(request))
      ?? (await cache.match(request, { ignoreSearch: true }))
      ?? (await cache.match("/index.html"));
    return cached ?? Response.error();
  }
}

async function fileFromCacheThenRefresh(event) {
  const request = event.request;
  const cache = await caches.open(CACHE_NAME);
  const cached = await cache.match(request);
  const fresh = fetch(request).then(async (response) => {
    if (isStorable(response)) await cache.put(request, response.clone());
    return response;
  });
  if (cached) {
    event.waitUntil(fresh.catch(() => {}));
    return cached;
  }
  return fresh;
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  // "/__/" is the hosting's own reserved path (its sign-in helpers); it never goes through here.
  if (url.origin !== self.location.origin || url.pathname.startsWith("/__/")) return;
  event.respondWith(request.mode === "navigate" ? pageFromNetworkFirst(event) : fileFromCacheThenRefresh(event));
});
