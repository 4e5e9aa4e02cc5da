import { expect, test } from "vitest";
import {
  cartDisplayState,
  displayPayload,
  displayPayloadLimit,
  idleDisplayState,
  paymentDisplayState,
  sanitizeDisplayState,
  thanksDisplayState,
  type DisplayCart,
} from "./state";

const store = { storeName: "Tạp hóa Minh An", language: "vi" as const, logoUrl: "https://cdn.example/logo.png" };

const line = (over: Partial<DisplayCart["lines"][number]> = {}): DisplayCart["lines"][number] => ({
  name: "Sữa tươi",
  unitName: "Hộp",
  quantityMilli: 1_500,
  unitPrice: 30_000,
  listPrice: 32_000,
  lineDiscount: 0,
  total: 45_000,
  ...over,
});

const priced = (lines: DisplayCart["lines"], over: Partial<DisplayCart> = {}): DisplayCart => ({
  lines,
  subtotal: 50_000,
  discountTotal: 0,
  pointsDiscount: 0,
  redeemPoints: 0,
  total: 45_000,
  ...over,
});

test("the cart state carries lines, group prices, discounts, points and the customer", () => {
  const cart = priced(
    [
      line({ groupAlt: { name: "Khách sỉ", price: 30_000 } }),
      line({
        name: "Túi",
        unitName: "",
        quantityMilli: 2_000,
        unitPrice: 3_000,
        listPrice: 3_000,
        lineDiscount: 1_000,
        total: 5_000,
      }),
      line({ name: "Bánh", groupAlt: { name: "Sỉ", price: 30_000 }, noGroup: true }),
    ],
    { discountTotal: 6_000, pointsDiscount: 4_000, redeemPoints: 40 },
  );
  const state = cartDisplayState(store, cart, "Chị Lan");
  expect(state).toEqual({
    mode: "cart",
    storeName: store.storeName,
    language: "vi",
    logoUrl: store.logoUrl,
    lines: [
      {
        name: "Sữa tươi",
        quantity: "1,5 Hộp",
        total: 45_000,
        unitPrice: 30_000,
        groupName: "Khách sỉ",
        listPrice: 32_000,
      },
      { name: "Túi", quantity: "2", total: 5_000, unitPrice: 3_000, discount: 1_000 },
      { name: "Bánh", quantity: "1,5 Hộp", total: 45_000, unitPrice: 30_000 },
    ],
    subtotal: 50_000,
    discount: 2_000,
    points: { used: 40, value: 4_000 },
    total: 45_000,
    customer: "Chị Lan",
  });
  expect(cartDisplayState({ ...store, language: "en" }, priced([line()])).lines[0]!.quantity).toBe("1.5 Hộp");
  expect(cartDisplayState(store, priced([]))).toEqual(idleDisplayState(store));
  expect(idleDisplayState({ storeName: "A" })).toEqual({ mode: "idle", storeName: "A", lines: [], total: 0 });

  const pay = paymentDisplayState(store, priced([line()]), { paid: 20_000, remaining: 25_000 }, "000201…", null);
  expect([pay.mode, pay.payment, pay.qr, pay.customer]).toEqual([
    "payment",
    { paid: 20_000, remaining: 25_000 },
    "000201…",
    undefined,
  ]);
  expect(thanksDisplayState(store, { total: 97_000, change: 3_000, debt: 0 })).toEqual({
    mode: "thanks",
    storeName: store.storeName,
    language: "vi",
    logoUrl: store.logoUrl,
    lines: [],
    total: 97_000,
    change: 3_000,
  });
});

test("sanitize keeps what is well formed and drops the rest", () => {
  const base = { mode: "cart", storeName: "S", total: 10, lines: [] };
  const ok = (extra: object) => sanitizeDisplayState(JSON.stringify({ ...base, ...extra }));
  expect(sanitizeDisplayState("{")).toBeNull();
  expect(sanitizeDisplayState({ ...base })).toBeNull();
  for (const bad of [{ mode: "party" }, { storeName: 3 }, { total: "10" }, { lines: {} }]) expect(ok(bad)).toBeNull();
  expect(sanitizeDisplayState(JSON.stringify({ ...base, total: Infinity }))).toBeNull();

  expect(ok({ logoUrl: "http://shop.example/logo.png" })?.logoUrl).toBeUndefined();
  expect(ok({ logoUrl: "HTTPS://shop.example/logo.png" })?.logoUrl).toBe("HTTPS://shop.example/logo.png");
  expect(ok({ logoUrl: "data:image/svg+xml;base64,PHN2Zy8+" })?.logoUrl).toBe("data:image/svg+xml;base64,PHN2Zy8+");
  expect(ok({ logoUrl: "data:text/html;base64,PHN2Zy8+" })?.logoUrl).toBeUndefined();
  expect(ok({ logoUrl: `https://${"a".repeat(200_000)}` })?.logoUrl).toBeUndefined();
  const qr = ok({ qr: "x".repeat(1001), customer: "Lan", note: "n".repeat(501), language: "fr", change: 5 });
  expect(qr).toEqual({ ...base, lines: [], customer: "Lan", change: 5 });
  expect(ok({ qr: "x".repeat(1000), language: "en" })).toMatchObject({ qr: "x".repeat(1000), language: "en" });

  const lines = ok({
    lines: [
      { name: "A", quantity: "1", total: 1, unitPrice: 1, discount: "2", groupName: "G", listPrice: 3 },
      { name: "B", quantity: 1, total: 1 },
      { name: "C", quantity: "1", total: 1, groupName: "g".repeat(101), listPrice: 3 },
      null,
    ],
    payment: { paid: 1, remaining: null },
    points: { used: 2, value: 3 },
  });
  expect(lines).toEqual({
    ...base,
    lines: [
      { name: "A", quantity: "1", total: 1, unitPrice: 1, groupName: "G", listPrice: 3 },
      { name: "C", quantity: "1", total: 1 },
    ],
    points: { used: 2, value: 3 },
  });
});

test("a payload always fits the host's limit: the logo goes first, then the oldest lines", () => {
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  const lines = [line({ name: "Nước ngọt" })];
  const state = cartDisplayState({ ...store, logoUrl: `data:image/png;base64,${"A".repeat(150_000)}` }, priced(lines));
  expect(displayPayload(state)).toBe(JSON.stringify(state));

  // A 300 KB logo file: its data address could never be shown, so it is never sent.
  const big = cartDisplayState({ ...store, logoUrl: `data:image/png;base64,${"A".repeat(400_000)}` }, priced(lines));
  const sent = sanitizeDisplayState(displayPayload(big));
  expect(sent?.logoUrl).toBeUndefined();
  expect(sent?.lines).toHaveLength(1);

  // A logo that fits alone but not with a long cart is left out before any line.
  const many = Array.from({ length: 700 }, (_, i) => line({ name: `Mặt hàng số ${i} ${"x".repeat(100)}` }));
  const crowded = cartDisplayState({ ...store, logoUrl: `data:image/png;base64,${"A".repeat(190_000)}` }, priced(many));
  const fitted = displayPayload(crowded);
  expect(bytes(fitted)).toBeLessThanOrEqual(displayPayloadLimit);
  expect(sanitizeDisplayState(fitted)).toMatchObject({ lines: { length: 700 }, total: 45_000 });
  expect(sanitizeDisplayState(fitted)?.logoUrl).toBeUndefined();

  const huge = Array.from({ length: 3_000 }, (_, i) => line({ name: `Mặt hàng ${i} ${"y".repeat(100)}` }));
  const cut = sanitizeDisplayState(displayPayload(cartDisplayState(store, priced(huge))))!;
  expect(bytes(displayPayload(cartDisplayState(store, priced(huge))))).toBeLessThanOrEqual(displayPayloadLimit);
  expect(cut.lines.at(-1)?.name).toBe(huge.at(-1)!.name);
  expect(cut.total).toBe(45_000);
});
