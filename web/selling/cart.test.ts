import { beforeEach, describe, expect, it } from "vitest";
import { type CartProduct, type CartUnit, emptyCart, normalizeDiscount, unitListPrice } from "./cart";
import { useCartStore } from "./cartStore";
import type { Payment } from "./payments";
import { testCart, testCustomer, testLine } from "./testCarts";

const single: CartUnit = { id: "single", name: "lon", conversion_to_base_milli: 1000, price: 0 };
const carton: CartUnit = { id: "carton", name: "thùng", conversion_to_base_milli: 24_000, price: 0 };
const beer: CartProduct = {
  id: "beer",
  name: "Bia",
  baseUnit: { ...single, price: 15_000 },
  trackInventory: true,
  allowNegativeStock: false,
  archived: false,
  stockMilli: 48_000,
};
const payment: Payment = { id: "pay", method: "CASH", amount: 1, tendered: 1, reference: null, bankAccountId: null };

const store = () => useCartStore.getState();
const lines = () => store().cart.lines;

beforeEach(() => store().clear());

describe("the cart store", () => {
  it("adds lines per unit and raises an existing one, clearing payments", () => {
    store().add(beer, single);
    store().addPayment(payment);
    store().add(beer, carton, 2000);
    store().add(beer, single, 500);
    expect(lines().map((l) => [l.key, l.quantityMilli, l.unitPrice, l.listPrice])).toEqual([
      ["beer:single", 1500, 15_000, 15_000],
      ["beer:carton", 2000, 360_000, 360_000],
    ]);
    expect(store().payments).toEqual([]);
    expect(store().lastKey).toBe("beer:single");
    expect(lines()[0]).toMatchObject({
      trackInventory: true,
      stockMilli: 48_000,
      discount: null,
      name: "Bia",
      unitName: "lon",
    });
  });

  it("sells at the group price unless the cart switched group prices off", () => {
    store().add(beer, single, 1000, { price: 14_000, name: "VIP" });
    expect(lines()[0]).toMatchObject({
      unitPrice: 14_000,
      listPrice: 15_000,
      groupAlt: { price: 14_000, name: "VIP" },
    });
    store().useLineGroup("beer:single", false);
    expect(lines()[0]).toMatchObject({ unitPrice: 15_000, noGroup: true });
    store().useLineGroup("beer:single", true);
    store().switchGroupPrices(true);
    expect([store().cart.noGroupPrices, lines()[0]!.unitPrice]).toEqual([true, 15_000]);
    store().add(beer, carton, 1000, { price: 300_000, name: "VIP" });
    expect(lines()[1]!.unitPrice).toBe(360_000);
    store().switchGroupPrices(false);
    expect(lines().map((l) => l.unitPrice)).toEqual([14_000, 300_000]);
  });

  it.each([
    [0, null],
    [-1000, null],
    [Number.NaN, null],
    [250_000_000, 100_000_000],
    [1234.6, 1235],
  ])("setQuantity %s leaves %s", (quantity, left) => {
    store().add(beer, single);
    store().setQuantity("beer:single", quantity);
    expect(lines()[0]?.quantityMilli ?? null).toBe(left);
    expect(store().lastKey).toBe(left === null ? null : "beer:single");
  });

  it("keeps points and group switches for the same customer and drops them for another", () => {
    store().add(beer, single, 1000, { price: 14_000, name: "VIP" });
    store().setCustomer(testCustomer());
    store().setRedeemPoints(12.345);
    store().switchGroupPrices(true);
    store().useLineGroup("beer:single", false);
    store().addPayment(payment);
    store().setCustomer(testCustomer({ pointsBalance: 5 }));
    expect(store().cart).toMatchObject({ redeemPoints: 12.35, noGroupPrices: true });
    expect(lines()[0]!.noGroup).toBe(true);
    expect(store().payments).toHaveLength(1);
    store().setCustomer(testCustomer({ id: "c2" }));
    expect(store().cart).toMatchObject({ redeemPoints: 0, noGroupPrices: false, customer: { id: "c2" } });
    expect(lines()[0]!.noGroup).toBe(false);
    expect(lines()[0]!.unitPrice).toBe(15_000);
  });

  it("takes no points without a customer", () => {
    store().add(beer, single);
    store().setRedeemPoints(10);
    expect(store().cart.redeemPoints).toBe(0);
  });

  it("keeps payments on applyCustomer only when the prices and points are the same", () => {
    store().load(testCart([testLine({ unitPrice: 100 }), testLine({ unitPrice: 200 })]));
    store().addPayment(payment);
    const same = { ...store().cart, customer: testCustomer() };
    store().applyCustomer(same);
    expect(store().payments).toHaveLength(1);
    expect(store().lastKey).toBe(same.lines[1]!.key);
    store().applyCustomer({ ...same, lines: [same.lines[0]!, { ...same.lines[1]!, unitPrice: 150 }] });
    expect(store().payments).toEqual([]);
  });

  it("forgets the highlighted line when it is removed", () => {
    store().add(beer, single);
    store().add(beer, carton);
    store().remove("beer:single");
    expect(store().lastKey).toBe("beer:carton");
    store().remove("beer:carton");
    expect([store().lastKey, store().cart]).toEqual([null, emptyCart]);
  });

  it("normalises discounts and order discounts as they are set", () => {
    store().add(beer, single);
    store().setLineDiscount("beer:single", { kind: "amount", value: 1500.9 });
    store().setOrderDiscount({ kind: "percent", basisPoints: 0 });
    expect([lines()[0]!.discount, store().cart.orderDiscount]).toEqual([{ kind: "amount", value: 1500 }, null]);
    expect(normalizeDiscount({ kind: "percent", basisPoints: 12_000 })).toEqual({
      kind: "percent",
      basisPoints: 12_000,
    });
    expect(normalizeDiscount({ kind: "amount", value: -5 })).toBeNull();
    expect(normalizeDiscount({ kind: "other", value: 5 })).toBeNull();
  });
});

describe("unitListPrice", () => {
  it("uses the unit's own price, else scales the base price half up", () => {
    expect(unitListPrice({ price: 99_000, conversion_to_base_milli: 24_000 }, 5000)).toBe(99_000);
    expect(unitListPrice({ price: 0, conversion_to_base_milli: 24_000 }, 5000)).toBe(120_000);
    expect(unitListPrice({ price: 0, conversion_to_base_milli: 500 }, 12_345)).toBe(6173);
  });
});
