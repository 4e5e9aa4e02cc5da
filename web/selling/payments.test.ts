import { describe, expect, it } from "vitest";
import { businessDay } from "../documents";
import { cashPayment, nonCashPayment, type Payment, quickCashAmounts, summarizePayments } from "./payments";

const pay = (
  id: string,
  method: Payment["method"],
  amount: number,
  tendered = amount,
  bankAccountId: string | null = null,
) => ({ id, method, amount, tendered, reference: null, bankAccountId }) as Payment;

describe("summarizePayments", () => {
  it("counts change from cash only and finds nothing missing on an exact payment", () => {
    expect(summarizePayments(137_000, [pay("a", "CASH", 100_000, 500_000), pay("b", "OTHER", 37_000)])).toEqual({
      total: 137_000,
      paid: 137_000,
      remaining: 0,
      change: 400_000,
      complete: true,
      blockers: [],
    });
  });

  it("is underpaid without a customer and owes the rest with one", () => {
    const payments = [pay("a", "CASH", 60_000)];
    expect(summarizePayments(100_000, payments).blockers).toEqual([{ code: "UNDERPAID", missing: 40_000 }]);
    expect(summarizePayments(100_000, payments, { allowUnderpaid: true })).toMatchObject({
      complete: true,
      remaining: 40_000,
    });
  });

  it("flags each malformed payment and an overpayment on the last one", () => {
    const s = summarizePayments(10, [
      pay("zero", "CASH", 0),
      pay("short-cash", "CASH", 5, 4),
      pay("odd-transfer", "BANK_TRANSFER", 5),
      pay("changed-other", "OTHER", 5, 6),
      pay("last", "OTHER", 5),
    ]);
    expect(s.blockers).toEqual([
      { code: "LINE_INVALID", id: "zero" },
      { code: "LINE_INVALID", id: "short-cash" },
      { code: "LINE_INVALID", id: "odd-transfer" },
      { code: "LINE_INVALID", id: "changed-other" },
      { code: "LINE_INVALID", id: "last" },
    ]);
  });

  it("completes a total of 0 with no payment", () => {
    expect(summarizePayments(0, []).complete).toBe(true);
  });
});

describe("taking payments", () => {
  it("turns cash beyond what is due into change", () => {
    expect(cashPayment("p", 500_000, 137_000)).toEqual(pay("p", "CASH", 137_000, 500_000));
    expect(cashPayment("p", 50_000, 137_000)).toEqual(pay("p", "CASH", 50_000, 50_000));
    expect(cashPayment("p", 1000, 0)).toBeNull();
    expect(cashPayment("p", 0, 1000)).toBeNull();
    expect(cashPayment("p", 1.5, 1000)).toBeNull();
  });

  it("refuses a transfer above what remains or without an account", () => {
    expect(nonCashPayment("p", "BANK_TRANSFER", 2000, 1000, { bankAccountId: "acc" })).toBeNull();
    expect(nonCashPayment("p", "BANK_TRANSFER", 1000, 1000)).toBeNull();
    expect(nonCashPayment("p", "BANK_TRANSFER", 1000, 1000, { bankAccountId: "acc", reference: "  FT123 " })).toEqual({
      ...pay("p", "BANK_TRANSFER", 1000, 1000, "acc"),
      reference: "FT123",
    });
    expect(nonCashPayment("p", "OTHER", 1000, 1000, { bankAccountId: "acc", reference: "  " })).toEqual(
      pay("p", "OTHER", 1000),
    );
  });

  it.each([
    [37_000, 4, [37_000, 40_000, 50_000, 100_000]],
    [40_000, 4, [40_000, 50_000, 100_000, 200_000]],
    [137_000, 4, [137_000, 140_000, 150_000, 200_000]],
    [600_000, 4, [600_000]],
    [0, 4, []],
    [5000, 2, [5000, 10_000]],
  ])("quickCashAmounts(%s, %s)", (due, count, amounts) => expect(quickCashAmounts(due, count)).toEqual(amounts));
});

describe("businessDay", () => {
  it.each([
    ["2026-01-01T23:30:00.000Z", "Asia/Ho_Chi_Minh", "260102"],
    ["2026-01-01T16:59:59.999Z", "Asia/Ho_Chi_Minh", "260101"],
    ["2026-01-01T17:00:00.000Z", "Asia/Ho_Chi_Minh", "260102"],
    ["2026-12-31T23:30:00.000Z", "UTC", "261231"],
    ["2026-03-01T02:00:00.000Z", "America/New_York", "260228"],
  ])("%s in %s is %s", (time, zone, day) => expect(businessDay(time, zone)).toBe(day));
});
