// ESC/POS byte builders and the Vietnamese code page.
import type { Code128Run } from "./code128";

const ESC = 27;
const GS = 29;
const LF = 10;

export type Alignment = "left" | "center" | "right";

export function escInit(): number[] {
  return [ESC, 64];
}

export function feedLines(n = 1): number[] {
  return n <= 0 ? [] : [ESC, 100, Math.min(Math.trunc(n), 255)];
}

export function cutPaper(n = 3): number[] {
  return [GS, 86, 66, n & 0xff];
}

export function drawerPulse(pin: 0 | 1 = 0): number[] {
  return [ESC, 112, pin, 25, 250];
}

export function alignBytes(alignment: Alignment): number[] {
  return [ESC, 97, alignment === "left" ? 0 : alignment === "center" ? 1 : 2];
}

export function codePageBytes(n: number): number[] {
  return [ESC, 116, n & 0xff];
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, Math.trunc(value)));

/** GS v 0 raster images of at most `rowsPerBand` rows each; leftmost dot in the high bit. */
export function rasterBands(mono: Uint8Array, width: number, height: number, rowsPerBand = 128): Uint8Array {
  const rowBytes = Math.ceil(width / 8);
  const bands = Math.ceil(height / rowsPerBand);
  const out = new Uint8Array(bands * 8 + rowBytes * height);
  const words =
    width % 8 === 0 && mono.byteOffset % 4 === 0 && mono.length >= width * height
      ? new Uint32Array(mono.buffer, mono.byteOffset, (width * height) >> 2)
      : undefined;
  let at = 0;
  for (let top = 0; top < height; top += rowsPerBand) {
    const rows = Math.min(rowsPerBand, height - top);
    out.set([GS, 118, 48, 0, rowBytes & 0xff, rowBytes >> 8, rows & 0xff, rows >> 8], at);
    at += 8;
    for (let y = top; y < top + rows; y++) {
      const row = y * width;
      // Most of a receipt is blank: eight blank dots at a time are one test.
      if (words) {
        for (let word = row >> 2, end = (row + width) >> 2, byte = at; word < end; word += 2, byte++) {
          if ((words[word]! | words[word + 1]!) === 0) continue;
          let bits = 0;
          for (let x = (word << 2) - row, bit = 0x80; bit; x++, bit >>= 1) if (mono[row + x]) bits |= bit;
          out[byte] = bits;
        }
      } else for (let x = 0; x < width; x++) if (mono[row + x]) out[at + (x >> 3)]! |= 0x80 >> (x & 7);
      at += rowBytes;
    }
  }
  return out;
}

let cp1258Table: Map<string, number> | null = null;

function codePageTable(): Map<string, number> {
  if (cp1258Table) return cp1258Table;
  const decoder = new TextDecoder("windows-1258");
  const table = new Map<string, number>();
  for (let byte = 32; byte <= 255; byte++) {
    const character = decoder.decode(new Uint8Array([byte]));
    if (character !== "\uFFFD" && !table.has(character)) table.set(character, byte);
  }
  cp1258Table = table;
  return table;
}

const toneMarks = ["\u0300", "\u0301", "\u0303", "\u0309", "\u0323"];

/** windows-1258 bytes; a letter the code page lacks is its base letter and a combining tone mark. */
export function encodeCp1258(text: string): number[] {
  const table = codePageTable();
  const out: number[] = [];
  for (const character of text.normalize("NFC")) {
    const byte = table.get(character);
    if (byte !== undefined) {
      out.push(byte);
      continue;
    }
    const parts = Array.from(character.normalize("NFD"));
    const markAt = parts.findIndex((p) => toneMarks.includes(p));
    if (markAt >= 0) {
      const base = table.get(
        parts
          .filter((_, i) => i !== markAt)
          .join("")
          .normalize("NFC"),
      );
      const mark = table.get(parts[markAt]!);
      if (base !== undefined && mark !== undefined) {
        out.push(base, mark);
        continue;
      }
    }
    out.push(63);
  }
  return out;
}

export function textLine(text: string): number[] {
  return [...encodeCp1258(text), LF];
}

// One byte per code point, so the length bytes count exactly what is sent (astral characters included).
const sevenBitCodes = (text: string) => Array.from(text, (c) => c.codePointAt(0)! & 127);

/**
 * The printer's Code 128 data: "{B" or "{C" opens each run; a "{" in set B is
 * sent as "{{", since a lone one starts a code-set switch; set C sends each
 * pair of digits as its value.
 */
export function escposCode128Data(runs: readonly Code128Run[]): number[] {
  return runs.flatMap((run) =>
    run.set === "C"
      ? [123, 67, ...Array.from({ length: run.text.length / 2 }, (_, i) => Number(run.text.slice(2 * i, 2 * i + 2)))]
      : [123, 66, ...sevenBitCodes(run.text).flatMap((code) => (code === 123 ? [123, 123] : [code]))],
  );
}

/** Code 128 by the printer itself, without its human-readable line; set B throughout unless runs are given. */
export function escposCode128(
  value: string,
  moduleWidth = 2,
  height = 60,
  runs: readonly Code128Run[] = [{ set: "B", text: value }],
): number[] {
  const data = escposCode128Data(runs);
  if (data.length > 255) throw new RangeError("Code 128 value is too long for one barcode");
  return [
    ...[GS, 104, clamp(height, 1, 255)],
    ...[GS, 119, clamp(moduleWidth, 1, 6)],
    ...[GS, 72, 0],
    ...[GS, 107, 73, data.length],
    ...data,
  ];
}

const qrCommand = (...bytes: number[]) => [GS, 40, 107, ...bytes];

/** A model 2 QR code at level M drawn by the printer itself. */
export function escposQr(payload: string, moduleSize = 6): number[] {
  const data = sevenBitCodes(payload);
  const stored = data.length + 3;
  return [
    ...qrCommand(4, 0, 49, 65, 50, 0),
    ...qrCommand(3, 0, 49, 67, clamp(moduleSize, 1, 16)),
    ...qrCommand(3, 0, 49, 69, 49),
    ...qrCommand(stored & 0xff, (stored >> 8) & 0xff, 49, 80, 48, ...data),
    ...qrCommand(3, 0, 49, 81, 48),
    LF,
  ];
}

/** Standard base64 with padding only at the end, whatever the length. */
export function toBase64(bytes: ArrayLike<number>): string {
  const chunk = 32768;
  let binary = "";
  for (let start = 0; start < bytes.length; start += chunk) {
    const part = Array.prototype.slice.call(bytes, start, start + chunk) as number[];
    binary += String.fromCharCode(...part);
  }
  return btoa(binary);
}
