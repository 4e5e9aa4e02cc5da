// The cart record and the pure changes the cart store makes to it.
import { mulDivHalfUp, roundPoints } from "../data";

export type Discount = { kind: "amount"; value: number } | { kind: "percent"; basisPoints: number };

export interface GroupPrice {
  price: number;
  name: string;
}

export interface CartLine {
  key: string;
  storeProductId: string;
  productUnitId: string;
  name: string;
  unitName: string;
  conversionMilli: number;
  quantityMilli: number;
  unitPrice: number;
  listPrice: number;
  groupAlt?: GroupPrice;
  discount: Discount | null;
  trackInventory: boolean;
  allowNegativeStock: boolean;
  archived: boolean;
  stockMilli: number | null;
  noGroup?: boolean;
}

export interface CartCustomer {
  id: string;
  name: string;
  phone: string | null;
  priceGroupIds: string[];
  creditLimit: number;
  debtBalance: number;
  pointsBalance: number;
}

export interface Cart {
  lines: CartLine[];
  orderDiscount: Discount | null;
  customer: CartCustomer | null;
  redeemPoints: number;
  noGroupPrices: boolean;
}

/** A unit as the catalogue gives it. */
export interface CartUnit {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  price: number;
}

/** The product fields a line needs (a sale product satisfies it). */
export interface CartProduct {
  id: string;
  name: string;
  baseUnit: CartUnit;
  trackInventory: boolean;
  allowNegativeStock: boolean;
  archived: boolean;
  stockMilli?: number | null;
}

export const MAX_QUANTITY_MILLI = 100_000_000;

export const emptyCart: Cart = {
  lines: [],
  orderDiscount: null,
  customer: null,
  redeemPoints: 0,
  noGroupPrices: false,
};

export function lineKey(storeProductId: string, productUnitId: string): string {
  return `${storeProductId}:${productUnitId}`;
}

/** Anything that is not a positive discount is no discount. */
export function normalizeDiscount(discount: unknown): Discount | null {
  if (discount === null || typeof discount !== "object") return null;
  const d = discount as { kind?: unknown; value?: unknown; basisPoints?: unknown };
  const positive = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : 0);
  if (d.kind === "amount") {
    const value = positive(d.value);
    return value > 0 ? { kind: "amount", value } : null;
  }
  if (d.kind === "percent") {
    const basisPoints = positive(d.basisPoints);
    return basisPoints > 0 ? { kind: "percent", basisPoints } : null;
  }
  return null;
}

/** The unit's own price, or the base price scaled by the unit's size. */
export function unitListPrice(unit: Pick<CartUnit, "price" | "conversion_to_base_milli">, basePrice: number): number {
  if (unit.price > 0) return unit.price;
  return mulDivHalfUp(basePrice, unit.conversion_to_base_milli, 1000);
}

function clampQuantity(quantityMilli: number): number {
  return Math.min(MAX_QUANTITY_MILLI, Math.max(1, Math.round(quantityMilli)));
}

/** A non-number, 0 or less removes the line. */
export function setQuantity(cart: Cart, key: string, quantityMilli: number): Cart {
  if (!cart.lines.some((l) => l.key === key)) return cart;
  if (!Number.isFinite(quantityMilli) || quantityMilli <= 0) return removeLine(cart, key);
  const q = clampQuantity(quantityMilli);
  return { ...cart, lines: cart.lines.map((l) => (l.key === key ? { ...l, quantityMilli: q } : l)) };
}

export function removeLine(cart: Cart, key: string): Cart {
  return { ...cart, lines: cart.lines.filter((l) => l.key !== key) };
}

export function addToCart(
  cart: Cart,
  product: CartProduct,
  unit: CartUnit,
  quantityMilli = 1000,
  groupAlt?: GroupPrice | null,
): Cart {
  const key = lineKey(product.id, unit.id);
  const existing = cart.lines.find((l) => l.key === key);
  if (existing) return setQuantity(cart, key, existing.quantityMilli + quantityMilli);
  const listPrice = unitListPrice(unit, product.baseUnit.price);
  const line: CartLine = {
    key,
    storeProductId: product.id,
    productUnitId: unit.id,
    name: product.name,
    unitName: unit.name,
    conversionMilli: unit.conversion_to_base_milli,
    quantityMilli: Number.isFinite(quantityMilli) ? clampQuantity(quantityMilli) : 1,
    unitPrice: groupAlt && !cart.noGroupPrices ? groupAlt.price : listPrice,
    listPrice,
    ...(groupAlt ? { groupAlt } : {}),
    discount: null,
    trackInventory: product.trackInventory,
    allowNegativeStock: product.allowNegativeStock,
    archived: product.archived,
    stockMilli: product.stockMilli ?? null,
  };
  return { ...cart, lines: [...cart.lines, line] };
}

export function setLineDiscount(cart: Cart, key: string, discount: unknown): Cart {
  const d = normalizeDiscount(discount);
  return { ...cart, lines: cart.lines.map((l) => (l.key === key ? { ...l, discount: d } : l)) };
}

export function setOrderDiscount(cart: Cart, discount: unknown): Cart {
  return { ...cart, orderDiscount: normalizeDiscount(discount) };
}

export function setRedeemPoints(cart: Cart, points: number): Cart {
  const redeemPoints = cart.customer && Number.isFinite(points) && points > 0 ? roundPoints(points) : 0;
  return { ...cart, redeemPoints };
}

/** The price a line with a group price should carry. */
function groupedPrice(line: CartLine, useGroup: boolean): number {
  if (useGroup && line.groupAlt) return line.groupAlt.price;
  return line.listPrice || line.unitPrice;
}

export function applyLineGroup(cart: Cart, key: string, use: boolean): Cart {
  return {
    ...cart,
    lines: cart.lines.map((l) =>
      l.key === key && l.groupAlt ? { ...l, noGroup: !use, unitPrice: groupedPrice(l, use && !cart.noGroupPrices) } : l,
    ),
  };
}

export function switchGroupPrices(cart: Cart, off: boolean): Cart {
  return {
    ...cart,
    noGroupPrices: off,
    lines: cart.lines.map((l) => (l.groupAlt ? { ...l, unitPrice: groupedPrice(l, !off && !l.noGroup) } : l)),
  };
}

/** The same customer keeps the cart's choices; another one drops points and group switches. */
export function setCustomer(cart: Cart, customer: CartCustomer | null): Cart {
  if (customer && cart.customer && customer.id === cart.customer.id) return { ...cart, customer };
  return {
    ...cart,
    customer,
    redeemPoints: 0,
    noGroupPrices: false,
    lines: cart.lines.map((l) => ({ ...l, noGroup: false })),
  };
}
