// The paper, blocks and options every printed document of the till is laid out with; the receipt
// itself lives in data/, where the website's print jobs can reach it too.
import type { MonoImage } from "../../data";

export type { MonoImage, ReceiptData, ReceiptLabels, ReceiptLine } from "../../data";

export type Paper = "58mm" | "80mm";

export interface PaperSpec {
  dots: number;
  columns: number;
  margin: number;
  baseFont: number;
  qrModule: number;
}

export const paperSpecs: Record<Paper, PaperSpec> = {
  "58mm": { dots: 384, columns: 32, margin: 8, baseFont: 22, qrModule: 5 },
  "80mm": { dots: 576, columns: 48, margin: 12, baseFont: 24, qrModule: 6 },
};

export type TextSize = "xl" | "large" | "title" | "normal" | "caption" | "small";

export const sizeOffsets: Record<TextSize, number> = {
  xl: 6,
  large: 4,
  title: 2,
  normal: 0,
  caption: -2,
  small: -3,
};

export type ReceiptBlock =
  | ({ kind: "image" } & MonoImage)
  | { kind: "center"; text: string; bold?: boolean; size?: TextSize }
  | { kind: "pair"; left: string; right: string; bold?: boolean; size?: TextSize }
  | { kind: "rule" }
  | { kind: "gap" }
  | { kind: "qr"; payload: string; caption?: string }
  | { kind: "barcode"; value: string; caption?: string };

/** Options of a whole receipt's bytes. */
export interface EncodeOptions {
  openDrawer?: boolean;
  drawerPin?: 0 | 1;
}

/** The 2D context of a new offscreen canvas of the given size in dots. */
export type CanvasFactory = (width: number, height: number) => OffscreenCanvasRenderingContext2D;
