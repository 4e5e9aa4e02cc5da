import { describe, expect, it } from "vitest";
import { parseAmount, parseMilli } from "./decimal";

describe("parseMilli", () => {
  it.each<[string | number, number]>([
    ["1.2345", 1235],
    ["-0.0005", -1],
    ["2", 2000],
    ["0.1239", 124],
    [0.5, 500],
    ["12.", 12000],
    ["  3.25 ", 3250],
    ["1.23449999", 1234],
    ["-0.0004", 0],
    ["0.0005", 1],
    ["-2.5", -2500],
    [1000, 1000000],
  ])("%j gives %j", (value, milli) => {
    expect(parseMilli(value)).toBe(milli);
  });
});

describe("parseAmount", () => {
  it.each<[string | number, number]>([
    ["12.5", 13],
    ["12.49", 12],
    ["-12.5", -13],
    ["12500.00", 12500],
    [99000, 99000],
    ["-0.4", 0],
    ["7.", 7],
  ])("%j gives %j", (value, amount) => {
    expect(parseAmount(value)).toBe(amount);
  });
});

describe("decimal input that is not a plain decimal", () => {
  it.each<string | number>(["abc", "1e3", "1,5", "+1", ".5", "1 000", "", "-", "0x10", 1e21, Number.NaN])(
    "%j is refused",
    (value) => {
      expect(() => parseMilli(value)).toThrow(`not a decimal number: ${String(value)}`);
      expect(() => parseAmount(value)).toThrow(`not a decimal number: ${String(value)}`);
    },
  );

  it("refuses a value past the exact integer range instead of rounding it", () => {
    expect(() => parseMilli("9007199254740.993")).toThrow(RangeError);
    expect(parseAmount("9007199254740991")).toBe(Number.MAX_SAFE_INTEGER);
  });
});
