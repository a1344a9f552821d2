// The module preload lines that the bundler (shell/tools/bundle_assets.cpp) writes into every page,
// for the Chromium test servers: before </head>, one <link rel="modulepreload"> per module that the
// page's module scripts reach through static imports and re-exports (dynamic import() is left to
// run time), breadth first from the scripts in document order, each once; a module reached
// through the import map is its bundled copy, with the map's digest. The same rules as the
// bundler's, which tests/frontend/foundation/module_preload.test.mjs holds the two to.

const IDENTIFIER = /[A-Za-z0-9_$\u0080-\uffff]/;
const REGEX_AFTER_WORD = new Set(["return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case", "do", "else", "yield", "await"]);

const isIdentifierChar = (c) => c !== undefined && IDENTIFIER.test(c);
const isSpace = (c) => c === " " || c === "\t" || c === "\n" || c === "\v" || c === "\f" || c === "\r";

function skipBlank(s, at) {
  while (at < s.length) {
    if (isSpace(s[at])) at += 1;
    else if (s.startsWith("//", at)) {
      at = s.indexOf("\n", at);
      if (at < 0) return s.length;
    } else if (s.startsWith("/*", at)) {
      at = s.indexOf("*/", at + 2);
      if (at < 0) return s.length;
      at += 2;
    } else break;
  }
  return at;
}

// The end of the quoted string at `at` (after its quote), or -1 when unterminated.
function stringEnd(s, at) {
  const quote = s[at];
  for (let i = at + 1; i < s.length; i += 1) {
    if (s[i] === "\\") i += 1;
    else if (s[i] === quote) return i + 1;
    else if (s[i] === "\n" && quote !== "`") return -1;
  }
  return -1;
}

function identifierEnd(s, at) {
  while (at < s.length && isIdentifierChar(s[at])) at += 1;
  return at;
}

function declarationSpecifier(s, at, isImport) {
  at = skipBlank(s, at);
  if (at >= s.length) return null;
  const literal = (from) => {
    const end = stringEnd(s, from);
    if (end < 0) return null;
    const after = skipBlank(s, end);
    const word = s.slice(after, identifierEnd(s, after));
    if (word === "with" || word === "assert") return null;
    const text = s.slice(from + 1, end - 1);
    return text.includes("\\") ? null : text;
  };
  if (isImport && (s[at] === '"' || s[at] === "'")) return literal(at);
  if (!isImport && s[at] !== "*" && s[at] !== "{") return null;
  let braces = 0;
  while (at < s.length) {
    at = skipBlank(s, at);
    if (at >= s.length) return null;
    const c = s[at];
    if (c === "{") {
      braces += 1;
      at += 1;
    } else if (c === "}") {
      braces -= 1;
      if (braces < 0) return null;
      at += 1;
    } else if (c === "*" || c === ",") {
      at += 1;
    } else if ((c === '"' || c === "'") && braces > 0) {
      at = stringEnd(s, at);
      if (at < 0) return null;
    } else if (isIdentifierChar(c)) {
      const end = identifierEnd(s, at);
      const word = s.slice(at, end);
      at = end;
      if (braces === 0 && word === "from") {
        const next = skipBlank(s, at);
        if (s[next] === '"' || s[next] === "'") return literal(next);
      }
    } else return null;
  }
  return null;
}

// The specifiers of a module's static imports and re-exports, in source order.
export function staticImportSpecifiers(s) {
  const found = [];
  const nesting = []; // "{" for a brace, "`" for a template's ${ }
  let regexAllowed = true;
  let previous = "";
  let i = 0;
  const templateRest = (from) => {
    for (let k = from; k < s.length; k += 1) {
      if (s[k] === "\\") k += 1;
      else if (s[k] === "`") return k + 1;
      else if (s[k] === "$" && s[k + 1] === "{") {
        nesting.push("`");
        return k + 2;
      }
    }
    return s.length;
  };
  while (i < s.length) {
    i = skipBlank(s, i);
    if (i >= s.length) break;
    const c = s[i];
    if (c === '"' || c === "'") {
      const end = stringEnd(s, i);
      i = end < 0 ? s.length : end;
      regexAllowed = false;
    } else if (c === "`") {
      i = templateRest(i + 1);
      regexAllowed = false;
    } else if (c === "/" && regexAllowed) {
      let inClass = false;
      for (i += 1; i < s.length && s[i] !== "\n"; i += 1) {
        if (s[i] === "\\") i += 1;
        else if (s[i] === "[") inClass = true;
        else if (s[i] === "]") inClass = false;
        else if (s[i] === "/" && !inClass) break;
      }
      i = identifierEnd(s, i + 1);
      regexAllowed = false;
    } else if (isIdentifierChar(c)) {
      const end = identifierEnd(s, i);
      const word = s.slice(i, end);
      if (nesting.length === 0 && previous !== "." && (word === "import" || word === "export")) {
        const specifier = declarationSpecifier(s, end, word === "import");
        if (specifier !== null) found.push(specifier);
      }
      regexAllowed = REGEX_AFTER_WORD.has(word);
      i = end;
    } else {
      if (c === "{") nesting.push("{");
      else if (c === "}") {
        const closesTemplate = nesting.at(-1) === "`";
        nesting.pop();
        if (closesTemplate) {
          i = templateRest(i + 1);
          regexAllowed = false;
          previous = "`";
          continue;
        }
      }
      regexAllowed = c !== ")" && c !== "]";
      i += 1;
    }
    previous = c;
  }
  return found;
}

// A path of the served site for a specifier met in `base`, or null when it leaves the site:
// relative and absolute paths resolve against the base; other names only through the import map.
export function resolveModulePath(specifier, base, imports, bareIsRelative) {
  if (Object.hasOwn(imports, specifier)) return imports[specifier];
  if (!specifier || /[?#%\\]/.test(specifier) || specifier.startsWith("//")) return null;
  let relative = specifier.startsWith("./") || specifier.startsWith("../");
  if (!relative && !specifier.startsWith("/")) {
    const colon = specifier.indexOf(":");
    const slash = specifier.indexOf("/");
    if (!bareIsRelative || (colon >= 0 && (slash < 0 || colon < slash))) return null;
    relative = true;
  }
  const joined = relative ? base.slice(0, base.lastIndexOf("/") + 1) + specifier : specifier;
  const parts = [];
  for (const part of joined.slice(1).split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return `/${parts.join("/")}`;
}

function pageModuleScripts(html) {
  const scripts = [];
  let at = 0;
  while (at < html.length) {
    const comment = html.indexOf("<!--", at);
    const tag = html.indexOf("<script", at);
    if (tag < 0) break;
    if (comment >= 0 && comment < tag) {
      const close = html.indexOf("-->", comment + 4);
      if (close < 0) break;
      at = close + 3;
      continue;
    }
    const tagEnd = html.indexOf(">", tag);
    if (tagEnd < 0) break;
    const attributes = new Map();
    for (let i = tag + 7; i < tagEnd; ) {
      while (i < tagEnd && (isSpace(html[i]) || html[i] === "/")) i += 1;
      const nameStart = i;
      while (i < tagEnd && html[i] !== "=" && !isSpace(html[i])) i += 1;
      const name = html.slice(nameStart, i).toLowerCase();
      let value = "";
      if (i < tagEnd && html[i] === "=") {
        i += 1;
        if (html[i] === '"' || html[i] === "'") {
          let close = html.indexOf(html[i], i + 1);
          if (close < 0 || close > tagEnd) close = tagEnd;
          value = html.slice(i + 1, close);
          i = close + 1;
        } else {
          const valueStart = i;
          while (i < tagEnd && !isSpace(html[i])) i += 1;
          value = html.slice(valueStart, i);
        }
      }
      if (name && !attributes.has(name)) attributes.set(name, value);
    }
    let close = html.indexOf("</script", tagEnd);
    if (close < 0) close = html.length;
    if ((attributes.get("type") ?? "").toLowerCase() === "module") {
      scripts.push(attributes.has("src") ? { src: attributes.get("src") } : { inline: html.slice(tagEnd + 1, close) });
    }
    at = close;
  }
  return scripts;
}

// readModule(path) answers the text of a served module, or null when the site does not hold it.
export function modulePreloadPaths(page, html, readModule, imports = {}) {
  const queue = [];
  const sources = new Map();
  const enqueue = (path) => {
    if (path === null || queue.includes(path)) return;
    const source = readModule(path);
    if (source === null || source === undefined) return;
    sources.set(path, source);
    queue.push(path);
  };
  for (const script of pageModuleScripts(html)) {
    if (script.src !== undefined) enqueue(resolveModulePath(script.src, page, imports, true));
    else for (const specifier of staticImportSpecifiers(script.inline)) enqueue(resolveModulePath(specifier, page, imports, false));
  }
  for (let next = 0; next < queue.length; next += 1) {
    const path = queue[next];
    for (const specifier of staticImportSpecifiers(sources.get(path))) enqueue(resolveModulePath(specifier, path, imports, false));
  }
  return queue;
}

// The page with the preload lines before </head>; `integrity` maps a bundled copy to its digest.
export function withModulePreloads(html, paths, integrity = {}) {
  const headEnd = html.indexOf("</head>");
  if (paths.length === 0 || headEnd < 0) return html;
  const links = paths
    .map((path) => `  <link rel="modulepreload" href="${path}"${Object.hasOwn(integrity, path) ? ` integrity="${integrity[path]}"` : ""}>\n`)
    .join("");
  return html.slice(0, headEnd) + links + html.slice(headEnd);
}
