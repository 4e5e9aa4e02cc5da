import { describe, expect, it } from "vitest";
import type { Cart } from "./cart";
import { divideHalfUp } from "../data";
import {
  groupSavings,
  maxRedeemablePoints,
  pointsEarned,
  pointsValue,
  priceCart,
  type PriceOptions,
  type PricedCart,
  saleApprover,
} from "./pricing";
import { testCart, testCustomer, testLine } from "./testCarts";

const open: PriceOptions = { storeAllowsNegativeStock: false, canDiscount: true, redeemValue: 1000 };
const amount = (value: number) => ({ kind: "amount" as const, value });
const percent = (basisPoints: number) => ({ kind: "percent" as const, basisPoints });
const tenOnes = () => Array.from({ length: 10 }, () => testLine({ unitPrice: 1 }));

interface Case {
  name: string;
  cart: Cart;
  options?: Partial<PriceOptions>;
  expected: Partial<Omit<PricedCart, "lines" | "blockers">> & {
    gross?: number[];
    lineDiscount?: number[];
    shares?: number[];
    totals?: number[];
    baseQuantity?: number[];
    issues?: string[][];
    blockers?: string[];
  };
}

// Every figure worked out by hand from the pricing rules.
const cases: Case[] = [
  {
    name: "a gross of 18,517.5 rounds up",
    cart: testCart([testLine({ unitPrice: 12_345, quantityMilli: 1500 })]),
    expected: { gross: [18_518], subtotal: 18_518, total: 18_518, blockers: [] },
  },
  {
    name: "a 10 % line discount on 15 is 2, on 0 it is 0",
    cart: testCart([
      testLine({ unitPrice: 15, discount: percent(1000) }),
      testLine({ unitPrice: 0, discount: percent(1000) }),
    ]),
    expected: { lineDiscount: [2, 0], totals: [13, 0], discountTotal: 2, total: 13 },
  },
  {
    name: "an order discount of 100 on three nets of 10,000 gives 34, 33, 33",
    cart: testCart([testLine(), testLine(), testLine()], { orderDiscount: amount(100) }),
    expected: {
      shares: [34, 33, 33],
      totals: [9966, 9967, 9967],
      orderDiscount: 100,
      discountTotal: 100,
      total: 29_900,
    },
  },
  {
    name: "a 50 % order discount rounds the order first, then hands back the share rounded up too many",
    cart: testCart([testLine({ unitPrice: 1001 }), testLine({ unitPrice: 1001 }), testLine({ unitPrice: 1001 })], {
      orderDiscount: percent(5000),
    }),
    expected: { orderDiscount: 1502, shares: [500, 501, 501], totals: [501, 500, 500], total: 1501 },
  },
  {
    name: "an order discount above the base applies the base and blocks",
    cart: testCart([testLine({ unitPrice: 5000 })], { orderDiscount: amount(8000) }),
    expected: { orderDiscount: 5000, pointsDiscount: 0, total: 0, blockers: ["ORDER_DISCOUNT_TOO_LARGE"] },
  },
  {
    name: "the order discount is served before the points",
    cart: testCart([testLine({ unitPrice: 60_000 })], {
      orderDiscount: amount(50_000),
      customer: testCustomer(),
      redeemPoints: 30,
    }),
    expected: {
      orderDiscount: 50_000,
      pointsDiscount: 10_000,
      redeemPoints: 30,
      total: 0,
      blockers: ["ORDER_DISCOUNT_TOO_LARGE"],
    },
  },
  {
    name: "12.5 points at 1,000 đồng take 12,500 off",
    cart: testCart([testLine({ unitPrice: 100_000 })], { customer: testCustomer(), redeemPoints: 12.5 }),
    expected: { pointsDiscount: 12_500, orderDiscount: 0, redeemPoints: 12.5, total: 87_500, discountTotal: 12_500 },
  },
  {
    name: "points without a customer count as 0",
    cart: testCart([testLine()], { redeemPoints: 20 }),
    expected: { redeemPoints: 0, pointsDiscount: 0, total: 10_000, blockers: [] },
  },
  {
    name: "a carton and a single of one product are checked against stock together",
    cart: testCart([
      testLine({
        storeProductId: "milk",
        productUnitId: "carton",
        conversionMilli: 24_000,
        trackInventory: true,
        stockMilli: 24_000,
      }),
      testLine({ storeProductId: "milk", productUnitId: "single", trackInventory: true, stockMilli: 24_000 }),
    ]),
    expected: {
      baseQuantity: [24_000, 1000],
      issues: [["NEGATIVE_STOCK"], ["NEGATIVE_STOCK"]],
      blockers: ["LINE_PROBLEM", "LINE_PROBLEM"],
    },
  },
  {
    name: "a store that allows negative stock only warns",
    cart: testCart([testLine({ trackInventory: true, stockMilli: 500 })]),
    options: { storeAllowsNegativeStock: true },
    expected: { issues: [["NEGATIVE_STOCK"]], blockers: [] },
  },
  {
    name: "an untracked product is never short",
    cart: testCart([testLine({ trackInventory: false, stockMilli: 0 })]),
    expected: { issues: [[]], blockers: [] },
  },
  {
    name: "an archived product is a warning only",
    cart: testCart([testLine({ archived: true })]),
    expected: { issues: [["ARCHIVED_PRODUCT"]], blockers: [] },
  },
  {
    name: "a line discount above the line leaves it out of the base and blocks",
    cart: testCart([testLine({ unitPrice: 5000, discount: amount(6000) }), testLine()], {
      orderDiscount: amount(1000),
    }),
    expected: {
      lineDiscount: [6000, 0],
      shares: [0, 1000],
      totals: [-1000, 9000],
      issues: [["DISCOUNT_TOO_LARGE"], []],
      blockers: ["LINE_PROBLEM"],
    },
  },
  {
    name: "a quantity outside 1..100,000,000 thousandths blocks",
    cart: testCart([testLine({ quantityMilli: 0 }), testLine({ quantityMilli: 100_000_001 })]),
    expected: { issues: [["QUANTITY_INVALID"], ["QUANTITY_INVALID"]], blockers: ["LINE_PROBLEM", "LINE_PROBLEM"] },
  },
  {
    name: "a quantity whose base quantity rounds to 0 blocks; one that rounds up to 1 does not",
    cart: testCart([
      testLine({ quantityMilli: 1, conversionMilli: 250 }),
      testLine({ quantityMilli: 2, conversionMilli: 250 }),
    ]),
    expected: { issues: [["QUANTITY_INVALID"], []], blockers: ["LINE_PROBLEM"] },
  },
  {
    name: "a discount without permission blocks, whichever kind it is",
    cart: testCart([testLine({ discount: amount(1) })]),
    options: { canDiscount: false },
    expected: { blockers: ["DISCOUNT_NOT_ALLOWED"] },
  },
  {
    name: "counted points without permission block",
    cart: testCart([testLine()], { customer: testCustomer(), redeemPoints: 1 }),
    options: { canDiscount: false },
    expected: { blockers: ["DISCOUNT_NOT_ALLOWED"] },
  },
  {
    name: "an empty cart",
    cart: testCart([], { orderDiscount: amount(10) }),
    expected: { subtotal: 0, total: 0, orderDiscount: 0, blockers: ["EMPTY"] },
  },
  {
    name: "a remainder too large for the largest line spreads over lines that can carry it",
    cart: testCart(tenOnes(), { orderDiscount: amount(4) }),
    expected: { shares: [1, 1, 1, 1, 0, 0, 0, 0, 0, 0], totals: [0, 0, 0, 0, 1, 1, 1, 1, 1, 1], total: 6 },
  },
  {
    name: "shares rounded up too often are taken back without going below 0",
    cart: testCart(tenOnes(), { orderDiscount: amount(5) }),
    expected: { shares: [0, 0, 0, 0, 0, 1, 1, 1, 1, 1], totals: [1, 1, 1, 1, 1, 0, 0, 0, 0, 0], total: 5 },
  },
  {
    name: "money past 2^53 stays exact",
    cart: testCart([testLine({ unitPrice: 999_999_999, quantityMilli: 99_999_999 })]),
    expected: { gross: [99_999_998_900_000] },
  },
];

describe("priceCart", () => {
  it.each(cases)("$name", ({ cart, options, expected }) => {
    const priced = priceCart(cart, { ...open, ...options });
    const { gross, lineDiscount, shares, totals, baseQuantity, issues, blockers, ...sums } = expected;
    if (gross) expect(priced.lines.map((l) => l.gross)).toEqual(gross);
    if (lineDiscount) expect(priced.lines.map((l) => l.lineDiscount)).toEqual(lineDiscount);
    if (shares) expect(priced.lines.map((l) => l.orderShare)).toEqual(shares);
    if (totals) expect(priced.lines.map((l) => l.total)).toEqual(totals);
    if (baseQuantity) expect(priced.lines.map((l) => l.baseQuantityMilli)).toEqual(baseQuantity);
    if (issues) expect(priced.lines.map((l) => l.issues.map((i) => i.code))).toEqual(issues);
    if (blockers) expect(priced.blockers.map((b) => b.code)).toEqual(blockers);
    expect(priced).toMatchObject(sums);

    // Whatever the case, the shares add up to what the order discount and points take off.
    const shareSum = priced.lines.reduce((s, l) => s + l.orderShare, 0);
    expect(shareSum).toBe(priced.orderDiscount + priced.pointsDiscount);
    expect(priced.total).toBe(priced.lines.reduce((s, l) => s + l.total, 0));
    expect(priced.lines.every((l) => l.orderShare >= 0 && (l.gross - l.lineDiscount < 0 || l.total >= 0))).toBe(true);
  });

  it("names the short stock and the blocking line", () => {
    const line = testLine({ trackInventory: true, stockMilli: 500, allowNegativeStock: false, quantityMilli: 2000 });
    const priced = priceCart(testCart([line]), open);
    expect(priced.lines[0]!.issues).toEqual([
      { code: "NEGATIVE_STOCK", availableMilli: 500, neededMilli: 2000, blocked: true },
    ]);
    expect(priced.blockers).toEqual([{ code: "LINE_PROBLEM", key: line.key }]);
    const allowed = priceCart(testCart([{ ...line, allowNegativeStock: true }]), open);
    expect(allowed.warnings).toEqual([
      { key: line.key, issue: { code: "NEGATIVE_STOCK", availableMilli: 500, neededMilli: 2000, blocked: false } },
    ]);
  });

  it("keeps shares summing exactly for many awkward lines", () => {
    const lines = Array.from({ length: 37 }, (_, i) => testLine({ unitPrice: 997 + i * 13, quantityMilli: 333 + i }));
    for (const off of [1, 7, 999, 12_345]) {
      const priced = priceCart(testCart(lines, { orderDiscount: amount(off) }), open);
      expect(priced.lines.reduce((s, l) => s + l.orderShare, 0)).toBe(off);
      expect(priced.lines.every((l) => l.total >= 0 && l.orderShare >= 0)).toBe(true);
    }
  });
});

describe("saleApprover", () => {
  const plain = testCart([testLine()]);
  const cases: [string, Cart, boolean, string | null][] = [
    ["a cashier who may not discount, with an order discount", testCart([testLine()], { orderDiscount: amount(500) }), false, "mgr"],
    ["with a line discount", testCart([testLine({ discount: amount(500) })]), false, "mgr"],
    ["with points counted", testCart([testLine()], { customer: testCustomer({ pointsBalance: 40 }), redeemPoints: 10 }), false, "mgr"],
    ["points without a customer are not counted", testCart([testLine()], { redeemPoints: 10 }), false, null],
    ["the discount was removed after the approval", plain, false, null],
    ["a cashier who may discount", testCart([testLine()], { orderDiscount: amount(500) }), true, null],
  ];
  it.each(cases)("%s", (_, cart, may, expected) => {
    expect(saleApprover(cart, may, "mgr")).toBe(expected);
  });
});

describe("divideHalfUp", () => {
  it.each([
    [5n, 2n, 3n],
    [4n, 3n, 1n],
    [5n, 3n, 2n],
    [0n, 7n, 0n],
    [7n, 0n, 0n],
    [-5n, 2n, -2n],
  ])("%s / %s is %s", (a, b, q) => expect(divideHalfUp(a, b)).toBe(q));
});

describe("loyalty arithmetic", () => {
  it("values points, caps what can be spent and estimates what is earned", () => {
    expect(pointsValue(12.5, 1000)).toBe(12_500);
    expect(pointsValue(0.01, 50)).toBe(1);
    expect(pointsValue(0.01, 49)).toBe(0);
    expect(maxRedeemablePoints(50, 1000, 37_000)).toBe(37);
    expect(maxRedeemablePoints(20.5, 1000, 37_000)).toBe(20.5);
    expect(maxRedeemablePoints(50, 3000, 10_000)).toBe(3.33);
    expect(maxRedeemablePoints(50, 0, 10_000)).toBe(0);
    expect(pointsEarned(137_000, 10_000)).toBe(13.7);
    expect(pointsEarned(137_000, 0)).toBe(0);
  });
});

describe("groupSavings", () => {
  it("sums per group what its prices take off, in first-seen order", () => {
    const vip = { price: 9000, name: "VIP" };
    const cart = testCart([
      testLine({ listPrice: 10_000, unitPrice: 9000, quantityMilli: 1500, groupAlt: vip }),
      testLine({ listPrice: 5000, unitPrice: 8000, groupAlt: { price: 8000, name: "Sỉ" } }),
      testLine({ listPrice: 1000, unitPrice: 500, groupAlt: vip }),
      testLine({ listPrice: 1000, unitPrice: 900 }),
    ]);
    expect(groupSavings(cart)).toEqual([{ name: "VIP", amount: 2000 }]);
  });
});
