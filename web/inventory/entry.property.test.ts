import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { parseDiscountInput, parseQuantity } from "./entry";

const typed = fc.oneof(
  fc.string({ unit: "binary", maxLength: 30 }),
  fc.string({ unit: fc.constantFrom(..."0123456789.,- \u00a0e+"), maxLength: 20 }),
);

describe("typed quantities and discounts", () => {
  it("read any text as null or a whole positive number", () => {
    fc.assert(
      fc.property(typed, fc.boolean(), (text, percent) => {
        const q = parseQuantity(text);
        if (q !== null) expect(Number.isSafeInteger(q) && q > 0).toBe(true);
        const d = parseDiscountInput(text, percent);
        if (d?.kind === "percent") expect(Number.isInteger(d.basisPoints) && d.basisPoints >= 1 && d.basisPoints <= 10_000).toBe(true);
        if (d?.kind === "amount") expect(Number.isSafeInteger(d.value) && d.value > 0).toBe(true);
      }),
      { numRuns: 1500 },
    );
  });

  it("read back every quantity to the exact thousandth, with a point or a comma", () => {
    fc.assert(
      fc.property(fc.integer({ min: 1, max: 999_999_999_999 }), fc.boolean(), (milli, comma) => {
        const fraction = String(milli % 1000).padStart(3, "0").replace(/0+$/, "");
        const text = `${Math.floor(milli / 1000)}${fraction ? (comma ? "," : ".") + fraction : ""}`;
        expect(parseQuantity(text)).toBe(milli);
      }),
      { numRuns: 1000 },
    );
  });

  it("read back every discount amount however its thousands are grouped", () => {
    fc.assert(
      fc.property(fc.integer({ min: 0, max: 999_999_999_999 }), fc.constantFrom(".", ",", " ", ""), (amount, mark) => {
        const grouped = String(amount).replace(/\B(?=(\d{3})+(?!\d))/g, mark);
        expect(parseDiscountInput(grouped, false)).toEqual(amount > 0 ? { kind: "amount", value: amount } : null);
      }),
      { numRuns: 1000 },
    );
  });
});
