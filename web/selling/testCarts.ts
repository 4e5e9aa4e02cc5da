// Small carts for the tests of this area.
import type { Cart, CartCustomer, CartLine } from "./cart";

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
