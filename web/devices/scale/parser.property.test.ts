import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { maxScaleMilliKg, parseScaleLine } from "./parser";

const protocols = ["AUTO", "STATUS", "METTLER", "OHAUS", "PLAIN"] as const;

describe("parseScaleLine on any line", () => {
  it("answers null or whole grams within the scale's range, never throws", () => {
    fc.assert(
      fc.property(fc.string({ unit: "binary", maxLength: 160 }), fc.constantFrom(...protocols), fc.constantFrom("kg" as const, "g" as const), (line, protocol, unit) => {
        const reading = parseScaleLine(line, protocol, unit);
        if (reading === null) return;
        expect(Number.isSafeInteger(reading.milliKg)).toBe(true);
        expect(Math.abs(reading.milliKg)).toBeLessThanOrEqual(maxScaleMilliKg);
        expect([true, false, null]).toContain(reading.stable);
      }),
      { numRuns: 1000 },
    );
  });

  it("reads every weight of every shape to the exact gram", () => {
    const shapes = [
      (s: string, w: string) => `ST,GS,${s}${w} kg`,
      (s: string, w: string) => `US,NT,${s}${w}kg`,
      (s: string, w: string) => `S S    ${s}${w} kg`,
      (s: string, w: string) => ` ${s}${w} kg G`,
      (s: string, w: string) => `${s}${w}`,
    ];
    fc.assert(
      fc.property(fc.integer({ min: -maxScaleMilliKg, max: maxScaleMilliKg }), fc.constantFrom(...shapes), fc.boolean(), (grams, shape, comma) => {
        const abs = Math.abs(grams);
        const figure = `${Math.floor(abs / 1000)}${comma ? "," : "."}${String(abs % 1000).padStart(3, "0")}`;
        const line = shape(grams < 0 ? "-" : "+", figure);
        expect(parseScaleLine(line, "AUTO", "kg")?.milliKg).toBe(grams === 0 ? 0 : grams);
        expect(parseScaleLine(line + "\r", "AUTO", "kg")?.milliKg).toBe(grams === 0 ? 0 : grams);
      }),
      { numRuns: 800 },
    );
  });

  it("refuses a weight past 600 kg however it is written", () => {
    fc.assert(
      fc.property(fc.bigInt({ min: BigInt(maxScaleMilliKg) + 1n, max: 10n ** 30n }), (grams) => {
        expect(parseScaleLine(`ST,GS,+${grams} g`, "AUTO")).toBeNull();
      }),
      { numRuns: 500 },
    );
  });
});
