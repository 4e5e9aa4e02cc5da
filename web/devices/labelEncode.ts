// TSPL and ZPL jobs of one label bitmap.
import { concatBytes } from "./escpos";
import type { MonoImage } from "./escpos";
import type { LabelPrinterConfig } from "./labelConfig";
import { mmToDots } from "./labelConfig";

/** Rows top to bottom, leftmost dot in the high bit; padding past the width never counts as ink. */
export function packLabelBits(
  image: MonoImage,
  inkBit: 0 | 1,
  invert: boolean,
): { bytes: Uint8Array; bytesPerRow: number } {
  const { mono, width, height } = image;
  const bytesPerRow = Math.ceil(width / 8);
  const bytes = new Uint8Array(bytesPerRow * height).fill(inkBit === 1 ? 0x00 : 0xff);
  for (let y = 0; y < height; y++) {
    const row = y * width;
    const out = y * bytesPerRow;
    for (let x = 0; x < width; x++) {
      const ink = (mono[row + x] === 1) !== invert;
      if (!ink) continue;
      const mask = 0x80 >> (x & 7);
      if (inkBit === 1) bytes[out + (x >> 3)]! |= mask;
      else bytes[out + (x >> 3)]! &= ~mask;
    }
  }
  return { bytes, bytesPerRow };
}

export const maxLabelCopies = 999;

/** Whole copies within 1..999; a missing or zero count prints one. */
export function labelCopies(copies: number | undefined): number {
  const whole = Math.trunc(copies ?? 1);
  return Number.isFinite(whole) ? Math.min(maxLabelCopies, Math.max(1, whole)) : 1;
}

/** Command text as the printer reads it: seven bits a character. */
function commandBytes(text: string): Uint8Array {
  return Uint8Array.from(text, (c) => c.charCodeAt(0) & 0x7f);
}

const darknessOf = (config: LabelPrinterConfig) => Math.min(15, Math.max(0, Math.round(config.darkness)));

export function tsplLabel(image: MonoImage, config: LabelPrinterConfig, copies?: number): Uint8Array {
  const { bytes, bytesPerRow } = packLabelBits(image, 0, config.invert);
  const head = [
    `SIZE ${config.size.widthMm} mm,${config.size.heightMm} mm`,
    `GAP ${config.gapMm} mm,0 mm`,
    `DIRECTION ${config.rotate ? 0 : 1},0`,
    "REFERENCE 0,0",
    `DENSITY ${darknessOf(config)}`,
    "CLS",
  ].join("\r\n");
  return concatBytes([
    commandBytes(`${head}\r\nBITMAP 0,0,${bytesPerRow},${image.height},0,`),
    // The bitmap goes as packed; only the command text is held to seven bits.
    bytes,
    commandBytes(`\r\nPRINT ${labelCopies(copies)},1\r\n`),
  ]);
}

const hexDigits = "0123456789ABCDEF";

export function zplLabel(image: MonoImage, config: LabelPrinterConfig, copies?: number): Uint8Array {
  const { bytes, bytesPerRow } = packLabelBits(image, 1, config.invert);
  const head = commandBytes(
    [
      "^XA",
      `^PW${mmToDots(config.size.widthMm, config.dpi)}`,
      `^LL${mmToDots(config.size.heightMm, config.dpi)}`,
      "^LH0,0",
      config.gapMm > 0 ? "^MNY" : "^MNN",
      config.rotate ? "^POI" : "^PON",
      // Always two digits: the printer reads "~SD8" as no darkness at all.
      `~SD${String(Math.round((darknessOf(config) * 30) / 15)).padStart(2, "0")}`,
      `^FO0,0^GFA,${bytes.length},${bytes.length},${bytesPerRow},`,
    ].join("\r\n"),
  );
  const hex = new Uint8Array(bytes.length * 2);
  bytes.forEach((byte, i) => {
    hex[2 * i] = hexDigits.charCodeAt(byte >> 4);
    hex[2 * i + 1] = hexDigits.charCodeAt(byte & 15);
  });
  return concatBytes([head, hex, commandBytes(`^FS\r\n^PQ${labelCopies(copies)}\r\n^XZ\r\n`)]);
}

export function encodeLabel(image: MonoImage, config: LabelPrinterConfig, copies?: number): Uint8Array {
  return config.language === "ZPL" ? zplLabel(image, config, copies) : tsplLabel(image, config, copies);
}
