import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { parseMoneyInput } from "./moneyEntry";

describe("typed amounts", () => {
  it("read any text as null or a whole number of đồng", () => {
    fc.assert(
      fc.property(fc.oneof(fc.string({ unit: "binary", maxLength: 30 }), fc.string({ unit: fc.constantFrom(..."0123456789.,- \u00a0e+"), maxLength: 20 })), (text) => {
        const m = parseMoneyInput(text);
        if (m !== null) expect(Number.isSafeInteger(m) && m >= 0).toBe(true);
      }),
      { numRuns: 1500 },
    );
  });

  it("read back every amount however its thousands are grouped", () => {
    fc.assert(
      fc.property(fc.integer({ min: 0, max: 999_999_999_999 }), fc.constantFrom(".", ",", " ", ""), (amount, mark) => {
        expect(parseMoneyInput(String(amount).replace(/\B(?=(\d{3})+(?!\d))/g, mark))).toBe(amount);
      }),
      { numRuns: 1000 },
    );
  });
});
