import { describe, expect, it } from "vitest";
import { benchmarkCatalog, summarize } from "./benchmark";

// Weights 1 and 3 from the left over all 13 digits: a valid code sums to a multiple of 10.
const validEan13 = (code: string) =>
  /^\d{13}$/.test(code) && [...code].reduce((sum, d, i) => sum + Number(d) * (i % 2 ? 3 : 1), 0) % 10 === 0;

describe("benchmark catalogue", () => {
  const products = benchmarkCatalog(3000);
  const codes = products.flatMap((p) => p.barcodes!.map((b) => b.barcode));

  it("gives every product one or two EAN-13 codes starting 893 with a correct check digit, none repeated", () => {
    expect(products.every((p) => p.barcodes!.length >= 1 && p.barcodes!.length <= 2)).toBe(true);
    expect(products.some((p) => p.barcodes!.length === 2)).toBe(true);
    expect(codes.filter((c) => !c.startsWith("893") || !validEan13(c))).toEqual([]);
    expect(new Set(codes).size).toBe(codes.length);
    // A wrong last digit must not pass the check above.
    expect(validEan13(codes[0]!.slice(0, 12) + String((Number(codes[0]![12]) + 1) % 10))).toBe(false);
  });

  it("gives one or two units with one base unit, and the same products for the same count", () => {
    expect(products.every((p) => p.units!.length >= 1 && p.units!.length <= 2)).toBe(true);
    expect(products.every((p) => p.units!.filter((u) => u.is_base).length === 1)).toBe(true);
    expect(benchmarkCatalog(3000)).toEqual(products);
  });
});

describe("summarize", () => {
  it.each([
    { samples: Array.from({ length: 100 }, (_, i) => i + 1), p50: 50, p95: 95, max: 100 },
    { samples: [0.123456, 0.004, 2.005001], p50: 0.12, p95: 2.01, max: 2.01 },
    { samples: [7], p50: 7, p95: 7, max: 7 },
  ])("takes nearest ranks rounded to 0.01 ms: $p50 / $p95 / $max", ({ samples, p50, p95, max }) => {
    expect(summarize(samples)).toEqual({ runs: samples.length, p50, p95, max });
  });
});
