// Draws receipt blocks on an offscreen canvas and reduces them to printer dots.
import { encode as encodeQr } from "uqr";
import { wrapWords } from "../../strings";
import { code128Modules, code128Widths, isCode128Text } from "./code128";
import { buildReceiptBlocks } from "./layout";
import { paperSpecs, sizeOffsets } from "./types";
import type { CanvasFactory, MonoImage, Paper, ReceiptBlock, ReceiptData, TextSize } from "./types";

// Noto Sans stands before the generic names: on Linux "Arial" can resolve to a
// face without the stacked Vietnamese marks.
export const receiptFontFamily = '"Segoe UI", "Noto Sans", Arial, sans-serif';

/** One dot per pixel: black below the luminance threshold, transparent counts as white. */
export function toMonoBitmap(rgba: ArrayLike<number>, width: number, height: number, threshold = 160): Uint8Array {
  const mono = new Uint8Array(width * height);
  for (let i = 0; i < mono.length; i++) {
    const p = i * 4;
    mono[i] = isDark(rgba[p] ?? 255, rgba[p + 1] ?? 255, rgba[p + 2] ?? 255, rgba[p + 3] ?? 255, threshold) ? 1 : 0;
  }
  return mono;
}

function isDark(red: number, green: number, blue: number, alpha: number, threshold: number): boolean {
  if (alpha === 255) return 299 * red + 587 * green + 114 * blue < threshold * 1000;
  const a = alpha / 255;
  return (0.299 * red + 0.587 * green + 0.114 * blue) * a + 255 * (1 - a) < threshold;
}

/** Sets the dark pixels of a `width`-wide read at (`left`, `top`) in the `stride`-wide `mono`; transparent pixels cost one test. */
function markDark(
  rgba: Uint8ClampedArray,
  width: number,
  mono: Uint8Array,
  stride: number,
  left: number,
  top: number,
  threshold: number,
): void {
  const words = new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.byteLength >> 2);
  const black = blackByAlpha(threshold);
  const rows = words.length / width;
  for (let row = 0; row < rows; row++) {
    const from = row * width;
    const to = (top + row) * stride + left - from;
    for (let i = from; i < from + width; i++) {
      const word = words[i]!;
      if (word === 0) continue;
      // Text is drawn in black: its pixels differ only by coverage.
      if ((rgba[i * 4]! | rgba[i * 4 + 1]! | rgba[i * 4 + 2]!) === 0) {
        if (black[rgba[i * 4 + 3]!]) mono[to + i] = 1;
        continue;
      }
      const p = i * 4;
      if (isDark(rgba[p]!, rgba[p + 1]!, rgba[p + 2]!, rgba[p + 3]!, threshold)) mono[to + i] = 1;
    }
  }
}

const blackTables = new Map<number, Uint8Array>();

/** Which coverage of a black pixel reads as dark at `threshold`, by the same rule as every pixel. */
function blackByAlpha(threshold: number): Uint8Array {
  let table = blackTables.get(threshold);
  if (!table) {
    table = Uint8Array.from({ length: 256 }, (_, alpha) => (isDark(0, 0, 0, alpha, threshold) ? 1 : 0));
    blackTables.set(threshold, table);
  }
  return table;
}

// Text is drawn and read back this many rows at a time: one canvas of a
// whole receipt costs more to make and to read than everything drawn on it.
const bandRows = 512;

// Anti-aliasing reaches a little past a run's measured ink.
const inkPad = 2;

/** How the drawn text comes back: only each run's ink box, or every row of the band that holds text. */
export type ReadBack = "ink" | "rows";

type Item =
  | { kind: "rule" | "gap" }
  | { kind: "image"; image: MonoImage }
  | { kind: "qr"; modules: boolean[][]; module: number }
  | { kind: "barcode"; widths: number[]; modules: number; module: number }
  | {
      kind: "text";
      text: string;
      font: string;
      height: number;
      baseline: number;
      align: "center" | "left";
      right?: string;
    };

function itemHeight(item: Item): number {
  switch (item.kind) {
    case "rule":
      return 10;
    case "gap":
      return 12;
    case "image":
      return item.image.height + 8;
    case "qr":
      return (item.modules.length + 8) * item.module;
    case "barcode":
      return 68;
    case "text":
      return item.height;
  }
}

export function renderReceiptBlocks(
  blocks: readonly ReceiptBlock[],
  paper: Paper,
  canvas: CanvasFactory,
  readBack: ReadBack = "ink",
): MonoImage {
  const spec = paperSpecs[paper];
  const W = spec.dots;
  const M = spec.margin;
  const C = W - 2 * M;
  const fontOf = (size: TextSize = "normal", bold = false) => {
    const px = spec.baseFont + sizeOffsets[size];
    return { px, font: `${bold ? "bold " : ""}${px}px ${receiptFontFamily}` };
  };
  const measuring = canvas(W, 10);
  // Setting a font parses it each time, even when unchanged; wrapping measures a line per word.
  let measuringFont = "";
  const setMeasuringFont = (font: string) => {
    if (font !== measuringFont) measuring.font = measuringFont = font;
  };
  // Wrapping measures each finished line already, so its ink box comes free.
  const metrics = new Map<string, TextMetrics>();
  const metricsOf = (font: string, text: string) => {
    const key = `${font}\n${text}`;
    let found = metrics.get(key);
    if (found === undefined) {
      setMeasuringFont(font);
      found = measuring.measureText(text);
      metrics.set(key, found);
    }
    return found;
  };
  const measureWith = (font: string) => (text: string) => metricsOf(font, text).width;
  // Stacked Vietnamese marks and descenders together are taller than 1.3 em
  // in common faces: a line grows to hold both, so it never touches its neighbours.
  const lineBoxes = new Map<string, { height: number; baseline: number }>();
  const lineBoxOf = (font: string, px: number) => {
    let box = lineBoxes.get(font);
    if (!box) {
      setMeasuringFont(font);
      const { actualBoundingBoxAscent: up, actualBoundingBoxDescent: down } = measuring.measureText("ỔỘẪẴgjpqyỵ");
      const ink = Math.ceil(up) + Math.ceil(down) + 2;
      const height = Math.max(Math.round(px * 1.3), ink);
      box = { height, baseline: Math.ceil(up) + 1 + Math.floor((height - ink) / 2) };
      lineBoxes.set(font, box);
    }
    return box;
  };
  const items: Item[] = [];
  const textLines = (text: string, size: TextSize, bold: boolean, width: number, align: "center" | "left") => {
    const { px, font } = fontOf(size, bold);
    const { height, baseline } = lineBoxOf(font, px);
    return wrapWords(text, width, measureWith(font)).map((line): Item => ({
      kind: "text",
      text: line,
      font,
      height,
      baseline,
      align,
    }));
  };
  const captionLines = (caption: string | undefined) => {
    if (caption) items.push(...textLines(caption, "caption", false, C, "center"));
  };

  for (const block of blocks) {
    switch (block.kind) {
      case "rule":
      case "gap":
        items.push({ kind: block.kind });
        break;
      case "image":
        if (block.width <= W && block.height > 0 && block.mono.length === block.width * block.height)
          items.push({ kind: "image", image: block });
        break;
      case "qr": {
        const modules = encodeQr(block.payload, { ecc: "M", border: 0 }).data;
        const n = modules.length;
        items.push({ kind: "qr", modules, module: Math.max(2, Math.min(6, Math.floor((C - 16) / (n + 8)))) });
        captionLines(block.caption);
        break;
      }
      case "barcode": {
        if (!isCode128Text(block.value)) break;
        const modules = code128Modules(block.value);
        const module = Math.max(1, Math.min(3, Math.floor(C / (modules + 20))));
        items.push({ kind: "barcode", widths: code128Widths(block.value), modules, module });
        captionLines(block.caption);
        break;
      }
      case "center":
        items.push(...textLines(block.text, block.size ?? "normal", block.bold ?? false, C, "center"));
        break;
      case "pair": {
        const { font } = fontOf(block.size, block.bold);
        const right = block.right ? measureWith(font)(block.right) : 0;
        const lines = textLines(
          block.left,
          block.size ?? "normal",
          block.bold ?? false,
          Math.max(40, C - right - 12),
          "left",
        );
        if (block.right) (lines[lines.length - 1] as Extract<Item, { kind: "text" }>).right = block.right;
        items.push(...lines);
        break;
      }
    }
  }

  const H = items.reduce((sum, item) => sum + itemHeight(item), 0) + 24;
  const mono = new Uint8Array(W * H);
  // Shapes go straight into the dots, whole dots only, as a canvas would draw them.
  const fill = (x: number, top: number, width: number, height: number) => {
    const left = Math.max(0, x);
    const right = Math.min(W, x + width);
    for (let row = Math.max(0, top); row < Math.min(H, top + height); row++)
      mono.fill(1, row * W + left, row * W + right);
  };
  const texts: { item: Extract<Item, { kind: "text" }>; y: number }[] = [];
  let y = 8;
  for (const item of items) {
    switch (item.kind) {
      case "rule":
        fill(M, y + 4, C, 2);
        break;
      case "image": {
        const { mono: dots, width, height } = item.image;
        const left = Math.floor((W - width) / 2);
        for (let row = 0; row < height; row++)
          for (let x = 0; x < width; x++) if (dots[row * width + x]) mono[(y + 4 + row) * W + left + x] = 1;
        break;
      }
      case "qr": {
        const n = item.modules.length;
        const left = Math.floor((W - n * item.module) / 2);
        const top = y + 4 * item.module;
        item.modules.forEach((row, r) =>
          row.forEach((dark, c) => {
            if (dark) fill(left + c * item.module, top + r * item.module, item.module, item.module);
          }),
        );
        break;
      }
      case "barcode": {
        let x = Math.floor((W - item.modules * item.module) / 2);
        item.widths.forEach((width, i) => {
          if (i % 2 === 0) fill(x, y + 6, width * item.module, 56);
          x += width * item.module;
        });
        break;
      }
      case "text":
        texts.push({ item, y });
        break;
      case "gap":
        break;
    }
    y += itemHeight(item);
  }

  // A run's ink box in receipt dots, `x` being where a left-aligned run of it would start.
  type Box = { left: number; right: number; top: number; bottom: number };
  const inkBox = (font: string, text: string, x: number, baselineY: number): Box => {
    const m = metricsOf(font, text);
    return {
      left: Math.max(0, Math.floor(x - m.actualBoundingBoxLeft) - inkPad),
      right: Math.min(W, Math.ceil(x + m.actualBoundingBoxRight) + inkPad),
      top: Math.floor(baselineY - m.actualBoundingBoxAscent) - inkPad,
      bottom: Math.ceil(baselineY + m.actualBoundingBoxDescent) + inkPad,
    };
  };
  const runBoxes = ({ item, y: itemTop }: (typeof texts)[number]): Box[] => {
    const baselineY = itemTop + item.baseline;
    const x = item.align === "center" ? W / 2 - metricsOf(item.font, item.text).width / 2 : M;
    const boxes = [inkBox(item.font, item.text, x, baselineY)];
    if (item.right)
      boxes.push(inkBox(item.font, item.right, W - M - metricsOf(item.font, item.right).width, baselineY));
    return boxes;
  };

  const band = Math.min(H, bandRows);
  const ctx = canvas(W, band);
  ctx.fillStyle = "#000";
  ctx.textBaseline = "alphabetic";
  for (let top = 0; top < H; top += band) {
    const rows = Math.min(band, H - top);
    const inBand = texts.filter((text) => text.y < top + rows && text.y + text.item.height > top);
    if (inBand.length === 0) continue;
    // Transparent reads as white, so the band needs no fill.
    ctx.clearRect(0, 0, W, band);
    let drawingFont = "";
    for (const { item, y: itemTop } of inBand) {
      if (item.font !== drawingFont) ctx.font = drawingFont = item.font;
      ctx.textAlign = item.align;
      ctx.fillText(item.text, item.align === "center" ? W / 2 : M, itemTop - top + item.baseline);
      if (item.right) {
        ctx.textAlign = "right";
        ctx.fillText(item.right, W - M, itemTop - top + item.baseline);
      }
    }
    const read = (left: number, right: number, from: number, to: number) => {
      const first = Math.max(0, from - top);
      const last = Math.min(rows, to - top);
      if (right <= left || last <= first) return;
      markDark(
        ctx.getImageData(left, first, right - left, last - first).data,
        right - left,
        mono,
        W,
        left,
        top + first,
        160,
      );
    };
    // Reading pixels back costs by the pixel, and most of a text row is blank.
    if (readBack === "ink") for (const box of inBand.flatMap(runBoxes)) read(box.left, box.right, box.top, box.bottom);
    else
      read(
        0,
        W,
        Math.min(...inBand.map((text) => text.y)),
        Math.max(...inBand.map((text) => text.y + text.item.height)),
      );
  }
  return { mono, width: W, height: H };
}

export function renderReceipt(data: ReceiptData, paper: Paper, canvas: CanvasFactory, readBack?: ReadBack): MonoImage {
  return renderReceiptBlocks(buildReceiptBlocks(data), paper, canvas, readBack);
}
