// Small carts for tests, and a cash sale of one through the real checkout.
import type { Db } from "../data";
import { newId } from "../sync";
import type { Cart, CartCustomer, CartLine } from "./cart";
import { completeSale, type CheckoutResult } from "./completion";
import { cashPayment } from "./payments";
import { priceCart } from "./pricing";

let n = 0;

export function testLine(overrides: Partial<CartLine> = {}): CartLine {
  n += 1;
  const storeProductId = overrides.storeProductId ?? `p${n}`;
  const productUnitId = overrides.productUnitId ?? "u";
  return {
    key: `${storeProductId}:${productUnitId}`,
    storeProductId,
    productUnitId,
    name: `Product ${n}`,
    unitName: "cái",
    conversionMilli: 1000,
    quantityMilli: 1000,
    unitPrice: 10_000,
    listPrice: overrides.unitPrice ?? 10_000,
    discount: null,
    trackInventory: false,
    allowNegativeStock: false,
    archived: false,
    stockMilli: null,
    ...overrides,
  };
}

export function testCustomer(overrides: Partial<CartCustomer> = {}): CartCustomer {
  return {
    id: "c1",
    name: "Chị Lan",
    phone: "0903111222",
    priceGroupIds: [],
    creditLimit: 0,
    debtBalance: 0,
    pointsBalance: 100,
    ...overrides,
  };
}

export function testCart(lines: CartLine[], overrides: Partial<Cart> = {}): Cart {
  return { lines, orderDiscount: null, customer: null, redeemPoints: 0, noGroupPrices: false, ...overrides };
}

export interface TestSaleOptions {
  /** Cash handed over; the total when not given. */
  tendered?: number | ((total: number) => number);
  paymentId?: string;
  cashier?: { memberId: string; name: string };
  storeAllowsNegativeStock?: boolean;
  redeemValue?: number;
  now?: Date;
}

/** Prices `cart` as a till with discounts allowed would and completes it, paid in cash by a walk-in customer. */
export function sellTestCart(db: Db, cart: Cart, options: TestSaleOptions = {}): Promise<CheckoutResult> {
  const priced = priceCart(cart, {
    storeAllowsNegativeStock: options.storeAllowsNegativeStock ?? false,
    canDiscount: true,
    redeemValue: options.redeemValue ?? 1000,
  });
  const { tendered = priced.total } = options;
  const payment = cashPayment(
    options.paymentId ?? newId(),
    typeof tendered === "function" ? tendered(priced.total) : tendered,
    priced.total,
  );
  if (!payment) throw new Error(`no cash payment for a total of ${priced.total}`);
  return completeSale(db, {
    priced,
    payments: [payment],
    customer: null,
    cashier: options.cashier ?? { memberId: "m1", name: "Minh" },
    now: options.now,
  });
}
