import { useEffect, useMemo, useState } from "react";
import { dbClient } from "../data";
import { useCustomerDisplayFeed } from "../display";
import { loadLoyaltySettings, priceCart, SalePage, useCartStore, useSaleAreas, useSaleScreenStore } from "../selling";
import { isNativeRuntime } from "../shell";
import { shortcutRegistry } from "../ui";
import { useSaleSession } from "./session";

/** What the sale screen shows the customer: its cart priced as the screen prices it, the payment and the last sale. */
function useSaleDisplayFeed() {
  const cart = useCartStore((s) => s.cart);
  const payments = useCartStore((s) => s.payments);
  const payment = useSaleScreenStore((s) => s.payment);
  const lastSale = useSaleScreenStore((s) => s.lastSale);
  const [redeemValue, setRedeemValue] = useState(0);
  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    loadLoyaltySettings(dbClient).then(
      (loyalty) => live && setRedeemValue(loyalty.enabled ? loyalty.redeemValue : 0),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  // Only the amounts matter here: stock and permission checks stay with the sale screen.
  const priced = useMemo(
    () => priceCart(cart, { redeemValue, storeAllowsNegativeStock: true, canDiscount: true }),
    [cart, redeemValue],
  );
  useCustomerDisplayFeed({
    cart: priced,
    customerName: cart.customer?.name ?? null,
    payment: payment.open ? { payments, qr: payment.qrPayload } : null,
    lastSale,
  });
}

/** The sale screen with the frame's session, shortcut registry and the areas of a full sale, feeding the customer's displays. */
export function SaleRoute() {
  useSaleDisplayFeed();
  const session = useSaleSession();
  const areas = useSaleAreas(session);
  return <SalePage session={session} shortcuts={shortcutRegistry} areas={areas} />;
}
