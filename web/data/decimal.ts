const DECIMAL = /^(-?)(\d+)(?:\.(\d*))?$/;

interface DecimalParts {
  negative: boolean;
  whole: bigint;
  fraction: string;
  text: string;
}

/** The sign, the whole part and the fraction digits of a plain decimal text. */
function splitDecimal(value: string | number): DecimalParts {
  const text = String(value).trim();
  const m = DECIMAL.exec(text);
  if (!m) throw new Error(`not a decimal number: ${String(value)}`);
  return { negative: m[1] === "-", whole: BigInt(m[2]!), fraction: m[3] ?? "", text };
}

/** The magnitude with the decimal's sign, as a number that holds it exactly. */
function signedSafeNumber(p: DecimalParts, magnitude: bigint): number {
  const n = Number(magnitude);
  // A value past 2^53 would come back silently altered.
  if (!Number.isSafeInteger(n)) throw new RangeError(`decimal out of range: ${p.text}`);
  return p.negative && n !== 0 ? -n : n;
}

/** Thousandths, rounded half away from zero at the fourth decimal. */
export function parseMilli(value: string | number): number {
  const p = splitDecimal(value);
  const f = p.fraction.padEnd(4, "0");
  const up = f.charCodeAt(3) >= 0x35 ? 1n : 0n;
  return signedSafeNumber(p, p.whole * 1000n + BigInt(f.slice(0, 3)) + up);
}

/** Whole units, rounded half away from zero at the first decimal. */
export function parseAmount(value: string | number): number {
  const p = splitDecimal(value);
  const up = p.fraction !== "" && p.fraction.charCodeAt(0) >= 0x35 ? 1n : 0n;
  return signedSafeNumber(p, p.whole + up);
}
