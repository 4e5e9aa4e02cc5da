// Where each text and bar of one label goes, in printer dots.
import { formatAmount, wrapWords } from "../strings";
import { isValidGtin } from "./barcodes";
import { code128Widths, isCode128Text } from "./escpos";
import { mmToDots } from "./labelConfig";
import type { LabelItem, LabelPrinterConfig } from "./labelConfig";

export type LabelWarning =
  "NO_BARCODE" | "BARCODE_TOO_SMALL" | "BARCODE_TOO_LONG" | "BARCODE_NO_ROOM" | "TEXT_LEFT_OUT";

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

/** Rows of a text's ink relative to where its top is drawn: from `top` (negative above it) to before `bottom`. */
export interface LabelInkBox {
  top: number;
  bottom: number;
}

export type LabelInk = (text: string, px: number, bold: boolean) => LabelInkBox;

/** Rows kept blank between the ink of two elements. */
export const labelInkGap = 2;

/** Without a drawing surface to ask: each line within its nominal advance. */
export const nominalInk: LabelInk = (_, px) => ({ top: 0, bottom: lineAdvance(px) - labelInkGap });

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

export function layoutLabel(
  item: LabelItem,
  config: LabelPrinterConfig,
  measure: LabelMeasure,
  ink: LabelInk = nominalInk,
): LabelLayout {
  const dots = (mm: number) => mmToDots(mm, config.dpi);
  const W = dots(config.size.widthMm);
  const H = dots(config.size.heightMm);
  const M = dots(1.5);
  const C = W - 2 * M;
  // No ink at or below this row.
  const bottom = H - M;
  const template = config.template;
  const elements: LabelElement[] = [];
  const warnings: LabelWarning[] = [];
  const warn = (warning: LabelWarning) => {
    if (!warnings.includes(warning)) warnings.push(warning);
  };
  // Blank rows over the bars: a scanner takes ink touching their top (the ₫ sign's bar reaches low) for a bar.
  const barGap = Math.max(labelInkGap, dots(0.5));
  let y = M;
  // The first row below every ink drawn so far and its gap: stacked marks and
  // descenders reach past a line's nominal box, so each element starts below the drawn ink.
  let free = M;

  const inkTop = (line: string, px: number, bold: boolean, at: number) => Math.max(at, free - ink(line, px, bold).top);
  const inkEnd = (line: string, px: number, bold: boolean, at: number) =>
    inkTop(line, px, bold, at) + ink(line, px, bold).bottom;
  /** Draws a line no higher than `at` and below the ink above it; returns where its top went. */
  const text = (line: string, px: number, bold: boolean, align: LabelText["align"] = "left", at = y) => {
    const top = inkTop(line, px, bold, at);
    elements.push({ kind: "text", x: M, y: top, text: line, px, bold, align, maxWidth: C });
    free = top + ink(line, px, bold).bottom + labelInkGap;
    return top;
  };
  /** A line that may be left out when it would reach below the label's margin. */
  const optionalLine = (line: string, startPx: number, smallestPx: number) => {
    const fitted = fitLines(line, startPx, smallestPx, C, 1, false, measure);
    const shown = fitted.lines[0] ?? "";
    if (inkEnd(shown, fitted.px, false, y) > bottom) return warn("TEXT_LEFT_OUT");
    y = text(shown, fitted.px, false) + lineAdvance(fitted.px);
  };
  /** The largest size from `startPx` down that fits the width and `fits`, else the smallest. */
  const fitPrice = (line: string, startPx: number, smallestPx: number, fits: (px: number) => boolean) => {
    for (let px = startPx; px > smallestPx; px--) if (measure(line, px, true) <= C && fits(px)) return px;
    return smallestPx;
  };

  const hasCode = !!item.code && item.code.trim() !== "";
  const chosen = hasCode ? chooseLabelBarcode(item.code) : null;
  if (hasCode && !chosen) warn("NO_BARCODE");
  const fittedModule = chosen ? Math.min(4, Math.floor(C / (chosen.modules.length + 18))) : 0;
  // Bars wider than the label cannot be read at all: better none than a cut one.
  const barcode = chosen && chosen.modules.length * Math.max(1, fittedModule) <= C ? chosen : null;
  if (chosen && !barcode && template !== "PER_KG") warn("BARCODE_TOO_LONG");

  const caption = (() => {
    if (!barcode) return null;
    const fitted = fitLines(barcode.text, Math.max(12, Math.round(H * 0.07)), 12, C, 1, false, measure);
    const line = fitted.lines[0] ?? barcode.text;
    const box = ink(line, fitted.px, false);
    return { line, px: fitted.px, box, below: Math.max(2, labelInkGap - box.top) };
  })();
  /** Height of bars from `top` in `available` rows whose caption's ink ends above `limit`. */
  const barHeightAt = (top: number, available: number, limit: number) =>
    caption ? Math.min(available - lineAdvance(caption.px), limit - top - caption.below - caption.box.bottom) : 0;
  /** The bars from `top`, their caption under them, all ink ending above `limit`. */
  const placeBarcode = (top: number, available: number, limit = bottom) => {
    if (!barcode || !caption) return;
    top = Math.max(top, free - labelInkGap + barGap);
    const barHeight = barHeightAt(top, available, limit);
    if (barHeight < dots(4)) return warn("BARCODE_NO_ROOM");
    if (fittedModule < 2) warn("BARCODE_TOO_SMALL");
    const module = Math.max(1, fittedModule);
    const x = M + Math.floor((C - module * barcode.modules.length) / 2);
    elements.push({ kind: "bars", x, y: top, height: barHeight, module, modules: barcode.modules });
    free = top + barHeight + labelInkGap;
    text(caption.line, caption.px, false, "center", top + barHeight + caption.below);
  };

  const nameStart = Math.max(Math.round(H * (template === "PRODUCT" ? 0.11 : 0.13)), 16);
  const name = fitLines(item.name, nameStart, 14, C, 2, true, measure);
  for (const line of name.lines) y = text(line, name.px, true) + lineAdvance(name.px);
  if (item.unitName && template !== "PRODUCT") optionalLine(item.unitName, Math.max(12, Math.round(H * 0.07)), 12);

  const price = labelPriceText(item.price);
  if (template === "SHELF") {
    /** Whether the bars keep `least` rows and their caption under the price at a size. */
    const barsUnder = (px: number, least = dots(4)) => {
      const top = inkTop(price, px, true, y);
      const after = top + lineAdvance(px);
      const barTop = Math.max(after, top + ink(price, px, true).bottom + barGap);
      return barHeightAt(barTop, H - M - after, bottom) >= least;
    };
    // When the bars would not get their height even under the smallest price, the price takes their room.
    const bars = !!barcode && barsUnder(16);
    if (barcode && !bars) warn("BARCODE_NO_ROOM");
    // The bars' share of the label, never less than they need at their least height with their caption.
    const least = caption ? dots(4) + Math.max(lineAdvance(caption.px), caption.below + caption.box.bottom) : 0;
    const area = bars ? Math.max(Math.round(H * 0.3), least) : 0;
    const spaceLeft = H - M - y - area;
    const start = Math.min(Math.round(H * 0.34), Math.round(spaceLeft / 1.18));
    // A price drawn lower in its line than its advance says gets smaller rather than take the bars' rows.
    // A name on two lines takes its room from the price rather than the bars: they keep a fifth of the
    // label where the smallest price leaves that much.
    const fifth = Math.round(H * 0.2);
    const barsLeast = bars && barsUnder(16, fifth) ? fifth : dots(4);
    const px = fitPrice(price, start, 16, (px) =>
      bars ? barsUnder(px, barsLeast) : inkEnd(price, px, true, y) <= bottom,
    );
    y = text(price, px, true) + lineAdvance(px);
    if (bars) placeBarcode(y, H - M - y);
  } else if (template === "PRODUCT") {
    const t = Math.max(14, Math.round(H * 0.11));
    const px = fitFontSize(price, t, 12, C, true, measure);
    const box = ink(price, px, true);
    const priceTop = Math.max(Math.min(H - M - lineAdvance(t), bottom - box.bottom), free - box.top);
    placeBarcode(y, H - M - y - lineAdvance(t), priceTop + box.top - labelInkGap);
    text(price, px, true, "right", priceTop);
  } else {
    optionalLine(item.unitName ? `1 ${item.unitName}` : "1 kg", Math.max(12, Math.round(H * 0.08)), 12);
    const plu = item.plu ? `PLU ${item.plu}` : null;
    // Room kept for the PLU at its smallest, so the price never pushes it off the label.
    const pluRoom = plu ? ink(plu, 12, true).bottom - ink(plu, 12, true).top + labelInkGap : 0;
    const pricePx = fitPrice(price, Math.round(H * 0.34), 18, (px) => inkEnd(price, px, true, y) <= bottom - pluRoom);
    y = text(price, pricePx, true) + lineAdvance(pricePx);
    if (plu) {
      // Low on the label, but only clear of the ink above rather than of the price's nominal advance.
      const pluTop = (px: number) => Math.min(H - M - lineAdvance(px), bottom - ink(plu, px, true).bottom);
      let px = Math.round(H * 0.16);
      while (px > 12 && (measure(plu, px, true) > C || inkEnd(plu, px, true, pluTop(px)) > bottom)) px--;
      if (measure(plu, px, true) > C || inkEnd(plu, px, true, pluTop(px)) > bottom) warn("TEXT_LEFT_OUT");
      else text(plu, px, true, "left", pluTop(px));
    }
  }
  return { width: W, height: H, elements, warnings };
}
