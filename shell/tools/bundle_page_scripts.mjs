// Build-time tool: each page's module scripts made into one script, so the program fetches and
// compiles one file per page at start instead of every module one by one.
//
//   node bundle_page_scripts.mjs SITE_DIR OUT_DIR IMPORTS_FILE
//
// For every page under SITE_DIR whose <script type="module" src="..."> lines name the site's own
// modules, it writes into OUT_DIR (bundled after SITE_DIR, so its files win):
//   - bundle/<page>.js: the page's module scripts in their order with every module they import
//     statically, and, under names of its own, every binding those modules export;
//   - bundle/<page>/<module path>: one small module per bundled module, which re-exports that
//     module's bindings from the page's bundle;
//   - the page itself, its module scripts replaced by the one bundle script;
// and into IMPORTS_FILE lines "PAGE ADDRESS RE-EXPORT" (/panel.html /js/core/storage/db.js
// /bundle/panel/js/core/storage/db.js), which the asset bundler adds to each page's import map.
// Whatever the page imports later by a module's own address (a dynamic import, a module of the
// site outside the bundle, a script evaluated in the page) the import map sends to that module's
// re-export, so each module exists once per page. Dynamic imports stay imports: they keep the
// module's own address, and a module reached only through them (the cloud set-up, loaded on
// first use) stays out of the bundle and loads as it always did. The modules' own files are
// still served as written, for the pages that load them directly.

import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import process from "node:process";

import * as esbuild from "esbuild";

const BUNDLE_FOLDER = "bundle";
const MODULE_SCRIPT = /<script\b[^>]*\btype=["']?module\b[^>]*>/gi;
const PLAIN_MODULE_SCRIPT = /^<script type="module" src="([^"]+)"><\/script>$/;
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

class BuildError extends Error {}

function sitePages(root, folder = root) {
  const pages = [];
  for (const entry of readdirSync(folder, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) pages.push(...sitePages(root, file));
    else if (entry.name.endsWith(".html")) pages.push(file);
  }
  return pages;
}

// "/js/panel.js" for SITE_DIR/js/panel.js.
function siteAddress(root, file) {
  const relative = path.relative(root, file);
  if (relative === ".." || relative.startsWith(`..${path.sep}`) || path.isAbsolute(relative)) return null;
  return `/${relative.split(path.sep).join("/")}`;
}

// The page's module scripts that name the site's own files, each with its whole tag and the file.
// A module script in any other form stops the build: it would be left out of the bundle unseen.
function moduleScripts(root, pageFile, html) {
  const scripts = [];
  for (const match of html.matchAll(MODULE_SCRIPT)) {
    const end = html.indexOf("</script>", match.index);
    const tag = html.slice(match.index, end < 0 ? html.length : end + "</script>".length);
    const plain = PLAIN_MODULE_SCRIPT.exec(tag);
    if (!plain) {
      if (/\bsrc=/.test(match[0]) || !/^<script type="module">/.test(tag)) {
        throw new BuildError(`${pageFile}: module script not in the form <script type="module" src="..."></script>: ${match[0]}`);
      }
      continue;  // an inline module: its imports go through the import map like any other
    }
    const src = plain[1];
    if (HAS_SCHEME.test(src) || src.startsWith("//")) {
      throw new BuildError(`${pageFile}: module script from outside the site: ${src}`);
    }
    const file = src.startsWith("/") ? path.join(root, src) : path.resolve(path.dirname(pageFile), src);
    if (!siteAddress(root, file) || !isFile(file)) throw new BuildError(`${pageFile}: module script ${src} is not a file of the site`);
    scripts.push({ tag, index: match.index, file });
  }
  return scripts;
}

function isFile(file) {
  try {
    return statSync(file).isFile();
  } catch {
    return false;
  }
}

// Resolves what the modules import: the site's own files by their paths, absolute addresses
// against the site's root; vendor addresses (with a scheme) and dynamic imports stay imports of
// the page, dynamic ones rewritten to the module's absolute address, since the bundle lives in
// another folder than the module that wrote them.
function siteImports(root) {
  return {
    name: "site-imports",
    setup(build) {
      build.onResolve({ filter: /.*/ }, (args) => {
        if (args.kind === "entry-point") return undefined;
        if (HAS_SCHEME.test(args.path)) return { path: args.path, external: true };
        if (!args.path.startsWith(".") && !args.path.startsWith("/")) {
          return { errors: [{ text: `bare module specifier "${args.path}": the site's modules import files by path` }] };
        }
        const file = args.path.startsWith("/") ? path.join(root, args.path) : path.resolve(args.resolveDir, args.path);
        const address = siteAddress(root, file);
        if (!address) return { errors: [{ text: `"${args.path}" is outside the site` }] };
        if (args.kind === "dynamic-import") return { path: address, external: true };
        return { path: file };
      });
    },
  };
}

const common = (root) => ({
  absWorkingDir: root,
  bundle: true,
  format: "esm",
  charset: "utf8",
  legalComments: "none",
  logLevel: "silent",
  plugins: [siteImports(root)],
});

function entrySource(root, scripts, modules = []) {
  const lines = scripts.map(({ file }) => `import ${JSON.stringify(`.${siteAddress(root, file)}`)};`);
  modules.forEach(({ file, exports }, index) => {
    if (exports.length === 0) return;
    const names = exports.map((name) => `${name} as m${index}$${name}`).join(", ");
    lines.push(`export { ${names} } from ${JSON.stringify(`.${siteAddress(root, file)}`)};`);
  });
  return `${lines.join("\n")}\n`;
}

function failed(page, error) {
  const messages = error.errors?.map((item) => `${item.location ? `${item.location.file}:${item.location.line}: ` : ""}${item.text}`);
  return new BuildError(`${page}: ${messages?.length ? messages.join("\n  ") : error.message}`);
}

// Every module of the page's static graph, with the names it exports.
async function pageModules(root, pageKey, scripts) {
  let graph;
  try {
    graph = await esbuild.build({
      ...common(root),
      stdin: { contents: entrySource(root, scripts), resolveDir: root, sourcefile: `${pageKey}.entry.js` },
      write: false,
      metafile: true,
      outdir: "out",
    });
  } catch (error) {
    throw failed(pageKey, error);
  }
  const files = Object.keys(graph.metafile.inputs)
    .filter((input) => !input.startsWith("<stdin>") && !input.endsWith(".entry.js"))
    .map((input) => path.resolve(root, input))
    .sort();
  // Each module as an entry of its own tells its exports, those gathered by "export *" too.
  let named;
  try {
    named = await esbuild.build({
      ...common(root),
      entryPoints: files,
      splitting: true,
      write: false,
      metafile: true,
      outdir: path.join(root, "out"),
      outbase: root,
    });
  } catch (error) {
    throw failed(pageKey, error);
  }
  const exports = new Map();
  for (const output of Object.values(named.metafile.outputs)) {
    if (output.entryPoint) exports.set(path.resolve(root, output.entryPoint), [...output.exports].sort());
  }
  return files.map((file) => {
    const names = exports.get(file);
    if (!names) throw new BuildError(`${pageKey}: no exports found for ${file}`);
    for (const name of names) {
      if (!/^[A-Za-z_$][\w$]*$/.test(name)) throw new BuildError(`${file}: export name ${JSON.stringify(name)} is not an identifier`);
    }
    return { file, exports: names };
  });
}

async function bundlePage(root, outDir, pageFile) {
  const html = readFileSync(pageFile, "utf8");
  const scripts = moduleScripts(root, pageFile, html);
  if (scripts.length === 0) return [];
  const pageKey = siteAddress(root, pageFile);
  const name = pageKey.slice(1, -".html".length);
  const bundleKey = `/${BUNDLE_FOLDER}/${name}.js`;
  const modules = await pageModules(root, pageKey, scripts);

  let built;
  try {
    built = await esbuild.build({
      ...common(root),
      stdin: { contents: entrySource(root, scripts, modules), resolveDir: root, sourcefile: `${pageKey}.entry.js` },
      outfile: path.join(outDir, bundleKey),
      banner: { js: `// ${pageKey}: its module scripts in one, made at build time.` },
      write: false,
    });
  } catch (error) {
    throw failed(pageKey, error);
  }
  const code = built.outputFiles[0].text;
  // A computed address would be resolved against the bundle's folder, not its module's; one
  // written as a template is expanded by esbuild into every file it could name.
  const computed = /\bimport\(\s*(?!["'])|\b__glob\(/.exec(code);
  if (computed) {
    throw new BuildError(`${pageKey}: a dynamic import of a computed address cannot be bundled: ${code.slice(computed.index, computed.index + 60)}`);
  }
  mkdirSync(path.dirname(path.join(outDir, bundleKey)), { recursive: true });
  writeFileSync(path.join(outDir, bundleKey), code);

  const imports = [];
  modules.forEach(({ file, exports }, index) => {
    const address = siteAddress(root, file);
    const facadeKey = `/${BUNDLE_FOLDER}/${name}${address}`;
    const source = exports.length
      ? `export { ${exports.map((exported) => `m${index}$${exported} as ${exported}`).join(", ")} } from ${JSON.stringify(bundleKey)};\n`
      : `import ${JSON.stringify(bundleKey)};\n`;
    mkdirSync(path.dirname(path.join(outDir, facadeKey)), { recursive: true });
    writeFileSync(path.join(outDir, facadeKey), source);
    imports.push([pageKey, address, facadeKey]);
  });

  // The first module script becomes the bundle's, the others go; deferred module scripts run in
  // document order, which the bundle keeps.
  const relative = path.posix.relative(path.posix.dirname(pageKey), bundleKey);
  let rewritten = "";
  let at = 0;
  scripts.forEach(({ tag, index }, order) => {
    let before = html.slice(at, index);
    if (order > 0) before = before.replace(/\n[ \t]*$/, "");  // the dropped tag's own line
    rewritten += before;
    if (order === 0) rewritten += `<script type="module" src="${relative}"></script>`;
    at = index + tag.length;
  });
  rewritten += html.slice(at);
  mkdirSync(path.dirname(path.join(outDir, pageKey)), { recursive: true });
  writeFileSync(path.join(outDir, pageKey), rewritten);
  return imports;
}

async function main([root, outDir, importsFile]) {
  if (!root || !outDir || !importsFile) {
    console.error("usage: node bundle_page_scripts.mjs SITE_DIR OUT_DIR IMPORTS_FILE");
    return 2;
  }
  root = path.resolve(root);
  outDir = path.resolve(outDir);
  if (readdirSync(root).includes(BUNDLE_FOLDER)) {
    console.error(`bundle_page_scripts: ${root} has its own ${BUNDLE_FOLDER}, where the page bundles go`);
    return 1;
  }
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  const lines = [];
  try {
    for (const page of sitePages(root)) {
      for (const entry of await bundlePage(root, outDir, page)) {
        if (entry.some((part) => /\s/.test(part))) throw new BuildError(`${page}: a path with blanks cannot be listed: ${entry.join(" ")}`);
        lines.push(entry.join(" "));
      }
    }
  } catch (error) {
    if (!(error instanceof BuildError)) throw error;
    console.error(`bundle_page_scripts: ${error.message}`);
    return 1;
  }
  writeFileSync(importsFile, lines.length ? `${lines.join("\n")}\n` : "");
  return 0;
}

process.exitCode = await main(process.argv.slice(2));
