// The soft shadow of the panel's container and of the cards is an image of the shadow (a border
// image), not a box-shadow the engine blurs again at every repaint under it: the images in the
// style sheet are the ones scripts/shadow_slices.mjs makes for the sheet's own --shadow-soft and
// card radius, so a token changed without the images made again is caught here.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { SHADOWS, shadowCss } from "../../../scripts/shadow_slices.mjs";

const css = readFileSync(new URL("../../../frontend/styles.css", import.meta.url), "utf8");

// The declarations of the first top-level rule with exactly this selector.
function rule(selector) {
  const match = new RegExp(`(?:^|\\n)${selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} \\{([^}]*)\\}`).exec(css);
  assert.ok(match, `a rule for ${selector}`);
  return match[1];
}

const declarations = (block) => block.split(";").map((line) => line.trim().replace(/\s+/g, " ")).filter(Boolean);

test("the container's and the cards' shadows are the generator's images, with no blurred box-shadow", () => {
  for (const [selector, name] of [
    [".container", "container"],
    [".main-container", "main-container"],
    [".card", "card"],
  ]) {
    const block = rule(selector);
    assert.doesNotMatch(block, /box-shadow/, `${selector} keeps no box-shadow`);
    const wanted = declarations(shadowCss(SHADOWS.find((shadow) => shadow.name === name)));
    const found = declarations(block);
    for (const line of wanted) assert.ok(found.includes(line), `${selector} draws ${line.slice(0, 60)}`);
  }
});

test("the images are made for the sheet's own soft shadow, card radius and card border", () => {
  const token = (name) => new RegExp(`${name}: ([^;]+);`).exec(css)[1].trim();
  const [, offsetY, blur, r, g, b, alpha] = /^0 (\d+)px (\d+)px rgba\((\d+), (\d+), (\d+), ([\d.]+)\)$/.exec(token("--shadow-soft")).map(Number);
  const radius = Number(/^(\d+)px$/.exec(token("--radius-card"))[1]);
  const line = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(token("--line")).slice(1).map((hex) => parseInt(hex, 16));
  for (const shadow of SHADOWS) {
    assert.deepEqual({ offsetY: shadow.offsetY, blur: shadow.blur, color: shadow.color, alpha: shadow.alpha }, { offsetY, blur, color: [r, g, b], alpha }, shadow.name);
    assert.equal(shadow.radii[0], radius, `${shadow.name}: the card radius`);
  }
  assert.deepEqual(SHADOWS.find((shadow) => shadow.name === "card").border, { width: 1, color: line });
  assert.match(rule(".card"), /border: 1px solid var\(--line\)/);
  assert.match(rule(".main-container"), /border-bottom-left-radius: 0;[\s\S]*border-bottom-right-radius: 0/);
  assert.deepEqual(SHADOWS.find((shadow) => shadow.name === "main-container").radii, [radius, radius, 0, 0]);
});
