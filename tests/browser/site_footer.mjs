// The one site footer as the bundler (shell/tools/bundle_assets.cpp) writes it into the pages,
// for the test servers that serve frontend/ themselves: the marker <!-- kestrova:site-footer -->
// (optionally followed by names of the fragment's optional blocks) becomes the fragment
// frontend/partials/site-footer.html, with {{root}} turned into the way back to the site's root
// from the page's folder, and every line after the first indented as the marker was. The output
// is byte for byte the bundler's (a test compares the two).

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export const SITE_FOOTER_MARKER = "<!-- kestrova:site-footer -->";
export const SITE_FOOTER_FRAGMENT_KEY = "/partials/site-footer.html";
export const SITE_FOOTER_FRAGMENT_FILE = path.join(ROOT, "frontend", SITE_FOOTER_FRAGMENT_KEY);

const MARKER_START = "<!-- kestrova:site-footer";
const OPTION_OPEN = "<!-- kestrova:site-footer-option ";
const OPTION_CLOSE = "<!-- /kestrova:site-footer-option -->";
const COMMENT_END = " -->";
const ROOT_PLACEHOLDER = "{{root}}";
const OPTION_NAME = /^[a-z0-9-]+$/;
const BLANK = /[ \t\r\n]/;

export function readSiteFooterFragment(file = SITE_FOOTER_FRAGMENT_FILE) {
  return readFileSync(file, "utf8");
}

// "/index.html" -> "", "/footer/funciones.html" -> "../".
export function relativeRoot(pagePath) {
  return "../".repeat(pagePath.slice(1).split("/").length - 1);
}

const trimBlank = (text) => text.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, "");

export function renderSiteFooter(fragment, root, options = []) {
  const lines = [];
  const declared = [];
  let open = null;
  for (const line of fragment.split("\n")) {
    const text = trimBlank(line);
    if (text === OPTION_CLOSE) {
      if (open === null) throw new Error(`${SITE_FOOTER_FRAGMENT_KEY}: an option block closes that was never opened`);
      open = null;
    } else if (text.startsWith(OPTION_OPEN) && text.endsWith(COMMENT_END)) {
      const name = trimBlank(text.slice(OPTION_OPEN.length, text.length - COMMENT_END.length));
      if (!OPTION_NAME.test(name)) throw new Error(`${SITE_FOOTER_FRAGMENT_KEY}: bad option block name '${name}'`);
      if (open !== null) throw new Error(`${SITE_FOOTER_FRAGMENT_KEY}: option block '${name}' opens inside '${open}'`);
      open = name;
      declared.push(name);
    } else if (open === null || options.includes(open)) {
      lines.push(line);
    }
  }
  if (open !== null) throw new Error(`${SITE_FOOTER_FRAGMENT_KEY}: option block '${open}' is never closed`);
  for (const option of options) {
    if (!declared.includes(option)) throw new Error(`the site footer has no option block '${option}'`);
  }
  return lines.map((line) => `${line}\n`).join("").replace(/[ \t\r\n]+$/, "").split(ROOT_PLACEHOLDER).join(root);
}

// A page as the bundle holds it. pagePath is the page's path from the site's root ("/footer/demo.html").
// fragment: the fragment's text (read from frontend/ when not given), or null when there is none
// (a page with the marker then fails).
export function withSiteFooter(html, pagePath, fragment) {
  let at = html.indexOf(MARKER_START);
  while (at !== -1) {
    const after = at + MARKER_START.length;
    if (after >= html.length || !BLANK.test(html[after])) {
      at = html.indexOf(MARKER_START, after);
      continue;
    }
    const end = html.indexOf("-->", after);
    if (end === -1) throw new Error(`${pagePath}: the site footer marker is never closed`);
    const options = html.slice(after, end).split(/[ \t\r\n]+/).filter(Boolean);
    for (const option of options) {
      if (!OPTION_NAME.test(option)) throw new Error(`${pagePath}: bad site footer option '${option}'`);
    }
    if (fragment === undefined) fragment = readSiteFooterFragment();
    if (fragment === null) throw new Error(`${pagePath} asks for the site footer, but ${SITE_FOOTER_FRAGMENT_KEY} is missing`);
    let footer;
    try {
      footer = renderSiteFooter(fragment, relativeRoot(pagePath), options);
    } catch (error) {
      throw new Error(`${pagePath}: ${error.message}`);
    }
    const lineStart = html.lastIndexOf("\n", at - 1) + 1;
    const indent = /^[ \t]*$/.test(html.slice(lineStart, at)) ? html.slice(lineStart, at) : "";
    footer = footer.split("\n").join(`\n${indent}`);
    html = html.slice(0, at) + footer + html.slice(end + 3);
    at = html.indexOf(MARKER_START, at + footer.length);
  }
  return html;
}
