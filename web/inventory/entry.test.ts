import { describe, expect, it } from "vitest";
import { parseDiscountInput, parseQuantity } from "./entry";

describe("parseQuantity", () => {
  it.each([
    ["1,5", 1500],
    ["1.5", 1500],
    [" 2 ", 2000],
    ["0.001", 1],
    ["12,345", 12345],
    ["0.0005", null],
    ["1.2345", null],
    ["0", null],
    ["0,000", null],
    ["-1", null],
    ["1.", null],
    [".5", null],
    ["1,5,0", null],
    ["", null],
    ["1e3", null],
  ])("%j gives %j", (text, milli) => {
    expect(parseQuantity(text)).toBe(milli);
  });
});

describe("parseDiscountInput", () => {
  it.each([
    ["12,5", true, { kind: "percent", basisPoints: 1250 }],
    ["100", true, { kind: "percent", basisPoints: 10_000 }],
    ["0.01", true, { kind: "percent", basisPoints: 1 }],
    ["100.01", true, null],
    ["0", true, null],
    ["1000", true, null],
    ["5.555", true, null],
    ["50.000", false, { kind: "amount", value: 50_000 }],
    ["1 000 000", false, { kind: "amount", value: 1_000_000 }],
    ["0", false, null],
    ["1234567890123", false, null],
    ["12a", false, null],
    ["", false, null],
  ] as const)("%j (percent %j) gives %j", (text, percent, discount) => {
    expect(parseDiscountInput(text, percent)).toEqual(discount);
  });
});
