#!/usr/bin/env node
// Draws the brand mark and the logo as PNG files under web/assets/. The output
// is committed; run this again only when the artwork changes.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "web", "assets");

const TEAL = [15, 118, 110];
const TEAL_LIGHT = [20, 150, 136];
const INK = [15, 23, 42];
const WHITE = [255, 255, 255];

// --- PNG encoding (RGBA, 8 bits per channel, no filtering) ---

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// --- Drawing with signed distances (anti-aliased by coverage of one pixel) ---

function segmentDistance(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function roundedRectDistance(px, py, x, y, w, h, r) {
  const qx = Math.abs(px - (x + w / 2)) - (w / 2 - r);
  const qy = Math.abs(py - (y + h / 2)) - (h / 2 - r);
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}

function arc(cx, cy, r, from, to, steps = 16) {
  return Array.from({ length: steps + 1 }, (_, i) => {
    const a = from + ((to - from) * i) / steps;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  });
}

class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.pixels = Buffer.alloc(width * height * 4);
  }

  // Paints `colour(x, y)` where `distance(x, y)` (in pixels) is negative.
  fill(distance, colour, box = [0, 0, this.width, this.height]) {
    const [x0, y0, x1, y1] = box.map((v) => Math.round(v));
    for (let y = Math.max(0, y0); y < Math.min(this.height, y1); y++) {
      for (let x = Math.max(0, x0); x < Math.min(this.width, x1); x++) {
        const cover = Math.max(0, Math.min(1, 0.5 - distance(x + 0.5, y + 0.5)));
        if (cover > 0) this.blend(x, y, typeof colour === "function" ? colour(x, y) : colour, cover);
      }
    }
  }

  blend(x, y, [r, g, b], alpha) {
    const i = (y * this.width + x) * 4;
    const a0 = this.pixels[i + 3] / 255;
    const a = alpha + a0 * (1 - alpha);
    const mix = (c, c0) => Math.round((c * alpha + c0 * a0 * (1 - alpha)) / a);
    this.pixels[i] = mix(r, this.pixels[i]);
    this.pixels[i + 1] = mix(g, this.pixels[i + 1]);
    this.pixels[i + 2] = mix(b, this.pixels[i + 2]);
    this.pixels[i + 3] = Math.round(a * 255);
  }

  strokes(polylines, width, colour) {
    const segments = polylines.flatMap((line) => line.slice(1).map((p, i) => [line[i], p]));
    const xs = segments.flat().map((p) => p[0]);
    const ys = segments.flat().map((p) => p[1]);
    const pad = width;
    const box = [Math.min(...xs) - pad, Math.min(...ys) - pad, Math.max(...xs) + pad, Math.max(...ys) + pad];
    this.fill((x, y) => Math.min(...segments.map(([a, b]) => segmentDistance(x, y, a, b))) - width / 2, colour, box);
  }

  png() {
    return encodePng(this.width, this.height, this.pixels);
  }
}

// The mark: a rounded tile holding a Q whose tail is a quill stroke.
function drawMark(canvas, x, y, size) {
  const s = size / 256;
  canvas.fill(
    (px, py) => roundedRectDistance(px, py, x, y, size, size, 56 * s),
    (_, py) => {
      const t = (py - y) / size;
      return TEAL_LIGHT.map((c, i) => Math.round(c + (TEAL[i] - c) * t));
    },
    [x, y, x + size, y + size],
  );
  const cx = x + 124 * s;
  const cy = y + 120 * s;
  canvas.fill((px, py) => Math.abs(Math.hypot(px - cx, py - cy) - 60 * s) - 12 * s, WHITE, [x, y, x + size, y + size]);
  canvas.strokes(
    [
      [
        [x + 146 * s, y + 146 * s],
        [x + 200 * s, y + 200 * s],
      ],
    ],
    24 * s,
    WHITE,
  );
}

// Stroke letters on a 100-unit cap height; each entry is [advance, polylines].
// prettier-ignore
const LETTERS = {
  Q: [100, [arc(50, 50, 42, 0, Math.PI * 2, 48), [[62, 64], [94, 100]]]],
  U: [76, [[[0, 0], [0, 62], ...arc(38, 62, 38, Math.PI, 0), [76, 0]]]],
  I: [0, [[[0, 0], [0, 100]]]],
  L: [60, [[[0, 0], [0, 100], [60, 100]]]],
  M: [88, [[[0, 100], [0, 0], [44, 66], [88, 0], [88, 100]]]],
  E: [
    60,
    [
      [[60, 0], [0, 0], [0, 100], [60, 100]],
      [[0, 50], [50, 50]],
    ],
  ],
  R: [
    70,
    [
      [[0, 100], [0, 0], [40, 0], ...arc(40, 27, 27, -Math.PI / 2, Math.PI / 2), [0, 54]],
      [[34, 54], [70, 100]],
    ],
  ],
};

function drawWord(canvas, word, x, baseline, capHeight, colour) {
  const s = capHeight / 100;
  const stroke = 17;
  let pen = x + (stroke / 2) * s;
  for (const ch of word) {
    const [advance, lines] = LETTERS[ch];
    canvas.strokes(
      lines.map((line) => line.map(([px, py]) => [pen + px * s, baseline - capHeight + py * s])),
      stroke * s,
      colour,
    );
    pen += (advance + stroke + 26) * s;
  }
  return pen;
}

const mark = new Canvas(256, 256);
drawMark(mark, 0, 0, 256);
writeFileSync(join(out, "quillmere-mark.png"), mark.png());

const logo = new Canvas(936, 200);
drawMark(logo, 12, 12, 176);
drawWord(logo, "QUILLMERE", 224, 136, 72, INK);
writeFileSync(join(out, "quillmere-logo.png"), logo.png());

// --- The bundle icons: the mark at the window and installer sizes ---

const icons = join(dirname(fileURLToPath(import.meta.url)), "..", "native", "icons");
mkdirSync(icons, { recursive: true });
const markPng = (size) => {
  const canvas = new Canvas(size, size);
  drawMark(canvas, 0, 0, size);
  return canvas.png();
};
const png32 = markPng(32);
const png128 = markPng(128);
const png256 = markPng(256);
writeFileSync(join(icons, "32x32.png"), png32);
writeFileSync(join(icons, "128x128.png"), png128);
writeFileSync(join(icons, "128x128@2x.png"), png256);

// ICO: a directory of PNG images (a width or height of 0 means 256).
function ico(images) {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = 6 + 16 * images.length;
  const entries = images.map(([size, png]) => {
    const e = Buffer.alloc(16);
    e[0] = size >= 256 ? 0 : size;
    e[1] = size >= 256 ? 0 : size;
    e.writeUInt16LE(1, 4);
    e.writeUInt16LE(32, 6);
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    return e;
  });
  return Buffer.concat([head, ...entries, ...images.map(([, png]) => png)]);
}

// ICNS: typed PNG elements after an "icns" header carrying the total length.
function icns(elements) {
  const parts = elements.map(([type, png]) => {
    const h = Buffer.alloc(8);
    h.write(type, 0, "ascii");
    h.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([h, png]);
  });
  const body = Buffer.concat(parts);
  const h = Buffer.alloc(8);
  h.write("icns", 0, "ascii");
  h.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([h, body]);
}

writeFileSync(join(icons, "icon.ico"), ico([[32, png32], [128, png128], [256, png256]]));
writeFileSync(join(icons, "icon.icns"), icns([["icp5", png32], ["ic07", png128], ["ic08", png256]]));
