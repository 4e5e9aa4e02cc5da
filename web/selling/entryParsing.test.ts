import { describe, expect, it } from "vitest";
import { discountFieldText, newCustomerPrefill, parseDiscountInput, parsePointsInput } from "./entryParsing";

describe("parseDiscountInput", () => {
  it.each([
    ["percent", "12.5", { kind: "percent", basisPoints: 1250 }],
    ["percent", "12,5", { kind: "percent", basisPoints: 1250 }],
    ["percent", "100", { kind: "percent", basisPoints: 10_000 }],
    ["percent", "0.01", { kind: "percent", basisPoints: 1 }],
    ["percent", "100.01", null],
    ["percent", "0", null],
    ["percent", "1000", null],
    ["percent", "1.234", null],
    ["percent", "-5", null],
    ["amount", "5.000", { kind: "amount", value: 5000 }],
    ["amount", "5,000", { kind: "amount", value: 5000 }],
    ["amount", " 12 000 ", { kind: "amount", value: 12_000 }],
    ["amount", "0", null],
    ["amount", "1234567890123", null],
    ["amount", "12a", null],
    ["amount", "", null],
  ] as const)("%s %j", (kind, text, expected) => {
    expect(parseDiscountInput(kind, text)).toEqual(expected);
  });

  it("shows a stored discount back in its field", () => {
    expect(discountFieldText({ kind: "percent", basisPoints: 1250 })).toBe("12.5");
    expect(discountFieldText({ kind: "percent", basisPoints: 1205 })).toBe("12.05");
    expect(discountFieldText({ kind: "percent", basisPoints: 1000 })).toBe("10");
    expect(discountFieldText({ kind: "amount", value: 5000 })).toBe("5000");
    expect(discountFieldText(null)).toBe("");
  });
});

describe("parsePointsInput", () => {
  it.each([
    ["10,5", 10.5],
    ["10.5", 10.5],
    ["25.25", 25.25],
    ["10.555", null],
    ["0", null],
    ["abc", null],
    ["-1", null],
  ] as const)("%j", (text, expected) => {
    expect(parsePointsInput(text)).toBe(expected);
  });
});

describe("newCustomerPrefill", () => {
  it.each([
    ["0903", { name: "", phone: "0903" }],
    ["+84 903-111.222", { name: "", phone: "+84 903-111.222" }],
    ["  Cô Lan ", { name: "Cô Lan", phone: "" }],
    ["Lan 09", { name: "", phone: "" }],
  ] as const)("%j", (text, expected) => {
    expect(newCustomerPrefill(text)).toEqual(expected);
  });
});
