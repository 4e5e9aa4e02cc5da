// Whole receipts as printer bytes, as one raster image or as code-page text.
import {
  alignBytes,
  codePageBytes,
  cutPaper,
  drawerPulse,
  escInit,
  escposCode128,
  escposQr,
  feedLines,
  rasterBands,
  textLine,
} from "./bytes";
import type { Alignment } from "./bytes";
import { isCode128Text } from "./code128";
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

/** The printer's own barcode takes at most 253 characters behind its one-byte count. */
function printableBarcode(value: string): boolean {
  return isCode128Text(value) && value.length <= 253;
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
      case "barcode":
        if (!printableBarcode(block.value)) break;
        align("center");
        parts.push(escposCode128(block.value, 2, 56), [10]);
        if (block.caption) parts.push(textLine(block.caption));
        break;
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
