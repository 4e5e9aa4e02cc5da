// Where each text and bar of one label goes, in printer dots.
import { formatAmount, wrapWords } from "../strings";
import { isValidGtin } from "./barcodes";
import { code128Widths, isCode128Text } from "./escpos";
import { mmToDots } from "./labelConfig";
import type { LabelItem, LabelPrinterConfig } from "./labelConfig";

export type LabelWarning = "NO_BARCODE" | "BARCODE_TOO_SMALL";

export interface LabelText {
  kind: "text";
  x: number;
  y: number;
  text: string;
  px: number;
  bold: boolean;
  align: "left" | "center" | "right";
  maxWidth: number;
}

export interface LabelBars {
  kind: "bars";
  x: number;
  y: number;
  height: number;
  module: number;
  modules: boolean[];
}

export type LabelElement = LabelText | LabelBars;

export interface LabelLayout {
  width: number;
  height: number;
  elements: LabelElement[];
  warnings: LabelWarning[];
}

export interface LabelBarcode {
  kind: "EAN13" | "EAN8" | "CODE128";
  /** The caption under the bars. */
  text: string;
  modules: boolean[];
}

/** Width in dots of a text at a size in px, bold or not. */
export type LabelMeasure = (text: string, px: number, bold: boolean) => number;

const codeL = [
  "0001101",
  "0011001",
  "0010011",
  "0111101",
  "0100011",
  "0110001",
  "0101111",
  "0111011",
  "0110111",
  "0001011",
];
const invertBits = (bits: string) => Array.from(bits, (b) => (b === "1" ? "0" : "1")).join("");
const codeR = codeL.map(invertBits);
const codeG = codeR.map((bits) => Array.from(bits).reverse().join(""));
// For each first digit, the sets of digits 2 to 7 (0 = L, 1 = G).
const parity = ["000000", "001011", "001101", "001110", "010011", "011001", "011100", "010101", "010110", "011010"];

const bitsOf = (text: string) => Array.from(text, (b) => b === "1");
const digitsOf = (code: string) => Array.from(code, Number);

export function ean13Modules(code: string): boolean[] {
  if (!/^\d{13}$/.test(code) || !isValidGtin(code)) throw new Error("not an EAN-13");
  const d = digitsOf(code);
  const sets = parity[d[0]!]!;
  const left = d.slice(1, 7).map((digit, i) => (sets[i] === "1" ? codeG : codeL)[digit]);
  const right = d.slice(7).map((digit) => codeR[digit]);
  return bitsOf(`101${left.join("")}01010${right.join("")}101`);
}

export function ean8Modules(code: string): boolean[] {
  if (!/^\d{8}$/.test(code) || !isValidGtin(code)) throw new Error("not an EAN-8");
  const d = digitsOf(code);
  const left = d.slice(0, 4).map((digit) => codeL[digit]);
  const right = d.slice(4).map((digit) => codeR[digit]);
  return bitsOf(`101${left.join("")}01010${right.join("")}101`);
}

const longestCode128 = 40;

export function chooseLabelBarcode(rawCode: string | null | undefined): LabelBarcode | null {
  const code = (rawCode ?? "").trim();
  if (!code) return null;
  if (/^\d{13}$/.test(code) && isValidGtin(code))
    return { kind: "EAN13", text: `${code[0]} ${code.slice(1, 7)} ${code.slice(7)}`, modules: ean13Modules(code) };
  if (/^\d{8}$/.test(code) && isValidGtin(code))
    return { kind: "EAN8", text: `${code.slice(0, 4)} ${code.slice(4)}`, modules: ean8Modules(code) };
  if (isCode128Text(code) && code.length <= longestCode128) {
    const modules = code128Widths(code).flatMap((width, i) => Array<boolean>(width).fill(i % 2 === 0));
    return { kind: "CODE128", text: code, modules };
  }
  return null;
}

export const lineAdvance = (px: number) => Math.round(px * 1.18);

export function fitFontSize(
  text: string,
  startPx: number,
  smallestPx: number,
  width: number,
  bold: boolean,
  measure: LabelMeasure,
): number {
  for (let px = startPx; px > smallestPx; px--) if (measure(text, px, bold) <= width) return px;
  return smallestPx;
}

const graphemes = (text: string) =>
  Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);

export function fitLines(
  text: string,
  startPx: number,
  smallestPx: number,
  width: number,
  maxLines: number,
  bold: boolean,
  measure: LabelMeasure,
): { px: number; lines: string[] } {
  const wrap = (px: number) => wrapWords(text, width, (part) => measure(part, px, bold));
  for (let px = startPx; px > smallestPx; px--) {
    const lines = wrap(px);
    if (lines.length <= maxLines) return { px, lines };
  }
  const px = smallestPx;
  const all = wrap(px);
  if (all.length <= maxLines) return { px, lines: all };
  const lines = all.slice(0, maxLines);
  let last = graphemes(lines[maxLines - 1]!);
  while (last.length > 1 && measure(`${last.join("")}…`, px, bold) > width) last = last.slice(0, -1);
  lines[maxLines - 1] = `${last.join("")}…`;
  return { px, lines };
}

export const labelPriceText = (price: number) => `${formatAmount(price)}₫`;

export function layoutLabel(item: LabelItem, config: LabelPrinterConfig, measure: LabelMeasure): LabelLayout {
  const dots = (mm: number) => mmToDots(mm, config.dpi);
  const W = dots(config.size.widthMm);
  const H = dots(config.size.heightMm);
  const M = dots(1.5);
  const C = W - 2 * M;
  const template = config.template;
  const elements: LabelElement[] = [];
  const warnings: LabelWarning[] = [];
  let y = M;

  const text = (line: string, px: number, bold: boolean, align: LabelText["align"] = "left", at = y) =>
    elements.push({ kind: "text", x: M, y: at, text: line, px, bold, align, maxWidth: C });

  const hasCode = !!item.code && item.code.trim() !== "";
  const barcode = hasCode ? chooseLabelBarcode(item.code) : null;
  if (hasCode && !barcode) warnings.push("NO_BARCODE");

  const placeBarcode = (top: number, available: number) => {
    if (!barcode) return;
    const r = Math.max(12, Math.round(H * 0.07));
    const barHeight = available - lineAdvance(r);
    if (barHeight < dots(4)) return;
    const fitted = Math.min(4, Math.floor(C / (barcode.modules.length + 18)));
    if (fitted < 2) warnings.push("BARCODE_TOO_SMALL");
    const module = Math.max(1, fitted);
    const x = M + Math.floor((C - module * barcode.modules.length) / 2);
    elements.push({ kind: "bars", x, y: top, height: barHeight, module, modules: barcode.modules });
    text(barcode.text, r, false, "center", top + barHeight + 2);
  };

  const nameStart = Math.max(Math.round(H * (template === "PRODUCT" ? 0.11 : 0.13)), 16);
  const name = fitLines(item.name, nameStart, 14, C, 2, true, measure);
  for (const line of name.lines) {
    text(line, name.px, true);
    y += lineAdvance(name.px);
  }
  if (item.unitName && template !== "PRODUCT") {
    const px = Math.max(12, Math.round(H * 0.07));
    text(item.unitName, px, false);
    y += lineAdvance(px);
  }

  const price = labelPriceText(item.price);
  if (template === "SHELF") {
    const area = barcode ? Math.round(H * 0.3) : 0;
    const spaceLeft = H - M - y - area;
    const px = fitFontSize(price, Math.min(Math.round(H * 0.34), Math.round(spaceLeft / 1.18)), 16, C, true, measure);
    text(price, px, true);
    y += lineAdvance(px);
    placeBarcode(y, H - M - y);
  } else if (template === "PRODUCT") {
    const t = Math.max(14, Math.round(H * 0.11));
    placeBarcode(y, H - M - y - lineAdvance(t));
    const px = fitFontSize(price, t, 12, C, true, measure);
    text(price, px, true, "right", H - M - lineAdvance(t));
  } else {
    const px = Math.max(12, Math.round(H * 0.08));
    text(item.unitName ? `1 ${item.unitName}` : "1 kg", px, false);
    y += lineAdvance(px);
    const pricePx = fitFontSize(price, Math.round(H * 0.34), 18, C, true, measure);
    text(price, pricePx, true);
    y += lineAdvance(pricePx);
    if (item.plu) {
      const plu = `PLU ${item.plu}`;
      const pluPx = fitFontSize(plu, Math.round(H * 0.16), 12, C, true, measure);
      text(plu, pluPx, true, "left", Math.max(y, H - M - lineAdvance(pluPx)));
    }
  }
  return { width: W, height: H, elements, warnings };
}
