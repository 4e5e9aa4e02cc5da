import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  classifyRetailCode,
  decodeWeighedBarcode,
  defaultScaleBarcodeSettings,
  describeBarcode,
  isValidGtin,
  makeWeighedBarcode,
  parseScaleBarcodeSettings,
} from "./barcodes";

const digits = (min: number, max: number) => fc.string({ unit: fc.constantFrom(..."0123456789"), minLength: min, maxLength: max });

function withCheckDigit(body: string): string {
  for (let d = 0; d <= 9; d++) if (isValidGtin(body + d)) return body + d;
  throw new Error("no check digit");
}

describe("barcode classification on any scan", () => {
  it("never throws and agrees with itself", () => {
    fc.assert(
      fc.property(fc.oneof(fc.string({ unit: "binary", maxLength: 40 }), digits(0, 20)), (code) => {
        const cls = classifyRetailCode(code);
        const desc = describeBarcode(code);
        if (cls.kind === "retail") expect(isValidGtin(code.trim())).toBe(true);
        if (desc.scale) expect(desc.checkDigit).toBe("ok");
      }),
      { numRuns: 1000 },
    );
  });

  it("catches every single wrong digit of a retail code", () => {
    fc.assert(
      fc.property(fc.constantFrom(7, 11, 12, 13), fc.nat(), fc.integer({ min: 1, max: 9 }), (bodyLength, seed, shift) => {
        const body = String(seed).padStart(bodyLength, "1").slice(-bodyLength);
        const code = withCheckDigit(body);
        expect(classifyRetailCode(code)).toEqual({ kind: "retail" });
        const at = seed % code.length;
        const wrong = code.slice(0, at) + String((Number(code[at]) + shift) % 10) + code.slice(at + 1);
        expect(isValidGtin(wrong)).toBe(false);
      }),
      { numRuns: 800 },
    );
  });
});

describe("weighed labels", () => {
  const settings = fc.record({
    pluLength: fc.integer({ min: 4, max: 6 }),
    valueCheckDigit: fc.boolean(),
    valueKind: fc.constantFrom("WEIGHT", "PRICE"),
    weightDecimals: fc.integer({ min: 0, max: 3 }),
    priceMultiplier: fc.constantFrom(1, 10, 100, 1000),
  });

  it("reads back what the scale would print", () => {
    fc.assert(
      fc.property(settings, fc.integer({ min: 1, max: 999_999 }), fc.integer({ min: 1, max: 99_999 }), (s, plu, value) => {
        const full = parseScaleBarcodeSettings({ ...defaultScaleBarcodeSettings, ...s, enabled: true });
        const valueDigits = 12 - 2 - full.pluLength - (full.valueCheckDigit ? 1 : 0);
        const tuned = parseScaleBarcodeSettings({ ...full, valueDigits });
        const code = makeWeighedBarcode(tuned, plu, value);
        if (code === null) return;
        expect(code).toMatch(/^\d{13}$/);
        const read = decodeWeighedBarcode(code, tuned);
        expect(read.kind).toBe("code");
        if (read.kind !== "code") return;
        expect(read.value.plu).toBe(String(plu));
        if (read.value.kind === "PRICE") expect(read.value.amount).toBe(value * tuned.priceMultiplier);
        else expect(read.value.weightMilli).toBe(value * 10 ** (3 - tuned.weightDecimals));
      }),
      { numRuns: 800 },
    );
  });

  it("takes any settings record and any code without throwing", () => {
    fc.assert(
      fc.property(fc.anything(), fc.oneof(digits(13, 13), fc.string({ maxLength: 20 })), (value, code) => {
        const s = parseScaleBarcodeSettings(value);
        const read = decodeWeighedBarcode(code, { ...s, enabled: true });
        if (read.kind === "code") {
          const n = read.value.kind === "PRICE" ? read.value.amount : read.value.weightMilli;
          expect(Number.isFinite(n) && n > 0).toBe(true);
        }
      }),
      { numRuns: 800 },
    );
  });
});
