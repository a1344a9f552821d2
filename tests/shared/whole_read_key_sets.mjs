// Stores of many kinds of keys for the whole read in key ranges (readAllRows): the module test on
// fake-indexeddb and the Chromium page test read each the same way. `parts` says how the read
// must have been cut: "balanced" (four parts of about a quarter each), "several" (more than one
// part with rows) or "one" (a single read).

// mulberry32: the same keys on every run.
function pseudoRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let mixed = Math.imul(state ^ (state >>> 15), state | 1);
    mixed ^= mixed + Math.imul(mixed ^ (mixed >>> 7), mixed | 61);
    return ((mixed ^ (mixed >>> 14)) >>> 0) / 4294967296;
  };
}

const hex = (random, length) => Array.from({ length }, () => Math.floor(random() * 16).toString(16)).join("");

export const WHOLE_READ_KEY_SETS = [
  {
    name: "6,000 ids made from the time, as a day's sales",
    parts: "balanced",
    keys: () => {
      const random = pseudoRandom(7);
      return Array.from({ length: 6000 }, (_, index) => `V-${1797552076344 + index * 11 + Math.floor(random() * 5)}-${hex(random, 8)}`);
    },
  },
  {
    name: "2,500 random hex ids",
    parts: "several",
    keys: () => {
      const random = pseudoRandom(11);
      return Array.from({ length: 2500 }, () => `${hex(random, 8)}-${hex(random, 4)}`);
    },
  },
  {
    name: "3,000 numbers, negative and fractional among them",
    parts: "balanced",
    keys: () => Array.from({ length: 3000 }, (_, index) => (index - 1500) / 4),
  },
  {
    name: "numbers and texts together",
    parts: "one",
    keys: () => Array.from({ length: 2400 }, (_, index) => (index % 2 === 0 ? index : `t${index}`)),
  },
  {
    name: "texts that begin one another, the empty text, surrogates and the last code unit",
    parts: "several",
    keys: () => {
      const random = pseudoRandom(3);
      const units = [0, 1, 0x41, 0x7f, 0xd7ff, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000, 0xfffe, 0xffff];
      const keys = new Set(["", "a", "a\u0000", "a\u0000b", "\ud83d\ude00", "\ud800", "\uffff", "\uffff\uffff"]);
      while (keys.size < 2600) {
        const length = 1 + Math.floor(random() * 4);
        keys.add(Array.from({ length }, () => String.fromCharCode(units[Math.floor(random() * units.length)])).join(""));
      }
      return [...keys];
    },
  },
  {
    name: "runs of digits of different lengths",
    parts: "several",
    keys: () => Array.from({ length: 2500 }, (_, index) => `t${index * 7}`),
  },
  { name: "a small store", parts: "one", keys: () => Array.from({ length: 50 }, (_, index) => `V-${1797552076344 + index}`) },
  { name: "an empty store", parts: "one", keys: () => [] },
];

/** Whether the sizes of the parts read are as the key set says; an explanation when not. */
export function partsAsExpected(expected, sizes) {
  const total = sizes.reduce((sum, size) => sum + size, 0);
  const filled = sizes.filter((size) => size > 0).length;
  const ok =
    expected === "one"
      ? sizes.length === 1
      : expected === "several"
        ? filled > 1
        : sizes.length === 4 && sizes.every((size) => size >= total * 0.2 && size <= total * 0.3);
  return ok ? "" : `parts ${JSON.stringify(sizes)} are not ${expected}`;
}
