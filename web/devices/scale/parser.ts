// Reading the weight out of one line a counter scale sends.
import type { ScaleProtocol, ScaleUnit } from "./config";

export interface ScaleReading {
  /** Thousandths of a kilogram, that is grams; may be negative. */
  milliKg: number;
  /** null: the line's shape does not say. */
  stable: boolean | null;
}

export const maxScaleMilliKg = 600_000;

type Shape = Exclude<ScaleProtocol, "AUTO">;

const patterns: Record<Shape, RegExp> = {
  STATUS: /^(ST|US|QT)\s*,\s*(?:(?:GS|NT|TR)\s*,\s*)?([+-])?\s*(\d+(?:[.,]\d+)?)\s*(kg|g|lb)?\b/i,
  METTLER: /^S\s+(S|D)\s+([+-])?\s*(\d+(?:[.,]\d+)?)\s*(kg|g|lb)?\b/i,
  OHAUS: /^\s*([+-])?\s*(\d+(?:[.,]\d+)?)\s*(kg|g|lb)\s*(?:[GN]\b)?\s*(\?)?\s*$/i,
  PLAIN: /^\s*([+-])?\s*(\d+(?:[.,]\d+)?)\s*(kg|g)?\s*$/i,
};

/**
 * The figure in thousandths of a kilogram by decimal arithmetic on its digits, so 4.35 kg is
 * exactly 4,350; null beyond 600 kg either way.
 */
export function toMilliKg(sign: string | undefined, figure: string, unit: ScaleUnit): number | null {
  const [whole, fraction = ""] = figure.split(/[.,]/);
  const shift = unit === "kg" ? 3 : 0;
  // Digits past the shift are below a gram: rounded half up on the digits themselves.
  const kept = (fraction + "000").slice(0, shift);
  const rest = fraction.slice(shift);
  let size = BigInt(whole! + kept);
  if (rest !== "" && rest[0]! >= "5") size += 1n;
  if (size > BigInt(maxScaleMilliKg)) return null;
  const value = Number(size);
  return sign === "-" && value !== 0 ? -value : value;
}

function readShape(shape: Shape, line: string, unitDefault: ScaleUnit): ScaleReading | null | undefined {
  const m = patterns[shape].exec(line);
  if (!m) return undefined;
  let sign: string | undefined, figure: string, unit: string | undefined, stable: boolean | null;
  if (shape === "STATUS" || shape === "METTLER") {
    [, , sign, figure, unit] = m as unknown as [string, string, string | undefined, string, string | undefined];
    const status = m[1]!.toUpperCase();
    stable = shape === "STATUS" ? status !== "US" : status === "S";
  } else {
    [, sign, figure, unit] = m as unknown as [string, string | undefined, string, string | undefined];
    stable = shape === "OHAUS" ? m[4] === undefined : null;
  }
  const u = unit?.toLowerCase();
  if (u === "lb") return null;
  const milliKg = toMilliKg(sign, figure, u === "kg" || u === "g" ? u : unitDefault);
  return milliKg === null ? null : { milliKg, stable };
}

const autoOrder: readonly Shape[] = ["STATUS", "METTLER", "OHAUS", "PLAIN"];

/** The reading of one line, or null when the line holds no usable weight. */
export function parseScaleLine(line: string, protocol: ScaleProtocol, unit: ScaleUnit = "kg"): ScaleReading | null {
  const text = line.trim();
  if (text === "") return null;
  for (const shape of protocol === "AUTO" ? autoOrder : [protocol]) {
    const reading = readShape(shape, text, unit);
    // The first shape that matches decides, even when its weight is unusable.
    if (reading !== undefined) return reading;
  }
  return null;
}
