import { describe, expect, it } from "vitest";
import { groupDigits, parseMoneyInput } from "./moneyEntry";
import { sumDenominationCounts } from "./shifts";

describe("parseMoneyInput", () => {
  it.each([
    ["1.000.000", 1_000_000],
    ["1,000,000", 1_000_000],
    [" 1 000 000 ", 1_000_000],
    ["12.345", 12_345],
    ["0", 0],
    ["999999999999", 999_999_999_999],
    ["1000000000000", null],
    ["", null],
    ["-5", null],
    [".5", null],
    ["12a", null],
  ])("%j is %s", (text, value) => expect(parseMoneyInput(text)).toBe(value));
});

describe("groupDigits", () => {
  it("drops leading zeros and groups by three in the language's way", () => {
    expect(groupDigits("002500000", "vi")).toBe("2.500.000");
    expect(groupDigits("002500000", "en")).toBe("2,500,000");
    expect(groupDigits("000", "vi")).toBe("0");
    expect(groupDigits("12a3", "vi-VN")).toBe("123");
    expect(groupDigits("", "vi")).toBe("");
  });
});

describe("sumDenominationCounts", () => {
  it("adds up notes and refuses what is not a count of a note", () => {
    expect(sumDenominationCounts({ "500000": 2, "1000": 3 })).toBe(1_003_000);
    expect(sumDenominationCounts({})).toBe(0);
    expect(sumDenominationCounts({ "300000": 1 })).toBeNull();
    expect(sumDenominationCounts({ "1000": 1.5 })).toBeNull();
    expect(sumDenominationCounts({ "1000": -1 })).toBeNull();
  });
});
