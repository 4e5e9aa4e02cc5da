import { describe, expect, it } from "vitest";
import { groupRulePrice } from "./groupPrices";
import { parseHeldCart } from "./heldCarts";
import { testLine } from "./testCarts";

describe("groupRulePrice", () => {
  it.each([
    ["PERCENT", 1000, 9500, 1000, 8550],
    ["PERCENT", 1250, 9999, 1000, 8749],
    ["PERCENT", 1250, 9996, 1000, 8747],
    ["PERCENT", 12_000, 9999, 1000, 0],
    ["AMOUNT", 500, 120_000, 24_000, 108_000],
    ["AMOUNT", 333, 1000, 1500, 501],
    ["AMOUNT", 200_000, 120_000, 1000, 0],
  ] as const)("%s %s on %s (conversion %s) gives %s", (kind, value, price, conversion, expected) => {
    expect(groupRulePrice({ kind, value }, price, conversion)).toBe(expected);
  });
});

describe("parseHeldCart", () => {
  it("reads an older record with a single price group", () => {
    const line = testLine();
    const cart = parseHeldCart(
      JSON.stringify({
        lines: [line],
        customer: {
          id: "c1",
          name: "Lan",
          phone: null,
          priceGroupId: "g1",
          creditLimit: 0,
          debtBalance: 0,
          pointsBalance: 9,
        },
        redeemPoints: 2.345,
        noGroupPrices: "yes",
      }),
    );
    expect(cart).toEqual({
      lines: [line],
      orderDiscount: null,
      customer: {
        id: "c1",
        name: "Lan",
        phone: null,
        priceGroupIds: ["g1"],
        creditLimit: 0,
        debtBalance: 0,
        pointsBalance: 9,
      },
      redeemPoints: 2.35,
      noGroupPrices: false,
    });
  });

  it.each(["not json", "{}", '{"lines": 3}', "null", "[]"])("gives null for %s", (text) => {
    expect(parseHeldCart(text)).toBeNull();
  });
});
