// Whole receipts as printer bytes, as one raster image or as code-page text.
import {
  alignBytes,
  codePageBytes,
  cutPaper,
  drawerPulse,
  escInit,
  escposCode128,
  escposCode128Data,
  escposQr,
  feedLines,
  rasterBands,
  textLine,
} from "./bytes";
import type { Alignment } from "./bytes";
import { code128RunModules, code128Runs, isCode128Text } from "./code128";
import type { Code128Run } from "./code128";
import { buildReceiptBlocks } from "./layout";
import { renderReceipt } from "./render";
import { paperSpecs } from "./types";
import type { CanvasFactory, EncodeOptions, MonoImage, Paper, ReceiptBlock, ReceiptData } from "./types";

export function concatBytes(parts: readonly ArrayLike<number>[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function ending({ openDrawer = false, drawerPin = 0 }: EncodeOptions): number[] {
  return [...feedLines(3), ...cutPaper(3), ...(openDrawer ? drawerPulse(drawerPin) : [])];
}

export function encodeBitmapReceipt(image: MonoImage, options: EncodeOptions = {}): Uint8Array {
  return concatBytes([
    escInit(),
    alignBytes("left"),
    rasterBands(image.mono, image.width, image.height),
    ending(options),
  ]);
}

export function bitmapReceiptBytes(
  data: ReceiptData,
  paper: Paper,
  canvas: CanvasFactory,
  options: EncodeOptions = {},
): Uint8Array {
  return encodeBitmapReceipt(renderReceipt(data, paper, canvas), options);
}

const quietModules = 20;

/**
 * The printer's own barcode as wide as it fits the line with its quiet zones:
 * set B at module width 2, else set C over the digits, else module width 1;
 * nothing when even that is wider than the line or too long for the count byte.
 */
export function fittedCode128(value: string, dots: number): number[] | null {
  if (!isCode128Text(value)) return null;
  const plain: Code128Run[] = [{ set: "B", text: value }];
  const mixed = code128Runs(value);
  for (const [module, runs] of [
    [2, plain],
    [2, mixed],
    [1, mixed],
  ] as const) {
    if ((code128RunModules(runs) + quietModules) * module > dots) continue;
    if (escposCode128Data(runs).length > 255) continue;
    return escposCode128(value, module, 56, runs);
  }
  return null;
}

export function encodeTextReceipt(
  blocks: readonly ReceiptBlock[],
  paper: Paper,
  { codePage = 30, ...options }: EncodeOptions & { codePage?: number } = {},
): Uint8Array {
  const spec = paperSpecs[paper];
  const parts: ArrayLike<number>[] = [escInit(), codePageBytes(codePage)];
  let current: Alignment = "left";
  const align = (alignment: Alignment) => {
    if (alignment !== current) parts.push(alignBytes(alignment));
    current = alignment;
  };
  for (const block of blocks) {
    switch (block.kind) {
      case "rule":
        align("left");
        parts.push(textLine("-".repeat(spec.columns)));
        break;
      case "gap":
        parts.push([10]);
        break;
      case "center":
        align("center");
        parts.push(textLine(block.text));
        break;
      case "image":
        align("center");
        parts.push(rasterBands(block.mono, block.width, block.height));
        break;
      case "qr":
        align("center");
        parts.push(escposQr(block.payload, spec.qrModule));
        if (block.caption) parts.push(textLine(block.caption));
        break;
      case "barcode": {
        const barcode = fittedCode128(block.value, spec.dots);
        if (!barcode) break;
        align("center");
        parts.push(barcode, [10]);
        if (block.caption) parts.push(textLine(block.caption));
        break;
      }
      case "pair": {
        align("left");
        const used = Array.from(block.left).length + Array.from(block.right).length;
        parts.push(textLine(block.left + " ".repeat(Math.max(1, spec.columns - used)) + block.right));
        break;
      }
    }
  }
  parts.push(ending(options));
  return concatBytes(parts);
}

export function textReceiptBytes(data: ReceiptData, paper: Paper, options: EncodeOptions = {}): Uint8Array {
  return encodeTextReceipt(buildReceiptBlocks(data), paper, options);
}
