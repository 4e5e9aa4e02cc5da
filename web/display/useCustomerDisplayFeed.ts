// The sale screen's feed of the customer display and the pole display.
import { useEffect, useLayoutEffect, useMemo, useState } from "react";
import { summarizePayments, type Payment } from "../selling";
import { isNativeRuntime } from "../shell";
import { useLanguage } from "../strings";
import { readStoreInfo, resolveLogoUrl, serverImageDataUrl } from "../ui";
import { customerDisplayController } from "./controller";
import { vfdController } from "./pole/controller";
import {
  cartDisplayState,
  paymentDisplayState,
  thanksDisplayState,
  type CustomerDisplayState,
  type DisplayCart,
  type DisplayStore,
} from "./state";

/** The thank-you stays this long after a sale. */
export const thanksForMs = 8_000;

export interface DisplayFeedInput {
  /** The priced cart. */
  cart: DisplayCart;
  customerName: string | null;
  /** While the payment dialog is open: the payments taken and its QR payload; otherwise null. */
  payment: { payments: readonly Payment[]; qr: string | null } | null;
  /** The last completed sale, or null. */
  lastSale: { orderId: string; total: number; change: number; debt: number } | null;
}

export interface DisplayTargets {
  show(state: CustomerDisplayState): unknown;
}

const defaultTargets: readonly DisplayTargets[] = [customerDisplayController, vfdController];

// Kept for the page's life, so coming back to the sale screen does not thank the last customer again.
let thanksOverFor: string | null = null;

/** The state to show for the sale screen as it stands. */
export function chooseDisplayState(
  store: DisplayStore,
  input: DisplayFeedInput,
  thanksOver: boolean,
): CustomerDisplayState {
  const { cart, payment, lastSale, customerName } = input;
  if (cart.lines.length === 0 && !payment && lastSale && !thanksOver) return thanksDisplayState(store, lastSale);
  if (payment) {
    const summary = summarizePayments(cart.total, payment.payments, { allowUnderpaid: true });
    return paymentDisplayState(store, cart, summary, payment.qr, customerName);
  }
  return cartDisplayState(store, cart, customerName);
}

function useDisplayStore(enabled: boolean): DisplayStore {
  const language = useLanguage() === "en" ? "en" : "vi";
  const [profile, setProfile] = useState<{ storeName: string; logoUrl: string | null }>({
    storeName: "",
    logoUrl: null,
  });
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void readStoreInfo().then(async (info) => {
      // The display window cannot reach the proxy, so it gets the bytes themselves.
      const logoUrl = await serverImageDataUrl(await resolveLogoUrl(info.storeLogoUrl));
      if (live) setProfile({ storeName: info.storeName ?? "", logoUrl });
    });
    return () => {
      live = false;
    };
  }, [enabled]);
  return useMemo(() => ({ ...profile, language }), [profile, language]);
}

/** Hands every new customer display state to the display window and the pole display (native shell only). */
export function useCustomerDisplayFeed(
  input: DisplayFeedInput,
  options: { enabled?: boolean; targets?: readonly DisplayTargets[] } = {},
): void {
  const enabled = options.enabled ?? isNativeRuntime();
  const targets = options.targets ?? defaultTargets;
  const store = useDisplayStore(enabled);
  const saleId = input.lastSale?.orderId ?? null;
  const [over, setOver] = useState<string | null>(thanksOverFor);

  useEffect(() => {
    if (saleId === null || saleId === thanksOverFor) return;
    const timer = setTimeout(() => {
      thanksOverFor = saleId;
      setOver(saleId);
    }, thanksForMs);
    return () => clearTimeout(timer);
  }, [saleId]);

  const state = chooseDisplayState(store, input, saleId !== null && (over === saleId || thanksOverFor === saleId));
  const text = JSON.stringify(state);
  // In the commit itself: a passive effect may wait for React's next scheduled task.
  useLayoutEffect(() => {
    if (!enabled) return;
    const shown = JSON.parse(text) as CustomerDisplayState;
    for (const target of targets) void Promise.resolve(target.show(shown)).catch(() => undefined);
  }, [enabled, targets, text]);
}

/** Forgets which sale was already thanked; tests only. */
export function forgetThanksForTests(): void {
  thanksOverFor = null;
}
