// Writes the style sheet's soft box shadows as nine-slice PNG images (data URLs) with the CSS that
// draws them as a border image. WebKitGTK without accelerated compositing re-blurs an element's
// whole box-shadow every time any rectangle over that element is repainted; an image of the same
// shadow only copies pixels. The shadow is the one CSS draws: a rounded box's shape moved by the
// offset, blurred by a Gaussian, and cut away under the box itself. The Gaussian's sigma is the
// one WebKitGTK's own rendering of a 24 px blur measures as (13 px; CSS's blur / 2 would be 12).
//
//   node scripts/shadow_slices.mjs   (prints the CSS declarations of each shadow)

import { deflateSync } from "node:zlib";

// The shadows the style sheet draws this way: --shadow-soft on rounded cards and on the panel's
// container, whose lower corners are square.
// A border image takes the place of the element's border, so a card's 1 px border is drawn into
// its image too.
const SOFT = { offsetY: 10, blur: 24, sigma: 13, color: [15, 23, 42], alpha: 0.06 };
export const SHADOWS = [
  { name: "container", ...SOFT, radii: [14, 14, 14, 14] },
  { name: "main-container", ...SOFT, radii: [14, 14, 0, 0] },
  { name: "card", ...SOFT, radii: [14, 14, 14, 14], border: { width: 1, color: [219, 227, 239] } },
];

const SUPERSAMPLE = 8;

// Coverage (0..1) of a pixel by a rounded rectangle with radii [top-left, top-right,
// bottom-right, bottom-left], sampled on a grid.
function coverage(px, py, rect) {
  const { x, y, width, height, radii } = rect;
  let inside = 0;
  for (let sy = 0; sy < SUPERSAMPLE; sy += 1) {
    for (let sx = 0; sx < SUPERSAMPLE; sx += 1) {
      const u = px + (sx + 0.5) / SUPERSAMPLE;
      const v = py + (sy + 0.5) / SUPERSAMPLE;
      if (u < x || v < y || u > x + width || v > y + height) continue;
      const corners = [
        [radii[0], x + radii[0], y + radii[0], u < x + radii[0] && v < y + radii[0]],
        [radii[1], x + width - radii[1], y + radii[1], u > x + width - radii[1] && v < y + radii[1]],
        [radii[2], x + width - radii[2], y + height - radii[2], u > x + width - radii[2] && v > y + height - radii[2]],
        [radii[3], x + radii[3], y + height - radii[3], u < x + radii[3] && v > y + height - radii[3]],
      ];
      const outside = corners.some(([r, cx, cy, near]) => r > 0 && near && (u - cx) ** 2 + (v - cy) ** 2 > r * r);
      if (!outside) inside += 1;
    }
  }
  return inside / (SUPERSAMPLE * SUPERSAMPLE);
}

function gaussianKernel(sigma) {
  const reach = Math.ceil(3 * sigma);
  const weights = [];
  for (let i = -reach; i <= reach; i += 1) weights.push(Math.exp(-(i * i) / (2 * sigma * sigma)));
  const sum = weights.reduce((a, b) => a + b, 0);
  return { reach, weights: weights.map((w) => w / sum) };
}

function blurPass(source, width, height, kernel, horizontal) {
  const out = new Float64Array(width * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      let sum = 0;
      for (let k = -kernel.reach; k <= kernel.reach; k += 1) {
        const sx = horizontal ? x + k : x;
        const sy = horizontal ? y : y + k;
        if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
        sum += source[sy * width + sx] * kernel.weights[k + kernel.reach];
      }
      out[y * width + x] = sum;
    }
  }
  return out;
}

// The slices: how far the image reaches outside the box (where the shadow fades out) and how far
// into it along each side (the corner's round cut plus where the corner still changes the shadow).
export function shadowGeometry({ offsetY, blur, sigma: measured, radii }) {
  const sigma = measured ?? blur / 2;
  const reach = Math.ceil(3 * sigma);
  const outset = { top: Math.max(0, reach - offsetY), right: reach, bottom: reach + offsetY, left: reach };
  const tail = Math.ceil(sigma);
  const inset = {
    top: Math.max(offsetY + Math.max(radii[0], radii[1]) + tail, Math.max(radii[0], radii[1])),
    right: Math.max(radii[1], radii[2]) + tail,
    bottom: Math.max(Math.max(radii[2], radii[3]) + tail - offsetY, Math.max(radii[2], radii[3]), 1),
    left: Math.max(radii[0], radii[3]) + tail,
  };
  return { sigma, outset, inset };
}

// RGBA pixels of the nine-slice image: the shadow of a box large enough that its sides are
// straight far from the corners, with the middle cut down to a few uniform pixels.
export function shadowImage(shadow) {
  const { sigma, outset, inset } = shadowGeometry(shadow);
  const middle = 4;
  const boxWidth = inset.left + inset.right + 200;
  const boxHeight = inset.top + inset.bottom + 200;
  const width = outset.left + boxWidth + outset.right;
  const height = outset.top + boxHeight + outset.bottom;
  const box = { x: outset.left, y: outset.top, width: boxWidth, height: boxHeight, radii: shadow.radii };
  const moved = { ...box, y: box.y + shadow.offsetY };
  const bw = shadow.border?.width ?? 0;
  const innerBox = { x: box.x + bw, y: box.y + bw, width: box.width - 2 * bw, height: box.height - 2 * bw, radii: shadow.radii.map((r) => Math.max(0, r - bw)) };
  const mask = new Float64Array(width * height);
  for (let y = 0; y < height; y += 1) for (let x = 0; x < width; x += 1) mask[y * width + x] = coverage(x, y, moved);
  const kernel = gaussianKernel(sigma);
  const blurred = blurPass(blurPass(mask, width, height, kernel, true), width, height, kernel, false);
  const keepX = [...Array(outset.left + inset.left).keys()];
  const midX = Math.floor(width / 2);
  for (let i = 0; i < middle; i += 1) keepX.push(midX + i);
  for (let x = width - outset.right - inset.right; x < width; x += 1) keepX.push(x);
  const keepY = [...Array(outset.top + inset.top).keys()];
  const midY = Math.floor(height / 2);
  for (let i = 0; i < middle; i += 1) keepY.push(midY + i);
  for (let y = height - outset.bottom - inset.bottom; y < height; y += 1) keepY.push(y);
  const pixels = Buffer.alloc(keepX.length * keepY.length * 4);
  keepY.forEach((y, row) => {
    keepX.forEach((x, column) => {
      const outer = coverage(x, y, box);
      const shade = shadow.alpha * blurred[y * width + x] * (1 - outer);
      // The border ring over the shadow, premultiplied, then back to straight colour.
      const ring = shadow.border ? Math.max(0, outer - coverage(x, y, innerBox)) : 0;
      const alpha = ring + shade * (1 - ring);
      const at = (row * keepX.length + column) * 4;
      for (let channel = 0; channel < 3; channel += 1) {
        const premultiplied = (shadow.border?.color[channel] ?? 0) * ring + shadow.color[channel] * shade * (1 - ring);
        pixels[at + channel] = alpha > 0 ? Math.round(premultiplied / alpha) : 0;
      }
      pixels[at + 3] = Math.round(255 * alpha);
    });
  });
  return {
    width: keepX.length,
    height: keepY.length,
    pixels,
    slice: { top: outset.top + inset.top, right: outset.right + inset.right, bottom: outset.bottom + inset.bottom, left: outset.left + inset.left },
    outset,
  };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

export function encodePng({ width, height, pixels }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) pixels.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export function shadowCss(shadow) {
  const image = shadowImage(shadow);
  const { slice, outset } = image;
  const url = `data:image/png;base64,${encodePng(image).toString("base64")}`;
  return [
    `border-image-source: url("${url}");`,
    `border-image-slice: ${slice.top} ${slice.right} ${slice.bottom} ${slice.left};`,
    `border-image-width: ${slice.top}px ${slice.right}px ${slice.bottom}px ${slice.left}px;`,
    `border-image-outset: ${outset.top}px ${outset.right}px ${outset.bottom}px ${outset.left}px;`,
  ].join("\n");
}

if (import.meta.url === `file://${process.argv[1]}`) {
  for (const shadow of SHADOWS) console.log(`/* ${shadow.name} */\n${shadowCss(shadow)}\n`);
}
