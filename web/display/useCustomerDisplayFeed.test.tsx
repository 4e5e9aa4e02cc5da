import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { log } from "../shell";
import type { CustomerDisplayState, DisplayCart } from "./state";
import { forgetThanksForTests, useCustomerDisplayFeed, type DisplayFeedInput } from "./useCustomerDisplayFeed";

const empty: DisplayCart = { lines: [], subtotal: 0, discountTotal: 0, pointsDiscount: 0, redeemPoints: 0, total: 0 };
const oneLine: DisplayCart = {
  ...empty,
  lines: [
    {
      name: "Bia",
      unitName: "lon",
      quantityMilli: 1000,
      unitPrice: 15_000,
      listPrice: 15_000,
      lineDiscount: 0,
      total: 15_000,
    },
  ],
  subtotal: 15_000,
  total: 15_000,
};
const cashPayment = {
  id: "p1",
  method: "CASH" as const,
  amount: 10_000,
  tendered: 10_000,
  reference: null,
  bankAccountId: null,
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(log, "warn").mockImplementation(() => undefined);
  forgetThanksForTests();
});
afterEach(() => vi.useRealTimers());

function feed(initial: DisplayFeedInput) {
  const shown: CustomerDisplayState[] = [];
  const targets = [{ show: (s: CustomerDisplayState) => shown.push(s) }, { show: () => undefined }];
  const hook = renderHook((input: DisplayFeedInput) => useCustomerDisplayFeed(input, { enabled: true, targets }), {
    initialProps: initial,
  });
  return { shown, modes: () => shown.map((s) => s.mode), rerender: hook.rerender };
}

test("cart, payment with what is still due, thanks for 8 s, then the welcome", async () => {
  const f = feed({ cart: oneLine, customerName: "Lan", payment: null, lastSale: null });
  f.rerender({ cart: oneLine, customerName: "Lan", payment: { payments: [cashPayment], qr: "QR" }, lastSale: null });
  expect(f.shown.at(-1)).toMatchObject({
    mode: "payment",
    payment: { paid: 10_000, remaining: 5_000 },
    qr: "QR",
    customer: "Lan",
  });
  const sale = { orderId: "o1", total: 15_000, change: 5_000, debt: 0 };
  f.rerender({ cart: empty, customerName: null, payment: null, lastSale: sale });
  expect(f.shown.at(-1)).toMatchObject({ mode: "thanks", total: 15_000, change: 5_000 });
  await act(() => vi.advanceTimersByTimeAsync(7_999));
  expect(f.shown.at(-1)?.mode).toBe("thanks");
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(f.modes()).toEqual(["cart", "payment", "thanks", "idle"]);
  // Shown states only change with what the customer sees.
  f.rerender({ cart: empty, customerName: null, payment: null, lastSale: sale });
  expect(f.modes()).toEqual(["cart", "payment", "thanks", "idle"]);
});

test("a product added during the thank-you shows the cart at once", async () => {
  const sale = { orderId: "o2", total: 9_000, change: 0, debt: 1_000 };
  const f = feed({ cart: empty, customerName: null, payment: null, lastSale: sale });
  expect(f.shown.at(-1)).toMatchObject({ mode: "thanks", debt: 1_000 });
  expect(f.shown.at(-1)?.change).toBeUndefined();
  f.rerender({ cart: oneLine, customerName: null, payment: null, lastSale: sale });
  expect(f.shown.at(-1)?.mode).toBe("cart");
  await act(() => vi.advanceTimersByTimeAsync(8_000));
  f.rerender({ cart: empty, customerName: null, payment: null, lastSale: sale });
  expect(f.modes()).toEqual(["thanks", "cart", "idle"]);
});
