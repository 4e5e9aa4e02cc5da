import { create } from "zustand";
import * as ops from "./cart";
import type { Cart, CartCustomer, CartProduct, CartUnit, GroupPrice } from "./cart";
import type { Payment } from "./payments";

export interface CartState {
  cart: Cart;
  payments: Payment[];
  lastKey: string | null;
  add(product: CartProduct, unit: CartUnit, quantityMilli?: number, groupAlt?: GroupPrice | null): void;
  useLineGroup(key: string, use: boolean): void;
  switchGroupPrices(off: boolean): void;
  setQuantity(key: string, quantityMilli: number): void;
  remove(key: string): void;
  setLineDiscount(key: string, discount: unknown): void;
  setOrderDiscount(discount: unknown): void;
  setCustomer(customer: CartCustomer | null): void;
  applyCustomer(cart: Cart): void;
  setRedeemPoints(points: number): void;
  load(cart: Cart): void;
  addPayment(payment: Payment): void;
  removePayment(id: string): void;
  clear(): void;
}

const lastLineKey = (cart: Cart) => cart.lines.at(-1)?.key ?? null;

// Payments taken so far stay valid only while the amount due cannot have moved.
function samePrices(a: Cart, b: Cart): boolean {
  return (
    a.redeemPoints === b.redeemPoints &&
    a.lines.length === b.lines.length &&
    a.lines.every((line, i) => line.unitPrice === b.lines[i]!.unitPrice)
  );
}

/** The sale screen's cart; lives as long as the page. */
export const useCartStore = create<CartState>()((set) => ({
  cart: ops.emptyCart,
  payments: [],
  lastKey: null,
  add: (product, unit, quantityMilli = 1000, groupAlt) =>
    set((s) => ({
      cart: ops.addToCart(s.cart, product, unit, quantityMilli, groupAlt),
      payments: [],
      lastKey: ops.lineKey(product.id, unit.id),
    })),
  useLineGroup: (key, use) => set((s) => ({ cart: ops.applyLineGroup(s.cart, key, use), payments: [], lastKey: key })),
  switchGroupPrices: (off) => set((s) => ({ cart: ops.switchGroupPrices(s.cart, off), payments: [] })),
  setQuantity: (key, quantityMilli) =>
    set((s) => {
      const cart = ops.setQuantity(s.cart, key, quantityMilli);
      const removed = !cart.lines.some((l) => l.key === key);
      return { cart, payments: [], lastKey: removed ? (s.lastKey === key ? null : s.lastKey) : key };
    }),
  remove: (key) =>
    set((s) => ({ cart: ops.removeLine(s.cart, key), payments: [], lastKey: s.lastKey === key ? null : s.lastKey })),
  setLineDiscount: (key, discount) =>
    set((s) => ({ cart: ops.setLineDiscount(s.cart, key, discount), payments: [], lastKey: key })),
  setOrderDiscount: (discount) => set((s) => ({ cart: ops.setOrderDiscount(s.cart, discount), payments: [] })),
  setCustomer: (customer) => set((s) => ({ cart: ops.setCustomer(s.cart, customer) })),
  applyCustomer: (cart) =>
    set((s) => ({ cart, payments: samePrices(s.cart, cart) ? s.payments : [], lastKey: lastLineKey(cart) })),
  setRedeemPoints: (points) => set((s) => ({ cart: ops.setRedeemPoints(s.cart, points), payments: [] })),
  load: (cart) => set({ cart, payments: [], lastKey: lastLineKey(cart) }),
  addPayment: (payment) => set((s) => ({ payments: [...s.payments, payment] })),
  removePayment: (id) => set((s) => ({ payments: s.payments.filter((p) => p.id !== id) })),
  clear: () => set({ cart: ops.emptyCart, payments: [], lastKey: null }),
}));
