import { describe, expect, it } from "vitest";
import { lineRefund, prorate, type ReturnableLine } from "./returns";

const line = (fields: Partial<ReturnableLine>): ReturnableLine => ({
  itemId: "i1",
  lineNo: 1,
  storeProductId: "milk",
  productName: "Sữa",
  unitName: "hộp",
  soldMilli: 3000,
  returnedMilli: 0,
  remainingMilli: 3000,
  unitPrice: 0,
  lineTotal: 100_000,
  refundedAmount: 0,
  baseQuantityMilli: 3000,
  tracked: true,
  ...fields,
});

describe("proration", () => {
  it.each([
    [100_000, 1000, 3000, 33_333],
    [100_000, 2000, 3000, 66_667],
    [100_000, 3000, 3000, 100_000],
    [62_500, 500, 1250, 25_000],
    [5, 1, 2, 3],
    [7, 0, 3, 0],
    [7, 1, 0, 0],
    [7, 1, -1, 0],
    // Beyond 2^53 in the middle, exact all the same.
    [999_999_999_999, 999_999_999, 1_000_000_000, 999_999_998_999],
  ])("prorate(%i, %i, %i) is %i", (a, b, n, expected) => {
    expect(prorate(a, b, n)).toBe(expected);
  });
});

describe("the refund of a line", () => {
  it("refunds a line returned unit by unit to exactly its total", () => {
    const refunds: number[] = [];
    let state = line({ lineTotal: 20_000 });
    for (let i = 0; i < 3; i++) {
      const refund = lineRefund(state, 1000);
      refunds.push(refund);
      state = {
        ...state,
        returnedMilli: state.returnedMilli + 1000,
        remainingMilli: state.remainingMilli - 1000,
        refundedAmount: state.refundedAmount + refund,
      };
    }
    expect(refunds).toEqual([6667, 6667, 6666]);
    expect(lineRefund(line({ lineTotal: 20_000 }), 3000)).toBe(20_000);
  });

  it("never lets the parts of a line add up to more than its total", () => {
    // 10 units for 5 đồng: each unit rounds up to 1, and the sixth finds nothing left.
    const state = line({
      soldMilli: 10_000,
      returnedMilli: 5000,
      remainingMilli: 5000,
      lineTotal: 5,
      refundedAmount: 5,
    });
    expect(lineRefund(state, 1000)).toBe(0);
    expect(lineRefund(state, 5000)).toBe(0);
  });
});
