// The JSON text made in pieces is JSON.stringify's text character for character, whatever the
// piece length, and no cut splits a surrogate pair (each piece crosses to the shell alone).
import assert from "node:assert/strict";
import { test } from "node:test";

import { jsonTextPieces } from "../../../../frontend/js/core/storage/json_text_pieces.js";

const nested = {
  metadata: { businessName: "Almacén Ñandú 😀", sections: ["products", "sales"], dbVersion: 12 },
  data: {
    products: { count: 2, items: [{ recordId: "p1", nombre: "Café 😀😀", precioVenta: 1234.5 }, { recordId: "p2" }] },
    sales: { stores: { sales: [{ id: "s1", total: -0, when: new Date(Date.UTC(2024, 2, 5)) }], saleItems: [] } },
  },
};

// [name, value]: the kinds of value JSON.stringify treats apart.
const values = [
  ["a backup-shaped document", nested],
  ["members without JSON text are left out, array holes are null", { a: undefined, b: () => 1, c: Symbol("s"), d: [undefined, () => 1, , 3], e: 1 }],
  ["numbers that have no JSON form", { nan: NaN, inf: -Infinity, negativeZero: -0, big: 1e21 }],
  ["values with their own JSON form", { date: new Date(0), boxed: new Number(5), own: { toJSON: () => "propio" }, inArray: [new String("s")] }],
  ["lone surrogates and control characters", { lone: "\ud800x\udc00", controls: "\u0000\n\t\"\\" }],
  ["an object without prototype", Object.assign(Object.create(null), { x: { y: [1, { z: 2 }] } })],
  ["empty containers", { a: {}, b: [], c: [[], {}] }],
  ["a top-level array", [nested, 1, "two"]],
  ["a plain text", "solo texto 😀"],
  ["null", null],
  ["deeper than the walk goes", { a: { b: { c: { d: { e: { f: { g: { h: { i: { j: 1 } } } } } } } } } }],
];

test("pieces join into JSON.stringify's text at every piece length, never splitting a pair", () => {
  for (const [name, value] of values) {
    const expected = JSON.stringify(value);
    for (const pieceLength of [2, 3, 7, 64, 4096]) {
      const pieces = [...jsonTextPieces(value, { pieceLength })];
      assert.equal(pieces.join(""), expected, `${name} at ${pieceLength}`);
      assert.ok(pieces.length >= 1, name);
      for (const piece of pieces) {
        assert.ok(piece.length <= pieceLength, `${name} at ${pieceLength}: a piece of ${piece.length}`);
        assert.ok(piece.length > 0 || pieces.length === 1, `${name}: an empty piece among others`);
        // Half of a pair at either end would cross alone: every piece must be well formed
        // unless the text itself held a lone surrogate there.
        if (!/\\ud8|\\udc/.test(expected)) assert.ok(piece.isWellFormed(), `${name} at ${pieceLength}: ${JSON.stringify(piece)}`);
      }
    }
  }
  assert.deepEqual([...jsonTextPieces(undefined)], []);
});

test("a text shorter than a piece is one piece; the share of values written rises to 1", () => {
  assert.deepEqual([...jsonTextPieces(nested)], [JSON.stringify(nested)]);
  const records = Array.from({ length: 1000 }, (_, index) => ({ id: `r${index}`, nombre: `Registro ${index}` }));
  const shares = [];
  const pieces = [...jsonTextPieces({ data: { stores: { rows: records } } }, { pieceLength: 2000, onProgress: (share) => shares.push(share) })];
  assert.ok(pieces.length > 10, `${pieces.length} pieces`);
  assert.equal(shares.length, pieces.length);
  assert.ok(shares.every((share, index) => share >= (shares[index - 1] ?? 0)), String(shares));
  assert.ok(shares[Math.floor(shares.length / 2)] > 0.3 && shares[Math.floor(shares.length / 2)] < 0.7, String(shares));
  assert.equal(shares.at(-1), 1);
});
